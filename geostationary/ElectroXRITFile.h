/*
 * Extends the generic segment class with two header records and with answers read from the
 * annotation layout. Those records are the only state added here; the cached names, products, time
 * and band values live in the base classes. Reading, clearing, copying and writing headers are
 * overridden together, so a further record would need a place in each of them.
 */
#pragma once
// A segment of the Electro-L dissemination (MSU-GS images with their
// repeat-cycle prologue and epilogue), named and laid out like the EUMETSAT
// segments and described from its annotation.
#include "geostationary/XRITFile.h"

class CElectroXRITFile : public CXRITFile {
public:
    CElectroXRITFile();

    void Copy(const CAcquiredFile& other) override;
    bool Open(const std::string& path, bool temporary) override;
    bool WriteHeaders(plat::File& target) override;
    int GetService(bool useCache) override;
    std::string GetFileTypeName(bool useCache) override;
    std::string GetDataSetName(bool useCache) override;
    int GetFileType(bool useCache) override;
    std::string GetFileTypeText(bool showCode, bool hideKnownCode, bool useCache) override;
    bool GetNextProduct(std::string& text, bool useCache) override;
    int GetSegmentNumber(bool useCache) override;
    int GetFirstSegmentNumber(bool useCache) override;
    int GetLastSegmentNumber(bool useCache) override;
    int GetSegmentCount(bool useCache) override;
    int GetCompression(bool useCache) override;
    std::string GetCompressionName(bool showCode, bool hideKnownCode, bool useCache) override;
    bool MarkDecompressed() override;
    std::string GetDecompressedName(bool fullPath, bool useCache) override;
    std::string GetAcquisitionName(bool fullPath, bool useCache) override;
    int64_t GetImageTime(bool useCache) override;
    double GetWavelength(const std::string& channel, bool useCache) override;
    int GetBandKind(const std::string& channel, bool useCache) override;
    bool IsInverted(const std::string& channel, bool useCache) override;
    int GetSatelliteCode(bool useCache) override;
    int GetFileCalibrationType(bool useCache) override;

    void ClearHeaders() override;
    bool ReadHeaderRecord(int type) override;

    // Returns a reference even if no such record was read, so ask HasSegmentIdentification first.
    const XRITSegmentIdentification& GetSegmentIdentification() const { return m_segment; }
    const XRITLineQualityRecord& GetLineQuality() const { return m_lineQuality; }
    bool HasSegmentIdentification() const { return m_segment.length != 0; }

private:
    // Takes a zero-based position in the annotation text and drops the underscores that pad the
    // field.
    std::string Field(size_t position, size_t count) const;

    // A length of zero marks either record as absent, and WriteHeaders then skips it.
    XRITSegmentIdentification m_segment;
    XRITLineQualityRecord m_lineQuality;
};
