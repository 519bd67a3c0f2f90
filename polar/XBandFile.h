#pragma once
// An archived X-band pass: a raw file of virtual channel data units (".vcdu"),
// recorded whole or, in real time, as numbered parts. Described and archived
// only; the units themselves are not decoded here.
#include "polar/PolarOrbiterFile.h"

#include <cstdint>
#include <string>

class CXBandFile : public CPolarOrbiterFile {
public:
    CXBandFile();
    CXBandFile(int fileType, int partNumber, int partCount, uint8_t extra, int64_t passStart, int64_t timeOffset,
               int direction, const CSatelliteSettings& settings, double value1, double value2, double value3);
    CXBandFile(const CXBandFile& other);
    CXBandFile& operator=(const CXBandFile& other);

    void Copy(const CAcquiredFile& other) override;
    void Close() override;
    std::string GetName(bool standardName, bool fullPath, bool useCache) override;
    void Serialize(plat::Archive& ar) override;
    std::string GetDescription(bool useCache) override;
    int GetService(bool useCache) override;
    std::string GetServiceName(bool useCache) override;
    std::string GetFileTypeName(bool useCache) override;
    int GetFileType(bool useCache) override;
    std::string GetFileTypeText(bool showCode, bool hideKnownCode, bool useCache) override;
    std::string GetDataSetName(bool useCache) override;
    bool GetNextProduct(std::string& text, bool useCache) override;
    int GetSegmentNumber(bool useCache) override;
    int GetFirstSegmentNumber(bool useCache) override;
    int GetLastSegmentNumber(bool useCache) override;
    int GetSegmentCount(bool useCache) override;

    int GetPartNumber() const { return m_partNumber; }
    int GetPartCount() const { return m_partCount; }
    uint8_t GetExtra() const { return m_extra; }

private:
    int32_t m_fileType = -1;
    int32_t m_partNumber = 0;
    int32_t m_partCount = 0;
    uint8_t m_extra = 0;
};
