// The pages' search, through the window. The N documents of python3-doc load
// through the real engine into a session whose index is a file; then G
// generated pages of about 2 KB of words are put in the same index (under
// closed pages of the tree, as the engine hands a page's text over), and
// queries are typed into the search field key by key. Prints:
// - the index's size on disk against the documents' plain text (title,
//   address and text as the engine read them), as the session keeps it (with
//   its log) and merged into one file;
// - per keystroke, the time from the key to the list drawn with its answer,
//   median, 90th percentile and worst, over R rounds of the queries, and the
//   window thread's own work in that time (taken when the list's drawing is
//   done);
// - the longest the window's event loop went without turning while typing
//   (a 1 ms heartbeat, so that a stall reads at most 1 ms longer than the
//   loop was busy: one frame is 16.7 ms), how much of it the window's thread
//   worked, and how long it waited for a processor (Linux only).
//
//   bench_search [N=317] [G=2000] [R=5] [folder to keep a copy of the index in]
#include "application.h"
#include "benchwindow.h"
#include "pageengine.h"
#include "pagesearch.h"
#include "searchindex.h"
#include "searchpanel.h"
#include "searchquery.h"
#include "sessionjournal.h"
#include "ufVimbrel.h"
#include "webenginefactory.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Words drawn as a language draws them: a few very often, most rarely.
class Words
{
public:
    explicit Words(int count) : m_random(20261217)
    {
        static const char *syllables[] = {"ka", "lo",  "mi",  "nu",  "pe",  "ra",  "si",  "to",  "ve",
                                          "zu", "bar", "cor", "dal", "fen", "gir", "hol", "jus", "mar"};
        for (int i = 0; i < count; ++i) {
            QString word;
            const int parts = 2 + int(m_random.bounded(3));
            for (int p = 0; p < parts; ++p)
                word += QLatin1String(syllables[m_random.bounded(int(std::size(syllables)))]);
            m_words.append(word + QString::number(i % 97));
        }
    }
    const QString &any()
    {
        // Zipf-like: the rank's inverse, by rejection.
        for (;;) {
            const int rank = int(m_random.bounded(m_words.size()));
            if (m_random.generateDouble() * (rank + 1) < 1.0)
                return m_words.at(rank);
        }
    }
    QString text(int bytes)
    {
        QString text;
        while (text.size() < bytes)
            text += any() + (m_random.bounded(12) == 0 ? QStringLiteral(". ") : QStringLiteral(" "));
        return text;
    }
    const QString &at(int rank) const { return m_words.at(rank); }

private:
    QRandomGenerator m_random;
    QStringList m_words;
};

qint64 sizeOf(const QStringList &files)
{
    qint64 bytes = 0;
    for (const QString &file : files)
        bytes += QFileInfo(file).size();
    return bytes;
}

} // namespace

int main(int argc, char **argv)
{
    WebApplication application(argc, argv);
    const int wanted = argc > 1 ? std::atoi(argv[1]) : 317;
    const int generated = argc > 2 ? std::atoi(argv[2]) : 2000;
    const int rounds = std::max(1, argc > 3 ? std::atoi(argv[3]) : 5);

    ThreadedServer server;
    const QStringList documents = servePythonDocs(server, wanted);
    if (documents.isEmpty())
        return 1;
    WebEngineBrowserFactory browsers(WebEngineBrowserFactory::Snapshots::None);
    QTemporaryDir journals;
    auto window = sessionWindow(browsers, journals.path());
    PageEngine &engine = window->engine();

    // The documents, read by the engine.
    qint64 textBytes = 0;
    int read = 0;
    QObject::connect(&engine, &PageEngine::pageRead, &engine,
                     [&](const TreeNode *, const QString &title, const QString &address, const QString &text) {
                         textBytes += title.toUtf8().size() + address.toUtf8().size() + text.toUtf8().size();
                         ++read;
                     });
    EntryList &list = window->window->lbPermanenteList();
    for (const QString &document : documents)
        list.append(server.url(document).toString().toLocal8Bit());
    window->setLimitText(QStringLiteral("5"));
    window->window->bOpenPermanentClick();
    const int n = int(documents.size());
    if (!runUntil([&] { return read >= n; }, 900000)) {
        std::printf("only %d of %d documents were read\n", read, n);
        return 1;
    }
    auto *panel = window->window->findChild<SearchPanel *>(QStringLiteral("pRecherche"));
    auto *field = window->window->findChild<QLineEdit *>(QStringLiteral("eRecherche"));
    bool shown = false;
    // When the list was drawn, on the clock of the key typed: the wait for it
    // polls, and would read a few ms late.
    QElapsedTimer keyClock;
    qint64 shownNs = 0;
    qint64 shownCpuNs = 0;
    QObject::connect(panel, &SearchPanel::shown, panel, [&] {
        shown = true;
        shownNs = keyClock.isValid() ? keyClock.nsecsElapsed() : 0;
        shownCpuNs = threadCpuNs();
    });
    // Once the index answers a query, it holds every page put before it.
    const auto settle = [&] {
        shown = false;
        field->setText(QStringLiteral("zzzz%1").arg(QRandomGenerator::global()->generate()));
        runUntil([&] { return shown; }, 60000);
    };
    settle();
    const QString pages = window->window->journal()->pagesFolder();
    const QStringList indexFiles = PageSearch::filesIn(pages);
    const qint64 kept = sizeOf(indexFiles);
    // Merged: the same index as one file, its log written in.
    QTemporaryDir merged;
    for (const QString &file : indexFiles) {
        QFile::copy(file, merged.filePath(QFileInfo(file).fileName()));
        if (argc > 4)
            QFile::copy(file, QDir(QString::fromLocal8Bit(argv[4])).filePath(QFileInfo(file).fileName()));
    }
    qint64 whole = 0;
    {
        SearchIndex index;
        const QString copy = merged.filePath(QFileInfo(indexFiles.first()).fileName());
        if (index.open(copy)) {
            index.optimize();
            index.close();
            whole = QFileInfo(copy).size();
        }
    }
    const qint64 file = QFileInfo(indexFiles.first()).size();
    std::printf("%d documents read: plain text %.1f MB; index file %.1f MB (%.2f x), with its log %.1f MB (%.2f x), "
                "merged %.1f MB (%.2f x)\n",
                n, textBytes / 1e6, file / 1e6, double(file) / double(textBytes), kept / 1e6,
                double(kept) / double(textBytes), whole / 1e6, double(whole) / double(textBytes));

    // The generated pages, under closed nodes of the tree.
    Words words(20000);
    for (int i = 0; i < generated; ++i) {
        const QString address = QStringLiteral("http://127.0.0.1/genere/%1.html").arg(i);
        TreeNode *node = engine.RestorePage(nullptr, QStringLiteral("Page %1").arg(i), address, true, false, false);
        Q_EMIT engine.pageRead(node, QStringLiteral("Page %1 %2").arg(i).arg(words.any()), address, words.text(2000));
    }
    settle();
    std::printf("%d pages in the index\n", n + generated);

    // The engine done with its own work (the pages' copies are written two
    // seconds after they load, and pages let go), so that the figures are the
    // search's.
    drain(5000);
    window->window->resize(1000, 760);
    window->window->searchPages();
    drain(2000);
    const QStringList queries{
        QStringLiteral("asyncio"),
        QStringLiteral("the"),
        QStringLiteral("pars*"),
        QStringLiteral("\"return value\""),
        QStringLiteral("socket timeout"),
        words.at(0),
        words.at(50),
        words.at(5000),
        QStringLiteral("ecole"),
        QStringLiteral("dict keys"),
    };
    std::vector<qint64> latencies;
    // The window thread's own work from each key to its list drawn (us).
    std::vector<qint64> keyWork;
    // Each query's longest stall, and the window's own work in it (us).
    std::vector<qint64> stalls;
    std::vector<qint64> stallWork;
    // And how long the window's thread waited for a processor in it (us).
    std::vector<qint64> stallWaiting;
    double mostWork = 0;
    StallMeter meter(1);
    // The same window left alone as long: what the engine's own work on the
    // window's thread costs with nobody typing, and how late this machine
    // wakes a thread that has nothing to do.
    meter.start();
    drain(5000);
    meter.stop();
    const double idle = meter.longestMs();
    const double idleWork = meter.longestWork();
    for (int r = 0; r < rounds; ++r) {
        for (const QString &query : queries) {
            field->clear();
            drain(50);
            meter.start();
            QString typed;
            for (const QChar c : query) {
                typed += c;
                const bool answered = !SearchQuery::parse(typed).match.isEmpty();
                shown = false;
                keyClock.start();
                const qint64 cpu0 = threadCpuNs();
                QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
                QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
                QApplication::sendEvent(field, &press);
                QApplication::sendEvent(field, &release);
                if (!answered)
                    continue;
                if (!runUntil([&] { return shown; }, 10000))
                    std::printf("no answer for %s\n", qPrintable(typed));
                // A key never answered counts as long as it was waited for.
                latencies.push_back((shown ? shownNs : keyClock.nsecsElapsed()) / 1000);
                keyWork.push_back(((shown ? shownCpuNs : threadCpuNs()) - cpu0) / 1000);
                if (qEnvironmentVariableIsSet("BENCH_SEARCH_EACH") && latencies.back() > 20000)
                    std::printf("  slow key: %s %.1f ms (working %.1f ms of it)\n", qPrintable(typed),
                                latencies.back() / 1000.0, keyWork.back() / 1000.0);
            }
            meter.stop();
            stalls.push_back(qint64(meter.longestMs() * 1000));
            stallWork.push_back(qint64(meter.longestWork() * 1000));
            stallWaiting.push_back(qint64(meter.longestWaiting() * 1000));
            mostWork = std::max(mostWork, meter.mostWork());
            if (qEnvironmentVariableIsSet("BENCH_SEARCH_EACH"))
                std::printf("  %s: stood still %.1f ms (working %.1f ms of it, waiting for a processor %.1f ms; the "
                            "program's other threads working %.1f ms)\n",
                            qPrintable(query), meter.longestMs(), meter.longestWork(), meter.longestWaiting(),
                            meter.longestOthers());
        }
    }
    const Spread keys = spread(latencies);
    std::printf("%zu keystrokes over %lld queries x %d rounds: key to list drawn median %.1f ms, 90%% %.1f ms, "
                "worst %.1f ms\n",
                latencies.size(), static_cast<long long>(queries.size()), rounds, keys.median / 1000.0,
                keys.p90 / 1000.0, keys.worst / 1000.0);
    const Spread work = spread(keyWork);
    std::printf("the window's own work from a key to its list drawn: median %.1f ms, 90%% %.1f ms, worst %.1f ms\n",
                work.median / 1000.0, work.p90 / 1000.0, work.worst / 1000.0);
    const Spread still = spread(stalls);
    const Spread working = spread(stallWork);
    std::printf("longest the window's loop stood still while typing a query: median %.1f ms, 90%% %.1f ms, worst %.1f "
                "ms (left alone for 5 s: %.1f ms)\n",
                still.median / 1000.0, still.p90 / 1000.0, still.worst / 1000.0, idle);
    std::printf("the window's own work in those stalls: median %.1f ms, 90%% %.1f ms, worst %.1f ms; the most in one "
                "turn of its loop %.1f ms (left alone: %.1f ms)\n",
                working.median / 1000.0, working.p90 / 1000.0, working.worst / 1000.0, mostWork, idleWork);
    const Spread waited = spread(stallWaiting);
    std::printf("the window's thread ready but waiting for a processor in those stalls: median %.1f ms, 90%% %.1f ms, "
                "worst %.1f ms\n",
                waited.median / 1000.0, waited.p90 / 1000.0, waited.worst / 1000.0);
    window->window->close();
    return 0;
}
