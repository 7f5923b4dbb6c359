/*
 * Owns the tabs in order, tracks the active one and reports changes by signals. Each sheet stores
 * its own position, which indexOf checks against the list; the methods that change a tab ignore a
 * sheet that fails this check. The list and positions are brought up to date before a signal goes
 * out, so a listener that looks back at them finds them consistent.
 */
#include "tablist.h"

#include <QMetaMethod>

TabList::TabList(QObject *parent) : QObject(parent) {}

TabList::~TabList()
{
    // Views of the tabs hold a reference to them: they must go first.
    Q_ASSERT_X(!isSignalConnected(QMetaMethod::fromSignal(&TabList::tabInserted))
                   && !isSignalConnected(QMetaMethod::fromSignal(&TabList::activeChanged)),
               "TabList", "a view of the tabs outlives them");
}

TabSheet *TabList::at(int index) const
{
    if (index < 0 || index >= count())
        return nullptr;
    return m_tabs[size_t(index)].get();
}

int TabList::indexOf(const TabSheet *sheet) const
{
    // The pointer is read here, so it must be null or a live sheet.
    if (!sheet || sheet->index < 0 || sheet->index >= count() || m_tabs[size_t(sheet->index)].get() != sheet)
        return -1;
    return sheet->index;
}

TabSheet *TabList::append(const QString &name, const QString &caption, const TPage *tag, bool tabVisible)
{
    auto sheet = std::make_unique<TabSheet>();
    sheet->name = name;
    sheet->caption = caption;
    sheet->tag = tag;
    sheet->tabVisible = tabVisible;
    sheet->index = count();
    TabSheet *raw = sheet.get();
    m_tabs.push_back(std::move(sheet));
    Q_EMIT tabInserted(raw->index);
    // Also true after a removal that left no visible tab: the next one appended becomes active,
    // even if hidden.
    if (!m_active)
        setActive(raw);
    return raw;
}

void TabList::remove(TabSheet *sheet)
{
    const int index = indexOf(sheet);
    if (index < 0)
        return;

    // Whichever tab was active, the first visible tab after the removed one,
    // in circular order, becomes the active one.
    TabSheet *next = findNextTab(sheet, true);
    // The search comes round to the sheet itself when no other tab is visible; then none becomes
    // active, even if hidden tabs remain.
    if (next == sheet)
        next = nullptr;

    std::unique_ptr<TabSheet> owned = std::move(m_tabs[size_t(index)]);
    m_tabs.erase(m_tabs.begin() + index);
    for (int i = index; i < count(); ++i)
        m_tabs[size_t(i)]->index = i;
    owned->index = -1;

    // Null when the removed tab was active, so that activeChanged hands out no pointer to it.
    TabSheet *previous = m_active == owned.get() ? nullptr : m_active;
    m_active = next;
    Q_EMIT tabRemoved(index);
    Q_EMIT tabAboutToBeDeleted(owned.get());
    // With visible tabs A, B, C and A active, taking out B sends activeChanged(C, A).
    if (next != previous || !next)
        Q_EMIT activeChanged(next, previous);
}

void TabList::setTabVisible(TabSheet *sheet, bool visible)
{
    const int index = indexOf(sheet);
    if (index < 0 || sheet->tabVisible == visible)
        return;
    sheet->tabVisible = visible;
    Q_EMIT tabChanged(index);
}

void TabList::setCaption(TabSheet *sheet, const QString &caption)
{
    const int index = indexOf(sheet);
    if (index < 0 || sheet->caption == caption)
        return;
    sheet->caption = caption;
    Q_EMIT tabChanged(index);
}

void TabList::setActive(TabSheet *sheet)
{
    if (indexOf(sheet) < 0 || sheet == m_active)
        return;
    TabSheet *previous = m_active;
    m_active = sheet;
    Q_EMIT activeChanged(sheet, previous);
}

TabSheet *TabList::findNextTab(const TabSheet *start, bool forward) const
{
    const int n = count();
    if (n == 0)
        return nullptr;
    int position = indexOf(start);
    if (position < 0)
        position = forward ? n - 1 : 0;
    for (int step = 1; step <= n; ++step) {
        // Adding n keeps the dividend from going negative: with n 4, position 0 and step 1,
        // backward gives 3.
        const int i = forward ? (position + step) % n : (position - step + n) % n;
        TabSheet *candidate = m_tabs[size_t(i)].get();
        if (candidate->tabVisible)
            return candidate;
    }
    return nullptr;
}
