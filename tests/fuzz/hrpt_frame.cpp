// HRPT minor frames, unpacked and packed: every field, the time code, the
// samples of each channel at several steps, and the timing of one frame
// against another taken from the second half of the input.
#include "documents/ImageStatistics.h"
#include "polar/HRPTFrame.h"
#include "polar/HRPTTimeCode.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// Runs the read side of one frame against a second one. The field getters hand back a pointer and
// a length through the same two variables, which are overwritten from call to call and never read
// here, so only the calls themselves matter.
void Exercise(const CHRPTFrameBase& frame, const CHRPTFrameBase& other)
{
    const uint8_t* field = nullptr;
    uint64_t size = 0;
    frame.GetSyncField(field, size);
    frame.GetIdField(field, size);
    frame.GetTimeCodeField(field, size);
    frame.GetTelemetryField(field, size);
    frame.GetSpaceDataField(field, size);
    frame.GetSpareField(field, size);
    frame.GetEarthData(field, size);
    frame.GetAuxSyncField(field, size);
    frame.GetHeaderField(field, size);
    (void)frame.HasSync();
    (void)frame.HoldsDayData();
    (void)frame.GetFrameNumber();
    (void)frame.GetSpacecraftAddress();
    (void)frame.IsDundeeHeader();
    (void)frame.IsQuorumHeader();
    CHRPTTimeCode code;
    // A time code is compared with the other frame only when this frame yields one; the
    // frame-to-frame comparisons further down run either way.
    if (frame.GetTimeCode(code)) {
        (void)other.GetLineNumber(&code);
        (void)other.GetLinesMissing(&code);
        (void)other.GetTimeDifference(&code);
        (void)other.IsNotConsecutive(&code);
    }
    (void)frame.GetLineNumberFrom(other);
    (void)frame.GetLinesMissingFrom(other);
    // Each buffer has 2048 entries, matching the largest count passed below.
    std::vector<uint16_t> samples(2048);
    std::vector<uint8_t> bytes(2048);
    std::vector<uint32_t> colours(2048);
    for (int channel = 0; channel < 5; ++channel) {
        frame.GetChannelSamples(samples.data(), 0, 2048, channel, 1.0, false);
        frame.GetChannelSamples(samples.data(), 100, 300, channel, 3.5, true);
        frame.GetChannelBytes(bytes.data(), 5, 1000, channel, 2.0, false, 0, 4);
    }
    frame.GetColourPixels(colours.data(), 0, 2048, 0, 1, 2, 1.0, false, 0, 4, 0, 4, 0, 4);
    CImageStatistics statistics;
    frame.AddToStatistics(statistics);
    // An HRPT minor frame has 11090 words, so 11089 is the last valid index and 11090 the first
    // one past the end.
    for (uint64_t k : {0ull, 5ull, 10000ull, 11089ull, 11090ull})
        (void)frame.GetWord(k);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // For 7 bytes half is 3, so the second frame gets the 4 bytes from offset 3; both frames
    // overlap in the input.
    const size_t half = size / 2;
    for (bool packed : {false, true}) {
        CHRPTFrame frame(packed, data, size, true);
        CHRPTFrame other(packed, data + half, size - half, true);
        Exercise(frame, other);
        if (packed) {
            CHRPTFrame unpacked(false);
            // Unpacking applies only to the packed round, and the result is compared with a frame
            // that is still packed. Masking comes last, so Exercise sees the words as Unpack left
            // them.
            if (unpacked.Unpack(frame)) {
                Exercise(unpacked, other);
                unpacked.MaskTo10Bits();
            }
        }
    }
    return 0;
}
