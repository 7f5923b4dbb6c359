/*
 * Errors appear in a box that holds the caller until it is dismissed; beeps go to Desktop.
 */
#include "services.h"

#include "desktop.h"

#include <QMessageBox>

void MessageBoxErrorReport::showError(const QString &text)
{
    QMessageBox box(QMessageBox::Critical, applicationTitle(Desktop::programPath()), text, QMessageBox::Ok, m_parent);
    box.exec();
}

void SystemBeeper::beep()
{
    Desktop::defaultBeep();
}
