// File > Import > GeoTIFF... in the running program: a new user's file type
// and a GDAL-made GeoTIFF, found, imported with its navigation, saved and
// opened; the list's sorting, the empty folder, the unsaved-image question,
// and a save whose retries leave the window alive and stop on Cancel.
#include "export/gui/GeoTIFFImporterDlg.h"

#include "common/ChooseInFileDialog.h"
#include "common/TestUtil.h"
#include "common/WhenModal.h"
#include "controls/ColourControls.h"
#include "controls/Popup.h"
#include "controls/ProgressDlg.h"
#include "core/Registry.h"
#include "core/gui/FileDialog.h"
#include "documents/ImageDoc.h"
#include "fixtures/GeoTIFFFixture.h"
#include "navigation/Navigation.h"
#include "overlays/gui/OverlaysDlg.h"
#include "platform/gui/Dialog.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"
#include "shell/ShellTestApp.h"
#include "views/ImageControl.h"
#include "views/ImageDocTemplate.h"
#include "views/ImageView.h"

#include <QApplication>
#include <QComboBox>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

using testutil::WhenModal;

// What an installation puts under the import parameters.
void InstallFileType(const std::string& name, const std::string& pattern, int band)
{
    CImportFileTypeParametersArray types;
    CImportFileTypeParameters& type = types.m_types[5];
    type.m_id = 5;
    type.m_visible = true;
    type.m_name = name;
    type.m_sourceFileName = pattern;
    type.m_satellite = 7;
    type.m_satelliteName = "METEOSAT";
    type.m_imageFormat = 1;
    type.m_imageBand = band;
    for (TImportPlaneSet* set : {&type.m_single, &type.m_red, &type.m_green, &type.m_blue})
        set->rawDataType = set->calibratedDataType = 1;
    types.m_nextID = 6;
    ASSERT_TRUE(types.WriteRegistry(plat::HKEY_LOCAL_MACHINE, "Software\\Brellin\\Zelk\\GeoTIFF parameters"));
}

// A plain RGB TIFF of 40 by 30 pixels without a georeference.
void WritePlainPicture(const std::string& picture)
{
    std::string out;
    ASSERT_EQ(testutil::RunCommand("gdal_translate -q -of GTiff -outsize 40 30 -ot Byte -b 1 -b 1 -b 1 " +
                                       std::string(ZELK_SOURCE_DIR) +
                                       "/tests/fuzz/seeds/geotiff_import/lzw-rgb.tif " + picture + " 2>&1",
                                   &out),
              0)
        << out;
}

class GeoTIFFImporterDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        shelltest::App();
        setenv("HOME", (testutil::ScratchDir() + "/home").c_str(), 1);
        shelltest::ClearRegistry();
        root = testutil::MakeTempDir("geotiff-dialog");
        pictures = root + "/GeoTIFF";
        documents = root + "/documents";
        fs::create_directories(pictures);
        fs::create_directories(documents);
        InstallFileType("MSG-RGB", "MSG_%yyyy%%MM%%dd%_%hh%%mm%%ss%.tif", 5);
        app = std::make_unique<COstrelApp>();
        app->m_splashDelayMs = 0;
        app->m_updateMimeDatabase = false;
        RegisterImageDocumentTemplate(app->GetDocManager());
        ASSERT_TRUE(app->InitInstance({}));
        app->m_geoTIFFPath = pictures;
        app->m_currentDocumentsPath = documents;
        app->m_timeDisplay = 0;
        RegisterGeoTIFFImportCommand(*app);
    }
    void TearDown() override
    {
        if (app) {
            app->GetDocManager().CloseAllDocuments(false);
            app->ExitInstance();
        }
    }

    std::unique_ptr<COstrelApp> app;
    std::string root, pictures, documents;
};

} // namespace

TEST_F(GeoTIFFImporterDlgTest, NewUserImportsSavesAndOpensAGdalGeoTIFF)
{
    REQUIRE_COMMANDS("gdal_translate", "gdaltransform");
    REQUIRE_PYTHON_MODULES("osgeo");
    const auto files = fixtures::MakeGdalGeoTIFFs(testutil::MakeTempDir("gdal"), 3);
    ASSERT_FALSE(files.empty());
    const fixtures::GdalGeoTIFF* mercator = nullptr;
    for (const auto& f : files)
        if (f.name == "mercator")
            mercator = &f;
    ASSERT_NE(mercator, nullptr);
    fs::copy_file(mercator->path, pictures + "/MSG_20240104_093645.tif");
    shelltest::BoxRecorder boxes;

    CMainFrame* frame = app->GetMainFrame();
    bool enabled = false;
    frame->GetCommandState(33052, &enabled, nullptr);
    ASSERT_TRUE(enabled);
    std::string status, proposed, position, date, satellite;
    int rows = -1;
    bool importEnabledBefore = true, imported = false, overlayShown = false, saved = false, overlaysEnabled = false;
    WhenModal<CGeoTIFFImporterDlg>([&](CGeoTIFFImporterDlg* d) {
        status = d->Status()->text().toStdString();
        rows = d->List()->topLevelItemCount();
        importEnabledBefore = d->ImportButton()->isEnabled();
        d->List()->topLevelItem(0)->setSelected(true);
        d->ImportButton()->click();
        imported = d->IsImported();
        overlayShown = d->Preview()->IsMetafileOverlayShown();
        date = d->DateText()->text().toStdString();
        satellite = d->SatelliteText()->text().toStdString();
        // The cursor over pixel (12, 11) of the preview.
        d->CursorColumnEdit()->setText("12");
        d->CursorLineEdit()->setText("11");
        position = d->PositionText()->text().toStdString();
        // "Overlays...": the imported image's set, drawn anew on OK.
        overlaysEnabled = d->OverlaysButton()->isEnabled();
        WhenModal<COverlaysDlg>([&](COverlaysDlg* o) {
            o->MajorColour()->SetColour(plat::RGB(1, 2, 3));
            o->OnOK();
        });
        d->OverlaysButton()->click();
        proposed = d->ProposedFileName();
        WhenModal<CBrellinFileDialog>([&](CBrellinFileDialog* f) {
            testutil::ChooseInFileDialog(f, documents + "/" + proposed);
        });
        d->SaveButton()->click();
        saved = d->IsSaved();
        d->reject();
    });
    frame->OnCommand(33052);

    EXPECT_EQ(status, "1 image found.");
    EXPECT_EQ(rows, 1);
    EXPECT_FALSE(importEnabledBefore);
    EXPECT_TRUE(imported);
    EXPECT_TRUE(overlayShown);
    EXPECT_EQ(date, "Thu, Jan 4, 2024");
    EXPECT_EQ(satellite, "METEOSAT");
    EXPECT_EQ(proposed, "MSG-RGB METEOSAT 2024-01-04 09-36-45.qim");
    EXPECT_TRUE(saved);
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text;
    // gdaltransform's place for the corner of pixel (12, 11).
    double lat = 0, lon = 0;
    for (const auto& p : mercator->positions)
        if (p.column == 12 && p.row == 11)
            lat = p.lat, lon = p.lon;
    ASSERT_NE(lat, 0);
    EXPECT_EQ(position, "Lat: " + FormatLatitude(lat, app->m_positionFormat) +
                            ", Lon: " + FormatLongitude(lon, app->m_positionFormat));

    // Opened after saving, navigated as gdaltransform says.
    const std::string path = documents + "/" + proposed;
    auto* view = dynamic_cast<CImageView*>(frame->GetActiveView());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->GetDocument()->GetPathName(), path);
    auto* doc = dynamic_cast<CImageDoc*>(view->GetDocument());
    ASSERT_NE(doc, nullptr);
    ASSERT_NE(doc->Definition.Navigation, nullptr);
    for (const auto& p : mercator->positions) {
        double la = 0, lo = 0;
        ASSERT_TRUE(doc->Definition.Navigation->RawToLatLon(p.column, p.row, &la, &lo));
        EXPECT_NEAR(la, p.lat, 1e-6);
        EXPECT_NEAR(std::remainder(lo - p.lon, 360.0), 0, 1e-6);
    }
    EXPECT_FALSE(doc->OverlayMetafileBits.empty());
    EXPECT_TRUE(overlaysEnabled);
    EXPECT_EQ(doc->Definition.Overlays.m_majorColour, plat::RGB(1, 2, 3));
    EXPECT_EQ(app->m_currentDocumentsPath, documents);

    // The choices are remembered.
    CGeoTIFFImporterDlgSettings stored;
    stored.m_openLastSaved = false;
    ASSERT_TRUE(stored.ReadRegistry(plat::HKEY_CURRENT_USER,
                                    "Software\\Brellin\\Zelk\\Sticky things\\GeoTIFF importer", false));
    EXPECT_EQ(stored.m_parametersName, "MSG-RGB");
    EXPECT_TRUE(stored.m_openLastSaved);
}

TEST_F(GeoTIFFImporterDlgTest, ListSortsAndEmptyFolders)
{
    shelltest::BoxRecorder boxes;
    const auto stamp = [&](const char* name) { testutil::WriteFileText(pictures + "/" + name, "x"); };
    stamp("MSG_20240104_093645.tif");
    stamp("MSG_20240301_000000.tif");
    stamp("MSG_20231231_235959.tif");
    CGeoTIFFImporterDlg d;
    d.Create(nullptr);
    auto times = [&] {
        std::vector<std::string> t;
        for (int i = 0; i < d.List()->topLevelItemCount(); ++i)
            t.push_back(d.List()->topLevelItem(i)->text(0).toStdString());
        return t;
    };
    EXPECT_EQ(d.Status()->text().toStdString(), "3 images found.");
    EXPECT_EQ(times(),
              (std::vector<std::string>{"Fri, Mar 1, 2024", "Thu, Jan 4, 2024", "Sun, Dec 31, 2023"}));
    d.OnHeaderClicked(2); // another column, then back to the date: oldest first
    d.OnHeaderClicked(0);
    EXPECT_EQ(times(),
              (std::vector<std::string>{"Sun, Dec 31, 2023", "Thu, Jan 4, 2024", "Fri, Mar 1, 2024"}));
    d.OnHeaderClicked(0);
    EXPECT_EQ(times().front(), "Fri, Mar 1, 2024");

    // A picture that is no TIFF is refused with the reason; the dialog stays usable.
    d.List()->topLevelItem(0)->setSelected(true);
    d.OnImport();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(
        boxes.boxes[0].text.rfind("The selected image could not be imported.\n\nCould not open TIFF file "
                                  "for reading",
                                  0),
        0u)
        << boxes.boxes[0].text;
    EXPECT_FALSE(d.IsImported());
    EXPECT_TRUE(d.ImportButton()->isEnabled());

    // The program's own folder is made when the dialog takes it; one the user named is not.
    app->m_pathDefaults.geoTIFF = root + "/own";
    app->m_geoTIFFPath = app->m_pathDefaults.geoTIFF;
    d.TransferToControls();
    d.FindImages();
    EXPECT_TRUE(fs::is_directory(root + "/own"));
    EXPECT_EQ(d.Status()->text().toStdString(), "No images found.");
    app->m_geoTIFFPath = root + "/nothing-here";
    d.TransferToControls();
    d.FindImages();
    EXPECT_EQ(d.Status()->text().toStdString(),
              "No images found: the folder \"" + root + "/nothing-here\" does not exist.");
    EXPECT_FALSE(d.ImportButton()->isEnabled());
    // A folder that is there but holds no file of the type.
    fs::create_directories(root + "/nothing-here");
    d.FindImages();
    EXPECT_EQ(d.Status()->text().toStdString(), "No images found.");
    EXPECT_FALSE(d.ImportButton()->isEnabled());
    d.OnCancel();
}

// "Same as original" proposes the picture's own name: one that already ends in ".qim", in any
// case, is kept as it is; any other gets ".qim".
// The file types are the program's, read as it started: one installed later waits for the next start.
TEST_F(GeoTIFFImporterDlgTest, FileTypesAreThoseReadAtStartUp)
{
    InstallFileType("Later", "LATER_%yyyy%.tif", 5);
    CGeoTIFFImporterDlg d;
    d.Create(nullptr);
    EXPECT_GE(d.TypeCombo()->findText("MSG-RGB"), 0);
    EXPECT_EQ(d.TypeCombo()->findText("Later"), -1);
}

TEST_F(GeoTIFFImporterDlgTest, SameAsOriginalAddsTheDocumentExtensionOnlyWhenMissing)
{
    REQUIRE_COMMANDS("gdal_translate");
    shelltest::BoxRecorder boxes;
    WritePlainPicture(pictures + "/scene.QIM.tif");
    WritePlainPicture(pictures + "/plain.tif");
    CGeoTIFFImporterDlg d;
    d.Create(nullptr);
    d.TypeCombo()->setCurrentIndex(d.TypeCombo()->findText(CGeoTIFFImporterDlg::AnyGeoTIFFName()));
    d.FindImages();
    for (QRadioButton* b : d.findChildren<QRadioButton*>())
        if (b->text() == "Same as original")
            b->setChecked(true);
    std::vector<std::string> proposed;
    for (int row = 0; row < d.List()->topLevelItemCount(); ++row) {
        d.List()->clearSelection();
        d.List()->topLevelItem(row)->setSelected(true);
        d.OnImport();
        ASSERT_TRUE(d.IsImported()) << row;
        proposed.push_back(d.ProposedFileName());
    }
    std::sort(proposed.begin(), proposed.end());
    EXPECT_EQ(proposed, (std::vector<std::string>{"plain.qim", "scene.QIM"}));
    boxes.replies = {plat::IDNO};
    d.OnCancel();
}

// A picture the program exported names its pass: imported as any GeoTIFF picture, the
// dialog and the proposed name show that pass, not the file's date.
TEST_F(GeoTIFFImporterDlgTest, AnExportedPictureShowsItsPass)
{
    REQUIRE_COMMANDS("gdal_translate");
    shelltest::BoxRecorder boxes;
    // A satellite text with a path in it still proposes one file name; "Image type" names the
    // picture's own kind, not the list's entry for any file.
    const struct {
        const char* satellite;
        const char* bands;
        const char* proposed;
    } cases[] = {{"NOAA 19", "-b 1 -b 1 -b 1", "Colour picture NOAA 19 2023-11-05 14-02-09.qim"},
                 {"NOAA/../19", "-b 1 -b 1 -b 1", "Colour picture NOAA_.._19 2023-11-05 14-02-09.qim"},
                 {"NOAA 19", "-b 1", "Grey picture NOAA 19 2023-11-05 14-02-09.qim"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.proposed);
        std::string out;
        ASSERT_EQ(testutil::RunCommand(
                      "gdal_translate -q -of GTiff -ot Byte " + std::string(c.bands) +
                          " -mo \"TIFFTAG_IMAGEDESCRIPTION=" + std::string(c.satellite) +
                          ", HRPT, Channels 4, 2023-11-05 14:02:09 UTC\" " + std::string(ZELK_SOURCE_DIR) +
                          "/tests/fuzz/seeds/geotiff_import/lzw-rgb.tif " + pictures + "/pass.tif 2>&1",
                      &out),
                  0)
            << out;
        CGeoTIFFImporterDlg d;
        d.Create(nullptr);
        d.TypeCombo()->setCurrentIndex(d.TypeCombo()->findText(CGeoTIFFImporterDlg::AnyGeoTIFFName()));
        d.FindImages();
        ASSERT_EQ(d.List()->topLevelItemCount(), 1);
        d.List()->topLevelItem(0)->setSelected(true);
        d.OnImport();
        ASSERT_TRUE(d.IsImported());
        EXPECT_EQ(d.DateText()->text().toStdString(), "Sun, Nov 5, 2023");
        EXPECT_EQ(d.TimeLabel()->text().toStdString(), "14:02:09");
        EXPECT_EQ(d.SatelliteText()->text().toStdString(), c.satellite);
        EXPECT_EQ(d.ProposedFileName(), c.proposed);
        boxes.replies = {plat::IDNO};
        d.OnCancel();
        fs::remove(pictures + "/pass.tif");
    }
}

TEST_F(GeoTIFFImporterDlgTest, ListShowsACutShortLabelInATipAndTheFolderInTheEditsTip)
{
    testutil::WriteFileText(pictures + "/MSG_20240104_093645.tif", "x");
    CGeoTIFFImporterDlg d;
    d.Create(nullptr);
    d.show();
    QTreeWidget* list = d.List();
    ASSERT_EQ(list->topLevelItemCount(), 1);
    const auto dateCell = [&] {
        return list->visualItemRect(list->topLevelItem(0)).topLeft() + QPoint(5, 3);
    };
    // The date column of 130 pixels holds the whole date: no tip.
    EXPECT_EQ(CLabelTips::TipAt(list, dateCell()), "");
    list->setColumnWidth(0, 40);
    EXPECT_EQ(CLabelTips::TipAt(list, dateCell()), "Thu, Jan 4, 2024");
    // Hovering there shows it.
    QHelpEvent help(QEvent::ToolTip, dateCell(), list->viewport()->mapToGlobal(dateCell()));
    QCoreApplication::sendEvent(list->viewport(), &help);
    EXPECT_EQ(QToolTip::text().toStdString(), "Thu, Jan 4, 2024");
    QToolTip::hideText();
    // The folder edit's tip is the folder.
    bool folderTip = false;
    for (QLineEdit* e : d.findChildren<QLineEdit*>())
        folderTip |= e->toolTip().toStdString() == pictures;
    EXPECT_TRUE(folderTip);
    d.OnCancel();
}

TEST_F(GeoTIFFImporterDlgTest, UnsavedQuestionAndASaveThatKeepsFailing)
{
    const std::string picture = pictures + "/MSG_20240104_093645.tif";
    testutil::WriteFileText(root + "/not-a-folder", "x");
    // A plain RGB TIFF: imported without navigation, which the user is told.
    REQUIRE_COMMANDS("gdal_translate");
    ASSERT_NO_FATAL_FAILURE(WritePlainPicture(picture));
    shelltest::BoxRecorder boxes;
    CGeoTIFFImporterDlg d;
    d.Create(nullptr);
    d.List()->topLevelItem(0)->setSelected(true);
    d.OnImport();
    ASSERT_TRUE(d.IsImported());
    EXPECT_FALSE(d.OverlaysButton()->isEnabled()) << "no navigation, no overlays";
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text,
              "The picture of \"" + picture +
                  "\" was imported without navigation or map overlays: it holds no projection "
                  "or geographic keys.");

    // Cancel on the question keeps the dialog and its image.
    boxes.boxes.clear();
    boxes.replies = {plat::IDCANCEL};
    d.OnCancel();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text,
              "The imported image has not yet been saved.\n\nDo you want to save it now?");
    EXPECT_TRUE(d.IsImported());
    EXPECT_TRUE(d.isVisible() || d.HasWindow());
    // So does Yes when the save is then cancelled: the image is still unsaved.
    boxes.boxes.clear();
    boxes.replies = {plat::IDYES};
    bool sawFiles = false;
    WhenModal<CBrellinFileDialog>([&](CBrellinFileDialog* f) {
        sawFiles = true;
        f->reject();
    });
    d.OnCancel();
    EXPECT_TRUE(sawFiles);
    EXPECT_TRUE(d.IsImported());
    EXPECT_TRUE(d.isVisible() || d.HasWindow());

    // A folder that can never be made: the tries wait a second each with the
    // program's events flowing, and Cancel in the progress window ends them.
    boxes.boxes.clear();
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(100);
    WhenModal<CBrellinFileDialog>([&](CBrellinFileDialog* f) {
        testutil::ChooseInFileDialog(f, root + "/not-a-folder/doc.qim");
    });
    // Cancel once the tries have gone on past two seconds with the window's events flowing and the
    // progress window is there; it is looked for, not a moment guessed.
    const auto start = std::chrono::steady_clock::now();
    bool cancelled = false;
    QTimer canceller;
    QObject::connect(&canceller, &QTimer::timeout, [&] {
        if (cancelled || ticks < 5 || std::chrono::steady_clock::now() - start <= std::chrono::seconds(2))
            return;
        for (CProgressDlg* p : d.findChildren<CProgressDlg*>()) {
            p->CancelButton()->click();
            cancelled = true;
        }
    });
    canceller.start(10);
    d.OnSaveAs();
    canceller.stop();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(cancelled)
        << "the save ended before Cancel, or the window's events did not flow while it waited";
    EXPECT_GT(seconds, 2.0);
    // The tries go on until Cancel: a save that ignored it would wait out every try, a minute of
    // its own waits; a bound against that, not a measure of speed.
    EXPECT_LT(seconds, 60.0);
    EXPECT_FALSE(d.IsSaved());
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text;
    boxes.replies = {plat::IDNO};
    d.OnCancel();
}

// The running program asks before an importer overwrites a document when the caller wants it
// confirmed: the question comes from the program's start-up, No leaves the old document, Yes
// replaces it.
TEST_F(GeoTIFFImporterDlgTest, OverwritingADocumentIsAskedFirst)
{
    const std::string picture = pictures + "/MSG_20240104_093645.tif";
    REQUIRE_COMMANDS("gdal_translate");
    ASSERT_NO_FATAL_FAILURE(WritePlainPicture(picture));
    shelltest::BoxRecorder boxes;
    CGeoTIFFImporterDlg d;
    d.Create(nullptr);
    d.List()->topLevelItem(0)->setSelected(true);
    d.OnImport();
    ASSERT_TRUE(d.IsImported());
    CGeoTIFFImporter& importer = d.GetImporter();
    const std::string path = documents + "/pass.qim";
    ASSERT_TRUE(importer.SaveDocument(path, true, false, nullptr)) << importer.GetErrorText();
    const auto stamp = fs::last_write_time(path);

    const std::string question =
        "The document \"" + path + "\" already exists.\n\nAre you sure you want to overwrite it?";
    boxes.boxes.clear();
    boxes.replies = {plat::IDNO};
    EXPECT_FALSE(importer.SaveDocument(path, true, false, nullptr));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, question);
    EXPECT_EQ(boxes.boxes[0].flags, unsigned(plat::MB_YESNO | plat::MB_ICONQUESTION));
    EXPECT_EQ(importer.GetErrorText(), "Permission was not given to overwrite the document");
    EXPECT_EQ(fs::last_write_time(path), stamp);

    boxes.boxes.clear();
    boxes.replies = {plat::IDYES};
    EXPECT_TRUE(importer.SaveDocument(path, true, false, nullptr)) << importer.GetErrorText();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, question);
    EXPECT_EQ(importer.GetSavedDocumentPath(), path);

    // Unconfirmed saves (the file dialog has asked already) ask nothing.
    boxes.boxes.clear();
    EXPECT_TRUE(importer.SaveDocument(path, false, false, nullptr)) << importer.GetErrorText();
    EXPECT_TRUE(boxes.boxes.empty());
    d.DestroyWindow();
}
