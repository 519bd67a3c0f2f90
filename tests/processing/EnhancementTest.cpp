/*
 * Checks the image enhancement chain from histogram to finished pixels, and the file format that
 * stores its settings. A TImageEnhancement carries all the state: histograms give statistics,
 * statistics and a curve shape give a curve table, and that table with the plane's settings gives
 * the output table applied to an image. Statistics must therefore be computed before tables are
 * built, while a change to contrast, offset, brightness, negative or gamma needs only the output
 * table rebuilt. Expected values come from closed formulas, hand-worked limits and two Python
 * scripts that share no code with the engine.
 */
#include "processing/EnhancementEngine.h"

#include "common/TestUtil.h"
#include "documents/TiledImage.h"
#include "platform/base/Archive.h"
#include "platform/base/Stream.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <iterator>
#include <sstream>

namespace {

// Puts 1000 pixels at a single level of plane 0 and runs both steps, so the result already has a
// valid curve table. Tests that alter a plane setting afterwards can call BuildOutputTable alone.
// With shape 0 the curve is the identity, which leaves the altered setting as the only influence
// on the output.
TImageEnhancement OneLevel(int level, int shape)
{
    TImageEnhancement e;
    e.CurveShape = shape;
    e.Planes[0].Histogram[level] = 1000;
    CEnhancementEngine::ComputeStatistics(e, 1);
    CEnhancementEngine::BuildLookUpTables(e);
    return e;
}

TEST(Enhancement, CurveShapes)
{
    TImageEnhancement linear = OneLevel(100, 0);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(linear.Planes[0].OutputTable[i], i);

    // One level L gets statistics low 0 and high L: min-max stretches 0..L.
    TImageEnhancement minmax = OneLevel(80, 1);
    EXPECT_EQ(minmax.Planes[0].StatisticsLow, 0u);
    EXPECT_EQ(minmax.Planes[0].StatisticsHigh, 80u);
    // The factor 255 / 80 is 3.1875 and the product is truncated, not rounded: level 1 gives 3,
    // level 79 gives 251 (from 251.8) and level 80 gives exactly 255.
    for (int i = 0; i <= 80; ++i)
        EXPECT_EQ(minmax.Planes[0].OutputTable[i], int(i * (255.0 / 80)));
    EXPECT_EQ(minmax.Planes[0].OutputTable[81], 255);

    // Shape 3 is compared on the curve table, before any plane settings act. The divisor 1 -
    // exp(-2) scales the curve so that it reaches 255 at the high statistic. At level 100, t is
    // 0.5 and the formula gives about 116.04; the table holds whole numbers, hence the tolerance
    // of 1.
    TImageEnhancement gauss = OneLevel(200, 3);
    for (int i = 0; i <= 200; ++i) {
        const double t = i / 200.0;
        const double closed = 255.0 * (1 - std::exp(-2 * t * t)) / (1 - std::exp(-2.0));
        EXPECT_NEAR(gauss.Planes[0].CurveTable[i], closed, 1.0) << i;
    }

    // Only saturated pixels: empty histograms, and min-max maps 0 to 0 and the rest to 255.
    TImageEnhancement saturated;
    saturated.CurveShape = 1;
    CEnhancementEngine::ComputeStatistics(saturated, 1);
    // A plane without a single counted pixel must still be marked valid, and the table build that
    // follows has to cope with a range of zero width.
    EXPECT_EQ(saturated.Planes[0].Valid, 1);
    CEnhancementEngine::BuildLookUpTables(saturated);
    EXPECT_EQ(saturated.Planes[0].OutputTable[0], 0);
    EXPECT_EQ(saturated.Planes[0].OutputTable[1], 255);
    EXPECT_EQ(CEnhancementEngine::GetCurveName(2), "Histogram equalisation");
    EXPECT_EQ(CEnhancementEngine::GetCurveName(6), "(unknown)");
}

// The limits of the curve after clipping, worked out by hand from the rules:
// the statistics clip trims d = trunc(clip% x count) from each end when the
// statistics low and high are found; a positive low or high clip then walks in
// from them until more than trunc(count x clip% + 0.5) pixels are passed; an
// automatic one skips levels holding no more than 0.005% of the pixels.
TEST(Enhancement, ClippedLimits)
{
    // statisticsLow and statisticsHigh are what ComputeStatistics stores; lo and hi are the limits
    // after the plane's own low and high clips have moved further inward from them. With both of
    // those clips at 0 the two pairs are equal.
    struct Case {
        const char* name;
        std::vector<std::pair<int, uint32_t>> bins;
        double statisticsClip, lowClip, highClip;
        uint32_t statisticsLow, statisticsHigh;
        int lo, hi;
    };
    // 1000 pixels: 5 at 10, 15 at 20, 80 at 30, 800 at 100, 80 at 200, 15 at 220, 5 at 240.
    const std::vector<std::pair<int, uint32_t>> spread = {{10, 5},   {20, 15},  {30, 80}, {100, 800},
                                                          {200, 80}, {220, 15}, {240, 5}};
    // 100000 pixels, with 2 at each end: too few for the automatic clip to keep.
    const std::vector<std::pair<int, uint32_t>> sparse = {{5, 2}, {50, 99900}, {200, 96}, {250, 2}};
    // Worked for the automatic case: 0.005% of 100000 pixels is 5, so the 2 pixels at levels 5 and
    // 250 are skipped and the limits move to 50 and 200. The statistics themselves stay at 5 and
    // 250, because the statistics clip is 0 there.
    const Case cases[] = {
        {"no clip", spread, 0, 0, 0, 10, 240, 10, 240},
        // d = 21: the running sum first reaches 21 at 30 and 979 at 200.
        {"statistics clip", spread, 2.15, 0, 0, 30, 200, 30, 200},
        // b = 15: passed at 20 going up, at 220 going down.
        {"low clip", spread, 0, 1.5, 0, 10, 240, 20, 240},
        {"high clip", spread, 0, 0, 1.5, 10, 240, 10, 220},
        // b = 100, counted from the statistics low 30.
        {"both clips", spread, 2.15, 10, 0, 30, 200, 100, 200},
        {"automatic", sparse, 0, -1, -1, 5, 250, 50, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TImageEnhancement e;
        e.Reset();
        e.CurveShape = 1;
        for (auto [level, count] : c.bins)
            e.Planes[0].Histogram[level] = count;
        // The statistics clip has to be set before ComputeStatistics, which uses it to find the
        // low and high statistics. The plane's low and high clips do not change those two values,
        // as the low clip and high clip cases show.
        e.SetStatisticsClip(c.statisticsClip);
        e.Planes[0].LowClip = c.lowClip;
        e.Planes[0].HighClip = c.highClip;
        ASSERT_TRUE(CEnhancementEngine::ComputeStatistics(e, 1));
        EXPECT_EQ(e.Planes[0].StatisticsLow, c.statisticsLow);
        EXPECT_EQ(e.Planes[0].StatisticsHigh, c.statisticsHigh);
        EXPECT_EQ(CEnhancementEngine::GetLowLimit(e, 0), c.lo);
        EXPECT_EQ(CEnhancementEngine::GetHighLimit(e, 0), c.hi);
        // Min-max stretches the clipped range over 0..255.
        ASSERT_TRUE(CEnhancementEngine::BuildLookUpTables(e));
        const int span = c.hi - c.lo;
        for (int i = 0; i < 256; ++i) {
            // Levels outside the limits go to black or white. For limits 100 and 200, level 150
            // gives 50 x 2.55 = 127.5, truncated to 127. The comparison is exact, so the quotient
            // is formed first and then multiplied; another order of operations could round to the
            // other side of a whole number.
            const int want = i < c.lo ? 0 : i > c.hi ? 255 : int((i - c.lo) * (255.0 / span));
            ASSERT_EQ(e.Planes[0].OutputTable[i], want) << "level " << i;
        }
    }
}

// Settings only a file can hold: a gamma of 0 or less turns every level
// white, level 0 included; a contrast of -256, whose slope would be 0, is read
// as -255.
TEST(Enhancement, SettingsOutsideTheDialogsRanges)
{
    // NaN is neither above 0 nor at or below it, so it needs its own entry: it must end in the
    // same white table as 0 and -1.
    for (double gamma : {0.0, -1.0, std::nan("")}) {
        TImageEnhancement e = OneLevel(100, 0);
        e.Planes[0].Gamma = gamma;
        ASSERT_TRUE(CEnhancementEngine::BuildOutputTable(e, 0));
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(e.Planes[0].OutputTable[i], 255) << gamma << " " << i;
    }
    // The contrast is turned into an angle whose tangent is the slope, and the table formula also
    // divides by that slope. One step above -256 the angle is about 0.18 degrees, which gives a
    // very flat but usable line.
    TImageEnhancement flat = OneLevel(100, 0), flattest = OneLevel(100, 0);
    flat.Planes[0].Contrast = -256;
    flattest.Planes[0].Contrast = -255;
    ASSERT_TRUE(CEnhancementEngine::BuildOutputTable(flat, 0));
    ASSERT_TRUE(CEnhancementEngine::BuildOutputTable(flattest, 0));
    EXPECT_TRUE(std::equal(std::begin(flat.Planes[0].OutputTable), std::end(flat.Planes[0].OutputTable),
                           std::begin(flattest.Planes[0].OutputTable)));
}

// The weighted sum here is 200 x 120000000 + 10 x 4000000 = 24040000000, far above the 4294967295
// that 32 bits hold. The mean, about 193.87, must come from the wide sum, while the 32-bit field
// stops at its maximum instead of wrapping round.
TEST(Enhancement, FullDiscStatisticsDoNotOverflow)
{
    TImageEnhancement e;
    e.Planes[0].Histogram[200] = 120000000; // a full disc at one bright level
    e.Planes[0].Histogram[10] = 4000000;
    CEnhancementEngine::ComputeStatistics(e, 1);
    const double mean = (200.0 * 120000000 + 10.0 * 4000000) / 124000000;
    EXPECT_NEAR(e.Planes[0].Mean, mean, 1e-9);
    // Squared levels make the sums larger still. A wrapped intermediate could yield zero or the
    // root of a negative number, and NaN would fail this comparison as well.
    EXPECT_GT(e.Planes[0].StandardDeviation, 0.0);
    EXPECT_EQ(e.Planes[0].WeightedSum, 0xFFFFFFFFu);
    // Stored saturated, read back it is worked out again from the histogram.
    plat::MemoryStream m;
    {
        plat::Archive ar(m, plat::Archive::store);
        e.Serialize(ar);
        ar.Close();
    }
    m.Seek(0, plat::Stream::begin);
    TImageEnhancement back;
    plat::Archive ar(m, plat::Archive::load);
    back.Serialize(ar);
    // The file carries only the 32-bit sum, so reading must rebuild the wide one from the stored
    // histogram. The ull suffixes keep the expected value itself from overflowing.
    EXPECT_EQ(back.Planes[0].WeightedSum64, 200ull * 120000000 + 10ull * 4000000);
}

// The file layout read by an independent reader at the offsets of the format.
const char* kReader = R"PY(
import struct, sys
b = open(sys.argv[1], 'rb').read()
assert len(b) == 9520, len(b)
v, shape = struct.unpack_from('<ii', b, 0)
out = [v, shape]
for p in range(3):
    o = 8 + 3168 * p
    pv, bright, contrast, offset, neg = struct.unpack_from('<5i', b, o)
    lo, hi, gamma = struct.unpack_from('<3d', b, o + 20)
    sv = struct.unpack_from('<i', b, o + 44)[0]
    hist = struct.unpack_from('<256I', b, o + 48)
    count, wsum, slo, shi = struct.unpack_from('<4I', b, o + 1072)
    mean, sd = struct.unpack_from('<2d', b, o + 1088)
    valid = struct.unpack_from('<i', b, o + 1104)[0]
    clip = struct.unpack_from('<d', b, o + 1108)[0]
    tv = struct.unpack_from('<i', b, o + 1116)[0]
    curve = struct.unpack_from('<256i', b, o + 1120)
    table = struct.unpack_from('<256i', b, o + 2144)
    out += [pv, bright, contrast, offset, neg, lo, hi, gamma, sv, sum(hist), count, wsum, slo, shi,
            round(mean, 6), valid, clip, tv, curve[100], table[100]]
built, master = struct.unpack_from('<ii', b, 9512)
out += [built, master]
print(' '.join(str(x) for x in out))
)PY";

// The size is 8 bytes of header, three planes of 3168 bytes and 8 bytes of trailer: 8 + 9504 + 8 =
// 9520. Fields follow each other without padding; the clip at plane offset 1108, for instance, is
// a double that is not aligned to 8 bytes. A changed field width or order shifts what the script
// reads after it.
TEST(EnhancementFile, LayoutReadByAnIndependentReader)
{
    TImageEnhancement e;
    e.CurveShape = 1;
    // Adding p gives each plane a different histogram, so planes written in the wrong order would
    // show. For the same reason only the middle plane gets settings of its own below.
    for (int p = 0; p < 3; ++p)
        for (int level = 20; level < 120; ++level)
            e.Planes[p].Histogram[level] = uint32_t(level + p);
    e.Planes[1].Brightness = -5;
    e.Planes[1].Contrast = 30;
    e.Planes[1].Offset = 7;
    e.Planes[1].Negative = 1;
    e.Planes[1].LowClip = 0.5;
    e.Planes[1].HighClip = -1;
    e.Planes[1].Gamma = 1.7;
    e.MasterPlane = -1;
    e.SetStatisticsClip(0.25);
    CEnhancementEngine::ComputeStatistics(e, 3);
    CEnhancementEngine::BuildLookUpTables(e);
    const std::string path = testutil::MakeTempDir("enh") + "/e.enh";
    ASSERT_TRUE(e.SaveToFile(path));
    ASSERT_EQ(std::filesystem::file_size(path), 9520u);
    std::string out;
    REQUIRE_PYTHON_MODULES("struct");
    ASSERT_EQ(testutil::RunPython(kReader, {path}, &out), 0) << out;
    std::ostringstream expected;
    expected << "6 1";
    for (const auto& p : e.Planes) {
        uint64_t sum = 0;
        for (uint32_t bin : p.Histogram)
            sum += bin;
        // Python rounds the mean to six places and prints it without trailing zeros but with at
        // least one decimal. The same text is made here: 73.500000 becomes 73.5 and 70.000000
        // becomes 70.0. The loop stops at the point at the latest, since %.6f always writes one.
        char mean[64];
        std::snprintf(mean, sizeof mean, "%.6f", p.Mean);
        std::string m = mean;
        while (m.back() == '0')
            m.pop_back();
        if (m.back() == '.')
            m += "0";
        // The order must match the script's out list. The literal 4, 3 and 1 are the versions of
        // the plane, the statistics and the tables, and 0.25 is the statistics clip, expected in
        // each plane. The clips and gamma are spelled as Python prints floats, so -1 has to appear
        // as -1.0.
        expected << " 4 " << p.Brightness << " " << p.Contrast << " " << p.Offset << " " << p.Negative << " "
                 << (p.LowClip == 0.5 ? "0.5" : "0.0") << " " << (p.HighClip == -1 ? "-1.0" : "0.0") << " "
                 << (p.Gamma == 1.7 ? "1.7" : "1.0") << " 3 " << sum << " " << p.Count << " " << p.WeightedSum << " "
                 << p.StatisticsLow << " " << p.StatisticsHigh << " " << m << " " << p.Valid << " 0.25 1 "
                 << p.CurveTable[100] << " " << p.OutputTable[100];
    }
    expected << " 1 -1\n";
    EXPECT_EQ(out, expected.str());

    TImageEnhancement back;
    ASSERT_TRUE(back.LoadFromFile(path));
    EXPECT_EQ(back.Planes[1].Gamma, 1.7);
    EXPECT_EQ(back.MasterPlane, -1);
    EXPECT_TRUE(std::equal(std::begin(back.Planes[2].OutputTable), std::end(back.Planes[2].OutputTable),
                           std::begin(e.Planes[2].OutputTable)));
}

TEST(EnhancementFile, OlderVersionsAndDamagedFiles)
{
    // File version 4 (no master plane), plane version 3 (no gamma), statistics version 1 (no valid, no clip).
    plat::MemoryStream m;
    {
        plat::Archive ar(m, plat::Archive::store);
        // The casts fix the width of each value in the stream; a plain literal of another type
        // would shift everything after it.
        ar << int32_t(4) << int32_t(1);
        for (int p = 0; p < 3; ++p) {
            ar << int32_t(3) << int32_t(1) << int32_t(2) << int32_t(3) << int32_t(0) << 0.0 << 0.0 << int32_t(1);
            for (int i = 0; i < 256; ++i)
                ar << uint32_t(i == 50 ? 10 : 0);
            // The planes differ only in the high statistic: 50 for plane 0 and 0 for the others.
            // As this version stores no valid flag, the reader has to derive it, and the checks
            // below expect 1 for plane 0 and 0 for plane 1.
            ar << uint32_t(10) << uint32_t(500) << uint32_t(0) << uint32_t(p == 0 ? 50 : 0) << 50.0 << 0.0
               << int32_t(1);
            // The curve table and the output table in one run, 256 values each.
            for (int i = 0; i < 512; ++i)
                ar << int32_t(i % 256);
        }
        ar << int32_t(1);
        ar.Close();
    }
    m.Seek(0, plat::Stream::begin);
    TImageEnhancement e;
    {
        plat::Archive ar(m, plat::Archive::load);
        e.Serialize(ar);
    }
    // Fields that the old versions lack must end at their neutral values: no master plane (-1) and
    // a gamma of 1.
    EXPECT_EQ(e.MasterPlane, -1);
    EXPECT_EQ(e.Planes[0].Gamma, 1.0);
    EXPECT_EQ(e.Planes[0].Valid, 1);
    EXPECT_EQ(e.Planes[1].Valid, 0);
    EXPECT_EQ(e.TablesBuilt, 1);

    const std::string dir = testutil::MakeTempDir("enhbad");
    // The complete old stream has 9456 bytes and its first plane ends at 3156, so a cut at 3000
    // falls inside that plane's output table. A file that breaks off throws, whereas one that
    // cannot be opened only returns false.
    testutil::WriteFileBytes(dir + "/short.enh", std::vector<uint8_t>(m.data().begin(), m.data().begin() + 3000));
    TImageEnhancement bad;
    EXPECT_THROW(bad.LoadFromFile(dir + "/short.enh"), plat::ArchiveException);
    EXPECT_FALSE(bad.LoadFromFile(dir + "/missing.enh"));
}

// The output table for a table of settings, against numpy written from the formulas.
const char* kNumpyTables = R"PY(
import numpy as np, sys, math
rows = []
for line in sys.stdin.read().split('\n'):
    if not line.strip(): continue
    contrast, offset, brightness, negative, gamma = line.split()
    contrast, offset, brightness, negative, gamma = int(contrast), int(offset), int(brightness), int(negative), float(gamma)
    curve = np.arange(256)
    angle = min((contrast + 256) * 0.17578125, 89.99)
    s = 1.0 if angle == 45.0 else math.tan(math.radians(angle))
    k = math.trunc((math.trunc(256 / s) * 0.5 - (offset + 128)) * s)
    i = np.arange(256)
    j = np.clip(np.trunc(i * s) + k, 0, 255).astype(int)
    v = curve[j].astype(float)
    if negative: v = 255 - v
    v = np.maximum(v + brightness, 0)
    p = 1.0 / gamma if gamma > 0 else 0.0
    rows.append(' '.join(str(int(x)) for x in np.clip(np.trunc((v / 255.0) ** p * 255.0), 0, 255)))
print('\n'.join(rows))
)PY";

// The script takes the linear curve, looks it up along the contrast line, then applies negative,
// brightness and gamma in that order. Contrast 0 gives 256 x 0.17578125 = 45 degrees, a slope of
// exactly 1. Offset 60 then shifts by -60, so level 100 reads entry 40. With negative set and
// brightness -70, level 100 becomes 255 - 100 - 70 = 85 before gamma. Contrast 400 would pass 90
// degrees and is held at 89.99.
TEST(Enhancement, OutputTablesEqualNumpy)
{
    REQUIRE_PYTHON_MODULES("numpy");
    const int settings[][4] = {{0, 0, 0, 0},     {100, 0, 0, 0},  {-200, 0, 0, 0}, {0, 60, 0, 0},
                               {0, -90, 0, 0},   {0, 0, 40, 0},   {0, 0, -70, 1},  {255, 255, 255, 1},
                               {-255, -255, 0, 0}, {37, -12, 9, 1}, {400, 0, 0, 0},  {-300, 20, 0, 0}};
    // Paired by index with settings, so both arrays need the same length. The last gamma of 0
    // gives an exponent of 0 and thus 255 at every level, whatever slope contrast -300 yields.
    const double gammas[] = {1.0, 0.5, 2.2, 9.99, 0.01, 1.0, 1.3, 0.7, 3.0, 1.0, 1.0, 0.0};
    std::string input;
    std::vector<std::vector<int>> ours;
    for (size_t n = 0; n < std::size(settings); ++n) {
        TImageEnhancement e = OneLevel(100, 0);
        e.Planes[0].Contrast = settings[n][0];
        e.Planes[0].Offset = settings[n][1];
        e.Planes[0].Brightness = settings[n][2];
        e.Planes[0].Negative = settings[n][3];
        e.Planes[0].Gamma = gammas[n];
        ASSERT_TRUE(CEnhancementEngine::BuildOutputTable(e, 0));
        ours.emplace_back(std::begin(e.Planes[0].OutputTable), std::end(e.Planes[0].OutputTable));
        char line[128];
        // Seventeen significant digits carry a double through text unchanged, so the script
        // computes with exactly the gamma used here.
        std::snprintf(line, sizeof line, "%d %d %d %d %.17g\n", settings[n][0], settings[n][1], settings[n][2],
                      settings[n][3], gammas[n]);
        input += line;
    }
    const std::string dir = testutil::MakeTempDir("np");
    testutil::WriteFileText(dir + "/in.txt", input);
    testutil::WriteFileText(dir + "/s.py", kNumpyTables);
    std::string out;
    ASSERT_EQ(testutil::RunCommand(testutil::PythonPath() + " " + dir + "/s.py < " + dir + "/in.txt", &out), 0)
        << out;
    std::istringstream lines(out);
    for (size_t n = 0; n < ours.size(); ++n) {
        SCOPED_TRACE(n);
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        std::istringstream values(line);
        for (int i = 0; i < 256; ++i) {
            // If a line holds too few numbers the failed read leaves -1, which no table entry can
            // equal because the script clips its values to 0..255.
            int v = -1;
            values >> v;
            ASSERT_EQ(ours[n][size_t(i)], v) << "level " << i;
        }
    }
}

} // namespace

namespace {

// Follows real pixels through the whole chain, once by palette and once by rewriting the pixels.
// The last argument of ComputeHistograms decides whether the side columns count: 4 leaves 500 x
// 520 pixels, while 5 also takes in the 200 x 520 pixels of value 7.
TEST(EnhancementApply, TiledImagesThroughTheTables)
{
    // An APT image: the 100 columns at each side are left out of the histograms.
    CTiledImage grey;
    ASSERT_TRUE(grey.Create(700, 520, 8));
    for (int y = 0; y < 520; ++y)
        for (int x = 0; x < 700; ++x)
            grey.SetPixel8(x, y, x < 100 || x >= 600 ? 7 : 90);
    TImageEnhancement e;
    ASSERT_TRUE(CEnhancementEngine::ComputeHistograms(e, &grey, 4));
    EXPECT_EQ(e.Planes[0].Count, 500u * 520u);
    EXPECT_EQ(e.Planes[0].Histogram[7], 0u);
    ASSERT_TRUE(CEnhancementEngine::ComputeHistograms(e, &grey, 5));
    EXPECT_EQ(e.Planes[0].Histogram[7], 200u * 520u);

    // An 8-bit image is shown through its palette: the pixels stay as they are.
    e.CurveShape = 1;
    CEnhancementEngine::BuildLookUpTables(e);
    // Source and target are the same image here. Level 90 is the highest one present, so min-max
    // sends its palette entry to 255, while the pixel read back at column 650 still holds 7.
    ASSERT_TRUE(CEnhancementEngine::ApplyToTiledImage(e, &grey, &grey, 3));
    uint8_t entry[4];
    ASSERT_TRUE(grey.GetPaletteEntry(90, entry));
    EXPECT_EQ(entry[0], 255);
    ASSERT_TRUE(grey.GetPaletteEntry(7, entry));
    EXPECT_EQ(entry[0], uint8_t(e.Planes[0].OutputTable[7]));
    EXPECT_EQ(grey.GetPixel8(650, 10), 7);

    // A colour image: every pixel through its plane's table, into another image.
    CTiledImage colour, target;
    ASSERT_TRUE(colour.Create(600, 530, 32));
    // Red is the low byte, green the next and blue the third. Red changes only with x and green
    // only with y, so swapped planes or misplaced pixels alter the value found at a given
    // position.
    for (int y = 0; y < 530; y += 1)
        for (int x = 0; x < 600; x += 1)
            colour.SetPixelRGB(x, y, uint32_t((x % 200) | (y % 150) << 8 | 60 << 16));
    TImageEnhancement c;
    for (int p = 0; p < 3; ++p)
        c.Planes[p].Negative = p == 1;
    // Runs histograms, statistics, tables and application in one call with curve shape 0. The
    // negative flag set beforehand on plane 1 must survive it. The target has not been created
    // yet, so the call also has to give it its size and depth.
    ASSERT_TRUE(CEnhancementEngine::AutoEnhanceTiledImage(c, 0, &colour, &target, 5));
    EXPECT_EQ(target.GetBitsPerPixel(), 32);
    // The source here is red 123, green 456 - 450 = 6 and blue 60; only green is inverted, to 249.
    const uint32_t px = target.GetPixelRGB(123, 456);
    EXPECT_EQ(px & 0xFF, 123u);                        // red: identity
    EXPECT_EQ((px >> 8) & 0xFF, 255u - 456u % 150u);   // green: negative
    EXPECT_EQ((px >> 16) & 0xFF, 60u);                 // blue
    // Modes 0 to 2 give a grey picture, mode 3 colour. The source pixel at (10, 20) is 10, 20, 60,
    // three different values, so equal channels in the target cannot be left over from a plain
    // colour copy.
    for (int mode = 0; mode < 3; ++mode) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(CEnhancementEngine::ApplyToTiledImage(c, &colour, &target, mode));
        const uint32_t g = target.GetPixelRGB(10, 20);
        EXPECT_EQ(g & 0xFF, (g >> 8) & 0xFF);
        EXPECT_EQ(g & 0xFF, (g >> 16) & 0xFF);
    }
    EXPECT_FALSE(CEnhancementEngine::ApplyToTiledImage(c, nullptr, &target, 3));
}

} // namespace
