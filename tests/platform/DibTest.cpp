#include "platform/base/Dib.h"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace plat;

namespace {

// A 32-bit picture whose every pixel encodes its own position.
Dib Numbered(int w, int h)
{
    Dib d(w, h, 32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            d.SetPixel32(x, y, 0xFF000000u | uint32_t(y << 8) | uint32_t(x));
    return d;
}

} // namespace

TEST(Dib, StrideAndBottomUpLayout)
{
    struct Case {
        int width, bpp, stride;
    } cases[] = {{1, 8, 4},   {3, 8, 4},   {5, 8, 8}, {1, 32, 4},
                 {3, 24, 12}, {5, 24, 16}, {9, 1, 4}, {33, 1, 8}};
    for (const Case& c : cases) {
        Dib d(c.width, 3, c.bpp);
        EXPECT_EQ(d.GetBytesPerLine(), c.stride) << c.width << "x" << c.bpp;
        EXPECT_EQ(d.GetBitsSize(), size_t(c.stride) * 3);
    }

    // 8 bits: the top row lies last in the buffer.
    Dib d8(3, 2, 8);
    d8.SetPixel8(0, 0, 7);
    d8.SetPixel8(2, 1, 9);
    EXPECT_EQ(d8.GetBits()[4 + 0], 7); // top row, second stored row
    EXPECT_EQ(d8.GetBits()[2], 9);     // bottom row first
    EXPECT_EQ(d8.GetLine(0), d8.GetBits() + 4);

    // 32 bits: blue, green, red, alpha.
    Dib d32(2, 2, 32);
    d32.SetPixelColor(1, 0, RGB(10, 20, 30));
    const uint8_t* p = d32.GetBits() + 8 + 4;
    EXPECT_EQ(p[0], 30);
    EXPECT_EQ(p[1], 20);
    EXPECT_EQ(p[2], 10);
    EXPECT_EQ(p[3], 255);
    EXPECT_EQ(d32.GetPixel32(1, 0), 0xFF0A141Eu);
    EXPECT_EQ(d32.GetPixelColor(1, 0), RGB(10, 20, 30));
}

TEST(Dib, PaletteAndNearestColour)
{
    Dib d(4, 4, 8);
    ASSERT_EQ(d.GetPaletteSize(), 256);
    EXPECT_EQ(d.GetPalette()[128], (PaletteEntry{128, 128, 128, 255}));
    d.SetPaletteEntry(3, RGB(250, 0, 0));
    d.SetPaletteEntry(4, RGB(0, 0, 250));
    EXPECT_EQ(d.FindNearestColor(RGB(255, 10, 0)), 3);
    EXPECT_EQ(d.FindNearestColor(RGB(0, 0, 255)), 4);
    EXPECT_EQ(d.FindNearestColor(RGB(101, 101, 101)), 101);
    d.Fill(RGB(255, 0, 0));
    EXPECT_EQ(d.GetPixel8(3, 3), 3);
    EXPECT_EQ(d.GetPixelColor(3, 3), RGB(250, 0, 0));

    // Out-of-range access is harmless.
    EXPECT_EQ(d.GetPixel8(-1, 0), 0);
    EXPECT_EQ(d.GetPixel32(0, 0), 0u); // wrong depth
    d.SetPixel8(4, 0, 1);
}

TEST(Dib, RejectsImpossibleSizes)
{
    Dib d;
    EXPECT_THROW(d.Create(0, 5, 8), PictureException);
    EXPECT_THROW(d.Create(100000, 100000, 32), PictureException);
    EXPECT_THROW(d.Create(5, 5, 12), PictureException);
    EXPECT_FALSE(d.IsValid());
}

TEST(Dib, BlockCopyConvertsDepths)
{
    Dib src(3, 2, 8);
    src.SetPaletteEntry(1, RGB(1, 2, 3));
    src.SetPixel8(2, 1, 1);
    Dib dst(4, 4, 32);
    dst.Fill(RGB(9, 9, 9));
    dst.CopyFrom(src, 1, 1);
    EXPECT_EQ(dst.GetPixelColor(3, 2), RGB(1, 2, 3));
    EXPECT_EQ(dst.GetPixelColor(1, 1), RGB(0, 0, 0));
    EXPECT_EQ(dst.GetPixelColor(0, 0), RGB(9, 9, 9));

    // Clipped at the target edge and from a negative position.
    Dib n = Numbered(4, 4);
    Dib c(2, 2, 32);
    c.CopyFrom(n, -1, -1, {0, 0, 4, 4});
    EXPECT_EQ(c.GetPixel32(0, 0) & 0xFFFF, 0x0101u);
}

TEST(Dib, HalftoneStretchAveragesArea)
{
    Dib src(4, 2, 32);
    // Columns 0,1 = 0 and 100; 2,3 = 200 and 40, in red.
    int reds[4] = {0, 100, 200, 40};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            src.SetPixelColor(x, y, RGB(reds[x], 0, 0));
    Dib dst(2, 1, 32);
    dst.StretchFrom(src, {0, 0, 4, 2}, {0, 0, 2, 1}, HALFTONE);
    EXPECT_EQ(GetRValue(dst.GetPixelColor(0, 0)), 50);
    EXPECT_EQ(GetRValue(dst.GetPixelColor(1, 0)), 120);
    dst.StretchFrom(src, {0, 0, 4, 2}, {0, 0, 2, 1}, COLORONCOLOR);
    EXPECT_TRUE(GetRValue(dst.GetPixelColor(0, 0)) == 0 || GetRValue(dst.GetPixelColor(0, 0)) == 100);

    // A one-pixel black line of a two-level picture survives shrinking with
    // BLACKONWHITE, and white wins with WHITEONBLACK.
    Dib fax(8, 8, 1);
    fax.Fill(RGB(255, 255, 255));
    for (int x = 0; x < 8; ++x)
        fax.SetPixelColor(x, 5, 0);
    Dib small(2, 2, 1);
    small.StretchFrom(fax, {0, 0, 8, 8}, {0, 0, 2, 2}, BLACKONWHITE);
    EXPECT_EQ(small.GetPixelColor(0, 1), 0u);
    EXPECT_EQ(small.GetPixelColor(0, 0), RGB(255, 255, 255));
    small.StretchFrom(fax, {0, 0, 8, 8}, {0, 0, 2, 2}, WHITEONBLACK);
    EXPECT_EQ(small.GetPixelColor(0, 1), RGB(255, 255, 255));
}

// The tile operations express flips and right-angle turns as parallelogram
// copies with these exact points; each must reproduce the plain transform.
TEST(Dib, ParallelogramCopiesFlipAndTurn)
{
    const int W = 5, H = 3;
    Dib src = Numbered(W, H);
    DibRect s{0, 0, W, H};
    auto at = [&](const Dib& d, int x, int y) { return d.GetPixel32(x, y) & 0xFFFF; };
    auto code = [](int x, int y) { return uint32_t(y << 8 | x); };

    Dib h(W, H, 32);
    DibPoint ph[3] = {{W - s.left - 1, s.top}, {W - s.right - 1, s.top}, {W - s.left - 1, s.bottom}};
    h.PlgBltFrom(src, s, ph);
    Dib v(W, H, 32);
    DibPoint pv[3] = {{s.left, H - s.top - 1}, {s.right, H - s.top - 1}, {s.left, H - s.bottom - 1}};
    v.PlgBltFrom(src, s, pv);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            EXPECT_EQ(at(h, x, y), code(W - 1 - x, y));
            EXPECT_EQ(at(v, x, y), code(x, H - 1 - y));
        }

    // 90 clockwise into H x W (W' = H).
    const int Wp = H;
    Dib r90(H, W, 32);
    DibPoint p90[3] = {{Wp - s.top, s.left}, {Wp - s.top, s.right}, {Wp - s.bottom, s.left}};
    r90.PlgBltFrom(src, s, p90);
    // 270 into H x W (H' = W).
    const int Hp = W;
    Dib r270(H, W, 32);
    DibPoint p270[3] = {{s.top, Hp - s.left}, {s.top, Hp - s.right}, {s.bottom, Hp - s.left}};
    r270.PlgBltFrom(src, s, p270);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            EXPECT_EQ(at(r90, H - 1 - y, x), code(x, y));
            EXPECT_EQ(at(r270, y, W - 1 - x), code(x, y));
        }

    // 180 into W x H.
    Dib r180(W, H, 32);
    DibPoint p180[3] = {{W - s.left - 1, H - s.top - 1},
                        {W - s.right - 1, H - s.top - 1},
                        {W - s.left - 1, H - s.bottom - 1}};
    r180.PlgBltFrom(src, s, p180);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            EXPECT_EQ(at(r180, W - 1 - x, H - 1 - y), code(x, y));
}

TEST(Dib, ConvertBetweenDepths)
{
    Dib d(2, 1, 32);
    d.SetPixelColor(0, 0, RGB(40, 40, 40));
    d.SetPixelColor(1, 0, RGB(200, 200, 200));
    Dib g = d.ConvertedTo(8);
    EXPECT_EQ(g.GetPixel8(0, 0), 40);
    EXPECT_EQ(g.GetPixel8(1, 0), 200);
    Dib back = g.ConvertedTo(32);
    EXPECT_EQ(back.GetPixel32(1, 0), 0xFFC8C8C8u);
}

// Bitmaps made for long keeping share large-page blocks: a reused piece must
// come back zeroed as any new bitmap, copies and frees must work across the
// two kinds of memory, and a block goes back once its last bitmap is gone.
TEST(Dib, LargePageBitsShareBlocksAndComeBackZeroed)
{
    const size_t before = LargePageBitsCount();
    std::vector<Dib> kept;
    {
        LargePageBitsScope scope;
        // Eight 256 KB bitmaps fill one block.
        for (int i = 0; i < 8; ++i)
            kept.emplace_back(512, 512, 8);
        kept.emplace_back(512, 512, 32); // 1 MB: a block of its own size
        kept.emplace_back(100, 100, 8);  // too small to gain
        kept.emplace_back(700, 300, 32); // would waste much of a block
    }
    EXPECT_EQ(LargePageBitsCount(), before + 9);
    for (Dib& d : kept)
        std::fill(d.GetBits(), d.GetBits() + d.GetBitsSize(), uint8_t(0xA5));

    // A copy made outside the scope is ordinary memory with the same pixels.
    Dib copy = kept[3];
    EXPECT_EQ(LargePageBitsCount(), before + 9);
    EXPECT_EQ(copy.GetPixel8(511, 0), 0xA5);

    // Freed pieces of the full block are handed out again, cleared.
    kept.erase(kept.begin() + 2, kept.begin() + 5);
    EXPECT_EQ(LargePageBitsCount(), before + 6);
    {
        LargePageBitsScope scope;
        for (int i = 0; i < 3; ++i) {
            Dib& d = kept.emplace_back(512, 512, 8);
            EXPECT_TRUE(std::all_of(d.GetBits(), d.GetBits() + d.GetBitsSize(), [](uint8_t b) {
                return b == 0;
            })) << i;
        }
    }
    EXPECT_EQ(LargePageBitsCount(), before + 9);
    for (size_t i = 0; i < kept.size(); ++i)
        if (kept[i].GetWidth() == 512 && kept[i].GetBitsPerPixel() == 8 && i < 5) {
            EXPECT_EQ(kept[i].GetPixel8(0, 0), 0xA5) << "a neighbour's pixels survive " << i;
        }
    kept.clear();
    EXPECT_EQ(LargePageBitsCount(), before);
    EXPECT_EQ(copy.GetPixel8(0, 511), 0xA5);
}

// Two workers making bitmaps in turn each get pieces of a block of their own,
// one after another, so that each later streams through its own bitmaps; a
// block whose thread has ended serves others again.
TEST(Dib, LargePageBitsOfOneThreadLieOneAfterAnother)
{
    constexpr int kEach = 4;
    constexpr uintptr_t kBlock = uintptr_t(2) << 20;
    const auto blockOf = [](const Dib& d) { return reinterpret_cast<uintptr_t>(d.GetBits()) & ~(kBlock - 1); };
    std::vector<Dib> made[2];
    std::atomic<int> turn{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 2; ++t)
        workers.emplace_back([&, t] {
            LargePageBitsScope scope;
            made[t].reserve(kEach);
            for (int i = 0; i < kEach; ++i) {
                while (turn.load() != 2 * i + t)
                    std::this_thread::yield();
                made[t].emplace_back(600, 400, 8); // 240,000 bytes: 8 to a block
                ++turn;
            }
        });
    for (std::thread& w : workers)
        w.join();
    const size_t piece = made[0][0].GetBitsSize();
    ASSERT_EQ(piece, 240000u);
    for (int t = 0; t < 2; ++t)
        for (int i = 1; i < kEach; ++i)
            EXPECT_EQ(made[t][size_t(i)].GetBits(), made[t][size_t(i) - 1].GetBits() + piece)
                << "worker " << t << ", bitmap " << i;
    EXPECT_NE(blockOf(made[0][0]), blockOf(made[1][0]));
    // Both workers have ended: their half-used blocks are anyone's now.
    LargePageBitsScope scope;
    Dib after(600, 400, 8);
    EXPECT_TRUE(blockOf(after) == blockOf(made[0][0]) || blockOf(after) == blockOf(made[1][0]));
}
