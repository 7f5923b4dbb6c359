/*
 * Presents a tree of nodes to Qt's views as an editable model of one column. A node keeps the row
 * addNode gave it, and its address travels inside each QModelIndex: indexOf and nodeAt are the two
 * directions of that exchange. m_root owns the root nodes but has no index of its own; an invalid
 * index stands for it. Text lives in the node, while page state, failure and tooltip are worked
 * out from the page on each call to data, so nodeChanged has to tell views when these change.
 */
#include "pagetree.h"

#include <QMetaMethod>

#include "page.h"

PageTree::PageTree(QObject *parent) : QAbstractItemModel(parent) {}

PageTree::~PageTree()
{
    // A view left behind would be shown a model going away node by node.
    Q_ASSERT_X(!isSignalConnected(QMetaMethod::fromSignal(&PageTree::rowsInserted)), "PageTree",
               "a view of the tree outlives it");
}

TreeNode *PageTree::addNode(TreeNode *parent, const QString &text, const TPage *data)
{
    TreeNode *owner = parent ? parent : &m_root;
    const int row = owner->childCount();
    // Views must hear of the insertion before m_children changes. A third child arrives with
    // childCount() at 2, so first and last row are both 2.
    beginInsertRows(parent ? indexOf(parent) : QModelIndex(), row, row);
    auto node = std::make_unique<TreeNode>();
    node->text = text;
    node->data = data;
    // Takes parent, not owner: a root node keeps null here though m_root owns it, and its parent
    // index is then invalid.
    node->m_parent = parent;
    node->m_row = row;
    TreeNode *raw = node.get();
    // Growth of the vector moves the owning pointers, not the nodes, so raw and the addresses held
    // in indexes stay valid.
    owner->m_children.push_back(std::move(node));
    endInsertRows();
    return raw;
}

void PageTree::setText(TreeNode *node, const QString &text)
{
    if (!node || node->text == text)
        return;
    node->text = text;
    const QModelIndex index = indexOf(node);
    Q_EMIT dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
}

void PageTree::setAddress(TreeNode *node, const QString &address)
{
    if (node)
        node->address = address;
}

void PageTree::nodeChanged(const TreeNode *node)
{
    if (!node)
        return;
    const QModelIndex index = indexOf(node);
    Q_EMIT dataChanged(index, index, {PageStateRole, FailedRole, Qt::ToolTipRole, Qt::AccessibleDescriptionRole});
}

QModelIndex PageTree::indexOf(const TreeNode *node) const
{
    if (!node || node == &m_root)
        return {};
    return createIndex(node->m_row, 0, const_cast<TreeNode *>(node));
}

TreeNode *PageTree::nodeAt(const QModelIndex &index) const
{
    // An index of another model, a proxy's for instance, carries a pointer that is no TreeNode and
    // must not be cast to one.
    if (!index.isValid() || index.model() != this)
        return nullptr;
    return static_cast<TreeNode *>(index.internalPointer());
}

QModelIndex PageTree::index(int row, int column, const QModelIndex &parent) const
{
    const TreeNode *owner = parent.isValid() ? nodeAt(parent) : &m_root;
    // child() does not check its row, so one out of range has to be stopped here.
    if (!owner || column != 0 || row < 0 || row >= owner->childCount())
        return {};
    return createIndex(row, 0, owner->child(row));
}

QModelIndex PageTree::parent(const QModelIndex &child) const
{
    const TreeNode *node = nodeAt(child);
    return node ? indexOf(node->m_parent) : QModelIndex();
}

int PageTree::rowCount(const QModelIndex &parent) const
{
    if (parent.column() > 0)
        return 0;
    const TreeNode *owner = parent.isValid() ? nodeAt(parent) : &m_root;
    return owner ? owner->childCount() : 0;
}

int PageTree::columnCount(const QModelIndex &) const
{
    return 1;
}

QVariant PageTree::data(const QModelIndex &index, int role) const
{
    const TreeNode *node = nodeAt(index);
    if (!node)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return node->text;
    case PageStateRole:
        return int(stateOf(PageOf(node)));
    case FailedRole:
        return failedPage(PageOf(node));
    case Qt::ToolTipRole:
    case Qt::AccessibleDescriptionRole: {
        // Why the page failed, read out by screen readers too.
        const TPage *page = PageOf(node);
        // The first reason that applies wins: a login waited for, then a lost copy, then a failed
        // outcome. The first two apply only until the page is loaded.
        if (page && !page->Loaded && page->Browser && page->Browser->AwaitingLogin())
            return QStringLiteral("En attente : identification requise");
        if (page && !page->Loaded && page->KeptCopyLost)
            return QStringLiteral("Copie gardée perdue : la page est chargée de nouveau depuis son site");
        if (!page || !page->Outcome.failed())
            return {};
        const QString reason = describeOutcome(page->Outcome);
        return page->Loaded ? reason : reason + QStringLiteral(" ; nouvel essai prévu");
    }
    default:
        return {};
    }
}

bool PageTree::setData(const QModelIndex &index, const QVariant &value, int role)
{
    TreeNode *node = nodeAt(index);
    if (!node || role != Qt::EditRole)
        return false;
    setText(node, value.toString());
    return true;
}

Qt::ItemFlags PageTree::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}
