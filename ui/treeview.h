#pragma once

#include <QColor>

class QModelIndex;
class QTreeView;
class QWidget;
class QAbstractItemModel;

// The legend strip over the page tree: what each text colour means.
QWidget *makeLegend(QWidget *parent);
// The page tree's view: state colours, white background, 19-pixel indentation,
// node texts editable in place.
QTreeView *makePageTreeView(QWidget *parent, QAbstractItemModel *tree);
// The text of a page whose last load failed, in the tree, its legend and the
// count of failures.
QColor failureColour();
// The text colour of a node: its page's state, worked out now.
QColor nodeTextColour(const QModelIndex &index);
