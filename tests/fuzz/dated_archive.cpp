// Archive settings stored in macro sets and the logger's settings files, read
// back and used to name folders.
#include "FuzzUtil.h"
#include "automation/ManagedArchive.h"
#include "platform/base/Archive.h"
#include "platform/base/Stream.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    plat::MemoryStream stream(std::vector<uint8_t>(data, data + size));
    plat::Archive ar(stream, plat::Archive::load);
    CDatedArchive archive;
    try {
        archive.Serialize(ar);
    } catch (const plat::ArchiveException&) {
        return 0;
    }
    archive.GetArchiveFolder("/in/file.log", 1709647650);
    archive.GetArchiveFolder("/in/file.log", INT64_MAX);
    std::string path = "/in/file.log";
    archive.AppendTimeToName(path, -1);
    return 0;
}
