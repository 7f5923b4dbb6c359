// Any template with any number text: refused, or formatted within a bound
// derived from the input. Then the same bytes read as a well-formed template
// (literal text and conversions with flags, width and precision), written once
// with an index on every conversion and once with the first one plain: both
// must give exactly the text built here by hand.
#include "numbertemplate.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void rawBytes(const QByteArray &pattern, const QByteArray &number)
{
    QByteArray out;
    QString error;
    const bool ok = formatTemplate(pattern, number, &out, &error);
    check(ok == error.isEmpty());
    if (!ok)
        return;
    // Each conversion takes at least two bytes of the template and gives at
    // most the larger of the width limit and the number text.
    const qsizetype perConversion = std::max<qsizetype>(NumberTemplate::MaxWidth, number.size());
    check(out.size() <= pattern.size() + (pattern.size() / 2 + 1) * perConversion);
}

void wellFormed(const std::uint8_t *data, std::size_t size, const QByteArray &number)
{
    QByteArray indexed;
    QByteArray plainFirst;
    QByteArray expected;
    bool firstConversion = true;
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t byte = data[i];
        if (byte % 5 != 0 || i + 2 >= size) {
            // Literal text, a percent sign doubled.
            const char c = char(byte);
            const QByteArray written = c == '%' ? QByteArray("%%") : QByteArray(1, c);
            indexed += written;
            plainFirst += written;
            expected += c;
            continue;
        }
        const bool leftAlign = data[i + 1] & 1;
        const int width = (data[i + 1] >> 1) % 40;
        const int precision = data[i + 2] % 12 - 1; // -1: none
        i += 2;
        QByteArray conversion = leftAlign ? "-" : "";
        if (width > 0)
            conversion += QByteArray::number(width);
        if (precision >= 0)
            conversion += "." + QByteArray::number(precision);
        conversion += byte % 2 ? "s" : "S";
        indexed += "%0:" + conversion;
        plainFirst += (firstConversion ? "%" : "%0:") + conversion;
        firstConversion = false;
        QByteArray value = precision >= 0 ? number.left(precision) : number;
        if (value.size() < width) {
            const QByteArray padding(width - value.size(), ' ');
            value = leftAlign ? value + padding : padding + value;
        }
        expected += value;
    }
    for (const QByteArray &pattern : {indexed, plainFirst}) {
        QByteArray out;
        QString error;
        check(formatTemplate(pattern, number, &out, &error));
        check(out == expected);
        const NumberTemplate compiled(pattern);
        check(compiled.formattedSize(number.size()) == expected.size());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte chooses how much of the rest is the number text.
    const std::size_t numberLength = std::min<std::size_t>(data[0] % 24, size - 1);
    const QByteArray number(reinterpret_cast<const char *>(data + 1), qsizetype(numberLength));
    const std::uint8_t *rest = data + 1 + numberLength;
    const std::size_t restSize = size - 1 - numberLength;
    rawBytes(QByteArray(reinterpret_cast<const char *>(rest), qsizetype(restSize)), number);
    wellFormed(rest, restSize, number);
    return 0;
}
