#include "treemenu.h"

#include "errors.h"
#include "pageengine.h"
#include "treeexport.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QMenu>
#include <QSaveFile>
#include <QTreeView>

TreeMenu::TreeMenu(QTreeView &tree, PageEngine &engine, ErrorReport &errors, SaveFileName saveFileName)
    : QObject(&tree), m_tree(tree), m_engine(engine), m_errors(errors), m_saveFileName(std::move(saveFileName))
{
    ArbreMenu = new QMenu(&tree);
    ArbreMenu->setObjectName(QStringLiteral("ArbreMenu"));
    const auto action = [this](const QString &text, const char *name) {
        QAction *made = ArbreMenu->addAction(text);
        made->setObjectName(QLatin1String(name));
        return made;
    };
    miReessayer = action(QStringLiteral("Réessayer cette page"), "miReessayer");
    miReessayerEchecs = action(QStringLiteral("Réessayer les pages en échec"), "miReessayerEchecs");
    ArbreMenu->addSeparator();
    miSignetsArbre = action(QStringLiteral("Enregistrer l'arbre en signets…"), "miSignetsArbre");
    miSignetsBranche = action(QStringLiteral("Enregistrer la branche en signets…"), "miSignetsBranche");
    miPlanArbre = action(QStringLiteral("Enregistrer l'arbre en plan texte…"), "miPlanArbre");
    miPlanBranche = action(QStringLiteral("Enregistrer la branche en plan texte…"), "miPlanBranche");
    miCopierAdresses = action(QStringLiteral("Copier les adresses de la branche"), "miCopierAdresses");

    connect(miReessayer, &QAction::triggered, this, &TreeMenu::miReessayerClick);
    connect(miReessayerEchecs, &QAction::triggered, this, &TreeMenu::miReessayerEchecsClick);
    connect(miSignetsArbre, &QAction::triggered, this, [this] { exportTree(false, true); });
    connect(miSignetsBranche, &QAction::triggered, this, [this] { exportTree(true, true); });
    connect(miPlanArbre, &QAction::triggered, this, [this] { exportTree(false, false); });
    connect(miPlanBranche, &QAction::triggered, this, [this] { exportTree(true, false); });
    connect(miCopierAdresses, &QAction::triggered, this, &TreeMenu::miCopierAdressesClick);
}

void TreeMenu::popup(const QPoint &pos)
{
    const QModelIndex under = m_tree.indexAt(pos);
    if (under.isValid())
        m_tree.setCurrentIndex(under);
    const TreeNode *node = m_engine.tvArbre().nodeAt(m_tree.currentIndex());
    const TPage *page = PageOf(node);
    miReessayer->setEnabled(page && stateOf(page) != PageState::Loading);
    miReessayerEchecs->setEnabled(m_engine.counts().failed > 0);
    const bool tree = m_engine.tvArbre().rootCount() > 0;
    for (QAction *action : {miSignetsBranche, miPlanBranche, miCopierAdresses})
        action->setEnabled(node != nullptr);
    for (QAction *action : {miSignetsArbre, miPlanArbre})
        action->setEnabled(tree);
    ArbreMenu->popup(m_tree.viewport()->mapToGlobal(pos));
}

void TreeMenu::miReessayerClick()
{
    runHandler(m_errors, [this] { m_engine.RetryPage(PageOf(m_engine.tvArbre().nodeAt(m_tree.currentIndex()))); });
}

void TreeMenu::miReessayerEchecsClick()
{
    runHandler(m_errors, [this] { m_engine.RetryFailedPages(); });
}

void TreeMenu::exportTree(bool branch, bool asBookmarks)
{
    runHandler(m_errors, [&] {
        const PageTree &pages = m_engine.tvArbre();
        std::vector<const TreeNode *> roots;
        if (branch) {
            if (const TreeNode *node = pages.nodeAt(m_tree.currentIndex()))
                roots.push_back(node);
        } else {
            for (int i = 0; i < pages.rootCount(); ++i)
                roots.push_back(pages.root(i));
        }
        if (roots.empty())
            return;
        const QString caption =
            asBookmarks ? QStringLiteral("Enregistrer en signets") : QStringLiteral("Enregistrer en plan texte");
        const QString suggested = asBookmarks ? QStringLiteral("signets.html") : QStringLiteral("arbre.txt");
        const QString filter = asBookmarks ? QStringLiteral("Signets (*.html *.htm)") : QStringLiteral("Texte (*.txt)");
        const QString path = m_saveFileName ? m_saveFileName(caption, suggested, filter)
                                            : QFileDialog::getSaveFileName(m_tree.window(), caption, suggested, filter);
        if (path.isEmpty())
            return;
        const QString text = asBookmarks ? TreeExport::bookmarks(roots) : TreeExport::outline(roots);
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit())
            throw VimbrelError(QStringLiteral("Impossible d'écrire le fichier %1").arg(QDir::toNativeSeparators(path)));
    });
}

void TreeMenu::miCopierAdressesClick()
{
    runHandler(m_errors, [this] {
        if (const TreeNode *node = m_engine.tvArbre().nodeAt(m_tree.currentIndex()))
            QApplication::clipboard()->setText(TreeExport::addresses({node}).join(QLatin1Char('\n')));
    });
}
