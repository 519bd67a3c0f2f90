// The image menu's one-value dialogs: Set magnification in the running
// program and the swathe angle's range.
#include "common/TestUtil.h"
#include "core/Registry.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"
#include "shell/SetMagnificationDlg.h"
#include "shell/ShellTestApp.h"
#include "shell/SwatheAngleDlg.h"
#include "views/ImageDocTemplate.h"
#include "views/ImageView.h"
#include "views/ImageViewCommands.h"
#include "views/ImageViewFixture.h"
#include "views/OstrelImageControl.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTimer>
#include <gtest/gtest.h>
#include <set>

namespace {

// Entries 0 to 30 shrink the image and entry i reads 1:(32 - i), so 30 gives 1:2. Entry 31 is
// actual size, and from there entry i reads (i - 30):1, so 46 gives 16:1. That makes 31 + 1 + 15 =
// 47 entries.
TEST(SetMagnification, ListAndValues)
{
    shelltest::App();
    CSetMagnificationDlg d;
    ASSERT_EQ(d.List()->count(), 47);
    EXPECT_EQ(d.List()->itemText(0).toStdString(), "1:32");
    EXPECT_EQ(d.List()->itemText(30).toStdString(), "1:2");
    EXPECT_EQ(d.List()->itemText(31).toStdString(), "1:1 (actual size)");
    EXPECT_EQ(d.List()->itemText(46).toStdString(), "16:1");
    EXPECT_DOUBLE_EQ(CSetMagnificationDlg::MagnificationOf(0), 1.0 / 32);
    EXPECT_DOUBLE_EQ(CSetMagnificationDlg::MagnificationOf(30), 0.5);
    EXPECT_DOUBLE_EQ(CSetMagnificationDlg::MagnificationOf(31), 1.0);
    EXPECT_DOUBLE_EQ(CSetMagnificationDlg::MagnificationOf(46), 16.0);
    // An index outside the list falls back to actual size; -1 is what a combo box reports while
    // nothing is selected.
    EXPECT_DOUBLE_EQ(CSetMagnificationDlg::MagnificationOf(-1), 1.0);
    EXPECT_DOUBLE_EQ(CSetMagnificationDlg::MagnificationOf(47), 1.0);
}

TEST(SwatheAngle, RangeIsCheckedWithoutAnImage)
{
    shelltest::App();
    shelltest::BoxRecorder boxes;
    struct Case {
        const char* text;
        bool accepted;
    };
    // Both ends of the range are accepted. Empty text and text that is no number are refused with
    // the same message as a value out of range.
    const Case cases[] = {{"35", true},     {"70", true}, {"34.99", false},
                          {"70.01", false}, {"", false},  {"abc", false}};
    for (const Case& c : cases) {
        // Emptied for each case, so that a box left from an earlier refusal cannot satisfy the
        // check below.
        boxes.boxes.clear();
        int result = -1;
        // Queued before DoModal, which blocks in its own event loop: the timer fires inside that
        // loop and works the open dialog.
        QTimer::singleShot(0, [&] {
            auto* d = qobject_cast<CSwatheAngleSettingsDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(d, nullptr);
            EXPECT_FALSE(d->IsApplicable());
            d->Edit()->setText(c.text);
            d->OnOK();
            // A refused value leaves the dialog open with its field emptied. It has to be
            // cancelled here, or DoModal would not return.
            if (d->isVisible()) {
                EXPECT_TRUE(d->Edit()->text().isEmpty());
                d->OnCancel();
            }
        });
        CSwatheAngleSettingsDlg d;
        result = d.DoModal();
        EXPECT_EQ(result, c.accepted ? plat::IDOK : plat::IDCANCEL) << c.text;
        EXPECT_EQ(boxes.Saw("The swathe angle must be between 35.0 and 70.0 degrees."), !c.accepted)
            << c.text;
    }
}

TEST(SetMagnificationApp, TheImageMenuCommandSetsTheChosenMagnification)
{
    shelltest::App();
    setenv("HOME", (testutil::ScratchDir() + "/home").c_str(), 1);
    // The wipe comes before the write below, since it deletes the program's whole key tree.
    shelltest::ClearRegistry();
    const uint32_t no = 0; // not a first start: nothing installed for the suites that follow
    ASSERT_EQ(WriteRegistryDword(plat::HKEY_CURRENT_USER, kZelkGeneralKey, "First run", &no), 0);
    shelltest::BoxRecorder boxes;
    const std::string path = ivtest::WriteDocument(testutil::MakeTempDir("mag"), 120, 80, 5, 1.0f);
    auto app = std::make_unique<COstrelApp>();
    app->m_splashDelayMs = 0;
    app->m_updateMimeDatabase = false;
    // Registered before InitInstance, which is given the document's path and needs the template to
    // open it in an image view.
    ASSERT_NE(RegisterImageDocumentTemplate(app->GetDocManager()), nullptr);
    ASSERT_TRUE(app->InitInstance({path}));
    auto* view = dynamic_cast<CImageView*>(app->GetMainFrame()->GetActiveView());
    ASSERT_NE(view, nullptr);
    bool enabled = false;
    app->GetMainFrame()->GetCommandState(viewcmd::SetMagnification, &enabled, nullptr);
    EXPECT_TRUE(enabled);
    // Without its dialog registered the command stays greyed rather than do nothing.
    ASSERT_FALSE(HasImageViewDialog(viewcmd::CreatePaletteProduct));
    app->GetMainFrame()->GetCommandState(viewcmd::CreatePaletteProduct, &enabled, nullptr);
    EXPECT_FALSE(enabled);
    // No item of the image menu is enabled without something to carry it out.
    app->GetMainFrame()->UpdateCommandStates();
    // Collects the command ids rather than failing at the first, so that the message names each
    // one.
    std::set<int> idle;
    for (const auto& [id, action] : app->GetMainFrame()->GetActions())
        if (action->isEnabled() && !app->GetMainFrame()->HasCommandHandler(id))
            idle.insert(id);
    EXPECT_TRUE(idle.empty()) << "enabled without a handler: " << ::testing::PrintToString(idle);

    // A failed ASSERT inside the lambda leaves only the lambda, and a dialog that never opens may
    // leave it without a dialog to find; this flag lets the test body notice.
    bool ran = false;
    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<CSetMagnificationDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        ran = true;
        EXPECT_EQ(d->List()->currentIndex(), CSetMagnificationDlg::kActualSize);
        // One entry past actual size: 32 - 30 = 2, the magnification the view must have
        // afterwards.
        d->List()->setCurrentIndex(32); // "2:1"
        d->OnOK();
    });
    // Returns once the queued lambda has closed the dialog, so the view can be checked straight
    // after.
    app->GetMainFrame()->OnCommand(viewcmd::SetMagnification);
    EXPECT_TRUE(ran);
    EXPECT_DOUBLE_EQ(view->GetControl()->GetMagnification(), 2.0);
    app->GetDocManager().CloseAllDocuments(false);
    app->ExitInstance();
}

} // namespace
