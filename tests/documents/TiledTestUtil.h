#pragma once
// Helpers of the tiled-image tests: pattern images and whole-image read-back.
#include "documents/ImageTile.h"
#include "documents/TiledImage.h"
#include "platform/base/Dib.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tiledtest {

// Pixel (x, y) of the 32-bit pattern: blue x, green y, red x + y (low bytes), alpha 255.
inline uint32_t Pattern32(int x, int y)
{
    return uint32_t(x & 0xFF) | (uint32_t(y & 0xFF) << 8) | (uint32_t((x + y) & 0xFF) << 16) | 0xFF000000u;
}

inline uint8_t Pattern8(int x, int y)
{
    return uint8_t((x * 7 + y * 13) & 0xFF);
}

// Fills every tile of the image with the pattern and writes it back.
inline bool FillPattern(CTiledImage& image)
{
    for (int i = 0; i < image.GetTileCount(); ++i) {
        CImageTile* tile = image.GetTile(i);
        if (!tile)
            return false;
        const plat::DibRect r = tile->GetRect();
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) {
                if (image.GetBitsPerPixel() == 8)
                    tile->SetPixel8(x, y, Pattern8(x, y));
                else
                    tile->SetPixel32(x, y, Pattern32(x, y));
            }
        if (!image.WriteTile(*tile))
            return false;
    }
    return true;
}

// The whole image as one bitmap (8-bit images keep their colour table).
inline plat::Dib ReadAll(CTiledImage& image)
{
    plat::Dib dib(image.GetWidth(), image.GetHeight(), image.GetBitsPerPixel());
    if (image.GetBitsPerPixel() == 8) {
        std::vector<uint8_t> entries(size_t(image.GetColourCount()) * 4);
        if (image.GetColourTableRGBA(entries.data(), image.GetColourCount()))
            for (int i = 0; i < image.GetColourCount() && i < dib.GetPaletteSize(); ++i)
                dib.GetPalette()[size_t(i)] = {entries[size_t(4 * i)], entries[size_t(4 * i + 1)],
                                               entries[size_t(4 * i + 2)], 255};
    }
    image.DrawToBitmap({0, 0, image.GetWidth(), image.GetHeight()}, dib,
                       {0, 0, image.GetWidth(), image.GetHeight()});
    return dib;
}

// Top-down rows without padding: 4 bytes (B, G, R, A) or 1 byte per pixel.
inline std::vector<uint8_t> Rows(const plat::Dib& dib)
{
    const int bytes = dib.GetBitsPerPixel() / 8;
    std::vector<uint8_t> out;
    out.reserve(size_t(dib.GetWidth()) * size_t(dib.GetHeight()) * size_t(bytes));
    for (int y = 0; y < dib.GetHeight(); ++y)
        out.insert(out.end(), dib.GetLine(y), dib.GetLine(y) + size_t(dib.GetWidth()) * size_t(bytes));
    return out;
}

// Two products of top-down BGRA rows made along two paths must be the same
// bytes; covered counts the colour components of b that are not 0.
inline void ExpectSameProducts(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t* covered)
{
    ASSERT_EQ(a.size(), b.size());
    size_t differ = 0, first = a.size();
    *covered = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i] && differ++ == 0)
            first = i;
        *covered += i % 4 != 3 && b[i] != 0;
    }
    EXPECT_EQ(differ, 0u) << "first at pixel " << first / 4;
}

// Whether two images hold the same pixels, and for colour-table images the same table.
inline bool SameImage(CTiledImage& a, CTiledImage& b)
{
    const plat::Dib x = ReadAll(a), y = ReadAll(b);
    if (x.GetWidth() != y.GetWidth() || x.GetHeight() != y.GetHeight() ||
        x.GetBitsPerPixel() != y.GetBitsPerPixel() || x.GetPaletteSize() != y.GetPaletteSize())
        return false;
    for (int i = 0; i < x.GetPaletteSize(); ++i)
        if (!(x.GetPalette()[size_t(i)] == y.GetPalette()[size_t(i)]))
            return false;
    for (int row = 0; row < x.GetHeight(); ++row)
        if (std::memcmp(x.GetLine(row), y.GetLine(row), size_t(x.GetBytesPerLine())) != 0)
            return false;
    return true;
}

} // namespace tiledtest
