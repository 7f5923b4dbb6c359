// The engine's floor: the same pages at the same limit through Qt WebEngine
// alone, started as the program starts it and with its profile's settings,
// but with none of the program's own (no window, no tabs, no tree, no budget,
// no copies kept). Each page is kept loaded, as the program keeps them.
//
//   bare_loader ADDRESSES_FILE [L=5] [--views]
//
// ADDRESSES_FILE holds one address a line. With --views each page has a view
// of its own, 1000x700, never shown; without, pages have none. Prints
// "loaded N in T s" (from the first load asked to the last one finished), then
// keeps every page until its standard input ends, for its memory to be read.
#include "application.h"
#include "webenginefactory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char **argv)
{
    WebApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: bare_loader ADDRESSES_FILE [L=5] [--views]\n");
        return 2;
    }
    QFile file(arguments.at(1));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(arguments.at(1)));
        return 2;
    }
    QList<QUrl> addresses;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (!line.trimmed().isEmpty())
            addresses.append(QUrl::fromUserInput(QString::fromUtf8(line.trimmed())));
    }
    const int limit = std::max(1, arguments.size() > 2 ? arguments.at(2).toInt() : 5);
    const bool views = arguments.contains(QStringLiteral("--views"));

    QWebEngineProfile profile;
    applyProfileSettings(profile);
    std::vector<std::unique_ptr<QWebEngineView>> shown;
    std::vector<std::unique_ptr<QWebEnginePage>> pages;
    int started = 0;
    int finished = 0;
    QElapsedTimer clock;
    std::function<void()> startMore = [&] {
        while (started < addresses.size() && started - finished < limit) {
            auto page = std::make_unique<QWebEnginePage>(&profile);
            // A page's first load ends it; what its document does afterwards is its own.
            QObject::connect(
                page.get(), &QWebEnginePage::loadFinished, &application,
                [&](bool) {
                    ++finished;
                    if (finished == addresses.size())
                        QCoreApplication::quit();
                    else
                        startMore();
                },
                Qt::SingleShotConnection);
            if (views) {
                auto view = std::make_unique<QWebEngineView>();
                view->resize(1000, 700);
                view->setPage(page.get());
                shown.push_back(std::move(view));
            }
            page->load(addresses.at(started++));
            pages.push_back(std::move(page));
        }
    };
    clock.start();
    startMore();
    if (!addresses.isEmpty())
        application.exec();
    std::printf("loaded %d in %.2f s\n", finished, clock.nsecsElapsed() / 1e9);
    std::fflush(stdout);
    std::thread waiting([&application] {
        for (std::string line; std::getline(std::cin, line);) {
        }
        QMetaObject::invokeMethod(&application, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    application.exec();
    waiting.join();
    // The views go before their pages, the pages before their profile.
    shown.clear();
    pages.clear();
    return 0;
}
