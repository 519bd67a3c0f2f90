#pragma once
// One HRPT minor frame of the NOAA polar orbiters: 11090 ten-bit words, kept
// unpacked as 16-bit little-endian words (22180 bytes) or packed as a bit
// stream (13864 bytes).
#include "calibration/AVHRRLine.h"
#include "polar/DataUnit.h"

#include <cstdint>

class CHRPTTimeCode;
class CTimeStamp;
class CImageStatistics;

namespace hrpt {
inline constexpr uint64_t kFrameWords = 11090;
inline constexpr uint64_t kUnpackedFrameSize = 22180;
inline constexpr uint64_t kPackedFrameSize = 13864;
inline constexpr int kChannels = 5;
inline constexpr int kSamples = 2048;
inline constexpr uint16_t kSyncWords[6] = {0x284, 0x16F, 0x35C, 0x19D, 0x20F, 0x095};
inline constexpr uint8_t kPackedSync[8] = {0xA1, 0x16, 0xFD, 0x71, 0x9D, 0x83, 0xC9, 0x50};
// Byte offsets of the unpacked layout.
inline constexpr uint64_t kIdOffset = 12;
inline constexpr uint64_t kTimeCodeOffset = 16;
inline constexpr uint64_t kTelemetryOffset = 24;
inline constexpr uint64_t kBackScanOffset = 44;
inline constexpr uint64_t kSpaceDataOffset = 104;
inline constexpr uint64_t kSyncDeltaOffset = 204;
inline constexpr uint64_t kTIPOffset = 206;
inline constexpr uint64_t kTIPWords = 520;
inline constexpr uint64_t kSpareOffset = 1246;
inline constexpr uint64_t kEarthOffset = 1500;
inline constexpr uint64_t kAuxSyncOffset = 21980;
} // namespace hrpt

class CHRPTFrameBase : public CDataUnit, public CAVHRRLine {
public:
    explicit CHRPTFrameBase(bool packed = false);
    CHRPTFrameBase(bool packed, const void* source, uint64_t length, bool complete);
    CHRPTFrameBase(bool packed, uint8_t* buffer, uint64_t length, bool owns, bool complete);
    ~CHRPTFrameBase() override = default;

    void Reset() override;

    // Each accessor answers the field's start and size when the frame is
    // unpacked and filled at least to the field's end.
    virtual bool GetSyncField(const uint8_t*& field, uint64_t& size) const;
    virtual bool GetIdField(const uint8_t*& field, uint64_t& size) const;
    virtual bool GetTimeCode(CTimeStamp& stamp) const;
    virtual bool GetTimeCodeField(const uint8_t*& field, uint64_t& size) const;
    virtual bool GetTelemetryField(const uint8_t*& field, uint64_t& size) const;
    virtual bool GetSpaceDataField(const uint8_t*& field, uint64_t& size) const;
    virtual bool GetSpareField(const uint8_t*& field, uint64_t& size) const;
    virtual bool GetEarthData(const uint8_t*& field, uint64_t& size) const;
    virtual bool GetAuxSyncField(const uint8_t*& field, uint64_t& size) const;
    virtual bool HoldsDayData() const;
    virtual bool HoldsNoDayData() const { return !HoldsDayData(); }

    // AVHRR scan-line interface.
    int GetChannelCount() const override { return m_channelCount; }
    int GetPixelCount() const override { return m_sampleCount; }
    bool GetChannelSamples(uint16_t* out, int first, int count, int channel, double step,
                           bool reverse) const override;
    bool GetColourPixels(uint32_t* out, int first, int count, int red, int green, int blue, double step,
                         bool reverse, int redOffset, int redDivisor, int greenOffset, int greenDivisor,
                         int blueOffset, int blueDivisor) const override;
    bool GetChannelBytes(uint8_t* out, int first, int count, int channel, double step, bool reverse,
                         int offset, int divisor) const override;
    uint16_t GetScaledSample(const uint16_t* samples, int pixel, int channel, int offset,
                             int divisor) const override;
    uint16_t GetSample(int pixel, int channel, int offset, int divisor) const override;

    bool HasSync() const;
    bool IsDundeeHeader() const;
    bool IsQuorumHeader() const;
    bool GetHeaderField(const uint8_t*& field, uint64_t& size) const;
    bool Unpack(const CHRPTFrameBase& packed);
    bool MaskTo10Bits();
    bool AddToStatistics(CImageStatistics& statistics) const;

    // Identification word; 255 (or FALSE) when the frame has no identification.
    int GetFrameNumber() const;
    int GetSpacecraftAddress() const;
    bool GetIdBit0() const { return IdBit(0); }
    bool GetIdBit1() const { return IdBit(1); }
    bool GetIdBit2() const { return IdBit(2); }
    bool GetIdBit9() const { return IdBit(9); }
    bool IsIdBit0Clear() const { return IdBitClear(0); }
    bool IsIdBit1Clear() const { return IdBitClear(1); }
    bool IsIdBit2Clear() const { return IdBitClear(2); }
    bool IsIdBit9Clear() const { return IdBitClear(9); }
    bool IsFrameNumberZero() const { return GetFrameNumber() == 0; }
    bool IsFrameNumberSet() const { return GetFrameNumber() != 0; }

    bool IsPacked() const { return m_packed; }
    bool IsNoTimeFrame() const { return m_noTime; }
    void SetNoTimeFrame(bool on) { m_noTime = on; }
    bool IsConsecutive() const { return m_consecutive; }
    void SetConsecutive(bool on) { m_consecutive = on; }

    // Scan-line timing against a reference time code or another frame.
    double GetTimeDifference(const CHRPTTimeCode* reference) const;
    double GetTimeDifferenceFrom(const CHRPTFrameBase& other) const;
    int GetLineNumber(const CHRPTTimeCode* reference) const;
    int GetLineNumberFrom(const CHRPTFrameBase& other) const;
    int GetLinesMissing(const CHRPTTimeCode* reference) const;
    int GetLinesMissingFrom(const CHRPTFrameBase& other) const;
    bool IsNotConsecutive(const CHRPTTimeCode* reference) const;
    bool IsNotConsecutiveFrom(const CHRPTFrameBase& other) const;

    // The 10-bit word k of an unpacked frame; 0 beyond what is filled.
    uint16_t GetWord(uint64_t k) const;

protected:
    // Frames of other sizes and channel counts (CHRPT, SeaWiFS, legacy).
    CHRPTFrameBase(uint64_t nominalSize, int channels, bool packed);
    CHRPTFrameBase(uint64_t nominalSize, int channels, bool packed, const void* source, uint64_t length,
                   bool complete);
    CHRPTFrameBase(uint64_t nominalSize, int channels, bool packed, uint8_t* buffer, uint64_t length, bool owns,
                   bool complete);

    bool Field(uint64_t offset, uint64_t length, const uint8_t*& field, uint64_t& size) const;
    // The identification word; false when the frame has none.
    bool IdWord(int& word) const;
    bool IdBit(int bit) const;
    bool IdBitClear(int bit) const;
    static bool AddFiveChannels(CImageStatistics& statistics, const uint16_t* words, int samples);
    bool EarthWords(const uint16_t*& words) const;
    // Whether sample p of every channel is the word at p of the Earth data
    // (frames whose channels are shifted against each other answer false).
    virtual bool HasPlainChannels() const { return true; }

    bool m_packed = false;
    int m_channelCount = hrpt::kChannels;
    int m_sampleCount = hrpt::kSamples;
    bool m_noTime = false;
    bool m_consecutive = false;
};

class CHRPTFrame : public CHRPTFrameBase {
public:
    using CHRPTFrameBase::CHRPTFrameBase;

    bool GetSpaceDataField(const uint8_t*& field, uint64_t& size) const override;
    bool GetSpareField(const uint8_t*& field, uint64_t& size) const override;
    bool GetEarthData(const uint8_t*& field, uint64_t& size) const override;
    bool GetAuxSyncField(const uint8_t*& field, uint64_t& size) const override;

    virtual bool GetBackScanField(const uint8_t*& field, uint64_t& size) const;
    virtual bool GetSyncDeltaField(const uint8_t*& field, uint64_t& size) const;
    virtual bool GetTIPField(const uint8_t*& field, uint64_t& size) const;

    // 0 to 3; 255 without an identification field.
    int GetMinorFrameNumber() const { return GetFrameNumber(); }
    // The 520 TIP words into words[0..519]; false when the frame is packed or too short to hold them.
    bool GetTIPWords(uint16_t* words) const;
};
