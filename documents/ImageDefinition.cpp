#include "documents/ImageDefinition.h"

#include <array>

namespace {

// Indexed by satellite code; an empty entry has no text.
// clang-format off
constexpr std::array<const char*, 74> kSatelliteNames = {
    "None", "METEOSAT", "GOES-E", "GOES-W", "GMS", "GOMS", "MDD", "NOAA", "METEOR", "OKEAN", "SeaStar",
    "NOAA", "Feng Yun 1C", "METEOSAT 8 (MSG-1)", "METEOSAT (MSG)", "", "METEOSAT 5", "METEOSAT 7", "GOES-9",
    "GOES-10", "GOES-12", "MTSAT-1R", "MTSAT-2", "GOES-11", "GOES-13", "METEOSAT 9 (MSG-2)",
    "METEOSAT 10 (MSG-3)", "METEOSAT 6", "Metop", "DMSP", "MTSAT", "NWS", "GOES-14", "GOES-15", "COMS-1",
    "CMDPS Analysis", "NWP Product", "GOCI Image", "Typhoon Track", "Electro-L1", "Electro-L2", "HimawariCast",
    "Himawari-6", "Himawari-7", "Himawari-8", "Himawari-9", "GOES-16", "GOES-17", "GOES-18", "GOES-19",
    "Himawari", "EMWIN", "METEOSAT 11 (MSG-4)", "Terra", "Aqua", "Suomi NPP", "JPSS-1 (NOAA-20)",
    "GEO-KOMPSAT-2A", "Feng Yun 3A", "Feng Yun 3B", "Feng Yun 3C", "Feng Yun 3D", "Feng Yun 3E", "Feng Yun 3F",
    "Feng Yun 3G", "Feng Yun 3H", "JPSS-2 (NOAA-21)", "RGB Product", "MTG-I1", "MTG-I2", "MTG-I3", "MTG-I4",
    "MTG-S1", "MTG-S2",
};
// clang-format on

} // namespace

std::string GetSatelliteNameText(int code, const std::string& name)
{
    if (!name.empty())
        return name;
    if (code < 0 || code >= static_cast<int>(kSatelliteNames.size()) || !*kSatelliteNames[code])
        return "(unknown satellite)";
    return kSatelliteNames[code];
}
