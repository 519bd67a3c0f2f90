// Mouse modes, selection, auto-scroll and the numbered reports.
#include "ViewsFixture.h"

#include "platform/gui/Message.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMouseEvent>
#include <QThread>
#include <QWheelEvent>
#include <vector>

// Apart from the names of the other test files compiled with this one as a unit.
namespace {
namespace image_control_interaction_test {

namespace {

class InteractionTest : public ImageControlFixture {
protected:
    void Load(int w, int h) { ASSERT_TRUE(control->SetPicture(Pattern(w, h), true, true, false, false)); }

    void Mouse(QEvent::Type type, int x, int y, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        const QPointF local(x, y);
        QMouseEvent e(type, local, control->mapToGlobal(local), button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(control, &e);
    }
    void Press(int x, int y) { Mouse(QEvent::MouseButtonPress, x, y, Qt::LeftButton, Qt::LeftButton); }
    void Drag(int x, int y) { Mouse(QEvent::MouseMove, x, y, Qt::NoButton, Qt::LeftButton); }
    void Hover(int x, int y) { Mouse(QEvent::MouseMove, x, y, Qt::NoButton, Qt::NoButton); }
    void Release(int x, int y) { Mouse(QEvent::MouseButtonRelease, x, y, Qt::LeftButton, Qt::NoButton); }
    static void Pump()
    {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            plat::PumpWindowMessages(0);
        }
    }
};

TEST(HitRect, ZonesOfTheBands)
{
    THitRect h;
    h.rect = {0, 0, 100, 100};
    struct Case {
        int x, y, zone;
    };
    for (const Case& c : {Case{0, 0, 1}, Case{50, 2, 2}, Case{97, 3, 3}, Case{99, 50, 4}, Case{99, 99, 5},
                          Case{50, 96, 6}, Case{0, 99, 7}, Case{3, 50, 8}, Case{50, 50, 9}, Case{100, 50, 0},
                          Case{50, 100, 0}, Case{-1, 50, 0}})
        EXPECT_EQ(h.HitTest(c.x, c.y), c.zone) << c.x << "," << c.y;
    h.rect = {0, 0, 10, 10};
    EXPECT_EQ(h.HitTest(5, 5), 1); // the top and left bands win where bands overlap
    h.SetBand(2);
    EXPECT_EQ(h.HitTest(5, 5), 9);
}

TEST_F(InteractionTest, SelectionLimitsBoundsAndGrid)
{
    Load(200, 150);
    control->SetSelectionBounds(0, 0, 100, 100);
    control->SetSelectionSizeLimits(0, 0, 20, 20);
    control->SetSelectionRect(50, 50, 10, 10, false);
    EXPECT_EQ(control->GetSelectionRect(), (plat::WinRect{30, 30, 50, 50}));
    EXPECT_EQ(control->GetSelectionAnchor().x, 50);
    EXPECT_EQ(control->GetSelectionEnd().x, 30);
    EXPECT_EQ(control->GetSelectionEnd().y, 30);

    control->SetSelectionSizeLimits(0, 0, 100, 100);
    control->SetSelectionRect(90, 10, 130, 30, false);
    EXPECT_EQ(control->GetSelectionRect(), (plat::WinRect{60, 10, 100, 30})); // moved, not cut

    control->SetGridStep(8);
    control->SetSelectionRect(13, 13, 29, 29, false);
    EXPECT_EQ(control->GetSelectionRect(), (plat::WinRect{8, 8, 24, 24}));
    // A step below 1 would divide by zero in the snap; it counts as 1.
    for (int step : {0, -3}) {
        control->SetGridStep(step);
        control->SetSelectionRect(13, 14, 29, 31, false);
        EXPECT_EQ(control->GetSelectionRect(), (plat::WinRect{13, 14, 29, 31})) << step;
    }
    // The limits follow narrower bounds.
    control->SetSelectionBounds(10, 10, 40, 200);
    EXPECT_EQ(control->GetSelectionSizeLimits(), (plat::WinRect{0, 0, 30, 100}));
    EXPECT_EQ(control->GetSelectionBounds(), (plat::WinRect{10, 10, 40, 150}));
    control->ClearSelection(true);
    EXPECT_TRUE(control->GetSelectionRect().IsEmpty());
}

TEST_F(InteractionTest, ModesAndTheirHooks)
{
    Load(300, 300);
    EXPECT_TRUE(control->SetMode(1000));
    EXPECT_EQ(control->GetMode(), 1000);

    class Picky : public CImageControl {
    public:
        using CImageControl::CImageControl;
        bool OnSetMode(int mode) override { return mode < 1000; }
    } picky(host.get());
    ASSERT_TRUE(picky.Initialise(folder));
    EXPECT_FALSE(picky.SetMode(1000));
    EXPECT_EQ(picky.GetMode(), 0);

    // A double click in magnifying mode acts as a second press.
    control->SetMode(CImageControl::modeMagnify);
    Press(20, 20);
    Release(20, 20);
    Mouse(QEvent::MouseButtonDblClick, 20, 20, Qt::LeftButton, Qt::LeftButton);
    Release(20, 20);
    EXPECT_EQ(control->GetMagnification(), 3.0);
    Mouse(QEvent::MouseButtonPress, 20, 20, Qt::RightButton, Qt::RightButton);
    EXPECT_EQ(control->GetMagnification(), 2.0);
    Mouse(QEvent::MouseButtonPress, 20, 20, Qt::MiddleButton, Qt::MiddleButton);
    EXPECT_EQ(control->GetMagnification(), 1.0);
}

// A user drags a selection, hovers its edge, and drags the edge.
TEST_F(InteractionTest, DraggingASelectionThroughTheMouse)
{
    Load(300, 300);
    control->SetMagnification(2.0, true, false, false);
    control->SetMode(CImageControl::modeSelect);
    Hover(10, 10);
    EXPECT_TRUE(control->HasCapture());
    Press(10, 10);
    EXPECT_TRUE(control->IsSelecting());
    Drag(41, 31);
    Release(41, 31);
    // The end snaps to the nearest pixel corner: (41 + 1) / 2 and (31 + 1) / 2.
    EXPECT_EQ(control->GetSelectionRect(), (plat::WinRect{5, 5, 21, 16}));
    EXPECT_FALSE(control->IsSelecting());

    Hover(40, 20); // on the right edge of the frame (client 10 .. 41)
    EXPECT_EQ(control->GetGrabbedZone(), 4);
    EXPECT_EQ(control->cursor().shape(), Qt::SizeHorCursor);
    Press(40, 20);
    Drag(60, 20);
    Release(60, 20);
    EXPECT_EQ(control->GetSelectionRect(), (plat::WinRect{5, 5, 31, 16}));

    Hover(30, 24); // inside: the whole selection moves
    EXPECT_EQ(control->GetGrabbedZone(), 9);
    Press(30, 24);
    Drag(50, 44);
    Release(50, 44);
    EXPECT_EQ(control->GetSelectionRect(), (plat::WinRect{15, 15, 41, 26}));

    // Pan mode: the image follows the mouse.
    control->SetMode(CImageControl::modePan);
    Hover(100, 50);
    Press(100, 50);
    Drag(60, 30);
    EXPECT_EQ(control->GetScrollPosition().x, 40);
    EXPECT_EQ(control->GetScrollPosition().y, 20);
    Release(60, 30);
}

TEST_F(InteractionTest, TheWheelScrollsAndTheReportsFollow)
{
    control->ShowScrollBars(true, false);
    Load(1000, 1000);
    QLabel y;
    control->SetReport(&y, 10, "%d", false);
    auto wheel = [&](int x, int yy, int delta) {
        const QPointF local(x, yy);
        QWheelEvent e(local, control->mapToGlobal(local), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(control, &e);
    };
    Hover(20, 20);
    wheel(20, 20, -120); // one notch down: 120 scaled pixels
    EXPECT_EQ(control->GetScrollPosition().y, 120);
    EXPECT_EQ(control->GetScrollPosition().x, 0);
    Pump(); // the posted move brings the read-out up to date
    EXPECT_EQ(y.text().toStdString(), "140");
    // Over the horizontal bar's strip the wheel scrolls sideways.
    wheel(50, control->GetImageArea().bottom + 2, -240);
    EXPECT_EQ(control->GetScrollPosition().x, 240);
    EXPECT_EQ(control->GetScrollPosition().y, 120);
    wheel(20, 20, 1000);
    EXPECT_EQ(control->GetScrollPosition().y, 0);
}

TEST_F(InteractionTest, AutoScrollStepsByBand)
{
    Load(2000, 2000);
    control->SetMode(CImageControl::modeSelect);
    // The test's own ticks drive the scroll: the real timer, armed at each step, is due only
    // after a day, which no run reaches however loaded its machine.
    const int interval = control->GetAutoScrollInterval();
    constexpr int kDay = 24 * 3600 * 1000;
    control->SetAutoScrollInterval(kDay);
    EXPECT_EQ(control->GetAutoScrollBands().x, -20);
    EXPECT_EQ(control->GetInnerAutoScrollRect().rect, (plat::WinRect{20, 20, 180, 80}));
    Hover(50, 50);
    Press(50, 50);
    // 30 pixels inside the right edge: between 20 and 40 inside, 10 per tick.
    Drag(170, 50);
    EXPECT_EQ(control->GetScrollPosition().x, 10);
    EXPECT_TRUE(control->IsAutoScrolling());
    control->OnTimer(CImageControl::kAutoScrollTimer);
    EXPECT_EQ(control->GetScrollPosition().x, 20);
    // Outside the area (10 pixels beyond the right edge): 50 per tick, also up-left corner.
    Drag(210, 50);
    EXPECT_EQ(control->GetScrollPosition().x, 20); // the running timer decides
    control->OnTimer(CImageControl::kAutoScrollTimer);
    EXPECT_EQ(control->GetScrollPosition().x, 70);
    Pump();
    Drag(10, 10);
    control->OnTimer(CImageControl::kAutoScrollTimer);
    EXPECT_EQ(control->GetScrollPosition().x, 20);
    EXPECT_EQ(control->GetScrollPosition().y, 0);
    Pump(); // the tick's own mouse move
    // The selection followed the scrolled image.
    EXPECT_EQ(control->GetSelectionRect().left, 30);
    // Until the limit.
    Drag(250, 120);
    for (int i = 0; i < 100; ++i)
        control->OnTimer(CImageControl::kAutoScrollTimer);
    EXPECT_EQ(control->GetScrollPosition().x, 2000 - 200);
    EXPECT_EQ(control->GetScrollPosition().y, 2000 - 100);
    Release(250, 120);
    EXPECT_FALSE(control->IsAutoScrolling());
    // A real tick arrives by itself after the interval; the one it arms is a day away again.
    control->SetAutoScrollInterval(interval);
    Press(150, 50);
    control->ScrollTo(500, 500, true, false, true);
    Drag(195, 50);
    control->SetAutoScrollInterval(kDay);
    const int after = control->GetScrollPosition().x;
    EXPECT_EQ(after, 550);
    // The bound only stops a hang.
    QElapsedTimer waited;
    waited.start();
    while (control->GetScrollPosition().x == after && waited.elapsed() < 120000) {
        QThread::msleep(5);
        Pump();
    }
    EXPECT_EQ(control->GetScrollPosition().x, 600);
    Release(195, 50);
}

struct Recorder : plat::MessageTarget {
    std::vector<std::pair<plat::WPARAM, plat::LPARAM>> posts;
    plat::LRESULT WindowProc(uint32_t message, plat::WPARAM w, plat::LPARAM l) override
    {
        if (message == CImageControl::kReportMessage)
            posts.emplace_back(w, l);
        return 0;
    }
};

TEST_F(InteractionTest, ReportsReachTheOwnerWithTheirValues)
{
    std::vector<std::unique_ptr<QLabel>> labels;
    const char* formats[] = {"%d", "%d", "%.2f", "%.0f", "%d", "%d", "%d", "%d", "%d", "%d", "%d", "%d", "%d"};
    for (int id = 0; id <= 12; ++id) {
        labels.push_back(std::make_unique<QLabel>());
        control->SetReport(labels.back().get(), id, formats[id], false);
    }
    auto text = [&](int id) { return labels[size_t(id)]->text().toStdString(); };
    Load(300, 200);
    EXPECT_EQ(text(0), "300");
    EXPECT_EQ(text(1), "200");
    control->SetMagnification(0.5, true, false, false);
    control->SetMode(CImageControl::modeMagnify);
    EXPECT_EQ(text(2), "0.50");
    EXPECT_EQ(text(3), "50");
    EXPECT_EQ(control->FormatReport(3, "%.0f"), "50");
    control->SetMagnification(2.0, true, false, false);
    control->SetMode(CImageControl::modeSelect);
    control->SetSelectionTransform(100.0, 10.0, 2.0, 0.5, 4.0, 1.0, false);
    control->SetSelectionRect(10, 20, 50, 60, false);
    EXPECT_EQ(text(4), "120");  // 100 + 10 x 2
    EXPECT_EQ(text(5), "20");   // 10 + 20 x 0.5
    EXPECT_EQ(text(6), "20");   // 40 x 2 / 4
    EXPECT_EQ(text(7), "20");   // 40 x 0.5
    EXPECT_EQ(text(8), "1");
    Hover(31, 21);
    EXPECT_EQ(text(9), "15");
    EXPECT_EQ(text(10), "10");
    control->ScrollTo(33, 44, true, false, true);
    EXPECT_EQ(text(11), "33");
    EXPECT_EQ(text(12), "44");
    Hover(-5, 50); // off the image area: the capture ends and 9, 10 go empty
    EXPECT_FALSE(control->HasCapture());
    EXPECT_EQ(text(9), "");
    EXPECT_EQ(text(10), "");

    // With a notification window the reports are posted, for registered ids only.
    QWidget owner;
    Recorder recorder;
    plat::RegisterWindow(&owner, &recorder);
    control->SetNotifyWindow(&owner);
    control->RemoveReport(12);
    control->ScrollTo(40, 50, true, false, true);
    Pump();
    ASSERT_EQ(recorder.posts.size(), 1u);
    EXPECT_EQ(recorder.posts[0].first, 11u);
    EXPECT_EQ(recorder.posts[0].second, plat::LPARAM(reinterpret_cast<intptr_t>(static_cast<QWidget*>(control))));
    control->Clear();
    recorder.posts.clear();
    control->ScrollTo(0, 0, true, true, false);
    Pump();
    EXPECT_TRUE(recorder.posts.empty()); // no image, no reports
    plat::UnregisterWindow(&owner);
}

} // namespace

}  // namespace image_control_interaction_test
}  // namespace
