#pragma once
// The level 1.5 header that an MSG prologue segment carries in its data
// field, held in memory with the numeric fields its users read in machine
// byte order. Offsets into the buffer are data-field offsets plus 1.
#include "core/StatementBlock.h"

#include <cstdint>
#include <string>
#include <vector>

class CSEVIRIPrologue : public CStructuredFile {
public:
    static constexpr size_t kBufferSize = 444896;
    static constexpr size_t kDataFieldSize = 425109;
    static constexpr size_t kImageDescription = 386893; // buffer offset, 101 bytes

    CSEVIRIPrologue();
    CSEVIRIPrologue(const CSEVIRIPrologue& other);
    CSEVIRIPrologue& operator=(const CSEVIRIPrologue& other);
    ~CSEVIRIPrologue() override;

    CStructuredFile& CopyFrom(const CStructuredFile& other) override;
    bool Close() override;
    // The data field of an opened prologue segment (its path and data offset).
    bool OpenFrom(CRawDataSource* raw) override;
    bool Open(const std::string& path, uint64_t offset) override;
    void Clear();

    // Why the last open failed.
    const std::string& GetError() const { return m_error; }
    size_t GetLength() const { return m_buffer.size(); }
    const uint8_t* GetBuffer() const { return m_buffer.empty() ? nullptr : m_buffer.data(); }

    // Fields at buffer offsets, in machine order; 0 when nothing is held or
    // the field lies outside the buffer.
    uint16_t GetUInt16(size_t offset) const;
    int32_t GetInt32(size_t offset) const;
    float GetFloat(size_t offset) const;
    double GetDouble(size_t offset) const;

    uint16_t GetSatelliteId() const { return GetUInt16(1); }
    // Calibration slope and offset of channel 0 to 11.
    double GetCalibrationSlope(int channel) const;
    double GetCalibrationOffset(int channel) const;

private:
    template <typename T> T Load(size_t offset) const;

    std::vector<uint8_t> m_buffer;
    std::string m_error;
};
