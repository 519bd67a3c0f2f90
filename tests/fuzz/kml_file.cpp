// KML documents and KMZ archives, walked as the features' and the overlay tool's KML imports walk them.
#include "FuzzUtil.h"
#include "overlays/FeatureOverlay.h"
#include "overlaytool/import/OverlayImport.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // ZIP archives go in as KMZ, anything else as a KML document.
    const bool packed = size >= 2 && data[0] == 'P' && data[1] == 'K';
    const std::string path = fuzz::WriteInput(data, size, packed ? "input.kmz" : "input.kml");
    CFeatureOverlay feature;
    feature.ImportPointsFromKml(path, fuzz::ScratchFolder());
    ImportKMLOverlayFile(path, fuzz::ScratchFolder() + "/output.qlo", fuzz::ScratchFolder());
    return 0;
}
