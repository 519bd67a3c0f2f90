// The SEVIRI prologue in the data field of an MSG prologue segment. A whole
// prologue is 425109 bytes: when the input's first byte is odd, the rest is
// repeated up to that size, so that small inputs reach the converted fields;
// otherwise the rest is the data field as it stands.
#include "FuzzUtil.h"
#include "geostationary/SEVIRIPrologue.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    std::vector<uint8_t> field(data + 1, data + size);
    if (data[0] & 1) {
        field.reserve(CSEVIRIPrologue::kDataFieldSize);
        for (size_t i = 0; field.size() < CSEVIRIPrologue::kDataFieldSize; ++i)
            field.push_back(data[1 + i % (size - 1)]);
    }
    const std::string path = fuzz::WriteInput(field.data(), field.size(), "prologue");
    CSEVIRIPrologue prologue;
    if (!prologue.Open(path, 0))
        return 0;
    double sum = prologue.GetSatelliteId() + prologue.GetFloat(3) + prologue.GetInt32(386898);
    for (int k = 0; k < 12; ++k)
        sum += prologue.GetCalibrationSlope(k) + prologue.GetCalibrationOffset(k);
    CSEVIRIPrologue copy(prologue);
    (void)copy.GetDouble(CSEVIRIPrologue::kBufferSize - 8);
    (void)copy.GetDouble(CSEVIRIPrologue::kBufferSize);
    volatile double sink = sum;
    (void)sink;
    return 0;
}
