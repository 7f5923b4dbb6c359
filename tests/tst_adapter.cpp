// The adapter over the real browser engine on its own: one browser, no window and
// no page engine over it, against pages served on 127.0.0.1. The program's answer
// to each navigation is the test's to give.
#include "application.h"
#include "offlinecopy.h"
#include "testserver.h"
#include "wait.h"
#include "webenginebrowser.h"
#include "webenginefactory.h"
#include "webpage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

// A fresh browser with the navigations it asked about, and a widget to show its
// view in when a test needs the page on screen.
struct Adapter
{
    explicit Adapter(WebEngineBrowserFactory &factory)
        : browser(static_cast<WebEngineBrowser *>(factory.createBrowser(nullptr)))
    {
        QObject::connect(browser.get(), &BrowserControl::BeforeNavigate2, browser.get(),
                         [this](BrowserControl *, const QString &url, NavigationOrigin, bool *cancel) {
                             asked.append(QUrl(url));
                             *cancel = refuse && refuse(QUrl(url));
                         });
        host.resize(900, 700);
    }

    // Asks for url and waits for its completion.
    bool load(const QUrl &url) { return load(url.toString()); }
    // The same for a list entry's text as it stands.
    bool load(const QString &entry)
    {
        const qsizetype before = completions.count();
        browser->Navigate(entry);
        return waitFor([&] { return completions.count() > before; }, 10000);
    }
    void show()
    {
        QWidget *view = browser->view(&host);
        host.show();
        view->show();
    }
    void hide() { browser->shownView()->hide(); }
    // Another page comes into view: this one is no longer the page in view.
    void showOther(WebEngineBrowserFactory &factory)
    {
        if (!other)
            other.reset(static_cast<WebEngineBrowser *>(factory.createBrowser(nullptr)));
        QWidget *view = other->view(&host);
        view->hide();
        view->show();
    }
    // Every script asked for so far has run and answered.
    bool settled() { return evaluate(browser.get(), QStringLiteral("1")).toInt() == 1; }

    QWidget host;
    std::unique_ptr<WebEngineBrowser> browser;
    std::unique_ptr<WebEngineBrowser> other;
    QSignalSpy completions{browser.get(), &BrowserControl::DocumentComplete};
    // Navigations the program is to refuse; none when empty.
    std::function<bool(const QUrl &)> refuse;
    QList<QUrl> asked;
};

} // namespace

class TstAdapter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void busyFromTheRequest_data();
    void busyFromTheRequest();
    void stallTimeCountsFromLastProgress_data();
    void stallTimeCountsFromLastProgress();
    void refusals_data();
    void refusals();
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
    void outcomes_data();
    void outcomes();
    void logins_data();
    void logins();
    void oneLoginForASite();
    void declinedSiteAskedAgainByTheNextLoads();
    void unseenPagesLaidOutAtTheShownWidth_data();
    void unseenPagesLaidOutAtTheShownWidth();
    void unseenPagesLoadAtTheProgramsPriority();

private:
    std::vector<std::unique_ptr<Adapter>> startBehindOneLogin(const QString &prefix, std::optional<Login> answer,
                                                              int &asked);

    std::unique_ptr<WebEngineBrowserFactory> m_factory;
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<Adapter> m_adapter;
    std::unique_ptr<FactorySettings> m_settings;
};

void TstAdapter::initTestCase()
{
    m_factory = std::make_unique<WebEngineBrowserFactory>();
    m_settings = std::make_unique<FactorySettings>(*m_factory);
}

void TstAdapter::cleanupTestCase()
{
    m_settings.reset();
    m_factory.reset();
}

void TstAdapter::init()
{
    m_server = std::make_unique<TestServer>();
    QVERIFY(m_server->start());
    m_adapter = std::make_unique<Adapter>(*m_factory);
}

void TstAdapter::cleanup()
{
    m_adapter.reset();
    m_server.reset();
    m_settings->restore();
}

void TstAdapter::busyFromTheRequest_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("title");
    QTest::newRow("reload") << "reload"
                            << "H2";
    QTest::newRow("back") << "back"
                          << "H1";
    QTest::newRow("forward") << "forward"
                             << "H3";
}

// Each request reads as busy from the moment it is asked until it completes,
// once.
void TstAdapter::busyFromTheRequest()
{
    QFETCH(QString, request);
    QFETCH(QString, title);
    Adapter &a = *m_adapter;
    for (int i = 1; i <= 3; ++i)
        m_server->setPage(QStringLiteral("/h%1").arg(i), QStringLiteral("H%1").arg(i));
    // History on both sides of /h2.
    for (int i = 1; i <= 3; ++i)
        QVERIFY(a.load(m_server->url(QStringLiteral("/h%1").arg(i))));
    a.browser->GoBack();
    QVERIFY(waitFor([&] { return a.completions.count() == 4; }, 10000));
    QCOMPARE(a.browser->LocationName(), QStringLiteral("H2"));
    a.completions.clear();

    if (request == QLatin1String("reload"))
        a.browser->Refresh2();
    else if (request == QLatin1String("back"))
        a.browser->GoBack();
    else
        a.browser->GoForward();
    QVERIFY(a.browser->Busy());
    QVERIFY(waitFor([&] { return a.completions.count() == 1; }, 10000));
    QVERIFY(!a.browser->Busy());
    QCOMPARE(a.browser->LocationName(), title);
    QVERIFY(a.settled());
    QCOMPARE(a.completions.count(), 1);
}

void TstAdapter::stallTimeCountsFromLastProgress_data()
{
    QTest::addColumn<bool>("trickles");
    QTest::addColumn<bool>("whole");
    // The stall time is 1 s; both answers take 2.4 s or more.
    QTest::newRow("progress all along: kept whole") << true << true;
    QTest::newRow("no progress: cut at the stall time") << false << false;
}

// A load is stopped only after the stall time without progress, however long
// it takes in all.
void TstAdapter::stallTimeCountsFromLastProgress()
{
    QFETCH(bool, trickles);
    QFETCH(bool, whole);
    Adapter &a = *m_adapter;
    m_factory->setStallTimeout(std::chrono::milliseconds(1000));
    TestRoute slow;
    slow.body = QStringLiteral("<html><head><title>Slow</title></head><body>%1<p id=end>end</p></body></html>")
                    .arg(longBody())
                    .toUtf8();
    if (trickles) {
        slow.trickleMs = 300;
        slow.trickleParts = 8;
    } else {
        slow.hold = true;
    }
    m_server->setRoute(QStringLiteral("/slow"), slow);
    QVERIFY(a.load(m_server->url(QStringLiteral("/slow"))));
    QVERIFY(!a.browser->Busy());
    QCOMPARE(a.completions.count(), 1);
    QCOMPARE(evaluate(a.browser.get(), QStringLiteral("!!document.getElementById('end')")).toBool(), whole);
    if (whole)
        QCOMPARE(a.browser->LocationName(), QStringLiteral("Slow"));
    m_server->releaseAll();
}

void TstAdapter::refusals_data()
{
    QTest::addColumn<QString>("when");
    QTest::newRow("the program's own first request") << "first request";
    QTest::newRow("a page's own move, once it completed") << "idle";
    QTest::newRow("a page's own move while its load is under way") << "loading";
}

// A navigation the program refuses starts nothing and completes nothing, whether
// the page was idle or loading, and whatever the engine announces for it.
void TstAdapter::refusals()
{
    QFETCH(QString, when);
    Adapter &a = *m_adapter;
    const QUrl refused = m_server->url(QStringLiteral("/refused"));
    m_server->setPage(QStringLiteral("/refused"), QStringLiteral("Refused"));
    a.refuse = [&](const QUrl &url) { return url == refused; };
    QString expected;
    if (when == QLatin1String("first request")) {
        a.browser->Navigate(refused.toString());
        QVERIFY(waitFor([&] { return !a.browser->Busy(); }));
        // The next request is the one that completes, once.
        m_server->setPage(QStringLiteral("/next"), QStringLiteral("Next"));
        QVERIFY(a.load(m_server->url(QStringLiteral("/next"))));
        expected = QStringLiteral("Next");
    } else if (when == QLatin1String("idle")) {
        m_server->setPage(QStringLiteral("/src"), QStringLiteral("Source"),
                          QStringLiteral("<script>window.onload = function() {"
                                         " setTimeout(function() { location.href = '/refused'; }, 100); };</script>"));
        QVERIFY(a.load(m_server->url(QStringLiteral("/src"))));
        QVERIFY(waitFor([&] { return a.asked.contains(refused); }));
        expected = QStringLiteral("Source");
    } else {
        // The page moves while the server holds its image: its own load goes on.
        m_server->setPage(QStringLiteral("/src"), QStringLiteral("Source"),
                          QStringLiteral("<img src='/held.png'><script>location.href = '/refused';</script>"));
        m_server->setRoute(QStringLiteral("/held.png"), heldImage());
        a.browser->Navigate(m_server->url(QStringLiteral("/src")).toString());
        QVERIFY(waitFor([&] { return a.asked.contains(refused) && m_server->heldCount() == 1; }));
        QVERIFY(a.browser->Busy());
        QCOMPARE(a.completions.count(), 0);
        m_server->releaseAll();
        QVERIFY(waitFor([&] { return a.completions.count() == 1; }, 10000));
        expected = QStringLiteral("Source");
    }
    QVERIFY(a.settled());
    QVERIFY(!a.browser->Busy());
    QCOMPARE(a.completions.count(), 1);
    QCOMPARE(a.browser->LocationName(), expected);
    QCOMPARE(m_server->requestCount(QStringLiteral("/refused")), 0);
}

// A request that ends with nothing loaded (here a step back the engine skips)
// leaves a page that counts in the budget again: the budget looks at once,
// though nothing else happens.
void TstAdapter::requestWithoutLoadLooksAtTheBudget()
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

void TstAdapter::discardedPageNavigated_data()
{
    QTest::addColumn<bool>("showWhileLoading");
    QTest::newRow("out of view") << false;
    QTest::newRow("shown while it loads") << true;
}

// A discarded page asked to load completes that load once, as any page, and is
// a page as any other afterwards: its navigations are the program's to allow.
void TstAdapter::discardedPageNavigated()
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
void TstAdapter::snapshotGoneComesFromItsSite()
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
void TstAdapter::staleDiscardAnswersAreIgnored()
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
void TstAdapter::snapshotActsAsThePage()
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

void TstAdapter::documentsThatCannotBeKeptStay_data()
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
void TstAdapter::documentsThatCannotBeKeptStay()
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
void TstAdapter::everyPageReadIsKept()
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
void TstAdapter::copiesWaitForTheLoads_data()
{
    QTest::addColumn<bool>("waitedTooLong");
    QTest::newRow("until the loads are over") << false;
    QTest::newRow("until it has waited its longest") << true;
}

// A settled document's copy is not written while another page loads: it
// waits until the loads are over, or until it has waited its longest.
void TstAdapter::copiesWaitForTheLoads()
{
    QFETCH(bool, waitedTooLong);
    Adapter &a = *m_adapter;
    m_factory->setCopyWaitLimit(std::chrono::milliseconds(waitedTooLong ? 1500 : 600000));
    TestRoute held;
    held.body = "<p>late</p>";
    held.hold = true;
    m_server->setRoute(QStringLiteral("/held"), held);
    m_server->setPage(QStringLiteral("/k"), QStringLiteral("K"), QStringLiteral("<p>Kept words</p>"));
    Adapter loading(*m_factory);
    loading.browser->Navigate(m_server->url(QStringLiteral("/held")).toString());
    QVERIFY(waitUntil(m_server.get(), &TestServer::held, [&] { return m_server->heldCount() == 1; }));
    QVERIFY(a.load(m_server->url(QStringLiteral("/k"))));
    QVERIFY(loading.browser->Busy());
    if (!waitedTooLong) {
        // Settled, and waiting.
        QVERIFY(waitFor([&] { return a.browser->copyWaiting(); }));
        QVERIFY(a.browser->keptDocument().isEmpty());
        QVERIFY(!a.browser->copyUnderWay());
        m_server->releaseAll();
        QVERIFY(waitFor([&] { return !loading.browser->Busy(); }, 10000));
    }
    QVERIFY(waitFor([&] { return !a.browser->keptDocument().isEmpty(); }, 10000));
    QVERIFY(!a.browser->copyWaiting());
    QCOMPARE(loading.browser->Busy(), waitedTooLong);
    m_server->releaseAll();
}

void TstAdapter::keptPageComesBackWithoutItsSite()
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

// Engines from Qt 6.6 on tell the answer's headers; older ones do not, and a
// busy site's wait is then guessed.
static int readRetryAfter(int seconds)
{
    return QT_VERSION >= QT_VERSION_CHECK(6, 6, 0) ? seconds : -1;
}

void TstAdapter::outcomes_data()
{
    using Kind = LoadOutcome::Kind;
    using Where = Served::Where;
    QTest::addColumn<Served>("served");
    // A list entry that is not an address, asked for as it stands instead.
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("code");
    // What the row says: the reason, or the file offered.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("requests");
    // The wait the site asked for, read from its answer where the engine tells
    // the answer's headers (Qt 6.6 and later); -1 for none.
    QTest::addColumn<int>("retryAfter");
    QTest::newRow("200") << Served{} << "" << int(Kind::Page) << 0 << "" << 1 << -1;
    QTest::newRow("404 with a page") << Served{{answerWith(404)}} << "" << int(Kind::HttpError) << 404 << "Not Found"
                                     << 1 << -1;
    QTest::newRow("500, empty") << Served{{answerWith(500, true)}} << "" << int(Kind::HttpError) << 500 << "" << 1
                                << -1;
    QTest::newRow("503") << Served{{answerWith(503, false, {"Retry-After: 2"})}} << "" << int(Kind::HttpError) << 503
                         << "" << 1 << readRetryAfter(2);
    QTest::newRow("429, Retry-After: 1") << Served{{answerWith(429, true, {"Retry-After: 1"})}} << ""
                                         << int(Kind::HttpError) << 429 << "" << 1 << readRetryAfter(1);
    QTest::newRow("reset mid-answer") << Served{{answerCutAfter(1000)}} << "" << int(Kind::CutShort) << 0 << "" << 1
                                      << -1;
    QTest::newRow("refused port") << Served{{}, Where::RefusedPort} << "" << int(Kind::NetworkError)
                                  << NetError::ConnectionRefused << "" << 0 << -1;
    QTest::newRow("unknown name") << Served{{}, Where::UnknownName} << "" << int(Kind::NetworkError)
                                  << NetError::NameNotResolved << "" << 0 << -1;
    QTest::newRow("attachment") << Served{{attachmentRoute()}} << "" << int(Kind::Download) << 0 << "report.zip" << 1
                                << -1;
    QTest::newRow("pdf") << Served{{pdfRoute()}} << "" << int(Kind::Page) << 0 << "" << 1 << -1;
    QTest::newRow("self-signed certificate")
        << Served{{answerRoute()}, Where::SelfSignedServer} << "" << int(Kind::Certificate) << 0 << "" << 0 << -1;
    QTest::newRow("server that never answers")
        << Served{{heldAnswer()}, Where::Server, 300} << "" << int(Kind::Stalled) << 0 << "" << 1 << -1;
    // Not addresses: nothing is run or fetched, and the page does not pass for loaded well.
    QTest::newRow("blanks") << Served{} << "   " << int(Kind::NetworkError) << NetError::InvalidUrl << "" << 0 << -1;
    QTest::newRow("javascript: address") << Served{} << "javascript:document.title='ran'" << int(Kind::NetworkError)
                                         << NetError::InvalidUrl << "" << 0 << -1;
}

// What the real engine reports for each answer, against the test server.
void TstAdapter::outcomes()
{
    QFETCH(Served, served);
    QFETCH(QString, entry);
    QFETCH(int, kind);
    QFETCH(int, code);
    QFETCH(QString, text);
    QFETCH(int, requests);
    QFETCH(int, retryAfter);
    Adapter &a = *m_adapter;
    const QString path = QStringLiteral("/answer");
    for (const TestRoute &route : served.routes)
        QVERIFY2(!route.body.isEmpty() || route.status != 200 || route.hold, "a test data file is missing");
    const QUrl url = serve(served, m_server, path);
    QVERIFY(url.isValid());
    if (served.stallMs)
        m_factory->setStallTimeout(std::chrono::milliseconds(served.stallMs));
    QVERIFY(entry.isEmpty() ? a.load(url) : a.load(entry));
    const LoadOutcome outcome = a.browser->outcome();
    QCOMPARE(int(outcome.kind), kind);
    if (code)
        QCOMPARE(outcome.code, code);
    if (!text.isEmpty())
        QCOMPARE(outcome.text, text);
    QCOMPARE(outcome.retryAfterSeconds.value_or(-1), retryAfter);
    QCOMPARE(m_server->requestCount(path), requests);
    QVERIFY(!a.browser->Busy());
}

void TstAdapter::logins_data()
{
    QTest::addColumn<QStringList>("answers"); // user:password per question; "-" cancels
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("title");
    QTest::newRow("right") << QStringList{"ann:secret"} << int(LoadOutcome::Kind::Page) << "Inside";
    QTest::newRow("wrong, then cancelled")
        << QStringList{"ann:guess", "-"} << int(LoadOutcome::Kind::HttpError) << "Login needed";
    QTest::newRow("wrong, then right") << QStringList{"ann:guess", "ann:secret"} << int(LoadOutcome::Kind::Page)
                                       << "Inside";
    QTest::newRow("cancelled") << QStringList{"-"} << int(LoadOutcome::Kind::HttpError) << "Login needed";
}

// Only what the user typed is sent, once per answer: never empty credentials.
void TstAdapter::logins()
{
    QFETCH(QStringList, answers);
    QFETCH(int, kind);
    QFETCH(QString, title);
    Adapter &a = *m_adapter;
    QList<LoginRequest> asked;
    m_factory->setLoginPrompt([&](const LoginRequest &request) -> std::optional<Login> {
        asked.append(request);
        const QString answer = answers.value(asked.size() - 1, QStringLiteral("-"));
        if (answer == QLatin1String("-"))
            return std::nullopt;
        return Login{answer.section(QLatin1Char(':'), 0, 0), answer.section(QLatin1Char(':'), 1)};
    });
    auto forget = qScopeGuard([&] { m_factory->setLoginPrompt({}); });
    TestRoute inside;
    inside.body = "<html><head><title>Inside</title></head><body>in</body></html>";
    inside.basicCredentials = "ann:secret";
    m_server->setRoute(QStringLiteral("/private"), inside);
    QVERIFY(a.load(m_server->url(QStringLiteral("/private"))));
    QCOMPARE(int(a.browser->outcome().kind), kind);
    if (kind == int(LoadOutcome::Kind::HttpError))
        QCOMPARE(a.browser->outcome().code, 401);
    QCOMPARE(a.browser->LocationName(), title);
    QCOMPARE(asked.size(), answers.size());
    QCOMPARE(asked.first().site, QStringLiteral("127.0.0.1:%1").arg(m_server->port()));
    QCOMPARE(asked.first().realm, QStringLiteral("Vimbrel tests"));
    QVERIFY(!asked.first().refused);
    if (asked.size() > 1)
        QVERIFY(asked.at(1).refused);
    // One request, then two per login given: the page gives up while the
    // user is asked, then asks its site again and answers its question.
    QList<QByteArray> sent{""};
    for (const QString &answer : answers) {
        if (answer != QLatin1String("-"))
            sent << ""
                 << "Basic " + answer.toUtf8().toBase64();
    }
    QCOMPARE(m_server->authorizations(QStringLiteral("/private")), sent);
}

// Three pages behind one login, started at once; the user answers once all
// three have asked, so that the others' questions come while one waits for the
// answer. The pages once all have completed, none if they did not.
std::vector<std::unique_ptr<Adapter>> TstAdapter::startBehindOneLogin(const QString &prefix,
                                                                      std::optional<Login> answer, int &asked)
{
    const auto path = [&](int i) { return QStringLiteral("/%1%2").arg(prefix).arg(i); };
    m_factory->setLoginPrompt([this, answer, &asked, last = path(2)](const LoginRequest &) {
        ++asked;
        waitFor([&] { return m_server->requestCount(last) > 0; }, 5000);
        return answer;
    });
    std::vector<std::unique_ptr<Adapter>> pages;
    for (int i = 0; i < 3; ++i) {
        TestRoute inside;
        inside.body = QStringLiteral("<html><head><title>P%1</title></head></html>").arg(i).toUtf8();
        inside.basicCredentials = "ann:secret";
        m_server->setRoute(path(i), inside);
        pages.push_back(std::make_unique<Adapter>(*m_factory));
    }
    for (int i = 0; i < 3; ++i)
        pages[size_t(i)]->browser->Navigate(m_server->url(path(i)).toString());
    const bool completed = waitFor(
        [&] {
            return std::all_of(pages.begin(), pages.end(), [](const auto &p) { return !p->completions.isEmpty(); });
        },
        10000);
    return completed ? std::move(pages) : std::vector<std::unique_ptr<Adapter>>{};
}

// A list of pages behind one login asks once, though they all ask at once.
void TstAdapter::oneLoginForASite()
{
    int asked = 0;
    auto forget = qScopeGuard([&] { m_factory->setLoginPrompt({}); });
    const auto pages =
        startBehindOneLogin(QStringLiteral("p"), Login{QStringLiteral("ann"), QStringLiteral("secret")}, asked);
    QVERIFY(!pages.empty());
    QCOMPARE(asked, 1);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(pages[size_t(i)]->browser->LocationName(), QStringLiteral("P%1").arg(i));
}

// A site the user declined is not asked again while its pages load, and is
// asked again by the next pages once those loads are over.
void TstAdapter::declinedSiteAskedAgainByTheNextLoads()
{
    int asked = 0;
    auto forget = qScopeGuard([&] { m_factory->setLoginPrompt({}); });
    const auto pages = startBehindOneLogin(QStringLiteral("d"), std::nullopt, asked);
    QVERIFY(!pages.empty());
    QCOMPARE(asked, 1);
    for (const auto &page : pages)
        QCOMPARE(page->browser->outcome().code, 401);
    // The budget's look once nothing loads (due at once) is what forgets the refusal.
    QCoreApplication::processEvents();
    QVERIFY(pages.front()->load(m_server->url(QStringLiteral("/d0"))));
    QCOMPARE(asked, 2);
    QCOMPARE(pages.front()->browser->outcome().code, 401);
}

void TstAdapter::unseenPagesLaidOutAtTheShownWidth_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QSize>("shown");
    QTest::newRow("loaded") << QStringLiteral("load") << QSize(900, 700);
    QTest::newRow("after the window was made smaller") << QStringLiteral("load") << QSize(640, 480);
    QTest::newRow("loaded again after it was let go") << QStringLiteral("again") << QSize(900, 700);
    QTest::newRow("back to it after it was let go") << QStringLiteral("back") << QSize(900, 700);
    QTest::newRow("gone to another site") << QStringLiteral("site") << QSize(900, 700);
}

// A page nobody has looked at is laid out at the width pages are shown at, the
// last page shown's, however it came to its document; one pixel high, it keeps
// no screenful of pixels nobody sees.
void TstAdapter::unseenPagesLaidOutAtTheShownWidth()
{
    QFETCH(QString, how);
    QFETCH(QSize, shown);
    Adapter &a = *m_adapter;
    m_server->setPage(QStringLiteral("/a"), QStringLiteral("A"));
    m_server->setPage(QStringLiteral("/b"), QStringLiteral("B"));
    a.host.resize(shown);
    a.showOther(*m_factory);
    a.host.show();
    QVERIFY(waitFor([&] { return a.other->shownView()->size() == shown; }));
    const auto layoutSize = [&] {
        return evaluate(a.browser.get(), QStringLiteral("innerWidth + 'x' + innerHeight")).toString();
    };
    const QString expected = QStringLiteral("%1x1").arg(shown.width());

    QVERIFY(a.load(m_server->url(QStringLiteral("/a"))));
    if (how == QLatin1String("again") || how == QLatin1String("back")) {
        if (how == QLatin1String("back"))
            QVERIFY(a.load(m_server->url(QStringLiteral("/b"))));
        m_factory->setLivePageBudget(0);
        QVERIFY(waitFor([&] { return a.browser->discarded(); }));
        m_settings->restore();
        const qsizetype before = a.completions.count();
        if (how == QLatin1String("back"))
            a.browser->GoBack();
        else
            a.browser->Navigate(m_server->url(QStringLiteral("/a")).toString());
        QVERIFY(waitFor([&] { return a.completions.count() > before; }, 10000));
        QCOMPARE(a.browser->LocationName(), QStringLiteral("A"));
    } else if (how == QLatin1String("site")) {
        QUrl elsewhere = m_server->url(QStringLiteral("/b"));
        elsewhere.setHost(QStringLiteral("localhost"));
        QVERIFY(a.load(elsewhere));
        QCOMPARE(a.browser->LocationName(), QStringLiteral("B"));
    }
    QVERIFY(!a.browser->shownView());
    QTRY_COMPARE_WITH_TIMEOUT(layoutSize(), expected, 5000);
}

// Pages load out of view while the user waits for them: their renderer runs at
// the program's own priority, not lowered as for pages left in the background.
void TstAdapter::unseenPagesLoadAtTheProgramsPriority()
{
#ifndef Q_OS_LINUX
    QSKIP("reads the processes' priorities from /proc");
#endif
    const auto niceOf = [](qint64 pid) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return -100;
        // After the command's name, in parentheses: state is the first field, nice the 17th.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        return fields.size() > 16 ? fields[16].toInt() : -100;
    };
    Adapter &a = *m_adapter;
    m_server->setPage(QStringLiteral("/a"), QStringLiteral("A"));
    m_server->setPage(QStringLiteral("/b"), QStringLiteral("B"));
    QVERIFY(a.load(m_server->url(QStringLiteral("/a"))));
    QVERIFY(a.load(m_server->url(QStringLiteral("/b"))));
    QVERIFY(!a.browser->shownView());
    // Not lowered below the program's: as root the engine gives its renderers
    // a fixed priority of its own (0 with Qt 6.4, -1 with 6.8), never a lower one.
    const int renderer = niceOf(a.browser->renderProcessId());
    const int program = niceOf(QCoreApplication::applicationPid());
    QVERIFY2(renderer != -100 && program != -100, "the priorities cannot be read");
    QVERIFY2(renderer <= program, qPrintable(QStringLiteral("renderer %1, program %2").arg(renderer).arg(program)));
}

int main(int argc, char **argv)
{
    // Names under .invalid fail as unknown names do on the real web, without
    // asking any name server.
    std::vector<char *> arguments(argv, argv + argc);
    char engine[] = "--webEngineArgs";
    char resolver[] = "--host-resolver-rules=MAP *.invalid ~NOTFOUND";
    arguments.push_back(engine);
    arguments.push_back(resolver);
    int count = int(arguments.size());
    arguments.push_back(nullptr);
    WebApplication application(count, arguments.data());
    TstAdapter test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_adapter.moc"
