#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

// The MHTML archives Qt WebEngine writes, read as the parts they hold; internal
// to the lists' library, for the copies that are made of them.
namespace Mhtml {

inline bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}

inline bool nameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

inline bool isHtml(const QByteArray &mime)
{
    return mime == "text/html" || mime == "application/xhtml+xml";
}

// What a part of the archive holds: the page, a frame, a stylesheet, an
// image, a font.
struct Resource
{
    QByteArray mime;
    QByteArray charset;
    QByteArray location;
    // Without its angle brackets.
    QByteArray id;
    QByteArray data;
};

struct Archive
{
    std::vector<Resource> parts;
    qsizetype main = -1;
    QByteArray snapshotLocation;
    // Its closing boundary was read: nothing was cut off its end.
    bool closed = false;
};

// Whether the parts' content is decoded, or only their headers read.
enum class Content { Decoded, Skipped };

// The archive's parts and its page; none, with the reason in French in *error,
// when it is no archive or holds no HTML page.
std::optional<Archive> readArchive(const QByteArray &data, QString *error, Content content);

} // namespace Mhtml
