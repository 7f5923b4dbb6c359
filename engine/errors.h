#pragma once

#include <QString>

#include <exception>
#include <functional>

// A failure inside an event handler. The handler stops where it is raised and
// the standard error report shows the text; whatever was done before stays done.
class VimbrelError : public std::exception
{
public:
    explicit VimbrelError(QString message) : m_message(std::move(message)) {}
    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return "VimbrelError"; }

private:
    QString m_message;
};

// Where failures are shown: a message box in the program, a recorder in tests.
class ErrorReport
{
public:
    virtual ~ErrorReport() = default;
    // text is already in its final form (see standardErrorText); the report
    // is titled with the application's title.
    virtual void showError(const QString &text) = 0;
};

// The default beep, injectable so that tests can count beeps.
class Beeper
{
public:
    virtual ~Beeper() = default;
    virtual void beep() = 0;
};

// The standard report adds a full stop when the text's last character comes
// after the full stop in character order (a letter or a digit, for instance).
QString standardErrorText(const QString &message);

// The program file's name without its directory, cut at its first full stop,
// every letter after the first in lower case.
QString applicationTitle(const QString &programPath);

// Runs one event handler's body; a VimbrelError stops it and is reported.
// No exception ever crosses back into Qt's event delivery. Returns whether the
// body ran to its end.
bool runHandler(ErrorReport &report, const std::function<void()> &body);
