#pragma once

#include <QAbstractSpinBox>

// An integer spin field with no bounds whose text is free: it reads as the
// whole number it spells, and as 0 when it spells none.
class SpinEdit : public QAbstractSpinBox
{
    Q_OBJECT

public:
    explicit SpinEdit(QWidget *parent = nullptr);

    int value() const;
    void setValue(int value);
    QString text() const;
    void setText(const QString &text);

    // How many digits the field is sized for (six unless told); longer
    // numbers still fit, and scroll.
    void setDigits(int digits)
    {
        m_digits = digits;
        updateGeometry();
    }

    void stepBy(int steps) override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    QValidator::State validate(QString &input, int &pos) const override;
    void fixup(QString &input) const override;

protected:
    StepEnabled stepEnabled() const override;

private:
    int m_digits = 6;
};
