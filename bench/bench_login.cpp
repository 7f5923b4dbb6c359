// A login question left open does not hold up the list: N small pages load with
// one more page behind a login whose question nobody answers, and, in turn, the
// same N pages alone. Prints, for each, how long the N pages took (the median of
// the rounds, with the range), interleaved A B A B so that the machine's noise
// falls on both alike.
//
//   bench_login [N=40] [L=5] [rounds=5]
#include "application.h"
#include "benchwindow.h"
#include "pageengine.h"
#include "ufVimbrel.h"
#include "webenginefactory.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// From opening the list until n pages have loaded.
qint64 loadList(WebEngineBrowserFactory &browsers, ThreadedServer &server, int n, int limit, bool withLogin)
{
    BenchWindow window(&browsers);
    window.setLimitText(QString::number(limit));
    EntryList &list = window.window->lbPermanenteList();
    for (int i = 0; i < n; ++i) {
        if (withLogin && i == limit)
            list.append(server.url(QStringLiteral("/private")).toString().toLocal8Bit());
        list.append(server.url(QStringLiteral("/a%1").arg(i)).toString().toLocal8Bit());
    }
    QElapsedTimer clock;
    clock.start();
    window.window->bOpenPermanentClick();
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (window.engine().counts().loaded >= n || clock.elapsed() > 600000)
            loop.quit();
    });
    poll.start(5);
    loop.exec();
    return window.engine().counts().loaded >= n ? clock.elapsed() : -1;
}

void print(const char *what, std::vector<qint64> times)
{
    std::sort(times.begin(), times.end());
    std::printf("%-32s median %6lld ms  [%lld–%lld]\n", what, static_cast<long long>(times[times.size() / 2]),
                static_cast<long long>(times.front()), static_cast<long long>(times.back()));
}

} // namespace

int main(int argc, char **argv)
{
    WebApplication application(argc, argv);
    const int n = argc > 1 ? std::atoi(argv[1]) : 40;
    const int limit = argc > 2 ? std::atoi(argv[2]) : 5;
    const int rounds = std::max(1, argc > 3 ? std::atoi(argv[3]) : 5);

    ThreadedServer server;
    for (int i = 0; i < n; ++i)
        server.server().setPage(QStringLiteral("/a%1").arg(i), QStringLiteral("Article %1").arg(i), benchPageBody(i));
    TestRoute inside;
    inside.body = "<html><head><title>Inside</title></head><body>in</body></html>";
    inside.basicCredentials = "ann:secret";
    server.server().setRoute(QStringLiteral("/private"), inside);
    if (!server.start())
        return 1;

    WebEngineBrowserFactory browsers;
    // The question is asked and left open: its answer never comes.
    int asked = 0;
    browsers.setLoginAsker([&](const LoginRequest &, const LoginBook::Reply &) { ++asked; });

    std::vector<qint64> open;
    std::vector<qint64> alone;
    for (int round = 0; round < rounds; ++round) {
        for (bool withLogin : {true, false}) {
            const qint64 took = loadList(browsers, server, n, limit, withLogin);
            if (took < 0) {
                std::printf("round %d: the %d pages did not load\n", round + 1, n);
                return 1;
            }
            (withLogin ? open : alone).push_back(took);
            drain(200);
        }
    }
    std::printf("%d pages, limit %d, %d rounds; the login asked %d times\n", n, limit, rounds, asked);
    print("with a login question left open", open);
    print("without the login page", alone);
    return 0;
}
