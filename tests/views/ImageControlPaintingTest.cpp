// Painting on the screen and drawing onto other device contexts.
#include "ViewsFixture.h"

#include "documents/ImageTile.h"
#include "documents/TiledImage.h"
#include "platform/base/EmfPlayer.h"
#include "platform/base/EmfWriter.h"
#include "platform/base/Format.h"
#include "platform/gui/RasterCanvas.h"

#include <QImage>
#include <QPixmap>
#include <fstream>
#include <set>
#include <sstream>

namespace {

// Paints an image control and compares the resulting pixels with an independent expectation:
// Pillow's upscaling, a second painting path or values worked out by hand. Most tests set an
// image, then the magnification, then the scroll position, and only then grab the widget, because
// the position counts in magnified pixels. Where pixels alone say too little, the tests also look
// at the source and destination rectangles of the last paint, the tiles left in the cache and the
// bytes the process has read. The last tests cover drawing onto other canvases, overlays, borders
// and selection frames.
class PaintingTest : public ImageControlFixture {
protected:
    // Renders the widget off screen. The fixed 32-bit format has no meaningful top byte, so
    // comparisons mask it away.
    QImage Grab() { return control->grab().toImage().convertToFormat(QImage::Format_RGB32); }
    std::string Path(const std::string& name) const { return folder + "/" + name; }
};

// Bytes this process has read through system calls so far.
long long BytesRead()
{
    // Linux counts under rchar the bytes passed through read calls, even when they come from the
    // page cache, so a file that is read again is counted again. The answer is -1 where the file
    // or the entry is missing.
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return -1;
}

TEST_F(PaintingTest, TwiceMagnifiedEqualsPillowsNearestUpscale)
{
    REQUIRE_PYTHON_MODULES("PIL");
    ASSERT_TRUE(control->SetPicture(Pattern(150, 70), true, true, false, false));
    ASSERT_TRUE(control->SaveWithEncoder(Path("p.png"), 3, 0, nullptr));
    // The crop starts at the scroll position in the doubled image and has the size of the 200 x
    // 100 view. Each pixel is printed as one number with red in the high byte, matching the masked
    // pixels of the grabbed image.
    const std::string script = "import sys\nfrom PIL import Image\n"
                               "im = Image.open(sys.argv[1]).convert('RGB')\n"
                               "im = im.resize((im.width * 2, im.height * 2), Image.NEAREST)\n"
                               "x, y = int(sys.argv[2]), int(sys.argv[3])\n"
                               "im = im.crop((x, y, x + 200, y + 100))\n"
                               "sys.stdout.write(' '.join('%d' % (r << 16 | g << 8 | b) for r, g, b in im.getdata()))\n";
    for (bool tiled : {false, true}) {
        SCOPED_TRACE(tiled ? "tiled" : "picture");
        // The first pass uses the picture set above. The second replaces it with tiles made from
        // the same file that Pillow reads.
        if (tiled) {
            ASSERT_TRUE(control->LoadTiledImage(Path("p.png"), 0, 0, true, nullptr, false, false));
        }
        control->SetMagnification(2.0, true, false, false);
        // Both values are odd, so the view starts in the middle of a doubled pixel. A painter that
        // began at whole image pixels would be off by one here.
        control->ScrollTo(41, 17, true, false, true);
        std::string out;
        ASSERT_EQ(testutil::RunPython(script, {Path("p.png"), "41", "17"}, &out), 0) << out;
        std::istringstream pillow(out);
        const QImage shot = Grab();
        int mismatches = 0;
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 200; ++x) {
                unsigned expected = 0;
                pillow >> expected;
                // Counted and checked once, so a wrong paint gives one failure and not up to
                // 20000.
                mismatches += (shot.pixel(x, y) & 0xFFFFFF) != expected;
            }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST_F(PaintingTest, VisiblePartOrWholeImageByMagnification)
{
    ASSERT_TRUE(control->SetPicture(Pattern(1000, 800), true, true, false, false));
    control->ScrollTo(30, 20, true, false, true);
    Grab();
    // The right edge is the last pixel touched plus one: 30 + 200 = 230, hence 231. The rectangles
    // exclude their right and bottom edges.
    EXPECT_EQ(control->GetLastSourceRect(), (plat::WinRect{30, 20, 231, 121}));
    EXPECT_EQ(control->GetLastDestinationRect(), (plat::WinRect{0, 0, 201, 101}));
    control->SetMagnification(0.5, true, false, false);
    Grab();
    // The scroll position 30, 20 still holds and is divided by 0.5, giving 60, 40. The far corner
    // is 230 / 0.5 = 460 and 120 / 0.5 = 240, each plus one.
    EXPECT_EQ(control->GetLastSourceRect(), (plat::WinRect{60, 40, 461, 241}));
    control->SetMagnification(3.0, true, false, false);
    control->ScrollTo(31, 20, true, false, true);
    Grab();
    // One pixel wider and taller than what the area shows, as the image goes on.
    EXPECT_EQ(control->GetLastSourceRect(), (plat::WinRect{10, 6, 78, 41}));
    // The first pixel begins left of and above the view: 10 * 3 - 31 = -1 and 6 * 3 - 20 = -2. The
    // far edges are 78 * 3 - 31 = 203 and 41 * 3 - 20 = 103.
    EXPECT_EQ(control->GetLastDestinationRect(), (plat::WinRect{-1, -2, 203, 103}));
    control->SetMagnification(0.3, true, false, false);
    const QImage shot = Grab();
    // 0.3 is neither a whole factor nor one over a whole number, so the source is the complete
    // image, stretched to 300 x 240.
    EXPECT_EQ(control->GetLastSourceRect(), (plat::WinRect{0, 0, 1000, 800}));
    EXPECT_EQ(control->GetLastDestinationRect().Width(), 300);
    // Nearest pixels of the whole stretch: client x shows image x * 1000 / 300.
    const TImagePoint s = control->GetScrollPosition();
    // The division rounds down. With a scroll position of 0, client x 50 would show image x 50000
    // / 300 = 166.
    const int ix = int((int64_t(50 + s.x) * 1000) / 300), iy = int((int64_t(40 + s.y) * 800) / 240);
    EXPECT_EQ(shot.pixel(50, 40) & 0xFFFFFF, control->GetPixel(ix, iy) & 0xFFFFFF);

    // Outside the image the background shows.
    control->SetBackgroundColour(plat::RGB(1, 2, 3), false);
    // The image shrinks to 50 x 40, which leaves the point (150, 80) uncovered.
    control->SetMagnification(0.05, true, false, false);
    EXPECT_EQ(Grab().pixel(150, 80) & 0xFFFFFF, 0x010203u);
}

// Painting onto a raster image writes the pixels straight into it; onto a
// pixmap it goes through the control's buffer. Both must show the same
// pixels, opaque, only inside the painted region, wherever the target puts
// the control.
TEST_F(PaintingTest, PaintingStraightIntoAnImageEqualsPaintingThroughTheBuffer)
{
    // Reserved fourth bytes of 0, as tiles keep them.
    std::unique_ptr<plat::Dib> reserved(Pattern(300, 200));
    // The target must come out opaque even though the source's top byte is 0; the translucent
    // count below checks that.
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x)
            reserved->SetPixel32(x, y, reserved->GetPixel32(x, y) & 0xFFFFFFu);
    auto grey = std::make_unique<plat::Dib>(300, 200, 8);
    // The three channels differ for nearly every index, so a skipped palette lookup or swapped
    // colours would change the pixels.
    for (int i = 0; i < 256; ++i)
        grey->SetPaletteEntry(i, plat::RGB(i, 255 - i, i / 2));
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x)
            grey->SetPixel8(x, y, uint8_t(x * 3 + y));
    // Set only to write the file that the tiled pass loads.
    ASSERT_TRUE(control->SetPicture(Pattern(300, 200), true, true, false, false));
    ASSERT_TRUE(control->SaveWithEncoder(Path("tiled.png"), 3, 0, nullptr));

    // Two separate rectangles inside the 200 x 100 view. Painting their common bounds instead
    // would spoil the gap between them and show up as overpainted.
    const QRegion region = QRegion(0, 0, 60, 40) + QRegion(120, 50, 80, 50);
    // The region's bounds start at (0, 0), so widget pixel (x, y) lands at (x + 7, y + 5) in the
    // image. The shift catches code that takes the target's origin for the control's.
    const QPoint offset(7, 5);
    constexpr QRgb sentinel = 0xFF123456u;
    for (const char* kind : {"reserved", "grey", "tiled"}) {
        const std::string k = kind;
        if (k == "reserved") {
            // Not owned, as the unique pointers delete these pictures. Loading the tiled image
            // later takes the control off them.
            ASSERT_TRUE(control->SetPicture(reserved.get(), false, true, false, false));
        } else if (k == "grey") {
            ASSERT_TRUE(control->SetPicture(grey.get(), false, true, false, false));
        } else {
            ASSERT_TRUE(control->LoadTiledImage(Path("tiled.png"), 0, 0, true, nullptr, false, false));
        }
        // Whole factors, one half and a factor that is neither: the source rectangle is chosen
        // differently for the last one.
        for (double m : {1.0, 3.0, 0.5, 0.3}) {
            SCOPED_TRACE(k + " at " + std::to_string(m));
            control->SetMagnification(m, true, false, false);
            control->ScrollTo(13, 7, true, false, true);
            // The grab goes through a pixmap and so through the buffer. It is the reference for
            // the direct paint that follows.
            const QImage expected = Grab();
            QImage direct(220, 120, QImage::Format_ARGB32_Premultiplied);
            direct.fill(sentinel);
            control->render(&direct, offset, region);
            int wrong = 0, overpainted = 0, translucent = 0;
            for (int y = 0; y < 100; ++y)
                for (int x = 0; x < 200; ++x) {
                    const QRgb got = direct.pixel(x + offset.x(), y + offset.y());
                    if (!region.contains(QPoint(x, y))) {
                        // Outside the region the fill colour must still be there, untouched.
                        overpainted += got != sentinel;
                        continue;
                    }
                    wrong += (got & 0xFFFFFF) != (expected.pixel(x, y) & 0xFFFFFF);
                    translucent += qAlpha(got) != 255;
                }
            EXPECT_EQ(wrong, 0);
            EXPECT_EQ(overpainted, 0);
            EXPECT_EQ(translucent, 0);
        }
    }
    control->ReleaseImage();
}

TEST_F(PaintingTest, ALargeTiledImageReadsOnlyTheVisibleTiles)
{
    auto* image = new CTiledImage(folder);
    // 400 million bytes of pixels, so reading more than the view needs would far exceed the limit
    // checked below.
    ASSERT_TRUE(image->Create(20000, 20000, 8));
    // With the view scrolled to 10200, 10200 this pixel appears at client position (100, 50).
    image->SetPixel8(10300, 10250, 77);
    image->FlushTileCache(true, false);
    ASSERT_TRUE(control->SetTiledImage(image, true, true, false, false));
    const int tileBytes = 512 * 512;
    // Gathers the tile numbers from the cache's map and from its pinned tiles. Empty slots and
    // tiles with a negative index are left out, and the set merges a tile found in both places.
    auto cached = [&] {
        std::set<int> s;
        for (const auto& [index, tile] : image->GetDefaultCache()->tiles)
            if (tile)
                s.insert(index);
        for (const CImageTile* tile : image->GetDefaultCache()->pinned)
            if (tile && tile->GetIndex() >= 0)
                s.insert(tile->GetIndex());
        return s;
    };
    auto tileAt = [&](int x, int y) { return image->GetTileIndexAt(x, y); };
    struct Case {
        double m;
        int scrollX, scrollY;
        std::set<int> tiles;
    };
    // The tiles under the image pixels that the 200 x 100 area shows.
    auto under = [&](double m, int sx, int sy) {
        std::set<int> s;
        // Steps of 64 are well below the tile size of 512, so no tile is jumped over. The last
        // step may stop short of the far corner, which is therefore added separately.
        for (int y = int(sy / m); y <= int((sy + 100) / m); y += 64)
            for (int x = int(sx / m); x <= int((sx + 200) / m); x += 64)
                s.insert(tileAt(x, y));
        s.insert(tileAt(int((sx + 200) / m), int((sy + 100) / m)));
        return s;
    };
    const Case cases[] = {
        {1.0, 10200, 10200, under(1.0, 10200, 10200)},
        {4.0, 41000, 41000, under(4.0, 41000, 41000)},
        {0.25, 2500, 2500, under(0.25, 2500, 2500)},
        // Neither whole nor a unit fraction: the whole image is stretched and
        // clipped, yet only the tiles under the view are read.
        {0.3, 3000, 3000, under(0.3, 3000, 3000)},
    };
    // Tile borders lie at multiples of 512, one of them at 10240. At magnification 1 the view
    // covers 10200 to 10400 by 10200 to 10300 and crosses it both ways: 4 tiles. At 4 it covers
    // 10250 to 10300 and stays in one. At 0.25 it covers 10000 to 10800 by 10000 to 10400, which
    // is 3 x 2 tiles.
    EXPECT_EQ(cases[0].tiles.size(), 4u);
    EXPECT_EQ(cases[1].tiles.size(), 1u);
    EXPECT_EQ(cases[2].tiles.size(), 6u);
    EXPECT_EQ(cases[3].tiles.size(), 4u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m);
        control->SetMagnification(c.m, true, false, false);
        control->ScrollTo(c.scrollX, c.scrollY, true, false, true);
        // Taken after scrolling, so the difference covers just the grab.
        const long long before = BytesRead();
        const QImage shot = Grab();
        const long long read = BytesRead() - before;
        const std::set<int> kept = cached();
        for (int t : c.tiles)
            EXPECT_TRUE(kept.count(t)) << t;
        // Equality also demands that tiles of the earlier views have left the cache.
        EXPECT_EQ(kept, c.tiles);
        // Allows each visible tile one read, plus 64 KB for whatever else the process reads
        // meanwhile. For 4 tiles that is 1114112 bytes.
        EXPECT_LE(read, (long long)(c.tiles.size()) * tileBytes + 65536);
        if (c.m == 1.0) {
            EXPECT_EQ(qGray(shot.pixel(100, 50)), 77);
            // Painting the same view again reads no tile.
            const long long again = BytesRead();
            Grab();
            // The allowance is a quarter of a tile, so even one tile read again would fail.
            EXPECT_LT(BytesRead() - again, 65536);
        }
    }
}

TEST_F(PaintingTest, DrawToDCKeepsTheAspectAndCentres)
{
    ASSERT_TRUE(control->CreatePicture(200, 100, 32, plat::RGB(255, 0, 0), true, false, false));
    plat::RasterCanvas canvas(300, 300, plat::RGB(255, 255, 255));
    // The scale is the smaller of 300 / 200 and 300 / 100, so the result is 300 x 150. The 150
    // rows left over are split evenly, 75 above and 75 below.
    ASSERT_TRUE(control->DrawToDC(&canvas, {0, 0, 200, 100}, {0, 0, 300, 300}, false, true, true));
    EXPECT_EQ(control->GetLastDestinationRect(), (plat::WinRect{0, 75, 300, 225}));
    EXPECT_EQ(canvas.GetPixel(150, 74), plat::RGB(255, 255, 255));
    EXPECT_EQ(canvas.GetPixel(150, 75), plat::RGB(255, 0, 0));
    EXPECT_EQ(canvas.GetPixel(299, 224), plat::RGB(255, 0, 0));
    EXPECT_EQ(canvas.GetPixel(150, 225), plat::RGB(255, 255, 255));
    // Without keeping the aspect the whole destination is filled; taller sources narrow it.
    plat::RasterCanvas tall(300, 300, plat::RGB(255, 255, 255));
    // Here the scale is 300 / 100 = 3 and the result 150 x 300. With the last flag false it stays
    // at the left edge and is not centred.
    ASSERT_TRUE(control->DrawToDC(&tall, {0, 0, 50, 100}, {0, 0, 300, 300}, false, true, false));
    EXPECT_EQ(control->GetLastDestinationRect(), (plat::WinRect{0, 0, 150, 300}));
    control->Clear();
    // With the image cleared there is nothing to draw, and the call says so.
    EXPECT_FALSE(control->DrawToDC(&tall, {0, 0, 50, 100}, {0, 0, 300, 300}, false, true, false));
}

TEST_F(PaintingTest, BoldOverlaysArePlayedFourTimesOnePixelApart)
{
    ASSERT_TRUE(control->CreatePicture(100, 60, 32, plat::RGB(0, 0, 0), true, false, false));
    plat::EmfWriter w;
    w.SetFrame({0, 0, 2499, 1499});
    plat::Pen pen;
    pen.colour = plat::RGB(0, 255, 0);
    w.SelectObject(w.CreatePen(pen));
    // The line keeps clear of the left and top edges, so the copies shifted by -1 stay on the
    // canvas and can all be found.
    w.MoveTo(10, 10);
    w.LineTo(60, 40);
    // The pointer is released because the control becomes the owner.
    ASSERT_TRUE(control->SetMetafileOverlay(plat::EnhMetafile::FromMemory(w.Finish()).release(), true, true, false));
    // Returns the positions of clearly green pixels on a black canvas. As a set, the thin and the
    // bold drawing can be compared point by point.
    auto greens = [&](bool bold) {
        plat::RasterCanvas c(100, 60, plat::RGB(0, 0, 0));
        EXPECT_TRUE(control->DrawOverlay(&c, 1.0, 0, 0, bold));
        std::set<std::pair<int, int>> s;
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 100; ++x)
                if (plat::GetGValue(c.GetPixel(x, y)) > 128)
                    s.insert({x, y});
        return s;
    };
    const auto thin = greens(false), bold = greens(true);
    ASSERT_FALSE(thin.empty());
    std::set<std::pair<int, int>> expected;
    for (auto [x, y] : thin)
        // The window origin moves by +1: the drawing by -1.
        for (auto [dx, dy] : {std::pair{0, 0}, {-1, 0}, {-1, -1}, {0, -1}})
            expected.insert({x + dx, y + dy});
    EXPECT_EQ(bold, expected);
    // On the screen the overlay follows the offset and the magnification.
    control->SetOverlayOffset(5, 0, false);
    control->SetMagnification(2.0, true, false, false);
    const QImage shot = Grab();
    const auto [x0, y0] = *thin.begin();
    // The offset counts in image pixels and is magnified with them: a point at (10, 10) is looked
    // for at 2 * 15 = 30 and 2 * 10 = 20.
    EXPECT_GT(qGreen(shot.pixel(2 * (x0 + 5), 2 * y0)), 128);
    control->ShowMetafileOverlay(false, false);
    // A hidden overlay is refused, here with a null canvas.
    EXPECT_FALSE(control->DrawOverlay(nullptr, 1.0, 0, 0, false));
}

TEST_F(PaintingTest, DisabledDrawingShowsTheBackgroundAndHoldsTheRedraw)
{
    ASSERT_TRUE(control->CreatePicture(300, 300, 32, plat::RGB(255, 0, 0), true, false, false));
    control->SetBackgroundColour(plat::RGB(0, 0, 255), false);
    control->SetRedraw(false, true, true);
    QImage shot = Grab();
    EXPECT_EQ(shot.pixel(10, 10) & 0xFFFFFF, 0x0000FFu);
    // The paint that was suppressed is remembered while drawing is off. Turning it on again brings
    // the image back.
    EXPECT_TRUE(control->IsRedrawHeldBack());
    control->SetRedraw(true, true, true);
    shot = Grab();
    EXPECT_EQ(shot.pixel(10, 10) & 0xFFFFFF, 0xFF0000u);

    // A border is drawn inside the client area; the image area starts within it.
    control->SetBorderWidth(3, false);
    control->SetShadowColour(plat::RGB(10, 10, 10), false);
    control->SetHighlightColour(plat::RGB(250, 250, 250), false);
    shot = Grab();
    // With a width of 3 the border takes rows and columns 0 to 2 in the shadow colour, and the
    // last three in the highlight colour. The image therefore begins at (3, 3).
    EXPECT_EQ(shot.pixel(1, 1) & 0xFFFFFF, 0x0A0A0Au);
    EXPECT_EQ(shot.pixel(198, 98) & 0xFFFFFF, 0xFAFAFAu);
    EXPECT_EQ(shot.pixel(3, 3) & 0xFFFFFF, 0xFF0000u);
}

TEST_F(PaintingTest, SelectionFramesAndOccupiedRectangles)
{
    ASSERT_TRUE(control->CreatePicture(300, 300, 32, plat::RGB(0, 0, 0), true, false, false));
    control->SetSelectionRect(10, 10, 40, 30, true);
    QImage shot = Grab();
    // A dotted frame: alternate pixels are white and grey over black.
    EXPECT_EQ(shot.pixel(10, 10) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(shot.pixel(11, 10) & 0xFFFFFF, 0x808080u);
    EXPECT_EQ(shot.pixel(20, 20) & 0xFFFFFF, 0u);
    EXPECT_EQ(control->GetSelectionHitRect().rect, (plat::WinRect{10, 10, 40, 30}));
    control->SetSelectionLineCount(2, false);
    shot = Grab();
    // The point lies inside the single frame and would be black without the second line.
    EXPECT_NE(shot.pixel(11, 12) & 0xFFFFFF, 0u);

    const plat::WinRect bounds{0, 0, 100, 100};
    // The third argument asks for a rectangle wholly inside the bounds, the fourth refuses one
    // that overlaps an earlier entry. The next calls switch these off in turn.
    EXPECT_TRUE(control->AddOccupiedRect({10, 10, 20, 20}, bounds, true, true));
    EXPECT_FALSE(control->AddOccupiedRect({15, 15, 25, 25}, bounds, true, true));
    EXPECT_TRUE(control->AddOccupiedRect({15, 15, 25, 25}, bounds, true, false));
    EXPECT_FALSE(control->AddOccupiedRect({90, 90, 110, 110}, bounds, true, false));
    EXPECT_TRUE(control->AddOccupiedRect({90, 90, 110, 110}, bounds, false, false));
    // Without the first demand the rectangle is cut to the bounds, so 110 becomes 100. If nothing
    // is left after cutting, or the rectangle was empty to begin with, it is refused.
    EXPECT_EQ(control->GetOccupiedRects().back(), (plat::WinRect{90, 90, 100, 100}));
    EXPECT_FALSE(control->AddOccupiedRect({0, 0, 0, 0}, bounds, false, false));
    EXPECT_FALSE(control->AddOccupiedRect({200, 200, 210, 210}, bounds, false, false));
    EXPECT_EQ(control->GetOccupiedRects().size(), 3u);
    Grab();
    // The list lasts for one paint, which empties it, so the rectangles have to be added again for
    // the next.
    EXPECT_TRUE(control->GetOccupiedRects().empty());
}

} // namespace
