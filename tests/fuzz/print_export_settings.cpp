// Stored print and export layouts (inside the dialogs' settings files and the
// processing macros), read back and used to build file names.
#include "FuzzUtil.h"
#include "export/PrintExportSettings.h"
#include "platform/base/Archive.h"
#include "platform/base/Stream.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    plat::MemoryStream stream(std::vector<uint8_t>(data, data + size));
    plat::Archive ar(stream, plat::Archive::load);
    CPrintExportSettings settings;
    settings.SetStoreImage(true);
    try {
        settings.Serialize(ar);
    } catch (const plat::ArchiveException&) {
        return 0;
    }
    settings.BuildFilePath("/img/pass.qim", "NOAA 19", "HRPT", -1, "", nullptr, 1704360000, 0, "/exports");
    settings.m_buildNameAutomatically = true;
    settings.m_includeDateAndTime = true;
    settings.BuildFileName("/img/pass.qim", "NOAA 19", "HRPT", -1, "", nullptr, INT64_MAX / 2, 0);
    return 0;
}
