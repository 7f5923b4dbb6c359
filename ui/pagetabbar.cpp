/*
 * Draws the visible tabs of a TabList as one scrollable row and turns clicks into tabClicked.
 * Changes in the list only mark the row dirty; relayout() rebuilds m_visible and m_leftEdges when
 * a reader next needs them, and a single delayed pass refreshes the arrows and repaints. Positions
 * are kept in row coordinates, and painting, hit testing and tabRect() subtract the left edge of
 * tab m_first to get widget coordinates. Code that reads the two vectors must therefore call
 * relayout() first.
 */
#include "pagetabbar.h"

#include "pagetabbaraccessible.h"
#include "tablist.h"

#include <QAccessible>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionTab>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>

namespace {
constexpr int MaxTabWidth = 220;
constexpr int MinTabWidth = 40;
} // namespace

PageTabBar::PageTabBar(const TabList &tabs, QWidget *parent)
    : QWidget(parent), m_tabs(tabs), m_left(new QToolButton(this)), m_right(new QToolButton(this))
{
    setObjectName(QStringLiteral("PageTabBar"));
    // The function-local static installs the factory once for the process, however many bars are
    // created.
    static const bool accessible = [] {
        QAccessible::installFactory(&pageTabBarAccessibleFactory);
        return true;
    }();
    Q_UNUSED(accessible);
    setAccessibleName(QStringLiteral("Onglets"));
    m_left->setAccessibleName(QStringLiteral("Onglets vers la gauche"));
    m_right->setAccessibleName(QStringLiteral("Onglets vers la droite"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus);
    m_left->setArrowType(Qt::LeftArrow);
    m_right->setArrowType(Qt::RightArrow);
    m_left->setAutoRepeat(true);
    m_right->setAutoRepeat(true);
    connect(m_left, &QToolButton::clicked, this, [this] { scrollBy(-1); });
    connect(m_right, &QToolButton::clicked, this, [this] { scrollBy(1); });

    connect(&m_tabs, &TabList::tabInserted, this, [this](int index) {
        // A hidden tab appended at the end changes nothing that is drawn.
        const TabSheet *sheet = m_tabs.at(index);
        if (sheet && !sheet->tabVisible && !m_dirty && index == m_tabs.count() - 1)
            return;
        invalidate();
    });
    connect(&m_tabs, &TabList::tabRemoved, this, &PageTabBar::invalidate);
    connect(&m_tabs, &TabList::tabChanged, this, &PageTabBar::invalidate);
    // Tab widths don't depend on which tab is active, so a repaint is enough and the layout stays
    // valid. A hidden active tab is not scrolled to.
    connect(&m_tabs, &TabList::activeChanged, this, [this](TabSheet *current, TabSheet *) {
        if (current && current->tabVisible)
            ensureVisible(current);
        update();
        if (QAccessible::isActive()) {
            QAccessibleEvent event(this, QAccessible::Selection);
            QAccessible::updateAccessibility(&event);
        }
    });
    updateButtons();
}

void PageTabBar::invalidate()
{
    // Many changes come in bursts (a list of pages completing); the row is laid
    // out once, when the event loop turns.
    m_dirty = true;
    // m_dirty makes the next reader lay out at once, while m_layoutPending limits the burst to one
    // timer. They are separate because a reader may clear m_dirty before the timer fires, and the
    // repaint is still due then.
    if (!m_layoutPending) {
        m_layoutPending = true;
        QTimer::singleShot(0, this, [this] {
            m_layoutPending = false;
            updateButtons();
            update();
            if (QAccessible::isActive()) {
                QAccessibleEvent event(this, QAccessible::ObjectReorder);
                QAccessible::updateAccessibility(&event);
            }
        });
    }
}

// Const with mutable results, so that const readers can lay out on demand. m_visible holds plain
// pointers to the list's sheets, so a removed tab must mark the row dirty before the next read.
void PageTabBar::relayout() const
{
    if (!m_dirty)
        return;
    m_dirty = false;
    m_visible.clear();
    m_leftEdges.clear();
    int x = 0;
    for (int i = 0; i < m_tabs.count(); ++i) {
        TabSheet *sheet = m_tabs.at(i);
        if (!sheet->tabVisible)
            continue;
        m_visible.push_back(sheet);
        m_leftEdges.push_back(x);
        x += tabWidth(sheet);
    }
    // One edge more than there are tabs: widths 100, 80 and 80 give 0, 100, 180, 260. Tab i thus
    // spans edges i to i + 1, and the vector has an element even when no tab is visible.
    m_leftEdges.push_back(x);
}

int PageTabBar::textMargin() const
{
    QStyleOptionTab option;
    option.initFrom(this);
    option.shape = QTabBar::RoundedNorth;
    return style()->pixelMetric(QStyle::PM_TabBarTabHSpace, &option, this);
}

int PageTabBar::tabWidthFor(const QString &caption) const
{
    // Sized as a stock tab bar sizes its tabs: the caption, the style's margin
    // around it, then whatever the style adds to a tab.
    QStyleOptionTab option;
    option.initFrom(this);
    option.shape = QTabBar::RoundedNorth;
    option.text = caption;
    const QSize contents(fontMetrics().horizontalAdvance(caption) + textMargin(), fontMetrics().height());
    return style()->sizeFromContents(QStyle::CT_TabBarTab, &option, contents, this).width();
}

// The reference points into the cache, so it must not be held across another call, which may
// insert or clear. The font and the style also count, which is why changeEvent() empties the
// cache.
const PageTabBar::Measure &PageTabBar::measure(const QString &caption) const
{
    // Asking the style is costly, and the figures depend on the caption alone.
    auto it = m_measures.constFind(caption);
    if (it == m_measures.constEnd()) {
        // Bounds the cache when captions keep changing; dropped entries are simply measured again.
        if (m_measures.size() > 4096)
            m_measures.clear();
        const int text = fontMetrics().horizontalAdvance(caption);
        const int natural = tabWidthFor(caption);
        // The overhead comes from the width before clamping. A text of 300 with a natural width of
        // 324 gives width 220 and overhead 24, which leaves 196 for the elided caption in
        // paintEvent().
        it = m_measures.insert(caption, Measure{std::clamp(natural, MinTabWidth, MaxTabWidth), text, natural - text});
    }
    return *it;
}

int PageTabBar::tabWidth(const TabSheet *sheet) const
{
    return measure(sheet->caption).width;
}

int PageTabBar::visibleTabCount() const
{
    relayout();
    return int(m_visible.size());
}

TabSheet *PageTabBar::visibleTab(int index) const
{
    relayout();
    return index >= 0 && size_t(index) < m_visible.size() ? m_visible[size_t(index)] : nullptr;
}

int PageTabBar::rowWidth() const
{
    relayout();
    return m_leftEdges.back();
}

QSize PageTabBar::sizeHint() const
{
    return QSize(200, fontMetrics().height() + 12);
}

QSize PageTabBar::minimumSizeHint() const
{
    return QSize(60, sizeHint().height());
}

// Gives an empty rectangle for a tab that is not in the row. A tab scrolled off to the left has a
// negative x, and one beyond the right end lies outside the widget, so a result does not mean the
// tab can be seen.
QRect PageTabBar::tabRect(const TabSheet *sheet) const
{
    relayout();
    const auto it = std::find(m_visible.begin(), m_visible.end(), sheet);
    if (it == m_visible.end())
        return {};
    const auto i = size_t(it - m_visible.begin());
    // m_first may be larger than a row that has just shrunk; the clamped index is still valid
    // because of the extra edge at the end.
    const int offset = m_leftEdges[size_t(std::min<size_t>(size_t(m_first), m_visible.size()))];
    return QRect(m_leftEdges[i] - offset, 0, m_leftEdges[i + 1] - m_leftEdges[i], height());
}

TabSheet *PageTabBar::tabAt(const QPoint &pos) const
{
    relayout();
    if (m_visible.empty())
        return nullptr;
    const int first = std::min(m_first, int(m_visible.size()) - 1);
    const int x = pos.x() + m_leftEdges[size_t(first)];
    // When the arrows are shown they cover the right end of the row, so the tabs stop where the
    // left arrow begins.
    const int limit = m_right->isVisible() ? m_left->x() : width();
    if (pos.x() < 0 || pos.x() >= limit || pos.y() < 0 || pos.y() >= height())
        return nullptr;
    // Finds the first edge beyond x; the tab is the one before it. With edges 0, 100, 180, 260 and
    // m_first 1, a click at 30 gives x = 130, the edge found is 180 at index 2, and the tab is 1.
    // Past the row's end the index equals the tab count and is refused.
    const auto it = std::upper_bound(m_leftEdges.begin(), m_leftEdges.end(), x);
    const auto i = int(it - m_leftEdges.begin()) - 1;
    if (i < first || i >= int(m_visible.size()))
        return nullptr;
    return m_visible[size_t(i)];
}

void PageTabBar::ensureVisible(const TabSheet *sheet)
{
    relayout();
    // The space available depends on whether the arrows are shown, so they are brought up to date
    // before it is measured.
    updateButtons();
    const auto it = std::find(m_visible.begin(), m_visible.end(), sheet);
    if (it == m_visible.end())
        return;
    const int i = int(it - m_visible.begin());
    const int available = m_right->isVisible() ? m_left->x() : width();
    if (i < m_first) {
        m_first = i;
    } else {
        // Scrolls just far enough for the tab's right edge to fit. With four tabs of 100, 250
        // available and i = 3, m_first goes from 0 to 2, since 400 - 200 fits. A tab wider than
        // the space ends the loop as the leftmost one.
        while (m_first < i && m_leftEdges[size_t(i) + 1] - m_leftEdges[size_t(m_first)] > available)
            ++m_first;
    }
    updateButtons();
    update();
}

void PageTabBar::scrollBy(int tabs)
{
    relayout();
    // Stops at the last tab, so at least one tab stays in the row; the outer max keeps the range
    // valid when there are no tabs.
    m_first = std::clamp(m_first + tabs, 0, std::max(0, int(m_visible.size()) - 1));
    updateButtons();
    update();
}

void PageTabBar::updateButtons()
{
    const bool overflow = rowWidth() > width();
    const int h = height();
    // Three quarters of the height, but at least 16: a height of 24 gives 18, and in a row 300
    // wide the arrows start at 264 and 282.
    const int w = std::max(16, h * 3 / 4);
    m_right->setGeometry(width() - w, 0, w, h);
    m_left->setGeometry(width() - 2 * w, 0, w, h);
    m_left->setVisible(overflow);
    m_right->setVisible(overflow);
    // Once the whole row fits, the arrows are hidden and could not scroll back, so the row returns
    // to its start.
    if (!overflow)
        m_first = 0;
    m_left->setEnabled(m_first > 0);
    m_right->setEnabled(overflow && m_first + 1 < int(m_visible.size()));
}

void PageTabBar::paintEvent(QPaintEvent *)
{
    relayout();
    QPainter painter(this);
    const int limit = m_right->isVisible() ? m_left->x() : width();
    painter.setClipRect(0, 0, limit, height());

    const TabSheet *active = m_tabs.active();
    const int first = std::min(m_first, int(m_visible.size()));
    const int offset = m_leftEdges[size_t(first)];
    for (int i = first; i < int(m_visible.size()); ++i) {
        const int x = m_leftEdges[size_t(i)] - offset;
        // Tabs further right cannot be seen; stopping here keeps the cost of painting to what
        // fits.
        if (x >= limit)
            break;
        const TabSheet *sheet = m_visible[size_t(i)];
        QStyleOptionTab option;
        option.initFrom(this);
        option.rect = QRect(x, 0, m_leftEdges[size_t(i) + 1] - m_leftEdges[size_t(i)], height());
        option.shape = QTabBar::RoundedNorth;
        // What the style adds around this caption; the rest is room for its text.
        const Measure &m = measure(sheet->caption);
        // The option's rectangle includes the style's margins, so only the remainder can hold
        // text.
        const int room = option.rect.width() - m.overhead;
        option.text = m.text <= room ? sheet->caption : fontMetrics().elidedText(sheet->caption, Qt::ElideRight, room);
        // The position refers to the whole row, not to the part scrolled into view, so the
        // leftmost tab painted may be a middle one.
        option.position = m_visible.size() == 1            ? QStyleOptionTab::OnlyOneTab
                          : i == 0                         ? QStyleOptionTab::Beginning
                          : i + 1 == int(m_visible.size()) ? QStyleOptionTab::End
                                                           : QStyleOptionTab::Middle;
        if (sheet == active) {
            option.state |= QStyle::State_Selected;
        } else {
            option.state &= ~QStyle::State_Selected;
            // Unselected tabs start two pixels lower, so the active one stands out above them.
            option.rect.adjust(0, 2, 0, 0);
        }
        style()->drawControl(QStyle::CE_TabBarTab, &option, &painter, this);
    }
}

void PageTabBar::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    if (TabSheet *sheet = tabAt(event->position().toPoint()))
        Q_EMIT tabClicked(sheet);
}

void PageTabBar::wheelEvent(QWheelEvent *event)
{
    if (m_right->isVisible())
        scrollBy(event->angleDelta().y() > 0 ? -1 : 1);
    // Accepted even when nothing scrolls, so the wheel over the tabs does not reach the parent
    // widget.
    event->accept();
}

void PageTabBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateButtons();
}

bool PageTabBar::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        // Shows the full caption, which the painted tab may have shortened.
        if (const TabSheet *sheet = tabAt(help->pos()))
            QToolTip::showText(help->globalPos(), sheet->caption, this);
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

void PageTabBar::changeEvent(QEvent *event)
{
    // Both change text widths or style margins, so every cached measure is out of date.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        m_measures.clear();
        invalidate();
    }
    QWidget::changeEvent(event);
}
