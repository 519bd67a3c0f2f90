/*
 * Checks DMSP data from single frames and image lines up to whole files: classification by byte
 * pattern, 8-bit and colour reads, text records, file names, side files and calibration. A
 * CDMSPFile's part kind (0 raw, 1 image, 2 ssp, 3 dmdm) goes with its file name, and
 * CreateDataUnit gives the unit that reads from the file then refill for each frame or line. Side
 * files go through SaveInfo and LoadInfoFile, and the pass tests compare what is read back with
 * the generator's own lines and counts.
 */
#include "calibration/DMSPCalibration.h"
#include "common/TestUtil.h"
#include "documents/ImageStatistics.h"
#include "fixtures/DmspGenerator.h"
#include "fixtures/HrptGenerator.h"
#include "navigation/SatelliteSettings.h"
#include "platform/base/File.h"
#include "polar/AcquiredFileInfo.h"
#include "polar/DMSPFile.h"
#include "polar/DMSPFrame.h"

#include <cstring>
#include <gtest/gtest.h>

// Apart from the names of the other test files compiled with this one as a unit.
namespace {
namespace dmsp_test {

namespace {

// As seconds of the day this is 10 * 3600 + 11 * 60 + 12 = 36672, the start time given to the side
// file below.
constexpr int64_t kPassTime = 1709633472; // 2024-03-05 10:11:12 UTC

// Puts the given values at the front of a zero-filled frame; values beyond the size are dropped,
// so the result has exactly the size asked for.
std::vector<uint8_t> Bytes(std::initializer_list<int> head, size_t size = 20)
{
    std::vector<uint8_t> f(size, 0);
    size_t i = 0;
    for (int b : head)
        if (i < size)
            f[i++] = uint8_t(b);
    return f;
}

// Fixes the first 14 bytes and leaves 14 and 15 to the caller, since those two are enough to turn
// a linesync into an image frame. Bytes 16 to 19 stay 0.
std::vector<uint8_t> Linesync(uint8_t b14, uint8_t b15)
{
    return Bytes({0x2B, 0x3F, 0xFB, 0x07, 0xFB, 0x07, 0xFB, 0x07, 0xFB, 0x07, 0xFB, 0x07, 0xFB, 0x07, b14, b15});
}

// Runs the Python reader of side files on the path and returns what it prints. The reader's
// argument list is rebuilt first, so that it sees the path as its own first argument. A non-zero
// exit gives an empty string, in which the callers' searches find nothing.
std::string ReadInfoWithPython(const std::string& path)
{
    std::string out;
    const std::string script = "import runpy, sys\nsys.argv = ['info_reader', sys.argv[1]]\n" +
                               std::string("exec(compile(") + "open('" + testutil::SourceDir() +
                               "/tests/polar/info_reader.py').read(), 'info_reader', 'exec'))\n";
    if (testutil::RunPython(script, {path}, &out) != 0)
        return std::string();
    return out;
}

} // namespace

TEST(DMSPFrame, KindsByTheirBytePatterns)
{
    struct Case {
        std::vector<uint8_t> bytes;
        int kind;
        const char* name;
    };
    const std::vector<uint8_t> sync = Linesync(0, 0);
    // 0x0C and 0x0D in byte 14 differ in the lowest bit alone, yet the first is a linesync and the
    // second an image frame. A frame of 19 bytes is accepted by SetFrame but classified as
    // Unknown. The last case starts with 0x2B 0x3E instead of 0x2B 0x3F and still counts as a
    // linesync.
    const Case cases[] = {
        {fixtures::MakeDmspBlankFrame(0), 0, "Blank"},
        {fixtures::MakeDmspSubsyncFrame(1), 1, "Subsync"},
        {Linesync(0x0C, 0x0C), 2, "Linesync"},
        {Linesync(0x0D, 0x0C), 3, "Image"},
        {Bytes({0x2B, 0x3C, 0xFB, 0x07}), 4, "Unknown"},
        {std::vector<uint8_t>(sync.begin(), sync.begin() + 19), 4, "Unknown"},
        {Bytes({0x2B, 0x3E, 0xFB, 0x07, 0xFB, 0x07, 0xFB, 0x07, 0xFB, 0x07, 0xFB, 0x07, 0xFB, 0x07, 0x70, 0x78, 0x30,
                0x18, 0x30, 0xE5}),
         2, "Linesync"},
    };
    for (const Case& c : cases) {
        CDMSPFrame frame;
        ASSERT_TRUE(frame.SetFrame(c.bytes.data(), c.bytes.size()));
        std::string name;
        int kind = -1;
        // The kind comes back three ways, as the return value, through the pointer and as a name,
        // and all must agree. Both pointers may be null, as the raw pass below uses it.
        EXPECT_EQ(frame.GetKind(&kind, &name), c.kind) << c.name;
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(name, c.name);
    }
    CDMSPFrame search;
    search.SetFrame(cases[6].bytes.data(), 20);
    EXPECT_TRUE(search.IsUserSearch());
    CDMSPFrame shortFrame;
    shortFrame.SetFrame(cases[5].bytes.data(), 19);
    EXPECT_FALSE(shortFrame.IsFrameStart() || shortFrame.IsLinesync() || shortFrame.IsUserSearch());
    uint8_t copy[20] = {};
    EXPECT_EQ(shortFrame.CopyBytes(copy, 20), 5); // never classified, nothing copied
    EXPECT_EQ(copy[0], 0);

    // Swapping the byte pairs, then byte 16 into 18.
    std::vector<uint8_t> seq(20);
    for (int i = 0; i < 20; ++i)
        seq[size_t(i)] = uint8_t(i);
    CDMSPFrame swapped(seq.data(), 20, true);
    // Only the first nine pairs are swapped: byte 17 gets 16 and byte 16 gets 17. Byte 18 then
    // takes the new byte 16, hence 17, and byte 19 keeps its own value.
    ASSERT_TRUE(swapped.SwapFrameBytes());
    EXPECT_EQ(swapped.GetData()[0], 1);
    EXPECT_EQ(swapped.GetData()[17], 16);
    EXPECT_EQ(swapped.GetData()[18], 17);
    EXPECT_EQ(swapped.GetData()[19], 19);
}

TEST(DMSPImageLine, SamplesClampAndHistograms)
{
    std::vector<uint8_t> bytes(3072);
    // Because 7 is odd, i * 7 runs through all 256 byte values, each 12 times over the 3072
    // samples. That is why the histograms below can expect their top bin to be filled.
    for (int i = 0; i < 3072; ++i)
        bytes[size_t(i)] = uint8_t(i * 7);
    bytes[100] = 5;
    CDMSPImageLine line;
    ASSERT_TRUE(line.SetLine(bytes.data(), bytes.size()));
    EXPECT_EQ(line.GetSample(3071), uint8_t(3071 * 7));
    EXPECT_EQ(line.GetSample(3072), 0);

    // A sample below the offset gives 0, as every family's 8-bit read, not a wrapped 251.
    uint8_t out[4] = {9, 9, 9, 9};
    ASSERT_TRUE(line.GetLine8(out, 100, 1, 1.0, false, 10));
    EXPECT_EQ(out[0], 0);
    // Reversed with a step of 2, the read takes samples 3071, 3069, 3067 and 3065.
    ASSERT_TRUE(line.GetLine8(out, 3071, 4, 2.0, true, 0));
    EXPECT_EQ(out[0], bytes[3071]);
    EXPECT_EQ(out[1], bytes[3069]);
    EXPECT_EQ(out[3], bytes[3065]);
    uint32_t pixels[2] = {0, 0};
    // Each call fills one colour and leaves the other bytes of the pixel alone: component 0 goes
    // to bits 16 to 23 and component 2 to bits 0 to 7, so after both calls the pixel holds sample
    // 1 twice.
    ASSERT_TRUE(line.GetRGBComponent(pixels, 1, 2, 0, 1.0, false, 0));
    ASSERT_TRUE(line.GetRGBComponent(pixels, 1, 2, 2, 1.0, false, 0));
    EXPECT_EQ(pixels[0], uint32_t(bytes[1]) << 16 | bytes[1]);
    EXPECT_TRUE(line.GetRGBComponent(pixels, 1, 2, 3, 1.0, false, 0));
    EXPECT_FALSE(line.GetRGBComponent(pixels, 1, 2, -1, 1.0, false, 0));
    uint8_t first[8];
    // A copy longer than the line fails as a whole, and a line one byte short of 3072 gives no
    // samples at all, even for a read that needs just its first one.
    EXPECT_FALSE(CDMSPImageLine(bytes.data(), 7, true).CopyBytes(first, 8));
    EXPECT_FALSE(CDMSPImageLine(bytes.data(), 3071, true).GetLine8(out, 0, 1, 1.0, false, 0));

    for (const int bins : {64, 256}) {
        CImageStatistics statistics;
        statistics.SetChannelCount(1);
        statistics.SetHistogramSize(bins);
        ASSERT_TRUE(line.AddToHistogram(&statistics));
        const CChannelStatistics* ch = statistics.GetChannel(0);
        EXPECT_EQ(ch->Count, 3072);
        int total = 0;
        for (int v : ch->GetHistogram())
            total += v;
        // The bins add up to every sample, so with 64 bins the values from 64 up are folded into
        // the table and not left out.
        EXPECT_EQ(total, 3072);
        EXPECT_EQ(ch->Maximum, bins - 1);
        // With 64 bins the top two bits are dropped: 5 and 69 fall into one bin.
        EXPECT_EQ(ch->GetHistogram()[5] > 0, true);
    }
    // Statistics without a channel have nowhere to count, and the call reports that.
    CImageStatistics none;
    EXPECT_FALSE(line.AddToHistogram(&none));
}

TEST(DMSPMessages, TextRecordsAsStrncpyLeavesThem)
{
    CDMSPSSPMessage m;
    ASSERT_TRUE(m.SetText("F18,53.1,-2.5"));
    char text[256];
    // Filling the buffer with x first shows that the rest of the 256 bytes is padded with zeros,
    // not just ended after the text.
    std::memset(text, 'x', sizeof text);
    ASSERT_TRUE(m.GetText(text));
    EXPECT_STREQ(text, "F18,53.1,-2.5");
    EXPECT_EQ(text[255], 0);
    const std::string full(300, 'A');
    CDMSPDMDMMessage d;
    ASSERT_TRUE(d.SetBytes(full.data(), full.size(), true));
    ASSERT_TRUE(d.GetText(text));
    // A text of 256 or more characters fills the record with no terminating zero, so the string is
    // built with an explicit length; reading it as a C string would run past the buffer.
    EXPECT_EQ(std::string(text, 256), std::string(256, 'A'));
    CDMSPDMDMMessage empty;
    EXPECT_FALSE(empty.GetText(text));
}

TEST(DMSPFile, NamesPartsAndTheSideFileRecord)
{
    struct Name {
        const char* name;
        int part, channel, bits;
    };
    // The outputs start at 9, 9 and 77 to show which ones are written. Raw and text parts set the
    // channel to -1 but leave the bits at 77. An unknown suffix such as xv still parses, with part
    // -1 and channel and bits 0, so callers must look at the part and not only at the result.
    for (const Name n : {Name{"20240305_101112_si.image", 1, 1, 8}, Name{"/a/20240305_101112_raw.dmsp", 0, -1, 77},
                         Name{"20240305_101112_xv.image", -1, 0, 0}, Name{"20240305_101112_dmdm.txt", 3, -1, 77}}) {
        int part = 9, channel = 9, bits = 77;
        int64_t t = 0;
        ASSERT_TRUE(CDMSPFile::ParseFileName(n.name, &part, &channel, &bits, &t)) << n.name;
        EXPECT_EQ(part, n.part) << n.name;
        EXPECT_EQ(channel, n.channel) << n.name;
        EXPECT_EQ(bits, n.bits) << n.name;
        EXPECT_EQ(t, kPassTime);
    }
    EXPECT_FALSE(CDMSPFile::ParseFileName("20240305_101112.image", nullptr, nullptr, nullptr, nullptr));

    CSatelliteSettings settings;
    fixtures::SetFixtureSatelliteName(settings, "DMSP F18");
    struct Part {
        int kind, channel, bits;
        const char* name;
        bool image;
    };
    // Raw frames count as an image file and have a preview name, although they have no channel;
    // the two text parts have neither.
    for (const Part p : {Part{0, -1, 0, "20240305_101112_raw.dmsp", true}, Part{1, 0, 6, "20240305_101112_fv.image", true},
                         Part{1, 1, 8, "20240305_101112_si.image", true}, Part{2, -1, 0, "20240305_101112_ssp.csv", false},
                         Part{3, -1, 0, "20240305_101112_dmdm.txt", false}}) {
        CDMSPFile f(p.kind, p.channel, p.bits, kPassTime, 0, 5, settings, 0, 0, 0);
        EXPECT_EQ(f.GetName(true, false, true), p.name);
        EXPECT_EQ(f.IsImageFile(true), p.image) << p.name;
        EXPECT_EQ(f.GetPreviewName("", false, false, true), p.image ? "20240305_101112 preview" : "") << p.name;
        EXPECT_TRUE(f.CreateDataUnit()) << p.name;
    }
    // A default-made file belongs to no part, so there is no kind of unit to create.
    EXPECT_FALSE(CDMSPFile().CreateDataUnit());

    const std::string dir = testutil::MakeTempDir();
    CDMSPFile fine(1, 0, 6, kPassTime, 0, 5, settings, 0, 0, 0);
    fine.SetPath(dir + "/20240305_101112_fv.image");
    // The line map is filled before BuildLineIndex, which derives the line count from it; 4000
    // entries give the 4000 lines expected below.
    for (int i = 0; i < 4000; ++i)
        fine.GetLineMap()[i] = i;
    fine.BuildLineIndex(true);
    // Times are set in seconds but read back in milliseconds: 36772.5 becomes 36772500.
    fine.SetTimesOfDay(36672.0, 36772.5);
    fine.SetAvailability(1, 0);
    EXPECT_EQ(fine.GetColumns("", true), 3072);
    EXPECT_EQ(fine.GetLines("", true), 4000);
    // A 6-bit sample takes a whole byte in the file, hence 8 bits per pixel against 6 stored ones.
    // The histogram follows the stored bits: 2 to the power of 6 is 64 bins.
    EXPECT_EQ(fine.GetBitsPerPixel("", true), 8);
    EXPECT_EQ(fine.GetStoredBitsPerPixel("", true), 6);
    EXPECT_EQ(fine.GetStatistics().GetHistogramSize(0), 64);
    EXPECT_EQ(fine.GetDescription(false), "DMSP F18, DMSP, Image, Fine, " + fine.GetBandKindName("", false, true));
    EXPECT_DOUBLE_EQ(fine.GetEndTimeOfDay(), 36772500.0);
    const std::string info = dir + "/20240305_101112_fv.info";
    ASSERT_TRUE(fine.SaveInfo(info));
    std::unique_ptr<CAcquiredFile> back = LoadInfoFile(info, 220);
    auto* d = dynamic_cast<CDMSPFile*>(back.get());
    ASSERT_TRUE(d);
    EXPECT_EQ(d->GetPartKind(), 1);
    EXPECT_EQ(d->GetStoredBits(), 6);
    EXPECT_TRUE(d->HasDayData());
    EXPECT_DOUBLE_EQ(d->GetStartTimeOfDay(), 36672000.0);
    // Saving the loaded file again must give the same bytes, which catches a field that is written
    // but lost on loading even if no getter is checked for it.
    ASSERT_TRUE(d->SaveInfo(dir + "/again.info"));
    EXPECT_EQ(testutil::ReadFileBytes(dir + "/again.info"), testutil::ReadFileBytes(info));
    // The Python part comes last, so the checks above have already run where these modules are not
    // installed. It reads the side file with separate code, so a mistake shared by SaveInfo and
    // LoadInfoFile would still show.
    REQUIRE_PYTHON_MODULES("json", "struct");
    const std::string json = ReadInfoWithPython(info);
    EXPECT_NE(json.find("\"repacked\": true"), std::string::npos);
    EXPECT_NE(json.find("\"dmsp\": {\"version\": 1, \"part\": 1, \"channel\": 0, \"bits\": 6, \"day\": 1, "
                        "\"night\": 0, \"start\": 36672.0, \"end\": 36772.5}"),
              std::string::npos)
        << json.substr(json.size() - 200);
}

TEST(DMSPPass, EveryLineAndRecordComesOutAsGenerated)
{
    fixtures::DmspPassPlan plan;
    // The gaps cover the very first line and two neighbouring lines inside the pass. The
    // statistics check below counts on exactly three of them.
    plan.missingLines = {0, 50, 51};
    const std::string dir = testutil::MakeTempDir();
    fixtures::DmspPass pass;
    ASSERT_TRUE(fixtures::WriteDmspPass(dir, plan, &pass));
    for (const bool fine : {true, false}) {
        std::unique_ptr<CAcquiredFile> loaded = LoadInfoFile(fine ? pass.fineInfo : pass.smoothInfo, 220);
        auto* file = dynamic_cast<CDMSPFile*>(loaded.get());
        ASSERT_TRUE(file);
        EXPECT_EQ(file->GetStoredBits(), fine ? 6 : 8);
        plat::File raw;
        ASSERT_TRUE(raw.Open(file->GetPath(), plat::File::modeRead));
        std::unique_ptr<CDataUnit> unit = file->CreateDataUnit();
        auto* line = dynamic_cast<CDMSPImageLine*>(unit.get());
        ASSERT_TRUE(line);
        ASSERT_EQ(file->GetLines("", true), plan.lines);
        // One unit is refilled for every line, and line points into it, so its bytes are compared
        // only after a successful read. A negative index marks a line that was never received, for
        // which ReadScanLine must return false.
        for (int n = 0; n < plan.lines; ++n) {
            const bool present = pass.lineIndex[size_t(n)] >= 0;
            ASSERT_EQ(file->ReadScanLine(raw, n, *unit), present) << n;
            if (present) {
                ASSERT_EQ(std::vector<uint8_t>(line->GetData(), line->GetData() + 3072), fixtures::MakeDmspLine(n, fine))
                    << n;
            }
        }
        EXPECT_EQ(file->GetStatistics().GetChannel(0)->Count, 3072 * (plan.lines - 3));
    }
    // Raw frames: one linesync, one subsync, 490 image and 80 blank frames a scan.
    std::unique_ptr<CAcquiredFile> loaded = LoadInfoFile(pass.rawInfo, 220);
    auto* rawFile = dynamic_cast<CDMSPFile*>(loaded.get());
    ASSERT_TRUE(rawFile);
    plat::File raw;
    ASSERT_TRUE(raw.Open(rawFile->GetPath(), plat::File::modeRead));
    std::unique_ptr<CDataUnit> unit = rawFile->CreateDataUnit();
    auto* frame = dynamic_cast<CDMSPFrame*>(unit.get());
    // The kind is used directly as the index; the table has room beyond the kinds 0 to 4 that
    // GetKind returns in these tests.
    int kinds[7] = {};
    while (frame->ReadFromFile(raw))
        ++kinds[frame->GetKind(nullptr, nullptr)];
    EXPECT_EQ(kinds[2], plan.rawScans);
    EXPECT_EQ(kinds[1], plan.rawScans);
    EXPECT_EQ(kinds[3], 490 * plan.rawScans);
    EXPECT_EQ(kinds[0], 80 * plan.rawScans);
    EXPECT_EQ(kinds[4], 0);
}

TEST(DMSPPass, ImagePartsSetUpTheirCalibration)
{
    CSatelliteSettings settings;
    CDMSPFile smooth(1, 1, 8, kPassTime, 0, 5, settings, 0, 0, 0);
    CDMSPCalibration c;
    // The constants are set before InitialiseFromSource and must survive it, as the value computed
    // below depends on them.
    c.SetConstant(CDMSPCalibration::kSmoothThermalOffset, 190.0);
    c.SetConstant(CDMSPCalibration::kSmoothThermalScale, 0.5);
    ASSERT_TRUE(c.InitialiseFromSource(&smooth));
    EXPECT_EQ(c.GetPlaneKind(), kPlaneInfrared);
    EXPECT_EQ(c.GetTable().size(), 256u);
    int raw = 0;
    ASSERT_TRUE(c.PixelToRaw(255, &raw));
    EXPECT_EQ(raw, 0); // thermal planes are shown inverted
    double v = 0;
    // Raw 0 counts as 255 on an inverted plane: 255 * 0.5 = 127.5 kelvin above the offset of 190,
    // and 273.15 less in Celsius, which gives 44.35.
    ASSERT_TRUE(c.RawToValue(0, &v, kCelsius));
    EXPECT_DOUBLE_EQ(v, 190.0 - 273.15 + 127.5);
    CDMSPFile fine(1, 0, 6, kPassTime, 0, 5, settings, 0, 0, 0);
    // The same object is set up again from another file, and the table must shrink from 256 to the
    // 64 values of 6-bit samples.
    ASSERT_TRUE(c.InitialiseFromSource(&fine));
    EXPECT_EQ(c.GetTable().size(), 64u);
    CDMSPFile ssp(2, -1, 0, kPassTime, 0, 5, settings, 0, 0, 0);
    EXPECT_FALSE(c.InitialiseFromSource(&ssp));
}

}  // namespace dmsp_test
}  // namespace
