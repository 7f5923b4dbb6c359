#include "sessionkeeper.h"

#include "entrylist.h"
#include "errors.h"
#include "pageengine.h"
#include "sessionjournal.h"

#include "offlinecopy.h"
#include "pagesearch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <unordered_map>
#include <unordered_set>

SessionKeeper::SessionKeeper(PageEngine &engine, EntryList &permanent, EntryList &provisional, Widgets widgets,
                             ErrorReport &errors, QObject *parent)
    : QObject(parent),
      m_engine(engine),
      m_permanent(permanent),
      m_provisional(provisional),
      m_widgets(std::move(widgets)),
      m_errors(errors)
{}

// A bad end leaves the journal: only finish() removes it.
SessionKeeper::~SessionKeeper() = default;

Session SessionKeeper::capture() const
{
    Session session;
    session.permanent.reserve(m_permanent.count());
    for (const ListEntry &entry : m_permanent.entries())
        session.permanent.append(entry.text);
    session.provisional.reserve(m_provisional.count());
    for (const ListEntry &entry : m_provisional.entries())
        session.provisional.append(entry.text);
    std::unordered_set<const TPage *> queued;
    for (const ListEntry &entry : m_engine.lbAttente().entries())
        queued.insert(entry.page);
    session.loadLimit = m_widgets.loadLimit();
    session.intercepter = m_widgets.intercepter();

    // Every node after the node it hangs under.
    const PageTree &tree = m_engine.tvArbre();
    std::unordered_map<const TreeNode *, int> indexOf;
    std::vector<std::pair<const TreeNode *, int>> stack;
    for (int i = tree.rootCount() - 1; i >= 0; --i)
        stack.emplace_back(tree.root(i), -1);
    while (!stack.empty()) {
        const auto [node, parent] = stack.back();
        stack.pop_back();
        Session::Page page;
        page.parent = parent;
        page.text = node->text;
        page.address = node->address;
        const TPage *live = PageOf(node);
        using State = Session::Page::State;
        if (!live)
            page.state = State::Closed;
        else if (live->Loaded)
            page.state = State::Loaded;
        else if (queued.count(live) || (live->Browser && (live->Browser->Busy() || live->Browser->AwaitingLogin())))
            page.state = State::Waiting;
        else
            page.state = State::Parked;
        if (page.state == State::Loaded)
            page.kept = QFileInfo(live->Browser ? live->Browser->keptDocument() : QString()).fileName();
        page.indexed = m_search ? m_search->keyOf(node) : 0;
        // A tab the user hid, or one brought back hidden that has not loaded yet.
        page.hidden = live && ((live->Loaded && live->Sheet && !live->Sheet->tabVisible) || live->KeepTabHidden);
        const int index = int(session.pages.size());
        indexOf[node] = index;
        session.pages.push_back(page);
        for (int i = node->childCount() - 1; i >= 0; --i)
            stack.emplace_back(node->child(i), index);
    }
    bool carried = false;
    for (const ListEntry &entry : m_provisional.entries()) {
        const auto found = entry.page && entry.page->Node ? indexOf.find(entry.page->Node) : indexOf.end();
        const int index =
            found != indexOf.end() && session.pages[size_t(found->second)].state == Session::Page::State::Parked
                ? found->second
                : -1;
        carried = carried || index >= 0;
        session.provisionalPages.append(index);
    }
    if (!carried)
        session.provisionalPages.clear();
    return session;
}

void SessionKeeper::restore(const Session &session, const QString &keptFolder)
{
    runHandler(m_errors, [&] {
        QList<ListEntry> permanent;
        for (const Text &text : session.permanent)
            permanent.append(ListEntry{text, nullptr});
        m_permanent.replaceAll(permanent);
        if (!session.loadLimit.isEmpty())
            m_widgets.setLoadLimit(session.loadLimit);
        m_widgets.setIntercepter(session.intercepter);
        std::vector<TreeNode *> nodes;
        nodes.reserve(session.pages.size());
        // A file named twice would be one copy for two pages, gone with the first.
        QSet<QString> used;
        for (const Session::Page &page : session.pages) {
            TreeNode *parent = page.parent >= 0 ? nodes[size_t(page.parent)] : nullptr;
            using State = Session::Page::State;
            // A loaded page comes back from the file that kept it, when it is
            // there whole; else from its site, and says so.
            const bool hadCopy = page.state == State::Loaded && !page.kept.isEmpty() && !keptFolder.isEmpty();
            const QString kept = hadCopy ? QDir(keptFolder).filePath(page.kept) : QString();
            const bool whole = hadCopy && Session::isKeptFileName(page.kept) && !used.contains(page.kept)
                               && OfflineCopy::isWholeFile(kept);
            if (whole)
                used.insert(page.kept);
            nodes.push_back(m_engine.RestorePage(parent, page.text, page.address, page.state == State::Closed,
                                                 page.hidden,
                                                 page.state == State::Loaded || page.state == State::Waiting,
                                                 whole ? kept : QString(), hadCopy && !whole));
            // Found by what it held, until it reads its document again.
            if (m_search)
                m_search->adopt(nodes.back(), page.indexed);
        }
        QList<ListEntry> provisional;
        for (qsizetype i = 0; i < session.provisional.size(); ++i) {
            const int carried = session.provisionalPages.value(i, -1);
            provisional.append(
                ListEntry{session.provisional.at(i), carried >= 0 ? PageOf(nodes[size_t(carried)]) : nullptr});
        }
        m_provisional.replaceAll(provisional);
        m_engine.StartRestored();
    });
}

void SessionKeeper::start(const QString &folder, const Offer &offer)
{
    if (folder.isEmpty() || m_journal)
        return;
    SessionJournal::removeLeftovers(folder);
    // The newest session a bad end left behind is offered; the others stay
    // where they are for a later start.
    const QStringList orphans = SessionJournal::orphans(folder);
    std::optional<Session> restored;
    QString restoredFrom;
    if (!orphans.isEmpty()) {
        const QString path = orphans.first();
        QString why;
        const std::optional<Session> session = SessionJournal::read(path, &why);
        if (!session) {
            const QString aside = SessionJournal::setAside(path);
            m_errors.showError(
                QStringLiteral("Le journal de la dernière session ne peut pas être rétabli (%1) ; il est gardé sous %2")
                    .arg(why, QDir::toNativeSeparators(aside.isEmpty() ? path : aside)));
        } else if (offer(*session)) {
            restored = session;
            restoredFrom = path;
        } else {
            SessionJournal::setAside(path);
        }
    }

    m_journal = std::make_unique<SessionJournal>(
        folder, [this] { return capture(); }, m_errors);
    if (!m_journal->start())
        return;
    const QString pages = m_journal->pagesFolder();
    // The engine tells when its pages change; the lists are the window's.
    connect(&m_engine, &PageEngine::pagesChanged, m_journal.get(), &SessionJournal::changed);
    for (QAbstractItemModel *model : std::initializer_list<QAbstractItemModel *>{&m_permanent, &m_provisional}) {
        connect(model, &QAbstractItemModel::rowsInserted, m_journal.get(), &SessionJournal::changed);
        connect(model, &QAbstractItemModel::rowsRemoved, m_journal.get(), &SessionJournal::changed);
        connect(model, &QAbstractItemModel::dataChanged, m_journal.get(), &SessionJournal::changed);
        connect(model, &QAbstractItemModel::modelReset, m_journal.get(), &SessionJournal::changed);
        connect(model, &QAbstractItemModel::rowsMoved, m_journal.get(), &SessionJournal::changed);
    }
    if (restored) {
        // The files that kept its pages move into this session's folder
        // (beside it, so a rename), before its own are written there; one
        // that cannot be moved is missed like one that is gone.
        const QString from = SessionJournal::pagesFolderOf(restoredFrom);
        for (const Session::Page &page : std::as_const(restored->pages)) {
            if (Session::isKeptFileName(page.kept))
                QFile::rename(QDir(from).filePath(page.kept), QDir(pages).filePath(page.kept));
        }
        // The search index too, with its log, which holds what it wrote last.
        const QStringList oldIndex = PageSearch::filesIn(from);
        const QStringList newIndex = PageSearch::filesIn(pages);
        for (qsizetype i = 0; i < oldIndex.size(); ++i)
            QFile::rename(oldIndex.at(i), newIndex.at(i));
    }
    if (m_search) {
        m_search->open(pages);
        connect(m_search, &PageSearch::keysChanged, m_journal.get(), &SessionJournal::changed);
    }
    if (restored) {
        restore(*restored, pages);
        if (m_search)
            m_search->forgetOthers();
        // Its content lives on in this session's journal.
        m_journal->writeNow();
        SessionJournal::remove(restoredFrom);
    }
}

void SessionKeeper::changed()
{
    if (m_journal)
        m_journal->changed();
}

void SessionKeeper::finish()
{
    // The index is closed before its folder goes with the journal.
    if (m_search)
        m_search->close();
    if (m_journal)
        m_journal->finish();
}
