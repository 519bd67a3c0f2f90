// What the user sees of images navigated without a navigation object (by a station
// projection record or their pass headers) in the running program: the station is drawn
// on the screen and in print, the cursor marker follows the mouse mode, a nudged overlay
// is saved with the image; and the view's magnification and restore commands.
#include "ImageViewFixture.h"
#include "common/TestUtil.h"
#include "documents/ImageDoc.h"
#include "overlays/FeatureOverlay.h"
#include "overlays/gui/OverlaysDlg.h"
#include "platform/base/ByteOrder.h"
#include "platform/gui/RasterCanvas.h"
#include "processing/gui/EnhanceDlg.h"
#include "processing/gui/ImageToolWindows.h"
#include "shell/MainFrame.h"
#include "shell/MainMenu.h"
#include "shell/OstrelApp.h"
#include "shell/SetMagnificationDlg.h"
#include "shell/ShellTestApp.h"
#include "views/ImageDocTemplate.h"
#include "views/ImageView.h"
#include "views/ImageViewCommands.h"
#include "views/OstrelImageControl.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QProgressBar>
#include <QTimer>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <iterator>
#include <vector>

// Apart from the names of the other test files compiled with this one as a unit.
namespace {
namespace image_view_modes_app_test {

namespace {

constexpr int kWidth = 300, kHeight = 200;

using ivtest::CountNear;

// Counts the paints a window receives.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* w) : m_widget(w) { w->installEventFilter(this); }
    ~PaintCounter() override { m_widget->removeEventFilter(this); }
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (o == m_widget && e->type() == QEvent::Paint)
            ++count;
        return false;
    }
    int count = 0;

private:
    QWidget* m_widget;
};

// An HRPT pass image navigated by its pass headers and grid (no navigation object).
void AddPassHeaders(const std::string& path)
{
    const std::string folder = std::filesystem::path(path).parent_path().string();
    testutil::WriteFileBytes(
        folder + "/img.anc",
        std::vector<uint8_t>(CImageDoc::kPassHeaderSize + CImageDoc::kHRPTHeaderSize, 0));
    testutil::WriteFileBytes(folder + "/img.nav", std::vector<uint8_t>(CImageDoc::kNavigationGridSize, 0));
    CImageDefinition d;
    ASSERT_TRUE(d.ReadFromFile(path, true));
    d.ImageType = 1;
    d.AncillaryFile = "img.anc";
    d.NavigationFile = "img.nav";
    ASSERT_TRUE(d.WriteToFile(path, true));
}

// The menu's item of a command.
QAction* MenuItem(CMainFrame* frame, int id)
{
    for (QAction* a : frame->findChildren<QAction*>())
        if (a->data().toInt() == id && qobject_cast<QMenu*>(a->parent()))
            return a;
    return nullptr;
}

class ImageViewModesAppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        shelltest::App();
        setenv("HOME", (testutil::ScratchDir() + "/home").c_str(), 1);
        shelltest::ClearRegistry();
        dir = testutil::MakeTempDir("modes");
        path = ivtest::WriteDocument(dir, kWidth, kHeight, 5, 1.0f);
        app = std::make_unique<COstrelApp>();
        app->m_splashDelayMs = 0;
        app->m_updateMimeDatabase = false;
        ASSERT_NE(RegisterImageDocumentTemplate(app->GetDocManager()), nullptr);
    }
    void TearDown() override
    {
        if (app) {
            app->GetMainFrame() && app->GetDocManager().CloseAllDocuments(false);
            app->ExitInstance();
            app.reset();
        }
    }
    void Start()
    {
        ASSERT_TRUE(app->InitInstance({path}));
        frame = app->GetMainFrame();
        view = dynamic_cast<CImageView*>(frame->GetActiveView());
        ASSERT_NE(view, nullptr);
        control = view->GetControl();
        control->SetMagnification(1.0, false, false, true);
    }
    QImage Shot() const
    {
        QCoreApplication::processEvents();
        return control->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    shelltest::BoxRecorder boxes;
    std::string dir, path;
    std::unique_ptr<COstrelApp> app;
    CMainFrame* frame = nullptr;
    CImageView* view = nullptr;
    COSTRELImageControl* control = nullptr;
};

// An image navigated by a station projection record shows the station, on the screen and
// when drawn for printing.
TEST_F(ImageViewModesAppTest, AProjectionRecordImageShowsTheStationOnScreenAndInPrint)
{
    ivtest::AddProjectionRecord(path, kWidth, kHeight);
    Start();
    CImageDoc* doc = view->GetDocument();
    ASSERT_TRUE(doc->HasNavigation);
    ASSERT_FALSE(doc->Definition.Navigation);
    double latitude = 0, longitude = 0;
    view->PrepareOrbitNavigation();
    ASSERT_TRUE(view->PixelToLatLon(150, 100, &latitude, &longitude));
    view->ReleaseOrbitNavigation();
    app->m_fixedStationPosition = 1;
    app->m_stationPositionFromFile = 0;
    app->m_heldLatitude = latitude;
    app->m_heldLongitude = longitude;
    app->m_stationMarker->m_labelsEnabled = false;
    ASSERT_TRUE(frame->ObtainStationPosition(true, nullptr));
    frame->UpdateAllDocuments(20, "Redrawing all documents...");
    int x = 0, y = 0;
    view->PrepareOrbitNavigation();
    ASSERT_TRUE(view->LatLonToPixel(latitude, longitude, &x, &y));
    view->ReleaseOrbitNavigation();
    EXPECT_NEAR(x, 150, 1);
    EXPECT_NEAR(y, 100, 1);

    const QRgb orange = qRgb(0xFF, 0xCC, 0x62);
    const TImagePoint onScreen = control->ImageToClient(x, y, false, true);
    EXPECT_GT(CountNear(Shot(), {onScreen.x, onScreen.y}, orange, 10), 4);

    plat::RasterCanvas page(kWidth, kHeight);
    ASSERT_TRUE(
        control->DrawToDC(&page, control->GetImageRect(), {0, 0, kWidth, kHeight}, false, false, false));
    page.Flush();
    EXPECT_GT(CountNear(page.GetImage().convertToFormat(QImage::Format_RGB32), {x, y}, orange, 10), 4);
}

// The cursor marker belongs to cursor mode: it goes with the mode and comes back with it;
// while the button holds the point its centre dot is not drawn.
TEST_F(ImageViewModesAppTest, TheCursorMarkerFollowsTheModeAndHidesItsDotWhileHeld)
{
    ivtest::AddProjectionRecord(path, kWidth, kHeight);
    Start();
    frame->SetMouseMode(COSTRELImageControl::modeCursor, false);
    const QImage plain = [&] {
        frame->SetMouseMode(2, false);
        return Shot();
    }();
    frame->SetMouseMode(COSTRELImageControl::modeCursor, false);
    const TImagePoint p = control->ImageToClient(120, 90, false, false);
    const QPoint centre(p.x, p.y), arm(p.x + 10, p.y);

    // Held: the arms are drawn, the centre is not.
    control->OnLButtonDown(MK_LBUTTON, p.x, p.y);
    ASSERT_TRUE(control->IsCursorTracking());
    QImage shot = Shot();
    EXPECT_NE(shot.pixel(arm), plain.pixel(arm));
    EXPECT_EQ(shot.pixel(centre), plain.pixel(centre));
    // Let go: with its dot.
    control->OnLButtonUp(0, p.x, p.y);
    shot = Shot();
    EXPECT_NE(shot.pixel(centre), plain.pixel(centre));
    EXPECT_NE(shot.pixel(arm), plain.pixel(arm));

    // Pan mode: the window is painted again without the marker; cursor mode again: with it.
    PaintCounter paints(control);
    frame->SetMouseMode(2, false);
    QCoreApplication::processEvents();
    EXPECT_GT(paints.count, 0);
    shot = Shot();
    EXPECT_EQ(shot.pixel(arm), plain.pixel(arm));
    EXPECT_EQ(shot.pixel(centre), plain.pixel(centre));
    paints.count = 0;
    frame->SetMouseMode(COSTRELImageControl::modeCursor, false);
    QCoreApplication::processEvents();
    EXPECT_GT(paints.count, 0);
    shot = Shot();
    EXPECT_NE(shot.pixel(arm), plain.pixel(arm));
}

// Nudging the overlay of a pass image that its headers navigate: the offset goes into the
// headers, is saved with the image and is there when it is opened again.
TEST_F(ImageViewModesAppTest, ANudgedPassImageKeepsItsOffsetInItsHeaders)
{
    AddPassHeaders(path);
    Start();
    CImageDoc* doc = view->GetDocument();
    ASSERT_TRUE(doc->HasNavigation);
    ASSERT_FALSE(doc->Definition.Navigation);
    frame->SetMouseMode(COSTRELImageControl::modeNudge, false);
    ASSERT_EQ(control->GetMode(), COSTRELImageControl::modeNudge);
    const TImagePoint from = control->ImageToClient(100, 100, false, false);
    const TImagePoint to = control->ImageToClient(107, 97, false, false);
    control->OnLButtonDown(MK_LBUTTON, from.x, from.y);
    control->OnMouseMove(MK_LBUTTON, to.x, to.y);
    control->OnLButtonUp(0, to.x, to.y);
    EXPECT_EQ(doc->NavigationOffsetX, -7);
    EXPECT_EQ(doc->NavigationOffsetY, 3);
    ASSERT_TRUE(doc->IsModified());
    ASSERT_TRUE(doc->OnSaveDocument(path)) << doc->GetErrorText();

    const std::vector<uint8_t> anc = testutil::ReadFileBytes(dir + "/img.anc");
    ASSERT_EQ(anc.size(), CImageDoc::kPassHeaderSize + CImageDoc::kHRPTHeaderSize);
    const size_t at = CImageDoc::kPassHeaderSize + 8326;
    EXPECT_EQ(std::vector<uint8_t>(anc.begin() + at, anc.begin() + at + 4),
              (std::vector<uint8_t>{0xFF, 0xF9, 0x00, 0x03}));
    app->GetDocManager().CloseAllDocuments(false);
    auto* again = dynamic_cast<CImageDoc*>(app->GetDocManager().OpenDocumentFile(path));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->NavigationOffsetX, -7);
    EXPECT_EQ(again->NavigationOffsetY, 3);
}

// An image navigated by its own records (no navigation object) counts as navigated in the
// image menu: it is centred on the station, and it is not turned or flipped, which would
// leave its positions on the old geometry. The user lock does not hold the nudge and
// profile modes.
TEST_F(ImageViewModesAppTest, AnImageNavigatedByItsRecordsIsNavigatedInTheMenu)
{
    for (const bool headers : {false, true}) {
        SCOPED_TRACE(headers ? "pass headers" : "projection record");
        if (app->GetMainFrame()) {
            TearDown();
            SetUp();
        }
        headers ? AddPassHeaders(path) : ivtest::AddProjectionRecord(path, kWidth, kHeight);
        Start();
        CImageDoc* doc = view->GetDocument();
        ASSERT_TRUE(doc->HasNavigation);
        ASSERT_FALSE(doc->Definition.Navigation);
        double latitude = 0, longitude = 0;
        view->PrepareOrbitNavigation();
        const bool placed = view->PixelToLatLon(150, 100, &latitude, &longitude);
        view->ReleaseOrbitNavigation();
        app->m_fixedStationPosition = 1;
        app->m_stationPositionFromFile = 0;
        app->m_heldLatitude = placed ? latitude : 50;
        app->m_heldLongitude = placed ? longitude : 10;
        ASSERT_TRUE(frame->ObtainStationPosition(true, nullptr));

        const auto enabled = [&](int id) {
            QAction* item = MenuItem(frame, id);
            EXPECT_NE(item, nullptr) << id;
            return item && item->isEnabled();
        };
        frame->UpdateCommandStates();
        EXPECT_TRUE(enabled(viewcmd::CentreOnStation));
        EXPECT_TRUE(enabled(viewcmd::AutoCentreOnStation));
        for (int id : {viewcmd::Rotate90, viewcmd::Rotate180, viewcmd::Rotate270, viewcmd::FlipHorizontal,
                       viewcmd::FlipVertical})
            EXPECT_FALSE(enabled(id)) << id;
        if (placed) {
            boxes.boxes.clear();
            MenuItem(frame, viewcmd::CentreOnStation)->trigger();
            EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text;
        }
        MenuItem(frame, viewcmd::AutoCentreOnStation)->trigger();
        EXPECT_TRUE(doc->Definition.CentreOnStation);

        app->m_lock.locked = true;
        frame->UpdateCommandStates();
        EXPECT_TRUE(enabled(viewcmd::NudgeMode));
        EXPECT_TRUE(enabled(viewcmd::ProfileMode));
        EXPECT_FALSE(enabled(viewcmd::AutoCentreOnStation));
        app->m_lock.locked = false;
    }
}

// A mode that needs a navigated image does not pass on to a plain one: the plain image opened
// next, or brought forward, is panned, and the menu says so.
TEST_F(ImageViewModesAppTest, APlainImageTakesPanningFromAModeItCannotHold)
{
    ivtest::AddProjectionRecord(path, kWidth, kHeight);
    Start();
    QMdiSubWindow* navigatedFrame = frame->MdiArea()->activeSubWindow();
    const auto checked = [&](int id) {
        frame->UpdateCommandStates();
        QAction* item = MenuItem(frame, id);
        EXPECT_NE(item, nullptr) << id;
        return item && item->isChecked();
    };
    for (const int mode : {viewcmd::ProfileMode, viewcmd::NudgeMode}) {
        SCOPED_TRACE(mode);
        frame->MdiArea()->setActiveSubWindow(navigatedFrame);
        MenuItem(frame, mode)->trigger();
        ASSERT_TRUE(checked(mode));
        ASSERT_NE(app->m_mouseMode, 2);
        // Opened next.
        if (frame->MdiArea()->subWindowList().size() == 1) {
            const std::string plainDir = testutil::MakeTempDir("plain");
            ASSERT_NE(
                app->GetDocManager().OpenDocumentFile(ivtest::WriteDocument(plainDir, 120, 80, 5, 1.0f)),
                nullptr);
        } else {
            // Brought forward.
            for (QMdiSubWindow* w : frame->MdiArea()->subWindowList())
                if (w != navigatedFrame)
                    frame->MdiArea()->setActiveSubWindow(w);
        }
        QCoreApplication::processEvents();
        auto* plain = dynamic_cast<CImageView*>(frame->GetActiveView());
        ASSERT_NE(plain, nullptr);
        ASSERT_NE(plain, view);
        EXPECT_EQ(app->m_mouseMode, 2);
        EXPECT_EQ(plain->GetControl()->GetMode(), 2);
        EXPECT_TRUE(checked(viewcmd::PanMode));
        EXPECT_FALSE(checked(mode));
    }
}

// Image > Overlay settings... on an image navigated by its own records: OK draws the legends
// at the new spacing at once.
TEST_F(ImageViewModesAppTest, OverlaySettingsRedrawTheLegendsOfAnImageNavigatedByItsRecords)
{
    ivtest::AddProjectionRecord(path, kWidth, kHeight);
    {
        CImageDefinition d;
        ASSERT_TRUE(d.ReadFromFile(path, true));
        d.OwnOverlays = 1;
        d.Overlays.SetDefaults();
        ASSERT_TRUE(d.WriteToFile(path, true));
    }
    Start();
    CImageDoc* doc = view->GetDocument();
    ASSERT_TRUE(doc->HasNavigation);
    ASSERT_FALSE(doc->Definition.Navigation);
    double chosen = 0;
    bool ran = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<COverlaysDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        ran = true;
        QComboBox* spacing = dialog->MajorSpacing();
        const int other = spacing->currentIndex() == 0 ? 1 : 0;
        spacing->setCurrentIndex(other);
        chosen = std::atof(spacing->itemText(other).toStdString().c_str());
        dialog->OnOK();
    });
    frame->UpdateCommandStates();
    QAction* item = MenuItem(frame, viewcmd::OverlaySettings);
    ASSERT_TRUE(item && item->isEnabled());
    item->trigger();
    ASSERT_TRUE(ran);
    ASSERT_GT(chosen, 0);
    EXPECT_EQ(doc->Definition.Overlays.m_majorSpacing, chosen);
    EXPECT_EQ(control->GetLegendSpacing(), chosen);
}

// Reloading the tile files shows its two passes in the progress pane, a decoded picture's
// in quarters, and an open enhancement window takes the histograms of the new pixels.
TEST_F(ImageViewModesAppTest, AReloadShowsItsPassesAndRefreshesTheEnhanceWindow)
{
    path = ivtest::WriteDocument(dir, 1200, 900, 5, 1.0f);
    Start();
    frame->OnCommand(cmd::Enhance);
    CEnhanceDlg* enhance = frame->GetImageTools()->GetEnhanceDlg();
    ASSERT_TRUE(enhance->HasWindow());
    const auto histogram = [](const TImageEnhancement& e) {
        return std::vector<uint32_t>(std::begin(e.Planes[0].Histogram), std::end(e.Planes[0].Histogram));
    };
    const std::vector<uint32_t> before = histogram(enhance->GetWorkingRecord());
    ASSERT_EQ(before, histogram(view->GetDocument()->Enhancement));

    std::vector<int> shown;
    QProgressBar* pane = frame->GetProgressPane();
    QObject::connect(pane, &QProgressBar::valueChanged, pane, [&shown](int v) { shown.push_back(v); });
    const int range = CMainFrame::kProgressRange;
    // What the pane showed for the source file and for the view file.
    const auto passes = [&] {
        std::array<int, 2> top{-1, -1};
        bool second = false;
        for (int v : shown) {
            if (v >= range / 2)
                second = true;
            if (v > 0)
                top[second] = std::max(top[second], v);
        }
        return top;
    };

    ivtest::WriteTiles(dir, "img", 600, 450);
    ASSERT_TRUE(app->UpdateOpenDocument(view->GetDocument()));
    ASSERT_EQ(control->GetSourceWidth(), 600);
    const std::vector<uint32_t> after = histogram(view->GetDocument()->Enhancement);
    EXPECT_NE(after, before);
    EXPECT_EQ(histogram(enhance->GetWorkingRecord()), after);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), 0);
    EXPECT_EQ(pane->value(), 0);
    std::array<int, 2> top = passes();
    EXPECT_GT(top[0], 0);
    EXPECT_LT(top[0], range / 2);
    EXPECT_GT(top[1], range / 2);
    EXPECT_LE(top[1], range);

    // A picture as the data image: its decoding fills the first quarter of the pane and its tiles
    // the second, then the view file goes on from the half.
    QImage picture(600, 450, QImage::Format_Grayscale8);
    for (int y = 0; y < 450; ++y)
        for (int x = 0; x < 600; ++x)
            picture.scanLine(y)[x] = uchar((x + y) & 255);
    ASSERT_TRUE(picture.save(QString::fromStdString(dir + "/img.png")));
    CImageDefinition d;
    ASSERT_TRUE(d.ReadFromFile(path, true));
    d.DataImageFile = "img.png";
    ASSERT_TRUE(d.WriteToFile(path, true));
    shown.clear();
    ASSERT_TRUE(app->UpdateOpenDocument(view->GetDocument()));
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), 0);
    top = passes();
    EXPECT_GT(top[0], range / 4 + 1);
    EXPECT_GE(top[1], range / 2);
    EXPECT_LE(top[1], range * 3 / 4 + 1);
    // The bar only moves on until it is reset at the end.
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end() - 1));
}

// Set magnification keeps the picture's centre where it was; Restore from original data
// gives the tool windows the restored picture.
TEST_F(ImageViewModesAppTest, SetMagnificationZoomsAboutTheCentreAndRestoreRefreshesTheTools)
{
    path = ivtest::WriteDocument(dir, 1200, 900, 5, 1.0f);
    Start();
    control->ScrollTo(300, 200, false, true, false);
    const plat::WinRect area = control->GetImageArea();
    const auto centre = [&] {
        const plat::DibPoint s = control->GetScrollPosition();
        return control->ScaledToImage(s.x + area.Width() / 2, s.y + area.Height() / 2, true);
    };
    const TImagePoint before = centre();
    bool ran = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<CSetMagnificationDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        ran = true;
        dialog->List()->setCurrentIndex(32); // 2:1
        dialog->OnOK();
    });
    frame->OnCommand(viewcmd::SetMagnification);
    ASSERT_TRUE(ran);
    EXPECT_EQ(control->GetMagnification(), 2.0);
    const TImagePoint after = centre();
    EXPECT_NEAR(after.x, before.x, 1);
    EXPECT_NEAR(after.y, before.y, 1);

    // The enhancement window, with a preset name typed, follows the restored picture.
    frame->OnCommand(cmd::Enhance);
    CEnhanceDlg* enhance = frame->GetImageTools()->GetEnhanceDlg();
    ASSERT_TRUE(enhance->HasWindow());
    enhance->m_presets->setEditText("half typed");
    frame->OnCommand(viewcmd::RestoreOriginal);
    EXPECT_EQ(enhance->m_presets->currentText().toStdString(), "");
}

} // namespace

}  // namespace image_view_modes_app_test
}  // namespace
