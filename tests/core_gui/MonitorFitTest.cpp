#include "core/gui/MonitorFit.h"

#include "core_gui/DialogTestApp.h"

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>
#include <vector>

namespace {

const plat::MonitorInfo kLeft{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}};
const plat::MonitorInfo kRight{{1920, 0, 3840, 1080}, {1920, 0, 3840, 1080}};

class MonitorFitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        guitest::App();
        plat::SetMonitorsForTesting({kLeft});
        CMonitorFit::SetSnapEnabled(true);
    }
    void TearDown() override { plat::SetMonitorsForTesting({}); }
};

TEST_F(MonitorFitTest, TopLevelWindowSnapsToWorkAreaWithinThreePixels)
{
    QWidget w;
    w.setGeometry(100, 100, 400, 300);
    w.show();
    CMonitorFit fit;
    fit.Attach(&w);
    plat::WinRect r{3, 200, 403, 500};
    fit.OnMoving(0, &r);
    EXPECT_EQ(r, (plat::WinRect{0, 200, 400, 500}));
    r = {4, 200, 404, 500};
    fit.OnMoving(0, &r);
    EXPECT_EQ(r, (plat::WinRect{4, 200, 404, 500}));
    r = {1000, 600, 1400, 1038}; // bottom 2 px above the work area's bottom
    fit.OnMoving(0, &r);
    EXPECT_EQ(r, (plat::WinRect{1000, 602, 1400, 1040}));

    // Sizing by the bottom-right corner moves only the dragged edges.
    r = {100, 100, 500, 1035};
    fit.OnSizing(CMonitorFit::BottomRight, &r);
    EXPECT_EQ(r, (plat::WinRect{100, 100, 500, 1040}));
    r = {100, 100, 500, 1033};
    fit.OnSizing(CMonitorFit::BottomRight, &r);
    EXPECT_EQ(r.bottom, 1033);

    // A hidden window is left alone.
    w.hide();
    r = {3, 200, 403, 500};
    fit.OnMoving(0, &r);
    EXPECT_EQ(r.left, 3);
}

TEST_F(MonitorFitTest, FillingCoversTheWorkAreasTheWindowTouches)
{
    QWidget w;
    w.setGeometry(100, 100, 400, 300);
    w.show();
    CMonitorFit fit;
    fit.Attach(&w);
    EXPECT_TRUE(fit.FillDisplays());
    // The frame, title bar included, lies inside the work area.
    EXPECT_EQ(plat::FromQRect(w.frameGeometry()), kLeft.work);
    EXPECT_FALSE(fit.FillDisplays()) << "already filling";

    plat::SetMonitorsForTesting({kLeft, kRight});
    w.setGeometry(1800, 100, 400, 300);
    plat::WinRect r;
    ASSERT_TRUE(fit.GetFillRect(&r));
    EXPECT_EQ(r, (plat::WinRect{0, 0, 3840, 1040}));
}

class MdiFixture : public MonitorFitTest {
protected:
    void SetUp() override
    {
        MonitorFitTest::SetUp();
        area.setGeometry(0, 0, 800, 600);
        area.show();
        a = area.addSubWindow(new QWidget);
        b = area.addSubWindow(new QWidget);
        a->setGeometry(10, 10, 200, 150);
        b->setGeometry(400, 300, 200, 150);
        a->show();
        b->show();
        client = plat::GetClientScreenRect(area.viewport());
    }
    plat::WinRect At(int x, int y, int w, int h) const
    {
        return {client.left + x, client.top + y, client.left + x + w, client.top + y + h};
    }
    bool m_app = (guitest::App(), true);  // before any widget member
    QMdiArea area;
    QMdiSubWindow *a = nullptr, *b = nullptr;
    plat::WinRect client;
};

TEST_F(MdiFixture, ChildIsHeldInsideTheClientArea)
{
    CMonitorFit fit;
    fit.Attach(a);
    const int cw = client.Width();
    plat::WinRect r = At(cw - 150, 20, 200, 150);
    fit.OnMoving(0, &r);
    EXPECT_EQ(r, At(cw - 200, 20, 200, 150));
    r = At(-40, -10, 200, 150);
    fit.OnMoving(0, &r);
    EXPECT_EQ(r, At(0, 0, 200, 150));
    // Wider than the client area: its left edge stays on the client's left.
    r = At(30, 20, cw + 100, 150);
    fit.OnMoving(0, &r);
    EXPECT_EQ(r.left, client.left);
}

TEST_F(MdiFixture, FillingCoversTheWholeDocumentArea)
{
    for (QFrame::Shape shape : {QFrame::NoFrame, QFrame::Panel}) {
        area.setFrameStyle(shape | QFrame::Sunken);
        area.setLineWidth(2);
        QApplication::processEvents();
        client = plat::GetClientScreenRect(area.viewport());
        CMonitorFit fit;
        fit.Attach(a);
        plat::WinRect r;
        ASSERT_TRUE(fit.GetFillRect(&r));
        EXPECT_EQ(r, (plat::WinRect{0, 0, client.Width(), client.Height()})) << "frame width " << area.frameWidth();
        EXPECT_TRUE(fit.FillDisplays());
        EXPECT_EQ(a->geometry(), area.viewport()->rect());
    }
}

TEST_F(MdiFixture, ChildSnapsToASiblingsFacingEdgeOnlyWhenClose)
{
    CMonitorFit fit;
    fit.Attach(a);
    // b spans x 400..600, y 300..450 in the client; a's right edge 2 px short of b's left.
    plat::WinRect r = At(198, 320, 200, 100);
    fit.OnMoving(0, &r);
    EXPECT_EQ(r, At(200, 320, 200, 100));
    r = At(150, 320, 200, 100); // 50 px away
    fit.OnMoving(0, &r);
    EXPECT_EQ(r, At(150, 320, 200, 100));
}

TEST_F(MdiFixture, SizingCountsSiblingsAgainstTheRectangleSnappedSoFar)
{
    // c, on top, pulls the dragged right edge 5 px out; only then does d,
    // whose top lies 3 px below the dragged bottom, come within reach.
    QMdiSubWindow* d = area.addSubWindow(new QWidget);
    QMdiSubWindow* c = area.addSubWindow(new QWidget);
    d->setGeometry(208, 83, 140, 117);
    c->setGeometry(205, 10, 94, 72);
    d->show();
    c->show();
    d->raise();
    c->raise();
    CMonitorFit fit;
    fit.Attach(a);
    plat::WinRect r = At(50, 20, 150, 60);
    fit.OnSizing(CMonitorFit::BottomRight, &r);
    EXPECT_EQ(r, At(50, 20, 155, 63));
}

// Drags a child by a point of its title bar or border (in the child's own
// coordinates) through the given offsets from where the drag started, as a
// user's mouse does; answers the child's rectangle in the client area after
// each step.
std::vector<QRect> MouseDrag(QMdiSubWindow* w, QPoint grab, const std::vector<QPoint>& offsets)
{
    const auto send = [w](QEvent::Type type, QPoint inParent, Qt::MouseButton button, Qt::MouseButtons buttons) {
        const QPoint local = inParent - w->pos();
        QMouseEvent e(type, local, w->mapToGlobal(local), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    };
    const QPoint start = w->pos() + grab;
    send(QEvent::MouseMove, start, Qt::NoButton, Qt::NoButton); // the pointer comes over the frame
    send(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    std::vector<QRect> seen;
    for (const QPoint& d : offsets) {
        send(QEvent::MouseMove, start + d, Qt::NoButton, Qt::LeftButton);
        seen.push_back(w->geometry());
    }
    send(QEvent::MouseButtonRelease, start + offsets.back(), Qt::LeftButton, Qt::NoButton);
    return seen;
}

TEST_F(MdiFixture, ChildDraggedByItsTitleBarSnapsToTheRectangleDraggedTo)
{
    CMonitorFit fit;
    fit.Attach(a);
    const QPoint title(100, 5);
    // a starts at (10, 10): 8 px left puts it 2 px from the client's left edge,
    // 7 px 3 px from it, 4 px 6 px from it; each step from where the drag began.
    std::vector<QRect> seen = MouseDrag(a, title, {{-8, 0}, {-7, 0}, {-4, 0}, {-8, 5}});
    EXPECT_EQ(seen[0], QRect(0, 10, 200, 150));
    EXPECT_EQ(seen[1], QRect(0, 10, 200, 150));
    EXPECT_EQ(seen[2], QRect(6, 10, 200, 150)) << "an earlier snap must not stick";
    EXPECT_EQ(seen[3], QRect(0, 15, 200, 150));

    // Sizing by the bottom-right corner: the client area's right edge pulls
    // the right edge within 6 px; the top-left corner stays.
    a->setGeometry(10, 10, 200, 150);
    const QPoint corner(a->width() - 2, a->height() - 2);
    const int toEdge = client.Width() - 210; // from a's right edge to the client's
    seen = MouseDrag(a, corner, {{toEdge - 5, 20}, {toEdge - 6, 21}, {toEdge - 20, 21}});
    EXPECT_EQ(seen[0], QRect(10, 10, client.Width() - 10, 170));
    EXPECT_EQ(seen[1], QRect(10, 10, client.Width() - 10, 171));
    EXPECT_EQ(seen[2], QRect(10, 10, client.Width() - 30, 171));
}

TEST_F(MdiFixture, OnlyTheUsersDragIsCorrectedAndOnlyWhileSnappingIsOn)
{
    CMonitorFit fit;
    fit.Attach(a);
    // The program's own placements (cascading, tiling, fitting to the image) stay.
    a->move(-30, 2);
    EXPECT_EQ(a->pos(), QPoint(-30, 2));
    a->setGeometry(2, 2, 395, 150);
    EXPECT_EQ(a->geometry(), QRect(2, 2, 395, 150));
    // A press in the contents that comes up unhandled starts no drag.
    const QPoint inContents = a->contentsRect().center();
    QMouseEvent press(QEvent::MouseButtonPress, inContents, a->mapToGlobal(inContents), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(a, &press);
    a->move(1, 2);
    EXPECT_EQ(a->pos(), QPoint(1, 2));

    a->setGeometry(10, 10, 200, 150);
    CMonitorFit::SetSnapEnabled(false);
    EXPECT_EQ(MouseDrag(a, {100, 5}, {{-8, 0}})[0].topLeft(), QPoint(2, 10));
    CMonitorFit::SetSnapEnabled(true);
    EXPECT_EQ(MouseDrag(a, {100, 5}, {{-1, 0}})[0].topLeft(), QPoint(0, 10));
}

// The window manager moves and sizes a top-level window and then reports the
// new geometry; a test plays its part through the platform window.
class TopLevelFixture : public MonitorFitTest {
protected:
    void SetUp() override
    {
        MonitorFitTest::SetUp();
        w.setMinimumSize(300, 200);
        w.setGeometry(200, 200, 400, 300);
        w.show();
        QApplication::processEvents();
        fit.Attach(&w);
        const QRect f = w.frameGeometry(), g = w.geometry();
        margins = {g.left() - f.left(), g.top() - f.top(), f.right() - g.right(), f.bottom() - g.bottom()};
    }
    // Moves the frame (title bar and borders included) as the user's drag does.
    void WindowManagerPlaces(const plat::WinRect& frame)
    {
        w.windowHandle()->setGeometry(plat::ToQRect(frame).marginsRemoved(margins));
        QApplication::processEvents();
    }
    plat::WinRect Frame() const { return plat::FromQRect(w.frameGeometry()); }

    bool m_app = (guitest::App(), true);
    QWidget w;
    CMonitorFit fit;
    QMargins margins;
};

TEST_F(TopLevelFixture, WindowManagerDragsAreSnappedByTheFrame)
{
    ASSERT_FALSE(margins.isNull()) << "the test wants a frame around the window";
    const int fw = 400 + margins.left() + margins.right(), fh = 300 + margins.top() + margins.bottom();
    struct Case {
        plat::WinRect dragged, expected;
    } cases[] = {
        // Moving: the frame's left edge 3 px from the work area's left snaps, 4 px does not.
        {{3, 100, 3 + fw, 100 + fh}, {0, 100, fw, 100 + fh}},
        {{4, 100, 4 + fw, 100 + fh}, {4, 100, 4 + fw, 100 + fh}},
        {{500, 1040 - fh - 2, 500 + fw, 1038}, {500, 1040 - fh, 500 + fw, 1040}},
        // Sizing by the bottom-right corner: the bottom 6 px above the work
        // area's bottom goes onto it, the top stays.
        {{500, 500, 500 + fw, 1034}, {500, 500, 500 + fw, 1040}},
        {{500, 500, 520 + fw, 1033}, {500, 500, 520 + fw, 1033}},
    };
    for (const Case& c : cases) {
        WindowManagerPlaces({500, 500, 500 + fw, 500 + fh});
        WindowManagerPlaces(c.dragged);
        EXPECT_EQ(Frame(), c.expected);
    }
}

TEST_F(TopLevelFixture, WindowManagerThatPutsTheWindowBackIsNotAskedAgain)
{
    const int fw = w.frameGeometry().width(), fh = w.frameGeometry().height();
    WindowManagerPlaces({2, 100, 2 + fw, 100 + fh});
    ASSERT_EQ(Frame().left, 0);
    // It puts the window where the user dragged it once more.
    WindowManagerPlaces({2, 100, 2 + fw, 100 + fh});
    EXPECT_EQ(Frame().left, 2);
    // The next drag is corrected again.
    WindowManagerPlaces({1, 110, 1 + fw, 110 + fh});
    EXPECT_EQ(Frame().left, 0);
}

TEST_F(TopLevelFixture, SnapThatWouldGoBelowTheMinimumMovesTheDraggedEdgeBack)
{
    plat::SetMonitorsForTesting({kLeft, kRight});
    const int minWidth = 300 + margins.left() + margins.right();
    const int fh = 300 + margins.top() + margins.bottom();
    WindowManagerPlaces({1700, 100, 1917 + minWidth + 1, 100 + fh});
    // The left edge dragged 3 px short of the monitors' seam is pulled onto it,
    // which would leave the window 2 px narrower than it may be.
    WindowManagerPlaces({1917, 100, 1917 + minWidth + 1, 100 + fh});
    EXPECT_EQ(Frame(), (plat::WinRect{1917 + 1, 100, 1917 + minWidth + 1, 100 + fh}));
}

TEST_F(TopLevelFixture, ProgramPlacementsAndSwitchedOffSnappingLeaveTheWindow)
{
    w.setGeometry(2 + margins.left(), 100, 400, 300);
    QApplication::processEvents();
    EXPECT_EQ(Frame().left, 2);
    CMonitorFit::SetSnapEnabled(false);
    const plat::WinRect dragged{3, 120, 3 + w.frameGeometry().width(), 120 + w.frameGeometry().height()};
    WindowManagerPlaces(dragged);
    EXPECT_EQ(Frame(), dragged);
    CMonitorFit::SetSnapEnabled(true);
}

} // namespace
