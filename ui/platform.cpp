/*
 * Wraps a few desktop services, mostly through Qt, with a native call for the beep on Windows;
 * workArea() is a null rectangle without a screen.
 */
#include "platform.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace Platform {

QRect workArea()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

void defaultBeep()
{
#ifdef Q_OS_WIN
    MessageBeep(MB_OK);
#else
    QApplication::beep();
#endif
}

QString programPath()
{
    return QCoreApplication::applicationFilePath();
}

} // namespace Platform
