#pragma once
// A width x height raster of fixed-size elements kept in a temporary file
// and written and read one row at a time, so that a projected export of any
// size needs memory for a few rows only. The file is little-endian: element
// size, width and row count (int32 each), then the rows, top row first.
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

namespace plat {
class File;
}

// A pass position: column then scan line. Both at kNoData: no pass pixel there.
struct CPoint {
    int32_t x = 0;
    int32_t y = 0;
};

namespace grid {
constexpr int32_t kNoData = INT32_MIN;
constexpr int64_t kHeaderSize = 12;
// Rows longer than this are no map the exports can make; a header claiming
// more is refused before anything is allocated.
constexpr int32_t kMaxWidth = 1 << 20;
// Element size of a grid of each kind: 2, 8 and 8.
template <typename T> constexpr int32_t ElementSize();
template <> constexpr int32_t ElementSize<uint16_t>() { return 2; }
template <> constexpr int32_t ElementSize<double>() { return 8; }
template <> constexpr int32_t ElementSize<CPoint>() { return 8; }
} // namespace grid

template <typename T> class CGrid {
public:
    CGrid();
    CGrid(const CGrid&) = delete;
    CGrid& operator=(const CGrid&) = delete;
    virtual ~CGrid();

    // A non-empty folder is taken; an empty one keeps the current folder, or
    // takes the system's temporary folder when there is none.
    bool SetFolder(const std::string& folder);
    const std::string& GetFolder() const { return m_folder; }
    // A new "GRD" file in the folder, owned by the grid, with 0 rows.
    bool Create(int width, bool clear);
    // An existing grid file; refused when its element size is not this kind's
    // or its header does not fit the file's length.
    bool OpenForRead(const std::string& path, bool ownsFile, bool clear);
    // The row in the one-row buffer, or null past the rows or on a file error.
    T* GetRow(int index, bool reuse);
    T* GetFirstRow(bool reuse);
    T* GetNextRow(bool reuse);
    // Rows [first, first + count) into out (count * width elements). Reads at an offset, leaving
    // the one-row buffer and the file position alone, so several threads may read one open grid
    // at once. False past the rows, when the file is not open, or on a file error.
    bool ReadRows(int first, int count, T* out) const;
    // Opens the file again after Close, for ReadRows; false when it cannot be.
    bool Reopen() { return EnsureOpen(); }
    // Appends the buffer as the next row.
    bool AppendRow(bool updateHeader);
    // Appends count rows (count * width elements) in one write; the row buffer is left alone.
    bool AppendRows(const T* rows, int count);
    bool Close(bool updateHeader);
    // Closes with the header updated and answers the path; with handOver the
    // file becomes the caller's.
    std::string Detach(bool handOver);
    bool Reset();
    bool ClearRow();

    T* GetBuffer() { return m_buffer.get(); }
    bool HasBuffer() const { return m_buffer != nullptr; }
    bool IsOpen() const;
    int GetWidth() const { return m_width; }
    int GetRowCount() const { return m_rows; }
    const std::string& GetPath() const { return m_path; }
    bool OwnsFile() const { return m_ownsFile; }
    // How many rows were read from the file (a reused row is not counted).
    int64_t GetReadCount() const { return m_reads; }
    // The system's reason of the last write that failed ("No space left on device"); empty
    // while none has since the last Create, OpenForRead or Reset.
    const std::string& GetWriteError() const { return m_writeError; }

private:
    bool EnsureOpen();
    bool WriteRowCount();
    void Decode(const uint8_t* bytes);
    void Encode(uint8_t* bytes) const;
    void NoteWriteError(const std::exception& e);

    std::string m_folder;
    std::string m_path;
    bool m_ownsFile = false;
    std::unique_ptr<plat::File> m_file;
    int32_t m_width = 0;
    int32_t m_rows = 0;
    std::unique_ptr<T[]> m_buffer;
    std::unique_ptr<uint8_t[]> m_bytes;
    int m_heldRow = -1;
    int m_cursor = -1;
    int64_t m_reads = 0;
    std::string m_writeError;
};

extern template class CGrid<uint16_t>;
extern template class CGrid<double>;
extern template class CGrid<CPoint>;
