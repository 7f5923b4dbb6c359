#include "ufVimbrel.h"

#include "treeexport.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QMenu>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QTreeView>

// The commands on the tabs and the pages they show: first, last, step, hide,
// back, forward, reload, help, the multi-function button and its menu, and the
// tree that follows the active tab.

void TfVimbrel::bAideClick()
{
    handle([this] { m_engine->OpenPage(stringToText(helpFileName())); });
}

void TfVimbrel::ActivateTab(TabSheet *sheet)
{
    handle([&] { m_engine->ActivateTab(sheet); });
}

void TfVimbrel::StepTab(bool forward)
{
    handle([&] { m_engine->StepTab(forward); });
}

void TfVimbrel::PreviousTab()
{
    StepTab(false);
}

void TfVimbrel::NextTab()
{
    StepTab(true);
}

void TfVimbrel::HideCurrentTab()
{
    handle([this] { m_engine->HideActiveTab(); });
}

void TfVimbrel::UpdateMultiButtonCaption()
{
    if (miFermer->isChecked())
        bFermePage_Page_suivante->setText(QStringLiteral("Ferme page"));
    else if (miPrecedente->isChecked())
        bFermePage_Page_suivante->setText(QStringLiteral("Précédente"));
    else
        bFermePage_Page_suivante->setText(QStringLiteral("Suivante"));
}

void TfVimbrel::bFermePage_Page_suivanteClick()
{
    if (miFermer->isChecked())
        HideCurrentTab();
    else if (miPrecedente->isChecked())
        PreviousTab();
    else
        NextTab();
}

void TfVimbrel::miFermerClick()
{
    miFermer->setChecked(true);
    UpdateMultiButtonCaption();
}

void TfVimbrel::miPrecedenteClick()
{
    miPrecedente->setChecked(true);
    UpdateMultiButtonCaption();
}

void TfVimbrel::miSuivanteClick()
{
    miSuivante->setChecked(true);
    UpdateMultiButtonCaption();
}

void TfVimbrel::bListesClick()
{
    ActivateTab(m_engine->tsListes());
}

void TfVimbrel::bArbreClick()
{
    ActivateTab(m_engine->tsArbre());
}

void TfVimbrel::bPremierePageClick()
{
    ActivateTab(m_engine->PageControl().at(2));
}

void TfVimbrel::bDernierePageClick()
{
    const TabList &tabs = m_engine->PageControl();
    ActivateTab(tabs.at(tabs.count() - 1));
}

void TfVimbrel::bPreviousClick()
{
    handle([this] { m_engine->GoBack(m_engine->activePage()); });
}

void TfVimbrel::bNextClick()
{
    handle([this] { m_engine->GoForward(m_engine->activePage()); });
}

void TfVimbrel::bRefreshClick()
{
    handle([this] { m_engine->ReloadPage(m_engine->activePage()); });
}

void TfVimbrel::TsPageShow(TabSheet *sheet)
{
    const TPage *page = PageOf(sheet);
    if (!page || !page->Node)
        return;
    const QModelIndex index = m_engine->tvArbre().indexOf(page->Node);
    if (tvArbre->currentIndex() == index)
        return;
    // The selection follows the active tab, the view does not: a page started
    // while the tree is in view would otherwise undo the user's own scrolling.
    const int horizontal = tvArbre->horizontalScrollBar()->value();
    const int vertical = tvArbre->verticalScrollBar()->value();
    tvArbre->setCurrentIndex(index);
    tvArbre->horizontalScrollBar()->setValue(horizontal);
    tvArbre->verticalScrollBar()->setValue(vertical);
}

void TfVimbrel::tsArbreShow()
{
    tvArbre->setFocus();
}

void TfVimbrel::tvArbreContextMenu(const QPoint &pos)
{
    const QModelIndex under = tvArbre->indexAt(pos);
    if (under.isValid())
        tvArbre->setCurrentIndex(under);
    const TPage *page = PageOf(m_engine->tvArbre().nodeAt(tvArbre->currentIndex()));
    miReessayer->setEnabled(page && stateOf(page) != PageState::Loading);
    miReessayerEchecs->setEnabled(m_engine->counts().failed > 0);
    const bool branch = m_engine->tvArbre().nodeAt(tvArbre->currentIndex()) != nullptr;
    const bool tree = m_engine->tvArbre().rootCount() > 0;
    for (QAction *action : {miSignetsBranche, miPlanBranche, miCopierAdresses})
        action->setEnabled(branch);
    for (QAction *action : {miSignetsArbre, miPlanArbre})
        action->setEnabled(tree);
    ArbreMenu->popup(tvArbre->viewport()->mapToGlobal(pos));
}

void TfVimbrel::miReessayerClick()
{
    handle([this] { m_engine->RetryPage(PageOf(m_engine->tvArbre().nodeAt(tvArbre->currentIndex()))); });
}

void TfVimbrel::miReessayerEchecsClick()
{
    handle([this] { m_engine->RetryFailedPages(); });
}

void TfVimbrel::exportTree(bool branch, bool asBookmarks)
{
    handle([&] {
        const PageTree &pages = m_engine->tvArbre();
        std::vector<const TreeNode *> roots;
        if (branch) {
            if (const TreeNode *node = pages.nodeAt(tvArbre->currentIndex()))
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
        const QString path = m_services.saveFileName ? m_services.saveFileName(caption, suggested, filter)
                                                     : QFileDialog::getSaveFileName(this, caption, suggested, filter);
        if (path.isEmpty())
            return;
        const QString text = asBookmarks ? TreeExport::bookmarks(roots) : TreeExport::outline(roots);
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit())
            throw VimbrelError(QStringLiteral("Impossible d'écrire le fichier %1").arg(QDir::toNativeSeparators(path)));
    });
}

void TfVimbrel::miCopierAdressesClick()
{
    handle([this] {
        if (const TreeNode *node = m_engine->tvArbre().nodeAt(tvArbre->currentIndex()))
            QApplication::clipboard()->setText(TreeExport::addresses({node}).join(QLatin1Char('\n')));
    });
}

void TfVimbrel::tvArbreDblClick()
{
    handle([this] { m_engine->ShowPage(PageOf(m_engine->tvArbre().nodeAt(tvArbre->currentIndex()))); });
}
