#pragma once

#include "browsercontrol.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <QUrl>

#include <functional>
#include <optional>
#include <QPointF>

#include <memory>
#include <vector>

class QVariant;
class QWebEngineLoadingInfo;
class QWebEngineProfile;
class QWidget;
class AdapterPage;
class WebEngineBrowserFactory;

// A browser control over Qt WebEngine. The engine page is made on the first
// navigation (a page that only waits costs no engine object), the view the
// first time the page's tab is shown.
class WebEngineBrowser : public BrowserControl
{
    Q_OBJECT

public:
    WebEngineBrowser(WebEngineBrowserFactory &factory, QObject *owner);
    ~WebEngineBrowser() override;

    void Navigate(const QString &url) override;
    void GoBack() override;
    void GoForward() override;
    void Refresh2() override;
    bool Busy() const override;
    QString LocationName() const override;
    QWidget *view(QWidget *parent) override;

    // Runs a script in the current document, as the page's own code would;
    // tests use it to click links and move pages, and to read the document.
    void runJavaScript(const QString &script);
    void runJavaScript(const QString &script, const std::function<void(const QVariant &)> &result);
    // The process rendering the page, 0 when there is none.
    qint64 renderProcessId() const;
    // The widget showing the page, once it has one.
    QWidget *shownView() const { return m_view.data(); }
    // The page's completed document is being brought back, unseen by the program.
    bool restoring() const { return m_state == LoadState::Recovering; }
    // The engine let go of the page's completed document to save memory; it
    // comes back, unseen by the program, when the page is next shown.
    bool discarded() const { return m_discarded; }

    // For the factory's memory budget.
    // A loaded page out of view whose document is alive.
    bool liveOutOfView() const;
    // Lets go of the document unless the engine would lose something of the
    // user's with it (a form typed into, say); returns whether it did.
    bool discard();
    bool discardPending() const { return m_discardPending; }
    // The engine would not let the document go when last asked.
    bool keptAlive() const { return m_keepAlive; }
    // When the page was last shown, or 0; when its document completed.
    quint64 lastShown() const { return m_lastShown; }
    quint64 completedAt() const { return m_completedAt; }

    // For the adapter's own page class.
    // refresh: the engine calls it a redirect (a refresh, or a server's).
    bool acceptNavigation(const QUrl &url, bool refresh, bool isMainFrame);
    AdapterPage *createWindow();
    AdapterPage *ensurePage();

private:
    // Where the browser stands with the engine. Only Requested and Loading
    // read as Busy; a completion is reported only on leaving Loading.
    enum class LoadState {
        // No load of the page's own is under way.
        Idle,
        // The program asked for a load; the engine has not accepted it yet.
        Requested,
        // The engine accepted a main-frame navigation and is loading it.
        Loading,
        // A document whose renderer died is fetched again, unseen by the program.
        Recovering,
    };

    void request(const std::function<void()> &start);
    void step(bool back);
    void onLoadingChanged(const QWebEngineLoadingInfo &info);
    void onLoadStarted(const QUrl &url);
    void onLoadEnded(const QWebEngineLoadingInfo &info);
    void complete();
    void onStalled();
    NavigationOrigin originOf(bool refresh) const;
    void restoreDocument();
    void onRenderProcessTerminated();
    QUrl reloadUrl() const;
    void recoverIfNeeded();
    void replacePage();
    void load(const QUrl &target);
    bool eventFilter(QObject *watched, QEvent *event) override;

    WebEngineBrowserFactory &m_factory;
    QPointer<AdapterPage> m_page;
    QPointer<QWidget> m_view;
    LoadState m_state = LoadState::Idle;
    // The page has a document that completed since the program last asked
    // for a load: engine loads that did not ask first must not replace it.
    bool m_hasDocument = false;
    // Where the completed document is.
    QUrl m_documentUrl;
    // Main-frame navigations refused since the engine last went quiet. The
    // engine still announces them with a start and an end of their own, one
    // pair for several refusals at times; those are neither starts nor ends.
    QList<QUrl> m_refused;
    // An engine load that is not the page's own is under way (the echo of a
    // refused navigation, or a load that did not ask): its end is not reported.
    bool m_foreignLoad = false;
    // The address last asked for, to start again after a renderer crash.
    QUrl m_target;
    // The renderer died under a document that had completed: it is fetched
    // again, without a word to the program, when the page is next shown.
    bool m_needsRecovery = false;
    // The renderer died under a load: it starts again when its end is reported.
    bool m_restartAfterCrash = false;
    bool m_replacePageOnView = false;
    // The history entry a requested back or forward step leaves; -1 for other requests.
    int m_stepFrom = -1;
    // Since the user's last input in the page's view.
    QElapsedTimer m_userInput;
    bool finishDiscard();
    void wake();
    void endRequestWithoutLoad();

    bool m_discarded = false;
    // Asked where the reader left the document, to discard it once told.
    bool m_discardPending = false;
    quint64 m_discardAsked = 0;
    std::optional<QPointF> m_savedScroll;
    // The engine would not let the document go: kept until the page is shown
    // again or completes another document.
    bool m_keepAlive = false;
    // The user pressed keys in the view since the document completed.
    bool m_typedInto = false;
    // In Recovering: the document's own navigation was let through; any
    // other is the page's, seen by the program as usual.
    bool m_recoveryStarted = false;
    quint64 m_lastShown = 0;
    quint64 m_completedAt = 0;
    // Runs while the page is busy; restarted by every sign of progress.
    QTimer m_stall;
};

// Makes browser controls that share one profile, which must outlive them all,
// and keeps the memory of their loaded pages within a budget.
class WebEngineBrowserFactory : public BrowserFactory
{
public:
    // Measured (bench_pages): a live page of 100 KB of text costs about 7 MB,
    // a small one 1 MB, a discarded one some 40 KB; one comes back in about
    // 100 ms, well within the time a reader takes to glance at a tab.
    static constexpr int DefaultLivePageBudget = 8;
    // Discarding a page costs about as much as loading a small one (measured:
    // 500 small pages loaded 20 % slower when each was let go as it
    // completed): while pages load, the budget waits until the program and
    // its renderers hold this much memory of their own (or an eighth of the
    // RAM, if less), then holds until the loads are over; otherwise the rest
    // is let go once they are.
    static constexpr qint64 DefaultLoadingMemoryKiB = 640 * 1024;
    // Once the loads are over, pages are let go a few at a time with pauses
    // between, so that the window and the page the user shows stay quick.
    static constexpr int DiscardsPerTurn = 4;
    static constexpr int TrimPauseMs = 50;

    WebEngineBrowserFactory();
    ~WebEngineBrowserFactory() override;
    BrowserControl *createBrowser(QObject *owner) override;
    QWebEngineProfile *profile() const { return m_profile.get(); }

    // How many loaded pages out of view keep their document alive; past it
    // the engine lets go of the others' documents, least recently shown
    // first. Pages loading, the page in view and pages holding something of
    // the user's are never discarded.
    int livePageBudget() const { return m_livePageBudget; }
    void setLivePageBudget(int budget);
    qint64 loadingMemoryKiB() const { return m_loadingMemoryKiB; }
    void setLoadingMemoryKiB(qint64 kib) { m_loadingMemoryKiB = kib; }

    // For the browsers.
    void attach(WebEngineBrowser *browser);
    void detach(WebEngineBrowser *browser);
    void shown(WebEngineBrowser *browser);
    const WebEngineBrowser *inView() const { return m_inView; }
    // A page completed or left the view: the budget is checked once the event loop turns.
    void checkBudget(int delayMs = 0);
    bool budgetCheckPending() const { return m_budgetCheck.isActive(); }
    quint64 tick() { return ++m_clock; }

    // How long a load may go without progress before it is stopped.
    std::chrono::milliseconds stallTimeout() const { return m_stallTimeout; }
    void setStallTimeout(std::chrono::milliseconds timeout) { m_stallTimeout = timeout; }

    // The command line the application is to be created with: the program's
    // own arguments plus the engine switches the program always wants.
    static std::vector<std::string> engineArguments(int argc, char **argv);

private:
    void keepWithinBudget();
    bool memoryAllowsWaiting(const std::vector<WebEngineBrowser *> &live) const;

    std::unique_ptr<QWebEngineProfile> m_profile;
    std::chrono::milliseconds m_stallTimeout{60000};
    int m_livePageBudget = DefaultLivePageBudget;
    // The memory mark was passed during the loads under way.
    bool m_markPassed = false;
    qint64 m_loadingMemoryKiB;
    std::vector<WebEngineBrowser *> m_browsers;
    // The browser whose view was shown last: the page in view, even while
    // the window is minimized.
    WebEngineBrowser *m_inView = nullptr;
    quint64 m_clock = 0;
    QTimer m_budgetCheck;
};

// Keeps argv alive for QApplication, whose constructor takes it by reference.
class ApplicationArguments
{
public:
    ApplicationArguments(int argc, char **argv);
    int &argc() { return m_argc; }
    char **argv() { return m_pointers.data(); }

private:
    std::vector<std::string> m_strings;
    std::vector<char *> m_pointers;
    int m_argc = 0;
};
