#include "scriptedbrowser.h"

#include "errors.h"

void ScriptedBrowser::Navigate(const QString &url)
{
    if (!failWith.isEmpty())
        throw VimbrelError(failWith);
    navigations.append(url);
    // Like the control it stands for, BeforeNavigate2 comes before Navigate returns.
    bool cancel = false;
    Q_EMIT BeforeNavigate2(this, url, NavigationOrigin::User, &cancel);
    if (cancel)
        return;
    currentUrl = url;
    setBusy(true);
}

// Like the real control, a history step reads busy from the call until the
// test completes it; the engine asks about the navigation only later.
void ScriptedBrowser::GoBack()
{
    ++backs;
    setBusy(true);
}

void ScriptedBrowser::GoForward()
{
    ++forwards;
    setBusy(true);
}

void ScriptedBrowser::Refresh2()
{
    ++refreshes;
    setBusy(true);
}

void ScriptedBrowser::complete(const QString &title, const QString &finalUrl)
{
    finish(LoadOutcome{}, title, finalUrl);
}

void ScriptedBrowser::finish(const LoadOutcome &outcome, const QString &title, const QString &finalUrl)
{
    m_title = title;
    m_outcome = outcome;
    // A new document: the copy of the last one goes.
    m_kept.clear();
    if (!finalUrl.isEmpty())
        currentUrl = finalUrl;
    setBusy(false);
    Q_EMIT DocumentComplete(this, currentUrl);
}

void ScriptedBrowser::restoreKept(const QString &file, const QString &address, const QString &title)
{
    restoredFrom = {file, address, title};
    currentUrl = address;
    m_title = title;
    m_kept = file;
}

void ScriptedBrowser::keep(const QString &file)
{
    m_kept = file;
    Q_EMIT DocumentKept(this);
}

void ScriptedBrowser::awaitLogin()
{
    m_busy = false;
    m_awaitingLogin = true;
    Q_EMIT StateChanged(this);
}

void ScriptedBrowser::setBusy(bool busy)
{
    const bool changed = busy != m_busy || m_awaitingLogin;
    m_busy = busy;
    m_awaitingLogin = false;
    if (changed)
        Q_EMIT StateChanged(this);
}

void ScriptedBrowser::completeWhileBusy()
{
    Q_EMIT DocumentComplete(this, currentUrl);
}

bool ScriptedBrowser::click(const QString &url, NavigationOrigin origin)
{
    bool cancel = false;
    Q_EMIT BeforeNavigate2(this, url, origin, &cancel);
    if (cancel)
        return false;
    currentUrl = url;
    setBusy(true);
    return true;
}

BrowserControl *ScriptedBrowser::openWindow()
{
    BrowserControl *target = nullptr;
    Q_EMIT NewWindow2(this, &target);
    return target;
}

BrowserControl *ScriptedBrowserFactory::createBrowser(QObject *owner)
{
    auto *browser = new ScriptedBrowser(owner);
    made.append(browser);
    return browser;
}
