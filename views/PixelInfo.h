#pragma once
// Everything known about one image point, filled by the image view for the
// parts a reader asks for; each group carries its own validity flag.
#include <cstdint>

struct TPixelPlaneInfo {
    int32_t Present = 0;
    int32_t Pixel = 0; // 0..255
    int32_t RawAvailable = 0;
    int32_t Raw = 0;
    int32_t CalibratedAvailable = 0;
    double Calibrated = 0.0;
    double UncorrectedCalibrated = 0.0;
    int32_t RadianceAvailable = 0;
    double Radiance = 0.0;
};

struct TPixelInfo {
    int32_t Column = 0;
    int32_t Line = 0;
    TPixelPlaneInfo Planes[3];
    int32_t PositionValid = 0;
    double Latitude = 0.0;  // degrees north
    double Longitude = 0.0; // degrees east
    int32_t SunValid = 0;
    double SolarZenith = 0.0; // degrees
    double SolarAzimuth = 0.0;
    int32_t SatelliteValid = 0;
    double SatelliteZenith = 0.0; // degrees
    double SatelliteAzimuth = 0.0;
    int32_t NadirValid = 0;
    double NadirAngle = 0.0; // degrees
    int32_t InclinationValid = 0;
    double Inclination = 0.0; // degrees
    double ProductValue = 0.0;
    int32_t LightningValid = 0;
    int32_t FlashCount = 0;
};
