// The station marker in the running program: an image that holds the
// station shows it in the program's orange, then in whatever colour the
// application holds, and after the user picks another colour in the
// configuration, in that one.
#include "ImageViewFixture.h"
#include "common/TestUtil.h"
#include "controls/ColourControls.h"
#include "core/Registry.h"
#include "overlays/FeatureOverlay.h"
#include "shell/AppSettings.h"
#include "shell/ConfigDlg.h"
#include "shell/ConfigPages.h"
#include "shell/MainFrame.h"
#include "shell/MainMenu.h"
#include "shell/OstrelApp.h"
#include "shell/ShellTestApp.h"
#include "views/ImageDocTemplate.h"
#include "views/ImageView.h"
#include "views/OstrelImageControl.h"

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QTabWidget>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

using ivtest::CountNear;

TEST(StationMarkerApp, TheStationIsDrawnInTheApplicationsMarkerColour)
{
    shelltest::App();
    setenv("HOME", (testutil::ScratchDir() + "/home").c_str(), 1);
    shelltest::ClearRegistry();
    const uint32_t no = 0;
    ASSERT_EQ(WriteRegistryDword(plat::HKEY_CURRENT_USER, kZelkGeneralKey, "First run", &no), 0);
    shelltest::BoxRecorder boxes;
    const std::string dir = testutil::MakeTempDir("station");
    const std::string path = ivtest::WriteDocument(dir, 300, 200, 5, 1.0f);
    ivtest::AddMapNavigation(path, 300, 200);
    auto app = std::make_unique<COstrelApp>();
    app->m_splashDelayMs = 0;
    app->m_updateMimeDatabase = false;
    ASSERT_NE(RegisterImageDocumentTemplate(app->GetDocManager()), nullptr);
    ASSERT_TRUE(app->InitInstance({path}));
    CMainFrame* frame = app->GetMainFrame();
    auto* view = dynamic_cast<CImageView*>(frame->GetActiveView());
    ASSERT_NE(view, nullptr);
    COSTRELImageControl* control = view->GetControl();
    control->SetMagnification(1.0, false, false, true);

    // The station sits where the image's navigation puts pixel (150, 100);
    // its label is switched off so that only the marker is drawn.
    double latitude = 0, longitude = 0;
    ASSERT_TRUE(view->PixelToLatLon(150, 100, &latitude, &longitude));
    app->m_fixedStationPosition = 1;
    app->m_stationPositionFromFile = 0;
    app->m_heldLatitude = latitude;
    app->m_heldLongitude = longitude;
    app->m_stationMarker->m_labelsEnabled = false;
    ASSERT_TRUE(frame->ObtainStationPosition(true, nullptr));
    frame->UpdateAllDocuments(20, "Redrawing all documents...");
    QCoreApplication::processEvents();

    const auto stationOnScreen = [&] {
        int x = 0, y = 0;
        view->PrepareOrbitNavigation();
        EXPECT_TRUE(view->LatLonToPixel(app->m_stationInUse.latitude, app->m_stationInUse.longitude, &x, &y));
        view->ReleaseOrbitNavigation();
        return control->ImageToClient(x, y, false, true);
    };
    const QRgb orange = qRgb(0xFF, 0xCC, 0x62); // COLORREF 0x62CCFF
    const QRgb magenta = qRgb(0xFF, 0x00, 0xFF);
    QImage shot = control->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const plat::DibPoint at = stationOnScreen();
    EXPECT_GT(CountNear(shot, at, orange, 10), 4);
    EXPECT_EQ(CountNear(shot, at, magenta, 10), 0);

    // The views draw the marker the application holds now, saved or not.
    const QRgb cyan = qRgb(0x00, 0xFF, 0xFF);
    app->m_stationMarker->m_markerColour = plat::RGB(0x00, 0xFF, 0xFF);
    frame->UpdateAllDocuments(20, "Redrawing all documents...");
    QCoreApplication::processEvents();
    shot = control->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_GT(CountNear(shot, at, cyan, 10), 4);
    EXPECT_EQ(CountNear(shot, at, orange, 10), 0);

    // Configuration > Appearance: a magenta marker, drawn at once.
    bool ran = false;
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<CConfigDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        ran = true;
        dlg->Tabs()->setCurrentIndex(CConfigDlg::kAppearance);
        CAppearanceConfigDlg& page = *dlg->AppearancePage();
        EXPECT_EQ(page.m_markerPicker->GetColour(), 0xFFFF00u);
        page.m_markerPicker->SetColour(plat::RGB(0xFF, 0x00, 0xFF));
        dlg->OnOK();
    });
    frame->OnCommand(cmd::Configuration);
    ASSERT_TRUE(ran);
    QCoreApplication::processEvents();
    EXPECT_EQ(app->m_stationMarker->m_markerColour, 0xFF00FFu);
    shot = control->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_GT(CountNear(shot, stationOnScreen(), magenta, 10), 4);
    EXPECT_EQ(CountNear(shot, stationOnScreen(), cyan, 10), 0);

    app->GetDocManager().CloseAllDocuments(false);
    app->ExitInstance();
    // Saved where the next start reads it.
    CFeatureOverlay stored;
    ASSERT_TRUE(
        stored.ReadRegistry(plat::HKEY_CURRENT_USER, std::string(kZelkStickyKey) + "\\Station", true));
    EXPECT_EQ(stored.m_markerColour, 0xFF00FFu);
    EXPECT_TRUE(boxes.boxes.empty());
}

} // namespace
