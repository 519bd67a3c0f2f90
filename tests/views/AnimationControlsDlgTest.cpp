/*
 * Drives the animation controls dialog through its buttons and slider and checks what it posts to
 * its notify window, how its widgets react and where the speed labels stand. A Recorder serves as
 * that window: it collects messages in order of arrival, and a test reads the list after Pump has
 * delivered the queue. Widget state is read straight after a click, without pumping. Each test
 * sets up the application before making a widget, which Qt requires.
 */
#include "views/AnimationControlsDlg.h"

#include "controls/ControlsTestApp.h"
#include "platform/gui/Message.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// Keeps what the dialog posts: the message and the value its pointer names.
class Recorder : public QWidget, public plat::MessageTarget {
public:
    // Registering the widget as its own target brings window messages for it into WindowProc,
    // until the destructor ends that.
    Recorder() { plat::RegisterWindow(this, this); }
    ~Recorder() override { plat::UnregisterWindow(this); }
    plat::LRESULT WindowProc(uint32_t message, plat::WPARAM wParam, plat::LPARAM) override
    {
        const void* p = reinterpret_cast<const void*>(uintptr_t(wParam));
        double value = 0;
        // The message decides the type behind the pointer: a double for the speed, an int for the
        // rest, so a message pointing to anything else needs its own branch. Outside the speed
        // message, a null pointer is recorded as 0, just like a pointed-to 0.
        if (message == CAnimationControlsDlg::kSpeedMessage)
            value = *static_cast<const double*>(p);
        else if (p)
            value = *static_cast<const int*>(p);
        posted.push_back({message, value});
        return 0;
    }
    std::vector<std::pair<uint32_t, double>> posted;
};

// Several rounds, so that what a handler queues in one round can still be served in a later one.
void Pump()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        plat::PumpWindowMessages(0);
    }
}

TEST(AnimationControlsDlg, ButtonsPostTheirMessages)
{
    guitest::App();
    // Declared before the dialog and so destroyed after it: the notify window outlives the dialog
    // that posts to it.
    Recorder view;
    CAnimationControlsDlg dlg;
    dlg.SetNotifyWindow(&view);
    struct Case {
        const char* button;
        // One click moves the delay by 1000: from 1000 up to 2000 or down to 0. At 60000 "more",
        // and at 0 "less", must post nothing.
        int startDelay;
        uint32_t message; // 0: nothing posted
        double value;
    } cases[] = {
        {"more", 1000, CAnimationControlsDlg::kLoopDelayMessage, 2000},
        {"more", 60000, 0, 0},
        {"less", 1000, CAnimationControlsDlg::kLoopDelayMessage, 0},
        {"less", 0, 0, 0},
        {"in", 0, CAnimationControlsDlg::kInFrameMessage, 0},
        {"out", 0, CAnimationControlsDlg::kOutFrameMessage, 0},
        {"all", 0, CAnimationControlsDlg::kSelectAllMessage, 0},
        {"remove", 0, CAnimationControlsDlg::kRemoveMessage, 0},
        {"removeSave", 0, CAnimationControlsDlg::kRemoveAndSaveMessage, 0},
    };
    // With looping off "more" is disabled, and click() on a disabled button does nothing.
    dlg.SetLoop(true, true, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        dlg.SetLoopDelay(c.startDelay, true, false);
        view.posted.clear();
        dlg.Button(c.button)->click();
        Pump();
        if (c.message == 0) {
            EXPECT_TRUE(view.posted.empty());
            continue;
        }
        ASSERT_EQ(view.posted.size(), 1u);
        EXPECT_EQ(view.posted[0].first, c.message);
        EXPECT_EQ(view.posted[0].second, c.value);
    }
}

TEST(AnimationControlsDlg, ButtonsArePicturesWithTips)
{
    guitest::App();
    CAnimationControlsDlg dlg;
    const std::pair<const char*, const char*> tips[] = {
        {"in", "Set \"in\" frame"},
        {"out", "Set \"out\" frame"},
        {"all", "Select all frames"},
        {"half", "Set magnification to 1:2"},
        {"full", "Set magnification to 1:1"},
        {"remove", "Remove current frame"},
        {"removeSave", "Remove current frame and save"},
        {"loop", "Switch on looping"},
        {"more", "Increase loop delay"},
        {"less", "Decrease loop delay"},
    };
    for (const auto& [name, tip] : tips) {
        SCOPED_TRACE(name);
        CHotTrackButton* b = dlg.Button(name);
        ASSERT_NE(b, nullptr);
        EXPECT_TRUE(b->text().isEmpty());
        EXPECT_FALSE(b->icon().isNull());
        EXPECT_EQ(b->toolTip(), tip);
        EXPECT_EQ(b->accessibleName(), tip);
    }
}

TEST(AnimationControlsDlg, LoopingSpeedAndMagnification)
{
    guitest::App();
    Recorder view;
    CAnimationControlsDlg dlg;
    dlg.SetNotifyWindow(&view);
    dlg.SetLoop(false, true, false);
    EXPECT_FALSE(dlg.Button("more")->isEnabled());
    EXPECT_FALSE(dlg.DelayText()->isEnabled());
    EXPECT_EQ(dlg.GetLoopIcon(), CAnimationControlsDlg::kLoopOffIcon);
    // Taken before the click, so that a different key afterwards shows the button got another
    // picture.
    const qint64 offPicture = dlg.Button("loop")->icon().cacheKey();
    dlg.Button("loop")->click();
    EXPECT_TRUE(dlg.Button("more")->isEnabled());
    EXPECT_EQ(dlg.Button("loop")->toolTip(), "Switch off looping");
    EXPECT_EQ(dlg.Button("loop")->accessibleName(), "Switch off looping");
    EXPECT_EQ(dlg.GetLoopIcon(), CAnimationControlsDlg::kLoopOnIcon);
    EXPECT_NE(dlg.Button("loop")->icon().cacheKey(), offPicture);
    std::vector<int> ticks;
    for (int v = 25; v <= 475; v += 25)
        ticks.push_back(v);
    EXPECT_EQ(dlg.SpeedSlider()->GetTicks(), ticks);
    EXPECT_EQ(dlg.SpeedSlider()->minimum(), 1);
    EXPECT_EQ(dlg.SpeedSlider()->maximum(), 501);
    // The speed is the position divided by 100: 250 gives 2.5, and the ends 1 and 501 give 0.01
    // and 5.01. The last position here is the value expected of the last message below.
    for (auto [position, speed] : {std::pair{250, 2.5}, {1, 0.01}, {501, 5.01}}) {
        dlg.SpeedSlider()->setValue(position);
        EXPECT_DOUBLE_EQ(dlg.GetSpeed(), speed);
    }
    Pump();
    // One loop message and one for each of the three slider moves; extra messages are tolerated.
    ASSERT_GE(view.posted.size(), 4u);
    EXPECT_EQ(view.posted[0], (std::pair<uint32_t, double>{CAnimationControlsDlg::kLoopMessage, 1}));
    // The value travels by pointer: the last posted speed is what the dialog holds.
    EXPECT_EQ(view.posted.back().first, CAnimationControlsDlg::kSpeedMessage);
    EXPECT_DOUBLE_EQ(view.posted.back().second, 5.01);
    for (const char* button : {"half", "full"}) {
        // Shown again each round, because the previous button hid the dialog.
        dlg.show();
        dlg.Button(button)->click();
        EXPECT_FALSE(dlg.isVisible()) << button;
    }
}

// The speed scale: "x1" to "x5" in order under the slider, each under its own speed's position.
TEST(AnimationControlsDlg, SpeedScaleLabels)
{
    guitest::App();
    CAnimationControlsDlg dlg;
    dlg.resize(400, dlg.sizeHint().height());
    dlg.show();
    QCoreApplication::processEvents();
    CSlimlineSliderControl* slider = dlg.SpeedSlider();
    const QRect along(slider->mapTo(&dlg, QPoint(0, 0)), slider->size());
    int previous = -1;
    for (int factor = 1; factor <= 5; ++factor) {
        const QString text = QString("x%1").arg(factor);
        QLabel* found = nullptr;
        for (QLabel* label : dlg.findChildren<QLabel*>())
            if (label->text() == text)
                found = label;
        ASSERT_NE(found, nullptr) << text.toStdString();
        EXPECT_TRUE(found->isVisible());
        const QRect at(found->mapTo(&dlg, QPoint(0, 0)), found->size());
        EXPECT_GE(at.top(), along.bottom()) << text.toStdString();
        const int centre = at.center().x();
        EXPECT_GT(centre, previous) << text.toStdString();
        previous = centre;
        // Within a label's width of where the slider's range puts that speed.
        const double expected = along.left() + along.width() * (factor * 100 - 1) / 500.0;
        // A speed's position is factor * 100 in a range of 500 steps starting at 1, so "x1"
        // belongs at 99/500 of the slider's width and "x5" at 499/500. The tolerance absorbs what
        // this plain proportion leaves out, such as the handle's own width.
        EXPECT_LE(std::abs(centre - expected), at.width()) << text.toStdString();
    }
}

} // namespace
