// The full-text index of the pages read: what a query finds and in what
// order, what the user may type, and the index on disk across a bad end.
#include "pagesearch.h"
#include "pagetree.h"
#include "procstat.h"
#include "searchindex.h"
#include "searchquery.h"
#include "searchservice.h"
#include "sessionjournal.h"
#include "sessionprogram.h"
#include "testservices.h"

#include "wait.h"

#include <QDir>

#include <map>
#include <set>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Tests a full-text index at three depths. Some tests call SearchIndex directly and compare the
// keys found with those of one constant table of pages, others queue work on SearchService and
// wait for its signals, and the last two drive PageSearch through an engine whose scripted
// browsers complete and read pages. Answers from the service and from PageSearch carry the request
// number that find returned, and that number ties an answer to its question. Each test builds its
// own index, service or program, so only the table is shared; the last test runs two programs in
// turn over one folder.
struct Fixture
{
    // The expected lists in the data functions name pages by this key. The keys run from 1 to 6,
    // and aPageIsReplacedNotAdded relies on 6 being the highest.
    qint64 key;
    const char *title;
    const char *address;
    const char *text;
};

// Each page holds "commun"; the others are found in one page or a few.
const Fixture Pages[] = {
    {1, "École du soir", "http://127.0.0.1/ecole", "Inscriptions à l'école commun, cours du soir."},
    {2, "Recette", "http://127.0.0.1/recette", "Gâteau à la cardamome et cannelle, commun à Noël."},
    {3, "Protocole HTTP", "http://127.0.0.1/http", "Le champ Retry-After dit quand revenir. commun"},
    {4, "Cardamome verte", "http://127.0.0.1/epices", "Une épice commun."},
    {5, "Notes", "http://127.0.0.1/notes", "un deux trois quatre commun; le mot cardamome ici aussi"},
    {6, "Lecture", "http://127.0.0.1/lecture", "commun: AND NEAR (parenthèses) - moins \"guillemets\""},
};

// Returns void because QVERIFY leaves with a bare return. A put that fails marks the test as
// failed but ends only this function, and the calling test carries on with the pages stored so
// far.
void fill(SearchIndex &index)
{
    for (const Fixture &page : Pages)
        QVERIFY(index.put(page.key, QString::fromUtf8(page.title), QString::fromUtf8(page.address),
                          QString::fromUtf8(page.text)));
}

// Keeps the order of the hits, so comparing the result with a list checks the ranking too. A test
// that cares only about which pages are found has to sort both sides.
QList<qint64> keys(const std::vector<SearchHit> &hits)
{
    QList<qint64> out;
    for (const SearchHit &hit : hits)
        out.append(hit.key);
    return out;
}

} // namespace

class TestSearch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs a slot with the slot of the same name ending in _data and runs it once for
    // each row, so both names of a pair must change together.
    void queriesFindTheirPages_data();
    void queriesFindTheirPages();
    void whateverIsTypedIsWords_data();
    void whateverIsTypedIsWords();
    void termsAreTheTokenizersWords_data();
    void termsAreTheTokenizersWords();
    void snippetMarksTheWords();
    void aPageIsReplacedNotAdded();
    void indexOnDiskOutlivesTheProgram();
    void aDamagedIndexIsMadeAnew();
    void theServiceAnswersAfterWhatWasPut();
    void snippetsFollowTheAnswer();
    void theServiceGivesWayToTheWindow();
    void pagesReadAreFoundUnderTheirNodes();
    void aSessionBroughtBackIsFoundBeforeItLoads();
};

namespace {

// Waits for the answer to typed, from the pages' search.
QList<PageHit> findPages(PageSearch &search, const QString &typed)
{
    // Connects only after find has returned, because the handler needs its number to pass over
    // answers to other requests. This works as long as the answer arrives later, through the event
    // loop. If none arrives, the list returned is empty.
    QList<PageHit> answer;
    bool answered = false;
    const int request = search.find(typed);
    QMetaObject::Connection connection =
        QObject::connect(&search, &PageSearch::found, [&](int number, const QList<PageHit> &hits) {
            if (number == request) {
                answer = hits;
                answered = true;
            }
        });
    waitUntil(&search, &PageSearch::found, [&] { return answered; });
    // The handler holds references to this function's locals while search lives on, so a later
    // answer would write to variables that no longer exist if the connection stayed.
    QObject::disconnect(connection);
    return answer;
}

// Reads the journal back from disk, so that a test can compare what was written with what the
// program holds in memory. A journal that can't be read gives an empty list, and the reason is
// dropped.
std::vector<Session::Page> readJournalPages(const QString &path)
{
    QString why;
    const std::optional<Session> session = SessionJournal::read(path, &why);
    return session ? session->pages : std::vector<Session::Page>{};
}

// Takes the titles from the tree's nodes and not from the hits' own title field, so a match also
// shows that the key led to the right node. Each hit must have a node.
QStringList titlesOf(const QList<PageHit> &hits)
{
    QStringList titles;
    for (const PageHit &hit : hits)
        titles.append(hit.node->text);
    return titles;
}

} // namespace

void TestSearch::queriesFindTheirPages_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QList<qint64>>("found");
    // Order where it is known: a title's word comes before the text's.
    QTest::newRow("accent typed without") << "ecole" << QList<qint64>{1};
    QTest::newRow("accent typed with") << "École" << QList<qint64>{1};
    QTest::newRow("diaeresis") << "noel" << QList<qint64>{2};
    // Page 4 has the word in its title, while pages 2 and 5 have it only in their text, hence 4
    // ahead of 2 and 5. The prefix row below expects the same order.
    QTest::newRow("title first") << "cardamome" << QList<qint64>{4, 2, 5};
    QTest::newRow("prefix") << "cardam*" << QList<qint64>{4, 2, 5};
    QTest::newRow("phrase") << "\"deux trois\"" << QList<qint64>{5};
    QTest::newRow("phrase out of order") << "\"trois deux\"" << QList<qint64>{};
    // Page 5 reads "un deux trois quatre": both words are there, though in the other order and not
    // side by side. Only quotes make order and closeness count, as the two phrase rows show.
    QTest::newRow("words anywhere") << "trois un" << QList<qint64>{5};
    QTest::newRow("every word needed") << "cardamome absent" << QList<qint64>{};
    QTest::newRow("hyphenated word") << "Retry-After" << QList<qint64>{3};
    QTest::newRow("case") << "RETRY" << QList<qint64>{3};
    // Page 4's text has only the singular "épice"; the plural is in its address alone, so this row
    // fails if addresses are not indexed as words.
    QTest::newRow("address") << "epices" << QList<qint64>{4};
    QTest::newRow("AND is a word") << "AND" << QList<qint64>{6};
    QTest::newRow("NEAR is a word") << "near" << QList<qint64>{6};
    QTest::newRow("empty") << "" << QList<qint64>{};
    QTest::newRow("spaces") << "   " << QList<qint64>{};
}

void TestSearch::queriesFindTheirPages()
{
    QFETCH(QString, typed);
    QFETCH(QList<qint64>, found);
    SearchIndex index;
    QVERIFY2(index.open(QString()), qPrintable(index.error()));
    fill(index);
    // The list is compared unsorted, so a change in ranking fails here even when the same pages
    // are found.
    QCOMPARE(keys(index.find(typed)), found);
    // A word in every page finds every page.
    QCOMPARE(index.find(QStringLiteral("commun")).size(), std::size(Pages));
}

void TestSearch::whateverIsTypedIsWords_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QList<qint64>>("found");
    const QList<qint64> none;
    QTest::newRow("lone quote") << "\"" << none;
    // A quote left open runs to the end of what was typed: the row finds page 5, just as the
    // closed phrase does.
    QTest::newRow("unclosed phrase") << "\"deux trois" << QList<qint64>{5};
    QTest::newRow("parenthesis") << "(" << none;
    QTest::newRow("parenthesised word") << "(parenthèses" << QList<qint64>{6};
    QTest::newRow("minus") << "-" << none;
    // The minus does not exclude: the page found is the one that holds "moins".
    QTest::newRow("minus word") << "-moins" << QList<qint64>{6};
    // As words, "cardamome" is in pages 2, 4 and 5 and "and" only in page 6, so no page holds
    // both. The OR and NOT rows come out empty in the same way, since no page holds those words.
    QTest::newRow("AND between") << "cardamome AND" << none;
    QTest::newRow("OR") << "cardamome OR soir" << none;
    QTest::newRow("NOT") << "NOT cardamome" << none;
    // Read as an operator, this would find page 2, whose text has both words close together. Read
    // as words it also needs "near", which only page 6 has, and page 6 lacks "cardamome".
    QTest::newRow("NEAR group") << "NEAR(cardamome commun)" << none;
    // As a filter on the title this would find page 4. The empty result shows that "title" is
    // searched for as a word.
    QTest::newRow("column filter") << "title:cardamome" << none;
    // Pages 2 and 5 have the word in mid-text, so finding them shows that the caret does not tie
    // the word to the start of a field.
    QTest::newRow("caret") << "^cardamome" << QList<qint64>{4, 2, 5};
    QTest::newRow("lone star") << "*" << none;
    QTest::newRow("stars") << "** * ***" << none;
    QTest::newRow("star inside") << "card*mome" << none;
    QTest::newRow("quote inside word") << "gui\"llemets" << none;
    QTest::newRow("doubled quotes") << "\"\"\"\"" << none;
    QTest::newRow("semicolon and SQL") << "'; DROP TABLE pages; --" << none;
    // The tab after \x03 also ends the escape. An "a" put straight after it would be read as one
    // more hex digit and change the character.
    QTest::newRow("control characters") << QString::fromUtf8("card\x01\x02\x03\tamome\n\x7f") << none;
    QTest::newRow("bidi marks") << QString::fromUtf8("cardam\u202Eome") << none;
    // Built from a QChar because a C string given to fromUtf8 would end at the nul, leaving
    // nothing typed. The word after the nul must still be found.
    QTest::newRow("nul") << QString(QChar(0)) + QStringLiteral("commun") << QList<qint64>{1, 2, 3, 4, 5, 6};
    QTest::newRow("10000 characters") << QString(10000, QLatin1Char('a')) << none;
    // Far more words than a query takes. The surplus is cut at MaxTerms, and since each word is
    // the same, the terms kept still find all six pages.
    QTest::newRow("10000 words") << QStringLiteral("commun ").repeated(10000).trimmed()
                                 << QList<qint64>{1, 2, 3, 4, 5, 6};
    QTest::newRow("lone surrogate") << QString(QChar(0xD800)) << none;
}

// Never an error of the engine's syntax, never a crash: each returns, and
// whatever it finds holds what was typed as words.
void TestSearch::whateverIsTypedIsWords()
{
    QFETCH(QString, typed);
    QFETCH(QList<qint64>, found);
    SearchIndex index;
    QVERIFY(index.open(QString()));
    fill(index);
    QList<qint64> got = keys(index.find(typed));
    // Sorted because these rows are about which pages are found and not their rank: some list keys
    // in ascending order, others by rank.
    std::sort(got.begin(), got.end());
    QList<qint64> want = found;
    std::sort(want.begin(), want.end());
    QCOMPARE(got, want);
    // A query the engine turned down could also give no hits, which would satisfy each row that
    // expects none. The error text tells the two cases apart.
    QVERIFY2(index.error().isEmpty(), qPrintable(index.error()));
    const SearchQuery::Parsed parsed = SearchQuery::parse(typed);
    QVERIFY(parsed.terms.size() <= SearchQuery::MaxTerms);
}

void TestSearch::termsAreTheTokenizersWords_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("terms");
    QTest::newRow("words") << "pomme  de\tterre" << QStringList{"pomme", "de", "terre"};
    // A quoted phrase counts as one term, spaces included, and so takes a single place towards
    // MaxTerms.
    QTest::newRow("phrase") << "\"pomme de terre\" cuite" << QStringList{"pomme de terre", "cuite"};
    QTest::newRow("prefix") << "cardam*" << QStringList{"cardam"};
    // Terms keep the accents and capitals as typed, although a search matches without regard to
    // either.
    QTest::newRow("accents kept") << "naïve École" << QStringList{"naïve", "École"};
    QTest::newRow("symbols alone") << "€ + © 😀 cardamome" << QStringList{"cardamome"};
    // A symbol next to a letter or digit stays in the term, unlike the symbols standing alone in
    // the row above.
    QTest::newRow("symbols in a word") << "c++ 5€" << QStringList{"c++", "5€"};
    QTest::newRow("punctuation alone") << "- ( ) ; , ." << QStringList{};
    QStringList many;
    // Four words more than the limit, each different, so the row shows that the first MaxTerms are
    // kept, in order, and that the surplus is dropped from the end.
    for (int i = 0; i < SearchQuery::MaxTerms + 4; ++i)
        many.append(QStringLiteral("mot%1").arg(i));
    QTest::newRow("more than a query takes") << many.join(' ') << many.mid(0, SearchQuery::MaxTerms);
}

// A term is what the tokenizer makes a word of: a symbol alone is none, so it
// takes no place among the terms and is never what a page is searched for.
void TestSearch::termsAreTheTokenizersWords()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, terms);
    QCOMPARE(SearchQuery::parse(typed).terms, terms);
}

// Places the two words between 200 filler words on each side, about 5000 characters in all, so a
// snippet under 400 characters has to be cut from the middle. The filler before the match carries
// the line breaks and tabs that must not reach the snippet.
void TestSearch::snippetMarksTheWords()
{
    SearchIndex index;
    QVERIFY(index.open(QString()));
    QString text;
    for (int i = 0; i < 200; ++i)
        text += QStringLiteral("remplissage%1\n\t ").arg(i);
    // The spaces after \x02 and \x03 matter: without the first, the "d" of "du" would become part
    // of the escape.
    text += QStringLiteral("la Cardamome verte\x02 du\x03 marché ");
    for (int i = 0; i < 200; ++i)
        text += QStringLiteral("suite%1 ").arg(i);
    QVERIFY(index.put(9, QStringLiteral("Titre"), QStringLiteral("http://127.0.0.1/x"), text));
    const std::vector<SearchHit> hits = index.find(QStringLiteral("cardam* marche"));
    QCOMPARE(hits.size(), size_t(1));
    const SearchHit &hit = hits.front();
    QCOMPARE(hit.title, QStringLiteral("Titre"));
    QCOMPARE(hit.address, QStringLiteral("http://127.0.0.1/x"));
    // Some words around the match, on one line, well short of the whole text.
    QVERIFY(hit.snippet.size() < 400);
    QVERIFY(!hit.snippet.contains(QLatin1Char('\n')) && !hit.snippet.contains(QLatin1Char('\t')));
    // Exactly two marks, one for each word typed. The control characters stored between the two
    // words must neither add a mark nor shift one.
    QCOMPARE(hit.marks.size(), 2);
    // A mark is a start and a length within the snippet, as mid takes them. The prefix "cardam*"
    // marks the whole word and not just the letters typed, and "marche" marks the accented word.
    QCOMPARE(hit.snippet.mid(hit.marks[0].first, hit.marks[0].second), QStringLiteral("Cardamome"));
    QCOMPARE(hit.snippet.mid(hit.marks[1].first, hit.marks[1].second), QStringLiteral("marché"));
    // The page's own control characters are not taken for marks.
    QVERIFY(!hit.snippet.contains(QChar(0x02)) && !hit.snippet.contains(QChar(0x03)));
}

void TestSearch::aPageIsReplacedNotAdded()
{
    SearchIndex index;
    QVERIFY(index.open(QString()));
    fill(index);
    QVERIFY(index.put(3, QStringLiteral("Rechargée"), QStringLiteral("http://127.0.0.1/http"),
                      QStringLiteral("nouveau texte")));
    QCOMPARE(keys(index.find(QStringLiteral("retry"))), QList<qint64>{});
    QCOMPARE(keys(index.find(QStringLiteral("nouveau"))), QList<qint64>{3});
    // Page 3's new text no longer holds the word, so the count drops from six to five. An entry
    // added beside the old one would leave it at six.
    QCOMPARE(index.find(QStringLiteral("commun")).size(), std::size(Pages) - 1);
    QCOMPARE(index.lastKey(), qint64(6));
    // Only the keys given stay.
    QVERIFY(index.keepOnly({2, 4, 99}));
    // Key 99 was never stored, and naming it is no error. The inner parentheses are needed because
    // the macro would otherwise take the comma between the braces as one between its arguments.
    QCOMPARE(keys(index.find(QStringLiteral("commun"))), (QList<qint64>{4, 2}));
    QVERIFY(index.keepOnly({}));
    QCOMPARE(index.lastKey(), qint64(0));
}

void TestSearch::indexOnDiskOutlivesTheProgram()
{
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("index"));
    {
        SearchIndex index;
        QVERIFY(index.open(file));
        fill(index);
        // No close: as a program that ends badly leaves it.
        QFile::copy(file, folder.filePath(QStringLiteral("copy")));
        // The write-ahead log can hold pages not yet moved into the main file. It must carry the
        // main copy's name plus "-wal" to be picked up when the copy is opened.
        QFile::copy(file + QStringLiteral("-wal"), folder.filePath(QStringLiteral("copy-wal")));
    }
    SearchIndex again;
    QVERIFY(again.open(folder.filePath(QStringLiteral("copy"))));
    QCOMPARE(keys(again.find(QStringLiteral("retry"))), QList<qint64>{3});
    QCOMPARE(again.lastKey(), qint64(6));
}

void TestSearch::aDamagedIndexIsMadeAnew()
{
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("index"));
    {
        QFile damaged(file);
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write(QByteArray(8192, 'x'));
    }
    SearchService service;
    // Zero is also what lastKey gives for an index with no pages, so the service starts empty and
    // the first key is free.
    QCOMPARE(service.open(file), qint64(0));
    service.put(1, QStringLiteral("Page"), QStringLiteral("http://127.0.0.1/"), QStringLiteral("retrouvée"));
    std::vector<SearchHit> hits;
    connect(&service, &SearchService::found, this, [&](int, const std::vector<SearchHit> &found) { hits = found; });
    service.find(QStringLiteral("retrouvee"));
    QVERIFY(waitUntil(&service, &SearchService::found, [&] { return !hits.empty(); }));
    // Closed before the same file is opened a second time. Finding key 1 there shows that the new
    // index took the damaged file's place on disk and was not just kept in memory.
    service.close();
    SearchIndex reread;
    QVERIFY(reread.open(file));
    QCOMPARE(reread.lastKey(), qint64(1));
}

void TestSearch::theServiceAnswersAfterWhatWasPut()
{
    SearchService service;
    // Not opened: an index in memory.
    QList<int> answered;
    QList<qint64> firstHits;
    connect(&service, &SearchService::found, this, [&](int request, const std::vector<SearchHit> &hits) {
        answered.append(request);
        if (answered.size() == 1)
            firstHits = keys(hits);
    });
    // Nothing is waited for between the fifty puts and the two questions. The first question asks
    // for the page put last, so it finds it only if all the puts ahead of it were carried out
    // first.
    for (int i = 1; i <= 50; ++i)
        service.put(i, QStringLiteral("Page %1").arg(i), QStringLiteral("http://127.0.0.1/%1").arg(i),
                    QStringLiteral("mot%1 partout").arg(i));
    const int first = service.find(QStringLiteral("mot50"));
    const int second = service.find(QStringLiteral("partout"));
    QVERIFY(waitUntil(&service, &SearchService::found, [&] { return answered.size() == 2; }));
    QCOMPARE(answered, (QList<int>{first, second}));
    QCOMPARE(firstHits, QList<qint64>{50});
}

// Its thread yields a processor to the window's thread when both want one:
// it runs its queries while the window draws the answer before.
void TestSearch::theServiceGivesWayToTheWindow()
{
#ifndef Q_OS_LINUX
    QSKIP("reads the threads' nice values from /proc");
#endif
    const auto niceOf = [](const QString &task) {
        return niceInStat(QStringLiteral("/proc/self/task/%1/stat").arg(task));
    };
    SearchService service;
    service.put(1, QStringLiteral("Page"), QStringLiteral("http://127.0.0.1/1"), QStringLiteral("mot"));
    // Made before find, so the answer can't be missed. Waiting for it also makes sure that the
    // service's thread is up and working before its name and nice value are read.
    QSignalSpy found(&service, &SearchService::found);
    service.find(QStringLiteral("mot"));
    QVERIFY(found.wait(10000));
    QString worker;
    // Linux gives each thread of the process a folder here, named by its thread id. The comm file
    // ends with a line break, hence the trim, and thread names are cut at 15 characters, so a
    // longer name would not match in full.
    for (const QString &task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (name.open(QIODevice::ReadOnly) && name.readAll().trimmed() == "search index")
            worker = task;
    }
    QVERIFY2(!worker.isEmpty(), "no thread named \"search index\"");
    // On Linux the main thread's id equals the process id. Nice values run from -20 to 19, so -100
    // can't be one.
    const int window = niceOf(QString::number(QCoreApplication::applicationPid()));
    QVERIFY(window != -100);
    // The worker's value is relative to the window's and stops at 19, the highest there is: with
    // the window at 19, both are expected to be equal.
    QCOMPARE(niceOf(worker), std::min(19, window + SearchService::ThreadShareSteps));
}

// The answer carries the first pages' snippets; the others' follow, unless
// something else is asked meanwhile.
void TestSearch::snippetsFollowTheAnswer()
{
    SearchService service;
    // Must be greater than FirstSnippets, or no snippets would be left to follow.
    const int count = 32;
    for (int i = 1; i <= count; ++i)
        service.put(i, QStringLiteral("Page %1").arg(i), QStringLiteral("http://127.0.0.1/%1").arg(i),
                    QStringLiteral("avant partout après"));
    std::map<int, std::vector<SearchHit>> answers;
    std::map<int, std::vector<SearchHit>> later;
    connect(&service, &SearchService::found, this,
            [&](int request, const std::vector<SearchHit> &hits) { answers[request] = hits; });
    connect(&service, &SearchService::snippetsFound, this, [&](int request, const std::vector<SearchHit> &hits) {
        // Appended, because the remaining snippets may come in more than one signal. The wait
        // below counts those gathered so far.
        later[request].insert(later[request].end(), hits.begin(), hits.end());
    });
    const int whole = service.find(QStringLiteral("partout"));
    QVERIFY(waitUntil(&service, &SearchService::snippetsFound,
                      [&] { return later[whole].size() == size_t(count - SearchService::FirstSnippets); }));
    // A reference into the map stays valid when answers to later requests are added, as std::map
    // does not move its elements.
    const std::vector<SearchHit> &first = answers[whole];
    QCOMPARE(first.size(), size_t(count));
    std::set<qint64> keys;
    for (size_t i = 0; i < first.size(); ++i) {
        QCOMPARE(first[i].snippet.isEmpty(), i >= size_t(SearchService::FirstSnippets));
        if (i >= size_t(SearchService::FirstSnippets))
            keys.insert(first[i].key);
    }
    for (const SearchHit &hit : later[whole]) {
        // erase returns how many keys it removed, so a snippet given twice, or for a page that
        // already had one, fails here. The set being empty at the end shows that none was left
        // out.
        QVERIFY(keys.erase(hit.key));
        QCOMPARE(hit.snippet, QStringLiteral("avant partout après"));
        QCOMPARE(hit.marks.size(), 1);
    }
    QVERIFY(keys.empty());

    // Asked again before the index had answered: the older answer's snippets
    // are given up for the newer one's.
    for (int i = 1; i <= count; ++i)
        service.put(100 + i, QStringLiteral("Autre"), QString(), QStringLiteral("partout"));
    const int older = service.find(QStringLiteral("partout"));
    const int newer = service.find(QStringLiteral("avant"));
    QVERIFY(waitUntil(&service, &SearchService::snippetsFound,
                      [&] { return later[newer].size() == size_t(count - SearchService::FirstSnippets); }));
    // The older question still gets its whole answer, the 32 first pages and the 32 added; only
    // its later snippets are dropped. The added pages lack "avant", so the newer question matches
    // just the first 32.
    QCOMPARE(answers[older].size(), size_t(2 * count));
    QVERIFY(later[older].empty());
}

// Each page read goes in under its node: read again, it replaces what it
// held; closed, it is still found; a page that never read is not.
void TestSearch::pagesReadAreFoundUnderTheirNodes()
{
    RecordingErrorReport errors;
    CountingBeeper beeper;
    Program program(errors, beeper);
    PageSearch search(program.engine);
    EntryList list;
    for (const char *address : {"http://a/1", "http://a/2", "http://a/3", "http://a/4"})
        list.append(address);
    program.engine.OpenList(list);
    const QStringList texts{QStringLiteral("sel et poivre"), QStringLiteral("poivre noir"),
                            QStringLiteral("poivre et thym")};
    for (int i = 0; i < 3; ++i) {
        // Browser 2 holds the first address, browser 3 the second and so on. complete gives the
        // page its title and read its text; the fourth address gets neither.
        program.browser(2 + i)->complete(QStringLiteral("Page %1").arg(i + 1));
        program.browser(2 + i)->read(texts.at(i));
    }
    QCOMPARE(titlesOf(findPages(search, QStringLiteral("poivre"))).size(), 3);
    // These words are in all four addresses, yet only three pages are found: the one never read is
    // not in the index, not even by its address.
    QCOMPARE(titlesOf(findPages(search, QStringLiteral("http a"))).size(), 3);

    // Read again (a reload, a later document): what it held before is gone.
    program.browser(3)->Refresh2();
    program.browser(3)->complete(QStringLiteral("Page 2 bis"));
    program.browser(3)->read(QStringLiteral("cannelle"));
    QCOMPARE(titlesOf(findPages(search, QStringLiteral("noir"))), QStringList{});
    QCOMPARE(titlesOf(findPages(search, QStringLiteral("cannelle"))), QStringList{QStringLiteral("Page 2 bis")});

    // Closed: its node stays, with no page, and is found.
    const TPage *third = PageOf(program.engine.PageControl().at(4));
    // Taken before DestroyPage, as the node can't be reached through the page once it is gone. The
    // hit is then compared with this pointer and must have no page.
    const TreeNode *thirdNode = third->Node;
    program.engine.DestroyPage(third);
    const QList<PageHit> thyme = findPages(search, QStringLiteral("thym"));
    QCOMPARE(thyme.size(), 1);
    QCOMPARE(thyme.front().node, thirdNode);
    QVERIFY(!PageOf(thyme.front().node));
    QCOMPARE(thyme.front().hit.address, QStringLiteral("http://a/3"));
    QVERIFY(errors.errors.isEmpty());
}

// A bad end: the next program brings the session back, and its pages are
// found at once, while none of them has loaded again.
void TestSearch::aSessionBroughtBackIsFoundBeforeItLoads()
{
    QTemporaryDir dir;
    RecordingErrorReport errors;
    CountingBeeper beeper;
    QString firstFolder;
    {
        Program first(errors, beeper);
        PageSearch search(first.engine);
        // The search is given to the keeper before start in both programs, so that it is in place
        // when a session's pages come back.
        first.keeper.setSearch(&search);
        first.keeper.start(dir.path(), [](const Session &) { return false; });
        firstFolder = first.keeper.journal()->pagesFolder();
        EntryList list;
        for (int i = 1; i <= 20; ++i)
            list.append(stringToText(QStringLiteral("http://a/%1").arg(i)));
        first.host.limit = 20;
        first.engine.OpenList(list);
        for (int i = 0; i < 20; ++i) {
            first.browser(2 + i)->complete(QStringLiteral("Page %1").arg(i + 1));
            first.browser(2 + i)->read(QStringLiteral("commun unique%1").arg(i + 1));
        }
        QCOMPARE(findPages(search, QStringLiteral("commun")).size(), 20);
        // Puts the first twenty pages' keys on disk now, so the write counts below concern only
        // the late page.
        first.keeper.journal()->writeNow();
        QVERIFY(QFileInfo::exists(PageSearch::filesIn(firstFolder).constFirst()));
        // A page whose text comes after its completion was written: the
        // journal is written again, to name its key.
        first.engine.OpenPage("http://a/late");
        ScriptedBrowser *late = first.browsers.made.back();
        int writes = first.keeper.journal()->writes();
        late->complete(QStringLiteral("Tardive"));
        // This write has to be seen before the text is read. Otherwise the next wait could be met
        // by the write for the completion, which came before the page had a key.
        QVERIFY(waitFor([&] { return first.keeper.journal()->writes() > writes; }));
        writes = first.keeper.journal()->writes();
        late->read(QStringLiteral("commun tardive"));
        QVERIFY(waitFor([&] { return first.keeper.journal()->writes() > writes; }));
        // A value above zero means the page has a key in the index. The next check wants the same
        // value in the journal on disk, as the next program has only that to go by.
        QVERIFY(first.keeper.capture().pages.back().indexed > 0);
        QCOMPARE(readJournalPages(first.keeper.journal()->path()).back().indexed,
                 first.keeper.capture().pages.back().indexed);
        // Ends without finishing: the journal and the index stay.
    }
    // What the index took after the journal's last write, then the bad end.
    {
        SearchIndex index;
        QVERIFY(index.open(PageSearch::filesIn(firstFolder).constFirst()));
        // No page in the journal has key 999, so the next program must drop this entry. It also
        // shares the word "commun", so the later counts would give 22 in place of 21 if it stayed
        // in the index.
        QVERIFY(index.put(999, QStringLiteral("Orpheline"), QString(), QStringLiteral("commun orpheline")));
    }
    Program second(errors, beeper);
    second.host.limit = 0;
    PageSearch search(second.engine);
    second.keeper.setSearch(&search);
    second.keeper.start(dir.path(), [](const Session &) { return true; });
    const QString folder = second.keeper.journal()->pagesFolder();
    // The first session's folder is gone once the second program has started, and the index is
    // read from the new folder from here on.
    QVERIFY(!QFileInfo::exists(firstFolder));

    const QList<PageHit> all = findPages(search, QStringLiteral("commun"));
    QCOMPARE(all.size(), 21);
    QCOMPARE(titlesOf(findPages(search, QStringLiteral("tardive"))), QStringList{QStringLiteral("Tardive")});
    // The entry no page of the journal names is gone from the index itself.
    {
        QTemporaryDir copy;
        // All the index's files are copied under their own names, because filesIn looks for those
        // names in the copy's folder. Reading a copy leaves alone the index that the second
        // program has open.
        for (const QString &file : PageSearch::filesIn(folder))
            QFile::copy(file, copy.filePath(QFileInfo(file).fileName()));
        SearchIndex index;
        QVERIFY(index.open(PageSearch::filesIn(copy.path()).constFirst()));
        QCOMPARE(index.find(QStringLiteral("commun")).size(), size_t(21));
        QCOMPARE(index.find(QStringLiteral("orpheline")).size(), size_t(0));
    }
    const QList<PageHit> one = findPages(search, QStringLiteral("unique7"));
    QCOMPARE(titlesOf(one), QStringList{QStringLiteral("Page 7")});
    // Roots count from zero, so Page 7 is root 6. Being a whole word, "unique7" does not match
    // "unique17".
    QCOMPARE(one.front().node, second.engine.tvArbre().root(6));
    // Checked before the next page is opened, since that one does load. Up to here each browser
    // belongs to a page brought back, and none has been sent anywhere.
    for (const QPointer<ScriptedBrowser> &browser : std::as_const(second.browsers.made))
        QVERIFY(browser->navigations.isEmpty());

    // A page read in this session gets a key of its own, past the old ones.
    second.engine.OpenPage("http://a/21");
    ScriptedBrowser *newest = second.browsers.made.back();
    QVERIFY(newest->Busy());
    newest->complete(QStringLiteral("Page 21"));
    newest->read(QStringLiteral("commun nouveau"));
    QCOMPARE(findPages(search, QStringLiteral("commun")).size(), 22);
    // Had the new page been given a key already in use, it would have replaced an old page. The
    // total of 22 and this old page still being found show that it did not.
    QCOMPARE(titlesOf(findPages(search, QStringLiteral("unique7"))), QStringList{QStringLiteral("Page 7")});

    // A normal end: the index goes with the session's folder.
    second.keeper.finish();
    QVERIFY(!QFileInfo::exists(folder));
    QVERIFY(errors.errors.isEmpty());
}

QTEST_GUILESS_MAIN(TestSearch)
#include "tst_search.moc"
