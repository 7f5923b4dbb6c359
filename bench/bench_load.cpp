// Loads N small same-site pages from 127.0.0.1 through the real window, engine
// and scheduler with limit L, and prints how long it took, how much memory the
// whole process tree used and the longest stall of the event loop.
//
//   bench_load [N=100] [L=5] [S=1]
//
// With S > 1 the pages come from S sites (servers on 127.0.0.2, 127.0.0.3, ...),
// one page of each in turn.
#include "application.h"
#include "benchwindow.h"
#include "pageengine.h"
#include "ufVimbrel.h"
#include "webenginebrowser.h"
#include "webenginefactory.h"

#include <QApplication>

#include <cstdio>
#include <memory>
#include <vector>

int main(int argc, char **argv)
{
    WebApplication application(argc, argv);
    const int n = argc > 1 ? std::atoi(argv[1]) : 100;
    const int limit = argc > 2 ? std::atoi(argv[2]) : 5;
    const int sites = std::max(1, argc > 3 ? std::atoi(argv[3]) : 1);

    std::vector<std::unique_ptr<ThreadedServer>> servers;
    for (int s = 0; s < sites; ++s) {
        auto server = std::make_unique<ThreadedServer>();
        for (int i = s; i < n; i += sites)
            server->server().setPage(QStringLiteral("/a%1").arg(i), QStringLiteral("Article %1").arg(i),
                                     benchPageBody(i));
        const QHostAddress address =
            sites == 1 ? QHostAddress(QHostAddress::LocalHost) : QHostAddress(quint32(0x7F000002u + quint32(s)));
        if (!server->start(address))
            return 1;
        servers.push_back(std::move(server));
    }

    BenchWindow bench;
    bench.setLimit(limit);
    for (int i = 0; i < n; ++i) {
        const QUrl url = servers[size_t(i % sites)]->url(QStringLiteral("/a%1").arg(i));
        bench.window->lbPermanenteList().append(url.toString().toLocal8Bit());
    }

    const qint64 self = QCoreApplication::applicationPid();
    PeakMemory memory;
    memory.start();
    FifthSplits fifths(n);
    QTimer splitter;
    QObject::connect(&splitter, &QTimer::timeout, &application, [&] { fifths.loaded(bench.engine().counts().loaded); });
    splitter.start(50);
    StallMeter stalls;
    stalls.start();
    const qint64 elapsed = bench.openAndWait();
    stalls.stop();
    memory.stop();
    splitter.stop();
    const TreeMemory last = processTreeMemory(self);
    const TreeMemory &peak = memory.peak();

    // Loaded pages sitting in hidden tabs should cost nothing while the reader reads.
    drain(3000);
    const TreeMemory afterIdle = processTreeMemory(self);

    const int loaded = bench.engine().counts().loaded;

    std::printf("sites %d, ", sites);
    std::printf("pages %d, limit %d: loaded %d in %.2f s, %.1f pages/s\n", n, limit, loaded, elapsed / 1000.0,
                elapsed > 0 ? n * 1000.0 / double(elapsed) : 0.0);
    std::printf("peak Pss of the process tree: %.0f MB over %d processes (engine processes: %d)\n",
                peak.pssKiB / 1024.0, peak.processes, peak.processes - 1);
    std::printf("CPU time: %.2f s in all, %.2f s in the program's own process\n", last.cpuSeconds, last.ownCpuSeconds);
    std::printf("CPU time over 3 s idle once loaded: %.2f s in all, %.2f s in the program's own process\n",
                afterIdle.cpuSeconds - last.cpuSeconds, afterIdle.ownCpuSeconds - last.ownCpuSeconds);
    fifths.print(elapsed);
    std::printf("longest event-loop stall: %lld ms\n", static_cast<long long>(stalls.longest()));
    return loaded == n ? 0 : 2;
}
