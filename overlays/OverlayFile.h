#pragma once
// Binary map overlay files (".qlo"): a plain sequence of polyline records of
// single-precision latitude/longitude points, no header and no trailer. The
// overlay tool writes them; the main program reads them to draw them.
#include <cstdint>
#include <string>
#include <vector>

namespace plat {
class Stream;
}

struct TOverlayRecordHeader {
    int32_t sequenceNumber = 1; // 1 for the first record of a file, counted across polylines
    int16_t recordType = 1;     // 1000: longitudes counted westward
    int16_t pointCount = 0;     // points that follow; 0 or less: none
};

struct TOverlayPoint {
    float latitude = 0;
    float longitude = 0;
};

constexpr int kOverlayRecordHeaderSize = 8;
constexpr int kOverlayPointSize = 8;
constexpr int kOverlayMaxRecordPoints = 32767;
constexpr int16_t kOverlayRecordTypeNormal = 1;
constexpr int16_t kOverlayRecordTypeWestward = 1000;
// Written where the writer ran out of latitudes or longitudes.
constexpr float kOverlayMissingCoordinate = 400.0f;

// Writes one polyline as one or more records (a continuation record starts with
// the last point of the record before it) and empties both lists. The header
// carries the sequence number from call to call. Answers the records written,
// 0 (writing nothing) when an argument is missing or a list is empty. Write
// failures come as the stream's exceptions.
int WriteOverlayRecords(plat::Stream* file, std::vector<float>* latitudes, std::vector<float>* longitudes,
                        TOverlayRecordHeader* header);

// Reads the records of an overlay file one at a time, never beyond the bytes a
// record's header announces. A record cut short by the end of the file ends the
// reading; what came before stays valid. Oddities met on the way are counted so
// that a caller can tell the user which file is damaged and where.
class COverlayFileReader {
public:
    explicit COverlayFileReader(plat::Stream& stream);
    ~COverlayFileReader();
    COverlayFileReader(const COverlayFileReader&) = delete;
    COverlayFileReader& operator=(const COverlayFileReader&) = delete;

    // The next record that has points (or any record, empty ones too, when
    // they are kept); false at the end of the file or where a header or the
    // points of a record are cut short.
    bool ReadRecord(TOverlayRecordHeader& header, std::vector<TOverlayPoint>& points);
    void SetKeepEmptyRecords(bool keep) { m_keepEmpty = keep; }

    bool IsTruncated() const { return m_truncated; }
    // Records whose point count was 0 or negative (never written by the tool).
    int GetEmptyRecordCount() const { return m_emptyRecords; }
    // Points outside every valid range, other than the writer's missing-coordinate marks.
    int GetInvalidPointCount() const { return m_invalidPoints; }
    int GetRecordCount() const { return m_records; }
    uint64_t GetOffset() const { return m_offset; }
    // Empty when nothing was wrong with the file, else one line per kind of damage.
    std::string GetReport() const;

private:
    size_t Read(void* buffer, size_t count);

    plat::Stream& m_stream;
    std::vector<uint8_t> m_buffer;
    size_t m_bufferPos = 0;
    size_t m_bufferEnd = 0;
    std::vector<uint8_t> m_recordBytes;
    uint64_t m_offset = 0;
    int m_records = 0;
    int m_emptyRecords = 0;
    int m_invalidPoints = 0;
    bool m_truncated = false;
    uint64_t m_truncatedAt = 0;
    int32_t m_truncatedCount = 0;
    uint64_t m_firstEmptyAt = 0;
    uint64_t m_firstInvalidAt = 0;
    bool m_keepEmpty = false;
};

// True for a position a drawing can place: latitude within [-90, 90] and a
// finite longitude within [-720, 720] (westward records reach 540).
bool IsOverlayPositionValid(double latitude, double longitude);

// True when a typed overlay name can be used as a file name in the overlay
// folder: not empty, no folder separator, not "." or "..", no control characters.
bool IsUsableOverlayName(const std::string& name);
