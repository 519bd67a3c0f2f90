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
    // A moved end takes effect at the next computation; outside the list a point is (0, 0).
    CProfile p(0, 0, 4, 0);
    p.SetEnd(0, 4);
    p.ComputePoints();
    EXPECT_EQ(p.GetPoint(4).y, 4);
    EXPECT_EQ(p.GetPoint(4).x, 0);
    EXPECT_EQ(p.GetPoint(5).x + p.GetPoint(5).y + p.GetPoint(-1).x, 0);
}

// Pixels drawn 4 client pixels wide with the window scrolled by (7, 3): a
// click hits the profile point whose major coordinate is under the foot of
// its perpendicular, within 50 client pixels of the line.
TEST(Profile, HitTestAnswersThePointUnderTheFootOfThePerpendicular)
{
    CProfile::Placement where;
    where.toClient = [](int x, int y) { return plat::DibPoint{4 * x - 7 + 2, 4 * y - 3 + 2}; };
    where.toImage = [](int x, int y) { return plat::DibPoint{(x + 7) / 4, (y + 3) / 4}; };
    CProfile horizontal(10, 10, 30, 10);
    EXPECT_EQ(horizontal.HitTest(100, 40, where), -1) << "no points computed yet";
    horizontal.ComputePoints();
    CProfile vertical(5, 5, 5, 25);
    vertical.ComputePoints();
    struct Case {
        const CProfile* profile;
        int x, y, index;
    } cases[] = {
        {&horizontal, 4 * 10 - 5, 4 * 10 - 1, 0},       // on the start
        {&horizontal, 4 * 17 - 5, 4 * 10 - 1 - 45, 7},  // 45 above the line
        {&horizontal, 4 * 17 - 5, 4 * 10 - 1 + 52, -1}, // 52 below it
        {&horizontal, 4 * 30 - 5, 4 * 10 - 1, 20},      // on the end
        {&horizontal, 4 * 34 - 5, 4 * 10 - 1, -1},      // past the end along the line
        {&vertical, 4 * 5 - 5 + 30, 4 * 15 - 1, 10},    // beside a vertical line: y decides
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        plat::DibPoint point{-1, -1};
        EXPECT_EQ(c.profile->HitTest(c.x, c.y, where, &point), c.index);
        if (c.index >= 0) {
            EXPECT_EQ(point.x, c.profile->GetPoint(c.index).x);
            EXPECT_EQ(point.y, c.profile->GetPoint(c.index).y);
        }
    }
    // A line of one point is hit near that point, not divided by its zero length.
    CProfile dot(5, 5, 5, 5);
    dot.ComputePoints();
    EXPECT_EQ(dot.HitTest(4 * 5 - 5 + 30, 4 * 5 - 1, where), 0);
    EXPECT_EQ(dot.HitTest(4 * 5 - 5, 4 * 5 - 1 + 60, where), -1);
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
