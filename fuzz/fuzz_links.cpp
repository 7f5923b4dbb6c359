// Any bytes as a links file: reading never fails, and load, save, load is stable.
#include "linksfile.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray content(reinterpret_cast<const char *>(data), qsizetype(size));
    const QList<Text> entries = parseLinks(content);
    const QByteArray saved = serializeLinks(entries);
    const QList<Text> again = parseLinks(saved);
    if (again != entries)
        std::abort();
    if (serializeLinks(again) != saved)
        std::abort();
    // Nothing is lost but the line ends themselves.
    qsizetype kept = 0;
    for (const Text &entry : entries)
        kept += entry.size();
    if (kept != content.size() - content.count('\r') - content.count('\n'))
        std::abort();
    return 0;
}
