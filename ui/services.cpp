#include "services.h"

#include "platform.h"

#include <QMessageBox>

void MessageBoxErrorReport::showError(const QString &text)
{
    QMessageBox box(QMessageBox::Critical, applicationTitle(Platform::programPath()), text, QMessageBox::Ok, m_parent);
    box.exec();
}

void SystemBeeper::beep()
{
    Platform::defaultBeep();
}
