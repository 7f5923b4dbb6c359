#pragma once

#include <QHash>
#include <QWidget>

#include <vector>

class QToolButton;
class TabList;
class TabSheet;

// The row of tabs above the pages. Shows only the visible tabs of a TabList and
// highlights the active one, or none when the active tab is hidden. Thousands of
// hidden tabs cost little: the row is laid out once per burst of changes and
// only what fits is painted; arrow buttons scroll it when the tabs do not fit.
class PageTabBar : public QWidget
{
    Q_OBJECT

public:
    explicit PageTabBar(const TabList &tabs, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The visible tab under a point, for tests and the mouse.
    TabSheet *tabAt(const QPoint &pos) const;
    QRect tabRect(const TabSheet *sheet) const;
    void ensureVisible(const TabSheet *sheet);
    // The tabs the row shows, in order, whether or not they fit.
    int visibleTabCount() const;
    TabSheet *visibleTab(int index) const;
    const TabList &tabs() const { return m_tabs; }

Q_SIGNALS:
    void tabClicked(TabSheet *sheet);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    bool event(QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void invalidate();
    void relayout() const;
    int tabWidth(const TabSheet *sheet) const;
    int tabWidthFor(const QString &caption) const;
    int textMargin() const;
    int rowWidth() const;
    void scrollBy(int tabs);
    void updateButtons();

    const TabList &m_tabs;
    QToolButton *m_left;
    QToolButton *m_right;
    int m_first = 0; // index into m_visible of the leftmost tab shown

    mutable bool m_dirty = true;
    bool m_layoutPending = false;
    struct Measure
    {
        int width;    // the tab's width, within the row's bounds
        int text;     // the caption's own width
        int overhead; // what the style adds around the caption
    };
    const Measure &measure(const QString &caption) const;
    mutable QHash<QString, Measure> m_measures;
    mutable std::vector<TabSheet *> m_visible;
    mutable std::vector<int> m_leftEdges; // x of each visible tab, plus the row's end
};
