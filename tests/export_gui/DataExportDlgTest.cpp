// The data export dialog in the running program: File > Export > Data... on
// an open image, the value kinds it offers for what the image holds, the
// proposed file names, and exports read back by Python's csv and by GDAL.
#include "export/gui/DataExportDlg.h"

#include "calibration/LinearCalibration.h"
#include "common/DocumentFileDialogProbe.h"
#include "common/TestUtil.h"
#include "controls/ProgressDlg.h"
#include "core/Registry.h"
#include "documents/ImageDefinition.h"
#include "documents/ImageDoc.h"
#include "documents/TiledImage.h"
#include "export/DataExportSettings.h"
#include "export/DataExporter.h"
#include "navigation/CartographicNavigation.h"
#include "navigation/SGP4Navigation.h"
#include "platform/base/Format.h"
#include "processing/ReprojectionDefinition.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"
#include "shell/ShellTestApp.h"
#include "views/ImageDocTemplate.h"
#include "views/ImageView.h"
#include "views/ImageViewCommands.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>

namespace fs = std::filesystem;
using S = CDataExportDlgSettings;

namespace {

// The pixel pattern written to each test image and expected again in the exports. The sum wraps at
// 256, so (7, 3) gives 21 + 15 = 36, while (39, 29) gives 117 + 145 = 262, stored as 6.
uint8_t DataAt(int x, int y)
{
    return uint8_t(x * 3 + y * 5);
}

// What the image document a test opens is made of.
struct ImageDocumentRecipe {
    int width = 40, height = 30;
    // The tests treat type 4 as a chart, whose export command is greyed and refused. Type 2 lists
    // its single plane as Grey, and type 5 with three planes lists Red, Green and Blue.
    int imageType = 2;
    int dataFormat = 5;
    // Three planes make WriteImage store the data image with 32 bits per pixel; another count
    // gives 8 bits.
    int planes = 1;
    bool navigated = true;
};

// Joins the entries with "|" in list order, so one string comparison checks the texts, their
// number and their sequence. An empty list gives an empty string.
std::string ListTexts(QComboBox* list)
{
    std::string text;
    for (int i = 0; i < list->count(); ++i)
        text += (i ? "|" : "") + list->itemText(i).toStdString();
    return text;
}

// Starts a fresh program object for each test, with its own image and export folders. A test
// writes its image and opens it through RunDialog, which hands the live modal dialog to the test's
// own function. Static hooks on the dialog class stand in for the file chooser and the exporter,
// so TearDown has to clear them before the next test.
class DataExportDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        shelltest::App();
        // The last argument replaces a HOME that is already set. This comes before the program
        // object is made, so a lookup of the home folder from there on finds the scratch one.
        setenv("HOME", (testutil::ScratchDir() + "/home").c_str(), 1);
        shelltest::ClearRegistry();
        dir = testutil::MakeTempDir("image");
        out = testutil::MakeTempDir("exports");
        app = std::make_unique<COstrelApp>();
        app->m_splashDelayMs = 0;
        app->m_updateMimeDatabase = false;
        // A fatal assertion in SetUp makes GoogleTest skip the test body but still run TearDown,
        // which therefore has to cope with a program that was not fully started.
        ASSERT_NE(RegisterImageDocumentTemplate(app->GetDocManager()), nullptr);
        RegisterDataExportCommand();
    }
    void TearDown() override
    {
        // The chooser and the exporter maker are static and often capture locals of the test body
        // by reference. Those locals are gone by now, so the hooks must be emptied before anything
        // can call them again.
        CDataExportDlg::SetSavePathChooser({});
        CDataExportDlg::SetExporterMaker({});
        RegisterImageViewDialog(viewcmd::ExportData, {});
        if (app) {
            // Without a main window the && skips the closing of documents. Documents close before
            // ExitInstance, and the program object is destroyed last.
            app->GetMainFrame() && app->GetDocManager().CloseAllDocuments(false);
            app->ExitInstance();
            app.reset();
        }
    }

    // Writes a data image, a view image and the definition that names both, and returns the path
    // of the definition. The checks are EXPECT because the ASSERT macros cannot be used in a
    // function that returns a value.
    std::string WriteImage(const ImageDocumentRecipe& recipe)
    {
        CTiledImage data(dir), view(dir);
        const int bits = recipe.planes == 3 ? 32 : 8;
        EXPECT_TRUE(data.Create(recipe.width, recipe.height, bits));
        EXPECT_TRUE(view.Create(recipe.width, recipe.height, 32));
        for (int y = 0; y < recipe.height; ++y)
            for (int x = 0; x < recipe.width; ++x) {
                // The 8-bit data image holds v itself. For RGB pixels the multiplication copies v
                // into all three colours and the OR sets the top byte: 36 is 0x24 and becomes
                // 0xFF242424.
                const uint8_t v = DataAt(x, y);
                if (bits == 8)
                    data.SetPixel8(x, y, v);
                else
                    data.SetPixelRGB(x, y, 0xFF000000u | v * 0x010101u);
                view.SetPixelRGB(x, y, 0xFF000000u | v * 0x010101u);
            }
        EXPECT_TRUE(data.SaveTo(dir + "/img.itd"));
        EXPECT_TRUE(view.SaveTo(dir + "/img.iti"));
        CImageDefinition d;
        d.Satellite = 11;
        d.DataFormat = recipe.dataFormat;
        d.ImageType = recipe.imageType;
        d.AcquisitionTime = 1704360000;
        // The definition names the images without a folder; all three files lie side by side in
        // dir.
        d.ViewImageFile = "img.iti";
        d.DataImageFile = "img.itd";
        d.Characteristics.BitsPerPixel = bits;
        // Planes count up from channel 4 and 10.8, so plane 2 becomes channel 6 at 12.8, which
        // PlaneListsByImageType expects to read as 12.80. Plane 0 alone gets calibration type 2,
        // which the table of value kinds describes as temperatures; the others get type 1, albedo.
        for (int p = 0; p < recipe.planes; ++p) {
            TPlaneCharacteristics plane;
            plane.Plane = p;
            plane.Channel = 4 + p;
            plane.BandType = 1;
            plane.CalibrationType = p == 0 ? 2 : 1;
            plane.Wavelength = 10.8 + p;
            d.Characteristics.SetPlane(p, &plane);
        }
        if (recipe.navigated) {
            CReprojectionDefinition r;
            // A reference into r, not a copy. What MoveCentre changes in r.Navigation is therefore
            // part of the copy that goes into the definition at the end of this block.
            CCartographicNavigation& map = r.Navigation;
            map.m_projectionCode = 6;
            map.m_spheroidCode = 12;
            map.m_width = recipe.width;
            map.m_height = recipe.height;
            map.m_pixelSize = 2.0;
            map.m_referenceColumn = recipe.width / 2;
            map.m_referenceLine = recipe.height / 2;
            map.m_originLatitude = 60;
            map.m_centralMeridian = 10;
            // The fields above were assigned directly, so the projection is invalidated before
            // MoveCentre works with the new values.
            map.InvalidateProjection();
            r.AutoCentre = 1;
            r.MoveCentre(62, 10);
            d.Navigation = std::make_unique<CCartographicNavigation>(map);
        }
        const std::string path = dir + "/img.qim";
        EXPECT_TRUE(d.WriteToFile(path, true));
        return path;
    }

    // Opens the image and runs File > Export > Data... with body on the dialog.
    void RunDialog(const ImageDocumentRecipe& recipe, const std::function<void(CDataExportDlg&)>& body)
    {
        // An ASSERT that fails in this helper leaves only the helper; the calling test goes on
        // with its own checks.
        ASSERT_TRUE(app->InitInstance({WriteImage(recipe)}));
        auto* view = dynamic_cast<CImageView*>(app->GetMainFrame()->GetActiveView());
        ASSERT_NE(view, nullptr);
        bool enabled = false, checked = false;
        ASSERT_TRUE(view->GetCommandState(viewcmd::ExportData, &enabled, &checked));
        EXPECT_EQ(enabled, recipe.imageType != 4);
        bool ran = false;
        // The timer must be queued before the command is sent. The command blocks in the dialog's
        // modal event loop, and that loop is what fires the timer and so runs body while the
        // dialog is open. Queued afterwards, it would wait for a dialog that nobody closes.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<CDataExportDlg*>(QApplication::activeModalWidget());
            // A failure here returns from the lambda alone and leaves ran false, so the check at
            // the end of RunDialog stops as well.
            ASSERT_NE(dialog, nullptr);
            ran = true;
            body(*dialog);
            // Reached even when an ASSERT inside body fails, since that only leaves body. Without
            // it the modal loop would not end and the test would hang.
            dialog->OnCancel();
        });
        if (enabled) {
            app->GetMainFrame()->OnCommand(viewcmd::ExportData);
        } else {
            // The chart's command is greyed; the dialog refuses it all the same.
            view->OnCommand(viewcmd::ExportData);
        }
        ASSERT_TRUE(ran);
    }

    // The message boxes shown during a test, with text and caption. Declared before app, so it is
    // destroyed after it and can still record while the program goes down.
    shelltest::BoxRecorder boxes;
    // dir holds the image files that WriteImage makes, out receives the exports.
    std::string dir, out;
    std::unique_ptr<COstrelApp> app;
};

TEST_F(DataExportDlgTest, WholeImageAsCsvAndAnAreaAsGeoTIFFFromTheRunningProgram)
{
    REQUIRE_PYTHON_MODULES("osgeo.gdal", "csv");
    std::vector<std::string> proposed;
    std::string chosen;
    // Stands in for the save dialog: it notes the proposed path and answers with chosen. That
    // variable is captured by reference, so the body sets it just before each export. Returning
    // true means a file was picked.
    CDataExportDlg::SetSavePathChooser([&](const std::string& p, std::string* c) {
        proposed.push_back(p);
        *c = chosen;
        return true;
    });
    const ImageDocumentRecipe recipe;
    RunDialog(recipe, [&](CDataExportDlg& d) {
        // The two escaped bytes are the UTF-8 form of the micro sign.
        EXPECT_EQ(ListTexts(d.PlaneList()), "Grey (Channel 4 - Visible 10.80\xC2\xB5m)");
        d.TextButton()->click();
        d.TextFormatList()->setCurrentIndex(0); // CSV
        // A click toggles the box, so it is clicked only when off. The test then does not depend
        // on the state the dialog opens with.
        if (!d.WholeImageBox()->isChecked())
            d.WholeImageBox()->click();
        chosen = out + "/whole.csv";
        EXPECT_TRUE(d.OnExportData());
        EXPECT_EQ(d.m_lastExportPath, chosen);

        // A 5 x 4 area at (7, 3) as GeoTIFF.
        d.BinaryButton()->click();
        d.BinaryFormatList()->setCurrentIndex(0); // GeoTIFF
        d.WholeImageBox()->click();
        // The edits run left, top, width, height. Columns 7 to 11 and rows 3 to 6 are exported.
        const char* area[4] = {"7", "3", "5", "4"};
        for (int i = 0; i < 4; ++i)
            d.AreaEdit(i)->setText(area[i]);
        EXPECT_TRUE(d.ExportButton()->isEnabled());
        chosen = out + "/area.tif";
        // This export goes through the button, where the first called OnExportData directly. A
        // click returns no result, so the remembered path shows that it succeeded.
        d.ExportButton()->click();
        EXPECT_EQ(d.m_lastExportPath, chosen);
    });
    // Each export says what it wrote where.
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[0].text, "The data were exported to \"" + out + "/whole.csv\".");
    EXPECT_EQ(boxes.boxes[1].text, "The data were exported to \"" + out + "/area.tif\".");
    boxes.boxes.clear();
    // Only the file name of the first proposal is checked, because its folder is not set by this
    // test. The second is checked in full: it takes the folder of the first export but the name of
    // the image, not "whole".
    ASSERT_EQ(proposed.size(), 2u);
    EXPECT_EQ(fs::path(proposed[0]).filename(), "img.csv");
    // The folder of the first export is where the second starts.
    EXPECT_EQ(proposed[1], out + "/img.tif");

    std::string csvOut;
    ASSERT_EQ(testutil::RunPython("import csv, sys\nrows = list(csv.reader(open(sys.argv[1], newline='')))\n"
                                  "print(len(rows), len(rows[0]), rows[0][:3], rows[29][39])\n",
                                  {out + "/whole.csv"}, &csvOut),
              0)
        << csvOut;
    // One row per image line and one field per pixel. The first three fields print with quotes
    // because Python shows them as a list of strings; the last pixel prints bare, as 6 after the
    // wrap at 256.
    EXPECT_EQ(csvOut, plat::Format("30 40 ['0', '3', '6'] %d\n", DataAt(39, 29)));

    std::string tifOut;
    ASSERT_EQ(testutil::RunPython(R"PY(
import sys
from osgeo import gdal
ds = gdal.Open(sys.argv[1])
a = ds.GetRasterBand(1).ReadAsArray()
print(ds.RasterXSize, ds.RasterYSize, gdal.GetDataTypeName(ds.GetRasterBand(1).DataType), a[0].tolist(), a[3][4])
)PY",
                                  {out + "/area.tif"}, &tifOut),
              0)
        << tifOut;
    // GDAL's array is indexed by row and then column, so a[3][4] is image pixel (7 + 4, 3 + 3) =
    // (11, 6), which is 33 + 30 = 63. The first row reads 36, 39, 42, 45, 48.
    EXPECT_EQ(tifOut, plat::Format("5 4 Byte [%d, %d, %d, %d, %d] %d\n", DataAt(7, 3), DataAt(8, 3), DataAt(9, 3),
                                   DataAt(10, 3), DataAt(11, 3), DataAt(11, 6)));

    // The choices are remembered under the dialog's key.
    uint32_t format = 0, binaryFormat = 1;
    // A missing entry reads as 0, which matches neither expected value, so both checks prove that
    // something was stored.
    ReadRegistryDword(plat::HKEY_CURRENT_USER, S::kRegistryKey, "Format", &format, 0);
    ReadRegistryDword(plat::HKEY_CURRENT_USER, S::kRegistryKey, "Binary format", &binaryFormat, 0);
    EXPECT_EQ(format, 1u);
    // The stored number is the format's own code, not its place in the list: GeoTIFF is entry 0
    // there but is kept as 5.
    EXPECT_EQ(binaryFormat, 5u);
}

TEST_F(DataExportDlgTest, ValueKindsControlStatesAndProposedNames)
{
    // Stored choices the image cannot honour, and a qualifier of "None".
    const uint32_t lightning = S::kLightningFlashes, none = S::kQualifierNone, custom = S::kTextCustom;
    // Written before RunDialog, because the dialog has to find these choices when it opens.
    WriteRegistryDword(plat::HKEY_CURRENT_USER, S::kRegistryKey, "Values", &lightning);
    WriteRegistryDword(plat::HKEY_CURRENT_USER, S::kRegistryKey, "Text qualifier", &none);
    WriteRegistryDword(plat::HKEY_CURRENT_USER, S::kRegistryKey, "Text format", &custom);
    const ImageDocumentRecipe recipe;
    RunDialog(recipe, [&](CDataExportDlg& d) {
        // HRPT plane of band type 1 with temperatures, on a map; lightning is off.
        EXPECT_EQ(ListTexts(d.ValueList()),
                  "Pixel values|Raw values|Calibrated values|Radiance values|Latitudes|Longitudes|"
                  "Solar zenith angles|Solar azimuth angles|Satellite zenith angles|Satellite azimuth angles");
        // The stored kind is not in the list, so the selection falls back to the first entry. The
        // stored qualifier "None" is valid and is kept.
        EXPECT_EQ(d.ValueList()->currentText().toStdString(), "Pixel values");
        EXPECT_EQ(d.QualifierList()->currentText().toStdString(), "None");
        // isVisibleTo asks whether the control would show if the dialog did, so the answer does
        // not depend on the dialog already being on screen.
        EXPECT_FALSE(d.UnitList()->isVisibleTo(&d));
        EXPECT_TRUE(d.PlaneList()->isVisibleTo(&d));

        d.ValueList()->setCurrentIndex(2); // calibrated: temperatures have units
        EXPECT_TRUE(d.UnitList()->isVisibleTo(&d));
        d.ValueList()->setCurrentIndex(4); // latitudes: no plane
        EXPECT_FALSE(d.PlaneList()->isVisibleTo(&d));

        // Text layout: the custom controls show and work only with "Text".
        d.TextButton()->click();
        // The stored text format is the custom one, so switching to text is enough to enable the
        // delimiter list. The edit for another delimiter waits until entry 4 is chosen.
        EXPECT_TRUE(d.DelimiterList()->isEnabled());
        EXPECT_FALSE(d.OtherDelimiterEdit()->isEnabled());
        d.DelimiterList()->setCurrentIndex(4);
        EXPECT_TRUE(d.OtherDelimiterEdit()->isEnabled());
        d.BinaryButton()->click();
        EXPECT_FALSE(d.DelimiterList()->isEnabled());
        // Switching to binary disables the text controls but does not hide them, so the layout
        // stays in place.
        EXPECT_TRUE(d.DelimiterList()->isVisibleTo(&d));

        struct Name {
            int binaryFormat; // index in the list: 0 GeoTIFF, 1 Custom
            bool automatic;
            const char* expected;
        };
        // Without automatic naming, the image's own name takes the extension of the format. With
        // it, the name is put together from satellite, data format, wavelength and value kind. The
        // last part is "Latitudes" because entry 4 of the value list is still selected from above.
        for (const Name& n : {Name{0, false, "img.tif"}, Name{1, false, "img.bin"},
                              Name{0, true, "NOAA, HRPT, 10.80\xC2\xB5m, Latitudes.tif"}}) {
            d.BinaryFormatList()->setCurrentIndex(n.binaryFormat);
            if (d.BuildNameBox()->isChecked() != n.automatic)
                d.BuildNameBox()->click();
            EXPECT_EQ(d.GetDefaultFileName(), n.expected);
        }
        // A custom binary file has no header: the dialog states what marks a cell
        // without a value, a number each type holds.
        d.BinaryFormatList()->setCurrentIndex(1);
        // The wide signed types and double use -999999. A short cannot hold that, so it takes its
        // minimum -32768, and a char takes -128. Unsigned types take their maximum: 4294967295 for
        // 32 bits, 255 for 8.
        const std::pair<int, const char*> noData[] = {
            {S::kDouble, "No data: -999999"}, {S::kLong, "No data: -999999"}, {S::kShort, "No data: -32768"},
            {S::kChar, "No data: -128"},      {S::kULong, "No data: 4294967295"}, {S::kUChar, "No data: 255"}};
        for (const auto& [type, text] : noData) {
            // The type constants double as list positions here, so the order of the list and the
            // constants have to stay in step.
            d.BinaryTypeList()->setCurrentIndex(type);
            EXPECT_TRUE(d.BinaryNoDataLabel()->isVisibleTo(&d));
            EXPECT_EQ(d.BinaryNoDataLabel()->text().toStdString(), text);
        }
        d.BinaryFormatList()->setCurrentIndex(0);
        EXPECT_FALSE(d.BinaryNoDataLabel()->isVisibleTo(&d));
        EXPECT_EQ(d.BinaryTypeList()->isVisibleTo(&d), false);
        d.ValueList()->setCurrentIndex(0);
        // Automatic naming is still on from the last row of the loop, so changing the value kind
        // alone changes the end of the proposed name.
        EXPECT_EQ(d.GetDefaultFileName(), "NOAA, HRPT, 10.80\xC2\xB5m, Pixel values.tif");
        EXPECT_TRUE(d.NamePartBox(4)->isEnabled());

        // An area of no height cannot be exported.
        d.WholeImageBox()->click();
        EXPECT_FALSE(d.WholeImageBox()->isChecked());
        // Width and height are first made valid so that the button is enabled. Then only the
        // height changes, to 0 and back to 10, which ties the disabled button to the height alone.
        d.AreaEdit(2)->setText("10");
        d.AreaEdit(3)->setText("10");
        ASSERT_TRUE(d.ExportButton()->isEnabled());
        d.AreaEdit(3)->setText("0");
        EXPECT_FALSE(d.ExportButton()->isEnabled());
        d.AreaEdit(3)->setText("10");
        EXPECT_TRUE(d.ExportButton()->isEnabled());
    });
    // "None" stays "None" when the dialog closes.
    uint32_t qualifier = 0;
    // The last argument is what a missing entry would read as.
    ReadRegistryDword(plat::HKEY_CURRENT_USER, S::kRegistryKey, "Text qualifier", &qualifier, 9);
    EXPECT_EQ(qualifier, uint32_t(S::kQualifierNone));
}

// The value kinds offered for what the document holds, for every data format
// the conditions name and one they do not.
TEST_F(DataExportDlgTest, ValueKindsFollowTheDataFormatCalibrationAndNavigation)
{
    // What the calibration array holds for plane 0: no entry, an entry with a plane kind but no
    // unit, one with a unit but no plane kind, or one with both. The plane kind brings raw values,
    // the unit brings calibrated and radiance values.
    enum Array { noArray, countsOnly, valuesOnly, both };
    // Only map and orbit put a navigation object into the definition. The last three leave it null
    // while HasNavigation is true, and differ in the grid, the ancillary flag and NavigationKind.
    enum Nav { off, map, orbit, gridAndAncillary, ancillaryOnly, gridOfAnotherSource };
    struct Row {
        const char* what;
        int format, calibrationType, bandType;
        bool hasCalibration;
        Array array;
        Nav nav;
        bool product, lightning;
        // The expected kinds in list order. Each row starts with 0, the pixel values.
        std::vector<int> kinds;
    };
    constexpr int raw = S::kRawValues, cal = S::kCalibratedValues, rad = S::kRadianceValues;
    constexpr int lat = S::kLatitudes, lon = S::kLongitudes, sz = S::kSolarZenith, sa = S::kSolarAzimuth;
    constexpr int vz = S::kSatelliteZenith, va = S::kSatelliteAzimuth, nadir = S::kNadir, phase = S::kPhase;
    // The list for a navigated image that offers no raw or calibrated values: pixel values,
    // positions, and the solar and satellite angles.
    const std::vector<int> nav = {0, lat, lon, sz, sa, vz, va};
    // Takes its first list by value, so nav stays unchanged for the rows that follow.
    auto with = [](std::vector<int> a, std::initializer_list<int> b) {
        a.insert(a.end(), b);
        return a;
    };
    // Calibration type 3 yields no calibrated values. APT offers them only for type 2 unless the
    // array supplies them: type 1 with both parts in the array gets raw, calibrated and radiance.
    // HRPT offers raw values for band types 1 and 2 but not 3. Nadir needs an orbit, or the grid
    // together with ancillary data, and one of the formats HRPT, SeaWiFS, AHRPT or DMSP. Phase
    // also comes with ancillary data alone and for APT, while GVAR and HRIT get neither.
    const Row rows[] = {
        {"HRI-PDUS calibrated temperatures", 1, 2, 0, true, noArray, off, false, false, {0, raw, cal, rad}},
        {"HRI-PDUS uncalibrated", 1, 2, 0, false, noArray, off, false, false, {0, raw}},
        {"WEFAX albedo", 3, 1, 0, true, noArray, off, false, false, {0, raw, cal, rad}},
        {"WEFAX classification", 3, 3, 0, true, noArray, off, false, false, {0, raw}},
        {"GVAR calibrated", 7, 1, 0, true, noArray, off, false, false, {0, raw, cal, rad}},
        {"APT temperatures", 4, 2, 0, true, noArray, off, false, false, {0, raw, cal, rad}},
        {"APT albedo", 4, 1, 0, true, noArray, off, false, false, {0, raw}},
        {"APT uncalibrated", 4, 2, 0, false, noArray, off, false, false, {0, raw}},
        {"HRPT band 2 albedo", 5, 1, 2, false, noArray, off, false, false, {0, raw, cal, rad}},
        {"HRPT band 1 classification", 5, 3, 1, false, noArray, off, false, false, {0, raw}},
        {"HRPT band 3", 5, 2, 3, true, noArray, off, false, false, {0}},
        {"SeaWiFS", 6, 2, 1, true, noArray, off, false, false, {0}},
        {"AHRPT", 10, 2, 1, true, noArray, off, false, false, {0}},
        {"DMSP", 11, 2, 1, true, noArray, off, false, false, {0}},
        {"Fax", 2, 2, 1, true, noArray, off, false, false, {0}},
        {"HRIT counts in the array", 9, 2, 1, false, countsOnly, off, false, false, {0, raw}},
        {"HRIT values in the array", 9, 2, 1, false, valuesOnly, off, false, false, {0, cal, rad}},
        {"HRIT both in the array", 9, 2, 1, false, both, off, false, false, {0, raw, cal, rad}},
        {"APT array over the format", 4, 1, 0, false, both, off, false, false, {0, raw, cal, rad}},
        {"product values", 0, 0, 0, false, noArray, off, true, false, {0, S::kProductValues}},
        {"lightning", 0, 0, 0, false, noArray, off, false, true, {0, S::kLightningFlashes}},
        {"map of HRPT", 5, 3, 3, false, noArray, map, false, false, nav},
        {"orbit of HRPT", 5, 3, 3, false, noArray, orbit, false, false, with(nav, {nadir, phase})},
        {"orbit of SeaWiFS", 6, 0, 0, false, noArray, orbit, false, false, with(nav, {nadir, phase})},
        {"orbit of AHRPT", 10, 0, 0, false, noArray, orbit, false, false, with(nav, {nadir, phase})},
        {"orbit of DMSP", 11, 0, 0, false, noArray, orbit, false, false, with(nav, {nadir, phase})},
        {"orbit of APT", 4, 1, 0, false, noArray, orbit, false, false,
         with({0, raw}, {lat, lon, sz, sa, vz, va, phase})},
        {"orbit of GVAR", 7, 0, 0, false, noArray, orbit, false, false,
         with({0, raw}, {lat, lon, sz, sa, vz, va})},
        {"orbit of HRIT", 9, 0, 0, false, noArray, orbit, false, false, nav},
        {"HRPT grid and ancillary", 5, 3, 3, false, noArray, gridAndAncillary, false, false,
         with(nav, {nadir, phase})},
        {"HRPT ancillary only", 5, 3, 3, false, noArray, ancillaryOnly, false, false, with(nav, {phase})},
        {"HRPT grid of another source", 5, 3, 3, false, noArray, gridOfAnotherSource, false, false, nav},
        {"APT grid and ancillary", 4, 3, 0, false, noArray, gridAndAncillary, false, false,
         with({0, raw}, {lat, lon, sz, sa, vz, va, phase})},
        {"APT ancillary only", 4, 3, 0, false, noArray, ancillaryOnly, false, false,
         with({0, raw}, {lat, lon, sz, sa, vz, va, phase})},
        {"SeaWiFS grid and ancillary", 6, 0, 0, false, noArray, gridAndAncillary, false, false,
         with(nav, {nadir, phase})},
        {"DMSP ancillary only", 11, 0, 0, false, noArray, ancillaryOnly, false, false, with(nav, {phase})},
        {"GVAR grid and ancillary", 7, 0, 0, false, noArray, gridAndAncillary, false, false,
         with({0, raw}, {lat, lon, sz, sa, vz, va})},
    };
    ImageDocumentRecipe recipe;
    // One dialog serves all rows. Each row rewrites the open document and refills the list, so
    // every property the list depends on must be set again per row, or a value from the row before
    // would leak in.
    RunDialog(recipe, [&](CDataExportDlg& d) {
        auto* view = dynamic_cast<CImageView*>(app->GetMainFrame()->GetActiveView());
        ASSERT_NE(view, nullptr);
        CImageDoc& doc = *view->GetDocument();
        // The document's own navigation goes back before the window closes.
        std::unique_ptr<CNavigation> loaded = std::move(doc.Definition.Navigation);
        for (const Row& r : rows) {
            // Adds the row's description to a failure message, which otherwise would show only the
            // two lists.
            SCOPED_TRACE(r.what);
            CImageDefinition& def = doc.Definition;
            def.DataFormat = r.format;
            TPlaneCharacteristics plane;
            plane.Plane = 0;
            plane.Channel = 4;
            plane.BandType = r.bandType;
            plane.CalibrationType = r.calibrationType;
            plane.Wavelength = 10.8;
            def.Characteristics.SetPlane(0, &plane);
            doc.HasCalibration = r.hasCalibration;
            // Drops the entry a previous row may have left, so noArray really means an empty
            // array.
            def.Calibrations.RemoveAll();
            if (r.array != noArray) {
                auto c = std::make_unique<CLinearCalibration>();
                c->SetPlaneKind(r.array == valuesOnly ? kPlaneNone : kPlaneInfrared);
                c->SetUnitKind(r.array == countsOnly ? kUnitNone : kUnitTemperature);
                c->SetCoefficients(0, 928.9, 0.5, 0.998, 0.1, 5.0);
                def.Calibrations.SetAt(0, std::move(c));
            }
            doc.HasNavigation = r.nav != off;
            // Cleared first, so that the rows with a grid or ancillary data run without a
            // navigation object.
            def.Navigation.reset();
            if (r.nav == map)
                def.Navigation = std::make_unique<CCartographicNavigation>();
            else if (r.nav == orbit)
                def.Navigation = std::make_unique<CSGP4Navigation>();
            doc.NavigationKind = r.nav == gridOfAnotherSource ? 1 : 0;
            // The grid has either its full size or no elements. Its zeros serve only to fill it,
            // as the rows differ in whether a grid is there.
            doc.NavigationGrid.assign(r.nav == gridAndAncillary || r.nav == gridOfAnotherSource
                                          ? CImageDoc::kNavigationGridSize
                                          : 0,
                                      0);
            doc.HasAncillaryData = r.nav == gridAndAncillary || r.nav == ancillaryOnly;
            doc.HasFormulaPalette = r.product;
            // This switch belongs to the program, not to the document, so it too is written for
            // each row.
            app->m_lightningEnabled = r.lightning;
            d.FillValueList();
            std::string expected;
            for (size_t i = 0; i < r.kinds.size(); ++i)
                expected += (i ? "|" : "") + S::GetValueKindText(r.kinds[i]);
            EXPECT_EQ(ListTexts(d.ValueList()), expected);
        }
        doc.Definition.Navigation = std::move(loaded);
    });
}

TEST_F(DataExportDlgTest, PlaneListsByImageType)
{
    ImageDocumentRecipe recipe;
    recipe.imageType = 5;
    recipe.planes = 3;
    recipe.navigated = false;
    RunDialog(recipe, [&](CDataExportDlg& d) {
        EXPECT_EQ(ListTexts(d.PlaneList()), "Red (Channel 4 - Visible 10.80\xC2\xB5m)|Green (Channel 5 - Visible 11.80\xC2\xB5m)|"
                  "Blue (Channel 6 - Visible 12.80\xC2\xB5m)");
        // Not navigated: no positions or angles.
        d.PlaneList()->setCurrentIndex(1);
        // Plane 1 has calibration type 1 and no HasCalibration is set here by the test; the HRPT
        // format with band type 1 is what brings the calibrated and radiance values.
        EXPECT_EQ(ListTexts(d.ValueList()), "Pixel values|Raw values|Calibrated values|Radiance values");
    });
}

// The exported file is chosen in the program's document dialog, in the last export folder.
TEST_F(DataExportDlgTest, ExportDataAsksWithTheDocumentDialog)
{
    // No chooser is installed in this test, so OnExportData opens the real document dialog.
    app->m_lastExportPath = out;
    RunDialog(ImageDocumentRecipe(), [&](CDataExportDlg& d) {
        testutil::ExpectDocumentFileDialogs(
            {{[&] { EXPECT_FALSE(d.OnExportData()); }, "Save exported data as", false}},
            app->m_temporaryPath);
    });
    EXPECT_TRUE(boxes.boxes.empty()) << "Cancel ends the command silently";
}

TEST_F(DataExportDlgTest, ChartsAreRefusedBeforeAnyFileDialog)
{
    // Set only if the chooser runs, which shows whether the refusal came before the question for a
    // file.
    bool asked = false;
    CDataExportDlg::SetSavePathChooser([&](const std::string&, std::string*) {
        asked = true;
        return false;
    });
    ImageDocumentRecipe recipe;
    recipe.imageType = 4;
    // The command is disabled for a chart, so RunDialog sends it straight to the view. The dialog
    // opens, and the refusal comes from OnExportData.
    RunDialog(recipe, [&](CDataExportDlg& d) { EXPECT_FALSE(d.OnExportData()); });
    EXPECT_FALSE(asked);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "The data could not be exported.\n\nData cannot be exported from charts.");
    EXPECT_EQ(boxes.boxes[0].caption, "Brellin Zelk 11");
}

// An exporter that fails with a reason has it said after the headline; one
// that fails without a reason has the headline said alone, never a success.
TEST_F(DataExportDlgTest, AFailedExportSaysItsReasonOrTheHeadlineAlone)
{
    // Fails on demand: WriteData puts the given reason into the base class's error text and
    // returns false, with nothing written.
    class FailingExporter : public CDataExporter {
    public:
        explicit FailingExporter(std::string reason) : m_reason(std::move(reason)) {}

    protected:
        bool WriteData() override
        {
            m_error = m_reason;
            return false;
        }
        std::string m_reason;
    };
    // A reason follows the headline after a blank line and gains a full stop. An empty one must
    // leave neither the blank line nor a stray stop behind.
    const struct {
        const char* reason;
        const char* message;
    } cases[] = {
        {"", "The data could not be exported."},
        {"The disk is full", "The data could not be exported.\n\nThe disk is full."},
    };
    CDataExportDlg::SetSavePathChooser([&](const std::string&, std::string* chosen) {
        *chosen = out + "/failed.csv";
        return true;
    });
    RunDialog(ImageDocumentRecipe(), [&](CDataExportDlg& d) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.reason);
            // The maker is replaced for each case and captures the case by reference. The array
            // outlives the loop, and the exporter keeps its own copy of the reason.
            CDataExportDlg::SetExporterMaker(
                [&](const S&) { return std::make_unique<FailingExporter>(c.reason); });
            // Cleared per case, so that the count of one below covers this export alone.
            boxes.boxes.clear();
            EXPECT_FALSE(d.OnExportData());
            // A failed export must not become the remembered path, which would otherwise steer the
            // next proposal.
            EXPECT_TRUE(d.m_lastExportPath.empty());
            ASSERT_EQ(boxes.boxes.size(), 1u);
            EXPECT_EQ(boxes.boxes[0].text, c.message);
            EXPECT_EQ(boxes.boxes[0].caption, "Brellin Zelk 11");
        }
    });
}

// Cancel in the progress window, before the first row or after it: nothing is
// said, nothing is remembered as exported and the earlier file stays as it was.
TEST_F(DataExportDlgTest, ACancelIsQuietAndLeavesTheEarlierFile)
{
    const std::string path = out + "/earlier.csv";
    testutil::WriteFileText(path, "earlier");
    CDataExportDlg::SetSavePathChooser([&](const std::string&, std::string* c) {
        *c = path;
        return true;
    });
    RunDialog(ImageDocumentRecipe{}, [&](CDataExportDlg& d) {
        d.TextButton()->click();
        d.TextFormatList()->setCurrentIndex(0); // CSV
        if (!d.WholeImageBox()->isChecked())
            d.WholeImageBox()->click();
        for (const bool atOnce : {true, false}) {
            SCOPED_TRACE(atOnce ? "at once" : "after the first row");
            bool seen = false;
            // Queued before OnExportData, which does not return until the export ends; the timer
            // fires when events are processed during it. The progress window is found as a child
            // of the dialog.
            QTimer::singleShot(0, &d, [&] {
                for (CProgressDlg* p : d.findChildren<CProgressDlg*>()) {
                    seen = true;
                    if (atOnce)
                        p->CancelButton()->click();
                    else
                        QObject::connect(p->Bar(), &QProgressBar::valueChanged, p, [p](int value) {
                            // The first positive value of the bar means that rows have been
                            // written, so this cancel arrives in the middle of the export rather
                            // than before it.
                            if (value > 0)
                                p->CancelButton()->click();
                        });
                }
            });
            EXPECT_FALSE(d.OnExportData());
            // OnExportData also returns false for other reasons. This shows that the progress
            // window did appear and the cancel was really tried.
            EXPECT_TRUE(seen);
            EXPECT_TRUE(d.m_lastExportPath.empty());
        }
    });
    // The streamed text is evaluated only when the check fails, that is when a box exists, so
    // front() is not called on an empty list.
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text;
    // The target still holds its old text, so a cancelled export leaves no partial file in its
    // place.
    EXPECT_EQ(testutil::ReadFileText(path), "earlier");
}

// The menu bar's top-level texts, and the action at a path of texts.
std::string MenuTitles(QMenuBar* bar)
{
    std::string titles;
    for (QAction* a : bar->actions())
        titles += (titles.empty() ? "" : "|") + a->text().toStdString();
    return titles;
}

// Follows the texts one menu level at a time and returns null as soon as one is not found. If two
// entries share a text, the later one wins. All texts but the last must name entries with a
// submenu, since otherwise the search stays on the same level.
QAction* MenuAction(QMenuBar* bar, const std::vector<std::string>& path)
{
    QList<QAction*> actions = bar->actions();
    QAction* found = nullptr;
    for (const std::string& text : path) {
        found = nullptr;
        for (QAction* a : actions)
            if (a->text().toStdString() == text)
                found = a;
        if (!found)
            return nullptr;
        if (found->menu()) {
            // Menus may be filled or updated when they are about to open. Emitting the signal runs
            // that work without showing the menu, and it must come before the entries are read.
            emit found->menu()->aboutToShow();
            actions = found->menu()->actions();
        }
    }
    return found;
}

TEST_F(DataExportDlgTest, TheImageWindowBringsItsMenuWithTheExports)
{
    // The menu bar without an image, expected both before the document opens and after it closes.
    const char* kMain = "&File|&View|&Navigation|&Utilities|&Window|&Help";
    ASSERT_TRUE(app->InitInstance({}));
    QMenuBar* bar = app->GetMainFrame()->menuBar();
    EXPECT_EQ(MenuTitles(bar), kMain);
    EXPECT_EQ(MenuAction(bar, {"&File", "&Export", "&Data..."}), nullptr);

    ASSERT_NE(app->GetDocManager().OpenDocumentFile(WriteImage(ImageDocumentRecipe())), nullptr);
    // Lets pending events run, so that menu changes queued by the opening are in place before the
    // bar is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(MenuTitles(bar), "&File|&View|&Image|&Navigation|&Utilities|&Window|&Help");
    QAction* image = MenuAction(bar, {"&File", "&Export", "&Image..."});
    ASSERT_NE(image, nullptr);
    // The action carries its command number as data, which ties the menu text to the right
    // command.
    EXPECT_EQ(image->data().toInt(), viewcmd::ExportImage);
    QAction* data = MenuAction(bar, {"&File", "&Export", "&Data..."});
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->data().toInt(), viewcmd::ExportData);
    EXPECT_TRUE(data->isEnabled());

    bool ran = false;
    // As in RunDialog, the timer is queued first because trigger does not return until the dialog
    // is closed.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<CDataExportDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        ran = true;
        dialog->OnCancel();
    });
    data->trigger();
    EXPECT_TRUE(ran);

    // Locked, the export greys in the menu as on the view.
    app->m_lock = TLockState{true, "pw"};
    // Called only for its effect: walking the path emits aboutToShow, which refreshes the entries.
    // The data pointer from before is then checked, so the refresh has to keep the same action.
    MenuAction(bar, {"&File", "&Export"});
    EXPECT_FALSE(data->isEnabled());
    // Unlocked again before the documents are closed, so the rest of the test runs in the normal
    // state.
    app->m_lock = TLockState{};

    ASSERT_TRUE(app->GetDocManager().CloseAllDocuments(false));
    QCoreApplication::processEvents();
    EXPECT_EQ(MenuTitles(bar), kMain);
}

} // namespace
