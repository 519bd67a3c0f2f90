/*
 * Adds the NOAA header records 128 to 132 to CXRITFile and overrides its queries to answer from
 * them. Three plain structs hold the binary records, and text records use XRITTextRecord. A length
 * of 0 marks a binary record as absent, and the private helpers build on that: Product() gives -1
 * without record 129, and IsHRIT() goes through GetService and its cache. ReadHeaderRecord has to
 * fill the records before the queries give meaningful answers.
 */
#pragma once
// A segment of the NOAA dissemination (GOES LRIT and HRIT, the relayed
// METEOSAT, MTSAT/Himawari and NOAA-16 images, NWS products, EMWIN, DCS,
// messages), described mostly from its NOAA LRIT header record.
#include "geostationary/XRITFile.h"

#include <array>

// Fields stand in record order, 17 bytes in the file. The struct is filled and written field by
// field, so its padding in memory does not matter.
struct XRITGOESSegmentIdentification { // record 128
    uint8_t type = 0;
    uint16_t length = 0;
    uint16_t imageId = 0;
    uint16_t sequence = 0; // counted from 0
    uint16_t startColumn = 0;
    uint16_t startLine = 0;
    // Answers both GetSegmentCount and GetLastSegmentNumber.
    uint16_t segmentCount = 0;
    uint16_t columns = 0;
    uint16_t lines = 0;
};

struct XRITNOAAHeader { // record 129
    uint8_t type = 0;
    uint16_t length = 0;
    // Four characters without a terminating zero, so it must not be used as a C string.
    std::array<char, 4> agency{};
    uint16_t product = 0;
    // Its meaning depends on product: it selects channel and area for images, for example 3 is the
    // visible full disk for product 4.
    uint16_t subId = 0;
    // Sector number for sector images; for product 5 it tells north (0) from south (1).
    uint16_t parameter = 0;
    uint8_t compression = 0;
};

struct XRITRiceCompression { // record 131
    uint8_t type = 0;
    uint16_t length = 0;
    uint16_t flags = 0;
    uint8_t pixelsPerBlock = 0;
    uint8_t linesPerPacket = 0;
};

class CGOESLRITFile : public CXRITFile {
public:
    CGOESLRITFile();
    // Fixes the service, so that GetService does not have to derive it from product and
    // annotation.
    explicit CGOESLRITFile(int service);

    void Copy(const CAcquiredFile& other) override;
    std::string GetName(bool standardName, bool fullPath, bool useCache) override;
    bool Open(const std::string& path, bool temporary) override;
    bool WriteHeaders(plat::File& target) override;
    int GetService(bool useCache) override;
    std::string GetFileTypeName(bool useCache) override;
    int GetFileType(bool useCache) override;
    std::string GetFileTypeText(bool showCode, bool hideKnownCode, bool useCache) override;
    std::string GetDataSetName(bool useCache) override;
    bool GetNextProduct(std::string& text, bool useCache) override;
    int GetBandKind(const std::string& channel, bool useCache) override;
    int GetBandNumber(const std::string& channel, bool useCache) override;
    double GetWavelength(const std::string& channel, bool useCache) override;
    int GetSatelliteCode(bool useCache) override;
    int64_t GetImageTime(bool useCache) override;
    int GetSegmentNumber(bool useCache) override;
    int GetLastSegmentNumber(bool useCache) override;
    int GetSegmentCount(bool useCache) override;
    int GetSegmentColumnOffset(const std::string& channel, bool useCache) override;
    int GetSegmentLineOffset(const std::string& channel, bool useCache) override;
    bool IsCompressed(bool useCache) override;
    int GetCompression(bool useCache) override;
    std::string GetCompressionName(bool showCode, bool hideKnownCode, bool useCache) override;
    bool MarkDecompressed() override;
    std::string GetAcquisitionName(bool fullPath, bool useCache) override;
    int GetFileCalibrationType(bool useCache) override;

    void ClearHeaders() override;
    bool ReadHeaderRecord(int type) override;

    // What the GOES navigations ask of the segment.
    int GetNavigationTypeCode() override { return GetTypeCode(); }
    // Returns -1 when the segment has no NOAA record.
    int GetNOAAProduct() override { return Product(); }
    bool IsImageProduct() override { return IsImageFile(true); }
    bool GetGOESSegment(GOESSegment* segment) override;
    std::string GetTextAttribute(const std::string& name) override { return GetAncillaryValue(name); }
    void GetSegmentNumbers(int* segment, int* first, int* last, int* count) override;

    // The value of "key = value" in the ancillary texts; empty when there is none.
    std::string GetAncillaryValue(const std::string& key) const;
    // A key that is present with an empty value counts as absent.
    bool HasGridMapping() const { return !GetAncillaryValue("grid_mapping").empty(); }

    // These getters return references to the members, so what they show changes with the next
    // ClearHeaders, Copy or header read.
    const XRITGOESSegmentIdentification& GetSegmentIdentification() const { return m_segment; }
    const XRITNOAAHeader& GetNOAAHeader() const { return m_noaa; }
    const XRITTextRecord& GetHeaderStructure() const { return m_structureText; }
    const XRITRiceCompression& GetRiceCompression() const { return m_rice; }
    const XRITTextRecord& GetDCSFileName() const { return m_dcsName; }

private:
    bool HasNOAAHeader() const { return m_noaa.length != 0; }
    bool HasSegmentIdentification() const { return m_segment.length != 0; }
    // -1 cannot clash with a real code, because the record's product is unsigned.
    int Product() const { return HasNOAAHeader() ? int{m_noaa.product} : -1; }
    bool IsHRIT(bool useCache) { return GetService(useCache) == 1; }
    // The ABI product name field's parts (products 16 to 19).
    void ABIParts(std::string* code, std::string* scene, int* band) const;
    std::string ABIProductText() const;
    // Writes *time only as part of a successful search; GetImageTime does the caching.
    bool FindImageTime(int64_t* time);

    XRITGOESSegmentIdentification m_segment;
    XRITNOAAHeader m_noaa;
    XRITTextRecord m_structureText;
    XRITRiceCompression m_rice;
    XRITTextRecord m_dcsName;
    int64_t m_imageTime = 0;
    // Kept apart from m_imageTime, because a time of 0 alone would not show whether the search has
    // already been made.
    bool m_imageTimeKnown = false;
};
