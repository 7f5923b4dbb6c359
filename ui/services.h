#pragma once

#include "errors.h"

class QWidget;

// The program's error report: a message box with the error icon and one OK
// button, titled with the application's title.
class MessageBoxErrorReport : public ErrorReport
{
public:
    explicit MessageBoxErrorReport(QWidget *parent = nullptr) : m_parent(parent) {}
    void setParent(QWidget *parent) { m_parent = parent; }
    void showError(const QString &text) override;

private:
    QWidget *m_parent;
};

class SystemBeeper : public Beeper
{
public:
    void beep() override;
};
