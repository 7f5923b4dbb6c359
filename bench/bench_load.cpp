// Loads N small same-site pages from 127.0.0.1 through the real window, engine
// and scheduler with limit L, and prints how long it took and how much memory
// the whole process tree used.
//
//   bench_load [N=100] [L=5]
#include "errors.h"
#include "pageengine.h"
#include "procstats.h"
#include "spinedit.h"
#include "testserver.h"
#include "ufVimbrel.h"
#include "webenginebrowser.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>

namespace {

class StderrErrors : public ErrorReport
{
public:
    void showError(const QString &text) override { std::fprintf(stderr, "error: %s\n", qPrintable(text)); }
};

class SignalBeeper : public Beeper
{
public:
    void beep() override { ++beeps; }
    int beeps = 0;
};

QString pageBody(int i)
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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    ApplicationArguments arguments(argc, argv);
    QApplication application(arguments.argc(), arguments.argv());
    const int n = argc > 1 ? std::atoi(argv[1]) : 100;
    const int limit = argc > 2 ? std::atoi(argv[2]) : 5;

    // The pages are served from a thread of their own, as another program
    // would serve them, so that serving them takes nothing from the window's thread.
    TestServer server;
    for (int i = 0; i < n; ++i)
        server.setPage(QStringLiteral("/a%1").arg(i), QStringLiteral("Article %1").arg(i), pageBody(i));
    QThread serverThread;
    server.moveToThread(&serverThread);
    serverThread.start();
    bool started = false;
    QMetaObject::invokeMethod(&server, [&] { started = server.start(); }, Qt::BlockingQueuedConnection);
    if (!started)
        return 1;

    QTemporaryDir dir;
    {
        QFile links(dir.filePath(QStringLiteral("Liens.txt")));
        if (!links.open(QIODevice::WriteOnly))
            return 1;
    }
    auto browsers = std::make_unique<WebEngineBrowserFactory>();
    StderrErrors errors;
    SignalBeeper beeper;
    VimbrelServices services;
    services.browsers = browsers.get();
    services.errors = &errors;
    services.beeper = &beeper;
    services.programPath = dir.filePath(QStringLiteral("vimbrel"));
    auto window = std::make_unique<TfVimbrel>(services);
    window->findChild<SpinEdit *>(QStringLiteral("speAttente"))->setValue(limit);
    window->show();

    for (int i = 0; i < n; ++i)
        window->lbPermanenteList().append(server.url(QStringLiteral("/a%1").arg(i)).toString().toLocal8Bit());

    const qint64 self = QCoreApplication::applicationPid();
    TreeMemory peak;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, &application, [&] {
        const TreeMemory now = processTreeMemory(self);
        if (now.pssKiB > peak.pssKiB)
            peak.pssKiB = now.pssKiB;
        if (now.processes > peak.processes)
            peak.processes = now.processes;
    });

    // The longest the event loop went without turning, from a 10 ms heartbeat.
    QElapsedTimer beat;
    qint64 longestGap = 0;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&heartbeat, &QTimer::timeout, &application, [&] {
        longestGap = std::max(longestGap, beat.restart());
    });

    QElapsedTimer clock;
    qint64 elapsed = 0;
    QObject::connect(&window->engine(), &PageEngine::allDone, &application, [&] {
        elapsed = clock.elapsed();
        sampler.stop();
        heartbeat.stop();
        const TreeMemory last = processTreeMemory(self);
        peak.pssKiB = std::max(peak.pssKiB, last.pssKiB);
        peak.cpuSeconds = last.cpuSeconds;
        peak.ownCpuSeconds = last.ownCpuSeconds;
        QTimer::singleShot(0, &application, [&] { QCoreApplication::quit(); });
    });
    QTimer::singleShot(0, &application, [&] {
        // Reading every process's memory map is not free; a few samples a second suffice.
        sampler.start(250);
        heartbeat.start(10);
        beat.start();
        clock.start();
        window->bOpenPermanentClick();
    });
    application.exec();

    int loaded = 0;
    TabList &tabs = window->engine().PageControl();
    for (int i = 2; i < tabs.count(); ++i)
        loaded += PageOf(tabs.at(i)) && PageOf(tabs.at(i))->Loaded;

    std::printf("pages %d, limit %d: loaded %d in %.2f s, %.1f pages/s\n", n, limit, loaded, elapsed / 1000.0,
                elapsed > 0 ? n * 1000.0 / double(elapsed) : 0.0);
    std::printf("peak Pss of the process tree: %.0f MB over %d processes (engine processes: %d)\n",
                peak.pssKiB / 1024.0, peak.processes, peak.processes - 1);
    std::printf("CPU time: %.2f s in all, %.2f s in the program's own process\n", peak.cpuSeconds,
                peak.ownCpuSeconds);
    std::printf("longest event-loop stall: %lld ms\n", static_cast<long long>(longestGap));

    window.reset();
    browsers.reset();
    QMetaObject::invokeMethod(&server, [&] { server.moveToThread(application.thread()); }, Qt::BlockingQueuedConnection);
    serverThread.quit();
    serverThread.wait();
    return loaded == n ? 0 : 2;
}
