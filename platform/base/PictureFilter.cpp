/*
 * Flip, Mirror and Rotate move pixels without looking at their colours, so they start from
 * SameFormat, which carries the palette over, and keep the depth. ResizeBilinear mixes
 * neighbouring pixels and so works in 32-bit colour, while Quantize goes the other way: it counts
 * colours, picks a palette of up to 256 and maps each pixel to an entry. These two call Report as
 * they go; it throws on a cancel, which drops the half-made result and leaves the source as it
 * was. Fill alone changes the picture it is given.
 */
#include "platform/base/PictureFilter.h"

#include "platform/base/Picture.h"
#include "platform/base/PictureProgress.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace plat::PictureFilter {

namespace {

using picture_detail::Report;

Dib SameFormat(const Dib& source, int width, int height)
{
    Dib out(width, height, source.GetBitsPerPixel());
    // Pixels are copied as raw indexes, so the palette has to come along for them to keep their
    // colours.
    out.GetPalette() = source.GetPalette();
    return out;
}

// Copies pixel (sx, sy) of source to (dx, dy) of a picture of the same depth.
inline void CopyPixel(const Dib& source, int sx, int sy, Dib& target, int dx, int dy)
{
    int bpp = source.GetBitsPerPixel();
    if (bpp == 1) {
        // One-bit pixels are packed with the leftmost in the top bit: sx = 10 is byte 1, shifted
        // down by 5.
        int bit = (source.GetLine(sy)[sx >> 3] >> (7 - (sx & 7))) & 1;
        uint8_t* line = target.GetLine(dy);
        uint8_t mask = uint8_t(0x80 >> (dx & 7));
        line[dx >> 3] = bit ? (line[dx >> 3] | mask) : (line[dx >> 3] & ~mask);
        return;
    }
    size_t bytes = size_t(bpp / 8);
    std::memcpy(target.GetLine(dy) + size_t(dx) * bytes, source.GetLine(sy) + size_t(sx) * bytes, bytes);
}

} // namespace

Dib Flip(const Dib& source)
{
    Dib out = SameFormat(source, source.GetWidth(), source.GetHeight());
    for (int y = 0; y < source.GetHeight(); ++y)
        std::memcpy(out.GetLine(source.GetHeight() - 1 - y), source.GetLine(y),
                    size_t(source.GetBytesPerLine()));
    return out;
}

Dib Mirror(const Dib& source)
{
    int w = source.GetWidth();
    Dib out = SameFormat(source, w, source.GetHeight());
    for (int y = 0; y < source.GetHeight(); ++y)
        for (int x = 0; x < w; ++x)
            CopyPixel(source, x, y, out, w - 1 - x, y);
    return out;
}

Dib Rotate(const Dib& source, int degrees)
{
    // The remainder keeps the sign of its operand, so -90 stays -90; adding 360 and reducing again
    // gives 270.
    int d = ((degrees % 360) + 360) % 360;
    if (d % 90 != 0)
        throw PictureException(PictureException::generic, "Rotation must be a multiple of 90 degrees");
    int w = source.GetWidth(), h = source.GetHeight();
    if (d == 0)
        return source;
    Dib out = d == 180 ? SameFormat(source, w, h) : SameFormat(source, h, w);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // In a picture 3 wide and 2 high, the top-left pixel goes to (1, 0), the top-right
            // corner of the 2 x 3 result; at 270 degrees it goes to (0, 2), the bottom left.
            if (d == 90)
                CopyPixel(source, x, y, out, h - 1 - y, x);
            else if (d == 180)
                CopyPixel(source, x, y, out, w - 1 - x, h - 1 - y);
            else
                CopyPixel(source, x, y, out, y, w - 1 - x);
        }
    return out;
}

Dib ResizeBilinear(const Dib& source, int width, int height, IProgressNotification* progress)
{
    if (width <= 0 || height <= 0)
        throw PictureException(PictureException::generic, "Invalid picture size");
    // holder keeps the converted copy alive for as long as s points at it; a 32-bit source is read
    // directly.
    Dib holder;
    const Dib* s = &source;
    if (source.GetBitsPerPixel() != 32) {
        holder = source.ConvertedTo(32);
        s = &holder;
    }
    int sw = s->GetWidth(), sh = s->GetHeight();
    struct Tap {
        int i0, i1;
        double f;
    };
    auto taps = [](int target, int sourceLength) {
        std::vector<Tap> t(static_cast<size_t>(target));
        double scale = double(sourceLength) / target;
        for (int i = 0; i < target; ++i) {
            // Going from 2 samples to 4, scale is 0.5: i = 0 gives -0.25, clamped to 0, and i = 1
            // gives 0.25, a mix of 75% sample 0 and 25% sample 1. Shrinking also reads two samples
            // at most: from 8 to 1, pos is 3.5.
            double pos = std::clamp((i + 0.5) * scale - 0.5, 0.0, double(sourceLength - 1));
            int i0 = int(std::floor(pos));
            int i1 = std::min(i0 + 1, sourceLength - 1);
            t[size_t(i)] = {i0, i1, pos - i0};
        }
        return t;
    };
    std::vector<Tap> tx = taps(width, sw), ty = taps(height, sh);
    Dib out(width, height, 32);
    for (int y = 0; y < height; ++y) {
        const Tap& a = ty[size_t(y)];
        const uint8_t* r0 = s->GetLine(a.i0);
        const uint8_t* r1 = s->GetLine(a.i1);
        uint8_t* d = out.GetLine(y);
        for (int x = 0; x < width; ++x) {
            const Tap& b = tx[size_t(x)];
            for (int c = 0; c < 4; ++c) {
                double top = r0[4 * b.i0 + c] * (1 - b.f) + r0[4 * b.i1 + c] * b.f;
                double bottom = r1[4 * b.i0 + c] * (1 - b.f) + r1[4 * b.i1 + c] * b.f;
                d[4 * x + c] = uint8_t(std::clamp(int(std::lround(top * (1 - a.f) + bottom * a.f)), 0, 255));
            }
        }
        if ((y & 31) == 31)
            Report(progress, double(y) / height);
    }
    return out;
}

void Fill(Dib& picture, COLORREF colour)
{
    picture.Fill(colour);
}

namespace {

// A group of distinct colours that ends up as one palette entry. Both vectors share their indexes
// and must be filled and reordered together.
struct Box {
    std::vector<uint32_t> colours; // 0x00RRGGBB, with counts alongside
    std::vector<uint32_t> counts;
    // Channel 0 is red, 1 green, 2 blue. An empty box would give -255, but Quantize never splits
    // off an empty one.
    int Range(int channel) const
    {
        int lo = 255, hi = 0;
        for (uint32_t c : colours) {
            int v = (c >> (16 - 8 * channel)) & 0xFF;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        return hi - lo;
    }
};

// Bayer 8 x 8 thresholds.
constexpr int kBayer[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                              {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
                              {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
                              {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};

} // namespace

Dib Quantize(const Dib& source, Dither dither, IProgressNotification* progress)
{
    int w = source.GetWidth(), h = source.GetHeight();
    std::unordered_map<uint32_t, uint32_t> histogram;
    // Pictures of very many colours are counted at 5 bits a channel, which keeps
    // the median cut quick and changes nothing a 256-colour palette could show.
    const size_t kMaxExactColours = size_t(1) << 17;
    // The second pass keeps the top five bits of a channel and sets its middle: 0x37 becomes 0x34.
    // That leaves 32768 possible keys at most, so just the first pass can overflow.
    uint32_t mask = 0xFFFFFF, centre = 0;
    for (int pass = 0; pass < 2; ++pass) {
        histogram.clear();
        bool overflow = false;
        for (int y = 0; y < h && !overflow; ++y)
            for (int x = 0; x < w; ++x) {
                COLORREF c = source.GetPixelColor(x, y);
                uint32_t v = uint32_t(GetRValue(c) << 16 | GetGValue(c) << 8 | GetBValue(c));
                ++histogram[(v & mask) | centre];
                if (pass == 0 && histogram.size() > kMaxExactColours) {
                    overflow = true;
                    break;
                }
            }
        if (!overflow)
            break;
        mask = 0xF8F8F8;
        centre = 0x040404;
    }
    Report(progress, 0.2);
    std::vector<uint32_t> palette;
    // Never true after the coarse pass: each of its cells covers 512 colours, so more than 131072
    // colours need at least 257 cells.
    bool exact = histogram.size() <= 256;
    if (exact) {
        for (auto& [c, n] : histogram)
            palette.push_back(c);
        // Hash order is arbitrary; sorting makes the palette order depend on the colours alone.
        std::sort(palette.begin(), palette.end());
    } else {
        std::vector<Box> boxes(1);
        for (auto& [c, n] : histogram) {
            boxes[0].colours.push_back(c);
            boxes[0].counts.push_back(n);
        }
        while (boxes.size() < 256) {
            // Split the box with the widest channel range at its weighted median.
            int best = -1, bestRange = 0, bestChannel = 0;
            for (size_t i = 0; i < boxes.size(); ++i) {
                if (boxes[i].colours.size() < 2)
                    continue;
                for (int ch = 0; ch < 3; ++ch) {
                    int r = boxes[i].Range(ch);
                    if (r > bestRange)
                        bestRange = r, best = int(i), bestChannel = ch;
                }
            }
            if (best < 0)
                break;
            Box& b = boxes[size_t(best)];
            int shift = 16 - 8 * bestChannel;
            // Sorting indexes rather than colours keeps each count with its colour.
            std::vector<size_t> order(b.colours.size());
            for (size_t i = 0; i < order.size(); ++i)
                order[i] = i;
            std::sort(order.begin(), order.end(), [&](size_t a, size_t c) {
                return ((b.colours[a] >> shift) & 0xFF) < ((b.colours[c] >> shift) & 0xFF);
            });
            uint64_t total = 0;
            for (uint32_t n : b.counts)
                total += n;
            uint64_t acc = 0;
            size_t cut = 1;
            // Cuts where the running count reaches half of the total: counts 5, 1, 1, 1 give cut =
            // 1. The loop stops short of the last colour, so 1, 1, 10 gives cut = 2 and hi still
            // receives one.
            for (size_t i = 0; i + 1 < order.size(); ++i) {
                acc += b.counts[order[i]];
                cut = i + 1;
                if (acc * 2 >= total)
                    break;
            }
            Box lo, hi;
            for (size_t i = 0; i < order.size(); ++i) {
                Box& t = i < cut ? lo : hi;
                t.colours.push_back(b.colours[order[i]]);
                t.counts.push_back(b.counts[order[i]]);
            }
            // b refers into boxes, so it is assigned before push_back, which may move the
            // elements.
            b = std::move(lo);
            boxes.push_back(std::move(hi));
        }
        for (const Box& b : boxes) {
            double sum[3] = {0, 0, 0}, total = 0;
            for (size_t i = 0; i < b.colours.size(); ++i) {
                // The entry is the mean of the box's colours weighted by pixel count; each count
                // is at least 1, so total is not zero.
                for (int ch = 0; ch < 3; ++ch)
                    sum[ch] += double((b.colours[i] >> (16 - 8 * ch)) & 0xFF) * b.counts[i];
                total += b.counts[i];
            }
            uint32_t c = 0;
            for (int ch = 0; ch < 3; ++ch)
                c |= uint32_t(std::lround(sum[ch] / total)) << (16 - 8 * ch);
            palette.push_back(c);
        }
    }
    Report(progress, 0.5);
    Dib out(w, h, 8);
    auto& pal = out.GetPalette();
    std::fill(pal.begin(), pal.end(), PaletteEntry{0, 0, 0, 255});
    for (size_t i = 0; i < palette.size(); ++i)
        pal[i] = {uint8_t(palette[i]), uint8_t(palette[i] >> 8), uint8_t(palette[i] >> 16), 255};
    // Only the used entries take part in the nearest search.
    Dib searcher(1, 1, 8);
    // The unused entries of pal are black and could win over a used dark colour.
    searcher.GetPalette().assign(pal.begin(), pal.begin() + long(palette.size()));
    std::unordered_map<uint32_t, uint8_t> cache;
    // An exact picture is left undithered, since shifting its colours would take pixels off their
    // own palette entries.
    bool dithering = dither == Dither::ordered && !exact;
    for (int y = 0; y < h; ++y) {
        uint8_t* line = out.GetLine(y);
        for (int x = 0; x < w; ++x) {
            COLORREF c = source.GetPixelColor(x, y);
            if (dithering) {
                // Spread of about one palette step around the colour.
                int t = kBayer[y & 7][x & 7] - 32;
                // t runs from -32 to 31, so a channel moves by -16 to 15; at x = 0, y = 0 a value
                // of 100 becomes 84.
                auto adj = [t](int v) { return std::clamp(v + t / 2, 0, 255); };
                c = RGB(adj(GetRValue(c)), adj(GetGValue(c)), adj(GetBValue(c)));
            }
            // The key is the colour after dithering, so each distinct one is searched for once.
            auto it = cache.find(c);
            if (it == cache.end())
                it = cache.emplace(c, uint8_t(searcher.FindNearestColor(c))).first;
            line[x] = it->second;
        }
        if ((y & 31) == 31)
            Report(progress, 0.5 + 0.5 * y / h);
    }
    return out;
}

} // namespace plat::PictureFilter
