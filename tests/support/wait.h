#pragma once

#include <QEventLoop>
#include <QObject>
#include <QTimer>

// Runs the event loop until pred() holds, re-checking each time sender emits
// signal; gives up after timeoutMs. No polling, no sleeping.
template <typename Sender, typename Signal, typename Pred>
bool waitUntil(const Sender *sender, Signal signal, Pred pred, int timeoutMs = 20000)
{
    if (pred())
        return true;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(sender, signal, &loop, [&] {
        if (pred())
            loop.quit();
    }, Qt::QueuedConnection);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(timeoutMs);
    loop.exec();
    return pred();
}
