/*
 * Keeps a full-text index of pages in an SQLite FTS5 table, a row for each page under the caller's
 * key, and answers typed searches with ranked hits. open() must succeed first; on a closed index
 * the other methods do nothing and return false, zero or no hits. Text is stripped of control
 * characters on its way in, so that two of them can mark the matched words in a snippet on its way
 * out. find() gets the hits and has addSnippets() fill in the first few; later calls with the same
 * typed text can fill in more.
 */
#include "searchindex.h"

#include "searchquery.h"

#include <QAtomicInteger>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

// The same two characters are written as char(2) and char(3) in the SQL of addSnippets(); change
// them together.
constexpr QChar MarkStart(0x02);
constexpr QChar MarkEnd(0x03);

// What the index keeps of a page's text: its words, one space between them
// (the snippet shows them on one line anyway). Stray control characters would
// be taken for the snippet's marks.
QString cleaned(const QString &text)
{
    // The cut comes first because it can split a surrogate pair and leave half of it at the end.
    const QString whole = SearchQuery::withoutLoneSurrogates(text.left(SearchIndex::MaxTextChars));
    QString out;
    out.reserve(whole.size());
    bool space = false;
    for (const QChar c : whole) {
        if (c.isSpace() || c.category() == QChar::Other_Control) {
            // A blank is only noted here and written before the next kept character, so runs
            // shrink to one space and none stands at either end: "  a\t\n b " becomes "a b".
            space = !out.isEmpty();
            continue;
        }
        if (space)
            out.append(QLatin1Char(' '));
        space = false;
        out.append(c);
    }
    return out;
}

// The engine's snippet, on one line, its marks taken out and counted.
void readSnippet(const QString &raw, SearchHit &hit)
{
    QString line;
    line.reserve(raw.size());
    int markFrom = -1;
    bool space = false;
    for (const QChar c : raw) {
        if (c == MarkStart) {
            if (space)
                line.append(QLatin1Char(' '));
            space = false;
            markFrom = int(line.size());
        } else if (c == MarkEnd) {
            // Marks are start and length in the finished line, not in raw. For "a ", MarkStart,
            // "cat", MarkEnd, " b" the line is "a cat b" and the mark {2, 3}. The pending space is
            // written before markFrom is taken, so it stays outside the mark.
            if (markFrom >= 0 && line.size() > markFrom)
                hit.marks.append({markFrom, int(line.size()) - markFrom});
            markFrom = -1;
        } else if (c.isSpace()) {
            space = !line.isEmpty();
        } else {
            if (space)
                line.append(QLatin1Char(' '));
            space = false;
            line.append(c);
        }
    }
    hit.snippet = line;
}

} // namespace

SearchIndex::SearchIndex()
{
    // Qt registers connections by name for the whole program, so each object needs a name of its
    // own; the atomic counter keeps them apart across threads.
    static QAtomicInteger<quint64> made;
    m_connection = QStringLiteral("vimbrel-search-%1").arg(made.fetchAndAddRelaxed(1));
}

SearchIndex::~SearchIndex()
{
    close();
}

// The statements stop at the first that fails. auto_vacuum has to be set before the table is
// created, as SQLite does not switch it on for a database that already has tables without a
// VACUUM.
bool SearchIndex::open(const QString &file)
{
    close();
    m_damaged = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
        db.setDatabaseName(file.isEmpty() ? QStringLiteral(":memory:") : file);
        if (!db.open()) {
            m_error = db.lastError().text();
            return false;
        }
    }
    // A write-ahead log: a page's entry costs no sync of the whole file, and
    // what was written survives the program's bad end. The log is written
    // into the file every half megabyte and cut back to that, and the file gives
    // back the room its merged parts leave: the index stays near the size of
    // what it holds.
    const bool made = exec(QStringLiteral("PRAGMA auto_vacuum=FULL")) && exec(QStringLiteral("PRAGMA journal_mode=WAL"))
                      && exec(QStringLiteral("PRAGMA synchronous=NORMAL"))
                      && exec(QStringLiteral("PRAGMA wal_autocheckpoint=128"))
                      && exec(QStringLiteral("PRAGMA journal_size_limit=524288"))
                      && exec(QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS pages USING fts5("
                                             "title, address, text, tokenize = 'unicode61 remove_diacritics 2')"))
                      // Title words weigh most, the address's next: ORDER BY rank uses them.
                      && exec(QStringLiteral("INSERT INTO pages(pages, rank) VALUES('rank', 'bm25(10.0, 3.0, 1.0)')"));
    if (!made) {
        close();
        return false;
    }
    m_error.clear();
    return true;
}

void SearchIndex::close()
{
    if (!QSqlDatabase::contains(m_connection))
        return;
    {
        // The false keeps Qt from opening the connection just to hand it over. The inner block
        // ends this handle's life before removeDatabase(), which needs the connection to be out of
        // use.
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

bool SearchIndex::isOpen() const
{
    return QSqlDatabase::contains(m_connection) && QSqlDatabase::database(m_connection, false).isOpen();
}

bool SearchIndex::exec(const QString &statement) const
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    if (query.exec(statement))
        return true;
    m_error = query.lastError().text();
    // SQLITE_CORRUPT, SQLITE_NOTADB.
    const QString code = query.lastError().nativeErrorCode();
    // Set anew by each statement that fails here; the queries that other methods run themselves do
    // not touch it.
    m_damaged = code == QLatin1String("11") || code == QLatin1String("26");
    return false;
}

// With rows 1, 2 and 3 and keys {2, 5}, rows 1 and 3 go and nothing is added for 5. An empty set
// empties the index.
bool SearchIndex::keepOnly(const QSet<qint64> &keys)
{
    if (!isOpen())
        return false;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    // The keys are gathered first, and the reading query ends with its block, so that no rows are
    // deleted from under an open read.
    QList<qint64> others;
    {
        QSqlQuery all(db);
        all.setForwardOnly(true);
        if (!all.exec(QStringLiteral("SELECT rowid FROM pages")))
            return false;
        while (all.next()) {
            const qint64 key = all.value(0).toLongLong();
            if (!keys.contains(key))
                others.append(key);
        }
    }
    db.transaction();
    QSqlQuery remove(db);
    remove.prepare(QStringLiteral("DELETE FROM pages WHERE rowid = ?"));
    for (const qint64 key : std::as_const(others)) {
        // After an exec() binding starts again at the first placeholder, so one prepared statement
        // serves the whole loop.
        remove.addBindValue(key);
        if (!remove.exec()) {
            m_error = remove.lastError().text();
            db.rollback();
            return false;
        }
    }
    return db.commit();
}

bool SearchIndex::put(qint64 key, const QString &title, const QString &address, const QString &text)
{
    if (!isOpen())
        return false;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    // An entry is replaced by a delete and an insert, as a second insert under the same rowid
    // would fail. The transaction keeps the old entry if the insert fails; a key not yet there
    // deletes nothing, which is no error.
    db.transaction();
    QSqlQuery remove(db);
    remove.prepare(QStringLiteral("DELETE FROM pages WHERE rowid = ?"));
    remove.addBindValue(key);
    QSqlQuery insert(db);
    insert.prepare(QStringLiteral("INSERT INTO pages(rowid, title, address, text) VALUES(?, ?, ?, ?)"));
    insert.addBindValue(key);
    insert.addBindValue(cleaned(title));
    insert.addBindValue(cleaned(address));
    insert.addBindValue(cleaned(text));
    if (!remove.exec() || !insert.exec()) {
        // The insert runs only if the delete succeeded, so a valid error on the delete means it
        // was the one that failed.
        m_error = (remove.lastError().isValid() ? remove : insert).lastError().text();
        db.rollback();
        return false;
    }
    return db.commit();
}

std::vector<SearchHit> SearchIndex::find(const QString &typed, int limit, int withSnippets) const
{
    std::vector<SearchHit> hits;
    const SearchQuery::Parsed parsed = SearchQuery::parse(typed);
    if (parsed.match.isEmpty() || !isOpen())
        return hits;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT rowid, title, address FROM pages WHERE pages MATCH ? ORDER BY rank LIMIT ?"));
    query.addBindValue(parsed.match);
    query.addBindValue(limit);
    if (!query.exec()) {
        m_error = query.lastError().text();
        return hits;
    }
    while (query.next()) {
        SearchHit hit;
        hit.key = query.value(0).toLongLong();
        hit.title = query.value(1).toString();
        hit.address = query.value(2).toString();
        hits.push_back(std::move(hit));
    }
    // A negative count must become 0 before the cast: as size_t it would be huge and fetch a
    // snippet for every hit.
    addSnippets(typed, hits, 0, size_t(std::max(0, withSnippets)));
    return hits;
}

// Fills the hits from "from" up to, but not including, "to", which is cut to the number of hits. A
// hit whose row is gone or no longer matches keeps what it had.
void SearchIndex::addSnippets(const QString &typed, std::vector<SearchHit> &hits, size_t from, size_t to) const
{
    to = std::min(to, hits.size());
    const SearchQuery::Parsed parsed = SearchQuery::parse(typed);
    if (from >= to || parsed.match.isEmpty() || !isOpen())
        return;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    // Column 2 is text, counted from 0 after title and address, and 24 is the most tokens a
    // snippet holds. The MATCH is repeated beside the rowid because snippet() marks words by the
    // query it runs in.
    query.prepare(QStringLiteral("SELECT snippet(pages, 2, char(2), char(3), '…', 24) FROM pages "
                                 "WHERE pages MATCH ? AND rowid = ?"));
    for (size_t i = from; i < to; ++i) {
        query.addBindValue(parsed.match);
        query.addBindValue(hits[i].key);
        if (query.exec() && query.next()) {
            // readSnippet() replaces the snippet but appends to the marks, so old ones would pile
            // up when a hit is filled again.
            hits[i].marks.clear();
            readSnippet(query.value(0).toString(), hits[i]);
        }
        // Only one row was read, so the statement is released before the next hit is bound.
        query.finish();
    }
}

qint64 SearchIndex::lastKey() const
{
    if (!isOpen())
        return 0;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    // On an empty table max() gives NULL, which reads as 0, the same answer as for a closed index
    // or a failed query.
    return query.exec(QStringLiteral("SELECT max(rowid) FROM pages")) && query.next() ? query.value(0).toLongLong() : 0;
}

void SearchIndex::optimize()
{
    // An FTS5 command in the form of an insert: it adds no row but merges the index's parts into
    // one.
    if (isOpen())
        exec(QStringLiteral("INSERT INTO pages(pages) VALUES('optimize')"));
}
