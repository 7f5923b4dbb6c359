/*
 * Gives each tree node whose page is read a positive key, files the page's text under it in the
 * search service, and turns the keys in the service's answers back into nodes. The two hashes are
 * the two directions of that one mapping and are filled together. For a session brought back, the
 * order is open, adopt for each known page, then forgetOthers, which drops whatever has no adopted
 * key.
 */
#include "pagesearch.h"

#include "pageengine.h"

#include <QDir>

PageSearch::PageSearch(PageEngine &engine, QObject *parent) : QObject(parent)
{
    connect(&engine, &PageEngine::pageRead, this, &PageSearch::onPageRead);
    connect(&m_service, &SearchService::found, this,
            [this](int request, const std::vector<SearchHit> &hits) { Q_EMIT found(request, pagesOf(hits)); });
    connect(&m_service, &SearchService::snippetsFound, this,
            [this](int request, const std::vector<SearchHit> &hits) { Q_EMIT snippetsFound(request, pagesOf(hits)); });
}

PageSearch::~PageSearch() = default;

QStringList PageSearch::filesIn(const QString &folder)
{
    const QString index = QDir(folder).filePath(QStringLiteral("search.sqlite"));
    // The engine's log of what it wrote last, and its shared memory: the
    // index is whole only with them.
    return {index, index + QStringLiteral("-wal"), index + QStringLiteral("-shm")};
}

void PageSearch::open(const QString &folder)
{
    // The counter only ever rises: if it stands at 12 and the service returns 7, the next new page
    // still gets 13.
    m_lastKey = std::max(m_lastKey, m_service.open(folder.isEmpty() ? QString() : filesIn(folder).constFirst()));
}

void PageSearch::close()
{
    m_service.close();
}

void PageSearch::adopt(const TreeNode *node, qint64 key)
{
    // Zero is what keyOf returns for no key, so it can't be adopted; a key already taken stays
    // with its first node.
    if (!node || key <= 0 || m_nodes.contains(key))
        return;
    m_keys.insert(node, key);
    m_nodes.insert(key, node);
    m_lastKey = std::max(m_lastKey, key);
}

void PageSearch::onPageRead(const TreeNode *node, const QString &title, const QString &address, const QString &text)
{
    // An unknown node reads as 0, and the counter is raised before use, so the first key is 1. A
    // page read again keeps its key and emits no keysChanged.
    qint64 key = m_keys.value(node);
    if (key == 0) {
        key = ++m_lastKey;
        m_keys.insert(node, key);
        m_nodes.insert(key, node);
        m_service.put(key, title, address, text);
        Q_EMIT keysChanged();
        return;
    }
    m_service.put(key, title, address, text);
}

void PageSearch::forgetOthers()
{
    const QList<qint64> keys = m_nodes.keys();
    m_service.keepOnly(QSet<qint64>(keys.begin(), keys.end()));
}

int PageSearch::find(const QString &typed)
{
    return m_service.find(typed);
}

QList<PageHit> PageSearch::pagesOf(const std::vector<SearchHit> &hits) const
{
    // Keeps the order of the hits, but may come out shorter.
    QList<PageHit> pages;
    pages.reserve(qsizetype(hits.size()));
    for (const SearchHit &hit : hits) {
        // An entry written for a page the journal never named, before a bad end.
        if (const TreeNode *node = m_nodes.value(hit.key))
            pages.append(PageHit{node, hit});
    }
    return pages;
}
