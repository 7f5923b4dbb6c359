// Any bytes as a session journal: reading never crashes; what reads as a
// session has every page after the page it came from, and writes back to the
// same session.
#include "session.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray content(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    const std::optional<Session> session = SessionCodec::decode(content, &error);
    if (!session) {
        if (error.isEmpty())
            std::abort();
        return 0;
    }
    for (size_t i = 0; i < session->pages.size(); ++i) {
        if (session->pages[i].parent < -1 || session->pages[i].parent >= int(i))
            std::abort();
    }
    const std::optional<Session> again = SessionCodec::decode(SessionCodec::encode(*session), &error);
    if (!again || again->pages != session->pages || again->permanent != session->permanent
        || again->provisional != session->provisional || again->provisionalPages != session->provisionalPages)
        std::abort();
    return 0;
}
