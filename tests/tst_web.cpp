// The real window and the real browser engine against pages served on 127.0.0.1.
#include "application.h"
#include "errors.h"
#include "offlineexport.h"
#include "pageengine.h"
#include "platform.h"
#include "spinedit.h"
#include "testserver.h"
#include "treebuilder.h"
#include "treeexport.h"
#include "treemenu.h"
#include "treeview.h"
#include "ufVimbrel.h"
#include "wait.h"
#include "webenginebrowser.h"
#include "webenginefactory.h"
#include "webpage.h"
#include "webwindow.h"
#include "windowfixture.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QLabel>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QWindow>

#include <memory>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace {

// Clicks a link of a page's current document the way the page's own code would.
void clickLink(const TPage *page, const QString &selector, const QString &frame = {})
{
    auto *browser = webBrowserOf(page);
    QVERIFY(browser);
    const QString document = frame.isEmpty()
                                 ? QStringLiteral("document")
                                 : QStringLiteral("document.querySelector('%1').contentDocument").arg(frame);
    // A document still being parsed gets the click once its elements are all there.
    browser->runJavaScript(QStringLiteral("(function() {"
                                          " function click() { %1.querySelector('%2').click(); }"
                                          " if (document.readyState === 'loading')"
                                          "  document.addEventListener('DOMContentLoaded', click);"
                                          " else click(); })();")
                               .arg(document, selector));
}

// Clicks an element with the mouse, as the user does: the window is shown and
// the page's tab made active first.
void userClick(Window &w, const TPage *page, const QString &selector)
{
    showPage(w, page);
    if (QTest::currentTestFailed())
        return;
    auto *browser = webBrowserOf(page);
    QWidget *view = browser->shownView();
    // Two frames drawn at that size: the page is on the screen to be clicked.
    browser->runJavaScript(QStringLiteral("window.drawn = false; requestAnimationFrame(function() {"
                                          " requestAnimationFrame(function() { window.drawn = true; }); });"));
    QVERIFY(waitFor([&] { return evaluate(browser, QStringLiteral("window.drawn")).toBool(); }, 5000));
    const QVariantList box = evaluate(browser, QStringLiteral("(function() { var r = document.querySelector(\"%1\")"
                                                              ".getBoundingClientRect(); return [r.left + r.width / 2,"
                                                              " r.top + r.height / 2]; })()")
                                                   .arg(selector))
                                 .toList();
    QCOMPARE(box.size(), 2);
    QWidget *target = view->focusProxy() ? view->focusProxy() : view;
    QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(box.at(0).toInt(), box.at(1).toInt()));
}

// Clicks until the click has done what it should: the engine drops the first
// input a new view gets at times, and the user clicks again.
template <typename Done> bool userClickUntil(Window &w, const TPage *page, const QString &selector, Done done)
{
    for (int attempt = 0; attempt < 5 && !done(); ++attempt) {
        userClick(w, page, selector);
        waitFor(done, 1000);
    }
    return done();
}

} // namespace

class TstWeb : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void listLoadsAtMostLimitAtOnce();
    void limitThatStartsNothing_data();
    void limitThatStartsNothing();
    void failedLoadsComplete();
    void redirectKeepsUrl();
    void destroyPageRemovesTab();
    void refusedNavigationLeavesPageAsItWas();
    void newWindowOpensInChildPage();
    void helpOpensInPages();
    void clickWhileLoadingNavigates();
    void clicksInLoadedPageBecomeChildren();
    void uncheckedClickQueuesAndShowsChild();
    void newWindowsFromLinksAndScripts();
    void framesAndRefreshBecomeChildren();
    void backAndForwardBecomeChildren();
    void rendererCrashRecovers();
    void everyOutcomeThroughTheWindow_data();
    void everyOutcomeThroughTheWindow();
    void failedPagesMarkedAndRetried();
    void loginQuestionHoldsUpNoOtherPage();
    void bookmarksReadByTheEngine();
    void busySiteIsPacedOthersAreNot();
    void silentServerKeepsProgramResponsive();
    void reloadCompletesAgain();
    void loadedPageNeverMoves_data();
    void loadedPageNeverMoves();
    void fragmentAddressOpensAtItsSection();
    void oneInputCreditsOneMove();
    void pagesMovingThemselvesAreBounded_data();
    void pagesMovingThemselvesAreBounded();
    void stuckPageGivesItsPlaceBack();
    void reloadIsBusyFromTheButton();
    void stepWithinTheDocumentEndsAtOnce_data();
    void stepWithinTheDocumentEndsAtOnce();
    void discardedPageComesBackAsItWas();
    void dropOnAPageAddsEntries();
    void letGoPagesComeBackAsLoaded_data();
    void letGoPagesComeBackAsLoaded();
    void budgetSparesLoadingPages_data();
    void budgetSparesLoadingPages();
    void pageTypedIntoIsKept();
    void budgetWaitsWhilePageComesBack();
    void otherSiteFrameTypedIntoIsKept_data();
    void otherSiteFrameTypedIntoIsKept();
    void discardedPageAskedToLoad_data();
    void discardedPageAskedToLoad();
    void offlineExportOpensInOtherBrowsers();

private:
    std::unique_ptr<WebEngineBrowserFactory> m_browsers;
    std::unique_ptr<FactorySettings> m_settings;
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<Window> m_window;
};

void TstWeb::initTestCase()
{
    m_browsers = std::make_unique<WebEngineBrowserFactory>();
    m_settings = std::make_unique<FactorySettings>(*m_browsers);
    QVERIFY(!m_settings->snapshotFolder().isEmpty());
}

void TstWeb::cleanupTestCase()
{
    m_settings.reset();
    m_browsers.reset();
}

void TstWeb::init()
{
    m_server = std::make_unique<TestServer>();
    QVERIFY(m_server->start());
    m_window = std::make_unique<Window>(*m_browsers);
}

void TstWeb::cleanup()
{
    m_window.reset();
    m_server.reset();
    m_settings->restore();
}

void TstWeb::listLoadsAtMostLimitAtOnce()
{
    Window &w = *m_window;
    QList<QUrl> urls;
    for (int i = 0; i < 12; ++i) {
        const QString path = QStringLiteral("/p%1").arg(i);
        m_server->setPage(path, QStringLiteral("Page %1").arg(i));
        urls.append(m_server->url(path));
    }
    m_server->holdAll(true);
    w.open(urls);

    QCOMPARE(w.tabs().count(), 14);
    QCOMPARE(w.engine().tvArbre().rootCount(), 12);
    for (int i = 2; i < 14; ++i)
        QVERIFY(!w.tabs().at(i)->tabVisible);
    QCOMPARE(w.counters(), (QStringList{"5", "7", "0"}));
    QVERIFY(waitUntil(m_server.get(), &TestServer::held, [&] { return m_server->heldCount() == 5; }));
    // While the server holds them, the five stay loading and nothing else starts.
    QCOMPARE(w.counters(), (QStringList{"5", "7", "0"}));
    QSignalSpy ticks(&w.engine().Timer1(), &QTimer::timeout);
    QVERIFY(ticks.wait(3000));
    QCOMPARE(w.counters(), (QStringList{"5", "7", "0"}));
    QCOMPARE(m_server->heldCount(), 5);

    m_server->holdAll(false);
    m_server->releaseAll();
    QVERIFY(w.waitAllDone());
    QCOMPARE(w.counters(), (QStringList{"0", "0", "12"}));
    QCOMPARE(w.beeper.beeps, 1);
    for (int i = 2; i < 14; ++i) {
        QVERIFY(w.tabs().at(i)->tabVisible);
        QCOMPARE(w.tabs().at(i)->caption, QStringLiteral("Page %1").arg(i - 2));
        QCOMPARE(w.pageAt(i)->Node->text, QStringLiteral("Page %1").arg(i - 2));
    }
    QVERIFY(!w.engine().Timer1().isActive());
    QVERIFY(w.errors.errors.isEmpty());
}

void TstWeb::limitThatStartsNothing_data()
{
    QTest::addColumn<QString>("limit");
    QTest::newRow("zero") << "0";
    QTest::newRow("negative") << "-1";
    QTest::newRow("not a number") << "abc";
}

void TstWeb::limitThatStartsNothing()
{
    QFETCH(QString, limit);
    Window &w = *m_window;
    m_server->setPage(QStringLiteral("/a"), QStringLiteral("A"));
    m_server->setPage(QStringLiteral("/b"), QStringLiteral("B"));
    w.setLimit(limit);
    w.open({m_server->url(QStringLiteral("/a")), m_server->url(QStringLiteral("/b"))});
    QCOMPARE(w.counters(), (QStringList{"0", "2", "0"}));
    QSignalSpy ticks(&w.engine().Timer1(), &QTimer::timeout);
    QVERIFY(ticks.wait(3000));
    QCOMPARE(w.counters(), (QStringList{"0", "2", "0"}));
    QVERIFY(m_server->requests().filter(QStringLiteral("/a")).isEmpty());

    w.setLimit(QStringLiteral("5"));
    QVERIFY(w.waitAllDone());
    QCOMPARE(w.counters(), (QStringList{"0", "0", "2"}));
}

void TstWeb::failedLoadsComplete()
{
    Window &w = *m_window;
    // A port nobody listens on: bind one, note it, close it.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 deadPort = closed.serverPort();
    closed.close();
    m_server->setPage(QStringLiteral("/ok"), QStringLiteral("Fine"));
    w.setLimit(QStringLiteral("1"));
    w.open({QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(deadPort)), m_server->url(QStringLiteral("/missing")),
            m_server->url(QStringLiteral("/ok")), QUrl(QStringLiteral("javascript:document.title='ran'"))});
    QVERIFY(w.waitAllDone());
    QCOMPARE(w.counters(), (QStringList{"0", "0", "4"}));
    for (int i = 2; i < 6; ++i)
        QVERIFY(w.tabs().at(i)->tabVisible);
    // An entry that is code, not an address, is not run.
    QVERIFY(w.tabs().at(5)->caption != QStringLiteral("ran"));
    QCOMPARE(w.tabs().at(3)->caption, QStringLiteral("404"));
    QCOMPARE(w.tabs().at(4)->caption, QStringLiteral("Fine"));
    // The engine's own error page speaks French, as the program does.
    const QString error = evaluate(webBrowserOf(w.pageAt(2)), QStringLiteral("document.body.innerText")).toString();
    QVERIFY2(error.startsWith(QStringLiteral("Ce site est inaccessible")), qPrintable(error));
}

void TstWeb::redirectKeepsUrl()
{
    Window &w = *m_window;
    TestRoute redirect;
    redirect.status = 302;
    redirect.location = "/final";
    m_server->setRoute(QStringLiteral("/start"), redirect);
    m_server->setPage(QStringLiteral("/final"), QStringLiteral("Final document"));
    const QUrl start = m_server->url(QStringLiteral("/start"));
    w.open({start});
    QVERIFY(w.waitAllDone());
    const TPage *page = w.pageAt(2);
    QCOMPARE(page->URL, start.toString().toLocal8Bit());
    QCOMPARE(page->Sheet->caption, QStringLiteral("Final document"));
    QCOMPARE(page->Node->text, QStringLiteral("Final document"));
    QCOMPARE(w.beeper.beeps, 1);
}

void TstWeb::destroyPageRemovesTab()
{
    Window &w = *m_window;
    QList<QUrl> urls;
    for (int i = 0; i < 3; ++i) {
        m_server->setPage(QStringLiteral("/d%1").arg(i), QStringLiteral("D%1").arg(i));
        urls.append(m_server->url(QStringLiteral("/d%1").arg(i)));
    }
    w.open(urls);
    QVERIFY(w.waitAllDone());
    const TPage *a = w.pageAt(2);
    const TPage *b = w.pageAt(3);
    const TPage *c = w.pageAt(4);
    TreeNode *node = b->Node;
    w.engine().ActivateTab(b->Sheet);
    w.engine().DestroyPage(b);
    QCOMPARE(w.tabs().count(), 4);
    QCOMPARE(w.pageAt(2), a);
    QCOMPARE(w.pageAt(3), c);
    QCOMPARE(w.tabs().active(), c->Sheet);
    QVERIFY(!PageOf(node));
    QCOMPARE(w.engine().tvArbre().rootCount(), 3);
    QCOMPARE(w.engine().livePageCount(), 2);
}

void TstWeb::refusedNavigationLeavesPageAsItWas()
{
    // Once loaded, the page moves itself twice (a script, then a second script
    // that lets the test know the first one has been fully dealt with), and is
    // also started again from a list: each is refused and becomes a child.
    Window &w = *m_window;
    m_server->setPage(QStringLiteral("/src"), QStringLiteral("Source"),
                      QStringLiteral("<script>window.onload = function() {"
                                     " setTimeout(function() { location.href = '/t1'; }, 100);"
                                     " setTimeout(function() { location.href = '/t2'; }, 600); };</script>"));
    m_server->setPage(QStringLiteral("/t1"), QStringLiteral("T1"));
    m_server->setPage(QStringLiteral("/t2"), QStringLiteral("T2"));
    w.open({m_server->url(QStringLiteral("/src"))});
    QVERIFY(w.waitAllDone());
    const TPage *page = w.pageAt(2);
    QSignalSpy completes(page->Browser.data(), &BrowserControl::DocumentComplete);
    EntryList &provisional = w.window->lbProvisoireList();
    QVERIFY(waitUntil(
        page->Browser.data(), &BrowserControl::BeforeNavigate2, [&] { return provisional.count() == 2; }, 10000));

    EntryList again;
    again.append(m_server->url(QStringLiteral("/src")).toString().toLocal8Bit(), page);
    w.window->OpenList(again);
    QVERIFY(waitUntil(
        page->Browser.data(), &BrowserControl::BeforeNavigate2, [&] { return provisional.count() == 3; }, 10000));
    QVERIFY(w.waitAllDone(10000));

    QCOMPARE(completes.count(), 0);
    QVERIFY(!page->Browser->Busy());
    QVERIFY(page->Loaded);
    QCOMPARE(page->Sheet->caption, QStringLiteral("Source"));
    QCOMPARE(page->Browser->LocationName(), QStringLiteral("Source"));
    QCOMPARE(w.counters(), (QStringList{"0", "0", "1"}));
    QCOMPARE(m_server->requestCount(QStringLiteral("/t1")), 0);
    QCOMPARE(m_server->requestCount(QStringLiteral("/t2")), 0);
    QCOMPARE(provisional.at(0).text, m_server->url(QStringLiteral("/t1")).toString().toLocal8Bit());
    QCOMPARE(PageOf(provisional.at(1))->Node->parent(), page->Node);
}

void TstWeb::newWindowOpensInChildPage()
{
    // A page that opens windows by itself, a thousand times over, opens none.
    Window &w = *m_window;
    m_server->setPage(QStringLiteral("/opener"), QStringLiteral("Opener"),
                      QStringLiteral("<script>for (var i = 0; i < 1000; ++i) window.open('/popup');</script>"));
    m_server->setPage(QStringLiteral("/popup"), QStringLiteral("Popup"));
    w.open({m_server->url(QStringLiteral("/opener"))});
    QVERIFY(w.waitAllDone());
    const TPage *opener = w.pageAt(2);
    QCOMPARE(opener->Sheet->caption, QStringLiteral("Opener"));
    QCOMPARE(w.tabs().count(), 3);
    QCOMPARE(opener->Node->childCount(), 0);
    QCOMPARE(m_server->requestCount(QStringLiteral("/popup")), 0);
    QCOMPARE(w.counters(), (QStringList{"0", "0", "1"}));
}

void TstWeb::helpOpensInPages()
{
    Window &w = *m_window;
    QFile help(w.dir.filePath(QStringLiteral("vimbrel.HTML")));
    QVERIFY(help.open(QIODevice::WriteOnly));
    help.write("<html><head><title>Aide de Vimbrel</title></head><body>Aide</body></html>");
    help.close();
    auto *bAide = w.window->findChild<QPushButton *>(QStringLiteral("bAide"));
    bAide->click();
    QCOMPARE(w.tabs().active(), w.tabs().at(2));
    QVERIFY(!w.tabs().at(2)->tabVisible);
    bAide->click();
    QCOMPARE(w.tabs().active(), w.tabs().at(3));
    QVERIFY(waitUntil(&w.engine(), &PageEngine::allDone, [&] { return w.loadedCount() == 2; }));
    for (int i = 2; i < 4; ++i) {
        QVERIFY(w.tabs().at(i)->tabVisible);
        QCOMPARE(w.tabs().at(i)->caption, QStringLiteral("Aide de Vimbrel"));
        QCOMPARE(w.pageAt(i)->URL, QDir::toNativeSeparators(help.fileName()).toLocal8Bit());
    }
    QCOMPARE(w.engine().tvArbre().rootCount(), 2);

    // With no help document, "Aide" still makes a page and starts it; it
    // completes as any page does, showing the engine's own (French) page.
    QVERIFY(help.remove());
    bAide->click();
    QCOMPARE(w.tabs().active(), w.tabs().at(4));
    QVERIFY(waitUntil(&w.engine(), &PageEngine::allDone, [&] { return w.loadedCount() == 3; }));
    QVERIFY(w.tabs().at(4)->tabVisible);
    QCOMPARE(w.pageAt(4)->URL, QDir::toNativeSeparators(help.fileName()).toLocal8Bit());
    QCOMPARE(w.counters(), (QStringList{"0", "0", "3"}));
    QVERIFY(w.errors.errors.isEmpty());
}

void TstWeb::reloadCompletesAgain()
{
    Window &w = *m_window;
    // A page the cache may keep for an hour is fetched afresh all the same.
    TestRoute cacheable;
    cacheable.body = "<title>Before</title>";
    cacheable.cacheControl = "max-age=3600";
    m_server->setRoute(QStringLiteral("/r"), cacheable);
    w.open({m_server->url(QStringLiteral("/r"))});
    QVERIFY(w.waitAllDone());
    // The list, now with the address twice, is opened again: two more pages.
    w.open({m_server->url(QStringLiteral("/r"))});
    QVERIFY(w.waitAllDone());
    QCOMPARE(m_server->requestCount(QStringLiteral("/r")), 3);
    QCOMPARE(w.tabs().count(), 5);
    const TPage *page = w.pageAt(2);
    const int beeps = w.beeper.beeps;
    // Active with its tab hidden: hidden, then reached by "|<<".
    w.engine().ActivateTab(page->Sheet);
    w.engine().HideActiveTab();
    w.window->bPremierePageClick();
    QCOMPARE(w.tabs().active(), page->Sheet);
    QVERIFY(!page->Sheet->tabVisible);
    m_server->setPage(QStringLiteral("/r"), QStringLiteral("After"));
    QSignalSpy before(page->Browser.data(), &BrowserControl::BeforeNavigate2);
    w.window->findChild<QPushButton *>(QStringLiteral("bRefresh"))->click();
    QVERIFY(!page->Loaded);
    QVERIFY(w.waitAllDone());
    // Not caught as a click: the page itself loaded again.
    QCOMPARE(w.window->lbProvisoireList().count(), 0);
    QVERIFY(page->Loaded);
    QVERIFY(page->Sheet->tabVisible);
    QCOMPARE(page->Sheet->caption, QStringLiteral("After"));
    QCOMPARE(m_server->requestCount(QStringLiteral("/r")), 4);
    QCOMPARE(w.beeper.beeps, beeps + 1);
}

void TstWeb::clickWhileLoadingNavigates()
{
    Window &w = *m_window;
    TestRoute slow = heldImage();
    m_server->setRoute(QStringLiteral("/slow.png"), slow);
    m_server->setPage(QStringLiteral("/start"), QStringLiteral("Start"),
                      QStringLiteral("<a id=next href='/next'>next</a><img src='/slow.png'>"));
    m_server->setPage(QStringLiteral("/next"), QStringLiteral("Next"),
                      QStringLiteral("<a id=more href='/more'>more</a>"));
    m_server->setPage(QStringLiteral("/more"), QStringLiteral("More"));
    w.open({m_server->url(QStringLiteral("/start"))});
    QVERIFY(waitUntil(m_server.get(), &TestServer::held, [&] { return m_server->heldCount() == 1; }));
    const TPage *page = w.pageAt(2);
    QVERIFY(!page->Loaded);
    clickLink(page, QStringLiteral("#next"));
    QVERIFY(w.waitAllDone());
    QCOMPARE(page->Sheet->caption, QStringLiteral("Next"));
    QCOMPARE(w.window->lbProvisoireList().count(), 0);
    QCOMPARE(w.engine().livePageCount(), 1);

    clickLink(page, QStringLiteral("#more"));
    QVERIFY(waitUntil(page->Browser.data(), &BrowserControl::BeforeNavigate2,
                      [&] { return w.window->lbProvisoireList().count() == 1; }));
    QCOMPARE(page->Sheet->caption, QStringLiteral("Next"));
    QCOMPARE(m_server->requestCount(QStringLiteral("/more")), 0);
    m_server->releaseAll();
}

void TstWeb::clicksInLoadedPageBecomeChildren()
{
    Window &w = *m_window;
    QString links;
    for (int i = 0; i < 10; ++i)
        links += QStringLiteral("<a id=l%1 href='/child%1'>child %1</a> ").arg(i);
    m_server->setPage(QStringLiteral("/source"), QStringLiteral("Source"), links);
    w.open({m_server->url(QStringLiteral("/source"))});
    QVERIFY(w.waitAllDone());
    const TPage *page = w.pageAt(2);
    EntryList &provisional = w.window->lbProvisoireList();
    QSignalSpy completes(page->Browser.data(), &BrowserControl::DocumentComplete);
    for (int i = 0; i < 10; ++i) {
        clickLink(page, QStringLiteral("#l%1").arg(i));
        QVERIFY(waitUntil(page->Browser.data(), &BrowserControl::BeforeNavigate2,
                          [&] { return provisional.count() == i + 1; }));
    }
    QCOMPARE(page->Sheet->caption, QStringLiteral("Source"));
    QCOMPARE(page->Browser->LocationName(), QStringLiteral("Source"));
    QVERIFY(page->Loaded);
    QCOMPARE(page->Node->childCount(), 10);
    for (int i = 0; i < 10; ++i) {
        const TPage *child = PageOf(provisional.at(i));
        QVERIFY(child);
        QCOMPARE(provisional.at(i).text, m_server->url(QStringLiteral("/child%1").arg(i)).toString().toLocal8Bit());
        QCOMPARE(child->Node->parent(), page->Node);
        QCOMPARE(stateOf(child), PageState::Waiting);
        QVERIFY(!child->Sheet->tabVisible);
        QCOMPARE(m_server->requestCount(QStringLiteral("/child%1").arg(i)), 0);
    }
    QCOMPARE(completes.count(), 0);
    QCOMPARE(w.counters(), (QStringList{"0", "0", "1"}));
}

void TstWeb::uncheckedClickQueuesAndShowsChild()
{
    Window &w = *m_window;
    m_server->setPage(QStringLiteral("/source"), QStringLiteral("Source"),
                      QStringLiteral("<a id=l href='/child'>c</a>"));
    m_server->setPage(QStringLiteral("/child"), QStringLiteral("Child"));
    w.window->findChild<QCheckBox *>(QStringLiteral("cbIntercepter"))->setChecked(false);
    w.open({m_server->url(QStringLiteral("/source"))});
    QVERIFY(w.waitAllDone());
    const TPage *page = w.pageAt(2);
    clickLink(page, QStringLiteral("#l"));
    QVERIFY(waitUntil(&w.engine(), &PageEngine::allDone, [&] { return w.loadedCount() == 2; }));
    const TPage *child = w.pageAt(3);
    QCOMPARE(child->Node->parent(), page->Node);
    QCOMPARE(child->Sheet->caption, QStringLiteral("Child"));
    QVERIFY(child->Sheet->tabVisible);
    QCOMPARE(w.tabs().active(), child->Sheet);
    QCOMPARE(page->Sheet->caption, QStringLiteral("Source"));
    QCOMPARE(w.window->lbProvisoireList().count(), 0);
}

void TstWeb::newWindowsFromLinksAndScripts()
{
    // Windows the user's clicks open become child pages; one a script opens
    // with no click is refused.
    Window &w = *m_window;
    m_server->setPage(QStringLiteral("/source"), QStringLiteral("Source"),
                      QStringLiteral("<a id=blank target=_blank href='/blank'>b</a> "
                                     "<a id=open href='#' onclick=\"window.open('/opened'); return false;\">o</a>"));
    m_server->setPage(QStringLiteral("/blank"), QStringLiteral("Blank target"));
    m_server->setPage(QStringLiteral("/opened"), QStringLiteral("Opened"));
    w.open({m_server->url(QStringLiteral("/source"))});
    QVERIFY(w.waitAllDone());
    const TPage *page = w.pageAt(2);
    userClick(w, page, QStringLiteral("#blank"));
    QVERIFY(waitUntil(&w.engine(), &PageEngine::allDone, [&] { return w.loadedCount() == 2; }));
    w.engine().ActivateTab(page->Sheet);
    userClick(w, page, QStringLiteral("#open"));
    QVERIFY(waitUntil(&w.engine(), &PageEngine::allDone, [&] { return w.loadedCount() == 3; }));
    const QStringList expected{QStringLiteral("Blank target"), QStringLiteral("Opened")};
    for (int i = 0; i < 2; ++i) {
        const TPage *child = w.pageAt(3 + i);
        QCOMPARE(child->Node->parent(), page->Node);
        QCOMPARE(child->Sheet->caption, expected.at(i));
        QCOMPARE(child->Node->text, expected.at(i));
        QVERIFY(!child->URL.isEmpty());
    }
    QCOMPARE(w.pageAt(3)->URL, m_server->url(QStringLiteral("/blank")).toString().toLocal8Bit());
    QCOMPARE(page->Sheet->caption, QStringLiteral("Source"));
    QCOMPARE(w.window->lbProvisoireList().count(), 0);

    // Long after the clicks, the page's own script opens a window, then moves
    // itself so that the test knows the script has run: only the move is caught.
    auto *browser = webBrowserOf(page);
    browser->runJavaScript(QStringLiteral("window.open('/opened'); location.href = '/sentinel';"));
    QVERIFY(waitUntil(&w.window->lbProvisoireList(), &QAbstractItemModel::rowsInserted,
                      [&] { return w.window->lbProvisoireList().count() == 1; }));
    QCOMPARE(page->Node->childCount(), 3);
    QCOMPARE(m_server->requestCount(QStringLiteral("/opened")), 1);
}

void TstWeb::framesAndRefreshBecomeChildren()
{
    Window &w = *m_window;
    m_server->setPage(QStringLiteral("/framed"), QStringLiteral("Framed"),
                      QStringLiteral("<iframe src='/frame'></iframe>"));
    m_server->setPage(QStringLiteral("/frame"), QStringLiteral("Frame"),
                      QStringLiteral("<a id=f href='/from-frame'>f</a>"));
    TestRoute refreshing;
    refreshing.body = "<html><head><title>Refresh</title>"
                      "<meta http-equiv='refresh' content='1;url=/refreshed'></head><body>r</body></html>";
    m_server->setRoute(QStringLiteral("/refresh"), refreshing);
    w.open({m_server->url(QStringLiteral("/framed")), m_server->url(QStringLiteral("/refresh"))});
    QVERIFY(w.waitAllDone());
    const TPage *framed = w.pageAt(2);
    const TPage *refresh = w.pageAt(3);
    EntryList &provisional = w.window->lbProvisoireList();

    clickLink(framed, QStringLiteral("#f"), QStringLiteral("iframe"));
    QVERIFY(waitUntil(framed->Browser.data(), &BrowserControl::BeforeNavigate2, [&] {
        return !provisional.isEmpty() && PageOf(provisional.at(provisional.count() - 1))
               && PageOf(provisional.at(provisional.count() - 1))->Node->parent() == framed->Node;
    }));
    QCOMPARE(provisional.at(provisional.count() - 1).text,
             m_server->url(QStringLiteral("/from-frame")).toString().toLocal8Bit());
    QVERIFY(waitUntil(refresh->Browser.data(), &BrowserControl::BeforeNavigate2,
                      [&] { return refresh->Node->childCount() == 1; }));
    QCOMPARE(PageOf(provisional.at(provisional.count() - 1))->URL,
             m_server->url(QStringLiteral("/refreshed")).toString().toLocal8Bit());
    QCOMPARE(refresh->Sheet->caption, QStringLiteral("Refresh"));
    QCOMPARE(framed->Sheet->caption, QStringLiteral("Framed"));
    QCOMPARE(m_server->requestCount(QStringLiteral("/from-frame")), 0);
    QCOMPARE(m_server->requestCount(QStringLiteral("/refreshed")), 0);
}

void TstWeb::backAndForwardBecomeChildren()
{
    // History is made while the page is still loading (its image is held), when
    // its navigations go ahead; once loaded, stepping through it is caught. (A
    // script's navigation before the load event would replace the history entry,
    // so the second document is reached the way the program itself navigates.)
    Window &w = *m_window;
    TestRoute slow = heldImage();
    m_server->setRoute(QStringLiteral("/slow1.png"), slow);
    m_server->setRoute(QStringLiteral("/slow2.png"), slow);
    m_server->setPage(QStringLiteral("/h1"), QStringLiteral("H1"),
                      QStringLiteral("<a id=n href='/h2'>n</a><img src='/slow1.png'>"));
    m_server->setPage(QStringLiteral("/h2"), QStringLiteral("H2"), QStringLiteral("<img src='/slow2.png'>"));
    w.open({m_server->url(QStringLiteral("/h1"))});
    QVERIFY(waitUntil(m_server.get(), &TestServer::held, [&] { return m_server->heldCount() == 1; }));
    const TPage *page = w.pageAt(2);
    // A document's image can be asked for before the engine has taken the
    // document into its history (its title comes after that): a load asked
    // for in between would replace the first document, and a step back would
    // find nothing to go back to.
    QVERIFY(waitFor([&] { return page->Browser->LocationName() == QLatin1String("H1"); }));
    page->Browser->Navigate(m_server->url(QStringLiteral("/h2")).toString());
    QVERIFY(waitUntil(m_server.get(), &TestServer::held,
                      [&] { return m_server->requestCount(QStringLiteral("/slow2.png")) == 1; }));
    QVERIFY(waitFor([&] { return page->Browser->LocationName() == QLatin1String("H2"); }));
    // Back to the first document, whose image now comes at once.
    slow.hold = false;
    m_server->setRoute(QStringLiteral("/slow1.png"), slow);
    w.engine().ActivateTab(page->Sheet);
    w.window->findChild<QPushButton *>(QStringLiteral("bPrevious"))->click();
    m_server->release(QStringLiteral("/slow1.png"));
    QVERIFY(w.waitAllDone());
    QCOMPARE(page->Sheet->caption, QStringLiteral("H1"));
    QVERIFY(page->Loaded);

    EntryList &provisional = w.window->lbProvisoireList();
    w.window->findChild<QPushButton *>(QStringLiteral("bNext"))->click();
    QVERIFY(
        waitUntil(page->Browser.data(), &BrowserControl::BeforeNavigate2, [&] { return provisional.count() == 1; }));
    QCOMPARE(provisional.at(0).text, m_server->url(QStringLiteral("/h2")).toString().toLocal8Bit());
    QCOMPARE(PageOf(provisional.at(0))->Node->parent(), page->Node);
    QCOMPARE(page->Sheet->caption, QStringLiteral("H1"));
    QCOMPARE(page->Browser->LocationName(), QStringLiteral("H1"));

    // After the caught step, a reload of the page completes once.
    m_server->setPage(QStringLiteral("/h1"), QStringLiteral("H1"));
    QSignalSpy completes(page->Browser.data(), &BrowserControl::DocumentComplete);
    QVERIFY(!page->Browser->Busy());
    const int beeps = w.beeper.beeps;
    w.window->findChild<QPushButton *>(QStringLiteral("bRefresh"))->click();
    QVERIFY(page->Browser->Busy());
    QVERIFY(w.waitAllDone());
    QCOMPARE(completes.count(), 1);
    QCOMPARE(w.beeper.beeps, beeps + 1);
    QCOMPARE(page->Sheet->caption, QStringLiteral("H1"));
    m_server->releaseAll();
}

void TstWeb::rendererCrashRecovers()
{
    // The renderers of six same-site pages die, each with several pages in it,
    // while three of them are loading (their documents are in, their images
    // held) and one has completed.
    Window &w = *m_window;
    TestRoute image = heldImage();
    QList<QUrl> urls;
    for (int i = 0; i < 6; ++i) {
        m_server->setPage(QStringLiteral("/c%1").arg(i), QStringLiteral("C%1").arg(i),
                          QStringLiteral("<img src='/img%1.png'>").arg(i));
        m_server->setRoute(QStringLiteral("/img%1.png").arg(i), image);
        urls.append(m_server->url(QStringLiteral("/c%1").arg(i)));
    }
    image.hold = false;
    m_server->setRoute(QStringLiteral("/img0.png"), image);
    w.setLimit(QStringLiteral("4"));
    w.open(urls);
    // Once the first page completes, the fifth may start and have its image
    // held as well: wait for the three images by name, not for a count that
    // can be passed over between two checks.
    QVERIFY(waitUntil(m_server.get(), &TestServer::held, [&] {
        for (int i = 1; i < 4; ++i) {
            if (m_server->requestCount(QStringLiteral("/img%1.png").arg(i)) == 0)
                return false;
        }
        return true;
    }));
    const TPage *loaded = w.pageAt(2);
    QVERIFY(waitUntil(loaded->Browser.data(), &BrowserControl::DocumentComplete, [&] { return loaded->Loaded; }));
    // The pages started (the limit, and the fifth if it followed the first)
    // live in fewer renderers than pages.
    QSet<qint64> renderers;
    for (int i = 0; i < 6; ++i) {
        if (const qint64 renderer = webBrowserOf(w.pageAt(i + 2))->renderProcessId(); renderer > 0)
            renderers.insert(renderer);
    }
    QVERIFY(!renderers.isEmpty() && renderers.size() < 4);
#ifdef Q_OS_UNIX
    for (qint64 renderer : std::as_const(renderers))
        QVERIFY(::kill(pid_t(renderer), SIGKILL) == 0);
#else
    QSKIP("kills the renderer with a POSIX signal");
#endif

    for (int i = 1; i < 6; ++i)
        m_server->setRoute(QStringLiteral("/img%1.png").arg(i), image);
    m_server->releaseAll();
    QVERIFY(waitUntil(&w.engine(), &PageEngine::allDone, [&] { return w.loadedCount() == 6; }));
    QCOMPARE(w.counters(), (QStringList{"0", "0", "6"}));
    for (int i = 2; i < 8; ++i) {
        QVERIFY(w.tabs().at(i)->tabVisible);
        QCOMPARE(w.tabs().at(i)->caption, QStringLiteral("C%1").arg(i - 2));
    }
    QCOMPARE(w.window->lbProvisoireList().count(), 0);
    QCOMPARE(w.window->lbPermanenteList().count(), 6);
    // The three loads the crash cut short were started again.
    for (int i = 1; i < 4; ++i)
        QCOMPARE(m_server->requestCount(QStringLiteral("/c%1").arg(i)), 2);

    // The page that had completed is fetched again once shown, and is not
    // taken for a click.
    const int before = m_server->requestCount(QStringLiteral("/c0"));
    w.window->show();
    w.engine().ActivateTab(loaded->Sheet);
    QVERIFY(waitUntil(m_server.get(), &TestServer::requestReceived,
                      [&] { return m_server->requestCount(QStringLiteral("/c0")) > before; }));
    QCOMPARE(w.window->lbProvisoireList().count(), 0);
    QVERIFY(loaded->Loaded);
}

void TstWeb::everyOutcomeThroughTheWindow_data()
{
    using Where = Served::Where;
    QTest::addColumn<Served>("served");
    // "@" for the page's address; "…" for a caption that ends with its path
    // (the PDF viewer's own title).
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("requests");
    QTest::addColumn<QString>("login"); // the user's answer; "-" cancels
    QTest::newRow("200") << Served{} << "Answer"
                         << "" << 1 << "";
    QTest::newRow("404") << Served{{answerWith(404)}} << "Answer"
                         << "Échec : erreur HTTP 404 (Not Found)" << 1 << "";
    QTest::newRow("500, empty") << Served{{answerWith(500, true)}} << "@"
                                << "Échec : erreur HTTP 500 (Internal Server Error)" << 1 << "";
    QTest::newRow("503 then 200") << Served{{answerWith(503, true), answerRoute()}} << "Answer"
                                  << "" << 2 << "";
    QTest::newRow("429 with Retry-After: 2 then 200")
        << Served{{answerWith(429, true, {"Retry-After: 2"}), answerRoute()}} << "Answer"
        << "" << 2 << "";
    QTest::newRow("refused port") << Served{{}, Where::RefusedPort} << "@"
                                  << "Échec : connexion refusée" << 0 << "";
    QTest::newRow("name under .invalid") << Served{{}, Where::UnknownName} << "@"
                                         << "Échec : nom d'hôte introuvable" << 0 << "";
    // Tried again twice, cut short each time.
    QTest::newRow("reset mid-answer") << Served{{answerCutAfter(1000)}} << "Answer"
                                      << "Échec : réponse interrompue" << 3 << "";
    QTest::newRow("never answers") << Served{{heldAnswer()}, Where::Server, 500} << "@"
                                   << "Échec : aucune réponse, chargement arrêté" << 1 << "";
    // The page gives up while the user is asked, then asks again with the login.
    QTest::newRow("login, right") << Served{{answerBehindLogin("ann:secret")}} << "Answer"
                                  << "" << 3 << "ann:secret";
    QTest::newRow("login, wrong") << Served{{answerBehindLogin("ann:secret")}} << "Login needed"
                                  << "Échec : erreur HTTP 401 (Unauthorized)" << 3 << "ann:guess";
    QTest::newRow("login, cancelled") << Served{{answerBehindLogin("ann:secret")}} << "Login needed"
                                      << "Échec : erreur HTTP 401 (Unauthorized)" << 1 << "-";
    QTest::newRow("self-signed certificate") << Served{{answerRoute()}, Where::SelfSignedServer} << "@"
                                             << "Échec : certificat non valide" << 0 << "";
    QTest::newRow("pdf") << Served{{pdfRoute()}} << "…"
                         << "" << 1 << "";
    QTest::newRow("attachment") << Served{{attachmentRoute()}} << "@"
                                << "Téléchargement non enregistré : report.zip (application/zip)" << 1 << "";
}

// One page a row, through the window and the real engine: what its tree row
// says, the counters, and how many requests the site saw.
void TstWeb::everyOutcomeThroughTheWindow()
{
    QFETCH(Served, served);
    QFETCH(QString, caption);
    QFETCH(QString, reason);
    QFETCH(int, requests);
    QFETCH(QString, login);
    Window &w = *m_window;
    const QString path = QStringLiteral("/answer");
    for (const TestRoute &route : served.routes)
        QVERIFY2(!route.body.isEmpty() || route.status != 200 || route.hold, "a test data file is missing");
    const QUrl url = serve(served, m_server, path);
    QVERIFY(url.isValid());
    if (served.stallMs)
        m_browsers->setStallTimeout(std::chrono::milliseconds(served.stallMs));
    int asked = 0;
    m_browsers->setLoginPrompt([&](const LoginRequest &request) -> std::optional<Login> {
        // The site turned the login down: the user gives up.
        if (++asked > 1 || login == QLatin1String("-") || request.refused)
            return std::nullopt;
        return Login{login.section(QLatin1Char(':'), 0, 0), login.section(QLatin1Char(':'), 1)};
    });
    auto forget = qScopeGuard([&] { m_browsers->setLoginPrompt({}); });

    w.open({url});
    QVERIFY(w.waitAllDone());
    QCOMPARE(w.counters(), (QStringList{"0", "0", "1"}));
    const bool failed = reason.startsWith(QStringLiteral("Échec"));
    QCOMPARE(w.label("lEchecs"), failed ? QStringLiteral("1 en échec") : QString());
    const TPage *page = w.pageAt(2);
    if (caption == QStringLiteral("…"))
        QVERIFY2(page->Node->text.endsWith(path), qPrintable(page->Node->text));
    else
        QCOMPARE(page->Node->text, caption == QLatin1String("@") ? url.toString() : caption);
    const QModelIndex node = w.engine().tvArbre().indexOf(page->Node);
    QCOMPARE(node.data(Qt::AccessibleDescriptionRole).toString(), reason);
    QCOMPARE(nodeTextColour(node), failed ? failureColour() : QColor(Qt::black));
    QCOMPARE(m_server->requestCount(path), requests);
    if (!login.isEmpty())
        QCOMPARE(m_server->authorizations(path).contains("Basic Og=="), false);
}

// The bookmarks file, read by a real HTML parser (the engine's): the tree's
// shape, titles and addresses come back as they were.
void TstWeb::bookmarksReadByTheEngine()
{
    PageTree tree;
    const auto add = [&](TreeNode *parent, const QString &text, const QString &address) {
        return addPagelessNode(tree, parent, text, address);
    };
    TreeNode *root = add(nullptr, QStringLiteral("R & <b>\"q\"</b>"), QStringLiteral("http://a/?x=1&y=2"));
    TreeNode *child = add(root, QStringLiteral("Москва — 東京"), QStringLiteral("http://b/"));
    add(child, QStringLiteral("Feuille"), QStringLiteral("http://c/\"d"));
    add(nullptr, QStringLiteral("Seule"), QStringLiteral("http://e/"));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("signets.html"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(TreeExport::bookmarks({tree.root(0), tree.root(1)}).toUtf8());
    file.close();

    std::unique_ptr<WebEngineBrowser> browser(static_cast<WebEngineBrowser *>(m_browsers->createBrowser(nullptr)));
    QSignalSpy done(browser.get(), &BrowserControl::DocumentComplete);
    browser->Navigate(QUrl::fromLocalFile(path).toString());
    QVERIFY(done.wait(10000));
    const QString shape =
        QJsonDocument::fromJson(
            evaluate(browser.get(),
                     QStringLiteral("JSON.stringify((function walk(dl) { var out = [];"
                                    " for (var dt of dl.querySelectorAll(':scope > dt')) {"
                                    "  var h3 = dt.querySelector(':scope > h3');"
                                    "  if (h3) { var sub = dt.querySelector(':scope > dl');"
                                    "   out.push({folder: h3.textContent, items: sub ? walk(sub) : []}); }"
                                    "  else { var a = dt.querySelector(':scope > a');"
                                    "   out.push({title: a.textContent, href: a.getAttribute('href')}); } }"
                                    " return out; })(document.querySelector('dl')))"))
                .toString()
                .toUtf8())
            .toJson(QJsonDocument::Compact);
    const QString expected =
        QJsonDocument::fromJson(
            QStringLiteral(
                R"([{"folder":"R & <b>\"q\"</b>","items":[{"title":"R & <b>\"q\"</b>","href":"http://a/?x=1&y=2"},)"
                R"({"folder":"Москва — 東京","items":[{"title":"Москва — 東京","href":"http://b/"},)"
                R"({"title":"Feuille","href":"http://c/\"d"}]}]},{"title":"Seule","href":"http://e/"}])")
                .toUtf8())
            .toJson(QJsonDocument::Compact);
    QCOMPARE(shape, expected);
}

// Pages that fail are loaded all the same, marked with their reason where the
// tree and a screen reader show it, and can be tried again at once.
void TstWeb::failedPagesMarkedAndRetried()
{
    Window &w = *m_window;
    m_server->setPage(QStringLiteral("/good"), QStringLiteral("Good"));
    TestRoute missing;
    missing.status = 404;
    missing.body = "<html><head><title>Missing</title></head><body>gone</body></html>";
    m_server->setRoute(QStringLiteral("/missing"), missing);
    TestRoute busy;
    busy.status = 503;
    busy.body.clear();
    TestRoute back;
    back.body = "<html><head><title>Back</title></head><body>here</body></html>";
    m_server->setRoutes(QStringLiteral("/busy"), {busy, back});
    const QUrl refused = [] {
        TestServer gone;
        return gone.start() ? gone.url(QStringLiteral("/refused")) : QUrl();
    }();
    QVERIFY(refused.isValid());
    w.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    w.open({m_server->url(QStringLiteral("/good")), m_server->url(QStringLiteral("/missing")),
            m_server->url(QStringLiteral("/busy")), refused});
    QVERIFY(w.waitAllDone());
    QCOMPARE(w.counters(), (QStringList{"0", "0", "4"}));
    QCOMPARE(w.label("lEchecs"), QStringLiteral("2 en échec"));
    // Tried again by itself once the site was no longer busy.
    QCOMPARE(m_server->requestCount(QStringLiteral("/busy")), 2);

    w.window->findChild<QPushButton *>(QStringLiteral("bArbre"))->click();
    auto *tree = w.child<QTreeView>("tvArbre");
    QVERIFY(waitFor([&] { return tree->isVisible(); }));
    // Rows are laid out lazily, once painted.
    tree->doItemsLayout();
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(tree);
    QVERIFY(accessible);
    // What a screen reader reads of each row: its text and why it failed.
    const auto described = [&] {
        QHash<QString, QString> rows;
        for (int i = 0; i < accessible->childCount(); ++i) {
            QAccessibleInterface *row = accessible->child(i);
            if (row && row->role() == QAccessible::TreeItem)
                rows.insert(row->text(QAccessible::Name), row->text(QAccessible::Description));
        }
        return rows;
    };
    const QHash<QString, QString> rows = described();
    QCOMPARE(rows.value(QStringLiteral("Good"), QStringLiteral("?")), QString());
    QCOMPARE(rows.value(QStringLiteral("Missing")), QStringLiteral("Échec : erreur HTTP 404 (Not Found)"));
    QCOMPARE(rows.value(QStringLiteral("Back"), QStringLiteral("?")), QString());
    // A page with no title of its own keeps its address.
    QCOMPARE(rows.value(refused.toString()), QStringLiteral("Échec : connexion refusée"));
    QCOMPARE(nodeTextColour(w.engine().tvArbre().indexOf(w.pageAt(3)->Node)), failureColour());
    QCOMPARE(nodeTextColour(w.engine().tvArbre().indexOf(w.pageAt(2)->Node)), QColor(Qt::black));

    // The site is back: every failed page, from the tree's menu.
    m_server->setRoute(QStringLiteral("/missing"), back);
    const int beeps = w.beeper.beeps;
    // The row of the page that fails again is told of each change, so that
    // the tree draws it purple again at once, not at some later paint.
    const QModelIndex refusedRow = w.engine().tvArbre().indexOf(w.pageAt(5)->Node);
    QSignalSpy rowsChanged(w.engine().treeModel(), &QAbstractItemModel::dataChanged);
    const auto toldOfRefused = [&] {
        return std::count_if(rowsChanged.cbegin(), rowsChanged.cend(), [&](const QList<QVariant> &signal) {
            return signal.at(0).value<QModelIndex>() == refusedRow;
        });
    };
    w.window->findChild<QAction *>(QStringLiteral("miReessayerEchecs"))->trigger();
    QVERIFY(waitFor([&] { return w.beeper.beeps > beeps; }, 30000));
    QCOMPARE(w.counters(), (QStringList{"0", "0", "4"}));
    QCOMPARE(w.label("lEchecs"), QStringLiteral("1 en échec"));
    // In line, loading, failed again.
    QVERIFY2(toldOfRefused() >= 3, qPrintable(QString::number(toldOfRefused())));
    QCOMPARE(nodeTextColour(refusedRow), failureColour());
    QCOMPARE(m_server->requestCount(QStringLiteral("/missing")), 2);
    QCOMPARE(m_server->requestCount(QStringLiteral("/good")), 1);
    QCOMPARE(described().value(QStringLiteral("Back"), QStringLiteral("?")), QString());
}

// While the user is asked for a site's login, every other page of the list
// loads and completes; the page behind the login waits, marked so, without
// holding a place in the limit, and loads once the login is given.
void TstWeb::loginQuestionHoldsUpNoOtherPage()
{
    Window &w = *m_window;
    for (const char *plain : {"/a", "/b", "/c", "/d"})
        m_server->setPage(QString::fromLatin1(plain), QString::fromLatin1(plain + 1).toUpper());
    TestRoute missing;
    missing.status = 404;
    m_server->setRoute(QStringLiteral("/404"), missing);
    TestRoute broken;
    broken.status = 500;
    m_server->setRoute(QStringLiteral("/500"), broken);
    TestRoute busy;
    busy.status = 503;
    m_server->setRoutes(QStringLiteral("/503"), {busy, answerRoute()});
    TestRoute inside = answerRoute();
    inside.basicCredentials = "ann:secret";
    m_server->setRoute(QStringLiteral("/private"), inside);
    const QUrl refused = [] {
        TestServer gone;
        return gone.start() ? gone.url(QStringLiteral("/refused")) : QUrl();
    }();
    QVERIFY(refused.isValid());
    QList<LoginRequest> asked;
    LoginBook::Reply reply;
    m_browsers->setLoginAsker([&](const LoginRequest &request, LoginBook::Reply answer) {
        asked.append(request);
        reply = std::move(answer);
    });
    auto forget = qScopeGuard([&] { m_browsers->setLoginAsker({}); });

    const auto url = [&](const char *path) { return m_server->url(QString::fromLatin1(path)); };
    w.open({url("/a"), url("/b"), url("/404"), url("/500"), url("/503"), url("/private"), url("/c"), url("/d"), refused,
            QUrl(QStringLiteral("http://nowhere.invalid/"))});
    const TPage *login = w.pageAt(2 + 5);
    // Everything but the login page completes while the question stays open.
    QVERIFY2(waitFor(
                 [&] {
                     return w.counters() == QStringList{"0", "1", "9"};
                 },
                 30000),
             qPrintable(w.counters().join(QLatin1Char(' '))));
    QCOMPARE(asked.size(), 1);
    QVERIFY(!login->Loaded);
    const QModelIndex row = w.engine().tvArbre().indexOf(login->Node);
    QCOMPARE(row.data(Qt::AccessibleDescriptionRole).toString(), QStringLiteral("En attente : identification requise"));
    QCOMPARE(nodeTextColour(row), QColor(0x00, 0x00, 0xFF));
    QCOMPARE(w.beeper.beeps, 0);

    const int requests = m_server->requestCount(QStringLiteral("/private"));
    reply(Login{QStringLiteral("ann"), QStringLiteral("secret")});
    QVERIFY(w.waitAllDone());
    QCOMPARE(w.counters(), (QStringList{"0", "0", "10"}));
    QVERIFY(login->Loaded);
    QCOMPARE(login->Node->text, QStringLiteral("Answer"));
    QCOMPARE(row.data(Qt::AccessibleDescriptionRole).toString(), QString());
    QCOMPARE(asked.size(), 1);
    // Asked again once, with the login.
    QCOMPARE(m_server->authorizations(QStringLiteral("/private")).mid(requests),
             (QList<QByteArray>{"", "Basic " + QByteArray("ann:secret").toBase64()}));
}

// A site that answers "too many requests" while more than one of its pages
// loads gets them one at a time, spaced; another site keeps the user's limit.
void TstWeb::busySiteIsPacedOthersAreNot()
{
    Window &w = *m_window;
    TestServer calm;
    QVERIFY(calm.start(QHostAddress(QStringLiteral("127.0.0.2"))));
    TestRoute tooMany;
    tooMany.status = 429;
    tooMany.body.clear();
    tooMany.headers = {"Retry-After: 1"};
    m_server->setMaxInFlight(1, tooMany);
    QList<QUrl> urls;
    for (int i = 0; i < 6; ++i) {
        for (auto [server, name] : {std::pair{m_server.get(), "A"}, std::pair{&calm, "B"}}) {
            TestRoute page;
            page.body = QStringLiteral("<html><head><title>%1%2</title></head></html>")
                            .arg(QLatin1String(name))
                            .arg(i)
                            .toUtf8();
            page.delayMs = 100;
            server->setRoute(QStringLiteral("/%1").arg(i), page);
        }
    }
    for (TestServer *server : {m_server.get(), &calm}) {
        for (int i = 0; i < 6; ++i)
            urls.append(server->url(QStringLiteral("/%1").arg(i)));
    }
    w.setLimit(QStringLiteral("5"));
    w.open(urls);
    const auto loaded = [&](int first) {
        int n = 0;
        for (int i = first; i < first + 6; ++i)
            n += w.pageAt(i + 2)->Loaded;
        return n;
    };
    // The calm site's pages are all in while the busy one's still wait their turn.
    QVERIFY(waitFor([&] { return loaded(6) == 6; }, 20000));
    QVERIFY(loaded(0) < 6);
    QVERIFY(w.waitAllDone(60000));
    QCOMPARE(w.counters(), (QStringList{"0", "0", "12"}));
    QCOMPARE(w.label("lEchecs"), QString());
    for (int i = 0; i < 6; ++i)
        QCOMPARE(w.pageAt(i + 2)->Sheet->caption, QStringLiteral("A%1").arg(i));
    // Only the first pages, asked for before the site pushed back, were turned away.
    QVERIFY2(m_server->answered(429) <= 4, qPrintable(QString::number(m_server->answered(429))));
    QCOMPARE(calm.answered(429), 0);
}

void TstWeb::silentServerKeepsProgramResponsive()
{
    Window &w = *m_window;
    m_server->holdAll(true);
    QList<QUrl> urls;
    for (int i = 0; i < 3; ++i)
        urls.append(m_server->url(QStringLiteral("/silent%1").arg(i)));
    w.open(urls);
    QVERIFY(waitUntil(m_server.get(), &TestServer::held, [&] { return m_server->heldCount() == 3; }));
    QSignalSpy ticks(&w.engine().Timer1(), &QTimer::timeout);
    QVERIFY(ticks.wait(3000));
    QCOMPARE(w.counters(), (QStringList{"3", "0", "0"}));
    // The window still answers: a tab can be chosen, an entry added.
    w.window->findChild<QPushButton *>(QStringLiteral("bArbre"))->click();
    QCOMPARE(w.tabs().active(), w.engine().tsArbre());
    w.window->bPasteClick();
    QCOMPARE(w.window->lbProvisoireList().count(), 1);

    // Closing still saves the list, with the pages still waiting on the server.
    const QString links = w.dir.filePath(QStringLiteral("Liens.txt"));
    w.closeWindow();
    QFile file(links);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll().count("\r\n"), 3);
    QVERIFY(w.errors.errors.isEmpty());
}

// Each way a loaded page can try to move, run by the page's own code a while
// after its load. The page keeps its address, caption and document; what asks
// first becomes a child, what does not is absorbed; afterwards a reload of the
// page completes exactly once.
// clang-format off
void TstWeb::loadedPageNeverMoves_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QStringList>("children"); // paths, in the provisional list
    QTest::addColumn<int>("windows");          // new windows, loaded as pages
    QTest::addColumn<bool>("sameDocumentUrl"); // the document still shows /src, and a reload fetches it
    QTest::addColumn<bool>("restored");        // the engine replaced the document without asking; it is fetched again

    const QString links = QStringLiteral("<a id=a href='/a'>a</a> <a id=b href='/b'>b</a>"
                                         "<form id=f action='/sent'><input name=q value=1></form>"
                                         "<a id=frag href='#part'>frag</a> <p id=part>part</p>"
                                         "<a id=w href='/popup' onclick=\"window.open('/popup'); return false;\">w</a>");
    const QString frame = QStringLiteral("<iframe id=fr src='/frame'></iframe>");
    QTest::newRow("link click") << links << "document.getElementById('a').click();" << QStringList{"/a"} << 0 << true << false;
    QTest::newRow("script location") << links << "location.href = '/a';" << QStringList{"/a"} << 0 << true << false;
    QTest::newRow("two links in one turn")
        << links << "document.getElementById('a').click(); document.getElementById('b').click();"
        << QStringList{"/a", "/b"} << 0 << true << false;
    QTest::newRow("same link twice in one turn")
        << links << "document.getElementById('a').click(); document.getElementById('a').click();"
        << QStringList{"/a", "/a"} << 0 << true << false;
    QTest::newRow("form submission") << links << "document.getElementById('f').submit();"
                                     << QStringList{"/sent?q=1"} << 0 << true << false;
    QTest::newRow("meta refresh")
        << links
        << "var m = document.createElement('meta'); m.httpEquiv = 'refresh'; m.content = '0;url=/a';"
           " document.head.appendChild(m);"
        << QStringList{"/a"} << 0 << true << false;
    QTest::newRow("frame navigation") << frame
                                      << "document.getElementById('fr').contentDocument.getElementById('x').click();"
                                      << QStringList{"/from-frame"} << 0 << true << false;
    QTest::newRow("window.open from a click") << links << "click:#w" << QStringList{}
                                              << 1 << true << false;
    QTest::newRow("about:blank") << links << "location.href = 'about:blank';" << QStringList{} << 0 << true << true;
    QTest::newRow("document.open")
        << links << "document.open(); document.write('<title>Written</title>written'); document.close();"
        << QStringList{} << 0 << true << false;
    QTest::newRow("fragment link") << links << "document.getElementById('frag').click();" << QStringList{} << 0 << true << false;
    QTest::newRow("pushState") << links << "history.pushState({}, '', '/pushed');" << QStringList{} << 0 << false << false;
}
// clang-format on

void TstWeb::loadedPageNeverMoves()
{
    QFETCH(QString, body);
    QFETCH(QString, action);
    QFETCH(QStringList, children);
    QFETCH(int, windows);
    QFETCH(bool, sameDocumentUrl);
    QFETCH(bool, restored);
    Window &w = *m_window;
    m_server->setPage(QStringLiteral("/src"), QStringLiteral("Source"),
                      body + QStringLiteral("<script>window.mark = 'kept';</script>"));
    m_server->setPage(QStringLiteral("/frame"), QStringLiteral("Frame"),
                      QStringLiteral("<a id=x href='/from-frame'>x</a>"));
    m_server->setPage(QStringLiteral("/popup"), QStringLiteral("Popup"));
    m_server->setPage(QStringLiteral("/pushed"), QStringLiteral("Source"));
    w.open({m_server->url(QStringLiteral("/src"))});
    QVERIFY(w.waitAllDone());
    const TPage *page = w.pageAt(2);
    auto *browser = webBrowserOf(page);
    QSignalSpy completes(browser, &BrowserControl::DocumentComplete);
    EntryList &provisional = w.window->lbProvisoireList();
    const QByteArray sentinel = m_server->url(QStringLiteral("/sentinel")).toString().toLocal8Bit();
    const auto sentinelSeen = [&] {
        for (int i = 0; i < provisional.count(); ++i) {
            if (provisional.at(i).text == sentinel)
                return true;
        }
        return false;
    };

    // The action, then, in a later turn of the page's own, a navigation that
    // tells the test the action has been dealt with.
    const QString sentinelScript = QStringLiteral(" setTimeout(function() { location.href = '/sentinel'; }, 400);");
    if (restored) {
        // The document and its timers are gone; once it is back, it is asked to move.
        browser->runJavaScript(action);
        QVERIFY(waitUntil(m_server.get(), &TestServer::requestReceived,
                          [&] { return m_server->requestCount(QStringLiteral("/src")) == 2; }));
        QVERIFY(waitFor([&] { return !browser->restoring(); }, 10000));
        browser->runJavaScript(sentinelScript);
    } else if (action.startsWith(QLatin1String("click:"))) {
        userClick(w, page, action.mid(6));
        browser->runJavaScript(sentinelScript);
    } else {
        browser->runJavaScript(action + sentinelScript);
    }
    QVERIFY(waitUntil(
        &provisional, &QAbstractItemModel::rowsInserted,
        [&] { return sentinelSeen() && provisional.count() == children.size() + 1; }, 10000));
    QVERIFY(waitUntil(
        &w.engine(), &PageEngine::allDone, [&] { return w.loadedCount() == 1 + windows; }, 10000));

    QCOMPARE(completes.count(), 0);
    QVERIFY(page->Loaded);
    QVERIFY(!browser->Busy());
    QCOMPARE(page->Sheet->caption, QStringLiteral("Source"));
    QCOMPARE(page->Node->text, QStringLiteral("Source"));
    QCOMPARE(page->URL, m_server->url(QStringLiteral("/src")).toString().toLocal8Bit());
    QCOMPARE(m_server->requestCount(QStringLiteral("/src")), restored ? 2 : 1);
    QStringList made;
    for (int i = 0; i < provisional.count(); ++i) {
        const TPage *child = PageOf(provisional.at(i));
        QVERIFY(child);
        QCOMPARE(child->Node->parent(), page->Node);
        QCOMPARE(stateOf(child), PageState::Waiting);
        if (provisional.at(i).text != sentinel)
            made.append(QUrl(QString::fromLocal8Bit(provisional.at(i).text))
                            .toString(QUrl::RemoveScheme | QUrl::RemoveAuthority));
    }
    QCOMPARE(made, children);
    for (const QString &path : children)
        QCOMPARE(m_server->requestCount(QUrl(path).path()), 0);
    QCOMPARE(page->Node->childCount(), children.size() + 1 + windows);
    QCOMPARE(w.counters(), (QStringList{"0", "0", QString::number(1 + windows)}));

    // The same document is still there.
    QVariant mark;
    QVariant path;
    browser->runJavaScript(QStringLiteral("window.mark"), [&](const QVariant &value) { mark = value; });
    browser->runJavaScript(QStringLiteral("location.pathname"), [&](const QVariant &value) { path = value; });
    QVERIFY(waitFor([&] { return path.isValid(); }, 5000));
    QCOMPARE(mark.toString(), QStringLiteral("kept"));
    if (sameDocumentUrl)
        QCOMPARE(path.toString(), QStringLiteral("/src"));

    // A reload completes once, counts and beeps as a load.
    const int beeps = w.beeper.beeps;
    w.engine().ActivateTab(page->Sheet);
    w.window->findChild<QPushButton *>(QStringLiteral("bRefresh"))->click();
    QVERIFY(browser->Busy());
    QVERIFY(w.waitAllDone(10000));
    QCOMPARE(completes.count(), 1);
    QVERIFY(page->Loaded);
    QCOMPARE(page->Sheet->caption, QStringLiteral("Source"));
    QCOMPARE(w.beeper.beeps, beeps + 1);
    QCOMPARE(w.counters(), (QStringList{"0", "0", QString::number(1 + windows)}));
    // A document that moved its own address by script is reloaded from there.
    QCOMPARE(m_server->requestCount(QStringLiteral("/src")), (restored ? 2 : 1) + (sameDocumentUrl ? 1 : 0));
    QCOMPARE(m_server->requestCount(QStringLiteral("/pushed")), sameDocumentUrl ? 0 : 1);
    QCOMPARE(provisional.count(), children.size() + 1);
}

// Busy reads true from the moment the program asks for a load, before the
// engine has said anything, so that a pass in between counts the page as loading.
// A reload asked with the button reads as busy from the click, and counts as
// loading until it completes. (The adapter's own tests take the history steps.)
void TstWeb::reloadIsBusyFromTheButton()
{
    Window &w = *m_window;
    m_server->setPage(QStringLiteral("/h2"), QStringLiteral("H2"));
    w.open({m_server->url(QStringLiteral("/h2"))});
    QVERIFY(w.waitAllDone());
    const TPage *page = w.pageAt(2);
    w.engine().ActivateTab(page->Sheet);
    w.setLimit(QStringLiteral("0"));
    w.window->findChild<QPushButton *>(QStringLiteral("bRefresh"))->click();
    QVERIFY(page->Browser->Busy());
    w.engine().LoadNext();
    QCOMPARE(w.counters(), (QStringList{"1", "0", "0"}));
    QVERIFY(w.waitAllDone());
    QVERIFY(!page->Browser->Busy());
    QCOMPARE(w.counters(), (QStringList{"0", "0", "1"}));
    QCOMPARE(page->Sheet->caption, QStringLiteral("H2"));
}

// Back to a fragment of the same document loads nothing and asks nothing,
// and back to an entry the engine skips (one a script made with no click)
// does nothing at all: either way the page is busy from the button until the
// step is over, not for good.
void TstWeb::stepWithinTheDocumentEndsAtOnce_data()
{
    QTest::addColumn<bool>("byClick");
    QTest::newRow("entry made by a click: the step is taken") << true;
    QTest::newRow("entry made by a script: the engine skips it") << false;
}

void TstWeb::stepWithinTheDocumentEndsAtOnce()
{
    QFETCH(bool, byClick);
    Window &w = *m_window;
    m_server->setPage(QStringLiteral("/doc"), QStringLiteral("Doc"),
                      QStringLiteral("<a id=frag href='#part' style='display:block;height:200px'>to the part</a>"
                                     "<p id=part>part</p>"));
    w.open({m_server->url(QStringLiteral("/doc"))});
    QVERIFY(w.waitAllDone());
    const TPage *page = w.pageAt(2);
    auto *browser = webBrowserOf(page);
    if (byClick)
        userClick(w, page, QStringLiteral("#frag"));
    else
        browser->runJavaScript(QStringLiteral("location.hash = 'part';"));
    QVERIFY(waitFor([&] { return evaluate(browser, QStringLiteral("history.length")).toInt() == 2; }, 5000));
    QSignalSpy completes(browser, &BrowserControl::DocumentComplete);
    w.engine().ActivateTab(page->Sheet);
    w.window->findChild<QPushButton *>(QStringLiteral("bPrevious"))->click();
    QVERIFY(browser->Busy());
    QVERIFY(waitFor([&] { return !browser->Busy(); }, 10000));
    if (byClick)
        QVERIFY(waitFor([&] { return evaluate(browser, QStringLiteral("location.hash")).toString().isEmpty(); }, 5000));
    QCOMPARE(completes.count(), 0);
    QCOMPARE(w.window->lbProvisoireList().count(), 0);
    QCOMPARE(page->Sheet->caption, QStringLiteral("Doc"));
}

// A section address loaded in a hidden tab shows its section once the tab is
// shown, though the hidden page was laid out at no size at all.
void TstWeb::fragmentAddressOpensAtItsSection()
{
    Window &w = *m_window;
    QString body;
    for (int i = 0; i < 200; ++i)
        body += QStringLiteral("<p>Paragraph %1 with some words that wrap at narrow widths and take room.</p>").arg(i);
    body += QStringLiteral("<h2 id=section>The section</h2>");
    for (int i = 0; i < 200; ++i)
        body += QStringLiteral("<p>After %1</p>").arg(i);
    m_server->setPage(QStringLiteral("/doc"), QStringLiteral("Doc"), body);
    w.window->resize(900, 700);
    w.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    QUrl url = m_server->url(QStringLiteral("/doc"));
    url.setFragment(QStringLiteral("section"));
    w.open({url});
    QVERIFY(w.waitAllDone());
    const TPage *page = w.pageAt(2);
    auto *browser = webBrowserOf(page);
    const auto evaluate = [&](const QString &script) { return ::evaluate(browser, script); };
    w.engine().ActivateTab(page->Sheet);
    QWidget *view = nullptr;
    QVERIFY(waitFor(
        [&] {
            for (QWidget *widget : w.window->findChildren<QWidget *>()) {
                if (widget->inherits("QWebEngineView") && widget->isVisible())
                    view = widget;
            }
            return view;
        },
        5000));
    QVERIFY(waitFor([&] { return evaluate(QStringLiteral("window.innerWidth")).toInt() == view->width(); }, 5000));
    // The section's top is at the top of the view, give or take a line.
    QVERIFY(waitFor(
        [&] {
            return qAbs(evaluate(QStringLiteral("document.getElementById('section').getBoundingClientRect().top"))
                            .toDouble())
                   < 20;
        },
        5000));
}

// A click makes the move it causes the user's; a move the page makes right
// after, by itself, is the page's own, and so is a move with no input at all.
void TstWeb::oneInputCreditsOneMove()
{
    Window &w = *m_window;
    m_server->setPage(QStringLiteral("/src"), QStringLiteral("Source"),
                      QStringLiteral("<a id=a href='/a' style='display:block;height:200px'>a</a>"));
    w.open({m_server->url(QStringLiteral("/src"))});
    QVERIFY(w.waitAllDone());
    const TPage *page = w.pageAt(2);
    QList<NavigationOrigin> origins;
    connect(page->Browser.data(), &BrowserControl::BeforeNavigate2, this,
            [&](BrowserControl *, const QString &, NavigationOrigin origin, bool *) { origins.append(origin); });
    auto *browser = webBrowserOf(page);
    browser->runJavaScript(QStringLiteral("location.href = '/before';"));
    QVERIFY(waitFor([&] { return origins.size() == 1; }, 10000));
    userClick(w, page, QStringLiteral("#a"));
    QVERIFY(waitFor([&] { return origins.size() == 2; }, 10000));
    browser->runJavaScript(QStringLiteral("location.href = '/after';"));
    QVERIFY(waitFor([&] { return origins.size() == 3; }, 10000));
    QCOMPARE(origins,
             (QList<NavigationOrigin>{NavigationOrigin::Page, NavigationOrigin::User, NavigationOrigin::Page}));
    QCOMPARE(w.window->lbProvisoireList().count(), 3);
}

// Pages that move themselves with no action of the user's, for ever: with
// the switch either way, they make no more pages than the budget. (A refresh
// comes once a document: parked, its page makes one child; loaded, each child
// refreshes in turn.)
void TstWeb::pagesMovingThemselvesAreBounded_data()
{
    QTest::addColumn<QString>("head");
    QTest::addColumn<bool>("intercept");
    QTest::addColumn<int>("made");
    QTest::addColumn<int>("movesAfter"); // refused moves of the last mover to wait for
    // Both begin a while after the page's load, so that a slow machine has
    // reported its completion before the page first moves.
    const QString refresh = QStringLiteral("<meta http-equiv='refresh' content='0.5'>");
    const QString timer = QStringLiteral("<script>var n = 0; addEventListener('load', function() {"
                                         " setTimeout(function() { setInterval(function() {"
                                         " location.href = '/hostile?' + (++n) + Math.random(); }, 50); }, 500); });"
                                         "</script>");
    const int budget = PageEngine::MaxPagesMadeByItself;
    QTest::newRow("refresh, switch checked") << refresh << true << 1 << 0;
    QTest::newRow("refresh, switch unchecked") << refresh << false << budget << 1;
    QTest::newRow("timer, switch checked") << timer << true << budget << 3;
    QTest::newRow("timer, switch unchecked") << timer << false << budget << 3;
}

void TstWeb::pagesMovingThemselvesAreBounded()
{
    QFETCH(QString, head);
    QFETCH(bool, intercept);
    QFETCH(int, made);
    QFETCH(int, movesAfter);
    Window &w = *m_window;
    TestRoute hostile;
    hostile.body =
        (QStringLiteral("<html><head><title>Hostile</title>") + head + QStringLiteral("</head><body>h</body></html>"))
            .toUtf8();
    m_server->setRoute(QStringLiteral("/hostile"), hostile);
    m_server->setDefault(hostile);
    w.window->findChild<QCheckBox *>(QStringLiteral("cbIntercepter"))->setChecked(intercept);
    w.open({m_server->url(QStringLiteral("/hostile"))});
    // Every page made, loaded (switch unchecked) or parked (checked).
    QVERIFY(waitUntil(
        &w.engine().tvArbre(), &QAbstractItemModel::rowsInserted,
        [&] { return w.engine().livePageCount() == 1 + made; }, 20000));
    // Once the last of them is loaded, it moves itself again, and its move is
    // refused with no page made.
    const TPage *last = PageOf(w.tabs().at(w.tabs().count() - 1));
    if (!intercept)
        QVERIFY(waitUntil(
            last->Browser.data(), &BrowserControl::DocumentComplete, [&] { return last->Loaded; }, 20000));
    const TPage *mover = intercept ? w.pageAt(2) : last;
    QSignalSpy moves(mover->Browser.data(), &BrowserControl::BeforeNavigate2);
    QVERIFY(waitFor([&] { return moves.count() >= movesAfter; }, 10000));
    QVERIFY(waitUntil(&w.engine(), &PageEngine::allDone, [&] {
        return w.loadedCount() == (intercept ? 1 : 1 + made) && !w.engine().Timer1().isActive();
    }));
    QCOMPARE(w.engine().livePageCount(), 1 + made);
    QCOMPARE(w.window->lbProvisoireList().count(), intercept ? made : 0);
}

// A server that never answers holds its page's place in the load limit only
// until the page has gone without progress for the stall time; the page then
// completes with what it has and the list goes on.
void TstWeb::stuckPageGivesItsPlaceBack()
{
    Window &w = *m_window;
    m_browsers->setStallTimeout(std::chrono::milliseconds(3000));
    TestRoute silent;
    silent.hold = true;
    m_server->setRoute(QStringLiteral("/stuck"), silent);
    m_server->setPage(QStringLiteral("/next"), QStringLiteral("Next"));
    w.setLimit(QStringLiteral("1"));
    w.open({m_server->url(QStringLiteral("/stuck")), m_server->url(QStringLiteral("/next"))});
    QVERIFY(waitUntil(m_server.get(), &TestServer::held, [&] { return m_server->heldCount() == 1; }));
    QCOMPARE(w.counters(), (QStringList{"1", "1", "0"}));
    QVERIFY(w.waitAllDone(20000));
    QCOMPARE(w.counters(), (QStringList{"0", "0", "2"}));
    QVERIFY(w.pageAt(2)->Loaded);
    QVERIFY(w.pageAt(2)->Sheet->tabVisible);
    QCOMPARE(w.pageAt(3)->Sheet->caption, QStringLiteral("Next"));
    QCOMPARE(w.beeper.beeps, 1);
    m_server->releaseAll();
}

// With no live page allowed out of view, a page the reader leaves lets go of
// its document; shown again, it is as the reader left it, and the program
// sees nothing of its coming back. A page discarded before it was ever shown
// comes back too.
void TstWeb::discardedPageComesBackAsItWas()
{
    Window &w = *m_window;
    m_server->setPage(QStringLiteral("/long"), QStringLiteral("Long"), longBody());
    m_server->setPage(QStringLiteral("/other"), QStringLiteral("Other"));
    m_server->setPage(QStringLiteral("/unseen"), QStringLiteral("Unseen"),
                      QStringLiteral("<a id=link href='/next'>next</a>"));
    m_server->setPage(QStringLiteral("/next"), QStringLiteral("Next"));
    m_browsers->setLivePageBudget(0);
    w.window->resize(900, 700);
    w.open({m_server->url(QStringLiteral("/long")), m_server->url(QStringLiteral("/other")),
            m_server->url(QStringLiteral("/unseen"))});
    QVERIFY(w.waitAllDone());
    const TPage *page = w.pageAt(2);
    auto *browser = webBrowserOf(page);
    auto *unseen = webBrowserOf(w.pageAt(4));
    QSignalSpy unseenCompletions(unseen, &BrowserControl::DocumentComplete);
    QSignalSpy unseenNavigations(unseen, &BrowserControl::BeforeNavigate2);
    // None has been shown: all three are let go once the loads are over.
    QVERIFY(waitFor([&] { return browser->discarded() && unseen->discarded(); }));

    showPage(w, page);
    browser->runJavaScript(QStringLiteral("scrollTo(0, 3000)"));
    QVERIFY(waitFor([&] { return evaluate(browser, QStringLiteral("scrollY")).toInt() == 3000; }, 5000));

    showPage(w, w.pageAt(3));
    QVERIFY(waitFor([&] { return browser->discarded(); }, 5000));
    const QStringList counters = w.counters();
    const int beeps = w.beeper.beeps;
    const int fetched = m_server->requestCount(QStringLiteral("/long"));
    QSignalSpy completions(browser, &BrowserControl::DocumentComplete);
    QSignalSpy navigations(browser, &BrowserControl::BeforeNavigate2);
    QCOMPARE(browser->LocationName(), QStringLiteral("Long"));

    showPage(w, page);
    QVERIFY(!browser->discarded());
    // From its snapshot: the site is not asked again.
    QVERIFY(browser->showsSnapshot());
    QCOMPARE(m_server->requestCount(QStringLiteral("/long")), fetched);
    QVERIFY(waitFor([&] { return evaluate(browser, QStringLiteral("scrollY")).toInt() == 3000; }, 5000));
    QCOMPARE(browser->LocationName(), QStringLiteral("Long"));
    QCOMPARE(page->Sheet->caption, QStringLiteral("Long"));
    QVERIFY(page->Loaded);

    // The page never shown gets its view while discarded, and is a loaded
    // page as any other: a click in it makes a child.
    showPage(w, w.pageAt(4));
    QVERIFY(!unseen->discarded());
    QCOMPARE(unseen->LocationName(), QStringLiteral("Unseen"));
    QCOMPARE(completions.count(), 0);
    QCOMPARE(navigations.count(), 0);
    QCOMPARE(unseenCompletions.count(), 0);
    QCOMPARE(unseenNavigations.count(), 0);
    QCOMPARE(w.beeper.beeps, beeps);
    QCOMPARE(w.counters(), counters);
    QCOMPARE(w.engine().tvArbre().rootCount(), 3);
    QCOMPARE(w.window->lbProvisoireList().count(), 0);
    userClick(w, w.pageAt(4), QStringLiteral("#link"));
    QVERIFY(waitFor([&] { return w.window->lbProvisoireList().count() == 1; }, 5000));
    QVERIFY(w.errors.errors.isEmpty());
}

// A link dropped on a page being shown is added to the provisional list, as a
// drop anywhere on the window is; the page does not go there. The drag goes to
// the window system's window, which gives it to the widget under the cursor.
void TstWeb::dropOnAPageAddsEntries()
{
    Window &w = *m_window;
    m_server->setPage(QStringLiteral("/shown"), QStringLiteral("Shown"));
    m_server->setPage(QStringLiteral("/dropped"), QStringLiteral("Dropped"));
    w.open({m_server->url(QStringLiteral("/shown"))});
    QVERIFY(w.waitAllDone());
    const TPage *page = w.pageAt(2);
    showPage(w, page);
    QWidget *view = webBrowserOf(page)->shownView();
    const QPoint at = view->mapTo(w.window.get(), view->rect().center());
    QMimeData data;
    const QUrl dropped = m_server->url(QStringLiteral("/dropped"));
    data.setUrls({dropped});
    QWindow *window = w.window->windowHandle();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &drop);
    QCOMPARE(w.window->lbProvisoireList().count(), 1);
    QCOMPARE(w.window->lbProvisoireList().at(0).text, dropped.toString().toLocal8Bit());
    QCOMPARE(evaluate(webBrowserOf(page), QStringLiteral("document.title")).toString(), QStringLiteral("Shown"));
    QCOMPARE(m_server->requestCount(QStringLiteral("/dropped")), 0);
    QCOMPARE(w.counters(), (QStringList{"0", "0", "1"}));
}

void TstWeb::letGoPagesComeBackAsLoaded_data()
{
    QTest::addColumn<bool>("siteGone");
    QTest::addColumn<bool>("images");
    QTest::newRow("the site changed every page") << false << false;
    QTest::newRow("the site changed, with images and a stylesheet") << false << true;
    QTest::newRow("the site gone, with images and a stylesheet") << true << true;
}

// Pages let go come back as they were loaded, from what the program kept of
// them: the site, changed or gone, is not asked; the page scrolled before is
// where the reader left it. Only the user's reload fetches the new version.
void TstWeb::letGoPagesComeBackAsLoaded()
{
    QFETCH(bool, siteGone);
    QFETCH(bool, images);
    Window &w = *m_window;
    const int count = 20;
    const QString text = longBody();
    const auto publish = [&](int version) {
        for (int i = 0; i < count; ++i) {
            const QString extra =
                images ? QStringLiteral("<link rel=stylesheet href='/s.css'><img id=i src='/i.png'>") : QString();
            m_server->setPage(QStringLiteral("/p%1").arg(i), QStringLiteral("P%1").arg(i),
                              extra + QStringLiteral("<p id=v>version %1</p>").arg(version) + text);
        }
        TestRoute css;
        css.contentType = "text/css";
        css.body = version == 1 ? "#v { color: rgb(1, 2, 3) }" : "#v { color: rgb(9, 9, 9) }";
        m_server->setRoute(QStringLiteral("/s.css"), css);
        TestRoute png;
        png.contentType = "image/png";
        png.body = QByteArray::fromBase64(
            "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==");
        png.status = version == 1 ? 200 : 404;
        m_server->setRoute(QStringLiteral("/i.png"), png);
    };
    publish(1);
    QList<QUrl> urls;
    for (int i = 0; i < count; ++i)
        urls.append(m_server->url(QStringLiteral("/p%1").arg(i)));
    w.window->resize(900, 700);
    w.open(urls);
    QVERIFY(w.waitAllDone(30000));
    const auto browserAt = [&](int i) { return webBrowserOf(w.pageAt(2 + i)); };

    // The first page is read down to the middle, then the reader moves on.
    showPage(w, w.pageAt(2));
    browserAt(0)->runJavaScript(QStringLiteral("scrollTo(0, 3000)"));
    QVERIFY(waitFor([&] { return evaluate(browserAt(0), QStringLiteral("scrollY")).toInt() == 3000; }));
    showPage(w, w.pageAt(3));
    // Every page out of view is let go.
    m_browsers->setLivePageBudget(0);
    QVERIFY(waitFor(
        [&] {
            for (int i = 0; i < count; ++i) {
                if (i != 1 && !browserAt(i)->discarded())
                    return false;
            }
            return true;
        },
        20000));
    QVERIFY(m_browsers->snapshotBytes() > 0);
    const QStringList counters = w.counters();
    const int beeps = w.beeper.beeps;

    if (siteGone)
        m_server.reset();
    else
        publish(2);
    const int asked = siteGone ? 0 : int(m_server->requests().size());
    for (int i = 0; i < count; ++i) {
        WebEngineBrowser *browser = browserAt(i);
        showPage(w, w.pageAt(2 + i));
        QCOMPARE(evaluate(browser, QStringLiteral("document.getElementById('v').textContent")).toString(),
                 QStringLiteral("version 1"));
        if (images) {
            QCOMPARE(evaluate(browser, QStringLiteral("document.getElementById('i').naturalWidth")).toInt(), 1);
            QCOMPARE(
                evaluate(browser, QStringLiteral("getComputedStyle(document.getElementById('v')).color")).toString(),
                QStringLiteral("rgb(1, 2, 3)"));
        }
        QCOMPARE(browser->LocationName(), QStringLiteral("P%1").arg(i));
        QCOMPARE(w.tabs().at(2 + i)->caption, QStringLiteral("P%1").arg(i));
    }
    showPage(w, w.pageAt(2));
    QCOMPARE(evaluate(browserAt(0), QStringLiteral("scrollY")).toInt(), 3000);
    QCOMPARE(w.counters(), counters);
    QCOMPARE(w.beeper.beeps, beeps);
    QCOMPARE(w.window->lbProvisoireList().count(), 0);
    QVERIFY(w.errors.errors.isEmpty());
    if (siteGone)
        return;
    QCOMPARE(int(m_server->requests().size()), asked);

    // "O" asks the site: the new version.
    const TPage *reloaded = w.pageAt(5);
    showPage(w, reloaded);
    w.window->findChild<QPushButton *>(QStringLiteral("bRefresh"))->click();
    QVERIFY(w.waitAllDone());
    QCOMPARE(evaluate(webBrowserOf(reloaded), QStringLiteral("document.getElementById('v').textContent")).toString(),
             QStringLiteral("version 2"));
    QCOMPARE(m_server->requestCount(QStringLiteral("/p3")), 2);
    QVERIFY(!webBrowserOf(reloaded)->showsSnapshot());
    // No history entry leads back to the snapshot the reload replaced.
    reloaded->Browser->GoBack();
    QVERIFY(!reloaded->Browser->Busy());
}

void TstWeb::budgetSparesLoadingPages_data()
{
    QTest::addColumn<qint64>("loadingMemoryKiB");
    QTest::addColumn<int>("discardedWhileLoading");
    // The loads end as the pages complete, or as the user ends the loading pages.
    QTest::addColumn<bool>("closeLoading");
    QTest::newRow("memory short: let go as they complete") << qint64(0) << 3 << false;
    QTest::newRow("memory to spare: let go once the loads are over") << (qint64(1) << 40) << 0 << false;
    QTest::newRow("memory to spare: let go once the loading pages are closed") << (qint64(1) << 40) << 0 << true;
}

// Past the budget, loaded pages out of view are discarded: as they complete
// when the program holds more memory than it allows itself while loading,
// else once nothing loads any more. Pages still loading never are, and the
// counters see nothing of it.
void TstWeb::budgetSparesLoadingPages()
{
    QFETCH(qint64, loadingMemoryKiB);
    QFETCH(int, discardedWhileLoading);
    QFETCH(bool, closeLoading);
    if (discardedWhileLoading == 0 && privateMemoryKiB(QCoreApplication::applicationPid()) < 0)
        QSKIP("the system does not tell the program's memory: the budget holds at all times");
    Window &w = *m_window;
    m_browsers->setLoadingMemoryKiB(loadingMemoryKiB);
    QList<QUrl> urls;
    for (int i = 0; i < 8; ++i) {
        const QString path = QStringLiteral("/p%1").arg(i);
        // The first three wait for an image the server holds.
        m_server->setPage(path, QStringLiteral("P%1").arg(i),
                          i < 3 ? QStringLiteral("<img src='/img%1.png'>").arg(i) : QString());
        m_server->setRoute(QStringLiteral("/img%1.png").arg(i), heldImage());
        urls.append(m_server->url(path));
    }
    m_browsers->setLivePageBudget(2);
    w.setLimit(QStringLiteral("8"));
    w.open(urls);
    const auto browserAt = [&](int i) { return webBrowserOf(w.pageAt(2 + i)); };
    const auto discarded = [&] {
        int n = 0;
        for (int i = 0; i < 8; ++i)
            n += browserAt(i)->discarded() || browserAt(i)->discardPending();
        return n;
    };
    QVERIFY(waitFor([&] { return w.loadedCount() == 5 && !m_browsers->budgetCheckPending(); }, 10000));
    // The server answers only the image requests it holds when told to: all three must have come.
    QVERIFY(waitUntil(m_server.get(), &TestServer::held, [&] { return m_server->heldCount() == 3; }));
    QVERIFY(waitFor([&] { return discarded() == discardedWhileLoading; }));
    QVERIFY(waitFor([&] { return !m_browsers->budgetCheckPending(); }));
    QCOMPARE(discarded(), discardedWhileLoading);
    for (int i = 0; i < 3; ++i) {
        QVERIFY(browserAt(i)->Busy());
        QVERIFY(!browserAt(i)->discarded());
    }
    QCOMPARE(w.counters(), (QStringList{"3", "0", "5"}));
    if (discardedWhileLoading > 0) {
        // Once passed, the mark holds until the loads are over, memory to spare or not.
        m_browsers->setLoadingMemoryKiB(qint64(1) << 40);
        m_server->release(QStringLiteral("/img0.png"));
        QVERIFY(waitFor([&] { return w.loadedCount() == 6 && discarded() == discardedWhileLoading + 1; }));
        QVERIFY(browserAt(1)->Busy() && browserAt(2)->Busy());
    }
    if (closeLoading) {
        // The last loading browser to go asks for the pass nothing else would.
        for (int i = 0; i < 3; ++i)
            w.engine().DestroyPage(w.pageAt(2));
        const auto discardedLeft = [&] {
            int n = 0;
            for (int i = 2; i < w.tabs().count(); ++i) {
                auto *browser = webBrowserOf(w.pageAt(i));
                n += browser->discarded() || browser->discardPending();
            }
            return n;
        };
        QVERIFY(waitFor([&] { return discardedLeft() == 3; }));
        QCOMPARE(w.tabs().count(), 7);
        return;
    }

    m_server->releaseAll();
    QVERIFY(w.waitAllDone());
    QVERIFY(waitFor([&] { return discarded() == 6; }));
    QCOMPARE(w.counters(), (QStringList{"0", "0", "8"}));
    QCOMPARE(w.beeper.beeps, 1);
    for (int i = 0; i < 8; ++i) {
        QVERIFY(w.pageAt(2 + i)->Loaded);
        QCOMPARE(w.tabs().at(2 + i)->caption, QStringLiteral("P%1").arg(i));
    }
}

// A page whose form the user typed into keeps its document: the engine would
// lose what was typed. A page only read is let go.
void TstWeb::pageTypedIntoIsKept()
{
    Window &w = *m_window;
    m_server->setPage(QStringLiteral("/form"), QStringLiteral("Form"),
                      QStringLiteral("<input id=q style='width:300px'>"));
    // A form left as it came: a list with no option marked, a slider.
    m_server->setPage(QStringLiteral("/read"), QStringLiteral("Read"),
                      QStringLiteral("<p id=t>Text to click on</p><select><option>a<option>b</select>"
                                     "<input type=range><input type=hidden value=x>"
                                     "<script>document.querySelector('[type=hidden]').value = 'y';</script>"));
    m_server->setPage(QStringLiteral("/last"), QStringLiteral("Last"));
    w.window->resize(900, 700);
    w.open({m_server->url(QStringLiteral("/form")), m_server->url(QStringLiteral("/read")),
            m_server->url(QStringLiteral("/last"))});
    QVERIFY(w.waitAllDone());
    auto *form = webBrowserOf(w.pageAt(2));
    auto *read = webBrowserOf(w.pageAt(3));

    QVERIFY(userClickUntil(w, w.pageAt(2), QStringLiteral("#q"), [&] {
        return evaluate(form, QStringLiteral("document.activeElement.id")) == QStringLiteral("q");
    }));
    QWidget *view = form->shownView();
    QTest::keyClicks(view->focusProxy() ? view->focusProxy() : view, QStringLiteral("typed"));
    QVERIFY(waitFor([&] {
        return evaluate(form, QStringLiteral("document.getElementById('q').value")) == QStringLiteral("typed");
    }));
    userClick(w, w.pageAt(3), QStringLiteral("#t"));
    showPage(w, w.pageAt(4));
    m_browsers->setLivePageBudget(0);
    QVERIFY(waitFor([&] { return read->discarded(); }));
    QVERIFY(waitFor([&] { return form->keptAlive() || form->discarded(); }));
    QVERIFY(!form->discarded());

    showPage(w, w.pageAt(2));
    QCOMPARE(evaluate(form, QStringLiteral("document.getElementById('q').value")).toString(), QStringLiteral("typed"));

    // A kept page is not counted: with room for one page, the page read after
    // the form stays once the form is found changed again.
    m_browsers->setLivePageBudget(1);
    showPage(w, w.pageAt(3));
    showPage(w, w.pageAt(4));
    QVERIFY(waitFor([&] { return form->keptAlive(); }));
    QVERIFY(waitFor([&] { return !m_browsers->budgetCheckPending() && !read->discardPending(); }));
    QVERIFY(!read->discarded());
    QVERIFY(!form->discarded());
}

// While a page comes back into view the user waits for it, as for a load:
// pages are not let go meanwhile, but once it is back.
void TstWeb::budgetWaitsWhilePageComesBack()
{
    if (privateMemoryKiB(QCoreApplication::applicationPid()) < 0)
        QSKIP("the system does not tell the program's memory: the budget holds at all times");
    Window &w = *m_window;
    m_browsers->setLoadingMemoryKiB(qint64(1) << 40);
    // No snapshot kept: Back comes back from the site, which can hold it.
    m_browsers->setSnapshotFolder(QString());
    m_server->setPage(QStringLiteral("/back"), QStringLiteral("Back"), QStringLiteral("<img src='/back.png'>"));
    m_server->setRoute(QStringLiteral("/back.png"), heldImage());
    m_server->setPage(QStringLiteral("/a"), QStringLiteral("A"));
    m_server->setPage(QStringLiteral("/b"), QStringLiteral("B"));
    w.open({m_server->url(QStringLiteral("/back")), m_server->url(QStringLiteral("/a")),
            m_server->url(QStringLiteral("/b"))});
    QVERIFY(waitFor([&] { return m_server->heldCount() == 1; }));
    m_server->release(QStringLiteral("/back.png"));
    QVERIFY(w.waitAllDone());
    const auto browserAt = [&](int i) { return webBrowserOf(w.pageAt(i)); };
    WebEngineBrowser *back = browserAt(2);
    WebEngineBrowser *a = browserAt(3);
    m_browsers->setLivePageBudget(0);
    QVERIFY(waitFor([&] { return back->discarded() && a->discarded() && browserAt(4)->discarded(); }));

    // Back is shown and stays coming back: the server holds its image again.
    w.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    w.engine().ActivateTab(w.pageAt(2)->Sheet);
    QVERIFY(waitFor([&] { return back->restoring() && m_server->heldCount() == 1; }));
    // Meanwhile A is read and left for B: A is not let go while Back comes back.
    showPage(w, w.pageAt(3));
    showPage(w, w.pageAt(4));
    QVERIFY(back->restoring());
    QVERIFY(waitFor([&] { return !m_browsers->budgetCheckPending() && !a->discardPending(); }));
    QVERIFY(!a->discarded());

    m_server->release(QStringLiteral("/back.png"));
    QVERIFY(waitFor([&] { return a->discarded() && back->discarded(); }));
    QCOMPARE(w.counters(), (QStringList{"0", "0", "3"}));
}

void TstWeb::otherSiteFrameTypedIntoIsKept_data()
{
    QTest::addColumn<bool>("typed");
    QTest::newRow("typed into: kept") << true;
    QTest::newRow("only clicked: let go") << false;
}

// A frame of another site cannot be asked what it holds: a page the user typed
// in with such a frame is kept whole, one only clicked in is let go.
void TstWeb::otherSiteFrameTypedIntoIsKept()
{
    QFETCH(bool, typed);
    Window &w = *m_window;
    // Another port is another site.
    TestServer other;
    QVERIFY(other.start());
    other.setPage(QStringLiteral("/field"), QStringLiteral("Field"),
                  QStringLiteral("<input id=q style='position:fixed;left:0;top:0;width:100%;height:100%'>"));
    m_server->setPage(QStringLiteral("/framed"), QStringLiteral("Framed"),
                      QStringLiteral("<iframe id=f src='%1' style='width:300px;height:100px'></iframe>")
                          .arg(other.url(QStringLiteral("/field")).toString()));
    m_server->setPage(QStringLiteral("/last"), QStringLiteral("Last"));
    w.open({m_server->url(QStringLiteral("/framed")), m_server->url(QStringLiteral("/last"))});
    QVERIFY(w.waitAllDone());
    auto *framed = webBrowserOf(w.pageAt(2));

    QVERIFY(userClickUntil(w, w.pageAt(2), QStringLiteral("#f"), [&] {
        return evaluate(framed, QStringLiteral("document.activeElement.id")) == QStringLiteral("f");
    }));
    if (typed) {
        QWidget *view = framed->shownView();
        QTest::keyClicks(view->focusProxy() ? view->focusProxy() : view, QStringLiteral("typed"));
    }
    showPage(w, w.pageAt(3));
    m_browsers->setLivePageBudget(0);
    QVERIFY(waitFor([&] { return framed->keptAlive() || framed->discarded(); }));
    QCOMPARE(framed->discarded(), !typed);
}

void TstWeb::discardedPageAskedToLoad_data()
{
    QTest::addColumn<bool>("showWhileLoading");
    QTest::newRow("reload") << false;
    QTest::newRow("reload, shown while it loads") << true;
}

// A discarded page reloaded completes that load once, as any page, and is a
// loaded page afterwards: a click in it makes a child. (The adapter's own tests
// navigate one.)
void TstWeb::discardedPageAskedToLoad()
{
    QFETCH(bool, showWhileLoading);
    Window &w = *m_window;
    m_server->setPage(QStringLiteral("/d"), QStringLiteral("D"), QStringLiteral("<a id=link href='/next'>next</a>"));
    m_server->setPage(QStringLiteral("/next"), QStringLiteral("Next"));
    m_browsers->setLivePageBudget(0);
    w.open({m_server->url(QStringLiteral("/d"))});
    QVERIFY(w.waitAllDone());
    const TPage *page = w.pageAt(2);
    auto *browser = webBrowserOf(page);
    QVERIFY(waitFor([&] { return browser->discarded(); }));
    QSignalSpy completions(browser, &BrowserControl::DocumentComplete);

    w.engine().ReloadPage(page);
    QVERIFY(browser->Busy());
    QVERIFY(!browser->discarded());
    if (showWhileLoading) {
        w.window->show();
        w.engine().ActivateTab(page->Sheet);
    }
    QVERIFY(waitUntil(
        browser, &BrowserControl::DocumentComplete, [&] { return completions.count() == 1; }, 10000));
    QVERIFY(page->Loaded);
    QVERIFY(!browser->restoring());
    // Fetched again (twice at times: the engine starts bringing the old
    // document back before the load asked for replaces it).
    QVERIFY(m_server->requestCount(QStringLiteral("/d")) >= 2);
    QCOMPARE(browser->LocationName(), QStringLiteral("D"));

    QVERIFY(
        userClickUntil(w, page, QStringLiteral("#link"), [&] { return w.window->lbProvisoireList().count() == 1; }));
    QCOMPARE(completions.count(), 1);
    QCOMPARE(m_server->requestCount(QStringLiteral("/next")), 0);
}

int main(int argc, char **argv)
{
    WebApplication application(argc, argv);
    TstWeb test;
    return QTest::qExec(&test, argc, argv);
}

namespace {
// A page opened from disk by a browser installed beside the program, headless:
// its document as the browser made it, or its screenshot. Empty when the
// browser is not installed.
struct OtherBrowser
{
    QString name;
    QString program;

    static std::vector<OtherBrowser> installed()
    {
        std::vector<OtherBrowser> found;
        for (const QString &name : {QStringLiteral("chromium"), QStringLiteral("firefox-esr")}) {
            const QString program = QStandardPaths::findExecutable(name);
            if (!program.isEmpty())
                found.push_back({name, program});
        }
        return found;
    }
    bool chromium() const { return name == QLatin1String("chromium"); }

    QByteArray run(const QStringList &what, const QString &scratch) const
    {
        QProcess browser;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), scratch);
        browser.setProcessEnvironment(env);
        QStringList arguments{QStringLiteral("--headless"), QStringLiteral("--window-size=600,400")};
        if (chromium()) {
            arguments << QStringLiteral("--disable-gpu") << QStringLiteral("--user-data-dir=") + scratch;
#ifdef Q_OS_UNIX
            if (::geteuid() == 0)
                arguments << QStringLiteral("--no-sandbox");
#endif
        } else {
            QDir().mkpath(scratch + QStringLiteral("/profile"));
            arguments << QStringLiteral("--no-remote") << QStringLiteral("-profile")
                      << scratch + QStringLiteral("/profile");
        }
        browser.start(program, arguments + what);
        if (!browser.waitForFinished(90000))
            browser.kill();
        return browser.readAllStandardOutput();
    }
    QString text(const QString &file, const QString &scratch) const
    {
        return QString::fromUtf8(run({QStringLiteral("--dump-dom"), QUrl::fromLocalFile(file).toString()}, scratch));
    }
    QImage screenshot(const QString &file, const QString &scratch) const
    {
        const QString shot = scratch + QStringLiteral("/shot.png");
        QFile::remove(shot);
        run(chromium() ? QStringList{QStringLiteral("--screenshot=") + shot, QUrl::fromLocalFile(file).toString()}
                       : QStringList{QStringLiteral("--screenshot"), shot, QUrl::fromLocalFile(file).toString()},
            scratch);
        return QImage(shot);
    }
};
} // namespace

// The tree taken out to read offline, with its site gone: an index of every
// page (failed ones with their reason, closed ones in grey) and each page read,
// its image and style with it, in files that Chromium and Firefox open from
// disk without asking the site anything.
void TstWeb::offlineExportOpensInOtherBrowsers()
{
    Window &w = *m_window;
    QImage red(120, 120, QImage::Format_RGB32);
    red.fill(Qt::red);
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        red.save(&buffer, "PNG");
    }
    TestRoute image;
    image.body = png;
    image.contentType = "image/png";
    m_server->setRoute(QStringLiteral("/red.png"), image);
    TestRoute style;
    style.body = "body { background: #00ff00; }";
    style.contentType = "text/css";
    m_server->setRoute(QStringLiteral("/green.css"), style);
    const QString strange = QStringLiteral("A < & \"B\" / .. Ελληνικά");
    m_server->setPage(QStringLiteral("/a"), strange,
                      QStringLiteral("<link rel=stylesheet href=\"/green.css\"><img src=\"/red.png\" width=120 "
                                     "height=120><p>Lu hors ligne A</p>"));
    m_server->setPage(QStringLiteral("/b"), QStringLiteral("日本語"), QStringLiteral("<p>Lu hors ligne B</p>"));
    m_server->setPage(QStringLiteral("/c"), QStringLiteral("Fermée"), QStringLiteral("<p>Fermée</p>"));
    TestRoute missing;
    missing.status = 404;
    m_server->setRoute(QStringLiteral("/404"), missing);
    w.open({m_server->url(QStringLiteral("/a")), m_server->url(QStringLiteral("/b")),
            m_server->url(QStringLiteral("/404")), m_server->url(QStringLiteral("/c"))});
    QVERIFY(w.waitAllDone());
    const auto kept = [&](int tab) { return !w.pageAt(tab)->Browser->keptDocument().isEmpty(); };
    QVERIFY(waitFor([&] { return kept(2) && kept(3); }));
    w.engine().ClosePage(w.pageAt(5));
    // The first page let go: written from its copy all the same.
    m_browsers->setLivePageBudget(0);
    QVERIFY(waitFor([&] { return webBrowserOf(w.pageAt(2))->discarded(); }));
    QTemporaryDir into;
    w.folderChoice = into.path();
    const int asked = m_server->requests().size();

    auto *action = w.window->findChild<QAction *>(QStringLiteral("miHorsLigneArbre"));
    QVERIFY(action);
    auto *menu = w.window->findChild<TreeMenu *>();
    QVERIFY(menu);
    action->trigger();
    QVERIFY(menu->offlineExport());
    QSignalSpy done(menu->offlineExport(), &OfflineExport::finished);
    QVERIFY(done.wait(30000));
    QCOMPARE(done.first().first().value<OfflineExport::Result>(), OfflineExport::Result::Done);
    const QStringList made = QDir(into.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(made.size(), 1);
    const QDir folder(into.filePath(made.first()));
    QFile indexFile(folder.filePath(QStringLiteral("index.html")));
    QVERIFY(indexFile.open(QIODevice::ReadOnly));
    const QString index = QString::fromUtf8(indexFile.readAll());
    QVERIFY(index.contains(QStringLiteral("A &lt; &amp; &quot;B&quot; / .. Ελληνικά")));
    QVERIFY(!index.contains(strange));
    QVERIFY(index.contains(QStringLiteral("日本語")));
    QVERIFY(index.contains(describeOutcome(w.pageAt(4)->Outcome)));
    QCOMPARE(QDir(folder.filePath(QStringLiteral("pages"))).entryList({QStringLiteral("*.html")}).size(), 2);
    QCOMPARE(m_server->requests().size(), asked);

    m_server.reset();
    const std::vector<OtherBrowser> browsers = OtherBrowser::installed();
    if (browsers.empty())
        QSKIP("neither chromium nor firefox-esr is installed");
    const QString pageA = folder.filePath(
        QStringLiteral("pages/")
        + QDir(folder.filePath(QStringLiteral("pages"))).entryList({QStringLiteral("0001*.html")}).value(0));
    for (const OtherBrowser &browser : browsers) {
        QTemporaryDir scratch;
        const QImage shot = browser.screenshot(pageA, scratch.path());
        QVERIFY2(!shot.isNull(), qPrintable(browser.name));
        // The image where it stands, and the style's colour beside it.
        QCOMPARE(QColor(shot.pixel(40, 40)), QColor(Qt::red));
        QCOMPARE(QColor(shot.pixel(400, 300)), QColor(0, 255, 0));
        if (browser.chromium()) {
            QVERIFY(browser.text(pageA, scratch.path()).contains(QStringLiteral("Lu hors ligne A")));
            const QString shownIndex = browser.text(folder.filePath(QStringLiteral("index.html")), scratch.path());
            QVERIFY(shownIndex.contains(QStringLiteral("日本語")));
        }
    }
}

#include "tst_web.moc"
