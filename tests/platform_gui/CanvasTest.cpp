/*
 * Draws lines, text, bitmaps and filled areas on raster, device and printer canvases and checks
 * the result. Raster tests typically make a small canvas, select a pen, mode or clip, draw, and
 * read single pixels, the bounding box of the ink, or the run lengths along a row. Bitmap and
 * image tests read the target buffer after the canvas on it has ended, and the print test reads
 * back the PDF file. The last test instead compares recorded paths with the same paths stroked by
 * a plain QPainter, pixel by pixel.
 */
#include "CanvasTestUtil.h"
#include "common/TestUtil.h"
#include "platform/gui/CanvasPainter.h"
#include "platform/gui/PrinterCanvas.h"
#include "platform/gui/RasterCanvas.h"

#include <QFile>
#include <algorithm>
#include <array>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPrinter>
#include <gtest/gtest.h>

using namespace plat;
using canvastest::InkBox;

namespace {

const COLORREF kWhite = RGB(255, 255, 255);
const COLORREF kBlack = RGB(0, 0, 0);

// SetUp runs before each test body, so EnsureApp has been called by the time a test makes its
// first canvas or font.
class CanvasTest : public ::testing::Test {
protected:
    void SetUp() override { canvastest::EnsureApp(); }
};

// Lengths of the runs of equal colour along row y from x0 to x1 (exclusive).
std::vector<std::pair<bool, int>> Runs(RasterCanvas& c, int y, int x0, int x1, COLORREF ink)
{
    std::vector<std::pair<bool, int>> runs;
    for (int x = x0; x < x1; ++x) {
        bool on = c.GetPixel(x, y) == ink;
        // A change of state opens a run of length 0 and the line below counts the pixel into it,
        // so no run is ever empty. Two ink pixels and one other give {true, 2}, {false, 1}. All
        // colours other than the ink count as one state.
        if (runs.empty() || runs.back().first != on)
            runs.push_back({on, 0});
        ++runs.back().second;
    }
    return runs;
}

} // namespace

TEST_F(CanvasTest, ThinLinesCoverTheirPixels)
{
    // No pen is selected here, so the checks also fix the defaults: a black pen one pixel wide on
    // a white canvas.
    RasterCanvas c(40, 20);
    c.MoveTo(2, 5);
    c.LineTo(30, 5);
    c.MoveTo(10, 2);
    c.LineTo(10, 15);
    // The loops stop before the end points (30, 5) and (10, 15), so nothing is asserted about
    // whether the end pixel itself is inked.
    for (int x = 2; x < 30; ++x)
        EXPECT_EQ(c.GetPixel(x, 5), kBlack) << x;
    for (int y = 2; y < 15; ++y)
        EXPECT_EQ(c.GetPixel(10, y), kBlack) << y;
    // One pixel wide, and nothing beyond the end point.
    EXPECT_EQ(c.GetPixel(15, 4), kWhite);
    EXPECT_EQ(c.GetPixel(15, 6), kWhite);
    EXPECT_EQ(c.GetPixel(32, 5), kWhite);
    EXPECT_EQ(c.GetPixel(1, 5), kWhite);
    // LineTo leaves the current position at its end point, here the bottom of the vertical line.
    EXPECT_EQ(c.GetCurrentPosition().y, 15);

    // A geometric pen of width 5 with flat caps covers 5 rows.
    RasterCanvas w(40, 20);
    w.SetPen(Pen{PS_GEOMETRIC | PS_ENDCAP_FLAT, 5, RGB(0, 0, 255), {}});
    w.MoveTo(5, 10);
    w.LineTo(35, 10);
    DrawRect ink = InkBox(w, kWhite);
    EXPECT_NEAR(ink.Height(), 5, 1);
    EXPECT_NEAR(ink.left, 5, 1);
    EXPECT_NEAR(ink.right, 35, 1);
    EXPECT_EQ(w.GetPixel(20, 10), RGB(0, 0, 255));
}

TEST_F(CanvasTest, UserDashPatternsAreInPixels)
{
    // The dashed and dotted pens of the graph and overlay code: {15, d + 15} and {1, d + 4}.
    struct Case {
        std::vector<uint32_t> dashes;
        int width;
    } cases[] = {{{15, 15}, 0}, {{6, 4}, 1}, {{1, 4}, 0}};
    for (const Case& k : cases) {
        RasterCanvas c(200, 10);
        // Transparent mode leaves the gaps white, so Runs sees them as not ink.
        c.SetBkMode(TRANSPARENT);
        c.SetPen(
            Pen{PS_GEOMETRIC | PS_USERSTYLE | PS_ENDCAP_FLAT | PS_JOIN_BEVEL, k.width, kBlack, k.dashes});
        c.MoveTo(0, 5);
        c.LineTo(200, 5);
        auto runs = Runs(c, 5, 0, 190, kBlack);
        // A solid line would be a single run and the loop below would check nothing. Six runs
        // leave at least four inner ones to measure.
        ASSERT_GE(runs.size(), 6u);
        EXPECT_TRUE(runs[0].first);
        // Inner runs (the first and last may be cut) match the pattern within a pixel.
        for (size_t i = 1; i + 1 < runs.size(); ++i) {
            // The row starts with a dash, so drawn runs are compared with dashes[0] and gaps with
            // dashes[1]: {6, 4} must alternate 6 and 4.
            int expected = int(runs[i].first ? k.dashes[0] : k.dashes[1]);
            EXPECT_NEAR(runs[i].second, expected, 1) << "run " << i << " of pattern " << k.dashes[0];
        }
    }

    // Built-in styles: fixed for thin pens, scaled by the width for wide ones.
    struct Styled {
        uint32_t style;
        // Both on and off are in pixels. At width 3 the dash pen draws 9 and skips 3, that is
        // three widths and one, while the width 0 pen keeps 18 and 6.
        int width, on, off;
    } styled[] = {{PS_DASH, 0, 18, 6}, {PS_DOT, 1, 3, 3}, {PS_GEOMETRIC | PS_ENDCAP_FLAT | PS_DASH, 3, 9, 3}};
    for (const Styled& k : styled) {
        RasterCanvas c(200, 10);
        c.SetBkMode(TRANSPARENT);
        c.SetPen(Pen{k.style, k.width, kBlack, {}});
        c.MoveTo(0, 5);
        c.LineTo(200, 5);
        auto runs = Runs(c, 5, 0, 190, kBlack);
        ASSERT_GE(runs.size(), 4u) << k.style;
        for (size_t i = 1; i + 1 < runs.size(); ++i)
            EXPECT_NEAR(runs[i].second, runs[i].first ? k.on : k.off, 1)
                << "style " << k.style << " run " << i;
    }

    // Opaque background fills the gaps with the background colour.
    RasterCanvas o(60, 10, RGB(0, 255, 0));
    o.SetBkColor(RGB(255, 0, 0));
    o.SetPen(Pen{PS_GEOMETRIC | PS_USERSTYLE | PS_ENDCAP_FLAT, 1, kBlack, {5, 5}});
    o.MoveTo(0, 5);
    o.LineTo(60, 5);
    // With {5, 5} the first gap covers columns 5 to 9. Column 7 is red, not the green of the
    // canvas, although no background mode was set: opaque is the default.
    EXPECT_EQ(o.GetPixel(7, 5), RGB(255, 0, 0));
}

TEST_F(CanvasTest, XorTwiceRestores)
{
    RasterCanvas c(64, 48);
    // The largest components are 63 * 4 = 252, 47 * 5 = 235 and 63 * 3 = 189, so none overflows a
    // byte and neighbouring pixels differ.
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            c.SetPixel(x, y, RGB(x * 4, y * 5, (x ^ y) * 3));
    // The snapshot has to be independent of the canvas, because it is still the reference after
    // later drawing.
    Dib before = c.ToDib();
    // Each of these modes undoes itself when the same shape is drawn again. For XOR, a byte of 20
    // under a pen byte of 200 becomes 220, and 220 ^ 200 is 20 again.
    for (int rop : {R2_XORPEN, R2_NOT, R2_NOTXORPEN}) {
        SCOPED_TRACE(rop);
        for (int pass = 0; pass < 2; ++pass) {
            c.SetROP2(rop);
            c.SetPen(Pen{PS_SOLID, 0, RGB(200, 100, 50), {}});
            // The null brush limits Rectangle to its outline.
            c.SetBrush(Brush{BS_NULL, 0, 0});
            c.Rectangle(5, 5, 40, 30);
            c.MoveTo(0, 0);
            c.LineTo(60, 45);
            c.InvertRect({10, 10, 20, 20});
            c.SetROP2(R2_COPYPEN);
        }
        Dib after = c.ToDib();
        ASSERT_EQ(after.GetBitsSize(), before.GetBitsSize());
        EXPECT_EQ(0, std::memcmp(after.GetBits(), before.GetBits(), before.GetBitsSize()));
    }
    // One pass does change the picture.
    c.SetROP2(R2_XORPEN);
    // The loop left the canvas equal to the snapshot and its pen still selected. That pen has no
    // zero component, so a single XOR must alter each pixel it touches.
    c.MoveTo(0, 10);
    c.LineTo(60, 10);
    EXPECT_NE(c.GetPixel(30, 10), before.GetPixelColor(30, 10));
}

TEST_F(CanvasTest, TextAlignmentPlacesTheReferencePoint)
{
    struct Case {
        uint32_t align;
    } cases[] = {{TA_LEFT | TA_TOP},      {TA_RIGHT | TA_TOP},     {TA_CENTER | TA_TOP},
                 {TA_LEFT | TA_BASELINE}, {TA_CENTER | TA_BOTTOM}, {TA_RIGHT | TA_BOTTOM}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.align);
        RasterCanvas c(300, 120);
        c.SetFont(c.MakeFont("DejaVu Sans", 14));
        c.SetBkMode(TRANSPARENT);
        c.SetTextAlign(k.align);
        const int x = 150, y = 60;
        c.TextOut(x, y, "HHHH");
        DrawSize extent = c.GetTextExtent("HHHH");
        TextMetrics tm = c.GetTextMetrics();
        DrawRect ink = InkBox(c, kWhite);
        ASSERT_GT(ink.Width(), 0);
        EXPECT_LE(ink.Width(), extent.cx);
        // The 3 pixel tolerance leaves room for the blank space a font keeps beside its letters,
        // which is also why the ink may be narrower than the extent.
        switch (k.align & TA_HORZ_MASK) {
        case TA_LEFT:
            EXPECT_NEAR(ink.left, x, 3);
            break;
        case TA_RIGHT:
            EXPECT_NEAR(ink.right, x, 3);
            break;
        case TA_CENTER:
            EXPECT_NEAR((ink.left + ink.right) / 2.0, x, 3);
            break;
        }
        // Capital letters stand on the baseline and reach up nearly to the ascent.
        int baseline = (k.align & TA_VERT_MASK) == TA_TOP      ? y + tm.ascent
                       : (k.align & TA_VERT_MASK) == TA_BOTTOM ? y - tm.descent
                                                               : y;
        // The reference y of 60 is the top, baseline or bottom of the text cell, so the baseline
        // lies at 60 + ascent, 60 or 60 - descent. H has no descender, so its ink ends there.
        EXPECT_NEAR(ink.bottom, baseline, 1);
        EXPECT_GT(ink.top, baseline - tm.ascent - 1);
    }

    // The point size follows the device resolution: 12 points at 96 dpi is 16 pixels.
    RasterCanvas c(10, 10);
    // 12 * 96 / 72 = 16. The sign follows the Windows font convention, where a negative height
    // measures the characters and not the whole line cell.
    EXPECT_EQ(c.MakeFont("DejaVu Sans", 12).height, -16);
}

TEST_F(CanvasTest, DrawTextBreaksWordsAndMeasures)
{
    RasterCanvas c(300, 200);
    c.SetFont(c.MakeFont("DejaVu Sans", 10));
    c.SetBkMode(TRANSPARENT);
    const int lineHeight = c.GetTextMetrics().height;
    const int wordWidth = c.GetTextExtent("word").cx;

    // Measuring only: five words in a box two words wide take three lines.
    DrawRect box{10, 10, 10 + 2 * wordWidth + c.GetTextExtent(" ").cx + 2, 10};
    // The box holds two words and a space with 2 pixels to spare, so five words split into 2, 2
    // and 1. DT_CALCRECT writes the resulting height into box, which started with zero height.
    int h = c.DrawText("word word word word word", box, DT_CALCRECT | DT_WORDBREAK);
    EXPECT_EQ(h, 3 * lineHeight);
    EXPECT_EQ(box.bottom, 10 + 3 * lineHeight);
    EXPECT_LT(canvastest::InkBox(c, kWhite).right, 0) << "nothing drawn";

    // Line feeds break, the access-key mark is dropped, and the text is centred.
    DrawRect one{0, 0, 0, 0};
    // A single & is removed and && stands for one literal &, so the lines measured are "Open" and
    // "A&B". The width is that of the wider line.
    c.DrawText("&Open\nA&&B", one, DT_CALCRECT);
    EXPECT_EQ(one.bottom, 2 * lineHeight);
    EXPECT_EQ(one.right, std::max(c.GetTextExtent("Open").cx, c.GetTextExtent("A&B").cx));

    DrawRect centred{0, 100, 300, 140};
    // Win32 honours DT_VCENTER only together with DT_SINGLELINE. The two earlier calls merely
    // measured, so the ink found next belongs to this text alone.
    c.DrawText("Centre", centred, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
    DrawRect ink = canvastest::InkBox(c, kWhite);
    EXPECT_NEAR((ink.left + ink.right) / 2.0, 150, 3);
    EXPECT_GT(ink.top, 100);
    EXPECT_LT(ink.bottom, 140);
}

TEST_F(CanvasTest, HalftoneStretchAveragesAndPlainStretchPicks)
{
    Dib src(4, 2, 32);
    int reds[4] = {0, 100, 200, 40};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            src.SetPixelColor(x, y, RGB(reds[x], 0, 0));
    RasterCanvas c(4, 4);
    c.SetStretchBltMode(HALFTONE);
    // Each target pixel covers a block of 2 by 2 source pixels: (0 + 100) / 2 = 50 and (200 + 40)
    // / 2 = 120.
    c.StretchDib(src, {0, 0, 4, 2}, {0, 0, 2, 1}, SRCCOPY);
    EXPECT_EQ(c.GetPixel(0, 0), RGB(50, 0, 0));
    EXPECT_EQ(c.GetPixel(1, 0), RGB(120, 0, 0));
    c.SetStretchBltMode(COLORONCOLOR);
    c.StretchDib(src, {0, 0, 4, 2}, {0, 2, 2, 3}, SRCCOPY);
    // Without averaging the pixel comes from one source column, 0 or 100. Either choice is
    // accepted, but a blend such as 50 is not.
    int r = GetRValue(c.GetPixel(0, 2));
    EXPECT_TRUE(r == 0 || r == 100) << r;

    // A huge magnification draws only what the canvas shows.
    Dib grid(4, 4, 32);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            grid.SetPixelColor(x, y, RGB(x * 60, y * 60, 0));
    RasterCanvas small(50, 50);
    small.SetStretchBltMode(COLORONCOLOR);
    small.StretchDib(grid, {0, 0, 4, 4}, {-1000, -1000, 3000, 3000}, SRCCOPY);
    // Four source pixels spread over 4000 make each 1000 wide. Canvas columns 0 to 49 lie 1000 to
    // 1049 into the target, so all of them show source column 1, and likewise row 1: RGB(60, 60,
    // 0).
    EXPECT_EQ(small.GetPixel(0, 0), RGB(60, 60, 0));
    EXPECT_EQ(small.GetPixel(49, 49), RGB(60, 60, 0));
    // Under a scaling transform the stretch is made in device pixels.
    RasterCanvas scaledCanvas(8, 8);
    scaledCanvas.SetTransform(Transform{2, 0, 0, 2, 0, 0});
    scaledCanvas.SetStretchBltMode(HALFTONE);
    // One logical unit is two device pixels, so four source columns reduce to two, 50 and 120.
    // Stretching in logical units first would give a single average of 85.
    scaledCanvas.StretchDib(src, {0, 0, 4, 2}, {0, 0, 1, 1}, SRCCOPY);
    EXPECT_EQ(scaledCanvas.GetPixel(0, 0), RGB(50, 0, 0));
    EXPECT_EQ(scaledCanvas.GetPixel(1, 1), RGB(120, 0, 0));

    // Copies between canvases, with XOR undone by a second copy.
    RasterCanvas a(8, 8, RGB(10, 20, 30)), b(8, 8, RGB(1, 2, 3));
    EXPECT_TRUE(b.BitBlt(2, 2, 4, 4, a, 0, 0, SRCCOPY));
    EXPECT_EQ(b.GetPixel(3, 3), RGB(10, 20, 30));
    EXPECT_EQ(b.GetPixel(0, 0), RGB(1, 2, 3));
    // The second copy cancels the first: 1 ^ 10 ^ 10 = 1.
    b.BitBlt(0, 0, 8, 8, a, 0, 0, SRCINVERT);
    b.BitBlt(0, 0, 8, 8, a, 0, 0, SRCINVERT);
    EXPECT_EQ(b.GetPixel(0, 0), RGB(1, 2, 3));
}

TEST_F(CanvasTest, ClipRegionsLimitDrawing)
{
    RasterCanvas c(40, 40);
    c.IntersectClipRect(10, 10, 20, 20);
    c.FillSolidRect({0, 0, 40, 40}, kBlack);
    // The right and bottom edges are exclusive: columns 10 to 19 are filled and the box reports
    // 20.
    EXPECT_EQ(InkBox(c, kWhite).left, 10);
    EXPECT_EQ(InkBox(c, kWhite).right, 20);
    EXPECT_EQ(InkBox(c, kWhite).bottom, 20);
    c.ResetClip();
    c.SelectClipRegion({{30, 30, 35, 35}}, RGN_COPY);
    // Excluding columns 30 and 31 leaves 32 to 34 of the region, so (31, 31) stays white while
    // (33, 33) is painted.
    c.ExcludeClipRect(30, 30, 32, 35);
    c.FillSolidRect({0, 0, 40, 40}, RGB(0, 0, 255));
    EXPECT_EQ(c.GetPixel(31, 31), kWhite);
    EXPECT_EQ(c.GetPixel(33, 33), RGB(0, 0, 255));
    EXPECT_EQ(c.GetPixel(36, 36), kWhite);

    // Regions are in device units: a moved origin does not move them.
    RasterCanvas d(40, 40);
    d.SetViewportOrg(10, 10);
    d.SelectClipRegion({{0, 0, 5, 5}}, RGN_COPY);
    // With the origin at (10, 10), this logical rectangle covers the whole device. Only the clip
    // at device 0 to 5 limits it; had the region moved with the origin, (12, 12) would be black.
    d.FillSolidRect({-10, -10, 30, 30}, kBlack);
    EXPECT_EQ(d.GetPixel(2, 2), kBlack);
    EXPECT_EQ(d.GetPixel(12, 12), kWhite);

    // Save and restore bring the clip and the pen back.
    RasterCanvas s(20, 20);
    s.SaveDC();
    s.IntersectClipRect(0, 0, 5, 5);
    s.SetPen(Pen{PS_SOLID, 0, RGB(255, 0, 0), {}});
    // As in GDI, -1 goes back to the most recent SaveDC.
    s.RestoreDC(-1);
    EXPECT_EQ(s.GetPen().colour, kBlack);
    // Filling past the 5 by 5 clip shows that it is gone, since (10, 10) lies outside it.
    s.FillSolidRect({0, 0, 20, 20}, kBlack);
    EXPECT_EQ(s.GetPixel(10, 10), kBlack);
}

TEST_F(CanvasTest, DrawsOnADibBottomUp)
{
    Dib target(6, 4, 32);
    target.Fill(kWhite);
    {
        // The canvas ends with this block, so the checks on target hold whether pixels reach it at
        // once or when the canvas is destroyed.
        RasterCanvas c(target);
        c.FillSolidRect({0, 0, 6, 1}, RGB(255, 0, 0)); // top row
    }
    EXPECT_EQ(target.GetPixelColor(3, 0), RGB(255, 0, 0));
    EXPECT_EQ(target.GetPixelColor(3, 1), kWhite);
    // The top row is the last one in the buffer.
    const uint8_t* last = target.GetBits() + 3 * target.GetBytesPerLine();
    // A 32-bit pixel is stored as blue, green, red and a fourth byte, so pure red has 255 at
    // offset 2 and 0 at offset 0.
    EXPECT_EQ(last[2], 255);
    EXPECT_EQ(last[0], 0);
    Dib eight(4, 4, 8);
    RasterCanvas refused(eight);
    // An 8-bit bitmap cannot be drawn on. The constructor still returns, and IsValid is what
    // reports the refusal.
    EXPECT_FALSE(refused.IsValid());

    // Bitmaps to Qt images and back.
    eight.SetPaletteEntry(7, RGB(1, 2, 3));
    // Only this pixel uses index 7. The image must carry the palette colour, not the index, and
    // the way back yields a 32-bit bitmap. Pixels left at index 0 come out black.
    eight.SetPixel8(1, 2, 7);
    QImage image = DibToImage(eight);
    EXPECT_EQ(image.pixel(1, 2), qRgb(1, 2, 3));
    Dib back = ImageToDib(image);
    EXPECT_EQ(back.GetBitsPerPixel(), 32);
    EXPECT_EQ(back.GetPixelColor(1, 2), RGB(1, 2, 3));
    EXPECT_EQ(back.GetPixelColor(0, 0), RGB(0, 0, 0));
}

TEST_F(CanvasTest, DeviceCanvasPaintsAnyPaintDevice)
{
    QImage image(20, 10, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        DeviceCanvas c(&image);
        ASSERT_TRUE(c.IsActive());
        EXPECT_EQ(c.GetDeviceCaps(HORZRES), 20);
        c.SetBrush(Brush{BS_SOLID, RGB(0, 0, 255), 0});
        // The braces hold left, top, right and bottom, so pixels 2 to 5 are filled. Read as
        // position and size they would reach (7, 7), which must stay white.
        c.PatBlt({2, 2, 6, 6}, PATCOPY);
    }
    EXPECT_EQ(image.pixel(3, 3), qRgb(0, 0, 255));
    EXPECT_EQ(image.pixel(7, 7), qRgb(255, 255, 255));
}

TEST_F(CanvasTest, PrinterCanvasWritesPdfWithoutPrinter)
{
    std::string path = testutil::MakeTempDir("print") + "/out.pdf";
    auto printer = PrinterCanvas::CreatePrinter(path, true);
    {
        PrinterCanvas c(*printer);
        // The calls nest: StartDoc, then StartPage and EndPage around the drawing of each page,
        // then EndDoc. The file is read only after the document and its canvas have ended.
        ASSERT_TRUE(c.StartDoc("Test"));
        ASSERT_TRUE(c.StartPage());
        EXPECT_GT(c.GetDeviceCaps(LOGPIXELSY), 0);
        EXPECT_GT(c.GetDeviceCaps(HORZRES), 0);
        c.SetFont(c.MakeFont("DejaVu Sans", 12));
        c.TextOut(100, 100, "Page one");
        c.Rectangle(50, 50, 500, 300);
        ASSERT_TRUE(c.EndPage());
        ASSERT_TRUE(c.StartPage());
        c.TextOut(100, 100, "Page two");
        ASSERT_TRUE(c.EndPage());
        ASSERT_TRUE(c.EndDoc());
    }
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QByteArray data = f.readAll();
    EXPECT_TRUE(data.startsWith("%PDF"));
    // The character after "/Type /Page" is part of each pattern so that the page tree node, "/Type
    // /Pages", is not counted as a page.
    EXPECT_EQ(data.count("/Type /Page\n") + data.count("/Type /Page\r") + data.count("/Type /Page "), 2)
        << "two pages";
}

// Thin solid lines lying within a pixel of the image are drawn by the
// canvas itself; every other case goes through the painter. Either way the
// pixels are the painter's own: random walks of short and long steps, closed
// figures, repeated and lone points, with and without a clip rectangle,
// and under XOR, which shows any pixel drawn twice.
TEST_F(CanvasTest, LinePathsStrokeTheSamePixelsAsTheWholePath)
{
    // A fixed seed makes every run draw the same figures. The sequence continues through all the
    // loops, so adding or reordering a call to next changes every later figure.
    uint32_t seed = 99;
    auto next = [&seed](int range) {
        // Unsigned arithmetic wraps modulo 2^32, which this generator relies on. The low eight
        // bits are dropped because they repeat after short periods. The result lies in 0 to range
        // - 1, so range must be positive.
        seed = seed * 1664525u + 1013904223u;
        return int((seed >> 8) % uint32_t(range));
    };
    const int W = 120, H = 90;
    // Sixteen combinations with 40 rounds each make 640 comparisons.
    for (bool inside : {true, false})
        for (bool clipped : {true, false})
            for (int rop : {int(R2_COPYPEN), int(R2_XORPEN)})
                for (int width : {0, 1})
                    for (int round = 0; round < 40; ++round) {
                        SCOPED_TRACE(testing::Message() << "inside " << inside << " clipped " << clipped << " rop "
                                                        << rop << " width " << width << " round " << round);
                        // Inside: from -1 to the size + 1, where no line is cut at the device's edge.
                        const int lo = inside ? -1 : -10, spanX = inside ? W + 3 : W + 20,
                                  spanY = inside ? H + 3 : H + 20;
                        // Clamping keeps the walk in the chosen area: x runs from -1 to 121 when
                        // inside, otherwise from -10 to 129, which lets lines cross the edge of
                        // the device.
                        auto clampX = [&](int x) { return std::clamp(x, lo, lo + spanX - 1); };
                        auto clampY = [&](int y) { return std::clamp(y, lo, lo + spanY - 1); };
                        RasterCanvas canvas(W, H, RGB(255, 255, 255));
                        if (clipped)
                            canvas.SelectClipRegion({DrawRect{5, 3, 110, 80}}, RGN_COPY);
                        canvas.SetROP2(rop);
                        canvas.SetPen(Pen{PS_SOLID, width, RGB(0, 160, 20), {}});
                        // This path receives the same points as the canvas and serves as the
                        // reference.
                        QPainterPath whole;
                        // Up to EndPath the moves and lines are only recorded; StrokePath then
                        // draws all figures in one go.
                        canvas.BeginPath();
                        const int figures = 1 + next(6);
                        for (int f = 0; f < figures; ++f) {
                            const int x0 = lo + next(spanX), y0 = lo + next(spanY);
                            canvas.MoveTo(x0, y0);
                            whole.moveTo(x0, y0);
                            const int points = next(25); // 0: a lone point
                            const int step = std::array{2, 4, 12, 200}[size_t(next(4))];
                            std::vector<DrawPoint> run;
                            DrawPoint at{x0, y0};
                            for (int i = 0; i < points; ++i) {
                                if (i + 1 == points && next(4) == 0) {
                                    at = {x0, y0}; // closed
                                } else if (next(6) != 0) {
                                    // Each coordinate moves by -step to step: for 4, next(9) - 4
                                    // gives -4 to 4. Braces evaluate from left to right, so x
                                    // takes its random number before y with every compiler.
                                    at = {clampX(at.x + next(2 * step + 1) - step),
                                          clampY(at.y + next(2 * step + 1) - step)};
                                } // else: repeated
                                run.push_back(at);
                                whole.lineTo(at.x, at.y);
                            }
                            // A figure without points is left as a bare MoveTo, matching the lone
                            // moveTo in the reference path.
                            if (!run.empty())
                                canvas.PolylineTo(run.data(), int(run.size()));
                        }
                        canvas.EndPath();
                        canvas.StrokePath();

                        QImage expected(W, H, QImage::Format_RGB32);
                        expected.fill(Qt::white);
                        {
                            QPainter p(&expected);
                            p.setRenderHint(QPainter::Antialiasing, false);
                            // QRect takes a position and a size: 5 + 105 = 110 and 3 + 77 = 80,
                            // the same edges as the canvas region.
                            if (clipped)
                                p.setClipRect(QRect(5, 3, 105, 77));
                            if (rop == R2_XORPEN)
                                p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
                            QPen pen(QColor(0, 160, 20));
                            pen.setWidth(width);
                            // A cosmetic pen of width 0 or 1 is one device pixel wide, so both
                            // widths expect the same thin line.
                            pen.setCosmetic(true);
                            pen.setCapStyle(Qt::FlatCap);
                            pen.setJoinStyle(Qt::MiterJoin);
                            p.strokePath(whole, pen);
                        }
                        // With both images in RGB32, the alpha channel cannot cause a difference.
                        const QImage got = canvas.GetImage().convertToFormat(QImage::Format_RGB32);
                        // Counting first gives one failure per round, with the number of wrong
                        // pixels out of 10800, in place of one message per pixel.
                        int differing = 0;
                        for (int y = 0; y < H; ++y)
                            for (int x = 0; x < W; ++x)
                                differing += got.pixel(x, y) != expected.pixel(x, y);
                        EXPECT_EQ(differing, 0);
                    }
}
