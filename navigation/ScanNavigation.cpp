// Scan geometry of a polar pass and the conversions between scan position and
// latitude and longitude.
#include "navigation/OrbitEngine.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRe = 6378.137;

using Vec3 = std::array<double, 3>;

double Dot(const Vec3& a, const Vec3& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

Vec3 Cross(const Vec3& a, const Vec3& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

Vec3 Unit(const Vec3& v)
{
    const double n = std::sqrt(Dot(v, v));
    return n > 0 ? Vec3{v[0] / n, v[1] / n, v[2] / n} : v;
}

// The earth is the ellipsoid of equatorial radius kRe and the engine's flattening f.
double SquaredEccentricity(double f)
{
    return f * (2 - f);
}

// Where a ray from s in direction d first meets the ellipsoid; false when it misses.
bool MeetEllipsoid(const Vec3& s, const Vec3& d, double f, Vec3* point)
{
    const double ia = 1 / kRe, ib = 1 / ((1 - f) * kRe);
    const Vec3 ss{s[0] * ia, s[1] * ia, s[2] * ib}, dd{d[0] * ia, d[1] * ia, d[2] * ib};
    const double a = Dot(dd, dd), b = Dot(ss, dd), c = Dot(ss, ss) - 1;
    const double disc = b * b - a * c;
    if (!(a > 0) || !(disc >= 0))
        return false;
    const double t = (-b - std::sqrt(disc)) / a;
    if (!(t > 0))
        return false;
    *point = {s[0] + t * d[0], s[1] + t * d[1], s[2] + t * d[2]};
    return true;
}

// The earth-fixed point on the ellipsoid at a geodetic latitude and east longitude.
Vec3 EllipsoidPoint(double sinLat, double cosLat, double longitude, double f)
{
    const double e2 = SquaredEccentricity(f);
    const double n = kRe / std::sqrt(1 - e2 * sinLat * sinLat);
    return {n * cosLat * std::cos(longitude), n * cosLat * std::sin(longitude), n * (1 - e2) * sinLat};
}

// The same for a place as the forward navigation answers it: latitude and west longitude.
Vec3 FromLatWest(float latitude, float westLongitude, double f)
{
    const double latRad = latitude * kDegToRad;
    return EllipsoidPoint(std::sin(latRad), std::cos(latRad), -westLongitude * kDegToRad, f);
}

// The satellite's position and the unit vector from the line's nadir point up to it. A geometry
// read back from its stored form has only the whole-km altitude and the two ground vectors: the
// up direction is then the normal of the cross-track and along-track directions.
void SatelliteOf(const TPassGeometry& geo, const TSatelliteTrack* track, int line, Vec3* satellite, Vec3* up)
{
    const Vec3& nadir = geo.nadir[line];
    if (track) {
        *satellite = track->satellite[line];
        const Vec3& s = *satellite;
        *up = Unit({s[0] - nadir[0], s[1] - nadir[1], s[2] - nadir[2]});
        return;
    }
    Vec3 along{};
    for (int d = 0; d < geo.lines && Dot(along, along) == 0; ++d) {
        if (line + d < geo.lines && Dot(geo.alongStep[line + d], geo.alongStep[line + d]) > 0)
            along = geo.alongStep[line + d];
        else if (line - d >= 0 && Dot(geo.alongStep[line - d], geo.alongStep[line - d]) > 0)
            along = geo.alongStep[line - d];
    }
    Vec3 u = Dot(along, along) > 0 ? Unit(Cross(geo.crossTrack[line], along)) : Unit(nadir);
    if (Dot(u, nadir) < 0)
        u = {-u[0], -u[1], -u[2]};
    *up = u;
    const double h = geo.altitude[line];
    *satellite = {nadir[0] + h * u[0], nadir[1] + h * u[1], nadir[2] + h * u[2]};
}

// The AVHRR's 2048 samples are taken 25 microseconds apart, 51 ms for the line, in which the
// satellite moves 0.38 km. A line's time is taken as its first sample's;
// the samples follow in the order of their scan offset g, from -span to +span.
constexpr int kAvhrrSamples = 2048;
constexpr double kAvhrrSampleSeconds = 25e-6;

// The satellite's position when the sample at scan offset g (in samples) was taken.
Vec3 SatelliteAtSample(const TPassGeometry& geo, const TSatelliteTrack* track, int line, const Vec3& satellite,
                       double g)
{
    if (!track || geo.pixels != kAvhrrSamples)
        return satellite;
    const double t = (g + (geo.pixels - 1) / 2.0) * kAvhrrSampleSeconds;
    const Vec3& v = track->velocity[line];
    return {satellite[0] + t * v[0], satellite[1] + t * v[1], satellite[2] + t * v[2]};
}

// Scan angle of a sample in units of the half swathe: the samples lie at equal angles,
// symmetric about the nadir between the two middle samples ((pixels - 1) / 2, 1023.5 for
// AVHRR's 2048), the outermost at the full half swathe.
double HalfSpan(int pixels)
{
    return (pixels - 1) / 2.0;
}
} // namespace

void COrbitEngine::SetLineTime(int index, int32_t ms)
{
    index = std::clamp(index, 0, kMaxPassLines - 1);
    m_lineTimes[index] = ms;
}

void COrbitEngine::ClearLineTimes()
{
    std::fill(m_lineTimes.get(), m_lineTimes.get() + kMaxPassLines, 0);
}

void COrbitEngine::LoadLineTimes(const int32_t* times, int count)
{
    ClearLineTimes();
    if (!times || count <= 0)
        return;
    count = std::min(count, kMaxPassLines);
    std::copy(times, times + count, m_lineTimes.get());
    int first = -1, last = -1;
    for (int i = 0; i < count; ++i) {
        if (times[i] != 0) {
            if (first < 0)
                first = i;
            last = i;
        }
    }
    if (first < 0 || last <= first)
        return;
    const double spacing = static_cast<double>(times[last] - times[first]) / (last - first);
    if (!(spacing > 166.6 && spacing < 166.7))
        return;
    for (int i = 0; i < first; ++i)
        m_lineTimes[i] = static_cast<int32_t>(std::lround(times[first] - (first - i) * spacing));
    for (int i = last + 1; i < kMaxPassLines; ++i)
        m_lineTimes[i] = static_cast<int32_t>(std::lround(times[last] + (i - last) * spacing));
}

int32_t COrbitEngine::GetLineTime(int index) const
{
    return m_lineTimes[std::clamp(index, 0, kMaxPassLines - 1)];
}

bool COrbitEngine::SetUpPassGeometry(const TOrbitRecord& orbit, const TAttitude& att, TPassGeometry& geo,
                                     TSatelliteTrack* track)
{
    m_sensorKind = geo.sensorKind;
    m_lines = std::clamp<int>(geo.lines, 0, kMaxPassLines);
    geo.lines = static_cast<int16_t>(m_lines);
    m_pixels = orbit.pixelsPerLine;
    m_step = geo.pixelStep;
    m_scanDirection = orbit.scanDirection & 1;
    geo.scanDirection = static_cast<int16_t>(m_scanDirection);
    const float s = orbit.scanAngle;
    m_scanAngle = s;
    m_sinScan = std::sin(s * kDegToRad);
    m_cosScan = std::cos(s * kDegToRad);
    geo.sinScanAngle = m_sinScan;
    geo.cosScanAngle = m_cosScan;
    if (m_lines == 0)
        return true;

    double cx = 0, cy = 0, cz = 0, rotation = 0;
    if (att.yawSteeringValid) {
        cx = att.cx;
        cy = att.cy;
        cz = att.cz;
    } else if (m_sensorKind == 3) {
        rotation = orbit.earthRotationTerm * 7.29211509e-5 / kTwoPi;
    }

    double start, spacing = 0;
    if (m_sensorKind == 1) {
        start = orbit.passHour * 60.0 + orbit.passMinute + orbit.passSecond / 60.0;
        spacing = orbit.linesPerSecond > 0 ? 1.0 / (orbit.linesPerSecond * 60.0) : 0.0;
        if (orbit.passYear > 0)
            m_passJDN = DayNumberOfDate(orbit.passYear, orbit.passMonth - 1, orbit.passDay);
    } else {
        start = m_lineTimes[0] / 60000.0;
    }
    const double h = MinutesSinceEpoch(start);

    // A line's time is the time of its first sample; ScanToLatLon moves the satellite on from there
    // for each later sample of an AVHRR scan.
    // The track is computed once; both sweeps use it.
    std::vector<double> times(m_lines), lambda(m_lines), phi(m_lines), alt(m_lines);
    std::vector<char> rising(m_lines);
    m_geographicLongitudes = true;
    for (int j = 0; j < m_lines; ++j) {
        double t;
        if (m_sensorKind == 1)
            t = h + (m_scanDirection ? j : (m_lines - 1 - j)) * spacing;
        else
            t = h + (m_lineTimes[j] - m_lineTimes[0]) / 60000.0;
        times[j] = t;
        if (!ObserveAt(t))
            return false;
        lambda[j] = m_subLongitude;
        phi[j] = m_subLatitude;
        alt[j] = m_subAltitude;
        if (j > 0) {
            if (times[j] >= times[j - 1])
                rising[j] = phi[j] > phi[j - 1];
            else
                rising[j] = phi[j - 1] > phi[j];
        }
    }
    if (m_lines > 1)
        rising[0] = rising[1];

    bool turning = false;
    double turningLatitude = 0;
    for (int j = 3; j < m_lines; ++j) {
        if (rising[j] != rising[j - 1]) {
            turning = true;
            turningLatitude = std::fabs(phi[j]);
        }
    }
    const double x = turning ? -std::cos(turningLatitude) : std::cos(m_xincl);
    const double incl = std::acos(x);
    const double sinIncl = std::sin(incl);
    if (m_sensorKind == 3 && !att.yawSteeringValid) {
        const double psi = incl - kPi / 2;
        cz = rotation * std::cos(psi) / (rotation * std::sin(psi) + 1.0);
    }

    const double f = m_flattening;
    for (int j = 0; j < m_lines; ++j) {
        double lam = lambda[j];
        if (lam < 0)
            lam += kTwoPi;
        const double E = std::sin(phi[j]);
        const double B = std::cos(phi[j]);
        const double C = B * B;
        const double F = std::cos(lam) * B;
        const double Bp = std::sin(lam) * B;
        double D = std::sqrt(C - x * x);
        if (std::isnan(D))
            D = 0;
        if (!rising[j])
            D = -D;
        double ratio = sinIncl != 0 ? D / sinIncl : 0.0;
        const double u = std::acos(std::clamp(ratio, -1.0, 1.0));

        const double G = -(F * D * E + Bp * x) / C;
        const double H = (F * x - Bp * D * E) / C;
        const double I = (Bp * D - F * E * x) / C;
        const double Cp = -(Bp * E * x + F * D) / C;

        double pitch = cx * std::sin(2 * u);
        const double k = cz * std::cos(u);
        double yaw = (1 - k * k / 3) * k;
        double roll = cy * std::sin(u);
        if (att.biasValid) {
            pitch += att.pitchBias;
            yaw += att.yawBias;
            roll += att.rollBias;
        }
        const double pc = std::cos(-pitch), ps = std::sin(-pitch);
        const double rc = std::cos(-roll), rs = std::sin(-roll);
        const double yc = std::cos(-yaw), ys = std::sin(-yaw);
        const double S = yc * pc - ys * rs * ps;
        const double V = ys * rc;
        const double W = ys * rs * pc + yc * ps;
        const double X = S * D - V * x + W * E;
        const double Y = S * G - I * V + W * F;
        const double S2 = S * H - Cp * V + W * Bp;

        // The scan is centred on the line to the earth's centre (the attitude is taken against it),
        // which meets the ellipsoid up to 2.8 km from the geodetic sub-satellite point; pyorbital's
        // AVHRR geolocation centres it within 0.3 km of the same point. The satellite stays at its
        // true distance from the centre.
        const double radius = (alt[j] + m_meanRadius) * kRe;
        const Vec3 sat{radius * F, radius * Bp, radius * E};
        const double Z = rc * ps, aa = rc * pc;
        const Vec3 up = Unit({I * rs - G * Z + aa * F, Cp * rs - H * Z + aa * Bp, x * rs - Z * D + aa * E});
        const double ad = yc * rs * ps + ys * pc, Up = yc * rc, Rp = ys * ps - yc * rs * pc;
        Vec3 cross{ad * G + I * Up + Rp * F, ad * H + Cp * Up + Rp * Bp, ad * D + Up * x + Rp * E};
        const double cu = Dot(cross, up);
        cross = Unit({cross[0] - cu * up[0], cross[1] - cu * up[1], cross[2] - cu * up[2]});
        const Vec3 along{Y, S2, X};

        Vec3& nadir = geo.nadir[j];
        if (!MeetEllipsoid(sat, {-up[0], -up[1], -up[2]}, f, &nadir))
            return false;
        if (track)
            track->satellite[j] = sat;
        geo.crossTrack[j] = cross;
        if (j > 0) {
            const auto& prev = geo.nadir[j - 1];
            const double m = (nadir[0] - prev[0]) * along[0] + (nadir[1] - prev[1]) * along[1] +
                             (nadir[2] - prev[2]) * along[2];
            geo.alongStep[j] = {m * along[0], m * along[1], m * along[2]};
        } else {
            geo.alongStep[j] = {0, 0, 0};
        }
        // The stored form keeps whole kilometres; rounding halves the error of a geometry read back.
        // A height the record cannot hold (broken elements) fails the set-up instead of wrapping.
        const double w =
            std::sqrt((sat[0] - nadir[0]) * (sat[0] - nadir[0]) + (sat[1] - nadir[1]) * (sat[1] - nadir[1]) +
                      (sat[2] - nadir[2]) * (sat[2] - nadir[2]));
        if (!(w <= std::numeric_limits<int16_t>::max()))
            return false;
        geo.altitude[j] = static_cast<int16_t>(std::lround(w));
    }
    for (int j = 0; track && j < m_lines; ++j) {
        const int a = std::max(0, j - 1), b = std::min(m_lines - 1, j + 1);
        const double seconds = (times[b] - times[a]) * 60.0;
        for (int c = 0; c < 3; ++c)
            track->velocity[j][c] =
                seconds != 0 ? (track->satellite[b][c] - track->satellite[a][c]) / seconds : 0.0;
    }
    return true;
}

void COrbitEngine::ScanToLatLon(int pixel, int line, float* latitude, float* westLongitude, int16_t* altitude,
                                const TPassGeometry& geo, const TSatelliteTrack* track)
{
    // Only the geometry and the flattening are read, none of the engine's state: threads that
    // locate the lines of one pass share one engine.
    const int lines = geo.lines, pixels = geo.pixels;
    const double step = geo.pixelStep;
    if (lines <= 0 || pixels < 2 || !(step > 0))
        return;
    line = std::clamp(line, 0, lines - 1);
    const double span = HalfSpan(pixels) * step;
    double g = pixel - HalfSpan(pixels);
    if (geo.scanDirection & 1)
        g = -g;

    if (altitude)
        *altitude = geo.altitude[line];
    const double sinS = geo.sinScanAngle, cosS = geo.cosScanAngle;
    const double sigma = std::acos(std::clamp(cosS, -1.0, 1.0));
    const double f = m_flattening;
    Vec3 satellite, up;
    SatelliteOf(geo, track, line, &satellite, &up);
    const Vec3& cross = geo.crossTrack[line];

    Vec3 v{};
    if (geo.sensorKind == 1) {
        // Samples at equal ground distance: the swathe's central angle is shared out evenly, on the
        // sphere of the local radius, iterated to the ellipsoid.
        const auto& nadirPoint = geo.nadir[line];
        const double nadirRadius = std::sqrt(Dot(nadirPoint, nadirPoint));
        const double satelliteRadius = std::sqrt(Dot(satellite, satellite));
        const Vec3 n = Unit(nadirPoint);
        double r = nadirRadius;
        for (int i = 0; i < 4; ++i) {
            const double o = satelliteRadius - r;
            const double gamma = std::acos(
                std::clamp((std::sqrt(std::max(0.0, r * r - (r + o) * (r + o) * sinS * sinS)) * cosS +
                            sinS * sinS * (r + o)) /
                               r,
                           -1.0, 1.0));
            const double alpha = gamma * g / span;
            const Vec3 dir = Unit({std::cos(alpha) * n[0] + std::sin(alpha) * cross[0],
                                   std::cos(alpha) * n[1] + std::sin(alpha) * cross[1],
                                   std::cos(alpha) * n[2] + std::sin(alpha) * cross[2]});
            const double sl = dir[2];
            r = (1 - sl * sl * f) * kRe;
            v = {r * dir[0], r * dir[1], r * dir[2]};
        }
    } else {
        const double theta = sigma * g / span;
        const double c = std::cos(theta), sn = std::sin(theta);
        const Vec3 look{-c * up[0] + sn * cross[0], -c * up[1] + sn * cross[1], -c * up[2] + sn * cross[2]};
        if (!MeetEllipsoid(SatelliteAtSample(geo, track, line, satellite, g / step), look, f, &v))
            return;
    }
    const double p = std::hypot(v[0], v[1]);
    if (p == 0 && v[2] == 0)
        return;
    const double geodetic = std::atan2(v[2], p * (1 - SquaredEccentricity(f)));
    const double lon = std::atan2(v[1], v[0]);
    if (latitude)
        *latitude = static_cast<float>(geodetic / kDegToRad);
    if (westLongitude)
        *westLongitude = static_cast<float>(-lon / kDegToRad);
}

void COrbitEngine::SetUpInverseNavigation(const TPassGeometry& geo, float columnScale, float lineScale,
                                          int16_t firstColumn, int16_t firstLine, const TSatelliteTrack* track)
{
    m_sensorKind = geo.sensorKind;
    m_lines = geo.lines;
    m_pixels = geo.pixels;
    m_reserved = geo.reserved;
    m_step = geo.pixelStep;
    m_columnScale = columnScale;
    m_lineScale = lineScale;
    m_scanDirection = geo.scanDirection & 1;
    if (m_sensorKind == 1)
        m_lineOrder = m_scanDirection;
    m_sinScan = geo.sinScanAngle;
    m_cosScan = geo.cosScanAngle;
    m_scanAngle = std::asin(m_sinScan) / kDegToRad;
    m_firstColumn = static_cast<int16_t>(firstColumn * columnScale);
    m_firstLine = static_cast<int16_t>(firstLine * lineScale);
    m_inverseGeometry = std::make_unique<TPassGeometry>(geo);
    m_inverseTrack = track ? std::make_unique<TSatelliteTrack>(*track) : nullptr;
}

bool COrbitEngine::LatLonToScan(float latitude, float eastLongitude, int16_t* pixel, uint16_t* line)
{
    double sample = 0;
    int px = 0, ln = 0;
    bool inside = false;
    if (!InvertScan(latitude, eastLongitude, -1, &sample, nullptr, &inside, &px, &ln) || !inside)
        return false;
    if (pixel)
        *pixel = static_cast<int16_t>(px);
    if (line)
        *line = static_cast<uint16_t>(ln);
    return true;
}

bool COrbitEngine::LatLonToScanNear(float latitude, float eastLongitude, int nearLine, int16_t* pixel,
                                    uint16_t* line)
{
    double sample = 0;
    int px = 0, ln = 0;
    bool inside = false;
    if (nearLine < 0 || !InvertScan(latitude, eastLongitude, nearLine, &sample, nullptr, &inside, &px, &ln) ||
        !inside)
        return false;
    if (pixel)
        *pixel = static_cast<int16_t>(px);
    if (line)
        *line = static_cast<uint16_t>(ln);
    return true;
}

bool COrbitEngine::LatLonToScanPosition(float latitude, float eastLongitude, double* sample, double* line)
{
    double s = 0, position = 0;
    int px = 0, ln = 0;
    bool inside = false;
    if (!InvertScan(latitude, eastLongitude, -1, &s, &position, &inside, &px, &ln))
        return false;
    if (sample)
        *sample = s;
    if (line)
        *line = (position + 0.5) * m_lineScale;
    return true;
}

bool COrbitEngine::InvertScan(float latitude, float eastLongitude, int nearLine, double* sample,
                              double* linePosition, bool* inside, int* pixel, int* line)
{
    if (!m_inverseGeometry)
        return false;
    const TPassGeometry& geo = *m_inverseGeometry;
    const TSatelliteTrack* track = m_inverseTrack.get();
    const int lines = geo.lines;
    const int pixels = geo.pixels;
    if (lines < 2 || pixels <= 0)
        return false;
    const double f = m_flattening;
    const double latRad = latitude * kDegToRad, lonRad = eastLongitude * kDegToRad;
    const double sinLat = std::sin(latRad), cosLat = std::cos(latRad);
    const Vec3 P = EllipsoidPoint(sinLat, cosLat, lonRad, f);
    m_localRadius = std::sqrt(Dot(P, P));

    // Line k reaches from its nadir one along-step on; the first line, which has no step of its
    // own, reaches as far as its neighbour's.
    auto stepOf = [&](int k) -> const Vec3& { return geo.alongStep[k > 0 ? k : 1]; };
    auto projection = [&](int k) {
        const auto& n = geo.nadir[k];
        const std::array<double, 3> d{P[0] - n[0], P[1] - n[1], P[2] - n[2]};
        return Dot(d, stepOf(k));
    };
    auto beyond = [&](int k) { return projection(k) >= Dot(stepOf(k), stepOf(k)); };

    // The lines' reaches run in order along the pass: the place lies in the first one it is not
    // beyond, or before the first line or past the last, in the end line's. Which line's samples
    // lie nearest it is decided below, from their places.
    int k;
    if (nearLine >= 0) {
        k = std::clamp(nearLine, 0, lines - 1);
        while (k < lines - 1 && beyond(k))
            ++k;
        while (k > 0 && !beyond(k - 1))
            --k;
    } else if (!beyond(0)) {
        k = 0;
    } else if (beyond(lines - 1)) {
        k = lines - 1;
    } else {
        int lo = 0, hi = lines - 1; // beyond lo's reach, not beyond hi's
        while (hi - lo > 1) {
            const int mid = lo + (hi - lo) / 2;
            (beyond(mid) ? lo : hi) = mid;
        }
        k = hi;
    }
    // Where in line k's reach the place lies, in along-steps from its nadir: 0 to 1 inside the
    // pass. The end lines' samples lie up to half a step off their nadir's reach and hold places
    // up to half a line beyond them; anything farther is none of the pass's.
    const double stepSquared = Dot(stepOf(k), stepOf(k));
    const double share = stepSquared > 0 ? projection(k) / stepSquared : 0.0;
    if (!(share > -2.0 && share < 3.0))
        return false;

    const auto& n = geo.nadir[k];
    Vec3 satellite, up;
    SatelliteOf(geo, track, k, &satellite, &up);
    const Vec3& cross = geo.crossTrack[k];
    const double span = HalfSpan(pixels);
    const double sinS = geo.sinScanAngle, cosS = geo.cosScanAngle;
    double offset; // samples from the nadir
    if (geo.sensorKind == 1) {
        const double nadirRadius = std::sqrt(Dot(n, n));
        const double R = m_localRadius;
        const double o = std::sqrt(Dot(satellite, satellite)) - R;
        const double K = R + o;
        const double M = std::sqrt(std::max(0.0, R * R - K * K * sinS * sinS));
        const double gamma = std::acos(std::clamp((sinS * K * sinS + M * cosS) / R, -1.0, 1.0));
        const Vec3 d{P[0] - n[0], P[1] - n[1], P[2] - n[2]};
        const double alpha = std::atan2(Dot(d, cross), Dot(P, n) / nadirRadius);
        offset = span * alpha / gamma;
    } else {
        // The sample's own time moves the satellite a little; two rounds find where it looked from.
        const double sigma = std::acos(std::clamp(cosS, -1.0, 1.0));
        offset = 0;
        for (int round = 0; round < 3; ++round) {
            const Vec3 from = SatelliteAtSample(geo, track, k, satellite, offset);
            const Vec3 r{P[0] - from[0], P[1] - from[1], P[2] - from[2]};
            const double nadirAngle = std::atan2(Dot(r, cross), -Dot(r, up));
            offset = span * nadirAngle / sigma;
            if (!track || pixels != kAvhrrSamples)
                break;
        }
    }
    if (geo.scanDirection & 1)
        offset = -offset;
    // The answer counts from the far end of the scan (pixels - 1 - sample, as the raw columns run),
    // each sample reaching half a sample either side of its centre.
    const double half = pixels / 2.0;
    const double I = offset * m_columnScale * geo.pixelStep;
    *sample = half * m_columnScale - I;
    *inside = false;
    if (!std::isfinite(*sample))
        return false;
    const bool besideSwath = !(std::fabs(I) < half * m_columnScale);
    if (besideSwath && !linePosition)
        return true;
    // Beside the swath the nearest sample of the scan stands in.
    const int px =
        std::clamp(static_cast<int>(std::floor(*sample)), 0, static_cast<int>(pixels * m_columnScale) - 1);
    const int forwardPixel = std::clamp(static_cast<int>(pixels - 1 - px / m_columnScale), 0, pixels - 1);
    // Where the forward navigation puts sample px of line k: the check of a place found without a
    // line to start from, and one end of the stretch the place is measured along.
    float checkLat = NAN, checkWest = NAN;
    ScanToLatLon(forwardPixel, k, &checkLat, &checkWest, nullptr, geo, track);
    // Line k's samples are taken one after another while the satellite moves on, so they lie off
    // its nadir along the track; and towards the scan's ends the lines lie nearer together than
    // their nadirs (3 % at the swath's edges). The place is measured along the track from line
    // k's sample, in steps of the way from there to the neighbouring line's sample on its side
    // (the line before at the pass's last line, the one after at its first): the line whose
    // sample lies nearer along the track holds it, as it holds the pixel centres of its scan,
    // and the measure runs on smoothly across the swath, so that positions between inversions
    // may be interpolated. Without the samples' places the nadirs' step stands in.
    const Vec3& along = stepOf(k);
    double position = k + share;
    if (!std::isnan(checkLat) && !std::isnan(checkWest)) {
        const Vec3 here = FromLatWest(checkLat, checkWest, f);
        const Vec3 d{P[0] - here[0], P[1] - here[1], P[2] - here[2]};
        const double fromHere = Dot(d, along);
        if (stepSquared > 0)
            position = k + fromHere / stepSquared;
        int other = fromHere >= 0 ? k + 1 : k - 1;
        if (other < 0 || other >= lines)
            other = 2 * k - other;
        float otherLat = NAN, otherWest = NAN;
        ScanToLatLon(forwardPixel, other, &otherLat, &otherWest, nullptr, geo, track);
        if (!std::isnan(otherLat) && !std::isnan(otherWest)) {
            const Vec3 there = FromLatWest(otherLat, otherWest, f);
            const double step = Dot(Vec3{there[0] - here[0], there[1] - here[1], there[2] - here[2]}, along);
            if ((other - k) * step > 0)
                position = k + (other - k) * fromHere / step;
        }
    }
    if (linePosition)
        *linePosition = position;
    if (besideSwath)
        return true;
    const double nearest = std::floor(position + 0.5);
    if (!(nearest >= 0 && nearest <= lines - 1))
        return true;
    const int ln = static_cast<int>(nearest) * std::max(1, static_cast<int>(m_lineScale));
    if (nearLine >= 0) {
        *inside = true;
        *pixel = px;
        *line = ln;
        return true;
    }

    // A line can be found for a place far off the swathe's ends or sides; the forward navigation
    // must land near it.
    double lon = eastLongitude;
    if (lon > 180)
        lon -= 360;
    if (!(std::fabs(checkLat - latitude) <= 3.0))
        return false;
    double dLon = std::fabs(checkWest - (-lon));
    if (dLon > 180)
        dLon = 360 - dLon; // the swathe may straddle the antimeridian
    if (!(dLon <= 3.0))
        return false;
    *inside = true;
    *pixel = px;
    *line = ln;
    return true;
}

void COrbitEngine::LatLonToScanPixel(float latitude, float eastLongitude, int16_t* pixel, int16_t* line)
{
    int16_t p = 0;
    uint16_t l = 0;
    if (LatLonToScan(latitude, eastLongitude, &p, &l)) {
        if (pixel)
            *pixel = static_cast<int16_t>(p - m_firstColumn);
        if (line)
            *line = static_cast<int16_t>(l - m_firstLine);
    } else {
        if (pixel)
            *pixel = 32767;
        if (line)
            *line = 32767;
    }
}

void COrbitEngine::GetScanAngle(int16_t pixel, double* degrees, const TPassGeometry& geo) const
{
    if (!degrees)
        return;
    const int n = geo.pixels;
    const int p = std::clamp<int>(pixel, 0, std::max(0, n - 1));
    const double s = std::asin(geo.sinScanAngle);
    if (geo.sensorKind == 1) {
        const double half = (n / 2) * geo.pixelStep;
        *degrees = std::atan2(std::tan(s) * std::fabs(p + 0.5 - half), half) / kDegToRad;
        return;
    }
    // The samples lie at equal scan angles, as ScanToLatLon places them.
    const double span = HalfSpan(n) * geo.pixelStep;
    *degrees = span > 0 ? s * std::fabs(p - HalfSpan(n)) / span / kDegToRad : 0.0;
}
