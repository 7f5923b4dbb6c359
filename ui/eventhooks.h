#pragma once

#include <functional>

class QKeyEvent;
class QMouseEvent;
class QWidget;

// A widget's own handlers for the events the window reacts to, kept beside the
// widget they belong to. Each handler returns whether it consumed the event; a
// hook lives as long as its widget.
void onKeyPress(QWidget *widget, std::function<bool(QKeyEvent *)> handler);
void onDoubleClick(QWidget *widget, std::function<bool(QMouseEvent *)> handler);
