#pragma once

#include "pageengine.h"
#include "scriptedbrowser.h"
#include "services.h"
#include "testservices.h"
#include "ufVimbrel.h"

#include <QByteArray>
#include <QRect>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

// The real main window for a test or a benchmark: the program's path and its
// links file in a folder of their own, errors and beeps recorded, and the
// browsers given (scripted ones when none are).
class WindowFixture
{
public:
    struct Options
    {
        // The links file's content, or no file at all.
        std::optional<QByteArray> links = QByteArray();
        // The program's folder; a fresh temporary one when empty.
        QString folder = {};
        BrowserFactory *browsers = nullptr;
        // The logins asked for by the browsers' sites, when they have any.
        LoginBook *logins = nullptr;
        // The screen's work area the window is placed in; the desktop's own when null.
        QRect workArea = QRect(0, 0, 1024, 768);
        // Errors are also printed as they come, from the window's start on.
        bool echoErrors = false;
        // The session's journal: none when empty; questions answered by askYesNo.
        QString journalFolder = {};
        std::function<bool(const QString &)> askYesNo = {};
    };

    WindowFixture();
    explicit WindowFixture(const Options &options);
    virtual ~WindowFixture();
    WindowFixture(const WindowFixture &) = delete;
    WindowFixture &operator=(const WindowFixture &) = delete;

    // Closes the window as the program ends: it saves the links file and goes,
    // after whatever the fixture made to watch it.
    void closeWindow();

    PageEngine &engine();
    const TabList &tabs();
    const TPage *pageAt(int tabIndex);
    // The page's browser when it is a scripted one.
    ScriptedBrowser *browserOf(const TPage *page) const;

    QString linksPath() const;
    QByteArray linksContent() const;

    template <typename T> T *child(const char *name) const { return window->findChild<T *>(QLatin1String(name)); }
    QString label(const char *name) const;
    // "en cours", "en attente", "chargées", as shown.
    QStringList counters() const;
    void setLimit(int limit);
    void setLimitText(const QString &text);

    QTemporaryDir dir;
    QString folder;
    QRect workArea;
    ScriptedBrowserFactory scripted;
    RecordingErrorReport errors;
    CountingBeeper beeper;
    // What the user picks in a save dialog; empty cancels it.
    QString saveAs;
    // The folder the user chooses to write into; empty: cancelled.
    QString folderChoice;
    VimbrelServices services;
    std::unique_ptr<TfVimbrel> window;

protected:
    // Lets a fixture drop what watches the window's models before they go.
    virtual void windowClosing() {}
};
