// A new user turns a saved pass image into a map in the running program:
// Reproject to the map option offered first, save the result as a new
// document, reopen it, and the map's coastline overlay lies on the coast of
// the scene.
#include "common/DocumentFileDialogProbe.h"
#include "common/IconProbe.h"
#include "common/MainLoop.h"
#include "common/PreviewGestures.h"
#include "common/TestUtil.h"
#include "controls/ColourControls.h"
#include "controls/ProgressDlg.h"
#include "core/Registry.h"
#include "core/gui/StickyDlg.h"
#include "documents/ImageDefinition.h"
#include "documents/ImageDoc.h"
#include "documents/TiledImage.h"
#include "fixtures/TrackNavigationFixture.h"
#include "navigation/CartographicNavigation.h"
#include "navigation/Navigation.h"
#include "navigation/OrbitEngine.h"
#include "navigation/SGP4Navigation.h"
#include "navigation/SatelliteSettings.h"
#include "overlays/Overlays.h"
#include "platform/base/Dib.h"
#include "platform/base/Picture.h"
#include "platform/base/Registry.h"
#include "platform/base/Stream.h"
#include "processing/ReprojectionDefinition.h"
#include "processing/gui/ProjectionTransformDlg.h"
#include "shell/AppSettings.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"
#include "shell/ShellTestApp.h"
#include "views/ImageDocTemplate.h"
#include "views/ImageView.h"
#include "views/ImageViewCommands.h"
#include "views/OstrelImageControl.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

namespace {

constexpr double kEarthKm = 6371.0;
constexpr double kIslandKm = 180.0;
constexpr uint8_t kLand = 200, kSea = 50;

double Radians(double d)
{
    return d * M_PI / 180.0;
}

double DistanceKm(double lat1, double lon1, double lat2, double lon2)
{
    const double a = std::pow(std::sin(Radians(lat2 - lat1) / 2), 2) +
                     std::cos(Radians(lat1)) * std::cos(Radians(lat2)) * std::pow(std::sin(Radians(lon2 - lon1) / 2), 2);
    return 2 * kEarthKm * std::asin(std::sqrt(a));
}

// The point at a distance and bearing from another on the sphere.
void Destination(double lat, double lon, double bearing, double km, double* outLat, double* outLon)
{
    const double d = km / kEarthKm, b = Radians(bearing), p = Radians(lat);
    const double q = std::asin(std::sin(p) * std::cos(d) + std::cos(p) * std::sin(d) * std::cos(b));
    const double l = Radians(lon) + std::atan2(std::sin(b) * std::sin(d) * std::cos(p), std::cos(d) - std::sin(p) * std::sin(q));
    *outLat = q * 180.0 / M_PI;
    *outLon = l * 180.0 / M_PI;
}

std::unique_ptr<CSGP4Navigation> PassNavigation(int64_t passStart, int startMs, int lines, double scale)
{
    return fixtures::TrackNavigation(0, 2048, lines, passStart, startMs, 5, scale);
}

void WriteIslandOverlay(const std::string& path, double lat, double lon)
{
    std::vector<uint8_t> bytes;
    auto put = [&](const void* p, size_t n) { bytes.insert(bytes.end(), (const uint8_t*)p, (const uint8_t*)p + n); };
    const int32_t sequence = 1;
    const int16_t type = 1, count = 361;
    put(&sequence, 4);
    put(&type, 2);
    put(&count, 2);
    for (int i = 0; i <= 360; ++i) {
        double la = 0, lo = 0;
        Destination(lat, lon, i, kIslandKm, &la, &lo);
        const float f[2] = {float(la), float(lo)};
        put(f, 8);
    }
    testutil::WriteFileBytes(path, bytes);
}

class ReprojectAppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        shelltest::App();
        setenv("HOME", (testutil::ScratchDir() + "/home").c_str(), 1);
        shelltest::ClearRegistry();
        // Not a first start: its default map options would join the ones
        // each test makes for itself.
        const uint32_t no = 0;
        ASSERT_EQ(WriteRegistryDword(plat::HKEY_CURRENT_USER, kZelkGeneralKey, "First run", &no), 0);
        dir = testutil::MakeTempDir("pass");
        out = testutil::MakeTempDir("maps");
        overlayFolder = testutil::MakeTempDir("overlays");
        app = std::make_unique<COstrelApp>();
        app->m_splashDelayMs = 0;
        app->m_updateMimeDatabase = false;
        ASSERT_NE(RegisterImageDocumentTemplate(app->GetDocManager()), nullptr);
    }
    void TearDown() override
    {
        CProjectionTransformDlg::SetSavePathChooser({});
        CProjectionTransformDlg::SetBaseImageChooser({});
        CProjectionTransformDlg::SetProgressHook({});
        if (app) {
            app->GetMainFrame() && app->GetDocManager().CloseAllDocuments(false);
            app->ExitInstance();
            app.reset();
        }
    }

    // A polar stereographic map of width x height cells of pixelSize km centred on
    // (lat, lon), without overlays; a spheroid code below 0 keeps the default one.
    static void MakeStereographicMap(CReprojectionDefinition& map, double lat, double lon, int width,
                                     int height, double pixelSize, int spheroid = -1)
    {
        map.Navigation.m_projectionCode = 6;
        if (spheroid >= 0)
            map.Navigation.m_spheroidCode = spheroid;
        map.Navigation.m_originLatitude = lat;
        map.Navigation.m_centralMeridian = lon;
        map.Navigation.m_width = width;
        map.Navigation.m_height = height;
        map.Navigation.m_pixelSize = pixelSize;
        map.Navigation.m_referenceColumn = width / 2;
        map.Navigation.m_referenceLine = height / 2;
        map.Navigation.AdjustFalseNorthing();
        map.Overlays.SetDefaults();
        map.Overlays.RemoveAllOverlays();
    }

    // A full-resolution pass of 600 lines whose scene is sea with one round
    // island on the satellite's track; answers the island's centre.
    std::string WritePass(double* islandLat, double* islandLon)
    {
        const int lines = 600, startMs = 36000000;
        const int64_t passStart =
            std::chrono::duration_cast<std::chrono::seconds>(
                std::chrono::sys_days(std::chrono::year(2024) / 1 / 1).time_since_epoch())
                .count() +
            75 * 86400 + startMs / 1000;
        auto navigation = PassNavigation(passStart, startMs, lines, 1.0);
        const int w = navigation->GetImageWidth(), h = navigation->GetImageHeight();
        EXPECT_EQ(w, 2048);
        EXPECT_EQ(h, 600);
        EXPECT_TRUE(navigation->ImageToLatLon(w / 2, h / 2, islandLat, islandLon));
        CTiledImage data(dir), view(dir);
        EXPECT_TRUE(data.Create(w, h, 8));
        EXPECT_TRUE(view.Create(w, h, 32));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                double lat = 0, lon = 0;
                EXPECT_TRUE(navigation->ImageToLatLon(x, y, &lat, &lon));
                const uint8_t v = DistanceKm(lat, lon, *islandLat, *islandLon) < kIslandKm ? kLand : kSea;
                data.SetPixel8(x, y, v);
                view.SetPixelRGB(x, y, 0xFF000000u | v * 0x010101u);
            }
        EXPECT_TRUE(data.SaveTo(dir + "/pass.itd"));
        EXPECT_TRUE(view.SaveTo(dir + "/pass.iti"));
        CImageDefinition d;
        d.Satellite = 11;
        d.DataFormat = 4;
        d.ImageType = 2;
        d.ViewImageFile = "pass.iti";
        d.DataImageFile = "pass.itd";
        d.Navigation = std::move(navigation);
        const std::string path = dir + "/pass.qim";
        EXPECT_TRUE(d.WriteToFile(path, true));
        return path;
    }

    shelltest::BoxRecorder boxes;
    std::string dir, out, overlayFolder;
    std::unique_ptr<COstrelApp> app;
};

TEST_F(ReprojectAppTest, PassImageBecomesAMapWhoseCoastlineLiesOnTheCoast)
{
    double islandLat = 0, islandLon = 0;
    const std::string passPath = WritePass(&islandLat, &islandLon);
    WriteIslandOverlay(overlayFolder + "/Island.qlo", islandLat, islandLon);

    // The map option the setup leaves behind: polar stereographic at 3 km around the island.
    CReprojectionDefinition map;
    MakeStereographicMap(map, islandLat, islandLon, 300, 260, 3.0, 12);
    map.Overlays.m_majorGrid = false;
    map.Overlays.m_overlayFolder = overlayFolder;
    map.Overlays.AddOverlay(true, "Island", plat::RGB(255, 0, 0), kLineSolid, kLineThin);
    ASSERT_TRUE(CMapOptionStore::Save(map, "Island", std::string()));

    ASSERT_TRUE(app->InitInstance({passPath}));
    auto* view = dynamic_cast<CImageView*>(app->GetMainFrame()->GetActiveView());
    ASSERT_NE(view, nullptr);
    bool enabled = false, checked = false;
    ASSERT_TRUE(view->GetCommandState(viewcmd::Reproject, &enabled, &checked));
    EXPECT_TRUE(enabled);

    std::string proposed;
    CProjectionTransformDlg::SetSavePathChooser([&](const std::string& p, std::string* chosen) {
        proposed = p;
        *chosen = out + "/Island map";
        return true;
    });
    bool ran = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<CProjectionTransformDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        ran = true;
        EXPECT_EQ(dialog->MapOptionList()->currentText().toStdString(), "Island");
        EXPECT_EQ(dialog->RequiredSize()->text().toStdString(), "300 x 260 pixels");
        // The mouse over the preview reads out the map position under it.
        COSTRELImageControl* preview = dialog->Preview();
        const TImagePoint at = preview->ImageToClient(200, 70, false, false);
        preview->OnMouseMove(0, at.x + 1, at.y + 1);
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        double lat = 0, lon = 0;
        EXPECT_TRUE(map.Navigation.ImageToLatLon(200, 70, &lat, &lon));
        const int style = app->m_positionFormat;
        EXPECT_EQ(dialog->PositionText()->text().toStdString(),
                  "Lat: " + FormatLatitude(lat, style) + ", Lon: " + FormatLongitude(lon, style));
        dialog->ReprojectButton()->click();
        EXPECT_TRUE(dialog->m_unsaved);
        dialog->SaveAsButton()->click();
        EXPECT_FALSE(dialog->m_unsaved);
        // "Open after saving", on by default, opens the new map in the program.
        EXPECT_NE(app->GetDocManager().FindOpenDocument(out + "/Island map.qim"), nullptr);
        dialog->OnCancel();
    });
    app->GetMainFrame()->OnCommand(viewcmd::Reproject);
    ASSERT_TRUE(ran);
    for (const shelltest::TBox& b : boxes.boxes)
        ADD_FAILURE() << b.text;
    EXPECT_EQ(proposed, dir + "/pass Island");

    // "Open after saving" opened it; read it again from the disk all the same.
    const std::string saved = out + "/Island map.qim";
    bool newlyOpened = true;
    plat::Document* opened = nullptr;
    EXPECT_TRUE(app->FindOrOpenDocument(saved, false, &newlyOpened, &opened));
    EXPECT_FALSE(newlyOpened);
    CImageDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(saved)) << doc.GetErrorText();
    ASSERT_TRUE(doc.Definition.Navigation);
    EXPECT_EQ(doc.Definition.MapOptionName, "Island");
    CTiledImage data(out);
    ASSERT_TRUE(data.LoadFromFile(out + "/" + doc.Definition.DataImageFile));
    const int w = data.GetWidth(), h = data.GetHeight();
    ASSERT_EQ(w, 300);
    ASSERT_EQ(h, 260);

    COverlays overlays = doc.Definition.Overlays;
    overlays.m_overlayFolder = overlayFolder;
    plat::Dib drawn(w, h, 32);
    std::fill(drawn.GetBits(), drawn.GetBits() + drawn.GetBitsSize(), 0);
    ASSERT_TRUE(overlays.DrawOnBitmap(&drawn, doc.Definition.Navigation.get()));
    // A coast pixel is land beside sea or sea beside land.
    auto coast = [&](int x, int y) {
        const uint8_t v = data.GetPixel8(x, y), other = v == kLand ? kSea : kLand;
        if (v != kLand && v != kSea)
            return false;
        return data.GetPixel8(x - 1, y) == other || data.GetPixel8(x + 1, y) == other ||
               data.GetPixel8(x, y - 1) == other || data.GetPixel8(x, y + 1) == other;
    };
    long onCoast = 0, offCoast = 0, land = 0;
    for (int y = 2; y + 2 < h; ++y)
        for (int x = 2; x + 2 < w; ++x) {
            land += data.GetPixel8(x, y) == kLand;
            if (drawn.GetLine(y)[x * 4 + 2] != 255)
                continue;
            bool near = false;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    near |= coast(x + dx, y + dy);
            (near ? onCoast : offCoast) += 1;
        }
    // The island (radius 60 pixels) is on the map and its outline was drawn.
    EXPECT_NEAR(land, M_PI * 60 * 60, M_PI * 60 * 60 * 0.1);
    EXPECT_GT(onCoast, 300);
    EXPECT_EQ(offCoast, 0) << onCoast << " coastline pixels on the coast";
}

// A session's end asked from inside a reprojection's progress, with the dialog still up: the pass
// stays the dialog's for a second reprojection; the close comes from the main loop after the dialog.
TEST_F(ReprojectAppTest, ASessionEndInTheReprojectionsProgressClosesOnlyAfterTheDialog)
{
    double islandLat = 0, islandLon = 0;
    const std::string passPath = WritePass(&islandLat, &islandLon);
    for (const std::string& name : CMapOptionStore::ListNames(std::string(), true))
        std::remove(CMapOptionStore::GetFilePath(name, std::string(), true, false).c_str());
    CReprojectionDefinition map;
    MakeStereographicMap(map, islandLat, islandLon, 300, 260, 3.0, 12);
    ASSERT_TRUE(CMapOptionStore::Save(map, "Island", std::string()));
    ASSERT_TRUE(app->InitInstance({passPath}));
    CMainFrame* frame = app->GetMainFrame();
    plat::View* view = frame->GetActiveView();
    ASSERT_NE(view, nullptr);
    bool asked = false, dialogUp = false, closed = false, closedUnderTheDialog = false, second = false;
    QObject watch; // the watch on the pass ends with this test
    QObject::connect(view, &QObject::destroyed, &watch, [&] {
        closed = true;
        closedUnderTheDialog = dialogUp;
    });
    CProjectionTransformDlg::SetProgressHook([&](CProgressDlg&) {
        if (asked)
            return;
        asked = true;
        app->OnEndSession();
    });
    // Any save asked for goes to a folder of the test's own, never to a file dialog.
    CProjectionTransformDlg::SetSavePathChooser([&](const std::string&, std::string* chosen) {
        *chosen = out + "/Island map";
        return true;
    });
    bool resultPresent = false;
    const bool ended = testutil::RunMainLoopUntil(
        [&] {
            QTimer::singleShot(0, [&] {
                auto* dialog = qobject_cast<CProjectionTransformDlg*>(QApplication::activeModalWidget());
                ASSERT_NE(dialog, nullptr);
                dialog->ReprojectButton()->click();
                EXPECT_TRUE(asked);
                // The session's end was asked within that click, so the close's first try (due at
                // once) comes before this next click by the timers' order, however late both are;
                // the dialog's loop serves more of them meanwhile.
                QTimer::singleShot(300, dialog, [&, dialog] {
                    if (closed)
                        return; // a click on a freed pass would only crash
                    boxes.replies = {plat::IDNO}; // the first result is not saved
                    dialog->ReprojectButton()->click();
                    resultPresent = dialog->m_resultPresent;
                    second = true;
                    boxes.replies = {plat::IDNO}; // the result is not saved
                    dialog->OnCancel();
                });
            });
            dialogUp = true;
            frame->OnCommand(viewcmd::Reproject);
            dialogUp = false;
        },
        [&] { return !frame->isVisible(); }, 120000);
    CProjectionTransformDlg::SetProgressHook({});
    EXPECT_TRUE(asked);
    EXPECT_TRUE(second);
    EXPECT_TRUE(resultPresent);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(closed);
    EXPECT_FALSE(closedUnderTheDialog);
    EXPECT_FALSE(boxes.Saw("Are you sure you want to close Zelk?"));
}

TEST_F(ReprojectAppTest, DamagedMapOptionIsRefusedWholeWithAMessage)
{
    double lat = 0, lon = 0;
    const std::string passPath = WritePass(&lat, &lon);
    CReprojectionDefinition map;
    std::string crd;
    ASSERT_TRUE(CMapOptionStore::Save(map, "Broken", std::string(), &crd));
    auto bytes = testutil::ReadFileBytes(crd);
    bytes.resize(100); // cut inside the navigation record
    testutil::WriteFileBytes(crd, bytes);

    ASSERT_TRUE(app->InitInstance({passPath}));
    bool ran = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<CProjectionTransformDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        ran = true;
        EXPECT_EQ(dialog->RequiredSize()->text().toStdString(), "(unknown)");
        EXPECT_FALSE(dialog->m_mapOptionLoaded);
        // Nothing of the damaged file is used: the map is the reset one.
        EXPECT_EQ(dialog->m_settings.m_definition.Navigation.m_width, 1000);
        // ... nor are overlays drawn for a map nobody chose.
        EXPECT_EQ(dialog->Preview()->GetMetafileOverlay(), nullptr);
        dialog->OnCancel();
    });
    app->GetMainFrame()->OnCommand(viewcmd::Reproject);
    ASSERT_TRUE(ran);
    ASSERT_FALSE(boxes.boxes.empty());
    EXPECT_EQ(boxes.boxes[0].text.rfind("The map option \"Broken\" could not be loaded.", 0), 0u)
        << boxes.boxes[0].text;
    // The file is left as it was for the user to mend or delete.
    EXPECT_EQ(testutil::ReadFileBytes(crd).size(), 100u);
}

// A base image must lie on the map option's map: one of the right size on
// another map is refused with a message, one on the map is taken.
TEST_F(ReprojectAppTest, BaseImageMustLieOnTheMapOptionsMap)
{
    // The only map option, whatever earlier tests stored.
    std::filesystem::remove_all(CMapOptionStore::GetFolder(std::string(), true));
    CReprojectionDefinition map;
    map.Navigation.m_projectionCode = 6;
    map.Navigation.m_originLatitude = 60.0;
    map.Navigation.m_centralMeridian = 5.0;
    map.Navigation.m_width = 40;
    map.Navigation.m_height = 30;
    map.Navigation.m_pixelSize = 4.0;
    map.Navigation.m_referenceColumn = 20;
    map.Navigation.m_referenceLine = 15;
    map.Overlays.SetDefaults();
    map.Overlays.RemoveAllOverlays();
    ASSERT_TRUE(CMapOptionStore::Save(map, "Small", std::string()));
    auto writeImage = [&](const std::string& name, double centralMeridian, int viewBits = 32) {
        CTiledImage data(dir), view(dir);
        EXPECT_TRUE(data.Create(40, 30, 8));
        EXPECT_TRUE(view.Create(40, 30, viewBits));
        if (viewBits == 8)
            for (int y = 0; y < 30; ++y)
                for (int x = 0; x < 40; ++x)
                    view.SetPixel8(x, y, 200);
        EXPECT_TRUE(data.SaveTo(dir + "/" + name + ".itd"));
        EXPECT_TRUE(view.SaveTo(dir + "/" + name + ".iti"));
        auto navigation = std::make_unique<CCartographicNavigation>(map.Navigation);
        navigation->m_centralMeridian = centralMeridian;
        navigation->InvalidateProjection();
        CImageDefinition d;
        d.Satellite = 11;
        d.DataFormat = 5;
        d.ImageType = 2;
        d.ViewImageFile = name + ".iti";
        d.DataImageFile = name + ".itd";
        d.Navigation = std::move(navigation);
        EXPECT_TRUE(d.WriteToFile(dir + "/" + name + ".qim", true));
        return dir + "/" + name + ".qim";
    };
    const std::string onMap = writeImage("on map", 5.0), elsewhere = writeImage("elsewhere", 25.0);
    const std::string greyBase = writeImage("grey base", 5.0, 8);

    ASSERT_TRUE(app->InitInstance({onMap}));
    bool ran = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<CProjectionTransformDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        ran = true;
        EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].text;
        boxes.boxes.clear();
        EXPECT_EQ(dialog->RequiredSize()->text().toStdString(), "40 x 30 pixels");
        EXPECT_FALSE(dialog->AssignBaseImage(elsewhere, true));
        EXPECT_TRUE(dialog->m_settings.m_baseImagePath.empty());
        const std::string refusal = boxes.boxes.size() == 1 ? boxes.boxes[0].text : std::string();
        EXPECT_EQ(refusal.rfind("The selected base image is not on the map of the current map option", 0), 0u)
            << boxes.boxes.size() << " boxes";
        EXPECT_TRUE(dialog->AssignBaseImage(onMap, true));
        EXPECT_EQ(dialog->m_settings.m_baseImagePath, onMap);
        EXPECT_EQ(boxes.boxes.size(), 1u);
        // With the open image's view in 32 bits, an 8-bit base image becomes
        // 32-bit before the run, so the black source lands as black, not as a
        // palette index.
        auto* view = dynamic_cast<CImageView*>(app->GetMainFrame()->GetActiveView());
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(view->GetControl()->ConvertToTrueColour(false));
        ASSERT_TRUE(dialog->AssignBaseImage(greyBase, true));
        ASSERT_EQ(dialog->Preview()->GetTiledImage()->GetBitsPerPixel(), 8);
        dialog->ReprojectButton()->click();
        EXPECT_TRUE(dialog->m_resultPresent);
        ASSERT_NE(dialog->Preview()->GetTiledImage(), nullptr);
        EXPECT_EQ(dialog->Preview()->GetTiledImage()->GetBitsPerPixel(), 32);
        EXPECT_EQ(dialog->Preview()->GetTiledImage()->GetPixelRGB(20, 15) & 0xFFFFFFu, 0u);
        EXPECT_EQ(boxes.boxes.size(), 1u);
        dialog->m_unsaved = false;
        dialog->OnCancel();
    });
    app->GetMainFrame()->OnCommand(viewcmd::Reproject);
    ASSERT_TRUE(ran);
}

// The map in the preview pans with a drag and zooms with Ctrl and the wheel.
TEST_F(ReprojectAppTest, PreviewPansWithADragAndZoomsWithCtrlWheel)
{
    double lat = 0, lon = 0;
    const std::string passPath = WritePass(&lat, &lon);
    for (const std::string& name : CMapOptionStore::ListNames(std::string(), true))
        std::remove(CMapOptionStore::GetFilePath(name, std::string(), true, false).c_str());
    CReprojectionDefinition map;
    MakeStereographicMap(map, lat, lon, 1000, 800, 3.0);
    ASSERT_TRUE(CMapOptionStore::Save(map, "Wide", std::string()));
    ASSERT_TRUE(app->InitInstance({passPath}));
    bool ran = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<CProjectionTransformDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        ran = true;
        EXPECT_EQ(dialog->MapOptionList()->currentText().toStdString(), "Wide");
        COSTRELImageControl* preview = dialog->Preview();
        EXPECT_TRUE(preview->HasImage());
        preview->ZoomToFit(true);
        testutil::ExpectPanAndCtrlWheelZoom(preview);
        dialog->OnCancel();
    });
    app->GetMainFrame()->OnCommand(viewcmd::Reproject);
    ASSERT_TRUE(ran);
    for (const shelltest::TBox& b : boxes.boxes)
        ADD_FAILURE() << b.text;
}

TEST_F(ReprojectAppTest, DialogEdgeCases)
{
    double lat = 0, lon = 0;
    const std::string passPath = WritePass(&lat, &lon);
    // The map options of earlier tests are not this one's.
    for (const std::string& name : CMapOptionStore::ListNames(std::string(), true))
        std::remove(CMapOptionStore::GetFilePath(name, std::string(), true, false).c_str());
    CReprojectionDefinition map;
    MakeStereographicMap(map, lat, lon, 300, 260, 3.0, 12);
    std::string crd;
    ASSERT_TRUE(CMapOptionStore::Save(map, "Island", std::string(), &crd));
    const std::string msk = CMapOptionStore::GetCompanionPath(crd, ".msk");
    // What the last run left in the settings: a map option since removed, the mask applied, the
    // enhancement recalculated and a base image (the pass itself, not of the map's size).
    const std::string stickyKey = std::string(kStickyThingsKey) + "\\" + CProjectionTransformDlg::kStickyName;
    CProjectionTransformDlgSettings remembered;
    remembered.SetDefaults();
    remembered.m_mapOptionName = "Gone";
    remembered.m_applyMask = 1;
    remembered.m_recalculateEnhancement = 1;
    remembered.m_baseImagePath = passPath;
    ASSERT_TRUE(remembered.WriteRegistry(plat::HKEY_CURRENT_USER, stickyKey));

    ASSERT_TRUE(app->InitInstance({passPath}));
    auto* view = dynamic_cast<CImageView*>(app->GetMainFrame()->GetActiveView());
    ASSERT_NE(view, nullptr);
    ASSERT_NE(view->GetDocument(), nullptr);
    view->GetDocument()->HasFormulaPalette = 1;

    // Runs the dialog once with the mask file given (none when empty).
    auto run = [&](const plat::Dib* mask, const std::function<void(CProjectionTransformDlg&)>& body) {
        std::remove(msk.c_str());
        if (mask)
            plat::PictureEncoder::EncodeFile(*mask, plat::PictureFormat::bmp, msk);
        bool ran = false;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<CProjectionTransformDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            ran = true;
            body(*dialog);
            dialog->OnCancel();
        });
        app->GetMainFrame()->OnCommand(viewcmd::Reproject);
        EXPECT_TRUE(ran);
    };

    const plat::Dib wide(300, 260, 32), small(100, 100, 8), fitting(300, 260, 8);
    // The base image and the result are chosen in the program's document dialog.
    run(nullptr, [&](CProjectionTransformDlg& dialog) {
        EXPECT_TRUE(testutil::ShowsZoomPictures(&dialog));
        CProjectionTransformDlg::SetBaseImageChooser({});
        CProjectionTransformDlg::SetSavePathChooser({});
        testutil::ExpectDocumentFileDialogs({{[&] { dialog.OnChooseBaseImage(); }, "Choose base image", true},
                                             {[&] { dialog.OnSaveAs(); }, "Save as", false}},
                                            app->m_temporaryPath);
    });
    run(&wide, [&](CProjectionTransformDlg& dialog) {
        // The option that is gone gives way to the first of the list.
        EXPECT_EQ(dialog.MapOptionList()->currentText().toStdString(), "Island");
        // A mask that is not 8-bit cannot be applied.
        EXPECT_FALSE(dialog.ApplyMaskBox()->isEnabled());
        EXPECT_FALSE(dialog.ApplyMaskBox()->isChecked());
        // A formula palette is never recalculated.
        EXPECT_FALSE(dialog.RecalculateBox()->isEnabled());
        EXPECT_FALSE(dialog.RecalculateBox()->isChecked());
        // The remembered base image of another size was dropped without a word.
        EXPECT_FALSE(dialog.m_baseImageAssigned);
        EXPECT_TRUE(boxes.boxes.empty());

        // Chosen again, it is refused with the required size, and the blank images stay.
        CProjectionTransformDlg::SetBaseImageChooser([&](const std::string&, std::string* chosen) {
            *chosen = passPath;
            return true;
        });
        dialog.OnChooseBaseImage();
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text, "The selected base image is not the required size (300 x 260 pixels) so "
                                       "cannot be used with the current map option.");
        EXPECT_FALSE(dialog.m_baseImageAssigned);
        EXPECT_TRUE(dialog.m_blankImagesMade);
        boxes.boxes.clear();

        // Cancelled while reprojecting: the preview stays blank and nothing is left unsaved.
        CTiledImage* before = dialog.Preview()->GetTiledImage();
        ASSERT_NE(before, nullptr);
        const uint32_t pixel = before->GetPixelRGB(150, 130);
        CProjectionTransformDlg::SetProgressHook([](CProgressDlg& progress) { progress.SetCancelled(true); });
        dialog.ReprojectButton()->click();
        CProjectionTransformDlg::SetProgressHook({});
        EXPECT_FALSE(dialog.m_resultPresent);
        EXPECT_FALSE(dialog.m_unsaved);
        ASSERT_NE(dialog.Preview()->GetTiledImage(), nullptr);
        EXPECT_EQ(dialog.Preview()->GetTiledImage()->GetPixelRGB(150, 130), pixel);
    });
    for (const shelltest::TBox& b : boxes.boxes)
        ADD_FAILURE() << b.text;
    // The dialog with a formula palette leaves the setting as it was.
    CProjectionTransformDlgSettings after;
    ASSERT_TRUE(after.ReadRegistry(plat::HKEY_CURRENT_USER, stickyKey));
    EXPECT_EQ(after.m_recalculateEnhancement, 1);

    // An 8-bit mask of another size cannot be applied either; one of the map's size can. The map
    // option's overlays file, which cannot be loaded, is drawn anew for the preview and left as it is.
    const std::string nmf = CMapOptionStore::GetCompanionPath(crd, ".nmf");
    testutil::WriteFileText(nmf, "not a metafile");
    run(&small, [&](CProjectionTransformDlg& dialog) {
        EXPECT_FALSE(dialog.ApplyMaskBox()->isEnabled());
        EXPECT_NE(dialog.Preview()->GetMetafileOverlay(), nullptr);
    });
    EXPECT_EQ(testutil::ReadFileText(nmf), "not a metafile");
    // The mask colour is the program's colour picker, whose shared colours are kept on closing.
    run(&fitting, [&](CProjectionTransformDlg& dialog) {
        EXPECT_TRUE(dialog.ApplyMaskBox()->isEnabled());
        EXPECT_FALSE(dialog.MaskColourPicker()->isEnabled());
        dialog.ApplyMaskBox()->click();
        ASSERT_TRUE(dialog.MaskColourPicker()->isEnabled());
        EXPECT_EQ(dialog.MaskColourPicker()->GetColour(), plat::RGB(0, 128, 0));
        dialog.MaskColourPicker()->SetColour(plat::RGB(200, 10, 30));
        CColourPicker::ColourTable().colours[19] = plat::RGB(1, 2, 3);
    });
    CProjectionTransformDlgSettings masked;
    ASSERT_TRUE(masked.ReadRegistry(plat::HKEY_CURRENT_USER, stickyKey));
    EXPECT_EQ(masked.m_applyMask, 1);
    EXPECT_EQ(masked.m_maskColour, plat::RGB(200, 10, 30));
    {
        plat::HKEY key = nullptr;
        ASSERT_EQ(plat::RegOpenKey(plat::HKEY_CURRENT_USER,
                                   "Software\\Brellin\\Zelk\\Brellin Zelk\\ColorData", &key),
                  plat::ERROR_SUCCESS);
        uint32_t type = 0;
        std::vector<uint8_t> table;
        EXPECT_EQ(plat::RegQueryValue(key, "ColorTable", &type, &table), plat::ERROR_SUCCESS);
        plat::RegCloseKey(key);
        ASSERT_EQ(table.size(), 80u);
        EXPECT_EQ(std::vector<uint8_t>(table.begin() + 76, table.end()), (std::vector<uint8_t>{1, 2, 3, 0}));
    }
    masked.m_applyMask = 0;
    ASSERT_TRUE(masked.WriteRegistry(plat::HKEY_CURRENT_USER, stickyKey));

    // The mask colour is chosen with the program's colour picker, whose drop-down offers the
    // colours every picker shares: loaded from the profile as the dialog opens, saved as it closes.
    TColourTable shared = CColourPicker::DefaultColourTable();
    shared.colours[4] = plat::RGB(1, 2, 3);
    CColourPicker::ColourTable() = shared;
    ASSERT_TRUE(CColourPicker::SaveColourTable());
    CColourPicker::ColourTable() = CColourPicker::DefaultColourTable();
    run(&fitting, [&](CProjectionTransformDlg& dialog) {
        CColourPicker* picker = dialog.MaskColourPicker();
        ASSERT_NE(picker, nullptr);
        if (!dialog.ApplyMaskBox()->isChecked())
            dialog.ApplyMaskBox()->click();
        EXPECT_TRUE(picker->isEnabled());
        QTimer::singleShot(0, [picker] {
            ASSERT_NE(picker->DropDown(), nullptr);
            static_cast<QAbstractButton*>(picker->DropDown()->Swatch(4))->click();
        });
        picker->click();
        EXPECT_EQ(picker->GetColour(), plat::RGB(1, 2, 3));
    });
    CProjectionTransformDlgSettings chosen;
    ASSERT_TRUE(chosen.ReadRegistry(plat::HKEY_CURRENT_USER, stickyKey));
    EXPECT_EQ(chosen.m_maskColour, plat::RGB(1, 2, 3));
    CColourPicker::ColourTable() = CColourPicker::DefaultColourTable();
    ASSERT_TRUE(CColourPicker::LoadColourTable());
    EXPECT_EQ(CColourPicker::ColourTable().colours[4], plat::RGB(1, 2, 3));
    EXPECT_EQ(CColourPicker::ColourTable().ranks[4], 1);

    // Another map option chosen over an unsaved result, then Cancel in the
    // question: the result stays, and so does the option it was made with.
    ASSERT_TRUE(CMapOptionStore::Save(map, "Other", std::string(), &crd));
    run(nullptr, [&](CProjectionTransformDlg& dialog) {
        QComboBox* list = dialog.MapOptionList();
        ASSERT_EQ(list->currentText().toStdString(), "Island");
        dialog.m_unsaved = true;
        boxes.replies = {plat::IDCANCEL};
        list->setCurrentIndex(list->findText("Other"));
        dialog.OnMapOptionChange();
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(list->currentText().toStdString(), "Island");
        EXPECT_EQ(dialog.m_settings.m_mapOptionName, "Island");
        dialog.m_unsaved = false;
        boxes.boxes.clear();
    });
}

} // namespace
