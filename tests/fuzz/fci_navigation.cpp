// Stored FCI navigations (the record inside image documents and ".nav"
// files), navigated across their grid and through their image mapping.
#include "navigation/MTGFCINavigation.h"
#include "platform/base/Archive.h"
#include "platform/base/Stream.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// Loads a navigation and, if there is one, converts a 4 x 4 set of raw positions taken from its
// own reported ranges, then image corners and fixed points. Results are discarded, as the calls
// only have to survive whatever the record holds.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    plat::MemoryStream stream(std::vector<uint8_t>(data, data + size));
    plat::Archive ar(stream, plat::Archive::load);
    std::unique_ptr<CNavigation> nav = LoadNavigation(ar);
    if (!nav)
        return 0;
    nav->IsValid();
    int first = 0, last = 0, top = 0, bottom = 0;
    nav->GetRawColumnRange(&first, &last);
    nav->GetRawLineRange(&top, &bottom);
    // Halving before adding keeps the midpoint inside int: with both ends at 2147483647 it gives
    // 2147483646, where first + last would overflow.
    for (int column : {first, first / 2 + last / 2, last, 0}) {
        for (int line : {top, top / 2 + bottom / 2, bottom, 0}) {
            double lat = 0, lon = 0, c = 0, l = 0, zenith = 0, azimuth = 0;
            if (nav->RawToLatLon(column, line, &lat, &lon)) {
                nav->LatLonToRaw(lat, lon, &c, &l);
                nav->GetSatelliteAngles(lat, lon, &zenith, &azimuth);
            }
            int pixel[2];
            unsigned index = 0;
            nav->RawToImagePixel(column, line, pixel);
            // The mask clears the top bit so that the unsigned index fits a non-negative int:
            // 0x80000005 becomes 5.
            if (nav->PixelToIndex(column, line, &index))
                nav->IndexToPixel(static_cast<int>(index & 0x7fffffff), pixel);
        }
    }
    int raw[2];
    double x, y, ratioX, ratioY;
    nav->ImageToRaw(0, 0, raw);
    // A damaged navigation may give any size: the corner is worked out wide.
    const auto lastOf = [](int size) { return int(std::max<int64_t>(int64_t(size) - 1, INT32_MIN)); };
    nav->ImageToRaw(lastOf(nav->GetImageWidth()), lastOf(nav->GetImageHeight()), raw);
    nav->LatLonToImage(100, 10, &x, &y);
    nav->LatLonToRawPixel(-45, 170, raw);
    nav->GetScaleRatio(nav.get(), &ratioX, &ratioY);
    // The navigation serves as its own partner here, so source and target share one geometry.
    nav->ConvertRawPixel(first, top, nav.get(), raw);
    nav->IndexToPixel(12345, raw);
    return 0;
}
