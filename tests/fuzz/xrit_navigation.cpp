// Stored xRIT navigations (the plain one and those of the MSG, JMA, COMS and
// Electro-L segments) as image documents keep them; each loaded one then
// converts pixels both ways and is stored again.
#include "geostationary/XRITMissionNavigation.h"
#include "navigation/XRITNavigation.h"
#include "platform/base/Archive.h"
#include "platform/base/Stream.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    RegisterXRITMissionNavigations();
    plat::MemoryStream stream(std::vector<uint8_t>(data, data + size));
    plat::Archive ar(stream, plat::Archive::load);
    auto nav = LoadNavigation(ar);
    if (!nav)
        return 0;
    // A damaged navigation may give any size: the corners are worked out wide.
    const auto last = [](int size) { return int(std::max<int64_t>(int64_t(size) - 1, INT32_MIN)); };
    const int w = nav->GetImageWidth(), h = nav->GetImageHeight();
    for (int column : {0, w / 2, last(w)}) {
        for (int line : {0, h / 2, last(h)}) {
            double lat = 0, lon = 0, x = 0, y = 0;
            if (nav->ImageToLatLon(column, line, &lat, &lon))
                nav->LatLonToImage(lat, lon, &x, &y);
            unsigned index = 0;
            int pixel[2];
            if (nav->ImageToIndex(column, line, &index))
                nav->IndexToImage(int(index), pixel);
        }
    }
    double zenith, azimuth;
    nav->GetSatelliteAnglesAtImage(1, 1, &zenith, &azimuth);
    nav->GetENVIMapInfo();
    plat::MemoryStream out;
    plat::Archive store(out, plat::Archive::store);
    nav->Serialize(store);
    store.Close();
    return 0;
}
