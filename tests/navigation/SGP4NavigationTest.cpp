// Navigation of polar passes: set-up from a pass, the conversions and their reversals, the
// stored form against a Python writer of its field list, pyorbital's geolocation, and the
// attitude of an administrative message.
#include "navigation/SGP4Navigation.h"

#include "common/TestUtil.h"
#include "fixtures/PassNearestPixels.h"
#include "fixtures/TwoLineElementsFixture.h"
#include "navigation/AdministrativeMessage.h"
#include "navigation/OrbitEngine.h"
#include "navigation/SatelliteSettings.h"
#include "navigation/TextFile.h"
#include "platform/base/Archive.h"
#include "platform/base/File.h"
#include "polar/AHRPTAdministrativeMessage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <vector>

namespace {

constexpr int kPixels = 2048;
constexpr int kLines = 2400;
constexpr double kStartMs = 10 * 3600 * 1000.0 + 15 * 60 * 1000.0;
constexpr double kSwathe = 55.37;

struct Satellite {
    std::string line1, line2;
    CSatelliteSettings settings;
};

Satellite Noaa19(int dataType = 0)
{
    Satellite s;
    std::string name;
    fixtures::MakeTwoLineElements(fixtures::Noaa19Elements(24101.41666667), &name, &s.line1, &s.line2);
    TOrbitRecord record;
    COrbitEngine::ParseTwoLineElements(name, s.line1, s.line2, &record);
    record.scanAngle = static_cast<float>(kSwathe);
    record.linesPerSecond = 6;
    s.settings.SetElementsFromOrbitRecord(&record);
    s.settings.m_dataType = dataType;
    return s;
}

int64_t PassDay()
{
    std::tm tm{};
    tm.tm_year = 2024 - 1900;
    tm.tm_mon = 3;
    tm.tm_mday = 10;
    return timegm(&tm);
}

TPolarPassNavigationSource PassSource(const CSatelliteSettings& settings, int direction)
{
    TPolarPassNavigationSource p;
    p.settings = &settings;
    p.passDirection = direction;
    p.passStart = PassDay() + static_cast<int64_t>(kStartMs / 1000);
    p.startMsOfDay = kStartMs;
    p.pixels = kPixels;
    p.lines = kLines;
    p.stationHeightMetres = 100;
    p.stationWestLongitude = -10;
    p.stationLatitude = 50;
    return p;
}

std::unique_ptr<CSGP4Navigation> MakeNavigation(const CSatelliteSettings& settings, int direction)
{
    auto nav = std::make_unique<CSGP4Navigation>();
    const TPolarPassNavigationSource source = PassSource(settings, direction);
    EXPECT_TRUE(nav->Initialise(&source));
    return nav;
}

double GroundDistanceKm(double lat1, double lon1, double lat2, double lon2)
{
    const double d = M_PI / 180;
    const double c = std::sin(lat1 * d) * std::sin(lat2 * d) +
                     std::cos(lat1 * d) * std::cos(lat2 * d) * std::cos((lon1 - lon2) * d);
    return std::acos(std::min(1.0, std::max(-1.0, c))) * 6371.0;
}

std::vector<uint8_t> Stored(CNavigation& nav)
{
    const std::string path = testutil::MakeTempDir("nav") + "/pass.nav";
    EXPECT_TRUE(nav.SaveToFile(path));
    return testutil::ReadFileBytes(path);
}

std::unique_ptr<CNavigation> Load(const std::vector<uint8_t>& bytes)
{
    const std::string path = testutil::MakeTempDir("load") + "/pass.nav";
    testutil::WriteFileBytes(path, bytes);
    return LoadNavigationFromFile(path);
}

} // namespace

TEST(SGP4Navigation, PassDirectionsReverseLinesAndColumns)
{
    const Satellite sat = Noaa19();
    struct Case {
        int direction;
        bool linesReversed, columnsReversed;
    };
    for (const Case c :
         {Case{5, false, false}, Case{4, true, true}, Case{9, false, false}, Case{12, true, true}}) {
        auto nav = MakeNavigation(sat.settings, c.direction);
        SCOPED_TRACE(c.direction);
        EXPECT_EQ(nav->GetType(), navSGP4);
        EXPECT_EQ(nav->IsLineReversed(), c.linesReversed);
        EXPECT_EQ(nav->IsColumnReversed(), c.columnsReversed);
        EXPECT_EQ(nav->GetRawWidth(), kPixels);
        EXPECT_EQ(nav->GetRawHeight(), kLines);
        int first, last;
        ASSERT_TRUE(nav->GetRawLineRange(&first, &last));
        EXPECT_EQ(last, kLines - 1);
        double zenith, azimuth;
        EXPECT_FALSE(nav->GetSatelliteAnglesAtRaw(100, 100, &zenith, &azimuth));

        // Raw lines run in time order whatever the direction: the first raw line lies nearer the pass
        // start's sub-satellite point than the last one.
        double latFirst, lonFirst, latLast, lonLast;
        ASSERT_TRUE(nav->RawToLatLon(1024, 0, &latFirst, &lonFirst));
        ASSERT_TRUE(nav->RawToLatLon(1024, kLines - 1, &latLast, &lonLast));
        const TObservation& start = nav->GetObservation();
        EXPECT_LT(GroundDistanceKm(latFirst, lonFirst, start.latitude, -start.westLongitude), 50.0);
        EXPECT_GT(GroundDistanceKm(latLast, lonLast, start.latitude, -start.westLongitude), 2000.0);

        // Image to raw mirrors along reversed axes; back again gives the same image pixel.
        int raw[2], image[2];
        ASSERT_TRUE(nav->ImageToRaw(10, 20, raw));
        EXPECT_EQ(raw[0], c.columnsReversed ? kPixels - 11 : 10);
        EXPECT_EQ(raw[1], c.linesReversed ? kLines - 21 : 20);
        EXPECT_TRUE(nav->RawToImagePixel(raw[0], raw[1], image));
        EXPECT_EQ(image[0], 10);
        EXPECT_EQ(image[1], 20);

        // Latitude and longitude back to the raw pixel, across the pass.
        for (int line = 100; line < kLines - 100; line += 700) {
            for (int column = 50; column < kPixels - 50; column += 650) {
                double lat, lon, rc, rl;
                ASSERT_TRUE(nav->RawToLatLon(column, line, &lat, &lon));
                ASSERT_TRUE(nav->LatLonToRaw(lat, lon, &rc, &rl)) << column << ", " << line;
                EXPECT_NEAR(rc, column, 1.5);
                EXPECT_NEAR(rl, line, 1.5);
            }
        }
        double lat, lon;
        EXPECT_FALSE(nav->RawToLatLon(kPixels, 10, &lat, &lon));
        EXPECT_FALSE(nav->RawToLatLon(10, -1, &lat, &lon));
        ASSERT_TRUE(nav->GetSatelliteAnglesAtImage(1024, 1200, &zenith, &azimuth));
        EXPECT_LT(zenith, 1.0);
        // At the swathe's edge the satellite, 850 km up, is seen about 69 degrees from the zenith.
        ASSERT_TRUE(nav->GetSatelliteAnglesAtImage(0, 1200, &zenith, &azimuth));
        EXPECT_GT(zenith, 66.0);
        EXPECT_LT(zenith, 71.0);
        double scanAngle;
        ASSERT_TRUE(nav->GetScanAngleAtImage(0, 5, &scanAngle));
        EXPECT_NEAR(scanAngle, kSwathe, 0.05);
    }
}

TEST(SGP4Navigation, NodeAndSwatheChange)
{
    const Satellite sat = Noaa19();
    auto nav = MakeNavigation(sat.settings, 5);
    // NOAA 19 goes round in about 102 minutes.
    EXPECT_NEAR(nav->GetAscendingNode().nodalPeriod, 102.1 * 60, 30);
    EXPECT_EQ(nav->GetOrbitRecord().earthRotationTerm, nav->GetAscendingNode().nodalPeriod);

    double lat, lon, column, line;
    ASSERT_TRUE(nav->RawToLatLon(200, 1200, &lat, &lon));
    ASSERT_TRUE(nav->LatLonToRaw(lat, lon, &column, &line));
    EXPECT_NEAR(column, 200, 1.5);
    // A narrower swathe puts the same place further out in the scan; the inverse follows at once.
    ASSERT_TRUE(nav->SetSwatheAngle(50.0));
    EXPECT_FLOAT_EQ(nav->GetSwatheAngle(), 50.0f);
    ASSERT_TRUE(nav->LatLonToRaw(lat, lon, &column, &line));
    EXPECT_GT(column, 80);
    EXPECT_LT(column, 150);
    double lat2, lon2;
    ASSERT_TRUE(nav->RawToLatLon(static_cast<int>(column), static_cast<int>(line), &lat2, &lon2));
    EXPECT_LT(GroundDistanceKm(lat, lon, lat2, lon2), 8.0);

    // A copy navigates without its engine having seen the elements.
    auto copy = CreateNavigationOfSameType(nav.get());
    copy->Assign(*nav);
    double lat3, lon3;
    ASSERT_TRUE(copy->RawToLatLon(100, 1200, &lat3, &lon3));
    ASSERT_TRUE(nav->RawToLatLon(100, 1200, &lat2, &lon2));
    EXPECT_EQ(lat2, lat3);
    EXPECT_EQ(lon2, lon3);

    // Elements that give no position leave a navigation that answers nothing.
    Satellite deep = Noaa19();
    deep.settings.m_meanMotion = 1.0027; // geostationary: outside the near-earth model
    CSGP4Navigation bad;
    const TPolarPassNavigationSource source = PassSource(deep.settings, 5);
    EXPECT_FALSE(bad.Initialise(&source));
    EXPECT_FALSE(bad.IsValid());
    EXPECT_FALSE(bad.RawToLatLon(100, 100, &lat, &lon));
    EXPECT_FALSE(bad.LatLonToRaw(lat, lon, &column, &line));
}

TEST(SGP4Navigation, StoredFormAgainstPythonWriter)
{
    const Satellite sat = Noaa19();
    auto nav = MakeNavigation(sat.settings, 4);
    TAttitude& att = nav->GetAttitude();
    att.biasValid = 1;
    att.pitchBias = 0.001;
    att.rollBias = -0.002;
    att.yawBias = 0.003;
    att.yawSteeringValid = 1;
    att.cx = 1e-4;
    att.cy = 2e-4;
    att.cz = 3e-4;
    nav->m_imageOriginColumn = 3;
    nav->m_subsampling = 0.5;
    const std::vector<uint8_t> original = Stored(*nav);

    // Our own reader and writer: byte for byte.
    auto loaded = Load(original);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(Stored(*loaded), original);

    // Python reads the record field by field (which must use every byte) and writes it again
    // as versions 5, 4 and 2 from the fields it read.
    const char* script = R"PY(
import struct, sys
data = open(sys.argv[1], 'rb').read()
pos = 0
def take(fmt):
    global pos
    v = struct.unpack_from('<' + fmt, data, pos)
    pos += struct.calcsize('<' + fmt)
    return v
def take_text():
    global pos
    n = data[pos]; pos += 1
    assert n < 255
    t = data[pos:pos + n]; pos += n
    return t
f = {}
f['base'] = take('iiiidiiiidd')
assert f['base'][0] == 7 and f['base'][1] == 3
version, = take('i'); assert version == 5
f['kind'] = take('hhhhd')
for name in ('nadir', 'along', 'cross'):
    count, = take('i'); assert count == 10920
    f[name] = take('%dd' % (3 * count))
count, = take('i'); assert count == 10920
f['alt'] = take('%dh' % count)
f['scan'] = take('ddh')
f['rect'] = take('iiiii')
f['station'] = [take_text() for _ in range(3)]
f['orbit'] = take('hhfhh')
f['elements'] = take('12d')
f['date'] = [take_text() for _ in range(3)]
f['start'] = take('d')
f['position'] = take('idddd')
f['lps'] = take('i')
f['attitude'] = take('idddiddd')
assert pos == len(data), (pos, len(data))

def write(version, path):
    out = bytearray()
    def put(fmt, values): out.extend(struct.pack('<' + fmt, *values))
    def put_text(t): out.append(len(t)); out.extend(t)
    put('iiiidiiiidd', f['base'])
    put('i', (version,))
    put('hhhhd', f['kind'])
    for name in ('nadir', 'along', 'cross'):
        put('i', (10920,)); put('%dd' % (3 * 10920), f[name])
    put('i', (10920,)); put('10920h', f['alt'])
    put('ddh', f['scan']); put('iiiii', f['rect'])
    for t in f['station']: put_text(t)
    put('hhfhh', f['orbit']); put('12d', f['elements'])
    for t in f['date']: put_text(t)
    put('d', f['start']); put('idddd', f['position'])
    if version >= 3: put('i', f['lps'])
    if version >= 5: put('idddiddd', f['attitude'])
    open(path, 'wb').write(bytes(out))
write(5, sys.argv[2] + '/v5.nav')
write(4, sys.argv[2] + '/v4.nav')
write(2, sys.argv[2] + '/v2.nav')
print(f['station'][0].decode(), f['station'][1].decode(), f['date'][0].decode(), f['lps'][0], f['rect'][3])
)PY";
    const std::string dir = testutil::MakeTempDir("python");
    testutil::WriteFileBytes(dir + "/ours.nav", original);
    std::string out;
    ASSERT_EQ(testutil::RunPython(script, {dir + "/ours.nav", dir}, &out), 0) << out;
    EXPECT_EQ(out, "0.1000 -10.0000 2024 6 2400\n");
    EXPECT_EQ(testutil::ReadFileBytes(dir + "/v5.nav"), original);

    auto v4 = LoadNavigationFromFile(dir + "/v4.nav");
    auto v2 = LoadNavigationFromFile(dir + "/v2.nav");
    ASSERT_TRUE(v4);
    ASSERT_TRUE(v2);
    auto& nav4 = static_cast<CSGP4Navigation&>(*v4);
    auto& nav2 = static_cast<CSGP4Navigation&>(*v2);
    EXPECT_EQ(nav4.GetAttitude().biasValid, 0);
    EXPECT_EQ(nav4.GetAttitude().pitchBias, 0.0);
    EXPECT_EQ(nav4.GetAttitude().cz, 0.0);
    EXPECT_EQ(nav4.GetLinesPerSecond(), 6);
    EXPECT_EQ(nav2.GetLinesPerSecond(), 6);
    EXPECT_EQ(nav2.m_subsampling, 0.5);
    // The stored geometry is used as it is.
    double lat, lon, lat2, lon2;
    ASSERT_TRUE(nav->RawToLatLon(700, 900, &lat, &lon));
    ASSERT_TRUE(nav2.RawToLatLon(700, 900, &lat2, &lon2));
    EXPECT_EQ(lat, lat2);
    EXPECT_EQ(lon, lon2);
    // A version 2 record written again is a version 5 record with the defaults.
    std::vector<uint8_t> again = Stored(nav2);
    ASSERT_EQ(again.size(), original.size());

    // Damaged records are refused: a subsampling factor of 0, an unknown version, a line count past the pass
    // limit, a raw rectangle turned inside out, a record cut short.
    const size_t versionAt = 56; // after the base navigation's fields
    const size_t linesAt = versionAt + 4 + 2;
    const size_t rectAt = linesAt + 6 + 8 + 3 * (4 + 10920 * 24) + 4 + 10920 * 2 + 18;
    struct Damage {
        size_t at;
        std::vector<uint8_t> bytes;
    };
    for (const Damage& d : {Damage{16, std::vector<uint8_t>(8, 0)} /* subsampling 0 */,
                            Damage{versionAt, {9, 0, 0, 0}}, Damage{linesAt, {0x80, 0x2B}},
                            Damage{linesAt, {0xFF, 0xFF}}, Damage{rectAt + 8, {0xFF, 0xFF, 0xFF, 0xFF}}}) {
        std::vector<uint8_t> bad = original;
        std::copy(d.bytes.begin(), d.bytes.end(), bad.begin() + static_cast<ptrdiff_t>(d.at));
        EXPECT_FALSE(Load(bad)) << d.at;
    }
    EXPECT_TRUE(Load(std::vector<uint8_t>(original.begin(), original.end())));
    EXPECT_FALSE(Load(std::vector<uint8_t>(original.begin(), original.end() - 1)));
}

TEST(SGP4Navigation, EverySampleMatchesPyorbitalAvhrrGeolocation)
{
    REQUIRE_PYTHON_MODULES("pyorbital.geoloc", "pyorbital.geoloc_instrument_definitions", "pyorbital.orbital",
                           "numpy");
    // A pass of 26 minutes from 10:15 crosses the northern turning point of the orbit. Every sample
    // of its first, middle and last lines and of two lines beyond 75 degrees north, in both pass
    // directions, against pyorbital's AVHRR instrument: raw column c is its sample c, and raw line l
    // its scan l, whose first sample is taken l / 6 s after the start.
    const Satellite sat = Noaa19();
    constexpr int kLongPass = 9600;
    const int lines[] = {0, 2950, 4800, 6400, kLongPass - 1};
    std::vector<std::unique_ptr<CSGP4Navigation>> navigations;
    for (int direction : {5, 4}) {
        auto nav = std::make_unique<CSGP4Navigation>();
        TPolarPassNavigationSource source = PassSource(sat.settings, direction);
        source.lines = kLongPass;
        ASSERT_TRUE(nav->Initialise(&source));
        navigations.push_back(std::move(nav));
    }
    std::ostringstream input;
    input << sat.line1 << '\n' << sat.line2 << '\n' << kStartMs << '\n';
    for (int l : lines)
        input << l << ' ';
    const std::string dir = testutil::MakeTempDir("geoloc");
    testutil::WriteFileText(dir + "/pass.txt", input.str());
    // The navigation scans the plane through the line to the earth's centre that is square to
    // the track. pyorbital, as it is, scans otherwise in two ways:
    // - it centres the scan on the direction to the point of the ellipsoid whose geodetic
    //   latitude is that of the satellite's antipode, not on the line to the centre: up to 0.03
    //   degrees apart, which moves its scan 0.15 to 0.35 km at nadir and up to 0.9 km at the
    //   edges, where the slant range is longest;
    // - it turns that direction about the velocity, which on an orbit of eccentricity 0.0013 is
    //   up to 0.08 degrees off square to it, so its scan is a flat cone: up to 0.6 km at the edges.
    // Against pyorbital as it is, the navigation therefore holds 0.5 km over the middle half of
    // the scan and 1.5 km at its edges (measured 0.49 and 1.48 km), no better.
    // To see faults smaller than that at the edges (a scan angle or a sample time a little off),
    // the same scans are located a second time by pyorbital made to scan as the navigation does:
    // centred on the line to the centre and turned about the track's square to it. What is left
    // then is a turn of the scan about nadir of about 0.01 degrees (0.3 km at the edges at mid
    // latitudes, none near nadir).
    const char* script = R"PY(
import sys, datetime
import numpy as np
from pyorbital import geoloc
from pyorbital.geoloc_instrument_definitions import avhrr
text = open(sys.argv[1]).read().split('\n')
tle = (text[0], text[1])
start = datetime.datetime(2024, 4, 10) + datetime.timedelta(milliseconds=float(text[2]))
wanted = [int(v) for v in text[3].split()]
scan = avhrr(1, np.arange(2048))
fovs = np.tile(scan.fovs, (1, len(wanted), 1))
t = np.vstack([scan.times(start)[0] + np.timedelta64(int(round(l * 1e9 / 6)), 'ns') for l in wanted])
sgeom = geoloc.ScanGeometry(fovs, np.zeros(t.shape))
located = []
def locate():
    lon, lat, alt = geoloc.get_lonlatalt(geoloc.compute_pixels(tle, sgeom, t), t)
    located.extend([np.ravel(lat), np.ravel(lon)])
locate()
# Scanning as the navigation does: centred on the line to the centre, about the track's square.
vectors = geoloc.ScanGeometry.vectors
def square_vectors(self, pos, vel, roll=0.0, pitch=0.0, yaw=0.0):
    down = -pos / geoloc.vnorm(pos)
    return vectors(self, pos, vel - (vel * down).sum(0) * down, roll, pitch, yaw)
geoloc.subpoint = lambda query: query
geoloc.ScanGeometry.vectors = square_vectors
locate()
np.savetxt(sys.stdout, np.column_stack(located), fmt="%.7f")
)PY";
    std::string out;
    ASSERT_EQ(testutil::RunPython(script, {dir + "/pass.txt"}, &out), 0) << out;
    std::istringstream in(out);
    struct Reference {
        double lat, lon, squareLat, squareLon;
    };
    std::vector<Reference> reference;
    for (Reference r; in >> r.lat >> r.lon >> r.squareLat >> r.squareLon;)
        reference.push_back(r);
    ASSERT_EQ(reference.size(), std::size(lines) * kPixels) << out.substr(0, 2000);

    double worstMiddle = 0, worstEdges = 0, worstSquare = 0, highest = -90, closest = 1e9;
    for (const auto& nav : navigations) {
        for (size_t k = 0; k < std::size(lines); ++k) {
            double previousLat = 0, previousLon = 0;
            for (int c = 0; c < kPixels; ++c) {
                const Reference& r = reference[k * kPixels + c];
                double lat, lon;
                ASSERT_TRUE(nav->RawToLatLon(c, lines[k], &lat, &lon));
                const double d = GroundDistanceKm(r.lat, r.lon, lat, lon);
                const double dSquare = GroundDistanceKm(r.squareLat, r.squareLon, lat, lon);
                const bool middle = std::abs(c - (kPixels - 1) / 2.0) <= kPixels / 4.0;
                (middle ? worstMiddle : worstEdges) = std::max(middle ? worstMiddle : worstEdges, d);
                worstSquare = std::max(worstSquare, dSquare);
                highest = std::max(highest, lat);
                const char* direction = nav->IsLineReversed() ? "northbound" : "southbound";
                EXPECT_LT(d, middle ? 0.5 : 1.5) << direction << " raw " << c << ", " << lines[k];
                EXPECT_LT(dSquare, 0.32) << direction << " raw " << c << ", " << lines[k];
                if (c > 0) {
                    const double step = GroundDistanceKm(previousLat, previousLon, lat, lon);
                    closest = std::min(closest, step);
                    EXPECT_GT(step, 0.7) << direction << " raw " << c << ", " << lines[k];
                }
                previousLat = lat;
                previousLon = lon;
            }
        }
    }
    EXPECT_GT(highest, 75.0);
    std::printf("every sample of five lines of two passes against pyorbital's AVHRR: within %.3f km over the "
                "middle half and %.3f km at the edges of its scan as it is, %.3f km of its scan made square "
                "about the line to the earth's centre; neighbours at least %.3f km apart\n",
                worstMiddle, worstEdges, worstSquare, closest);
}

// Every road from a place into a pass (the reprojection's rows, a read-out's or an overlay's
// single place, the orbit engine the image view asks) gives the pixel whose centre lies nearest
// the place, as pyorbital locates the pass's scans (the fixture's tables, a northbound and a
// southbound pass, places up to and a little beyond their first and last lines among them).
TEST(SGP4Navigation, PlacesTakeThePixelNearestThemAsPyorbitalLocatesTheScans)
{
    for (const bool southbound : {false, true}) {
        const char* direction = southbound ? "southbound" : "northbound";
        SCOPED_TRACE(direction);
        fixtures::PassNearestPixels table;
        std::string why;
        ASSERT_TRUE(fixtures::ReadPassNearestPixels(&table, &why, southbound)) << why;
        std::unique_ptr<CSGP4Navigation> nav = table.Navigation();
        ASSERT_TRUE(nav);
        ASSERT_EQ(nav->IsLineReversed(), !southbound);
        const size_t n = table.places.size();
        std::vector<double> lat(n), lon(n);
        for (size_t i = 0; i < n; ++i) {
            lat[i] = table.places[i].lat;
            lon[i] = table.places[i].lon;
        }
        std::vector<int> columns(n), lines(n);
        std::unique_ptr<bool[]> ok(new bool[n]);
        std::fill(ok.get(), ok.get() + n, true);
        nav->LatLonToImagePixels(int(n), lat.data(), lon.data(), columns.data(), lines.data(), ok.get());
        COrbitEngine& engine = nav->GetEngine();
        // The navigation and pyorbital locate the samples of these passes up to 0.147 km
        // (northbound) and 0.169 km (southbound) apart, at the scan's ends (0.07 km over the middle
        // half of the scan; measured at every sample of every fifth line), two neighbouring
        // pixels mostly alike: a place less than a quarter of a kilometre nearer one pixel than
        // the next may take either. The faults this guards move a place a whole line (1.1 km) or
        // leave it out.
        constexpr double kDecidedKm = 0.25;
        size_t nearest = 0, lineAfter = 0, lineBefore = 0, otherSample = 0, missing = 0, decided = 0,
               decidedNearest = 0;
        for (size_t i = 0; i < n; ++i) {
            const fixtures::NearestPixelPlace& p = table.places[i];
            int expected[2] = {0, 0};
            ASSERT_TRUE(nav->RawToImagePixel(p.sample, p.line, expected));
            int single[2] = {-1, -1};
            const bool found = nav->LatLonToImagePixel(p.lat, p.lon, single);
            // The image view asks the engine itself, in scan lines and samples.
            int16_t scanSample = 0, scanLine = 0;
            engine.LatLonToScanPixel(float(p.lat), float(p.lon), &scanSample, &scanLine);
            double rawColumn = 0, rawLine = 0;
            const bool scanFound =
                scanSample != 32767 && nav->ScanPixelToRaw(scanSample, scanLine, &rawColumn, &rawLine);
            EXPECT_EQ(found, ok[i]) << i;
            EXPECT_EQ(found, scanFound) << i;
            const bool isDecided = p.secondKm - p.nearestKm > kDecidedKm;
            decided += isDecided;
            if (!found) {
                ++missing;
                EXPECT_FALSE(isDecided) << "place " << i << " of nearest raw line " << p.line << " sample "
                                        << p.sample << " has no pixel";
                continue;
            }
            EXPECT_EQ(single[0], columns[i]) << i;
            EXPECT_EQ(single[1], lines[i]) << i;
            int viewed[2] = {-1, -1};
            ASSERT_TRUE(nav->RawToImagePixel(int(rawColumn), int(rawLine), viewed));
            EXPECT_EQ(viewed[0], single[0]) << i;
            EXPECT_EQ(viewed[1], single[1]) << i;
            const bool same = single[0] == expected[0] && single[1] == expected[1];
            if (isDecided) {
                decidedNearest += same;
                EXPECT_TRUE(same) << "place " << i << " of nearest raw line " << p.line << " sample "
                                  << p.sample << ": image " << single[0] << ", " << single[1] << " for "
                                  << expected[0] << ", " << expected[1];
            }
            if (same)
                ++nearest;
            else if (single[0] != expected[0])
                ++otherSample;
            else
                ++(single[1] > expected[1] ? lineAfter : lineBefore);
        }
        std::printf(
            "%s: %zu places under the pass: %zu (%.2f %%) take the pixel pyorbital puts nearest; "
            "another sample %zu, the line after %zu, the line before %zu; none %zu. Of the %zu places "
            "nearer one pixel than any other by %.2f km, %zu (%.2f %%) take it\n",
            direction, n, nearest, 100.0 * double(nearest) / double(n), otherSample, lineAfter, lineBefore,
            missing, decided, kDecidedKm, decidedNearest, 100.0 * double(decidedNearest) / double(decided));
        EXPECT_EQ(missing, 0u);
        EXPECT_GT(decided, n / 2);
        EXPECT_GE(double(nearest), 0.9 * double(n));
    }
}

// Every line of a pass reaches the map: each pixel of the first and the last eight lines, in
// both directions, comes back to itself from its place; a place less than half a line beyond an
// end line's pixel still takes that pixel, and one farther none.
TEST(SGP4Navigation, EveryPixelOfTheEndLinesComesBackFromItsPlace)
{
    for (const bool southbound : {false, true}) {
        SCOPED_TRACE(southbound ? "southbound" : "northbound");
        fixtures::PassNearestPixels table;
        std::string why;
        ASSERT_TRUE(fixtures::ReadPassNearestPixels(&table, &why, southbound)) << why;
        std::unique_ptr<CSGP4Navigation> nav = table.Navigation();
        ASSERT_TRUE(nav);
        const int lines = nav->GetRawHeight(), samples = nav->GetRawWidth();
        int back = 0, asked = 0;
        for (int l = 0; l < lines; l = l == 7 ? lines - 8 : l + 1) {
            for (int c = 0; c < samples; ++c) {
                double lat = 0, lon = 0;
                ASSERT_TRUE(nav->RawToLatLon(c, l, &lat, &lon));
                int raw[2] = {-1, -1};
                const bool found = nav->LatLonToRawPixel(lat, lon, raw);
                ++asked;
                back += found && raw[0] == c && raw[1] == l;
                if ((!found || raw[0] != c || raw[1] != l) && asked - back <= 10)
                    ADD_FAILURE() << "raw " << c << ", " << l << " came back as " << (found ? raw[0] : -1)
                                  << ", " << (found ? raw[1] : -1);
            }
        }
        std::printf("%s: %d of the %d pixels of the first and last eight lines come back from their place\n",
                    southbound ? "southbound" : "northbound", back, asked);
        // Beyond each end line, along the step from its neighbour.
        for (const int end : {0, lines - 1}) {
            const int neighbour = end == 0 ? 1 : lines - 2;
            for (int c = 0; c < samples; c += 89) {
                double lat = 0, lon = 0, nextLat = 0, nextLon = 0;
                ASSERT_TRUE(nav->RawToLatLon(c, end, &lat, &lon));
                ASSERT_TRUE(nav->RawToLatLon(c, neighbour, &nextLat, &nextLon));
                for (const double beyond : {0.45, 0.55}) {
                    int raw[2] = {-1, -1};
                    const bool found = nav->LatLonToRawPixel(lat + beyond * (lat - nextLat),
                                                             lon + beyond * (lon - nextLon), raw);
                    EXPECT_EQ(found, beyond < 0.5)
                        << "raw " << c << ", " << end << " and " << beyond << " line on";
                    if (found && beyond < 0.5) {
                        EXPECT_EQ(raw[0], c);
                        EXPECT_EQ(raw[1], end);
                    }
                }
            }
        }
    }
}

// Towards the scan's ends a line's samples lie nearer the next line's than its nadir does the
// next nadir (by 3 % at the swath's edges): a place on the way between two lines' pixels of one
// sample takes the pixel it lies nearer, at the scan's ends and middle, in both directions, the
// end lines among them.
TEST(SGP4Navigation, PlacesBetweenTwoLinesTakeTheNearerLine)
{
    for (const bool southbound : {false, true}) {
        SCOPED_TRACE(southbound ? "southbound" : "northbound");
        fixtures::PassNearestPixels table;
        std::string why;
        ASSERT_TRUE(fixtures::ReadPassNearestPixels(&table, &why, southbound)) << why;
        std::unique_ptr<CSGP4Navigation> nav = table.Navigation();
        ASSERT_TRUE(nav);
        const int lines = nav->GetRawHeight(), samples = nav->GetRawWidth();
        for (const int l : {0, 1, 300, 777, lines - 2}) {
            for (const int c : {0, 1, 60, 1023, 1024, 1990, samples - 2, samples - 1}) {
                double lat = 0, lon = 0, nextLat = 0, nextLon = 0;
                ASSERT_TRUE(nav->RawToLatLon(c, l, &lat, &lon));
                ASSERT_TRUE(nav->RawToLatLon(c, l + 1, &nextLat, &nextLon));
                // A hundredth of a line (11 m) either side of the middle.
                for (const double t : {0.49, 0.51}) {
                    int raw[2] = {-1, -1};
                    ASSERT_TRUE(
                        nav->LatLonToRawPixel(lat + t * (nextLat - lat), lon + t * (nextLon - lon), raw))
                        << c << ", " << l << " + " << t;
                    EXPECT_EQ(raw[0], c) << c << ", " << l << " + " << t;
                    EXPECT_EQ(raw[1], t < 0.5 ? l : l + 1) << c << ", " << l << " + " << t;
                }
            }
        }
    }
}

TEST(SGP4Navigation, AttitudeFromAdministrativeMessage)
{
    const std::string dir = testutil::MakeTempDir("admin");
    // Packets of the administrative message: primary header (or none), time code, instrument
    // header, message header, then the bzip2 stream of its XML text; the data field padded to its size.
    const char* script = R"PY(
import bz2, sys
good = b'''<?xml version="1.0"?>
<message><navigation><attitude-bias><pitch>0.001</pitch><roll>-0.002</roll><yaw>0.003</yaw></attitude-bias>
<yaw-steering-coefficients><pitch-cx>1.5e-3</pitch-cx><roll-cy>-2.5e-3</roll-cy><yaw-cz>3.5e-3</yaw-cz></yaw-steering-coefficients>
</navigation><processing><instrument name="hirs"><attitude-bias><pitch>9</pitch><roll>9</roll><yaw>9</yaw></attitude-bias></instrument>
<instrument name="AVHRR"><attitude-bias><pitch>0.0001</pitch><roll>0.0002</roll><yaw>0.0003</yaw></attitude-bias></instrument>
</processing></message>'''
no_avhrr = good.replace(b'"AVHRR"', b'"amsu"')
no_steering = good.replace(b'yaw-cz', b'yaw-c')
nan_value = good.replace(b'<pitch>0.001</pitch>', b'<pitch>nan</pitch>')
def packet(user, header=True):
    field = (bytes(8 + 6 + 27) + user).ljust(8026, b'\0')
    if not header:
        return field
    return bytes([0x00, 0x06, 0xC0, 0x00]) + (8026 + 2 - 1).to_bytes(2, 'big') + field + bytes(2)
def message(xml, header=True):
    return packet(bz2.compress(xml), header)
d = sys.argv[1]
open(d + '/good.bin', 'wb').write(message(good))
open(d + '/short.bin', 'wb').write(message(good, False))
# A pass's file holds a message every 32 s: a long one passes 1 MiB.
open(d + '/many.bin', 'wb').write(message(good) + message(no_avhrr) * 130)
open(d + '/no_avhrr.bin', 'wb').write(message(no_avhrr))
open(d + '/no_steering.bin', 'wb').write(message(no_steering))
open(d + '/nan.bin', 'wb').write(message(nan_value))
open(d + '/plain.bin', 'wb').write(packet(good))
open(d + '/broken.bin', 'wb').write(packet(bz2.compress(good)[:-20]))
open(d + '/not_xml.bin', 'wb').write(message(b'hello'))
)PY";
    std::string out;
    ASSERT_EQ(testutil::RunPython(script, {dir}, &out), 0) << out;

    CSGP4Navigation nav;
    // The messages are read by the polar-orbiter subsystem's packets, registered as the program does.
    RegisterAdministrativeMessageReader(nullptr);
    TAttitude unread;
    EXPECT_FALSE(nav.ReadAttitudeFile(dir + "/good.bin", &unread)) << "no reader registered";
    RegisterAHRPTAdministrativeMessageReader();
    for (const char* name : {"good.bin", "short.bin", "many.bin"}) {
        TAttitude att;
        att.pitchBias = 1.0; // added to, not replaced
        ASSERT_TRUE(nav.ReadAttitudeFile(dir + "/" + name, &att)) << name;
        EXPECT_EQ(att.biasValid, 1);
        EXPECT_DOUBLE_EQ(att.pitchBias, 1.0011);
        EXPECT_DOUBLE_EQ(att.rollBias, -0.0018);
        EXPECT_DOUBLE_EQ(att.yawBias, 0.0033);
        EXPECT_EQ(att.yawSteeringValid, 1);
        EXPECT_DOUBLE_EQ(att.cx, 1.5e-3);
        EXPECT_DOUBLE_EQ(att.cy, -2.5e-3);
        EXPECT_DOUBLE_EQ(att.cz, 3.5e-3);
    }
    for (const char* name : {"no_avhrr.bin", "no_steering.bin", "nan.bin", "plain.bin", "broken.bin",
                             "not_xml.bin", "missing.bin"}) {
        TAttitude att;
        EXPECT_FALSE(nav.ReadAttitudeFile(dir + "/" + name, &att)) << name;
        EXPECT_EQ(att.yawSteeringValid, 0) << name;
    }

    // An AHRPT pass with its message takes the message's attitude over the settings'; without one,
    // or with a message that cannot be read, the settings' attitude stays.
    const Satellite sat = Noaa19(3);
    TPolarPassNavigationSource source = PassSource(sat.settings, 5);
    CSGP4Navigation plain, withMessage, failed;
    ASSERT_TRUE(plain.Initialise(&source));
    source.administrativeMessagePath = dir + "/good.bin";
    ASSERT_TRUE(withMessage.Initialise(&source));
    source.administrativeMessagePath = dir + "/no_avhrr.bin";
    EXPECT_FALSE(failed.Initialise(&source));
    EXPECT_EQ(plain.GetAttitude().yawSteeringValid, 0);
    EXPECT_EQ(failed.GetAttitude().yawSteeringValid, 0);
    EXPECT_DOUBLE_EQ(withMessage.GetAttitude().cz, 3.5e-3);
    EXPECT_EQ(withMessage.GetPassGeometry().sensorKind, 3);
    double lat1, lon1, lat2, lon2;
    ASSERT_TRUE(plain.RawToLatLon(1000, 1000, &lat1, &lon1));
    ASSERT_TRUE(withMessage.RawToLatLon(1000, 1000, &lat2, &lon2));
    // A milliradian of pitch moves the nadir by about 0.85 km.
    EXPECT_GT(GroundDistanceKm(lat1, lon1, lat2, lon2), 0.5);
    EXPECT_LT(GroundDistanceKm(lat1, lon1, lat2, lon2), 20.0);
}

TEST(SGP4Navigation, ImageWithoutPassFile)
{
    const Satellite sat = Noaa19();
    // An image made from raw data at half resolution, southbound.
    TImageNavigationSource source;
    source.settings = &sat.settings;
    source.passDirection = 5;
    source.fromRawData = true;
    source.hasFrameRecord = true;
    source.firstColumn = 24;
    source.frameSubsampling = 2.0;
    source.firstLineMsOfDay = kStartMs;
    source.width = 1000;
    source.height = 1200;
    source.imageTime = PassDay() + static_cast<int64_t>(kStartMs / 1000);
    CSGP4Navigation nav;
    ASSERT_TRUE(nav.InitialiseForImage(source));
    EXPECT_EQ(nav.m_rawLeft, 24);
    EXPECT_EQ(nav.m_rawRight, 2024);
    EXPECT_EQ(nav.m_rawBottom, 2400);
    EXPECT_EQ(nav.GetImageWidth(), 1000);
    EXPECT_EQ(nav.GetImageHeight(), 1200);
    // The same pass as one set up from its pass file, on the same raw pixels.
    auto fromPass = MakeNavigation(sat.settings, 5);
    double lat1, lon1, lat2, lon2;
    ASSERT_TRUE(nav.RawToLatLon(500, 700, &lat1, &lon1));
    ASSERT_TRUE(fromPass->RawToLatLon(500, 700, &lat2, &lon2));
    EXPECT_LT(GroundDistanceKm(lat1, lon1, lat2, lon2), 0.01);

    source.hasFrameRecord = false;
    EXPECT_FALSE(nav.InitialiseForImage(source));
    source.settings = nullptr;
    EXPECT_FALSE(nav.InitialiseForImage(source));
    EXPECT_FALSE(nav.Initialise(nullptr));
}

TEST(NavigationTextFile, ReadsUpToItsLimit)
{
    const std::string path = testutil::MakeTempDir("text") + "/elements.txt";
    testutil::WriteFileText(path, std::string(100000, 'x'));
    std::string text = "old";
    EXPECT_FALSE(ReadNavigationTextFile(path, &text, 99999));
    EXPECT_EQ(text, "old");
    ASSERT_TRUE(ReadNavigationTextFile(path, &text, 100000));
    EXPECT_EQ(text.size(), 100000u);
    EXPECT_FALSE(ReadNavigationTextFile(path + ".missing", &text));
}
