#include "webenginebrowser.h"

#include <QEvent>
#include <QUrl>

#include <algorithm>
#include <QVBoxLayout>
#include <QWebEngineHttpRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

class AdapterPage : public QWebEnginePage
{
public:
    AdapterPage(QWebEngineProfile *profile, WebEngineBrowser *browser)
        : QWebEnginePage(profile, browser), m_browser(browser)
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame) override
    {
        return m_browser->acceptNavigation(url, isMainFrame);
    }

    QWebEnginePage *createWindow(WebWindowType) override { return m_browser->createWindow(); }

private:
    WebEngineBrowser *m_browser;
};

WebEngineBrowser::WebEngineBrowser(WebEngineBrowserFactory &factory, QObject *owner)
    : BrowserControl(owner), m_factory(factory)
{
}

WebEngineBrowser::~WebEngineBrowser()
{
    // The view goes before the page it shows, and both before the profile.
    delete m_view.data();
    delete m_page.data();
}

AdapterPage *WebEngineBrowser::ensurePage()
{
    if (m_page)
        return m_page;
    m_page = new AdapterPage(m_factory.profile(), this);
    connect(m_page, &QWebEnginePage::loadStarted, this, &WebEngineBrowser::onLoadStarted);
    connect(m_page, &QWebEnginePage::loadFinished, this, &WebEngineBrowser::onLoadFinished);
    connect(m_page, &QWebEnginePage::renderProcessTerminated, this, &WebEngineBrowser::onRenderProcessTerminated);
    connect(m_page, &QWebEnginePage::linkHovered, this,
            [this](const QString &url) { Q_EMIT StatusTextChange(this, url); });
    if (m_view)
        static_cast<QWebEngineView *>(m_view.data())->setPage(m_page);
    return m_page;
}

void WebEngineBrowser::Navigate(const QString &url)
{
    QUrl target = QUrl::fromUserInput(url);
    // A list entry is an address, never code: a "javascript:" entry would run
    // in whatever document the page holds and start no load at all.
    if (!target.isValid() || target.isEmpty() || target.scheme() == QLatin1String("javascript"))
        target = QUrl(QStringLiteral("about:blank"));
    m_navigatePending = true;
    m_needsRecovery = false;
    m_target = target;
    load(target);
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
        m_needsRecovery = true;
        // A page that lost its renderer before it ever had a view cannot be
        // given one (Qt WebEngine 6.4 crashes in QWebEngineView::setPage).
        m_replacePageOnView = !m_view;
        if (m_view && m_view->isVisible())
            QMetaObject::invokeMethod(this, [this] { recoverIfNeeded(); }, Qt::QueuedConnection);
    }
}

QUrl WebEngineBrowser::reloadUrl() const
{
    // Where the page is now, or where it was asked to go when it never got there.
    return m_page && !m_page->url().isEmpty() ? m_page->url() : m_target;
}

void WebEngineBrowser::recoverIfNeeded()
{
    if (!m_needsRecovery || !m_page)
        return;
    m_needsRecovery = false;
    m_recovering = true;
    load(reloadUrl());
}

bool WebEngineBrowser::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_view && event->type() == QEvent::Show && m_needsRecovery)
        QMetaObject::invokeMethod(this, [this] { recoverIfNeeded(); }, Qt::QueuedConnection);
    return BrowserControl::eventFilter(watched, event);
}

void WebEngineBrowser::GoBack()
{
    if (m_page)
        m_page->triggerAction(QWebEnginePage::Back);
}

void WebEngineBrowser::GoForward()
{
    if (m_page)
        m_page->triggerAction(QWebEnginePage::Forward);
}

void WebEngineBrowser::Refresh2()
{
    if (m_page)
        m_page->triggerAction(QWebEnginePage::ReloadAndBypassCache);
}

void WebEngineBrowser::runJavaScript(const QString &script)
{
    if (m_page)
        m_page->runJavaScript(script);
}

bool WebEngineBrowser::Busy() const
{
    return m_navigatePending || m_loading;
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
    if (!m_view) {
        AdapterPage *page = ensurePage();
        auto *view = new QWebEngineView(parent);
        m_view = view;
        view->installEventFilter(this);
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

bool WebEngineBrowser::acceptNavigation(const QUrl &url, bool isMainFrame)
{
    // Bringing back a crashed page's own document (and its frames) is not a
    // navigation of the page.
    if (m_recovering)
        return true;
    bool cancel = false;
    Q_EMIT BeforeNavigate2(this, url.toString(), &cancel);
    if (isMainFrame) {
        m_navigatePending = false;
        // The engine still announces a refused navigation with a start and a
        // failed finish; that pair must not look like a load.
        if (cancel)
            ++m_refusedLoads;
    }
    return !cancel;
}

AdapterPage *WebEngineBrowser::createWindow()
{
    BrowserControl *target = nullptr;
    Q_EMIT NewWindow2(this, &target);
    auto *browser = qobject_cast<WebEngineBrowser *>(target);
    return browser ? browser->ensurePage() : nullptr;
}

void WebEngineBrowser::onLoadStarted()
{
    if (m_recovering)
        return;
    if (m_refusedLoads > 0 && !m_loading) {
        --m_refusedLoads;
        m_ignoringLoad = true;
        return;
    }
    // Some loads (about:blank, for one) never ask before they start.
    m_navigatePending = false;
    m_loading = true;
}

void WebEngineBrowser::onLoadFinished(bool ok)
{
    if (m_restartAfterCrash && !m_ignoringLoad) {
        m_restartAfterCrash = false;
        if (!ok) {
            const QUrl target = reloadUrl();
            m_loading = false;
            m_navigatePending = true;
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
    if (m_recovering) {
        m_recovering = false;
        m_loading = false;
        return;
    }
    if (m_ignoringLoad) {
        m_ignoringLoad = false;
        return;
    }
    if (!m_loading)
        return;
    m_loading = false;
    // The end of an earlier load, while the one asked for is still to come.
    if (m_navigatePending && m_page && m_page->requestedUrl() != m_target)
        return;
    m_navigatePending = false;
    Q_EMIT DocumentComplete(this, m_page ? m_page->url().toString() : QString());
}

WebEngineBrowserFactory::WebEngineBrowserFactory()
    // An off-the-record profile: the program keeps no state between runs.
    : m_profile(std::make_unique<QWebEngineProfile>())
{
    // Tabs show no icons; fetching one per page would double the requests.
    m_profile->settings()->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    m_profile->settings()->setAttribute(QWebEngineSettings::TouchIconsEnabled, false);
}

WebEngineBrowserFactory::~WebEngineBrowserFactory() = default;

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
