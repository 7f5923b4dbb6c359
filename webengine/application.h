#pragma once

#include <QApplication>

#include <string>
#include <vector>

// Keeps argv alive for QApplication, whose constructor takes it by reference,
// and sets what must be set before the application exists.
class ApplicationArguments
{
public:
    ApplicationArguments(int argc, char **argv);
    int &argc() { return m_argc; }
    char **argv() { return m_pointers.data(); }

    // The command line the application is to be created with: the program's
    // own arguments plus the engine switches the program always wants.
    static std::vector<std::string> engineArguments(int argc, char **argv);

private:
    std::vector<std::string> m_strings;
    std::vector<char *> m_pointers;
    int m_argc = 0;
};

// The program is French: Qt's own texts (context menus, standard buttons and
// dialogs) and the engine's pages (its error pages) are in French whatever the
// system's language. Where a translation is missing, those texts stay English.
// To be called before the engine starts, which reads its language once.
void useFrench(QCoreApplication &application);

// The one start-up of every program that shows web pages: the program itself,
// the web tests and the benchmarks, so that they all run the engine alike, in
// French.
class WebApplication : private ApplicationArguments, public QApplication
{
public:
    WebApplication(int argc, char **argv);
};
