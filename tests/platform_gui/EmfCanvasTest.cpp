#include "platform/gui/EmfCanvas.h"

#include "CanvasTestUtil.h"
#include "common/TestUtil.h"
#include "platform/base/EmfPlayer.h"
#include "platform/base/EmfWriter.h"
#include "platform/gui/RasterCanvas.h"

#include <gtest/gtest.h>

using namespace plat;

namespace {

// Drawing code of the kind the overlays and graphs run, written once against Canvas.
void DrawScene(Canvas& c)
{
    c.SetBkMode(TRANSPARENT);
    c.IntersectClipRect(0, 0, 200, 150);
    // Corner dots, a solid polyline, a dashed geometric path.
    c.SetPen(Pen{PS_SOLID, 0, RGB(0, 0, 0), {}});
    c.MoveTo(0, 0);
    c.LineTo(0, 0);
    DrawPoint line[] = {{10, 10}, {60, 20}, {110, 15}, {190, 60}};
    c.Polyline(line, 4);
    c.SetPen(Pen{PS_GEOMETRIC | PS_USERSTYLE | PS_ENDCAP_SQUARE | PS_JOIN_BEVEL, 2, RGB(255, 0, 0), {8, 8}});
    c.BeginPath();
    c.MoveTo(10, 100);
    c.LineTo(100, 80);
    c.LineTo(190, 120);
    c.EndPath();
    c.StrokePath();
    // Filled shapes.
    c.SetPen(Pen{PS_GEOMETRIC | PS_ENDCAP_FLAT | PS_JOIN_MITER, 3, RGB(0, 128, 0), {}});
    c.SetBrush(Brush{BS_SOLID, RGB(200, 200, 0), 0});
    DrawPoint tri[] = {{120, 90}, {170, 140}, {110, 140}};
    c.Polygon(tri, 3);
    c.SetBrush(Brush{BS_NULL, 0, 0});
    c.Ellipse(20, 30, 70, 70);
    c.Rectangle(140, 20, 180, 50);
    // Text with alignment.
    c.SetFont(c.MakeFont("DejaVu Sans", 10, true));
    c.SetTextColor(RGB(0, 0, 255));
    c.SetTextAlign(TA_CENTER | TA_BASELINE);
    c.TextOut(100, 140, "Brellin 20\xC2\xB0");
    // Exclusive-or marker and a pixel.
    c.SetROP2(R2_XORPEN);
    c.SetPen(Pen{PS_SOLID, 0, RGB(255, 255, 255), {}});
    c.MoveTo(150, 100);
    c.LineTo(190, 100);
    c.SetROP2(R2_COPYPEN);
    c.SetPixel(5, 140, RGB(255, 0, 255));
}

// Pixels of a that differ from b and from all of b's neighbours.
int FarPixels(RasterCanvas& a, RasterCanvas& b)
{
    int far = 0;
    for (int y = 0; y < a.GetHeight(); ++y)
        for (int x = 0; x < a.GetWidth(); ++x) {
            COLORREF p = a.GetPixel(x, y);
            bool near = false;
            for (int dy = -1; dy <= 1 && !near; ++dy)
                for (int dx = -1; dx <= 1 && !near; ++dx)
                    near = b.GetPixel(x + dx, y + dy) == p;
            far += !near;
        }
    return far;
}

class EmfCanvasTest : public ::testing::Test {
protected:
    void SetUp() override { canvastest::EnsureApp(); }
};

} // namespace

TEST_F(EmfCanvasTest, ReplayEqualsDirectDrawing)
{
    RasterCanvas direct(200, 150);
    DrawScene(direct);

    EmfCanvas recorder;
    DrawScene(recorder);
    std::string error;
    auto metafile = recorder.Close(&error);
    ASSERT_NE(metafile, nullptr) << error;

    // Played 1:1 (no target) and into a rectangle of the frame's own size.
    RasterCanvas replayed(200, 150);
    ASSERT_TRUE(metafile->Play(replayed, nullptr, &error)) << error;
    EXPECT_EQ(FarPixels(direct, replayed), 0);
    EXPECT_EQ(FarPixels(replayed, direct), 0);

    recorder.Writer(); // finished: further drawing records nothing
    RasterCanvas framed(200, 150);
    DrawRect frame = metafile->GetHeader().FramePixels();
    ASSERT_GT(frame.Width(), 0);
    framed.PlayMetafile(*metafile, frame);
    EXPECT_EQ(FarPixels(direct, framed), 0);

    // The playback leaves the canvas's own state as it was.
    EXPECT_EQ(framed.GetROP2(), R2_COPYPEN);
    EXPECT_TRUE(framed.GetTransform().IsIdentity());
}

TEST_F(EmfCanvasTest, ScaledPlaybackDoublesTheDrawing)
{
    EmfCanvas recorder;
    recorder.Writer().SetFrame({0, 0, 100 * 25, 50 * 25});
    recorder.SetBrush(Brush{BS_SOLID, RGB(0, 0, 0), 0});
    recorder.SetPen(Pen{PS_NULL, 0, 0, {}});
    recorder.Rectangle(10, 10, 21, 21); // 10 x 10 without pen
    auto m = recorder.Close();
    ASSERT_NE(m, nullptr);
    RasterCanvas c(200, 100);
    DrawRect target{0, 0, 200, 100};
    c.PlayMetafile(*m, target);
    DrawRect ink = canvastest::InkBox(c, RGB(255, 255, 255));
    EXPECT_NEAR(ink.left, 20, 1);
    EXPECT_NEAR(ink.top, 20, 1);
    EXPECT_NEAR(ink.Width(), 20, 1);
    EXPECT_NEAR(ink.Height(), 20, 1);

    // A clip region recorded in device units scales with the playback.
    EmfCanvas clipped;
    clipped.Writer().SetFrame({0, 0, 100 * 25, 50 * 25});
    clipped.SelectClipRegion({{0, 0, 15, 50}}, RGN_COPY);
    clipped.SetBrush(Brush{BS_SOLID, RGB(0, 0, 0), 0});
    clipped.SetPen(Pen{PS_NULL, 0, 0, {}});
    clipped.Rectangle(10, 10, 21, 21);
    auto cm = clipped.Close();
    ASSERT_NE(cm, nullptr);
    RasterCanvas cc(200, 100);
    cc.PlayMetafile(*cm, target);
    DrawRect cut = canvastest::InkBox(cc, RGB(255, 255, 255));
    EXPECT_NEAR(cut.left, 20, 1);
    EXPECT_NEAR(cut.right, 30, 1);

    // The image control moves the origin and plays into (0, 0, w, h): the drawing
    // lands shifted, and the origin is the caller's again afterwards.
    RasterCanvas shifted(200, 100);
    shifted.SetViewportOrg(30, 5);
    DrawRect frame{0, 0, 100, 50};
    shifted.PlayMetafile(*m, frame);
    DrawRect moved = canvastest::InkBox(shifted, RGB(255, 255, 255));
    EXPECT_NEAR(moved.left, 40, 1);
    EXPECT_NEAR(moved.top, 15, 1);
    EXPECT_NEAR(moved.Width(), 10, 1);
    EXPECT_EQ(shifted.GetTransform().dx, 30);
}

TEST_F(EmfCanvasTest, FilesAreReadByEmf2svg)
{
    REQUIRE_COMMANDS("emf2svg-conv");
    EmfCanvas recorder;
    recorder.Writer().SetDescription("Brellin", "Overlay");
    DrawScene(recorder);
    std::string dir = testutil::MakeTempDir("emf2svg");
    std::string error;
    ASSERT_TRUE(recorder.WriteFile(dir + "/scene.nmf", &error)) << error;
    std::string out;
    int rc =
        testutil::RunCommand("emf2svg-conv -i '" + dir + "/scene.nmf' -o '" + dir + "/scene.svg' 2>&1", &out);
    ASSERT_EQ(rc, 0) << out;
    std::string svg = testutil::ReadFileText(dir + "/scene.svg");
    EXPECT_NE(svg.find("<svg"), std::string::npos);
    EXPECT_NE(svg.find("Brellin"), std::string::npos) << "text drawn";
    // The extended pens: colour, width, end caps and joins.
    EXPECT_NE(svg.find("stroke=\"#FF0000\" stroke-width=\"2.0000\"  stroke-linecap=\"square\"  "
                       "stroke-linejoin=\"bevel\""),
              std::string::npos)
        << svg;
    EXPECT_NE(svg.find("stroke-linecap=\"butt\"  stroke-linejoin=\"miter\""), std::string::npos);
    EXPECT_NE(svg.find("fill=\"#C8C800\""), std::string::npos);
    // Every record was understood.
    std::string verbose;
    testutil::RunCommand("emf2svg-conv -v -i '" + dir + "/scene.nmf' -o '" + dir + "/v.svg' 2>&1", &verbose);
    EXPECT_EQ(verbose.find("corruption"), std::string::npos) << verbose;
    EXPECT_NE(svg.find("<ellipse"), std::string::npos);
}
