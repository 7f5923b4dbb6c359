#include "loadpacing.h"

#include <algorithm>

qint64 LoadPacing::retryWaitMs(const LoadOutcome &outcome, int retry)
{
    if (outcome.retryAfterSeconds)
        return std::min<qint64>(qint64(*outcome.retryAfterSeconds) * 1000, MaxRetryWaitMs);
    return std::min<qint64>(qint64(FirstRetryPauseMs) << std::clamp(retry - 1, 0, 16), MaxRetryWaitMs);
}

std::optional<qint64> LoadPacing::loadEnded(const QString &host, const LoadOutcome &outcome, int retries, qint64 now)
{
    if (outcome.pushedBack()) {
        HostPace &pace = m_paced[host];
        // Pages asked for together are turned away together: one wait for
        // them all, longer only when the site pushes back again after it.
        if (outcome.retryAfterSeconds)
            pace.spacingMs = retryWaitMs(outcome, 1);
        else if (now >= pace.notBefore)
            pace.spacingMs = std::clamp<qint64>(pace.spacingMs * 2, FirstRetryPauseMs, MaxRetryWaitMs);
        pace.notBefore = std::max(pace.notBefore, now + pace.spacingMs);
    }
    if (!outcome.transient() || retries >= MaxRetries)
        return std::nullopt;
    return now + retryWaitMs(outcome, retries + 1);
}

bool LoadPacing::mayStart(const QString &host, bool hostLoading, qint64 now) const
{
    const auto pace = m_paced.constFind(host);
    // One page at a time, no sooner than the spacing after the last.
    return pace == m_paced.cend() || (!hostLoading && now >= pace->notBefore);
}

void LoadPacing::started(const QString &host, qint64 now)
{
    const auto pace = m_paced.find(host);
    if (pace != m_paced.end())
        pace->notBefore = now + pace->spacingMs;
}
