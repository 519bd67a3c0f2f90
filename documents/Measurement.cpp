/*
 * Converts distances, temperatures and ocean colour between a base unit and the other units of
 * each kind, and measures distance and azimuth between two points on the ellipsoid. A setter turns
 * the caller's unit into the base unit held in m_value and a getter turns it back, so comparing
 * and storing work on the base value alone. CreateMeasurement picks the class from a type code.
 * SetFromPoints fills a distance through EllipsoidDistance, which uses a series and hands point
 * pairs near the antipode to GeodesicInverse.
 */
#include "documents/Measurement.h"

#include "platform/base/Archive.h"

#include <GeographicLib/Geodesic.hpp>
#include <cmath>
#include <new>

namespace {

// The row number is the unit code, so rows may not be reordered; row 0 is the base unit with
// factor 1.
struct TDistanceUnit {
    double kilometresPerUnit;
    const char* shortName;
    const char* longName;
};

// Nautical miles and nanometres both answer "nm"; callers that must tell
// them apart use the long names.
const TDistanceUnit kDistanceUnits[] = {
    {1, "km", "kilometres"},          {1.609344, "mi", "miles"},   {1.852, "nm", "nautical miles"},
    {0.001, "m", "metres"},           {0.0003048, "ft", "feet"},   {0.001828804, "f", "fathoms"},
    {1e-9, "\u00B5m", "micrometres"}, {1e-12, "nm", "nanometres"},
};

// Null for a code outside the table, which callers must test before use.
const TDistanceUnit* DistanceUnit(int unit)
{
    if (unit < 0 || unit >= static_cast<int>(std::size(kDistanceUnits)))
        return nullptr;
    return &kDistanceUnits[unit];
}

} // namespace

// ------------------------------------------------------------------ base

CMeasurement::~CMeasurement() = default;

void CMeasurement::SetValue(double value, int)
{
    m_value = value;
}

double CMeasurement::GetValue(int) const
{
    return m_value;
}

std::string CMeasurement::GetUnitName(int, bool) const
{
    return std::string();
}

// Asks the other side for unit 0, the base unit, so 1 mi equals 1.609344 km whatever units they
// were set in; the comparison is exact, with no tolerance.
bool CMeasurement::operator==(const CMeasurement& other) const
{
    return other.GetType() == m_type && m_value == other.GetValue(0);
}

// The exact opposite of ==, so different kinds count as unequal, while the four ordering operators
// answer false for them.
bool CMeasurement::operator!=(const CMeasurement& other) const
{
    return other.GetType() != m_type || m_value != other.GetValue(0);
}

bool CMeasurement::operator>(const CMeasurement& other) const
{
    return other.GetType() == m_type && m_value > other.GetValue(0);
}

bool CMeasurement::operator>=(const CMeasurement& other) const
{
    return other.GetType() == m_type && m_value >= other.GetValue(0);
}

bool CMeasurement::operator<(const CMeasurement& other) const
{
    return other.GetType() == m_type && m_value < other.GetValue(0);
}

bool CMeasurement::operator<=(const CMeasurement& other) const
{
    return other.GetType() == m_type && m_value <= other.GetValue(0);
}

void CMeasurement::Serialize(plat::Archive& ar)
{
    if (ar.IsStoring()) {
        ar << int32_t{1} << m_type << m_value;
    } else {
        // The version is read to step over it and is not tested.
        int32_t version = 0;
        ar >> version >> m_type >> m_value;
    }
}

// ------------------------------------------------------------------ distance

void CDistance::SetValue(double value, int unit)
{
    // An unknown unit stores the value as if it were kilometres, while GetValue answers 0 for one.
    // With unit 1, 10 becomes 16.09344 km.
    const TDistanceUnit* u = DistanceUnit(unit);
    m_value = u ? value * u->kilometresPerUnit : value;
}

double CDistance::GetValue(int unit) const
{
    const TDistanceUnit* u = DistanceUnit(unit);
    return u ? m_value / u->kilometresPerUnit : 0;
}

std::string CDistance::GetUnitName(int unit, bool shortName) const
{
    const TDistanceUnit* u = DistanceUnit(unit);
    if (!u)
        return std::string();
    return shortName ? u->shortName : u->longName;
}

bool CDistance::SetFromPoints(double latitude1, double longitude1, double latitude2, double longitude2)
{
    // A failure overwrites the earlier value with 0, so a caller that ignores the result does not
    // keep the old distance.
    double km = 0;
    const bool ok = EllipsoidDistance(latitude1, longitude1, latitude2, longitude2, nullptr, &km);
    m_value = ok ? km : 0;
    return ok;
}

// ------------------------------------------------------------------ temperature

void CTemperature::SetValue(double value, int unit)
{
    switch (unit) {
    case 1:
        // 212 degrees gives (212 - 32) * 5 / 9 = 100; the double on the left keeps 5 / 9 from
        // being an integer division.
        m_value = (value - 32) * 5 / 9;
        break;
    case 2:
        m_value = value - 273.15;
        break;
    // Unit 0 and unknown units alike are stored unchanged as Celsius.
    default:
        m_value = value;
        break;
    }
}

double CTemperature::GetValue(int unit) const
{
    switch (unit) {
    case 0:
        return m_value;
    case 1:
        return m_value * 9 / 5 + 32;
    case 2:
        return m_value + 273.15;
    default:
        return 0;
    }
}

std::string CTemperature::GetUnitName(int unit, bool shortName) const
{
    switch (unit) {
    case 0:
        return shortName ? "\u00B0C" : "degrees Celsius";
    case 1:
        return shortName ? "\u00B0F" : "degrees Farenheit";
    case 2:
        return shortName ? "K" : "Kelvin";
    default:
        return std::string();
    }
}

// ------------------------------------------------------------------ ocean colour

void COceanColour::SetValue(double value, int)
{
    m_value = value;
}

double COceanColour::GetValue(int unit) const
{
    return unit == 0 ? m_value : 0;
}

std::string COceanColour::GetUnitName(int unit, bool shortName) const
{
    if (unit != 0)
        return std::string();
    return shortName ? "mg/m\u00B3" : "milligrams per cubic metre";
}

// ------------------------------------------------------------------ factory

std::unique_ptr<CMeasurement> CreateMeasurement(int type, double value, int unit)
{
    // A failed allocation gives null like an unknown type, rather than an exception.
    switch (type) {
    case CMeasurement::TypeDistance:
        return std::unique_ptr<CMeasurement>(new (std::nothrow) CDistance(value, unit));
    case CMeasurement::TypeTemperature:
        return std::unique_ptr<CMeasurement>(new (std::nothrow) CTemperature(value, unit));
    case CMeasurement::TypeOceanColour:
        return std::unique_ptr<CMeasurement>(new (std::nothrow) COceanColour(value, unit));
    default:
        return nullptr;
    }
}

// ------------------------------------------------------------------ ellipsoid

namespace {

// Follows the conventions of EllipsoidDistance: either output may be null, and both stay untouched
// on failure.
bool GeodesicInverse(double latitude1, double longitude1, double latitude2, double longitude2,
                     double* azimuth, double* distance)
{
    // Built once, at the first call; the flattening is 1 - b/a from the same ratio as bOverA
    // below.
    static const GeographicLib::Geodesic clarke1866(6378206.4, 1 - 0.9966099246960712);
    double metres = 0, azimuth1 = 0, azimuth2 = 0;
    clarke1866.Inverse(latitude1, longitude1, latitude2, longitude2, metres, azimuth1, azimuth2);
    // Inverse gives azimuths from -180 to 180, so -90 becomes 270. A tiny negative angle plus 360
    // can round to 360 itself, which the next test turns into 0.
    double degrees = azimuth1 < 0 ? azimuth1 + 360 : azimuth1;
    if (degrees >= 360)
        degrees = 0;
    if (!std::isfinite(metres) || !std::isfinite(degrees))
        return false;
    if (azimuth)
        *azimuth = degrees;
    if (distance)
        *distance = metres / 1000;
    return true;
}

} // namespace

bool EllipsoidDistance(double latitude1, double longitude1, double latitude2, double longitude2,
                       double* azimuth, double* distance)
{
    // Clarke 1866. The derived constants are written out rather than computed
    // from a and b so that every build rounds them alike.
    constexpr double a = 6378206.4;
    constexpr double bOverA = 0.9966099246960712;
    // With f = 1 - bOverA = 0.00339..., f2 is f/2, f4 is f/4 and f64 is f*f/64.
    constexpr double f2 = 0.0016950376519643817;
    constexpr double f4 = 0.0008475188259821909;
    constexpr double f64 = 1.795720400985578e-7;
    constexpr double radiansPerDegree = 0.017453292519943295;
    constexpr double twoPi = 2 * 3.14159265358979323846;

    // Nearly equal points would leave L close to 0, which divides later on. Raw longitudes are
    // compared, so 0 and 360 pass here and are caught at the end.
    if (std::fabs(latitude2 - latitude1) < 0.0001 && std::fabs(longitude2 - longitude1) < 0.0001)
        return false;
    // A NaN passes these tests, as comparisons with it are false, and is turned away by the
    // isfinite tests.
    if (latitude1 < -90 || latitude1 > 90 || latitude2 < -90 || latitude2 > 90 || longitude1 < -360 ||
        longitude1 > 360 || longitude2 < -360 || longitude2 > 360)
        return false;

    // Reduced latitudes move the points onto a sphere, where F is their mean and G half their
    // difference.
    const double u1 = std::atan(bOverA * std::tan(latitude1 * radiansPerDegree));
    const double u2 = std::atan(bOverA * std::tan(latitude2 * radiansPerDegree));
    const double F = (u1 + u2) / 2, G = (u2 - u1) / 2;
    const double dLambda = (longitude2 - longitude1) * radiansPerDegree;

    const double sinF = std::sin(F), cosF = std::cos(F), sinG = std::sin(G), cosG = std::cos(G);
    const double sinHalfDLambda = std::sin(dLambda / 2);
    // L is the squared sine of half the spherical arc d. Two equator points 90 degrees apart give
    // L = 0.5, cosd = 0 and d = pi/2.
    const double L = sinG * sinG + (cosG * cosG - sinF * sinF) * sinHalfDLambda * sinHalfDLambda;
    const double cosd = 1 - 2 * L;
    const double d = std::acos(cosd);

    // Near the antipode the second-order series breaks down (metres off at 10 degrees of arc from
    // it, kilometres within one, no answer at it): there the exact geodesic on the same ellipsoid
    // serves. Farther away the series stays within about 11 m and is used as it is.
    constexpr double kNearAntipode = 10 * radiansPerDegree;
    // L a rounding above 1 at an exact antipode makes d NaN: the geodesic serves then too.
    if (!(d <= 3.14159265358979323846 - kNearAntipode))
        return GeodesicInverse(latitude1, longitude1, latitude2, longitude2, azimuth, distance);

    const double U = 2 * (sinF * cosG) * (sinF * cosG) / (1 - L);
    const double V = 2 * (sinG * cosF) * (sinG * cosF) / L;
    const double X = U + V, Y = U - V;
    const double T = d / std::sin(d);
    const double E = 2 * cosd;
    const double A = 4 * T * T * E;
    const double B = 8 * T * T;

    // The arc a * d with corrections in f and f squared. On the equator X and Y are 0, the
    // corrections vanish and 90 degrees give 10018.863 km.
    const double S = a * std::sin(d) *
                     (T - f4 * (T * X - Y) +
                      f64 * (X * (A + (T - (A - E) / 2) * X) - Y * (B + E * Y) + 4 * T * T * X * Y));

    const double t = std::tan(
        (dLambda - (2 * Y - E * (4 - X)) / 4 * (f2 * T + f64 * (32 * T - (20 * T - A) * X - (B + 4) * Y)) *
                       std::tan(dLambda)) /
        2);
    // Due east on the equator this is 90 - 0 degrees; due west the second term is 180 and the
    // result, -90, becomes 270.
    double az = std::atan2(cosG, t * sinF) - std::atan2(sinG, t * cosF);
    if (az < 0)
        az += twoPi;
    else if (az >= twoPi)
        az -= twoPi;
    double degrees = az / radiansPerDegree;
    // An angle just under a full turn can round up to 360 in the division.
    if (degrees >= 360)
        degrees = 0;

    // The same point a full turn of longitude apart (L = 0) divides by
    // zero: no answer rather than NaN.
    if (!std::isfinite(S) || !std::isfinite(degrees))
        return false;
    if (azimuth)
        *azimuth = degrees;
    if (distance)
        *distance = S / 1000;
    return true;
}
