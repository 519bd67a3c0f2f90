// The macro runner in the running program: each operation on a small
// navigated image and what it leaves behind, a failing operation reported
// while the others run, cancelling, and a document the runner opens itself.
#include "automation/gui/MacroRunner.h"

#include "AutomationGuiTestUtil.h"
#include "automation/AutoImportFixture.h"
#include "automation/Logger.h"
#include "automation/ManagedArchive.h"
#include "automation/gui/MacroTestImage.h"
#include "automation/gui/RGBProductRunner.h"
#include "common/TestUtil.h"
#include "documents/ImageDefinition.h"
#include "documents/ImageDoc.h"
#include "documents/TiledImage.h"
#include "navigation/CartographicNavigation.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "platform/base/Picture.h"
#include "platform/base/PictureProgress.h"
#include "platform/base/TimeFormat.h"
#include "processing/ConvolutionFilter.h"
#include "processing/RGBProduct.h"
#include "processing/RGBRecipe.h"
#include "processing/ReprojectionDefinition.h"
#include "processing/gui/FilterDlg.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"
#include "shell/ShellTestApp.h"
#include "views/AnimationCreation.h"
#include "views/ImageDocTemplate.h"
#include "views/ImageView.h"
#include "views/ImageViewFixture.h"
#include "views/OstrelImageControl.h"

#include <QCheckBox>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace {

using namespace macrotest;

// The test document, its pattern tiles and its map navigation are all made in this one size, and
// the pixel comparisons and the checks on exported files use it too. Unequal sides let a mix-up of
// width and height show, as in "40 30" printed for the GeoTIFF.
constexpr int kWidth = 40, kHeight = 30;

// The threads on which the steps of adding an animation frame ran.
class AddFrameThreads {
public:
    // The hook captures this object, so the object has to stay alive and in place while frames are
    // being added. It also has to be constructed on the window's thread, because that is where
    // m_window takes its value.
    AddFrameThreads()
    {
        // The hook runs on whichever thread does the step, hence the lock around the insertion.
        // The set keeps a thread once, however many steps it runs.
        SetAnimationFrameStepHookForTests([this](EAnimationFrameStep) {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_threads.insert(std::this_thread::get_id());
        });
    }
    // An empty hook replaces the one that points here. Without this, the next frame added after
    // the object's end would call into freed memory.
    ~AddFrameThreads() { SetAnimationFrameStepHookForTests({}); }
    // A copy would not be the object the hook writes to, yet its destructor would take the hook
    // away from the original.
    AddFrameThreads(const AddFrameThreads&) = delete;
    AddFrameThreads& operator=(const AddFrameThreads&) = delete;
    // Some step ran, and none on the window's thread.
    bool AllBesideTheWindow()
    {
        // The steps may still be inserting from another thread while the test asks, so reading
        // takes the same lock as writing.
        std::lock_guard<std::mutex> hold(m_mutex);
        // An empty set gives false. A run that added no frame, or that did not pass through the
        // hook, therefore fails the check and does not slip through as "none on the window's
        // thread".
        return !m_threads.empty() && m_threads.count(m_window) == 0;
    }

private:
    // Taken when the object is made, and const, so it can be compared on any thread without the
    // lock.
    const std::thread::id m_window = std::this_thread::get_id();
    std::mutex m_mutex;
    std::set<std::thread::id> m_threads;
};

// A progress receiver that asks for cancellation once the reported progress reaches a given
// fraction. The runner reports through OnProgress and learns of the request through IsCancelled,
// so the cancel arises at a known point of the run and does not depend on timing.
class CCancelAfter : public plat::IProgressNotification {
public:
    explicit CCancelAfter(double fraction) : m_at(fraction) {}
    void OnProgress(double fraction) override
    {
        m_last = fraction;
        // The limit itself counts: with 0.5, a report of 0.49 goes on and one of 0.5 cancels. The
        // flag is not set back, so a later, smaller fraction does not withdraw the request.
        if (fraction >= m_at)
            m_cancelled = true;
    }
    bool IsCancelled() override { return m_cancelled; }
    double m_last = -1;

private:
    double m_at;
    bool m_cancelled = false;
};

// Fixture with a navigated image on disk and a program that is created but not yet started. A test
// starts it either through Open(), which also fills view and doc, or through InitInstance({}) when
// the runner is to open its documents itself. Macro() and GreyProduct() then supply settings that
// work, and a test changes just the part it is about.
class MacroRunnerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        shelltest::App();
        // Points the home folder into the scratch area before the program object exists, so files
        // kept under it do not mix with those of the person running the tests. The last argument
        // makes setenv replace a value that is already set.
        setenv("HOME", (testutil::ScratchDir() + "/home").c_str(), 1);
        // Settings stored by an earlier test would otherwise carry over into this one.
        shelltest::ClearRegistry();
        dir = testutil::MakeTempDir("macro");
        out = testutil::MakeTempDir("outputs");
        // The document has to come first: the navigation is then added to the file at this path,
        // and the pattern tiles go into the same folder. The tiles give pixels whose expected
        // values Pattern(x, y) can state.
        path = ivtest::WriteDocument(dir, kWidth, kHeight, 2, 1.0f);
        ivtest::AddMapNavigation(path, kWidth, kHeight, GreyPlane);
        WritePatternTiles(dir, kWidth, kHeight);
        app = std::make_unique<COstrelApp>();
        app->m_splashDelayMs = 0;
        app->m_updateMimeDatabase = false;
        // The template has to be registered before InitInstance, since Open() passes the image
        // path there and expects a document with a CImageView from it.
        ASSERT_NE(RegisterImageDocumentTemplate(app->GetDocManager()), nullptr);
    }
    // GoogleTest calls this even when a fatal assertion ended SetUp early, so the program may not
    // exist yet.
    void TearDown() override
    {
        if (app) {
            // A test may end before the program has a main frame; the && then skips the closing of
            // documents. Closing comes before ExitInstance, while the program is still running.
            app->GetMainFrame() && app->GetDocManager().CloseAllDocuments(false);
            app->ExitInstance();
            app.reset();
        }
    }
    // Starts the program on the test image and keeps its active view and document. The pointers do
    // not own anything: they belong to the running program and are of no use after TearDown closes
    // the documents.
    void Open()
    {
        ASSERT_TRUE(app->InitInstance({path}));
        view = dynamic_cast<CImageView*>(app->GetMainFrame()->GetActiveView());
        ASSERT_NE(view, nullptr);
        doc = view->GetDocument();
    }
    // Builds a macro on the test image with just the listed operations switched on. The order of
    // the list is not the order of running, which the runner decides. The export settings are
    // filled in even when ExportData is off, so a test can switch formats or folders by
    // overwriting single fields.
    CAutoProcessingMacro Macro(std::initializer_list<EMacroOperation> operations)
    {
        CAutoProcessingMacro macro(nullptr);
        macro.SetName("Test");
        macro.SetPath(path);
        for (EMacroOperation o : operations)
            macro.SetOperationOn(o, true);
        // GeoTIFF data into the outputs folder under a built name.
        auto& data = macro.m_dataExport;
        data.m_format = CDataExportDlgSettings::kFormatBinary;
        data.m_binaryFormat = CDataExportDlgSettings::kBinaryGeoTIFF;
        data.m_printExport.m_buildNameAutomatically = true;
        data.m_printExport.m_useDefaultFolder = false;
        data.m_printExport.m_folder = out;
        return macro;
    }
    // An RGB product of the test image in all three colours, on a map
    // option of its own area, with the recipe's applicability.
    CAutoProcessingRGBProduct GreyProduct(TRGBRecipe recipe)
    {
        // The definition on disk is marked as navigated first, and the map option then takes the
        // same navigation. Source and map therefore cover the same area, and the product has image
        // data to show.
        CImageDefinition source;
        std::string error;
        EXPECT_TRUE(source.ReadFromFile(path, true, &error)) << error;
        source.Characteristics.Navigated = 1;
        EXPECT_TRUE(source.WriteToFile(path, true));
        CReprojectionDefinition map;
        // Relies on the cartographic navigation that SetUp added to the file. An image with
        // another kind of navigation would make the cast null here.
        map.Navigation = *dynamic_cast<CCartographicNavigation*>(source.Navigation.get());
        map.Overlays.SetDefaults();
        map.Overlays.RemoveAllOverlays();
        // The composer refers to the map option by name, so it has to be stored under the very
        // name that m_mapOptionName is given below. The same holds for the recipe "Grey".
        EXPECT_TRUE(CMapOptionStore::Save(map, "Polar", std::string()));
        for (auto& plane : recipe.Planes)
            plane.Formula.SetText("result=pixel(grey)");
        // The recipe arrives by value, so the formulas set above do not reach the caller's copy.
        // It goes to the program's data folder; the tests that use this helper have started the
        // program beforehand.
        EXPECT_TRUE(recipe.SaveByName("Grey", app->m_dataFolder));
        CAutoProcessingRGBProduct product(nullptr);
        CRGBChefDlgSettings& c = product.m_composer;
        c.m_recipeName = "Grey";
        c.m_mapOptionName = "Polar";
        for (auto& p : c.m_sourcePaths)
            p = path;
        return product;
    }
    // Rewrites the acquisition time in the image's definition file and leaves the pixels alone.
    // Tests call it between runs, so that the next run meets the same picture as if taken at
    // another hour.
    void SetSourceTime(int64_t time)
    {
        CImageDefinition source;
        std::string error;
        ASSERT_TRUE(source.ReadFromFile(path, true, &error)) << error;
        source.AcquisitionTime = time;
        ASSERT_TRUE(source.WriteToFile(path, true));
    }
    // Reads from the tiles behind the view's control, so a comparison covers what the view has to
    // show and not just what the files hold.
    uint32_t ViewPixel(CImageView* v, int x, int y)
    {
        return ViewValue(v->GetControl()->GetTiledImage(), x, y);
    }

    // Records the message boxes that come up and can be given replies. Most tests here run
    // unattended work and treat a recorded box as a failure at their end.
    shelltest::BoxRecorder boxes;
    std::string dir, out, path;
    std::unique_ptr<COstrelApp> app;
    // Both stay null in tests that do not call Open(); those let the runner open the image by its
    // path.
    CImageView* view = nullptr;
    CImageDoc* doc = nullptr;
};

// Each operation alone, and what it leaves behind.
TEST_F(MacroRunnerTest, EachOperationDoesItsWork)
{
    // The export case below reads the GeoTIFF back with GDAL's own reader, independent of the
    // program, so the module has to be there before anything is started.
    REQUIRE_PYTHON_MODULES("osgeo.gdal");
    Open();
    // Lives through the whole loop because the Animate case asks it for its threads. It is made
    // here, on the thread that also runs the window.
    AddFrameThreads framesAdded;
    // One operation with its settings and its expected traces. An empty "set" leaves the macro as
    // Macro() builds it; "check" receives the one outcome after the run has been found to be done.
    struct Case {
        EMacroOperation operation;
        std::function<void(CAutoProcessingMacro&)> set;
        std::function<void(const TMacroOperationOutcome&)> check;
    };
    const std::string archive = out + "/archive";
    // The "copies" folder does not exist yet, so saving there also shows that a missing folder is
    // made.
    const std::string copy = out + "/copies/copy.qim";
    // The cases run in this order on one open document, and what one changes the next one finds.
    // Exporting data comes first, while the pixels are still those of the pattern; the operations
    // that alter the document stand in the second table.
    const Case cases[] = {
        {EMacroOperation::ExportData,
         {},
         [&](const TMacroOperationOutcome& o) {
             ASSERT_EQ(o.outputs.size(), 1u);
             EXPECT_EQ(fs::path(o.outputs[0]).parent_path(), fs::path(out));
             EXPECT_EQ(fs::path(o.outputs[0]).extension(), ".tif");
             std::string text;
             ASSERT_EQ(testutil::RunPython(R"PY(
import sys
from osgeo import gdal
ds = gdal.Open(sys.argv[1])
a = ds.GetRasterBand(1).ReadAsArray()
print(ds.RasterXSize, ds.RasterYSize, a[0][3], a[5][7], ds.GetProjection() != '')
)PY",
                                           {o.outputs[0]}, &text),
                       0)
                 << text;
             // The array is indexed row first: a[0][3] is x = 3, y = 0 and a[5][7] is x = 7, y =
             // 5, which is why the arguments of Pattern appear swapped. "True" stands for a
             // projection that came along with the pixels.
             EXPECT_EQ(text,
                       plat::Format("%d %d %d %d True\n", kWidth, kHeight, Pattern(3, 0), Pattern(7, 5)));
         }},
        {EMacroOperation::Save, [&](CAutoProcessingMacro& m) { m.m_copyPath = copy; },
         [&](const TMacroOperationOutcome& o) {
             ASSERT_EQ(o.outputs, std::vector<std::string>{copy});
             CImageDefinition d;
             std::string error;
             ASSERT_TRUE(d.ReadFromFile(copy, true, &error)) << error;
             EXPECT_EQ(d.Characteristics.BitsPerPixel, 8);
             // The image file named in the definition is looked for beside the copy, so a copy
             // that still leaned on the original's files would fail here.
             EXPECT_TRUE(fs::exists(out + "/copies/" + d.ViewImageFile));
             // The open document stays its own.
             EXPECT_EQ(doc->GetPathName(), path);
         }},
        {EMacroOperation::Save,
         {},
         [&](const TMacroOperationOutcome& o) {
             // With no copy path set, Save writes the document itself: its own path is the output,
             // and the document no longer counts as modified.
             ASSERT_EQ(o.outputs, std::vector<std::string>{path});
             EXPECT_FALSE(doc->IsModified());
         }},
        {EMacroOperation::Archive,
         [&](CAutoProcessingMacro& m) {
             m.m_archive.m_enabled = true;
             m.m_archive.m_path = archive;
         },
         [&](const TMacroOperationOutcome& o) {
             ASSERT_EQ(o.outputs.size(), 1u);
             // Into the folder of the image's date and time (21 June 2024, 12:00).
             const std::string rel = fs::relative(o.outputs[0], archive).string();
             EXPECT_NE(rel.find("2024"), std::string::npos) << rel;
             EXPECT_NE(rel.find('/'), std::string::npos) << rel;
             CImageDefinition d;
             std::string error;
             EXPECT_TRUE(d.ReadFromFile(o.outputs[0], true, &error)) << error;
             // Archiving copies. The original has to stay where it was, since the later cases go
             // on using it.
             EXPECT_TRUE(fs::exists(path));
         }},
        {EMacroOperation::Print,
         {},
         [&](const TMacroOperationOutcome& o) {
             ASSERT_EQ(o.outputs.size(), 1u);
             // No folder is set for printing, and the PDF is expected beside the document. The
             // five characters checked next are the signature with which a PDF file begins.
             EXPECT_EQ(fs::path(o.outputs[0]).parent_path(), fs::path(dir));
             EXPECT_EQ(testutil::ReadFileText(o.outputs[0]).substr(0, 5), "%PDF-");
         }},
    };
    const Case more[] = {
        {EMacroOperation::ExportImage,
         [&](CAutoProcessingMacro& m) {
             auto& l = m.m_imageExport.m_layout;
             l.m_format = CPrintExportSettings::formatPNG;
             // Title and information would take up room of their own. With both off, the picture
             // has to measure exactly 40 by 30, as checked below.
             l.m_title = l.m_information = false;
             l.m_buildNameAutomatically = true;
             l.m_useDefaultFolder = false;
             l.m_folder = out;
         },
         [&](const TMacroOperationOutcome& o) {
             ASSERT_EQ(o.outputs.size(), 1u);
             EXPECT_EQ(fs::path(o.outputs[0]).parent_path(), fs::path(out));
             const plat::Dib picture = plat::PictureDecoder::DecodeFile(o.outputs[0]);
             EXPECT_EQ(picture.GetWidth(), kWidth);
             EXPECT_EQ(picture.GetHeight(), kHeight);
         }},
        {EMacroOperation::Enhance,
         [&](CAutoProcessingMacro& m) { m.m_enhancement = "histogram equalisation"; },
         [&](const TMacroOperationOutcome& o) {
             EXPECT_NE(o.text.find("profile"), std::string::npos) << o.text;
             EXPECT_EQ(doc->Enhancement.CurveShape, 2);
             // The Save case above left the document unmodified, so the enhancement has to mark
             // its own change.
             EXPECT_TRUE(doc->IsModified());
         }},
        {EMacroOperation::Navigate,
         [&](CAutoProcessingMacro& m) {
             m.m_customOverlays = true;
             m.m_overlays.m_majorGrid = true;
             m.m_overlays.m_majorColour = plat::RGB(0, 255, 0);
         },
         [&](const TMacroOperationOutcome&) {
             EXPECT_EQ(doc->Definition.Overlays.m_majorColour, plat::RGB(0, 255, 0));
             EXPECT_EQ(doc->Definition.OwnOverlays, 1);
         }},
        // Without custom overlays the image follows the user's defaults.
        {EMacroOperation::Navigate,
         [&](CAutoProcessingMacro& m) { m.m_overlays.m_majorColour = plat::RGB(0, 255, 0); },
         [&](const TMacroOperationOutcome&) {
             // Builds the expected overlays from the built-in defaults with the user's stored ones
             // loaded over them. The macro's green is set but m_customOverlays is not, so it must
             // be ignored; the green that the previous case put into the document must give way as
             // well.
             COverlays defaults;
             defaults.SetDefaults();
             defaults.LoadDefaults(true);
             EXPECT_EQ(doc->Definition.Overlays.m_majorColour, defaults.m_majorColour);
         }},
        {EMacroOperation::AssignSeries,
         {},
         [&](const TMacroOperationOutcome&) { EXPECT_EQ(doc->Definition.SeriesName, ""); }},
        {EMacroOperation::Animate, [&](CAutoProcessingMacro& m) { m.m_animationPath = out + "/loop.qam"; },
         [&](const TMacroOperationOutcome& o) {
             ASSERT_EQ(o.outputs, std::vector<std::string>{out + "/loop.qam"});
             EXPECT_TRUE(fs::exists(out + "/loop.qam"));
             EXPECT_TRUE(framesAdded.AllBesideTheWindow());
         }},
    };
    // Joins both tables into one sequence, the first table's cases before the second's.
    std::vector<Case> all(std::begin(cases), std::end(cases));
    all.insert(all.end(), std::begin(more), std::end(more));
    for (const Case& c : all) {
        SCOPED_TRACE(MacroOperationName(c.operation));
        CAutoProcessingMacro macro = Macro({c.operation});
        if (c.set)
            c.set(macro);
        // The two null arguments are the logger and the progress receiver; the runner has to do
        // without either.
        const TMacroRunResult r = RunMacro(macro, doc, nullptr, nullptr);
        EXPECT_TRUE(r.ok) << r.Summary();
        // Exactly one outcome is expected because one operation was switched on. The assertion is
        // fatal since operations[0] is read right after it.
        ASSERT_EQ(r.operations.size(), 1u) << r.Summary();
        EXPECT_EQ(r.operations[0].state, TMacroOperationOutcome::done) << r.Summary();
        c.check(r.operations[0]);
    }
    // The work is meant to run with nobody at the screen, so a message box from any of the
    // operations is an error, reported with its text.
    for (const shelltest::TBox& b : boxes.boxes)
        ADD_FAILURE() << b.text;
}

// The filter of a macro leaves the image as the interactive dialog does.
TEST_F(MacroRunnerTest, FilterEqualsTheDialogsResult)
{
    Open();
    // A second copy of the image, filtered through the dialog.
    const std::string other = testutil::MakeTempDir("other");
    // The whole folder is copied, not just the definition, because the document is spread over
    // several files that belong together. The file names stay the same, hence "img.qim" below.
    fs::copy(dir, other, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    auto* otherDoc = dynamic_cast<CImageDoc*>(app->GetDocManager().OpenDocumentFile(other + "/img.qim"));
    ASSERT_NE(otherDoc, nullptr);
    CImageView* otherView = nullptr;
    // Takes the first image view among the document's views; once one is found, the later ones are
    // passed over.
    for (plat::View* v : otherDoc->GetViews())
        otherView = otherView ? otherView : dynamic_cast<CImageView*>(v);
    ASSERT_NE(otherView, nullptr);
    {
        // The dialog holds a pointer to the filter, so the filter is declared first and destroyed
        // last. The block ends the dialog before the macro runs on the other document.
        CSoftenFilter filter;
        CFilterDlg dialog(&filter, app->GetMainFrame());
        dialog.BindImage(otherDoc, otherView);
        ASSERT_TRUE(dialog.Create(app->GetMainFrame()));
        // Follows a user's steps: the strength goes into the settings, from there to the controls,
        // and the slider's move is announced to the dialog. Applying and then confirming keeps the
        // result in the document.
        dialog.m_settings.m_strength = 7;
        dialog.TransferToControls();
        dialog.OnSliderMoved(7);
        ASSERT_TRUE(dialog.OnApplyFilter());
        dialog.OnOK();
    }

    CAutoProcessingMacro macro = Macro({EMacroOperation::Filter});
    macro.m_filterName = "Soften";
    macro.m_filter.m_strength = 7;
    // Has to be read before the macro runs, as it is the proof that the filter changed anything at
    // all.
    const std::vector<uint32_t> before = Pixels(view->GetControl()->GetTiledImage(), kWidth, kHeight);
    const TMacroRunResult r = RunMacro(macro, doc, nullptr, nullptr);
    ASSERT_TRUE(r.ok) << r.Summary();
    EXPECT_TRUE(doc->IsModified());
    // Two counts are needed. Zero differing pixels alone would also come out if neither the dialog
    // nor the macro had done anything; the count of changed pixels rules that out.
    int differing = 0, changed = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            differing += ViewPixel(view, x, y) != ViewPixel(otherView, x, y);
            // The pixels lie row by row: x = 3, y = 2 is element 2 * 40 + 3 = 83.
            changed += ViewPixel(view, x, y) != before[size_t(y * kWidth + x)];
        }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(changed, 0);
}

// An operation that fails is reported with its reason; the others still run.
TEST_F(MacroRunnerTest, AFailingOperationIsReportedWhileTheOthersRun)
{
    Open();
    // Saving runs between the two operations that are made to fail, so its success shows that the
    // run goes on after a failure, and the archive's own message shows that it goes on after a
    // success too.
    CAutoProcessingMacro macro =
        Macro({EMacroOperation::ExportData, EMacroOperation::Archive, EMacroOperation::Save});
    macro.m_dataExport.m_binaryFormat = 3; // no such format
    macro.m_archive.m_path.clear();
    macro.m_copyPath = out + "/copy.qim";
    // Each outcome goes to the logger under the macro's name (its document's title),
    // failures with their reasons.
    const std::string logs = testutil::MakeTempDir("logs");
    // The settings refer to the archive, the switch and the name by pointer, so all three are
    // locals that live as long as the logger is in use. The archive's path is the log folder, and
    // the name gives the file "Macros.log".
    CLogger logger;
    bool on = true;
    std::string name = "Macros";
    CDatedArchive archive;
    archive.m_path = logs;
    archive.m_enabled = true;
    CLogger::TSettings settings;
    settings.archive = &archive;
    settings.loggingEnabled = &on;
    settings.name = &name;
    ASSERT_TRUE(logger.SetSettings(settings));
    const TMacroRunResult r = RunMacro(macro, doc, &logger, nullptr);
    const std::string log = testutil::ReadFileText(logs + "/Macros.log");
    EXPECT_NE(
        log.find("Macro \"img\": Export data failed. The data could not be exported: The selected binary "
                 "format is not recognised."),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("Macro \"img\": Save done."), std::string::npos) << log;
    // One failed operation is enough to make the whole run not ok, even though Save was done.
    EXPECT_FALSE(r.ok);
    ASSERT_EQ(r.operations.size(), 3u) << r.Summary();
    // In the runner's order: exports, then saving, then archiving.
    EXPECT_EQ(r.operations[0].operation, EMacroOperation::ExportData);
    EXPECT_EQ(r.operations[1].operation, EMacroOperation::Save);
    EXPECT_EQ(r.operations[2].operation, EMacroOperation::Archive);
    EXPECT_EQ(r.operations[0].state, TMacroOperationOutcome::failed);
    EXPECT_NE(r.operations[0].text.find("not recognised"), std::string::npos) << r.operations[0].text;
    EXPECT_EQ(r.operations[1].state, TMacroOperationOutcome::done);
    EXPECT_TRUE(fs::exists(out + "/copy.qim"));
    EXPECT_EQ(r.operations[2].state, TMacroOperationOutcome::failed);
    // The summary words an outcome differently from the log: "Archive: failed." here, "Export data
    // failed." after the macro's name there.
    EXPECT_NE(r.Summary().find(
                  "Archive: failed. The document could not be archived: the archive folder is not set."),
              std::string::npos)
        << r.Summary();
}

// Operations whose settings name what is not there fail with the reason the
// interactive dialog gives, and leave the image alone.
TEST_F(MacroRunnerTest, MissingInputsFailWithTheirReasons)
{
    Open();
    // One operation, the setting that names something missing, and the beginning of the message
    // expected. Details that follow the beginning are left open, as for the DEM mask, whose reason
    // ends after the colon.
    struct Case {
        EMacroOperation operation;
        std::function<void(CAutoProcessingMacro&)> set;
        const char* reason;
    };
    const Case cases[] = {
        {EMacroOperation::Enhance, [](CAutoProcessingMacro& m) { m.m_enhancement = "No such preset"; },
         "The enhancement preset \"No such preset\" could not be loaded"},
        {EMacroOperation::AssignSeries, [](CAutoProcessingMacro& m) { m.m_series = "Nowhere"; },
         "The series \"Nowhere\" could not be assigned: it does not exist"},
        {EMacroOperation::BlueMarble,
         {},
         "The Blue Marble mask could not be applied: No data set has been specified"},
        {EMacroOperation::DEM, {}, "The DEM mask could not be applied: "},
        {EMacroOperation::Reproject,
         [](CAutoProcessingMacro& m) { m.m_reprojection.m_mapOptionName = "Mars"; },
         "The image could not be reprojected: the map option \"Mars\" could not be loaded"},
        {EMacroOperation::Palette, [](CAutoProcessingMacro& m) { m.m_palette.m_palettePreset = "Lava"; },
         "The palette product could not be made: The palette preset \"Lava\" could not be loaded"},
        {EMacroOperation::Animate, {}, "No frame was added: the animation's file name is not set"},
        {EMacroOperation::Filter, [](CAutoProcessingMacro& m) { m.m_filterName = "Emboss"; },
         "The filter could not be applied: the filter \"Emboss\" is not known"},
        {EMacroOperation::ExportImage,
         [&](CAutoProcessingMacro& m) {
             m.m_imageExport.m_layout.m_buildNameAutomatically = true;
             m.m_imageExport.m_layout.m_useDefaultFolder = false;
             // The path is that of the image definition, a plain file. No folder can be made
             // beneath a file, whatever rights the user has, so the export fails reliably.
             m.m_imageExport.m_layout.m_folder = path + "/not a folder";
         },
         "The image could not be exported: The output folder"},
    };
    // Taken once before the loop and compared once after it: none of the failing operations may
    // leave a trace in the pixels.
    const std::vector<uint32_t> before = Pixels(view->GetControl()->GetTiledImage(), kWidth, kHeight);
    for (const Case& c : cases) {
        SCOPED_TRACE(MacroOperationName(c.operation));
        CAutoProcessingMacro macro = Macro({c.operation});
        if (c.set)
            c.set(macro);
        const TMacroRunResult r = RunMacro(macro, doc, nullptr, nullptr);
        EXPECT_FALSE(r.ok);
        ASSERT_EQ(r.operations.size(), 1u);
        EXPECT_EQ(r.operations[0].state, TMacroOperationOutcome::failed);
        // Searching backwards from position 0 can match just at the very start, so this tests that
        // the text begins with the reason.
        EXPECT_EQ(r.operations[0].text.rfind(c.reason, 0), 0u) << r.operations[0].text;
    }
    EXPECT_EQ(Pixels(view->GetControl()->GetTiledImage(), kWidth, kHeight), before);
    EXPECT_FALSE(doc->IsModified());
    for (const shelltest::TBox& b : boxes.boxes)
        ADD_FAILURE() << b.text;
}

// The reprojection's times of day: an image of a time the macro leaves out is
// skipped, which is no failure; one it takes goes on to the map option.
TEST_F(MacroRunnerTest, ReprojectionKeepsToItsTimesOfDay)
{
    Open();
    // Noon on 21 June over the North Pole: daytime only.
    struct Case {
        // Which times of day the macro takes: daytime, nighttime and a mix of both.
        int day, night, both;
        TMacroOperationOutcome::EState state;
    };
    // In the first row only daytime is left out, so the noon image is skipped. In the second only
    // daytime is taken, so the run gets as far as looking up "Mars", which does not exist; that
    // failure is the proof that the time of day was accepted.
    const Case cases[] = {{0, 1, 1, TMacroOperationOutcome::skipped},
                          {1, 0, 0, TMacroOperationOutcome::failed}};
    for (const Case& c : cases) {
        CAutoProcessingMacro macro = Macro({EMacroOperation::Reproject});
        macro.m_reprojection.m_mapOptionName = "Mars";
        macro.m_reprojection.m_day = c.day;
        macro.m_reprojection.m_night = c.night;
        macro.m_reprojection.m_dayAndNight = c.both;
        const TMacroRunResult r = RunMacro(macro, doc, nullptr, nullptr);
        ASSERT_EQ(r.operations.size(), 1u);
        EXPECT_EQ(r.operations[0].state, c.state) << r.Summary();
        // A skipped operation leaves the run ok, while the failed one does not.
        EXPECT_EQ(r.ok, c.state == TMacroOperationOutcome::skipped) << r.Summary();
    }
}

// The exports go where the layout's path says: a built name in the chosen or
// the default folder (made when missing), a typed path as typed. A band
// name with a "/" in it names a file in that folder, not a folder below it;
// a layout that gives no folder exports nothing, also not into the folder
// the program runs in.
TEST_F(MacroRunnerTest, ExportsGoWhereTheLayoutsPathSays)
{
    Open();
    const TPlaneCharacteristics* grey = doc->Definition.Characteristics.GetPlane(0);
    ASSERT_NE(grey, nullptr);
    // The characteristics are copied, renamed and set again, so the plane differs from the
    // original in its name alone.
    TPlaneCharacteristics named = *grey;
    named.Name = "a/b";
    doc->Definition.Characteristics.SetPlane(0, &named);
    const std::string running = testutil::MakeTempDir("running");
    const fs::path before = fs::current_path();
    // The working folder belongs to the whole process. It is moved to an empty folder so that a
    // file written under a relative name would be found there, and the last line of the test moves
    // it back.
    fs::current_path(running);
    struct Case {
        const char* what;
        EMacroOperation operation;
        bool automatic, useDefault;
        std::string folder, filePath, lastExportPath;
        std::string expectedFolder, expectedName; // an empty folder: nothing is exported
    };
    // The row with an unused folder gives both a chosen and a default folder and expects the
    // default to win. The typed path, in turn, has to win over the default folder. The last two
    // rows leave every place empty, once for data and once for a picture.
    const Case cases[] = {
        {"built name, chosen folder", EMacroOperation::ExportData, true, false, out + "/made/deeper", "", out,
         out + "/made/deeper", ""},
        {"built name, default folder", EMacroOperation::ExportData, true, true, out + "/unused", "",
         out + "/default", out + "/default", ""},
        {"typed path", EMacroOperation::ExportData, false, true, "", out + "/typed/kept.CSV", out,
         out + "/typed", "kept.CSV"},
        {"no default folder", EMacroOperation::ExportData, true, true, "", "", "", "", ""},
        {"picture without a default folder", EMacroOperation::ExportImage, true, true, "", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CAutoProcessingMacro macro = Macro({c.operation});
        macro.m_dataExport.m_format = CDataExportDlgSettings::kFormatText;
        macro.m_dataExport.m_textFormat = CDataExportDlgSettings::kTextCSV;
        // Both layouts receive the same settings, so one table serves data and picture exports;
        // the operation of the case decides which of them is used.
        for (CPrintExportSettings* l : {&macro.m_dataExport.m_printExport, &macro.m_imageExport.m_layout}) {
            l->m_buildNameAutomatically = c.automatic;
            l->m_useDefaultFolder = c.useDefault;
            l->m_folder = c.folder;
            l->m_filePath = c.filePath;
        }
        // The path of the last export serves as the default folder, so an empty string here means
        // that there is none.
        app->m_lastExportPath = c.lastExportPath;
        const TMacroRunResult r = RunMacro(macro, doc, nullptr, nullptr);
        ASSERT_EQ(r.operations.size(), 1u);
        const TMacroOperationOutcome& o = r.operations[0];
        if (c.expectedFolder.empty()) {
            EXPECT_EQ(o.state, TMacroOperationOutcome::failed);
            EXPECT_NE(o.text.find("could not be exported: The output folder is not set"), std::string::npos)
                << o.text;
            // The message alone would not show that nothing was written. An export that fell back
            // on a bare file name would leave a file in this folder.
            EXPECT_TRUE(fs::is_empty(running));
            continue;
        }
        ASSERT_EQ(o.state, TMacroOperationOutcome::done) << o.text;
        ASSERT_EQ(o.outputs.size(), 1u);
        const fs::path written(o.outputs[0]);
        EXPECT_TRUE(fs::exists(written));
        EXPECT_EQ(written.parent_path(), fs::path(c.expectedFolder));
        if (!c.expectedName.empty())
            EXPECT_EQ(written.filename(), c.expectedName);
        else
            EXPECT_NE(written.filename().string().find(", a_b, Pixel values"), std::string::npos) << written;
        // A built name gets the format's extension in small letters, while a typed name keeps its
        // own spelling: "kept.CSV" does not turn into "kept.csv".
        EXPECT_EQ(written.extension(), c.expectedName.empty() ? ".csv" : ".CSV");
    }
    fs::current_path(before);
}

// A cancel between operations stops the macro there.
TEST_F(MacroRunnerTest, CancelStopsTheRest)
{
    Open();
    CAutoProcessingMacro macro = Macro({EMacroOperation::ExportData, EMacroOperation::Save});
    macro.m_copyPath = out + "/copy.qim";
    // Both operations would succeed if left alone, so a missing copy at the end can be put down to
    // the cancel.
    CCancelAfter cancel(0.5);
    const TMacroRunResult r = RunMacro(macro, doc, nullptr, &cancel);
    EXPECT_TRUE(r.cancelled);
    EXPECT_FALSE(r.ok);
    // The cancel may take effect during the export or just after it, so one outcome or none is
    // accepted. What counts is that Save is not among them and its file was not written.
    ASSERT_LE(r.operations.size(), 1u) << r.Summary();
    for (const TMacroOperationOutcome& o : r.operations)
        EXPECT_EQ(o.operation, EMacroOperation::ExportData);
    EXPECT_FALSE(fs::exists(out + "/copy.qim"));
}

// A macro whose document is not open opens it, runs, and closes it again.
TEST_F(MacroRunnerTest, OpensItsDocumentWhenNotOpen)
{
    ASSERT_TRUE(app->InitInstance({}));
    CAutoProcessingMacro macro = Macro({EMacroOperation::ExportData});
    // With a null document the runner goes by the macro's path.
    const TMacroRunResult r = RunMacro(macro, nullptr, nullptr, nullptr);
    ASSERT_TRUE(r.ok) << r.Summary();
    ASSERT_EQ(r.operations.size(), 1u);
    EXPECT_TRUE(fs::exists(r.operations[0].outputs[0]));
    // A document the runner opened has to be closed again; otherwise it would stay behind in the
    // program after the run.
    EXPECT_EQ(app->GetDocManager().FindOpenDocument(path), nullptr);

    macro.SetPath(dir + "/missing.qim");
    boxes.boxes.clear();
    const TMacroRunResult missing = RunMacro(macro, nullptr, nullptr, nullptr);
    EXPECT_FALSE(missing.ok);
    // If the document cannot be opened, no operation is started. The reason is therefore in the
    // run's own error text, and the list of operations stays empty.
    EXPECT_TRUE(missing.operations.empty());
    EXPECT_NE(missing.error.find("could not be opened"), std::string::npos) << missing.error;
}

// An RGB product item made unattended through the RGB chef, then added as
// the newest frame of the animation beside it.
TEST_F(MacroRunnerTest, RGBProductIsMadeSavedAndAnimated)
{
    ASSERT_TRUE(app->InitInstance({}));
    CAutoProcessingRGBProduct product = GreyProduct(TRGBRecipe());
    CRGBChefDlgSettings& c = product.m_composer;
    // Zero turns the built name off, so the product goes to m_outputPath as it stands.
    c.m_buildFileName = 0;
    c.m_outputPath = out + "/product.qim";
    product.m_archive.m_enabled = true;
    product.m_archive.m_path = out + "/archive";
    AddFrameThreads framesAdded;
    // The second argument asks for the animation. With it and the archive on, the outputs come in
    // the order product, archived copy, animation, which the indices below depend on.
    const TRGBProductRunResult r = RunRGBProduct(product, true);
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_TRUE(framesAdded.AllBesideTheWindow());
    ASSERT_EQ(r.outputs.size(), 3u) << r.text;
    std::string error;
    EXPECT_EQ(r.outputs[0], out + "/product.qim");
    EXPECT_EQ(r.outputs[2], out + "/product.qam");
    // The archived copy lies in a dated folder of the archive and reads back.
    EXPECT_EQ(r.outputs[1].rfind(out + "/archive/", 0), 0u) << r.outputs[1];
    // The copy must lie in a folder below the archive, not directly in it.
    EXPECT_NE(fs::path(r.outputs[1]).parent_path(), fs::path(out + "/archive"));
    CImageDefinition archived;
    EXPECT_TRUE(archived.ReadFromFile(r.outputs[1], true, &error)) << error;
    CImageDefinition made;
    ASSERT_TRUE(made.ReadFromFile(out + "/product.qim", true, &error)) << error;
    // The source image has 8 bits per pixel; the product made from three colours has 32.
    EXPECT_EQ(made.Characteristics.BitsPerPixel, 32);
    EXPECT_TRUE(fs::exists(out + "/product.qam"));
    // Nothing stays open that the run opened.
    EXPECT_EQ(app->GetDocManager().FindOpenDocument(out + "/product.qim"), nullptr);

    // A recipe that is not there is said, not replaced by another.
    c.m_recipeName = "Gone";
    // The whole sentence is compared, so it has to name the missing recipe. The recipe "Grey" is
    // still stored, which a silent replacement could have used.
    const TRGBProductRunResult gone = RunRGBProduct(product, false);
    EXPECT_FALSE(gone.ok);
    EXPECT_EQ(gone.text, "The RGB product could not be made: The recipe \"Gone\" could not be found");
    for (const shelltest::TBox& b : boxes.boxes)
        ADD_FAILURE() << b.text;
}

// The product goes under the chosen file name, or under the name built from
// recipe and map option in the default or the chosen folder.
TEST_F(MacroRunnerTest, RGBProductIsWrittenWhereItsSettingsSay)
{
    ASSERT_TRUE(app->InitInstance({}));
    // This is the default folder for products with a built name. It differs from the chosen
    // folder, so each case can be told apart by where its file lands.
    app->m_documentsPath = out + "/documents";
    fs::create_directories(out + "/documents");
    fs::create_directories(out + "/chosen");
    CAutoProcessingRGBProduct product = GreyProduct(TRGBRecipe());
    CRGBChefDlgSettings& c = product.m_composer;
    struct TCase {
        int build, useDefault;
        std::string expected;
    };
    // With a built name, recipe and map option give "Grey Polar.qim", and the second number picks
    // the default or the chosen folder. Without one, the output path is complete in itself and the
    // default folder has no say, although it is switched on.
    const TCase cases[] = {
        {1, 1, out + "/documents/Grey Polar.qim"},
        {1, 0, out + "/chosen/Grey Polar.qim"},
        {0, 1, out + "/named.qim"},
    };
    c.m_outputPath = out + "/named.qim";
    c.m_outputFolder = out + "/chosen";
    for (const TCase& k : cases) {
        SCOPED_TRACE(k.expected);
        c.m_buildFileName = k.build;
        c.m_useDefaultFolder = k.useDefault;
        const TRGBProductRunResult r = RunRGBProduct(product, false);
        ASSERT_TRUE(r.ok) << r.text;
        ASSERT_EQ(r.outputs.size(), 1u);
        EXPECT_EQ(r.outputs[0], k.expected);
        EXPECT_TRUE(fs::exists(k.expected));
    }
    for (const shelltest::TBox& b : boxes.boxes)
        ADD_FAILURE() << b.text;
}

// Checks the path building on its own, without a running program. Names chosen by the user become
// part of a file name, so characters that could lead to another folder must not survive in them.
TEST(RGBProductPath, BuiltNamesStayInTheirFolderAndMissingPlacesAreSaid)
{
    CRGBChefDlgSettings c;
    c.m_recipeName = "../../etc/Natural";
    c.m_mapOptionName = "a\\b:c\nd";
    std::string error;
    // Slashes, the backslash, the colon and the line break each become "_": "../../etc/Natural"
    // turns into ".._.._etc_Natural". The dots may stay, since without separators they no longer
    // lead upwards. The settings' initial values already ask for a built name in the default
    // folder.
    EXPECT_EQ(GetRGBProductPath(c, "/products", &error), "/products/.._.._etc_Natural a_b_c_d.qim");
    struct TCase {
        int build, useDefault;
        std::string outputPath, folder, defaultFolder, error;
    };
    // The second row shows that an empty chosen folder is an error even though a default folder is
    // at hand. In the last two, "day.qim" lacks a folder and "/out/" lacks a file name, so neither
    // is a full path.
    const TCase failures[] = {
        {1, 1, "", "", "", "The product's folder is not set"},
        {1, 0, "", "", "/products", "The product's folder is not set"},
        {0, 1, "", "", "/products", "The product's file name is not set"},
        {0, 1, "day.qim", "", "/products", "The product's file name \"day.qim\" is not a full path"},
        {0, 1, "/out/", "", "/products", "The product's file name \"/out/\" is not a full path"},
    };
    for (const TCase& k : failures) {
        SCOPED_TRACE(k.error);
        c.m_buildFileName = k.build;
        c.m_useDefaultFolder = k.useDefault;
        c.m_outputPath = k.outputPath;
        c.m_outputFolder = k.folder;
        // Emptied for each case, so that a text left by the one before cannot pass for this one's.
        error.clear();
        EXPECT_EQ(GetRGBProductPath(c, k.defaultFolder, &error), "");
        EXPECT_EQ(error, k.error);
    }
}

// A recipe for daytime only is not made over a map area in the polar night
// unless told to ignore the time of day; the log says why, and no alarm rises.
TEST_F(MacroRunnerTest, RGBProductRespectsTheRecipesTimeOfDay)
{
    ASSERT_TRUE(app->InitInstance({}));
    TRGBRecipe dayOnly;
    // Nighttime and partial daytime are switched off; daytime keeps its initial value, which the
    // summer case below needs to be on.
    dayOnly.ApplicableToNighttime = 0;
    dayOnly.ApplicableToPartial = 0;
    CAutoProcessingRGBProduct product = GreyProduct(dayOnly);
    product.SetName("Day colours");
    CRGBChefDlgSettings& c = product.m_composer;
    c.m_buildFileName = 0;
    c.m_outputPath = out + "/product.qim";
    // Noon on the two solstices: over the polar map area the sun is up all day in June and stays
    // down in December.
    const int64_t summer = MakeUTCTime(2024, 6, 21, 12, 0, 0).GetTime();
    const int64_t winter = MakeUTCTime(2024, 12, 21, 12, 0, 0).GetTime();
    {
        CImageDefinition source;
        std::string error;
        ASSERT_TRUE(source.ReadFromFile(path, true, &error)) << error;
        // Checks the premise before relying on it: the map area must be entirely day at the summer
        // time and entirely night at the winter time. Otherwise the refusals below would prove
        // nothing.
        for (auto [time, night] : {std::pair{summer, false}, std::pair{winter, true}}) {
            bool day = false, dark = false;
            ASSERT_TRUE(ExamineDayNight(*source.Navigation, time, &day, &dark));
            ASSERT_EQ(dark, night);
            ASSERT_EQ(day, !night);
        }
    }
    autoimporttest::CAlarmLogger logger(out + "/logs", "Station");
    const std::string r0text = "The RGB product was not made: the recipe is only applicable to daytime data, "
                               "but the map area is entirely nighttime";
    struct TCase {
        int64_t time;
        int respect;
        bool made;
    };
    // Winter is refused when the time of day is respected and made when it is ignored; summer is
    // made while it is respected. So the refusal comes from the time together with the setting,
    // not from either alone.
    const TCase cases[] = {{winter, 1, false}, {summer, 1, true}, {winter, 0, true}};
    for (const TCase& k : cases) {
        SCOPED_TRACE(testing::Message() << k.time << " " << k.respect);
        // Removes the product of the case before, as its file would make the check for existence
        // meaningless. Removing a file that is not there is no error.
        fs::remove(out + "/product.qim");
        SetSourceTime(k.time);
        c.m_respectTimeOfDay = k.respect;
        const TRGBProductRunResult r = RunRGBProduct(product, false, logger.Get());
        EXPECT_EQ(r.ok, k.made) << r.text;
        // A refusal is marked apart from a plain failure: ok is false in both, and refused tells
        // that the recipe's rules were the reason.
        EXPECT_EQ(r.refused, !k.made) << r.text;
        EXPECT_EQ(fs::exists(out + "/product.qim"), k.made);
        if (!k.made) {
            EXPECT_EQ(r.text, r0text);
        }
    }
    EXPECT_NE(testutil::ReadFileText(logger.LogPath())
                  .find("RGB product \"Day colours\": The RGB product was not made: the recipe is only "
                        "applicable to daytime data"),
              std::string::npos);
    EXPECT_TRUE(logger.Alarms().empty());
    // Has to come before the editor part, where a message box is expected.
    for (const shelltest::TBox& b : boxes.boxes)
        ADD_FAILURE() << b.text;

    // In the editor, "Test RGB product" tells of the refusal as information,
    // and with the page's "Respect time of day applicability" off makes it.
    SetSourceTime(winter);
    c.m_respectTimeOfDay = 1;
    CAutoProcessingSettingsDlg dlg(out + "/sets");
    autotest::RunModal(
        dlg,
        [&] {
            dlg.Button(CAutoProcessingSettingsDlg::idAddRGB)->click();
            auto* item = dynamic_cast<CAutoProcessingRGBProduct*>(dlg.Selected());
            ASSERT_NE(item, nullptr);
            item->m_composer = c;
            // Deselecting and selecting again makes the page load the settings just assigned to
            // the item behind its back. Without this it could still show those of the new, empty
            // item.
            dlg.Select(nullptr);
            dlg.Select(item);
            // The last case of the loop left a product behind, which has to go before its absence
            // can be checked.
            fs::remove(out + "/product.qim");
            dlg.Button(CAutoProcessingSettingsDlg::idTestRGB)->click();
            ASSERT_EQ(boxes.boxes.size(), 1u);
            EXPECT_EQ(boxes.boxes[0].text, r0text + ".");
            EXPECT_TRUE(boxes.boxes[0].flags & plat::MB_ICONINFORMATION);
            EXPECT_FALSE(fs::exists(out + "/product.qim"));
            auto* respect = dlg.RGBPage()->findChild<QCheckBox*>("c2222");
            ASSERT_NE(respect, nullptr);
            // Confirms that the page took over the item's settings; only then does unchecking the
            // box change anything.
            ASSERT_TRUE(respect->isChecked());
            respect->setChecked(false);
            // Nothing but the check box differs from the first click, so the product now made
            // shows that the page's setting reaches the run.
            dlg.Button(CAutoProcessingSettingsDlg::idTestRGB)->click();
            EXPECT_TRUE(fs::exists(out + "/product.qim")) << dlg.LastTestReport();
        },
        false, &boxes);
}

// Tests the rule by itself. Seeing only day asks for the daytime flag, only night for the
// nighttime flag, and both for the partial flag; an empty text means that the recipe may be used.
TEST(RGBProductTimeOfDay, MismatchesFollowTheRecipesApplicability)
{
    struct TCase {
        int day, night, partial;
        bool seenDay, seenNight;
        const char* mismatch;
    };
    // A partly lit area goes by the partial flag alone: {0, 1, 1} accepts it although daytime is
    // off, and {0, 1, 0} refuses it although nighttime is on. That last message says "entirely
    // nighttime", because some night is in fact there.
    const TCase cases[] = {
        {1, 1, 1, true, true, ""},
        {1, 0, 0, true, false, ""},
        {1, 0, 0, false, true, "the recipe is only applicable to daytime data, but the map area is entirely nighttime"},
        {0, 1, 0, true, false, "the recipe is only applicable to nighttime data, but the map area is entirely daytime"},
        {0, 1, 1, true, true, ""},
        {0, 1, 0, true, true,
         "the recipe is only applicable to entirely nighttime data, but the map area is partially daytime and "
         "nighttime"},
    };
    for (const TCase& k : cases) {
        TRGBRecipe recipe;
        recipe.ApplicableToDaytime = k.day;
        recipe.ApplicableToNighttime = k.night;
        recipe.ApplicableToPartial = k.partial;
        EXPECT_EQ(DescribeTimeOfDayMismatch(recipe, k.seenDay, k.seenNight), k.mismatch)
            << k.day << k.night << k.partial << k.seenDay << k.seenNight;
    }
}

// The archived copy lands in the legacy folder for its time, and entries
// over the age limit are pruned while younger ones stay.
TEST_F(MacroRunnerTest, RGBProductArchiveDeletesOldFilesInLegacyMode)
{
    ASSERT_TRUE(app->InitInstance({}));
    CAutoProcessingRGBProduct product = GreyProduct(TRGBRecipe());
    product.m_composer.m_buildFileName = 0;
    product.m_composer.m_outputPath = out + "/product.qim";
    CDatedArchive& a = product.m_archive;
    a.m_enabled = true;
    a.m_path = out + "/archive";
    a.m_manage = true;
    // With a limit of 3, the entry aged 10 days is over it and the one aged 1 day is under it.
    a.m_limit = 3;
    a.LegacyMode = true;
    const std::string old = out + "/archive/old/old.qim", young = out + "/archive/young/young.qim";
    const int64_t now = plat::NowUTC();
    for (auto [file, age] : {std::pair{old, 10}, std::pair{young, 1}}) {
        fs::create_directories(fs::path(file).parent_path());
        testutil::WriteFileText(file, "x");
        // The age is set on the file and on its folder, so that both tell the same story whichever
        // of them the pruning looks at. A day has 86400 seconds.
        ASSERT_TRUE(plat::SetCreationTime(file, now - age * 86400));
        ASSERT_TRUE(plat::SetCreationTime(fs::path(file).parent_path().string(), now - age * 86400));
    }
    const TRGBProductRunResult r = RunRGBProduct(product, false);
    ASSERT_TRUE(r.ok) << r.text;
    ASSERT_EQ(r.outputs.size(), 2u);
    CImageDefinition made;
    std::string error;
    // The product's own acquisition time is needed for the folder name expected next, since the
    // archive files by the image's time and not by the time of the run.
    ASSERT_TRUE(made.ReadFromFile(r.outputs[0], true, &error)) << error;
    // Limits up to a week name the folders after the weekday.
    EXPECT_EQ(fs::path(r.outputs[1]).parent_path(),
              fs::path(out + "/archive/" + FormatUTCTime(made.AcquisitionTime, "%w %A")));
    EXPECT_TRUE(fs::exists(r.outputs[1]));
    // Pruning is part of the run that archives: no other step of the test removes this file. The
    // young one and the new copy, checked beside it, show that it does not clear the archive as a
    // whole.
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(fs::exists(young));
}

} // namespace
