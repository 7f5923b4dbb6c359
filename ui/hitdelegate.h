#pragma once

#include <QStyledItemDelegate>

// A page found, in three lines: its title in bold, its address in grey, and
// the words around what was found, those found in bold on a light ground.
// Each line is shaped once: the list is drawn anew on every keystroke, and
// shaping is what drawing text costs.
class HitDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Loads the fonts the hits are drawn in and draws their common
    // characters once, off screen: the first list drawn would otherwise pay
    // for it, on the first key typed.
    static void warmUp(const QFont &font);
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
