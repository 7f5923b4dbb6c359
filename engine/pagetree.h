#pragma once

#include <QAbstractItemModel>
#include <QString>

#include <memory>
#include <vector>

class TPage;

// A node of the page tree. Nodes are never removed: a page that ends leaves its
// node behind with no page (shown as closed).
class TreeNode
{
public:
    QString text;
    // The page's address, kept once the page is closed.
    QString address;
    const TPage *data = nullptr;

    TreeNode *parent() const { return m_parent; }
    int childCount() const { return int(m_children.size()); }
    TreeNode *child(int row) const { return m_children[size_t(row)].get(); }
    int row() const { return m_row; }

private:
    friend class PageTree;
    TreeNode *m_parent = nullptr; // nullptr for root nodes
    int m_row = 0;
    std::vector<std::unique_ptr<TreeNode>> m_children;
};

// Every page ever made during the run, as a root or under the page it came from.
class PageTree : public QAbstractItemModel
{
    Q_OBJECT

public:
    // The page state (PageState as int), worked out each time it is asked for.
    static constexpr int PageStateRole = Qt::UserRole + 1;
    // Whether the page's last load failed, with no retry pending (bool).
    static constexpr int FailedRole = Qt::UserRole + 2;

    explicit PageTree(QObject *parent = nullptr);
    ~PageTree() override;

    // Adds a node as the last child of parent, or as the last root when parent is null.
    TreeNode *addNode(TreeNode *parent, const QString &text, const TPage *data);
    void setText(TreeNode *node, const QString &text);
    void setAddress(TreeNode *node, const QString &address);
    // The state of the node's page changed: its colour, reason and
    // description are to be read again.
    void nodeChanged(const TreeNode *node);

    int rootCount() const { return m_root.childCount(); }
    TreeNode *root(int row) const { return m_root.child(row); }

    QModelIndex indexOf(const TreeNode *node) const;
    TreeNode *nodeAt(const QModelIndex &index) const;

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    TreeNode m_root;
};
