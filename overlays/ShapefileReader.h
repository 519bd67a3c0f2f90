#pragma once
// The geometry of an ESRI shapefile, record by record: the main file (".shp")
// read through its index (".shx"), both headers checked. Each record's
// geometry is handed out as views into one record buffer that is reused for
// every record; the views live until the next read or the reader's end.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace plat {
class File;
}

enum : int {
    kShapeNull = 0,
    kShapePoint = 1,
    kShapePolyLine = 3,
    kShapePolygon = 5,
    kShapeMultiPoint = 8,
};

// The record's bytes are little-endian and its doubles need not be aligned
// (a multipoint's start 36 bytes in), so the views read them by copying.
struct TShapePoints {
    const unsigned char* bytes = nullptr;
    int count = 0;
    double X(int i) const { return Load(i * 16); }
    double Y(int i) const { return Load(i * 16 + 8); }

private:
    double Load(int offset) const
    {
        double v;
        std::memcpy(&v, bytes + offset, sizeof v);
        return v;
    }
};

struct TShapeParts {
    const unsigned char* bytes = nullptr;
    int count = 0;
    // The index of the first point of part i.
    int operator[](int i) const
    {
        int32_t v;
        std::memcpy(&v, bytes + size_t(i) * 4, sizeof v);
        return v;
    }
};

struct TShapePolyHeader {
    double box[4] = {};
    int numParts = 0;
    int numPoints = 0;
};

class CShapefileReader {
public:
    CShapefileReader();
    ~CShapefileReader();
    CShapefileReader(const CShapefileReader&) = delete;
    CShapefileReader& operator=(const CShapefileReader&) = delete;

    bool Open(const std::string& shpPath);
    bool Close();
    bool IsOpen() const { return m_open; }

    bool ReadFirstRecord();
    bool ReadNextRecord();
    // 0 until a record has been read.
    int GetShapeType() const;
    int GetRecordNumber() const { return m_recordNumber; }

    // Each accessor answers false for another shape type, and for a record
    // whose counts are negative, announce more than it holds, or whose part
    // indices do not rise within the points.
    bool GetPoint(double* x, double* y) const;
    bool GetPolyLine(TShapePolyHeader* header, TShapeParts* parts, TShapePoints* points) const;
    bool GetPolygon(TShapePolyHeader* header, TShapeParts* parts, TShapePoints* points) const;
    bool GetMultiPoint(TShapePolyHeader* header, TShapePoints* points) const;

    bool AllocateRecordBuffer(unsigned size);
    bool FreeRecordBuffer();

private:
    bool ReadRecord();
    bool GetPoly(int type, TShapePolyHeader* header, TShapeParts* parts, TShapePoints* points) const;

    bool m_open = false;
    std::unique_ptr<plat::File> m_index;
    std::unique_ptr<plat::File> m_main;
    uint64_t m_indexLength = 0;
    uint64_t m_mainLength = 0;
    int32_t m_recordNumber = 0;
    int32_t m_contentLength = 0;
    int32_t m_shapeType = 0;
    std::unique_ptr<unsigned char[]> m_buffer;
    unsigned m_bufferCapacity = 0;
    unsigned m_recordSize = 0;
};
