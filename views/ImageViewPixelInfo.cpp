// What the image view knows about one point of its image: plane values, raw
// counts, calibrated values (the document's calibrations or the built-in ones
// of old image kinds), position, sun and satellite angles, products and
// lightning counts; and the conversions between image points and positions.
#include "calibration/GeostationaryCalibration.h"
#include "core/DateTime.h"
#include "documents/Measurement.h"
#include "documents/TiledImage.h"
#include "navigation/Navigation.h"
#include "navigation/OrbitEngine.h"
#include "navigation/SGP4Navigation.h"
#include "navigation/StationProjection.h"
#include "navigation/SunPosition.h"
#include "platform/base/Archive.h"
#include "platform/base/ByteOrder.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Stream.h"
#include "platform/gui/Dialog.h"
#include "processing/FormulaPalette.h"
#include "processing/PixelInfo.h"
#include "shell/OstrelApp.h"
#include "views/ImageView.h"
#include "views/OstrelImageControl.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <type_traits>

// Answers what is known at one image point and converts between points and positions in both
// directions. GetPixelInfo clears a record and fills it in order of dependence: position, sun
// angles from that position, plane values, counts and calibrated values, lightning counts and last
// the product. A plane whose own calibration yields no value falls to LegacyCalibration, which
// also leaves the channel values ComputeProduct reads. LatLonToPixel works only between
// PrepareOrbitNavigation and ReleaseOrbitNavigation; PlaceFlashes relies on that pair to turn the
// flashes loaded by ReadLightning into points and counts per point.
static_assert(sizeof(TPassGeometry) == CImageDoc::kNavigationGridSize, "the grid file is the record's bytes");

namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;

// Readers of the ancillary blocks: a value outside the block reads as absent.
bool I16At(const TBlock& b, size_t at, int* out)
{
    if (at + 2 > b.size())
        return false;
    *out = static_cast<int16_t>(plat::LoadLE16(b.data() + at));
    return true;
}

// For callers that need no distinction between a stored 0 and a missing value: both give 0.
int I16(const TBlock& b, size_t at)
{
    int v = 0;
    I16At(b, at, &v);
    return v;
}

// The value is written before it is tested, so a stored infinity or NaN returns false but does
// change *out. Callers that care must test the result before they use the output.
bool F32At(const TBlock& b, size_t at, float* out)
{
    if (at + 4 > b.size())
        return false;
    std::memcpy(out, b.data() + at, 4);
    return std::isfinite(*out);
}

// Bytes past the end of the block give 0, which callers such as APTCountToCelsius treat as a
// coefficient that is not there.
float F32(const TBlock& b, size_t at)
{
    float v = 0;
    F32At(b, at, &v);
    return v;
}

// Brings a longitude back by one turn at most, so the input must lie within -540 to 540: 190
// becomes -170 and -200 becomes 160, while exactly 180 or -180 stays as it is.
double NormaliseLongitude(double lon)
{
    if (lon > 180.0)
        lon -= 360.0;
    else if (lon < -180.0)
        lon += 360.0;
    return lon;
}

// The station-projection record of the projected-navigation block.
TStationProjection ProjectionOf(const TBlock& block)
{
    TStationProjection p;
    // A shorter block leaves the record as it was constructed. The fields are copied one by one at
    // fixed offsets: code at 0, the two 12-byte texts at 4 and 16, northing at 28, pixel size at
    // 32. PrepareOrbitNavigation writes its own northing at the same offset 28, so the two must
    // change together.
    if (block.size() >= CImageDoc::kProjectedNavigationSize) {
        std::memcpy(&p.code, block.data(), 4);
        std::memcpy(p.centreLongitude, block.data() + 4, 12);
        std::memcpy(p.centreLatitude, block.data() + 16, 12);
        std::memcpy(&p.centreNorthing, block.data() + 28, 4);
        std::memcpy(&p.pixelSize, block.data() + 32, 4);
        // Width and height are int16 values each padded to 4 bytes.
        std::memcpy(&p.width, block.data() + 36, 2);
        std::memcpy(&p.height, block.data() + 40, 2);
    }
    // The texts are read as numbers: never past their field.
    p.centreLongitude[11] = p.centreLatitude[11] = 0;
    return p;
}

// Saturates where a plain cast would wrap: 40000 becomes 32767, not -25536. The orbit engine takes
// 16-bit columns and lines.
int16_t ToI16(double v)
{
    return static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
}

} // namespace

// ------------------------------------------------------------ helpers owned by the view

const TPassGeometry* CImageView::NavigationGrid()
{
    if (m_gridChecked)
        return m_grid.get();
    // Set before anything is tested, so a missing or unusable grid is looked at once and later
    // calls return the null m_grid directly.
    m_gridChecked = true;
    CImageDoc* doc = GetDocument();
    if (!doc || doc->NavigationGrid.size() != CImageDoc::kNavigationGridSize)
        return nullptr;
    auto grid = std::unique_ptr<TPassGeometry>(new (std::nothrow) TPassGeometry);
    if (!grid)
        return nullptr;
    std::memcpy(static_cast<void*>(grid.get()), doc->NavigationGrid.data(), sizeof(TPassGeometry));
    // The grid comes from a file: its counts index the record's own tables.
    const bool usable = grid->lines > 0 && grid->lines <= kMaxPassLines && grid->pixels > 1 &&
                        std::isfinite(grid->pixelStep) && grid->pixelStep > 0.0 &&
                        std::isfinite(grid->sinScanAngle) && std::isfinite(grid->cosScanAngle) &&
                        std::fabs(grid->sinScanAngle) <= 1.0 && std::fabs(grid->cosScanAngle) <= 1.0;
    if (usable)
        m_grid = std::move(grid);
    return m_grid.get();
}

// Created at the first use and kept by the view. The result is null when memory runs out, so each
// caller tests it; a later call tries again.
COrbitEngine* CImageView::Engine()
{
    if (!m_orbitEngine)
        m_orbitEngine.reset(new (std::nothrow) COrbitEngine);
    return m_orbitEngine.get();
}

CPdusnav* CImageView::DiscNavigation()
{
    if (!m_discNavigation)
        m_discNavigation.reset(new (std::nothrow) CPdusnav);
    return m_discNavigation.get();
}

// The index maps hold places in the point lists, so both are emptied together; a map that outlived
// its list would point past the end. The flash points are left alone, since PlaceFlashes rebuilds
// those.
void CImageView::ClearPositionCaches()
{
    m_stationLatLonValid = false;
    m_stationPoint = {-1, -1};
    m_stationRingPoints.clear();
    m_featurePoints.clear();
    m_featureRingPoints.clear();
    m_featurePointIndex.clear();
    m_featureRingIndex.clear();
    SyncOverlayState();
}

uint32_t CImageView::GetDataPixel(int x, int y) const
{
    CTiledImage* image = m_control->GetSourceImage();
    if (!image || x < 0 || y < 0 || x >= image->GetWidth() || y >= image->GetHeight())
        return 0;
    // A palette index or grey value is repeated in all three bytes, so 0x80 gives 0x808080.
    // GetPixelInfo takes plane 0 from bits 16 to 23 and so finds the value there for either depth.
    // A point outside the image gives 0, the same as a black one.
    if (image->GetBitsPerPixel() <= 8) {
        const uint32_t v = image->GetPixel8(x, y);
        return v << 16 | v << 8 | v;
    }
    return image->GetPixelRGB(x, y) & 0xFFFFFFu;
}

// ------------------------------------------------------------ positions

bool CImageView::PixelToLatLon(int x, int y, double* latitude, double* longitude, double scale)
{
    return PixelToLatLon(GetDocument(), x, y, latitude, longitude, scale);
}

// Chooses the conversion by NavigationKind and, for kind 0 with ancillary data, by DataFormat. The
// lambdas fill lat and lon, and the outputs are written only at the end, so they keep their old
// contents when the result is false.
bool CImageView::PixelToLatLon(CImageDoc* doc, int x, int y, double* latitude, double* longitude, double scale)
{
    if (!doc || !doc->HasNavigation || !latitude || !longitude)
        return false;
    const CImageDefinition& d = doc->Definition;
    const int w = static_cast<int16_t>(static_cast<int>(m_control->GetImageWidth() * scale));
    const int h = static_cast<int16_t>(static_cast<int>(m_control->GetImageHeight() * scale));
    x = static_cast<int16_t>(x);
    y = static_cast<int16_t>(y);
    double lat = 0, lon = 0;
    bool ok = false;
    auto byObject = [&] { return d.Navigation && d.Navigation->ImageToLatLon(x, y, &lat, &lon); };
    auto scan = [&](int p, int l) {
        const TPassGeometry* grid = NavigationGrid();
        COrbitEngine* engine = grid ? Engine() : nullptr;
        if (!engine)
            return false;
        const int pixels = grid->pixels;
        p = std::max(p, 1);
        l = std::max(l, 1);
        if (l > h - 2)
            l = h - 1;
        float flat = 0, fwest = 0;
        engine->ScanToLatLon(std::min(p, pixels - 2), l, &flat, &fwest, nullptr, *grid);
        lat = flat;
        lon = -fwest; // the engine counts west positive
        return std::isfinite(lat) && std::isfinite(lon);
    };
    auto disc = [&](double column, double line) {
        CPdusnav* nav = DiscNavigation();
        if (!nav)
            return false;
        // Negative disc coordinates are raised to 0 before the conversion, so points left of or
        // above the disc frame are treated as lying on its edge.
        float c = static_cast<float>(std::max(column, 0.0)), l = static_cast<float>(std::max(line, 0.0));
        float flon = 0, flat = 0;
        if (!nav->Convert(0, &c, &l, &flon, &flat))
            return false;
        lat = flat;
        // The converter's longitude is relative to the whole degrees at offset 36 of the header,
        // and both count west positive. With 5 in the header and 10 from the converter the result
        // is -15; LatLonToPixel reverses it as 15 - 5 = 10.
        lon = -(I16(doc->PDUSHeader, 36) + flon);
        return true;
    };

    switch (doc->NavigationKind) {
    case 2:
        ok = byObject();
        break;
    case 1: {
        COrbitEngine* engine = Engine();
        if (!engine || doc->ProjectedNavigation.size() < CImageDoc::kProjectedNavigationSize)
            break;
        // Once PrepareOrbitNavigation has run, its block with the computed northing takes the
        // place of the document's. It outlives ReleaseOrbitNavigation, so later calls go on using
        // it.
        const TStationProjection p = ProjectionOf(m_projectedBlock.empty() ? doc->ProjectedNavigation : m_projectedBlock);
        float flat = 0, fwest = 0;
        ok = engine->StationViewToLatLon(ToI16(w / 2 - doc->NavigationOffsetX - x),
                                         ToI16(h / 2 - doc->NavigationOffsetY - y), &flat, &fwest, p);
        lat = flat;
        lon = -fwest;
        break;
    }
    case 0:
        if (!doc->HasAncillaryData) {
            ok = byObject();
            break;
        }
        switch (d.DataFormat) {
        case 1:
            ok = disc(x * double(doc->GeoScaleX) + doc->GeoOriginX + 1, (h - y) * double(doc->GeoScaleY) + doc->GeoOriginY);
            break;
        case 3:
            // Rows count down from a fixed 2500 and not from the image height, and no 1 is added
            // to the column; the inverse in LatLonToPixel uses the same figures. A zero at offset
            // 26 of the header means no conversion is tried.
            ok = I16(doc->PDUSHeader, 26) != 0 &&
                 disc(x * double(doc->GeoScaleX) + doc->GeoOriginX, (2500 - y) * double(doc->GeoScaleY) + doc->GeoOriginY);
            break;
        case 4:
            if (const TPassGeometry* grid = NavigationGrid())
                ok = scan(grid->pixels - doc->NavigationOffsetX - x, y + doc->NavigationOffsetY);
            break;
        case 5:
            if (!d.Navigation && doc->HRPTHeader.size() >= CImageDoc::kHRPTHeaderSize) {
                const TPassGeometry* grid = NavigationGrid();
                if (!grid)
                    break;
                const double step = F32(doc->HRPTHeader, 8284);
                // The header's step says how many scan pixels one image column covers: with step
                // 2, column 100 lies 200 scan pixels from the edge. The product is limited before
                // the cast because a float beyond the range of int has no defined conversion.
                const int p = grid->pixels - static_cast<int>(std::clamp(x * step, -1e6, 1e6)) -
                              I16(doc->HRPTHeader, 8280) - doc->NavigationOffsetX;
                ok = scan(p, y + doc->NavigationOffsetY);
            } else {
                ok = byObject();
            }
            break;
        default:
            ok = byObject();
            break;
        }
        break;
    default:
        break;
    }
    // The projection and scan branches can report success with unusable numbers, so finiteness is
    // tested here once for all of them.
    if (!ok || !std::isfinite(lat) || !std::isfinite(lon))
        return false;
    *latitude = lat;
    *longitude = NormaliseLongitude(lon);
    return true;
}

// Must come before LatLonToPixel, which refuses to work until the flag is set. A repeated call
// returns at once. The flag is also set when nothing needed preparing or the engine could not be
// had; LatLonToPixel tests for the parts it needs, so the only failure here is a missing document.
bool CImageView::PrepareOrbitNavigation()
{
    if (m_orbitNavigationReady)
        return true;
    CImageDoc* doc = GetDocument();
    if (!doc)
        return false;
    const CImageDefinition& d = doc->Definition;
    if (doc->NavigationKind == 1 && doc->ProjectedNavigation.size() >= CImageDoc::kProjectedNavigationSize) {
        m_projectedBlock = doc->ProjectedNavigation;
        TStationProjection p = ProjectionOf(m_projectedBlock);
        float lat = 0, lon = 0;
        std::sscanf(p.centreLatitude, "%f", &lat);
        std::sscanf(p.centreLongitude, "%f", &lon);
        // The centre is projected with a northing of zero, and the line it falls on, negated,
        // becomes the northing stored in the view's copy: a centre on line -120 gives 120. The
        // document's own block is not changed.
        p.centreNorthing = 0;
        int16_t column = 0, line = 0;
        float northing = 0;
        if (COrbitEngine* engine = Engine()) {
            engine->ProjectToStationView(p, lat, lon, &column, &line);
            northing = -static_cast<float>(line);
        }
        std::memcpy(m_projectedBlock.data() + 28, &northing, 4);
    } else if (doc->NavigationKind == 0 && !d.Navigation && !doc->PassHeader.empty() &&
               (d.DataFormat == 4 || (d.DataFormat == 5 && !doc->HRPTHeader.empty()))) {
        const TPassGeometry* grid = NavigationGrid();
        COrbitEngine* engine = grid ? Engine() : nullptr;
        if (engine) {
            if (d.DataFormat == 4) {
                engine->SetUpInverseNavigation(*grid, 1.0f, 1.0f, ToI16(I16(doc->PassHeader, 98)),
                                               ToI16(I16(doc->PassHeader, 100)));
            } else {
                const float step = F32(doc->HRPTHeader, 8284);
                // PixelToLatLon multiplies columns by the step, so the inverse is set up with its
                // reciprocal: step 2 gives 0.5. A zero or negative step falls back to 1, which
                // also avoids the division by zero.
                engine->SetUpInverseNavigation(*grid, step > 0 ? 1.0f / step : 1.0f, 1.0f,
                                               ToI16(I16(doc->HRPTHeader, 8280) + I16(doc->PassHeader, 98)),
                                               ToI16(I16(doc->PassHeader, 100)));
            }
        }
    }
    m_orbitNavigationReady = true;
    return true;
}

// Only lowers the flag, so LatLonToPixel fails until the next PrepareOrbitNavigation; the engine,
// the grid and the projected block are kept for reuse.
void CImageView::ReleaseOrbitNavigation()
{
    // The engine holds no copy of the grid of its own; nothing more to give back.
    m_orbitNavigationReady = false;
}

// Needs PrepareOrbitNavigation first. Returns false, with *x and *y unchanged, when the position
// cannot be converted or falls outside the image, so a true result is always a point of the image.
bool CImageView::LatLonToPixel(double latitude, double longitude, int* x, int* y)
{
    CImageDoc* doc = GetDocument();
    if (!m_orbitNavigationReady || !doc || !x || !y)
        return false;
    const CImageDefinition& d = doc->Definition;
    const int h = m_control->GetImageHeight();
    double px = 0, py = 0;
    bool ok = false;
    auto byObject = [&] {
        int out[2];
        if (!d.Navigation || !d.Navigation->LatLonToImagePixel(latitude, longitude, out))
            return false;
        px = out[0], py = out[1];
        return true;
    };
    auto disc = [&](double* column, double* line) {
        CPdusnav* nav = DiscNavigation();
        if (!nav)
            return false;
        float c = 0, l = 0, lon = static_cast<float>(-longitude - I16(doc->PDUSHeader, 36)),
              lat = static_cast<float>(latitude);
        if (!nav->Convert(1, &c, &l, &lon, &lat))
            return false;
        *column = c, *line = l;
        // The caller divides by both scales, so a zero in either counts as no conversion.
        return doc->GeoScaleX != 0 && doc->GeoScaleY != 0;
    };
    if (NavigatesByObject()) {
        ok = byObject();
    } else if (doc->NavigationKind == 1) {
        COrbitEngine* engine = Engine();
        if (engine && !m_projectedBlock.empty()) {
            int16_t column = 0, line = 0;
            ok = engine->ProjectToStationView(ProjectionOf(m_projectedBlock), float(latitude), float(-longitude),
                                              &column, &line);
            px = column - doc->NavigationOffsetX;
            py = line - doc->NavigationOffsetY;
        }
    } else {
        double column = 0, line = 0;
        if (d.DataFormat == 1 && disc(&column, &line)) {
            px = (column - doc->GeoOriginX - 1) / doc->GeoScaleX;
            py = h - (line - doc->GeoOriginY) / doc->GeoScaleY;
            ok = true;
        } else if (d.DataFormat == 3 && disc(&column, &line)) {
            px = (column - doc->GeoOriginX) / doc->GeoScaleX;
            py = 2500 - (line - doc->GeoOriginY) / doc->GeoScaleY;
            ok = true;
        } else if ((d.DataFormat == 4 || d.DataFormat == 5) && NavigationGrid() && Engine()) {
            int16_t p = 0, l = 0;
            m_orbitEngine->LatLonToScanPixel(float(latitude), float(longitude), &p, &l);
            // The engine's answer counts as absent only when pixel and line are both 32767.
            ok = p != 32767 || l != 32767;
            px = p, py = l;
            if (d.DataFormat == 5)
                px -= doc->NavigationOffsetX, py -= doc->NavigationOffsetY;
        }
    }
    if (!ok || !std::isfinite(px) || !std::isfinite(py))
        return false;
    // Rounding down and not towards zero matters at the edge: -0.4 becomes -1, outside the image,
    // where a cast would give column 0. The limits make the casts for the test defined; the final
    // casts need none, since PtInImage has accepted the point by then.
    const double ix = std::floor(px), iy = std::floor(py);
    if (!m_control->PtInImage(static_cast<int>(std::clamp(ix, -1e9, 1e9)), static_cast<int>(std::clamp(iy, -1e9, 1e9))))
        return false;
    *x = static_cast<int>(ix);
    *y = static_cast<int>(iy);
    return true;
}

// True for whatever is left to the definition's navigation object, even if there is none, in which
// case the conversion itself fails. The exceptions are kind 1 and, for kind 0 with ancillary data,
// formats 1 and 3, and formats 4 and 5 without an object.
bool CImageView::NavigatesByObject() const
{
    const CImageDoc* doc = GetDocument();
    if (!doc || doc->NavigationKind == 1)
        return false;
    const CImageDefinition& d = doc->Definition;
    return !(doc->NavigationKind == 0 && doc->HasAncillaryData &&
             (d.DataFormat == 1 || d.DataFormat == 3 ||
              ((d.DataFormat == 4 || d.DataFormat == 5) && !d.Navigation)));
}

// Prepares and releases the navigation itself. It does not restore an earlier preparation, so a
// caller that had prepared must do so again before its next LatLonToPixel.
bool CImageView::CentreOnPosition(double latitude, double longitude, bool report)
{
    PrepareOrbitNavigation();
    int x = 0, y = 0;
    const bool ok = LatLonToPixel(latitude, longitude, &x, &y);
    if (ok)
        m_control->CentreOn(x, y);
    else if (report)
        plat::AppMessageBox("This image does not contain the requested position.", plat::MB_OK | plat::MB_ICONINFORMATION);
    ReleaseOrbitNavigation();
    return ok;
}

bool CImageView::CentreOnStation(bool report)
{
    COstrelApp* app = GetOstrelApp();
    std::string reason;
    bool ok = false;
    if (app && app->m_stationInUse.HasPosition()) {
        // Asks for no report from the inner call, so the user sees one message, worded for the
        // station, and not two.
        ok = CentreOnPosition(app->m_stationInUse.latitude, app->m_stationInUse.longitude, false);
        if (!ok)
            reason = "This image does not contain the current station position.";
    } else {
        reason = "The current station position is unknown or not valid.";
    }
    if (!ok && report)
        plat::AppMessageBox(reason, plat::MB_OK | plat::MB_ICONINFORMATION);
    return ok;
}

// ------------------------------------------------------------ legacy calibrations

double CImageView::CountToAlbedo(int count)
{
    CImageDoc* doc = GetDocument();
    switch (doc->Definition.Satellite) {
    case 2:
    case 3:
        return count / 255.0 * 100.0;
    case 4:
        if (m_albedoTable.empty()) {
            m_albedoTable.assign(256, 0.0f);
            // Counts have 64 steps here: count / 4 picks the entry, whose albedo is k squared over
            // 63 squared, cut to three decimals. Entry 32 is 1024 / 3969 = 0.2579995, which the
            // cut would leave at 0.257, so it is set to 0.258 afterwards. Count 130 thus gives
            // entry 32 and 25.8 percent.
            for (int k = 0; k < 64; ++k)
                m_albedoTable[size_t(k)] = static_cast<float>(std::floor(double(k) * k / (63.0 * 63.0) * 1000.0) / 1000.0);
            m_albedoTable[32] = 0.258f;
        }
        return m_albedoTable[size_t(std::clamp(count, 0, 255) / 4)] * 100.0;
    default:
        return -200.0;
    }
}

namespace {

// Brightness temperatures (K) of the GMS counts; between the listed counts the
// curve is followed linearly.
float GmsTemperature(int count)
{
    static const struct {
        int count;
        float kelvin;
    } knots[] = {{0, 327.7f},   {1, 327.4f},   {2, 327.0f},   {3, 326.7f},   {16, 322.3f}, {32, 316.8f},
                 {64, 304.9f},  {128, 276.9f}, {192, 236.3f}, {224, 199.7f}, {240, 147.6f}, {241, 134.1f},
                 {242, 130.0f}, {255, 130.0f}};
    for (size_t i = 1; i < std::size(knots); ++i)
        if (count <= knots[i].count) {
            const auto& a = knots[i - 1];
            const auto& b = knots[i];
            const double t = double(count - a.count) / (b.count - a.count);
            return static_cast<float>(std::round((a.kelvin + t * (b.kelvin - a.kelvin)) * 10.0) / 10.0);
        }
    return 130.0f;
}

} // namespace

// Returns degrees Celsius, with -200 as the mark for no temperature. Most formulas work on the
// inverted count b, but satellite 4 looks up the count itself.
double CImageView::CountToTemperature(int count)
{
    CImageDoc* doc = GetDocument();
    const int b = 255 - count;
    double t;
    switch (doc->Definition.Satellite) {
    case 1: {
        const double bb = (b - doc->CalibrationSpaceCount) * double(doc->CalibrationGain);
        // The logarithm below needs a positive argument, so counts at or beyond the space count
        // have no temperature. This case returns directly and is not held to the 65 degree limits
        // at the end.
        if (bb <= 0)
            return -200.0;
        return doc->CalibrationB / (std::log(bb) - doc->CalibrationA) - 273.15;
    }
    case 2:
        // The gain field serves as a threshold on the inverted count: below it the temperature
        // rises one kelvin for each count, from there on half a kelvin.
        t = (b < static_cast<int>(doc->CalibrationGain) ? doc->CalibrationA + b : (doc->CalibrationB + b) * 0.5) - 273.15;
        break;
    case 3:
        // A straight line between two kelvin values: CalibrationB at b = 0 (count 255) and
        // CalibrationA at b = 255 (count 0).
        t = (double(doc->CalibrationA) - doc->CalibrationB) * b / 255.0 + doc->CalibrationB - 273.15;
        break;
    case 4:
        if (m_temperatureTable.empty()) {
            m_temperatureTable.resize(256);
            for (int k = 0; k < 256; ++k)
                m_temperatureTable[size_t(k)] = GmsTemperature(k);
        }
        t = m_temperatureTable[size_t(std::clamp(count, 0, 255))] - 273.15;
        break;
    default:
        return -200.0;
    }
    // Values beyond 65 degrees either way become the -200 mark. With the GMS table, count 216 is
    // 208.9 K or about -64.3 and is kept, while count 217 is 207.7 K or about -65.5 and is not.
    return t < -65.0 || t > 65.0 ? -200.0 : t;
}

bool CImageView::APTCountToCelsius(int count, double* celsius)
{
    CImageDoc* doc = GetDocument();
    if (!doc || !doc->HasCalibration)
        return false;
    const TBlock& c = doc->APTCalibration;
    if (c.size() < CImageDoc::kAPTCalibrationSize)
        return false;
    const double a = F32(c, 0), b = F32(c, 4), cc = F32(c, 8), dd = F32(c, 12);
    double kelvinOrCelsius;
    // With the first two coefficients zero, the other two turn the count directly into whole
    // degrees Celsius, and the table is not used.
    if (a == 0 && b == 0) {
        if (dd == 0)
            return false;
        kelvinOrCelsius = std::trunc((count - cc) / dd);
    } else {
        if (b == 0 || dd == 0)
            return false;
        // Otherwise the count goes through two linear steps to an index, rounded and limited to
        // the 128 entries of a kelvin table starting at byte 16. With coefficients 10, 2, 5 and
        // 0.5, count 100 gives (90 / 2 - 5) / 0.5 = 80, the entry at byte 176.
        const double index = std::trunc(((count - a) / b - cc) / dd + 0.5);
        const int n = static_cast<int>(std::clamp(index, 0.0, 127.0));
        kelvinOrCelsius = I16(c, 16 + 2 * size_t(n)) - 273.15;
    }
    const double v = kelvinOrCelsius + doc->Definition.TemperatureOffset;
    if (!std::isfinite(v))
        return false;
    *celsius = v;
    return true;
}

// Calibrates one plane from the document's ancillary blocks, by data format. Calibration type 1
// gives albedo and type 2 temperature. It adds to the record GetPixelInfo has begun, reading the
// plane value and, for some formats, the row and the sun zenith; a break leaves the value invalid,
// though the raw count may already be set.
bool CImageView::LegacyCalibration(TPixelInfo* info, int i, int temperatureUnits, bool haveSun)
{
    CImageDoc* doc = GetDocument();
    const CImageDefinition& d = doc->Definition;
    const int value = info->PlaneValue[i];
    const int t = d.Characteristics.GetPlaneCalibrationType(i);
    bool temperature = false;
    auto setRaw = [&](int raw) {
        info->Raw[i] = raw;
        info->RawValid[i] = 1;
    };
    auto setValue = [&](double v, bool native) {
        info->Calibrated[i] = v;
        if (native)
            info->CalibratedNative[i] = v;
        info->CalibratedValid[i] = 1;
    };
    switch (d.DataFormat) {
    case 1:
    case 3:
        setRaw(value);
        if (doc->HasCalibration && t == 1)
            setValue(CountToAlbedo(value), true);
        else if (doc->HasCalibration && t == 2)
            setValue(CountToTemperature(value), false), temperature = true;
        break;
    case 4: {
        setRaw(value);
        double v = 0;
        if (t != 2 || !APTCountToCelsius(value, &v))
            break;
        // The very-hot and very-cold marks are no temperatures: the point keeps its count only.
        if (v > kAPTHottest || v < kAPTColdest)
            break;
        setValue(v, false);
        temperature = true;
        break;
    }
    case 5: {
        const TBlock& hdr = doc->HRPTHeader;
        int k = 0;
        // The header lists a channel number from 1 upward for each plane; k then selects the
        // coefficients in all tables below. A number under 1 means the plane has none.
        if (hdr.size() < CImageDoc::kHRPTHeaderSize || !I16At(hdr, 80 + 2 * size_t(i), &k) || k < 1)
            break;
        const int band = d.Characteristics.GetPlaneBandType(i);
        if (band == 1 || band == 2) {
            int offset = 0, slope = 0;
            // Channels 1 to 5 and those from 6 up have their offsets and slopes in separate
            // places. For k = 2 the offset is at 8 + 4 = 12 and the slope at 28 + 4 = 32.
            const size_t base = k < 6 ? 8 : 8358, slopeBase = k < 6 ? 28 : 8378;
            if (I16At(hdr, base + 2 * size_t(k), &offset) && I16At(hdr, slopeBase + 2 * size_t(k), &slope))
                setRaw(slope * value + offset);
        }
        const std::vector<uint8_t>& cal = doc->HRPTCalibration;
        auto enhanced = [&](long index, float* out) {
            return doc->HasEnhancedCalibration && index >= 0 && F32At(cal, size_t(index) * 4, out);
        };
        const int raw = info->Raw[i];
        float gain = 0, intercept = 0;
        const bool linear = F32At(hdr, 56 + 4 * size_t(k), &gain) && F32At(hdr, 36 + 4 * size_t(k), &intercept);
        if (t == 1) {
            float albedo = 0;
            if (doc->HasEnhancedCalibration) {
                // The enhanced table is an array of floats with 1024 entries for each channel. For
                // k = 1 and raw count 500 the index is 1024 + 500 - 812 = 712, at byte 2848.
                if (!enhanced(long(k) * 1024 + raw + (k < 6 ? -812 : 222), &albedo))
                    break;
                // Dividing by the cosine corrects for a low sun: 20 percent at zenith 60 becomes
                // 40. The angle stops at 80 degrees, so the factor stays below 5.8 and does not
                // run away near the horizon; without a sun position the angle is 0 and nothing
                // changes. The uncorrected albedo is kept as the native value.
                const double z = std::min(haveSun ? info->SunZenith : 0.0, 80.0) / kDegreesPerRadian;
                info->CalibratedNative[i] = albedo;
                setValue(std::clamp(albedo / std::cos(z), 0.0, 100.0), false);
            } else if (linear) {
                setValue(static_cast<float>(value * gain + intercept), true);
            } else {
                break;
            }
            if (i <= 1)
                (i == 0 ? m_productA1 : m_productA2) = info->Calibrated[i];
        } else if (t == 2) {
            float kelvin = 0;
            if (doc->HasEnhancedCalibration) {
                if (!enhanced(long(k) * 1024 + raw + 212, &kelvin))
                    break;
                setValue(kelvin - 273.15, false);
            } else if (linear) {
                setValue(static_cast<float>((255 - value) * gain + intercept), false);
            } else {
                break;
            }
            temperature = true;
            // Kept for ComputeProduct before the unit conversion at the end, so the product gets
            // degrees Celsius whatever unit was asked for.
            if (i >= 1)
                (i == 1 ? m_productT4 : m_productT5) = info->Calibrated[i];
        }
        break;
    }
    case 7: {
        // Brings the 8-bit plane value to the scale of the detector counts: 200 becomes 800, and
        // the highest is 1020.
        setRaw(value * 4);
        if (!doc->HasCalibration || t == 0)
            break;
        // Each line carries the detector's offset and scale of every plane at the time it
        // was scanned; a line beyond the records has no calibration.
        const TBlock& records = doc->GVARRecords;
        // One record for each image row, and in it 12 bytes for each plane: channel number at 0,
        // offset at 4, scale at 8. A negative row would wrap in this unsigned sum, so it is tested
        // before the block is read.
        const size_t at = size_t(info->Y) * CImageDoc::kGVARRecordSize + 12 * size_t(i);
        int channel = 0;
        float offset = 0, scale = 0;
        if (info->Y < 0 || !I16At(records, at, &channel) || !F32At(records, at + 4, &offset) ||
            !F32At(records, at + 8, &scale))
            break;
        const TGVARHeader& h = doc->GVARHeader;
        // Channel 1 is the one that is not infrared. A nonzero SingleChannel decides for all
        // planes; otherwise each plane has its own channel, so with channels 1, 4 and 5 only plane
        // 0 is not infrared.
        const bool infrared = !(h.SingleChannel ? h.SingleChannel == 1 : h.PlaneChannels[i] == 1);
        const double v =
            GOESImagerCountToTemperature(infrared, static_cast<int16_t>(value * 4),
                                         TGOESDetectorRecord{channel, offset, scale}, h.SatelliteNumber);
        if (v == -999)
            break;
        setValue(v, true);
        temperature = infrared;
        break;
    }
    default:
        break;
    }
    if (temperature && info->CalibratedValid[i] && temperatureUnits != 0) {
        info->Calibrated[i] = CTemperature(info->Calibrated[i], 0).GetValue(temperatureUnits);
        info->CalibratedNative[i] = info->Calibrated[i];
    }
    return info->CalibratedValid[i] != 0;
}

// ------------------------------------------------------------ the record

void CImageView::ComputeProduct(CImageDoc* doc, TPixelInfo* info)
{
    const CImageDefinition& d = doc->Definition;
    if (doc->HasFormulaPalette) {
        // Evaluating keeps state in the formula, so it goes through the member.
        if (!GetFormulaPalette())
            return;
        double v = 0;
        int32_t index = 0;
        uint32_t colour = 0;
        if (m_formulaPalette->Formula.Evaluate(info, &v) && m_formulaPalette->LookUpColour(v, &index, &colour)) {
            info->Product = v;
            info->ProductValid = 1;
        }
        return;
    }
    if (!doc->HasColourTable)
        return;
    const int f = d.DataFormat, type = d.ImageType;
    if ((f == 1 && (type == 5 || (type >= 23 && type <= 25))) || (f == 4 && type == 22) || (f == 5 && type == 22)) {
        info->ProductValid = 1;
    } else if (f == 5 && type == 20) {
        const double z = std::min(info->SunZenith, 80.0) / kDegreesPerRadian;
        // Zero with the angle at 0, 1 at 60 degrees and, because of the 80 degree limit, about
        // 4.76 at most. It weights the third and fourth coefficients.
        const float s = static_cast<float>(1.0 / std::cos(z) - 1.0);
        const float* c = doc->ProductCoefficients;
        const float t4 = static_cast<float>(m_productT4), t5 = static_cast<float>(m_productT5);
        info->Product = double(t4 * c[0]) + double((t4 - t5) * c[1]) + double((t4 - t5) * c[2] * s) + double(s * c[3]) +
                        double(c[4]);
        info->ProductValid = 1;
    } else if (f == 5 && type == 21) {
        const float a1 = static_cast<float>(m_productA1), a2 = static_cast<float>(m_productA2);
        // The normalised difference of the two albedos: 10 and 40 give 30 / 50 = 0.6. Two zero
        // albedos have no ratio, so the product stays invalid.
        if (a1 + a2 != 0.0f) {
            info->Product = (a2 - a1) / (a2 + a1);
            info->ProductValid = 1;
        }
    }
}

// Loads the palette on first need. A failed load leaves the member empty, so the next call tries
// again.
const CFormulaPalette* CImageView::GetFormulaPalette()
{
    CImageDoc* doc = GetDocument();
    if (!doc || !doc->HasFormulaPalette)
        return nullptr;
    if (!m_formulaPalette && !LoadFormulaPalette())
        return nullptr;
    return m_formulaPalette.get();
}

bool CImageView::LoadFormulaPalette()
{
    CImageDoc* doc = GetDocument();
    if (!doc || doc->FormulaPaletteBytes.empty())
        return false;
    auto palette = std::make_unique<CFormulaPalette>();
    try {
        plat::MemoryStream stream(doc->FormulaPaletteBytes);
        plat::Archive ar(stream, plat::Archive::load);
        palette->Serialize(ar);
    } catch (const std::exception&) {
        return false;
    }
    // The formula is given the image's characteristics before it is parsed and checked. The
    // palette becomes the view's own only at the end, so an exception while reading leaves the
    // member untouched.
    palette->Formula.SetImageCharacteristics(&doc->Definition.Characteristics);
    palette->Formula.Parse();
    // The answer only fills the characteristics' compatibility text; the palette is
    // evaluated all the same and answers no value where the image lacks what it needs.
    palette->Formula.IsCompatible();
    palette->Formula.SetDataTime(CTime(doc->Definition.AcquisitionTime));
    m_formulaPalette = std::move(palette);
    return true;
}

bool CImageView::GetPixelInfo(int x, int y, uint32_t pixel, TPixelInfo* info, bool planes, bool raw, bool calibrated,
                              bool radiance, bool position, bool angles, bool lightning, int flashSampling,
                              int temperatureUnits)
{
    if (!info)
        return false;
    // A cleared record is all zero; clearing it in place spares a cursor move
    // building a zeroed copy and copying it over.
    static_assert(std::is_trivially_copyable_v<TPixelInfo>);
    std::memset(static_cast<void*>(info), 0, sizeof *info);
    CImageDoc* doc = GetDocument();
    if (!doc || !m_control->PtInImage(x, y))
        return false;
    info->X = x;
    info->Y = y;
    const CImageDefinition& d = doc->Definition;
    // Each request brings in what it depends on: radiance needs the calibration, and that needs
    // the raw count. All three take effect only together with planes.
    calibrated = calibrated || radiance;
    raw = raw || calibrated;

    auto* pass = d.Navigation && d.Navigation->GetType() == navSGP4 ? static_cast<CSGP4Navigation*>(d.Navigation.get())
                                                                    : nullptr;
    // Counts alone also ask for the position, since a calibration may need the sun's height there,
    // and an image with a navigation object uses its own calibrations only where a position is
    // known.
    if ((position || raw || angles) && doc->HasNavigation &&
        PixelToLatLon(doc, x, y, &info->Latitude, &info->Longitude, 1.0)) {
        info->PositionValid = 1;
        if (d.AcquisitionTime >= 0) {
            // Without a navigation object the pass start is the acquisition time as well. The
            // cursor asks again and again for the same time: its calendar break-down is kept.
            thread_local int64_t brokenDownTime = -1;
            thread_local int day = 0, minute = 0;
            if (brokenDownTime != d.AcquisitionTime) {
                const CTime when(d.AcquisitionTime);
                day = GetDayOfYear(when, false);
                minute = GetMinutesOfDay(when, false);
                brokenDownTime = d.AcquisitionTime;
            }
            ComputeSolarZenithAzimuth(info->Latitude, info->Longitude, day, minute, &info->SunZenith,
                                      &info->SunAzimuth);
            info->SunValid = 1;
            // Only the pass navigation knows angles for a pixel that it cannot give for a position;
            // asking any other for the pixel would locate it a second time to fail the same way.
            if (angles && d.Navigation &&
                (d.Navigation->GetSatelliteAngles(info->Latitude, info->Longitude, &info->SatelliteZenith,
                                                  &info->SatelliteAzimuth) ||
                 (pass && pass->GetSatelliteAnglesAtImage(x, y, &info->SatelliteZenith, &info->SatelliteAzimuth))))
                info->SatelliteAnglesValid = 1;
        }
    }

    if (angles) {
        const int f = d.DataFormat;
        if (f == 5 || f == 6 || f == 10 || f == 11) {
            if (pass) {
                info->ScanAngleValid = pass->GetScanAngleAtImage(x, y, &info->ScanAngle);
            } else if (!d.Navigation && doc->NavigationKind == 0) {
                const TPassGeometry* grid = NavigationGrid();
                if (grid && Engine()) {
                    m_orbitEngine->GetScanAngle(ToI16(x - doc->NavigationOffsetX), &info->ScanAngle, *grid);
                    info->ScanAngleValid = 1;
                }
            }
        }
        // Without a pass navigation the inclination would come from the pass header, whose
        // layout this program does not read.
        if ((f == 4 || f == 5 || f == 6 || f == 10 || f == 11) && pass) {
            info->Inclination = pass->GetInclination() * kDegreesPerRadian;
            info->InclinationValid = 1;
        }
    }

    // A map pixel that took no value of its source (beyond the pass or the disc) only looks like
    // data: it has a place and a sun, but no count, value or product. A coverage of another size
    // does not describe this image.
    const CCoverageMask& coverage = doc->Coverage;
    const bool covered = coverage.IsEmpty() || coverage.GetWidth() != m_control->GetImageWidth() ||
                         coverage.GetHeight() != m_control->GetImageHeight() || coverage.IsCovered(x, y);
    if (planes) {
        const int count = d.ImageType == 5 ? 3 : 1;
        for (int i = 0; i < count; ++i) {
            info->PlaneValid[i] = 1;
            // Plane 0 is the highest of the three bytes: for 0x102030, planes 0, 1 and 2 are 0x10,
            // 0x20 and 0x30.
            info->PlaneValue[i] = static_cast<int>((pixel >> (16 - 8 * i)) & 0xFF);
            if (!raw || !covered)
                continue;
            bool done = false;
            // One look-up of the plane's calibration serves every conversion below.
            CCalibration* cal = d.Calibrations.Lookup(i);
            if (cal && (info->PositionValid || !d.Navigation)) {
                int r = 0;
                if (cal->PixelToRaw(info->PlaneValue[i], &r)) {
                    info->Raw[i] = r;
                    info->RawValid[i] = 1;
                    if (calibrated && cal->IsCalibrated()) {
                        double v = 0;
                        // A direct value is kept as native and then normalised for the sun; only
                        // when there is none does CalibratePixel try, taking the zenith as an
                        // input.
                        if (cal->RawToValue(r, &v, temperatureUnits)) {
                            info->CalibratedNative[i] = v;
                            if (info->SunValid)
                                cal->NormaliseForSunZenith(&v, info->SunZenith);
                            done = true;
                        } else if (info->SunValid && cal->CalibratePixel(r, info->SunZenith, &v, temperatureUnits)) {
                            info->CalibratedNative[i] = v;
                            done = true;
                        }
                        if (done) {
                            info->Calibrated[i] = v;
                            info->CalibratedValid[i] = 1;
                        }
                        double rad = 0;
                        if (radiance && cal->RawToRadiance(r, &rad)) {
                            info->Radiance[i] = rad;
                            info->RadianceValid[i] = 1;
                        }
                    }
                }
            }
            // Also reached when the calibration gave a raw count but no calibrated value, or when
            // only counts were asked for.
            if (!done)
                LegacyCalibration(info, i, temperatureUnits, info->SunValid != 0);
        }
    }

    if (lightning) {
        info->LightningValid = 1;
        if (!m_flashCounts.empty()) {
            // A sampling of 1 to 4 is the reach on each side, and any other value counts the point
            // alone. Sampling 2 covers 5 by 5 points; at a corner of the image the clipping leaves
            // 3 by 3.
            const int n = flashSampling >= 1 && flashSampling <= 4 ? flashSampling : 0;
            const int w = m_control->GetImageWidth(), h = m_control->GetImageHeight();
            for (int yy = std::max(0, y - n); yy <= std::min(h - 1, y + n); ++yy)
                for (int xx = std::max(0, x - n); xx <= std::min(w - 1, x + n); ++xx)
                    if (auto it = m_flashCounts.find(FlashKey(xx, yy)); it != m_flashCounts.end())
                        info->LightningCount += it->second;
        }
    }

    if (covered)
        ComputeProduct(doc, info);
    return true;
}

// ------------------------------------------------------------ lightning

bool CImageView::ReadLightning(bool incremental, bool* changed)
{
    bool result = true, isChanged = false;
    COstrelApp* app = GetOstrelApp();
    CImageDoc* doc = GetDocument();
    if (!app || !doc || !app->m_lightningEnabled) {
        if (changed)
            *changed = false;
        return true;
    }
    // Taken before the database is opened, so that data arriving during the read is not older than
    // the recorded read time.
    const int64_t now = CTime::GetCurrentTime().GetTime();
    const bool heldBefore = !m_flashes.empty();
    const std::string& path = app->m_lightningDatabasePath;
    const int window = app->m_lightningWindow;
    if (!incremental || (path.empty() && !m_lightningDatabaseAtRead.empty())) {
        m_flashes.clear();
        m_flashesLoaded = false;
        m_lastLightningRead = MakeTime(1970, 1, 1, 23, 59, 59, -1, true).GetTime();
        isChanged = true;
    } else {
        isChanged = !m_lightningEnabledAtRead || window != m_lightningWindowAtRead || path != m_lightningDatabaseAtRead;
    }
    auto finish = [&](bool ok) {
        // No flashes before and none now is no change, even after a full reload. On a real change
        // the points and counts go, as they belong to the earlier list, and PlaceFlashes must
        // build them anew.
        if (m_flashes.empty() && !heldBefore)
            isChanged = false;
        if (isChanged) {
            m_flashPoints.clear();
            m_flashCounts.clear();
        }
        if (changed)
            *changed = isChanged;
        return ok;
    };
    if (!path.empty() && !plat::FileExists(path)) {
        isChanged = isChanged || heldBefore;
        return finish(false);
    }
    if (path.empty())
        return finish(result);
    CLightningDatabase db;
    if (!db.Open(path, true, false))
        return finish(false);
    const int64_t end = doc->Definition.AcquisitionTime;
    const int64_t start = end - int64_t(window) * 60;
    if (!isChanged) {
        if (db.HasNewCompleteDataSet(m_lastLightningRead, start, end))
            isChanged = true;
        else
            return finish(true);
    }
    CLightningFlashList flashes;
    if (db.ReadFlashes(start, end, &flashes, nullptr)) {
        // The earlier list is replaced only after a successful read, and the settings are recorded
        // only then, so a new path or window whose read failed still counts as a change at the
        // next call.
        m_flashes.swap(flashes);
        m_flashesLoaded = db.IsCompleteUpTo(end);
        m_lastLightningRead = now;
        m_lightningEnabledAtRead = true;
        m_lightningDatabaseAtRead = path;
        m_lightningWindowAtRead = window;
    } else {
        result = false;
    }
    if (!db.Close())
        result = false;
    return finish(result);
}

// Drops every flash outside the image and records a point for each one that stays, in list order,
// which keeps flashes and points parallel. The counts per point are what GetPixelInfo sums.
// Navigation that the caller had prepared stays prepared; otherwise it is released again here.
bool CImageView::PlaceFlashes()
{
    const bool prepared = m_orbitNavigationReady;
    if (!prepared)
        PrepareOrbitNavigation();
    m_flashPoints.clear();
    m_flashCounts.clear();
    bool ok = true;
    try {
        for (auto it = m_flashes.begin(); it != m_flashes.end();) {
            int x = 0, y = 0;
            if (LatLonToPixel(static_cast<float>(it->Latitude), static_cast<float>(it->Longitude), &x, &y)) {
                m_flashPoints.push_back({x, y});
                ++m_flashCounts[FlashKey(x, y)];
                ++it;
            } else {
                it = m_flashes.erase(it);
            }
        }
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (!prepared)
        ReleaseOrbitNavigation();
    SyncOverlayState();
    return ok;
}
