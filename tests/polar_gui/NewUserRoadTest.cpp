// The README's road for a new user, in the running program on fresh settings:
// make the sample, import it, create the image and see the coastlines fall on
// the land edges, save with Ctrl+S, reproject, export GeoTIFF and ENVI (GDAL
// places both at the same corners), print to PDF.
#include "ReadmeSample.h"
#include "common/ChooseInFileDialog.h"
#include "common/MainLoop.h"
#include "common/TestUtil.h"
#include "common/WhenModal.h"
#include "core/gui/FileDialog.h"
#include "documents/ImageDoc.h"
#include "documents/TiledImage.h"
#include "export/gui/DataExportDlg.h"
#include "export/gui/PolarExportDlg.h"
#include "export/gui/PrintSettingsDlg.h"
#include "export/gui/ProjectedExporterDlg.h"
#include "navigation/gui/SatelliteCommand.h"
#include "overlays/Overlays.h"
#include "overlays/gui/MapOptionsCommand.h"
#include "platform/base/Dib.h"
#include "platform/base/FileSystem.h"
#include "polar/gui/ImportCommands.h"
#include "polar/gui/PolarOrbiterImporterDlg.h"
#include "polar/gui/SubSamplerDlg.h"
#include "processing/ReprojectionDefinition.h"
#include "processing/gui/ProjectionTransformDlg.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"
#include "shell/PrintDialog.h"
#include "shell/ShellTestApp.h"
#include "views/ImageDocTemplate.h"
#include "views/ImageView.h"
#include "views/OstrelImageControl.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>

// Apart from the names of the other test files compiled with this one as a unit.
namespace {
namespace new_user_road_test {

namespace fs = std::filesystem;

namespace {

const char* const kCoastlines = "GSHHG shorelines, L1 (coastlines)";

using testutil::WhenModal;

// The land edges of the image: a step of several levels to a neighbour in any
// plane. Each pixel is read once, as reads of the tile file are slow.
std::vector<uint8_t> LandEdges(CTiledImage& image)
{
    const int w = image.GetWidth(), h = image.GetHeight();
    const bool rgb = image.GetBitsPerPixel() == 32;
    const int planes = rgb ? 3 : 1;
    std::vector<uint8_t> values(size_t(w) * h * planes);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* v = &values[(size_t(y) * w + x) * planes];
            if (rgb) {
                const uint32_t pixel = image.GetPixel24(x, y);
                for (int c = 0; c < 3; ++c)
                    v[c] = uint8_t(pixel >> (8 * c));
            } else {
                v[0] = image.GetPixel8(x, y);
            }
        }
    auto value = [&](int x, int y, int c) { return int(values[(size_t(y) * w + x) * planes + c]); };
    std::vector<uint8_t> edge(size_t(w) * h, 0);
    for (int y = 1; y + 1 < h; ++y)
        for (int x = 1; x + 1 < w; ++x)
            for (int c = 0; c < planes; ++c) {
                const int v = value(x, y, c);
                if (std::abs(v - value(x + 1, y, c)) >= 6 || std::abs(v - value(x, y + 1, c)) >= 6)
                    edge[size_t(y) * w + x] = edge[size_t(y) * w + x + 1] = edge[size_t(y + 1) * w + x] = 1;
            }
    return edge;
}

// The share of the coastline's drawn pixels that have a land edge of the
// image within 2 pixels, with the drawing moved by shift pixels across.
double CoastOnEdges(const std::vector<uint8_t>& edge, const plat::Dib& drawn, int shift, long* coastPixels)
{
    const int w = drawn.GetWidth(), h = drawn.GetHeight();
    long on = 0, all = 0;
    for (int y = 3; y + 3 < h; ++y)
        for (int x = 3; x + 3 < w; ++x) {
            if (drawn.GetLine(y)[x * 4 + 1] != 255)
                continue;
            const int sx = x + shift;
            if (sx < 3 || sx + 3 >= w)
                continue;
            ++all;
            bool near = false;
            for (int dy = -2; dy <= 2 && !near; ++dy)
                for (int dx = -2; dx <= 2 && !near; ++dx)
                    near = edge[size_t(y + dy) * w + sx + dx] != 0;
            on += near;
        }
    if (coastPixels)
        *coastPixels = all;
    return all ? double(on) / all : 0.0;
}

// Emits the main window's Ctrl+S as the keyboard would.
bool PressCtrlS(QWidget* window)
{
    const QKeySequence save("Ctrl+S");
    for (QAction* a : window->findChildren<QAction*>())
        if (a->shortcut() == save && a->isEnabled()) {
            a->trigger();
            return true;
        }
    for (QShortcut* s : window->findChildren<QShortcut*>())
        if (s->key() == save && s->isEnabled()) {
            emit s->activated();
            return true;
        }
    return false;
}

} // namespace

TEST(NewUserRoad, ReadmeRoadFromSampleToPdf)
{
    const std::string home = readme::FreshHome("new-user");
    shelltest::BoxRecorder boxes;

    // The exports are read back with GDAL: without it the road is not walked at all.
    REQUIRE_PYTHON_MODULES("osgeo.gdal", "osgeo.osr");
    // The coastlines the image is checked against are the default overlays.
    REQUIRE_DEFAULT_OVERLAYS();
    const std::string overlays = testutil::DefaultOverlaysFolder();

    // 1. The sample, as the README says.
    const std::string sample = home + "/sample";
    std::string out;
    ASSERT_TRUE(readme::MakeSample(sample, &out));
    EXPECT_NE(out.find("NOAA 19 was added to the satellite list"), std::string::npos) << out;

    std::unique_ptr<COstrelApp> app = readme::StartProgram();
    ASSERT_TRUE(app);
    CMainFrame* frame = app->GetMainFrame();
    EXPECT_EQ(app->m_mapOverlaysPath, overlays);
    // A first start installed the default map options.
    const std::vector<std::string> maps = CMapOptionStore::ListNames(std::string(), false);
    ASSERT_NE(std::find(maps.begin(), maps.end(), "British Isles"), maps.end());
    const std::string archive = app->m_hrptPath;
    EXPECT_EQ(archive, plat::GetAppDataFolder() + "/Brellin/Zelk/Data/HRPT/Archive");

    // 2. File > Import > Dundee standard raw..., ~/sample as the source folder.
    int listed = -1;
    std::string details;
    WhenModal<CPolarOrbiterImporterDlg>([&](CPolarOrbiterImporterDlg* d) {
        d->GetImporter().m_settings.m_inputPath = sample;
        d->InputEdit()->setText(QString::fromStdString(sample));
        d->RefreshList();
        listed = d->List()->topLevelItemCount();
        if (listed > 0)
            details = d->List()->topLevelItem(0)->text(1).toStdString();
        d->SetAllChecks(true);
        d->ImportButton()->click();
        d->reject();
    });
    frame->OnCommand(32910);
    ASSERT_EQ(listed, 1);
    ASSERT_TRUE(boxes.Saw("1 pass with 3600 lines imported into " + archive + "; 0 skipped."))
        << (boxes.boxes.empty() ? std::string("no message") : boxes.boxes.back().text);
    boxes.boxes.clear();

    // 3. File > Create from raw > HRPT...: the pass, Create image, Save (into the documents folder).
    const std::string documents = home + "/Documents/Brellin";
    std::string passText, saved, dialogFolder;
    WhenModal<CHRPTSubSamplerDlg>(
        [&](CHRPTSubSamplerDlg* d) {
            passText = d->GetPassText();
            // The user picks "Single plane" with channel 4 (thermal: land and sea
            // differ by day and by night alike) and drags an area over the whole preview.
            auto& settings = const_cast<CPolarOrbiterSubSamplerDlgSettings&>(d->GetSettings());
            settings.m_multiPlane = 0;
            settings.m_greyChannel = 3;
            d->TransferToControls();
            d->GetPreview()->SetSelectionRect(0, 0, d->GetPreview()->GetImageWidth(),
                                              d->GetPreview()->GetImageHeight(), false);
            d->OnSelectionChanged();
            d->GetCreateButton()->click();
            EXPECT_TRUE(d->IsCreated()) << (boxes.boxes.empty() ? std::string() : boxes.boxes.back().text);
            WhenModal<CBrellinFileDialog>([&](CBrellinFileDialog* files) {
                dialogFolder = files->directory().absolutePath().toStdString();
                testutil::ChooseInFileDialog(files, documents + "/pass.qim");
            });
            d->GetSaveButton()->click();
            saved = d->GetSavedPath();
            for (QPushButton* b : d->findChildren<QPushButton*>())
                if (b->text() == "Close")
                    b->click();
        },
        [](CHRPTSubSamplerDlg* d) { return !d->IsRefreshing() && d->IsPassLoaded(); });
    frame->OnCommand(32918);
    EXPECT_EQ(passText.rfind("NOAA 19, Northbound, 3600 lines", 0), 0u) << passText;
    EXPECT_EQ(dialogFolder, documents);
    ASSERT_EQ(saved, documents + "/pass.qim");
    auto* view = dynamic_cast<CImageView*>(frame->GetActiveView());
    ASSERT_NE(view, nullptr);

    // 4. The coastlines fall on the land edges of the image.
    {
        CImageDoc doc;
        ASSERT_TRUE(doc.OnOpenDocument(saved)) << doc.GetErrorText();
        ASSERT_TRUE(doc.Definition.Navigation);
        CTiledImage image(documents);
        ASSERT_TRUE(image.LoadFromFile(documents + "/" + doc.Definition.DataImageFile));
        COverlays coast;
        coast.SetDefaults();
        coast.RemoveAllOverlays();
        coast.m_majorGrid = coast.m_minorGrid = false;
        coast.m_overlayFolder = overlays;
        coast.AddOverlay(true, kCoastlines, plat::RGB(255, 255, 255), kLineSolid, kLineThin);
        plat::Dib drawn(image.GetWidth(), image.GetHeight(), 32);
        std::fill(drawn.GetBits(), drawn.GetBits() + drawn.GetBitsSize(), 0);
        ASSERT_TRUE(coast.DrawOnBitmap(&drawn, doc.Definition.Navigation.get()));
        const std::vector<uint8_t> edges = LandEdges(image);
        long pixels = 0;
        const double aligned = CoastOnEdges(edges, drawn, 0, &pixels);
        EXPECT_GT(pixels, 2000) << "too little coastline on the sample";
        EXPECT_GE(aligned, 0.90) << pixels << " coastline pixels";
        // The measure tells a misplaced coastline: moved by 8 pixels it misses.
        EXPECT_LT(CoastOnEdges(edges, drawn, 8, nullptr), aligned - 0.2);
    }

    // 5. Ctrl+S saves the modified document.
    view->GetDocument()->SetModifiedFlag(true);
    const auto before = fs::last_write_time(saved);
    EXPECT_TRUE(PressCtrlS(frame)) << "Ctrl+S is not there or not enabled on a modified image";
    EXPECT_FALSE(view->GetDocument()->IsModified()) << "Ctrl+S did not save the image";
    EXPECT_GE(fs::last_write_time(saved), before);
    // The later steps would stop at a question about saving first.
    view->GetDocument()->SetModifiedFlag(false);

    // 6. Image > Reproject... onto the default "British Isles".
    const std::string reprojected = documents + "/pass British Isles";
    CProjectionTransformDlg::SetSavePathChooser([&](const std::string&, std::string* chosen) {
        *chosen = reprojected;
        return true;
    });
    bool reprojectOn = false, checked = false;
    view->GetCommandState(32803, &reprojectOn, &checked);
    EXPECT_TRUE(reprojectOn) << "Image > Reproject... is greyed on the navigated sample";
    bool reprojectRan = false;
    WhenModal<CProjectionTransformDlg>([&](CProjectionTransformDlg* d) {
        reprojectRan = true;
        d->MapOptionList()->setCurrentIndex(d->MapOptionList()->findText("British Isles"));
        QMetaObject::invokeMethod(d->MapOptionList(), "activated", Q_ARG(int, d->MapOptionList()->currentIndex()));
        d->ReprojectButton()->click();
        d->SaveAsButton()->click();
        d->OnCancel();
    });
    frame->OnCommand(32803);
    EXPECT_TRUE(reprojectRan);
    EXPECT_TRUE(fs::exists(reprojected + ".qim"));

    // 7. File > Export > HRPT > GeoTIFF... and ENVI/IDL... of the pass onto the same map.
    const std::string exports = home + "/exports";
    fs::create_directories(exports);
    std::map<int, std::string> written;
    for (const auto& [command, name] : std::vector<std::pair<int, std::string>>{{32981, "pass.tif"}, {32959, "pass"}}) {
        WhenModal<CPolarOrbiterProjectedExporterDlg>(
            [&, command = command, name = name](CPolarOrbiterProjectedExporterDlg* d) {
                if (!d->IsPassLoaded()) {
                    d->OnLatest();
                    testutil::ServeEventsUntil([&] { return !d->IsRefreshing() && d->IsPassLoaded(); });
                }
                EXPECT_TRUE(d->IsPassLoaded()) << "the archived pass is not loaded in the exporter";
                EXPECT_FALSE(d->MapOptionHint()->isVisibleTo(d));
                d->MapOptionCombo()->setCurrentIndex(d->MapOptionCombo()->findText("British Isles"));
                if (d->ExportTo(exports + "/" + name))
                    written[command] = exports + "/" + name;
                d->reject();
            },
            [](CPolarOrbiterProjectedExporterDlg* d) { return !d->IsRefreshing(); });
        frame->OnCommand(command);
    }
    ASSERT_EQ(written.size(), 2u) << (boxes.boxes.empty() ? std::string() : boxes.boxes.back().text);
    // Each export said what it wrote where.
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(
        boxes.boxes[0].text.rfind("The image was exported as GeoTIFF to:\n\n\"" + written[32981] + "\"", 0),
        0u)
        << boxes.boxes[0].text;
    EXPECT_EQ(boxes.boxes[1].text.rfind("The image was exported as ENVI/IDL to:\n\n\"" + written[32959], 0),
              0u)
        << boxes.boxes[1].text;
    boxes.boxes.clear();
    std::string envi;
    for (const auto& entry : fs::directory_iterator(exports))
        if (entry.path().extension() == ".hdr")
            envi = entry.path().string();
    ASSERT_FALSE(envi.empty());
    envi = envi.substr(0, envi.size() - 4);
    if (!fs::exists(envi) && fs::exists(envi + ".img"))
        envi += ".img";
    std::string corners;
    ASSERT_EQ(testutil::RunPython("import sys\n"
                                  "from osgeo import gdal, osr\n"
                                  "out = []\n"
                                  "for p in sys.argv[1:]:\n"
                                  "    d = gdal.Open(p)\n"
                                  "    g = d.GetGeoTransform()\n"
                                  "    s = osr.SpatialReference(wkt=d.GetProjection())\n"
                                  "    assert s.IsProjected(), p\n"
                                  "    geo = s.CloneGeogCS()\n"
                                  "    geo.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)\n"
                                  "    s.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)\n"
                                  "    t = osr.CoordinateTransformation(s, geo)\n"
                                  "    # The two formats may write the same map with other false\n"
                                  "    # origins: compare where the corners are on the earth.\n"
                                  "    c = [t.TransformPoint(g[0], g[3])[:2],\n"
                                  "         t.TransformPoint(g[0] + g[1] * d.RasterXSize, g[3] + g[5] * d.RasterYSize)[:2]]\n"
                                  "    out.append([v for xy in c for v in xy])\n"
                                  "a, b = out\n"
                                  "print(max(abs(x - y) for x, y in zip(a, b)))\n",
                                  {written[32981], envi}, &corners),
              0)
        << corners;
    EXPECT_LT(std::stod(corners), 1e-5) << "degrees apart: " << corners;

    // 8. File > Print... to a PDF file: the print options first, then the
    // print dialog with a PDF file chosen.
    const std::string pdf = documents + "/pass.pdf";
    bool printDialogShown = false;
    COSTRELPrintDialog::SetShownHook([&](COSTRELPrintDialog& dialog) {
        QTimer::singleShot(0, &dialog, [&] {
            printDialogShown = true;
            EXPECT_TRUE(dialog.ChoosePdfFile(pdf));
            EXPECT_TRUE(dialog.PressOK());
        });
    });
    QTimer answer;
    answer.setInterval(10);
    QObject::connect(&answer, &QTimer::timeout, [] {
        if (auto* options = qobject_cast<CPrintSettingsDlg*>(QApplication::activeModalWidget()))
            options->OKButton()->click();
    });
    answer.start();
    frame->OnCommand(57607);
    answer.stop();
    COSTRELPrintDialog::SetShownHook({});
    EXPECT_TRUE(printDialogShown);
    ASSERT_FALSE(boxes.boxes.empty());
    EXPECT_EQ(boxes.boxes.back().text, "The image was printed to the PDF file \"" + pdf + "\".");
    boxes.boxes.pop_back();
    EXPECT_TRUE(fs::exists(pdf) && fs::file_size(pdf) > 1000);

    for (const shelltest::TBox& b : boxes.boxes)
        ADD_FAILURE() << "message: " << b.text;
    app->GetDocManager().CloseAllDocuments(false);
    app->ExitInstance();
}

}  // namespace new_user_road_test
}  // namespace
