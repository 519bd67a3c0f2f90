// The elevation grid reader, the atlas colours and the DEM mask over a
// map-projected picture against the cells nearest the positions PROJ gives.
#include "processing/DEMMask.h"

#include "common/TestUtil.h"
#include "documents/TiledImage.h"
#include "documents/TiledTestUtil.h"
#include "navigation/CartographicNavigation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The pass: a north polar stereographic map (true scale at 70N, 160E down
// the image, 25 km pixels, the pole at column 300, line 20) that reaches from
// beyond the pole down to about 25N and crosses the date line. Pixel (5, 5) is
// given no position.
constexpr int kPoleColumn = 300, kPoleLine = 20;
constexpr double kPixelKm = 25.0;

std::unique_ptr<CCartographicNavigation> PassNavigation(int w, int h)
{
    auto nav = std::make_unique<CCartographicNavigation>();
    nav->m_projectionCode = 6;
    nav->m_spheroidCode = 12;
    nav->m_originLatitude = 70;
    nav->m_centralMeridian = 160;
    nav->m_width = w;
    nav->m_height = h;
    nav->m_pixelSize = kPixelKm;
    nav->m_referenceColumn = kPoleColumn;
    nav->m_referenceLine = kPoleLine;
    return nav;
}

// A grid of 1/2 degree cells over 80N..20S, 120E..160W with 32-bit cells well
// beyond 16 bits, an empty value and a divisor of 10; then, for every pixel of
// the map, the value of the cell nearest the position PROJ gives for it (or
// the marker for none, or another where PROJ's position lies so close to the
// edge between two cells that the last bits of the two projection codes
// decide).
const char* kGridAndReference = R"PY(
import sys
import numpy as np
from pyproj import Proj
path, w, h, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
pole_column, pole_line, pixel_km = int(sys.argv[5]), int(sys.argv[6]), float(sys.argv[7])
rows, cols, spacing, top, left, divisor, empty = 200, 160, 1800, 80, 120, 10, -9999
r, c = np.mgrid[0:rows, 0:cols]
metres = ((r * 37 + c * 53) % 400 - 150) * 250  # -37500 .. 62250 m
metres[(r + c) % 17 == 0] = empty
cells = (metres * divisor).astype('<i4')
header = np.zeros(32, '<i4')
header[0], header[1], header[2] = 1000000001, 128, 1
header[3], header[6], header[7] = top, spacing, rows
header[8], header[11], header[12] = left, spacing, cols
header[15], header[16], header[17], header[18] = -1, divisor, empty, 4
open(path, 'wb').write(header.tobytes() + cells.tobytes())
proj = Proj('+proj=stere +lat_0=90 +lat_ts=70 +lon_0=160 +a=6378137 +b=6356752.314245')
y, x = np.mgrid[0:h, 0:w].astype(np.float64)
lon, lat = proj((x - pole_column) * pixel_km * 1000.0, -(y - pole_line) * pixel_km * 1000.0, inverse=True)
lon, lat = np.asarray(lon), np.asarray(lat)
per = 60.0 / (spacing / 60.0)
lonp = np.where(lon < 0, lon + 360.0, lon) - left
lonp = np.where(lonp >= 360.0, lonp - 360.0, lonp)
fy, fx = (top - lat) * per, lonp * per
def nearest(v, n):
    i = np.floor(np.maximum(v, 0)).astype(np.int64)
    i = np.where((v - i >= 0.5) & (i + 1 < n), i + 1, i)
    return np.where((v > -0.5) & (v < n), i, -1)
def on_edge(v):
    return np.abs(v - np.floor(v) - 0.5) < 1e-5
ry, cx = nearest(fy, rows), nearest(fx, cols)
inside = (ry >= 0) & (cx >= 0)
value = np.full((h, w), 2**31 - 1, np.int64)  # marker: no cell
value[inside] = metres[ry[inside], cx[inside]]
value[value == empty] = 2**31 - 1
value[on_edge(fy) | on_edge(fx)] = 2**31 - 2  # marker: undecided
value[5, 5] = 2**31 - 1
open(out, 'wb').write(value.astype('<i4').tobytes())
)PY";

void WriteHeader(const std::string& path, const std::vector<std::pair<int, int32_t>>& fields,
                 size_t cellBytes)
{
    std::vector<uint8_t> bytes(128 + cellBytes, 0);
    const auto put = [&](int offset, int32_t v) { std::memcpy(bytes.data() + offset, &v, 4); };
    put(0, 1000000001);
    put(4, 128);
    put(8, 1);
    put(12, 10);
    put(24, 3600);
    put(28, 2);
    put(32, 0);
    put(44, 3600);
    put(48, 3);
    put(60, -1);
    put(64, 1);
    put(68, -32768);
    put(72, 2);
    for (auto [offset, v] : fields)
        put(offset, v);
    testutil::WriteFileBytes(path, bytes);
}

uint32_t Pixel(plat::COLORREF c)
{
    return 0xFF000000u | (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
}

} // namespace

TEST(DEMMaskTest, DamagedGridsAreRefusedWithTheReason)
{
    const std::string dir = testutil::MakeTempDir("dem");
    struct Case {
        const char* what;
        std::vector<std::pair<int, int32_t>> fields;
        size_t cells;
        bool ok;
    } cases[] = {
        {"good", {}, 12, true},
        {"32-bit cells", {{72, 4}}, 24, true},
        {"version 2", {{8, 2}}, 12, false},
        {"cell size 3", {{72, 3}}, 18, false},
        {"field 60 zero", {{60, 0}}, 12, false},
        {"field 60 positive", {{60, 5}}, 12, false},
        {"wrong magic", {{0, 7}}, 12, false},
        {"divisor zero", {{64, 0}}, 12, false},
        {"no rows", {{28, 0}}, 12, false},
        {"spacing zero", {{44, 0}}, 12, false},
        {"cells cut short", {}, 11, false},
        {"huge grid", {{28, 0x7FFFFFFF}, {48, 0x7FFFFFFF}}, 12, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir + "/grid.g98";
        WriteHeader(path, c.fields, c.cells);
        CDEMDataSet grid;
        std::string error;
        EXPECT_EQ(grid.Open(path, &error), c.ok);
        EXPECT_EQ(error, c.ok ? "" : "The format of the data set \"" + path + "\" is not supported");
    }
    CDEMDataSet missing;
    std::string error;
    EXPECT_FALSE(missing.Open(dir + "/none.g98", &error));
    EXPECT_EQ(error.rfind("The data set \"" + dir + "/none.g98\" could not be opened - ", 0), 0u) << error;
}

TEST(DEMMaskTest, CellsAreNearestInsideTheGridAndNoneOutside)
{
    const std::string dir = testutil::MakeTempDir("dem");
    const std::string path = dir + "/grid.g98";
    // Two rows of three 1-degree cells from 10N, 0E; 32-bit cells.
    WriteHeader(path, {{72, 4}, {64, 2}, {68, -5}}, 24);
    std::vector<uint8_t> bytes = testutil::ReadFileBytes(path);
    const int32_t cells[6] = {100000, -100000, 7, -10, 40000, 2};
    std::memcpy(bytes.data() + 128, cells, sizeof cells);
    testutil::WriteFileBytes(path, bytes);
    CDEMDataSet grid;
    std::string error;
    ASSERT_TRUE(grid.Open(path, &error)) << error;
    struct Case {
        double lat, lon;
        int found;
        int32_t value;
    } cases[] = {
        {10.0, 0.0, 0, 50000},  // 32 bits kept, divided by 2
        {10.2, 1.1, 0, -50000}, // nearest cell
        {9.4, 1.0, 0, 20000},   // rounds to the second row
        {9.0, 2.4, 0, 1},       // the last row and column
        {8.2, 2.0, 0, 1},       // half a cell past the last row still finds it
        {10.0, 2.0, 0, 3},      // integer division
        {9.0, 0.0, 1, 0},       // empty after the divisor (-10 / 2)
        {10.6, 0.0, 1, 0},      // north of the grid
        {7.0, 0.0, 1, 0},       // south of it
        {10.0, 5.0, 1, 0},      // east of it
        {10.0, -1.0, 1, 0},     // west of it (359E)
        {NAN, 0.0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lat) + " " + std::to_string(c.lon));
        int32_t v = 0;
        EXPECT_EQ(grid.ValueAt(c.lat, c.lon, &v, &error), c.found);
        if (c.found == 0) {
            EXPECT_EQ(v, c.value);
        }
    }
}

// A row wider than the row cache (here 20 MB of 32-bit cells) is read a cell
// at a time rather than allocated whole, whatever width the file claims.
TEST(DEMMaskTest, RowsWiderThanTheCacheAreReadCellByCell)
{
    const std::string dir = testutil::MakeTempDir("dem");
    const std::string path = dir + "/wide.g98";
    const int32_t columns = 5000000;
    WriteHeader(path, {{72, 4}, {28, 1}, {24, 1}, {44, 1}, {48, columns}}, 0);
    std::filesystem::resize_file(path, 128 + uint64_t(columns) * 4);
    std::vector<uint8_t> bytes = testutil::ReadFileBytes(path);
    const int32_t value = 1234;
    std::memcpy(bytes.data() + 128 + 1800 * 4, &value, 4); // 0.5 degrees east
    testutil::WriteFileBytes(path, bytes);
    CDEMDataSet grid;
    std::string error;
    ASSERT_TRUE(grid.Open(path, &error)) << error;
    int32_t v = 0;
    ASSERT_EQ(grid.ValueAt(10.0, 0.5, &v, &error), 0) << error;
    EXPECT_EQ(v, value);
    EXPECT_EQ(grid.ValueAt(10.0, 0.25, &v, &error), 0) << error;
    EXPECT_EQ(v, 0);
}

TEST(DEMMaskTest, AtlasColoursAndGradients)
{
    struct Case {
        int height;
        plat::COLORREF colour;
    } cases[] = {
        {-1, plat::RGB(240, 240, 255)},    {25, plat::RGB(0, 144, 0)},        {50, plat::RGB(0, 160, 0)},
        {7001, plat::RGB(255, 255, 255)},  {70000, plat::RGB(255, 255, 255)}, {-10001, plat::RGB(0, 0, 0)},
        {-70000, plat::RGB(0, 0, 0)},      {-4000, plat::RGB(96, 96, 255)},   {-3000, plat::RGB(128, 128, 255)},
        // Where two bands meet the first holds the height: -4001 lies 999/1000 of the way
        // through -5000..-4000, -3001 1000/1001 of the way through -4001..-3000.
        {-4001, plat::RGB(95, 95, 255)},   {-3001, plat::RGB(127, 127, 255)}, {-1000, plat::RGB(192, 192, 255)},
        {-1001, plat::RGB(191, 191, 255)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CDEMMaskProcessor::GetAtlasColour(c.height), c.colour) << c.height;
    // All values equal: colour 1 towards colour 2 gives colour 1, the other way colour 2.
    const plat::COLORREF a = plat::RGB(10, 20, 30), b = plat::RGB(200, 100, 0);
    EXPECT_EQ(InterpolateColour(5, a, b, true, 5, 5), a);
    EXPECT_EQ(InterpolateColour(5, a, b, false, 5, 5), b);
    EXPECT_EQ(InterpolateColour(10, a, b, true, 0, 10), b);
    EXPECT_EQ(InterpolateColour(5, a, b, true, 0, 10), plat::RGB(105, 60, 15));
}

TEST(DEMMaskTest, PassPixelsTakeTheColourOfTheirNearestCell)
{
    REQUIRE_PYTHON_MODULES("numpy", "pyproj");
    const std::string dir = testutil::MakeTempDir("dem");
    constexpr int kW = 600, kH = 300;
    std::filesystem::create_directories(dir + "/DEM");
    const std::string grid = dir + "/DEM/Globe.g98", expected = dir + "/expected.raw";
    std::string out;
    ASSERT_EQ(testutil::RunPython(kGridAndReference,
                                  {grid, std::to_string(kW), std::to_string(kH), expected,
                                   std::to_string(kPoleColumn), std::to_string(kPoleLine),
                                   std::to_string(kPixelKm)},
                                  &out),
              0)
        << out;
    const std::vector<uint8_t> raw = testutil::ReadFileBytes(expected);
    ASSERT_EQ(raw.size(), size_t(kW) * kH * 4);
    std::vector<int32_t> cell(size_t(kW) * kH);
    std::memcpy(cell.data(), raw.data(), raw.size());

    std::string text;
    ASSERT_TRUE(DescribeDEMDataSet(dir, "Globe", &text));
    EXPECT_EQ(text, "Matrix size 160 x 200, top left at 120\xC2\xB0"
                    "E, 80\xC2\xB0N\r\nLongitude resolution 30.0, latitude resolution 30.0 (minutes of arc)");
    EXPECT_EQ(ListDEMDataSets(dir), std::vector<std::string>{"Globe"});

    constexpr uint32_t kGrey = 0xFF404040u;
    constexpr int32_t kNoCell = 0x7FFFFFFF, kUndecided = 0x7FFFFFFE;
    struct Fill {
        const char* what;
        int landType, seaType, workers;
    } fills[] = {{"atlas land, solid sea", 2, 0, 4}, {"graduated both", 1, 1, 3}};
    for (const Fill& f : fills) {
        SCOPED_TRACE(f.what);
        CTiledImage image{testutil::MakeTempDir("demv")};
        ASSERT_TRUE(image.Create(kW, kH, 32));
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                image.SetPixelRGB(x, y, kGrey);
        TDEMMaskRun run;
        run.Settings.DataSetPath = grid;
        run.Settings.LandFillType = f.landType;
        run.Settings.ApplyToSea = 1;
        run.Settings.SeaFillType = f.seaType;
        run.Settings.Blending = 0;
        const std::unique_ptr<CCartographicNavigation> nav = PassNavigation(kW, kH);
        std::mutex navigating;
        run.Positions = [&](int x, int y, double* lat, double* lon) {
            std::lock_guard<std::mutex> hold(navigating);
            return !(x == 5 && y == 5) && nav->ImageToLatLon(x, y, lat, lon);
        };
        CDEMMaskProcessor processor;
        processor.SetProcessorCount(f.workers);
        ASSERT_TRUE(processor.Run(&image, nullptr, &run, nullptr, f.workers)) << processor.GetErrorText();
        // The extremes of the whole pass, from the reference.
        int lowLand = 32767, highLand = 0, deepSea = -1, shallowSea = -32767;
        for (int32_t v : cell)
            if (v < kUndecided) {
                if (v >= 0)
                    lowLand = std::min(lowLand, int(v)), highLand = std::max(highLand, int(v));
                else
                    deepSea = std::min(deepSea, int(v)), shallowSea = std::max(shallowSea, int(v));
            }
        ASSERT_GT(highLand, 32767); // the pass sees cells beyond 16 bits
        int wrong = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const int32_t v = cell[size_t(y) * kW + x];
                if (v == kUndecided)
                    continue;
                const TDEMMaskSettings& s = run.Settings;
                uint32_t want = kGrey;
                if (v != kNoCell) {
                    plat::COLORREF c;
                    if (v >= 0)
                        c = f.landType == 2
                                ? CDEMMaskProcessor::GetAtlasColour(v)
                                : InterpolateColour(v, s.LandColour1, s.LandColour2, true, lowLand, highLand);
                    else
                        c = f.seaType == 0
                                ? s.SeaColour1
                                : InterpolateColour(v, s.SeaColour1, s.SeaColour2, true, shallowSea, deepSea);
                    want = Pixel(c);
                }
                const uint32_t got = image.GetPixelRGB(x, y);
                if (got != want && ++wrong <= 5)
                    ADD_FAILURE() << x << "," << y << ": cell " << v << " gives " << std::hex << got
                                  << " not " << want;
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(DEMMaskTest, AFailingWorkerDoesNotLeaveTheOthersWaiting)
{
    const std::string dir = testutil::MakeTempDir("dem");
    const std::string path = dir + "/grid.g98";
    // 200 x 200 half-degree cells from 80N: the cell looked up lies in the
    // last row, far past what a reader may hold buffered from opening.
    WriteHeader(path, {{12, 80}, {24, 1800}, {28, 200}, {44, 1800}, {48, 200}}, 200 * 200 * 2);
    CTiledImage image{testutil::MakeTempDir("demv")};
    ASSERT_TRUE(image.Create(900, 600, 32));
    TDEMMaskRun run;
    run.Settings.DataSetPath = path;
    run.Settings.LandFillType = 1; // needs the analysis and its barrier
    // Only the pixels of the last tile have positions, and the grid is cut
    // short before the first of them is looked up: the worker with that tile
    // fails while the others wait for its extremes.
    std::once_flag cut;
    run.Positions = [&](int x, int y, double* lat, double* lon) {
        if (x < 800 || y < 500)
            return false;
        std::call_once(cut, [&] { std::filesystem::resize_file(path, 128); });
        *lat = -19.5;
        *lon = 0.0;
        return true;
    };
    CDEMMaskProcessor processor;
    processor.SetProcessorCount(4);
    EXPECT_FALSE(processor.Run(&image, nullptr, &run, nullptr, 4));
    // Whether a worker met the cut file on opening or on reading, the run ends with the reason.
    EXPECT_NE(processor.GetErrorText().find("data set \"" + path + "\""), std::string::npos)
        << processor.GetErrorText();
}

// The view painted where the image keeps its tiles comes out as the view whose
// tiles are copied in and written back, with the data image's slice and
// pixels and the analysis's barrier, for one worker and several.
TEST(DEMMaskTest, PaintingInPlaceEqualsPaintingCopies)
{
    const std::string dir = testutil::MakeTempDir("dem");
    const std::string path = dir + "/grid.g98";
    // 200 x 200 half-degree cells from 80N, land and sea in bands, some empty.
    std::vector<uint8_t> cells(200 * 200 * 2);
    for (int r = 0; r < 200; ++r)
        for (int c = 0; c < 200; ++c) {
            const int16_t v =
                (r + c) % 19 == 0 ? int16_t(-32768) : int16_t(((r * 7 + c * 13) % 300 - 100) * 20);
            std::memcpy(cells.data() + (size_t(r) * 200 + c) * 2, &v, 2);
        }
    WriteHeader(path, {{12, 80}, {24, 1800}, {28, 200}, {44, 1800}, {48, 200}}, cells.size());
    std::vector<uint8_t> bytes = testutil::ReadFileBytes(path);
    std::memcpy(bytes.data() + 128, cells.data(), cells.size());
    testutil::WriteFileBytes(path, bytes);
    constexpr int kW = 1100, kH = 600; // 3 x 2 tiles
    CTiledImage data{testutil::MakeTempDir("demd")};
    ASSERT_TRUE(data.Create(kW, kH, 8));
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            data.SetPixel8(x, y, uint8_t(x * 3 + y * 5));
    TDEMMaskRun run;
    run.Settings.DataSetPath = path;
    run.Settings.LandFillType = 1; // graduated: the analysis first
    run.Settings.ApplyToSea = 1;
    run.Settings.SeaFillType = 2;
    run.Settings.Slice = 70;
    run.Settings.Opacity = 60;
    run.Positions = [](int x, int y, double* lat, double* lon) {
        *lat = 79.0 - y * 0.15;
        *lon = x * 0.09;
        return (x + y) % 11 != 0;
    };
    for (int workers : {1, 4}) {
        SCOPED_TRACE(workers);
        std::unique_ptr<CTiledImage> painted[2];
        for (bool inPlace : {false, true}) {
            auto& image = painted[inPlace];
            image = std::make_unique<CTiledImage>(testutil::MakeTempDir("demv"));
            ASSERT_TRUE(image->Create(kW, kH, 32));
            ASSERT_TRUE(tiledtest::FillPattern(*image));
            CDEMMaskProcessor processor;
            processor.SetFlag(true);
            if (!inPlace)
                processor.SetTilesInPlace(false);
            processor.SetProcessorCount(workers);
            ASSERT_TRUE(processor.Run(image.get(), &data, &run, nullptr, workers))
                << processor.GetErrorText();
        }
        EXPECT_TRUE(tiledtest::SameImage(*painted[0], *painted[1]));
        CTiledImage untouched{testutil::MakeTempDir("demv")};
        ASSERT_TRUE(untouched.Create(kW, kH, 32));
        ASSERT_TRUE(tiledtest::FillPattern(untouched));
        EXPECT_FALSE(tiledtest::SameImage(untouched, *painted[1]));
    }
}

// The slice paints a pixel only where the brightest of the data pixel's red,
// green and blue is at most the slice's share of 255: 30 % lets through up to
// 76 (76.5), 50 % up to 127 (127.5), 0 % black only, 100 % everything. The
// same data as 32-bit colours and as 8-bit greys of their brightest component.
TEST(DEMMaskTest, SliceLetsThroughOnlyDataPixelsNoBrighterThanItsShare)
{
    const std::string dir = testutil::MakeTempDir("dem");
    const std::string path = dir + "/grid.g98";
    // 2 x 3 one-degree cells from 10N, 0E, all land of height 0.
    WriteHeader(path, {{12, 10}, {24, 3600}, {28, 2}, {44, 3600}, {48, 3}}, 2 * 3 * 2);
    struct Data {
        int r, g, b;
    };
    const Data data[] = {{0, 0, 0},   {0, 0, 1},   {76, 0, 0},    {0, 77, 0},
                         {0, 0, 127}, {128, 0, 0}, {40, 200, 40}, {255, 255, 255}};
    constexpr int kN = int(std::size(data));
    struct Case {
        int slice;
        const char* painted; // per data pixel
    } cases[] = {{0, "10000000"}, {30, "11100000"}, {50, "11111000"}, {100, "11111111"}};
    constexpr uint32_t kGrey = 0xFF404040u, kMask = 0xFFC80A14u; // mask colour 200, 10, 20
    for (int bits : {32, 8}) {
        CTiledImage dataImage{testutil::MakeTempDir("demd")};
        ASSERT_TRUE(dataImage.Create(kN, 1, bits));
        for (int x = 0; x < kN; ++x) {
            const Data& d = data[x];
            if (bits == 32)
                ASSERT_TRUE(dataImage.SetPixelRGB(
                    x, 0, 0xFF000000u | uint32_t(d.r) << 16 | uint32_t(d.g) << 8 | uint32_t(d.b)));
            else
                ASSERT_TRUE(dataImage.SetPixel8(x, 0, uint8_t(std::max({d.r, d.g, d.b}))));
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << bits << " bits, slice " << c.slice);
            CTiledImage view{testutil::MakeTempDir("demv")};
            ASSERT_TRUE(view.Create(kN, 1, 32));
            for (int x = 0; x < kN; ++x)
                ASSERT_TRUE(view.SetPixelRGB(x, 0, kGrey));
            TDEMMaskRun run;
            run.Settings.DataSetPath = path;
            run.Settings.LandColour1 = plat::RGB(200, 10, 20);
            run.Settings.Blending = 0;
            run.Settings.Slice = c.slice;
            run.Positions = [](int, int, double* lat, double* lon) {
                *lat = 9.7;
                *lon = 1.2;
                return true;
            };
            CDEMMaskProcessor processor;
            ASSERT_TRUE(processor.Run(&view, &dataImage, &run, nullptr, 1)) << processor.GetErrorText();
            for (int x = 0; x < kN; ++x)
                EXPECT_EQ(view.GetPixelRGB(x, 0), c.painted[x] == '1' ? kMask : kGrey) << "data pixel " << x;
        }
    }
}

// Screening with black leaves the base pixel as it is: a mask that replaces
// the existing one starts again from the data pixel, one laid over it keeps
// the view's pixel.
TEST(DEMMaskTest, ReplacingExistingMaskBlendsOverTheDataPixel)
{
    const std::string dir = testutil::MakeTempDir("dem");
    const std::string path = dir + "/grid.g98";
    WriteHeader(path, {{12, 10}, {24, 3600}, {28, 2}, {44, 3600}, {48, 3}}, 2 * 3 * 2);
    constexpr int kN = 4;
    constexpr uint32_t kGrey = 0xFF404040u, kData = 0xFF646464u;
    CTiledImage dataImage{testutil::MakeTempDir("demd")};
    ASSERT_TRUE(dataImage.Create(kN, 1, 8));
    for (int x = 0; x < kN; ++x)
        ASSERT_TRUE(dataImage.SetPixel8(x, 0, 0x64));
    TDEMMaskRun run;
    run.Settings.DataSetPath = path;
    run.Settings.LandColour1 = plat::RGB(0, 0, 0);
    run.Settings.Blending = 1;
    run.Settings.Slice = 100;
    run.Positions = [](int, int, double* lat, double* lon) {
        *lat = 9.7;
        *lon = 1.2;
        return true;
    };
    for (bool replace : {false, true}) {
        SCOPED_TRACE(replace);
        CTiledImage view{testutil::MakeTempDir("demv")};
        ASSERT_TRUE(view.Create(kN, 1, 32));
        for (int x = 0; x < kN; ++x)
            ASSERT_TRUE(view.SetPixelRGB(x, 0, kGrey));
        CDEMMaskProcessor processor;
        processor.SetFlag(replace);
        ASSERT_TRUE(processor.Run(&view, &dataImage, &run, nullptr, 1)) << processor.GetErrorText();
        for (int x = 0; x < kN; ++x)
            EXPECT_EQ(view.GetPixelRGB(x, 0), replace ? kData : kGrey) << "pixel " << x;
    }
}
