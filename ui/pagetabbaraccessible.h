#pragma once

class QAccessibleInterface;
class QObject;
class QString;

// Lets assistive technologies (screen readers, test drivers) see the tab row as a
// list of page tabs, as they see a stock tab bar: each visible tab by its caption,
// the active one selected, and a press action that activates it.
QAccessibleInterface *pageTabBarAccessibleFactory(const QString &className, QObject *object);
