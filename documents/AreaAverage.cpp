#include "documents/AreaAverage.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

namespace {

// Beyond these sides the sums below could overflow their widths (a source row's weighted sum is
// at most 255 times its side) or the drawing system's coordinates.
constexpr int kMaxSourceSide = 1 << 24;
constexpr int kMaxShownSide = 1 << 27;

// Along one axis of S source pixels shown as T pixels, lengths are counted in units of which a
// source pixel holds T and a shown pixel S: shown pixel i covers [i S, (i + 1) S), source pixel k
// covers [k T, (k + 1) T), and every weight is a whole number. A shown pixel's weights add up to
// S. The source pixels between its first and last are wholly covered and weigh T each.
struct Span {
    int first = 0;
    int count = 0;
    uint32_t firstWeight = 0, lastWeight = 0;
};

std::vector<Span> Spans(int64_t s, int64_t t, int from, int to)
{
    std::vector<Span> spans(size_t(to - from));
    for (int i = from; i < to; ++i) {
        const int64_t a = i * s, b = (i + 1) * s;
        const int64_t first = a / t, last = (b - 1) / t;
        Span& span = spans[size_t(i - from)];
        span.first = int(first);
        span.count = int(last - first + 1);
        if (span.count == 1)
            span.firstWeight = uint32_t(b - a);
        else {
            span.firstWeight = uint32_t((first + 1) * t - a);
            span.lastWeight = uint32_t(b - last * t);
        }
    }
    return spans;
}

using Colour = std::array<uint8_t, 3>; // blue, green, red

// The palette's colours by index; an index beyond the palette is black.
std::array<Colour, 256> PaletteColours(const plat::Dib& source)
{
    std::array<Colour, 256> colours{};
    const std::vector<plat::PaletteEntry>& palette = source.GetPalette();
    for (size_t i = 0; i < palette.size() && i < colours.size(); ++i)
        colours[i] = {palette[i].blue, palette[i].green, palette[i].red};
    return colours;
}

template <int Bpp> struct Pixels {
    const std::array<Colour, 256>* palette = nullptr;
    const uint8_t* At(const uint8_t* line, int x) const
    {
        if constexpr (Bpp == 32)
            return line + size_t(x) * 4;
        else if constexpr (Bpp == 24)
            return line + size_t(x) * 3;
        else if constexpr (Bpp == 8)
            return (*palette)[line[x]].data();
        else
            return (*palette)[(line[x >> 3] >> (7 - (x & 7))) & 1].data();
    }
};

// The weighted sums (blue, green, red) of one source row under each shown column: at most 255 S,
// which an unsigned 32-bit number holds for every S up to 2^24. `inner` is T, the weight of a
// source pixel wholly covered.
template <int Bpp>
void RowSums(const Pixels<Bpp>& pixels, const uint8_t* line, int left, uint32_t inner,
             const std::vector<Span>& columns, uint32_t* out)
{
    for (const Span& span : columns) {
        int x = left + span.first;
        const uint8_t* p = pixels.At(line, x);
        uint32_t b = span.firstWeight * p[0], g = span.firstWeight * p[1], r = span.firstWeight * p[2];
        if (span.count > 1) {
            uint32_t mb = 0, mg = 0, mr = 0;
            const int end = left + span.first + span.count - 1;
            for (++x; x < end; ++x) {
                p = pixels.At(line, x);
                mb += p[0];
                mg += p[1];
                mr += p[2];
            }
            p = pixels.At(line, end);
            b += mb * inner + span.lastWeight * p[0];
            g += mg * inner + span.lastWeight * p[1];
            r += mr * inner + span.lastWeight * p[2];
        }
        out[0] = b;
        out[1] = g;
        out[2] = r;
        out += 3;
    }
}

template <int Bpp>
void Average(const plat::Dib& source, const plat::DibRect& from, int width, int height,
             const plat::DibRect& part, plat::Dib& target, uint64_t& reads)
{
    const std::array<Colour, 256> palette = Bpp <= 8 ? PaletteColours(source) : std::array<Colour, 256>{};
    const Pixels<Bpp> pixels{&palette};
    const int64_t sw = from.Width(), sh = from.Height();
    const std::vector<Span> columns = Spans(sw, width, part.left, part.right);
    const std::vector<Span> rows = Spans(sh, height, part.top, part.bottom);
    const size_t n = columns.size();
    const uint64_t readsPerRow =
        uint64_t(columns.back().first + columns.back().count - columns.front().first);
    std::vector<uint32_t> sums(3 * n);
    std::vector<uint64_t> totals(3 * n);
    // Neighbouring shown rows share at most one source row: the last one summed is kept.
    int64_t summed = -1;
    const uint64_t whole = uint64_t(sw) * uint64_t(sh);
    for (size_t j = 0; j < rows.size(); ++j) {
        const Span& span = rows[j];
        std::fill(totals.begin(), totals.end(), 0);
        for (int k = 0; k < span.count; ++k) {
            const int y = span.first + k;
            if (y != summed) {
                RowSums(pixels, source.GetLine(from.top + y), from.left, uint32_t(width), columns,
                        sums.data());
                summed = y;
                reads += readsPerRow;
            }
            const uint64_t weight = k == 0                ? span.firstWeight
                                    : k + 1 == span.count ? span.lastWeight
                                                          : height;
            for (size_t c = 0; c < 3 * n; ++c)
                totals[c] += weight * sums[c];
        }
        uint8_t* out = target.GetLine(int(j));
        for (size_t i = 0; i < n; ++i) {
            for (int c = 0; c < 3; ++c)
                out[4 * i + size_t(c)] = uint8_t((totals[3 * i + size_t(c)] + whole / 2) / whole);
            out[4 * i + 3] = 255;
        }
    }
}

} // namespace

plat::Dib AreaAverageCopy(const plat::Dib& source, const plat::DibRect& sourceRect, int width, int height,
                          const plat::DibRect& part, uint64_t* reads)
{
    if (reads)
        *reads = 0;
    const int bpp = source.GetBitsPerPixel();
    if (!source.IsValid() || (bpp != 1 && bpp != 8 && bpp != 24 && bpp != 32) || sourceRect.IsEmpty() ||
        sourceRect.left < 0 || sourceRect.top < 0 || sourceRect.right > source.GetWidth() ||
        sourceRect.bottom > source.GetHeight() || sourceRect.Width() > kMaxSourceSide ||
        sourceRect.Height() > kMaxSourceSide || width <= 0 || height <= 0 || width > kMaxShownSide ||
        height > kMaxShownSide)
        return {};
    const plat::DibRect shown = part.IsEmpty() ? plat::DibRect{0, 0, width, height} : part;
    if (shown.left < 0 || shown.top < 0 || shown.right > width || shown.bottom > height)
        return {};
    plat::Dib target(shown.Width(), shown.Height(), 32);
    uint64_t read = 0;
    switch (bpp) {
    case 32:
        Average<32>(source, sourceRect, width, height, shown, target, read);
        break;
    case 24:
        Average<24>(source, sourceRect, width, height, shown, target, read);
        break;
    case 8:
        Average<8>(source, sourceRect, width, height, shown, target, read);
        break;
    default:
        Average<1>(source, sourceRect, width, height, shown, target, read);
        break;
    }
    if (reads)
        *reads = read;
    return target;
}
