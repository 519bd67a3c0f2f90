#pragma once
// The small navigated image the macro tests run on: tiles of a pattern that
// filters change, one grey plane of channel 4, and reading what a view shows.
#include "documents/ImageDefinition.h"
#include "documents/TiledImage.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace macrotest {

// A pixel of the image a view shows: its colour, or its index in an 8-bit image.
inline uint32_t ViewValue(CTiledImage* image, int x, int y)
{
    return image->GetBitsPerPixel() > 8 ? image->GetPixelRGB(x, y) & 0xFFFFFF : image->GetPixel8(x, y);
}

// The images' values: not a plane ramp, which sharpening leaves as it is.
inline int Pattern(int x, int y)
{
    return (x + 2 * y + (x * y % 7) * 10) & 255;
}

// Data and view tiles of the pattern in the folder of a written document.
inline void WritePatternTiles(const std::string& dir, int w, int h)
{
    CTiledImage data(dir), view(dir);
    ASSERT_TRUE(data.Create(w, h, 8));
    ASSERT_TRUE(view.Create(w, h, 32));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            data.SetPixel8(x, y, uint8_t(Pattern(x, y)));
            view.SetPixelRGB(x, y, 0xFF000000u | uint32_t(Pattern(x, y)) * 0x010101u);
        }
    ASSERT_TRUE(data.SaveTo(dir + "/img.itd"));
    ASSERT_TRUE(view.SaveTo(dir + "/img.iti"));
}

// One 8-bit plane of channel 4, whose values the data exports write.
inline void GreyPlane(CImageDefinition& d)
{
    d.Characteristics.BitsPerPixel = 8;
    TPlaneCharacteristics plane;
    plane.Plane = 0;
    plane.Channel = 4;
    plane.BandType = 1;
    d.Characteristics.SetPlane(0, &plane);
}

// Every pixel the image holds, row by row.
inline std::vector<uint32_t> Pixels(CTiledImage* image, int w, int h)
{
    std::vector<uint32_t> all;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            all.push_back(ViewValue(image, x, y));
    return all;
}

} // namespace macrotest
