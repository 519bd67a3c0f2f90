// The image menu's one-value dialogs and the calibration editor: Set
// magnification in the running program, the swathe angle's range, and PRT
// edits spreading across a NOAA set's thermal planes.
#include "ImageViewFixture.h"
#include "calibration/HRPTCalibration.h"
#include "common/TestUtil.h"
#include "core/Registry.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"
#include "shell/SetMagnificationDlg.h"
#include "shell/ShellTestApp.h"
#include "views/CalibrationEditorDlg.h"
#include "views/ImageDocTemplate.h"
#include "views/ImageView.h"
#include "views/ImageViewCommands.h"
#include "views/OstrelImageControl.h"
#include "views/SwatheAngleDlg.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <gtest/gtest.h>
#include <set>

namespace {

// Checks small dialogs without a user at the screen. Modal ones are answered from a zero-delay
// timer queued before the call that opens them: that call blocks, and its own event loop then runs
// the lambda, which finds the dialog as the active modal widget. The calibration editor is created
// modeless and driven by direct calls until DestroyWindow. Each test calls shelltest::App() before
// it builds a widget, since Qt widgets need an application object. The last test starts a whole
// COstrelApp and goes through the menu command.
TEST(SetMagnification, ListAndValues)
{
    shelltest::App();
    CSetMagnificationDlg d;
    // 31 reductions (indices 0 to 30), actual size at 31 and 15 enlargements (32 to 46). Below 31
    // the factor is 1/(32 - index), so index 30 gives 1/2; above it the factor is index - 30, so
    // index 46 gives 16.
    ASSERT_EQ(d.List()->count(), 47);
    EXPECT_EQ(d.List()->itemText(0).toStdString(), "1:32");
    EXPECT_EQ(d.List()->itemText(30).toStdString(), "1:2");
    EXPECT_EQ(d.List()->itemText(31).toStdString(), "1:1 (actual size)");
    EXPECT_EQ(d.List()->itemText(46).toStdString(), "16:1");
    EXPECT_DOUBLE_EQ(CSetMagnificationDlg::MagnificationOf(0), 1.0 / 32);
    EXPECT_DOUBLE_EQ(CSetMagnificationDlg::MagnificationOf(30), 0.5);
    EXPECT_DOUBLE_EQ(CSetMagnificationDlg::MagnificationOf(31), 1.0);
    EXPECT_DOUBLE_EQ(CSetMagnificationDlg::MagnificationOf(46), 16.0);
    // Indices just outside the list fall back to actual size; -1 is what a combo box reports when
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
    // Both limits are themselves accepted. An empty field and text that is no number must be
    // refused with the same message as a value out of range.
    const Case cases[] = {{"35", true},     {"70", true}, {"34.99", false},
                          {"70.01", false}, {"", false},  {"abc", false}};
    for (const Case& c : cases) {
        // Cleared for each case, or the message of an earlier refusal would count for this one.
        boxes.boxes.clear();
        int result = -1;
        QTimer::singleShot(0, [&] {
            auto* d = qobject_cast<CSwatheAngleSettingsDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(d, nullptr);
            EXPECT_FALSE(d->IsApplicable());
            d->Edit()->setText(c.text);
            d->OnOK();
            // A refused value leaves the dialog open with its field emptied. It has to be
            // cancelled here, or DoModal would not return; an accepted value has already closed
            // it.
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

TEST(CalibrationEditorDlg, PRTEditOfAThermalPlaneReachesEveryPlaneAndCancelKeepsTheSource)
{
    shelltest::App();
    CCalibrationArray source;
    // Planes 0 and 1 are visible, 2 to 4 infrared.
    for (int i = 0; i < 5; ++i) {
        auto c = std::make_unique<CHRPTKLMCalibration>();
        c->SetChannelIndex(i);
        c->SetPlaneKind(i < 2 ? kPlaneVisible : kPlaneInfrared);
        source.SetAt(i, std::move(c));
    }
    source.SetAt(5, nullptr);
    CCalibrationEditorDlg d(&source);
    ASSERT_TRUE(d.Create(nullptr));
    ASSERT_GE(d.PlaneBox()->count(), 5);
    // The middle one of the three thermal planes, so the edit has to reach a plane before it and
    // one after it.
    d.PlaneBox()->setCurrentIndex(3);
    d.OnPlaneChanged();
    QTableWidget* grid = d.Grid();
    // The row is looked up by its label, so the test does not depend on the order of the grid's
    // rows; -1 means the label was not found.
    int prtRow = -1;
    for (int r = 0; r < grid->rowCount(); ++r)
        if (grid->item(r, 0) && grid->item(r, 0)->text() == "PRT-1 coefficients:")
            prtRow = r;
    ASSERT_GE(prtRow, 0);
    grid->setItem(prtRow, 1, new QTableWidgetItem("276.5"));
    d.PlaneBox()->setCurrentIndex(0); // switching planes reads the grid
    d.OnPlaneChanged();

    CCalibrationArray edited;
    ASSERT_TRUE(d.GetCalibrations(&edited));
    // Starts at 2, the first thermal plane; the visible planes are not checked.
    for (int i = 2; i < 5; ++i) {
        auto* c = dynamic_cast<CBaseAVHRRCalibration*>(edited.Lookup(i));
        ASSERT_NE(c, nullptr);
        EXPECT_FLOAT_EQ(c->GetThermalCoefficients().prt[0], 276.5f) << i;
    }
    // The caller's set changes only when it takes the copy back.
    EXPECT_FLOAT_EQ(dynamic_cast<CBaseAVHRRCalibration*>(source.Lookup(2))->GetThermalCoefficients().prt[0],
                    0.0f);
    d.DestroyWindow();
}

TEST(CalibrationEditorDlg, PlaneNamesAndTheNoteOfAPlaneWithoutConstants)
{
    shelltest::App();
    CCalibrationArray source;
    auto visible = std::make_unique<CHRPTKLMCalibration>();
    visible->SetChannelIndex(0);
    visible->SetPlaneKind(kPlaneVisible);
    source.SetAt(0, std::move(visible));
    CImageDefinition d;
    ivtest::AddInfraredCalibration(d);
    // A copy, because SetAt takes over the object it is given while the definition keeps its own.
    auto linear = DuplicateCalibration(d.Calibrations.Lookup(0));
    ASSERT_NE(linear, nullptr);
    linear->SetPlaneKind(kPlaneNone);
    source.SetAt(1, std::move(linear));
    auto third = std::make_unique<CHRPTKLMCalibration>();
    third->SetChannelIndex(3);
    third->SetPlaneKind(kPlaneInfrared);
    // Read before the move below, which leaves the pointer empty.
    const std::string thirdName = third->GetPlaneKindName();
    source.SetAt(3, std::move(third));
    CCalibrationEditorDlg e(&source);
    ASSERT_TRUE(e.Create(nullptr));
    // Slot 2 was never filled, yet it is listed because slot 3 is: the box runs up to the highest
    // plane. A calibration of no kind shows its one-based number instead, so slot 1 reads "2".
    ASSERT_EQ(e.PlaneBox()->count(), 4);
    EXPECT_EQ(e.PlaneBox()->itemText(1).toStdString(), "2");
    EXPECT_EQ(e.PlaneBox()->itemText(2).toStdString(), "(none)");
    EXPECT_EQ(e.PlaneBox()->itemText(3).toStdString(), thirdName);
    EXPECT_TRUE(e.ImportButton()->isEnabled());
    e.PlaneBox()->setCurrentIndex(1);
    e.OnPlaneChanged();
    EXPECT_FALSE(e.ImportButton()->isEnabled());
    EXPECT_FALSE(e.ExportButton()->isEnabled());
    // isHidden() asks whether the note itself was hidden, whereas isVisible() would also need its
    // window to be on screen.
    EXPECT_FALSE(e.Note()->isHidden());
    e.DestroyWindow();
}

TEST(SetMagnificationApp, TheImageMenuCommandSetsTheChosenMagnification)
{
    shelltest::App();
    setenv("HOME", (testutil::ScratchDir() + "/home").c_str(), 1);
    shelltest::ClearRegistry();
    const uint32_t no = 0; // not a first start: nothing installed for the suites that follow
    ASSERT_EQ(WriteRegistryDword(plat::HKEY_CURRENT_USER, kZelkGeneralKey, "First run", &no), 0);
    shelltest::BoxRecorder boxes;
    const std::string path = ivtest::WriteDocument(testutil::MakeTempDir("mag"), 120, 80, 5, 1.0f);
    auto app = std::make_unique<COstrelApp>();
    app->m_splashDelayMs = 0;
    app->m_updateMimeDatabase = false;
    // Has to come before InitInstance, which opens the document passed to it.
    ASSERT_NE(RegisterImageDocumentTemplate(app->GetDocManager()), nullptr);
    ASSERT_TRUE(app->InitInstance({path}));
    auto* view = dynamic_cast<CImageView*>(app->GetMainFrame()->GetActiveView());
    ASSERT_NE(view, nullptr);
    bool enabled = false;
    app->GetMainFrame()->GetCommandState(viewcmd::SetMagnification, &enabled, nullptr);
    EXPECT_TRUE(enabled);
    // Without its dialog registered the command stays greyed rather than do nothing.
    ASSERT_FALSE(HasImageViewDialog(viewcmd::CreatePaletteProduct));
    // The flag is still true from the query above, so a false afterwards must come from this call.
    app->GetMainFrame()->GetCommandState(viewcmd::CreatePaletteProduct, &enabled, nullptr);
    EXPECT_FALSE(enabled);
    // No item of the image menu is enabled without something to carry it out.
    app->GetMainFrame()->UpdateCommandStates();
    // Gathered in a set so that one failure prints all the offending ids, not just the first.
    std::set<int> idle;
    for (const auto& [id, action] : app->GetMainFrame()->GetActions())
        if (action->isEnabled() && !app->GetMainFrame()->HasCommandHandler(id))
            idle.insert(id);
    EXPECT_TRUE(idle.empty()) << "enabled without a handler: " << ::testing::PrintToString(idle);

    // A failed ASSERT inside the lambda leaves only the lambda; this flag shows the test that the
    // dialog really appeared.
    bool ran = false;
    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<CSetMagnificationDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        ran = true;
        EXPECT_EQ(d->List()->currentIndex(), CSetMagnificationDlg::kActualSize);
        d->List()->setCurrentIndex(32); // "2:1"
        d->OnOK();
    });
    app->GetMainFrame()->OnCommand(viewcmd::SetMagnification);
    EXPECT_TRUE(ran);
    // Index 32 gives 32 - 30 = 2.0. Read before the documents are closed, while the view still
    // exists.
    EXPECT_DOUBLE_EQ(view->GetControl()->GetMagnification(), 2.0);
    app->GetDocManager().CloseAllDocuments(false);
    app->ExitInstance();
}

} // namespace
