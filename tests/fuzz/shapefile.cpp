// ESRI shapefiles: the input is split into the ".shx" and the ".shp" at a
// 32-bit little-endian length at its start, then read as the imports (features and overlay tool) read them.
#include "FuzzUtil.h"
#include "overlays/FeatureOverlay.h"
#include "overlaytool/import/OverlayImport.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    size_t indexBytes =
        size_t(data[0]) | size_t(data[1]) << 8 | size_t(data[2]) << 16 | size_t(data[3]) << 24;
    data += 4, size -= 4;
    if (indexBytes > size)
        indexBytes = size;
    const std::string folder = fuzz::ScratchFolder();
    fuzz::WriteBytes(folder + "/input.shx", data, indexBytes);
    fuzz::WriteBytes(folder + "/input.shp", data + indexBytes, size - indexBytes);
    CFeatureOverlay feature;
    feature.ImportPointsFromShapefile(folder + "/input.shp");
    ImportShapefileOverlayFile(folder + "/input.shp", folder + "/output.qlo");
    return 0;
}
