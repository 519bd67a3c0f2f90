/*
 * Gives access to one scan line held either as 16-bit words or as a packed bit stream. Apart from
 * the sync bytes, fields are reached through Field, which refuses packed or short frames, so
 * Unpack first expands a packed frame into another object. Image reads, statistics and the day
 * test get their samples from GetEarthData by way of EarthWords, and fail or give zeros in a class
 * without Earth data. Timing methods reduce two time codes to a difference in milliseconds and let
 * CHRPTTimeCode interpret it.
 */
#include "polar/HRPTFrame.h"

#include "core/TimeStamp.h"
#include "documents/ImageStatistics.h"
#include "platform/base/ByteOrder.h"
#include "polar/HRPTTimeCode.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace {

const uint8_t kSyncBytes[12] = {0x84, 0x02, 0x6F, 0x01, 0x5C, 0x03, 0x9D, 0x01, 0x0F, 0x02, 0x95, 0x00};

uint64_t NominalSize(bool packed)
{
    return packed ? hrpt::kPackedFrameSize : hrpt::kUnpackedFrameSize;
}

// Sample position i of a read: the nearest sample to start + i * step.
int Position(int first, int i, double step)
{
    // The half turns truncation into rounding: first 10, i 3 and step 0.5 give 10 + 0.5 + 1.5 =
    // 12.
    const double p = std::trunc(first + 0.5 + i * step);
    // Written as a negated range test so that NaN fails it too, and the cast below never sees a
    // value an int can't hold. GetSample answers 0 for the -1.
    if (!(p >= -1.0 && p <= 1e9))
        return -1;
    return static_cast<int>(p);
}

} // namespace

CHRPTFrameBase::CHRPTFrameBase(bool packed) : CDataUnit(NominalSize(packed)), m_packed(packed) {}

CHRPTFrameBase::CHRPTFrameBase(bool packed, const void* source, uint64_t length, bool complete)
    : CDataUnit(NominalSize(packed), source, length, complete), m_packed(packed)
{
}

CHRPTFrameBase::CHRPTFrameBase(bool packed, uint8_t* buffer, uint64_t length, bool owns, bool complete)
    : CDataUnit(NominalSize(packed), buffer, length, owns, complete), m_packed(packed)
{
}

CHRPTFrameBase::CHRPTFrameBase(uint64_t nominalSize, int channels, bool packed)
    : CDataUnit(nominalSize), m_packed(packed), m_channelCount(channels)
{
}

CHRPTFrameBase::CHRPTFrameBase(uint64_t nominalSize, int channels, bool packed, const void* source, uint64_t length,
                               bool complete)
    : CDataUnit(nominalSize, source, length, complete), m_packed(packed), m_channelCount(channels)
{
}

CHRPTFrameBase::CHRPTFrameBase(uint64_t nominalSize, int channels, bool packed, uint8_t* buffer, uint64_t length,
                               bool owns, bool complete)
    : CDataUnit(nominalSize, buffer, length, owns, complete), m_packed(packed), m_channelCount(channels)
{
}

void CHRPTFrameBase::Reset()
{
    CDataUnit::Reset();
    m_noTime = false;
    m_consecutive = false;
}

// Nothing is copied: field points into this frame's buffer and lives no longer than that. The test
// is on the field's own end, so a partly filled frame still gives its early fields: 24 held bytes
// are enough for the time code at 16, but not for the telemetry after it.
bool CHRPTFrameBase::Field(uint64_t offset, uint64_t length, const uint8_t*& field, uint64_t& size) const
{
    if (m_packed || !m_buffer || GetHeldBytes() < offset + length)
        return false;
    field = m_buffer + offset;
    size = length;
    return true;
}

bool CHRPTFrameBase::GetSyncField(const uint8_t*& field, uint64_t& size) const
{
    if (m_packed) {
        if (!m_buffer || GetHeldBytes() < 8)
            return false;
        field = m_buffer;
        size = 8;
        return true;
    }
    return Field(0, 12, field, size);
}

bool CHRPTFrameBase::GetIdField(const uint8_t*& field, uint64_t& size) const
{
    return Field(hrpt::kIdOffset, 4, field, size);
}

bool CHRPTFrameBase::GetTimeCode(CTimeStamp& stamp) const
{
    const uint8_t* field = nullptr;
    uint64_t size = 0;
    if (!GetTimeCodeField(field, size))
        return false;
    return stamp.SetBytes(field, static_cast<int64_t>(size));
}

bool CHRPTFrameBase::GetTimeCodeField(const uint8_t*& field, uint64_t& size) const
{
    return Field(hrpt::kTimeCodeOffset, 8, field, size);
}

bool CHRPTFrameBase::GetTelemetryField(const uint8_t*& field, uint64_t& size) const
{
    return Field(hrpt::kTelemetryOffset, 20, field, size);
}

bool CHRPTFrameBase::GetSpaceDataField(const uint8_t*&, uint64_t&) const
{
    return false;
}

bool CHRPTFrameBase::GetSpareField(const uint8_t*&, uint64_t&) const
{
    return false;
}

bool CHRPTFrameBase::GetEarthData(const uint8_t*&, uint64_t&) const
{
    return false;
}

bool CHRPTFrameBase::GetAuxSyncField(const uint8_t*&, uint64_t&) const
{
    return false;
}

// Checks that the field holds every sample of every channel, 2 * 5 * 2048 = 20480 bytes by
// default, so callers need only keep pixel and channel in range. The words are interleaved: sample
// s of channel c is at m_channelCount * s + c.
bool CHRPTFrameBase::EarthWords(const uint16_t*& words) const
{
    const uint8_t* field = nullptr;
    uint64_t size = 0;
    if (!GetEarthData(field, size) || size < 2ull * uint64_t(m_channelCount) * uint64_t(m_sampleCount))
        return false;
    // Reads the stored little-endian words in the host's own order, so it relies on a
    // little-endian host; GetWord and GetTIPWords use LoadLE16 instead.
    words = reinterpret_cast<const uint16_t*>(field);
    return true;
}

// Takes the mean of channel 0 over the line. The integer division drops the fraction, so the mean
// has to reach 11: with 2048 samples a sum of 22528 passes and 22527 does not.
bool CHRPTFrameBase::HoldsDayData() const
{
    const uint16_t* words = nullptr;
    if (!EarthWords(words) || m_sampleCount <= 0)
        return false;
    int64_t sum = 0;
    for (int s = 0; s < m_sampleCount; ++s)
        sum += words[static_cast<size_t>(m_channelCount) * s];
    return sum / m_sampleCount > 10;
}

uint16_t CHRPTFrameBase::GetScaledSample(const uint16_t* samples, int pixel, int channel, int offset,
                                         int divisor) const
{
    int v = samples[static_cast<size_t>(m_channelCount) * pixel + channel];
    // Taking off at most v keeps the result from going below zero, and a negative offset counts as
    // 0. Sample 300 with offset 40 and divisor 4 gives 260 / 4 = 65; sample 30 gives 0.
    v -= std::min(std::max(offset, 0), v);
    return static_cast<uint16_t>(divisor < 2 ? v : v / divisor);
}

// Answers 0 for a position off the line or a frame without Earth data, which can't be told from a
// stored 0.
uint16_t CHRPTFrameBase::GetSample(int pixel, int channel, int offset, int divisor) const
{
    const uint16_t* words = nullptr;
    if (pixel < 0 || pixel >= m_sampleCount || channel < 0 || channel >= m_channelCount || !EarthWords(words))
        return 0;
    return GetScaledSample(words, pixel, channel, offset, divisor);
}

bool CHRPTFrameBase::GetChannelSamples(uint16_t* out, int first, int count, int channel, double step,
                                       bool reverse) const
{
    const uint16_t* words = nullptr;
    if (channel < 0 || channel >= m_channelCount || !EarthWords(words) || !out)
        return false;
    if (reverse)
        step = -step;
    // Whole steps that stay inside the line, as every full-resolution reader asks for: the
    // positions are first + i (or first - i) and the samples the channel's words themselves,
    // copied without a field look-up per sample.
    if ((step == 1.0 || step == -1.0) && count > 0) {
        // Computed in 64 bits so that a large count can't overflow. A reversed read of 2048
        // samples from 2047 ends at 2047 + 1 - 2048 = 0 and still qualifies. With both ends inside
        // the line, every position between them is too.
        const int64_t last = int64_t(first) + (step > 0 ? int64_t(count) - 1 : 1 - int64_t(count));
        if (first >= 0 && first < m_sampleCount && last >= 0 && last < m_sampleCount) {
            const std::ptrdiff_t stride = step > 0 ? m_channelCount : -m_channelCount;
            const uint16_t* w = words + std::ptrdiff_t(m_channelCount) * first + channel;
            for (int i = 0; i < count; ++i, w += stride)
                out[i] = *w;
            return true;
        }
    }
    for (int i = 0; i < count; ++i)
        out[i] = GetSample(Position(first, i, step), channel, 0, 1);
    return true;
}

namespace {

// A sample scaled as GetScaledSample does it, the division done as a
// multiplication: exact for 16-bit samples (a divisor of 65536 or more leaves
// 0, one below 2 divides by nothing).
class CSampleScale {
public:
    // The multiplier is 2^32 / divisor rounded up. Rounding down would lose exact multiples: for
    // divisor 3 and sample 300, 1431655766 gives 100 after the shift, while 1431655765 would give
    // 99.
    CSampleScale(int offset, int divisor)
        : m_offset(unsigned(std::max(offset, 0))),
          m_multiplier(divisor < 2       ? uint64_t(1) << 32
                       : divisor < 65536 ? ((uint64_t(1) << 32) + unsigned(divisor) - 1) / unsigned(divisor)
                                         : 0)
    {
    }
    // The scaled sample limited to 255.
    uint8_t Byte(uint16_t sample) const
    {
        // Raising the sample to the offset first keeps the unsigned subtraction from wrapping; a
        // sample below the offset gives 0.
        const unsigned v = std::max(unsigned(sample), m_offset) - m_offset;
        return uint8_t(std::min(unsigned((uint64_t(v) * m_multiplier) >> 32), 255u));
    }

private:
    unsigned m_offset;
    uint64_t m_multiplier;
};

// Lines up to this many pixels are scaled from their channels' raw samples
// read in one go; longer ones sample by sample.
constexpr int kBulkPixels = 4096;

} // namespace

// Tries three routes, quickest first: the words in place, whole channels through
// GetChannelSamples, then single samples. All three channel numbers are checked before anything is
// written.
bool CHRPTFrameBase::GetColourPixels(uint32_t* out, int first, int count, int red, int green, int blue,
                                     double step, bool reverse, int redOffset, int redDivisor,
                                     int greenOffset, int greenDivisor, int blueOffset, int blueDivisor) const
{
    const uint16_t* words = nullptr;
    for (int c : {red, green, blue})
        if (c < 0 || c >= m_channelCount)
            return false;
    if (!EarthWords(words) || !out)
        return false;
    // The direction is kept apart from step because GetChannelSamples applies reverse itself; step
    // is negated only for the last route.
    const int direction = reverse ? -1 : 1;
    if (HasPlainChannels() && count > 0 && (step == 1.0 || step == -1.0)) {
        // Whole steps inside the line, as full-resolution images ask for:
        // the words themselves, with no copy and no look-up per sample.
        const int64_t last = int64_t(first) + int64_t(step * direction) * (int64_t(count) - 1);
        if (first >= 0 && first < m_sampleCount && last >= 0 && last < m_sampleCount) {
            const CSampleScale r(redOffset, redDivisor), g(greenOffset, greenDivisor), b(blueOffset, blueDivisor);
            // A negative step and reverse cancel: step -1 with reverse gives +1, a forward walk.
            const std::ptrdiff_t stride = std::ptrdiff_t(m_channelCount) * int(step * direction);
            const uint16_t* w = words + std::ptrdiff_t(m_channelCount) * first;
            for (int i = 0; i < count; ++i, w += stride)
                out[i] = uint32_t(b.Byte(w[blue])) | uint32_t(g.Byte(w[green])) << 8 |
                         uint32_t(r.Byte(w[red])) << 16 | 0xFF000000u;
            return true;
        }
    }
    if (count > 0 && count <= kBulkPixels) {
        // The channels' own sample reads (a frame with shifted channels has
        // its own) give what GetSample gives at each position.
        uint16_t samples[3][kBulkPixels];
        // The samples arrive unscaled, so the offsets and divisors are applied once, below. A
        // failure here falls through to the single-sample route, which writes every pixel afresh.
        if (GetChannelSamples(samples[0], first, count, red, step, reverse) &&
            GetChannelSamples(samples[1], first, count, green, step, reverse) &&
            GetChannelSamples(samples[2], first, count, blue, step, reverse)) {
            const CSampleScale r(redOffset, redDivisor), g(greenOffset, greenDivisor), b(blueOffset, blueDivisor);
            for (int i = 0; i < count; ++i) {
                // Bytes blue, green, red, 255 in memory order.
                uint8_t* px = reinterpret_cast<uint8_t*>(out + i);
                px[0] = b.Byte(samples[2][i]);
                px[1] = g.Byte(samples[1][i]);
                px[2] = r.Byte(samples[0][i]);
                px[3] = 255;
            }
            return true;
        }
    }
    if (reverse)
        step = -step;
    for (int i = 0; i < count; ++i) {
        const int p = Position(first, i, step);
        const uint32_t r = std::min<uint32_t>(GetSample(p, red, redOffset, redDivisor), 255);
        const uint32_t g = std::min<uint32_t>(GetSample(p, green, greenOffset, greenDivisor), 255);
        const uint32_t b = std::min<uint32_t>(GetSample(p, blue, blueOffset, blueDivisor), 255);
        uint8_t* px = reinterpret_cast<uint8_t*>(out + i);
        px[0] = static_cast<uint8_t>(b);
        px[1] = static_cast<uint8_t>(g);
        px[2] = static_cast<uint8_t>(r);
        px[3] = 255;
    }
    return true;
}

// Lines up to kBulkPixels are read raw and scaled here; longer ones get scaled samples from
// GetSample, so neither route scales twice.
bool CHRPTFrameBase::GetChannelBytes(uint8_t* out, int first, int count, int channel, double step,
                                     bool reverse, int offset, int divisor) const
{
    const uint16_t* words = nullptr;
    if (channel < 0 || channel >= m_channelCount || !EarthWords(words) || !out)
        return false;
    if (count > 0 && count <= kBulkPixels) {
        uint16_t samples[kBulkPixels];
        if (GetChannelSamples(samples, first, count, channel, step, reverse)) {
            const CSampleScale scale(offset, divisor);
            for (int i = 0; i < count; ++i)
                out[i] = scale.Byte(samples[i]);
            return true;
        }
    }
    if (reverse)
        step = -step;
    for (int i = 0; i < count; ++i)
        out[i] = static_cast<uint8_t>(
            std::min<unsigned>(GetSample(Position(first, i, step), channel, offset, divisor), 255));
    return true;
}

bool CHRPTFrameBase::HasSync() const
{
    const uint8_t* field = nullptr;
    uint64_t size = 0;
    if (!GetSyncField(field, size))
        return false;
    if (m_packed)
        return size == 8 && std::memcmp(field, hrpt::kPackedSync, 8) == 0;
    return size == 12 && std::memcmp(field, kSyncBytes, 12) == 0;
}

bool CHRPTFrameBase::IsDundeeHeader() const
{
    return !m_packed && m_buffer && GetHeldBytes() >= 6 && std::memcmp(m_buffer, "Dundee", 6) == 0;
}

bool CHRPTFrameBase::IsQuorumHeader() const
{
    return !m_packed && m_buffer && GetHeldBytes() >= 6 && std::memcmp(m_buffer, "Quorum", 6) == 0;
}

bool CHRPTFrameBase::GetHeaderField(const uint8_t*& field, uint64_t& size) const
{
    return Field(0, hrpt::kTIPOffset, field, size);
}

// Expands a complete packed frame into this unpacked one. The source is checked before Reset, so a
// refused source leaves this frame as it was; a failed allocation comes after the reset.
bool CHRPTFrameBase::Unpack(const CHRPTFrameBase& packed)
{
    if (m_packed || !packed.m_packed || !packed.IsMarkedComplete() || !packed.m_buffer)
        return false;
    Reset();
    if (!m_buffer && !Allocate(GetNominalSize()))
        return false;
    const uint8_t* src = packed.m_buffer;
    const uint64_t srcBits = 8 * packed.GetHeldBytes();
    // Goes by this buffer's capacity, not by the source: 22180 bytes take 11090 words, which need
    // 110900 of the 110912 bits in 13864 bytes. A word the source doesn't fully hold becomes 0.
    const uint64_t words = m_capacity / 2;
    for (uint64_t k = 0; k < words; ++k) {
        const uint64_t b = 10 * k;
        unsigned w = 0;
        if (b + 10 <= srcBits) {
            // The ten bits may span two or three bytes; read three where they exist.
            const uint64_t i = b / 8;
            uint32_t chunk = uint32_t(src[i]) << 16;
            if (i + 1 < packed.GetHeldBytes())
                chunk |= uint32_t(src[i + 1]) << 8;
            if (i + 2 < packed.GetHeldBytes())
                chunk |= src[i + 2];
            // Moves the word to the low end of the 24-bit chunk. For k = 1, b is 10 and i is 1;
            // bytes 16 FD 71 shifted right by 24 - 10 - 2 = 12 leave 0x16F.
            w = (chunk >> (24 - 10 - (b % 8))) & 0x3FF;
        }
        plat::StoreLE16(m_buffer + 2 * k, static_cast<uint16_t>(w));
    }
    m_bytesFilled = m_capacity;
    m_bitsFilled = 8 * m_capacity;
    SetFillState(true);
    return true;
}

bool CHRPTFrameBase::MaskTo10Bits()
{
    if (m_packed || !m_buffer)
        return false;
    const uint64_t n = GetHeldBytes();
    // Odd offsets are the high bytes of the little-endian words; keeping two bits there and eight
    // in the low byte makes ten, so 0xFE84 becomes 0x0284.
    for (uint64_t i = 1; i < n; i += 2)
        m_buffer[i] &= 0x03;
    return true;
}

// The five AVHRR channels of a line counted sample by sample: neighbouring
// samples of one channel often fall in one bin, and counting the channels in
// turn keeps each count's increments apart instead of each waiting for the
// last. Every 10-bit value has its bin, so once the line is counted its
// extremes are the outermost counted bins: a few bins looked at beyond the
// old extremes instead of two comparisons a sample. Unusual tables take the
// channel-by-channel loop.
bool CHRPTFrameBase::AddFiveChannels(CImageStatistics& statistics, const uint16_t* words, int samples)
{
    constexpr int kChannels = 5, kValues = 1024;
    int32_t* bins[kChannels];
    CChannelStatistics* channel[kChannels];
    for (int c = 0; c < kChannels; ++c) {
        channel[c] = statistics.GetChannel(c);
        // All five tables are checked before the first count, so a false return has changed
        // nothing and AddToStatistics can start over without counting twice.
        if (!channel[c] || channel[c]->GetHistogram().size() < size_t(kValues))
            return false;
        bins[c] = channel[c]->GetHistogram().data();
    }
    if (samples <= 0)
        return true;
    for (int s = 0; s < samples; ++s, words += kChannels)
        for (int c = 0; c < kChannels; ++c)
            ++bins[c][words[c] & (kValues - 1)];
    for (int c = 0; c < kChannels; ++c) {
        CChannelStatistics& ch = *channel[c];
        const int32_t* counted = bins[c];
        // Relies on the bins below the old minimum having been empty, so the first counted one is
        // the new minimum. With a minimum of 200 and a new sample of 180, the search stops at 180.
        for (int v = 0; v < std::min(ch.Minimum, kValues); ++v)
            if (counted[v]) {
                ch.Minimum = v;
                break;
            }
        // The floor of -1 keeps v from running below bin 0 when Maximum starts lower still.
        for (int v = kValues - 1; v > std::max(ch.Maximum, -1); --v)
            if (counted[v]) {
                ch.Maximum = v;
                break;
            }
        ch.Count += samples;
    }
    return true;
}

bool CHRPTFrameBase::AddToStatistics(CImageStatistics& statistics) const
{
    const uint16_t* words = nullptr;
    if (!EarthWords(words))
        return false;
    // Every pass runs this for each of its lines: plain locals and one
    // pointer keep the loop free of the vector's, the record's and this
    // frame's reloads (a bin written through an int pointer could otherwise
    // be one of them).
    const int samples = m_sampleCount, stride = m_channelCount;
    const int channels = std::min(statistics.GetChannelCount(), stride);
    if (channels == 5 && stride == 5 && AddFiveChannels(statistics, words, samples))
        return true;
    for (int c = 0; c < channels; ++c) {
        CChannelStatistics* ch = statistics.GetChannel(c);
        if (!ch)
            continue;
        int32_t* bins = ch->GetHistogram().data();
        const int binCount = static_cast<int>(ch->GetHistogram().size());
        int low = ch->Minimum, high = ch->Maximum;
        const uint16_t* w = words + c;
        for (int s = 0; s < samples; ++s, w += stride) {
            const int v = *w & 0x3FF;
            // A value beyond a short table gets no bin but still counts towards the extremes and
            // Count.
            if (v < binCount)
                ++bins[v];
            low = v < low ? v : low;
            high = v > high ? v : high;
        }
        ch->Minimum = low;
        ch->Maximum = high;
        ch->Count += samples;
    }
    return true;
}

// Returns the 16 stored bits unmasked; right after Unpack or MaskTo10Bits the upper six are 0.
uint16_t CHRPTFrameBase::GetWord(uint64_t k) const
{
    if (m_packed || !m_buffer || GetHeldBytes() < 2 * k + 2)
        return 0;
    return plat::LoadLE16(m_buffer + 2 * k);
}

bool CHRPTFrameBase::IdWord(int& word) const
{
    const uint8_t* f = nullptr;
    uint64_t n = 0;
    if (!GetIdField(f, n))
        return false;
    word = plat::LoadLE16(f);
    return true;
}

// Bits 7 and 8 of the word: 0x118 >> 7 is 2. The 255 for a missing word lies outside 0 to 3.
int CHRPTFrameBase::GetFrameNumber() const
{
    int w = 0;
    return IdWord(w) ? (w >> 7) & 3 : 255;
}

// Bits 3 to 6 of the word: 0x118 >> 3 is 35, and 35 & 15 is 3.
int CHRPTFrameBase::GetSpacecraftAddress() const
{
    int w = 0;
    return IdWord(w) ? (w >> 3) & 15 : 255;
}

bool CHRPTFrameBase::IdBit(int bit) const
{
    int w = 0;
    return IdWord(w) && ((w >> bit) & 1) != 0;
}

// Not the negation of IdBit: without an identification word both are false.
bool CHRPTFrameBase::IdBitClear(int bit) const
{
    int w = 0;
    return IdWord(w) && ((w >> bit) & 1) == 0;
}

// Answers 0.0 when either time is missing, the same as for equal times, so a caller who must tell
// them apart has to check GetTimeCode first.
double CHRPTFrameBase::GetTimeDifference(const CHRPTTimeCode* reference) const
{
    CHRPTTimeCode code;
    if (!reference || !GetTimeCode(code))
        return 0.0;
    return code.DifferenceMs(reference);
}

double CHRPTFrameBase::GetTimeDifferenceFrom(const CHRPTFrameBase& other) const
{
    CHRPTTimeCode code;
    if (!other.GetTimeCode(code))
        return 0.0;
    return GetTimeDifference(&code);
}

int CHRPTFrameBase::GetLineNumber(const CHRPTTimeCode* reference) const
{
    return CHRPTTimeCode::LineNumberForDifference(GetTimeDifference(reference));
}

int CHRPTFrameBase::GetLineNumberFrom(const CHRPTFrameBase& other) const
{
    CHRPTTimeCode code;
    if (!other.GetTimeCode(code))
        return -1;
    return GetLineNumber(&code);
}

int CHRPTFrameBase::GetLinesMissing(const CHRPTTimeCode* reference) const
{
    return CHRPTTimeCode::LinesMissingForDifference(GetTimeDifference(reference));
}

// Unlike GetLineNumberFrom, this has no special answer for a missing time: the difference is then
// 0.0 and is judged like the rest.
int CHRPTFrameBase::GetLinesMissingFrom(const CHRPTFrameBase& other) const
{
    return CHRPTTimeCode::LinesMissingForDifference(GetTimeDifferenceFrom(other));
}

bool CHRPTFrameBase::IsNotConsecutive(const CHRPTTimeCode* reference) const
{
    return CHRPTTimeCode::IsNotConsecutiveDifference(GetTimeDifference(reference));
}

bool CHRPTFrameBase::IsNotConsecutiveFrom(const CHRPTFrameBase& other) const
{
    return CHRPTTimeCode::IsNotConsecutiveDifference(GetTimeDifferenceFrom(other));
}

// The fixed size reaches exactly to the next field: space data covers bytes 104 to 203 and the
// sync delta starts at 204. A changed offset in hrpt needs the sizes here to follow.
bool CHRPTFrame::GetSpaceDataField(const uint8_t*& field, uint64_t& size) const
{
    return Field(hrpt::kSpaceDataOffset, 100, field, size);
}

bool CHRPTFrame::GetSpareField(const uint8_t*& field, uint64_t& size) const
{
    return Field(hrpt::kSpareOffset, 254, field, size);
}

// Five channels of 2048 two-byte samples, 20480 bytes, ending at 21980 where the aux sync field
// starts.
bool CHRPTFrame::GetEarthData(const uint8_t*& field, uint64_t& size) const
{
    return Field(hrpt::kEarthOffset, 20480, field, size);
}

bool CHRPTFrame::GetAuxSyncField(const uint8_t*& field, uint64_t& size) const
{
    return Field(hrpt::kAuxSyncOffset, 200, field, size);
}

bool CHRPTFrame::GetBackScanField(const uint8_t*& field, uint64_t& size) const
{
    return Field(hrpt::kBackScanOffset, 60, field, size);
}

bool CHRPTFrame::GetSyncDeltaField(const uint8_t*& field, uint64_t& size) const
{
    return Field(hrpt::kSyncDeltaOffset, 2, field, size);
}

bool CHRPTFrame::GetTIPField(const uint8_t*& field, uint64_t& size) const
{
    return Field(hrpt::kTIPOffset, 1040, field, size);
}

bool CHRPTFrame::GetTIPWords(uint16_t* words) const
{
    // Through the field accessor, so a frame of another layout gives its own TIP words.
    const uint8_t* field = nullptr;
    uint64_t size = 0;
    // The size is checked as well, since an override may give a shorter field; on failure words is
    // left untouched.
    if (!words || !GetTIPField(field, size) || size < 2 * hrpt::kTIPWords)
        return false;
    for (uint64_t k = 0; k < hrpt::kTIPWords; ++k)
        words[k] = plat::LoadLE16(field + 2 * k);
    return true;
}
