// The projection transform processor: the per-pixel rules on small images,
// whole maps against gdalwarp, and the same bytes whatever the worker count.
#include "common/TestUtil.h"
#include "documents/ImageTile.h"
#include "documents/TiledImage.h"
#include "export/PolarMap.h"
#include "fixtures/PassNearestPixels.h"
#include "navigation/CartographicNavigation.h"
#include "navigation/GeoTIFFNavigation.h"
#include "navigation/SGP4Navigation.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "processing/ProjectionTransformProcessor.h"
#include "processing/ReprojectionDefinition.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Fill = std::function<uint32_t(int x, int y)>;

// Fills the image tile by tile, calling fill with coordinates of the whole image, not of the tile.
// At 8 bits only the low byte of the value is kept. A palette, when given, must hold 256 entries
// of four bytes. Failures are reported without ending the test, and the image is returned all the
// same.
std::unique_ptr<CTiledImage> MakeImage(const std::string& folder, int width, int height, int bpp, const Fill& fill,
                                       const uint8_t* palette = nullptr)
{
    auto image = std::make_unique<CTiledImage>(folder);
    EXPECT_TRUE(image->Create(width, height, bpp, palette, palette ? 256 : 0)) << image->GetErrorText();
    for (int i = 0; i < image->GetTileCount(); ++i) {
        CImageTile* tile = image->GetTile(i);
        const plat::DibRect r = tile->GetRect();
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) {
                if (bpp == 8)
                    tile->SetPixel8(x, y, static_cast<uint8_t>(fill(x, y)));
                else
                    tile->SetPixel32(x, y, fill(x, y));
            }
        // Written back only once the tile's whole rectangle is filled, so that the image holds the
        // values and not just the tile object.
        EXPECT_TRUE(image->WriteTile(*tile));
    }
    return image;
}

// Returns the pixels row by row from the top, so pixel (x, y) is at y * width + x. An 8-bit image
// yields its stored values, not the palette's colours; a wider one yields the full 32-bit colour.
std::vector<uint32_t> Pixels(CTiledImage& image)
{
    std::vector<uint32_t> out;
    out.reserve(size_t(image.GetWidth()) * size_t(image.GetHeight()));
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x)
            out.push_back(image.GetBitsPerPixel() == 8 ? image.GetPixel8(x, y) : image.GetPixelRGB(x, y));
    return out;
}

// Sets the fields directly and puts the reference pixel at the middle by integer division, so a
// width of 700 gives column 350. The false easting and northing keep their defaults; callers that
// need the map moved change them afterwards. Sizes are in pixels, the pixel size in kilometres.
CCartographicNavigation Map(int code, int spheroid, double lat0, double lon0, double sp1, double sp2, int width,
                            int height, double km)
{
    CCartographicNavigation n;
    n.m_projectionCode = code;
    n.m_spheroidCode = spheroid;
    n.m_originLatitude = lat0;
    n.m_centralMeridian = lon0;
    n.m_firstParallel = sp1;
    n.m_secondParallel = sp2;
    n.m_width = width;
    n.m_height = height;
    n.m_pixelSize = km;
    n.m_referenceColumn = width / 2;
    n.m_referenceLine = height / 2;
    return n;
}

// The source scene: an equirectangular image over Europe on the sphere,
// its middle near 55 degrees north.
constexpr int kSourceWidth = 1500, kSourceHeight = 1200;
// The false northing brings the middle row to 6100 / 6370.997 radians, about 54.9 degrees. With
// 1200 rows of 4 km the scene runs from roughly 33 to 76 degrees north, which the maps in the
// tests below either stay within or overrun on purpose.
CCartographicNavigation SourceNavigation()
{
    CCartographicNavigation n = Map(17, 19, 45.0, 10.0, 0, 0, kSourceWidth, kSourceHeight, 4.0);
    n.m_falseNorthing = -6100.0;
    return n;
}

// The two results of one run, kept separately because the processor treats the displayed picture
// and the data values by different rules.
struct Destination {
    std::unique_ptr<CTiledImage> view, data;
};

// A test fills sourceView and sourceData, and the mask or source navigation if it needs them, then
// calls Run, which builds fresh destinations and a fresh processor. Nothing carries over between
// two runs in a test but these source fields.
class ProjectionTransform : public testing::Test {
protected:
    void SetUp() override { folder = testutil::MakeTempDir("pt"); }

    // inPlace false: the destination tiles are copied in and written back.
    Destination Run(const CReprojectionDefinition& map, TProjectionTransformRun settings, int workers,
                    int viewBpp = 8, int dataBpp = 8, uint32_t initial = 0, bool inPlace = true)
    {
        const int w = map.Navigation.GetImageWidth(), h = map.Navigation.GetImageHeight();
        Destination d;
        // Both destinations start filled with the initial value, which is how a test recognises
        // pixels the processor left alone. It should therefore differ from whatever the source can
        // produce.
        d.view = MakeImage(folder, w, h, viewBpp, [&](int, int) { return initial; });
        d.data = MakeImage(folder, w, h, dataBpp, [&](int, int) { return initial; });
        // The settings are a copy, so pointing them at the map does not touch the caller's. The
        // map itself is held by address and has to live until the run ends.
        settings.mapOption = &map;
        CProjectionTransformProcessor processor;
        // The processor gets plain pointers; the fixture keeps ownership of the images, the
        // navigation and the mask. The mask pointer is null in tests that make none.
        processor.SetSource(sourceView.get(), sourceData.get(), &source);
        processor.SetMask(mask.get());
        processor.SetProcessorCount(workers);
        if (!inPlace)
            processor.SetTilesInPlace(false);
        EXPECT_TRUE(processor.Run(d.view.get(), d.data.get(), &settings, nullptr, workers))
            << processor.GetErrorText();
        return d;
    }

    // The folder is new for each test, since SetUp runs before each one. The source navigation can
    // be replaced by a test, but must then describe images of the same size as sourceView and
    // sourceData.
    std::string folder;
    CCartographicNavigation source = SourceNavigation();
    std::unique_ptr<CTiledImage> sourceView, sourceData;
    std::unique_ptr<plat::Dib> mask;
};

// A small map well inside the source, so that every pixel has a source pixel.
CReprojectionDefinition SmallMap()
{
    // Covers 200 by 150 km. In this polar projection northing 0 is the pole, so without the false
    // northing the map's middle would fall there, north of where the source ends.
    CReprojectionDefinition d;
    d.Navigation = Map(6, 12, 60.0, 10.0, 0, 0, 40, 30, 5.0);
    d.Navigation.AdjustFalseNorthing();
    return d;
}

// The threshold is 255 * slice / 100, truncated: 50 gives 127.5 and so 127, 1 gives 2.55 and so 2.
// A pixel is written only when its value is above the threshold, which is why slice 0 needs -1:
// the value 0 must still pass.
TEST_F(ProjectionTransform, SliceThreshold)
{
    EXPECT_EQ(CProjectionTransformProcessor::SliceThreshold(0), -1);
    EXPECT_EQ(CProjectionTransformProcessor::SliceThreshold(50), 127);
    EXPECT_EQ(CProjectionTransformProcessor::SliceThreshold(1), 2);
    EXPECT_EQ(CProjectionTransformProcessor::SliceThreshold(100), 255);

    // A uniform source: each destination pixel is written or left as the slice says.
    struct Case {
        int sourceBpp;
        uint32_t sourceValue;
        int slice;
        bool written;
    };
    // At slice 50 the limit is 127, so 127 stays out and 128 goes in. For colours the largest
    // component decides: 7F, 10, 7F peaks at 127 and is left, while 10, 80, 10 peaks at 128 and is
    // written whole.
    const Case cases[] = {
        {8, 0, 0, true},          {8, 127, 50, false},         {8, 128, 50, true},
        {32, 0xFF7F107Fu, 50, false}, {32, 0xFF108010u, 50, true}, // the brightest of the three counts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sourceBpp << " " << c.sourceValue << " " << c.slice);
        sourceView = MakeImage(folder, kSourceWidth, kSourceHeight, c.sourceBpp, [&](int, int) { return c.sourceValue; });
        sourceData = MakeImage(folder, kSourceWidth, kSourceHeight, c.sourceBpp, [&](int, int) { return c.sourceValue; });
        TProjectionTransformRun settings;
        settings.slice = c.slice;
        const uint32_t initial = 0xFF0000FFu;
        Destination d = Run(SmallMap(), settings, 2, 32, 32, initial);
        // An 8-bit source value becomes an opaque grey in the 32-bit destination: 128 gives
        // 0xFF808080. Where the slice rejects the value, the blue starting colour must survive.
        const uint32_t want = c.written ? (c.sourceBpp == 8 ? 0xFF000000u | c.sourceValue * 0x010101u : c.sourceValue)
                                        : initial;
        EXPECT_EQ(Pixels(*d.data), std::vector<uint32_t>(40 * 30, want));
    }
}

TEST_F(ProjectionTransform, MaskAndOutsideTheSource)
{
    // View and data hold different values, so a mix-up of the two images would show in the checks
    // below.
    sourceView = MakeImage(folder, kSourceWidth, kSourceHeight, 8, [](int, int) { return 200u; });
    sourceData = MakeImage(folder, kSourceWidth, kSourceHeight, 8, [](int, int) { return 100u; });
    // A map reaching far past the source's southern edge.
    CReprojectionDefinition map;
    // With 200 km pixels the map spans 12 000 by 10 000 km, far more than the source's 6000 by
    // 4800, so it has both covered and uncovered cells.
    map.Navigation = Map(6, 12, 60.0, 10.0, 0, 0, 60, 50, 200.0);
    mask = std::make_unique<plat::Dib>();
    mask->Create(60, 50, 8);
    // Zero in the mask blocks a pixel and nonzero lets it through. Blocked here are the left
    // column and the bottom row.
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 60; ++x)
            mask->GetLine(y)[x] = (x == 0 || y == 49) ? 0 : 1;
    TProjectionTransformRun settings;
    settings.applyMask = true;
    settings.maskColour = plat::RGB(0, 128, 0);
    Destination d = Run(map, settings, 3, 32, 8, 7);

    int inside = 0, outside = 0;
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 60; ++x) {
            const uint32_t view = d.view->GetPixelRGB(x, y);
            const uint8_t data = d.data->GetPixel8(x, y);
            double lat, lon, sx, sy;
            // Coverage is worked out with the same two navigations the processor is given: map
            // pixel to latitude and longitude, then to a source position. The second call runs
            // only if the first has set lat and lon.
            const bool covered = map.Navigation.ImageToLatLon(x, y, &lat, &lon) &&
                                 source.LatLonToImage(lat, lon, &sx, &sy);
            // The mask is tested first, because it wins over coverage: a blocked pixel takes the
            // mask colour in the view and 0 in the data even where the source has nothing.
            if (x == 0 || y == 49) {
                EXPECT_EQ(view, 0xFF008000u) << x << "," << y;
                EXPECT_EQ(data, 0) << x << "," << y;
            } else if (covered) {
                ++inside;
                EXPECT_EQ(view, 0xFFC8C8C8u) << x << "," << y; // grey palette colour of 200
                EXPECT_EQ(data, 100) << x << "," << y;
            } else {
                // Outside the source neither image is written, so both keep the 7 they were filled
                // with.
                ++outside;
                EXPECT_EQ(view, 7u) << x << "," << y;
                EXPECT_EQ(data, 7) << x << "," << y;
            }
        }
    // These counts keep the loop from passing without having tried both branches.
    EXPECT_GT(inside, 100);
    EXPECT_GT(outside, 100);

    // Without "Apply mask" the mask picture is not looked at.
    settings.applyMask = false;
    Destination plain = Run(map, settings, 1, 32, 8, 7);
    EXPECT_NE(plain.data->GetPixel8(30, 0), 0);
}

// Destination tiles rendered where the images keep them come out as copied
// ones, with the mask and the slice, for one worker and several.
TEST_F(ProjectionTransform, RenderingInPlaceEqualsRenderingCopies)
{
    // Values run from 1 to 254, so 0 never occurs, and the product term breaks the regular pattern
    // so that a shifted pixel is likely to show.
    auto value = [](int x, int y) { return uint32_t(1 + ((x * 7 + y * 13 + (x / 5) * (y / 3)) % 254)); };
    // The three components differ, which would reveal swapped bytes. Components may carry into the
    // next one, but the largest product, 254 * 0x010203, still fits in 24 bits and leaves the top
    // byte alone.
    sourceView = MakeImage(folder, kSourceWidth, kSourceHeight, 32,
                           [&](int x, int y) { return 0xFF000000u | value(x, y) * 0x010203u; });
    sourceData = MakeImage(folder, kSourceWidth, kSourceHeight, 8, value);
    CReprojectionDefinition map;
    map.Navigation = Map(6, 12, 60.0, 10.0, 0, 0, 700, 600, 5.0); // 2 x 2 tiles
    map.Navigation.AdjustFalseNorthing();
    mask = std::make_unique<plat::Dib>();
    mask->Create(700, 600, 8);
    // As 37 is prime, the product is a multiple of it only when x or y is. The blocked pixels thus
    // form a grid of whole rows and columns, 0, 37, 74 and so on, which runs across the tile
    // borders.
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 700; ++x)
            mask->GetLine(y)[x] = (x * y) % 37 == 0 ? 0 : 1;
    TProjectionTransformRun settings;
    settings.applyMask = true;
    settings.slice = 20;
    for (int workers : {1, 4}) {
        SCOPED_TRACE(workers);
        // Both runs start from 9 and differ only in how the destination tiles are reached, so a
        // difference in any pixel comes from that path.
        Destination copied = Run(map, settings, workers, 32, 8, 9, false);
        Destination inPlace = Run(map, settings, workers, 32, 8, 9, true);
        EXPECT_EQ(Pixels(*copied.view), Pixels(*inPlace.view));
        EXPECT_EQ(Pixels(*copied.data), Pixels(*inPlace.data));
        // Two runs that wrote nothing would also be equal; this rules that out.
        EXPECT_NE(Pixels(*inPlace.data), std::vector<uint32_t>(700 * 600, 9));
    }
}

// With recalculation on, the view's own source value, 200, must not appear: an 8-bit view receives
// the data's 100 instead. The 32-bit view keeps its starting 5 while the data is still written.
TEST_F(ProjectionTransform, RecalculatingTakesDataValuesIntoAnEightBitView)
{
    sourceView = MakeImage(folder, kSourceWidth, kSourceHeight, 8, [](int, int) { return 200u; });
    sourceData = MakeImage(folder, kSourceWidth, kSourceHeight, 8, [](int, int) { return 100u; });
    TProjectionTransformRun settings;
    settings.recalculateEnhancement = true;
    Destination d = Run(SmallMap(), settings, 2);
    EXPECT_EQ(Pixels(*d.view), std::vector<uint32_t>(40 * 30, 100u));
    // A 32-bit view is left for the enhancement to make from the data.
    Destination wide = Run(SmallMap(), settings, 2, 32, 8, 5);
    EXPECT_EQ(Pixels(*wide.view), std::vector<uint32_t>(40 * 30, 5u));
    EXPECT_EQ(Pixels(*wide.data), std::vector<uint32_t>(40 * 30, 100u));
}

TEST_F(ProjectionTransform, EightBitViewIntoWideViewTakesPaletteColours)
{
    // Entries are stored blue, green, red and a fourth byte. Value 40 is blue 0x28, green 255 - 40
    // = 0xD7 and red 9, hence the expected 0xFF09D728: the top byte comes out as FF although the
    // entry's fourth byte is 0. The 32-bit data passes through unchanged.
    uint8_t palette[256 * 4];
    for (int i = 0; i < 256; ++i) {
        palette[4 * i] = uint8_t(i);           // blue
        palette[4 * i + 1] = uint8_t(255 - i); // green
        palette[4 * i + 2] = 9;                // red
        palette[4 * i + 3] = 0;
    }
    sourceView = MakeImage(folder, kSourceWidth, kSourceHeight, 8, [](int, int) { return 40u; }, palette);
    sourceData = MakeImage(folder, kSourceWidth, kSourceHeight, 32, [](int, int) { return 0xFF203040u; });
    Destination d = Run(SmallMap(), TProjectionTransformRun{}, 2, 32, 32);
    EXPECT_EQ(Pixels(*d.view), std::vector<uint32_t>(40 * 30, 0xFF09D728u));
    EXPECT_EQ(Pixels(*d.data), std::vector<uint32_t>(40 * 30, 0xFF203040u));
}

// Pixel positions past 16 bits: a source wider than 65 536 pixels is still read at the right place.
TEST_F(ProjectionTransform, SourcePositionsPastSixteenBits)
{
    // 70 000 columns of 0.5 km are 35 000 km, less than the sphere's girth of about 40 030 km at
    // the equator, so no longitude occurs twice in the source.
    source = Map(17, 19, 0.0, 0.0, 0, 0, 70000, 8, 0.5);
    source.m_referenceColumn = 35000;
    source.m_referenceLine = 4;
    sourceView = MakeImage(folder, 70000, 8, 8, [](int x, int) { return x >= 66000 ? 222u : 11u; });
    sourceData = MakeImage(folder, 70000, 8, 8, [](int x, int) { return x >= 66000 ? 222u : 11u; });
    CReprojectionDefinition map;
    map.Navigation = Map(17, 19, 0.0, 0.0, 0, 0, 16, 4, 0.5);
    // Map column 0 lies 32 000 pixels east of the central meridian, which is source column 35 000
    // + 32 000 = 67 000. Cut to 16 bits that would be 1464, where the source holds 11 instead of
    // 222.
    map.Navigation.m_referenceColumn = -32000; // source columns 67 000 and on
    map.Navigation.m_referenceLine = 2;
    Destination d = Run(map, TProjectionTransformRun{}, 1);
    EXPECT_EQ(Pixels(*d.data), std::vector<uint32_t>(16 * 4, 222u));
}

// Whole maps against gdalwarp, and the same bytes from one and four workers.
TEST_F(ProjectionTransform, MatchesGdalwarpAndWorkerCounts)
{
    REQUIRE_PYTHON_MODULES("osgeo.gdal", "numpy");
    // The values are never 0, because 0 stands for no data on both sides of the comparison with
    // gdalwarp.
    auto value = [](int x, int y) { return uint32_t(1 + ((x * 7 + y * 13 + (x / 5) * (y / 3)) % 254)); };
    sourceView = MakeImage(folder, kSourceWidth, kSourceHeight, 8, value);
    sourceData = MakeImage(folder, kSourceWidth, kSourceHeight, 8, value);
    const std::string sourceRaw = folder + "/source.raw";
    {
        std::vector<uint8_t> bytes;
        for (uint32_t v : Pixels(*sourceData))
            bytes.push_back(uint8_t(v));
        testutil::WriteFileBytes(sourceRaw, bytes);
    }
    // The map and its PROJ string must describe the same projection; the offsets are appended to
    // the string later from the map's own fields.
    struct Case {
        const char* name;
        CCartographicNavigation map;
        std::string proj;
    };
    const std::string wgs84 = " +a=6378137 +b=6356752.314245 +no_defs";
    Case cases[] = {
        {"polar stereographic", Map(6, 12, 60.0, 10.0, 0, 0, 700, 600, 5.0),
         "+proj=stere +lat_0=90 +lat_ts=60 +lon_0=10" + wgs84},
        {"Lambert conformal", Map(4, 12, 50.0, 15.0, 40.0, 60.0, 640, 520, 5.0),
         "+proj=lcc +lat_1=40 +lat_2=60 +lat_0=50 +lon_0=15" + wgs84},
    };
    // Only the polar map needs this. Its string has the origin at the pole, whereas the Lambert
    // map's origin at 50 north, 15 east already lies inside the source.
    cases[0].map.AdjustFalseNorthing();
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        CReprojectionDefinition map;
        map.Navigation = c.map;
        Destination one = Run(map, TProjectionTransformRun{}, 1);
        Destination four = Run(map, TProjectionTransformRun{}, 4);
        // Comparing saved files covers everything an image stores, not just its pixels. The same
        // two paths are used again for the views, after the data files have been compared.
        const std::string a = folder + "/one.itd", b = folder + "/four.itd";
        ASSERT_TRUE(one.data->SaveTo(a));
        ASSERT_TRUE(four.data->SaveTo(b));
        EXPECT_EQ(testutil::ReadFileBytes(a), testutil::ReadFileBytes(b));
        ASSERT_TRUE(one.view->SaveTo(a));
        ASSERT_TRUE(four.view->SaveTo(b));
        EXPECT_EQ(testutil::ReadFileBytes(a), testutil::ReadFileBytes(b));

        const std::string oursRaw = folder + "/ours.raw";
        std::vector<uint8_t> ours;
        for (uint32_t v : Pixels(*four.data))
            ours.push_back(uint8_t(v));
        testutil::WriteFileBytes(oursRaw, ours);
        const auto& m = map.Navigation;
        const double p = m.m_pixelSize * 1000.0;
        // Our maps place each pixel at its integer position, the centre of its cell; GDAL's
        // grids count from the cells' corners, so both grids are shifted half a pixel for it.
        const std::string mapProj = c.proj + plat::Format(" +x_0=%.17g +y_0=%.17g", m.m_falseEasting * 1000.0,
                                                          m.m_falseNorthing * 1000.0);
        // The order of the arguments is fixed by the script: two files, two projections, four
        // sizes, then left edge, top edge and pixel size in metres for the source and for the map.
        // For the source, the left edge is (-750 - 0.5) * 4000 = -3 002 000 and the top (600 +
        // 0.5) * 4000 = 2 402 000.
        const double s = source.m_pixelSize * 1000.0;
        std::vector<std::string> args = {sourceRaw, oursRaw, "+proj=eqc +lat_ts=45 +lon_0=10 +y_0=-6100000 +R=6370997 +no_defs",
                                         mapProj};
        for (double v : {double(source.m_width), double(source.m_height), double(m.m_width), double(m.m_height),
                         (-source.m_referenceColumn - 0.5) * s, (source.m_referenceLine + 0.5) * s, s,
                         (-m.m_referenceColumn - 0.5) * p, (m.m_referenceLine + 0.5) * p, p})
            args.push_back(plat::Format("%.17g", v));
        std::string out;
        ASSERT_EQ(testutil::RunPython(R"(
import sys, numpy as np
from osgeo import gdal
gdal.UseExceptions()
src_raw, ours_raw, src_proj, dst_proj = sys.argv[1:5]
sw, sh, dw, dh = (int(float(v)) for v in sys.argv[5:9])
sx0, sy0, sp, dx0, dy0, dp = map(float, sys.argv[9:15])
src = gdal.GetDriverByName('MEM').Create('', sw, sh, 1, gdal.GDT_Byte)
src.SetGeoTransform((sx0, sp, 0, sy0, 0, -sp))
from osgeo import osr
ss = osr.SpatialReference(); ss.ImportFromProj4(src_proj); src.SetProjection(ss.ExportToWkt())
src.GetRasterBand(1).WriteArray(np.fromfile(src_raw, dtype=np.uint8).reshape(sh, sw))
src.GetRasterBand(1).SetNoDataValue(0)
ds = osr.SpatialReference(); ds.ImportFromProj4(dst_proj)
out = gdal.Warp('', src, format='MEM', dstSRS=ds.ExportToWkt(), outputBounds=(dx0, dy0 - dh * dp, dx0 + dw * dp, dy0),
                width=dw, height=dh, resampleAlg='near', errorThreshold=0, dstNodata=0, multithread=False)
theirs = out.GetRasterBand(1).ReadAsArray()
ours = np.fromfile(ours_raw, dtype=np.uint8).reshape(dh, dw)
diff = ours != theirs
covered = (theirs != 0) | (ours != 0)
# A difference counts as an edge tie when the two picks are neighbours in the source.
print(int(covered.sum()), int(diff.sum()))
)",
                                      args, &out),
                  0)
            << out;
        std::istringstream in(out);
        long covered = 0, differ = 0;
        in >> covered >> differ;
        RecordProperty(std::string(c.name) + " differing pixels", std::to_string(differ));
        std::cout << c.name << ": " << covered << " covered pixels, " << differ << " differ from gdalwarp\n";
        // The first limit makes sure that the comparison saw a large part of the map. The second
        // allows one differing pixel in a thousand, since a position almost on a cell edge may
        // round to either neighbour.
        EXPECT_GT(covered, 100000);
        EXPECT_LE(differ, covered / 1000);
    }
}

// Image > Reproject of an imported GeoTIFF: every map cell takes the source pixel whose cell
// holds the cell's centre, as GDAL places it, for "pixel is area" and "pixel is point" files.
TEST_F(ProjectionTransform, GeoTIFFSourceGivesTheCellThatHoldsThePlace)
{
    REQUIRE_PYTHON_MODULES("osgeo");
    // GDAL writes the file and, for an equirectangular map on the sphere over its middle (its raw
    // origin at the middle's latitude: PROJ's y = R latitude there), names the file's cell that
    // holds each map cell's centre, and how far from that cell's nearest edge it lies.
    const char* script = R"(
import sys, math
from osgeo import gdal, osr
gdal.UseExceptions()
path, srs, ullr, kind, w, h, p = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], *map(float, sys.argv[5:8])
ulx, uly, lrx, lry = map(float, ullr.split())
ds = gdal.GetDriverByName('GTiff').Create(path, 60, 45, 1, gdal.GDT_Byte)
ds.SetGeoTransform((ulx, (lrx - ulx) / 60, 0, uly, 0, (lry - uly) / 45))
s = osr.SpatialReference(); s.SetFromUserInput(srs); ds.SetProjection(s.ExportToWkt())
ds.SetMetadataItem('AREA_OR_POINT', kind)
ds = None
ds = gdal.Open(path)
gt = ds.GetGeoTransform(); inv = gdal.InvGeoTransform(gt)
s = osr.SpatialReference(ds.GetProjection()); s.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
g = s.CloneGeogCS(); g.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
lon0, lat0, _ = osr.CoordinateTransformation(s, g).TransformPoint(gt[0] + 30 * gt[1], gt[3] + 22 * gt[5])
fn = -6370997 * math.radians(lat0)
print('%.17g %.17g' % (lon0, fn))
d = osr.SpatialReference(); d.ImportFromProj4('+proj=eqc +lat_ts=45 +lon_0=%.17g +y_0=%.17g +R=6370997 +no_defs' % (lon0, fn))
d.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
cells = [(i, j) for j in range(int(h)) for i in range(int(w))]
points = osr.CoordinateTransformation(d, s).TransformPoints([((i - w // 2) * p, -(j - h // 2) * p) for i, j in cells])
out = []
for x, y, _ in points:
    c = inv[0] + inv[1] * x + inv[2] * y
    r = inv[3] + inv[4] * x + inv[5] * y
    edge = min(c - math.floor(c), math.ceil(c) - c, r - math.floor(r), math.ceil(r) - r)
    out.append('%d %d %.3g' % (math.floor(c), math.floor(r), edge))
print('\n'.join(out))
)";
    // The four numbers in ullr are left, top, right and bottom in metres, divided by the script
    // into 60 columns and 45 rows. The polar file's cells are not square, about 17.3 by 32.7 km,
    // so mixed-up axes would show; the Mercator file's are 20 by 20 km.
    struct Case {
        const char* name;
        const char* srs;
        const char* ullr;
        const char* kind;
    } cases[] = {
        {"polar stereographic, pixel is area", "+proj=stere +lat_0=90 +lat_ts=60 +lon_0=-4 +datum=WGS84",
         "-420000 -2940000 620000 -4410000", "Area"},
        {"Mercator, pixel is point", "+proj=merc +lat_ts=30 +lon_0=20 +x_0=1000 +y_0=2000 +datum=WGS84",
         "-500000 4000000 700000 3100000", "Point"},
    };
    constexpr int kMapSide = 120;
    constexpr double kMapPixelKm = 10;
    // Each source pixel's data value names it.
    auto code = [](int x, int y) { return uint32_t(1 + x + 256 * y); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder + "/source.tif";
        std::string out;
        ASSERT_EQ(testutil::RunPython(script,
                                      {path, c.srs, c.ullr, c.kind, std::to_string(kMapSide),
                                       std::to_string(kMapSide), std::to_string(kMapPixelKm * 1000)},
                                      &out),
                  0)
            << out;
        std::istringstream in(out);
        double centralMeridian = 0, falseNorthing = 0;
        // The script's first line comes before the list of cells, and the same stream is read on
        // in the loop below. The northing is in metres, while the map wants kilometres.
        ASSERT_TRUE(in >> centralMeridian >> falseNorthing) << out;
        CGeoTIFFNavigation geotiff;
        ASSERT_TRUE(geotiff.Initialise(&path, 0, 0));
        const int sw = geotiff.GetImageWidth(), sh = geotiff.GetImageHeight();
        sourceView = MakeImage(folder, sw, sh, 8, [](int, int) { return 9u; });
        sourceData = MakeImage(folder, sw, sh, 32, code);
        CReprojectionDefinition map;
        // The false northing is minus the radius times the latitude of the file's middle, so the
        // map's reference pixel lands on that middle. The projection is invalidated after the
        // field is changed, so that nothing worked out from earlier values is used.
        map.Navigation = Map(17, 19, 45.0, centralMeridian, 0, 0, kMapSide, kMapSide, kMapPixelKm);
        map.Navigation.m_falseNorthing = falseNorthing / 1000;
        map.Navigation.InvalidateProjection();
        auto view = MakeImage(folder, kMapSide, kMapSide, 8, [](int, int) { return 0u; });
        auto data = MakeImage(folder, kMapSide, kMapSide, 32, [](int, int) { return 0u; });
        TProjectionTransformRun settings;
        settings.mapOption = &map;
        CProjectionTransformProcessor processor;
        processor.SetSource(sourceView.get(), sourceData.get(), &geotiff);
        ASSERT_TRUE(processor.Run(view.get(), data.get(), &settings, nullptr, 2)) << processor.GetErrorText();

        int decided = 0, held = 0, covered = 0;
        // Rows outside and columns inside, the order in which the script printed the cells. The
        // line is read before a cell can be skipped; otherwise the remaining cells would be
        // compared with the wrong lines.
        for (int y = 0; y < kMapSide; ++y)
            for (int x = 0; x < kMapSide; ++x) {
                int column = 0, row = 0;
                double edge = 0;
                ASSERT_TRUE(in >> column >> row >> edge) << x << ", " << y;
                const bool inside = column >= 0 && row >= 0 && column < sw && row < sh;
                // Drops the top byte, so that only the 24 bits holding the code are compared.
                const uint32_t got = data->GetPixelRGB(x, y) & 0xFFFFFF;
                // Places within a millionth of a cell of an edge are left undecided.
                if (edge < 1e-6)
                    continue;
                ++decided;
                covered += inside;
                // A cell whose place is off the file must still hold the 0 it started with; any
                // other must hold the code of exactly the column and row GDAL named.
                const bool same = inside ? got == code(column, row) : got == 0;
                held += same;
                EXPECT_TRUE(same) << "map cell " << x << ", " << y << ": GDAL's source cell " << column << ", "
                                  << row << ", taken " << ((got - 1) & 255) << ", " << ((got - 1) >> 8);
            }
        // Over a third of the 14 400 map cells must fall on the source, or the check would say
        // little.
        EXPECT_GT(covered, 5000);
        std::printf("%s: %.2f %% of %d decided map cells (%d on the source) took the source cell that holds them\n",
                    c.name, 100.0 * held / decided, decided, covered);
    }
}

} // namespace

namespace {

// Image > Reproject of a pass takes, for every map cell, the pass pixel the pass's navigation
// gives the cell's place, not one of the reprojection's own rounding; and that is the pixel
// whose centre pyorbital puts nearest the place.
TEST(ProjectionTransformOfAPass, EveryCellTakesThePassPixelNearestIt)
{
    // The table supplies both the pass navigation and the reference places, so the two belong to
    // the same pass. The size checks below matter because the table's samples and lines are used
    // to address source pixels.
    fixtures::PassNearestPixels table;
    std::string why;
    ASSERT_TRUE(fixtures::ReadPassNearestPixels(&table, &why)) << why;
    std::unique_ptr<CSGP4Navigation> pass = table.Navigation();
    ASSERT_TRUE(pass);
    const int width = pass->GetImageWidth(), height = pass->GetImageHeight();
    ASSERT_EQ(width, table.samples);
    ASSERT_EQ(height, table.lines);
    const std::string folder = testutil::MakeTempDir("ptpass");
    // Each source pixel holds its own position.
    auto where = [&](int x, int y) { return 0xFF000000u | uint32_t(y * width + x); };
    std::unique_ptr<CTiledImage> view = MakeImage(folder, width, height, 32, where);
    std::unique_ptr<CTiledImage> data = MakeImage(folder, width, height, 32, where);
    // Cells of 0.4 km (pixels are 1.1 km apart at the nadir) over the middle of the pass, from
    // under the track to the scan's end.
    double lat = 0, lon = 0;
    ASSERT_TRUE(pass->RawToLatLon(1500, table.lines / 2, &lat, &lon));
    CReprojectionDefinition map;
    map.Navigation = exporttest::PolarMap(lat, lon, 600, 400, 0.4);
    const int w = map.Navigation.GetImageWidth(), h = map.Navigation.GetImageHeight();
    // White marks a cell that was not written.
    std::unique_ptr<CTiledImage> outView = MakeImage(folder, w, h, 32, [](int, int) { return 0xFFFFFFFFu; });
    std::unique_ptr<CTiledImage> outData = MakeImage(folder, w, h, 32, [](int, int) { return 0xFFFFFFFFu; });
    TProjectionTransformRun settings;
    settings.mapOption = &map;
    CProjectionTransformProcessor processor;
    processor.SetSource(view.get(), data.get(), pass.get());
    processor.SetProcessorCount(3);
    ASSERT_TRUE(processor.Run(outView.get(), outData.get(), &settings, nullptr, 3))
        << processor.GetErrorText();
    const std::vector<uint32_t> cells = Pixels(*outData);
    CCartographicNavigation& cellNavigation = map.Navigation;
    int64_t covered = 0, same = 0;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            const uint32_t got = cells[size_t(r) * w + c];
            int want[2] = {-1, -1};
            double cellLat = 0, cellLon = 0;
            // The expected pixel comes from the pass navigation's own lookup, with its own
            // rounding. The conditions run left to right: want is looked at only after the lookup
            // has succeeded, and is then checked against the image's bounds.
            const bool placed = cellNavigation.ImageToLatLon(c, r, &cellLat, &cellLon) &&
                                pass->LatLonToImagePixel(cellLat, cellLon, want) && want[0] >= 0 &&
                                want[0] < width && want[1] >= 0 && want[1] < height;
            if (!placed) {
                EXPECT_EQ(got, 0xFFFFFFFFu) << c << ", " << r;
                continue;
            }
            ++covered;
            same += got == where(want[0], want[1]);
            EXPECT_EQ(got, where(want[0], want[1])) << "cell " << c << ", " << r;
        }
    // More than half of the 240 000 cells must lie on the pass. The cast makes the product 64 bits
    // wide, like the count.
    EXPECT_GT(covered, int64_t(w) * h / 2);
    EXPECT_EQ(same, covered);

    // Maps of one cell, each centred on a place of the table whose nearest pixel pyorbital tells
    // apart from the next by more than a quarter of a kilometre (the navigation and pyorbital
    // locate this pass's samples up to 0.147 km apart, at the scan's ends; see
    // SGP4Navigation.PlacesTakeThePixelNearestThemAsPyorbitalLocatesTheScans): the reprojection
    // takes that pixel.
    int asked = 0, nearest = 0;
    for (const fixtures::NearestPixelPlace& place : table.places) {
        if (asked == 300)
            break;
        // The two navigations differ by up to 0.147 km, which can shift the gap between two
        // distances by up to 0.294 km. A place just over the limit may therefore still go to the
        // neighbour, and the last check leaves room for that.
        if (place.secondKm - place.nearestKm <= 0.25)
            continue;
        ++asked;
        CReprojectionDefinition one;
        one.Navigation = exporttest::PolarMap(place.lat, place.lon, 1, 1, 0.4);
        // The map's origin moved until its cell lies on the place.
        for (int round = 0; round < 4; ++round) {
            double column = 0, line = 0;
            ASSERT_TRUE(one.Navigation.LatLonToRaw(place.lat, place.lon, &column, &line));
            int corner[2] = {0, 0};
            ASSERT_TRUE(one.Navigation.ImageToRaw(0, 0, corner));
            column -= corner[0];
            line -= corner[1];
            one.Navigation.m_falseEasting -= column * one.Navigation.m_pixelSize;
            one.Navigation.m_falseNorthing += line * one.Navigation.m_pixelSize;
            one.Navigation.InvalidateProjection();
        }
        double cellLat = 0, cellLon = 0;
        // Confirms that the rounds converged: a millionth of a degree is about 0.1 m on the
        // ground, far below the distances compared here.
        ASSERT_TRUE(one.Navigation.ImageToLatLon(0, 0, &cellLat, &cellLon));
        ASSERT_NEAR(cellLat, place.lat, 1e-6);
        ASSERT_NEAR(cellLon, place.lon, 1e-6);
        std::unique_ptr<CTiledImage> v = MakeImage(folder, 1, 1, 32, [](int, int) { return 0xFFFFFFFFu; });
        std::unique_ptr<CTiledImage> d = MakeImage(folder, 1, 1, 32, [](int, int) { return 0xFFFFFFFFu; });
        TProjectionTransformRun oneRun;
        oneRun.mapOption = &one;
        CProjectionTransformProcessor oneCell;
        oneCell.SetSource(view.get(), data.get(), pass.get());
        ASSERT_TRUE(oneCell.Run(v.get(), d.get(), &oneRun, nullptr, 1)) << oneCell.GetErrorText();
        int want[2] = {-1, -1};
        // The table counts samples and lines in raw pass order, so they are converted to an image
        // position before being compared with the value the cell took.
        ASSERT_TRUE(pass->RawToImagePixel(place.sample, place.line, want));
        nearest += Pixels(*d).front() == where(want[0], want[1]);
    }
    std::printf("%d places reprojected: %d (%.1f %%) take the pixel pyorbital puts nearest\n", asked, nearest,
                100.0 * nearest / asked);
    // The table must yield the full 300 places, or the share below would rest on fewer. At least
    // 300 * 99 / 100 = 297 of them have to match.
    EXPECT_EQ(asked, 300);
    EXPECT_GE(nearest, asked * 99 / 100);
}

} // namespace
