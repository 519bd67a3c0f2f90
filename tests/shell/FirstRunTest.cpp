// The setup assistant: old map definitions and presets beside the program are
// imported, delivered presets and map options installed, existing files kept
// unless overwriting was chosen, and a first start offers it once.
#include "ShellTestApp.h"
#include "common/TestUtil.h"
#include "core/Registry.h"
#include "overlays/FeatureOverlay.h"
#include "overlays/SeriesOverlay.h"
#include "processing/ReprojectionDefinition.h"
#include "shell/FirstRunDlg.h"
#include "shell/MainFrame.h"
#include "shell/MainMenu.h"
#include "shell/OstrelApp.h"

#include <QApplication>
#include <QCheckBox>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Drives the setup assistant against a throwaway folder tree: the fixture lays out program, data
// and map folders, Bind points a dialog at them, and the tests then look at the files, message
// boxes and settings left behind. Steps run either through the real modal dialog or by
// SetInitialChoices followed by RunChosenSteps, with Bind before both. The later tests start a
// whole application and put a callback in the dialog's place, which decides what the assistant
// does and whether it ends with OK or Cancel. The registry is emptied before each test, since
// whether the assistant is offered at start is remembered between starts.
std::string Record(int projection, const char* westLongitude, const char* latitude, float pixelKm, int width,
                   int height)
{
    // The zero fill ends both texts, as only their own characters are copied in. The longitude has
    // bytes 4 to 15 and the latitude 16 to 31, so a longer text would run into the next field.
    std::string r(44, '\0');
    // Writes the low byte first whatever the host's byte order: a width of 400 (0x190) at offset
    // 36 becomes 90 01 00 00.
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            r[at + i] = char(v >> (8 * i));
    };
    put32(0, uint32_t(projection));
    r.replace(4, std::strlen(westLongitude), westLongitude);
    r.replace(16, std::strlen(latitude), latitude);
    uint32_t bits;
    // The float's bits are copied, not its value converted, so that put32 can store them like an
    // integer.
    std::memcpy(&bits, &pixelKm, 4);
    put32(32, bits);
    put32(36, uint32_t(width));
    put32(40, uint32_t(height));
    return r;
}

void Write(const fs::path& p, const std::string& bytes)
{
    // Lets a test name a file in a folder that does not exist yet; an existing folder is left as
    // it is.
    fs::create_directories(p.parent_path());
    testutil::WriteFileText(p.string(), bytes);
}

class FirstRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        shelltest::App();
        // Keeps files that go under the home folder inside the test's scratch space.
        setenv("HOME", (testutil::ScratchDir() + "/home").c_str(), 1);
        shelltest::ClearRegistry();
        root = testutil::MakeTempDir("firstrun");
        program = root / "bin";
        data = root / "data";
        maps = root / "maps";
        // Only the program folder is made. The data and map folders are left out, so a step that
        // installs into them has to create them itself.
        fs::create_directories(program);
    }
    // Has to come before SetInitialChoices or DoModal, because the starting choices depend on
    // which old files are found in these folders. No factory folder is passed; the tests lay it
    // out as "Zelk" beside "bin".
    void Bind(CFirstRunDlg& d)
    {
        d.m_programFolder = program.string();
        d.m_dataFolder = data.string();
        d.m_mapOptionsFolder = maps.string();
        d.m_overlaysFolder = (root / "overlays").string();
    }
    fs::path MapFolder() const { return CMapOptionStore::GetFolder(maps.string(), false); }

    // Records the message boxes raised, so a test can count them and compare their texts, and
    // supplies the replies queued in it.
    shelltest::BoxRecorder boxes;
    fs::path root, program, data, maps;
};

TEST_F(FirstRunTest, ImportsOldMapDefinitionsAndInstallsTheDeliveredFiles)
{
    // Two whole records and a cut one: the cut one is not read.
    Write(program / "Mapdefinition.mod", Record(1, "4.5", "60.0", 2.0f, 400, 300) +
                                             Record(2, "-10", "0", 4.0f, 200, 100) + std::string(30, '\x01'));
    // The number ties a metafile to a record by position: the first record and this file become
    // "Map option 1.crd" and "Map option 1.nmf".
    Write(program / "Mapdefinition1.nmf", "metafile 1");
    Write(program / "Mapdefinition2.nmf", "metafile 2");
    Write(program / "Map options" / "Coast.def", Record(0, "0", "51.5", 1.0f, 64, 64));
    Write(program / "Map options" / "Coast.nmf", "coast metafile");
    Write(program / "Map options" / "Coast.msk", "coast mask");
    Write(program / "Old.enh", "old preset");
    const fs::path factory = root / "Zelk";
    Write(factory / "Enhancement presets" / "Sharp.enh", "enh");
    Write(factory / "Formula palette presets" / "Sea.fpp", "fpp");
    Write(factory / "Formula palette presets" / "Sea.for", "for");
    Write(factory / "RGB recipes" / "Natural.rgb", "rgb");
    Write(factory / "Features and series" / "Cities.ftr", "ftr");
    Write(factory / "Features and series" / "Default.ser", "ser");
    Write(root / "Map options" / "Delivered.crd", "crd");
    Write(root / "Map options" / "Delivered.nmf", "nmf");

    int result = 0;
    // DoModal blocks until the dialog ends, so the checks are queued beforehand and run inside its
    // event loop, when the dialog is the active modal widget.
    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<CFirstRunDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        EXPECT_TRUE(d->m_importMapsBox->isEnabled());
        EXPECT_TRUE(d->m_importMapsBox->isChecked());
        EXPECT_TRUE(d->m_importEnhancementsBox->isChecked());
        // Neither "PointRef.dat" nor a "Reference points" folder was laid out, so there is nothing
        // to import here.
        EXPECT_FALSE(d->m_importFeaturesBox->isEnabled());
        EXPECT_TRUE(d->m_installRecipesBox->isChecked());
        EXPECT_FALSE(d->m_overwriteMapsBox->isChecked());
        d->OnOK();
    });
    {
        CFirstRunDlg d;
        Bind(d);
        result = d.DoModal();
    }
    EXPECT_EQ(result, plat::IDOK);
    // The text after << is evaluated only when the check fails, so boxes[0] is not read while the
    // list is empty.
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].text;

    const fs::path m = MapFolder();
    // "British Isles.crd" is the one name here for which the test laid out no source file.
    for (const char* f :
         {"Map option 1.crd", "Map option 1.nmf", "Map option 2.crd", "Map option 2.nmf", "Coast.crd",
          "Coast.nmf", "Coast.msk", "Delivered.crd", "Delivered.nmf", "British Isles.crd"})
        EXPECT_TRUE(fs::exists(m / f)) << f;
    // The third record has 30 of its 44 bytes, so numbering stops at 2.
    EXPECT_FALSE(fs::exists(m / "Map option 3.crd"));
    EXPECT_EQ(testutil::ReadFileText((m / "Coast.msk").string()), "coast mask");

    CReprojectionDefinition first;
    ASSERT_TRUE(CMapOptionStore::LoadByName(first, "Map option 1", maps.string()));
    // Old projection numbers are translated, not copied: 1 becomes code 6 here, and the 0 in
    // "Coast.def" becomes 14 below.
    EXPECT_EQ(first.Navigation.m_projectionCode, 6);
    EXPECT_EQ(first.Navigation.m_spheroidCode, 5);
    EXPECT_DOUBLE_EQ(first.Navigation.m_centralMeridian, -4.5); // stored west positive
    EXPECT_DOUBLE_EQ(first.Navigation.m_pixelSize, 2.0);
    EXPECT_EQ(first.Navigation.m_width, 400);
    CReprojectionDefinition coast;
    ASSERT_TRUE(CMapOptionStore::LoadByName(coast, "Coast", maps.string()));
    EXPECT_EQ(coast.Navigation.m_projectionCode, 14);

    for (const fs::path& f :
         {data / "Enhancement presets" / "Old.enh", data / "Enhancement presets" / "Sharp.enh",
          data / "Formula palette presets" / "Sea.fpp", data / "Formula palette presets" / "Sea.for",
          data / "RGB recipes" / "Natural.rgb", data / "Features and series" / "Cities.ftr",
          data / "Features and series" / "Default.ser"})
        EXPECT_TRUE(fs::exists(f)) << f;

    // Run again over changed user files: without overwriting nothing is touched.
    Write(data / "RGB recipes" / "Natural.rgb", "mine");
    Write(m / "Coast.nmf", "my metafile");
    // Taken after the first run, so that a rewrite with identical content would still show as a
    // changed time.
    const auto coastTime = fs::last_write_time(m / "Coast.crd");
    {
        CFirstRunDlg d;
        Bind(d);
        // Without DoModal no boxes are clicked, so this call sets the flags that RunChosenSteps
        // goes by.
        d.SetInitialChoices();
        EXPECT_TRUE(d.RunChosenSteps(false));
    }
    EXPECT_EQ(testutil::ReadFileText((data / "RGB recipes" / "Natural.rgb").string()), "mine");
    EXPECT_EQ(testutil::ReadFileText((m / "Coast.nmf").string()), "my metafile");
    EXPECT_EQ(fs::last_write_time(m / "Coast.crd"), coastTime);
    {
        CFirstRunDlg d;
        Bind(d);
        d.SetInitialChoices();
        // Each group has its own overwrite flag. They are set after SetInitialChoices, which
        // decides the starting values.
        d.m_overwriteRecipes = d.m_overwriteMaps = true;
        EXPECT_TRUE(d.RunChosenSteps(false));
    }
    EXPECT_EQ(testutil::ReadFileText((data / "RGB recipes" / "Natural.rgb").string()), "rgb");
    EXPECT_EQ(testutil::ReadFileText((m / "Coast.nmf").string()), "coast metafile");
}

TEST_F(FirstRunTest, MissingCompanionFailsTheStepAndEmptyFactoryCopiesNothing)
{
    // There is no "Lost.nmf" to go with it. That fails the step, yet "Lost.crd" is still written:
    // a failure does not undo what was already imported.
    Write(program / "Map options" / "Lost.def", Record(2, "0", "0", 4.0f, 100, 100));
    // A damaged record (no size) is passed over without failing.
    Write(program / "Map options" / "Broken.def", Record(2, "0", "0", 4.0f, 0, 0));
    // The companion is present, so only the zero width and height can be the reason for passing
    // this record over.
    Write(program / "Map options" / "Broken.nmf", "x");
    CFirstRunDlg d;
    Bind(d);
    d.SetInitialChoices();
    // With the install steps off, the one box expected below can only come from the import.
    d.m_installMaps = d.m_installFeatures = d.m_installEnhancements = d.m_installPalettes =
        d.m_installRecipes = false;
    ASSERT_TRUE(d.m_importMaps);
    EXPECT_FALSE(d.RunChosenSteps(false));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "The old format map options could not be imported.");
    EXPECT_TRUE(fs::exists(MapFolder() / "Lost.crd"));
    EXPECT_FALSE(fs::exists(MapFolder() / "Broken.crd"));

    // No factory folder is nothing to install, and never the current folder's files.
    const fs::path here = fs::current_path();
    // An empty folder name joined with a file name would be looked up in the current folder. The
    // stray recipe placed there would then be copied and give the mistake away.
    const fs::path scratch = testutil::MakeTempDir("cwd");
    Write(scratch / "Stray.rgb", "stray");
    fs::current_path(scratch);
    const bool ok = d.InstallDefaultRGBRecipes();
    // The current folder belongs to the whole process, so it is put back before the results are
    // checked.
    fs::current_path(here);
    EXPECT_TRUE(ok);
    EXPECT_FALSE(fs::exists(data / "RGB recipes" / "Stray.rgb"));
    EXPECT_EQ(d.FactoryFolder("RGB recipes"), "");
}

// Old reference points become features with a series each: "PointRef.dat"'s
// first point names the station; the ".csv" files go once imported; a file
// without points fails the step and is kept.
TEST_F(FirstRunTest, ImportsOldReferencePointsAsFeaturesWithSeries)
{
    Write(program / "PointRef.dat", "1, 56.45, 2.98, \"Dundee station\"\r\n1, 51.5, 0.12, \"London\"\r\n");
    Write(data / "Reference points" / "Harbours.csv", "1, 60.39, -5.32, \"Bergen\"\n0, 53.55, -9.99, \"Hamburg\"\n");
    Write(data / "Reference points" / "Empty.csv", "no points here\n");
    COstrelApp app;
    // A name already set would be kept, and the adoption of the first imported series could not be
    // seen.
    app.m_defaultSeriesName.clear();
    CFirstRunDlg d;
    Bind(d);
    d.SetInitialChoices();
    EXPECT_TRUE(d.m_importFeatures);
    EXPECT_TRUE(d.m_importFeaturesBox->isEnabled());
    d.m_installMaps = d.m_installFeatures = d.m_installEnhancements = d.m_installPalettes =
        d.m_installRecipes = false;
    // "Empty.csv" alone fails the step; the other two files are still imported, as the checks
    // below show.
    EXPECT_FALSE(d.RunChosenSteps(false));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "The old format features and series could not be imported.");

    EXPECT_EQ(app.m_stationTitle, "Dundee station");
    // The first series imported becomes the default one when none was set.
    EXPECT_EQ(app.m_defaultSeriesName.rfind("Imported ", 0), 0u) << app.m_defaultSeriesName;
    const fs::path folder = data / "Features and series";
    std::vector<std::string> imported;
    // The rest of the name after "Imported " is not fixed, so the file is found by its prefix;
    // rfind with position 0 matches only at the start.
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".ftr" && e.path().stem().string().rfind("Imported ", 0) == 0)
            imported.push_back(e.path().stem().string());
    ASSERT_EQ(imported.size(), 1u);
    CFeatureOverlay points;
    ASSERT_TRUE(points.LoadByName(imported[0], data.string(), nullptr));
    // "PointRef.dat" has two lines, and the first went to the station title, which leaves London
    // alone.
    ASSERT_EQ(points.m_points.size(), 1u);
    EXPECT_EQ(points.m_points[0].m_title, "London");
    CFeatureOverlay harbours;
    ASSERT_TRUE(harbours.LoadByName("Harbours", data.string(), nullptr));
    ASSERT_EQ(harbours.m_points.size(), 2u);
    EXPECT_DOUBLE_EQ(harbours.m_points[1].m_latitude, 53.55);
    // The leading number of a line is the enabled flag: Hamburg's 0 keeps the point but switches
    // it off.
    EXPECT_FALSE(harbours.m_points[1].m_enabled);
    CSeriesOverlay series;
    bool changed = false;
    ASSERT_TRUE(series.LoadByName("Harbours", data.string(), true, &changed));
    EXPECT_EQ(series.m_featureNames, std::vector<std::string>{"Harbours"});
    EXPECT_TRUE(fs::exists(folder / (imported[0] + ".ser")));
    EXPECT_FALSE(fs::exists(data / "Reference points" / "Harbours.csv"));
    EXPECT_TRUE(fs::exists(data / "Reference points" / "Empty.csv"));
    EXPECT_FALSE(fs::exists(folder / "Empty.ftr"));

    // Without overwriting, a feature of the same name stays as the user has it.
    Write(data / "Reference points" / "Harbours.csv", "1, 1, 1, \"Other\"\n");
    // Left in place, it would fail this second import as it did the first.
    fs::remove(data / "Reference points" / "Empty.csv");
    EXPECT_TRUE(d.ImportOldFeaturesAndSeries());
    ASSERT_TRUE(harbours.LoadByName("Harbours", data.string(), nullptr));
    // The new file holds one point, so a count of 1 would mean that the user's feature had been
    // replaced.
    EXPECT_EQ(harbours.m_points.size(), 2u);
}

// The import only sets the station title and the default series; the settings are saved once,
// by the assistant's caller after Continue. A save refused meanwhile is not the import's failure.
TEST_F(FirstRunTest, TheImportLeavesSavingTheSettingsToTheAssistantsCaller)
{
    Write(program / "PointRef.dat", "1, 56.45, 2.98, \"Dundee station\"\r\n1, 51.5, 0.12, \"London\"\r\n");
    auto app = std::make_unique<COstrelApp>();
    app->m_splashDelayMs = 0;
    app->m_updateMimeDatabase = false;
    bool run = false, imported = false;
    // Starts at -1 so that a runner that never got as far as the import is not mistaken for one
    // that wrote nothing.
    int writesDuringImport = -1;
    // Called twice: at the first start, where it cancels because run is still false, and again
    // from the menu command, where it does the import.
    app->m_setupAssistantRunner = [&](CFirstRunDlg& d) {
        if (!run)
            return int(plat::IDCANCEL);
        Bind(d);
        int writes = 0;
        // Counts each attempted write and refuses it by returning false. The hook is removed
        // before the runner returns, so the caller's own save goes through.
        COstrelAppSettings::s_beforeValueWrite = [&](const std::string&) {
            ++writes;
            return false;
        };
        imported = d.ImportOldFeaturesAndSeries();
        COstrelAppSettings::s_beforeValueWrite = nullptr;
        writesDuringImport = writes;
        return int(plat::IDOK);
    };
    ASSERT_TRUE(app->InitInstance({}));
    app->m_defaultSeriesName.clear();
    // Drops what the start may have raised, so that the later check covers the menu run alone.
    boxes.boxes.clear();
    run = true;
    app->GetMainFrame()->OnCommand(cmd::SetupAssistant);
    EXPECT_TRUE(imported);
    EXPECT_EQ(writesDuringImport, 0);
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(app->m_stationTitle, "Dundee station");
    std::string stored;
    ReadRegistryString(plat::HKEY_CURRENT_USER, kZelkPathsKey, "Station title", &stored, "");
    // The import wrote nothing, so this value shows that the caller saved after OK.
    EXPECT_EQ(stored, "Dundee station");
    app->ExitInstance();
}

TEST_F(FirstRunTest, FirstStartOffersTheAssistantOnceAndTheMenuRunsItAgain)
{
    int offered = 0;
    auto start = [&] {
        auto app = std::make_unique<COstrelApp>();
        app->m_splashDelayMs = 0;
        app->m_updateMimeDatabase = false;
        app->m_setupAssistantRunner = [&](CFirstRunDlg& d) {
            ++offered;
            d.m_dataFolder = data.string();
            // Cancelling still counts as having been offered: the second start below leaves the
            // count at 1.
            return int(plat::IDCANCEL);
        };
        // EXPECT and not ASSERT, since ASSERT returns without a value and this lambda has to
        // return the application.
        EXPECT_TRUE(app->InitInstance({}));
        return app;
    };
    auto app = start();
    EXPECT_EQ(offered, 1);
    boxes.replies = {plat::IDYES};
    EXPECT_TRUE(app->GetMainFrame()->OnClose());
    app->ExitInstance();
    // Ends the first application before start() builds the next; plain assignment would have both
    // alive at once.
    app.reset();

    app = start();
    EXPECT_EQ(offered, 1);
    bool enabled = false;
    app->GetMainFrame()->GetCommandState(cmd::SetupAssistant, &enabled, nullptr);
    EXPECT_TRUE(enabled);
    app->GetMainFrame()->OnCommand(cmd::SetupAssistant);
    EXPECT_EQ(offered, 2);
    // A locked application disables the command; the lock is lifted again before leaving.
    app->m_lock.locked = true;
    app->GetMainFrame()->GetCommandState(cmd::SetupAssistant, &enabled, nullptr);
    EXPECT_FALSE(enabled);
    app->m_lock.locked = false;
    app->ExitInstance();
}

// After the assistant's OK the open documents are drawn with the default series it left:
// all of it when the series changed, its layer alone when not (nor when its file is gone).
TEST_F(FirstRunTest, OpenDocumentsAreRedrawnWithTheSeriesTheAssistantLeft)
{
    auto app = std::make_unique<COstrelApp>();
    app->m_splashDelayMs = 0;
    app->m_updateMimeDatabase = false;
    std::function<void()> choose;
    app->m_setupAssistantRunner = [&](CFirstRunDlg& d) {
        d.m_dataFolder = data.string();
        // The start also offers the assistant, while choose is still empty; cancelling there
        // leaves the documents and the series alone.
        if (!choose)
            return int(plat::IDCANCEL);
        choose();
        return int(plat::IDOK);
    };
    ASSERT_TRUE(app->InitInstance({}));
    app->m_dataFolder = data.string();
    app->m_defaultSeriesName.clear();
    std::vector<intptr_t> hints;
    app->GetDocManager().AddDocTemplate(shelltest::MakeRecordingTemplate(&hints));
    ASSERT_NE(app->GetDocManager().GetTemplates().back()->OpenDocumentFile(""), nullptr);
    CSeriesOverlay series;
    // The file has to exist before the first step adopts "Coast", or there would be no series to
    // load.
    ASSERT_TRUE(series.SaveByName("Coast", data.string()));

    struct Step {
        const char* what;
        std::function<void()> choose;
        std::vector<intptr_t> hints;
    };
    // The steps build on each other and must keep this order: the first sets "Coast", the second
    // keeps it, and the third removes its file with the name still set. Hint 2 comes with a
    // changed series, hint 3 in each case.
    const Step steps[] = {
        {"a series adopted", [&] { app->m_defaultSeriesName = "Coast"; }, {2, 3}},
        {"nothing changed", [] {}, {3}},
        // The series already loaded stays drawn while its file is away.
        {"the series file gone",
         [&] { fs::remove(CSeriesOverlay::GetFilePath("Coast", data.string(), true, false)); },
         {3}},
    };
    for (const Step& step : steps) {
        hints.clear();
        choose = step.choose;
        app->GetMainFrame()->OnCommand(cmd::SetupAssistant);
        EXPECT_EQ(hints, step.hints) << step.what;
        EXPECT_FALSE(app->IsAutoUpdateSuspended()) << step.what;
    }
    // The recording template holds a pointer to hints, which is destroyed before app, so the
    // documents are closed while it still exists.
    app->GetDocManager().CloseAllDocuments(false);
    app->ExitInstance();
}

} // namespace
