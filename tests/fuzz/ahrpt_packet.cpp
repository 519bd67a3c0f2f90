// AHRPT packet files: the first byte picks the APID and whether the packets
// carry their primary header, the rest is read packet after packet as a raw
// file of that APID; every field, the error control, the AVHRR line and the
// timing of each packet against the one before.
#include "documents/ImageStatistics.h"
#include "FuzzUtil.h"
#include "platform/base/File.h"
#include "polar/AHRPTPacket.h"
#include "polar/CCSDSLevel1TimeCode.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

const uint16_t kAPIDs[] = {1, 2, 3, 6, 34, 35, 37, 38, 39, 40, 103, 104, 130, 150, 160, 180, 210, 226, 242, 384, 448};

// Calls the readers on whatever the packet holds and ignores the answers; what counts is that each
// call survives. The packet may come from a failed read, and previous is the time code of the
// packet before it.
void Exercise(CAHRPTPacket& p, const CCCSDSLevel1TimeCode& previous)
{
    uint8_t b = 0;
    int i = 0;
    uint16_t w = 0;
    p.GetVersion(&b);
    p.GetPacketType(&b);
    p.GetSecondaryHeaderFlag(&i);
    p.GetAPID(&w);
    p.GetSequenceFlags(&b);
    p.GetSequenceCount(&w);
    p.GetPacketDataLength(&w);
    uint64_t wide = 0;
    p.ReadTrailer(&wide, 8);
    (void)p.IsValid();
    (void)p.CheckErrorControl(nullptr, nullptr);
    (void)p.ComputeErrorControl(nullptr, nullptr);
    const uint8_t* data = nullptr;
    uint64_t length = 0;
    p.GetInstrumentHeader(&data, &length);
    p.GetSourceData(&data, &length);
    CSBT instrumentTime;
    p.GetInstrumentTimeCode(&instrumentTime);
    CCCSDSLevel1TimeCode code;
    p.GetTimeCode(&code);
    (void)p.GetPeriodIndex(previous);
    (void)p.GetMissingPacketCount(previous);
    (void)p.IsGap(previous);
    // The cast gives null for other packet classes, so the line readers run only for this one.
    if (auto* line = dynamic_cast<CAHRPTAVHRRHRPacket*>(&p)) {
        std::vector<uint16_t> samples(2048);
        std::vector<uint8_t> bytes(2048);
        std::vector<uint32_t> colours(2048);
        line->GetChannelSamples(samples.data(), 0, 2048, 4, 1.0, false);
        line->GetChannelSamples(samples.data(), 2047, 700, 0, 2.5, true);
        line->GetChannelBytes(bytes.data(), 0, 2048, 2, 1.0, false, 10, 4);
        line->GetColourPixels(colours.data(), 0, 2048, 0, 1, 2, 1.0, false, 0, 4, 0, 4, 0, 4);
        CImageStatistics statistics;
        statistics.SetChannelCount(5);
        statistics.SetHistogramSize(1024);
        line->AddToHistograms(&statistics);
        // data and length are reused here for the calibration block, and words are read from it
        // only when the call reports one.
        if (line->GetCalibrationBlock(data, length))
            for (int k : {0, 10297, 10354})
                (void)CAHRPTAVHRRHRPacket::GetSourceWord(data, k);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The upper seven bits pick the table entry and the lowest bit the header: 0x0B gives index 5,
    // APID 35, without a primary header.
    const uint16_t apid = kAPIDs[(data[0] >> 1) % (sizeof kAPIDs / sizeof kAPIDs[0])];
    const bool header = (data[0] & 1) == 0;
    const std::string path = fuzz::WriteInput(data + 1, size - 1);
    std::unique_ptr<CAHRPTPacket> packet = CreateAHRPTPacket(apid, header);
    if (!packet)
        return 0;
    // An exception derived from std::exception is an accepted end for bad input; crashes and
    // sanitizer reports still stop the run.
    try {
        plat::File f;
        if (!f.Open(path, plat::File::modeRead))
            return 0;
        // The first packet has no predecessor, so it is compared with a default-constructed time
        // code.
        CCCSDSLevel1TimeCode previous;
        for (int n = 0; n < 64; ++n) {
            const bool ok = packet->ReadFromFile(f);
            Exercise(*packet, previous);
            // Must follow Exercise; taken earlier, the packet would be compared with its own time.
            packet->GetTimeCode(&previous);
            // A failed read ends the loop only at the end of the file, so packets after a damaged
            // one are still reached. The limit of 64 stops the loop if failures never advance the
            // position.
            if (!ok && f.GetPosition() >= f.GetLength())
                break;
        }
    } catch (const std::exception&) {
    }
    return 0;
}
