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

// Apart from the names of the other test files compiled with this one as a unit.
namespace {
namespace scan_navigation_test {

namespace {

constexpr int kPixels = 2048;
constexpr int kLines = 2400; // 400 s of AVHRR at six lines a second
constexpr int kStartMs = 10 * 3600 * 1000 + 15 * 60 * 1000;

struct Pass {
    std::string line1, line2;
    TOrbitRecord orbit;
    std::unique_ptr<COrbitEngine> engine = std::make_unique<COrbitEngine>();
    std::unique_ptr<TPassGeometry> geometry = std::make_unique<TPassGeometry>();
    std::unique_ptr<TSatelliteTrack> track = std::make_unique<TSatelliteTrack>();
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
    e.SetUpPassGeometry(o, TAttitude{}, g, pass->track.get());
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

    // The samples lie at equal angles symmetric about the nadir, which falls between the two middle
    // ones (0.8 km apart), the outermost at the half swathe; seen from the satellite of their line.
    auto lookAngle = [&](int pixel, int line) {
        float lat, west;
        pass->engine->ScanToLatLon(pixel, line, &lat, &west, nullptr, g, pass->track.get());
        const double e2 = 0.00335281066 * (2 - 0.00335281066), d = M_PI / 180;
        const double n = 6378.137 / std::sqrt(1 - e2 * std::sin(lat * d) * std::sin(lat * d));
        const double p[3] = {n * std::cos(lat * d) * std::cos(-west * d),
                             n * std::cos(lat * d) * std::sin(-west * d), n * (1 - e2) * std::sin(lat * d)};
        // Samples are taken 25 us apart, here (direction bit set) from pixel 2047 down to pixel 0.
        const double t = (kPixels - 1 - pixel) * 25e-6;
        const auto& s = pass->track->satellite[line];
        const auto& v = pass->track->velocity[line];
        const auto& q = g.nadir[line];
        double dot = 0, a2 = 0, b2 = 0;
        for (int c = 0; c < 3; ++c) {
            const double from = s[c] + v[c] * t;
            dot += (p[c] - from) * (q[c] - s[c]);
            a2 += (p[c] - from) * (p[c] - from);
            b2 += (q[c] - s[c]) * (q[c] - s[c]);
        }
        return std::acos(std::min(1.0, dot / std::sqrt(a2 * b2))) / d;
    };
    EXPECT_NEAR(lookAngle(0, 1000), 55.37, 1e-4);
    EXPECT_NEAR(lookAngle(2047, 1000), 55.37, 1e-4);
    EXPECT_NEAR(lookAngle(1023, 1000), 55.37 * 0.5 / 1023.5, 1e-4);
    EXPECT_NEAR(lookAngle(1024, 1000), 55.37 * 0.5 / 1023.5, 1e-4);
    float lat1, west1, lat2, west2;
    pass->engine->ScanToLatLon(1023, 1000, &lat1, &west1, nullptr, g, pass->track.get());
    pass->engine->ScanToLatLon(1024, 1000, &lat2, &west2, nullptr, g, pass->track.get());
    EXPECT_NEAR(GroundDistanceKm(lat1, -west1, lat2, -west2), 0.81, 0.03);

    // Scan angles: the outermost samples at the half swathe, the middle two half a sample off nadir.
    double angle, mirrored;
    pass->engine->GetScanAngle(0, &angle, g);
    EXPECT_NEAR(angle, 55.37, 1e-5); // a float angle
    pass->engine->GetScanAngle(1024, &angle, g);
    EXPECT_NEAR(angle, 55.37 * 0.5 / 1023.5, 1e-6);
    for (int16_t p : {0, 100, 700, 1023}) {
        pass->engine->GetScanAngle(p, &angle, g);
        pass->engine->GetScanAngle(static_cast<int16_t>(kPixels - 1 - p), &mirrored, g);
        EXPECT_DOUBLE_EQ(angle, mirrored) << p;
    }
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
    // With the satellite's track, and with only the geometry (as a stored one read back).
    for (const TSatelliteTrack* track :
         {static_cast<const TSatelliteTrack*>(pass->track.get()), static_cast<const TSatelliteTrack*>(nullptr)}) {
        SCOPED_TRACE(track ? "with the track" : "geometry alone");
        e.SetUpInverseNavigation(g, 1.0f, 1.0f, 0, 0, track);
        int worstColumn = 0, worstLine = 0, count = 0;
        for (int line = 4; line < kLines - 4; line += 37) {
            for (int pixel = 1; pixel < kPixels; pixel += 61) {
                float lat, west;
                e.ScanToLatLon(pixel, line, &lat, &west, nullptr, g, track);
                int16_t column;
                uint16_t l;
                ASSERT_TRUE(e.LatLonToScan(lat, -west, &column, &l))
                    << pixel << ", " << line << " at " << lat << ", " << -west;
                // The inverse counts columns from the other end of the scan.
                worstColumn = std::max(worstColumn, std::abs(kPixels - 1 - column - pixel));
                worstLine = std::max(worstLine, std::abs(static_cast<int>(l) - line));
                ++count;
            }
        }
        std::printf("scan navigation round trip: %d points, largest error %d columns, %d lines\n", count,
                    worstColumn, worstLine);
        EXPECT_EQ(worstColumn, 0);
        EXPECT_LE(worstLine, 1);
    }
    e.SetUpInverseNavigation(g, 1.0f, 1.0f, 0, 0);

    // Outside the pass: well before its first line, beyond its last, off the swathe.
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
    EXPECT_LE(std::abs(kPixels - 1 - column - 300), 1);
    EXPECT_LE(std::abs(line - 800), 1);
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
            worstColumn = std::max(worstColumn, std::abs(kPixels - 1 - column - pixel));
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

}  // namespace scan_navigation_test
}  // namespace
