// The Feng Yun channel calibrations: the views of CHRPT frames, the PRTs read
// in turn, the two-point line, the CHRPT enhanced calibration file and the
// stored forms.
#include "calibration/FengYunCalibration.h"

#include "calibration/CalibrationArray.h"
#include "calibration/EnhancedCalibration.h"
#include "calibration/HRPTCalibration.h"
#include "common/TestUtil.h"
#include "core/Registry.h"
#include "fixtures/ChrptGenerator.h"
#include "platform/base/Archive.h"
#include "platform/base/ByteOrder.h"
#include "platform/base/File.h"
#include "platform/base/Stream.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

// PRT reading of sample k: the four thermometers in turn, each alternating
// between two counts so that a mean over 25 readings is not a whole number.
int PRTReading(int sample)
{
    // Sample 5 is the second reading of thermometer 1: 400 + 10 + 1 = 411. Over 25 readings the
    // odd ones add 12, so thermometer 0 has a mean of 400.48.
    return 400 + 10 * (sample % 4) + (sample / 4) % 2;
}

std::vector<uint8_t> Frame(int line)
{
    auto f = fixtures::MakeChrptFrame(line, 100, 1000 * line);
    const int sample = line - 201;
    if (sample >= 0)
        plat::StoreLE16(f.data() + 24 + 12, uint16_t(PRTReading(sample)));
    return f;
}

CFengYunCalibration::TInfrared Infrared(int channelIndex)
{
    CFengYunCalibration::TInfrared ir;
    const float d[6] = {276.6f, 0.05f, 1.5e-6f, 2.0e-9f, -1.0e-12f, 5.0e-15f};
    // The constant terms are 0.25 apart, from 276.6 to 277.35, so a reading credited to the wrong
    // thermometer changes the result. The higher terms are shared.
    for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 6; ++j)
            ir.prt[k][j] = d[j] + (j == 0 ? 0.25f * float(k) : 0.0f);
    // The weights sum to 1 but differ, which makes their order matter.
    const float w[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    std::copy(w, w + 4, ir.weights);
    ir.spaceRadiance = -4.5f + float(channelIndex);
    // Channels 2, 3 and 4 get 2600, 1800 and 1000; the formula is meant for these three indices.
    ir.temperatureConstants[0] = 2600.0f - 800.0f * float(channelIndex - 2);
    ir.temperatureConstants[1] = 0.5f;
    ir.temperatureConstants[2] = 0.998f;
    return ir;
}

// The coefficients of every channel of a Feng Yun array, distinct per channel
// and exact in the file's formats.
void Fill(CFengYunCalibration& c, int index)
{
    c.SetChannelIndex(index);
    // Index 6, for example, gets a slope of 0.4375 and an offset of -7.5, the numbers the export
    // test looks for.
    c.SetVisibleCoefficients(0.0625f * float(index + 1), -1.5f - float(index));
    if (index >= 2 && index <= 4)
        c.SetInfrared(Infrared(index));
}

} // namespace

TEST(FengYunCalibration, ChannelKinds)
{
    // Indices -1 and 10 lie just outside the ten channels; 2 to 4 are the thermal ones.
    const std::pair<int, int> kinds[] = {{-1, kPlaneNone},    {0, kPlaneVisible},  {1, kPlaneVisible},
                                         {2, kPlaneInfrared}, {3, kPlaneInfrared}, {4, kPlaneInfrared},
                                         {5, kPlaneVisible},  {9, kPlaneVisible},  {10, kPlaneNone}};
    CFengYunCalibration c;
    for (const auto& [index, kind] : kinds)
        EXPECT_EQ(c.GetChannelPlaneKind(index), kind) << index;
    EXPECT_TRUE(c.AcceptsLineKind(kLineCHRPT));
    EXPECT_FALSE(c.AcceptsLineKind(kLineHRPT));
    EXPECT_EQ(c.GetInstrumentName(), "CAVHRR");
}

TEST(FengYunCalibration, ThermometersReadInTurnAndTheTwoPointLine)
{
    const int index = 3;
    CFengYunCalibration c;
    Fill(c, index);
    // 301 lines complete the 100 samples and also pass the 300 lines needed before the table is
    // served.
    for (int line = 0; line < 301; ++line) {
        const auto f = Frame(line);
        ASSERT_TRUE(c.AddLine(line, f.data(), f.size()));
    }
    ASSERT_EQ(c.GetSampleCount(), 100);
    EXPECT_EQ(c.GetLineCount(), 301);

    // Sample k belongs to PRT (k mod 4) + 1; each mean is a whole count.
    const CFengYunCalibration::TInfrared ir = Infrared(index);
    double weighted = 0;
    for (int p = 0; p < 4; ++p) {
        int sum = 0;
        for (int k = p; k < 100; k += 4)
            sum += PRTReading(k);
        // The integer division is intended: the calibration cuts the mean to a whole count, so
        // 10012 / 25 becomes 400 and not 400.48. A floating division would shift the expected
        // temperature.
        const double m = sum / 25;
        double t = 0;
        // Each thermometer's count becomes a temperature through a polynomial of degree five.
        for (int j = 0; j < 6; ++j)
            t += ir.prt[p][j] * std::pow(m, j);
        weighted += ir.weights[p] * t;
    }
    const double nu = ir.temperatureConstants[0], a = ir.temperatureConstants[1],
                 b = ir.temperatureConstants[2];
    const double tBB = a + b * weighted;
    EXPECT_NEAR(c.GetBlackbodyTemperature(), tBB, 1e-3);
    // The generator numbers the thermal channels from 0, hence index - 2.
    const double cBB = fixtures::ChrptBackScanCount(index - 2), cS = fixtures::ChrptSpaceCount(index - 2);
    EXPECT_EQ(c.GetBlackbodyCount(), float(cBB));
    EXPECT_EQ(c.GetSpaceCount(), float(cS));

    const double c1 = 1.191042e-5 * nu * nu * nu, c2 = 1.4387752 * nu;
    // Planck's law at the channel's wave number gives the blackbody radiance from its temperature.
    const double nBB = c1 / (std::exp(c2 / tBB) - 1.0);
    // The line runs through two points: the space count with its given radiance and the blackbody
    // count with the radiance just computed.
    const double slope = (nBB - ir.spaceRadiance) / (cBB - cS), intercept = ir.spaceRadiance - slope * cS;
    for (int count : {0, 380, 600, 900}) {
        const double n = slope * count + intercept;
        // The way back inverts Planck's law, takes off 273.15 and undoes the linear correction by
        // a and b. The result is limited to 99.9 degrees either side of zero.
        const double expected = std::clamp((c2 / std::log(c1 / n + 1.0) - 273.15 - a) / b, -99.9, 99.9);
        EXPECT_NEAR(c.GetThermalValue(count), expected, 0.01) << count;
    }
    // The blackbody count is the blackbody's own temperature.
    EXPECT_NEAR(c.GetThermalValue(int(cBB)), (tBB - 273.15 - a) / b, 0.01);

    // The table is served once 300 lines were counted.
    ASSERT_TRUE(c.InitialiseMapping(kPlaneInfrared, 10, false));
    double value = 0;
    ASSERT_TRUE(c.RawToValue(600, &value, kCelsius));
    EXPECT_NEAR(value, c.GetThermalValue(600), 1e-9);

    // A gap before the samples are complete discards them.
    CFengYunCalibration gap;
    Fill(gap, index);
    for (int line = 0; line < 301; ++line) {
        const auto f = Frame(line == 250 ? 0 : line);
        gap.AddLine(line == 250 ? 1000 : line, f.data(), f.size());
    }
    EXPECT_EQ(gap.GetSampleCount(), 0);
    EXPECT_FALSE(gap.ComputeCoefficients());

    // Visible channels: one slope, limited to 0..100 %.
    CFengYunCalibration visible;
    visible.SetChannelIndex(6);
    visible.SetVisibleCoefficients(0.125f, -5.0f);
    // With slope 0.125 and offset -5, count 10 gives -3.75 and is raised to 0, count 400 gives 45,
    // and count 1000 gives 120 and is cut to 100.
    EXPECT_EQ(visible.GetVisibleValue(10), 0.0);
    EXPECT_EQ(visible.GetVisibleValue(400), 45.0);
    EXPECT_EQ(visible.GetVisibleValue(1000), 100.0);
}

TEST(FengYunCalibration, ViewsOfShortFramesAreNotRead)
{
    // Frames cut before the space views: the samples keep the views they had.
    CFengYunCalibration c;
    Fill(c, 2);
    for (int line = 0; line < 301; ++line) {
        const auto f = Frame(line);
        // The buffer is complete, but its length is given as 184 bytes. The line is still
        // accepted, with the PRT reading at byte 36 and the blackbody view inside that length,
        // while the space count stays at its initial 0.
        ASSERT_TRUE(c.AddLine(line, f.data(), 184));
    }
    EXPECT_EQ(c.GetSampleCount(), 100);
    EXPECT_EQ(c.GetBlackbodyCount(), float(fixtures::ChrptBackScanCount(0)));
    EXPECT_EQ(c.GetSpaceCount(), 0.0f);
    EXPECT_FALSE(c.AddLine(301, nullptr, 0));
}

TEST(FengYunCalibration, EnhancedCalibrationFileOfTheTenChannels)
{
    const std::string dir = testutil::MakeTempDir("fyecf");
    CCalibrationArray a;
    for (int n = 0; n < 10; ++n) {
        auto c = std::make_unique<CFengYunCalibration>();
        Fill(*c, n);
        // The table is handed over directly, so the export needs no frames.
        c->SetTable(std::vector<double>(1024, 1.0));
        a.SetAt(n, std::move(c));
    }
    TEnhancedCalibration record;
    // Without a file the export just fills the record, which later serves as the reference for the
    // import.
    ASSERT_TRUE(a.ExportEnhancedCalibration(nullptr, "FY-1D", &record));
    // Channel 7 keeps its slope in the CHRPT gains and offsets, the fifth PRT
    // coefficients of channel 4 in the NOAA correction table's rows.
    EXPECT_EQ(record.GetFloat(11489), 0.0625f * 7);
    EXPECT_EQ(record.GetFloat(11499), -7.5f);
    EXPECT_EQ(record.GetFloat(55), 5.0e-15f);
    // This block has five coefficients to a row, so entry 5 opens the second thermometer: 276.6 +
    // 0.25. The sixth coefficient does not fit and is kept elsewhere, as the check before this one
    // shows.
    EXPECT_EQ(record.GetFloat(TEnhancedCalibration::kCHRPTPRT5 + 5), 276.85f);

    for (const auto& [name, number] :
         {std::pair<const char*, const char*>{"FY-1C", "101"}, {"FY-1D", "102"}}) {
        const std::string path = dir + "/" + name + ".ecf";
        plat::File f;
        ASSERT_TRUE(f.Open(path, plat::File::modeCreate | plat::File::modeWrite));
        ASSERT_TRUE(a.ExportEnhancedCalibration(&f, name, nullptr));
        // The file is closed before it is read back, so the text is complete.
        f.Close();
        const std::string text = testutil::ReadFileText(path);
        std::vector<std::string> lines;
        for (size_t at = 0; at < text.size();) {
            // Every line, the last included, must end in CR LF; a bare line end would fail here or
            // merge two lines and upset the numbering below.
            const size_t end = text.find("\r\n", at);
            ASSERT_NE(end, std::string::npos);
            lines.push_back(text.substr(at, end - at));
            at = end + 2;
        }
        ASSERT_EQ(lines.size(), 88u);
        EXPECT_EQ(lines[0], "// CHRPT Enhanced Calibration File");
        EXPECT_EQ(lines[2], number);
        EXPECT_EQ(lines[4], "1");
        EXPECT_EQ(lines[6], "2000");
        EXPECT_EQ(lines[19], "// PRT1..PRT4  coefficients (all IR channels or channel 3 only for CHRPT)");
        EXPECT_EQ(lines[31], "5.00000e-015 5.00000e-015 5.00000e-015 5.00000e-015");
        EXPECT_EQ(lines[34], "0.0 0.0 0.0 0.0");
        EXPECT_EQ(lines[68], "// *** Additional CHRPT elements ***");
        // The slopes of channels 5 to 9, 0.0625 * (index + 1).
        EXPECT_EQ(lines[70], "0.37500000 0.43750000 0.50000000 0.56250000 0.62500000");
        EXPECT_EQ(lines[76], "1024 1024 1024 1024 1024");
        EXPECT_EQ(lines[79], "276.850 0.0500000 0.000001500 2.00000e-009 -1.00000e-012");
        EXPECT_EQ(lines[87], "END");
    }

    // A Feng Yun array takes the file back whole; NOAA arrays refuse it and
    // the Feng Yun calibrations refuse NOAA numbers.
    CCalibrationArray b;
    for (int n = 0; n < 10; ++n) {
        auto c = std::make_unique<CFengYunCalibration>();
        c->SetChannelIndex(n);
        c->SetTable(std::vector<double>(1024, 1.0));
        b.SetAt(n, std::move(c));
    }
    // The channels of this array have no coefficients set beforehand, so whatever the second
    // export shows came out of the file.
    ASSERT_TRUE(b.ImportFile(dir + "/FY-1D.ecf")) << b.GetReportText();
    TEnhancedCalibration read;
    ASSERT_TRUE(b.ExportEnhancedCalibration(nullptr, "FY-1D", &read));
    // The text keeps a limited number of digits, so the tolerance is relative. For an entry of 0
    // it is 0 too, and the value must come back exactly.
    for (int i = 0; i < TEnhancedCalibration::kEntries; ++i)
        EXPECT_NEAR(read.GetFloat(i), record.GetFloat(i), std::abs(record.GetFloat(i)) * 1e-5) << i;
    CFengYunCalibration one;
    one.SetChannelIndex(3);
    // 100 and 103 are the neighbours of the two accepted numbers, 101 and 102; the others belong
    // to NOAA.
    for (int number : {12, 15, 19, 100, 103})
        EXPECT_FALSE(one.ApplyEnhancedCalibration(number, &record)) << number;
    EXPECT_FALSE(one.ApplyEnhancedCalibration(101, nullptr));
    CHRPTKLMCalibration klm;
    klm.SetChannelIndex(3);
    EXPECT_FALSE(klm.ApplyEnhancedCalibration(102, &record));
}

TEST(FengYunCalibration, RegistryAndArchiveKeepTheCoefficients)
{
    // One thermal channel and a visible one from each side of the thermal range.
    for (int index : {1, 4, 8}) {
        CFengYunCalibration c;
        Fill(c, index);
        for (int line = 0; line < 301; ++line) {
            const auto f = Frame(line);
            c.AddLine(line, f.data(), f.size());
        }
        // Each index has its own key, so a block written for one kind cannot disturb the check
        // that the other kind is absent.
        const std::string key = "Software\\Brellin\\Zelk\\Test\\FengYun\\" + std::to_string(index);
        ASSERT_TRUE(c.WriteRegistry(plat::HKEY_LOCAL_MACHINE, key));
        std::vector<uint8_t> block;
        const bool thermal = index == 4;
        HKEY k = nullptr;
        ASSERT_EQ(OpenRegistryKey(plat::HKEY_LOCAL_MACHINE, key, &k, nullptr, false), 0);
        EXPECT_EQ(plat::RegQueryValue(k, thermal ? "Infrared" : "Visible", nullptr, &block), 0);
        // A thermal block is 32 floats: 24 PRT coefficients, 4 weights, the space radiance and 3
        // temperature constants. A visible one holds just slope and offset.
        EXPECT_EQ(block.size(), thermal ? 128u : 8u);
        EXPECT_FALSE(RegistryValueExists(&k, thermal ? "Visible" : "Infrared"));
        plat::RegCloseKey(k);

        CFengYunCalibration read;
        // The index is set by the caller before reading from the registry, whereas the archive
        // brings it back by itself, as checked further down.
        read.SetChannelIndex(index);
        ASSERT_TRUE(read.ReadRegistry(plat::HKEY_LOCAL_MACHINE, key));
        // Comparing the filled records covers all coefficients at once, without a getter for each.
        TEnhancedCalibration expected, got;
        c.FillEnhancedCalibration(&expected);
        read.FillEnhancedCalibration(&got);
        EXPECT_EQ(got.entries, expected.entries) << index;

        plat::MemoryStream stream;
        {
            plat::Archive ar(stream, plat::Archive::store);
            c.Serialize(ar);
            ar.Close();
        }
        plat::MemoryStream in(stream.data());
        plat::Archive ar(in, plat::Archive::load);
        auto loaded = CreateCalibrationFromArchive(ar);
        auto* fy = dynamic_cast<CFengYunCalibration*>(loaded.get());
        ASSERT_NE(fy, nullptr);
        TEnhancedCalibration archived;
        fy->FillEnhancedCalibration(&archived);
        EXPECT_EQ(archived.entries, expected.entries) << index;
        EXPECT_EQ(fy->GetChannelIndex(), index);
        EXPECT_EQ(fy->GetLineCount(), 301);
        // The derived values travel too: no samples are needed to convert.
        EXPECT_EQ(fy->GetSampleCount(), 0);
        EXPECT_EQ(thermal ? fy->GetThermalValue(600) : fy->GetVisibleValue(600),
                  thermal ? c.GetThermalValue(600) : c.GetVisibleValue(600));
    }
}
