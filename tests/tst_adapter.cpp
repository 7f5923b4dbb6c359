// The adapter over the real browser engine on its own: one browser, no window and
// no page engine over it, against pages served on 127.0.0.1. The program's answer
// to each navigation is the test's to give.
#include "application.h"
#include "testserver.h"
#include "wait.h"
#include "webenginebrowser.h"
#include "webenginefactory.h"
#include "webpage.h"

#include <QSignalSpy>
#include <QTest>
#include <QWidget>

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
    bool load(const QUrl &url)
    {
        const qsizetype before = completions.count();
        browser->Navigate(url.toString());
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
    void snapshotActsAsThePage();
    void documentsThatCannotBeKeptStay_data();
    void documentsThatCannotBeKeptStay();

private:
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
    QTest::newRow("its load failed") << "failed";
    QTest::newRow("its snapshot cannot be written") << "unwritable";
}

// A page whose document cannot be kept as it was read is not let go: brought
// back, it would be fetched again.
void TstAdapter::documentsThatCannotBeKeptStay()
{
    QFETCH(QString, why);
    Adapter &a = *m_adapter;
    m_server->setPage(QStringLiteral("/doc"), QStringLiteral("Doc"));
    QUrl url = m_server->url(QStringLiteral("/doc"));
    if (why == QLatin1String("failed")) {
        // A port nothing listens on any more.
        TestServer gone;
        QVERIFY(gone.start());
        url = gone.url(QStringLiteral("/doc"));
    } else {
        m_factory->setSnapshotFolder(m_settings->snapshotFolder() + QStringLiteral("/no such folder"));
    }
    QVERIFY(a.load(url));
    a.show();
    a.hide();
    a.showOther(*m_factory);
    m_factory->setLivePageBudget(0);
    QVERIFY(waitFor([&] { return a.browser->keptAlive() || a.browser->discarded(); }, 15000));
    QVERIFY(!a.browser->discarded());
}

int main(int argc, char **argv)
{
    WebApplication application(argc, argv);
    TstAdapter test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_adapter.moc"
