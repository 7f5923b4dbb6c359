/*
 * Turns branches of the page tree into text for use elsewhere: nested bookmark folders, an
 * indented outline or a plain address list. Each form has a recursive helper that visits a node
 * before its children, in child order, and appends to one output passed by reference. The public
 * functions create that output and run the helper on each root in turn, so no roots give an empty
 * outline or list.
 */
#include "treeexport.h"

#include "pagetree.h"

namespace {

// Text between tags and inside a quoted attribute alike.
QString escaped(const QString &text)
{
    return text.toHtmlEscaped();
}

QString titleOf(const TreeNode &node)
{
    return node.text.isEmpty() ? node.address : node.text;
}

void bookmark(const TreeNode &node, int depth, QString &out)
{
    const QString indent(4 * depth, QLatin1Char(' '));
    // The two-argument arg() fills both places in one pass. Chained calls would take the "%2" in
    // an address holding "%20" for the title's place.
    const QString link =
        node.address.isEmpty()
            ? QString()
            : QStringLiteral("<DT><A HREF=\"%1\">%2</A>\n").arg(escaped(node.address), escaped(titleOf(node)));
    if (node.childCount() == 0) {
        // A note with no address has nothing to bookmark.
        if (!link.isEmpty())
            out += indent + link;
        return;
    }
    out += indent + QStringLiteral("<DT><H3>%1</H3>\n").arg(escaped(titleOf(node)));
    out += indent + QStringLiteral("<DL><p>\n");
    // The folder's own page is indented like its children: at depth 1 the folder has 4 spaces, its
    // link and its leaf children 8.
    if (!link.isEmpty())
        out += indent + QStringLiteral("    ") + link;
    for (int i = 0; i < node.childCount(); ++i)
        bookmark(*node.child(i), depth + 1, out);
    out += indent + QStringLiteral("</DL><p>\n");
}

void outlineOf(const TreeNode &node, int depth, QString &out)
{
    // A tab or a line break in a title would break the outline's shape.
    QString text = titleOf(node);
    text.replace(QLatin1Char('\t'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    // Removed, not replaced, so that "\r\n" becomes one space.
    text.remove(QLatin1Char('\r'));
    out += QString(2 * depth, QLatin1Char(' ')) + text + QLatin1Char('\t') + node.address + QLatin1Char('\n');
    for (int i = 0; i < node.childCount(); ++i)
        outlineOf(*node.child(i), depth + 1, out);
}

void addressesOf(const TreeNode &node, QStringList &out)
{
    // A node with no address is left out, but its children are still visited.
    if (!node.address.isEmpty())
        out.append(node.address);
    for (int i = 0; i < node.childCount(); ++i)
        addressesOf(*node.child(i), out);
}

} // namespace

QString TreeExport::bookmarks(const std::vector<const TreeNode *> &roots)
{
    QString out = QStringLiteral("<!DOCTYPE NETSCAPE-Bookmark-file-1>\n"
                                 "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n"
                                 "<TITLE>Bookmarks</TITLE>\n"
                                 "<H1>Bookmarks</H1>\n"
                                 "<DL><p>\n");
    // Roots start at depth 1 because the header has already opened the outer list, which is closed
    // after the loop.
    for (const TreeNode *root : roots)
        bookmark(*root, 1, out);
    out += QStringLiteral("</DL><p>\n");
    return out;
}

QString TreeExport::outline(const std::vector<const TreeNode *> &roots)
{
    QString out;
    for (const TreeNode *root : roots)
        outlineOf(*root, 0, out);
    return out;
}

QStringList TreeExport::addresses(const std::vector<const TreeNode *> &roots)
{
    QStringList out;
    for (const TreeNode *root : roots)
        addressesOf(*root, out);
    return out;
}
