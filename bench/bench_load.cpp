// Loads N small same-site pages from 127.0.0.1 through the real window, engine
// and scheduler with limit L, and prints how long it took, how much memory the
// whole process tree used and the longest stall of the event loop.
//
//   bench_load [N=100] [L=5]
#include "benchwindow.h"
#include "pageengine.h"
#include "ufVimbrel.h"
#include "webenginebrowser.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    ApplicationArguments arguments(argc, argv);
    QApplication application(arguments.argc(), arguments.argv());
    const int n = argc > 1 ? std::atoi(argv[1]) : 100;
    const int limit = argc > 2 ? std::atoi(argv[2]) : 5;

    ThreadedServer server;
    for (int i = 0; i < n; ++i)
        server.server().setPage(QStringLiteral("/a%1").arg(i), QStringLiteral("Article %1").arg(i), benchPageBody(i));
    if (!server.start())
        return 1;

    BenchWindow bench;
    bench.setLimit(limit);
    for (int i = 0; i < n; ++i)
        bench.window().lbPermanenteList().append(server.url(QStringLiteral("/a%1").arg(i)).toString().toLocal8Bit());

    const qint64 self = QCoreApplication::applicationPid();
    TreeMemory peak;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, &application, [&] {
        const TreeMemory now = processTreeMemory(self);
        peak.pssKiB = std::max(peak.pssKiB, now.pssKiB);
        peak.processes = std::max(peak.processes, now.processes);
    });
    // Reading every process's memory map is not free; a few samples a second suffice.
    sampler.start(250);
    StallMeter stalls;
    stalls.start();
    const qint64 elapsed = bench.openAndWait();
    stalls.stop();
    sampler.stop();
    const TreeMemory last = processTreeMemory(self);
    peak.pssKiB = std::max(peak.pssKiB, last.pssKiB);

    int loaded = 0;
    TabList &tabs = bench.window().engine().PageControl();
    for (int i = 2; i < tabs.count(); ++i)
        loaded += PageOf(tabs.at(i)) && PageOf(tabs.at(i))->Loaded;

    std::printf("pages %d, limit %d: loaded %d in %.2f s, %.1f pages/s\n", n, limit, loaded, elapsed / 1000.0,
                elapsed > 0 ? n * 1000.0 / double(elapsed) : 0.0);
    std::printf("peak Pss of the process tree: %.0f MB over %d processes (engine processes: %d)\n",
                peak.pssKiB / 1024.0, peak.processes, peak.processes - 1);
    std::printf("CPU time: %.2f s in all, %.2f s in the program's own process\n", last.cpuSeconds, last.ownCpuSeconds);
    std::printf("longest event-loop stall: %lld ms\n", static_cast<long long>(stalls.longest()));
    return loaded == n ? 0 : 2;
}
