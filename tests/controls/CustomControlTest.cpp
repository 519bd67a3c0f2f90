/*
 * Exercises the base class for custom-drawn widgets through a small subclass that fills its back
 * buffer and requests one or two pens. The tests follow the control from construction through
 * Initialise and CreateOffscreen to FreeResources, checking what is refused while it is inactive.
 * They also cover the pen, brush and font caches, reports written into labels, redraws on theme
 * changes and the timed lock. The subclass counts its draws and exposes its inputs, so a test can
 * change one and observe the effect of the next drawing.
 */
#include "controls/CustomControl.h"

#include "ControlsTestApp.h"
#include "platform/base/Format.h"
#include "platform/gui/RasterCanvas.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

class Probe : public CCustomControl {
public:
    bool usePenB = true;
    int draws = 0;
    double value = 1.5;
    bool Draw(bool updateNow) override
    {
        ++draws;
        // The cache is trimmed by use: marks are cleared first, GetPen marks what this drawing
        // needs, and DeleteUnusedGdi drops the rest. Requesting a pen before the clearing would
        // lose its mark.
        ClearGdiInUse();
        const bool ok = CCustomControl::Draw(updateNow);
        if (ok) {
            Offscreen()->FillSolidRect({0, 0, width(), height()}, plat::RGB(10, 20, 30));
            GetPen(0, 0, 0, 1, plat::RGB(255, 0, 0));
            if (usePenB)
                GetPen(1, 0, 0, 2, plat::RGB(0, 255, 0), true);
            update();
        }
        DeleteUnusedGdi();
        return ok;
    }
    std::string FormatReport(int id, const std::string& format) override
    {
        // Only id 1 has a value; another id gives empty text whatever its format.
        return id == 1 ? plat::FormatRuntime(format.c_str(), value) : std::string();
    }
};

class CustomControlTest : public ::testing::Test {
protected:
    // The probes are locals of the test bodies, so SetUp is early enough; a widget held as a
    // fixture member would be constructed before it.
    void SetUp() override { guitest::App(); }
};

TEST_F(CustomControlTest, NothingIsBuiltOrPaintedBeforeInitialise)
{
    Probe p;
    p.resize(50, 40);
    p.show();
    p.repaint();
    EXPECT_FALSE(p.IsActive());
    p.resize(60, 40);
    EXPECT_EQ(p.Offscreen(), nullptr);
    EXPECT_FALSE(p.Redraw(false));
    EXPECT_FALSE(p.PostReport(1, false));

    ASSERT_TRUE(p.Initialise());
    EXPECT_TRUE(p.CreateOffscreen(true, false));
    ASSERT_NE(p.Offscreen(), nullptr);
    EXPECT_EQ(p.grab().toImage().pixel(5, 5), qRgb(10, 20, 30)) << "a paint copies the back buffer";
    p.resize(80, 30);
    ASSERT_NE(p.Offscreen(), nullptr);
    EXPECT_EQ(p.Offscreen()->GetWidth(), 80);
    p.FreeResources();
    EXPECT_FALSE(p.IsActive());
    EXPECT_EQ(p.CachedPens(), 0u);
}

TEST_F(CustomControlTest, ZeroOrNegativeSizeDrawsNothing)
{
    Probe p;
    p.resize(0, 30);
    ASSERT_TRUE(p.Initialise());
    EXPECT_FALSE(p.CreateOffscreen(true, true));
    EXPECT_FALSE(p.Draw(true));
    EXPECT_FALSE(p.IsOffscreenReady());
    // Qt holds back resize events for a hidden widget until it is shown, so the control must be
    // visible for the later resize to reach it at once.
    p.show();
    p.repaint();
    // Growing later gives it a bitmap.
    p.resize(20, 20);
    EXPECT_TRUE(p.IsOffscreenReady());
}

TEST_F(CustomControlTest, CachesKeepExactlyWhatTheLastDrawingUsed)
{
    Probe p;
    p.resize(30, 30);
    p.Initialise();
    p.CreateOffscreen(true, false);
    EXPECT_EQ(p.CachedPens(), 2u);
    const int created = p.CreatedGdiObjects();
    p.Draw(false);
    EXPECT_EQ(p.CreatedGdiObjects(), created) << "the same pens are reused";
    p.usePenB = false;
    p.Draw(false);
    // With the second pen no longer requested, one Draw shrinks the cache from two pens to one.
    EXPECT_EQ(p.CachedPens(), 1u);

    const plat::Brush* a = p.GetBrush(plat::RGB(1, 2, 3), 0);
    const plat::Brush* b = p.GetBrush(plat::RGB(1, 2, 3), 1);
    // The second argument is part of the cache key: equal colours with different values give
    // separate brushes, while an identical request returns the same pointer.
    EXPECT_NE(a, b);
    EXPECT_EQ(p.GetBrush(plat::RGB(1, 2, 3), 0), a);
    EXPECT_EQ(p.CachedBrushes(), 2u);

    const plat::Font* f = p.GetFont("", 0, false, false, false, nullptr);
    ASSERT_NE(f, nullptr);
    // The font record keeps the request as given, with no default height or face filled in.
    EXPECT_EQ(f->height, 0);
    EXPECT_EQ(f->face, "");
    const plat::Pen* dashed = p.GetPen(1, 0, 0, 4, 0, false);
    EXPECT_EQ(dashed->dashes, (std::vector<uint32_t>{15, 21}));
    EXPECT_EQ(p.GetPen(2, 0, 0, 4, 0, true)->dashes, (std::vector<uint32_t>{1, 20}));
}

TEST_F(CustomControlTest, ReportsWriteFormattedValuesIntoTheirTargets)
{
    Probe p;
    QLabel label;
    EXPECT_FALSE(p.SetReport(nullptr, 1, "%.1f km", true));
    EXPECT_FALSE(p.ShowReport(1, false));
    EXPECT_TRUE(p.SetReport(&label, 1, "%.1f km", true));
    EXPECT_EQ(label.text().toStdString(), "1.5 km");
    EXPECT_TRUE(p.ShowReport(1, true));
    p.value = 2.25;
    EXPECT_FALSE(p.PostReport(1, true)) << "inactive";
    p.Initialise();
    EXPECT_TRUE(p.PostReport(1, true));
    // 2.25 is exact in binary, so one decimal is a tie and rounds to the even digit, giving 2.2.
    // The label is read without running the event loop, so the write must already have happened.
    EXPECT_EQ(label.text().toStdString(), "2.2 km");
    EXPECT_TRUE(p.SetReport(&label, 2, "", true));
    EXPECT_EQ(label.text().toStdString(), "");
    EXPECT_FALSE(p.RemoveReport(7));
    EXPECT_TRUE(p.RemoveReport(2));
    {
        auto* gone = new QLabel;
        p.SetReport(gone, 3, "%.0f", false);
        // The label belongs to the test, not the control, so the report has to notice its
        // destruction.
        delete gone;
        EXPECT_FALSE(p.ShowReport(3, false)) << "a target that went away is not written";
    }
}

TEST_F(CustomControlTest, ThemeChangeRedrawsOnceAndLockTimesOut)
{
    Probe p;
    p.resize(20, 20);
    p.Initialise();
    p.CreateOffscreen(true, false);
    const int before = p.draws;
    QEvent style(QEvent::StyleChange);
    QCoreApplication::sendEvent(&p, &style);
    EXPECT_EQ(p.draws, before + 1);
    // The same through the window message.
    plat::SendMessage(&p, plat::WM_THEMECHANGED);
    EXPECT_EQ(p.draws, before + 2);

    ASSERT_TRUE(p.Lock(5000));
    // Starting at true means that only a refused Lock can make the check pass. The join comes
    // before Unlock, so the lock stays held for the whole attempt.
    std::atomic<bool> got{true};
    std::thread other([&] { got = p.Lock(30); });
    other.join();
    EXPECT_FALSE(got.load());
    p.Unlock();
}

} // namespace
