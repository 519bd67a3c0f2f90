#pragma once
// The gestures a user makes over an image preview, as the mouse gives them: a
// drag with the left button held, and the wheel turned with Ctrl held.
#include <QApplication>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>
#include <gtest/gtest.h>

namespace testutil {

inline void SendMouse(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButton button,
                      Qt::MouseButtons buttons)
{
    const QPointF local(at);
    QMouseEvent event(type, local, widget->mapToGlobal(local), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// The mouse comes to from, the left button goes down, the mouse moves to to in
// a few steps and the button comes up there.
inline void DragWithLeftButton(QWidget* widget, QPoint from, QPoint to, int steps = 4)
{
    SendMouse(widget, QEvent::MouseMove, from, Qt::NoButton, Qt::NoButton);
    SendMouse(widget, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    for (int i = 1; i <= steps; ++i)
        SendMouse(widget, QEvent::MouseMove, from + (to - from) * i / steps, Qt::NoButton, Qt::LeftButton);
    SendMouse(widget, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

// One turn of the wheel with Ctrl held: delta 120 is a notch away from the user.
inline void WheelWithCtrl(QWidget* widget, QPoint at, int delta)
{
    SendMouse(widget, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
    const QPointF local(at);
    QWheelEvent event(local, widget->mapToGlobal(local), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
}

// A map preview in pan-and-scroll mode, whose largest magnification is 1 and
// which starts below it: Ctrl and the wheel zoom it about the pointer, and
// once the map is larger than the preview a drag moves the map with the mouse.
// The control is an image control (GetMagnification, GetScrollPosition, the
// image's and the image area's sizes).
template <class ImageControl> void ExpectPanAndCtrlWheelZoom(ImageControl* control)
{
    const QPoint middle(control->width() / 2, control->height() / 2);
    const double fitted = control->GetMagnification();
    ASSERT_LT(fitted, 1.0) << "the map must be larger than the preview";
    WheelWithCtrl(control, middle, 120);
    EXPECT_GT(control->GetMagnification(), fitted);
    for (int i = 0; i < 20 && control->GetMagnification() < 1.0; ++i)
        WheelWithCtrl(control, middle, 120);
    ASSERT_EQ(control->GetMagnification(), 1.0);
    // The map moves with the mouse, towards whichever side it has room on.
    const int roomX = control->GetImageWidth() - control->GetImageAreaWidth();
    const int roomY = control->GetImageHeight() - control->GetImageAreaHeight();
    ASSERT_GE(roomX, 60);
    ASSERT_GE(roomY, 40);
    const auto scrolled = control->GetScrollPosition();
    const int dx = scrolled.x + 30 <= roomX ? 30 : -30, dy = scrolled.y + 20 <= roomY ? 20 : -20;
    DragWithLeftButton(control, middle, middle - QPoint(dx, dy));
    EXPECT_EQ(control->GetScrollPosition().x, scrolled.x + dx);
    EXPECT_EQ(control->GetScrollPosition().y, scrolled.y + dy);
    WheelWithCtrl(control, middle, -120);
    EXPECT_LT(control->GetMagnification(), 1.0);
}

} // namespace testutil
