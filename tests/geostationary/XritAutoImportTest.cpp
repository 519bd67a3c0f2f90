// Received xRIT segments in a watched folder: one channel of one slot is
// offered to the auto-importer once, through its first segment, when every
// segment is there; an incomplete set and the side files wait.
#include "geostationary/XRITAutoImport.h"

#include "XritTestData.h"
#include "automation/AutoImporter.h"
#include "common/TestUtil.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// The one real image segment, number 4 of 8, that serves as the source for each numbered copy the
// tests make.
const char* const kIR108 = "H-000-MSG2__-MSG2________-IR_108___-000004___-201010111400-__";
// A side file of the same satellite and slot, which must not count towards the image segments.
const char* const kPRO = "H-000-MSG2__-MSG2________-_________-PRO______-201010111400-__";

// The name of segment n in the 14:00 slot, with the number padded to six digits: 8 gives "000008".
// Copies made for the 14:15 slot have other names and are not found through this.
std::string Segment(int n)
{
    char name[80];
    std::snprintf(name, sizeof name, "H-000-MSG2__-MSG2________-IR_108___-%06d___-201010111400-__", n);
    return name;
}

// Registers its own handler for each test and works in a temporary folder, so the real segments
// are only read. The handler is registered by address and is a member here, so it has to be
// unregistered before the fixture is destroyed.
class XritAutoImport : public ::testing::Test {
protected:
    void SetUp() override
    {
        real = xrittest::RealSegmentFolder();
        // The skip leaves SetUp at once and the test body does not run, but GoogleTest still calls
        // TearDown.
        if (real.empty())
            GTEST_SKIP() << "no real xRIT segments here (shared/data/xrit beside the source tree)";
        root = testutil::MakeTempDir("xrit-autoimport");
        in = root + "/in";
        fs::create_directories(in);
        RegisterAutoImportHandler(&handler);
    }
    void TearDown() override { UnregisterAutoImportHandler(&handler); }

    std::string real, root, in;
    CXRITAutoImportHandler handler;
};

} // namespace

TEST_F(XritAutoImport, OnlyTheFirstSegmentOfAWholeSetIsARecording)
{
    // Seven of the eight segments, so the set lacks only its last one.
    for (int n = 1; n <= 7; ++n)
        xrittest::CopySegment(real + "/" + kIR108, in, "201010111400", n, false);
    fs::copy_file(real + "/" + kPRO, in + "/" + kPRO);
    testutil::WriteFileText(in + "/notes.txt", "not a segment");

    struct Case {
        std::string name;
        EReceivedKind kind;
    };
    // A segment of an incomplete set and the PRO file are known but wait as companions; a file
    // that is no segment is unknown. Even segment 1 is only a companion until the set is whole.
    const Case incomplete[] = {{Segment(1), EReceivedKind::companion},
                               {Segment(7), EReceivedKind::companion},
                               {kPRO, EReceivedKind::companion},
                               {"notes.txt", EReceivedKind::unknown}};
    for (const Case& c : incomplete) {
        TReceivedFile file;
        EXPECT_EQ(RecogniseReceivedFile(in + "/" + c.name, &file), c.kind) << c.name;
    }

    // The eighth copy completes the set, and the same path that was a companion above now becomes
    // a recording.
    xrittest::CopySegment(real + "/" + kIR108, in, "201010111400", 8, false);
    TReceivedFile file;
    ASSERT_EQ(RecogniseReceivedFile(in + "/" + Segment(1), &file), EReceivedKind::recording);
    EXPECT_EQ(file.fileType, CXRITAutoImportHandler::kFileType);
    EXPECT_EQ(file.imageType, CXRITAutoImportHandler::kImageType);
    // The other seven segments, in rising order from 2 to 8; the first is the recording itself and
    // is not listed.
    ASSERT_EQ(file.companions.size(), 7u);
    EXPECT_EQ(file.companions.front(), in + "/" + Segment(2));
    EXPECT_EQ(file.companions.back(), in + "/" + Segment(8));
    // The last segment stays a companion in a whole set too. Otherwise each segment could start an
    // import of the same image.
    EXPECT_EQ(RecogniseReceivedFile(in + "/" + Segment(8), &file), EReceivedKind::companion);
    // Another slot's segment does not complete this one.
    fs::remove(in + "/" + Segment(8));
    // The folder again holds eight IR_108 segments numbered 1 to 8, but the last is of 14:15, so
    // counting files or numbers without the slot would wrongly accept the set.
    xrittest::CopySegment(real + "/" + kIR108, in, "201010111415", 8, false);
    EXPECT_EQ(RecogniseReceivedFile(in + "/" + Segment(1), &file), EReceivedKind::companion);
}

TEST_F(XritAutoImport, TheLayerTakesAWholeSetOnceAndLeavesAnIncompleteOne)
{
    const std::string out = root + "/out";
    CAutoImportSettings settings;
    // The image type is both the key in the map and the code in the entry, and the two are set
    // alike.
    CAutoImportType& type = settings.m_types[CXRITAutoImportHandler::kImageType];
    type.m_code = CXRITAutoImportHandler::kImageType;
    auto source = std::make_unique<CAutoImportSource>();
    source->m_sourcePath = in;
    source->m_defaultOutputPath = out;
    auto job = std::make_unique<CAutoImportJob>();
    job->m_name = "xRIT";
    // Ownership of the job passes to the source, and below that of the source to the type, so
    // neither local pointer may be used afterwards.
    source->m_jobs.push_back(std::move(job));
    type.m_sources.push_back(std::move(source));
    CAutoImporter importer(root + "/layer");
    importer.SetImportSettings(settings);
    std::vector<TAutoImportRequest> taken;
    // Stands in for the real import: it records the request and reports success without writing
    // the output file. It holds taken and out by reference, so both must outlive the scans.
    importer.SetImporter([&](const TAutoImportRequest& r) {
        taken.push_back(r);
        TAutoImportResult result;
        result.outcome = TAutoImportResult::imported;
        result.outputFile = out + "/image.qim";
        return result;
    });

    // Slot 14:00 whole, slot 14:15 without its fifth segment.
    for (int n = 1; n <= 8; ++n) {
        xrittest::CopySegment(real + "/" + kIR108, in, "201010111400", n, false);
        // Leaves 14:15 with seven segments in the same folder, so the scans have to tell the two
        // slots apart.
        if (n != 5)
            xrittest::CopySegment(real + "/" + kIR108, in, "201010111415", n, false);
    }
    // The first scan takes nothing even though one set is already whole. The second takes it, and
    // the third shows that it is not taken again.
    EXPECT_EQ(importer.ScanSources(), 0); // first sight
    EXPECT_EQ(importer.ScanSources(), 1);
    EXPECT_EQ(importer.ScanSources(), 0);
    ASSERT_EQ(taken.size(), 1u);
    // The single request is for segment 1 of 14:00, with the other seven as companions, so no
    // segment led to a request of its own.
    EXPECT_EQ(fs::path(taken[0].received.path).filename().string(), Segment(1));
    EXPECT_EQ(taken[0].received.companions.size(), 7u);
}

// Calls the import directly, without the importer and its scans, on a set that recognition
// accepts.
TEST_F(XritAutoImport, AWholeSetIsRefusedWithTheReasonUntilImagesCanBeMade)
{
    for (int n = 1; n <= 8; ++n)
        xrittest::CopySegment(real + "/" + kIR108, in, "201010111400", n, false);
    TAutoImportRequest request;
    ASSERT_EQ(RecogniseReceivedFile(in + "/" + Segment(1), &request.received), EReceivedKind::recording);
    CAutoImportSource source;
    CAutoImportJob job;
    // The request holds plain pointers to these two locals, which have to live until the import
    // returns.
    request.source = &source;
    request.job = &job;
    const TAutoImportResult r = ImportReceivedFile(request, TAutoImportEnvironment());
    EXPECT_EQ(r.outcome, TAutoImportResult::failed);
    // Only the word "xRIT" is looked for, so the rest of the message may be reworded without
    // breaking the test.
    EXPECT_NE(r.error.find("xRIT"), std::string::npos) << r.error;
}
