// Loads N pages at limit 5 through the real window and engine and prints the wall
// time, the peak and final memory of the whole process tree, and the number of
// engine processes; then brings discarded pages back into view and prints how
// long each took and whether it came back where the reader left it.
//
//   bench_pages KIND N [HOSTS=1] [BUDGET=default]
//
// KIND is "small" (a heading, a few paragraphs) or "heavy" (about 100 KB of text
// with a shared stylesheet and script, like a documentation site). With HOSTS > 1
// the pages are spread over that many host names, all resolved to 127.0.0.1 by
// the engine. BUDGET is the number of loaded pages kept alive out of view; -1
// keeps them all. With VIMBREL_NO_SNAPSHOTS set, pages let go keep nothing on
// disk and come back from the site, for comparisons.
#include "application.h"
#include "benchwindow.h"
#include "pageengine.h"
#include "ufVimbrel.h"
#include "webenginebrowser.h"
#include "webenginefactory.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

QString heavyStyle()
{
    QString css;
    for (int i = 0; i < 300; ++i)
        css += QStringLiteral(".c%1 { margin: %2px 0; padding: 2px %3px; color: #%4; }\n")
                   .arg(i)
                   .arg(i % 7)
                   .arg(i % 5)
                   .arg(QString::number(0x202020 + i * 97, 16));
    css += QStringLiteral("body { font: 15px/1.5 sans-serif; max-width: 60em; margin: auto; }\n"
                          "nav { position: sticky; top: 0; background: #eee; }\n"
                          "pre { background: #f6f6f6; overflow: auto; }\n");
    return css;
}

QString heavyScript()
{
    // What such sites run on load: a table of contents built from the headings,
    // and a handler on every link.
    QString js = QStringLiteral("document.addEventListener('DOMContentLoaded', function() {"
                                " var toc = document.createElement('ol');"
                                " document.querySelectorAll('h2').forEach(function(h, i) {"
                                "  h.id = 's' + i; var li = document.createElement('li');"
                                "  li.textContent = h.textContent; toc.appendChild(li); });"
                                " document.querySelector('nav').appendChild(toc);"
                                " document.querySelectorAll('a').forEach(function(a) {"
                                "  a.addEventListener('mouseover', function() { a.dataset.seen = '1'; }); });"
                                "});\n");
    for (int i = 0; i < 400; ++i)
        js += QStringLiteral("function helper%1(x) { return x * %1 + %2; }\n").arg(i).arg(i % 13);
    return js;
}

QByteArray heavyPage(int i)
{
    QString html = QStringLiteral("<!doctype html><html><head><meta charset=utf-8><title>Manual %1</title>"
                                  "<link rel=stylesheet href='/style.css'><script src='/app.js'></script>"
                                  "</head><body><nav><a href='/a%2'>next</a> <a href='/a%3'>previous</a></nav>"
                                  "<h1>Manual page %1</h1>")
                       .arg(i)
                       .arg(i + 1)
                       .arg(i - 1);
    for (int s = 0; s < 20; ++s) {
        html += QStringLiteral("<h2>Section %1</h2>").arg(s);
        for (int p = 0; p < 5; ++p)
            html += QStringLiteral("<p class=c%1>Paragraph %2 of section %3 of page %4. The function "
                                   "<code>helper%2</code> takes a value and returns another; see "
                                   "<a href='/a%5#s%3'>the next page</a> for the options it accepts, their "
                                   "defaults and the errors it reports. Lorem ipsum dolor sit amet, consectetur "
                                   "adipiscing elit, sed do eiusmod tempor incididunt ut labore et dolore magna "
                                   "aliqua. Ut enim ad minim veniam, quis nostrud exercitation ullamco laboris "
                                   "nisi ut aliquip ex ea commodo consequat.</p>")
                        .arg((s * 5 + p) % 300)
                        .arg(p)
                        .arg(s)
                        .arg(i)
                        .arg(i + 1);
        html +=
            QStringLiteral("<pre>for (int k = 0; k &lt; %1; ++k)\n    total += helper%2(k);</pre>").arg(s + 3).arg(s);
    }
    html += QStringLiteral("</body></html>");
    return html.toUtf8();
}

struct Restore
{
    qint64 ms = 0;
    bool atPlace = true;
};

// Shows a page's tab and waits until its document is there and scrolled.
Restore showAndWait(TfVimbrel &window, const TPage *page, double expectedY)
{
    auto *browser = qobject_cast<WebEngineBrowser *>(page->Browser.data());
    QElapsedTimer clock;
    clock.start();
    window.engine().ActivateTab(page->Sheet);
    QEventLoop loop;
    QTimer poll;
    Restore result;
    double y = -1;
    bool asked = false;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!browser->shownView() || !browser->shownView()->isVisible() || browser->restoring() || browser->discarded())
            return;
        if (result.ms == 0)
            result.ms = std::max<qint64>(1, clock.elapsed());
        if (asked)
            return;
        asked = true;
        browser->runJavaScript(QStringLiteral("scrollY"), [&](const QVariant &value) {
            y = value.toDouble();
            loop.quit();
        });
    });
    poll.start(1);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    result.atPlace = std::abs(y - expectedY) < 2;
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_pages small|heavy N [HOSTS] [BUDGET]\n");
        return 1;
    }
    const bool heavy = std::strcmp(argv[1], "heavy") == 0;
    const int n = std::atoi(argv[2]);
    const int hosts = std::max(1, argc > 3 ? std::atoi(argv[3]) : 1);
    const int budget = argc > 4 ? std::atoi(argv[4]) : WebEngineBrowserFactory::DefaultLivePageBudget;

    std::vector<std::string> args{argv[0], "--webEngineArgs", "--host-resolver-rules=MAP *.vimbrel.test 127.0.0.1"};
    std::vector<char *> pointers;
    for (std::string &arg : args)
        pointers.push_back(arg.data());
    WebApplication application(int(pointers.size()), pointers.data());

    ThreadedServer server;
    for (int i = 0; i < n; ++i) {
        if (heavy) {
            TestRoute page;
            page.body = heavyPage(i);
            server.server().setRoute(QStringLiteral("/a%1").arg(i), page);
        } else {
            server.server().setPage(QStringLiteral("/a%1").arg(i), QStringLiteral("Article %1").arg(i),
                                    benchPageBody(i));
        }
    }
    TestRoute style;
    style.body = heavyStyle().toUtf8();
    style.contentType = "text/css";
    server.server().setRoute(QStringLiteral("/style.css"), style);
    TestRoute script;
    script.body = heavyScript().toUtf8();
    script.contentType = "text/javascript";
    server.server().setRoute(QStringLiteral("/app.js"), script);
    if (!server.start())
        return 1;

    WebEngineBrowserFactory browsers;
    browsers.setLivePageBudget(budget < 0 ? n : budget);
    if (const QByteArray kib = qgetenv("VIMBREL_LOADING_MEMORY_KIB"); !kib.isEmpty())
        browsers.setLoadingMemoryKiB(kib.toLongLong());
    // For comparisons: pages let go keep nothing, and come back from the site.
    if (qEnvironmentVariableIsSet("VIMBREL_NO_SNAPSHOTS"))
        browsers.setSnapshotFolder(QString());
    BenchWindow bench(&browsers);
    bench.setLimit(5);
    TfVimbrel &window = *bench.window;
    for (int i = 0; i < n; ++i) {
        QUrl url = server.url(QStringLiteral("/a%1").arg(i));
        if (hosts > 1)
            url.setHost(QStringLiteral("h%1.vimbrel.test").arg(i % hosts));
        window.lbPermanenteList().append(url.toString().toLocal8Bit());
    }

    const qint64 self = QCoreApplication::applicationPid();
    PeakMemory memory;
    memory.start();
    const qint64 elapsed = bench.openAndWait();
    drain(3000);
    memory.stop();
    const TreeMemory last = processTreeMemory(self);
    const TreeMemory &peak = memory.peak();
    const TabList &tabs = window.engine().PageControl();
    const int loaded = window.engine().counts().loaded;
    int discarded = 0;
    for (int i = 2; i < tabs.count(); ++i) {
        auto *browser = qobject_cast<WebEngineBrowser *>(PageOf(tabs.at(i))->Browser.data());
        discarded += browser && browser->discarded();
    }

    std::printf("%s pages %d, hosts %d, limit 5, budget %d: loaded %d in %.2f s\n", heavy ? "heavy" : "small", n, hosts,
                budget < 0 ? -1 : budget, loaded, elapsed / 1000.0);
    std::printf("  Pss of the process tree: peak %.0f MB, after 3 s idle %.0f MB; engine processes: %d (peak %d); "
                "discarded %d\n",
                peak.pssKiB / 1024.0, last.pssKiB / 1024.0, last.processes - 1, peak.processes - 1, discarded);
    const qint64 kept = browsers.snapshotBytes();
    std::printf("  kept on disk for the pages let go: %.1f MB, %.0f KB a page\n", kept / 1048576.0,
                discarded > 0 ? kept / 1024.0 / discarded : 0.0);

    // The reader goes through the first pages, scrolling each, then back
    // over them: those the budget let go come back where they were left.
    const int reading = std::min(n, 12);
    std::vector<qint64> firstShow;
    std::vector<qint64> backTimes;
    int atPlace = 0;
    int cameBack = 0;
    for (int i = 0; i < reading; ++i) {
        const TPage *page = PageOf(tabs.at(2 + i));
        firstShow.push_back(showAndWait(window, page, 0).ms);
        auto *browser = qobject_cast<WebEngineBrowser *>(page->Browser.data());
        browser->runJavaScript(QStringLiteral("scrollTo(0, %1)").arg(heavy ? 1500 + i : 40 + i));
        drain(300);
    }
    for (int i = 0; i < reading; ++i) {
        const TPage *page = PageOf(tabs.at(2 + i));
        auto *browser = qobject_cast<WebEngineBrowser *>(page->Browser.data());
        if (!browser->discarded())
            continue;
        ++cameBack;
        // Small pages are shorter than the view: they end where they can.
        const Restore restore = showAndWait(window, page, heavy ? 1500 + i : -1);
        backTimes.push_back(restore.ms);
        atPlace += heavy ? restore.atPlace : 1;
    }
    const auto summary = [](std::vector<qint64> values) {
        if (values.empty())
            return std::string("none");
        std::sort(values.begin(), values.end());
        char text[96];
        std::snprintf(text, sizeof text, "median %lld ms, range %lld-%lld ms",
                      static_cast<long long>(values[values.size() / 2]), static_cast<long long>(values.front()),
                      static_cast<long long>(values.back()));
        return std::string(text);
    };
    std::printf("  first showing of %d pages: %s\n", reading, summary(firstShow).c_str());
    std::printf("  discarded pages shown again: %d, %s; back at their place: %d\n", cameBack,
                summary(backTimes).c_str(), heavy ? atPlace : cameBack);
    return loaded == n ? 0 : 2;
}
