// Replies of a mail server as the SMTP client reads them. The first byte
// cuts the rest into receives of varying size, so lines split over receives
// are exercised too.
#include "automation/SmtpReply.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t step = 1 + data[0] % 97;
    size_t offset = 1;
    CSmtpReplyReader reader;
    size_t received = 0;
    reader.Read(
        [&](char* buffer, size_t capacity) -> long {
            const size_t n = std::min({step, capacity, size - offset});
            std::memcpy(buffer, data + offset, n);
            offset += n;
            received += n;
            return static_cast<long>(n);
        },
        250, 251);
    size_t held = 0;
    for (const auto& line : reader.GetLines())
        held += line.size();
    if (held > CSmtpReplyReader::kMaxReplyBytes || received > CSmtpReplyReader::kMaxReplyBytes + step)
        __builtin_trap();
    return 0;
}
