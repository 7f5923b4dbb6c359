#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class TPage;

// One tab of the tab control: the two fixed tabs carry no page.
class TabSheet
{
public:
    QString name; // object name, for the fixed tabs
    QString caption;
    const TPage *tag = nullptr; // the page behind a page tab
    bool tabVisible = true;

private:
    friend class TabList;
    int index = -1; // kept up to date by TabList
};

// The tabs of the tab control, in index order, and which one is active. Unlike
// a stock tab widget, a hidden tab may be the active one (its page shows with no
// tab highlighted), and showing or hiding a tab never changes which is active.
class TabList : public QObject
{
    Q_OBJECT

public:
    explicit TabList(QObject *parent = nullptr);
    ~TabList() override;

    int count() const { return int(m_tabs.size()); }
    TabSheet *at(int index) const;
    int indexOf(const TabSheet *sheet) const;

    // Appends a tab; the first added becomes the active one.
    TabSheet *append(const QString &name, const QString &caption, const TPage *tag, bool tabVisible);
    // Takes the tab out and deletes it. When it was the active tab, or whatever
    // tab was active, the first visible tab after it in circular order becomes
    // active, as a stock tab control does when a tab is taken out.
    void remove(TabSheet *sheet);

    void setTabVisible(TabSheet *sheet, bool visible);
    void setCaption(TabSheet *sheet, const QString &caption);

    TabSheet *active() const { return m_active; }
    void setActive(TabSheet *sheet);

    // From start's position, steps one tab at a time in the given direction,
    // wrapping around, and returns the first visible tab; start itself is the
    // last one looked at. A start not in the list begins as if it stood last
    // (forward) or first (backward).
    TabSheet *findNextTab(const TabSheet *start, bool forward) const;

Q_SIGNALS:
    void tabInserted(int index);
    // Emitted after the tab has left the list, before it is deleted.
    void tabAboutToBeDeleted(TabSheet *sheet);
    void tabRemoved(int index);
    void tabChanged(int index);
    void activeChanged(TabSheet *current, TabSheet *previous);

private:
    std::vector<std::unique_ptr<TabSheet>> m_tabs;
    TabSheet *m_active = nullptr;
};
