#include "processing/RGBChefProcessor.h"

#include "common/TestUtil.h"
#include "documents/ImageDoc.h"
#include "documents/ImageTile.h"
#include "documents/TiledImage.h"
#include "documents/TiledImageProcessor.h"
#include "documents/TiledTestUtil.h"
#include "navigation/CartographicNavigation.h"
#include "platform/base/Format.h"
#include "processing/PixelInfo.h"
#include "processing/RGBChefSettings.h"
#include "processing/RGBProduct.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

// Apart from the names of the other test files compiled with this one as a unit.
namespace {
namespace rgb_chef_processor_test {

namespace {

CCartographicNavigation Map(int code, int spheroid, double lat0, double lon0, double sp1, double sp2,
                            int width, int height, double km)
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

// A source image view: a navigated tiled image whose points carry their plane values.
class FakeSource : public IRGBChefSourceView {
public:
    FakeSource(const CCartographicNavigation& navigation, int bits)
        : Navigation(navigation), Image(testutil::MakeTempDir("rgbsrc"))
    {
        EXPECT_TRUE(Image.Create(navigation.m_width, navigation.m_height, bits));
        EXPECT_TRUE(tiledtest::FillPattern(Image));
    }
    CTiledImage* GetSourceImage() override { return &Image; }
    bool LatLonToPixel(double latitude, double longitude, int* x, int* y) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        ++exactLookups;
        int out[2];
        if (!Navigation.LatLonToImagePixel(latitude, longitude, out) || out[0] < 0 || out[1] < 0 ||
            out[0] >= Image.GetWidth() || out[1] >= Image.GetHeight())
            return false;
        *x = out[0], *y = out[1];
        return true;
    }
    bool LatLonToRaw(double latitude, double longitude, double* column, double* line) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Floored by the caller: a map's cells are centred on whole positions, as the view's
        // source shifts them.
        if (!Smooth || !Navigation.LatLonToRaw(latitude, longitude, column, line))
            return false;
        *column += 0.5, *line += 0.5;
        return true;
    }
    bool RawToPixel(int column, int line, int* x, int* y) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        int out[2];
        if (!Navigation.RawToImagePixel(column, line, out))
            return false;
        out[0] -= Navigation.m_cropColumnOffset, out[1] -= Navigation.m_cropLineOffset;
        if (out[0] < 0 || out[1] < 0 || out[0] >= Image.GetWidth() || out[1] >= Image.GetHeight())
            return false;
        *x = out[0], *y = out[1];
        return true;
    }
    bool GetPixelInfo(int column, int line, uint32_t pixel, TPixelInfo* info, bool, bool, bool, bool, bool,
                      bool, int halfSize) override
    {
        ++handed;
        if (pixel != (0xFF000000u | Expected(column, line)))
            ++handedOtherThanOpaque;
        if (NoRecordEvery && (column + line) % NoRecordEvery == 0)
            return false;
        info->X = column, info->Y = line;
        for (int i = 0; i < 3; ++i) {
            info->PlaneValid[i] = 1;
            info->PlaneValue[i] = int32_t(pixel >> (16 - 8 * i) & 0xFF);
        }
        info->PositionValid = 1;
        info->LightningValid = 1;
        info->LightningCount = 0;
        lastHalfSize = halfSize;
        return true;
    }
    // The value of a pixel as the data image holds it: 0x00RRGGBB.
    uint32_t Expected(int x, int y) const
    {
        if (Image.GetBitsPerPixel() == 8) {
            const uint32_t v = tiledtest::Pattern8(x, y);
            return v << 16 | v << 8 | v;
        }
        return tiledtest::Pattern32(x, y) & 0xFFFFFFu;
    }

    CCartographicNavigation Navigation;
    CTiledImage Image;
    std::atomic<int> lastHalfSize{-1};
    std::atomic<int> exactLookups{0};
    // Colours handed to the pixel information, and those that were not the
    // pixel's colour with 255 in the fourth byte.
    std::atomic<int> handed{0}, handedOtherThanOpaque{0};
    int NoRecordEvery = 0; // a pixel whose column and line add up to a multiple of it has no record
    bool Smooth = true;    // false: every position is looked up pixel by pixel

private:
    std::mutex m_lock;
};

// A progress dialog whose Cancel is pressed after a number of reports.
class CancellingDialog : public ITiledImageProgressTarget {
public:
    void SetPosition(double) override
    {
        if (++positions >= cancelAfter)
            cancelled = true;
    }
    bool IsCancelled() override { return cancelled; }
    bool SetStatusText(const std::string&) override { return true; }
    void PumpMessages(int) override {}

    std::atomic<bool> cancelled{false};
    std::atomic<int> positions{0};
    int cancelAfter = 1 << 30;
};

class RGBChefProcessorTest : public testing::Test {
protected:
    void SetUp() override
    {
        CCartographicNavigation map = Map(6, 12, 60.0, 10.0, 0, 0, 90, 70, 25.0);
        map.AdjustFalseNorthing();
        settings.m_mapOption.Navigation = map;
        // Three sources of different projections, sizes and depths.
        CCartographicNavigation eqc = Map(17, 19, 45.0, 10.0, 0, 0, 200, 170, 30.0);
        eqc.m_falseNorthing = -6670.0; // its middle near 60 degrees north
        sources.push_back(std::make_unique<FakeSource>(eqc, 8));
        sources.push_back(
            std::make_unique<FakeSource>(Map(4, 12, 50.0, 15.0, 40.0, 60.0, 150, 130, 15.0), 32));
        CCartographicNavigation stere = Map(6, 12, 60.0, 0.0, 0, 0, 60, 50, 20.0); // covers part of the map
        stere.AdjustFalseNorthing();
        sources.push_back(std::make_unique<FakeSource>(stere, 8));
        for (int i = 0; i < 3; ++i) {
            documents[i].Definition.AcquisitionTime = 1700000000;
            TRGBChefInputPlane plane;
            plane.View = sources[size_t(i)].get();
            plane.Document = &documents[i];
            planes.push_back(plane);
        }
    }
    void SetFormulas(const char* red, const char* green, const char* blue)
    {
        settings.m_recipe.Planes[0].Formula.SetText(red);
        settings.m_recipe.Planes[1].Formula.SetText(green);
        settings.m_recipe.Planes[2].Formula.SetText(blue);
        // As the chef does, each formula is bound to its source's characteristics.
        for (int i = 0; i < 3; ++i) {
            characteristics[i].BitsPerPixel =
                planes[size_t(i)].View
                    ? static_cast<FakeSource*>(planes[size_t(i)].View)->Image.GetBitsPerPixel()
                    : 8;
            settings.m_recipe.Planes[size_t(i)].Formula.SetImageCharacteristics(&characteristics[i]);
        }
    }
    // The product of a run with the given workers as top-down BGRA rows.
    // A fill other than 0 is written into every pixel of the product before the run.
    std::vector<uint8_t> Run(int workers, std::string* error = nullptr, uint32_t fill = 0)
    {
        const auto& n = settings.m_mapOption.Navigation;
        CTiledImage product(testutil::MakeTempDir("rgbp"));
        EXPECT_TRUE(product.Create(n.GetImageWidth(), n.GetImageHeight(), 32));
        for (int i = 0; fill && i < product.GetTileCount(); ++i) {
            CImageTile* tile = product.GetTile(i);
            EXPECT_NE(tile, nullptr);
            if (!tile)
                break;
            const plat::DibRect r = tile->GetRect();
            for (int y = r.top; y < r.bottom; ++y)
                for (int x = r.left; x < r.right; ++x)
                    tile->SetPixel32(x, y, fill);
            EXPECT_TRUE(product.WriteTile(*tile));
        }
        CRGBChefProcessor processor;
        processor.SetInputPlanes(&planes);
        processor.SetProcessorCount(workers);
        if (lockTimeoutMs)
            processor.SetSourceLockTimeoutMs(lockTimeoutMs);
        const bool ok = processor.Run(nullptr, &product, &settings, nullptr, workers);
        if (error)
            *error = ok ? std::string() : processor.GetErrorText();
        else
            EXPECT_TRUE(ok) << processor.GetErrorText();
        return tiledtest::Rows(tiledtest::ReadAll(product));
    }

    CRGBChefDlgSettings settings;
    std::vector<std::unique_ptr<FakeSource>> sources;
    CImageDoc documents[3];
    CImageCharacteristics characteristics[3];
    std::vector<TRGBChefInputPlane> planes;
    uint64_t lockTimeoutMs = 0; // 0: the processor's own
};

TEST(RGBChefComponent, ClampsAndTruncates)
{
    const std::pair<double, int> cases[] = {{-3, 0},        {254.7, 254},
                                            {300, 255},     {0.99, 0},
                                            {255, 255},     {std::numeric_limits<double>::quiet_NaN(), 0},
                                            {-INFINITY, 0}, {INFINITY, 255}};
    for (auto [value, want] : cases)
        EXPECT_EQ(CRGBChefProcessor::ToComponent(value), want) << value;
}

TEST_F(RGBChefProcessorTest, EveryPixelIsTheFormulasAtTheSourcePixelsUnderIt)
{
    SetFormulas("result=pixel(grey)*2-40", "result=pixel(red)+pixel(blue)*0.5", "result=pixel(grey)*1.01");
    const std::vector<uint8_t> one = Run(1);
    const std::vector<uint8_t> many = Run(4);
    EXPECT_EQ(one, many);

    CCartographicNavigation map = settings.m_mapOption.Navigation;
    const int w = map.GetImageWidth(), h = map.GetImageHeight();
    ASSERT_EQ(one.size(), size_t(w) * size_t(h) * 4);
    int outside[3] = {}, clampedHigh = 0, clampedLow = 0;
    // Positions and source pixels for pyproj: one line per product pixel of a sample.
    std::ostringstream sample;
    sample.precision(12);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double lat = 0, lon = 0;
            ASSERT_TRUE(map.ImageToLatLon(x, y, &lat, &lon));
            lat = double(float(lat)), lon = double(float(lon));
            double want[3] = {};
            bool inside[3] = {};
            int at[3][2] = {};
            for (int i = 0; i < 3; ++i) {
                FakeSource& s = *sources[size_t(i)];
                inside[i] = s.LatLonToPixel(lat, lon, &at[i][0], &at[i][1]);
                if (!inside[i]) {
                    ++outside[i];
                    continue;
                }
                const uint32_t v = s.Expected(at[i][0], at[i][1]);
                const double r = v >> 16 & 0xFF, b = v & 0xFF;
                want[i] = i == 0 ? r * 2 - 40 : i == 1 ? r + b * 0.5 : r * 1.01;
            }
            const uint8_t* p = &one[(size_t(y) * size_t(w) + size_t(x)) * 4];
            for (int i = 0; i < 3; ++i) {
                const int component = p[2 - i];
                const int expected = inside[i] ? int(std::trunc(std::clamp(want[i], 0.0, 255.0))) : 0;
                ASSERT_EQ(component, expected) << "plane " << i << " at " << x << "," << y;
                clampedHigh += inside[i] && want[i] > 255;
                clampedLow += inside[i] && want[i] < 0;
            }
            ASSERT_EQ(p[3], 255);
            if ((x * 7 + y * 3) % 23 == 0)
                sample << x << ' ' << y << ' ' << lat << ' ' << lon << ' ' << at[0][0] << ' ' << at[0][1]
                       << ' ' << at[1][0] << ' ' << at[1][1] << ' ' << inside[0] << inside[1] << '\n';
        }
    }
    EXPECT_EQ(outside[0], 0);
    EXPECT_GT(outside[2], 100); // the blue source covers part of the map only
    EXPECT_GT(outside[1], 0);
    EXPECT_GT(clampedHigh, 0);
    EXPECT_GT(clampedLow, 0);

    // The positions and source pixels agree with PROJ.
    REQUIRE_PYTHON_MODULES("pyproj");
    const std::string file = testutil::MakeTempDir("rgbpy") + "/sample.txt";
    const std::string text = sample.str();
    testutil::WriteFileBytes(file, std::vector<uint8_t>(text.begin(), text.end()));
    auto grid = [](const CCartographicNavigation& n) {
        return plat::Format("%.17g %.17g %d %d %.17g", n.m_falseEasting * 1000, n.m_falseNorthing * 1000,
                            n.m_referenceColumn, n.m_referenceLine, n.m_pixelSize * 1000);
    };
    const std::string wgs84 = " +a=6378137 +b=6356752.314245 +no_defs";
    std::string out;
    ASSERT_EQ(testutil::RunPython(
                  R"(
import math, sys
from pyproj import Proj
# A projection with its false easting and northing, and its grid: reference pixel and pixel size.
def grid(proj, args):
    fe, fn, rc, rl, p = (float(v) for v in args.split())
    return Proj(proj + ' +x_0=%r +y_0=%r' % (fe, fn)), (rc, rl, p)
m, mg = grid(sys.argv[2], sys.argv[3])
sources = [grid(sys.argv[4], sys.argv[5]), grid(sys.argv[6], sys.argv[7])]
worst = 0.0; wrong = 0; count = 0
for line in open(sys.argv[1]):
    x, y, lat, lon, c0, l0, c1, l1, flags = line.split()
    rc, rl, p = mg
    plon, plat = m((int(x) - rc) * p, (rl - int(y)) * p, inverse=True)
    worst = max(worst, abs(plat - float(lat)), abs(plon - float(lon)))
    for i, (proj, (rc, rl, p)) in enumerate(sources):
        if flags[i] != '1':
            continue
        X, Y = proj(float(lon), float(lat))
        # A source pixel is the cell centred on its whole position.
        c = math.floor(X / p + 0.5) + rc; l = math.floor(-Y / p + 0.5) + rl
        count += 1
        if (c, l) != (int([c0, c1][i]), int([l0, l1][i])):
            wrong += 1
print(worst, wrong, count)
)",
                  {file, "+proj=stere +lat_0=90 +lat_ts=60 +lon_0=10" + wgs84, grid(map),
                   "+proj=eqc +lat_ts=45 +lon_0=10 +R=6370997 +no_defs", grid(sources[0]->Navigation),
                   "+proj=lcc +lat_1=40 +lat_2=60 +lat_0=50 +lon_0=15" + wgs84, grid(sources[1]->Navigation)},
                  &out),
              0)
        << out;
    std::istringstream in(out);
    double worst = 1;
    int wrong = -1, count = 0;
    in >> worst >> wrong >> count;
    EXPECT_LT(worst, 1e-5) << out;
    EXPECT_GT(count, 200) << out;
    EXPECT_EQ(wrong, 0) << out;
}

// The interpolated positions give the very pixels of the exact look-ups, also
// where the positions are not smooth: a pole inside the map, seams at the
// dateline and opposite it, and source edges crossing the map.
TEST_F(RGBChefProcessorTest, InterpolatedPositionsGiveTheExactPixels)
{
    CCartographicNavigation polar = Map(6, 12, 60.0, 30.0, 0, 0, 230, 170, 21.0); // the pole in the middle
    CCartographicNavigation across =
        Map(17, 19, 45.0, 180.0, 0, 0, 260, 120, 9.0); // 52-86 N over the dateline
    across.m_falseNorthing = -7670.0;
    CCartographicNavigation world = Map(17, 19, 45.0, 180.0, 0, 0, 620, 40, 45.0); // its seam at 0 E
    world.m_falseNorthing = -7780.0;
    CCartographicNavigation lambert = Map(4, 12, 70.0, 175.0, 60.0, 80.0, 300, 260, 7.0);
    CCartographicNavigation stere = Map(6, 12, 70.0, -170.0, 0, 0, 200, 190, 11.0); // the pole inside
    struct Case {
        const char* name;
        CCartographicNavigation map;
    } cases[] = {{"pole in the map", polar}, {"dateline", across}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.m_mapOption.Navigation = c.map;
        sources.clear();
        sources.push_back(std::make_unique<FakeSource>(world, 8));
        sources.push_back(std::make_unique<FakeSource>(lambert, 32));
        sources.push_back(std::make_unique<FakeSource>(stere, 8));
        for (int i = 0; i < 3; ++i)
            planes[size_t(i)].View = sources[size_t(i)].get();
        SetFormulas("result=pixel(grey)", "result=pixel(red)*0.5+pixel(blue)*0.5", "result=pixel(grey)");
        const std::vector<uint8_t> fast = Run(2);
        for (auto& source : sources)
            source->Smooth = false;
        const std::vector<uint8_t> exact = Run(2);
        size_t covered = 0;
        tiledtest::ExpectSameProducts(fast, exact, &covered);
        EXPECT_GT(covered, fast.size() / 8); // the sources cover much of the map
    }
}

// Maps finer than their sources, where most positions come from tie points:
// every product pixel is still the source pixel under its own position, and
// few positions are looked up one by one. A map with a column scale holds
// each position in two columns: its positions are looked up one by one.
TEST_F(RGBChefProcessorTest, FineMapsGiveTheSourcePixelOfEveryPosition)
{
    CCartographicNavigation polar = Map(6, 12, 60.0, 10.0, 0, 0, 700, 260, 2.0);
    polar.AdjustFalseNorthing();
    CCartographicNavigation mercator = Map(5, 12, 60.0, 10.0, 0, 0, 600, 200, 1.5);
    mercator.AdjustFalseNorthing();
    CCartographicNavigation scaled = polar;
    scaled.m_width = 350;
    scaled.m_referenceColumn = 175;
    scaled.m_pixelSize = 4.0;
    scaled.m_columnScale = 2.0;
    // Wider and taller than a tile: rows cross from tile to tile.
    CCartographicNavigation eqc = Map(17, 19, 45.0, 10.0, 0, 0, 1000, 700, 2.0);
    eqc.m_falseNorthing = -6670.0;
    CCartographicNavigation stere = Map(6, 12, 60.0, 0.0, 0, 0, 300, 200, 4.0); // covers part of the map
    stere.AdjustFalseNorthing();
    sources.clear();
    sources.push_back(std::make_unique<FakeSource>(eqc, 8));
    sources.push_back(std::make_unique<FakeSource>(Map(4, 12, 60.0, 10.0, 50.0, 70.0, 500, 300, 3.0), 32));
    sources.push_back(std::make_unique<FakeSource>(stere, 8));
    for (int i = 0; i < 3; ++i)
        planes[size_t(i)].View = sources[size_t(i)].get();
    SetFormulas("result=pixel(grey)", "result=pixel(red)", "result=pixel(grey)");
    struct Case {
        const char* name;
        CCartographicNavigation map;
        bool interpolated;
    } cases[] = {
        {"polar stereographic", polar, true}, {"Mercator", mercator, true}, {"scaled", scaled, false}};
    sources[1]->NoRecordEvery = 7; // and some source pixels have no record: they give 0
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.m_mapOption.Navigation = c.map;
        for (auto& source : sources)
            source->exactLookups = 0;
        const std::vector<uint8_t> bytes = Run(3);
        const int w = c.map.GetImageWidth(), h = c.map.GetImageHeight();
        ASSERT_EQ(bytes.size(), size_t(w) * size_t(h) * 4);
        const size_t lookups =
            size_t(sources[0]->exactLookups + sources[1]->exactLookups + sources[2]->exactLookups);
        int inside[3] = {};
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                double lat = 0, lon = 0;
                ASSERT_TRUE(c.map.ImageToLatLon(x, y, &lat, &lon));
                const uint8_t* p = &bytes[(size_t(y) * size_t(w) + size_t(x)) * 4];
                for (int i = 0; i < 3; ++i) {
                    FakeSource& s = *sources[size_t(i)];
                    int sx = 0, sy = 0;
                    const bool in = s.LatLonToPixel(double(float(lat)), double(float(lon)), &sx, &sy);
                    inside[i] += in;
                    const bool record = in && !(s.NoRecordEvery && (sx + sy) % s.NoRecordEvery == 0);
                    ASSERT_EQ(p[2 - i], record ? s.Expected(sx, sy) >> 16 & 0xFF : 0)
                        << "plane " << i << " at " << x << "," << y;
                }
            }
        EXPECT_GT(inside[0], w * h / 2);
        EXPECT_GT(inside[1], w * h / 2);
        EXPECT_GT(inside[2], w * h / 4);
        EXPECT_LT(inside[2], w * h);
        if (c.interpolated)
            EXPECT_LT(lookups, size_t(w) * size_t(h) * 3 / 10);
        else
            EXPECT_EQ(lookups, size_t(w) * size_t(h) * 3);
    }
}

// The colour handed to the pixel information is the source pixel's (an 8-bit
// value in red, green and blue) with 255 in the fourth byte, whatever the
// data image holds there.
TEST_F(RGBChefProcessorTest, PixelInformationGetsTheOpaqueColour)
{
    SetFormulas("result=pixel(grey)", "result=pixel(red)", "result=pixel(grey)");
    Run(2);
    for (size_t i = 0; i < sources.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GT(sources[i]->handed.load(), 0);
        EXPECT_EQ(sources[i]->handedOtherThanOpaque.load(), 0);
    }
}

// Cancel keeps the tiles already done and leaves the one in hand as it was.
TEST_F(RGBChefProcessorTest, CancelKeepsWholeTilesOnly)
{
    CCartographicNavigation map = Map(6, 12, 60.0, 10.0, 0, 0, 1100, 600, 2.0); // 3 x 2 tiles
    map.AdjustFalseNorthing();
    settings.m_mapOption.Navigation = map;
    SetFormulas("result=pixel(grey)+1", "result=pixel(red)+1", "result=pixel(grey)+1");
    auto run = [&](CancellingDialog* dialog, bool* cancelled) {
        CTiledImage product(testutil::MakeTempDir("rgbc"));
        EXPECT_TRUE(product.Create(map.GetImageWidth(), map.GetImageHeight(), 32));
        CTiledImageProgressDlgProgressNotification progress(dialog, 1);
        CRGBChefProcessor processor;
        processor.SetInputPlanes(&planes);
        processor.SetProcessorCount(1);
        processor.Run(nullptr, &product, &settings, &progress, 1);
        *cancelled = processor.IsCancelled();
        return tiledtest::ReadAll(product);
    };
    CancellingDialog whole;
    bool cancelled = true;
    const plat::Dib all = run(&whole, &cancelled);
    EXPECT_FALSE(cancelled);
    CancellingDialog cut;
    cut.cancelAfter = whole.positions / 2;
    const plat::Dib part = run(&cut, &cancelled);
    EXPECT_TRUE(cancelled);
    CTiledImage layout(testutil::MakeTempDir("rgbl"));
    ASSERT_TRUE(layout.Create(map.GetImageWidth(), map.GetImageHeight(), 32));
    int done = 0, untouched = 0;
    for (int t = 0; t < layout.GetTileCount(); ++t) {
        const plat::DibRect r = layout.GetTileRect(t);
        bool same = true, blank = true;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) {
                same = same && part.GetPixel32(x, y) == all.GetPixel32(x, y);
                blank = blank && (part.GetPixel32(x, y) & 0xFFFFFFu) == 0;
            }
        EXPECT_TRUE(same || blank) << "tile " << t << " is partly done";
        done += same && !blank;
        untouched += blank && !same;
    }
    EXPECT_GT(done, 0);
    EXPECT_GT(untouched, 0);
}

// An orthographic map wider than the earth's disc: its corners have no
// position and keep the product's bytes as they were, alpha included; every
// point of the disc is written.
TEST_F(RGBChefProcessorTest, MapPixelsWithoutAPositionKeepTheirBytes)
{
    const int w = 90, h = 70;
    const double km = 200.0; // 18 000 by 14 000 km: the disc's 12 742 km and corners beyond
    settings.m_mapOption.Navigation = Map(14, 19, 60.0, 10.0, 0, 0, w, h, km);
    // One source over the whole globe for all three planes; none of the
    // pixels that the map's positions fall on is zero in all planes (no data).
    sources[0] = std::make_unique<FakeSource>(Map(17, 19, 0.0, 0.0, 0, 0, 420, 210, 100.0), 32);
    for (auto& plane : planes)
        plane.View = sources[0].get();
    SetFormulas("result=200", "result=100", "result=50");
    const uint32_t fill = 0x2A5B6C7Du; // bytes 7D 6C 5B 2A
    const std::vector<uint8_t> bytes = Run(2, nullptr, fill);
    ASSERT_EQ(bytes.size(), size_t(w) * size_t(h) * 4);
    int off = 0, on = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // A map pixel's plane position from the reference pixel; the
            // orthographic inverse exists within the sphere's radius (6371 km).
            const double px = (x - w / 2) * km, py = (h / 2 - y) * km;
            const double rho = std::hypot(px, py);
            const uint8_t* p = &bytes[(size_t(y) * size_t(w) + size_t(x)) * 4];
            const std::vector<uint8_t> got(p, p + 4);
            if (rho > 6400.0) {
                ASSERT_EQ(got, std::vector<uint8_t>({0x7D, 0x6C, 0x5B, 0x2A})) << x << "," << y;
                ++off;
            } else if (rho < 6350.0) {
                ASSERT_EQ(got, std::vector<uint8_t>({50, 100, 200, 255})) << x << "," << y;
                ++on;
            }
        }
    EXPECT_GT(off, 1000);
    EXPECT_GT(on, 3000);
}

TEST_F(RGBChefProcessorTest, PlanesOnOneSourceShareItsRecordAndEqualFormulasShareValues)
{
    planes[1] = planes[0];
    planes[2] = planes[0];
    SetFormulas("result=pixel(grey)", "result=pixel(grey)", "result=255-pixel(grey)+ltngflashes()");
    settings.m_lightningReadoutSize = 3;
    const std::vector<uint8_t> bytes = Run(2);
    int covered = 0;
    for (size_t i = 0; i < bytes.size(); i += 4) {
        ASSERT_EQ(bytes[i + 2], bytes[i + 1]);
        if (bytes[i] == 0 && bytes[i + 2] == 0)
            continue; // off the source
        ASSERT_EQ(int(bytes[i]), 255 - bytes[i + 2]) << i;
        ++covered;
    }
    EXPECT_GT(covered, 1000);
    EXPECT_EQ(sources[0]->lastHalfSize, 3);
    SetFormulas("result=pixel(grey)", "result=pixel(grey)", "result=255-pixel(grey)");
    Run(1);
    EXPECT_EQ(sources[0]->lastHalfSize, 0);
}

TEST_F(RGBChefProcessorTest, SourcesWiderThanSixteenBitsKeepTheirColumns)
{
    // A source 40 000 pixels wide whose part under the map lies beyond column 32 767.
    CCartographicNavigation wide = Map(17, 19, 45.0, 10.0, 0, 0, 40000, 80, 0.5);
    wide.m_referenceColumn = 39000;
    wide.m_referenceLine = 40;
    wide.m_falseNorthing = -6666.0;
    sources[0] = std::make_unique<FakeSource>(wide, 8);
    for (auto& plane : planes)
        plane.View = sources[0].get();
    CCartographicNavigation map = Map(6, 12, 60.0, 10.0, 0, 0, 20, 20, 1.0);
    map.AdjustFalseNorthing();
    settings.m_mapOption.Navigation = map;
    SetFormulas("result=pixel(grey)", "result=pixel(grey)", "result=pixel(grey)");
    const std::vector<uint8_t> bytes = Run(1);
    int beyond = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            double lat = 0, lon = 0;
            ASSERT_TRUE(map.ImageToLatLon(x, y, &lat, &lon));
            int sx = 0, sy = 0;
            ASSERT_TRUE(sources[0]->LatLonToPixel(double(float(lat)), double(float(lon)), &sx, &sy));
            beyond += sx > 32767;
            ASSERT_EQ(bytes[(size_t(y) * 20 + size_t(x)) * 4 + 2], tiledtest::Pattern8(sx, sy))
                << x << "," << y;
        }
    EXPECT_EQ(beyond, 400);
}

TEST_F(RGBChefProcessorTest, BadInputStopsWithTheReason)
{
    std::string error;
    SetFormulas("result=pixel(grey)", "result=(", "result=1");
    Run(2, &error);
    EXPECT_NE(error.find("line 1"), std::string::npos) << error;
    SetFormulas("result=1", "result=1", "result=1");
    planes[2].View = nullptr;
    Run(1, &error);
    EXPECT_EQ(error, "The blue plane view could not be obtained");
}

// A source data image that another user keeps locked makes the run give up
// after the time-out and name the plane; once free, the same run succeeds.
TEST_F(RGBChefProcessorTest, ASourceLockedTooLongStopsTheRun)
{
    SetFormulas("result=pixel(grey)", "result=pixel(red)", "result=pixel(grey)");
    lockTimeoutMs = 50;
    CTiledImage& green = sources[1]->Image;
    ASSERT_TRUE(green.Lock(0));
    std::string error;
    const auto started = std::chrono::steady_clock::now();
    Run(2, &error);
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    green.Unlock();
    EXPECT_EQ(error, "The green plane cache could not be created");
    EXPECT_GE(waited, 0.05);
    Run(2, &error);
    EXPECT_EQ(error, "");
}

TEST(RGBProductDayNight, CornersAgreeWithPyorbital)
{
    REQUIRE_PYTHON_MODULES("pyorbital");
    CCartographicNavigation map = Map(6, 12, 60.0, 10.0, 0, 0, 400, 300, 10.0);
    map.AdjustFalseNorthing();
    // Noon, midnight and the morning terminator over northern Europe in March and June.
    const int64_t times[] = {1710763200, 1710720000, 1710741600, 1718881200, 1710738000};
    std::ostringstream lines;
    const int w = map.GetImageWidth(), h = map.GetImageHeight();
    for (auto [x, y] : {std::pair{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}}) {
        double lat = 0, lon = 0;
        ASSERT_TRUE(map.ImageToLatLon(x, y, &lat, &lon));
        lines << plat::Format("%.10f %.10f\n", lat, lon);
    }
    std::vector<std::string> args;
    const std::string file = testutil::MakeTempDir("dn") + "/corners.txt";
    const std::string text = lines.str();
    testutil::WriteFileBytes(file, std::vector<uint8_t>(text.begin(), text.end()));
    args.push_back(file);
    for (int64_t t : times)
        args.push_back(std::to_string(t));
    std::string out;
    ASSERT_EQ(testutil::RunPython(R"(
import sys, datetime
from pyorbital import astronomy
corners = [tuple(map(float, l.split())) for l in open(sys.argv[1])]
for t in sys.argv[2:]:
    # Our sun position takes whole minutes.
    when = datetime.datetime.fromtimestamp(int(t) // 60 * 60, datetime.timezone.utc).replace(tzinfo=None)
    z = [astronomy.sun_zenith_angle(when, lon, lat) for lat, lon in corners]
    print(int(any(v < 90 for v in z)), int(any(v >= 90 for v in z)))
)",
                                  args, &out),
              0)
        << out;
    std::istringstream in(out);
    int mixed = 0;
    for (int64_t t : times) {
        int day = -1, night = -1;
        in >> day >> night;
        bool ourDay = false, ourNight = false;
        ASSERT_TRUE(ExamineDayNight(map, t, &ourDay, &ourNight));
        EXPECT_EQ(ourDay, day == 1) << t;
        EXPECT_EQ(ourNight, night == 1) << t;
        mixed += ourDay && ourNight;
    }
    EXPECT_GT(mixed, 0); // the terminator case is among them

    TRGBRecipe dayOnly;
    dayOnly.ApplicableToNighttime = 0;
    dayOnly.ApplicableToPartial = 0;
    EXPECT_NE(GetDayNightQuestion(dayOnly, false, true)
                  .find("applicable to daytime data, but the map area will be "
                        "entirely nighttime"),
              std::string::npos);
    EXPECT_NE(GetDayNightQuestion(dayOnly, true, true)
                  .find("entirely daytime data, but the map area will be "
                        "partially daytime and nighttime"),
              std::string::npos);
    EXPECT_EQ(GetDayNightQuestion(dayOnly, true, false), "");
    EXPECT_EQ(GetDayNightQuestion(TRGBRecipe(), true, true), "");
}

// A corner whose sun stands exactly on the horizon (zenith 90 degrees) is night.
TEST(RGBProductDayNight, AZenithOfNinetyDegreesIsNight)
{
    CCartographicNavigation map = Map(6, 12, 60.0, 10.0, 0, 0, 40, 30, 10.0);
    map.AdjustFalseNorthing();
    const struct {
        std::vector<double> zeniths; // at the four corners, in the order they are examined
        bool day, night;
    } cases[] = {
        {{90.0, 90.0, 90.0, 90.0}, false, true},
        {{89.999, 89.999, 89.999, 89.999}, true, false},
        {{90.0, 89.999, 90.0, 90.0}, true, true},
        {{120.0, 90.0, 100.0, 90.0}, false, true},
    };
    for (const auto& c : cases) {
        size_t asked = 0;
        bool day = false, night = false;
        ASSERT_TRUE(ExamineDayNight(
            map, [&](double, double) { return c.zeniths.at(asked++); }, &day, &night));
        EXPECT_EQ(day, c.day) << c.zeniths[0] << " " << c.zeniths[1];
        EXPECT_EQ(night, c.night) << c.zeniths[0] << " " << c.zeniths[1];
    }
}

} // namespace

}  // namespace rgb_chef_processor_test
}  // namespace
