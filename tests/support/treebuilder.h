#pragma once

#include "pagetree.h"

// A node with no page, as a closed page leaves it: its text and its address.
inline TreeNode *addPagelessNode(PageTree &tree, TreeNode *parent, const QString &text, const QString &address)
{
    TreeNode *node = tree.addNode(parent, text, nullptr);
    tree.setAddress(node, address);
    return node;
}
