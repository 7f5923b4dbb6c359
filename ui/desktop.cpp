/*
 * Thin wrappers over Qt: workArea() yields an empty rectangle without a primary screen, and
 * defaultBeep() falls back to Qt's when systemBeep() returns false.
 */
#include "desktop.h"

#include "platform.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

namespace Desktop {

QRect workArea()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

void defaultBeep()
{
    if (!systemBeep())
        QApplication::beep();
}

QString programPath()
{
    return QCoreApplication::applicationFilePath();
}

} // namespace Desktop
