#pragma once
// libgeotiff, opened on first use (see OnDemandLibrary.h): its types and key
// codes come from its headers, its functions through this table.
#include <geotiff/geotiffio.h>
#include <geotiff/xtiffio.h>
#include <string>

namespace plat {

struct GeoTiffLibrary {
    decltype(&::XTIFFOpen) XTIFFOpen;
    decltype(&::XTIFFClientOpen) XTIFFClientOpen;
    decltype(&::XTIFFClose) XTIFFClose;
    decltype(&::GTIFNew) GTIFNew;
    decltype(&::GTIFFree) GTIFFree;
    decltype(&::GTIFKeySet) GTIFKeySet;
    decltype(&::GTIFKeyGet) GTIFKeyGet;
    decltype(&::GTIFKeyInfo) GTIFKeyInfo;
    decltype(&::GTIFWriteKeys) GTIFWriteKeys;
};

// The table, or null with the reason when the library cannot be loaded.
const GeoTiffLibrary* GeoTiff(std::string* error = nullptr);

} // namespace plat
