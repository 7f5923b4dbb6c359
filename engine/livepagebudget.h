#pragma once

#include <QtGlobal>

#include <functional>
#include <vector>

// One page as the live-page budget sees it, read from its browser at each look.
struct BudgetCandidate
{
    // When the page was last shown (0: never), and when its document completed:
    // stamps of one clock, larger is later.
    quint64 lastShown = 0;
    quint64 completedAt = 0;
    // A load of the page's own is under way, or its document is coming back
    // into view: either way the user waits on it.
    bool loading = false;
    // A loaded page out of view whose document is alive and not already being
    // let go: the pages the budget counts.
    bool live = false;
    // The page would lose something of the user's with its document (a form
    // typed into): it is neither counted nor let go.
    bool kept = false;
    // The page shown last, even behind a minimized window: never let go.
    bool inView = false;
};

// How many loaded pages out of view keep their document alive, and which of the
// others let it go, when. It sees no browser: its input is the candidates and,
// when it needs one, a reading of the memory the program and its renderers hold.
class LivePageBudget
{
public:
    // Measured (bench_pages): a live page of 100 KB of text costs about 7 MB,
    // a small one 1 MB, a discarded one some 40 KB; one comes back in about
    // 100 ms, well within the time a reader takes to glance at a tab.
    static constexpr int DefaultLivePages = 8;
    // Discarding a page costs about as much as loading a small one (measured:
    // 500 small pages loaded 20 % slower when each was let go as it
    // completed): while pages load, the budget waits until the program and
    // its renderers hold this much memory of their own (or an eighth of the
    // RAM, if less), then holds until the loads are over; otherwise the rest
    // is let go once they are. Measured on the program as a user runs it
    // (bench/realprogram): at this mark 317 documents peak at 714 MB instead
    // of 869 MB at 640 MB, and neither they nor 2,000 small pages load slower.
    static constexpr qint64 DefaultLoadingMemoryKiB = 448 * 1024;
    // Once the loads are over, pages are let go a few at a time with pauses
    // between, so that the window and the page the user shows stay quick.
    static constexpr int PagesPerTurn = 4;
    static constexpr int PauseMs = 50;

    // The memory the program and its renderers hold of their own, in KiB; -1
    // when the system cannot tell (the budget then holds at all times).
    using MemoryReading = std::function<qint64()>;

    struct Decision
    {
        // Indexes into the candidates, in the order to let them go.
        std::vector<size_t> letGo;
        // More must go: look again after PauseMs.
        bool again = false;
    };

    // ramKiB: the machine's RAM, or -1 when unknown.
    explicit LivePageBudget(qint64 ramKiB = -1);

    int livePages() const { return m_livePages; }
    void setLivePages(int pages);
    qint64 loadingMemoryKiB() const { return m_loadingMemoryKiB; }
    void setLoadingMemoryKiB(qint64 kib) { m_loadingMemoryKiB = kib; }
    // The memory mark was passed during the loads under way.
    bool markPassed() const { return m_markPassed; }

    // The pages the budget counts: loaded, alive, out of view, holding nothing
    // of the user's.
    static bool counted(const BudgetCandidate &c) { return c.live && !c.kept && !c.inView; }

    // One look: which pages to let go now. Reads the memory only while pages
    // load, past the budget, and until the mark is passed.
    Decision decide(const std::vector<BudgetCandidate> &candidates, const MemoryReading &memory);

private:
    int m_livePages = DefaultLivePages;
    qint64 m_loadingMemoryKiB;
    bool m_markPassed = false;
};
