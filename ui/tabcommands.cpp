#include "ufVimbrel.h"

#include <QPushButton>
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

void TfVimbrel::tvArbreDblClick()
{
    handle([this] { m_engine->ShowPage(PageOf(m_engine->tvArbre().nodeAt(tvArbre->currentIndex()))); });
}
