/*
 * Holds the record types of a pass: raw frames, image lines and text messages, each a data unit of
 * fixed capacity. Frames are told apart by comparing fixed byte patterns behind a two-byte start
 * mark, and what matches none of them counts as an image frame. Image lines are read at a chosen
 * step and direction into 8-bit or colour pixels and can be added to a histogram. For frames and
 * lines, Whole stands in front of nearly all access and answers null unless a complete record is
 * held; text records may be shorter and are padded with zeros.
 */
#include "polar/DMSPFrame.h"

#include "documents/ImageStatistics.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Compared from byte 2 on, after the start mark. The linesync pattern is the subsync pattern with
// the bytes of each pair exchanged.
const uint8_t kBlankPattern[14] = {0x00, 0x00, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 0x01};
const uint8_t kSubsyncPattern[12] = {0x07, 0xFB, 0x07, 0xFB, 0x07, 0xFB, 0x07, 0xFB, 0x07, 0xFB, 0x07, 0xFB};
const uint8_t kLinesyncPattern[12] = {0xFB, 0x07, 0xFB, 0x07, 0xFB, 0x07, 0xFB, 0x07, 0xFB, 0x07, 0xFB, 0x07};
const uint8_t kUserSearchPattern[18] = {0xFB, 0x07, 0xFB, 0x07, 0xFB, 0x07, 0xFB, 0x07, 0xFB,
                                        0x07, 0xFB, 0x07, 0x70, 0x78, 0x30, 0x18, 0x30, 0xE5};

// Position i of a line read: the sample nearest first + i * step (or - i * step), -1 outside.
int Position(int first, int i, double step)
{
    // Adding 0.5 before truncation picks the nearest sample: first 10 and step 1.5 give 10, 12,
    // 13. The comparison also turns NaN into -1.
    const double p = std::trunc(first + 0.5 + i * step);
    return p >= 0.0 && p < double(dmsp::kLineSize) ? int(p) : -1;
}

} // namespace

// ---------------------------------------------------------------- frames

CDMSPFrame::CDMSPFrame() : CDataUnit(dmsp::kFrameSize) {}

CDMSPFrame::CDMSPFrame(const void* source, uint64_t length, bool complete)
    : CDataUnit(dmsp::kFrameSize, source, length, complete)
{
}

CDMSPFrame::CDMSPFrame(uint8_t* buffer, uint64_t length, bool owns, bool complete)
    : CDataUnit(dmsp::kFrameSize, buffer, length, owns, complete)
{
}

void CDMSPFrame::Reset()
{
    CDataUnit::Reset();
    m_userValue = 0;
}

// The pattern tests read fixed offsets without a length check of their own, so they must go
// through here.
const uint8_t* CDMSPFrame::Whole() const
{
    return m_buffer && GetHeldBytes() >= dmsp::kFrameSize ? m_buffer : nullptr;
}

bool CDMSPFrame::IsFrameStart() const
{
    const uint8_t* f = Whole();
    // The lowest bit of byte 1 is left out because it carries data: CDMSPDCLines::GetMode counts
    // it over the line.
    return f && f[0] == 0x2B && (f[1] & 0xFE) == 0x3E;
}

bool CDMSPFrame::IsBlank() const
{
    const uint8_t* f = Whole();
    return f && std::memcmp(f + 2, kBlankPattern, sizeof kBlankPattern) == 0;
}

bool CDMSPFrame::IsSubsync() const
{
    const uint8_t* f = Whole();
    // Only the low two bits of bytes 14 and 15 belong to the pattern; the upper bits may hold
    // anything.
    return f && std::memcmp(f + 2, kSubsyncPattern, sizeof kSubsyncPattern) == 0 && (f[14] & 3) == 0 &&
           (f[15] & 3) == 0;
}

bool CDMSPFrame::IsLinesync() const
{
    const uint8_t* f = Whole();
    // The upper bits of bytes 14 and 15 carry values that CDMSPDCLines::Process reads from this
    // frame, so they must not take part in the test.
    return f && std::memcmp(f + 2, kLinesyncPattern, sizeof kLinesyncPattern) == 0 && (f[14] & 3) == 0 &&
           (f[15] & 3) == 0;
}

// The pattern opens with the linesync bytes, and its next two have clear low bits, so a frame that
// matches here passes IsLinesync too. Classify does not ask this question.
bool CDMSPFrame::IsUserSearch() const
{
    const uint8_t* f = Whole();
    return f && std::memcmp(f + 2, kUserSearchPattern, sizeof kUserSearchPattern) == 0;
}

// A short unit or a missing start mark gives kUnknown. The three patterns differ in their first
// byte, so the order of the tests does not matter.
int CDMSPFrame::Classify() const
{
    if (!IsFrameStart())
        return dmsp::kUnknown;
    if (IsBlank())
        return dmsp::kBlank;
    if (IsSubsync())
        return dmsp::kSubsync;
    if (IsLinesync())
        return dmsp::kLinesync;
    // There is no mark for image frames, so a sync frame with one damaged pattern byte ends up
    // here as well.
    return dmsp::kImage;
}

std::string CDMSPFrame::GetKindName(int kind)
{
    switch (kind) {
    case dmsp::kBlank:
        return "Blank";
    case dmsp::kSubsync:
        return "Subsync";
    case dmsp::kLinesync:
        return "Linesync";
    case dmsp::kImage:
        return "Image";
    case dmsp::kUserSearch:
        return "User search";
    default:
        return "Unknown";
    }
}

// Classifies the bytes afresh on each call and remembers the result, which CopyBytes later
// returns.
int CDMSPFrame::GetKind(int* kind, std::string* name)
{
    m_kind = Classify();
    if (kind)
        *kind = m_kind;
    if (name)
        *name = GetKindName(m_kind);
    return m_kind;
}

// Returns the remembered kind even when nothing was copied. GetKind has to run after SetFrame, or
// the answer is kUnclassified.
int CDMSPFrame::CopyBytes(void* destination, uint64_t length) const
{
    const uint8_t* f = Whole();
    if (f && destination)
        std::memcpy(destination, f, std::min(length, dmsp::kFrameSize));
    return m_kind;
}

bool CDMSPFrame::SetFrame(const void* bytes, uint64_t count)
{
    const bool ok = CDataUnit::SetBytes(bytes, count, true);
    // The old kind belongs to the old bytes, so it is dropped even if the new ones were refused.
    m_kind = dmsp::kUnclassified;
    return ok;
}

// Exchanges the bytes of the nine leading pairs. The remembered kind is not renewed, so GetKind
// has to be called again afterwards.
bool CDMSPFrame::SwapFrameBytes()
{
    if (!Whole())
        return false;
    for (int i = 0; i < 18; i += 2)
        std::swap(m_buffer[i], m_buffer[i + 1]);
    // Runs after the swap, so byte 18 receives what was byte 17 before.
    m_buffer[18] = m_buffer[16];
    return true;
}

// ---------------------------------------------------------------- image lines

CDMSPImageLine::CDMSPImageLine() : CDataUnit(dmsp::kLineSize) {}

CDMSPImageLine::CDMSPImageLine(const void* source, uint64_t length, bool complete)
    : CDataUnit(dmsp::kLineSize, source, length, complete)
{
}

CDMSPImageLine::CDMSPImageLine(uint8_t* buffer, uint64_t length, bool owns, bool complete)
    : CDataUnit(dmsp::kLineSize, buffer, length, owns, complete)
{
}

const uint8_t* CDMSPImageLine::Whole() const
{
    return m_buffer && GetHeldBytes() >= dmsp::kLineSize ? m_buffer : nullptr;
}

bool CDMSPImageLine::CopyBytes(void* destination, uint64_t length) const
{
    // Asking for more than is held fails instead of giving a partial copy.
    if (!destination || length == 0 || !m_buffer || GetHeldBytes() < length)
        return false;
    std::memcpy(destination, m_buffer, std::min(length, dmsp::kLineSize));
    return true;
}

uint8_t CDMSPImageLine::GetSample(int position) const
{
    const uint8_t* line = Whole();
    // 0 is returned outside the line and for a short unit, and cannot be told from a real sample
    // of 0.
    return line && position >= 0 && position < int(dmsp::kLineSize) ? line[position] : 0;
}

bool CDMSPImageLine::GetLine8(uint8_t* out, int first, int count, double step, bool reverse, int offset) const
{
    const uint8_t* line = Whole();
    if (!line || !out)
        return false;
    // Only the step changes sign, so first stays the starting sample: first 10 and step 2 read 10,
    // 8, 6.
    if (reverse)
        step = -step;
    for (int i = 0; i < count; ++i) {
        const int p = Position(first, i, step);
        // The difference stops at 0, so a sample of 20 with offset 30 gives 0 and does not wrap
        // round.
        out[i] = p < 0 ? 0 : uint8_t(std::max(0, int(line[p]) - offset));
    }
    return true;
}

// Writes one colour byte per pixel and leaves the other three alone, so three calls with
// components 0, 1 and 2 build up a colour line. Alpha has to be set by the caller.
bool CDMSPImageLine::GetRGBComponent(uint32_t* out, int first, int count, int component, double step,
                                     bool reverse, int offset) const
{
    const uint8_t* line = Whole();
    if (!line || !out || component < 0)
        return false;
    // Components past blue are accepted and leave the pixels unchanged.
    if (component > 2)
        return true;
    // Pixels are blue, green, red, alpha in memory.
    const int byte = 2 - component;
    if (reverse)
        step = -step;
    for (int i = 0; i < count; ++i) {
        const int p = Position(first, i, step);
        reinterpret_cast<uint8_t*>(out + i)[byte] = p < 0 ? 0 : uint8_t(std::max(0, int(line[p]) - offset));
    }
    return true;
}

bool CDMSPImageLine::SetLine(const void* bytes, uint64_t count)
{
    return CDataUnit::SetBytes(bytes, count, true);
}

bool CDMSPImageLine::AddToHistogram(CImageStatistics* statistics) const
{
    const uint8_t* line = Whole();
    if (!line || !statistics || statistics->GetChannelCount() < 1)
        return false;
    CChannelStatistics* ch = statistics->GetChannel(0);
    if (!ch)
        return false;
    auto& bins = ch->GetHistogram();
    // Works as a mask only for power-of-two sizes: 64 bins give 63, so a sample of 0x45 is counted
    // in bin 5.
    const uint8_t mask = uint8_t(bins.size() - 1);
    for (uint64_t i = 0; i < dmsp::kLineSize; ++i) {
        const int bin = line[i] & mask;
        // Guards against an empty histogram, where the mask would come out as 255.
        if (bin < int(bins.size()))
            ++bins[size_t(bin)];
        // Minimum and maximum are taken from the masked value, so they lie on the same scale as
        // the bins.
        ch->Minimum = std::min(ch->Minimum, bin);
        ch->Maximum = std::max(ch->Maximum, bin);
    }
    ch->Count += int(dmsp::kLineSize);
    return true;
}

// ---------------------------------------------------------------- text records

CDMSPTextRecord::CDMSPTextRecord() : CDataUnit(dmsp::kMessageSize) {}

CDMSPTextRecord::CDMSPTextRecord(const void* source, uint64_t length, bool complete)
    : CDataUnit(dmsp::kMessageSize)
{
    // Called in the body because the base constructor would run its own SetBytes, without the cut
    // at the first zero byte.
    CDMSPTextRecord::SetBytes(source, length, complete);
}

CDMSPTextRecord::CDMSPTextRecord(uint8_t* buffer, uint64_t length, bool owns, bool complete)
    : CDataUnit(dmsp::kMessageSize, buffer, length, owns, complete)
{
}

// Keeps the text up to its first zero byte and clears the rest of the given length, so nothing
// behind the terminator is stored. Ten bytes that start with "AB" and a zero become two characters
// and eight zeros, with ten bytes held. A null source leaves the unit reset and returns false.
bool CDMSPTextRecord::SetBytes(const void* source, uint64_t length, bool complete)
{
    Reset();
    if (!EnsureOwnBuffer(0) || !source)
        return false;
    const uint64_t n = std::min({length, dmsp::kMessageSize, m_capacity});
    const auto* text = static_cast<const char*>(source);
    // Stops at the zero byte, so a source string may be shorter than length.
    const size_t used = strnlen(text, size_t(n));
    std::memcpy(m_buffer, text, used);
    std::memset(m_buffer + used, 0, size_t(n - used));
    // What was asked is held, never more than the record.
    m_bytesFilled = std::min(length, m_capacity);
    // Bits and bytes filled describe the same content and have to be set together.
    m_bitsFilled = 8 * m_bytesFilled;
    SetFillState(complete);
    return true;
}

bool CDMSPTextRecord::SetText(const char* text)
{
    // Passing the full record size is fine for shorter texts, as SetBytes reads no further than
    // the terminator; the record then counts as wholly held.
    return SetBytes(text, dmsp::kMessageSize, true);
}

// Writes as many bytes as are held, up to kMessageSize, so the destination needs that much room. A
// text that fills the whole record is copied without a closing zero.
bool CDMSPTextRecord::GetText(char* destination) const
{
    const uint64_t n = std::min(GetHeldBytes(), dmsp::kMessageSize);
    if (!destination || !m_buffer || n == 0)
        return false;
    const size_t used = strnlen(reinterpret_cast<const char*>(m_buffer), size_t(n));
    std::memcpy(destination, m_buffer, used);
    std::memset(destination + used, 0, size_t(n - used));
    return true;
}
