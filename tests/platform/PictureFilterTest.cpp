/*
 * Checks the picture filters on small pictures made in memory. Flips, mirrors and quarter turns
 * must move pixels without changing them, at 1, 8 and 32 bits per pixel. Bilinear resizing is
 * compared with values worked out by hand. Quantising to 8 bits must be exact when 256 colours
 * suffice, and is otherwise held to an average error.
 */
#include "platform/base/PictureFilter.h"

#include <gtest/gtest.h>
#include <set>

using namespace plat;

namespace {

// Makes a picture whose pixels tell their place. At 32 bits, (3, 2) becomes 0xFF000203: opaque,
// with y in the second byte and x in the lowest. At 8 bits the index y * w + x stays unique while
// w * h is at most 256. One bit can't number pixels, so it gets an uneven pattern: black at (0, 0)
// and (1, 1), white at (1, 0).
Dib Numbered(int w, int h, int bpp)
{
    Dib d(w, h, bpp);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (bpp == 8)
                d.SetPixel8(x, y, uint8_t(y * w + x));
            else if (bpp == 1)
                d.SetPixelColor(x, y, (x * 3 + y) % 4 ? RGB(255, 255, 255) : 0);
            else
                d.SetPixel32(x, y, 0xFF000000u | uint32_t(y << 8 | x));
        }
    return d;
}

// Size and depth are compared first, so the loops stay inside both pictures. Pixels must agree
// both as a colour and as the 32-bit value.
bool SamePixels(const Dib& a, const Dib& b)
{
    if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight() ||
        a.GetBitsPerPixel() != b.GetBitsPerPixel())
        return false;
    for (int y = 0; y < a.GetHeight(); ++y)
        for (int x = 0; x < a.GetWidth(); ++x)
            if (a.GetPixelColor(x, y) != b.GetPixelColor(x, y) || a.GetPixel32(x, y) != b.GetPixel32(x, y))
                return false;
    return true;
}

} // namespace

TEST(PictureFilter, FlipMirrorAndRotateAreExact)
{
    for (int bpp : {1, 8, 32}) {
        SCOPED_TRACE(bpp);
        // Unequal sides expose swapped width and height, and 7 pixels at 1 bit don't fill a byte.
        Dib d = Numbered(7, 4, bpp);
        EXPECT_TRUE(SamePixels(PictureFilter::Flip(PictureFilter::Flip(d)), d));
        EXPECT_TRUE(SamePixels(PictureFilter::Mirror(PictureFilter::Mirror(d)), d));
        Dib r = d;
        for (int i = 0; i < 4; ++i)
            r = PictureFilter::Rotate(r, 90);
        EXPECT_TRUE(SamePixels(r, d));
        EXPECT_TRUE(SamePixels(PictureFilter::Rotate(PictureFilter::Rotate(d, 90), -90), d));

        Dib r90 = PictureFilter::Rotate(d, 90);
        ASSERT_EQ(r90.GetWidth(), 4);
        ASSERT_EQ(r90.GetHeight(), 7);
        Dib f = PictureFilter::Flip(d), m = PictureFilter::Mirror(d), r180 = PictureFilter::Rotate(d, 180);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 7; ++x) {
                // A turn by 90 sends (x, y) to (3 - y, x): the first pixel of row 0 goes to the
                // last column of row 0, and (6, 0) ends at (3, 6).
                EXPECT_EQ(r90.GetPixelColor(3 - y, x), d.GetPixelColor(x, y));
                EXPECT_EQ(f.GetPixelColor(x, 3 - y), d.GetPixelColor(x, y));
                EXPECT_EQ(m.GetPixelColor(6 - x, y), d.GetPixelColor(x, y));
                EXPECT_EQ(r180.GetPixelColor(6 - x, 3 - y), d.GetPixelColor(x, y));
            }
    }
    // An angle that is no quarter turn is refused with an exception.
    EXPECT_THROW(PictureFilter::Rotate(Numbered(2, 2, 8), 45), PictureException);
}

TEST(PictureFilter, BilinearResizeMatchesHandComputedValues)
{
    // Red 0 and 100 side by side, doubled: centres at -0.25, 0.25, 0.75, 1.25
    // clamp and interpolate to 0, 25, 75, 100.
    Dib d(2, 1, 32);
    d.SetPixelColor(0, 0, RGB(0, 0, 0));
    // Blue is twice red, so one list of expected values checks two channels: blue gives 0, 50,
    // 150, 200.
    d.SetPixelColor(1, 0, RGB(100, 0, 200));
    Dib r = PictureFilter::ResizeBilinear(d, 4, 1);
    int expected[4] = {0, 25, 75, 100};
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(GetRValue(r.GetPixelColor(x, 0)), expected[x]) << x;
        EXPECT_EQ(GetBValue(r.GetPixelColor(x, 0)), 2 * expected[x]) << x;
    }
    // 2 x 2 to 1 x 1: the mean of the four.
    Dib q(2, 2, 32);
    q.SetPixelColor(0, 0, RGB(0, 0, 0));
    q.SetPixelColor(1, 0, RGB(40, 0, 0));
    q.SetPixelColor(0, 1, RGB(80, 0, 0));
    q.SetPixelColor(1, 1, RGB(120, 0, 0));
    // (0 + 40 + 80 + 120) / 4 = 60.
    EXPECT_EQ(GetRValue(PictureFilter::ResizeBilinear(q, 1, 1).GetPixelColor(0, 0)), 60);
    // Same size leaves the picture alone.
    Dib n = Numbered(5, 3, 32);
    EXPECT_TRUE(SamePixels(PictureFilter::ResizeBilinear(n, 5, 3), n));
}

TEST(PictureFilter, QuantiseKeepsFewColoursExactlyAndLimitsMany)
{
    // Exactly 256 distinct colours: 16 x 16.
    Dib exact(16, 16, 32);
    // Red depends on x alone and green on y alone, so no two pixels share a colour. The factors
    // keep the values within a byte, at most 255 and 225.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            exact.SetPixelColor(x, y, RGB(x * 17, y * 15, (x ^ y) * 3));
    // Ordered dithering must not disturb a picture whose colours all fit in the palette.
    for (auto dither : {PictureFilter::Dither::none, PictureFilter::Dither::ordered}) {
        Dib q = PictureFilter::Quantize(exact, dither);
        EXPECT_EQ(q.GetBitsPerPixel(), 8);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                ASSERT_EQ(q.GetPixelColor(x, y), exact.GetPixelColor(x, y));
    }
    // Many colours: at most 256 remain and the picture stays close.
    Dib many(64, 64, 32);
    // 4096 pixels, each of its own colour, 16 times what a palette of 256 can hold.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            many.SetPixelColor(x, y, RGB(x * 4, y * 4, (x + y) * 2));
    for (auto dither : {PictureFilter::Dither::none, PictureFilter::Dither::ordered}) {
        Dib q = PictureFilter::Quantize(many, dither);
        std::set<uint8_t> used;
        long error = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                used.insert(q.GetPixel8(x, y));
                COLORREF a = q.GetPixelColor(x, y), b = many.GetPixelColor(x, y);
                error += std::abs(GetRValue(a) - GetRValue(b)) + std::abs(GetGValue(a) - GetGValue(b)) +
                         std::abs(GetBValue(a) - GetBValue(b));
            }
        EXPECT_LE(used.size(), 256u);
        // The lower bound catches a quantiser that leaves much of the palette idle.
        EXPECT_GT(used.size(), 100u);
        // The sum is divided by pixels and by the three channels, so the bound is an average
        // difference of 12 steps out of 255.
        EXPECT_LT(double(error) / (64 * 64 * 3), 12.0);
    }

    // A picture of more colours than are counted one by one still comes out close.
    Dib huge(512, 512, 32);
    // Two by two pixels share red and green, but their blue differs by 0, 3, 7 and 10, so all
    // 262144 pixels have different colours.
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x)
            huge.SetPixelColor(x, y, RGB(x / 2, y / 2, (x * 7 + y * 3) & 0xFF));
    Dib q = PictureFilter::Quantize(huge);
    long error = 0;
    for (int y = 0; y < 512; y += 7)
        for (int x = 0; x < 512; x += 7) {
            COLORREF a = q.GetPixelColor(x, y), b = huge.GetPixelColor(x, y);
            error += std::abs(GetRValue(a) - GetRValue(b)) + std::abs(GetGValue(a) - GetGValue(b));
        }
    // A step of 7 visits 0 to 511 in 74 positions each way. Only red and green are summed, hence
    // the factor 2.
    EXPECT_LT(double(error) / (74 * 74 * 2), 20.0);
}
