// The live-page budget's rules, without a browser: which pages let go of their
// document, in what order, how many a turn, and when memory lets them wait.
#include "copypacing.h"
#include "livepagebudget.h"

#include <QStringList>
#include <QTest>

#include <algorithm>
#include <vector>

namespace {

// One candidate a word: "shown.completed" stamps, then flags: l loading or
// coming back into view (not live), k kept for the user's changes, v in view,
// g let go already, or being asked (not live).
// "5.2k" was shown at 5, completed at 2, and is kept.
std::vector<BudgetCandidate> candidates(const QString &words)
{
    std::vector<BudgetCandidate> out;
    for (const QString &word : words.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        qsizetype flags = 0;
        while (flags < word.size() && (word.at(flags).isDigit() || word.at(flags) == QLatin1Char('.')))
            ++flags;
        const QStringList stamps = word.left(flags).split(QLatin1Char('.'));
        const QString letters = word.mid(flags);
        BudgetCandidate c;
        c.lastShown = stamps.value(0).toULongLong();
        c.completedAt = stamps.value(1).toULongLong();
        c.loading = letters.contains(QLatin1Char('l'));
        c.live = !letters.contains(QLatin1Char('l')) && !letters.contains(QLatin1Char('g'));
        c.kept = letters.contains(QLatin1Char('k'));
        c.inView = letters.contains(QLatin1Char('v'));
        out.push_back(c);
    }
    return out;
}

constexpr qint64 Mark = 1000;
// The memory reading a look gets; Unread fails the test if it is read.
constexpr qint64 Unread = -2;

} // namespace

class TstBudget : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decide_data();
    void decide();
    void markHoldsUntilLoadsAreOver();
    void pagesGoAFewATurn();
    void loadingMarkFromRam_data();
    void loadingMarkFromRam();
    void copiesWaitForTheLoads_data();
    void copiesWaitForTheLoads();
};

void TstBudget::decide_data()
{
    QTest::addColumn<int>("livePages");
    QTest::addColumn<QString>("pages");
    QTest::addColumn<qint64>("memory");
    QTest::addColumn<QList<int>>("letGo");
    QTest::addColumn<bool>("again");

    using L = QList<int>;
    // The budget's size, on both sides.
    QTest::newRow("at the budget: none") << 2 << "1.1 2.2" << Unread << L{} << false;
    QTest::newRow("one past: the least recently shown") << 2 << "2.1 1.2 3.3" << Unread << L{1} << false;
    QTest::newRow("budget zero: every live page") << 0 << "1.1 2.2" << Unread << L{0, 1} << false;
    // Order: never shown first, by completion; then by when last shown.
    QTest::newRow("never shown go first, first completed first")
        << 1 << "4.1 0.9 0.3 2.2" << Unread << L{2, 1, 3} << false;
    QTest::newRow("same shown stamp: first completed first") << 1 << "3.5 3.2 3.9" << Unread << L{1, 0} << false;
    // What is never let go, nor counted.
    QTest::newRow("the page in view: neither counted nor let go") << 1 << "1.1v 2.2 3.3" << Unread << L{1} << false;
    QTest::newRow("kept pages: not counted") << 1 << "1.1k 2.2 3.3" << Unread << L{1} << false;
    QTest::newRow("kept pages only: nothing") << 0 << "1.1k 2.2k" << Unread << L{} << false;
    QTest::newRow("pages not live: not counted") << 1 << "1.1g 2.2g 3.3" << Unread << L{} << false;
    // While pages load, memory decides: below the mark they wait; at it, they go.
    QTest::newRow("loading, memory below the mark: wait") << 1 << "0.0l 1.1 2.2" << (Mark - 1) << L{} << false;
    QTest::newRow("loading, memory at the mark: let go") << 1 << "0.0l 1.1 2.2" << Mark << L{1} << false;
    QTest::newRow("loading, memory unknown: let go") << 1 << "0.0l 1.1 2.2" << qint64(-1) << L{1} << false;
    QTest::newRow("loading, within the budget: memory not read") << 2 << "0.0l 1.1 2.2" << Unread << L{} << false;
    // A turn lets go of a few pages; the rest after a pause.
    QTest::newRow("excess of a turn exactly: no pause") << 0 << "1.1 2.2 3.3 4.4" << Unread << L{0, 1, 2, 3} << false;
    QTest::newRow("one more than a turn: the rest after a pause")
        << 0 << "1.1 2.2 3.3 4.4 5.5" << Unread << L{0, 1, 2, 3} << true;
}

void TstBudget::decide()
{
    QFETCH(int, livePages);
    QFETCH(QString, pages);
    QFETCH(qint64, memory);
    QFETCH(QList<int>, letGo);
    QFETCH(bool, again);
    static_assert(LivePageBudget::PagesPerTurn == 4, "the table's turn rows are written for four pages a turn");

    LivePageBudget budget;
    budget.setLivePages(livePages);
    budget.setLoadingMemoryKiB(Mark);
    bool read = false;
    const LivePageBudget::Decision decision = budget.decide(candidates(pages), [&] {
        read = true;
        return memory;
    });
    QCOMPARE(read, memory != Unread);
    QList<int> chosen;
    for (size_t i : decision.letGo)
        chosen.append(int(i));
    QCOMPARE(chosen, letGo);
    QCOMPARE(decision.again, again);
}

// Once passed while pages load, the mark holds until the loads are over, though
// memory falls back below it; a new stretch of loads waits again.
void TstBudget::markHoldsUntilLoadsAreOver()
{
    LivePageBudget budget;
    budget.setLivePages(1);
    budget.setLoadingMemoryKiB(Mark);
    int reads = 0;
    qint64 memory = Mark;
    const auto reading = [&] {
        ++reads;
        return memory;
    };
    QCOMPARE(budget.decide(candidates("0.0l 1.1 2.2"), reading).letGo.size(), size_t(1));
    QVERIFY(budget.markPassed());
    memory = Mark - 1;
    QCOMPARE(budget.decide(candidates("0.0l 1.1 2.2 0.3"), reading).letGo.size(), size_t(2));
    QCOMPARE(reads, 1);
    // The loads are over: the budget holds without asking the memory.
    QCOMPARE(budget.decide(candidates("1.1 2.2"), reading).letGo.size(), size_t(1));
    QVERIFY(!budget.markPassed());
    QCOMPARE(reads, 1);
    // Loading again, below the mark: pages wait.
    QVERIFY(budget.decide(candidates("0.0l 1.1 2.2"), reading).letGo.empty());
    QCOMPARE(reads, 2);
    // The loads end with the budget kept: the mark goes with them all the same.
    memory = Mark;
    QCOMPARE(budget.decide(candidates("0.0l 1.1 2.2"), reading).letGo.size(), size_t(1));
    QVERIFY(budget.decide(candidates("1.1"), reading).letGo.empty());
    QVERIFY(!budget.markPassed());
    memory = Mark - 1;
    QVERIFY(budget.decide(candidates("0.0l 1.1 2.2"), reading).letGo.empty());
    QCOMPARE(reads, 4);
}

// Pages left past a turn are let go on later turns, a few at a time, until the
// budget holds.
void TstBudget::pagesGoAFewATurn()
{
    LivePageBudget budget;
    budget.setLivePages(1);
    std::vector<BudgetCandidate> pages = candidates("1.1 2.2 3.3 4.4 5.5 6.6 7.7 8.8 9.9 10.10");
    int turns = 0;
    for (;;) {
        const LivePageBudget::Decision decision = budget.decide(pages, nullptr);
        ++turns;
        QVERIFY(decision.letGo.size() <= size_t(LivePageBudget::PagesPerTurn));
        for (size_t i : decision.letGo)
            pages[i].live = false;
        if (!decision.again)
            break;
        QVERIFY(turns < 10);
    }
    QCOMPARE(turns, 3);
    QVERIFY(pages.back().live);
    QCOMPARE(std::count_if(pages.begin(), pages.end(), [](const BudgetCandidate &c) { return c.live; }), 1);
}

void TstBudget::loadingMarkFromRam_data()
{
    QTest::addColumn<qint64>("ramKiB");
    QTest::addColumn<qint64>("mark");
    const qint64 fixed = LivePageBudget::DefaultLoadingMemoryKiB;
    QTest::newRow("RAM unknown: the fixed mark") << qint64(-1) << fixed;
    QTest::newRow("an eighth of the RAM below the mark") << (fixed * 8 - 8) << (fixed - 1);
    QTest::newRow("an eighth of the RAM at the mark") << fixed * 8 << fixed;
    QTest::newRow("more RAM: the fixed mark") << fixed * 64 << fixed;
}

void TstBudget::loadingMarkFromRam()
{
    QFETCH(qint64, ramKiB);
    QFETCH(qint64, mark);
    QCOMPARE(LivePageBudget(ramKiB).loadingMemoryKiB(), mark);
}

using Indexes = std::vector<size_t>;
using Waits = std::vector<qint64>;

void TstBudget::copiesWaitForTheLoads_data()
{
    QTest::addColumn<Waits>("waited");
    QTest::addColumn<bool>("loading");
    QTest::addColumn<int>("writing");
    QTest::addColumn<Indexes>("started");
    QTest::addColumn<qint64>("nextLook");
    const qint64 longest = CopyPacing::DefaultLongestWaitMs;
    QTest::newRow("none waits") << Waits{} << false << 0 << Indexes{} << qint64(-1);
    QTest::newRow("no load: longest waiting first, a few at once")
        << Waits{10, 500, 20, 30} << false << 0 << Indexes{1, 3} << qint64(-1);
    QTest::newRow("no load, one written: one more") << Waits{10, 500} << false << 1 << Indexes{1} << qint64(-1);
    QTest::newRow("no load, slots taken") << Waits{10, 500} << false << CopyPacing::AtOnce << Indexes{} << qint64(-1);
    QTest::newRow("more written than slots (pages let go)") << Waits{10} << false << 5 << Indexes{} << qint64(-1);
    QTest::newRow("loading: all wait, looked at when the first has waited its longest")
        << Waits{10, 500, 20} << true << 0 << Indexes{} << longest - 500;
    QTest::newRow("loading: the one past its longest wait goes")
        << Waits{10, longest, 20} << true << 0 << Indexes{1} << longest - 20;
    QTest::newRow("loading: past its longest wait, slots taken")
        << Waits{longest + 1, 10} << true << CopyPacing::AtOnce << Indexes{} << longest - 10;
    QTest::newRow("loading: three past it, a few at once")
        << Waits{longest + 5, longest + 9, longest, 0} << true << 0 << Indexes{1, 0} << longest;
}

// Copies wait while pages load, and go a few at a time, longest waiting first.
void TstBudget::copiesWaitForTheLoads()
{
    QFETCH(Waits, waited);
    QFETCH(bool, loading);
    QFETCH(int, writing);
    QFETCH(Indexes, started);
    QFETCH(qint64, nextLook);
    const CopyPacing pacing;
    QCOMPARE(pacing.start(waited, loading, writing), started);
    QCOMPARE(pacing.nextLookMs(waited, loading), nextLook);
}

QTEST_GUILESS_MAIN(TstBudget)
#include "tst_budget.moc"
