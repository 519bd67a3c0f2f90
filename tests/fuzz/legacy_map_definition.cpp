// The old ".mod" and ".def" map definition records, each made into a map
// option and the map then used.
#include "processing/LegacyMapDefinition.h"
#include "processing/ReprojectionDefinition.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (const TLegacyMapDefinition& record : ParseLegacyMapDefinitions(data, size, 6)) {
        CReprojectionDefinition d;
        if (!ConvertLegacyMapDefinition(record, &d, nullptr))
            continue;
        double lat = 0, lon = 0, x = 0, y = 0;
        auto& n = d.Navigation;
        if (n.ImageToLatLon(n.GetImageWidth() - 1, n.GetImageHeight() - 1, &lat, &lon))
            n.LatLonToImage(lat, lon, &x, &y);
    }
    return 0;
}
