// The program at scale, without loading anything:
//  - "Ouvrir la liste" on 10,000 entries with the limit at 0: total time, the
//    longest stall of the event loop, and the program's memory growth;
//  - one scheduler pass with those 10,000 pages;
//  - loading and saving a 10,000-entry links file;
//  - the tree saved as bookmarks and as an outline, at 2,000 pages and at N;
//  - the session's journal written with N entries and N pages, and the
//    longest stall while changes keep coming for three seconds;
//  - the window's own work per loaded page (scheduler, tab row, tree, counters) at
//    limit 5, with browsers that complete at once: 100, 500 and 2,000 pages.
//
//   bench_scale [N=10000]
#include "application.h"
#include "benchwindow.h"
#include "linksfile.h"
#include "pageengine.h"
#include "sessionjournal.h"
#include "testservices.h"
#include "treeexport.h"
#include "ufVimbrel.h"
#include "webenginebrowser.h"
#include "webenginefactory.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char **argv)
{
    WebApplication application(argc, argv);
    const int n = argc > 1 ? std::atoi(argv[1]) : 10000;
    const qint64 self = QCoreApplication::applicationPid();

    BenchWindow bench;
    bench.setLimit(0);
    TfVimbrel &window = *bench.window;
    PageEngine &engine = window.engine();
    for (int i = 0; i < n; ++i)
        window.lbPermanenteList().append("http://127.0.0.1:9/page/" + QByteArray::number(i));
    drain(500);

    // Opening the list, with the tree tab shown so that its view has the work to do.
    window.bArbreClick();
    drain(200);
    const qint64 rssBefore = residentKiB(self);
    StallMeter stalls;
    stalls.start();
    QElapsedTimer clock;
    clock.start();
    window.bOpenPermanentClick();
    const qint64 openMs = clock.elapsed();
    drain(1000);
    stalls.stop();
    const qint64 rssAfter = residentKiB(self);
    std::printf("open %d entries at limit 0: %lld ms in OpenList, longest stall %lld ms, memory +%.1f MB "
                "(%.2f KB per waiting page)\n",
                n, static_cast<long long>(openMs), static_cast<long long>(stalls.longest()),
                (rssAfter - rssBefore) / 1024.0, double(rssAfter - rssBefore) / n);
    std::printf("  pages %d, tabs %d, tree roots %d, queued %d\n", engine.livePageCount(), engine.PageControl().count(),
                engine.tvArbre().rootCount(), engine.lbAttente().count());

    // Switching tabs and stepping through the tree with that many pages.
    stalls.start();
    window.bListesClick();
    drain(300);
    window.bArbreClick();
    drain(300);
    stalls.stop();
    std::printf("switching to the lists and back to the tree: longest stall %lld ms\n",
                static_cast<long long>(stalls.longest()));

    // One scheduler pass over all the pages.
    const int passes = 200;
    clock.start();
    for (int i = 0; i < passes; ++i)
        engine.LoadNext();
    const double passUs = clock.nsecsElapsed() / 1000.0 / passes;
    std::printf("LoadNext with %d pages: %.1f us a pass\n", engine.livePageCount(), passUs);

    // The tree's exports, at 2,000 pages (a branch of 2,000 under one root)
    // and at every page.
    for (const int pages : {2000, n}) {
        std::vector<const TreeNode *> roots;
        for (int i = 0; i < std::min(pages, engine.tvArbre().rootCount()); ++i)
            roots.push_back(engine.tvArbre().root(i));
        clock.start();
        const qsizetype bookmarkChars = TreeExport::bookmarks(roots).size();
        const qint64 bookmarksUs = clock.nsecsElapsed() / 1000;
        clock.start();
        const qsizetype outlineChars = TreeExport::outline(roots).size();
        const qint64 outlineUs = clock.nsecsElapsed() / 1000;
        std::printf("tree of %zu pages: bookmarks in %.2f ms (%lld KB), outline in %.2f ms (%lld KB)\n", roots.size(),
                    bookmarksUs / 1000.0, static_cast<long long>(bookmarkChars / 1024), outlineUs / 1000.0,
                    static_cast<long long>(outlineChars / 1024));
    }

    // The session's journal with every entry and every page.
    {
        RecordingErrorReport journalErrors;
        SessionJournal journal(
            bench.dir.filePath(QStringLiteral("sessions")), [&] { return window.captureSession(); }, journalErrors);
        journal.start();
        clock.start();
        const Session captured = window.captureSession();
        const qint64 captureUs = clock.nsecsElapsed() / 1000;
        clock.start();
        journal.writeNow();
        const qint64 writeUs = clock.nsecsElapsed() / 1000;
        // A change every 20 ms for three seconds: written about once a second.
        StallMeter journalStalls;
        journalStalls.start();
        QTimer changes;
        QObject::connect(&changes, &QTimer::timeout, &journal, [&] { journal.changed(); });
        changes.start(20);
        drain(3000);
        changes.stop();
        journalStalls.stop();
        std::printf("journal of %lld entries and %zu pages: captured in %.2f ms, written in %.2f ms (%lld KB); "
                    "changes every 20 ms for 3 s: %d writes, longest stall %lld ms%s\n",
                    static_cast<long long>(captured.permanent.size() + captured.provisional.size()),
                    captured.pages.size(), captureUs / 1000.0, writeUs / 1000.0,
                    static_cast<long long>(QFileInfo(journal.path()).size() / 1024), journal.writes() - 1,
                    static_cast<long long>(journalStalls.longest()), journalErrors.errors.isEmpty() ? "" : " (errors)");
        journal.finish();
    }

    // The links file.
    QList<Text> entries;
    for (const ListEntry &entry : window.lbPermanenteList().entries())
        entries.append(entry.text);
    const QString path = bench.dir.filePath(QStringLiteral("big.txt"));
    clock.start();
    saveLinksFile(path, entries);
    const qint64 saveUs = clock.nsecsElapsed() / 1000;
    clock.start();
    const QList<Text> loaded = loadLinksFile(path);
    QList<ListEntry> listed;
    listed.reserve(loaded.size());
    for (const Text &text : loaded)
        listed.append(ListEntry{text, nullptr});
    window.lbPermanenteList().replaceAll(listed);
    const qint64 loadUs = clock.nsecsElapsed() / 1000;
    std::printf("links file of %lld entries: saved in %.2f ms, loaded into the list in %.2f ms\n",
                static_cast<long long>(loaded.size()), saveUs / 1000.0, loadUs / 1000.0);

    // The program's own cost per loaded page must not grow with the pages already loaded.
    std::printf("the window's own work per loaded page, browsers completing at once, limit 5, tree in view:\n");
    double per100 = 0;
    for (const int pages : {100, 500, 2000}) {
        InstantBrowserFactory instant;
        BenchWindow quick(&instant);
        quick.setLimit(5);
        for (int i = 0; i < pages; ++i)
            quick.window->lbPermanenteList().append("http://127.0.0.1:9/p/" + QByteArray::number(i));
        quick.window->bArbreClick();
        drain(200);
        StallMeter quickStalls;
        quickStalls.start();
        const qint64 ms = quick.openAndWait();
        quickStalls.stop();
        const double usPerPage = ms * 1000.0 / pages;
        if (pages == 100)
            per100 = ms;
        std::printf("  %d pages: %lld ms, %.0f us a page, %.2f times the time for 100, longest stall %lld ms\n", pages,
                    static_cast<long long>(ms), usPerPage, per100 > 0 ? ms / per100 : 0.0,
                    static_cast<long long>(quickStalls.longest()));
    }
    return 0;
}
