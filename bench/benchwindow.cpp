/*
 * Holds the benches' common ground: it serves pages from a second thread, sets up windows to
 * measure, and measures time, memory and stalls of the event loop. Pages are given to the server
 * first, then the server starts, then a window opens their addresses while a nested event loop
 * waits for the outcome. The meters run on timers in the thread that measures, so they advance
 * only while that thread's event loop turns. Browsers that complete without loading anything can
 * take the real engine's place, which leaves the window's own work to be measured.
 */
#include "benchwindow.h"

#include "procstats.h"

#include "pageengine.h"
#include "sessionjournal.h"
#include "spinedit.h"
#include "ufVimbrel.h"
#include "webenginebrowser.h"
#include "webenginefactory.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QPointer>

#include <algorithm>
#include <cstdio>

ThreadedServer::ThreadedServer() : m_server(std::make_unique<TestServer>()) {}

ThreadedServer::~ThreadedServer()
{
    // The server lives in m_thread once started, so it is destroyed there, while that thread's
    // loop still runs; quitting first would leave the blocking call waiting for ever. A server
    // never started still belongs to the caller's thread and goes with its unique_ptr.
    if (m_thread.isRunning()) {
        QMetaObject::invokeMethod(
            m_server.get(), [this] { m_server.reset(); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
}

bool ThreadedServer::start(const QHostAddress &address)
{
    m_server->moveToThread(&m_thread);
    m_thread.start();
    bool started = false;
    // The call blocks until the server's thread has run it, which is what makes it sound to
    // capture the local variable by reference.
    QMetaObject::invokeMethod(
        m_server.get(), [&] { started = m_server->start(address); }, Qt::BlockingQueuedConnection);
    return started;
}

OwnBrowsers::OwnBrowsers(BrowserFactory *given)
    : own(given ? nullptr : std::make_unique<WebEngineBrowserFactory>()), browsers(given ? given : own.get())
{}

// The window's options take the factory's pointer, so OwnBrowsers has to be built before
// WindowFixture.
BenchWindow::BenchWindow(BrowserFactory *given)
    : OwnBrowsers(given),
      WindowFixture(Options{.browsers = OwnBrowsers::browsers, .workArea = QRect(), .echoErrors = true})
{
    window->show();
}

qint64 BenchWindow::openAndWait(int timeoutMs)
{
    QElapsedTimer clock;
    QEventLoop loop;
    const int before = beeper.beeps;
    // The end is told by allDone together with a beep more than before the click; an allDone
    // without a new beep does not end the wait.
    QObject::connect(&window->engine(), &PageEngine::allDone, &loop, [&] {
        if (beeper.beeps > before)
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    clock.start();
    window->bOpenPermanentClick();
    // If everything finished within the click, the quit came before exec and had no effect, so
    // entering the loop now would last until the timeout. A timeout returns the time elapsed like
    // a normal end.
    if (beeper.beeps == before)
        loop.exec();
    return clock.elapsed();
}

PeakMemory::PeakMemory()
{
    m_timer.setInterval(1000);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { sample(); });
}

void PeakMemory::start()
{
    m_peak = processTreeMemory(QCoreApplication::applicationPid());
    m_timer.start();
}

void PeakMemory::stop()
{
    m_timer.stop();
    sample();
}

void PeakMemory::sample()
{
    const TreeMemory now = processTreeMemory(QCoreApplication::applicationPid());
    // The two peaks are kept apart and may come from different moments.
    m_peak.pssKiB = std::max(m_peak.pssKiB, now.pssKiB);
    m_peak.processes = std::max(m_peak.processes, now.processes);
}

StallMeter::StallMeter(int beatMs)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(beatMs);
    QObject::connect(&m_timer, &QTimer::timeout, this, &StallMeter::beat);
}

// Measures the gap since the last beat, which includes the timer's own interval: with a 10 ms
// beat, a loop blocked for 40 ms reads between about 40 and 50 ms. The work, waiting and other
// threads' figures belong to the longest gap, not to their own maxima.
void StallMeter::beat()
{
    const qint64 wall = m_beat.nsecsElapsed();
    m_beat.start();
    const qint64 cpu = threadCpuNs();
    const qint64 work = cpu - m_lastCpuNs;
    m_lastCpuNs = cpu;
    const qint64 waiting = threadRunDelayNs();
    const qint64 process = processCpuNs();
    if (wall > m_longestNs) {
        m_longestNs = wall;
        m_longestWorkNs = work;
        m_longestWaitingNs = waiting - m_lastWaitingNs;
        // The process's time less this thread's; the two clocks are read one after the other, so a
        // small negative difference is held at 0.
        m_longestOthersNs = std::max<qint64>(0, process - m_lastProcessNs - work);
    }
    m_lastWaitingNs = waiting;
    m_lastProcessNs = process;
    // Kept separately because the turn with the most work need not be the longest one.
    m_mostWorkNs = std::max(m_mostWorkNs, work);
}

void StallMeter::start()
{
    m_longestNs = 0;
    m_longestWorkNs = 0;
    m_mostWorkNs = 0;
    m_longestWaitingNs = 0;
    m_longestOthersNs = 0;
    m_beat.start();
    m_lastCpuNs = threadCpuNs();
    m_lastWaitingNs = threadRunDelayNs();
    m_lastProcessNs = processCpuNs();
    m_timer.start();
}

void StallMeter::stop()
{
    // A last beat by hand, so that a stall lasting right up to the stop is counted.
    beat();
    m_timer.stop();
}

namespace {

// What a file of the documentation is served as.
QByteArray typeOf(const QString &path)
{
    if (path.endsWith(QLatin1String(".html")))
        return "text/html; charset=utf-8";
    if (path.endsWith(QLatin1String(".css")))
        return "text/css";
    if (path.endsWith(QLatin1String(".js")))
        return "application/javascript";
    if (path.endsWith(QLatin1String(".png")))
        return "image/png";
    if (path.endsWith(QLatin1String(".svg")))
        return "image/svg+xml";
    return "application/octet-stream";
}

class InstantBrowser : public BrowserControl
{
public:
    using BrowserControl::BrowserControl;

    void Navigate(const QString &url) override
    {
        bool cancel = false;
        Q_EMIT BeforeNavigate2(this, url, NavigationOrigin::User, &cancel);
        if (cancel)
            return;
        m_busy = true;
        m_url = url;
        // Completion waits for the next turn of the loop, so Navigate returns with Busy() true, as
        // a real load would. For an address ending in /p/42 the title becomes "Page 42".
        QTimer::singleShot(0, this, [this] {
            m_busy = false;
            m_title = QStringLiteral("Page ") + m_url.section(QLatin1Char('/'), -1);
            Q_EMIT DocumentComplete(this, m_url);
        });
    }
    void GoBack() override {}
    void GoForward() override {}
    void Refresh2() override {}
    bool Busy() const override { return m_busy; }
    QString LocationName() const override { return m_title; }
    LoadOutcome outcome() const override { return {}; }
    QWidget *view(QWidget *parent) override
    {
        // The label is made once and reused; if its parent deletes it, the QPointer reads null and
        // the next call makes another.
        if (!m_view)
            m_view = new QLabel(m_title, parent);
        return m_view;
    }

private:
    bool m_busy = false;
    QString m_url;
    QString m_title;
    QPointer<QLabel> m_view;
};

} // namespace

BrowserControl *InstantBrowserFactory::createBrowser(QObject *owner)
{
    return new InstantBrowser(owner);
}

void FifthSplits::loaded(int count)
{
    // Multiplying avoids rounding: of 7 pages, the first fifth is reached at 2 (10 >= 7). A count
    // that jumps several fifths gives each the same time.
    while (m_marks.size() < 5 && count * 5 >= m_total * int(m_marks.size() + 1))
        m_marks.push_back(m_clock.elapsed());
}

void FifthSplits::print(qint64 end)
{
    std::printf("each fifth of the pages loaded in:");
    for (size_t i = 0; i < 5; ++i) {
        // A fifth never reached ends at the total time: with three marks, the fourth runs from the
        // third mark to the end and the last prints 0.
        const qint64 mark = i < m_marks.size() ? m_marks[i] : end;
        const qint64 previous = i == 0 ? 0 : (i - 1 < m_marks.size() ? m_marks[i - 1] : end);
        std::printf(" %.2f s", (mark - previous) / 1000.0);
    }
    std::printf("\n");
}

void drain(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

QString benchPageBody(int i)
{
    QString body = QStringLiteral("<h1>Article %1</h1>").arg(i);
    for (int p = 0; p < 8; ++p)
        body += QStringLiteral("<p>Paragraph %1 of article %2. Lorem ipsum dolor sit amet, consectetur adipiscing "
                               "elit, sed do eiusmod tempor incididunt ut labore et dolore magna aliqua.</p>")
                    .arg(p)
                    .arg(i);
    body += QStringLiteral("<p><a href='/a%1'>next</a> <a href='/a%2'>previous</a></p>").arg(i + 1).arg(i - 1);
    return body;
}

const QString PythonDocs = QStringLiteral("/usr/share/doc/python3/html");

// Every document of the library reference, with what they load.
QStringList servePythonDocs(ThreadedServer &threaded, int wanted)
{
    TestServer &server = threaded.server();
    QStringList documents;
    for (const QString &folder : {QStringLiteral("library"), QStringLiteral("_static"), QStringLiteral("_images")}) {
        QDirIterator files(PythonDocs + QLatin1Char('/') + folder, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            TestRoute route;
            route.body = file.readAll();
            route.contentType = typeOf(path);
            // Keeps the slash after the root, giving paths such as /library/name.html.
            const QString served = path.mid(PythonDocs.size());
            server.setRoute(served, route);
            if (folder == QLatin1String("library") && served.endsWith(QLatin1String(".html")))
                documents.append(served);
        }
    }
    if (documents.isEmpty()) {
        std::printf("python3-doc is not installed (%s)\n", qPrintable(PythonDocs));
        return {};
    }
    // A folder's listing has no set order; sorting makes the first documents taken the same from
    // run to run.
    std::sort(documents.begin(), documents.end());
    if (!threaded.start()) {
        std::printf("the pages' server did not start\n");
        return {};
    }
    return documents.mid(0, wanted);
}

// The condition is called about every 5 ms and once more at the end, so it should be cheap and
// repeatable. One that comes true just at the timeout still counts as met.
bool runUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || clock.elapsed() > timeoutMs)
            loop.quit();
    });
    poll.start(5);
    if (!done())
        loop.exec();
    return done();
}

// The window keeps a pointer to the factory, which must therefore outlive it. Every yes/no
// question is answered yes, so no dialog holds up a run.
std::unique_ptr<WindowFixture> sessionWindow(WebEngineBrowserFactory &browsers, const QString &journals)
{
    auto window =
        std::make_unique<WindowFixture>(WindowFixture::Options{.browsers = &browsers,
                                                               .workArea = QRect(),
                                                               .echoErrors = true,
                                                               .journalFolder = journals,
                                                               .askYesNo = [](const QString &) { return true; }});
    window->window->show();
    window->window->startSession();
    if (const SessionJournal *journal = window->window->journal())
        browsers.setSnapshotFolder(journal->pagesFolder());
    return window;
}

Spread spread(std::vector<qint64> values)
{
    std::sort(values.begin(), values.end());
    if (values.empty())
        return {};
    // With ten values these are indexes 5, 9 and 9: an even count takes the upper middle, and up
    // to ten values the 90th percentile equals the worst.
    return {values[values.size() / 2], values[values.size() * 9 / 10], values.back()};
}
