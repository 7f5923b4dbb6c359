// Any text in a spin field reads as a number without failing; numbers written
// out read back as themselves.
#include "parseint.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const int value = readInteger(text);
    // A value read from any text, written in decimal, reads back the same.
    if (readInteger(QString::number(value)) != value)
        std::abort();
    if (size >= sizeof(std::int32_t)) {
        std::int32_t n;
        std::memcpy(&n, data, sizeof n);
        if (readInteger(QString::number(n)) != n)
            std::abort();
        if (readInteger(QStringLiteral("  $") + QString::number(std::uint32_t(n), 16)) != n)
            std::abort();
    }
    return 0;
}
