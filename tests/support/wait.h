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
    QObject::connect(
        sender, signal, &loop,
        [&] {
            if (pred())
                loop.quit();
        },
        Qt::QueuedConnection);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(timeoutMs);
    loop.exec();
    return pred();
}

// Runs the event loop until pred() holds, re-checking it every few
// milliseconds; gives up after timeoutMs. For states no signal announces.
// Unlike QTest::qWaitFor, it never sleeps between turns of the loop: the
// browser engine runs its own work through the loop, and a loop that sleeps
// 10 ms a turn makes a 100 ms load take seconds.
template <typename Pred> bool waitFor(Pred pred, int timeoutMs = 5000)
{
    if (pred())
        return true;
    QEventLoop loop;
    QTimer poll;
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (pred())
            loop.quit();
    });
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.start(5);
    timeout.start(timeoutMs);
    loop.exec();
    return pred();
}
