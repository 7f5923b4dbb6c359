#pragma once

#include <QByteArray>
#include <QString>

// Addresses, titles and list entries are 8-bit text in the system's code page.
// They are kept as bytes so that nothing a user had is ever altered; conversion
// happens only where text meets a widget or the browser engine.
using Text = QByteArray;

inline QString textToString(const Text &text)
{
    return QString::fromLocal8Bit(text);
}

inline Text stringToText(const QString &string)
{
    return string.toLocal8Bit();
}
