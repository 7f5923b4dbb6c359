#include "application.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QString>
#include <QTranslator>

#include <algorithm>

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
    // Pages of one site share a renderer process: with dozens of pages from the
    // same site this halves load time and saves most of the memory.
    arguments.emplace_back("--process-per-site");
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
