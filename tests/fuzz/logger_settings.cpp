// The logger's settings as stored in the diagnostics settings files.
#include "FuzzUtil.h"
#include "automation/Logger.h"
#include "platform/base/Archive.h"
#include "platform/base/Stream.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Restores a logger from the input bytes, then runs its disk space check on the restored settings;
// a record that raises an archive exception stops before the check.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    plat::MemoryStream stream(std::vector<uint8_t>(data, data + size));
    plat::Archive ar(stream, plat::Archive::load);
    CLogger logger;
    try {
        logger.Serialize(ar);
    } catch (const plat::ArchiveException&) {
        return 0;
    }
    // Installed before the check so that it sees one free byte whatever the real disk holds.
    logger.SetFreeSpaceQuery([](const std::string&, uint64_t& bytes) {
        bytes = 1;
        return true;
    });
    logger.CheckDiskSpace("/", "", nullptr, nullptr);
    return 0;
}
