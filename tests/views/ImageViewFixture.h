#pragma once
// Saved image documents for the image view tests: tile files of a known
// pattern and the definition that names them.
#include "documents/ImageDefinition.h"
#include "documents/TiledImage.h"

#include <gtest/gtest.h>
#include <string>

namespace ivtest {

// Data image: 8-bit, value (x + 2y) & 255; view image: 32-bit, (x, y, 7) as blue, green, red.
inline void WriteTiles(const std::string& dir, const std::string& base, int w, int h)
{
    CTiledImage data(dir), view(dir);
    ASSERT_TRUE(data.Create(w, h, 8));
    ASSERT_TRUE(view.Create(w, h, 32));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            data.SetPixel8(x, y, uint8_t(x + 2 * y));
            view.SetPixelRGB(x, y, 0xFF000000u | uint32_t(x & 255) | (uint32_t(y & 255) << 8) | (7u << 16));
        }
    ASSERT_TRUE(data.SaveTo(dir + "/" + base + ".itd"));
    ASSERT_TRUE(view.SaveTo(dir + "/" + base + ".iti"));
}

inline std::string WriteDocument(const std::string& dir, int w, int h, int imageType, float magnification,
                                 int scrollX = 0, int scrollY = 0)
{
    WriteTiles(dir, "img", w, h);
    CImageDefinition d;
    d.Satellite = 11;
    d.DataFormat = 5;
    d.ImageType = imageType;
    d.ViewImageFile = "img.iti";
    d.DataImageFile = "img.itd";
    d.Magnification = magnification;
    d.ScrollX = scrollX;
    d.ScrollY = scrollY;
    const std::string path = dir + "/img.qim";
    EXPECT_TRUE(d.WriteToFile(path, true));
    return path;
}

} // namespace ivtest
