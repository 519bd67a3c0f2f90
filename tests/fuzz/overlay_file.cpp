// Map overlay files: polyline records read one by one to the end or the
// first damage, with the report the user is shown.
#include "overlays/OverlayFile.h"
#include "platform/base/Stream.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    plat::MemoryStream stream(std::vector<uint8_t>(data, data + size));
    COverlayFileReader reader(stream);
    TOverlayRecordHeader header;
    std::vector<TOverlayPoint> points;
    while (reader.ReadRecord(header, points)) {
    }
    (void)reader.GetReport();
    return 0;
}
