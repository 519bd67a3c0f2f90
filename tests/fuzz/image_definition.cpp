// The ".qim"/".qam" image definition record with everything it embeds
// (characteristics, navigation, calibrations, overlay set, RGB recipe).
#include "documents/ImageDefinition.h"
#include "platform/base/Archive.h"
#include "platform/base/Stream.h"
#include "processing/RGBRecipe.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    InstallRGBRecipes();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    plat::MemoryStream stream(std::vector<uint8_t>(data, data + size));
    plat::Archive ar(stream, plat::Archive::load);
    CImageDefinition definition;
    try {
        definition.Serialize(ar);
        (void)definition.GetPlanesText();
    } catch (const std::exception&) {
    }
    return 0;
}
