#include "spinedit.h"

#include "parseint.h"

#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionSpinBox>

#include <limits>

SpinEdit::SpinEdit(QWidget *parent) : QAbstractSpinBox(parent)
{
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    setKeyboardTracking(true);
    setText(QStringLiteral("0"));
}

int SpinEdit::value() const
{
    return readInteger(lineEdit()->text());
}

void SpinEdit::setValue(int value)
{
    setText(QString::number(value));
}

QString SpinEdit::text() const
{
    return lineEdit()->text();
}

void SpinEdit::setText(const QString &text)
{
    lineEdit()->setText(text);
}

void SpinEdit::stepBy(int steps)
{
    const qint64 next = qint64(value()) + steps;
    if (next < std::numeric_limits<int>::min() || next > std::numeric_limits<int>::max())
        return;
    setValue(int(next));
    selectAll();
}

QSize SpinEdit::sizeHint() const
{
    // Room for the digits and a sign, whatever the value: the field has no
    // bounds to size itself from.
    QStyleOptionSpinBox option;
    initStyleOption(&option);
    const QString widest = QLatin1Char('-') + QString(m_digits, QLatin1Char('0'));
    const QSize text(fontMetrics().horizontalAdvance(widest) + 4, lineEdit()->sizeHint().height());
    return style()->sizeFromContents(QStyle::CT_SpinBox, &option, text, this);
}

QSize SpinEdit::minimumSizeHint() const
{
    return sizeHint();
}

QValidator::State SpinEdit::validate(QString &, int &) const
{
    // Any text is allowed; it simply reads as 0 when it is not a number.
    return QValidator::Acceptable;
}

void SpinEdit::fixup(QString &) const {}

QAbstractSpinBox::StepEnabled SpinEdit::stepEnabled() const
{
    return StepUpEnabled | StepDownEnabled;
}
