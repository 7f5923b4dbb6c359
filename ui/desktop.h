#pragma once

#include <QRect>
#include <QString>

// What the program asks of the desktop it runs on (through Qt; the system
// calls themselves are in engine/platform.cpp).
namespace Desktop {
// The screen area not covered by task bars and docks.
QRect workArea();
// The system's default beep.
void defaultBeep();
// The running program file's full path.
QString programPath();
} // namespace Desktop
