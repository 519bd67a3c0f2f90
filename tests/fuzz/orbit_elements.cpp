// Orbital elements from outside: two-line element files searched by
// satellite name, and TBUS bulletins (the first input byte chooses).
#include "FuzzUtil.h"
#include "navigation/OrbitEngine.h"
#include "navigation/TBUSBulletins.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// The pass operations on the elements: the position at a pass start and the ascending node.
void Observe(TOrbitRecord record)
{
    TStationRecord station;
    std::snprintf(station.height, sizeof station.height, "0.1");
    std::snprintf(station.westLongitude, sizeof station.westLongitude, "-10.0");
    std::snprintf(station.latitude, sizeof station.latitude, "50.0");
    TObservation obs;
    std::snprintf(obs.year, sizeof obs.year, "%4d", 2024);
    std::snprintf(obs.month, sizeof obs.month, "%2d", 4);
    std::snprintf(obs.day, sizeof obs.day, "%2d", 10);
    obs.startMinutes = 600;
    COrbitEngine().LocateAtPassStart(station, &record, &obs);
    record.newElements = 1;
    TAscendingNode node;
    COrbitEngine().FindAscendingNode(station, &record, &obs, &node);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    if (data[0] & 1) {
        const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
        CTBUSBulletins bulletins;
        for (bool convert : {false, true})
            bulletins.LoadFromText(text, convert);
        TKeplerianElements keplerian{};
        TCartesianElements cartesian{};
        bulletins.FindByName("NOAA 19", &keplerian, &cartesian);
        return 0;
    }
    const std::string path = fuzz::WriteInput(data + 1, size - 1, "elements.txt");
    for (const char* name : {"NOAA 19", "METOP-B", ""}) {
        TOrbitRecord record{};
        if (COrbitEngine::ReadTwoLineElements(path, name, &record) == 0) {
            (void)COrbitEngine::GetElementAge(&record);
            COrbitEngine engine;
            engine.TakeOverElements(&record);
            // Far from the epoch too, where drag and decay must give errors, not positions.
            for (double t : {0.0, 1440.0, -1440.0, 1e7})
                engine.Propagate(t);
            (void)engine.GetSemiMajorAxisKm();
            Observe(record);
        }
        std::string nameLine, line1, line2, error;
        COrbitEngine::FindTwoLineElements(path, name, &nameLine, &line1, &line2, &error);
        if (std::FILE* stream = std::fopen(path.c_str(), "r")) {
            TOrbitRecord fromStream{};
            COrbitEngine::ReadTwoLineElementsFromStream(stream, name, &fromStream);
            std::fclose(stream);
        }
    }
    return 0;
}
