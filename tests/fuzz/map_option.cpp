// The ".crd" map option file, then conversions on the map it describes.
#include "processing/ReprojectionDefinition.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Loads a map from the input, converts its corners to latitude and longitude and back, then moves
// its centre.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > CReprojectionDefinition::kMaxFileSize)
        return 0;
    CReprojectionDefinition d;
    if (!d.LoadFromBytes(std::vector<uint8_t>(data, data + size)))
        return 0;
    auto& n = d.Navigation;
    double lat = 0, lon = 0, x = 0, y = 0;
    // Bit 0 picks the last column and bit 1 the last line, so corner 2 is column 0 on the last
    // line.
    for (int corner = 0; corner < 4; ++corner) {
        const int column = (corner & 1) ? n.GetImageWidth() - 1 : 0;
        const int line = (corner & 2) ? n.GetImageHeight() - 1 : 0;
        if (n.ImageToLatLon(column, line, &lat, &lon))
            n.LatLonToImage(lat, lon, &x, &y);
    }
    d.AutoCentre = 1;
    d.MoveCentre(lat, lon);
    return 0;
}
