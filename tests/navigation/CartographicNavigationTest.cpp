// The cartographic navigation: defaults, conversions, stored form, names and the ENVI texts.
#include "navigation/CartographicNavigation.h"

#include "common/TestUtil.h"
#include "platform/base/Archive.h"
#include "platform/base/Stream.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// The default object is a Mercator map on WGS 84 with 5 km pixels and its reference pixel at (500,
// 500). The expected numbers below follow from those defaults, so changing a default in the
// constructor breaks this test.
TEST(CartographicNavigation, DefaultObjectConversions)
{
    CCartographicNavigation nav;
    EXPECT_EQ(nav.GetType(), 3);
    // The outputs start at 1 because the right answer is 0: a conversion that returned true
    // without writing them would otherwise pass.
    double lat = 1, lon = 1;
    ASSERT_TRUE(nav.ImageToLatLon(500, 500, &lat, &lon));
    EXPECT_NEAR(lat, 0, 1e-12);
    EXPECT_NEAR(lon, 0, 1e-12);
    double x = 1, y = 1;
    ASSERT_TRUE(nav.LatLonToRaw(0, 0, &x, &y));
    EXPECT_NEAR(x, 0, 1e-9);
    EXPECT_NEAR(y, 0, 1e-9);
    // One pixel east and south of the reference: 5 km along the equator, south of it.
    ASSERT_TRUE(nav.ImageToLatLon(501, 501, &lat, &lon));
    // One 5000 m pixel over the WGS 84 equatorial radius is 0.00078393 radians, or about 0.0449
    // degrees. Only the sign of the latitude is checked, which shows that lines count southward.
    EXPECT_NEAR(lon, 5000.0 / 6378137.0 * 180 / M_PI, 1e-9);
    EXPECT_LT(lat, 0);
    double c, l;
    ASSERT_TRUE(nav.LatLonToImage(lat, lon, &c, &l));
    EXPECT_NEAR(c, 501, 1e-6);
    EXPECT_NEAR(l, 501, 1e-6);

    // 190 and -170 are the same meridian, so the longitude has to be wrapped before projecting.
    // Wrapping has a limit: 541 less one full turn is still 181, and that is refused below.
    EXPECT_TRUE(nav.LatLonToRaw(10, 190, &x, &y));
    double x2, y2;
    ASSERT_TRUE(nav.LatLonToRaw(10, -170, &x2, &y2));
    EXPECT_DOUBLE_EQ(x, x2);
    EXPECT_FALSE(nav.LatLonToRaw(90.5, 0, &x, &y));
    EXPECT_FALSE(nav.LatLonToRaw(90, 0, &x, &y)); // Mercator cannot reach the pole
    EXPECT_FALSE(nav.LatLonToRaw(0, 541, &x, &y));

    double X, Y;
    // False offsets are held in kilometres and projected coordinates come back in metres, so 100
    // gives 100000. The last argument of LatLonToProjected decides whether the offsets are
    // included. The fields are written directly, so InvalidateProjection must follow before the
    // next conversion.
    nav.m_falseEasting = 100;
    nav.m_falseNorthing = -20;
    nav.InvalidateProjection();
    ASSERT_TRUE(nav.LatLonToProjected(0, 0, &X, &Y, true));
    EXPECT_NEAR(X, 100000, 1e-6);
    EXPECT_NEAR(Y, -20000, 1e-6);
    ASSERT_TRUE(nav.LatLonToProjected(0, 0, &X, &Y, false));
    EXPECT_NEAR(X, 0, 1e-6);
    EXPECT_NEAR(Y, 0, 1e-6);

    double left, top, right, bottom, cx, cy;
    int ccol, cline;
    nav.m_falseEasting = nav.m_falseNorthing = 0;
    nav.m_width = 11;
    nav.m_height = 7;
    nav.m_referenceColumn = 5;
    nav.m_referenceLine = 3;
    nav.InvalidateProjection();
    ASSERT_TRUE(nav.GetMapExtent(&left, &top, &right, &bottom, &cx, &cy, &ccol, &cline, false));
    EXPECT_EQ(ccol, 5);
    EXPECT_EQ(cline, 3);
    EXPECT_NEAR(left, -25000, 1e-6);
    EXPECT_NEAR(right, 25000, 1e-6);
    EXPECT_NEAR(top, 15000, 1e-6);
    EXPECT_NEAR(bottom, -15000, 1e-6);
}

TEST(CartographicNavigation, FailuresAndUnsupportedCodes)
{
    CCartographicNavigation nav;
    nav.m_projectionCode = 9; // not in the set: initialises, installs nothing
    nav.InvalidateProjection();
    // Success here does not mean that positions can be converted: with a code outside the set each
    // conversion below still returns false, so callers must check the result of the conversion
    // itself.
    EXPECT_TRUE(nav.InitialiseProjection());
    double lat, lon, x, y;
    EXPECT_FALSE(nav.ImageToLatLon(500, 500, &lat, &lon));
    EXPECT_FALSE(nav.LatLonToRaw(0, 0, &x, &y));
    EXPECT_FALSE(nav.LatLonToProjected(0, 0, &x, &y, true));
    EXPECT_EQ(nav.GetProjectionName(), "Unknown");

    // Outside Hammer's ellipse the inverse has no test of its own: no position.
    nav.m_projectionCode = 27;
    nav.m_spheroidCode = 19;
    nav.InvalidateProjection();
    EXPECT_TRUE(nav.ImageToLatLon(500, 500, &lat, &lon));
    // 8000 pixels of 5 km lie 40000 km east of the centre, while Hammer's ellipse on a sphere of
    // about 6371 km ends near 18020 km (2 * sqrt(2) * radius).
    EXPECT_FALSE(nav.ImageToLatLon(500 + 8000, 500, &lat, &lon));
    // Wagner VII converts the centre of its map.
    nav.m_projectionCode = 29;
    nav.m_centralMeridian = 20;
    nav.InvalidateProjection();
    // At the reference pixel both projected coordinates are 0, so the inverse must give the
    // central meridian, 20, and a latitude of exactly 0.
    ASSERT_TRUE(nav.ImageToLatLon(500, 500, &lat, &lon));
    EXPECT_EQ(lat, 0);
    EXPECT_NEAR(lon, 20, 1e-12);

    nav.m_projectionCode = 3;
    nav.m_spheroidCode = 12;
    // Code 3 is the Albers equal-area conic. Parallels placed evenly about the equator give a cone
    // constant of 0, so there is no cone to project on. Unlike the unknown code above, this makes
    // the set-up itself fail, and the object stays uninitialised.
    nav.m_firstParallel = 30;
    nav.m_secondParallel = -30;
    nav.InvalidateProjection();
    EXPECT_FALSE(nav.ImageToLatLon(500, 500, &lat, &lon));
    EXPECT_FALSE(nav.IsProjectionInitialised());
}

TEST(CartographicNavigation, AdjustFalseNorthing)
{
    CCartographicNavigation nav;
    // The search moves the false northing in steps of 10 km. With a reference latitude of 0 the
    // starting offset of 0 already meets the test, so the result is a single step.
    nav.AdjustFalseNorthing();
    EXPECT_EQ(nav.m_falseNorthing, -10); // one step beyond the offset that met the test

    nav.m_projectionCode = 3;
    // Code 3 takes no false northing, as UsesFalseNorthing also answers, so the value is cleared
    // to 0 instead of being searched for.
    nav.m_falseNorthing = 55;
    nav.AdjustFalseNorthing();
    EXPECT_EQ(nav.m_falseNorthing, 0);

    // Mercator with a reference latitude of 40: the reference pixel moves north until it reaches it.
    CCartographicNavigation merc;
    merc.m_originLatitude = 40;
    merc.AdjustFalseNorthing();
    EXPECT_LT(merc.m_falseNorthing, 0);
    double lat, lon;
    merc.m_falseNorthing += 10; // the last offset that met the test
    merc.InvalidateProjection();
    ASSERT_TRUE(merc.ImageToLatLon(merc.m_referenceColumn, merc.m_referenceLine, &lat, &lon));
    EXPECT_GE(lat, 40.0);
    // The offset one step nearer to zero must fall short of 40 degrees. Together with the check
    // before it, this pins the search to the first 10 km step that reaches the latitude, not just
    // to some offset beyond it.
    merc.m_falseNorthing += 10;
    merc.InvalidateProjection();
    ASSERT_TRUE(merc.ImageToLatLon(merc.m_referenceColumn, merc.m_referenceLine, &lat, &lon));
    EXPECT_LT(lat, 40.0);

    // A reference latitude that Miller's projection never reaches ends the search at the bound,
    // upwards as well as downwards.
    CCartographicNavigation far;
    far.m_projectionCode = 18;
    far.m_originLatitude = -95;
    far.AdjustFalseNorthing();
    EXPECT_EQ(far.m_falseNorthing, 10010);
    // The object still holds 10010 from the search before, and must nevertheless end near the
    // opposite bound. In steps of 10 the two limits below leave room for -10010 and -10020.
    far.m_originLatitude = 95;
    far.AdjustFalseNorthing();
    EXPECT_LE(far.m_falseNorthing, -10005.97260168349);
    EXPECT_GT(far.m_falseNorthing, -10030);
}

TEST(CartographicNavigation, StoredFormVersions)
{
    CCartographicNavigation nav;
    nav.m_projectionCode = 6;
    nav.m_centralMeridian = -45;
    nav.m_originLatitude = 70;
    nav.m_width = 1001;
    nav.m_height = 601;
    nav.m_referenceColumn = 17;
    nav.m_referenceLine = 19;
    nav.m_imageOriginColumn = 3;
    plat::MemoryStream stream;
    {
        plat::Archive ar(stream, plat::Archive::store);
        nav.Serialize(ar);
        ar.Close();
    }
    // Base record (type, version 3, fields: 4+4+4+4+8+4+4+4+4+8+8 = 56 bytes), then ours.
    const auto bytes = stream.data();
    // The sum is 180 bytes. Our own version number sits directly after the base record, at offset
    // 56, and the reference pixel is the last pair of 4-byte integers. The edits below rely on
    // both places, so a change of layout must be carried through to them.
    ASSERT_EQ(bytes.size(), 56u + 4 + 4 + 6 * 8 + 4 * 3 + 8 + 5 * 8 + 4 * 2);

    // The bytes are taken by value, so each call consumes a copy and the original record can be
    // altered again for the next version. LoadNavigation picks the class from the stored type,
    // which is what makes the static casts below valid.
    auto load = [](std::vector<uint8_t> data) {
        plat::MemoryStream in(std::move(data));
        plat::Archive ar(in, plat::Archive::load);
        return LoadNavigation(ar);
    };
    auto same = load(bytes);
    ASSERT_NE(same, nullptr);
    auto* s = static_cast<CCartographicNavigation*>(same.get());
    EXPECT_EQ(s->m_centralMeridian, -45);
    EXPECT_EQ(s->m_referenceColumn, 17);
    EXPECT_EQ(s->m_imageOriginColumn, 3);

    // Version 2: the central meridian was stored west positive.
    auto v2 = bytes;
    // Only the low byte of the little-endian version number is changed. The stored -45 is now read
    // as west positive, so loading has to turn its sign and give 45.
    v2[56] = 2;
    auto older = load(v2);
    ASSERT_NE(older, nullptr);
    EXPECT_EQ(static_cast<CCartographicNavigation*>(older.get())->m_centralMeridian, 45);

    // Version 1: no reference pixel; it becomes the centre and the image origin is cleared.
    auto v1 = bytes;
    v1[56] = 1;
    // Dropping the last 8 bytes removes the reference pixel, which a version 1 record does not
    // have. Loading then takes the centre from the stored size: (1001 - 1) / 2 = 500 and (601 - 1)
    // / 2 = 300. The west-positive meridian applies to this version too.
    v1.resize(v1.size() - 8);
    auto oldest = load(v1);
    ASSERT_NE(oldest, nullptr);
    auto* o = static_cast<CCartographicNavigation*>(oldest.get());
    EXPECT_EQ(o->m_referenceColumn, 500);
    EXPECT_EQ(o->m_referenceLine, 300);
    EXPECT_EQ(o->m_imageOriginColumn, 0);
    EXPECT_EQ(o->m_centralMeridian, 45);
}

TEST(CartographicNavigation, NamesPredicatesAndAxes)
{
    CCartographicNavigation nav;
    EXPECT_EQ(nav.GetProjectionDescription(), "Mercator (WGS 84) projection");
    EXPECT_EQ(CCartographicNavigation::GetProjectionNameOfCode(16), "Sinusiodal (Sanson-Flamsteed)");
    EXPECT_EQ(CCartographicNavigation::GetSpheroidName(24), "Everest (Malaysia & Singapore 1948)");
    EXPECT_EQ(CCartographicNavigation::GetSpheroidName(31), "Unknown");
    // ENVI's numbers are a separate set from the projection codes: 3 becomes 9 and 11 becomes 36,
    // though 27 happens to stay 27. A code with no ENVI counterpart gives -1.
    EXPECT_EQ(CCartographicNavigation::GetENVIProjectionType(3), 9);
    EXPECT_EQ(CCartographicNavigation::GetENVIProjectionType(11), 36);
    EXPECT_EQ(CCartographicNavigation::GetENVIProjectionType(27), 27);
    EXPECT_EQ(CCartographicNavigation::GetENVIProjectionType(9), -1);
    EXPECT_TRUE(CCartographicNavigation::UsesEllipsoid(7));
    EXPECT_FALSE(CCartographicNavigation::UsesEllipsoid(10));
    EXPECT_TRUE(CCartographicNavigation::UsesOriginLatitude(17));
    EXPECT_FALSE(CCartographicNavigation::UsesOriginLatitude(16));
    EXPECT_TRUE(CCartographicNavigation::UsesFalseEasting(29));
    EXPECT_FALSE(CCartographicNavigation::UsesFalseNorthing(3));
    EXPECT_TRUE(CCartographicNavigation::UsesFirstStandardParallel(4));
    EXPECT_FALSE(CCartographicNavigation::UsesSecondStandardParallel(5));
    EXPECT_TRUE(CCartographicNavigation::UsesCentralMeridian(21));

    double a, b, r, e2;
    bool sphere;
    // A null output pointer makes the call return false instead of being skipped over.
    EXPECT_FALSE(nav.GetEllipsoidAxes(nullptr, &b, &r, &sphere, &e2));
    ASSERT_TRUE(nav.GetEllipsoidAxes(&a, &b, &r, &sphere, &e2));
    EXPECT_EQ(a, 6378137.0);
    EXPECT_EQ(b, 6356752.314245);
    // The sphere's radius is reported even when the projection works on the ellipsoid, so callers
    // must look at the sphere flag to know which of the figures applies.
    EXPECT_EQ(r, 6370997.0);
    // Mercator works on the ellipsoid: both axes and its eccentricity.
    EXPECT_FALSE(sphere);
    EXPECT_NEAR(e2, 0.00669437999, 1e-10);
    // Robinson takes the sphere alone, whatever the spheroid code.
    nav.m_projectionCode = 21;
    ASSERT_TRUE(nav.GetEllipsoidAxes(&a, &b, &r, &sphere, &e2));
    EXPECT_TRUE(sphere);
    EXPECT_EQ(e2, 0.0);
}

TEST(CartographicNavigation, ENVITexts)
{
    CCartographicNavigation nav;
    EXPECT_EQ(
        nav.GetENVIProjectionText(),
        "20, 6378137.00000000, 6356752.31424500, 0.00000000, 0.00000000, 0.00000000, 0.00000000, WGS 84, "
        "Mercator, units=Meters");
    // ENVI counts pixels from 1 and refers to a pixel's upper left corner. Its pixel 500 is our
    // 499, whose corner lies at 498.5, so the easting is (498.5 - 500) * 5000 = -7500 m and the
    // northing is +7500 m. Writing the pixel's centre instead would shift the map by half a pixel.
    EXPECT_EQ(
        nav.GetENVIMapInfo(),
        "map info = { Mercator, 500, 500, -7500.00000000, 7500.00000000, 5000.00000000, 5000.00000000, "
        "WGS 84, units=Meters }\r\n"
        "projection info = { 20, 6378137.00000000, 6356752.31424500, 0.00000000, 0.00000000, 0.00000000, "
        "0.00000000, WGS 84, Mercator, units=Meters }\r\n"
        "pixel size = { 5000.00000000, 5000.00000000, units=Meters }\r\n");
    EXPECT_EQ(nav.GetENVIProjectionInfo(),
              "; Projection definition for ENVI map projections file (map_proj.txt)\r\n" +
                  nav.GetENVIProjectionText() + "\r\n");

    nav.m_spheroidCode = 19;
    nav.m_projectionCode = 5;
    // With spheroid 19 the datum name is empty, but its comma stays, so the fields after it keep
    // their places.
    EXPECT_NE(nav.GetENVIMapInfo().find("5000.00000000, , units=Meters }"), std::string::npos);
    nav.m_projectionCode = 21;
    nav.m_centralMeridian = 12.5;
    nav.m_falseEasting = 1.5;
    // Robinson works on the sphere, so one radius replaces the two axes and neither an origin
    // latitude nor a datum is written. The false easting of 1.5 km appears as 1500 m.
    EXPECT_EQ(nav.GetENVIProjectionText(),
              "21, 6370997.00000000, 12.50000000, 1500.00000000, 0.00000000, Robinson, "
              "units=Meters");
    nav.m_projectionCode = 9;
    // A code without an ENVI number yields an empty text, not a partly filled one.
    EXPECT_EQ(nav.GetENVIProjectionText(), "");
}

TEST(CartographicNavigation, ENVIHeaderIsReadByGdal)
{
    REQUIRE_COMMANDS("gdalinfo");
    REQUIRE_PYTHON_MODULES("pyproj");
    // Projections that GDAL's ENVI reader understands, on WGS 84.
    struct Case {
        // The false easting and northing are in kilometres, as in the navigation, and are
        // multiplied by 1000 before being compared with what GDAL read.
        int code;
        double p1, p2, lat0, lon0, fe, fn;
        const char* projName;
    } cases[] = {
        {4, 33, 45, 23, -96, 100, 200, "lcc"},
        {3, 29.5, 45.5, 23, -96, 0, 0, "aea"},
        {6, 0, 0, 70, -45, 0, 0, "stere"},
        {7, 0, 0, 30, -96, 0, 0, "poly"},
    };
    const std::string dir = testutil::MakeTempDir("envi");
    std::ostringstream files;
    std::vector<CCartographicNavigation> navs;
    int index = 0;
    for (const auto& c : cases) {
        CCartographicNavigation nav;
        nav.m_projectionCode = c.code;
        nav.m_firstParallel = c.p1;
        nav.m_secondParallel = c.p2;
        nav.m_originLatitude = c.lat0;
        nav.m_centralMeridian = c.lon0;
        nav.m_falseEasting = c.fe;
        nav.m_falseNorthing = c.fn;
        nav.m_width = 80;
        nav.m_height = 60;
        nav.m_pixelSize = 25;
        nav.m_referenceColumn = 37;
        nav.m_referenceLine = 22;
        const std::string base = dir + "/map" + std::to_string(index++);
        // The header shares its base name with the data file, which is how GDAL pairs the two. Its
        // 80 samples, 60 lines and one byte per pixel must agree with the 4800 bytes written next.
        testutil::WriteFileText(base + ".hdr",
                                "ENVI\r\nsamples = 80\r\nlines = 60\r\nbands = 1\r\nheader offset = 0\r\n"
                                "file type = ENVI Standard\r\ndata type = 1\r\ninterleave = bsq\r\n"
                                "byte order = 0\r\n" +
                                    nav.GetENVIMapInfo());
        testutil::WriteFileBytes(base + ".dat", std::vector<uint8_t>(80 * 60));
        files << base << ".dat\n";
        // The navigations stay in the order of the cases and of the paths in files.txt. The
        // comparison below matches all three by index alone.
        navs.push_back(nav);
    }
    testutil::WriteFileText(dir + "/files.txt", files.str());
    // gdalinfo reads each header; its geotransform and coordinate system give the position of pixel
    // centres, which must be where the navigation puts them.
    const char* script = R"PY(
import sys, json, subprocess
from pyproj import CRS, Transformer
for path in open(sys.argv[1]).read().split():
    info = json.loads(subprocess.run(['gdalinfo', '-json', path], capture_output=True, text=True, check=True).stdout)
    crs = CRS.from_wkt(info['coordinateSystem']['wkt'])
    gt = info['geoTransform']
    to_geo = Transformer.from_crs(crs, crs.geodetic_crs, always_xy=True)
    p = crs.to_dict()
    print(p.get('proj'), p.get('lat_ts', p.get('lat_0', 0)), p.get('lon_0', 0), p.get('x_0', 0), p.get('y_0', 0),
          p.get('ellps', p.get('datum', '')))
    for col, line in ((0, 0), (79, 59), (37, 22), (10, 50)):
        x = gt[0] + (col + 0.5) * gt[1]
        y = gt[3] + (line + 0.5) * gt[5]
        lon, lat = to_geo.transform(x, y)
        print("%d %d %.9f %.9f" % (col, line, lat, lon))
)PY";
    std::string out;
    ASSERT_EQ(testutil::RunPython(script, {dir + "/files.txt"}, &out), 0) << out;
    std::istringstream in(out);
    double worst = 0;
    for (size_t i = 0; i < navs.size(); ++i) {
        std::string proj, ellps;
        double lat0, lon0, x0, y0;
        // For each file the script prints one line describing the projection and then four pixel
        // lines, and this loop must read them in that order. The latitude printed is the latitude
        // of true scale where there is one, otherwise the origin latitude. For polar stereographic
        // it is therefore 70 and not the pole's 90.
        ASSERT_TRUE(in >> proj >> lat0 >> lon0 >> x0 >> y0 >> ellps) << out;
        EXPECT_EQ(proj, cases[i].projName);
        EXPECT_EQ(lat0, cases[i].lat0);
        EXPECT_EQ(lon0, cases[i].lon0);
        EXPECT_EQ(x0, cases[i].fe * 1000);
        EXPECT_EQ(y0, cases[i].fn * 1000);
        EXPECT_EQ(ellps, "WGS84");
        for (int k = 0; k < 4; ++k) {
            int col, line;
            double lat, lon, ourLat, ourLon;
            ASSERT_TRUE(in >> col >> line >> lat >> lon);
            ASSERT_TRUE(navs[i].ImageToLatLon(col, line, &ourLat, &ourLon));
            // Degrees become metres at 111195 m per degree, with the longitude difference shrunk
            // by the cosine of the latitude. On the polar map pixel (37, 22) is the pole itself,
            // where longitude is arbitrary, and the cosine of 90 degrees removes it from the
            // distance.
            worst = std::max(worst,
                             std::hypot(lat - ourLat, (lon - ourLon) * std::cos(lat * M_PI / 180)) * 111195);
        }
    }
    std::printf("ENVI header read by gdalinfo: pixel centres within %.4f m of the navigation\n", worst);
    EXPECT_LT(worst, 1.0);
}

// Whole rows convert as pixel after pixel does, bit for bit: the reprojection depends on it to
// pick the same source pixels. Unit and fractional scales, offsets, pixels off the image and off
// the map, positions no map holds, and a projection outside the set.
TEST(CartographicNavigation, RowsConvertAsSinglePixels)
{
    struct Case {
        const char* name;
        int code;
        double lat0, lon0, pixelKm;
        double subsampling, columnScale, lineScale;
        int originColumn, originLine, cropColumn, cropLine;
    };
    const Case cases[] = {
        {"polar stereographic, unit scales", 6, 60, 10, 25, 1, 1, 1, 0, 0, 0, 0},
        {"polar stereographic, scaled and offset", 6, -70, -40, 30, 2, 1.5, 0.75, 3, -2, 1, 2},
        {"Mercator reaching past the poles", 5, 0, 170, 150, 1, 1, 1, -4, 7, 0, 0},
        {"Lambert conformal conic, crop only", 4, 45, 20, 20, 1, 1, 1, 0, 0, -5, 3},
        {"equirectangular, subsampled", 17, 30, -100, 40, 3, 1, 1, 0, 0, 0, 0},
        {"not a projection of the set", 9, 0, 0, 5, 1, 1, 1, 0, 0, 0, 0},
    };
    // This second navigation takes the positions found on each map back to pixels. It has a
    // fractional column scale and crop offsets of its own, so the reverse route is also tested
    // away from unit scales.
    CCartographicNavigation source;
    source.m_projectionCode = 17;
    source.m_spheroidCode = 19;
    source.m_originLatitude = 20;
    source.m_width = 700;
    source.m_height = 500;
    source.m_referenceColumn = 350;
    source.m_referenceLine = 250;
    source.m_pixelSize = 20;
    source.m_columnScale = 1.25;
    source.m_cropColumnOffset = 2;
    source.m_cropLineOffset = -3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CCartographicNavigation map;
        map.m_projectionCode = c.code;
        map.m_spheroidCode = 12;
        map.m_firstParallel = 35;
        map.m_secondParallel = 55;
        map.m_originLatitude = c.lat0;
        map.m_centralMeridian = c.lon0;
        map.m_width = 240;
        map.m_height = 180;
        map.m_referenceColumn = 120;
        map.m_referenceLine = 90;
        map.m_pixelSize = c.pixelKm;
        map.m_subsampling = c.subsampling;
        map.m_columnScale = c.columnScale;
        map.m_lineScale = c.lineScale;
        map.m_imageOriginColumn = c.originColumn;
        map.m_imageOriginLine = c.originLine;
        map.m_cropColumnOffset = c.cropColumn;
        map.m_cropLineOffset = c.cropLine;
        map.InvalidateProjection();
        // Both projections are invalidated for each case and the row methods are the first to be
        // called afterwards. They must therefore set up the projection themselves; calling the
        // single-pixel methods first would hide a failure to do so.
        source.InvalidateProjection();
        // The row begins 7 columns before the image and ends 7 after it: a width of 240 gives 254
        // columns, -7 to 246. The lines chosen below likewise go past both ends.
        const int first = -7, count = map.GetImageWidth() + 14;
        int rowsWithPositions = 0;
        for (int line : {-5, 0, 1, 33, 90, map.GetImageHeight() - 1, map.GetImageHeight() + 4}) {
            std::vector<double> lat(count, -1), lon(count, -1);
            // A plain bool array is used because std::vector<bool> packs its elements and cannot
            // hand out a bool pointer.
            std::unique_ptr<bool[]> ok(new bool[count]);
            map.ImageLineToLatLon(line, first, count, lat.data(), lon.data(), ok.get());
            for (int i = 0; i < count; ++i) {
                double oneLat = -1, oneLon = -1;
                const bool one = map.ImageToLatLon(first + i, line, &oneLat, &oneLon);
                ASSERT_EQ(ok[i], one) << "line " << line << " column " << first + i;
                if (one) {
                    // Equality is exact on purpose, with no tolerance: a difference in the last
                    // bit could tip a position over a cell edge and select another source pixel.
                    // Values are compared only where the conversion succeeded.
                    EXPECT_EQ(lat[i], oneLat);
                    EXPECT_EQ(lon[i], oneLon);
                }
            }
            rowsWithPositions += std::count(ok.get(), ok.get() + count, true) > 0;
            // Positions no map holds, whichever the row gave.
            const double odd[][2] = {{95, 0},  {-90.5, 10},   {10, 400},
                                     {NAN, 0}, {0, INFINITY}, {89.9999, -179.9}};
            // The first six entries are replaced and marked as present, so that the row method has
            // to judge them itself. The last one, close to the pole and to the 180-degree
            // meridian, is a possible position, unlike the five before it.
            for (int k = 0; k < 6; ++k) {
                lat[k] = odd[k][0];
                lon[k] = odd[k][1];
                ok[k] = true;
            }
            // The flags are both input and output of LatLonToImagePixels: an entry that comes in
            // false must stay false. The copy keeps what was asked, since the call overwrites it.
            std::vector<bool> asked(ok.get(), ok.get() + count);
            std::vector<int> columns(count, -1), lines(count, -1);
            source.LatLonToImagePixels(count, lat.data(), lon.data(), columns.data(), lines.data(), ok.get());
            for (int i = 0; i < count; ++i) {
                if (!asked[i]) {
                    EXPECT_FALSE(ok[i]);
                    continue;
                }
                int pixel[2];
                const bool one = source.LatLonToImagePixel(lat[i], lon[i], pixel);
                ASSERT_EQ(ok[i], one) << lat[i] << " " << lon[i];
                if (one) {
                    EXPECT_EQ(columns[i], pixel[0]);
                    EXPECT_EQ(lines[i], pixel[1]);
                }
            }
        }
        // This keeps the comparison from passing on nothing: each projection in the set must have
        // given a position in at least one row, and the code outside it in none.
        EXPECT_EQ(rowsWithPositions > 0, c.code != 9);
    }
}

// A map document's place maps to the pixel whose cell holds it: PROJ's places at random inside
// the cells of the map's grid (raw pixel (0, 0) the cell around the projection's origin), and
// the centres of the first and last columns and lines, by the read-out's, the reprojection row's
// and the overlay's routes.
TEST(CartographicNavigation, PlacesMapToThePixelWhoseCellHoldsThem)
{
    REQUIRE_PYTHON_MODULES("osgeo");
    struct Case {
        const char* name;
        int code;
        // The same map is described twice, here in kilometres and in the PROJ text in metres, with
        // the origin latitude as lat_ts. Both must be changed together. The reference pixel lies
        // at projected x = 0 with the false easting counted in, so on the Mercator map it is 100
        // km west of the central meridian.
        double lat0, lon0, falseEastingKm;
        std::string proj;
    } cases[] = {
        {"polar stereographic", 6, 60, -4, 0, "+proj=stere +lat_0=90 +lat_ts=60 +lon_0=-4 +datum=WGS84"},
        {"Mercator", 5, 30, 20, 100, "+proj=merc +lat_ts=30 +lon_0=20 +x_0=100000 +datum=WGS84"},
    };
    constexpr int kWidth = 300, kHeight = 200, kReferenceColumn = 120, kReferenceLine = 90;
    constexpr double kPixelKm = 4;
    // Image pixel (i, j) is the cell from i - 0.5 to i + 0.5 raw pixels from the reference.
    const char* script = R"(
import sys, random
from osgeo import osr
proj, w, h, rc, rl, p = sys.argv[1], *map(float, sys.argv[2:])
s = osr.SpatialReference(); s.ImportFromProj4(proj)
g = s.CloneGeogCS(); g.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
s.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
t = osr.CoordinateTransformation(s, g)
rng = random.Random(3)
cells = [(rng.randrange(int(w)), rng.randrange(int(h)), rng.uniform(0.001, 0.999), rng.uniform(0.001, 0.999))
         for _ in range(300)]
cells += [(c, r, 0.5, 0.5) for c in (0, int(w) - 1) for r in (0, int(h) - 1)]
for c, r, u, v in cells:
    lon, lat, _ = t.TransformPoint((c - rc + u - 0.5) * p, -(r - rl + v - 0.5) * p)
    print(c, r, '%.15f %.15f' % (lat, lon))
)";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CCartographicNavigation nav;
        nav.m_projectionCode = c.code;
        nav.m_spheroidCode = 12;
        nav.m_originLatitude = c.lat0;
        nav.m_centralMeridian = c.lon0;
        nav.m_falseEasting = c.falseEastingKm;
        nav.m_width = kWidth;
        nav.m_height = kHeight;
        nav.m_referenceColumn = kReferenceColumn;
        nav.m_referenceLine = kReferenceLine;
        nav.m_pixelSize = kPixelKm;
        nav.InvalidateProjection();
        std::string out;
        // The pixel size is passed in metres. A place in column 121 at a quarter of its cell lies
        // at (121 - 120 + 0.25 - 0.5) * 4000 = 3000 m. The random places keep 0.001 of a cell away
        // from the edges, so rounding cannot move them next door, and the fixed seed repeats the
        // same places on each run.
        ASSERT_EQ(testutil::RunPython(script,
                                      {c.proj, std::to_string(kWidth), std::to_string(kHeight),
                                       std::to_string(kReferenceColumn), std::to_string(kReferenceLine),
                                       std::to_string(kPixelKm * 1000)},
                                      &out),
                  0)
            << out;
        std::istringstream in(out);
        int column, row, n = 0, held[3] = {0, 0, 0};
        double lat, lon;
        while (in >> column >> row >> lat >> lon) {
            ++n;
            // -1 is no pixel of the map, so an output left unwritten cannot match the expected
            // cell.
            int one[2] = {-1, -1}, batch[2] = {-1, -1}, drawn[2] = {-1, -1};
            // The flag must be true on entry, or the row method would pass over the place.
            bool ok = true;
            nav.LatLonToImagePixels(1, &lat, &lon, &batch[0], &batch[1], &ok);
            double x = -1, y = -1;
            const bool single = nav.LatLonToImagePixel(lat, lon, one) && one[0] == column && one[1] == row;
            const bool inRow = ok && batch[0] == column && batch[1] == row;
            // The overlay's route has two steps: a fractional image position first, then
            // PixelOfPosition to find the cell that holds it. An error in either shows up here.
            const bool overlay = nav.LatLonToImage(lat, lon, &x, &y) && nav.PixelOfPosition(x, y, drawn) &&
                                 drawn[0] == column && drawn[1] == row;
            held[0] += single, held[1] += inRow, held[2] += overlay;
            EXPECT_TRUE(single && inRow && overlay) << "PROJ's cell (" << column << ", " << row << "): " << one[0]
                                                    << ", " << one[1] << " / " << x << ", " << y;
        }
        // 300 random places and the 4 corner pixels. Reading stops at the first line that does not
        // parse, so the count shows that none were lost, and it also keeps the percentages below
        // from dividing by zero.
        ASSERT_EQ(n, 304) << out;
        std::printf("%s map: places in their cell %.1f %% (read-out), %.1f %% (row), %.1f %% (overlay)\n", c.name,
                    100.0 * held[0] / n, 100.0 * held[1] / n, 100.0 * held[2] / n);
    }
}
