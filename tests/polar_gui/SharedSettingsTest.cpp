// Two programs on one user's settings, in the README's order: Zelk is
// running when the sample tool adds NOAA 19 to the satellite list, and
// another program changes a path while Zelk holds its own copy. The running
// program sees the satellite (importer and Satellites list) and, when it
// closes, writes back only what it changed itself.
#include "common/TestUtil.h"
#include "common/WhenModal.h"
#include "core/Registry.h"
#include "navigation/SatelliteSettings.h"
#include "navigation/gui/SatelliteCommand.h"
#include "navigation/gui/SatelliteSettingsDlg.h"
#include "platform/base/Registry.h"
#include "polar/gui/ImportCommands.h"
#include "polar/gui/PolarOrbiterImporterDlg.h"
#include "shell/AppSettings.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"
#include "shell/ShellTestApp.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Apart from the names of the other test files compiled with this one as a unit.
namespace {
namespace shared_settings_test {

namespace fs = std::filesystem;

namespace {

using testutil::WhenModal;

// What another program changes while zelk runs: a path of its own, and a satellite of its own.
bool OtherProgramsChanges()
{
    const std::string elsewhere = "/elsewhere/overlays";
    WriteRegistryString(plat::HKEY_CURRENT_USER, kZelkPathsKey, "Map overlays path", &elsewhere);
    CSatelliteSettingsArray list;
    list.ReadRegistry(plat::HKEY_LOCAL_MACHINE, kZelkSatellitesKey, true);
    CSatelliteSettings metop;
    metop.SetName("Metop-B");
    list.GetSatellites()[list.AllocateId()] = metop;
    return list.WriteChangesToRegistry(plat::HKEY_LOCAL_MACHINE, kZelkSatellitesKey);
}

// The other program: a process of its own, with its own connection to the hives (this test
// program started again, which makes the changes in this test's hives and ends).
void InAnotherProcess()
{
    const std::string told = testutil::ScratchDir() + "/other-program.stderr";
    const pid_t pid =
        testutil::StartThisTestAgain({{"ZELK_OTHER_PROGRAM_HIVES", std::getenv("BRELLIN_CONFIG_DIR")}}, told);
    ASSERT_GT(pid, 0);
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << status << ": " << testutil::ReadFileText(told);
}

std::vector<std::string> StoredNames()
{
    CSatelliteSettingsArray stored;
    stored.ReadRegistry(plat::HKEY_LOCAL_MACHINE, kZelkSatellitesKey, true);
    std::vector<std::string> names;
    for (const auto& [id, satellite] : stored.GetSatellites())
        names.push_back(satellite.GetName());
    return names;
}

} // namespace

TEST(SharedSettings, SampleToolWhileZelkRunsKeepsNoaa19AndOtherProgramsValues)
{
    if (const char* hives = std::getenv("ZELK_OTHER_PROGRAM_HIVES")) {
        plat::RegistryCloseHives();
        setenv("BRELLIN_CONFIG_DIR", hives, 1);
        std::_Exit(OtherProgramsChanges() ? 0 : 1);
    }
    shelltest::App();
    const std::string home = testutil::ScratchDir() + "/shared-settings";
    fs::remove_all(home);
    fs::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    shelltest::ClearRegistry();
    shelltest::BoxRecorder boxes;
    const uint32_t no = 0;
    ASSERT_EQ(WriteRegistryDword(plat::HKEY_CURRENT_USER, kZelkGeneralKey, "First run", &no), 0);

    auto app = std::make_unique<COstrelApp>();
    app->m_splashDelayMs = 0;
    app->m_updateMimeDatabase = false;
    RegisterImportCommands(*app);
    RegisterSatelliteCommand(*app);
    ASSERT_TRUE(app->InitInstance({}));
    CMainFrame* frame = app->GetMainFrame();
    ASSERT_TRUE(app->m_satellites->GetSatellites().empty());
    const std::string overlays = app->m_mapOverlaysPath;

    // File > Import > Dundee standard raw... is open on the sample folder
    // when the tool writes the sample and adds NOAA 19 to the list.
    const std::string sample = home + "/sample";
    fs::create_directories(sample);
    int before = -1, after = -1;
    std::string warning, toolOutput;
    int toolStatus = -1;
    WhenModal<CPolarOrbiterImporterDlg>([&](CPolarOrbiterImporterDlg* d) {
        d->GetImporter().m_settings.m_inputPath = sample;
        d->InputEdit()->setText(QString::fromStdString(sample));
        d->RefreshList();
        before = d->List()->topLevelItemCount();
        toolStatus = testutil::RunCommand(
            std::string(ZELK_BINARY_DIR) + "/tools/make_dundee_recording '" + sample + "'", &toolOutput);
        d->RefreshList();
        after = d->List()->topLevelItemCount();
        warning = d->GetImporter().GetUnlistedWarning();
        d->reject();
    });
    frame->OnCommand(32910);
    ASSERT_EQ(toolStatus, 0) << toolOutput;
    EXPECT_NE(toolOutput.find("NOAA 19 was added to the satellite list"), std::string::npos) << toolOutput;
    EXPECT_EQ(before, 0);
    EXPECT_EQ(after, 1) << warning;
    EXPECT_EQ(warning, "");

    // The Satellites list shows it.
    std::vector<std::string> listed;
    WhenModal<CSatelliteSettingsDlg>([&](CSatelliteSettingsDlg* d) {
        for (const auto& [id, satellite] : d->GetSatellites().GetSatellites())
            listed.push_back(satellite.GetName());
        d->reject();
    });
    frame->OnCommand(33009);
    EXPECT_EQ(listed, std::vector<std::string>{"NOAA 19"});

    // Another program changes a path and adds a satellite of its own while
    // this one keeps running; this one changes the station title.
    InAnotherProcess();
    app->m_stationTitle = "Dundee";

    // The program closes and saves its settings.
    ASSERT_TRUE(frame->OnClose());
    app->ExitInstance();
    app.reset();

    EXPECT_EQ(StoredNames(), (std::vector<std::string>{"NOAA 19", "Metop-B"}));
    CSatelliteSettingsArray stored;
    stored.ReadRegistry(plat::HKEY_LOCAL_MACHINE, kZelkSatellitesKey, true);
    CSatelliteSettings noaa;
    ASSERT_TRUE(stored.FindByName("NOAA 19", &noaa));
    EXPECT_GT(noaa.GetCalibrations().GetCount(), 0);
    std::string text;
    ReadRegistryString(plat::HKEY_CURRENT_USER, kZelkPathsKey, "Map overlays path", &text, "");
    EXPECT_EQ(text, "/elsewhere/overlays");
    ReadRegistryString(plat::HKEY_CURRENT_USER, kZelkPathsKey, "Station title", &text, "");
    EXPECT_EQ(text, "Dundee");
    EXPECT_NE(overlays, "/elsewhere/overlays");
}

// Run on its own, as a user tries it before zelk ever ran, the sample tool
// leaves only the two hive files behind: no log beside them, and the file of
// the machine's settings alone, copied elsewhere, lists the satellite it added.
TEST(SharedSettings, SampleToolLeavesEachHiveFileWholeAtItsExit)
{
    const std::string config = testutil::MakeTempDir("tool-hives") + "/Brellin";
    const std::string sample = testutil::MakeTempDir("tool-sample");
    std::string out;
    ASSERT_EQ(testutil::RunCommand("BRELLIN_CONFIG_DIR='" + config + "' '" + std::string(ZELK_BINARY_DIR) +
                                       "/tools/make_dundee_recording' '" + sample + "' 2>&1",
                                   &out),
              0)
        << out;
    EXPECT_NE(out.find("NOAA 19 was added to the satellite list"), std::string::npos) << out;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(config))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"HKCU.db", "HKLM.db"}));

    const std::string copy = testutil::MakeTempDir("tool-hive-copy");
    fs::copy_file(config + "/HKLM.db", copy + "/HKLM.db");
    const std::string own = std::getenv("BRELLIN_CONFIG_DIR");
    plat::RegistryCloseHives();
    setenv("BRELLIN_CONFIG_DIR", copy.c_str(), 1);
    const std::vector<std::string> names = StoredNames();
    plat::RegistryCloseHives();
    setenv("BRELLIN_CONFIG_DIR", own.c_str(), 1);
    EXPECT_EQ(names, std::vector<std::string>{"NOAA 19"});
}

}  // namespace shared_settings_test
}  // namespace
