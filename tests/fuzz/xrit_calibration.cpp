// The calibration tables of xRIT segments: the data definition text of an
// image data function made into a table by the plain and the stepped rule
// (first byte 0), and the stored forms of the geostationary calibrations
// (otherwise).
#include "calibration/GeostationaryCalibration.h"
#include "geostationary/XRITCalibration.h"
#include "geostationary/XRITDataDefinition.h"
#include "platform/base/Archive.h"
#include "platform/base/Stream.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    RegisterXRITCalibrations();
    if (size < 1)
        return 0;
    if (data[0] % 2 == 0) {
        if (size > 65533)
            return 0;
        CXRITDataDefinitionBlock block;
        if (block.Parse(std::string(reinterpret_cast<const char*>(data + 1), size - 1)) <= 0)
            return 0;
        CJMAXRITCalibration plain;
        CCOMSXRITCalibration stepped;
        double value = 0;
        if (plain.BuildTable(block.GetSubImage(0), false))
            plain.RawToValue(int(plain.GetTable().size()) - 1, &value, 0);
        if (stepped.BuildTable(block.GetSubImage(0), true))
            stepped.RawToValue(0, &value, 2);
        return 0;
    }
    plat::MemoryStream stream(std::vector<uint8_t>(data + 1, data + size));
    plat::Archive ar(stream, plat::Archive::load);
    std::unique_ptr<CCalibration> calibration = CreateCalibrationFromArchive(ar);
    if (!calibration)
        return 0;
    for (int raw : {-1, 0, 1, 255, 1023, 65535}) {
        double value = 0;
        calibration->RawToValue(raw, &value, 0);
        calibration->RawToValue(raw, &value, 2);
        calibration->RawToRadiance(raw, &value);
    }
    return 0;
}
