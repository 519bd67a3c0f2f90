/*
 * Declares a frame class and a file class that belong together: the file's factory methods create
 * the frames, and both take the frame size from one constant. The frame overrides the field
 * getters of CHRPTFrame, because the words left out at the front shift the fields from their usual
 * places. The file adds the sizing of its statistics and the names for the raw data.
 */
#pragma once
// Passes recorded by the maker's earlier acquisition product: HRPT minor
// frames without their first five sync words and with the auxiliary sync cut
// to 23 words, 22016 bytes each.
#include "polar/HRPTFile.h"
#include "polar/HRPTFrame.h"

namespace legacyhrpt {
// 11008 words of two bytes: a full minor frame's 11090 less the 5 sync words and 77 of the 100
// auxiliary sync words.
inline constexpr uint64_t kFrameSize = 22016;
}

class CLegacyHRPTFrame : public CHRPTFrame {
public:
    CLegacyHRPTFrame();
    CLegacyHRPTFrame(uint8_t* buffer, uint64_t length);

    bool GetSyncField(const uint8_t*& field, uint64_t& size) const override;
    bool GetIdField(const uint8_t*& field, uint64_t& size) const override;
    bool GetTimeCodeField(const uint8_t*& field, uint64_t& size) const override;
    bool GetTelemetryField(const uint8_t*& field, uint64_t& size) const override;
    bool GetSpaceDataField(const uint8_t*& field, uint64_t& size) const override;
    bool GetSpareField(const uint8_t*& field, uint64_t& size) const override;
    bool GetEarthData(const uint8_t*& field, uint64_t& size) const override;
    bool GetAuxSyncField(const uint8_t*& field, uint64_t& size) const override;
    bool GetBackScanField(const uint8_t*& field, uint64_t& size) const override;
    bool GetSyncDeltaField(const uint8_t*& field, uint64_t& size) const override;
    bool GetTIPField(const uint8_t*& field, uint64_t& size) const override;
};

class CLegacyHRPTFile : public CHRPTFileBase {
public:
    CLegacyHRPTFile();
    CLegacyHRPTFile(int64_t passStart, int64_t timeOffset, int direction, const CSatelliteSettings& settings,
                    double value1, double value2, double value3);
    CLegacyHRPTFile(const CLegacyHRPTFile& other);
    CLegacyHRPTFile& operator=(const CLegacyHRPTFile& other);

    void Close() override;
    std::unique_ptr<CHRPTFrameBase> CreateFrame(uint8_t* buffer, uint64_t length) override;
    std::unique_ptr<CHRPTFrameBase> CreateEmptyFrame() override;
    uint64_t GetFrameSize() override;

    std::string GetRawName(bool ignored, bool fullPath);
    // Fixed at 0, so GetRawServiceName yields "HRPT".
    int GetRawService() const { return 0; }
    std::string GetRawServiceName() const { return GetRawService() == 0 ? "HRPT" : "Unknown"; }
    std::string GetRawFileTypeName() const { return "HRPT"; }

private:
    // Called by each constructor and again by Close.
    void SizeStatistics();
};
