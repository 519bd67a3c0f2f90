// The common header records: reading, writing back, the records no class
// knows, and what a damaged header part gets.
#include "common/TestUtil.h"
#include "fixtures/XritSegmentGenerator.h"
#include "geostationary/COMSXRITFile.h"
#include "geostationary/ElectroXRITFile.h"
#include "geostationary/GOESLRITFile.h"
#include "geostationary/JMAXRITFile.h"
#include "geostationary/MSGXRITFile.h"
#include "platform/base/File.h"
#include "polar/AcquiredFileInfo.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

using fixtures::XritSegment;

// Serves as annotation and as file name. Its 61 characters stay below the 64 that the base class
// keeps, so the annotation survives a read and a write unshortened.
const char kMsgName[] = "H-000-MSG1__-MSG1________-IR_108___-000001___-200602131200-C_";

// The records stand in the order in which WriteHeaders puts them out. Another order here would
// still be readable, but the byte comparison with Headers() would fail.
XritSegment BaseRecords(uint8_t fileType = 0)
{
    XritSegment s(fileType);
    s.ImageStructure(10, 3712, 464, 0)
        .Navigation("GEOS(+000.0)", -13642337, -13642337, 1856, 464)
        .Text(3, "$HALFTONE:=10\r\n_NAME:=INFRARED\r\n")
        .Annotation(kMsgName)
        .TimeStamp(17575, 43200123)
        .Text(6, "first ancillary")
        .Text(6, "second ancillary");
    return s;
}

// Writes the object's headers to a file and answers the bytes written.
std::vector<uint8_t> WrittenHeaders(CXRITFile& f, const std::string& folder)
{
    const std::string path = folder + "/written";
    plat::File out;
    // EXPECT rather than ASSERT: the fatal macros return without a value and do not compile in a
    // function that returns a vector.
    EXPECT_TRUE(out.Open(path, plat::File::modeCreate | plat::File::modeWrite));
    EXPECT_TRUE(f.WriteHeaders(out));
    // Closed before the file is read back, so that the bytes compared are all on disk.
    out.Close();
    return testutil::ReadFileBytes(path);
}

struct MissionCase {
    const char* name;
    // A factory and not an object, because each case needs two fresh objects of the same class:
    // one that opens the segment and one that receives the copy.
    std::function<std::unique_ptr<CXRITFile>()> make;
    std::function<void(XritSegment&)> records; // in the order the writer puts them
};

// Each mission's segment is built, opened, written back and compared with the generator's own
// header bytes; then the same is done with a copy. A field lost in reading, writing or Copy shows
// up as a byte difference.
TEST(XritHeaderRecords, EveryRecordOfEveryMissionIsWrittenBackByteForByte)
{
    const std::vector<uint8_t> unknownA{1, 2, 3, 4, 5};
    const std::vector<uint8_t> unknownB{9, 8, 7};
    const MissionCase cases[] = {
        {"MSG", [] { return std::make_unique<CMSGXRITFile>(); },
         [](XritSegment& s) {
             // The numbers from 128 up belong to the missions: 129 is line quality here, two plain
             // bytes for JMA and a text for COMS. The class that reads the segment therefore
             // decides how a record is understood.
             s.Record(7, {1, 2, 3, 4, 5, 6, 7, 8, 9}).MsgSegmentId(322, 9, 4, 1, 8, 0).LineQuality(3);
         }},
        {"GOES", [] { return std::make_unique<CGOESLRITFile>(); },
         [](XritSegment& s) {
             s.GoesSegmentId(7, 2, 0, 928, 7, 2816, 1856)
                 .NoaaHeader(13, 1, 0, 1)
                 .Text(130, "header structure")
                 .Record(131, {0x00, 0x31, 16, 1})
                 .Text(132, "dcs.txt");
         }},
        {"JMA", [] { return std::make_unique<CJMAXRITFile>(41); },
         [](XritSegment& s) {
             s.ImageSegmentId(3, 10, 1100)
                 .Record(129, {0x12, 0x34})
                 .Text(130, "a")
                 .Text(131, "bb")
                 .Text(132, "ccc");
         }},
        {"COMS", [] { return std::make_unique<CCOMSXRITFile>(); },
         [](XritSegment& s) {
             s.ComsKey(0).ImageSegmentId(2, 4, 550).Text(129, "w").Text(130, "x").Text(131, "y").Text(132,
                                                                                                      "z");
         }},
        {"Electro-L", [] { return std::make_unique<CElectroXRITFile>(); },
         [](XritSegment& s) { s.MsgSegmentId(2, 1, 3, 1, 6, 0).LineQuality(2); }},
    };
    const std::string folder = testutil::MakeTempDir("records");
    for (const MissionCase& c : cases) {
        SCOPED_TRACE(c.name);
        XritSegment s = BaseRecords();
        // The unknown records go between the common ones and the mission's own because the writer
        // puts them there. The types 200 and 201 are used by none of the cases, so they reach the
        // raw store.
        s.Record(200, unknownA).Record(201, unknownB);
        c.records(s);
        s.Data(std::vector<uint8_t>(32, 0x55));
        std::unique_ptr<CXRITFile> f = c.make();
        ASSERT_TRUE(f->Open(s.WriteTo(folder, c.name), false)) << f->GetOpenError();
        // Both unknown records are kept, one after the other, with their headers.
        const std::vector<uint8_t> raw{200, 0, 8, 1, 2, 3, 4, 5, 201, 0, 6, 9, 8, 7};
        EXPECT_EQ(f->GetRawRecords(), raw);
        // Type 6 may occur more than once; the second text is added and does not replace the
        // first.
        EXPECT_EQ(f->GetAncillaryTexts().size(), 2u);
        EXPECT_EQ(WrittenHeaders(*f, folder), s.Headers());
        // A copy holds the same records.
        std::unique_ptr<CXRITFile> copy = c.make();
        copy->Copy(*f);
        EXPECT_EQ(WrittenHeaders(*copy, folder), s.Headers());
    }
}

TEST(XritHeaderRecords, CommonRecordsHoldTheirFields)
{
    const std::string folder = testutil::MakeTempDir("fields");
    CMSGXRITFile f;
    ASSERT_TRUE(f.Open(BaseRecords().Data(std::vector<uint8_t>(9)).WriteTo(folder, kMsgName), false));
    EXPECT_EQ(f.GetBitsPerPixel("", true), 10);
    EXPECT_EQ(f.GetColumns("", true), 3712);
    EXPECT_EQ(f.GetLines("", true), 464);
    EXPECT_EQ(f.GetImageNavigation().CFAC, -13642337);
    EXPECT_EQ(f.GetImageNavigation().LOFF, 464);
    // Only the 12 characters of the name are compared, so what fills the rest of the field does
    // not matter.
    EXPECT_EQ(f.GetImageNavigation().projectionName.substr(0, 12), "GEOS(+000.0)");
    // The order follows the sign of the factors: CFAC and LFAC are both negative in BaseRecords.
    EXPECT_TRUE(f.IsColumnOrderReversed(true));
    EXPECT_TRUE(f.IsLineOrderReversed(true));
    EXPECT_EQ(f.GetImageDataFunction().text, "$HALFTONE:=10\r\n_NAME:=INFRARED\r\n");
    EXPECT_EQ(f.GetDataBytes(), 9);
    // The data field starts directly behind the header part, so both numbers must agree.
    EXPECT_EQ(f.GetHeaderLength(), f.GetDataOffset());
    EXPECT_EQ(f.GetTypeCode(), 110);
    // The data field is read as stored.
    uint8_t* block = nullptr;
    uint64_t size = 0;
    ASSERT_TRUE(f.ReadDataBlock(&block, &size, 0, false));
    EXPECT_EQ(size, 9u);
    // The block is handed over to the caller, who releases it with free and not with delete[].
    std::free(block);
}

TEST(XritHeaderRecords, DataFieldBytesAndTimeStamps)
{
    const std::string folder = testutil::MakeTempDir("bits");
    const struct {
        uint64_t bits;
        // Bits are rounded up to whole bytes, so 9 bits need 2. For the largest count, adding 7
        // before dividing would wrap round to 6 and give 0 bytes; the right answer is 2^61.
        int64_t bytes;
    } lengths[] = {{0, 0}, {1, 1}, {8, 1}, {9, 2}, {~0ull, int64_t(~0ull / 8 + 1)}};
    for (const auto& c : lengths) {
        CMSGXRITFile f;
        ASSERT_TRUE(f.Open(XritSegment().DataFieldBits(c.bits).WriteTo(folder, "bits"), false));
        EXPECT_EQ(f.GetDataBytes(), c.bytes) << c.bits;
    }
    const struct {
        uint16_t days;
        uint32_t ms;
        // Days count from 1958-01-01, so day 4383 is 1970-01-01 and the day before gives -86400.
        // Milliseconds are cut off, not rounded: 3723999 ms become 3723 s. The last case is (20419
        // - 4383) x 86400 + 37809 = 1385548209.
        int64_t time;
    } stamps[] = {{4383, 3600000 + 120000 + 3999, 3723}, {4382, 0, -86400}, {20419, 37809339, 1385548209}};
    for (const auto& c : stamps) {
        CMSGXRITFile f;
        ASSERT_TRUE(f.Open(XritSegment().TimeStamp(c.days, c.ms).WriteTo(folder, "stamp"), false));
        EXPECT_EQ(f.GetTimeStamp(), c.time) << c.days;
    }
}

TEST(XritHeaderRecords, WithoutImageStructureOrNavigation)
{
    const std::string folder = testutil::MakeTempDir("bare");
    // The product text comes from the file type byte of the primary header alone; types 1 and 3
    // share one text.
    for (const auto& [type, product] : std::vector<std::pair<uint8_t, std::string>>{
             {0, "Product"}, {1, "Message"}, {2, "Text"}, {3, "Message"}, {7, "Unknown"}}) {
        CMSGXRITFile f;
        ASSERT_TRUE(f.Open(XritSegment(type).WriteTo(folder, "bare"), false));
        EXPECT_EQ(f.GetColumns("", true), 0);
        EXPECT_EQ(f.GetBitsPerPixel("", true), 0);
        // -1 says that there is no image structure record. It must not be taken for a compression,
        // which IsCompressed confirms below.
        EXPECT_EQ(f.GetCompression(true), -1);
        EXPECT_EQ(f.GetCompressionName(true, false, true), "Unknown (-1)");
        EXPECT_FALSE(f.IsCompressed(true));
        EXPECT_FALSE(f.IsColumnOrderReversed(true));
        EXPECT_EQ(f.GetProductsDescription(true), product) << int(type);
        // Without an annotation the file's own name is its name.
        EXPECT_EQ(f.GetName(true, false, true), "bare");
    }
}

TEST(XritHeaderRecords, RecordsLongerThanWhatIsKeptArePassedOverWhole)
{
    const std::string folder = testutil::MakeTempDir("long");
    const std::string annotation(100, 'A');
    // The base keeps 64 characters of the annotation; the record behind it is still read.
    {
        CMSGXRITFile f;
        ASSERT_TRUE(
            f.Open(XritSegment().Annotation(annotation).TimeStamp(4383, 1000).WriteTo(folder, "a"), false));
        // The record declares 103 bytes. The reader has to advance by that length and not by the
        // 64 characters it keeps, or the remaining 36 bytes would be taken for record headers and
        // the time stamp would be lost.
        EXPECT_EQ(f.GetAnnotation().text, annotation.substr(0, 64));
        EXPECT_TRUE(f.HasTimeStamp());
        // Written back with the length of what it holds.
        XritSegment expected;
        expected.Annotation(annotation.substr(0, 64)).TimeStamp(4383, 1000);
        std::vector<uint8_t> written = WrittenHeaders(f, folder);
        std::vector<uint8_t> want = expected.Headers();
        // The first 16 bytes are the primary header, which holds the total header length. They are
        // left out, so only the two records behind it are compared.
        EXPECT_EQ(std::vector<uint8_t>(written.begin() + 16, written.end()),
                  std::vector<uint8_t>(want.begin() + 16, want.end()));
    }
    // GOES keeps the whole annotation but 64 characters of the DCS file name.
    {
        CGOESLRITFile f;
        ASSERT_TRUE(f.Open(XritSegment()
                               .Annotation(annotation)
                               .Text(132, std::string(80, 'D'))
                               .TimeStamp(4383, 0)
                               .WriteTo(folder, "g"),
                           false));
        EXPECT_EQ(f.GetAnnotation().text, annotation);
        // The 80 characters are cut to 64 here, while the same object keeps all 100 of the
        // annotation: the limit belongs to the record, not to the class.
        EXPECT_EQ(f.GetDCSFileName().text, std::string(64, 'D'));
        EXPECT_TRUE(f.HasTimeStamp());
    }
    // A line quality body that is not a whole number of entries.
    {
        CMSGXRITFile f;
        // Two entries of 13 bytes and 5 bytes left over. The rest forms no third entry, is passed
        // over, and is not written back.
        ASSERT_TRUE(f.Open(XritSegment().LineQuality(2, 5).TimeStamp(4383, 0).WriteTo(folder, "q"), false));
        EXPECT_EQ(f.GetLineQuality().entries.size(), 2u);
        EXPECT_EQ(f.GetLineQuality().entries[1].lineNumber, 101);
        EXPECT_TRUE(f.HasTimeStamp());
        const std::vector<uint8_t> written = WrittenHeaders(f, folder);
        // Guards the index 28 used below; a shorter file ends the test here.
        ASSERT_GE(written.size(), 16u + 10 + 3);
        // Record 129 comes last: 3 + 2 x 13 bytes.
        EXPECT_EQ(written.size(), 16u + 10 + 29);
        // Behind the primary header (16) and the time stamp record (10) come the type byte and the
        // two length bytes, so this is the low byte of the length.
        EXPECT_EQ(written[16 + 10 + 2], 29);
    }
}

TEST(XritHeaderRecords, UnknownAndEmptyRecords)
{
    const std::string folder = testutil::MakeTempDir("unknown");
    // Length 0: three bytes consumed, the next record is read.
    {
        CMSGXRITFile f;
        // The last argument sets the length field whatever the body holds, which is how these
        // cases get lengths that do not fit.
        ASSERT_TRUE(f.Open(XritSegment().Record(222, {}, 0).TimeStamp(4383, 0).WriteTo(folder, "z"), false));
        EXPECT_TRUE(f.GetRawRecords().empty());
        EXPECT_TRUE(f.HasTimeStamp());
    }
    // Lengths 1 and 2 are shorter than the record's own header: reading stops there.
    for (uint16_t length : {1, 2}) {
        CMSGXRITFile f;
        ASSERT_TRUE(
            f.Open(XritSegment().Record(222, {}, length).TimeStamp(4383, 0).WriteTo(folder, "s"), false));
        EXPECT_FALSE(f.HasTimeStamp()) << length;
        // Stopping early is not a failure: Open succeeds and what was read before the bad record
        // stays.
        EXPECT_TRUE(f.HasPrimaryHeader());
    }
    // An empty text record ends the reading of the headers.
    {
        CMSGXRITFile f;
        // Here the length is 3, a valid header without a body. Unlike the length 0 above, it stops
        // the reading, so the time stamp behind it is not found.
        ASSERT_TRUE(f.Open(XritSegment().Text(3, "").TimeStamp(4383, 0).WriteTo(folder, "t"), false));
        EXPECT_FALSE(f.HasTimeStamp());
    }
    // A record that runs past the end of the file.
    {
        CMSGXRITFile f;
        // The record claims 500 bytes and has two. It is dropped whole rather than kept in part,
        // and the file still opens.
        ASSERT_TRUE(f.Open(XritSegment().Record(222, {1, 2}, 500).WriteTo(folder, "p"), false));
        EXPECT_TRUE(f.GetRawRecords().empty());
    }
}

TEST(XritHeaderRecords, DamagedSegmentsAreRefusedWithAReason)
{
    const std::string folder = testutil::MakeTempDir("bad");
    std::vector<uint8_t> notPrimary = XritSegment().Build();
    // Byte 0 is the type of the first record, and the primary header has type 0. Bytes 1 and 2,
    // cleared below, are its length.
    notPrimary[0] = 1;
    std::vector<uint8_t> zeroLength = XritSegment().Build();
    zeroLength[1] = zeroLength[2] = 0;
    std::vector<uint8_t> cut = XritSegment().Build();
    // 10 of the 16 bytes of the primary header.
    cut.resize(10);
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"first record not the primary header", notPrimary},
        {"cut primary header", cut},
        {"record length 0", zeroLength},
        {"header part past the end", XritSegment().TotalHeaderLength(5000).Build()},
        {"header part past every limit", XritSegment().TotalHeaderLength(0xFFFFFFFF).Build()},
        {"17 bits per pixel", XritSegment().ImageStructure(17, 10, 10).Build()},
        {"0 bits per pixel", XritSegment().ImageStructure(0, 10, 10).Build()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder + "/seg";
        testutil::WriteFileBytes(path, c.bytes);
        CMSGXRITFile f;
        EXPECT_FALSE(f.Open(path, false));
        EXPECT_FALSE(f.GetOpenError().empty());
        // A refused segment leaves no image structure behind, even in the cases with 17 and 0
        // bits, where the file does contain that record.
        EXPECT_FALSE(f.HasImageStructure());
    }
    // The counterpart of the refused 0 and 17: both ends of the range, 1 and 16, are accepted.
    for (uint8_t nb : {1, 8, 10, 12, 14, 16}) {
        CMSGXRITFile f;
        EXPECT_TRUE(f.Open(XritSegment().ImageStructure(nb, 10, 10).WriteTo(folder, "good"), false))
            << int(nb);
    }
}

TEST(XritHeaderRecords, HeaderTextBecomesAFileNameOnly)
{
    const std::string folder = testutil::MakeTempDir("names");
    // Annotations with path separators, parent folders and a control character. Opening must
    // succeed each time; only the names made from the text are changed.
    for (const char* annotation : {"../../etc/passwd", "a/b\\c", "..", "x\x01y"}) {
        SCOPED_TRACE(annotation);
        CMSGXRITFile msg;
        ASSERT_TRUE(msg.Open(XritSegment().Annotation(annotation).WriteTo(folder, "seg"), false));
        for (const std::string& name :
             {msg.GetName(true, false, true), msg.GetAcquisitionName(false, true)}) {
            EXPECT_EQ(name.find('/'), std::string::npos) << name;
            EXPECT_EQ(name.find('\\'), std::string::npos) << name;
            EXPECT_EQ(name.find(".."), std::string::npos) << name;
        }
        // With the folder asked for, the name has to begin with the segment's own folder. rfind
        // with position 0 looks at the start only, so it works as a "starts with" test.
        EXPECT_EQ(msg.GetName(true, true, true).rfind(folder + "/", 0), 0u);
        CGOESLRITFile goes;
        // For GOES the text is put into record 132, the DCS file name, instead of the annotation.
        ASSERT_TRUE(goes.Open(XritSegment().Text(132, annotation).WriteTo(folder, "seg"), false));
        const std::string name = goes.GetName(true, false, true);
        EXPECT_EQ(name.find('/'), std::string::npos) << name;
        EXPECT_EQ(name.find(".."), std::string::npos) << name;
    }
}

TEST(XritHeaderRecords, TheInformationFileFactoryMakesNoSegmentObjects)
{
    const std::string folder = testutil::MakeTempDir("info");
    CMSGXRITFile f;
    ASSERT_TRUE(f.Open(BaseRecords().WriteTo(folder, kMsgName), false));
    const std::string info = folder + "/segment.info";
    ASSERT_TRUE(f.SaveInfo(info));
    // The type can be read from the information file, so the null answer below is not caused by an
    // unreadable file: the factory makes no object for this code.
    EXPECT_EQ(ReadInfoFileType(info), 110);
    EXPECT_EQ(LoadInfoFile(info, 0), nullptr);
    for (int code : {100, 110, 120, 130, 140, 150})
        EXPECT_EQ(CreateAcquiredFile(code), nullptr) << code;
}

} // namespace
