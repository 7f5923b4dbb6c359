/*
 * Turns a callback into a Qt event filter that is also the widget's child, so Qt deletes it with
 * the widget. A handler returning true stops the event before the widget sees it.
 */
#include "eventhooks.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

namespace {

template <typename EventType> class EventHook : public QObject
{
public:
    EventHook(QWidget *widget, QEvent::Type type, std::function<bool(EventType *)> handler)
        : QObject(widget), m_type(type), m_handler(std::move(handler))
    {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The type test makes the cast below valid, so EventType must match the type given to the
        // constructor.
        if (event->type() == m_type && watched == parent())
            return m_handler(static_cast<EventType *>(event));
        return false;
    }

private:
    QEvent::Type m_type;
    std::function<bool(EventType *)> m_handler;
};

} // namespace

void onKeyPress(QWidget *widget, std::function<bool(QKeyEvent *)> handler)
{
    new EventHook<QKeyEvent>(widget, QEvent::KeyPress, std::move(handler));
}

void onDoubleClick(QWidget *widget, std::function<bool(QMouseEvent *)> handler)
{
    new EventHook<QMouseEvent>(widget, QEvent::MouseButtonDblClick, std::move(handler));
}
