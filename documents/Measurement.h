#pragma once
// Measured quantities held in the base unit of their kind, converted to and
// from the other units of that kind on request: distances (kilometres),
// temperatures (degrees Celsius) and ocean colour (chlorophyll, mg/m³).
// Unit texts are UTF-8.
#include <cstdint>
#include <memory>
#include <string>

namespace plat {
class Archive;
}

class CMeasurement {
public:
    enum : int32_t { TypeNone = 0, TypeDistance = 1, TypeTemperature = 2, TypeOceanColour = 3 };

    CMeasurement() = default;
    CMeasurement(const CMeasurement&) = default;
    CMeasurement& operator=(const CMeasurement&) = default;
    virtual ~CMeasurement();

    virtual void SetValue(double value, int unit);
    virtual double GetValue(int unit) const;
    virtual std::string GetUnitName(int unit, bool shortName) const;
    virtual int GetType() const { return m_type; }

    // Measurements of different kinds never compare equal, less or greater.
    virtual bool operator==(const CMeasurement& other) const;
    virtual bool operator!=(const CMeasurement& other) const;
    virtual bool operator>(const CMeasurement& other) const;
    virtual bool operator>=(const CMeasurement& other) const;
    virtual bool operator<(const CMeasurement& other) const;
    virtual bool operator<=(const CMeasurement& other) const;

    // Record: int32 version 1, int32 type code, double value in the base
    // unit. Loading takes the stored type code over as it stands.
    virtual void Serialize(plat::Archive& ar);

protected:
    explicit CMeasurement(int32_t type) : m_type(type) {}

    int32_t m_type = TypeNone;
    double m_value = 0;
};

// Units: 0 km, 1 mi, 2 nautical miles, 3 m, 4 ft, 5 fathoms, 6 µm, 7 nanometres.
class CDistance : public CMeasurement {
public:
    CDistance() : CMeasurement(TypeDistance) {}
    CDistance(double value, int unit) : CMeasurement(TypeDistance) { CDistance::SetValue(value, unit); }

    void SetValue(double value, int unit) override;
    double GetValue(int unit) const override;
    std::string GetUnitName(int unit, bool shortName) const override;

    // The distance between two points (degrees) on the ellipsoid; 0 km and
    // false when EllipsoidDistance has no answer for them.
    bool SetFromPoints(double latitude1, double longitude1, double latitude2, double longitude2);
};

// Units: 0 degrees Celsius, 1 degrees Fahrenheit, 2 Kelvin.
class CTemperature : public CMeasurement {
public:
    CTemperature() : CMeasurement(TypeTemperature) {}
    CTemperature(double value, int unit) : CMeasurement(TypeTemperature)
    {
        CTemperature::SetValue(value, unit);
    }

    void SetValue(double value, int unit) override;
    double GetValue(int unit) const override;
    std::string GetUnitName(int unit, bool shortName) const override;
};

// The single unit 0: milligrams of chlorophyll per cubic metre.
class COceanColour : public CMeasurement {
public:
    COceanColour() : CMeasurement(TypeOceanColour) {}
    COceanColour(double value, int unit) : CMeasurement(TypeOceanColour)
    {
        COceanColour::SetValue(value, unit);
    }

    void SetValue(double value, int unit) override;
    double GetValue(int unit) const override;
    std::string GetUnitName(int unit, bool shortName) const override;
};

// A distance, temperature or ocean colour (type 1, 2, 3) made with
// (value, unit); none for any other type.
std::unique_ptr<CMeasurement> CreateMeasurement(int type, double value, int unit);

// Azimuth from point 1 to point 2 (degrees clockwise from north, 0 to below
// 360) and distance (km) on the Clarke 1866 ellipsoid by the second-order
// Andoyer-Lambert inverse; within 10 degrees of arc of the antipode, where that
// method breaks down, by GeographicLib's exact geodesic on the same ellipsoid.
// False, outputs untouched, for points within 1e-4 degrees of each other in
// both coordinates, latitudes outside -90..90, longitudes outside -360..360,
// or the same point a full turn apart. Either output may be null.
bool EllipsoidDistance(double latitude1, double longitude1, double latitude2, double longitude2,
                       double* azimuth, double* distance);
