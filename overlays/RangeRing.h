#pragma once
// One circle of given radius around a feature point or the station, in its
// own colour, line style and width. The radius is in the unit of the list
// that holds the ring (kilometres, statute or nautical miles).
#include "core/Settings.h"
#include "platform/base/Dib.h"

#include <vector>

class CRangeRing : public CSettings {
public:
    CRangeRing();
    CRangeRing(const CRangeRing& other);
    CRangeRing& operator=(const CRangeRing& other);
    ~CRangeRing() override;

    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override;
    bool ReadRegistry(HKEY root, const std::string& keyPath, bool reset = true, HKEY openKey = nullptr) override;
    bool WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey = nullptr) override;
    void Serialize(plat::Archive& ar) override;

    double m_radius = 0.0; // 0 or less: not set
    plat::COLORREF m_colour = 255;
    int m_style = 0;
    int m_width = 0;
};

// Units of the radii of a ring list.
enum : int { kRingUnitKilometres = 0, kRingUnitStatuteMiles = 1, kRingUnitNauticalMiles = 2 };

struct TGeoPoint {
    double latitude = 0.0;
    double longitude = 0.0;
};

// The 361 points (bearings 0 to 360 degrees, the last equal to the first) at
// the given great-circle distance from the centre on a sphere of radius
// 6 371 000 m; degrees in and out, longitudes not normalised.
std::vector<TGeoPoint> ComputeRangeRingPoints(double latitude, double longitude, double metres);
