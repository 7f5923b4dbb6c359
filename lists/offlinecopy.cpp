#include "offlinecopy.h"

#include <QByteArrayMatcher>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include <algorithm>

namespace {

// Every copy and the index open under it: nothing from the network, no
// script; what the copy holds is data: URLs, and inline styles.
const QByteArray PolicyMeta = "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                              "img-src data:; style-src data: 'unsafe-inline'; font-src data:; media-src data:; "
                              "frame-src data:\" />";

// Browsers look for a page's charset in its first 1024 bytes.
constexpr qsizetype CharsetScan = 1024;
// Past these, a reference or a tag is taken for garbage: hostile archives
// must not make each search run to the end of the text.
constexpr qsizetype MaxReference = 8192;
constexpr qsizetype MaxTag = 65536;
// Looked back from an address for the <a> it may be in.
constexpr qsizetype MaxLinkTag = 4096;
// What one copy may grow to: an archive that imports a stylesheet twice from
// each level of a deep chain would otherwise double with each level.
constexpr qsizetype InlineBudget = qsizetype(256) * 1024 * 1024;
// Frames in frames, stylesheets importing stylesheets: deeper than this, a
// chain is a hostile one, and would take the thread's whole stack.
constexpr int MaxNesting = 32;

constexpr qsizetype MaxNameLength = 100;
// What ext4 and APFS count, with room for the extension and a " (2)".
constexpr qsizetype MaxNameBytes = 200;

bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}

bool nameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// A MIME type or a charset as it may go in an attribute and a data: URL;
// empty when it holds anything else.
QByteArray token(const QByteArray &value)
{
    for (const char c : value) {
        if (!nameChar(c) && c != '.' && c != '+' && c != '/')
            return {};
    }
    return value;
}

// The quotes an attribute's value may hold in place of " and '.
const QByteArray QuoteEntities[] = {"&quot;", "&#34;", "&#x22;", "&#39;", "&#x27;", "&apos;"};

qsizetype quoteEntityAt(QByteArrayView text, qsizetype at)
{
    for (const QByteArray &entity : QuoteEntities) {
        if (text.sliced(at).startsWith(entity))
            return entity.size();
    }
    return 0;
}

bool quoteEntityBefore(QByteArrayView text, qsizetype at)
{
    for (const QByteArray &entity : QuoteEntities) {
        if (text.first(at).endsWith(entity))
            return true;
    }
    return false;
}

// Where a needle next occurs, asked from places that only move forward: the
// text is searched once however often it is asked, so that a page full of
// openings with no end costs no more than one read.
class Next
{
public:
    Next(const QByteArray &text, QByteArray needle) : m_text(text), m_needle(std::move(needle)) {}
    qsizetype from(qsizetype pos)
    {
        if (m_found == Unknown || (m_found >= 0 && m_found < pos))
            m_found = m_text.indexOf(m_needle, pos);
        return m_found;
    }

private:
    static constexpr qsizetype Unknown = -2;
    const QByteArray &m_text;
    QByteArray m_needle;
    qsizetype m_found = Unknown;
};

// The ends of quoted references: ", ', then the entities in their order.
std::vector<Next> closersOf(const QByteArray &text)
{
    std::vector<Next> closers{Next(text, "\""), Next(text, "'")};
    for (const QByteArray &entity : QuoteEntities)
        closers.emplace_back(text, entity);
    return closers;
}

// An address as it reads once out of an attribute.
QByteArray unescaped(QByteArrayView text)
{
    QByteArray out = text.toByteArray();
    if (out.contains('&'))
        out.replace("&amp;", "&").replace("&quot;", "\"").replace("&#39;", "'");
    return out;
}

struct Headers
{
    // Names in lower case; the first of a name counts.
    QHash<QByteArray, QByteArray> values;
    QByteArray value(const char *name) const { return values.value(QByteArray(name)); }
};

// The header lines from pos up to the blank line that ends them, folded lines
// joined; pos is left after that line.
Headers readHeaders(const QByteArray &data, qsizetype &pos, qsizetype end)
{
    Headers headers;
    QByteArray name;
    QByteArray value;
    const auto keep = [&] {
        if (!name.isEmpty() && !headers.values.contains(name))
            headers.values.insert(name, value.trimmed());
        name.clear();
    };
    while (pos < end) {
        qsizetype lineEnd = data.indexOf('\n', pos);
        if (lineEnd < 0 || lineEnd > end)
            lineEnd = end;
        QByteArrayView line(data.constData() + pos, lineEnd - pos);
        pos = std::min(lineEnd + 1, end);
        if (line.trimmed().isEmpty())
            break;
        if (line.front() == ' ' || line.front() == '\t') {
            value += ' ';
            value += line.trimmed();
            continue;
        }
        keep();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        name = line.first(colon).trimmed().toByteArray().toLower();
        value = line.sliced(colon + 1).toByteArray();
    }
    keep();
    return headers;
}

struct ContentType
{
    QByteArray mime;
    // Names in lower case, values unquoted.
    QHash<QByteArray, QByteArray> parameters;
};

ContentType parseContentType(const QByteArray &value)
{
    ContentType type;
    qsizetype i = value.indexOf(';');
    type.mime = (i < 0 ? value : value.first(i)).trimmed().toLower();
    if (i < 0)
        return type;
    const qsizetype n = value.size();
    while (i < n) {
        ++i;
        const qsizetype nameStart = i;
        while (i < n && value[i] != '=' && value[i] != ';')
            ++i;
        const QByteArray name = value.sliced(nameStart, i - nameStart).trimmed().toLower();
        if (i >= n || value[i] == ';')
            continue;
        ++i;
        while (i < n && blank(value[i]))
            ++i;
        QByteArray parameter;
        if (i < n && value[i] == '"') {
            for (++i; i < n && value[i] != '"'; ++i) {
                if (value[i] == '\\' && i + 1 < n)
                    ++i;
                parameter += value[i];
            }
            while (i < n && value[i] != ';')
                ++i;
        } else {
            const qsizetype start = i;
            while (i < n && value[i] != ';')
                ++i;
            parameter = value.sliced(start, i - start).trimmed();
        }
        if (!name.isEmpty() && !type.parameters.contains(name))
            type.parameters.insert(name, parameter);
    }
    return type;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

QByteArray quotedPrintable(QByteArrayView in)
{
    QByteArray out;
    out.reserve(in.size());
    const qsizetype n = in.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (in[i] != '=') {
            out += in[i];
            continue;
        }
        // A soft line break, blanks allowed before the line's end.
        qsizetype j = i + 1;
        while (j < n && (in[j] == ' ' || in[j] == '\t'))
            ++j;
        if (j == n || in[j] == '\n') {
            i = j;
            continue;
        }
        if (in[j] == '\r') {
            i = j + 1 < n && in[j + 1] == '\n' ? j + 1 : j;
            continue;
        }
        const int high = i + 1 < n ? hexValue(in[i + 1]) : -1;
        const int low = i + 2 < n ? hexValue(in[i + 2]) : -1;
        if (high >= 0 && low >= 0) {
            out += char(high * 16 + low);
            i += 2;
        } else {
            // Not an escape: an encoder that let '=' through meant it.
            out += '=';
        }
    }
    return out;
}

QByteArray decoded(QByteArrayView body, const QByteArray &encoding)
{
    // Qt skips what is not base64, line ends and junk alike.
    if (encoding == "base64")
        return QByteArray::fromBase64(body.toByteArray());
    if (encoding == "quoted-printable")
        return quotedPrintable(body);
    // binary, 8bit, 7bit, and whatever else: as it stands.
    return body.toByteArray();
}

bool isHtml(const QByteArray &mime)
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

std::optional<Archive> readArchive(const QByteArray &data, QString *error, Content content)
{
    const auto fail = [error](const QString &reason) {
        if (error)
            *error = reason;
        return std::optional<Archive>();
    };
    qsizetype pos = 0;
    while (pos < data.size() && blank(data[pos]))
        ++pos;
    if (pos == data.size())
        return fail(QStringLiteral("l'archive est vide"));
    const Headers top = readHeaders(data, pos, data.size());
    const ContentType type = parseContentType(top.value("content-type"));
    if (!type.mime.startsWith("multipart/"))
        return fail(QStringLiteral("ce n'est pas une archive MHTML"));
    const QByteArray boundary = type.parameters.value("boundary");
    if (boundary.isEmpty())
        return fail(QStringLiteral("l'archive n'indique pas la limite entre ses parties"));

    Archive archive;
    archive.snapshotLocation = top.value("snapshot-content-location");
    const auto addResource = [&](qsizetype begin, qsizetype end) {
        qsizetype at = begin;
        const Headers headers = readHeaders(data, at, end);
        if (headers.values.isEmpty() && at >= end)
            return;
        const ContentType partType = parseContentType(headers.value("content-type"));
        Resource part;
        part.mime = partType.mime;
        part.charset = partType.parameters.value("charset");
        part.location = headers.value("content-location");
        part.id = headers.value("content-id");
        if (part.id.startsWith('<') && part.id.endsWith('>'))
            part.id = part.id.sliced(1, part.id.size() - 2);
        if (content == Content::Decoded)
            part.data = decoded(QByteArrayView(data).sliced(at, end - at),
                                headers.value("content-transfer-encoding").toLower());
        archive.parts.push_back(std::move(part));
    };

    // A boundary counts at the start of a line, alone on it but for blanks,
    // or followed by "--" when it closes the archive. The line end before it
    // is the boundary's, not the part's.
    const QByteArray delimiter = "--" + boundary;
    const QByteArrayMatcher matcher(delimiter);
    const qsizetype bodyStart = pos;
    qsizetype partStart = -1;
    for (qsizetype at = matcher.indexIn(data, pos); at >= 0; at = matcher.indexIn(data, at + 1)) {
        if (at != bodyStart && data[at - 1] != '\n')
            continue;
        const qsizetype after = at + delimiter.size();
        const qsizetype lineEnd = data.indexOf('\n', after);
        const QByteArrayView rest(data.constData() + after, (lineEnd < 0 ? data.size() : lineEnd) - after);
        const bool closing = rest.startsWith("--");
        if (!closing && !rest.trimmed().isEmpty())
            continue;
        if (partStart >= 0) {
            qsizetype end = at;
            if (end > partStart && data[end - 1] == '\n')
                --end;
            if (end > partStart && data[end - 1] == '\r')
                --end;
            addResource(partStart, end);
        }
        if (closing) {
            archive.closed = true;
            partStart = -1;
            break;
        }
        partStart = lineEnd < 0 ? data.size() : lineEnd + 1;
    }
    // Cut short: what there is of the last part is kept.
    if (partStart >= 0)
        addResource(partStart, data.size());
    if (archive.parts.empty())
        return fail(QStringLiteral("l'archive ne contient aucune partie"));

    QByteArray start = type.parameters.value("start");
    if (start.startsWith('<') && start.endsWith('>'))
        start = start.sliced(1, start.size() - 2);
    for (qsizetype i = 0; i < qsizetype(archive.parts.size()) && !start.isEmpty(); ++i) {
        if (archive.parts[i].id == start && isHtml(archive.parts[i].mime))
            archive.main = i;
    }
    // Chromium puts the page first, its frames after it.
    for (qsizetype i = 0; i < qsizetype(archive.parts.size()) && archive.main < 0; ++i) {
        if (isHtml(archive.parts[i].mime))
            archive.main = i;
    }
    if (archive.main < 0)
        return fail(QStringLiteral("l'archive ne contient pas de page HTML"));
    return archive;
}

// The first charset a page declares within its first bytes, as the browser's
// scan finds it.
QByteArray declaredCharset(const QByteArray &text, qsizetype within)
{
    static const QRegularExpression declaration(
        QStringLiteral("<meta[^>]*charset\\s*=\\s*[\"']?\\s*([A-Za-z0-9._+-]+)"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match =
        declaration.match(QString::fromLatin1(text.first(std::clamp(within, qsizetype(0), text.size()))));
    return match.hasMatch() ? match.captured(1).toLatin1() : QByteArray();
}

// Where the policy goes in a page: right after <head>, else where the head
// would begin (after the doctype and <html>, before anything else).
qsizetype headAt(const QByteArray &lower, bool *hasHead)
{
    *hasHead = false;
    qsizetype after = 0;
    for (qsizetype pos = 0;;) {
        const qsizetype open = lower.indexOf('<', pos);
        if (open < 0)
            break;
        if (QByteArrayView(lower).sliced(open).startsWith("<!--")) {
            const qsizetype end = lower.indexOf("-->", open + 4);
            if (end < 0)
                break;
            pos = end + 3;
            continue;
        }
        qsizetype nameEnd = open + 1;
        while (nameEnd < lower.size() && (nameChar(lower[nameEnd]) || lower[nameEnd] == '!' || lower[nameEnd] == '?'))
            ++nameEnd;
        const QByteArrayView name = QByteArrayView(lower).sliced(open + 1, nameEnd - open - 1);
        const qsizetype close = lower.indexOf('>', nameEnd);
        if (close < 0)
            break;
        if (name == "head") {
            *hasHead = true;
            return close + 1;
        }
        if (name != "!doctype" && name != "?xml" && name != "html")
            break;
        after = close + 1;
        pos = close + 1;
    }
    return after;
}

// A reference to replace, or text to put in, found first and applied in one
// pass so that nothing put in is searched again.
struct Edit
{
    qsizetype at = 0;
    qsizetype length = 0;
    // The part whose data: URL goes there; -1 for text.
    qsizetype part = -1;
    QByteArray text;
};

class Inliner
{
public:
    explicit Inliner(const Archive &archive);
    // An HTML part with everything in it inlined, under the policy.
    QByteArray page(qsizetype index);

private:
    const Archive &m_archive;
    // Content-Location as written and as in an attribute, and cid: names.
    QHash<QByteArray, qsizetype> m_byKey;
    std::vector<QByteArray> m_keys;
    // Content-Location as QUrl writes it, for references resolved against a base.
    QHash<QByteArray, qsizetype> m_byUrl;
    std::vector<std::optional<QByteArray>> m_dataUrls;
    std::vector<bool> m_busy;
    int m_nesting = 0;
    qsizetype m_spent = 0;

    void addKey(const QByteArray &key, qsizetype part);
    QUrl baseOf(const Resource &part) const;
    qsizetype find(QByteArrayView reference, const QUrl &base) const;
    qsizetype findInHtml(QByteArrayView reference, const QUrl &base) const;
    QByteArray dataUrl(qsizetype index);
    QByteArray stylesheet(qsizetype index);
    QByteArray apply(const QByteArray &text, std::vector<Edit> &edits);
    void cssReferences(const QByteArray &text, const QByteArray &lower, bool inHtml, const QUrl &base,
                       std::vector<Edit> &edits) const;
    void keyReferences(const QByteArray &text, std::vector<Edit> &edits) const;
    void sourceSets(const QByteArray &text, const QByteArray &lower, const QUrl &base, std::vector<Edit> &edits);
};

Inliner::Inliner(const Archive &archive)
    : m_archive(archive), m_dataUrls(archive.parts.size()), m_busy(archive.parts.size(), false)
{
    for (qsizetype i = 0; i < qsizetype(archive.parts.size()); ++i) {
        if (i == archive.main)
            continue;
        const Resource &part = archive.parts[i];
        if (!part.location.isEmpty()) {
            addKey(part.location, i);
            QByteArray inAttribute = part.location;
            addKey(inAttribute.replace("&", "&amp;"), i);
            const QUrl url = QUrl::fromEncoded(part.location);
            const QByteArray normal = url.adjusted(QUrl::RemoveFragment).toEncoded();
            if (url.isValid() && !m_byUrl.contains(normal))
                m_byUrl.insert(normal, i);
        }
        if (!part.id.isEmpty())
            addKey("cid:" + part.id, i);
    }
}

void Inliner::addKey(const QByteArray &key, qsizetype part)
{
    // Too short to tell from text, or an address that is its content already.
    if (key.size() < 4 || key.size() > MaxReference || key.startsWith("data:") || m_byKey.contains(key))
        return;
    m_byKey.insert(key, part);
    m_keys.push_back(key);
}

QUrl Inliner::baseOf(const Resource &part) const
{
    // A stylesheet Chromium names by cid: takes the page's address.
    const QByteArray &own = part.location;
    if (!own.isEmpty() && !own.startsWith("cid:"))
        return QUrl::fromEncoded(own);
    const QByteArray &page = m_archive.parts[m_archive.main].location;
    if (!page.isEmpty() && !page.startsWith("cid:"))
        return QUrl::fromEncoded(page);
    return QUrl::fromEncoded(m_archive.snapshotLocation);
}

qsizetype Inliner::find(QByteArrayView reference, const QUrl &base) const
{
    reference = reference.trimmed();
    if (reference.isEmpty() || reference.size() > MaxReference
        || reference.first(std::min(reference.size(), qsizetype(5))).toByteArray().toLower() == "data:")
        return -1;
    const QByteArray key = reference.toByteArray();
    const auto exact = m_byKey.constFind(key);
    if (exact != m_byKey.constEnd())
        return *exact;
    const QUrl url = base.resolved(QUrl::fromEncoded(key));
    if (!url.isValid())
        return -1;
    return m_byUrl.value(url.adjusted(QUrl::RemoveFragment).toEncoded(), -1);
}

qsizetype Inliner::findInHtml(QByteArrayView reference, const QUrl &base) const
{
    const qsizetype found = find(reference, base);
    return found >= 0 || !reference.contains('&') ? found : find(unescaped(reference), base);
}

QByteArray Inliner::dataUrl(qsizetype index)
{
    if (m_dataUrls[index])
        return *m_dataUrls[index];
    // A stylesheet that imports itself, a frame that holds its own page.
    if (m_busy[index] || m_nesting >= MaxNesting)
        return {};
    m_busy[index] = true;
    ++m_nesting;
    const Resource &part = m_archive.parts[index];
    QByteArray content;
    if (part.mime == "text/css")
        content = stylesheet(index);
    else if (isHtml(part.mime))
        content = page(index);
    else
        content = part.data;
    m_busy[index] = false;
    --m_nesting;

    QByteArray mime = token(part.mime);
    if (mime.isEmpty())
        mime = "application/octet-stream";
    QByteArray url = "data:" + mime;
    const QByteArray charset = token(part.charset);
    if (!charset.isEmpty() && mime.startsWith("text/"))
        url += ";charset=" + charset;
    url += ";base64,";
    // Too big: the reference stays, and the policy keeps it from loading.
    if (m_spent + url.size() + (content.size() + 2) / 3 * 4 > InlineBudget) {
        m_dataUrls[index] = QByteArray();
        return {};
    }
    url += content.toBase64();
    m_spent += url.size();
    m_dataUrls[index] = url;
    return url;
}

QByteArray Inliner::stylesheet(qsizetype index)
{
    const Resource &part = m_archive.parts[index];
    std::vector<Edit> edits;
    cssReferences(part.data, part.data.toLower(), false, baseOf(part), edits);
    return apply(part.data, edits);
}

QByteArray Inliner::page(qsizetype index)
{
    const Resource &part = m_archive.parts[index];
    const QByteArray &text = part.data;
    const QByteArray lower = text.toLower();
    const QUrl base = baseOf(part);
    std::vector<Edit> edits;

    // The policy first, so that it holds for everything after it; the
    // charset where the browser's scan still finds it.
    bool hasHead = false;
    const qsizetype head = headAt(lower, &hasHead);
    QByteArray charset = token(part.charset);
    if (charset.isEmpty())
        charset = token(declaredCharset(text, CharsetScan));
    QByteArray metas = PolicyMeta;
    const QByteArray declared = declaredCharset(text, CharsetScan - PolicyMeta.size() - 64);
    if (!charset.isEmpty() && declared.compare(charset, Qt::CaseInsensitive) != 0)
        metas += "<meta charset=\"" + charset + "\" />";
    edits.push_back({head, 0, -1, hasHead ? metas : "<head>" + metas + "</head>"});

    // A refresh would take the reader to the site: the policy does not stop
    // a navigation.
    Next tagEnd(lower, ">");
    for (qsizetype at = lower.indexOf("<meta"); at >= 0; at = lower.indexOf("<meta", at + 5)) {
        const qsizetype close = tagEnd.from(at);
        if (close < 0)
            break;
        const QByteArrayView tag = QByteArrayView(lower).sliced(at, close - at);
        if (tag.size() <= MaxTag && tag.contains("http-equiv") && tag.contains("refresh"))
            edits.push_back({at, close + 1 - at, -1, {}});
    }
    sourceSets(text, lower, base, edits);
    cssReferences(text, lower, true, base, edits);
    keyReferences(text, edits);
    return apply(text, edits);
}

QByteArray Inliner::apply(const QByteArray &text, std::vector<Edit> &edits)
{
    std::sort(edits.begin(), edits.end(), [](const Edit &a, const Edit &b) {
        if (a.at != b.at)
            return a.at < b.at;
        // Text put in comes before a reference that starts there; of two
        // references at one place, the longer holds the other.
        if ((a.length == 0) != (b.length == 0))
            return a.length == 0;
        return a.length > b.length;
    });
    QByteArray out;
    out.reserve(text.size());
    qsizetype pos = 0;
    for (const Edit &edit : edits) {
        if (edit.at < pos)
            continue;
        out.append(text.constData() + pos, edit.at - pos);
        pos = edit.at;
        if (edit.part < 0) {
            out += edit.text;
            pos += edit.length;
            continue;
        }
        const QByteArray url = dataUrl(edit.part);
        if (url.isEmpty() || m_spent + url.size() > InlineBudget)
            continue;
        m_spent += url.size();
        out += url;
        pos += edit.length;
    }
    out.append(text.constData() + pos, text.size() - pos);
    return out;
}

// The value a reference starts with at i: quoted (in an attribute, also by
// an entity), or bare up to the end of a url( ).
std::pair<qsizetype, qsizetype> referenceAt(const QByteArray &text, qsizetype i, bool inHtml, bool bareAllowed,
                                            std::vector<Next> &closers)
{
    const qsizetype n = text.size();
    qsizetype closer = -1;
    if (i < n && (text[i] == '"' || text[i] == '\'')) {
        closer = text[i] == '"' ? 0 : 1;
        ++i;
    } else if (inHtml && i < n) {
        for (qsizetype k = 0; k < qsizetype(std::size(QuoteEntities)) && closer < 0; ++k) {
            if (QByteArrayView(text).sliced(i).startsWith(QuoteEntities[k])) {
                closer = k + 2;
                i += QuoteEntities[k].size();
            }
        }
    }
    if (closer >= 0) {
        const qsizetype end = closers[closer].from(i);
        if (end < 0 || end - i > MaxReference)
            return {-1, -1};
        return {i, end};
    }
    if (!bareAllowed)
        return {-1, -1};
    qsizetype end = i;
    // A bare url( ) holds no quote, no blank and no parenthesis.
    while (end < n && end - i <= MaxReference && text[end] != ')' && text[end] != '(' && !blank(text[end])
           && text[end] != '"' && text[end] != '\'' && text[end] != '<')
        ++end;
    return {i, end};
}

void Inliner::cssReferences(const QByteArray &text, const QByteArray &lower, bool inHtml, const QUrl &base,
                            std::vector<Edit> &edits) const
{
    const auto add = [&](std::pair<qsizetype, qsizetype> value) {
        if (value.first < 0 || value.second <= value.first)
            return;
        const QByteArrayView reference = QByteArrayView(text).sliced(value.first, value.second - value.first);
        const qsizetype part = inHtml ? findInHtml(reference, base) : find(reference, base);
        if (part >= 0)
            edits.push_back({value.first, value.second - value.first, part, {}});
    };
    const auto skipBlanks = [&](qsizetype i) {
        while (i < text.size() && blank(text[i]))
            ++i;
        return i;
    };
    std::vector<Next> closers = closersOf(text);
    for (qsizetype at = lower.indexOf("url("); at >= 0; at = lower.indexOf("url(", at + 4)) {
        if (at == 0 || !nameChar(lower[at - 1]))
            add(referenceAt(text, skipBlanks(at + 4), inHtml, true, closers));
    }
    closers = closersOf(text);
    for (qsizetype at = lower.indexOf("@import"); at >= 0; at = lower.indexOf("@import", at + 7))
        add(referenceAt(text, skipBlanks(at + 7), inHtml, false, closers));
}

// An <a href> or <area href>: a link to the site stays one, as a browser
// follows no link to a data: URL.
bool isLinkTarget(const QByteArray &text, qsizetype at)
{
    const qsizetype from = std::max(qsizetype(0), at - MaxLinkTag);
    const QByteArrayView before = QByteArrayView(text).sliced(from, at - from);
    const qsizetype open = before.lastIndexOf('<');
    if (open < 0 || before.sliced(open).contains('>'))
        return false;
    qsizetype nameEnd = open + 1;
    while (nameEnd < before.size() && nameChar(before[nameEnd]))
        ++nameEnd;
    const QByteArray name = before.sliced(open + 1, nameEnd - open - 1).toByteArray().toLower();
    if (name != "a" && name != "area")
        return false;
    qsizetype i = before.size();
    if (i > 0 && (before[i - 1] == '"' || before[i - 1] == '\''))
        --i;
    while (i > 0 && blank(before[i - 1]))
        --i;
    if (i == 0 || before[i - 1] != '=')
        return false;
    --i;
    while (i > 0 && blank(before[i - 1]))
        --i;
    return i >= 5 && before.sliced(i - 4, 4).toByteArray().toLower() == "href" && blank(before[i - 5]);
}

void Inliner::keyReferences(const QByteArray &text, std::vector<Edit> &edits) const
{
    // A key counts where a reference can begin and end: not inside a longer
    // address that starts or ends like it.
    const auto opens = [&](qsizetype at) {
        if (at == 0)
            return true;
        const char c = text[at - 1];
        if (c == ';')
            return quoteEntityBefore(text, at);
        return c == '"' || c == '\'' || c == '(' || c == '=' || c == ',' || blank(c);
    };
    const auto closes = [&](qsizetype end) {
        if (end == text.size())
            return true;
        const char c = text[end];
        if (c == '&')
            return quoteEntityAt(text, end) > 0;
        return c == '"' || c == '\'' || c == ')' || c == ',' || c == '<' || c == '>' || c == '#' || blank(c);
    };
    for (const QByteArray &key : m_keys) {
        const QByteArrayMatcher matcher(key);
        for (qsizetype at = matcher.indexIn(text); at >= 0; at = matcher.indexIn(text, at + 1)) {
            if (opens(at) && closes(at + key.size()) && !isLinkTarget(text, at))
                edits.push_back({at, key.size(), m_byKey.value(key), {}});
        }
    }
}

// A srcset keeps the candidates the archive holds, inlined, and only them: a
// browser picks by its own window's width and its screen, not the ones the
// page was read with, and a candidate left to the network would not load.
// With none left, the element falls back on its src.
void Inliner::sourceSets(const QByteArray &text, const QByteArray &lower, const QUrl &base, std::vector<Edit> &edits)
{
    const qsizetype n = text.size();
    Next doubleQuote(text, "\"");
    Next singleQuote(text, "'");
    for (qsizetype at = lower.indexOf("srcset"); at >= 0; at = lower.indexOf("srcset", at + 6)) {
        if (at == 0 || !blank(text[at - 1]))
            continue;
        qsizetype i = at + 6;
        while (i < n && blank(text[i]))
            ++i;
        if (i >= n || text[i] != '=')
            continue;
        ++i;
        while (i < n && blank(text[i]))
            ++i;
        qsizetype start = i;
        qsizetype end = i;
        if (i < n && (text[i] == '"' || text[i] == '\'')) {
            start = i + 1;
            end = (text[i] == '"' ? doubleQuote : singleQuote).from(start);
            if (end < 0 || end - start > MaxTag)
                continue;
        } else {
            while (end < n && end - start < MaxTag && !blank(text[end]) && text[end] != '>')
                ++end;
        }
        const QByteArrayView value = QByteArrayView(text).sliced(start, end - start);
        QByteArray kept;
        for (qsizetype c = 0; c < value.size();) {
            while (c < value.size() && (blank(value[c]) || value[c] == ','))
                ++c;
            if (c >= value.size())
                break;
            const qsizetype urlStart = c;
            while (c < value.size() && !blank(value[c]))
                ++c;
            QByteArrayView url = value.sliced(urlStart, c - urlStart);
            QByteArrayView descriptor;
            if (url.endsWith(',')) {
                while (url.endsWith(','))
                    url.chop(1);
            } else {
                const qsizetype descriptorStart = c;
                int depth = 0;
                while (c < value.size() && (value[c] != ',' || depth > 0)) {
                    depth += value[c] == '(' ? 1 : value[c] == ')' ? -1 : 0;
                    ++c;
                }
                descriptor = value.sliced(descriptorStart, c - descriptorStart).trimmed();
            }
            const qsizetype part = findInHtml(url, base);
            const QByteArray inlined = part >= 0 ? dataUrl(part) : QByteArray();
            if (inlined.isEmpty() || m_spent + inlined.size() > InlineBudget)
                continue;
            m_spent += inlined.size();
            if (!kept.isEmpty())
                kept += ", ";
            kept += inlined;
            if (!descriptor.isEmpty())
                kept += ' ' + descriptor.toByteArray();
        }
        edits.push_back({start, end - start, -1, kept});
        at = end;
    }
}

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
    const std::optional<Archive> archive = readArchive(mhtml, nullptr, Content::Skipped);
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
    const std::optional<Archive> archive = readArchive(mhtml, error, Content::Decoded);
    if (!archive)
        return std::nullopt;
    Inliner inliner(*archive);
    return inliner.page(archive->main);
}

QByteArray OfflineCopy::indexHtml(const QString &heading, const std::vector<IndexEntry> &entries)
{
    QString out = QStringLiteral("<!DOCTYPE html>\n<html lang=\"fr\">\n<head>\n") + QString::fromLatin1(PolicyMeta)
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
