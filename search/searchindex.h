#pragma once

#include <QList>
#include <QSet>
#include <QString>

#include <utility>
#include <vector>

// One page found: what the result list shows of it.
struct SearchHit
{
    qint64 key = 0;
    QString title;
    QString address;
    // Some words of the page's text around what was found, on one line.
    QString snippet;
    // Where the words found are in the snippet: start and length.
    QList<std::pair<int, int>> marks;
    friend bool operator==(const SearchHit &, const SearchHit &) = default;
};

// The full-text index of the pages read: each page's title, address and text
// under a key of the caller's, found by its words (accents and case aside),
// best first. One thread uses an index; it never throws.
class SearchIndex
{
public:
    // Beyond this, a page's text is not indexed: enough to find any page by
    // what it is about, and a bound on one page's cost.
    static constexpr int MaxTextChars = 1'000'000;
    static constexpr int DefaultLimit = 100;

    SearchIndex();
    ~SearchIndex();
    SearchIndex(const SearchIndex &) = delete;
    SearchIndex &operator=(const SearchIndex &) = delete;

    // The index kept in file (made when missing); in memory when file is
    // empty. False, with the reason in error(), when it cannot be used: then
    // nothing is indexed and nothing found.
    bool open(const QString &file);
    void close();
    bool isOpen() const;
    QString error() const { return m_error; }
    // The last failure was the file's: it is no index, or a damaged one.
    bool damaged() const { return m_damaged; }

    // The page under key, in place of what was there.
    bool put(qint64 key, const QString &title, const QString &address, const QString &text);
    // The pages that hold every term of what the user typed (see SearchQuery),
    // best first: words in the title count most, then the address, then the
    // text. The snippets of the first withSnippets only: each costs a reading
    // of its page's whole text (see addSnippets).
    std::vector<SearchHit> find(const QString &typed, int limit = DefaultLimit, int withSnippets = DefaultLimit) const;
    // Fills in the snippets of hits[from, to) for what was typed.
    void addSnippets(const QString &typed, std::vector<SearchHit> &hits, size_t from, size_t to) const;
    // Every page under another key goes.
    bool keepOnly(const QSet<qint64> &keys);
    // The greatest key in the index, 0 when empty.
    qint64 lastKey() const;
    // Merges the index's parts into one, as small as it gets.
    void optimize();

private:
    QString m_connection;
    mutable QString m_error;
    mutable bool m_damaged = false;
    bool exec(const QString &statement) const;
};
