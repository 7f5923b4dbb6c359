// The links file: its codec, its size limit, and saving that never loses the old file.
#include "entrylist.h"
#include "errors.h"
#include "fakehost.h"
#include "linksfile.h"
#include "listops.h"
#include "page.h"
#include "pageengine.h"
#include "pagetree.h"
#include "scriptedbrowser.h"
#include "session.h"
#include "sessionjournal.h"
#include "sessionkeeper.h"
#include "sessionprogram.h"
#include "testservices.h"
#include "treebuilder.h"
#include "treeexport.h"

#include "wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <limits>
#include <memory>
#include <QTimeZone>

class TstLinks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data();
    void parse();
    void serializeEndsEveryEntryWithCrLf();
    void roundTripKeepsEveryByte();
    void loadMissingFileReports();
    void saveReplacesWholeFile();
    void loadSizeLimit_data();
    void loadSizeLimit();
    void shortWriteReports();
    void listOperationsWithoutSelection();
    void treeExports();
    void sessionRoundTrip();
    void unreadableSessions_data();
    void unreadableSessions();
    void journalWritesAtMostOnceASecond();
    void journalWritesDuringStreamOfChanges();
    void journalChangeDuringWriteIsWritten();
    void journalIsReplacedNotRewritten();
    void journalFaults();
    void journalsOfTwoPrograms();
    void sessionFoldersGoWithTheirJournals();
    void sessionKeptBesideTheEngine();
    void keptPagesComeBackFromDisk_data();
    void keptPagesComeBackFromDisk();
    void orphansNewestFirst();
};

void TstLinks::parse_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QList<QByteArray>>("entries");
    using L = QList<QByteArray>;
    QTest::newRow("empty") << QByteArray() << L{};
    QTest::newRow("crlf") << QByteArray("a\r\nb\r\n") << L{"a", "b"};
    QTest::newRow("lf") << QByteArray("a\nb\n") << L{"a", "b"};
    QTest::newRow("cr") << QByteArray("a\rb\r") << L{"a", "b"};
    QTest::newRow("mixed") << QByteArray("a\rb\nc\r\nd") << L{"a", "b", "c", "d"};
    QTest::newRow("no final line end") << QByteArray("a\r\nb") << L{"a", "b"};
    QTest::newRow("empty lines") << QByteArray("\r\n\r\na\n\n") << L{"", "", "a", ""};
    QTest::newRow("lf cr is two ends") << QByteArray("a\n\rb") << L{"a", "", "b"};
    QTest::newRow("blanks kept") << QByteArray("  a  \r\n") << L{"  a  "};
    QTest::newRow("duplicates kept") << QByteArray("a\na\n") << L{"a", "a"};
    QTest::newRow("nul kept") << QByteArray("a\0b\r\nc", 6) << L{QByteArray("a\0b", 3), "c"};
    QTest::newRow("lone empty line") << QByteArray("\r\n") << L{""};
}

void TstLinks::parse()
{
    QFETCH(QByteArray, content);
    QFETCH(QList<QByteArray>, entries);
    QCOMPARE(parseLinks(content), entries);
}

void TstLinks::serializeEndsEveryEntryWithCrLf()
{
    QCOMPARE(serializeLinks({}), QByteArray());
    QCOMPARE(serializeLinks({"a", "", "b"}), QByteArray("a\r\n\r\nb\r\n"));
}

void TstLinks::roundTripKeepsEveryByte()
{
    // Invalid UTF-8 (a Windows code page file), a NUL, and a line far over 4095 bytes.
    QByteArray content("caf\xe9\r\nx\0y\r\n", 11);
    content += QByteArray(10000, 'L') + "\r\n";
    QCOMPARE(serializeLinks(parseLinks(content)), content);
    QCOMPARE(parseLinks(content).at(2).size(), 10000);
}

void TstLinks::loadMissingFileReports()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Liens.txt"));
    try {
        loadLinksFile(path);
        QFAIL("no error");
    } catch (const VimbrelError &error) {
        QCOMPARE(standardErrorText(error.message()), QStringLiteral("Impossible d'ouvrir le fichier %1.").arg(path));
    }
}

void TstLinks::saveReplacesWholeFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Liens.txt"));
    saveLinksFile(path, {"one", "two", "three"});
    saveLinksFile(path, {"x"});
    QCOMPARE(loadLinksFile(path), (QList<QByteArray>{"x"}));
    saveLinksFile(path, {});
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.size(), 0);
}

void TstLinks::loadSizeLimit_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("read");
    QTest::newRow("under") << 99 << true;
    QTest::newRow("at") << 100 << true;
    QTest::newRow("over") << 101 << false;
}

void TstLinks::loadSizeLimit()
{
    QFETCH(int, size);
    QFETCH(bool, read);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Liens.txt"));
    saveLinksFile(path, {QByteArray(size - 2, 'a')});
    if (read)
        QCOMPARE(loadLinksFile(path, 100), QList<QByteArray>{QByteArray(size - 2, 'a')});
    else
        QVERIFY_THROWS_EXCEPTION(VimbrelError, loadLinksFile(path, 100));
}

void TstLinks::shortWriteReports()
{
    QFile full(QStringLiteral("/dev/full"));
    if (!full.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        QSKIP("no /dev/full here");
    try {
        writeLinks(full, {QByteArray(100000, 'a')});
        full.flush();
        QFAIL("no error");
    } catch (const VimbrelError &error) {
        QCOMPARE(error.message(), QStringLiteral("Erreur d'écriture dans le flux"));
    }
}

void TstLinks::listOperationsWithoutSelection()
{
    EntryList from;
    EntryList to;
    from.append("a");
    try {
        moveEntry(from, -1, to);
        QFAIL("no error");
    } catch (const VimbrelError &error) {
        QCOMPARE(standardErrorText(error.message()), QStringLiteral("Index de liste hors limites (-1)"));
    }
    QCOMPARE(from.count(), 1);
    QCOMPARE(to.count(), 0);
    QVERIFY_THROWS_EXCEPTION(VimbrelError, selectedText(from, -1));

    // An entry that carries a page leaves it behind when it moves.
    const TPage page;
    from.append("b", &page);
    moveEntry(from, 1, to);
    QCOMPARE(to.at(0).text, QByteArray("b"));
    QVERIFY(!to.at(0).page);
    QCOMPARE(from.count(), 1);
}

QTEST_GUILESS_MAIN(TstLinks)
// The tree as bookmarks, an outline and a list of addresses: a page with pages
// under it becomes a folder holding it and them; titles and addresses escaped.
void TstLinks::treeExports()
{
    PageTree tree;
    const auto add = [&](TreeNode *parent, const QString &text, const QString &address) {
        return addPagelessNode(tree, parent, text, address);
    };
    TreeNode *root =
        add(nullptr, QStringLiteral("Cartes & \"plans\" <anciens>"), QStringLiteral("http://a/?x=1&y=\"2\""));
    TreeNode *child = add(root, QStringLiteral("Москва\tсегодня"), QStringLiteral("http://b/"));
    add(child, QString(), QStringLiteral("http://c/"));
    add(root, QStringLiteral("Note sans adresse"), QString());
    add(nullptr, QStringLiteral("Seule"), QStringLiteral("http://d/"));
    const std::vector<const TreeNode *> all{tree.root(0), tree.root(1)};

    QCOMPARE(TreeExport::bookmarks(all),
             QStringLiteral("<!DOCTYPE NETSCAPE-Bookmark-file-1>\n"
                            "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n"
                            "<TITLE>Bookmarks</TITLE>\n"
                            "<H1>Bookmarks</H1>\n"
                            "<DL><p>\n"
                            "    <DT><H3>Cartes &amp; &quot;plans&quot; &lt;anciens&gt;</H3>\n"
                            "    <DL><p>\n"
                            "        <DT><A HREF=\"http://a/?x=1&amp;y=&quot;2&quot;\">Cartes &amp; &quot;plans&quot; "
                            "&lt;anciens&gt;</A>\n"
                            "        <DT><H3>Москва\tсегодня</H3>\n"
                            "        <DL><p>\n"
                            "            <DT><A HREF=\"http://b/\">Москва\tсегодня</A>\n"
                            "            <DT><A HREF=\"http://c/\">http://c/</A>\n"
                            "        </DL><p>\n"
                            "    </DL><p>\n"
                            "    <DT><A HREF=\"http://d/\">Seule</A>\n"
                            "</DL><p>\n"));
    QCOMPARE(TreeExport::outline(all), QStringLiteral("Cartes & \"plans\" <anciens>\thttp://a/?x=1&y=\"2\"\n"
                                                      "  Москва сегодня\thttp://b/\n"
                                                      "    http://c/\thttp://c/\n"
                                                      "  Note sans adresse\t\n"
                                                      "Seule\thttp://d/\n"));
    QCOMPARE(TreeExport::addresses({child}), (QStringList{"http://b/", "http://c/"}));
    QCOMPARE(TreeExport::addresses(all).size(), 4);

    // An untitled page's folder is named by its address, as its link is.
    TreeNode *untitled = add(nullptr, QString(), QStringLiteral("http://e/"));
    add(untitled, QStringLiteral("Sous"), QStringLiteral("http://f/"));
    QVERIFY(TreeExport::bookmarks({untitled}).contains(QStringLiteral("    <DT><H3>http://e/</H3>\n")));
}

// A session written and read back is the same, every byte of every entry kept.
void TstLinks::sessionRoundTrip()
{
    Session session;
    session.permanent = {"http://a/", QByteArray("caf\xe9 latin-1", 12), QByteArray("nul\0inside", 11), ""};
    session.provisional = {"Москва", "http://b/?q=1&r=\"2\""};
    using State = Session::Page::State;
    session.pages = {
        {-1, QStringLiteral("Racine"), QStringLiteral("http://a/"), State::Loaded, false, QStringLiteral("12.mhtml"),
         3},
        {0, QStringLiteral("Fille <b>"), QStringLiteral("http://b/"), State::Closed, false, {}, 9'000'000'000},
        {0, QString(), QStringLiteral("http://c/"), State::Waiting, true, {}},
        {2, QStringLiteral("東京"), QString(), State::Loaded, false, QStringLiteral("東京 1.mhtml")},
        {0, QString(), QStringLiteral("http://b/?q=1&r=\"2\""), State::Parked, false, {}}};
    session.provisionalPages = {-1, 4};
    session.loadLimit = QStringLiteral("7");
    session.intercepter = false;
    session.written = QDateTime(QDate(2026, 12, 16), QTime(10, 0, 0, 250), QTimeZone::utc());
    QString error;
    const std::optional<Session> back = SessionCodec::decode(SessionCodec::encode(session), &error);
    QVERIFY2(back, qPrintable(error));
    QCOMPARE(back->permanent, session.permanent);
    QCOMPARE(back->provisional, session.provisional);
    QCOMPARE(back->provisionalPages, session.provisionalPages);
    QVERIFY(back->pages == session.pages);
    QCOMPARE(back->loadLimit, session.loadLimit);
    QCOMPARE(back->intercepter, false);
    QCOMPARE(back->written, session.written);
}

void TstLinks::unreadableSessions_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("why");
    const QByteArray good = SessionCodec::encode(Session{});
    QTest::newRow("cut short") << good.left(good.size() / 2)
                               << "le fichier est incomplet ou n'est pas un journal de session";
    QTest::newRow("empty") << QByteArray() << "le fichier est incomplet ou n'est pas un journal de session";
    QTest::newRow("other JSON") << QByteArray(R"({"format":"other","version":1})")
                                << "le fichier n'est pas un journal de session";
    QTest::newRow("newer version") << QByteArray(good).replace("\"version\":1", "\"version\":2")
                                   << "le journal vient d'une version plus récente du programme";
    QTest::newRow("page before its parent")
        << QByteArray(R"({"format":"vimbrel-session","version":1,"permanent":[],"provisional":[],)"
                      R"("pages":[{"parent":0,"state":"loaded"}]})")
        << "le journal est abîmé";
    QTest::newRow("entry carrying a page not parked")
        << QByteArray(R"({"format":"vimbrel-session","version":1,"permanent":[],"provisional":["x"],)"
                      R"("provisionalPages":[0],"pages":[{"parent":-1,"state":"loaded"}]})")
        << "le journal est abîmé";
    QTest::newRow("bad bytes") << QByteArray(R"({"format":"vimbrel-session","version":1,"permanent":[{"bytes":"@@"}],)"
                                             R"("provisional":[],"pages":[]})")
                               << "le journal est abîmé";
}

// A journal that cannot be read says why, in French, and gives no session.
void TstLinks::unreadableSessions()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, why);
    QString error;
    QVERIFY(!SessionCodec::decode(data, &error));
    QCOMPARE(error, why);
}

namespace {

Session sessionWith(int entries)
{
    Session session;
    for (int i = 0; i < entries; ++i)
        session.permanent.append("http://a/" + QByteArray::number(i));
    session.pages.push_back(
        {-1, QStringLiteral("Racine"), QStringLiteral("http://a/"), Session::Page::State::Loaded, false, {}});
    return session;
}

Session readJournal(const QString &path)
{
    QString why;
    const std::optional<Session> session = SessionJournal::read(path, &why);
    if (!session)
        qWarning("%s", qPrintable(why));
    return session.value_or(Session{});
}

} // namespace

// Changes are gathered: one write a second at most, the journal always whole,
// and gone at a normal end.
void TstLinks::journalWritesAtMostOnceASecond()
{
    QTemporaryDir dir;
    RecordingErrorReport errors;
    int entries = 1;
    SessionJournal journal(
        dir.filePath(QStringLiteral("sessions")), [&] { return sessionWith(entries); }, errors);
    QVERIFY(journal.start());
    QVERIFY(journal.path().startsWith(dir.path()));
    for (int i = 0; i < 50; ++i) {
        ++entries;
        journal.changed();
    }
    QCOMPARE(journal.writes(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(journal.writes(), 1, 3000);
    QCOMPARE(readJournal(journal.path()).permanent.size(), 51);
    QVERIFY(readJournal(journal.path()).written.isValid());
    // Nothing changed since: nothing more is written.
    QTest::qWait(SessionJournal::WriteDelayMs + 200);
    QCOMPARE(journal.writes(), 1);
    // Its own program runs: it is nobody's orphan.
    QCOMPARE(SessionJournal::orphans(dir.filePath(QStringLiteral("sessions"))), QStringList());
    const QString path = journal.path();
    journal.finish();
    QVERIFY(!QFile::exists(path));
    QVERIFY(errors.errors.isEmpty());
}

// Changes that never stop for a whole delay are written all the same, about
// once a second.
void TstLinks::journalWritesDuringStreamOfChanges()
{
    QTemporaryDir dir;
    RecordingErrorReport errors;
    int entries = 1;
    SessionJournal journal(
        dir.path(), [&] { return sessionWith(entries); }, errors);
    QVERIFY(journal.start());
    QTimer stream;
    stream.setTimerType(Qt::PreciseTimer);
    stream.setInterval(SessionJournal::WriteDelayMs / 2);
    connect(&stream, &QTimer::timeout, &journal, [&] {
        ++entries;
        journal.changed();
    });
    journal.changed();
    stream.start();
    QVERIFY(waitFor([&] { return journal.writes() > 0; }, 2 * SessionJournal::WriteDelayMs));
    QVERIFY(errors.errors.isEmpty());
}

// A change that falls due while the journal is being written is written once
// that write ends, with no further change to carry it.
void TstLinks::journalChangeDuringWriteIsWritten()
{
    QTemporaryDir dir;
    RecordingErrorReport errors;
    int entries = 1;
    // The writer holds until the test lets it go; then every write goes through.
    QSemaphore gate;
    SessionJournal journal(
        dir.path(), [&] { return sessionWith(entries); }, errors);
    QVERIFY(journal.start());
    journal.setWriter([&](const QString &path, const QByteArray &data) {
        gate.acquire();
        gate.release();
        return SessionJournal::writeWhole(path, data);
    });
    // Ends a held write even when the test fails, so the journal can go.
    const auto letGo = qScopeGuard([&] { gate.release(); });
    auto *delay = journal.findChild<QTimer *>();
    QVERIFY(delay);
    QSignalSpy due(delay, &QTimer::timeout);

    journal.changed();
    QVERIFY(due.wait(3 * SessionJournal::WriteDelayMs));
    entries = 2;
    journal.changed();
    QVERIFY(due.wait(3 * SessionJournal::WriteDelayMs));
    QCOMPARE(journal.writes(), 0);
    gate.release();
    QVERIFY(waitFor([&] { return journal.writes() == 2; }, 2 * SessionJournal::WriteDelayMs));
    QCOMPARE(readJournal(journal.path()).permanent.size(), 2);
    QVERIFY(errors.errors.isEmpty());
}

// The journal is never written in place: a new file takes its place, so that
// whoever has the old one open still reads it whole.
void TstLinks::journalIsReplacedNotRewritten()
{
    QTemporaryDir dir;
    RecordingErrorReport errors;
    int entries = 1;
    SessionJournal journal(
        dir.path(), [&] { return sessionWith(entries); }, errors);
    QVERIFY(journal.start());
    journal.writeNow();
    QFile before(journal.path());
    QVERIFY(before.open(QIODevice::ReadOnly));
    entries = 300;
    journal.writeNow();
    const std::optional<Session> old = SessionCodec::decode(before.readAll(), nullptr);
    QVERIFY(old);
    QCOMPARE(old->permanent.size(), 1);
    QCOMPARE(readJournal(journal.path()).permanent.size(), 300);
}

// A journal that cannot be written leaves the last one whole and is reported
// once, not once a change; a folder that cannot be made is reported once.
void TstLinks::journalFaults()
{
    QTemporaryDir dir;
    RecordingErrorReport errors;
    int entries = 2;
    SessionJournal journal(
        dir.path(), [&] { return sessionWith(entries); }, errors);
    QVERIFY(journal.start());
    journal.writeNow();
    const QByteArray whole = [&] {
        QFile file(journal.path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    QVERIFY(!whole.isEmpty());
    // The disk fills: the new file stops half way and is never put in place;
    // then there is room again.
    bool full = true;
    journal.setWriter([&](const QString &path, const QByteArray &data) {
        if (!full)
            return SessionJournal::writeWhole(path, data);
        QSaveFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(data.left(data.size() / 2));
        file.cancelWriting();
        return file.commit();
    });
    entries = 500;
    journal.writeNow();
    journal.changed();
    journal.writeNow();
    QCOMPARE(journal.writes(), 1);
    QCOMPARE(errors.errors.size(), 1);
    QVERIFY(errors.errors.first().startsWith(QStringLiteral("Impossible d'écrire le journal de session")));
    QFile file(journal.path());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), whole);
    file.close();
    full = false;
    journal.writeNow();
    QCOMPARE(readJournal(journal.path()).permanent.size(), 500);
    QCOMPARE(journal.writes(), 2);
    // Full again: said again, once.
    full = true;
    journal.writeNow();
    journal.writeNow();
    QCOMPARE(errors.errors.size(), 2);

    // A folder under a file cannot be made.
    RecordingErrorReport folderErrors;
    QFile blocker(dir.filePath(QStringLiteral("file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    SessionJournal nowhere(
        dir.filePath(QStringLiteral("file/sessions")), [] { return Session{}; }, folderErrors);
    QVERIFY(!nowhere.start());
    nowhere.changed();
    nowhere.writeNow();
    QCOMPARE(folderErrors.errors.size(), 1);
    QVERIFY(
        folderErrors.errors.first().startsWith(QStringLiteral("Impossible de créer le dossier du journal de session")));
}

// Two programs at once keep a journal each; the one that ends badly leaves
// its journal to be offered, the other's is left alone.
void TstLinks::journalsOfTwoPrograms()
{
    QTemporaryDir dir;
    RecordingErrorReport errors;
    auto first = std::make_unique<SessionJournal>(
        dir.path(), [] { return sessionWith(1); }, errors);
    SessionJournal second(
        dir.path(), [] { return sessionWith(2); }, errors);
    QVERIFY(first->start());
    QVERIFY(second.start());
    QVERIFY(first->path() != second.path());
    first->writeNow();
    second.writeNow();
    QCOMPARE(SessionJournal::orphans(dir.path()), QStringList());
    // The first program ends badly: its journal stays, and no longer has an owner.
    const QString left = first->path();
    first.reset();
    QCOMPARE(SessionJournal::orphans(dir.path()), QStringList{left});
    QCOMPARE(readJournal(left).permanent.size(), 1);
    // Set aside, never deleted; no longer offered.
    const QString aside = SessionJournal::setAside(left);
    QVERIFY(QFile::exists(aside));
    QVERIFY(!QFile::exists(left));
    QCOMPARE(SessionJournal::orphans(dir.path()), QStringList());
    QCOMPARE(readJournal(second.path()).permanent.size(), 2);
}

// Each session has a folder of its own beside its journal: gone with the
// journal at a normal end, set aside with it, kept with an orphan; what a
// program killed before its first write left (a lock whose program is gone,
// a folder) is cleared at the next start, a running program's never.
void TstLinks::sessionFoldersGoWithTheirJournals()
{
    QTemporaryDir dir;
    RecordingErrorReport errors;
    const auto make = [&] {
        auto journal = std::make_unique<SessionJournal>(
            dir.path(), [] { return sessionWith(1); }, errors);
        return journal->start() ? std::move(journal) : nullptr;
    };
    const auto folderOf = [](const QString &journal) { return SessionJournal::pagesFolderOf(journal); };
    const auto keep = [](const QString &folder) {
        QFile file(folder + QStringLiteral("/1.mhtml"));
        return file.open(QIODevice::WriteOnly) && file.write("page") == 4;
    };

    auto running = make();
    QVERIFY(running);
    QVERIFY(QFileInfo(running->pagesFolder()).isDir());
    QVERIFY(keep(running->pagesFolder()));
    auto ended = make();
    ended->writeNow();
    const QString endedFolder = ended->pagesFolder();
    QVERIFY(keep(endedFolder));
    ended->finish();
    QVERIFY(!QFileInfo::exists(endedFolder));

    // Orphans, with their folders.
    auto badEnd = make();
    badEnd->writeNow();
    const QString orphan = badEnd->path();
    QVERIFY(keep(badEnd->pagesFolder()));
    badEnd.reset();
    auto setAside = make();
    setAside->writeNow();
    const QString toSetAside = setAside->path();
    QVERIFY(keep(setAside->pagesFolder()));
    setAside.reset();
    const QString aside = SessionJournal::setAside(toSetAside);
    QVERIFY(!aside.isEmpty());
    QVERIFY(QFileInfo::exists(folderOf(aside) + QStringLiteral("/1.mhtml")));
    QVERIFY(!QFileInfo::exists(folderOf(toSetAside)));

    // Killed before its first write: its lock names a program that is gone.
    const QString killed = dir.filePath(QStringLiteral("session-1-1-1.json"));
    QVERIFY(QDir().mkpath(folderOf(killed)));
    QVERIFY(keep(folderOf(killed)));
    {
        QFile lock(killed + QStringLiteral(".lock"));
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.write(QByteArray::number(std::numeric_limits<int>::max() - 1) + '\n'
                   + QCoreApplication::applicationName().toUtf8() + '\n' + QSysInfo::machineHostName().toUtf8() + '\n');
    }
    // A folder nothing refers to.
    const QString stray = folderOf(dir.filePath(QStringLiteral("session-2-2-2.json")));
    QVERIFY(QDir().mkpath(stray));
    // Set aside by a program killed before it moved the folder with the journal.
    const QString halfAside = dir.filePath(QStringLiteral("session-3-3-3.json"));
    QVERIFY(QDir().mkpath(folderOf(halfAside)));
    QVERIFY(QFile(halfAside + QStringLiteral(".mis-de-cote-20261216-000000-000")).open(QIODevice::WriteOnly));

    SessionJournal::removeLeftovers(dir.path());
    QVERIFY(!QFileInfo::exists(killed + QStringLiteral(".lock")));
    QVERIFY(!QFileInfo::exists(folderOf(killed)));
    QVERIFY(!QFileInfo::exists(stray));
    QVERIFY(QFileInfo(folderOf(halfAside)).isDir());
    QVERIFY(QFileInfo::exists(running->pagesFolder() + QStringLiteral("/1.mhtml")));
    QVERIFY(QFileInfo::exists(running->path() + QStringLiteral(".lock")));
    QVERIFY(QFileInfo::exists(folderOf(orphan) + QStringLiteral("/1.mhtml")));
    QVERIFY(QFileInfo::exists(folderOf(aside) + QStringLiteral("/1.mhtml")));
    QCOMPARE(SessionJournal::orphans(dir.path()), QStringList{orphan});

    // Its session brought back elsewhere, the orphan goes with its folder.
    SessionJournal::remove(orphan);
    QVERIFY(!QFileInfo::exists(orphan));
    QVERIFY(!QFileInfo::exists(folderOf(orphan)));
}

// The session is taken from the engine and the lists: a change of a page's
// state alone is written, a page waiting for a login counts as waiting, and
// brought back in another program it waits in line again.
void TstLinks::sessionKeptBesideTheEngine()
{
    QTemporaryDir dir;
    RecordingErrorReport errors;
    CountingBeeper beeper;
    auto first = std::make_unique<Program>(errors, beeper);
    first->keeper.start(dir.path(), [](const Session &) { return false; });
    QVERIFY(first->keeper.journal());
    EntryList list;
    for (const char *address : {"http://a/1", "http://a/2", "http://a/3"})
        list.append(address);
    first->engine.OpenList(list);
    first->browser(2)->complete(QStringLiteral("One"));
    first->browser(3)->awaitLogin();
    const auto state = [&](int page) { return first->keeper.capture().pages.at(size_t(page)).state; };
    QCOMPARE(state(0), Session::Page::State::Loaded);
    QCOMPARE(state(1), Session::Page::State::Waiting);
    QCOMPARE(state(2), Session::Page::State::Waiting);

    // Only the engine changed: the journal hears it.
    first->keeper.journal()->writeNow();
    const int writes = first->keeper.journal()->writes();
    first->browser(4)->complete(QStringLiteral("Three"));
    QVERIFY(waitFor([&] { return first->keeper.journal()->writes() > writes; }, 5000));
    QCOMPARE(readJournal(first->keeper.journal()->path()).pages.at(2).text, QStringLiteral("Three"));

    // A bad end; the next program brings it back.
    first.reset();
    Program second(errors, beeper);
    second.host.limit = 0;
    second.keeper.start(dir.path(), [](const Session &) { return true; });
    QCOMPARE(second.engine.lbAttente().count(), 3);
    QCOMPARE(second.engine.tvArbre().root(1)->text, QStringLiteral("http://a/2"));
    QVERIFY(errors.errors.isEmpty());
    second.keeper.finish();
}

namespace {
// What the engine writes for a page: an archive with its document.
QByteArray archiveOf(const QString &title)
{
    return QStringLiteral("From: <Saved by Blink>\r\n"
                          "Snapshot-Content-Location: http://a/\r\n"
                          "Subject: %1\r\n"
                          "MIME-Version: 1.0\r\n"
                          "Content-Type: multipart/related;\r\n"
                          "\ttype=\"text/html\";\r\n"
                          "\tboundary=\"----MultipartBoundary--k----\"\r\n"
                          "\r\n"
                          "------MultipartBoundary--k----\r\n"
                          "Content-Type: text/html\r\n"
                          "Content-Location: http://a/\r\n"
                          "\r\n"
                          "<html><head><title>%1</title></head><body>%1</body></html>\r\n"
                          "------MultipartBoundary--k------\r\n")
        .arg(title)
        .toUtf8();
}
} // namespace

void TstLinks::keptPagesComeBackFromDisk_data()
{
    // What became of the second page's file before the next start.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("fromDisk");
    QTest::newRow("left as written") << "" << true;
    QTest::newRow("removed") << "removed" << false;
    QTest::newRow("cut short") << "cut" << false;
    QTest::newRow("emptied") << "emptied" << false;
    QTest::newRow("named outside the folder") << "outside" << false;
    QTest::newRow("named for two pages") << "twice" << false;
}

// After a bad end, each page that had loaded comes back from the file that kept
// it, moved into the new session's folder, its site not asked; one whose file
// is gone or cut short is loaded from its site and says so; the others come
// back all the same, a closed page stays closed, a waiting page waits.
void TstLinks::keptPagesComeBackFromDisk()
{
    QFETCH(QString, fault);
    QFETCH(bool, fromDisk);
    QTemporaryDir dir;
    RecordingErrorReport errors;
    CountingBeeper beeper;
    auto first = std::make_unique<Program>(errors, beeper);
    first->keeper.start(dir.path(), [](const Session &) { return false; });
    QVERIFY(first->keeper.journal());
    const QString folder = first->keeper.journal()->pagesFolder();
    EntryList list;
    for (const char *address : {"http://a/1", "http://a/2", "http://a/3", "http://a/4"})
        list.append(address);
    first->host.limit = 4;
    first->engine.OpenList(list);
    const auto keep = [&](int tab, const QString &name, const QString &title) {
        QFile file(QDir(folder).filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write(archiveOf(title)) > 0);
        file.close();
        first->browser(tab)->complete(title);
        first->browser(tab)->keep(file.fileName());
    };
    keep(2, QStringLiteral("1.mhtml"), QStringLiteral("One"));
    keep(3, QStringLiteral("2.mhtml"), QStringLiteral("Two"));
    keep(5, QStringLiteral("3.mhtml"), QStringLiteral("Four"));
    first->engine.ClosePage(PageOf(first->engine.PageControl().at(5)));
    // The user hid the first page's tab.
    first->engine.ActivateTab(first->engine.PageControl().at(2));
    first->engine.HideActiveTab();
    first->keeper.journal()->writeNow();
    Session written = readJournal(first->keeper.journal()->path());
    QCOMPARE(written.pages.at(0).kept, QStringLiteral("1.mhtml"));
    QCOMPARE(written.pages.at(1).kept, QStringLiteral("2.mhtml"));
    QCOMPARE(written.pages.at(2).kept, QString());
    QCOMPARE(written.pages.at(3).state, Session::Page::State::Closed);
    const QString journal = first->keeper.journal()->path();
    first.reset();

    const QString second = QDir(folder).filePath(QStringLiteral("2.mhtml"));
    if (fault == QLatin1String("removed")) {
        QVERIFY(QFile::remove(second));
    } else if (fault == QLatin1String("cut") || fault == QLatin1String("emptied")) {
        QFile file(second);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.resize(fault == QLatin1String("cut") ? file.size() - 12 : 0));
    } else if (fault == QLatin1String("twice")) {
        // One file for two pages would go with the first of them.
        written.pages.at(1).kept = written.pages.at(0).kept;
        QVERIFY(SessionJournal::writeWhole(journal, SessionCodec::encode(written)));
    } else if (fault == QLatin1String("outside")) {
        // A journal that names a file elsewhere is not followed there.
        QVERIFY(QFile::copy(second, dir.filePath(QStringLiteral("2.mhtml"))));
        written.pages.at(1).kept = QStringLiteral("../2.mhtml");
        QVERIFY(SessionJournal::writeWhole(journal, SessionCodec::encode(written)));
    }

    Program next(errors, beeper);
    next.host.limit = 0;
    next.keeper.start(dir.path(), [](const Session &) { return true; });
    QVERIFY(errors.errors.isEmpty());
    const QString now = next.keeper.journal()->pagesFolder();
    QVERIFY(!QFileInfo::exists(folder));
    const TPage *one = PageOf(next.engine.tvArbre().root(0));
    const TPage *two = PageOf(next.engine.tvArbre().root(1));
    QVERIFY(one && two);
    QVERIFY(one->Loaded);
    QCOMPARE(next.browser(2)->restoredFrom, (QStringList{QDir(now).filePath(QStringLiteral("1.mhtml")),
                                                         QStringLiteral("http://a/1"), QStringLiteral("One")}));
    QVERIFY(next.browser(2)->navigations.isEmpty());
    QCOMPARE(next.engine.PageControl().at(2)->caption, QStringLiteral("One"));
    QVERIFY(!next.engine.PageControl().at(2)->tabVisible);
    QCOMPARE(next.engine.PageControl().at(3)->tabVisible, fromDisk);
    QCOMPARE(two->Loaded, fromDisk);
    QCOMPARE(next.browser(3)->restoredFrom.isEmpty(), !fromDisk);
    const QModelIndex row = next.engine.treeModel()->index(1, 0);
    QCOMPARE(row.data(Qt::AccessibleDescriptionRole).toString().startsWith(QStringLiteral("Copie gardée perdue")),
             !fromDisk);
    // In line: the page that waited, and the one whose copy was lost.
    QCOMPARE(next.engine.lbAttente().count(), fromDisk ? 1 : 2);
    QVERIFY(!PageOf(next.engine.tvArbre().root(3)));
    // Brought back, the page names its file in the new journal.
    QCOMPARE(next.keeper.capture().pages.at(0).kept, QStringLiteral("1.mhtml"));

    // Loaded from its site at last, the lost mark goes, even when the load
    // is to be tried again.
    if (!fromDisk) {
        next.host.limit = 4;
        next.engine.LoadNext();
        next.browser(3)->finish(LoadOutcome{LoadOutcome::Kind::HttpError, 503, {}, {}, {}});
        QVERIFY(row.data(Qt::AccessibleDescriptionRole).toString().endsWith(QStringLiteral("nouvel essai prévu")));
    }
    next.keeper.finish();
    QVERIFY(!QFileInfo::exists(now));
}

// Of journals left by bad ends, the one written last is offered first, whatever
// their names.
void TstLinks::orphansNewestFirst()
{
    QTemporaryDir dir;
    RecordingErrorReport errors;
    QStringList left;
    for (int i = 0; i < 2; ++i) {
        SessionJournal journal(
            dir.path(), [] { return sessionWith(1); }, errors);
        QVERIFY(journal.start());
        journal.writeNow();
        left.append(journal.path());
    }
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < 2; ++i) {
        QFile file(left.at(i));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(now.addSecs(i == 0 ? -3600 : 0), QFileDevice::FileModificationTime));
    }
    QCOMPARE(SessionJournal::orphans(dir.path()), (QStringList{left.at(1), left.at(0)}));
}

#include "tst_links.moc"
