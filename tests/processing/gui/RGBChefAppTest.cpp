// The user makes an RGB product in the running program: three navigated
// images are open, File > Create RGB product..., a recipe, the sources and a
// map option are chosen, "Create product" shows the preview and "Save as..."
// writes a document that reopens with its recipe and navigation.
#include "common/DocumentFileDialogProbe.h"
#include "common/IconProbe.h"
#include "common/PreviewGestures.h"
#include "common/TestUtil.h"
#include "controls/ResourceIcons.h"
#include "core/Registry.h"
#include "documents/ImageDefinition.h"
#include "documents/ImageDoc.h"
#include "documents/TiledImage.h"
#include "documents/TiledTestUtil.h"
#include "navigation/CartographicNavigation.h"
#include "navigation/Navigation.h"
#include "platform/base/ByteOrder.h"
#include "processing/RGBChefProcessor.h"
#include "processing/RGBChefSettings.h"
#include "processing/RGBRecipe.h"
#include "processing/ReprojectionDefinition.h"
#include "processing/gui/RGBChefDlg.h"
#include "processing/gui/RGBRecipeManagerDlg.h"
#include "shell/AppSettings.h"
#include "shell/FrameCommands.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"
#include "shell/ShellTestApp.h"
#include "views/ImageDocTemplate.h"
#include "views/ImageView.h"
#include "views/ImageViewFixture.h"
#include "views/ImageViewPixelSource.h"
#include "views/OstrelImageControl.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRect>
#include <QStyle>
#include <QTabWidget>
#include <QTest>
#include <QTextCursor>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <iostream>
#include <mutex>
#include <sqlite3.h>
#include <utility>

namespace {

CCartographicNavigation Map(int code, double lat0, double lon0, double sp1, double sp2, int width, int height,
                            double km)
{
    CCartographicNavigation n;
    n.m_projectionCode = code;
    n.m_spheroidCode = 12;
    n.m_originLatitude = lat0;
    n.m_centralMeridian = lon0;
    n.m_firstParallel = sp1;
    n.m_secondParallel = sp2;
    n.m_width = width;
    n.m_height = height;
    n.m_pixelSize = km;
    n.m_referenceColumn = width / 2;
    n.m_referenceLine = height / 2;
    return n;
}

// A navigated image document holding the tiled test pattern.
std::string WriteSource(const std::string& folder, const std::string& name,
                        const CCartographicNavigation& nav, int bits, int64_t time, int64_t offset = 0,
                        bool calibrated = false)
{
    // Writes three files side by side: the data image at the asked depth, a view image that is 32
    // bits deep whatever the data is, and the definition that names both. The steps use EXPECT
    // because a function with a return value cannot use ASSERT, so the path comes back even after
    // a failure and the test goes on to fail where it opens the file.
    CTiledImage data(folder), view(folder);
    EXPECT_TRUE(data.Create(nav.m_width, nav.m_height, bits));
    EXPECT_TRUE(view.Create(nav.m_width, nav.m_height, 32));
    EXPECT_TRUE(tiledtest::FillPattern(data));
    EXPECT_TRUE(tiledtest::FillPattern(view));
    EXPECT_TRUE(data.SaveTo(folder + "/" + name + ".itd"));
    EXPECT_TRUE(view.SaveTo(folder + "/" + name + ".iti"));
    CImageDefinition d;
    d.Satellite = 11;
    d.DataFormat = 4;
    // The image type has to agree with the depth of the data image written above: 2 goes with 8
    // bits, and 5 with the other depth the tests use, 32.
    d.ImageType = bits == 8 ? 2 : 5;
    d.AcquisitionTime = d.ImageTime = time;
    d.LocalTimeOffset = offset;
    // The definition holds bare file names without the folder, so the three files have to stay
    // together. The product test relies on the same rule when it puts the folder in front of
    // DataImageFile.
    d.ViewImageFile = name + ".iti";
    d.DataImageFile = name + ".itd";
    d.Characteristics.BitsPerPixel = bits;
    d.Characteristics.Navigated = 1;
    d.Characteristics.Calibrated = calibrated ? 1 : 0;
    // The definition owns its own copy, so the test can keep using its navigation object to work
    // out reference pixels.
    d.Navigation = std::make_unique<CCartographicNavigation>(nav);
    const std::string path = folder + "/" + name + ".qim";
    EXPECT_TRUE(d.WriteToFile(path, true));
    return path;
}

// The reference for one source: the 24-bit colour that the test pattern has at a position, found
// through the navigation alone and without any of the program's image reading. Outside the image
// it sets inside to false and returns 0, which a caller has to tell apart from a black pattern
// pixel by looking at the flag.
uint32_t PatternValue(const CCartographicNavigation& nav, int bits, double lat, double lon, bool* inside)
{
    CCartographicNavigation n = nav;
    // Column first, then line. The values are read only after the conversion has succeeded,
    // because the bounds tests come behind it in the same && chain.
    int out[2];
    *inside = n.LatLonToImagePixel(lat, lon, out) && out[0] >= 0 && out[1] >= 0 && out[0] < n.m_width &&
              out[1] < n.m_height;
    if (!*inside)
        return 0;
    // An 8-bit value is repeated in the red, green and blue bytes, so that callers can take a
    // component out in the same way for both depths: 0x40 becomes 0x404040.
    if (bits == 8) {
        const uint32_t v = tiledtest::Pattern8(out[0], out[1]);
        return v << 16 | v << 8 | v;
    }
    // The top byte of a 32-bit pattern pixel is no colour component and is cut off, which keeps
    // the result comparable with the 8-bit case.
    return tiledtest::Pattern32(out[0], out[1]) & 0xFFFFFFu;
}

// Each test gets a new program object and drives its modal dialogs from the inside. A zero-delay
// timer is queued before the menu command runs; the command blocks in the dialog's event loop,
// where the timer fires and finds the dialog as the active modal widget. The callback ends with
// OnCancel so that the command returns. A flag set in the callback and asserted afterwards proves
// that the dialog came up, since otherwise the checks would be skipped without a sound.
class RGBChefAppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        shelltest::App();
        // HOME is redirected before the registry is cleared and the program object is made, so
        // that whatever they derive from it lies under the scratch folder and not in the home of
        // the person running the tests.
        setenv("HOME", (testutil::ScratchDir() + "/home").c_str(), 1);
        shelltest::ClearRegistry();
        // Written after ClearRegistry, which would otherwise wipe it, and before the program
        // object exists.
        const uint32_t no = 0;
        ASSERT_EQ(WriteRegistryDword(plat::HKEY_CURRENT_USER, kZelkGeneralKey, "First run", &no), 0);
        dir = testutil::MakeTempDir("rgbsrc");
        out = testutil::MakeTempDir("rgbout");
        // The program is set up here but not started. Each test calls InitInstance itself if it
        // needs the running program, because the source files and map options it works with have
        // to be written first. The document template and the RGB commands are registered before
        // that start.
        app = std::make_unique<COstrelApp>();
        app->m_splashDelayMs = 0;
        app->m_updateMimeDatabase = false;
        ASSERT_NE(RegisterImageDocumentTemplate(app->GetDocManager()), nullptr);
        RegisterRGBCommands(*app);
    }
    void TearDown() override
    {
        // The choosers and the guide opener are static and outlive a test, while the functions the
        // tests install capture local variables by reference. Left in place, they would be called
        // by the next test with references to variables that no longer exist.
        CRGBChefDlg::SetSavePathChooser({});
        CRGBChefDlg::SetSourceChooser({});
        SetInterpretationGuideOpener({});
        // The pointer is null when an assertion in SetUp stopped before the program was made.
        if (app) {
            // Documents are closed while the frame still exists, then the program shuts down, then
            // the object goes. A test that never called InitInstance may have no main frame, and
            // then the closing is skipped by the short circuit.
            app->GetMainFrame() && app->GetDocManager().CloseAllDocuments(false);
            app->ExitInstance();
            app.reset();
        }
    }

    // A source 45 to 75 N around 10 E.
    static CCartographicNavigation SourceMap()
    {
        // The grid is 200 by 170 pixels of 30 km, so 6000 by 5100 km on the map. The negative
        // false northing shifts it north; without it the reference line would not lie in the
        // middle of the latitudes named above.
        CCartographicNavigation source = Map(17, 45.0, 10.0, 0, 0, 200, 170, 30.0);
        source.m_spheroidCode = 19;
        source.m_falseNorthing = -6670.0;
        return source;
    }
    // Saves the map option "Polar": polar stereographic around 60 N, 10 E.
    static CReprojectionDefinition SavePolar(int width, int height)
    {
        // Returns the saved option as well, so that a test can convert product pixels to positions
        // with the very navigation the chef will load. The name has to stay "Polar", which
        // PrepareChef looks up in the list.
        CReprojectionDefinition map;
        map.Navigation = Map(6, 60.0, 10.0, 0, 0, width, height, 25.0);
        // Works from the origin latitude set in the line before, so it has to follow the
        // assignment. It moves the grid to the origin; the maps in the fast path test leave it out
        // and stay centred on the pole.
        map.Navigation.AdjustFalseNorthing();
        map.Overlays.SetDefaults();
        // SetDefaults may bring overlays with it, so the list is emptied afterwards and the saved
        // option draws none.
        map.Overlays.RemoveAllOverlays();
        EXPECT_TRUE(CMapOptionStore::Save(map, "Polar", std::string()));
        return map;
    }
    // Chooses the recipe, the three sources the chooser gives and "Polar".
    static void PrepareChef(CRGBChefDlg* chef, const char* recipe)
    {
        // Preconditions: the recipe and "Polar" were saved before the dialog opened and a source
        // chooser is installed. Otherwise findText returns -1 and the list is left without a
        // selection. Automatic assignment is switched off first, because a chosen source would
        // also go to other empty pages, and the chooser calls would no longer correspond to the
        // pages one to one.
        chef->AutoAssignBox()->setChecked(false);
        chef->RecipeList()->setCurrentIndex(chef->RecipeList()->findText(recipe));
        // Setting the index from code is not a user's choice to Qt, which emits activated only for
        // the latter, so the handler is called by hand after the index is set.
        chef->OnRecipeChange();
        for (int i = 0; i < 3; ++i)
            chef->Page(i)->ChooseButton()->click();
        chef->MapOptionList()->setCurrentIndex(chef->MapOptionList()->findText("Polar"));
        chef->OnMapOptionChange();
        EXPECT_TRUE(chef->CreateButton()->isEnabled());
    }

    // Takes the place of message boxes: it records their texts and answers with the queued replies
    // in order. Tests empty the record after the boxes they expect, and most end by reporting
    // whatever is left as a failure, so an unexpected message does not go unnoticed.
    shelltest::BoxRecorder boxes;
    std::string dir, out;
    std::unique_ptr<COstrelApp> app;
};

TEST_F(RGBChefAppTest, ProductFromThreeOpenImagesIsSavedAndReopens)
{
    const int64_t time = 1710763200; // noon over Europe
    // The three sources differ in projection, size and pixel size, so a plane read through the
    // wrong navigation gives wrong pixels. Blue covers 60 by 50 pixels of 20 km, 1200 by 1000 km,
    // which is less than the product's 90 by 70 pixels of 25 km, 2250 by 1750 km; part of the
    // product therefore has no blue source and has to be 0 there.
    CCartographicNavigation red = Map(17, 45.0, 10.0, 0, 0, 200, 170, 30.0);
    red.m_spheroidCode = 19;
    red.m_falseNorthing = -6670.0;
    const CCartographicNavigation green = Map(4, 50.0, 15.0, 40.0, 60.0, 150, 130, 15.0);
    CCartographicNavigation blue = Map(6, 60.0, 0.0, 0, 0, 60, 50, 20.0);
    blue.AdjustFalseNorthing();
    // One time, three offsets: the product takes the offset of the first source of the latest time.
    const std::string paths[3] = {WriteSource(dir, "red", red, 8, time, 3600),
                                  WriteSource(dir, "green", green, 32, time, 7200),
                                  WriteSource(dir, "blue", blue, 8, time, -1800, true)};
    CReprojectionDefinition map;
    map.Navigation = Map(6, 60.0, 10.0, 0, 0, 90, 70, 25.0);
    map.Navigation.AdjustFalseNorthing();
    map.Overlays.SetDefaults();
    map.Overlays.RemoveAllOverlays();
    // Overlay settings unlike anyone's defaults, to be found in the product.
    map.Overlays.m_majorColour = plat::RGB(1, 2, 3);
    map.Overlays.m_minorGrid = true;
    map.Overlays.m_minorSpacing = 5.0;
    // Saved before the dialog is opened, because the dialog's list of map options is where the
    // test will look for it.
    ASSERT_TRUE(CMapOptionStore::Save(map, "Polar", std::string()));

    ASSERT_TRUE(app->InitInstance({paths[0], paths[1], paths[2]}));
    TRGBRecipe recipe;
    // The formulas leave the range of a byte on purpose. With a grey of 10 the first gives -20 and
    // has to become 0; with 200 it gives 360 and has to become 255. The factor 1.01 in the third
    // gives fractions, such as 50.5 for 50, which have to be cut to 50.
    recipe.Planes[0].Formula.SetText("result=pixel(grey)*2-40");
    recipe.Planes[1].Formula.SetText("result=pixel(red)+pixel(blue)*0.5");
    recipe.Planes[2].Formula.SetText("result=pixel(grey)*1.01");
    recipe.Planes[0].Description = "twice";
    recipe.InterpretationGuideURL = "https://example.org/guide";
    ASSERT_TRUE(recipe.SaveByName("Test", app->m_dataFolder));
    TRGBRecipe broken;
    // Saved properly first so that the name and path exist, then overwritten with nine bytes that
    // do not load. The dialog thus lists the recipe and meets the damage only when it is selected.
    ASSERT_TRUE(broken.SaveByName("Broken", app->m_dataFolder));
    const std::string brokenPath = CRecipeStore::GetRecipePath("Broken", app->m_dataFolder, true, false);
    testutil::WriteFileBytes(brokenPath, {4, 0, 0, 0, 3, 0, 0, 0, 1});

    bool enabled = false, checked = false;
    ASSERT_TRUE(app->GetMainFrame()->GetCommandState(kCreateRGBProductCommand, &enabled, &checked));
    EXPECT_TRUE(enabled);

    std::vector<std::string> opened;
    // Stands in for the web browser: it notes the address and reports success, so the test can
    // check what would have been opened.
    SetInterpretationGuideOpener([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    // Captured by reference, so setting this variable before a click decides which file the next
    // "choose" gives.
    std::string nextSource;
    CRGBChefDlg::SetSourceChooser([&](const std::string&, std::string* chosen) {
        *chosen = nextSource;
        return true;
    });
    std::string proposed;
    // Keeps the name the dialog proposes and answers with a path that has no extension. The test
    // later finds the result as Product.qim, so the dialog has to add the extension itself.
    CRGBChefDlg::SetSavePathChooser([&](const std::string& p, std::string* chosen) {
        proposed = p;
        *chosen = out + "/Product";
        return true;
    });
    bool ran = false;
    QTimer::singleShot(0, [&] {
        auto* chef = qobject_cast<CRGBChefDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(chef, nullptr);
        ran = true;
        // A damaged recipe is reported and the dialog stays usable.
        chef->RecipeList()->setCurrentIndex(chef->RecipeList()->findText("Broken"));
        chef->OnRecipeChange();
        EXPECT_TRUE(boxes.Saw("The RGB recipe \"Broken\" could not be loaded."));
        EXPECT_FALSE(chef->CreateButton()->isEnabled());
        // Emptied so that the count of one box after the guide button refers to that click alone.
        boxes.boxes.clear();

        chef->RecipeList()->setCurrentIndex(chef->RecipeList()->findText("Test"));
        chef->OnRecipeChange();
        EXPECT_TRUE(chef->m_recipeReady);
        EXPECT_EQ(chef->Page(0)->FormulaState()->text().toStdString(), "Valid");
        ASSERT_TRUE(chef->GuideButton()->isEnabled());
        chef->GuideButton()->click();
        EXPECT_EQ(opened, std::vector<std::string>{"https://example.org/guide"});
        // The address was shown before it was opened.
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_NE(boxes.boxes[0].text.find("https://example.org/guide"), std::string::npos);
        boxes.boxes.clear();

        // The red source fills the empty pages whose formulas it meets: not
        // green's, which reads a red and a blue plane of a 32-bit image.
        chef->AutoAssignBox()->setChecked(true);
        nextSource = paths[0];
        chef->Page(0)->ChooseButton()->click();
        EXPECT_EQ(chef->Page(1)->GetSourcePath(), "");
        EXPECT_EQ(chef->Page(2)->GetSourcePath(), paths[0]);
        nextSource = paths[1];
        chef->Page(1)->ChooseButton()->click();
        EXPECT_TRUE(chef->Page(1)->IsRowShown(4)); // 32 bits: red, green and blue rows
        EXPECT_FALSE(chef->Page(1)->IsRowShown(3));
        // Page 2 already holds the red source from the automatic assignment. An explicit choice
        // replaces it there, while page 0 keeps its source because only empty pages are filled.
        nextSource = paths[2];
        chef->Page(2)->ChooseButton()->click();
        EXPECT_EQ(chef->Page(0)->GetSourcePath(), paths[0]);
        EXPECT_TRUE(chef->m_sourcesReady);

        chef->MapOptionList()->setCurrentIndex(chef->MapOptionList()->findText("Polar"));
        chef->OnMapOptionChange();
        ASSERT_TRUE(chef->CreateButton()->isEnabled());
        // Creation runs inside the click, so the flags and the preview can be checked on the next
        // line. The preview shows the product itself, which is as wide as the map option, 90
        // pixels, and not as wide as a source.
        chef->CreateButton()->click();
        EXPECT_TRUE(chef->m_productCreated);
        EXPECT_TRUE(chef->m_productUnsaved);
        ASSERT_TRUE(chef->Preview()->GetSourceImage());
        EXPECT_EQ(chef->Preview()->GetSourceImage()->GetWidth(), 90);
        ASSERT_TRUE(chef->OpenAfterSavingBox()->isChecked());
        // Saving clears the unsaved flag. If it did not, OnCancel below would ask a question and
        // leave a box in the record, which fails the test after the command returns.
        chef->SaveAsButton()->click();
        EXPECT_FALSE(chef->m_productUnsaved);
        // "Open after saving" opens the saved product in the program.
        EXPECT_NE(app->GetDocManager().FindOpenDocument(out + "/Product.qim"), nullptr);
        chef->OnCancel();
    });
    RunFrameCommand(kCreateRGBProductCommand, app->GetMainFrame(), *app);
    ASSERT_TRUE(ran);
    for (const shelltest::TBox& b : boxes.boxes)
        ADD_FAILURE() << b.text;
    // The proposed name is the recipe's name, a space and the map option's name. The tail "/Test
    // Polar.qim" is 15 characters long, and the length test in front keeps substr from starting
    // below zero.
    EXPECT_TRUE(proposed.size() >= 15 && proposed.substr(proposed.size() - 15) == "/Test Polar.qim")
        << proposed;

    // A separate document object reads the file from disk, so these checks see what was written
    // and not what the dialog or the opened document still holds in memory.
    CImageDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(out + "/Product.qim")) << doc.GetErrorText();
    ASSERT_TRUE(doc.Definition.Navigation);
    EXPECT_EQ(doc.Definition.SatelliteName, "Test");
    EXPECT_EQ(doc.Definition.MapOptionName, "Polar");
    EXPECT_EQ(doc.Definition.AcquisitionTime, time);
    EXPECT_EQ(doc.Definition.LocalTimeOffset, 3600);
    {
        // As written: the document works its flags out again as it opens.
        CImageDefinition written;
        ASSERT_TRUE(written.ReadFromFile(out + "/Product.qim", false));
        // The blue source was written as calibrated, so this checks that the flag is not carried
        // over from a source.
        EXPECT_EQ(written.Characteristics.Calibrated, 0) << "a product holds no calibrated values";
        EXPECT_EQ(written.Characteristics.Navigated, 1);
    }
    EXPECT_EQ(doc.Definition.Overlays.m_majorColour, plat::RGB(1, 2, 3));
    EXPECT_TRUE(doc.Definition.Overlays.m_minorGrid);
    EXPECT_EQ(doc.Definition.Overlays.m_minorSpacing, 5.0);
    EXPECT_EQ(doc.Definition.Overlays.GetOverlayCount(), 0u);
    // The definition holds the recipe through a more general type, so the cast comes first and
    // fails with null if something else was stored.
    const auto* saved = dynamic_cast<const TRGBRecipe*>(doc.Definition.RGBRecipe.get());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->Planes[1].Formula.GetText(), "result=pixel(red)+pixel(blue)*0.5");
    EXPECT_EQ(saved->Planes[0].Description, "twice");
    CTiledImage data(out);
    ASSERT_TRUE(data.LoadFromFile(out + "/" + doc.Definition.DataImageFile));
    ASSERT_EQ(data.GetWidth(), 90);
    ASSERT_EQ(data.GetHeight(), 70);

    // The reference: each formula at the source pixel under each map pixel.
    int differ = 0, covered = 0;
    // The positions come from the navigation of the reopened product, so an error in writing or
    // reading it shows up as differing pixels too. The loop counts components and not pixels,
    // because each plane has its own source and its own coverage.
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 90; ++x) {
            double lat = 0, lon = 0;
            ASSERT_TRUE(doc.Definition.Navigation->ImageToLatLon(x, y, &lat, &lon));
            // Latitude and longitude go through single precision before the look-up. Near the
            // border between two source pixels this rounding can decide which one is hit, so
            // dropping it would change the reference.
            lat = double(float(lat)), lon = double(float(lon));
            bool in[3];
            const uint32_t r = PatternValue(red, 8, lat, lon, &in[0]);
            const uint32_t g = PatternValue(green, 32, lat, lon, &in[1]);
            const uint32_t b = PatternValue(blue, 8, lat, lon, &in[2]);
            // Each formula is worked out again here in plain arithmetic: red's grey from its red
            // byte, green's from the red and blue bytes of its 32-bit pixel, blue's from its blue
            // byte. The bytes of a grey pixel are equal, so it does not matter which one is taken
            // for the 8-bit sources.
            const double want[3] = {double(r >> 16 & 0xFF) * 2 - 40,
                                    double(g >> 16 & 0xFF) + double(g & 0xFF) * 0.5, double(b & 0xFF) * 1.01};
            const uint32_t pixel = data.GetPixelRGB(x, y);
            for (int i = 0; i < 3; ++i) {
                // Clamped first and truncated after: 360 becomes 255, -20 becomes 0 and 50.5
                // becomes 50. A component whose source does not reach this pixel is expected to be
                // 0.
                const int expected = in[i] ? int(std::trunc(std::clamp(want[i], 0.0, 255.0))) : 0;
                // The shift is 16, 8 and 0 for planes 0, 1 and 2, which are the red, green and
                // blue bytes.
                const int got = int(pixel >> (16 - 8 * i) & 0xFF);
                differ += std::abs(got - expected) > 1;
                covered += in[i];
            }
        }
    // The product has 90 * 70 * 3 = 18900 components. More than 9000 have to be covered, or the
    // comparison would prove little. A difference of one step is not counted, and larger ones may
    // make up half a percent: with 9000 covered components that is 45.
    EXPECT_GT(covered, 9000);
    EXPECT_LE(differ, covered / 200) << differ << " of " << covered << " components differ";
    std::cout << differ << " of " << covered << " components differ from the reference\n";
}

TEST_F(RGBChefAppTest, RecipeManagerSavesANewRecipeAndKeepsTheTimesOfDayConsistent)
{
    ASSERT_TRUE(app->InitInstance({}));
    // The list holds this test's recipes only, whatever the suite's others saved before.
    const std::string recipes = CRecipeStore::GetRecipesFolder(app->m_dataFolder, true);
    // An empty path must not reach remove_all in the next step, so the test stops here if there is
    // no recipes folder.
    ASSERT_FALSE(recipes.empty());
    std::filesystem::remove_all(recipes);
    TRGBRecipe first;
    ASSERT_TRUE(first.SaveByName("b recipe", app->m_dataFolder));
    ASSERT_TRUE(first.SaveByName("z broken", app->m_dataFolder));
    // The file is damaged after a proper save, before the dialog opens, so it is listed like any
    // other recipe. Its name puts it behind "b recipe", which the dialog therefore opens on.
    testutil::WriteFileBytes(CRecipeStore::GetRecipePath("z broken", app->m_dataFolder, true, false),
                             {4, 0, 0, 0, 9});
    bool enabled = false, checked = false;
    ASSERT_TRUE(app->GetMainFrame()->GetCommandState(kRGBRecipesCommand, &enabled, &checked));
    EXPECT_TRUE(enabled);
    std::vector<std::string> opened;
    SetInterpretationGuideOpener([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    bool ran = false;
    QTimer::singleShot(0, [&] {
        auto* manager = qobject_cast<CRGBRecipeManagerDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(manager, nullptr);
        ran = true;
        EXPECT_EQ(manager->RecipeList()->itemText(0).toStdString(), "(new)");
        EXPECT_EQ(manager->RecipeList()->currentText().toStdString(), "b recipe");
        EXPECT_TRUE(manager->RemoveButton()->isEnabled());
        QStyle* style = manager->style();
        EXPECT_TRUE(testutil::SameIcon(manager->SaveButton()->icon(),
                                       style->standardIcon(QStyle::SP_DialogSaveButton, nullptr, manager)));
        EXPECT_TRUE(testutil::SameIcon(manager->RemoveButton()->icon(),
                                       style->standardIcon(QStyle::SP_TrashIcon, nullptr, manager)));
        // A damaged recipe is reported; the dialog goes on with what it showed.
        manager->RecipeList()->setCurrentIndex(manager->RecipeList()->findText("z broken"));
        manager->OnRecipeSelected();
        EXPECT_TRUE(boxes.Saw("The recipe \"z broken\" could not be loaded."));
        EXPECT_FALSE(manager->RemoveButton()->isEnabled());
        boxes.boxes.clear();
        // Entry 0 is "(new)", so 1 is the first stored recipe.
        manager->RecipeList()->setCurrentIndex(1);
        manager->OnRecipeSelected();
        EXPECT_EQ(manager->GetRecipeName(), "b recipe");
        // The last time of day cannot be unchecked.
        manager->NighttimeBox()->click();
        EXPECT_FALSE(manager->NighttimeBox()->isChecked());
        EXPECT_TRUE(manager->PartialBox()->isEnabled());
        manager->DaytimeBox()->click();
        EXPECT_TRUE(manager->DaytimeBox()->isChecked());
        manager->NighttimeBox()->click();
        EXPECT_TRUE(manager->PartialBox()->isChecked());
        EXPECT_FALSE(manager->PartialBox()->isEnabled());

        // The tab's picture and the page's information icon follow the formula's state.
        EXPECT_TRUE(testutil::SameIcon(manager->Tabs()->tabIcon(1), TabStatusIcon(kTabStatusGood)));
        EXPECT_TRUE(manager->Page(1)->HintIcon()->isHidden());
        // The open bracket is on the third line on purpose. Editing alone turns the tab to
        // "unknown"; the check turns it to "bad" and moves the caret to the line with the error,
        // block 2 when counting from zero.
        manager->Page(1)->FormulaBox()->setPlainText("x=1\ny=2\nresult=pixel(grey)+(");
        EXPECT_EQ(manager->TabImage(1), 1);
        EXPECT_TRUE(testutil::SameIcon(manager->Tabs()->tabIcon(1), TabStatusIcon(kTabStatusUnknown)));
        EXPECT_FALSE(manager->Page(1)->HintIcon()->isHidden());
        manager->Page(1)->CheckButton()->click();
        EXPECT_EQ(manager->TabImage(1), 0);
        EXPECT_TRUE(testutil::SameIcon(manager->Tabs()->tabIcon(1), TabStatusIcon(kTabStatusBad)));
        EXPECT_EQ(manager->Page(1)->FormulaBox()->textCursor().blockNumber(), 2);
        // A valid formula goes back in before saving; it is what the test expects to load from "A
        // new one" at the end.
        manager->Page(1)->FormulaBox()->setPlainText("result=pixel(grey)/2");
        // The address is kept and saved with the recipe as typed, but the Go button refuses to
        // open it because it is not a web address. The opener's list stays empty, and the refusal
        // is looked up in the recorded boxes after the dialog has closed.
        manager->URLBox()->setText("file:///etc/passwd");
        // Called by hand so that the Go button's state follows the new text before the click; a
        // click on a disabled button does nothing in Qt.
        manager->UpdateControlStates();
        manager->GoButton()->click();
        EXPECT_TRUE(opened.empty());

        manager->RecipeList()->setEditText("A new one");
        manager->SaveButton()->click();
        EXPECT_TRUE(manager->GetRecipesChanged());
        EXPECT_EQ(manager->RecipeList()->itemText(1).toStdString(), "A new one");
        EXPECT_EQ(manager->GetRecipeName(), "A new one");
        // The file takes the third box as it stands, even beside two ticked ones; its flag is the
        // recipe's last four bytes.
        manager->PartialBox()->setChecked(false);
        manager->RecipeList()->setEditText("As shown");
        manager->SaveButton()->click();
        const std::vector<uint8_t> bytes =
            testutil::ReadFileBytes(CRecipeStore::GetRecipePath("As shown", app->m_dataFolder, true, false));
        // Without this check, end() - 12 below would point before the start of a shorter file.
        ASSERT_GE(bytes.size(), 12u);
        EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 12, bytes.end()),
                  (std::vector<uint8_t>{1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
        manager->OnCancel();
    });
    RunFrameCommand(kRGBRecipesCommand, app->GetMainFrame(), *app);
    ASSERT_TRUE(ran);
    TRGBRecipe back;
    ASSERT_TRUE(back.LoadByName("A new one", app->m_dataFolder));
    EXPECT_EQ(back.Planes[1].Formula.GetText(), "result=pixel(grey)/2");
    EXPECT_EQ(back.InterpretationGuideURL, "file:///etc/passwd");
    EXPECT_TRUE(
        boxes.Saw("The interpretation guide address \"file:///etc/passwd\" is not a web address and is not "
                  "opened."));
}

} // namespace

namespace {

// Follows the answers a user can give to the chef's questions. Four stages run in one dialog and
// build on each other: a refused creation, a completed one whose product stays unsaved, a creation
// that fails while that product is still there, and a map option that does not load.
TEST_F(RGBChefAppTest, QuestionsCancelAndFailuresAreAnsweredInTheDialog)
{
    // Three sources the chef opens itself, the last five minutes later, at midnight in December.
    const int64_t midnight = 1734220800;
    const CCartographicNavigation source = SourceMap();
    const std::string paths[3] = {WriteSource(dir, "a", source, 8, midnight),
                                  WriteSource(dir, "b", source, 8, midnight),
                                  WriteSource(dir, "c", source, 8, midnight + 300)};
    SavePolar(60, 40);
    ASSERT_TRUE(app->InitInstance({}));
    TRGBRecipe recipe;
    // One object is saved twice. "Any time" is stored with the default flags, and the night and
    // twilight flags are cleared only afterwards for "Day only", so the order of the two saves
    // matters.
    for (auto& plane : recipe.Planes)
        plane.Formula.SetText("result=pixel(grey)");
    ASSERT_TRUE(recipe.SaveByName("Any time", app->m_dataFolder));
    recipe.ApplicableToNighttime = 0;
    recipe.ApplicableToPartial = 0;
    ASSERT_TRUE(recipe.SaveByName("Day only", app->m_dataFolder));

    int chosen = 0;
    // Gives the next path on each call. PrepareChef clicks three times, once per page, which uses
    // up the array exactly; a further call in this test would read past its end.
    CRGBChefDlg::SetSourceChooser([&](const std::string&, std::string* path) {
        *path = paths[chosen++];
        return true;
    });
    bool ran = false;
    QTimer::singleShot(0, [&] {
        auto* chef = qobject_cast<CRGBChefDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(chef, nullptr);
        ran = true;
        PrepareChef(chef, "Day only");
        ASSERT_TRUE(chef->CreateButton()->isEnabled());

        // Different times: asked and continued; a night map for a day recipe: asked and stopped.
        boxes.replies = {plat::IDYES, plat::IDNO};
        chef->CreateButton()->click();
        ASSERT_EQ(boxes.boxes.size(), 2u);
        EXPECT_EQ(boxes.boxes[0].text.find("Not all the source images have the same acquisition time."), 0u);
        EXPECT_EQ(boxes.boxes[1].text,
                  "The selected recipe is only applicable to daytime data, but the map area "
                  "will be entirely nighttime.\n\nDo you want to continue?");
        EXPECT_FALSE(chef->m_productCreated);
        boxes.boxes.clear();

        chef->RecipeList()->setCurrentIndex(chef->RecipeList()->findText("Any time"));
        chef->OnRecipeChange();
        // This recipe applies at night too, so one reply is enough. A second question would show
        // up in the count of boxes.
        boxes.replies = {plat::IDYES};
        chef->CreateButton()->click();
        EXPECT_EQ(boxes.boxes.size(), 1u); // the time question only
        EXPECT_TRUE(chef->m_productUnsaved);
        // The documents the chef opened for the product are closed again.
        EXPECT_EQ(app->GetDocManager().FindOpenDocument(paths[0]), nullptr);

        // Closing with an unsaved product and answering Cancel keeps the dialog.
        boxes.boxes.clear();
        boxes.replies = {plat::IDCANCEL};
        chef->OnCancel();
        EXPECT_TRUE(chef->isVisible());
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text,
                  "The RGB product has not yet been saved.\n\nDo you want to save it now?");

        // A source that went away: the product is not made, and the message says which.
        boxes.boxes.clear();
        // Deletes the definition file of the third source while its path is still set in the
        // dialog. The first two can still be opened, so the failure comes late, and the check
        // below makes sure that the documents opened before it are closed again.
        std::remove(paths[2].c_str());
        // The No answers the first of the two boxes and the creation goes on to the failure, which
        // is the second box.
        boxes.replies = {plat::IDNO};
        chef->CreateButton()->click();
        ASSERT_EQ(boxes.boxes.size(), 2u);
        EXPECT_EQ(boxes.boxes[1].text, "The RGB product could not be created.\n\nThe image \"" + paths[2] +
                                           "\" could not be opened.");
        EXPECT_EQ(app->GetDocManager().FindOpenDocument(paths[0]), nullptr);
        boxes.boxes.clear();

        // A damaged map option: reported, nothing to create, and no overlays of a map nobody chose.
        testutil::WriteFileBytes(CMapOptionStore::GetFilePath("Damaged", std::string(), true, true), {1, 2, 3});
        // The dialog filled its list before this file existed, so the name is added by hand.
        chef->MapOptionList()->addItem("Damaged");
        // The overlay of "Polar" has to be there first; otherwise finding none after the failed
        // load would prove nothing.
        ASSERT_NE(chef->Preview()->GetMetafileOverlay(), nullptr);
        chef->MapOptionList()->setCurrentIndex(chef->MapOptionList()->findText("Damaged"));
        chef->OnMapOptionChange();
        ASSERT_FALSE(boxes.boxes.empty());
        EXPECT_EQ(boxes.boxes[0].text.find("The map option \"Damaged\" could not be loaded."), 0u);
        EXPECT_FALSE(chef->m_mapOptionReady);
        EXPECT_FALSE(chef->CreateButton()->isEnabled());
        EXPECT_EQ(chef->Preview()->GetMetafileOverlay(), nullptr);
        boxes.boxes.clear();
        // No reply is queued here, and a box would be reported as a failure below. The product
        // declined earlier must therefore no longer count as unsaved.
        chef->OnCancel();
    });
    RunFrameCommand(kCreateRGBProductCommand, app->GetMainFrame(), *app);
    ASSERT_TRUE(ran);
    for (const shelltest::TBox& b : boxes.boxes)
        ADD_FAILURE() << b.text;
}

// An older image placed by its station projection record alone (no navigation
// object) is a navigated image in the program, and so a source of a product.
TEST_F(RGBChefAppTest, AnImagePlacedByItsStationProjectionIsASource)
{
    const int64_t time = 1710763200;
    const CCartographicNavigation source = SourceMap();
    const std::string path = WriteSource(dir, "station", source, 8, time);
    // A stereographic station projection centred on 58 N 10 E, 8 km pixels, in place of the object.
    ivtest::AddProjectionRecord(path, source.m_width, source.m_height, "58.0", 8.0f);
    const CReprojectionDefinition map = SavePolar(60, 40);
    ASSERT_TRUE(app->InitInstance({path}));
    TRGBRecipe recipe;
    for (auto& plane : recipe.Planes)
        plane.Formula.SetText("result=pixel(grey)");
    ASSERT_TRUE(recipe.SaveByName("Grey", app->m_dataFolder));
    // Gives the same path for all three pages, so the product is grey and one reference value
    // serves the whole pixel.
    CRGBChefDlg::SetSourceChooser([&](const std::string&, std::string* chosen) {
        *chosen = path;
        return true;
    });
    bool ran = false;
    std::vector<uint32_t> product;
    QTimer::singleShot(0, [&] {
        auto* chef = qobject_cast<CRGBChefDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(chef, nullptr);
        ran = true;
        PrepareChef(chef, "Grey");
        chef->CreateButton()->click();
        EXPECT_TRUE(chef->m_productCreated);
        // The pixels are copied out while the dialog is open, because the preview and its image go
        // away with it. If no product was made the vector stays empty and the size check after the
        // command reports it.
        if (CTiledImage* data = chef->Preview()->GetSourceImage(); data && chef->m_productCreated)
            for (int y = 0; y < 40; ++y)
                for (int x = 0; x < 60; ++x)
                    product.push_back(data->GetPixelRGB(x, y) & 0xFFFFFFu);
        // Cleared by hand so that OnCancel closes the dialog without asking to save the product.
        chef->m_productUnsaved = false;
        chef->OnCancel();
    });
    RunFrameCommand(kCreateRGBProductCommand, app->GetMainFrame(), *app);
    ASSERT_TRUE(ran);
    for (const shelltest::TBox& b : boxes.boxes)
        ADD_FAILURE() << b.text;
    ASSERT_EQ(product.size(), 2400u);
    // Each map pixel holds the source pixel that the image's own view places there.
    auto* doc = dynamic_cast<CImageDoc*>(app->GetDocManager().FindOpenDocument(path));
    ASSERT_NE(doc, nullptr);
    CImageView* view = CImageView::FindImageView(doc);
    ASSERT_NE(view, nullptr);
    // The view's position look-ups below need this preparation, and it is paired with
    // ReleaseOrbitNavigation after the loop.
    ASSERT_TRUE(view->PrepareOrbitNavigation());
    CCartographicNavigation nav = map.Navigation;
    int covered = 0, same = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x) {
            double lat = 0, lon = 0;
            ASSERT_TRUE(nav.ImageToLatLon(x, y, &lat, &lon));
            int sx = -1, sy = -1;
            // Stays 0 where the view finds no source pixel, so the product has to be black there
            // and uncovered pixels are compared as well.
            uint32_t want = 0;
            if (view->LatLonToPixel(float(lat), float(lon), &sx, &sy)) {
                const uint32_t v = tiledtest::Pattern8(sx, sy);
                want = v << 16 | v << 8 | v;
                ++covered;
            }
            // Compared exactly and without a tolerance, since the formula passes the grey value
            // through unchanged. The index matches the order in which the pixels were collected,
            // line by line with 60 to a line.
            same += product[size_t(y) * 60 + size_t(x)] == want;
        }
    view->ReleaseOrbitNavigation();
    // At least 1000 of the 2400 pixels have to be covered, so that the match below does not rest
    // on black pixels alone.
    EXPECT_GT(covered, 1000);
    EXPECT_EQ(same, 2400);
}

// A recipe's lightning count is the database's, whether the chef opened its
// source for the product or the user had it open already.
TEST_F(RGBChefAppTest, ALightningCountReadsTheSameWhetherOrNotTheSourceWasOpen)
{
    const int64_t time = 1710763200;
    const std::string path = WriteSource(dir, "flashes", SourceMap(), 8, time);
    SavePolar(60, 40);
    // Two flashes at 60 N 10 E in the ten minutes before the image, in different
    // five-second cells, so both count; the data set is complete up to the image.
    const std::string database = dir + "/lightning.db";
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
        const std::string flash =
            "INSERT INTO LightningFlashes (LightningDataSetID, Time, Latitude, Longitude) "
            "VALUES (1, ";
        // The data set row is the first in its table and gets the ID 1, which the flash rows refer
        // to. It covers the hour up to the image time. The flashes lie 60 and 30 seconds before
        // the image and so inside the ten-minute window set below. sqlite3_exec runs the
        // statements in order and stops at the first error.
        const std::string sql =
            "CREATE TABLE LightningDataSets (LightningDataSetID INTEGER PRIMARY KEY AUTOINCREMENT, "
            "StartTime INTEGER DEFAULT 0, EndTime INTEGER DEFAULT 0, Satellite INTEGER DEFAULT 0, "
            "Source TEXT NOT NULL, Complete INTEGER DEFAULT 0, Added INTEGER DEFAULT 0);"
            "CREATE TABLE LightningFlashes (LightningFlashID INTEGER PRIMARY KEY AUTOINCREMENT, "
            "LightningDataSetID INTEGER DEFAULT 0, Time INTEGER DEFAULT 0, TimeFraction REAL Default 0.0, "
            "Duration REAL DEFAULT 0.0, Latitude REAL DEFAULT 0.0, Longitude REAL DEFAULT 0.0);"
            "INSERT INTO LightningDataSets (StartTime, EndTime, Source, Complete, Added) VALUES (" +
            std::to_string(time - 3600) + ", " + std::to_string(time) + ", 'test', 1, 1);" + flash +
            std::to_string(time - 60) + ", 60.0, 10.0);" + flash + std::to_string(time - 30) +
            ", 60.0, 10.0);";
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        // Closed before the program is started, so the test holds no connection while the program
        // reads the file.
        sqlite3_close(db);
    }
    ASSERT_TRUE(app->InitInstance({}));
    app->m_lightningEnabled = 1;
    app->m_lightningDatabasePath = database;
    app->m_lightningWindow = 10;
    app->m_lightningSampling = 1;
    TRGBRecipe recipe;
    for (auto& plane : recipe.Planes)
        plane.Formula.SetText("result=ltngflashes()*100");
    ASSERT_TRUE(recipe.SaveByName("Flashes", app->m_dataFolder));
    CRGBChefDlg::SetSourceChooser([&](const std::string&, std::string* chosen) {
        *chosen = path;
        return true;
    });
    // Runs the whole dialog once and returns the product's pixels. The inner callback may write to
    // the local vector by reference, because RunFrameCommand does not return before the dialog has
    // closed. After a failure the vector is empty and the caller's size check stops the test.
    const auto product = [&] {
        std::vector<uint32_t> pixels;
        QTimer::singleShot(0, [&] {
            auto* chef = qobject_cast<CRGBChefDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(chef, nullptr);
            PrepareChef(chef, "Flashes");
            chef->CreateButton()->click();
            EXPECT_TRUE(chef->m_productCreated);
            if (CTiledImage* data = chef->Preview()->GetSourceImage(); data && chef->m_productCreated)
                for (int y = 0; y < 40; ++y)
                    for (int x = 0; x < 60; ++x)
                        pixels.push_back(data->GetPixelRGB(x, y) & 0xFFFFFFu);
            chef->m_productUnsaved = false;
            chef->OnCancel();
        });
        RunFrameCommand(kCreateRGBProductCommand, app->GetMainFrame(), *app);
        return pixels;
    };
    // Comparing the packed values works because the three planes share one formula and have equal
    // bytes, so a larger number is also a brighter pixel.
    const auto brightest = [](const std::vector<uint32_t>& pixels) {
        uint32_t most = 0;
        for (uint32_t p : pixels)
            most = std::max(most, p);
        return most;
    };
    // Two flashes, 100 each, in all three planes.
    const uint32_t two = 200u << 16 | 200u << 8 | 200u;

    // The order of the two runs is the point of the test: first with the source closed, so that
    // the chef opens it, then with the document opened through the program. The last comparison
    // covers each pixel and not just the brightest.
    const std::vector<uint32_t> openedByTheChef = product();
    ASSERT_EQ(openedByTheChef.size(), 2400u);
    EXPECT_EQ(app->GetDocManager().FindOpenDocument(path), nullptr) << "the chef closes what it opened";
    EXPECT_EQ(brightest(openedByTheChef), two);

    ASSERT_TRUE(app->OpenDocument(path, false, nullptr, nullptr));
    const std::vector<uint32_t> alreadyOpen = product();
    ASSERT_EQ(alreadyOpen.size(), 2400u);
    EXPECT_EQ(brightest(alreadyOpen), two);
    EXPECT_EQ(openedByTheChef, alreadyOpen);
    for (const shelltest::TBox& b : boxes.boxes)
        ADD_FAILURE() << b.text;
}

} // namespace

namespace {

// An open image view's source with the smooth positions hidden: every
// position is looked up pixel by pixel, and each look-up is counted.
class ExactOnlySource : public IRGBChefSourceView {
public:
    // Wraps a source without owning it. LatLonToRaw, RawToPixel and GetPixelInfos are left as the
    // interface defines them, and this is what hides the smooth positions from the processor;
    // overriding one of them here would spoil the exact reference.
    explicit ExactOnlySource(IRGBChefSourceView* inner) : m_inner(inner) {}
    CTiledImage* GetSourceImage() override { return m_inner->GetSourceImage(); }
    bool LatLonToPixel(double latitude, double longitude, int* x, int* y) override
    {
        ++lookups;
        return m_inner->LatLonToPixel(latitude, longitude, x, y);
    }
    bool GetPixelInfo(int column, int line, uint32_t pixel, TPixelInfo* info, bool raw, bool calibrated,
                      bool radiance, bool position, bool satellite, bool lightning, int halfSize) override
    {
        return m_inner->GetPixelInfo(column, line, pixel, info, raw, calibrated, radiance, position,
                                     satellite, lightning, halfSize);
    }
    // Atomic because the processor is run with two workers, which can look up positions at the
    // same time.
    std::atomic<long> lookups{0};

private:
    IRGBChefSourceView* m_inner;
};

// The same with the smooth positions and the row-at-a-time records passed on.
class CountingSource : public ExactOnlySource {
public:
    // LatLonToPixel is inherited and still counts, while LatLonToRaw and RawToPixel are passed on
    // without counting. The counter therefore holds just the exact look-ups that remain beside the
    // interpolation, and it can be compared with the count of the base class.
    explicit CountingSource(IRGBChefSourceView* inner) : ExactOnlySource(inner), m_inner(inner) {}
    bool LatLonToRaw(double latitude, double longitude, double* column, double* line) override
    {
        return m_inner->LatLonToRaw(latitude, longitude, column, line);
    }
    bool RawToPixel(int column, int line, int* x, int* y) override
    {
        return m_inner->RawToPixel(column, line, x, y);
    }
    void GetPixelInfos(int count, const int* columns, const int* lines, const uint32_t* pixels,
                       TPixelInfo* infos, bool* ok, bool raw, bool calibrated, bool radiance, bool position,
                       bool satellite, bool lightning, int halfSize) override
    {
        m_inner->GetPixelInfos(count, columns, lines, pixels, infos, ok, raw, calibrated, radiance, position,
                               satellite, lightning, halfSize);
    }

private:
    // A second pointer to the same source, needed because the one in the base class is private.
    IRGBChefSourceView* m_inner;
};

// The images open in the program take the fast path of interpolated
// positions, and it gives exactly the pixels of the exact look-ups on maps
// that stress it: the pole inside the map, the dateline, a world map's seam,
// source edges and a source around the pole.
TEST_F(RGBChefAppTest, OpenImagesGiveTheExactPixelsThroughTheFastPath)
{
    const int64_t time = 1710763200;
    // The central meridian of 180 puts the left and right edges of this image near 0 E, where
    // neighbouring positions fall on opposite ends of a line and must not be interpolated across.
    CCartographicNavigation world = Map(17, 45.0, 180.0, 0, 0, 620, 40, 45.0); // its seam at 0 E
    world.m_spheroidCode = 19;
    world.m_falseNorthing = -7780.0;
    const CCartographicNavigation lambert = Map(4, 70.0, 175.0, 60.0, 80.0, 300, 260, 7.0);
    // AdjustFalseNorthing is not called for this grid or for the polar map below, so their middle
    // stays on the pole and not on the origin latitude.
    const CCartographicNavigation stere = Map(6, 70.0, -170.0, 0, 0, 200, 190, 11.0); // the pole inside
    const std::string paths[3] = {WriteSource(dir, "world", world, 8, time),
                                  WriteSource(dir, "lambert", lambert, 32, time),
                                  WriteSource(dir, "stere", stere, 8, time)};
    ASSERT_TRUE(app->InitInstance({paths[0], paths[1], paths[2]}));
    // One lock is shared by the three pixel sources. It is declared before them, so it is
    // destroyed after them.
    std::mutex lock;
    std::vector<std::unique_ptr<CImageViewPixelSource>> views;
    // The formulas are given the addresses of these entries, so the array is declared before the
    // settings and outlives them.
    CImageCharacteristics characteristics[3];
    for (int i = 0; i < 3; ++i) {
        plat::Document* opened = nullptr;
        bool newly = false;
        ASSERT_TRUE(app->FindOrOpenDocument(paths[i], true, &newly, &opened));
        auto* doc = dynamic_cast<CImageDoc*>(opened);
        ASSERT_NE(doc, nullptr);
        CImageView* view = CImageView::FindImageView(doc);
        ASSERT_NE(view, nullptr);
        // The views stay prepared for the whole test, through the position checks and the six
        // processor runs, and are released at the end.
        ASSERT_TRUE(view->PrepareOrbitNavigation());
        views.push_back(std::make_unique<CImageViewPixelSource>(view, &lock));
        characteristics[i] = doc->Definition.Characteristics;
    }
    // The workers' positions, converted with copies of the navigation, are
    // the view's own, on and off each image.
    for (size_t i = 0; i < views.size(); ++i) {
        // The steps of 0.37 and 0.53 degrees spread the positions unevenly over the pixels. Two
        // results agree when both miss, or when both hit the same pixel; after a miss the
        // coordinates are not compared. The count of hits makes sure that the agreement is not
        // made up of misses.
        int same = 0, inside = 0, total = 0;
        for (double lat = 40.0; lat <= 90.0; lat += 0.37)
            for (double lon = -180.0; lon < 180.0; lon += 0.53) {
                int x = -1, y = -1, vx = -1, vy = -1;
                const bool ours = views[i]->LatLonToPixel(lat, lon, &x, &y);
                const bool theirs = views[i]->View()->LatLonToPixel(lat, lon, &vx, &vy);
                same += ours == theirs && (!ours || (x == vx && y == vy));
                inside += theirs;
                ++total;
            }
        EXPECT_EQ(same, total) << i;
        EXPECT_GT(inside, 500) << i;
    }
    CRGBChefDlgSettings settings;
    settings.m_recipe.Planes[0].Formula.SetText("result=pixel(grey)");
    settings.m_recipe.Planes[1].Formula.SetText("result=pixel(red)*0.5+pixel(blue)*0.5");
    settings.m_recipe.Planes[2].Formula.SetText("result=pixel(grey)");
    // Formula i gets the characteristics of source i, which matters because the second source has
    // 32 bits and its formula reads separate colour planes, while the others are grey.
    for (int i = 0; i < 3; ++i)
        settings.m_recipe.Planes[size_t(i)].Formula.SetImageCharacteristics(&characteristics[i]);

    CCartographicNavigation polar = Map(6, 60.0, 30.0, 0, 0, 230, 170, 21.0);   // the pole in the middle
    CCartographicNavigation across = Map(17, 45.0, 180.0, 0, 0, 260, 120, 9.0); // 52-86 N over the dateline
    across.m_spheroidCode = 19;
    across.m_falseNorthing = -7670.0;
    // Finer than the sources: spans are smooth and most positions interpolated.
    CCartographicNavigation fine = across;
    fine.m_pixelSize = 3.0;
    struct Case {
        const char* name;
        CCartographicNavigation map;
        bool mostlyInterpolated;
    } cases[] = {{"pole in the map", polar, false}, {"dateline", across, false}, {"finer map", fine, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.m_mapOption.Navigation = c.map;
        // Makes one product and returns its rows as bytes, with the number of exact look-ups. The
        // planes hold plain pointers to the wrappers, which therefore live in a vector declared
        // before them and stay alive until the run is over. The counters start at zero because the
        // wrappers are new in each run.
        auto run = [&](bool fast, long* lookups) {
            std::vector<std::unique_ptr<ExactOnlySource>> sources;
            std::vector<TRGBChefInputPlane> planes(3);
            for (int i = 0; i < 3; ++i) {
                IRGBChefSourceView* view = views[size_t(i)].get();
                sources.push_back(fast ? std::make_unique<CountingSource>(view)
                                       : std::make_unique<ExactOnlySource>(view));
                planes[size_t(i)].View = sources.back().get();
            }
            CTiledImage product(testutil::MakeTempDir("rgbp"));
            EXPECT_TRUE(product.Create(c.map.GetImageWidth(), c.map.GetImageHeight(), 32));
            CRGBChefProcessor processor;
            processor.SetInputPlanes(&planes);
            // Two workers share the sources, which brings the common lock and the atomic counter
            // into use.
            processor.SetProcessorCount(2);
            EXPECT_TRUE(processor.Run(nullptr, &product, &settings, nullptr, 2)) << processor.GetErrorText();
            *lookups = 0;
            for (const auto& s : sources)
                *lookups += s->lookups;
            return tiledtest::Rows(tiledtest::ReadAll(product));
        };
        long fastLookups = 0, exactLookups = 0;
        const std::vector<uint8_t> fast = run(true, &fastLookups);
        const std::vector<uint8_t> exact = run(false, &exactLookups);
        size_t covered = 0;
        tiledtest::ExpectSameProducts(fast, exact, &covered);
        // A threshold on the covered part, an eighth of the byte count, so that two nearly empty
        // products cannot pass as equal.
        EXPECT_GT(covered, fast.size() / 8); // the sources cover much of the map
        // The view source offers the smooth positions, and where the spans
        // are smooth most positions come from the interpolation.
        EXPECT_LT(fastLookups, exactLookups);
        // For the finer map fewer than half as many exact look-ups are allowed: if the exact run
        // needs 60000, the fast one must stay below 30000. For the other two maps it is enough
        // that there are fewer.
        if (c.mostlyInterpolated) {
            EXPECT_LT(fastLookups * 2, exactLookups) << fastLookups << " of " << exactLookups;
        }
    }
    for (auto& v : views)
        v->View()->ReleaseOrbitNavigation();
}

} // namespace

namespace {

// The recipe manager's function list: choosing a function shows its help,
// "Insert" puts its signature in place of the selection, undoably, and the
// formula then counts as edited.
// The recipe manager through the user's clicks and keys, the files on disk
// checked: leaving a changed recipe asks first (Yes saves it, No leaves its
// file alone, Cancel stays), and Remove, once confirmed, deletes the file.
TEST_F(RGBChefAppTest, RecipeManagerAsksBeforeLeavingChangesAndRemovesTheFile)
{
    // The manager works here on a folder of its own and as a plain window, without InitInstance or
    // a menu command. The calls after show() thus run in sequence, with no timer.
    const std::string data = testutil::MakeTempDir("recipes");
    TRGBRecipe stored;
    stored.InterpretationGuideURL = "https://example.org/stored";
    ASSERT_TRUE(stored.SaveByName("Alpha", data));
    ASSERT_TRUE(stored.SaveByName("Beta", data));
    // Loads the recipe from disk again at each call, so the checks see the file and not what the
    // dialog holds.
    auto url = [&](const char* name) {
        TRGBRecipe back;
        EXPECT_TRUE(back.LoadByName(name, data)) << name;
        return back.InterpretationGuideURL;
    };
    CRGBRecipeManagerDlg manager;
    // The folder has to be set before Create, which fills the list and opens the first recipe.
    manager.SetDataFolder(data);
    ASSERT_TRUE(manager.Create());
    manager.show();
    ASSERT_EQ(manager.GetRecipeName(), "Alpha");
    // Select all and type, as a user would, so that the change arrives through the key events. The
    // assertion confirms that the recipe counts as changed; otherwise no question could be
    // expected.
    auto edit = [&](const char* text) {
        QTest::keyClick(manager.URLBox(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(manager.URLBox(), text);
        ASSERT_FALSE(manager.IsSaved());
    };
    auto question = [](const char* name) {
        return std::string("Changes made to the recipe \"") + name +
               "\" have not been saved.\n\nDo you want to save the changes now?";
    };

    // Cancel keeps the dialog on the changed recipe; No goes on and saves nothing.
    edit("https://example.org/no");
    boxes.boxes.clear();
    // The key first moves the list to "Beta", and Cancel has to put it back, so both the loaded
    // name and the shown text are checked.
    boxes.replies = {plat::IDCANCEL};
    QTest::keyClick(manager.RecipeList(), Qt::Key_Down);
    EXPECT_EQ(manager.GetRecipeName(), "Alpha");
    EXPECT_EQ(manager.RecipeList()->currentText().toStdString(), "Alpha");
    EXPECT_FALSE(manager.IsSaved());
    // The edit is still pending after Cancel, so the same key asks again. The record was not
    // emptied in between, which is why two boxes are expected and the second is compared.
    boxes.replies = {plat::IDNO};
    QTest::keyClick(manager.RecipeList(), Qt::Key_Down);
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[1].text, question("Alpha"));
    EXPECT_EQ(manager.GetRecipeName(), "Beta");
    EXPECT_EQ(url("Alpha"), "https://example.org/stored");

    // Yes saves the recipe being left under its own name.
    edit("https://example.org/yes");
    boxes.boxes.clear();
    boxes.replies = {plat::IDYES};
    // The list moves from "Beta" to "Alpha" before the answer is given. The change has to be saved
    // under the name being left, and "Alpha" on disk must stay as it was.
    QTest::keyClick(manager.RecipeList(), Qt::Key_Up);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, question("Beta"));
    EXPECT_EQ(manager.GetRecipeName(), "Alpha");
    EXPECT_EQ(url("Beta"), "https://example.org/yes");
    EXPECT_EQ(url("Alpha"), "https://example.org/stored");

    // Remove: No keeps the file, Yes deletes it and takes it off the list.
    const std::string alpha = CRecipeStore::GetRecipePath("Alpha", data, true, false);
    // No comes first, because Yes deletes the file that both passes need. The file and the list
    // entry are then compared with the reply: both are there after No and gone after Yes.
    for (const int reply : {int(plat::IDNO), int(plat::IDYES)}) {
        boxes.boxes.clear();
        boxes.replies = {reply};
        QTest::mouseClick(manager.RemoveButton(), Qt::LeftButton);
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text, "Are you sure you want to delete the selected recipe?");
        EXPECT_EQ(std::filesystem::exists(alpha), reply == plat::IDNO);
        EXPECT_EQ(manager.RecipeList()->findText("Alpha") >= 0, reply == plat::IDNO);
    }
    EXPECT_TRUE(std::filesystem::exists(CRecipeStore::GetRecipePath("Beta", data, true, false)));
    // After the removal the manager shows a new recipe without a name and does not move on to
    // "Beta", so there is nothing to remove.
    EXPECT_EQ(manager.GetRecipeName(), "");
    EXPECT_FALSE(manager.RemoveButton()->isEnabled());
    manager.OnCancel();
}

TEST_F(RGBChefAppTest, RecipeManagerListsItsFolderAndAnswersMessagesWithoutTheWaitCursor)
{
    const std::string data = testutil::MakeTempDir("recipelist");
    const std::string folder = data + "/RGB recipes";
    auto items = [](const QComboBox* box) {
        std::vector<std::string> texts;
        for (int i = 0; i < box->count(); ++i)
            texts.push_back(box->itemText(i).toStdString());
        return texts;
    };
    {
        // Without a recipes folder the list is "(new)" alone, and the manager makes no folder.
        CRGBRecipeManagerDlg manager;
        manager.SetDataFolder(data);
        ASSERT_TRUE(manager.Create());
        EXPECT_EQ(items(manager.RecipeList()), std::vector<std::string>{"(new)"});
        EXPECT_FALSE(std::filesystem::exists(folder));
        manager.OnCancel();
    }
    TRGBRecipe recipe;
    for (const char* name : {"beta", "Alpha"})
        ASSERT_TRUE(recipe.SaveByName(name, data));
    // Written directly, which works because the saves above have created the folder. The name
    // differs from "Alpha" only in case and the content does not load, so the message below shows
    // that the initial name is matched with its case.
    testutil::WriteFileBytes(folder + "/alpha.rgb", {4, 0, 0, 0, 9});
    // A folder named like a recipe is no recipe, and nothing can be saved over it.
    ASSERT_TRUE(std::filesystem::create_directory(folder + "/Blocked.rgb"));

    std::vector<bool> waiting;
    // Notes for each box, at the moment it appears, whether an override cursor is set. The two
    // boxes of this test give two entries, and both have to be false.
    boxes.onBox = [&] { waiting.push_back(QApplication::overrideCursor() != nullptr); };
    CRGBRecipeManagerDlg manager;
    manager.SetDataFolder(data);
    manager.SetRecipeName("alpha");
    ASSERT_TRUE(manager.Create());
    EXPECT_EQ(items(manager.RecipeList()), (std::vector<std::string>{"(new)", "Alpha", "alpha", "beta"}));
    EXPECT_TRUE(boxes.Saw("The recipe \"alpha\" could not be loaded."));
    manager.RecipeList()->setEditText("Blocked");
    QTest::mouseClick(manager.SaveButton(), Qt::LeftButton);
    EXPECT_TRUE(boxes.Saw("The recipe could not be saved as \"Blocked\"."));
    EXPECT_EQ(waiting, (std::vector<bool>{false, false}));
    // A saved name goes to its sorted place after "(new)".
    manager.RecipeList()->setEditText("Apple");
    QTest::mouseClick(manager.SaveButton(), Qt::LeftButton);
    EXPECT_EQ(items(manager.RecipeList()),
              (std::vector<std::string>{"(new)", "Alpha", "alpha", "Apple", "beta"}));
    EXPECT_EQ(manager.RecipeList()->currentIndex(), 3);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // The recorder belongs to the fixture and outlives this function, while the callback refers to
    // a local vector, so it is taken out before that vector goes.
    boxes.onBox = {};
    manager.OnCancel();
}

TEST_F(RGBChefAppTest, RecipeManagerRefusesNamesThatAreNotPlainFileNames)
{
    ASSERT_TRUE(app->InitInstance({}));
    const char* const names[] = {"../../escaped", "sub/recipe", "..", "back\\slash"};
    bool ran = false;
    QTimer::singleShot(0, [&] {
        auto* manager = qobject_cast<CRGBRecipeManagerDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(manager, nullptr);
        ran = true;
        for (const char* name : names) {
            SCOPED_TRACE(name);
            // Emptied for each name, so that exactly one box per refused save can be expected.
            boxes.boxes.clear();
            manager->RecipeList()->setEditText(name);
            manager->SaveButton()->click();
            ASSERT_EQ(boxes.boxes.size(), 1u);
            EXPECT_EQ(boxes.boxes[0].text, std::string("\"") + name +
                                               "\" cannot be a recipe name: a name is a plain file name, "
                                               "without / or \\.");
            EXPECT_EQ(manager->RecipeList()->findText(name), -1);
        }
        EXPECT_FALSE(manager->GetRecipesChanged());
        manager->OnCancel();
    });
    RunFrameCommand(kRGBRecipesCommand, app->GetMainFrame(), *app);
    ASSERT_TRUE(ran);
    // Checked on disk after the dialog has closed, with the path the store itself makes from each
    // name, so a file written outside the recipes folder would be found too.
    for (const char* name : names)
        EXPECT_FALSE(
            std::filesystem::exists(CRecipeStore::GetRecipePath(name, app->m_dataFolder, true, false)))
            << name;
}

TEST_F(RGBChefAppTest, RecipeManagerShowsFunctionHelpAndInsertsSignatures)
{
    ASSERT_TRUE(app->InitInstance({}));
    bool ran = false;
    QTimer::singleShot(0, [&] {
        auto* manager = qobject_cast<CRGBRecipeManagerDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(manager, nullptr);
        ran = true;
        CRGBRecipePlaneDlg* page = manager->Page(0);
        EXPECT_EQ(page->FunctionList()->currentIndex(), -1);
        EXPECT_FALSE(page->InsertButton()->isEnabled());
        // The words of the language, constants too, but not "rem", which only starts a comment.
        EXPECT_EQ(page->FunctionList()->findText("rem"), -1);
        EXPECT_GE(page->FunctionList()->findText("pi"), 0);
        // The list has one entry fewer than the reserved words, the one left out being "rem". A
        // word added to the language has to appear here as well.
        EXPECT_EQ(page->FunctionList()->count(), CFormula::kReservedCount - 1);

        // The formula's state is shown whole, and its hint comes and goes
        // without moving the controls below it.
        const auto settle = [] {
            for (int i = 0; i < 3; ++i)
                QCoreApplication::processEvents();
        };
        // Converted to the dialog's coordinates, so that a move of a parent widget inside the
        // dialog is seen too.
        const auto where = [&](QWidget* w) { return QRect(w->mapTo(manager, QPoint(0, 0)), w->size()); };
        page->FormulaBox()->setPlainText("result=1");
        // The positions are measured with a checked, valid formula, whose hint is hidden. The next
        // edit makes it unchecked and brings the hint up, and the controls have to stay exactly
        // where they were.
        page->CheckFormula(true);
        settle();
        const QRect list = where(page->FunctionList()), insert = where(page->InsertButton());
        page->FormulaBox()->setPlainText("result=2");
        settle();
        EXPECT_EQ(page->StateText()->text().toStdString(), "Formula has not yet been checked.");
        // The label's inner width has to hold the whole text at its own font, or the state would
        // be shown cut off.
        EXPECT_GE(page->StateText()->contentsRect().width(),
                  page->StateText()->fontMetrics().horizontalAdvance(page->StateText()->text()));
        EXPECT_EQ(where(page->FunctionList()), list);
        EXPECT_EQ(where(page->InsertButton()), insert);
        struct Case {
            const char* name;
            const char* signature;
            const char* help;
        } cases[] = {
            {"sqrt", "sqrt(value)", "sqrt(value): Square root of value."},
            {"atan2", "atan2(y,x)",
             "atan2(y,x): Arctangent (inverse tangent) of y divided by x, returning angle in radians."},
            {"ltngflashes", "ltngflashes()", nullptr},
            {"pi", "pi",
             "pi: Constant for pi (3.14159), the ratio of a circle's circumference to its diameter."},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            page->FormulaBox()->setPlainText("result=XX+1");
            // Setting the text counts as an edit, so the saved state is restored afterwards. The
            // later check that the recipe is unsaved then refers to the inserted signature alone.
            manager->SetSaved(true);
            const int at = page->FunctionList()->findText(c.name);
            ASSERT_GE(at, 0);
            page->FunctionList()->setCurrentIndex(at);
            page->OnFunctionSelected();
            const std::string help = page->HelpText()->text().toStdString();
            if (c.help)
                EXPECT_EQ(help, c.help);
            else
                EXPECT_EQ(help.rfind(std::string(c.signature) + ": Lightning flashes count", 0), 0u) << help;
            ASSERT_TRUE(page->InsertButton()->isEnabled());
            QTextCursor cursor = page->FormulaBox()->textCursor();
            // "result=" has seven characters, so "XX" stands from 7 up to 9. Keeping the anchor
            // turns the second move into a selection, which the insertion has to replace.
            cursor.setPosition(7);
            cursor.setPosition(9, QTextCursor::KeepAnchor); // "XX"
            page->FormulaBox()->setTextCursor(cursor);
            page->InsertButton()->click();
            EXPECT_EQ(page->FormulaBox()->toPlainText().toStdString(),
                      std::string("result=") + c.signature + "+1");
            EXPECT_EQ(page->StateText()->text().toStdString(), "Formula has not yet been checked.");
            EXPECT_FALSE(manager->IsSaved());
            // A single undo has to bring back the replaced selection too, so removing the old text
            // and inserting the new must form one step.
            page->FormulaBox()->undo();
            EXPECT_EQ(page->FormulaBox()->toPlainText().toStdString(), "result=XX+1");
        }
        // Inserted at the caret when nothing is selected, and the result checks.
        page->FormulaBox()->setPlainText("result=");
        page->FormulaBox()->moveCursor(QTextCursor::End);
        page->FunctionList()->setCurrentIndex(page->FunctionList()->findText("pi"));
        page->OnFunctionSelected();
        page->InsertButton()->click();
        EXPECT_EQ(page->FormulaBox()->toPlainText().toStdString(), "result=pi");
        page->CheckButton()->click();
        EXPECT_TRUE(page->IsValid());
        EXPECT_TRUE(boxes.Saw("The formula is valid."));
        boxes.boxes.clear();
        // Marked as saved so that OnCancel does not ask about the edited formula.
        manager->SetSaved(true);
        manager->OnCancel();
    });
    RunFrameCommand(kRGBRecipesCommand, app->GetMainFrame(), *app);
    ASSERT_TRUE(ran);
    for (const shelltest::TBox& b : boxes.boxes)
        ADD_FAILURE() << b.text;
}

// The chef's preview: the zoom buttons step its magnification, the read-out
// gives the map position under the mouse, and a source image that another
// user keeps locked makes Create product fail with the plane named, leaving
// the dialog usable.
TEST_F(RGBChefAppTest, PreviewZoomReadOutAndALockedSource)
{
    const int64_t time = 1710763200;
    const CCartographicNavigation source = SourceMap();
    const std::string paths[3] = {WriteSource(dir, "a", source, 8, time),
                                  WriteSource(dir, "b", source, 8, time),
                                  WriteSource(dir, "c", source, 8, time)};
    CReprojectionDefinition map = SavePolar(90, 70);
    ASSERT_TRUE(app->InitInstance({paths[0], paths[1], paths[2]}));
    TRGBRecipe recipe;
    for (auto& plane : recipe.Planes)
        plane.Formula.SetText("result=pixel(grey)");
    ASSERT_TRUE(recipe.SaveByName("Grey", app->m_dataFolder));
    plat::Document* opened = nullptr;
    bool newly = false;
    // The document is open already, so this finds it and does not open a second one. The image
    // taken from its view is the one the chef will read for the green plane, which is why the test
    // can lock it from here.
    ASSERT_TRUE(app->FindOrOpenDocument(paths[1], true, &newly, &opened));
    auto* doc = dynamic_cast<CImageDoc*>(opened);
    ASSERT_NE(doc, nullptr);
    CImageView* view = CImageView::FindImageView(doc);
    ASSERT_NE(view, nullptr);
    CTiledImage* green = view->GetControl()->GetSourceImage();
    ASSERT_NE(green, nullptr);

    int chosen = 0;
    CRGBChefDlg::SetSourceChooser([&](const std::string&, std::string* path) {
        *path = paths[chosen++];
        return true;
    });
    bool ran = false;
    QTimer::singleShot(0, [&] {
        auto* chef = qobject_cast<CRGBChefDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(chef, nullptr);
        ran = true;
        PrepareChef(chef, "Grey");
        ASSERT_TRUE(chef->CreateButton()->isEnabled());
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(testutil::SameIcon(chef->Tabs()->tabIcon(i), TabStatusIcon(kTabStatusGood))) << i;
        // The zoom buttons are pictures, named by their tool tips.
        for (QPushButton* zoom : {chef->ZoomOutButton(), chef->ZoomInButton()})
            EXPECT_TRUE(zoom->text().isEmpty());
        EXPECT_TRUE(testutil::SameIcon(chef->ZoomOutButton()->icon(), ResourceIcon(kIconZoomOut, chef)));
        EXPECT_TRUE(testutil::SameIcon(chef->ZoomInButton()->icon(), ResourceIcon(kIconZoomIn, chef)));
        EXPECT_FALSE(testutil::SameIcon(chef->ZoomInButton()->icon(), chef->ZoomOutButton()->icon()));

        // The recipe manager opens on the chef's recipe and plane with the program's temporary folder.
        chef->Tabs()->setCurrentIndex(2);
        bool managed = false;
        // A second timer is needed because the click below blocks in the manager's own event loop.
        // By the time it fires, the active modal widget is the manager and not the chef.
        QTimer::singleShot(0, [&] {
            auto* manager = qobject_cast<CRGBRecipeManagerDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(manager, nullptr);
            managed = true;
            EXPECT_EQ(manager->GetTemporaryFolder(), app->m_temporaryPath);
            EXPECT_EQ(manager->GetRecipeName(), "Grey");
            EXPECT_EQ(manager->Tabs()->currentIndex(), 2);
            manager->OnCancel();
        });
        chef->EditRecipesButton()->click();
        EXPECT_TRUE(managed);

        COSTRELImageControl* preview = chef->Preview();
        const double fit = preview->GetMagnification();
        const double smaller = preview->GetNextZoomOut();
        // Makes sure that there is a smaller step to go to, so that the two clicks really change
        // the magnification and change it back.
        ASSERT_LT(smaller, fit);
        chef->ZoomOutButton()->click();
        EXPECT_DOUBLE_EQ(preview->GetMagnification(), smaller);
        chef->ZoomInButton()->click();
        EXPECT_DOUBLE_EQ(preview->GetMagnification(), fit);

        const int style = app->m_positionFormat;
        // A move over the preview first takes what the controls hold.
        chef->OpenAfterSavingBox()->setChecked(!chef->m_settings.m_openLastSaved);
        const bool ticked = chef->OpenAfterSavingBox()->isChecked();
        for (const auto& [x, y] : {std::pair{30, 20}, std::pair{0, 0}, std::pair{89, 69}}) {
            const TImagePoint p = preview->ImageToClient(x, y, false, false);
            preview->OnMouseMove(0, p.x, p.y);
            QApplication::processEvents();
            // The expected position is worked out from the client point and not from x and y. In a
            // reduced preview several map pixels share a screen pixel, so the way to the screen
            // and back can end on a neighbour.
            const TImagePoint under = preview->ClientToImage(p.x, p.y, false);
            double lat = 0, lon = 0;
            ASSERT_TRUE(map.Navigation.ImageToLatLon(under.x, under.y, &lat, &lon));
            EXPECT_EQ(chef->PositionText()->text().toStdString(),
                      "Lat: " + FormatLatitude(lat, style) + ", Lon: " + FormatLongitude(lon, style))
                << x << "," << y;
        }
        EXPECT_EQ(chef->m_settings.m_openLastSaved, ticked);

        // A short wait, so that the creation gives up on the locked image after a tenth of a
        // second. The lock is released directly after the click, and the second attempt has to
        // succeed with the same dialog and settings.
        chef->Processor().SetSourceLockTimeoutMs(100);
        ASSERT_TRUE(green->Lock(0));
        boxes.boxes.clear();
        chef->CreateButton()->click();
        green->Unlock();
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text,
                  "The RGB product could not be created.\n\nThe green plane cache could not be created.");
        EXPECT_FALSE(chef->m_productCreated);
        boxes.boxes.clear();
        chef->CreateButton()->click();
        EXPECT_TRUE(chef->m_productCreated);

        // A source and the product are chosen in the program's document dialog.
        CRGBChefDlg::SetSourceChooser({});
        CRGBChefDlg::SetSavePathChooser({});
        testutil::ExpectDocumentFileDialogs(
            {{[&] { chef->Page(0)->OnChooseSource(); }, "Choose source image", true},
             {[&] { chef->OnSaveAs(); }, "Save as", false}},
            app->m_temporaryPath);
        // An incompatible source shows the warning with its icon; a compatible one neither.
        CRGBChefPlaneDlg* page = chef->Page(0);
        EXPECT_TRUE(page->Warning()->isHidden());
        EXPECT_TRUE(page->WarningIcon()->isHidden());
        // The formula is changed in the settings behind the dialog's back, so it has to be parsed,
        // and the page refreshed, before the change shows. The source on this page has 8 bits and
        // no separate blue plane, so the formula is valid but the source does not meet it.
        chef->m_settings.m_recipe.Planes[0].Formula.SetText("result=pixel(blue)");
        chef->m_settings.m_recipe.Planes[0].Formula.Parse(std::string());
        page->Refresh();
        EXPECT_FALSE(page->Warning()->isHidden());
        EXPECT_FALSE(page->WarningIcon()->isHidden());
        // An invalid formula still shows what it asks of an image, as far as it was read.
        CFormula& invalid = chef->m_settings.m_recipe.Planes[0].Formula;
        // The trailing plus makes the formula invalid after pixel(blue) has been read, so the
        // requirement found up to that point is still there to be shown.
        invalid.SetText("result=pixel(blue)+");
        invalid.Parse(std::string());
        ASSERT_FALSE(invalid.IsValid());
        const std::string asked = invalid.GetRequirementText(true);
        ASSERT_FALSE(asked.empty());
        page->Refresh();
        EXPECT_EQ(page->FormulaState()->text().toStdString(), "Invalid");
        EXPECT_EQ(page->Requirements()->text().toStdString(), asked);
        chef->m_productUnsaved = false;
        chef->OnCancel();
    });
    RunFrameCommand(kCreateRGBProductCommand, app->GetMainFrame(), *app);
    ASSERT_TRUE(ran);
    for (const shelltest::TBox& b : boxes.boxes)
        ADD_FAILURE() << b.text;
}

// The map in the preview pans with a drag and zooms with Ctrl and the wheel.
TEST_F(RGBChefAppTest, PreviewPansWithADragAndZoomsWithCtrlWheel)
{
    // Much larger than the maps of the other tests, to leave room for panning once the preview is
    // magnified.
    SavePolar(1000, 800);
    ASSERT_TRUE(app->InitInstance({}));
    bool ran = false;
    QTimer::singleShot(0, [&] {
        auto* chef = qobject_cast<CRGBChefDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(chef, nullptr);
        ran = true;
        chef->MapOptionList()->setCurrentIndex(chef->MapOptionList()->findText("Polar"));
        chef->OnMapOptionChange();
        COSTRELImageControl* preview = chef->Preview();
        // Choosing a map option is enough to give the preview an image; no recipe or source has
        // been chosen here.
        EXPECT_TRUE(preview->HasImage());
        preview->ZoomToFit(true);
        testutil::ExpectPanAndCtrlWheelZoom(preview);
        chef->OnCancel();
    });
    RunFrameCommand(kCreateRGBProductCommand, app->GetMainFrame(), *app);
    ASSERT_TRUE(ran);
    for (const shelltest::TBox& b : boxes.boxes)
        ADD_FAILURE() << b.text;
}

// With no recipe the chef works with the plain grey one, whose formulas are
// valid and ask nothing: a tab is marked bad only where its page shows why,
// never for a source that is merely not chosen yet.
TEST_F(RGBChefAppTest, EachTabShowsWhatItsPageSays)
{
    const std::string grey = WriteSource(dir, "grey", SourceMap(), 8, 1710763200);
    ASSERT_TRUE(app->InitInstance({}));
    // A new user's program: the recipes the suite's other tests saved are gone.
    std::filesystem::remove_all(CRecipeStore::GetRecipesFolder(app->m_dataFolder, false));
    CRGBChefDlg::SetSourceChooser([&](const std::string&, std::string* path) {
        *path = grey;
        return true;
    });
    bool ran = false;
    QTimer::singleShot(0, [&] {
        auto* chef = qobject_cast<CRGBChefDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(chef, nullptr);
        ran = true;
        ASSERT_EQ(chef->RecipeList()->count(), 0);
        // Switched off so that choosing a source for one page leaves the others empty; the last
        // check relies on plane 2 having none.
        chef->AutoAssignBox()->setChecked(false);
        const auto tabShows = [chef](int plane, int image) {
            return testutil::SameIcon(chef->Tabs()->tabIcon(plane), TabStatusIcon(image));
        };
        for (int plane = 0; plane < 3; ++plane) {
            CRGBChefPlaneDlg* page = chef->Page(plane);
            EXPECT_EQ(page->FormulaState()->text().toStdString(), "Valid");
            EXPECT_EQ(page->Requirements()->text().toStdString(), "None");
            EXPECT_TRUE(page->Warning()->isHidden());
            EXPECT_TRUE(tabShows(plane, kTabStatusUnknown)) << plane;
        }

        // A source that meets the formula, one that does not, and none again.
        chef->m_settings.m_recipe.Planes[1].Formula.SetText("result=pixel(blue)");
        chef->m_settings.m_recipe.Planes[1].Formula.Parse(std::string());
        // The order matters: the third case clears the source that the second has chosen, so it
        // shows the tab going back from bad to unknown.
        const struct {
            int plane;
            bool chosen;
            int image;
        } cases[] = {{0, true, kTabStatusGood}, {1, true, kTabStatusBad}, {1, false, kTabStatusUnknown}};
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(c.plane) + (c.chosen ? " chosen" : " cleared"));
            CRGBChefPlaneDlg* page = chef->Page(c.plane);
            if (c.chosen) {
                page->ChooseButton()->click();
            } else {
                page->SetSourcePath(std::string());
                page->Refresh();
            }
            // The warning has to be visible in the bad case and hidden in the other two, which
            // ties the tab's picture to what the page says.
            EXPECT_EQ(page->Warning()->isHidden(), c.image != kTabStatusBad);
            EXPECT_TRUE(tabShows(c.plane, c.image));
        }
        EXPECT_TRUE(tabShows(2, kTabStatusUnknown));
        chef->OnCancel();
    });
    RunFrameCommand(kCreateRGBProductCommand, app->GetMainFrame(), *app);
    ASSERT_TRUE(ran);
}

} // namespace
