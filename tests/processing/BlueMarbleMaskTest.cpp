// The Blue Marble grids, their conversion from raw pictures and the mask with
// day and night pictures mixed by the sun, against numpy with the same formula.
#include "processing/BlueMarbleMask.h"

#include "common/TestUtil.h"
#include "documents/TiledImage.h"
#include "documents/TiledTestUtil.h"
#include "processing/DEMMask.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

// Takes Blue Marble data from raw picture to grid and from grid to painted mask, using small grids
// written into temporary folders. A grid on disk is a 128-byte header followed by red, green and
// blue bytes for each cell, row after row from the north-west corner. A mask test fills a
// TBlueMarbleRun with grid paths, settings and a position callback, has a processor paint a view
// with it, and compares the result with numpy, with known colours or with a second view. The
// callbacks of the numpy test repeat formulas of the script, so the two must change together.
constexpr int kW = 300, kH = 200;

// Day and night grids of 2 cells per degree over 80N..10S, 100E..140W, then
// the expected view pixel (blue, green, red, 255) of every image pixel of a
// grey image (value 60) under the mask: screen blending, opacity 80 %, slice
// 100 %, threshold argv[3]; the zenith runs with the latitude.
const char* kGridsAndReference = R"PY(
import sys
import numpy as np
folder, out, T = sys.argv[1], sys.argv[2], float(sys.argv[3])
w, h, rows, cols, per, top, left = 300, 200, 180, 240, 2, 80, 100
r, c = np.mgrid[0:rows, 0:cols]
day = np.stack([(r * 3) % 256, (c * 5) % 256, (r + c) % 256], -1).astype(np.uint8)
night = np.stack([(c * 7) % 64, (r * 11) % 64, 200 + (r % 50)], -1).astype(np.uint8)
def header(rows_):
    hd = np.zeros(32, '<i4')
    hd[0], hd[1], hd[2], hd[3] = 1000000001, 128, 3, top
    hd[6], hd[7], hd[8], hd[11], hd[12] = per, cols, left, per, rows_
    hd[15], hd[16], hd[18] = -1, 1, 3
    return hd.tobytes()
open(folder + '/Day.g98', 'wb').write(header(rows) + day.tobytes())
open(folder + '/Night.g98', 'wb').write(header(rows) + night.tobytes())
y, x = np.mgrid[0:h, 0:w].astype(np.float64)
lat = 75.0 - y * 0.4 + x * 0.01
lon = 120.0 + x * 0.35
lon = np.where(lon >= 180.0, lon - 360.0, lon)
z = 70.0 + (75.0 - lat) * 0.5
d = (np.float32(top) - lat.astype(np.float32)).astype(np.float32)
e = np.mod(lon - left, 360.0)
row = np.trunc(np.float64(np.float32(per)) * d.astype(np.float64)).astype(np.int64)
col = np.trunc(per * e).astype(np.int64)
inside = (row >= 0) & (row < rows) & (col >= 0) & (col < cols)
rr, cc = np.clip(row, 0, rows - 1), np.clip(col, 0, cols - 1)
p = ((z - T) / (90.0 - T) - 0.5) * 12.0
wt = 2.71828 ** p
W = np.clip(wt / (wt + 1.0), 0, 1)
W = np.where(z < T, 0.0, np.where(z >= 90.0, 1.0, W))
mix = (day[rr, cc] * (1 - W)[..., None] + night[rr, cc] * W[..., None]) * 0.8
m = np.trunc(mix).astype(np.int64)
base = 60
res = 255 - ((255 - base) * (255 - m)) // 255
pix = np.full((h, w, 4), [60, 60, 60, 255], np.int64)
pix[..., 0] = np.where(inside, res[..., 2], 60)
pix[..., 1] = np.where(inside, res[..., 1], 60)
pix[..., 2] = np.where(inside, res[..., 0], 60)
open(out, 'wb').write(pix.astype(np.uint8).tobytes())
)PY";

// Must give the same positions as lat and lon in the script. Latitudes stay within the grid's
// 80N..10S, but longitudes run out of it on the right: column 285 at 219.75E falls in cell 239,
// the last of a row, while column 286 at 220.1E would need cell 240. The columns from 286 on
// therefore keep their grey.
bool Position(int x, int y, double* lat, double* lon)
{
    *lat = 75.0 - y * 0.4 + x * 0.01;
    *lon = 120.0 + x * 0.35;
    // The view crosses the date line: column 171 lies at 179.85 and column 172, at 180.2, becomes
    // -179.8. The lookup has to count such longitudes eastwards from the grid's left edge at 100E.
    if (*lon >= 180.0)
        *lon -= 360.0;
    return true;
}

// Lays the pixels out as the reference file does, line after line with the lowest byte first, so
// that 0xFF3C2814 gives 20, 40, 60, 255 (blue, green, red, alpha).
std::vector<uint8_t> Bgra(CTiledImage& image)
{
    std::vector<uint8_t> b;
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x) {
            const uint32_t p = image.GetPixelRGB(x, y);
            b.insert(b.end(), {uint8_t(p), uint8_t(p >> 8), uint8_t(p >> 16), uint8_t(p >> 24)});
        }
    return b;
}

} // namespace

// Between the threshold and a zenith of 90 the weight is e^p / (e^p + 1), with p rising from -6 to
// 6 and 2.71828 standing for e. Halfway, at 87.5, p is 0 and the weight 0.5. Below the threshold
// it is exactly 0 and from 90 on exactly 1, so the curve has a small step at both ends; 84.9 and
// 85.0 lie on either side of the lower one.
TEST(BlueMarbleMaskTest, NightWeightAtTheThreshold)
{
    struct Case {
        double z, weight;
    } cases[] = {
        {84.9, 0.0}, {87.5, 0.5}, {85.0, 1.0 / (1.0 + std::pow(2.71828, 6.0))}, {90.0, 1.0}, {120.0, 1.0}};
    for (const Case& c : cases)
        EXPECT_NEAR(NightWeight(c.z, 85.0), c.weight, 1e-12) << c.z;
    // The same step as a plain number: 2.71828^6 is about 403.4, and 1 / 404.4 is 0.00247.
    EXPECT_NEAR(NightWeight(85.0, 85.0), 0.0025, 0.0001);
}

TEST(BlueMarbleMaskTest, DayAndNightMixEqualsNumpy)
{
    REQUIRE_PYTHON_MODULES("numpy");
    // The zenith runs from about 68.5 to 109.8 over the view. With 85 there are pixels of pure
    // day, of a mix and of pure night; with 60 no pixel is below the threshold, so even the
    // brightest part has some night in it.
    for (double threshold : {85.0, 60.0}) {
        SCOPED_TRACE(threshold);
        const std::string dir = testutil::MakeTempDir("bm");
        // The grids go into this subfolder, while the listing, the description and DataSetPath are
        // given the folder above it.
        std::filesystem::create_directories(dir + "/Blue Marble");
        const std::string expected = dir + "/expected.raw";
        std::string out;
        ASSERT_EQ(testutil::RunPython(kGridsAndReference,
                                      {dir + "/Blue Marble", expected, std::to_string(threshold)}, &out),
                  0)
            << out;
        // Data sets are named by their file names without the extension.
        EXPECT_EQ(ListBlueMarbleDataSets(dir), (std::vector<std::string>{"Day", "Night"}));
        std::string text;
        ASSERT_TRUE(DescribeBlueMarbleDataSet(dir, "Night", &text));
        // The literal is split before the E because a hex escape takes in every hex digit that
        // follows, and E is one. The rows come first in the size: 180 rows of 240 cells.
        EXPECT_EQ(text,
                  "Matrix size 180 x 240, top left at 100\xC2\xB0"
                  "E, 80\xC2\xB0N\r\nLongitude resolution 0.0, latitude resolution 0.0 (minutes of arc)");

        CTiledImage image{testutil::MakeTempDir("bmv")};
        ASSERT_TRUE(image.Create(kW, kH, 32));
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                image.SetPixelRGB(x, y, 0xFF3C3C3Cu);
        // Blending and slice keep their defaults, which the reference takes to be screen and 100
        // %.
        TBlueMarbleRun run;
        run.Settings.Opacity = 80;
        run.Settings.UseNightDataSet = 1;
        run.Settings.NightThreshold = threshold;
        run.DayPath = CBlueMarbleMaskProcessor::DataSetPath(dir, "Day");
        run.NightPath = CBlueMarbleMaskProcessor::DataSetPath(dir, "Night");
        run.Positions = Position;
        // The zenith depends on the latitude alone and must match z in the script.
        run.Zenith = [](double lat, double) { return 70.0 + (75.0 - lat) * 0.5; };
        CBlueMarbleMaskProcessor processor;
        processor.SetProcessorCount(4);
        // Without a data image the view's own grey is the base that the mask is blended with.
        ASSERT_TRUE(processor.Run(&image, nullptr, &run, nullptr, 4)) << processor.GetErrorText();
        // Pixel (0, 0) at threshold 85, for example: 75N, 120E is row 10, cell 40, whose day
        // colour is 30, 200, 50. The zenith of 70 adds no night, and opacity 80 % leaves 24, 160,
        // 40. Screened over 60, red becomes 255 - 195 * 231 / 255 = 79, and green and blue become
        // 183 and 91 in the same way.
        const std::vector<uint8_t> want = testutil::ReadFileBytes(expected), got = Bgra(image);
        ASSERT_EQ(got.size(), want.size());
        // Counts each differing byte but reports the first five, so that a wrong formula doesn't
        // flood the output with up to 240000 failures. The pixel number i / 4 is split into column
        // and line by the width.
        size_t wrong = 0;
        for (size_t i = 0; i < got.size(); ++i)
            if (got[i] != want[i] && ++wrong <= 5)
                ADD_FAILURE() << "pixel " << i / 4 % kW << "," << i / 4 / kW << " byte " << i % 4 << ": "
                              << int(got[i]) << " not " << int(want[i]);
        EXPECT_EQ(wrong, 0u);
    }
}

TEST(BlueMarbleMaskTest, DamagedGridsAreRefused)
{
    const std::string dir = testutil::MakeTempDir("bm");
    // The defaults describe a full-size grid; with 2 rows of 3 cells, 18 bytes of colours are
    // enough.
    TBlueMarbleHeader good;
    good.Rows = 2;
    good.CellsPerRow = 3;
    // Each case overwrites one 32-bit header field at a byte offset and then appends the given
    // number of cell bytes. The last case writes back the number that belongs at offset 0, so that
    // only the length is at fault: 8 bytes, where one row takes 9.
    struct Case {
        const char* what;
        int offset;
        int32_t value;
        size_t cells;
    } cases[] = {{"version 1 (an elevation grid)", 8, 1, 18},
                 {"cell size 2", 72, 2, 18},
                 {"field 60 positive", 60, 1, 18},
                 {"no cells per row", 28, 0, 18},
                 {"no cells per degree", 24, 0, 18},
                 {"less than a row", 0, 1000000001, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = good.Write();
        std::memcpy(bytes.data() + c.offset, &c.value, 4);
        bytes.resize(bytes.size() + c.cells, 7);
        const std::string path = dir + "/bad.g98";
        testutil::WriteFileBytes(path, bytes);
        CBlueMarbleDataSet grid;
        std::string error;
        EXPECT_FALSE(grid.Open(path, &error));
        // The message is the same for each kind of damage and names the path.
        EXPECT_EQ(error, "The format of the data set \"" + path + "\" is not supported");
    }
}

TEST(BlueMarbleMaskTest, ConversionReplacesOnlyWithAWholeGridThenDropsTheRawFile)
{
    const std::string dir = testutil::MakeTempDir("bm");
    TBlueMarbleHeader header;
    header.Rows = 40;
    header.CellsPerRow = 30000; // 3.6 MB of cells: several copy buffers
    std::vector<uint8_t> raw(size_t(header.Rows) * header.CellsPerRow * 3);
    // Takes bits 24 to 31 of the product, which gives 158 for i = 1. The bytes form no short
    // repeating pattern, so a block copied twice, left out or put in the wrong place would show in
    // the comparison below.
    for (size_t i = 0; i < raw.size(); ++i)
        raw[i] = uint8_t(i * 2654435761u >> 24);
    const std::string rawPath = dir + "/Earth.blm", grid = dir + "/Earth.g98";
    testutil::WriteFileBytes(rawPath, raw);
    // Three bytes are no valid grid, but they show whether a failed conversion has touched the
    // file.
    testutil::WriteFileBytes(grid, {1, 2, 3}); // an old grid

    // Cancelled half way: the old grid stays, nothing temporary is left.
    std::string error;
    // The callback's result decides whether to go on: false, here from one half onwards, cancels.
    EXPECT_FALSE(ConvertBlueMarbleFile(
        rawPath, header, [](double f) { return f < 0.5; }, &error));
    EXPECT_EQ(error, "The conversion was cancelled");
    EXPECT_EQ(testutil::ReadFileBytes(grid), (std::vector<uint8_t>{1, 2, 3}));
    // The two entries are the raw file and the old grid; a temporary file left behind would be a
    // third.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 2);

    // A raw file of the wrong length is refused, the old grid untouched.
    TBlueMarbleHeader longer = header;
    // 41 rows call for 3690000 bytes, but the raw file has 3600000.
    longer.Rows = 41;
    EXPECT_FALSE(ConvertBlueMarbleFile(rawPath, longer, {}, &error));
    EXPECT_EQ(testutil::ReadFileBytes(grid), (std::vector<uint8_t>{1, 2, 3}));

    double last = 0;
    // The comma expression stores the fraction and then returns true, so the conversion runs to
    // its end and the last value reported can be checked.
    ASSERT_TRUE(ConvertBlueMarbleFile(
        rawPath, header, [&](double f) { return last = f, true; }, &error))
        << error;
    EXPECT_DOUBLE_EQ(last, 1.0);
    // Conversion puts the header in front and leaves the cell bytes as they are.
    std::vector<uint8_t> want = header.Write();
    want.insert(want.end(), raw.begin(), raw.end());
    EXPECT_EQ(testutil::ReadFileBytes(grid), want);
    EXPECT_FALSE(std::filesystem::exists(rawPath)); // converted whole, the original goes
    CBlueMarbleDataSet opened;
    ASSERT_TRUE(opened.Open(grid, &error)) << error;
    uint8_t rgb[3];
    // ColourAt returns 0 when it has found a cell and 1 when there is none. The default header
    // starts at 90N, 180W, so this position is the very first cell.
    ASSERT_EQ(opened.ColourAt(90.0, -180.0, rgb, &error), 0);
    EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + 3), std::vector<uint8_t>(raw.begin(), raw.begin() + 3));
    EXPECT_EQ(opened.ColourAt(-89.0, 0.0, rgb, &error), 1); // below the 40 rows there is nothing
    // The header of a full-size picture's grid reads as one minute of arc from 180W, 90N.
    EXPECT_EQ(DescribeGridHeader(TBlueMarbleHeader().Write().data()),
              "Matrix size 10800 x 21600, top left at 180\xC2\xB0W, 90\xC2\xB0N\r\nLongitude resolution 1.0, "
              "latitude resolution 1.0 (minutes of arc)");
}

// A conversion counts as done when the grid has the raw size plus the header. Then its leftover
// part is deleted and the raw file isn't listed; without such a grid the raw file is listed and
// the part stays.
TEST(BlueMarbleMaskTest, ListingLeavesNoPartOfAKilledConversionBesideAWholeGrid)
{
    // Sparse files of the full sizes: nothing is written but the lengths.
    const std::filesystem::path dir = testutil::MakeTempDir("bmlist");
    auto sized = [](const std::filesystem::path& path, int64_t size) {
        {
            // Creates an empty file and closes it at once, because resize_file works only on a
            // file that exists.
            std::ofstream(path.string(), std::ios::binary);
        }
        std::filesystem::resize_file(path, uintmax_t(size));
    };
    sized(dir / "done.blm", kBlueMarbleRawSize);
    sized(dir / "done.g98", kBlueMarbleRawSize + TBlueMarbleHeader::kSize);
    sized(dir / "done.g98.part", 10);
    sized(dir / "todo.blm", kBlueMarbleRawSize);
    sized(dir / "todo.g98.part", 10);
    EXPECT_EQ(FindUnconvertedBlueMarbleFiles(dir.string()),
              std::vector<std::string>{(dir / "todo.blm").string()});
    EXPECT_FALSE(std::filesystem::exists(dir / "done.g98.part"));
    EXPECT_TRUE(std::filesystem::exists(dir / "todo.g98.part"))
        << "the next conversion writes over its own part";
}

// The view painted where the image keeps its tiles comes out as the view whose
// tiles are copied in and written back, for one worker and several.
TEST(BlueMarbleMaskTest, PaintingInPlaceEqualsPaintingCopies)
{
    const std::string dir = testutil::MakeTempDir("bm");
    TBlueMarbleHeader header;
    header.TopLatitude = 80;
    header.LeftLongitude = 0;
    header.Rows = 180;
    header.CellsPerRow = 240;
    header.CellsPerDegreeLatitude = header.CellsPerDegreeLongitude = 2;
    std::vector<uint8_t> bytes = header.Write();
    for (int r = 0; r < header.Rows; ++r)
        for (int c = 0; c < header.CellsPerRow; ++c)
            bytes.insert(bytes.end(), {uint8_t(r * 3), uint8_t(c * 5), uint8_t(r + c)});
    const std::string day = dir + "/Day.g98";
    testutil::WriteFileBytes(day, bytes);
    constexpr int kWide = 1100, kHigh = 600; // 3 x 2 tiles
    TBlueMarbleRun run;
    run.Settings.Opacity = 70;
    run.DayPath = day;
    // The positions all lie inside the grid, down to 4.86S and out to 109.9E. The pixels left
    // unpainted are those for which the callback returns false, one in 13 along each line, so both
    // ways of painting must also agree on what they leave alone.
    run.Positions = [](int x, int y, double* lat, double* lon) {
        *lat = 79.0 - y * 0.14;
        *lon = x * 0.1;
        return (x * 3 + y) % 13 != 0;
    };
    for (int workers : {1, 4}) {
        SCOPED_TRACE(workers);
        // Indexed by inPlace: 0 is the view painted through copies, 1 the one painted in place.
        std::unique_ptr<CTiledImage> painted[2];
        for (bool inPlace : {false, true}) {
            auto& image = painted[inPlace];
            image = std::make_unique<CTiledImage>(testutil::MakeTempDir("bmv"));
            ASSERT_TRUE(image->Create(kWide, kHigh, 32));
            ASSERT_TRUE(tiledtest::FillPattern(*image));
            CBlueMarbleMaskProcessor processor;
            // Painting in place is the processor's default, so only the copying run sets the
            // switch.
            if (!inPlace)
                processor.SetTilesInPlace(false);
            processor.SetProcessorCount(workers);
            ASSERT_TRUE(processor.Run(image.get(), nullptr, &run, nullptr, workers))
                << processor.GetErrorText();
        }
        EXPECT_TRUE(tiledtest::SameImage(*painted[0], *painted[1]));
        // Two views that were never painted would be equal too; this comparison shows that the
        // mask did change the pattern.
        CTiledImage untouched{testutil::MakeTempDir("bmv")};
        ASSERT_TRUE(untouched.Create(kWide, kHigh, 32));
        ASSERT_TRUE(tiledtest::FillPattern(untouched));
        EXPECT_FALSE(tiledtest::SameImage(untouched, *painted[1]));
    }
}

// The slice paints a pixel only where the brightest of the data pixel's red,
// green and blue is at most the slice's share of 255: 30 % lets through up to
// 76 (76.5), 50 % up to 127 (127.5), 0 % black only, 100 % everything.
TEST(BlueMarbleMaskTest, SliceLetsThroughOnlyDataPixelsNoBrighterThanItsShare)
{
    const std::string dir = testutil::MakeTempDir("bm");
    // 2 x 3 one-degree cells from 10N, 0E, all of colour 200, 10, 20.
    TBlueMarbleHeader header;
    header.TopLatitude = 10;
    header.LeftLongitude = 0;
    header.Rows = 2;
    header.CellsPerRow = 3;
    header.CellsPerDegreeLatitude = header.CellsPerDegreeLongitude = 1;
    std::vector<uint8_t> bytes = header.Write();
    // All cells share one colour, so the outcome depends on the slice and not on which cell is
    // found.
    for (int i = 0; i < 6; ++i)
        bytes.insert(bytes.end(), {200, 10, 20});
    const std::string day = dir + "/Day.g98";
    testutil::WriteFileBytes(day, bytes);
    struct Data {
        int r, g, b;
    };
    // Red, green and blue each get a turn as the brightest component. An average would not pass:
    // 0, 0, 127 averages 42, below the 76.5 of a 30 % slice, and yet must stay unpainted there.
    const Data data[] = {{0, 0, 0},   {0, 0, 1},   {76, 0, 0},    {0, 77, 0},
                         {0, 0, 127}, {128, 0, 0}, {40, 200, 40}, {255, 255, 255}};
    constexpr int kN = int(std::size(data));
    struct Case {
        int slice;
        const char* painted; // per data pixel
    } cases[] = {{0, "10000000"}, {30, "11100000"}, {50, "11111000"}, {100, "11111111"}};
    // kMask is the cells' colour 200, 10, 20 in hex, with full alpha.
    constexpr uint32_t kGrey = 0xFF404040u, kMask = 0xFFC80A14u;
    CTiledImage dataImage{testutil::MakeTempDir("bmd")};
    ASSERT_TRUE(dataImage.Create(kN, 1, 32));
    for (int x = 0; x < kN; ++x)
        ASSERT_TRUE(dataImage.SetPixelRGB(
            x, 0, 0xFF000000u | uint32_t(data[x].r) << 16 | uint32_t(data[x].g) << 8 | uint32_t(data[x].b)));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "slice " << c.slice);
        CTiledImage view{testutil::MakeTempDir("bmv")};
        ASSERT_TRUE(view.Create(kN, 1, 32));
        for (int x = 0; x < kN; ++x)
            ASSERT_TRUE(view.SetPixelRGB(x, 0, kGrey));
        TBlueMarbleRun run;
        run.Settings.Slice = c.slice;
        // With blending 0 a painted pixel takes the mask colour itself, so it can be compared
        // exactly.
        run.Settings.Blending = 0;
        run.DayPath = day;
        run.Positions = [](int, int, double* lat, double* lon) {
            *lat = 9.7;
            *lon = 1.2;
            return true;
        };
        CBlueMarbleMaskProcessor processor;
        // The data image decides which pixels are painted; the view has the same grey everywhere
        // and can't influence the choice.
        ASSERT_TRUE(processor.Run(&view, &dataImage, &run, nullptr, 1)) << processor.GetErrorText();
        for (int x = 0; x < kN; ++x)
            EXPECT_EQ(view.GetPixelRGB(x, 0), c.painted[x] == '1' ? kMask : kGrey) << "data pixel " << x;
    }
}
