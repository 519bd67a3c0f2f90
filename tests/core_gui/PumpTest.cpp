/*
 * Checks two window helpers: setting a widget's text only when it differs, and pumping posted
 * messages up to a given count.
 */
#include "core/gui/WindowFunctions.h"
#include "core_gui/DialogTestApp.h"
#include "platform/gui/Message.h"

#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

TEST(PumpTest, WindowTextChangesOnlyWhenItDiffers)
{
    guitest::App();
    QLabel label("Idle");
    QPushButton button("Cancel");
    EXPECT_TRUE(SetWindowTextIfChanged(&label, "Loading", true));
    EXPECT_FALSE(SetWindowTextIfChanged(&label, "Loading", true));
    // Case counts as a difference, so "LOADING" replaces "Loading".
    EXPECT_TRUE(SetWindowTextIfChanged(&label, "LOADING"));
    EXPECT_EQ(label.text().toStdString(), "LOADING");
    EXPECT_TRUE(SetWindowTextIfChanged(&button, "Close"));
    EXPECT_EQ(button.text().toStdString(), "Close");
    EXPECT_FALSE(SetWindowTextIfChanged(nullptr, "x"));
}

TEST(PumpTest, PumpStopsAtItsCount)
{
    guitest::App();
    struct W : QWidget, plat::MessageTarget {
        // Registering the widget as its own target is what brings posted messages to WindowProc;
        // the destructor takes it out again.
        W() { plat::RegisterWindow(this, this); }
        ~W() override { plat::UnregisterWindow(this); }
        plat::LRESULT WindowProc(uint32_t, plat::WPARAM w, plat::LPARAM) override
        {
            ++handled;
            return static_cast<plat::LRESULT>(w);
        }
        int handled = 0;
    } w;
    // Messages left by earlier tests would spoil the counts, so the queue is emptied, and the 0
    // that follows shows that nothing waits.
    PumpMessages(0);
    EXPECT_EQ(PumpMessages(1), 0);
    for (int i = 1; i <= 3; ++i)
        plat::PostMessage(&w, plat::WM_USER + 600, i, 0);
    EXPECT_EQ(PumpMessages(2), 2);
    EXPECT_EQ(w.handled, 2);
    EXPECT_EQ(plat::PendingMessageCount(), 1);
    // The last message is handled, yet the answer is 0, so only the handler's own count shows it.
    EXPECT_EQ(PumpMessages(-1), 0);
    EXPECT_EQ(w.handled, 3);
}

} // namespace
