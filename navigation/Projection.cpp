/*
 * Sets up map projections by numeric code and supplies the numerical functions they share. Both
 * initialisations look up the projection's entry, settle the earth axes, unpack the angle
 * parameters to radians, and let the entry fill the caller's state before its forward or inverse
 * function is installed there. The state carries everything from set-up to use, including the
 * series coefficients that SetConformalSeries writes and Phi2z reads. The inverse set-up reuses
 * the constants of a forward set-up of the same projection.
 */
#include "navigation/Projection.h"

#include "navigation/ProjectionMath.h"

#include <cmath>
#include <cstring>

using namespace proj_detail;

namespace {

struct Spheroid {
    const char* name;
    double a, b;
};

// The position in this table is the spheroid code, so entries must keep their order: 0 is Clarke
// 1866, the fallback for codes above 30, and 12 is WGS 84.
const Spheroid kSpheroids[31] = {
    {"Clarke 1866", 6378206.4, 6356583.8},
    {"Clarke 1880", 6378249.145, 6356514.86955},
    {"Bessel", 6377397.155, 6356078.96284},
    {"International 1967", 6378157.5, 6356772.2},
    {"International 1909", 6378388.0, 6356911.94613},
    {"WGS 72", 6378135.0, 6356750.519915},
    {"Everest", 6377276.3452, 6356075.4133},
    {"WGS 66", 6378145.0, 6356759.769356},
    {"GRS 1980", 6378137.0, 6356752.31414},
    {"Airy", 6377563.396, 6356256.91},
    {"Modified Everest", 6377304.063, 6356103.039},
    {"Modified Airy", 6377340.189, 6356034.448},
    {"WGS 84", 6378137.0, 6356752.314245},
    {"Southeast Asia", 6378155.0, 6356773.3205},
    {"Australian National", 6378160.0, 6356774.719},
    {"Krassovsky", 6378245.0, 6356863.0188},
    {"Hough", 6378270.0, 6356794.343479},
    {"Mercury 1960", 6378166.0, 6356784.283666},
    {"Modified Mercury 1968", 6378150.0, 6356768.337303},
    {"Sphere Radius 6370997m", 6370997.0, 6370997.0},
    {"Bessel 1841 (Namibia)", 6377483.865, 6356165.382966},
    {"Everest (Sabah & Sarawak)", 6377298.556, 6356097.571445},
    {"Everest (India 1956)", 6377301.243, 6356100.228368},
    {"Everest (Malaysia 1969)", 6377295.664, 6356094.667915},
    {"Everest (Malaysia & Singapore 1948)", 6377304.063, 6356103.038993},
    {"Everest (Pakistan)", 6377309.613, 6356108.570542},
    {"Hayford", 6378388.0, 6356911.946128},
    {"Helmert 1906", 6378200.0, 6356818.169},
    {"Indonesian 1974", 6378160.0, 6356774.504086},
    {"South American 1969", 6378160.0, 6356774.719},
    {"WGS 60", 6378165.0, 6356783.287},
};

constexpr double kSphereRadius = 6370997.0;
constexpr double kRadiansPerArcSecond = 4.848136811095359e-6;

// Shared steps of both initialisations; answers false when nothing was installed.
bool Prepare(long code, const double* parameters, long spheroid, long* status, CProjectionState* state,
             const ProjectionEntry** entry, double* a, double* b, double* r, double angles[15])
{
    *entry = FindProjection(code);
    if (!*entry)
        return false;
    GetSpheroidAxes(spheroid, parameters, a, b, r);
    for (int i = 0; i < 15; ++i)
        angles[i] = 0.0;
    // The entry lists up to four parameter positions that hold packed angles, ended early by a
    // negative one. The other slots of angles stay zero.
    for (int k = 0; k < 4 && (*entry)->angles[k] >= 0; ++k) {
        const int index = (*entry)->angles[k];
        long unpackStatus = 0;
        const double degrees = UnpackDMS(parameters ? parameters[index] : 0.0, &unpackStatus);
        if (unpackStatus != 0) {
            if (status)
                *status = 1116;
            return false;
        }
        // Degrees go to radians by way of arc seconds: 45 degrees are 162000 arc seconds, or about
        // 0.785398.
        angles[index] = degrees * 3600.0 * kRadiansPerArcSecond;
    }
    (void)state;
    return true;
}

} // namespace

// Clearing also drops the installed forward function, so a following inverse initialisation sets
// its constants anew instead of reusing old ones.
void ClearProjectionState(CProjectionState* state)
{
    if (state)
        std::memset(static_cast<void*>(state), 0, sizeof *state);
}

const char* GetSpheroidTableName(long code)
{
    if (code < 0 || code > 30)
        return nullptr;
    return kSpheroids[code].name;
}

// A code from 0 up takes its axes from the table, with the fixed sphere radius as r. A negative
// code reads the first two parameters instead, and null parameters count as zeros, which gives the
// sphere.
void GetSpheroidAxes(long spheroid, const double* parameters, double* a, double* b, double* r)
{
    double ra, rb, rr;
    if (spheroid >= 0) {
        const long index = spheroid > 30 ? 0 : spheroid;
        ra = kSpheroids[index].a;
        rb = kSpheroids[index].b;
        rr = kSphereRadius;
    } else {
        const double A = parameters ? std::fabs(parameters[0]) : 0.0;
        const double B = parameters ? std::fabs(parameters[1]) : 0.0;
        if (A > 0) {
            // A second parameter above 1 is the minor axis; one from above 0 to 1 is the squared
            // eccentricity. With 6378137 and 0.00669438 the minor axis becomes 6378137 *
            // sqrt(0.99330562), about 6356752.3.
            if (B > 1) {
                ra = A;
                rb = B;
                rr = A;
            } else if (B > 0) {
                ra = rr = A;
                rb = A * std::sqrt(1.0 - B);
            } else {
                ra = rb = rr = A;
            }
        } else if (B > 0) {
            ra = rr = kSpheroids[0].a;
            rb = kSpheroids[0].b;
        } else {
            ra = rb = rr = kSphereRadius;
        }
    }
    if (a)
        *a = ra;
    if (b)
        *b = rb;
    if (r)
        *r = rr;
}

// Unpacks degrees * 1000000 + minutes * 1000 + seconds into decimal degrees. 45030015.5 splits
// into 45, 30 and 15.5, giving 163815.5 / 3600, about 45.5043. The sign is taken off first and
// applied to the whole. Failure answers -1, which is also a valid angle, so only status tells them
// apart.
double UnpackDMS(double packed, long* status)
{
    if (status)
        *status = 0;
    const double sign = packed < 0 ? -1.0 : 1.0;
    double s = std::fabs(packed);
    const double degrees = std::trunc(s / 1000000.0);
    if (degrees > 360.0) {
        if (status)
            *status = 1116;
        return -1.0;
    }
    s -= degrees * 1000000.0;
    const double minutes = std::trunc(s / 1000.0);
    if (minutes > 60.0) {
        if (status)
            *status = 1116;
        return -1.0;
    }
    const double seconds = s - minutes * 1000.0;
    if (seconds > 60.0) {
        if (status)
            *status = 1116;
        return -1.0;
    }
    return sign * (degrees * 3600.0 + minutes * 60.0 + seconds) / 3600.0;
}

// Brings an angle into -pi to pi by removing whole turns, with larger multiples for huge values.
// Cutting to whole turns can leave more than pi, hence the repeats: 10 becomes 3.7168 in the first
// round and -2.5664 in the second. After five rounds the value is returned as it stands.
double AdjustLongitude(double x)
{
    constexpr double kMaxLong = 2147483647.0;
    constexpr double kDblLong = 4.61168601e18;
    for (int count = 0; count <= 4; ++count) {
        if (std::fabs(x) <= kPi)
            break;
        if (std::trunc(std::fabs(x / kPi)) < 2)
            x -= Sign(x) * kTwoPi;
        else if (std::trunc(std::fabs(x / kTwoPi)) < kMaxLong)
            x -= std::trunc(x / kTwoPi) * kTwoPi;
        else if (std::trunc(std::fabs(x / (kMaxLong * kTwoPi))) < kMaxLong)
            x -= std::trunc(x / (kMaxLong * kTwoPi)) * (kTwoPi * kMaxLong);
        else if (std::trunc(std::fabs(x / (kDblLong * kTwoPi))) < kMaxLong)
            x -= std::trunc(x / (kDblLong * kTwoPi)) * (kTwoPi * kDblLong);
        else
            x -= Sign(x) * kTwoPi;
    }
    return x;
}

void ProjectionForwardInit(long code, long /*zone*/, const double* parameters, long spheroid, long* status,
                           CProjectionState* state)
{
    const ProjectionEntry* entry;
    double a, b, r, angles[15];
    if (!Prepare(code, parameters, spheroid, status, state, &entry, &a, &b, &r, angles))
        return;
    long result = state ? entry->forwardInit(state, a, b, r, angles, parameters) : -1;
    if (status)
        *status = result;
    if (state)
        state->forward = entry->forward;
}

void ProjectionInverseInit(long code, long /*zone*/, const double* parameters, long spheroid, long* status,
                           CProjectionState* state)
{
    const ProjectionEntry* entry;
    double a, b, r, angles[15];
    if (!Prepare(code, parameters, spheroid, status, state, &entry, &a, &b, &r, angles))
        return;
    long result;
    // The reuse compares only the projection's forward function, so a forward and an inverse
    // set-up sharing one state must be given the same parameters and spheroid.
    if (!state)
        result = -1;
    else if (state->forward == entry->forward)
        result = 0; // the forward initialisation has set the same constants
    else
        result = entry->inverseInit(state, a, b, r, angles, parameters);
    if (status)
        *status = result;
    if (state)
        state->inverse = entry->inverse;
}

// ---------------------------------------------------------------------------
// Shared numerical functions

namespace proj_detail {

double Sign(double x)
{
    return x < 0.0 ? -1.0 : 1.0;
}

// Rounding can push a sine slightly past 1, where asin would answer NaN.
double ClampedAsin(double x)
{
    if (x > 1.0)
        x = 1.0;
    else if (x < -1.0)
        x = -1.0;
    return std::asin(x);
}

// The radius of the parallel at this latitude, as a fraction of the major axis.
double Msfnz(double e, double sinphi, double cosphi)
{
    const double con = e * sinphi;
    return cosphi / std::sqrt(1.0 - con * con);
}

double Qsfnz(double e, double sinphi)
{
    // The ellipsoidal form divides by e, so a nearly round earth takes its limit, 2 sin(phi).
    if (e > 1.0e-7) {
        const double con = e * sinphi;
        return (1.0 - e * e) * (sinphi / (1.0 - con * con) - (0.5 / e) * std::log((1.0 - con) / (1.0 + con)));
    }
    return 2.0 * sinphi;
}

// Inverts Qsfnz by Newton's iteration, starting from the latitude that is exact on a sphere. The
// flag is written only when 25 rounds do not converge, so the caller must clear it beforehand.
double Phi1z(double e, double qs, long* flag)
{
    double phi = ClampedAsin(0.5 * qs);
    if (e < kEpsilon)
        return phi;
    const double es = e * e;
    for (int i = 1; i <= 25; ++i) {
        const double sinpi = std::sin(phi), cospi = std::cos(phi);
        const double con = e * sinpi;
        const double com = 1.0 - con * con;
        const double dphi = 0.5 * com * com / cospi *
                            (qs / (1.0 - es) - sinpi / com + 0.5 / e * std::log((1.0 - con) / (1.0 + con)));
        phi += dphi;
        if (std::fabs(dphi) <= 1e-7)
            return phi;
    }
    *flag = 1;
    return -1.0;
}

// Must run before Phi2z uses the state. On a sphere n is 0 and all six coefficients vanish; on WGS
// 84 n is about 0.001679 and the first is about 0.003357.
void SetConformalSeries(CProjectionState* s, double a, double b)
{
    // Coefficients in the third flattening n to n^6: the series is then exact to about 1e-17
    // radians on any earth model of the set, below the rounding of the sum itself.
    const double n = (a - b) / (a + b), n2 = n * n, n3 = n2 * n, n4 = n3 * n, n5 = n4 * n, n6 = n5 * n;
    double* d = s->conformalToGeodetic;
    d[0] = 2 * n - 2.0 / 3 * n2 - 2 * n3 + 116.0 / 45 * n4 + 26.0 / 45 * n5 - 2854.0 / 675 * n6;
    d[1] = 7.0 / 3 * n2 - 8.0 / 5 * n3 - 227.0 / 45 * n4 + 2704.0 / 315 * n5 + 2323.0 / 945 * n6;
    d[2] = 56.0 / 15 * n3 - 136.0 / 35 * n4 - 1262.0 / 105 * n5 + 73814.0 / 2835 * n6;
    d[3] = 4279.0 / 630 * n4 - 332.0 / 35 * n5 - 399572.0 / 14175 * n6;
    d[4] = 4174.0 / 315 * n5 - 144838.0 / 6237 * n6;
    d[5] = 601676.0 / 22275 * n6;
}

double Phi2z(const CProjectionState* s, double ts, long* flag)
{
    *flag = 0;
    // The 2.0 returned here lies beyond pi/2, so it cannot be mistaken for a latitude.
    if (std::isnan(ts)) {
        *flag = 2;
        return 2.0;
    }
    // The conformal latitude is chi = pi/2 - 2u with u = atan(ts). The latitude follows from it by
    // a sine series in 2 chi = pi - 4u, whose sine and cosine are rational in ts: no iteration and
    // no trigonometry beyond the one arc tangent, which every inverse pixel of a conformal map pays.
    const double u = std::atan(ts);
    const double chi = kHalfPi - 2 * u;
    double sin2u, cos2u;
    // Above 1 the reciprocal is used so that a huge ts cannot overflow when squared; an infinite
    // ts gives the south pole. At ts = 1, the equator, both forms give sin2u = 1 and cos2u = 0.
    if (std::fabs(ts) <= 1) {
        const double q = 1 + ts * ts;
        sin2u = 2 * ts / q;
        cos2u = (1 - ts) * (1 + ts) / q;
    } else {
        const double r = 1 / ts, q = 1 + r * r;
        sin2u = 2 * r / q;
        cos2u = (r - 1) * (r + 1) / q;
    }
    const double sinTheta = 2 * sin2u * cos2u;             // sin(2 chi) = sin(4u)
    const double cosTheta = sin2u * sin2u - cos2u * cos2u; // cos(2 chi) = -cos(4u)
    // Clenshaw's sum of d[k] sin(2 (k + 1) chi).
    const double* d = s->conformalToGeodetic;
    const double twoCos = 2 * cosTheta;
    double b1 = 0, b2 = 0;
    // Summing from the highest term down needs just one sine and one cosine for all six terms.
    for (int k = 5; k >= 0; --k) {
        const double b0 = d[k] + twoCos * b1 - b2;
        b2 = b1;
        b1 = b0;
    }
    return chi + b1 * sinTheta;
}

// Newton's iteration on the latitude, which starts from the caller's *phi and overwrites it. The
// start must not be 0, because the steps divide by *c and by sin(2 phi). Answers 0 once a
// correction is at most 1e-10, or 4 after 15 rounds.
long Phi4z(double es, double e0, double e1, double e2, double e3, double a, double b, double* c, double* phi)
{
    for (int i = 1; i <= 15; ++i) {
        const double sinphi = std::sin(*phi);
        const double tanphi = std::tan(*phi);
        *c = tanphi * std::sqrt(1.0 - es * sinphi * sinphi);
        const double sin2ph = std::sin(2.0 * *phi);
        // This is the same meridian series as Mlfn, and mlp is its derivative by latitude; the two
        // must change together.
        const double ml = e0 * *phi - e1 * sin2ph + e2 * std::sin(4.0 * *phi) - e3 * std::sin(6.0 * *phi);
        const double mlp = e0 - 2.0 * e1 * std::cos(2.0 * *phi) + 4.0 * e2 * std::cos(4.0 * *phi) -
                           6.0 * e3 * std::cos(6.0 * *phi);
        const double con1 = 2.0 * ml + *c * (ml * ml + b) - 2.0 * a * (*c * ml + 1.0);
        const double con2 = es * sin2ph * (ml * ml + b - 2.0 * a * ml) / (2.0 * *c);
        const double con3 = 2.0 * (a - ml) * (*c * mlp - 2.0 / sin2ph) - 2.0 * mlp;
        const double dphi = con1 / (con2 + con3);
        *phi += dphi;
        if (std::fabs(dphi) <= 1e-10)
            return 0;
    }
    return 4;
}

// E0fn to E3fn give the coefficients of the meridian series in Mlfn from the squared eccentricity.
// For x = 0.00669438 this one is about 0.998324; at x = 0 it is 1 and the other three are 0.
double E0fn(double x)
{
    return 1.0 - 0.25 * x * (1.0 + x / 16.0 * (3.0 + 1.25 * x));
}
double E1fn(double x)
{
    return 0.375 * x * (1.0 + 0.25 * x * (1.0 + 0.46875 * x));
}
double E2fn(double x)
{
    return 0.05859375 * x * x * (1.0 + 0.75 * x);
}
double E3fn(double x)
{
    return x * x * x * (35.0 / 3072.0);
}
// Unlike the four functions above, this one takes the eccentricity itself, not its square; a
// sphere gives 1.
double E4fn(double x)
{
    const double con = 1.0 + x, com = 1.0 - x;
    return std::sqrt(std::pow(con, con) * std::pow(com, com));
}
// The meridian distance from the equator in units of the major axis, negative to the south. On a
// sphere it is phi itself.
double Mlfn(double e0, double e1, double e2, double e3, double phi)
{
    return e0 * phi - e1 * std::sin(2.0 * phi) + e2 * std::sin(4.0 * phi) - e3 * std::sin(6.0 * phi);
}

} // namespace proj_detail
