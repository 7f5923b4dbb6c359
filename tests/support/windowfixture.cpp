/*
 * Builds a real main window around test doubles and reads its state back for tests. The
 * constructor writes the links file, fills the services with pointers and callbacks into the
 * fixture, then creates the window from them. The accessors go through that window, so they need
 * it open; the links file can still be read after closeWindow.
 */
#include "windowfixture.h"

#include "spinedit.h"
#include "ufVimbrel.h"

#include <QFile>
#include <QLabel>

WindowFixture::WindowFixture() : WindowFixture(Options{}) {}

WindowFixture::WindowFixture(const Options &options)
    : folder(options.folder.isEmpty() ? dir.path() : options.folder), workArea(options.workArea)
{
    // An empty array still creates an empty file; only nullopt leaves none.
    if (options.links) {
        QFile file(linksPath());
        if (!file.open(QIODevice::WriteOnly) || file.write(*options.links) != options.links->size())
            qFatal("cannot write the links file");
    }
    errors.echo = options.echoErrors;
    services.browsers = options.browsers ? options.browsers : &scripted;
    services.logins = options.logins;
    services.errors = &errors;
    services.beeper = &beeper;
    services.programPath = folder + QStringLiteral("/vimbrel");
    services.journalFolder = options.journalFolder;
    services.askYesNo = options.askYesNo;
    // Read at each call, so a test can change its answer after the window is built.
    services.saveFileName = [this](const QString &, const QString &, const QString &) { return saveAs; };
    services.chooseFolder = [this](const QString &) { return folderChoice; };
    if (!workArea.isNull())
        services.workArea = [this] { return workArea; };
    window = std::make_unique<TfVimbrel>(services);
}

// The window is the last member declared, so it is destroyed before the services and recorders it
// was given.
WindowFixture::~WindowFixture() = default;

void WindowFixture::closeWindow()
{
    windowClosing();
    window.reset();
}

PageEngine &WindowFixture::engine()
{
    return window->engine();
}

const TabList &WindowFixture::tabs()
{
    return engine().PageControl();
}

const TPage *WindowFixture::pageAt(int tabIndex)
{
    return PageOf(tabs().at(tabIndex));
}

ScriptedBrowser *WindowFixture::browserOf(const TPage *page) const
{
    return page ? qobject_cast<ScriptedBrowser *>(page->Browser.data()) : nullptr;
}

QString WindowFixture::linksPath() const
{
    return folder + QStringLiteral("/Liens.txt");
}

QByteArray WindowFixture::linksContent() const
{
    QFile file(linksPath());
    // The marker tells an absent file from an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QString WindowFixture::label(const char *name) const
{
    return child<QLabel>(name)->text();
}

QStringList WindowFixture::counters() const
{
    return {label("lCount"), label("lAttente"), label("lChargees")};
}

void WindowFixture::setLimit(int limit)
{
    child<SpinEdit>("speAttente")->setValue(limit);
}

void WindowFixture::setLimitText(const QString &text)
{
    child<SpinEdit>("speAttente")->setText(text);
}
