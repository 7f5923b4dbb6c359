#pragma once

#include "errors.h"

#include <QStringList>

#include <cstdio>

// Stand-ins for the program's error box and beep: they keep what they were given.
class RecordingErrorReport : public ErrorReport
{
public:
    void showError(const QString &text) override
    {
        errors.append(text);
        if (echo)
            std::fprintf(stderr, "error: %s\n", qPrintable(text));
    }
    QStringList errors;
    // Also printed as they come (for the benchmarks, which nobody watches).
    bool echo = false;
};

class CountingBeeper : public Beeper
{
public:
    void beep() override { ++beeps; }
    int beeps = 0;
};
