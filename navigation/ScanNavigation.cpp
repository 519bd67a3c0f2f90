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
constexpr double kReSquared = 40680631.59076899;

double Dot(const std::array<double, 3>& a, const std::array<double, 3>& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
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

bool COrbitEngine::SetUpPassGeometry(const TOrbitRecord& orbit, const TAttitude& att, TPassGeometry& geo)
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

        // The height is taken above the local surface under the satellite, not above the mean
        // radius: the scan geometry adds it to the local radius, and at high latitudes the
        // difference (up to 21 km) would pull the swath edges tens of kilometres inwards.
        const double localRadius = (1 - E * E * f) * kRe;
        const double w = (alt[j] + m_meanRadius) * kRe - localRadius;
        const double A = localRadius + w;
        const double Z = rc * ps, aa = rc * pc;
        auto& nadir = geo.nadir[j];
        nadir = {A * F - (I * rs - G * Z + aa * F) * w, A * Bp - (Cp * rs - H * Z + aa * Bp) * w,
                 A * E - (x * rs - Z * D + aa * E) * w};
        const double ad = yc * rs * ps + ys * pc, Up = yc * rc, Rp = ys * ps - yc * rs * pc;
        geo.crossTrack[j] = {ad * G + I * Up + Rp * F, ad * H + Cp * Up + Rp * Bp, ad * D + Up * x + Rp * E};
        if (j > 0) {
            const auto& prev = geo.nadir[j - 1];
            const std::array<double, 3> along{Y, S2, X};
            const double m = (nadir[0] - prev[0]) * Y + (nadir[1] - prev[1]) * S2 + (nadir[2] - prev[2]) * X;
            geo.alongStep[j] = {m * along[0], m * along[1], m * along[2]};
        } else {
            geo.alongStep[j] = {0, 0, 0};
        }
        // Whole kilometres are all the record keeps; rounding halves the error at the swath edges.
        // A height the record cannot hold (broken elements) fails the set-up instead of wrapping.
        if (!(std::fabs(w) <= std::numeric_limits<int16_t>::max()))
            return false;
        geo.altitude[j] = static_cast<int16_t>(std::lround(w));
    }
    return true;
}

void COrbitEngine::ScanToLatLon(int pixel, int line, float* latitude, float* westLongitude, int16_t* altitude,
                                const TPassGeometry& geo)
{
    m_sensorKind = geo.sensorKind;
    m_lines = geo.lines;
    m_pixels = geo.pixels;
    m_step = geo.pixelStep;
    if (m_lines <= 0 || m_pixels <= 0)
        return;
    line = std::clamp(line, 0, m_lines - 1);
    const int half = m_pixels / 2;
    int g = pixel - half;
    if (geo.scanDirection & 1)
        g = -g;
    if (g == 0)
        g = 1;

    if (altitude)
        *altitude = geo.altitude[line];
    const double sinS = geo.sinScanAngle, cosS = geo.cosScanAngle;
    const double sigma = std::acos(cosS);
    const double q = 1.0 / std::tan(sigma * g / (half * m_step));
    const double f = m_flattening;

    // The satellite stays where it is while the earth radius follows the pixel's latitude.
    const auto& nadirPoint = geo.nadir[line];
    const double nadirRadius = std::sqrt(Dot(nadirPoint, nadirPoint));
    const double satelliteRadius = nadirRadius + geo.altitude[line];
    double r = kRe;
    double t = 0, lat = 0;
    std::array<double, 3> v{};
    for (int i = 0; i < 4; ++i) {
        const double o = satelliteRadius - r;
        double w;
        if (m_sensorKind == 1) {
            const double gamma = std::acos(
                (std::sqrt(r * r - (r + o) * (r + o) * sinS * sinS) * cosS + sinS * sinS * (r + o)) / r);
            w = r * std::tan(gamma * g / (half * m_step));
        } else {
            const double A = (o / r + 1) * (o / r + 1);
            const double A2 = (q * q + 1) * A - A * A;
            w = (o * o / r + 2 * o) / (q < 0 ? q - std::sqrt(A2) : q + std::sqrt(A2));
        }
        // w is measured on the tangent plane of a sphere of radius r; the nadir point lies at its own radius.
        w *= nadirRadius / r;
        for (int c = 0; c < 3; ++c)
            v[c] = nadirPoint[c] + w * geo.crossTrack[line][c];
        t = std::sqrt(Dot(v, v));
        if (t != 0) {
            lat = std::asin(v[2] / t);
            const double sl = std::sin(lat);
            r = (1 - sl * sl * f) * kRe;
        }
    }
    if (t == 0)
        return;
    double lon = std::asin(std::clamp(v[1] / (std::cos(lat) * t), -1.0, 1.0));
    if (v[0] < 0)
        lon = (v[1] >= 0 ? kPi : -kPi) - lon;
    const double b = (1 - f) * kRe;
    const double geodetic = std::atan(std::tan(lat) * kReSquared / (b * b));
    if (latitude)
        *latitude = static_cast<float>(geodetic / kDegToRad);
    if (westLongitude)
        *westLongitude = static_cast<float>(-lon / kDegToRad);
}

void COrbitEngine::SetUpInverseNavigation(const TPassGeometry& geo, float columnScale, float lineScale,
                                          int16_t firstColumn, int16_t firstLine)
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
}

bool COrbitEngine::LatLonToScan(float latitude, float eastLongitude, int16_t* pixel, uint16_t* line)
{
    if (!m_inverseGeometry)
        return false;
    const TPassGeometry& geo = *m_inverseGeometry;
    const int lines = geo.lines;
    const int pixels = geo.pixels;
    if (lines < 4 || pixels <= 0)
        return false;
    const double f = m_flattening;
    const double b = (1 - f) * kRe;
    const double latRad = latitude * kDegToRad, lonRad = eastLongitude * kDegToRad;
    // The geocentric latitude has tan(gc) = (b/a)^2 tan(lat); its sine and cosine follow from the
    // latitude's by one square root. Every pixel of a map tried against a pass comes here, most of
    // them only to be found off the pass a few lines below, so no arc tangent is spent on them.
    const double sinLat = std::sin(latRad), cosLat = std::cos(latRad);
    const double q = b * b / kReSquared;
    const double scale = 1 / std::sqrt(cosLat * cosLat + q * q * sinLat * sinLat);
    const double sg = q * sinLat * scale, cg = cosLat * scale;
    const double R = (1 - sg * sg * f) * kRe;
    m_localRadius = R;
    const std::array<double, 3> P{R * cg * std::cos(lonRad), R * cg * std::sin(lonRad), R * sg};

    auto projection = [&](int k) {
        const auto& n = geo.nadir[k];
        const std::array<double, 3> d{P[0] - n[0], P[1] - n[1], P[2] - n[2]};
        return Dot(d, geo.alongStep[k]);
    };
    auto beyond = [&](int k) { return projection(k) >= Dot(geo.alongStep[k], geo.alongStep[k]); };

    if (!beyond(1))
        return false;
    if (beyond(lines - 2))
        return false;
    int lo = 1, hi = lines - 2;
    if (hi - lo + 1 >= 10) {
        while (hi - lo >= 9) {
            const int mid = lo + (hi - lo) / 2;
            if (beyond(mid))
                lo = mid;
            else
                hi = mid;
        }
    }
    int k = -1;
    for (int j = lo; j <= hi; ++j) {
        if (!(projection(j) > Dot(geo.alongStep[j], geo.alongStep[j]))) {
            k = j;
            break;
        }
    }
    if (k < 0)
        return false;

    const auto& n = geo.nadir[k];
    const std::array<double, 3> d{P[0] - n[0], P[1] - n[1], P[2] - n[2]};
    const double c = Dot(d, geo.crossTrack[k]);
    const double nadirRadius = std::sqrt(Dot(n, n));
    const double o = nadirRadius + geo.altitude[k] - R; // satellite height above the point's radius
    const double half = pixels / 2;
    const double sinS = geo.sinScanAngle, cosS = geo.cosScanAngle;
    double offset;
    if (geo.sensorKind == 1) {
        const double K = R + o;
        const double M = std::sqrt(R * R - K * K * sinS * sinS);
        const double gamma = std::acos((sinS * K * sinS + M * cosS) / R);
        // The forward navigation spaces pixels by central angle; the cross-track distance c is
        // the sine of that angle, so take the angle itself.
        const double alpha = std::atan2(c, Dot(P, n) / nadirRadius);
        offset = half * alpha / gamma;
    } else {
        const double H = Dot(P, n) / (std::sqrt(Dot(P, P)) * std::sqrt(Dot(n, n)));
        double nadirAngle = std::atan2(std::sqrt(std::max(0.0, 1 - H * H)), o / R + 1 - H);
        if (c < 0)
            nadirAngle = -nadirAngle;
        offset = half * nadirAngle / std::asin(sinS);
    }
    if (geo.scanDirection & 1)
        offset = -offset;
    const double I = offset * m_columnScale * geo.pixelStep;
    if (!(std::fabs(I) < half * m_columnScale))
        return false;
    const int px = static_cast<int>(half * m_columnScale - I);
    const int ln = k * static_cast<int>(m_lineScale);

    // A line can be found for a point far off the swathe's ends or sides; the
    // forward navigation must land near the point.
    float checkLat = NAN, checkWest = NAN;
    ScanToLatLon(static_cast<int>(pixels - px / m_columnScale), k, &checkLat, &checkWest, nullptr, geo);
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
    if (pixel)
        *pixel = static_cast<int16_t>(px);
    if (line)
        *line = static_cast<uint16_t>(ln);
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
    const double half = (n / 2) * geo.pixelStep;
    const int p = std::clamp<int>(pixel, 0, std::max(0, n - 1));
    const double s = std::asin(geo.sinScanAngle);
    *degrees = std::atan2(std::tan(s) * std::fabs(p + 0.5 - half), half) / 0.017453292519943295;
}
