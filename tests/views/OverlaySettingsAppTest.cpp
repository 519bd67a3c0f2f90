// Image > Overlay settings... in the running program: what the dialog changes
// is drawn over the image on OK, and Cancel leaves the image as it was.
#include "ImageViewFixture.h"
#include "common/TestUtil.h"
#include "controls/ColourControls.h"
#include "core/Registry.h"
#include "overlays/gui/OverlaysDlg.h"
#include "overlays/gui/OverlaysListCtrl.h"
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
#include <QImage>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Opens the overlay settings dialog through the main frame's command and compares the settings,
// the stored drawing and the pixels on screen before and after. CountColour counts exact matches
// in a grab of the widget, ignoring the top byte, so the grid's colour shows which settings were
// drawn. The dialog is modal, so its steps are queued on a timer before the command is sent. The
// Cancel pass comes first and must leave the yellow grid that the OK pass then turns green.
int CountColour(QWidget* w, QRgb colour)
{
    const QImage image = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += (image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF);
    return n;
}

TEST(OverlaySettingsApp, OkRedrawsWithTheNewSettingsAndCancelUndoes)
{
    shelltest::App();
    setenv("HOME", (testutil::ScratchDir() + "/home").c_str(), 1);
    shelltest::ClearRegistry();
    // Not a first start: its default map options would stay in the data
    // folder that later tests of this process share.
    const uint32_t no = 0;
    ASSERT_EQ(WriteRegistryDword(plat::HKEY_CURRENT_USER, kZelkGeneralKey, "First run", &no), 0);
    shelltest::BoxRecorder boxes;
    const std::string dir = testutil::MakeTempDir("ovs");
    const std::string path = ivtest::WriteDocument(dir, 300, 200, 5, 1.0f);
    // The callback adjusts the definition that goes with the navigation. Removing the overlays
    // that SetDefaults may add leaves the major grid as the one thing to draw, so counting its
    // colour is meaningful.
    ivtest::AddMapNavigation(path, 300, 200, [](CImageDefinition& d) {
        d.OwnOverlays = 1;
        d.Overlays.SetDefaults();
        d.Overlays.RemoveAllOverlays();
        d.Overlays.m_majorGrid = true;
        d.Overlays.m_minorGrid = false;
        d.Overlays.m_majorColour = plat::RGB(255, 255, 0);
    });
    auto app = std::make_unique<COstrelApp>();
    app->m_splashDelayMs = 0;
    app->m_updateMimeDatabase = false;
    ASSERT_NE(RegisterImageDocumentTemplate(app->GetDocManager()), nullptr);
    ASSERT_TRUE(app->InitInstance({path}));
    auto* view = dynamic_cast<CImageView*>(app->GetMainFrame()->GetActiveView());
    ASSERT_NE(view, nullptr);
    CImageDoc* doc = view->GetDocument();
    bool enabled = false, checked = false;
    ASSERT_TRUE(view->GetCommandState(viewcmd::OverlaySettings, &enabled, &checked));
    ASSERT_TRUE(enabled);
    view->RedrawOverlays();
    QCoreApplication::processEvents();
    const QRgb yellow = qRgb(255, 255, 0), green = qRgb(0, 255, 0);
    ASSERT_GT(CountColour(view->GetControl(), yellow), 50) << "the grid is drawn in its colour";
    // With no green at the start, green found later must come from the dialog.
    ASSERT_EQ(CountColour(view->GetControl(), green), 0);
    // A copy, not a reference, so it still holds the old bytes if the document redraws its
    // overlays.
    const std::vector<uint8_t> before = doc->OverlayMetafileBits;

    // Cancel after a confirmed factory reset and a colour change: nothing changes.
    bool ran = false;
    // The timer must be set before OnCommand, which does not return until the dialog closes; the
    // lambda runs inside the dialog's own event loop. Capturing by reference works because the
    // locals outlive that call.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<COverlaysDlg*>(QApplication::activeModalWidget());
        // A fatal assertion leaves only this lambda, so the flag checked after the command tells
        // the test body whether the steps ran.
        ASSERT_NE(dialog, nullptr);
        ran = true;
        EXPECT_FALSE(dialog->Button(COverlaysDlg::idResetDefaults)->isHidden());
        dialog->OnResetToFactoryDefaults();
        dialog->MajorColour()->SetColour(plat::RGB(0, 255, 0));
        dialog->OnCancel();
    });
    app->GetMainFrame()->OnCommand(viewcmd::OverlaySettings);
    ASSERT_TRUE(ran);
    EXPECT_EQ(doc->Definition.Overlays.m_majorColour, plat::RGB(255, 255, 0));
    // Still zero, so nothing from the factory reset reached the document.
    EXPECT_EQ(doc->Definition.Overlays.GetOverlayCount(), 0u);
    EXPECT_EQ(doc->OverlayMetafileBits, before);

    // OK with a green major grid: the image shows it at once.
    ran = false;
    // Cleared so that the modified state checked below can only come from this OK.
    doc->SetModifiedFlag(false);
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<COverlaysDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        ran = true;
        EXPECT_TRUE(dialog->MajorCheck()->isChecked());
        // An empty list shows that the dialog started from the document's settings again, not from
        // the cancelled reset.
        EXPECT_EQ(dialog->List()->rowCount(), 0);
        dialog->MajorColour()->SetColour(plat::RGB(0, 255, 0));
        dialog->OnOK();
    });
    app->GetMainFrame()->OnCommand(viewcmd::OverlaySettings);
    ASSERT_TRUE(ran);
    EXPECT_EQ(doc->Definition.Overlays.m_majorColour, plat::RGB(0, 255, 0));
    EXPECT_TRUE(doc->IsModified());
    // Lets pending repaints run before the pixels are counted.
    QCoreApplication::processEvents();
    EXPECT_GT(CountColour(view->GetControl(), green), 50);
    // No yellow may remain: the old grid has to be gone, not merely drawn over in part.
    EXPECT_EQ(CountColour(view->GetControl(), yellow), 0);

    app->GetDocManager().CloseAllDocuments(false);
    app->ExitInstance();
}

} // namespace
