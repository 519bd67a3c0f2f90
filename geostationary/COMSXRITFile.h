#pragma once
// A segment of the Korean dissemination (COMS-1 and GEO-KOMPSAT-2A; LRIT,
// HRIT, UHRIT and the additional products), described from its file name;
// which satellite sent it follows from its image time.
#include "geostationary/JMAXRITFile.h"

class CCOMSXRITFile : public CXRITFile {
public:
    CCOMSXRITFile();

    void Copy(const CAcquiredFile& other) override;
    bool Open(const std::string& path, bool temporary) override;
    bool WriteHeaders(plat::File& target) override;
    int GetService(bool useCache) override;
    std::string GetFileTypeName(bool useCache) override;
    std::string GetDataSetName(bool useCache) override;
    std::string GetFileTypeText(bool showCode, bool hideKnownCode, bool useCache) override;
    bool GetNextProduct(std::string& text, bool useCache) override;
    int64_t GetImageTime(bool useCache) override;
    std::string GetAcquisitionName(bool fullPath, bool useCache) override;
    int GetBitsPerPixel(const std::string& channel, bool useCache) override;
    int GetStoredBitsPerPixel(const std::string& channel, bool useCache) override;
    int GetChannelSize(const std::string& channel, bool useCache) override;
    int IsBigEndian(bool useCache) override;
    int GetSegmentNumber(bool useCache) override;
    int GetFirstSegmentNumber(bool useCache) override;
    int GetLastSegmentNumber(bool useCache) override;
    int GetSegmentCount(bool useCache) override;
    int GetSegmentLineOffset(const std::string& channel, bool useCache) override;
    bool IsImageFile(bool useCache) override;
    bool IsCompressed(bool useCache) override;
    int GetCompression(bool useCache) override;
    std::string GetCompressionName(bool showCode, bool hideKnownCode, bool useCache) override;
    bool IsEncrypted(bool useCache) override;
    bool MarkDecrypted() override;
    int GetSatelliteCode(bool useCache) override;
    int GetBandKind(const std::string& channel, bool useCache) override;
    int GetBandNumber(const std::string& channel, bool useCache) override;
    double GetWavelength(const std::string& channel, bool useCache) override;
    int GetFileCalibrationType(bool useCache) override;
    // Refuses a GK-2A segment whose scaling factors are still the sentinels.
    bool GetUsableNavigation(XRITImageNavigation* navigation, std::string* reason) override;

    void ClearHeaders() override;
    bool ReadHeaderRecord(int type) override;

    bool IsGK2A(bool useCache);
    std::string GetChannelText(bool useCache);

    uint32_t GetKeyNumber() const { return m_keyNumber; }
    bool HasKeyHeader() const { return m_keyLength != 0; }
    const XRITImageSegmentIdentification& GetSegmentIdentification() const { return m_segment; }
    const XRITTextRecord& GetText(int type) const; // 129 to 132

private:
    // The annotation when there is one, else the file name.
    std::string NameSeen() const;
    // Field n of the name split at "_" (negative: counted from the end, -1 the last).
    std::string NameField(int n) const;
    bool HasSegmentIdentification() const { return m_segment.length != 0; }
    bool IsUHRIT(bool useCache) { return GetService(useCache) == 2; }
    void RepairScalingFactors();

    uint8_t m_keyType = 0;
    uint16_t m_keyLength = 0;
    uint32_t m_keyNumber = 0;
    XRITImageSegmentIdentification m_segment;
    XRITTextRecord m_texts[4]; // 129 to 132
};
