#include "webenginebrowser.h"

#include "platform.h"

#include <QChildEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QUrl>

#include <algorithm>
#include <QVBoxLayout>
#include <QWebEngineHistory>
#include <QWebEngineHistoryItem>
#include <QWebEngineHttpRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineView>

class AdapterPage : public QWebEnginePage
{
public:
    AdapterPage(QWebEngineProfile *profile, WebEngineBrowser *browser)
        : QWebEnginePage(profile, browser), m_browser(browser)
    {}

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override
    {
        return m_browser->acceptNavigation(url, type == NavigationTypeRedirect, isMainFrame);
    }

    QWebEnginePage *createWindow(WebWindowType) override { return m_browser->createWindow(); }

private:
    WebEngineBrowser *m_browser;
};

WebEngineBrowser::WebEngineBrowser(WebEngineBrowserFactory &factory, QObject *owner)
    : BrowserControl(owner), m_factory(factory)
{
    m_stall.setSingleShot(true);
    connect(&m_stall, &QTimer::timeout, this, &WebEngineBrowser::onStalled);
    m_factory.attach(this);
}

WebEngineBrowser::~WebEngineBrowser()
{
    m_factory.detach(this);
    m_discardPending = false;
    // The view goes before the page it shows, and both before the profile.
    delete m_view.data();
    delete m_page.data();
}

AdapterPage *WebEngineBrowser::ensurePage()
{
    if (m_page)
        return m_page;
    m_page = new AdapterPage(m_factory.profile(), this);
    connect(m_page, &QWebEnginePage::loadingChanged, this, &WebEngineBrowser::onLoadingChanged);
    connect(m_page, &QWebEnginePage::loadProgress, this, [this] {
        if (Busy())
            m_stall.start(m_factory.stallTimeout());
    });
    connect(m_page, &QWebEnginePage::renderProcessTerminated, this, &WebEngineBrowser::onRenderProcessTerminated);
    // A history step within one document (to a fragment, or an address a
    // script pushed) loads nothing and asks nothing: once the history has moved
    // with no load accepted, the request is over. (A step to another document
    // moves the history only after the engine accepted its load.)
    connect(m_page, &QWebEnginePage::urlChanged, this, [this](const QUrl &url) {
        if (m_state == LoadState::Requested && m_stepFrom >= 0 && m_page->history()->currentItemIndex() != m_stepFrom)
            endRequestWithoutLoad();
        // The completed document moved its own address (a script's pushState,
        // a fragment): it is still the same document, not one to bring back.
        if (m_state == LoadState::Idle && m_hasDocument && !m_foreignLoad)
            m_documentUrl = url;
    });
    connect(m_page, &QWebEnginePage::linkHovered, this,
            [this](const QString &url) { Q_EMIT StatusTextChange(this, url); });
    if (m_view)
        static_cast<QWebEngineView *>(m_view.data())->setPage(m_page);
    return m_page;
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
    m_state = LoadState::Requested;
    m_needsRecovery = false;
    m_discardPending = false;
    m_savedScroll.reset();
    m_stepFrom = -1;
    m_stall.start(m_factory.stallTimeout());
    start();
}

void WebEngineBrowser::Navigate(const QString &url)
{
    QUrl target = QUrl::fromUserInput(url);
    // A list entry is an address, never code: a "javascript:" entry would run
    // in whatever document the page holds and start no load at all.
    if (!target.isValid() || target.isEmpty() || target.scheme() == QLatin1String("javascript"))
        target = QUrl(QStringLiteral("about:blank"));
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
    // when its page is next shown.
    if (Busy()) {
        m_restartAfterCrash = true;
    } else {
        m_state = LoadState::Idle;
        m_needsRecovery = true;
        // A page that lost its renderer before it ever had a view cannot be
        // given one (Qt WebEngine 6.4 crashes in QWebEngineView::setPage).
        m_replacePageOnView = !m_view;
        if (m_view && m_view->isVisible())
            QMetaObject::invokeMethod(
                this, [this] { recoverIfNeeded(); }, Qt::QueuedConnection);
    }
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
    m_state = LoadState::Recovering;
    m_recoveryStarted = false;
    load(reloadUrl());
}

bool WebEngineBrowser::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Show:
        if (watched != m_view)
            break;
        m_lastShown = m_factory.tick();
        m_factory.shown(this);
        m_keepAlive = false;
        m_discardPending = false;
        if (m_discarded) {
            // The view, now shown, makes the engine fetch the document again
            // (this filter sees the event before the view does): that load
            // is the page's own document coming back.
            m_discarded = false;
            m_state = LoadState::Recovering;
            m_recoveryStarted = false;
        }
        if (m_needsRecovery)
            QMetaObject::invokeMethod(
                this, [this] { recoverIfNeeded(); }, Qt::QueuedConnection);
        break;
    case QEvent::Hide:
        if (watched == m_view)
            m_factory.checkBudget();
        break;
    case QEvent::ChildAdded:
        // The engine's own widget inside the view gets the user's input.
        if (watched == m_view) {
            if (auto *child = qobject_cast<QWidget *>(static_cast<QChildEvent *>(event)->child()))
                child->installEventFilter(this);
        }
        break;
    case QEvent::KeyPress: {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (!key->text().isEmpty() || key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Delete)
            m_typedInto = true;
        m_userInput.start();
        break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::TouchBegin:
        m_userInput.start();
        break;
    default:
        break;
    }
    return BrowserControl::eventFilter(watched, event);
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
    if (m_page->url().isEmpty()) {
        if (!m_target.isEmpty())
            request([this] { load(m_target); });
        return;
    }
    request([this] { m_page->triggerAction(QWebEnginePage::ReloadAndBypassCache); });
}

void WebEngineBrowser::runJavaScript(const QString &script)
{
    if (m_page)
        m_page->runJavaScript(script);
}

void WebEngineBrowser::runJavaScript(const QString &script, const std::function<void(const QVariant &)> &result)
{
    if (m_page)
        m_page->runJavaScript(script, result);
}

bool WebEngineBrowser::Busy() const
{
    return m_state == LoadState::Requested || m_state == LoadState::Loading;
}

QString WebEngineBrowser::LocationName() const
{
    return m_page ? m_page->title() : QString();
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

QWidget *WebEngineBrowser::view(QWidget *parent)
{
    if (!m_view && m_replacePageOnView) {
        m_replacePageOnView = false;
        replacePage();
    }
    // A discarded page cannot be given a view (Qt WebEngine 6.4 crashes in
    // QWebEngineView::setPage): its document is brought back first.
    if (!m_view)
        wake();
    if (!m_view) {
        AdapterPage *page = ensurePage();
        auto *view = new QWebEngineView(parent);
        m_view = view;
        view->installEventFilter(this);
        for (QWidget *child : view->findChildren<QWidget *>())
            child->installEventFilter(this);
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
    if (m_state == LoadState::Recovering && (!isMainFrame || !m_recoveryStarted || refresh)) {
        m_recoveryStarted = m_recoveryStarted || isMainFrame;
        return true;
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
        // Bounded: the engine may fold several refusals into one announcement.
        if (m_refused.size() >= 64)
            m_refused.removeFirst();
        m_refused.append(url);
        if (m_state == LoadState::Requested)
            endRequestWithoutLoad();
        return false;
    }
    m_state = LoadState::Loading;
    m_hasDocument = false;
    m_stall.start(m_factory.stallTimeout());
    return true;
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
    m_state = LoadState::Loading;
    m_hasDocument = false;
    m_stall.start(m_factory.stallTimeout());
}

void WebEngineBrowser::onLoadEnded(const QWebEngineLoadingInfo &info)
{
    switch (m_state) {
    case LoadState::Recovering:
        m_state = LoadState::Idle;
        m_hasDocument = true;
        if (m_savedScroll) {
            m_page->runJavaScript(QStringLiteral("scrollTo({left: %1, top: %2, behavior: 'instant'})")
                                      .arg(m_savedScroll->x(), 0, 'f', 1)
                                      .arg(m_savedScroll->y(), 0, 'f', 1),
                                  QWebEngineScript::ApplicationWorld);
            m_savedScroll.reset();
        }
        m_factory.checkBudget();
        return;
    case LoadState::Idle:
    case LoadState::Requested:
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
    if (m_restartAfterCrash) {
        m_restartAfterCrash = false;
        if (info.status() != QWebEngineLoadingInfo::LoadSucceededStatus) {
            const QUrl target = reloadUrl();
            m_state = LoadState::Requested;
            m_stall.start(m_factory.stallTimeout());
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
    complete();
}

// A load that did not ask replaced a completed document (about:blank, say):
// the document is brought back without a word to the program, a step back in
// the page's history where that leads to it, else fetched again.
void WebEngineBrowser::restoreDocument()
{
    if (m_state != LoadState::Idle || !m_hasDocument || !m_page || m_page->url() == m_documentUrl)
        return;
    m_state = LoadState::Recovering;
    QWebEngineHistory *history = m_page->history();
    m_recoveryStarted = false;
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
    if (m_page)
        m_page->triggerAction(QWebEnginePage::Stop);
    complete();
}

void WebEngineBrowser::complete()
{
    m_stall.stop();
    m_documentUrl = m_page ? m_page->url() : QUrl();
    // A page with no view yet is laid out at no size at all, so the engine
    // scrolled to the address's section in a document of another shape: it
    // goes there again when the page first gets its size.
    if (m_page && !m_view && m_documentUrl.hasFragment()) {
        m_page->runJavaScript(
            QStringLiteral("(function() {"
                           " var name = decodeURIComponent(location.hash.slice(1));"
                           " function go() {"
                           "  var target = document.getElementById(name) || document.getElementsByName(name)[0];"
                           "  if (target) target.scrollIntoView();"
                           " }"
                           " if (innerWidth > 0 && innerHeight > 0) go();"
                           " else addEventListener('resize', go, {once: true});"
                           "})();"),
            QWebEngineScript::ApplicationWorld);
    }
    m_state = LoadState::Idle;
    m_hasDocument = true;
    m_foreignLoad = false;
    m_refused.clear();
    m_keepAlive = false;
    m_typedInto = false;
    m_completedAt = m_factory.tick();
    m_factory.checkBudget();
    Q_EMIT DocumentComplete(this, m_page ? m_page->url().toString() : QString());
}

// A request that ended with no load to wait for (a step within the document,
// a refused navigation): the page is as it was, and may count in the budget again.
void WebEngineBrowser::endRequestWithoutLoad()
{
    m_state = LoadState::Idle;
    m_stall.stop();
    m_factory.checkBudget();
}

// A discarded page is always Idle: every request wakes it first.
void WebEngineBrowser::wake()
{
    if (!m_discarded)
        return;
    m_discarded = false;
    m_state = LoadState::Recovering;
    m_recoveryStarted = false;
    m_page->setLifecycleState(QWebEnginePage::LifecycleState::Active);
}

bool WebEngineBrowser::liveOutOfView() const
{
    return m_page && m_state == LoadState::Idle && m_hasDocument && !m_discarded && !m_needsRecovery && !m_foreignLoad
           && m_page->lifecycleState() == QWebEnginePage::LifecycleState::Active && !(m_view && m_view->isVisible());
}

bool WebEngineBrowser::discard()
{
    if (m_keepAlive || m_discardPending || !liveOutOfView())
        return false;
    if (!m_lastShown) {
        // Never shown: its place in the document is the address's own.
        m_savedScroll.reset();
        return finishDiscard();
    }
    // Where the reader left the document, to put it back there (the engine
    // brings a discarded page back at its top), and whether the user changed
    // something in it that a fresh copy would not have: the engine's own
    // check (below) does not see a form typed into.
    m_discardPending = true;
    const quint64 asked = ++m_discardAsked;
    m_page->runJavaScript(
        QStringLiteral(
            "(function() {"
            " var Untouched = 0, Changed = 1, Unknown = 2;"
            " function state(doc) {"
            "  var fields = doc.querySelectorAll('input, textarea, select');"
            "  for (var i = 0; i < fields.length; ++i) {"
            "   var f = fields[i];"
            "   if (f.type === 'checkbox' || f.type === 'radio') {"
            "    if (f.checked !== f.defaultChecked) return Changed;"
            "   } else if (f.tagName === 'SELECT') {"
            "    var marked = false;"
            "    for (var j = 0; j < f.options.length; ++j) marked = marked || f.options[j].defaultSelected;"
            // A list with no option marked shows its first one.
            "    for (var j = 0; j < f.options.length; ++j) {"
            "     var o = f.options[j];"
            "     if (o.selected !== (o.defaultSelected || (!marked && !f.multiple && f.size <= 1 && j === 0)))"
            "      return Changed;"
            "    }"
            "   } else if (['file', 'hidden', 'range', 'color'].indexOf(f.type) < 0"
            "              && f.value !== f.defaultValue) return Changed;"
            "  }"
            "  if (doc.activeElement && doc.activeElement.isContentEditable) return Changed;"
            "  var result = Untouched, frames = doc.querySelectorAll('iframe, frame');"
            "  for (var k = 0; k < frames.length; ++k) {"
            "   var inner = null;"
            "   try { inner = frames[k].contentDocument; } catch (e) {}"
            "   var s = inner ? state(inner) : Unknown;"
            "   if (s === Changed) return Changed;"
            "   if (s === Unknown) result = Unknown;"
            "  }"
            "  return result;"
            " }"
            " return [scrollX, scrollY, state(document)];"
            "})()"),
        QWebEngineScript::ApplicationWorld, [this, asked](const QVariant &value) {
            // Also called, empty, when the page goes first;
            // an answer to an earlier question is stale.
            if (!m_discardPending || asked != m_discardAsked)
                return;
            m_discardPending = false;
            // Whatever is decided, the budget looks again.
            m_factory.checkBudget();
            const QVariantList answer = value.toList();
            if (answer.size() != 3)
                return;
            // Frames of other sites cannot be read: a page the
            // user typed in is kept whole then.
            const int state = answer.at(2).toInt();
            if (state == 1 || (state == 2 && m_typedInto)) {
                m_keepAlive = true;
                return;
            }
            m_savedScroll = QPointF(answer.at(0).toDouble(), answer.at(1).toDouble());
            finishDiscard();
        });
    return true;
}

bool WebEngineBrowser::finishDiscard()
{
    if (!liveOutOfView() || m_factory.inView() == this)
        return false;
    // The engine weighs what a page would lose (a form the user filled, its
    // tie to the page that opened it, sound playing) only once it is frozen.
    m_page->setLifecycleState(QWebEnginePage::LifecycleState::Frozen);
    if (m_page->recommendedState() != QWebEnginePage::LifecycleState::Discarded) {
        m_page->setLifecycleState(QWebEnginePage::LifecycleState::Active);
        m_keepAlive = true;
        return false;
    }
    m_page->setLifecycleState(QWebEnginePage::LifecycleState::Discarded);
    m_discarded = true;
    return true;
}

WebEngineBrowserFactory::WebEngineBrowserFactory()
    // An off-the-record profile: the program keeps no state between runs.
    : m_profile(std::make_unique<QWebEngineProfile>())
{
    // Tabs show no icons; fetching one per page would double the requests.
    m_profile->settings()->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    m_profile->settings()->setAttribute(QWebEngineSettings::TouchIconsEnabled, false);
    // Windows are opened for the user's clicks only, as every browser does:
    // a page that opens them by itself would make pages without end.
    m_profile->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    const qint64 ram = physicalMemoryKiB();
    m_loadingMemoryKiB = ram > 0 ? std::min(DefaultLoadingMemoryKiB, ram / 8) : DefaultLoadingMemoryKiB;
    m_budgetCheck.setSingleShot(true);
    QObject::connect(&m_budgetCheck, &QTimer::timeout, &m_budgetCheck, [this] { keepWithinBudget(); });
}

WebEngineBrowserFactory::~WebEngineBrowserFactory()
{
    // Browsers hold a reference to the factory and pages of its profile.
    Q_ASSERT_X(m_browsers.empty(), "WebEngineBrowserFactory", "a browser outlives its factory");
}

void WebEngineBrowserFactory::setLivePageBudget(int budget)
{
    m_livePageBudget = std::max(0, budget);
    checkBudget();
}

void WebEngineBrowserFactory::attach(WebEngineBrowser *browser)
{
    m_browsers.push_back(browser);
}

void WebEngineBrowserFactory::detach(WebEngineBrowser *browser)
{
    m_browsers.erase(std::remove(m_browsers.begin(), m_browsers.end(), browser), m_browsers.end());
    if (m_inView == browser)
        m_inView = nullptr;
    // It may have been the last load under way.
    if (browser->Busy())
        checkBudget();
}

void WebEngineBrowserFactory::shown(WebEngineBrowser *browser)
{
    m_inView = browser;
    checkBudget();
}

void WebEngineBrowserFactory::checkBudget(int delayMs)
{
    if (!m_budgetCheck.isActive() || m_budgetCheck.remainingTime() > delayMs)
        m_budgetCheck.start(delayMs);
}

void WebEngineBrowserFactory::keepWithinBudget()
{
    std::vector<WebEngineBrowser *> live;
    bool loading = false;
    for (WebEngineBrowser *browser : m_browsers) {
        // A page coming back into view is loading too, for the user's eyes.
        loading = loading || browser->Busy() || browser->restoring();
        // Pages kept for what the user changed in them are not counted:
        // they would push out the pages the user read last.
        if (browser != m_inView && browser->liveOutOfView() && !browser->discardPending() && !browser->keptAlive())
            live.push_back(browser);
    }
    // Once the memory mark is passed while pages load, the budget is kept
    // until the loads are over, not hovered over: a renderer holding hundreds
    // of live pages loads every new one slower, and memory let go comes back
    // to the system only bit by bit.
    if (!loading)
        m_markPassed = false;
    if (live.size() <= size_t(m_livePageBudget))
        return;
    if (loading && !m_markPassed) {
        if (memoryAllowsWaiting(live))
            return;
        m_markPassed = true;
    }
    // Least recently shown first; of pages never shown, those that completed first.
    std::sort(live.begin(), live.end(), [](const WebEngineBrowser *a, const WebEngineBrowser *b) {
        return std::pair(a->lastShown(), a->completedAt()) < std::pair(b->lastShown(), b->completedAt());
    });
    size_t excess = live.size() - size_t(m_livePageBudget);
    int discarded = 0;
    for (WebEngineBrowser *browser : live) {
        if (excess == 0 || discarded == DiscardsPerTurn)
            break;
        if (browser->discard()) {
            --excess;
            ++discarded;
        }
    }
    // The rest goes a few pages a turn.
    if (excess > 0 && discarded == DiscardsPerTurn)
        checkBudget(TrimPauseMs);
}

bool WebEngineBrowserFactory::memoryAllowsWaiting(const std::vector<WebEngineBrowser *> &live) const
{
    std::vector<qint64> processes{QCoreApplication::applicationPid()};
    const auto addRenderer = [&](const WebEngineBrowser *browser) {
        const qint64 pid = browser->renderProcessId();
        if (pid > 0 && std::find(processes.begin(), processes.end(), pid) == processes.end())
            processes.push_back(pid);
    };
    for (const WebEngineBrowser *browser : live)
        addRenderer(browser);
    for (const WebEngineBrowser *browser : m_browsers) {
        if (browser->Busy())
            addRenderer(browser);
    }
    qint64 total = 0;
    for (qint64 pid : processes) {
        const qint64 kib = privateMemoryKiB(pid);
        // Where the system cannot tell, the budget holds at all times.
        if (kib < 0)
            return false;
        total += kib;
    }
    return total < m_loadingMemoryKiB;
}

BrowserControl *WebEngineBrowserFactory::createBrowser(QObject *owner)
{
    return new WebEngineBrowser(*this, owner);
}

std::vector<std::string> WebEngineBrowserFactory::engineArguments(int argc, char **argv)
{
    std::vector<std::string> arguments(argv, argv + argc);
    // Qt WebEngine hands Chromium only the arguments after this marker.
    const bool marked = std::any_of(arguments.begin(), arguments.end(), [](const std::string &argument) {
        return QString::fromStdString(argument).compare(QLatin1String("--webEngineArgs"), Qt::CaseInsensitive) == 0;
    });
    if (!marked)
        arguments.emplace_back("--webEngineArgs");
    // Pages of one site share a renderer process: with dozens of pages from the
    // same site this halves load time and saves most of the memory.
    arguments.emplace_back("--process-per-site");
    return arguments;
}

ApplicationArguments::ApplicationArguments(int argc, char **argv)
    : m_strings(WebEngineBrowserFactory::engineArguments(argc, argv))
{
    for (std::string &argument : m_strings)
        m_pointers.push_back(argument.data());
    m_pointers.push_back(nullptr);
    m_argc = int(m_strings.size());
}
