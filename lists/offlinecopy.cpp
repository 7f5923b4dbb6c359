#include "offlinecopy.h"

#include "mhtmlarchive.h"
#include "singlefilehtml.h"

#include <QFile>
#include <QStringList>
#include <QUrl>

#include <algorithm>

namespace {

constexpr qsizetype MaxNameLength = 100;
// What ext4 and APFS count, with room for the extension and a " (2)".
constexpr qsizetype MaxNameBytes = 200;

// Cleaned names end neither with a dot nor a space (Windows drops them), nor
// begin with one (hidden, or lost in a listing).
QString trimmedName(const QString &name)
{
    const auto loose = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('.'); };
    qsizetype begin = 0;
    qsizetype end = name.size();
    while (begin < end && loose(name.at(begin)))
        ++begin;
    while (end > begin && loose(name.at(end - 1)))
        --end;
    return name.sliced(begin, end - begin);
}

qsizetype utf8Size(char32_t code)
{
    return code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
}

// Embeddings, overrides and isolates: a name that reads backwards after
// them ("gpj.exe") would pass for what it is not.
bool isDirectionControl(QChar c)
{
    return (c.unicode() >= 0x202A && c.unicode() <= 0x202E) || (c.unicode() >= 0x2066 && c.unicode() <= 0x2069);
}

// The title with nothing a file system refuses, within room characters and
// roomBytes bytes of UTF-8.
QString cleaned(const QString &title, qsizetype room, qsizetype roomBytes)
{
    static const QString forbidden = QStringLiteral("/\\:*?\"<>|");
    QString out;
    out.reserve(title.size());
    for (qsizetype i = 0; i < title.size(); ++i) {
        const QChar c = title.at(i);
        if (c.isHighSurrogate() && i + 1 < title.size() && title.at(i + 1).isLowSurrogate()) {
            out += c;
            out += title.at(++i);
        } else if (c.isSurrogate() || c.category() == QChar::Other_Control || isDirectionControl(c)
                   || forbidden.contains(c)) {
            out += QLatin1Char(' ');
        } else {
            out += c;
        }
    }
    out = trimmedName(out.simplified());
    // Cut where a whole character ends; every surrogate left has its pair.
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < out.size();) {
        const qsizetype width = out.at(i).isHighSurrogate() ? 2 : 1;
        const char32_t code = width == 2 ? QChar::surrogateToUcs4(out.at(i), out.at(i + 1)) : out.at(i).unicode();
        if (i + width > room || bytes + utf8Size(code) > roomBytes) {
            out.truncate(i);
            break;
        }
        bytes += utf8Size(code);
        i += width;
    }
    return trimmedName(out);
}

// Names Windows keeps for devices, whatever their case or extension: "nul.txt"
// and "nul .txt" are the device too.
bool isDeviceName(const QString &name)
{
    const QString base = name.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    for (const char *device : {"CON", "PRN", "AUX", "NUL"}) {
        if (base == QLatin1String(device))
            return true;
    }
    static const QString digits = QStringLiteral("0123456789\u00b9\u00b2\u00b3");
    return base.size() == 4 && (base.startsWith(QLatin1String("COM")) || base.startsWith(QLatin1String("LPT")))
           && digits.contains(base.at(3));
}

QString escaped(const QString &text)
{
    return text.toHtmlEscaped();
}

// A path relative to the index as a link: each part percent-encoded, so that
// a space, a # or a ? in a name stays part of the name.
QString relativeLink(const QString &path)
{
    QStringList parts = path.split(QLatin1Char('/'));
    for (QString &part : parts)
        part = QString::fromLatin1(QUrl::toPercentEncoding(part));
    return parts.join(QLatin1Char('/'));
}

bool isWebAddress(const QString &address)
{
    const QUrl url(address);
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

void indexEntry(const OfflineCopy::IndexEntry &entry, QString &out)
{
    using State = OfflineCopy::IndexEntry::State;
    const QString kind = entry.state == State::Failed    ? QStringLiteral("echec")
                         : entry.state == State::Waiting ? QStringLiteral("attente")
                         : entry.state == State::Closed  ? QStringLiteral("fermee")
                                                         : QStringLiteral("lue");
    QString title = entry.title.isEmpty() ? entry.address : entry.title;
    if (title.isEmpty())
        title = QStringLiteral("(sans titre)");
    out += QStringLiteral("<li class=\"") + kind + QStringLiteral("\">");
    if (entry.file.isEmpty())
        out += QStringLiteral("<span class=\"titre\">") + escaped(title) + QStringLiteral("</span>");
    else
        out += QStringLiteral("<a class=\"copie\" href=\"") + escaped(relativeLink(entry.file)) + QStringLiteral("\">")
               + escaped(title) + QStringLiteral("</a>");
    if (isWebAddress(entry.address))
        out += QStringLiteral(" <a class=\"adresse\" href=\"") + escaped(entry.address) + QStringLiteral("\">")
               + escaped(entry.address) + QStringLiteral("</a>");
    else if (!entry.address.isEmpty())
        out += QStringLiteral(" <span class=\"adresse\">") + escaped(entry.address) + QStringLiteral("</span>");
    if (!entry.archive.isEmpty())
        out += QStringLiteral(" <a class=\"archive\" href=\"") + escaped(relativeLink(entry.archive))
               + QStringLiteral("\">MHTML</a>");
    if (entry.state == State::Failed)
        out += QStringLiteral(" <span class=\"etat\">")
               + (entry.reason.isEmpty() ? QStringLiteral("échec") : QStringLiteral("échec : ") + escaped(entry.reason))
               + QStringLiteral("</span>");
    else if (entry.state == State::Waiting)
        out += QStringLiteral(" <span class=\"etat\">pas encore chargée</span>");
}

} // namespace

QString OfflineCopy::safeName(const QString &title, int number)
{
    // Never a device name: it starts with a number.
    const QString prefix = QString::number(std::max(number, 0)).rightJustified(4, QLatin1Char('0'));
    const QString rest = cleaned(title, MaxNameLength - prefix.size() - 1, MaxNameBytes - prefix.size() - 1);
    return rest.isEmpty() ? prefix : prefix + QLatin1Char(' ') + rest;
}

QString OfflineCopy::safeName(const QString &title)
{
    // Room for the mark that sets a device name apart.
    QString name = cleaned(title, MaxNameLength - 1, MaxNameBytes - 1);
    if (isDeviceName(name))
        name.prepend(QLatin1Char('_'));
    return name;
}

bool OfflineCopy::isWhole(const QByteArray &mhtml)
{
    const std::optional<Mhtml::Archive> archive = Mhtml::readArchive(mhtml, nullptr, Mhtml::Content::Skipped);
    return archive && archive->closed;
}

bool OfflineCopy::isWholeFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = file.readAll();
    return file.error() == QFileDevice::NoError && isWhole(data);
}

std::optional<QByteArray> OfflineCopy::singleFileHtml(const QByteArray &mhtml, QString *error)
{
    const std::optional<Mhtml::Archive> archive = Mhtml::readArchive(mhtml, error, Mhtml::Content::Decoded);
    if (!archive)
        return std::nullopt;
    return SingleFileHtml::page(*archive);
}

QByteArray OfflineCopy::indexHtml(const QString &heading, const std::vector<IndexEntry> &entries)
{
    QString out = QStringLiteral("<!DOCTYPE html>\n<html lang=\"fr\">\n<head>\n")
                  + QString::fromLatin1(SingleFileHtml::PolicyMeta)
                  + QStringLiteral("\n<meta charset=\"utf-8\" />\n<title>") + escaped(heading)
                  + QStringLiteral("</title>\n"
                                   "<style>\n"
                                   "body { font-family: sans-serif; margin: 2em; }\n"
                                   "li { margin: 0.2em 0; }\n"
                                   ".adresse, .archive { margin-left: 0.5em; font-size: smaller; color: #555; }\n"
                                   ".echec .etat { color: #b00020; }\n"
                                   ".attente .etat { font-style: italic; }\n"
                                   ".fermee, .fermee a, .fermee .adresse { color: gray; }\n"
                                   "</style>\n</head>\n<body>\n<h1>")
                  + escaped(heading) + QStringLiteral("</h1>\n");
    if (entries.empty()) {
        out += QStringLiteral("<p>Aucune page.</p>\n");
    } else {
        // A page's children go in a list inside its item; a depth that jumps
        // by more than one is taken for one more.
        out += QStringLiteral("<ul>\n");
        int level = -1;
        for (const IndexEntry &entry : entries) {
            const int depth = std::clamp(entry.depth, 0, level + 1);
            if (level >= 0) {
                if (depth > level) {
                    out += QStringLiteral("\n<ul>\n");
                } else {
                    out += QStringLiteral("</li>\n");
                    for (; level > depth; --level)
                        out += QStringLiteral("</ul></li>\n");
                }
            }
            level = depth;
            indexEntry(entry, out);
        }
        out += QStringLiteral("</li>\n");
        for (; level > 0; --level)
            out += QStringLiteral("</ul></li>\n");
        out += QStringLiteral("</ul>\n");
    }
    out += QStringLiteral("</body>\n</html>\n");
    return out.toUtf8();
}
