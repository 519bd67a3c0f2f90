/*
 * Tests a progress dialog and the adapter that spreads the work of several parts over its one bar.
 * The fixture shows a plain parent widget; the tests build dialogs on it, drive them directly or
 * through the adapter, and read back the bar, the label and the parent's enabled state. Counter is
 * a target for posted messages, so the number it has handled tells how far a call pumped the
 * queue.
 */
#include "controls/ProgressDlg.h"

#include "ControlsTestApp.h"
#include "platform/gui/Message.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <gtest/gtest.h>

namespace {

// Registered as a message window from construction to destruction. It counts a message whatever
// its number, so handled equals the messages dispatched to it.
class Counter : public QWidget, public plat::MessageTarget {
public:
    Counter() { plat::RegisterWindow(this, this); }
    ~Counter() override { plat::UnregisterWindow(this); }
    plat::LRESULT WindowProc(uint32_t, plat::WPARAM, plat::LPARAM) override
    {
        ++handled;
        return 0;
    }
    int handled = 0;
};

class ProgressDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        guitest::App();
        // Dispatches what an earlier test left queued, so that it does not use up the messages a
        // pump may handle in this one.
        plat::PumpWindowMessages(0);
        main.show();
    }
    // Members are built in the order they are declared and before SetUp runs. A QWidget needs the
    // application object, so main would be built too early without this line.
    bool m_app = (guitest::App(), true); // before any widget member
    QWidget main;
};

TEST_F(ProgressDlgTest, AdapterSharesTheBarBetweenParts)
{
    CProgressDlg dlg(&main);
    dlg.Show(&main, "Export");
    // A position other than 0 gives the check for 0 below something to prove.
    dlg.SetPos(80);
    {
        CProgressDlgProgressNotification n(&dlg, 3);
        EXPECT_EQ(dlg.Bar()->maximum(), 210);
        EXPECT_EQ(dlg.Bar()->value(), 0) << "new work starts with the bar at 0";
        n.SetPart(1);
        // Parts count from 0 and cover 210 / 3 = 70 steps each, so half of part 1 is 70 + 0.5 * 70
        // = 105.
        n.OnProgress(0.5);
        EXPECT_EQ(dlg.Bar()->value(), 105);
        n.NextPart();
        n.OnProgress(1.0);
        EXPECT_EQ(dlg.Bar()->value(), 210);
        // Part 3 would put the bar at 210 + 0.7 * 70 = 259; the position has to stop at the
        // maximum.
        n.NextPart(); // a part beyond the last
        n.OnProgress(0.7);
        EXPECT_EQ(dlg.Bar()->value(), 210);
        EXPECT_FALSE(n.IsCancelled());
    }
    EXPECT_EQ(dlg.Bar()->value(), 0) << "a destroyed adapter puts the bar back";

    CProgressDlgProgressNotification detached(nullptr, 2);
    detached.OnProgress(0.5);
    EXPECT_FALSE(detached.IsCancelled());
    EXPECT_FALSE(detached.SetStatusText("x"));
    EXPECT_EQ(detached.GetLastPosition(), 0);
}

TEST_F(ProgressDlgTest, RepeatedPositionMovesTheBarAndPumpsOnce)
{
    // With a visual style the bar is set one step past its position first.
    struct Case {
        const char* style;
        int sets;
    };
    const QString previous = QApplication::style()->name();
    for (const Case& c : {Case{"Fusion", 2}, Case{"Windows", 1}}) {
        SCOPED_TRACE(c.style);
        QApplication::setStyle(QStyleFactory::create(c.style));
        CProgressDlg dlg(&main);
        dlg.Show(&main);
        CProgressDlgProgressNotification n(&dlg, 1);
        Counter target;
        // Twenty are more than two pumps of five can take, so a second pump would show as ten
        // handled.
        for (int i = 0; i < 20; ++i)
            plat::PostMessage(&target, plat::WM_USER, 0, 0);
        // Read after the adapter is built, because building it already puts the bar to 0.
        const int sets = dlg.GetBarSetCount();
        n.OnProgress(0.5);
        // This lands on the same bar step as 0.5, so it must neither set the bar nor pump again.
        n.OnProgress(0.5001);
        EXPECT_EQ(dlg.GetBarSetCount(), sets + c.sets);
        EXPECT_EQ(target.handled, 5) << "one pump of at most five messages";
        // Fifteen messages for target remain and are pumped while it still exists.
        plat::PumpWindowMessages(0);
    }
    QApplication::setStyle(QStyleFactory::create(previous));
}

TEST_F(ProgressDlgTest, CancelKeepsCancellingTextAndParentIsReEnabled)
{
    ASSERT_TRUE(main.isEnabled());
    {
        CProgressDlg dlg(&main);
        dlg.Show(&main, "Working");
        EXPECT_EQ(dlg.windowTitle().toStdString(), "Working");
        EXPECT_FALSE(main.isEnabled());
        EXPECT_TRUE(dlg.isEnabled());
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_EQ(dlg.Status()->text().toStdString(), "");
        dlg.SetStatusText("Reading frames...");
        EXPECT_EQ(dlg.Status()->text().toStdString(), "Reading frames...");
        EXPECT_FALSE(dlg.PumpAndCheckCancel(true, 5));
        dlg.CancelButton()->click();
        EXPECT_EQ(dlg.Status()->text().toStdString(), "Cancelling...");
        // After Cancel new text is ignored; the working code learns of the cancel from
        // PumpAndCheckCancel.
        dlg.SetStatusText("Writing...");
        EXPECT_EQ(dlg.Status()->text().toStdString(), "Cancelling...");
        EXPECT_TRUE(dlg.PumpAndCheckCancel(true, 5));
        EXPECT_TRUE(dlg.HasWindow()) << "Cancel does not close the window";
        dlg.Show(&main); // a new run clears the flag
        EXPECT_FALSE(dlg.PumpAndCheckCancel(false, 0));
    }
    EXPECT_TRUE(main.isEnabled());

    // The dialog must remember how it found its parent: enabling it regardless at the end would
    // fail here.
    main.setEnabled(false);
    {
        CProgressDlg dlg(&main);
        dlg.Show(&main);
    }
    EXPECT_FALSE(main.isEnabled()) << "a parent disabled before stays disabled";
    main.setEnabled(true);
}

TEST_F(ProgressDlgTest, NeverShownDialogIgnoresCallsAndKeepsItsRange)
{
    CProgressDlg dlg(&main);
    dlg.SetRange(10, 50);
    dlg.SetPos(30);
    dlg.SetStatusText("x");
    EXPECT_EQ(dlg.GetBarSetCount(), 0);
    Counter target;
    plat::PostMessage(&target, plat::WM_USER, 0, 0);
    // Without a window the call returns false and leaves the message queued.
    EXPECT_FALSE(dlg.PumpAndCheckCancel(true, 5));
    EXPECT_EQ(target.handled, 0);
    dlg.Show(&main);
    EXPECT_EQ(dlg.Bar()->minimum(), 10);
    EXPECT_EQ(dlg.Bar()->maximum(), 50);

    // Cancel disabled and pumping off: nothing is dispatched.
    dlg.EnableCancel(false);
    dlg.SetPumpMessages(false);
    EXPECT_FALSE(dlg.CancelButton()->isEnabled());
    EXPECT_FALSE(dlg.PumpAndCheckCancel(true, 5));
    // The message posted before Show is still waiting, so a count of 0 proves that no pump ran.
    EXPECT_EQ(target.handled, 0);
    plat::PumpWindowMessages(0);
}

TEST_F(ProgressDlgTest, HiddenWhileParentIsMinimisedAndBackWithIt)
{
    CProgressDlg dlg(&main);
    main.showMinimized();
    dlg.Show(&main);
    EXPECT_TRUE(dlg.HasWindow());
    EXPECT_FALSE(dlg.isVisible());
    main.showNormal();
    EXPECT_TRUE(dlg.isVisible());
    main.hide();
    EXPECT_FALSE(dlg.isVisible());
    main.show();
    EXPECT_TRUE(dlg.isVisible());
}

} // namespace
