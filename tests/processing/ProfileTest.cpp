// The pixels of a profile line and what a click on it hits.
#include "processing/Profile.h"

#include "common/TestUtil.h"
#include "platform/base/Format.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <cstdio>
#include <sstream>
#include <utility>
#include <vector>

namespace {

TEST(Profile, PointsRunFromStartToEndOneStepAtATime)
{
    struct Case {
        int x0, y0, x1, y1;
    };
    const Case cases[] = {{3, 3, 3, 3},   {0, 0, 9, 0},   {5, 9, 5, 1},     {0, 0, 6, 6},
                          {10, 2, 1, 5},  {2, 1, 4, 17},  {-3, 4, 8, -2},   {100, 50, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x0 << "," << c.y0 << " to " << c.x1 << "," << c.y1);
        CProfile p(c.x0, c.y0, c.x1, c.y1);
        p.ComputePoints();
        const auto& points = p.GetPoints();
        ASSERT_FALSE(points.empty());
        EXPECT_EQ(points.front().x, c.x0);
        EXPECT_EQ(points.front().y, c.y0);
        EXPECT_EQ(points.back().x, c.x1);
        EXPECT_EQ(points.back().y, c.y1);
        // One pixel per step along the longer axis, each a neighbour of the last.
        EXPECT_EQ(points.size(), size_t(std::max(std::abs(c.x1 - c.x0), std::abs(c.y1 - c.y0))) + 1);
        for (size_t i = 1; i < points.size(); ++i) {
            EXPECT_LE(std::abs(points[i].x - points[i - 1].x), 1);
            EXPECT_LE(std::abs(points[i].y - points[i - 1].y), 1);
        }
    }
    // Moving the end drops the old line's points.
    CProfile p(0, 0, 4, 0);
    p.ComputePoints();
    p.SetEndPoint(0, 4);
    EXPECT_TRUE(p.GetPoints().empty());
}

TEST(Profile, HitTestFindsHandlesAndTheLine)
{
    CProfile p(10, 10, 30, 10);
    const auto twice = [](int x, int y) { return plat::DibPoint{2 * x, 2 * y}; };
    EXPECT_EQ(p.HitTest(20, 20, twice), CProfile::hitStart);
    EXPECT_EQ(p.HitTest(62, 18, twice), CProfile::hitEnd);
    EXPECT_EQ(p.HitTest(40, 22, twice), CProfile::hitLine);
    EXPECT_EQ(p.HitTest(40, 30, twice), CProfile::hitNone);
    EXPECT_EQ(p.HitTest(80, 20, twice), CProfile::hitNone);
}

TEST(Profile, PointsFollowTheLineTruncatedTowardsTheStart)
{
    using Points = std::vector<std::pair<int, int>>;
    struct Case {
        int x0, y0, x1, y1;
        Points points;
    } cases[] = {
        {10, 10, 13, 11, {{10, 10}, {11, 10}, {12, 10}, {13, 11}}},
        {10, 10, 10, 13, {{10, 10}, {10, 11}, {10, 12}, {10, 13}}},
        {5, 5, 5, 5, {{5, 5}}},
        {13, 11, 10, 10, {{13, 11}, {12, 11}, {11, 11}, {10, 10}}},
        {0, 0, 2, -5, {{0, 0}, {0, -1}, {0, -2}, {1, -3}, {1, -4}, {2, -5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x0 << "," << c.y0 << " to " << c.x1 << "," << c.y1);
        CProfile p(c.x0, c.y0, c.x1, c.y1);
        p.ComputePoints();
        Points got;
        for (const plat::DibPoint& q : p.GetPoints())
            got.emplace_back(q.x, q.y);
        EXPECT_EQ(got, c.points);
    }
}

TEST(Profile, DistanceAndBearingAgreeWithTheGeodesic)
{
    if (!testutil::PythonHasModules({"pyproj"}))
        GTEST_SKIP() << "python3-pyproj missing";
    const double pairs[][4] = {{56.0, -3.0, 57.5, 1.0}, {10.0, 10.0, 10.2, 10.1}, {-33.9, 18.4, -26.2, 28.0},
                               {60.0, 170.0, 62.0, -170.0}};
    std::vector<std::string> args;
    for (const auto& p : pairs)
        for (double v : p)
            args.push_back(plat::Format("%.10g", v));
    std::string out;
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
        EXPECT_EQ(bearing, plat::Format("%03.0f\xC2\xB0", azimuth));
        double miles = 0, kilometres = 0, nautical = 0;
        char unit[3][8] = {};
        ASSERT_EQ(std::sscanf(distance.c_str(), "%lf%7[^\n]\n%lf%7[^\n]\n%lf%7s", &miles, unit[0], &kilometres,
                              unit[1], &nautical, unit[2]),
                  6)
            << distance;
        EXPECT_NEAR(kilometres, km, 0.1 + km * 2e-4);
        EXPECT_NEAR(miles, km / 1.609344, 0.1 + km * 2e-4);
        EXPECT_NEAR(nautical, km / 1.852, 0.1 + km * 2e-4);
    }
    // The same point gives no bearing.
    std::string bearing = "x";
    EXPECT_FALSE(FormatProfileDistanceAndBearing(1, 2, 1, 2, &bearing, nullptr));
    EXPECT_EQ(bearing, "x");
}

} // namespace
