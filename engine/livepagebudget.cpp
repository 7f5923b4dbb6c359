#include "livepagebudget.h"

#include <algorithm>
#include <utility>

LivePageBudget::LivePageBudget(qint64 ramKiB)
    : m_loadingMemoryKiB(ramKiB > 0 ? std::min(DefaultLoadingMemoryKiB, ramKiB / 8) : DefaultLoadingMemoryKiB)
{}

void LivePageBudget::setLivePages(int pages)
{
    m_livePages = std::max(0, pages);
}

LivePageBudget::Decision LivePageBudget::decide(const std::vector<BudgetCandidate> &candidates,
                                                const MemoryReading &memory)
{
    Decision decision;
    std::vector<size_t> live;
    bool loading = false;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const BudgetCandidate &c = candidates[i];
        loading = loading || c.loading;
        // Pages kept for what the user changed in them are not counted: they
        // would push out the pages the user read last.
        if (counted(c))
            live.push_back(i);
    }
    // Once the memory mark is passed while pages load, the budget is kept
    // until the loads are over, not hovered over: a renderer holding hundreds
    // of live pages loads every new one slower, and memory let go comes back
    // to the system only bit by bit.
    if (!loading)
        m_markPassed = false;
    if (live.size() <= size_t(m_livePages))
        return decision;
    if (loading && !m_markPassed) {
        const qint64 held = memory ? memory() : -1;
        if (held >= 0 && held < m_loadingMemoryKiB)
            return decision;
        m_markPassed = true;
    }
    // Least recently shown first; of pages never shown, those that completed first.
    std::stable_sort(live.begin(), live.end(), [&](size_t a, size_t b) {
        return std::pair(candidates[a].lastShown, candidates[a].completedAt)
               < std::pair(candidates[b].lastShown, candidates[b].completedAt);
    });
    const size_t excess = live.size() - size_t(m_livePages);
    const size_t now = std::min(excess, size_t(PagesPerTurn));
    decision.letGo.assign(live.begin(), live.begin() + std::ptrdiff_t(now));
    // The rest goes a few pages a turn.
    decision.again = excess > now;
    return decision;
}
