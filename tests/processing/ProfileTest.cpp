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

// The cases cover a single pixel, both axes, a diagonal and slopes with either axis the longer,
// several of them running backwards, so the choice of the stepping axis and the sign of the step
// are both exercised.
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
        // An assertion that ends the test, because front() and back() on an empty list are
        // undefined.
        ASSERT_FALSE(points.empty());
        EXPECT_EQ(points.front().x, c.x0);
        EXPECT_EQ(points.front().y, c.y0);
        EXPECT_EQ(points.back().x, c.x1);
        EXPECT_EQ(points.back().y, c.y1);
        // One pixel per step along the longer axis, each a neighbour of the last.
        EXPECT_EQ(points.size(), size_t(std::max(std::abs(c.x1 - c.x0), std::abs(c.y1 - c.y0))) + 1);
        // With the ends fixed and the count equal to the longer distance plus one, a limit of one
        // per step leaves the longer axis no slack: it must advance by exactly one pixel at each
        // step. From (2, 1) to (4, 17) that is 17 points and 16 steps in y.
        for (size_t i = 1; i < points.size(); ++i) {
            EXPECT_LE(std::abs(points[i].x - points[i - 1].x), 1);
            EXPECT_LE(std::abs(points[i].y - points[i - 1].y), 1);
        }
    }
    // A moved end takes effect at the next computation; outside the list a point is (0, 0).
    CProfile p(0, 0, 4, 0);
    // The line becomes vertical with five points, indices 0 to 4, so index 5 is the first past the
    // end and -1 the first before the start.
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
    // toClient gives the middle of a 4 by 4 block and toImage undoes it. Image column 17 goes to 4
    // * 17 - 7 + 2 = 63, and (63 + 7) / 4 is 17 again.
    CProfile::Placement where;
    where.toClient = [](int x, int y) { return plat::DibPoint{4 * x - 7 + 2, 4 * y - 3 + 2}; };
    where.toImage = [](int x, int y) { return plat::DibPoint{(x + 7) / 4, (y + 3) / 4}; };
    CProfile horizontal(10, 10, 30, 10);
    // The hit test works on the computed points, so it answers -1 even for a click near the line
    // until ComputePoints has run.
    EXPECT_EQ(horizontal.HitTest(100, 40, where), -1) << "no points computed yet";
    horizontal.ComputePoints();
    CProfile vertical(5, 5, 5, 25);
    vertical.ComputePoints();
    // The index is the foot's distance in image pixels from the start: column 17 on a line from 10
    // gives 7, and row 15 on the vertical line from 5 gives 10. Column 34 is only 16 client pixels
    // past the end, well within the 50, yet misses because its foot lies off the segment.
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
    // The limit of 50 client pixels is then measured from the point itself: 30 to the right still
    // hits index 0, 60 below misses.
    dot.ComputePoints();
    EXPECT_EQ(dot.HitTest(4 * 5 - 5 + 30, 4 * 5 - 1, where), 0);
    EXPECT_EQ(dot.HitTest(4 * 5 - 5, 4 * 5 - 1 + 60, where), -1);
}

// The minor coordinate moves by the truncated share of its total. From (0, 0) to (2, -5), x is 2 *
// i / 5, giving 0, 0, 0, 1, 1, 2. Truncation favours the start, so a line and its reverse may take
// different pixels: (12, 10) in the first case, (12, 11) in the fourth.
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

// Pairs are latitude, longitude, latitude, longitude, while Geod.inv takes longitude first, hence
// the swapped indices in the script. The reference ellipsoid is Clarke 1866. The last pair crosses
// the 180 degree meridian, where a plain difference of longitudes would give 340 degrees instead
// of 20.
TEST(Profile, DistanceAndBearingAgreeWithTheGeodesic)
{
    REQUIRE_PYTHON_MODULES("pyproj");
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
        // The text must match exactly: whole degrees padded to three digits, then the two UTF-8
        // bytes of the degree sign, so 7.4 reads 007°. The script's modulo 360 turns negative
        // azimuths into this range.
        EXPECT_EQ(bearing, plat::Format("%03.0f\xC2\xB0", azimuth));
        double miles = 0, kilometres = 0, nautical = 0;
        char unit[3][8] = {};
        // The text holds three lines, each a number and its unit, in the order miles, kilometres,
        // nautical miles. The width of 7 leaves room for the terminator in the 8-byte buffers, and
        // six conversions prove that no part is absent.
        ASSERT_EQ(std::sscanf(distance.c_str(), "%lf%7[^\n]\n%lf%7[^\n]\n%lf%7s", &miles, unit[0], &kilometres,
                              unit[1], &nautical, unit[2]),
                  6)
            << distance;
        // The tolerance grows with the distance: 0.1 plus 0.02 percent, which is 0.3 at 1000 km.
        // It is taken from the kilometres for all three units.
        EXPECT_NEAR(kilometres, km, 0.1 + km * 2e-4);
        EXPECT_NEAR(miles, km / 1.609344, 0.1 + km * 2e-4);
        EXPECT_NEAR(nautical, km / 1.852, 0.1 + km * 2e-4);
    }
    // The same point gives no bearing.
    std::string bearing = "x";
    // On failure the bearing string keeps what the caller had in it.
    EXPECT_FALSE(FormatProfileDistanceAndBearing(1, 2, 1, 2, &bearing, nullptr));
    EXPECT_EQ(bearing, "x");
}

} // namespace

namespace {

// The profiler's y axis: fixed ranges by unit kind and data format, or the
// values' extremes, always taking in 0; steps from the span unless raw counts
// have their fixed ticks.
TEST(ProfileAxis, RangesTicksAndFormatsFollowTheUnitsAndTheScalingBox)
{
    using Plane = TProfileAxisInput::Plane;
    struct Case {
        const char* what;
        TProfileAxisInput in;
        double minimum, maximum, major, minor;
        const char* format;
    };
    // A plane is its unit kind, a flag, its minimum and its maximum. The trailing defaults suit
    // the calibrated cases; raw ones pass the data format and the bit count, where formats 4 and 7
    // fix the range whatever the bits and the others go by the bits.
    auto make = [](bool calibrated, bool autoScale, std::vector<Plane> planes, int units = 0, int dataFormat = 5,
                   int rawBits = 0) {
        TProfileAxisInput in;
        in.calibrated = calibrated;
        in.autoScale = autoScale;
        in.planes = std::move(planes);
        in.temperatureUnits = units;
        in.dataFormat = dataFormat;
        in.rawBits = rawBits;
        return in;
    };
    // Product values can only widen the range. Here the palette's -5 to 250 stretches the fixed 0
    // to 100; below, the product's -20 to 30 joins the plane's 10 to 60 to give -20 to 60.
    TProfileAxisInput product = make(true, false, {Plane{1, true, 3, 40}});
    product.productShown = true;
    product.paletteHasValues = true;
    product.paletteFirst = -5;
    product.paletteLast = 250;
    TProfileAxisInput autoProduct = make(false, true, {Plane{0, true, 10, 60}});
    autoProduct.productShown = true;
    autoProduct.productHasValues = true;
    autoProduct.productMinimum = -20;
    autoProduct.productMaximum = 30;
    // Outside the fixed raw ranges, the major tick is half the largest power of ten not above the
    // span and the minor tick a tenth of that power. A span of 80 gives 5 and 1, one of 0.07 gives
    // 0.005 and 0.001. The format shows as many decimals as the minor tick needs.
    const Case cases[] = {
        {"kelvin", make(true, false, {Plane{2, true, 250, 290}}, 2), 0, 373, 50, 10, "%.0f"},
        {"Celsius", make(true, false, {Plane{2, true, -20, 15}}, 0), -70, 100, 50, 10, "%.0f"},
        {"Fahrenheit", make(true, false, {Plane{2, true, 0, 60}}, 1), -94, 212, 50, 10, "%.0f"},
        {"albedo and classes", make(true, false, {Plane{1, true, 0, 140}, Plane{3, true, 0, 4}}), 0, 100, 50, 10,
         "%.0f"},
        {"product plane", make(true, false, {Plane{5, true, 0, 1}}), 0, 400, 50, 10, "%.0f"},
        {"other unit", make(true, false, {Plane{0, true, 0, 1}}), -1000, 1000, 500, 100, "%.0f"},
        {"auto, small values", make(true, true, {Plane{4, true, 0.02, 0.07}}), 0, 0.07, 0.005, 0.001, "%.3f"},
        {"auto, below zero", make(true, true, {Plane{2, true, -3.5, -1}}), -3.5, 0, 0.5, 0.1, "%.1f"},
        {"auto, two planes", make(true, true, {Plane{1, true, 2, 8}, Plane{1, true, 1, 0.5}}), 0, 8, 0.5, 0.1,
         "%.1f"},
        {"raw APT", make(false, false, {Plane{0, true, 3, 90}}, 0, 4, 10), 0, 256, 32, 4, "%.0f"},
        {"raw GVAR", make(false, false, {Plane{0, true, 3, 90}}, 0, 7), 0, 1024, 256, 32, "%.0f"},
        {"raw 10 bits", make(false, false, {Plane{0, true, 3, 90}}, 0, 5, 10), 0, 1024, 256, 32, "%.0f"},
        {"raw 8 bits", make(false, false, {Plane{0, true, 3, 90}}, 0, 1, 8), 0, 256, 32, 4, "%.0f"},
        {"raw auto", make(false, true, {Plane{0, true, 30, 900}}), 0, 900, 50, 10, "%.0f"},
        {"palette values widen", product, -5, 250, 50, 10, "%.0f"},
        {"product extremes widen", autoProduct, -20, 60, 5, 1, "%.0f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TProfileAxis a = ComputeProfileAxis(c.in);
        EXPECT_DOUBLE_EQ(a.minimum, c.minimum);
        EXPECT_DOUBLE_EQ(a.maximum, c.maximum);
        // Ticks are compared with a tolerance since fractions such as 0.005 have no exact binary
        // form.
        EXPECT_NEAR(a.majorTick, c.major, 1e-12);
        EXPECT_NEAR(a.minorTick, c.minor, 1e-12);
        EXPECT_EQ(a.valueFormat, c.format);
    }
    // The x axis follows the same rule of half a power of ten: 31 points give 10 / 2 = 5, and 2500
    // give 1000 / 2 = 500.
    EXPECT_DOUBLE_EQ(ProfileXTick(1), 0.5);
    EXPECT_DOUBLE_EQ(ProfileXTick(31), 5);
    EXPECT_DOUBLE_EQ(ProfileXTick(2500), 500);
}

} // namespace
