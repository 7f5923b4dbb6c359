#include "webenginebrowser.h"

#include "adapterpage.h"
#include "loginbook.h"
#include "pagescripts.h"

#include <QAuthenticator>
#include <QMetaProperty>
#include <QQuickItem>
#include <QQuickWidget>
#include <QVBoxLayout>
#include <QWebEngineCertificateError>
#include <QWebEngineHistory>
#include <QWebEngineHistoryItem>
#include <QWebEngineHttpRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineScript>
#include <QWebEngineView>

#include <algorithm>
#include <cstdlib>

WebEngineBrowser::WebEngineBrowser(BrowserShared &shared, QObject *owner) : BrowserControl(owner), m_shared(shared)
{
    m_stall.setSingleShot(true);
    connect(&m_stall, &QTimer::timeout, this, &WebEngineBrowser::onStalled);
    m_downloadWait.setSingleShot(true);
    m_downloadWait.setInterval(1000);
    connect(&m_downloadWait, &QTimer::timeout, this, [this] { complete(); });
    m_saveTimeout.setSingleShot(true);
    connect(&m_saveTimeout, &QTimer::timeout, this, [this] { onSnapshotWritten(QString(), false); });
    m_shared.browsers.push_back(this);
    if (m_shared.logins)
        connect(m_shared.logins, &LoginBook::answered, this, &WebEngineBrowser::onLoginAnswered);
}

WebEngineBrowser::~WebEngineBrowser()
{
    auto &browsers = m_shared.browsers;
    browsers.erase(std::remove(browsers.begin(), browsers.end(), this), browsers.end());
    if (m_shared.inView == this)
        m_shared.inView = nullptr;
    // It may have been the last load under way.
    if (Busy())
        Q_EMIT budgetLookWanted();
    // The engine answers a question still open, empty, as the page goes.
    m_life = DocumentLife::Live;
    dropSnapshot();
    // The view goes before the page it shows, and both before the profile.
    delete m_view.data();
    delete m_page.data();
}

void WebEngineBrowser::enter(LoadState next)
{
    // Every request wakes a discarded page first, and a discarded page loads
    // nothing by itself.
    Q_ASSERT(m_life != DocumentLife::Discarded || next == LoadState::Idle);
    const bool changed = m_state != next;
    m_state = next;
    m_downloadWait.stop();
    // Whoever brings a document back from its snapshot says so after entering.
    m_restoringSnapshot = false;
    switch (next) {
    case LoadState::Idle:
        m_stall.stop();
        // The page may count in the budget again, or the last load may be over.
        Q_EMIT budgetLookWanted();
        break;
    case LoadState::Requested:
        m_stepFrom = -1;
        m_download.reset();
        m_loginsSent.clear();
        m_loginWait.clear();
        m_loginGiven.reset();
        m_stall.start(m_shared.stallTimeout);
        break;
    case LoadState::Loading:
        // Whatever document the page had is being replaced.
        m_hasDocument = false;
        m_stall.start(m_shared.stallTimeout);
        break;
    case LoadState::Recovering:
        m_recoveryStarted = false;
        m_stall.stop();
        break;
    case LoadState::AwaitingLogin:
        m_stall.stop();
        // No longer loading.
        Q_EMIT budgetLookWanted();
        break;
    }
    if (changed)
        Q_EMIT StateChanged(this);
}

AdapterPage *WebEngineBrowser::ensurePage()
{
    if (m_page)
        return m_page;
    m_page = new AdapterPage(m_shared.profile, this);
    connect(m_page, &QWebEnginePage::loadingChanged, this, &WebEngineBrowser::onLoadingChanged);
    connect(m_page, &QWebEnginePage::loadProgress, this, &WebEngineBrowser::onProgress);
    connect(m_page, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status) {
                // The engine ends a renderer normally once no document is left
                // in it, and tells every page that was ever there: pages it let
                // go, or whose document moved to another renderer. Nothing of
                // theirs is lost.
                if (status != QWebEnginePage::NormalTerminationStatus)
                    onRenderProcessTerminated();
            });
    connect(m_page, &QWebEnginePage::urlChanged, this, &WebEngineBrowser::onUrlChanged);
    connect(m_page, &QWebEnginePage::authenticationRequired, this,
            [this](const QUrl &url, QAuthenticator *authenticator) { onAuthentication(url, authenticator, {}); });
    connect(m_page, &QWebEnginePage::proxyAuthenticationRequired, this,
            [this](const QUrl &url, QAuthenticator *authenticator, const QString &proxyHost) {
                onAuthentication(url, authenticator, proxyHost.isEmpty() ? QStringLiteral("proxy") : proxyHost);
            });
    // A certificate that is not valid is refused, never accepted unseen; the
    // load's outcome says why it failed.
    connect(m_page, &QWebEnginePage::certificateError, this,
            [](const QWebEngineCertificateError &error) { QWebEngineCertificateError(error).rejectCertificate(); });
    connect(m_page, &QWebEnginePage::linkHovered, this,
            [this](const QString &url) { Q_EMIT StatusTextChange(this, url); });
    if (m_view)
        static_cast<QWebEngineView *>(m_view.data())->setPage(m_page);
    return m_page;
}

void WebEngineBrowser::onProgress()
{
    if (Busy())
        m_stall.start(m_shared.stallTimeout);
}

void WebEngineBrowser::onUrlChanged(const QUrl &url)
{
    // A document from another site comes in a new item.
    layOutUnseen();
    // A history step within one document (to a fragment, or an address a
    // script pushed) loads nothing and asks nothing: once the history has moved
    // with no load accepted, the request is over. (A step to another document
    // moves the history only after the engine accepted its load.)
    if (m_state == LoadState::Requested && m_stepFrom >= 0 && m_page->history()->currentItemIndex() != m_stepFrom)
        endRequestWithoutLoad();
    // The completed document moved its own address (a script's pushState,
    // a fragment): it is still the same document, not one to bring back. A
    // snapshot's file is not the document's address.
    if (m_state == LoadState::Idle && m_hasDocument && !m_foreignLoad && !showsSnapshot())
        m_documentUrl = url;
}

void WebEngineBrowser::request(const std::function<void()> &start)
{
    // A page whose renderer died before it had a view gets a fresh engine
    // page; a discarded one has its document back first (the engine's own
    // load and reload would do it without a word, and skip a reload).
    if (m_replacePageOnView) {
        m_replacePageOnView = false;
        replacePage();
    }
    wake();
    if (m_life == DocumentLife::Asking || m_life == DocumentLife::Saving)
        m_life = DocumentLife::Live;
    m_needsRecovery = false;
    m_savedScroll.reset();
    enter(LoadState::Requested);
    start();
    // A page woken from a discard has a new item to lay it out in.
    layOutUnseen();
}

void WebEngineBrowser::Navigate(const QString &url)
{
    const QUrl target = QUrl::fromUserInput(url);
    // A list entry is an address, never code: a "javascript:" entry would run
    // in whatever document the page holds and start no load at all. Neither
    // it nor a line of blanks is a page that loaded: it fails, once the
    // caller has returned, as the engine fails an address it cannot use.
    if (!target.isValid() || target.isEmpty() || target.scheme() == QLatin1String("javascript")) {
        m_target = QUrl();
        request([this] {
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (m_state != LoadState::Requested || !m_target.isEmpty())
                        return;
                    m_outcome = LoadOutcome{LoadOutcome::Kind::NetworkError, NetError::InvalidUrl, {}, {}, {}};
                    m_loadFailed = true;
                    m_showsErrorPage = false;
                    complete();
                },
                Qt::QueuedConnection);
        });
        return;
    }
    m_target = target;
    request([this, target] { load(target); });
}

void WebEngineBrowser::load(const QUrl &target)
{
    AdapterPage *page = ensurePage();
    if (target.scheme() == QLatin1String("http") || target.scheme() == QLatin1String("https")) {
        // Always fetched afresh, never read from the cache.
        QWebEngineHttpRequest request(target);
        request.setHeader(QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-cache"));
        request.setHeader(QByteArrayLiteral("Pragma"), QByteArrayLiteral("no-cache"));
        page->load(request);
    } else {
        page->load(target);
    }
}

qint64 WebEngineBrowser::renderProcessId() const
{
    return m_page ? m_page->renderProcessPid() : 0;
}

void WebEngineBrowser::onRenderProcessTerminated()
{
    // Same-site pages share their renderer, so one crash may take many pages.
    // A load the crash cut short starts again once the engine reports its end,
    // and completes as usual; a document that had completed is fetched again
    // when its page is next shown. A page waiting for a login loads again
    // once it is answered.
    if (m_state == LoadState::AwaitingLogin)
        return;
    if (Busy()) {
        m_restartAfterCrash = true;
        return;
    }
    m_needsRecovery = true;
    m_replacePageOnView = !m_view;
    enter(LoadState::Idle);
    if (m_view && m_view->isVisible())
        QMetaObject::invokeMethod(
            this, [this] { recoverIfNeeded(); }, Qt::QueuedConnection);
}

QUrl WebEngineBrowser::reloadUrl() const
{
    // Where the page is now, or where it was asked to go when it never got there.
    return m_page && !m_page->url().isEmpty() ? m_page->url() : m_target;
}

void WebEngineBrowser::recoverIfNeeded()
{
    if (!m_needsRecovery || !m_page || m_state != LoadState::Idle)
        return;
    m_needsRecovery = false;
    enter(LoadState::Recovering);
    load(reloadUrl());
}

// History steps and reloads that the engine would not start (no history that
// way, no document yet) are not asked for: they would leave the page busy for good.
void WebEngineBrowser::GoBack()
{
    if (m_page && m_page->history()->canGoBack())
        request([this] { step(true); });
}

void WebEngineBrowser::GoForward()
{
    if (m_page && m_page->history()->canGoForward())
        request([this] { step(false); });
}

// The engine may also do nothing at all for a step it said it could take
// (it skips history entries a page made with no user action): a step that has
// neither started a load nor moved the history a moment later was not taken.
void WebEngineBrowser::step(bool back)
{
    static constexpr int StepStartMs = 1000;
    m_stepFrom = m_page->history()->currentItemIndex();
    m_page->triggerAction(back ? QWebEnginePage::Back : QWebEnginePage::Forward);
    const int from = m_stepFrom;
    QTimer::singleShot(StepStartMs, this, [this, from] {
        if (m_state == LoadState::Requested && m_stepFrom == from && m_stepFrom >= 0)
            endRequestWithoutLoad();
    });
}

void WebEngineBrowser::Refresh2()
{
    if (!m_page)
        return;
    // Only the user's reload asks the site again: for the document itself,
    // not for its snapshot's file.
    if (showsSnapshot()) {
        request([this] { load(m_documentUrl); });
        return;
    }
    if (m_page->url().isEmpty()) {
        if (!m_target.isEmpty())
            request([this] { load(m_target); });
        return;
    }
    request([this] { m_page->triggerAction(QWebEnginePage::ReloadAndBypassCache); });
}

// A snapshot runs no script of its own, so the page's own world is closed to
// scripts there: they run in the program's.
void WebEngineBrowser::runJavaScript(const QString &script)
{
    runJavaScript(script, [](const QVariant &) {});
}

void WebEngineBrowser::runJavaScript(const QString &script, const std::function<void(const QVariant &)> &result)
{
    if (m_page)
        m_page->runJavaScript(
            script, showsSnapshot() ? QWebEngineScript::ApplicationWorld : QWebEngineScript::MainWorld, result);
}

bool WebEngineBrowser::Busy() const
{
    return m_state == LoadState::Requested || m_state == LoadState::Loading;
}

QString WebEngineBrowser::LocationName() const
{
    // The engine's own error page is titled with the site's host, the same
    // for every failure: the page is named by its address instead.
    return m_page && !m_showsErrorPage ? m_page->title() : QString();
}

void WebEngineBrowser::replacePage()
{
    if (AdapterPage *old = m_page) {
        m_page = nullptr;
        old->disconnect(this);
        old->deleteLater();
    }
    ensurePage();
}

namespace {
QMetaProperty itemProperty(const char *name)
{
    const QMetaObject &item = QQuickItem::staticMetaObject;
    return item.property(item.indexOfProperty(name));
}
} // namespace

// The engine lays a page that has no view out at no size at all: every word
// on a line of its own, in a document many times its height, all of it laid
// out (and read to the accessibility tree) again once the page is shown. A
// page nobody has seen yet is laid out at the width pages are shown at
// instead, one pixel high: at a screen's height the engine keeps a screenful
// of pixels for each such page (some 3 MB), though nobody sees it.
//
// Qt WebEngine has no call for it: a view given the page wraps the engine's
// own item for it in a widget, where the item can be sized; the item keeps its
// size when the widget goes with the view. Where the engine is built otherwise
// nothing is found and the page stays as it was.
void WebEngineBrowser::layOutUnseen()
{
    // A page with a view of its own is sized by it; taking it into another
    // view would take it out of its own.
    if (m_view || !m_page)
        return;
    QWebEngineView sizer;
    sizer.setPage(m_page);
    if (auto *widget = sizer.findChild<QQuickWidget *>()) {
        if (QQuickItem *root = widget->rootObject()) {
            // The engine's item is built without run-time type information:
            // it is sized through its properties, not called, which a checked
            // build takes for a call on an object of the wrong type.
            static const QMetaProperty width = itemProperty("width");
            static const QMetaProperty height = itemProperty("height");
            for (QObject *engineItem : root->childItems()) {
                width.write(engineItem, qreal(m_shared.shownWidth));
                height.write(engineItem, qreal(1));
            }
        }
    }
    sizer.setPage(nullptr);
}

QWidget *WebEngineBrowser::view(QWidget *parent)
{
    if (!m_view && m_replacePageOnView) {
        m_replacePageOnView = false;
        replacePage();
    }
    // A discarded page cannot be given a view (Qt WebEngine 6.4 crashes in
    // QWebEngineView::setPage): its document is brought back first.
    if (!m_view && m_life == DocumentLife::Discarded)
        bringBack(true);
    if (!m_view) {
        AdapterPage *page = ensurePage();
        auto *view = new QWebEngineView(parent);
        m_view = view;
        view->installEventFilter(this);
        // A drop on a page never navigates it: it goes to the window, which
        // adds what was dropped to the provisional list.
        view->setAcceptDrops(false);
        for (QWidget *child : view->findChildren<QWidget *>())
            watchEngineWidget(child);
        view->setPage(page);
        if (parent && !parent->layout()) {
            auto *layout = new QVBoxLayout(parent);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(view);
        } else if (parent) {
            parent->layout()->addWidget(view);
        }
    }
    return m_view;
}

NavigationOrigin WebEngineBrowser::originOf(bool refresh) const
{
    // The program's own requests are the user's; so is what the page does
    // within a few seconds of the user's input in it, as the engine itself
    // grants a page the right to open a window for a while after a click.
    static constexpr qint64 UserActivationMs = 5000;
    if (m_state == LoadState::Requested)
        return NavigationOrigin::User;
    if (!refresh && m_userInput.isValid() && m_userInput.elapsed() < UserActivationMs)
        return NavigationOrigin::User;
    return NavigationOrigin::Page;
}

bool WebEngineBrowser::acceptNavigation(const QUrl &url, bool refresh, bool isMainFrame)
{
    // Bringing back the page's own document (its frames and the server's
    // redirects too) is not a navigation of the page; a click while it comes
    // back is.
    if (m_state == LoadState::Recovering && m_restoringSnapshot && isMainFrame && !m_recoveryStarted) {
        // The engine wakes a discarded page by fetching its address again:
        // the snapshot takes its place, and the site is not asked.
        if (url != QUrl::fromLocalFile(m_snapshot))
            return false;
        m_recoveryStarted = true;
        return true;
    }
    if (m_state == LoadState::Recovering && (!isMainFrame || !m_recoveryStarted || refresh)) {
        m_recoveryStarted = m_recoveryStarted || isMainFrame;
        return true;
    }
    if (isMainFrame && withinSnapshot(url)) {
        // Refused like any other: the engine may still announce it.
        refused(url);
        return false;
    }
    const NavigationOrigin origin = originOf(refresh);
    // One input makes one navigation the user's, as the engine's own user
    // activation is used up: a page moving itself on a timer gains nothing
    // from the user's scrolling.
    if (origin == NavigationOrigin::User && m_state != LoadState::Requested)
        m_userInput.invalidate();
    bool cancel = false;
    Q_EMIT BeforeNavigate2(this, url.toString(), origin, &cancel);
    if (!isMainFrame)
        return !cancel;
    if (cancel) {
        refused(url);
        if (m_state == LoadState::Requested)
            endRequestWithoutLoad();
        return false;
    }
    enter(LoadState::Loading);
    return true;
}

void WebEngineBrowser::refused(const QUrl &url)
{
    // Bounded: the engine may fold several refusals into one announcement.
    if (m_refused.size() >= 64)
        m_refused.removeFirst();
    m_refused.append(url);
}

AdapterPage *WebEngineBrowser::createWindow()
{
    BrowserControl *target = nullptr;
    Q_EMIT NewWindow2(this, &target);
    auto *browser = qobject_cast<WebEngineBrowser *>(target);
    return browser ? browser->ensurePage() : nullptr;
}

void WebEngineBrowser::onLoadingChanged(const QWebEngineLoadingInfo &info)
{
    if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus)
        onLoadStarted(info.url());
    else
        onLoadEnded(info);
}

void WebEngineBrowser::onLoadStarted(const QUrl &url)
{
    if (m_state == LoadState::Loading || m_state == LoadState::Recovering)
        return;
    if (m_refused.contains(url)) {
        // The echo of a refused navigation.
        m_foreignLoad = true;
        return;
    }
    if (m_state == LoadState::Idle && m_hasDocument) {
        // A load that did not ask first (about:blank, for one) in a page whose
        // document completed. Asked to stop; the engine may replace the
        // document all the same, and then it is brought back at the load's end.
        m_foreignLoad = true;
        m_page->triggerAction(QWebEnginePage::Stop);
        return;
    }
    // Some loads never ask before they start: about:blank asked for by the
    // program, or a new window's first document.
    enter(LoadState::Loading);
}

void WebEngineBrowser::onLoadEnded(const QWebEngineLoadingInfo &info)
{
    switch (m_state) {
    case LoadState::Recovering:
        if (m_restoringSnapshot) {
            const QUrl file = QUrl::fromLocalFile(m_snapshot);
            // The end of the engine's own fetch, refused, is not the snapshot's.
            if (!m_recoveryStarted
                || (info.url() != file && info.status() != QWebEngineLoadingInfo::LoadSucceededStatus))
                return;
            m_restoringSnapshot = false;
            if (info.status() != QWebEngineLoadingInfo::LoadSucceededStatus) {
                // The snapshot could not be read back: the document comes from its site.
                dropSnapshot();
                m_recoveryStarted = false;
                load(m_documentUrl);
                return;
            }
            // The snapshot's own history entry would lead back to the site.
            m_page->history()->clear();
        }
        m_hasDocument = true;
        enter(LoadState::Idle);
        if (m_savedScroll) {
            m_page->runJavaScript(PageScripts::scrollTo(*m_savedScroll), QWebEngineScript::ApplicationWorld);
            m_savedScroll.reset();
        }
        return;
    case LoadState::Idle:
    case LoadState::Requested:
    case LoadState::AwaitingLogin:
        // Not the end of a load of the page's own.
        if (m_foreignLoad) {
            m_foreignLoad = false;
            m_refused.removeAll(info.url());
            restoreDocument();
        }
        return;
    case LoadState::Loading:
        break;
    }
    // The engine reports one end per stretch of loading, when nothing is
    // loading any more; the address and error it carries may be those of an
    // earlier navigation the load under way replaced. So any end now is the
    // end of the load under way.
    m_loadFailed = info.status() == QWebEngineLoadingInfo::LoadFailedStatus;
    m_outcome = outcomeOf(info);
    m_showsErrorPage = m_loadFailed && info.isErrorPage();
    if (m_restartAfterCrash) {
        m_restartAfterCrash = false;
        if (info.status() != QWebEngineLoadingInfo::LoadSucceededStatus) {
            const QUrl target = reloadUrl();
            enter(LoadState::Requested);
            QMetaObject::invokeMethod(
                this,
                [this, target] {
                    if (!m_view)
                        replacePage();
                    load(target);
                },
                Qt::QueuedConnection);
            return;
        }
    }
    // The site asked for a login the user is being asked for: the page waits
    // for the answer without holding up the others.
    const bool metLogin = !m_loginWait.isEmpty() && m_outcome.failed();
    if (metLogin && !m_loginGiven) {
        enter(LoadState::AwaitingLogin);
        return;
    }
    if (metLogin && m_loginGiven.value_or(false)) {
        loadAgainWithLogin();
        return;
    }
    // An answer the engine takes for a download ends the load before the
    // download is announced: the completion waits a moment for it.
    if (info.status() == QWebEngineLoadingInfo::LoadStoppedStatus && info.errorCode() == NetError::Aborted
        && !m_download) {
        m_downloadWait.start();
        return;
    }
    complete();
}

// Only what the user typed is ever sent: with no login to send the engine is
// told to give up (left as it is, the authenticator would send empty
// credentials, over and over). The answer is given at once: the user is asked
// later, and meanwhile the engine goes on with the other pages.
void WebEngineBrowser::onAuthentication(const QUrl &url, QAuthenticator *authenticator, const QString &proxyHost)
{
    LoginRequest request;
    request.proxy = !proxyHost.isEmpty();
    request.site = request.proxy ? proxyHost : loginSiteOf(url);
    request.realm = authenticator->realm();
    const QString key = LoginBook::keyOf(request);
    request.refused = m_loginsSent.contains(key);
    const LoginBook::Decision decision = m_shared.logins ? m_shared.logins->decide(request) : LoginBook::Decision{};
    if (decision.kind != LoginBook::Decision::Kind::Send) {
        if (decision.kind == LoginBook::Decision::Kind::Wait && Busy())
            m_loginWait = key;
        *authenticator = QAuthenticator();
        return;
    }
    m_loginsSent.insert(key);
    authenticator->setUser(decision.login.user);
    authenticator->setPassword(decision.login.password);
}

void WebEngineBrowser::onLoginAnswered(const QString &key, bool given)
{
    if (key != m_loginWait)
        return;
    if (m_state == LoadState::Loading) {
        // The load's end is still to come.
        m_loginGiven = given;
    } else if (m_state == LoadState::AwaitingLogin) {
        if (given)
            loadAgainWithLogin();
        else
            complete();
    }
}

// The page asks its site again, as it did when it met the login.
void WebEngineBrowser::loadAgainWithLogin()
{
    const QUrl target = reloadUrl();
    request([this, target] { load(target); });
}

LoadOutcome WebEngineBrowser::outcomeOf(const QWebEngineLoadingInfo &info) const
{
    if (m_download)
        return *m_download;
    LoadOutcome outcome;
    if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus)
        return outcome;
    outcome.code = info.errorCode();
    outcome.text = info.errorString();
    switch (info.errorDomain()) {
    case QWebEngineLoadingInfo::NoErrorDomain:
        return LoadOutcome{};
    case QWebEngineLoadingInfo::HttpStatusCodeDomain:
        outcome.kind = LoadOutcome::Kind::HttpError;
        // The engine gives its own error page's words, not the site's.
        outcome.text = httpReasonPhrase(outcome.code);
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
        // Older engines do not tell the answer's headers: a busy site's wait
        // is then guessed.
        const auto headers = info.responseHeaders();
        for (auto header = headers.cbegin(); header != headers.cend(); ++header) {
            if (header.key().compare("retry-after", Qt::CaseInsensitive) == 0)
                outcome.retryAfterSeconds =
                    parseRetryAfter(QString::fromLatin1(header.value()), QDateTime::currentDateTimeUtc());
        }
#endif
        break;
    case QWebEngineLoadingInfo::CertificateErrorDomain:
        outcome.kind = LoadOutcome::Kind::Certificate;
        break;
    default:
        // The engine numbers its errors below zero; some versions report them
        // the other way round.
        outcome.code = -std::abs(outcome.code);
        // A broken connection after part of the document came in leaves that
        // part shown, not the engine's error page.
        outcome.kind = info.isErrorPage() || outcome.code == NetError::ConnectionRefused
                               || outcome.code == NetError::NameNotResolved
                           ? LoadOutcome::Kind::NetworkError
                           : LoadOutcome::Kind::CutShort;
        break;
    }
    return outcome;
}

// A load that did not ask replaced a completed document (about:blank, say):
// the document is brought back without a word to the program, a step back in
// the page's history where that leads to it, else fetched again.
void WebEngineBrowser::restoreDocument()
{
    // A page showing its snapshot shows its document.
    if (m_state != LoadState::Idle || !m_hasDocument || !m_page || m_page->url() == m_documentUrl || showsSnapshot())
        return;
    enter(LoadState::Recovering);
    QWebEngineHistory *history = m_page->history();
    if (history->canGoBack() && history->backItem().url() == m_documentUrl)
        history->back();
    else
        load(m_documentUrl);
}

// A load that has made no progress for a long while (a server that never
// ends its answer) is stopped as the user would stop it, and completes with
// what it has, so that it gives its place in the load limit back.
void WebEngineBrowser::onStalled()
{
    if (!Busy())
        return;
    m_restartAfterCrash = false;
    m_loadFailed = false;
    m_outcome = LoadOutcome{LoadOutcome::Kind::Stalled, 0, {}, {}, {}};
    m_showsErrorPage = false;
    if (m_page)
        m_page->triggerAction(QWebEnginePage::Stop);
    complete();
}

void WebEngineBrowser::complete()
{
    // A new document: the snapshot of the old one, and the history entry
    // that shows it, go.
    if (!m_snapshot.isEmpty()) {
        dropSnapshot();
        if (m_page)
            m_page->history()->clear();
    }
    m_documentUrl = m_page ? m_page->url() : QUrl();
    // A page with no view that could not be given a size (layOutUnseen) is
    // laid out at no size at all, so the engine scrolled to the address's
    // section in a document of another shape: it goes there again when the
    // page first gets its size (at once where it has one).
    if (m_page && !m_view && m_documentUrl.hasFragment())
        m_page->runJavaScript(PageScripts::sectionOnFirstSize(), QWebEngineScript::ApplicationWorld);
    m_hasDocument = true;
    m_foreignLoad = false;
    m_refused.clear();
    if (m_life == DocumentLife::Kept)
        m_life = DocumentLife::Live;
    m_typedInto = false;
    m_download.reset();
    m_completedAt = m_shared.tick();
    enter(LoadState::Idle);
    Q_EMIT DocumentComplete(this, m_page ? m_page->url().toString() : QString());
}

// A request that ended with no load to wait for (a step within the document,
// a refused navigation): the page is as it was, and may count in the budget again.
void WebEngineBrowser::endRequestWithoutLoad()
{
    Q_ASSERT(m_state == LoadState::Requested);
    enter(LoadState::Idle);
}
