// The diagnostics log's settings as an archive record.
#include "automation/Diagnostics.h"
#include "platform/base/Archive.h"
#include "platform/base/Stream.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    plat::MemoryStream stream(std::vector<uint8_t>(data, data + size));
    plat::Archive ar(stream, plat::Archive::load, 64);
    CDiagnostics d;
    try {
        d.Serialize(ar);
    } catch (const plat::ArchiveException&) {
        // A damaged record leaves the defaults.
        if (d.ArchiveType != 1 || d.LogEnabled)
            __builtin_trap();
        return 0;
    }
    if (d.ArchiveType < 0 || d.ArchiveType > 3)
        __builtin_trap();
    return 0;
}
