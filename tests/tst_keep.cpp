// What becomes of a completed document in the adapter over the real browser
// engine: let go under the live-page budget, kept on disk as a copy, shown again
// from it, and what happens when the disk or the copy fails.
#include "adapterfixture.h"
#include "offlinecopy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>

class TstKeep : public QObject, private AdapterFixture
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { startCase(); }
    void cleanupTestCase() { endCase(); }
    void init() { QVERIFY(startTest()); }
    void cleanup() { endTest(); }

    void requestWithoutLoadLooksAtTheBudget();
    void discardedPageNavigated_data();
    void discardedPageNavigated();
    void staleDiscardAnswersAreIgnored();
    void snapshotGoneComesFromItsSite();
    void snapshotActsAsThePage();
    void documentsThatCannotBeKeptStay_data();
    void documentsThatCannotBeKeptStay();
    void everyPageReadIsKept();
    void copiesWaitForTheLoads_data();
    void copiesWaitForTheLoads();
    void keptPageComesBackWithoutItsSite();
};

// A request that ends with nothing loaded (here a step back the engine skips)
// leaves a page that counts in the budget again: the budget looks at once,
// though nothing else happens.
void TstKeep::requestWithoutLoadLooksAtTheBudget()
{
    Adapter &a = *m_adapter;
    m_server->setPage(QStringLiteral("/doc"), QStringLiteral("Doc"), QStringLiteral("<p id=part>part</p>"));
    QVERIFY(a.load(m_server->url(QStringLiteral("/doc"))));
    // A history entry a script made with no click: the engine skips it.
    a.browser->runJavaScript(QStringLiteral("location.hash = 'part';"));
    QVERIFY(waitFor([&] { return evaluate(a.browser.get(), QStringLiteral("history.length")).toInt() == 2; }));
    a.browser->GoBack();
    QVERIFY(a.browser->Busy());
    // The budget looks while the page is busy: nothing to let go.
    m_factory->setLivePageBudget(0);
    QVERIFY(waitFor([&] { return !m_factory->budgetCheckPending(); }));
    QVERIFY(a.browser->Busy());
    QVERIFY(!a.browser->discarded());
    QVERIFY(waitFor([&] { return !a.browser->Busy(); }, 5000));
    QVERIFY(waitFor([&] { return a.browser->discarded(); }, 5000));
    QCOMPARE(a.completions.count(), 1);
}

void TstKeep::discardedPageNavigated_data()
{
    QTest::addColumn<bool>("showWhileLoading");
    QTest::newRow("out of view") << false;
    QTest::newRow("shown while it loads") << true;
}

// A discarded page asked to load completes that load once, as any page, and is
// a page as any other afterwards: its navigations are the program's to allow.
void TstKeep::discardedPageNavigated()
{
    QFETCH(bool, showWhileLoading);
    Adapter &a = *m_adapter;
    m_server->setPage(QStringLiteral("/d"), QStringLiteral("D"), QStringLiteral("<a id=link href='/next'>next</a>"));
    m_server->setPage(QStringLiteral("/next"), QStringLiteral("Next"));
    m_factory->setLivePageBudget(0);
    QVERIFY(a.load(m_server->url(QStringLiteral("/d"))));
    QVERIFY(waitFor([&] { return a.browser->discarded(); }));
    a.completions.clear();

    a.browser->Navigate(m_server->url(QStringLiteral("/d")).toString());
    QVERIFY(a.browser->Busy());
    QVERIFY(!a.browser->discarded());
    if (showWhileLoading)
        a.show();
    QVERIFY(waitFor([&] { return a.completions.count() == 1; }, 10000));
    QVERIFY(!a.browser->restoring());
    // Fetched again (twice at times: the engine starts bringing the old
    // document back before the load asked for replaces it).
    QVERIFY(m_server->requestCount(QStringLiteral("/d")) >= 2);
    QCOMPARE(a.browser->LocationName(), QStringLiteral("D"));

    a.show();
    QVERIFY(waitFor([&] {
        return evaluate(a.browser.get(), QStringLiteral("document.readyState + document.title"))
               == QStringLiteral("completeD");
    }));
    a.refuse = [](const QUrl &) { return true; };
    const QUrl next = m_server->url(QStringLiteral("/next"));
    a.browser->runJavaScript(QStringLiteral("document.getElementById('link').click();"));
    QVERIFY(waitFor([&] { return a.asked.contains(next); }));
    QVERIFY(a.settled());
    QCOMPARE(a.completions.count(), 1);
    QCOMPARE(m_server->requestCount(QStringLiteral("/next")), 0);
}

// A page let go whose snapshot went behind the program's back comes back from
// its site, as its document, not as the engine's error for a missing file.
void TstKeep::snapshotGoneComesFromItsSite()
{
    Adapter &a = *m_adapter;
    m_server->setPage(QStringLiteral("/s"), QStringLiteral("S"));
    QVERIFY(a.load(m_server->url(QStringLiteral("/s"))));
    // Kept as it settled, then let go with that copy.
    QVERIFY(waitFor([&] { return !a.browser->keptDocument().isEmpty(); }));
    m_factory->setLivePageBudget(0);
    QVERIFY(waitFor([&] { return a.browser->discarded(); }));
    const QFileInfoList kept =
        QDir(m_factory->snapshotFolder()).entryInfoList({QStringLiteral("*.mhtml")}, QDir::Files, QDir::Time);
    QVERIFY(!kept.isEmpty());
    QVERIFY(QFile::remove(kept.first().filePath()));
    QSignalSpy renamed(a.browser.get(), &BrowserControl::DocumentKept);

    a.show();
    QVERIFY(waitFor([&] { return !a.browser->restoring() && !a.browser->discarded(); }, 10000));
    QVERIFY(waitFor([&] {
        return evaluate(a.browser.get(), QStringLiteral("document.readyState + document.title"))
               == QStringLiteral("completeS");
    }));
    QCOMPARE(m_server->requestCount(QStringLiteral("/s")), 2);
    QCOMPARE(a.completions.count(), 1);
    // The session hears its copy went, then that it is kept anew.
    QVERIFY(waitFor([&] { return !a.browser->keptDocument().isEmpty(); }));
    QCOMPARE(renamed.count(), 2);
    QVERIFY(QFileInfo::exists(a.browser->keptDocument()));
}

// The page is asked whether it may be let go; an answer that comes after the
// page was shown again, or after a later question, is not acted on.
void TstKeep::staleDiscardAnswersAreIgnored()
{
    Adapter &a = *m_adapter;
    m_server->setPage(QStringLiteral("/long"), QStringLiteral("Long"), longBody());
    QVERIFY(a.load(m_server->url(QStringLiteral("/long"))));
    a.show();
    QWidget *view = a.browser->shownView();
    QVERIFY(waitFor([&] { return evaluate(a.browser.get(), QStringLiteral("innerWidth")).toInt() == view->width(); }));
    a.hide();
    a.showOther(*m_factory);

    // Shown again before the answer: the page stays.
    QCOMPARE(a.browser->discard(), WebEngineBrowser::LetGo::Asked);
    QVERIFY(a.browser->discardPending());
    view->show();
    view->hide();
    a.showOther(*m_factory);
    QVERIFY(a.settled());
    QCOMPARE(a.browser->documentLife(), WebEngineBrowser::DocumentLife::Live);

    // Asked, then scrolled, then asked again, before either answer is in: the
    // page goes with the second answer, where the reader left it.
    QCOMPARE(a.browser->discard(), WebEngineBrowser::LetGo::Asked);
    view->show();
    a.browser->runJavaScript(QStringLiteral("scrollTo(0, 3000)"));
    view->hide();
    a.showOther(*m_factory);
    QCOMPARE(a.browser->discard(), WebEngineBrowser::LetGo::Asked);
    QVERIFY(waitFor([&] { return a.browser->discarded(); }));

    view->show();
    QVERIFY(waitFor([&] { return !a.browser->restoring(); }));
    QVERIFY(waitFor([&] { return evaluate(a.browser.get(), QStringLiteral("scrollY")).toInt() == 3000; }));
    QCOMPARE(a.completions.count(), 1);
}

// A page brought back from its snapshot, with its site gone, acts as the page
// did: a link to one of its sections scrolls there, a link elsewhere is the
// program's to allow, and there is no history to step back into.
void TstKeep::snapshotActsAsThePage()
{
    Adapter &a = *m_adapter;
    m_server->setPage(QStringLiteral("/doc"), QStringLiteral("Doc"),
                      QStringLiteral("<a id=section href='#part'>to the part</a> <a id=away href='/away'>away</a>")
                          + longBody() + QStringLiteral("<p id=part>part</p>"));
    const QUrl away = m_server->url(QStringLiteral("/away"));
    QVERIFY(a.load(m_server->url(QStringLiteral("/doc"))));
    a.show();
    a.hide();
    a.showOther(*m_factory);
    m_factory->setLivePageBudget(0);
    QVERIFY(waitFor([&] { return a.browser->discarded(); }));
    m_server.reset();

    a.show();
    QVERIFY(waitFor([&] { return !a.browser->restoring(); }, 10000));
    QVERIFY(a.browser->showsSnapshot());
    QCOMPARE(a.browser->LocationName(), QStringLiteral("Doc"));
    a.refuse = [](const QUrl &) { return true; };
    a.asked.clear();
    a.browser->runJavaScript(QStringLiteral("document.getElementById('section').click();"));
    QVERIFY(waitFor([&] { return evaluate(a.browser.get(), QStringLiteral("scrollY")).toInt() > 0; }));
    a.browser->runJavaScript(QStringLiteral("document.getElementById('away').click();"));
    QVERIFY(waitFor([&] { return a.asked.contains(away); }));
    QCOMPARE(a.asked, QList<QUrl>{away});
    a.browser->GoBack();
    QVERIFY(!a.browser->Busy());
    QCOMPARE(a.completions.count(), 1);
}

void TstKeep::documentsThatCannotBeKeptStay_data()
{
    QTest::addColumn<QString>("why");
    // How often the user is told the disk refused to keep pages.
    QTest::addColumn<int>("reported");
    QTest::newRow("its load failed") << "failed" << 0;
    QTest::newRow("its snapshot cannot be written") << "unwritable" << 1;
    QTest::newRow("a folder where a file is") << "under a file" << 1;
    QTest::newRow("the disk is full") << "full" << 1;
}

namespace {
// A small file system of its own, filled up; none where it cannot be made (it
// takes the right to mount).
struct FullDisk
{
    explicit FullDisk(const QString &where) : folder(where)
    {
        QDir().mkpath(folder);
        QProcess mount;
        mount.start(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                              QStringLiteral("size=64k"), QStringLiteral("tmpfs"), folder});
        mounted = mount.waitForFinished(10000) && mount.exitStatus() == QProcess::NormalExit && mount.exitCode() == 0;
        if (!mounted)
            return;
        QFile filler(folder + QStringLiteral("/filler"));
        if (filler.open(QIODevice::WriteOnly)) {
            const QByteArray block(4096, 'x');
            while (filler.write(block) == block.size() && filler.flush()) {
            }
        }
    }
    ~FullDisk()
    {
        if (mounted)
            QProcess::execute(QStringLiteral("umount"), {folder});
    }
    QString folder;
    bool mounted = false;
};
} // namespace

// A page whose document cannot be kept as it was read is not let go: brought
// back, it would be fetched again. The disk's refusal is told once, however
// many pages it refuses.
void TstKeep::documentsThatCannotBeKeptStay()
{
    QFETCH(QString, why);
    QFETCH(int, reported);
    Adapter &a = *m_adapter;
    QStringList told;
    m_factory->setKeepFailureReport([&told](const QString &text) { told.append(text); });
    const auto untold = qScopeGuard([&] { m_factory->setKeepFailureReport({}); });
    m_server->setPage(QStringLiteral("/doc"), QStringLiteral("Doc"));
    m_server->setPage(QStringLiteral("/doc2"), QStringLiteral("Doc 2"));
    QUrl url = m_server->url(QStringLiteral("/doc"));
    QTemporaryDir scratch;
    std::unique_ptr<FullDisk> full;
    if (why == QLatin1String("failed")) {
        // A port nothing listens on any more.
        TestServer gone;
        QVERIFY(gone.start());
        url = gone.url(QStringLiteral("/doc"));
    } else if (why == QLatin1String("unwritable")) {
        m_factory->setSnapshotFolder(m_settings->snapshotFolder() + QStringLiteral("/no such folder"));
    } else if (why == QLatin1String("under a file")) {
        QFile file(scratch.filePath(QStringLiteral("file")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        m_factory->setSnapshotFolder(file.fileName() + QStringLiteral("/pages"));
    } else {
        full = std::make_unique<FullDisk>(scratch.filePath(QStringLiteral("full")));
        if (!full->mounted)
            QSKIP("no small file system can be mounted here");
        m_factory->setSnapshotFolder(full->folder);
    }
    QVERIFY(a.load(url));
    a.show();
    a.hide();
    a.showOther(*m_factory);
    m_factory->setLivePageBudget(0);
    QVERIFY(waitFor([&] { return a.browser->keptAlive() || a.browser->discarded(); }, 15000));
    QVERIFY(!a.browser->discarded());
    QVERIFY(a.browser->keptDocument().isEmpty());
    if (why != QLatin1String("failed")) {
        // Refused once, a page is not offered to the disk again.
        m_factory->setLivePageBudget(8);
        Adapter second(*m_factory);
        QVERIFY(second.load(m_server->url(QStringLiteral("/doc2"))));
        QVERIFY(waitFor([&] { return second.browser->keptAlive(); }, 15000));
    }
    QCOMPARE(told.size(), reported);
    if (reported)
        QVERIFY2(told.first().startsWith(QStringLiteral("Les pages lues ne peuvent pas être gardées sur le disque")),
                 qPrintable(told.first()));
}

// Each page that completes is written to disk as it is; a reload writes the
// new document in the old one's place, a failed load keeps none, and a page
// let go is shown again from that same file.
void TstKeep::everyPageReadIsKept()
{
    Adapter &a = *m_adapter;
    m_server->setPage(QStringLiteral("/k"), QStringLiteral("K"), QStringLiteral("<p>Kept words</p>"));
    const auto files = [&] {
        return QDir(m_factory->snapshotFolder()).entryList({QStringLiteral("*.mhtml")}, QDir::Files);
    };
    const QStringList before = files();
    QVERIFY(a.load(m_server->url(QStringLiteral("/k"))));
    QVERIFY(waitFor([&] { return !a.browser->keptDocument().isEmpty(); }));
    const QString first = a.browser->keptDocument();
    QVERIFY(OfflineCopy::isWholeFile(first));
    {
        QFile file(first);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().contains("Kept words"));
    }

    // Its history stays: the copy is no step of it.
    m_server->setPage(QStringLiteral("/k2"), QStringLiteral("K2"));
    QVERIFY(a.load(m_server->url(QStringLiteral("/k2"))));
    const qsizetype before2 = a.completions.count();
    a.browser->GoBack();
    QVERIFY(waitFor([&] { return a.completions.count() > before2; }));
    QCOMPARE(a.browser->LocationName(), QStringLiteral("K"));
    QVERIFY(waitFor([&] { return !a.browser->keptDocument().isEmpty(); }));
    const QString back = a.browser->keptDocument();

    QSignalSpy kept(a.browser.get(), &BrowserControl::DocumentKept);
    a.browser->Refresh2();
    QVERIFY(waitFor([&] { return a.completions.count() == 4; }));
    QVERIFY(waitFor([&] { return !a.browser->keptDocument().isEmpty(); }));
    QVERIFY(a.browser->keptDocument() != back);
    QVERIFY(!QFileInfo::exists(first));
    QVERIFY(!QFileInfo::exists(back));
    QVERIFY(!kept.isEmpty());

    // Let go: never a second copy. One nobody saw goes with the copy it
    // has; one the reader saw is written again, in its old copy's place.
    const QString second = a.browser->keptDocument();
    QCOMPARE(files().size(), before.size() + 1);
    Adapter unseen(*m_factory);
    m_server->setPage(QStringLiteral("/u"), QStringLiteral("U"));
    QVERIFY(unseen.load(m_server->url(QStringLiteral("/u"))));
    QVERIFY(waitFor([&] { return !unseen.browser->keptDocument().isEmpty(); }));
    const QString its = unseen.browser->keptDocument();
    const int asked = m_server->requestCount(QStringLiteral("/k"));
    a.show();
    a.hide();
    a.showOther(*m_factory);
    m_factory->setLivePageBudget(0);
    QVERIFY(waitFor([&] { return a.browser->discarded() && unseen.browser->discarded(); }));
    QCOMPARE(unseen.browser->keptDocument(), its);
    QVERIFY(!a.browser->keptDocument().isEmpty());
    QVERIFY(a.browser->keptDocument() != second);
    QVERIFY(!QFileInfo::exists(second));
    QCOMPARE(files().size(), before.size() + 2);
    a.show();
    QVERIFY(waitFor([&] { return !a.browser->restoring() && a.browser->showsSnapshot(); }));
    QCOMPARE(m_server->requestCount(QStringLiteral("/k")), asked);

    // A load that fails keeps nothing, the old document's copy included.
    const QString third = a.browser->keptDocument();
    QUrl nowhere;
    {
        TestServer gone;
        QVERIFY(gone.start());
        nowhere = gone.url(QStringLiteral("/k"));
    }
    QVERIFY(a.load(nowhere));
    QVERIFY(a.browser->keptDocument().isEmpty());
    QVERIFY(!QFileInfo::exists(third));

    // A document that refreshes itself is kept once its refresh came, never
    // before: writing it would stop the refresh.
    TestRoute refreshing;
    refreshing.body = "<html><head><title>Soon</title><meta http-equiv='refresh' content='3;url=/k'></head>"
                      "<body>soon</body></html>";
    m_server->setRoute(QStringLiteral("/soon"), refreshing);
    a.refuse = [](const QUrl &url) { return url.path() == QLatin1String("/k"); };
    QVERIFY(a.load(m_server->url(QStringLiteral("/soon"))));
    QVERIFY(waitFor([&] { return a.asked.contains(m_server->url(QStringLiteral("/k"))); }, 10000));
    QVERIFY(waitFor([&] { return !a.browser->keptDocument().isEmpty(); }, 10000));
}

// A page of a session that ended badly comes back from the file that kept it:
// titled, read as loaded at once, its site asked for nothing until the user
// reloads it.
void TstKeep::copiesWaitForTheLoads_data()
{
    QTest::addColumn<bool>("waitedTooLong");
    QTest::addColumn<int>("others");
    QTest::newRow("until the loads are over") << false << 0;
    QTest::newRow("until it has waited its longest") << true << 0;
    // More than are written at once: each written frees a place for the next.
    QTest::newRow("four, once the loads are over") << false << 3;
}

// A settled document's copy is not written while another page loads: it
// waits until the loads are over, or until it has waited its longest.
void TstKeep::copiesWaitForTheLoads()
{
    QFETCH(bool, waitedTooLong);
    QFETCH(int, others);
    Adapter &a = *m_adapter;
    m_factory->setCopyWaitLimit(std::chrono::milliseconds(waitedTooLong ? 1500 : 600000));
    TestRoute held;
    held.body = "<p>late</p>";
    held.hold = true;
    // An answer with no copy to keep: once the loads are over, only the
    // copies written make room for the others.
    if (others > 0)
        held.status = 404;
    m_server->setRoute(QStringLiteral("/held"), held);
    m_server->setPage(QStringLiteral("/k"), QStringLiteral("K"), QStringLiteral("<p>Kept words</p>"));
    Adapter loading(*m_factory);
    loading.browser->Navigate(m_server->url(QStringLiteral("/held")).toString());
    QVERIFY(waitUntil(m_server.get(), &TestServer::held, [&] { return m_server->heldCount() == 1; }));
    QVERIFY(a.load(m_server->url(QStringLiteral("/k"))));
    std::deque<Adapter> more;
    for (int i = 0; i < others; ++i) {
        const QString path = QStringLiteral("/k%1").arg(i);
        m_server->setPage(path, QStringLiteral("K%1").arg(i));
        QVERIFY(more.emplace_back(*m_factory).load(m_server->url(path)));
    }
    QVERIFY(loading.browser->Busy());
    if (!waitedTooLong) {
        // Settled, and waiting.
        QVERIFY(waitFor([&] {
            return a.browser->copyWaiting()
                   && std::all_of(more.begin(), more.end(), [](Adapter &o) { return o.browser->copyWaiting(); });
        }));
        QVERIFY(a.browser->keptDocument().isEmpty());
        QVERIFY(!a.browser->copyUnderWay());
        m_server->releaseAll();
        QVERIFY(waitFor([&] { return !loading.browser->Busy(); }, 10000));
    }
    QVERIFY(waitFor([&] { return !a.browser->keptDocument().isEmpty(); }, 10000));
    QVERIFY(!a.browser->copyWaiting());
    QCOMPARE(loading.browser->Busy(), waitedTooLong);
    for (Adapter &other : more)
        QVERIFY(waitFor([&] { return !other.browser->keptDocument().isEmpty(); }, 10000));
    m_server->releaseAll();
}

void TstKeep::keptPageComesBackWithoutItsSite()
{
    Adapter &a = *m_adapter;
    m_server->setPage(QStringLiteral("/r"), QStringLiteral("R"), QStringLiteral("<p>Read before</p>"));
    const QUrl url = m_server->url(QStringLiteral("/r"));
    QVERIFY(a.load(url));
    QVERIFY(waitFor([&] { return !a.browser->keptDocument().isEmpty(); }));
    // Another program's session, in a folder of its own: the page that wrote
    // it is gone, and its files are numbered past this program's.
    QTemporaryDir session;
    const QString copy = session.filePath(QStringLiteral("1000000.mhtml"));
    const QString second = session.filePath(QStringLiteral("999.mhtml"));
    QVERIFY(QFile::copy(a.browser->keptDocument(), copy));
    QVERIFY(QFile::copy(a.browser->keptDocument(), second));
    m_adapter.reset();
    m_factory->setSnapshotFolder(session.path());

    Adapter b(*m_factory);
    b.browser->restoreKept(copy, url.toString(), QStringLiteral("R"));
    QCOMPARE(b.browser->LocationName(), QStringLiteral("R"));
    QCOMPARE(b.browser->keptDocument(), copy);
    QVERIFY(b.browser->discarded());
    QVERIFY(!b.browser->Busy());
    b.show();
    QVERIFY(waitFor([&] { return !b.browser->restoring() && b.browser->showsSnapshot(); }, 10000));
    QVERIFY(waitFor([&] {
        return evaluate(b.browser.get(), QStringLiteral("document.title + document.body.innerText"))
               == QStringLiteral("RRead before");
    }));
    QCOMPARE(m_server->requestCount(QStringLiteral("/r")), 1);
    QCOMPARE(b.completions.count(), 0);

    // Only the user's reload asks the site; what it reads is kept in a file
    // of its own, never over one that was there.
    b.browser->Refresh2();
    QVERIFY(waitFor([&] { return b.completions.count() == 1; }));
    QCOMPARE(m_server->requestCount(QStringLiteral("/r")), 2);
    QVERIFY(!QFileInfo::exists(copy));
    QVERIFY(waitFor([&] { return !b.browser->keptDocument().isEmpty(); }));
    QVERIFY(QFileInfo(b.browser->keptDocument()).completeBaseName().toULongLong() > 1000000);

    // Reloaded before it was ever shown.
    Adapter c(*m_factory);
    c.browser->restoreKept(second, url.toString(), QStringLiteral("R"));
    c.browser->Refresh2();
    QVERIFY(waitFor([&] { return c.completions.count() == 1; }));
    QCOMPARE(m_server->requestCount(QStringLiteral("/r")), 3);
    QCOMPARE(c.browser->LocationName(), QStringLiteral("R"));
}

int main(int argc, char **argv)
{
    return runAdapterTest<TstKeep>(argc, argv);
}

#include "tst_keep.moc"
