// The operation pages of a macro in the running editor: every field of every
// page, set through its controls, reaches the macro, survives the stored set
// and comes back; Cancel leaves the stored set as it was. The choosers, the
// editing dialogs and the buttons that add macros work through the pages.
#include "automation/gui/OperationPages.h"

#include "AutomationGuiTestUtil.h"
#include "automation/gui/AutoProcessingSettingsDlg.h"
#include "automation/gui/MacroSetFile.h"
#include "common/TestUtil.h"
#include "controls/ColourControls.h"
#include "documents/ImageEnhancement.h"
#include "overlays/SeriesOverlay.h"
#include "overlays/gui/MapOptionsManagerDlg.h"
#include "overlays/gui/OverlaysDlg.h"
#include "overlays/gui/SeriesManagerDlg.h"
#include "platform/gui/Dialog.h"
#include "processing/FormulaPalette.h"
#include "processing/ReprojectionDefinition.h"
#include "shell/OstrelApp.h"
#include "shell/ShellTestApp.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>

// Apart from the names of the other test files compiled with this one as a unit.
namespace {
namespace operation_pages_test {

namespace {

namespace fs = std::filesystem;
using Op = EMacroOperation;

void Touch(const std::string& path)
{
    // The folders are made as needed, and the file holds a single character. What these tests need
    // is that the file exists under its name, not that it is a valid preset.
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "x";
}

using autotest::TPage;

// One operation page: how to fill it in through its controls, and what the macro must then hold.
// The two halves are separate so that the same check can run after the editing, after the pages
// are shown again and after the stored set is loaded.
struct TRow {
    Op operation;
    std::function<void(const TPage&)> set;
    std::function<void(const CAutoProcessingMacro&)> check;
};

// What the "Choose..." buttons answer, by button id.
std::map<int, std::string>& Chosen()
{
    // One map shared by the tests, returned by reference so that they can change an answer. A
    // button id can occur on several pages, so the answer for 2143 has to be set before the page
    // that asks for it.
    static std::map<int, std::string> chosen;
    return chosen;
}

const std::vector<TRow>& Rows()
{
    // The ids are those of the controls on the page. Within a row the order counts wherever one
    // control enables another; ControlStatesFollowTheirSwitches lists many of these pairs.
    static const std::vector<TRow> rows = {
        {Op::Enhance,
         [](const TPage& p) {
             // Both choices are stored in the same macro field. The preset is set first and then
             // replaced by the other list's "Gaussian", so the check also shows that the later
             // choice wins.
             p.Radio(1384);
             p.Choose(1263, "Bright");
             p.Radio(1385);
             p.Choose(1374, "Gaussian");
         },
         [](const CAutoProcessingMacro& m) { EXPECT_EQ(m.m_enhancement, "Gaussian"); }},
        {Op::Navigate,
         [](const TPage& p) {
             // The overlay button 1155 is off until this option is chosen.
             p.Radio(1739);
             // The program's overlay settings dialog edits the macro's own overlays.
             operation_pages::SetDialogRunner(autotest::OverlaysEditor());
             p.Click(1155);
             // Removed again at once, so that a dialog opened by a later row is not handled by the
             // overlay editor.
             operation_pages::SetDialogRunner(nullptr);
         },
         [](const CAutoProcessingMacro& m) {
             EXPECT_TRUE(m.m_customOverlays);
             EXPECT_FALSE(m.m_overlays.m_majorGrid);
             EXPECT_TRUE(m.m_overlays.m_minorGrid);
         }},
        {Op::AssignSeries, [](const TPage& p) { p.Choose(1575, "Storms"); },
         [](const CAutoProcessingMacro& m) { EXPECT_EQ(m.m_series, "Storms"); }},
        {Op::Filter,
         [](const TPage& p) {
             p.Choose(2228, "Blur");
             p.Slide(1409, 7);
         },
         [](const CAutoProcessingMacro& m) {
             EXPECT_EQ(m.m_filterName, "Blur");
             EXPECT_EQ(m.m_filter.m_strength, 7);
         }},
        {Op::BlueMarble,
         [](const TPage& p) {
             p.Slide(1175, 40);
             p.Slide(2141, 60);
             p.Code(1629, 0);
             // "Day" is the default data set, so choosing "Night" here and "Day" for the night
             // shows that each list reaches its own field and that the default was really
             // replaced.
             p.Choose(1347, "Night");
             // Has to come before the threshold is typed, because field 2254 is off until this box
             // is ticked.
             p.Check(2252, true);
             p.Choose(1348, "Day");
             p.Type(2254, "80.5");
         },
         [](const CAutoProcessingMacro& m) {
             const auto& s = m.m_blueMarble.m_mask;
             EXPECT_EQ(s.Slice, 40);
             EXPECT_EQ(s.Opacity, 60);
             EXPECT_EQ(s.Blending, 0);
             EXPECT_EQ(s.DataSet, "Night");
             EXPECT_EQ(s.UseNightDataSet, 1);
             EXPECT_EQ(s.NightDataSet, "Day");
             EXPECT_DOUBLE_EQ(s.NightThreshold, 80.5);
         }},
        {Op::DEM,
         [](const TPage& p) {
             p.Radio(1336);
             p.Radio(1338);
             p.Colour(1010, plat::RGB(7, 8, 9));
             p.Colour(1012, plat::RGB(10, 11, 12));
             // The sea has to be included, and its fill type chosen, before sea colour 1013 can be
             // used. The ids alternate between land (1010, 1012) and sea (1011, 1013), and the
             // four colours all differ, so a control tied to the wrong field fails the check.
             p.Check(1331, true);
             p.Radio(1334);
             p.Radio(1345);
             p.Colour(1011, plat::RGB(4, 5, 6));
             p.Colour(1013, plat::RGB(1, 2, 3));
             p.Slide(1175, 30);
             p.Slide(2141, 70);
             p.Code(1629, 0);
             p.Choose(1347, "Relief");
         },
         [](const CAutoProcessingMacro& m) {
             const auto& s = m.m_dem.m_mask;
             EXPECT_EQ(s.LandFillType, 2);
             EXPECT_EQ(s.LandHighestColour, 0);
             EXPECT_EQ(s.LandColour1, plat::RGB(7, 8, 9));
             EXPECT_EQ(s.LandColour2, plat::RGB(10, 11, 12));
             EXPECT_EQ(s.ApplyToSea, 1);
             EXPECT_EQ(s.SeaFillType, 1);
             EXPECT_EQ(s.SeaDeepestColour, 1);
             EXPECT_EQ(s.SeaColour1, plat::RGB(4, 5, 6));
             EXPECT_EQ(s.SeaColour2, plat::RGB(1, 2, 3));
             EXPECT_EQ(s.Slice, 30);
             EXPECT_EQ(s.Opacity, 70);
             EXPECT_EQ(s.Blending, 0);
             EXPECT_EQ(s.DataSetPath, "Relief");
         }},
        {Op::Reproject,
         [](const TPage& p) {
             p.Choose(1468, "Polar");
             // The path chooser answers this button with /data/base.qim, and no file dialog
             // appears.
             p.Click(1161);
             p.Slide(1175, 25);
             // The mask colour 1353 is off until the mask is switched on.
             p.Check(1190, true);
             p.Colour(1353, plat::RGB(9, 9, 9));
             p.Check(1315, true);
             p.Check(2222, false);
             p.Check(2223, false);
             p.Click(2143);
         },
         [](const CAutoProcessingMacro& m) {
             const auto& s = m.m_reprojection;
             EXPECT_EQ(s.m_mapOptionName, "Polar");
             EXPECT_EQ(s.m_baseImagePath, "/data/base.qim");
             EXPECT_EQ(s.m_slice, 25);
             EXPECT_EQ(s.m_applyMask, 1);
             EXPECT_EQ(s.m_maskColour, plat::RGB(9, 9, 9));
             EXPECT_EQ(s.m_recalculateEnhancement, 1);
             EXPECT_EQ(s.m_day, 0);
             EXPECT_EQ(s.m_night, 0);
             EXPECT_EQ(s.m_dayAndNight, 1);
             EXPECT_EQ(m.m_reprojectedPath, "/out/reprojected.qim");
         }},
        {Op::Palette,
         [](const TPage& p) {
             p.Choose(1065, "Rainbow");
             p.Check(1741, true);
             p.Choose(1066, "Sst");
             // The same button id as on the reproject page, but here the path goes to the macro's
             // product path. SetEveryField has changed the answer to /out/product.qim by then, so
             // mixing up the two fields would show.
             p.Click(2143);
         },
         [](const CAutoProcessingMacro& m) {
             EXPECT_EQ(m.m_palette.m_palettePreset, "Rainbow");
             EXPECT_EQ(m.m_palette.m_overrideFormula, 1u);
             EXPECT_EQ(m.m_palette.m_formulaPreset, "Sst");
             EXPECT_EQ(m.m_productPath, "/out/product.qim");
         }},
        {Op::ExportImage,
         [](const TPage& p) {
             for (int id : {2106, 2107})
                 p.Check(id, true);
             for (int id : {2113, 2112, 2111, 2110, 2109, 2117})
                 p.Check(id, false);
             p.Code(2115, 5);
             // Each size limit is ticked before its number is set, as field 1635 is off without
             // its box.
             p.Check(1637, true);
             p.Spin(1635, 800);
             p.Check(1638, true);
             p.Spin(1636, 600);
             p.Code(2158, CPrintExportSettings::formatPNG);
             p.Check(2118, true);
             p.Slide(2120, 55);
             // The file is chosen before the next line switches to names built automatically. The
             // check expects both the path and the switch, so choosing a built name must not erase
             // the path.
             p.Click(2129);
             p.Radio(1237);
             for (int id : {1679, 1681, 1683})
                 p.Check(id, false);
             p.Check(1680, true);
             // Button 2134 for the folder becomes available when names are built automatically and
             // this option is chosen, so both radio buttons come before the click.
             p.Radio(2131);
             p.Click(2134);
             // Archiving has to be on before button 1486 can be used to pick its folder.
             p.Check(1293, true);
             p.Click(1486);
             // With management switched off the limit is still stored, which the check confirms by
             // expecting 30.
             p.Check(1481, false);
             p.Spin(1482, 30);
             p.Check(1509, true);
         },
         [](const CAutoProcessingMacro& m) {
             const auto& l = m.m_imageExport.m_layout;
             EXPECT_TRUE(l.m_title && l.m_information);
             // The flags are joined so that a single one left on fails the check.
             EXPECT_FALSE(l.m_mapOverlays || l.m_stationPosition || l.m_pointFeatures || l.m_trackFeatures ||
                          l.m_rangeRings || l.m_lightning);
             EXPECT_TRUE(l.m_latLonLegends);
             EXPECT_EQ(l.m_legendsFrequency, 5);
             EXPECT_TRUE(l.m_limitWidth && l.m_limitHeight);
             EXPECT_EQ(l.m_width, 800);
             EXPECT_EQ(l.m_height, 600);
             EXPECT_EQ(l.m_format, CPrintExportSettings::formatPNG);
             EXPECT_TRUE(l.m_reduceColours);
             EXPECT_EQ(l.m_quality, 55);
             EXPECT_EQ(l.m_filePath, "/out/picture.png");
             EXPECT_TRUE(l.m_buildNameAutomatically);
             EXPECT_FALSE(l.m_includeSatellite || l.m_includeDataType || l.m_includeChannels);
             EXPECT_TRUE(l.m_includeDateAndTime);
             EXPECT_FALSE(l.m_useDefaultFolder);
             EXPECT_EQ(l.m_folder, "/out/pictures");
             const auto& a = m.m_imageExportArchive;
             EXPECT_TRUE(a.m_enabled);
             EXPECT_EQ(a.m_path, "/arch/pictures");
             EXPECT_FALSE(a.m_manage);
             EXPECT_EQ(a.m_limit, 30);
             EXPECT_TRUE(a.LegacyMode);
         }},
        {Op::ExportData,
         [](const TPage& p) {
             using D = CDataExportDlgSettings;
             p.Code(2145, D::kCalibratedValues);
             p.Code(1386, 2);
             p.Code(2148, 2);
             // The other delimiter can be typed in field 1390 once the text format is custom and
             // the delimiter is "other", so these two come first.
             p.Code(2149, D::kTextCustom);
             p.Code(1318, D::kDelimiterOther);
             p.Type(1390, "|");
             p.Code(1319, D::kQualifierNone);
             // Switches the format to binary after the text options are set. The check expects the
             // text choices to be kept although the format ends as binary.
             p.Radio(1324);
             p.Code(2150, D::kBinaryCustom);
             p.Code(1325, D::kShort);
             p.Code(1391, D::kBigEndian);
             // The naming and archive controls have the same ids as on the image page, but must
             // write to the data export's own settings. The limits differ, 12 here and 30 there,
             // so a page writing to the other's archive settings would be noticed.
             p.Radio(1237);
             p.Check(1684, false);
             p.Check(1680, true);
             p.Check(1293, true);
             p.Click(1486);
             p.Spin(1482, 12);
         },
         [](const CAutoProcessingMacro& m) {
             using D = CDataExportDlgSettings;
             const auto& d = m.m_dataExport;
             EXPECT_EQ(d.m_values, D::kCalibratedValues);
             EXPECT_EQ(d.m_plane, 2);
             EXPECT_EQ(d.m_temperatureUnits, 2);
             EXPECT_EQ(d.m_format, D::kFormatBinary);
             EXPECT_EQ(d.m_textFormat, D::kTextCustom);
             EXPECT_EQ(d.m_textDelimiter, D::kDelimiterOther);
             EXPECT_EQ(d.m_textOtherDelimiter, "|");
             EXPECT_EQ(d.m_textQualifier, D::kQualifierNone);
             EXPECT_EQ(d.m_binaryFormat, D::kBinaryCustom);
             EXPECT_EQ(d.m_binaryType, D::kShort);
             EXPECT_EQ(d.m_binaryByteOrder, D::kBigEndian);
             EXPECT_TRUE(d.m_printExport.m_buildNameAutomatically);
             EXPECT_FALSE(d.m_printExport.m_includeValues);
             EXPECT_TRUE(d.m_printExport.m_includeDateAndTime);
             EXPECT_TRUE(m.m_dataExportArchive.m_enabled);
             EXPECT_EQ(m.m_dataExportArchive.m_path, "/arch/pictures");
             EXPECT_EQ(m.m_dataExportArchive.m_limit, 12);
         }},
        {Op::Print,
         [](const TPage& p) {
             // The layout ids are shared with the image page too. A frequency of 20 here against 5
             // there keeps the two layouts apart in the check.
             p.Check(2106, true);
             p.Check(2117, false);
             p.Code(2115, 20);
         },
         [](const CAutoProcessingMacro& m) {
             const auto& l = m.m_print.m_layout;
             EXPECT_TRUE(l.m_title);
             EXPECT_FALSE(l.m_lightning);
             EXPECT_EQ(l.m_legendsFrequency, 20);
         }},
        // "Copy:" without a path asks for one.
        {Op::Save, [](const TPage& p) { p.Radio(1383); },
         [](const CAutoProcessingMacro& m) { EXPECT_EQ(m.m_copyPath, "/out/copy.qim"); }},
        {Op::Archive,
         [](const TPage& p) {
             // The chooser gives the same folder as for the export archives, so it is the limit of
             // 9 that tells this archive's settings from theirs.
             p.Click(1486);
             p.Check(1481, false);
             p.Spin(1482, 9);
             p.Check(1509, true);
         },
         [](const CAutoProcessingMacro& m) {
             EXPECT_EQ(m.m_archive.m_path, "/arch/pictures");
             EXPECT_FALSE(m.m_archive.m_manage);
             EXPECT_EQ(m.m_archive.m_limit, 9);
             EXPECT_TRUE(m.m_archive.LegacyMode);
         }},
        {Op::Animate,
         [](const TPage& p) {
             // Switched off one by one, and checked together below, so one box that does not reach
             // the macro is enough to fail.
             for (int id : {2113, 2112, 2111, 2110, 2109, 2117, 2108})
                 p.Check(id, false);
             p.Code(2115, 2);
             p.Slide(2125, 4);
             p.Spin(2124, 48);
             p.Code(2244, 1);
             p.Click(2123);
         },
         [](const CAutoProcessingMacro& m) {
             const auto& a = m.m_animation;
             EXPECT_FALSE(a.mapOverlays || a.station || a.pointFeatures || a.trackFeatures || a.rangeRings ||
                          a.lightning || a.legends);
             EXPECT_EQ(a.legendFrequency, 2);
             EXPECT_EQ(a.subSample, 4);
             EXPECT_EQ(a.maximum, 48);
             EXPECT_EQ(a.maximumUnit, 1);
             EXPECT_EQ(m.m_animationPath, "/out/animation.qam");
         }},
    };
    return rows;
}

// The presets, series, data sets and map option the lists offer.
std::unique_ptr<COstrelApp> MakeApp(const std::string& root)
{
    // The folders lie below the caller's temporary root. They are set before the preset files are
    // made, because the paths of those files are asked from the program's own functions with these
    // folders. "Gaussian" and "Blur", which the rows also choose, need no file here.
    auto app = std::make_unique<COstrelApp>();
    app->m_dataFolder = root + "/data";
    app->m_mapOverlaysPath = root + "/overlays";
    app->m_lastExportPath = root + "/exports";
    Touch(GetEnhancementPresetPath("Bright", app->m_dataFolder, true, true));
    Touch(CSeriesOverlay::GetFilePath("Storms", app->m_dataFolder, true, true));
    Touch(CFormulaPalette::GetPresetFolder(app->m_dataFolder, true) + "/Rainbow.fpp");
    Touch(CFormulaPalette::GetPresetFolder(app->m_dataFolder, true) + "/Sst.for");
    for (const char* set : {"Day", "Night"})
        Touch(app->m_mapOverlaysPath + "/Blue Marble/" + set + ".g98");
    Touch(app->m_mapOverlaysPath + "/DEM/Relief.g98");
    Touch(CMapOptionStore::GetFolder(std::string(), true) + "/Polar.crd");
    // The whole map is replaced, so answers changed by an earlier test do not carry over.
    Chosen() = {{1161, "/data/base.qim"}, {2143, "/out/reprojected.qim"}, {2129, "/out/picture.png"},
                {2134, "/out/pictures"},  {1486, "/arch/pictures"},       {2123, "/out/animation.qam"}};
    // A button without an answer gets false and its path is left alone. The lookup is guarded by
    // count because reading a missing key with [] would add an empty entry. The chooser stays
    // installed after the test that set it, so the tests take it out again at their end.
    operation_pages::SetPathChooser([](int id, std::string* path) {
        if (!Chosen().count(id))
            return false;
        *path = Chosen()[id];
        return true;
    });
    return app;
}

TPage ShowOperation(CAutoProcessingSettingsDlg& dlg, Op operation)
{
    // The row number is the operation's enum value, so the list has to keep the order of the enum.
    // Selecting the row changes the page, which is why the shown page is fetched afterwards.
    dlg.MacroPage()->OperationList()->setCurrentRow(static_cast<int>(operation));
    return {dlg.MacroPage()->ShownPage()};
}

// Sets every row's fields (the chooser answering per row where one path
// serves several pages).
void SetEveryField(CAutoProcessingSettingsDlg& dlg)
{
    // Runs in the order of the table. Reproject comes before Palette and Save and so still gets
    // the first answer for 2143; each of the other two has its answer changed just before its page
    // is filled in.
    for (const TRow& row : Rows()) {
        SCOPED_TRACE(MacroOperationName(row.operation));
        if (row.operation == Op::Palette)
            Chosen()[2143] = "/out/product.qim";
        if (row.operation == Op::Save)
            Chosen()[2143] = "/out/copy.qim";
        const TPage page = ShowOperation(dlg, row.operation);
        // A failed assertion here leaves this function but not its caller, which then goes on to
        // the checks.
        ASSERT_NE(page.page, nullptr);
        row.set(page);
    }
    // Put back, so that the map again holds the answer for the reproject page.
    Chosen()[2143] = "/out/reprojected.qim";
}

void CheckEveryField(const CAutoProcessingMacro& macro)
{
    for (const TRow& row : Rows()) {
        SCOPED_TRACE(MacroOperationName(row.operation));
        row.check(macro);
    }
}

} // namespace

TEST(OperationPages, EveryFieldReachesTheMacroAndTheStoredSetAndCancelKeepsIt)
{
    // Qt widgets need an application object, so this comes before the first dialog or page is
    // made.
    shelltest::App();
    const std::string root = testutil::MakeTempDir("pages");
    auto app = MakeApp(root);
    const std::string folder = root + "/sets";
    {
        CAutoProcessingSettingsDlg dlg(folder);
        // Runs the steps while the dialog is open; the last argument says how it ends. It is true
        // here and false for the cancelled run further down.
        autotest::RunModal(
            dlg,
            [&] {
                // The new macro is at once the one the pages edit, so the steps go on without
                // selecting it.
                dlg.Button(CAutoProcessingSettingsDlg::idAddMacro)->click();
                ASSERT_EQ(dlg.Nodes().size(), 1u);
                SetEveryField(dlg);
                auto* macro = dynamic_cast<CAutoProcessingMacro*>(dlg.Nodes()[0].get());
                ASSERT_NE(macro, nullptr);
                CheckEveryField(*macro);
                // Showing each page again leaves the macro as it is.
                const CAutoProcessingMacro before(*macro);
                // Filling controls from the macro can raise the same change signals as a user's
                // input. A page that took them for edits halfway through would overwrite settings
                // it had not shown yet.
                for (const TRow& row : Rows())
                    ShowOperation(dlg, row.operation);
                CheckEveryField(*macro);
                // The text typed in the list is the name the set is saved under, hence "Pages" in
                // the path built below.
                dlg.SetList()->setEditText("Pages");
                EXPECT_TRUE(dlg.SaveSet()) << dlg.LastError();
            },
            true);
    }
    const std::string path = GetMacroSetFilePath("Pages", folder, true, false);
    CMacroSetNodes saved;
    std::string error;
    // Loaded into a separate tree, so these checks depend on the stored file and not on anything
    // the closed dialog still held.
    ASSERT_TRUE(LoadMacroSet(path, saved, &error)) << error;
    ASSERT_EQ(saved.size(), 1u);
    auto* macro = dynamic_cast<CAutoProcessingMacro*>(saved[0].get());
    ASSERT_NE(macro, nullptr);
    CheckEveryField(*macro);

    // Every page shows the stored values, and changing them all and cancelling
    // leaves the stored set byte for byte.
    const std::vector<uint8_t> before = testutil::ReadFileBytes(path);
    // A second dialog on the same folder, which opens with the saved set already in it.
    CAutoProcessingSettingsDlg dlg(folder);
    autotest::RunModal(
        dlg,
        [&] {
            ASSERT_EQ(dlg.Nodes().size(), 1u);
            // The macro has to be selected before its operation pages can show its values.
            dlg.Select(dlg.Nodes()[0].get());
            TPage page = ShowOperation(dlg, Op::ExportImage);
            EXPECT_EQ(page.Get<QLineEdit>(2130)->text().toStdString(), "/out/pictures");
            EXPECT_TRUE(page.Get<QRadioButton>(2131)->isChecked());
            // This label shows the application's last export folder, which MakeApp set, while
            // field 2130 above shows the folder stored in the macro.
            EXPECT_EQ(page.Get<QLabel>(2136)->text().toStdString(), root + "/exports");
            page = ShowOperation(dlg, Op::Enhance);
            EXPECT_EQ(page.Get<QComboBox>(1374)->currentText().toStdString(), "Gaussian");
            // The preset list is off because the stored choice came from the other list.
            EXPECT_FALSE(page.Get<QComboBox>(1263)->isEnabled());
            page = ShowOperation(dlg, Op::Filter);
            EXPECT_EQ(page.Get<QLabel>(2156)->text().toStdString(), "7");
            // This and the changes on the next two pages exist to be thrown away. They differ from
            // the stored values (strength 2 against 7, for one), so a cancel that saved anything
            // would alter the file.
            page.Slide(1409, 2);
            page = ShowOperation(dlg, Op::ExportData);
            page.Radio(1323);
            page = ShowOperation(dlg, Op::Animate);
            page.Check(2113, true);
        },
        false);
    EXPECT_EQ(testutil::ReadFileBytes(path), before);
    operation_pages::SetPathChooser(nullptr);
}

TEST(OperationPages, ControlStatesFollowTheirSwitches)
{
    shelltest::App();
    CAutoProcessingMacro macro(nullptr);
    // A control, the action that should affect it, and whether it is enabled before and after. The
    // first state is the one for a macro that has just been reset.
    struct TCase {
        Op operation;
        int control;
        std::function<void(const TPage&)> change;
        bool before, after;
    };
    // Where an action has two steps, the control depends on both. Folder button 2134, for example,
    // needs automatic names through 1237 and then option 2131.
    const TCase cases[] = {
        {Op::BlueMarble, 2254, [](const TPage& p) { p.Check(2252, true); }, false, true},
        {Op::BlueMarble, 2256, [](const TPage& p) { p.Check(2252, true); }, false, true},
        {Op::Enhance, 1374, [](const TPage& p) { p.Radio(1385); }, false, true},
        {Op::Navigate, 1155, [](const TPage& p) { p.Radio(1739); }, false, true},
        {Op::DEM, 1013, [](const TPage& p) { p.Check(1331, true), p.Radio(1334); }, false, true},
        {Op::DEM, 1010, [](const TPage& p) { p.Radio(1336); }, true, false},
        {Op::ExportImage, 2120, [](const TPage& p) { p.Code(2158, CPrintExportSettings::formatPNG); }, true,
         false},
        {Op::ExportImage, 1635, [](const TPage& p) { p.Check(1637, true); }, false, true},
        {Op::ExportImage, 2128, [](const TPage& p) { p.Radio(1237); }, true, false},
        {Op::ExportImage, 2134, [](const TPage& p) { p.Radio(1237), p.Radio(2131); }, false, true},
        {Op::ExportImage, 1486, [](const TPage& p) { p.Check(1293, true); }, false, true},
        {Op::ExportData, 1325, [](const TPage& p) { p.Radio(1324), p.Code(2150, 0); }, false, true},
        {Op::ExportData, 1390,
         [](const TPage& p) { p.Code(2149, 0), p.Code(1318, CDataExportDlgSettings::kDelimiterOther); },
         false, true},
        {Op::Palette, 1066, [](const TPage& p) { p.Check(1741, true); }, false, true},
        {Op::Reproject, 1353, [](const TPage& p) { p.Check(1190, true); }, false, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(MacroOperationName(c.operation)) + " " + std::to_string(c.control));
        // Each case gets a reset macro and a page of its own, so the switches set by one case do
        // not affect the next.
        macro.Reset();
        auto page = CreateOperationPage(c.operation, nullptr);
        page->SetMacro(&macro);
        const TPage p{page.get()};
        // The same widget is examined before and after, so the page has to update its state at
        // once, without being shown again or given the macro anew.
        QWidget* control = p.Get<QWidget>(c.control);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->isEnabled(), c.before);
        c.change(p);
        EXPECT_EQ(control->isEnabled(), c.after);
    }
}

// "Original file" on the save page and "Clear" on the reproject page empty
// their path, and the page shows it at once.
TEST(OperationPages, EmptiedPathsShowAtOnce)
{
    shelltest::App();
    CAutoProcessingMacro macro(nullptr);
    macro.m_copyPath = "/out/copy.qim";
    macro.m_reprojection.m_baseImagePath = "/data/base.qim";
    // The page is made on its own, without the editor around it; giving it a macro is enough to
    // fill its controls.
    auto save = CreateOperationPage(Op::Save, nullptr);
    save->SetMacro(&macro);
    const TPage s{save.get()};
    ASSERT_EQ(s.Get<QLineEdit>(2142)->text().toStdString(), "/out/copy.qim");
    // Three things must follow from one click: the macro's path is emptied, the field shows it,
    // and the field goes off because there is no copy path to edit.
    s.Radio(1381);
    EXPECT_EQ(macro.m_copyPath, "");
    EXPECT_EQ(s.Get<QLineEdit>(2142)->text().toStdString(), "");
    EXPECT_FALSE(s.Get<QLineEdit>(2142)->isEnabled());

    auto reproject = CreateOperationPage(Op::Reproject, nullptr);
    reproject->SetMacro(&macro);
    const TPage r{reproject.get()};
    ASSERT_EQ(r.Get<QLineEdit>(1287)->text().toStdString(), "/data/base.qim");
    // The clear button is on as long as there is a path to clear, so it goes off as a result of
    // its own click.
    ASSERT_TRUE(r.Get<QPushButton>(1163)->isEnabled());
    r.Click(1163);
    EXPECT_EQ(macro.m_reprojection.m_baseImagePath, "");
    EXPECT_EQ(r.Get<QLineEdit>(1287)->text().toStdString(), "");
    EXPECT_FALSE(r.Get<QPushButton>(1163)->isEnabled());
}

TEST(OperationPages, OutputButtonsAddAMacroForTheOutputWithItsOperation)
{
    shelltest::App();
    const std::string root = testutil::MakeTempDir("adder");
    auto app = MakeApp(root);
    {
        CAutoProcessingSettingsDlg dlg(root + "/sets");
        // The page to start from, the button to press and the operation the new macro should have.
        // An operation of -1 means that the macro is added with none switched on.
        struct TCase {
            Op page;
            int button;
            int operation;
        };
        const TCase cases[] = {
            {Op::Reproject, 1357, -1},
            {Op::Reproject, 1361, static_cast<int>(Op::ExportImage)},
            {Op::Reproject, 2196, static_cast<int>(Op::Palette)},
            {Op::Palette, 1360, static_cast<int>(Op::Reproject)},
            {Op::Palette, 1358, static_cast<int>(Op::Archive)},
        };
        autotest::RunModal(
            dlg,
            [&] {
                for (const TCase& c : cases) {
                    SCOPED_TRACE(c.button);
                    // A new macro for every case, so the output path starts empty and the button
                    // starts off, whatever the earlier cases chose.
                    dlg.Button(CAutoProcessingSettingsDlg::idAddMacro)->click();
                    // Remembered before the click, because the click is expected to move the
                    // selection to the added macro.
                    const CAutoProcessingNode* from = dlg.Selected();
                    const size_t count = dlg.Nodes().size();
                    TPage page = ShowOperation(dlg, c.page);
                    // Without an output file there is nothing to process.
                    EXPECT_FALSE(page.Get<QPushButton>(c.button)->isEnabled());
                    // Set before the click on 2143, which asks the chooser for the output. Having
                    // a path is what turns the tested button on.
                    Chosen()[2143] = "/out/made.qim";
                    page.Click(2143);
                    ASSERT_TRUE(page.Get<QPushButton>(c.button)->isEnabled());
                    page.Click(c.button);
                    ASSERT_EQ(dlg.Nodes().size(), count + 1);
                    auto* added = dynamic_cast<CAutoProcessingMacro*>(dlg.Selected());
                    ASSERT_NE(added, nullptr);
                    EXPECT_NE(added, from);
                    // The output of the first macro becomes the input of the added one.
                    EXPECT_EQ(added->GetPath(), "/out/made.qim");
                    // Each operation is one bit at the position of its enum value, so an exact
                    // comparison also shows that no other operation is on. The -1 is handled first
                    // because a shift by a negative number is undefined.
                    EXPECT_EQ(added->GetOperationFlags(), c.operation < 0 ? 0u : 1u << c.operation);
                }
            },
            false);
    }
    // Without an editor nothing can be added: the buttons stay off.
    CAutoProcessingMacro macro(nullptr);
    macro.m_reprojectedPath = "/out/made.qim";
    auto page = CreateOperationPage(Op::Reproject, nullptr);
    page->SetMacro(&macro);
    // The output path is set this time, so the missing editor is what keeps the button off.
    EXPECT_FALSE(TPage{page.get()}.Get<QPushButton>(1357)->isEnabled());
    operation_pages::SetPathChooser(nullptr);
}

TEST(OperationPages, EditButtonsOpenTheProgramsOwnDialogs)
{
    shelltest::App();
    const std::string root = testutil::MakeTempDir("edit");
    auto app = MakeApp(root);
    std::vector<std::string> opened;
    // Stands in for running the dialogs: it notes the class and answers Cancel without showing
    // anything. The two expected classes are recognised by cast, and a different dialog would
    // appear in the list as "other".
    operation_pages::SetDialogRunner([&opened](plat::Dialog& dialog) {
        const bool known =
            dynamic_cast<CSeriesManagerDlg*>(&dialog) || dynamic_cast<CMapOptionsManagerDlg*>(&dialog);
        opened.push_back(known ? dialog.metaObject()->className() : "other");
        return static_cast<int>(plat::IDCANCEL);
    });
    std::string box;
    // Catches the text and answers OK, so that no message box waits for a user.
    plat::SetMessageBoxHook([&box](const std::string& text, const std::string&, unsigned) {
        box = text;
        return plat::IDOK;
    });
    CAutoProcessingMacro macro(nullptr);
    macro.m_series = "Storms";
    macro.m_reprojection.m_mapOptionName = "Polar";
    for (Op op : {Op::AssignSeries, Op::Reproject, Op::Palette}) {
        auto page = CreateOperationPage(op, nullptr);
        page->SetMacro(&macro);
        // Each page has its own edit button: 2167 for the series, 1467 for the map options and
        // 1730 for the palette.
        TPage{page.get()}.Click(op == Op::AssignSeries ? 2167 : op == Op::Reproject ? 1467 : 1730);
    }
    // Two entries for three clicks: the palette page opened no dialog and gave its message
    // instead.
    EXPECT_EQ(opened, (std::vector<std::string>{"CSeriesManagerDlg", "CMapOptionsManagerDlg"}));
    // Cancelled, they leave the choices as they were.
    EXPECT_EQ(macro.m_series, "Storms");
    EXPECT_EQ(macro.m_reprojection.m_mapOptionName, "Polar");
    // The palette editor needs an open image, and says so.
    EXPECT_NE(box.find("Open an image"), std::string::npos);
    // The hook and the dialog runner refer to local variables of this test, so they have to be
    // removed before it ends; a later call would reach variables that no longer exist.
    plat::SetMessageBoxHook({});
    operation_pages::SetDialogRunner(nullptr);
    operation_pages::SetPathChooser(nullptr);
}

// The macro page answers the default data set of its Blue Marble and DEM pages: the first of each
// page's data sets, nothing before the page is made or when the folder holds none.
TEST(OperationPages, TheMacroPageAnswersTheDefaultDataSets)
{
    shelltest::App();
    const std::string root = testutil::MakeTempDir("defaults");
    auto app = MakeApp(root);
    // The order matters: the second round removes the one DEM data set, which the first still
    // needs.
    for (bool withDEM : {true, false}) {
        SCOPED_TRACE(withDEM);
        if (!withDEM)
            std::filesystem::remove(app->m_mapOverlaysPath + "/DEM/Relief.g98");
        // A new dialog for each round, so its pages have not been made yet when the first
        // questions are asked.
        CAutoProcessingSettingsDlg dlg(root + "/sets");
        autotest::RunModal(
            dlg,
            [&] {
                dlg.Button(CAutoProcessingSettingsDlg::idAddMacro)->click();
                CAutoProcessingMacroDlg* page = dlg.MacroPage();
                // Empty although the data sets exist on disk, because the answer comes from a page
                // that has not been made so far.
                EXPECT_EQ(page->GetDefaultBlueMarbleDataSet(), "");
                EXPECT_EQ(page->GetDefaultDEMDataSet(), "");
                ShowOperation(dlg, Op::BlueMarble);
                EXPECT_EQ(page->GetDefaultBlueMarbleDataSet(), "Day");
                // Making the Blue Marble page does not make the DEM page, which still has no
                // answer.
                EXPECT_EQ(page->GetDefaultDEMDataSet(), "");
                ShowOperation(dlg, Op::DEM);
                EXPECT_EQ(page->GetDefaultDEMDataSet(), withDEM ? "Relief" : "");
                // The Blue Marble page keeps answering after another page has taken its place.
                EXPECT_EQ(page->GetDefaultBlueMarbleDataSet(), "Day");
            },
            false);
    }
}

}  // namespace operation_pages_test
}  // namespace
