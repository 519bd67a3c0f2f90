// GeoTIFF files as the GeoTIFF navigation opens them: tags, tie points and
// keys, then conversions over the raster and the stored form read back.
#include "FuzzUtil.h"
#include "navigation/GeoTIFFNavigation.h"
#include "platform/base/Archive.h"
#include "platform/base/Stream.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzz::WriteInput(data, size, "input.tif");
    CGeoTIFFNavigation nav;
    if (!nav.Initialise(&path, 0, 0))
        return 0;
    for (int column : {0, nav.GetRawWidth() / 2, nav.GetRawWidth() - 1}) {
        for (int line : {0, nav.GetRawHeight() / 2, nav.GetRawHeight() - 1}) {
            double lat = 0, lon = 0, c = 0, l = 0;
            if (nav.RawToLatLon(column, line, &lat, &lon))
                nav.LatLonToRaw(lat, lon, &c, &l);
        }
    }
    double c = 0, l = 0;
    nav.LatLonToRaw(89.9, -190, &c, &l);
    plat::MemoryStream out;
    {
        plat::Archive ar(out, plat::Archive::store);
        ar << int32_t(nav.GetType());
        nav.Serialize(ar);
        ar.Close();
    }
    plat::MemoryStream in(out.data());
    plat::Archive ar(in, plat::Archive::load);
    LoadNavigation(ar);
    return 0;
}
