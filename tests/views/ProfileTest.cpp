// Profiles: the pixels a dragged line crosses, and the profiler's distance
// and bearing read-outs against pyproj's geodesic on the same ellipsoid.
#include "views/Profile.h"

#include "common/TestUtil.h"
#include "platform/base/Format.h"

#include <cmath>
#include <gtest/gtest.h>
#include <sstream>
#include <utility>
#include <vector>

namespace {

using Points = std::vector<std::pair<int, int>>;

// Turns the points into integer pairs, which have operator== and which gtest can print, so a whole
// list is compared in one EXPECT_EQ.
Points Of(const std::vector<plat::DibPoint>& points)
{
    Points out;
    for (const plat::DibPoint& p : points)
        out.emplace_back(p.x, p.y);
    return out;
}

TEST(Profile, PointsAlongTheLongerAxis)
{
    // Each list holds both ends and one point for each step along the longer axis. From (0,0) to
    // (2,-5) that is 5 steps and 6 points, with x = 0, 0.4, 0.8, 1.2, 1.6, 2 cut to 0, 0, 0, 1, 1,
    // 2.
    struct Case {
        int x0, y0, x1, y1;
        Points points;
    } cases[] = {
        {10, 10, 13, 11, {{10, 10}, {11, 10}, {12, 10}, {13, 11}}},
        {10, 10, 10, 13, {{10, 10}, {10, 11}, {10, 12}, {10, 13}}},
        {5, 5, 5, 5, {{5, 5}}},
        // Backwards and steep: the minor coordinate is truncated towards the start.
        {13, 11, 10, 10, {{13, 11}, {12, 11}, {11, 11}, {10, 10}}},
        {0, 0, 2, -5, {{0, 0}, {0, -1}, {0, -2}, {1, -3}, {1, -4}, {2, -5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(plat::Format("(%d,%d)-(%d,%d)", c.x0, c.y0, c.x1, c.y1));
        CProfile profile(c.x0, c.y0, c.x1, c.y1);
        profile.ComputePoints();
        EXPECT_EQ(Of(profile.GetPoints()), c.points);
        // The index equals the count, so it is one past the last point; the answer there is (0,0).
        const plat::DibPoint outside = profile.GetPoint(int(c.points.size()));
        EXPECT_EQ(outside.x, 0);
        EXPECT_EQ(outside.y, 0);
    }
    // Moving an end recomputes the slope the points follow.
    CProfile profile(10, 10, 10, 13);
    // The line starts out vertical, so this move also changes the longer axis from y to x.
    profile.SetEnd(13, 11);
    profile.ComputePoints();
    EXPECT_EQ(Of(profile.GetPoints()), cases[0].points);
}

TEST(Profile, DistanceAndBearingAgreeWithTheGeodesic)
{
    if (!testutil::PythonHasModules({"pyproj"}))
        GTEST_SKIP() << "python3-pyproj missing";
    // Each row is latitude, longitude, latitude, longitude. The last pair crosses the 180 degree
    // meridian, where the way is 20 degrees of longitude and not 340.
    const double pairs[][4] = {{56.0, -3.0, 57.5, 1.0}, {10.0, 10.0, 10.2, 10.1}, {-33.9, 18.4, -26.2, 28.0},
                               {60.0, 170.0, 62.0, -170.0}};
    std::vector<std::string> args;
    for (const auto& p : pairs)
        for (double v : p)
            args.push_back(plat::Format("%.10g", v));
    std::string out;
    // Geod.inv takes longitude before latitude, hence the swapped indices. It prints one line for
    // each pair, in the order of the rows, which the loop below relies on.
    ASSERT_EQ(testutil::RunPython(R"(
import sys
from pyproj import Geod
g = Geod(ellps='clrk66')
v = list(map(float, sys.argv[1:]))
for i in range(0, len(v), 4):
    az, _, d = g.inv(v[i + 1], v[i], v[i + 3], v[i + 2])
    print(az % 360, d / 1000)
)",
                                  args, &out),
              0)
        << out;
    std::istringstream in(out);
    for (const auto& p : pairs) {
        SCOPED_TRACE(plat::Format("%g,%g to %g,%g", p[0], p[1], p[2], p[3]));
        double azimuth = 0, km = 0;
        in >> azimuth >> km;
        std::string bearing, distance;
        ASSERT_TRUE(FormatProfileDistanceAndBearing(p[0], p[1], p[2], p[3], &bearing, &distance));
        // Whole degrees padded to three digits, then the degree sign in UTF-8: 5.2 reads as 005°.
        EXPECT_EQ(bearing, plat::Format("%03.0f\xC2\xB0", azimuth));
        double miles = 0, kilometres = 0, nautical = 0;
        char unit[3][8] = {};
        // Three lines, each a number and its unit. The width 7 leaves room for the terminating
        // null in the 8 byte buffers.
        ASSERT_EQ(std::sscanf(distance.c_str(), "%lf%7[^\n]\n%lf%7[^\n]\n%lf%7s", &miles, unit[0], &kilometres,
                              unit[1], &nautical, unit[2]),
                  6)
            << distance;
        // The tolerance grows with the distance: at 100 km it is 0.1 + 0.02 = 0.12.
        EXPECT_NEAR(kilometres, km, 0.1 + km * 2e-4);
        EXPECT_NEAR(miles, km / 1.609344, 0.1 + km * 2e-4);
        EXPECT_NEAR(nautical, km / 1.852, 0.1 + km * 2e-4);
    }
    // The same point gives no bearing.
    std::string bearing = "x";
    // The distance pointer may be null here, and on false the bearing string keeps its old
    // content.
    EXPECT_FALSE(FormatProfileDistanceAndBearing(1, 2, 1, 2, &bearing, nullptr));
    EXPECT_EQ(bearing, "x");
}

} // namespace
