// Loads N small same-site pages from 127.0.0.1 through the browser controls alone, L at a
// time, each kept loaded as the program keeps them: no window, no scheduler, no tab row,
// no tree. Set beside bench_load's figures, it tells the browser engine's share of the
// time from the program's.
//
//   bench_engine [N=100] [L=5]
#include "application.h"
#include "benchwindow.h"
#include "webenginebrowser.h"
#include "webenginefactory.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char **argv)
{
    WebApplication application(argc, argv);
    const int n = argc > 1 ? std::atoi(argv[1]) : 100;
    // With a limit of 0 no page would start, and since later pages start only when one completes,
    // the loop would sit idle until its timeout.
    const int limit = std::max(1, argc > 2 ? std::atoi(argv[2]) : 5);

    ThreadedServer server;
    for (int i = 0; i < n; ++i)
        server.server().setPage(QStringLiteral("/a%1").arg(i), QStringLiteral("Article %1").arg(i), benchPageBody(i));
    if (!server.start())
        return 1;

    WebEngineBrowserFactory browsers;
    QObject owner;
    std::vector<BrowserControl *> controls;
    for (int i = 0; i < n; ++i)
        controls.push_back(browsers.createBrowser(&owner));

    QEventLoop loop;
    QElapsedTimer clock;
    FifthSplits fifths(n);
    int started = 0;
    int done = 0;
    // Hands out pages in index order and does nothing once all have started, so a limit above n or
    // a late completion is harmless.
    const auto startNext = [&] {
        if (started < n) {
            const int i = started++;
            controls[size_t(i)]->Navigate(server.url(QStringLiteral("/a%1").arg(i)).toString());
        }
    };
    for (BrowserControl *control : controls) {
        QObject::connect(control, &BrowserControl::DocumentComplete, &loop,
                         [&](BrowserControl *sender, const QString &) {
                             // A completion reported while the control is still busy is not the
                             // end of its page; counting it would start the next page too early
                             // and end the run too soon.
                             if (sender->Busy())
                                 return;
                             // Each finished page starts one more, which keeps the number in
                             // flight at the limit. With n = 100 and limit = 5, pages 0 to 4 start
                             // at once, the first completion starts page 5, the 95th starts page
                             // 99, the next four start nothing and the 100th ends the loop.
                             ++done;
                             fifths.loaded(done);
                             if (done == n)
                                 loop.quit();
                             else
                                 startNext();
                         });
    }
    clock.start();
    for (int i = 0; i < limit; ++i)
        startNext();
    // After ten minutes the loop ends even if pages are missing; done then stays below n and the
    // exit code is 2.
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    loop.exec();
    // Read before the process tree is measured, so that work does not count as loading time.
    const qint64 elapsed = clock.elapsed();
    const TreeMemory memory = processTreeMemory(QCoreApplication::applicationPid());

    std::printf("browser controls alone, pages %d, limit %d: loaded %d in %.2f s, %.1f pages/s\n", n, limit, done,
                elapsed / 1000.0, n * 1000.0 / double(std::max<qint64>(1, elapsed)));
    std::printf("Pss of the process tree: %.0f MB over %d processes\n", memory.pssKiB / 1024.0, memory.processes);
    std::printf("CPU time: %.2f s in all, %.2f s in the program's own process\n", memory.cpuSeconds,
                memory.ownCpuSeconds);
    fifths.print(elapsed);
    return done == n ? 0 : 2;
}
