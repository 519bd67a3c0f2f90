// Satellite settings and data type priorities as the registry holds them: each
// input line "sub-key<TAB>value name<TAB>d or s<TAB>value" puts one value under
// the collection's key; the collection and the priorities then read and write
// themselves there. The input doubles as a TBUS bulletin file.
#include "FuzzUtil.h"
#include "core/Registry.h"
#include "navigation/SatelliteSettings.h"
#include "polar/PolarDataTypes.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const std::string kKey = "Software\\Brellin\\Fuzz";

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::UseScratchConfigFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::FillRegistryFromLines(data, size, kKey);

    CSatelliteSettingsArray satellites;
    if (satellites.ReadRegistry(plat::HKEY_CURRENT_USER, kKey)) {
        satellites.AllocateId();
        satellites.WriteRegistry(plat::HKEY_CURRENT_USER, kKey);
    }
    CDataTypePriorities priorities;
    for (int code = 0; code < 13; ++code)
        priorities.m_priorities[code] = code;
    if (priorities.ReadRegistry(plat::HKEY_CURRENT_USER, kKey))
        priorities.WriteRegistry(plat::HKEY_CURRENT_USER, kKey);

    fuzz::WriteInput(data, size, "tbus.txt");
    CSatelliteSettings s;
    s.m_tbusFileName = "tbus.txt";
    s.m_tbusName = "NOAA 19";
    s.ReadTBUS(fuzz::ScratchFolder());
    return 0;
}
