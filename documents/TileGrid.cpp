/*
 * Works out how an image is cut into tiles and keeps, beside that layout, the 8-bit colour table
 * and the records saying where tile bits lie. Image and tile sizes are the input; Layout derives
 * the counts and edge sizes from them, and the size-class lookups read those results. SetLayout
 * has to come before the first record, since it refuses once records exist. Colours are held as
 * COLORREF values and exchanged with callers as four-byte entries, blue first. Serialize stores
 * the input values, colours and records, and on loading checks them before deriving the layout
 * again.
 */
#include "documents/TileGrid.h"

#include "platform/base/Archive.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <new>

// The derived counts and edge sizes are copied as they stand, so Layout need not run again; a new
// derived field must be added here too.
void CTileGrid::CopyFrom(const CTileGrid& other)
{
    m_width = other.m_width;
    m_height = other.m_height;
    m_tileWidth = other.m_tileWidth;
    m_tileHeight = other.m_tileHeight;
    m_bitsPerPixel = other.m_bitsPerPixel;
    m_colours = other.m_colours;
    m_records = other.m_records;
    // The header binding belongs to the owning file and is not copied.
    m_tileCount = other.m_tileCount;
    m_rows = other.m_rows;
    m_columns = other.m_columns;
    m_lastRow = other.m_lastRow;
    m_lastColumn = other.m_lastColumn;
    m_rightSize = other.m_rightSize;
    m_bottomSize = other.m_bottomSize;
    m_cornerSize = other.m_cornerSize;
    m_lineCount = other.m_lineCount;
}

// With all sizes zero, Layout takes its empty branch and clears the derived fields as well. The
// header binding stays.
void CTileGrid::Reset()
{
    m_width = m_height = m_tileWidth = m_tileHeight = m_bitsPerPixel = 0;
    m_colours.clear();
    m_records.clear();
    Layout();
}

bool CTileGrid::SetLayout(int width, int height, int bitsPerPixel, int tileWidth, int tileHeight)
{
    // Existing records describe tiles of the old layout, so a change is refused and nothing is
    // touched until Reset has emptied the list.
    if (!m_records.empty())
        return false;
    m_width = width;
    m_height = height;
    // A tile is never larger than the image here: a 300 x 200 image with 512 x 512 tiles gets one
    // standard tile of 300 x 200 and no edge sizes.
    m_tileWidth = std::min(tileWidth, width);
    m_tileHeight = std::min(tileHeight, height);
    Layout();
    m_bitsPerPixel = bitsPerPixel;
    // At 8 bits an earlier colour table survives the new layout; at other depths it would have no
    // meaning.
    if (bitsPerPixel != 8)
        m_colours.clear();
    return true;
}

// Example: 1300 x 1000 with 512 x 512 tiles starts with 1 whole row and 2 whole columns. The
// remainder 276 adds a third column, the remainder 488 a second row, giving 6 tiles and a corner
// of 276 x 488. The line count is 512 * 3 + 488 * 3 = 3000, the sum of the heights of all tiles.
void CTileGrid::Layout()
{
    // Cleared first, because a zero width later means that the layout has no such edge.
    m_rightSize = m_bottomSize = m_cornerSize = {};
    const int tw = m_tileWidth, th = m_tileHeight;
    if (tw <= 0 || th <= 0 || m_width <= 0 || m_height <= 0) {
        m_tileCount = m_rows = m_columns = 0;
        // No row or column index equals -1, so nothing passes for the last one in an empty grid.
        m_lastRow = m_lastColumn = -1;
        m_lineCount = 0;
        return;
    }
    m_rows = m_height / th;
    m_columns = m_width / tw;
    m_lineCount = th * m_rows * m_columns;
    if (m_width % tw > 0) {
        m_rightSize = {m_width % tw, th};
        ++m_columns;
        // Counted again with the extra column, and before m_rows grows, while it still holds whole
        // rows only.
        m_lineCount = th * m_rows * m_columns;
    }
    if (m_height % th > 0) {
        m_bottomSize = {tw, m_height % th};
        ++m_rows;
        m_lineCount += (m_height % th) * m_columns;
    }
    if (m_rightSize.cx > 0 || m_bottomSize.cx > 0) {
        // With only one remainder the other side is the full tile: 1300 x 1024 gives a corner of
        // 276 x 512.
        m_cornerSize.cx = m_rightSize.cx ? m_rightSize.cx : tw;
        m_cornerSize.cy = m_bottomSize.cy ? m_bottomSize.cy : th;
    }
    m_tileCount = m_rows * m_columns;
    m_lastRow = m_rows - 1;
    m_lastColumn = m_columns - 1;
}

int CTileGrid::AddRecord(const CImageData& record)
{
    try {
        m_records.push_back(record);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return static_cast<int>(m_records.size()) - 1;
}

bool CTileGrid::GetRecord(int index, CImageData& record) const
{
    const CImageData* p = GetRecordPtr(index);
    if (!p)
        return false;
    record = *p;
    return true;
}

// The pointer leads into the record vector, so adding or clearing records can invalidate it. The
// bound is the number of records, which may differ from the tile count.
const CImageData* CTileGrid::GetRecordPtr(int index) const
{
    if (index < 0 || index >= static_cast<int>(m_records.size()))
        return nullptr;
    return &m_records[size_t(index)];
}

int64_t CTileGrid::GetEndOfData() const
{
    if (!m_header)
        return 0;
    // Records need not be in file order, so all are searched for the furthest end; without records
    // the data start is the answer.
    int64_t end = m_header->dataPosition;
    for (const CImageData& r : m_records)
        end = std::max(end, r.GetEnd());
    return end;
}

bool CTileGrid::SetGreyColourTable()
{
    if (m_bitsPerPixel != 8)
        return false;
    m_colours.resize(256);
    // The factor is 65536 + 256 + 1, which puts i into all three channels: 128 becomes 0x808080.
    for (int i = 0; i < 256; ++i)
        m_colours[size_t(i)] = plat::COLORREF(i) * 65793u;
    return true;
}

bool CTileGrid::SetColourTable(const std::vector<plat::COLORREF>& values)
{
    if (m_bitsPerPixel != 8)
        return false;
    // A table of the wrong length also drops the current one, whereas a wrong depth leaves it
    // alone.
    if (values.size() != 256) {
        m_colours.clear();
        return false;
    }
    m_colours = values;
    return true;
}

bool CTileGrid::SetColourTable(const CTileGrid& other)
{
    return SetColourTable(other.m_colours);
}

bool CTileGrid::SetColourTable(const uint8_t* entries, int count)
{
    if (m_bitsPerPixel != 8)
        return false;
    if (!entries || count != 256) {
        m_colours.clear();
        return false;
    }
    m_colours.resize(256);
    for (int i = 0; i < 256; ++i) {
        const uint8_t* e = entries + 4 * i;
        // The fourth byte of an entry is ignored. Bytes 10, 20, 30 become 0x0A141E, with blue in
        // the high byte as COLORREF has it.
        m_colours[size_t(i)] = plat::COLORREF(e[0]) * 65536u + plat::COLORREF(e[1]) * 256u + e[2];
    }
    return true;
}

bool CTileGrid::SetColourEntry(int index, plat::COLORREF value)
{
    if (m_bitsPerPixel != 8 || index < 0 || index >= GetColourCount())
        return false;
    m_colours[size_t(index)] = value & 0xFFFFFFu;
    return true;
}

bool CTileGrid::SetColourEntry(int index, const uint8_t entry[4])
{
    return SetColourEntry(index,
                          plat::COLORREF(entry[0]) * 65536u + plat::COLORREF(entry[1]) * 256u + entry[2]);
}

const std::vector<plat::COLORREF>* CTileGrid::GetColourTable() const
{
    return m_bitsPerPixel == 8 ? &m_colours : nullptr;
}

// A refused index gives 0, which is also black; GetColourEntry tells the two apart.
plat::COLORREF CTileGrid::GetColourValue(int index) const
{
    if (m_bitsPerPixel != 8 || index < 0 || index >= GetColourCount())
        return 0;
    return m_colours[size_t(index)];
}

bool CTileGrid::GetColourEntry(int index, uint8_t entry[4]) const
{
    if (m_bitsPerPixel != 8 || index < 0 || index >= GetColourCount())
        return false;
    const plat::COLORREF c = m_colours[size_t(index)];
    entry[0] = uint8_t(plat::GetBValue(c));
    entry[1] = uint8_t(plat::GetGValue(c));
    entry[2] = uint8_t(plat::GetRValue(c));
    entry[3] = 255;
    return true;
}

bool CTileGrid::GetColourValues(std::vector<plat::COLORREF>& values) const
{
    // The caller sizes the vector to the table beforehand; another size is refused and left
    // unchanged.
    if (m_bitsPerPixel != 8 || values.size() != m_colours.size())
        return false;
    values = m_colours;
    return true;
}

// Needs room for 4 * count bytes, filled in the order blue, green, red, 255.
bool CTileGrid::GetColourTableRGBA(uint8_t* entries, int count) const
{
    if (m_bitsPerPixel != 8 || !entries || count != GetColourCount())
        return false;
    for (int i = 0; i < count; ++i)
        GetColourEntry(i, entries + 4 * i);
    return true;
}

// In a layout of 3 columns and 2 rows with both remainders, index 0 is standard, 2 right column, 3
// bottom row and 5 corner. The right column is tested first because the corner belongs to both
// edges.
int CTileGrid::GetSizeClass(int index) const
{
    if (index < 0 || index >= m_tileCount || m_columns <= 0)
        return -1;
    const int column = index % m_columns, row = index / m_columns;
    if (column == m_lastColumn && m_rightSize.cx > 0)
        return (row == m_lastRow && m_cornerSize.cx > 0) ? cornerTile : rightColumnTile;
    if (row == m_lastRow && m_bottomSize.cx > 0)
        return bottomRowTile;
    return standardTile;
}

// An edge the layout lacks, or the -1 of a bad index, gives an empty size.
TTileSize CTileGrid::GetClassSize(int sizeClass) const
{
    switch (sizeClass) {
    case standardTile:
        return {m_tileWidth, m_tileHeight};
    case rightColumnTile:
        return m_rightSize;
    case bottomRowTile:
        return m_bottomSize;
    case cornerTile:
        return m_cornerSize;
    default:
        return {};
    }
}

void CTileGrid::Serialize(plat::Archive& ar)
{
    if (ar.IsStoring()) {
        // The loading branch reads these fields in the same order and widths, so both must change
        // together.
        ar << int32_t(1) << int32_t(m_width) << int32_t(m_height) << int32_t(m_tileWidth)
           << int32_t(m_tileHeight) << int32_t(m_bitsPerPixel) << int32_t(m_colours.size());
        for (plat::COLORREF c : m_colours)
            ar << uint32_t(c);
        ar << int32_t(m_records.size());
        for (const CImageData& r : m_records)
            ar << int32_t(1) << int64_t(r.offset) << int32_t(r.size) << int32_t(r.rect.left)
               << int32_t(r.rect.top) << int32_t(r.rect.right) << int32_t(r.rect.bottom);
        return;
    }
    m_records.clear();
    int32_t version = 0, width = 0, height = 0, tileWidth = 0, tileHeight = 0, bpp = 0, colourCount = 0;
    ar >> version >> width >> height >> tileWidth >> tileHeight >> bpp >> colourCount;
    // Throws and so never returns; the code after each check relies on that.
    auto refuse = [](const char* reason) {
        throw plat::ArchiveException(plat::ArchiveException::badSchema, std::string("Damaged tile index: ") + reason);
    };
    if (width < 0 || height < 0 || tileWidth < 0 || tileHeight < 0)
        refuse("negative image or tile size");
    // A tile's nominal size may exceed the image (older files keep 512 x 512
    // tiles for an image 1 pixel wide); its records are clipped to the image.
    // A tile of more than 2^26 pixels (8192 x 8192) is damage, not a layout.
    if (int64_t(tileWidth) * tileHeight > (int64_t(1) << 26))
        refuse("tile too large");
    if (bpp != 0 && bpp != 1 && bpp != 8 && bpp != 24 && bpp != 32)
        refuse("unsupported depth");
    if (colourCount < 0 || colourCount > 256)
        refuse("colour count out of range");
    if (width > 0 && height > 0 && tileWidth > 0 && tileHeight > 0) {
        // Tile and line counts are kept as int: refuse a layout whose counts do not fit.
        const int64_t columns = (int64_t(width) + std::min(tileWidth, width) - 1) / std::min(tileWidth, width);
        const int64_t rows = (int64_t(height) + std::min(tileHeight, height) - 1) / std::min(tileHeight, height);
        // The second product is the line count Layout will reach; both are tested in 64 bits
        // before Layout multiplies in int.
        if (columns * rows > INT32_MAX || columns * height > INT32_MAX)
            refuse("too many tiles");
    }
    m_width = width;
    m_height = height;
    m_tileWidth = tileWidth;
    m_tileHeight = tileHeight;
    m_bitsPerPixel = bpp;
    m_colours.clear();
    bool keepColours = true;
    for (int32_t i = 0; i < colourCount; ++i) {
        uint32_t value = 0;
        ar >> value;
        // After running out of memory the remaining values are still read, or the record count
        // would be taken from the middle of the colours.
        if (!keepColours)
            continue;
        try {
            m_colours.push_back(value);
        } catch (const std::bad_alloc&) {
            m_colours.clear();
            keepColours = false;
        }
    }
    int32_t recordCount = 0;
    ar >> recordCount;
    for (int32_t i = 0; i < recordCount; ++i) {
        int32_t recordVersion = 0, size = 0, l = 0, t = 0, r = 0, b = 0;
        int64_t offset = 0;
        ar >> recordVersion >> offset >> size >> l >> t >> r >> b;
        CImageData record;
        record.offset = offset;
        record.size = size;
        record.rect = {l, t, r, b};
        // A tile lies inside the image and its bits fill exactly its rectangle.
        if (l < 0 || t < 0 || l >= r || t >= b || r > width || b > height || size < 0 ||
            uint64_t(size) != plat::Dib::StrideFor(int64_t(r) - l, bpp) * uint64_t(int64_t(b) - t))
            refuse("tile record out of range");
        // Offsets can be judged only with a header bound. A record starting outside the data area
        // is skipped without failing the load.
        if (m_header && (offset < m_header->dataPosition || offset >= m_header->indexPosition))
            continue;
        AddRecord(record);
    }
    // The loaded tile size is not clamped: width 1 with 512-pixel tiles gives no whole column, and
    // the remainder 1 makes the single column a right column.
    Layout();
}
