#pragma once
// Base of every xRIT segment file (LRIT, HRIT, UHRIT): the common header
// records after the CGMS layout, their reading and writing, and the answers
// that follow from them. The mission classes add their own records.
#include "navigation/XRITNavigation.h"
#include "polar/AcquiredFile.h"

#include <cstdint>
#include <string>
#include <vector>

namespace plat {
class File;
}

// Record 0.
struct XRITPrimaryHeader {
    uint8_t type = 0;
    uint16_t length = 0;
    uint8_t fileType = 0;
    uint32_t totalHeaderLength = 0;
    uint64_t dataFieldLength = 0; // bits
};

// Record 1.
struct XRITImageStructure {
    uint8_t type = 0;
    uint16_t length = 0;
    uint8_t NB = 0;
    uint16_t NC = 0;
    uint16_t NL = 0;
    uint8_t compression = 0;
};

// Record 2: what the xRIT navigation takes from a segment.
struct XRITImageNavigation {
    uint8_t type = 0;
    uint16_t length = 0;
    std::string projectionName; // 32 characters as stored
    int32_t CFAC = 0;
    int32_t LFAC = 0;
    int32_t COFF = 0;
    int32_t LOFF = 0;
};

// Record 5.
struct XRITTimeStampRecord {
    uint8_t type = 0;
    uint16_t length = 0;
    uint8_t pField = 0;
    uint16_t days = 0;         // since 1958-01-01
    uint32_t milliseconds = 0; // of the day
};

// A record of a 3-byte header and text (types 3, 4, 6 and the mission texts).
struct XRITTextRecord {
    uint8_t type = 0;
    uint16_t length = 0;
    std::string text;
    bool IsPresent() const { return length != 0; }
};

// The line-quality entry of the MSG and Electro-L record 129.
struct XRITLineQuality {
    int32_t lineNumber = 0;
    uint16_t day = 0;
    uint32_t milliseconds = 0;
    uint8_t validity = 0;
    uint8_t radiometricQuality = 0;
    uint8_t geometricQuality = 0;
};

// Record 128 of MSG and Electro-L.
struct XRITSegmentIdentification {
    uint8_t type = 0;
    uint16_t length = 0;
    uint16_t spacecraft = 0;
    uint8_t channel = 0;
    uint16_t sequence = 0;
    uint16_t plannedStart = 0;
    uint16_t plannedEnd = 0;
    uint8_t representation = 0; // data field representation
};

// Record 129 of MSG and Electro-L.
struct XRITLineQualityRecord {
    uint8_t type = 0;
    uint16_t length = 0;
    std::vector<XRITLineQuality> entries;
};

namespace xrit {
// Header parts above this are refused: real ones hold a few kilobytes.
inline constexpr uint32_t kMaxHeaderLength = 16u << 20;
// A text taken from a header that is to become a file name: no folder
// separators, no "..", no control characters.
std::string SafeFileName(const std::string& text);
} // namespace xrit

class CXRITFile : public CAcquiredFile, public CXRITNavigationSource {
public:
    CXRITFile();
    CXRITFile(const CXRITFile&) = delete;
    CXRITFile& operator=(const CXRITFile&) = delete;
    ~CXRITFile() override;

    void Copy(const CAcquiredFile& other) override;
    void Close() override;
    std::string GetName(bool standardName, bool fullPath, bool useCache) override;
    // Opens and checks the file and reads the primary header; the file stays
    // open behind it. The mission classes read the remaining records.
    bool Open(const std::string& path, bool temporary) override;
    bool WriteHeaders(plat::File& target) override;
    int64_t GetHeaderLength() override;
    int64_t GetDataOffset() override;
    int64_t GetDataBits() override;
    int64_t GetDataBytes() override;
    std::string GetServiceName(bool useCache) override;
    int GetDataFormat(bool useCache) override;
    int GetFileType(bool useCache) override;
    std::string GetFileTypeText(bool showCode, bool hideKnownCode, bool useCache) override;
    bool GetNextProduct(std::string& text, bool useCache) override;
    int64_t GetTimeStamp() override;
    bool IsImageFile(bool useCache) override;
    int GetColumns(const std::string& channel, bool useCache) override;
    int GetLines(const std::string& channel, bool useCache) override;
    int GetBitsPerPixel(const std::string& channel, bool useCache) override;
    bool IsColumnOrderReversed(bool useCache) override;
    bool IsLineOrderReversed(bool useCache) override;
    bool IsCompressed(bool useCache) override;
    int GetCompression(bool useCache) override;
    std::string GetCompressionName(bool showCode, bool hideKnownCode, bool useCache) override;
    bool MarkDecompressed() override;
    int IsBigEndian(bool useCache) override;
    CCalibration* CreateFileCalibration(bool useCache) override;

    virtual void ClearHeaders();
    // Reads the one record of the type at the current header position.
    virtual bool ReadHeaderRecord(int type);
    // The calibration type id CreateFileCalibration makes; -1 for none.
    virtual int GetFileCalibrationType(bool useCache);
    // The navigation record when a navigation can be built on it; false with
    // the reason otherwise.
    virtual bool GetUsableNavigation(XRITImageNavigation* navigation, std::string* reason);

    // What the xRIT navigations take from the segment.
    bool GetStructureRecord(TXRITStructureRecord* record) override;
    bool GetNavigationRecord(TXRITNavigationRecord* record, std::string* reason) override;
    bool HasNavigationRecord() override { return HasImageNavigation(); }
    int GetNavigationColumns() override { return GetColumns("", true); }
    int GetNavigationLines() override { return GetLines("", true); }

    // Why the last open failed (empty after a good one).
    const std::string& GetOpenError() const { return m_openError; }

    const XRITPrimaryHeader& GetPrimaryHeader() const { return m_primary; }
    const XRITImageStructure& GetImageStructure() const { return m_structure; }
    const XRITImageNavigation& GetImageNavigation() const { return m_navigation; }
    const XRITTimeStampRecord& GetTimeStampRecord() const { return m_timeStamp; }
    const XRITTextRecord& GetImageDataFunction() const { return m_dataFunction; }
    const XRITTextRecord& GetAnnotation() const { return m_annotation; }
    const std::vector<XRITTextRecord>& GetAncillaryTexts() const { return m_ancillary; }
    const std::vector<uint8_t>& GetRawRecords() const { return m_rawRecords; }
    bool HasPrimaryHeader() const { return m_primary.length != 0; }
    bool HasImageStructure() const { return m_structure.length != 0; }
    bool HasImageNavigation() const { return m_navigation.length != 0; }
    bool HasTimeStamp() const { return m_timeStamp.length != 0; }
    bool HasAnnotation() const { return m_annotation.length != 0; }

protected:
    // The whole open of a mission class: the checks, the header loop, the file closed again.
    bool OpenSegment(const std::string& path, bool temporary);
    // The position in the header part and reads from it; each answers false
    // (and reads nothing) when the bytes asked for are not all there.
    bool PeekHeaderType(int* type);
    bool ReadHeaderBytes(uint8_t* out, size_t count);
    // The 3-byte header of a text record, then at most maxText characters of
    // its text; the rest of the record is passed over.
    bool ReadTextRecord(XRITTextRecord& record, size_t maxText);
    // Moves to the end of a record that began at start and is length bytes long.
    void SkipToRecordEnd(size_t start, size_t length);
    size_t HeaderPosition() const { return m_readPos; }
    void SetOpenError(const std::string& text) { m_openError = text; }

    // The records 128 and 129 that MSG and Electro-L share.
    bool ReadSegmentIdentification(XRITSegmentIdentification& record);
    bool ReadLineQualityRecord(XRITLineQualityRecord& record);
    static void AppendSegmentIdentification(std::vector<uint8_t>& out,
                                            const XRITSegmentIdentification& record);
    static void AppendLineQualityRecord(std::vector<uint8_t>& out, const XRITLineQualityRecord& record);
    // The answers that MSG and Electro-L take from their record 128.
    static std::string FormatSegmentAcquisitionName(const std::string& folder, const std::string& annotation,
                                                    int segmentCount);

    static void AppendTextRecord(std::vector<uint8_t>& out, const XRITTextRecord& record);
    static bool WriteBytes(plat::File& target, const std::vector<uint8_t>& bytes);
    // The names of compression codes 0, 1, 2... with the " (%d)" rules.
    static std::string NameCode(int code, const std::vector<const char*>& names, bool showCode,
                                bool hideKnownCode);
    // The name the segment is described by: the annotation when present, else the file name.
    std::string AnnotationText() const { return m_annotation.text; }
    // Replaces the acquisition time by an image time and marks it known.
    int64_t TakeImageTime(int64_t time);
    // The fallback of the image time rules: an unset or negative time becomes the time stamp.
    int64_t FallBackToTimeStamp();

    XRITPrimaryHeader m_primary;
    XRITImageStructure m_structure;
    XRITImageNavigation m_navigation;
    XRITTextRecord m_dataFunction;
    XRITTextRecord m_annotation;
    XRITTimeStampRecord m_timeStamp;
    std::vector<XRITTextRecord> m_ancillary;
    std::vector<uint8_t> m_rawRecords;

private:
    void CopyHeadersFrom(const CXRITFile& other);

    // Reads the header part from the open file up to end (at most to the
    // limit); false when the bytes are not there.
    bool HaveHeaderBytes(size_t end);

    std::vector<uint8_t> m_headerBytes; // while opening only: the file from offset 0
    size_t m_headerLimit = 0;           // how far records may be read
    size_t m_readPos = 0;
    std::string m_openError;
};

// Text helpers of the mission classes.
namespace xrit {
std::string Mid(const std::string& text, size_t position, size_t count);
std::string TrimTrailingUnderscores(const std::string& text);
bool EqualsNoCase(const std::string& a, const std::string& b);
bool StartsWithNoCase(const std::string& text, const std::string& prefix);
// Leading decimal digits of a text (with an optional sign); 0 when there are none.
int ToInt(const std::string& text);
// A UTC time from fields when the date lies in 1970 to 3000, months 1 to 12,
// days 1 to 31; with checkClock also hours 0 to 23, minutes and seconds 0 to 59.
bool MakeCheckedTime(int year, int month, int day, int hour, int minute, int second, bool checkClock,
                     int64_t* time);
} // namespace xrit
