#include "webenginefactory.h"

#include "platform.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFileInfo>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

#include <algorithm>
#include <limits>

void applyProfileSettings(QWebEngineProfile &profile)
{
    QWebEngineSettings *settings = profile.settings();
    // Tabs show no icons; fetching one per page would double the requests.
    settings->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    settings->setAttribute(QWebEngineSettings::TouchIconsEnabled, false);
    // Windows are opened for the user's clicks only, as every browser does:
    // a page that opens them by itself would make pages without end.
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    // Documents such as PDF files are shown in the page, as browsers show them.
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, true);
    settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, true);
}

WebEngineBrowserFactory::WebEngineBrowserFactory(Snapshots snapshots)
    // An off-the-record profile: the program keeps no state between runs.
    : m_profile(std::make_unique<QWebEngineProfile>()), m_budget(physicalMemoryKiB())
{
    applyProfileSettings(*m_profile);
    m_shared.profile = m_profile.get();
    m_shared.logins = &m_logins;
    // One listener for the profile: each download is its page's to answer,
    // and one that no page claims is not saved.
    QObject::connect(m_profile.get(), &QWebEngineProfile::downloadRequested, &m_budgetCheck,
                     [this](QWebEngineDownloadRequest *download) {
                         for (WebEngineBrowser *browser : m_shared.browsers) {
                             if (browser->takeDownload(download))
                                 return;
                         }
                         download->cancel();
                     });
    if (snapshots == Snapshots::InTemporaryFolder) {
        m_snapshots = std::make_unique<QTemporaryDir>();
        if (m_snapshots->isValid())
            m_shared.snapshotFolder = m_snapshots->path();
    }
    m_budgetCheck.setSingleShot(true);
    QObject::connect(&m_budgetCheck, &QTimer::timeout, &m_budgetCheck, [this] { keepWithinBudget(); });
    m_copyCheck.setSingleShot(true);
    QObject::connect(&m_copyCheck, &QTimer::timeout, &m_copyCheck, [this] { startCopies(); });
}

WebEngineBrowserFactory::~WebEngineBrowserFactory()
{
    // Browsers hold a reference to what they share and pages of the profile.
    Q_ASSERT_X(m_shared.browsers.empty(), "WebEngineBrowserFactory", "a browser outlives its factory");
}

BrowserControl *WebEngineBrowserFactory::createBrowser(QObject *owner)
{
    auto *browser = new WebEngineBrowser(m_shared, owner);
    // What the budget's own answers change is weighed by the budget itself,
    // at its own pace.
    QObject::connect(browser, &WebEngineBrowser::budgetLookWanted, &m_budgetCheck, [this] {
        if (!m_applying)
            checkBudget();
        // A load may have ended: copies waiting for the loads may go.
        m_copyCheck.start(0);
    });
    QObject::connect(browser, &WebEngineBrowser::copyLookWanted, &m_copyCheck, [this] { m_copyCheck.start(0); });
    return browser;
}

void WebEngineBrowserFactory::setLoginPrompt(LoginPrompt prompt)
{
    if (!prompt) {
        m_logins.setAsker({});
        return;
    }
    m_logins.setAsker([prompt = std::move(prompt)](const LoginRequest &request, const LoginBook::Reply &reply) {
        reply(prompt(request));
    });
}

void WebEngineBrowserFactory::setLivePageBudget(int budget)
{
    m_budget.setLivePages(budget);
    checkBudget();
}

void WebEngineBrowserFactory::checkBudget(int delayMs)
{
    if (!m_budgetCheck.isActive() || m_budgetCheck.remainingTime() > delayMs)
        m_budgetCheck.start(delayMs);
}

void WebEngineBrowserFactory::keepWithinBudget()
{
    std::vector<BudgetCandidate> candidates;
    candidates.reserve(m_shared.browsers.size());
    for (const WebEngineBrowser *browser : m_shared.browsers)
        candidates.push_back(browser->candidate());
    const LivePageBudget::Decision decision = m_budget.decide(candidates, [&] {
        // The renderers of the pages counted and of the pages loading.
        std::vector<WebEngineBrowser *> counted;
        for (size_t i = 0; i < candidates.size(); ++i) {
            if (LivePageBudget::counted(candidates[i]) || m_shared.browsers[i]->Busy())
                counted.push_back(m_shared.browsers[i]);
        }
        return heldMemoryKiB(counted);
    });
    bool refused = false;
    m_applying = true;
    for (size_t i : decision.letGo)
        refused = m_shared.browsers[i]->discard() == WebEngineBrowser::LetGo::Refused || refused;
    m_applying = false;
    // The rest goes a few pages a turn; a page the engine would not let go is
    // kept, no longer counted, and the next one in line goes in its place.
    if (decision.again || refused)
        checkBudget(LivePageBudget::PauseMs);
}

void WebEngineBrowserFactory::startCopies()
{
    std::vector<WebEngineBrowser *> waiting;
    std::vector<qint64> waited;
    bool loading = false;
    int writing = 0;
    for (WebEngineBrowser *browser : m_shared.browsers) {
        loading = loading || browser->Busy() || browser->restoring();
        writing += browser->copyUnderWay() ? 1 : 0;
        if (browser->copyWaiting()) {
            waiting.push_back(browser);
            waited.push_back(browser->copyWaitedMs());
        }
    }
    for (size_t i : m_copyPacing.start(waited, loading, writing))
        waiting[i]->startCopy();
    if (const qint64 next = m_copyPacing.nextLookMs(waited, loading); next >= 0)
        m_copyCheck.start(int(std::min<qint64>(next, std::numeric_limits<int>::max())));
}

qint64 WebEngineBrowserFactory::heldMemoryKiB(const std::vector<WebEngineBrowser *> &counted) const
{
    std::vector<qint64> processes{QCoreApplication::applicationPid()};
    for (const WebEngineBrowser *browser : counted) {
        const qint64 pid = browser->renderProcessId();
        if (pid > 0 && std::find(processes.begin(), processes.end(), pid) == processes.end())
            processes.push_back(pid);
    }
    qint64 total = 0;
    for (qint64 pid : processes) {
        const qint64 kib = privateMemoryKiB(pid);
        if (kib < 0)
            return -1;
        total += kib;
    }
    return total;
}

void WebEngineBrowserFactory::setSnapshotFolder(const QString &folder)
{
    m_shared.snapshotFolder = folder;
    // New files are numbered after those there.
    if (folder.isEmpty())
        return;
    QDirIterator files(folder, {QStringLiteral("*.mhtml")}, QDir::Files);
    while (files.hasNext()) {
        bool number = false;
        const quint64 n = QFileInfo(files.next()).completeBaseName().toULongLong(&number);
        if (number)
            m_shared.snapshots = std::max(m_shared.snapshots, n);
    }
}

qint64 WebEngineBrowserFactory::snapshotBytes() const
{
    qint64 bytes = 0;
    if (m_shared.snapshotFolder.isEmpty())
        return bytes;
    QDirIterator files(m_shared.snapshotFolder, QDir::Files);
    while (files.hasNext())
        bytes += QFileInfo(files.next()).size();
    return bytes;
}
