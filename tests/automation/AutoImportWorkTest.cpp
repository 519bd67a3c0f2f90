// The auto-importer's work: received files recognised, a recording made into
// an image document under the output's built name, damaged and foreign ones
// refused, and the running layer watching a folder with its workers.
#include "automation/AutoImportWork.h"

#include "automation/AutoImportFixture.h"
#include "automation/CountedPasses.h"
#include "common/TestUtil.h"
#include "documents/ImageDefinition.h"
#include "fixtures/DundeeRecording.h"
#include "navigation/Navigation.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Apart from the names of the other test files compiled with this one as a unit.
namespace {
namespace auto_import_work_test {

namespace fs = std::filesystem;

namespace {

constexpr int kLines = 120;

bool WaitUntil(const std::function<bool()>& done, int seconds = 120)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

std::vector<std::string> Entries(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class AutoImportWork : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = testutil::MakeTempDir("autoimport-work");
        samples = root + "/samples";
        fs::create_directories(samples);
        plan.pass.lines = kLines;
        plan.pass.satelliteName = "NOAA 19";
        ASSERT_TRUE(fixtures::WriteDundeeRecording(samples, plan, &dataPath));
        CSatelliteSettings noaa;
        fixtures::SetListedSatellite(noaa, "NOAA 19");
        environment.satellites.GetSatellites()[environment.satellites.AllocateId()] = noaa;
        environment.workFolder = root + "/work";
        environment.defaultOverlays.RemoveAllOverlays(); // the grid alone: no overlay files needed
        environment.hrptChoices.m_multiPlane = 0;
        environment.hrptChoices.m_greyChannel = 3;

        job.m_name = "NOAA images";
        job.m_satellite = "NOAA 19";
        source.m_name = "Dish";
    }

    // Copies the sample recording's three files into folder under a title.
    void Drop(const std::string& folder, const std::string& title)
    {
        fs::create_directories(folder);
        for (const char* ext : {".txt", ".tle", ".dat"})
            fs::copy_file(samples + "/" + plan.title + ext, folder + "/" + title + ext);
    }

    TAutoImportRequest Request(const std::string& path, const std::string& out)
    {
        TAutoImportRequest r;
        EXPECT_EQ(RecogniseReceivedFile(path, &r.received), EReceivedKind::recording);
        r.outputFolder = out;
        r.source = &source;
        r.job = &job;
        return r;
    }

    std::string root, samples, dataPath;
    fixtures::DundeeRecordingPlan plan;
    TAutoImportEnvironment environment;
    CAutoImportSource source;
    CAutoImportJob job;
};

} // namespace

TEST_F(AutoImportWork, ReceivedFilesAreRecognisedByNameAndCompanions)
{
    const std::string in = root + "/in";
    Drop(in, "pass");
    testutil::WriteFileText(in + "/lonely.txt", "notes");
    testutil::WriteFileText(in + "/other.dat", "no header beside it");
    testutil::WriteFileText(in + "/quorum.N19", "x");
    testutil::WriteFileText(in + "/picture.xyz", "x");
    struct Case {
        const char* name;
        EReceivedKind kind;
        const char* type;
        size_t companions;
    } cases[] = {
        {"pass.dat", EReceivedKind::recording, "Dundee standard raw", 2},
        {"pass.txt", EReceivedKind::companion, "", 0},
        {"pass.tle", EReceivedKind::companion, "", 0},
        {"lonely.txt", EReceivedKind::unknown, "", 0},
        {"other.dat", EReceivedKind::unknown, "", 0},
        {"quorum.N19", EReceivedKind::recording, "Quorum standard raw", 0},
        {"picture.xyz", EReceivedKind::unknown, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TReceivedFile file;
        EXPECT_EQ(RecogniseReceivedFile(in + "/" + c.name, &file), c.kind);
        if (c.kind == EReceivedKind::recording) {
            EXPECT_EQ(file.fileType, c.type);
            EXPECT_EQ(file.imageType, 1);
            EXPECT_EQ(file.companions.size(), c.companions);
        }
    }
}

TEST_F(AutoImportWork, RecordingBecomesAnImageDocumentUnderTheBuiltName)
{
    const std::string out = root + "/out";
    job.m_addDateTime = true;
    TAutoImportResult r = ImportReceivedFile(Request(dataPath, out), environment);
    ASSERT_EQ(r.outcome, TAutoImportResult::imported) << r.error;
    EXPECT_EQ(r.satellite, "NOAA 19");
    EXPECT_EQ(r.outputFile, out + "/HRPT NOAA 19 2024-03-15 0930.qim");

    CImageDefinition definition;
    std::string why;
    ASSERT_TRUE(definition.ReadFromFile(r.outputFile, false, &why)) << why;
    EXPECT_EQ(definition.SatelliteName, "NOAA 19");
    ASSERT_TRUE(definition.Navigation);
    EXPECT_EQ(definition.AcquisitionTime, r.time);
    EXPECT_FALSE(definition.OverlaysFile.empty()) << "the default overlays (a grid) are drawn";
    for (const std::string& side :
         {definition.DataImageFile, definition.ViewImageFile, definition.OverlaysFile})
        EXPECT_TRUE(fs::exists(out + "/" + side)) << side;
    // The pass was staged privately, and nothing of it is left.
    EXPECT_TRUE(Entries(environment.workFolder).empty());
    // The received files stay where they were: archiving is the layer's.
    EXPECT_TRUE(fs::exists(dataPath));

    // The output's own overlays: switched off, so no overlay file.
    job.m_customOverlays = true;
    job.m_overlays.m_enabled = false;
    job.m_fileNameKind = CAutoImportJob::nameTyped;
    job.m_fileName = "../../escaped";
    job.m_addSatellite = false;
    job.m_addDateTime = false;
    r = ImportReceivedFile(Request(dataPath, out), environment);
    ASSERT_EQ(r.outcome, TAutoImportResult::imported) << r.error;
    EXPECT_EQ(r.outputFile, out + "/.._.._escaped.qim");
    ASSERT_TRUE(definition.ReadFromFile(r.outputFile, false, &why)) << why;
    EXPECT_TRUE(definition.OverlaysFile.empty());
}

// A process killed mid-import leaves its staging folder: the next import
// removes it, and leaves those of importers still running.
TEST_F(AutoImportWork, StagingFoldersOfKilledProcessesAreRemoved)
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);
    const std::string dead = environment.workFolder + "/import-" + std::to_string(child) + "-AbCdEf";
    const std::string live = environment.workFolder + "/import-" + std::to_string(::getpid()) + "-Running";
    fs::create_directories(dead + "/tiles");
    fs::create_directories(live);
    {
        CAutoImportStaging staging(environment);
        ASSERT_FALSE(staging.Path().empty());
        EXPECT_FALSE(fs::exists(dead));
        EXPECT_TRUE(fs::exists(live));
    }
    EXPECT_EQ(Entries(environment.workFolder), std::vector<std::string>{"import-" + std::to_string(::getpid()) + "-Running"});
}

TEST_F(AutoImportWork, OtherSatellitesOldDataAndDamageAreRefused)
{
    const std::string out = root + "/out";
    job.m_satellite = "Metop-B";
    TAutoImportResult r = ImportReceivedFile(Request(dataPath, out), environment);
    EXPECT_EQ(r.outcome, TAutoImportResult::notForOutput);
    EXPECT_NE(r.error.find("NOAA 19"), std::string::npos) << r.error;

    job.m_satellite.clear(); // any satellite
    TAutoImportRequest older = Request(dataPath, out);
    older.newerThan = 1'900'000'000;
    r = ImportReceivedFile(older, environment);
    EXPECT_EQ(r.outcome, TAutoImportResult::notForOutput);

    // "Only import new data": a pass of the output's newest time is not new,
    // but another channel of the newest geostationary slot is.
    {
        TAutoImportRequest request = Request(dataPath, out);
        request.newerThan = 1'800'000'000;
        TAutoImportResult same;
        same.satellite = "MSG2";
        same.time = request.newerThan;
        EXPECT_FALSE(PlaceAutoImportOutput(request, same));
        EXPECT_EQ(same.outcome, TAutoImportResult::notForOutput);
        TAutoImportResult channel = same;
        channel.outcome = TAutoImportResult::failed;
        channel.product = "VIS006";
        EXPECT_TRUE(PlaceAutoImportOutput(request, channel)) << channel.error;
        EXPECT_NE(channel.outputFile.find("VIS006"), std::string::npos) << channel.outputFile;
        channel.time = request.newerThan - 900;
        EXPECT_FALSE(PlaceAutoImportOutput(request, channel));
    }

    // Frames without the HRPT sync behind a good header.
    const std::string in = root + "/damaged";
    Drop(in, "bad");
    testutil::WriteFileText(in + "/bad.dat", std::string(50000, '\x5A'));
    r = ImportReceivedFile(Request(in + "/bad.dat", out), environment);
    EXPECT_EQ(r.outcome, TAutoImportResult::failed);
    EXPECT_NE(r.error.find("sync"), std::string::npos) << r.error;
    EXPECT_NE(r.error.find("bad.dat"), std::string::npos) << r.error;

    // A satellite the station does not list.
    environment.satellites = CSatelliteSettingsArray();
    r = ImportReceivedFile(Request(dataPath, out), environment);
    EXPECT_EQ(r.outcome, TAutoImportResult::failed);
    EXPECT_NE(r.error.find("NOAA 19"), std::string::npos) << r.error;
    EXPECT_TRUE(Entries(out).empty());
    EXPECT_TRUE(Entries(environment.workFolder).empty());
}

TEST_F(AutoImportWork, TestOutputTakesTheNewestRecordingOfItsSource)
{
    source.m_sourcePath = root + "/in";
    source.m_defaultOutputPath = root + "/out";
    job.m_fileNameKind = CAutoImportJob::nameOriginal;
    job.m_addSatellite = job.m_addDateTime = false;
    Drop(source.m_sourcePath, "older");
    Drop(source.m_sourcePath, "newer");
    fs::last_write_time(source.m_sourcePath + "/older.dat",
                        fs::last_write_time(source.m_sourcePath + "/newer.dat") - std::chrono::hours(1));
    TAutoImportResult r = TestAutoImportOutput(1, source, job, environment);
    ASSERT_EQ(r.outcome, TAutoImportResult::imported) << r.error;
    EXPECT_EQ(r.outputFile, root + "/out/newer.qim");

    r = TestAutoImportOutput(4, source, job, environment);
    EXPECT_EQ(r.outcome, TAutoImportResult::failed);
    EXPECT_NE(r.error.find("holds no DMSP recording"), std::string::npos) << r.error;
    source.m_sourcePath = root + "/gone";
    r = TestAutoImportOutput(1, source, job, environment);
    EXPECT_NE(r.error.find("cannot be read"), std::string::npos) << r.error;
}

using autoimporttest::OneOutput;

TEST_F(AutoImportWork, PassesWaitForGrowingFilesAndUseTheWorkers)
{
    const std::string in = root + "/in", out = root + "/out";
    CAutoImporter importer(root + "/layer");
    importer.SetImportSettings(OneOutput(in, out, 3));
    std::atomic<int> running{0};
    std::atomic<bool> allThree{false};
    std::mutex lock;
    std::map<std::string, uint64_t> sizes;
    importer.SetImporter([&](const TAutoImportRequest& r) {
        // The first imports stay until the three workers run at once, however late a worker's
        // thread starts; a pass that never runs three gives up at the bound, and the peak shows it.
        if (++running >= 3)
            allThree = true;
        WaitUntil([&] { return allThree.load(); }, 60);
        allThree = true;
        {
            std::lock_guard<std::mutex> guard(lock);
            sizes[fs::path(r.received.path).filename().string()] = fs::file_size(r.received.path);
        }
        --running;
        TAutoImportResult result;
        result.outcome = TAutoImportResult::imported;
        result.outputFile = r.outputFolder + "/x.qim";
        return result;
    });
    for (int i = 0; i < 6; ++i)
        Drop(in, "pass" + std::to_string(i));
    testutil::WriteFileText(in + "/growing.dat", "a");
    fs::copy_file(samples + "/" + plan.title + ".txt", in + "/growing.txt");
    EXPECT_EQ(importer.ScanSources(), 0); // first sight: wait for a second look
    testutil::WriteFileText(in + "/growing.dat", "ab");
    EXPECT_EQ(importer.ScanSources(), 6);
    EXPECT_EQ(importer.GetPeakWorkers(), 3);
    EXPECT_EQ(sizes.count("growing.dat"), 0u);
    EXPECT_EQ(importer.ScanSources(), 1); // the grown file, now complete
    EXPECT_EQ(sizes["growing.dat"], 2u);
    EXPECT_EQ(importer.ScanSources(), 0); // nothing twice
    EXPECT_EQ(importer.State().m_counts2["HRPT"], 7);

    // A folder that disappears is reported, keeps what is remembered of it,
    // and is read again once it is back; what left it is then forgotten.
    fs::remove_all(in);
    EXPECT_EQ(importer.ScanSources(), 0);
    EXPECT_EQ(importer.State().m_counts1.size(), 7u);
    Drop(in, "later");
    EXPECT_EQ(importer.ScanSources(), 0);
    EXPECT_TRUE(importer.State().m_counts1.empty());
    EXPECT_EQ(importer.ScanSources(), 1);
}

// The station's road: a source folder watched by the running layer; the sample
// recording dropped into it is imported under the built name, once, and
// archived; a damaged one is logged with an alarm and skipped.
TEST_F(AutoImportWork, RunningLayerImportsADroppedRecordingOnce)
{
    const std::string in = root + "/in", out = root + "/out", archive = root + "/archive";
    fs::create_directories(in);
    autoimporttest::CAlarmLogger logger(root + "/logs", "Importer");

    CAutoImportSettings settings = OneOutput(in, out, 2);
    CAutoImportJob& output = autoimporttest::FirstOutput(settings);
    output.m_fileNameKind = CAutoImportJob::nameImageType;
    output.m_addSatellite = output.m_addDateTime = true;
    output.m_archiveFiles = true;
    output.m_useDefaultArchive = false;
    output.m_customArchive.m_path = archive;
    output.m_customArchive.ByTime = false;
    output.m_customArchive.m_manage = false; // keeps what it holds
    autoimporttest::CCountingAutoImporter importer(root + "/layer");
    importer.SetLogger(logger.Get());
    importer.SetEnvironment(environment);
    importer.SetImportSettings(settings);
    ASSERT_TRUE(importer.SetStateFile(root + "/layer/state"));
    importer.SetLoopDelay(50);
    ASSERT_TRUE(importer.Start(true, nullptr, true, false));

    // Written elsewhere and moved in, as a receiver hands a finished pass over.
    Drop(root + "/staging", "noaa19_1");
    for (const char* ext : {".txt", ".tle", ".dat"})
        fs::rename(root + "/staging/noaa19_1" + ext, in + "/noaa19_1" + ext);
    Drop(in, "broken");
    testutil::WriteFileText(in + "/broken.dat", std::string(40000, '\x11'));

    const std::string made = out + "/HRPT NOAA 19 2024-03-15 0930.qim";
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(made) && !fs::exists(in + "/noaa19_1.dat"); }))
        << testutil::ReadFileText(logger.LogPath());
    ASSERT_TRUE(WaitUntil([&] { return !logger.Alarms().empty(); }));
    CAutoImporterStatus status;
    ASSERT_TRUE(importer.GetStatus(&status, false, nullptr));
    ASSERT_TRUE(importer.WaitForFurtherPasses(3)); // several more passes
    ASSERT_TRUE(importer.Stop(true, false));

    CImageDefinition definition;
    ASSERT_TRUE(definition.ReadFromFile(made, false));
    EXPECT_EQ(definition.SatelliteName, "NOAA 19");
    EXPECT_EQ(importer.State().m_counts2["HRPT"], 1);
    const std::vector<CLoggerAlarm> alarms = logger.Alarms();
    ASSERT_EQ(alarms.size(), 1u);
    EXPECT_NE(alarms[0].m_text.find("broken.dat"), std::string::npos) << alarms[0].m_text;
    // The received files went to the archive's dated folder; the damaged one stayed.
    EXPECT_TRUE(fs::exists(in + "/broken.dat"));
    std::vector<std::string> archived;
    for (const auto& entry : fs::recursive_directory_iterator(archive))
        if (entry.is_regular_file())
            archived.push_back(entry.path().lexically_relative(archive).string());
    std::sort(archived.begin(), archived.end());
    EXPECT_EQ(archived, (std::vector<std::string>{"2024-03-15/noaa19_1.dat", "2024-03-15/noaa19_1.tle",
                                                  "2024-03-15/noaa19_1.txt"}));
    const std::string log = testutil::ReadFileText(logger.LogPath());
    EXPECT_NE(log.find("Auto importer: Imported " + in + "/noaa19_1.dat as " + made), std::string::npos)
        << log;
    EXPECT_NE(log.find("Could not import " + in + "/broken.dat"), std::string::npos) << log;
    EXPECT_EQ(status.m_fileType, "Dundee standard raw");
    EXPECT_EQ(status.m_source, "Dish");
    EXPECT_EQ(status.m_imageType, "HRPT");

    // The state remembered on disk keeps a restarted importer from importing again.
    CAutoImporter again(root + "/layer");
    again.SetEnvironment(environment);
    again.SetImportSettings(settings);
    ASSERT_TRUE(again.SetStateFile(root + "/layer/state"));
    again.ScanSources();
    EXPECT_EQ(again.ScanSources(), 0);
    EXPECT_EQ(again.State().m_counts1.size(), 1u); // the damaged file, not retried
}

namespace {

// Pieces "<image>-<n>of<m>.seg" of image type 5: the image is recognised by
// its first piece once all m are there; it is "made" by writing the list of
// pieces it got.
class CPieceHandler : public IAutoImportHandler {
public:
    EReceivedKind Recognise(const std::string& path, TReceivedFile* file) override
    {
        const fs::path p(path);
        int n = 0, m = 0;
        char image[64] = {};
        if (p.extension() != ".seg" ||
            std::sscanf(p.stem().string().c_str(), "%63[^-]-%dof%d", image, &n, &m) != 3 || n < 1 || n > m)
            return EReceivedKind::unknown;
        std::vector<std::string> others;
        for (int i = 1; i <= m; ++i) {
            const std::string piece = (p.parent_path() / (std::string(image) + "-" + std::to_string(i) +
                                                          "of" + std::to_string(m) + ".seg"))
                                          .string();
            if (!fs::exists(piece))
                return EReceivedKind::companion;
            if (i != n)
                others.push_back(piece);
        }
        if (n != 1)
            return EReceivedKind::companion;
        file->fileType = "Pieces";
        file->imageType = 5;
        file->companions = others;
        return EReceivedKind::recording;
    }
    TAutoImportResult Import(const TAutoImportRequest& request, const TAutoImportEnvironment&,
                             plat::IProgressNotification*) override
    {
        TAutoImportResult result;
        result.outcome = TAutoImportResult::imported;
        result.outputFile =
            request.outputFolder + "/" + fs::path(request.received.path).stem().string() + ".img";
        std::string text = fs::path(request.received.path).filename().string();
        for (const std::string& c : request.received.companions)
            text += " " + fs::path(c).filename().string();
        fs::create_directories(request.outputFolder);
        testutil::WriteFileText(result.outputFile, text);
        ++imports;
        return result;
    }
    std::atomic<int> imports{0};
};

} // namespace

TEST_F(AutoImportWork, RegisteredHandlersImportCompleteSetsOnce)
{
    const std::string in = root + "/in", out = root + "/out";
    fs::create_directories(in);
    CPieceHandler handler;
    RegisterAutoImportHandler(&handler);
    CAutoImportSettings settings = OneOutput(in, out, 2);
    settings.m_types[5].m_code = 5;
    settings.m_types[5].m_sources = std::move(settings.m_types[1].m_sources);
    settings.m_types.erase(1);
    CAutoImporter importer(root + "/layer");
    importer.SetImportSettings(settings);
    importer.SetEnvironment(TAutoImportEnvironment());

    testutil::WriteFileText(in + "/ir-2of3.seg", "b");
    testutil::WriteFileText(in + "/ir-1of3.seg", "a");
    testutil::WriteFileText(in + "/vis-1of1.seg", "v");
    EXPECT_EQ(importer.ScanSources(), 0);
    EXPECT_EQ(importer.ScanSources(), 1); // the one-piece image; ir waits for its third piece
    EXPECT_EQ(testutil::ReadFileText(out + "/vis-1of1.img"), "vis-1of1.seg");
    testutil::WriteFileText(in + "/ir-3of3.seg", "c");
    EXPECT_EQ(importer.ScanSources(), 0); // the last piece still new
    testutil::WriteFileText(in + "/ir-3of3.seg", "cc");
    EXPECT_EQ(importer.ScanSources(), 0); // ... and still growing
    EXPECT_EQ(importer.ScanSources(), 1);
    EXPECT_EQ(testutil::ReadFileText(out + "/ir-1of3.img"), "ir-1of3.seg ir-2of3.seg ir-3of3.seg");
    EXPECT_EQ(importer.ScanSources(), 0);
    EXPECT_EQ(handler.imports, 2);

    // Without its handler the kind is unknown again.
    UnregisterAutoImportHandler(&handler);
    TReceivedFile file;
    EXPECT_EQ(RecogniseReceivedFile(in + "/ir-1of3.seg", &file), EReceivedKind::unknown);
}

}  // namespace auto_import_work_test
}  // namespace
