// Serves hostile pages from 127.0.0.1 for a fixed time, with "Intercepter"
// checked and unchecked, and prints for each: the pages made, the Pss of the
// whole process tree once the hostile page itself has loaded (or at the start,
// for a page that never does) and at the end, and the longest event-loop stall.
//
//   bench_hostile [SECONDS=60]                 every case, each in a process of its own
//   bench_hostile SECONDS KIND checked|unchecked
//
// Kinds: refresh (a meta refresh every 0.1 s), timer (a script that moves the
// page to a new address every 50 ms), popups (window.open 1,000 times with no
// click), stream (a server that never ends its answer; the line also says when
// the page completed, if it did).
#include "application.h"
#include "benchwindow.h"
#include "pageengine.h"
#include "ufVimbrel.h"
#include "webenginebrowser.h"
#include "webenginefactory.h"

#include <QApplication>
#include <QCheckBox>
#include <QProcess>

#include <cstdio>

namespace {

const QStringList Kinds{QStringLiteral("refresh"), QStringLiteral("timer"), QStringLiteral("popups"),
                        QStringLiteral("stream")};

TestRoute hostileRoute(const QString &kind)
{
    TestRoute route;
    QString head;
    QString body = QStringLiteral("hostile");
    if (kind == QLatin1String("refresh"))
        head = QStringLiteral("<meta http-equiv='refresh' content='0.1'>");
    else if (kind == QLatin1String("timer"))
        body = QStringLiteral("<script>var n = 0; setInterval(function() {"
                              " location.href = '/hostile?' + (++n) + Math.random(); }, 50);</script>");
    else if (kind == QLatin1String("popups"))
        body = QStringLiteral("<script>for (var i = 0; i < 1000; ++i) window.open('/hostile?' + i);</script>");
    else
        route.hold = true;
    route.body = (QStringLiteral("<html><head><title>Hostile</title>") + head + QStringLiteral("</head><body>") + body
                  + QStringLiteral("</body></html>"))
                     .toUtf8();
    return route;
}

int runCase(QApplication &application, int seconds, const QString &kind, bool intercept)
{
    ThreadedServer server;
    server.server().setDefault(hostileRoute(kind));
    if (!server.start())
        return 1;
    BenchWindow bench;
    bench.window->findChild<QCheckBox *>(QStringLiteral("cbIntercepter"))->setChecked(intercept);
    bench.window->lbPermanenteList().append(server.url(QStringLiteral("/hostile")).toString().toLocal8Bit());
    drain(500);
    const qint64 self = QCoreApplication::applicationPid();
    TreeMemory start = processTreeMemory(self);
    PeakMemory memory;
    memory.start();
    // What the page's behaviour adds is measured from its own first load.
    QTimer baseline;
    QObject::connect(&baseline, &QTimer::timeout, &application, [&] {
        const TPage *page = PageOf(bench.window->engine().PageControl().at(2));
        if (page && page->Loaded) {
            start = processTreeMemory(self);
            baseline.stop();
        }
    });
    baseline.start(20);
    PageEngine &engine = bench.window->engine();
    QElapsedTimer clock;
    qint64 completedAt = -1;
    QObject::connect(&engine, &PageEngine::allDone, &application, [&] {
        if (completedAt < 0)
            completedAt = clock.elapsed();
    });
    StallMeter stalls;
    stalls.start();
    clock.start();
    bench.window->bOpenPermanentClick();
    drain(seconds * 1000);
    stalls.stop();
    memory.stop();
    const TreeMemory end = processTreeMemory(self);
    std::printf(
        "%-8s %-9s %3d s: pages made %4d, Pss %4lld MB -> %4lld MB (peak %4lld, growth %+lld MB), longest stall "
        "%4lld ms",
        qPrintable(kind), intercept ? "checked" : "unchecked", seconds, engine.livePageCount() - 1, start.pssKiB / 1024,
        end.pssKiB / 1024, memory.peak().pssKiB / 1024, (end.pssKiB - start.pssKiB) / 1024, stalls.longest());
    if (kind == QLatin1String("stream"))
        std::printf(completedAt < 0 ? ", page still loading" : ", page completed after %.1f s", completedAt / 1000.0);
    std::printf("\n");
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    WebApplication application(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    if (argc > 3)
        return runCase(application, seconds, QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]) == "checked");

    // Each case in a fresh process: one hostile page must not weigh on the next.
    for (const QString &kind : Kinds) {
        for (const char *state : {"checked", "unchecked"}) {
            QProcess process;
            process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            process.start(QCoreApplication::applicationFilePath(),
                          {QString::number(seconds), kind, QString::fromLatin1(state)});
            process.waitForFinished(-1);
            std::fputs(process.readAllStandardOutput().constData(), stdout);
            std::fflush(stdout);
        }
    }
    return 0;
}
