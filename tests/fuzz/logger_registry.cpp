// The logger's settings as the registry holds them, of any type and range: each
// input line "sub-key<TAB>value name<TAB>d or s<TAB>value" puts one value under
// "Software\Brellin\Quorvath\Logger" (the archive in the sub-key "Archive").
// The settings are read, used to name the archive folder and to check for free
// space, and written back.
#include "FuzzUtil.h"
#include "automation/Logger.h"
#include "platform/base/Registry.h"

#include <cstddef>
#include <cstdint>

namespace {
const char* const kKey = "Software\\Brellin\\Quorvath\\Logger";
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::UseScratchConfigFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::FillRegistryFromLines(data, size, kKey);
    CLogger logger;
    logger.ReadRegistry(plat::HKEY_CURRENT_USER, kKey, true);
    CDatedArchive archive;
    CLogger::TSettings s;
    s.archive = &archive;
    logger.GetSettings(s);
    archive.GetArchiveFolder("/in/file.log", 1709647650);
    logger.SetFreeSpaceQuery([](const std::string&, uint64_t& bytes) {
        bytes = 0;
        return true;
    });
    logger.CheckDiskSpace("/", "Archive", nullptr, nullptr);
    logger.WriteRegistry(plat::HKEY_CURRENT_USER, kKey);
    return 0;
}
