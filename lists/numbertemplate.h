#pragma once

#include "text.h"

#include <QList>
#include <QString>

// A numbered series' template: the entry's text with "%s" where the number
// goes. A conversion is "%", an optional argument index "0:", an optional "-"
// (left alignment), an optional width, an optional "." and precision, and the
// letter s in either case; "%%" stands for a percent sign. The number text is
// the only argument: a conversion without an index after the first one, any
// other index, an asterisk or any other letter makes the template invalid. A
// conversion cut off by the template's end is dropped.
class NumberTemplate
{
public:
    // Widths and precisions above this are refused rather than honoured, so a
    // template can never ask for gigabytes of padding.
    static constexpr int MaxWidth = 4095;

    explicit NumberTemplate(Text pattern);

    // Empty when the template is valid; otherwise a French sentence naming the fault.
    const QString &error() const { return m_error; }
    bool isValid() const { return m_error.isEmpty(); }

    // The template with the number text in place; the template must be valid.
    Text format(const Text &number) const;
    // The size format gives for a number text of that many characters.
    qint64 formattedSize(qsizetype numberLength) const;

private:
    struct Piece
    {
        Text literal; // text copied as it is
        bool conversion = false;
        bool leftAlign = false;
        int width = 0;
        int precision = -1; // -1: no precision
    };

    QString m_error;
    QList<Piece> m_pieces;
};

// Checks a template for one argument and formats it in one go; returns false
// and sets error when the template is invalid.
bool formatTemplate(const Text &pattern, const Text &number, Text *out, QString *error);

// The total size of the texts of a series from..to, without making them.
qint64 seriesSize(const NumberTemplate &pattern, qint64 from, qint64 to, bool leadingZeroes);

// The number text of one item of a series: n in decimal, with "0" put in front
// until it is width characters long when leadingZeroes is set.
Text seriesNumber(qint64 n, int width, bool leadingZeroes);
