// The GOES navigations: the GVAR imager grid, the ABI fixed grid set up from
// a segment's attributes, and the GOES LRIT segment lines.
#include "navigation/GOESNavigation.h"

#include "platform/base/Archive.h"
#include "platform/base/Stream.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <map>

namespace {

// Returns a navigation's stored form as bytes. The archive is closed before the stream's data is
// taken, so the vector holds the finished form.
std::vector<uint8_t> Store(CNavigation& nav)
{
    plat::MemoryStream stream;
    plat::Archive ar(stream, plat::Archive::store);
    nav.Serialize(ar);
    ar.Close();
    return stream.data();
}

// Both raw ranges are inclusive, hence the -1: columns run from 3000 to 10999 and lines from 1000
// to 4999. The reference cell (15000, 5000) lies outside them, so the grid test also shows that
// converting between raw cells and latitude and longitude isn't limited to the image's own
// rectangle.
CGVARNavigation MakeGVAR(int word)
{
    CGVARNavigation g;
    g.m_valid = 1;
    g.m_firstColumn = 3000;
    g.m_lastColumn = 3000 + 4 * 2000 - 1;
    g.m_firstLine = 1000;
    g.m_lastLine = 1000 + 4 * 1000 - 1;
    g.m_referenceColumn = 15000;
    g.m_referenceLine = 5000;
    g.m_subLongitude = -135;
    g.m_navigationWord = word;
    g.m_satellite = 11;
    return g;
}

TEST(GOESNavigation, GVARGrid)
{
    CGVARNavigation g = MakeGVAR(2);
    double c, l;
    ASSERT_TRUE(g.LatLonToRaw(0, -135, &c, &l));
    EXPECT_NEAR(c, 15000, 1e-6);
    EXPECT_NEAR(l, 5000, 1e-6);
    // A geostationary satellite sees only about 81 degrees from its sub-point, so 90 degrees
    // either way along the equator is below the horizon. Going west from -135 by 90 degrees
    // crosses the date line and gives 135.
    EXPECT_FALSE(g.LatLonToRaw(0, -45, &c, &l)) << "90 degrees away";
    EXPECT_FALSE(g.LatLonToRaw(0, 135, &c, &l));
    // Navigation word 2: four raw cells per image pixel, both ways.
    int raw[2], back[2];
    ASSERT_TRUE(g.ImageToRaw(10, 7, raw));
    EXPECT_EQ(raw[0], 3000 + 40);
    EXPECT_EQ(raw[1], 1000 + int(std::floor(7 / 1.748)) * 4);
    ASSERT_TRUE(g.RawToImagePixel(3040, 1000, back));
    EXPECT_EQ(back[0], 10);
    // Inverse and forward agree over the disc.
    for (auto [column, line] : {std::pair{15000, 5000}, {12000, 3000}, {18000, 6500}}) {
        double lat, lon;
        ASSERT_TRUE(g.RawToLatLon(column, line, &lat, &lon));
        ASSERT_TRUE(g.LatLonToRaw(lat, lon, &c, &l));
        EXPECT_NEAR(c, column, 1e-6);
        EXPECT_NEAR(l, line, 1e-6);
    }
    double lat, lon;
    EXPECT_FALSE(g.RawToLatLon(15000 - 80000, 5000, &lat, &lon)) << "space";
    CGVARNavigation none;
    EXPECT_FALSE(none.RawToLatLon(15000, 5000, &lat, &lon));
    EXPECT_EQ(none.GetRawWidth(), 0);
}

// A GOES-16 full-disc segment's attributes.
class ABISource : public CXRITNavigationSource {
public:
    // The scales, offsets and bounds are scan angles in radians, held as text for the navigation
    // to parse. They fit together: 5424 pixels of 5.6e-05 span 0.303744, the distance between the
    // two bounds, and the offsets are pixel centres, half a pixel (0.000028) inside their bounds.
    // The y scale is negative because y falls from one line to the next.
    std::map<std::string, std::string> attributes{{"grid_mapping", "goes_imager_projection"},
                                                  {"perspective_point_height", "35786023.0"},
                                                  {"semi_major_axis", "6378137.0"},
                                                  {"semi_minor_axis", "6356752.31414"},
                                                  {"inverse_flattening", "298.2572221"},
                                                  {"latitude_of_projection_origin", "0.0"},
                                                  {"longitude_of_projection_origin", "-75.0"},
                                                  {"sweep_angle_axis", "x"},
                                                  {"x_scale_factor", "5.6e-05"},
                                                  {"x_add_offset", "-0.151844"},
                                                  {"y_scale_factor", "-5.6e-05"},
                                                  {"y_add_offset", "0.151844"},
                                                  {"x_image_bounds", "-0.151872,0.151872"},
                                                  {"y_image_bounds", "0.151872,-0.151872"}};
    int lines = 5424, segment = 1, first = 1, last = 1, count = 1;
    bool GetStructureRecord(TXRITStructureRecord*) override { return true; }
    bool GetNavigationRecord(TXRITNavigationRecord*, std::string*) override { return false; }
    bool HasNavigationRecord() override { return false; }
    int GetNavigationColumns() override { return 5424; }
    int GetNavigationLines() override { return lines; }
    int GetNavigationTypeCode() override { return 120; }
    std::string GetTextAttribute(const std::string& name) override
    {
        auto it = attributes.find(name);
        return it == attributes.end() ? std::string() : it->second;
    }
    void GetSegmentNumbers(int* k, int* f, int* l, int* n) override
    {
        *k = segment;
        *f = first;
        *l = last;
        *n = count;
    }
};

TEST(GOESNavigation, ABIFixedGrid)
{
    ABISource source;
    CGOESABINavigation nav;
    ASSERT_TRUE(nav.Initialise(static_cast<CXRITNavigationSource*>(&source), 0, 0));
    ASSERT_TRUE(nav.IsValid());
    EXPECT_EQ(nav.m_sweepY, 0);
    EXPECT_EQ(nav.GetImageWidth(), 5424);
    double x, y;
    // Raw coordinates here are scan angles in units of 1e-9 radian, so the sub-satellite point is
    // (0, 0).
    ASSERT_TRUE(nav.LatLonToRaw(0, -75, &x, &y));
    EXPECT_NEAR(x, 0, 1e-3);
    EXPECT_NEAR(y, 0, 1e-3);
    for (auto [lat, lon] : {std::pair{40.0, -100.0}, {-30.0, -40.0}, {10.0, -75.0}}) {
        ASSERT_TRUE(nav.LatLonToRaw(lat, lon, &x, &y));
        double la, lo;
        // Rounding to whole units costs at most half of 1e-9 radian, some centimetres on the
        // ground, far below the 1e-4 degree (about 11 m) allowed.
        ASSERT_TRUE(nav.RawToLatLon(int(std::lround(x)), int(std::lround(y)), &la, &lo));
        EXPECT_NEAR(la, lat, 1e-4);
        EXPECT_NEAR(lo, lon, 1e-4);
    }
    EXPECT_FALSE(nav.LatLonToRaw(0, 105, &x, &y));
    double lat, lon;
    // 0.151 radian along both axes is about 0.21 radian from the centre, well past the Earth's
    // edge at about 0.152.
    EXPECT_FALSE(nav.RawToLatLon(151000000, 151000000, &lat, &lon)) << "the corner is space";
    // The view angles are those of a satellite 42164 km from the centre, not 42164000 km.
    double zenith, azimuth, xritZenith;
    ASSERT_TRUE(nav.GetSatelliteAngles(40, -100, &zenith, &azimuth));
    // The distance is the sum of two attributes, turned into kilometres: (35786023 + 6378137) /
    // 1000 = 42164.16.
    ComputeSatelliteViewAngles(40, -100, 0, -75, 42164.16, &xritZenith, nullptr);
    EXPECT_NEAR(zenith, xritZenith, 1e-6);
    EXPECT_LT(zenith, 60);

    // Index and pixel: the raw pixel of an index gives that index back.
    int rawPixel[2];
    unsigned index = 0;
    ASSERT_TRUE(nav.IndexToPixel(5424 * 7 + 11, rawPixel));
    EXPECT_EQ(rawPixel[0], -151844000 + 11 * 56000);
    EXPECT_EQ(rawPixel[1], 151844000 - 7 * 56000);
    ASSERT_TRUE(nav.PixelToIndex(rawPixel[0], rawPixel[1], &index));
    EXPECT_EQ(index, 5424u * 7 + 11);
    // A raw pixel so far out that no image pixel holds it has no index.
    CGOESABINavigation fine(nav);
    fine.m_xScale = fine.m_yScale = 1;
    fine.m_xOffset = fine.m_yOffset = -2000000000;
    // With scale 1 the pixel would be 2000000000 + 2000000000 = 4000000000 on each axis. That is
    // past the 5424 columns and also past the largest 32-bit int, so the result must not wrap
    // round into a valid pixel.
    EXPECT_FALSE(fine.PixelToIndex(2000000000, 2000000000, &index));

    // Segment 3 of 10, y scale below 1: both cut to the segment.
    ABISource part;
    part.lines = 542;
    part.segment = 3;
    part.last = 10;
    part.count = 10;
    CGOESABINavigation seg;
    ASSERT_TRUE(seg.Initialise(static_cast<CXRITNavigationSource*>(&part), 0, 0));
    const int64_t R = 2 * 151872000LL + 1;
    // Two of the ten segments lie before this one, so the top moves down by int(0.2 * 303744001) =
    // 60748800, giving a bound of 91123200 and an offset of 91095200. Seven lie after it, so the
    // bottom rises to 60748801.
    EXPECT_EQ(seg.m_yBounds[0], 151872000 - int32_t(2.0 / 10 * R));
    EXPECT_EQ(seg.m_yOffset, 151844000 - int32_t(2.0 / 10 * R));
    EXPECT_EQ(seg.m_yBounds[1], -151872000 + int32_t(7.0 / 10 * R) + 1);

    ABISource noComma;
    noComma.attributes["x_image_bounds"] = "-0.151872";
    EXPECT_FALSE(CGOESABINavigation().Initialise(static_cast<CXRITNavigationSource*>(&noComma), 0, 0));
    ABISource other;
    other.attributes["grid_mapping"] = "fixed_grid";
    EXPECT_FALSE(CGOESABINavigation().Initialise(static_cast<CXRITNavigationSource*>(&other), 0, 0));
}

// A GOES LRIT segment whose records are given by the test.
class LRITSource : public CXRITNavigationSource {
public:
    bool GetStructureRecord(TXRITStructureRecord* r) override
    {
        r->type = 1;
        r->length = 9;
        r->NC = 5424;
        r->NL = 500;
        return true;
    }
    bool GetNavigationRecord(TXRITNavigationRecord* r, std::string*) override
    {
        r->type = 2;
        r->length = 51;
        std::fill(std::begin(r->projectionName), std::end(r->projectionName), ' ');
        // The 11 characters are copied without a terminator onto a field of blanks.
        std::copy_n("GEOS(-75.0)", 11, r->projectionName);
        r->CFAC = r->LFAC = 40932549;
        r->COFF = r->LOFF = 2712;
        return true;
    }
    bool HasNavigationRecord() override { return true; }
    int GetNavigationColumns() override { return 5424; }
    int GetNavigationLines() override { return 500; }
    int GetNOAAProduct() override { return 43; }
    bool IsImageProduct() override { return true; }
    bool GetGOESSegment(GOESSegment* s) override
    {
        s->type = 128;
        s->length = 17;
        s->startLine = 1000;
        return true;
    }
};

TEST(GOESNavigation, LRITSegmentLines)
{
    LRITSource source;
    CXRITNavigation plain;
    CGOESLRITNavigation lrit;
    ASSERT_TRUE(plain.Initialise(static_cast<CXRITNavigationSource*>(&source), 0, 0));
    ASSERT_TRUE(lrit.Initialise(static_cast<CXRITNavigationSource*>(&source), 0, 0));
    EXPECT_EQ(lrit.m_segment.startLine, 1000);
    int a[2], b[2];
    ASSERT_TRUE(plain.ImageToRaw(0, 0, a));
    ASSERT_TRUE(lrit.ImageToRaw(0, 0, b));
    EXPECT_EQ(b[1], a[1] - 999);
    ASSERT_TRUE(lrit.RawToImagePixel(b[0], b[1], a));
    EXPECT_EQ(a[1], 0);
}

TEST(GOESNavigation, StoredFormsRoundTripByteForByte)
{
    ABISource source;
    CGOESABINavigation abi;
    ASSERT_TRUE(abi.Initialise(static_cast<CXRITNavigationSource*>(&source), 0, 0));
    CGVARNavigation gvar = MakeGVAR(1);
    CGOESLRITNavigation lrit;
    lrit.m_segment.length = 17;
    lrit.m_segment.startLine = 1000;
    for (CNavigation* nav : std::initializer_list<CNavigation*>{&abi, &gvar, &lrit}) {
        SCOPED_TRACE(nav->GetType());
        const std::vector<uint8_t> bytes = Store(*nav);
        plat::MemoryStream in(bytes);
        plat::Archive ar(in, plat::Archive::load);
        auto back = LoadNavigation(ar);
        ASSERT_NE(back, nullptr);
        // No type is passed to LoadNavigation, so the class has to come from the archive. Storing
        // the loaded object again needs no equality operator, but it covers just what Serialize
        // writes.
        EXPECT_EQ(Store(*back), bytes);
    }
}

} // namespace
