/*
 * Shows the page of a TabList's active tab in a stack under the tab row, creating page widgets on
 * demand. Changes of the active tab, deleted tabs and new fixed widgets all go through
 * scheduleSync(), which runs sync() once when the event loop turns; sync() then reads the active
 * tab afresh. Clicks and Ctrl+Tab change nothing here: they leave as signals, and the display
 * follows when the TabList reports a new active tab.
 */
#include "pagecontrol.h"

#include "pagetabbar.h"
#include "tablist.h"

#include <QApplication>
#include <QKeyEvent>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

PageControlWidget::PageControlWidget(const TabList &tabs, Provider provider, QWidget *parent)
    : QWidget(parent),
      m_tabs(tabs),
      m_provider(std::move(provider)),
      m_bar(new PageTabBar(tabs, this)),
      m_stack(new QStackedWidget(this)),
      m_empty(new QWidget(m_stack))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_bar);
    layout->addWidget(m_stack, 1);
    m_stack->addWidget(m_empty);
    m_stack->setFrameShape(QFrame::StyledPanel);

    connect(m_bar, &PageTabBar::tabClicked, this, &PageControlWidget::activateRequested);
    // A page made active only for a moment (while it is started) gets no widget:
    // the stack follows the active tab once the event loop turns.
    connect(&m_tabs, &TabList::activeChanged, this, &PageControlWidget::scheduleSync);
    // The entry is taken out while the sheet still exists, so the hash never keeps a key for a
    // deleted tab. The QPointer is null if the widget has already been destroyed.
    connect(&m_tabs, &TabList::tabAboutToBeDeleted, this, [this](TabSheet *sheet) {
        if (QPointer<QWidget> widget = m_widgets.take(sheet)) {
            m_stack->removeWidget(widget);
            delete widget.data();
        }
        scheduleSync();
    });
    // Filters the whole application, because the focused widget inside a page would otherwise
    // receive Ctrl+Tab first.
    qApp->installEventFilter(this);
    scheduleSync();
}

void PageControlWidget::setSheetWidget(TabSheet *sheet, QWidget *widget)
{
    m_widgets.insert(sheet, widget);
    m_stack->addWidget(widget);
    scheduleSync();
}

void PageControlWidget::scheduleSync()
{
    if (m_syncPending)
        return;
    m_syncPending = true;
    QTimer::singleShot(0, this, &PageControlWidget::sync);
}

void PageControlWidget::sync()
{
    // Cleared first, so that a change made while the provider runs schedules another pass.
    m_syncPending = false;
    TabSheet *active = m_tabs.active();
    if (!active) {
        m_stack->setCurrentWidget(m_empty);
        return;
    }
    QPointer<QWidget> widget = m_widgets.value(active);
    // Null when the tab was never shown and also when its widget was destroyed elsewhere; both
    // cases get a new container.
    if (!widget) {
        auto *container = new QWidget(m_stack);
        container->setObjectName(QStringLiteral("PageSheet"));
        m_provider(active, container);
        widget = container;
        m_widgets.insert(active, widget);
        m_stack->addWidget(container);
    }
    m_stack->setCurrentWidget(widget);
}

bool PageControlWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
        // The receiver is only compared, never called: the engine's views
        // deliver keys to objects of their own while those are being torn down.
        const auto inside = [this, watched] {
            const QList<QWidget *> children = findChildren<QWidget *>();
            return watched == this || std::any_of(children.begin(), children.end(), [watched](const QWidget *child) {
                       return child == watched;
                   });
        };
        if (tab && (key->modifiers() & Qt::ControlModifier) && inside()) {
            // Shift+Tab usually arrives as Key_Backtab, so only Key_Tab without Shift means
            // forward. Returning true keeps the key from the focused widget.
            Q_EMIT stepRequested(!(key->modifiers() & Qt::ShiftModifier) && key->key() == Qt::Key_Tab);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
