#pragma once

#include "entrylist.h"
#include "loadpacing.h"
#include "page.h"
#include "pagetree.h"
#include "tablist.h"

#include <QObject>
#include <QTimer>

#include <QHash>

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

class Beeper;
class BrowserFactory;
class ErrorReport;
class LoginBook;

// The three counters of the right-hand panel, worked out from the pages and the queue.
struct PageCounts
{
    int loading = 0;
    int waiting = 0;
    int loaded = 0;
    // Of those loaded, how many failed (no retry pending); not one of the three
    // counters, shown beside them.
    int failed = 0;
    friend bool operator==(const PageCounts &, const PageCounts &) = default;
};

// What the engine needs from the window that holds the controls.
class EngineHost
{
public:
    virtual ~EngineHost() = default;
    // The load limit, read afresh before every start.
    virtual int loadLimit() const = 0;
    // Whether intercepted links are parked in the provisional list.
    virtual bool intercepter() const = 0;
    virtual void showCounters(const PageCounts &counts) = 0;
    // Lets the tab control catch up after a page was briefly made active.
    virtual void repaintPageControl() = 0;
    virtual void setWindowCaption(const QString &caption) = 0;
};

// The pages, their tabs and tree nodes, the waiting queue and the scheduler.
// The engine is the only writer of that state: views read it through the const
// accessors and models, and send the user's actions back as operations.
// Public operations throw VimbrelError; the engine's own event handlers (the
// browsers' events and the timer) report errors themselves.
class PageEngine : public QObject
{
    Q_OBJECT

public:
    // The pages one page may make by its own navigations, with those it made
    // in turn: a page that refreshes or moves itself on a timer makes no more.
    static constexpr int MaxPagesMadeByItself = 10;
    // How often and when failed loads are tried again (see LoadPacing).
    static constexpr int MaxRetries = LoadPacing::MaxRetries;
    static constexpr int MaxRetryWaitMs = LoadPacing::MaxRetryWaitMs;
    static constexpr int FirstRetryPauseMs = LoadPacing::FirstRetryPauseMs;

    PageEngine(EngineHost &host, BrowserFactory &browsers, EntryList &provisional, Beeper &beeper, ErrorReport &errors,
               QObject *parent = nullptr);
    ~PageEngine() override;

    const TabList &PageControl() const { return m_tabs; }
    TabSheet *tsListes() const { return m_tsListes; }
    TabSheet *tsArbre() const { return m_tsArbre; }
    const PageTree &tvArbre() const { return m_tree; }
    const EntryList &lbAttente() const { return m_queue; }
    const QTimer &Timer1() const { return m_timer; }
    // The tree and the queue as item models, for views that show them.
    QAbstractItemModel *treeModel() { return &m_tree; }
    QAbstractItemModel *queueModel() { return &m_queue; }

    PageCounts counts() const;
    // The active tab's page, when it has a browser.
    const TPage *activePage() const;

    // Page life cycle.
    // Pages are handed out read-only: what changes them are the engine's own
    // operations, and a page already closed is ignored by them.
    const TPage *NewPage(TreeNode *parentNode, const Text &address);
    void BuildPageView(TPage *page, TreeNode *parentNode, const Text &address);
    const TPage *NewChildPage(const TPage *page, const Text &address);
    void ClosePage(const TPage *page);
    void DestroyPage(const TPage *page);
    void CloseAllPages();
    int livePageCount() const { return int(m_pages.size()); }

    // Loading.
    void OpenList(const EntryList &list);
    void LoadNext();
    void NavigatePage(const TPage *page);
    // A page of its own for address, loaded at once and made active.
    const TPage *OpenPage(const Text &address);
    // Loads the page's document again; its completion counts as a load.
    void ReloadPage(const TPage *page);
    void GoBack(const TPage *page);
    void GoForward(const TPage *page);
    // No scheduler pass runs until a list is opened again.
    void StopScheduler() { m_timer.stop(); }
    // A page of a session brought back, under parent (a root when null), with
    // the text its node had. A closed page is a node alone; any other waits in
    // line, in the order given, for the next pass (see StartRestored).
    // queued: in line to load; else the page only waits (as a parked one does).
    // kept: the file that keeps the document of a page that had loaded; the
    // page reads as loaded at once, and its site is not asked. keptLost: its
    // file was gone or cut short, so it is queued and says so.
    TreeNode *RestorePage(TreeNode *parent, const QString &text, const QString &address, bool closed, bool hidden,
                          bool queued = true, const QString &kept = {}, bool keptLost = false);
    void StartRestored();
    // Loads the page again from its own address, as one more page waiting in
    // line; its completion counts as a load.
    void RetryPage(const TPage *page);
    // Every page whose last load failed, in the order of their tabs.
    void RetryFailedPages();
    // Milliseconds from any fixed point; the engine times its retries and the
    // pace of the sites that pushed back with it.
    void setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }
    // The logins being asked for: a site's pages wait in line while the user
    // is asked for its login, and go on once answered.
    void setLoginBook(const LoginBook *logins);

    // Tabs. A null sheet is ignored.
    void ActivateTab(TabSheet *sheet);
    // Activates the next visible tab after (or before) the active one.
    void StepTab(bool forward);
    // "Ferme page" (see hideCurrentTab).
    void HideActiveTab();
    // Shows the page's tab and makes it active.
    void ShowPage(const TPage *page);
    // Marks the next (or previous) occurrence of text in the page's document.
    void FindText(const TPage *page, const QString &text, bool backward);

    // Browser events.
    void WebBrowser1DocumentComplete(BrowserControl *sender, const QString &url);
    void WebBrowserBeforeNavigate2(BrowserControl *sender, const QString &url, NavigationOrigin origin, bool *cancel);
    void WebBrowser1NewWindow2(BrowserControl *sender, BrowserControl **ppDisp);
    void WebBrowser1StatusTextChange(BrowserControl *sender, const QString &text);
    void Timer1Timer();

Q_SIGNALS:
    // Emitted at the end of every scheduler pass that found nothing loading or waiting.
    void allDone();
    // A page was made, ended, or changed its state, outcome, text, tab or
    // place in line: whoever keeps the session takes it again.
    void pagesChanged();
    // A page's document completed with a page outcome and its text was read:
    // the page under node is titled title, at address.
    void pageRead(const TreeNode *node, const QString &title, const QString &address, const QString &text);
    // What FindText found in the page: see BrowserControl::TextFound.
    void textFound(const TPage *page, int matches, int active);

private:
    EngineHost &m_host;
    BrowserFactory &m_browsers;
    EntryList &m_provisional;
    Beeper &m_beeper;
    ErrorReport &m_errors;

    TabList m_tabs;
    TabSheet *m_tsListes = nullptr;
    TabSheet *m_tsArbre = nullptr;
    PageTree m_tree;
    EntryList m_queue;
    QTimer m_timer;
    // The engine's own, writable, view of a page it holds; null for any other.
    TPage *own(const TPage *page) const;
    TPage *makePage(TreeNode *parentNode, const Text &address);

    // A page whose load failed for a passing reason, until it is tried again.
    struct PendingRetry
    {
        const TPage *page;
        qint64 due;
    };
    std::vector<PendingRetry> m_retrying;
    // Hosts that answered "too many requests" or "unavailable": their pages
    // load one at a time, spaced, until the list is over.
    LoadPacing m_pacing;
    std::function<qint64()> m_clock;

    const LoginBook *m_logins = nullptr;

    void onOutcome(TPage *page, const LoadOutcome &outcome);
    void onBrowserStateChanged(BrowserControl *sender);
    // The page's row is to be drawn and described again.
    void pageChanged(const TPage *page);
    void queuePass();
    // The address's site when the user is asked for its login; else empty.
    QString loginSiteAsked(const Text &address) const;
    void queueRetry(const TPage *page, bool first);
    // Starts what the limit allows: paced hosts' pages only when their turn is due.
    int startWaiting(int loading);
    void startQueued(int row);

    // Page records live until ClosePage frees them; the destructor frees them
    // before the tabs, the tree and the queue they point into.
    std::unordered_map<const TPage *, std::unique_ptr<TPage>> m_pages;
};
