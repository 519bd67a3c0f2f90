// The xRIT projected export dialog: the twenty menu commands and what each
// makes, and, in the running program, File > Export > MSG LRIT/HRIT >
// GeoTIFF... on a folder of real segments: the time, the products, the map
// option, the preview, the export with its file and a cancelled export that
// leaves nothing behind.
#include "export/gui/XRITProjectedExporterDlg.h"

#include "../geostationary/XritTestData.h"
#include "common/CheckImageProbe.h"
#include "common/ChooseInFileDialog.h"
#include "common/ClickListItem.h"
#include "common/TestUtil.h"
#include "common/WhenModal.h"
#include "controls/ProgressDlg.h"
#include "controls/ThemedControls.h"
#include "core/gui/PathDlg.h"
#include "core/gui/SettingsDlg.h"
#include "documents/TiledImage.h"
#include "export/ProjectedExporters.h"
#include "export/SegmentedGeostationaryProjectedExporterSource.h"
#include "geostationary/AvailableData.h"
#include "geostationary/XRITAvailableData.h"
#include "platform/gui/Message.h"
#include "shell/AppSettings.h"
#include "shell/FrameCommands.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"
#include "shell/ShellTestApp.h"
#include "views/OstrelImageControl.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

// Apart from the names of the other test files compiled with this one as a unit.
namespace {
namespace xrit_projected_exporter_dlg_test {

namespace fs = std::filesystem;

namespace {

// One image segment of a single channel with the prologue and epilogue of the same slot. The tests
// lean on this: the product list must hold exactly one entry, and the 201010111400 in the names
// comes back as "2010-10-11 14-00-00" in the proposed file name.
const char* const kSegments[] = {
    "H-000-MSG2__-MSG2________-IR_108___-000004___-201010111400-__",
    "H-000-MSG2__-MSG2________-_________-PRO______-201010111400-__",
    "H-000-MSG2__-MSG2________-_________-EPI______-201010111400-__",
};

using testutil::WhenModal;

// Follows the first child down from the first top-level item. An empty tree gives null, which
// TheChosenFolderIsShownAndListed uses to tell that a folder listed no times.
QTreeWidgetItem* FirstLeaf(QTreeWidget* tree)
{
    QTreeWidgetItem* item = tree->topLevelItemCount() > 0 ? tree->topLevelItem(0) : nullptr;
    // A top-level item without children is itself the leaf. The test of item also covers the empty
    // tree, where the loop must not start.
    while (item && item->childCount() > 0)
        item = item->child(0);
    return item;
}

// The names, without their folder, of the entries directly in a folder. They are sorted because
// directory_iterator gives them in no specified order, and the result is compared with a fixed
// list.
std::vector<std::string> FilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Checks the command list against a table written out by hand. The table's twenty ids are
// distinct, so equal sizes and a hit for each row together prove that the list holds these
// commands and no others.
TEST(XRITExportCommands, EachCommandGivesItsMissionFormatAndDialog)
{
    // The dialogs made below are widgets, and Qt needs its application object before the first
    // widget is constructed.
    shelltest::App();
    struct Row {
        int command;
        const char* mission;
        const char* dialog;
        const char* formatDialog; // the run-time class the mission's dialog names as its base
        // The exporter's type id, which also picks the class to test for: 22 is PCI, 23 ERDAS, 24
        // ENVI and 25 GeoTIFF.
        int sinkType;
        const char* filter;
    };
    // File dialog filters in the MFC form: a description and a pattern divided by a bar, with a
    // double bar at the end.
    const char* pix = "PCI Geomatica image (*.pix)|*.pix||";
    const char* img = "ERDAS IMAGINE image (*.img)|*.img||";
    const char* dat = "ENVI/IDL image (*.dat)|*.dat||";
    const char* tif = "GeoTIFF image (*.tif)|*.tif||";
    // The ids have gaps: they jump from 32996 to 33015, and 33017 is not among them. An id
    // therefore cannot be worked out from mission and format and has to be listed with its row.
    const Row table[] = {
        {32989, "MSG", "CMSGXRITPCIExporterDlg", "CXRITPCIExporterDlg", 22, pix},
        {32990, "MSG", "CMSGXRITERDASExporterDlg", "CXRITERDASExporterDlg", 23, img},
        {32991, "MSG", "CMSGXRITENVIExporterDlg", "CXRITENVIExporterDlg", 24, dat},
        {32992, "MSG", "CMSGXRITGeoTIFFExporterDlg", "CXRITGeoTIFFExporterDlg", 25, tif},
        {32993, "GOES", "CGOESLRITPCIExporterDlg", "CXRITPCIExporterDlg", 22, pix},
        {32994, "GOES", "CGOESLRITERDASExporterDlg", "CXRITERDASExporterDlg", 23, img},
        {32995, "GOES", "CGOESLRITENVIExporterDlg", "CXRITENVIExporterDlg", 24, dat},
        {32996, "GOES", "CGOESLRITGeoTIFFExporterDlg", "CXRITGeoTIFFExporterDlg", 25, tif},
        {33015, "Himawari", "CHimawariCastXRITPCIExporterDlg", "CXRITPCIExporterDlg", 22, pix},
        {33016, "Himawari", "CHimawariCastXRITERDASExporterDlg", "CXRITERDASExporterDlg", 23, img},
        {33018, "Himawari", "CHimawariCastXRITENVIExporterDlg", "CXRITENVIExporterDlg", 24, dat},
        {33019, "Himawari", "CHimawariCastXRITGeoTIFFExporterDlg", "CXRITGeoTIFFExporterDlg", 25, tif},
        {33020, "GK-2A", "CCOMSXRITPCIExporterDlg", "CXRITPCIExporterDlg", 22, pix},
        {33021, "GK-2A", "CCOMSXRITERDASExporterDlg", "CXRITERDASExporterDlg", 23, img},
        {33022, "GK-2A", "CCOMSXRITENVIExporterDlg", "CXRITENVIExporterDlg", 24, dat},
        {33023, "GK-2A", "CCOMSXRITGeoTIFFExporterDlg", "CXRITGeoTIFFExporterDlg", 25, tif},
        {33024, "Electro", "CElectroXRITPCIExporterDlg", "CXRITPCIExporterDlg", 22, pix},
        {33025, "Electro", "CElectroXRITERDASExporterDlg", "CXRITERDASExporterDlg", 23, img},
        {33026, "Electro", "CElectroXRITENVIExporterDlg", "CXRITENVIExporterDlg", 24, dat},
        {33027, "Electro", "CElectroXRITGeoTIFFExporterDlg", "CXRITGeoTIFFExporterDlg", 25, tif},
    };
    const auto& commands = GetXRITExportCommands();
    // Fatal on purpose: with unequal sizes the rows below could all be found while the list still
    // held an extra command.
    ASSERT_EQ(commands.size(), std::size(table));
    COstrelApp app;
    RegisterXRITExportCommands(app);
    for (const Row& row : table) {
        auto it = std::find_if(commands.begin(), commands.end(),
                               [&](const TXRITExportCommand& c) { return c.commandId == row.command; });
        // Stops the test here because the iterator is dereferenced from the next line on.
        ASSERT_NE(it, commands.end()) << row.command;
        EXPECT_STREQ(it->dialogName, row.dialog);
        EXPECT_TRUE(HasFrameCommand(row.command)) << row.command;
        // Made without a parent, so the unique_ptr is the sole owner and each dialog is gone
        // before the next row makes its own.
        std::unique_ptr<CXRITProjectedExporterDlg> dialog = it->create(nullptr);
        // The meta-object reports the nearest class that has Q_OBJECT. A mission dialog without
        // the macro would give its base's name here, so these three checks pin the whole chain:
        // mission dialog, format dialog, common dialog.
        EXPECT_STREQ(dialog->metaObject()->className(), row.dialog);
        EXPECT_STREQ(dialog->metaObject()->superClass()->className(), row.formatDialog);
        EXPECT_STREQ(dialog->metaObject()->superClass()->superClass()->className(),
                     "CXRITProjectedExporterDlg");
        ASSERT_TRUE(dialog->GetCatalogue());
        EXPECT_EQ(dialog->GetCatalogue()->GetName(), row.mission) << row.command;
        CGeostationaryProjectedExporter* exporter = dialog->GetExporter();
        ASSERT_TRUE(exporter);
        // The type of the source is tested apart from that of the exporter, since the two are
        // separate objects: one reads the segments, the other writes the format.
        EXPECT_TRUE(dynamic_cast<CXRITProjectedExporterSource*>(exporter->GetSource())) << row.command;
        // The format's own exporter class.
        const bool exporterMatches = row.sinkType == 22   ? dynamic_cast<CXRITPCIExporter*>(exporter) != nullptr
                                     : row.sinkType == 23 ? dynamic_cast<CXRITERDASExporter*>(exporter) != nullptr
                                     : row.sinkType == 24 ? dynamic_cast<CXRITENVIExporter*>(exporter) != nullptr
                                                          : dynamic_cast<CXRITGeoTIFFExporter*>(exporter) != nullptr;
        // The chain above treats whatever is not 22, 23 or 24 as GeoTIFF, so the type id compared
        // next is what ties the last case to 25.
        EXPECT_TRUE(exporterMatches) << row.command;
        EXPECT_EQ(exporter->GetTypeId(), row.sinkType) << row.command;
        EXPECT_EQ(dialog->GetFilter(), row.filter) << row.command;
        // The key is made of mission and exporter title, so each dialog keeps its choices apart
        // from the others'. For command 32992 it ends in "MSG XRIT GeoTIFF", the key that the
        // export test below reads back.
        EXPECT_EQ(dialog->GetStickyKeyPath(),
                  std::string(kStickyThingsKey) + "\\" + row.mission + " " + exporter->GetTitle());
    }
}

// The GK-2A commands open the COMS dialogs on the COMS catalogue, and the folder one mission's
// dialog ends in is where the next one of any mission starts.
TEST(XRITExportCommands, GK2AOpensTheCOMSDialogAndEveryMissionSharesTheDataFolder)
{
    shelltest::App();
    COstrelApp app;
    RegisterXRITExportCommands(app);
    // Both folders are empty: this test compares paths and needs no segments.
    const std::string first = testutil::MakeTempDir("xritfirst"), second = testutil::MakeTempDir("xritsecond");
    app.m_currentXRITPath = first;
    bool opened = false;
    // Set up before the command is run, because RunFrameCommand does not return until the modal
    // dialog is closed. The flag opened catches the case where no dialog of this class came up and
    // the checks inside were never made.
    testutil::WhenModal<CCOMSXRITENVIExporterDlg>([&](CCOMSXRITENVIExporterDlg* d) {
        opened = true;
        EXPECT_TRUE(dynamic_cast<CCOMSXRITAvailableData*>(d->GetCatalogue()));
        EXPECT_EQ(d->GetDataFolder(), first);
        d->SetDataFolder(second);
        d->reject();
    });
    EXPECT_TRUE(RunFrameCommand(33022, nullptr, app));
    EXPECT_TRUE(opened);
    // The dialog was rejected, yet its folder is kept: the data folder is handed back however the
    // dialog ends.
    EXPECT_EQ(app.m_currentXRITPath, second);

    opened = false;
    // A dialog of another mission and another format, so the folder it starts in can come from
    // nowhere but the program's shared path.
    testutil::WhenModal<CGOESLRITGeoTIFFExporterDlg>([&](CGOESLRITGeoTIFFExporterDlg* d) {
        opened = true;
        EXPECT_TRUE(dynamic_cast<CGOESLRITAvailableData*>(d->GetCatalogue()));
        EXPECT_EQ(d->GetDataFolder(), second);
        d->reject();
    });
    EXPECT_TRUE(RunFrameCommand(32996, nullptr, app));
    EXPECT_TRUE(opened);
}

// The running program on scratch copies of one slot's files, with a saved map option "Segment
// band" already chosen. Each test then opens the dialog through the menu command, as a user would.
class XRITExportApp : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping in SetUp leaves out the test's body, but GoogleTest still calls TearDown, which
        // therefore has to cope with a program that was not made.
        const std::string real = xrittest::RealSegmentFolder();
        if (real.empty())
            GTEST_SKIP() << "no real xRIT segments here (shared/data/xrit beside the source tree)";
        shelltest::App();
        // Moved to the scratch folder before the program starts, so that what it keeps below the
        // home folder does not land in the user's own.
        setenv("HOME", (testutil::ScratchDir() + "/home").c_str(), 1);
        // Cleared first and written afterwards: in the other order the "First run" value would be
        // wiped again.
        shelltest::ClearRegistry();
        const uint32_t no = 0; // not a first start: nothing installed
        ASSERT_EQ(WriteRegistryDword(plat::HKEY_CURRENT_USER, kZelkGeneralKey, "First run", &no), 0);
        segments = testutil::MakeTempDir("xritsegments");
        // Copied rather than used in place, so that a test can add files to the folder, as the one
        // with the GOES11 segment does, without changing the shared data.
        for (const char* name : kSegments)
            fs::copy_file(real + "/" + name, segments + "/" + name);
        out = testutil::MakeTempDir("xritout");
        // A latitude/longitude map south of the equator under the satellite,
        // where the fourth segment of the channel lies.
        CReprojectionDefinition map;
        // 80 cells of 40 km make 3200 km each way, about 14.4 degrees of latitude on either side
        // of the centre. Centred on 15 S the map runs from about 29 S to just below the equator.
        // The reference cell 40 is its middle.
        map.Navigation.m_projectionCode = 17;
        map.Navigation.m_spheroidCode = 12;
        map.Navigation.m_width = map.Navigation.m_height = 80;
        map.Navigation.m_referenceColumn = map.Navigation.m_referenceLine = 40;
        map.Navigation.m_pixelSize = 40.0;
        // The fields above were written directly, so a projection worked out from earlier values
        // must be dropped before the centre is moved.
        map.Navigation.InvalidateProjection();
        // AutoCentre is on just for the move and off again before the save, so the option is
        // stored with it off.
        map.AutoCentre = 1;
        map.MoveCentre(-15.0, 0.0);
        map.AutoCentre = 0;
        ASSERT_TRUE(CMapOptionStore::Save(map, "Segment band", std::string()));

        app = std::make_unique<COstrelApp>();
        app->m_splashDelayMs = 0;
        app->m_updateMimeDatabase = false;
        // Registered before the start, so the commands have their handlers by the time a test
        // sends one to the main frame.
        RegisterXRITExportCommands(*app);
        ASSERT_TRUE(app->InitInstance({}));
        // Set after InitInstance, so that nothing the start loads can replace the folder or the
        // map option.
        app->m_currentXRITPath = segments;
        app->m_lastMapOptionName = "Segment band";
    }
    void TearDown() override
    {
        // Null when SetUp skipped or failed before making the program.
        if (app)
            app->ExitInstance();
    }

    // Records the message boxes. Tests clear it just before a step, so the count afterwards
    // belongs to that step alone. Declared before app, it is destroyed after it.
    shelltest::BoxRecorder boxes;
    std::string segments, out;
    std::unique_ptr<COstrelApp> app;
};

// One dialog session in which the steps build on each other: the nudge, the plane kinds and the
// last file name set along the way are what the registry is expected to hold at the end.
TEST_F(XRITExportApp, PreviewThenExportAGeoTIFFAndACancelLeavesNoFile)
{
    // The menu item is enabled: it has a handler.
    bool enabled = false;
    app->GetMainFrame()->GetCommandState(32992, &enabled, nullptr);
    EXPECT_TRUE(enabled);

    bool ran = false;
    WhenModal<CXRITProjectedExporterDlg>([&](CXRITProjectedExporterDlg* d) {
        ran = true;
        // The folder is scanned in the background of the dialog, so the tree can be relied on only
        // after this wait.
        d->WaitForRefresh();
        EXPECT_EQ(d->windowTitle().toStdString(), "MSG XRIT GeoTIFF exporter");
        CProjectedMapPanel& map = d->GetMapPanel();
        EXPECT_FALSE(map.m_previewButton->isEnabled()) << "no time chosen yet";
        QTreeWidgetItem* leaf = FirstLeaf(d->GetTree());
        ASSERT_TRUE(leaf);
        d->GetTree()->setCurrentItem(leaf);
        ASSERT_TRUE(d->GetSelectedTime());

        // The time's image products, checked; the preview follows the chosen one.
        ASSERT_EQ(d->ProductList()->count(), 1);
        EXPECT_EQ(d->ProductList()->item(0)->text().toStdString(), "IR_108");
        EXPECT_EQ(d->ProductList()->item(0)->checkState(), Qt::Checked);
        // A click on the product's name turns its check over, a second one back.
        std::vector<QPixmap> checks;
        // The same pair of images the lists draw with, built here for comparison with what the
        // cell shows: index 0 is unchecked, index 1 checked.
        ASSERT_TRUE(
            CSettingsDlg::CreateCheckImageLists(ClassicCheckBitmap(14, 1), &checks, QImage(), nullptr));
        const QModelIndex cell = d->ProductList()->model()->index(0, 0);
        EXPECT_TRUE(testutil::CellShowsImage(d->ProductList(), cell, checks[1])) << "the lists' check images";
        // Two clicks in all, so the product ends up checked again, as the preview and the export
        // further down need it.
        testutil::ClickListItem(d->ProductList(), 0);
        EXPECT_EQ(d->ProductList()->item(0)->checkState(), Qt::Unchecked);
        EXPECT_TRUE(testutil::CellShowsImage(d->ProductList(), cell, checks[0]));
        testutil::ClickListItem(d->ProductList(), 0);
        EXPECT_EQ(d->ProductList()->item(0)->checkState(), Qt::Checked);
        EXPECT_EQ(d->PreviewProductCombo()->currentText().toStdString(), "IR_108");
        EXPECT_EQ(d->GetSettings().m_export.m_previewGreyProduct, "IR_108");
        EXPECT_EQ(map.m_mapOptions->currentText().toStdString(), "Segment band");
        EXPECT_FALSE(map.m_exportButton->isEnabled());

        // "Show overlays" under the product's preview takes effect at once: the value the
        // preview's overlay is shown by follows the box.
        QCheckBox* previewOverlays = d->PreviewOverlaysBox();
        ASSERT_TRUE(previewOverlays->isChecked());
        // Clicked twice so that the setting is seen to go to 0 and back to 1, which also leaves
        // the preview as it was.
        previewOverlays->click();
        EXPECT_EQ(d->GetSettings().m_displayPreviewOverlays, 0);
        previewOverlays->click();
        EXPECT_EQ(d->GetSettings().m_displayPreviewOverlays, 1);

        // Only the raw counts are exported.
        for (int i : {1, 2}) {
            // Boxes 1 and 2 are the calibrated planes and the sun's angles. setChecked does not
            // emit clicked, so the panel's handler is called by hand.
            map.m_kindBoxes[i]->setChecked(false);
            map.OnPlaneKind(map.m_kindBoxes[i]);
        }
        ASSERT_TRUE(map.m_previewButton->isEnabled());
        map.m_previewButton->click();
        ASSERT_TRUE(d->IsPreviewShown()) << (boxes.boxes.empty() ? "" : boxes.boxes.back().text);
        EXPECT_FALSE(d->IsRebuildNeeded());
        EXPECT_TRUE(map.m_exportButton->isEnabled());
        CTiledImage* image = map.m_projected->GetTiledImage();
        ASSERT_TRUE(image);
        EXPECT_EQ(map.m_projected->GetImageWidth(), 80);
        int drawn = 0;
        // The mask drops the top byte, so a black pixel counts as undrawn whatever its alpha. The
        // bar of 80 is one row's worth of the map's 6400 pixels.
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 80; ++x)
                drawn += (image->GetPixelRGB(x, y) & 0xFFFFFF) != 0;
        EXPECT_GT(drawn, 80) << "the preview drew nothing of the segment";

        // Nudging the overlay by (+5, -3) stores the opposite and asks for new geometry.
        map.m_nudgeButton->setChecked(true);
        map.m_projected->SetOverlayOffset(5, -3, false);
        map.m_nudgeButton->setChecked(false);
        EXPECT_EQ(d->GetSettings().m_export.m_nudgeX, -5);
        EXPECT_EQ(d->GetSettings().m_export.m_nudgeY, 3);
        EXPECT_TRUE(d->IsRebuildNeeded());
        // The nudge made the preview out of date, so it is built again before the export.
        map.m_previewButton->click();
        ASSERT_TRUE(d->IsPreviewShown());

        // "Export as..." proposes the satellite (the service and the data set, here one), map and
        // slot time.
        std::string proposed;
        // The file dialog runs inside the button's click, so its handler has to be waiting
        // beforehand. The proposed name is read first, because choosing slot.tif replaces it.
        WhenModal<QFileDialog>([&](QFileDialog* files) {
            proposed = files->selectedFiles().value(0).toStdString();
            testutil::ChooseInFileDialog(files, out + "/slot.tif");
        });
        boxes.boxes.clear();
        map.m_exportButton->click();
        EXPECT_EQ(fs::path(proposed).filename().string(), "MSG2 Segment band 2010-10-11 14-00-00.tif");
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text, "The image was exported as GeoTIFF to:\n\n\"" + out + "/slot.tif\"");
        boxes.boxes.clear();
        ASSERT_TRUE(fs::exists(out + "/slot.tif"));
        // 80 by 80 cells of two bytes are 12800 bytes, so a file with little more than a header
        // fails here.
        EXPECT_GT(fs::file_size(out + "/slot.tif"), uint64_t(80 * 80 * 2));

        // The time in the proposed name: the slot's in UTC, or with "Time in
        // file names" 2 the local time (two hours east here) of the same instant.
        {
            // Copied into a string before setenv, which may invalidate the pointer. The pointer
            // itself still tells an unset variable from an empty one when the zone is put back.
            const char* oldTz = std::getenv("TZ");
            const std::string saved = oldTz ? oldTz : "";
            setenv("TZ", "XXX-2", 1); // POSIX writes the sign the other way
            tzset();
            // Rules 0 and 1 both give the slot's 14:00 UTC, and rule 2 gives 16:00 in the zone set
            // above.
            for (const auto& [rule, when] : std::vector<std::pair<int, std::string>>{
                     {0, "2010-10-11 14-00-00"}, {1, "2010-10-11 14-00-00"}, {2, "2010-10-11 16-00-00"}}) {
                GetOstrelApp()->m_timeInFileNames = rule;
                EXPECT_EQ(fs::path(d->ProposedPath()).filename().string(),
                          "MSG2 Segment band " + when + ".tif")
                    << rule;
            }
            GetOstrelApp()->m_timeInFileNames = 1;
            if (oldTz)
                setenv("TZ", saved.c_str(), 1);
            else
                unsetenv("TZ");
            tzset();
        }

        // Cancel in the progress window: no file, no stray temporaries, no message.
        QTimer canceller;
        // Until the progress window exists findChildren returns nothing and the tick does no harm.
        // With an interval of 0 the timer fires whenever events are handled, so the export is
        // cancelled at its first chance.
        QObject::connect(&canceller, &QTimer::timeout, [d] {
            for (CProgressDlg* p : d->findChildren<CProgressDlg*>())
                p->SetCancelled(true);
        });
        canceller.start(0);
        // ExportTo returns true for a cancelled run as well, so the outcome has to be read from
        // the message boxes and the folder.
        EXPECT_TRUE(d->ExportTo(out + "/cancelled.tif"));
        canceller.stop();
        EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text;
        EXPECT_EQ(FilesIn(out), std::vector<std::string>{"slot.tif"});

        // A map option chosen in the list shows its overview: no preview, so no export.
        emit map.m_mapOptions->activated(map.m_mapOptions->currentIndex());
        // Choosing an option, even the same one, drops the preview, and the export button is
        // enabled only while a preview is shown.
        EXPECT_FALSE(d->IsPreviewShown());
        EXPECT_FALSE(map.m_exportButton->isEnabled());
        EXPECT_TRUE(map.m_previewButton->isEnabled());

        // A preview cancelled while it draws leaves the map's overview, not a half-drawn picture.
        QTimer drawingCanceller;
        // Cancels only once the status reads "Creating preview...", so the earlier stages run
        // through and the stop falls in the drawing itself.
        QObject::connect(&drawingCanceller, &QTimer::timeout, [d] {
            for (CProgressDlg* p : d->findChildren<CProgressDlg*>())
                if (p->Status()->text() == "Creating preview...")
                    p->SetCancelled(true);
        });
        drawingCanceller.start(0);
        map.m_previewButton->click();
        drawingCanceller.stop();
        EXPECT_FALSE(d->IsPreviewShown());
        EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text;
        ASSERT_TRUE(map.m_projected->HasImage());
        EXPECT_EQ(map.m_projected->GetBitsPerPixel(), 8) << "the overview is an 8-bit image, the preview 32";
        EXPECT_FALSE(map.m_exportButton->isEnabled());
        d->OnCancel();
    });
    // Blocks until the dialog is closed, so everything in the handler above has run by the next
    // line.
    app->GetMainFrame()->OnCommand(32992);
    EXPECT_TRUE(ran);
    // The dialog's folder went back to the program, its choices to the registry.
    EXPECT_EQ(app->m_currentXRITPath, segments);
    CXRITProjectedExporterDlgSettings stored;
    // The dialog was left with OnCancel and still stored its choices. The file name is that of the
    // cancelled export, the last one asked for.
    ASSERT_TRUE(stored.ReadRegistry(plat::HKEY_CURRENT_USER,
                                    std::string(kStickyThingsKey) + "\\MSG XRIT GeoTIFF", true));
    EXPECT_TRUE(stored.m_export.m_raw);
    EXPECT_FALSE(stored.m_export.m_calibrated);
    EXPECT_EQ(stored.m_export.m_mapOption, "Segment band");
    EXPECT_EQ(stored.m_export.m_nudgeX, -5);
    EXPECT_EQ(stored.m_export.m_fileName, out + "/cancelled.tif");
}

// A map option that cannot be loaded leaves no map behind, not even the one
// shown before: the projected image stays empty and "Create preview" fails its
// first support test with its message.
TEST_F(XRITExportApp, MapOptionThatCannotBeLoadedFailsTheSupportTests)
{
    std::vector<uint8_t> bytes =
        testutil::ReadFileBytes(CMapOptionStore::GetFilePath("Segment band", std::string(), true, false));
    // Makes sure that the resize really cuts: on a shorter file it would pad with zeros instead.
    ASSERT_GT(bytes.size(), 100u);
    bytes.resize(100); // cut inside the navigation record
    // Written before the dialog opens, so that "Broken" is in its list of map options.
    testutil::WriteFileBytes(CMapOptionStore::GetFilePath("Broken", std::string(), true, false), bytes);
    bool ran = false;
    WhenModal<CXRITProjectedExporterDlg>([&](CXRITProjectedExporterDlg* d) {
        ran = true;
        d->WaitForRefresh();
        CProjectedMapPanel& map = d->GetMapPanel();
        QTreeWidgetItem* leaf = FirstLeaf(d->GetTree());
        // EXPECT with an if, since a failing ASSERT would leave the handler before OnCancel closes
        // the dialog.
        EXPECT_TRUE(leaf);
        if (leaf)
            d->GetTree()->setCurrentItem(leaf);
        EXPECT_TRUE(map.m_projected->HasImage()) << "the overview of the map option before";
        // Changing the index from code does not emit activated, the signal of a user's choice, so
        // it is sent by hand afterwards.
        map.m_mapOptions->setCurrentIndex(map.m_mapOptions->findText("Broken"));
        emit map.m_mapOptions->activated(map.m_mapOptions->currentIndex());
        EXPECT_FALSE(map.m_projected->HasImage());
        // The button stays enabled, so the user learns the reason from the message and not from a
        // greyed-out button.
        EXPECT_TRUE(map.m_previewButton->isEnabled());
        boxes.boxes.clear();
        map.m_previewButton->click();
        EXPECT_EQ(boxes.boxes.size(), 1u);
        if (!boxes.boxes.empty()) {
            EXPECT_EQ(boxes.boxes[0].text, "The Unknown projection is not supported by the GeoTIFF "
                                           "exporter.\r\n\r\nPlease choose a different map option.");
        }
        EXPECT_FALSE(d->IsPreviewShown());
        EXPECT_FALSE(map.m_projected->HasImage());
        EXPECT_FALSE(map.m_exportButton->isEnabled());
        d->OnCancel();
    });
    app->GetMainFrame()->OnCommand(32992);
    EXPECT_TRUE(ran);
    // Removed by hand, as the fixture's clean-up does not touch the stored map options.
    fs::remove(CMapOptionStore::GetFilePath("Broken", std::string(), true, false));
}

} // namespace

// A map that the slot's segments do not reach: the export succeeds, and its closing message
// says that the channel's planes hold no data, as GDAL finds them. The proposed name names a
// relayed image's service and data set, the satellite's own image its satellite once.
TEST_F(XRITExportApp, AnExportOffTheSegmentsSaysItsPlanesHoldNoData)
{
    REQUIRE_PYTHON_MODULES("osgeo.gdal", "numpy");
    const std::string real = xrittest::RealSegmentFolder();
    // A second data set with its own prologue, added before the dialog scans the folder, so the
    // tree holds two slots.
    for (const char* name : {"L-000-MSG2__-GOES11______-10_7_135W-000003___-201002010600-__",
                             "L-000-MSG2__-GOES11______-10_7_135W-PRO______-201002010600-__"})
        fs::copy_file(real + "/" + name, segments + "/" + name);
    // North of the equator, where the channel's southern segment does not reach.
    CReprojectionDefinition north;
    // Starts from the saved option so that nothing but the centre differs. Around 45 N the map
    // covers about 31 N to 59 N, well clear of the segment south of the equator.
    ASSERT_TRUE(CMapOptionStore::LoadByName(north, "Segment band", std::string(), nullptr, nullptr));
    north.AutoCentre = 1;
    north.MoveCentre(45.0, 0.0);
    north.AutoCentre = 0;
    ASSERT_TRUE(CMapOptionStore::Save(north, "North", std::string()));
    app->m_lastMapOptionName = "North";

    bool ran = false;
    WhenModal<CXRITProjectedExporterDlg>([&](CXRITProjectedExporterDlg* d) {
        ran = true;
        d->WaitForRefresh();
        CProjectedMapPanel& map = d->GetMapPanel();
        std::vector<QTreeWidgetItem*> leaves;
        // A std::function because the walk calls itself. It gathers all leaves, where FirstLeaf
        // would give just one of the two slots.
        const std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* item) {
            if (item->childCount() == 0)
                leaves.push_back(item);
            for (int i = 0; i < item->childCount(); ++i)
                walk(item->child(i));
        };
        for (int i = 0; i < d->GetTree()->topLevelItemCount(); ++i)
            walk(d->GetTree()->topLevelItem(i));
        // Keyed by data set, so the comparison does not depend on the order of the leaves and also
        // fails on a data set too many.
        std::map<std::string, std::string> proposed;
        QTreeWidgetItem* own = nullptr;
        for (QTreeWidgetItem* leaf : leaves) {
            d->GetTree()->setCurrentItem(leaf);
            ASSERT_TRUE(d->GetSelectedSubType());
            const std::string set = d->GetSelectedSubType()->m_name;
            proposed[set] = fs::path(d->ProposedPath()).filename().string();
            if (set == "MSG2")
                own = leaf;
        }
        EXPECT_EQ(proposed,
                  (std::map<std::string, std::string>{{"GOES11", "MSG2 GOES11 North 2010-02-01 06-00-00.tif"},
                                                      {"MSG2", "MSG2 North 2010-10-11 14-00-00.tif"}}));
        ASSERT_TRUE(own);
        // The loop above may have ended on the other slot, and the products, the preview and the
        // export follow the current item.
        d->GetTree()->setCurrentItem(own);
        ASSERT_EQ(d->ProductList()->count(), 1);
        EXPECT_EQ(map.m_mapOptions->currentText().toStdString(), "North");
        // Counts, temperatures (the slot's prologue is there) and the sun's angles.
        for (QCheckBox* kind : map.m_kindBoxes)
            ASSERT_TRUE(kind->isChecked());
        map.m_previewButton->click();
        ASSERT_TRUE(d->IsPreviewShown()) << (boxes.boxes.empty() ? "" : boxes.boxes.back().text);
        boxes.boxes.clear();
        EXPECT_TRUE(d->ExportTo(out + "/north.tif"));
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text,
                  "The image was exported as GeoTIFF to:\n\n\"" + out +
                      "/north.tif\"\n\nNothing of IR_108 falls on the map: its planes hold "
                      "no data.");
        d->OnCancel();
    });
    app->GetMainFrame()->OnCommand(32992);
    ASSERT_TRUE(ran);

    // Each band's share of valid cells, by GDAL's mask.
    const char* script = R"PY(
import sys
from osgeo import gdal
ds = gdal.Open(sys.argv[1])
for i in range(1, ds.RasterCount + 1):
    b = ds.GetRasterBand(i)
    print(b.GetDescription().split(' (')[0].replace(' ', '_'), (b.GetMaskBand().ReadAsArray() > 0).mean())
)PY";
    std::string text;
    ASSERT_EQ(testutil::RunPython(script, {out + "/north.tif"}, &text), 0) << text;
    std::map<std::string, double> valid;
    std::istringstream lines(text);
    // The script cuts each name at " (" and turns spaces into underscores, so that it reads as one
    // word: "IR_108 - raw (10.800µm)" becomes "IR_108_-_raw", followed by the band's share of
    // valid cells.
    for (std::string band; lines >> band;)
        lines >> valid[band];
    // Counted before the look-ups below, because operator[] adds an entry of 0.0 for a name that
    // is not there. The four bands are counts, temperature and two sun angles.
    EXPECT_EQ(valid.size(), 4u) << text;
    EXPECT_EQ(valid["IR_108_-_raw"], 0.0) << text;
    EXPECT_EQ(valid["IR_108_-_Temperature"], 0.0) << text;
    // The sun's angles follow from place and time, not from the segment, so they fill the whole
    // map even where the channel has nothing.
    EXPECT_EQ(valid["Solar_zenith"], 1.0) << text;
    EXPECT_EQ(valid["Solar_azimuth"], 1.0) << text;
}

// The remembered folder is gone: "Choose..." picks the folder of segments,
// "Path:" shows it, the times are listed from it and the program keeps it.
TEST_F(XRITExportApp, TheChosenFolderIsShownAndListed)
{
    // A path that is not created anywhere, standing for a remembered folder that has since gone.
    const std::string missing = out + "/gone";
    app->m_currentXRITPath = missing;
    bool ran = false;
    WhenModal<CXRITProjectedExporterDlg>([&](CXRITProjectedExporterDlg* d) {
        ran = true;
        d->WaitForRefresh();
        QLineEdit* path = nullptr;
        // The field is found by the text it shows, so this has to come before "Choose..." changes
        // it. The pointer is kept to see the same field take the new folder.
        for (QLineEdit* edit : d->findChildren<QLineEdit*>())
            if (edit->text().toStdString() == missing)
                path = edit;
        ASSERT_NE(path, nullptr) << "\"Path:\" does not show the folder";
        EXPECT_EQ(FirstLeaf(d->GetTree()), nullptr);
        QPushButton* choose = nullptr;
        for (QPushButton* b : d->findChildren<QPushButton*>())
            if (b->text() == "Choose...")
                choose = b;
        ASSERT_NE(choose, nullptr);
        bool chose = false;
        // The folder dialog is modal inside the click below, so its handler is set up first.
        WhenModal<CPathDlg>([&](CPathDlg* folders) {
            plat::PumpWindowMessages(0);
            folders->SelectPath(segments);
            chose = true;
            folders->OnOK();
        });
        choose->click();
        ASSERT_TRUE(chose);
        EXPECT_EQ(path->text().toStdString(), segments);
        EXPECT_EQ(path->toolTip().toStdString(), segments);
        // The new folder starts another scan, which must be finished before the tree is looked at.
        d->WaitForRefresh();
        EXPECT_NE(FirstLeaf(d->GetTree()), nullptr);
        d->OnCancel();
    });
    app->GetMainFrame()->OnCommand(32992);
    EXPECT_TRUE(ran);
    // The dialog was cancelled, but the newly chosen folder has still replaced the old one in the
    // program.
    EXPECT_EQ(app->m_currentXRITPath, segments);
}

}  // namespace xrit_projected_exporter_dlg_test
}  // namespace
