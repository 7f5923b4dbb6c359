#include "webenginebrowser.h"

#include "adapterpage.h"
#include "loginbook.h"
#include "pagescripts.h"

#include <QAuthenticator>
#include <QFile>
#include <QMetaProperty>
#include <QQuickItem>
#include <QQuickWidget>
#include <QVBoxLayout>
#include <QWebEngineCertificateError>
#include <QWebEngineDownloadRequest>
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
    m_keepWait.setSingleShot(true);
    m_keepWait.setInterval(KeepAfterMs);
    connect(&m_keepWait, &QTimer::timeout, this, [this] {
        if (!wantsCopy())
            return;
        m_copyWaiting.start();
        Q_EMIT copyLookWanted();
    });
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
    // It may have been the last load under way, or its copy one of those
    // being written.
    if (Busy())
        Q_EMIT budgetLookWanted();
    if (copyUnderWay())
        Q_EMIT copyLookWanted();
    if (m_shared.logins && inLoad())
        m_shared.logins->loadEnded();
    // The engine answers a question still open, empty, as the page goes:
    // no answer is for the document this browser had.
    m_completedAt = 0;
    setLife(DocumentLife::Live);
    dropSnapshot();
    // A copy still being written is of nothing any more.
    if (m_saveDownload && !m_saveDownload->isFinished()) {
        m_saveDownload->disconnect(this);
        m_saveDownload->cancel();
        QFile::remove(m_savingTo);
    }
    // The view goes before the page it shows, and both before the profile;
    // the page's last words are not this browser's any more.
    delete m_view.data();
    if (m_page)
        m_page->disconnect(this);
    delete m_page.data();
}

void WebEngineBrowser::enter(LoadState next)
{
    // Every request wakes a discarded page first, and a discarded page loads
    // nothing by itself.
    Q_ASSERT(m_life != DocumentLife::Discarded || next == LoadState::Idle);
    const bool changed = m_state != next;
    const bool wasInLoad = inLoad();
    m_state = next;
    if (m_shared.logins && wasInLoad != inLoad()) {
        if (wasInLoad)
            m_shared.logins->loadEnded();
        else
            m_shared.logins->loadBegan();
    }
    m_downloadWait.stop();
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
    case LoadState::RestoringSnapshot:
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

void WebEngineBrowser::setLife(DocumentLife next)
{
    Q_ASSERT_X(documentLifeMayChange(m_life, next), "WebEngineBrowser::setLife",
               qPrintable(QStringLiteral("%1 to %2")
                              .arg(QLatin1String(documentLifeName(m_life)), QLatin1String(documentLifeName(next)))));
    if (m_life == next)
        return;
    m_life = next;
    Q_EMIT budgetLookWanted();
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
    if (m_renderer == Renderer::DiedBeforeView)
        replacePage();
    if (documentLost())
        m_renderer = Renderer::Alive;
    wake();
    if (m_life == DocumentLife::Asking || m_life == DocumentLife::Saving)
        setLife(DocumentLife::Live);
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
                    m_ended = LoadEnd{LoadOutcome{LoadOutcome::Kind::NetworkError, NetError::InvalidUrl, {}, {}, {}},
                                      true, false};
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
    if (m_state == LoadState::AwaitingLogin) {
        // Remembered for when the page loads again or is first shown.
        m_renderer = m_view ? Renderer::DiedUnderDocument : Renderer::DiedBeforeView;
        return;
    }
    if (Busy()) {
        m_renderer = Renderer::DiedUnderLoad;
        return;
    }
    m_renderer = m_view ? Renderer::DiedUnderDocument : Renderer::DiedBeforeView;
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
    if (!documentLost() || !m_page || m_state != LoadState::Idle)
        return;
    m_renderer = Renderer::Alive;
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
    // Only the user's reload asks the site again: for the document itself,
    // not for its snapshot's file (shown, or to be shown once the page is).
    if (!m_page && m_hasDocument && !m_documentUrl.isEmpty()) {
        request([this] { load(m_documentUrl); });
        return;
    }
    if (!m_page)
        return;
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
    if (!m_page)
        return m_keptTitle;
    return !m_ended.errorPage ? m_page->title() : QString();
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
    if (!m_view && m_renderer == Renderer::DiedBeforeView) {
        m_renderer = Renderer::DiedUnderDocument;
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
