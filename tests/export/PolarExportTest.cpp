// Exports of archived passes: ancillary texts read back by python-sgp4, and raw
// records in each layout, byte order and header style.
#include "calibration/HRPTCalibration.h"
#include "common/TestUtil.h"
#include "core/DateTime.h"
#include "export/PolarExport.h"
#include "fixtures/HrptGenerator.h"
#include "fixtures/TwoLineElementsFixture.h"
#include "navigation/SatelliteSettings.h"
#include "platform/base/PictureProgress.h"
#include "polar/AcquiredFileInfo.h"
#include "polar/HRPTFile.h"
#include "polar/HRPTFrame.h"

#include <cctype>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>

// Apart from the names of the other test files compiled with this one as a unit.
namespace {
namespace polar_export_test {

namespace fs = std::filesystem;

namespace {

std::string Fresh(const std::string& name)
{
    const std::string folder = testutil::ScratchDir() + "/" + name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// NOAA 19 settings with elements read from a two-line element file.
CSatelliteSettings Noaa19(const std::string& folder, std::string* line1, std::string* line2)
{
    std::string name;
    fixtures::MakeTwoLineElements(fixtures::Noaa19Elements(24005.25), &name, line1, line2);
    testutil::WriteFileText(folder + "/noaa.tle", name + "\n" + *line1 + "\n" + *line2 + "\n");
    CSatelliteSettings s;
    s.SetName("NOAA 19");
    s.m_elementSetName = "NOAA 19";
    s.m_elementFileName = "noaa.tle";
    EXPECT_TRUE(s.UpdateOrbitalElements(folder, CTime(0), 0));
    return s;
}

// The lines of a text whose every line ends in CR LF.
std::vector<std::string> CrLfLines(const std::string& text)
{
    std::vector<std::string> lines;
    for (size_t a = 0, b; (b = text.find("\r\n", a)) != std::string::npos; a = b + 2)
        lines.push_back(text.substr(a, b - a));
    return lines;
}

struct Cancel : plat::IProgressNotification {
    int calls = 0;
    void OnProgress(double) override { ++calls; }
    bool IsCancelled() override { return calls > 10; }
};

const char kElementsScript[] = R"(
import sys
from sgp4.io import twoline2rv
from sgp4.earth_gravity import wgs72
for path in sys.argv[1:]:
    lines = [l for l in open(path, newline='').read().split('\r\n') if l]
    s = twoline2rv(lines[-2], lines[-1], wgs72)
    print(len(lines), s.satnum, s.epoch.isoformat(), '%.10f %.10f %.10f %.10f %.10f %.12f %.12f' % (
        s.inclo, s.nodeo, s.ecco, s.argpo, s.mo, s.no, s.bstar))
)";

} // namespace

TEST(AncillaryExport, ElementFilesParseToTheSameElements)
{
    REQUIRE_PYTHON_MODULES("sgp4");
    const std::string folder = Fresh("ancillary");
    std::string l1, l2;
    CHRPTFile pass(1704447012, 0, 5, Noaa19(folder, &l1, &l2), 0, 0, 0);
    CPolarOrbiterAncillaryDataExporter exporter;
    ASSERT_TRUE(exporter.Export(&pass, kAncillaryTwoLineElements, folder + "/three.tle", nullptr));
    ASSERT_TRUE(exporter.Export(&pass, kAncillaryLegacyTLE, folder + "/two.tle", nullptr));
    testutil::WriteFileText(folder + "/source.tle", "NOAA 19\r\n" + l1 + "\r\n" + l2 + "\r\n");
    EXPECT_EQ(testutil::ReadFileText(folder + "/three.tle"), "NOAA 19\r\n" + l1 + "\r\n" + l2 + "\r\n");
    std::string out;
    ASSERT_EQ(testutil::RunPython(kElementsScript,
                                  {folder + "/source.tle", folder + "/three.tle", folder + "/two.tle"}, &out),
              0)
        << out;
    std::vector<std::string> rows;
    for (size_t a = 0, b; (b = out.find('\n', a)) != std::string::npos; a = b + 1)
        rows.push_back(out.substr(a, b - a));
    ASSERT_EQ(rows.size(), 3u) << out;
    EXPECT_EQ(rows[1], rows[0]);
    EXPECT_EQ(rows[2].substr(1), rows[0].substr(1));
    EXPECT_EQ(rows[2][0], '2');
}

TEST(AncillaryExport, LegacyDescriptionNamesAndRefusals)
{
    const std::string folder = Fresh("ancillary-rpd");
    std::string l1, l2;
    CSatelliteSettings s = Noaa19(folder, &l1, &l2);
    s.SetName("Metop-B");
    s.m_useFrequencyPreset = true;
    s.m_frequencyPreset = 2;
    CHRPTFile pass(1704447012, 0, 5, s, 0, 0, 0);
    std::string text;
    ASSERT_TRUE(CPolarOrbiterAncillaryDataExporter::MakeText(pass, kAncillaryLegacyRPD, &text));
    const std::vector<std::string> lines = CrLfLines(text);
    ASSERT_GE(lines.size(), 40u);
    EXPECT_EQ(lines[0], "Orbiter Configuration File");
    EXPECT_EQ(lines[2], "Metop-B");
    EXPECT_EQ(lines[4], "1702.5");
    EXPECT_EQ(lines[6], "12");
    EXPECT_EQ(lines[14], "5");
    // Mean motion and its derivative in the older station software's own form: three-digit exponents.
    for (size_t k : {35u, 36u}) {
        SCOPED_TRACE(lines[k]);
        ASSERT_GE(lines[k].size(), 5u);
        const std::string exponent = lines[k].substr(lines[k].size() - 5);
        EXPECT_TRUE(exponent[0] == 'e' && (exponent[1] == '-' || exponent[1] == '+') &&
                    std::isdigit(static_cast<unsigned char>(exponent[2])) &&
                    std::isdigit(static_cast<unsigned char>(exponent[3])) &&
                    std::isdigit(static_cast<unsigned char>(exponent[4])));
    }
    EXPECT_EQ(lines[37], "0.0");

    EXPECT_EQ(MakeAncillaryFileName(1704497400, 3600, kAncillaryTwoLineElements, true), "20240106_003000.tle");
    EXPECT_EQ(MakeAncillaryFileName(1704497400, 3600, kAncillaryTBUS, false), "20240105_233000.tbus");
    EXPECT_EQ(GetAncillaryDataTypeName(7), "(unknown)");
    EXPECT_EQ(GetAncillaryDataTypeExtension(-1), "");

    // TIP needs an exporter that knows frames: the base refuses and writes nothing.
    CPolarOrbiterAncillaryDataExporter exporter;
    EXPECT_FALSE(exporter.Export(&pass, kAncillaryTIP, folder + "/x.tip", nullptr));
    EXPECT_FALSE(fs::exists(folder + "/x.tip"));
}

// The orbital elements of the legacy description as the orbit engine takes
// them: mean anomaly, node, argument of perigee, eccentricity and inclination in
// radians, then the mean motion in radians per minute, its first derivative in
// radians per minute squared and the drag term; python-sgp4 reads the same
// element lines into the same units.
TEST(AncillaryExport, LegacyDescriptionElementsInTheOrbitEnginesUnits)
{
    REQUIRE_PYTHON_MODULES("sgp4");
    const std::string folder = Fresh("ancillary-rpd-elements");
    std::string l1, l2;
    CHRPTFile pass(1704447012, 0, 5, Noaa19(folder, &l1, &l2), 0, 0, 0);
    std::string text;
    ASSERT_TRUE(CPolarOrbiterAncillaryDataExporter::MakeText(pass, kAncillaryLegacyRPD, &text));
    const std::vector<std::string> lines = CrLfLines(text);
    ASSERT_GE(lines.size(), 41u);
    EXPECT_EQ(lines[29], "0"); // the end of the fixed block
    std::string out;
    ASSERT_EQ(testutil::RunPython(R"(
import sys
from sgp4.io import twoline2rv
from sgp4.earth_gravity import wgs72
s = twoline2rv(sys.argv[1], sys.argv[2], wgs72)
print(' '.join(repr(v) for v in (s.mo, s.nodeo, s.argpo, s.ecco, s.inclo, s.no_kozai, s.ndot, s.bstar)))
)",
                                  {l1, l2}, &out),
              0)
        << out;
    std::istringstream reference(out);
    // Tolerances: the digits printed (14 decimals, 15 significant digits, 9
    // decimals for the drag term), far below the fault of a unit.
    struct Element {
        size_t line;
        const char* name;
        double tolerance;
    } const elements[] = {{30, "mean anomaly", 1e-13},
                          {31, "node", 1e-13},
                          {32, "argument of perigee", 1e-13},
                          {33, "eccentricity", 1e-13},
                          {34, "inclination", 1e-13},
                          {35, "mean motion", 1e-15},
                          {36, "mean motion derivative", 1e-22},
                          {38, "drag", 1e-9}};
    for (const Element& e : elements) {
        SCOPED_TRACE(e.name);
        double expected = 0;
        ASSERT_TRUE(reference >> expected) << out;
        const double written = std::stod(lines[e.line]);
        EXPECT_NEAR(written, expected, e.tolerance) << lines[e.line];
    }
}

TEST(AncillaryExport, LegacyCalibrationFileCarriesTheSatellitesCoefficients)
{
    const std::string folder = Fresh("ancillary-ecf");
    std::string l1, l2;
    CSatelliteSettings s = Noaa19(folder, &l1, &l2);
    s.SetDataType(0);
    std::string text;
    {
        // Coefficients never entered for the satellite: no file of zeros.
        s.SetCalibrationType(CHRPT14Calibration::kTypeId);
        ASSERT_TRUE(s.SetDefaultCalibrations());
        CHRPTFile pass(1704447012, 0, 5, s, 0, 0, 0);
        EXPECT_FALSE(CPolarOrbiterAncillaryDataExporter::MakeText(pass, kAncillaryLegacyECF, &text));
    }
    s.SetCalibrationType(CHRPTKLMCalibration::kTypeId);
    ASSERT_TRUE(s.SetDefaultCalibrations());
    for (int n = 0; n <= 2; ++n)
        static_cast<CHRPTKLMCalibration*>(s.GetCalibrations().Lookup(n))
            ->SetVisibleCoefficients(0.0625f, -2.5f, 0.125f, -50.0f, 500 + n);
    CHRPTFile pass(1704447012, 0, 5, s, 0, 0, 0);
    ASSERT_TRUE(CPolarOrbiterAncillaryDataExporter::MakeText(pass, kAncillaryLegacyECF, &text));
    const std::vector<std::string> lines = CrLfLines(text);
    ASSERT_EQ(lines.size(), 69u);
    EXPECT_EQ(lines[0], "// HRPT Enhanced Calibration File");
    EXPECT_EQ(lines[1], "// Satellite - NOAA 19");
    EXPECT_EQ(lines[2], "19");
    EXPECT_EQ(lines[14], " 500  501  502");
    EXPECT_EQ(lines[68], "END");
}

TEST(RawExport, RecordsLayoutsByteOrderAndHeaders)
{
    const std::string folder = Fresh("raw-export");
    fixtures::HrptPassPlan plan;
    plan.lines = 600;
    plan.missingLines = {100, 500};
    fixtures::HrptPass written;
    ASSERT_TRUE(fixtures::WriteHrptPass(folder, plan, &written));
    auto loaded = LoadInfoFile(written.infoPath, 0);
    auto* pass = dynamic_cast<CHRPTFileBase*>(loaded.get());
    ASSERT_NE(pass, nullptr);
    const std::vector<uint8_t> frame1 = fixtures::MakeHrptFrame(plan, 1);

    struct Case {
        int format, order;
        uint64_t length;
        uint64_t from;
    } cases[] = {{0, 0, 22180, 0}, {1, 0, 22192, 0}, {2, 0, 22016, 10}, {0, 1, 22180, 0}};
    for (const Case& c : cases) {
        const std::string out = folder + "/out.raw";
        ASSERT_TRUE(ExportRawPass(pass, c.format, c.order, -1, out, nullptr, nullptr));
        const std::vector<uint8_t> bytes = testutil::ReadFileBytes(out);
        ASSERT_EQ(bytes.size(), 598u * c.length) << c.format;
        const uint8_t* record = bytes.data() + c.length; // line 1
        std::vector<uint8_t> expected(frame1.begin() + static_cast<long>(c.from), frame1.end());
        expected.resize(c.length, 0);
        if (c.order == 1)
            for (size_t i = 0; i + 1 < 22180 - c.from; i += 2)
                std::swap(expected[i], expected[i + 1]);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), record)) << c.format << " " << c.order;
        if (c.format == 1) {
            EXPECT_EQ(std::vector<uint8_t>(record + 22180, record + 22192), std::vector<uint8_t>(12, 0));
        }
    }
}

TEST(RawExport, SeaSharkAndCrispHeadersCancelAndOverwrite)
{
    const std::string folder = Fresh("raw-headers");
    fixtures::HrptPassPlan plan;
    plan.lines = 30;
    plan.satelliteName = "NOAA 19";
    fixtures::HrptPass written;
    ASSERT_TRUE(fixtures::WriteHrptPass(folder, plan, &written));
    auto loaded = LoadInfoFile(written.infoPath, 0);
    auto* pass = dynamic_cast<CHRPTFileBase*>(loaded.get());
    ASSERT_NE(pass, nullptr);
    // A pass over New Year: its last frame is in the next year.
    pass->SetPassStart(1704067170); // 2023-12-31 23:59:30 UTC
    pass->SetFirstFrameTime(CHRPTTimeCode(365, 86370250));
    pass->SetLastFrameTime(CHRPTTimeCode(1, 4750));

    const std::string out = folder + "/out.raw";
    std::string aqtim;
    ASSERT_TRUE(ExportRawPass(pass, 0, 0, 0, out, nullptr, &aqtim));
    EXPECT_EQ(aqtim, folder + "/AQTIM.DAT");
    EXPECT_EQ(testutil::ReadFileText(aqtim), " 19\r\n231231\r\n235930250\r\n240101\r\n000004750\r\n  30\r\n");

    // The side file of an earlier export is replaced only when the user agrees.
    testutil::WriteFileText(aqtim, "earlier");
    testutil::WriteFileText(out, "earlier");
    EXPECT_FALSE(ExportRawPass(pass, 0, 0, 0, out, nullptr, nullptr, [](const std::string&) { return false; }));
    EXPECT_EQ(testutil::ReadFileText(aqtim), "earlier");
    EXPECT_EQ(testutil::ReadFileText(out), "earlier");

    // A cancel is reported and leaves the old output.
    Cancel cancel;
    EXPECT_FALSE(ExportRawPass(pass, 0, 0, -1, out, &cancel, nullptr));
    EXPECT_EQ(testutil::ReadFileText(out), "earlier");

    CSatelliteSettings& s = pass->GetSatelliteSettings();
    s.m_elementLine1 = "1 33591U";
    s.m_elementLine2 = "2 33591";
    ASSERT_TRUE(ExportRawPass(pass, 1, 1, 1, out, nullptr, nullptr));
    const std::vector<uint8_t> bytes = testutil::ReadFileBytes(out);
    ASSERT_EQ(bytes.size(), 33u * 22192u);
    const uint8_t* trailer = bytes.data() + 30 * 22192;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(trailer)), "1 33591U\n2 33591");
    for (int r = 1; r <= 2; ++r) {
        const uint8_t* t = trailer + r * 22192;
        int64_t v = 0;
        for (int i = 7; i >= 0; --i)
            v = v << 8 | t[i];
        EXPECT_EQ(v, 1704067170);
        EXPECT_EQ(std::count(t + 8, t + 22192, 0), 22184);
    }
    EXPECT_EQ(GetRawHeaderName(-1), "None");
    EXPECT_EQ(GetRawFormatName(3), "(unknown)");
    EXPECT_EQ(MakeRawFileName(1704497400, 3600, true), "20240106_003000.raw");
    EXPECT_FALSE(ExportRawPass(pass, 3, 0, -1, out, nullptr, nullptr));
}

}  // namespace polar_export_test
}  // namespace
