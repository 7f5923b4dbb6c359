#pragma once

#include "errors.h"

#include <QRect>
#include <QString>

#include <functional>

class BrowserFactory;
class LoginBook;
class QWidget;

// What the main window is given from outside, so that tests can stand in for it.
struct VimbrelServices
{
    BrowserFactory *browsers = nullptr;
    // The logins the browsers' sites asked for; none when their browsers ask for none.
    LoginBook *logins = nullptr;
    ErrorReport *errors = nullptr;
    Beeper *beeper = nullptr;
    // The running program file's path: the links file and the help document sit beside it.
    QString programPath;
    std::function<QRect()> workArea;
    // Where to save a file: the user's choice, or empty when cancelled. A
    // file dialog when not given.
    std::function<QString(const QString &caption, const QString &suggestedName, const QString &filter)> saveFileName;
    // A folder to write into: the user's choice, or empty when cancelled. A
    // folder dialog when not given.
    std::function<QString(const QString &caption)> chooseFolder;
    // Where the session's journal is kept; none is kept when empty.
    QString journalFolder;
    // A yes-or-no question; a message box when not given.
    std::function<bool(const QString &text)> askYesNo;
};

// The program's error report: a message box with the error icon and one OK
// button, titled with the application's title.
class MessageBoxErrorReport : public ErrorReport
{
public:
    explicit MessageBoxErrorReport(QWidget *parent = nullptr) : m_parent(parent) {}
    void setParent(QWidget *parent) { m_parent = parent; }
    void showError(const QString &text) override;

private:
    QWidget *m_parent;
};

class SystemBeeper : public Beeper
{
public:
    void beep() override;
};
