/*
 * Turns a failure raised in a handler into the text to report, and derives the application's title
 * from the program's path.
 */
#include "errors.h"

#include <QFileInfo>

QString standardErrorText(const QString &message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

QString applicationTitle(const QString &programPath)
{
    // For example "/opt/MYTOOL.1.EXE" gives "Mytool"; a name without a full stop is kept whole.
    QString name = QFileInfo(programPath).fileName();
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    if (name.size() > 1)
        name = name.left(1) + name.mid(1).toLower();
    return name;
}

bool runHandler(ErrorReport &report, const std::function<void()> &body)
{
    try {
        body();
        return true;
    } catch (const VimbrelError &error) {
        report.showError(standardErrorText(error.message()));
        return false;
    }
}
