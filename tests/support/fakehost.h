/*
 * Answers the engine from fields a test may change at any time, and records what the engine shows
 * for the test to read.
 */
#pragma once

#include "pageengine.h"

// Stands in for the window's controls.
class FakeHost : public EngineHost
{
public:
    int loadLimit() const override { return limit; }
    bool intercepter() const override { return intercept; }
    void showCounters(const PageCounts &counts) override
    {
        loading = counts.loading;
        waiting = counts.waiting;
        loaded = counts.loaded;
        failed = counts.failed;
        ++passes;
    }
    void repaintPageControl() override { ++repaints; }
    void setWindowCaption(const QString &text) override { caption = text; }

    int limit = 5;
    bool intercept = true;
    // -1 until the first showCounters, so that a shown 0 can be told from nothing shown.
    int loading = -1, waiting = -1, loaded = -1, failed = -1;
    int passes = 0;
    int repaints = 0;
    QString caption;
};
