#pragma once
// The plane record of an image's characteristics. Image documents keep one
// per plane; it lives here because calibrations, which documents are built
// on, set themselves up from it (calibration type, channel, wavelength).
#include <cstdint>
#include <string>

struct TPlaneCharacteristics {
    int32_t Plane = -1;
    int32_t BandType = 0;
    int32_t CalibrationType = 0; // the unit kind of the plane's values (1 albedo ... 5 product)
    int32_t Channel = 0;
    std::string Name;
    double Wavelength = 0.0; // micrometres
    std::string Description;
};
