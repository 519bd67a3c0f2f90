/*
 * Turns image pixels into raw positions, raw positions into latitude and longitude, and each of
 * these back, for a geostationary, polar or Mercator image. Initialise, SetRecords or the reading
 * half of Serialize first fills the structure, the record and the projection kind, which the
 * conversions then only read. The pixel and index methods work from sizes, offsets and the signs
 * of the factors, so they serve an image without a projection too; the latitude and longitude
 * methods branch on the kind and fail for kindNone. A lock-guarded table lets other code supply
 * makers of further navigation classes by type id.
 */
#include "navigation/XRITNavigation.h"

#include "platform/base/Archive.h"
#include "platform/base/Format.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace {

constexpr double kDegrees = 57.29577951308232;
// The record's factors are fixed-point numbers with 16 fraction bits: a CFAC of 65536 counts as 1
// in the projection formulas.
constexpr double kTwoToMinus16 = 1.0 / 65536.0;
// Offsets beyond this belong to no image (a full disc of 11136 columns has COFF 5566).
constexpr int64_t kOffsetLimit = int64_t(1) << 24;

// Brings a place carried over a pole or the date line back into range: latitude 95, longitude 10
// becomes 85 and 190, then -170. It folds once only, so a latitude of 300 gives -120 and still
// needs the caller's range check.
void FoldLatLon(double& lat, double& lon)
{
    if (lat > 90) {
        lat = 180 - lat;
        lon += 180;
    } else if (lat < -90) {
        lat = -180 - lat;
        lon -= 180;
    }
    // Comes after the latitude fold, whose half turn may itself push the longitude past 180.
    if (lon > 180)
        lon -= 360;
    else if (lon < -180)
        lon += 360;
}

// Blanks go in first, so a short name is padded and one over 32 characters is cut; no terminating
// zero is added.
void SetName(char name[32], const std::string& text)
{
    std::memset(name, ' ', 32);
    std::memcpy(name, text.data(), std::min<size_t>(32, text.size()));
}

std::string NameText(const char name[32])
{
    return std::string(name, 32);
}

// This lock and the map below are function statics, built on first use, so a maker can be
// registered from another source file's static initialiser whatever the order of initialisation.
std::mutex& MakersLock()
{
    static std::mutex lock;
    return lock;
}

std::map<int, NavigationMaker>& Makers()
{
    static std::map<int, NavigationMaker> makers;
    return makers;
}

} // namespace

// A second registration of the same type replaces the first.
void RegisterNavigationMaker(int type, NavigationMaker maker)
{
    std::lock_guard<std::mutex> hold(MakersLock());
    Makers()[type] = maker;
}

std::unique_ptr<CNavigation> MakeRegisteredNavigation(int type)
{
    NavigationMaker maker = nullptr;
    {
        std::lock_guard<std::mutex> hold(MakersLock());
        auto it = Makers().find(type);
        if (it != Makers().end())
            maker = it->second;
    }
    // Called after the lock is released, so a maker may itself register or make navigations
    // without a deadlock. An unregistered type gives null.
    return maker ? maker() : nullptr;
}

CXRITNavigation::CXRITNavigation()
{
    m_type = navXRIT;
    ResetXRIT(false);
}

CXRITNavigation::CXRITNavigation(const CXRITNavigation& other) : CNavigation()
{
    m_type = other.m_type;
    CXRITNavigation::Assign(other);
}

CXRITNavigation::~CXRITNavigation() = default;

// When other is not an xRIT navigation the cast gives null: only the base's Assign runs and the
// projection fields here stay as they were.
void CXRITNavigation::Assign(const CNavigation& other)
{
    CNavigation::Assign(other);
    if (auto* o = dynamic_cast<const CXRITNavigation*>(&other)) {
        m_recordVersion = o->m_recordVersion;
        m_structure = o->m_structure;
        m_record = o->m_record;
        m_kind = o->m_kind;
        m_longitude = o->m_longitude;
        m_hemisphere = o->m_hemisphere;
        m_polarRadius = o->m_polarRadius;
        m_equatorialRadius = o->m_equatorialRadius;
        m_distance = o->m_distance;
    }
}

int CXRITNavigation::Reset()
{
    ResetXRIT(true);
    return 0;
}

// Puts back the state without a projection: empty records, kindNone and the default earth. The
// constructor, Initialise and Serialize pass false because they deal with the base part
// themselves.
void CXRITNavigation::ResetXRIT(bool base)
{
    if (base)
        CNavigation::Reset();
    m_recordVersion = 5;
    m_structure = TXRITStructureRecord();
    m_record = TXRITNavigationRecord();
    m_kind = kindNone;
    m_longitude = 0;
    m_hemisphere = 0;
    m_polarRadius = kPolarRadius;
    m_equatorialRadius = kEquatorialRadius;
    m_distance = kSatelliteDistance;
}

// Takes the kind from the start of the name, ignoring case, and the longitude from the text after
// the bracket or, for polar, after the comma. "GEOS(-75.2)" gives kindGEOS and -75.2;
// "polar(S,140)" gives kindPOLAR, hemisphere 1 and 140. An unknown name gives kindNone, and absent
// parts stay 0.
void CXRITNavigation::ParseProjectionName(const char name[32], int32_t* kind, double* longitude,
                                          int32_t* hemisphere)
{
    std::string text = NameText(name);
    // The field may fill all 32 characters without a zero; when it holds one, the text ends there.
    const size_t zero = text.find('\0');
    if (zero != std::string::npos)
        text.resize(zero);
    std::string upper = text;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    *kind = kindNone;
    *longitude = 0;
    *hemisphere = 0;
    const size_t open = text.find_first_of("(<");
    if (upper.compare(0, 4, "GEOS") == 0) {
        *kind = kindGEOS;
        if (open != std::string::npos)
            *longitude = std::atof(text.c_str() + open + 1);
    } else if (upper.compare(0, 5, "POLAR") == 0) {
        *kind = kindPOLAR;
        if (open != std::string::npos && open + 1 < text.size()) {
            // Only an S directly after the bracket means south; any other character, a blank
            // included, leaves the north.
            const char h = static_cast<char>(std::toupper(static_cast<unsigned char>(text[open + 1])));
            *hemisphere = h == 'S' ? 1 : 0;
        }
        const size_t comma = text.find(',');
        if (comma != std::string::npos)
            *longitude = std::atof(text.c_str() + comma + 1);
    } else if (upper.compare(0, 8, "MERCATOR") == 0) {
        *kind = kindMERCATOR;
    }
    // A longitude that is no angle (a damaged name) would give positions that are none.
    if (!std::isfinite(*longitude) || std::fabs(*longitude) > 360)
        *longitude = 0;
}

// Refuses what the later arithmetic cannot take: the index methods divide by the column count and
// RawToLatLon by the factors. An offset may be negative, so its size is what is compared.
std::string CXRITNavigation::CheckRecord(const TXRITStructureRecord& structure,
                                         const TXRITNavigationRecord& navigation)
{
    if (structure.NC == 0 || structure.NL == 0)
        return "The segment has no columns or no lines";
    if (navigation.CFAC == 0 || navigation.LFAC == 0)
        return "The image navigation record has a column or line factor of 0";
    if (std::llabs(navigation.COFF) > kOffsetLimit || std::llabs(navigation.LOFF) > kOffsetLimit)
        return "The image navigation record has an offset far outside any image";
    return {};
}

// A structure length of 0 means the segment has no such record and is refused. A missing
// navigation record is accepted, but leaves kindNone and so no latitude or longitude. reason may
// be null.
bool CXRITNavigation::SetRecords(const TXRITStructureRecord& structure,
                                 const TXRITNavigationRecord* navigation, std::string* reason)
{
    if (structure.length == 0) {
        if (reason)
            *reason = "The segment has no image structure record";
        return false;
    }
    m_structure = structure;
    if (navigation && navigation->length != 0) {
        const std::string why = CheckRecord(structure, *navigation);
        if (!why.empty()) {
            if (reason)
                *reason = why;
            return false;
        }
        m_record = *navigation;
        ParseProjectionName(m_record.projectionName, &m_kind, &m_longitude, &m_hemisphere);
    } else {
        // With offsets equal to the sizes and factors of 1, an image of 100 columns gets the raw
        // columns 99 down to 0.
        m_record = TXRITNavigationRecord();
        m_record.type = 2;
        m_record.length = 51;
        m_record.COFF = structure.NC;
        m_record.LOFF = structure.NL;
        m_record.CFAC = m_record.LFAC = 1;
        m_kind = kindNone;
    }
    return true;
}

// Resets first, so nothing of an earlier segment remains, then asks the source for its records;
// the first step that fails ends it with false.
bool CXRITNavigation::Initialise(const void* source, intptr_t arg1, intptr_t arg2)
{
    ResetXRIT(false);
    if (!CNavigation::Initialise(source, arg1, arg2))
        return false;
    // The void pointer must have been made from a CXRITNavigationSource pointer, not from one to a
    // derived class, whose address may differ. The const goes because the source's getters are not
    // const.
    auto* src = static_cast<CXRITNavigationSource*>(const_cast<void*>(source));
    TXRITStructureRecord structure;
    if (!src->GetStructureRecord(&structure))
        return false;
    TXRITNavigationRecord record;
    const bool has = src->HasNavigationRecord();
    if (has && !src->GetNavigationRecord(&record, nullptr))
        return false;
    // The clamp comes before the cast because NC and NL hold 16 bits: 70000 becomes 65535, where a
    // bare cast would give 4464.
    if (!has) {
        // Without a navigation record the pixel conversions still work on the segment's own size.
        structure.NC = static_cast<uint16_t>(std::max(0, std::min(65535, src->GetNavigationColumns())));
        structure.NL = static_cast<uint16_t>(std::max(0, std::min(65535, src->GetNavigationLines())));
    }
    return SetRecords(structure, has ? &record : nullptr, nullptr);
}

// True when latitude and longitude can be worked out; the pixel conversions do not depend on it.
bool CXRITNavigation::IsValid() const
{
    return m_kind != kindNone;
}
bool CXRITNavigation::IsColumnReversed() const
{
    return m_record.CFAC < 0;
}
bool CXRITNavigation::IsLineReversed() const
{
    return m_record.LFAC < 0;
}
int CXRITNavigation::GetRawWidth() const
{
    return m_structure.NC;
}
int CXRITNavigation::GetRawHeight() const
{
    return m_structure.NL;
}

// Takes the stored column and line from the base class and lays them on the raw axes. A positive
// factor makes raw values fall along the image, a negative one makes them rise, over the same
// range. With NC 100 and COFF 50, stored columns 0 to 99 become 49 to -50, or -50 to 49 when CFAC
// is negative.
bool CXRITNavigation::ImageToRaw(int column, int line, int out[2])
{
    if (!CNavigation::ImageToRaw(column, line, out))
        return false;
    // 64 bits, because an offset added to a pixel can pass the range of an int before the check
    // below.
    const int64_t c = out[0], l = out[1];
    const int64_t rc = m_record.CFAC < 1 ? c + FirstRawColumn() - m_structure.NC + 1 : FirstRawColumn() - c;
    const int64_t rl = m_record.LFAC < 1 ? l + FirstRawLine() - m_structure.NL + 1 : FirstRawLine() - l;
    if (!FitsPixel(double(rc)) || !FitsPixel(double(rl)))
        return false;
    out[0] = static_cast<int>(rc);
    out[1] = static_cast<int>(rl);
    return true;
}

// Undoes ImageToRaw's shift in doubles, fractions included, before the base class maps the result
// to the image. Both must choose the direction by the same test of the factor, or a round trip
// would mirror the image.
bool CXRITNavigation::RawToImage(double column, double line, double* x, double* y)
{
    const double c = m_record.CFAC < 1 ? column - (double(FirstRawColumn()) - m_structure.NC + 1)
                                       : double(FirstRawColumn()) - column;
    const double l = m_record.LFAC < 1 ? line - (double(FirstRawLine()) - m_structure.NL + 1)
                                       : double(FirstRawLine()) - line;
    return CNavigation::RawToImage(c, l, x, y);
}

// The whole-pixel form of RawToImage, in 64-bit integers, so that a result outside the pixel range
// is refused before it is narrowed to int.
bool CXRITNavigation::RawToImagePixel(int column, int line, int out[2])
{
    if (!out)
        return false;
    const int64_t c = m_record.CFAC < 1 ? int64_t(column) - (FirstRawColumn() - m_structure.NC + 1)
                                        : FirstRawColumn() - column;
    const int64_t l = m_record.LFAC < 1 ? int64_t(line) - (FirstRawLine() - m_structure.NL + 1)
                                        : FirstRawLine() - line;
    if (!FitsPixel(double(c)) || !FitsPixel(double(l)))
        return false;
    return CNavigation::RawToImagePixel(static_cast<int>(c), static_cast<int>(l), out);
}

// Gives the raw columns of the image's left and right edges, not the smaller and the larger: with
// a positive CFAC first is above last. The const_cast is there because ImageToRaw is not const.
bool CXRITNavigation::GetRawColumnRange(int* first, int* last) const
{
    int a[2] = {0, 0}, b[2] = {0, 0};
    auto* self = const_cast<CXRITNavigation*>(this);
    self->ImageToRaw(0, 0, a);
    self->ImageToRaw(GetImageWidth() - 1, 0, b);
    if (first)
        *first = a[0];
    if (last)
        *last = b[0];
    return true;
}

bool CXRITNavigation::GetRawLineRange(int* first, int* last) const
{
    int a[2] = {0, 0}, b[2] = {0, 0};
    auto* self = const_cast<CXRITNavigation*>(this);
    self->ImageToRaw(0, 0, a);
    self->ImageToRaw(0, GetImageHeight() - 1, b);
    if (first)
        *first = a[1];
    if (last)
        *last = b[1];
    return true;
}

// The lower bound is excluded and the upper included, which makes exactly NC columns: NC 100 and
// COFF 50 accept -50 to 49.
bool CXRITNavigation::IsRawColumnInside(int column) const
{
    return FirstRawColumn() - m_structure.NC < column && column <= FirstRawColumn();
}

bool CXRITNavigation::IsRawLineInside(int line) const
{
    return FirstRawLine() - m_structure.NL < line && line <= FirstRawLine();
}

// Numbers the samples row by row from the first stored one, whatever the signs of the factors.
// With NC 100, the pixel one column and one line below the first raw values has index 1 + 100 =
// 101.
bool CXRITNavigation::PixelToIndex(int column, int line, unsigned* index)
{
    if (!index)
        return false;
    const int64_t c = column, l = line, nc = m_structure.NC, nl = m_structure.NL;
    const int64_t c0 = FirstRawColumn(), l0 = FirstRawLine();
    if (c > c0 || c <= c0 - nc || l > l0 || l <= l0 - nl)
        return false;
    // Largest for 65535 columns and lines, 4294836224, which a 32-bit unsigned still holds.
    const int64_t i = c0 - c + (l0 - l) * nc;
    *index = static_cast<unsigned>(i);
    return i >= 0;
}

// The inverse of PixelToIndex: with NC 100, index 101 splits into remainder 1 and quotient 1, each
// taken off the first raw column and line.
bool CXRITNavigation::IndexToPixel(int index, int out[2])
{
    if (!out || m_structure.NC == 0)
        return false;
    // The offsets are the file's: a pixel no int holds is no pixel.
    const int64_t column = FirstRawColumn() - index % m_structure.NC,
                  line = FirstRawLine() - index / m_structure.NC;
    if (column < INT32_MIN || column > INT32_MAX || line < INT32_MIN || line > INT32_MAX)
        return false;
    out[0] = static_cast<int>(column);
    out[1] = static_cast<int>(line);
    return true;
}

// The ratios are the other's factors over this one's, without sign: CFAC 1000 here and 3000 there
// give 3, three of its columns to one of these.
bool CXRITNavigation::GetScaleRatio(const CNavigation* other, double* columnRatio, double* lineRatio) const
{
    auto* o = dynamic_cast<const CXRITNavigation*>(other);
    if (!IsSameType(other) || !o || m_record.CFAC == 0 || m_record.LFAC == 0)
        return false;
    if (columnRatio)
        *columnRatio = std::fabs(double(o->m_record.CFAC) / m_record.CFAC);
    if (lineRatio)
        *lineRatio = std::fabs(double(o->m_record.LFAC) / m_record.LFAC);
    return true;
}

// Scales a raw pixel to another navigation of the same type. Each origin is added before the
// scaling and the other's taken off after it, since the factors apply to distances from the
// projection centre.
bool CXRITNavigation::ConvertRawPixel(int column, int line, const CNavigation* other, int out[2])
{
    auto* o = dynamic_cast<const CXRITNavigation*>(other);
    if (!IsSameType(other) || !o || !out || m_record.CFAC == 0 || m_record.LFAC == 0)
        return false;
    const double c =
        (double(column) + m_rawColumnOrigin) * std::fabs(double(o->m_record.CFAC) / m_record.CFAC);
    const double l = (double(line) + m_rawLineOrigin) * std::fabs(double(o->m_record.LFAC) / m_record.LFAC);
    // Must come before the casts: converting a double that no int holds is undefined. The casts
    // drop the fraction towards zero, so -3.3 becomes -3.
    if (!FitsPixel(c) || !FitsPixel(l))
        return false;
    out[0] = static_cast<int>(c) - o->m_rawColumnOrigin;
    out[1] = static_cast<int>(l) - o->m_rawLineOrigin;
    return true;
}

bool CXRITNavigation::LatLonToRaw(double lat, double lon, double* column, double* line)
{
    // New terms hold a NaN latitude, which equals nothing, so the first place always works them
    // out.
    TLatitudeTerms terms;
    return LatLonToRawWith(lat, lon, column, line, &terms);
}

// One set of terms serves the whole run, so places ordered by latitude save the most work. Where
// ok[i] is false on entry, the outputs at i are left untouched.
void CXRITNavigation::LatLonToRawMany(int count, const double* lat, const double* lon, double* columns,
                                      double* lines, bool* ok)
{
    TLatitudeTerms terms;
    for (int i = 0; i < count; ++i)
        if (ok[i])
            ok[i] = LatLonToRawWith(lat[i], lon[i], &columns[i], &lines[i], &terms);
}

// Folds the place into range, projects it by kind and scales it by the factors. False for a place
// that is not finite, still out of range, hidden from the satellite or at infinity on the map;
// column and line are then not written, and either may be null.
bool CXRITNavigation::LatLonToRawWith(double lat, double lon, double* column, double* line, TLatitudeTerms* terms)
{
    if (!std::isfinite(lat) || !std::isfinite(lon))
        return false;
    FoldLatLon(lat, lon);
    if (lat < -90 || lat > 90 || lon < -180 || lon > 180)
        return false;
    const double cfac = m_record.CFAC * kTwoToMinus16, lfac = m_record.LFAC * kTwoToMinus16;
    double rc = 0, rl = 0;
    switch (m_kind) {
    case kindGEOS: {
        const double rp = m_polarRadius, re = m_equatorialRadius, h = m_distance;
        const double k = re * re / (rp * rp);
        // The geocentric latitude c, its cosine and sine from its tangent, and
        // the cosines of the angles below from their sides: the same values
        // with half the trigonometric calls, which are most of an export's work.
        // They are the same for every place of one latitude (a map row's, often).
        if (!(terms->lat == lat && terms->rp == rp && terms->re == re)) {
            // Dividing the tangent by k turns the geodetic latitude into the geocentric one. The
            // root is never 0, and the signs come out right because a latitude's cosine is not
            // negative.
            const double t = std::tan(lat / kDegrees) / k, secant = std::sqrt(1 + t * t);
            terms->cc = 1 / secant;
            terms->sc = t / secant;
            // The earth's radius at this latitude: rp at the poles, where cc is 0, and re on the
            // equator, where cc is 1.
            terms->rlen = rp / std::sqrt(1 - ((re * re - rp * rp) / (re * re)) * terms->cc * terms->cc);
            terms->lat = lat;
            terms->rp = rp;
            terms->re = re;
        }
        const double cc = terms->cc, sc = terms->sc, rlen = terms->rlen;
        const double d = (lon - m_longitude) / kDegrees;
        // The vector from the satellite to the place, in km. Directly below the satellite it is r1
        // = 42164 - 6378.169 = 35785.831 with r2 and r3 0, for the default earth.
        const double r1 = h - rlen * cc * std::cos(d), r2 = -rlen * cc * std::sin(d), r3 = rlen * sc;
        const double rn = std::sqrt(r1 * r1 + r2 * r2 + r3 * r3);
        // A and B are the sine and cosine of the vertical scan angle, v the cosine of the
        // horizontal one. The value tested next equals RawToLatLon's sd on the near side of the
        // earth and is negative on the far side, so one test drops hidden places too. The max
        // guards the root against a rounding error below 0.
        const double A = r3 / rn, B = std::sqrt(std::max(0.0, 1 - A * A)), v = r1 / std::sqrt(r1 * r1 + r2 * r2);
        // The margin keeps the points that graze the limb, whose inverse is not defined, out.
        if (!(B * v * h - (k * A * A + B * B) * rn >= 85))
            return false;
        const double x = std::atan2(-r2, r1) * kDegrees, y = std::asin(-r3 / rn) * kDegrees;
        rc = -(cfac * x) - m_rawColumnOrigin;
        rl = -(lfac * y) - m_rawLineOrigin;
        break;
    }
    case kindPOLAR: {
        // Mirrors the latitude, so both hemispheres use the formulas of the north.
        const double s = m_hemisphere == 1 ? -1 : 1;
        // The far pole lies at infinity: no place on the map (the tangent of 90 degrees is only
        // a large number in floating point).
        if (s * lat <= -90)
            return false;
        // The distance from the near pole: 0 at the pole and 1 on the equator, so there the factor
        // alone is the distance in raw units.
        const double t = std::tan((M_PI / 2 - s * lat / kDegrees) / 2);
        // The half turn puts the meridian m_longitude at w = -180 degrees, on the side of negative
        // raw lines when LFAC is positive.
        const double w = (lon - 180 - m_longitude) / kDegrees;
        rc = cfac * t * std::sin(w);
        rl = lfac * t * std::cos(w);
        break;
    }
    case kindMERCATOR:
        // Both poles lie at infinity (floating point makes the south one merely far).
        if (std::fabs(lat) >= 90)
            return false;
        // The factor spans 180 degrees of longitude from Greenwich; m_longitude plays no part
        // here.
        rc = cfac * (lon / 180);
        // 0 on the equator and negative to the north for a positive LFAC: latitude 60 gives ln(tan
        // 15 degrees) / pi, about -0.419, times lfac.
        rl = lfac * std::log(std::tan((M_PI / 2 - lat / kDegrees) / 2)) / M_PI;
        break;
    default:
        return false;
    }
    if (!std::isfinite(rc) || !std::isfinite(rl))
        return false;
    if (column)
        *column = rc;
    if (line)
        *line = rl;
    return true;
}

// Takes raw column a and raw line b and reverses LatLonToRaw kind by kind. False without a
// projection or factors, and for a geostationary position that looks past the earth.
bool CXRITNavigation::RawToLatLon(int a, int b, double* lat, double* lon)
{
    if (m_record.CFAC == 0 || m_record.LFAC == 0)
        return false;
    const double cfac = m_record.CFAC * kTwoToMinus16, lfac = m_record.LFAC * kTwoToMinus16;
    double la = 0, lo = 0;
    switch (m_kind) {
    case kindGEOS: {
        const double rp = m_polarRadius, re = m_equatorialRadius, h = m_distance;
        const double k = re * re / (rp * rp);
        // The forward conversion negates the angle and then takes off the origin, so here both are
        // undone before dividing by the factor. The result is in radians.
        const double x = (-double(a) - m_rawColumnOrigin) / cfac / kDegrees;
        const double y = (-double(b) - m_rawLineOrigin) / lfac / kDegrees;
        const double cx = std::cos(x), cy = std::cos(y), sy = std::sin(y);
        const double g = cy * cy + k * sy * sy;
        // The line of sight meets the ellipsoid where a quadratic in the distance is 0, and this
        // is the root of its discriminant. A line that misses the earth makes it negative and sd a
        // NaN, which the next test catches.
        const double sd = std::sqrt((h * cx * cy) * (h * cx * cy) - g * (h * h - re * re));
        if (std::isnan(sd))
            return false;
        // The minus sign picks the nearer crossing, the side the satellite sees. For x = y = 0 it
        // gives h - re, the height above the equator.
        const double sn = (h * cx * cy - sd) / g;
        const double s1 = h - sn * cx * cy, s2 = sn * std::sin(x) * cy, s3 = -sn * sy;
        const double sxy = std::sqrt(s1 * s1 + s2 * s2);
        // The factor k turns the geocentric tangent back into the geodetic latitude, undoing the
        // division by k in LatLonToRawWith.
        la = std::atan(k * s3 / sxy) * kDegrees;
        lo = std::atan2(s2, s1) * kDegrees + m_longitude;
        break;
    }
    case kindPOLAR: {
        // X comes from the line and Y from the column because the forward conversion puts the
        // cosine in the line; atan2(Y, X) then gives its angle w back.
        const double X = b / lfac, Y = a / cfac;
        const double s = m_hemisphere == 1 ? -1 : 1;
        la = (M_PI / 2 - 2 * std::atan(std::sqrt(X * X + Y * Y))) * s * kDegrees;
        // The exact inverse of the forward conversion, which turns the longitude by 180 degrees
        // in every quadrant (a half turn only where X < 0 would put half the map on the wrong side).
        lo = (std::atan2(Y, X) + M_PI) * kDegrees + m_longitude;
        break;
    }
    case kindMERCATOR:
        // A line of 0 gives exp(0) = 1, an arctangent of 45 degrees and so the equator.
        la = (M_PI / 2 - 2 * std::atan(std::exp(M_PI * b / lfac))) * kDegrees;
        lo = 180.0 * a / cfac;
        break;
    default:
        return false;
    }
    if (!std::isfinite(la) || !std::isfinite(lo))
        return false;
    // Adding m_longitude can cross the date line: 50 degrees east of 140.7 is 190.7, returned as
    // -169.3.
    if (lo > 180)
        lo -= 360;
    else if (lo < -180)
        lo += 360;
    if (lat)
        *lat = la;
    if (lon)
        *lon = lo;
    return true;
}

bool CXRITNavigation::GetSatelliteAngles(double lat, double lon, double* zenith, double* azimuth)
{
    // The navigation's own distance: a record read from a file may hold another than 42164 km.
    return ComputeSatelliteViewAngles(lat, lon, 0, m_longitude, m_distance, zenith, azimuth);
}

std::string CXRITNavigation::GetProjectionDescription()
{
    switch (m_kind) {
    case kindGEOS:
        return "Normalised geostationary projection";
    case kindPOLAR:
        return "Polar stereographic projection";
    case kindMERCATOR:
        return "Mercator projection";
    default:
        return {};
    }
}

// Builds header text for the geostationary kind only; other kinds give an empty string. Radii go
// out in metres, hence the 1000, and factors without their sign.
std::string CXRITNavigation::GetENVIMapInfo()
{
    if (m_kind != kindGEOS)
        return {};
    int p[2] = {0, 0};
    RawToImagePixel(1, 1, p);
    const std::string map = plat::Format(
        "Normalized Geostationary Satellite, %d, %d, %.8f, %.8f, %.8f, %.8f, WGS-84, units=Meters", 1, -1,
        -8.0 - p[0], double(p[1] + 2), 1.0, 1.0);
    // w / 2 and h / 2 below are integer divisions: a width of 11137 is written with the centre
    // 5568.0.
    const int w = GetImageWidth(), h = GetImageHeight();
    const std::string projection = plat::Format(
        "%d, %.8f, %.8f, %.8f, %.8f, %.8f, %.8f, %.1f, %.1f, %.1f, %.1f, %.8f, %.8f, Normalized "
        "Geostationary "
        "Satellite, WGS-84, Geostationary, units=Meters",
        99, m_equatorialRadius * 1000, m_polarRadius * 1000, 0.0, m_longitude, 0.0, 0.0, double(w), double(h),
        double(w / 2), double(h / 2), std::fabs(double(m_record.CFAC)), std::fabs(double(m_record.LFAC)));
    return plat::Format("map info = {%s}\r\nprojection info = {%s}\r\n", map.c_str(), projection.c_str());
}

// Writing and reading must keep the same order and types, since the fields follow one another
// without names. Reading takes older versions, whose absent fields keep their reset values, and
// throws on values that no conversion could use.
void CXRITNavigation::Serialize(plat::Archive& ar)
{
    CNavigation::Serialize(ar);
    if (ar.IsStoring()) {
        // An object read from an older version is written in the newest layout, so its version
        // number has to change with it.
        m_recordVersion = 5;
        ar << m_recordVersion << m_structure.type << m_structure.length << m_structure.NB << m_structure.NC
           << m_structure.NL << m_structure.compression << m_record.type << m_record.length << uint8_t(0)
           << m_record.CFAC << m_record.LFAC << m_record.COFF << m_record.LOFF << m_kind << m_longitude
           << m_hemisphere << m_polarRadius << m_equatorialRadius << m_distance
           << NameText(m_record.projectionName);
        return;
    }
    // Needed before reading: version 1 has no projection kind and version 2 no radii or distance,
    // so the defaults set here remain.
    ResetXRIT(false);
    uint8_t spare = 0;
    ar >> m_recordVersion >> m_structure.type >> m_structure.length >> m_structure.NB >> m_structure.NC >>
        m_structure.NL >> m_structure.compression >> m_record.type >> m_record.length >> spare >>
        m_record.CFAC >> m_record.LFAC >> m_record.COFF >> m_record.LOFF;
    if (m_recordVersion >= 2)
        ar >> m_kind >> m_longitude >> m_hemisphere;
    if (m_recordVersion >= 3)
        ar >> m_polarRadius >> m_equatorialRadius >> m_distance;
    if (m_recordVersion >= 4) {
        std::string name;
        ar >> name;
        SetName(m_record.projectionName, name);
    } else {
        // Versions below 4 hold no name, so one is made in the form ParseProjectionName reads:
        // kindPOLAR, south, 140 gives "POLAR(S,140.0)". m_longitude keeps its full precision.
        std::string name;
        if (m_kind == kindGEOS)
            name = plat::Format("GEOS(%.1f)", m_longitude);
        else if (m_kind == kindPOLAR)
            name = plat::Format("POLAR(%s,%.1f)", m_hemisphere == 1 ? "S" : "N", m_longitude);
        else if (m_kind == kindMERCATOR)
            name = "MERCATOR";
        SetName(m_record.projectionName, name);
    }
    // Throws only after the fields are filled, so the caller must discard the object. The test of
    // the radii is a negated "and", so a NaN, which fails any comparison, is refused as well.
    auto refuse = [](const char* why) {
        throw plat::ArchiveException(plat::ArchiveException::badSchema, why);
    };
    if (m_kind < kindNone || m_kind > kindMERCATOR)
        refuse("Damaged xRIT navigation: unknown projection");
    if (!std::isfinite(m_longitude) || std::fabs(m_longitude) > 360)
        refuse("Damaged xRIT navigation: the longitude is no angle");
    // The distances must describe an earth seen from outside it.
    if (!(m_polarRadius > 1000 && m_polarRadius <= m_equatorialRadius && m_equatorialRadius < 10000 &&
          m_distance > m_equatorialRadius * 1.01 && m_distance < 1e6))
        refuse("Damaged xRIT navigation: the earth radii or the satellite distance are impossible");
    // Without a projection the record is not checked: a navigation saved right after a reset has
    // sizes and factors of 0 and must still load.
    const std::string why = m_kind == kindNone ? std::string() : CheckRecord(m_structure, m_record);
    if (!why.empty())
        refuse(("Damaged xRIT navigation: " + why).c_str());
}
