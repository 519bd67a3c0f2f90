// Calibration imports: a ".calib" array file or an ".ecf" enhanced calibration
// text into the planes of an array, as the import command does; the first
// input byte chooses the kind.
#include "FuzzUtil.h"
#include "calibration/CalibrationArray.h"
#include "calibration/EnhancedCalibration.h"
#include "calibration/HRPTCalibration.h"

#include <memory>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool enhanced = data[0] & 1;
    const std::string path = fuzz::WriteInput(data + 1, size - 1, enhanced ? "pass.ecf" : "planes.calib");
    if (enhanced) {
        int satellite = 0;
        TEnhancedCalibration record;
        std::string error;
        ReadEnhancedCalibrationFile(path, &satellite, &record, &error);
    }
    CCalibrationArray array;
    for (int n = 0; n < 5; ++n) {
        auto channel = std::make_unique<CHRPTKLMCalibration>();
        channel->SetChannelIndex(n);
        array.SetAt(n, std::move(channel));
    }
    array.ImportFile(path);
    (void)array.GetReportText();
    for (int plane = 0; plane < array.GetCount() && plane < 8; ++plane) {
        std::string text;
        array.FormatRaw(plane, 512, &text, "%.2f", 0);
    }
    // Loading throws on damage, as every settings object does; the import above turns that into its report.
    CCalibrationArray loaded;
    bool read = false;
    try {
        read = !enhanced && loaded.LoadFromFile(path);
    } catch (const std::exception&) {
    }
    if (read) {
        (void)loaded.GetPlaneListText();
        for (int plane = 0; plane < 8; ++plane) {
            std::string text;
            loaded.FormatRaw(plane, 512, &text, "%.2f", 0);
            loaded.FormatCalibratedPixel(plane, 300, 30.0, &text, "%.2f", 1);
        }
    }
    return 0;
}
