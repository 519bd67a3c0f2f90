/*
 * Places a GeoTIFF raster on the earth and converts between its pixels and latitude and longitude.
 * InitialiseFromFile reads the image size, pixel scale, tie points and geo keys into fields that
 * Reset has set to "not given" values; Accept then decides whether the set can be used, and
 * ComputeConstants derives the ellipsoid and projection constants from it. LatLonToRaw and
 * RawToLatLon read just those fields and constants, so they need a successful initialisation, an
 * Assign or a load first. Both go through model coordinates (metres, or degrees for a geographic
 * file) and tie them to the raster by the first tie point and the pixel scale. Serialize stores
 * the fields read from the file and computes the constants again on loading.
 */
#include "navigation/GeoTIFFNavigation.h"

#include "platform/base/Archive.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "platform/base/GeoTiffLibrary.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>
#include <string>
#include <tiffio.h>
#include <unistd.h>

namespace {
constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr double kPi = 3.14159265358979323846;
// Marks an angle the file does not give. Zero cannot serve, because 0 is a valid longitude or
// latitude; -999 lies outside every real angle in degrees or radians.
constexpr double kNoAngle = -999;
// The same mark for false eastings and northings, for which 0 is the commonest real value.
constexpr double kNoDistance = -999999999;
// The code a file writes when it spells out its own projection parameters instead of naming a
// registered system. Accept insists on it for projected files.
constexpr int32_t kUserDefined = 32767;
constexpr int32_t kGeographicWGS84 = 4326;
constexpr int32_t kDatumWGS84 = 6326;
// A datum known only by its ellipsoid, WGS 84. Accept fills it in when a geographic file names no
// datum.
constexpr int32_t kDatumOnWGS84Ellipsoid = 6030;
constexpr int32_t kMetre = 9001;
constexpr int32_t kRadian = 9101;
constexpr int32_t kDegree = 9102;
constexpr int32_t kMercator = 7;
// Accept turns this code into kObliqueStereographic, so an accepted file never carries it into the
// conversions.
constexpr int32_t kStereographic = 14;
constexpr int32_t kObliqueStereographic = 16;
constexpr int32_t kPolarStereographic = 15;
constexpr int32_t kProjected = 1;
constexpr int32_t kGeographic = 2;
constexpr int32_t kPixelIsPoint = 2;
// Far more than any georeferenced file carries; bounds what a damaged record allocates.
constexpr int32_t kMaxTiePoints = 65536;

// Geodetic latitude of a conformal latitude (EPSG Guidance Note 7-2's series).
double GeodeticOfConformal(double chi, double e)
{
    // The series runs in even powers of the eccentricity up to the eighth, with both latitudes in
    // radians. For a sphere e is 0, each correction vanishes and chi comes back unchanged.
    const double e2 = e * e, e4 = e2 * e2, e6 = e4 * e2, e8 = e4 * e4;
    return chi + (e2 / 2 + 5 * e4 / 24 + e6 / 12 + 13 * e8 / 360) * std::sin(2 * chi) +
           (7 * e4 / 48 + 29 * e6 / 240 + 811 * e8 / 11520) * std::sin(4 * chi) +
           (7 * e6 / 120 + 81 * e8 / 1120) * std::sin(6 * chi) + (4279 * e8 / 161280) * std::sin(8 * chi);
}

// The polar stereographic t of a latitude measured towards the projection's pole.
double PolarT(double phi, double e)
{
    // t is 0 at the pole the projection is centred on, 1 at the equator and grows without bound
    // towards the other pole. For a south polar map the caller must pass the latitude with its
    // sign turned.
    const double s = std::sin(phi);
    return std::tan(kPi / 4 - phi / 2) / std::pow((1 - e * s) / (1 + e * s), e / 2);
}

// An exact comparison is right here: the mark is assigned as a constant and never computed, so no
// rounding can blur it.
bool Given(double angle)
{
    return angle != kNoAngle;
}
bool GivenDistance(double distance)
{
    return distance != kNoDistance;
}

// Into [-180, 180).
double WrapDegrees(double x)
{
    // For example 190 gives floor(370 / 360) = 1 and so -170, while 180 itself becomes -180. The
    // floor makes it work for inputs several turns away in either direction.
    return x - 360.0 * std::floor((x + 180.0) / 360.0);
}
double WrapRadians(double x)
{
    // Used on longitude differences, so that a point just across the date line from the origin is
    // measured the short way round.
    return x - 2 * kPi * std::floor((x + kPi) / (2 * kPi));
}

// Size and shape by EPSG ellipsoid code. The axis is in metres, the unit Accept demands of
// projected coordinates, so no conversion is needed between them.
struct Ellipsoid {
    int code;
    double a;
    double inverseFlattening; // 0 for a sphere
};
constexpr Ellipsoid kEllipsoids[] = {
    {7030, 6378137.0, 298.257223563},  // WGS 84
    {7019, 6378137.0, 298.257222101},  // GRS 1980
    {7043, 6378135.0, 298.26},         // WGS 72
    {7004, 6377397.155, 299.1528128},  // Bessel 1841
    {7022, 6378388.0, 297.0},          // International 1924
    {7024, 6378245.0, 298.3},          // Krassowsky 1940
    {7001, 6377563.396, 299.3249646},  // Airy 1830
    {7008, 6378206.4, 294.978698214},  // Clarke 1866
    {7012, 6378249.145, 293.465},      // Clarke 1880 (RGS)
    {7035, 6371007.0, 0},              // authalic sphere
    {7047, 6370997.0, 0},              // GRS 1980 authalic sphere
};
// Datum (and the geodetic CRS codes 4xxx, which are datum codes 6xxx less 2000) to ellipsoid.
struct DatumEllipsoid {
    int datum;
    int ellipsoid;
};
// Each ellipsoid code on the right must have its row in kEllipsoids, or the lookup answers null as
// if the datum were unknown.
constexpr DatumEllipsoid kDatums[] = {
    {6326, 7030}, {6030, 7030}, {6258, 7019}, {6269, 7019}, {6283, 7019}, {6019, 7019}, {6322, 7043},
    {6289, 7004}, {6314, 7004}, {6004, 7004}, {6230, 7022}, {6022, 7022}, {6284, 7024}, {6024, 7024},
    {6277, 7001}, {6001, 7001}, {6267, 7008}, {6008, 7008},
};

const Ellipsoid* FindEllipsoid(int code)
{
    for (const auto& e : kEllipsoids)
        if (e.code == code)
            return &e;
    return nullptr;
}
const Ellipsoid* FindEllipsoidOfDatum(int datum)
{
    for (const auto& d : kDatums)
        if (d.datum == datum)
            return FindEllipsoid(d.ellipsoid);
    return nullptr;
}

// libtiff's handlers are global to the process, so installing this silences messages for all other
// users of the library too.
void QuietTIFFHandler(const char*, const char*, va_list) {}

// libtiff reports into stderr by default; damaged files are answered by our own results.
void InstallQuietHandlers()
{
    // The handlers are installed once even when several threads open their first file together;
    // later calls cost only the flag's test.
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetWarningHandler(QuietTIFFHandler);
        TIFFSetErrorHandler(QuietTIFFHandler);
    });
}

// One value of a key, as libgeotiff stores it; false when absent or of another kind.
bool ReadShortKey(const plat::GeoTiffLibrary& geo, GTIF* gtif, geokey_t key, int32_t* out)
{
    // GTIFKeyInfo is asked for the kind and size before the value is fetched, because GTIFKeyGet
    // writes through an untyped pointer and a key of another kind would not fit the variable. On
    // failure *out is left alone, so the default set by Reset survives.
    int size = 0;
    tagtype_t type = TYPE_UNKNOWN;
    if (geo.GTIFKeyInfo(gtif, key, &size, &type) < 1 || type != TYPE_SHORT || size != sizeof(unsigned short))
        return false;
    unsigned short value = 0;
    if (geo.GTIFKeyGet(gtif, key, &value, 0, 1) != 1)
        return false;
    *out = value;
    return true;
}
// Follows ReadShortKey, and also drops infinities and NaN, which leaves such a key looking as if
// the file did not give it.
bool ReadDoubleKey(const plat::GeoTiffLibrary& geo, GTIF* gtif, geokey_t key, double* out)
{
    int size = 0;
    tagtype_t type = TYPE_UNKNOWN;
    if (geo.GTIFKeyInfo(gtif, key, &size, &type) < 1 || type != TYPE_DOUBLE || size != sizeof(double))
        return false;
    double value = 0;
    if (geo.GTIFKeyGet(gtif, key, &value, 0, 1) != 1 || !std::isfinite(value))
        return false;
    *out = value;
    return true;
}
} // namespace

// The base is already constructed at this point, so only this class's own fields are set to their
// defaults.
CGeoTIFFNavigation::CGeoTIFFNavigation()
{
    m_type = navGeoTIFF;
    Reset(false);
}

// The base is built by its default constructor here, not copied; Assign then brings over the
// base's part together with this class's.
CGeoTIFFNavigation::CGeoTIFFNavigation(const CGeoTIFFNavigation& other) : CNavigation()
{
    m_type = navGeoTIFF;
    Reset(false);
    Assign(other);
}

CGeoTIFFNavigation& CGeoTIFFNavigation::operator=(const CGeoTIFFNavigation& other)
{
    if (this != &other)
        Assign(other);
    return *this;
}

CGeoTIFFNavigation::~CGeoTIFFNavigation() = default;

int CGeoTIFFNavigation::Reset()
{
    Reset(true);
    return 0;
}

// Gives each field the value that means "absent": 0 for codes, sizes and scales, kNoAngle or
// kNoDistance where 0 is meaningful. Accept and ComputeConstants rely on these marks, so a new
// field needs its own default here. withBase is false where the base's state is not to be touched.
void CGeoTIFFNavigation::Reset(bool withBase)
{
    if (withBase)
        CNavigation::Reset();
    m_version = 1;
    m_width = m_height = 0;
    m_pixelScaleX = m_pixelScaleY = m_pixelScaleZ = 0;
    m_rasterTiePoints.clear();
    m_modelTiePoints.clear();
    m_modelType = m_rasterType = m_geographicType = m_geodeticDatum = m_primeMeridian = 0;
    m_primeMeridianLongitude = kNoAngle;
    m_geographicLinearUnits = 0;
    m_geographicLinearUnitSize = 0;
    m_geographicAngularUnits = 0;
    m_geographicAngularUnitSize = 0;
    m_ellipsoid = 0;
    m_semiMajorAxis = m_semiMinorAxis = m_inverseFlattening = 0;
    m_azimuthUnits = m_projectedCSType = m_projection = m_coordinateTransformation = m_projectedLinearUnits = 0;
    m_projectedLinearUnitSize = 0;
    m_standardParallel1 = m_standardParallel2 = kNoAngle;
    m_naturalOriginLongitude = m_naturalOriginLatitude = kNoAngle;
    m_falseEasting = m_falseNorthing = kNoDistance;
    m_falseOriginLongitude = m_falseOriginLatitude = kNoAngle;
    m_falseOriginEasting = m_falseOriginNorthing = kNoDistance;
    m_centreLongitude = m_centreLatitude = kNoAngle;
    m_centreEasting = m_centreNorthing = kNoDistance;
    m_scaleAtNaturalOrigin = m_scaleAtCentre = 0;
    m_azimuthAngle = m_straightVerticalPoleLongitude = kNoAngle;
    m_a = m_e = m_R = m_n = m_c = m_chi0 = 0;
    m_originLongitude = m_originLatitude = 0;
    m_mercatorScale = 0;
    m_mercatorOriginLongitude = 0;
    m_polarFactor = 0;
    m_southPole = false;
}

// Given a navigation of another class, this copies the base's part and leaves the GeoTIFF fields
// as they were. A new field must be added here as well as in Reset and Serialize.
void CGeoTIFFNavigation::Assign(const CNavigation& other)
{
    CNavigation::Assign(other);
    const auto* o = dynamic_cast<const CGeoTIFFNavigation*>(&other);
    if (!o || o == this)
        return;
    m_version = o->m_version;
    m_width = o->m_width;
    m_height = o->m_height;
    m_pixelScaleX = o->m_pixelScaleX;
    m_pixelScaleY = o->m_pixelScaleY;
    m_pixelScaleZ = o->m_pixelScaleZ;
    // The two lists are parallel: entry i of one belongs to entry i of the other. If either copy
    // runs out of memory both are emptied, so that TiePoint and Serialize never find lists of
    // different lengths.
    try {
        m_rasterTiePoints = o->m_rasterTiePoints;
        m_modelTiePoints = o->m_modelTiePoints;
    } catch (const std::bad_alloc&) {
        m_rasterTiePoints.clear();
        m_modelTiePoints.clear();
    }
    m_modelType = o->m_modelType;
    m_rasterType = o->m_rasterType;
    m_geographicType = o->m_geographicType;
    m_geodeticDatum = o->m_geodeticDatum;
    m_primeMeridian = o->m_primeMeridian;
    m_primeMeridianLongitude = o->m_primeMeridianLongitude;
    m_geographicLinearUnits = o->m_geographicLinearUnits;
    m_geographicLinearUnitSize = o->m_geographicLinearUnitSize;
    m_geographicAngularUnits = o->m_geographicAngularUnits;
    m_geographicAngularUnitSize = o->m_geographicAngularUnitSize;
    m_ellipsoid = o->m_ellipsoid;
    m_semiMajorAxis = o->m_semiMajorAxis;
    m_semiMinorAxis = o->m_semiMinorAxis;
    m_inverseFlattening = o->m_inverseFlattening;
    m_azimuthUnits = o->m_azimuthUnits;
    m_projectedCSType = o->m_projectedCSType;
    m_projection = o->m_projection;
    m_coordinateTransformation = o->m_coordinateTransformation;
    m_projectedLinearUnits = o->m_projectedLinearUnits;
    m_projectedLinearUnitSize = o->m_projectedLinearUnitSize;
    m_standardParallel1 = o->m_standardParallel1;
    m_standardParallel2 = o->m_standardParallel2;
    m_naturalOriginLongitude = o->m_naturalOriginLongitude;
    m_naturalOriginLatitude = o->m_naturalOriginLatitude;
    m_falseEasting = o->m_falseEasting;
    m_falseNorthing = o->m_falseNorthing;
    m_falseOriginLongitude = o->m_falseOriginLongitude;
    m_falseOriginLatitude = o->m_falseOriginLatitude;
    m_falseOriginEasting = o->m_falseOriginEasting;
    m_falseOriginNorthing = o->m_falseOriginNorthing;
    m_centreLongitude = o->m_centreLongitude;
    m_centreLatitude = o->m_centreLatitude;
    m_centreEasting = o->m_centreEasting;
    m_centreNorthing = o->m_centreNorthing;
    m_scaleAtNaturalOrigin = o->m_scaleAtNaturalOrigin;
    m_scaleAtCentre = o->m_scaleAtCentre;
    m_azimuthAngle = o->m_azimuthAngle;
    m_straightVerticalPoleLongitude = o->m_straightVerticalPoleLongitude;
    // The derived constants are copied rather than computed again, so the copy converts exactly as
    // the source does.
    m_a = o->m_a;
    m_e = o->m_e;
    m_R = o->m_R;
    m_n = o->m_n;
    m_c = o->m_c;
    m_chi0 = o->m_chi0;
    m_originLongitude = o->m_originLongitude;
    m_originLatitude = o->m_originLatitude;
    m_mercatorScale = o->m_mercatorScale;
    m_mercatorOriginLongitude = o->m_mercatorOriginLongitude;
    m_polarFactor = o->m_polarFactor;
    m_southPole = o->m_southPole;
}

// Either pointer may be null. Before a file is read the width is 0, which gives the empty range 0
// to -1, still answered with true.
bool CGeoTIFFNavigation::GetRawColumnRange(int* first, int* last) const
{
    if (first)
        *first = 0;
    if (last)
        *last = m_width - 1;
    return true;
}

bool CGeoTIFFNavigation::GetRawLineRange(int* first, int* last) const
{
    if (first)
        *first = 0;
    if (last)
        *last = m_height - 1;
    return true;
}

bool CGeoTIFFNavigation::IsRawColumnInside(int column) const
{
    return column >= 0 && column < m_width;
}

bool CGeoTIFFNavigation::IsRawLineInside(int line) const
{
    return line >= 0 && line <= m_height - 1;
}

// Plain stereographic needs no case of its own since Accept rewrites its code to the oblique one.
// An unset or unsupported navigation gives an empty string.
std::string CGeoTIFFNavigation::GetProjectionDescription()
{
    if (m_modelType == kProjected && m_coordinateTransformation == kMercator)
        return "Mercator projection";
    if (m_modelType == kProjected && m_coordinateTransformation == kObliqueStereographic)
        return "Oblique stereographic projection";
    if (m_modelType == kProjected && m_coordinateTransformation == kPolarStereographic)
        return "Polar stereographic projection";
    if (m_modelType == kGeographic)
        return "Geographic projection";
    return {};
}

// source must point to a std::string holding the path; the cast cannot check this. The two further
// arguments are not used.
bool CGeoTIFFNavigation::Initialise(const void* source, intptr_t, intptr_t)
{
    Reset(false);
    if (!CNavigation::Initialise(source, 0, 0))
        return false;
    return InitialiseFromFile(*static_cast<const std::string*>(source));
}

// Answers false both for files that cannot be opened and for those whose keys Accept or
// ComputeConstants turn down. After such a refusal the fields keep what was read, which is what
// GetRefusalText works from.
bool CGeoTIFFNavigation::InitialiseFromFile(const std::string& path)
{
    // Repeated from Initialise because this method can be called by itself, and a value left from
    // an earlier file would pass for one of a key the new file lacks.
    Reset(false);
    InstallQuietHandlers();
    const plat::GeoTiffLibrary* geo = plat::GeoTiff();
    // The file is opened as a regular file first and libgeotiff given that very file through the
    // descriptor's name: a FIFO or a device would hold the read for ever.
    const int fd = geo ? plat::OpenRegularFile(path) : -1;
    // A missing geotiff library takes this exit too, since fd is then -1 and geo is not used.
    if (fd < 0)
        return false;
    // Opening the /proc name gives libtiff a descriptor of its own, so ours can be closed straight
    // afterwards whether or not the opening succeeded.
    TIFF* tif = geo->XTIFFOpen(("/proc/self/fd/" + std::to_string(fd)).c_str(), "r");
    ::close(fd);
    if (!tif)
        return false;
    GTIF* gtif = geo->GTIFNew(tif);
    bool accepted = false;
    if (gtif) {
        // The reading sits in a lambda so that each early return only leaves accepted false, while
        // the handles below it are still released, the GTIF before the TIFF it was made from.
        [&] {
            uint32_t width = 0, height = 0;
            // TIFF stores sizes as unsigned 32-bit numbers while the fields are signed, so larger
            // ones are refused rather than turned negative. A size of 0 is refused as well.
            if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) != 1 || width == 0 || width > INT32_MAX)
                return;
            m_width = static_cast<int32_t>(width);
            if (TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) != 1 || height == 0 || height > INT32_MAX)
                return;
            m_height = static_cast<int32_t>(height);

            uint16_t count = 0;
            double* values = nullptr;
            // The tag may be absent, which leaves the scales at 0 for Accept to judge, but one
            // that is present must hold all three values. The array belongs to libtiff, so it is
            // copied and not freed.
            if (TIFFGetField(tif, TIFFTAG_GEOPIXELSCALE, &count, &values) == 1) {
                if (count < 3 || !values)
                    return;
                m_pixelScaleX = values[0];
                m_pixelScaleY = values[1];
                m_pixelScaleZ = values[2];
            }
            count = 0;
            values = nullptr;
            if (TIFFGetField(tif, TIFFTAG_GEOTIEPOINTS, &count, &values) == 1) {
                // A tie point is six numbers: raster x, y, z and then model x, y, z. A count of 12
                // is two points; 10 would leave one cut short, and the loop below would read past
                // the end of the array.
                if (count < 1 || count % 6 != 0 || !values || count / 6 > kMaxTiePoints)
                    return;
                for (int i = 0; i < count; i += 6) {
                    m_rasterTiePoints.push_back({values[i], values[i + 1], values[i + 2]});
                    m_modelTiePoints.push_back({values[i + 3], values[i + 4], values[i + 5]});
                }
            }

            struct ShortKey {
                geokey_t key;
                int32_t* field;
            };
            const ShortKey shortKeys[] = {
                {GTModelTypeGeoKey, &m_modelType},
                {GTRasterTypeGeoKey, &m_rasterType},
                {GeographicTypeGeoKey, &m_geographicType},
                {GeogGeodeticDatumGeoKey, &m_geodeticDatum},
                {GeogPrimeMeridianGeoKey, &m_primeMeridian},
                {GeogLinearUnitsGeoKey, &m_geographicLinearUnits},
                {GeogAngularUnitsGeoKey, &m_geographicAngularUnits},
                {GeogEllipsoidGeoKey, &m_ellipsoid},
                {GeogAzimuthUnitsGeoKey, &m_azimuthUnits},
                {ProjectedCSTypeGeoKey, &m_projectedCSType},
                {ProjectionGeoKey, &m_projection},
                {ProjCoordTransGeoKey, &m_coordinateTransformation},
                {ProjLinearUnitsGeoKey, &m_projectedLinearUnits},
            };
            // The results are ignored on purpose: which keys are indispensable depends on the
            // projection, and Accept decides that from the values left in the fields.
            for (const auto& k : shortKeys)
                ReadShortKey(*geo, gtif, k.key, k.field);
            struct DoubleKey {
                geokey_t key;
                double* field;
            };
            const DoubleKey doubleKeys[] = {
                {GeogPrimeMeridianLongGeoKey, &m_primeMeridianLongitude},
                {GeogLinearUnitSizeGeoKey, &m_geographicLinearUnitSize},
                {GeogAngularUnitSizeGeoKey, &m_geographicAngularUnitSize},
                {GeogSemiMajorAxisGeoKey, &m_semiMajorAxis},
                {GeogSemiMinorAxisGeoKey, &m_semiMinorAxis},
                {GeogInvFlatteningGeoKey, &m_inverseFlattening},
                {ProjLinearUnitSizeGeoKey, &m_projectedLinearUnitSize},
                {ProjStdParallel1GeoKey, &m_standardParallel1},
                {ProjStdParallel2GeoKey, &m_standardParallel2},
                {ProjNatOriginLongGeoKey, &m_naturalOriginLongitude},
                {ProjNatOriginLatGeoKey, &m_naturalOriginLatitude},
                {ProjFalseEastingGeoKey, &m_falseEasting},
                {ProjFalseNorthingGeoKey, &m_falseNorthing},
                {ProjFalseOriginLongGeoKey, &m_falseOriginLongitude},
                {ProjFalseOriginLatGeoKey, &m_falseOriginLatitude},
                {ProjFalseOriginEastingGeoKey, &m_falseOriginEasting},
                {ProjFalseOriginNorthingGeoKey, &m_falseOriginNorthing},
                {ProjCenterLongGeoKey, &m_centreLongitude},
                {ProjCenterLatGeoKey, &m_centreLatitude},
                {ProjCenterEastingGeoKey, &m_centreEasting},
                {ProjCenterNorthingGeoKey, &m_centreNorthing},
                {ProjScaleAtNatOriginGeoKey, &m_scaleAtNaturalOrigin},
                {ProjScaleAtCenterGeoKey, &m_scaleAtCentre},
                {ProjAzimuthAngleGeoKey, &m_azimuthAngle},
                {ProjStraightVertPoleLongGeoKey, &m_straightVerticalPoleLongitude},
            };
            for (const auto& k : doubleKeys)
                ReadDoubleKey(*geo, gtif, k.key, k.field);
            // The order matters, because Accept may replace the transformation code and
            // ComputeConstants chooses its formulas by that code.
            accepted = Accept() && ComputeConstants();
        }();
        geo->GTIFFree(gtif);
    }
    geo->XTIFFClose(tif);
    return accepted;
}

// Decides whether the fields describe a raster the conversions can handle. It also changes two of
// them: plain stereographic becomes oblique, and an absent geographic datum becomes the one on the
// WGS 84 ellipsoid.
bool CGeoTIFFNavigation::Accept()
{
    const bool scalesGiven = std::isfinite(m_pixelScaleX) && std::isfinite(m_pixelScaleY) && m_pixelScaleX > 0 &&
                             m_pixelScaleY > 0;
    // One bad tie point refuses the file even though the conversions use just the first.
    for (const auto& p : m_modelTiePoints)
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            return false;
    for (const auto& p : m_rasterTiePoints)
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            return false;
    if (m_modelType == kProjected) {
        // A registered code would leave the parameters to a lookup table, which this class does
        // not have; only projections spelled out in the file are taken.
        if (m_projectedCSType != kUserDefined || m_projection != kUserDefined)
            return false;
        // What the oblique formulas need. The scale must not be 0, its "absent" value, because the
        // inverse divides by it.
        const bool natural = Given(m_naturalOriginLongitude) && Given(m_naturalOriginLatitude) &&
                             GivenDistance(m_falseEasting) && GivenDistance(m_falseNorthing) &&
                             m_scaleAtNaturalOrigin != 0;
        switch (m_coordinateTransformation) {
        // The origin's latitude is optional, as ComputeConstants has other sources for the scale.
        // A file without a standard parallel must at least have a tie point.
        case kMercator:
            if (!Given(m_naturalOriginLongitude) || !GivenDistance(m_falseEasting) ||
                !GivenDistance(m_falseNorthing))
                return false;
            if (!Given(m_standardParallel1) && m_modelTiePoints.empty())
                return false;
            break;
        // Accepted when its natural origin is complete, and turned away when it gives a complete
        // centre in the other set of keys.
        case kStereographic:
            if (Given(m_centreLongitude) && Given(m_centreLatitude) && GivenDistance(m_falseEasting) &&
                GivenDistance(m_falseNorthing) && m_scaleAtNaturalOrigin != 0)
                return false;
            if (!natural)
                return false;
            // From here on one code stands for both kinds, so the later branches need to test only
            // for the oblique one.
            m_coordinateTransformation = kObliqueStereographic;
            break;
        case kObliqueStereographic:
            if (!natural)
                return false;
            break;
        // The sign of the latitude chooses the pole, so 0 would choose none and is refused. Either
        // longitude key will do.
        case kPolarStereographic:
            // The latitude of true scale (or the pole, with a scale) and the meridian straight down from it.
            if (!Given(m_naturalOriginLatitude) || m_naturalOriginLatitude == 0 ||
                (!Given(m_straightVerticalPoleLongitude) && !Given(m_naturalOriginLongitude)) ||
                !GivenDistance(m_falseEasting) || !GivenDistance(m_falseNorthing))
                return false;
            break;
        default:
            return false;
        }
        // Eastings and northings are combined with the ellipsoid's axis without any conversion, so
        // both must be in metres.
        if (m_projectedLinearUnits != kMetre)
            return false;
        // These are the two units Angle can handle. A file without the key has 0 here and is
        // refused.
        if (m_geographicAngularUnits != kRadian && m_geographicAngularUnits != kDegree)
            return false;
        // Pixels must have a size for the raster to have a place.
        return scalesGiven;
    }
    // There is no false origin to count from in a geographic file, so a tie point is required
    // here, unlike in the projected case.
    if (m_modelType == kGeographic) {
        if (!scalesGiven || m_modelTiePoints.empty())
            return false;
        if (m_geographicType != kGeographicWGS84)
            return false;
        if (m_geodeticDatum == 0)
            m_geodeticDatum = kDatumOnWGS84Ellipsoid;
        // The WGS 84 datum itself is as good as the unnamed one on its ellipsoid.
        return m_geodeticDatum == kDatumOnWGS84Ellipsoid || m_geodeticDatum == kDatumWGS84;
    }
    return false;
}

// Repeats the decisions of Accept from the fields it left behind, so it must be called before the
// next Reset and kept in step with Accept's tests. The texts are clauses without a capital or a
// full stop, for use inside a sentence.
std::string CGeoTIFFNavigation::GetRefusalText() const
{
    static const struct {
        int32_t code;
        const char* name;
    } kTransformations[] = {{1, "transverse Mercator"},
                            {7, "Mercator"},
                            {8, "Lambert conformal conic"},
                            {9, "Lambert conformal conic"},
                            {10, "Lambert azimuthal equal-area"},
                            {11, "Albers equal-area"},
                            {12, "azimuthal equidistant"},
                            {14, "stereographic"},
                            {15, "polar stereographic"},
                            {16, "oblique stereographic"},
                            {17, "equirectangular"},
                            {18, "Cassini-Soldner"},
                            {20, "Miller cylindrical"},
                            {21, "orthographic"},
                            {22, "polyconic"},
                            {23, "Robinson"},
                            {24, "sinusoidal"},
                            {27, "transverse Mercator (south oriented)"},
                            {28, "cylindrical equal-area"}};
    const std::string readable =
        "this program reads the Mercator, oblique stereographic, polar stereographic and "
        "geographic (WGS 84) forms of GeoTIFF files";
    if (m_modelType == kProjected) {
        // A code of 0 means that the key is absent; the projection is then described by its
        // transformation instead.
        if (m_projectedCSType != kUserDefined && m_projectedCSType != 0)
            return plat::Format(
                "its projection is named only by the EPSG code %d; %s, with their parameters given",
                m_projectedCSType, readable.c_str());
        const char* name = nullptr;
        for (const auto& t : kTransformations)
            if (t.code == m_coordinateTransformation)
                name = t.name;
        // Plain stereographic counts as readable here, because a refused file can still carry its
        // original code. Names from the table serve the kinds that have no formulas, and a code
        // outside the table is quoted as a number.
        if (m_coordinateTransformation != kMercator && m_coordinateTransformation != kStereographic &&
            m_coordinateTransformation != kObliqueStereographic &&
            m_coordinateTransformation != kPolarStereographic)
            return name ? plat::Format("it is in the %s projection; %s", name, readable.c_str())
                        : plat::Format("its projection (coordinate transformation %d) is unknown; %s",
                                       m_coordinateTransformation, readable.c_str());
        if (m_projectedLinearUnits != kMetre)
            return "its projected coordinates are not in metres";
        return "its projection parameters, pixel size or ellipsoid are incomplete";
    }
    if (m_modelType == kGeographic)
        return "its geographic coordinates are not on WGS 84, or it gives no pixel size and tie point";
    return "it holds no projection or geographic keys";
}

// Returns radians. Each unit other than the radian is taken as degrees, so 60 becomes 1.0472. The
// "not given" mark must be tested before calling this, or it would be converted like a real angle.
double CGeoTIFFNavigation::Angle(double value) const
{
    return m_geographicAngularUnits == kRadian ? value : value / kDegreesPerRadian;
}

// Turns the fields into the constants of the conversion formulas. Answers false when a projected
// file's parameters cannot yield them; a geographic file passes even without an ellipsoid, since
// its conversion uses none.
bool CGeoTIFFNavigation::ComputeConstants()
{
    // Cleared first so that a failure to find the ellipsoid leaves zeros, and the conversions'
    // tests on m_a, m_R and m_polarFactor then answer false instead of using old constants.
    m_a = m_e = m_R = m_n = m_c = m_chi0 = 0;
    m_mercatorScale = 0;
    m_polarFactor = 0;
    m_southPole = false;
    // The ellipsoid: given axes first, then the named ellipsoid, the datum, the geodetic CRS.
    double a = 0, inverseFlattening = -1;
    // inverseFlattening stays -1 until a shape is found, because 0 already means a sphere. From
    // the axes 6378137 and 6356752.314 it comes to 6378137 / 21384.686 = 298.257.
    if (m_semiMajorAxis > 0 && std::isfinite(m_semiMajorAxis)) {
        a = m_semiMajorAxis;
        if (m_inverseFlattening > 0 && std::isfinite(m_inverseFlattening))
            inverseFlattening = m_inverseFlattening;
        else if (m_semiMinorAxis > 0 && m_semiMinorAxis < a)
            inverseFlattening = a / (a - m_semiMinorAxis);
        else if (m_semiMinorAxis == a)
            inverseFlattening = 0;
    }
    // A major axis given without a usable shape ends up here as well, and the table then replaces
    // the axis along with the flattening, so the two always come from one source.
    if (inverseFlattening < 0) {
        const Ellipsoid* found = FindEllipsoid(m_ellipsoid);
        if (!found)
            found = FindEllipsoidOfDatum(m_geodeticDatum);
        // For example the geographic code 4326 becomes datum 6326, which kDatums maps to ellipsoid
        // 7030.
        if (!found && m_geographicType >= 4000 && m_geographicType < 5000)
            found = FindEllipsoidOfDatum(m_geographicType + 2000);
        if (found) {
            a = found->a;
            inverseFlattening = found->inverseFlattening;
        }
    }
    // A value between 0 and 1 would mean a flattening above 1, which no ellipsoid has.
    if (inverseFlattening < 0 || (inverseFlattening > 0 && inverseFlattening < 1))
        return m_modelType != kProjected;
    m_a = a;
    const double f = inverseFlattening > 0 ? 1.0 / inverseFlattening : 0.0;
    // The square of the eccentricity from the flattening: for WGS 84, f = 0.00335281 gives
    // 0.00669438. A sphere has f = 0 and so e = 0, and the formulas below then reduce to the
    // spherical ones.
    const double e2 = f * (2 - f);
    m_e = std::sqrt(e2);

    if (m_modelType != kProjected)
        return true;
    if (m_coordinateTransformation == kMercator) {
        // The standard parallel wins over a given scale, and the scale over the latitude of the
        // origin, with 1 as the last resort.
        if (Given(m_standardParallel1)) {
            const double phi1 = Angle(m_standardParallel1);
            const double s = std::sin(phi1);
            // The parallel's radius relative to the equator's. At 60 degrees on WGS 84 this is 0.5
            // / sqrt(1 - 0.00669438 * 0.75) = 0.50126, so the map is true to scale there and about
            // twice as large as that parallel requires is avoided.
            m_mercatorScale = std::cos(phi1) / std::sqrt(1 - e2 * s * s);
        } else if (m_scaleAtNaturalOrigin > 0 &&
                   !(m_scaleAtNaturalOrigin == 1 && Given(m_naturalOriginLatitude) &&
                     m_naturalOriginLatitude != 0)) {
            // One-parallel files give the scale instead.
            m_mercatorScale = m_scaleAtNaturalOrigin;
        } else if (Given(m_naturalOriginLatitude) && m_naturalOriginLatitude != 0) {
            // Without either, or with the scale 1 that only restates the default, a natural origin
            // off the equator is the latitude of true scale, as GDAL reads it and as the program's
            // own exports state it.
            const double phi1 = Angle(m_naturalOriginLatitude);
            const double s = std::sin(phi1);
            m_mercatorScale = std::cos(phi1) / std::sqrt(1 - e2 * s * s);
        } else {
            m_mercatorScale = 1.0;
        }
        m_mercatorOriginLongitude = Angle(m_naturalOriginLongitude);
        // The conversions of all projected kinds read this one, so it must be set even though the
        // Mercator has a field of its own.
        m_originLongitude = m_mercatorOriginLongitude;
        return m_mercatorScale > 0 && std::isfinite(m_mercatorScale);
    }
    if (m_coordinateTransformation == kObliqueStereographic) {
        m_originLongitude = Angle(m_naturalOriginLongitude);
        m_originLatitude = Angle(m_naturalOriginLatitude);
        const double phi0 = m_originLatitude;
        // At a pole 1 - s0 or 1 + s0 becomes 0 and the constants below have no finite value. The
        // negated form also refuses NaN.
        if (!(std::fabs(phi0) < kPi / 2))
            return false;
        const double s0 = std::sin(phi0);
        const double c0 = std::cos(phi0);
        // Radius of the conformal sphere at the origin: the geometric mean of the two curvatures there.
        m_R = a * std::sqrt(1 - e2) / (1 - e2 * s0 * s0);
        // m_n, m_c and m_chi0 carry the ellipsoid onto the conformal sphere. On a true sphere m_n
        // and m_c both come out as 1 and m_chi0 equals the origin's latitude, a handy check after
        // a change.
        m_n = std::sqrt(1 + e2 * c0 * c0 * c0 * c0 / (1 - e2));
        const double w1 = std::pow((1 + s0) / (1 - s0) * std::pow((1 - m_e * s0) / (1 + m_e * s0), m_e), m_n);
        const double sinChi0 = (w1 - 1) / (w1 + 1);
        m_c = (m_n + s0) * (1 - sinChi0) / ((m_n - s0) * (1 + sinChi0));
        m_chi0 = std::asin((m_c * w1 - 1) / (m_c * w1 + 1));
        return std::isfinite(m_c) && std::isfinite(m_chi0) && m_R > 0;
    }
    if (m_coordinateTransformation == kPolarStereographic) {
        const double phiF = Angle(m_naturalOriginLatitude);
        // A south polar map is computed as a north polar one with latitudes mirrored; this flag
        // tells the conversions to turn the signs.
        m_southPole = phiF < 0;
        m_originLatitude = phiF;
        m_originLongitude = Angle(Given(m_straightVerticalPoleLongitude) ? m_straightVerticalPoleLongitude
                                                                         : m_naturalOriginLongitude);
        const double towardsPole = std::fabs(phiF);
        // The margin of 1e-12 rad lets 90 degrees through when its conversion to radians rounds
        // slightly upwards.
        if (towardsPole > kPi / 2 + 1e-12)
            return false;
        if (kPi / 2 - towardsPole < 1e-12) {
            // The pole itself as origin: the scale there is given, or 1.
            const double k0 = m_scaleAtNaturalOrigin > 0 ? m_scaleAtNaturalOrigin : 1.0;
            // m_polarFactor times PolarT gives the distance from the pole in metres. PolarT tends
            // to 0 there, so the factor is taken from the limit; on a sphere the root is 1 and it
            // is simply 2 * a * k0.
            m_polarFactor = 2 * a * k0 / std::sqrt(std::pow(1 + m_e, 1 + m_e) * std::pow(1 - m_e, 1 - m_e));
        } else {
            // True scale along the standard parallel.
            const double s = std::sin(towardsPole);
            const double mF = std::cos(towardsPole) / std::sqrt(1 - e2 * s * s);
            // Chosen so that the distance from the pole at the standard parallel equals that
            // parallel's own radius. On a sphere with 60 degrees this is 0.5 * a / tan(15 degrees)
            // = 1.866 * a.
            m_polarFactor = a * mF / PolarT(towardsPole, m_e);
        }
        return m_polarFactor > 0 && std::isfinite(m_polarFactor);
    }
    return false;
}

// Gives the first tie point; further ones are kept and archived but take no part in the
// conversions. Without any, the raster's origin is tied to the model's origin.
void CGeoTIFFNavigation::TiePoint(double* i, double* j, double* x, double* y) const
{
    *i = *j = *x = *y = 0;
    if (!m_modelTiePoints.empty()) {
        *i = m_rasterTiePoints.front().x;
        *j = m_rasterTiePoints.front().y;
        *x = m_modelTiePoints.front().x;
        *y = m_modelTiePoints.front().y;
    }
}

bool CGeoTIFFNavigation::HasModelTiePoint() const
{
    // A tie point at the model's origin is still a tie point: GDAL writes (0, 0, 0) for a raster
    // whose corner lies at the false origin.
    return !m_modelTiePoints.empty();
}

// Computes the model position, then the raster position, then tests it against the image. A point
// that can be projected but falls outside still has its position written, along with the answer
// false; one that cannot be projected gives 0, 0. Either output pointer may be null.
bool CGeoTIFFNavigation::LatLonToRaw(double lat, double lon, double* column, double* line)
{
    double c = 0, r = 0;
    bool computed = false;
    if (std::isfinite(lat) && std::isfinite(lon) && lat >= -90 && lat <= 90 && m_pixelScaleX > 0 &&
        m_pixelScaleY > 0) {
        double ti, tj, X, Y;
        TiePoint(&ti, &tj, &X, &Y);
        const double phi = lat / kDegreesPerRadian;
        if (m_modelType == kProjected && m_coordinateTransformation == kMercator && m_a > 0) {
            const double s = std::sin(phi);
            const double t = std::tan(kPi / 4 + phi / 2) * std::pow((1 - m_e * s) / (1 + m_e * s), m_e / 2);
            // The northing is the logarithm of t, so t must be positive and finite; towards the
            // south pole it falls to 0.
            if (t > 0 && std::isfinite(t)) {
                // With the origin at 170 and a point at -170 the plain difference is -340 degrees;
                // wrapped it is 20, which puts the point just east of the origin instead of nearly
                // a turn to the west.
                const double lambda = WrapRadians(lon / kDegreesPerRadian - m_originLongitude);
                const double E = lambda * m_mercatorScale * m_a + m_falseEasting;
                const double N = std::log(t) * m_mercatorScale * m_a + m_falseNorthing;
                // Without a tie point a Mercator raster counts its rows northward from the
                // false origin.
                const bool tied = HasModelTiePoint();
                // Columns grow eastward and rows southward from the tie point. With ti = 0, X =
                // 1000 and a scale of 2000, E = 5000 gives c = 2; with tj = 0 and Y = 9000, N =
                // 3000 gives r = 3.
                c = tied ? ti + (E - X) / m_pixelScaleX : E / m_pixelScaleX;
                r = tied ? tj + (Y - N) / m_pixelScaleY : N / m_pixelScaleY;
                computed = true;
            }
        } else if (m_modelType == kProjected && m_coordinateTransformation == kObliqueStereographic &&
                   m_R > 0) {
            const double s = std::sin(phi);
            // The difference is wrapped before it is multiplied by m_n: on the conformal sphere a
            // full turn is no longer exactly 2 pi, so wrapping afterwards would shift the point.
            const double dLambda = m_n * WrapRadians(lon / kDegreesPerRadian - m_originLongitude);
            const double w =
                m_c * std::pow((1 + s) / (1 - s) * std::pow((1 - m_e * s) / (1 + m_e * s), m_e), m_n);
            const double chi = std::asin((w - 1) / (w + 1));
            const double B = 1 + std::sin(chi) * std::sin(m_chi0) + std::cos(chi) * std::cos(m_chi0) * std::cos(dLambda);
            const double k0 = m_scaleAtNaturalOrigin;
            const double E = m_falseEasting + 2 * m_R * k0 * std::cos(chi) * std::sin(dLambda) / B;
            const double N = m_falseNorthing + 2 * m_R * k0 *
                                                   (std::sin(chi) * std::cos(m_chi0) -
                                                    std::cos(chi) * std::sin(m_chi0) * std::cos(dLambda)) /
                                                   B;
            // B falls to 0 at the point opposite the origin, where the projection runs off to
            // infinity, so such results are not turned into a pixel.
            if (std::isfinite(E) && std::isfinite(N)) {
                c = ti + (E - X) / m_pixelScaleX;
                r = tj + (Y - N) / m_pixelScaleY;
                computed = true;
            }
        } else if (m_modelType == kProjected && m_coordinateTransformation == kPolarStereographic &&
                   m_polarFactor > 0) {
            const double rho = m_polarFactor * PolarT(m_southPole ? -phi : phi, m_e);
            // No wrapping is needed, as the difference enters only through its sine and cosine.
            const double dLambda = lon / kDegreesPerRadian - m_originLongitude;
            const double E = m_falseEasting + rho * std::sin(dLambda);
            // The origin's meridian runs down the map from the north pole but up from the south
            // pole, hence the change of sign.
            const double N = m_falseNorthing + (m_southPole ? rho : -rho) * std::cos(dLambda);
            if (std::isfinite(E) && std::isfinite(N)) {
                c = ti + (E - X) / m_pixelScaleX;
                r = tj + (Y - N) / m_pixelScaleY;
                computed = true;
            }
        } else if (m_modelType == kGeographic && !m_modelTiePoints.empty()) {
            // The image's own longitudes decide on which side of the date line a point lies.
            const double centre = X + (m_width / 2.0 - ti) * m_pixelScaleX;
            // For an image from 170 to 190 the centre is 180: a longitude of -175 differs by -355,
            // wrapped 5, and becomes 185, inside the image. Wrapping around 0 would have put it
            // far to the left.
            const double longitude = centre + WrapDegrees(lon - centre);
            c = ti + (longitude - X) / m_pixelScaleX;
            r = tj + (Y - lat) / m_pixelScaleY;
            computed = true;
        }
    }
    // Raw column c is the pixel whose centre lies at c, as the other navigations count (a map's
    // pixel lies at its whole position): a "pixel is area" file's raster space counts from the
    // cells' corners, so a cell's centre lies half a cell on.
    if (computed && m_rasterType != kPixelIsPoint) {
        // A file without the raster type key has 0 here and is treated as "pixel is area" too.
        c -= 0.5;
        r -= 0.5;
    }
    if (column)
        *column = c;
    if (line)
        *line = r;
    // The image reaches half a cell beyond its first and last pixels' centres.
    return computed && c >= -0.5 && c < m_width - 0.5 && r >= -0.5 && r < m_height - 0.5;
}

// The inverse of LatLonToRaw, branch for branch; a change to one formula needs its counterpart
// here. The pixel is not tested against the image, so positions outside it are converted as well.
// Without usable constants both outputs are 0 and the answer is false.
bool CGeoTIFFNavigation::RawToLatLon(int column, int line, double* lat, double* lon)
{
    double phi = 0, lambda = 0;
    bool computed = false;
    // A pixel lies at its cell's centre (see LatLonToRaw).
    double col = column, row = line;
    if (m_rasterType != kPixelIsPoint) {
        col += 0.5;
        row += 0.5;
    }
    double ti, tj, X, Y;
    TiePoint(&ti, &tj, &X, &Y);
    // With ti = 0, X = 1000 and a scale of 2000, raster position 2.5 lies at 6000. The row's term
    // is subtracted because rows run south while northings grow north.
    const double Em = (col - ti) * m_pixelScaleX + X;
    const double Nm = Y - (row - tj) * m_pixelScaleY;
    if (m_modelType == kProjected && m_coordinateTransformation == kMercator && m_a > 0) {
        const double ak = m_a * m_mercatorScale;
        const bool tied = HasModelTiePoint();
        // Must choose between the tied and untied forms by the same test as LatLonToRaw, or pixels
        // would not return to their place.
        const double east = tied ? Em : col * m_pixelScaleX, north = tied ? Nm : row * m_pixelScaleY;
        const double longitude = m_originLongitude + (east - m_falseEasting) / ak;
        // Here t is the reciprocal of the one in LatLonToRaw, since the northing enters with its
        // sign turned. At the false northing t is 1, and the conformal latitude pi / 2 - 2 *
        // atan(1) is 0, the equator.
        const double t = std::exp((m_falseNorthing - north) / ak);
        phi = GeodeticOfConformal(kPi / 2 - 2 * std::atan(t), m_e);
        lambda = WrapRadians(longitude);
        phi *= kDegreesPerRadian;
        lambda *= kDegreesPerRadian;
        computed = true;
    } else if (m_modelType == kProjected && m_coordinateTransformation == kObliqueStereographic &&
               m_R > 0) {
        const double k0 = m_scaleAtNaturalOrigin;
        const double Ep = Em - m_falseEasting;
        const double Np = Nm - m_falseNorthing;
        // g and h are two auxiliary lengths from which the angles i and j follow. Together these
        // give the latitude and longitude on the conformal sphere without first working out the
        // distance from the origin.
        const double g = 2 * m_R * k0 * std::tan(kPi / 4 - m_chi0 / 2);
        const double h = 4 * m_R * k0 * std::tan(m_chi0) + g;
        const double i = std::atan2(Ep, h + Np);
        const double j = std::atan2(Ep, g - Np) - i;
        const double chi = m_chi0 + 2 * std::atan((Np - Ep * std::tan(j / 2)) / (2 * m_R * k0));
        const double dLambda = j + 2 * i;
        const double longitude = dLambda / m_n + m_originLongitude;
        // The isometric latitude on the ellipsoid, with the constants m_n and m_c taken back out.
        // It has no closed inverse for the geodetic latitude, so the loop below solves for it.
        const double psi = std::log((1 + std::sin(chi)) / (m_c * (1 - std::sin(chi)))) / (2 * m_n);
        // The latitude a sphere would have, which is close enough to start from and already exact
        // when m_e is 0.
        double p = 2 * std::atan(std::exp(psi)) - kPi / 2;
        // Newton's method: each step divides the error in isometric latitude by its slope at p. It
        // ends once a step is at most 1e-10 rad, about 0.6 mm on the ground, and the limit of 50
        // keeps an input that does not settle from looping for ever.
        for (int iteration = 0; iteration < 50; ++iteration) {
            const double s = std::sin(p);
            const double psiI =
                std::log(std::tan(p / 2 + kPi / 4) * std::pow((1 - m_e * s) / (1 + m_e * s), m_e / 2));
            const double next = p - (psiI - psi) * std::cos(p) * (1 - m_e * m_e * s * s) / (1 - m_e * m_e);
            const bool done = std::fabs(next - p) <= 1e-10;
            p = next;
            if (done || !std::isfinite(p))
                break;
        }
        if (std::isfinite(p) && std::isfinite(longitude)) {
            phi = p * kDegreesPerRadian;
            lambda = WrapRadians(longitude) * kDegreesPerRadian;
            computed = true;
        }
    } else if (m_modelType == kProjected && m_coordinateTransformation == kPolarStereographic &&
               m_polarFactor > 0) {
        const double dE = Em - m_falseEasting;
        const double dN = Nm - m_falseNorthing;
        // The distance from the pole divided by the factor gives back t; the direction lost in
        // hypot is recovered by atan2 below.
        const double t = std::hypot(dE, dN) / m_polarFactor;
        const double towardsPole = GeodeticOfConformal(kPi / 2 - 2 * std::atan(t), m_e);
        phi = (m_southPole ? -towardsPole : towardsPole) * kDegreesPerRadian;
        // The signs mirror those of N in LatLonToRaw: the northing is turned for the north pole
        // and taken as it is for the south.
        lambda = WrapRadians(m_originLongitude + std::atan2(dE, m_southPole ? dN : -dN)) * kDegreesPerRadian;
        computed = std::isfinite(phi) && std::isfinite(lambda);
    } else if (m_modelType == kGeographic && !m_modelTiePoints.empty()) {
        // The longitude stays as the file counts it, so an image crossing the date line can give
        // 185 here. LatLonToRaw takes such a value back correctly because it wraps around the
        // image's centre.
        lambda = Em;
        phi = Nm;
        computed = true;
    }
    if (lat)
        *lat = computed ? phi : 0;
    if (lon)
        *lon = computed ? lambda : 0;
    return computed;
}

// The fields are written and read in one fixed order, without names or tags, so both directions
// must be changed together and a new field alters the archive's format.
void CGeoTIFFNavigation::Serialize(plat::Archive& ar)
{
    CNavigation::Serialize(ar);
    if (ar.IsStoring()) {
        ar << int32_t(1) << m_width << m_height << m_pixelScaleX << m_pixelScaleY << m_pixelScaleZ
           << static_cast<int32_t>(m_modelTiePoints.size());
        // One count serves both lists, which relies on their always having the same length.
        for (size_t i = 0; i < m_modelTiePoints.size(); ++i)
            ar << m_rasterTiePoints[i].x << m_rasterTiePoints[i].y << m_rasterTiePoints[i].z
               << m_modelTiePoints[i].x << m_modelTiePoints[i].y << m_modelTiePoints[i].z;
    } else {
        int32_t count = 0;
        ar >> m_version >> m_width >> m_height >> m_pixelScaleX >> m_pixelScaleY >> m_pixelScaleZ >> count;
        // The count is tested before the loop so that a damaged archive cannot make it allocate
        // without limit. The exception leaves this object partly loaded, with its sizes already
        // overwritten.
        if (m_width < 0 || m_height < 0 || count < 0 || count > kMaxTiePoints)
            throw plat::ArchiveException(plat::ArchiveException::badSchema,
                                         "Damaged GeoTIFF navigation: a size or tie-point count is out of range");
        m_rasterTiePoints.clear();
        m_modelTiePoints.clear();
        for (int32_t i = 0; i < count; ++i) {
            TGeoTIFFPoint raster, model;
            ar >> raster.x >> raster.y >> raster.z >> model.x >> model.y >> model.z;
            m_rasterTiePoints.push_back(raster);
            m_modelTiePoints.push_back(model);
        }
    }
    if (ar.IsStoring()) {
        ar << m_modelType << m_rasterType << m_geographicType << m_geodeticDatum << m_primeMeridian
           << m_primeMeridianLongitude << m_geographicLinearUnits << m_geographicLinearUnitSize
           << m_geographicAngularUnits << m_geographicAngularUnitSize << m_ellipsoid << m_semiMajorAxis
           << m_semiMinorAxis << m_inverseFlattening << m_azimuthUnits << m_projectedCSType << m_projection
           << m_coordinateTransformation << m_projectedLinearUnits;
    } else {
        ar >> m_modelType >> m_rasterType >> m_geographicType >> m_geodeticDatum >> m_primeMeridian >>
            m_primeMeridianLongitude >> m_geographicLinearUnits >> m_geographicLinearUnitSize >>
            m_geographicAngularUnits >> m_geographicAngularUnitSize >> m_ellipsoid >> m_semiMajorAxis >>
            m_semiMinorAxis >> m_inverseFlattening >> m_azimuthUnits >> m_projectedCSType >> m_projection >>
            m_coordinateTransformation >> m_projectedLinearUnits;
    }
    // One table of pointers serves storing and loading alike, so the order of these values cannot
    // differ between the two.
    double* doubles[] = {&m_projectedLinearUnitSize, &m_standardParallel1, &m_standardParallel2,
                         &m_naturalOriginLongitude, &m_naturalOriginLatitude, &m_falseEasting, &m_falseNorthing,
                         &m_falseOriginLongitude, &m_falseOriginLatitude, &m_falseOriginEasting,
                         &m_falseOriginNorthing, &m_centreLongitude, &m_centreLatitude, &m_centreEasting,
                         &m_centreNorthing, &m_scaleAtNaturalOrigin, &m_scaleAtCentre, &m_azimuthAngle,
                         &m_straightVerticalPoleLongitude};
    for (double* value : doubles) {
        if (ar.IsStoring())
            ar << *value;
        else
            ar >> *value;
    }
    // The derived constants are not in the archive. Accept is not run again, since it stored its
    // replacement codes in the fields before they were archived.
    if (ar.IsLoading())
        ComputeConstants();
}
