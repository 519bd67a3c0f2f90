/*
 * Converts between image pixels and latitude/longitude for images drawn on a map projection. An
 * image position goes through the base class to raw pixels, is shifted so that raw (0, 0) is the
 * projection origin, scaled to metres and handed to the inverse projection; the way back runs the
 * same steps in reverse. The projection's working state is built from the settings at first use
 * and kept in m_state, so code that changes a setting has to clear m_projectionInitialised. The
 * rest stores and loads the settings and writes them as ENVI header text.
 */
#include "navigation/CartographicNavigation.h"

#include "platform/base/Archive.h"
#include "platform/base/Format.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {
constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr double kNorthingBound = 10005.97260168349; // km, a quarter meridian

struct ProjectionName {
    int code;
    const char* name;
};

// Entries are found by their code and not by position, so gaps in the numbering do no harm. A code
// without an entry is named "Unknown".
const ProjectionName kProjectionNames[] = {
    {3, "Albers Conical Equal Area"},
    {4, "Lambert Conformal Conic"},
    {5, "Mercator"},
    {6, "Polar Stereographic"},
    {7, "Polyconic"},
    {10, "Stereographic"},
    {11, "Lambert Azimuthal Equal Area"},
    {12, "Azimuthal Equidistant"},
    {13, "Gnomonic"},
    {14, "Orthographic"},
    {16, "Sinusiodal (Sanson-Flamsteed)"},
    {17, "Equirectangular"},
    {18, "Miller Cylindrical"},
    {19, "Van der Grinten"},
    {21, "Robinson"},
    {25, "Mollweide"},
    {27, "Hammer"},
    {28, "Wagner IV"},
    {29, "Wagner VII"},
};

// Longitudes one turn out of range come back once; anything further stays out.
double WrapLongitudeOnce(double lon)
{
    // 190 becomes -170. 600 becomes 240, which is still out of range, and ForwardRaw then refuses
    // it.
    if (lon > 180.0)
        return lon - 360.0;
    if (lon < -180.0)
        return lon + 360.0;
    return lon;
}

bool CodeIn(int code, std::initializer_list<int> codes)
{
    for (int c : codes)
        if (c == code)
            return true;
    return false;
}
} // namespace

CCartographicNavigation::CCartographicNavigation()
{
    m_type = navCartographic;
    // The base constructor has just set its own fields, so only the fields of this class are reset
    // here.
    ResetFields(false);
}

CCartographicNavigation::CCartographicNavigation(const CCartographicNavigation& other) : CNavigation()
{
    m_type = navCartographic;
    ResetFields(false);
    // Assign copies the base part too, which is why the base class is default-constructed above
    // instead of copied.
    Assign(other);
}

CCartographicNavigation& CCartographicNavigation::operator=(const CCartographicNavigation& other)
{
    if (this != &other)
        Assign(other);
    return *this;
}

CCartographicNavigation::~CCartographicNavigation() = default;

// Gives the settings usable defaults: Mercator on WGS 84 with 5 km pixels, and the reference pixel
// in the middle of a 1000 by 1000 map. The constructors pass false to leave the base fields alone,
// Reset passes true.
void CCartographicNavigation::ResetFields(bool withBase)
{
    if (withBase)
        CNavigation::Reset();
    m_projectionInitialised = false;
    m_projectionCode = 5;
    m_firstParallel = m_secondParallel = m_originLatitude = m_centralMeridian = 0;
    m_falseEasting = m_falseNorthing = 0;
    m_spheroidCode = 12;
    m_width = m_height = 1000;
    m_pixelSize = 5.0;
    m_referenceColumn = m_referenceLine = 500;
    std::memset(m_parameters, 0, sizeof m_parameters);
    ClearProjectionState(&m_state);
}

int CCartographicNavigation::Reset()
{
    ResetFields(true);
    return 0;
}

void CCartographicNavigation::Assign(const CNavigation& other)
{
    CNavigation::Assign(other);
    // A navigation of another type hands over only its base fields; the map settings of this
    // object then stay as they are.
    if (const auto* o = dynamic_cast<const CCartographicNavigation*>(&other)) {
        m_projectionCode = o->m_projectionCode;
        m_firstParallel = o->m_firstParallel;
        m_secondParallel = o->m_secondParallel;
        m_originLatitude = o->m_originLatitude;
        m_centralMeridian = o->m_centralMeridian;
        m_falseEasting = o->m_falseEasting;
        m_falseNorthing = o->m_falseNorthing;
        m_spheroidCode = o->m_spheroidCode;
        m_width = o->m_width;
        m_height = o->m_height;
        m_pixelSize = o->m_pixelSize;
        m_referenceColumn = o->m_referenceColumn;
        m_referenceLine = o->m_referenceLine;
    }
    // The projection state is not copied. Clearing the flag makes this object build its own state
    // from the new settings at its next conversion.
    m_projectionInitialised = false;
}

// Storing and loading have to keep the same field order, with the central meridian ahead of the
// origin latitude. A new field needs a higher version number and a test for it on loading, or
// older records would be read out of step.
void CCartographicNavigation::Serialize(plat::Archive& ar)
{
    CNavigation::Serialize(ar);
    if (ar.IsStoring()) {
        ar << int32_t(3) << m_projectionCode << m_firstParallel << m_secondParallel << m_centralMeridian
           << m_originLatitude << m_falseEasting << m_falseNorthing << m_spheroidCode << m_width << m_height
           << m_pixelSize;
        // Five reserved numbers hold their place in the record. The loading branch reads and drops
        // them, so both loops need the same count.
        for (int i = 0; i < 5; ++i)
            ar << 0.0;
        ar << m_referenceColumn << m_referenceLine;
        return;
    }
    int32_t version = 0;
    ar >> version >> m_projectionCode >> m_firstParallel >> m_secondParallel >> m_centralMeridian >>
        m_originLatitude >> m_falseEasting >> m_falseNorthing >> m_spheroidCode >> m_width >> m_height >>
        m_pixelSize;
    double reserved;
    for (int i = 0; i < 5; ++i)
        ar >> reserved;
    // Version 1 records end before the reference pixel. For them it is the middle of the map, so a
    // width of 1000 gives column 500, and the image origin read by the base class is replaced by
    // zero.
    if (version >= 2) {
        ar >> m_referenceColumn >> m_referenceLine;
    } else {
        m_referenceColumn = m_width >> 1;
        m_referenceLine = m_height >> 1;
        m_imageOriginColumn = 0;
        m_imageOriginLine = 0;
    }
    // A map's pixels and the projection origin's pixel are worked out in
    // ints: sizes and references no map reaches are damage.
    constexpr int64_t kSideLimit = int64_t(1) << 24, kReferenceLimit = int64_t(1) << 26;
    // A side may be 0 to 16,777,216 pixels. The reference may lie up to 67,108,864 pixels away in
    // either direction, because the projection origin can be far outside the map. Widening to 64
    // bits before taking the absolute value keeps the lowest int from overflowing.
    if (m_width < 0 || m_width > kSideLimit || m_height < 0 || m_height > kSideLimit ||
        std::llabs(int64_t(m_referenceColumn)) > kReferenceLimit ||
        std::llabs(int64_t(m_referenceLine)) > kReferenceLimit)
        throw plat::ArchiveException(plat::ArchiveException::badSchema,
                                     "Damaged navigation: the map's size or reference pixel is out of range");
    // Older records kept the central meridian west positive.
    if (version < 3)
        m_centralMeridian = -m_centralMeridian;
    m_projectionInitialised = false;
}

// Packs an angle as degrees times 1,000,000 plus minutes times 1,000 plus seconds, the form the
// projection setup takes its angles in. Truncation towards zero gives all three parts the sign of
// the angle: -75.5 splits into -75 degrees and -30 minutes and becomes -75030000.
double CCartographicNavigation::DegreesToPackedDMS(double degrees)
{
    const double d = std::trunc(degrees);
    const double mFull = (degrees - d) * 60.0;
    const double m = std::trunc(mFull);
    return m * 1000.0 + d * 1000000.0 + (mFull - m) * 60.0;
}

// Builds the forward and then the inverse projection in the same state, and sets the flag only if
// both report status 0. The angles go in as packed degrees, the false origin in metres although
// the settings hold kilometres. Parameters are passed for each projection code alike, whether or
// not that projection uses them.
bool CCartographicNavigation::InitialiseProjection()
{
    m_projectionInitialised = false;
    std::memset(m_parameters, 0, sizeof m_parameters);
    m_parameters[2] = DegreesToPackedDMS(m_firstParallel);
    m_parameters[3] = DegreesToPackedDMS(m_secondParallel);
    m_parameters[4] = DegreesToPackedDMS(m_centralMeridian);
    m_parameters[5] = DegreesToPackedDMS(m_originLatitude);
    m_parameters[6] = m_falseEasting * 1000.0;
    m_parameters[7] = m_falseNorthing * 1000.0;
    ClearProjectionState(&m_state);
    long status = 0;
    ProjectionForwardInit(m_projectionCode, 0, m_parameters, m_spheroidCode, &status, &m_state);
    if (status == 0) {
        ProjectionInverseInit(m_projectionCode, 0, m_parameters, m_spheroidCode, &status, &m_state);
        if (status == 0)
            m_projectionInitialised = true;
    }
    return m_projectionInitialised;
}

// A failed setup leaves the flag clear, so the next call tries again; correcting a setting is
// enough to recover.
bool CCartographicNavigation::EnsureProjection()
{
    if (!m_projectionInitialised)
        InitialiseProjection();
    return m_projectionInitialised;
}

// The base class gives raw pixels counted in the image's own frame; subtracting the reference
// pixel afterwards counts them from the projection origin. Raw values from here are what
// RawToLatLon expects. The projection is checked first, so settings that cannot be used fail here
// already.
bool CCartographicNavigation::ImageToRaw(int column, int line, int out[2])
{
    if (!EnsureProjection())
        return false;
    if (!CNavigation::ImageToRaw(column, line, out))
        return false;
    out[0] -= m_referenceColumn;
    out[1] -= m_referenceLine;
    return true;
}

// Undoes the shift of ImageToRaw before the base class sees the position: with the reference at
// 500, raw column -500 is passed on as 0.
bool CCartographicNavigation::RawToImage(double column, double line, double* x, double* y)
{
    if (!EnsureProjection())
        return false;
    return CNavigation::RawToImage(column + m_referenceColumn, line + m_referenceLine, x, y);
}

bool CCartographicNavigation::RawToImagePixel(int column, int line, int out[2])
{
    if (!EnsureProjection())
        return false;
    return CNavigation::RawToImagePixel(column + m_referenceColumn, line + m_referenceLine, out);
}

// The inverse function is tested here because InverseRaw calls it without looking. The batch
// conversion makes the same test once for a whole line.
bool CCartographicNavigation::RawToLatLon(int column, int line, double* lat, double* lon)
{
    if (!EnsureProjection() || !m_state.inverse)
        return false;
    return InverseRaw(column, line, lat, lon);
}

// Needs a projection that is set up and has an inverse. Lines count downwards while northing
// counts upwards, hence the minus sign: with 5 km pixels, raw column 10 and line -20 become x =
// 50,000 m and y = 100,000 m. Either output may be null, and nothing is written on failure.
bool CCartographicNavigation::InverseRaw(int column, int line, double* lat, double* lon)
{
    double lonRad = 0, latRad = 0;
    const double x = column * m_pixelSize * 1000.0;
    const double y = -line * m_pixelSize * 1000.0;
    if (m_state.inverse(x, y, &lonRad, &latRad, &m_state) != 0)
        return false;
    // Some inverses have no domain test and give non-numbers outside the map.
    if (!std::isfinite(lonRad) || !std::isfinite(latRad))
        return false;
    if (lat)
        *lat = latRad * kDegreesPerRadian;
    if (lon)
        *lon = WrapLongitudeOnce(lonRad * kDegreesPerRadian);
    return true;
}

bool CCartographicNavigation::LatLonToRaw(double lat, double lon, double* column, double* line)
{
    if (!EnsureProjection())
        return false;
    return ForwardRaw(lat, lon, column, line);
}

// The mirror of InverseRaw, with fractional raw pixels as its result, so that the caller chooses
// the rounding. At 5 km per pixel an easting of 50,000 m is column 10. Places outside the latitude
// and longitude range, or without a finite map position, are refused before anything is written.
bool CCartographicNavigation::ForwardRaw(double lat, double lon, double* column, double* line)
{
    lon = WrapLongitudeOnce(lon);
    if (lat < -90.0 || lat > 90.0 || lon < -180.0 || lon > 180.0)
        return false;
    double X = 0, Y = 0;
    if (!Forward(lat, lon, &X, &Y) || !std::isfinite(X) || !std::isfinite(Y))
        return false;
    if (column)
        *column = X / (m_pixelSize * 1000.0);
    if (line)
        *line = -Y / (m_pixelSize * 1000.0);
    return true;
}

bool CCartographicNavigation::Forward(double lat, double lon, double* x, double* y)
{
    // The projection functions take radians with the longitude first, and return 0 on success.
    return m_state.forward &&
           m_state.forward(lon / kDegreesPerRadian, lat / kDegreesPerRadian, x, y, &m_state) == 0;
}

void CCartographicNavigation::ImageLineToLatLon(int line, int firstColumn, int count, double* lat,
                                                double* lon, bool* ok)
{
    // Setup and reversal are the same for the whole line, so they are worked out once outside the
    // loop. If the projection is not ready, the loop still runs and marks each entry as failed.
    const bool ready = EnsureProjection() && m_state.inverse;
    const bool columnReversed = IsColumnReversed(), lineReversed = IsLineReversed();
    for (int i = 0; i < count; ++i) {
        int raw[2];
        // ImageToRawWith works without the reference pixel, so it is subtracted here as ImageToRaw
        // does, and the crop offset is added by hand. An entry that fails keeps its old lat and
        // lon values.
        ok[i] = ready &&
                ImageToRawWith(firstColumn + i + m_cropColumnOffset, line + m_cropLineOffset, columnReversed,
                               lineReversed, raw) &&
                InverseRaw(raw[0] - m_referenceColumn, raw[1] - m_referenceLine, &lat[i], &lon[i]);
    }
}

void CCartographicNavigation::LatLonToImagePixels(int count, const double* lat, const double* lon,
                                                  int* columns, int* lines, bool* ok)
{
    const bool ready = EnsureProjection();
    const bool columnReversed = IsColumnReversed(), lineReversed = IsLineReversed();
    const int width = GetImageWidth(), height = GetImageHeight();
    for (int i = 0; i < count; ++i) {
        // The ok array is input as well as output: an entry that arrives as false is skipped and
        // its column and line stay untouched.
        if (!ok[i])
            continue;
        double column = 0, line = 0;
        int pixel[2] = {0, 0};
        // The cell that holds the place: the nearest pixel (see HasCentredCells).
        ok[i] = ready && ForwardRaw(lat[i], lon[i], &column, &line) && FitsPixel(column) && FitsPixel(line) &&
                RawToImagePixelWith(static_cast<int>(std::floor(column + 0.5)) + m_referenceColumn,
                                    static_cast<int>(std::floor(line + 0.5)) + m_referenceLine, columnReversed,
                                    lineReversed, width, height, pixel);
        // These are written even when the conversion failed, so a column and line mean something
        // only where ok is still true.
        columns[i] = pixel[0] - m_cropColumnOffset;
        lines[i] = pixel[1] - m_cropLineOffset;
    }
}

bool CCartographicNavigation::LatLonToProjected(double lat, double lon, double* x, double* y,
                                                bool includeFalseOrigin)
{
    if (!EnsureProjection())
        return false;
    double X = 0, Y = 0;
    if (!Forward(lat, lon, &X, &Y))
        return false;
    // The projection's own result contains the false origin, which is kept in kilometres and so is
    // scaled before it is taken off.
    if (!includeFalseOrigin) {
        X -= m_falseEasting * 1000.0;
        Y -= m_falseNorthing * 1000.0;
    }
    if (x)
        *x = X;
    if (y)
        *y = Y;
    return true;
}

// Finds the map position of the middle pixel by going to latitude/longitude and back, then steps
// out to the edges by whole pixels. The edges are the centres of the outermost pixels, not their
// outer borders: with 1000 columns of 5 km the middle is column 500, left is 2,500 km west of it
// and right 2,495 km east. Fails if the middle pixel has no place on the earth.
bool CCartographicNavigation::GetMapExtent(double* left, double* top, double* right, double* bottom,
                                           double* centreX, double* centreY, int* centreColumn,
                                           int* centreLine, bool includeFalseOrigin)
{
    const int cc = m_width / 2, cl = m_height / 2;
    double lat, lon;
    if (!ImageToLatLon(cc, cl, &lat, &lon))
        return false;
    double X = 0, Y = 0;
    // If the middle cannot be projected forward, the extent is laid around (0, 0) instead of
    // failing.
    if (!LatLonToProjected(lat, lon, &X, &Y, includeFalseOrigin))
        X = Y = 0;
    const double p = m_pixelSize * 1000.0;
    if (left)
        *left = X - p * cc;
    if (top)
        *top = Y + p * cl;
    if (right)
        *right = X + p * (m_width - cc - 1);
    if (bottom)
        *bottom = Y - p * (m_height - cl - 1);
    if (centreX)
        *centreX = X;
    if (centreY)
        *centreY = Y;
    if (centreColumn)
        *centreColumn = cc;
    if (centreLine)
        *centreLine = cl;
    return true;
}

// Searches in 10 km steps for the false northing that brings the reference pixel to the origin
// latitude. Each step changes a projection parameter, so the state is rebuilt for each try. The
// projections listed first take no false northing and keep 0.
void CCartographicNavigation::AdjustFalseNorthing()
{
    m_falseNorthing = 0;
    if (CodeIn(m_projectionCode, {3, 4, 7, 10, 11, 12, 13, 14})) {
        m_projectionInitialised = false;
        return;
    }
    double step;
    // A negative false northing moves the reference pixel north on the map, which is the way to a
    // northern origin latitude from the equator. Polar stereographic starts at the pole and has to
    // move towards the equator, so its signs are the other way round and its test below is for a
    // latitude that has become small enough.
    if (m_projectionCode == 6)
        step = m_originLatitude >= 0 ? 10.0 : -10.0;
    else
        step = m_originLatitude >= 0 ? -10.0 : 10.0;
    double offset = 0;
    for (;;) {
        m_projectionInitialised = false;
        m_falseNorthing = offset;
        double lat = 0, lon = 0;
        bool done;
        // A pixel without a position ends the search too, since going further would leave the map.
        if (!ImageToLatLon(m_referenceColumn, m_referenceLine, &lat, &lon))
            done = true;
        else if (m_projectionCode == 6)
            done = std::fabs(lat) <= std::fabs(m_originLatitude);
        else
            done = std::fabs(lat) >= std::fabs(m_originLatitude);
        // The step is added before the result is tested, so the value kept lies one step beyond
        // the one that met the latitude: success at -4000 leaves -4010. Upwards the search gives
        // up at 10010, the first multiple of 10 above the bound.
        if (offset < kNorthingBound) {
            offset += step;
            if (done)
                break;
        } else {
            break;
        }
        // The downward search has no natural end when the latitude is never
        // reached; stop it at the same distance as the upward one.
        if (offset <= -kNorthingBound - 10.0)
            break;
    }
    // The last trial value differs from the final one, so the state built for it must not be
    // reused.
    m_falseNorthing = offset;
    m_projectionInitialised = false;
}

std::string CCartographicNavigation::GetProjectionNameOfCode(int code)
{
    for (const auto& entry : kProjectionNames)
        if (entry.code == code)
            return entry.name;
    return "Unknown";
}

std::string CCartographicNavigation::GetSpheroidName(int code)
{
    // A code outside the spheroid table gives a null pointer, from which a std::string must not be
    // made.
    const char* name = GetSpheroidTableName(code);
    return name ? name : "Unknown";
}

std::string CCartographicNavigation::GetProjectionAndEllipsoidName() const
{
    return plat::Format("%s (%s)", GetProjectionName().c_str(), GetEllipsoidName().c_str());
}

std::string CCartographicNavigation::GetProjectionDescription()
{
    return plat::Format("%s projection", GetProjectionAndEllipsoidName().c_str());
}

bool CCartographicNavigation::GetEllipsoidAxes(double* a, double* b, double* r, bool* sphere,
                                               double* squaredEccentricity)
{
    if (!a || !b || !r || !sphere)
        return false;
    // The result need not be tested: the parameters are filled in before the setup can fail, and
    // the axes are read from those and the spheroid code.
    if (!m_projectionInitialised)
        InitialiseProjection();
    GetSpheroidAxes(m_spheroidCode, m_parameters, a, b, r);
    // The writers of other formats need the earth model the projection really uses: the sphere
    // of radius R for the spherical projections, the ellipsoid with its eccentricity otherwise.
    const bool isSphere = !UsesEllipsoid();
    *sphere = isSphere;
    // The squared eccentricity is 1 - (b/a)², about 0.00669 for WGS 84, and 0 when the projection
    // works on a sphere.
    if (squaredEccentricity)
        *squaredEccentricity = isSphere ? 0.0 : 1.0 - (*b / *a) * (*b / *a);
    return true;
}

// Translates a projection code to the number ENVI uses for it. Codes from 12 upwards keep their
// number, the lower ones are mapped one by one, and -1 marks a code without an ENVI number.
int CCartographicNavigation::GetENVIProjectionType(int code)
{
    switch (code) {
    case 3:
        return 9;
    case 4:
        return 4;
    case 5:
        return 20;
    case 6:
        return 31;
    case 7:
        return 10;
    case 10:
        return 35;
    case 11:
        return 36;
    case 12:
    case 13:
    case 14:
    case 16:
    case 17:
    case 18:
    case 19:
    case 21:
    case 25:
    case 27:
    case 28:
    case 29:
        return code;
    default:
        return -1;
    }
}

// A spheroid code without a name here gives an empty text. The lists made from it then hold an
// empty field, so the fields after it keep their position.
std::string CCartographicNavigation::GetENVIDatumName(int code)
{
    switch (code) {
    case 0:
        return "Clarke 1866";
    case 1:
        return "Clarke 1880";
    case 2:
        return "Bessel 1841";
    case 3:
        return "New International";
    case 4:
        return "International";
    case 5:
        return "WGS 72";
    case 6:
        return "Everest";
    case 7:
        return "WGS 66";
    case 8:
        return "GRS 80";
    case 9:
        return "Airy";
    case 10:
        return "Modified Everest";
    case 11:
        return "Modified Airy";
    case 12:
        return "WGS 84";
    case 13:
        return "Southeast Asia";
    case 14:
        return "Australian National";
    case 15:
        return "Krassovsky";
    case 16:
        return "Hough";
    case 17:
        return "Mercury";
    case 27:
        return "Helmert 1906";
    case 29:
        return "South American 1969";
    case 30:
        return "WGS 60";
    default:
        return {};
    }
}

// The fields are told apart by position alone, so each group of projections has its own fixed
// list. Codes 3 to 7 give both axes a and b, the others the single radius r; the last group has no
// origin latitude. A new projection code must be added to one of the groups.
std::string CCartographicNavigation::FormatENVIProjectionText(double a, double b, double r) const
{
    const int T = GetENVIProjectionType();
    const std::string D = GetENVIDatumName(m_spheroidCode);
    const std::string N = GetProjectionName();
    const double fe = m_falseEasting * 1000.0, fn = m_falseNorthing * 1000.0;
    std::string text;
    const int c = m_projectionCode;
    if (CodeIn(c, {3, 4}))
        text = plat::Format("%d, %.8f, %.8f, %.8f, %.8f, %.8f, %.8f, %.8f, %.8f, %s, %s", T, a, b,
                            m_originLatitude, m_centralMeridian, fe, fn, m_firstParallel, m_secondParallel,
                            D.c_str(), N.c_str());
    else if (CodeIn(c, {5, 6, 7}))
        text = plat::Format("%d, %.8f, %.8f, %.8f, %.8f, %.8f, %.8f, %s, %s", T, a, b, m_originLatitude,
                            m_centralMeridian, fe, fn, D.c_str(), N.c_str());
    else if (CodeIn(c, {10, 11}))
        text =
            plat::Format("%d, %.8f, %.8f, %.8f, %.8f, %.8f, %.8f, %.8f, %s, %s", T, r, m_originLatitude,
                         m_centralMeridian, fe, fn, m_firstParallel, m_secondParallel, D.c_str(), N.c_str());
    else if (CodeIn(c, {12, 13, 14, 17, 19}))
        text = plat::Format("%d, %.8f, %.8f, %.8f, %.8f, %.8f, %s", T, r, m_originLatitude, m_centralMeridian,
                            fe, fn, N.c_str());
    else if (CodeIn(c, {16, 18, 21, 25, 27, 28, 29}))
        text = plat::Format("%d, %.8f, %.8f, %.8f, %.8f, %s", T, r, m_centralMeridian, fe, fn, N.c_str());
    // A code in none of the groups leaves the text empty, without a units entry.
    if (!text.empty())
        text += ", units=Meters";
    return text;
}

std::string CCartographicNavigation::GetENVIProjectionText()
{
    double a, b, r, e2;
    bool sphere;
    if (!GetEllipsoidAxes(&a, &b, &r, &sphere, &e2))
        return {};
    return FormatENVIProjectionText(a, b, r);
}

std::string CCartographicNavigation::GetENVIMapInfo()
{
    const double p = m_pixelSize * 1000.0;
    // ENVI counts the tie pixel from 1 at the outer corner of the first pixel, while raw (0, 0) is
    // the centre of the image pixel that holds the raw origin: give the map coordinates of the
    // tie pixel itself, so that other programs place the image where the navigation does.
    const int tieColumn = m_width / 2, tieLine = m_height / 2;
    double originColumn = 0, originLine = 0;
    // The base version is called directly because the reference pixel is already in the arguments;
    // this class's own RawToImage would add it a second time.
    CNavigation::RawToImage(m_referenceColumn, m_referenceLine, &originColumn, &originLine);
    // With 1000 columns, 5 km pixels and the origin at column 500, the tie column is 500 and tieX
    // is (500 - 1.5 - 500) * 5000 = -7,500 m. One of the 1.5 pixels is for counting from 1, the
    // half for going from the pixel's centre to its corner.
    const double tieX = (tieColumn - 1.5 - originColumn) * p;
    const double tieY = -(tieLine - 1.5 - originLine) * p;
    const std::string mapInfo =
        plat::Format("%s, %d, %d, %.8f, %.8f, %.8f, %.8f, %s, units=Meters", GetProjectionName().c_str(),
                     tieColumn, tieLine, tieX, tieY, p, p, GetENVIDatumName(m_spheroidCode).c_str());
    const std::string pixelSize = plat::Format("%.8f, %.8f, units=Meters", p, p);
    return plat::Format("map info = { %s }\r\nprojection info = { %s }\r\npixel size = { %s }\r\n",
                        mapInfo.c_str(), GetENVIProjectionText().c_str(), pixelSize.c_str());
}

std::string CCartographicNavigation::GetENVIProjectionInfo()
{
    return plat::Format("; Projection definition for ENVI map projections file (map_proj.txt)\r\n%s\r\n",
                        GetENVIProjectionText().c_str());
}

// These codes have to match the ones for which FormatENVIProjectionText writes two axes, as this
// test also decides whether GetEllipsoidAxes reports a sphere.
bool CCartographicNavigation::UsesEllipsoid(int code)
{
    return CodeIn(code, {3, 4, 5, 6, 7});
}
// The named codes missing here are the ones whose ENVI text has no origin latitude.
bool CCartographicNavigation::UsesOriginLatitude(int code)
{
    return CodeIn(code, {3, 4, 5, 6, 7, 10, 11, 12, 13, 14, 17, 19});
}
bool CCartographicNavigation::UsesCentralMeridian(int)
{
    return true;
}
// The named codes missing here are the same ones for which AdjustFalseNorthing leaves the false
// northing at 0; the two lists need to change together.
bool CCartographicNavigation::UsesFalseEasting(int code)
{
    return CodeIn(code, {5, 6, 16, 17, 18, 19, 21, 25, 27, 28, 29});
}
bool CCartographicNavigation::UsesFalseNorthing(int code)
{
    return UsesFalseEasting(code);
}
// Only the two conic projections, Albers and Lambert, are defined by standard parallels.
bool CCartographicNavigation::UsesFirstStandardParallel(int code)
{
    return CodeIn(code, {3, 4});
}
bool CCartographicNavigation::UsesSecondStandardParallel(int code)
{
    return CodeIn(code, {3, 4});
}
