// Stored calibration records: a type id and the fields of its class, as
// satellite settings and documents keep them; each loaded calibration then
// converts a spread of raw values.
#include "calibration/Calibration.h"
#include "platform/base/Archive.h"
#include "platform/base/Stream.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    plat::MemoryStream stream(std::vector<uint8_t>(data, data + size));
    plat::Archive ar(stream, plat::Archive::load);
    std::unique_ptr<CCalibration> calibration;
    try {
        calibration = CreateCalibrationFromArchive(ar);
    } catch (const std::exception&) {
        return 0;
    }
    if (!calibration)
        return 0;
    for (int raw : {-1, 0, 1, 511, 1023, 1024, 65535}) {
        double value = 0;
        int back = 0;
        calibration->RawToValue(raw, &value, 0);
        calibration->RawToValue(raw, &value, 1);
        calibration->CalibratePixel(raw, 45.0, &value, 0);
        calibration->RawToRadiance(raw, &value);
        calibration->PixelToRaw(raw, &back);
    }
    (void)calibration->GetCoefficientsText();
    (void)calibration->GetPlaneKindName();
    return 0;
}
