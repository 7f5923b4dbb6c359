// A session brought back after a bad end, from the pages kept on disk: N
// documents of python3-doc load through the window, their copies are named in
// the journal, and the program ends badly (its journal and its folder are left
// as a kill leaves them). A second window brings the session back. Prints, per
// round and as medians with ranges: how long the N pages took to load from the
// site; how long until all N read as loaded again; how long to show each of
// them once, one after another, from its copy; and how many requests reached
// the site meanwhile (none is the aim).
//
//   bench_restore [N=317] [L=5] [rounds=3]
#include "application.h"
#include "benchwindow.h"
#include "pageengine.h"
#include "sessionjournal.h"
#include "ufVimbrel.h"
#include "webenginebrowser.h"
#include "webenginefactory.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

struct Round
{
    qint64 load = -1;
    qint64 back = -1;
    qint64 shown = -1;
    int requests = 0;
    qint64 keptBytes = 0;
};

Round runRound(WebEngineBrowserFactory &browsers, ThreadedServer &server, const QStringList &documents, int limit)
{
    Round round;
    QTemporaryDir first;
    QTemporaryDir after;
    const int n = int(documents.size());
    {
        auto window = sessionWindow(browsers, first.path());
        window->setLimitText(QString::number(limit));
        EntryList &list = window->window->lbPermanenteList();
        for (const QString &document : documents)
            list.append(server.url(document).toString().toLocal8Bit());
        QElapsedTimer clock;
        clock.start();
        window->window->bOpenPermanentClick();
        if (!runUntil([&] { return window->engine().counts().loaded >= n; }, 900000))
            return round;
        round.load = clock.elapsed();
        const auto allKept = [&] {
            for (int tab = 2; tab < window->tabs().count(); ++tab) {
                const TPage *page = window->pageAt(tab);
                if (page && page->Loaded && !page->Outcome.failed() && page->Browser->keptDocument().isEmpty())
                    return false;
            }
            return true;
        };
        if (!runUntil(allKept, 120000))
            std::printf("not every page was kept\n");
        SessionJournal *journal = window->window->journal();
        journal->writeNow();
        round.keptBytes = browsers.snapshotBytes();
        // What a kill leaves: the journal and its folder, the lock's program gone.
        const QString pages = journal->pagesFolder();
        const QString copy = after.filePath(QFileInfo(journal->path()).fileName());
        QFile::copy(journal->path(), copy);
        QDir().mkpath(SessionJournal::pagesFolderOf(copy));
        for (const QString &name : QDir(pages).entryList(QDir::Files))
            QFile::copy(QDir(pages).filePath(name), QDir(SessionJournal::pagesFolderOf(copy)).filePath(name));
    }
    drain(500);

    const int asked = server.server().requests().size();
    QElapsedTimer clock;
    clock.start();
    auto window = sessionWindow(browsers, after.path());
    if (!runUntil([&] { return window->engine().counts().loaded >= n; }, 900000))
        return round;
    round.back = clock.elapsed();
    // Each page shown once, from its copy.
    clock.restart();
    for (int tab = 2; tab < window->tabs().count(); ++tab) {
        const TPage *page = window->pageAt(tab);
        window->engine().ShowPage(page);
        auto *browser = qobject_cast<WebEngineBrowser *>(page->Browser.data());
        runUntil([&] { return browser && !browser->restoring() && !browser->discarded(); }, 60000);
    }
    round.shown = clock.elapsed();
    round.requests = server.server().requests().size() - asked;
    window->window->close();
    return round;
}

void print(const char *what, std::vector<qint64> values, const char *unit)
{
    std::sort(values.begin(), values.end());
    std::printf("%-44s median %8lld %s  [%lld–%lld]\n", what, static_cast<long long>(values[values.size() / 2]), unit,
                static_cast<long long>(values.front()), static_cast<long long>(values.back()));
}

} // namespace

int main(int argc, char **argv)
{
    WebApplication application(argc, argv);
    const int wanted = argc > 1 ? std::atoi(argv[1]) : 317;
    const int limit = argc > 2 ? std::atoi(argv[2]) : 5;
    const int rounds = std::max(1, argc > 3 ? std::atoi(argv[3]) : 3);

    ThreadedServer server;
    const QStringList documents = servePythonDocs(server, wanted);
    if (documents.isEmpty())
        return 1;
    WebEngineBrowserFactory browsers(WebEngineBrowserFactory::Snapshots::None);

    std::vector<qint64> load, back, shown, requests, kb;
    for (int r = 0; r < rounds; ++r) {
        const Round round = runRound(browsers, server, documents, limit);
        if (round.load < 0 || round.back < 0) {
            std::printf("round %d: the pages did not load or come back\n", r + 1);
            return 1;
        }
        std::printf("round %d: loaded in %lld ms, back in %lld ms, each shown once in %lld ms, %d requests, "
                    "%lld KB kept\n",
                    r + 1, static_cast<long long>(round.load), static_cast<long long>(round.back),
                    static_cast<long long>(round.shown), round.requests,
                    static_cast<long long>(round.keptBytes / 1024));
        load.push_back(round.load);
        back.push_back(round.back);
        shown.push_back(round.shown);
        requests.push_back(round.requests);
        kb.push_back(round.keptBytes / 1024 / std::max<qsizetype>(1, documents.size()));
        drain(200);
    }
    std::printf("%lld documents, limit %d, %d rounds\n", static_cast<long long>(documents.size()), limit, rounds);
    print("loaded from the site", load, "ms");
    print("back as loaded after the bad end", back, "ms");
    print("each page then shown once, from disk", shown, "ms");
    print("requests to the site while coming back", requests, "");
    print("kept on disk, a page", kb, "KB");
    return 0;
}
