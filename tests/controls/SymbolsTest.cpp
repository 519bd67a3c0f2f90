/*
 * Checks the vertices of the marker symbols, their drawing on a raster canvas, and text drawn with
 * an outline. Vertex lists are compared as strings with worked examples, and whole drawings with a
 * picture that a Python script makes from the same positions and sizes. The text tests draw the
 * same word with and without an outline and compare the two canvases pixel by pixel, so they do
 * not depend on exact glyph shapes.
 */
#include "controls/Symbols.h"

#include "ControlsTestApp.h"
#include "common/TestUtil.h"
#include "platform/gui/RasterCanvas.h"

#include <QImage>
#include <gtest/gtest.h>
#include <sstream>

using plat::DrawPoint;

namespace {

// Writes the vertices in order as "(x,y)(x,y)", so that a comparison also covers their order and a
// failure shows the whole shape.
std::string Points(const std::vector<DrawPoint>& points)
{
    std::ostringstream s;
    for (const DrawPoint& p : points)
        s << "(" << p.x << "," << p.y << ")";
    return s.str();
}

} // namespace

// Sizes are split round the centre with the odd pixel to the right and below: the diamond of 3
// reaches from -1 to 2. Star vertices are truncated only after the centre is added: the one at
// (4,2) round the origin lands on (-25,-27) round (-30,-30), an offset of (5,3), because its true
// place lies between two pixels.
TEST(Symbols, VerticesOfTheWorkedExamples)
{
    const struct {
        int type, width, height;
        const char* expected;
    } cases[] = {
        {kSymbolStar, 24, 24, "(0,-12)(3,-3)(12,-3)(4,2)(7,12)(0,6)(-7,12)(-4,2)(-12,-3)(-3,-3)"},
        {kSymbolLightning, 24, 0, "(-3,-12)(11,-12)(0,-4)(12,-4)(-8,12)(-10,12)(0,0)(-12,0)"},
        {kSymbolDiamond, 3, 0, "(-1,0)(0,-1)(2,0)(0,2)"},
        {kSymbolShip, 13, 7, "(-6,-1)(-2,-1)(-1,-3)(6,-3)(6,-1)(7,-1)(7,4)(-2,4)(-5,2)"},
        {kSymbolTriangle, 10, 6, "(-5,3)(0,-3)(5,3)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Points(GetSymbolVertices(c.type, 0, 0, c.width, c.height)), c.expected) << c.type;

    // A plus of 24 has arms 8 pixels thick.
    const auto plus = GetSymbolVertices(kSymbolPlus, 0, 0, 24, 0);
    ASSERT_EQ(plus.size(), 12u);
    // The first four vertices show the arm's thickness: its edges lie at -4 and 4, a third of the
    // width of 24.
    EXPECT_EQ(Points({plus.begin(), plus.begin() + 4}), "(-12,4)(-12,-4)(-4,-4)(-4,-12)");
    EXPECT_EQ(GetSymbolVertices(kSymbolCross, 0, 0, 24, 0).size(), 12u);
    // A height below 1 means the width; the centre moves every vertex.
    EXPECT_EQ(Points(GetSymbolVertices(kSymbolDiamond, 100, 50, 8, -3)),
              Points(GetSymbolVertices(kSymbolDiamond, 100, 50, 8, 8)));
    // Height 0 takes the width of 8, so each corner lies 4 from the centre (100, 50).
    EXPECT_EQ(Points(GetSymbolVertices(kSymbolDiamond, 100, 50, 8, 0)), "(96,50)(100,46)(104,50)(100,54)");
    // Star places are truncated toward zero where they lie, so left of and
    // above the origin the fractional ones fall one pixel nearer to it.
    EXPECT_EQ(Points(GetSymbolVertices(kSymbolStar, -30, -30, 24, 0)),
              "(-30,-42)(-26,-33)(-18,-33)(-25,-27)(-22,-18)(-30,-23)(-38,-18)(-35,-27)(-42,-33)(-34,-33)");
}

TEST(Symbols, NoneUnknownOrNoCanvasDrawNothing)
{
    guitest::App();
    plat::RasterCanvas canvas(20, 20);
    canvas.SelectBrush({plat::BS_SOLID, plat::RGB(0, 0, 0), 0});
    // Numbers on both sides of the valid ones; 9 is the last type that the drawing test below
    // uses.
    for (int type : {0, -1, 10, 99})
        EXPECT_FALSE(DrawSymbol(type, &canvas, 10, 10, 12, 0)) << type;
    EXPECT_FALSE(DrawSymbol(kSymbolStar, nullptr, 10, 10, 12, 0));
    EXPECT_FALSE(DrawSymbol(nullptr, 10, 10, 12, 0));
    // The canvas starts white and the brush is black, so any stray drawing would show here.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(canvas.GetPixel(x, y), plat::RGB(255, 255, 255));
}

// Every polygon symbol at several sizes, filled without a pen, against the
// tables drawn by a Python script of its own.
TEST(Symbols, DrawingEqualsTheTablesDrawnApart)
{
    REQUIRE_PYTHON_MODULES("PIL");
    guitest::App();
    // Width and height, where a height of 0 means the width. The list mixes even and odd sizes
    // with flat and tall ones, since rounding differs between them.
    const int sizes[][2] = {{24, 0}, {13, 7}, {3, 0}, {41, 29}, {7, 0}, {64, 48}, {16, 33}};
    // Leaves at least 4 pixels on each side of the largest symbol, 64 wide, so neighbours cannot
    // overlap.
    const int cell = 72;
    plat::RasterCanvas canvas(cell * 9, cell * 7);
    plat::Pen none;
    // Without a pen only the filled area is compared, not how an edge line is drawn.
    none.style = plat::PS_NULL;
    canvas.SelectPen(none);
    canvas.SelectBrush({plat::BS_SOLID, plat::RGB(0, 0, 0), 0});
    std::vector<std::string> args;
    const std::string png = testutil::MakeTempDir("symbols") + "/symbols.png";
    args.push_back(png);
    for (int row = 0; row < 7; ++row)
        for (int type = 2; type <= 9; ++type) {
            // The centre of the symbol's cell: type 3 in row 1 gives x = 2 * 72 + 36 = 180 and y =
            // 72 + 36 = 108. The first column stays empty because the types start at 2.
            const int x = (type - 1) * cell + cell / 2, y = row * cell + cell / 2;
            ASSERT_TRUE(DrawSymbol(type, &canvas, x, y, sizes[row][0], sizes[row][1]));
            // The script gets the picture's path first and then one "type,x,y,width,height" for
            // each of the 7 * 8 = 56 symbols, so both drawings use the same numbers.
            args.push_back(std::to_string(type) + "," + std::to_string(x) + "," + std::to_string(y) + "," +
                           std::to_string(sizes[row][0]) + "," + std::to_string(sizes[row][1]));
        }
    ASSERT_TRUE(canvas.GetImage().save(QString::fromStdString(png)));
    const std::string script =
        testutil::ReadFileText(testutil::SourceDir() + "/tests/controls/symbols_reference.py");
    std::string out;
    // An exit code of 0 only says that the script ran; the count of differing pixels is in its
    // output.
    ASSERT_EQ(testutil::RunPython(script, args, &out), 0) << out;
    EXPECT_EQ(out, "0\n") << "differing pixels; the reference is beside " << png;
}

TEST(Symbols, CircleFillsItsBox)
{
    guitest::App();
    plat::RasterCanvas canvas(40, 40);
    canvas.SelectBrush({plat::BS_SOLID, plat::RGB(0, 0, 0), 0});
    ASSERT_TRUE(DrawSymbol(&canvas, 20, 20, 16, 0));
    // The limits start inverted, so the first inked pixel sets all four. If nothing is drawn, left
    // stays 40 and the test fails.
    int left = 40, right = -1, top = 40, bottom = -1;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            if (canvas.GetPixel(x, y) != plat::RGB(255, 255, 255)) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
    // The box is (12, 12) to (28, 28), its right and bottom edges outside.
    EXPECT_EQ(left, 12);
    EXPECT_EQ(top, 12);
    // The last column inside the box is 27. The circle may end one pixel short of it, but equally
    // so at the right and at the bottom.
    EXPECT_GE(right, 26);
    EXPECT_LE(right, 27);
    EXPECT_EQ(bottom, right);
}

TEST(OutlinedText, OutlineIsOnePixelAroundTheText)
{
    guitest::App();
    for (bool asPath : {false, true}) {
        SCOPED_TRACE(asPath ? "as path" : "eight copies");
        plat::RasterCanvas canvas(120, 40, plat::RGB(0, 0, 255));
        canvas.SelectFont(canvas.MakeFont("DejaVu Sans", 14, true));
        canvas.SetBkMode(plat::TRANSPARENT);
        canvas.SetTextColor(plat::RGB(255, 255, 255));
        plat::Pen black;
        black.colour = plat::RGB(0, 0, 0);
        canvas.SelectPen(black);
        DrawOutlinedText(&canvas, 10, 8, "HIT", true, plat::RGB(0, 0, 0), asPath);

        // The text alone, drawn the same way on a second canvas.
        plat::RasterCanvas plain(120, 40, plat::RGB(0, 0, 255));
        plain.SelectFont(plain.MakeFont("DejaVu Sans", 14, true));
        plain.SetBkMode(plat::TRANSPARENT);
        plain.SetTextColor(plat::RGB(255, 255, 255));
        DrawOutlinedText(&plain, 10, 8, "HIT", false, plat::RGB(0, 0, 0), false);

        // Glyph edges are smoothed: "ink" is any pixel the text touches, "full"
        // one it covers wholly.
        const plat::COLORREF blue = plat::RGB(0, 0, 255), white = plat::RGB(255, 255, 255);
        // Tells whether the plain text has ink within the given distance of a pixel, diagonals
        // included. Places off the canvas are skipped.
        auto near = [&](int x, int y, int radius) {
            for (int dy = -radius; dy <= radius; ++dy)
                for (int dx = -radius; dx <= radius; ++dx)
                    if (x + dx >= 0 && x + dx < 120 && y + dy >= 0 && y + dy < 40 &&
                        plain.GetPixel(x + dx, y + dy) != blue)
                        return true;
            return false;
        };
        int full = 0, outline = 0;
        // The outermost pixels are left out because the neighbour loop below reads one pixel
        // further without a bounds check.
        for (int y = 1; y < 39; ++y)
            for (int x = 1; x < 119; ++x) {
                const plat::COLORREF p = plain.GetPixel(x, y), c = canvas.GetPixel(x, y);
                if (p == white) {
                    ++full;
                    // The outline must lie under the text: a pixel that the glyph covers wholly
                    // keeps the text colour.
                    ASSERT_EQ(c, white) << x << "," << y;
                    continue;
                }
                // Only the copies promise exact black here. Smoothed edge pixels are neither white
                // nor blue in the plain text; they mix colours and are not compared.
                if (!asPath && p == blue) {
                    bool nextToFull = false;
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx)
                            nextToFull |= plain.GetPixel(x + dx, y + dy) == white;
                    if (nextToFull) {
                        // Every neighbour of the text, diagonals included, is outline.
                        ASSERT_EQ(c, plat::RGB(0, 0, 0)) << x << "," << y;
                        ++outline;
                    }
                }
                // Nothing reaches further than one pixel (two for a stroked path).
                if (!near(x, y, asPath ? 2 : 1)) {
                    ASSERT_EQ(c, blue) << x << "," << y;
                }
            }
        // Guards against passing on an empty canvas, for instance when the font gives no glyphs.
        EXPECT_GT(full, 50);
        if (!asPath) {
            EXPECT_GT(outline, 20);
        }
    }
}

TEST(OutlinedText, TextRectFollowsTheAlignment)
{
    guitest::App();
    plat::RasterCanvas canvas(200, 50);
    canvas.SelectFont(canvas.MakeFont("DejaVu Sans", 10));
    // The expected places are built from the measured size, so the test holds for whatever font is
    // found.
    const plat::DrawSize size = canvas.GetTextExtent("Wg");
    ASSERT_GT(size.cx, 0);
    const struct {
        uint32_t align;
        int left, top;
    } cases[] = {
        {plat::TA_LEFT | plat::TA_TOP, 100, 20},
        {plat::TA_RIGHT | plat::TA_TOP, 100 - size.cx, 20},
        {plat::TA_CENTER | plat::TA_TOP, 100 - (size.cx + 1) / 2, 20},
        {plat::TA_LEFT | plat::TA_BOTTOM, 100, 20 - size.cy},
        {plat::TA_CENTER | plat::TA_BASELINE, 100 - (size.cx + 1) / 2, 20}, // the baseline is not moved
    };
    // Centred text moves left by half its width rounded up: a width of 15 puts the left edge at
    // 100 - 8 = 92. The returned rectangle is then one pixel larger on every side, hence the -1
    // and +2 below.
    for (const auto& c : cases) {
        canvas.SetTextAlign(c.align);
        const plat::DrawRect r = GetTextRect(&canvas, 100, 20, "Wg");
        EXPECT_EQ(r.left, c.left - 1) << c.align;
        EXPECT_EQ(r.top, c.top - 1) << c.align;
        EXPECT_EQ(r.Width(), size.cx + 2) << c.align;
        EXPECT_EQ(r.Height(), size.cy + 2) << c.align;
    }
    // Empty text gives an empty rectangle and not the two-pixel margin alone.
    EXPECT_TRUE(GetTextRect(&canvas, 100, 20, "").IsEmpty());
    EXPECT_TRUE(GetTextRect(nullptr, 100, 20, "Wg").IsEmpty());
    DrawOutlinedText(nullptr, 0, 0, "x", true, 0, false); // nothing happens
}
