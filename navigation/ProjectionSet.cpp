// The nineteen projections of the map projection set.
#include "navigation/ProjectionMath.h"

#include <algorithm>
#include <cmath>

using namespace proj_detail;

namespace {

using S = CProjectionState;

long CheckArgs(const S* s, const double* o1, const double* o2)
{
    return (!s || !o1 || !o2) ? -1 : 0;
}

// Every inverse transform works on coordinates without the false origin.
long StartInverse(const S* s, const double* lon, const double* lat, double& x, double& y)
{
    if (long r = CheckArgs(s, lon, lat))
        return r;
    x -= s->falseEasting;
    y -= s->falseNorthing;
    return 0;
}

void SetAxes(S* s, double a, double b)
{
    s->rMajor = a;
    s->rMinor = b;
    const double temp = b / a;
    s->es = 1.0 - temp * temp;
    s->e = std::sqrt(s->es);
    SetConformalSeries(s, a, b);
}

void SetFalseOrigin(S* s, const double* p)
{
    s->falseEasting = p ? p[6] : 0.0;
    s->falseNorthing = p ? p[7] : 0.0;
}

// ---------------------------------------------------------------- Albers (3)
long AlbersInit(S* s, double a, double b, double, const double* ang, const double* p)
{
    if (!s)
        return -1;
    const double lat1 = ang[2], lat2 = ang[3];
    s->lonCenter = ang[4];
    SetFalseOrigin(s, p);
    if (std::fabs(lat1 + lat2) < kEpsilon)
        return 31;
    SetAxes(s, a, b);
    const double sin1 = std::sin(lat1), cos1 = std::cos(lat1);
    const double ms1 = Msfnz(s->e, sin1, cos1), qs1 = Qsfnz(s->e, sin1);
    const double sin2 = std::sin(lat2), cos2 = std::cos(lat2);
    const double ms2 = Msfnz(s->e, sin2, cos2), qs2 = Qsfnz(s->e, sin2);
    const double qs0 = Qsfnz(s->e, std::sin(ang[5]));
    if (std::fabs(lat1 - lat2) > kEpsilon)
        s->ns = (ms1 * ms1 - ms2 * ms2) / (qs2 - qs1);
    else
        s->ns = sin1;
    s->c = ms1 * ms1 + s->ns * qs1;
    s->rh = s->rMajor * std::sqrt(s->c - s->ns * qs0) / s->ns;
    return 0;
}

long AlbersFor(double lon, double lat, double* x, double* y, const S* s)
{
    if (long r = CheckArgs(s, x, y))
        return r;
    const double qs = Qsfnz(s->e, std::sin(lat));
    const double rh1 = s->rMajor * std::sqrt(s->c - s->ns * qs) / s->ns;
    const double theta = s->ns * AdjustLongitude(lon - s->lonCenter);
    *x = rh1 * std::sin(theta) + s->falseEasting;
    *y = s->rh - rh1 * std::cos(theta) + s->falseNorthing;
    return 0;
}

long AlbersInv(double x, double y, double* lon, double* lat, const S* s)
{
    if (long r = CheckArgs(s, lon, lat))
        return r;
    x -= s->falseEasting;
    y = s->rh - y + s->falseNorthing;
    double rh1, con;
    if (s->ns >= 0) {
        rh1 = std::sqrt(x * x + y * y);
        con = 1.0;
    } else {
        rh1 = -std::sqrt(x * x + y * y);
        con = -1.0;
    }
    double theta = 0.0;
    if (rh1 != 0.0)
        theta = std::atan2(con * x, con * y);
    con = rh1 * s->ns / s->rMajor;
    const double qs = (s->c - con * con) / s->ns;
    long flag = 0;
    if (s->e >= 1e-10) {
        con = 1 - 0.5 * (1.0 - s->es) * std::log((1.0 - s->e) / (1.0 + s->e)) / s->e;
        // q of the pole is the largest there is: a point nearer the apex than the pole's arc is
        // off the map, where the iteration would settle on some latitude short of the pole.
        if (std::fabs(qs) > std::fabs(con) + 1e-10)
            return 35;
        if (std::fabs(std::fabs(con) - std::fabs(qs)) > 1e-10) {
            *lat = Phi1z(s->e, qs, &flag);
            if (flag != 0)
                return flag;
        } else {
            *lat = qs >= 0 ? kHalfPi : -kHalfPi;
        }
    } else {
        *lat = Phi1z(s->e, qs, &flag);
        if (flag != 0)
            return flag;
    }
    *lon = AdjustLongitude(theta / s->ns + s->lonCenter);
    return 0;
}

// ------------------------------------------------- Lambert conformal conic (4)
long LccInit(S* s, double a, double b, double, const double* ang, const double* p)
{
    if (!s)
        return -1;
    const double lat1 = ang[2], lat2 = ang[3];
    s->rMajor = a;
    s->rMinor = b;
    SetFalseOrigin(s, p);
    if (std::fabs(lat1 + lat2) < kEpsilon)
        return 41;
    SetAxes(s, a, b);
    s->lonCenter = ang[4];
    s->latCenter = ang[5];
    const double sin1 = std::sin(lat1), cos1 = std::cos(lat1);
    const double ms1 = Msfnz(s->e, sin1, cos1), ts1 = Tsfnz(s->e, lat1, sin1);
    const double sin2 = std::sin(lat2), cos2 = std::cos(lat2);
    const double ms2 = Msfnz(s->e, sin2, cos2), ts2 = Tsfnz(s->e, lat2, sin2);
    const double ts0 = Tsfnz(s->e, s->latCenter, std::sin(s->latCenter));
    if (std::fabs(lat1 - lat2) > kEpsilon)
        s->ns = std::log(ms1 / ms2) / std::log(ts1 / ts2);
    else
        s->ns = sin1;
    s->f0 = ms1 / (s->ns * std::pow(ts1, s->ns));
    s->rh = s->rMajor * s->f0 * std::pow(ts0, s->ns);
    return 0;
}

long LccFor(double lon, double lat, double* x, double* y, const S* s)
{
    if (long r = CheckArgs(s, x, y))
        return r;
    double rh1;
    if (std::fabs(std::fabs(lat) - kHalfPi) > kEpsilon) {
        const double ts = Tsfnz(s->e, lat, std::sin(lat));
        rh1 = s->rMajor * s->f0 * std::pow(ts, s->ns);
    } else {
        if (lat * s->ns <= 0)
            return 44;
        rh1 = 0;
    }
    const double theta = s->ns * AdjustLongitude(lon - s->lonCenter);
    *x = rh1 * std::sin(theta) + s->falseEasting;
    *y = s->rh - rh1 * std::cos(theta) + s->falseNorthing;
    return 0;
}

long LccInv(double x, double y, double* lon, double* lat, const S* s)
{
    if (long r = CheckArgs(s, lon, lat))
        return r;
    x -= s->falseEasting;
    y = s->rh - y + s->falseNorthing;
    double rh1, con;
    if (s->ns > 0) {
        rh1 = std::sqrt(x * x + y * y);
        con = 1.0;
    } else {
        rh1 = -std::sqrt(x * x + y * y);
        con = -1.0;
    }
    double theta = 0.0;
    if (rh1 != 0)
        theta = std::atan2(con * x, con * y);
    if (rh1 != 0 || s->ns > 0.0) {
        const double ts = std::pow(rh1 / (s->rMajor * s->f0), 1.0 / s->ns);
        long flag = 0;
        *lat = Phi2z(s, ts, &flag);
        if (flag != 0)
            return flag;
    } else {
        *lat = -kHalfPi;
    }
    *lon = AdjustLongitude(theta / s->ns + s->lonCenter);
    return 0;
}

// ------------------------------------------------------------- Mercator (5)
long MercInit(S* s, double a, double b, double, const double* ang, const double* p)
{
    if (!s)
        return -1;
    SetAxes(s, a, b);
    s->lonCenter = ang[4];
    s->latCenter = ang[5];
    SetFalseOrigin(s, p);
    const double sl = std::sin(s->latCenter);
    s->m1 = std::cos(s->latCenter) / std::sqrt(1.0 - s->es * sl * sl);
    return 0;
}

long MercFor(double lon, double lat, double* x, double* y, const S* s)
{
    if (long r = CheckArgs(s, x, y))
        return r;
    if (std::fabs(std::fabs(lat) - kHalfPi) <= kEpsilon)
        return 53;
    const double ts = Tsfnz(s->e, lat, std::sin(lat));
    *x = s->falseEasting + s->rMajor * s->m1 * AdjustLongitude(lon - s->lonCenter);
    *y = s->falseNorthing - s->rMajor * s->m1 * std::log(ts);
    return 0;
}

long MercInv(double x, double y, double* lon, double* lat, const S* s)
{
    if (long r = StartInverse(s, lon, lat, x, y))
        return r;
    const double ts = std::exp(-y / (s->rMajor * s->m1));
    long flag = 0;
    *lat = Phi2z(s, ts, &flag);
    if (flag != 0)
        return flag;
    *lon = AdjustLongitude(s->lonCenter + x / (s->rMajor * s->m1));
    return 0;
}

// -------------------------------------------------- Polar stereographic (6)
long PsInit(S* s, double a, double b, double, const double* ang, const double* p)
{
    if (!s)
        return -1;
    SetAxes(s, a, b);
    SetFalseOrigin(s, p);
    s->e4 = E4fn(s->e);
    s->lonCenter = ang[4];
    s->latCenter = ang[5];
    s->fac = s->latCenter < 0 ? -1.0 : 1.0;
    s->ind = 0;
    if (std::fabs(std::fabs(s->latCenter) - kHalfPi) > kEpsilon) {
        s->ind = 1;
        const double con1 = s->fac * s->latCenter;
        const double sinphi = std::sin(con1);
        s->mcs = Msfnz(s->e, sinphi, std::cos(con1));
        s->tcs = Tsfnz(s->e, con1, sinphi);
    }
    return 0;
}

long PsFor(double lon, double lat, double* x, double* y, const S* s)
{
    if (long r = CheckArgs(s, x, y))
        return r;
    // Longitudes within half a turn, nearly all of them, are left as they are without the call.
    const double dlon = lon - s->lonCenter;
    const double con1 = s->fac * (std::fabs(dlon) <= kPi ? dlon : AdjustLongitude(dlon));
    const double con2 = s->fac * lat;
    // The pole opposite the centre lies at infinity; tan(pi/2) would give an arbitrary huge point.
    if (con2 < 0 && std::fabs(con2 + kHalfPi) <= kEpsilon)
        return 63;
    // tan(pi/4 - phi/2) from the latitude's own sine and cosine, in the form
    // that keeps its precision in each hemisphere: one call fewer a point.
    double sinLat = 0, cosLat = 0;
    ::sincos(con2, &sinLat, &cosLat);
    const double halfColatitudeTan = con2 >= 0 ? cosLat / (1.0 + sinLat) : (1.0 - sinLat) / cosLat;
    const double esin = s->e * sinLat;
    const double ts = halfColatitudeTan / std::pow((1.0 - esin) / (1.0 + esin), 0.5 * s->e);
    double rh;
    if (s->ind != 0)
        rh = s->rMajor * s->mcs * ts / s->tcs;
    else
        rh = 2.0 * s->rMajor * ts / s->e4;
    // Both in one call: the C library's sincos gives the very values of sin and cos.
    double sinLon = 0, cosLon = 0;
    ::sincos(con1, &sinLon, &cosLon);
    *x = s->fac * rh * sinLon + s->falseEasting;
    *y = -s->fac * rh * cosLon + s->falseNorthing;
    return 0;
}

long PsInv(double x, double y, double* lon, double* lat, const S* s)
{
    if (long r = CheckArgs(s, lon, lat))
        return r;
    x = (x - s->falseEasting) * s->fac;
    y = (y - s->falseNorthing) * s->fac;
    const double rh = std::sqrt(x * x + y * y);
    double ts;
    if (s->ind != 0)
        ts = rh * s->tcs / (s->rMajor * s->mcs);
    else
        ts = rh * s->e4 / (s->rMajor * 2.0);
    long flag = 0;
    *lat = s->fac * Phi2z(s, ts, &flag);
    if (flag != 0)
        return flag;
    if (rh == 0)
        *lon = s->fac * s->lonCenter;
    else
        *lon = AdjustLongitude(s->fac * std::atan2(x, -y) + s->lonCenter);
    return 0;
}

// ------------------------------------------------------------ Polyconic (7)
long PolyInit(S* s, double a, double b, double, const double* ang, const double* p)
{
    if (!s)
        return -1;
    SetAxes(s, a, b);
    s->lonCenter = ang[4];
    s->latCenter = ang[5];
    SetFalseOrigin(s, p);
    s->e0 = E0fn(s->es);
    s->e1 = E1fn(s->es);
    s->e2 = E2fn(s->es);
    s->e3 = E3fn(s->es);
    s->ml0 = Mlfn(s->e0, s->e1, s->e2, s->e3, s->latCenter);
    return 0;
}

long PolyFor(double lon, double lat, double* x, double* y, const S* s)
{
    if (long r = CheckArgs(s, x, y))
        return r;
    double con = AdjustLongitude(lon - s->lonCenter);
    if (std::fabs(lat) <= 1e-7) {
        // The equator formula plus the first-order term in the latitude: away from the central
        // meridian the parallels bend up by lat dlon^2 / 2, which the plain formula drops (0.35 m
        // at 1e-6 degrees, 120 degrees out).
        *x = s->falseEasting + s->rMajor * con;
        *y = s->falseNorthing +
             s->rMajor * (Mlfn(s->e0, s->e1, s->e2, s->e3, lat) - s->ml0 + 0.5 * con * con * lat);
    } else {
        const double sinphi = std::sin(lat), cosphi = std::cos(lat);
        const double ml = Mlfn(s->e0, s->e1, s->e2, s->e3, lat);
        const double ms = Msfnz(s->e, sinphi, cosphi);
        con *= sinphi;
        *x = s->falseEasting + s->rMajor * ms * std::sin(con) / sinphi;
        *y = s->falseNorthing + s->rMajor * (ml - s->ml0 + ms * (1.0 - std::cos(con)) / sinphi);
    }
    return 0;
}

// The latitude whose meridian distance (in units of the semi-major axis) is ml; status 4
// beyond the poles or without convergence.
long MeridianLatitude(const S* s, double ml, double* lat)
{
    const double pole = Mlfn(s->e0, s->e1, s->e2, s->e3, kHalfPi);
    if (std::fabs(ml) > pole + 1e-12)
        return 4;
    if (std::fabs(ml) >= pole) {
        *lat = ml < 0 ? -kHalfPi : kHalfPi;
        return 0;
    }
    double phi = ml / s->e0;
    for (int i = 0; i < 30; ++i) {
        const double slope = s->e0 - 2.0 * s->e1 * std::cos(2.0 * phi) + 4.0 * s->e2 * std::cos(4.0 * phi) -
                             6.0 * s->e3 * std::cos(6.0 * phi);
        const double step = (ml - Mlfn(s->e0, s->e1, s->e2, s->e3, phi)) / slope;
        phi = std::clamp(phi + step, -kHalfPi, kHalfPi);
        if (std::fabs(step) <= 1e-14) {
            *lat = phi;
            return 0;
        }
    }
    return 4;
}

long PolyInv(double x, double y, double* lon, double* lat, const S* s)
{
    if (long r = StartInverse(s, lon, lat, x, y))
        return r;
    const double al = s->ml0 + y / s->rMajor;
    const double dlon = x / s->rMajor;
    if (std::fabs(al) <= 1e-7) {
        // Inverse of the forward's first-order equator formula: the latitude is not 0 but
        // al over the slope of the meridian distance plus the bending of the parallel.
        *lon = dlon + s->lonCenter;
        *lat = al / (s->e0 - 2.0 * s->e1 + 4.0 * s->e2 - 6.0 * s->e3 + 0.5 * dlon * dlon);
        return 0;
    }
    if (std::fabs(dlon) <= kEpsilon) {
        // On the central meridian the iteration cannot reach a pole (it divides by sin 2 phi);
        // there the latitude simply has the meridian distance al.
        const long flag = MeridianLatitude(s, al, lat);
        if (flag == 0)
            *lon = s->lonCenter;
        return flag;
    }
    const double b = al * al + dlon * dlon;
    // Near the equator far from the central meridian al is mostly the bending of the parallel;
    // starting from al itself the iteration runs off, from the first-order latitude it converges.
    const double mlSlope = s->e0 - 2.0 * s->e1 + 4.0 * s->e2 - 6.0 * s->e3;
    double c = 0, phi = std::fabs(al) < 0.01 ? al / (mlSlope + 0.5 * dlon * dlon) : al;
    const long flag = Phi4z(s->es, s->e0, s->e1, s->e2, s->e3, al, b, &c, &phi);
    if (flag != 0)
        return flag;
    // Far from the central meridian the iteration can settle on a root beyond the poles.
    if (std::fabs(phi) > kHalfPi)
        return 4;
    *lat = phi;
    *lon = AdjustLongitude(ClampedAsin(x * c / s->rMajor) / std::sin(phi) + s->lonCenter);
    return 0;
}

// ------------------------------------------------- Azimuthal family (10-14)
long AzimuthalInit(S* s, double, double, double r, const double* ang, const double* p)
{
    if (!s)
        return -1;
    s->radius = r;
    s->lonCenter = ang[4];
    s->latCenter = ang[5];
    s->sinLat = std::sin(s->latCenter);
    s->cosLat = std::cos(s->latCenter);
    SetFalseOrigin(s, p);
    return 0;
}

long AzimuthalForward(long code, double lon, double lat, double* x, double* y, const S* s)
{
    if (long r = CheckArgs(s, x, y))
        return r;
    const double dlon = AdjustLongitude(lon - s->lonCenter);
    const double sinphi = std::sin(lat), cosphi = std::cos(lat);
    const double coslon = std::cos(dlon);
    const double g = s->sinLat * sinphi + s->cosLat * cosphi * coslon;
    double ksp;
    switch (code) {
    case 10:
        if (std::fabs(g + 1.0) <= kEpsilon)
            return 103;
        ksp = 2.0 / (1.0 + g);
        break;
    case 11:
        if (g == -1.0)
            return 113;
        ksp = std::sqrt(2.0 / (1.0 + g));
        break;
    case 12:
        if (std::fabs(std::fabs(g) - 1.0) < kEpsilon) {
            ksp = 1.0;
            if (g < 0.0)
                return 123;
        } else {
            const double z = std::acos(g);
            ksp = z / std::sin(z);
        }
        break;
    case 13:
        if (g <= 0.0)
            return 133;
        ksp = 1.0 / g;
        break;
    default: // 14
        if (!(g > 0 || std::fabs(g) <= kEpsilon))
            return 143;
        ksp = 1.0;
        break;
    }
    *x = s->falseEasting + s->radius * ksp * cosphi * std::sin(dlon);
    *y = s->falseNorthing + s->radius * ksp * (s->cosLat * sinphi - s->sinLat * cosphi * coslon);
    return 0;
}

long AzimuthalInverse(long code, double x, double y, double* lon, double* lat, const S* s)
{
    if (long r = StartInverse(s, lon, lat, x, y))
        return r;
    const double R = s->radius;
    const double rh = std::sqrt(x * x + y * y);
    double z;
    switch (code) {
    case 10:
        z = 2.0 * std::atan(rh / (2.0 * R));
        break;
    case 11: {
        const double temp = rh / (2.0 * R);
        if (temp > 1)
            return 115;
        z = 2.0 * ClampedAsin(temp);
        break;
    }
    case 12:
        if (rh > 2.0 * kHalfPi * R)
            return 125;
        z = rh / R;
        break;
    case 13:
        z = std::atan(rh / R);
        break;
    default: // 14
        if (rh > R + 1e-7)
            return 145;
        z = ClampedAsin(rh / R);
        break;
    }
    const double sinz = std::sin(z), cosz = std::cos(z);
    *lon = s->lonCenter;
    if (code == 11) {
        if (std::fabs(rh) > kEpsilon) {
            *lat = ClampedAsin(s->sinLat * cosz + s->cosLat * sinz * y / rh);
            if (std::fabs(std::fabs(s->latCenter) - kHalfPi) > kEpsilon) {
                const double temp = cosz - s->sinLat * std::sin(*lat);
                if (temp != 0.0)
                    *lon = AdjustLongitude(s->lonCenter + std::atan2(x * sinz * s->cosLat, temp * rh));
            } else if (s->latCenter < 0.0) {
                *lon = AdjustLongitude(s->lonCenter - std::atan2(-x, y));
            } else {
                *lon = AdjustLongitude(s->lonCenter + std::atan2(x, -y));
            }
        } else {
            *lat = s->latCenter;
        }
        return 0;
    }
    if (std::fabs(rh) <= kEpsilon) {
        *lat = s->latCenter;
        return 0;
    }
    const double arg = cosz * s->sinLat + (y * sinz * s->cosLat) / rh;
    *lat = code == 10 ? std::asin(arg) : ClampedAsin(arg);
    if (std::fabs(std::fabs(s->latCenter) - kHalfPi) <= kEpsilon) {
        if (s->latCenter >= 0.0)
            *lon = AdjustLongitude(s->lonCenter + std::atan2(x, -y));
        else
            *lon = AdjustLongitude(s->lonCenter - std::atan2(-x, y));
        return 0;
    }
    const double con = cosz - s->sinLat * std::sin(*lat);
    if (std::fabs(con) < kEpsilon && std::fabs(x) < kEpsilon)
        return 0;
    *lon = AdjustLongitude(s->lonCenter + std::atan2(x * sinz * s->cosLat, con * rh));
    return 0;
}

template <long Code> long AzFor(double lon, double lat, double* x, double* y, const S* s)
{
    return AzimuthalForward(Code, lon, lat, x, y, s);
}
template <long Code> long AzInv(double x, double y, double* lon, double* lat, const S* s)
{
    return AzimuthalInverse(Code, x, y, lon, lat, s);
}

// ----------------------------------------- Pseudocylindrical and others (16-29)
long CentreInit(S* s, double, double, double r, const double* ang, const double* p)
{
    if (!s)
        return -1;
    s->radius = r;
    s->lonCenter = ang[4];
    SetFalseOrigin(s, p);
    return 0;
}

long SinFor(double lon, double lat, double* x, double* y, const S* s)
{
    if (long r = CheckArgs(s, x, y))
        return r;
    const double dlon = AdjustLongitude(lon - s->lonCenter);
    *x = s->radius * dlon * std::cos(lat) + s->falseEasting;
    *y = s->radius * lat + s->falseNorthing;
    return 0;
}

long SinInv(double x, double y, double* lon, double* lat, const S* s)
{
    if (long r = StartInverse(s, lon, lat, x, y))
        return r;
    *lat = y / s->radius;
    if (std::fabs(*lat) > kHalfPi)
        return 164;
    if (std::fabs(std::fabs(*lat) - kHalfPi) > kEpsilon)
        *lon = AdjustLongitude(s->lonCenter + x / (s->radius * std::cos(*lat)));
    else
        *lon = s->lonCenter;
    return 0;
}

long EquiInit(S* s, double a, double b, double r, const double* ang, const double* p)
{
    if (long status = CentreInit(s, a, b, r, ang, p))
        return status;
    s->latTrueScale = ang[5];
    s->cosLatTrueScale = std::cos(ang[5]);
    return 0;
}

long EquiFor(double lon, double lat, double* x, double* y, const S* s)
{
    if (long r = CheckArgs(s, x, y))
        return r;
    const double dlon = AdjustLongitude(lon - s->lonCenter);
    *x = s->falseEasting + s->radius * dlon * s->cosLatTrueScale;
    *y = s->falseNorthing + s->radius * lat;
    return 0;
}

long EquiInv(double x, double y, double* lon, double* lat, const S* s)
{
    if (long r = StartInverse(s, lon, lat, x, y))
        return r;
    *lat = y / s->radius;
    if (std::fabs(*lat) > kHalfPi)
        return 174;
    *lon = AdjustLongitude(s->lonCenter + x / (s->radius * s->cosLatTrueScale));
    return 0;
}

long MillFor(double lon, double lat, double* x, double* y, const S* s)
{
    if (long r = CheckArgs(s, x, y))
        return r;
    const double dlon = AdjustLongitude(lon - s->lonCenter);
    *x = s->falseEasting + s->radius * dlon;
    *y = s->falseNorthing + s->radius * std::log(std::tan(kPi / 4.0 + lat / 2.5)) * 1.25;
    return 0;
}

long MillInv(double x, double y, double* lon, double* lat, const S* s)
{
    if (long r = StartInverse(s, lon, lat, x, y))
        return r;
    const double phi = 2.5 * std::atan(std::exp(y / s->radius / 1.25)) - kPi * 0.625;
    // The poles lie at a finite distance on this map; beyond them the formula runs on past 90 degrees.
    if (!(std::fabs(phi) <= kHalfPi + kEpsilon))
        return 184;
    *lon = AdjustLongitude(s->lonCenter + x / s->radius);
    *lat = std::clamp(phi, -kHalfPi, kHalfPi);
    return 0;
}

// Van der Grinten. With s = sin(theta) = 2|lat|/pi, the meridian of A = |pi/dlon - dlon/pi| / 2
// is the circle x^2 + 2 A x + y^2 = 1 and the parallel the line A x + P y = G (units of pi R,
// G and P the published G and P). The published closed forms subtract numbers that agree to
// many digits near the equator (sin + cos - 1 and 1 - x^2 - 2 A x): a hair south of the equator
// they gave non-numbers, at 1e-8 degrees metres. Solving the circle and the line with m = G / P
// and q = 1 / P, both written without such differences, keeps full precision everywhere.
struct VdgParallel {
    double m, q, oneMinusM2;
};

VdgParallel VdgParallelOf(double absLat)
{
    const double s = std::min(1.0, absLat / kHalfPi);
    const double oneMinusS = std::max(0.0, (kHalfPi - absLat) / kHalfPi);
    const double c = std::sqrt(oneMinusS * (1.0 + s));
    VdgParallel p;
    p.m = s / (2.0 - s);
    p.q = c > 0 ? s * s * (1.0 + c - s) / ((1.0 + c) * c * (2.0 - s)) : 1.0;
    p.oneMinusM2 = 2.0 * oneMinusS / (2.0 - s) * (1.0 + p.m);
    return p;
}

long VdgFor(double lon, double lat, double* x, double* y, const S* s)
{
    if (long r = CheckArgs(s, x, y))
        return r;
    const double R = s->radius;
    const double dlon = AdjustLongitude(lon - s->lonCenter);
    if (std::fabs(lat) <= kEpsilon) {
        *x = s->falseEasting + R * dlon;
        *y = s->falseNorthing;
        return 0;
    }
    if (std::fabs(dlon) <= kEpsilon || std::fabs(std::fabs(lat) - kHalfPi) <= kEpsilon) {
        const double theta = ClampedAsin(2.0 * std::fabs(lat / kPi));
        *x = s->falseEasting;
        const double t = kPi * R * std::tan(0.5 * theta);
        *y = lat >= 0 ? s->falseNorthing + t : s->falseNorthing - t;
        return 0;
    }
    const double al = 0.5 * std::fabs(kPi / dlon - dlon / kPi);
    const VdgParallel p = VdgParallelOf(std::fabs(lat));
    const double w = al * (1.0 - p.m * p.q);
    const double xx = p.oneMinusM2 / (w + std::sqrt(w * w + (1.0 + al * al * p.q * p.q) * p.oneMinusM2));
    const double yy = p.m - al * p.q * xx;
    *x = s->falseEasting + (dlon < 0 ? -kPi : kPi) * R * xx;
    *y = s->falseNorthing + (lat < 0 ? -kPi : kPi) * R * yy;
    return 0;
}

long VdgInv(double x, double y, double* lon, double* lat, const S* s)
{
    if (long r = StartInverse(s, lon, lat, x, y))
        return r;
    const double con0 = kPi * s->radius;
    const double xx = x / con0, yy = y / con0;
    double xys = xx * xx + yy * yy;
    // The whole earth lies inside the circle of radius pi R.
    if (!(xys <= 1.0 + 1e-10)) // (a point that is no number is refused too)
        return 195;
    xys = std::min(xys, 1.0);
    // The latitude whose parallel meets the point's meridian circle there: m - K q = |y|, with
    // K = A |x|, found by Newton steps kept inside a shrinking bracket.
    const double k = 0.5 * (1.0 - xys), ay = std::fabs(yy);
    auto miss = [&](double phi) {
        const VdgParallel p = VdgParallelOf(phi);
        return p.m - k * p.q - ay;
    };
    double lo = 0.0, hi = kHalfPi;
    double phi = std::min(2.0 * std::atan(ay), kHalfPi);
    for (int i = 0; i < 100; ++i) {
        const double f = miss(phi);
        if (f == 0)
            break;
        (f < 0 ? lo : hi) = phi;
        const double h = phi + 1e-7 <= kHalfPi ? 1e-7 : -1e-7;
        const double slope = (miss(phi + h) - f) / h;
        double next = slope != 0 ? phi - f / slope : 0.5 * (lo + hi);
        if (!(next > lo && next < hi))
            next = 0.5 * (lo + hi);
        const bool done = std::fabs(next - phi) <= 1e-15;
        phi = next;
        if (done)
            break;
    }
    *lat = yy >= 0 ? phi : -phi;
    if (std::fabs(xx) < kEpsilon) {
        *lon = s->lonCenter;
        return 0;
    }
    // The meridian circle through the point gives A, and A the longitude: dlon / pi is the
    // positive root of t^2 + 2 A t - 1.
    const double al = (1.0 - xys) / (2.0 * std::fabs(xx));
    const double t = 1.0 / (al + std::sqrt(al * al + 1.0));
    *lon = AdjustLongitude(s->lonCenter + (xx < 0 ? -kPi : kPi) * t);
    return 0;
}

// ---------------------------------------------------------------- Robinson (21)
// Robinson defined his map by a table: the length X of every fifth parallel and its distance Y from
// the equator. Between the rows it is a cubic spline through the table mirrored into the southern
// hemisphere (X even, Y odd) with the not-a-knot condition at the poles: the curve GDAL and PROJ use,
// so that a map exported in Robinson lies where they put it. Row 2 + r of each table belongs to 5r
// degrees, row 20 to the pole; the slopes are per 5 degrees, in the same rows.
constexpr long kRobinRows = 18; // intervals from the equator to the pole

// The spline's slopes at rows 2 to 20 of the table t. Mirrored, an even curve (X) is flat at the
// equator and an odd one (Y) straight there; at the pole the last two intervals share one cubic.
void RobinSlopes(const double* t, bool odd, double* slopes)
{
    const double* y = t + 2;
    double* m = slopes + 2;
    constexpr long n = kRobinRows;
    // Continuous curvature at each inner row: m[i-1] + 4 m[i] + m[i+1] = 3 (y[i+1] - y[i-1]).
    // m[n] = m[n-2] - 2 (2 y[n-1] - y[n-2] - y[n]) (one cubic over the last two intervals) turns the
    // equation of row n - 1 into 2 m[n-2] + 4 m[n-1] = y[n] + 4 y[n-1] - 5 y[n-2].
    double sub[n], diag[n], sup[n], rhs[n];
    sub[0] = 0.0;
    diag[0] = odd ? 2.0 : 1.0;
    sup[0] = odd ? 1.0 : 0.0;
    rhs[0] = odd ? 3.0 * (y[1] - y[0]) : 0.0;
    for (long i = 1; i < n - 1; ++i) {
        sub[i] = 1.0;
        diag[i] = 4.0;
        sup[i] = 1.0;
        rhs[i] = 3.0 * (y[i + 1] - y[i - 1]);
    }
    sub[n - 1] = 2.0;
    diag[n - 1] = 4.0;
    sup[n - 1] = 0.0;
    rhs[n - 1] = y[n] + 4.0 * y[n - 1] - 5.0 * y[n - 2];
    for (long i = 1; i < n; ++i) {
        const double w = sub[i] / diag[i - 1];
        diag[i] -= w * sup[i - 1];
        rhs[i] -= w * rhs[i - 1];
    }
    m[n - 1] = rhs[n - 1] / diag[n - 1];
    for (long i = n - 2; i >= 0; --i)
        m[i] = (rhs[i] - sup[i] * m[i + 1]) / diag[i];
    m[n] = m[n - 2] - 2.0 * (2.0 * y[n - 1] - y[n - 2] - y[n]);
}

long RobinInit(S* s, double a, double b, double r, const double* ang, const double* p)
{
    if (CentreInit(s, a, b, r, ang, p) != 0)
        return -1;
    static const double kY[21] = {0.0,    -0.062, 0.0,    0.062,  0.124,  0.186,  0.248,
                                  0.31,   0.372,  0.434,  0.4958, 0.5571, 0.6176, 0.6769,
                                  0.7346, 0.7903, 0.8435, 0.8936, 0.9394, 0.9761, 1.0};
    static const double kX[21] = {0.0,    0.9986, 1.0,    0.9986, 0.9954, 0.99,   0.9822,
                                  0.973,  0.96,   0.9427, 0.9216, 0.8962, 0.8679, 0.835,
                                  0.7986, 0.7597, 0.7186, 0.6732, 0.6213, 0.5722, 0.5322};
    // Robinson's equator is 0.8487 times the circumference long and his pole line 1.3523 radii from
    // it. Here the pole line lies half pi radii out, on a sphere larger by half pi / 1.3523, so the
    // equator is 0.8487 half pi / 1.3523 = 0.985828 radii per radian of longitude; the rounded
    // 0.9858 of the USGS package would narrow the map by 555 m at its ends.
    const double equator = 0.8487 * kHalfPi / 1.3523;
    for (int i = 0; i < 21; ++i) {
        s->pr[i] = kY[i];
        s->xlr[i] = kX[i] * equator;
    }
    RobinSlopes(s->pr, true, s->prSlope);
    RobinSlopes(s->xlr, false, s->xlrSlope);
    return 0;
}

// The spline of table t on interval i (from 5i to 5i + 5 degrees) at the fraction f of it; *slope,
// when asked for, receives its derivative per 5 degrees.
double RobinSpline(const double* t, const double* slopes, long i, double f, double* slope = nullptr)
{
    const double y0 = t[i + 2], m0 = slopes[i + 2], m1 = slopes[i + 3];
    const double d = t[i + 3] - y0;
    const double c2 = 3.0 * d - 2.0 * m0 - m1, c3 = m0 + m1 - 2.0 * d;
    if (slope)
        *slope = m0 + f * (2.0 * c2 + 3.0 * c3 * f);
    return y0 + f * (m0 + f * (c2 + f * c3));
}

long RobinFor(double lon, double lat, double* x, double* y, const S* s)
{
    if (long r = CheckArgs(s, x, y))
        return r;
    const double dlon = AdjustLongitude(lon - s->lonCenter);
    const double p = std::fabs(lat) * (36.0 / kPi); // in steps of 5 degrees
    // The pole belongs to the last interval (and latitudes beyond it, which callers exclude).
    const long i = p < kRobinRows - 1 ? static_cast<long>(p) : kRobinRows - 1;
    const double f = p - i;
    *x = s->radius * RobinSpline(s->xlr, s->xlrSlope, i, f) * dlon + s->falseEasting;
    const double yy = s->radius * RobinSpline(s->pr, s->prSlope, i, f) * kHalfPi;
    *y = (lat < 0 ? -yy : yy) + s->falseNorthing;
    return 0;
}

long RobinInv(double x, double y, double* lon, double* lat, const S* s)
{
    if (long r = StartInverse(s, lon, lat, x, y))
        return r;
    const double R = s->radius;
    double v = std::fabs(y) / (R * kHalfPi);
    // Beyond the top or bottom of the map (or nowhere, for a damaged radius or a non-number) the
    // tables have no rows.
    if (!(v <= 1.0 + 1e-12) || !std::isfinite(x))
        return 234;
    v = std::min(v, 1.0);
    long i = 0;
    while (i < kRobinRows - 1 && v > s->pr[i + 3])
        ++i;
    // The distance table rises through every interval: Newton's method on its cubic, kept inside
    // the interval by halving where a step would leave it, finds the one latitude.
    double lo = 0.0, hi = 1.0;
    double f = (v - s->pr[i + 2]) / (s->pr[i + 3] - s->pr[i + 2]);
    for (int k = 0; k < 100; ++k) {
        double slope = 0.0;
        const double miss = RobinSpline(s->pr, s->prSlope, i, f, &slope) - v;
        if (miss == 0.0)
            break;
        (miss < 0.0 ? lo : hi) = f;
        double next = f - miss / slope;
        if (!(next > lo && next < hi))
            next = 0.5 * (lo + hi);
        const bool done = std::fabs(next - f) <= 1e-15 || hi - lo <= 1e-15;
        f = next;
        if (done)
            break;
    }
    // Exact degrees: the USGS package's rounded 0.01745329252 would put the pole beyond half pi.
    const double phi = (i + f) * (kPi / 36.0);
    *lat = y < 0 ? -phi : phi;
    *lon = AdjustLongitude(s->lonCenter + x / R / RobinSpline(s->xlr, s->xlrSlope, i, f));
    return 0;
}

long NewtonTheta(double lat, double k, int maxIter, double* theta)
{
    double t = lat;
    for (int i = 0;; ++i) {
        const double delta = -(t + std::sin(t) - k) / (1.0 + std::cos(t));
        t += delta;
        if (std::fabs(delta) < kEpsilon)
            break;
        if (i >= maxIter)
            return 241;
    }
    *theta = t;
    return 0;
}

long MollFor(double lon, double lat, double* x, double* y, const S* s)
{
    if (long r = CheckArgs(s, x, y))
        return r;
    double dlon = AdjustLongitude(lon - s->lonCenter);
    double theta;
    if (long st = NewtonTheta(lat, kPi * std::sin(lat), 50, &theta))
        return st;
    theta /= 2.0;
    if (kHalfPi - std::fabs(lat) < kEpsilon)
        dlon = 0;
    *x = 0.900316316158 * s->radius * dlon * std::cos(theta) + s->falseEasting;
    *y = 1.4142135623731 * s->radius * std::sin(theta) + s->falseNorthing;
    return 0;
}

long MollInv(double x, double y, double* lon, double* lat, const S* s)
{
    if (long r = StartInverse(s, lon, lat, x, y))
        return r;
    double arg = y / (1.4142135623731 * s->radius);
    if (std::fabs(arg) > 0.999999999999)
        arg = Sign(arg) * 0.999999999999;
    const double theta = std::asin(arg);
    double l = AdjustLongitude(s->lonCenter + x / (0.900316316158 * s->radius * std::cos(theta)));
    if (l < -kPi)
        l = -kPi;
    if (l > kPi)
        l = kPi;
    *lon = l;
    arg = (2.0 * theta + std::sin(2.0 * theta)) / kPi;
    if (std::fabs(arg) > 1.0)
        arg = Sign(arg);
    *lat = std::asin(arg);
    return 0;
}

long HamFor(double lon, double lat, double* x, double* y, const S* s)
{
    if (long r = CheckArgs(s, x, y))
        return r;
    const double dlon = AdjustLongitude(lon - s->lonCenter);
    const double sinlat = std::sin(lat), coslat = std::cos(lat);
    const double fac = s->radius * 1.414213562 / std::sqrt(1.0 + coslat * std::cos(dlon / 2.0));
    *x = 2.0 * fac * coslat * std::sin(dlon / 2.0) + s->falseEasting;
    *y = fac * sinlat + s->falseNorthing;
    return 0;
}

long HamInv(double x, double y, double* lon, double* lat, const S* s)
{
    if (long r = StartInverse(s, lon, lat, x, y))
        return r;
    const double R = s->radius;
    // The map is the ellipse x^2 / 16 + y^2 / 4 = R^2 / 2; outside it the formula still gives
    // numbers, for points that do not exist.
    if (!((x * x) / 16.0 + (y * y) / 4.0 <= R * R * (0.5 + 1e-9)))
        return 275;
    const double fac = std::sqrt(4.0 * R * R - (x * x) / 4.0 - y * y) / 2.0;
    *lon = AdjustLongitude(s->lonCenter + 2.0 * std::atan2(x * fac, 2.0 * R * R - x * x / 4 - y * y));
    *lat = ClampedAsin(y * fac / R / R);
    return 0;
}

// Wagner IV is the Mollweide construction with its pole line at a third of pi: the constants
// are those of that construction to full precision, since rounded ones move points by up to
// a hundred metres from where other map software puts them.
constexpr double kWag4P = 2.960420506177634;  // 2 p + sin 2p for p = pi / 3
constexpr double kWag4X = 0.8630951398862577; // 2 r / pi, r = sqrt(2 pi sin p / (2 p + sin 2p))
constexpr double kWag4Y = 1.5654814159993378; // r / sin p
// Wagner VII squeezes the Hammer map's latitudes by the sine of 65 degrees.
constexpr double kWag7S = 0.90630778703664994; // sin 65 degrees

long Wag4For(double lon, double lat, double* x, double* y, const S* s)
{
    if (long r = CheckArgs(s, x, y))
        return r;
    const double dlon = AdjustLongitude(lon - s->lonCenter);
    double theta;
    if (long st = NewtonTheta(lat, kWag4P * std::sin(lat), 30, &theta))
        return st;
    theta /= 2.0;
    *x = kWag4X * s->radius * dlon * std::cos(theta) + s->falseEasting;
    *y = kWag4Y * s->radius * std::sin(theta) + s->falseNorthing;
    return 0;
}

long Wag4Inv(double x, double y, double* lon, double* lat, const S* s)
{
    if (long r = StartInverse(s, lon, lat, x, y))
        return r;
    // Above the flat pole line (and beyond y = kWag4Y R) the arcsines have no value.
    const double arg = y / (kWag4Y * s->radius);
    if (!(std::fabs(arg) <= 1.0))
        return 285;
    const double theta = std::asin(arg);
    const double sinLat = (2.0 * theta + std::sin(2.0 * theta)) / kWag4P;
    if (std::fabs(sinLat) > 1.0 + 1e-12)
        return 285;
    *lon = AdjustLongitude(s->lonCenter + x / (kWag4X * s->radius * std::cos(theta)));
    *lat = ClampedAsin(sinLat);
    return 0;
}

long Wag7For(double lon, double lat, double* x, double* y, const S* s)
{
    if (long r = CheckArgs(s, x, y))
        return r;
    const double dlon = AdjustLongitude(lon - s->lonCenter);
    const double sinlon = std::sin(dlon / 3.0), coslon = std::cos(dlon / 3.0);
    const double sv = kWag7S * std::sin(lat);
    const double c0 = std::sqrt(1.0 - sv * sv);
    const double c1 = std::sqrt(2.0 / (1.0 + c0 * coslon));
    *x = 2.66723 * c0 * c1 * sinlon * s->radius + s->falseEasting;
    *y = 1.24104 * sv * c1 * s->radius + s->falseNorthing;
    return 0;
}

long Wag7Inv(double x, double y, double* lon, double* lat, const S* s)
{
    if (long r = StartInverse(s, lon, lat, x, y))
        return r;
    const double t1 = x / 2.66723, t2 = y / 1.24104;
    const double p = std::sqrt(t1 * t1 + t2 * t2);
    if (p == 0.0) {
        // The centre of the map; the general formula divides by zero there.
        *lat = 0.0;
        *lon = s->lonCenter;
        return 0;
    }
    const double c = 2.0 * ClampedAsin(p / (2.0 * s->radius));
    *lat = ClampedAsin(y * std::sin(c) / (1.24104 * kWag7S * p));
    *lon = AdjustLongitude(s->lonCenter + 3.0 * std::atan2(x * std::tan(c), 2.66723 * p));
    return 0;
}

const ProjectionEntry kProjections[] = {
    {3, true, {2, 3, 4, 5}, AlbersInit, AlbersInit, AlbersFor, AlbersInv},
    {4, true, {2, 3, 4, 5}, LccInit, LccInit, LccFor, LccInv},
    {5, true, {4, 5, -1, -1}, MercInit, MercInit, MercFor, MercInv},
    {6, true, {4, 5, -1, -1}, PsInit, PsInit, PsFor, PsInv},
    {7, true, {4, 5, -1, -1}, PolyInit, PolyInit, PolyFor, PolyInv},
    {10, false, {4, 5, -1, -1}, AzimuthalInit, AzimuthalInit, AzFor<10>, AzInv<10>},
    {11, false, {4, 5, -1, -1}, AzimuthalInit, AzimuthalInit, AzFor<11>, AzInv<11>},
    {12, false, {4, 5, -1, -1}, AzimuthalInit, AzimuthalInit, AzFor<12>, AzInv<12>},
    {13, false, {4, 5, -1, -1}, AzimuthalInit, AzimuthalInit, AzFor<13>, AzInv<13>},
    {14, false, {4, 5, -1, -1}, AzimuthalInit, AzimuthalInit, AzFor<14>, AzInv<14>},
    {16, false, {4, -1, -1, -1}, CentreInit, CentreInit, SinFor, SinInv},
    {17, false, {4, 5, -1, -1}, EquiInit, EquiInit, EquiFor, EquiInv},
    {18, false, {4, -1, -1, -1}, CentreInit, CentreInit, MillFor, MillInv},
    {19, false, {4, -1, -1, -1}, CentreInit, CentreInit, VdgFor, VdgInv},
    {21, false, {4, -1, -1, -1}, RobinInit, RobinInit, RobinFor, RobinInv},
    {25, false, {4, -1, -1, -1}, CentreInit, CentreInit, MollFor, MollInv},
    {27, false, {4, -1, -1, -1}, CentreInit, CentreInit, HamFor, HamInv},
    {28, false, {4, -1, -1, -1}, CentreInit, CentreInit, Wag4For, Wag4Inv},
    {29, false, {4, -1, -1, -1}, CentreInit, CentreInit, Wag7For, Wag7Inv},
};

} // namespace

namespace proj_detail {

const ProjectionEntry* FindProjection(long code)
{
    for (const auto& entry : kProjections)
        if (entry.code == code)
            return &entry;
    return nullptr;
}

} // namespace proj_detail
