#include "pageengine.h"

#include "browsercontrol.h"
#include "errors.h"
#include "login.h"
#include "loginbook.h"
#include "tabnavigation.h"

#include <QSet>
#include <QUrl>

#include <algorithm>
#include <chrono>

namespace {

QString hostOf(const Text &address)
{
    return QUrl::fromUserInput(textToString(address)).host();
}

} // namespace

PageEngine::PageEngine(EngineHost &host, BrowserFactory &browsers, EntryList &provisional, Beeper &beeper,
                       ErrorReport &errors, QObject *parent)
    : QObject(parent),
      m_host(host),
      m_browsers(browsers),
      m_provisional(provisional),
      m_beeper(beeper),
      m_errors(errors),
      m_tabs(this),
      m_tree(this),
      m_queue(this),
      m_timer(this)
{
    m_tabs.setObjectName(QStringLiteral("PageControl"));
    m_tree.setObjectName(QStringLiteral("tvArbre"));
    m_queue.setObjectName(QStringLiteral("lbAttente"));
    m_tsListes = m_tabs.append(QStringLiteral("tsListes"), QStringLiteral("Listes"), nullptr, true);
    m_tsArbre = m_tabs.append(QStringLiteral("tsArbre"), QStringLiteral("Arbre"), nullptr, true);

    // Whatever changes the pages shows in the tree, the queue or the tabs.
    const auto changed = [this] { Q_EMIT pagesChanged(); };
    connect(&m_tree, &QAbstractItemModel::rowsInserted, this, changed);
    connect(&m_tree, &QAbstractItemModel::dataChanged, this, changed);
    connect(&m_queue, &QAbstractItemModel::rowsInserted, this, changed);
    connect(&m_queue, &QAbstractItemModel::rowsRemoved, this, changed);
    connect(&m_queue, &QAbstractItemModel::modelReset, this, changed);
    connect(&m_tabs, &TabList::tabChanged, this, changed);
    connect(&m_tabs, &TabList::tabRemoved, this, changed);

    m_timer.setObjectName(QStringLiteral("Timer1"));
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &PageEngine::Timer1Timer);
    m_clock = [] {
        using namespace std::chrono;
        return qint64(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    };
}

PageEngine::~PageEngine()
{
    // The engine listens to its own tree, which checks that nothing still
    // does when it goes.
    QObject::disconnect(&m_tree, nullptr, this, nullptr);
    // Pages go first: each clears its back-references in its tab, tree node and
    // browser, which must all still be there (members go in reverse order of
    // declaration, but that order is not to be relied on silently).
    m_pages.clear();
}

TPage *PageEngine::own(const TPage *page) const
{
    const auto it = m_pages.find(page);
    return it == m_pages.end() ? nullptr : it->second.get();
}

const TPage *PageEngine::NewPage(TreeNode *parentNode, const Text &address)
{
    return makePage(parentNode, address);
}

TPage *PageEngine::makePage(TreeNode *parentNode, const Text &address)
{
    auto owned = std::make_unique<TPage>();
    TPage *page = owned.get();
    page->URL = address;
    page->Loaded = false;
    m_pages.emplace(page, std::move(owned));
    BuildPageView(page, parentNode, address);
    return page;
}

void PageEngine::BuildPageView(TPage *page, TreeNode *parentNode, const Text &address)
{
    page->Sheet = m_tabs.append(QString(), QString(), page, false);

    BrowserControl *browser = m_browsers.createBrowser(this);
    browser->setTag(page);
    page->Browser = browser;
    connect(browser, &BrowserControl::BeforeNavigate2, this, &PageEngine::WebBrowserBeforeNavigate2);
    connect(browser, &BrowserControl::DocumentComplete, this, &PageEngine::WebBrowser1DocumentComplete);
    connect(browser, &BrowserControl::NewWindow2, this, &PageEngine::WebBrowser1NewWindow2);
    connect(browser, &BrowserControl::StatusTextChange, this, &PageEngine::WebBrowser1StatusTextChange);
    connect(browser, &BrowserControl::StateChanged, this, &PageEngine::onBrowserStateChanged);
    // The session names the file that keeps each page's document.
    connect(browser, &BrowserControl::DocumentKept, this, &PageEngine::pagesChanged);
    connect(browser, &BrowserControl::DocumentText, this,
            [this](BrowserControl *sender, const QString &url, const QString &text) {
                const TPage *read = own(PageOf(sender));
                if (read && read->Node)
                    Q_EMIT pageRead(read->Node, read->Node->text, url, text);
            });
    connect(browser, &BrowserControl::TextFound, this, [this](BrowserControl *sender, int matches, int active) {
        if (const TPage *found = own(PageOf(sender)))
            Q_EMIT textFound(found, matches, active);
    });

    page->Node = m_tree.addNode(parentNode, textToString(address), page);
    m_tree.setAddress(page->Node, textToString(address));
}

void PageEngine::pageChanged(const TPage *page)
{
    if (page)
        m_tree.nodeChanged(page->Node);
}

void PageEngine::onBrowserStateChanged(BrowserControl *sender)
{
    const TPage *page = own(PageOf(sender));
    if (!page)
        return;
    pageChanged(page);
    // A page that waits for a login gives its place in the limit back.
    if (sender->AwaitingLogin())
        queuePass();
}

// The pass runs once the caller has returned, so that no page is started
// from inside another's event.
void PageEngine::queuePass()
{
    QMetaObject::invokeMethod(
        this, [this] { runHandler(m_errors, [this] { LoadNext(); }); }, Qt::QueuedConnection);
}

void PageEngine::setLoginBook(const LoginBook *logins)
{
    if (m_logins)
        disconnect(m_logins, nullptr, this, nullptr);
    m_logins = logins;
    // The pages held for the answer may go on.
    if (m_logins)
        connect(m_logins, &LoginBook::answered, this, [this] { queuePass(); });
}

QString PageEngine::loginSiteAsked(const Text &address) const
{
    if (!m_logins || !m_logins->askingAny())
        return {};
    const QString site = loginSiteOf(QUrl::fromUserInput(textToString(address)));
    return m_logins->askingFor(site) ? site : QString();
}

const TPage *PageEngine::NewChildPage(const TPage *page, const Text &address)
{
    return makePage(page ? page->Node : nullptr, address);
}

void PageEngine::ClosePage(const TPage *page)
{
    if (!page)
        return;
    m_queue.removeEntriesOf(page);
    m_provisional.unlinkEntriesOf(page);
    std::erase_if(m_retrying, [page](const PendingRetry &retry) { return retry.page == page; });
    TreeNode *node = page->Node;
    m_pages.erase(page);
    // Its row shows it closed.
    m_tree.nodeChanged(node);
}

void PageEngine::DestroyPage(const TPage *closing)
{
    TPage *page = own(closing);
    if (!page)
        return;
    if (TabSheet *sheet = page->Sheet) {
        page->Sheet = nullptr;
        m_tabs.remove(sheet);
    }
    if (BrowserControl *browser = page->Browser) {
        page->Browser = nullptr;
        browser->setTag(nullptr);
        browser->disconnect(this);
        // The control may be in the middle of delivering one of its own events.
        browser->deleteLater();
    }
    ClosePage(page);
}

void PageEngine::CloseAllPages()
{
    // The outcome of ending every page in turn, with one pass over each list
    // rather than one per page: the queue refers to live pages only.
    m_queue.clear();
    m_provisional.unlinkAllPages();
    m_pages.clear();
}

void PageEngine::OpenList(const EntryList &list)
{
    m_timer.start();
    QList<ListEntry> queued;
    queued.reserve(list.count());
    for (const ListEntry &entry : list.entries()) {
        const TPage *page = PageOf(entry);
        if (!page)
            page = NewPage(nullptr, entry.text);
        queued.append(ListEntry{entry.text, page});
    }
    m_queue.append(queued);
    LoadNext();
}

PageCounts PageEngine::counts() const
{
    PageCounts counts;
    for (int i = 0; i < m_tabs.count(); ++i) {
        const TPage *page = PageOf(m_tabs.at(i));
        if (!page)
            continue;
        if (page->Loaded) {
            ++counts.loaded;
            if (failedPage(page))
                ++counts.failed;
        } else if (page->Browser && page->Browser->Busy()) {
            ++counts.loading;
        } else if (page->Browser && page->Browser->AwaitingLogin()) {
            ++counts.waiting;
        }
    }
    counts.waiting += m_queue.count() + int(m_retrying.size());
    return counts;
}

const TPage *PageEngine::activePage() const
{
    const TPage *page = PageOf(m_tabs.active());
    return page && page->Browser ? page : nullptr;
}

void PageEngine::LoadNext()
{
    PageCounts now = counts();
    const int awaitingLogin = now.waiting - m_queue.count() - int(m_retrying.size());
    // Pages tried again go first once their wait is over: they waited already.
    if (!m_retrying.empty()) {
        const qint64 time = m_clock();
        QList<ListEntry> due;
        std::erase_if(m_retrying, [&](const PendingRetry &retry) {
            if (retry.due > time)
                return false;
            due.append(ListEntry{retry.page->URL, retry.page});
            return true;
        });
        m_queue.prepend(due);
    }
    now.loading = startWaiting(now.loading);
    now.waiting = m_queue.count() + int(m_retrying.size()) + awaitingLogin;

    m_host.showCounters(now);

    if (now.loading == 0 && now.waiting == 0) {
        m_timer.stop();
        // The next list starts with every site at the user's limit.
        m_pacing.reset();
        m_beeper.beep();
        Q_EMIT allDone();
    }
}

int PageEngine::startWaiting(int loading)
{
    if (!m_pacing.pacing() && !(m_logins && m_logins->askingAny())) {
        while (loading < m_host.loadLimit() && !m_queue.isEmpty()) {
            startQueued(0);
            ++loading;
        }
        return loading;
    }
    // A paced host has one page loading at a time, and the next one starts
    // no sooner than its spacing after the last; the others' pages pass by.
    const qint64 time = m_clock();
    QSet<QString> hostsLoading;
    // Pages loading, or waiting for the login, of each site whose login the
    // user is asked for. Its other pages may not need the login; those that
    // do wait for the answer, and then load again all at once: no more of
    // them than the limit.
    QHash<QString, int> loginSiteUse;
    for (const auto &[key, page] : m_pages) {
        if (page->Loaded || !page->Browser)
            continue;
        const bool loading = page->Browser->Busy();
        if (loading)
            hostsLoading.insert(hostOf(page->URL));
        if (loading || page->Browser->AwaitingLogin()) {
            if (const QString site = loginSiteAsked(page->URL); !site.isEmpty())
                ++loginSiteUse[site];
        }
    }
    int row = 0;
    while (loading < m_host.loadLimit() && row < m_queue.count()) {
        const QString loginSite = loginSiteAsked(m_queue.at(row).text);
        if (!loginSite.isEmpty() && loginSiteUse.value(loginSite) >= m_host.loadLimit()) {
            ++row;
            continue;
        }
        const QString host = hostOf(m_queue.at(row).text);
        if (!m_pacing.mayStart(host, hostsLoading.contains(host), time)) {
            ++row;
            continue;
        }
        m_pacing.started(host, time);
        hostsLoading.insert(host);
        if (!loginSite.isEmpty())
            ++loginSiteUse[loginSite];
        startQueued(row);
        ++loading;
    }
    return loading;
}

void PageEngine::startQueued(int row)
{
    // The entry leaves the queue before its page starts, so that a pass run
    // from inside the start never starts it a second time.
    const ListEntry entry = m_queue.at(row);
    m_queue.removeAt(row);
    const TPage *page = PageOf(entry);
    if (!page)
        page = NewPage(nullptr, entry.text);
    NavigatePage(page);
}

TreeNode *PageEngine::RestorePage(TreeNode *parent, const QString &text, const QString &address, bool closed,
                                  bool hidden, bool queued, const QString &kept, bool keptLost)
{
    if (closed) {
        TreeNode *node = m_tree.addNode(parent, text, nullptr);
        m_tree.setAddress(node, address);
        return node;
    }
    TPage *page = makePage(parent, stringToText(address));
    m_tree.setText(page->Node, text);
    if (!kept.isEmpty() && page->Browser) {
        // As its load had completed, without the load.
        page->Browser->restoreKept(kept, address, text);
        m_tabs.setCaption(page->Sheet, text);
        page->Outcome = LoadOutcome{};
        page->Loaded = true;
        m_tabs.setTabVisible(page->Sheet, !hidden);
        pageChanged(page);
        return page->Node;
    }
    page->KeepTabHidden = hidden;
    page->KeptCopyLost = keptLost;
    if (queued)
        m_queue.append(page->URL, page);
    return page->Node;
}

void PageEngine::StartRestored()
{
    m_timer.start();
    LoadNext();
}

void PageEngine::RetryPage(const TPage *retried)
{
    TPage *page = own(retried);
    if (!page || !page->Browser || page->Browser->Busy())
        return;
    queueRetry(page, true);
    LoadNext();
}

void PageEngine::RetryFailedPages()
{
    bool any = false;
    for (int i = 0; i < m_tabs.count(); ++i) {
        const TPage *page = PageOf(m_tabs.at(i));
        if (failedPage(page) && page->Browser && !page->Browser->Busy()) {
            queueRetry(page, true);
            any = true;
        }
    }
    if (any)
        LoadNext();
}

// The user asked (first), or the page failed for a passing reason: the page
// waits in line again, once.
void PageEngine::queueRetry(const TPage *retried, bool first)
{
    TPage *page = own(retried);
    if (first)
        page->Retries = 0;
    page->Loaded = false;
    std::erase_if(m_retrying, [page](const PendingRetry &retry) { return retry.page == page; });
    m_queue.removeEntriesOf(page);
    m_queue.append(page->URL, page);
    pageChanged(page);
    if (!m_timer.isActive())
        m_timer.start();
}

void PageEngine::onOutcome(TPage *page, const LoadOutcome &outcome)
{
    page->Outcome = outcome;
    if (const std::optional<qint64> due = m_pacing.loadEnded(hostOf(page->URL), outcome, page->Retries, m_clock())) {
        ++page->Retries;
        m_retrying.push_back(PendingRetry{page, *due});
        if (!m_timer.isActive())
            m_timer.start();
    }
}

void PageEngine::NavigatePage(const TPage *started)
{
    const TPage *page = own(started);
    if (!page || !page->Browser)
        return;
    page->Browser->Navigate(textToString(page->URL));

    // Making the page active for a moment lets the tab control and the tree
    // follow it, as they do for any page that is shown.
    TabSheet *remembered = m_tabs.active();
    m_tabs.setActive(page->Sheet);
    m_host.repaintPageControl();
    m_tabs.setActive(remembered);
}

const TPage *PageEngine::OpenPage(const Text &address)
{
    const TPage *page = NewPage(nullptr, address);
    NavigatePage(page);
    m_tabs.setActive(page->Sheet);
    return page;
}

void PageEngine::ReloadPage(const TPage *reloaded)
{
    TPage *page = own(reloaded);
    if (!page || !page->Browser)
        return;
    // Cleared first, so that the reload is not caught as a click and its
    // completion counts again.
    page->Loaded = false;
    pageChanged(page);
    page->Browser->Refresh2();
}

void PageEngine::GoBack(const TPage *page)
{
    page = own(page);
    if (page && page->Browser)
        page->Browser->GoBack();
}

void PageEngine::GoForward(const TPage *page)
{
    page = own(page);
    if (page && page->Browser)
        page->Browser->GoForward();
}

void PageEngine::ActivateTab(TabSheet *sheet)
{
    if (sheet)
        m_tabs.setActive(sheet);
}

void PageEngine::StepTab(bool forward)
{
    ActivateTab(m_tabs.findNextTab(m_tabs.active(), forward));
}

void PageEngine::HideActiveTab()
{
    hideCurrentTab(m_tabs, m_tsListes, m_tsArbre);
}

void PageEngine::ShowPage(const TPage *page)
{
    page = own(page);
    if (!page || !page->Sheet)
        return;
    m_tabs.setTabVisible(page->Sheet, true);
    m_tabs.setActive(page->Sheet);
}

void PageEngine::FindText(const TPage *page, const QString &text, bool backward)
{
    page = own(page);
    if (page && page->Browser && !text.isEmpty())
        page->Browser->findText(text, backward);
}

void PageEngine::WebBrowser1DocumentComplete(BrowserControl *sender, const QString &url)
{
    runHandler(m_errors, [&] {
        TPage *page = own(PageOf(sender));
        if (!page || sender->Busy())
            return;
        if (page->URL.isEmpty()) {
            page->URL = stringToText(url);
            m_tree.setAddress(page->Node, url);
        }
        // A page with no title (stopped, blank, a download) keeps its address
        // as its caption, as while it loaded.
        QString title = sender->LocationName();
        if (title.isEmpty())
            title = textToString(page->URL);
        m_tabs.setCaption(page->Sheet, title);
        m_tree.setText(page->Node, title);
        onOutcome(page, sender->outcome());
        page->KeptCopyLost = false;
        if (!m_retrying.empty() && m_retrying.back().page == page) {
            // Not loaded yet: it waits for its next try.
            pageChanged(page);
            LoadNext();
            return;
        }
        if (page->KeepTabHidden) {
            page->KeepTabHidden = false;
        } else {
            m_tabs.setTabVisible(page->Sheet, true);
            if (!m_host.intercepter())
                m_tabs.setActive(page->Sheet);
        }
        page->Loaded = true;
        pageChanged(page);
        LoadNext();
    });
}

void PageEngine::WebBrowserBeforeNavigate2(BrowserControl *sender, const QString &url, NavigationOrigin origin,
                                           bool *cancel)
{
    runHandler(m_errors, [&] {
        TPage *page = own(PageOf(sender));
        if (!page || !page->Loaded)
            return;
        *cancel = true;
        std::shared_ptr<int> pagesLeft;
        if (origin == NavigationOrigin::Page) {
            if (!page->PagesLeftToMake)
                page->PagesLeftToMake = std::make_shared<int>(MaxPagesMadeByItself);
            // Past the budget, the page's own navigations only stay cancelled.
            if (*page->PagesLeftToMake <= 0)
                return;
            --*page->PagesLeftToMake;
            pagesLeft = page->PagesLeftToMake;
        }
        const Text address = stringToText(url);
        TPage *child = makePage(page->Node, address);
        child->PagesLeftToMake = pagesLeft;
        if (m_host.intercepter()) {
            m_provisional.append(address, child);
        } else {
            m_queue.append(address, child);
            // The pass runs once the browser has returned from its navigation
            // callback.
            queuePass();
        }
    });
}

void PageEngine::WebBrowser1NewWindow2(BrowserControl *sender, BrowserControl **ppDisp)
{
    runHandler(m_errors, [&] {
        const TPage *page = PageOf(sender);
        if (!page)
            return;
        const TPage *child = NewChildPage(page, Text());
        *ppDisp = child->Browser;
    });
}

void PageEngine::WebBrowser1StatusTextChange(BrowserControl *, const QString &text)
{
    runHandler(m_errors, [&] { m_host.setWindowCaption(text); });
}

void PageEngine::Timer1Timer()
{
    runHandler(m_errors, [this] { LoadNext(); });
}
