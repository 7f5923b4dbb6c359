#pragma once

#include "pageengine.h"
#include "wait.h"
#include "webenginebrowser.h"
#include "webenginefactory.h"
#include "webpage.h"
#include "windowfixture.h"

#include <QTest>
#include <QUrl>

// The real engine's control behind a page.
inline WebEngineBrowser *webBrowserOf(const TPage *page)
{
    return page ? qobject_cast<WebEngineBrowser *>(page->Browser.data()) : nullptr;
}

// One window over the real engine, with its links file in a fresh directory.
struct Window : WindowFixture
{
    explicit Window(WebEngineBrowserFactory &browsers, std::function<bool(const QString &)> askYesNo = {})
        : WindowFixture(Options{.browsers = &browsers, .logins = &browsers.logins(), .askYesNo = std::move(askYesNo)})
    {}

    void setLimit(const QString &text) { setLimitText(text); }
    void open(const QList<QUrl> &urls)
    {
        EntryList &list = window->lbPermanenteList();
        for (const QUrl &url : urls)
            list.append(url.toString().toLocal8Bit());
        window->bOpenPermanentClick();
    }
    bool waitAllDone(int timeoutMs = 30000)
    {
        const int before = beeper.beeps;
        return waitUntil(
            &engine(), &PageEngine::allDone, [&] { return beeper.beeps > before; }, timeoutMs);
    }
    int loadedCount() { return engine().counts().loaded; }
};

// Shows the window and the page's tab, and waits until the page is laid out at
// the view's size.
inline void showPage(Window &w, const TPage *page)
{
    auto *browser = webBrowserOf(page);
    QVERIFY(browser);
    w.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    w.engine().ActivateTab(page->Sheet);
    QVERIFY(waitFor([&] { return browser->shownView() && browser->shownView()->isVisible(); }, 5000));
    QWidget *view = browser->shownView();
    // A discarded page is brought back first.
    QVERIFY(waitFor([&] { return !browser->restoring(); }, 10000));
    QVERIFY(waitFor([&] { return evaluate(browser, QStringLiteral("innerWidth")).toInt() == view->width(); }, 5000));
}
