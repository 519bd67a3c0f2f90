// Points text files as the feature manager's "Import..." reads them.
#include "FuzzUtil.h"
#include "overlays/FeatureOverlay.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzz::WriteInput(data, size, "input.csv");
    CFeatureOverlay feature;
    feature.ImportPointsFromCsv(path);
    for (const CFeaturePoint& point : feature.m_points)
        (void)point.FormatCsvLine();
    return 0;
}
