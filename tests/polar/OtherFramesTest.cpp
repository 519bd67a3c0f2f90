/*
 * Checks the CHRPT and SeaWiFS frame layouts and the naming and side file of X-band passes. The
 * frame tests lay a frame over a byte vector and ask for samples or for fields; a field comes back
 * as a pointer and a length, so its offset is measured from GetData(). The X-band test saves a
 * part's description, loads it as a new object, saves that again and compares the bytes, then lets
 * a Python reader confirm the same content independently.
 */
#include "common/TestUtil.h"
#include "fixtures/ChrptGenerator.h"
#include "fixtures/HrptGenerator.h"
#include "navigation/SatelliteSettings.h"
#include "polar/AcquiredFileInfo.h"
#include "polar/CHRPTFrame.h"
#include "polar/HRPTTimeCode.h"
#include "polar/XBandFile.h"

#include <gtest/gtest.h>

TEST(CHRPTFrame, TenChannelsShiftedByTheirOffsets)
{
    const std::vector<uint8_t> bytes = fixtures::MakeChrptFrame(7, 75, 34212000);
    CCHRPTFrame frame(false, bytes.data(), bytes.size(), true);
    EXPECT_EQ(frame.GetChannelCount(), 10);
    EXPECT_TRUE(frame.HasSync());
    CHRPTTimeCode code;
    ASSERT_TRUE(frame.GetTimeCode(code));
    EXPECT_EQ(code.GetDayOfYear(), 75);
    EXPECT_EQ(code.GetMillisecondOfDay(), 34212000);
    // Channel 6 is read 4 samples back: sample 2 falls before the line.
    EXPECT_EQ(frame.GetSample(2, 6, 0, 1), 0);
    // Sample 4 less the shift of 4 is scene sample 0, the first one channel 6 can show.
    EXPECT_EQ(frame.GetSample(4, 6, 0, 1), fixtures::ChrptSceneCount(7, 0, 6));
    // Channel 2 is shifted the other way, by two samples ahead: 2045 + 2 = 2047 is the last scene
    // sample, while 2046 would need 2048, past the line, and gives 0.
    EXPECT_EQ(frame.GetSample(2045, 2, 0, 1), fixtures::ChrptSceneCount(7, 2047, 2));
    EXPECT_EQ(frame.GetSample(2046, 2, 0, 1), 0);
    std::vector<uint16_t> counts(2048);
    // Reading a whole line applies the same shift as GetSample. Channel 9 lies two samples back,
    // so the first two counts have no source and are 0.
    ASSERT_TRUE(frame.GetChannelSamples(counts.data(), 0, 2048, 9, 1.0, false));
    EXPECT_EQ(counts[0], 0);
    EXPECT_EQ(counts[1], 0);
    EXPECT_EQ(counts[2], fixtures::ChrptSceneCount(7, 0, 9));
    uint8_t bytes8[4];
    // Sample 10 of channel 4 shows scene sample 8. The 10-bit count is divided by 4 to fit a byte,
    // so 1023 would become 255.
    ASSERT_TRUE(frame.GetChannelBytes(bytes8, 10, 1, 4, 1.0, false, 0, 4));
    EXPECT_EQ(bytes8[0], fixtures::ChrptSceneCount(7, 8, 4) / 4);

    struct Field {
        bool (CCHRPTFrame::*get)(const uint8_t*&, uint64_t&) const;
        uint64_t offset, size;
    };
    // The fields adjoin, each offset being the previous offset plus its size: 44 + 20 = 64, 64 +
    // 120 = 184, and so on up to 44160 + 200 = 44360. The Earth data is 2048 samples of 10
    // channels at two bytes, 40960 bytes.
    for (const Field f : {Field{&CCHRPTFrame::GetBackScanField, 44, 20}, Field{&CCHRPTFrame::GetSyncDeltaField, 64, 120},
                          Field{&CCHRPTFrame::GetSpaceDataField, 184, 200}, Field{&CCHRPTFrame::GetSpareField, 384, 2816},
                          Field{&CCHRPTFrame::GetEarthData, 3200, 40960}, Field{&CCHRPTFrame::GetAuxSyncField, 44160, 200}}) {
        const uint8_t* p = nullptr;
        uint64_t n = 0;
        ASSERT_TRUE((frame.*f.get)(p, n));
        EXPECT_EQ(uint64_t(p - frame.GetData()), f.offset);
        EXPECT_EQ(n, f.size);
    }
    // One byte short of the auxiliary sync: that field is refused, the Earth data is there.
    CCHRPTFrame shortFrame(false, bytes.data(), 44359, true);
    const uint8_t* p = nullptr;
    uint64_t n = 0;
    EXPECT_FALSE(shortFrame.GetAuxSyncField(p, n));
    EXPECT_TRUE(shortFrame.GetEarthData(p, n));
    EXPECT_EQ(CCHRPTFrame(true).GetNominalSize(), 27726u);
}

TEST(SeaWiFSFrame, FieldsOfItsOwnLayout)
{
    std::vector<uint8_t> bytes(22180, 0);
    CSeaWiFSFrame frame(false, bytes.data(), bytes.size(), true);
    const uint8_t* p = nullptr;
    uint64_t n = 0;
    // The buffer has its full length, so the refusal comes from the layout and not from missing
    // bytes.
    EXPECT_FALSE(frame.GetSpaceDataField(p, n));
    ASSERT_TRUE(frame.GetTelemetryField(p, n));
    EXPECT_EQ(uint64_t(p - frame.GetData()), 24u);
    EXPECT_EQ(n, 1240u);
    ASSERT_TRUE(frame.GetEarthData(p, n));
    EXPECT_EQ(uint64_t(p - frame.GetData()), 1368u);
    ASSERT_TRUE(frame.GetBackScanField(p, n));
    EXPECT_EQ(n, 88u);
    // Samples are two-byte words, interleaved by pixel with five to a pixel. Pixel 3 of zero-based
    // channel 1 is word 5 * 3 + 1 = 16, thus byte 1368 + 32 = 1400. Setting only that byte gives
    // 77, so the low byte comes first.
    bytes[1368 + 2 * (5 * 3 + 1)] = 77;
    CSeaWiFSFrame filled(false, bytes.data(), bytes.size(), true);
    EXPECT_EQ(filled.GetSample(3, 1, 0, 1), 77);
}

TEST(XBandFile, NamesPartsAndSideFile)
{
    CSatelliteSettings settings;
    fixtures::SetFixtureSatelliteName(settings, "NOAA 20");
    // The leading arguments are the file type, part number, part count and extra value, as the
    // getters below return them after loading.
    CXBandFile part(1, 7, 12, 0x5A, 1710495012, 0, 4, settings, 0, 0, 0);
    // The part number is padded to four digits. The file of type 0 below has no part suffix.
    EXPECT_EQ(part.GetName(true, false, true), "20240315_093012_0007.vcdu");
    CXBandFile raw(0, 0, 0, 0, 1710495012, 0, 4, settings, 0, 0, 0);
    EXPECT_EQ(raw.GetName(true, false, true), "20240315_093012.vcdu");
    EXPECT_EQ(raw.GetFirstSegmentNumber(true), 0);
    EXPECT_EQ(raw.GetLastSegmentNumber(true), 0);
    EXPECT_EQ(raw.GetSegmentCount(true), 0);
    EXPECT_EQ(part.GetFirstSegmentNumber(true), 1);
    EXPECT_EQ(part.GetDescription(true), "NOAA 20, VCDU");
    // The middle flag leaves out the type number in brackets.
    EXPECT_EQ(part.GetFileTypeText(true, false, true), "Real-time (1)");
    EXPECT_EQ(part.GetFileTypeText(true, true, true), "Real-time");

    const std::string dir = testutil::MakeTempDir();
    part.SetPath(dir + "/20240315_093012_0007.vcdu");
    const std::string info = dir + "/20240315_093012_0007.info";
    ASSERT_TRUE(part.SaveInfo(info));
    std::unique_ptr<CAcquiredFile> back = LoadInfoFile(info, 240);
    // Borrowed from back, which must outlive it.
    auto* x = dynamic_cast<CXBandFile*>(back.get());
    ASSERT_TRUE(x);
    EXPECT_EQ(x->GetFileType(true), 1);
    EXPECT_EQ(x->GetPartNumber(), 7);
    EXPECT_EQ(x->GetPartCount(), 12);
    EXPECT_EQ(x->GetExtra(), 0x5A);
    EXPECT_FALSE(x->CreateDataUnit());
    // Identical bytes from a second save show that loading lost nothing, including fields that
    // have no getter check here.
    ASSERT_TRUE(x->SaveInfo(dir + "/again.info"));
    EXPECT_EQ(testutil::ReadFileBytes(dir + "/again.info"), testutil::ReadFileBytes(info));
    std::string out;
    // The wrapper rebuilds sys.argv so that the reader finds the .info path as its first argument,
    // as if started by itself.
    const std::string script = "import runpy, sys\nsys.argv = ['info_reader', sys.argv[1]]\nexec(compile(open('" +
                               testutil::SourceDir() + "/tests/polar/info_reader.py').read(), 'info_reader', 'exec'))\n";
    ASSERT_EQ(testutil::RunPython(script, {info}, &out), 0) << out;
    // The reader prints decimal numbers: 0x5A is 5 * 16 + 10 = 90.
    EXPECT_NE(out.find("\"xband\": {\"version\": 1, \"fileType\": 1, \"part\": 7, \"parts\": 12, \"extra\": 90}"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\"repacked\": true"), std::string::npos);
    x->Close();
    // A closed file answers -1, because 0 is already a file type of its own.
    EXPECT_EQ(x->GetFileType(true), -1);
}
