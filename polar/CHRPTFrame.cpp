#include "polar/CHRPTFrame.h"

#include <cmath>

namespace {

uint64_t CHRPTSize(bool packed)
{
    return packed ? chrpt::kPackedFrameSize : chrpt::kUnpackedFrameSize;
}

int Position(int first, int i, double step)
{
    const double p = std::trunc(first + 0.5 + i * step);
    if (!(p >= -1.0 && p <= 1e9))
        return -1;
    return static_cast<int>(p);
}

} // namespace

// ---------------------------------------------------------------- CHRPT

CCHRPTFrame::CCHRPTFrame(bool packed) : CHRPTFrameBase(CHRPTSize(packed), chrpt::kChannels, packed) {}

CCHRPTFrame::CCHRPTFrame(bool packed, const void* source, uint64_t length, bool complete)
    : CHRPTFrameBase(CHRPTSize(packed), chrpt::kChannels, packed, source, length, complete)
{
}

CCHRPTFrame::CCHRPTFrame(bool packed, uint8_t* buffer, uint64_t length, bool owns, bool complete)
    : CHRPTFrameBase(CHRPTSize(packed), chrpt::kChannels, packed, buffer, length, owns, complete)
{
}

bool CCHRPTFrame::GetBackScanField(const uint8_t*& field, uint64_t& size) const
{
    return Field(44, 20, field, size);
}

bool CCHRPTFrame::GetSyncDeltaField(const uint8_t*& field, uint64_t& size) const
{
    return Field(64, 120, field, size);
}

bool CCHRPTFrame::GetSpaceDataField(const uint8_t*& field, uint64_t& size) const
{
    return Field(184, 200, field, size);
}

bool CCHRPTFrame::GetSpareField(const uint8_t*& field, uint64_t& size) const
{
    return Field(384, 2816, field, size);
}

bool CCHRPTFrame::GetEarthData(const uint8_t*& field, uint64_t& size) const
{
    return Field(3200, 40960, field, size);
}

bool CCHRPTFrame::GetAuxSyncField(const uint8_t*& field, uint64_t& size) const
{
    return Field(44160, 200, field, size);
}

uint16_t CCHRPTFrame::GetSample(int pixel, int channel, int offset, int divisor) const
{
    if (channel < 0 || channel >= chrpt::kChannels)
        return 0;
    // A shifted position outside the line reads 0.
    return CHRPTFrameBase::GetSample(pixel + m_offsets[channel], channel, offset, divisor);
}

bool CCHRPTFrame::GetChannelSamples(uint16_t* out, int first, int count, int channel, double step,
                                    bool reverse) const
{
    const uint8_t* field = nullptr;
    uint64_t size = 0;
    if (!out || channel < 0 || channel >= chrpt::kChannels || !GetEarthData(field, size))
        return false;
    if (reverse)
        step = -step;
    for (int i = 0; i < count; ++i)
        out[i] = GetSample(Position(first, i, step), channel, 0, 1);
    return true;
}

// ---------------------------------------------------------------- SeaWiFS

bool CSeaWiFSFrame::GetTelemetryField(const uint8_t*& field, uint64_t& size) const
{
    return Field(24, 1240, field, size);
}

bool CSeaWiFSFrame::GetBackScanField(const uint8_t*& field, uint64_t& size) const
{
    return Field(1264, 88, field, size);
}

bool CSeaWiFSFrame::GetSyncDeltaField(const uint8_t*& field, uint64_t& size) const
{
    return Field(1352, 16, field, size);
}

bool CSeaWiFSFrame::GetEarthData(const uint8_t*& field, uint64_t& size) const
{
    return Field(1368, 20608, field, size);
}

bool CSeaWiFSFrame::GetSpareField(const uint8_t*& field, uint64_t& size) const
{
    return Field(21976, 4, field, size);
}

bool CSeaWiFSFrame::GetAuxSyncField(const uint8_t*& field, uint64_t& size) const
{
    return Field(21980, 200, field, size);
}
