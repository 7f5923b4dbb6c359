#pragma once

// The life of a loaded page's document under the live-page budget.
enum class DocumentLife {
    // Alive, or none yet.
    Live,
    // The page was asked where the reader left it and whether the user
    // changed it, to let it go once told.
    Asking,
    // The document is being written to disk, to let it go once written.
    Saving,
    // The document holds something of the user's: kept until the page is
    // shown again or completes another document.
    Kept,
    // The engine let the document go; it comes back, unseen by the program,
    // when the page is next shown or asked to load: from its snapshot on disk
    // as it was loaded, without asking the site again.
    Discarded,
};

// Whether a document may go from one life to the other (or stay as it is).
// Live -> Asking -> Saving -> Discarded is letting go; Kept and Discarded
// only ever come back to Live.
bool documentLifeMayChange(DocumentLife from, DocumentLife to);

const char *documentLifeName(DocumentLife life);
