#pragma once
// The minor frames of the other HRPT-like broadcasts: CHRPT of the FengYun
// satellites (ten channels, twice the HRPT frame) and SeaWiFS HRPT (the HRPT
// size, its own field layout).
#include "polar/HRPTFrame.h"

namespace chrpt {
inline constexpr uint64_t kUnpackedFrameSize = 44360;
inline constexpr uint64_t kPackedFrameSize = 27726;
inline constexpr int kChannels = 10;
} // namespace chrpt

class CCHRPTFrame : public CHRPTFrameBase {
public:
    explicit CCHRPTFrame(bool packed = false);
    CCHRPTFrame(bool packed, const void* source, uint64_t length, bool complete);
    CCHRPTFrame(bool packed, uint8_t* buffer, uint64_t length, bool owns, bool complete);

    bool GetSpaceDataField(const uint8_t*& field, uint64_t& size) const override;
    bool GetSpareField(const uint8_t*& field, uint64_t& size) const override;
    bool GetEarthData(const uint8_t*& field, uint64_t& size) const override;
    bool GetAuxSyncField(const uint8_t*& field, uint64_t& size) const override;
    virtual bool GetBackScanField(const uint8_t*& field, uint64_t& size) const;
    virtual bool GetSyncDeltaField(const uint8_t*& field, uint64_t& size) const;

    // Each channel is read shifted by its own sample offset.
    bool GetChannelSamples(uint16_t* out, int first, int count, int channel, double step,
                           bool reverse) const override;
    uint16_t GetSample(int pixel, int channel, int offset, int divisor) const override;

    int GetChannelOffset(int channel) const { return channel >= 0 && channel < 10 ? m_offsets[channel] : 0; }

protected:
    bool HasPlainChannels() const override { return false; }

private:
    int32_t m_offsets[chrpt::kChannels] = {0, 0, 2, 0, -2, 0, -4, 2, -2, -2};
};

class CSeaWiFSFrame : public CHRPTFrameBase {
public:
    explicit CSeaWiFSFrame(bool packed = false) : CHRPTFrameBase(packed) {}
    CSeaWiFSFrame(bool packed, const void* source, uint64_t length, bool complete)
        : CHRPTFrameBase(packed, source, length, complete)
    {
    }
    CSeaWiFSFrame(bool packed, uint8_t* buffer, uint64_t length, bool owns, bool complete)
        : CHRPTFrameBase(packed, buffer, length, owns, complete)
    {
    }

    bool GetTelemetryField(const uint8_t*& field, uint64_t& size) const override;
    bool GetSpareField(const uint8_t*& field, uint64_t& size) const override;
    bool GetEarthData(const uint8_t*& field, uint64_t& size) const override;
    bool GetAuxSyncField(const uint8_t*& field, uint64_t& size) const override;
    virtual bool GetBackScanField(const uint8_t*& field, uint64_t& size) const;
    virtual bool GetSyncDeltaField(const uint8_t*& field, uint64_t& size) const;
};
