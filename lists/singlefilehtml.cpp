#include "singlefilehtml.h"

#include <QByteArrayMatcher>
#include <QHash>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace SingleFileHtml {

const QByteArray PolicyMeta = "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                              "img-src data:; style-src data: 'unsafe-inline'; font-src data:; media-src data:; "
                              "frame-src data:\" />";

namespace {

using Mhtml::Archive;
using Mhtml::blank;
using Mhtml::isHtml;
using Mhtml::nameChar;
using Mhtml::Resource;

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

} // namespace

QByteArray page(const Archive &archive)
{
    Inliner inliner(archive);
    return inliner.page(archive.main);
}

} // namespace SingleFileHtml
