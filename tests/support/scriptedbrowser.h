#pragma once

#include "browsercontrol.h"

#include <QList>
#include <QPointer>
#include <QStringList>

// A browser control whose loading a test drives by hand: nothing happens until
// the test completes, fails, redirects or clicks.
class ScriptedBrowser : public BrowserControl
{
    Q_OBJECT

public:
    using BrowserControl::BrowserControl;

    void Navigate(const QString &url) override;
    void GoBack() override;
    void GoForward() override;
    void Refresh2() override;
    bool Busy() const override { return m_busy; }
    bool AwaitingLogin() const override { return m_awaitingLogin; }
    QString LocationName() const override { return m_title; }
    LoadOutcome outcome() const override { return m_outcome; }
    QWidget *view(QWidget *) override { return nullptr; }
    QString keptDocument() const override { return m_kept; }
    void restoreKept(const QString &file, const QString &address, const QString &title) override;

    void findText(const QString &text, bool backward) override { finds.append({text, backward}); }

    // The completed document is kept in file (empty: no longer kept).
    void keep(const QString &file);
    // The completed document's text is read.
    void read(const QString &text) { Q_EMIT DocumentText(this, currentUrl, text); }
    // What findText was asked, in order: the text, and whether backward.
    QList<std::pair<QString, bool>> finds;
    // What restoreKept was given: file, address, title.
    QStringList restoredFrom;

    // The document completes with this title (at the address given, or the one navigated to).
    void complete(const QString &title, const QString &finalUrl = {});
    // The load ends with this outcome: as the engine does, a failed load still
    // completes, with the title of whatever page the engine shows for it
    // (often none).
    void finish(const LoadOutcome &outcome, const QString &title = {}, const QString &finalUrl = {});
    // The load ends on a login the user is asked for: the page waits, not
    // busy, until the test completes or navigates it.
    void awaitLogin();
    // A completion event while the control still reads busy.
    void completeWhileBusy();
    // A navigation in the page (a user's click, or the page's own script);
    // returns whether it went ahead.
    bool click(const QString &url, NavigationOrigin origin = NavigationOrigin::User);
    // The page asks for a new window; returns the control that serves it.
    BrowserControl *openWindow();
    void status(const QString &text) { Q_EMIT StatusTextChange(this, text); }

    QStringList navigations; // every Navigate call, in order
    int refreshes = 0;
    int backs = 0;
    int forwards = 0;
    QString currentUrl;
    // Navigate throws this text when set.
    QString failWith;

private:
    void setBusy(bool busy);
    bool m_busy = false;
    bool m_awaitingLogin = false;
    QString m_title;
    LoadOutcome m_outcome;
    QString m_kept;
};

class ScriptedBrowserFactory : public BrowserFactory
{
public:
    BrowserControl *createBrowser(QObject *owner) override;
    QList<QPointer<ScriptedBrowser>> made;
};
