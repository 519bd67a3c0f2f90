// The kernel's mount table as the folder browser reads it.
#include "core/MountTable.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto mounts = ParseMountTable(std::string_view(reinterpret_cast<const char*>(data), size));
    if (mounts.empty() || mounts.front().folder != "/" || mounts.size() > kMountTableMaxEntries)
        __builtin_trap();
    return 0;
}
