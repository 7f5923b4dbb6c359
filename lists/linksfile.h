#pragma once

#include "text.h"

#include <QList>
#include <QString>

class QIODevice;

// The permanent list's file: plain 8-bit text, one entry a line. A line ends at
// CR, LF or CR LF; a last line without a line end is an entry; empty lines are
// entries; nothing is trimmed or de-duplicated. Every byte, a NUL included, is
// kept, and lines of any length are kept whole.
QList<Text> parseLinks(const QByteArray &content);
// Every entry followed by CR LF, the last one included.
QByteArray serializeLinks(const QList<Text> &entries);

// No list of addresses comes near this; anything larger is not read, so that a
// wrong file cannot hold the start for long or fill the memory.
inline constexpr qint64 MaxLinksFileSize = qint64(256) * 1024 * 1024;

// Reads the file; throws VimbrelError "Impossible d'ouvrir le fichier <path>"
// when it is missing, unreadable, not a regular file (a folder, a pipe, a
// device) or larger than maxSize.
QList<Text> loadLinksFile(const QString &path, qint64 maxSize = MaxLinksFileSize);
// Writes a complete new file beside the old one and puts it in its place only
// once it is whole, so a failed save never leaves a half-written or empty file.
// Where that cannot be done (a folder the user may not write, a file with
// other hard links that a replace would cut off), the file is written in place,
// and its old content written back should the new list not fit.
// Throws VimbrelError "Impossible de créer le fichier <path>" when the file
// cannot be created, "Erreur d'écriture dans le flux" when writing falls short.
void saveLinksFile(const QString &path, const QList<Text> &entries);
// Writes the entries to an open device; throws on a short write.
void writeLinks(QIODevice &device, const QList<Text> &entries);

// The links file's path: the program file's directory followed by "Liens.txt".
QString linksFileName(const QString &programPath);

// The permanent list's file over one run: read at start, written at exit. A
// file that was there but could not be read is never written over, since the
// list then shown is not what it holds; the save reports that instead.
class LinksFile
{
public:
    explicit LinksFile(QString path) : m_path(std::move(path)) {}

    const QString &path() const { return m_path; }
    // As loadLinksFile; remembers whether a file it could not read is there.
    QList<Text> load(qint64 maxSize = MaxLinksFileSize);
    // As saveLinksFile, unless load found a file it could not read.
    void save(const QList<Text> &entries);

private:
    QString m_path;
    bool m_keepUnread = false;
};
