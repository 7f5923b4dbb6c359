#pragma once

#include "text.h"

class EntryList;

// The list-index error of a list operation on no selected entry.
[[noreturn]] void raiseListIndexError(int index);

// The selected entry's text; throws the list-index error when none is selected.
Text selectedText(const EntryList &list, int selected);
// Removes the selected entry and appends its text, without its page, to target.
void moveEntry(EntryList &source, int selected, EntryList &target);
