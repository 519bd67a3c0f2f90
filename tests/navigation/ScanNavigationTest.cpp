// Scan geometry of a synthetic NOAA pass: forward and inverse scan navigation, scan angles,
// and the swath against pyorbital's AVHRR geolocation.
#include "common/TestUtil.h"
#include "fixtures/TwoLineElementsFixture.h"
#include "navigation/OrbitEngine.h"

#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>

namespace {

constexpr int kPixels = 2048;
constexpr int kLines = 2400; // 400 s of AVHRR at six lines a second
constexpr int kStartMs = 10 * 3600 * 1000 + 15 * 60 * 1000;

struct Pass {
    std::string line1, line2;
    TOrbitRecord orbit;
    std::unique_ptr<COrbitEngine> engine = std::make_unique<COrbitEngine>();
    std::unique_ptr<TPassGeometry> geometry = std::make_unique<TPassGeometry>();
};

// NOAA 19 on 10 April 2024 from 10:15 UTC, lines in time order.
std::unique_ptr<Pass> MakePass(int sensorKind = 2, int scanDirection = 1, int lines = kLines)
{
    auto pass = std::make_unique<Pass>();
    const fixtures::TwoLineElementFields f = fixtures::Noaa19Elements(24101.41666667);
    std::string name;
    fixtures::MakeTwoLineElements(f, &name, &pass->line1, &pass->line2);
    COrbitEngine::ParseTwoLineElements(name, pass->line1, pass->line2, &pass->orbit);
    TOrbitRecord& o = pass->orbit;
    o.pixelsPerLine = kPixels;
    o.lines = static_cast<int16_t>(lines);
    o.scanAngle = 55.37f;
    o.scanDirection = static_cast<int16_t>(scanDirection);
    o.linesPerSecond = 6;
    o.passYear = 2024;
    o.passMonth = 4;
    o.passDay = 10;
    o.passHour = 10;
    o.passMinute = 15;
    COrbitEngine& e = *pass->engine;
    e.TakeOverElements(&o);
    TStationRecord station;
    std::snprintf(station.height, sizeof station.height, "0.1");
    std::snprintf(station.westLongitude, sizeof station.westLongitude, "-10.0");
    std::snprintf(station.latitude, sizeof station.latitude, "50.0");
    e.SetStation(station);
    e.m_passJDN = COrbitEngine::DayNumberOfDate(2024, 3, 10);
    for (int j = 0; j < lines; ++j)
        e.SetLineTime(j, kStartMs + static_cast<int32_t>(std::lround(j * 1000.0 / 6.0)));
    TPassGeometry& g = *pass->geometry;
    g.sensorKind = static_cast<int16_t>(sensorKind);
    g.lines = static_cast<int16_t>(lines);
    g.pixels = kPixels;
    g.pixelStep = 1.0;
    e.SetUpPassGeometry(o, TAttitude{}, g);
    return pass;
}

double GroundDistanceKm(double lat1, double lon1, double lat2, double lon2)
{
    const double d = M_PI / 180;
    const double c = std::sin(lat1 * d) * std::sin(lat2 * d) +
                     std::cos(lat1 * d) * std::cos(lat2 * d) * std::cos((lon1 - lon2) * d);
    return std::acos(std::min(1.0, std::max(-1.0, c))) * 6371.0;
}

} // namespace

TEST(ScanNavigation, PassGeometryFollowsTheTrack)
{
    auto pass = MakePass();
    const TPassGeometry& g = *pass->geometry;
    EXPECT_EQ(g.lines, kLines);
    EXPECT_NEAR(g.sinScanAngle, std::sin(55.37 * M_PI / 180), 1e-6);
    EXPECT_EQ(g.scanDirection, 1);
    double previous = 0;
    for (int j = 1; j < kLines; ++j) {
        const auto& n = g.nadir[j];
        const double radius = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        ASSERT_NEAR(radius, 6371, 25) << j;
        const auto& s = g.alongStep[j];
        const double step = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
        // About 1.1 km of ground track per line at six lines a second.
        ASSERT_NEAR(step, 1.1, 0.1) << j;
        const auto& c = g.crossTrack[j];
        ASSERT_NEAR(c[0] * c[0] + c[1] * c[1] + c[2] * c[2], 1.0, 1e-9);
        ASSERT_NEAR((c[0] * s[0] + c[1] * s[1] + c[2] * s[2]) / step, 0.0, 1e-6);
        ASSERT_GT(g.altitude[j], 820);
        ASSERT_LT(g.altitude[j], 880);
        previous = step;
    }
    EXPECT_GT(previous, 0);
    EXPECT_EQ(g.alongStep[0][0], 0.0);

    // The centre pixel is navigated one pixel off nadir; with the direction bit set, on the side of pixel
    // 1023.
    float lat0, west0, lat1, west1, lat2, west2;
    pass->engine->ScanToLatLon(1024, 1000, &lat0, &west0, nullptr, g);
    pass->engine->ScanToLatLon(1023, 1000, &lat1, &west1, nullptr, g);
    pass->engine->ScanToLatLon(1025, 1000, &lat2, &west2, nullptr, g);
    EXPECT_FLOAT_EQ(lat0, lat1);
    EXPECT_FLOAT_EQ(west0, west1);
    EXPECT_GT(GroundDistanceKm(lat1, -west1, lat2, -west2), 1.0)
        << lat1 << " " << west1 << " " << lat2 << " " << west2;

    double angle;
    pass->engine->GetScanAngle(0, &angle, g);
    EXPECT_NEAR(angle, std::atan(std::tan(55.37 * M_PI / 180) * 1023.5 / 1024) * 180 / M_PI,
                1e-5);                           // a float angle
    pass->engine->GetScanAngle(5000, &angle, g); // clamped to the last pixel
    double last;
    pass->engine->GetScanAngle(2047, &last, g);
    EXPECT_EQ(angle, last);
}

TEST(ScanNavigation, RoundTripOverTheWholePass)
{
    auto pass = MakePass();
    COrbitEngine& e = *pass->engine;
    const TPassGeometry& g = *pass->geometry;
    e.SetUpInverseNavigation(g, 1.0f, 1.0f, 0, 0);
    int worstColumn = 0, worstLine = 0, count = 0;
    for (int line = 4; line < kLines - 4; line += 37) {
        for (int pixel = 1; pixel < kPixels; pixel += 61) {
            float lat, west;
            e.ScanToLatLon(pixel, line, &lat, &west, nullptr, g);
            int16_t column;
            uint16_t l;
            ASSERT_TRUE(e.LatLonToScan(lat, -west, &column, &l))
                << pixel << ", " << line << " at " << lat << ", " << -west;
            // The inverse counts columns from the other end of the scan.
            worstColumn = std::max(worstColumn, std::abs(kPixels - column - pixel));
            worstLine = std::max(worstLine, std::abs(static_cast<int>(l) - line));
            ++count;
        }
    }
    std::printf("scan navigation round trip: %d points, largest error %d columns, %d lines\n", count,
                worstColumn, worstLine);
    EXPECT_LE(worstColumn, 1);
    EXPECT_LE(worstLine, 1);

    // Outside the pass: before its second line, after its last but one, off the swathe.
    float lat, west;
    e.ScanToLatLon(1024, 0, &lat, &west, nullptr, g);
    int16_t column = 0, line16 = 0;
    uint16_t l;
    e.ScanToLatLon(1024, 0, &lat, &west, nullptr, g);
    float lat2, west2;
    e.ScanToLatLon(1024, 60, &lat2, &west2, nullptr, g);
    EXPECT_FALSE(e.LatLonToScan(lat - 3 * (lat2 - lat), -(west - 3 * (west2 - west)), &column, &l));
    e.ScanToLatLon(1024, kLines - 1, &lat, &west, nullptr, g);
    e.ScanToLatLon(1024, kLines - 61, &lat2, &west2, nullptr, g);
    EXPECT_FALSE(e.LatLonToScan(lat + 3 * (lat - lat2), -(west + 3 * (west - west2)), &column, &l));
    e.ScanToLatLon(0, 1200, &lat, &west, nullptr, g);
    e.ScanToLatLon(2047, 1200, &lat2, &west2, nullptr, g);
    const float offLat = lat + 0.3f * (lat - lat2), offWest = west + 0.3f * (west - west2);
    EXPECT_FALSE(e.LatLonToScan(offLat, -offWest, &column, &l));
    e.LatLonToScanPixel(offLat, -offWest, &column, &line16);
    EXPECT_EQ(column, 32767);
    EXPECT_EQ(line16, 32767);
    // The far side of the earth finds a line number but fails the forward check.
    e.ScanToLatLon(1024, 1200, &lat, &west, nullptr, g);
    EXPECT_FALSE(e.LatLonToScan(-lat, -west + 180.0f, &column, &l));
}

TEST(ScanNavigation, LineOrderOfEqualDistancePasses)
{
    // Sensor kind 1 takes its line times from the start and the line rate; with the
    // direction bit clear, line 0 is the last in time.
    auto forward = MakePass(1, 1);
    auto backward = MakePass(1, 0);
    const TPassGeometry& f = *forward->geometry;
    const TPassGeometry& b = *backward->geometry;
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(f.nadir[0][c], b.nadir[kLines - 1][c], 1e-6);
        EXPECT_NEAR(f.nadir[kLines - 1][c], b.nadir[0][c], 1e-6);
    }
    // Equal-distance pixels still navigate and invert.
    COrbitEngine& e = *forward->engine;
    e.SetUpInverseNavigation(f, 1.0f, 1.0f, 0, 0);
    float lat, west;
    e.ScanToLatLon(300, 800, &lat, &west, nullptr, f);
    int16_t column;
    uint16_t line;
    ASSERT_TRUE(e.LatLonToScan(lat, -west, &column, &line));
    EXPECT_LE(std::abs(kPixels - column - 300), 2);
    EXPECT_LE(std::abs(line - 800), 1);
}

TEST(ScanNavigation, SwathMatchesPyorbitalAvhrrGeolocation)
{
    if (!testutil::PythonHasModules({"pyorbital.geoloc", "numpy"}))
        GTEST_SKIP() << "pyorbital's geolocation is not installed";
    auto pass = MakePass();
    const TPassGeometry& g = *pass->geometry;
    const int sampleLines[] = {0, 600, 1200, 1800, 2399};
    const int samplePixels[] = {0, 512, 1024, 1536, 2047};
    std::ostringstream input;
    input << pass->line1 << '\n' << pass->line2 << '\n';
    for (int p : samplePixels)
        input << p << ' ';
    input << '\n';
    for (int l : sampleLines)
        input << l << ' ' << pass->engine->GetLineTime(l) << '\n';
    const std::string dir = testutil::MakeTempDir("geoloc");
    testutil::WriteFileText(dir + "/pass.txt", input.str());
    // Pixels at the same scan angles as the navigation's (pixel - 1024) / 1024 of the half swath,
    // observed at each line's time; with the direction bit set, low pixels lie on the side of negative
    // pyorbital angles.
    const char* script = R"PY(
import sys, datetime
import numpy as np
from pyorbital import geoloc
lines = open(sys.argv[1]).read().split('\n')
tle1, tle2 = lines[0], lines[1]
pixels = np.array([int(v) for v in lines[2].split()])
rows = [tuple(int(v) for v in l.split()) for l in lines[3:] if l.strip()]
start = datetime.datetime(2024, 4, 10)
angles = (pixels - 1024) / 1024.0 * np.deg2rad(55.37)
geodetic_subpoint = geoloc.subpoint
def locate(line, ms):
    fovs = np.vstack((angles, np.zeros(len(angles))))[:, np.newaxis, :]
    sgeom = geoloc.ScanGeometry(fovs, np.zeros((1, len(angles))))
    t = sgeom.times(start + datetime.timedelta(milliseconds=ms))
    pos = geoloc.compute_pixels((tle1, tle2), sgeom, t)
    lon, lat, alt = geoloc.get_lonlatalt(pos, t)
    return np.ravel(lat), np.ravel(lon)
for line, ms in rows:
    # pyorbital points the scan's centre at the geodetic sub-point; the navigation, like the
    # satellite's orbit model, at the earth's centre. Both are reported.
    geoloc.subpoint = geodetic_subpoint
    lat1, lon1 = locate(line, ms)
    geoloc.subpoint = lambda query: query
    lat2, lon2 = locate(line, ms)
    for k, p in enumerate(pixels):
        print(line, p, "%.6f %.6f %.6f %.6f" % (lat2[k], lon2[k], lat1[k], lon1[k]))
)PY";
    std::string out;
    ASSERT_EQ(testutil::RunPython(script, {dir + "/pass.txt"}, &out), 0) << out;
    std::istringstream in(out);
    double worstEdge = 0, worstInner = 0, worstGeodetic = 0;
    int line, pixel;
    double lat, lon, geodeticLat, geodeticLon;
    int count = 0;
    while (in >> line >> pixel >> lat >> lon >> geodeticLat >> geodeticLon) {
        float ourLat, ourWest;
        pass->engine->ScanToLatLon(pixel, line, &ourLat, &ourWest, nullptr, g);
        const double d = GroundDistanceKm(lat, lon, ourLat, -ourWest);
        if (pixel == 0 || pixel == 2047) {
            worstEdge = std::max(worstEdge, d);
            worstGeodetic =
                std::max(worstGeodetic, GroundDistanceKm(geodeticLat, geodeticLon, ourLat, -ourWest));
        } else {
            worstInner = std::max(worstInner, d);
        }
        ++count;
    }
    EXPECT_EQ(count, 25);
    std::printf(
        "swath against pyorbital: swath edges within %.3f km, inner pixels within %.3f km (scan centred on "
        "the earth's centre); edges within %.3f km of pyorbital's geodetic-nadir scan\n",
        worstEdge, worstInner, worstGeodetic);
    EXPECT_LT(worstEdge, 2.0);
    EXPECT_LT(worstInner, 2.0);
}

TEST(ScanNavigation, LongestPassOverThePoleRegion)
{
    // 10 920 lines (30 minutes) from 10:15 run over the northern turning point of the orbit.
    auto pass = MakePass(2, 1, kMaxPassLines);
    COrbitEngine& e = *pass->engine;
    const TPassGeometry& g = *pass->geometry;
    ASSERT_EQ(g.lines, kMaxPassLines);
    e.SetUpInverseNavigation(g, 1.0f, 1.0f, 0, 0);
    float maxLat = -90;
    int worstColumn = 0, worstLine = 0;
    for (int line = 5; line < kMaxPassLines - 5; line += 211) {
        for (int pixel = 24; pixel < kPixels; pixel += 250) {
            float lat, west;
            e.ScanToLatLon(pixel, line, &lat, &west, nullptr, g);
            maxLat = std::max(maxLat, lat);
            int16_t column;
            uint16_t l;
            ASSERT_TRUE(e.LatLonToScan(lat, -west, &column, &l)) << pixel << ", " << line;
            worstColumn = std::max(worstColumn, std::abs(kPixels - column - pixel));
            worstLine = std::max(worstLine, std::abs(static_cast<int>(l) - line));
        }
    }
    EXPECT_GT(maxLat, 80.0f);
    EXPECT_LE(worstColumn, 1);
    EXPECT_LE(worstLine, 1);
}

TEST(ScanNavigation, LineTimeTable)
{
    COrbitEngine e;
    e.SetLineTime(20000, 5);
    EXPECT_EQ(e.GetLineTime(kMaxPassLines - 1), 5);
    e.SetLineTime(-3, 7);
    EXPECT_EQ(e.GetLineTime(0), 7);
    e.ClearLineTimes();
    EXPECT_EQ(e.GetLineTime(0), 0);

    // Six lines a second: extended at both ends, the gap inside stays.
    std::vector<int32_t> times(100, 0);
    for (int i = 10; i < 90; ++i)
        if (i < 40 || i > 50)
            times[i] = 1000000 + static_cast<int32_t>(std::lround(i * 1000.0 / 6.0));
    e.LoadLineTimes(times.data(), static_cast<int>(times.size()));
    EXPECT_EQ(e.GetLineTime(0), 1000000);
    const double spacing = (times[89] - times[10]) / 79.0;
    EXPECT_NEAR(e.GetLineTime(kMaxPassLines - 1), times[89] + (kMaxPassLines - 1 - 89) * spacing, 1);
    EXPECT_EQ(e.GetLineTime(45), 0);
    // Any other rate is left alone.
    for (int i = 10; i < 90; ++i)
        times[i] = 1000000 + i * 100;
    e.LoadLineTimes(times.data(), static_cast<int>(times.size()));
    EXPECT_EQ(e.GetLineTime(0), 0);
    EXPECT_EQ(e.GetLineTime(95), 0);
    EXPECT_EQ(e.GetLineTime(50), 1005000);
}
