/*
 * Unlinks a dying page from its tab, browser and node, works out its state on demand, and finds
 * the page behind each part.
 */
#include "page.h"

#include "entrylist.h"
#include "pagetree.h"
#include "tablist.h"

TPage::~TPage()
{
    // A part that points to another page by now keeps its link.
    if (Sheet && Sheet->tag == this)
        Sheet->tag = nullptr;
    if (Browser && Browser->tag() == this)
        Browser->setTag(nullptr);
    if (Node && Node->data == this)
        Node->data = nullptr;
}

PageState stateOf(const TPage *page)
{
    if (!page)
        return PageState::Closed;
    // Tested before Busy(), so a loaded page stays Loaded while its browser is busy again.
    if (page->Loaded)
        return PageState::Loaded;
    if (page->Browser && page->Browser->Busy())
        return PageState::Loading;
    return PageState::Waiting;
}

bool failedPage(const TPage *page)
{
    // Outcome is kept when a page is queued again; Loaded, cleared there, stops the old failure
    // from counting.
    return page && page->Loaded && page->Outcome.failed() && page->Outcome.kind != LoadOutcome::Kind::Download;
}

const TPage *PageOf(const TabSheet *sheet)
{
    return sheet ? sheet->tag : nullptr;
}

const TPage *PageOf(const BrowserControl *browser)
{
    return browser ? browser->tag() : nullptr;
}

const TPage *PageOf(const TreeNode *node)
{
    return node ? node->data : nullptr;
}

const TPage *PageOf(const ListEntry &entry)
{
    return entry.page;
}
