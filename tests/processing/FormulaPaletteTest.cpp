/*
 * Checks a colour palette that maps numbers to colours: how its entries are built, how a value
 * finds its entry, and how it is stored and read back. A test sets the scale, range and count,
 * calls Rebuild to derive the entry values, and then asks for colours or labels, so fields changed
 * by hand count only after the next Rebuild. Files are checked against Python scripts that write
 * or read the same formats on their own, which keeps a mistake made equally in the palette's
 * reader and writer from cancelling out. Text is UTF-8 in memory and Windows-1252 in the binary
 * files.
 */
#include "processing/FormulaPalette.h"

#include "common/TestUtil.h"
#include "documents/ImageDoc.h"
#include "platform/base/Archive.h"
#include "platform/base/Stream.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <cmath>
#include <string>

namespace {

// Red sits in the lowest byte and blue in the third, so Rgb(1, 2, 3) is 0x030201. Hex literals in
// these tests read the other way round from web colours: 0xFF0000 is pure blue.
uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b)
{
    return r | g << 8 | b << 16;
}

TEST(FormulaPalette, DefaultRangeRoundingAndGraduation)
{
    CFormulaPalette p;
    p.SetDefault();
    EXPECT_EQ(p.Count, 40);
    EXPECT_DOUBLE_EQ(p.Start, 0.0);
    // The end lies one rounding step of 0.1 beyond the largest entry and is itself outside: a
    // value that rounds to 40.0 belongs to entry 39, one that rounds to 40.1 is above.
    EXPECT_DOUBLE_EQ(p.End, 40.1);
    // Forty entries leave 39 gaps between 0 and 40, hence the division by 39.
    EXPECT_NEAR(p.Values[1], 40.0 / 39, 1e-12);
    EXPECT_DOUBLE_EQ(p.Values[39], 40.0);
    int32_t index = 0;
    EXPECT_FALSE(p.LookUpColour(40.07, &index, nullptr)); // 40.1: above, not enabled
    p.AboveEnabled = 1;
    p.AboveColour = 0x123456;
    uint32_t colour = 0;
    EXPECT_TRUE(p.LookUpColour(40.07, &index, &colour));
    // INT_MAX stands for "above the range" and is no position in Colours or Values, so a caller
    // must test for it before indexing.
    EXPECT_EQ(index, INT_MAX);
    EXPECT_EQ(colour, 0x123456u);
    EXPECT_TRUE(p.LookUpColour(39.96, &index, nullptr));
    EXPECT_EQ(index, 39);
    EXPECT_TRUE(p.LookUpColour(-0.04, &index, nullptr));
    EXPECT_EQ(index, 0);
    // NaN has no place in the order of the values; it fails with index -1 even while the colour
    // for values above is switched on.
    EXPECT_FALSE(p.LookUpColour(std::nan(""), &index, nullptr));
    EXPECT_EQ(index, -1);
    EXPECT_EQ(p.GetValueFormat(), "%.1f");

    // Two decimals step by 0.05.
    p.Decimals = 2;
    p.Count = 3;
    p.Rebuild();
    // The values are set by hand to tell the rounding steps apart. In steps of 0.05, 1.26 becomes
    // 1.25 and finds entry 1; in steps of 0.01 it would stay 1.26, pass 1.255 and find entry 2.
    p.Values = {0, 1.25, 1.255};
    EXPECT_TRUE(p.LookUpColour(1.26, &index, nullptr));
    EXPECT_EQ(index, 1);

    // Graduated: 0 black, 10 white, then more entries.
    CFormulaPalette g;
    g.Scale = CFormulaPalette::ScaleLinear;
    g.Minimum = 0;
    g.Maximum = 20;
    g.Count = 3;
    g.Graduate = 1;
    g.Rebuild();
    g.Colours = {0, 0xFFFFFF, 0xFFFFFF};
    for (double v : {0.0, 2.5, 3.3, 9.99}) {
        ASSERT_TRUE(g.LookUpColour(v, nullptr, &colour));
        // The expected channel is cut off, not rounded: 2.5 gives 63.75 and so 63, and 9.99 gives
        // 254.745 and so 254. Entries 0 and 1 are 0 and 10, which makes v / 10 the fraction of the
        // way between them.
        const uint32_t c = static_cast<uint32_t>(v / 10 * 255);
        EXPECT_EQ(colour, Rgb(c, c, c)) << v;
    }

    // One entry sits at the minimum instead of dividing by zero.
    CFormulaPalette one;
    one.Scale = CFormulaPalette::ScaleLinear;
    one.Minimum = 5;
    one.Maximum = 9;
    one.Count = 1;
    ASSERT_TRUE(one.Rebuild());
    EXPECT_EQ(one.Values[0], 5.0);
    one.Scale = CFormulaPalette::ScaleLog10;
    one.ExponentMinimum = 2;
    one.ExponentMaximum = 3;
    ASSERT_TRUE(one.Rebuild());
    // On the logarithmic scale the limits are exponents, so the single entry is 10 to the power 2.
    // The linear Minimum of 5, still set from above, plays no part.
    EXPECT_EQ(one.Values[0], 100.0);
    // An unknown scale number makes Rebuild report failure.
    one.Scale = 7;
    EXPECT_FALSE(one.Rebuild());
}

// Classes are whole steps up from Minimum. A value between two classes takes the lower one's
// label, so 2.5 reads "2", and a value past the last class keeps the last label, so 7 reads "3".
TEST(FormulaPalette, ClassificationLabels)
{
    CFormulaPalette p;
    p.Scale = CFormulaPalette::ScaleClassification;
    p.Minimum = 1;
    p.Count = 3;
    p.Decimals = 0;
    ASSERT_TRUE(p.Rebuild());
    EXPECT_EQ(p.Values, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(p.Labels, (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(p.GetClassificationLabel(7), "3");
    EXPECT_EQ(p.GetClassificationLabel(2.5), "2");
    EXPECT_EQ(p.GetClassificationLabel(0), "(unknown classification)");
    // Switching on the colour for values below changes the answer for the same 0 from unknown to
    // outside the classification.
    p.BelowEnabled = 1;
    EXPECT_EQ(p.GetClassificationLabel(0), "(outside classification)");
    p.Minimum = 0;
    p.Rebuild();
    EXPECT_EQ(p.GetClassificationLabel(0.5), "(unknown classification)");
    EXPECT_EQ(p.GetValueFormat(), "%.0f");
}

// Two neighbouring keys share one entry, the key halved. Keys 0 to 15 climb in grey by 16 per
// entry, so key 15 is entry 7 and 7 * 16 = 112. The red ramp starts at entry 8 with 31 and climbs
// by 28, so key 31 is entry 15 and 31 + 7 * 28 = 227. A negative key gives black.
TEST(FormulaPalette, KeyColours)
{
    EXPECT_EQ(CFormulaPalette::GetKeyColour(0), 0u);
    EXPECT_EQ(CFormulaPalette::GetKeyColour(15), Rgb(112, 112, 112));
    EXPECT_EQ(CFormulaPalette::GetKeyColour(16), Rgb(31, 0, 0));
    EXPECT_EQ(CFormulaPalette::GetKeyColour(31), Rgb(227, 0, 0));
    EXPECT_EQ(CFormulaPalette::GetKeyColour(255), Rgb(114, 114, 227)); // entry 127
    EXPECT_EQ(CFormulaPalette::GetKeyColour(-5), 0u);
}

// Writes an ".fpp" of the given version from the record's fields.
const char* kFppWriter = R"(
import struct, sys
v, path = int(sys.argv[1]), sys.argv[2]
def s(t):
    b = t.encode('cp1252')
    return struct.pack('<B', len(b)) + b
out = struct.pack('<idid', v, -5.0, 3, 0.0 if v == 5 else 2.5) + s('Sea \u00b0C') + struct.pack('<i', 3)
if v < 3:
    out += struct.pack('<3i', 0, 40, 255)
out += struct.pack('<i', 1) + s('result=calib(4)') + s('\u00b0C')
if v >= 2:
    out += struct.pack('<ii', 0, 1)
    if v < 3: out += struct.pack('<i', 20)
    out += struct.pack('<i', 1)
    if v < 3: out += struct.pack('<i', 255)
    out += struct.pack('<ii', 1, 1)
    for val, lab in ((-5.0, 'cold'), (-1.0, 'cool \u00e9'), (7.0, 'warm')):
        out += struct.pack('<d', val) + s(lab)
if v >= 3:
    out += struct.pack('<3I', 0x0000FF, 0x00FF00, 0xFF0000) + struct.pack('<II', 0x010203, 0x040506)
if v >= 4:
    out += struct.pack('<iiidd', 0, 0, 10, -5.0, 7.1)
if v >= 5:
    out += struct.pack('<d', 7.0)
open(path, 'wb').write(out)
)";

// Each version keeps the fields of the older ones apart from a few it replaces: before version 3
// colours are stored as key numbers, from 3 on as packed colours, and version 4 adds the scale
// with its limits. The loader has to bring all five to the same palette fields.
TEST(FormulaPalette, FppOfEveryVersionFromAnIndependentWriter)
{
    const std::string dir = testutil::MakeTempDir("fpp");
    const struct {
        int version;
        int decimals;
        int32_t below;
        // Key number 255 in versions 1 and 2 must turn into the colour GetKeyColour(255) gives.
        // Version 1 has no colour for values above, which leaves 0.
        uint32_t colour2, aboveColour;
        // Versions 2 to 4 store -1.0 for this entry, yet the loader derives it from the first
        // value and the step: -5 + 2.5 = -2.5. Version 5 is written with a step of 0, and there
        // the stored -1.0 counts.
        double value1, maximum;
        const char* label1;
    } cases[] = {
        {1, 2, 0, Rgb(114, 114, 227), 0, -2.5, 0.0, ""},
        {2, 1, 1, Rgb(114, 114, 227), Rgb(114, 114, 227), -2.5, 0.0, "cool \xc3\xa9"},
        {3, 1, 1, 0xFF0000, 0x040506, -2.5, 0.0, "cool \xc3\xa9"},
        {4, 1, 1, 0xFF0000, 0x040506, -2.5, 0.0, "cool \xc3\xa9"},
        {5, 1, 1, 0xFF0000, 0x040506, -1.0, 7.0, "cool \xc3\xa9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        const std::string path = dir + "/v" + std::to_string(c.version) + ".fpp";
        std::string out;
        ASSERT_EQ(testutil::RunPython(kFppWriter, {std::to_string(c.version), path}, &out), 0) << out;
        CFormulaPalette p;
        ASSERT_TRUE(p.LoadFromFile(path));
        EXPECT_EQ(p.Name, "Sea \xc2\xb0""C");
        EXPECT_EQ(p.Formula.GetText(), "result=calib(4)");
        EXPECT_EQ(p.Formula.GetName(), "\xc2\xb0""C");
        EXPECT_EQ(p.Count, 3);
        EXPECT_EQ(p.Decimals, c.decimals);
        EXPECT_EQ(p.BelowEnabled, c.below);
        EXPECT_EQ(p.Colours[2], c.colour2);
        EXPECT_EQ(p.AboveColour, c.aboveColour);
        EXPECT_DOUBLE_EQ(p.Values[1], c.value1);
        EXPECT_DOUBLE_EQ(p.Maximum, c.maximum);
        EXPECT_EQ(p.Labels[1], c.label1);
        EXPECT_EQ(p.Scale, 0);
        if (c.version < 4) {
            // These versions hold no exponents, so the 10 comes from the palette's own defaults.
            EXPECT_EQ(p.ExponentMaximum, 10);
        }
        if (c.version == 5) {
            // What was read is written back byte for byte.
            ASSERT_TRUE(p.SaveToFile(dir + "/again.fpp"));
            EXPECT_EQ(testutil::ReadFileBytes(dir + "/again.fpp"), testutil::ReadFileBytes(path));
        }
    }
}

TEST(FormulaPalette, DamagedFppIsRefused)
{
    // Serialize is called directly because it throws on bad data.
    const auto load = [](const std::vector<uint8_t>& bytes) {
        plat::MemoryStream m(bytes);
        plat::Archive ar(m, plat::Archive::load);
        CFormulaPalette p;
        p.Serialize(ar);
    };
    // version 5, minimum, count 100000
    std::vector<uint8_t> huge = {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xA0, 0x86, 1, 0};
    EXPECT_THROW(load(huge), std::exception);
    std::vector<uint8_t> badVersion = {9, 0, 0, 0};
    EXPECT_THROW(load(badVersion), std::exception);
    // Only two of the version number's four bytes are there.
    EXPECT_THROW(load({5, 0}), std::exception);
}

// Reads the CSV the palette wrote with Python's csv module, then writes one
// with a byte-order mark (UTF-8) and one in Windows-1252 for the palette to read.
const char* kCsvScript = R"(
import csv, sys
src, bom, ansi = sys.argv[1:4]
with open(src, newline='', encoding='cp1252') as f:
    rows = list(csv.reader(f, skipinitialspace=True))
print(repr(rows))
rows = [rows[0]] + [[r[2], r[1], r[0], r[3], r[4]] for r in rows[1:]]
with open(bom, 'w', newline='', encoding='utf-8-sig') as f:
    csv.writer(f).writerows(rows)
with open(ansi, 'w', newline='', encoding='cp1252') as f:
    csv.writer(f).writerows(rows)
)";

// The script swaps the red and blue columns before writing the files back. The palette that reads
// them therefore has to show colours the first one never held, such as (3, 2, 1) for (1, 2, 3).
TEST(FormulaPalette, CsvScaleRoundTripsThroughPythonCsv)
{
    const std::string dir = testutil::MakeTempDir("csv");
    CFormulaPalette p;
    p.Scale = CFormulaPalette::ScaleClassification;
    p.Minimum = 1;
    p.Count = 3;
    ASSERT_TRUE(p.Rebuild());
    p.Formula.SetName("Class \"A\" \xc2\xb0");
    p.Colours = {Rgb(1, 2, 3), Rgb(40, 50, 60), Rgb(255, 0, 128)};
    p.Labels = {"Sea", "Land \"dry\"", "Caf\xc3\xa9"};
    const std::string src = dir + "/scale.csv";
    ASSERT_TRUE(p.WriteScaleCsv(src));
    const auto bytes = testutil::ReadFileBytes(src);
    const std::string text(bytes.begin(), bytes.end());
    // A quote inside a text is doubled, lines end in CR LF, and the degree sign and the accented
    // letter are single Windows-1252 bytes.
    EXPECT_EQ(text, "\"Red\", \"Green\", \"Blue\", \"Class \"\"A\"\" \xb0\", \"Label\"\r\n"
                    "1, 2, 3, 1, \"Sea\"\r\n40, 50, 60, 2, \"Land \"\"dry\"\"\"\r\n255, 0, 128, 3, \"Caf\xe9\"\r\n");

    std::string out;
    ASSERT_EQ(testutil::RunPython(kCsvScript, {src, dir + "/bom.csv", dir + "/ansi.csv"}, &out), 0) << out;
    EXPECT_NE(out.find("['Red', 'Green', 'Blue', 'Class \"A\" \xc2\xb0', 'Label']"), std::string::npos) << out;
    EXPECT_NE(out.find("['40', '50', '60', '2', 'Land \"dry\"']"), std::string::npos) << out;

    // The same rows come once as UTF-8 marked by the byte-order mark and once as Windows-1252
    // without one; both must end up as UTF-8 labels.
    for (const char* name : {"/bom.csv", "/ansi.csv"}) {
        SCOPED_TRACE(name);
        CFormulaPalette q;
        q.Scale = CFormulaPalette::ScaleClassification;
        // One entry more than the file has rows: the fourth repeats the last colour, its value
        // goes on to 4 and its label is filled in.
        q.Count = 4;
        q.Rebuild();
        ASSERT_TRUE(q.ReadScaleCsv(dir + name));
        EXPECT_EQ(q.Colours, (std::vector<uint32_t>{Rgb(3, 2, 1), Rgb(60, 50, 40), Rgb(128, 0, 255),
                                                    Rgb(128, 0, 255)}));
        EXPECT_EQ(q.Values, (std::vector<double>{1, 2, 3, 4}));
        EXPECT_EQ(q.Labels[0], "Sea");
        EXPECT_EQ(q.Labels[2], "Caf\xc3\xa9");
        EXPECT_EQ(q.Labels[3], "Value 4");
    }
    CFormulaPalette empty;
    EXPECT_FALSE(empty.ReadScaleCsv(dir + "/missing.csv"));
}

TEST(FormulaPalette, PresetsAndCopies)
{
    const std::string base = testutil::MakeTempDir("fpppreset");
    CFormulaPalette p;
    p.SetDefault();
    p.Name = "Default";
    p.Formula.SetText("result=pixel(grey)");
    std::string path;
    ASSERT_TRUE(p.SavePreset("grey", base, &path));
    EXPECT_EQ(path, base + "/Formula palette presets/grey.fpp");
    CFormulaPalette q;
    ASSERT_TRUE(q.LoadPreset("grey", base));
    EXPECT_EQ(q.Values, p.Values);
    EXPECT_EQ(q.End, p.End);
    EXPECT_FALSE(q.LoadPreset("none", base));
    // Parsed first, so that the copy's unparsed state shows that copying carries over the text but
    // not the parse result.
    ASSERT_TRUE(p.Formula.Parse());
    CFormulaPalette copy(p);
    EXPECT_FALSE(copy.Formula.IsParsed());
    EXPECT_EQ(copy.Formula.GetText(), "result=pixel(grey)");
}

// A preset name must be a plain file name. Anything with a slash or backslash, the parent folder
// ".." and the empty name are refused for saving and loading alike, by the palette and by its
// formula.
TEST(FormulaPalette, PresetNamesStayInThePresetFolder)
{
    const std::string base = testutil::MakeTempDir("fppname");
    const std::string outside = testutil::MakeTempDir("fppoutside");
    CFormulaPalette p;
    p.SetDefault();
    for (const std::string& name : {std::string("../escaped"), outside + "/abs", std::string("a/b"),
                                   std::string(".."), std::string(), std::string("a\\b")}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(p.SavePreset(name, base));
        EXPECT_FALSE(p.LoadPreset(name, base));
        EXPECT_FALSE(p.Formula.SavePreset(name, base));
    }
    // The disk is checked as well, since a false return alone would not prove that nothing was
    // written.
    EXPECT_FALSE(std::filesystem::exists(base + "/escaped.fpp"));
    EXPECT_FALSE(std::filesystem::exists(outside + "/abs.fpp"));
    EXPECT_TRUE(p.SavePreset("Sea temperature (night)", base));
}

TEST(FormulaPalette, KeyFromCalibrationKey)
{
    TCalibrationKey key;
    key.Value1 = -2.0f; // first value
    key.Value2 = 0.5f;  // step
    key.Word1 = 20;     // entries
    key.Count = 1;      // Celsius
    key.Texts[0] = "result=pixel(grey)";
    for (int i = 0; i < 40; ++i)
        key.Table[i] = uint16_t(2 * i + 16); // group 1: the red ramp
    struct Case {
        int format, type, channelCode, celsius;
        const char *name, *unit;
        // The last entry is normally the first value plus 19 steps: -2 + 19 * 0.5 = 7.5. Type 21
        // divides the step by 100, and format 4 leaves the maximum at 0.
        double maximum;
    } cases[] = {
        {5, 20, 504, 1, "SST product", "\u00B0C", 7.5},
        {5, 20, 504, 0, "SST product", "\u00B0F", 7.5},
        {5, 21, 502, 1, "NDVI product", "", -2.0 + 19 * 0.5 / 100},
        {5, 1, 502, 1, "Channel 2", "%", 7.5},
        {5, 1, 504, 0, "Channel 4", "\u00B0F", 7.5},
        {4, 1, 504, 1, "Simple", "\u00B0C", 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        key.Word2 = uint16_t(c.channelCode);
        key.Count = c.celsius;
        CFormulaPalette p;
        ASSERT_TRUE(p.BuildFromCalibration(c.format, c.type, &key));
        EXPECT_EQ(p.Name, c.name);
        EXPECT_EQ(p.Formula.GetName(), c.unit);
        EXPECT_EQ(p.Formula.GetText(), "result=pixel(grey)");
        EXPECT_EQ(p.Count, 20);
        EXPECT_EQ(p.Decimals, 2);
        EXPECT_DOUBLE_EQ(p.Minimum, -2.0);
        EXPECT_NEAR(p.Maximum, c.maximum, 1e-6);
        ASSERT_EQ(p.Colours.size(), 20u);
        EXPECT_EQ(p.Colours[0], CFormulaPalette::GetKeyColour(16));
        // Table entry 19 holds 2 * 19 + 16 = 54. Entry 5 holds 26, the sixth colour of the red
        // ramp, which the next line spells out.
        EXPECT_EQ(p.Colours[19], CFormulaPalette::GetKeyColour(54));
        EXPECT_EQ(p.Colours[5], Rgb(31 + 28 * 5, 0, 0));
        EXPECT_EQ(p.BelowColour, 0u);
        EXPECT_EQ(p.AboveColour, 0u);
    }
    // More entries than the key has colours: the count stays within a
    // palette's limit and the entries beyond the key's 40 stay black.
    key.Word1 = 300;
    CFormulaPalette p;
    ASSERT_TRUE(p.BuildFromCalibration(5, 20, &key));
    EXPECT_EQ(p.Count, 256);
    EXPECT_EQ(p.Colours[39], CFormulaPalette::GetKeyColour(16 + 2 * 39));
    EXPECT_EQ(p.Colours[255], 0u);
    EXPECT_FALSE(p.BuildFromCalibration(5, 20, nullptr));
}

} // namespace
