#pragma once

#include <QRect>
#include <QString>

// The few things the program asks of the operating system, kept in one place.
namespace Platform {
// The screen area not covered by task bars and docks.
QRect workArea();
// The system's default beep.
void defaultBeep();
// The running program file's full path.
QString programPath();
} // namespace Platform
