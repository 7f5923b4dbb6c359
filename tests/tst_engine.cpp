// The page engine with scripted browsers: life cycle, scheduler, completion,
// interception, and the tab list. No display, no widget.
#include "enginetabs.h"
#include "errors.h"
#include "fakehost.h"
#include "loginbook.h"
#include "pageengine.h"
#include "parseint.h"
#include "scriptedbrowser.h"
#include "tabnavigation.h"
#include "testservices.h"
#include "wait.h"

#include <QAbstractItemModelTester>
#include <QTimeZone>

#include <climits>
#include <QSignalSpy>
#include <QTest>

namespace {

// Scripted test bench for one engine. Members are built in the order they are declared and
// destroyed in reverse, so the host, factory, provisional list, beeper and error report must stay
// above the engine built from them, and the model testers below it.
struct Fixture
{
    FakeHost host;
    ScriptedBrowserFactory browsers;
    EntryList provisional;
    CountingBeeper beeper;
    RecordingErrorReport errors;
    PageEngine engine{host, browsers, provisional, beeper, errors};
    // Every change the engine makes to its lists and its tree is checked
    // against the rules item views rely on.
    QAbstractItemModelTester provisionalTester{&provisional, QAbstractItemModelTester::FailureReportingMode::QtTest};
    // The testers take their models from the engine, so they are built after it and gone before
    // it. With the QtTest reporting mode, a broken model rule fails the running test.
    QAbstractItemModelTester queueTester{engine.queueModel(), QAbstractItemModelTester::FailureReportingMode::QtTest};
    QAbstractItemModelTester treeTester{engine.treeModel(), QAbstractItemModelTester::FailureReportingMode::QtTest};

    // The unchecked cast holds because the engine gets its browsers from the
    // ScriptedBrowserFactory above. The page must not be null.
    ScriptedBrowser *browserOf(const TPage *page) { return static_cast<ScriptedBrowser *>(page->Browser.data()); }
    // Takes a tab index, not a page number. The lists tab and the tree tab hold places 0 and 1, so
    // entry i of the first list opened is at i + 2. Those two tabs carry no page and give null.
    const TPage *pageAt(int tabIndex) { return PageOf(engine.PageControl().at(tabIndex)); }
    ScriptedBrowser *browserAt(int tabIndex) { return browserOf(pageAt(tabIndex)); }

    QList<ListEntry> list(int n, const char *prefix = "http://site/p")
    {
        QList<ListEntry> entries;
        for (int i = 0; i < n; ++i)
            entries.append(ListEntry{QByteArray(prefix) + QByteArray::number(i), nullptr});
        return entries;
    }
    // The EntryList dies on return, so the engine must have taken what it needs by the time
    // OpenList ends.
    void open(const QList<ListEntry> &entries)
    {
        EntryList list;
        list.append(entries);
        engine.OpenList(list);
    }
    // Counts browsers that were asked to navigate at least once, not navigations, so a page loaded
    // twice still counts once. Browsers already deleted are skipped.
    int started() const
    {
        int n = 0;
        for (const auto &browser : browsers.made)
            n += browser && !browser->navigations.isEmpty();
        return n;
    }
    // Compares the numbers the engine last gave the host, not the engine's present state; the two
    // can differ when a pass stops early. The caller's line is passed on so that a failure points
    // at the test and not at this helper.
    void counters(int loading, int waiting, int loaded, int line)
    {
        if (host.loading != loading || host.waiting != waiting || host.loaded != loaded)
            QTest::qFail(qPrintable(QStringLiteral("counters %1 %2 %3, expected %4 %5 %6")
                                        .arg(host.loading)
                                        .arg(host.waiting)
                                        .arg(host.loaded)
                                        .arg(loading)
                                        .arg(waiting)
                                        .arg(loaded)),
                         __FILE__, line);
    }
};

// A failure inside a helper function does not leave the test that called it, so the macro looks at
// the result and returns itself. It can stand only in a function returning void, and the do/while
// makes it a single statement.
#define COUNTERS(f, a, b, c)                                                                                           \
    do {                                                                                                               \
        (f).counters(a, b, c, __LINE__);                                                                               \
        if (QTest::currentTestFailed())                                                                                \
            return;                                                                                                    \
    } while (false)

} // namespace

// Lets a LoadOutcome travel in a QVariant, which the data table of outcomes() needs. The macro has
// to stand outside any namespace.
Q_DECLARE_METATYPE(LoadOutcome)

class TstEngine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs the private slots as tests, in the order declared here. A slot ending in _data
    // is not a test: it fills the table for the slot of the same name, which then runs once a row.
    void readInteger_data();
    void readInteger();
    void errorText_data();
    void errorText();
    void applicationTitle_data();
    void applicationTitle();

    void openListMakesPagesAndStartsUpToLimit();
    void limitThatStartsNothing_data();
    void limitThatStartsNothing();
    void completionRules();
    void emptyListBeepsAtOnce();
    void redirectKeepsUrl();
    void destroyPageLeavesNodeAndUnlinks();
    void closeAllPagesClearsEveryReference();
    void refusedStartIsReportedAndNotRetried();
    void interceptionParksOrQueues();
    void pagesMadeByItselfAreBounded();
    void reopenedLoadedPageBecomesChild();
    void newWindowMakesChildWithEmptyText();
    void statusTextSetsCaption();
    void nestedPassStartsEachEntryOnce();
    void retryAfter_data();
    void retryAfter();
    void outcomes_data();
    void outcomes();
    void userRetriesFailedPages();
    void closedPageNoLongerWaitsForItsRetry();
    void hostThatPushesBackIsPaced();
    void pacedHostWaitsForItsSlowPage();
    void rowFollowsItsPage();
    void pageWaitingForLoginGivesItsPlaceBack();

    void findNextTab_data();
    void findNextTab();
    void hideCurrentTab_data();
    void hideCurrentTab();
    void removeTabActivatesNextVisible_data();
    void removeTabActivatesNextVisible();
};

// The rule behind the table: leading blanks, an optional sign, an optional dollar for hexadecimal,
// then digits to the very end of the text. Anything else, or a value out of range, gives 0, so 0
// alone doesn't tell a bad text from a real zero.
void TstEngine::readInteger_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    QTest::newRow("plain") << "5" << 5;
    QTest::newRow("leading blanks") << "   7" << 7;
    QTest::newRow("minus") << "-3" << -3;
    QTest::newRow("plus") << "+4" << 4;
    QTest::newRow("hex") << "$1F" << 31;
    QTest::newRow("hex lower") << "$ff" << 255;
    QTest::newRow("negative hex") << "-$10" << -16;
    // Hexadecimal digits may fill all 32 bits and are then read as a signed pattern, so eight F
    // make -1. Decimal digits get no such room: 2147483648 below gives 0.
    QTest::newRow("hex 32 bits") << "$FFFFFFFF" << -1;
    QTest::newRow("max") << "2147483647" << 2147483647;
    // Written as a subtraction because 2147483648 does not fit an int, so the minimum can't be
    // written as a plain negated int literal.
    QTest::newRow("min") << "-2147483648" << int(-2147483647 - 1);
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("blank") << "  " << 0;
    QTest::newRow("letters") << "abc" << 0;
    // Blanks are skipped before the number but not after it, so "5 " gives 0 while "   7" gives 7.
    QTest::newRow("trailing blank") << "5 " << 0;
    QTest::newRow("trailing letter") << "12x" << 0;
    QTest::newRow("over max") << "2147483648" << 0;
    QTest::newRow("under min") << "-2147483649" << 0;
    // Nine hexadecimal digits need 33 bits. The result is 0, not the low 32 bits, although these
    // would be 0 here too.
    QTest::newRow("hex over 32 bits") << "$100000000" << 0;
    QTest::newRow("dollar alone") << "$" << 0;
    QTest::newRow("sign alone") << "-" << 0;
    QTest::newRow("C hex") << "0x10" << 0;
    QTest::newRow("blank after sign") << "- 5" << 0;
    QTest::newRow("huge") << "99999999999999999999999" << 0;
}

void TstEngine::readInteger()
{
    QFETCH(QString, text);
    QFETCH(int, value);
    // The leading colons are needed: inside the class, the test slot of the same name hides the
    // function under test.
    QCOMPARE(::readInteger(text), value);
}

// clang-format off
void TstEngine::errorText_data()
{
    // A full stop is added when the message ends with a letter or a digit. After a parenthesis, an
    // existing full stop or in an empty message, nothing is added.
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "Impossible d'ouvrir le fichier /x/Liens.txt" << "Impossible d'ouvrir le fichier /x/Liens.txt.";
    QTest::newRow("digit") << "Erreur 12" << "Erreur 12.";
    QTest::newRow("parenthesis") << "Index de liste hors limites (-1)" << "Index de liste hors limites (-1)";
    QTest::newRow("full stop") << "Fin." << "Fin.";
    QTest::newRow("empty") << "" << "";
}
// clang-format on

void TstEngine::errorText()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(standardErrorText(message), shown);
}

// clang-format off
void TstEngine::applicationTitle_data()
{
    // The title is the last part of the path, cut at its first dot. Dots in directory names don't
    // count, so /a.b/My.Tool.exe gives "My".
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    QTest::newRow("plain") << "/opt/x/vimbrel" << "vimbrel";
    // A name all in capitals keeps only its first one, while the all lower case name of the row
    // above stays as it is.
    QTest::newRow("windows") << "C:/Prog/VIMBREL.EXE" << "Vimbrel";
    QTest::newRow("first dot") << "/a.b/My.Tool.exe" << "My";
}
// clang-format on

void TstEngine::applicationTitle()
{
    QFETCH(QString, path);
    QFETCH(QString, title);
    QCOMPARE(::applicationTitle(path), title);
}

// Twelve entries meet the fake host's limit of five. The test follows them from the queue to the
// last completion and checks that tabs, nodes, queue and counters agree at both ends.
void TstEngine::openListMakesPagesAndStartsUpToLimit()
{
    Fixture f;
    const QList<ListEntry> list = f.list(12);
    f.open(list);

    // The two fixed tabs plus one for each of the twelve entries. The page tabs are made hidden
    // and stay so until their page completes.
    QCOMPARE(f.engine.PageControl().count(), 14);
    QCOMPARE(f.engine.tvArbre().rootCount(), 12);
    for (int i = 2; i < 14; ++i) {
        const TabSheet *sheet = f.engine.PageControl().at(i);
        QVERIFY(!sheet->tabVisible);
        QCOMPARE(f.pageAt(i)->URL, list.at(i - 2).text);
        QCOMPARE(f.engine.tvArbre().root(i - 2)->text, textToString(list.at(i - 2).text));
    }
    // Five pages fill the limit, 12 - 5 = 7 wait, and the timer stays on because there is work
    // left.
    QCOMPARE(f.started(), 5);
    COUNTERS(f, 5, 7, 0);
    QVERIFY(f.engine.Timer1().isActive());
    // The entries waiting refer to their pages, in the list's order.
    QCOMPARE(f.engine.lbAttente().count(), 7);
    // The started pages are tabs 2 to 6, so the queue runs from tab 7 to tab 13.
    QCOMPARE(PageOf(f.engine.lbAttente().at(0)), f.pageAt(7));
    QCOMPARE(PageOf(f.engine.lbAttente().at(6)), f.pageAt(13));
    // Opening a list must not take the user away from the lists tab.
    QCOMPARE(f.engine.PageControl().active(), f.engine.tsListes());

    // Completing the pages in any order frees their places for the next ones.
    for (int round = 0; round < 12; ++round) {
        ScriptedBrowser *busy = nullptr;
        // Searching from the last tab makes the completions come out of queue order: tab 6 first,
        // then 7 to 13 as each takes the place just freed, and at last 5, 4, 3 and 2. That is
        // twelve rounds, with no event loop between them, so a completion has to start the next
        // page before it returns.
        for (int i = 13; i >= 2 && !busy; --i) {
            if (f.browserAt(i)->Busy())
                busy = f.browserAt(i);
        }
        QVERIFY(busy);
        // The title is built from the address the browser really went to, so the caption check
        // further down also proves that each page loaded its own entry.
        busy->complete(QStringLiteral("Title %1").arg(busy->currentUrl));
    }
    COUNTERS(f, 0, 0, 12);
    // One beep for the whole list, given when nothing loads or waits any more; the timer stops at
    // the same moment.
    QCOMPARE(f.beeper.beeps, 1);
    QVERIFY(!f.engine.Timer1().isActive());
    for (int i = 2; i < 14; ++i) {
        const TabSheet *sheet = f.engine.PageControl().at(i);
        QVERIFY(sheet->tabVisible);
        QCOMPARE(sheet->caption, QStringLiteral("Title ") + textToString(list.at(i - 2).text));
        QCOMPARE(f.pageAt(i)->Node->text, sheet->caption);
        QVERIFY(f.pageAt(i)->Loaded);
    }
    QVERIFY(f.errors.errors.isEmpty());
}

// Limits that let no page start. The last row goes through readInteger, which turns "abc" into 0,
// as a mistyped limit would.
void TstEngine::limitThatStartsNothing_data()
{
    QTest::addColumn<int>("limit");
    QTest::newRow("zero") << 0;
    QTest::newRow("negative") << -1;
    QTest::newRow("not a number") << ::readInteger(QStringLiteral("abc"));
}

void TstEngine::limitThatStartsNothing()
{
    QFETCH(int, limit);
    Fixture f;
    f.host.limit = limit;
    f.open(f.list(4));
    QCOMPARE(f.started(), 0);
    COUNTERS(f, 0, 4, 0);
    // With nothing started, no completion will ever come to run a pass. The timer has to stay on,
    // as it is what will notice a raised limit.
    QVERIFY(f.engine.Timer1().isActive());
    QCOMPARE(f.beeper.beeps, 0);

    // Writing the limit tells the engine nothing; the new value is read at the next pass.
    f.host.limit = 3;
    // Once, the timer's own tick (it is what drives the scheduler); the
    // other rows run the tick's handler at once.
    if (qstrcmp(QTest::currentDataTag(), "zero") == 0) {
        // The wait runs the event loop until the timer fires or three seconds pass, so the
        // engine's real timer and its connection are tested and not just the handler.
        QSignalSpy ticks(&f.engine.Timer1(), &QTimer::timeout);
        QVERIFY(ticks.wait(3000));
    } else {
        f.engine.Timer1Timer();
    }
    QCOMPARE(f.started(), 3);
    // Three of the four pages fill the new limit and one stays in line.
    COUNTERS(f, 3, 1, 0);
}

void TstEngine::completionRules()
{
    Fixture f;
    f.open(f.list(2));
    ScriptedBrowser *browser = f.browserAt(2);
    const TPage *page = f.pageAt(2);

    // A completion while the control is still busy (a frame) changes nothing.
    const int passes = f.host.passes;
    // A document made of frames can report completion several times. The report counts only once
    // the control is no longer busy, so the page stays unloaded and hidden, and no scheduler pass
    // is run.
    browser->completeWhileBusy();
    QVERIFY(!page->Loaded);
    QVERIFY(!page->Sheet->tabVisible);
    QCOMPARE(f.host.passes, passes);

    browser->complete(QStringLiteral("First"));
    QVERIFY(page->Loaded);
    QCOMPARE(page->Sheet->caption, QStringLiteral("First"));
    // Intercepting: the completed page's tab is shown but not made active.
    QCOMPARE(f.engine.PageControl().active(), f.engine.tsListes());

    // A second completion retitles the page and shows its hidden tab again; with
    // interception off it also makes the tab active.
    f.engine.ActivateTab(page->Sheet);
    f.engine.HideActiveTab();
    QVERIFY(!page->Sheet->tabVisible);
    f.host.intercept = false;
    // The page is already loaded here, so this goes through the path of a repeated completion,
    // such as a page that reloads itself.
    browser->complete(QStringLiteral("Second"));
    QCOMPARE(page->Sheet->caption, QStringLiteral("Second"));
    QCOMPARE(page->Node->text, QStringLiteral("Second"));
    QVERIFY(page->Sheet->tabVisible);
    QCOMPARE(f.engine.PageControl().active(), page->Sheet);
}

void TstEngine::emptyListBeepsAtOnce()
{
    // An empty list has no page whose completion could end it, so OpenList itself must announce
    // the end: the signal and the beep are there before it returns.
    Fixture f;
    QSignalSpy done(&f.engine, &PageEngine::allDone);
    f.open({});
    QCOMPARE(done.count(), 1);
    QCOMPARE(f.beeper.beeps, 1);
    QVERIFY(!f.engine.Timer1().isActive());
    COUNTERS(f, 0, 0, 0);

    // With another page still loading, the timer stays on and nothing beeps.
    f.open(f.list(1));
    // The second list is empty but the first still has a page loading. The end concerns everything
    // the engine has in hand, not the list opened last, so the beep count stays at 1.
    f.open({});
    QVERIFY(f.engine.Timer1().isActive());
    QCOMPARE(f.beeper.beeps, 1);
}

void TstEngine::redirectKeepsUrl()
{
    Fixture f;
    f.open(f.list(1, "http://old/"));
    f.browserAt(2)->complete(QStringLiteral("Moved here"), QStringLiteral("http://new/"));
    // The page keeps the address it was asked for, although the browser ended at another one. Only
    // the caption and the node's text follow the document.
    QCOMPARE(f.pageAt(2)->URL, QByteArray("http://old/0"));
    QCOMPARE(f.pageAt(2)->Sheet->caption, QStringLiteral("Moved here"));
    QCOMPARE(f.pageAt(2)->Node->text, QStringLiteral("Moved here"));
}

void TstEngine::destroyPageLeavesNodeAndUnlinks()
{
    Fixture f;
    // With a limit of 0 nothing starts, so the three pages stay in the queue and its contents can
    // be counted exactly.
    f.host.limit = 0;
    f.open(f.list(3));
    const TabList &tabs = f.engine.PageControl();
    const TPage *a = f.pageAt(2);
    const TPage *b = f.pageAt(3);
    const TPage *c = f.pageAt(4);
    // b is queued three times, twice side by side, and parked in the provisional list.
    EntryList again;
    // The queue now holds a, b, c, b, b. The two neighbours matter: a removal loop that steps
    // forward after erasing an entry would skip the second one.
    again.append("again", b);
    again.append("again", b);
    f.engine.OpenList(again);
    f.provisional.append("parked", b);
    QCOMPARE(f.engine.lbAttente().count(), 5);
    // A page not yet loaded has a hidden tab. Showing c gives the engine a visible tab to go to
    // when b closes.
    showTab(f.engine, c);
    f.engine.ActivateTab(b->Sheet);

    // The node and the browser are noted before the page goes, since both are examined afterwards.
    // The QPointer turns null by itself once the browser is deleted.
    TreeNode *node = b->Node;
    QPointer<BrowserControl> browser = b->Browser.data();
    f.engine.DestroyPage(b);

    QCOMPARE(tabs.count(), 4);
    QCOMPARE(PageOf(tabs.at(2)), a);
    QCOMPARE(PageOf(tabs.at(3)), c);
    QCOMPARE(tabs.active(), c->Sheet); // the next visible tab
    QCOMPARE(f.engine.tvArbre().rootCount(), 3);
    // The node outlives its page, so the tree still shows what was opened. A node without a page
    // reads as Closed.
    QVERIFY(!PageOf(node));
    QCOMPARE(stateOf(PageOf(node)), PageState::Closed);
    // The queue drops the closed page's entries, 5 - 3 = 2. The provisional list, by contrast,
    // keeps the entry and its text and loses only the link to the page.
    QCOMPARE(f.engine.lbAttente().count(), 2);
    for (const ListEntry &entry : f.engine.lbAttente().entries())
        QVERIFY(entry.page != nullptr && entry.page != b);
    QCOMPARE(f.provisional.count(), 1);
    QVERIFY(!PageOf(f.provisional.at(0)));
    QCOMPARE(f.provisional.at(0).text, QByteArray("parked"));
    QCOMPARE(f.engine.livePageCount(), 2);
    // The browser is cut off from its page at once but deleted later, so that a page may be closed
    // from within one of its browser's own callbacks.
    QVERIFY(browser && !PageOf(browser.data()));
    // Carries out the pending deletions now; the test never returns to an event loop that would do
    // it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(browser.isNull());
    // A page already closed is ignored by the engine's operations.
    f.engine.DestroyPage(b);
    f.engine.ShowPage(b);
    f.engine.ReloadPage(b);
    f.engine.NavigatePage(b);
    QCOMPARE(tabs.count(), 4);
    QCOMPARE(tabs.active(), c->Sheet);

    // With no visible tab after it, the first visible tab in circular order.
    f.engine.ActivateTab(c->Sheet);
    // c is the last tab, so the search wraps to the start and finds the lists tab. The tab of a,
    // the only page left, is still hidden and is passed over.
    f.engine.DestroyPage(c);
    QCOMPARE(tabs.active(), f.engine.tsListes());
    // Closing a null page must do nothing.
    f.engine.DestroyPage(nullptr);
}

// After closing all pages, nothing that remains may still lead to one: tabs, tree nodes,
// provisional entries or browsers awaiting deletion. Such a pointer would be followed at the next
// click or repaint.
void TstEngine::closeAllPagesClearsEveryReference()
{
    Fixture f;
    f.open(f.list(3));
    f.provisional.append("x", f.pageAt(3));
    f.engine.CloseAllPages();
    QCOMPARE(f.engine.livePageCount(), 0);
    QCOMPARE(f.engine.lbAttente().count(), 0);
    QVERIFY(!PageOf(f.provisional.at(0)));
    for (int i = 0; i < f.engine.PageControl().count(); ++i)
        QVERIFY(!PageOf(f.engine.PageControl().at(i)));
    for (int i = 0; i < f.engine.tvArbre().rootCount(); ++i)
        QVERIFY(!PageOf(f.engine.tvArbre().root(i)));
    for (const auto &browser : f.browsers.made)
        QVERIFY(!PageOf(browser.data()));
}

void TstEngine::refusedStartIsReportedAndNotRetried()
{
    Fixture f;
    // Holding the start back leaves time to script the refusal before the page's first navigation.
    f.host.limit = 0;
    f.open(f.list(3));
    f.browserAt(2)->failWith = QStringLiteral("Navigation refusée");
    f.host.limit = 5;
    COUNTERS(f, 0, 3, 0);
    // The timer's ticks, as the timer would give them (one test waits for real ones).
    f.engine.Timer1Timer();
    // The refusal is caught and reported once, with the full stop that standardErrorText adds
    // after a letter.
    QCOMPARE(f.errors.errors, QStringList{QStringLiteral("Navigation refusée.")});
    // The failing entry left the queue; the pass stopped before the counters.
    QCOMPARE(f.engine.lbAttente().count(), 2);
    // The host still has the numbers from before the pass, 3 waiting, although the queue holds 2.
    // They are sent at the end of a pass, which this one did not reach.
    COUNTERS(f, 0, 3, 0);
    f.engine.Timer1Timer();
    // The next tick starts the two pages left. The refused one has no navigation and is in none of
    // the counters, hence 2, 0, 0 for three pages.
    QCOMPARE(f.started(), 2);
    QCOMPARE(f.errors.errors.count(), 1);
    COUNTERS(f, 2, 0, 0);
}

// click() returns whether the browser may go on with the navigation. A page that is still loading
// may; once loaded, its navigations are cancelled and each becomes a child page, parked or queued
// as the host's intercept setting says.
void TstEngine::interceptionParksOrQueues()
{
    Fixture f;
    f.open(f.list(1));
    ScriptedBrowser *source = f.browserAt(2);
    const TPage *page = f.pageAt(2);

    // Still loading: the page navigates normally.
    QVERIFY(source->click(QStringLiteral("http://site/during")));
    QCOMPARE(f.engine.livePageCount(), 1);
    source->complete(QStringLiteral("Source"));

    for (int i = 0; i < 10; ++i)
        QVERIFY(!source->click(QStringLiteral("http://site/link%1").arg(i)));
    QCOMPARE(page->Sheet->caption, QStringLiteral("Source"));
    QVERIFY(page->Loaded);
    // Each cancelled click leaves one provisional entry, one child node and one hidden page, in
    // the order of the clicks. None of them starts by itself, so the source's is still the only
    // browser that navigated.
    QCOMPARE(f.provisional.count(), 10);
    QCOMPARE(page->Node->childCount(), 10);
    for (int i = 0; i < 10; ++i) {
        const TPage *child = PageOf(f.provisional.at(i));
        QVERIFY(child);
        QCOMPARE(child->URL, QByteArray("http://site/link") + QByteArray::number(i));
        QCOMPARE(child->Node->parent(), page->Node);
        QCOMPARE(stateOf(child), PageState::Waiting);
        QVERIFY(!child->Sheet->tabVisible);
    }
    QCOMPARE(f.started(), 1);

    // Unchecked: the child is queued and a pass starts it.
    f.host.intercept = false;
    // The setting is read at each click: the same page now queues its child, and the provisional
    // list stays at ten.
    QVERIFY(!source->click(QStringLiteral("http://site/queued")));
    QCOMPARE(f.provisional.count(), 10);
    const TPage *queued = PageOf(f.engine.lbAttente().at(0));
    QVERIFY(queued);
    // The pass runs once the click's own callback has returned.
    QVERIFY(f.browserOf(queued)->navigations.isEmpty());
    // Runs the pass that the click put off. Starting a page from inside a browser's callback would
    // call back into the engine in the middle of its work.
    QCoreApplication::processEvents();
    QCOMPARE(f.browserOf(queued)->navigations.size(), 1);
    f.browserOf(queued)->complete(QStringLiteral("Queued"));
    // With interception off, the completed page's tab also becomes the active one.
    QCOMPARE(f.engine.PageControl().active(), queued->Sheet);
}

// A script can make a page navigate for ever, and each such move would make a page. Moves of
// origin Page therefore draw on a budget shared by the page and the pages born of those moves; the
// user's clicks don't touch it.
void TstEngine::pagesMadeByItselfAreBounded()
{
    Fixture f;
    f.host.intercept = false;
    f.open(f.list(1));
    ScriptedBrowser *source = f.browserAt(2);
    const TPage *page = f.pageAt(2);
    source->complete(QStringLiteral("Source"));
    const int budget = PageEngine::MaxPagesMadeByItself;

    // The page moves itself: children up to the budget, then nothing.
    for (int i = 0; i < budget - 1; ++i)
        QVERIFY(!source->click(QStringLiteral("http://site/auto%1").arg(i), NavigationOrigin::Page));
    QCoreApplication::processEvents();
    QCOMPARE(page->Node->childCount(), budget - 1);

    // A child born of such a move shares what is left: one more, then none.
    const TPage *child = PageOf(page->Node->child(0));
    f.browserOf(child)->complete(QStringLiteral("Child"));
    // The first move takes the last place. The second, and the source's own move after it, are
    // cancelled without making a page, so the total is (budget - 1) + 1.
    QVERIFY(!f.browserOf(child)->click(QStringLiteral("http://site/grandchild"), NavigationOrigin::Page));
    QVERIFY(!f.browserOf(child)->click(QStringLiteral("http://site/grandchild2"), NavigationOrigin::Page));
    QVERIFY(!source->click(QStringLiteral("http://site/over"), NavigationOrigin::Page));
    QCOMPARE(child->Node->childCount(), 1);
    QCOMPARE(page->Node->childCount(), budget - 1);
    // Cancelled all the same: the loaded pages keep their documents.
    QVERIFY(page->Loaded);
    QVERIFY(child->Loaded);

    // The user's clicks are never counted, and a page born of one starts afresh.
    for (int i = 0; i < budget + 2; ++i)
        QVERIFY(!source->click(QStringLiteral("http://site/user%1").arg(i)));
    // The budget - 1 children the page made itself, plus the budget + 2 made by the user's clicks,
    // more than the budget alone would allow.
    QCOMPARE(page->Node->childCount(), budget - 1 + budget + 2);
    const TPage *clicked = PageOf(page->Node->child(page->Node->childCount() - 1));
    QCoreApplication::processEvents();
    f.browserOf(clicked)->complete(QStringLiteral("Clicked"));
    QVERIFY(!f.browserOf(clicked)->click(QStringLiteral("http://site/fresh"), NavigationOrigin::Page));
    // The source's budget is used up, yet the page born of a click can still make a child, so it
    // has a budget of its own.
    QCOMPARE(clicked->Node->childCount(), 1);
}

void TstEngine::reopenedLoadedPageBecomesChild()
{
    Fixture f;
    EntryList list;
    f.open(f.list(1));
    const TPage *page = f.pageAt(2);
    // An entry that already carries a page makes OpenList queue that page again instead of making
    // a new one.
    list.append("http://site/p0", page);
    f.browserAt(2)->complete(QStringLiteral("Loaded"));
    f.engine.OpenList(list);
    // The start was caught like a click: the page keeps its document and a child is parked.
    QCOMPARE(page->Sheet->caption, QStringLiteral("Loaded"));
    QVERIFY(page->Loaded);
    QCOMPARE(f.provisional.count(), 1);
    QCOMPARE(PageOf(f.provisional.at(0))->Node->parent(), page->Node);
    // That start counts as loading until the next pass.
    COUNTERS(f, 1, 0, 1);
}

void TstEngine::newWindowMakesChildWithEmptyText()
{
    Fixture f;
    f.open(f.list(1));
    ScriptedBrowser *source = f.browserAt(2);
    // Also while the source is still loading.
    auto *target = static_cast<ScriptedBrowser *>(source->openWindow());
    QVERIFY(target);
    const TPage *child = PageOf(target);
    QVERIFY(child);
    QVERIFY(child->URL.isEmpty());
    QCOMPARE(child->Node->text, QString());
    QCOMPARE(child->Node->parent(), f.pageAt(2)->Node);
    // The child is neither queued nor parked. The new window navigates by itself, and a start by
    // the scheduler would load it a second time.
    QCOMPARE(f.engine.lbAttente().count(), 0);
    QCOMPARE(f.provisional.count(), 0);

    // The new window's own navigation loads it; its completion gives it its address.
    QVERIFY(target->click(QStringLiteral("http://site/popup")));
    target->complete(QStringLiteral("Popup"));
    QCOMPARE(child->URL, QByteArray("http://site/popup"));
    QVERIFY(child->Sheet->tabVisible);
    QCOMPARE(child->Node->text, QStringLiteral("Popup"));
}

void TstEngine::statusTextSetsCaption()
{
    Fixture f;
    f.open(f.list(2));
    // The status of a page whose tab is hidden still reaches the window's caption, and an empty
    // status empties it.
    f.browserAt(3)->status(QStringLiteral("http://hover/"));
    QCOMPARE(f.host.caption, QStringLiteral("http://hover/"));
    f.browserAt(2)->status(QString());
    QCOMPARE(f.host.caption, QString());
}

void TstEngine::nestedPassStartsEachEntryOnce()
{
    // A loaded page queued again is caught when started; with interception off
    // that queues a child and asks for another pass while this one runs.
    Fixture f;
    // Without interception the caught navigation goes to the queue and not to the provisional
    // list, so the queue grows while the pass is going through it.
    f.host.intercept = false;
    f.open(f.list(1));
    const TPage *page = f.pageAt(2);
    f.browserAt(2)->complete(QStringLiteral("Loaded"));
    EntryList list;
    list.append("http://site/p0", page);
    list.append("http://site/p0", page);
    f.engine.OpenList(list);
    // Runs the pass that was asked for during the first one. A pass nested in the other would risk
    // starting the same entry twice.
    QCoreApplication::processEvents();
    int navigations = 0;
    for (const auto &browser : f.browsers.made)
        navigations += int(browser->navigations.size());
    // The page twice (both caught) and each of its two children once.
    QCOMPARE(navigations, 1 + 2 + 2);
    QCOMPARE(page->Node->childCount(), 2);
}

// The value is either a number of seconds or a date. The dates are measured from the fixed time in
// the test, 10:00:00 UTC, so 10:00:30 gives 30 and a moment already past gives 0.
void TstEngine::retryAfter_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("seconds"); // -1: not a wait
    QTest::newRow("seconds") << "2" << 2;
    QTest::newRow("spaces around") << " 120 " << 120;
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("below zero") << "-1" << -1;
    QTest::newRow("empty") << "" << -1;
    QTest::newRow("words") << "soon" << -1;
    QTest::newRow("date ahead") << "Wed, 16 Dec 2026 10:00:30 GMT" << 30;
    QTest::newRow("date past") << "Wed, 16 Dec 2026 09:59:00 GMT" << 0;
    // Without a zone the moment is not defined, so the date is refused rather than read as local
    // time.
    QTest::newRow("date without zone") << "Wed, 16 Dec 2026 10:00:30" << -1;
    // A number of seconds too large for an int is held at INT_MAX, still a wait; the engine
    // applies its own cap later.
    QTest::newRow("huge") << "99999999999999" << INT_MAX;
}

void TstEngine::retryAfter()
{
    QFETCH(QString, value);
    QFETCH(int, seconds);
    // A fixed time keeps the date rows independent of the day the tests run.
    const QDateTime now(QDate(2026, 12, 16), QTime(10, 0), QTimeZone::utc());
    const std::optional<int> wait = parseRetryAfter(value, now);
    QCOMPARE(wait.value_or(-1), seconds);
}

namespace {

// Builds a result with its fourth field left empty. The download row, which needs that field,
// writes its LoadOutcome out in full.
LoadOutcome outcome(LoadOutcome::Kind kind, int code = 0, const QString &text = {}, std::optional<int> retryAfter = {})
{
    return LoadOutcome{kind, code, text, {}, retryAfter};
}

} // namespace

void TstEngine::outcomes_data()
{
    using Kind = LoadOutcome::Kind;
    QTest::addColumn<LoadOutcome>("result");
    QTest::addColumn<QString>("title");
    // Each automatic retry's wait, in order; the last load has the same result.
    QTest::addColumn<QList<int>>("waits");
    // Waits are in milliseconds. The caption falls back to the address when the document has no
    // title, and the reason is what the tree row says about the page.
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("failed");

    const QString address = QStringLiteral("http://site/p0");
    QTest::newRow("page") << LoadOutcome{} << "Title" << QList<int>{} << "Title"
                          << "" << false;
    QTest::newRow("page without title") << LoadOutcome{} << "" << QList<int>{} << address << "" << false;
    QTest::newRow("404") << outcome(Kind::HttpError, 404, "Not Found") << "Gone" << QList<int>{} << "Gone"
                         << "Échec : erreur HTTP 404 (Not Found)" << true;
    QTest::newRow("500 without reason") << outcome(Kind::HttpError, 500) << "" << QList<int>{} << address
                                        << "Échec : erreur HTTP 500" << true;
    // Three loads in all: a retry after 2 s, another after twice that, then the failure stands.
    QTest::newRow("503, growing pause") << outcome(Kind::HttpError, 503, "Service Unavailable") << ""
                                        << QList<int>{2000, 4000} << address
                                        << "Échec : erreur HTTP 503 (Service Unavailable)" << true;
    // A wait given by the server replaces the growing pause, so both retries wait 7 s and the
    // second is not doubled.
    QTest::newRow("429 with Retry-After")
        << outcome(Kind::HttpError, 429, "Too Many Requests", 7) << "" << QList<int>{7000, 7000} << address
        << "Échec : erreur HTTP 429 (Too Many Requests)" << true;
    // The server asks for 3600 s, that is 3,600,000 ms, and the engine waits no longer than its
    // cap.
    QTest::newRow("Retry-After past the cap") << outcome(Kind::HttpError, 503, {}, 3600) << ""
                                              << QList<int>{PageEngine::MaxRetryWaitMs, PageEngine::MaxRetryWaitMs}
                                              << address << "Échec : erreur HTTP 503" << true;
    QTest::newRow("reset") << outcome(Kind::NetworkError, NetError::ConnectionReset) << "" << QList<int>{2000, 4000}
                           << address << "Échec : connexion interrompue" << true;
    QTest::newRow("timed out") << outcome(Kind::NetworkError, NetError::ConnectionTimedOut) << ""
                               << QList<int>{2000, 4000} << address << "Échec : délai de connexion dépassé" << true;
    QTest::newRow("operation timed out") << outcome(Kind::NetworkError, NetError::TimedOut) << ""
                                         << QList<int>{2000, 4000} << address << "Échec : délai de connexion dépassé"
                                         << true;
    // The part that did arrive has a title, and the caption keeps it even though the load failed.
    QTest::newRow("cut short") << outcome(Kind::CutShort) << "Half" << QList<int>{2000, 4000} << "Half"
                               << "Échec : réponse interrompue" << true;
    // From here on the results are ones that trying again soon is not expected to change, so they
    // are final at the first load: their list of waits is empty.
    QTest::newRow("refused") << outcome(Kind::NetworkError, NetError::ConnectionRefused) << "" << QList<int>{}
                             << address << "Échec : connexion refusée" << true;
    QTest::newRow("not an address") << outcome(Kind::NetworkError, NetError::InvalidUrl) << "" << QList<int>{}
                                    << address << "Échec : adresse non valide" << true;
    QTest::newRow("unknown name") << outcome(Kind::NetworkError, NetError::NameNotResolved) << "" << QList<int>{}
                                  << address << "Échec : nom d'hôte introuvable" << true;
    // A code without a wording of its own is shown as a number, with the text that came with it.
    QTest::newRow("other network error") << outcome(Kind::NetworkError, -21, "ERR_NETWORK_CHANGED") << ""
                                         << QList<int>{} << address << "Échec : erreur réseau -21 (ERR_NETWORK_CHANGED)"
                                         << true;
    QTest::newRow("certificate") << outcome(Kind::Certificate, -202) << "" << QList<int>{} << address
                                 << "Échec : certificat non valide" << true;
    QTest::newRow("stalled") << outcome(Kind::Stalled) << "Corp" << QList<int>{} << "Corp"
                             << "Échec : aucune réponse, chargement arrêté" << true;
    // A download is not a failure: the row gets a reason, yet it is neither marked as failed nor
    // offered for a retry of failed pages.
    QTest::newRow("download") << LoadOutcome{Kind::Download, 0, "a.zip", "application/zip", {}} << "" << QList<int>{}
                              << address << "Téléchargement non enregistré : a.zip (application/zip)" << false;
}

void TstEngine::outcomes()
{
    QFETCH(LoadOutcome, result);
    QFETCH(QString, title);
    QFETCH(QList<int>, waits);
    QFETCH(QString, caption);
    QFETCH(QString, reason);
    QFETCH(bool, failed);

    Fixture f;
    qint64 now = 1000;
    // The engine reads the time through this function, so the test decides when a retry is due.
    // The variable is captured by reference and moving it forward is enough.
    f.engine.setClock([&] { return now; });
    f.open(f.list(1));
    const TPage *page = f.pageAt(2);
    ScriptedBrowser *browser = f.browserOf(page);
    // The user's retry starts afresh: as many automatic retries again.
    for (int round = 0; round < 2; ++round) {
        if (round == 1) {
            f.engine.RetryPage(page);
            // The user's retry waits for no pause: the place is free, so the page is loading again
            // at once.
            COUNTERS(f, 1, 0, 0);
        }
        for (int wait : waits) {
            browser->finish(result, title);
            // Waiting again, holding no load slot, with no beep.
            QVERIFY(!page->Loaded);
            COUNTERS(f, 0, 1, 0);
            // The beep count equals the number of rounds already finished, so a page waiting for
            // its retry must not count as the end of the list.
            QCOMPARE(f.beeper.beeps, round);
            QVERIFY(f.engine.Timer1().isActive());
            const qsizetype asked = browser->navigations.size();
            // Stops 1 ms short of the time. With a wait of 2000 from 1000, the tick at 2999 must
            // start nothing and the one at 3000 must start the page.
            now += wait - 1;
            f.engine.Timer1Timer();
            QCOMPARE(browser->navigations.size(), asked);
            now += 1;
            f.engine.Timer1Timer();
            QCOMPARE(browser->navigations.size(), asked + 1);
            QCOMPARE(browser->navigations.last(), QStringLiteral("http://site/p0"));
            COUNTERS(f, 1, 0, 0);
        }
        // The retries are used up, so the same result is now final: the page counts as loaded,
        // holds its document and the list ends.
        browser->finish(result, title);
        QVERIFY(page->Loaded);
        COUNTERS(f, 0, 0, 1);
        QCOMPARE(f.beeper.beeps, round + 1);
    }
    // The page failed in both rounds but counts once, since its retry took it out of the failed
    // ones.
    QCOMPARE(f.host.failed, failed ? 1 : 0);
    QCOMPARE(page->Sheet->caption, caption);
    QCOMPARE(page->Node->text, caption);
    const QModelIndex row = f.engine.tvArbre().indexOf(page->Node);
    // Tooltip and accessible description carry the same text, so a screen reader user learns the
    // reason too.
    QCOMPARE(row.data(Qt::ToolTipRole).toString(), reason);
    QCOMPARE(row.data(Qt::AccessibleDescriptionRole).toString(), reason);
    QCOMPARE(row.data(PageTree::FailedRole).toBool(), failed);
}

void TstEngine::userRetriesFailedPages()
{
    Fixture f;
    // With one place, each result starts the next page: tab 2 fails, tab 3 loads, then tab 4
    // fails.
    f.host.limit = 1;
    f.open(f.list(3));
    f.browserAt(2)->finish(outcome(LoadOutcome::Kind::HttpError, 404, "Not Found"));
    f.browserAt(3)->complete(QStringLiteral("Fine"));
    f.browserAt(4)->finish(outcome(LoadOutcome::Kind::NetworkError, NetError::ConnectionRefused));
    // A failed page is also a loaded one, since its load is over. Failed is a part of loaded, not
    // a fourth group.
    COUNTERS(f, 0, 0, 3);
    QCOMPARE(f.host.failed, 2);
    QCOMPARE(f.beeper.beeps, 1);

    // Both failed pages wait in line again, in their tabs' order, under the limit.
    f.engine.RetryFailedPages();
    // Tab 2 starts, tab 4 waits for the single place, and tab 3, which did not fail, keeps its
    // document.
    COUNTERS(f, 1, 1, 1);
    QCOMPARE(f.host.failed, 0);
    QCOMPARE(f.browserAt(2)->navigations.size(), 2);
    QCOMPARE(f.browserAt(3)->navigations.size(), 1);
    QCOMPARE(f.engine.lbAttente().at(0).text, QByteArray("http://site/p2"));
    f.browserAt(2)->complete(QStringLiteral("Back"));
    f.browserAt(4)->finish(outcome(LoadOutcome::Kind::NetworkError, NetError::ConnectionRefused));
    COUNTERS(f, 0, 0, 3);
    QCOMPARE(f.host.failed, 1);
    QCOMPARE(f.beeper.beeps, 2);
    const QModelIndex fixedRow = f.engine.tvArbre().indexOf(f.pageAt(2)->Node);
    QCOMPARE(fixedRow.data(Qt::ToolTipRole).toString(), QString());

    // One page, from its row; a page still loading is left alone.
    f.engine.RetryPage(f.pageAt(4));
    COUNTERS(f, 1, 0, 2);
    f.engine.RetryPage(f.pageAt(4));
    // The first load, the retry of all failed pages and the retry from the row. The second call
    // just above added none, as the page was loading.
    QCOMPARE(f.browserAt(4)->navigations.size(), 3);
    f.browserAt(4)->complete(QStringLiteral("At last"));
    QCOMPARE(f.host.failed, 0);
    QCOMPARE(f.beeper.beeps, 3);
}

// A page closed while it waits to be tried again is waited for no more: the
// list may end at once, and the retry, when due, finds nothing to start.
void TstEngine::closedPageNoLongerWaitsForItsRetry()
{
    Fixture f;
    qint64 now = 0;
    f.engine.setClock([&] { return now; });
    QSignalSpy done(&f.engine, &PageEngine::allDone);
    f.open(f.list(1));
    f.browserAt(2)->finish(outcome(LoadOutcome::Kind::NetworkError, NetError::ConnectionReset));
    // The failed load gave up its place but still counts as waiting, so the list has not ended.
    COUNTERS(f, 0, 1, 0);

    f.engine.DestroyPage(f.pageAt(2));
    // Read from the engine itself, because the host gets new numbers only at the next pass.
    QCOMPARE(f.engine.counts().waiting, 0);
    f.engine.Timer1Timer();
    QCOMPARE(done.count(), 1);
    QCOMPARE(f.beeper.beeps, 1);
    QVERIFY(!f.engine.Timer1().isActive());
    // Moves past the longest wait a retry can have, so anything still remembered for the closed
    // page would be due at this tick.
    now += PageEngine::MaxRetryWaitMs;
    f.engine.Timer1Timer();
    COUNTERS(f, 0, 0, 0);
    QVERIFY(f.errors.errors.isEmpty());
}

void TstEngine::hostThatPushesBackIsPaced()
{
    Fixture f;
    qint64 now = 0;
    f.engine.setClock([&] { return now; });
    f.host.limit = 3;
    f.open(f.list(6, "http://busy/p") + f.list(3, "http://calm/p"));
    // The nine pages lie in one run of tabs: the busy site's at 2 to 7 and the calm site's at 8 to
    // 10.
    auto busy = [&](int i) { return f.browserAt(2 + i); };
    auto calm = [&](int i) { return f.browserAt(8 + i); };
    // Pages of the busy site that are loading now, and when each started.
    auto busyLoading = [&] {
        int n = 0;
        for (int i = 0; i < 6; ++i)
            n += busy(i)->Busy();
        return n;
    };
    QCOMPARE(busyLoading(), 3);

    // The site pushes back: its other pages wait for their turn, one at a
    // time, 3 s apart; the calm site's pages take the free places at once.
    busy(0)->finish(outcome(LoadOutcome::Kind::HttpError, 429, "Too Many Requests", 3));
    // The calm page overtakes three busy ones that stand before it in the queue. Otherwise one
    // slow site would hold up the whole list.
    QVERIFY(calm(0)->Busy());
    busy(1)->complete(QStringLiteral("b1"));
    QVERIFY(calm(1)->Busy());
    busy(2)->complete(QStringLiteral("b2"));
    QVERIFY(calm(2)->Busy());
    for (int i = 0; i < 3; ++i)
        calm(i)->complete(QStringLiteral("c"));
    QCOMPARE(busyLoading(), 0);
    // Waiting are busy 0, to be tried again, and busy 3, 4 and 5, never started. Loaded are busy 1
    // and 2 and the three calm pages. Three places are free and stay unused until the site's turn
    // comes.
    COUNTERS(f, 0, 4, 5);

    QList<qint64> starts;
    // The bound of 20 ticks makes a scheduler that is stuck fail the comparison below instead of
    // running for ever.
    for (int tick = 0; tick < 20 && f.host.waiting + f.host.loading > 0; ++tick) {
        now += 1000;
        f.engine.Timer1Timer();
        QVERIFY(busyLoading() <= 1);
        for (int i = 0; i < 6; ++i) {
            if (busy(i)->Busy()) {
                starts.append(now);
                // Completed in the tick in which it started, so the times noted show the spacing
                // alone and not how long a page takes.
                busy(i)->complete(QStringLiteral("b"));
            }
        }
    }
    // The page that was pushed back first, then the three that waited.
    QCOMPARE(starts, (QList<qint64>{3000, 6000, 9000, 12000}));
    COUNTERS(f, 0, 0, 9);
    // A page turned away and then loaded by an automatic retry leaves no failure behind.
    QCOMPARE(f.host.failed, 0);

    // The next list starts at the user's limit again.
    f.open(f.list(3, "http://busy/q"));
    // Three pages of the same site start together, so the pacing did not outlast the list it arose
    // in. The nine loaded pages stay counted.
    COUNTERS(f, 3, 0, 9);

    // Pages asked for together and turned away together (no wait said) make
    // one pause, not one per page; the site pushing back again doubles it.
    const qint64 pushedBack = now;
    for (int i = 0; i < 3; ++i)
        f.browserAt(11 + i)->finish(outcome(LoadOutcome::Kind::HttpError, 503));
    starts.clear();
    for (int tick = 0; tick < 20 && f.host.waiting + f.host.loading > 0; ++tick) {
        now += 1000;
        f.engine.Timer1Timer();
        for (int i = 0; i < 3; ++i) {
            if (f.browserAt(11 + i)->Busy()) {
                starts.append(now - pushedBack);
                f.browserAt(11 + i)->complete(QStringLiteral("q"));
            }
        }
    }
    // One pause of 2 s counted from the moment all three were turned away, then the pages one by
    // one with the same 2 s between them.
    QCOMPARE(starts, (QList<qint64>{2000, 4000, 6000}));
}

// A paced site's next page waits for the one still loading, however long it
// takes past the spacing.
void TstEngine::pacedHostWaitsForItsSlowPage()
{
    Fixture f;
    qint64 now = 0;
    f.engine.setClock([&] { return now; });
    f.host.limit = 2;
    f.open(f.list(3, "http://busy/p"));
    ScriptedBrowser *slow = f.browserAt(3);
    f.browserAt(2)->finish(outcome(LoadOutcome::Kind::HttpError, 429, "Too Many Requests", 3));
    // Tab 3 loads, while tab 2 (to be tried again) and tab 4 (in line) wait. The second place is
    // free but remains empty.
    COUNTERS(f, 1, 2, 0);

    // Its retry and the page in line are both due, the slow page still loads.
    now += 10000;
    f.engine.Timer1Timer();
    QVERIFY(slow->Busy());
    COUNTERS(f, 1, 2, 0);

    // Then one at a time, and the one tried again first.
    slow->complete(QStringLiteral("slow"));
    // The completion itself starts the next page, without a tick, as the spacing is long over. The
    // limit would allow two, the pacing lets one go.
    COUNTERS(f, 1, 1, 1);
    QCOMPARE(f.browserAt(2)->navigations.size(), 2);
    QVERIFY(!f.browserAt(4)->Busy());
}

// Every change of a page's state or outcome is announced for its row, so that
// a view draws and describes it again at once, not at its next paint.
void TstEngine::rowFollowsItsPage()
{
    Fixture f;
    qint64 now = 0;
    f.engine.setClock([&] { return now; });
    f.open(f.list(2));
    const TPage *page = f.pageAt(2);
    const TPage *other = f.pageAt(3);
    // The index is kept through all the steps. It stays good because no rows are added or removed:
    // even closing the page leaves its node in place.
    const QModelIndex row = f.engine.tvArbre().indexOf(page->Node);
    // What a view reads of the row each time it is told the row changed: the
    // last reading must be the row as it ends up.
    QStringList told;
    // Notes state, failed mark and description as they read during the signal, as a view would. A
    // change may be announced for a range of rows, so the test is whether the range covers this
    // one.
    QObject::connect(f.engine.treeModel(), &QAbstractItemModel::dataChanged, f.engine.treeModel(),
                     [&](const QModelIndex &from, const QModelIndex &to) {
                         if (from.parent() == row.parent() && from.row() <= row.row() && row.row() <= to.row())
                             told.append(QStringLiteral("%1 %2 %3")
                                             .arg(row.data(PageTree::PageStateRole).toInt())
                                             .arg(row.data(PageTree::FailedRole).toBool())
                                             .arg(row.data(Qt::AccessibleDescriptionRole).toString()));
                     });
    // Runs one action and checks that the row was announced and ended in the given state. The last
    // reading taken during a signal must equal the row as it is now, which fails if the engine
    // changes something after its last announcement. A failed check leaves only this lambda.
    const auto step = [&](const char *what, const std::function<void()> &act, PageState state, bool failed) {
        told.clear();
        act();
        QVERIFY2(!told.isEmpty(), what);
        QVERIFY2(row.data(PageTree::PageStateRole).toInt() == int(state), what);
        QVERIFY2(row.data(PageTree::FailedRole).toBool() == failed, what);
        const QString now = QStringLiteral("%1 %2 %3")
                                .arg(int(state))
                                .arg(failed)
                                .arg(row.data(Qt::AccessibleDescriptionRole).toString());
        QVERIFY2(told.last() == now, qPrintable(QStringLiteral("%1: told %2, is %3").arg(what, told.last(), now)));
    };
    const LoadOutcome missing = outcome(LoadOutcome::Kind::HttpError, 404, QStringLiteral("Not Found"));
    step(
        "fails", [&] { f.browserOf(page)->finish(missing); }, PageState::Loaded, true);
    f.browserOf(other)->complete(QStringLiteral("Other"));
    // Keeps the retried page in line, so that Waiting can be seen as a step apart from Loading.
    f.host.limit = 0;
    step(
        "retried, in line", [&] { f.engine.RetryFailedPages(); }, PageState::Waiting, false);
    f.host.limit = 5;
    step(
        "started", [&] { f.engine.Timer1Timer(); }, PageState::Loading, false);
    step(
        "fails again", [&] { f.browserOf(page)->finish(missing); }, PageState::Loaded, true);
    // A reload starts at once and does not go through the queue, so there is no Waiting in
    // between.
    step(
        "reloaded", [&] { f.engine.ReloadPage(page); }, PageState::Loading, false);
    step(
        "cut short, to be tried again", [&] { f.browserOf(page)->finish(outcome(LoadOutcome::Kind::CutShort)); },
        PageState::Waiting, false);
    step(
        "tried again",
        [&] {
            // Exactly the pause before the first automatic retry, so the page is due at this tick.
            now += PageEngine::FirstRetryPauseMs;
            f.engine.Timer1Timer();
        },
        PageState::Loading, false);
    step(
        "loads", [&] { f.browserOf(page)->complete(QStringLiteral("Page")); }, PageState::Loaded, false);
    step(
        "closed", [&] { f.engine.DestroyPage(page); }, PageState::Closed, false);
}

// A page whose load met a login the user is asked for waits, counted as
// waiting, and gives its place in the limit to the next page; no more of
// that site's pages than the limit wait for the answer, the others stay in
// line until it comes.
void TstEngine::pageWaitingForLoginGivesItsPlaceBack()
{
    Fixture f;
    LoginBook logins;
    LoginBook::Reply reply;
    // Keeps the answer function instead of calling it, so the question stays open until the test
    // replies.
    logins.setAsker([&](const LoginRequest &, LoginBook::Reply answer) { reply = std::move(answer); });
    f.engine.setLoginBook(&logins);
    f.host.limit = 2;
    f.open(f.list(4, "http://a/p") + f.list(1, "http://b/q"));
    // Tabs 2 to 5 are site a's and tab 6 is site b's. Tabs 2 and 3 load.
    COUNTERS(f, 2, 3, 0);

    // Opens the question for the site, as a browser meeting the login would; the answer is to wait
    // until the user replies.
    QCOMPARE(logins.decide(LoginRequest{QStringLiteral("a"), QStringLiteral("r")}).kind,
             LoginBook::Decision::Kind::Wait);
    f.browserAt(2)->awaitLogin();
    // The other site's page takes the place.
    QVERIFY(waitFor([&] { return f.browserAt(6)->Busy(); }));
    // Loading are tabs 3 and 6; waiting are tab 2, for its login, and tabs 4 and 5, in line. Tab 6
    // overtook both of them because site a already has two pages out, the limit.
    COUNTERS(f, 2, 3, 0);
    QVERIFY(f.browserAt(4)->navigations.isEmpty());
    QVERIFY(reply);
    const QModelIndex row = f.engine.tvArbre().indexOf(f.pageAt(2)->Node);
    QCOMPARE(row.data(Qt::AccessibleDescriptionRole).toString(), QStringLiteral("En attente : identification requise"));
    QCOMPARE(row.data(PageTree::PageStateRole).toInt(), int(PageState::Waiting));

    // One of the site's pages may load beside the one that waits, no more.
    f.browserAt(3)->complete(QStringLiteral("P1"));
    COUNTERS(f, 2, 2, 1);
    QVERIFY(f.browserAt(4)->Busy());
    f.browserAt(6)->complete(QStringLiteral("Q0"));
    // A place is free, yet tab 5 stays in line: tab 2 waiting for the login and tab 4 loading make
    // the two that site a may have. Without this rule each freed place would go to one more page
    // stuck at the same login.
    COUNTERS(f, 1, 2, 2);
    QVERIFY(f.browserAt(5)->navigations.isEmpty());
    QCOMPARE(f.beeper.beeps, 0);

    // Answered: the last one goes.
    reply(Login{QStringLiteral("ann"), QStringLiteral("pw")});
    QVERIFY(waitFor([&] { return f.browserAt(5)->Busy(); }));
    // Tabs 4 and 5 load, and the one still counted as waiting is tab 2.
    COUNTERS(f, 2, 1, 2);
}

void TstEngine::findNextTab_data()
{
    // Tabs: L(istes) A(rbre) then pages; upper case is visible, lower case hidden.
    QTest::addColumn<QString>("tabs");
    // Positions in the string are tab indexes. A start of -1 stands for a tab outside the list,
    // and a result of -1 for no tab found.
    QTest::addColumn<int>("start");
    QTest::addColumn<bool>("forward");
    QTest::addColumn<int>("found");
    QTest::newRow("next page") << "LABCD" << 2 << true << 3;
    QTest::newRow("skip hidden") << "LAbcD" << 2 << true << 4;
    QTest::newRow("wrap forward") << "LABCD" << 4 << true << 0;
    QTest::newRow("wrap backward") << "LABCD" << 0 << false << 4;
    QTest::newRow("backward skips hidden") << "LAbcD" << 4 << false << 1;
    // The search goes all the way round, so a visible tab that is the only one finds itself.
    QTest::newRow("only itself") << "laBcd" << 2 << true << 2;
    QTest::newRow("none visible") << "labcd" << 2 << true << -1;
    // From a tab outside the list the search begins at the end it would come to first: index 0
    // going forward, the last index going backward.
    QTest::newRow("not in list forward") << "LABCD" << -1 << true << 0;
    QTest::newRow("not in list backward") << "LABCD" << -1 << false << 4;
    QTest::newRow("not in list backward hidden last") << "LABcd" << -1 << false << 2;
}

namespace {

// One tab a letter, named by it; upper case is visible.
void fillTabs(TabList &list, const QString &tabs)
{
    for (QChar c : tabs)
        list.append(QString(c), QString(c), nullptr, c.isUpper());
}

} // namespace

void TstEngine::findNextTab()
{
    QFETCH(QString, tabs);
    QFETCH(int, start);
    QFETCH(bool, forward);
    QFETCH(int, found);
    TabList list;
    fillTabs(list, tabs);
    // Never added to the list, so the search has no position to start from.
    TabSheet outside;
    const TabSheet *from = start >= 0 ? list.at(start) : &outside;
    QCOMPARE(list.indexOf(list.findNextTab(from, forward)), found);
}

void TstEngine::hideCurrentTab_data()
{
    // L the lists tab, T the tree tab, then page tabs; upper case is visible.
    QTest::addColumn<QString>("tabs");
    QTest::addColumn<int>("active");
    QTest::addColumn<QString>("activeAfter");
    QTest::newRow("middle goes to the one before") << "LTABC" << 3 << "A";
    QTest::newRow("first goes to the one after") << "LTABC" << 2 << "B";
    // Hiding a page looks first for the nearest visible page before it, then after it. The tree
    // tab is taken only when no page is left, as here.
    QTest::newRow("only page goes to the tree") << "LTA" << 2 << "T";
    QTest::newRow("nearest visible before") << "LTaBcD" << 5 << "B";
    QTest::newRow("hidden active, page before") << "LTAbC" << 3 << "A";
    QTest::newRow("hidden active, page after") << "LTabC" << 2 << "C";
    // The active page was hidden already and no other is visible. This goes to the lists tab,
    // unlike the row where the last visible page gets hidden, which goes to the tree.
    QTest::newRow("all hidden goes to the lists") << "LTabc" << 4 << "L";
    QTest::newRow("lists tab does nothing") << "LTABC" << 0 << "L";
    QTest::newRow("tree tab does nothing") << "LTABC" << 1 << "T";
}

void TstEngine::hideCurrentTab()
{
    QFETCH(QString, tabs);
    QFETCH(int, active);
    QFETCH(QString, activeAfter);
    TabList list;
    fillTabs(list, tabs);
    list.setActive(list.at(active));
    ::hideCurrentTab(list, list.at(0), list.at(1));
    QCOMPARE(list.active()->name, activeAfter);
    // The tab that was active is hidden afterwards, unless it is one of the two fixed tabs, at 0
    // and 1, which can't be hidden this way.
    QCOMPARE(list.at(active)->tabVisible, active < 2);
    // Every other tab keeps its visibility.
    for (int i = 0; i < list.count(); ++i) {
        if (i != active)
            QCOMPARE(list.at(i)->tabVisible, tabs.at(i).isUpper());
    }
}

void TstEngine::removeTabActivatesNextVisible_data()
{
    QTest::addColumn<QString>("tabs");
    QTest::addColumn<int>("active");
    // An index in the list as it was before the removal.
    QTest::addColumn<int>("removed");
    QTest::addColumn<QString>("activeAfter");
    // Whether the change is announced, and from which tab ("" for the one removed).
    QTest::addColumn<bool>("announced");
    QTest::addColumn<QString>("previous");
    QTest::newRow("next visible after") << "LABCD" << 2 << 2 << "C" << true << "";
    QTest::newRow("skips hidden") << "LABcD" << 2 << 2 << "D" << true << "";
    QTest::newRow("wraps to lists") << "LABcd" << 2 << 2 << "L" << true << "";
    // Removing a tab moves the activation to the next visible tab after it even when another tab
    // was active: removing C while L is active makes D active.
    QTest::newRow("whatever was active") << "LABCD" << 0 << 3 << "D" << true << "L";
    QTest::newRow("hidden removed") << "LAbCd" << 1 << 2 << "C" << true << "A";
    // B is removed and C, the next visible tab, is already the active one, so there is no change
    // to announce.
    QTest::newRow("active stays") << "LABCD" << 3 << 2 << "C" << false << "";
}

void TstEngine::removeTabActivatesNextVisible()
{
    QFETCH(QString, tabs);
    QFETCH(int, active);
    QFETCH(int, removed);
    QFETCH(QString, activeAfter);
    QFETCH(bool, announced);
    QFETCH(QString, previous);
    TabList list;
    fillTabs(list, tabs);
    list.setActive(list.at(active));
    // Made after setActive, so that only the signal from the removal is counted.
    QSignalSpy changes(&list, &TabList::activeChanged);
    list.remove(list.at(removed));
    QCOMPARE(list.count(), tabs.size() - 1);
    QVERIFY(list.active());
    QCOMPARE(list.active()->name, activeAfter);
    for (int i = 0; i < list.count(); ++i)
        QCOMPARE(list.indexOf(list.at(i)), i);
    QCOMPARE(changes.count(), announced ? 1 : 0);
    if (announced) {
        QCOMPARE(changes.at(0).at(0).value<TabSheet *>(), list.active());
        // The tab left behind is null when it is the one removed, as there is no tab to point to
        // any more. The empty name in the table stands for that.
        auto *from = changes.at(0).at(1).value<TabSheet *>();
        QCOMPARE(from ? from->name : QString(), previous);
    }
}

// Gives the tests an application object without a display, enough for the timers and posted events
// they use. The include after it is needed because the class with Q_OBJECT is declared in a source
// file and not in a header.
QTEST_GUILESS_MAIN(TstEngine)
#include "tst_engine.moc"
