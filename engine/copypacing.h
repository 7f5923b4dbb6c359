#pragma once

#include <QtGlobal>

#include <vector>

// When the copies kept of completed documents are written. Writing one takes
// its renderer's time as a load does (measured on the program as a user runs
// it: 300 small pages over 30 sites loaded a fifth slower with each copy
// written as its page settled), so while pages load the copies wait, each at
// most longestWaitMs (a bad end meanwhile has those pages fetched again from
// their sites, as pages that had not completed). Once the loads are over they
// are written a few at a time, the longest waiting first, so that the page
// the user reads stays quick.
class CopyPacing
{
public:
    static constexpr int AtOnce = 2;
    static constexpr qint64 DefaultLongestWaitMs = 30000;

    explicit CopyPacing(qint64 longestWaitMs = DefaultLongestWaitMs) : m_longestWaitMs(longestWaitMs) {}
    qint64 longestWaitMs() const { return m_longestWaitMs; }
    void setLongestWaitMs(qint64 ms) { m_longestWaitMs = ms; }

    // waitedMs: how long each waiting copy has waited; writing: the copies
    // under way. The indexes of the copies to start now, longest waiting first.
    std::vector<size_t> start(const std::vector<qint64> &waitedMs, bool loading, int writing) const;
    // In how many milliseconds a copy still waiting will have waited its
    // longest while the loads go on; -1 when none will.
    qint64 nextLookMs(const std::vector<qint64> &waitedMs, bool loading) const;

private:
    qint64 m_longestWaitMs;
};
