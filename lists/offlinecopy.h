#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

// Pages the program read, made readable without the program and without the
// network: the MHTML archives Qt WebEngine keeps open in Chromium only, so each
// page also becomes one HTML file any browser opens, and an index ties them
// together as the tree they came from.
namespace OfflineCopy {

// A name for a file made from a page's title, safe on every system: the
// number zero-padded to 4 digits, a space, then the title made safe; just the
// number when nothing of the title is left. Made safe: no control character,
// none of / \ : * ? " < > |, no leading or trailing dot or space, at most 100
// characters (and 200 bytes in UTF-8, what ext4 and APFS count) with no
// surrogate pair cut in two; letters of every script kept.
QString safeName(const QString &title, int number);
// The title alone made safe the same way, and never a name Windows keeps for
// a device (CON, nul.txt, COM3...): a folder's name. Empty when nothing is left.
QString safeName(const QString &title);

// Whether an archive is whole: it reads, holds an HTML page, and ends with its
// closing boundary (one cut short does not).
bool isWhole(const QByteArray &mhtml);
// The same for a file; false when it is missing or cannot be read.
bool isWholeFile(const QString &path);

// The archive's page as one HTML file: every resource the archive holds is in
// it as a data: URL (stylesheets with their own references inside them first,
// frames as pages of their own), and a Content-Security-Policy opens its head
// that allows no request to the network and no script. The page's charset is
// kept. None, with the reason in French in *error, when the archive cannot be
// read.
std::optional<QByteArray> singleFileHtml(const QByteArray &mhtml, QString *error);

// A page of the tree, as the index lists it.
struct IndexEntry
{
    enum class State { Read, Failed, Waiting, Closed };
    // 0 for a root; a page's children follow it, one deeper.
    int depth = 0;
    QString title;
    QString address;
    State state = State::Read;
    // Why a failed page failed, in French.
    QString reason;
    // The page's copy and its archive, relative to the index
    // ("pages/0001 Titre.html"); empty when there is none.
    QString file;
    QString archive;
};

// The export's index.html: the pages as nested lists in the tree's order, each
// title linking to its copy when it has one, its address beside it; UTF-8,
// under the same policy as the copies.
QByteArray indexHtml(const QString &heading, const std::vector<IndexEntry> &entries);

} // namespace OfflineCopy
