#pragma once

#include "browsercontrol.h"

#include <QPointer>
#include <QUrl>

#include <memory>
#include <vector>

class QWebEngineProfile;
class QWidget;
class AdapterPage;
class WebEngineBrowserFactory;

// A browser control over Qt WebEngine. The engine page is made on the first
// navigation (a page that only waits costs no engine object), the view the
// first time the page's tab is shown.
class WebEngineBrowser : public BrowserControl
{
    Q_OBJECT

public:
    WebEngineBrowser(WebEngineBrowserFactory &factory, QObject *owner);
    ~WebEngineBrowser() override;

    void Navigate(const QString &url) override;
    void GoBack() override;
    void GoForward() override;
    void Refresh2() override;
    bool Busy() const override;
    QString LocationName() const override;
    QWidget *view(QWidget *parent) override;

    // Runs a script in the current document, as the page's own code would;
    // tests use it to click links and move pages.
    void runJavaScript(const QString &script);
    // The process rendering the page, 0 when there is none.
    qint64 renderProcessId() const;

    // For the adapter's own page class.
    bool acceptNavigation(const QUrl &url, bool isMainFrame);
    AdapterPage *createWindow();
    AdapterPage *ensurePage();

private:
    void onLoadStarted();
    void onLoadFinished(bool ok);
    void onRenderProcessTerminated();
    QUrl reloadUrl() const;
    void recoverIfNeeded();
    void replacePage();
    void load(const QUrl &target);
    bool eventFilter(QObject *watched, QEvent *event) override;

    WebEngineBrowserFactory &m_factory;
    QPointer<AdapterPage> m_page;
    QPointer<QWidget> m_view;
    // Navigate was called and its navigation has not been accepted or refused yet.
    bool m_navigatePending = false;
    // A load the engine accepted is under way.
    bool m_loading = false;
    // Loads the engine still announces for navigations that were refused;
    // they are neither a start nor a completion.
    int m_refusedLoads = 0;
    bool m_ignoringLoad = false;
    // The address last asked for, to start again after a renderer crash.
    QUrl m_target;
    // The renderer died under a document that had completed: it is fetched
    // again, without a word to the program, when the page is next shown.
    bool m_needsRecovery = false;
    // The renderer died under a load: it starts again when its end is reported.
    bool m_restartAfterCrash = false;
    bool m_replacePageOnView = false;
    bool m_recovering = false;
};

// Makes browser controls that share one profile, which must outlive them all.
class WebEngineBrowserFactory : public BrowserFactory
{
public:
    WebEngineBrowserFactory();
    ~WebEngineBrowserFactory() override;
    BrowserControl *createBrowser(QObject *owner) override;
    QWebEngineProfile *profile() const { return m_profile.get(); }

    // The command line the application is to be created with: the program's
    // own arguments plus the engine switches the program always wants.
    static std::vector<std::string> engineArguments(int argc, char **argv);

private:
    std::unique_ptr<QWebEngineProfile> m_profile;
};

// Keeps argv alive for QApplication, whose constructor takes it by reference.
class ApplicationArguments
{
public:
    ApplicationArguments(int argc, char **argv);
    int &argc() { return m_argc; }
    char **argv() { return m_pointers.data(); }

private:
    std::vector<std::string> m_strings;
    std::vector<char *> m_pointers;
    int m_argc = 0;
};
