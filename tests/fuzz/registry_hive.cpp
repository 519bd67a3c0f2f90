// Settings hives: a hive file as found in the settings folder (damaged ones
// are set aside and replaced), every key walked and every value read.
#include "FuzzUtil.h"
#include "platform/base/Registry.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Reads a key's values, then descends into its subkeys. The budget is shared by reference across
// the whole tree: 1990 values in the first key leave 10 steps for everything below it.
void Walk(plat::HKEY key, int depth, int& budget)
{
    for (uint32_t i = 0; budget > 0; ++i, --budget) {
        std::string name;
        if (plat::RegEnumValue(key, i, &name) != plat::ERROR_SUCCESS)
            break;
        uint32_t type = 0;
        std::vector<uint8_t> value;
        plat::RegQueryValue(key, name, &type, &value);
    }
    // Keys at depth 8 still have their values read, but not their subkeys. A child may use the
    // budget up, and each caller then takes one more off, so the test is for above zero, not for
    // nonzero.
    for (uint32_t i = 0; budget > 0 && depth < 8; ++i, --budget) {
        std::string name;
        if (plat::RegEnumKey(key, i, &name) != plat::ERROR_SUCCESS)
            break;
        plat::HKEY child = nullptr;
        if (plat::RegOpenKey(key, name, &child) == plat::ERROR_SUCCESS) {
            Walk(child, depth + 1, budget);
            plat::RegCloseKey(child);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::UseScratchConfigFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Hives are closed before their folder is emptied, so the walk meets this input and not an
    // earlier run's hive.
    plat::RegistryCloseHives();
    fuzz::EmptyScratchConfigFolder();
    fuzz::WriteInput(data, size, "config/HKCU.db");
    int budget = 2000;
    Walk(plat::HKEY_CURRENT_USER, 0, budget);
    plat::HKEY key = nullptr;
    if (plat::RegCreateKey(plat::HKEY_CURRENT_USER, "Software\\Brellin\\Zelk", &key, nullptr) ==
        plat::ERROR_SUCCESS) {
        const uint32_t one = 1;
        plat::RegSetValue(key, "Fuzz", plat::REG_DWORD, &one, sizeof one);
        plat::RegCloseKey(key);
    }
    plat::RegistryCloseHives();
    return 0;
}
