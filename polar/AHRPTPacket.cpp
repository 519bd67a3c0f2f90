/*
 * Holds the packet classes of the AHRPT instruments and the factory that picks one by APID. The
 * classes differ mainly in their sizes and packet period; the common base finds the time code,
 * instrument header and source data inside the data field, with or without a stored primary
 * header. From the time codes it works out how many periods lie between packets and whether some
 * are missing. The AVHRR class unpacks 10-bit words from the source data into samples, pixels and
 * histograms, and its readers first check that the block is complete.
 */
#include "polar/AHRPTPacket.h"

#include "documents/ImageStatistics.h"
#include "polar/AHRPTAdminPacket.h"
#include "polar/CCSDSLevel1TimeCode.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>

namespace {

// Sizes are in bytes and the period is in milliseconds, with 0 for packets that have no fixed
// spacing. In the rows written as plain numbers dataField is 8 more than the two other sizes
// together, as in 538 = 6 + 524 + 8.
struct TPacketShape {
    uint64_t dataField;
    uint64_t instrumentHeader;
    uint64_t sourceData;
    double period;
};

constexpr TPacketShape kSatellite{538, 6, 524, 1000};
constexpr TPacketShape kGRASNavRealTime{154, 6, 140, 16000};
constexpr TPacketShape kGRASNavReduced{58, 6, 44, 16000};
constexpr TPacketShape kMHS{1300, 6, 1286, 8000.0 / 3.0};
constexpr TPacketShape kADCS{7454, 6, 7440, 8000};
constexpr TPacketShape kSEM{654, 6, 640, 32000};
constexpr TPacketShape kHIRS4{2318, 6, 2304, 6400};
constexpr TPacketShape kAMSUA1{2094, 6, 2080, 8000};
constexpr TPacketShape kAMSUA2{1134, 6, 1120, 8000};
constexpr TPacketShape kAVHRR{ahrpt::kAVHRRDataField, 6, ahrpt::kAVHRRSourceData, 1000.0 / 6.0};
constexpr TPacketShape kIASISpectrum{8952, 306, 8638, 0};
constexpr TPacketShape kIASIImage{6194, 36, 6150, 0};
constexpr TPacketShape kIASIVerification{59392, 66, 59318, 0};
constexpr TPacketShape kIASIAuxiliary{1016, 126, 882, 0};
constexpr TPacketShape kASCATEcho{652, 132, 512, 0};
constexpr TPacketShape kASCATNoise{652, 132, 512, 0};
constexpr TPacketShape kASCATRaw{11128, 72, 11048, 0};
constexpr TPacketShape kGOME2{18730, 962, 17760, 375};
constexpr TPacketShape kGRASMeasurement{65544, 6, 65530, 0};

// Sample position i of a line read: the nearest sample to first + i * step.
int Position(int first, int i, double step)
{
    // With first 10 and step 2.5, i = 3 gives 10.5 + 7.5 = 18, so a position halfway between two
    // samples goes to the higher one.
    const double p = std::trunc(first + 0.5 + i * step);
    // Written as a negated test so that a NaN fails it too. The upper bound keeps the cast to int
    // defined; -1 tells the callers that there is no sample.
    if (!(p >= -1.0 && p <= 1e9))
        return -1;
    return static_cast<int>(p);
}

// Word k of a whole AVHRR source block; the caller keeps k within the block's 10355 words.
inline uint16_t WordAt(const uint8_t* data, int k)
{
    // Words are packed with the highest bit first. Word 1 starts at bit 10, which is bit 2 of byte
    // 1, so the pair of bytes 1 and 2 is shifted right by 4. The bit offset in a byte is 0, 2, 4
    // or 6, so a word always fits in two bytes.
    const unsigned bit = 10u * unsigned(k);
    const uint8_t* p = data + bit / 8;
    return uint16_t(((unsigned(p[0]) << 8 | p[1]) >> (6 - bit % 8)) & 0x3FF);
}

// Whole steps inside the line, as full-resolution reads ask for: the samples
// are read straight from the block without a range test per sample.
bool IsWholeStepInside(int first, int count, double step)
{
    if (count <= 0 || (step != 1.0 && step != -1.0))
        return false;
    // The last sample of the read, worked out in 64 bits so that a large first and count cannot
    // overflow. With first 9, count 10 and step -1 it is 9 + 1 - 10 = 0, just inside the line.
    const int64_t last = int64_t(first) + (step > 0 ? int64_t(count) - 1 : 1 - int64_t(count));
    return first >= 0 && first < ahrpt::kAVHRRSamples && last >= 0 && last < ahrpt::kAVHRRSamples;
}

} // namespace

// ---------------------------------------------------------------- CAHRPTPacket

CAHRPTPacket::CAHRPTPacket(uint64_t dataField, uint64_t instrumentHeader, uint64_t sourceData, double period,
                           bool hasHeader)
    : CAHRPTCPPDU(hasHeader ? kHeaderLength : 0, dataField, hasHeader ? kTrailerLength : 0),
      m_instrumentHeader(instrumentHeader), m_sourceData(sourceData), m_period(period), m_hasHeader(hasHeader)
{
}

// Without a stored header the base gets zero for both the header and the trailer length, so the
// unit is the bare data field. The flag is kept because the overrides below choose their base
// method by it.
CAHRPTPacket::CAHRPTPacket(uint64_t dataField, uint64_t instrumentHeader, uint64_t sourceData, double period,
                           bool hasHeader, const void* source, uint64_t length, bool complete)
    : CAHRPTCPPDU(hasHeader ? kHeaderLength : 0, dataField, hasHeader ? kTrailerLength : 0, source, length,
                  complete),
      m_instrumentHeader(instrumentHeader), m_sourceData(sourceData), m_period(period), m_hasHeader(hasHeader)
{
}

CAHRPTPacket::CAHRPTPacket(uint64_t dataField, uint64_t instrumentHeader, uint64_t sourceData, double period,
                           bool hasHeader, uint8_t* buffer, uint64_t length, bool owns, bool complete)
    : CAHRPTCPPDU(hasHeader ? kHeaderLength : 0, dataField, hasHeader ? kTrailerLength : 0, buffer, length, owns,
                  complete),
      m_instrumentHeader(instrumentHeader), m_sourceData(sourceData), m_period(period), m_hasHeader(hasHeader)
{
}

bool CAHRPTPacket::ReadFromHandle(int handle)
{
    // A headerless unit bypasses CCPPDU, since there is no primary header in front of its data.
    return m_hasHeader ? CCPPDU::ReadFromHandle(handle) : CDataUnit::ReadFromHandle(handle);
}

bool CAHRPTPacket::ReadFromFile(plat::File& file)
{
    return m_hasHeader ? CCPPDU::ReadFromFile(file) : CDataUnit::ReadFromFile(file);
}

bool CAHRPTPacket::IsValid() const
{
    return m_hasHeader ? CCPPDU::IsValid() : CDataUnit::IsValid();
}

bool CAHRPTPacket::GetDataField(uint8_t** field, uint64_t* length, bool includeTrailer) const
{
    // Only a packet with a header has a trailer, so includeTrailer has no effect in the headerless
    // case, where the whole buffer is the data field.
    if (m_hasHeader)
        return CCPPDU::GetDataField(field, length, includeTrailer);
    if (!field || !length || !m_buffer)
        return false;
    *field = m_buffer;
    *length = m_capacity;
    return true;
}

bool CAHRPTPacket::GetDataFieldLength(uint64_t* length, bool includeTrailer) const
{
    if (m_hasHeader)
        return CCPPDU::GetDataFieldLength(length, includeTrailer);
    if (!length)
        return false;
    *length = GetSize();
    return true;
}

uint64_t CAHRPTPacket::GetDataFieldCapacity(bool includeTrailer) const
{
    return m_hasHeader ? CCPPDU::GetDataFieldCapacity(includeTrailer) : GetSize();
}

bool CAHRPTPacket::ReadTrailer(void* buffer, uint64_t size) const
{
    // Fails for a headerless packet, which was stored without a trailer.
    return m_hasHeader && CCPPDU::ReadTrailer(buffer, size);
}

bool CAHRPTPacket::WriteTrailer(const void* buffer, uint64_t size)
{
    return m_hasHeader && CCPPDU::WriteTrailer(buffer, size);
}

bool CAHRPTPacket::GetTimeCode(CTimeStamp* stamp) const
{
    uint8_t* field = nullptr;
    uint64_t length = 0;
    // The time code opens the data field. A stamp type shorter than the field takes its leading
    // bytes; a longer one is refused, as it would read into the instrument header.
    if (!stamp || stamp->GetSize() > int(ahrpt::kTimeCodeLength) || !GetDataField(&field, &length, false) ||
        length < ahrpt::kTimeCodeLength)
        return false;
    return stamp->SetBytes(field, stamp->GetSize());
}

bool CAHRPTPacket::GetInstrumentTimeCode(CTimeStamp* stamp) const
{
    uint8_t* field = nullptr;
    uint64_t length = 0;
    // The instrument's own time follows directly after the packet's time code. The limits of 6 and
    // 14 bytes keep the copy inside the data field.
    if (!stamp || stamp->GetSize() > 6 || !GetDataField(&field, &length, false) || length < 14)
        return false;
    return stamp->SetBytes(field + ahrpt::kTimeCodeLength, stamp->GetSize());
}

bool CAHRPTPacket::GetInstrumentHeader(const uint8_t** header, uint64_t* length) const
{
    uint8_t* field = nullptr;
    uint64_t fieldLength = 0;
    // The header has to be there in full. The pointer given out leads into the packet's data, so
    // it is good only as long as that buffer is.
    if (!header || !length || !GetDataField(&field, &fieldLength, false) ||
        fieldLength < ahrpt::kTimeCodeLength + m_instrumentHeader)
        return false;
    *header = field + ahrpt::kTimeCodeLength;
    *length = m_instrumentHeader;
    return true;
}

bool CAHRPTPacket::GetSourceData(const uint8_t** data, uint64_t* length) const
{
    uint8_t* field = nullptr;
    uint64_t fieldLength = 0;
    const uint64_t start = ahrpt::kTimeCodeLength + m_instrumentHeader;
    // Refusing a field that ends at or before start also keeps the unsigned subtraction below from
    // wrapping. The length given out is what the packet really holds, not the nominal
    // m_sourceData, so callers that need a full block must test it.
    if (!data || !length || !GetDataField(&field, &fieldLength, false) || fieldLength <= start)
        return false;
    *data = field + start;
    *length = fieldLength - start;
    return true;
}

// Milliseconds from the reference to this packet, negative when the packet is earlier on the same
// day. A pass may cross midnight once: from 86399900 to 100 on the next day is -86399800 +
// 86400000 = 200. Other day distances give DBL_MAX, and an unreadable time gives 0; PeriodIndexOf
// turns both into -1.
double CAHRPTPacket::GetElapsedTime(const CCCSDSLevel1TimeCode& reference) const
{
    CCCSDSLevel1TimeCode own;
    if (!GetTimeCode(&own) || !reference.IsValid())
        return 0.0;
    const double difference = own.GetTimeOfDay() - reference.GetTimeOfDay();
    if (own.GetDay() == reference.GetDay())
        return difference;
    if (own.GetDay() == reference.GetDay() + 1)
        return difference + 86400000.0;
    return DBL_MAX;
}

double CAHRPTPacket::GetElapsedTime(const CAHRPTPacket& reference) const
{
    CCCSDSLevel1TimeCode other;
    if (!reference.GetTimeCode(&other))
        return 0.0;
    return GetElapsedTime(other);
}

int CAHRPTPacket::PeriodIndexOf(double elapsed) const
{
    // The negated comparisons also catch NaN. Packets without a fixed period end here too, before
    // the division.
    if (!(m_period > 0.0) || !(elapsed > 0.0) || elapsed == DBL_MAX)
        return -1;
    const double ratio = std::floor(elapsed / m_period);
    // Keeps the cast to int below within range.
    if (ratio > 2e9)
        return -1;
    int n = static_cast<int>(ratio);
    // Rounds to the nearest period so that jitter does not shift the index. For AVHRR, with a
    // period of about 166.7 ms, 480 ms gives 2 whole periods and a rest of 146.7; that is more
    // than half a period, so the index becomes 3.
    if (elapsed - ratio * m_period > m_period / 2.0)
        ++n;
    // A limit of -1 means there is none; otherwise an index at or past the limit counts as no
    // index.
    const int limit = GetMaxPacketCount();
    return limit == -1 || n < limit ? n : -1;
}

int CAHRPTPacket::GetPeriodIndex(const CCCSDSLevel1TimeCode& reference) const
{
    return PeriodIndexOf(GetElapsedTime(reference));
}

int CAHRPTPacket::GetPeriodIndex(const CAHRPTPacket& reference) const
{
    return PeriodIndexOf(GetElapsedTime(reference));
}

int CAHRPTPacket::GetMissingPacketCount(const CCCSDSLevel1TimeCode& reference) const
{
    // Neighbouring packets are one period apart, so an index of 4 means that 3 are missing between
    // them. An index of 0, or the -1 for an unusable time, ends up below 1 and counts as none
    // missing.
    const int n = GetPeriodIndex(reference) - 1;
    return m_period > 0.0 && n >= 1 ? n : 0;
}

int CAHRPTPacket::GetMissingPacketCount(const CAHRPTPacket& reference) const
{
    const int n = GetPeriodIndex(reference) - 1;
    return m_period > 0.0 && n >= 1 ? n : 0;
}

bool CAHRPTPacket::IsGap(const CCCSDSLevel1TimeCode& reference) const
{
    if (!(m_period > 0.0))
        return true;
    const double e = GetElapsedTime(reference);
    // Allows 5 ms either way, so AVHRR lines follow on at about 161.7 to 171.7 ms. Packets that
    // are too close, out of order or without a readable time fall outside the window as well and
    // count as a gap.
    return !(e >= m_period - 5.0 && e <= m_period + 5.0);
}

bool CAHRPTPacket::IsGap(const CAHRPTPacket& reference) const
{
    CCCSDSLevel1TimeCode other;
    // A reference packet whose time cannot be read is not reported as a gap; only a readable one
    // goes on to the test against the period.
    if (!(m_period > 0.0) || !reference.GetTimeCode(&other))
        return false;
    return IsGap(other);
}

// ---------------------------------------------------------------- instrument classes

#define ZELK_AHRPT_PACKET_BODY(Name, Shape)                                                                  \
    Name::Name(bool hasHeader)                                                                               \
        : CAHRPTPacket(Shape.dataField, Shape.instrumentHeader, Shape.sourceData, Shape.period, hasHeader)   \
    {                                                                                                        \
    }                                                                                                        \
    Name::Name(const void* source, uint64_t length, bool complete, bool hasHeader)                           \
        : CAHRPTPacket(Shape.dataField, Shape.instrumentHeader, Shape.sourceData, Shape.period, hasHeader,   \
                       source, length, complete)                                                             \
    {                                                                                                        \
    }                                                                                                        \
    Name::Name(uint8_t* buffer, uint64_t length, bool owns, bool complete, bool hasHeader)                   \
        : CAHRPTPacket(Shape.dataField, Shape.instrumentHeader, Shape.sourceData, Shape.period, hasHeader,   \
                       buffer, length, owns, complete)                                                       \
    {                                                                                                        \
    }

// Each line defines the three constructors of one class, which differ from those of the other
// classes only in the shape they pass on. The factory below uses the one with just the header flag
// and the one on a buffer, so a new class needs both.
ZELK_AHRPT_PACKET_BODY(CAHRPTSatellitePacket, kSatellite)
ZELK_AHRPT_PACKET_BODY(CAHRPTGRASNavigationRealTimePacket, kGRASNavRealTime)
ZELK_AHRPT_PACKET_BODY(CAHRPTGRASNavigationReducedPacket, kGRASNavReduced)
ZELK_AHRPT_PACKET_BODY(CAHRPTMHSPacket, kMHS)
ZELK_AHRPT_PACKET_BODY(CAHRPTADCSPacket, kADCS)
ZELK_AHRPT_PACKET_BODY(CAHRPTSEMPacket, kSEM)
ZELK_AHRPT_PACKET_BODY(CAHRPTHIRS4Packet, kHIRS4)
ZELK_AHRPT_PACKET_BODY(CAHRPTAMSUA1Packet, kAMSUA1)
ZELK_AHRPT_PACKET_BODY(CAHRPTAMSUA2Packet, kAMSUA2)
ZELK_AHRPT_PACKET_BODY(CAHRPTIASISpectrumPacket, kIASISpectrum)
ZELK_AHRPT_PACKET_BODY(CAHRPTIASIImagePacket, kIASIImage)
ZELK_AHRPT_PACKET_BODY(CAHRPTIASISpectrumVerificationPacket, kIASIVerification)
ZELK_AHRPT_PACKET_BODY(CAHRPTIASIAuxiliaryPacket, kIASIAuxiliary)
ZELK_AHRPT_PACKET_BODY(CAHRPTASCATNominalEchoPacket, kASCATEcho)
ZELK_AHRPT_PACKET_BODY(CAHRPTASCATNominalNoisePacket, kASCATNoise)
ZELK_AHRPT_PACKET_BODY(CAHRPTASCATRawPacket, kASCATRaw)
ZELK_AHRPT_PACKET_BODY(CAHRPTGOME2Packet, kGOME2)
ZELK_AHRPT_PACKET_BODY(CAHRPTGRASMeasurementPacket, kGRASMeasurement)
ZELK_AHRPT_PACKET_BODY(CAHRPTAVHRRHRPacket, kAVHRR)

#undef ZELK_AHRPT_PACKET_BODY

// ---------------------------------------------------------------- AVHRR

bool CAHRPTAVHRRHRPacket::Source(const uint8_t*& data) const
{
    uint64_t length = 0;
    // Every word read below lies inside the full source data; a shorter packet has no line.
    return GetSourceData(&data, &length) && length >= ahrpt::kAVHRRSourceData;
}

// Reads one word anywhere in a source block and gives 0 for a null block or a word outside it. The
// block must have the full kAVHRRSourceData bytes, because the test knows only that nominal size;
// the member versions make sure of it through Source.
uint16_t CAHRPTAVHRRHRPacket::GetSourceWord(const uint8_t* source, int k)
{
    if (!source || k < 0)
        return 0;
    const uint64_t bit = 10ull * uint64_t(k);
    const uint64_t i = bit / 8;
    if (i + 1 >= ahrpt::kAVHRRSourceData)
        return 0;
    const unsigned b = unsigned(bit % 8);
    // The same bits as WordAt finds: for word 1, b is 2, so byte 1 moves up by 4 and the top 4
    // bits of byte 2 fill the gap. The mask drops the bits of the word before.
    return uint16_t(((unsigned(source[i]) << (b + 2)) | (unsigned(source[i + 1]) >> (6 - b))) & 0x3FF);
}

uint16_t CAHRPTAVHRRHRPacket::GetPostEarthWord(const uint8_t* source, int k)
{
    // Here k counts from the start of this section, not from the start of the block; GetSourceWord
    // still tests the sum.
    return GetSourceWord(source, ahrpt::kPostEarthWord + k);
}

uint16_t CAHRPTAVHRRHRPacket::GetPostEarthSampleWord(const uint8_t* source, int k)
{
    return GetSourceWord(source, ahrpt::kPostEarthSampleWord + k);
}

uint16_t CAHRPTAVHRRHRPacket::GetSourceWord(int k) const
{
    const uint8_t* source = nullptr;
    return Source(source) ? GetSourceWord(source, k) : 0;
}

uint16_t CAHRPTAVHRRHRPacket::GetPostEarthWord(int k) const
{
    const uint8_t* source = nullptr;
    return Source(source) ? GetPostEarthWord(source, k) : 0;
}

uint16_t CAHRPTAVHRRHRPacket::GetPostEarthSampleWord(int k) const
{
    const uint8_t* source = nullptr;
    return Source(source) ? GetPostEarthSampleWord(source, k) : 0;
}

uint16_t CAHRPTAVHRRHRPacket::GetSourceSample(const uint8_t* source, int sample, int channel, int offset,
                                              int divisor)
{
    // The channels are interleaved, so sample 2 of channel 3 lies 2 * kAVHRRChannels + 3 words
    // after kEarthWord.
    int v = GetSourceWord(source, ahrpt::kEarthWord + ahrpt::kAVHRRChannels * sample + channel);
    // Clamped before the division, so dark values end at 0 and do not wrap in the unsigned result.
    // A word of 700 with offset 100 and divisor 4 gives 150; a word of 80 with that offset gives
    // 0.
    v = std::max(0, v - offset);
    if (divisor > 1)
        v /= divisor;
    return uint16_t(v);
}

uint16_t CAHRPTAVHRRHRPacket::GetSample(int pixel, int channel, int offset, int divisor) const
{
    const uint8_t* data = nullptr;
    // The range test is needed here because a channel or pixel just out of range would still hit a
    // word inside the block, one that belongs to another sample or section.
    if (pixel < 0 || pixel >= ahrpt::kAVHRRSamples || channel < 0 || channel >= ahrpt::kAVHRRChannels ||
        !Source(data))
        return 0;
    return GetSourceSample(data, pixel, channel, offset, divisor);
}

bool CAHRPTAVHRRHRPacket::GetChannelSamples(uint16_t* out, int first, int count, int channel, double step,
                                            bool reverse) const
{
    const uint8_t* data = nullptr;
    if (!out || channel < 0 || channel >= ahrpt::kAVHRRChannels || !Source(data))
        return false;
    // Reversing changes only the direction; first remains the starting sample. From 9 with step 1,
    // a reversed read of three takes 9, 8 and 7, so the caller has to pass the right-hand end.
    if (reverse)
        step = -step;
    // The fast path may use the unchecked WordAt because Source has confirmed a full block and
    // this test has confirmed both ends of the read.
    if (IsWholeStepInside(first, count, step)) {
        const int delta = step > 0 ? ahrpt::kAVHRRChannels : -ahrpt::kAVHRRChannels;
        int k = ahrpt::kEarthWord + ahrpt::kAVHRRChannels * first + channel;
        for (int i = 0; i < count; ++i, k += delta)
            out[i] = WordAt(data, k);
        return true;
    }
    for (int i = 0; i < count; ++i) {
        const int p = Position(first, i, step);
        // Positions off the line are filled with 0 and do not fail the read, so a view may reach
        // past either edge.
        out[i] = p >= 0 && p < ahrpt::kAVHRRSamples ? GetSourceSample(data, p, channel, 0, 1) : 0;
    }
    return true;
}

bool CAHRPTAVHRRHRPacket::GetColourPixels(uint32_t* out, int first, int count, int red, int green, int blue,
                                          double step, bool reverse, int redOffset, int redDivisor,
                                          int greenOffset, int greenDivisor, int blueOffset,
                                          int blueDivisor) const
{
    const uint8_t* data = nullptr;
    for (int c : {red, green, blue})
        if (c < 0 || c >= ahrpt::kAVHRRChannels)
            return false;
    if (!out || !Source(data))
        return false;
    if (reverse)
        step = -step;
    for (int i = 0; i < count; ++i) {
        const int p = Position(first, i, step);
        const bool inside = p >= 0 && p < ahrpt::kAVHRRSamples;
        auto value = [&](int c, int offset, int divisor) {
            // Limited to 255 because a 10-bit word may be larger than a byte. A divisor of 4
            // brings the full range down to 0 to 255; without a divisor all words above 255 become
            // full brightness.
            return inside ? std::min<unsigned>(GetSourceSample(data, p, c, offset, divisor), 255) : 0u;
        };
        uint8_t* px = reinterpret_cast<uint8_t*>(out + i);
        // Stored byte by byte as blue, green, red and alpha, so the order in memory does not
        // depend on the machine. Pixels off the line come out as opaque black.
        px[0] = uint8_t(value(blue, blueOffset, blueDivisor));
        px[1] = uint8_t(value(green, greenOffset, greenDivisor));
        px[2] = uint8_t(value(red, redOffset, redDivisor));
        px[3] = 255;
    }
    return true;
}

bool CAHRPTAVHRRHRPacket::GetChannelBytes(uint8_t* out, int first, int count, int channel, double step,
                                          bool reverse, int offset, int divisor) const
{
    const uint8_t* data = nullptr;
    if (!out || channel < 0 || channel >= ahrpt::kAVHRRChannels || !Source(data))
        return false;
    if (reverse)
        step = -step;
    for (int i = 0; i < count; ++i) {
        const int p = Position(first, i, step);
        out[i] = p >= 0 && p < ahrpt::kAVHRRSamples
                     ? uint8_t(std::min<unsigned>(GetSourceSample(data, p, channel, offset, divisor), 255))
                     : 0;
    }
    return true;
}

bool CAHRPTAVHRRHRPacket::AddToHistograms(CImageStatistics* statistics) const
{
    const uint8_t* data = nullptr;
    if (!statistics || !Source(data))
        return false;
    // The statistics may have been set up for fewer channels than the packet has, or for more;
    // only the channels both have are counted.
    const int channels = std::min(statistics->GetChannelCount(), ahrpt::kAVHRRChannels);
    for (int c = 0; c < channels; ++c) {
        CChannelStatistics* ch = statistics->GetChannel(c);
        if (!ch)
            continue;
        auto& bins = ch->GetHistogram();
        for (int s = 0; s < ahrpt::kAVHRRSamples; ++s) {
            const int v = WordAt(data, ahrpt::kEarthWord + ahrpt::kAVHRRChannels * s + c);
            // A value beyond the last bin is left out of the histogram but still counts in the
            // minimum, maximum and sample count. With 1024 bins all 10-bit values fit. The results
            // add up from packet to packet, so one packet must not be added twice.
            if (v < static_cast<int>(bins.size()))
                ++bins[static_cast<size_t>(v)];
            ch->Minimum = std::min(ch->Minimum, v);
            ch->Maximum = std::max(ch->Maximum, v);
        }
        ch->Count += ahrpt::kAVHRRSamples;
    }
    return true;
}

// ---------------------------------------------------------------- factory

namespace {

template <class P, class... A> std::unique_ptr<CAHRPTPacket> Make(A... args)
{
    return std::make_unique<P>(args...);
}

// One switch serves both ways of making a packet, as the argument list is passed through unchanged
// to the constructor of the chosen class. The APIDs here have to agree with the table that gives
// files their names.
template <class... A> std::unique_ptr<CAHRPTPacket> MakeForAPID(uint16_t apid, A... args)
{
    switch (apid) {
    case 1: return Make<CAHRPTSatellitePacket>(args...);
    case 2: return Make<CAHRPTGRASNavigationRealTimePacket>(args...);
    case 3: return Make<CAHRPTGRASNavigationReducedPacket>(args...);
    case 6: return Make<CAHRPTAdminPacket>(args...);
    case 34: return Make<CAHRPTMHSPacket>(args...);
    case 35: return Make<CAHRPTADCSPacket>(args...);
    case 37: return Make<CAHRPTSEMPacket>(args...);
    case 38: return Make<CAHRPTHIRS4Packet>(args...);
    case 39: return Make<CAHRPTAMSUA1Packet>(args...);
    case 40: return Make<CAHRPTAMSUA2Packet>(args...);
    case 103:
    case 104: return Make<CAHRPTAVHRRHRPacket>(args...);
    case 130:
    case 135:
    case 140:
    case 145: return Make<CAHRPTIASISpectrumPacket>(args...);
    case 150: return Make<CAHRPTIASIImagePacket>(args...);
    case 160: return Make<CAHRPTIASISpectrumVerificationPacket>(args...);
    case 180: return Make<CAHRPTIASIAuxiliaryPacket>(args...);
    case 384: return Make<CAHRPTGOME2Packet>(args...);
    case 448:
    case 480: return Make<CAHRPTGRASMeasurementPacket>(args...);
    default: break;
    }
    // The ASCAT APIDs come in groups of eight of which six are used: 213 gives 5 and is taken, 214
    // gives 6 and is refused, and 216 starts the next group. The limits 224 and 240 then separate
    // echo, noise and raw packets, so 237 is a noise packet.
    if (apid >= 208 && apid <= 253 && (apid - 208) % 8 < 6) {
        if (apid < 224)
            return Make<CAHRPTASCATNominalEchoPacket>(args...);
        if (apid < 240)
            return Make<CAHRPTASCATNominalNoisePacket>(args...);
        return Make<CAHRPTASCATRawPacket>(args...);
    }
    return nullptr;
}

} // namespace

std::unique_ptr<CAHRPTPacket> CreateAHRPTPacket(uint16_t apid, bool hasHeader)
{
    try {
        // Null means either an APID without a class or a lack of memory; the caller cannot tell
        // which, and other exceptions pass through.
        return MakeForAPID(apid, hasHeader);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::unique_ptr<CAHRPTPacket> CreateAHRPTPacketOnBuffer(uint16_t apid, uint8_t* buffer, uint64_t length,
                                                        bool hasHeader)
{
    try {
        // The false says that the packet does not own the buffer, and the true that the buffer
        // already holds a complete packet. The caller therefore frees the buffer, and only after
        // the packet is gone.
        return MakeForAPID(apid, buffer, length, false, true, hasHeader);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
