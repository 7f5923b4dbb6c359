#pragma once

#include <QHash>

#include <functional>
#include <QPointer>
#include <QWidget>

class QStackedWidget;
class PageTabBar;
class TabList;
class TabSheet;

// The tab control: a row of tabs over the active tab's page. It shows what a
// TabList says; which widget a tab shows is given by a provider, asked the
// first time the tab is shown, so a page that is never shown costs no widget.
class PageControlWidget : public QWidget
{
    Q_OBJECT

public:
    using Provider = std::function<QWidget *(TabSheet *sheet, QWidget *container)>;

    PageControlWidget(const TabList &tabs, Provider provider, QWidget *parent = nullptr);

    // A fixed tab's own widget.
    void setSheetWidget(TabSheet *sheet, QWidget *widget);
    PageTabBar *tabBar() const { return m_bar; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

Q_SIGNALS:
    // Ctrl+Tab and Ctrl+Shift+Tab while the focus is in the control.
    void stepRequested(bool forward);
    // A click on a tab.
    void activateRequested(TabSheet *sheet);

private:
    void scheduleSync();
    void sync();

    const TabList &m_tabs;
    Provider m_provider;
    PageTabBar *m_bar;
    QStackedWidget *m_stack;
    QWidget *m_empty;
    QHash<const TabSheet *, QPointer<QWidget>> m_widgets;
    bool m_syncPending = false;
};
