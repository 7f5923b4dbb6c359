#pragma once

#include "browsercontrol.h"
#include "copypacing.h"
#include "livepagebudget.h"
#include "loginbook.h"
#include "webenginebrowser.h"

#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <memory>

class QWebEngineProfile;

// What the program's profile is set to, beside what Qt WebEngine sets by
// default; the benchmarks' bare loader sets its own the same.
void applyProfileSettings(QWebEngineProfile &profile);

// Makes browser controls that share one profile, which must outlive them all,
// and keeps the memory of their loaded pages within a budget: the budget
// decides, the factory applies its answer.
class WebEngineBrowserFactory : public BrowserFactory
{
public:
    static constexpr int DefaultLivePageBudget = LivePageBudget::DefaultLivePages;

    // Where pages let go keep their document until told otherwise.
    enum class Snapshots {
        // A temporary folder of the factory's own.
        InTemporaryFolder,
        // None until setSnapshotFolder: nothing is left behind by a program
        // killed before it was told its session's folder.
        None,
    };
    explicit WebEngineBrowserFactory(Snapshots snapshots = Snapshots::InTemporaryFolder);
    ~WebEngineBrowserFactory() override;
    BrowserControl *createBrowser(QObject *owner) override;
    QWebEngineProfile *profile() const { return m_profile.get(); }

    // How many loaded pages out of view keep their document alive; past it
    // the engine lets go of the others' documents, least recently shown
    // first. Pages loading, the page in view and pages holding something of
    // the user's are never discarded.
    int livePageBudget() const { return m_budget.livePages(); }
    void setLivePageBudget(int budget);
    qint64 loadingMemoryKiB() const { return m_budget.loadingMemoryKiB(); }
    void setLoadingMemoryKiB(qint64 kib) { m_budget.setLoadingMemoryKiB(kib); }

    // The budget is looked at once the event loop turns, or after delayMs.
    void checkBudget(int delayMs = 0);
    bool budgetCheckPending() const { return m_budgetCheck.isActive(); }

    // Where every page keeps its completed document: a folder of the
    // session's own, where pages let go are shown again from, and a session
    // brought back after a bad end reads them. Empty: none is kept, and pages
    // let go come back from their site. Files already there (a session's
    // brought back) are never written over.
    QString snapshotFolder() const { return m_shared.snapshotFolder; }
    void setSnapshotFolder(const QString &folder);
    // Told once, in French, when the disk refuses to keep a page.
    void setKeepFailureReport(std::function<void(const QString &)> report)
    {
        m_shared.keepFailed = std::move(report);
        m_shared.keepFailureReported = false;
    }
    // What the kept documents hold on disk.
    qint64 snapshotBytes() const;
    // The longest a settled document's copy waits for the loads under way.
    std::chrono::milliseconds copyWaitLimit() const { return std::chrono::milliseconds(m_copyPacing.longestWaitMs()); }
    void setCopyWaitLimit(std::chrono::milliseconds limit) { m_copyPacing.setLongestWaitMs(limit.count()); }

    // Asks the user for a login a site wants, who answers later; without it
    // no login is sent.
    void setLoginAsker(LoginBook::Asker asker) { m_logins.setAsker(std::move(asker)); }
    // The same, answered at once (tests, scripted answers).
    using LoginPrompt = std::function<std::optional<Login>(const LoginRequest &)>;
    void setLoginPrompt(LoginPrompt prompt);
    LoginBook &logins() { return m_logins; }

    // How long a load may go without progress before it is stopped.
    std::chrono::milliseconds stallTimeout() const { return m_shared.stallTimeout; }
    void setStallTimeout(std::chrono::milliseconds timeout) { m_shared.stallTimeout = timeout; }

private:
    void keepWithinBudget();
    // Starts the copies the pacing lets go now.
    void startCopies();
    qint64 heldMemoryKiB(const std::vector<WebEngineBrowser *> &counted) const;

    std::unique_ptr<QWebEngineProfile> m_profile;
    std::unique_ptr<QTemporaryDir> m_snapshots;
    LoginBook m_logins;
    BrowserShared m_shared;
    LivePageBudget m_budget;
    QTimer m_budgetCheck;
    // The budget's answers are being applied.
    bool m_applying = false;
    CopyPacing m_copyPacing;
    QTimer m_copyCheck;
};
