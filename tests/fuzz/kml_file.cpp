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
    // The progress goes from 0 to 1 whatever the input; the overlay tool's
    // import is cancelled part way, by the input's own count.
    auto fraction = [](double f) {
        if (!(f >= 0.0 && f <= 1.0))
            __builtin_trap();
    };
    CFeatureOverlay feature;
    CFeatureOverlay::TImportControl control;
    control.progress = [&](double f) { return fraction(f), true; };
    feature.ImportPointsFromKml(path, fuzz::ScratchFolder(), control);
    TOverlayImportControl overlay;
    overlay.maxPoints = 1000;
    unsigned calls = 0;
    const unsigned cancelAt = size % 5;
    overlay.progress = [&](double f) { return fraction(f), calls++ != cancelAt; };
    ImportKMLOverlayFile(path, fuzz::ScratchFolder() + "/output.qlo", fuzz::ScratchFolder(), overlay);
    return 0;
}
