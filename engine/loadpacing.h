#pragma once

#include "loadoutcome.h"

#include <QHash>
#include <QString>

#include <optional>

// When a page whose load failed for a passing reason is tried again, and when
// a site that pushed back (too many requests, unavailable) may have its next
// page: outcomes and the clock in, times out. Times are milliseconds from any
// fixed point.
class LoadPacing
{
public:
    // A load that failed for a passing reason (a busy site, a broken
    // connection) is tried again by itself this many times at most...
    static constexpr int MaxRetries = 2;
    // ...after the wait the site asked for, never longer than this, or a pause
    // that doubles from the first one.
    static constexpr int MaxRetryWaitMs = 300000;
    static constexpr int FirstRetryPauseMs = 2000;

    // A load of a page of host ended with outcome, after the page was tried
    // again by itself retries times: when to try it again, or never.
    std::optional<qint64> loadEnded(const QString &host, const LoadOutcome &outcome, int retries, qint64 now);
    // Some site is paced: its pages wait for their turn.
    bool pacing() const { return !m_paced.isEmpty(); }
    // Whether a page of host may start now; hostLoading: one of its pages
    // still loads. A site that never pushed back always may.
    bool mayStart(const QString &host, bool hostLoading, qint64 now) const;
    // A page of host starts now: a paced site's next one waits its spacing.
    void started(const QString &host, qint64 now);
    // The list is over: the next one starts with every site at the user's limit.
    void reset() { m_paced.clear(); }

    // How long the retry-th try of a page waits after its failure.
    static qint64 retryWaitMs(const LoadOutcome &outcome, int retry);

private:
    struct HostPace
    {
        qint64 notBefore = 0;
        qint64 spacingMs = 0;
    };
    QHash<QString, HostPace> m_paced;
};
