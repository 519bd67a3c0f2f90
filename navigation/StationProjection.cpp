/*
 * Turns places on the earth into image pixels and back, for four map projections and the
 * geostationary disc. ProjectToStationView and StationViewToLatLon both start with SetProjection,
 * which overwrites the engine's projection members, so calls on one engine must not overlap. Map
 * distances are in km until the scale turns them into pixels. The engine's callers count longitude
 * west positive, while the disc converter counts it to the east and keeps the angles of its last
 * call in members.
 */
#include "navigation/StationProjection.h"

#include "navigation/OrbitEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kSatDistance = 42164.0;
constexpr double kEqOverPolarSq = 1.0067395018194727;
constexpr double kPolarRadius = 6356.752298215968;
constexpr double kEccSquared = 0.006694384999587796;
constexpr double kDistTerm = 1737122264.409231;
constexpr double kStep = 0.00012566370614359174;
constexpr double kCentre = 1250.0;
constexpr double kVisibility = 85.0;
constexpr double kR = 6378.137;
constexpr double kEllE2 = 0.006694317809860517;

// The field may fill all 12 characters without a terminator, hence the longer buffer. Text after
// the number is ignored and text without one gives 0: "12.5W" reads as 12.5.
double ReadDegrees(const char (&text)[12])
{
    char buf[13];
    std::memcpy(buf, text, 12);
    buf[12] = 0;
    return std::strtod(buf, nullptr);
}

// Northing in km of a latitude (radians) on the Mercator sphere of radius kR.
double SphereMercatorNorthing(double lat)
{
    const double s = std::sin(lat);
    return kR * 0.5 * std::log((1 + s) / (1 - s));
}

// Northing in km of a latitude (radians) on the Mercator ellipsoid, true scale k0.
double EllipsoidMercatorNorthing(double lat, double k0)
{
    const double e = std::sqrt(kEllE2);
    const double es = e * std::sin(lat);
    return -std::log(std::tan(M_PI / 4 - lat / 2) / std::pow((1 - es) / (1 + es), e / 2)) * 6378.135 * k0;
}

// True scale of the Mercator ellipsoid at a latitude of sine sinLat and cosine cosLat.
double EllipsoidMercatorScale(double sinLat, double cosLat)
{
    return cosLat / std::sqrt(1 - kEllE2 * sinLat * sinLat);
}

// West-positive degrees to east-positive degrees.
double WestToEast(double x)
{
    // 75 west becomes -75, and 285 west becomes 75.
    return x < 180.0 ? -x : 360.0 - x;
}
} // namespace

// Columns grow to the west and lines to the north from the centre at 1250. A place off the visible
// disc returns false with the latitude zeroed in mode 0, or column and line in mode 1; a null
// pointer or another mode returns false and changes nothing.
bool CPdusnav::Convert(int mode, float* column, float* line, float* longitude, float* latitude)
{
    if (!column || !line || !longitude || !latitude)
        return false;
    if (mode == 0) {
        m_xi = (*column - kCentre) * kStep;
        m_eta = (*line - kCentre) * kStep;
        const double se = std::sin(m_eta), ce = std::cos(m_eta);
        // The distance d along the line of sight solves K * d * d - 2 * M * d + kDistTerm = 0. A
        // small or negative discriminant means the line grazes or misses the earth, and is refused
        // before the square root.
        const double K = se * se * kEqOverPolarSq + ce * ce;
        const double M = ce * std::cos(m_xi) * kSatDistance;
        const double disc = M * M - K * kDistTerm;
        if (disc < kVisibility) {
            *latitude = 0;
            return false;
        }
        // The smaller root is the near crossing, the one the satellite sees. At the centre pixel K
        // is 1 and M is 42164, which gives 42164 - 6378.137 = 35785.863 km.
        m_sn = (M - std::sqrt(disc)) / K;
        const double s1 = kSatDistance - m_sn * std::cos(m_xi) * ce;
        const double s2 = -m_sn * std::sin(m_xi) * ce;
        const double s3 = m_sn * se;
        *longitude = static_cast<float>(std::atan2(s2, s1) / kDegToRad);
        *latitude =
            static_cast<float>(std::atan2(kEqOverPolarSq * s3, std::sqrt(s1 * s1 + s2 * s2)) / kDegToRad);
        return true;
    }
    if (mode == 1) {
        const double lat = *latitude * kDegToRad, lon = *longitude * kDegToRad;
        // Geodetic to geocentric latitude, because the radius and vector below start at the
        // earth's centre; mode 0 applies the same factor the other way.
        const double cLat = std::atan(std::tan(lat) / kEqOverPolarSq);
        const double cc = std::cos(cLat);
        const double re = kPolarRadius / std::sqrt(1 - cc * cc * kEccSquared);
        const double r1 = kSatDistance - re * cc * std::cos(lon);
        const double r2 = -re * cc * std::sin(lon);
        const double r3 = re * std::sin(cLat);
        const double rn = std::sqrt(r1 * r1 + r2 * r2 + r3 * r3);
        m_xi = std::atan2(r2, r1);
        m_eta = std::asin(r3 / rn);
        const double se = std::sin(m_eta), ce = std::cos(m_eta);
        // For a point on the near side this equals the square root of mode 0's discriminant.
        // Behind the limb it is negative, and without the test such a point would get the pixel of
        // the surface in front of it.
        const double vis = ce * std::cos(m_xi) * kSatDistance - (se * se * kEqOverPolarSq + ce * ce) * rn;
        if (vis < kVisibility) {
            *column = 0;
            *line = 0;
            return false;
        }
        *column = static_cast<float>(m_xi / kStep + kCentre);
        *line = static_cast<float>(m_eta / kStep + kCentre);
        return true;
    }
    return false;
}

void COrbitEngine::SetProjection(const TStationProjection& p)
{
    m_projCode = p.code;
    m_projLon = static_cast<float>(ReadDegrees(p.centreLongitude));
    m_projLat = static_cast<float>(ReadDegrees(p.centreLatitude));
    m_projSinLat = std::sin(m_projLat * kDegToRad);
    m_projCosLat = std::cos(m_projLat * kDegToRad);
    // A pixel size of 0 gives a scale of 0 instead of an infinite one.
    m_projScale = p.pixelSize != 0 ? 1.0 / p.pixelSize : 0.0;
    m_projWidth = p.width;
    m_projHeight = p.height;
    m_projFirstColumn = static_cast<int>(-(p.width / 2));
    m_projFirstLine = static_cast<int>(-(p.height / 2));
    m_projNorthing = 0;
    const double lat0 = m_projLat * kDegToRad;
    // Subtracting this northing from a place's own puts the centre latitude at 0. The sphere's
    // northing is infinite at the poles, hence the limit of 89.9 degrees.
    if (p.code == 2)
        m_projNorthing = SphereMercatorNorthing(std::clamp(lat0, -89.9 * kDegToRad, 89.9 * kDegToRad));
    else if (p.code == 3)
        m_projNorthing = EllipsoidMercatorNorthing(lat0, EllipsoidMercatorScale(m_projSinLat, m_projCosLat));
}

bool COrbitEngine::ProjectToStationView(const TStationProjection& p, float latitude, float westLongitude,
                                        int16_t* column, int16_t* line)
{
    if (p.code != 0 && p.code != 1 && p.code != 2 && p.code != 3 && p.code != 19)
        return false;
    SetProjection(p);
    double lat = latitude * kDegToRad;
    const double lonE = WestToEast(westLongitude), lon0E = WestToEast(m_projLon);
    double delta = (lonE - lon0E) * kDegToRad;
    const double sl0 = m_projSinLat, cl0 = m_projCosLat;
    double x = 0, y = 0;
    bool visible = true;
    switch (p.code) {
    case 0:
    case 1: {
        // The cosine of the angular distance from the centre: 1 at the centre, 0 on the circle 90
        // degrees away. Both views show only the hemisphere inside that circle and differ only in
        // k.
        const double g = sl0 * std::sin(lat) + cl0 * std::cos(lat) * std::cos(delta);
        const double k = p.code == 0 ? kR : 2 * kR / (1 + g);
        x = k * std::cos(lat) * std::sin(delta);
        y = k * (cl0 * std::sin(lat) - sl0 * std::cos(lat) * std::cos(delta));
        visible = g > 0;
        break;
    }
    case 2: {
        if (latitude <= -90.0f)
            lat = -89.9 * kDegToRad;
        else if (latitude >= 90.0f)
            lat = 89.9 * kDegToRad;
        // The difference of two longitudes can exceed half a turn: 170 less -170 is 340 degrees,
        // which becomes -20, the short way round.
        while (delta > M_PI)
            delta -= 2 * M_PI;
        while (delta < -M_PI)
            delta += 2 * M_PI;
        x = delta * kR;
        y = SphereMercatorNorthing(lat) - m_projNorthing;
        break;
    }
    case 3: {
        const double k0 = EllipsoidMercatorScale(sl0, cl0);
        x = delta * 6378.135 * k0;
        y = EllipsoidMercatorNorthing(lat, k0) - m_projNorthing;
        break;
    }
    case 19: {
        if (std::fabs(delta) < M_PI / 2) {
            float c = 0, l = 0, lo = static_cast<float>(lonE), la = latitude;
            visible = m_pdus->Convert(1, &c, &l, &lo, &la);
            // Convert counts columns to the west, so the sign is turned to make x grow to the east
            // as in the other cases.
            x = 1 - (c - kCentre) * m_projScale;
            y = (l - kCentre) * m_projScale;
        } else {
            visible = false;
        }
        break;
    }
    }
    // The disc view is already in pixels of the output image; the others are in km.
    const double toPixels = p.code == 19 ? 1.0 : m_projScale;
    const int px = static_cast<int>(x * toPixels);
    const int ln = -static_cast<int>(y * toPixels);
    if (visible && std::abs(px) <= m_projWidth && std::abs(ln) <= m_projHeight) {
        if (column)
            *column = static_cast<int16_t>(px - m_projFirstColumn);
        if (line)
            *line = static_cast<int16_t>(ln - m_projFirstLine);
        return true;
    }
    // A place refused here still yields its offset from the centre, not a column number, so the
    // return value must be tested first.
    if (column)
        *column = static_cast<int16_t>(px);
    if (line)
        *line = static_cast<int16_t>(ln);
    return false;
}

// Offsets are pixels from the centre, positive to the west and north, so the horizontal sense is
// opposite to ProjectToStationView's columns. False leaves the outputs unchanged. The longitude is
// not wrapped: 20 degrees west of a centre at 170 gives 190.
bool COrbitEngine::StationViewToLatLon(int16_t westOffset, int16_t northOffset, float* latitude,
                                       float* westLongitude, const TStationProjection& p)
{
    SetProjection(p);
    const double x = westOffset * p.pixelSize, y = northOffset * p.pixelSize;
    const double rho = std::sqrt(x * x + y * y);
    const double sl0 = m_projSinLat, cl0 = m_projCosLat;
    double lat, lon;
    switch (p.code) {
    case 0:
    case 1: {
        // Stopping 5 km inside the earth's radius, about 87.7 degrees from the centre, keeps the
        // arcsine's argument below 1.
        if (p.code == 0 && !(rho < 6373.137))
            return false;
        // The formulas below divide by rho, which is 0 at the centre.
        if (rho <= 1.0) {
            lat = m_projLat;
            lon = m_projLon;
            break;
        }
        const double c = p.code == 0 ? std::asin(rho / kR) : 2 * std::atan2(rho, 12756.274);
        const double sc = std::sin(c), cc = std::cos(c);
        lat = std::asin(sc * y * cl0 / rho + sl0 * cc) / kDegToRad;
        lon = m_projLon + std::atan2(x * sc, cl0 * rho * cc - sl0 * y * sc) / kDegToRad;
        break;
    }
    case 2:
        lat = std::atan(std::sinh((m_projNorthing + y) / kR)) / kDegToRad;
        lon = x / kR / kDegToRad + m_projLon;
        if (lat < -89.9 || lat > 89.9)
            return false;
        break;
    case 3: {
        const double k = std::sqrt(1 - kEllE2 * sl0 * sl0) / cl0;
        // The latitude of the isometric latitude, found by the usual fixed-point iteration; a
        // closed form of the ellipsoid's inverse was off by up to 140 m in mid-latitudes.
        const double t = std::exp(-(m_projNorthing + y) * k / 6378.135);
        const double e = std::sqrt(kEllE2);
        double phi = M_PI / 2 - 2 * std::atan(t);
        // The start value is the sphere's latitude. Each round shrinks the error about 150 times
        // or more, as e squared is 0.0067, so the loop normally settles long before its limit.
        for (int i = 0; i < 30; ++i) {
            const double es = e * std::sin(phi);
            const double next = M_PI / 2 - 2 * std::atan(t * std::pow((1 - es) / (1 + es), e / 2));
            const bool settled = std::fabs(next - phi) < 1e-12;
            phi = next;
            if (settled)
                break;
        }
        lat = phi / kDegToRad;
        lon = x / 6378.135 * k / kDegToRad + m_projLon;
        if (lat < -89.9 || lat > 89.9)
            return false;
        break;
    }
    default:
        return false;
    }
    if (latitude)
        *latitude = static_cast<float>(lat);
    if (westLongitude)
        *westLongitude = static_cast<float>(lon);
    return true;
}
