/*
 * Picks which waiting copies to start now and when to look again; a copy is known only by its
 * index in waitedMs.
 */
#include "copypacing.h"

#include <algorithm>

std::vector<size_t> CopyPacing::start(const std::vector<qint64> &waitedMs, bool loading, int writing) const
{
    std::vector<size_t> order;
    for (size_t i = 0; i < waitedMs.size(); ++i) {
        if (!loading || waitedMs[i] >= m_longestWaitMs)
            order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return waitedMs[a] > waitedMs[b]; });
    // With one copy under way, one slot is left; writing above AtOnce gives none.
    order.resize(std::min(order.size(), size_t(std::max(0, AtOnce - writing))));
    return order;
}

qint64 CopyPacing::nextLookMs(const std::vector<qint64> &waitedMs, bool loading) const
{
    if (!loading)
        return -1;
    qint64 next = -1;
    for (qint64 waited : waitedMs) {
        // Copies past the limit are skipped: start() already takes them.
        const qint64 left = std::max<qint64>(0, m_longestWaitMs - waited);
        if (waited < m_longestWaitMs && (next < 0 || left < next))
            next = left;
    }
    return next;
}
