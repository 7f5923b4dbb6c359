/*
 * Reads or moves a list's selected entry; the index is checked before either list changes.
 */
#include "listops.h"

#include "entrylist.h"
#include "errors.h"

void raiseListIndexError(int index)
{
    throw VimbrelError(QStringLiteral("Index de liste hors limites (%1)").arg(index));
}

Text selectedText(const EntryList &list, int selected)
{
    if (selected < 0 || selected >= list.count())
        raiseListIndexError(selected);
    return list.at(selected).text;
}

void moveEntry(EntryList &source, int selected, EntryList &target)
{
    // Copied out before removeAt takes the entry away; a bad index throws here, with both lists
    // untouched.
    const Text text = selectedText(source, selected);
    source.removeAt(selected);
    target.append(text);
}
