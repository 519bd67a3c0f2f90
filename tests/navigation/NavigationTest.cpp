// The navigation base: conversions between image and raw pixels, the stored form,
// the factory, the read-out texts and the satellite viewing angles.
#include "navigation/Navigation.h"

#include "common/TestUtil.h"
#include "navigation/CartographicNavigation.h"
#include "platform/base/Archive.h"
#include "platform/base/Stream.h"

#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <sstream>
#include <vector>

namespace {

// A navigation whose raw grid is 100 x 80 pixels, the way a subclass supplies one.
class GridNavigation : public CNavigation {
public:
    int GetRawWidth() const override { return 100; }
    int GetRawHeight() const override { return 80; }
};

// Builds a base record field by field instead of through Serialize, so that the shorter layouts of
// versions 1 and 2 can be made as well. The type comes first, then the version, and each later
// version only appends fields to the one before.
std::vector<uint8_t> StoredBase(int version, int32_t type)
{
    plat::MemoryStream stream;
    {
        plat::Archive ar(stream, plat::Archive::store);
        // The casts fix each integer at four bytes, and 2.0 goes out as a double. The values
        // differ from one another, so two fields read in the wrong order show up in the test.
        ar << type << int32_t(version) << int32_t(3) << int32_t(4) << 2.0 << int32_t(5) << int32_t(6);
        if (version >= 2)
            ar << int32_t(7) << int32_t(8);
        if (version >= 3)
            ar << 0.5 << 0.25;
        // Writing is finished and the archive gone before the bytes are taken from the stream
        // below.
        ar.Close();
    }
    return stream.data();
}

} // namespace

TEST(Navigation, ImageAndRawPixels)
{
    GridNavigation nav;
    // Subsampling counts raw pixels per image pixel: image (3, 5) is raw (6, 10), and the 100 x 80
    // raw grid makes a 50 x 40 image.
    nav.m_subsampling = 2;
    int raw[2];
    ASSERT_TRUE(nav.ImageToRaw(3, 5, raw));
    EXPECT_EQ(raw[0], 6);
    EXPECT_EQ(raw[1], 10);
    // A null output is refused with false, not written through.
    EXPECT_FALSE(nav.ImageToRaw(3, 5, nullptr));
    double x, y;
    // This conversion keeps the fraction, 7 / 2 = 3.5, where RawToImagePixel below has to settle
    // on a whole pixel.
    EXPECT_TRUE(nav.RawToImage(7.0, 7.0, &x, &y));
    EXPECT_DOUBLE_EQ(x, 3.5);
    EXPECT_DOUBLE_EQ(y, 3.5);
    int image[2];
    EXPECT_TRUE(nav.RawToImagePixel(7, 7, image));
    EXPECT_EQ(image[0], 4); // ceiling when not reversed
    EXPECT_EQ(image[1], 4);
    EXPECT_EQ(nav.GetImageWidth(), 50);
    EXPECT_EQ(nav.GetImageHeight(), 40);

    // The origin counts image pixels, not raw ones, as it is taken off after the division: -4 / 2
    // - 10 = -12. Subtracting it first would give (-4 - 10) / 2 = -7.
    nav.m_imageOriginColumn = 10;
    EXPECT_FALSE(nav.RawToImage(-4.0, 2.0, &x, &y)); // left of column 0: outside, still written
    EXPECT_DOUBLE_EQ(x, -12.0);
    EXPECT_DOUBLE_EQ(y, 1.0);

    // Scale factors: 3 image columns per raw column, rounded half up.
    GridNavigation scaled;
    scaled.m_columnScale = 1.5;
    scaled.m_lineScale = 0.5;
    EXPECT_EQ(scaled.GetImageWidth(), 150);
    EXPECT_EQ(scaled.GetImageHeight(), 40);
    ASSERT_TRUE(scaled.ImageToRaw(4, 4, raw));
    EXPECT_EQ(raw[0], 2); // floor(4 / 1.5)
    EXPECT_EQ(raw[1], 8);

    // Unit scales with an image origin: whole pixels move by the origin and nothing else.
    GridNavigation shifted;
    // ImageToRaw adds the origin, 5 + 10 = 15 and 7 - 3 = 4, and RawToImagePixel takes it off
    // again.
    shifted.m_imageOriginColumn = 10;
    shifted.m_imageOriginLine = -3;
    ASSERT_TRUE(shifted.ImageToRaw(5, 7, raw));
    EXPECT_EQ(raw[0], 15);
    EXPECT_EQ(raw[1], 4);
    EXPECT_TRUE(shifted.RawToImagePixel(15, 4, image));
    EXPECT_EQ(image[0], 5);
    EXPECT_EQ(image[1], 7);
    EXPECT_FALSE(shifted.RawToImagePixel(-1, 4, image)); // left of raw column 0
    // The result is written even when the call returns false: -1 - 10 = -11.
    EXPECT_EQ(image[0], -11);
    EXPECT_FALSE(shifted.RawToImagePixel(99, 80, image)); // below the last line
    EXPECT_FALSE(shifted.RawToImagePixel(1 << 30, 0, image));
    // Adding the origin gives 2^30 + 5, which an int could still hold, yet the conversion is
    // refused.
    EXPECT_FALSE(shifted.ImageToRaw((1 << 30) - 5, 0, raw));
}

TEST(Navigation, BaseNavigationNeverConverts)
{
    // navNone yields a real object of the base class, not null, so callers learn from the false
    // results that it can't locate anything.
    auto nav = CreateNavigation(navNone);
    ASSERT_NE(nav, nullptr);
    double lat, lon;
    EXPECT_FALSE(nav->ImageToLatLon(0, 0, &lat, &lon));
    EXPECT_FALSE(nav->LatLonToImage(0, 0, &lat, &lon));
    int out[2];
    EXPECT_FALSE(nav->LatLonToImagePixel(0, 0, out));
    EXPECT_FALSE(nav->GetSatelliteAnglesAtImage(0, 0, &lat, &lon));
    EXPECT_TRUE(nav->GetProjectionDescription().empty());
    // A non-null data pointer is enough for the base, even with both other arguments zero.
    EXPECT_TRUE(nav->Initialise(&lat, 0, 0));
    EXPECT_FALSE(nav->Initialise(nullptr, 0, 0));
    // Numbers outside the known types give null and don't fall back to the base class; 12, the FCI
    // navigation, is still a valid one.
    EXPECT_EQ(CreateNavigation(13), nullptr);
    EXPECT_EQ(CreateNavigation(-1), nullptr);
    EXPECT_EQ(CreateNavigationOfSameType(nullptr), nullptr);
    auto carto = CreateNavigation(navCartographic);
    ASSERT_NE(carto, nullptr);
    EXPECT_EQ(carto->GetType(), 3);
    EXPECT_EQ(CreateNavigationOfSameType(carto.get())->GetType(), 3);
    // Two separate objects count as the same when their types match; identity plays no part.
    EXPECT_TRUE(carto->IsSameType(CreateNavigation(3).get()));
    EXPECT_FALSE(carto->IsSameType(nav.get()));
    EXPECT_FALSE(carto->IsSameType(nullptr));
}

TEST(Navigation, StoredFormAndOlderVersions)
{
    // Fields that an older record lacks must load as neutral values: raw origin 0 in version 1,
    // and scales of 1.0 in versions 1 and 2.
    struct Case {
        int version;
        int32_t rawColumn, rawLine;
        double columnScale, lineScale;
    } cases[] = {{1, 0, 0, 1.0, 1.0}, {2, 7, 8, 1.0, 1.0}, {3, 7, 8, 0.5, 0.25}};
    for (const auto& c : cases) {
        plat::MemoryStream stream(StoredBase(c.version, navNone));
        plat::Archive ar(stream, plat::Archive::load);
        auto nav = LoadNavigation(ar);
        ASSERT_NE(nav, nullptr) << c.version;
        EXPECT_EQ(nav->m_imageOriginColumn, 3);
        EXPECT_EQ(nav->m_imageOriginLine, 4);
        EXPECT_EQ(nav->m_subsampling, 2.0);
        EXPECT_EQ(nav->m_cropColumnOffset, 5);
        EXPECT_EQ(nav->m_cropLineOffset, 6);
        EXPECT_EQ(nav->m_rawColumnOrigin, c.rawColumn);
        EXPECT_EQ(nav->m_rawLineOrigin, c.rawLine);
        EXPECT_EQ(nav->m_columnScale, c.columnScale);
        EXPECT_EQ(nav->m_lineScale, c.lineScale);
    }
    // A type that names no class, and a record cut short, give no navigation.
    {
        // Everything but the type is a valid version 3 record, so the type alone causes the
        // refusal.
        plat::MemoryStream stream(StoredBase(3, 99));
        plat::Archive ar(stream, plat::Archive::load);
        EXPECT_EQ(LoadNavigation(ar), nullptr);
    }
    {
        auto bytes = StoredBase(3, navNone);
        // The cut falls inside the last double, the line scale, so every field before it can still
        // be read. A partly read navigation must not be handed out.
        bytes.resize(bytes.size() - 3);
        plat::MemoryStream stream(bytes);
        plat::Archive ar(stream, plat::Archive::load);
        EXPECT_EQ(LoadNavigation(ar), nullptr);
    }
    {
        plat::MemoryStream stream;
        // An archive opened for storing can't be loaded from, and this too ends in null.
        plat::Archive ar(stream, plat::Archive::store);
        EXPECT_EQ(LoadNavigation(ar), nullptr);
    }
}

TEST(Navigation, SaveToFileAndLoadBack)
{
    const std::string dir = testutil::MakeTempDir("nav");
    CCartographicNavigation nav;
    // Fields of the base and of the derived class are both set, so losing either part of the
    // record is noticed.
    nav.m_imageOriginColumn = 12;
    nav.m_cropLineOffset = -4;
    nav.m_columnScale = 2.0;
    nav.m_projectionCode = 11;
    nav.m_originLatitude = 52.5;
    nav.m_centralMeridian = -7.25;
    nav.m_spheroidCode = 19;
    nav.m_referenceColumn = 321;
    ASSERT_TRUE(nav.SaveToFile(dir + "/a.nav"));
    auto loaded = LoadNavigationFromFile(dir + "/a.nav");
    ASSERT_NE(loaded, nullptr);
    // This has to hold before the static_cast below, which doesn't check the type itself.
    ASSERT_EQ(loaded->GetType(), navCartographic);
    auto* carto = static_cast<CCartographicNavigation*>(loaded.get());
    EXPECT_EQ(carto->m_imageOriginColumn, 12);
    EXPECT_EQ(carto->m_cropLineOffset, -4);
    EXPECT_EQ(carto->m_columnScale, 2.0);
    EXPECT_EQ(carto->m_projectionCode, 11);
    EXPECT_EQ(carto->m_originLatitude, 52.5);
    EXPECT_EQ(carto->m_centralMeridian, -7.25);
    EXPECT_EQ(carto->m_spheroidCode, 19);
    EXPECT_EQ(carto->m_referenceColumn, 321);
    EXPECT_EQ(LoadNavigationFromFile(dir + "/missing.nav"), nullptr);
    // Saving doesn't create missing folders; it reports failure.
    EXPECT_FALSE(nav.SaveToFile(dir + "/no/such/folder/a.nav"));
}

TEST(Navigation, LatitudeAndLongitudeTexts)
{
    // Styles 0 and 1 pad the degrees, to two digits for latitude and three for longitude, while 4
    // doesn't pad. Style 2 gives degrees and minutes, 3 adds seconds, and an unknown style gives
    // an empty text. The sign only picks the letter, with zero counted as north. In style 3,
    // -7.5125 becomes 7 degrees, 0.5125 * 60 = 30.75 minutes and 0.75 * 60 = 45 seconds west.
    struct Case {
        double value;
        int style;
        bool latitude;
        const char* text;
    } cases[] = {
        {-0.5, 0, true, "00.50\u00B0S"},
        {-0.5, 0, false, "000.50\u00B0W"},
        {0, 1, true, "00.0000\u00B0N"},
        {12.3456789, 4, false, "12.3457\u00B0E"},
        {12.3456789, 5, true, "12.35\u00B0N"},
        {-45.5, 2, true, "45\u00B030.000'S"},
        {123.25, 2, false, "123\u00B015.000'E"},
        {10.999999, 3, true, "10\u00B059'60.0\"N"}, // no carry into the minutes
        {-7.5125, 3, false, "007\u00B030'45.0\"W"},
        {1, 6, true, ""},
    };
    for (const auto& c : cases) {
        const std::string text =
            c.latitude ? FormatLatitude(c.value, c.style) : FormatLongitude(c.value, c.style);
        EXPECT_EQ(text, c.text) << c.value << " style " << c.style;
    }
}

TEST(Navigation, SatelliteViewingAngles)
{
    double zenith = -1, azimuth = 0;
    // The arguments are the point's latitude and longitude, the satellite's latitude and
    // longitude, and its distance from the Earth's centre in km. The call succeeds here although
    // the azimuth is undefined.
    EXPECT_TRUE(ComputeSatelliteViewAngles(0, 10, 0, 10, 42164, &zenith, &azimuth));
    EXPECT_EQ(zenith, 0.0);
    EXPECT_TRUE(std::isnan(azimuth)); // 0 / 0 at the sub-satellite point
    // A point 60 degrees east along the equator: the slant range of the satellite's own
    // distance, about 1818400000 - 537250000 cos c km squared at 42164 km.
    ASSERT_TRUE(ComputeSatelliteViewAngles(0, 60, 0, 0, 42164, &zenith, &azimuth));
    // The law of cosines in the triangle of Earth's centre, point and satellite, with k = cos 60
    // and a sphere of 6371 km, gives d of about 39367 km.
    const double k = 0.5, d = std::sqrt(42164.0 * 42164.0 + 6371.0 * 6371.0 - 2 * 42164.0 * 6371.0 * k);
    EXPECT_NEAR(d * d, 1818400000.0 - 537250000.0 * k, 2e4);
    // By the law of sines the sine of the zenith angle is 42164 * sin 60 / d, about 0.9276, or
    // 68.06 degrees.
    EXPECT_NEAR(zenith, std::asin(42164 * std::sin(M_PI / 3) / d) * 180 / M_PI, 1e-9);
    // Another distance gives another zenith angle.
    double nearer = 0;
    // The azimuth output is optional. Passing null leaves the variable as the 42164 km call set
    // it, and that value is checked below. The nearer satellite stands lower, at about 73.6
    // degrees from the zenith.
    ASSERT_TRUE(ComputeSatelliteViewAngles(0, 60, 0, 0, 26000, &nearer, nullptr));
    const double dn = std::sqrt(26000.0 * 26000.0 + 6371.0 * 6371.0 - 2 * 26000.0 * 6371.0 * k);
    EXPECT_NEAR(nearer, std::asin(26000 * std::sin(M_PI / 3) / dn) * 180 / M_PI, 1e-9);
    EXPECT_NEAR(azimuth, 270.0, 1e-9); // the satellite lies due west
    // On the limb the satellite is on the horizon.
    const double limb = std::acos(6371.0 / 42164.0) * 180 / M_PI;
    ASSERT_TRUE(ComputeSatelliteViewAngles(0, limb, 0, 0, 42164, &zenith, nullptr));
    // The tolerance is wider than the 1e-9 above because a sine is flat at 90 degrees: an error of
    // 1e-16 in it moves the angle by about 1e-6 degrees.
    EXPECT_NEAR(zenith, 90.0, 1e-5);
    // A satellite off the equator (a polar orbiter at 7200 km over 50N 20W), seen from 35N 5E: the
    // zenith angle between the point's vertical and its line to the satellite, from their positions.
    auto place = [](double latDeg, double lonDeg, double r) {
        const double la = latDeg * M_PI / 180, lo = lonDeg * M_PI / 180;
        return std::array<double, 3>{r * std::cos(la) * std::cos(lo), r * std::cos(la) * std::sin(lo),
                                     r * std::sin(la)};
    };
    const auto p = place(35, 5, 6371.0), s = place(50, -20, 7200.0);
    const std::array<double, 3> v{s[0] - p[0], s[1] - p[1], s[2] - p[2]};
    // The vertical on a sphere is the point's own position vector, so its length is the 6371 in
    // the divisor.
    const double expected = std::acos((p[0] * v[0] + p[1] * v[1] + p[2] * v[2]) /
                                      (6371.0 * std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]))) *
                            180 / M_PI;
    ASSERT_TRUE(ComputeSatelliteViewAngles(35, 5, 50, -20, 7200, &zenith, nullptr));
    EXPECT_NEAR(zenith, expected, 1e-9);
}

// The angles under which a ground point sees a geostationary satellite, against pyorbital's look
// angles: the azimuth is a compass bearing, so points north and south of the satellite see it in
// opposite directions.
TEST(Navigation, SatelliteViewingAnglesMatchPyorbital)
{
    REQUIRE_PYTHON_MODULES("pyorbital", "numpy");
    struct Point {
        double lat, lon, satLon;
    };
    std::vector<Point> points;
    std::ostringstream input;
    for (double satLon : {0.0, -75.0, 140.7})
        for (double lat = -70; lat <= 70; lat += 10)
            for (double dl = -70; dl <= 70; dl += 10)
                if (std::fabs(lat) > 5 || std::fabs(dl) > 5) {
                    // The condition above drops just the sub-satellite point, where no azimuth
                    // exists. Vector and file are filled in the same order, since the script's
                    // answers are matched to the points by position alone.
                    points.push_back({lat, satLon + dl, satLon});
                    input << lat << ' ' << satLon + dl << ' ' << satLon << '\n';
                }
    const std::string dir = testutil::MakeTempDir("look");
    testutil::WriteFileText(dir + "/points.txt", input.str());
    std::string out;
    // The script wants a height above the surface, so the equatorial radius is taken off the
    // distance from the centre: 42164 - 6378.137 = 35785.863 km.
    ASSERT_EQ(testutil::RunPython(R"PY(
import sys, datetime, numpy as np
from pyorbital.orbital import get_observer_look
t = datetime.datetime(2024, 1, 1)
for line in open(sys.argv[1]):
    lat, lon, sat = map(float, line.split())
    az, el = get_observer_look(np.array([sat]), np.array([0.0]), np.array([42164.0 - 6378.137]), t,
                               np.array([lon]), np.array([lat]), np.array([0.0]))
    print("%.6f %.6f" % (az[0], el[0]))
)PY",
                                  {dir + "/points.txt"}, &out),
              0)
        << out;
    std::istringstream in(out);
    double worstAzimuth = 0, worstZenith = 0;
    size_t seen = 0;
    for (const auto& p : points) {
        double az = 0, el = 0;
        // The answer is read before the horizon check, because skipping a point without consuming
        // its line would pair all later points with the wrong angles.
        ASSERT_TRUE(in >> az >> el);
        ++seen;
        if (el < 5)
            continue; // near the horizon or below it
        double zenith = 0, azimuth = 0;
        ASSERT_TRUE(ComputeSatelliteViewAngles(p.lat, p.lon, 0, p.satLon, 42164, &zenith, &azimuth));
        EXPECT_GE(azimuth, 0.0);
        EXPECT_LT(azimuth, 360.0);
        // The remainder folds the difference into -180 to 180 degrees, so bearings of 359.99 and
        // 0.01 differ by 0.02 and not by 359.98.
        worstAzimuth = std::max(worstAzimuth, std::fabs(std::remainder(azimuth - az, 360.0)));
        // The script returns the elevation above the horizon, which is 90 degrees minus the zenith
        // angle.
        worstZenith = std::max(worstZenith, std::fabs(zenith - (90 - el)));
    }
    EXPECT_EQ(seen, points.size());
    std::printf(
        "satellite look angles: largest difference from pyorbital azimuth %.3f deg, zenith %.3f deg\n",
        worstAzimuth, worstZenith);
    EXPECT_LT(worstAzimuth, 0.1);
    EXPECT_LT(worstZenith, 0.1);
}
