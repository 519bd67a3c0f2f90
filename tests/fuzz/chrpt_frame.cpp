// CHRPT and SeaWiFS minor frames, unpacked and packed: every field and the
// samples of each channel at several steps, and the Feng Yun calibration's
// views of the unpacked frame.
#include "calibration/FengYunCalibration.h"
#include "documents/ImageStatistics.h"
#include "polar/CHRPTFrame.h"
#include "polar/HRPTTimeCode.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

template <class Frame> void Exercise(const Frame& frame)
{
    const uint8_t* field = nullptr;
    uint64_t size = 0;
    frame.GetSyncField(field, size);
    frame.GetTelemetryField(field, size);
    frame.GetBackScanField(field, size);
    frame.GetSyncDeltaField(field, size);
    frame.GetSpaceDataField(field, size);
    frame.GetSpareField(field, size);
    frame.GetEarthData(field, size);
    frame.GetAuxSyncField(field, size);
    (void)frame.HoldsDayData();
    CHRPTTimeCode code;
    frame.GetTimeCode(code);
    std::vector<uint16_t> samples(2048);
    std::vector<uint8_t> bytes(2048);
    std::vector<uint32_t> colours(2048);
    for (int channel = 0; channel < frame.GetChannelCount(); ++channel) {
        frame.GetChannelSamples(samples.data(), 0, 2048, channel, 1.0, false);
        frame.GetChannelSamples(samples.data(), 2047, 900, channel, 2.25, true);
        frame.GetChannelBytes(bytes.data(), 3, 1000, channel, 2.0, false, 1, 4);
    }
    frame.GetColourPixels(colours.data(), 0, 2048, 0, 1, 9, 1.0, false, 0, 4, 0, 4, 0, 4);
    CImageStatistics statistics;
    statistics.SetChannelCount(10);
    statistics.SetHistogramSize(1024);
    frame.AddToStatistics(statistics);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The calibration samples from the 202nd line of a run: feed the frame as
    // every line of one, so that its views are read and the coefficients worked out.
    CFengYunCalibration calibration;
    calibration.SetChannelIndex(3);
    for (int line = 0; line < 302; ++line)
        calibration.AddLine(line, data, size);
    calibration.GetThermalValue(512);
    for (bool packed : {false, true}) {
        CCHRPTFrame chrpt(packed, data, size, true);
        Exercise(chrpt);
        CSeaWiFSFrame seawifs(packed, data, size, true);
        Exercise(seawifs);
        if (packed) {
            CCHRPTFrame unpacked(false);
            if (unpacked.Unpack(chrpt))
                Exercise(unpacked);
        }
    }
    return 0;
}
