/*
 * Synthesises radiometer counts for a satellite pass, one scan line at a time. Prepare must
 * succeed first: it sets up the navigation, sizes the position grid and turns the coastline rings
 * into sorted crossings for each row of latitude. Line then takes each sample through Position,
 * which interpolates the grid and fills its rows on demand, through IsLand, which counts
 * crossings, and through the noise textures. The resulting albedos and temperatures become counts
 * through the inverse calibration at the top. NadirTrack stands apart with a navigation of its
 * own, so a pass can be chosen before a scene exists.
 */
#include "EarthScene.h"

#include "navigation/SGP4Navigation.h"
#include "navigation/SatelliteSettings.h"
#include "navigation/SunPosition.h"
#include "overlays/OverlayFile.h"
#include "platform/base/File.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kSamples = 2048;
constexpr int kGridLines = 8;
constexpr int kGridSamples = 32;
constexpr int kGridColumns = kSamples / kGridSamples + 1; // the last column is sample 2047
constexpr double kRowStep = 0.005;                       // degrees of latitude between mask rows

// The overlay files whose closed rings bound land: coasts, lakes, islands in lakes.
const char* const kLandRings[] = {"GSHHG shorelines, L1 (coastlines)", "GSHHG shorelines, L2 (lakes)",
                                  "GSHHG shorelines, L3 (lake islands)"};

// Pseudo-random value of a lattice point. The arithmetic is unsigned, so negative coordinates and
// overflow wrap in a defined way. The same point and seed give the same value, which lets
// neighbouring cells agree on their shared corners and keeps the picture repeatable.
uint32_t Hash(int32_t x, int32_t y, uint32_t seed)
{
    uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}

// Blends the hashed values of the four lattice corners around (x, y); the result stays in 0..1.
// Floor rather than truncation picks the cell, so that cells west and south of zero have the same
// size as the others.
double ValueNoise(double x, double y, uint32_t seed)
{
    const double fx = std::floor(x), fy = std::floor(y);
    const int32_t ix = static_cast<int32_t>(fx), iy = static_cast<int32_t>(fy);
    double tx = x - fx, ty = y - fy;
    // The smoothed weight has zero slope at 0 and 1, so no creases show along the cell borders:
    // 0.25 becomes 0.15625, while 0.5 stays 0.5.
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    auto v = [&](int dx, int dy) { return (Hash(ix + dx, iy + dy, seed) & 0xFFFF) / 65535.0; };
    const double a = v(0, 0) + (v(1, 0) - v(0, 0)) * tx;
    const double b = v(0, 1) + (v(1, 1) - v(0, 1)) * tx;
    return a + (b - a) * ty;
}

// Fractal texture in 0..1 over the earth, features of about `km` kilometres.
double Texture(double lat, double lon, double km, uint32_t seed)
{
    // A degree of latitude is about 111.2 km, and one of longitude shrinks with the cosine of the
    // latitude. At 60 degrees north and km = 40, one degree of longitude spans about 1.39 noise
    // cells and one of latitude 2.78.
    const double x = lon * std::cos(lat * M_PI / 180) * 111.2 / km, y = lat * 111.2 / km;
    double sum = 0, weight = 0, amplitude = 1, frequency = 1;
    for (int octave = 0; octave < 4; ++octave) {
        // Each octave has its own seed, so callers' seeds must lie at least four apart to stay
        // independent.
        sum += amplitude * ValueNoise(x * frequency, y * frequency, seed + octave);
        weight += amplitude;
        amplitude *= 0.5;
        // Not exactly 2, so that the lattice lines of the octaves do not fall on top of each
        // other.
        frequency *= 2.03;
    }
    // The weights add up to 1.875; dividing by them brings the sum back to 0..1.
    return sum / weight;
}

// Radiance (mW/(m2 sr cm-1)) of a black body at wave number nu (cm-1).
double Planck(double nu, double kelvin)
{
    return 1.1910427e-5 * nu * nu * nu / (std::exp(1.4387752 * nu / kelvin) - 1.0);
}

// The generator's calibration views (HrptGenerator): space and blackbody
// counts of channels 3 to 5, and the PRT counts that give the blackbody's
// temperature with NOAA 19's coefficients (about 298 K).
constexpr double kSpaceCount[3] = {989, 985, 986};
// These tables are indexed by the channel's place in the output minus 2, so entry 0 belongs to
// channel 3.
constexpr double kBlackbodyCount[3] = {385, 390, 380};
constexpr double kWaveNumber[3] = {2670.0, 928.9, 831.9};
constexpr double kSpaceRadiance[3] = {0.0, -5.49, -3.39};
constexpr double kBlackbodyKelvin = 298.0;

// Inverts the two-point calibration: counts run linearly in radiance from the space view to the
// blackbody view, and warmer means a lower count. The channel is zero-based, 2 to 4. For channel 3
// at 298 K the ratio is 1 and the count is 985 - 595 = 390, the blackbody's own. The clamp keeps
// the result within ten bits.
uint16_t ComputeThermalCount(int channel, double kelvin)
{
    const int c = channel - 2;
    const double n = Planck(kWaveNumber[c], kelvin);
    const double nbb = Planck(kWaveNumber[c], kBlackbodyKelvin);
    const double count = kSpaceCount[c] - (n - kSpaceRadiance[c]) / (nbb - kSpaceRadiance[c]) *
                                              (kSpaceCount[c] - kBlackbodyCount[c]);
    return static_cast<uint16_t>(std::clamp(std::lround(count), 0L, 1023L));
}

// The same from a table of tenths of a kelvin from 150 K to 350 K.
uint16_t ThermalCount(int channel, double kelvin)
{
    // Built once, on the first call, so that the exponentials are not evaluated for every sample
    // of the pass.
    static const std::vector<uint16_t> table = [] {
        std::vector<uint16_t> t(3 * 2001);
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k <= 2000; ++k)
                t[static_cast<size_t>(c) * 2001 + k] = ComputeThermalCount(c + 2, 150 + k / 10.0);
        return t;
    }();
    // Temperatures outside the table take its end entries. 298 K gives k = 1480, which for channel
    // 3 is entry 2001 + 1480 = 3481.
    const long k = std::clamp(std::lround((kelvin - 150) * 10), 0L, 2000L);
    return table[static_cast<size_t>(channel - 2) * 2001 + static_cast<size_t>(k)];
}

// Counts of an albedo (percent) on the two gains of the visible channels
// (channel 1's coefficients, see SetNoaa19Calibration).
uint16_t VisibleCount(double albedo)
{
    // The two gains nearly meet at the split: 23.11 percent gives about 496 on the first and 499
    // on the second. Albedo 0 gives 38.87, hence the lower limit of 39.
    const double count = albedo <= 23.11 ? (albedo + 1.9635) / 0.05051 : (albedo + 51.2197) / 0.1490;
    return static_cast<uint16_t>(std::clamp(std::lround(count), 39L, 1023L));
}

} // namespace

CEarthScene::CEarthScene() : m_navigation(std::make_unique<CSGP4Navigation>()) {}

// Defined here, where CSGP4Navigation is a complete type: the header only declares it, and
// unique_ptr needs the full type to delete it.
CEarthScene::~CEarthScene() = default;

std::vector<std::pair<double, double>> CEarthScene::NadirTrack(const CSatelliteSettings& settings, int64_t time)
{
    // One navigation of a half-hour pass answers 180 points: setting one up
    // for each point would cost a second per hundred.
    std::vector<std::pair<double, double>> track(180, {NAN, NAN});
    // A separate navigation keeps this function static and leaves the one of any prepared scene
    // alone.
    CSGP4Navigation navigation;
    TPolarPassNavigationSource source;
    source.settings = &settings;
    source.passDirection = 5;
    source.passStart = time;
    // The double remainder keeps times before 1970 in range: -1 gives 86399 seconds, not -1.
    source.startMsOfDay = static_cast<double>(((time % 86400) + 86400) % 86400) * 1000.0;
    source.pixels = kSamples;
    source.lines = 10800;
    if (!navigation.Initialise(&source) || !navigation.IsValid())
        return track;
    // At six lines a second, 60 lines are 10 s, and the 10800 lines above make up the half hour.
    for (int k = 0; k < 180; ++k)
        navigation.RawToLatLon(kSamples / 2, k * 60, &track[k].first, &track[k].second);
    return track;
}

bool CEarthScene::Prepare(const TEarthScenePass& pass, const std::string& overlayFolder, std::string* note)
{
    // Stored before anything else because Position and FillGridLine, used further down, read the
    // pass from here.
    m_pass = pass;
    TPolarPassNavigationSource source;
    source.settings = pass.settings;
    source.passDirection = 5; // time order: raw line = scan line, raw column = sample
    source.passStart = pass.passStart;
    source.startMsOfDay = pass.startMsOfDay;
    source.pixels = kSamples;
    source.lines = pass.lines;
    if (!m_navigation->Initialise(&source) || !m_navigation->IsValid())
        return false;
    const int gridLines = (pass.lines + kGridLines - 1) / kGridLines + 1;
    m_gridLat.assign(static_cast<size_t>(gridLines) * kGridColumns, NAN);
    m_gridLon.assign(m_gridLat.size(), NAN);
    m_gridSun.assign(m_gridLat.size(), 0);
    m_gridDone.assign(static_cast<size_t>(gridLines), false);

    // The pass's latitudes from its corners and middle, with a margin.
    double south = 90, north = -90;
    for (int line : {0, pass.lines / 2, pass.lines - 1})
        for (int sample : {0, kSamples / 2, kSamples - 1}) {
            double lat = 0, lon = 0;
            Position(line, sample, &lat, &lon);
            if (std::isfinite(lat)) {
                south = std::min(south, lat);
                north = std::max(north, lat);
            }
        }
    // The starting values are crossed, so this holds only when none of the nine probes had a
    // position.
    if (south > north)
        return false;
    double lat = 0, lon = 0;
    Position(0, kSamples / 2, &lat, &lon);
    double zenith = 0, azimuth = 0;
    ComputeSolarZenithAzimuth(lat, lon, pass.dayOfYear, static_cast<int>(pass.startMsOfDay / 60000), &zenith,
                              &azimuth);
    // Decided once for the whole pass: Line uses it to fill the third channel with either
    // reflected light or heat, without switching midway.
    m_day = zenith < 90;
    // Without rings m_rows stays empty, which IsLand takes as sea. Places outside the band of rows
    // also count as sea, so the band reaches 3 degrees past the probed latitudes, whose true
    // extremes may lie between the probes.
    if (LoadCoastlines(overlayFolder, note))
        BuildRows(std::max(-90.0, south - 3), std::min(90.0, north + 3));
    return true;
}

bool CEarthScene::LoadCoastlines(const std::string& folder, std::string* note)
{
    std::string missing;
    for (const char* name : kLandRings) {
        const std::string path = folder + "/" + name + ".qlo";
        plat::File file;
        if (!file.Open(path, plat::File::modeRead | plat::File::shareDenyWrite)) {
            missing += std::string(missing.empty() ? "" : ", ") + "\"" + name + ".qlo\"";
            continue;
        }
        COverlayFileReader reader(file);
        TOverlayRecordHeader header;
        std::vector<TOverlayPoint> points;
        std::vector<float> lats, lons;
        // Records continue a polyline when they start where the last one ended.
        auto finish = [&] {
            // Only closed rings bound an area, so open lines are dropped. The smallest ring is a
            // triangle with its first point repeated, four points in all.
            if (lats.size() > 3 && lats.front() == lats.back() && lons.front() == lons.back()) {
                m_ringLat.push_back(std::move(lats));
                m_ringLon.push_back(std::move(lons));
            }
            lats.clear();
            lons.clear();
        };
        while (reader.ReadRecord(header, points)) {
            if (points.empty() || header.recordType != kOverlayRecordTypeNormal)
                continue;
            // A line that has already closed is not continued, so a second ring starting at the
            // same point stays a ring of its own.
            const bool continues = !lats.empty() && points.front().latitude == lats.back() &&
                                   points.front().longitude == lons.back() &&
                                   !(lats.front() == lats.back() && lons.front() == lons.back());
            if (!continues)
                finish();
            // The first point of a continuing record repeats the last one stored and is skipped.
            for (size_t i = continues ? 1 : 0; i < points.size(); ++i) {
                lats.push_back(points[i].latitude);
                lons.push_back(points[i].longitude);
            }
        }
        // The last polyline has no following record to end it.
        finish();
    }
    if (!missing.empty() && note)
        *note = "The coastline files " + missing + " are missing from " + folder +
                ": the sample shows sea everywhere. ./scripts/run.sh makes them.";
    return !m_ringLat.empty();
}

// Scan conversion of the rings: for each row of latitude it collects the longitudes where ring
// edges cross it. IsLand later needs only a search in one row instead of a walk round every ring.
void CEarthScene::BuildRows(double south, double north)
{
    m_rowSouth = south;
    const size_t rows = static_cast<size_t>((north - south) / kRowStep) + 1;
    m_rows.assign(rows, {});
    for (size_t r = 0; r < m_ringLat.size(); ++r) {
        const auto& lats = m_ringLat[r];
        std::vector<double> lons(m_ringLon[r].begin(), m_ringLon[r].end());
        // Continuous longitudes along the ring; a ring that goes round a pole is no land outline.
        for (size_t k = 1; k < lons.size(); ++k) {
            // For example 179.9 followed by -179.9 becomes 180.1, so an edge over the 180th
            // meridian stays short instead of running round the globe.
            while (lons[k] - lons[k - 1] > 180)
                lons[k] -= 360;
            while (lons[k] - lons[k - 1] < -180)
                lons[k] += 360;
        }
        if (std::fabs(lons.back() - lons.front()) > 1e-3)
            continue;
        const double west = *std::min_element(lons.begin(), lons.end());
        // Moves the ring by whole turns until its westernmost point lies in -180..180: a west of
        // 190 gives a shift of 360 and becomes -170.
        const double shift = 360 * std::floor((west + 180) / 360);
        for (double& x : lons)
            x -= shift;
        const bool wraps = *std::max_element(lons.begin(), lons.end()) > 180;
        std::vector<std::vector<float>>* target = &m_rows;
        if (wraps) {
            m_wrapRings.push_back({west - shift, std::vector<std::vector<float>>(rows)});
            // This points into the vector's last element, so it holds only until the next wrapping
            // ring is added; it is set afresh for each ring.
            target = &m_wrapRings.back().rows;
        }
        for (size_t k = 1; k < lats.size(); ++k) {
            const double y0 = lats[k - 1], y1 = lats[k];
            // Level edges cross no row, and the interpolation below would divide by zero.
            if (y0 == y1)
                continue;
            const double lo = std::min(y0, y1), hi = std::max(y0, y1);
            // Each edge takes the rows from its lower end up to, but not including, its upper end,
            // so a vertex shared by two rising edges is counted once. An edge from 2.4 to 5.7 rows
            // above the south takes rows 3 to 5, and the next, from 5.7 to 7.2, rows 6 and 7.
            // Counting twice would flip land and sea along the rest of the row.
            long first = std::lround(std::ceil((lo - south) / kRowStep));
            long last = std::lround(std::ceil((hi - south) / kRowStep)) - 1;
            first = std::max(first, 0L);
            last = std::min(last, static_cast<long>(rows) - 1);
            for (long row = first; row <= last; ++row) {
                const double y = south + row * kRowStep;
                const double x = lons[k - 1] + (y - y0) / (y1 - y0) * (lons[k] - lons[k - 1]);
                (*target)[static_cast<size_t>(row)].push_back(static_cast<float>(x));
            }
        }
    }
    // The binary search in IsLand relies on this order.
    for (auto& ring : m_wrapRings)
        for (auto& row : ring.rows)
            std::sort(row.begin(), row.end());
    for (auto& row : m_rows)
        std::sort(row.begin(), row.end());
}

// Even-odd rule on the nearest row: an odd number of crossings to the west means land. Seen from
// the west, a coast gives 1, a lake inside it 2 and an island in that lake 3, so the three files
// need no separate handling.
bool CEarthScene::IsLand(double lat, double lon) const
{
    if (m_rows.empty())
        return false;
    const long row = std::lround((lat - m_rowSouth) / kRowStep);
    if (row < 0 || row >= static_cast<long>(m_rows.size()))
        return false;
    auto west = [](const std::vector<float>& crossings, double lon) {
        return std::lower_bound(crossings.begin(), crossings.end(), static_cast<float>(lon)) - crossings.begin();
    };
    long count = west(m_rows[static_cast<size_t>(row)], lon);
    // With a ring starting at 178, longitude -179.5 is looked up as 180.5, while 179 stays as it
    // is. A place far from the ring, such as 10, becomes 370 and passes all its crossings, an even
    // number that changes nothing.
    for (const WrapRing& ring : m_wrapRings)
        count += west(ring.rows[static_cast<size_t>(row)], lon >= ring.west ? lon : lon + 360);
    return count % 2 == 1;
}

// Navigates one row of the grid and marks it done. Points without a position are stored as NaN and
// get a sun of practically zero.
void CEarthScene::FillGridLine(int gridLine)
{
    const int line = std::min(gridLine * kGridLines, m_pass.lines - 1);
    for (int c = 0; c < kGridColumns; ++c) {
        const int sample = std::min(c * kGridSamples, kSamples - 1);
        double lat = NAN, lon = NAN;
        if (!m_navigation->RawToLatLon(sample, line, &lat, &lon))
            lat = lon = NAN;
        double zenith = 90, azimuth = 0;
        if (std::isfinite(lat))
            ComputeSolarZenithAzimuth(lat, lon, m_pass.dayOfYear,
                                      static_cast<int>((m_pass.startMsOfDay + line * 1000.0 / 6) / 60000) % 1440,
                                      &zenith, &azimuth);
        m_gridSun[static_cast<size_t>(gridLine) * kGridColumns + c] =
            static_cast<float>(std::max(0.0, std::cos(zenith * M_PI / 180)));
        m_gridLat[static_cast<size_t>(gridLine) * kGridColumns + c] = static_cast<float>(lat);
        m_gridLon[static_cast<size_t>(gridLine) * kGridColumns + c] = static_cast<float>(lon);
    }
    m_gridDone[static_cast<size_t>(gridLine)] = true;
}

void CEarthScene::Position(int line, int sample, double* lat, double* lon, double* sun)
{
    // Bilinear between the grid's navigated points: the scan geometry bends
    // little over 8 lines and 32 samples, and navigating all 7 million samples
    // would cost seconds.
    const int g = std::min(line / kGridLines, static_cast<int>(m_gridDone.size()) - 2);
    const int c = std::min(sample / kGridSamples, kGridColumns - 2);
    // Rows are navigated when first needed and kept, which is why this method is not const.
    for (int k : {g, g + 1})
        if (!m_gridDone[static_cast<size_t>(k)])
            FillGridLine(k);
    const int line0 = g * kGridLines, line1 = std::min((g + 1) * kGridLines, m_pass.lines - 1);
    const int s0 = c * kGridSamples, s1 = std::min((c + 1) * kGridSamples, kSamples - 1);
    const double ty = line1 > line0 ? double(line - line0) / (line1 - line0) : 0;
    const double tx = s1 > s0 ? double(sample - s0) / (s1 - s0) : 0;
    auto at = [&](const std::vector<float>& v, int gl, int gc) {
        return double(v[static_cast<size_t>(gl) * kGridColumns + gc]);
    };
    const double a00 = at(m_gridLat, g, c), a01 = at(m_gridLat, g, c + 1), a10 = at(m_gridLat, g + 1, c),
                 a11 = at(m_gridLat, g + 1, c + 1);
    double o00 = at(m_gridLon, g, c), o01 = at(m_gridLon, g, c + 1), o10 = at(m_gridLon, g + 1, c),
           o11 = at(m_gridLon, g + 1, c + 1);
    // Brings the other corners within half a turn of the first, or a cell over the 180th meridian
    // would average to somewhere near 0: 179.9 and -179.8 become 179.9 and 180.2, whose middle
    // 180.05 is wrapped to -179.95 below. A NaN corner fails these comparisons and makes the whole
    // cell NaN, which Line checks for.
    for (double* o : {&o01, &o10, &o11}) {
        if (*o - o00 > 180)
            *o -= 360;
        if (*o - o00 < -180)
            *o += 360;
    }
    *lat = (a00 * (1 - tx) + a01 * tx) * (1 - ty) + (a10 * (1 - tx) + a11 * tx) * ty;
    if (sun)
        *sun = (at(m_gridSun, g, c) * (1 - tx) + at(m_gridSun, g, c + 1) * tx) * (1 - ty) +
               (at(m_gridSun, g + 1, c) * (1 - tx) + at(m_gridSun, g + 1, c + 1) * tx) * ty;
    double x = (o00 * (1 - tx) + o01 * tx) * (1 - ty) + (o10 * (1 - tx) + o11 * tx) * ty;
    if (x >= 180)
        x -= 360;
    if (x < -180)
        x += 360;
    *lon = x;
}

// Needs a successful Prepare, a line within the pass and room for 2048 * 5 values at counts.
void CEarthScene::Line(int line, uint16_t* counts)
{
    for (int s = 0; s < kSamples; ++s) {
        double lat = 0, lon = 0, sun = 0;
        Position(line, s, &lat, &lon, &sun);
        uint16_t* out = counts + 5 * static_cast<size_t>(s);
        // Samples without a position get a count near that of albedo 0 in the first three channels
        // and one close to the space view in the last two.
        if (!std::isfinite(lat) || !std::isfinite(lon)) {
            for (int c = 0; c < 5; ++c)
                out[c] = c < 3 ? 40 : 987;
            continue;
        }
        const bool land = IsLand(lat, lon);
        const double ground = Texture(lat, lon, 40, 7);
        // Thick cloud where the texture is high, thin at its edges: the coasts stay mostly in view.
        const double cloud = std::clamp((Texture(lat, lon, 120, 91) - 0.60) / 0.12, 0.0, 1.0);
        const double top = Texture(lat, lon, 60, 33);

        // Surface albedos (channels 1, 2, 3A) and temperatures.
        double a1 = 5, a2 = 3, a3 = 1;
        // The sea cools from 40 degrees towards the poles: 277 K at latitude 60.
        double kelvin = 284 - 0.35 * std::max(0.0, std::fabs(lat) - 40);
        if (land) {
            a1 = 8 + 10 * ground;
            a2 = 18 + 22 * ground;
            a3 = 12 + 14 * ground;
            // Land is warmer than the sea by day and colder at night or in very low sun.
            kelvin += sun > 0.05 ? 4 + 14 * sun + 3 * ground : -6 - 3 * ground;
        }
        // The same texture drives both values, so brighter clouds are also colder: 0.6 gives an
        // albedo of 70 and 244 K.
        const double cloudAlbedo = 55 + 25 * top;
        const double cloudKelvin = 265 - 35 * top;
        // Lit by the sun, but brighter than a low winter sun would make it, so
        // that the sample is a picture to look at in every season.
        const double light = std::clamp(sun * 10, 0.0, 1.0) * (0.35 + 0.65 * std::sqrt(sun));
        a1 = (a1 * (1 - cloud) + cloudAlbedo * cloud) * light;
        a2 = (a2 * (1 - cloud) + cloudAlbedo * cloud) * light;
        a3 = (a3 * (1 - cloud) + 0.5 * cloudAlbedo * cloud) * light;
        const double t = kelvin * (1 - cloud) + cloudKelvin * cloud;
        out[0] = VisibleCount(a1);
        out[1] = VisibleCount(a2);
        out[2] = m_day ? VisibleCount(a3) : ThermalCount(2, t + 1.5);
        out[3] = ThermalCount(3, t);
        // Channel 5 reads 2.3 K below channel 4 in clear sky and 0.8 K below it under full cloud.
        out[4] = ThermalCount(4, t - 0.8 - 1.5 * (1 - cloud));
    }
}
