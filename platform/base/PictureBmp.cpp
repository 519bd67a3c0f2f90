// Windows bitmap files, read and written by hand: the file's pixel array has
// exactly the layout of Dib's buffer.
#include "platform/base/ByteOrder.h"
#include "platform/base/Picture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace plat::picture_detail {

namespace {

[[noreturn]] void Bad(const char* text)
{
    throw PictureException(PictureException::badFormat, text);
}

// Extracts a channel given by a bit mask and scales it to 8 bits.
uint8_t Channel(uint32_t value, uint32_t mask)
{
    // A zero mask has no lowest set bit, so the loop below would never find one; an absent channel
    // reads as 0.
    if (!mask)
        return 0;
    int shift = 0;
    while (!((mask >> shift) & 1))
        ++shift;
    // 64-bit: a mask wider than 24 bits times 255 would wrap in 32.
    const uint64_t m = mask >> shift;
    const uint64_t v = (value >> shift) & m;
    // Adding m / 2 rounds to the nearest step. With mask 0x7C00 and value 0x4000, shift is 10, m
    // is 31 and v is 16, so (4080 + 15) / 31 gives 132.
    return uint8_t((v * 255 + m / 2) / m);
}

} // namespace

Dib DecodeBmp(const uint8_t* data, size_t size, IProgressNotification* progress)
{
    // The 14-byte file header plus the smallest info header, 12 bytes, covers the fixed offsets
    // read before infoSize is known and in the short branch.
    if (size < 14 + 12)
        Bad("Truncated bitmap file");
    uint32_t offBits = LoadLE32(data + 10);
    const uint8_t* info = data + 14;
    uint32_t infoSize = LoadLE32(info);
    // The sum is taken in 64 bits because a claimed infoSize near 4 GB would wrap in 32 and pass
    // the test.
    if (infoSize < 12 || 14 + uint64_t(infoSize) > size)
        Bad("Damaged bitmap header");
    int64_t width, height;
    int bpp;
    uint32_t compression = 0, colours = 0;
    int paletteEntrySize = 4;
    if (infoSize == 12) {
        width = LoadLE16(info + 4);
        height = int16_t(LoadLE16(info + 6));
        bpp = LoadLE16(info + 10);
        paletteEntrySize = 3;
    } else {
        if (infoSize < 40)
            Bad("Damaged bitmap header");
        width = int32_t(LoadLE32(info + 4));
        height = int32_t(LoadLE32(info + 8));
        bpp = LoadLE16(info + 14);
        compression = LoadLE32(info + 16);
        colours = LoadLE32(info + 32);
    }
    // A negative height marks rows stored top to bottom. Holding it in 64 bits lets std::abs take
    // even -2147483648, which the size test then refuses.
    bool topDown = height < 0;
    height = std::abs(height);
    if (width <= 0 || height <= 0 || width > 1000000 || height > 1000000)
        Bad("Invalid bitmap size");
    uint32_t masks[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
    if (bpp == 16)
        masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
    size_t afterInfo = 14 + infoSize;
    if (compression == 3 || compression == 6) {
        if (bpp != 16 && bpp != 32)
            Bad("Damaged bitmap header");
        // Headers of 52 bytes or more contain the masks at offset 40; with shorter ones the three
        // masks follow the header, and afterInfo moves past them.
        const uint8_t* m = infoSize >= 52 ? info + 40 : data + afterInfo;
        if (infoSize < 52) {
            if (afterInfo + 12 > size)
                Bad("Truncated bitmap file");
            afterInfo += 12;
        }
        masks[0] = LoadLE32(m), masks[1] = LoadLE32(m + 4), masks[2] = LoadLE32(m + 8);
        masks[3] = (infoSize >= 56) ? LoadLE32(m + 12) : 0;
    } else if (compression != 0) {
        Bad("Compressed bitmaps are not supported");
    }
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        Bad("Unsupported bitmap depth");

    std::vector<PaletteEntry> palette;
    if (bpp <= 8) {
        // A colour count of zero stands for the full table, 16 entries at 4 bits; counts above
        // what the depth can index are refused.
        uint32_t count = colours ? colours : (1u << bpp);
        if (count > (1u << bpp))
            Bad("Damaged bitmap colour table");
        if (afterInfo + uint64_t(count) * paletteEntrySize > size)
            Bad("Truncated bitmap file");
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* e = data + afterInfo + size_t(i) * paletteEntrySize;
            palette.push_back({e[0], e[1], e[2], 255});
        }
    }
    const uint64_t stride = Dib::StrideFor(width, bpp);
    // All rows must lie inside the file before the picture is allocated, so the row loop needs no
    // bounds tests on src.
    if (offBits >= size || uint64_t(offBits) + stride * uint64_t(height) > size)
        Bad("Truncated bitmap file");
    const uint8_t* pixels = data + offBits;

    int outBpp = bpp == 1 ? 1 : (bpp <= 8 ? 8 : 32);
    CheckDecodeSize(uint64_t(width), uint64_t(height), outBpp);
    Dib dib(int(width), int(height), outBpp);
    if (outBpp <= 8) {
        auto& pal = dib.GetPalette();
        // The file's table may be shorter than the Dib's; entries past it become opaque black.
        std::fill(pal.begin(), pal.end(), PaletteEntry{0, 0, 0, 255});
        std::copy(palette.begin(), palette.end(), pal.begin());
    }
    for (int64_t row = 0; row < height; ++row) {
        // File row r holds picture row (height - 1 - r) unless the file is top-down.
        int y = int(topDown ? row : height - 1 - row);
        const uint8_t* src = pixels + size_t(row) * stride;
        uint8_t* dst = dib.GetLine(y);
        switch (bpp) {
        case 1:
        case 8:
            // Depth is the same on both sides here, so a line is copied whole, packed bits and
            // padding included.
            std::memcpy(dst, src, size_t(dib.GetBytesPerLine()));
            if (bpp == 8)
                for (int x = 0; x < width; ++x)
                    if (dst[x] >= palette.size())
                        dst[x] = 0;
            break;
        case 4:
            for (int x = 0; x < width; ++x) {
                // The left pixel of a pair sits in the high half of the byte: x = 4 takes the top
                // half of src[2], x = 5 its low half.
                uint8_t v = (x & 1) ? (src[x / 2] & 0x0F) : (src[x / 2] >> 4);
                dst[x] = v < palette.size() ? v : 0;
            }
            break;
        case 24:
            for (int x = 0; x < width; ++x) {
                std::memcpy(dst + 4 * x, src + 3 * x, 3);
                dst[4 * x + 3] = 255;
            }
            break;
        case 16:
        case 32:
            for (int x = 0; x < width; ++x) {
                uint32_t v = bpp == 16 ? LoadLE16(src + 2 * x) : LoadLE32(src + 4 * x);
                // Without masks the bytes are already in blue, green, red order; the fourth is
                // ignored and the pixel made opaque.
                if (bpp == 32 && compression == 0) {
                    std::memcpy(dst + 4 * x, src + 4 * x, 3);
                    dst[4 * x + 3] = 255;
                    continue;
                }
                dst[4 * x + 0] = Channel(v, masks[2]);
                dst[4 * x + 1] = Channel(v, masks[1]);
                dst[4 * x + 2] = Channel(v, masks[0]);
                dst[4 * x + 3] = masks[3] ? Channel(v, masks[3]) : 255;
            }
            break;
        }
        if ((row & 63) == 63)
            Report(progress, double(row) / double(height));
    }
    return dib;
}

// Writes the 14-byte and 40-byte headers, the palette and then the Dib's buffer unchanged. Of the
// options, just dotsPerInch is used. The fourth byte of 32-bit pixels goes out as it is, but
// DecodeBmp reads such a file back as opaque.
std::vector<uint8_t> EncodeBmp(const Dib& picture, const PictureEncodeOptions& options,
                               IProgressNotification* progress)
{
    int bpp = picture.GetBitsPerPixel();
    uint32_t paletteCount = uint32_t(picture.GetPaletteSize());
    uint32_t offBits = 14 + 40 + paletteCount * 4;
    uint64_t imageSize = picture.GetBitsSize();
    // The file size is a 32-bit field, so the total is computed in 64 bits and checked before it
    // is narrowed.
    if (offBits + imageSize > 0xFFFFFFFFull)
        throw PictureException(PictureException::generic, "Picture too large for a bitmap file");
    // The header wants pixels per metre: 72 / 0.0254 is 2834.6, stored as 2835.
    uint32_t ppm = uint32_t(std::lround(options.dotsPerInch / 0.0254));
    std::vector<uint8_t> out;
    out.reserve(size_t(offBits + imageSize));
    out.push_back('B');
    out.push_back('M');
    AppendLE32(out, uint32_t(offBits + imageSize));
    AppendLE32(out, 0);
    AppendLE32(out, offBits);
    AppendLE32(out, 40);
    AppendLE32(out, uint32_t(picture.GetWidth()));
    // A positive height declares the bottom row first, the case DecodeBmp reads with topDown
    // false.
    AppendLE32(out, uint32_t(picture.GetHeight()));
    AppendLE16(out, 1);
    AppendLE16(out, uint16_t(bpp));
    AppendLE32(out, 0);
    AppendLE32(out, uint32_t(imageSize));
    AppendLE32(out, ppm);
    AppendLE32(out, ppm);
    AppendLE32(out, paletteCount);
    AppendLE32(out, 0);
    for (const PaletteEntry& e : picture.GetPalette()) {
        out.push_back(e.blue);
        out.push_back(e.green);
        out.push_back(e.red);
        out.push_back(0);
    }
    Report(progress, 0.5);
    out.insert(out.end(), picture.GetBits(), picture.GetBits() + picture.GetBitsSize());
    return out;
}

} // namespace plat::picture_detail
