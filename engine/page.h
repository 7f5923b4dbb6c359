#pragma once

#include "text.h"

#include <QPointer>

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
};

enum class PageState { Closed, Waiting, Loading, Loaded };

// Derived, never stored.
PageState stateOf(const TPage *page);

TPage *PageOf(const TabSheet *sheet);
TPage *PageOf(const BrowserControl *browser);
TPage *PageOf(const TreeNode *node);
TPage *PageOf(const ListEntry &entry);
