#pragma once
// The plane record of an image's characteristics, as far as calibrations
// read it. Image documents keep one per plane.

struct TPlaneCharacteristics {
    int calibrationType = 0; // the unit kind of the plane's values (1 albedo ... 5 product)
    int channelNumber = 0;
    double wavelength = 0.0; // micrometres
};
