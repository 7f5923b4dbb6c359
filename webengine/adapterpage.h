#pragma once

#include "webenginebrowser.h"

#include <QWebEnginePage>

// The engine page of one browser: its navigation and window hooks are the
// browser's to answer.
class AdapterPage : public QWebEnginePage
{
public:
    AdapterPage(QWebEngineProfile *profile, WebEngineBrowser *browser)
        : QWebEnginePage(profile, browser), m_browser(browser)
    {}

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override
    {
        return m_browser->acceptNavigation(url, type == NavigationTypeRedirect, isMainFrame);
    }

    QWebEnginePage *createWindow(WebWindowType) override { return m_browser->createWindow(); }

private:
    WebEngineBrowser *m_browser;
};
