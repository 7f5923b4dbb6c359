#include "application.h"
#include "logindialog.h"
#include "services.h"
#include "sessionjournal.h"
#include "ufProvisoire_Edit.h"
#include "ufVimbrel.h"
#include "webenginebrowser.h"
#include "webenginefactory.h"

#include <QApplication>
#include <QStandardPaths>

#include <memory>

int main(int argc, char **argv)
{
    WebApplication application(argc, argv);
    // Lets the desktop match the window to its launcher.
    QGuiApplication::setDesktopFileName(QStringLiteral("vimbrel"));
    QApplication::setWindowIcon(TfVimbrel::programIcon());
    // The window is deleted from inside the event loop, then the loop ends.
    QApplication::setQuitOnLastWindowClosed(false);

    // Pages let go keep their document in the session's own folder, beside
    // its journal, never in the system's temporary folder.
    WebEngineBrowserFactory browsers(WebEngineBrowserFactory::Snapshots::None);
    MessageBoxErrorReport errors;
    SystemBeeper beeper;

    VimbrelServices services;
    services.browsers = &browsers;
    services.logins = &browsers.logins();
    services.errors = &errors;
    services.beeper = &beeper;
    // The session's journal, where the user's per-program state belongs.
    services.journalFolder =
        QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/sessions");

    auto window = std::make_unique<TfVimbrel>(services);
    errors.setParent(window.get());
    window->setEditor(new TfProvisoire_Edit(errors, window.get()));
    // The user is asked beside the pages, which go on loading meanwhile.
    browsers.setLoginAsker([&window](const LoginRequest &request, const LoginBook::Reply &reply) {
        openLoginDialog(window.get(), request, reply);
    });
    QObject::connect(
        window.get(), &TfVimbrel::closed, &application,
        [&] {
            errors.setParent(nullptr);
            // Pages and views go while the event loop still runs, before the profile.
            window.reset();
            QCoreApplication::quit();
        },
        Qt::QueuedConnection);
    // Told after the engine's callback has returned, never from inside it.
    browsers.setKeepFailureReport([&application, &errors](const QString &text) {
        QMetaObject::invokeMethod(
            &application, [&errors, text] { errors.showError(text); }, Qt::QueuedConnection);
    });
    window->show();
    window->startSession();
    // Every page read is kept there too, named in the journal, to come back
    // from disk after a bad end.
    if (const SessionJournal *journal = window->journal())
        browsers.setSnapshotFolder(journal->pagesFolder());
    return application.exec();
}
