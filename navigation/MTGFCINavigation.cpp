/*
 * Converts between the raw columns and lines of a geostationary satellite grid, latitude and
 * longitude, image pixels and a running pixel index. The ellipsoid, satellite position, scan-angle
 * steps and grid range sit together in m_p, which Serialize or Assign fills here; Initialise just
 * clears it and returns false. RawToLatLon and LatLonToRaw are inverses built on the same viewing
 * geometry, so a change in one needs its counterpart in the other. The image conversions go
 * through the base class, shifted by the first column and with lines counted down from lastLine.
 */
#include "navigation/MTGFCINavigation.h"

#include "platform/base/Archive.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

namespace {
// Degrees per radian. Latitudes, longitudes and returned angles are in degrees; x0, y0, dx and dy
// are used as radians.
constexpr double kDeg = 57.29577951308232;
// A point closer than this to the limb (km along the line of sight) is not visible.
constexpr double kVisibilityMargin = 85.0;
// No FCI grid comes near this many columns or lines; a stored range beyond it is damage.
constexpr int32_t kGridLimit = 1 << 24;
} // namespace

CMTGFCINavigation::CMTGFCINavigation()
{
    m_type = kTypeId;
}

CMTGFCINavigation::CMTGFCINavigation(const CMTGFCINavigation& other) : CNavigation()
{
    m_type = kTypeId;
    Assign(other);
}

CMTGFCINavigation::~CMTGFCINavigation() = default;

// Another type of navigation still hands over its base part; m_p then keeps its present values.
void CMTGFCINavigation::Assign(const CNavigation& other)
{
    CNavigation::Assign(other);
    if (const auto* o = dynamic_cast<const CMTGFCINavigation*>(&other))
        m_p = o->m_p;
}

int CMTGFCINavigation::Reset()
{
    const int result = CNavigation::Reset();
    m_p = Parameters{};
    return result;
}

void CMTGFCINavigation::Serialize(plat::Archive& ar)
{
    CNavigation::Serialize(ar);
    if (ar.IsStoring()) {
        // The loading branch must read these fields in exactly this order.
        ar << int32_t{1} << m_p.a << m_p.b << m_p.lat0 << m_p.lon0 << m_p.H << m_p.dx << m_p.dy << m_p.x0
           << m_p.y0 << m_p.firstColumn << m_p.lastColumn << m_p.firstLine << m_p.lastLine;
        return;
    }
    int32_t version = 0;
    // Loading goes through a local copy, so a refused grid leaves m_p as it was, although the base
    // part has been read by then.
    Parameters p;
    ar >> version >> p.a >> p.b >> p.lat0 >> p.lon0 >> p.H >> p.dx >> p.dy >> p.x0 >> p.y0 >> p.firstColumn >>
        p.lastColumn >> p.firstLine >> p.lastLine;
    for (double v : {p.a, p.b, p.lat0, p.lon0, p.H, p.dx, p.dy, p.x0, p.y0})
        if (!std::isfinite(v))
            throw plat::ArchiveException(plat::ArchiveException::badSchema,
                                         "Damaged navigation: a grid constant is not a number");
    // These bounds also keep the width and height within int: at most 2 * 2^24 + 1 = 33554433.
    for (int32_t v : {p.firstColumn, p.lastColumn, p.firstLine, p.lastLine})
        if (v < -kGridLimit || v > kGridLimit)
            throw plat::ArchiveException(plat::ArchiveException::badSchema,
                                         "Damaged navigation: the grid range is out of range");
    m_p = p;
}

bool CMTGFCINavigation::Initialise(const void* source, intptr_t arg1, intptr_t arg2)
{
    m_p = Parameters{};
    CNavigation::Initialise(source, arg1, arg2);
    return false;
}

// The steps may be negative but not zero, and the strict comparisons ask for at least two columns
// and two lines.
bool CMTGFCINavigation::IsValid() const
{
    return m_p.a > 0 && m_p.b > 0 && m_p.H > 0 && m_p.dx != 0 && m_p.dy != 0 &&
           m_p.firstColumn < m_p.lastColumn && m_p.firstLine < m_p.lastLine;
}

int CMTGFCINavigation::GetRawWidth() const
{
    // Both ends count, so columns 1 to 10 give 10. The subtraction is done in 64 bits because two
    // int32 bounds can differ by more than an int holds; an inverted range gives 0.
    const int64_t w = int64_t(m_p.lastColumn) - m_p.firstColumn + 1;
    return w > 0 && w <= 2 * int64_t(kGridLimit) + 1 ? int(w) : 0;
}

int CMTGFCINavigation::GetRawHeight() const
{
    const int64_t h = int64_t(m_p.lastLine) - m_p.firstLine + 1;
    return h > 0 && h <= 2 * int64_t(kGridLimit) + 1 ? int(h) : 0;
}

bool CMTGFCINavigation::GetRawColumnRange(int* first, int* last) const
{
    if (first)
        *first = m_p.firstColumn;
    if (last)
        *last = m_p.lastColumn;
    return true;
}

bool CMTGFCINavigation::GetRawLineRange(int* first, int* last) const
{
    // Image lines run against raw lines: the first image line is the last raw one.
    if (first)
        *first = m_p.lastLine;
    if (last)
        *last = m_p.firstLine;
    return true;
}

bool CMTGFCINavigation::IsRawColumnInside(int column) const
{
    return column >= m_p.firstColumn && column <= m_p.lastColumn;
}

bool CMTGFCINavigation::IsRawLineInside(int line) const
{
    return line >= m_p.firstLine && line <= m_p.lastLine;
}

bool CMTGFCINavigation::GetScaleRatio(const CNavigation* other, double* columnRatio, double* lineRatio) const
{
    if (!IsSameType(other) || m_p.dx == 0 || m_p.dy == 0)
        return false;
    const auto* o = static_cast<const CMTGFCINavigation*>(other);
    // The other grid's step over this one's, sign included: a step twice as large gives 2.
    if (columnRatio)
        *columnRatio = o->m_p.dx / m_p.dx;
    if (lineRatio)
        *lineRatio = o->m_p.dy / m_p.dy;
    return true;
}

bool CMTGFCINavigation::ConvertRawPixel(int column, int line, const CNavigation* other, int out[2])
{
    if (!IsSameType(other) || !out)
        return false;
    const auto* o = static_cast<const CMTGFCINavigation*>(other);
    if (o->m_p.dx == 0 || o->m_p.dy == 0)
        return false;
    // Scales by the size of the steps alone, ignoring their signs. With both origins 0 and a step
    // half the other's, column 101 becomes 50.5, which the cast below cuts to 50.
    const double c =
        (double(column) + m_rawColumnOrigin) * std::fabs(m_p.dx / o->m_p.dx) - o->m_rawColumnOrigin;
    const double l = (double(line) + m_rawLineOrigin) * std::fabs(m_p.dy / o->m_p.dy) - o->m_rawLineOrigin;
    if (!FitsPixel(c) || !FitsPixel(l))
        return false;
    out[0] = static_cast<int>(c);
    out[1] = static_cast<int>(l);
    return true;
}

bool CMTGFCINavigation::ImageToRaw(int column, int line, int out[2])
{
    if (!out || !CNavigation::ImageToRaw(column, line, out))
        return false;
    const int64_t c = int64_t(out[0]) + m_p.firstColumn + m_rawColumnOrigin;
    const int64_t l = int64_t(m_p.lastLine) - out[1] + m_rawLineOrigin;
    if (!FitsPixel(double(c)) || !FitsPixel(double(l)))
        return false;
    out[0] = static_cast<int>(c);
    out[1] = static_cast<int>(l);
    return true;
}

bool CMTGFCINavigation::RawToImage(double column, double line, double* x, double* y)
{
    return CNavigation::RawToImage(column - m_rawColumnOrigin - m_p.firstColumn,
                                   double(m_p.lastLine) - line + m_rawLineOrigin, x, y);
}

bool CMTGFCINavigation::RawToImagePixel(int column, int line, int out[2])
{
    // Exact inverse of the shift in ImageToRaw, applied before the base class conversion instead
    // of after it.
    const int64_t c = int64_t(column) - m_p.firstColumn - m_rawColumnOrigin;
    const int64_t l = int64_t(m_p.lastLine) + m_rawLineOrigin - line;
    if (!out || !FitsPixel(double(c)) || !FitsPixel(double(l)))
        return false;
    return CNavigation::RawToImagePixel(static_cast<int>(c), static_cast<int>(l), out);
}

bool CMTGFCINavigation::PixelToIndex(int column, int line, unsigned* index)
{
    if (!index || !IsRawColumnInside(column) || !IsRawLineInside(line))
        return false;
    const int64_t i = (int64_t(line) - m_p.firstLine) * GetRawWidth() + (int64_t(column) - m_p.firstColumn);
    if (i < 0 || i > int64_t(UINT32_MAX))
        return false;
    *index = static_cast<unsigned>(i);
    return true;
}

bool CMTGFCINavigation::IndexToPixel(int index, int out[2])
{
    const int columns = GetRawWidth();
    // A grid without columns has no pixels to count through.
    if (!out || columns <= 0 || index < 0)
        return false;
    const int64_t line = int64_t(m_p.firstLine) + index / columns;
    if (!FitsPixel(double(line)))
        return false;
    out[0] = m_p.firstColumn + index % columns;
    out[1] = static_cast<int>(line);
    return true;
}

bool CMTGFCINavigation::RawToLatLon(int column, int line, double* lat, double* lon)
{
    if (m_p.b == 0)
        return false;
    const double a = m_p.a, b = m_p.b;
    const double k = a * a / (b * b);
    const double x = m_p.x0 - (double(column) - m_rawColumnOrigin - 1) * m_p.dx;
    const double y = (double(line) - m_rawLineOrigin - 1) * m_p.dy + m_p.y0;
    const double h = a + m_p.H;
    const double cx = std::cos(x), sx = std::sin(x), cy = std::cos(y), sy = std::sin(y);
    // The satellite sits h from the earth's centre, above the equator at lon0. Putting the line of
    // sight into the ellipsoid equation gives q * sn^2 - 2 * hc * sn + (h^2 - a^2) = 0 for the
    // distance sn.
    const double q = cy * cy + k * sy * sy;
    const double hc = h * cx * cy;
    // A line of sight that misses the earth makes the root's argument negative, and the resulting
    // NaN is refused below.
    const double sd = std::sqrt(hc * hc - q * (h * h - a * a));
    if (std::isnan(sd) || q == 0)
        return false;
    // The smaller root is the near side of the earth. Straight down, x = y = 0, it gives h - a =
    // H, hence latitude 0 and longitude lon0.
    const double sn = (hc - sd) / q;
    const double s1 = h - sn * cx * cy;
    const double s2 = -cy * sn * sx;
    const double s3 = sn * sy;
    const double sxy = std::sqrt(s1 * s1 + s2 * s2);
    // The factor k turns the geocentric latitude of the point into the geodetic one.
    const double la = std::atan(k * s3 / sxy) * kDeg;
    double lo = std::atan2(s2, s1) * kDeg + m_p.lon0;
    if (lo > 180)
        lo -= 360;
    else if (lo < -180)
        lo += 360;
    if (!std::isfinite(la) || !std::isfinite(lo))
        return false;
    if (lat)
        *lat = la;
    if (lon)
        *lon = lo;
    return true;
}

bool CMTGFCINavigation::LatLonToRaw(double lat, double lon, double* column, double* line)
{
    // Folds a latitude beyond a pole onto the opposite meridian: 95, 10 becomes 85, 190, and the
    // longitude is then wrapped to -170.
    if (lat > 90) {
        lon += 180;
        lat = 180 - lat;
    }
    if (lat < -90) {
        lon -= 180;
        lat = -180 - lat;
    }
    if (lon > 180)
        lon -= 360;
    else if (lon < -180)
        lon += 360;
    // Written as a negation so that NaN fails too.
    if (!(lat >= -90 && lat <= 90 && lon >= -180 && lon <= 180))
        return false;
    const double a = m_p.a, b = m_p.b;
    if (a <= 0 || b <= 0 || m_p.dx == 0 || m_p.dy == 0)
        return false;
    const double k = a * a / (b * b);
    // Geocentric latitude, undoing the factor k of RawToLatLon; rl is the ellipsoid's radius
    // there, a at the equator and b at the poles.
    const double c = std::atan(std::tan(lat / kDeg) / k);
    const double cc = std::cos(c);
    const double rl = b / std::sqrt(1 - cc * cc * (a * a - b * b) / (a * a));
    // Needs no wrapping, as it is used only through its sine and cosine.
    const double dl = (lon - m_p.lon0) / kDeg;
    const double h = a + m_p.H;
    // Vector from the satellite to the point, with r1 towards the earth's centre. A point east of
    // lon0 gets a negative x.
    const double r1 = h - rl * cc * std::cos(dl);
    const double r2 = -rl * cc * std::sin(dl);
    const double r3 = rl * std::sin(c);
    const double rn = std::sqrt(r1 * r1 + r2 * r2 + r3 * r3);
    const double x = std::atan2(r2, r1);
    const double y = std::asin(r3 / rn);
    const double ratio = r3 / rn;
    const double cy = std::cos(y);
    // The left side equals the root sd of RawToLatLon on the near side, zero at the limb and
    // negative behind it. RawToLatLon applies no such margin, so pixels close to the limb can have
    // a position that is refused here.
    if (!(cy * std::cos(x) * h - (k * ratio * ratio + cy * cy) * rn >= kVisibilityMargin))
        return false;
    const double col = (m_p.x0 - x) / m_p.dx + 1 + m_rawColumnOrigin;
    const double lin = (y - m_p.y0) / m_p.dy + 1 + m_rawLineOrigin;
    if (!FitsPixel(col) || !FitsPixel(lin))
        return false;
    if (column)
        *column = col;
    if (line)
        *line = lin;
    return true;
}

bool CMTGFCINavigation::GetSatelliteAngles(double lat, double lon, double* zenith, double* azimuth)
{
    // The slant range from the navigation's own distance and earth radius,
    // not from constants of one fixed geostationary distance.
    const double h = m_p.a + m_p.H;
    // The angles treat the earth as a sphere of radius a; cg stands for the cosine of the angle at
    // its centre between the point and the sub-satellite point.
    const double cg = std::cos((lat - m_p.lat0) / kDeg) * std::cos((lon - m_p.lon0) / kDeg);
    const double gamma = std::acos(std::clamp(cg, -1.0, 1.0));
    const double rho2 = h * h + m_p.a * m_p.a - 2 * h * m_p.a * cg;
    const double rho = rho2 > 0 ? std::sqrt(rho2) : 0;
    // Rounding can push a ratio just past 1, for instance in the azimuth of a point on the equator
    // with lat0 = 0, where asin would return NaN.
    auto clampedAsin = [](double s) { return s > 1 ? 90.0 : (s < -1 ? -90.0 : std::asin(s) * kDeg); };
    const double z = rho > 0 ? clampedAsin(std::sin(gamma) * h / rho) : 0.0;
    const double sg = std::sin(gamma);
    // At the sub-satellite point every direction is the same: north, 0.
    const double az = sg == 0 ? 0.0 : clampedAsin(std::sin((m_p.lon0 - lon) / kDeg) / sg);
    if (zenith)
        *zenith = z;
    if (azimuth)
        *azimuth = az;
    return true;
}

std::string CMTGFCINavigation::GetProjectionDescription()
{
    return "Normalised geostationary projection";
}
