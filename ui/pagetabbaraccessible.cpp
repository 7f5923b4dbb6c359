/*
 * Presents the tab row to assistive technologies as a list whose children are the visible tabs,
 * followed by the scroll buttons. The factory makes a PageTabBarAccessible for the bar, which
 * creates a PageTabAccessible per index when a client first asks and registers it with Qt. The tab
 * objects store only the bar and an index, and look up the sheet again on each call. After tabs
 * change, the same object may therefore describe another tab, or become invalid when its index is
 * past the end.
 */
#include "pagetabbaraccessible.h"

#include "pagetabbar.h"
#include "tablist.h"

#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>

namespace {

// One visible tab, by its place in the row: what it shows is read from the row on
// every call, so an interface kept by a client never points at a freed tab.
class PageTabAccessible : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    PageTabAccessible(PageTabBar *bar, int index) : m_bar(bar), m_index(index) {}

    bool isValid() const override { return sheet() != nullptr; }
    // Tabs are painted, not widgets, so there is no QObject to give; clients reach them through
    // the parent's child().
    QObject *object() const override { return nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(m_bar.data()); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessible::Role role() const override { return QAccessible::PageTab; }

    QString text(QAccessible::Text t) const override
    {
        const TabSheet *tab = sheet();
        return tab && t == QAccessible::Name ? tab->caption : QString();
    }
    void setText(QAccessible::Text, const QString &) override {}

    QRect rect() const override
    {
        const TabSheet *tab = sheet();
        if (!tab)
            return {};
        // tabRect() is in the bar's coordinates, while accessibility clients expect screen
        // coordinates.
        const QRect local = m_bar->tabRect(tab);
        return local.isNull() ? QRect() : QRect(m_bar->mapToGlobal(local.topLeft()), local.size());
    }

    QAccessible::State state() const override
    {
        QAccessible::State s;
        const TabSheet *tab = sheet();
        if (!tab) {
            s.invalid = true;
            return s;
        }
        s.selectable = true;
        s.selected = m_bar->tabs().active() == tab;
        const QRect local = m_bar->tabRect(tab);
        // A tab scrolled out of the row still counts as a child, but is marked offscreen when its
        // rectangle misses the bar.
        s.offscreen = local.isNull() || !m_bar->rect().intersects(local);
        s.invisible = !m_bar->isVisible();
        return s;
    }

    void *interface_cast(QAccessible::InterfaceType t) override
    {
        return t == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &name) override
    {
        // Emits the same signal as a mouse click, so both ways of activating a tab follow one
        // path.
        if (name == pressAction())
            if (TabSheet *tab = sheet())
                Q_EMIT m_bar->tabClicked(tab);
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

    int index() const { return m_index; }

private:
    // Null once the bar is destroyed or the row has become shorter than the index; the other
    // methods rely on this check.
    TabSheet *sheet() const { return m_bar ? m_bar->visibleTab(m_index) : nullptr; }

    QPointer<PageTabBar> m_bar;
    int m_index;
};

class PageTabBarAccessible : public QAccessibleWidget
{
public:
    explicit PageTabBarAccessible(PageTabBar *bar) : QAccessibleWidget(bar, QAccessible::PageTabList) {}

    // The tab interfaces belong to no QObject whose end would remove them, so the ids registered
    // in child() are released here.
    ~PageTabBarAccessible() override
    {
        for (const QAccessible::Id id : std::as_const(m_tabs))
            QAccessible::deleteAccessibleInterface(id);
    }

    // The visible tabs first, then the row's two scroll buttons.
    int childCount() const override { return bar()->visibleTabCount() + int(buttons().size()); }

    QAccessibleInterface *child(int index) const override
    {
        const int tabs = bar()->visibleTabCount();
        if (index < 0)
            return nullptr;
        // With five visible tabs, indexes 0 to 4 are tabs and 5 is the first button; an index past
        // the last button gives null.
        if (index >= tabs) {
            const QList<QWidget *> scroll = buttons();
            return index - tabs < scroll.size() ? QAccessible::queryAccessibleInterface(scroll.at(index - tabs))
                                                : nullptr;
        }
        // A missing index gives 0, which no registered interface has as its id. Reusing the
        // interface gives a client the same object for the same place.
        if (const QAccessible::Id id = m_tabs.value(index))
            return QAccessible::accessibleInterface(id);
        auto *tab = new PageTabAccessible(bar(), index);
        const QAccessible::Id id = QAccessible::registerAccessibleInterface(tab);
        m_tabs.insert(index, id);
        return tab;
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        if (!child)
            return -1;
        // The role alone would not justify the cast: the parent must be this very row, whose
        // children with that role are all made by child().
        if (child->role() == QAccessible::PageTab && child->parent() == this)
            return static_cast<const PageTabAccessible *>(child)->index();
        // A child without a widget casts to null, which is not in the list and so gives -1.
        const int at = buttons().indexOf(qobject_cast<QWidget *>(child->object()));
        return at < 0 ? -1 : bar()->visibleTabCount() + int(at);
    }

private:
    PageTabBar *bar() const { return static_cast<PageTabBar *>(widget()); }
    QList<QWidget *> buttons() const { return bar()->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly); }

    mutable QHash<int, QAccessible::Id> m_tabs;
};

} // namespace

QAccessibleInterface *pageTabBarAccessibleFactory(const QString &className, QObject *object)
{
    // A null result lets Qt go on to other factories for objects that are not tab rows.
    if (className == QLatin1String("PageTabBar"))
        if (auto *bar = qobject_cast<PageTabBar *>(object))
            return new PageTabBarAccessible(bar);
    return nullptr;
}
