// Feature files (".ftr") as the feature manager and the series load them.
#include "overlays/FeatureOverlay.h"
#include "platform/base/Archive.h"
#include "platform/base/Stream.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    plat::MemoryStream stream(std::vector<uint8_t>(data, data + size));
    plat::Archive ar(stream, plat::Archive::load);
    CFeatureOverlay feature;
    try {
        feature.Serialize(ar);
    } catch (const plat::ArchiveException&) {
    }
    return 0;
}
