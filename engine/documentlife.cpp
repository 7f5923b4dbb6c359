#include "documentlife.h"

bool documentLifeMayChange(DocumentLife from, DocumentLife to)
{
    if (from == to)
        return true;
    switch (from) {
    case DocumentLife::Live:
        // Asked first; or written at once (never shown), or let go at once (it
        // shows its snapshot), or kept (the engine would lose something).
        return true;
    case DocumentLife::Asking:
        // Answered: kept, or written; or the question made moot.
        return to == DocumentLife::Live || to == DocumentLife::Kept || to == DocumentLife::Saving;
    case DocumentLife::Saving:
        // Written and let go, or not written and kept; or made moot.
        return to == DocumentLife::Live || to == DocumentLife::Kept || to == DocumentLife::Discarded;
    case DocumentLife::Kept:
    case DocumentLife::Discarded:
        return to == DocumentLife::Live;
    }
    return false;
}

const char *documentLifeName(DocumentLife life)
{
    switch (life) {
    case DocumentLife::Live:
        return "Live";
    case DocumentLife::Asking:
        return "Asking";
    case DocumentLife::Saving:
        return "Saving";
    case DocumentLife::Kept:
        return "Kept";
    case DocumentLife::Discarded:
        return "Discarded";
    }
    return "?";
}
