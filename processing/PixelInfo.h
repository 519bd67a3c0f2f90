#pragma once
// Everything known about one image point, filled by the image view for the
// parts a reader asks for; each group carries its own validity flag. Planes
// are indexed 0 to 2; a cleared record is all zero.
#include <cstdint>

struct TPixelInfo {
    int32_t X = 0, Y = 0;
    int32_t PlaneValid[3] = {};
    int32_t PlaneValue[3] = {}; // the data image's value, 0..255
    int32_t RawValid[3] = {};
    int32_t Raw[3] = {};
    int32_t CalibratedValid[3] = {};
    double Calibrated[3] = {};       // display units, albedo corrected for the sun zenith
    double CalibratedNative[3] = {}; // the same before that correction
    int32_t RadianceValid[3] = {};
    double Radiance[3] = {};
    int32_t PositionValid = 0;
    double Latitude = 0.0, Longitude = 0.0; // degrees, east positive
    int32_t SunValid = 0;
    double SunZenith = 0.0, SunAzimuth = 0.0;
    int32_t SatelliteAnglesValid = 0;
    double SatelliteZenith = 0.0, SatelliteAzimuth = 0.0;
    int32_t ScanAngleValid = 0;
    double ScanAngle = 0.0;
    int32_t InclinationValid = 0;
    double Inclination = 0.0;
    int32_t LightningValid = 0;
    int32_t LightningCount = 0;
    int32_t ProductValid = 0;
    double Product = 0.0; // SST, NDVI or formula-palette value
};
