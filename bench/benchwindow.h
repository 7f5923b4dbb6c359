#pragma once

#include "browsercontrol.h"
#include "procstats.h"
#include "testserver.h"
#include "windowfixture.h"

#include <QElapsedTimer>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

class BrowserFactory;
class WebEngineBrowserFactory;
class TabList;
class TfVimbrel;

// Pages served from a thread of its own, as another program would serve them,
// so that serving takes nothing from the window's thread.
class ThreadedServer
{
public:
    ThreadedServer();
    ~ThreadedServer();
    bool start(const QHostAddress &address = QHostAddress(QHostAddress::LocalHost));
    TestServer &server() { return *m_server; }
    QUrl url(const QString &path) const { return m_server->url(path); }

private:
    QThread m_thread;
    std::unique_ptr<TestServer> m_server;
};

// The browsers a bench window makes for itself: they must be there before the
// window and go after it.
struct OwnBrowsers
{
    explicit OwnBrowsers(BrowserFactory *given);
    std::unique_ptr<BrowserFactory> own;
    BrowserFactory *browsers;
};

// The real window over the real engine (or the browsers given), its links file in a
// fresh folder, shown, its errors printed.
class BenchWindow : private OwnBrowsers, public WindowFixture
{
public:
    explicit BenchWindow(BrowserFactory *browsers = nullptr);
    // Opens the permanent list and runs the event loop until the beep.
    qint64 openAndWait(int timeoutMs = 600000);
};

// The peak memory of this process's tree, sampled once a second: reading every
// process's memory map costs the kernel time in proportion to the memory mapped
// (5 % of the program's CPU at 500 pages when read four times a second), and
// memory only grows while pages load, so one sample a second and one at the end
// suffice.
class PeakMemory : public QObject
{
public:
    PeakMemory();
    void start();
    // Takes a last sample and stops.
    void stop();
    const TreeMemory &peak() const { return m_peak; }

private:
    void sample();
    QTimer m_timer;
    TreeMemory m_peak;
};

// The longest time the event loop went without turning, from a heartbeat (5 ms
// unless told): a stall reads up to one beat longer than the loop was busy.
class StallMeter : public QObject
{
public:
    explicit StallMeter(int beatMs = 5);
    void start();
    void stop();
    qint64 longest() const { return m_longestNs / 1000000; }
    double longestMs() const { return m_longestNs / 1e6; }
    // The window thread's own work, in ms, in the longest stall, and the most
    // it did between two beats: a stall longer than its work waited for a
    // processor.
    double longestWork() const { return m_longestWorkNs / 1e6; }
    double mostWork() const { return m_mostWorkNs / 1e6; }
    // In the longest stall, in ms: how long the window's thread was ready but
    // waited for a processor (Linux only), and the CPU the program's other
    // threads used meanwhile.
    double longestWaiting() const { return m_longestWaitingNs / 1e6; }
    double longestOthers() const { return m_longestOthersNs / 1e6; }

private:
    void beat();

    QTimer m_timer;
    QElapsedTimer m_beat;
    qint64 m_longestNs = 0;
    qint64 m_lastCpuNs = 0;
    qint64 m_longestWorkNs = 0;
    qint64 m_mostWorkNs = 0;
    qint64 m_lastWaitingNs = 0;
    qint64 m_lastProcessNs = 0;
    qint64 m_longestWaitingNs = 0;
    qint64 m_longestOthersNs = 0;
};

// Browsers whose every document completes on the next turn of the event loop, titled
// after its address: what the window, the scheduler, the tab row and the tree do per
// page, without the browser engine's own cost.
class InstantBrowserFactory : public BrowserFactory
{
public:
    BrowserControl *createBrowser(QObject *owner) override;
};

// The median, 90th percentile and worst of some figures.
struct Spread
{
    qint64 median = 0;
    qint64 p90 = 0;
    qint64 worst = 0;
};
Spread spread(std::vector<qint64> values);

// When each fifth of the pages had loaded: a cost that grows with the number of pages
// already loaded shows as later fifths taking longer.
class FifthSplits
{
public:
    explicit FifthSplits(int total) : m_total(total) { m_clock.start(); }
    void loaded(int count);
    // Prints the time each fifth took; fifths never reached count as ending at `end`.
    void print(qint64 end);

private:
    int m_total;
    QElapsedTimer m_clock;
    std::vector<qint64> m_marks;
};

// Runs the event loop for a while, so that whatever the last action posted (layouts,
// repaints, deferred deletions) is done and measured.
void drain(int ms);

// A body for the bench pages: a heading, a few paragraphs and two links.
QString benchPageBody(int i);

// Where python3-doc keeps its HTML documents.
extern const QString PythonDocs;
// Serves the first `wanted` documents of python3-doc's library reference
// (with everything the reference loads) and starts the server; returns their
// paths, sorted, or none, said why, when the documents are not installed or
// the server cannot start.
QStringList servePythonDocs(ThreadedServer &server, int wanted);
// Runs the event loop until done() holds or timeoutMs went by; whether it holds.
bool runUntil(const std::function<bool()> &done, int timeoutMs);
// A window shown with its session's journal in journals, which brings back the
// session a bad end left there; the browsers keep their copies in its folder.
std::unique_ptr<WindowFixture> sessionWindow(WebEngineBrowserFactory &browsers, const QString &journals);
