#pragma once

#include "loadoutcome.h"
#include "text.h"

#include <QPointer>

#include <memory>

#include "browsercontrol.h"

class TabSheet;
class TreeNode;
struct ListEntry;

// One web address with its tab, browser control and tree node. The record owns
// none of the three: the tab list owns the tab, the engine the control, the
// tree the node.
class TPage
{
public:
    TPage() = default;
    // Clears the back-references the page left in its parts that still exist.
    ~TPage();
    TPage(const TPage &) = delete;
    TPage &operator=(const TPage &) = delete;

    Text URL;
    TabSheet *Sheet = nullptr;
    QPointer<BrowserControl> Browser;
    TreeNode *Node = nullptr;
    bool Loaded = false;
    // How many more pages the page's own navigations (made with no action of
    // the user's) may still make; shared with the pages born of them, so that
    // a page that moves itself on a timer or a refresh cannot chain without end.
    // Made on first use.
    std::shared_ptr<int> PagesLeftToMake;
    // What came back for the page's last completed load.
    LoadOutcome Outcome;
    // Loads tried again by themselves since the user last asked for the page.
    int Retries = 0;
    // Brought back from a session in which the user had hidden its tab: its
    // next completion leaves the tab hidden.
    bool KeepTabHidden = false;
    // Brought back from a session whose copy of its document on disk was
    // gone or cut short: it loads from its site again, and says so until then.
    bool KeptCopyLost = false;
};

// The page's last load ended in a failure that no retry is pending for.
bool failedPage(const TPage *page);

enum class PageState { Closed, Waiting, Loading, Loaded };

// Derived, never stored.
PageState stateOf(const TPage *page);

// The page behind a tab, a browser control, a tree node or a list entry. Read
// only: the engine alone changes a page.
const TPage *PageOf(const TabSheet *sheet);
const TPage *PageOf(const BrowserControl *browser);
const TPage *PageOf(const TreeNode *node);
const TPage *PageOf(const ListEntry &entry);
