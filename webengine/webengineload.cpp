// A page's loads as the engine reports them: which navigations are the page's
// own, when a load ends and with what, the logins its site asks for.
#include "webenginebrowser.h"

#include "adapterpage.h"
#include "loginbook.h"
#include "pagescripts.h"

#include <QAuthenticator>
#include <QWebEngineHistory>
#include <QWebEngineHistoryItem>
#include <QWebEngineLoadingInfo>
#include <QWebEngineScript>

#include <algorithm>
#include <cstdlib>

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
    if (m_state == LoadState::RestoringSnapshot && isMainFrame && !m_recoveryStarted) {
        // The engine wakes a discarded page by fetching its address again:
        // the snapshot takes its place, and the site is not asked.
        if (url != QUrl::fromLocalFile(m_snapshot))
            return false;
        m_recoveryStarted = true;
        return true;
    }
    if (restoring() && (!isMainFrame || !m_recoveryStarted || refresh)) {
        m_recoveryStarted = m_recoveryStarted || isMainFrame;
        return true;
    }
    if (isMainFrame && withinSnapshot(url)) {
        // Refused like any other: the engine may still announce it.
        refused(url);
        return false;
    }
    // The document's refresh came: it may now be kept.
    if (refresh && isMainFrame && m_state == LoadState::Idle && m_hasDocument && !m_refreshSeen) {
        m_refreshSeen = true;
        settleThenKeep();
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
    if (m_state == LoadState::Loading || restoring())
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
    case LoadState::RestoringSnapshot: {
        const QUrl file = QUrl::fromLocalFile(m_snapshot);
        // The end of the engine's own fetch, refused, is not the snapshot's.
        if (!m_recoveryStarted || (info.url() != file && info.status() != QWebEngineLoadingInfo::LoadSucceededStatus))
            return;
        if (info.status() != QWebEngineLoadingInfo::LoadSucceededStatus) {
            // The snapshot could not be read back: the document comes from
            // its site, and is kept anew once there.
            dropSnapshot();
            Q_EMIT DocumentKept(this);
            enter(LoadState::Recovering);
            load(m_documentUrl);
            return;
        }
        // The snapshot's own history entry would lead back to the site.
        m_page->history()->clear();
    }
        [[fallthrough]];
    case LoadState::Recovering:
        m_hasDocument = true;
        enter(LoadState::Idle);
        if (keptDocument().isEmpty())
            settleThenKeep();
        if (m_savedScroll) {
            m_page->runJavaScript(PageScripts::scrollTo(*m_savedScroll), QWebEngineScript::ApplicationWorld);
            m_savedScroll.reset();
        }
        findWhenShown();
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
    const bool failed = info.status() == QWebEngineLoadingInfo::LoadFailedStatus;
    m_ended = LoadEnd{outcomeOf(info), failed, failed && info.isErrorPage()};
    if (m_renderer == Renderer::DiedUnderLoad) {
        m_renderer = Renderer::Alive;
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
    const bool metLogin = !m_loginWait.isEmpty() && m_ended.outcome.failed();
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
    if (Busy()) {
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
    case QWebEngineLoadingInfo::HttpStatusCodeDomain: {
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
    }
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
    if (m_renderer == Renderer::DiedUnderLoad)
        m_renderer = Renderer::Alive;
    m_ended = LoadEnd{LoadOutcome{LoadOutcome::Kind::Stalled, 0, {}, {}, {}}, false, false};
    if (m_page)
        m_page->triggerAction(QWebEnginePage::Stop);
    complete();
}

void WebEngineBrowser::complete()
{
    // A new document: the copy of the old one, and any history entry that
    // shows it, go.
    if (!m_snapshot.isEmpty()) {
        const QUrl file = QUrl::fromLocalFile(m_snapshot);
        dropSnapshot();
        if (m_page) {
            const QList<QWebEngineHistoryItem> items = m_page->history()->items();
            if (std::any_of(items.begin(), items.end(),
                            [&](const QWebEngineHistoryItem &item) { return item.url() == file; }))
                m_page->history()->clear();
        }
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
        setLife(DocumentLife::Live);
    m_typedInto = false;
    m_download.reset();
    // A question met by this load is answered or moot.
    m_loginWait.clear();
    m_loginGiven.reset();
    m_completedAt = m_shared.tick();
    m_refreshSeen = false;
    // Kept once the document has settled: written at once, the engine would
    // stop what the page still does as it opens (its own fetches, a form it
    // sends, a refresh).
    settleThenKeep();
    enter(LoadState::Idle);
    readText();
    findWhenShown();
    Q_EMIT DocumentComplete(this, m_page ? m_page->url().toString() : QString());
}

// A request that ended with no load to wait for (a step within the document,
// a refused navigation): the page is as it was, and may count in the budget again.
void WebEngineBrowser::endRequestWithoutLoad()
{
    Q_ASSERT(m_state == LoadState::Requested);
    enter(LoadState::Idle);
}
