// Settings kept as archive files and read back whole: the first input byte
// chooses the kind (a satellite, an image's characteristics, an RGB recipe),
// the rest is the file.
#include "FuzzUtil.h"
#include "documents/ImageCharacteristics.h"
#include "navigation/SatelliteSettings.h"
#include "processing/RGBRecipe.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    InstallRGBRecipes();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string path = fuzz::WriteInput(data + 1, size - 1, "settings.dat");
    const std::string again = fuzz::ScratchFolder() + "/again.dat";
    // Loading throws on damage, as every settings object does; callers turn that into a failure.
    try {
        switch (data[0] % 3) {
        case 0: {
            CSatelliteSettings satellite;
            if (satellite.LoadFromFile(path)) {
                (void)satellite.GetName();
                satellite.SaveToFile(again);
            }
            break;
        }
        case 1: {
            CImageCharacteristics characteristics;
            if (characteristics.LoadFromFile(path))
                characteristics.SaveToFile(again);
            break;
        }
        default: {
            TRGBRecipe recipe;
            if (recipe.LoadFromFile(path))
                recipe.SaveToFile(again);
            break;
        }
        }
    } catch (const std::exception&) {
    }
    return 0;
}
