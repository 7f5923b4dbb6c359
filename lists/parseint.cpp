/*
 * Reads a whole string as a 32-bit integer: leading spaces, one optional sign, an optional "$" for
 * hexadecimal, then digits to the very end. Malformed or out-of-range text gives 0, which a caller
 * can't tell from a real zero; "12 " fails too, for its trailing space.
 */
#include "parseint.h"

#include <cstdint>

int readInteger(const QString &text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text.at(i) == QLatin1Char(' '))
        ++i;

    bool negative = false;
    if (i < n && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }

    bool hex = false;
    if (i < n && text.at(i) == QLatin1Char('$')) {
        hex = true;
        ++i;
    }
    if (i >= n)
        return 0;

    // Hexadecimal spells the 32 bits themselves ("$FFFFFFFF" is -1); decimal
    // must fit the signed range.
    const std::uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    // Checked against the limit after every digit, so 64 bits can't overflow however long the text
    // is.
    std::uint64_t value = 0;
    for (; i < n; ++i) {
        const char16_t c = text.at(i).unicode();
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (hex && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (hex && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            return 0;
        value = value * (hex ? 16 : 10) + std::uint64_t(digit);
        if (value > limit)
            return 0;
    }

    // Negated unsigned, since 2147483648 has no signed 32-bit form: "-2147483648" gives
    // 0x80000000, the lowest int, and "-$FFFFFFFF" gives 1.
    const auto bits = static_cast<std::uint32_t>(value);
    const std::uint32_t result = negative ? std::uint32_t(0) - bits : bits;
    return static_cast<int>(static_cast<std::int32_t>(result));
}
