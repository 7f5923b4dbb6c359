#include "ufVimbrel.h"

#include "sessionjournal.h"
#include "spinedit.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QMessageBox>

#include <unordered_map>
#include <unordered_set>

Session TfVimbrel::captureSession() const
{
    Session session;
    session.permanent.reserve(m_permanent.count());
    for (const ListEntry &entry : m_permanent.entries())
        session.permanent.append(entry.text);
    session.provisional.reserve(m_provisional.count());
    for (const ListEntry &entry : m_provisional.entries())
        session.provisional.append(entry.text);
    std::unordered_set<const TPage *> queued;
    for (const ListEntry &entry : m_engine->lbAttente().entries())
        queued.insert(entry.page);
    session.loadLimit = speAttente->text();
    session.intercepter = cbIntercepter->isChecked();

    // Every node after the node it hangs under.
    const PageTree &tree = m_engine->tvArbre();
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
        else if (queued.count(live) || (live->Browser && live->Browser->Busy()))
            page.state = State::Waiting;
        else
            page.state = State::Parked;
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

void TfVimbrel::restoreSession(const Session &session)
{
    handle([&] {
        QList<ListEntry> permanent;
        for (const Text &text : session.permanent)
            permanent.append(ListEntry{text, nullptr});
        m_permanent.replaceAll(permanent);
        if (!session.loadLimit.isEmpty())
            speAttente->setText(session.loadLimit);
        cbIntercepter->setChecked(session.intercepter);
        std::vector<TreeNode *> nodes;
        nodes.reserve(session.pages.size());
        for (const Session::Page &page : session.pages) {
            TreeNode *parent = page.parent >= 0 ? nodes[size_t(page.parent)] : nullptr;
            using State = Session::Page::State;
            nodes.push_back(m_engine->RestorePage(parent, page.text, page.address, page.state == State::Closed,
                                                  page.hidden,
                                                  page.state == State::Loaded || page.state == State::Waiting));
        }
        QList<ListEntry> provisional;
        for (qsizetype i = 0; i < session.provisional.size(); ++i) {
            const int carried = session.provisionalPages.value(i, -1);
            provisional.append(
                ListEntry{session.provisional.at(i), carried >= 0 ? PageOf(nodes[size_t(carried)]) : nullptr});
        }
        m_provisional.replaceAll(provisional);
        m_engine->StartRestored();
    });
}

void TfVimbrel::startSession()
{
    if (m_services.journalFolder.isEmpty() || m_journal)
        return;
    const auto ask = [this](const QString &text) {
        if (m_services.askYesNo)
            return m_services.askYesNo(text);
        return QMessageBox::question(this, windowTitle(), text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes)
               == QMessageBox::Yes;
    };
    // The newest session a bad end left behind is offered; the others stay
    // where they are for a later start.
    SessionJournal::removeLeftovers(m_services.journalFolder);
    const QStringList orphans = SessionJournal::orphans(m_services.journalFolder);
    std::optional<Session> restored;
    QString restoredFrom;
    if (!orphans.isEmpty()) {
        const QString path = orphans.first();
        QString why;
        const std::optional<Session> session = SessionJournal::read(path, &why);
        if (!session) {
            const QString aside = SessionJournal::setAside(path);
            m_services.errors->showError(
                QStringLiteral("Le journal de la dernière session ne peut pas être rétabli (%1) ; il est gardé sous %2")
                    .arg(why, QDir::toNativeSeparators(aside.isEmpty() ? path : aside)));
        } else {
            int pages = 0;
            for (const Session::Page &page : session->pages)
                pages += page.state != Session::Page::State::Closed;
            const QString when =
                QLocale().toString(session->written.toLocalTime(), QStringLiteral("dd/MM/yyyy à HH:mm:ss"));
            const QString question =
                QStringLiteral("Le programme ne s'est pas fermé normalement. Rétablir la dernière session, "
                               "enregistrée le %1 : %2 pages, %3 entrées dans les listes ?")
                    .arg(when)
                    .arg(pages)
                    .arg(session->permanent.size() + session->provisional.size());
            if (ask(question)) {
                restored = session;
                restoredFrom = path;
            } else {
                SessionJournal::setAside(path);
            }
        }
    }

    m_journal = std::make_unique<SessionJournal>(
        m_services.journalFolder, [this] { return captureSession(); }, *m_services.errors);
    if (!m_journal->start())
        return;
    const auto changed = [this] { m_journal->changed(); };
    for (QAbstractItemModel *model : std::initializer_list<QAbstractItemModel *>{
             &m_permanent, &m_provisional, m_engine->treeModel(), m_engine->queueModel()}) {
        connect(model, &QAbstractItemModel::rowsInserted, m_journal.get(), changed);
        connect(model, &QAbstractItemModel::rowsRemoved, m_journal.get(), changed);
        connect(model, &QAbstractItemModel::dataChanged, m_journal.get(), changed);
        connect(model, &QAbstractItemModel::modelReset, m_journal.get(), changed);
        connect(model, &QAbstractItemModel::rowsMoved, m_journal.get(), changed);
    }
    // A tab shown or hidden.
    connect(&m_engine->PageControl(), &TabList::tabChanged, m_journal.get(), changed);
    connect(cbIntercepter, &QCheckBox::toggled, m_journal.get(), changed);
    connect(speAttente, &QAbstractSpinBox::editingFinished, m_journal.get(), changed);
    if (restored) {
        restoreSession(*restored);
        // Its content lives on in this session's journal.
        m_journal->writeNow();
        SessionJournal::remove(restoredFrom);
    }
}
