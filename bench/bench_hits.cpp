// The search list's drawing alone: a window-sized list of hits (a title, an
// address and a snippet with its words marked, as the index answers) drawn
// again and again, as typing does, on the window's thread. Prints the time
// and the thread's own work per full drawing of the list, median and worst,
// first with the same hits each time (a repaint) and then with every second
// drawing answering another query (other snippets, the same pages).
//
//   bench_hits [drawings=300] [width=890] [height=360]
#include "benchwindow.h"
#include "hitdelegate.h"
#include "procstats.h"
#include "searchpanel.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const char *const Words[] = {
    "the",   "socket",    "module", "provides", "access",    "to",   "BSD",        "interface", "it",
    "is",    "available", "on",     "all",      "modern",    "Unix", "systems",    "Windows",   "timeout",
    "value", "returned",  "raises", "an",       "exception", "when", "connection", "closed",    "peer",
    "école", "données",   "réseau", "asyncio",  "event",     "loop", "coroutine",  "awaitable", "task",
};

QString snippetAround(int seed, const QString &found, QList<std::pair<int, int>> &marks)
{
    QString text = QStringLiteral("…");
    for (int i = 0; i < 24; ++i) {
        if (i == 6 || i == 17) {
            marks.append({int(text.size()), int(found.size())});
            text += found;
        } else {
            text += QString::fromUtf8(Words[(seed * 7 + i * 13) % std::size(Words)]);
        }
        text += i % 9 == 8 ? QStringLiteral(". ") : QStringLiteral(" ");
    }
    return text + QStringLiteral("…");
}

QList<PageHit> hitsFor(const QString &found, int count)
{
    QList<PageHit> hits;
    for (int i = 0; i < count; ++i) {
        PageHit page;
        page.hit.key = i;
        page.hit.title = QStringLiteral("%1 — %2 and its %3 — Python 3.11 documentation")
                             .arg(QString::fromUtf8(Words[i % std::size(Words)]),
                                  QString::fromUtf8(Words[(i * 5) % std::size(Words)]),
                                  QString::fromUtf8(Words[(i * 11) % std::size(Words)]));
        page.hit.address = QStringLiteral("http://127.0.0.1/python3.11/library/%1-%2.html")
                               .arg(QString::fromUtf8(Words[(i * 3) % std::size(Words)]))
                               .arg(i);
        page.hit.snippet = snippetAround(i, found, page.hit.marks);
        hits.append(page);
    }
    return hits;
}

struct PaintCounter : QObject
{
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
    int count = 0;
};

struct Figures
{
    std::vector<qint64> wallUs;
    std::vector<qint64> workUs;
};

void print(const char *what, const Figures &figures)
{
    const Spread wall = spread(figures.wallUs);
    const Spread work = spread(figures.workUs);
    std::printf("%s: drawn in median %.2f ms (90%% %.2f, worst %.2f), own work median %.2f ms (worst %.2f)\n", what,
                wall.median / 1000.0, wall.p90 / 1000.0, wall.worst / 1000.0, work.median / 1000.0,
                work.worst / 1000.0);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int drawings = argc > 1 ? std::max(2, atoi(argv[1])) : 300;
    const int width = argc > 2 ? atoi(argv[2]) : 890;
    const int height = argc > 3 ? atoi(argv[3]) : 360;

    SearchResultsModel model;
    HitListView list;
    list.setModel(&model);
    list.setItemDelegate(new HitDelegate(&list));
    list.setUniformItemSizes(true);
    list.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list.resize(width, height);
    list.show();
    while (!list.windowHandle() || !list.windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    HitDelegate::warmUp(list.font());

    const QList<PageHit> first = hitsFor(QStringLiteral("socket"), 200);
    const QList<PageHit> second = hitsFor(QStringLiteral("sockets"), 200);
    model.setHits(first);
    list.setCurrentIndex(model.index(0));
    list.viewport()->repaint();

    PaintCounter paints;
    list.viewport()->installEventFilter(&paints);
    for (const bool otherQuery : {false, true}) {
        Figures figures;
        paints.count = 0;
        for (int i = 0; i < drawings; ++i) {
            QElapsedTimer clock;
            clock.start();
            const qint64 work = threadCpuNs();
            if (otherQuery) {
                // As the search panel takes an answer: everything the list
                // does with it, to the loop having nothing left to do.
                model.setHits(i % 2 ? second : first);
                list.setCurrentIndex(model.index(0));
                while (QAbstractEventDispatcher::instance()->processEvents(QEventLoop::AllEvents)) {
                }
            } else {
                list.viewport()->repaint();
            }
            figures.wallUs.push_back(clock.nsecsElapsed() / 1000);
            figures.workUs.push_back((threadCpuNs() - work) / 1000);
        }
        print(otherQuery ? "another query each time" : "the same hits again", figures);
        std::printf("  the list drawn %.2f times each\n", double(paints.count) / drawings);
    }
    {
        // The snippets of rows below the list's bottom, coming in later.
        paints.count = 0;
        QList<PageHit> later = second.mid(8, 4);
        model.addSnippets(later);
        while (QAbstractEventDispatcher::instance()->processEvents(QEventLoop::AllEvents)) {
        }
        std::printf("  snippets of rows out of sight: the list drawn %d times\n", paints.count);
    }
    return 0;
}
