#pragma once

#include "browsercontrol.h"
#include "documentlife.h"
#include "livepagebudget.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QPointF>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

class LoginBook;
class QAuthenticator;
class QEvent;
class QKeyEvent;
class QVariant;
class QWebEngineDownloadRequest;
class QWebEngineLoadingInfo;
class QWebEngineProfile;
class AdapterPage;
class WebEngineBrowser;

// What the browsers of one profile share; the factory owns it and outlives them.
struct BrowserShared
{
    QWebEngineProfile *profile = nullptr;
    // How long a load may go without progress before it is stopped.
    std::chrono::milliseconds stallTimeout{60000};
    // Stamps when pages are shown and complete: larger is later.
    quint64 clock = 0;
    quint64 tick() { return ++clock; }
    // Every browser alive, and the one whose view was shown last: the page in
    // view, even while the window is minimized.
    std::vector<WebEngineBrowser *> browsers;
    const WebEngineBrowser *inView = nullptr;
    // The width pages were last shown at: pages nobody has seen yet are laid
    // out at it.
    int shownWidth = 1024;
    // Where pages let go keep their document on disk; none kept when empty,
    // and those pages then come back from their site.
    QString snapshotFolder;
    quint64 snapshots = 0;
    // Told, once, when the disk refuses to keep a page.
    std::function<void(const QString &)> keepFailed;
    bool keepFailureReported = false;
    // The logins the user gave; none are sent without it.
    LoginBook *logins = nullptr;
};

// A browser control over Qt WebEngine. The engine page is made on the first
// navigation (a page that only waits costs no engine object), the view the
// first time the page's tab is shown.
//
// Two state machines: the load (LoadState, changed only by enter()) and the
// document's life under the live-page budget (DocumentLife). A load state
// owns what means something in it alone: the stall timer runs in Requested and
// Loading only, a request's history step is kept in Requested only.
class WebEngineBrowser : public BrowserControl
{
    Q_OBJECT

public:
    WebEngineBrowser(BrowserShared &shared, QObject *owner);
    ~WebEngineBrowser() override;

    void Navigate(const QString &url) override;
    void GoBack() override;
    void GoForward() override;
    void Refresh2() override;
    bool Busy() const override;
    bool AwaitingLogin() const override { return m_state == LoadState::AwaitingLogin; }
    QString LocationName() const override;
    LoadOutcome outcome() const override { return m_ended.outcome; }
    QWidget *view(QWidget *parent) override;
    QString keptDocument() const override;
    void restoreKept(const QString &file, const QString &address, const QString &title) override;
    void findText(const QString &text, bool backward) override;

    // A download the profile was asked for: this page's own snapshot, or an
    // answer of this page's load that the engine would not show. False when
    // the download is another page's.
    bool takeDownload(QWebEngineDownloadRequest *download);

    // Runs a script in the current document, as the page's own code would;
    // tests use it to click links and move pages, and to read the document.
    void runJavaScript(const QString &script);
    void runJavaScript(const QString &script, const std::function<void(const QVariant &)> &result);
    // The process rendering the page, 0 when there is none.
    qint64 renderProcessId() const;
    // The widget showing the page, once it has one.
    QWidget *shownView() const { return m_view.data(); }
    // The page's completed document is being brought back, unseen by the program.
    bool restoring() const { return m_state == LoadState::Recovering || m_state == LoadState::RestoringSnapshot; }

    // The document's life under the live-page budget.
    using DocumentLife = ::DocumentLife;
    DocumentLife documentLife() const { return m_life; }
    bool discarded() const { return m_life == DocumentLife::Discarded; }
    // On its way out: asked, or its snapshot being written.
    bool discardPending() const { return m_life == DocumentLife::Asking || m_life == DocumentLife::Saving; }
    bool keptAlive() const { return m_life == DocumentLife::Kept; }
    // The page shows the snapshot of its document it let go of: the same
    // document, with its own scripts no longer running.
    bool showsSnapshot() const;

    // The page as the budget sees it.
    BudgetCandidate candidate() const;
    enum class LetGo {
        // Nothing to let go, or the engine would lose something of the user's.
        Refused,
        // The page was asked first; it goes, or is kept, once it answers.
        Asked,
        Done,
    };
    // Starts letting go of the document of a live page out of view.
    LetGo discard();

    // The completed document has settled and waits for its copy to be
    // written, for copyWaitedMs() so far; the factory says when it starts.
    bool copyWaiting() const { return m_copyWaiting.isValid() && wantsCopy(); }
    qint64 copyWaitedMs() const { return m_copyWaiting.isValid() ? m_copyWaiting.elapsed() : 0; }
    // A copy is being written (or the page asked whether it may be).
    bool copyUnderWay() const { return m_copyAsked || !m_savingTo.isEmpty(); }
    void startCopy();

Q_SIGNALS:
    // The page's standing in the budget changed: a load ended, the view was
    // hidden, the discard question was answered, a busy page went.
    void budgetLookWanted();
    // A copy came to wait, or one ended.
    void copyLookWanted();

private:
    friend class AdapterPage;

    // Where the browser stands with the engine. Only Requested and Loading
    // read as Busy; a completion is reported only on leaving Loading.
    enum class LoadState {
        // No load of the page's own is under way.
        Idle,
        // The program asked for a load; the engine has not accepted it yet.
        Requested,
        // The engine accepted a main-frame navigation and is loading it.
        Loading,
        // The page's own document is fetched again, unseen by the program
        // (after a renderer crash, a discard, a load that did not ask).
        Recovering,
        // The page's document comes back from its snapshot on disk, unseen by
        // the program; from its site if the snapshot cannot be read.
        RestoringSnapshot,
        // The load ended on a login the user is being asked for; it starts
        // again once given, and completes as refused once declined.
        AwaitingLogin,
    };
    // The one writer of m_state.
    void enter(LoadState next);
    // A load of the page's own is under way, waiting for a login included.
    bool inLoad() const { return Busy() || m_state == LoadState::AwaitingLogin; }
    // The one writer of m_life: every change is one the table allows, and
    // tells the budget.
    void setLife(DocumentLife next);

    // What the renderer's death left to do.
    enum class Renderer {
        Alive,
        // It died under a load: the load starts again when its end is reported.
        DiedUnderLoad,
        // It died under a document that had completed: the document is
        // fetched again, without a word to the program, when the page is next
        // shown.
        DiedUnderDocument,
        // The same, before the page had a view. It cannot be given one (Qt
        // WebEngine 6.4 crashes in QWebEngineView::setPage): a fresh engine
        // page takes its place first.
        DiedBeforeView,
    };
    bool documentLost() const
    {
        return m_renderer == Renderer::DiedUnderDocument || m_renderer == Renderer::DiedBeforeView;
    }

    // What the load that ended last ended with.
    struct LoadEnd
    {
        // What came back; a download refused is one too.
        LoadOutcome outcome;
        // It ended in an error: its document is not kept as a success.
        bool failed = false;
        // It ended on the engine's error page.
        bool errorPage = false;
    };

    // The engine page's hooks.
    // refresh: the engine calls it a redirect (a refresh, or a server's).
    bool acceptNavigation(const QUrl &url, bool refresh, bool isMainFrame);
    AdapterPage *createWindow();
    // A main-frame navigation was refused; its echo is not a load.
    void refused(const QUrl &url);
    AdapterPage *ensurePage();

    void request(const std::function<void()> &start);
    void step(bool back);
    void load(const QUrl &target);
    void onLoadingChanged(const QWebEngineLoadingInfo &info);
    void onLoadStarted(const QUrl &url);
    void onLoadEnded(const QWebEngineLoadingInfo &info);
    void onProgress();
    void onUrlChanged(const QUrl &url);
    void complete();
    void endRequestWithoutLoad();
    void onStalled();
    NavigationOrigin originOf(bool refresh) const;
    void restoreDocument();
    void onRenderProcessTerminated();
    QUrl reloadUrl() const;
    void recoverIfNeeded();
    void replacePage();
    void layOutUnseen();
    void wake();
    void onDiscardAnswer(const QVariant &answer);
    void startSnapshot();
    LoadOutcome outcomeOf(const QWebEngineLoadingInfo &info) const;
    void onAuthentication(const QUrl &url, QAuthenticator *authenticator, const QString &proxyHost);
    void onLoginAnswered(const QString &key, bool given);
    void loadAgainWithLogin();
    bool wantsCopy() const;
    // The document is left to settle, then waits for its copy.
    void settleThenKeep();
    void keepDocument();
    // The completed document's text, for the pages' search.
    void readText();
    // Looks for what findText was last asked, once the document is there.
    void findWhenShown();
    void startSave();
    void onSnapshotWritten(const QString &path, bool written, bool diskFailed = false);
    // Why folder takes no file, in French; empty when it does.
    static QString diskRefusal(const QString &folder);
    void reportKeepFailure(const QString &path, const QString &why);
    void dropSnapshot();
    void bringBack(bool activate);
    bool withinSnapshot(const QUrl &url);
    bool finishDiscard();
    bool liveOutOfView() const;

    // The view's events, one job each.
    bool eventFilter(QObject *watched, QEvent *event) override;
    void onViewShown();
    void onViewHidden();
    void watchEngineWidget(QObject *child);
    void onKeyPress(const QKeyEvent &key);
    void onUserInput();

    BrowserShared &m_shared;
    QPointer<AdapterPage> m_page;
    QPointer<QWidget> m_view;

    LoadState m_state = LoadState::Idle;
    // Runs in Requested and Loading; restarted by every sign of progress.
    QTimer m_stall;
    // In Requested: the history entry a requested back or forward step
    // leaves; -1 for other requests.
    int m_stepFrom = -1;
    // In Recovering and RestoringSnapshot: the document's own navigation was let through; any
    // other is the page's, seen by the program as usual.
    bool m_recoveryStarted = false;
    // The page has a document that completed since the program last asked
    // for a load: engine loads that did not ask first must not replace it.
    // Cleared on entering Loading.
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
    Renderer m_renderer = Renderer::Alive;

    DocumentLife m_life = DocumentLife::Live;
    // The document kept on disk while the page is let go, and shown in its
    // place once the page comes back; empty when there is none.
    QString m_snapshot;
    // A snapshot that takes longer is not waited for: the page is kept alive.
    QTimer m_saveTimeout;
    // How long a completed document is left to settle before it is kept.
    static constexpr int KeepAfterMs = 2000;
    QTimer m_keepWait;
    // Since when the settled document waits for its copy; and whether the
    // page was asked if its copy may be written, until it answers.
    QElapsedTimer m_copyWaiting;
    bool m_copyAsked = false;
    quint64 m_copyQuestions = 0;
    // The document's refresh came (and made its page, or was refused).
    bool m_refreshSeen = false;
    // Where the snapshot last asked for is written, until it is; and which
    // completed document it is of (m_completedAt then).
    QString m_savingTo;
    quint64 m_savingFor = 0;
    QPointer<QWebEngineDownloadRequest> m_saveDownload;
    // Which completed document m_snapshot keeps, and whether the reader has
    // seen the page since it was written.
    quint64 m_snapshotFor = 0;
    bool m_seenSinceKept = false;
    // The title of a document brought back from a session's file, until the
    // page first reads it.
    QString m_keptTitle;
    // What findText asked for, until the document is there to look in.
    QString m_findText;
    bool m_findBackward = false;
    LoadEnd m_ended;
    // The load under way turned out to be a download, refused.
    std::optional<LoadOutcome> m_download;
    // In Loading: the engine stopped the load, and the download that may be
    // why is not announced yet.
    QTimer m_downloadWait;
    // Sites and realms a login was sent to since the program last asked for
    // a load: asked again, the site refused it.
    QSet<QString> m_loginsSent;
    // The question to the user this load met (a login book key), and its
    // answer once it came while the load was still ending; both cleared by
    // the next request.
    QString m_loginWait;
    std::optional<bool> m_loginGiven;
    // Which question the awaited answer is to; earlier answers are stale.
    quint64 m_discardAsked = 0;
    // Where the reader left the discarded document, to put it back there.
    std::optional<QPointF> m_savedScroll;
    // The user pressed keys in the view since the document completed.
    bool m_typedInto = false;
    // Since the user's last input in the page's view.
    QElapsedTimer m_userInput;
    quint64 m_lastShown = 0;
    quint64 m_completedAt = 0;
};
