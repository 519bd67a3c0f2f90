/*
 * Keeps a raster in a file behind a 12-byte header and moves its rows between that file and
 * memory, either through a one-row buffer or as whole blocks. A grid starts with Create or
 * OpenForRead, and both reset whatever it held before. AppendRow and GetRow share the buffer, and
 * m_heldRow records which file row it matches, so that a repeated read can be skipped. AppendRows
 * and ReadRows bypass the buffer. The row count in memory runs ahead of the header's until an
 * append or Close is asked to update it.
 */
#include "export/Grid.h"

#include "core/Path.h"
#include "platform/base/File.h"
#include "platform/base/FileSystem.h"

#include <bit>
#include <climits>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <unistd.h>

// AppendRows, ReadRows and the memcpy branches move elements as raw memory, while the header is
// put together byte by byte as little-endian. The two agree only on a little-endian machine.
static_assert(std::endian::native == std::endian::little, "grid rows are copied as little-endian values");
// Positions go through PutInt32 and GetInt32 in the row buffer but as raw memory in the block
// calls. This layout makes a row written one way readable the other way.
static_assert(sizeof(CPoint) == 8 && offsetof(CPoint, y) == 4, "a position is stored as x then y");

namespace {

// The shifts work on the unsigned value, so negative numbers keep their bit pattern: 258 becomes
// 2, 1, 0, 0 and INT32_MIN becomes 0, 0, 0, 128.
void PutInt32(uint8_t* p, int32_t v)
{
    const uint32_t u = static_cast<uint32_t>(v);
    p[0] = uint8_t(u);
    p[1] = uint8_t(u >> 8);
    p[2] = uint8_t(u >> 16);
    p[3] = uint8_t(u >> 24);
}

int32_t GetInt32(const uint8_t* p)
{
    return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

} // namespace

template <typename T> CGrid<T>::CGrid() = default;

template <typename T> CGrid<T>::~CGrid()
{
    Reset();
}

template <typename T> bool CGrid<T>::SetFolder(const std::string& folder)
{
    if (!folder.empty())
        m_folder = folder;
    else if (m_folder.empty())
        m_folder = plat::GetTempFolder();
    return !m_folder.empty();
}

template <typename T> bool CGrid<T>::IsOpen() const
{
    return m_file && m_file->IsOpen();
}

template <typename T> void CGrid<T>::Decode(const uint8_t* bytes)
{
    constexpr size_t size = sizeof(T);
    static_assert(size == grid::ElementSize<T>());
    if constexpr (std::is_same_v<T, CPoint>) {
        for (int32_t i = 0; i < m_width; ++i) {
            m_buffer[i].x = GetInt32(bytes + size_t(i) * 8);
            m_buffer[i].y = GetInt32(bytes + size_t(i) * 8 + 4);
        }
    } else {
        std::memcpy(m_buffer.get(), bytes, size_t(m_width) * size);
    }
}

template <typename T> void CGrid<T>::Encode(uint8_t* bytes) const
{
    if constexpr (std::is_same_v<T, CPoint>) {
        for (int32_t i = 0; i < m_width; ++i) {
            PutInt32(bytes + size_t(i) * 8, m_buffer[i].x);
            PutInt32(bytes + size_t(i) * 8 + 4, m_buffer[i].y);
        }
    } else {
        std::memcpy(bytes, m_buffer.get(), size_t(m_width) * sizeof(T));
    }
}

// The last ": " is the one looked for, since the path itself may contain that pair. A message
// without it is kept whole.
template <typename T> void CGrid<T>::NoteWriteError(const std::exception& e)
{
    // The file's message is "<path>: <the system's reason>"; the path is the caller's to give.
    const std::string text = e.what();
    const size_t colon = text.rfind(": ");
    m_writeError = colon == std::string::npos ? text : text.substr(colon + 2);
}

template <typename T> bool CGrid<T>::Create(int width, bool clear)
{
    Reset();
    if (width <= 0 || width > grid::kMaxWidth)
        return false;
    // Both buffers are allocated before the file is made, so running out of memory leaves no file
    // behind.
    m_buffer.reset(new (std::nothrow) T[size_t(width)]);
    m_bytes.reset(new (std::nothrow) uint8_t[size_t(width) * sizeof(T)]);
    if (!m_buffer || !m_bytes) {
        Reset();
        return false;
    }
    m_width = width;
    if (clear)
        ClearRow();
    if (m_folder.empty() || !MakeTempFileName(m_folder, "GRD", m_path)) {
        m_path.clear();
        Reset();
        return false;
    }
    // Ownership is taken before the open, so that the Reset on either failure below also deletes
    // the file.
    m_ownsFile = true;
    m_file = std::make_unique<plat::File>();
    if (!m_file->Open(m_path, plat::File::modeReadWrite | plat::File::modeCreate | plat::File::shareExclusive)) {
        Reset();
        return false;
    }
    uint8_t header[grid::kHeaderSize];
    PutInt32(header, grid::ElementSize<T>());
    PutInt32(header + 4, m_width);
    // The count stays 0 in the file until WriteRowCount replaces it, even while rows are being
    // appended.
    PutInt32(header + 8, 0);
    try {
        m_file->Write(header, sizeof header);
    } catch (const plat::FileException& e) {
        // After the reset, which forgets every earlier reason.
        Reset();
        NoteWriteError(e);
        return false;
    }
    return true;
}

template <typename T> bool CGrid<T>::OpenForRead(const std::string& path, bool ownsFile, bool clear)
{
    Reset();
    m_path = path;
    m_ownsFile = ownsFile;
    m_file = std::make_unique<plat::File>();
    if (path.empty() ||
        !m_file->Open(path, plat::File::modeReadWrite | plat::File::shareExclusive | plat::File::modeNoTruncate)) {
        // Reset would delete a file this grid was told it owns; a file it
        // could not open is left alone.
        m_ownsFile = false;
        Reset();
        return false;
    }
    try {
        uint8_t header[grid::kHeaderSize];
        if (m_file->Read(header, sizeof header) != sizeof header)
            throw plat::FileException(plat::FileException::generic, "short header");
        const int32_t elementSize = GetInt32(header);
        const int32_t width = GetInt32(header + 4);
        const int32_t rows = GetInt32(header + 8);
        // The header was read in full, so the length is at least 12 and the subtraction below
        // cannot wrap. For example, 50 rows of 1000 doubles need 400000 bytes after the header.
        // With the width capped, the product fits easily in 64 bits.
        const uint64_t length = m_file->GetLength();
        // The rows the header counts must be in the file.
        if (elementSize != grid::ElementSize<T>() || width <= 0 || width > grid::kMaxWidth || rows < 0 ||
            uint64_t(rows) * uint64_t(width) * uint64_t(elementSize) > length - grid::kHeaderSize)
            throw plat::FileException(plat::FileException::generic, "not a grid of this kind");
        m_buffer.reset(new (std::nothrow) T[size_t(width)]);
        m_bytes.reset(new (std::nothrow) uint8_t[size_t(width) * sizeof(T)]);
        if (!m_buffer || !m_bytes)
            throw plat::FileException(plat::FileException::generic, "no memory");
        m_width = width;
        m_rows = rows;
    } catch (const plat::FileException&) {
        m_ownsFile = false;
        Reset();
        return false;
    }
    if (clear)
        ClearRow();
    return true;
}

// Close keeps the path, buffer and counts, so row access can open the file again on demand. After
// a reset or a handover there is no path and this fails.
template <typename T> bool CGrid<T>::EnsureOpen()
{
    if (IsOpen())
        return true;
    if (m_path.empty())
        return false;
    if (!m_file)
        m_file = std::make_unique<plat::File>();
    return m_file->Open(m_path, plat::File::modeReadWrite | plat::File::shareExclusive | plat::File::modeNoTruncate);
}

template <typename T> T* CGrid<T>::GetRow(int index, bool reuse)
{
    if (!m_buffer || index < 0 || index >= m_rows)
        return nullptr;
    if (reuse && index == m_heldRow)
        return m_buffer.get();
    if (!EnsureOpen())
        return nullptr;
    const size_t bytes = size_t(m_width) * sizeof(T);
    try {
        // Row 3 of a grid 100 doubles wide starts at 12 + 3 * 800 = 2412. The 64-bit arithmetic
        // keeps large grids from overflowing the offset.
        m_file->Seek(grid::kHeaderSize + int64_t(index) * int64_t(bytes), plat::Stream::begin);
        if (m_file->Read(m_bytes.get(), bytes) != bytes) {
            m_heldRow = -1;
            return nullptr;
        }
    } catch (const plat::FileException&) {
        m_heldRow = -1;
        return nullptr;
    }
    Decode(m_bytes.get());
    m_heldRow = index;
    ++m_reads;
    return m_buffer.get();
}

// The count is compared with the rows left rather than added to first, which could overflow. Being
// const, this cannot reopen a closed file, so Reopen must come first.
template <typename T> bool CGrid<T>::ReadRows(int first, int count, T* out) const
{
    // The rows are stored as this machine lays the elements out in memory (see the assertions).
    if (!out || !IsOpen() || first < 0 || count < 0 || first > m_rows || count > m_rows - first)
        return false;
    auto* bytes = reinterpret_cast<uint8_t*>(out);
    const size_t total = size_t(count) * size_t(m_width) * sizeof(T);
    const int64_t offset = grid::kHeaderSize + int64_t(first) * int64_t(m_width) * int64_t(sizeof(T));
    try {
        return m_file->ReadFullyAt(uint64_t(offset), reinterpret_cast<char*>(bytes), total) == total;
    } catch (const plat::FileException&) {
        return false;
    }
}

template <typename T> T* CGrid<T>::GetFirstRow(bool reuse)
{
    m_cursor = 0;
    return GetRow(0, reuse);
}

// After a reset the cursor is -1 and the walk starts at row 0. GetRow and the appends do not move
// the cursor.
template <typename T> T* CGrid<T>::GetNextRow(bool reuse)
{
    if (m_cursor < 0)
        return GetFirstRow(reuse);
    return GetRow(++m_cursor, reuse);
}

template <typename T> bool CGrid<T>::WriteRowCount()
{
    uint8_t count[4];
    PutInt32(count, m_rows);
    m_file->Seek(8, plat::Stream::begin);
    m_file->Write(count, sizeof count);
    return true;
}

template <typename T> bool CGrid<T>::AppendRow(bool updateHeader)
{
    if (!m_buffer || !EnsureOpen())
        return false;
    const size_t bytes = size_t(m_width) * sizeof(T);
    try {
        // Reads move the file position, so each append seeks to the end of the counted rows. The
        // count rises only after the write, so a row that failed is overwritten by the next
        // append.
        m_file->Seek(grid::kHeaderSize + int64_t(m_rows) * int64_t(bytes), plat::Stream::begin);
        Encode(m_bytes.get());
        m_file->Write(m_bytes.get(), bytes);
        ++m_rows;
        if (updateHeader)
            WriteRowCount();
    } catch (const plat::FileException& e) {
        NoteWriteError(e);
        return false;
    }
    // The buffer now holds this row's values too.
    m_heldRow = m_rows - 1;
    return true;
}

template <typename T> bool CGrid<T>::AppendRows(const T* rows, int count)
{
    if (!m_buffer || !rows || count < 0 || count > INT32_MAX - m_rows || !EnsureOpen())
        return false;
    const int64_t bytes = int64_t(m_width) * int64_t(sizeof(T));
    try {
        m_file->Seek(grid::kHeaderSize + int64_t(m_rows) * bytes, plat::Stream::begin);
        m_file->Write(rows, size_t(bytes * count));
        m_rows += count;
    } catch (const plat::FileException& e) {
        NoteWriteError(e);
        return false;
    }
    // The buffer was not part of this write, so the next GetRow reads the file even when asked to
    // reuse.
    m_heldRow = -1;
    return true;
}

template <typename T> bool CGrid<T>::Close(bool updateHeader)
{
    if (!IsOpen())
        return true;
    bool ok = true;
    try {
        if (updateHeader)
            WriteRowCount();
    } catch (const plat::FileException& e) {
        NoteWriteError(e);
        ok = false;
    }
    // The file is closed even when the header could not be written; either failure makes the
    // result false.
    return m_file->Close() && ok;
}

template <typename T> std::string CGrid<T>::Detach(bool handOver)
{
    Close(true);
    std::string path = m_path;
    // Forgetting the path and the ownership keeps a later Reset or the destructor from deleting
    // the caller's file.
    if (handOver) {
        m_path.clear();
        m_ownsFile = false;
    }
    return path;
}

template <typename T> bool CGrid<T>::Reset()
{
    // The header is not updated here, so rows appended since its last update go uncounted in a
    // file that stays on disk. The folder and the read counter survive a reset.
    Close(false);
    m_file.reset();
    if (m_ownsFile && !m_path.empty())
        ::unlink(m_path.c_str());
    m_ownsFile = false;
    m_path.clear();
    m_buffer.reset();
    m_bytes.reset();
    m_heldRow = -1;
    m_cursor = -1;
    m_width = 0;
    m_rows = 0;
    // A reason belongs to the file it was met on.
    m_writeError.clear();
    return true;
}

template <typename T> bool CGrid<T>::ClearRow()
{
    if (!m_buffer)
        return false;
    for (int32_t i = 0; i < m_width; ++i)
        m_buffer[i] = T{};
    // The buffer no longer matches any file row; otherwise a reusing GetRow would return the
    // cleared values as that row. A cleared position is 0, 0, which is a real place and not
    // kNoData.
    m_heldRow = -1;
    return true;
}

// The member definitions are visible only here, so another element type needs a line here, an
// extern line in the header and its own ElementSize.
template class CGrid<uint16_t>;
template class CGrid<double>;
template class CGrid<CPoint>;
