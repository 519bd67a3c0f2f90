#pragma once
// Which pixels of an image hold data: a map that a pass or a disc covers only in part
// keeps, beside its pixels, which of them were taken from the source. Elsewhere the
// pixels only look like data (they are the blank image's zeros) and no value is read
// from them. Stored as the ".cov" side file: "ZCOV", the version (1), the width and
// the height (32-bit little-endian each), then one bit a pixel, rows from the top,
// each row padded to whole bytes, the leftmost pixel in the highest bit.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CCoverageMask {
public:
    // Larger images are not made by this program; a file claiming one is refused.
    static constexpr int kMaxSide = 65535;
    static constexpr size_t kHeaderSize = 16;
    static constexpr const char* kExtension = ".cov";
    // Whether a side-file name is a coverage file's (by its extension, in any case).
    static bool IsFileName(const std::string& name);

    bool IsEmpty() const { return m_width == 0; }
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    // A mask of the size with no pixel covered; false (and empty) for a size out of range or
    // without the memory.
    bool Create(int width, int height);
    void Clear();
    // Row y's bits; rows are whole bytes, so that workers marking pixels of different tiles
    // (tiles start at multiples of 8 columns) never write the same byte.
    uint8_t* Row(int y) { return m_bits.data() + size_t(y) * RowBytes(); }
    void Set(int x, int y) { Row(y)[x >> 3] |= uint8_t(0x80u >> (x & 7)); }
    // Points off the mask count as covered: the mask only ever takes data away.
    bool IsCovered(int x, int y) const
    {
        if (x < 0 || y < 0 || x >= m_width || y >= m_height)
            return true;
        return (m_bits[size_t(y) * RowBytes() + size_t(x >> 3)] & (0x80u >> (x & 7))) != 0;
    }
    size_t CountCovered() const;

    std::vector<uint8_t> ToBytes() const;
    // Reads the file's bytes; false with the reason for anything but a whole mask.
    bool FromBytes(const std::vector<uint8_t>& bytes, std::string* reason);

private:
    size_t RowBytes() const { return (size_t(m_width) + 7) / 8; }

    int m_width = 0, m_height = 0;
    std::vector<uint8_t> m_bits;
};
