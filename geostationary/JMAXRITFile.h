/*
 * Declares the JMA kind of segment file, which adds header records 128 to 132 to those the base
 * class holds and overrides the questions whose answers depend on them or on the JMA annotation. A
 * record counts as present when its stored length is not zero, and ClearHeaders returns the object
 * to that empty state.
 */
#pragma once
// A segment of the JMA dissemination (HimawariCast bands B01 to B16, the
// MTSAT and older Himawari images), described from its annotation such as
// IMG_DK01IR1_201905310000_001.
#include "geostationary/XRITFile.h"

// Fields follow the record's byte order, but alignment normally pads the struct to 8 bytes against
// 7 in the file, so it is read and written field by field, never copied whole.
struct XRITImageSegmentIdentification { // record 128 of JMA and COMS
    uint8_t type = 0;
    uint16_t length = 0;
    // May be 0, which GetSegmentNumber answers as 1.
    uint8_t sequence = 0;
    uint8_t total = 0;
    uint16_t firstLine = 0;
};

class CJMAXRITFile : public CXRITFile {
public:
    CJMAXRITFile();
    // The catalogue's satellite code, and the service code, kept as fixed values.
    explicit CJMAXRITFile(int satellite);
    // A service of -1 counts as undecided and is replaced when the file is opened.
    CJMAXRITFile(int satellite, int service);

    void Copy(const CAcquiredFile& other) override;
    std::string GetName(bool standardName, bool fullPath, bool useCache) override;
    bool Open(const std::string& path, bool temporary) override;
    bool WriteHeaders(plat::File& target) override;
    int GetService(bool useCache) override;
    int GetSatelliteCode(bool useCache) override;
    std::string GetFileTypeName(bool useCache) override;
    std::string GetDataSetName(bool useCache) override;
    bool GetNextProduct(std::string& text, bool useCache) override;
    int GetSegmentNumber(bool useCache) override;
    int GetLastSegmentNumber(bool useCache) override;
    int GetSegmentCount(bool useCache) override;
    int GetSegmentLineOffset(const std::string& channel, bool useCache) override;
    int GetCompression(bool useCache) override;
    std::string GetCompressionName(bool showCode, bool hideKnownCode, bool useCache) override;
    int GetStoredBitsPerPixel(const std::string& channel, bool useCache) override;
    int GetBandNumber(const std::string& channel, bool useCache) override;
    double GetWavelength(const std::string& channel, bool useCache) override;
    int GetBandKind(const std::string& channel, bool useCache) override;
    int64_t GetImageTime(bool useCache) override;
    std::string GetAcquisitionName(bool fullPath, bool useCache) override;
    int GetFileCalibrationType(bool useCache) override;

    void ClearHeaders() override;
    bool ReadHeaderRecord(int type) override;

    // The reference points into this object, so its contents change with ClearHeaders, Copy or the
    // next record read.
    const XRITImageSegmentIdentification& GetSegmentIdentification() const { return m_segment; }
    uint16_t GetRecord129Value() const { return m_value129; }
    bool HasRecord129() const { return m_length129 != 0; }
    // Any other type gives an empty record, not an error.
    const XRITTextRecord& GetText(int type) const; // 130, 131 or 132

    bool HasSegmentIdentification() const { return m_segment.length != 0; }

private:
    // The three band characters of the products description; may be shorter or empty when that
    // text is.
    std::string BandText(bool useCache);

    XRITImageSegmentIdentification m_segment;
    uint8_t m_type129 = 0;
    uint16_t m_length129 = 0;
    uint16_t m_value129 = 0;
    XRITTextRecord m_texts[3]; // 130 to 132
};
