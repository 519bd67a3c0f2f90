// The program as it starts takes received xRIT segments: "Test output" of
// an xRIT output imports the newest channel whose segments are all there.
#include "app/types/ProgramTypes.h"
#include "app/zelk/ProgramCommands.h"
#include "automation/AutoImportWork.h"
#include "automation/AutoImporter.h"
#include "automation/XRITAutoImport.h"
#include "common/TestUtil.h"
#include "documents/ImageDefinition.h"
#include "geostationary/XritTestData.h"
#include "navigation/Navigation.h"
#include "shell/OstrelApp.h"
#include "shell/ShellTestApp.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

// Lays out two slots of one channel in a fresh input folder, runs the output test on that folder
// directly, then reads the written definition back from disk to check what was imported.
TEST(ProgramAutoImport, TestOutputOfAnXritOutputImportsTheNewestWholeChannel)
{
    REQUIRE_REAL_SEGMENTS("H-000-MSG2__-MSG2________-IR_108___-000004___-201010111400-__",
                          "H-000-MSG2__-MSG2________-_________-PRO______-201010111400-__");
    const std::string real = xrittest::RealSegmentFolder();
    shelltest::App();
    const std::string root = testutil::MakeTempDir("program-xrit"), in = root + "/in";
    fs::create_directories(in);
    // This one real segment, number 4, is the source of all fifteen channel files below: eight for
    // 14:00 and seven for 14:15.
    const char* const kIR108 = "H-000-MSG2__-MSG2________-IR_108___-000004___-201010111400-__";
    const char* const kPRO = "H-000-MSG2__-MSG2________-_________-PRO______-201010111400-__";
    // 14:00 whole; 14:15, received later, still without its fifth segment.
    for (int n = 1; n <= 8; ++n)
        xrittest::CopySegment(real + "/" + kIR108, in, "201010111400", n, true);
    fs::copy_file(real + "/" + kPRO, in + "/" + kPRO);
    // Five minutes ahead of the clock, so the incomplete slot is also the last written: choosing
    // by file time alone would land on 14:15.
    const auto later = fs::file_time_type::clock::now() + std::chrono::minutes(5);
    for (int n = 1; n <= 8; ++n)
        if (n != 5)
            fs::last_write_time(xrittest::CopySegment(real + "/" + kIR108, in, "201010111415", n, false), later);

    RegisterProgramTypes();
    auto app = std::make_unique<COstrelApp>();
    RegisterProgramCommands(*app);
    CAutoImportSource source;
    source.m_sourcePath = in;
    source.m_defaultOutputPath = root + "/out";
    CAutoImportJob job;
    job.m_name = "xRIT";
    job.m_useDefaultOutput = true;
    TAutoImportEnvironment environment;
    environment.workFolder = root + "/work";
    const TAutoImportResult r =
        TestAutoImportOutput(CXRITAutoImportHandler::kImageType, source, job, environment);
    // Comes before the first assertion, because a failed ASSERT returns at once and would leave
    // the handler registered for later tests in the process.
    UnregisterAutoImportHandler(&XRITAutoImportHandler());
    ASSERT_EQ(r.outcome, TAutoImportResult::imported) << r.error;
    // The import is reported under segment 1 of the 14:00 slot, though the copies were made from
    // segment 4.
    EXPECT_EQ(fs::path(r.receivedFile).filename().string(),
              "H-000-MSG2__-MSG2________-IR_108___-000001___-201010111400-__");
    CImageDefinition definition;
    std::string why;
    ASSERT_TRUE(definition.ReadFromFile(r.outputFile, false, &why)) << why;
    // Must stop the test when empty, as the next line dereferences it.
    ASSERT_TRUE(definition.Navigation);
    EXPECT_EQ(definition.Navigation->GetType(), navMSGXRIT);
    EXPECT_EQ(definition.ProductName, "IR_108");
}
