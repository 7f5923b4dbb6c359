// Opens and loads P pages, ends them all as the Delete key does, and repeats R
// times; prints the process tree's memory and engine processes after each round.
//
//   bench_soak [P=300] [R=10]
#include "application.h"
#include "benchwindow.h"
#include "pageengine.h"
#include "ufVimbrel.h"
#include "webenginebrowser.h"
#include "webenginefactory.h"

#include <QApplication>
#include <QEventLoop>

#include <cstdio>

namespace {

// Lets deferred deletions and the engine's own clean-up run, until the number
// of engine processes is back to what it was or a few seconds have passed.
TreeMemory settle(qint64 self, int baselineProcesses)
{
    QEventLoop loop;
    QTimer poll;
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    TreeMemory now;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        now = processTreeMemory(self);
        if (now.processes <= baselineProcesses)
            loop.quit();
    });
    poll.start(100);
    loop.exec();
    return processTreeMemory(self);
}

} // namespace

int main(int argc, char **argv)
{
    WebApplication application(argc, argv);
    const int pages = argc > 1 ? std::atoi(argv[1]) : 300;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 10;

    ThreadedServer server;
    for (int i = 0; i < pages; ++i)
        server.server().setPage(QStringLiteral("/a%1").arg(i), QStringLiteral("Article %1").arg(i), benchPageBody(i));
    if (!server.start())
        return 1;

    BenchWindow bench;
    for (int i = 0; i < pages; ++i)
        bench.window->lbPermanenteList().append(server.url(QStringLiteral("/a%1").arg(i)).toString().toLocal8Bit());
    PageEngine &engine = bench.window->engine();
    const qint64 self = QCoreApplication::applicationPid();
    const TreeMemory baseline = settle(self, 1 << 30);
    std::printf("baseline: Pss %.0f MB, engine processes %d\n", baseline.pssKiB / 1024.0, baseline.processes - 1);

    double firstPss = 0;
    double previousPss = 0;
    double worstGrowth = 0;
    int worstProcesses = 0;
    for (int round = 1; round <= rounds; ++round) {
        const qint64 elapsed = bench.openAndWait();
        const TreeMemory loaded = processTreeMemory(self);
        // Every page ends as the Delete key on its entry ends it.
        const TabList &tabs = engine.PageControl();
        while (tabs.count() > 2)
            engine.DestroyPage(PageOf(tabs.at(tabs.count() - 1)));
        const TreeMemory after = settle(self, baseline.processes);
        const double pss = after.pssKiB / 1024.0;
        std::printf("round %2d: loaded %d pages in %.2f s, Pss %.0f MB while loaded; after Delete: Pss %.0f MB, "
                    "engine processes %d\n",
                    round, pages, elapsed / 1000.0, loaded.pssKiB / 1024.0, pss, after.processes - 1);
        std::fflush(stdout);
        if (round == 1)
            firstPss = pss;
        else
            worstGrowth = std::max(worstGrowth, (pss - previousPss) / previousPss * 100.0);
        worstProcesses = std::max(worstProcesses, after.processes - baseline.processes);
        previousPss = pss;
    }
    std::printf("after the first round: Pss %.0f MB -> %.0f MB, worst growth per round %.1f %%, "
                "engine processes above baseline at most %d\n",
                firstPss, previousPss, worstGrowth, worstProcesses);
    return 0;
}
