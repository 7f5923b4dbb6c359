#include "linksfile.h"

#include "errors.h"
#include "platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

QList<Text> parseLinks(const QByteArray &content)
{
    QList<Text> entries;
    const char *data = content.constData();
    const qsizetype size = content.size();
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < size) {
        const char c = data[i];
        if (c == '\r' || c == '\n') {
            entries.append(content.mid(start, i - start));
            if (c == '\r' && i + 1 < size && data[i + 1] == '\n')
                ++i;
            start = ++i;
        } else {
            ++i;
        }
    }
    if (start < size)
        entries.append(content.mid(start));
    return entries;
}

QByteArray serializeLinks(const QList<Text> &entries)
{
    qsizetype total = 0;
    for (const Text &entry : entries)
        total += entry.size() + 2;
    QByteArray content;
    content.reserve(total);
    for (const Text &entry : entries) {
        content.append(entry);
        content.append("\r\n", 2);
    }
    return content;
}

static QString nativePath(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

static VimbrelError openError(const QString &path)
{
    return VimbrelError(QStringLiteral("Impossible d'ouvrir le fichier %1").arg(nativePath(path)));
}

QList<Text> loadLinksFile(const QString &path, qint64 maxSize)
{
    // Looked at before opening: opening a pipe would wait for a writer, and a
    // device would read without end.
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > maxSize)
        throw openError(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw openError(path);
    // The file may have grown since it was looked at; the buffer is sized for
    // what it held then.
    const QByteArray content = file.read(std::min(info.size(), maxSize) + 1);
    if (content.size() > maxSize || file.error() != QFileDevice::NoError)
        throw openError(path);
    return parseLinks(content);
}

void writeLinks(QIODevice &device, const QList<Text> &entries)
{
    const QByteArray content = serializeLinks(entries);
    if (device.write(content) != content.size())
        throw VimbrelError(QStringLiteral("Erreur d'écriture dans le flux"));
}

static VimbrelError createError(const QString &path)
{
    return VimbrelError(QStringLiteral("Impossible de créer le fichier %1").arg(nativePath(path)));
}

static VimbrelError writeError()
{
    return VimbrelError(QStringLiteral("Erreur d'écriture dans le flux"));
}

// Writes and flushes; a full disk often shows only at the flush, since the
// whole of a short list sits in the device's buffer until then.
static void writeAndFlush(QFileDevice &file, const QList<Text> &entries)
{
    writeLinks(file, entries);
    if (!file.flush() || file.error() != QFileDevice::NoError)
        throw writeError();
}

// Where the file cannot be replaced, it is written over. The old content is
// read first and, should the new list not fit, written back: it fitted before.
static void saveInPlace(const QString &path, const QList<Text> &entries)
{
    QFile file(path);
    // Unbuffered, so that nothing of a failed write is still waiting to be
    // written when the old content goes back.
    if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
        throw createError(path);
    const QByteArray old = file.readAll();
    try {
        if (!file.seek(0))
            throw writeError();
        writeAndFlush(file, entries);
        if (!file.resize(file.pos()))
            throw writeError();
    } catch (const VimbrelError &) {
        file.unsetError();
        if (file.seek(0) && file.write(old) == old.size() && file.flush())
            file.resize(old.size());
        throw;
    }
    file.close();
    if (file.error() != QFileDevice::NoError)
        throw writeError();
}

// Replacing the file would cut off its other names (hard links), or cannot be
// done in a folder the user may not write though the file itself is writable.
static bool mustWriteInPlace(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return false;
    return hardLinkCount(path) > 1 || (info.isWritable() && !QFileInfo(info.absolutePath()).isWritable());
}

void saveLinksFile(const QString &path, const QList<Text> &entries)
{
    if (mustWriteInPlace(path)) {
        saveInPlace(path, entries);
        return;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw createError(path);
    try {
        writeAndFlush(file, entries);
    } catch (const VimbrelError &) {
        file.cancelWriting();
        throw;
    }
    if (!file.commit()) {
        if (file.error() == QFileDevice::RenameError)
            throw createError(path);
        throw writeError();
    }
}

QString linksFileName(const QString &programPath)
{
    return QFileInfo(programPath).absolutePath() + QLatin1Char('/') + QStringLiteral("Liens.txt");
}

QList<Text> LinksFile::load(qint64 maxSize)
{
    try {
        m_keepUnread = false;
        return loadLinksFile(m_path, maxSize);
    } catch (const VimbrelError &) {
        // Anything at the path counts, a dangling link included: only a path
        // with nothing there is free to be written.
        const QFileInfo info(m_path);
        m_keepUnread = info.exists() || info.isSymLink();
        throw;
    }
}

void LinksFile::save(const QList<Text> &entries)
{
    if (m_keepUnread)
        throw VimbrelError(QStringLiteral("Le fichier %1 n'a pas pu être lu au démarrage : il est gardé tel quel et la "
                                          "liste permanente n'y est pas enregistrée.")
                               .arg(nativePath(m_path)));
    saveLinksFile(m_path, entries);
}
