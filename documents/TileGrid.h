#pragma once
// The in-memory index of a tile file: sizes, depth, colour table, one record
// per stored tile and the layout of rows, columns and remainder tiles.
#include "platform/base/Dib.h"

#include <cstdint>
#include <vector>

namespace plat {
class Archive;
}

struct TTileSize {
    int cx = 0;
    int cy = 0;
    bool operator==(const TTileSize&) const = default;
};

// Where one tile's bits lie in the file and which part of the image they hold.
class CImageData {
public:
    int64_t offset = 0;
    int32_t size = 0;
    plat::DibRect rect;

    int64_t GetEnd() const { return offset + size; }
    bool operator==(const CImageData&) const = default;
};

struct TTileFileHeader {
    int64_t dataPosition = 0;
    int64_t indexPosition = 0;
};

class CTileGrid {
public:
    // Size classes of a tile, also the order of the four scratch slots.
    enum SizeClass { standardTile = 0, rightColumnTile = 1, bottomRowTile = 2, cornerTile = 3 };

    CTileGrid() { Reset(); }
    CTileGrid(const CTileGrid& other) { CopyFrom(other); }
    CTileGrid& operator=(const CTileGrid& other)
    {
        if (this != &other)
            CopyFrom(other);
        return *this;
    }

    bool SetLayout(int width, int height, int bitsPerPixel, int tileWidth, int tileHeight);
    void Layout();
    void Reset();

    int AddRecord(const CImageData& record);
    bool GetRecord(int index, CImageData& record) const;
    const CImageData* GetRecordPtr(int index) const;
    int GetRecordCount() const { return static_cast<int>(m_records.size()); }
    void ClearRecords() { m_records.clear(); }
    // Takes back a record whose bits could not be written.
    void RemoveLastRecord()
    {
        if (!m_records.empty())
            m_records.pop_back();
    }
    int64_t GetEndOfData() const;
    void SetHeader(const TTileFileHeader* header) { m_header = header; }

    bool SetGreyColourTable();
    bool SetColourTable(const std::vector<plat::COLORREF>& values);
    bool SetColourTable(const CTileGrid& other);
    bool SetColourTable(const uint8_t* entries, int count); // four-byte entries blue, green, red, reserved
    bool SetColourEntry(int index, plat::COLORREF value);
    bool SetColourEntry(int index, const uint8_t entry[4]);
    void ClearColourTable() { m_colours.clear(); }
    int GetColourCount() const { return static_cast<int>(m_colours.size()); }
    const std::vector<plat::COLORREF>* GetColourTable() const;
    plat::COLORREF GetColourValue(int index) const;
    bool GetColourEntry(int index, uint8_t entry[4]) const;
    bool GetColourValues(std::vector<plat::COLORREF>& values) const;
    bool GetColourTableRGBA(uint8_t* entries, int count) const;

    void Serialize(plat::Archive& ar);

    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    int GetTileWidth() const { return m_tileWidth; }
    int GetTileHeight() const { return m_tileHeight; }
    int GetBitsPerPixel() const { return m_bitsPerPixel; }
    int GetTileCount() const { return m_tileCount; }
    int GetRows() const { return m_rows; }
    int GetColumns() const { return m_columns; }
    int GetLastRow() const { return m_lastRow; }
    int GetLastColumn() const { return m_lastColumn; }
    TTileSize GetRightColumnSize() const { return m_rightSize; }
    TTileSize GetBottomRowSize() const { return m_bottomSize; }
    TTileSize GetCornerSize() const { return m_cornerSize; }
    int GetTileLineCount() const { return m_lineCount; }

    // -1 for an index outside the grid.
    int GetSizeClass(int index) const;
    TTileSize GetClassSize(int sizeClass) const;

private:
    void CopyFrom(const CTileGrid& other);

    int m_width = 0, m_height = 0;
    int m_tileWidth = 0, m_tileHeight = 0;
    int m_bitsPerPixel = 0;
    std::vector<plat::COLORREF> m_colours;
    std::vector<CImageData> m_records;
    const TTileFileHeader* m_header = nullptr;

    int m_tileCount = 0, m_rows = 0, m_columns = 0, m_lastRow = -1, m_lastColumn = -1;
    TTileSize m_rightSize, m_bottomSize, m_cornerSize;
    int m_lineCount = 0;
};
