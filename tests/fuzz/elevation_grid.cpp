// Elevation grids (".g98"): the header check, the description and cell
// look-ups over the whole globe, as the DEM mask reads them.
#include "FuzzUtil.h"
#include "processing/DEMMask.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string folder = fuzz::ScratchFolder();
    std::error_code ec;
    std::filesystem::create_directories(folder + "/DEM", ec);
    const std::string path = fuzz::WriteInput(data, size, "DEM/Grid.g98");
    std::string text;
    DescribeDEMDataSet(folder, "Grid", &text);
    CDEMDataSet grid;
    std::string error;
    if (!grid.Open(path, &error))
        return 0;
    for (int lat = -95; lat <= 95; lat += 5)
        for (int lon = -185; lon <= 365; lon += 7) {
            int32_t value = 0;
            grid.ValueAt(lat + 0.3, lon + 0.6, &value, &error);
        }
    return 0;
}
