// Station-centred projections and the geostationary full-disc converter.
#include "navigation/StationProjection.h"

#include "common/TestUtil.h"
#include "navigation/OrbitEngine.h"

#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <sstream>
#include <vector>

namespace {

TStationProjection MakeProjection(int code, double westLon, double lat, float pixelSize, int16_t size)
{
    TStationProjection p;
    p.code = code;
    std::snprintf(p.centreLongitude, sizeof p.centreLongitude, "%.4f", westLon);
    std::snprintf(p.centreLatitude, sizeof p.centreLatitude, "%.4f", lat);
    p.pixelSize = pixelSize;
    p.width = size;
    p.height = size;
    return p;
}

} // namespace

TEST(FullDisc, CentreAndEdges)
{
    CPdusnav disc;
    float column = 0, line = 0, lon = 0, lat = 0;
    ASSERT_TRUE(disc.Convert(1, &column, &line, &lon, &lat));
    EXPECT_NEAR(column, 1250, 1e-4);
    EXPECT_NEAR(line, 1250, 1e-4);
    column = 1250;
    line = 1250;
    ASSERT_TRUE(disc.Convert(0, &column, &line, &lon, &lat));
    EXPECT_NEAR(lon, 0, 1e-6);
    EXPECT_NEAR(lat, 0, 1e-6);
    column = 0;
    line = 0;
    lat = 5;
    EXPECT_FALSE(disc.Convert(0, &column, &line, &lon, &lat));
    EXPECT_EQ(lat, 0);
    lon = 100;
    lat = 0;
    EXPECT_FALSE(disc.Convert(1, &column, &line, &lon, &lat)); // behind the limb
    EXPECT_EQ(column, 0);
    EXPECT_FALSE(disc.Convert(2, &column, &line, &lon, &lat));
    // Positive longitudes lie left of the centre.
    lon = 30;
    lat = 10;
    ASSERT_TRUE(disc.Convert(1, &column, &line, &lon, &lat));
    EXPECT_LT(column, 1250);
    EXPECT_GT(line, 1250);
}

TEST(FullDisc, MatchesProjGeostationaryView)
{
    REQUIRE_PYTHON_MODULES("pyproj");
    CPdusnav disc;
    std::ostringstream input;
    std::vector<std::pair<float, float>> ours;
    for (int lat = -70; lat <= 70; lat += 14) {
        for (int lon = -70; lon <= 70; lon += 14) {
            float column, line, lo = lon, la = lat;
            if (!disc.Convert(1, &column, &line, &lo, &la))
                continue;
            input << lon << ' ' << lat << '\n';
            ours.emplace_back(column, line);
            // And back again.
            float lo2, la2;
            ASSERT_TRUE(disc.Convert(0, &column, &line, &lo2, &la2));
            EXPECT_NEAR(lo2, lon, 1e-3);
            EXPECT_NEAR(la2, lat, 1e-3);
        }
    }
    const std::string dir = testutil::MakeTempDir("geos");
    testutil::WriteFileText(dir + "/points.txt", input.str());
    const char* script = R"PY(
import sys
from pyproj import Proj
h = 42164000.0 - 6378137.0
p = Proj(proj='geos', h=h, a=6378137.0, rf=298.257223563, sweep='y')
for line in open(sys.argv[1]):
    lon, lat = (float(v) for v in line.split())
    x, y = p(lon, lat)
    print("%.9f %.9f" % (x / h, y / h))
)PY";
    std::string out;
    ASSERT_EQ(testutil::RunPython(script, {dir + "/points.txt"}, &out), 0) << out;
    std::istringstream in(out);
    const double step = 2 * M_PI / 50000;
    double worst = 0;
    for (const auto& [column, line] : ours) {
        double ax, ay;
        ASSERT_TRUE(in >> ax >> ay);
        worst = std::max(worst, std::fabs(column - (1250 - ax / step)));
        worst = std::max(worst, std::fabs(line - (1250 + ay / step)));
    }
    std::printf("full disc: largest difference from PROJ's geostationary view %.4f pixels\n", worst);
    EXPECT_LT(worst, 0.05);
}

TEST(StationView, RoundTripsOfEachKind)
{
    COrbitEngine engine;
    for (int code : {0, 1, 2, 3, 19}) {
        const TStationProjection p = code == 19 ? MakeProjection(code, 0.0, 0.0, 10.0f, 1000)
                                                : MakeProjection(code, 10.0, 50.0, 2.0f, 1000);
        double worst = 0;
        for (double dlat = -6; dlat <= 6; dlat += 1.5) {
            for (double dlon = -8; dlon <= 8; dlon += 2) {
                const float lat = static_cast<float>((code == 19 ? 0 : 50) + dlat);
                const float west = static_cast<float>((code == 19 ? 0 : 10) + dlon);
                int16_t column = -1, line = -1;
                ASSERT_TRUE(engine.ProjectToStationView(p, lat, west, &column, &line)) << code;
                if (code == 19)
                    continue; // the geostationary view has no inverse here
                // Offsets from the centre, positive to the west and north.
                float backLat, backWest;
                ASSERT_TRUE(engine.StationViewToLatLon(static_cast<int16_t>(500 - column),
                                                       static_cast<int16_t>(500 - line), &backLat, &backWest,
                                                       p))
                    << code;
                worst = std::max(worst,
                                 std::hypot(backLat - lat, (backWest - west) * std::cos(lat * M_PI / 180)));
            }
        }
        // Pixels of 2 km: the truncated pixel puts the point within about two pixels.
        EXPECT_LT(worst * 111.2, 4.5) << "kind " << code;
    }
}

TEST(StationView, EdgeCases)
{
    COrbitEngine engine;
    int16_t column = 123, line = 456;
    EXPECT_FALSE(engine.ProjectToStationView(MakeProjection(4, 0, 0, 1, 100), 0, 0, &column, &line));
    EXPECT_EQ(column, 123); // nothing written
    EXPECT_EQ(line, 456);
    float lat = 1, west = 1;
    // Orthographic: 6373.137 km from the centre is off the disc.
    const TStationProjection ortho = MakeProjection(0, 0, 0, 1.0f, 30000);
    EXPECT_TRUE(engine.StationViewToLatLon(6373, 0, &lat, &west, ortho));
    EXPECT_FALSE(engine.StationViewToLatLon(6374, 0, &lat, &west, ortho));
    TStationProjection ortho2 = MakeProjection(0, 0, 0, 6373.137f, 10);
    EXPECT_FALSE(engine.StationViewToLatLon(1, 0, &lat, &west, ortho2));
    // Within a kilometre of the centre: the centre itself.
    ASSERT_TRUE(engine.StationViewToLatLon(0, 0, &lat, &west, MakeProjection(1, 12.5, -33, 0.5f, 10)));
    EXPECT_NEAR(lat, -33, 1e-5);
    EXPECT_NEAR(west, 12.5, 1e-5);
    // Mercator beyond 89.9 degrees.
    EXPECT_TRUE(engine.StationViewToLatLon(0, 15000, &lat, &west, MakeProjection(2, 0, 0, 2.0f, 100)));
    EXPECT_FALSE(engine.StationViewToLatLon(0, 25000, &lat, &west, MakeProjection(2, 0, 0, 2.0f, 100)));
    EXPECT_TRUE(engine.StationViewToLatLon(0, 15000, &lat, &west, MakeProjection(3, 0, 0, 2.0f, 100)));
    EXPECT_FALSE(engine.StationViewToLatLon(0, 25000, &lat, &west, MakeProjection(3, 0, 0, 2.0f, 100)));
    // Stereographic keeps converting far from the centre; StationViewToLatLon of the geostationary
    // view and of unknown kinds answers false.
    EXPECT_FALSE(engine.StationViewToLatLon(0, 0, &lat, &west, MakeProjection(19, 0, 0, 2.0f, 100)));
    // The far side of the earth is not visible.
    EXPECT_FALSE(engine.ProjectToStationView(ortho, 0, 150, &column, &line));
    EXPECT_FALSE(engine.ProjectToStationView(MakeProjection(19, 0, 0, 10, 1000), 0, 120, &column, &line));
}

// The Mercator on the ellipsoid of the station view, both ways, against PROJ's Mercator with true
// scale at the centre latitude on the same ellipsoid: offsets of whole pixels from the centre
// give the latitude and longitude PROJ gives for those plane coordinates.
TEST(StationView, EllipsoidMercatorMatchesProj)
{
    REQUIRE_PYTHON_MODULES("pyproj");
    COrbitEngine engine;
    struct Sample {
        double westCentre, latCentre;
        int16_t west, north;
        float lat, westLon;
    };
    std::vector<Sample> samples;
    std::ostringstream input;
    for (double latCentre : {0.0, 35.0, 62.5, -48.0}) {
        const TStationProjection p = MakeProjection(3, 20.0, latCentre, 1.0f, 30000);
        for (int16_t north : {-3000, -1200, -300, 0, 450, 2000, 5000})
            for (int16_t west : {-2500, 0, 800}) {
                Sample s{20.0, latCentre, west, north, 0, 0};
                if (!engine.StationViewToLatLon(west, north, &s.lat, &s.westLon, p))
                    continue;
                samples.push_back(s);
                input << latCentre << ' ' << west << ' ' << north << '\n';
            }
    }
    ASSERT_GT(samples.size(), 60u);
    const std::string dir = testutil::MakeTempDir("merc");
    testutil::WriteFileText(dir + "/offsets.txt", input.str());
    std::string out;
    ASSERT_EQ(testutil::RunPython(R"PY(
import sys
from pyproj import Proj
for line in open(sys.argv[1]):
    lat0, west, north = (float(v) for v in line.split())
    p = Proj(proj='merc', lat_ts=lat0, lon_0=-20.0, a=6378135.0, es=0.006694317809860517)
    _, y0 = p(-20.0, lat0)
    lon, lat = p(-west * 1000.0, y0 + north * 1000.0, inverse=True)
    print("%.9f %.9f" % (lat, lon))
)PY",
                                  {dir + "/offsets.txt"}, &out),
              0)
        << out;
    std::istringstream in(out);
    double worst = 0;
    for (const auto& s : samples) {
        double lat, lon;
        ASSERT_TRUE(in >> lat >> lon);
        worst = std::max({worst, std::fabs(s.lat - lat), std::fabs(-s.westLon - lon)});
        // Forward again: the point lands on the pixel it came from.
        int16_t column = 0, line = 0;
        ASSERT_TRUE(engine.ProjectToStationView(MakeProjection(3, 20.0, s.latCentre, 1.0f, 30000), float(lat),
                                                float(-lon), &column, &line));
        EXPECT_LE(std::abs(15000 - column - s.west), 1);
        EXPECT_LE(std::abs(15000 - line - s.north), 1);
    }
    std::printf("station Mercator on the ellipsoid: largest difference from PROJ %.2e degrees\n", worst);
    // A metre is about 1e-5 degrees; float outputs hold about 1e-6 at these latitudes.
    EXPECT_LT(worst, 1e-5);
}
