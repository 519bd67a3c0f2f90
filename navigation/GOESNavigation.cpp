/*
 * Converts between image pixels, raw pixels and latitude/longitude for three kinds of GOES image.
 * A conversion runs in two steps: image to raw applies cell size, scale, offset or line shift on
 * top of the base class, and raw to position solves the view from the satellite. GVAR raw pixels
 * are grid lines and columns around a reference point, while ABI raw pixels are scan angles in
 * nanoradians. The LRIT class leaves the geometry to its XRIT base and moves lines by a segment
 * shift. Both directions of a conversion must change together, and so must the store and load
 * halves of Serialize.
 */
#include "navigation/GOESNavigation.h"

#include "platform/base/Archive.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

constexpr double kDegrees = 57.29577951308232;

// Brings a position that ran over a pole or the date line back into range, changing the arguments
// in place. Latitude 95, longitude 10 becomes 85 and 190, then 85 and -170. One fold is made per
// axis, so latitude 280 becomes -100 and is refused by the final range test.
bool Fold(double& lat, double& lon)
{
    if (!std::isfinite(lat) || !std::isfinite(lon))
        return false;
    if (lat > 90) {
        lat = 180 - lat;
        lon += 180;
    } else if (lat < -90) {
        lat = -180 - lat;
        lon -= 180;
    }
    if (lon > 180)
        lon -= 360;
    else if (lon < -180)
        lon += 360;
    return lat >= -90 && lat <= 90 && lon >= -180 && lon <= 180;
}

// Takes off or adds one turn at most: 190 becomes -170, but 600 would become 240. The callers add
// two longitudes that are each near the normal range, so one turn is enough.
double WrapLongitude(double lon)
{
    if (lon > 180)
        return lon - 360;
    if (lon < -180)
        return lon + 360;
    return lon;
}

void Refuse(const char* why)
{
    throw plat::ArchiveException(plat::ArchiveException::badSchema, why);
}

} // namespace

// GVAR ---------------------------------------------------------------------------

int GVARScanGeometry(int direction, double* x, double* y, double* latitude, double* longitude)
{
    // Works in kilometres with the satellite above latitude 0, longitude 0, so callers pass
    // positions relative to the sub-satellite point. Here k is the squared ratio of the earth's
    // axes, h the satellite's distance from the earth's centre and u the radians in one scan unit.
    // A positive direction turns the position into scan angles, any other value does the reverse.
    // A view that misses the earth returns 0 with both results set to zero.
    constexpr double k = 1.0067395018194727, h = 42164.0, u = 0.00012566370614359174;
    if (direction > 0) {
        // Dividing the tangent by k turns geodetic latitude into geocentric latitude, which the
        // radius formula below needs.
        const double c = std::atan(std::tan(*latitude / kDegrees) / k);
        const double cc = std::cos(c);
        const double r = 6356.752298215968 / std::sqrt(1 - 0.006694384999587796 * cc * cc);
        const double lo = *longitude / kDegrees;
        // The vector from the satellite to the point. The minus sign in r2 makes x negative
        // towards the east, which is why the callers subtract x from the reference column.
        const double r1 = h - r * cc * std::cos(lo), r2 = -r * cc * std::sin(lo), r3 = r * std::sin(c);
        const double rn = std::sqrt(r1 * r1 + r2 * r2 + r3 * r3);
        const double ax = std::atan2(r2, r1), ay = std::asin(r3 / rn);
        const double sy = std::sin(ay), cy = std::cos(ay);
        // The left side is zero at the limb and negative on the far side of the earth, so the
        // margin of 85 drops points just inside the limb as well. Writing the test as a negation
        // also refuses NaN.
        if (!(cy * std::cos(ax) * h - (k * sy * sy + cy * cy) * rn >= 85)) {
            *x = *y = 0;
            return 0;
        }
        *x = ax / u;
        *y = ay / u;
        return 1;
    }
    const double ax = *x * u, ay = *y * u;
    const double a = h * std::cos(ay) * std::cos(ax);
    const double sy = std::sin(ay), cy = std::cos(ay);
    const double g = k * sy * sy + cy * cy;
    // Discriminant of the quadratic for where the line of sight meets the ellipsoid. The constant
    // is h squared minus k times the squared polar radius, so it must change along with h, k and
    // the radius used above.
    const double D = a * a - g * 1737122264.409231;
    if (!(D >= 85)) {
        *latitude = *longitude = 0;
        return 0;
    }
    // The smaller root is the nearer crossing, the side of the earth that the satellite sees.
    const double sn = (a - std::sqrt(D)) / g;
    const double s1 = h - sn * std::cos(ax) * cy, s2 = -sn * std::sin(ax) * cy, s3 = sn * sy;
    const double m = std::sqrt(s1 * s1 + s2 * s2 + s3 * s3), hh = std::sqrt(s1 * s1 + s2 * s2);
    // Keeps the divisions by m below from dividing by zero.
    if (m == 0) {
        *latitude = *longitude = 0;
        return 1;
    }
    double lon = std::fabs(s1) / m <= 1e-16 ? M_PI / 2 : std::atan2(s2, s1);
    // Multiplying by k undoes the division in the forward direction and gives geodetic latitude
    // again.
    double lat = std::atan2(k * s3, hh);
    // On the earth's axis longitude has no meaning, so it is set to 0 and the sign of s3 picks the
    // pole.
    if (hh / m <= 1e-16) {
        lat = s3 < 0 ? -M_PI / 2 : M_PI / 2;
        lon = 0;
    }
    *latitude = lat * kDegrees;
    *longitude = lon * kDegrees;
    return 1;
}

CGVARNavigation::CGVARNavigation()
{
    m_type = navGVAR;
    ResetGVAR();
}

CGVARNavigation::CGVARNavigation(const CGVARNavigation& other) : CNavigation()
{
    // The base part is built empty and Assign then copies both parts. Inside a constructor the
    // call reaches this class's Assign, not one of a further derived class.
    m_type = navGVAR;
    Assign(other);
}

// Reset calls this after the base Reset, so that kLineRatio is the value left in m_lineScale. With
// m_valid at 0 the sizes are zero and the conversions below fail until a grid is filled in.
void CGVARNavigation::ResetGVAR()
{
    m_valid = m_firstLine = m_lastLine = m_firstColumn = m_lastColumn = 0;
    m_referenceLine = m_referenceColumn = 0;
    m_subLatitude = m_subLongitude = 0;
    m_value1 = m_value2 = m_satellite = m_navigationWord = 0;
    m_lineScale = kLineRatio;
}

int CGVARNavigation::Reset()
{
    CNavigation::Reset();
    ResetGVAR();
    return 0;
}

void CGVARNavigation::Assign(const CNavigation& other)
{
    CNavigation::Assign(other);
    // A navigation of another type hands over its base part alone, and the GVAR fields here keep
    // their old values.
    if (auto* o = dynamic_cast<const CGVARNavigation*>(&other)) {
        m_valid = o->m_valid;
        m_firstLine = o->m_firstLine;
        m_lastLine = o->m_lastLine;
        m_firstColumn = o->m_firstColumn;
        m_lastColumn = o->m_lastColumn;
        m_referenceLine = o->m_referenceLine;
        m_referenceColumn = o->m_referenceColumn;
        m_subLatitude = o->m_subLatitude;
        m_subLongitude = o->m_subLongitude;
        m_value1 = o->m_value1;
        m_value2 = o->m_value2;
        m_satellite = o->m_satellite;
        m_navigationWord = o->m_navigationWord;
    }
}

void CGVARNavigation::Serialize(plat::Archive& ar)
{
    // The base record comes first, and the fields are read back in exactly the order in which they
    // were written.
    CNavigation::Serialize(ar);
    if (ar.IsStoring()) {
        ar << int32_t(1) << m_valid << m_firstLine << m_lastLine << m_firstColumn << m_lastColumn
           << m_referenceLine << m_referenceColumn << m_subLatitude << m_subLongitude << m_value1 << m_value2
           << m_satellite << m_navigationWord;
        return;
    }
    int32_t version = 0;
    ar >> version >> m_valid >> m_firstLine >> m_lastLine >> m_firstColumn >> m_lastColumn >>
        m_referenceLine >> m_referenceColumn >> m_subLatitude >> m_subLongitude >> m_value1 >> m_value2 >>
        m_satellite >> m_navigationWord;
    // Keeps sizes clear of integer overflow: with both ends within 16777216 of zero, last - first
    // + 1 is at most 33554433. Refuse throws after the fields have been read, so a refused object
    // already holds the damaged values.
    constexpr int32_t limit = 1 << 24;
    for (int32_t v :
         {m_firstLine, m_lastLine, m_firstColumn, m_lastColumn, m_referenceLine, m_referenceColumn})
        if (v < -limit || v > limit)
            Refuse("Damaged GVAR navigation: a grid line or column is out of range");
    if (!std::isfinite(m_subLatitude) || !std::isfinite(m_subLongitude) || std::fabs(m_subLatitude) > 90 ||
        std::fabs(m_subLongitude) > 360)
        Refuse("Damaged GVAR navigation: the sub-satellite point is no position");
}

int CGVARNavigation::GetRawWidth() const
{
    // Both ends belong to the grid, hence the + 1: columns 100 to 299 make 200.
    return m_valid ? m_lastColumn - m_firstColumn + 1 : 0;
}
int CGVARNavigation::GetRawHeight() const
{
    return m_valid ? m_lastLine - m_firstLine + 1 : 0;
}
bool CGVARNavigation::GetRawColumnRange(int* first, int* last) const
{
    if (!m_valid)
        return false;
    if (first)
        *first = m_firstColumn;
    if (last)
        *last = m_lastColumn;
    return true;
}
bool CGVARNavigation::GetRawLineRange(int* first, int* last) const
{
    if (!m_valid)
        return false;
    if (first)
        *first = m_firstLine;
    if (last)
        *last = m_lastLine;
    return true;
}
bool CGVARNavigation::IsRawColumnInside(int c) const
{
    return m_valid && m_firstColumn <= c && c <= m_lastColumn;
}
bool CGVARNavigation::IsRawLineInside(int l) const
{
    return m_valid && m_firstLine <= l && l <= m_lastLine;
}

bool CGVARNavigation::ImageToRaw(int column, int line, int out[2])
{
    if (!m_valid || !CNavigation::ImageToRaw(column, line, out))
        return false;
    // The base class counts cells from 0; multiplying by the cell size and adding the first column
    // gives the grid position. With a cell size of 4 and first column 100, cell 10 becomes 140.
    // The sum is made in 64 bits so that the range test sees the true value. When that test fails,
    // out still holds the base class's result.
    const int64_t c = int64_t(out[0]) * Cell() + m_firstColumn, l = int64_t(out[1]) * Cell() + m_firstLine;
    if (!FitsPixel(double(c)) || !FitsPixel(double(l)))
        return false;
    out[0] = int(c);
    out[1] = int(l);
    return true;
}

bool CGVARNavigation::RawToImage(double column, double line, double* x, double* y)
{
    if (!m_valid)
        return false;
    // Undoes ImageToRaw in the opposite order, and keeps the fraction of a cell.
    return CNavigation::RawToImage((column - m_firstColumn) / Cell(), (line - m_firstLine) / Cell(), x, y);
}

bool CGVARNavigation::RawToImagePixel(int column, int line, int out[2])
{
    if (!m_valid || !out)
        return false;
    // Here the fraction is dropped: an offset of 43 with a cell size of 4 falls in cell 10.
    const int64_t c = (int64_t(column) - m_firstColumn) / Cell(), l = (int64_t(line) - m_firstLine) / Cell();
    if (!FitsPixel(double(c)) || !FitsPixel(double(l)))
        return false;
    return CNavigation::RawToImagePixel(int(c), int(l), out);
}

bool CGVARNavigation::LatLonToRaw(double lat, double lon, double* column, double* line)
{
    if (!m_valid || !std::isfinite(lat) || !std::isfinite(lon))
        return false;
    // The longitude difference needs no wrapping, because GVARScanGeometry uses it only inside
    // sine and cosine, where a difference of 314 equals one of -46.
    double la = lat - m_subLatitude, lo = lon - m_subLongitude, x = 0, y = 0;
    if (!GVARScanGeometry(1, &x, &y, &la, &lo))
        return false;
    if (column)
        *column = m_referenceColumn - x / kColumnUnit;
    // Lines are divided by m_lineScale here and multiplied by it in RawToLatLon; the two have to
    // remain inverses.
    if (line)
        *line = m_referenceLine - y / kColumnUnit / m_lineScale;
    return true;
}

bool CGVARNavigation::RawToLatLon(int column, int line, double* lat, double* lon)
{
    if (!m_valid)
        return false;
    // The minus signs mirror the subtraction from the reference pixel in LatLonToRaw.
    double x = -(double(column) - m_referenceColumn) * kColumnUnit;
    double y = -(double(line) - m_referenceLine) * m_lineScale * kColumnUnit;
    double la = 0, lo = 0;
    if (!GVARScanGeometry(-1, &x, &y, &la, &lo))
        return false;
    if (lat)
        *lat = la + m_subLatitude;
    // Adding the sub-satellite longitude can pass the date line, as with 60 + 150 = 210, which
    // becomes -150.
    if (lon)
        *lon = WrapLongitude(lo + m_subLongitude);
    return true;
}

// GOES ABI ---------------------------------------------------------------------------

CGOESABINavigation::CGOESABINavigation()
{
    m_type = navGOESABI;
    ResetABI();
}

CGOESABINavigation::CGOESABINavigation(const CGOESABINavigation& other) : CNavigation()
{
    m_type = navGOESABI;
    Assign(other);
}

// The zeros mark the navigation as unusable: IsValid is false until the scales, axes and column
// count are filled in.
void CGOESABINavigation::ResetABI()
{
    m_version = 3;
    m_height = m_semiMajor = m_semiMinor = m_inverseFlattening = m_originLatitude = m_originLongitude = 0;
    m_sweepY = 0;
    m_xBounds[0] = m_xBounds[1] = m_yBounds[0] = m_yBounds[1] = 0;
    m_xScale = m_xOffset = m_yScale = m_yOffset = m_columns = 0;
}

int CGOESABINavigation::Reset()
{
    CNavigation::Reset();
    ResetABI();
    return 0;
}

void CGOESABINavigation::Assign(const CNavigation& other)
{
    CNavigation::Assign(other);
    // As with GVAR, a navigation of another type leaves the ABI fields as they were.
    if (auto* o = dynamic_cast<const CGOESABINavigation*>(&other)) {
        m_version = o->m_version;
        m_height = o->m_height;
        m_semiMajor = o->m_semiMajor;
        m_semiMinor = o->m_semiMinor;
        m_inverseFlattening = o->m_inverseFlattening;
        m_originLatitude = o->m_originLatitude;
        m_originLongitude = o->m_originLongitude;
        m_sweepY = o->m_sweepY;
        for (int i = 0; i < 2; ++i) {
            m_xBounds[i] = o->m_xBounds[i];
            m_yBounds[i] = o->m_yBounds[i];
        }
        m_xScale = o->m_xScale;
        m_xOffset = o->m_xOffset;
        m_yScale = o->m_yScale;
        m_yOffset = o->m_yOffset;
        m_columns = o->m_columns;
    }
}

void CGOESABINavigation::Serialize(plat::Archive& ar)
{
    CNavigation::Serialize(ar);
    if (ar.IsStoring()) {
        // Storing uses the version 3 layout whatever was loaded, so the number is raised first; an
        // object read from a version 1 record would otherwise put the wrong number in front of its
        // fields.
        m_version = 3;
        ar << m_version << m_height << m_semiMajor << m_semiMinor << m_inverseFlattening << m_originLatitude
           << m_originLongitude << m_sweepY << m_xBounds[0] << m_xBounds[1] << m_yBounds[0] << m_yBounds[1]
           << m_xScale << m_xOffset << m_yScale << m_yOffset << m_columns;
        return;
    }
    ar >> m_version >> m_height >> m_semiMajor >> m_semiMinor >> m_inverseFlattening >> m_originLatitude >>
        m_originLongitude >> m_sweepY >> m_xBounds[0] >> m_xBounds[1] >> m_yBounds[0] >> m_yBounds[1] >>
        m_xScale >> m_xOffset >> m_yScale >> m_yOffset;
    // Version 1 records hold the two y bounds in the opposite order.
    if (m_version == 1)
        std::swap(m_yBounds[0], m_yBounds[1]);
    // Records before version 3 have no column count, so it is worked out from the raw width and
    // the x scale: a width of 56000 with a scale of 28 gives 2000. The bounds and scale must have
    // been read by then.
    if (m_version >= 3)
        ar >> m_columns;
    else
        m_columns = m_xScale ? int32_t(std::trunc(GetRawWidth() / double(m_xScale) + 0.5)) : 0;
    for (double v :
         {m_height, m_semiMajor, m_semiMinor, m_inverseFlattening, m_originLatitude, m_originLongitude})
        if (!std::isfinite(v) || std::fabs(v) > 1e9)
            Refuse("Damaged GOES ABI navigation: a projection value is not a number");
    // Zeros are let through, so that a navigation saved in its reset state can be loaded again.
    if (m_semiMajor < 0 || m_semiMinor < 0 || m_semiMinor > m_semiMajor || m_height < 0 || m_columns < 0)
        Refuse("Damaged GOES ABI navigation: impossible earth or grid");
}

bool CGOESABINavigation::Initialise(const void* source, intptr_t arg1, intptr_t arg2)
{
    Reset();
    if (!CNavigation::Initialise(source, arg1, arg2))
        return false;
    // The untyped source must really point to a CXRITNavigationSource, as nothing here can check
    // it.
    auto* src = static_cast<CXRITNavigationSource*>(const_cast<void*>(source));
    if (src->GetNavigationTypeCode() != 120)
        return false;
    std::string mapping = src->GetTextAttribute("grid_mapping");
    // The cast to unsigned char is needed because tolower is undefined for negative character
    // values.
    for (char& c : mapping)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (mapping != "goes_imager_projection")
        return false;
    // A missing attribute returns false and leaves the target untouched, which makes it different
    // from an attribute whose value is 0.
    auto number = [src](const char* name, double* out) {
        const std::string text = src->GetTextAttribute(name);
        if (text.empty())
            return false;
        *out = std::atof(text.c_str());
        return std::isfinite(*out);
    };
    // Turns radians into whole nanoradians, cutting off the fraction: -0.5 becomes -500000000. The
    // clamp comes before the cast because casting a double that does not fit an int32_t is
    // undefined; 2.5 ends at 2147483647.
    auto nano = [](double v) {
        const double n = std::trunc(v * 1e9);
        return int32_t(std::fmax(-2147483647.0, std::fmin(2147483647.0, n)));
    };
    if (!number("perspective_point_height", &m_height) || !number("semi_major_axis", &m_semiMajor) ||
        !number("semi_minor_axis", &m_semiMinor) || !number("inverse_flattening", &m_inverseFlattening) ||
        !number("latitude_of_projection_origin", &m_originLatitude) ||
        !number("longitude_of_projection_origin", &m_originLongitude))
        return false;
    const std::string sweep = src->GetTextAttribute("sweep_angle_axis");
    if (sweep.empty())
        return false;
    m_sweepY = std::tolower(static_cast<unsigned char>(sweep[0])) == 'y';
    double v = 0;
    int32_t* scaled[4] = {&m_xScale, &m_xOffset, &m_yScale, &m_yOffset};
    const char* names[4] = {"x_scale_factor", "x_add_offset", "y_scale_factor", "y_add_offset"};
    for (int i = 0; i < 4; ++i) {
        if (!number(names[i], &v))
            return false;
        *scaled[i] = nano(v);
    }
    // Inside the pair each array decays to a pointer, so writing through bounds fills the member
    // arrays themselves. The text holds two numbers parted by a comma; the first atof stops there
    // and the second starts just after it.
    for (auto [name, bounds] :
         {std::pair{"x_image_bounds", m_xBounds}, std::pair{"y_image_bounds", m_yBounds}}) {
        const std::string text = src->GetTextAttribute(name);
        const size_t comma = text.find(',');
        if (text.empty() || comma == std::string::npos)
            return false;
        bounds[0] = nano(std::atof(text.c_str()));
        bounds[1] = nano(std::atof(text.c_str() + comma + 1));
    }
    // Fewer lines than the whole image means the source is one segment of it. GetImageHeight works
    // from the y bounds and y scale, so this test has to come after both have been set.
    if (src->GetNavigationLines() < GetImageHeight()) {
        int k = 1, f = 1, l = 1, n = 1;
        src->GetSegmentNumbers(&k, &f, &l, &n);
        if (n > 0) {
            // R is the full y extent with both ends counted. Take bounds 1000 and 1, a negative y
            // scale and numbers k = 3, f = 1, l = 10, n = 10. R is 1000, s is 200 and t is 700, so
            // the bounds become 800 and 702.
            const int64_t R = std::llabs(int64_t(m_yBounds[1]) - m_yBounds[0]) + 1;
            if (k != f) {
                const int64_t s = int64_t(double(k - f) / n * R);
                const int64_t sign = m_yScale < 1 ? -1 : 1;
                m_yOffset = int32_t(m_yOffset + sign * s);
                m_yBounds[0] = int32_t(m_yBounds[0] + sign * s);
            }
            if (k < l) {
                const int64_t t = int64_t(double(l - k) / n * R);
                m_yBounds[1] = int32_t(m_yScale < 1 ? m_yBounds[1] + t + 1 : m_yBounds[1] - t - 1);
            }
        }
    }
    // Filled last: after an early return it still holds the zero from Reset, and IsValid reports
    // false.
    m_columns = src->GetNavigationColumns();
    return true;
}

bool CGOESABINavigation::IsValid() const
{
    return m_height > 0 && m_semiMajor > 0 && m_semiMinor > 0 && m_inverseFlattening > 0 && m_xScale != 0 &&
           m_yScale != 0 && m_columns > 0;
}

namespace {
// A side worked out from the stored scales; a scale so small that no int
// holds the side gives the largest one rather than an arbitrary number.
int ImageSide(double rawSide, double scale, double subsampling, double factor)
{
    // Rounds to whole pixels before applying subsampling and factor, then rounds again. A raw side
    // of 56000 with scale -28 gives 2000 pixels, and subsampling 2 with factor 1 makes that 1000.
    const double side = std::trunc(std::trunc(rawSide / std::fabs(scale) + 0.5) / subsampling * factor + 0.5);
    // A NaN fails the comparison and gives 0, so it never reaches the cast.
    return side >= 0 ? int(std::min(side, double(INT32_MAX))) : 0;
}
} // namespace

int CGOESABINavigation::GetImageWidth() const
{
    if (m_xScale == 0)
        return 0;
    return ImageSide(GetRawWidth(), double(m_xScale), m_subsampling, m_columnScale);
}

int CGOESABINavigation::GetImageHeight() const
{
    if (m_yScale == 0)
        return 0;
    return ImageSide(GetRawHeight(), double(m_yScale), m_subsampling, m_lineScale);
}

int CGOESABINavigation::GetRawWidth() const
{
    // The bounds are angles, so the width is their distance, without the + 1 of a pixel count.
    // They may lie at opposite ends of the int range: -2000000000 and 2000000000 are 4000000000
    // apart, which is worked out in 64 bits and cut to INT32_MAX.
    return int(std::min<int64_t>(INT32_MAX, std::llabs(int64_t(m_xBounds[1]) - m_xBounds[0])));
}
int CGOESABINavigation::GetRawHeight() const
{
    return int(std::min<int64_t>(INT32_MAX, std::llabs(int64_t(m_yBounds[1]) - m_yBounds[0])));
}
bool CGOESABINavigation::GetRawColumnRange(int* first, int* last) const
{
    if (first)
        *first = m_xBounds[0];
    if (last)
        *last = m_xBounds[1];
    return true;
}
bool CGOESABINavigation::GetRawLineRange(int* first, int* last) const
{
    // The bounds are handed out as stored, so first can be greater than last when lines run
    // towards smaller angles.
    if (first)
        *first = m_yBounds[0];
    if (last)
        *last = m_yBounds[1];
    return true;
}
bool CGOESABINavigation::IsRawColumnInside(int c) const
{
    // Sorts the bounds first, because either one may be the smaller.
    return std::min(m_xBounds[0], m_xBounds[1]) <= c && c <= std::max(m_xBounds[0], m_xBounds[1]);
}
bool CGOESABINavigation::IsRawLineInside(int l) const
{
    return std::min(m_yBounds[0], m_yBounds[1]) <= l && l <= std::max(m_yBounds[0], m_yBounds[1]);
}

bool CGOESABINavigation::GetScaleRatio(const CNavigation* other, double* columnRatio, double* lineRatio) const
{
    auto* o = dynamic_cast<const CGOESABINavigation*>(other);
    // The scales of this object are the divisors, so they alone are tested for zero. A scale of 28
    // in the other navigation against 14 here gives a ratio of 2.
    if (!IsSameType(other) || !o || m_xScale == 0 || m_yScale == 0)
        return false;
    if (columnRatio)
        *columnRatio = double(o->m_xScale) / m_xScale;
    if (lineRatio)
        *lineRatio = double(o->m_yScale) / m_yScale;
    return true;
}

bool CGOESABINavigation::ConvertRawPixel(int column, int line, const CNavigation* other, int out[2])
{
    if (!IsSameType(other) || !out)
        return false;
    out[0] = int(int64_t(m_rawColumnOrigin) + column - other->m_rawColumnOrigin);
    out[1] = int(int64_t(m_rawLineOrigin) + line - other->m_rawLineOrigin);
    return true;
}

bool CGOESABINavigation::ImageToRaw(int column, int line, int out[2])
{
    if (!CNavigation::ImageToRaw(column, line, out))
        return false;
    // Scale times pixel plus offset gives the scan angle, then the raw origin is added. With scale
    // 56, offset -1000 and origin 0, pixel 10 lies at -440. The 64-bit sum lets the test below
    // catch a result that no int holds.
    const int64_t x = int64_t(m_xScale) * out[0] + m_xOffset + m_rawColumnOrigin;
    const int64_t y = int64_t(m_yScale) * out[1] + m_yOffset + m_rawLineOrigin;
    if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX)
        return false;
    out[0] = int(x);
    out[1] = int(y);
    return true;
}

bool CGOESABINavigation::RawToImage(double column, double line, double* x, double* y)
{
    if (m_xScale == 0 || m_yScale == 0)
        return false;
    // The inverse of ImageToRaw before rounding; the zero test above protects the two divisions.
    return CNavigation::RawToImage((column - m_rawColumnOrigin - m_xOffset) / m_xScale,
                                   (line - m_rawLineOrigin - m_yOffset) / m_yScale, x, y);
}

bool CGOESABINavigation::RawToImagePixel(int column, int line, int out[2])
{
    if (m_xScale == 0 || m_yScale == 0 || !out)
        return false;
    // Drops the fraction towards zero: with scale 56, offset -1000 and origin 0, raw -410 gives
    // 590 / 56, about 10.5, and so pixel 10.
    const double c = std::trunc((double(column) - m_rawColumnOrigin - m_xOffset) / m_xScale);
    const double l = std::trunc((double(line) - m_rawLineOrigin - m_yOffset) / m_yScale);
    if (!FitsPixel(c) || !FitsPixel(l))
        return false;
    return CNavigation::RawToImagePixel(int(c), int(l), out);
}

bool CGOESABINavigation::PixelToIndex(int column, int line, unsigned* index)
{
    // A raw pixel whose image pixel no int holds is left at a place that has no index.
    int p[2] = {INT32_MIN, INT32_MIN};
    if (!index || m_columns <= 0)
        return false;
    RawToImagePixel(column, line, p);
    const int64_t i = int64_t(m_columns) * p[1] + p[0];
    *index = unsigned(i);
    return i >= 0 && i <= INT32_MAX;
}

bool CGOESABINavigation::IndexToPixel(int index, int out[2])
{
    if (!out || m_columns <= 0)
        return false;
    return ImageToRaw(index % m_columns, index / m_columns, out);
}

bool CGOESABINavigation::LatLonToRaw(double lat, double lon, double* column, double* line)
{
    if (!Fold(lat, lon) || !(m_semiMinor > 0) || !(m_inverseFlattening > 0))
        return false;
    const double a = m_semiMajor, b = m_semiMinor, H = m_semiMajor + m_height;
    const double f = 1 / m_inverseFlattening, e2 = (2 - f) * f;
    // Geocentric latitude, from which rc gives the distance of the surface from the earth's
    // centre.
    const double c = std::atan((b * b) / (a * a) * std::tan(lat / kDegrees));
    const double cc = std::cos(c);
    const double rc = b / std::sqrt(1 - e2 * cc * cc);
    const double d = (lon - m_originLongitude) / kDegrees;
    const double sx = H - rc * cc * std::cos(d), sy = -rc * cc * std::sin(d), sz = rc * std::sin(c);
    // True for points on the side facing the satellite. Without it a point behind the earth would
    // get the angles of a line of sight that meets the near side first.
    if (!(H * (H - sx) >= (a * a) / (b * b) * sz * sz + sy * sy))
        return false;
    const double s = std::sqrt(sx * sx + sy * sy + sz * sz);
    // The factor 1e9 turns radians into the nanoradians of raw pixels; RawToLatLon divides by the
    // same number.
    const double x = std::asin(-sy / s) * 1e9, y = std::atan(sz / sx) * 1e9;
    if (!std::isfinite(x) || !std::isfinite(y))
        return false;
    if (column)
        *column = x;
    if (line)
        *line = y;
    return true;
}

bool CGOESABINavigation::RawToLatLon(int column, int line, double* lat, double* lon)
{
    if (!(m_semiMinor > 0))
        return false;
    const double x = column / 1e9, y = line / 1e9;
    const double a = m_semiMajor, b = m_semiMinor, H = m_semiMajor + m_height;
    const double cx = std::cos(x), sx_ = std::sin(x), cy = std::cos(y), sy_ = std::sin(y);
    const double A = sx_ * sx_ + cx * cx * (cy * cy + (a * a) / (b * b) * sy_ * sy_);
    const double B = -2 * H * cx * cy, C = H * H - a * a;
    // The smaller root is the near crossing with the ellipsoid. A line of sight that misses the
    // earth makes the square root NaN, which the next test turns into false.
    const double rs = (-B - std::sqrt(B * B - 4 * A * C)) / (2 * A);
    if (std::isnan(rs))
        return false;
    // With both outputs null the call is a plain test of whether the pixel lies on the earth.
    if (!lat && !lon)
        return true;
    const double sx = rs * cx * cy, sy = -rs * sx_, sz = rs * cx * sy_;
    const double la = std::atan((a * a) / (b * b) * sz / std::sqrt((H - sx) * (H - sx) + sy * sy)) * kDegrees;
    const double lo = WrapLongitude(m_originLongitude - std::atan(sy / (H - sx)) * kDegrees);
    if (lat)
        *lat = la;
    if (lon)
        *lon = lo;
    return true;
}

double CGOESABINavigation::SatelliteDistanceKm() const
{
    // The axes and height are in metres: 6378137 + 35786023 gives 42164.16 km from the earth's
    // centre.
    return (m_semiMajor + m_height) / 1000.0;
}

bool CGOESABINavigation::GetSatelliteAngles(double lat, double lon, double* zenith, double* azimuth)
{
    // The attributes are in metres; the view angles want kilometres.
    return ComputeSatelliteViewAngles(lat, lon, m_originLatitude, m_originLongitude, SatelliteDistanceKm(),
                                      zenith, azimuth);
}

// GOES LRIT --------------------------------------------------------------------------

CGOESLRITNavigation::CGOESLRITNavigation()
{
    m_type = navGOESLRIT;
}

CGOESLRITNavigation::CGOESLRITNavigation(const CGOESLRITNavigation& other) : CXRITNavigation()
{
    m_type = navGOESLRIT;
    Assign(other);
}

void CGOESLRITNavigation::Assign(const CNavigation& other)
{
    CXRITNavigation::Assign(other);
    if (auto* o = dynamic_cast<const CGOESLRITNavigation*>(&other))
        m_segment = o->m_segment;
}

int CGOESLRITNavigation::Reset()
{
    CXRITNavigation::Reset();
    m_segment = CXRITNavigationSource::GOESSegment();
    return 0;
}

bool CGOESLRITNavigation::Initialise(const void* source, intptr_t arg1, intptr_t arg2)
{
    // Cleared before the base class runs, so that a failed start does not keep the segment of an
    // earlier image.
    m_segment = CXRITNavigationSource::GOESSegment();
    if (!CXRITNavigation::Initialise(source, arg1, arg2))
        return false;
    auto* src = static_cast<CXRITNavigationSource*>(const_cast<void*>(source));
    const int product = src->GetNOAAProduct();
    // Set after the base Initialise has returned, so that the base class cannot replace it.
    if (product == 7 || (product >= 10 && product <= 15))
        m_lineScale = 1.748;
    // For other products the segment keeps the default values given at the top.
    if (product == 43 && src->IsImageProduct())
        src->GetGOESSegment(&m_segment);
    return true;
}

void CGOESLRITNavigation::Serialize(plat::Archive& ar)
{
    CXRITNavigation::Serialize(ar);
    // m_recordVersion belongs to the base record, so it can be tested only after the base
    // Serialize. The same test guards storing and loading; older records hold no segment, and
    // loading one leaves m_segment unchanged.
    if (m_recordVersion < 5)
        return;
    auto& s = m_segment;
    if (ar.IsStoring()) {
        ar << int32_t(2) << s.type << s.length << s.imageId << s.sequence << s.startColumn << s.startLine
           << s.segments << s.columns << s.lines;
        return;
    }
    int32_t version = 0;
    ar >> version;
    // Set to defaults first, so that a segment record below version 2 does not leave old values
    // behind.
    s = CXRITNavigationSource::GOESSegment();
    if (version >= 2)
        ar >> s.type >> s.length >> s.imageId >> s.sequence >> s.startColumn >> s.startLine >> s.segments >>
            s.columns >> s.lines;
}

bool CGOESLRITNavigation::ImageToRaw(int column, int line, int out[2])
{
    if (!CXRITNavigation::ImageToRaw(column, line, out))
        return false;
    out[1] -= Shift();
    return true;
}

bool CGOESLRITNavigation::RawToImage(double column, double line, double* x, double* y)
{
    return CXRITNavigation::RawToImage(column, line + Shift(), x, y);
}

bool CGOESLRITNavigation::RawToImagePixel(int column, int line, int out[2])
{
    return CXRITNavigation::RawToImagePixel(column, line + Shift(), out);
}

bool CGOESLRITNavigation::PixelToIndex(int column, int line, unsigned* index)
{
    // The base class numbers pixels by its own lines, so the shift is added before the call and
    // taken off again in IndexToPixel.
    return CXRITNavigation::PixelToIndex(column, line + Shift(), index);
}

bool CGOESLRITNavigation::IndexToPixel(int index, int out[2])
{
    if (!CXRITNavigation::IndexToPixel(index, out))
        return false;
    out[1] -= Shift();
    return true;
}
