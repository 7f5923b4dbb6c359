/*
 * Compiles a template into an ordered list of pieces, literal text and conversions, and applies
 * them to the text of a number. The constructor parses once and stops at the first error, so
 * validity must be checked before formatting, as formatTemplate does. format and formattedSize
 * walk the same pieces under the same rule, precision first and then width, and have to change
 * together. seriesSize relies on formattedSize to total a whole series without building its text,
 * and its zero padding mirrors that of seriesNumber.
 */
#include "numbertemplate.h"

#include <algorithm>

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads digits at pos; false when the value exceeds the limit.
bool readNumber(const Text &pattern, qsizetype &pos, int &value)
{
    // Once past the limit the number stops growing, so it cannot overflow however many digits
    // follow, but the digits are still consumed. No digits at all gives 0 and succeeds.
    qint64 number = 0;
    bool tooLarge = false;
    while (pos < pattern.size() && isDigit(pattern.at(pos))) {
        if (!tooLarge) {
            number = number * 10 + (pattern.at(pos) - '0');
            tooLarge = number > NumberTemplate::MaxWidth;
        }
        ++pos;
    }
    value = int(number);
    return !tooLarge;
}

QString quoted(const Text &pattern, qsizetype from, qsizetype to)
{
    return QStringLiteral("« %1 »").arg(textToString(pattern.mid(from, to - from)));
}

} // namespace

NumberTemplate::NumberTemplate(Text pattern)
{
    const Text &p = pattern;
    const qsizetype n = p.size();
    Text literal;
    int nextArgument = 0;
    qsizetype i = 0;
    while (i < n) {
        const char c = p.at(i);
        if (c != '%') {
            literal.append(c);
            ++i;
            continue;
        }
        const qsizetype start = i++;
        if (i >= n)
            break; // cut off by the end: dropped
        if (p.at(i) == '%') {
            literal.append('%');
            ++i;
            continue;
        }

        Piece piece;
        piece.conversion = true;
        // A plain conversion takes the argument after the one last used. "%s%0:s" is therefore
        // accepted, while the second conversion of "%s%s" asks for argument 1 and is refused.
        int argument = nextArgument;
        auto fail = [&](const QString &why) {
            // The quoted piece runs from the percent sign through the character at i, so i must
            // still point at the offending character when this is called.
            m_error = QStringLiteral("Le modèle d'adresses est incorrect : %1 %2")
                          .arg(quoted(p, start, std::min(i + 1, n)), why);
        };
        // A width or a precision. An asterisk would take it from an argument there is not.
        auto readBound = [&](int &value, const QString &tooLarge) {
            if (i < n && p.at(i) == '*') {
                fail(QStringLiteral("utilise un astérisque, qui n'est pas permis ici."));
                return false;
            }
            if (!readNumber(p, i, value)) {
                fail(tooLarge);
                return false;
            }
            return true;
        };

        // An argument index: digits, or an asterisk, followed by a colon.
        qsizetype j = i;
        // Looks ahead with j, as only a colon tells an index from a width: "%0:s" has index 0,
        // while "%5s" leaves i in place and the 5 is read below as the width.
        while (j < n && isDigit(p.at(j)))
            ++j;
        if (j < n && p.at(j) == ':' && j > i) {
            int index = 0;
            qsizetype k = i;
            const bool fits = readNumber(p, k, index);
            i = j + 1;
            if (!fits || index != 0) {
                fail(QStringLiteral("désigne un argument qui n'existe pas ; le numéro est l'argument 0 (%0:s)."));
                return;
            }
            argument = 0;
        }
        if (i < n && p.at(i) == '-') {
            piece.leftAlign = true;
            ++i;
        }
        if (!readBound(piece.width, QStringLiteral("demande une largeur de plus de %1 caractères.").arg(MaxWidth)))
            return;
        // A dot with no digits sets the precision to 0, which cuts the number to nothing; that
        // differs from having no precision.
        if (i < n && p.at(i) == '.') {
            ++i;
            if (!readBound(piece.precision,
                           QStringLiteral("demande une précision de plus de %1 caractères.").arg(MaxWidth)))
                return;
        }
        if (i >= n)
            break; // cut off by the end: dropped
        if (p.at(i) != 's' && p.at(i) != 'S') {
            fail(QStringLiteral(
                "n'est pas une conversion %s ; seul %s (le numéro) est permis, et %% s'écrit pour un signe %."));
            return;
        } else if (argument != 0) {
            fail(QStringLiteral("demande un deuxième argument ; il n'y a que le numéro, que %0:s répète."));
            return;
        }
        ++i;
        nextArgument = argument + 1;
        // The literal gathered so far goes in before the conversion, to keep the template's order.
        if (!literal.isEmpty()) {
            m_pieces.append(Piece{literal});
            literal.clear();
        }
        m_pieces.append(piece);
    }
    if (!literal.isEmpty())
        m_pieces.append(Piece{literal});
}

Text NumberTemplate::format(const Text &number) const
{
    Text out;
    for (const Piece &piece : m_pieces) {
        if (!piece.conversion) {
            out.append(piece.literal);
            continue;
        }
        // Cut first, then padded: "%5.2s" with 123 gives three blanks and 12. A width never
        // shortens a value.
        Text value = piece.precision >= 0 ? number.left(piece.precision) : number;
        if (value.size() < piece.width) {
            const Text padding(piece.width - value.size(), ' ');
            value = piece.leftAlign ? value + padding : padding + value;
        }
        out.append(value);
    }
    return out;
}

qint64 NumberTemplate::formattedSize(qsizetype numberLength) const
{
    qint64 size = 0;
    for (const Piece &piece : m_pieces) {
        if (!piece.conversion) {
            size += piece.literal.size();
            continue;
        }
        // The lengths format would produce, without the text: "%5.2s" with three digits gives
        // max(min(3, 2), 5) = 5.
        const qint64 length = piece.precision >= 0 ? std::min<qint64>(numberLength, piece.precision) : numberLength;
        size += std::max<qint64>(length, piece.width);
    }
    return size;
}

static int decimalLength(qint64 n)
{
    // The 2 counts the minus sign and one digit: -10 starts at 2 and ends at 3. Dividing toward
    // zero works on negative values directly, so n need not be negated, which would overflow for
    // the smallest one.
    int length = n < 0 ? 2 : 1;
    for (qint64 rest = n / 10; rest != 0; rest /= 10)
        ++length;
    return length;
}

// Adds up by runs of numbers whose text has the same length (at most a few
// dozen runs), so a long template over a long series costs no more than a short one.
qint64 seriesSize(const NumberTemplate &pattern, qint64 from, qint64 to, bool leadingZeroes)
{
    if (from > to)
        return 0;
    // Zero padding goes by the length of the last number. From 8 to 12 with "%s", that makes 5 * 2
    // = 10 characters, against 2 * 1 + 3 * 2 = 8 unpadded.
    const int width = decimalLength(to);
    qint64 total = 0;
    qint64 n = from;
    while (n <= to) {
        const int length = decimalLength(n);
        // The last number whose text is as long as n's.
        qint64 last = to;
        if (n < 0) {
            // For n = -150 the length is 4, so power reaches 100 and the run ends at -100, 51
            // numbers later at most.
            qint64 power = 1; // -power is the last of the run: -1, -10, -100, ...
            for (int digits = 1; digits < length - 1; ++digits)
                power *= 10;
            last = std::min(to, -power);
        } else if (length < 18) {
            // For n = 8 power is 10, so the run ends at 9 and the next one starts at 10.
            qint64 power = 1;
            for (int digits = 0; digits < length; ++digits)
                power *= 10;
            last = std::min(to, power - 1);
        }
        // The larger of the two lengths, because seriesNumber pads short texts but never cuts one
        // longer than width.
        total += (last - n + 1) * pattern.formattedSize(leadingZeroes ? std::max(length, width) : length);
        n = last + 1;
    }
    return total;
}

bool formatTemplate(const Text &pattern, const Text &number, Text *out, QString *error)
{
    const NumberTemplate compiled(pattern);
    // On failure *out is left as it was, and on success *error is; either pointer may be null.
    if (!compiled.isValid()) {
        if (error)
            *error = compiled.error();
        return false;
    }
    if (out)
        *out = compiled.format(number);
    return true;
}

Text seriesNumber(qint64 n, int width, bool leadingZeroes)
{
    Text text = QByteArray::number(n);
    // 7 with width 3 becomes 007; a text already that long is unchanged.
    if (leadingZeroes && text.size() < width)
        text.prepend(Text(width - text.size(), '0'));
    return text;
}
