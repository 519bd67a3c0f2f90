// The pixels of a profile line and what a click on it hits.
#include "processing/Profile.h"

#include <cstdlib>
#include <gtest/gtest.h>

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

} // namespace
