#pragma once
// A segment of the EUMETSAT dissemination (SEVIRI, Meteosat 5 to 7, the GOES
// and MTSAT images relayed with them, MPEF products, messages), described from
// its annotation, the segment's file name in the EUMETSAT naming.
#include "geostationary/XRITFile.h"

#include <array>

namespace xrit {
// 2005-10-25 09:00:00 UTC: the relay of Meteosat 5 to 7 within the MSG dissemination changed its
// channel names and its navigation records together; both follow this one instant.
inline constexpr int64_t kMeteosatRelayChange = 1130230800;
} // namespace xrit

// Record 7: kept as it stands.
struct XRITMSGKeyHeader {
    uint8_t type = 0;
    uint16_t length = 0;
    std::array<uint8_t, 9> bytes{};
};

class CMSGXRITFile : public CXRITFile {
public:
    CMSGXRITFile();
    // Presets the service code, which then survives the resetting of what is derived.
    explicit CMSGXRITFile(int service);

    void Copy(const CAcquiredFile& other) override;
    bool Open(const std::string& path, bool temporary) override;
    bool WriteHeaders(plat::File& target) override;
    int GetService(bool useCache) override;
    std::string GetFileTypeName(bool useCache) override;
    std::string GetDataSetName(bool useCache) override;
    std::string GetFileTypeText(bool showCode, bool hideKnownCode, bool useCache) override;
    bool GetNextProduct(std::string& text, bool useCache) override;
    int GetSegmentNumber(bool useCache) override;
    int GetFirstSegmentNumber(bool useCache) override;
    int GetLastSegmentNumber(bool useCache) override;
    int GetSegmentCount(bool useCache) override;
    int GetCompression(bool useCache) override;
    std::string GetCompressionName(bool showCode, bool hideKnownCode, bool useCache) override;
    bool IsEncrypted(bool useCache) override;
    bool MarkDecrypted() override;
    bool MarkDecompressed() override;
    std::string GetDecryptedName(bool fullPath) override;
    std::string GetDecompressedName(bool fullPath, bool useCache) override;
    std::string GetAcquisitionName(bool fullPath, bool useCache) override;
    int64_t GetImageTime(bool useCache) override;
    double GetWavelength(const std::string& channel, bool useCache) override;
    int GetBandKind(const std::string& channel, bool useCache) override;
    int GetSatelliteCode(bool useCache) override;
    int GetMessageNumber(bool useCache) override;
    bool IsInverted(const std::string& channel, bool useCache) override;
    int GetFileCalibrationType(bool useCache) override;

    void ClearHeaders() override;
    bool ReadHeaderRecord(int type) override;

    const XRITMSGKeyHeader& GetKeyHeader() const { return m_key; }
    const XRITSegmentIdentification& GetSegmentIdentification() const { return m_segment; }
    const XRITLineQualityRecord& GetLineQuality() const { return m_lineQuality; }
    bool HasSegmentIdentification() const { return m_segment.length != 0; }

private:
    // A "_"-padded field of the annotation.
    std::string Field(size_t position, size_t count) const;

    XRITMSGKeyHeader m_key;
    XRITSegmentIdentification m_segment;
    XRITLineQualityRecord m_lineQuality;
};

// The name of a segment with one character of its name replaced by "_" (the
// decrypted and decompressed names of EUMETSAT segments).
std::string ReplaceNameCharacter(const std::string& name, size_t fromEnd);
