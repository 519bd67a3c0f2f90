// The Metop channel calibrations: the calibration words of AHRPT AVHRR
// packets, the channel 3A count of the sampled lines and the enhanced
// calibration files they take and refuse. The KLM equations themselves are
// checked against an independent computation with real packets in the polar tests.
#include "calibration/AHRPTACalibration.h"
#include "calibration/AVHRRLine.h"
#include "calibration/CalibrationArray.h"
#include "calibration/EnhancedCalibration.h"
#include "common/TestUtil.h"
#include "platform/base/File.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

constexpr int kPRTWords = 10295, kBackScanWords = 10305;

// A packet's source data: 10-bit words packed most significant bit first.
struct PacketLine : CAVHRRLine {
    std::vector<uint8_t> block = std::vector<uint8_t>(12944, 0);

    void SetWord(int k, int value)
    {
        for (int b = 0; b < 10; ++b) {
            const size_t bit = size_t(10 * k + b);
            const uint8_t mask = uint8_t(0x80 >> (bit % 8));
            if ((value >> (9 - b)) & 1)
                block[bit / 8] |= mask;
            else
                block[bit / 8] &= uint8_t(~mask);
        }
    }
    bool GetCalibrationBlock(const uint8_t*& data, uint64_t& length) const override
    {
        data = block.data();
        length = block.size();
        return true;
    }
    // The packet's word accessors over the same block.
    uint16_t GetSourceWord(int k) const override
    {
        int value = 0;
        for (int b = 0; b < 10; ++b) {
            const size_t bit = size_t(10 * k + b);
            value = (value << 1) | ((block[bit / 8] >> (7 - bit % 8)) & 1);
        }
        return uint16_t(value);
    }
    uint16_t GetPostEarthWord(int k) const override { return GetSourceWord(kPRTWords + k); }
    uint16_t GetPostEarthSampleWord(int k) const override { return GetSourceWord(kBackScanWords + k); }
};

// The views of one line: the PRTs read in turn after a reference reading on
// every fifth line; words next to those the calibration reads hold 1000, so a
// word read one off shows.
PacketLine Line(int line)
{
    PacketLine p;
    const int reading = line % 5 == 0 ? 0 : 400 + 10 * (line % 5 - 1);
    for (int k = 0; k < 8; ++k)
        p.SetWord(kPRTWords + k, 1000);
    p.SetWord(kPRTWords + 2, reading == 0 ? 0 : reading - 3);
    p.SetWord(kPRTWords + 3, reading);
    p.SetWord(kPRTWords + 4, reading == 0 ? 0 : reading + 3);
    for (int k = 0; k < 10; ++k) {
        for (int w = 0; w < 5; ++w) {
            const int c = w - 2;
            p.SetWord(kBackScanWords + 5 * k + w, c < 0 ? 1000 : 380 + c + k);
            p.SetWord(5 * k + w, c < 0 ? 1000 : 990 + c - k);
        }
    }
    return p;
}

// Channel 4 with the PRT count as each thermometer's temperature and T_BB their mean.
std::unique_ptr<CAHRPTACalibration> Channel4()
{
    auto c = std::make_unique<CAHRPTACalibration>();
    c->SetChannelIndex(3);
    TAVHRRThermalCoefficients t;
    for (int k = 0; k < 4; ++k)
        t.prt[5 * k + 1] = 1.0f;
    for (float& w : t.weights)
        w = 0.25f;
    t.temperatureConstants[0] = 927.0f;
    t.temperatureConstants[2] = 1.0f;
    c->SetThermalCoefficients(t);
    return c;
}

} // namespace

TEST(MetopCalibration, CalibrationWordsOfThePackets)
{
    auto c = Channel4();
    EXPECT_EQ(c->GetInstrumentName(), "AVHRR");
    EXPECT_TRUE(c->AcceptsLineKind(3));
    EXPECT_FALSE(c->AcceptsLineKind(0));
    EXPECT_FALSE(c->AddPacket(0, nullptr, false));
    for (int line = 0; line < 301; ++line) {
        const PacketLine p = Line(line);
        ASSERT_TRUE(c->AddPacket(line, static_cast<const CAVHRRLine*>(&p), false));
    }
    ASSERT_EQ(c->GetSampleCount(), 100);
    // PRT k reads 400 + 10k as the mean of its three words.
    EXPECT_FLOAT_EQ(c->GetBlackbodyTemperature(), 415.0f);
    // Means over the ten samples of a line: 385.5 and 986.5, whole counts kept.
    EXPECT_FLOAT_EQ(c->GetBlackbodyCount(), 385.0f);
    EXPECT_FLOAT_EQ(c->GetSpaceCount(), 986.0f);

    // A block of another length is not read, though the line is sampled.
    auto shortBlock = Channel4();
    for (int line = 0; line < 301; ++line) {
        PacketLine p = Line(line);
        p.block.pop_back();
        ASSERT_TRUE(shortBlock->AddPacket(line, static_cast<const CAVHRRLine*>(&p), false));
    }
    EXPECT_EQ(shortBlock->GetSampleCount(), 100);
    EXPECT_EQ(shortBlock->GetBlackbodyTemperature(), 0.0f);
    // Frames are not taken, and they break the packets' sequence.
    EXPECT_FALSE(c->AddLine(301, Line(301).block.data(), 12944));
    EXPECT_EQ(c->GetLineCount(), 0);
}

TEST(MetopCalibration, ChannelThreeIs3BUnlessMostSampledLinesSelected3A)
{
    // Lines 201 to 300 of an unbroken run are sampled; the lines before count nothing.
    struct Case {
        int first3ALine;
        int sampled3A;
        bool is3B;
    };
    for (const Case k :
         {Case{0, 100, false}, Case{250, 51, false}, Case{251, 50, true}, Case{301, 0, true}}) {
        CAHRPTACalibration c;
        c.SetChannelIndex(2);
        for (int line = 0; line < 301; ++line) {
            const PacketLine p = Line(line);
            c.AddPacket(line, static_cast<const CAVHRRLine*>(&p), line >= k.first3ALine);
        }
        EXPECT_EQ(c.Get3ALineCount(), k.sampled3A) << k.first3ALine;
        EXPECT_EQ(c.Is3B(), k.is3B) << k.first3ALine;
    }
}

TEST(MetopCalibration, EnhancedCalibrationFilesOfMetopNumbersOnly)
{
    TEnhancedCalibration record;
    record.SetFloat(TEnhancedCalibration::kPRT, 276.6f);
    record.SetFloat(TEnhancedCalibration::kTemperatureConstants + 3, 927.2f);
    const std::string dir = testutil::MakeTempDir("metopecf");
    for (int number : {12, 17}) {
        const std::string path = dir + "/" + std::to_string(number) + ".ecf";
        testutil::WriteFileText(path,
                                EnhancedCalibrationFileText(record, "Metop", number, EnhancedFileKind::KLM));
    }

    auto arrayOf = [](auto make) {
        auto a = std::make_unique<CCalibrationArray>();
        for (int n = 0; n < 5; ++n) {
            auto c = make();
            c->SetChannelIndex(n);
            c->SetTable(std::vector<double>(1024, 1.0));
            a->SetAt(n, std::move(c));
        }
        return a;
    };
    auto metop = arrayOf([] { return std::make_unique<CAHRPTACalibration>(); });
    auto noaa = arrayOf([] { return std::make_unique<CHRPTKLMCalibration>(); });
    ASSERT_TRUE(metop->ImportFile(dir + "/12.ecf")) << metop->GetReportText();
    const auto* channel4 = dynamic_cast<const CAHRPTACalibration*>(metop->Lookup(3));
    ASSERT_TRUE(channel4);
    EXPECT_EQ(channel4->GetThermalCoefficients().prt[0], 276.6f);
    EXPECT_EQ(channel4->GetThermalCoefficients().temperatureConstants[0], 927.2f);
    EXPECT_FALSE(noaa->ImportFile(dir + "/12.ecf"));
    EXPECT_FALSE(metop->ImportFile(dir + "/17.ecf"));
    EXPECT_TRUE(noaa->ImportFile(dir + "/17.ecf")) << noaa->GetReportText();

    CAHRPTACalibration one;
    for (int number : {11, 13})
        EXPECT_TRUE(one.ApplyEnhancedCalibration(number, &record)) << number;
    for (int number : {10, 14, 15})
        EXPECT_FALSE(one.ApplyEnhancedCalibration(number, &record)) << number;

    // Metop coefficients do not go out as an enhanced calibration file.
    TEnhancedCalibration out;
    EXPECT_FALSE(one.FillEnhancedCalibration(&out));
    EXPECT_FALSE(metop->ExportEnhancedCalibration(nullptr, "Metop", &out));
    plat::File f;
    ASSERT_TRUE(f.Open(dir + "/out.ecf", plat::File::modeCreate | plat::File::modeWrite));
    EXPECT_FALSE(metop->ExportEnhancedCalibration(&f, "Metop", nullptr));
}
