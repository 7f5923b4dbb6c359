/*
 * popup selects the node under the mouse and enables the actions that apply; the handlers then
 * look up the tree's current index again, so the selection is what links the two. Exports get
 * their starting nodes from chosenRoots. Bookmarks and outlines are built and written in one go,
 * while the offline export first flattens the branches into a list of pages, then hands it to an
 * OfflineExport held in m_export. Handlers run through runHandler with the shared error report.
 */
#include "treemenu.h"

#include "errors.h"
#include "offlineexport.h"
#include "pageengine.h"
#include "treeexport.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QLocale>
#include <QMenu>
#include <QProgressDialog>
#include <QSaveFile>
#include <QTreeView>

// The tree is the parent of this object and of its menu, so both go when the tree does. The engine
// and the error report are held by reference and must outlive them.
TreeMenu::TreeMenu(QTreeView &tree, PageEngine &engine, ErrorReport &errors, SaveFileName saveFileName,
                   ChooseFolder chooseFolder)
    : QObject(&tree),
      m_tree(tree),
      m_engine(engine),
      m_errors(errors),
      m_saveFileName(std::move(saveFileName)),
      m_chooseFolder(std::move(chooseFolder))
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
    ArbreMenu->addSeparator();
    miHorsLigneArbre = action(QStringLiteral("Enregistrer l'arbre pour lecture hors ligne…"), "miHorsLigneArbre");
    miHorsLigneBranche =
        action(QStringLiteral("Enregistrer la branche pour lecture hors ligne…"), "miHorsLigneBranche");

    connect(miReessayer, &QAction::triggered, this, &TreeMenu::miReessayerClick);
    connect(miReessayerEchecs, &QAction::triggered, this, &TreeMenu::miReessayerEchecsClick);
    // The first argument chooses the branch over the whole tree, the second bookmarks over an
    // outline: (true, false) is the branch as an outline.
    connect(miSignetsArbre, &QAction::triggered, this, [this] { exportTree(false, true); });
    connect(miSignetsBranche, &QAction::triggered, this, [this] { exportTree(true, true); });
    connect(miPlanArbre, &QAction::triggered, this, [this] { exportTree(false, false); });
    connect(miPlanBranche, &QAction::triggered, this, [this] { exportTree(true, false); });
    connect(miCopierAdresses, &QAction::triggered, this, &TreeMenu::miCopierAdressesClick);
    connect(miHorsLigneArbre, &QAction::triggered, this, [this] { exportOffline(false); });
    connect(miHorsLigneBranche, &QAction::triggered, this, [this] { exportOffline(true); });
}

void TreeMenu::popup(const QPoint &pos)
{
    // A click on empty space leaves the current node as it was, and the menu then applies to that
    // one.
    const QModelIndex under = m_tree.indexAt(pos);
    if (under.isValid())
        m_tree.setCurrentIndex(under);
    const TreeNode *node = m_engine.tvArbre().nodeAt(m_tree.currentIndex());
    const TPage *page = PageOf(node);
    // A node without a live page has nothing to retry, and a page still loading is left to finish.
    miReessayer->setEnabled(page && stateOf(page) != PageState::Loading);
    miReessayerEchecs->setEnabled(m_engine.counts().failed > 0);
    const bool tree = m_engine.tvArbre().rootCount() > 0;
    for (QAction *action : {miSignetsBranche, miPlanBranche, miCopierAdresses})
        action->setEnabled(node != nullptr);
    for (QAction *action : {miSignetsArbre, miPlanArbre})
        action->setEnabled(tree);
    // One export at a time.
    miHorsLigneBranche->setEnabled(node != nullptr && !m_export);
    miHorsLigneArbre->setEnabled(tree && !m_export);
    // The position is in viewport coordinates; mapping it from the tree itself would shift the
    // menu by the frame and header.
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

std::vector<const TreeNode *> TreeMenu::chosenRoots(bool branch) const
{
    const PageTree &pages = m_engine.tvArbre();
    std::vector<const TreeNode *> roots;
    // A branch gives one node, or none when nothing is selected; an empty tree gives none either.
    // Callers must check for an empty result before using front().
    if (branch) {
        if (const TreeNode *node = pages.nodeAt(m_tree.currentIndex()))
            roots.push_back(node);
    } else {
        for (int i = 0; i < pages.rootCount(); ++i)
            roots.push_back(pages.root(i));
    }
    return roots;
}

void TreeMenu::exportTree(bool branch, bool asBookmarks)
{
    runHandler(m_errors, [&] {
        const std::vector<const TreeNode *> roots = chosenRoots(branch);
        if (roots.empty())
            return;
        const QString caption =
            asBookmarks ? QStringLiteral("Enregistrer en signets") : QStringLiteral("Enregistrer en plan texte");
        const QString suggested = asBookmarks ? QStringLiteral("signets.html") : QStringLiteral("arbre.txt");
        const QString filter = asBookmarks ? QStringLiteral("Signets (*.html *.htm)") : QStringLiteral("Texte (*.txt)");
        const QString path = m_saveFileName ? m_saveFileName(caption, suggested, filter)
                                            : QFileDialog::getSaveFileName(m_tree.window(), caption, suggested, filter);
        // Cancelling ends here, before the text is built or a file is opened.
        if (path.isEmpty())
            return;
        const QString text = asBookmarks ? TreeExport::bookmarks(roots) : TreeExport::outline(roots);
        QSaveFile file(path);
        // QSaveFile writes to a temporary file and replaces the chosen one at commit(). If a step
        // fails, the later ones are skipped and a file already at that path keeps its content.
        if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit())
            throw VimbrelError(QStringLiteral("Impossible d'écrire le fichier %1").arg(QDir::toNativeSeparators(path)));
    });
}

void TreeMenu::miCopierAdressesClick()
{
    runHandler(m_errors, [this] {
        // With no node selected, the clipboard keeps what it held.
        if (const TreeNode *node = m_engine.tvArbre().nodeAt(m_tree.currentIndex()))
            QApplication::clipboard()->setText(TreeExport::addresses({node}).join(QLatin1Char('\n')));
    });
}

namespace {

// The pages of the branches in the tree's order, each with the file that kept
// what was read of it.
std::vector<OfflineExport::Page> offlinePages(const std::vector<const TreeNode *> &roots)
{
    // Walks the branches depth first with a stack of its own, so a deep tree does not use up the
    // call stack. Roots and children are pushed last to first so that the first is popped first:
    // roots A and B, with C and D under A, come out as A, C, D, B at depths 0, 1, 1, 0.
    std::vector<OfflineExport::Page> pages;
    std::vector<std::pair<const TreeNode *, int>> stack;
    for (auto root = roots.rbegin(); root != roots.rend(); ++root)
        stack.emplace_back(*root, 0);
    while (!stack.empty()) {
        // Taken by value, since pop_back() destroys the element and a reference to it would
        // dangle.
        const auto [node, depth] = stack.back();
        stack.pop_back();
        OfflineExport::Page page;
        page.entry.depth = depth;
        page.entry.title = node->text;
        page.entry.address = node->address;
        const TPage *live = PageOf(node);
        using State = OfflineCopy::IndexEntry::State;
        // The order of the tests matters: the page pointer must be known to be set before it is
        // read, and a failed page is listed as Failed whatever its Loaded flag says.
        if (!live) {
            page.entry.state = State::Closed;
        } else if (failedPage(live)) {
            page.entry.state = State::Failed;
            page.entry.reason = describeOutcome(live->Outcome);
        } else if (!live->Loaded) {
            page.entry.state = State::Waiting;
        } else {
            page.entry.state = State::Read;
            // A page that was read but has no browser is still listed as Read, with its source
            // left unset.
            if (live->Browser)
                page.source = live->Browser->keptDocument();
        }
        pages.push_back(std::move(page));
        for (int i = node->childCount() - 1; i >= 0; --i)
            stack.emplace_back(node->child(i), depth + 1);
    }
    return pages;
}

} // namespace

void TreeMenu::exportOffline(bool branch)
{
    runHandler(m_errors, [&] {
        const std::vector<const TreeNode *> roots = chosenRoots(branch);
        // The menu disables its items during an export, but this method is public and can be
        // called without the menu, so the test is made here too.
        if (roots.empty() || m_export)
            return;
        const QString caption = QStringLiteral("Enregistrer pour lecture hors ligne dans le dossier");
        const QString parent =
            m_chooseFolder ? m_chooseFolder(caption) : QFileDialog::getExistingDirectory(m_tree.window(), caption);
        if (parent.isEmpty())
            return;
        // Named after the branch, or after the day for the whole tree.
        const QString heading =
            branch && !roots.front()->text.isEmpty()
                ? roots.front()->text
                : QStringLiteral("Pages lues le %1")
                      .arg(QLocale(QLocale::French).toString(QDate::currentDate(), QLocale::LongFormat));
        std::vector<OfflineExport::Page> pages = offlinePages(roots);
        // Counted before the list is moved into the export, which leaves nothing to count here.
        const int total = int(pages.size());
        m_export = new OfflineExport(parent, heading, heading, std::move(pages), this);
        auto *progress = new QProgressDialog(QStringLiteral("Enregistrement des pages pour lecture hors ligne…"),
                                             QStringLiteral("Annuler"), 0, total, m_tree.window());
        progress->setObjectName(QStringLiteral("HorsLigneProgression"));
        progress->setWindowTitle(QStringLiteral("Lecture hors ligne"));
        progress->setWindowModality(Qt::NonModal);
        // The dialog stays away when the work is expected to take less than half a second.
        progress->setMinimumDuration(500);
        // Left on, these two would reset and hide the dialog as soon as the last page is counted,
        // though the export may not have reported its end. The finished handler disposes of it
        // instead.
        progress->setAutoClose(false);
        progress->setAutoReset(false);
        OfflineExport *running = m_export;
        connect(running, &OfflineExport::progressed, progress, [progress](int done, int) { progress->setValue(done); });
        connect(progress, &QProgressDialog::canceled, running, &OfflineExport::cancel);
        // Both objects are deleted later, not at once, because the export is still emitting this
        // signal. A cancelled export ends here too, without a message: Failed alone is reported.
        connect(running, &OfflineExport::finished, this,
                [this, running, progress](OfflineExport::Result result, const QString &message) {
                    progress->deleteLater();
                    running->deleteLater();
                    if (result == OfflineExport::Result::Failed)
                        m_errors.showError(message);
                });
        // Started after the connections are made, so that no progress or early end goes unheard.
        running->start();
    });
}
