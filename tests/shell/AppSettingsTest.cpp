// Settings of the application without a window: clamps, older value names,
// station position encoding, lightning ramp, migration and the lock state.
#include "shell/AppSettings.h"

#include "ShellTestApp.h"
#include "common/TestUtil.h"
#include "core/Registry.h"
#include "core/TextFunctions.h"
#include "navigation/SatelliteSettings.h"
#include "overlays/FeatureOverlay.h"
#include "overlays/RangeRing.h"
#include "platform/base/Registry.h"
#include "shell/LockState.h"
#include "shell/StationPosition.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using plat::HKEY_CURRENT_USER;

const char* const kMarker = kZelkStationMarkerKey;

class AppSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("HOME", (testutil::ScratchDir() + "/home").c_str(), 1);
        shelltest::ClearRegistry();
    }
    void PutDword(const char* key, const char* name, uint32_t v)
    {
        WriteRegistryDword(HKEY_CURRENT_USER, key, name, &v);
    }
    void PutText(const char* key, const char* name, const std::string& v)
    {
        WriteRegistryString(HKEY_CURRENT_USER, key, name, &v);
    }
    uint32_t GetDword(const char* key, const char* name)
    {
        uint32_t v = 0xDEAD;
        ReadRegistryDword(HKEY_CURRENT_USER, key, name, &v, 0xDEAD);
        return v;
    }
    bool Exists(const char* key, const char* name)
    {
        plat::HKEY k = nullptr;
        if (OpenRegistryKey(HKEY_CURRENT_USER, key, &k, nullptr, false) != 0)
            return false;
        const bool e = RegistryValueExists(&k, name);
        plat::RegCloseKey(k);
        return e;
    }
};

TEST_F(AppSettingsTest, ClampsKeepStoredValuesInRange)
{
    struct Case {
        uint32_t interval, window, threads;
        int wantInterval, wantWindow, wantThreads;
    };
    const int cpus = ProcessorCount();
    const Case cases[] = {{2, 0, 0, 5, 1, 1}, {600, 61, 1000, 60, 60, cpus}, {30, 2, 1, 30, 2, 1}};
    for (const Case& c : cases) {
        PutDword(kZelkGeneralKey, "Update interval", c.interval);
        PutDword(kZelkGeneralKey, "Lightning window", c.window);
        PutDword(kZelkGeneralKey, "Worker threads", c.threads);
        COstrelAppSettings s;
        s.LoadSettings();
        EXPECT_EQ(s.m_updateInterval, c.wantInterval) << c.interval;
        EXPECT_EQ(s.m_lightningWindow, c.wantWindow) << c.window;
        EXPECT_EQ(s.m_workerThreads, c.wantThreads) << c.threads;
    }
}

TEST_F(AppSettingsTest, FixedPositionSwitchesTheFileOff)
{
    PutDword(kZelkGeneralKey, "Fixed station position", 1);
    PutDword(kZelkGeneralKey, "Station position from file", 1);
    COstrelAppSettings s;
    s.LoadSettings();
    EXPECT_EQ(s.m_stationPositionFromFile, 0);
}

TEST_F(AppSettingsTest, StationPositionIsStoredAsAbsoluteTextsAndHemisphereFlags)
{
    {
        COstrelAppSettings s;
        s.LoadSettings();
        s.m_stationObtained.latitude = -12.5;
        s.m_stationObtained.longitude = -3.25;
        s.SaveSettings();
    }
    std::string lat, lon;
    ReadRegistryString(HKEY_CURRENT_USER, kZelkGeneralKey, "Station latitude", &lat, "");
    ReadRegistryString(HKEY_CURRENT_USER, kZelkGeneralKey, "Station longitude", &lon, "");
    EXPECT_EQ(lat, "12.5000");
    EXPECT_EQ(lon, "3.2500");
    EXPECT_EQ(GetDword(kZelkGeneralKey, "Station latitude North"), 0u);
    EXPECT_EQ(GetDword(kZelkGeneralKey, "Station longitude East"), 0u);
    COstrelAppSettings again;
    again.LoadSettings();
    EXPECT_DOUBLE_EQ(again.m_stationObtained.latitude, -12.5);
    EXPECT_DOUBLE_EQ(again.m_stationObtained.longitude, -3.25);
}

TEST_F(AppSettingsTest, OlderValueNamesAreTakenOverAndRemoved)
{
    PutDword(kZelkGeneralKey, "GpsManualLatitude", 51500);
    PutDword(kZelkGeneralKey, "GpsManualLatitudeNorth", 1);
    PutDword(kZelkGeneralKey, "AutoOps", 0);
    PutText(kZelkPathsKey, "Lastopen", "/data/old images");
    PutDword(kZelkStickyKey, "Auto reference points", 0);
    PutText(kZelkStickyKey, "Reference points name", "Coast");
    COstrelAppSettings s;
    s.LoadSettings();
    EXPECT_DOUBLE_EQ(s.m_stationObtained.latitude, 51.5);
    EXPECT_EQ(s.m_autoUpdate, 0);
    EXPECT_EQ(s.m_documentsPath, "/data/old images");
    EXPECT_EQ(s.m_pointsFeaturesVisible, 0);
    EXPECT_EQ(s.m_defaultSeriesName, "Coast");
    for (const char* gone : {"GpsManualLatitude", "GpsManualLatitudeNorth", "AutoOps"})
        EXPECT_FALSE(Exists(kZelkGeneralKey, gone)) << gone;
    EXPECT_FALSE(Exists(kZelkPathsKey, "Lastopen"));
    EXPECT_FALSE(Exists(kZelkStickyKey, "Reference points name"));
    // The two values whose older name only gives the default exist at once.
    EXPECT_EQ(GetDword(kZelkStickyKey, "Points features visible"), 0u);
    std::string series;
    ReadRegistryString(HKEY_CURRENT_USER, kZelkStickyKey, "Default series name", &series, "");
    EXPECT_EQ(series, "Coast");
}

// The station marker's look: the program's own defaults on a first start,
// stored under "Sticky things\Station" and read back as saved.
TEST_F(AppSettingsTest, StationMarkerStartsOrangeAndRoundTrips)
{
    {
        COstrelAppSettings s;
        s.LoadSettings();
        const CFeatureOverlay& m = *s.m_stationMarker;
        EXPECT_EQ(m.m_markerColour, 0x62CCFFu);
        EXPECT_EQ(m.m_markerSymbol, 4);
        EXPECT_EQ(m.m_labelColour, 0x62CCFFu);
        EXPECT_TRUE(m.m_labelsEnabled);
        EXPECT_FALSE(m.m_rangeRingsEnabled);
        // Written back at once, where the marker keeps itself.
        EXPECT_EQ(GetDword(kMarker, "Marker colour"), 0x62CCFFu);
        EXPECT_EQ(GetDword(kMarker, "Marker symbol"), 4u);
        EXPECT_EQ(GetDword(kMarker, "Label colour"), 0x62CCFFu);

        CFeatureOverlay& w = *s.m_stationMarker;
        w.m_markerColour = 0x00FF00;
        w.m_markerSymbol = 7;
        w.m_labelFont = "DejaVu Sans";
        w.m_labelSize = 12;
        w.m_labelItalic = true;
        w.m_rangeRingsEnabled = true;
        w.m_rangeRingUnits = CFeatureOverlay::unitNauticalMiles;
        CRangeRing ring;
        ring.m_radius = 250.5;
        ring.m_colour = 0x0000FF;
        ring.m_width = 2;
        w.m_rangeRings = {ring, ring};
        w.m_rangeRings[1].m_radius = 500;
        ASSERT_TRUE(s.SaveSettings());
    }
    // Another program's look of the marker, as that program stores it.
    CFeatureOverlay stored;
    ASSERT_TRUE(stored.ReadRegistry(HKEY_CURRENT_USER, kMarker, true));
    EXPECT_EQ(stored.m_markerColour, 0x00FF00u);
    EXPECT_EQ(stored.m_markerSymbol, 7);
    EXPECT_EQ(stored.m_labelFont, "DejaVu Sans");
    EXPECT_EQ(stored.m_labelSize, 12);
    EXPECT_TRUE(stored.m_labelItalic);
    ASSERT_EQ(stored.m_rangeRings.size(), 2u);
    EXPECT_DOUBLE_EQ(stored.m_rangeRings[0].m_radius, 250.5);
    EXPECT_DOUBLE_EQ(stored.m_rangeRings[1].m_radius, 500.0);
    EXPECT_EQ(stored.m_rangeRings[1].m_colour, 0x0000FFu);

    COstrelAppSettings again;
    again.LoadSettings();
    EXPECT_TRUE(again.m_stationMarker->IsEqual(stored));

    // Only what changed here goes back: a ring less, and the label size that
    // another program changed meanwhile stays.
    PutDword(kMarker, "Label size", 20);
    again.m_stationMarker->m_rangeRings.pop_back();
    ASSERT_TRUE(again.SaveSettings());
    ASSERT_TRUE(stored.ReadRegistry(HKEY_CURRENT_USER, kMarker, true));
    EXPECT_EQ(stored.m_labelSize, 20);
    ASSERT_EQ(stored.m_rangeRings.size(), 1u);
    EXPECT_DOUBLE_EQ(stored.m_rangeRings[0].m_radius, 250.5);
}

// Earlier versions kept the marker's look under "General": each value found
// there moves into the marker and is gone from "General"; a value the
// marker's own key already holds stays as it is.
TEST_F(AppSettingsTest, OlderStationMarkerValuesMoveIntoTheMarker)
{
    PutDword(kZelkGeneralKey, "Station marker colour", 0x0000FF);
    PutDword(kZelkGeneralKey, "Station marker symbol", 2);
    PutDword(kZelkGeneralKey, "Station label enabled", 0);
    PutDword(kZelkGeneralKey, "Station label colour", 0x00FF00);
    PutText(kZelkGeneralKey, "Station label font", "Liberation Serif");
    PutDword(kZelkGeneralKey, "Station label size", 11);
    PutDword(kZelkGeneralKey, "Station label bold", 1);
    PutDword(kZelkGeneralKey, "Station label italic", 0);
    PutDword(kZelkGeneralKey, "Station label underline", 1);
    PutDword(kMarker, "Marker symbol", 6);
    COstrelAppSettings s;
    s.LoadSettings();
    const CFeatureOverlay& m = *s.m_stationMarker;
    EXPECT_EQ(m.m_markerColour, 0x0000FFu);
    EXPECT_EQ(m.m_markerSymbol, 6);
    EXPECT_FALSE(m.m_labelsEnabled);
    EXPECT_EQ(m.m_labelColour, 0x00FF00u);
    EXPECT_EQ(m.m_labelFont, "Liberation Serif");
    EXPECT_EQ(m.m_labelSize, 11);
    EXPECT_TRUE(m.m_labelBold);
    EXPECT_FALSE(m.m_labelItalic);
    EXPECT_TRUE(m.m_labelUnderline);
    for (const char* gone : {"Station marker colour", "Station marker symbol", "Station label enabled",
                             "Station label colour", "Station label font", "Station label size",
                             "Station label bold", "Station label italic", "Station label underline"})
        EXPECT_FALSE(Exists(kZelkGeneralKey, gone)) << gone;
    EXPECT_EQ(GetDword(kMarker, "Marker colour"), 0x0000FFu);
    EXPECT_EQ(GetDword(kMarker, "Marker symbol"), 6u);
    EXPECT_EQ(GetDword(kMarker, "Labels enabled"), 0u);
    EXPECT_EQ(GetDword(kMarker, "Label underline"), 1u);
    std::string font;
    ReadRegistryString(HKEY_CURRENT_USER, kMarker, "Label font", &font, "");
    EXPECT_EQ(font, "Liberation Serif");

    // One older value alone: the rest keep the program's defaults.
    shelltest::ClearRegistry();
    PutDword(kZelkGeneralKey, "Station label size", 9);
    COstrelAppSettings one;
    one.LoadSettings();
    EXPECT_EQ(one.m_stationMarker->m_labelSize, 9);
    EXPECT_EQ(one.m_stationMarker->m_markerColour, 0x62CCFFu);
    EXPECT_EQ(one.m_stationMarker->m_markerSymbol, 4);
    EXPECT_FALSE(Exists(kZelkGeneralKey, "Station label size"));
}

TEST_F(AppSettingsTest, LightningRampRunsBetweenTheTwoColours)
{
    COstrelAppSettings s;
    s.m_lightningColour1 = 0xFF00FF;
    s.m_lightningColour2 = 0x9A669A;
    const std::pair<int, size_t> sizes[] = {{1, 6}, {2, 12}, {3, 15}, {10, 20}};
    for (auto [window, count] : sizes) {
        s.m_lightningWindow = window;
        ASSERT_TRUE(s.BuildLightningPalette());
        ASSERT_EQ(s.m_lightningPalette.size(), count);
        EXPECT_EQ(s.m_lightningPalette.front(), 0xFF00FFu);
        EXPECT_EQ(s.m_lightningPalette.back(), 0x9A669Au);
    }
    // Colour 1 of 12: each channel c1 + trunc(1/11 * (c2 - c1)).
    s.m_lightningWindow = 2;
    s.BuildLightningPalette();
    EXPECT_EQ(s.m_lightningPalette[1], static_cast<uint32_t>((0xFF - 9) | (9 << 8) | ((0xFF - 9) << 16)));
}

TEST_F(AppSettingsTest, MigrationCopiesOnceAndRemovesTheOldKey)
{
    PutText("Software\\Brellin\\OstrelState\\Paths", "HRPT path", "/archive/hrpt");
    PutDword("Software\\Brellin\\OstrelState", "Flag", 7);
    EXPECT_TRUE(
        COstrelAppSettings::MigrateRegistryKey("Software\\Brellin\\OstrelState", kZelkKey, "Migrated"));
    EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, "Software\\Brellin\\OstrelState"));
    EXPECT_EQ(GetDword(kZelkKey, "Migrated"), 1u);
    EXPECT_EQ(GetDword(kZelkKey, "Flag"), 7u);
    std::string hrpt;
    ReadRegistryString(HKEY_CURRENT_USER, kZelkPathsKey, "HRPT path", &hrpt, "");
    EXPECT_EQ(hrpt, "/archive/hrpt");

    // A reappearing old key is neither copied nor deleted.
    PutDword("Software\\Brellin\\OstrelState", "Flag", 9);
    EXPECT_FALSE(
        COstrelAppSettings::MigrateRegistryKey("Software\\Brellin\\OstrelState", kZelkKey, "Migrated"));
    EXPECT_TRUE(RegistryKeyExists(HKEY_CURRENT_USER, "Software\\Brellin\\OstrelState"));
    EXPECT_EQ(GetDword(kZelkKey, "Flag"), 7u);
    // Nothing to migrate answers true.
    EXPECT_TRUE(COstrelAppSettings::MigrateRegistryKey("Software\\Brellin\\Nothing", kZelkKey, "Migrated"));
}

TEST_F(AppSettingsTest, StationPositionTextFromFixedSettingsOrFile)
{
    COstrelAppSettings s;
    s.m_fixedStationPosition = 1;
    s.m_heldLatitude = -12.5;
    s.m_heldLongitude = 3.25;
    std::string text;
    EXPECT_TRUE(s.GetStationPositionText(&text));
    EXPECT_EQ(text, "-12.5000,3.2500,N,E");

    // The file's first line, as far as a position's line reaches.
    s.m_fixedStationPosition = 0;
    s.m_gpsSourceFilePath = testutil::MakeTempDir() + "/GNSS.txt";
    EXPECT_FALSE(s.ReadStationPositionFile(&text));
    EXPECT_EQ(text, "Not available");
    testutil::WriteFileText(s.m_gpsSourceFilePath, "");
    EXPECT_TRUE(s.ReadStationPositionFile(&text));
    EXPECT_EQ(text, "");
    testutil::WriteFileText(s.m_gpsSourceFilePath, "51.5,3.1,N,W\r\nsecond line\n");
    EXPECT_TRUE(s.ReadStationPositionFile(&text));
    EXPECT_EQ(text, "51.5,3.1,N,W");
    testutil::WriteFileText(s.m_gpsSourceFilePath, "51.5,3.1,N,W");
    EXPECT_TRUE(s.ReadStationPositionFile(&text));
    EXPECT_EQ(text, "51.5,3.1,N,W");
    testutil::WriteFileText(s.m_gpsSourceFilePath, std::string(4 << 20, '5') + "\n");
    EXPECT_FALSE(s.ReadStationPositionFile(&text));
    EXPECT_EQ(text, "Not available");
    // A pipe nobody writes to answers at once instead of holding the window.
    const std::string pipe = testutil::MakeTempDir() + "/gps.fifo";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    s.m_gpsSourceFilePath = pipe;
    EXPECT_TRUE(s.ReadStationPositionFile(&text));
    EXPECT_EQ(text, "");

    // Without a fixed position the text is the file's first line, whatever it holds; a file
    // that cannot be read gives none, even with a position set on the Station page.
    const std::string file = testutil::MakeTempDir() + "/GNSS.txt";
    s.m_gpsSourceFilePath = file;
    struct Case {
        const char* content;
        bool result;
        const char* text;
    } cases[] = {
        {nullptr, false, "Not available"},
        {"", true, ""},
        {"no fix\n", true, "no fix"},
        {"51.5,3.1,N,W\n", true, "51.5,3.1,N,W"},
    };
    for (const Case& c : cases) {
        std::remove(file.c_str());
        if (c.content)
            testutil::WriteFileText(file, c.content);
        EXPECT_EQ(s.GetStationPositionText(&text), c.result) << (c.content ? c.content : "no file");
        EXPECT_EQ(text, c.text) << (c.content ? c.content : "no file");
    }
}

// Other programs change the settings while this one runs: only what was
// changed here since reading goes back, but for the lock state, which every
// save writes.
TEST_F(AppSettingsTest, SavingWritesOnlyWhatWasChangedHere)
{
    COstrelAppSettings s;
    s.LoadSettings();
    PutText(kZelkPathsKey, "Map overlays path", "/other/overlays");
    PutDword(kZelkGeneralKey, "Update interval", 42);
    PutDword(kZelkStickyKey, "Auto overlay", 0);
    PutText(kZelkGeneralKey, "State name", "other");
    s.m_stationTitle = "Dundee";
    s.m_updateInterval = 20;
    s.SaveSettings();
    std::string text;
    ReadRegistryString(HKEY_CURRENT_USER, kZelkPathsKey, "Map overlays path", &text, "");
    EXPECT_EQ(text, "/other/overlays");
    EXPECT_EQ(GetDword(kZelkStickyKey, "Auto overlay"), 0u);
    ReadRegistryString(HKEY_CURRENT_USER, kZelkGeneralKey, "State name", &text, "");
    EXPECT_EQ(text, ScrambleText(""));
    PutDword(kZelkGeneralKey, "State", 1);
    s.SaveSettings();
    EXPECT_EQ(GetDword(kZelkGeneralKey, "State"), kUnlockedStateValue);
    ReadRegistryString(HKEY_CURRENT_USER, kZelkPathsKey, "Station title", &text, "");
    EXPECT_EQ(text, "Dundee");
    EXPECT_EQ(GetDword(kZelkGeneralKey, "Update interval"), 20u);

    // A value written once is not written again unless it changes again.
    PutText(kZelkPathsKey, "Station title", "Other");
    s.SaveSettings();
    ReadRegistryString(HKEY_CURRENT_USER, kZelkPathsKey, "Station title", &text, "");
    EXPECT_EQ(text, "Other");
}

// The first start stores the temporary folder under $TMPDIR in the settings; a later start
// keeps it whatever $TMPDIR then says, as the README tells.
TEST_F(AppSettingsTest, FirstStartStoresTheTemporaryFolderAndLaterStartsKeepIt)
{
    const std::string first = testutil::MakeTempDir("tmp1"), later = testutil::MakeTempDir("tmp2");
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    const std::string mine = first + "/Brellin Zelk-" + std::to_string(::geteuid());
    setenv("TMPDIR", first.c_str(), 1);
    {
        COstrelAppSettings s;
        s.LoadSettings();
        EXPECT_EQ(s.m_temporaryPath, mine);
        s.SaveSettings();
    }
    std::string stored;
    ReadRegistryString(HKEY_CURRENT_USER, kZelkPathsKey, "Temporary path", &stored, "");
    EXPECT_EQ(stored, mine);
    setenv("TMPDIR", later.c_str(), 1);
    {
        COstrelAppSettings s;
        s.LoadSettings();
        EXPECT_EQ(s.m_temporaryPath, mine);
    }
    if (old)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    std::filesystem::remove_all(mine);
}

// The temporary folder is the user's own: a private folder per user, never
// one every user of the machine shares or one somebody else made.
TEST_F(AppSettingsTest, TemporaryFolderIsPrivateToTheUser)
{
    const std::string temp = testutil::MakeTempDir("tmp");
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    setenv("TMPDIR", temp.c_str(), 1);
    const std::string mine = temp + "/Brellin Zelk-" + std::to_string(::geteuid());
    auto load = [](COstrelAppSettings& s) {
        s.LoadSettings();
        return s.m_temporaryPath;
    };
    auto mode = [](const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    };
    {
        // The shared folder an earlier version stored gives way to the user's own.
        PutText(kZelkPathsKey, "Temporary path", temp + "/Brellin Zelk");
        COstrelAppSettings s;
        EXPECT_EQ(load(s), mine);
        EXPECT_EQ(mode(mine), 0700u);
        EXPECT_EQ(s.m_pathDefaults.temporary, mine);
    }
    {
        // One left open to others is closed.
        ASSERT_EQ(::chmod(mine.c_str(), 0777), 0);
        COstrelAppSettings s;
        EXPECT_EQ(load(s), mine);
        EXPECT_EQ(mode(mine), 0700u);
    }
    struct Taken {
        const char* what;
        std::function<void()> make;
    };
    std::vector<Taken> taken = {
        {"a link to somebody's folder", [&] { ASSERT_EQ(::symlink(temp.c_str(), mine.c_str()), 0); }},
        {"a file", [&] { testutil::WriteFileText(mine, "x"); }},
    };
    // Only root can give a folder to another user.
    if (::geteuid() == 0)
        taken.push_back({"another user's folder", [&] {
                             ASSERT_EQ(::mkdir(mine.c_str(), 0777), 0);
                             ASSERT_EQ(::chown(mine.c_str(), 65534, 65534), 0);
                         }});
    for (const Taken& t : taken) {
        SCOPED_TRACE(t.what);
        std::filesystem::remove_all(mine);
        t.make();
        std::string session;
        {
            COstrelAppSettings s;
            session = load(s);
            ASSERT_NE(session, mine);
            EXPECT_EQ(session.rfind(mine + "-", 0), 0u) << session;
            EXPECT_EQ(mode(session), 0700u);
            // The next start tries the user's own folder again.
            s.SaveSettings();
            std::string stored;
            ReadRegistryString(HKEY_CURRENT_USER, kZelkPathsKey, "Temporary path", &stored, "");
            EXPECT_EQ(stored, mine);
        }
        // The empty session folder goes when the program ends.
        EXPECT_FALSE(std::filesystem::exists(session));
    }
    std::filesystem::remove_all(mine);
    if (old)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

TEST(StationPositionText, Parsing)
{
    struct Case {
        const char* text;
        bool valid;
        double lat, lon;
    };
    const Case cases[] = {
        {"51.5,3.1,N,W", true, 51.5, -3.1},
        {"51.5,3.1", true, 51.5, 3.1},
        {"51.5", false, 400, -400},
        {"", false, 400, -400},
        {"12.5,3.25,s,e", true, -12.5, 3.25},
        {",1,2", false, 400, -400},
        {"Not available", false, 400, -400},
        // Two numbers are a position only on the globe; a longitude past a
        // half turn is the meridian it names.
        {"95.0,200.0,N,E", false, 400, -400},
        {"90,180,S,W", true, -90, -180},
        {"51.5,180.5,N,E", true, 51.5, -179.5},
        {"51.5,200,N,W", true, 51.5, 160},
        {"10,-350", true, 10, 10},
        {"-90.01,3,N,E", false, 400, -400},
        {"nan,3,N,E", false, 400, -400},
    };
    for (const Case& c : cases) {
        double lat = 0, lon = 0;
        EXPECT_EQ(ParseStationPositionText(c.text, &lat, &lon), c.valid) << c.text;
        if (c.valid) {
            EXPECT_DOUBLE_EQ(lat, c.lat) << c.text;
            EXPECT_DOUBLE_EQ(lon, c.lon) << c.text;
        } else {
            EXPECT_EQ(lat, 400.0) << c.text;
            EXPECT_EQ(lon, -400.0) << c.text;
        }
    }
}

// A save is all or nothing: a write that fails (a full disk) or a program
// killed at any value leaves every value of the save before, and the failure
// is reported; the values not written stay to be written by the next save.
TEST_F(AppSettingsTest, SaveIsAllOrNothing)
{
    const auto stored = [&](const char* key, const char* name) {
        std::string v;
        ReadRegistryString(HKEY_CURRENT_USER, key, name, &v, "");
        return v;
    };
    const auto expectOld = [&] {
        EXPECT_EQ(stored(kZelkStickyKey, "Default series name"), "Old series");
        EXPECT_EQ(stored(kZelkPathsKey, "Documents path"), "/old/documents");
        EXPECT_EQ(stored(kZelkPathsKey, "Station title"), "Old station");
        EXPECT_EQ(GetDword(kZelkGeneralKey, "Update interval"), 10u);
        EXPECT_EQ(GetDword(kMarker, "Marker colour"), 0x62CCFFu);
    };
    const auto change = [](COstrelAppSettings& s) {
        s.m_defaultSeriesName = "New series";
        s.m_documentsPath = "/new/documents";
        s.m_stationTitle = "New station";
        s.m_updateInterval = 20;
        s.m_stationMarker->m_markerColour = 0x0000FF;
    };
    // In the process of its own that the kill ends, in the hives of the test that started it: the
    // save of the changes, killed before the given value is written.
    if (const char* killAt = std::getenv("ZELK_SAVE_KILLED_AT")) {
        plat::RegistryCloseHives();
        ::setenv("BRELLIN_CONFIG_DIR", std::getenv("ZELK_SAVE_KILLED_HIVES"), 1);
        COstrelAppSettings s;
        s.LoadSettings();
        change(s);
        int n = 0;
        COstrelAppSettings::s_beforeValueWrite = [&n, at = std::atoi(killAt)](const std::string&) {
            if (++n == at)
                ::kill(::getpid(), SIGKILL);
            return true;
        };
        s.SaveSettings();
        std::_Exit(3);
    }
    const auto seed = [] {
        shelltest::ClearRegistry();
        COstrelAppSettings s;
        s.LoadSettings();
        s.m_defaultSeriesName = "Old series";
        s.m_documentsPath = "/old/documents";
        s.m_stationTitle = "Old station";
        s.m_updateInterval = 10;
        ASSERT_TRUE(s.SaveSettings());
    };
    // The five changed values are written in this order; each is the one that fails.
    for (int failAt = 1; failAt <= 5; ++failAt) {
        SCOPED_TRACE(failAt);
        seed();
        COstrelAppSettings s;
        s.LoadSettings();
        change(s);
        int n = 0;
        COstrelAppSettings::s_beforeValueWrite = [&](const std::string&) { return ++n != failAt; };
        EXPECT_FALSE(s.SaveSettings());
        COstrelAppSettings::s_beforeValueWrite = nullptr;
        EXPECT_EQ(n, failAt);
        expectOld();
        ASSERT_TRUE(s.SaveSettings());
        EXPECT_EQ(stored(kZelkPathsKey, "Documents path"), "/new/documents");
        EXPECT_EQ(GetDword(kZelkGeneralKey, "Update interval"), 20u);
        EXPECT_EQ(GetDword(kMarker, "Marker colour"), 0x0000FFu);
    }
    for (int killAt = 1; killAt <= 5; ++killAt) {
        SCOPED_TRACE(killAt);
        seed();
        const pid_t pid =
            testutil::StartThisTestAgain({{"ZELK_SAVE_KILLED_AT", std::to_string(killAt)},
                                          {"ZELK_SAVE_KILLED_HIVES", std::getenv("BRELLIN_CONFIG_DIR")}},
                                         testutil::ScratchDir() + "/killed-save.stderr");
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << status << ": " << testutil::ReadFileText(testutil::ScratchDir() + "/killed-save.stderr");
        plat::RegistryCloseHives();
        expectOld();
    }
}

TEST_F(AppSettingsTest, LockStateIsScrambledAtRestAndDamageUnlocks)
{
    TLockState state{true, "Secret"};
    ASSERT_TRUE(WriteLockState(HKEY_CURRENT_USER, kZelkGeneralKey, &state));
    EXPECT_EQ(GetDword(kZelkGeneralKey, "State"), 1u);
    std::string stored;
    ReadRegistryString(HKEY_CURRENT_USER, kZelkGeneralKey, "State name", &stored, "");
    EXPECT_EQ(stored.find("Secret"), std::string::npos);
    TLockState read;
    ASSERT_TRUE(ReadLockState(HKEY_CURRENT_USER, kZelkGeneralKey, &read));
    EXPECT_TRUE(read.locked);
    EXPECT_EQ(read.password, "Secret");

    // Passwords beyond ASCII come back whole from the registry's text values,
    // the euro sign with an i among them (its bytes cancel the check's start).
    for (const char* password :
         {"\xE2\x82\xACi", "Passw\xC3\xB6rter", "\xC3\xA9\xC3\xA0\xC3\xBC\xE2\x82\xAC"}) {
        TLockState other{true, password};
        ASSERT_TRUE(WriteLockState(HKEY_CURRENT_USER, kZelkGeneralKey, &other));
        ASSERT_TRUE(ReadLockState(HKEY_CURRENT_USER, kZelkGeneralKey, &read));
        EXPECT_TRUE(read.locked) << password;
        EXPECT_EQ(read.password, password);
    }
    ASSERT_TRUE(WriteLockState(HKEY_CURRENT_USER, kZelkGeneralKey, &state));

    // Unlocking keeps the password, scrambled.
    state.locked = false;
    WriteLockState(HKEY_CURRENT_USER, kZelkGeneralKey, &state);
    EXPECT_EQ(GetDword(kZelkGeneralKey, "State"), kUnlockedStateValue);
    ReadLockState(HKEY_CURRENT_USER, kZelkGeneralKey, &read);
    EXPECT_FALSE(read.locked);
    EXPECT_EQ(read.password, "Secret");

    struct Case {
        uint32_t state;
        std::string name;
    };
    const Case unlockedCases[] = {{1, ""}, {1, "x"}, {5, "damaged text"}};
    for (const Case& c : unlockedCases) {
        PutDword(kZelkGeneralKey, "State", c.state);
        PutText(kZelkGeneralKey, "State name", c.name);
        ReadLockState(HKEY_CURRENT_USER, kZelkGeneralKey, &read);
        EXPECT_FALSE(read.locked) << c.name;
        // Only the lock goes: the stored text is kept, as long as it was.
        EXPECT_EQ(read.password.size(), c.name.size()) << c.name;
    }
    // Any state other than the unlocked value with a good password locks.
    PutDword(kZelkGeneralKey, "State", 77);
    PutText(kZelkGeneralKey, "State name", ScrambleText("pw"));
    ReadLockState(HKEY_CURRENT_USER, kZelkGeneralKey, &read);
    EXPECT_TRUE(read.locked);
}

} // namespace

namespace {

TEST(AppSettingsStation, UnreadableStationFileKeepsTheStoredPosition)
{
    setenv("HOME", (testutil::ScratchDir() + "/home").c_str(), 1);
    shelltest::ClearRegistry();
    {
        COstrelAppSettings s;
        s.LoadSettings();
        s.m_stationObtained.latitude = 51.5;
        s.m_stationObtained.longitude = -3.1;
        s.SaveSettings();
        // The station file went missing: the obtained point has no position.
        s.m_stationObtained.latitude = 400.0;
        s.m_stationObtained.longitude = -400.0;
        s.SaveSettings();
    }
    COstrelAppSettings again;
    again.LoadSettings();
    EXPECT_DOUBLE_EQ(again.m_stationObtained.latitude, 51.5);
    EXPECT_DOUBLE_EQ(again.m_stationObtained.longitude, -3.1);
}

} // namespace

TEST_F(AppSettingsTest, SatellitesMoveToTheMachineOnce)
{
    CSatelliteSettingsArray user;
    user.GetSatellites()[4].SetName("NOAA 19");
    user.AllocateId();
    ASSERT_TRUE(user.WriteRegistry(HKEY_CURRENT_USER, kZelkSatellitesKey));
    {
        COstrelAppSettings s;
        s.LoadSettings();
        ASSERT_EQ(s.m_satellites->GetSatellites().size(), 1u);
        EXPECT_EQ(s.m_satellites->GetSatellites().at(4).GetName(), "NOAA 19");
    }
    EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, kZelkSatellitesKey));
    uint32_t migrated = 0;
    ReadRegistryDword(plat::HKEY_LOCAL_MACHINE, kZelkSatellitesKey, "Migrated", &migrated, 0);
    EXPECT_EQ(migrated, 1u);
    CSatelliteSettingsArray machine;
    ASSERT_TRUE(machine.ReadRegistry(plat::HKEY_LOCAL_MACHINE, kZelkSatellitesKey));
    EXPECT_EQ(machine.GetSatellites().at(4).GetName(), "NOAA 19");
    EXPECT_EQ(machine.GetNextId(), 5);

    // Once marked, a collection that turns up under the user again stays there.
    CSatelliteSettingsArray later;
    later.GetSatellites()[9].SetName("LATE");
    ASSERT_TRUE(later.WriteRegistry(HKEY_CURRENT_USER, kZelkSatellitesKey));
    {
        COstrelAppSettings s;
        s.LoadSettings();
        EXPECT_EQ(s.m_satellites->GetSatellites().count(9), 0u);
        EXPECT_EQ(s.m_satellites->GetSatellites().count(4), 1u);
    }
    EXPECT_TRUE(RegistryKeyExists(HKEY_CURRENT_USER, kZelkSatellitesKey + std::string("\\9")));

    // A mark of 0 does not count as moved.
    const uint32_t zero = 0;
    WriteRegistryDword(plat::HKEY_LOCAL_MACHINE, kZelkSatellitesKey, "Migrated", &zero);
    {
        COstrelAppSettings s;
        s.LoadSettings();
        ASSERT_EQ(s.m_satellites->GetSatellites().size(), 1u);
        EXPECT_EQ(s.m_satellites->GetSatellites().at(9).GetName(), "LATE");
    }
    EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, kZelkSatellitesKey));
}
