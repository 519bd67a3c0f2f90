// Series files (".ser") as the views and the series manager load them.
#include "overlays/SeriesOverlay.h"
#include "platform/base/Archive.h"
#include "platform/base/Stream.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    plat::MemoryStream stream(std::vector<uint8_t>(data, data + size));
    plat::Archive ar(stream, plat::Archive::load);
    CSeriesOverlay series;
    try {
        series.Serialize(ar);
    } catch (const plat::ArchiveException&) {
    }
    return 0;
}
