// Blue Marble grids (".g98", 3-byte cells): the header check, the description
// and colour look-ups over the whole globe, as the mask reads them; and the
// conversion of a raw picture with the input's geometry.
#include "FuzzUtil.h"
#include "processing/BlueMarbleMask.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string folder = fuzz::ScratchFolder();
    std::error_code ec;
    std::filesystem::create_directories(folder + "/Blue Marble", ec);
    const std::string path = fuzz::WriteInput(data, size, "Blue Marble/Grid.g98");
    std::string text;
    DescribeBlueMarbleDataSet(folder, "Grid", &text);
    CBlueMarbleDataSet grid;
    std::string error;
    if (grid.Open(path, &error)) {
        uint8_t rgb[3];
        for (int lat = -95; lat <= 95; lat += 5)
            for (int lon = -185; lon <= 365; lon += 7)
                grid.ColourAt(lat + 0.3, lon + 0.6, rgb, &error);
        // The same cells as a raw picture of the grid's own geometry.
        if (size > 128) {
            const std::string raw = fuzz::WriteInput(data + 128, size - 128, "Blue Marble/Raw.blm");
            ConvertBlueMarbleFile(raw, grid.Header(), {}, &error);
        }
    }
    return 0;
}
