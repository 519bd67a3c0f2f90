/*
 * Drives one graph widget through its public calls and checks extents, ranges, sliders, reports,
 * cursors and drawn pixels. A fresh 240 by 160 graph is initialised for each test, so a test
 * starts from ranges of 0 to 100 and adds only the content it needs. Pixel positions come from
 * ValueToPixel or a slider's labelBox, and must be taken once the layout is settled, because
 * adding a slider shrinks the plot. Mouse input goes straight to the handlers, except in the
 * double-click test, which sends Qt events. The style test compares pictures with stored
 * references, and the memory test works in a process with limited room.
 */
#include "controls/GraphControl.h"

#include "ControlsTestApp.h"
#include "ReferencePicture.h"
#include "common/LimitedRoom.h"
#include "common/TestUtil.h"
#include "platform/base/Format.h"
#include "platform/gui/RasterCanvas.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

// Base classes are constructed before members, so AppFirst has run by the time the graph widget is
// built. Making it a member declared after the graph would reverse that order.
class GraphTest : public ::testing::Test, guitest::AppFirst {
protected:
    void SetUp() override
    {
        graph.resize(240, 160);
        // A fixed face keeps the layout the same on every machine with the test fonts.
        graph.SetTextFont("DejaVu Sans", 8, false);
        // A fatal failure in SetUp keeps the test body from running, so no test works on a graph
        // that failed to initialise.
        ASSERT_TRUE(graph.Initialise());
    }
    // The deep copy keeps a picture unchanged when the graph draws into its offscreen canvas
    // again.
    QImage Picture() { return graph.Offscreen()->GetImage().copy(); }

    CGraphControl graph;
};

TEST_F(GraphTest, ExtentsAlwaysIncludeZeroAndIgnoreNonFiniteValues)
{
    // Only the y extents take in zero: the single point (4, 7) gives x 4 to 4 but y 0 to 7. In the
    // last case NaN and infinity are left out of y, yet the x values 5 and -2 of those same points
    // still count.
    struct Case {
        std::vector<std::pair<double, double>> points;
        double xmin, xmax, ymin, ymax;
    } cases[] = {
        {{{1, 5}, {2, -3}, {3, 2}}, 1, 3, -3, 5},
        {{{4, 7}}, 4, 4, 0, 7},
        {{{1, 2}, {5, std::numeric_limits<double>::quiet_NaN()}, {-2, std::numeric_limits<double>::infinity()}},
         -2, 5, 0, 2},
    };
    for (const Case& c : cases) {
        CGraph* g = graph.AddGraph("g", 0, 1, 0, 0, true, false);
        for (auto [x, y] : c.points)
            graph.AddPoint(g, x, y, true, false);
        EXPECT_EQ(g->xMinimum, c.xmin);
        EXPECT_EQ(g->xMaximum, c.xmax);
        EXPECT_EQ(g->yMinimum, c.ymin);
        EXPECT_EQ(g->yMaximum, c.ymax);
        // Recalculation over the same points gives the same extents.
        g->xMinimum = g->yMaximum = 99;
        // 99 lies above every expected value, so a yMaximum that was merely widened by the points
        // would stay at 99. Getting the old value back shows that the extents are rebuilt from the
        // points.
        ASSERT_TRUE(graph.RecalculateExtents(g, false));
        EXPECT_EQ(g->xMinimum, c.xmin);
        EXPECT_EQ(g->yMaximum, c.ymax);
    }
    // A null graph is a permitted argument: recalculation answers false and adding a point answers
    // null.
    EXPECT_FALSE(graph.RecalculateExtents(nullptr));
    EXPECT_EQ(graph.AddPoint(nullptr, 1, 1), nullptr);
}

// With false as the last argument the nearest point at or before x is answered, valid or not, so
// 2.5 gives the invalid p2. With true, an x between two points needs both neighbours valid, while
// an exact hit such as 3 gives its own point. Past the last point, true gives null; before the
// first, even false does.
TEST_F(GraphTest, FindPointAnswersTheExactOrPrecedingPoint)
{
    CGraph* g = graph.AddGraph("g", 0, 1, 0, 0);
    CGraphPoint* p1 = graph.AddPoint(g, 1, 10);
    CGraphPoint* p2 = graph.AddPoint(g, 2, 20, false);
    CGraphPoint* p3 = graph.AddPoint(g, 3, 30);
    EXPECT_EQ(graph.FindPoint(g, 2.5, true), nullptr);
    EXPECT_EQ(graph.FindPoint(g, 2.5, false), p2);
    EXPECT_EQ(graph.FindPoint(g, 3, true), p3);
    EXPECT_EQ(graph.FindPoint(g, 4, true), nullptr);
    EXPECT_EQ(graph.FindPoint(g, 1.5, false), p1);
    EXPECT_EQ(graph.FindPoint(g, 0.5, false), nullptr);
    // An invalid point before the next one hides the valid one before it.
    EXPECT_EQ(graph.FindPoint(g, 1.5, true), nullptr);
    // Both neighbours of 1.2 are valid here, so the strict search succeeds and answers the earlier
    // point without interpolating: 10, not 12.
    CGraph* h = graph.AddGraph("h", 0, 1, 0, 0);
    graph.AddPoint(h, 1, 10);
    graph.AddPoint(h, 2, 20);
    EXPECT_EQ(CGraphControl::GetPointY(graph.FindPoint(h, 1.2, true)), 10.0);
    // A null point reads as 0, so a search result can be passed on unchecked, but a missing point
    // then looks the same as a value of zero.
    EXPECT_EQ(CGraphControl::GetPointY(nullptr), 0.0);
}

// The fifth argument of AddGraph is the style. A style 0 graph with a point at (-5, 100) leaves
// the set ranges alone, while visible style 1 graphs replace them with their joint extents.
TEST_F(GraphTest, OnlyStyleOneGraphsSetTheRanges)
{
    graph.SetXRange(0, 50);
    graph.SetYRange(0, 20);
    CGraph* line = graph.AddGraph("line", 0, 1, 0, 0);
    graph.AddPoint(line, -5, 100);
    double a, b;
    graph.GetXRange(&a, &b);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 50);

    // The set range 0 to 50 is replaced, not widened: the graphs cover x 10 to 30 and 20 to 40,
    // which together give 10 to 40, and their y values give -2 to 8.
    CGraph* g1 = graph.AddGraph("one", 0, 1, 0, 1);
    graph.AddPoint(g1, 10, 4);
    graph.AddPoint(g1, 30, -2);
    CGraph* g2 = graph.AddGraph("two", 0, 1, 0, 1);
    graph.AddPoint(g2, 20, 8);
    graph.AddPoint(g2, 40, 1);
    graph.GetXRange(&a, &b);
    EXPECT_EQ(a, 10);
    EXPECT_EQ(b, 40);
    graph.GetYRange(&a, &b);
    EXPECT_EQ(a, -2);
    EXPECT_EQ(b, 8);
    // A hidden style-1 graph no longer counts; a vertical limit line widens x.
    graph.SetGraphVisible(g2, false);
    graph.AddLimitIndicator(0, 1, 0, true, 55);
    // Without the hidden graph x would run from 10 to 30; the limit line at 55 stretches that to
    // 55.
    graph.GetXRange(&a, &b);
    EXPECT_EQ(a, 10);
    EXPECT_EQ(b, 55);
}

TEST_F(GraphTest, SliderDragsMoveInWholeStepsInsideTheRangeAndReport)
{
    QLineEdit readout;
    graph.SetXRange(0, 100);
    graph.SetCursorType(CGraphControl::kSliderDragging);
    CReadoutSlider* s = graph.AddReadoutSlider("Min", 20, &readout, "%.1f");
    EXPECT_EQ(readout.text().toStdString(), "20.0");

    // Values are cut down to whole steps and then held inside the x range: 41.7 becomes 41, 1000
    // becomes 100 and -7.5 becomes 0. The readout shows the stored value, hence 41.0 and not 41.7.
    ASSERT_TRUE(graph.SetReadoutSliderValue(s, 41.7, true, false, false));
    EXPECT_EQ(s->x, 41);
    EXPECT_EQ(readout.text().toStdString(), "41.0");
    graph.SetReadoutSliderValue(s, 1000, true, false, false);
    EXPECT_EQ(s->x, 100);
    graph.SetReadoutSliderValue(s, -7.5, true, false, false);
    EXPECT_EQ(s->x, 0);

    graph.SetReadoutSliderValue(s, 30, true, false, false);
    // The box is a copy, so the grip point worked out from it stays fixed however the slider moves
    // later.
    const plat::DrawRect box = s->labelBox;
    ASSERT_FALSE(box.IsEmpty());
    const plat::DrawPoint grip{(box.left + box.right) / 2, (box.top + box.bottom) / 2};
    ASSERT_EQ(graph.HitTestReadoutSlider(grip), s);
    graph.OnLButtonDown(grip);
    ASSERT_EQ(graph.GetDraggedSlider(), s);
    // The last step is 400 pixels, more than the whole widget's width of 240, so the drag surely
    // runs past the right end and the slider must stop at 100. The extra 3 pixels downwards must
    // not disturb it.
    for (int dx = 1; dx <= 400; dx += 7) {
        graph.OnMouseMove(plat::DrawPoint{grip.x + dx, grip.y + 3}, true);
        EXPECT_EQ(s->x, std::trunc(s->x));
        EXPECT_GE(s->x, 0);
        EXPECT_LE(s->x, 100);
        EXPECT_EQ(readout.text().toStdString(), plat::Format("%.1f", s->x));
    }
    EXPECT_EQ(s->x, 100);
    graph.OnLButtonUp(grip);
    EXPECT_EQ(graph.GetDraggedSlider(), nullptr);
    // Without the button a move drags nothing.
    graph.OnMouseMove(plat::DrawPoint{grip.x - 50, grip.y}, false);
    EXPECT_EQ(s->x, 100);
}

TEST_F(GraphTest, EachSliderTakesOneLabelRowBelowThePlot)
{
    // Read before the sliders exist, as the height the plot has to give up is measured from here.
    const int bottom = graph.GetPlotRect().bottom;
    std::vector<CReadoutSlider*> sliders;
    for (const char* label : {"A", "B", "C"})
        sliders.push_back(graph.AddReadoutSlider(label, 50, nullptr, ""));
    const int h = sliders[0]->labelBox.bottom - sliders[0]->labelBox.top;
    ASSERT_GT(h, 0);
    // Rows stack upwards from the inner rectangle's bottom in the order of adding. With a row
    // height of 12, say, the plot loses 36 pixels and the second and third labels start 24 and 36
    // above the bottom.
    EXPECT_EQ(graph.GetPlotRect().bottom, bottom - 3 * h);
    EXPECT_EQ(sliders[1]->labelBox.top, graph.GetInnerRect().bottom - 2 * h);
    EXPECT_EQ(sliders[2]->labelBox.top, graph.GetInnerRect().bottom - 3 * h);
}

TEST_F(GraphTest, ReportsGiveValuesUnderTheMouseOnlyInsideTheRanges)
{
    QLineEdit x, y, xmax;
    graph.SetXRange(0, 200);
    graph.SetYRange(-10, 10);
    graph.SetReport(&x, 0, "%.0f", false);
    graph.SetReport(&y, 1, "%.0f", false);
    // Report 3 is the x maximum, which does not depend on the mouse, so its field is filled as
    // soon as it is set.
    graph.SetReport(&xmax, 3, "%.1f", true);
    EXPECT_EQ(xmax.text().toStdString(), "200.0");
    const plat::DrawPoint p = graph.ValueToPixel(100, 0);
    graph.OnMouseMove(p, false);
    double vx, vy;
    // A pixel covers at least 200 / 240 of an x unit, so going to pixels and back does not return
    // exactly 100. The expected texts are therefore formatted from the values converted back.
    graph.PixelToValue(p.x, p.y, &vx, &vy);
    EXPECT_NEAR(vx, 100, 2);
    EXPECT_EQ(x.text().toStdString(), plat::Format("%.0f", vx));
    EXPECT_EQ(y.text().toStdString(), plat::Format("%.0f", vy));
    graph.OnMouseMove(plat::DrawPoint{1, 1}, false);
    EXPECT_TRUE(x.text().isEmpty());
    EXPECT_TRUE(y.text().isEmpty());
    // An empty range reports nothing.
    graph.SetXRange(5, 5);
    // The pixel is the one that reported values before; with a range of zero width it has no x
    // value to give.
    graph.OnMouseMove(p, false);
    EXPECT_TRUE(x.text().isEmpty());
}

TEST_F(GraphTest, WithANegativeYRangeTheXAxisRunsAtZero)
{
    graph.SetColours(plat::RGB(255, 0, 0), plat::RGB(255, 255, 255));
    graph.SetYRange(-10, 10);
    const QImage pic = Picture();
    // x = 50 is the middle of the initial range, well away from the y axis, so red here can only
    // be taken for the x axis. The white pixel at y = -10 shows that no axis is drawn along the
    // bottom.
    const plat::DrawPoint zero = graph.ValueToPixel(50, 0);
    EXPECT_EQ(pic.pixel(zero.x, zero.y), qRgb(255, 0, 0));
    const plat::DrawPoint bottom = graph.ValueToPixel(50, -10);
    EXPECT_EQ(pic.pixel(bottom.x, bottom.y), qRgb(255, 255, 255));
}

TEST_F(GraphTest, EachStyleMatchesItsReferencePicture)
{
    for (int style = 0; style < 4; ++style) {
        SCOPED_TRACE(style);
        // One graph control serves all four styles, so what the last pass added must go, or it
        // would show in the next picture.
        graph.RemoveAllGraphs(false);
        graph.RemoveAllLimitIndicators(false);
        graph.SetXRange(0, 40, false);
        // Style 3 divides by the graph's largest value.
        const double top = style == 3 ? 1.2 : 100;
        // The sine peaks near 90, so style 3 draws values up to 1 and a top of 1.2 leaves some
        // headroom. Ticks and the limit line scale with top, which puts the line at 30 or at 0.36.
        graph.SetYRange(0, top, false);
        graph.SetYTicks(top / 10, top / 50, false);
        graph.SetColours(plat::RGB(0, 0, 0), plat::RGB(255, 255, 255), false);
        CGraph* g = graph.AddGraph("g", 0, style < 2 ? 2 : 1, plat::RGB(0, 0, 200), style, true, false);
        // Point 20 is added as invalid, so each reference picture also covers how its style treats
        // an invalid point among valid ones.
        for (int i = 0; i < 40; ++i)
            graph.AddPoint(g, i, 50 + 40 * std::sin(i / 5.0), i != 20, false);
        graph.AddLimitIndicator(1, 1, plat::RGB(200, 0, 0), false, 0.3 * top, true, false);
        ASSERT_TRUE(graph.Render(false));
        const guitest::PictureDifference d =
            guitest::CompareWithReference(Picture(), "graph_style" + std::to_string(style) + ".png", 16);
        if (d.updated)
            continue;
        // A missing reference ends the whole test, so the styles after it are not compared in that
        // run.
        ASSERT_FALSE(d.referenceMissing) << d.actualPath;
        EXPECT_LE(d.differing, 40) << "see " << d.actualPath;
    }
}

TEST_F(GraphTest, InitialiseClearsTheContentAndReportsGiveTheRanges)
{
    CGraphControl fresh;
    fresh.resize(100, 80);
    EXPECT_FALSE(fresh.Render(false)) << "nothing renders before Initialise";

    graph.SetXRange(-5, 250);
    graph.SetYRange(2, 9);
    QLineEdit reports[4], other;
    // Ids 2 to 5 stand for x minimum, x maximum, y minimum and y maximum, in the order of the
    // expected texts. The unknown id 9 leaves its field empty.
    for (int id = 2; id <= 5; ++id)
        graph.SetReport(&reports[id - 2], id, "%.1f", true);
    graph.SetReport(&other, 9, "%.1f", true);
    const char* expected[] = {"-5.0", "250.0", "2.0", "9.0"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(reports[i].text().toStdString(), expected[i]) << "report " << i + 2;
    EXPECT_TRUE(other.text().isEmpty());

    graph.AddPoint(graph.AddGraph("g", 0, 1, 0, 0), 1, 1);
    graph.AddLimitIndicator(0, 1, 0, false, 3);
    graph.AddReadoutSlider("S", 10, nullptr, "");
    graph.SetXTicks(50, 5);
    // A second Initialise drops graphs and sliders and puts back ranges of 0 to 100 and x ticks of
    // 10 and 2, whatever was set before.
    ASSERT_TRUE(graph.Initialise());
    EXPECT_TRUE(graph.Graphs().empty());
    EXPECT_TRUE(graph.Sliders().empty());
    double a, b;
    graph.GetXRange(&a, &b);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 100);
    graph.GetYRange(&a, &b);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 100);
    graph.GetXTicks(&a, &b);
    EXPECT_EQ(a, 10);
    EXPECT_EQ(b, 2);
    // No limit line is left to widen the ranges.
    graph.SetYRange(0, 1);
    // The dropped limit line was horizontal at y = 3, outside the new range of 0 to 1, so a
    // leftover would show as a raised maximum.
    ASSERT_TRUE(graph.Render(false));
    graph.GetYRange(&a, &b);
    EXPECT_EQ(b, 1);
}

TEST_F(GraphTest, TheCursorFollowsTheCursorType)
{
    CReadoutSlider* s = graph.AddReadoutSlider("Min", 50, nullptr, "");
    // Taken after the slider is added, since its label row changes the plot and with it the pixel
    // of a value.
    const plat::DrawPoint inside = graph.ValueToPixel(20, 50);
    const plat::DrawPoint outside{1, 1};
    const plat::DrawPoint grip{(s->labelBox.left + s->labelBox.right) / 2,
                               (s->labelBox.top + s->labelBox.bottom) / 2};

    graph.SetCursorType(CGraphControl::kCrossHair);
    EXPECT_EQ(graph.cursor().shape(), Qt::ArrowCursor) << "a new type takes effect with the next move";
    graph.OnMouseMove(inside, false);
    EXPECT_EQ(graph.cursor().shape(), Qt::CrossCursor);
    graph.OnMouseMove(outside, false);
    EXPECT_EQ(graph.cursor().shape(), Qt::ArrowCursor);
    graph.OnMouseMove(inside, false);
    // The move just before made the cross current, so the arrow must come from SetCursorType
    // itself. The unknown type 7 is turned into tracking.
    graph.SetCursorType(7);
    EXPECT_EQ(graph.GetCursorType(), CGraphControl::kTracking);
    EXPECT_EQ(graph.cursor().shape(), Qt::ArrowCursor) << "tracking makes the arrow current at once";

    graph.SetCursorType(CGraphControl::kSliderDragging);
    graph.OnMouseMove(grip, false);
    EXPECT_EQ(graph.cursor().shape(), Qt::SizeAllCursor);
    graph.OnMouseMove(inside, false);
    EXPECT_EQ(graph.cursor().shape(), Qt::ArrowCursor);
}

// Qt delivers the second press of a quick pair as a double-click event instead of a press, so a
// drag begun that way depends on the widget handling it as a press.
TEST_F(GraphTest, ADoubleClickActsAsASecondPress)
{
    graph.SetCursorType(CGraphControl::kSliderDragging);
    CReadoutSlider* s = graph.AddReadoutSlider("Max", 30, nullptr, "");
    const QPoint grip((s->labelBox.left + s->labelBox.right) / 2, (s->labelBox.top + s->labelBox.bottom) / 2);
    auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent e(type, QPointF(at), graph.mapToGlobal(QPointF(at)), Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(&graph, &e);
    };
    send(QEvent::MouseButtonPress, grip, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, grip, Qt::NoButton);
    EXPECT_EQ(graph.GetDraggedSlider(), nullptr);
    send(QEvent::MouseButtonDblClick, grip, Qt::LeftButton);
    ASSERT_EQ(graph.GetDraggedSlider(), s);
    const plat::DrawPoint target = graph.ValueToPixel(60, 0);
    // The grip is moved by the pixel distance between the values 30 and 60, since the label's
    // centre need not lie at the pixel of 30. Pixel rounding and whole steps explain the tolerance
    // of 1.
    send(QEvent::MouseMove, grip + QPoint(target.x - graph.ValueToPixel(30, 0).x, 0), Qt::LeftButton);
    EXPECT_NEAR(s->x, 60, 1);
    send(QEvent::MouseButtonRelease, grip, Qt::NoButton);
    EXPECT_EQ(graph.GetDraggedSlider(), nullptr);
}

// Below zero the x labels sit inside the plot, where the one at the x minimum
// would cross the y axis's labels.
TEST_F(GraphTest, TheXLabelAtTheMinimumIsLeftOutWhenYGoesBelowZero)
{
    graph.SetColours(plat::RGB(255, 0, 0), plat::RGB(255, 255, 255));
    graph.SetXValueFormat("%.0f");
    // Counts the pixels that are not white in a block 5 wide and 12 high under the tick, where the
    // label's text falls.
    auto inkBelowTick = [&](double x) {
        const QImage pic = Picture();
        const plat::DrawPoint p = graph.ValueToPixel(x, 0);
        int ink = 0;
        // Right of the tick only: the y axis runs through the tick at the x minimum.
        for (int px = p.x + 1; px <= p.x + 5; ++px)
            for (int py = p.y + 9; py <= p.y + 20; ++py)
                ink += pic.pixel(px, py) != qRgb(255, 255, 255);
        return ink;
    };
    // With a minimum of 0 the zero line is the plot's bottom and the labels lie below it; from -10
    // to 10 it runs through the middle.
    graph.SetYRange(0, 10);
    EXPECT_GT(inkBelowTick(0), 0) << "the label at the minimum is drawn";
    graph.SetYRange(-10, 10);
    EXPECT_EQ(inkBelowTick(0), 0);
    EXPECT_GT(inkBelowTick(10), 0) << "the other labels stay";
}

// Memory running out while adding answers null and leaves the lists whole.
TEST_F(GraphTest, AddingWithoutMemoryAnswersNull)
{
#ifdef ZELK_TEST_SANITIZED
    GTEST_SKIP() << "sanitizers reserve more address space than a limit allows";
#else
    // Qt's threads of this program: the limit is set in a process of the test's own.
    if (!testutil::InAProcessOfItsOwn())
        return;
    // The function's result tells which check failed, and 0 means success. The room is 16 MiB.
    const int result = testutil::RunWithRoom(size_t(16) << 20, [this] {
        CGraph* g = graph.AddGraph("g", 0, 1, 0, 0, true, false);
        if (!g)
            return 1;
        size_t added = 0;
        while (graph.AddPoint(g, double(added), 1.0, true, false)) {
            // Over a hundred million points cannot fit in 16 MiB, so reaching this count means the
            // limit did not take hold; without it the loop might not end.
            if (++added > (size_t(100) << 20))
                return 2;
        }
        // Each point's x is its index, so a refused point must leave no trace: if x = 3 is refused
        // after 0, 1 and 2, the maximum must still be 2 and both counts 3.
        if (g->points.size() != added || size_t(g->validCount) != added || g->xMaximum != double(added - 1))
            return 3;
        // Whatever scraps are left, an element is added whole or not at all.
        for (int i = 0; i < 1000; ++i) {
            const size_t graphs = graph.Graphs().size(), sliders = graph.Sliders().size();
            const bool graphAdded = graph.AddGraph("more", 0, 1, 0, 0, true, false) != nullptr;
            const bool indicatorAdded = graph.AddLimitIndicator(0, 1, 0, true, 5, true, false) != nullptr;
            const bool sliderAdded = graph.AddReadoutSlider("S", 5, nullptr, "", true, false) != nullptr;
            // The flags count as 0 or 1, so each list must have grown by exactly what its addition
            // reported.
            if (graph.Graphs().size() != graphs + graphAdded || graph.Sliders().size() != sliders + sliderAdded)
                return 4;
            // Additions of different sizes may still succeed after another failed, so the test
            // ends only when all three are refused in one pass.
            if (!graphAdded && !indicatorAdded && !sliderAdded)
                return 0;
        }
        return 5;
    });
    EXPECT_EQ(result, 0) << "100 means memory running out was thrown out of an addition";
#endif
}

} // namespace
