#include "application.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QString>
#include <QThread>
#include <QTranslator>

#include <algorithm>
#include <string>

ApplicationArguments::ApplicationArguments(int argc, char **argv) : m_strings(engineArguments(argc, argv))
{
    for (std::string &argument : m_strings)
        m_pointers.push_back(argument.data());
    m_pointers.push_back(nullptr);
    m_argc = int(m_strings.size());
    // Qt WebEngine shares its GL context with the windows' own; it must be
    // said before the application exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

std::vector<std::string> ApplicationArguments::engineArguments(int argc, char **argv)
{
    std::vector<std::string> arguments(argv, argv + argc);
    // Qt WebEngine hands Chromium only the arguments after this marker.
    const bool marked = std::any_of(arguments.begin(), arguments.end(), [](const std::string &argument) {
        return QString::fromStdString(argument).compare(QLatin1String("--webEngineArgs"), Qt::CaseInsensitive) == 0;
    });
    if (!marked)
        arguments.emplace_back("--webEngineArgs");
    // Pages share a few renderer processes, one per core: a renderer per page
    // (or per site) costs a process start per page and most of the memory, a
    // single renderer leaves the other cores idle while it parses and lays out
    // every page of a site in turn.
    const int renderers = std::clamp(QThread::idealThreadCount(), 2, 8);
    arguments.emplace_back("--renderer-process-limit=" + std::to_string(renderers));
    // The pages load out of view while the user waits for them. A renderer
    // that holds only hidden pages is otherwise taken for one in the
    // background: run at a lower priority, its script engine saving memory
    // at every turn. That took a quarter of the time a list of documents
    // took to load, to hold a tenth less memory.
    arguments.emplace_back("--disable-renderer-backgrounding");
    return arguments;
}

void useFrench(QCoreApplication &application)
{
    // The engine takes its language, for its own pages and the language it
    // asks sites for, from the default locale.
    const QLocale french(QLocale::French, QLocale::France);
    QLocale::setDefault(french);
    auto *qt = new QTranslator(&application);
    if (qt->load(french, QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qt);
    else
        delete qt;
}

WebApplication::WebApplication(int argc, char **argv)
    : ApplicationArguments(argc, argv), QApplication(ApplicationArguments::argc(), ApplicationArguments::argv())
{
    useFrench(*this);
}
