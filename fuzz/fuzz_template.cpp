// Any template with any number text: refused, or formatted within a bound
// derived from the input.
#include "numbertemplate.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte chooses how much of the rest is the number text.
    const std::size_t numberLength = std::min<std::size_t>(data[0] % 24, size - 1);
    const QByteArray number(reinterpret_cast<const char *>(data + 1), qsizetype(numberLength));
    const QByteArray pattern(reinterpret_cast<const char *>(data + 1 + numberLength), qsizetype(size - 1 - numberLength));

    QByteArray out;
    QString error;
    const bool ok = formatTemplate(pattern, number, &out, &error);
    if (ok != error.isEmpty())
        std::abort();
    if (!ok)
        return 0;
    // Each conversion takes at least two bytes of the template and gives at
    // most the larger of the width limit and the number text.
    const qsizetype perConversion = std::max<qsizetype>(NumberTemplate::MaxWidth, number.size());
    const qsizetype bound = pattern.size() + (pattern.size() / 2 + 1) * perConversion;
    if (out.size() > bound)
        std::abort();
    return 0;
}
