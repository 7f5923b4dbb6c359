#pragma once

// The adapter over the real browser engine on its own: one browser, no window and
// no page engine over it, against pages served on 127.0.0.1. The program's answer
// to each navigation is the test's to give.
#include "application.h"
#include "testserver.h"
#include "wait.h"
#include "webenginebrowser.h"
#include "webenginefactory.h"
#include "webpage.h"

#include <QList>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

// A fresh browser with the navigations it asked about, and a widget to show its
// view in when a test needs the page on screen.
struct Adapter
{
    explicit Adapter(WebEngineBrowserFactory &factory)
        : browser(static_cast<WebEngineBrowser *>(factory.createBrowser(nullptr)))
    {
        QObject::connect(browser.get(), &BrowserControl::BeforeNavigate2, browser.get(),
                         [this](BrowserControl *, const QString &url, NavigationOrigin, bool *cancel) {
                             asked.append(QUrl(url));
                             *cancel = refuse && refuse(QUrl(url));
                         });
        host.resize(900, 700);
    }

    // Asks for url and waits for its completion.
    bool load(const QUrl &url) { return load(url.toString()); }
    // The same for a list entry's text as it stands.
    bool load(const QString &entry)
    {
        const qsizetype before = completions.count();
        browser->Navigate(entry);
        return waitFor([&] { return completions.count() > before; }, 10000);
    }
    void show()
    {
        QWidget *view = browser->view(&host);
        host.show();
        view->show();
    }
    void hide() { browser->shownView()->hide(); }
    // Another page comes into view: this one is no longer the page in view.
    void showOther(WebEngineBrowserFactory &factory)
    {
        if (!other)
            other.reset(static_cast<WebEngineBrowser *>(factory.createBrowser(nullptr)));
        QWidget *view = other->view(&host);
        view->hide();
        view->show();
    }
    // Every script asked for so far has run and answered.
    bool settled() { return evaluate(browser.get(), QStringLiteral("1")).toInt() == 1; }

    QWidget host;
    std::unique_ptr<WebEngineBrowser> browser;
    std::unique_ptr<WebEngineBrowser> other;
    QSignalSpy completions{browser.get(), &BrowserControl::DocumentComplete};
    // Navigations the program is to refuse; none when empty.
    std::function<bool(const QUrl &)> refuse;
    QList<QUrl> asked;
};

// One engine factory for a test case; a fresh server and browser for each test,
// and the factory's settings as they were after it.
class AdapterFixture
{
protected:
    void startCase()
    {
        m_factory = std::make_unique<WebEngineBrowserFactory>();
        m_settings = std::make_unique<FactorySettings>(*m_factory);
    }
    void endCase()
    {
        m_settings.reset();
        m_factory.reset();
    }
    bool startTest()
    {
        m_server = std::make_unique<TestServer>();
        if (!m_server->start())
            return false;
        m_adapter = std::make_unique<Adapter>(*m_factory);
        return true;
    }
    void endTest()
    {
        m_adapter.reset();
        m_server.reset();
        m_settings->restore();
    }

    std::unique_ptr<WebEngineBrowserFactory> m_factory;
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<Adapter> m_adapter;
    std::unique_ptr<FactorySettings> m_settings;
};

// Runs a test of the adapter in an application that starts the engine as the
// program does. Names under .invalid fail as unknown names do on the real web,
// without asking any name server.
template <class Test> int runAdapterTest(int argc, char **argv)
{
    std::vector<char *> arguments(argv, argv + argc);
    char engine[] = "--webEngineArgs";
    char resolver[] = "--host-resolver-rules=MAP *.invalid ~NOTFOUND";
    arguments.push_back(engine);
    arguments.push_back(resolver);
    int count = int(arguments.size());
    arguments.push_back(nullptr);
    WebApplication application(count, arguments.data());
    Test test;
    return QTest::qExec(&test, argc, argv);
}
