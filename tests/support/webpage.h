#pragma once

#include "wait.h"
#include "webenginebrowser.h"

#include <QVariant>

#include <memory>

// Runs a script in the page's document and waits for its value. Scripts run in
// the order they were asked for, so an answer also means that every script asked
// for before it has run and answered.
inline QVariant evaluate(WebEngineBrowser *browser, const QString &script)
{
    // Shared with the callback, which may come after this returns (a late
    // answer, or the empty one given when the page goes).
    struct Answer
    {
        QVariant value;
        bool given = false;
    };
    const auto answer = std::make_shared<Answer>();
    browser->runJavaScript(script, [answer](const QVariant &value) {
        answer->value = value;
        answer->given = true;
    });
    if (!waitFor([&] { return answer->given; }, 5000))
        qWarning("no answer from the page");
    return answer->value;
}
