#pragma once

#include "searchindex.h"
#include "searchservice.h"

#include <QHash>
#include <QList>
#include <QObject>

class PageEngine;
class TreeNode;

// A page found, under its node in the tree: the node stays when the page is
// closed, so a closed page is found as well.
struct PageHit
{
    const TreeNode *node = nullptr;
    SearchHit hit;
};

// The engine's pages in the full-text index: each document read goes in under
// its page's node, in place of the one the page read before. The index is a
// file in the session's folder, so that a session brought back after a bad
// end is found before any of its pages loads again.
class PageSearch : public QObject
{
    Q_OBJECT

public:
    explicit PageSearch(PageEngine &engine, QObject *parent = nullptr);
    ~PageSearch() override;

    // The index's files in a session's folder: the index itself first.
    static QStringList filesIn(const QString &folder);
    // The index kept in folder (what is there already is kept), or in memory
    // when folder is empty.
    void open(const QString &folder);
    // Every page read is written, and the file closed: the folder may go.
    void close();

    // Under which key the index holds the node's page; 0 for none.
    qint64 keyOf(const TreeNode *node) const { return m_keys.value(node); }
    // A page brought back is found by what the index held for it under key.
    void adopt(const TreeNode *node, qint64 key);
    // What the index holds under no node's key goes (pages read after the
    // journal was last written, before a bad end).
    void forgetOthers();

    // Answered by found(request, ...) with the number returned; pages the
    // index holds for no node of the tree are left out.
    int find(const QString &typed);

Q_SIGNALS:
    void found(int request, const QList<PageHit> &hits);
    // Some pages of an answer given, with their snippets.
    void snippetsFound(int request, const QList<PageHit> &hits);
    // A node got its key: the session that names the keys is to be kept again.
    void keysChanged();

private:
    void onPageRead(const TreeNode *node, const QString &title, const QString &address, const QString &text);
    QList<PageHit> pagesOf(const std::vector<SearchHit> &hits) const;

    SearchService m_service;
    QHash<const TreeNode *, qint64> m_keys;
    QHash<qint64, const TreeNode *> m_nodes;
    qint64 m_lastKey = 0;
};
