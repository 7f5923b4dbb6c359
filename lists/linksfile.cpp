#include "linksfile.h"

#include "errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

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

QList<Text> loadLinksFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw VimbrelError(QStringLiteral("Impossible d'ouvrir le fichier %1").arg(nativePath(path)));
    return parseLinks(file.readAll());
}

void writeLinks(QIODevice &device, const QList<Text> &entries)
{
    const QByteArray content = serializeLinks(entries);
    if (device.write(content) != content.size())
        throw VimbrelError(QStringLiteral("Erreur d'écriture dans le flux"));
}

void saveLinksFile(const QString &path, const QList<Text> &entries)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw VimbrelError(QStringLiteral("Impossible de créer le fichier %1").arg(nativePath(path)));
    try {
        writeLinks(file, entries);
    } catch (const VimbrelError &) {
        file.cancelWriting();
        throw;
    }
    // A full disk may only show when the data is flushed at commit.
    if (!file.commit()) {
        if (file.error() == QFileDevice::RenameError)
            throw VimbrelError(QStringLiteral("Impossible de créer le fichier %1").arg(nativePath(path)));
        throw VimbrelError(QStringLiteral("Erreur d'écriture dans le flux"));
    }
}

QString linksFileName(const QString &programPath)
{
    return QFileInfo(programPath).absolutePath() + QLatin1Char('/') + QStringLiteral("Liens.txt");
}
