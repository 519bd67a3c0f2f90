/*
 * Checks AHRPT files, the packets read through them and the thermal calibration fed by those
 * packets, each against values worked out separately. Two tests build a file object in memory,
 * look at the names and tables derived from its APID, then save it as an info record and load it
 * back. The pass test writes a generated pass to disk and follows it from info file to CAHRPTFile,
 * raw file, packet and samples. The last test feeds generated packets to CAHRPTACalibration and
 * compares the temperatures with a numpy script.
 */
#include "calibration/AHRPTACalibration.h"
#include "common/TestUtil.h"
#include "fixtures/AhrptGenerator.h"
#include "fixtures/HrptGenerator.h"
#include "navigation/SatelliteSettings.h"
#include "platform/base/Archive.h"
#include "platform/base/Format.h"
#include "platform/base/File.h"
#include "polar/AHRPTAdminPacket.h"
#include "polar/AHRPTFile.h"
#include "polar/AHRPTPacket.h"
#include "polar/AcquiredFileInfo.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

namespace {

constexpr int64_t kPassTime = 1709633472; // 2024-03-05 10:11:12 UTC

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

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Spacecraft 12 and kPassTime are fixed, so differences between two files come from the APID
// alone. Standard names are built from both: kPassTime with APID 6 gives
// 20240305_101112_0006.ahrpt.
CAHRPTFile MakeFile(uint16_t apid)
{
    CSatelliteSettings settings;
    fixtures::SetFixtureSatelliteName(settings, "METOP-B");
    return CAHRPTFile(12, apid, kPassTime, 0, 4, settings, 0.0, 0.0, 0.0);
}

} // namespace

TEST(AHRPTFile, NamesAndAPIDTables)
{
    CAHRPTFile admin = MakeFile(6);
    EXPECT_EQ(admin.GetName(true, false, true), "20240305_101112_0006.ahrpt");
    // An administrative file has no picture, so its preview name is empty and its line count 0;
    // callers must be ready for both.
    EXPECT_EQ(admin.GetPreviewName("", false, false, true), "");
    EXPECT_EQ(admin.GetLines("", true), 0);
    EXPECT_EQ(admin.GetDataSetName(true), "Admin");
    EXPECT_EQ(admin.GetFileTypeText(true, false, true), "Housekeeping (14)");
    EXPECT_EQ(admin.GetSatelliteSettings().GetDataType(), 3);
    CAHRPTFile day = MakeFile(103);
    // The folder in full-path names comes from this path. The preview name drops the APID, so
    // 20240305_101112_0103 turns into "20240305_101112 preview".
    day.SetPath("/archive/metop/20240305_101112_0103.ahrpt");
    EXPECT_EQ(day.GetName(true, true, true), "/archive/metop/20240305_101112_0103.ahrpt");
    EXPECT_EQ(day.GetPreviewName("", true, false, true), "/archive/metop/20240305_101112 preview");
    EXPECT_EQ(day.GetDataFormat(true), 10);
    EXPECT_TRUE(day.IsImageFile(true) && day.HasDayData() && !day.HasNightData());
    std::string product;
    ASSERT_TRUE(day.GetFirstProduct(product, true));
    EXPECT_EQ(product, "Day data");

    struct Row {
        uint16_t apid;
        int instrument;
        const char* dataSet;
        const char* product;
    };
    // The lookups are static and need no file object. APID 141 shows the fallback for a number the
    // tables do not know: instrument code -1 and "Unknown" for both names.
    for (const Row r : {Row{66, 1, "AVHRR LR", "Channel 3A"}, Row{145, 8, "IASI spectrum", "Pixel 4"},
                        Row{160, 8, "IASI spectrum", "Verification"}, Row{219, 9, "ASCAT proc data, ext calib", "ANTRF"},
                        Row{229, 9, "ASCAT proc noise, no ext calib", "Ant slot 5"}, Row{480, 16, "GRAS meas, occ mode", "Data"},
                        Row{141, -1, "Unknown", "Unknown"}}) {
        EXPECT_EQ(CAHRPTFile::GetInstrumentCode(r.apid), r.instrument) << r.apid;
        EXPECT_EQ(CAHRPTFile::GetPacketName(r.apid), r.dataSet) << r.apid;
        EXPECT_EQ(CAHRPTFile::GetProductName(r.apid), r.product) << r.apid;
    }
    EXPECT_EQ(CAHRPTFile::GetInstrumentName(2), "AMSU");
    EXPECT_EQ(CAHRPTFile::GetInstrumentName(17), "Unknown");

    uint16_t apid = 0;
    int64_t t = 0;
    // Parsing reverses the naming: the folder is skipped, the date and time fields are taken as
    // UTC and give back kPassTime, and the last field gives 103. A name that lacks the APID field
    // is refused.
    ASSERT_TRUE(CAHRPTFile::ParseFileName("/x/20240305_101112_0103.ahrpt", &apid, &t));
    EXPECT_EQ(apid, 103);
    EXPECT_EQ(t, kPassTime);
    EXPECT_FALSE(CAHRPTFile::ParseFileName("20240305_101112.ahrpt", &apid, &t));

    // Closing keeps the APID: a closed file still makes packets of its kind.
    day.Close();
    // The temporary unique_ptr frees the packet at the end of the statement, so the cast result
    // serves as a type check and must not be kept.
    EXPECT_TRUE(dynamic_cast<CAHRPTAVHRRHRPacket*>(day.CreatePacket().get()));
}

TEST(AHRPTFile, InfoRecordRoundTripsAndMatchesAnIndependentReader)
{
    const std::string dir = testutil::MakeTempDir();
    CAHRPTFile f = MakeFile(104);
    f.SetPath(dir + "/20240305_101112_0104.ahrpt");
    // 36672000 ms is 10:11:12 (10 × 3600 + 11 × 60 + 12 = 36672 s), and day 8830 after 1 January
    // 2000 is 5 March 2024, so this time is kPassTime plus 17 microseconds.
    f.m_firstPacketTime.Set(8830, 36672000, 17);
    f.m_lastPacketTime.Set(8830, 36772000, 0);
    f.GetLineMap() = {{0, 0}, {1, 1}, {3, 2}};
    f.BuildLineIndex(true);
    // One bin that is not zero is enough to show that the histograms travel with the record.
    f.GetStatistics().GetChannel(4)->GetHistogram()[1000] = 3;
    const std::string info = dir + "/20240305_101112_0104.info";
    ASSERT_TRUE(f.SaveInfo(info));

    // The loader returns the base type. The cast confirms that the record was recognised as an
    // AHRPT file; ownership stays with the unique_ptr, so the raw pointer must not outlive it.
    std::unique_ptr<CAcquiredFile> back = LoadInfoFile(info, 210);
    auto* a = dynamic_cast<CAHRPTFile*>(back.get());
    ASSERT_TRUE(a);
    EXPECT_EQ(a->m_apid, 104);
    EXPECT_EQ(a->m_spacecraft, 12);
    EXPECT_TRUE(a->m_packetsHaveHeader);
    // Times of day are in milliseconds with the microseconds as the fraction: 36672000 ms and 17
    // microseconds make 36672000.017.
    EXPECT_DOUBLE_EQ(a->GetStartTimeOfDay(), 36672000.017);
    EXPECT_DOUBLE_EQ(a->GetFirstPacketTime(), 36672000.017);
    EXPECT_DOUBLE_EQ(a->GetLastPacketTime(), 36772000.0);
    EXPECT_EQ(CAHRPTFile().GetFirstPacketTime(), 0.0);
    EXPECT_EQ(a->GetLines("", true), 4);
    EXPECT_EQ(a->GetStatistics().GetChannel(4)->GetHistogram()[1000], 3);
    const std::string again = dir + "/again.info";
    ASSERT_TRUE(a->SaveInfo(again));
    // Saving the loaded object again must give identical bytes, which also catches stored fields
    // that the loader drops or alters but that have no expectation above.
    EXPECT_EQ(testutil::ReadFileBytes(again), testutil::ReadFileBytes(info));

    // A version 2 record has no header flag: its packets are data fields only.
    std::vector<uint8_t> bytes = testutil::ReadFileBytes(info);
    // Counts back from the end of the record: 4 bytes of header flag, then 2 × 20, 3 and 4 bytes,
    // 51 in all, to reach the version number. The assertion stops the test if the layout has
    // moved, before a wrong byte is overwritten.
    const size_t tail = bytes.size() - 4 - 2 * 20 - 3 - 4;
    ASSERT_EQ(bytes[tail], 3);
    bytes[tail] = 2;
    bytes.resize(bytes.size() - 4);
    testutil::WriteFileBytes(dir + "/v2.info", bytes);
    std::unique_ptr<CAcquiredFile> old = LoadInfoFile(dir + "/v2.info", 210);
    auto* o = dynamic_cast<CAHRPTFile*>(old.get());
    ASSERT_TRUE(o);
    EXPECT_FALSE(o->m_packetsHaveHeader);
    std::unique_ptr<CAHRPTPacket> p = o->CreatePacket();
    EXPECT_FALSE(p->HasHeader());
    EXPECT_EQ(p->GetSize(), 12958u);

    // Lines are capped at a pass's largest packet count.
    for (int i = 0; i < 6000; ++i)
        o->GetLineMap()[i] = i;
    o->BuildLineIndex(true);
    EXPECT_EQ(o->GetLines("", true), 5440);

    // An independent reader of the record's layout reads the saved record whole.
    REQUIRE_PYTHON_MODULES("json", "struct");
    const std::string json = ReadInfoWithPython(info);
    EXPECT_TRUE(Contains(json, "\"repacked\": true")) << json.substr(json.size() - 300);
    EXPECT_TRUE(Contains(json, "\"ahrpt\": {\"version\": 3, \"spacecraft\": 12, \"apid\": 104"));
    // This is the first packet time, big-endian: 34 × 256 + 126 = 8830 days, then 2, 47, 146, 0
    // for 36672000 ms, then 0, 17 for the microseconds.
    EXPECT_TRUE(Contains(json, "\"bytes\": [34, 126, 2, 47, 146, 0, 0, 17]")) << json.substr(json.size() - 300);
    EXPECT_TRUE(Contains(json, "\"header\": 1"));
    // The count equals the file size only if the reader's layout accounts for the whole record,
    // with no bytes left over.
    EXPECT_TRUE(Contains(json, "\"consumed\": " + std::to_string(testutil::ReadFileBytes(info).size())));
}

TEST(AHRPTPass, EveryLineComesOutAsGenerated)
{
    for (const bool header : {true, false}) {
        SCOPED_TRACE(header);
        fixtures::AhrptPassPlan plan;
        plan.lines = 400;
        plan.missingLines = {0, 17, 18, 250};
        plan.nightFromLine = 300;
        plan.withHeader = header;
        const std::string dir = testutil::MakeTempDir();
        fixtures::AhrptPass pass;
        ASSERT_TRUE(fixtures::WriteAhrptPass(dir, plan, &pass));

        int seen = 0;
        for (int a = 0; a < 2; ++a) {
            std::unique_ptr<CAcquiredFile> loaded = LoadInfoFile(pass.avhrrInfo[a], 210);
            auto* file = dynamic_cast<CAHRPTFile*>(loaded.get());
            ASSERT_TRUE(file);
            EXPECT_EQ(file->m_apid, a == 0 ? 103 : 104);
            EXPECT_EQ(file->GetPath(), pass.avhrrPath[a]);
            plat::File raw;
            ASSERT_TRUE(raw.Open(file->GetPath(), plat::File::modeRead));
            std::unique_ptr<CAHRPTPacket> packet = file->CreatePacket();
            // One packet object serves the whole loop. ReadScanLine refills it, and this pointer
            // is the same object seen as an AVHRR packet, so its samples change with each
            // successful read.
            auto* line = dynamic_cast<CAHRPTAVHRRHRPacket*>(packet.get());
            ASSERT_TRUE(line);
            std::vector<uint16_t> counts(2048);
            for (int n = 0; n < file->GetLines("", true); ++n) {
                // A negative index means that this file has no packet for the line. The read must
                // then fail, and the packet's content is not examined.
                const bool expected = pass.lineIndex[a][size_t(n)] >= 0;
                ASSERT_EQ(file->ReadScanLine(raw, n, *packet), expected) << n;
                if (!expected)
                    continue;
                ++seen;
                CCCSDSLevel1TimeCode code;
                ASSERT_TRUE(packet->GetTimeCode(&code));
                // The generator counts microseconds, while the time code keeps milliseconds and a
                // remainder: 36672000017 would split into 36672000 and 17.
                const int64_t us = fixtures::AhrptLineMicroseconds(plan, n);
                EXPECT_EQ(code.GetMillisecondOfDay(), us / 1000) << n;
                EXPECT_EQ(code.GetMicroseconds(), us % 1000) << n;
                if (header) {
                    EXPECT_TRUE(packet->CheckErrorControl(nullptr, nullptr)) << n;
                }
                for (int c = 0; c < 5; ++c) {
                    ASSERT_TRUE(line->GetChannelSamples(counts.data(), 0, 2048, c, 1.0, false));
                    // A pass has 396 × 5 × 2048 = 4055040 samples to compare, so FAIL leaves the
                    // test at the first mismatch instead of reporting them one by one.
                    for (int s = 0; s < 2048; ++s)
                        if (counts[size_t(s)] != fixtures::AhrptSceneCount(n, s, c))
                            FAIL() << "line " << n << " sample " << s << " channel " << c;
                }
            }
            // The statistics in the side file count every sample of the file.
            const auto lines = std::count_if(pass.lineIndex[a].begin(), pass.lineIndex[a].end(),
                                             [](int32_t i) { return i >= 0; });
            // Each line present adds 2048 samples to the channel's count, so lines absent from
            // this file must add nothing.
            EXPECT_EQ(file->GetStatistics().GetChannel(0)->Count, 2048 * lines);
        }
        // 400 lines less 4 missing leave 396 over both files together. This catches a line that is
        // in neither file, or one that is in both.
        EXPECT_EQ(seen, plan.lines - int(plan.missingLines.size()));

        // The administrative message of the pass.
        std::unique_ptr<CAcquiredFile> loaded = LoadInfoFile(pass.adminInfo, 210);
        auto* admin = dynamic_cast<CAHRPTFile*>(loaded.get());
        ASSERT_TRUE(admin);
        plat::File raw;
        ASSERT_TRUE(raw.Open(admin->GetPath(), plat::File::modeRead));
        std::unique_ptr<CAHRPTPacket> packet = admin->CreatePacket();
        auto* message = dynamic_cast<CAHRPTAdminPacket*>(packet.get());
        // The order matters: read, check the content, decompress. The && chain stops at the first
        // step that fails, and elements are looked up only after decompression.
        ASSERT_TRUE(message && message->ReadFromFile(raw) && message->HasValidContent() && message->Decompress());
        message->ResetParser();
        double yaw = 0;
        ASSERT_TRUE(message->GetElementDouble("yaw", &yaw));
        EXPECT_DOUBLE_EQ(yaw, 0.033);
    }
}

TEST(MetopCalibration, ThermalChannelsAgreeWithTheKLMEquations)
{
    REQUIRE_PYTHON_MODULES("numpy");
    fixtures::AhrptPassPlan plan;
    // PRT coefficients, weights and the band constants of a Metop AVHRR/3 (channels 3B, 4, 5).
    TAVHRRThermalCoefficients t;
    const float d[4][5] = {{276.6194f, 0.050919f, 1.471e-06f, 0, 0},
                           {276.6511f, 0.050892f, 1.489e-06f, 0, 0},
                           {276.6597f, 0.050845f, 1.521e-06f, 0, 0},
                           {276.3685f, 0.050992f, 1.482e-06f, 0, 0}};
    // The array is flat, five coefficients per PRT with the lowest power first, so index 5 × 1 + 1
    // = 6 is the linear term of the second PRT. At a count of 400 the first PRT gives 276.6194 +
    // 20.3676 + 0.2354 = 297.222 K.
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 5; ++i)
            t.prt[5 * k + i] = d[k][i];
    // Four equal weights with a sum of 1 make the weighted temperature a plain mean, which is what
    // the script takes.
    for (float& w : t.weights)
        w = 0.25f;
    // Each row holds the wavenumber, A and B of the band correction A + B × T, then b0, b1 and b2
    // of the radiance correction. The last three are 0 for 3B, so its radiance stays linear. The
    // script repeats these tables, and a change here must be made there too.
    const float constants[3][6] = {{2687.0f, 2.06699f, 0.996577f, 0, 0, 0},
                                   {927.2f, 0.55126f, 0.999504f, -4.98f, 0.0036f, -0.0000092f},
                                   {837.8f, 0.34716f, 0.999857f, -3.4f, 0.0039f, -0.0000061f}};
    const float space[3] = {0.0f, -4.98f, -3.4f};
    std::string results;
    for (int c = 0; c < 3; ++c) {
        CAHRPTACalibration cal;
        cal.SetChannelIndex(2 + c);
        t.temperatureConstants[0] = constants[c][0];
        t.temperatureConstants[1] = constants[c][1];
        t.temperatureConstants[2] = constants[c][2];
        t.spaceRadiance = space[c];
        t.radianceCorrection[0] = constants[c][3];
        t.radianceCorrection[1] = constants[c][4];
        t.radianceCorrection[2] = constants[c][5];
        cal.SetThermalCoefficients(t);
        for (int n = 0; n < 320; ++n) {
            std::vector<uint8_t> bytes = fixtures::MakeAhrptAvhrrPacket(plan, n, 0);
            std::unique_ptr<CAHRPTPacket> p = CreateAHRPTPacketOnBuffer(103, bytes.data(), bytes.size(), true);
            ASSERT_TRUE(cal.AddPacket(n, static_cast<CAVHRRLine*>(static_cast<CAHRPTAVHRRHRPacket*>(p.get())),
                                      false));
        }
        ASSERT_EQ(cal.GetSampleCount(), 100);
        EXPECT_TRUE(cal.Is3B());
        // GetThermalValue answers in degrees Celsius, and adding 273.15 gives the kelvin the
        // script works in. A row holds channel, count and temperature, separated by spaces for
        // split().
        for (int count : {200, 400, 600, 800, 950})
            results += std::to_string(c) + " " + std::to_string(count) + " " +
                       plat::FormatOneDouble("%.6f", cal.GetThermalValue(count) + 273.15) + "\n";
    }
    EXPECT_FALSE(CAHRPTACalibration().AddLine(1, nullptr, 0));

    // The KLM User's Guide equations in numpy, from the same counts.
    const std::string dir = testutil::MakeTempDir();
    testutil::WriteFileText(dir + "/ours.txt", results);
    std::string out;
    // The script places a count between the space and blackbody views. For 3B, with space at 992
    // and blackbody at 392, a count of 800 gives (992 - 800) / 600 = 0.32 of the blackbody
    // radiance. It then inverts Planck's law, undoes A and B, limits the result to 99.9 degrees
    // either side of 0 Celsius, and prints the largest difference it found.
    const std::string script = R"(
import numpy as np, sys
d = np.array([[276.6194,0.050919,1.471e-06,0,0],[276.6511,0.050892,1.489e-06,0,0],
              [276.6597,0.050845,1.521e-06,0,0],[276.3685,0.050992,1.482e-06,0,0]], dtype=np.float32)
const = [(2687.0,2.06699,0.996577,0,0,0),(927.2,0.55126,0.999504,-4.98,0.0036,-0.0000092),
         (837.8,0.34716,0.999857,-3.4,0.0039,-0.0000061)]
ns = [0.0, -4.98, -3.4]
back, space = [392,388,384], [991,993,995]
c1, c2 = 1.1910427e-5, 1.4387752
# Lines 201..300 are sampled; PRT k (1..4) reads 390 + 10k on the lines that are not a multiple of 5.
prt = np.array([390 + 10*k for k in range(1, 5)], dtype=np.float64)
T = np.array([sum(d[k][i] * prt[k]**i for i in range(5)) for k in range(4)]).mean()
worst = 0
for row in open(sys.argv[1]):
    c, count, ours = row.split()
    c, count, ours = int(c), int(count), float(ours)
    nu, A, B, b0, b1, b2 = const[c]
    tbb = A + B * T
    nbb = c1 * nu**3 / (np.exp(c2 * nu / tbb) - 1)
    nlin = ns[c] + (nbb - ns[c]) * (space[c] - count) / (space[c] - back[c])
    ncor = b0 + (1 + b1) * nlin + b2 * nlin**2
    te = c2 * nu / np.log(1 + c1 * nu**3 / ncor)
    t = (te - A) / B
    t = min(max(t, 273.15 - 99.9), 273.15 + 99.9)
    worst = max(worst, abs(t - ours))
print("%.6f" % worst)
)";
    ASSERT_EQ(testutil::RunPython(script, {dir + "/ours.txt"}, &out), 0) << out;
    EXPECT_LT(std::stod(out), 0.01) << results;
}
