// The station's unattended road in the running program: a source folder
// watched by the running auto-importer; the sample recording dropped into it
// becomes an image document under the output's built name, once; a damaged
// recording is logged with an alarm and skipped; processing macros then
// reproject the new image onto a map option and export it as GeoTIFF, which
// GDAL reads.
#include "automation/AutoImportFixture.h"
#include "automation/CountedPasses.h"
#include "automation/gui/MacroRunner.h"
#include "common/TestUtil.h"
#include "documents/ImageDefinition.h"
#include "fixtures/DundeeRecording.h"
#include "polar/SubSampler.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"
#include "shell/ShellTestApp.h"
#include "views/ImageDocTemplate.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;

TEST(AutoImportEndToEnd, DroppedRecordingIsImportedOnceAndAMacroExportsIt)
{
    REQUIRE_PYTHON_MODULES("osgeo.gdal");
    shelltest::App();
    setenv("HOME", (testutil::ScratchDir() + "/home").c_str(), 1);
    shelltest::ClearRegistry();
    shelltest::BoxRecorder boxes;
    const std::string root = testutil::MakeTempDir("autoimport-e2e");
    const std::string in = root + "/in", out = root + "/out", exports = root + "/exports";
    fs::create_directories(in);

    // The sample, as the README makes it: NOAA 19 over the British Isles,
    // which it adds to the station's satellites.
    const std::string received = root + "/receiver";
    std::string said;
    ASSERT_EQ(testutil::RunCommand(
                  std::string(ZELK_BINARY_DIR) + "/tools/make_dundee_recording '" + received + "'", &said),
              0)
        << said;
    // The user's "Create from raw" choice: channel 4 alone.
    CPolarOrbiterSubSamplerDlgSettings choices;
    choices.m_multiPlane = 0;
    choices.m_greyChannel = 3;
    ASSERT_TRUE(choices.WriteRegistry(plat::HKEY_CURRENT_USER, SubSamplerKeyPath(0)));

    auto app = std::make_unique<COstrelApp>();
    app->m_splashDelayMs = 0;
    app->m_updateMimeDatabase = false;
    ASSERT_NE(RegisterImageDocumentTemplate(app->GetDocManager()), nullptr);
    ASSERT_TRUE(app->InitInstance({}));

    // What the station's settings give the importer.
    const TAutoImportEnvironment environment = LoadAutoImportEnvironment(root + "/work");
    CSatelliteSettings noaa;
    ASSERT_TRUE(environment.satellites.FindByName("NOAA 19", &noaa));
    ASSERT_EQ(environment.hrptChoices.m_greyChannel, 3u);

    CAutoImportSettings settings = autoimporttest::OneOutput(in, out, 2, "NOAA 19 images");
    CAutoImportJob& job = autoimporttest::FirstOutput(settings);
    job.m_satellite = "NOAA 19";
    job.m_fileNameKind = CAutoImportJob::nameImageType;
    job.m_addSatellite = job.m_addDateTime = job.m_onlyNewData = true;
    autoimporttest::CAlarmLogger logger(root + "/logs", "Station");

    autoimporttest::CCountingAutoImporter importer(root + "/layer");
    importer.SetLogger(logger.Get());
    importer.SetEnvironment(environment);
    importer.SetImportSettings(settings);
    importer.SetLoopDelay(50);
    ASSERT_TRUE(importer.Start(true, nullptr, true, true));

    // The receiver hands the finished pass over; a damaged one lies beside it.
    for (const char* ext : {".txt", ".tle", ".dat"})
        fs::rename(received + "/noaa19_pass" + ext, in + "/noaa19_pass" + ext);
    fixtures::DundeeRecordingPlan damaged;
    damaged.title = "damaged";
    damaged.pass.lines = 50;
    ASSERT_TRUE(fixtures::WriteDundeeRecording(in, damaged, nullptr));
    testutil::WriteFileText(in + "/damaged.dat", std::string(30000, '\x42'));

    auto documents = [&] {
        std::vector<std::string> found;
        std::error_code ec;
        for (fs::directory_iterator it(out, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
            if (it->path().extension() == ".qim")
                found.push_back(it->path().string());
        return found;
    };
    auto alarmCount = [&] { return logger.Alarms().size(); };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while ((documents().empty() || alarmCount() == 0) && std::chrono::steady_clock::now() < end) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(importer.WaitForFurtherPasses(3)); // more passes: nothing twice
    ASSERT_TRUE(importer.Stop(true, true));
    const std::string log = testutil::ReadFileText(logger.LogPath());
    ASSERT_EQ(documents().size(), 1u) << log;
    EXPECT_EQ(importer.State().m_counts2["NOAA 19 images"], 1);
    // The built name: image type, satellite, date and time of the pass.
    const std::string made = documents()[0];
    EXPECT_EQ(fs::path(made).filename().string().rfind("HRPT NOAA 19 20", 0), 0u) << made;
    const std::vector<CLoggerAlarm> alarms = logger.Alarms();
    ASSERT_EQ(alarms.size(), 1u) << log;
    EXPECT_NE(alarms[0].m_text.find("damaged.dat"), std::string::npos) << alarms[0].m_text;
    EXPECT_EQ(alarms[0].m_level, 1);
    EXPECT_NE(log.find("Could not import " + in + "/damaged.dat"), std::string::npos) << log;

    // The macros of the new image: reprojected onto the British Isles, then
    // that image's data as GeoTIFF into the exports folder.
    CAutoProcessingMacro reproject(nullptr);
    reproject.SetName("Reproject");
    reproject.SetPath(made);
    reproject.SetOperationOn(EMacroOperation::Reproject, true);
    reproject.m_reprojection.m_mapOptionName = "British Isles";
    fs::create_directories(exports);
    reproject.m_reprojectedPath = exports + "/reprojected.qim";
    TMacroRunResult r = RunMacro(reproject, nullptr, logger.Get(), nullptr);
    ASSERT_TRUE(r.ok) << r.Summary() << r.error;
    ASSERT_EQ(r.operations.size(), 1u);
    ASSERT_EQ(r.operations[0].outputs.size(), 1u);
    const std::string reprojected = r.operations[0].outputs[0];
    EXPECT_EQ(reprojected, exports + "/reprojected.qim");

    CAutoProcessingMacro macro(nullptr);
    macro.SetName("Export");
    macro.SetPath(reprojected);
    macro.SetOperationOn(EMacroOperation::ExportData, true);
    auto& data = macro.m_dataExport;
    data.m_format = CDataExportDlgSettings::kFormatBinary;
    data.m_binaryFormat = CDataExportDlgSettings::kBinaryGeoTIFF;
    data.m_printExport.m_buildNameAutomatically = true;
    data.m_printExport.m_useDefaultFolder = false;
    data.m_printExport.m_folder = exports;
    r = RunMacro(macro, nullptr, logger.Get(), nullptr);
    ASSERT_TRUE(r.ok) << r.Summary() << r.error;
    ASSERT_EQ(r.operations.size(), 1u);
    ASSERT_EQ(r.operations[0].outputs.size(), 1u);
    const std::string tif = r.operations[0].outputs[0];

    std::string text;
    ASSERT_EQ(testutil::RunPython(R"PY(
import sys
from osgeo import gdal
ds = gdal.Open(sys.argv[1])
a = ds.GetRasterBand(1).ReadAsArray()
print(ds.RasterXSize, ds.RasterYSize, ds.RasterCount, bool(a.std() > 0), 'Stereographic' in ds.GetProjection())
)PY",
                                  {tif}, &text),
              0)
        << text;
    // The map's size, one plane of the pass's own scene (not a blank
    // picture), in the map's projection.
    EXPECT_EQ(text, "800 900 1 True True\n");

    app->GetDocManager().CloseAllDocuments(false);
    app->ExitInstance();
}
