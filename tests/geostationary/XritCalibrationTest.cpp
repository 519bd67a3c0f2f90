// The geostationary calibrations: SEVIRI from the prologue against satpy, the
// table rules of the xRIT missions, Meteosat from its prologue fields, the
// GOES ABI conversions, and the stored forms of each.
#include "geostationary/XRITCalibration.h"

#include "XritTestData.h"
#include "calibration/GeostationaryCalibration.h"
#include "common/TestUtil.h"
#include "core/RawDataSource.h"
#include "fixtures/XritSegmentGenerator.h"
#include "geostationary/MSGXRITFile.h"
#include "geostationary/XRITDataDefinition.h"
#include "geostationary/XRITMissionNavigation.h"
#include "platform/base/Archive.h"
#include "platform/base/Stream.h"

#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>

namespace {

// The smallest catalogue entry that InitialiseFromFile accepts: it answers the band kind it was
// built with. The tests pass 1 with infra-red segments and 0 with the visible Meteosat-7 one.
class Item : public CReceivedDataItem {
public:
    explicit Item(int kind) : m_kind(kind) {}
    int GetBandKind() const override { return m_kind; }

private:
    int m_kind;
};

// Run with the segment folder and a file of "row column" pairs, it prints one value per pair in
// the order read. The test pairs its own values with these by position alone, so neither side may
// drop or reorder a line. repr keeps the full precision of the double, and a missing value is
// printed as nan.
const char kSatpyBT[] = R"PY(
import sys, warnings
warnings.filterwarnings('ignore')
from satpy import Scene
folder = sys.argv[1]
names = ['H-000-MSG2__-MSG2________-IR_108___-000004___-201010111400-__',
         'H-000-MSG2__-MSG2________-_________-PRO______-201010111400-__',
         'H-000-MSG2__-MSG2________-_________-EPI______-201010111400-__']
s = Scene(filenames=[folder + '/' + n for n in names], reader='seviri_l1b_hrit')
s.load(['IR_108'], calibration='brightness_temperature')
v = s['IR_108'].values
for line in open(sys.argv[2]):
    r, c = map(int, line.split())
    print(repr(float(v[r, c])))
)PY";

// The segment is calibrated through the same calls a caller would use. Its 10-bit counts are then
// sampled on a coarse grid, and each resulting temperature is compared with satpy's at the same
// place on the disc.
TEST(XritCalibrationReal, SEVIRIBrightnessTemperaturesAgreeWithSatpy)
{
    REQUIRE_REAL_SEGMENTS("H-000-MSG2__-MSG2________-IR_108___-000004___-201010111400-__",
                          "H-000-MSG2__-MSG2________-_________-PRO______-201010111400-__",
                          "H-000-MSG2__-MSG2________-_________-EPI______-201010111400-__");
    const std::string folder = xrittest::RealSegmentFolder();
    REQUIRE_PYTHON_MODULES("satpy", "numpy");
    CMSGXRITFile file;
    ASSERT_TRUE(file.Open(folder + "/H-000-MSG2__-MSG2________-IR_108___-000004___-201010111400-__", false));
    std::unique_ptr<CCalibration> calibration(file.CreateFileCalibration(true));
    ASSERT_NE(calibration, nullptr);
    // Asserted rather than expected, because the static_cast below is valid only for this type.
    ASSERT_EQ(calibration->GetTypeId(), CSEVIRICalibration::kTypeId);
    Item item(1);
    ASSERT_TRUE(calibration->InitialiseFromFile(&item, &file, folder));
    ASSERT_TRUE(calibration->IsCalibrated()) << "the prologue beside the segment calibrates it";
    auto* seviri = static_cast<CSEVIRICalibration*>(calibration.get());
    EXPECT_EQ(seviri->GetChannel(), "IR_108");
    // Without an instrument number CalibrateChannel gives 930.659 for this channel, so 931.7 shows
    // that initialising from the file also picked the satellite.
    EXPECT_DOUBLE_EQ(seviri->GetCentralWavenumber(), 931.7) << "Meteosat-9's own band constants";

    // The counts: 10 bits each, packed big-endian.
    uint8_t* block = nullptr;
    uint64_t size = 0;
    // The block belongs to the caller from here on and is released with std::free once the counts
    // are taken.
    ASSERT_TRUE(file.ReadDataBlock(&block, &size, 0, false));
    const int nc = file.GetImageStructure().NC, nl = file.GetImageStructure().NL;
    // Enough bits for nc x nl samples also keeps the two-byte read in count() inside the block, up
    // to the last sample.
    ASSERT_GE(size * 8, uint64_t(nc) * nl * 10);
    auto count = [&](int line, int column) {
        const uint64_t bit = (uint64_t(line) * nc + column) * 10;
        const unsigned word = unsigned(block[bit / 8]) << 8 | block[bit / 8 + 1];
        return int((word >> (6 - bit % 8)) & 0x3FF);
    };
    std::ostringstream rows;
    // Filled in step with rows, one entry per line written, so that entry n here belongs to line n
    // of satpy's output.
    std::vector<std::pair<int, double>> ours;
    // Every fiftieth line and column: for a segment of 464 lines and 3712 columns that is 10 x 75
    // = 750 samples.
    for (int t = 0; t < nl; t += 50) {
        for (int s = 0; s < nc; s += 50) {
            // satpy's array is the full disc in the stored order: segment 4 starts at line 1392.
            rows << 1392 + t << ' ' << s << '\n';
            const int c = count(t, s);
            // NAN marks a count the calibration refuses. That is no failure yet, since it matters
            // only where satpy does give a temperature.
            double kelvin = NAN;
            if (!calibration->RawToValue(c, &kelvin, kKelvin))
                kelvin = NAN;
            ours.emplace_back(c, kelvin);
        }
    }
    std::free(block);
    const std::string input = testutil::MakeTempDir("bt") + "/rows.txt";
    testutil::WriteFileText(input, rows.str());
    std::string out;
    ASSERT_EQ(testutil::RunPython(kSatpyBT, {folder, input}, &out), 0) << out;
    std::istringstream in(out);
    double largest = 0;
    int compared = 0;
    for (const auto& [c, kelvin] : ours) {
        // Read as text and converted with strtod, which understands "nan"; extracting a double
        // from the stream would fail there and end the comparison.
        std::string text;
        ASSERT_TRUE(in >> text);
        const double theirs = std::strtod(text.c_str(), nullptr);
        if (!std::isfinite(theirs) || c == 0) {
            // Space (count 0): satpy gives none.
            continue;
        }
        ++compared;
        ASSERT_TRUE(std::isfinite(kelvin)) << "count " << c;
        largest = std::max(largest, std::fabs(kelvin - theirs));
        EXPECT_NEAR(kelvin, theirs, 0.05) << "count " << c;
    }
    // Guards against passing with next to nothing compared, since samples without a satpy value
    // are skipped above.
    EXPECT_GT(compared, 400);
    std::printf("%d temperatures compared, largest difference %.4f K\n", compared, largest);
}

// The GOES-11 and MTSAT-1R segments bring their own count table and need no other file. The
// Meteosat-7 one needs its prologue, and as a visible image it stays without a temperature
// calibration.
TEST(XritCalibrationReal, RelayedSegmentsCarryTheirTables)
{
    REQUIRE_REAL_SEGMENTS("L-000-MSG2__-GOES11______-10_7_135W-000003___-201002010600-__",
                          "L-000-MSG2__-MTSAT1R_____-10_8_140E-000003___-200912210900-__",
                          "L-000-MTP___-MET7________-00_7_057E-000005___-200912211200-__",
                          "L-000-MTP___-MET7________-00_7_057E-PRO______-200912211200-__");
    const std::string folder = xrittest::RealSegmentFolder();
    for (const char* name : {"L-000-MSG2__-GOES11______-10_7_135W-000003___-201002010600-__",
                             "L-000-MSG2__-MTSAT1R_____-10_8_140E-000003___-200912210900-__"}) {
        SCOPED_TRACE(name);
        CMSGXRITFile file;
        ASSERT_TRUE(file.Open(folder + "/" + name, false));
        std::unique_ptr<CCalibration> calibration(file.CreateFileCalibration(true));
        ASSERT_NE(calibration, nullptr);
        // Neither folder nor catalogue entry is handed over: the table has to come out of the
        // segment itself.
        ASSERT_TRUE(calibration->InitialiseFromSource(&file));
        // The factory returns the base type; the cast checks that it chose one of the table
        // calibrations and gives access to the table.
        auto* table = dynamic_cast<CXRITTableCalibration*>(calibration.get());
        ASSERT_NE(table, nullptr);
        EXPECT_TRUE(calibration->IsCalibrated()) << table->GetReason();
        EXPECT_GE(table->GetTable().size(), 256u);
        // Warm counts are the cold end of an inverted infra-red image, or the other way round.
        const double a = table->GetTable().front(), b = table->GetTable().back();
        EXPECT_GT(std::max(a, b), 0.0);
        EXPECT_LT(std::min(a, b), -40.0);
    }
    CMSGXRITFile met7;
    ASSERT_TRUE(met7.Open(folder + "/L-000-MTP___-MET7________-00_7_057E-000005___-200912211200-__", false));
    std::unique_ptr<CCalibration> calibration(met7.CreateFileCalibration(true));
    ASSERT_NE(calibration, nullptr);
    Item item(0);
    // Initialising succeeds although no calibration results; IsCalibrated and GetReason tell the
    // two outcomes apart, so a caller must not take the return value as proof of a calibration.
    ASSERT_TRUE(calibration->InitialiseFromFile(&item, &met7, folder));
    auto* meteosat = static_cast<CMSGXRITMeteosatCalibration*>(calibration.get());
    EXPECT_EQ(meteosat->GetSatellite(), 7);
    EXPECT_EQ(meteosat->GetChannel(), 0);
    EXPECT_FALSE(meteosat->IsCalibrated());
    EXPECT_NE(meteosat->GetReason().find("uncalibrated"), std::string::npos) << meteosat->GetReason();
}

// Parses the text of an image data function and returns its first sub-image. The text must hold at
// least one. The check is an EXPECT because a fatal assertion cannot be used in a function that
// returns a value, so the code goes on to GetSubImage(0) even after a failure.
CXRITDataDefinitionSubImage SubImage(const std::string& text)
{
    CXRITDataDefinitionBlock block;
    EXPECT_GE(block.Parse(text), 1);
    return block.GetSubImage(0);
}

// Writes a half-tone table whose values run linearly from "from" at key first to "to" at key last.
// Listing(8, "KELVIN", 0, 7, 300, 230) gives 300, 290 and so on down to 230. The max keeps a table
// of one key from dividing by zero. std::to_string writes six decimals, so checks on such tables
// need a tolerance wider than that rounding.
std::string Listing(int number, const char* unit, int first, int last, double from, double to, int every = 1)
{
    std::string text = "$HALFTONE:=" + std::to_string(number) + "\r\n_NAME:=x\r\n_UNIT:=" + unit + "\r\n";
    for (int k = first; k <= last; k += every)
        text += std::to_string(k) +
                ":=" + std::to_string(from + (to - from) * (k - first) / std::max(1, last - first)) + "\r\n";
    return text;
}

// BuildTable turns listed keys into one value per count. The second argument is false where the
// keys are counts themselves and true where they are steps spread over the whole count range.
TEST(XritCalibration, TableRules)
{
    CJMAXRITCalibration plain;
    // Counts 0 and 1023 listed: linear from 56.85 down to -93.15 degrees Celsius.
    ASSERT_TRUE(
        plain.BuildTable(SubImage("$HALFTONE:=10\r\n_UNIT:=KELVIN\r\n0:=330.0\r\n1023:=180.0\r\n"), false));
    ASSERT_EQ(plain.GetTable().size(), 1024u);
    EXPECT_NEAR(plain.GetTable()[0], 56.85, 1e-9);
    EXPECT_NEAR(plain.GetTable()[1023], -93.15, 1e-9);
    // Halfway entries are interpolated between the two listed keys: 150 degrees spread over 1023
    // steps.
    EXPECT_NEAR(plain.GetTable()[512], 56.85 - 150.0 * 512 / 1023, 1e-9);
    // Without count 0: rising from 0 to the first listed value, then falling.
    ASSERT_TRUE(
        plain.BuildTable(SubImage("$HALFTONE:=10\r\n_UNIT:=KELVIN\r\n9:=330.0\r\n1023:=180.0\r\n"), false));
    // The first listed value is 330 - 273.15 = 56.85 at count 9, and count 0 gets a tenth of it,
    // 5.685: the ramp takes ten equal steps over counts 0 to 9 and does not start at zero itself.
    EXPECT_NEAR(plain.GetTable()[0], 5.685, 1e-9);
    EXPECT_NEAR(plain.GetTable()[9], 56.85, 1e-9);
    EXPECT_GT(plain.GetTable()[9], plain.GetTable()[10]);
    // Albedo as listed, the last listed value repeated.
    ASSERT_TRUE(plain.BuildTable(SubImage("$HALFTONE:=8\r\n_UNIT:=ALBEDO(%)\r\n0:=0\r\n100:=50\r\n"), false));
    // Percentages are taken over without the Kelvin offset. Nothing is listed above key 100, so
    // its 50 holds up to the last count.
    EXPECT_DOUBLE_EQ(plain.GetTable()[255], 50.0);

    CCOMSXRITCalibration stepped;
    // 128 keys for 10 bits give a step of 1024 / 128 = 8 counts, so key k lands on count 8k and
    // key 127 on count 1016.
    ASSERT_TRUE(stepped.BuildTable(SubImage(Listing(10, "KELVIN", 0, 127, 330.0, 180.0)), true));
    ASSERT_EQ(stepped.GetTable().size(), 1024u);
    for (int k : {0, 1, 64, 127})
        EXPECT_NEAR(stepped.GetTable()[size_t(8 * k)], 330.0 - 150.0 * k / 127 - 273.15, 1e-4) << k;
    // Count 4 lies midway between keys 0 and 1, so it must be the mean of their values.
    EXPECT_NEAR(stepped.GetTable()[4], (stepped.GetTable()[0] + stepped.GetTable()[8]) / 2, 1e-9);
    // These counts lie beyond the last key's place, with no further key to interpolate towards,
    // and repeat its value.
    for (int c = 1017; c < 1024; ++c)
        EXPECT_DOUBLE_EQ(stepped.GetTable()[size_t(c)], stepped.GetTable()[1016]);
    // Albedo listed in tenths of a percent.
    ASSERT_TRUE(stepped.BuildTable(SubImage(Listing(10, "ALBEDO", 0, 127, 0.0, 1000.0)), true));
    // The listed 1000 at key 127 becomes 100 percent, at count 1016.
    EXPECT_NEAR(stepped.GetTable()[1016], 100.0, 1e-9);
    // GK-2A: 8 bits, keys 0 to 7, a step of 32.
    ASSERT_TRUE(stepped.BuildTable(SubImage(Listing(8, "KELVIN", 0, 7, 300.0, 230.0)), true));
    // Key 1 holds 290 K and stands for count 32, since 256 / 8 = 32; count 16 below is halfway
    // between 300 and 290.
    EXPECT_NEAR(stepped.GetTable()[32], 290.0 - 273.15, 1e-9);
    EXPECT_NEAR(stepped.GetTable()[16], 295.0 - 273.15, 1e-9);

    // Bad tables: refused with the reason, nothing calibrated.
    for (const char* text :
         {"$HALFTONE:=10\r\n_UNIT:=KELVIN\r\n", "$HALFTONE:=30\r\n0:=1\r\n", "$HALFTONE:=0\r\n0:=1\r\n"}) {
        SCOPED_TRACE(text);
        // A new object for each text, so that a table left from an earlier one cannot make the
        // result look calibrated.
        CJMAXRITCalibration bad;
        EXPECT_FALSE(bad.BuildTable(SubImage(text), false));
        EXPECT_FALSE(bad.IsCalibrated());
        EXPECT_FALSE(bad.GetReason().empty());
    }
    // The sun-angle rule of each mission.
    EXPECT_FALSE(CJMAXRITCalibration().GetNormaliseForSun());
    EXPECT_TRUE(CMSGXRITGOESCalibration().GetNormaliseForSun());
    EXPECT_FALSE(CCOMSXRITCalibration().GetNormaliseForSun());
}

// A segment's own image data function gives the table: the first half-tone
// sub-image in text order, whatever stands before it; an Electro-L segment is
// never calibrated by it; a segment without a usable sub-image is left
// uncalibrated and its initialisation still succeeds.
TEST(XritCalibration, SegmentsGiveTheirFirstHalftoneTable)
{
    const std::string folder = testutil::MakeTempDir("tables");
    const std::string name = "L-000-MSG2__-MTSAT1R_____-10_8_140E-000003___-200912210900-__";
    // Its values differ from those of both half-tone tables, so a calibration built from the wrong
    // sub-image shows up in the expected temperatures.
    const std::string discrete = "$DISCRETE:=8\r\n_NAME:=flags\r\n0:=250\r\n255:=250\r\n";
    const std::string first = "$HALFTONE:=8\r\n_UNIT:=KELVIN\r\n0:=300\r\n255:=200\r\n";
    const std::string second = "$HALFTONE:=8\r\n_UNIT:=ALBEDO(%)\r\n0:=90\r\n255:=10\r\n";
    // The expected values are in Celsius: the first table's 300 K and 200 K become 26.85 and
    // -73.15. The uncalibrated cases do not use them.
    const struct {
        const char* what;
        std::optional<std::string> function; // the image data function's text, when there is one
        bool electro;
        bool calibrated;
        double atZero, atTop;
    } cases[] = {
        {"half-tone after a discrete sub-image", discrete + first + second, false, true, 26.85, -73.15},
        {"Electro-L", first, true, false, 0, 0},
        {"no image data function", std::nullopt, false, false, 0, 0},
        {"no half-tone sub-image", discrete, false, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fixtures::XritSegment segment;
        segment.ImageStructure(8, 16, 16).Annotation(name);
        // Header type 3 carries the image data function; with no text the header is left out
        // altogether, which is a different case from one without a half-tone sub-image.
        if (c.function)
            segment.Text(3, *c.function);
        CMSGXRITFile file;
        ASSERT_TRUE(file.Open(segment.Data(std::vector<uint8_t>(256, 100)).WriteTo(folder, name), false))
            << file.GetOpenError();
        std::unique_ptr<CXRITTableCalibration> calibration;
        if (c.electro)
            calibration = std::make_unique<CElectroXRITCalibration>();
        else
            calibration = std::make_unique<CJMAXRITCalibration>();
        // Both ways in: from the segment alone, and as an export source does, from its catalogue entry.
        Item item(1);
        // The same object is initialised twice, so the second way in must also cope with the state
        // the first one left and reach the same result.
        for (const bool fromEntry : {false, true}) {
            ASSERT_TRUE(fromEntry ? calibration->InitialiseFromFile(&item, &file, folder)
                                  : calibration->InitialiseFromSource(&file));
            ASSERT_EQ(calibration->IsCalibrated(), c.calibrated) << calibration->GetReason();
            double value = 0;
            if (!c.calibrated) {
                // An uncalibrated object refuses to convert and says why, instead of returning a
                // number that could be taken for a temperature.
                EXPECT_FALSE(calibration->RawToValue(0, &value, kCelsius));
                EXPECT_FALSE(calibration->GetReason().empty());
                continue;
            }
            ASSERT_EQ(calibration->GetTable().size(), 256u);
            ASSERT_TRUE(calibration->RawToValue(0, &value, kCelsius));
            EXPECT_NEAR(value, c.atZero, 1e-9);
            ASSERT_TRUE(calibration->RawToValue(255, &value, kCelsius));
            EXPECT_NEAR(value, c.atTop, 1e-9);
        }
    }
}

// The GOES tables follow other rules than the ones above: the unit and the quantity's name decide
// the conversion, and listed values are held rather than interpolated. The second half checks the
// imager's count formula.
TEST(XritCalibration, GOESTablesAndImagerTemperatures)
{
    CGOESLRITCalibration lrit;
    ASSERT_TRUE(lrit.BuildTable(SubImage("$HALFTONE:=8\r\n_NAME:=calibrated IR\r\n_UNIT:=KELVIN\r\n0:=300\r\n"
                                         "10:=200\r\n")));
    // Counts 0 to 9 all keep the 300 K listed at key 0; the step to 200 K comes at key 10 and
    // holds to the end.
    for (int j = 0; j < 10; ++j)
        EXPECT_NEAR(lrit.GetTable()[size_t(j)], 26.85, 1e-9) << j;
    EXPECT_NEAR(lrit.GetTable()[255], -73.15, 1e-9);
    CGOESHRITCalibration hrit;
    ASSERT_TRUE(hrit.BuildTable(SubImage("$HALFTONE:=8\r\n_NAME:=toa_brightness_temperature\r\n_UNIT:=K\r\n"
                                         "0:=300\r\n")));
    EXPECT_NEAR(hrit.GetTable()[0], 26.85, 1e-9);
    ASSERT_TRUE(
        hrit.BuildTable(SubImage("$HALFTONE:=8\r\n_NAME:=toa_reflectance\r\n_UNIT:=1\r\n5:=0.5\r\n")));
    // The unit 1 means a fraction, so 0.5 becomes 50 percent. Counts before the first listed key
    // stay at 0.
    EXPECT_DOUBLE_EQ(hrit.GetTable()[5], 50.0);
    EXPECT_DOUBLE_EQ(hrit.GetTable()[4], 0.0);

    // The fields are the channel, an offset taken from the inverted count, and the divisor that
    // yields the radiance.
    TGOESDetectorRecord record{2, 0, 5.0};
    // With the first argument false the count comes back unchanged.
    EXPECT_EQ(GOESImagerCountToTemperature(false, 321, record, 12), 321);
    // -999 is the answer where no constants exist: here for satellite 7, further down for channel
    // 9.
    EXPECT_EQ(GOESImagerCountToTemperature(true, 321, record, 7), -999);
    // GOES-12, channel 2: the second set (1542.3776, 0.98872, 5.08315).
    const double R = (1024.0 - 300) / 5.0, nu = 1542.3776;
    const double expected =
        (1.4387752 * nu / std::log(1.191042e-5 * nu * nu * nu / R + 1) - 5.08315) / 0.98872 - 273.15;
    EXPECT_NEAR(GOESImagerCountToTemperature(true, 300, record, 12), expected, 1e-9);
    record.channel = 9;
    EXPECT_EQ(GOESImagerCountToTemperature(true, 300, record, 12), -999);

    // Every satellite's four sets (wave number, alpha, beta), GOES-13 to GOES-15 sharing one row;
    // each set serves two channels but the last, which serves channel 6 alone.
    struct Row {
        // Rows naming fewer than three satellites are filled up with zeros, which the loop below
        // skips.
        int satellites[3];
        double sets[4][3];
    };
    const Row rows[] = {
        {{8},
         {{935.0697, 0.99873, 0.37351},
          {835.4203, 0.99916, 0.22171},
          {2560.6792, 0.99911, 0.63568},
          {1482.3042, 0.99858, 0.60603}}},
        {{9},
         {{934.4062, 0.99876, 0.36225},
          {833.6053, 0.99923, 0.20144},
          {2555.6399, 0.99917, 0.58637},
          {1481.5399, 0.99887, 0.48409}}},
        {{10},
         {{936.237, 0.99905, 0.2779},
          {830.7422, 0.99919, 0.21145},
          {2553.9211, 0.99912, 0.62223},
          {1486.0392, 0.99857, 0.61437}}},
        {{11},
         {{932.3574, 0.99869, 0.38284},
          {832.7332, 0.99923, 0.20258},
          {2561.4983, 0.99911, 0.62864},
          {1482.2567, 0.99861, 0.59339}}},
        {{12},
         {{2564.8223, 0.99902, 0.69703},
          {1542.3776, 0.98872, 5.08315},
          {933.4076, 0.99872, 0.37554},
          {751.1144, 0.9996, 0.09537}}},
        {{13, 14, 15},
         {{2563.9572, 0.99794, 1.4795},
          {1528.2016, 0.99112, 3.96963},
          {937.2178, 0.99877, 0.3635},
          {751.7308, 0.9996, 0.09502}}},
    };
    // The channel is set for each pass on a copy. The offset is not zero here, so leaving it out
    // of the formula would show; the radiance is (1024 - 500 - 12) / 2.5 = 204.8.
    const TGOESDetectorRecord detector{0, 12.0, 2.5};
    const double radiance = (1024.0 - 500 - 12.0) / 2.5;
    for (const Row& row : rows)
        for (int satellite : row.satellites) {
            if (satellite == 0)
                continue;
            for (int channel = 0; channel <= 6; ++channel) {
                // Integer division maps channels 0 and 1 to the first set, 2 and 3 to the second,
                // 4 and 5 to the third, and 6 to the last.
                const double* c = row.sets[channel / 2];
                // Planck's law solved for the effective temperature; the band correction, minus
                // beta and divided by alpha, follows in the comparison.
                const double teff =
                    1.4387752 * c[0] / std::log(1.191042e-5 * c[0] * c[0] * c[0] / radiance + 1);
                TGOESDetectorRecord r = detector;
                r.channel = channel;
                EXPECT_NEAR(GOESImagerCountToTemperature(true, 500, r, satellite),
                            (teff - c[2]) / c[1] - 273.15, 1e-9)
                    << "GOES-" << satellite << " channel " << channel;
            }
        }
}

// The temperature is B / (ln(radiance) - A), with radiance = (count - space count) x coefficient.
// At count 6 the radiance is 0.00865, its logarithm about -4.750, and -1255.5465 / -11.712 gives
// about 107.2 K.
TEST(XritCalibration, MeteosatTemperaturesFromPrologueFields)
{
    CMSGXRITMeteosatCalibration m;
    m.SetCoefficients(7, 1, 0.00865, 5.0);
    ASSERT_TRUE(m.BuildTable());
    for (int i : {6, 100, 255}) {
        double v = 0;
        ASSERT_TRUE(m.RawToValue(i, &v, kCelsius));
        EXPECT_NEAR(v, -1255.5465 / (std::log((i - 5.0) * 0.00865) - 6.9618) - 273.15, 1e-9);
    }
    // At and below the space count: no radiance, the coldest value, never NaN.
    for (int i : {0, 4, 5}) {
        double v = 0;
        ASSERT_TRUE(m.RawToValue(i, &v, kCelsius)) << i;
        EXPECT_DOUBLE_EQ(v, -273.15);
    }
    EXPECT_DOUBLE_EQ(m.GetTemperatureB(5, 2), -2266.7);
    // A satellite without constants yields 0 rather than those of another one.
    EXPECT_DOUBLE_EQ(m.GetTemperatureA(8, 1), 0.0);
    CMSGXRITMeteosatCalibration visible;
    // Channel 0 is the visible one and has no temperature constants, so valid looking coefficients
    // are still not enough to build a table.
    visible.SetCoefficients(7, 0, 0.00865, 5.0);
    EXPECT_FALSE(visible.BuildTable());
    EXPECT_FALSE(visible.IsCalibrated());
}

// Answers one path for every segment asked for.
struct Finder : CXRITSegmentFinder {
    std::string path;
    // Keeps the file type code last asked for; -1 means that no segment was requested.
    int type = -1;
    std::string FindSegment(const std::string&, int fileTypeCode, const std::string&, int64_t,
                            const std::string&, int) override
    {
        type = fileTypeCode;
        return path;
    }
};

// Infra-red and water-vapour Meteosat-7 images take their calibration
// coefficient (5 digits) and space count (3 digits) from the prologue of their
// cycle: 1389 bytes into its data field, 55 bytes further when MSG relays them.
TEST(XritCalibration, MeteosatImagesReadTheirPrologueFields)
{
    const std::string folder = testutil::MakeTempDir("meteosat");
    // Each place holds other digits, so a read from the wrong one shows.
    std::vector<uint8_t> field(1600, ' ');
    // Copies without a bounds check: the digits must end within the 1600 bytes of the field. The
    // later of the two places ends at 1444 + 8 = 1452.
    const auto put = [&](size_t at, const std::string& digits) {
        std::copy(digits.begin(), digits.end(), field.begin() + std::ptrdiff_t(at));
    };
    // The first five digits count in units of 0.00001 and the last three in tenths: 00865 and 050
    // give 0.00865 and 5.0, while 01234 and 123 at the relayed place give 0.01234 and 12.3.
    put(1389, "00865050");
    put(1444, "01234123");
    const std::string prologue =
        fixtures::XritSegment(128)
            .Annotation("L-000-MTP___-MET7________-11_5_057E-PRO______-200912211200-__")
            .Data(field)
            .WriteTo(folder, "prologue");
    // All cases read the same prologue. The disseminator in the segment's name decides which of
    // the two places applies, the band decides the channel and with it the constants a and b.
    const struct {
        const char* disseminator;
        const char* band;
        int channel;
        double coefficient, space, a, b;
    } cases[] = {
        {"MTP___", "11_5", 1, 0.00865, 5.0, 6.9618, -1255.5465},
        {"MTP___", "06_4", 2, 0.00865, 5.0, 9.2477, -2233.4882},
        {"MSG2__", "11_5", 1, 0.01234, 12.3, 6.9618, -1255.5465},
    };
    for (const auto& c : cases) {
        const std::string name = std::string("L-000-") + c.disseminator + "-MET7________-" + c.band +
                                 "_057E-000005___-200912211200-__";
        SCOPED_TRACE(name);
        CMSGXRITFile file;
        ASSERT_TRUE(file.Open(fixtures::XritSegment()
                                  .ImageStructure(8, 16, 16)
                                  .Annotation(name)
                                  .Data(std::vector<uint8_t>(256, 100))
                                  .WriteTo(folder, name),
                              false))
            << file.GetOpenError();
        Finder finder;
        finder.path = prologue;
        CMSGXRITMeteosatCalibration calibration;
        ASSERT_TRUE(calibration.InitialiseFromSegment(file, finder));
        // 128 is the file type of a prologue, the same code the fixture above was written with.
        EXPECT_EQ(finder.type, 128);
        EXPECT_EQ(calibration.GetSatellite(), 7);
        EXPECT_EQ(calibration.GetChannel(), c.channel);
        EXPECT_DOUBLE_EQ(calibration.GetCoefficient(), c.coefficient);
        EXPECT_DOUBLE_EQ(calibration.GetSpaceCount(), c.space);
        ASSERT_TRUE(calibration.IsCalibrated()) << calibration.GetReason();
        // Each count lies above the larger space count of 12.3, so the logarithm is defined in all
        // cases.
        for (int count : {40, 100, 255}) {
            double value = 0;
            ASSERT_TRUE(calibration.RawToValue(count, &value, kCelsius));
            EXPECT_NEAR(value, c.b / (std::log((count - c.space) * c.coefficient) - c.a) - 273.15, 1e-9) << count;
        }
    }
}

// The five and three prologue characters are read for their decimal value: padded with blanks
// or signed as well as in plain digits. Characters that are no number (the real Meteosat-7
// prologue holds binary zeros there) leave the image uncalibrated, never a table of numbers.
TEST(XritCalibration, MeteosatPrologueFieldsAreReadAsDecimalNumbers)
{
    const std::string folder = testutil::MakeTempDir("meteosatfields");
    const std::string name = "L-000-MTP___-MET7________-11_5_057E-000005___-200912211200-__";
    CMSGXRITFile file;
    ASSERT_TRUE(file.Open(fixtures::XritSegment()
                              .ImageStructure(8, 16, 16)
                              .Annotation(name)
                              .Data(std::vector<uint8_t>(256, 100))
                              .WriteTo(folder, name),
                          false));
    // Blanks may surround a number, and a sign may precede its digits directly. A blank between
    // digits, a sign parted from its digits, two signs or a letter make the field unreadable. A
    // negative space count is accepted, as "-50" gives -5.0; a coefficient has to be above zero.
    const struct {
        std::string fields;
        std::optional<std::pair<double, double>> read; // coefficient, space count; none: uncalibrated
        // Text the reason has to contain; set for the cases where the number can be read but its
        // value is refused.
        std::string why = "";
    } cases[] = {
        {"00865050", std::pair{0.00865, 5.0}},
        {"  865 50", std::pair{0.00865, 5.0}},
        {"+0865+50", std::pair{0.00865, 5.0}},
        {"865  50 ", std::pair{0.00865, 5.0}},
        {"  865-50", std::pair{0.00865, -5.0}},
        {std::string(8, '\0'), std::nullopt},
        {"        ", std::nullopt},
        {"ABCDE050", std::nullopt},
        {"008 5050", std::nullopt},
        {"00865 5x", std::nullopt},
        {"00865+ 5", std::nullopt},
        {"+-865050", std::nullopt},
        // Radiance = (count - space count) x coefficient has to grow with the count.
        {"00000050", std::nullopt, "coefficient \"00000\" is not above zero"},
        {"-0865050", std::nullopt, "coefficient \"-0865\" is not above zero"},
        {"    0 50", std::nullopt, "coefficient \"    0\" is not above zero"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.fields + "\"");
        std::vector<uint8_t> field(1600, ' ');
        std::copy(c.fields.begin(), c.fields.end(), field.begin() + 1389);
        Finder finder;
        // Overwrites the prologue of the previous case, so it must be written before
        // InitialiseFromSegment reads it.
        finder.path = fixtures::XritSegment(128)
                          .Annotation("L-000-MTP___-MET7________-11_5_057E-PRO______-200912211200-__")
                          .Data(field)
                          .WriteTo(folder, "prologue");
        CMSGXRITMeteosatCalibration calibration;
        // Unreadable fields do not make this fail; they show only in IsCalibrated and the reason.
        ASSERT_TRUE(calibration.InitialiseFromSegment(file, finder));
        double value = 0;
        if (!c.read) {
            EXPECT_FALSE(calibration.IsCalibrated());
            EXPECT_FALSE(calibration.RawToValue(100, &value, kCelsius)) << value;
            // rfind with position 0 matches at the very start only, so this tests for a prefix.
            EXPECT_EQ(calibration.GetReason().rfind("uncalibrated: ", 0), 0u) << calibration.GetReason();
            EXPECT_NE(calibration.GetReason().find(c.why), std::string::npos) << calibration.GetReason();
            continue;
        }
        EXPECT_DOUBLE_EQ(calibration.GetCoefficient(), c.read->first);
        EXPECT_DOUBLE_EQ(calibration.GetSpaceCount(), c.read->second);
        EXPECT_TRUE(calibration.IsCalibrated()) << calibration.GetReason();
    }
}

// The arguments after the band are the reflectance factor, the four Planck constants, then scale
// and offset. The band number decides whether the factor or the Planck constants are used.
TEST(XritCalibration, GOESABIBands)
{
    CGOESABICalibration reflective;
    // Band 2: scale 1 and offset 0 make the count the radiance.
    reflective.SetCoefficients(2, 0.002f, 0, 0, 0, 0, 1.0f, 0.0f);
    double v = 0;
    ASSERT_TRUE(reflective.RawToValue(200, &v, kCelsius));
    // 200 x 0.002 = 0.4, given as 40 percent. The tolerance allows for the factor being passed as
    // a float.
    EXPECT_NEAR(v, 40.0, 1e-4);
    EXPECT_EQ(reflective.GetPlaneKindName(), "Band 2");
    // Band 14 (11.2 um) of GOES-16 with the constants of its level 1b files.
    const float fk1 = 8510.22f, fk2 = 1286.27f, bc1 = 0.22516f, bc2 = 0.99920f;
    CGOESABICalibration thermal;
    thermal.SetCoefficients(14, 0, fk1, fk2, bc1, bc2, 0.05654f, -0.4376f);
    for (int count : {100, 1000, 2000, 3500}) {
        // The constants go through float here as well, so that the expected value starts from the
        // same rounded numbers as the calibration. Count 100 gives a radiance of about 5.22.
        const double L = 0.05654f * double(count) + double(-0.4376f);
        const double planck = (double(fk2) / std::log(double(fk1) / L + 1) - double(bc1)) / double(bc2);
        ASSERT_TRUE(thermal.RawToValue(count, &v, kKelvin));
        EXPECT_NEAR(v, planck, 0.01);
        ASSERT_TRUE(thermal.RawToValue(count, &v, kCelsius));
        EXPECT_NEAR(v, planck - 273.15, 0.01);
    }
    // Count 0 leaves only the offset, -0.4376, and a negative radiance has no temperature.
    EXPECT_FALSE(thermal.RawToValue(0, &v, kKelvin)) << "no positive radiance";
    CGOESABICalibration band17;
    // The ABI has 16 bands; a band number outside them is refused even with all coefficients set.
    band17.SetCoefficients(17, 1, 1, 1, 1, 1, 1, 1);
    EXPECT_FALSE(band17.RawToValue(10, &v, kKelvin));
}

TEST(XritCalibration, SEVIRIChannelsAndTheSunDistance)
{
    CSEVIRICalibration s;
    // The channel name is given in lower case and must still be found. With no instrument number,
    // the constants of the channel table apply.
    ASSERT_TRUE(s.CalibrateChannel("ir_108", 0.2, -10.0, 100));
    EXPECT_DOUBLE_EQ(s.GetCentralWavenumber(), 930.659);
    EXPECT_DOUBLE_EQ(s.GetA(), 0.9983);
    EXPECT_DOUBLE_EQ(s.GetB(), 0.627);
    ASSERT_TRUE(s.CalibrateChannel("VIS006", 0.02, -1.0, 3));
    // The last argument is the day of the year. On day 3 the earth is near its closest to the sun,
    // about 0.9833 of the mean distance, and the irradiance grows with the inverse square: 20.76 /
    // 0.9669 is about 21.47.
    EXPECT_NEAR(s.GetSolarIrradiance(), 20.76 / (0.9833 * 0.9833), 1e-3);
    CSEVIRICalibration unknown;
    EXPECT_FALSE(unknown.CalibrateChannel("IR_999", 1, 0, 1));
    EXPECT_FALSE(unknown.IsCalibrated());
}

// satpy prints a line for each instrument and infra-red channel: the instrument number, the
// channel, then the wave number, alpha and beta. CalibrateChannel is given that instrument number
// as its last argument and must end up with the same three constants.
TEST(XritCalibration, SEVIRIBandConstantsOfEachInstrumentAgreeWithSatpy)
{
    REQUIRE_PYTHON_MODULES("satpy", "numpy");
    std::string out;
    ASSERT_EQ(
        testutil::RunPython("from satpy.readers import seviri_base as b\n"
                            "for k in (321, 322, 323, 324):\n"
                            "    for ch in ('IR_039','WV_062','WV_073','IR_087','IR_097','IR_108','IR_120',"
                            "'IR_134'):\n"
                            "        c = b.CALIB[k][ch]\n"
                            "        print(k - 320, ch, c['VC'], c['ALPHA'], c['BETA'])\n",
                            {}, &out),
        0)
        << out;
    std::istringstream in(out);
    int msg = 0, rows = 0;
    std::string channel;
    double nu, a, b;
    // The loop also ends at the first line it cannot read, so the row count after it is what
    // proves that the whole output was compared.
    while (in >> msg >> channel >> nu >> a >> b) {
        if (msg == 1)
            continue; // the channel table's own, an older edition of the same document
        SCOPED_TRACE(channel + " of MSG" + std::to_string(msg));
        CSEVIRICalibration s;
        ASSERT_TRUE(s.CalibrateChannel(channel, 0.2, -10, 0, msg));
        EXPECT_DOUBLE_EQ(s.GetCentralWavenumber(), nu);
        EXPECT_DOUBLE_EQ(s.GetA(), a);
        EXPECT_DOUBLE_EQ(s.GetB(), b);
        ++rows;
    }
    // Three instruments, MSG2 to MSG4, with eight channels each.
    EXPECT_EQ(rows, 24);
}

// Returns the stored form of a calibration. The archive is closed before the bytes are taken from
// the stream, so nothing is left pending in it.
std::vector<uint8_t> Store(CCalibration& c)
{
    plat::MemoryStream stream;
    plat::Archive ar(stream, plat::Archive::store);
    c.Serialize(ar);
    ar.Close();
    return stream.data();
}

// Each type is filled with values, stored, loaded through the factory and stored again. The two
// byte sequences must be equal, and so must a conversion by the old and the new object.
TEST(XritCalibration, StoredFormsRoundTripByteForByte)
{
    // The types must be registered before CreateCalibration can make them from their ids.
    RegisterXRITCalibrations();
    for (int id : {2, 12, 13, 14, 15, 16, 24, 25, 26, 27}) {
        SCOPED_TRACE(id);
        std::unique_ptr<CCalibration> c = CreateCalibration(id);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->GetTypeId(), id);
        // The casts pick the setup that fits the type created, so the stored form holds real
        // coefficients or tables instead of a new object's defaults. The tables have 4 bits, 16
        // entries, which covers the count 7 converted at the end.
        if (auto* t = dynamic_cast<CXRITTableCalibration*>(c.get()))
            t->BuildTable(SubImage("$HALFTONE:=4\r\n_UNIT:=KELVIN\r\n0:=300\r\n15:=200\r\n"), false);
        if (auto* g = dynamic_cast<CGOESLRITCalibration*>(c.get()))
            g->BuildTable(SubImage("$HALFTONE:=4\r\n_NAME:=calibrated\r\n_UNIT:=KELVIN\r\n3:=250\r\n"));
        if (auto* m = dynamic_cast<CMSGXRITMeteosatCalibration*>(c.get())) {
            m->SetCoefficients(6, 2, 0.0123, 4.5);
            m->BuildTable();
        }
        if (auto* s = dynamic_cast<CSEVIRICalibration*>(c.get()))
            s->CalibrateChannel("WV_062", 0.01, -0.5, 200);
        if (auto* a = dynamic_cast<CGOESABICalibration*>(c.get()))
            a->SetCoefficients(13, 0, 1.5f, 2.5f, 0.1f, 0.99f, 0.02f, -0.3f);
        if (auto* g = dynamic_cast<CGVARCalibration*>(c.get())) {
            g->SetSatellite(10);
            g->SelectChannel(4);
            // Comes after the satellite and channel have been chosen, since the coefficients
            // depend on both.
            g->UpdateCoefficients();
        }
        const std::vector<uint8_t> bytes = Store(*c);
        // ZELK_WRITE_SEEDS=<folder> keeps each stored form as a seed of the fuzz target.
        if (const char* seeds = std::getenv("ZELK_WRITE_SEEDS")) {
            // A seed is one byte longer than the stored form: a leading 1, then the bytes
            // unchanged.
            std::vector<uint8_t> seed(bytes.size() + 1, 1);
            std::copy(bytes.begin(), bytes.end(), seed.begin() + 1);
            testutil::WriteFileBytes(std::string(seeds) + "/stored_" + std::to_string(id), seed);
        }
        plat::MemoryStream in(bytes);
        plat::Archive ar(in, plat::Archive::load);
        // The loader is not told the type; it has to find it in the stored bytes, which the id
        // check below confirms.
        auto back = CreateCalibrationFromArchive(ar);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->GetTypeId(), id);
        EXPECT_EQ(Store(*back), bytes);
        double a = 0, b = 0;
        // Both may refuse the count, as long as they agree. The values start at 0 and are compared
        // exactly, because a stored form that loses precision would be an error.
        EXPECT_EQ(c->RawToValue(7, &a, kKelvin), back->RawToValue(7, &b, kKelvin));
        EXPECT_EQ(a, b);
    }
}

} // namespace
