// Magnification, scrolling, layout and coordinate conversions.
#include "ViewsFixture.h"

#include <QColor>
#include <QLabel>
#include <QPalette>
#include <QStyle>
#include <cmath>
#include <vector>

namespace {

// Checks the geometry of an image control: how magnification, scroll limits, border and scroll
// bars decide which image pixel lies under a client point. The tests drive the fixture's control
// and work in three spaces: image pixels, scaled pixels (image pixels times the magnification) and
// client points, which also depend on the scroll position. Tests that need a picture create it
// first, because without one the conversions hand their input back. Scroll limits are worked out
// from the image area the control reports, so they hold for whatever room the window leaves.
class ImageControlTest : public ImageControlFixture {
protected:
    // An 8-bit picture large enough to scroll at every rung of the ladder.
    void LoadLarge()
    {
        // A fatal assertion in a helper leaves only the helper, so a test goes on even if the
        // picture could not be created.
        ASSERT_TRUE(control->CreatePicture(8000, 6400, 8, plat::RGB(0, 0, 0), true, false, false));
    }
    // Sets a value directly, so it can land between two rungs, such as 0.7 or 1.5.
    void SetM(double m) { control->SetMagnification(m, true, false, false); }
};

// The border's edges take the system's button highlight and shadow.
TEST_F(ImageControlTest, TheBorderTakesTheSystemsButtonColours)
{
    QPalette palette = control->palette();
    palette.setColor(QPalette::Light, QColor(250, 240, 230));
    palette.setColor(QPalette::Dark, QColor(90, 80, 70));
    control->setPalette(palette);
    // Initialise reads the palette, so the colours have to be in place before it runs.
    ASSERT_TRUE(control->Initialise(folder));
    EXPECT_EQ(control->GetHighlightColour(), plat::RGB(250, 240, 230));
    EXPECT_EQ(control->GetShadowColour(), plat::RGB(90, 80, 70));
}

TEST_F(ImageControlTest, NextStepsFollowTheLadder)
{
    LoadLarge();
    struct Case {
        double from, in, out;
    };
    // Above 1 a step adds or takes 1, so 1.5 goes to 2.5 or 0.5. Below 1 the step is on the
    // reciprocal: 0.25 is 1/4 and goes to 1/3 or 1/5. A value between rungs may skip its
    // neighbour: 0.3 has the reciprocal 3.33, counts as 3, and goes in to 1/2 rather than 1/3.
    const Case cases[] = {{0.7, 1.0, 0.5},       {0.5, 1.0, 1.0 / 3}, {0.25, 1.0 / 3, 0.2}, {1.0, 2.0, 0.5},
                          {1.5, 2.5, 0.5},       {2.0, 3.0, 1.0},     {1.0 / 3, 0.5, 0.25}, {0.3, 0.5, 0.25}};
    for (const Case& c : cases) {
        SetM(c.from);
        EXPECT_NEAR(control->GetNextZoomIn(), c.in, 1e-12) << c.from;
        EXPECT_NEAR(control->GetNextZoomOut(), c.out, 1e-12) << c.from;
    }
}

TEST_F(ImageControlTest, LimitsAndReportTwo)
{
    LoadLarge();
    QLabel label;
    control->SetReport(&label, 2, "%.2f", false);
    SetM(100);
    EXPECT_EQ(control->GetMagnification(), 16.0);
    EXPECT_EQ(label.text().toStdString(), "16.00");
    // A repeated report would write "16.00" again and go unseen, so a different text is put in
    // first.
    label.setText("untouched");
    SetM(16);
    EXPECT_EQ(label.text().toStdString(), "untouched"); // no change, no report 2
    // A minimum of 0 is raised to the floor of 0.01.
    control->SetMinMagnification(0, true, false, false);
    EXPECT_EQ(control->GetMinMagnification(), 0.01);
    // The maximum has the same floor, so 0.005 becomes 0.01. Both limits then meet and pull the
    // current magnification of 16 down with them.
    control->SetMaxMagnification(0.005, true, false, false);
    EXPECT_EQ(control->GetMaxMagnification(), 0.01);
    EXPECT_EQ(control->GetMinMagnification(), 0.01);
    EXPECT_EQ(control->GetMagnification(), 0.01);
}

// Walks the whole ladder down and up; at every rung the pixel under the
// cursor stays under it, CentreOn centres, and conversions round-trip.
TEST_F(ImageControlTest, LadderKeepsPointsAndConversionsRoundTrip)
{
    LoadLarge();
    SetM(16);
    control->CentreOn(4000, 3200);
    std::vector<double> rungs;
    const TImagePoint cursor{70, 40};
    int checked = 0;
    // Sixty passes are more than the ladder needs, so the break normally ends the walk; a zoom
    // that never settled would still stop here and fail the rung count.
    for (int step = 0; step < 60; ++step) {
        const double before = control->GetMagnification();
        rungs.push_back(before);
        const TImagePoint p = control->ClientToImage(cursor.x, cursor.y, true);
        // ZoomOutAt takes scaled coordinates, not client ones. Both points are taken before the
        // zoom, while they still describe what is under the cursor.
        const TImagePoint s = control->ClientToScaled(cursor.x, cursor.y, true);
        control->ZoomOutAt(s.x, s.y);
        if (control->GetMagnification() == before)
            break;
        // Checked where the scroll limits leave the view free to follow.
        const TImagePoint c = control->ImageToClient(p.x, p.y, false, false);
        const TImagePoint sp = control->GetScrollPosition();
        const plat::WinRect& scaled = control->GetScaledImageRect();
        if (sp.x > 0 && sp.x < scaled.Width() - control->GetImageAreaWidth()) {
            EXPECT_EQ(c.x, cursor.x) << "at " << control->GetMagnification();
        }
        if (sp.y > 0 && sp.y < scaled.Height() - control->GetImageAreaHeight()) {
            EXPECT_EQ(c.y, cursor.y) << "at " << control->GetMagnification();
        }
        checked += sp.x > 0 && sp.x < scaled.Width() - control->GetImageAreaWidth();
    }
    // The last pass breaks before counting, so at most 46 zooms count. This keeps the test from
    // passing with its comparisons mostly skipped; only the horizontal axis is counted.
    EXPECT_GT(checked, 40);
    // Fifteen rungs from 16 to 2 and thirty-two from 1 to 1/32. The lowest is included because it
    // is recorded before the zoom that changes nothing.
    ASSERT_EQ(rungs.size(), 15u + 32u);
    EXPECT_EQ(rungs.front(), 16.0);
    EXPECT_NEAR(control->GetMagnification(), 1.0 / 32, 1e-12);

    for (double m : rungs) {
        SetM(m);
        const int areaW = control->GetImageAreaWidth(), areaH = control->GetImageAreaHeight();
        for (const TImagePoint p : {TImagePoint{4000, 3200}, TImagePoint{1234, 4321}, TImagePoint{6000, 555}}) {
            control->CentreOn(p.x, p.y);
            const TImagePoint mid = control->ClientToImage(areaW / 2, areaH / 2, true);
            const TImagePoint sp = control->GetScrollPosition();
            const plat::WinRect& scaled = control->GetScaledImageRect();
            if (sp.x > 0 && sp.x < scaled.Width() - areaW) {
                // One client pixel covers 1/m image pixels, so at 1/4 the centre may be 4 pixels
                // off; magnified, 1 pixel is allowed.
                EXPECT_LE(std::abs(mid.x - p.x), std::max(1, int(std::ceil(1 / m)))) << m;
            }
            if (sp.y > 0 && sp.y < scaled.Height() - areaH) {
                EXPECT_LE(std::abs(mid.y - p.y), std::max(1, int(std::ceil(1 / m)))) << m;
            }
            for (int cx : {0, 13, areaW - 1})
                for (int cy : {0, 7, areaH - 1}) {
                    const TImagePoint i = control->ClientToImage(cx, cy, false);
                    const TImagePoint back = control->ImageToClient(i.x, i.y, false, false);
                    // Magnified, several client points share one image pixel and the way back
                    // gives its first column. At 4 with no scroll, client 13 falls in image pixel
                    // 3, which returns 12, and 12 <= 13 < 16.
                    if (m >= 1) {
                        // The client point lies inside the magnified pixel.
                        EXPECT_LE(back.x, cx);
                        EXPECT_GT(back.x + int(m), cx);
                        const TImagePoint again = control->ClientToImage(back.x, back.y, false);
                        EXPECT_EQ(again.x, i.x);
                        EXPECT_EQ(again.y, i.y);
                    } else {
                        // Reduced, each client pixel stands for a block of image pixels, and the
                        // one chosen has to lead back to exactly the same client pixel.
                        EXPECT_EQ(back.x, cx) << m;
                        EXPECT_EQ(back.y, cy) << m;
                    }
                }
        }
    }
}

TEST_F(ImageControlTest, SetScrollPositionMovesTheOriginWithinTheExtent)
{
    LoadLarge();
    // The picture is shown at 1:1 here, so its scaled size is its own size.
    const int maxX = 8000 - control->GetImageAreaWidth(), maxY = 6400 - control->GetImageAreaHeight();
    ASSERT_GT(maxX, 0);
    ASSERT_GT(maxY, 0);
    struct Case {
        int x, y, wantX, wantY;
    };
    // Each axis is limited by itself: -5, 7 gives 0, 7.
    const Case cases[] = {{300, 200, 300, 200}, {0, 0, 0, 0}, {100000, 100000, maxX, maxY}, {-5, 7, 0, 7}};
    for (const Case& c : cases) {
        for (bool redraw : {false, true}) {
            // Starting from 1, 1 makes every case a real move; from the origin, the 0, 0 case
            // would pass even if nothing happened.
            control->ScrollTo(1, 1, true, false, true);
            control->SetScrollPosition(c.x, c.y, redraw);
            EXPECT_EQ(control->GetScrollPosition().x, c.wantX) << c.x << "," << c.y << " " << redraw;
            EXPECT_EQ(control->GetScrollPosition().y, c.wantY) << c.x << "," << c.y << " " << redraw;
        }
    }
}

TEST_F(ImageControlTest, ZoomInKeepsTheTopLeftAndClicksInMagnifyMode)
{
    LoadLarge();
    control->ScrollTo(300, 200, true, false, true);
    const TImagePoint corner = control->ClientToImage(0, 0, true);
    control->ZoomIn();
    EXPECT_EQ(control->GetMagnification(), 2.0);
    EXPECT_EQ(control->ClientToImage(0, 0, true).x, corner.x);
    EXPECT_EQ(control->ClientToImage(0, 0, true).y, corner.y);
    control->ZoomOut();
    EXPECT_EQ(control->GetMagnification(), 1.0);
    // ZoomAtCentre takes the magnification itself, not a number of steps.
    control->ZoomAtCentre(4.0);
    EXPECT_EQ(control->GetMagnification(), 4.0);
}

TEST_F(ImageControlTest, ScrollPositionStaysInsideTheExtent)
{
    LoadLarge();
    control->ScrollTo(100000, 100000, true, false, true);
    EXPECT_EQ(control->GetScrollPosition().x, 8000 - control->GetImageAreaWidth());
    EXPECT_EQ(control->GetScrollPosition().y, 6400 - control->GetImageAreaHeight());
    control->ScrollTo(-5, -5, true, false, true);
    EXPECT_EQ(control->GetScrollPosition().x, 0);
    // A picture smaller than the window would give a negative limit, so the position has to stay
    // at 0.
    ASSERT_TRUE(control->CreatePicture(50, 40, 32, plat::RGB(1, 2, 3), true, false, false));
    control->ScrollTo(100000, 100000, true, false, true);
    EXPECT_EQ(control->GetScrollPosition().x, 0);
    EXPECT_EQ(control->GetScrollPosition().y, 0);
}

TEST_F(ImageControlTest, WithoutAnImageConversionsAnswerTheirInput)
{
    // The four conversions share one signature, so a single loop can call them through member
    // pointers.
    for (auto convert : {&CImageControl::ClientToImage, &CImageControl::ClientToScaled,
                         &CImageControl::ScaledToImage, &CImageControl::ScaledToClient}) {
        const TImagePoint p = (control->*convert)(-7, 123456, true);
        EXPECT_EQ(p.x, -7);
        EXPECT_EQ(p.y, 123456);
    }
    EXPECT_EQ(control->ImageToClient(5, 6, true, true).x, 5);
    EXPECT_EQ(control->ImageToDevice(5, 6, 3.0, 1, 1, true, true).y, 6);
}

TEST_F(ImageControlTest, LayoutWithScrollBarsBorderAndZoomToFit)
{
    control->ShowScrollBars(true, false);
    control->SetBorderWidth(2, false);
    ASSERT_TRUE(control->CreatePicture(300, 60, 32, plat::RGB(9, 9, 9), true, false, false));
    const int bar = control->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // Wider than the window: only the horizontal bar is needed at first.
    EXPECT_TRUE(control->IsHorizontalBarNeeded());
    EXPECT_FALSE(control->IsVerticalBarNeeded());
    // The rectangle holds edges while the QRect below holds a size: 2 to 198 is 196 wide. The
    // bar's thickness comes from the style, as it differs between styles.
    EXPECT_EQ(control->GetImageArea(), (plat::WinRect{2, 2, 198, 98 - bar}));
    EXPECT_EQ(control->GetClipRegion().boundingRect(), QRect(2, 2, 196, 96 - bar));
    control->ZoomToFit(false);
    // Width is the tighter side: 196/300 is about 0.65 against 96/60 = 1.6 for the height.
    EXPECT_NEAR(control->GetMagnification(), 196.0 / 300, 1e-12);
    EXPECT_FALSE(control->IsHorizontalBarNeeded());
    // The ladder ends at the limits; zooming in past 16 stays at 16.
    control->SetMagnification(16, true, false, false);
    EXPECT_TRUE(control->IsVerticalBarNeeded());
    control->ZoomIn();
    EXPECT_EQ(control->GetMagnification(), 16.0);
    control->OnHScroll(SB_BOTTOM, 0);
    // At 16 the picture is 4800 wide, and the end is that less the visible width.
    EXPECT_EQ(control->GetScrollPosition().x, 300 * 16 - control->GetImageAreaWidth());
    control->OnVScroll(SB_PAGEDOWN, 0);
    EXPECT_EQ(control->GetScrollPosition().y, control->GetImageAreaHeight());
    control->OnHScroll(SB_LINEUP, 0);
    EXPECT_EQ(control->GetScrollPosition().x, 300 * 16 - control->GetImageAreaWidth() - 1);
    // Thumb tracking goes to the position given, whatever the current one is.
    control->OnHScroll(SB_THUMBTRACK, 17);
    EXPECT_EQ(control->GetScrollPosition().x, 17);
}

// The border's edges and the background come from the desktop's colours, on creation and again
// on every Initialise, whatever the owner set in between.
TEST_F(ImageControlTest, BorderAndBackgroundTakeTheSystemColours)
{
    QPalette pal = host->palette();
    pal.setColor(QPalette::Button, QColor(11, 22, 33));
    pal.setColor(QPalette::Light, QColor(201, 202, 203));
    pal.setColor(QPalette::Dark, QColor(51, 52, 53));
    host->setPalette(pal);
    // Created after the host's palette changed, so it shows the colours taken at construction,
    // without Initialise.
    auto* fresh = new CImageControl(host.get());
    for (CImageControl* c : {fresh, control}) {
        if (c == control) {
            // Colours unlike the palette's go in first, so the checks below show that Initialise
            // replaces them.
            c->SetHighlightColour(plat::RGB(255, 255, 255), false);
            c->SetShadowColour(plat::RGB(128, 128, 128), false);
            c->SetBackgroundColour(plat::RGB(1, 1, 1), false);
            ASSERT_TRUE(c->Initialise(folder));
        }
        EXPECT_EQ(c->GetBackgroundColour(), plat::RGB(11, 22, 33));
        EXPECT_EQ(c->GetHighlightColour(), plat::RGB(201, 202, 203));
        EXPECT_EQ(c->GetShadowColour(), plat::RGB(51, 52, 53));
    }
}

} // namespace
