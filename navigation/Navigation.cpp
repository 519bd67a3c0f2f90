/*
 * Takes a pixel to latitude and longitude and back in three stages: the crop offset, the image
 * origin and scales, then the raw grid, whose geometry the subclasses supply. Outwards the crop
 * offset is added, the pixel is scaled to a raw one and RawToLatLon places it; the way back runs
 * in the opposite order. The base answers false wherever a real grid is needed. The conversions
 * share the offset and scale fields, which loading checks because they serve in divisions and
 * integer sums. A saved record starts with a type id, from which the factory picks the class that
 * reads the rest.
 */
#include "navigation/Navigation.h"

#include "navigation/CartographicNavigation.h"
#include "navigation/GOESNavigation.h"
#include "navigation/GeoTIFFNavigation.h"
#include "navigation/MTGFCINavigation.h"
#include "navigation/SGP4Navigation.h"
#include "navigation/XRITNavigation.h"
#include "platform/base/Archive.h"
#include "platform/base/File.h"
#include "platform/base/FileReplacement.h"
#include "platform/base/Format.h"
#include "platform/base/Stream.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

namespace {
constexpr double kDegreesPerRadian = 57.29577951308232;

int RoundHalfUp(double x)
{
    // Halves go up: 2.5 gives 3 and -2.5 gives -2. The clamp comes before the cast because
    // converting a double beyond the int range is undefined.
    return static_cast<int>(std::clamp(std::floor(x + 0.5), -2147483648.0, 2147483647.0));
}

// No image comes near this; a larger position (from damaged scale fields) has no pixel, and
// anything within leaves room for the offsets added to it.
constexpr double kPixelLimit = 1 << 30;
// With positions below 2^30 and offsets of at most 2^24, a position less an image origin and a
// crop offset stays well inside 32 bits.
constexpr int32_t kOffsetLimit = 1 << 24;
} // namespace

bool FitsPixel(double x)
{
    // NaN fails both comparisons, so it is refused as well.
    return x > -kPixelLimit && x < kPixelLimit;
}

CNavigation::CNavigation() = default;

CNavigation::CNavigation(const CNavigation& other)
{
    // Inside a base constructor the virtual call reaches CNavigation::Assign and not an override,
    // so a subclass has to copy its own fields itself.
    Assign(other);
}

CNavigation::~CNavigation() = default;

// m_type is left alone: the target keeps the id of its own class even when o is of another one.
void CNavigation::Assign(const CNavigation& o)
{
    m_imageOriginColumn = o.m_imageOriginColumn;
    m_imageOriginLine = o.m_imageOriginLine;
    m_subsampling = o.m_subsampling;
    m_cropColumnOffset = o.m_cropColumnOffset;
    m_cropLineOffset = o.m_cropLineOffset;
    m_rawColumnOrigin = o.m_rawColumnOrigin;
    m_rawLineOrigin = o.m_rawLineOrigin;
    m_columnScale = o.m_columnScale;
    m_lineScale = o.m_lineScale;
}

int CNavigation::Reset()
{
    m_imageOriginColumn = 0;
    m_imageOriginLine = 0;
    m_subsampling = 1.0;
    m_cropColumnOffset = 0;
    m_cropLineOffset = 0;
    m_rawColumnOrigin = 0;
    m_rawLineOrigin = 0;
    m_columnScale = 1.0;
    m_lineScale = 1.0;
    return 0;
}

void CNavigation::Serialize(plat::Archive& ar)
{
    if (ar.IsStoring()) {
        // The 3 is the record version. This order is the stored format and has to match the reads
        // below; a further field belongs at the end, under a higher version.
        ar << m_type << int32_t(3) << m_imageOriginColumn << m_imageOriginLine << m_subsampling
           << m_cropColumnOffset << m_cropLineOffset << m_rawColumnOrigin << m_rawLineOrigin << m_columnScale
           << m_lineScale;
        return;
    }
    // The type id has been read by LoadNavigation.
    int32_t version = 0;
    ar >> version >> m_imageOriginColumn >> m_imageOriginLine >> m_subsampling >> m_cropColumnOffset >>
        m_cropLineOffset;
    // A version 1 record ends with the crop offsets and a version 2 record with the raw origins.
    // Fields beyond that get neutral values, since reading them would consume whatever follows in
    // the archive.
    if (version >= 2)
        ar >> m_rawColumnOrigin >> m_rawLineOrigin;
    else
        m_rawColumnOrigin = m_rawLineOrigin = 0;
    if (version >= 3)
        ar >> m_columnScale >> m_lineScale;
    else
        m_columnScale = m_lineScale = 1.0;
    // These factors are divisors or multipliers of each size and position, so a zero or NaN would
    // spoil them all. The fields are already overwritten when this throws: the object has to be
    // discarded, as LoadNavigation does.
    for (double factor : {m_subsampling, m_columnScale, m_lineScale})
        if (!std::isfinite(factor) || factor <= 0)
            throw plat::ArchiveException(plat::ArchiveException::badSchema,
                                         "Damaged navigation: a scale factor is not a positive number");
    for (int32_t offset : {m_imageOriginColumn, m_imageOriginLine, m_cropColumnOffset, m_cropLineOffset,
                           m_rawColumnOrigin, m_rawLineOrigin})
        if (offset < -kOffsetLimit || offset > kOffsetLimit)
            throw plat::ArchiveException(plat::ArchiveException::badSchema,
                                         "Damaged navigation: an image offset is out of range");
}

bool CNavigation::Initialise(const void* source, intptr_t, intptr_t)
{
    // The qualified call resets the base fields without running a subclass's override of Reset.
    CNavigation::Reset();
    return source != nullptr;
}

bool CNavigation::IsValid() const
{
    return true;
}
bool CNavigation::IsColumnReversed() const
{
    return false;
}
bool CNavigation::IsLineReversed() const
{
    return false;
}

int CNavigation::GetImageWidth() const
{
    // 1000 raw columns with a subsampling of 3 and a column scale of 1 make 333.33, so the image
    // is 333 columns wide.
    return RoundHalfUp(GetRawWidth() / m_subsampling * m_columnScale);
}

int CNavigation::GetImageHeight() const
{
    return RoundHalfUp(GetRawHeight() / m_subsampling * m_lineScale);
}

int CNavigation::GetRawWidth() const
{
    // A width of 0 makes the image empty through GetImageWidth, so the inside tests of RawToImage
    // and RawToImagePixel fail for all positions until a subclass gives a size.
    return 0;
}
int CNavigation::GetRawHeight() const
{
    return 0;
}
bool CNavigation::GetRawColumnRange(int*, int*) const
{
    return false;
}
bool CNavigation::GetRawLineRange(int*, int*) const
{
    return false;
}
bool CNavigation::IsRawColumnInside(int) const
{
    return false;
}
bool CNavigation::IsRawLineInside(int) const
{
    return false;
}
bool CNavigation::GetScaleRatio(const CNavigation*, double*, double*) const
{
    return false;
}
bool CNavigation::ConvertRawPixel(int, int, const CNavigation*, int*)
{
    return false;
}

bool CNavigation::ImageToRaw(int column, int line, int out[2])
{
    if (!out)
        return false;
    return ImageToRawWith(column, line, IsColumnReversed(), IsLineReversed(), out);
}

bool CNavigation::ImageToRawWith(int column, int line, bool columnReversed, bool lineReversed,
                                 int out[2]) const
{
    if (HasUnitScales()) {
        // Dividing and multiplying by one changes nothing, so whole pixels stay whole: the same
        // answer without the divisions, which most images (and every map) would pay per pixel.
        const int64_t x = int64_t(column) + m_imageOriginColumn, y = int64_t(line) + m_imageOriginLine;
        // The sums are 64-bit, so a column near the int limit plus an origin cannot wrap before it
        // is tested here.
        if (!FitsPixel(double(x)) || !FitsPixel(double(y)))
            return false;
        out[0] = static_cast<int>(x);
        out[1] = static_cast<int>(y);
        return true;
    }
    // The origin is counted in image pixels, so it is added before scaling. Column 10 with origin
    // 5, scale 1 and subsampling 2 comes from raw position 30.
    const double x = (double(column) + m_imageOriginColumn) / m_columnScale * m_subsampling;
    const double y = (double(line) + m_imageOriginLine) / m_lineScale * m_subsampling;
    if (!FitsPixel(x) || !FitsPixel(y))
        return false;
    // RawToImagePixelWith rounds the opposite way, which brings a subsampled pixel back to itself.
    // With subsampling 1.5, image column 3 lies at 4.5 and takes raw 4; 4 / 1.5 is 2.67, and its
    // ceiling is 3 again. In the reversed case 4.5 goes up to 5, and 5 / 1.5 = 3.33 goes down to
    // 3.
    out[0] = static_cast<int>(columnReversed ? std::ceil(x) : std::floor(x));
    out[1] = static_cast<int>(lineReversed ? std::ceil(y) : std::floor(y));
    return true;
}

bool CNavigation::RawToImage(double column, double line, double* x, double* y)
{
    const double ix = column / m_subsampling * m_columnScale;
    const double iy = line / m_subsampling * m_lineScale;
    // The image reaches from its first raw cell to its last one: where cells are centred, half a
    // raw pixel before the first centre (so that the centres of the first column and line are in
    // even when the arithmetic puts them a hair before 0) and short of the last one's end.
    const bool centred = HasCentredCells();
    // Half a raw pixel in image units: with subsampling 2 and scale 1 it is 0.25, so an image 100
    // columns wide reaches from -0.25 to just below 99.75.
    const double hx = centred ? 0.5 / m_subsampling * m_columnScale : 0.0;
    const double hy = centred ? 0.5 / m_subsampling * m_lineScale : 0.0;
    const bool inside = ix >= -hx && iy >= -hy && ix < GetImageWidth() - hx && iy < GetImageHeight() - hy;
    // The position is written even when it lies outside the image; the return value alone tells
    // the two apart.
    if (x)
        *x = ix - m_imageOriginColumn;
    if (y)
        *y = iy - m_imageOriginLine;
    return inside;
}

bool CNavigation::RawToImagePixel(int column, int line, int out[2])
{
    if (!out)
        return false;
    return RawToImagePixelWith(column, line, IsColumnReversed(), IsLineReversed(), GetImageWidth(),
                               GetImageHeight(), out);
}

bool CNavigation::RawToImagePixelWith(int column, int line, bool columnReversed, bool lineReversed, int width,
                                      int height, int out[2]) const
{
    if (HasUnitScales()) {
        // Tested first so that taking the origin off below cannot overflow. When this refuses, out
        // stays untouched.
        if (!FitsPixel(column) || !FitsPixel(line))
            return false;
        // The test is made before the origin comes off, because width and height describe the
        // whole image counted from raw 0. An outside pixel still gets its coordinates in out.
        const bool inside = column >= 0 && line >= 0 && column < width && line < height;
        out[0] = column - m_imageOriginColumn;
        out[1] = line - m_imageOriginLine;
        return inside;
    }
    const double ix = column / m_subsampling * m_columnScale;
    const double iy = line / m_subsampling * m_lineScale;
    if (!FitsPixel(ix) || !FitsPixel(iy))
        return false;
    // Rounds against the direction of ImageToRawWith; changing one of the two without the other
    // breaks the round trip.
    const int c = static_cast<int>(columnReversed ? std::floor(ix) : std::ceil(ix));
    const int l = static_cast<int>(lineReversed ? std::floor(iy) : std::ceil(iy));
    const bool inside = c >= 0 && l >= 0 && c < width && l < height;
    out[0] = c - m_imageOriginColumn;
    out[1] = l - m_imageOriginLine;
    return inside;
}

bool CNavigation::PixelToIndex(int, int, unsigned*)
{
    return false;
}
bool CNavigation::IndexToPixel(int, int*)
{
    return false;
}
bool CNavigation::RawToLatLon(int, int, double*, double*)
{
    return false;
}
bool CNavigation::LatLonToRaw(double, double, double*, double*)
{
    return false;
}

bool CNavigation::LatLonToRawPixel(double lat, double lon, int out[2])
{
    double c = 0, l = 0;
    return LatLonToRaw(lat, lon, &c, &l) && PixelOfPosition(c, l, out);
}

bool CNavigation::HasCentredCells() const
{
    return false;
}

bool CNavigation::PixelOfPosition(double column, double line, int out[2]) const
{
    // The added half turns the floor into the nearest pixel: position 7.6 is in cell 8 when cells
    // are centred (floor of 8.1) but in cell 7 when they start at whole positions.
    if (HasCentredCells())
        return RawCornerPixel(column + 0.5, line + 0.5, out);
    return RawCornerPixel(column, line, out);
}

bool CNavigation::RawCornerPixel(double column, double line, int out[2])
{
    const double c = std::floor(column), l = std::floor(line);
    // Written as a negated "in range" test so that NaN, for which each comparison is false, is
    // refused before the casts.
    if (!(c >= INT32_MIN && c <= INT32_MAX && l >= INT32_MIN && l <= INT32_MAX))
        return false;
    if (out) {
        out[0] = static_cast<int>(c);
        out[1] = static_cast<int>(l);
    }
    return true;
}

bool CNavigation::GetSatelliteAnglesAtImage(int column, int line, double* zenith, double* azimuth)
{
    double lat, lon;
    // The && keeps GetSatelliteAngles from reading lat and lon when the pixel has no position, as
    // they are not initialised.
    return ImageToLatLon(column, line, &lat, &lon) && GetSatelliteAngles(lat, lon, zenith, azimuth);
}

bool CNavigation::GetSatelliteAnglesAtRaw(int column, int line, double* zenith, double* azimuth)
{
    double lat, lon;
    // Takes raw pixels, so neither the crop offset nor the image origin and scales play a part.
    return RawToLatLon(column, line, &lat, &lon) && GetSatelliteAngles(lat, lon, zenith, azimuth);
}

bool CNavigation::GetSatelliteAngles(double, double, double*, double*)
{
    return false;
}
std::string CNavigation::GetProjectionDescription()
{
    return {};
}
std::string CNavigation::GetENVIMapInfo()
{
    return {};
}
std::string CNavigation::GetENVIProjectionInfo()
{
    return {};
}

bool CNavigation::ImageToLatLon(int column, int line, double* lat, double* lon)
{
    // A pixel beyond the crop's reach of any raw pixel has no position.
    const int64_t c = int64_t(column) + m_cropColumnOffset, l = int64_t(line) + m_cropLineOffset;
    // The sums are made in 64 bits and checked here, before ImageToRaw takes them as ints.
    if (c < INT32_MIN || c > INT32_MAX || l < INT32_MIN || l > INT32_MAX)
        return false;
    int raw[2];
    if (!ImageToRaw(int(c), int(l), raw))
        return false;
    return RawToLatLon(raw[0], raw[1], lat, lon);
}

bool CNavigation::LatLonToImage(double lat, double lon, double* column, double* line)
{
    double rc, rl;
    if (!LatLonToRaw(lat, lon, &rc, &rl))
        return false;
    // The inside test covers the whole image and not the crop, so a true result can still be
    // negative or beyond the crop. After false the outputs may hold positions without the crop
    // offset.
    if (!RawToImage(rc, rl, column, line))
        return false;
    if (column)
        *column -= m_cropColumnOffset;
    if (line)
        *line -= m_cropLineOffset;
    return true;
}

bool CNavigation::LatLonToImagePixel(double lat, double lon, int out[2])
{
    int raw[2];
    if (!LatLonToRawPixel(lat, lon, raw))
        return false;
    // Without an output array the answer tells whether the place has a raw pixel; whether that
    // lies in the image is not tested.
    if (!out)
        return true;
    if (!RawToImagePixel(raw[0], raw[1], out))
        return false;
    out[0] -= m_cropColumnOffset;
    out[1] -= m_cropLineOffset;
    return true;
}

void CNavigation::ImageLineToLatLon(int line, int firstColumn, int count, double* lat, double* lon, bool* ok)
{
    for (int i = 0; i < count; ++i)
        ok[i] = ImageToLatLon(firstColumn + i, line, &lat[i], &lon[i]);
}

void CNavigation::LatLonToImagePixels(int count, const double* lat, const double* lon, int* columns,
                                      int* lines, bool* ok)
{
    for (int i = 0; i < count; ++i) {
        // An entry that is false on entry is passed over, and its column and line keep their old
        // values.
        if (!ok[i])
            continue;
        // The zeros give columns and lines defined values when the lookup fails before it writes a
        // pixel.
        int pixel[2] = {0, 0};
        ok[i] = LatLonToImagePixel(lat[i], lon[i], pixel);
        columns[i] = pixel[0];
        lines[i] = pixel[1];
    }
}

bool CNavigation::ImageToIndex(int column, int line, unsigned* index)
{
    int raw[2];
    // The crop offsets are not applied here or in IndexToImage, unlike in ImageToLatLon: column
    // and line count in the uncropped image.
    return ImageToRaw(column, line, raw) && PixelToIndex(raw[0], raw[1], index);
}

bool CNavigation::IndexToImage(int index, int out[2])
{
    int raw[2];
    return IndexToPixel(index, raw) && RawToImagePixel(raw[0], raw[1], out);
}

bool CNavigation::SaveToFile(const std::string& path)
{
    return plat::SaveArchiveFile(path, [this](plat::Archive& ar) { Serialize(ar); });
}

std::unique_ptr<CNavigation> CreateNavigation(int type)
{
    try {
        switch (type) {
        case navNone:
            return std::make_unique<CNavigation>();
        case navXRIT: return std::make_unique<CXRITNavigation>();
        // These four ids are made by MakeRegisteredNavigation, so their classes need not be named
        // here.
        case navMSGXRIT: return MakeRegisteredNavigation(type);
        case navJMAXRIT: return MakeRegisteredNavigation(type);
        case navCOMSXRIT: return MakeRegisteredNavigation(type);
        case navElectroXRIT: return MakeRegisteredNavigation(type);
        case navGOESLRIT: return std::make_unique<CGOESLRITNavigation>();
        case navGVAR: return std::make_unique<CGVARNavigation>();
        case navGOESABI: return std::make_unique<CGOESABINavigation>();
        case navCartographic:
            return std::make_unique<CCartographicNavigation>();
        case navSGP4:
            return std::make_unique<CSGP4Navigation>();
        case navGeoTIFF:
            return std::make_unique<CGeoTIFFNavigation>();
        case navMTGFCI: return std::make_unique<CMTGFCINavigation>();
        default:
            // An unknown id, for instance from a damaged record, gives null, which LoadNavigation
            // passes on.
            return nullptr;
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::unique_ptr<CNavigation> CreateNavigationOfSameType(const CNavigation* navigation)
{
    if (!navigation)
        return nullptr;
    // The new object has the type alone; the fields have to be brought over with Assign.
    return CreateNavigation(navigation->GetType());
}

std::unique_ptr<CNavigation> LoadNavigation(plat::Archive& ar)
{
    if (!ar.IsLoading())
        return nullptr;
    try {
        int32_t type = 0;
        ar >> type;
        auto navigation = CreateNavigation(type);
        if (!navigation)
            return nullptr;
        // The type id is already consumed, so Serialize goes on at the version. If it throws, the
        // unique_ptr frees the half-filled object.
        navigation->Serialize(ar);
        return navigation;
    } catch (const plat::ArchiveException&) {
        return nullptr;
    } catch (const plat::FileException&) {
        return nullptr;
    }
}

std::unique_ptr<CNavigation> LoadNavigationFromFile(const std::string& path)
{
    try {
        plat::File file;
        if (!file.Open(path, plat::File::modeRead | plat::File::shareDenyWrite))
            return nullptr;
        plat::Archive ar(file, plat::Archive::load);
        auto navigation = LoadNavigation(ar);
        // The archive works on the file, so it is closed first. Both closes stand inside the try,
        // so a failure there gives null too.
        ar.Close();
        file.Close();
        return navigation;
    } catch (const plat::ArchiveException&) {
        return nullptr;
    } catch (const plat::FileException&) {
        return nullptr;
    }
}

namespace {

std::string FormatAngle(double value, int style, bool latitude)
{
    // The letter carries the sign and the digits come from the absolute value. Zero counts as N or
    // E.
    const char* hemisphere = latitude ? (value >= 0 ? "N" : "S") : (value >= 0 ? "E" : "W");
    const double a = std::fabs(value);
    // Cut, not rounded, because the %.0f of styles 2 and 3 would print 12.7 degrees as 13 beside
    // its 42 minutes.
    const double degrees = std::trunc(a);
    const double minutesFull = (a - degrees) * 60.0;
    switch (style) {
    case 0:
        return latitude ? plat::Format("%05.2f\u00B0%s", a, hemisphere)
                        : plat::Format("%06.2f\u00B0%s", a, hemisphere);
    case 1:
        return latitude ? plat::Format("%07.4f\u00B0%s", a, hemisphere)
                        : plat::Format("%08.4f\u00B0%s", a, hemisphere);
    case 2:
        return latitude ? plat::Format("%02.0f\u00B0%06.3f'%s", degrees, minutesFull, hemisphere)
                        : plat::Format("%03.0f\u00B0%06.3f'%s", degrees, minutesFull, hemisphere);
    case 3: {
        // Cut for the same reason: 12.5125 degrees has 30.75 minutes, shown as 30 minutes and 45.0
        // seconds.
        const double minutes = std::trunc(minutesFull);
        const double seconds = (minutesFull - minutes) * 60.0;
        return latitude
                   ? plat::Format("%02.0f\u00B0%02.0f'%04.1f\"%s", degrees, minutes, seconds, hemisphere)
                   : plat::Format("%03.0f\u00B0%02.0f'%04.1f\"%s", degrees, minutes, seconds, hemisphere);
    }
    case 4:
        return plat::Format("%.4f\u00B0%s", a, hemisphere);
    case 5:
        return plat::Format("%.2f\u00B0%s", a, hemisphere);
    default:
        return {};
    }
}

} // namespace

std::string FormatLatitude(double latitude, int style)
{
    return FormatAngle(latitude, style, true);
}

std::string FormatLongitude(double longitude, int style)
{
    return FormatAngle(longitude, style, false);
}

bool ComputeSatelliteViewAngles(double lat, double lon, double satLat, double satLon, double satRadius,
                                double* zenith, double* azimuth)
{
    lat /= kDegreesPerRadian;
    lon /= kDegreesPerRadian;
    satLat /= kDegreesPerRadian;
    satLon /= kDegreesPerRadian;
    // The cosine of the angle at the earth's centre between the point and the sub-satellite point
    // (the law of cosines on the sphere: a satellite off the equator, a polar orbiter's, too).
    const double k = std::clamp(std::sin(lat) * std::sin(satLat) +
                                    std::cos(lat) * std::cos(satLat) * std::cos(lon - satLon),
                                -1.0, 1.0);
    const double c = std::acos(k);
    // The slant range from the satellite's own distance over an earth of the
    // mean radius (for 42164 km: 1818400000 - 537250000 cos c, km squared).
    constexpr double kEarthRadius = 6371.0;
    // The law of cosines in the triangle of earth's centre, point and satellite. satRadius is
    // therefore the distance from the centre in km, not the height.
    const double d2 = satRadius * satRadius + kEarthRadius * kEarthRadius - 2 * satRadius * kEarthRadius * k;
    const double d = d2 > 0 ? std::sqrt(d2) : 0;
    double z = 0;
    if (d > 0) {
        // The sine rule gives the sine of the zenith angle; rounding may push it past 1, where
        // asin would give NaN. A point at 0N 0E under a satellite over 0N 10E, 42164 km out, gets
        // about 11.8 degrees.
        const double s = satRadius * std::sin(c) / d;
        z = s > 1 ? M_PI / 2 : (s < -1 ? -M_PI / 2 : std::asin(s));
    }
    // The compass bearing of the sub-satellite point, clockwise from north: an arcsine of the
    // east-west part alone would give a point north of the satellite the bearing of its mirror
    // image south of it. Straight below the satellite there is no direction.
    double a = std::nan("");
    if (c > 0) {
        const double dlon = satLon - lon;
        // In the same example this is atan2(sin 10, 0), a bearing of 90 degrees: due east.
        a = std::atan2(std::sin(dlon) * std::cos(satLat),
                       std::cos(lat) * std::sin(satLat) - std::sin(lat) * std::cos(satLat) * std::cos(dlon));
        // atan2 answers from -180 to 180 degrees; due west turns from -90 into 270.
        if (a < 0)
            a += 2 * M_PI;
    }
    if (zenith)
        *zenith = z * kDegreesPerRadian;
    if (azimuth)
        *azimuth = a * kDegreesPerRadian;
    return true;
}
