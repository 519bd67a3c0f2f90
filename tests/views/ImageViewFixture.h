#pragma once
// Saved image documents for the image view tests: tile files of a known
// pattern and the definition that names them.
#include "calibration/LinearCalibration.h"
#include "common/TestUtil.h"
#include "core/DateTime.h"
#include "documents/ImageDefinition.h"
#include "documents/ImageDoc.h"
#include "documents/TiledImage.h"
#include "navigation/CartographicNavigation.h"
#include "platform/base/ByteOrder.h"

#include <QImage>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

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

// A polar stereographic map over a w x h image, so that its pixels have
// positions; adjust, when given, changes the definition further before it is saved.
inline void AddMapNavigation(const std::string& path, int w, int h,
                             const std::function<void(CImageDefinition&)>& adjust = {})
{
    CImageDefinition d;
    std::string error;
    ASSERT_TRUE(d.ReadFromFile(path, true, &error)) << error;
    auto nav = std::make_unique<CCartographicNavigation>();
    nav->m_projectionCode = 6;
    nav->m_originLatitude = 90;
    nav->m_width = w;
    nav->m_height = h;
    nav->m_referenceColumn = w / 2;
    nav->m_referenceLine = h / 2;
    d.Navigation = std::move(nav);
    d.AcquisitionTime = MakeUTCTime(2024, 6, 21, 12, 0, 0).GetTime();
    if (adjust)
        adjust(d);
    ASSERT_TRUE(d.WriteToFile(path, true));
}

// A stereographic station projection record centred on the latitude given (a text of four
// characters) and 10 E, with pixels of the given size in km, in place of a navigation object:
// the image is navigated by its own record, a side file named after the document.
inline void AddProjectionRecord(const std::string& path, int w, int h, const char* latitude = "50.0",
                                float kilometres = 4.0f)
{
    std::vector<uint8_t> record(CImageDoc::kProjectedNavigationSize, 0);
    plat::StoreLE32(record.data(), 1);
    std::memcpy(record.data() + 4, "-10.0", 5);
    std::memcpy(record.data() + 16, latitude, 4);
    std::memcpy(record.data() + 32, &kilometres, 4);
    plat::StoreLE16(record.data() + 36, uint16_t(w));
    plat::StoreLE16(record.data() + 40, uint16_t(h));
    const std::filesystem::path document(path);
    const std::string name = document.stem().string() + ".pnv";
    testutil::WriteFileBytes((document.parent_path() / name).string(), record);
    CImageDefinition d;
    ASSERT_TRUE(d.ReadFromFile(path, true));
    d.Navigation.reset();
    d.NavigationFile = name;
    ASSERT_TRUE(d.WriteToFile(path, true));
}

// Plane 0 as a calibrated infra-red channel 4 (temperatures from counts).
inline void AddInfraredCalibration(CImageDefinition& d)
{
    TPlaneCharacteristics plane;
    plane.Plane = 0;
    plane.Channel = 4;
    plane.BandType = 2;
    plane.CalibrationType = 2;
    d.Characteristics.SetPlane(0, &plane);
    auto calibration = std::make_unique<CLinearCalibration>();
    calibration->SetPlaneKind(kPlaneInfrared);
    calibration->SetCoefficients(0, 928.9, 0.5, 0.998, 0.4, 120.0);
    calibration->SetPixelMapping(0, 4, 10, true);
    d.Calibrations.SetAt(0, std::move(calibration));
}

// Pixels of the colour within radius pixels of the point.
inline int CountNear(const QImage& image, plat::DibPoint p, QRgb colour, int radius)
{
    int n = 0;
    for (int y = p.y - radius; y <= p.y + radius; ++y)
        for (int x = p.x - radius; x <= p.x + radius; ++x)
            if (x >= 0 && y >= 0 && x < image.width() && y < image.height() &&
                (image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF))
                ++n;
    return n;
}

} // namespace ivtest
