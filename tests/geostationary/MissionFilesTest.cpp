// What each mission's segment file answers from its records and its name:
// the example tables of names, products, segments, image times, band kinds,
// wavelengths and calibration ids.
#include "common/TestUtil.h"
#include "core/DateTime.h"
#include "core/Path.h"
#include "fixtures/XritSegmentGenerator.h"
#include "geostationary/COMSXRITFile.h"
#include "geostationary/ElectroXRITFile.h"
#include "geostationary/GOESLRITFile.h"
#include "geostationary/JMAXRITFile.h"
#include "geostationary/MSGXRITFile.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <vector>

namespace {

using fixtures::XritSegment;

// Uses gmtime_r and not localtime so that the expected texts hold in whatever time zone the tests
// run.
std::string Utc(int64_t t)
{
    const time_t tt = static_cast<time_t>(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

// Names have fixed-width fields, filled up with underscores. resize would also cut a longer text,
// so a field's text has to fit: "11_5_057E" fills the nine channel characters exactly.
std::string Pad(const std::string& text, size_t width)
{
    std::string padded = text;
    padded.resize(width, '_');
    return padded;
}

// A name in the EUMETSAT layout (MSG and Electro-L).
std::string EumetsatName(char service, const std::string& spacecraft, const std::string& set,
                         const std::string& channel, const std::string& segment, const std::string& time,
                         char compressed = '_', char encrypted = '_')
{
    // The fields land at fixed positions that the tests below cut out by number: spacecraft at 6,
    // set at 13, channel at 26, segment at 36 to 44, time at 46, the compression flag at 59 and
    // the encryption flag at 60. A full name is 61 characters, so substr(0, 59) is a name without
    // its two flags.
    return std::string(1, service) + "-000-" + Pad(spacecraft, 6) + "-" + Pad(set, 12) + "-" +
           Pad(channel, 9) + "-" + Pad(segment, 9) + "-" + time + "-" + compressed + encrypted;
}

class MissionFiles : public ::testing::Test {
protected:
    std::string Write(const XritSegment& s, const std::string& name = "segment")
    {
        return s.WriteTo(folder, name);
    }
    std::string folder = testutil::MakeTempDir("mission");
};

// --- MSG -------------------------------------------------------------------

TEST_F(MissionFiles, MSGNames)
{
    const struct {
        std::string name;
        int segments; // planned end with start 1; 0 without record 128
        int service;
        const char* product;
        double wavelength;
        // 0 goes with visible channels such as HRV, 1 with infrared ones such as IR_108, 2 with
        // NIR016 and -1 with the prologue, which has no channel.
        int bandKind;
        int satellite;
        // The value expected when the argument is true. The prologue row's 2 isn't compared: that
        // row asks with false and expects -1.
        int calibration;
        bool inverted;
        const char* time;
    } cases[] = {
        {EumetsatName('H', "MSG1", "MSG1", "IR_108", "000001", "200602131200", 'C'), 8, 1, "IR_108", 10.8, 1,
         13, 2, true, "2006-02-13 12:00:00"},
        {EumetsatName('H', "MSG1", "MSG1", "", "PRO", "200602131200"), 0, 1, "PRO", 0, -1, 13, 2, false,
         "2006-02-13 12:00:00"},
        {EumetsatName('L', "MSG1", "MSG1", "IR_108", "000001", "200602131200"), 8, 0, "IR_108", 10.8, 1, 13,
         -1, true, "2006-02-13 12:00:00"},
        {EumetsatName('H', "MSG1", "MSG1", "HRV", "000001", "200602131200"), 24, 1, "HRV", 0.7, 0, 13, 2,
         false, "2006-02-13 12:00:00"},
        {EumetsatName('H', "MSG4", "MSG4", "NIR016", "000001", "201801011200"), 8, 1, "NIR016", 1.6, 2, 52, 2,
         false, "2018-01-01 12:00:00"},
        {EumetsatName('L', "MSG1", "MET7", "11_5_057E", "000001", "200601011200"), 10, 0, "11_5_057E", 11.5,
         1, 17, 16, true, "2006-01-01 12:00:00"},
        {EumetsatName('L', "MSG1", "MET7", "IR_115", "000001", "200401011200"), 10, 0, "IR_115", 11.5, 1, 17,
         16, true, "2004-01-01 12:00:00"},
        {EumetsatName('L', "MSG1", "GOES9", "10_7_155E", "000001", "200401011200"), 7, 0, "10_7_155E", 10.7,
         1, 18, 15, false, "2004-01-01 12:00:00"},
        {EumetsatName('L', "MSG1", "MPEF", "CLM", "000001", "200401011200"), 0, 0, "CLM", 0, 4, 14, -1, false,
         "2004-01-01 12:00:00"},
        {EumetsatName('H', "MSG1", "MSG1", "IR_108", "000001", "200613011200"), 0, 1, "IR_108", 10.8, 1, 13,
         2, true, nullptr}, // month 13: the file's own time stays
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        XritSegment s(c.product == std::string("PRO") ? 128 : 0);
        // Day 20090 counted from 1958-01-01 with 49600000 ms is 2013-01-02 13:46:40, which matches
        // no name, so a time taken from this record instead of the name would show up.
        s.Annotation(c.name).TimeStamp(20090, 49600000);
        if (c.segments)
            s.MsgSegmentId(321, 9, 1, 1, uint16_t(c.segments), 0);
        CMSGXRITFile f;
        ASSERT_TRUE(f.Open(Write(s), false));
        EXPECT_EQ(f.GetService(true), c.service);
        // The file type name comes from the spacecraft field, not from the set: the MET7 and GOES9
        // rows still answer MSG1.
        EXPECT_EQ(f.GetFileTypeName(true), c.name.substr(6, 4));
        EXPECT_EQ(f.GetProductsDescription(true), c.product);
        EXPECT_NEAR(f.GetWavelength("", true), c.wavelength, 1e-9);
        EXPECT_EQ(f.GetBandKind("", true), c.bandKind);
        EXPECT_EQ(f.GetSatelliteCode(true), c.satellite);
        EXPECT_EQ(f.GetFileCalibrationType(c.product != std::string("PRO")),
                  c.product == std::string("PRO") ? -1 : c.calibration);
        EXPECT_EQ(f.IsInverted("", true), c.inverted);
        EXPECT_EQ(Utc(f.GetImageTime(true)), c.time ? c.time : Utc(f.GetFileTime()));
        EXPECT_FALSE(f.IsEncrypted(true));
    }
}

TEST_F(MissionFiles, MSGSegmentsCompressionAndEncryption)
{
    const std::string name = EumetsatName('H', "MSG1", "MSG1", "IR_108", "000001", "200602131200", 'C', 'E');
    CMSGXRITFile f;
    ASSERT_TRUE(f.Open(
        Write(
            XritSegment().ImageStructure(10, 3712, 464, 1).Annotation(name).MsgSegmentId(321, 9, 3, 1, 8, 0),
            name),
        false));
    EXPECT_EQ(f.GetSegmentNumber(true), 3);
    EXPECT_EQ(f.GetSegmentCount(true), 8);
    EXPECT_EQ(f.GetSegmentLineOffset("", true), 2 * 464);
    // The segment field gives way to nine underscores, so the segments of one image share an
    // acquisition name; the two flags stay.
    EXPECT_EQ(f.GetAcquisitionName(false, true),
              "H-000-MSG1__-MSG1________-IR_108___-_________-200602131200-CE");
    EXPECT_EQ(f.GetAcquisitionName(true, true),
              folder + "/H-000-MSG1__-MSG1________-IR_108___-_________-200602131200-CE");
    // Representation 0: record 1's flag named.
    EXPECT_EQ(f.GetCompression(true), 0);
    // GetCompression answers 0 here, while the name falls back to the flag in record 1. Whether
    // the file is compressed therefore can't be judged from GetCompression alone.
    EXPECT_EQ(f.GetCompressionName(true, false, true), "Lossless (1)");
    EXPECT_TRUE(f.IsCompressed(true));
    EXPECT_TRUE(f.IsEncrypted(true));
    // Each derived name clears one flag only: the decrypted one blanks character 60 and keeps the
    // C, the decompressed one blanks character 59 and keeps the E.
    EXPECT_EQ(f.GetDecryptedName(false), name.substr(0, 60) + "_");
    EXPECT_EQ(f.GetDecompressedName(false, true), name.substr(0, 59) + "_E");
    // The marks change the loaded records, not just a derived name: once both are made, the
    // annotation itself ends in two underscores.
    EXPECT_TRUE(f.MarkDecrypted());
    EXPECT_FALSE(f.IsEncrypted(false));
    EXPECT_TRUE(f.MarkDecompressed());
    EXPECT_FALSE(f.IsCompressed(false));
    EXPECT_EQ(f.GetAnnotation().text.substr(59), "__");
    // Record 1's compression flag is named by record 1's table (0 none, 1 lossless, 2 lossy) and
    // record 128's data field representation by its own (1 JPEG, 2 T4, 3 wavelet), with record
    // 128 or without it.
    const struct {
        uint8_t flag;
        int representation; // -1: no record 128
        const char* named;
    } compressions[] = {
        {0, -1, "None (0)"},   {1, -1, "Lossless (1)"}, {2, -1, "Lossy (2)"}, {2, 0, "Lossy (2)"},
        {1, 3, "WaveLet (3)"}, {0, 1, "JPEG (1)"},      {0, 2, "T4 (2)"},
    };
    // Representation 0 counts as no answer, so (2, 0) is named from the flag as Lossy. The nonzero
    // ones in the table win over the flag: (1, 3) is WaveLet, and (0, 1) is JPEG though the flag
    // says none.
    for (const auto& c : compressions) {
        SCOPED_TRACE(testing::Message() << int(c.flag) << " " << c.representation);
        XritSegment segment;
        segment.ImageStructure(10, 3712, 464, c.flag).Annotation(name);
        if (c.representation >= 0)
            segment.MsgSegmentId(321, 9, 3, 1, 8, uint8_t(c.representation));
        CMSGXRITFile file;
        ASSERT_TRUE(file.Open(Write(segment, name), false));
        EXPECT_EQ(file.GetCompressionName(true, false, true), c.named);
    }
    // A 59-character annotation with record 128: the annotation stays, the representation goes to 0.
    CMSGXRITFile shortName;
    // A 59-character annotation ends just before the two flags, so there is none to blank.
    // MarkDecompressed still succeeds, with the representation in record 128 going from 3 to 0;
    // MarkDecrypted finds no encryption flag to clear and answers false.
    ASSERT_TRUE(shortName.Open(Write(XritSegment()
                                         .ImageStructure(10, 1, 1, 1)
                                         .Annotation(name.substr(0, 59))
                                         .MsgSegmentId(1, 1, 1, 1, 1, 3)),
                               false));
    EXPECT_TRUE(shortName.MarkDecompressed());
    EXPECT_EQ(shortName.GetAnnotation().text, name.substr(0, 59));
    EXPECT_EQ(shortName.GetSegmentIdentification().representation, 0);
    EXPECT_FALSE(shortName.MarkDecrypted());
}

TEST_F(MissionFiles, MSGMessageNumbers)
{
    const struct {
        uint8_t fileType;
        const char* set;
        const char* segment;
        // Types 2, 1 and 130 take the number from the segment field, read as decimal in spite of
        // the leading zeros: "00042" is 42, not octal 34. The image, type 0, has 42 in the same
        // place but answers 1.
        int number;
    } cases[] = {{2, "SERVICE", "00042", 42},
                 {1, "DCP", "001234", 1234},
                 {130, "X", "000777", 777},
                 {0, "MSG1", "000042", 1}};
    for (const auto& c : cases) {
        CMSGXRITFile f;
        ASSERT_TRUE(
            f.Open(Write(XritSegment(c.fileType)
                             .Annotation(EumetsatName('L', "MSG1", c.set, "", c.segment, "200602131200"))),
                   false));
        EXPECT_EQ(f.GetMessageNumber(true), c.number) << c.set;
    }
}

// --- GOES ------------------------------------------------------------------

TEST_F(MissionFiles, GOESProducts)
{
    const struct {
        const char* annotation;
        // Products 16 and 17 have zeros for sub id and parameter, so sector and band come from the
        // annotation: CMIPF with C13 is "IR13 FD", and CMIPM1 with C02 is "VS02 Meso 1".
        uint16_t product, subId, parameter;
        const char* text;
        int bandKind;
        double wavelength;
        int band;
        int service;
        int satellite;
        // s20192781200213 is year 2019, day 278, 12:00:21 and a last digit that is dropped; day
        // 278 is 5 October.
        const char* time;
    } cases[] = {
        {"OR_ABI-L2-CMIPF-M6C13_G16_s20192781200213_e20192781209521_c20192781209580.lrit", 16, 0, 0,
         "IR13 FD", 1, 10.3, 13, 1, 46, "2019-10-05 12:00:21"},
        {"OR_ABI-L2-CMIPM1-M6C02_G16_s20192781200213_e.lrit", 16, 0, 0, "VS02 Meso 1", 0, 0.64, 2, 1, 46,
         "2019-10-05 12:00:21"},
        {"OR_ABI-L2-ACHAC-M6_G17_s20192781200213_e.lrit", 17, 0, 0, "ACHA CONUS", 6, 0, 0, 1, 47,
         "2019-10-05 12:00:21"},
        {"goes7.lrit", 7, 23, 0, "WV south", 3, 6.6, 0, 0, 2, "2010-02-01 06:00:15"},
        {"mtsat.lrit", 3, 2, 5, "IR sector 5", 1, 0, 0, 0, 4, "1970-01-01 00:00:00"},
        {"noaa.lrit", 5, 1, 1, "IR polar south", 1, 0, 0, 0, 11, "1970-01-01 00:00:00"},
        {"IMG_DK01IR1_201905310000_001.lrit", 43, 3, 0, "IR1 full disk", 1, 11, 0, 1, 50,
         "2019-05-31 00:00:00"},
        {"met7_seg01_res_dat.lrit", 4, 5, 0, "WV full disk", 3, 0, 0, 0, 1, "1970-01-01 00:00:00"},
        // Without "res" the name is not an LRIT segment's: an HRIT chart.
        {"met7_seg01_dat.lrit", 4, 5, 0, "WV full disk", 5, 0, 0, 1, 1, "1970-01-01 00:00:00"},
        {"20100201060000-x.lrit", 4, 3, 0, "VIS full disk", 5, 0, 0, 1, 1, "2010-02-01 06:00:00"},
        {"goes15.lrit", 15, 11, 0, "VIS full disk", 0, 0.7, 0, 0, 33, "2010-02-01 06:00:15"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.annotation);
        CGOESLRITFile f;
        // Each file gets the same two competing times: a time stamp of day 4383 from 1958-01-01,
        // which is 1970-01-01, and a frame start on day 32 of 2010, which is 1 February. The
        // expected time thus shows the source used: goes7 and goes15 take the text, mtsat and noaa
        // the time stamp, and names that hold a date take the name. The 20100201060000 name
        // differs from the text by 15 seconds.
        ASSERT_TRUE(f.Open(Write(XritSegment()
                                     .Annotation(c.annotation)
                                     .TimeStamp(4383, 0)
                                     .Text(6, "Time of frame start = 2010/032/06:00:15;other = 1")
                                     .NoaaHeader(c.product, c.subId, c.parameter, 0)),
                           false));
        EXPECT_EQ(f.GetProductsDescription(true), c.text);
        EXPECT_EQ(f.GetBandKind("", true), c.bandKind);
        EXPECT_NEAR(f.GetWavelength("", true), c.wavelength, 1e-9);
        EXPECT_EQ(f.GetBandNumber("", true), c.band);
        EXPECT_EQ(f.GetService(true), c.service);
        EXPECT_EQ(f.GetSatelliteCode(true), c.satellite);
        EXPECT_EQ(Utc(f.GetImageTime(true)), c.time);
        EXPECT_EQ(f.GetFileCalibrationType(true), c.service == 1 ? 26 : 12);
    }
}

TEST_F(MissionFiles, GOESSegmentsCompressionAndNames)
{
    const struct {
        uint16_t product;
        const char* annotation;
        uint16_t sequence;
        // Product 7 counts sequences from 0, so sequence 3 is segment 4. For product 43 the 3
        // stays 3, and a 0 is raised to 1.
        int number;
    } segments[] = {{7, "a.lrit", 0, 1},
                    {7, "a.lrit", 3, 4},
                    {43, "IMG_DK01IR1_201905310000_003.lrit", 3, 3},
                    {43, "IMG_DK01IR1_201905310000_000.lrit", 0, 1}};
    for (const auto& c : segments) {
        CGOESLRITFile f;
        ASSERT_TRUE(f.Open(Write(XritSegment()
                                     .Annotation(c.annotation)
                                     .GoesSegmentId(1, c.sequence, 0, 100 * c.sequence, 7, 2816, 700)
                                     .NoaaHeader(c.product, 3, 0, 0)),
                           false));
        EXPECT_EQ(f.GetSegmentNumber(true), c.number) << c.annotation << " " << c.sequence;
        EXPECT_EQ(f.GetSegmentCount(true), 7);
        // The line offset is the start line stored in the segment record, not the number of
        // earlier segments times 700 lines: sequence 3 gives 300, not 2100.
        EXPECT_EQ(f.GetSegmentLineOffset("", true), 100 * c.sequence);
    }
    for (const auto& [code, compressed, name] :
         std::vector<std::tuple<uint8_t, bool, std::string>>{{0, false, "None"},
                                                             {1, false, "Rice"},
                                                             {2, true, "JPEG"},
                                                             {10, true, "PKZip"},
                                                             {7, true, "Unknown (7)"}}) {
        CGOESLRITFile f;
        ASSERT_TRUE(f.Open(Write(XritSegment().ImageStructure(8, 10, 10).NoaaHeader(7, 1, 0, code)), false));
        // Rice, code 1, is named but doesn't count as compressed, whereas the unlisted code 7 does
        // and is named by its number. The code under test is the last field of the NOAA header.
        EXPECT_EQ(f.IsCompressed(true), compressed) << int(code);
        EXPECT_EQ(f.GetCompressionName(true, true, true), name);
    }
    // Names: the DCS file name first, an EMWIN name, the segment number added.
    CGOESLRITFile dcs;
    ASSERT_TRUE(dcs.Open(Write(XritSegment().Annotation("x.lrit").Text(132, "dcs_file.dcs")), false));
    EXPECT_EQ(dcs.GetName(true, false, true), "dcs_file.dcs");
    CGOESLRITFile emwin;
    ASSERT_TRUE(emwin.Open(Write(XritSegment(214).Annotation("e.lrit").TimeStamp(4383, 3600000)), false));
    char expected[64];
    // An EMWIN file is named by its time and its unique id in 16 hexadecimal digits, not by its
    // annotation; 3600000 ms past day 4383 is 01:00:00 on 1970-01-01. The name takes 43 characters
    // and fits the buffer.
    std::snprintf(expected, sizeof expected, "EMWIN_19700101_010000_%016llX.lrit",
                  static_cast<unsigned long long>(emwin.GetUniqueId()));
    EXPECT_EQ(emwin.GetName(true, false, true), expected);
    EXPECT_EQ(emwin.GetFileTypeText(true, false, true), "EMWIN data (214)");
    CGOESLRITFile numbered;
    ASSERT_TRUE(numbered.Open(Write(XritSegment()
                                        .Annotation("goes13_ir.lrit")
                                        .GoesSegmentId(1, 2, 0, 0, 7, 1, 1)
                                        .NoaaHeader(13, 1, 0, 0)),
                              false));
    // Sequence 2 is segment 3, and it goes in with three digits before the extension, so that
    // segments sharing one annotation get different names.
    EXPECT_EQ(numbered.GetName(true, false, true), "goes13_ir_003.lrit");
    CGOESLRITFile segName;
    ASSERT_TRUE(segName.Open(Write(XritSegment()
                                       .Annotation("img_seg12_x.lrit")
                                       .GoesSegmentId(1, 11, 0, 0, 12, 1, 1)
                                       .NoaaHeader(13, 1, 0, 0)),
                             false));
    // Only "seg12" is taken out, so the underscores on both sides remain and meet.
    EXPECT_EQ(segName.GetAcquisitionName(false, true), "img__x.lrit");
}

TEST_F(MissionFiles, GOESAncillaryValues)
{
    CGOESLRITFile f;
    ASSERT_TRUE(f.Open(Write(XritSegment()
                                 .Text(6, "alpha = 1 beta = 2")
                                 .Text(6, "grid_mapping = goes_imager_projection;x = 1")
                                 .Text(6, "last = end")),
                       false));
    EXPECT_TRUE(f.HasGridMapping());
    // A value ends at the semicolon, so "x = 1" isn't part of it. The value of "last" below has no
    // semicolon and ends with its text.
    EXPECT_EQ(f.GetAncillaryValue("grid_mapping"), "goes_imager_projection");
    EXPECT_EQ(f.GetAncillaryValue("alpha"), ""); // another "=" behind, no ";": passed over
    EXPECT_EQ(f.GetAncillaryValue("last"), "end");
    EXPECT_EQ(f.GetAncillaryValue(""), "");
    CGOESLRITFile none;
    ASSERT_TRUE(none.Open(Write(XritSegment()), false));
    EXPECT_FALSE(none.HasGridMapping());
}

// --- JMA -------------------------------------------------------------------

TEST_F(MissionFiles, JMANamesAndTheHimawariTimeFloor)
{
    const struct {
        const char* annotation;
        int satellite;
        uint8_t nb;
        const char* product;
        // IR1 means a different channel per satellite: band 13 at 10.4 for satellite 41, but band
        // 0 at 11 for satellite 21. A channel in lower case, ir4, is recognised and kept as
        // written in the product.
        int band;
        double wavelength;
        int kind;
        const char* set;
        const char* source;
        // For the Himawari satellites the minutes are cut down to the ten-minute slot: 00:05 gives
        // 00:00 and 00:19 gives 00:10. The MTSAT row keeps 09:05.
        const char* time;
        int service;
    } cases[] = {
        {"IMG_DK01B13_201905310005_001", 41, 16, "DK01B13", 13, 10.4, 1, "Image", "HimawariCast",
         "2019-05-31 00:00:00", 1},
        {"IMG_DK01B03_201905310019_001", 44, 8, "DK01B03", 3, 0.64, 0, "Image", "HimawariCast",
         "2019-05-31 00:10:00", 0},
        {"IMG_DK01IR1_200912210905_001", 21, 8, "DK01IR1", 0, 11, 1, "Image", "MTSAT", "2009-12-21 09:05:00",
         0},
        {"OVL_DK01IR1_201905310000_001", 41, 8, "DK01IR1", 13, 10.4, 1, "Overlay", "HimawariCast",
         "2019-05-31 00:00:00", 0},
        {"IMG_DK01ir4_201905310000_001", 45, 8, "DK01ir4", 7, 3.9, 1, "Image", "HimawariCast",
         "2019-05-31 00:00:00", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.annotation);
        CJMAXRITFile f(c.satellite);
        ASSERT_TRUE(f.Open(Write(XritSegment()
                                     .ImageStructure(c.nb, 2750, 275)
                                     .Annotation(c.annotation)
                                     .ImageSegmentId(0, 10, 0)),
                           false));
        EXPECT_EQ(f.GetProductsDescription(true), c.product);
        EXPECT_EQ(f.GetBandNumber("", true), c.band);
        EXPECT_NEAR(f.GetWavelength("", true), c.wavelength, 1e-9);
        EXPECT_EQ(f.GetBandKind("", true), c.kind);
        EXPECT_EQ(f.GetDataSetName(true), c.set);
        EXPECT_EQ(f.GetFileTypeName(true), c.source);
        EXPECT_EQ(Utc(f.GetImageTime(true)), c.time);
        EXPECT_EQ(f.GetService(true), c.service);
        // The first 24 characters are the name up to the minutes, so just the "_001" at the end is
        // lost. The time in it isn't cut to ten minutes: 201905310005 stays.
        EXPECT_EQ(f.GetAcquisitionName(false, true), std::string(c.annotation).substr(0, 24));
        EXPECT_EQ(f.GetSegmentNumber(true), 1);
        EXPECT_EQ(f.GetSegmentCount(true), 10);
        EXPECT_EQ(f.GetFileCalibrationType(true), 13);
    }
}

TEST_F(MissionFiles, JMAStoredBitsAndTexts)
{
    // A record's length counts its 3 header bytes, so the text is length - 3 characters. The limit
    // lies between 7000, which gives 10 stored bits, and 7001, which gives 14; the image is
    // otherwise the same.
    for (const auto& [length, stored] : std::vector<std::pair<size_t, int>>{{7000, 10}, {7001, 14}}) {
        CJMAXRITFile f(41);
        ASSERT_TRUE(f.Open(
            Write(XritSegment().ImageStructure(16, 10, 10).Text(3, std::string(length - 3, 'x'))), false));
        EXPECT_EQ(f.GetService(true), 1);
        EXPECT_EQ(f.GetStoredBitsPerPixel("", true), stored) << length;
        // A copy (what the catalogue's products hold) keeps the decided service.
        CJMAXRITFile copy;
        copy.Copy(f);
        EXPECT_EQ(copy.GetService(true), 1);
        EXPECT_EQ(copy.GetDataFormat(true), f.GetDataFormat(true));
        // Two undecided formats of -1 would also be equal, so the comparison above needs this one
        // beside it.
        EXPECT_NE(copy.GetDataFormat(true), -1);
        EXPECT_EQ(copy.GetStoredBitsPerPixel("", true), stored) << length;
    }
    CJMAXRITFile visible(21);
    ASSERT_TRUE(visible.Open(
        Write(XritSegment().ImageStructure(8, 10, 10).Annotation("IMG_DK01VIS_200912210900_001")), false));
    EXPECT_EQ(visible.GetStoredBitsPerPixel("", true), 6);
    // A text without an annotation is named by its time.
    const std::string path = Write(XritSegment(2), "text");
    // The creation time has to be set before the file is opened, since the name expected below is
    // built from it.
    ASSERT_TRUE(SetFileCreationTime(path, MakeUTCTime(2019, 5, 31, 6, 0, 0)));
    CJMAXRITFile text(41);
    ASSERT_TRUE(text.Open(path, false));
    EXPECT_EQ(text.GetName(true, false, true), "TXT_20190531060000");
    EXPECT_EQ(text.GetName(true, true, true), folder + "/TXT_20190531060000");
    EXPECT_EQ(text.GetDataSetName(true), "Message");
    // The second constructor argument presets the service. The 8-bit images in the name table came
    // out as service 0, yet here the answer stays 1.
    CJMAXRITFile preset(41, 1);
    ASSERT_TRUE(preset.Open(Write(XritSegment().ImageStructure(8, 10, 10)), false));
    EXPECT_EQ(preset.GetService(true), 1);
}

// --- COMS and GK-2A --------------------------------------------------------

TEST_F(MissionFiles, COMSOrGK2AByImageTime)
{
    const struct {
        const char* name;
        // The date alone can't give the answer: IR105 on 5 July 2019 is GK-2A, while IR1 a second
        // later is COMS, and the two names also differ in channel. The channel alone can't either:
        // GK2AScalingFactorRepair has an IR105 name from 2018 that is COMS.
        bool gk2a;
        const char* product;
        int band;
        double wavelength;
        int kind;
    } cases[] = {
        {"IMG_FD_001_IR105_20190705_235959_01.lrit", true, "FD_IR105", 13, 10.4, 1},
        {"IMG_FD_001_IR1_20190706_000000_01.lrit", false, "FD_IR1", 4, 10.8, 1},
        {"IMG_FD_001_vi006_20190722_000000_01.lrit", true, "FD_vi006", 3, 0.64, 0},
        {"IMG_FD_001_VIS_20190630_235959_01.lrit", false, "FD_VIS", 1, 0.67, 0},
        {"IMG_FD_022_ir105_20190801_013006_10.hrit", true, "FD_ir105", 13, 10.4, 1},
        {"IMG_FD_001_SW038_20200101_000000_01.lrit", true, "FD_SW038", 7, 3.8, 2},
        {"IMG_FD_001_WV_20180101_000000_01.lrit", false, "FD_WV", 3, 6.7, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CCOMSXRITFile f;
        // These segments have no annotation, so channel and time come from the file name. The
        // segment number comes from the record, which says 2 where the names end in 01 or 10.
        ASSERT_TRUE(f.Open(
            Write(XritSegment().ImageStructure(10, 2750, 275).ImageSegmentId(2, 10, 275), c.name), false));
        EXPECT_EQ(f.IsGK2A(true), c.gk2a);
        EXPECT_EQ(f.GetFileTypeName(true), c.gk2a ? "GK-2A" : "COMS");
        EXPECT_EQ(f.GetSatelliteCode(true), c.gk2a ? 57 : 34);
        EXPECT_EQ(f.GetProductsDescription(true), c.product);
        EXPECT_EQ(f.GetBandNumber("", true), c.band);
        EXPECT_NEAR(f.GetWavelength("", true), c.wavelength, 1e-9);
        EXPECT_EQ(f.GetBandKind("", true), c.kind);
        EXPECT_EQ(f.GetDataSetName(true), "Image");
        EXPECT_EQ(f.GetFileCalibrationType(true), 24);
        EXPECT_EQ(f.GetSegmentNumber(true), 2);
        EXPECT_EQ(f.GetSegmentLineOffset("", true), 275);
    }
    CCOMSXRITFile named;
    ASSERT_TRUE(
        named.Open(Write(XritSegment().Annotation("IMG_FD_022_IR105_20190801_013006_10.lrit")), false));
    // The segment number 10 turns into 00 and the extension stays, which gives the segments of an
    // image the same name.
    EXPECT_EQ(named.GetAcquisitionName(false, true), "IMG_FD_022_IR105_20190801_013006_00.lrit");
    EXPECT_EQ(named.GetService(true), 0);
    EXPECT_EQ(Utc(named.GetImageTime(true)), "2019-08-01 01:30:06");
    CCOMSXRITFile plain;
    ASSERT_TRUE(plain.Open(Write(XritSegment(), "nounderscore.lrit"), false));
    // Without underscores there are no fields to read, so the answers are the fallbacks, and even
    // the .lrit extension doesn't give a service.
    EXPECT_EQ(plain.GetService(true), -1);
    EXPECT_EQ(plain.GetDataSetName(true), "Unknown");
    EXPECT_EQ(plain.GetProductsDescription(true), "Product");
    EXPECT_EQ(plain.GetAcquisitionName(false, true), "nounderscore.lrit");
}

TEST_F(MissionFiles, GK2AScalingFactorRepair)
{
    const struct {
        const char* date;
        uint16_t columns;
        // For GK-2A, factors at either limit of int32_t are replaced by a value that suits the
        // image width; an ordinary factor such as 5 is left.
        int32_t cfac, lfac;
        // The replacement grows with the width: 10212669 / 2750, 8170135 / 2200 and 40850675 /
        // 11000 all give about 3713.7. The line factor comes out negative whichever limit was
        // read. At width 5500 nothing is replaced and the navigation is refused; the COMS values
        // stay as read and are accepted.
        int32_t wantCfac, wantLfac;
        bool usable;
    } cases[] = {
        {"20190801", 2750, INT32_MAX, INT32_MIN, 10212669, -10212669, true},
        {"20190801", 2200, INT32_MIN, INT32_MAX, 8170135, -8170135, true},
        {"20190801", 11000, INT32_MAX, 5, 40850675, 5, true},
        {"20190801", 5500, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, false},
        {"20180801", 2750, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, true}, // COMS: as read
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.date) + " " + std::to_string(c.columns));
        CCOMSXRITFile f;
        const std::string name = std::string("IMG_FD_001_IR105_") + c.date + "_000000_01.lrit";
        ASSERT_TRUE(f.Open(Write(XritSegment()
                                     .ImageStructure(10, c.columns, 100)
                                     .Navigation("GEOS(+128.2)", c.cfac, c.lfac, 1375, 1375)
                                     .Annotation(name),
                                 name),
                           false));
        EXPECT_EQ(f.GetImageNavigation().CFAC, c.wantCfac);
        EXPECT_EQ(f.GetImageNavigation().LFAC, c.wantLfac);
        XRITImageNavigation navigation;
        std::string reason;
        EXPECT_EQ(f.GetUsableNavigation(&navigation, &reason), c.usable);
        // A refusal has to come with a reason, and an accepted navigation with none.
        EXPECT_EQ(reason.empty(), c.usable) << reason;
    }
}

TEST_F(MissionFiles, COMSFileTypesUHRITAndKeys)
{
    // An additional-data text written as type 255 with an ADD_ANT annotation becomes a text.
    CCOMSXRITFile ant;
    // The annotation is matched without regard to case: add_ant turns type 255 into type 2.
    ASSERT_TRUE(ant.Open(Write(XritSegment(255).Annotation("add_ant_20190801_000000_00.lrit")), false));
    EXPECT_EQ(ant.GetFileType(true), 2);
    EXPECT_EQ(ant.GetFileTypeText(true, false, true), "Alpha-numeric text (2)");
    CCOMSXRITFile other;
    // ADD_GOCI also starts with ADD_ but isn't turned into a text, so the prefix alone is not
    // enough. Such a file counts as compressed and has band kind 5.
    ASSERT_TRUE(other.Open(Write(XritSegment(255).Annotation("ADD_GOCI_20190801_000000_00.lrit")), false));
    EXPECT_EQ(other.GetFileTypeText(false, false, true), "Other");
    EXPECT_TRUE(other.IsCompressed(true));
    EXPECT_EQ(other.GetBandKind("", true), 5);
    // UHRIT: 16 bits, little-endian samples, JPEG 2000, a channel as big as NC.
    CCOMSXRITFile uhrit;
    ASSERT_TRUE(uhrit.Open(Write(XritSegment()
                                     .ImageStructure(16, 5500, 550, 1)
                                     .Annotation("IMG_FD_001_IR105_20190801_000000_01.uhrit")),
                           false));
    EXPECT_EQ(uhrit.GetService(true), 2);
    EXPECT_EQ(uhrit.GetBitsPerPixel("", true), 16);
    EXPECT_EQ(uhrit.IsBigEndian(true), 0);
    EXPECT_EQ(uhrit.GetCompression(true), 3);
    EXPECT_EQ(uhrit.GetCompressionName(false, false, true), "JPEG 2000");
    EXPECT_EQ(uhrit.GetChannelSize("", true), 5500);
    // GK-2A's 12-bit UHRIT channels: each sample in a little-endian word of its own.
    CCOMSXRITFile twelve;
    // Four samples in eight bytes, low byte first: FF 0F is 4095, the 12-bit maximum, 34 02 is
    // 564, 01 00 is 1 and 00 08 is 2048. Packed 12-bit samples would take just six bytes.
    ASSERT_TRUE(twelve.Open(Write(XritSegment()
                                      .ImageStructure(12, 4, 1)
                                      .Annotation("IMG_FD_001_IR105_20230801_000000_01.uhrit")
                                      .Data({0xFF, 0x0F, 0x34, 0x02, 0x01, 0x00, 0x00, 0x08})),
                            false))
        << twelve.GetOpenError();
    // The record says 12 bits, but each sample takes a 16-bit word, so 16 is the size to step by
    // and 12 the number of bits that matter.
    EXPECT_EQ(twelve.GetBitsPerPixel("", true), 16);
    EXPECT_EQ(twelve.GetStoredBitsPerPixel("", true), 12);
    EXPECT_EQ(twelve.IsBigEndian(true), 0);
    uint8_t* block = nullptr;
    uint64_t size = 0;
    ASSERT_TRUE(twelve.ReadDataBlock(&block, &size, 2, false));
    EXPECT_EQ(std::vector<uint8_t>(block, block + size),
              (std::vector<uint8_t>{0xFF, 0x0F, 0x34, 0x02, 0x01, 0x00, 0x00, 0x08}));
    // ReadDataBlock hands over a block that the caller has to release with free.
    std::free(block);
    CCOMSXRITFile hrit;
    ASSERT_TRUE(hrit.Open(Write(XritSegment()
                                    .ImageStructure(16, 5500, 550, 0)
                                    .Annotation("IMG_FD_001_IR105_20190801_000000_01.hrit")),
                          false));
    // Under .hrit, a 16-bit image of the same size has big-endian samples holding 10 bits; under
    // .uhrit it was little-endian.
    EXPECT_EQ(hrit.GetStoredBitsPerPixel("", true), 10);
    EXPECT_EQ(hrit.IsBigEndian(true), 1);
    // Key numbers.
    for (const auto& [key, encrypted] : std::vector<std::pair<uint32_t, bool>>{{0, false}, {7, true}}) {
        CCOMSXRITFile f;
        ASSERT_TRUE(f.Open(Write(XritSegment().ComsKey(key)), false));
        EXPECT_EQ(f.IsEncrypted(true), encrypted);
        // MarkDecrypted depends on there being a key record, not on the file having been
        // encrypted: it succeeds with key 0 and answers false below, where the record is absent.
        EXPECT_TRUE(f.MarkDecrypted());
        EXPECT_FALSE(f.IsEncrypted(false));
    }
    CCOMSXRITFile keyless;
    ASSERT_TRUE(keyless.Open(Write(XritSegment()), false));
    EXPECT_FALSE(keyless.MarkDecrypted());
}

// --- Electro-L -------------------------------------------------------------

TEST_F(MissionFiles, ElectroNames)
{
    const struct {
        std::string name;
        // The builder is given the same type for all rows, so 128 and 129 can only come from PRO
        // and EPI in the segment field.
        int fileType;
        const char* typeText;
        double wavelength;
        int kind;
        bool inverted;
        // Read from the set field: GOMS2 is 40 and GOMS1 is 39, while a bare GOMS without a number
        // is -1.
        int satellite;
        int calibration;
        // 24:30 is accepted and runs over into the next day: 1 January 24:30 becomes 2 January
        // 00:30.
        const char* time;
    } cases[] = {
        {EumetsatName('H', "GOMS2", "GOMS2", "10_7", "000003", "201501011200"), 0, "Image data", 10.7, 1,
         true, 40, 25, "2015-01-01 12:00:00"},
        {EumetsatName('H', "GOMS2", "GOMS1", "00_6", "000003", "201501011200"), 0, "Image data", 0.6, 0,
         false, 39, 25, "2015-01-01 12:00:00"},
        {EumetsatName('H', "GOMS2", "GOMS", "", "PRO", "201501011200"), 128, "Repeat cycle prologue", 0, -1,
         false, -1, -1, "2015-01-01 12:00:00"},
        {EumetsatName('L', "GOMS2", "GOMS2", "", "EPI", "201501012430"), 129, "Repeat cycle epilogue", 0, -1,
         false, 40, -1, "2015-01-02 00:30:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CElectroXRITFile f;
        ASSERT_TRUE(f.Open(Write(XritSegment().Annotation(c.name).MsgSegmentId(2, 1, 3, 1, 6, 0)), false));
        EXPECT_EQ(f.GetService(true), c.name[0] == 'H' ? 1 : 0);
        EXPECT_EQ(f.GetFileTypeName(true), "GOMS2");
        EXPECT_EQ(f.GetFileType(true), c.fileType);
        EXPECT_EQ(f.GetFileTypeText(false, false, true), c.typeText);
        EXPECT_NEAR(f.GetWavelength("", true), c.wavelength, 1e-9);
        EXPECT_EQ(f.GetBandKind("", true), c.kind);
        EXPECT_EQ(f.IsInverted("", true), c.inverted);
        EXPECT_EQ(f.GetSatelliteCode(true), c.satellite);
        EXPECT_EQ(f.GetFileCalibrationType(true), c.calibration);
        EXPECT_EQ(Utc(f.GetImageTime(true)), c.time);
        EXPECT_EQ(f.GetSegmentCount(true), 6);
        // Characters 36 to 44, the segment field, become underscores, and that goes for PRO and
        // EPI as well as for a number.
        EXPECT_EQ(f.GetAcquisitionName(false, true), c.name.substr(0, 36) + "_________" + c.name.substr(45));
    }
}

TEST_F(MissionFiles, ElectroLineQualityAndDecompression)
{
    for (const auto& [entries, length] : std::vector<std::pair<int, uint16_t>>{{0, 3}, {2, 29}}) {
        CElectroXRITFile f;
        ASSERT_TRUE(f.Open(Write(XritSegment().LineQuality(entries).TimeStamp(4383, 0)), false));
        // The length is 3 header bytes plus 13 per entry: 3 + 2 * 13 = 29. A record with no
        // entries is still accepted, with its 3 bytes.
        EXPECT_EQ(f.GetLineQuality().length, length);
        EXPECT_EQ(f.GetLineQuality().entries.size(), size_t(entries));
        EXPECT_TRUE(f.HasTimeStamp());
    }
    const std::string name = EumetsatName('H', "GOMS2", "GOMS2", "10_7", "000003", "201501011200", 'C');
    CElectroXRITFile shortName;
    ASSERT_TRUE(shortName.Open(Write(XritSegment()
                                         .ImageStructure(10, 1, 1, 1)
                                         .Annotation(name.substr(0, 59))
                                         .MsgSegmentId(2, 1, 3, 1, 6, 1)),
                               false));
    EXPECT_EQ(shortName.GetCompressionName(true, false, true), "JPEG (1)");
    // MSG answers true for an annotation of this length, but here the answer is false, as there is
    // no flag in the name to blank. The structure record's flag goes to 0 all the same, so false
    // doesn't mean that nothing changed.
    EXPECT_FALSE(shortName.MarkDecompressed());
    EXPECT_EQ(shortName.GetImageStructure().compression, 0);
    EXPECT_EQ(shortName.GetAnnotation().text, name.substr(0, 59));
    CElectroXRITFile full;
    ASSERT_TRUE(full.Open(
        Write(XritSegment().ImageStructure(10, 1, 1, 1).Annotation(name).MsgSegmentId(2, 1, 3, 1, 6, 3),
              name),
        false));
    EXPECT_EQ(full.GetCompressionName(false, false, true), "WaveLet");
    EXPECT_TRUE(full.MarkDecompressed());
    // A full name has the flag at position 59, so the mark reaches the annotation too, and
    // afterwards no compression is named, though record 128 began with 3.
    EXPECT_EQ(full.GetAnnotation().text[59], '_');
    EXPECT_EQ(full.GetCompressionName(false, false, true), "None");
    EXPECT_EQ(full.GetDecompressedName(false, true), name.substr(0, 59) + "__");
}

} // namespace
