#pragma once

#include <QString>
#include <QStringList>

#include <vector>

class TreeNode;

// The page tree, or a branch of it, taken out of the program.
namespace TreeExport {

// A bookmarks file in the format browsers import
// (NETSCAPE-Bookmark-file-1): a page with pages under it becomes a folder
// holding the page itself, then those pages.
QString bookmarks(const std::vector<const TreeNode *> &roots);

// An indented outline, a page a line: two spaces a level, the page's text, a
// tab and its address.
QString outline(const std::vector<const TreeNode *> &roots);

// The addresses of the branches' pages, in the tree's order, none empty.
QStringList addresses(const std::vector<const TreeNode *> &roots);

} // namespace TreeExport
