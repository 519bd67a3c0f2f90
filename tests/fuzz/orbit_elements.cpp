// Orbital elements from outside: two-line element files searched by
// satellite name, and TBUS bulletins (the first input byte chooses).
#include "FuzzUtil.h"
#include "navigation/OrbitEngine.h"
#include "navigation/TBUSBulletins.h"

#include <cstddef>
#include <cstdint>
#include <string>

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
            engine.Propagate(0.0);
            engine.Propagate(1440.0);
        }
        std::string nameLine, line1, line2;
        COrbitEngine::FindTwoLineElements(path, name, &nameLine, &line1, &line2);
    }
    return 0;
}
