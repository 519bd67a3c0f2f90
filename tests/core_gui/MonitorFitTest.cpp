#include "core/gui/MonitorFit.h"

#include "core_gui/DialogTestApp.h"

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QWidget>
#include <gtest/gtest.h>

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

TEST_F(MdiFixture, DraggedChildIsCorrectedOnlyWhileSnappingIsOn)
{
    CMonitorFit fit;
    fit.Attach(a);
    a->move(-30, 40);
    EXPECT_EQ(a->pos(), QPoint(0, 40));
    CMonitorFit::SetSnapEnabled(false);
    a->move(-30, 50);
    EXPECT_EQ(a->pos(), QPoint(-30, 50));
    CMonitorFit::SetSnapEnabled(true);
}

} // namespace
