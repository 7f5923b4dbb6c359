/*
 * Builds the page tree's view and the legend strip that explains its text colours. The legend and
 * the rows take their colours from the same two functions, so a colour changed there changes in
 * both. A row's colour is not stored: at each paint the delegate fills its style option, which
 * asks nodeTextColour for the failure flag and the page state held by the model. Both builders
 * return widgets owned by the parent they are given; placing them in a layout is left to the
 * caller.
 */
#include "treeview.h"

#include "page.h"
#include "pagetree.h"
#include "shapedline.h"

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QStyledItemDelegate>
#include <QTreeView>

namespace {

// The ground of a selected node. The delegate and the view's palette both use it, so that what
// either of them paints for a selection matches.
const QColor Aqua(0x00, 0xFF, 0xFF);

// Closed leaves the switch for the grey below. So does a number that matches no state, which can
// happen because nodeTextColour casts a plain int from the model.
QColor stateColour(PageState state)
{
    switch (state) {
    case PageState::Waiting:
        return QColor(0x00, 0x00, 0xFF);
    case PageState::Loading:
        return QColor(0xFF, 0x00, 0x00);
    case PageState::Loaded:
        return QColor(0x00, 0x00, 0x00);
    case PageState::Closed:
        break;
    }
    return QColor(0xC0, 0xC0, 0xC0);
}

// Works the colours out each time a node is painted; a change of state alone
// does not repaint the tree, the next paint shows it.
class PageStateDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The style draws the row's ground, and the title is drawn here, shaped
    // once: the style's own way shapes it three or four times over (for its
    // size, its elision and its drawing), and the tree is drawn whole each
    // time it is resized or scrolled, as when the search list opens above it.
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The option is const and shared with the view, so a copy is filled. The call below
        // reaches this class's own override, which sets the colours.
        QStyleOptionViewItem item = option;
        initStyleOption(&item, index);
        // Taking the text out of the copy makes the style draw the ground without a title; the
        // title is kept for the drawing further down.
        const QString title = std::exchange(item.text, QString());
        const QWidget *widget = option.widget;
        QStyle *style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);
        if (title.isEmpty())
            return;
        // The same margin Qt's common style leaves beside an item's text. With a metric of 2 the
        // margin is 3, so a text area 100 pixels wide leaves 94 for the title.
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        const QRect box =
            style->subElementRect(QStyle::SE_ItemViewItemText, &item, widget).adjusted(margin, 0, -margin, 0);
        const ShapedLine shaped(title, item.font);
        painter->save();
        painter->setPen(item.palette.color(QPalette::Text));
        if (shaped.width() <= box.width()) {
            shaped.draw(painter, QPointF(box.left(), box.top() + (box.height() - shaped.line.height()) / 2), 0,
                        shaped.width());
        } else {
            // Intersecting keeps the clip the painter already had, such as the area being
            // repainted; replacing it could let the title draw outside that area.
            painter->setClipRect(box, Qt::IntersectClip);
            painter->setFont(item.font);
            painter->drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                              item.fontMetrics.elidedText(title, item.textElideMode, box.width()));
        }
        // The painter goes on to other rows, so the pen, font and clip set here must not outlive
        // this one.
        painter->restore();
    }

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        // The base class comes first: it fills the palette and background from the model, and
        // would overwrite the colours set below if it ran after them.
        QStyledItemDelegate::initStyleOption(option, index);
        const QColor text = nodeTextColour(index);
        option->palette.setColor(QPalette::Text, text);
        // Without this a selected node would take the style's highlighted text colour and no
        // longer show its page's state.
        option->palette.setColor(QPalette::HighlightedText, text);
        option->backgroundBrush = (option->state & QStyle::State_Selected) ? Aqua : QColor(Qt::white);
    }
};

QLabel *legendLabel(QWidget *parent, const QString &text, const QColor &colour)
{
    auto *label = new QLabel(text, parent);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Window, Qt::white);
    label->setPalette(palette);
    return label;
}

} // namespace

QColor failureColour()
{
    // Apart from the state colours: blue, red, black, grey.
    return QColor(0x99, 0x00, 0x99);
}

QColor nodeTextColour(const QModelIndex &index)
{
    // Failure goes before state: a page that is Loaded but failed shows in purple, not black. An
    // index without these roles gives false and then 0, and so takes the colour of the state
    // numbered 0.
    if (index.data(PageTree::FailedRole).toBool())
        return failureColour();
    return stateColour(PageState(index.data(PageTree::PageStateRole).toInt()));
}

QWidget *makeLegend(QWidget *parent)
{
    auto *Panel1 = new QFrame(parent);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setLineWidth(1);
    Panel1->setFixedHeight(37);

    // The white, black-edged rectangle filling the strip.
    auto *Shape1 = new QFrame(Panel1);
    Shape1->setObjectName(QStringLiteral("Shape1"));
    Shape1->setFrameStyle(QFrame::Box | QFrame::Plain);
    Shape1->setLineWidth(1);
    // A child widget does not fill its own ground by default; without this the white set in the
    // palette would not show.
    Shape1->setAutoFillBackground(true);
    QPalette palette = Shape1->palette();
    palette.setColor(QPalette::Window, Qt::white);
    // A plain frame is drawn in the WindowText colour, so this is what makes the edge black.
    palette.setColor(QPalette::WindowText, Qt::black);
    Shape1->setPalette(palette);

    auto *outer = new QGridLayout(Panel1);
    outer->setContentsMargins(1, 1, 1, 1);
    outer->addWidget(Shape1, 0, 0);

    auto *grid = new QGridLayout(Shape1);
    grid->setContentsMargins(4, 1, 4, 1);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(0);
    grid->addWidget(legendLabel(Shape1, QStringLiteral("Légende :"), Qt::black), 0, 0);
    grid->addWidget(
        legendLabel(Shape1, QStringLiteral("Page en attente de chargement"), stateColour(PageState::Waiting)), 0, 1);
    grid->addWidget(legendLabel(Shape1, QStringLiteral("Page en cours de chargement"), stateColour(PageState::Loading)),
                    1, 1);
    grid->addWidget(legendLabel(Shape1, QStringLiteral("Page chargée"), stateColour(PageState::Loaded)), 0, 2);
    grid->addWidget(legendLabel(Shape1, QStringLiteral("Page fermée"), stateColour(PageState::Closed)), 1, 2);
    grid->addWidget(legendLabel(Shape1, QStringLiteral("Page en échec"), failureColour()), 0, 3);
    // Column 4 holds no label. It takes the spare width, which keeps the others packed to the
    // left.
    grid->setColumnStretch(4, 1);
    return Panel1;
}

QTreeView *makePageTreeView(QWidget *parent, QAbstractItemModel *tree)
{
    auto *view = new QTreeView(parent);
    view->setObjectName(QStringLiteral("tvArbre"));
    // The view does not own its model: the model has to outlive the view, or be taken off it
    // first.
    view->setModel(tree);
    view->setHeaderHidden(true);
    view->setIndentation(19);
    // Lets the view measure one row for all of them. It holds as long as the delegate gives the
    // rows one height.
    view->setUniformRowHeights(true);
    // Setting a delegate does not pass its ownership, so the view is made its parent.
    view->setItemDelegate(new PageStateDelegate(view));
    // Double-click is left out here, and expanding on it is turned off below, because the window
    // has its own command for a double-click in the tree.
    view->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    view->setExpandsOnDoubleClick(false);
    QPalette palette = view->palette();
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Highlight, Aqua);
    view->setPalette(palette);
    // The hidden header still sets the column widths. Stretched, the last column follows the
    // view's width, and its titles are elided to that.
    view->header()->setStretchLastSection(true);
    return view;
}
