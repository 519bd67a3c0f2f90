/*
 * Checks a compass widget's point names, bearing limits, geodesic calculation and drawing. A
 * bearing can be set directly or computed from a pair of points, and both routes end in the same
 * stored value, so one test mixes them on a single object. Computed values are compared with a
 * Python run, and drawing is judged by reading pixels from the off-screen canvas. The fixture
 * makes the Qt application before a test body constructs its widgets, as Qt requires.
 */
#include "ControlsTestApp.h"
#include "common/TestUtil.h"
#include "controls/CompassControl.h"
#include "platform/gui/RasterCanvas.h"

#include <cmath>
#include <gtest/gtest.h>
#include <sstream>

namespace {

class CompassTest : public ::testing::Test {
protected:
    void SetUp() override { guitest::App(); }
};

TEST_F(CompassTest, CompassPointNames)
{
    struct Case {
        double bearing;
        // The 32 points lie 11.25 degrees apart and a sector includes its lower edge: 5.625 is
        // already NxE, and 354.375 is N again. -10 expects N although 350 would be NxW, so
        // negative bearings are not wrapped.
        const char* name;
    } cases[] = {{0, "N"},      {5.624, "N"},   {5.625, "NxE"},   {90, "E"},    {180, "S"},
                 {270, "W"},    {354.375, "N"}, {354.374, "NxW"}, {-10, "N"},   {45, "NE"},
                 {22.5, "NNE"}, {337.5, "NNW"}, {200, "SSW"},     {359.99, "N"}};
    for (const auto& c : cases)
        EXPECT_EQ(CCompassControl::CompassPointOf(c.bearing), c.name) << c.bearing;
    CCompassControl compass;
    compass.SetBearing(90);
    std::string name;
    compass.GetCompassPoint(name);
    EXPECT_EQ(name, "E");
}

TEST_F(CompassTest, HalfStylesClampAndDirectBearingsForgetTheToPoint)
{
    CCompassControl c;
    c.SetStyle(1);
    c.SetBearing(200);
    EXPECT_EQ(c.GetBearing(), 180);
    c.SetStyle(3);
    c.SetBearing(-120);
    EXPECT_EQ(c.GetBearing(), -90);
    c.SetStyle(0);
    // Style 0 neither clamps nor wraps: 400 stays 400.
    c.SetBearing(400);
    EXPECT_EQ(c.GetBearing(), 400);

    CCompassControl d;
    EXPECT_FALSE(d.SetToPoint(50, 10)) << "no from point yet";
    EXPECT_EQ(d.GetBearing(), 0);
    EXPECT_EQ(d.GetDistance(), 0);
    // The to point given earlier was kept although that call returned false, so adding the from
    // point is enough to compute a bearing.
    EXPECT_TRUE(d.SetFromPoint(50, 0));
    const double east = d.GetBearing();
    EXPECT_NEAR(east, 90, 5);
    EXPECT_TRUE(d.SetToPoint(50, 20));
    const double further = d.GetBearing();
    EXPECT_NE(further, east) << "a changed longitude recomputes";
    d.SetBearing(10);
    EXPECT_TRUE(d.SetToPoint(50, 20)) << "the old to point computes again";
    EXPECT_NEAR(d.GetBearing(), further, 1e-9);
    EXPECT_FALSE(d.SetToPoint(50.00001, 0.00001)) << "too close";
    EXPECT_EQ(d.GetDistance(), 0);
    // A rejected latitude is still stored, which is why GetToPoint returns 95 below.
    EXPECT_FALSE(d.SetToPoint(95, 0)) << "out of range";
    double lat = 0, lon = 0;
    EXPECT_FALSE(d.GetToPoint(nullptr, &lon));
    EXPECT_TRUE(d.GetToPoint(&lat, &lon));
    EXPECT_EQ(lat, 95);
}

// The compass takes bearing and distance from the Clarke 1866 ellipsoid;
// pyproj's exact geodesics on that ellipsoid differ from the second-order
// method by a few centimetres at most on these lines.
TEST_F(CompassTest, BearingAndDistanceAgreeWithPyproj)
{
    REQUIRE_PYTHON_MODULES("pyproj");
    const double cases[][4] = {{51.5, -0.1, 40.7, -74.0},
                               {-33.9, 151.2, 35.7, 139.7},
                               {0, 0, 0, 90},
                               {60, 10, 60.5, 10.2},
                               {10, 179, 10, -179}};
    std::string script = "import sys\nfrom pyproj import Geod\ng=Geod(ellps='clrk66')\n"
                         "v=[float(x) for x in sys.argv[1:]]\n"
                         "for i in range(0,len(v),4):\n"
                         "  az,_,d=g.inv(v[i+1],v[i],v[i+3],v[i+2])\n"
                         "  print('%.9f %.9f'%(az%360,d/1000))\n";
    std::vector<std::string> args;
    for (const auto& c : cases)
        for (double v : c)
            args.push_back(std::to_string(v));
    std::string out;
    ASSERT_EQ(testutil::RunPython(script, args, &out), 0) << out;
    std::istringstream in(out);
    for (const auto& c : cases) {
        double refAz = 0, refDist = 0;
        in >> refAz >> refDist;
        CCompassControl compass;
        compass.SetFromPoint(c[0], c[1]);
        ASSERT_TRUE(compass.SetToPoint(c[2], c[3])) << c[0] << "," << c[1];
        EXPECT_NEAR(compass.GetBearing(), refAz, 1e-4);
        EXPECT_NEAR(compass.GetDistance(), refDist, refDist * 1e-7);
    }
}

TEST_F(CompassTest, RoseDotsNeedleAndLayout)
{
    CCompassControl c;
    c.resize(101, 101);
    c.SetBackgroundColour(plat::RGB(255, 255, 255));
    c.SetRoseColour(plat::RGB(0, 0, 0));
    c.SetNeedleColour(plat::RGB(255, 0, 0));
    c.show();
    c.Initialise();
    EXPECT_EQ(c.CentreX(), 50);
    EXPECT_EQ(c.CentreY(), 50);
    EXPECT_EQ(c.Radius(), 48);
    EXPECT_EQ(c.LastDotCount(), 16);
    c.SetBearing(90);
    plat::RasterCanvas* img = c.Offscreen();
    ASSERT_NE(img, nullptr);
    // Both probes lie 30 pixels from the centre (50, 50), within the radius of 48; the third, 20
    // right and 20 up, must show background between the arms.
    EXPECT_EQ(img->GetPixel(80, 50), plat::RGB(255, 0, 0)) << "the needle points east";
    EXPECT_EQ(img->GetPixel(50, 20), plat::RGB(0, 0, 0)) << "the rose's north arm";
    EXPECT_EQ(img->GetPixel(70, 30), plat::RGB(255, 255, 255));

    c.SetStyle(1);
    c.Draw(false);
    // Sixteen dots round the circle are 22.5 degrees apart; a half circle needs 180 / 22.5 + 1 =
    // 9, counting both ends.
    EXPECT_EQ(c.LastDotCount(), 9);
    c.resize(200, 60);
    EXPECT_EQ(c.Radius(), 60 - 4);
    EXPECT_EQ(c.CentreY(), 60);
    c.resize(60, 200);
    EXPECT_EQ(c.Radius(), 30 - 2);
    // Half the width limits the radius here, and the half disc is centred vertically: 200 - 85 + 1
    // = 116.
    EXPECT_EQ(c.CentreY(), 200 - (200 - 30) / 2 + 1);
}

} // namespace
