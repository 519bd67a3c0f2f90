#include "navigation/SunPosition.h"

#include "calibration/SunAngles.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kTwoPi = 6.283185307179586;
} // namespace

TSolarInstant SolarInstant(int dayOfYear, int minuteOfDay)
{
    TSolarInstant t;
    t.minute = minuteOfDay;
    // Fractional year; the last minutes of 31 December would pass a full turn.
    double gamma = ((t.minute / 60.0 - 12.0) / 24.0 + (dayOfYear - 1)) * 0.01721420632103996;
    if (gamma > kTwoPi)
        gamma = kTwoPi;

    const double decl = 0.006918 - 0.399912 * std::cos(gamma) + 0.070257 * std::sin(gamma) -
                        0.006758 * std::cos(2 * gamma) + 0.000907 * std::sin(2 * gamma) -
                        0.002697 * std::cos(3 * gamma) + 0.00148 * std::sin(3 * gamma);
    t.eqTime = 229.18 * (0.00007 + 0.001868 * std::cos(gamma) - 0.032077 * std::sin(gamma) -
                         0.014615 * std::cos(2 * gamma) - 0.040849 * std::sin(2 * gamma));
    t.sinDecl = std::sin(decl);
    t.cosDecl = std::cos(decl);
    return t;
}

namespace {
// The zenith in radians, with the sine of the hour angle (when asked) and of the latitude and its
// cosine, which the azimuth needs. sincos answers exactly what sin and cos do, in one call.
double ZenithRadians(const TSolarInstant& t, double latitude, double longitude, double* sinHa, double* sinLat,
                     double* cosLat)
{
    double lon = longitude;
    if (lon < 0)
        lon += 360.0;
    const double ha = ((lon * 4.0 + t.eqTime + t.minute) * 0.25 - 180.0) * kDegToRad;
    double cosHa = 0;
    if (sinHa)
        ::sincos(ha, sinHa, &cosHa);
    else
        cosHa = std::cos(ha);
    ::sincos(latitude * kDegToRad, sinLat, cosLat);
    const double cz = std::clamp(*sinLat * t.sinDecl + *cosLat * t.cosDecl * cosHa, -1.0, 1.0);
    return std::acos(cz);
}
} // namespace

double SolarZenith(const TSolarInstant& instant, double latitude, double longitude)
{
    double sinLat = 0, cosLat = 0;
    return ZenithRadians(instant, latitude, longitude, nullptr, &sinLat, &cosLat) / kDegToRad;
}

void ComputeSolarZenithAzimuth(double latitude, double longitude, int dayOfYear, int minuteOfDay,
                               double* zenith, double* azimuth)
{
    // A cursor moving over one image asks again and again at the same minute.
    thread_local int lastDay = -1, lastMinute = -1;
    thread_local TSolarInstant last;
    if (dayOfYear != lastDay || minuteOfDay != lastMinute) {
        last = SolarInstant(dayOfYear, minuteOfDay);
        lastDay = dayOfYear;
        lastMinute = minuteOfDay;
    }
    const TSolarInstant& t = last;
    double sinHa = 0, sinLat = 0, cosLat = 0;
    const double z = ZenithRadians(t, latitude, longitude, &sinHa, &sinLat, &cosLat);

    double sinZ = 0, cosZ = 0;
    ::sincos(z, &sinZ, &cosZ);
    const double ca = std::clamp((sinLat * cosZ - t.sinDecl) / (sinZ * cosLat), -1.0, 1.0);
    double a = std::acos(ca) + M_PI;
    if (sinHa < 0)
        a = kTwoPi - a;

    if (zenith)
        *zenith = z / kDegToRad;
    if (azimuth)
        *azimuth = a / kDegToRad;
}

TSunAt SunAt(double utcSeconds)
{
    // Julian centuries since J2000.0 (2000-01-01 12:00 UTC is 946728000 s after 1970).
    const double days = (utcSeconds - 946728000.0) / 86400.0;
    const double t = days / 36525.0;
    const double meanAnomaly = (357.52910 + t * (35999.05030 - t * (0.0001559 + t * 0.00000048))) * kDegToRad;
    const double meanLongitude = 280.46645 + t * (36000.76983 + t * 0.0003032);
    const double centre = (1.914600 - t * (0.004817 + t * 0.000014)) * std::sin(meanAnomaly) +
                          (0.019993 - t * 0.000101) * std::sin(2 * meanAnomaly) +
                          0.000290 * std::sin(3 * meanAnomaly);
    const double longitude = std::fmod(meanLongitude + centre, 360.0) * kDegToRad;
    const double obliquity =
        (23.0 + 26.0 / 60.0 + (21.448 - t * (46.8150 + t * (0.00059 - t * 0.001813))) / 3600.0) * kDegToRad;
    const double sinLon = std::sin(longitude);
    const double x = std::cos(longitude), y = std::cos(obliquity) * sinLon, z = std::sin(obliquity) * sinLon;
    const double rightAscension = std::atan2(y, x);
    // Greenwich mean sidereal time in seconds of time (IAU 1982); the whole days of its
    // 86400 s a day are whole turns, dropped before the large product loses its fractions.
    const double gmstSeconds =
        67310.54841 + 8640184.812866 * t + t * t * (0.093104 - t * 6.2e-6) + std::fmod(days, 1.0) * 86400.0;
    const double gmst = std::fmod(gmstSeconds / 240.0, 360.0) * kDegToRad;
    TSunAt sun;
    sun.sinDecl = z;
    sun.cosDecl = std::sqrt(std::max(0.0, 1.0 - z * z));
    sun.greenwichHourAngle = gmst - rightAscension;
    return sun;
}

double SunZenithAt(const TSunAt& sun, double latitude, double longitude)
{
    double sinLat = 0, cosLat = 0;
    ::sincos(latitude * kDegToRad, &sinLat, &cosLat);
    const double cz = sinLat * sun.sinDecl +
                      cosLat * sun.cosDecl * std::cos(sun.greenwichHourAngle + longitude * kDegToRad);
    return std::acos(std::clamp(cz, -1.0, 1.0)) / kDegToRad;
}

void SunZenithAzimuthAt(const TSunAt& sun, double latitude, double longitude, double* zenith, double* azimuth)
{
    double sinLat = 0, cosLat = 0, sinHa = 0, cosHa = 0;
    ::sincos(latitude * kDegToRad, &sinLat, &cosLat);
    ::sincos(sun.greenwichHourAngle + longitude * kDegToRad, &sinHa, &cosHa);
    const double cz = std::clamp(sinLat * sun.sinDecl + cosLat * sun.cosDecl * cosHa, -1.0, 1.0);
    if (zenith)
        *zenith = std::acos(cz) / kDegToRad;
    if (azimuth) {
        // The hour angle grows westward: a sun west of the meridian stands at an azimuth past south.
        double a = std::atan2(-sinHa * sun.cosDecl, cosLat * sun.sinDecl - sinLat * sun.cosDecl * cosHa);
        if (a < 0)
            a += kTwoPi;
        *azimuth = a / kDegToRad;
    }
}

namespace {
class CSunPosition final : public CSunAngleSource {
public:
    void ComputeSolarZenithAzimuth(double latitude, double longitude, int dayOfYear, int minuteOfDay,
                                   double* zenith, double* azimuth) const override
    {
        ::ComputeSolarZenithAzimuth(latitude, longitude, dayOfYear, minuteOfDay, zenith, azimuth);
    }
};
} // namespace

void InstallSunPosition()
{
    static const CSunPosition sunPosition;
    SetSunAngleSource(&sunPosition);
}
