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

// Reads the file; throws VimbrelError "Impossible d'ouvrir le fichier <path>".
QList<Text> loadLinksFile(const QString &path);
// Writes a complete new file beside the old one and puts it in its place only
// once it is whole, so a failed save never leaves a half-written or empty file.
// Throws VimbrelError "Impossible de créer le fichier <path>" when the file
// cannot be created, "Erreur d'écriture dans le flux" when writing falls short.
void saveLinksFile(const QString &path, const QList<Text> &entries);
// Writes the entries to an open device; throws on a short write.
void writeLinks(QIODevice &device, const QList<Text> &entries);

// The links file's path: the program file's directory followed by "Liens.txt".
QString linksFileName(const QString &programPath);
