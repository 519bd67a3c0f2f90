// The data definition text of an xRIT image data function record.
#include "geostationary/XRITDataDefinition.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A record holds at most 65532 characters.
    if (size > 65532)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    CXRITDataDefinitionBlock block;
    const int count = block.Parse(text);
    CXRITDataDefinitionBlock copy(block);
    for (int i = 0; i < count; ++i) {
        const CXRITDataDefinitionSubImage& sub = copy.GetSubImage(i);
        std::string value;
        (void)sub.LookUp(sub.GetLowestKey(), &value);
        (void)sub.LookUp(sub.GetHighestKey(), &value);
    }
    return 0;
}
