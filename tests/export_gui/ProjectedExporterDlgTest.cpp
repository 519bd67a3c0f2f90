// The projected export dialog on archived passes: the command table, the
// swathe and plane-kind rules, a pass without orbit navigation, and the main
// road from "Create preview" to an ENVI file.
#include "export/gui/ProjectedExporterDlg.h"

#include "common/CheckImageProbe.h"
#include "common/ClickListItem.h"
#include "common/IconProbe.h"
#include "common/TestUtil.h"
#include "common/WhenModal.h"
#include "controls/ProgressDlg.h"
#include "controls/ThemedControls.h"
#include "core/Registry.h"
#include "core/gui/SettingsDlg.h"
#include "documents/TiledImage.h"
#include "export/AHRPTProjectedExporterSource.h"
#include "export/DMSPProjectedExporterSource.h"
#include "export/ENVIProjectedExporterSink.h"
#include "export/ERDASProjectedExporterSink.h"
#include "export/GeoTIFFProjectedExporterSink.h"
#include "export/HRPTProjectedExporterSource.h"
#include "export/PCIProjectedExporterSink.h"
#include "export/ProjectedExporters.h"
#include "fixtures/AhrptGenerator.h"
#include "fixtures/DmspGenerator.h"
#include "navigation/Navigation.h"
#include "overlays/gui/MapOptionsManagerDlg.h"
#include "polar/AHRPTFile.h"
#include "polar/AcquiredFileInfo.h"
#include "polar_gui/SubSamplerFixture.h"
#include "shell/AppSettings.h"
#include "shell/FrameCommands.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"
#include "views/OstrelImageControl.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <utility>

namespace fs = std::filesystem;

namespace {

using subtest::Preview;

template <typename Exporter> bool Is(const CPolarOrbiterProjectedExporter* exporter)
{
    return dynamic_cast<const Exporter*>(exporter) != nullptr;
}

TEST(ProjectedExportCommands, EachCommandGivesItsSourceSinkAndDialog)
{
    shelltest::App();
    struct Row {
        int command;
        const char* dialog;
        const char* source;
        int sinkType;
        const char* filter;
        const char* preview; // the red, green and blue products a dialog starts with
        bool (*isExporter)(const CPolarOrbiterProjectedExporter*);
    };
    const Row table[] = {
        {32957, "CHRPTPCIExporterDlg", "HRPT", 22, "PCI Geomatica image (*.pix)|*.pix||", "1/2/4",
         Is<CHRPTPCIExporter>},
        {32958, "CHRPTERDASExporterDlg", "HRPT", 23, "ERDAS IMAGINE image (*.img)|*.img||", "1/2/4",
         Is<CHRPTERDASExporter>},
        {32959, "CHRPTENVIExporterDlg", "HRPT", 24, "ENVI/IDL image (*.dat)|*.dat||", "1/2/4",
         Is<CHRPTENVIExporter>},
        {32981, "CHRPTGeoTIFFExporterDlg", "HRPT", 25, "GeoTIFF image (*.tif)|*.tif||", "1/2/4",
         Is<CHRPTGeoTIFFExporter>},
        {32960, "CAHRPTPCIExporterDlg", "AHRPT", 22, "PCI Geomatica image (*.pix)|*.pix||", "1/2/4",
         Is<CAHRPTPCIExporter>},
        {32961, "CAHRPTERDASExporterDlg", "AHRPT", 23, "ERDAS IMAGINE image (*.img)|*.img||", "1/2/4",
         Is<CAHRPTERDASExporter>},
        {32962, "CAHRPTENVIExporterDlg", "AHRPT", 24, "ENVI/IDL image (*.dat)|*.dat||", "1/2/4",
         Is<CAHRPTENVIExporter>},
        {32985, "CAHRPTGeoTIFFExporterDlg", "AHRPT", 25, "GeoTIFF image (*.tif)|*.tif||", "1/2/4",
         Is<CAHRPTGeoTIFFExporter>},
        {32948, "CDMSPPCIExporterDlg", "DMSP", 22, "PCI Geomatica image (*.pix)|*.pix||", "Vis/Vis/IR",
         Is<CDMSPPCIExporter>},
        {32971, "CDMSPERDASExporterDlg", "DMSP", 23, "ERDAS IMAGINE image (*.img)|*.img||", "Vis/Vis/IR",
         Is<CDMSPERDASExporter>},
        {32972, "CDMSPENVIExporterDlg", "DMSP", 24, "ENVI/IDL image (*.dat)|*.dat||", "Vis/Vis/IR",
         Is<CDMSPENVIExporter>},
        {32986, "CDMSPGeoTIFFExporterDlg", "DMSP", 25, "GeoTIFF image (*.tif)|*.tif||", "Vis/Vis/IR",
         Is<CDMSPGeoTIFFExporter>},
    };
    const auto& commands = GetProjectedExportCommands();
    ASSERT_EQ(commands.size(), std::size(table));
    COstrelApp app;
    RegisterProjectedExportCommands(app);
    for (const Row& row : table) {
        auto it = std::find_if(commands.begin(), commands.end(),
                               [&](const TProjectedExportCommand& c) { return c.commandId == row.command; });
        ASSERT_NE(it, commands.end()) << row.command;
        EXPECT_STREQ(it->dialogName, row.dialog);
        EXPECT_TRUE(HasFrameCommand(row.command));
        std::unique_ptr<CPolarOrbiterProjectedExporterDlg> dialog = it->create(nullptr);
        CPolarOrbiterProjectedExporter* exporter = dialog->GetExporter();
        ASSERT_TRUE(exporter);
        // Run-time classes: the format's dialog, then its family's base, then the polar exporter dialog.
        const std::string family = row.source;
        std::vector<std::string> bases;
        for (const QMetaObject* m = dialog->metaObject(); m && bases.size() < 4; m = m->superClass())
            bases.push_back(m->className());
        std::vector<std::string> expected = {row.dialog, "C" + family + "ProjectedExporterDlg"};
        if (family == "HRPT")
            expected.push_back("CHRPTProjectedExporterDlgBase");
        expected.push_back("CPolarOrbiterProjectedExporterDlg");
        bases.resize(expected.size());
        EXPECT_EQ(bases, expected);
        EXPECT_EQ(dialog->GetDataType(), family == "HRPT" ? 0 : family == "AHRPT" ? 3 : 5) << row.command;
        // HRPT lists current and legacy HRPT passes; the others only their own.
        const std::vector<int> listed = family == "HRPT"    ? std::vector<int>{231, 234}
                                        : family == "AHRPT" ? std::vector<int>{210}
                                                            : std::vector<int>{220};
        EXPECT_EQ(dialog->GetScanner().GetFileTypes(), listed) << row.command;
        if (family == "DMSP") {
            EXPECT_TRUE(dynamic_cast<CDMSPProjectedExporterSource*>(exporter->GetSource())) << row.command;
        } else if (family == "AHRPT") {
            EXPECT_TRUE(dynamic_cast<CAHRPTProjectedExporterSource*>(exporter->GetSource())) << row.command;
        } else {
            // Every HRPT dialog exports as HRPT, whose source offers channels 1 to 5.
            auto* source = dynamic_cast<CHRPTProjectedExporterSource*>(exporter->GetSource());
            ASSERT_TRUE(source) << row.command;
            EXPECT_EQ(source->GetDataType(), 0) << row.command;
        }
        EXPECT_TRUE(row.isExporter(exporter)) << row.command;
        EXPECT_EQ(exporter->GetSourceName(), row.source);
        CProjectedExporterSink* sink = exporter->GetSink();
        const bool sinkMatches =
            row.sinkType == 22   ? dynamic_cast<CPCIProjectedExporterSink*>(sink) != nullptr
            : row.sinkType == 23 ? dynamic_cast<CERDASProjectedExporterSink*>(sink) != nullptr
            : row.sinkType == 24 ? dynamic_cast<CENVIProjectedExporterSink*>(sink) != nullptr
                                 : dynamic_cast<CGeoTIFFProjectedExporterSink*>(sink) != nullptr;
        EXPECT_TRUE(sinkMatches) << row.command;
        EXPECT_EQ(exporter->GetTypeId(), row.sinkType);
        EXPECT_EQ(dialog->GetFilter(), row.filter);
        const CProjectedExporterSettings& e = dialog->GetSettings().m_export;
        EXPECT_TRUE(e.m_previewMultiPlane) << row.command;
        EXPECT_EQ(e.m_previewRedProduct + "/" + e.m_previewGreenProduct + "/" + e.m_previewBlueProduct,
                  row.preview)
            << row.command;
    }
}

// The menu command runs the dialog modally: nothing else of the program can be used meanwhile.
TEST(ProjectedExportCommands, TheMenuCommandOpensAModalDialog)
{
    shelltest::App();
    COstrelApp app;
    RegisterProjectedExportCommands(app);
    // The exporter window is looked for until it is up, modal or not; then it is asked whether it
    // is the modal one, and closed so that the test ends either way.
    bool seen = false, modal = false;
    QElapsedTimer waited;
    waited.start();
    std::function<void()> poll = [&] {
        QTimer::singleShot(10, [&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<CHRPTENVIExporterDlg*>(top); d && d->isVisible()) {
                    seen = true;
                    modal = QApplication::activeModalWidget() == d;
                    d->reject();
                    return;
                }
            if (waited.elapsed() < 120000)
                poll();
        });
    };
    poll();
    EXPECT_TRUE(RunFrameCommand(32959, nullptr, app));
    EXPECT_TRUE(seen) << "no exporter window came up";
    EXPECT_TRUE(modal);
}

// Two formats of one family open where the family's last dialog ended; another family keeps its own folder.
TEST(ProjectedExportCommands, FormatsOfAFamilyShareItsPassesFolder)
{
    shelltest::App();
    COstrelApp app;
    RegisterProjectedExportCommands(app);
    const std::string first = testutil::MakeTempDir("dmspfirst"),
                      second = testutil::MakeTempDir("dmspsecond");
    const std::string ahrpt = testutil::MakeTempDir("ahrptown");
    app.m_currentDMSPPath = first;
    app.m_currentAHRPTPath = ahrpt;
    bool opened = false;
    testutil::WhenModal<CDMSPENVIExporterDlg>([&](CDMSPENVIExporterDlg* d) {
        opened = true;
        EXPECT_EQ(d->GetFolder(), first);
        d->SetFolder(second);
        d->reject();
    });
    EXPECT_TRUE(RunFrameCommand(32972, nullptr, app));
    EXPECT_TRUE(opened);
    EXPECT_EQ(app.m_currentDMSPPath, second);
    EXPECT_EQ(app.m_currentAHRPTPath, ahrpt);

    opened = false;
    testutil::WhenModal<CDMSPGeoTIFFExporterDlg>([&](CDMSPGeoTIFFExporterDlg* d) {
        opened = true;
        EXPECT_EQ(d->GetFolder(), second);
        d->reject();
    });
    EXPECT_TRUE(RunFrameCommand(32986, nullptr, app));
    EXPECT_TRUE(opened);
}

// A map option of 60 by 60 cells of pixelKm centred on a place: polar stereographic, or (projection
// 5, spheroid 19) spherical Mercator with the same centre, saved under the name in the folder (the
// program's map options folder when empty).
void SaveMapOptionAt(double lat, double lon, double pixelKm, const std::string& name,
                     const std::string& folder, int projection = 6, int spheroid = 12)
{
    CReprojectionDefinition map;
    map.Navigation.m_projectionCode = 6;
    map.Navigation.m_spheroidCode = 12;
    map.Navigation.m_width = map.Navigation.m_height = 60;
    map.Navigation.m_referenceColumn = map.Navigation.m_referenceLine = 30;
    map.Navigation.m_pixelSize = pixelKm;
    map.Navigation.m_originLatitude = 90;
    map.Navigation.InvalidateProjection();
    map.AutoCentre = 1;
    map.MoveCentre(lat, lon);
    map.AutoCentre = 0;
    map.Navigation.m_projectionCode = projection;
    map.Navigation.m_spheroidCode = spheroid;
    map.Navigation.InvalidateProjection();
    ASSERT_TRUE(CMapOptionStore::Save(map, name, folder));
}

// SaveMapOptionAt with cells of 10 km under the middle of an archived HRPT pass.
void SaveMapOptionOverPass(const subtest::ArchivedPass& pass, const std::string& name, int projection,
                           int spheroid, const std::string& folder)
{
    auto navigation = subtest::TrackNavigation(pass.plan, pass.pass.passStart, 5, 1.0);
    double lat = 0, lon = 0;
    ASSERT_TRUE(navigation->RawToLatLon(1024, pass.plan.lines / 2, &lat, &lon));
    SaveMapOptionAt(lat, lon, 10.0, name, folder, projection, spheroid);
}

class ProjectedExporterDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        shelltest::App();
        shelltest::ClearRegistry();
        folder = testutil::MakeTempDir("passes");
        maps = testutil::MakeTempDir("maps");
        pass = subtest::WritePass(folder, 76, 36000000, Preview::track);
        SaveMapOptionOverPass(pass, "Pass map", 6, 12, maps);
        SaveMapOptionOverPass(pass, "Sphere Mercator", 5, 19, maps);
    }

    std::unique_ptr<CHRPTENVIExporterDlg> Open()
    {
        auto d = std::make_unique<CHRPTENVIExporterDlg>();
        d->SetMapOptionsFolder(maps);
        d->GetSettings().m_export.m_mapOption = "Pass map";
        d->SetFolder(folder);
        d->Create();
        for (int i = 0; i < 100 && (d->IsRefreshing() || d->GetPassCombo()->count() == 0); ++i)
            subtest::Pump(1);
        subtest::Pump();
        return d;
    }

    shelltest::BoxRecorder boxes;
    std::string folder, maps;
    subtest::ArchivedPass pass;
};

TEST_F(ProjectedExporterDlgTest, SwatheOutOfRangeIsRefusedAndAPlaneKindStaysChosen)
{
    auto d = Open();
    ASSERT_TRUE(d->IsPassLoaded());
    const double before = d->GetSettings().m_swathe;
    struct Case {
        const char* typed;
        const char* shown;
        bool refused;
        double stored;
    };
    for (const Case& c : {Case{"80", "70.0000", true, before}, Case{"12", "35.0000", true, before},
                          Case{"40", "40", false, 40.0}}) {
        boxes.boxes.clear();
        d->SwatheEdit()->setText(c.typed);
        d->OnSwatheEdited();
        EXPECT_EQ(d->SwatheEdit()->text().toStdString(), c.shown) << c.typed;
        EXPECT_EQ(boxes.Saw("The swathe must be between 35.0 and 70.0 degrees."), c.refused) << c.typed;
        EXPECT_DOUBLE_EQ(d->GetSettings().m_swathe, c.stored) << c.typed;
        EXPECT_TRUE(d->IsRebuildNeeded());
    }
    // Unchecking all three kinds in turn leaves the last one checked.
    for (int i = 0; i < 3; ++i) {
        d->PlaneKindBox(i)->setChecked(false);
        d->OnPlaneKind(d->PlaneKindBox(i));
    }
    EXPECT_FALSE(d->PlaneKindBox(0)->isChecked());
    EXPECT_FALSE(d->PlaneKindBox(1)->isChecked());
    EXPECT_TRUE(d->PlaneKindBox(2)->isChecked());
    EXPECT_TRUE(d->GetSettings().m_export.m_additional);
    d->DestroyWindow();
    // The stored swathe is the accepted one.
    CPolarOrbiterProjectedExporterDlgSettings stored;
    ASSERT_TRUE(stored.ReadRegistry(plat::HKEY_CURRENT_USER, d->GetStickyKeyPath(), true));
    EXPECT_DOUBLE_EQ(stored.m_swathe, 40.0);
    EXPECT_FALSE(stored.m_export.m_raw);
}

// A click on a channel's name turns its check over, as a click on its box does;
// the export takes the channels left checked.
TEST_F(ProjectedExporterDlgTest, AClickOnAChannelNameTurnsItsCheckOver)
{
    auto d = Open();
    ASSERT_TRUE(d->IsPassLoaded());
    QListWidget* list = d->ChannelList();
    ASSERT_EQ(list->count(), 5);
    // The boxes are the check images the settings dialogs build for lists.
    std::vector<QPixmap> checks;
    ASSERT_TRUE(CSettingsDlg::CreateCheckImageLists(ClassicCheckBitmap(14, 1), &checks, QImage(), nullptr));
    const QModelIndex cell = list->model()->index(2, 0);
    EXPECT_TRUE(testutil::CellShowsImage(list, cell, checks[1]));
    testutil::ClickListItem(list, 2);
    EXPECT_EQ(list->item(2)->checkState(), Qt::Unchecked);
    EXPECT_TRUE(testutil::CellShowsImage(list, cell, checks[0]));
    EXPECT_FALSE(testutil::CellShowsImage(list, cell, checks[1]));
    // A double click is two clicks: the check ends as it was.
    testutil::ClickListItem(list, 2, true);
    EXPECT_EQ(list->item(2)->checkState(), Qt::Unchecked);
    testutil::ClickListItem(list, 4);
    testutil::ClickListItem(list, 4);
    EXPECT_EQ(list->item(4)->checkState(), Qt::Checked);

    ASSERT_TRUE(d->CreatePreview()) << (boxes.boxes.empty() ? "" : boxes.boxes.back().text);
    const std::string out = testutil::MakeTempDir("out") + "/pass.dat";
    ASSERT_TRUE(d->ExportTo(out));
    // Four channels of counts and the four additional planes.
    EXPECT_NE(testutil::ReadFileText(fs::path(out).replace_extension(".hdr").string()).find("bands = 8\r\n"),
              std::string::npos);
    d->DestroyWindow();
}

// The mouse over the pass preview names the latitude and longitude under it.
TEST_F(ProjectedExporterDlgTest, TheMouseOverThePreviewNamesItsPosition)
{
    auto d = Open();
    ASSERT_TRUE(d->IsPassLoaded());
    COSTRELImageControl* preview = d->GetPreview();
    CNavigation* navigation = d->GetPreviewNavigation();
    ASSERT_NE(navigation, nullptr);
    ASSERT_FALSE(navigation->IsLineReversed()) << "the pass runs southward";
    std::string first;
    for (const auto& [x, y] : {std::pair{8, 12}, std::pair{16, 4}}) {
        preview->OnMouseMove(0, x, y);
        const TImagePoint under = preview->ClientToImage(x, y, false);
        double lat = 0, lon = 0;
        ASSERT_TRUE(navigation->ImageToLatLon(under.x, under.y, &lat, &lon));
        const int style = PolarDialogPositionFormat();
        EXPECT_EQ(d->GetPositionText()->text().toStdString(),
                  FormatLatitude(lat, style) + ", " + FormatLongitude(lon, style));
        EXPECT_NE(d->GetPositionText()->text().toStdString(), first);
        first = d->GetPositionText()->text().toStdString();
    }
    d->DestroyWindow();
}

TEST_F(ProjectedExporterDlgTest, PreviewAndExportToENVI)
{
    auto d = Open();
    ASSERT_TRUE(d->IsPassLoaded());
    EXPECT_EQ(d->windowTitle().toStdString(), "HRPT ENVI/IDL exporter");
    EXPECT_TRUE(testutil::ShowsZoomPictures(d.get()));
    EXPECT_EQ(d->ChannelList()->count(), 5);
    EXPECT_FALSE(d->ExportButton()->isEnabled());

    // A map whose earth model the format cannot write: no preview.
    d->MapOptionCombo()->setCurrentIndex(d->MapOptionCombo()->findText("Sphere Mercator"));
    d->TransferFromControls();
    ASSERT_TRUE(d->ShowOverview());
    EXPECT_FALSE(d->CreatePreview());
    EXPECT_TRUE(boxes.Saw(
        "The Sphere Radius 6370997m earth model is not supported by the ENVI/IDL exporter for the Mercator "
        "projection. Please choose a different map option."))
        << (boxes.boxes.empty() ? "" : boxes.boxes.back().text);

    d->MapOptionCombo()->setCurrentIndex(d->MapOptionCombo()->findText("Pass map"));
    d->TransferFromControls();
    ASSERT_TRUE(d->ShowOverview());
    ASSERT_TRUE(d->CreatePreview()) << (boxes.boxes.empty() ? "" : boxes.boxes.back().text);
    EXPECT_TRUE(d->IsPreviewShown());
    EXPECT_FALSE(d->IsRebuildNeeded());
    EXPECT_TRUE(d->ExportButton()->isEnabled());
    EXPECT_EQ(d->ProjectedImage()->GetImageWidth(), 60);
    // The preview drew the pass: some pixel is not black.
    CTiledImage* image = d->ProjectedImage()->GetTiledImage();
    ASSERT_TRUE(image);
    EXPECT_NE(image->GetPixelRGB(30, 30) & 0xFFFFFF, 0u);
    // A dialog without stored settings previews channels 1, 2 and 4 in colour, so red and
    // green (channels 1 and 2 of the pass) differ somewhere.
    const CProjectedExporterSettings& e = d->GetSettings().m_export;
    EXPECT_TRUE(e.m_previewMultiPlane);
    EXPECT_EQ(e.m_previewGreyProduct, "");
    EXPECT_EQ(e.m_previewRedProduct + e.m_previewGreenProduct + e.m_previewBlueProduct, "124");
    int redDiffersFromGreen = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x) {
            const uint32_t rgb = image->GetPixelRGB(x, y);
            redDiffersFromGreen += ((rgb >> 16) & 0xFF) != ((rgb >> 8) & 0xFF);
        }
    EXPECT_GT(redDiffersFromGreen, 0);

    // A new preview shows the map from its corner again at the magnification the user chose.
    COSTRELImageControl* control = d->ProjectedImage();
    control->SetMaxMagnification(64, true, false, false);
    control->SetMagnification(32, true, false, false);
    control->ScrollTo(400, 300, true, false, true);
    ASSERT_GT(control->GetScrollPosition().x, 0);
    ASSERT_GT(control->GetScrollPosition().y, 0);
    ASSERT_TRUE(d->CreatePreview()) << (boxes.boxes.empty() ? "" : boxes.boxes.back().text);
    EXPECT_EQ(control->GetMagnification(), 32.0);
    EXPECT_EQ(control->GetScrollPosition().x, 0);
    EXPECT_EQ(control->GetScrollPosition().y, 0);

    const std::string proposed = d->ProposedPath();
    EXPECT_NE(proposed.find(" Pass map "), std::string::npos) << proposed;
    EXPECT_EQ(fs::path(proposed).extension(), ".dat");
    const std::string out = testutil::MakeTempDir("out") + "/pass.dat";
    boxes.boxes.clear();
    ASSERT_TRUE(d->ExportTo(out));
    // One message names the files written.
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "The image was exported as ENVI/IDL to:\n\n\"" + out + "\"\n\"" +
                                       fs::path(out).replace_extension(".hdr").string() + "\"\n\"" + out +
                                       ".aux.xml\"");
    boxes.boxes.clear();
    // Five channels of counts (no calibrations in the pass), four additional planes.
    EXPECT_EQ(fs::file_size(out), uint64_t(60 * 60 * 4 * (5 + 4)));
    EXPECT_NE(testutil::ReadFileText(fs::path(out).replace_extension(".hdr").string()).find("bands = 9\r\n"),
              std::string::npos);
    d->DestroyWindow();
}

// A Metop pass of day lines then night lines, through the AHRPT dialog from
// the pass list to an ENVI file: both AVHRR files are handed to the export.
TEST(AHRPTProjectedExporterDlg, PreviewAndExportAPassOfDayAndNightLines)
{
    shelltest::App();
    shelltest::ClearRegistry();
    shelltest::BoxRecorder boxes;
    const std::string folder = testutil::MakeTempDir("metop"), maps = testutil::MakeTempDir("maps");
    fixtures::AhrptPassPlan plan;
    plan.lines = 240;
    plan.nightFromLine = 120;
    fixtures::AhrptPass pass;
    ASSERT_TRUE(fixtures::WriteAhrptPass(folder, plan, &pass));
    auto file = LoadInfoFile(pass.avhrrInfo[0], 210);
    ASSERT_TRUE(file);
    auto track = subtest::TrackNavigation(3, 2048, plan.lines, pass.passStart, plan.startUs / 1000.0, 5, 4.0);
    subtest::WriteQuarterPreview(
        file->GetPreviewName(std::string(), true, true, true), 2048, plan.lines, *track,
        [](int line, int column) { return uint8_t(fixtures::AhrptSceneCount(line, column, 1) >> 2); });
    auto navigation =
        subtest::TrackNavigation(3, 2048, plan.lines, pass.passStart, plan.startUs / 1000.0, 5, 1.0);
    double lat = 0, lon = 0;
    ASSERT_TRUE(navigation->RawToLatLon(1024, plan.lines / 2, &lat, &lon));
    SaveMapOptionAt(lat, lon, 5.0, "Metop map", maps);

    auto d = std::make_unique<CAHRPTENVIExporterDlg>();
    d->SetMapOptionsFolder(maps);
    d->GetSettings().m_export.m_mapOption = "Metop map";
    d->SetFolder(folder);
    d->Create();
    for (int i = 0; i < 100 && (d->IsRefreshing() || d->GetPassCombo()->count() == 0); ++i)
        subtest::Pump(1);
    subtest::Pump();
    ASSERT_TRUE(d->IsPassLoaded());
    ASSERT_EQ(d->GetAcquisition().size(), 2u);
    EXPECT_EQ(d->ChannelList()->count(), 5);
    d->MapOptionCombo()->setCurrentIndex(d->MapOptionCombo()->findText("Metop map"));
    d->TransferFromControls();
    ASSERT_TRUE(d->ShowOverview());
    ASSERT_TRUE(d->CreatePreview()) << (boxes.boxes.empty() ? "" : boxes.boxes.back().text);
    EXPECT_NE(d->ProjectedImage()->GetTiledImage()->GetPixelRGB(30, 30) & 0xFFFFFF, 0u);

    const std::string out = testutil::MakeTempDir("out") + "/metop.dat";
    boxes.boxes.clear();
    ASSERT_TRUE(d->ExportTo(out));
    // One message names the files written.
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "The image was exported as ENVI/IDL to:\n\n\"" + out + "\"\n\"" +
                                       fs::path(out).replace_extension(".hdr").string() + "\"\n\"" + out +
                                       ".aux.xml\"");
    boxes.boxes.clear();
    const std::string header = testutil::ReadFileText(fs::path(out).replace_extension(".hdr").string());
    const size_t at = header.find("bands = ");
    ASSERT_NE(at, std::string::npos) << header;
    const int bands = std::atoi(header.c_str() + at + 8);
    EXPECT_GE(bands, 5 + 4);
    EXPECT_EQ(fs::file_size(out), uint64_t(60 * 60 * 4) * bands);
    EXPECT_NE(header.find("AVHRR channel 5 - raw"), std::string::npos) << header;
    d->DestroyWindow();
}

// A DMSP pass in the running dialog: its visible and infrared parts load,
// the two channels are listed, the preview draws, and Export writes both
// channels' planes.
TEST(DMSPProjectedExporterDlg, PreviewAndExportAPassOfBothChannels)
{
    shelltest::App();
    shelltest::ClearRegistry();
    shelltest::BoxRecorder boxes;
    const std::string folder = testutil::MakeTempDir("dmsp"), maps = testutil::MakeTempDir("maps");
    fixtures::DmspPassPlan plan;
    plan.lines = 160;
    fixtures::DmspPass pass;
    ASSERT_TRUE(fixtures::WriteDmspPass(folder, plan, &pass));
    auto track =
        subtest::TrackNavigation(5, 3072, plan.lines, plan.passStart, plan.startSeconds * 1000, 5, 4.0);
    for (const std::string& info : {pass.fineInfo, pass.smoothInfo}) {
        auto file = LoadInfoFile(info, 220);
        ASSERT_TRUE(file) << info;
        const bool fine = info == pass.fineInfo;
        subtest::WriteQuarterPreview(
            file->GetPreviewName(std::string(), true, true, true), 3072, plan.lines, *track,
            [fine](int line, int column) { return fixtures::DmspSceneSample(line, column, fine); });
    }
    auto navigation =
        subtest::TrackNavigation(5, 3072, plan.lines, plan.passStart, plan.startSeconds * 1000, 5, 1.0);
    double lat = 0, lon = 0;
    ASSERT_TRUE(navigation->RawToLatLon(1536, plan.lines / 2, &lat, &lon));
    SaveMapOptionAt(lat, lon, 5.0, "DMSP map", maps);

    auto d = std::make_unique<CDMSPENVIExporterDlg>();
    d->SetMapOptionsFolder(maps);
    d->GetSettings().m_export.m_mapOption = "DMSP map";
    d->SetFolder(folder);
    d->Create();
    for (int i = 0; i < 100 && (d->IsRefreshing() || d->GetPassCombo()->count() == 0); ++i)
        subtest::Pump(1);
    subtest::Pump();
    ASSERT_TRUE(d->IsPassLoaded());
    ASSERT_EQ(d->GetAcquisition().size(), 2u);
    ASSERT_EQ(d->ChannelList()->count(), 2);
    EXPECT_EQ(d->ChannelList()->item(0)->text().toStdString(), "Vis");
    d->MapOptionCombo()->setCurrentIndex(d->MapOptionCombo()->findText("DMSP map"));
    d->TransferFromControls();
    ASSERT_TRUE(d->ShowOverview());
    ASSERT_TRUE(d->CreatePreview()) << (boxes.boxes.empty() ? "" : boxes.boxes.back().text);
    EXPECT_NE(d->ProjectedImage()->GetTiledImage()->GetPixelRGB(30, 30) & 0xFFFFFF, 0u);

    const std::string out = testutil::MakeTempDir("out") + "/dmsp.dat";
    boxes.boxes.clear();
    ASSERT_TRUE(d->ExportTo(out));
    // One message names the files written.
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "The image was exported as ENVI/IDL to:\n\n\"" + out + "\"\n\"" +
                                       fs::path(out).replace_extension(".hdr").string() + "\"\n\"" + out +
                                       ".aux.xml\"");
    boxes.boxes.clear();
    const std::string header = testutil::ReadFileText(fs::path(out).replace_extension(".hdr").string());
    EXPECT_NE(header.find("DMSP Vis channel - raw"), std::string::npos) << header;
    EXPECT_NE(header.find("DMSP IR channel - raw"), std::string::npos) << header;
    d->DestroyWindow();
}

// A map option that cannot be loaded leaves no map behind, not even the one
// shown before: the projected image stays empty and "Create preview" fails its
// first support test with its message.
TEST_F(ProjectedExporterDlgTest, MapOptionThatCannotBeLoadedFailsTheSupportTests)
{
    std::vector<uint8_t> bytes = testutil::ReadFileBytes(CMapOptionStore::GetFilePath("Pass map", maps, true, false));
    ASSERT_GT(bytes.size(), 100u);
    bytes.resize(100); // cut inside the navigation record
    testutil::WriteFileBytes(CMapOptionStore::GetFilePath("Broken", maps, true, false), bytes);
    auto d = Open();
    ASSERT_TRUE(d->IsPassLoaded());
    d->MapOptionCombo()->setCurrentIndex(d->MapOptionCombo()->findText("Pass map"));
    d->TransferFromControls();
    ASSERT_TRUE(d->ShowOverview()) << "the map option before";
    d->MapOptionCombo()->setCurrentIndex(d->MapOptionCombo()->findText("Broken"));
    d->TransferFromControls();
    EXPECT_FALSE(d->ShowOverview());
    EXPECT_FALSE(d->ProjectedImage()->HasImage());
    boxes.boxes.clear();
    EXPECT_FALSE(d->CreatePreview());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text,
              "The Unknown projection is not supported by the ENVI/IDL exporter. Please choose a different map "
              "option.");
    EXPECT_FALSE(d->IsPreviewShown());
    EXPECT_FALSE(d->ProjectedImage()->HasImage());
    EXPECT_FALSE(d->ExportButton()->isEnabled());
    d->DestroyWindow();
}

TEST_F(ProjectedExporterDlgTest, PassWithoutOrbitNavigationIsExplained)
{
    const std::string own = testutil::MakeTempDir("cartographic");
    subtest::WritePass(own, 75, 34212000, Preview::cartographic);
    folder = own;
    auto d = Open();
    ASSERT_TRUE(d->IsPassLoaded());
    EXPECT_FALSE(d->CreatePreview());
    EXPECT_TRUE(boxes.Saw("This pass has no orbit navigation, so it can be neither previewed nor exported."));
    EXPECT_FALSE(d->ExportButton()->isEnabled());
    d->DestroyWindow();
}

} // namespace

// File > Export > HRPT > ENVI/IDL... on an archived pass: "Edit..." beside the map options opens
// the map options manager on the current map option, placed under the exporter's key; the map
// option chosen there becomes the exporter's, with its overview, and the program's last used one.
// Choosing the same one again in another case changes nothing.
TEST(ProjectedExporterApp, EditOpensTheMapOptionsManagerAndTakesItsChoice)
{
    shelltest::App();
    // A home that is there takes the program's locks, as a user's does.
    const std::string home = testutil::ScratchDir() + "/home-map-edit";
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    shelltest::ClearRegistry();
    const uint32_t no = 0; // not a first start: nothing installed
    ASSERT_EQ(WriteRegistryDword(plat::HKEY_CURRENT_USER, kZelkGeneralKey, "First run", &no), 0);
    shelltest::BoxRecorder boxes;
    auto app = std::make_unique<COstrelApp>();
    app->m_splashDelayMs = 0;
    app->m_updateMimeDatabase = false;
    RegisterProjectedExportCommands(*app);
    ASSERT_TRUE(app->InitInstance({}));
    // The pass (with its satellite's settings) and the map options, once the program has started.
    const std::string folder = testutil::MakeTempDir("edit-passes");
    const subtest::ArchivedPass pass = subtest::WritePass(folder, 76, 36000000, Preview::track);
    SaveMapOptionOverPass(pass, "Alpha map", 6, 12, std::string());
    SaveMapOptionOverPass(pass, "Beta map", 6, 12, std::string());
    app->m_hrptPath = app->m_currentHRPTPath = folder;
    app->m_lastMapOptionName = "Alpha map";
    app->m_floatingWindows = 1;

    int managed = 0;
    bool ran = false;
    // The body waits for the pass list that the exporter makes as it opens.
    testutil::WhenModal<CHRPTENVIExporterDlg>(
        [&](CHRPTENVIExporterDlg* d) {
            ran = true;
            ASSERT_TRUE(d->IsPassLoaded());
            QPushButton* edit = testutil::FindButton(d, "Edit...");
            ASSERT_NE(edit, nullptr) << "no \"Edit...\" beside the map options";
            EXPECT_TRUE(edit->isEnabled());
            EXPECT_EQ(d->MapOptionCombo()->currentText().toStdString(), "Alpha map");
            testutil::WhenModal<CMapOptionsManagerDlg>([&](CMapOptionsManagerDlg* m) {
                ++managed;
                EXPECT_EQ(m->GetMapOptionName(), "Alpha map");
                EXPECT_EQ(m->GetStickyKey(), d->GetStickyKey() + "\\Map options manager");
                EXPECT_EQ(d->GetStickyKey().rfind(std::string(kStickyThingsKey) + "\\HRPT ", 0), 0u)
                    << d->GetStickyKey();
                const int beta = m->NameBox()->findText("Beta map");
                ASSERT_GE(beta, 0);
                m->NameBox()->setCurrentIndex(beta);
                m->OnMapOptionSelected(beta);
                m->OnCancel();
            });
            edit->click();
            EXPECT_EQ(managed, 1);
            EXPECT_EQ(d->MapOptionCombo()->currentText().toStdString(), "Beta map");
            EXPECT_EQ(d->GetSettings().m_export.m_mapOption, "Beta map");
            EXPECT_TRUE(d->ProjectedImage()->HasImage()) << "no overview of the chosen map option";
            EXPECT_EQ(app->m_lastMapOptionName, "Beta map");

            // The same map option in another case: no new overview.
            d->ProjectedImage()->ReleaseImage();
            testutil::WhenModal<CMapOptionsManagerDlg>([&](CMapOptionsManagerDlg* m) {
                ++managed;
                m->SetMapOptionName("BETA MAP");
                m->OnCancel();
            });
            edit->click();
            EXPECT_EQ(managed, 2);
            EXPECT_FALSE(d->ProjectedImage()->HasImage());
            EXPECT_EQ(d->GetSettings().m_export.m_mapOption, "Beta map");
            d->reject();
        },
        [](CHRPTENVIExporterDlg* d) { return !d->IsRefreshing() && d->IsPassLoaded(); });
    app->GetMainFrame()->OnCommand(32959);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text;
    app->ExitInstance();
}

// A preview cancelled part way leaves the map option's overview, not the part it drew.
TEST_F(ProjectedExporterDlgTest, CancelledPreviewGivesWayToTheOverview)
{
    auto d = Open();
    ASSERT_TRUE(d->IsPassLoaded());
    d->MapOptionCombo()->setCurrentIndex(d->MapOptionCombo()->findText("Pass map"));
    d->TransferFromControls();
    ASSERT_TRUE(d->ShowOverview());
    // Cancel once the preview has made its image.
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (d->ProjectedImage()->GetBitsPerPixel() == 32)
            for (CProgressDlg* p : d->findChildren<CProgressDlg*>())
                p->CancelButton()->click();
    });
    watcher.start(0);
    EXPECT_FALSE(d->CreatePreview());
    watcher.stop();
    EXPECT_FALSE(d->IsPreviewShown());
    EXPECT_TRUE(d->IsRebuildNeeded());
    EXPECT_FALSE(d->ExportButton()->isEnabled());
    ASSERT_TRUE(d->ProjectedImage()->HasImage());
    EXPECT_EQ(d->ProjectedImage()->GetBitsPerPixel(), 8);
    d->DestroyWindow();
}
