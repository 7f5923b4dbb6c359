/*
 * Turns a session into compact JSON and back, for the journal that SessionJournal writes and
 * reads. Encoding cannot refuse anything; decoding checks the format name and version first, then
 * the lists, the pages and the links from entries to pages, and gives either a full session or
 * none with a reason. Pages refer to each other by position, so their order in the array carries
 * the tree. The checks on those positions matter because SessionKeeper::restore() uses them as
 * indexes without testing their upper bound.
 */
#include "session.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariantList>

namespace {

// Both written and compared: with another value here, journals already on disk would be refused.
const QString Format = QStringLiteral("vimbrel-session");

// An entry is kept byte for byte: as text when it is UTF-8, else as its bytes.
QJsonValue entryValue(const Text &entry)
{
    // Bytes that are not UTF-8 decode to a replacement character, so the way back differs from the
    // entry. A lone 0xE9 comes back as EF BF BD, and is stored as {"bytes":"6Q=="} instead.
    const QString text = QString::fromUtf8(entry);
    if (text.toUtf8() == entry)
        return text;
    return QJsonObject{{QStringLiteral("bytes"), QString::fromLatin1(entry.toBase64())}};
}

std::optional<Text> entryOf(const QJsonValue &value)
{
    if (value.isString())
        return value.toString().toUtf8();
    // A value that is no object reads as an empty one, so numbers, null and arrays end at the test
    // below.
    const QJsonValue bytes = value.toObject().value(QStringLiteral("bytes"));
    if (!bytes.isString())
        return std::nullopt;
    // Strict decoding: a character outside the base64 alphabet fails the entry, where the default
    // would skip it and give other bytes.
    const auto decoded =
        QByteArray::fromBase64Encoding(bytes.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? std::optional<Text>(*decoded) : std::nullopt;
}

QJsonArray listValue(const QList<Text> &entries)
{
    QJsonArray array;
    for (const Text &entry : entries)
        array.append(entryValue(entry));
    return array;
}

// One unreadable entry refuses the whole list. Skipping it would shift the later ones, and
// provisionalPages matches entries by position.
std::optional<QList<Text>> listOf(const QJsonValue &value)
{
    if (!value.isArray())
        return std::nullopt;
    QList<Text> entries;
    const QJsonArray array = value.toArray();
    entries.reserve(array.size());
    for (const QJsonValue &item : array) {
        const std::optional<Text> entry = entryOf(item);
        if (!entry)
            return std::nullopt;
        entries.append(*entry);
    }
    return entries;
}

// These words are the stored form that stateOf() reads back, so a new state needs a line in both.
QString stateName(Session::Page::State state)
{
    switch (state) {
    case Session::Page::State::Loaded:
        return QStringLiteral("loaded");
    case Session::Page::State::Waiting:
        return QStringLiteral("waiting");
    case Session::Page::State::Parked:
        return QStringLiteral("parked");
    case Session::Page::State::Closed:
        break;
    }
    return QStringLiteral("closed");
}

// The match is exact, case included. A missing state arrives as an empty string and gives none,
// which makes decode() refuse the journal.
std::optional<Session::Page::State> stateOf(const QString &name)
{
    if (name == QLatin1String("loaded"))
        return Session::Page::State::Loaded;
    if (name == QLatin1String("waiting"))
        return Session::Page::State::Waiting;
    if (name == QLatin1String("parked"))
        return Session::Page::State::Parked;
    if (name == QLatin1String("closed"))
        return Session::Page::State::Closed;
    return std::nullopt;
}

} // namespace

// Looks at the text alone, not at the disk. Both slashes are refused on every platform, and so is
// the colon, which on Windows can name a drive, as in "C:x". decode() does not call this:
// restore() does, and a refused name costs the page its copy, not the session.
bool Session::isKeptFileName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QLatin1Char(':'))
           && !name.contains(QChar(0));
}

QByteArray SessionCodec::encode(const Session &session)
{
    QJsonArray pages;
    for (const Session::Page &page : session.pages) {
        pages.append(QJsonObject{{QStringLiteral("parent"), page.parent},
                                 {QStringLiteral("text"), page.text},
                                 {QStringLiteral("address"), page.address},
                                 {QStringLiteral("state"), stateName(page.state)},
                                 {QStringLiteral("hidden"), page.hidden},
                                 {QStringLiteral("kept"), page.kept},
                                 {QStringLiteral("indexed"), page.indexed}});
    }
    // The date is written in UTC, so a change of time zone between two runs does not move it.
    const QJsonObject root{{QStringLiteral("format"), Format},
                           {QStringLiteral("version"), Version},
                           {QStringLiteral("written"), session.written.toUTC().toString(Qt::ISODateWithMs)},
                           {QStringLiteral("loadLimit"), session.loadLimit},
                           {QStringLiteral("intercepter"), session.intercepter},
                           {QStringLiteral("permanent"), listValue(session.permanent)},
                           {QStringLiteral("provisional"), listValue(session.provisional)},
                           {QStringLiteral("provisionalPages"), QJsonArray::fromVariantList([&] {
                                // No links at all gives an empty array, which decode() accepts
                                // whatever the number of provisional entries.
                                QVariantList indexes;
                                for (int index : session.provisionalPages)
                                    indexes.append(index);
                                return indexes;
                            }())},
                           {QStringLiteral("pages"), pages}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

std::optional<Session> SessionCodec::decode(const QByteArray &data, QString *error)
{
    // The caller may pass no error string; on success it is left untouched.
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return std::nullopt;
    };
    QJsonParseError parse;
    const QJsonDocument document = QJsonDocument::fromJson(data, &parse);
    if (parse.error != QJsonParseError::NoError || !document.isObject())
        return fail(QStringLiteral("le fichier est incomplet ou n'est pas un journal de session"));
    const QJsonObject root = document.object();
    if (root.value(QStringLiteral("format")).toString() != Format)
        return fail(QStringLiteral("le fichier n'est pas un journal de session"));
    // A missing version, or one that is no whole number, reads as 0 and is refused below.
    const int version = root.value(QStringLiteral("version")).toInt(0);
    if (version > Version)
        return fail(QStringLiteral("le journal vient d'une version plus récente du programme"));
    if (version < 1)
        return fail(QStringLiteral("le journal n'a pas de version lisible"));

    Session session;
    // An unreadable date does not refuse the journal: the field is then an invalid QDateTime.
    session.written = QDateTime::fromString(root.value(QStringLiteral("written")).toString(), Qt::ISODateWithMs);
    session.loadLimit = root.value(QStringLiteral("loadLimit")).toString();
    // When missing, the box counts as ticked, like the default in Session.
    session.intercepter = root.value(QStringLiteral("intercepter")).toBool(true);
    const auto permanent = listOf(root.value(QStringLiteral("permanent")));
    const auto provisional = listOf(root.value(QStringLiteral("provisional")));
    const QJsonValue pages = root.value(QStringLiteral("pages"));
    if (!permanent || !provisional || !pages.isArray())
        return fail(QStringLiteral("le journal est abîmé"));
    session.permanent = *permanent;
    session.provisional = *provisional;
    const QJsonArray array = pages.toArray();
    session.pages.reserve(size_t(array.size()));
    for (const QJsonValue &value : array) {
        const QJsonObject object = value.toObject();
        Session::Page page;
        // A missing or non-numeric parent becomes -2, which the check below refuses, while -1
        // stays valid for a root. With two pages already read, the third may name -1, 0 or 1.
        page.parent = object.value(QStringLiteral("parent")).toInt(-2);
        page.text = object.value(QStringLiteral("text")).toString();
        page.address = object.value(QStringLiteral("address")).toString();
        page.hidden = object.value(QStringLiteral("hidden")).toBool();
        page.kept = object.value(QStringLiteral("kept")).toString();
        // A missing or negative key becomes 0, meaning none.
        page.indexed = std::max<qint64>(0, object.value(QStringLiteral("indexed")).toInteger());
        const auto state = stateOf(object.value(QStringLiteral("state")).toString());
        // Every page comes after the page it came from.
        if (!state || page.parent < -1 || page.parent >= int(session.pages.size()))
            return fail(QStringLiteral("le journal est abîmé"));
        page.state = *state;
        session.pages.push_back(page);
    }
    // Read after the pages, since each index is checked against them. A journal without this field
    // is accepted, but a partial list is not: three entries with two indexes are refused.
    const QJsonArray carried = root.value(QStringLiteral("provisionalPages")).toArray();
    if (!carried.isEmpty() && carried.size() != session.provisional.size())
        return fail(QStringLiteral("le journal est abîmé"));
    for (const QJsonValue &value : carried) {
        // As for parents, -2 marks what is no whole number, so it cannot pass for the -1 of an
        // entry without a page.
        const int index = value.toInt(-2);
        // Only a page waiting in the provisional list is carried by an entry.
        if (index < -1 || index >= int(session.pages.size())
            || (index >= 0 && session.pages[size_t(index)].state != Session::Page::State::Parked))
            return fail(QStringLiteral("le journal est abîmé"));
        session.provisionalPages.append(index);
    }
    return session;
}
