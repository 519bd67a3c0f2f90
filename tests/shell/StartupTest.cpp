// The application started as a whole under the offscreen platform: first
// start, second instance, the timer driven tick by tick, lock and close.
#include "ShellTestApp.h"
#include "common/MainLoop.h"
#include "common/TestUtil.h"
#include "core/Registry.h"
#include "documents/Measurement.h"
#include "documents/RecipeRecord.h"
#include "navigation/SatelliteSettings.h"
#include "overlays/Overlays.h"
#include "overlays/SeriesOverlay.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Registry.h"
#include "platform/gui/Semaphore.h"
#include "shell/DocumentHandOff.h"
#include "shell/MainFrame.h"
#include "shell/MainMenu.h"
#include "shell/OstrelApp.h"
#include "shell/ReadoutsBar.h"
#include "shell/SecurityDlg.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMdiArea>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QToolBar>
#include <QUrl>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <sqlite3.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using plat::HKEY_CURRENT_USER;

// name -> "DWORD n" or "SZ text"
std::map<std::string, std::string> DumpValues(plat::HKEY root, const std::string& path)
{
    std::map<std::string, std::string> out;
    plat::HKEY key = nullptr;
    if (plat::RegOpenKey(root, path, &key) != 0)
        return out;
    std::string name;
    for (uint32_t i = 0; plat::RegEnumValue(key, i, &name) == 0; ++i) {
        uint32_t type = 0;
        std::vector<uint8_t> data;
        plat::RegQueryValue(key, name, &type, &data);
        if (type == plat::REG_DWORD && data.size() == 4)
            out[name] =
                "DWORD " + std::to_string(data[0] | data[1] << 8 | data[2] << 16 | uint32_t(data[3]) << 24);
        else if (type == plat::REG_SZ)
            out[name] = "SZ " + std::string(data.begin(), data.end());
        else
            out[name] = "TYPE " + std::to_string(type);
    }
    plat::RegCloseKey(key);
    return out;
}

// Every value under a key and its sub-keys, with its key path.
void DumpTree(plat::HKEY root, const std::string& path, std::map<std::string, std::string>* out)
{
    for (auto& [name, value] : DumpValues(root, path))
        (*out)[path + "|" + name] = value;
    plat::HKEY key = nullptr;
    if (plat::RegOpenKey(root, path, &key) != 0)
        return;
    std::string sub;
    std::vector<std::string> subs;
    for (uint32_t i = 0; plat::RegEnumKey(key, i, &sub) == 0; ++i)
        subs.push_back(sub);
    plat::RegCloseKey(key);
    for (const std::string& s : subs)
        DumpTree(root, path + "\\" + s, out);
}

std::string D(uint32_t v)
{
    return "DWORD " + std::to_string(v);
}

std::string S(const std::string& v)
{
    return "SZ " + v;
}

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        shelltest::App();
        setenv("HOME", (testutil::ScratchDir() + "/home").c_str(), 1);
        shelltest::ClearRegistry();
    }
    void TearDown() override { Stop(); }

    bool Start(const std::vector<std::string>& args = {}, bool terminal = false)
    {
        m_app = std::make_unique<COstrelApp>();
        m_app->m_splashDelayMs = 0;
        m_app->m_updateMimeDatabase = false;
        m_app->m_terminalTold = terminal;
        return m_app->InitInstance(args);
    }
    void Stop()
    {
        if (m_app) {
            m_app->ExitInstance();
            m_app.reset();
        }
    }
    CMainFrame* Frame() { return m_app->GetMainFrame(); }

    // A document of the recording type is open; its hints land in m_hints.
    void OpenRecordingDocument()
    {
        m_app->GetDocManager().AddDocTemplate(shelltest::MakeRecordingTemplate(&m_hints));
        ASSERT_NE(m_app->GetDocManager().GetTemplates().back()->OpenDocumentFile(""), nullptr);
        m_hints.clear();
    }
    void Ticks(int n)
    {
        for (int i = 0; i < n; ++i)
            Frame()->OnTimer(CMainFrame::kTimerId);
    }
    // The station file holds a point the given distance north of 51.5 N 3.1 W.
    void PutStationNorth(double km)
    {
        double lat = 51.5 + km / 111.25;
        for (int i = 0; i < 3 && km > 0; ++i) {
            double got = 0;
            EllipsoidDistance(51.5, -3.1, lat, -3.1, nullptr, &got);
            lat = 51.5 + (lat - 51.5) * km / got;
        }
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.7f,3.1,N,W", lat);
        testutil::WriteFileText(m_stationFile, buf);
    }
    void UseStationFile()
    {
        m_stationFile = testutil::MakeTempDir() + "/GNSS.txt";
        m_app->m_gpsSourceFilePath = m_stationFile;
        m_app->m_fixedStationPosition = 0;
        m_app->m_autoUpdateStationPosition = 1;
        m_app->m_lightningEnabled = 0;
        m_app->m_autoStation = 1;
        m_app->m_updateInterval = 10;
        PutStationNorth(0);
        Frame()->ObtainStationPosition(true, nullptr);
    }
    bool Enabled(int id)
    {
        bool enabled = false, checked = false;
        Frame()->GetCommandState(id, &enabled, &checked);
        return enabled;
    }

    std::unique_ptr<COstrelApp> m_app;
    std::vector<intptr_t> m_hints;
    std::string m_stationFile;
};

TEST_F(StartupTest, FirstStartWritesEveryDefault)
{
    // A start without the default overlays' files says so in the status bar;
    // a fresh start of an installed program has them.
    REQUIRE_DEFAULT_OVERLAYS();
    shelltest::WipeRegistry();
    shelltest::BoxRecorder boxes;
    std::vector<std::string> paneAtBox;
    boxes.onBox = [&] { paneAtBox.push_back(m_app->GetMainFrame() ? Frame()->GetPaneText(0) : ""); };
    ASSERT_TRUE(Start());
    // "Autoload Quorvath" is on by default: the start says it starts Quorvath,
    // tries, and reports that it is not there; then the pane goes back to idle.
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Quorvath could not be started.");
    EXPECT_TRUE(boxes.boxes[0].flags & plat::MB_ICONERROR);
    EXPECT_EQ(paneAtBox, std::vector<std::string>{"Starting Quorvath..."});
    EXPECT_EQ(Frame()->GetPaneText(0), "Idle");
    EXPECT_EQ(Frame()->GetPaneText(2), "Auto update on");
    EXPECT_EQ(Frame()->GetPaneText(4), "Unlocked");
    // Definitions of RGB products carry a recipe, which only image processing can read.
    EXPECT_TRUE(MakeRecipeRecord());

    const std::map<std::string, std::string> sticky = {
        {"Main window", D(1)},
        {"Control bars", D(1)},
        {"Document windows", D(1)},
        {"Floating windows", D(1)},
        {"Autoload Quorvath", D(1)},
        {"Auto overlay", D(1)},
        {"Auto station", D(1)},
        {"Points features visible", D(1)},
        {"Track features visible", D(1)},
        {"Range rings visible", D(1)},
        {"Lat/lon legends visible", D(1)},
        {"Lightning visible", D(1)},
        {"Palette key visible", D(1)},
        {"Sync animations", D(0)},
        {"Sync frame times", D(1)},
        {"Default series name", S("Default")},
        {"Snap windows to edges", D(1)},
    };
    EXPECT_EQ(DumpValues(HKEY_CURRENT_USER, kZelkStickyKey), sticky);
    // The station marker: an orange triangle with an orange label, no rings.
    const std::map<std::string, std::string> marker = {
        {"Type", D(0)},
        {"Line colour", D(0xFFFFFF)},
        {"Line style", D(0)},
        {"Line width", D(0)},
        {"Marker colour", D(0x62CCFF)},
        {"Marker symbol", D(4)},
        {"Labels enabled", D(1)},
        {"Label colour", D(0x62CCFF)},
        {"Label font", S("")},
        {"Label size", D(0)},
        {"Label bold", D(0)},
        {"Label italic", D(0)},
        {"Label underline", D(0)},
        {"Range rings enabled", D(0)},
        {"Range ring units", D(0)},
    };
    EXPECT_EQ(DumpValues(HKEY_CURRENT_USER, std::string(kZelkStickyKey) + "\\Station"), marker);

    const std::string home = testutil::ScratchDir() + "/home";
    // Data under the user's data folder, documents under the documents folder.
    const std::string R = std::string(std::getenv("XDG_DATA_HOME")) + "/Brellin/Zelk";
    const std::string documents = home + "/Documents/Brellin";
    std::string programParent = GetOstrelApp()->m_programFolder;
    programParent = programParent.substr(0, programParent.find_last_of('/'));
    const char* tmp = std::getenv("TMPDIR");
    std::string temp = tmp && *tmp ? tmp : "/tmp";
    if (temp.back() != '/')
        temp += '/';
    const std::map<std::string, std::string> paths = {
        {"Documents path", S(documents)},
        {"Last export path", S(documents)},
        {"Map overlays path", S(programParent + "/Map overlays")},
        {"Temporary path", S(temp + "Brellin Zelk-" + std::to_string(::geteuid()))},
        {"Lightning database file path", S(R + "/Databases/Lightning.db")},
        {"HRPT path", S(R + "/Data/HRPT/Archive")},
        {"AHRPT path", S(R + "/Data/AHRPT/Archive")},
        {"DMSP path", S(R + "/Data/DMSP/Archive")},
        {"XRIT path", S(R + "/Data/XRIT/Archive")},
        {"GeoTIFF path", S(R + "/Data/GeoTIFF")},
        {"GPS source file path", S(std::string(std::getenv("XDG_DATA_HOME")) + "/Brellin/Common/GNSS.txt")},
        {"Station title", S("Brellin")},
        {"Description", S("Brellin ground station")},
        {"Logo file path", S("")},
        {"Documents updated sound file path", S("")},
        {"Last document type", D(3)},
        {"Last used map option name", S("")},
    };
    EXPECT_EQ(DumpValues(HKEY_CURRENT_USER, kZelkPathsKey), paths);

    const int cpus = ProcessorCount();
    std::map<std::string, std::string> general = {
        {"Auto update", D(1)},
        // The setup assistant that a first start runs saves the settings: the
        // flag cleared; the position it left alone stays as first stored.
        {"First run", D(0)},
        {"Auto update station position", D(1)},
        {"Fixed station position", D(0)},
        {"Station position from file", D(1)},
        {"Station latitude", S("0.0")},
        {"Station latitude North", D(1)},
        {"Station longitude", S("0.0")},
        {"Station longitude East", D(0)},
        {"Position format", D(1)},
        {"Time display", D(1)},
        {"Time in file names", D(1)},
        {"Temperature units", D(0)},
        {"Update interval", D(10)},
        {"Play sound when documents updated", D(0)},
        {"Limit worker threads", D(0)},
        {"Worker threads", D(cpus < 16 ? std::max(1, cpus / 2) : 8)},
        {"Lat/lon legends colour", D(0xA4FFFF)},
        {"Lat/lon legends font", S("")},
        {"Lat/lon legends size", D(7)},
        {"Lat/lon legends bold", D(0)},
        {"Lat/lon legends italic", D(0)},
        {"Lat/lon legends underline", D(0)},
        {"Lightning enabled", D(0)},
        {"Lightning window", D(10)},
        {"Lightning symbol", D(9)},
        {"Lightning colour 1", D(0xFF00FF)},
        {"Lightning colour 2", D(0x9A669A)},
        {"Lighting flash count sampling", D(1)},
        {"Animation details colour", D(0xFFFFFF)},
        {"Animation details font", S("")},
        {"Animation details size", D(14)},
        {"Animation details bold", D(0)},
        {"Animation details italic", D(0)},
        {"Animation details underline", D(0)},
        {"Animation details position", D(0)},
        {"No data lightning flashes value", D(0)},
        {"State", D(9613)},
    };
    for (const char* name :
         {"No data pixel value", "No data raw value", "No data calibrated value", "No data radiance value",
          "No data position", "No data sun angle", "No data satellite angle", "No data nadir",
          "No data inclination", "No data formula value"})
        general[name] = S("-999999");
    auto stored = DumpValues(HKEY_CURRENT_USER, kZelkGeneralKey);
    ASSERT_EQ(stored.count("State name"), 1u);
    EXPECT_EQ(stored["State name"].rfind("SZ ", 0), 0u);
    stored.erase("State name");
    EXPECT_EQ(stored, general);
    // No migration ran, so no marker.
    EXPECT_EQ(DumpValues(HKEY_CURRENT_USER, kZelkKey).count("Migrated"), 0u);

    // The document types are known to the desktop.
    const std::string data = std::getenv("XDG_DATA_HOME");
    const std::string desktop = testutil::ReadFileText(data + "/applications/brellin-zelk.desktop");
    EXPECT_NE(desktop.find("MimeType=application/x-zelk-image;application/x-zelk-animation;"),
              std::string::npos);
    const std::string mime = testutil::ReadFileText(data + "/mime/packages/brellin-zelk.xml");
    EXPECT_NE(mime.find("<glob pattern=\"*.qim\"/>"), std::string::npos);
    EXPECT_NE(mime.find("<glob pattern=\"*.qam\"/>"), std::string::npos);
}

// The type files are written when they differ from what the program would write, and left alone
// (same file, not a replacement) at the starts after.
TEST_F(StartupTest, DocumentTypeFilesAreRewrittenOnlyWhenTheyDiffer)
{
    const std::string data = std::getenv("XDG_DATA_HOME");
    const std::string desktopPath = data + "/applications/brellin-zelk.desktop",
                      mimePath = data + "/mime/packages/brellin-zelk.xml";
    auto inode = [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    shelltest::BoxRecorder boxes;
    ASSERT_TRUE(Start());
    Stop();
    const std::string desktop = testutil::ReadFileText(desktopPath), mime = testutil::ReadFileText(mimePath);
    ASSERT_FALSE(desktop.empty());
    ASSERT_FALSE(mime.empty());
    const ino_t desktopInode = inode(desktopPath), mimeInode = inode(mimePath);
    ASSERT_TRUE(Start());
    Stop();
    EXPECT_EQ(inode(desktopPath), desktopInode);
    EXPECT_EQ(inode(mimePath), mimeInode);

    // A changed file, one of the same size included, and a missing one are written again.
    std::string sameSize = desktop;
    sameSize[sameSize.size() / 2] ^= 1;
    testutil::WriteFileText(desktopPath, sameSize);
    std::remove(mimePath.c_str());
    ASSERT_TRUE(Start());
    Stop();
    EXPECT_EQ(testutil::ReadFileText(desktopPath), desktop);
    EXPECT_EQ(testutil::ReadFileText(mimePath), mime);
    testutil::WriteFileText(desktopPath, desktop + "extra");
    ASSERT_TRUE(Start());
    Stop();
    EXPECT_EQ(testutil::ReadFileText(desktopPath), desktop);
}

TEST_F(StartupTest, EarlierKeysMigrateOnceAtStart)
{
    const uint32_t seven = 7, nine = 9;
    WriteRegistryDword(HKEY_CURRENT_USER, "Software\\Brellin\\OstrelState\\General", "Update interval",
                       &seven);
    WriteRegistryDword(HKEY_CURRENT_USER, "Software\\Brellin\\QuorvathState", "Anything", &seven);
    {
        shelltest::BoxRecorder boxes;
        ASSERT_TRUE(Start());
        EXPECT_EQ(m_app->m_updateInterval, 7);
        Stop();
    }
    EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, "Software\\Brellin\\OstrelState"));
    EXPECT_EQ(DumpValues(HKEY_CURRENT_USER, kZelkKey)["Migrated"], D(1));
    EXPECT_EQ(DumpValues(HKEY_CURRENT_USER, "Software\\Brellin\\Quorvath")["Migrated"], D(1));
    EXPECT_EQ(DumpValues(HKEY_CURRENT_USER, "Software\\Brellin\\Quorvath")["Anything"], D(7));

    WriteRegistryDword(HKEY_CURRENT_USER, "Software\\Brellin\\OstrelState\\General", "Update interval",
                       &nine);
    {
        shelltest::BoxRecorder boxes;
        ASSERT_TRUE(Start());
        EXPECT_EQ(m_app->m_updateInterval, 7);
    }
    EXPECT_TRUE(RegistryKeyExists(HKEY_CURRENT_USER, "Software\\Brellin\\OstrelState"));
}

TEST_F(StartupTest, SatellitesMoveFromTheUserToTheMachineAtStart)
{
    CSatelliteSettingsArray user;
    user.GetSatellites()[2].SetName("METOP-B");
    user.GetSatellites()[2].m_swathe = 55.37;
    ASSERT_TRUE(user.WriteRegistry(HKEY_CURRENT_USER, kZelkSatellitesKey));
    {
        shelltest::BoxRecorder boxes;
        ASSERT_TRUE(Start());
        ASSERT_EQ(m_app->m_satellites->GetSatellites().count(2), 1u);
        EXPECT_EQ(m_app->m_satellites->GetSatellites().at(2).GetName(), "METOP-B");
        Stop();
    }
    EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, kZelkSatellitesKey));
    std::string swathe;
    const std::string metop = kZelkSatellitesKey + std::string("\\2");
    ReadRegistryString(plat::HKEY_LOCAL_MACHINE, metop, "Swathe", &swathe, "");
    EXPECT_EQ(swathe, "55.3700");
    uint32_t migrated = 0;
    ReadRegistryDword(plat::HKEY_LOCAL_MACHINE, kZelkSatellitesKey, "Migrated", &migrated, 0);
    EXPECT_EQ(migrated, 1u);
}

TEST_F(StartupTest, SecondInstanceSaysSoAndChangesNothing)
{
    {
        shelltest::BoxRecorder boxes;
        ASSERT_TRUE(Start());
        Stop();
    }
    std::map<std::string, std::string> before, after;
    DumpTree(HKEY_CURRENT_USER, "Software\\Brellin", &before);
    plat::NamedSemaphore first;
    ASSERT_TRUE(first.Create(kZelkSemaphore));
    shelltest::BoxRecorder boxes;
    EXPECT_FALSE(Start());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Brellin Zelk is already running on this computer.\nClick its button in "
                                   "the task bar to activate it.");
    EXPECT_EQ(boxes.boxes[0].caption, "Brellin Zelk 11");
    EXPECT_EQ(m_app->GetMainFrame(), nullptr);
    DumpTree(HKEY_CURRENT_USER, "Software\\Brellin", &after);
    EXPECT_EQ(before, after);
    Stop();
    // The first holder still has the name; once it lets go a start succeeds.
    EXPECT_TRUE(plat::NamedSemaphore::Exists(kZelkSemaphore));

    // Started from a terminal, the failure line says why: no box waits for an OK.
    // A document that is not there is not handed over, and its path is named once.
    const std::string missing = testutil::MakeTempDir("handoffmissing") + "/nosuch.qim";
    boxes.boxes.clear();
    EXPECT_FALSE(Start({missing}, true));
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_FALSE(m_app->HandedDocumentOff());
    const std::string why = m_app->GetStartFailure();
    EXPECT_NE(why.find("The document was not handed to it: " + missing + ": No such file or directory."),
              std::string::npos)
        << why;
    EXPECT_EQ(why.find(missing), why.rfind(missing)) << why;
    Stop();
    // Started from the desktop, the box is all the user sees: it says why as well.
    EXPECT_FALSE(Start({missing}));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Brellin Zelk is already running on this computer.\nClick its button in "
                                   "the task bar to activate it.\n\nThe document was not handed to it: " +
                                       missing + ": No such file or directory.");
    Stop();

    first.Release();
    EXPECT_TRUE(Start());
}

// A start that cannot take the lock for another reason than a running copy (without a runtime
// folder or a home of its own, the shared lock folder is a file) says why on the terminal, and in
// a box when it has none.
TEST_F(StartupTest, AStartThatCannotTakeTheLockSaysWhyInItsBoxToo)
{
    const std::string temp = testutil::MakeTempDir("lockblocked");
    const std::string blocked = temp + "/brellin-" + std::to_string(::getuid());
    testutil::WriteFileText(blocked, "");
    const std::string runtime = std::getenv("XDG_RUNTIME_DIR"), home = std::getenv("HOME");
    const std::string tmpdir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("HOME", "/nonexistent-home-of-nobody", 1);
    ::setenv("TMPDIR", temp.c_str(), 1);
    const std::string why = "the folder " + blocked + " belongs to another user or may be written by others";
    for (const bool terminal : {true, false}) {
        SCOPED_TRACE(terminal ? "at a terminal" : "from the desktop");
        shelltest::BoxRecorder boxes;
        EXPECT_FALSE(Start({}, terminal));
        EXPECT_EQ(m_app->GetStartFailure(), "Brellin Zelk cannot start: " + why + ".");
        if (terminal) {
            EXPECT_TRUE(boxes.boxes.empty());
        } else {
            ASSERT_EQ(boxes.boxes.size(), 1u);
            EXPECT_EQ(boxes.boxes[0].text, "Brellin Zelk cannot start: " + why + ".");
        }
        Stop();
    }
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("HOME", home.c_str(), 1);
    tmpdir.empty() ? ::unsetenv("TMPDIR") : ::setenv("TMPDIR", tmpdir.c_str(), 1);
}

// A hand-off the running copy cannot offer is said, not left out in silence, to the copy's user
// and to a later start.
TEST_F(StartupTest, AHandOffThatCannotListenIsSaid)
{
    const std::string socket = CDocumentHandOff::SocketPath();
    ASSERT_EQ(::mkdir(socket.c_str(), 0700), 0) << socket;
    shelltest::BoxRecorder boxes;
    EXPECT_TRUE(Start());
    EXPECT_TRUE(boxes.Saw("Documents of later starts cannot be handed to this copy: " + socket +
                          " is in the way of the socket."));
    // A later start learns it at once, not after waiting for a copy said to be still starting.
    std::string why;
    EXPECT_FALSE(CDocumentHandOff::Send({testutil::MakeTempDir("handoffnote") + "/late.qim"}, &why, 60000));
    EXPECT_EQ(why, "the running copy takes no documents: " + socket + " is in the way of the socket");
    Stop();
    ::rmdir(socket.c_str());
}

// SQLite takes a configuration only while the library is down, which makes
// sqlite3_config the probe of whether an exit shut it down.
bool SQLiteIsDown()
{
    return sqlite3_config(SQLITE_CONFIG_LOG, nullptr, nullptr) == SQLITE_OK;
}

TEST_F(StartupTest, OnlyTheRunningCopyShutsSQLiteDownWhenItExits)
{
    {
        shelltest::BoxRecorder boxes;
        ASSERT_TRUE(Start());
        ASSERT_FALSE(SQLiteIsDown());
        Stop();
    }
    EXPECT_TRUE(SQLiteIsDown());

    // A start refused because another copy runs leaves SQLite to that copy.
    std::map<std::string, std::string> settings;
    DumpTree(HKEY_CURRENT_USER, "Software\\Brellin", &settings); // the registry starts SQLite again
    ASSERT_FALSE(SQLiteIsDown());
    plat::NamedSemaphore first;
    ASSERT_TRUE(first.Create(kZelkSemaphore));
    shelltest::BoxRecorder boxes;
    EXPECT_FALSE(Start());
    Stop();
    EXPECT_FALSE(SQLiteIsDown());
    first.Release();
}

TEST_F(StartupTest, TimerSendsHintsEveryIntervalAndOnRealMoves)
{
    shelltest::BoxRecorder boxes;
    ASSERT_TRUE(Start());
    OpenRecordingDocument();
    UseStationFile();
    EXPECT_DOUBLE_EQ(m_app->m_stationObtained.latitude, 51.5);
    EXPECT_NEAR(m_app->m_stationObtained.longitude, -3.1, 1e-12);
    EXPECT_EQ(Frame()->GetReadoutsBar()->GetControlText(1196), "51.5000\xC2\xB0N\n003.1000\xC2\xB0W");

    Ticks(9);
    EXPECT_TRUE(m_hints.empty());
    Ticks(1);
    EXPECT_EQ(m_hints, (std::vector<intptr_t>{3}));
    m_hints.clear();
    Ticks(20);
    EXPECT_EQ(m_hints, (std::vector<intptr_t>{3, 3}));

    // The countdown pane shows the seconds counter of range I - 1.
    m_hints.clear();
    Ticks(4);
    EXPECT_EQ(Frame()->GetUpdatePane()->maximum(), 9);
    EXPECT_EQ(Frame()->GetUpdatePane()->value(), 3);
    Ticks(6);

    struct Case {
        double km;
        int autoStation;
        int lightning;
        std::vector<intptr_t> hints;
    };
    // A negative distance: the station file is gone, and with it the station's position.
    const Case cases[] = {
        {0.9, 1, 0, {3}},       {1.1, 1, 0, {1, 27, 3}}, {0.0, 0, 1, {27, 5}},
        {-1, 1, 0, {1, 27, 3}}, {-1, 1, 0, {3}},         {0.0, 1, 0, {1, 27, 3}},
    };
    for (const Case& c : cases) {
        m_hints.clear();
        m_app->m_autoStation = c.autoStation;
        m_app->m_lightningEnabled = c.lightning;
        if (c.km < 0)
            std::remove(m_stationFile.c_str());
        else
            PutStationNorth(c.km);
        Ticks(10);
        EXPECT_EQ(m_hints, c.hints) << c.km;
        EXPECT_EQ(m_app->m_stationInUse.enabled, c.km >= 0) << c.km;
    }
}

TEST_F(StartupTest, SuspendedUpdateSkipsThePeriodicWork)
{
    shelltest::BoxRecorder boxes;
    ASSERT_TRUE(Start());
    OpenRecordingDocument();
    UseStationFile();
    m_app->SuspendAutoUpdate();
    EXPECT_EQ(Frame()->GetPaneText(2), "Auto update off");
    EXPECT_FALSE(Enabled(cmd::ToggleAutoUpdate));
    Ticks(25);
    EXPECT_TRUE(m_hints.empty());
    EXPECT_EQ(Frame()->GetSecondsCounter(), 5);
    m_app->ResumeAutoUpdate();
    Ticks(5);
    EXPECT_EQ(m_hints, (std::vector<intptr_t>{3}));

    // With automatic update off the periodic work still runs.
    m_hints.clear();
    m_app->DisableAutoUpdate();
    Ticks(10);
    EXPECT_EQ(m_hints, (std::vector<intptr_t>{3}));
}

TEST_F(StartupTest, NewDefaultSeriesFileRedrawsOnce)
{
    shelltest::BoxRecorder boxes;
    ASSERT_TRUE(Start());
    OpenRecordingDocument();
    UseStationFile();
    const std::string folder = m_app->m_dataFolder + "/Features and series";
    testutil::MakeTempDir();
    std::string cmd = "mkdir -p '" + folder + "'";
    std::string out;
    testutil::RunCommand(cmd, &out);
    testutil::WriteFileText(folder + "/Default.ser", "series");
    Ticks(10);
    EXPECT_EQ(m_hints, (std::vector<intptr_t>{2, 3}));
    m_hints.clear();
    Ticks(10);
    EXPECT_EQ(m_hints, (std::vector<intptr_t>{3}));
}

// The series loaded stays in memory while its file is away or no series is named.
TEST_F(StartupTest, DefaultSeriesStaysWithoutItsFileOrName)
{
    shelltest::BoxRecorder boxes;
    ASSERT_TRUE(Start());
    // Each member told apart by its line colour.
    const std::vector<plat::COLORREF> colours = {1, 2};
    CSeriesOverlay series;
    for (size_t i = 0; i < colours.size(); ++i) {
        CFeatureOverlay feature;
        feature.m_lineColour = colours[i];
        const std::string name = "Member " + std::to_string(i);
        ASSERT_TRUE(feature.SaveByName(name, m_app->m_dataFolder, nullptr));
        series.m_featureNames.push_back(name);
    }
    auto loaded = [&] {
        std::vector<plat::COLORREF> out;
        for (const CFeatureOverlay& f : m_app->GetDefaultSeriesFeatures())
            out.push_back(f.m_lineColour);
        return out;
    };
    std::string path;
    ASSERT_TRUE(series.SaveByName("Kept", m_app->m_dataFolder, &path));
    m_app->m_defaultSeriesName = "Kept";
    bool changed = false;
    ASSERT_TRUE(m_app->LoadDefaultSeries(false, &changed));
    EXPECT_TRUE(changed);
    ASSERT_EQ(loaded(), colours);

    ASSERT_EQ(std::remove(path.c_str()), 0);
    for (const bool onlyIfChanged : {true, false}) {
        changed = true;
        EXPECT_FALSE(m_app->LoadDefaultSeries(onlyIfChanged, &changed));
        EXPECT_FALSE(changed);
        EXPECT_EQ(loaded(), colours);
    }
    m_app->m_defaultSeriesName.clear();
    changed = true;
    EXPECT_TRUE(m_app->LoadDefaultSeries(false, &changed));
    EXPECT_FALSE(changed);
    EXPECT_EQ(loaded(), colours);
}

TEST_F(StartupTest, LockDisablesCommandsAndRefusesToClose)
{
    shelltest::BoxRecorder boxes;
    ASSERT_TRUE(Start());
    boxes.boxes.clear();
    const int lockable[] = {cmd::AppExit,
                            cmd::OverlayTool,
                            cmd::Lock,
                            cmd::ToggleAutoUpdate,
                            cmd::QuorvathAutostart,
                            cmd::SeriesManager,
                            cmd::FeatureManager,
                            cmd::MapOptions,
                            cmd::Configuration,
                            cmd::SetupAssistant,
                            cmd::FilePrintSetup,
                            32918,
                            32920,
                            32921,
                            33277,
                            33276,
                            32857,
                            33052,
                            32911,
                            32910,
                            33011,
                            33009,
                            32957,
                            33027,
                            32832,
                            cmd::Enhance,
                            cmd::CreatePaletteProduct,
                            cmd::Configuration,
                            cmd::SetupAssistant,
                            cmd::OverlayAdjustMode,
                            cmd::ProfileMode};
    for (int id : {cmd::AppExit, cmd::OverlayTool, cmd::Lock, cmd::ToggleAutoUpdate, cmd::QuorvathAutostart})
        EXPECT_TRUE(Enabled(id)) << id;
    EXPECT_FALSE(Enabled(cmd::Unlock));

    m_app->m_lock = TLockState{true, "pw"};
    Frame()->UpdateSecurityPane();
    EXPECT_EQ(Frame()->GetPaneText(4), "Locked");
    for (int id : lockable)
        EXPECT_FALSE(Enabled(id)) << id;
    EXPECT_TRUE(Enabled(cmd::Unlock));
    // The menu items follow.
    for (auto& [id, action] : Frame()->GetActions()) {
        if (id == cmd::Unlock) {
            EXPECT_TRUE(action->isEnabled());
        }
        if (id == cmd::AppExit || id == cmd::Lock) {
            EXPECT_FALSE(action->isEnabled());
        }
    }

    EXPECT_FALSE(Frame()->OnClose());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "You cannot close Zelk while it is locked.");
    EXPECT_EQ(boxes.boxes[0].flags & 0xF0, unsigned(plat::MB_ICONEXCLAMATION));
    EXPECT_FALSE(m_app->IsAutoUpdateSuspended());
    EXPECT_TRUE(Frame()->IsTimerSet());
}

TEST_F(StartupTest, CloseAskedAnsweredNoOrCancelledKeepsRunning)
{
    shelltest::BoxRecorder boxes;
    ASSERT_TRUE(Start());
    OpenRecordingDocument();
    boxes.boxes.clear();
    boxes.replies = {plat::IDNO};
    EXPECT_FALSE(Frame()->OnClose());
    EXPECT_TRUE(boxes.Saw("Are you sure you want to close Zelk?"));
    EXPECT_FALSE(m_app->IsAutoUpdateSuspended());
    EXPECT_TRUE(Frame()->IsTimerSet());

    // Yes to closing, Cancel to saving a modified document.
    m_app->GetDocManager().GetTemplates().back()->GetDocuments().front()->SetModifiedFlag(true);
    boxes.replies = {plat::IDYES, plat::IDCANCEL};
    EXPECT_FALSE(Frame()->OnClose());
    EXPECT_TRUE(Frame()->IsTimerSet());
    EXPECT_FALSE(m_app->IsAutoUpdateSuspended());
    EXPECT_EQ(Frame()->GetPaneText(2), "Auto update on");

    // A confirmed close saves layout and settings, with "First run" cleared.
    m_app->GetDocManager().GetTemplates().back()->GetDocuments().front()->SetModifiedFlag(false);
    boxes.replies = {plat::IDYES};
    EXPECT_TRUE(Frame()->OnClose());
    EXPECT_FALSE(Frame()->IsTimerSet());
    auto zelk = DumpValues(HKEY_CURRENT_USER, kZelkKey);
    EXPECT_EQ(zelk["Workspace"], "TYPE 3");
    EXPECT_EQ(DumpValues(HKEY_CURRENT_USER, kZelkGeneralKey)["First run"], D(0));
}

TEST_F(StartupTest, SessionEndClosesAtIdleWithoutAsking)
{
    shelltest::BoxRecorder boxes;
    ASSERT_TRUE(Start());
    ASSERT_TRUE(Frame()->isVisible());
    // A close that nobody asked for is never carried out by idle time.
    EXPECT_TRUE(m_app->OnIdle(100));
    EXPECT_FALSE(m_app->OnIdle(101));
    EXPECT_TRUE(Frame()->isVisible());

    boxes.boxes.clear();
    // Not within the session manager's request itself, but from the main loop once it is back there.
    bool visibleAfterTheRequest = false;
    EXPECT_TRUE(testutil::RunMainLoopUntil(
        [&] {
            m_app->OnEndSession();
            visibleAfterTheRequest = Frame()->isVisible();
        },
        [&] { return !Frame()->isVisible(); }, 120000));
    EXPECT_TRUE(visibleAfterTheRequest);
    EXPECT_FALSE(boxes.Saw("Are you sure you want to close Zelk?"));
    EXPECT_EQ(DumpValues(HKEY_CURRENT_USER, kZelkKey)["Workspace"], "TYPE 3");
    EXPECT_EQ(DumpValues(HKEY_CURRENT_USER, kZelkGeneralKey)["First run"], D(0));
}

TEST_F(StartupTest, DefaultOverlaysComeFromTheStoredSetAndTheFolderInUse)
{
    ASSERT_TRUE(Start());
    m_app->m_mapOverlaysPath = testutil::MakeTempDir();

    // Stored with an earlier folder and one layer of the user's own.
    COverlays stored;
    stored.SetDefaults();
    stored.m_overlayFolder = "/nowhere/earlier";
    stored.m_majorSpacing = 5.0;
    ASSERT_TRUE(stored.AddOverlay(true, "Rivers", plat::RGB(0, 0, 200), 0, 1).has_value());
    ASSERT_TRUE(stored.WriteRegistry(HKEY_CURRENT_USER, kDefaultOverlaysKey));
    COverlays set;
    EXPECT_TRUE(m_app->CreateDefaultOverlaysKey(&set));
    EXPECT_EQ(set.m_overlayFolder, m_app->m_mapOverlaysPath);
    ASSERT_EQ(set.GetOverlays().size(), 1u);
    EXPECT_EQ(set.GetOverlays()[0].m_overlayName, "Rivers");
    EXPECT_DOUBLE_EQ(set.m_majorSpacing, 5.0);

    // A stored set without its layer list is not mixed into the built-in one.
    HKEY key = nullptr;
    ASSERT_EQ(plat::RegOpenKey(HKEY_CURRENT_USER, kDefaultOverlaysKey, &key), 0);
    ASSERT_EQ(DeleteRegistryKeyTree(&key, "Overlays"), 0);
    plat::RegCloseKey(key);
    COverlays factory;
    factory.SetDefaults();
    factory.LoadDefaults(false);
    COverlays fallback;
    EXPECT_TRUE(m_app->CreateDefaultOverlaysKey(&fallback));
    EXPECT_EQ(fallback.m_overlayFolder, m_app->m_mapOverlaysPath);
    EXPECT_EQ(fallback.GetOverlays().size(), factory.GetOverlays().size());
    EXPECT_DOUBLE_EQ(fallback.m_majorSpacing, factory.m_majorSpacing);
}

TEST_F(StartupTest, SecurityDialogLocksAndUnlocksWithTheExactPassword)
{
    shelltest::App();
    shelltest::BoxRecorder boxes;
    TLockState state;
    {
        CSecurityDlg dlg;
        dlg.SetLockState(&state);
        dlg.SetMessageCaption("Brellin Zelk 11");
        dlg.SetProductName("Zelk");
        dlg.SetMode(7); // anything else is lock
        ASSERT_TRUE(dlg.Create());
        EXPECT_EQ(dlg.windowTitle().toStdString(), "Lock Zelk");
        struct Case {
            const char* password;
            const char* copy;
            const char* message;
        };
        const Case refused[] = {
            {"", "", "Please enter your chosen password in both boxes."},
            {"Secret", "", "Please enter your chosen password in both boxes."},
            {"Secret", "secret", "The password and copy entered did not match. Please enter them again."},
        };
        for (const Case& c : refused) {
            boxes.boxes.clear();
            dlg.PasswordEdit()->setText(c.password);
            dlg.CopyEdit()->setText(c.copy);
            dlg.OnOK();
            ASSERT_EQ(boxes.boxes.size(), 1u);
            EXPECT_EQ(boxes.boxes[0].text, c.message);
            EXPECT_EQ(boxes.boxes[0].caption, "Brellin Zelk 11");
            EXPECT_TRUE(dlg.PasswordEdit()->text().isEmpty());
            EXPECT_FALSE(state.locked);
        }
        dlg.PasswordEdit()->setText("Secret");
        dlg.CopyEdit()->setText("Secret");
        boxes.replies = {plat::IDNO};
        dlg.OnOK();
        EXPECT_FALSE(state.locked);
        EXPECT_EQ(dlg.PasswordEdit()->text().toStdString(), "Secret");
        boxes.replies = {plat::IDYES};
        dlg.OnOK();
        EXPECT_TRUE(state.locked);
        EXPECT_EQ(state.password, "Secret");
        EXPECT_EQ(dlg.GetResult(), plat::IDOK);
    }
    {
        CSecurityDlg dlg;
        dlg.SetLockState(&state);
        dlg.SetProductName("Zelk");
        dlg.SetMode(CSecurityDlg::kUnlock);
        ASSERT_TRUE(dlg.Create());
        EXPECT_EQ(dlg.windowTitle().toStdString(), "Unlock Zelk");
        EXPECT_TRUE(dlg.CopyEdit()->isHidden());
        boxes.boxes.clear();
        dlg.PasswordEdit()->setText("secret");
        dlg.OnOK();
        EXPECT_TRUE(boxes.Saw("The password entered is incorrect. Please try again."));
        EXPECT_TRUE(state.locked);
        dlg.PasswordEdit()->setText("Secret");
        dlg.OnOK();
        EXPECT_FALSE(state.locked);
        EXPECT_EQ(state.password, "Secret");
    }
}

} // namespace

namespace {

TEST_F(StartupTest, CommandLineDocumentOfUnknownTypeIsReported)
{
    shelltest::BoxRecorder boxes;
    ASSERT_TRUE(Start({"/data/pass.qim"}));
    EXPECT_TRUE(boxes.Saw("The document /data/pass.qim could not be opened."));
    // An empty command line opens nothing and says nothing about documents.
    Stop();
    boxes.boxes.clear();
    ASSERT_TRUE(Start());
    for (const auto& b : boxes.boxes)
        EXPECT_EQ(b.text.find("could not be opened"), std::string::npos);
}

} // namespace

namespace {

TEST_F(StartupTest, QuorvathIsNotStartedTwice)
{
    const uint32_t on = 1;
    ASSERT_EQ(WriteRegistryDword(HKEY_CURRENT_USER, kZelkStickyKey, "Autoload Quorvath", &on), 0);
    plat::NamedSemaphore quorvath;
    ASSERT_TRUE(quorvath.Create(kQuorvathSemaphore));
    shelltest::BoxRecorder boxes;
    ASSERT_TRUE(Start());
    ASSERT_EQ(m_app->m_autoloadQuorvath, 1);
    // Quorvath is not installed here, so any attempt would have said so.
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_FALSE(Enabled(cmd::StartQuorvath));
    quorvath.Release();
    EXPECT_TRUE(Enabled(cmd::StartQuorvath));
    Frame()->OnCommand(cmd::StartQuorvath);
    EXPECT_TRUE(boxes.Saw("Quorvath could not be started."));
    Frame()->OnCommand(cmd::OverlayTool);
    EXPECT_TRUE(boxes.Saw("The Veltrax could not be started."));
}

TEST_F(StartupTest, LayoutIsRestoredOrResetByItsFlags)
{
    shelltest::BoxRecorder boxes;
    ASSERT_TRUE(Start());
    Frame()->GetToolBar()->hide();
    ASSERT_TRUE(m_app->SaveWindowLayout());
    const uint32_t left = 40;
    WriteRegistryDword(HKEY_CURRENT_USER, "Software\\Brellin\\Zelk\\Sticky things\\Security", "Left", &left);
    Stop();

    ASSERT_TRUE(Start());
    EXPECT_FALSE(Frame()->GetToolBar()->isVisibleTo(Frame()));
    // Reset (Shift held at start): placements go, bars start as designed.
    Frame()->GetToolBar()->show();
    EXPECT_TRUE(m_app->RestoreWindowLayout(true));
    EXPECT_TRUE(Frame()->isMaximized());
    EXPECT_TRUE(Frame()->GetToolBar()->isVisibleTo(Frame()));
    EXPECT_EQ(DumpValues(HKEY_CURRENT_USER, "Software\\Brellin\\Zelk\\Sticky things\\Security").count("Left"),
              0u);
    Stop();

    // With "Control bars" off the saved bar layout is not applied.
    const uint32_t off = 0;
    WriteRegistryDword(HKEY_CURRENT_USER, kZelkStickyKey, "Control bars", &off);
    ASSERT_TRUE(Start());
    EXPECT_TRUE(Frame()->GetToolBar()->isVisibleTo(Frame()));
}

TEST_F(StartupTest, MDIClientRectanglesConvertToTheScreenAndBack)
{
    ASSERT_TRUE(Start());
    QWidget* client = Frame()->MdiArea()->viewport();
    Frame()->move(37, 23);
    const QPoint origin = client->mapToGlobal(QPoint(0, 0));
    plat::WinRect r{10, 20, 110, 70};
    ASSERT_TRUE(Frame()->MDIClientToScreen(&r));
    EXPECT_EQ(r.left, origin.x() + 10);
    EXPECT_EQ(r.top, origin.y() + 20);
    EXPECT_EQ(r.Width(), 100);
    EXPECT_EQ(r.Height(), 50);
    ASSERT_TRUE(Frame()->ScreenToMDIClient(&r));
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.top, 20);
    EXPECT_EQ(r.right, 110);
    EXPECT_EQ(r.bottom, 70);
    EXPECT_FALSE(Frame()->MDIClientToScreen(nullptr));
    EXPECT_FALSE(Frame()->ScreenToMDIClient(nullptr));
    plat::WinRect client0;
    ASSERT_TRUE(Frame()->GetMDIClientRect(&client0, true));
    plat::WinRect again;
    ASSERT_TRUE(Frame()->GetMDIClientRect(&again, false));
    ASSERT_TRUE(Frame()->MDIClientToScreen(&again));
    EXPECT_EQ(again.left, client0.left);
    EXPECT_EQ(again.bottom, client0.bottom);
}

} // namespace

namespace {

TEST_F(StartupTest, AfterANormalExitTheHiveFilesAloneHoldEverySetting)
{
    {
        shelltest::BoxRecorder boxes;
        ASSERT_TRUE(Start());
        m_app->m_updateInterval = 17;
        m_app->m_autoOverlay = 0;
        boxes.replies = {plat::IDYES};
        ASSERT_TRUE(Frame()->OnClose());
        Stop();
    }
    // Only the hive files go to a new folder, the way a user copies them.
    const std::string original = plat::RegistryFolder();
    const std::string copy = testutil::MakeTempDir("hivecopy");
    for (const char* name : {"HKCU.db", "HKLM.db"}) {
        const std::string path = original + "/" + name;
        EXPECT_FALSE(plat::FileExists(path + "-wal")) << name << " still has its write-ahead log";
        testutil::WriteFileBytes(copy + "/" + name, testutil::ReadFileBytes(path));
    }

    std::map<std::string, std::string> kept, copied;
    DumpTree(HKEY_CURRENT_USER, "Software\\Brellin", &kept);
    const std::string old = std::getenv("BRELLIN_CONFIG_DIR");
    plat::RegistryCloseHives();
    setenv("BRELLIN_CONFIG_DIR", copy.c_str(), 1);
    DumpTree(HKEY_CURRENT_USER, "Software\\Brellin", &copied);
    plat::RegistryCloseHives();
    setenv("BRELLIN_CONFIG_DIR", old.c_str(), 1);

    EXPECT_EQ(kept, copied);
    EXPECT_EQ(copied["Software\\Brellin\\Zelk\\General|Update interval"], D(17));
    EXPECT_EQ(copied["Software\\Brellin\\Zelk\\Sticky things|Auto overlay"], D(0));
    EXPECT_EQ(copied["Software\\Brellin\\Zelk|Workspace"], "TYPE 3");
}

} // namespace

namespace {

plat::Document* OpenDocumentOf(COstrelApp& app, const std::string& path)
{
    for (const auto& t : app.GetDocManager().GetTemplates())
        for (plat::Document* d : t->GetDocuments())
            if (d->GetPathName() == path)
                return d;
    return nullptr;
}

TEST_F(StartupTest, ALaterStartHandsItsDocumentToTheRunningCopy)
{
    shelltest::BoxRecorder boxes;
    ASSERT_TRUE(Start());
    m_app->GetDocManager().AddDocTemplate(shelltest::MakeRecordingTemplate(&m_hints));
    const std::string folder = testutil::MakeTempDir("handoff");
    // Both go to the only template here, which takes any file.
    const std::string pass = folder + "/pass.tst", notes = folder + "/notes.txt";
    testutil::WriteFileText(pass, "x");
    testutil::WriteFileText(notes, "x");

    // Only this user may connect to the running copy.
    struct stat st {};
    ASSERT_EQ(::lstat(CDocumentHandOff::SocketPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u);

    // The later start blocks until the running copy has taken the paths; the
    // running copy answers from its event loop, run here meanwhile.
    std::atomic<bool> done{false};
    bool sent = false;
    std::string why;
    std::thread later([&] {
        sent = CDocumentHandOff::Send({pass, notes}, &why);
        done = true;
    });
    // The loop runs until the later start is done, however long it waits to be scheduled: the
    // events it waits on are served only here. (The bound only keeps a hang from running forever.)
    testutil::ServeEventsUntil([&] { return done.load(); });
    later.join();
    QApplication::processEvents();
    ASSERT_TRUE(sent) << why;
    EXPECT_NE(OpenDocumentOf(*m_app, pass), nullptr);
    EXPECT_NE(OpenDocumentOf(*m_app, notes), nullptr);

    // Documents dropped on the main window open the same way.
    testutil::WriteFileText(folder + "/dropped.tst", "x");
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(folder + "/dropped.tst"))});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Frame(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Frame(), &drop);
    EXPECT_NE(OpenDocumentOf(*m_app, folder + "/dropped.tst"), nullptr);
    QMimeData web;
    web.setUrls({QUrl("https://example.org/pass.qim")});
    QDragEnterEvent refused(QPoint(5, 5), Qt::CopyAction, &web, Qt::LeftButton, Qt::NoModifier);
    refused.ignore();
    QApplication::sendEvent(Frame(), &refused);
    EXPECT_FALSE(refused.isAccepted());

    // Once the program has ended nobody takes documents any more.
    Stop();
    EXPECT_FALSE(CDocumentHandOff::Send({pass}, &why));
}

TEST(DocumentHandOffRequest, OnlyWholeListsOfAbsolutePathsAreTaken)
{
    struct Case {
        std::string request;
        bool taken;
        size_t count;
    };
    std::string many;
    for (size_t i = 0; i <= CDocumentHandOff::kMaxPaths; ++i)
        many += "/d/" + std::to_string(i) + ".qim\n";
    const Case cases[] = {
        {"/d/a.qim\n\n", true, 1},
        {"/d/a.qim\n/d/b c.qam\n\n", true, 2},
        {"/d/a.qim\n", false, 0},                    // not ended
        {"\n", false, 0},                            // nothing
        {"a.qim\n\n", false, 0},                     // relative
        {"/d/a.qim\n\nmore\n", false, 0},            // after the end
        {"/d/a\x01.qim\n\n", false, 0},              // control character
        {"/d/a\xC2\x85.qim\n\n", false, 0},          // a C1 control character (next line)
        {"/d/caf\xC3\xA9\xC2\xA0.qim\n\n", true, 1}, // letters and spaces of UTF-8
        {"/" + std::string(5000, 'a') + "\n\n", false, 0},
        {many + "\n", false, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::string> paths;
        EXPECT_EQ(CDocumentHandOff::ParseRequest(c.request, &paths), c.taken) << c.request.substr(0, 40);
        if (c.taken) {
            EXPECT_EQ(paths.size(), c.count);
        }
    }
}

// A name is shown on one line of a terminal whatever its bytes: controls, the line and
// paragraph separators and bytes that are no UTF-8 become escapes; characters stay.
TEST(DocumentHandOffRequest, NamesAreShownWithoutWhatSteersATerminal)
{
    const std::pair<std::string, std::string> cases[] = {
        {"/d/caf\xC3\xA9 \xF0\x9F\x98\x80.qim", "/d/caf\xC3\xA9 \xF0\x9F\x98\x80.qim"},
        {"/d/a\nb", "/d/a\\nb"},
        {"/d/a\x1B[2J", "/d/a\\x1B[2J"},
        {"/d/a\x7F", "/d/a\\x7F"},
        {"/d/a\xC2\x85"
         "b",
         "/d/a\\u0085b"}, // next line, C1
        {"/d/a\xC2\x9B"
         "2J",
         "/d/a\\u009B2J"}, // control sequence introducer, C1
        {"/d/a\x9B"
         "2J",
         "/d/a\\x9B2J"}, // the same as a byte of its own
        {"/d/a\x85"
         "b",
         "/d/a\\x85b"},
        {"/d/a\xE2\x80\xA8"
         "b",
         "/d/a\\u2028b"}, // line separator
        {"/d/a\xE2\x80\xA9"
         "b",
         "/d/a\\u2029b"},                            // paragraph separator
        {"/d/a\xE2\x80", "/d/a\\xE2\\x80"},          // cut short
        {"/d/a\xC0\xAF", "/d/a\\xC0\\xAF"},          // an overlong slash
        {"/d/a\xED\xA0\x80", "/d/a\\xED\\xA0\\x80"}, // a surrogate
        // No character starts with 0xF5 to 0xFF: the bytes after one are shown as bytes too.
        {"/d/a\xF8\x9B\x9B"
         "31m.qim",
         "/d/a\\xF8\\x9B\\x9B31m.qim"},
        {"/d/a\xF5\x80\x80\x80", "/d/a\\xF5\\x80\\x80\\x80"},
        {"/d/a\xF8\x90\x80\x80", "/d/a\\xF8\\x90\\x80\\x80"}, // taken for a lead: U+10000, its 0x90 raw
        {"/d/a\xFF\xC3\xA9", "/d/a\\xFF\xC3\xA9"},
        {"/d/a\xF4\x90\x80\x80", "/d/a\\xF4\\x90\\x80\\x80"}, // above U+10FFFF
        {"/d/a\xF0\x8F\xBF\xBF", "/d/a\\xF0\\x8F\\xBF\\xBF"}, // an overlong U+FFFF
        {"/d/a\xF4\x8F\xBF\xBF", "/d/a\xF4\x8F\xBF\xBF"},     // U+10FFFF, the last
        // The bidirectional embeddings, overrides and isolates; their neighbours stay.
        {"/d/a\xE2\x80\xAE"
         "gpj.qim",
         "/d/a\\u202Egpj.qim"},
        {"/d/a\xE2\x80\xAA\xE2\x80\xAF", "/d/a\\u202A\xE2\x80\xAF"},
        {"/d/a\xE2\x81\xA6\xE2\x81\xA9\xE2\x81\xAA", "/d/a\\u2066\\u2069\xE2\x81\xAA"},
    };
    for (const auto& [name, shown] : cases)
        EXPECT_EQ(CDocumentHandOff::Shown(name), shown) << name;
}

} // namespace
