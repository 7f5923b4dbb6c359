/*
 * Splits a multipart archive into its parts and picks the HTML page among them. readArchive reads
 * the top headers, takes the boundary from their content type, then walks the delimiter lines and
 * hands each stretch between two of them to addResource, which reads the part's own headers with
 * the same readHeaders and decodes what follows. Positions are offsets into the one data buffer,
 * and readHeaders moves its position to where the body starts, so headers must be read before the
 * body is cut. The page is chosen last, once the parts are known.
 */
#include "mhtmlarchive.h"

#include <QByteArrayMatcher>
#include <QHash>

#include <algorithm>

namespace Mhtml {

namespace {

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
    // Stores the header gathered so far. It runs when the next header line starts and once more at
    // the end, because folded lines may still extend the value until then.
    const auto keep = [&] {
        if (!name.isEmpty() && !headers.values.contains(name))
            headers.values.insert(name, value.trimmed());
        name.clear();
    };
    while (pos < end) {
        qsizetype lineEnd = data.indexOf('\n', pos);
        // The search runs over the whole data, so a line end found beyond this part is clamped to
        // end; otherwise a part's last line would run into the delimiter.
        if (lineEnd < 0 || lineEnd > end)
            lineEnd = end;
        QByteArrayView line(data.constData() + pos, lineEnd - pos);
        pos = std::min(lineEnd + 1, end);
        if (line.trimmed().isEmpty())
            break;
        // front() is valid here, as the blank test above has already stopped at an empty line.
        if (line.front() == ' ' || line.front() == '\t') {
            value += ' ';
            value += line.trimmed();
            continue;
        }
        keep();
        const qsizetype colon = line.indexOf(':');
        // A line without a name is passed over. keep has just cleared the name, so folded lines
        // that follow it gather in value but are never stored.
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

// Splits a header such as multipart/related; boundary="a;b" into the lower-case type and its
// parameters, here boundary with the value a;b. Parameter values keep their case, which matters
// for the boundary since it is compared byte for byte.
ContentType parseContentType(const QByteArray &value)
{
    ContentType type;
    qsizetype i = value.indexOf(';');
    type.mime = (i < 0 ? value : value.first(i)).trimmed().toLower();
    if (i < 0)
        return type;
    const qsizetype n = value.size();
    while (i < n) {
        // Each turn starts on a semicolon, which this steps over; the branches below leave i on
        // the next one or at the end.
        ++i;
        const qsizetype nameStart = i;
        while (i < n && value[i] != '=' && value[i] != ';')
            ++i;
        const QByteArray name = value.sliced(nameStart, i - nameStart).trimmed().toLower();
        // A name with no equals sign has no value and is dropped; i already stands on the next
        // semicolon.
        if (i >= n || value[i] == ';')
            continue;
        ++i;
        while (i < n && blank(value[i]))
            ++i;
        QByteArray parameter;
        if (i < n && value[i] == '"') {
            for (++i; i < n && value[i] != '"'; ++i) {
                // A backslash makes the next character literal, so an escaped quote does not end
                // the value. A lone backslash at the very end is kept as it is.
                if (value[i] == '\\' && i + 1 < n)
                    ++i;
                parameter += value[i];
            }
            // Whatever stands between the closing quote and the next semicolon is ignored.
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

// Turns =C3 into the byte 12 * 16 + 3 = 195 and joins lines split by a soft break. The output is
// never longer than the input, so the reserve is enough.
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
        // i is left on the last character of the break, since the loop's own ++i steps past it. An
        // equals sign with only blanks up to the end of the input is dropped in the same way.
        if (j == n || in[j] == '\n') {
            i = j;
            continue;
        }
        if (in[j] == '\r') {
            i = j + 1 < n && in[j + 1] == '\n' ? j + 1 : j;
            continue;
        }
        // The digits must follow the equals sign directly, hence i and not j, which may have
        // skipped blanks. A digit past the end counts as invalid.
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

// The encoding is compared as it stands, so the caller must pass it in lower case.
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

} // namespace

std::optional<Archive> readArchive(const QByteArray &data, QString *error, Content content)
{
    const auto fail = [error](const QString &reason) {
        if (error)
            *error = reason;
        return std::optional<Archive>();
    };
    qsizetype pos = 0;
    // Leading blank lines would end the headers before the first one was read.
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
        // Nothing at all between two delimiters is no part; a part with headers but an empty body
        // is kept.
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
        // With Content::Skipped the data stays empty, while the parts and the page are found just
        // the same.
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
    // The search resumes one byte after a rejected match, so a delimiter that overlaps it is still
    // found.
    for (qsizetype at = matcher.indexIn(data, pos); at >= 0; at = matcher.indexIn(data, at + 1)) {
        if (at != bodyStart && data[at - 1] != '\n')
            continue;
        const qsizetype after = at + delimiter.size();
        const qsizetype lineEnd = data.indexOf('\n', after);
        const QByteArrayView rest(data.constData() + after, (lineEnd < 0 ? data.size() : lineEnd) - after);
        const bool closing = rest.startsWith("--");
        // Other text after the delimiter means a longer boundary that merely begins with this one:
        // with the boundary "b", a line "--bc" is content.
        if (!closing && !rest.trimmed().isEmpty())
            continue;
        // Before the first delimiter partStart is -1, so any text between the top headers and that
        // line is ignored.
        if (partStart >= 0) {
            qsizetype end = at;
            // In "x\r\n--b" the delimiter is at 3 and end goes back to 1, leaving "x". The
            // comparisons with partStart keep end from passing the start of an empty part.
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
        // A delimiter on an unfinished last line gives an empty stretch at the end of the data,
        // which addResource then drops.
        partStart = lineEnd < 0 ? data.size() : lineEnd + 1;
    }
    // Cut short: what there is of the last part is kept.
    if (partStart >= 0)
        addResource(partStart, data.size());
    if (archive.parts.empty())
        return fail(QStringLiteral("l'archive ne contient aucune partie"));

    // Brackets are removed as they were from the part ids, or the two could never match.
    QByteArray start = type.parameters.value("start");
    if (start.startsWith('<') && start.endsWith('>'))
        start = start.sliced(1, start.size() - 2);
    // The start parameter counts only if it names an HTML part; otherwise main stays -1 and the
    // next loop takes the first HTML part. If several HTML parts share the id, the last one wins.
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

} // namespace Mhtml
