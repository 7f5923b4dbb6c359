/*
 * Joins a page engine and a session keeper over a fake host and scripted browsers, with the
 * keeper's limit field kept in a plain string.
 */
#pragma once

#include "entrylist.h"
#include "fakehost.h"
#include "pageengine.h"
#include "scriptedbrowser.h"
#include "sessionkeeper.h"

// A program's engine, lists and session keeper, with scripted browsers.
struct Program
{
    explicit Program(ErrorReport &errors, Beeper &beeper)
        : engine(host, browsers, provisional, beeper, errors),
          keeper(engine, permanent, provisional,
                 SessionKeeper::Widgets{[this] { return limit; }, [] { return true; },
                                        [this](const QString &text) { limit = text; }, [](bool) {}},
                 errors)
    {}
    // Order matters: members are built top down, so what engine and keeper receive is declared
    // above them and outlives them.
    FakeHost host;
    ScriptedBrowserFactory browsers;
    EntryList permanent;
    EntryList provisional;
    QString limit = QStringLiteral("5");
    PageEngine engine;
    SessionKeeper keeper;
    ScriptedBrowser *browser(int tab)
    {
        return static_cast<ScriptedBrowser *>(PageOf(engine.PageControl().at(tab))->Browser.data());
    }
};
