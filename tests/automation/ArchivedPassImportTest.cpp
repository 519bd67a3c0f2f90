// Passes the station's receiver archives (".info" side files beside their raw
// files and previews) recognised by kind, waiting for their pieces, made into
// image documents, and imported by the running auto-importer, with a damaged
// side file skipped with an alarm.
#include "automation/ArchivedPassFixture.h"
#include "automation/AutoImportFixture.h"
#include "automation/AutoImportWork.h"
#include "calibration/CalibrationArray.h"
#include "common/TestUtil.h"
#include "documents/ImageDefinition.h"
#include "fixtures/DmspGenerator.h"
#include "fixtures/HrptGenerator.h"
#include "navigation/Navigation.h"
#include "platform/base/Archive.h"
#include "platform/base/Stream.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace fs = std::filesystem;

namespace {

constexpr int kLines = 40;

// A side file whose type code is the given one and whose record is damaged.
void WriteDamagedInfo(const std::string& path, int32_t code)
{
    plat::MemoryStream stream;
    plat::Archive ar(stream, plat::Archive::store);
    ar << code << int32_t(-7) << int32_t(0x7FFFFFFF);
    ar.Close();
    const std::vector<uint8_t>& bytes = stream.data();
    testutil::WriteFileText(path, std::string(bytes.begin(), bytes.end()));
}

std::vector<std::string> Files(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            names.push_back(entry.path().lexically_relative(folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

class ArchivedPassImport : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = testutil::MakeTempDir("autoimport-archived");
        environment.workFolder = root + "/work";
        environment.defaultOverlays.RemoveAllOverlays(); // the grid alone: no overlay files needed
        for (CPolarOrbiterSubSamplerDlgSettings* choices :
             {&environment.hrptChoices, &environment.ahrptChoices, &environment.dmspChoices})
            choices->m_subSample = 4.0;
        environment.dmspChoices.m_redChannel = environment.dmspChoices.m_greenChannel = 0;
        environment.dmspChoices.m_blueChannel = 1;
        job.m_name = "Images";
        job.m_fileNameKind = CAutoImportJob::nameImageType;
        job.m_addDateTime = false;
        source.m_name = "Dish";
    }

    fixtures::AhrptPass WriteAhrpt(const std::string& folder)
    {
        return autoimporttest::WriteArchivedAhrptPass(folder, kLines);
    }

    std::string root;
    TAutoImportEnvironment environment;
    CAutoImportSource source;
    CAutoImportJob job;
};

} // namespace

TEST_F(ArchivedPassImport, EachKindIsOneRecordingWithItsPiecesAndMakesAnImage)
{
    const std::string in = root + "/in", out = root + "/out";
    fs::create_directories(in);
    fixtures::HrptPassPlan hrptPlan;
    hrptPlan.lines = kLines;
    fixtures::HrptPass hrpt;
    ASSERT_TRUE(fixtures::WriteHrptPass(in, hrptPlan, &hrpt));
    autoimporttest::WritePreviewNavigation(hrpt.infoPath, 0, 2048, kLines, hrpt.passStart, hrptPlan.startMs);
    WriteAhrpt(in);
    fixtures::DmspPassPlan dmspPlan;
    dmspPlan.lines = kLines;
    // An hour after the AHRPT pass, so that their previews are not named alike.
    dmspPlan.passStart += 3600;
    dmspPlan.startSeconds += 3600;
    fixtures::DmspPass dmsp;
    ASSERT_TRUE(fixtures::WriteDmspPass(in, dmspPlan, &dmsp));
    autoimporttest::WritePreviewNavigation(dmsp.fineInfo, 5, 3072, kLines, dmspPlan.passStart,
                                           dmspPlan.startSeconds * 1000.0);
    // An X-band side file (no image of it is made) and a damaged AHRPT one.
    WriteDamagedInfo(in + "/xband.info", 240);
    WriteDamagedInfo(in + "/broken.info", 210);

    struct Kind {
        int32_t imageType;
        const char* fileType;
        size_t pieces; // side files, raw files and the preview's navigation
        const char* satellite;
    } kinds[] = {
        {1, "Archived HRPT pass", 3, "NOAA 15"},
        {2, "Archived AHRPT pass", 7, "METOP-B"},
        {4, "Archived DMSP pass", 11, "DMSP F18"},
    };
    std::map<int32_t, std::vector<TReceivedFile>> recordings;
    std::vector<std::string> companions, unknown;
    for (const auto& entry : fs::directory_iterator(in)) {
        TReceivedFile file;
        const std::string path = entry.path().string();
        switch (RecogniseReceivedFile(path, &file)) {
        case EReceivedKind::recording:
            recordings[file.imageType].push_back(file);
            break;
        case EReceivedKind::companion:
            companions.push_back(path);
            break;
        case EReceivedKind::unknown:
            unknown.push_back(entry.path().filename().string());
            break;
        }
    }
    EXPECT_EQ(unknown, std::vector<std::string>{"xband.info"});
    size_t pieces = 0;
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.fileType);
        std::vector<TReceivedFile>& found = recordings[kind.imageType];
        if (kind.imageType == 2) {
            // The damaged side file is a recording of its own, which fails on import.
            ASSERT_EQ(found.size(), 2u);
            auto damaged = std::find_if(found.begin(), found.end(), [](const TReceivedFile& f) {
                return fs::path(f.path).filename() == "broken.info";
            });
            ASSERT_NE(damaged, found.end());
            EXPECT_TRUE(damaged->companions.empty());
            TAutoImportRequest request;
            request.received = *damaged;
            request.outputFolder = out;
            request.source = &source;
            request.job = &job;
            const TAutoImportResult r = ImportReceivedFile(request, environment);
            EXPECT_EQ(r.outcome, TAutoImportResult::failed);
            EXPECT_NE(r.error.find("broken.info"), std::string::npos) << r.error;
            found.erase(damaged);
        }
        ASSERT_EQ(found.size(), 1u);
        const TReceivedFile& file = found.front();
        EXPECT_EQ(file.fileType, kind.fileType);
        EXPECT_EQ(fs::path(file.path).extension(), ".info");
        EXPECT_EQ(file.companions.size() + 1, kind.pieces);
        for (const std::string& companion : file.companions)
            EXPECT_NE(std::find(companions.begin(), companions.end(), companion), companions.end())
                << companion;
        pieces += kind.pieces;

        TAutoImportRequest request;
        request.received = file;
        request.outputFolder = out;
        request.source = &source;
        request.job = &job;
        const TAutoImportResult r = ImportReceivedFile(request, environment);
        ASSERT_EQ(r.outcome, TAutoImportResult::imported) << r.error;
        EXPECT_EQ(r.satellite, kind.satellite);
        CImageDefinition definition;
        std::string why;
        ASSERT_TRUE(definition.ReadFromFile(r.outputFile, false, &why)) << why;
        EXPECT_EQ(definition.SatelliteName, kind.satellite);
        ASSERT_TRUE(definition.Navigation);
        EXPECT_EQ(definition.Navigation->GetImageWidth(), kind.imageType == 4 ? 768 : 512);
        EXPECT_EQ(definition.Navigation->GetImageHeight(), kLines / 4);
        EXPECT_TRUE(fs::exists(out + "/" + definition.DataImageFile));
    }
    EXPECT_EQ(companions.size() + 3, pieces); // every other file is a piece of its pass
}

TEST_F(ArchivedPassImport, APassWaitsForEveryRawFileAndSideFile)
{
    const std::string in = root + "/in";
    const fixtures::AhrptPass pass = WriteAhrpt(in);
    const std::vector<std::string> infos{pass.avhrrInfo[0], pass.avhrrInfo[1], pass.adminInfo};
    auto recordings = [&](const std::vector<std::string>& present) {
        int count = 0;
        for (const std::string& info : present) {
            TReceivedFile file;
            count += RecogniseReceivedFile(info, &file) == EReceivedKind::recording;
        }
        return count;
    };
    // A side file whose raw file is still to come; a raw file (named after the
    // pass) whose side file is still to come.
    const struct {
        const char* what;
        std::string held;
    } cases[] = {{"raw file", pass.adminPath}, {"side file", pass.avhrrInfo[1]}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::rename(c.held, root + "/held");
        std::vector<std::string> present;
        for (const std::string& info : infos)
            if (info != c.held)
                present.push_back(info);
        EXPECT_EQ(recordings(present), 0);
        fs::rename(root + "/held", c.held);
        EXPECT_EQ(recordings(infos), 1);
    }
}

TEST_F(ArchivedPassImport, AnAhrptPassOfOneAvhrrFileImports)
{
    for (int nightFrom : {0, -1}) { // night lines only (3B), day lines only (3A)
        SCOPED_TRACE(nightFrom);
        const std::string in = root + "/in" + std::to_string(nightFrom);
        const fixtures::AhrptPass pass = autoimporttest::WriteArchivedAhrptPass(in, kLines, nightFrom);
        const std::string& avhrr = pass.avhrrInfo[nightFrom == 0 ? 1 : 0];
        ASSERT_FALSE(avhrr.empty());
        TAutoImportRequest request;
        ASSERT_EQ(RecogniseReceivedFile(avhrr, &request.received), EReceivedKind::recording);
        request.outputFolder = root + "/out" + std::to_string(nightFrom);
        request.source = &source;
        request.job = &job;
        const TAutoImportResult r = ImportReceivedFile(request, environment);
        EXPECT_EQ(r.outcome, TAutoImportResult::imported) << r.error;
    }
}

// The station's own packets give a Metop pass's infra-red channels their
// table: the image the import makes reads the blackbody view at the PRTs'
// temperature.
TEST_F(ArchivedPassImport, AnAhrptPassGivesTheMetopChannelsTheirTableFromItsOwnPackets)
{
    const std::string in = root + "/in";
    const fixtures::AhrptPass pass = autoimporttest::WriteArchivedAhrptPass(
        in, 320, -1, [](CSatelliteSettings& s) { ASSERT_TRUE(fixtures::SetMetopChannel4At300K(s)); });
    environment.ahrptChoices.m_multiPlane = 0;
    environment.ahrptChoices.m_greyChannel = 3;
    TAutoImportRequest request;
    ASSERT_EQ(RecogniseReceivedFile(pass.avhrrInfo[0], &request.received), EReceivedKind::recording);
    request.outputFolder = root + "/out";
    request.source = &source;
    request.job = &job;
    const TAutoImportResult r = ImportReceivedFile(request, environment);
    ASSERT_EQ(r.outcome, TAutoImportResult::imported) << r.error;

    const std::vector<std::string> made = Files(request.outputFolder);
    const auto document = std::find_if(made.begin(), made.end(), [](const std::string& name) {
        return name.size() > 4 && name.compare(name.size() - 4, 4, ".qim") == 0;
    });
    ASSERT_NE(document, made.end());
    CImageDefinition reread;
    std::string why;
    ASSERT_TRUE(reread.ReadFromFile(request.outputFolder + "/" + *document, false, &why)) << why;
    CCalibration* channel4 = reread.Calibrations.Lookup(0);
    ASSERT_TRUE(channel4 && channel4->IsCalibrated());
    double blackbody = 0;
    ASSERT_TRUE(channel4->RawToValue(int(fixtures::AhrptBackScanCount(1)), &blackbody, kCelsius));
    EXPECT_NEAR(blackbody, 300.0 - 273.15, 0.01);
}

TEST_F(ArchivedPassImport, APassWhoseRawFilesHoldNoLinesFails)
{
    const std::string in = root + "/in";
    const fixtures::AhrptPass pass = WriteAhrpt(in);
    for (const std::string& raw : pass.avhrrPath)
        fs::resize_file(raw, 0);
    TAutoImportRequest request;
    ASSERT_EQ(RecogniseReceivedFile(pass.avhrrInfo[0], &request.received), EReceivedKind::recording);
    request.outputFolder = root + "/out";
    request.source = &source;
    request.job = &job;
    const TAutoImportResult r = ImportReceivedFile(request, environment);
    EXPECT_EQ(r.outcome, TAutoImportResult::failed);
    EXPECT_NE(r.error.find("scan lines"), std::string::npos) << r.error;
    EXPECT_FALSE(fs::exists(r.outputFile));
}

// A side file whose stored raw-file name has folder parts would lead the
// import out of the watched folder: it is never read from there, even with a
// decoy of the same name beside the side file.
TEST_F(ArchivedPassImport, ASideFileNamingARawFileElsewhereIsNotFollowed)
{
    const std::string in = root + "/in", outside = root + "/outside";
    fs::create_directories(in);
    fs::create_directories(outside);
    fixtures::HrptPassPlan plan;
    plan.lines = kLines;
    fixtures::HrptPass hrpt;
    ASSERT_TRUE(fixtures::WriteHrptPass(in, plan, &hrpt));
    autoimporttest::WritePreviewNavigation(hrpt.infoPath, 0, 2048, kLines, hrpt.passStart, plan.startMs);
    const std::string name = fs::path(hrpt.rawPath).filename().string();
    // The pass's raw file and preview lie outside; a decoy raw file stays.
    for (const auto& entry : fs::directory_iterator(in))
        if (entry.path().extension() != ".info")
            fs::copy_file(entry.path(), outside + "/" + entry.path().filename().string());
    testutil::WriteFileText(hrpt.rawPath, std::string(22180, '\0'));
    // The stored name is a length-prefixed text in the side file.
    std::vector<uint8_t> bytes = testutil::ReadFileBytes(hrpt.infoPath);
    const std::string longer = "../outside/" + name;
    ASSERT_LT(longer.size(), 255u);
    std::vector<uint8_t> from{uint8_t(name.size())}, to{uint8_t(longer.size())};
    from.insert(from.end(), name.begin(), name.end());
    to.insert(to.end(), longer.begin(), longer.end());
    auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
    ASSERT_NE(at, bytes.end());
    at = bytes.erase(at, at + std::ptrdiff_t(from.size()));
    bytes.insert(at, to.begin(), to.end());
    testutil::WriteFileBytes(hrpt.infoPath, bytes);

    TAutoImportRequest request;
    // Offered all the same, so that its import says why it is refused.
    ASSERT_EQ(RecogniseReceivedFile(hrpt.infoPath, &request.received), EReceivedKind::recording);
    request.outputFolder = root + "/out";
    request.source = &source;
    request.job = &job;
    const TAutoImportResult r = ImportReceivedFile(request, environment);
    EXPECT_EQ(r.outcome, TAutoImportResult::failed);
    EXPECT_NE(r.error.find("names no raw file beside it"), std::string::npos) << r.error;
    EXPECT_FALSE(fs::exists(r.outputFile));
}

// The station's road: the running layer watches an AHRPT source; a pass moved
// in is made into an image document and archived with all its pieces; a
// damaged side file beside it is logged with an alarm and skipped.
TEST_F(ArchivedPassImport, RunningLayerImportsAnArchivedAhrptPass)
{
    const std::string in = root + "/in", out = root + "/out", archive = root + "/archive";
    fs::create_directories(in);
    autoimporttest::CAlarmLogger logger(root + "/logs", "Importer");
    CAutoImportSettings settings = autoimporttest::OneOutput(in, out, 1, "AHRPT");
    settings.m_types[2].m_code = 2;
    settings.m_types[2].m_sources = std::move(settings.m_types[1].m_sources);
    settings.m_types.erase(1);
    CAutoImportJob& output = *settings.m_types[2].m_sources[0]->m_jobs[0];
    output.m_fileNameKind = CAutoImportJob::nameImageType;
    output.m_addSatellite = output.m_addDateTime = true;
    output.m_archiveFiles = true;
    output.m_useDefaultArchive = false;
    output.m_customArchive.m_path = archive;
    output.m_customArchive.ByTime = false;
    output.m_customArchive.m_manage = false;
    CAutoImporter importer(root + "/layer");
    importer.SetLogger(logger.Get());
    importer.SetEnvironment(environment);
    importer.SetImportSettings(settings);
    importer.SetLoopDelay(50);
    ASSERT_TRUE(importer.Start(true, nullptr, true, false));

    // Archived elsewhere and moved in, as the receiver hands a finished pass over.
    WriteAhrpt(root + "/staging");
    for (const auto& entry : fs::directory_iterator(root + "/staging"))
        fs::rename(entry.path(), in + "/" + entry.path().filename().string());
    WriteDamagedInfo(in + "/broken.info", 210);

    const std::string made = out + "/AHRPT METOP-B 2024-03-05 1011.qim";
    // The pass is imported on the importer's own thread, slower by the sanitizers and the
    // machine's load: the bound only stops a hang.
    auto waitFor = [](const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(10);
        while (!done() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return done();
    };
    ASSERT_TRUE(waitFor([&] { return fs::exists(made) && Files(in).size() == 1; }))
        << testutil::ReadFileText(logger.LogPath());
    ASSERT_TRUE(waitFor([&] { return !logger.Alarms().empty(); }));
    ASSERT_TRUE(importer.Stop(true, false));

    CImageDefinition definition;
    std::string why;
    ASSERT_TRUE(definition.ReadFromFile(made, false, &why)) << why;
    EXPECT_EQ(definition.SatelliteName, "METOP-B");
    ASSERT_TRUE(definition.Navigation);
    EXPECT_TRUE(fs::exists(out + "/" + definition.DataImageFile));
    EXPECT_EQ(Files(in), std::vector<std::string>{"broken.info"});
    EXPECT_EQ(Files(archive).size(), 7u); // three side files, three raw files, the navigation
    const std::vector<CLoggerAlarm> alarms = logger.Alarms();
    ASSERT_EQ(alarms.size(), 1u) << alarms[1].m_text;
    EXPECT_NE(alarms[0].m_text.find("broken.info"), std::string::npos) << alarms[0].m_text;
    EXPECT_EQ(importer.State().m_counts2["AHRPT"], 1);
}
