#pragma once
// Station-centred projections of images without a navigation of their own,
// and the converter of the 2500 x 2500 geostationary full disc.
#include <cstdint>

struct TStationProjection {
    int32_t code =
        0; // 0 orthographic, 1 stereographic, 2 Mercator (sphere), 3 Mercator (ellipsoid), 19 geostationary
    char centreLongitude[12] = {}; // decimal degrees, west positive
    char centreLatitude[12] = {};
    float centreNorthing = 0;
    float pixelSize = 0; // km
    int16_t width = 0;
    int16_t height = 0;
};

class CPdusnav {
public:
    virtual ~CPdusnav() = default;
    // mode 0: column and line to earth; mode 1: earth to column and line. The
    // longitude is counted east from the sub-satellite meridian.
    bool Convert(int mode, float* column, float* line, float* longitude, float* latitude);

private:
    // Intermediate values of the last call.
    double m_xi = 0, m_eta = 0, m_sn = 0;
};
