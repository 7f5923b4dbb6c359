#pragma once

#include <QPointF>
#include <QString>

// The scripts the adapter runs in a page's document, in its own world (the
// page's scripts cannot see or change them); their text is in scripts/.
namespace PageScripts {

// Answers [scrollX, scrollY, DocumentState].
QString documentState();
// The document's type, and whether it asks to be refreshed (a meta refresh):
// [contentType, refreshes].
QString keepState();
// Whether a document of this type (its document.contentType) is written to
// disk as it is, and read back whole: an HTML document, not a plugin's viewer
// (a PDF's would be fetched again from the site as a download).
bool keepsAsItIs(const QString &contentType);
enum class DocumentState { Untouched = 0, Changed = 1, Unknown = 2 };

// Scrolls to the address's section once the page is first laid out at a size.
QString sectionOnFirstSize();

// Puts the document back where the reader left it.
QString scrollTo(QPointF position);

// Scrolls to the section of the document named name.
QString scrollToSection(const QString &name);

} // namespace PageScripts
