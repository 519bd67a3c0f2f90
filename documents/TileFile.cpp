/*
 * Stores a large image as tiles in one file: a header, the tile bits one after another, and an
 * index behind them. Rewritten tiles may live elsewhere for a time, in unnamed side files or as
 * kept copies in memory, and tiles untouched since Create may exist only as a fill value. Reading
 * looks for the newest of these, and GatherSpreadTiles brings them into the file before Close
 * writes the index. Copying, converting, turning and resizing build a second file through
 * TargetLoop. m_lock guards appends and the index; per-tile flags and use counts are atomics.
 */
#include "documents/TileFile.h"

#include "documents/ImageTile.h"
#include "documents/TimedLockGuard.h"
#include "platform/base/Archive.h"
#include "platform/base/FileReplacement.h"
#include "platform/base/Picture.h"
#include "platform/base/PictureProgress.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

void Report(plat::IProgressNotification* progress, double fraction)
{
    if (progress)
        progress->OnProgress(fraction);
}

bool Cancelled(plat::IProgressNotification* progress)
{
    return progress && progress->IsCancelled();
}

// Areas that do not overlap give a default rectangle, not one with crossed edges.
plat::DibRect Intersect(const plat::DibRect& a, const plat::DibRect& b)
{
    plat::DibRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                    std::min(a.bottom, b.bottom)};
    if (r.IsEmpty())
        return {};
    return r;
}

plat::DibRect Offset(const plat::DibRect& r, int dx, int dy)
{
    return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

// Rotations are clockwise. The values travel as int into PlgCopyTo, whose switches treat a value
// not named there as rotate270.
enum PlgMode { flipHorizontal, flipVertical, rotate90, rotate180, rotate270 };

} // namespace

// Nulling the slots lets the same set be used or deleted again; deleting an empty slot does
// nothing.
void DeleteScratchTiles(TScratchTiles& slots)
{
    for (CImageTile*& tile : slots) {
        delete tile;
        tile = nullptr;
    }
}

CTileFile::CTileFile()
{
    // The grid works on this object's header by address, so the header is afterwards assigned in
    // place and not replaced.
    m_grid.SetHeader(&m_header);
}

// Only a writable file gathers its scattered tiles and writes its index on the way out.
CTileFile::~CTileFile()
{
    Close(IsWritable());
}

// Forgets the open file without writing anything: side-file tiles and kept copies are lost here
// unless GatherSpreadTiles ran before. m_open is cleared ahead of the Forget calls so that they
// size their per-tile arrays to zero.
void CTileFile::Reset()
{
    DropMappings();
    CloseSideFiles();
    m_path.clear();
    m_open = m_writable = m_modified = false;
    m_header = {};
    m_grid.Reset();
    ForgetBlankTiles();
    ForgetSideTiles();
    ForgetResidentTiles();
}

// One flag per tile of the current layout, all false. Atomics cannot be moved, so the vector is
// replaced rather than resized, and no other thread may be using it meanwhile.
void CTileFile::ForgetSideTiles()
{
    const int count = m_open ? std::max(0, m_grid.GetTileCount()) : 0;
    m_inSide = std::vector<std::atomic<bool>>(size_t(count));
    for (std::atomic<bool>& inSide : m_inSide)
        inSide.store(false, std::memory_order_relaxed);
}

// The setting also decides whether Create leaves its tiles as holes, so it has to be made before
// Create.
void CTileFile::SetSpreadRewrites(bool spread)
{
    m_spread = spread;
    if (!spread) {
        // Gathering comes first: the side files have no name, so closing them discards their bits.
        GatherSpreadTiles();
        CloseSideFiles();
    }
}

// Made at the first rewrite, so that images that are only read hold no more
// descriptors than their file's. Unnamed files: they need no cleaning up,
// whatever ends the program.
void CTileFile::OpenSideFiles()
{
    // Several workers can reach their first rewrite together; the first one in opens the files and
    // the others find m_sideTried set.
    std::lock_guard<std::mutex> lock(m_sideMutex);
    if (m_sideTried.load(std::memory_order_acquire))
        return;
    // The side files go into the image's own folder: "/a/b" gives "/a", "/b" gives "/" and a bare
    // name gives ".".
    const size_t slash = m_path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : m_path.substr(0, slash);
    // hardware_concurrency may answer 0, which the clamp raises to one file.
    const int count = int(std::clamp(std::thread::hardware_concurrency(), 1u, unsigned(kSideFiles)));
    for (int k = 0; k < count; ++k) {
        const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0) {
            // A file system without unnamed files: tiles stay in this file.
            for (int opened = 0; opened < k; ++opened)
                ::close(m_sideFiles[size_t(opened)]);
            m_sideCount = 0;
            break;
        }
        m_sideFiles[size_t(k)] = fd;
        m_sideCount = k + 1;
    }
    // Set even after a failure, so that later rewrites do not try again. The release store
    // publishes m_sideFiles and m_sideCount to rewrites that read the flag without the mutex.
    m_sideTried.store(true, std::memory_order_release);
}

void CTileFile::CloseSideFiles()
{
    // A closed side file's number may soon name another file.
    DropMappings();
    for (int k = 0; k < m_sideCount; ++k)
        ::close(m_sideFiles[size_t(k)]);
    m_sideCount = 0;
    // Lets the next rewrite open a fresh set.
    m_sideTried.store(false, std::memory_order_release);
}

// The acquire load pairs with the release store in RewriteTile, so whoever sees the flag also
// finds the bits in the side file.
bool CTileFile::IsInSide(int index) const
{
    return index >= 0 && size_t(index) < m_inSide.size() && m_inSide[size_t(index)].load(std::memory_order_acquire);
}

// Spreads tiles over the side files by index, so that a tile's place follows from its number alone
// and stays the same as long as m_sideCount does. With 4 files, tile 9 goes to file 1, slot 2.
// Bits larger than a slot are refused, since they would run into the next tile's.
bool CTileFile::SidePlace(int index, size_t size, int& fd, int64_t& offset) const
{
    if (m_sideCount == 0 || index < 0 || size_t(index) >= m_inSide.size())
        return false;
    // Every tile has a slot of the nominal tile's size.
    const int64_t stride = (int64_t(m_grid.GetTileWidth()) * m_grid.GetBitsPerPixel() + 31) / 32 * 4;
    const int64_t slot = stride * m_grid.GetTileHeight();
    if (slot <= 0 || int64_t(size) > slot)
        return false;
    fd = m_sideFiles[size_t(index % m_sideCount)];
    offset = int64_t(index / m_sideCount) * slot;
    return true;
}

// Clearing m_sparseBlank as well tells GatherSpreadTiles that there are no holes to fill.
void CTileFile::ForgetBlankTiles()
{
    m_blank.clear();
    m_sparseBlank = false;
}

bool CTileFile::IsBlank(int index) const
{
    return index >= 0 && size_t(index) < m_blank.size() && m_blank[size_t(index)].load(std::memory_order_relaxed);
}

// Whatever was open before is closed first without writing its index, so a caller that wants those
// changes calls Close(true) beforehand. A failure after the file has been opened ends in Reset and
// leaves the object closed.
bool CTileFile::Open(const std::string& path, bool writable)
{
    Close(false);
    {
        CTimedLockGuard lock(m_lock, kLockTimeoutMs);
        if (!lock.Held())
            return false;
        const unsigned flags = writable ? (plat::File::modeCreate | plat::File::modeNoTruncate |
                                           plat::File::modeReadWrite | plat::File::shareExclusive)
                                        : (plat::File::modeRead | plat::File::shareDenyWrite);
        if (!m_file.Open(path, flags)) {
            Reset();
            return false;
        }
        m_open = true;
        m_writable = writable;
        bool ok = false;
        try {
            // An empty file opened for reading also goes to the reader, since it cannot be given a
            // header.
            if (m_file.GetLength() > 0 || !writable) {
                ok = ReadHeaderAndIndex();
            } else {
                m_header = {};
                // The header is written once so that the file's length tells where the data
                // begins, and then again with the real positions.
                ok = WriteHeader();
                if (ok) {
                    m_header.dataPosition = m_header.indexPosition = int64_t(m_file.GetLength());
                    m_modified = true;
                    ok = WriteIndex() && WriteHeader();
                }
            }
        } catch (const std::exception&) {
            ok = false;
        }
        if (!ok) {
            m_file.Close();
            Reset();
            return false;
        }
    }
    m_path = path;
    // The per-tile arrays follow the layout, so they are made only after the index has been read.
    ForgetSideTiles();
    ForgetResidentTiles();
    return true;
}

bool CTileFile::ReadHeaderAndIndex()
{
    m_file.Seek(0, plat::Stream::begin);
    {
        // Scoped so that this archive is finished with the file before the next one starts at the
        // index.
        plat::Archive ar(m_file, plat::Archive::load);
        int32_t version = 0;
        ar >> version >> m_header.dataPosition >> m_header.indexPosition;
    }
    // Demands 0 <= dataPosition <= indexPosition <= file length; the range checks on tile records
    // later rely on this order.
    if (m_header.indexPosition < m_header.dataPosition || m_header.dataPosition < 0 ||
        uint64_t(m_header.indexPosition) > m_file.GetLength())
        return false;
    m_file.Seek(m_header.indexPosition, plat::Stream::begin);
    plat::Archive ar(m_file, plat::Archive::load);
    m_grid.Serialize(ar);
    m_modified = false;
    // A finished file holds a record and the bits of every tile of its
    // layout, each appended after the last: a layout that the data part
    // cannot hold is a claim, and copying it would write the whole claimed
    // image. Files are opened for writing either empty or finished (their
    // tiles and index written in one go), so the same holds for them; the
    // per-tile state made at the open then costs less than the file itself.
    if (m_grid.GetWidth() > 0 && m_grid.GetHeight() > 0) {
        const int tiles = m_grid.GetTileCount();
        if (tiles <= 0 || m_grid.GetRecordCount() < tiles)
            return false;
        // Summed in 64 bits, because the sizes of many tiles together can pass what an int holds.
        int64_t bytes = 0;
        for (int i = 0; i < tiles; ++i)
            bytes += m_grid.GetRecordPtr(i)->size;
        if (bytes > m_header.indexPosition - m_header.dataPosition)
            return false;
    }
    return true;
}

bool CTileFile::WriteHeader()
{
    m_file.Seek(0, plat::Stream::begin);
    // The fields and their order are the ones ReadHeaderAndIndex expects.
    plat::Archive ar(m_file, plat::Archive::store);
    ar << int32_t(1) << int64_t(m_header.dataPosition) << int64_t(m_header.indexPosition);
    ar.Close();
    return true;
}

// Puts the index behind the last tile: the file is cut or stretched to indexPosition, which drops
// the old index, then the grid is written there and the header made to point at it. Open and
// AppendTile already hold m_lock when they call this, so the lock must admit its holder again.
bool CTileFile::WriteIndex()
{
    if (!IsWritable())
        return false;
    CTimedLockGuard lock(m_lock, kLockTimeoutMs);
    if (!lock.Held())
        return false;
    try {
        m_file.SetLength(uint64_t(m_header.indexPosition));
        m_file.Seek(m_header.indexPosition, plat::Stream::begin);
        {
            plat::Archive ar(m_file, plat::Archive::store);
            m_grid.Serialize(ar);
            ar.Close();
        }
        WriteHeader();
        m_file.Flush();
    } catch (const std::exception&) {
        return false;
    }
    m_modified = false;
    return true;
}

bool CTileFile::FlushIndex(bool onlyWhenModified)
{
    if (onlyWhenModified && !m_modified)
        return true;
    return WriteIndex();
}

bool CTileFile::Close(bool writeIndex)
{
    bool ok = true;
    // Gathering runs before the index is written, and a failure in it leaves the index unwritten.
    // Close(false) drops side-file tiles, kept copies and index changes.
    if (writeIndex && m_open)
        ok = GatherSpreadTiles() && FlushIndex(true);
    {
        CTimedLockGuard lock(m_lock, kLockTimeoutMs);
        if (!lock.Held()) {
            ok = false;
        } else {
            m_file.Close();
        }
    }
    // The object ends up closed even when something failed; only the result tells.
    Reset();
    return ok;
}

// A new layout changes what each index means, so everything remembered per tile is dropped. A
// refused layout returns before that.
bool CTileFile::SetLayout(int width, int height, int bitsPerPixel, int tileWidth, int tileHeight)
{
    if (!m_grid.SetLayout(width, height, bitsPerPixel, tileWidth, tileHeight))
        return false;
    DropMappings();
    ForgetBlankTiles();
    ForgetSideTiles();
    ForgetResidentTiles();
    m_modified = true;
    return true;
}

bool CTileFile::SetLayout(const CTileGrid& grid)
{
    return SetLayout(grid.GetWidth(), grid.GetHeight(), grid.GetBitsPerPixel(), grid.GetTileWidth(),
                     grid.GetTileHeight());
}

// Drops the records and moves the index back to where the data begins; the file itself is cut only
// when the index is next written.
bool CTileFile::ClearTiles()
{
    m_grid.ClearRecords();
    // The file is cut back to its header next: a view that knew it longer
    // would read past its end.
    DropMappings();
    ForgetBlankTiles();
    ForgetSideTiles();
    ForgetResidentTiles();
    m_header.indexPosition = m_header.dataPosition;
    m_modified = true;
    return true;
}

// The counter lets TakeResidentTile see that a kept tile's palette is out of date, so each method
// that alters the table raises it.
bool CTileFile::SetGreyColourTable()
{
    m_colourChanges.fetch_add(1, std::memory_order_relaxed);
    m_modified = true;
    return m_grid.SetGreyColourTable();
}

bool CTileFile::SetColourTable(const std::vector<plat::COLORREF>& values)
{
    m_colourChanges.fetch_add(1, std::memory_order_relaxed);
    m_modified = true;
    return m_grid.SetColourTable(values);
}

bool CTileFile::SetColourTable(const CTileGrid& other)
{
    m_colourChanges.fetch_add(1, std::memory_order_relaxed);
    m_modified = true;
    return m_grid.SetColourTable(other);
}

bool CTileFile::SetColourTable(const uint8_t* entries, int count)
{
    m_colourChanges.fetch_add(1, std::memory_order_relaxed);
    m_modified = true;
    return m_grid.SetColourTable(entries, count);
}

bool CTileFile::SetColourEntry(int index, const uint8_t entry[4])
{
    m_colourChanges.fetch_add(1, std::memory_order_relaxed);
    m_modified = true;
    return m_grid.SetColourEntry(index, entry);
}

void CTileFile::ClearColourTable()
{
    m_colourChanges.fetch_add(1, std::memory_order_relaxed);
    m_modified = true;
    m_grid.ClearColourTable();
}

TTileSize CTileFile::GetSize() const
{
    if (!m_open)
        return {};
    return {m_grid.GetWidth(), m_grid.GetHeight()};
}

int CTileFile::GetBitsPerPixel() const
{
    return m_open ? m_grid.GetBitsPerPixel() : 0;
}

int CTileFile::GetTileCount() const
{
    return m_open ? m_grid.GetTileCount() : 0;
}

int CTileFile::GetTileLineCount() const
{
    return m_open ? m_grid.GetTileLineCount() : 0;
}

TTileSize CTileFile::GetNominalTileSize() const
{
    if (!m_open)
        return {};
    return {m_grid.GetTileWidth(), m_grid.GetTileHeight()};
}

// -1 stands for a closed file or an index outside the layout, as it does in the lookups below.
int CTileFile::GetTileColumn(int index) const
{
    if (!m_open || index < 0 || index >= m_grid.GetTileCount())
        return -1;
    return index % m_grid.GetColumns();
}

int CTileFile::GetTileRow(int index) const
{
    if (!m_open || index < 0 || index >= m_grid.GetTileCount())
        return -1;
    return index / m_grid.GetColumns();
}

int CTileFile::GetTileIndex(int column, int row) const
{
    if (!m_open || column < 0 || row < 0 || column >= m_grid.GetColumns() || row >= m_grid.GetRows())
        return -1;
    return column + row * m_grid.GetColumns();
}

// With tiles of 100 by 100 in 4 columns, the point (250, 130) gives 2 + 1 * 4 = 6.
int CTileFile::GetTileIndexAt(int x, int y) const
{
    if (!m_open || x < 0 || y < 0 || x >= m_grid.GetWidth() || y >= m_grid.GetHeight() ||
        m_grid.GetTileWidth() <= 0 || m_grid.GetTileHeight() <= 0)
        return -1;
    return x / m_grid.GetTileWidth() + (y / m_grid.GetTileHeight()) * m_grid.GetColumns();
}

// A stored record's own rectangle wins. Without a record the place is computed from the layout and
// clipped to the image: in an image 250 wide with tiles of 100, the third column runs from 200 to
// 250.
plat::DibRect CTileFile::GetTileRect(int index) const
{
    if (!m_open || index < 0 || index >= m_grid.GetTileCount())
        return {};
    if (const CImageData* record = m_grid.GetRecordPtr(index))
        return record->rect;
    const int left = m_grid.GetTileWidth() * (index % m_grid.GetColumns());
    const int top = m_grid.GetTileHeight() * (index / m_grid.GetColumns());
    // A tile may be larger than the image it lies in: clip in a width that cannot overflow.
    return {left, top, int(std::min<int64_t>(int64_t(left) + m_grid.GetTileWidth(), m_grid.GetWidth())),
            int(std::min<int64_t>(int64_t(top) + m_grid.GetTileHeight(), m_grid.GetHeight()))};
}

// An invalid index gives the corner of an empty rectangle, so callers who must know the difference
// test the index first.
plat::DibPoint CTileFile::GetTilePosition(int index) const
{
    const plat::DibRect r = GetTileRect(index);
    return {r.left, r.top};
}

TTileSize CTileFile::GetTileSize(int index) const
{
    const plat::DibRect r = GetTileRect(index);
    return {r.Width(), r.Height()};
}

bool CTileFile::GetTileRecord(int index, CImageData& record) const
{
    return m_open && m_grid.GetRecord(index, record);
}

// Out of index order, the walk runs down each column and then to the top of the next: with 3
// columns and 2 rows it visits 0, 3, 1, 4, 2, 5. -1 marks the end in either order.
int CTileFile::GetNextTileIndex(int index, bool inIndexOrder) const
{
    const int count = GetTileCount();
    if (index < 0 || index >= count)
        return -1;
    if (inIndexOrder)
        return index + 1 < count ? index + 1 : -1;
    const int columns = m_grid.GetColumns();
    const int column = index % columns, row = index / columns;
    if (row < m_grid.GetLastRow())
        return index + columns;
    return column + 1 < columns ? column + 1 : -1;
}

// Hands out one reusable tile per size class, allocated on first use and owned by slots, which the
// caller frees with DeleteScratchTiles. Depth, colour table and fill count only at that
// allocation; later calls return the tile with whatever index, rectangle and bits it last had. One
// set of slots therefore serves one depth and one thread.
CImageTile* CTileFile::GetScratchTile(int index, TScratchTiles& slots, int bitsPerPixel,
                                      const std::vector<plat::COLORREF>* colourTable,
                                      plat::COLORREF fillColour) const
{
    if (!m_open)
        return nullptr;
    const int sizeClass = m_grid.GetSizeClass(index);
    if (sizeClass < 0)
        return nullptr;
    CImageTile*& slot = slots[size_t(sizeClass)];
    if (!slot) {
        const TTileSize size = m_grid.GetClassSize(sizeClass);
        auto* tile = new (std::nothrow) CImageTile;
        if (!tile)
            return nullptr;
        if (!tile->Allocate(size.cx, size.cy, bitsPerPixel, colourTable, fillColour)) {
            delete tile;
            return nullptr;
        }
        // The slot is filled only after the allocation succeeded, so a failure is tried again at
        // the next call.
        slot = tile;
    }
    return slot;
}

namespace {

// Repeats a positioned read or write until every byte moved; false on an
// error or at the end of the file.
template <typename Byte, typename Transfer>
bool TransferAll(int fd, int64_t offset, Byte* bits, size_t size, Transfer transfer)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = transfer(fd, bits + done, size - done, off_t(offset + int64_t(done)));
        // An interrupted call moved nothing and is simply repeated; a short one continues from
        // done.
        if (n < 0 && errno == EINTR)
            continue;
        // Zero bytes means the end of the file on reading; going on would loop for ever.
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

} // namespace

// Tile bits move with positioned reads and writes: no file position is
// shared, so workers read side by side. Writes are not made through a
// shared mapping: once the kernel has written a page back, the next store to
// it faults, and on a virtual machine those faults cost tens of times more
// than the kernel's own copy.
bool CTileFile::ReadBits(int64_t offset, uint8_t* bits, size_t size)
{
    return TransferAll(m_file.GetDescriptor(), offset, bits, size, ::pread);
}

bool CTileFile::WriteBits(int64_t offset, const uint8_t* bits, size_t size)
{
    return TransferAll(m_file.GetDescriptor(), offset, bits, size, ::pwrite);
}

// What Create filled a tile with: every pixel the fill, the rows' padding
// zero. One row is made and copied, the others are block copies of it.
void CTileFile::MakeBlankBits(uint8_t* bits, int stride, int width, int height) const
{
    if (height <= 0 || width <= 0)
        return;
    // The stride must be no less than this, or the padding length below would wrap round. A row of
    // 5 one-byte pixels with a stride of 8 gets 5 bytes of fill and 3 of zero.
    const size_t span = size_t(width) * size_t(m_blankPixelBytes);
    if (m_blankPixelBytes == 4) {
        uint32_t value;
        std::memcpy(&value, m_blankPixel, 4);
        for (int x = 0; x < width; ++x)
            std::memcpy(bits + size_t(x) * 4, &value, 4);
    } else {
        std::memset(bits, m_blankPixel[0], span);
    }
    std::memset(bits + span, 0, size_t(stride) - span);
    for (int y = 1; y < height; ++y)
        std::memcpy(bits + size_t(y) * size_t(stride), bits, size_t(stride));
}

// Reads the tile's current bits, from the kept copy if there is one and otherwise through
// ReadStoredTile. A tile that already carries this index is taken as read and left alone, so a
// caller who wants fresh bits first sets its index to -1.
bool CTileFile::ReadTile(int index, CImageTile& tile)
{
    if (tile.IsValid() && tile.GetIndex() == index && index >= 0)
        return true;
    if (!m_open)
        return false;
    if (!HasResident(index))
        return ReadStoredTile(index, tile);
    // Readers share the copy with each other but not with a user who has taken it. A timeout gives
    // false rather than older bits from the file.
    if (!EnterResident(index, false))
        return false;
    const CImageTile* kept = m_resident[size_t(index)].load(std::memory_order_acquire);
    const plat::Dib* from = kept->GetBitmap();
    plat::Dib* to = tile.GetBitmap();
    // The caller's bitmap must match in size and depth, since the whole block is copied at once.
    const bool ok = from && to && to->GetBitsSize() == from->GetBitsSize() &&
                    to->GetWidth() == from->GetWidth() && to->GetHeight() == from->GetHeight() &&
                    to->GetBitsPerPixel() == from->GetBitsPerPixel();
    if (ok) {
        std::memcpy(to->GetBits(), from->GetBits(), from->GetBitsSize());
        tile.SetIndex(index);
        tile.SetRect(kept->GetRect());
        tile.MarkSaved();
    }
    // Reached on success and mismatch alike; a use left counted would shut out later takers until
    // they time out.
    LeaveResident(index, false);
    return ok;
}

// Reads beneath the kept copies, newest source first: the side file holds the latest rewrite, a
// blank tile is made in memory, and only then are the file's own bytes read. TakeResidentTile
// fills a kept copy this way.
bool CTileFile::ReadStoredTile(int index, CImageTile& tile)
{
    const CImageData* record = m_grid.GetRecordPtr(index);
    // The record must lie wholly between the header and the index.
    if (!record || record->offset < m_header.dataPosition || record->GetEnd() > m_header.indexPosition)
        return false;
    plat::Dib* bitmap = tile.GetBitmap();
    // The rectangle places the bits: it must have the bitmap's own size.
    if (!bitmap || bitmap->GetBitsSize() != size_t(record->size) ||
        bitmap->GetWidth() != record->rect.Width() || bitmap->GetHeight() != record->rect.Height())
        return false;
    if (IsInSide(index)) {
        if (!ReadSideBits(index, bitmap->GetBits(), size_t(record->size)))
            return false;
    } else if (IsBlank(index) && bitmap->GetBitsPerPixel() == 8 * m_blankPixelBytes) {
        MakeBlankBits(bitmap->GetBits(), bitmap->GetBytesPerLine(), bitmap->GetWidth(), bitmap->GetHeight());
    } else if (!ReadBits(record->offset, bitmap->GetBits(), size_t(record->size))) {
        return false;
    }
    // Set only after the bits arrived, so a failed read does not leave the tile claiming this
    // index.
    tile.SetIndex(index);
    tile.SetRect(record->rect);
    tile.MarkSaved();
    return true;
}

int CTileFile::WriteTile(CImageTile& tile, bool writeIndexNow)
{
    return AppendTile(tile, writeIndexNow, true);
}

// Adds a tile behind the last one and returns its record number, or -1. With writeIndexNow the
// file is complete after each tile; otherwise the caller writes the index once at the end.
// writeBits = false lists the tile without its bytes, leaving a hole, as Create does for scratch
// files.
int CTileFile::AppendTile(CImageTile& tile, bool writeIndexNow, bool writeBits)
{
    const plat::Dib* bitmap = tile.GetBitmap();
    if (!IsWritable() || !bitmap)
        return -1;
    int index = -1;
    CImageData record;
    bool indexMoved = false;
    {
        CTimedLockGuard lock(m_lock, kLockTimeoutMs);
        if (!lock.Held())
            return -1;
        record.offset = m_grid.GetEndOfData();
        record.size = int32_t(bitmap->GetBitsSize());
        record.rect = tile.GetRect();
        const int before = m_grid.GetRecordCount();
        index = m_grid.AddRecord(record);
        // If the grid did not grow by exactly one record, there is nothing to take back and the
        // header stays as it was.
        if (m_grid.GetRecordCount() != before + 1)
            return -1;
        const int64_t oldIndexPosition = m_header.indexPosition;
        indexMoved = oldIndexPosition != record.GetEnd();
        m_header.indexPosition = record.GetEnd();
        m_modified = true;
        // A tile whose bits did not reach the file must not be listed: its
        // record would read back as whatever lies there (black in a hole).
        auto takeBack = [&] {
            m_grid.RemoveLastRecord();
            m_header.indexPosition = oldIndexPosition;
            if (writeIndexNow)
                WriteIndex();
            return -1;
        };
        // An index that moves is written first, because the new bits can land where the old index
        // lay and the header must no longer point there. One that stays put is written after the
        // bits.
        if (writeIndexNow && indexMoved && !WriteIndex())
            return takeBack();
        if (writeBits && !WriteBits(record.offset, bitmap->GetBits(), size_t(record.size)))
            return takeBack();
        if (writeIndexNow && !indexMoved && !WriteIndex())
            return takeBack();
    }
    return index;
}

namespace {
// Shared by all files of the process; while it is set, RewriteTile fails before touching anything.
std::atomic<bool> g_rewritesFail{false};
} // namespace

void CTileFile::SetRewritesFail(bool fail)
{
    g_rewritesFail.store(fail, std::memory_order_relaxed);
}

// Replaces the bits of a tile already listed and leaves its record as it is. They go to the kept
// copy if there is one, else to the side file, else to the tile's place in the file. m_lock is not
// taken: different tiles occupy different bytes, and keeping two writers off the same stored tile
// is up to the callers.
bool CTileFile::RewriteTile(const CImageTile& tile)
{
    const plat::Dib* bitmap = tile.GetBitmap();
    if (!IsWritable() || !bitmap || tile.GetIndex() < 0 || g_rewritesFail.load(std::memory_order_relaxed))
        return false;
    const CImageData* record = m_grid.GetRecordPtr(tile.GetIndex());
    // A larger bitmap passes, but only the record's size is written, so the neighbouring tile is
    // not overwritten.
    if (!record || bitmap->GetBitsSize() < size_t(record->size))
        return false;
    const int index = tile.GetIndex();
    if (HasResident(index)) {
        // The kept copy is the tile's current bits: the rewrite goes there.
        if (m_resident[size_t(index)].load(std::memory_order_acquire) == &tile)
            return true;
        // A caller passing the kept tile itself has returned above; it would wait here for its own
        // use to end.
        if (!EnterResident(index, true))
            return false;
        plat::Dib* kept = m_resident[size_t(index)].load(std::memory_order_acquire)->GetBitmap();
        const bool ok = kept && kept->GetBitsSize() == size_t(record->size);
        if (ok)
            std::memcpy(kept->GetBits(), bitmap->GetBits(), size_t(record->size));
        LeaveResident(index, true);
        return ok;
    }
    // Side files are opened at the first rewrite that finds no kept copy.
    if (m_spread && !m_sideTried.load(std::memory_order_acquire))
        OpenSideFiles();
    int sideFile = -1;
    int64_t sideOffset = 0;
    // False without side files and for bits larger than a slot; those go to the tile's own place.
    const bool aside = SidePlace(index, size_t(record->size), sideFile, sideOffset);
    if (aside ? !TransferAll(sideFile, sideOffset, bitmap->GetBits(), size_t(record->size), ::pwrite)
              : !WriteBits(record->offset, bitmap->GetBits(), size_t(record->size)))
        return false;
    // Marked only once the bits are down; until then readers take the older copy.
    if (aside)
        m_inSide[size_t(index)].store(true, std::memory_order_release);
    // Only now: a blank tile whose rewrite failed still reads as the fill,
    // not as the hole a scratch file may have in its place.
    if (size_t(index) < m_blank.size())
        m_blank[size_t(index)].store(false, std::memory_order_relaxed);
    return true;
}

// One view of a file, unmapped when the object goes. Once published, base and length stay fixed
// and only valid changes, so readers can use a view without the mutex.
struct CTileFile::TReadMapping {
    void* base = MAP_FAILED;
    size_t length = 0;
    // The bytes known to lie inside the file; the view may reach past them.
    std::atomic<uint64_t> valid{0};
    ~TReadMapping()
    {
        if (base != MAP_FAILED)
            ::munmap(base, length);
    }
};

// Gives a pointer to bytes of a file through a read-only view that starts at offset 0, or null if
// the file does not reach that far. Slot 0 is the tile file, slots from 1 are the side files. The
// mapping is shared, so bytes written with pwrite show up in it. The pointer is good until
// DropMappings runs.
const uint8_t* CTileFile::MappedRange(int slot, int fd, int64_t offset, size_t size)
{
    if (fd < 0 || offset < 0 || slot < 0 || size_t(slot) >= m_mapped.size())
        return nullptr;
    const uint64_t end = uint64_t(offset) + size;
    // The usual case needs no lock: the range ends within what is known to lie in the file.
    TReadMapping* mapping = m_mapped[size_t(slot)].load(std::memory_order_acquire);
    if (mapping && end <= mapping->valid.load(std::memory_order_acquire))
        return static_cast<const uint8_t*>(mapping->base) + offset;
    std::lock_guard<std::mutex> lock(m_mapMutex);
    // Another thread may have made or extended the view while this one waited.
    mapping = m_mapped[size_t(slot)].load(std::memory_order_relaxed);
    struct stat status {};
    // Touching a mapped page past the end of the file raises a bus error, so the range must lie
    // inside the file as it is now.
    if (::fstat(fd, &status) != 0 || status.st_size < 0 || uint64_t(status.st_size) < end)
        return nullptr;
    const uint64_t length = uint64_t(status.st_size);
    // The file grew within the room the view already had, so raising valid is enough.
    if (mapping && length <= mapping->length) {
        mapping->valid.store(length, std::memory_order_release);
        return static_cast<const uint8_t*>(mapping->base) + offset;
    }
    // Twice the last view at least, so that a file growing tile by tile
    // takes few views.
    auto grown = std::make_unique<TReadMapping>();
    // A view of 100 MB outgrown by a file of 110 MB is followed by one of 200 MB; up to that
    // length only valid has to grow.
    grown->length = size_t(std::max<uint64_t>(length, mapping ? 2 * uint64_t(mapping->length) : 0));
    grown->base = ::mmap(nullptr, grown->length, PROT_READ, MAP_SHARED, fd, 0);
    if (grown->base == MAP_FAILED)
        return nullptr;
    grown->valid.store(length, std::memory_order_relaxed);
    TReadMapping* view = grown.get();
    // The earlier view stays in the list too, as readers may still be copying from it;
    // DropMappings frees them together.
    m_mappings.push_back(std::move(grown));
    m_mapped[size_t(slot)].store(view, std::memory_order_release);
    return static_cast<const uint8_t*>(view->base) + offset;
}

// The slots are emptied before the views are unmapped. No thread may be inside ReadPixel at this
// time, since a pointer already handed out would lead to unmapped memory.
void CTileFile::DropMappings()
{
    std::lock_guard<std::mutex> lock(m_mapMutex);
    for (std::atomic<TReadMapping*>& mapping : m_mapped)
        mapping.store(nullptr, std::memory_order_release);
    m_mappings.clear();
}

// Fetches one pixel without reading its whole tile, looking in the same places and order as
// ReadTile. x and y are image coordinates, and bytes must match the file's depth exactly.
bool CTileFile::ReadPixel(int index, int x, int y, uint8_t* out, int bytes)
{
    if (!m_open || !out || bytes <= 0 || bytes > 4 || m_grid.GetBitsPerPixel() != 8 * bytes)
        return false;
    const CImageData* record = m_grid.GetRecordPtr(index);
    if (!record || record->offset < m_header.dataPosition || record->GetEnd() > m_header.indexPosition)
        return false;
    const plat::DibRect& r = record->rect;
    if (x < r.left || x >= r.right || y < r.top || y >= r.bottom)
        return false;
    // The tile's rows lie bottom-up, each padded to four bytes.
    const int64_t height = r.Height();
    // A tile 5 wide and 3 high at one byte a pixel has rows of (40 + 31) / 32 * 4 = 8 bytes; the
    // third pixel of its top row then lies at (3 - 1 - 0) * 8 + 2 = 18.
    const int64_t stride = (int64_t(r.Width()) * 8 * bytes + 31) / 32 * 4;
    // The offset worked out below holds only for this layout, so a record of another size is
    // refused.
    if (stride * height != record->size)
        return false;
    const int64_t at = (height - 1 - (y - r.top)) * stride + int64_t(x - r.left) * bytes;
    if (HasResident(index)) {
        if (!EnterResident(index, false))
            return false;
        const plat::Dib* kept = m_resident[size_t(index)].load(std::memory_order_acquire)->GetBitmap();
        const bool ok = kept && kept->GetBitsSize() == size_t(record->size);
        if (ok)
            std::memcpy(out, kept->GetBits() + at, size_t(bytes));
        LeaveResident(index, false);
        return ok;
    }
    const uint8_t* pixel = nullptr;
    if (IsInSide(index)) {
        int fd = -1;
        int64_t offset = 0;
        if (!SidePlace(index, size_t(record->size), fd, offset))
            return false;
        pixel = MappedRange(1 + index % m_sideCount, fd, offset + at, size_t(bytes));
    } else if (IsBlank(index) && m_blankPixelBytes == bytes) {
        // No file access at all: every pixel of a blank tile is the fill, wherever it lies.
        pixel = m_blankPixel;
    } else {
        pixel = MappedRange(0, m_file.GetDescriptor(), record->offset + at, size_t(bytes));
    }
    if (!pixel)
        return false;
    std::memcpy(out, pixel, size_t(bytes));
    return true;
}

bool CTileFile::ReadSideBits(int index, uint8_t* bits, size_t size) const
{
    int sideFile = -1;
    int64_t sideOffset = 0;
    return SidePlace(index, size, sideFile, sideOffset) && TransferAll(sideFile, sideOffset, bits, size, ::pread);
}

// Brings the tiles home into the file: first the holes of tiles still blank, then the side files,
// then the kept copies, which stay in memory. A failure is remembered and the rest still tried.
// Taken tiles must be put back beforehand: one still out makes this wait for the lock timeout and
// report false.
bool CTileFile::GatherSpreadTiles()
{
    bool ok = true;
    std::vector<uint8_t> bits;
    // Runs only for a file Create left as holes. A blank tile that has gone to a side file is
    // skipped, since the next loop brings its newer bits.
    for (size_t i = 0; m_sparseBlank && i < m_blank.size(); ++i) {
        const CImageData* record = m_grid.GetRecordPtr(int(i));
        if (!IsBlank(int(i)) || IsInSide(int(i)) || !record)
            continue;
        const int height = record->rect.Height();
        // The stride is recovered from the record as size / height, so the division must come out
        // even.
        if (height <= 0 || record->size % height != 0) {
            ok = false;
            continue;
        }
        bits.resize(size_t(record->size));
        MakeBlankBits(bits.data(), record->size / height, record->rect.Width(), height);
        if (!WriteBits(record->offset, bits.data(), bits.size()))
            ok = false;
    }
    // With all the fills on disk they need not be written again; after a failure the next call
    // writes them all once more.
    if (ok)
        m_sparseBlank = false;
    for (size_t i = 0; i < m_inSide.size(); ++i) {
        if (!m_inSide[i].load(std::memory_order_acquire))
            continue;
        const CImageData* record = m_grid.GetRecordPtr(int(i));
        if (!record || record->size <= 0) {
            ok = false;
            continue;
        }
        bits.resize(size_t(record->size));
        if (!ReadSideBits(int(i), bits.data(), bits.size()) || !WriteBits(record->offset, bits.data(), bits.size())) {
            ok = false;
            continue;
        }
        // From here on the tile is read from the file again, which is why the flag falls only
        // after the write.
        m_inSide[i].store(false, std::memory_order_release);
    }
    // Kept copies last: they are newer than what a side file holds.
    for (size_t i = 0; i < m_resident.size(); ++i) {
        if (!HasResident(int(i)))
            continue;
        const CImageData* record = m_grid.GetRecordPtr(int(i));
        // A shared use suffices: the copy is only read, and other readers may go on.
        if (!record || !EnterResident(int(i), false)) {
            ok = false;
            continue;
        }
        const plat::Dib* kept = m_resident[i].load(std::memory_order_acquire)->GetBitmap();
        if (!kept || kept->GetBitsSize() != size_t(record->size) ||
            !WriteBits(record->offset, kept->GetBits(), kept->GetBitsSize()))
            ok = false;
        LeaveResident(int(i), false);
    }
    return ok;
}

namespace {

// What the kept tiles of every file hold together, against their limit.
std::atomic<int64_t> g_residentBytes{0};
std::atomic<int64_t> g_residentLimit{-1};

// A stored limit below 0 means that the default, worked out from the machine's memory, applies.
int64_t ResidentLimit()
{
    int64_t limit = g_residentLimit.load(std::memory_order_relaxed);
    if (limit < 0) {
        // Read once: the limits of a running process hardly change, and this
        // is asked for every tile kept.
        static const int64_t byDefault = [] {
            // sysconf answers -1 for a value it cannot give; the size is then passed on as 0,
            // meaning unknown.
            const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGE_SIZE);
            return CTileFile::DefaultResidentLimit(pages > 0 && pageSize > 0 ? int64_t(pages) * pageSize : 0);
        }();
        limit = byDefault;
    }
    return limit;
}

// The first line of a small file, or empty when it cannot be read.
std::string FirstLineOf(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    if (in)
        std::getline(in, line);
    return line;
}

// The lowest memory.max from the group of the cgroup v2 line of selfCgroup up
// to the root; -1 when none sets a limit.
int64_t ControlGroupMemoryLimit(const std::string& selfCgroup, const std::string& cgroupRoot)
{
    std::ifstream in(selfCgroup);
    std::string line, group;
    bool found = false;
    // The cgroup v2 entry is the line starting with 0::, such as 0::/a/b, which gives the group
    // /a/b.
    while (std::getline(in, line))
        if (line.rfind("0::", 0) == 0) {
            group = line.substr(3);
            found = true;
            break;
        }
    // A group shown with /.. lies outside the visible tree, and following it would climb out of
    // cgroupRoot.
    if (!found || group.empty() || group[0] != '/' || group.find("/..") != std::string::npos)
        return -1;
    int64_t lowest = -1;
    // A limit on a group higher up binds as well, so /a/b is followed by /a and then by /.
    while (true) {
        const std::string text = FirstLineOf(cgroupRoot + (group == "/" ? "" : group) + "/memory.max");
        // "max" (or nothing there) means no limit at this level.
        if (!text.empty() && text != "max") {
            // strtoull reports overflow only through errno, which has to be cleared beforehand.
            errno = 0;
            char* end = nullptr;
            const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
            // A text that is not wholly a number, or one too large for int64_t, is passed over
            // like "max".
            if (errno == 0 && end != text.c_str() && *end == '\0' && value <= uint64_t(INT64_MAX) &&
                (lowest < 0 || int64_t(value) < lowest))
                lowest = int64_t(value);
        }
        if (group == "/")
            break;
        const size_t slash = group.rfind('/');
        // In "/a" the only slash is at 0, so the root itself comes next and ends the walk.
        group = slash == 0 ? "/" : group.substr(0, slash);
    }
    return lowest;
}

// Claims the bytes before they are allocated, so that all files and threads together stay under
// the limit. Each successful claim must be matched by one ReturnResident of the same size.
bool ReserveResident(int64_t bytes)
{
    const int64_t limit = ResidentLimit();
    int64_t held = g_residentBytes.load(std::memory_order_relaxed);
    // A failed exchange loads the current total into held, so the limit is tested afresh each
    // round.
    do {
        if (held + bytes > limit)
            return false;
    } while (!g_residentBytes.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
    return true;
}

void ReturnResident(int64_t bytes)
{
    g_residentBytes.fetch_sub(bytes, std::memory_order_relaxed);
}

} // namespace

// A negative value brings back the default, and 0 lets no further tile be kept. Lowering the limit
// does not drop tiles already in memory.
void CTileFile::SetResidentLimit(int64_t bytes)
{
    g_residentLimit.store(bytes, std::memory_order_relaxed);
}

// A quarter of the memory the process may use, which is the smaller of the physical memory and the
// control group's limit: 16 GB with a limit of 4 GB gives 1 GB. If one of the two is unknown the
// other counts alone; with neither the result is 0 and no tile is kept.
int64_t CTileFile::DefaultResidentLimit(int64_t physicalBytes, const std::string& selfCgroup,
                                        const std::string& cgroupRoot)
{
    int64_t usable = std::max<int64_t>(0, physicalBytes);
    const int64_t container = ControlGroupMemoryLimit(selfCgroup, cgroupRoot);
    if (container >= 0 && (usable == 0 || container < usable))
        usable = container;
    return usable / 4;
}

// A copy, once kept, stays until ForgetResidentTiles, so callers may rely on a true answer after
// this returns.
bool CTileFile::HasResident(int index) const
{
    return index >= 0 && size_t(index) < m_resident.size() &&
           m_resident[size_t(index)].load(std::memory_order_acquire) != nullptr;
}

namespace {
// Called by a waiter in EnterResident. It is a plain function object, so it may be changed only
// while no thread waits.
std::function<void(int)> g_residentWaitHook;
} // namespace

void CTileFile::SetResidentWaitHookForTests(std::function<void(int)> hook)
{
    g_residentWaitHook = std::move(hook);
}

// Uses are counted in one word per tile; a waiter polls, as uses last no
// longer than one pass over one tile.
bool CTileFile::EnterResident(int index, bool exclusive)
{
    // 0 means free, a positive number counts readers, and -1 means taken by one user. Uses do not
    // nest: whoever has taken the tile and enters again waits for itself until the deadline. The
    // index must be in range, as it is not tested here.
    std::atomic<int>& use = m_residentUse[size_t(index)];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLockTimeoutMs);
    for (int spins = 0;; ++spins) {
        int seen = use.load(std::memory_order_relaxed);
        // A taker needs the tile free; a reader only needs it not taken.
        if (exclusive ? seen == 0 : seen >= 0) {
            // A weak exchange may fail without cause or because another thread got in first; the
            // next round looks again.
            if (use.compare_exchange_weak(seen, exclusive ? -1 : seen + 1, std::memory_order_acquire,
                                          std::memory_order_relaxed))
                return true;
            continue;
        }
        // Short waits only give up the processor, 64 rounds long; after that the word is polled
        // every 50 microseconds until kLockTimeoutMs is over.
        if (spins < 64) {
            std::this_thread::yield();
            continue;
        }
        if (spins == 64 && g_residentWaitHook)
            g_residentWaitHook(index);
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

// The release ordering passes bits written under an exclusive use on to whoever enters next.
// exclusive must be what EnterResident was given, or the count goes wrong.
void CTileFile::LeaveResident(int index, bool exclusive)
{
    if (exclusive)
        m_residentUse[size_t(index)].store(0, std::memory_order_release);
    else
        m_residentUse[size_t(index)].fetch_sub(1, std::memory_order_release);
}

// Frees the kept copies without saving them, so GatherSpreadTiles has to run first if their bits
// matter, and pointers from TakeResidentTile are dead afterwards. Fresh arrays are then made for
// the current layout, or empty ones if the file is closed.
void CTileFile::ForgetResidentTiles()
{
    for (std::atomic<CImageTile*>& slot : m_resident)
        if (CImageTile* tile = slot.exchange(nullptr, std::memory_order_acq_rel)) {
            // Gives back exactly what was reserved, because ReadStoredTile accepts only a bitmap
            // of the record's size.
            if (const plat::Dib* bits = tile->GetBitmap())
                ReturnResident(int64_t(bits->GetBitsSize()));
            delete tile;
        }
    const int count = m_open ? std::max(0, m_grid.GetTileCount()) : 0;
    m_resident = std::vector<std::atomic<CImageTile*>>(size_t(count));
    m_residentUse = std::vector<std::atomic<int>>(size_t(count));
    m_residentColours.assign(size_t(count), 0);
}

// Lends the memory copy of a tile for editing in place, loading it at the first call. The caller
// has it exclusively until PutResidentTile, while the file keeps ownership. Null on a file not
// open for writing, a wait that timed out, a used-up limit or a failed read; the caller can then
// still go through ReadTile and RewriteTile.
CImageTile* CTileFile::TakeResidentTile(int index)
{
    if (!IsWritable() || index < 0 || size_t(index) >= m_resident.size() || !EnterResident(index, true))
        return nullptr;
    // Read ahead of the table itself: if the table changes in between, the old count is noted and
    // the next take refreshes the palette.
    const uint32_t colours = m_colourChanges.load(std::memory_order_relaxed);
    if (CImageTile* kept = m_resident[size_t(index)].load(std::memory_order_acquire)) {
        // Its colour table is the one the file had when it was last taken.
        if (m_residentColours[size_t(index)] != colours && GetColourTable() && kept->GetBitsPerPixel() == 8) {
            kept->SetPaletteFromTable(*GetColourTable());
            m_residentColours[size_t(index)] = colours;
        }
        return kept;
    }
    const CImageData* record = m_grid.GetRecordPtr(index);
    if (!record || record->size <= 0 || !ReserveResident(record->size)) {
        // Exits without a tile give up the exclusive use, or others would wait for a tile nobody
        // holds.
        LeaveResident(index, true);
        return nullptr;
    }
    auto* tile = new (std::nothrow) CImageTile;
    bool allocated = false;
    if (tile) {
        // Kept tiles are passed over whole, run after run.
        plat::LargePageBitsScope largePages;
        allocated = tile->Allocate(record->rect.Width(), record->rect.Height(), m_grid.GetBitsPerPixel(),
                                   GetColourTable(), 0);
    }
    // ReadStoredTile is used so that the copy starts from the newest stored bits, side file and
    // blank fill included. On failure the reservation goes back along with the use.
    if (!allocated || !ReadStoredTile(index, *tile)) {
        delete tile;
        ReturnResident(record->size);
        LeaveResident(index, true);
        return nullptr;
    }
    m_residentColours[size_t(index)] = colours;
    m_resident[size_t(index)].store(tile, std::memory_order_release);
    // The file's copy (or its blank) is older from now on. The tile is kept
    // first, so that a reader in between waits for it instead of reading the
    // file's unwritten hole as a tile of zeros.
    if (size_t(index) < m_blank.size())
        m_blank[size_t(index)].store(false, std::memory_order_release);
    return tile;
}

// Ends a take. The pointer must be the copy kept under its index, otherwise nothing is released.
// Each take is put back once, because the release sets the use word straight to 0.
bool CTileFile::PutResidentTile(const CImageTile* tile)
{
    const int index = tile ? tile->GetIndex() : -1;
    if (!HasResident(index) || m_resident[size_t(index)].load(std::memory_order_acquire) != tile)
        return false;
    LeaveResident(index, true);
    return true;
}

// Frees the tiles still taken and leaves the readers' counts alone, since the exchange replaces
// only -1.
void CTileFile::PutAllResidentTiles()
{
    for (std::atomic<int>& use : m_residentUse) {
        int taken = -1;
        use.compare_exchange_strong(taken, 0, std::memory_order_release, std::memory_order_relaxed);
    }
}

// Shrinks to fit both limits, keeping the proportions and not enlarging. 4000 x 3000 into 1000 x
// 600 first becomes 1000 x 750 at 0.25; that is still too high, so the height decides and gives
// 800 x 600 at 0.2. Fractions are cut off, so a very thin picture can end at 0, which the callers
// refuse.
void CTileFile::FitSize(int width, int height, int maxWidth, int maxHeight, int& outWidth, int& outHeight,
                        double& scale)
{
    scale = 1.0;
    outWidth = width;
    outHeight = height;
    if (maxWidth < width) {
        scale = double(maxWidth) / width;
        outWidth = maxWidth;
        outHeight = int(height * scale);
    }
    // Worked out from the original size again, so that the rounding of the first step does not
    // carry over.
    if (maxHeight < outHeight) {
        scale = double(maxHeight) / height;
        outHeight = maxHeight;
        outWidth = int(width * scale);
    }
}

// The per-tile copy loop shared by the whole-file operations: a new tile file
// at the target path, every target tile made by fill and appended in index order.
// The tiles go to a temporary file beside the target, which replaces it only
// when complete: a save that fails or is killed keeps the old file whole.
class CTileFile::TargetLoop {
public:
    template <typename FillFn>
    static bool Run(const std::string& path, bool syncTarget, int width, int height, int bitsPerPixel,
                    int tileWidth, int tileHeight, const std::vector<plat::COLORREF>* colours,
                    plat::IProgressNotification* progress, FillFn fill)
    {
        plat::FileReplacement save;
        if (!save.Begin(path, nullptr, true))
            return false;
        // The target file is closed by the time Fill returns, so Commit puts a finished file in
        // place.
        if (!Fill(save.GetTempPath(), width, height, bitsPerPixel, tileWidth, tileHeight, colours, progress,
                  fill)) {
            save.Abandon();
            return false;
        }
        return save.Commit(nullptr, syncTarget);
    }

private:
    template <typename FillFn>
    static bool Fill(const std::string& path, int width, int height, int bitsPerPixel, int tileWidth,
                     int tileHeight, const std::vector<plat::COLORREF>* colours,
                     plat::IProgressNotification* progress, FillFn fill)
    {
        CTileFile target;
        if (!target.Open(path, true))
            return false;
        target.ClearTiles();
        if (!target.SetLayout(width, height, bitsPerPixel, tileWidth, tileHeight)) {
            target.Close(false);
            return false;
        }
        if (bitsPerPixel == 8) {
            if (colours && !colours->empty())
                target.SetColourTable(*colours);
            else
                target.SetGreyColourTable();
        }
        // The slots must start null, as GetScratchTile allocates only into an empty one.
        TScratchTiles slots{};
        const int count = target.GetTileCount();
        int written = 0;
        bool ok = true;
        for (int i = 0; i < count; ++i) {
            CImageTile* tile = target.GetScratchTile(i, slots, bitsPerPixel, target.GetColourTable(), 0);
            if (!tile) {
                ok = false;
                break;
            }
            // Otherwise a scratch tile still carrying a number could pass in ReadTile as already
            // read. The rectangle is set beforehand because fill functions work out their source
            // area from it.
            tile->SetIndex(-1);
            tile->SetRect(target.GetTileRect(i));
            // A fill that fails costs one tile and not the copy: it is written as colour 0.
            if (!fill(*tile, i))
                tile->Fill(0);
            // Set again, since ReadTile inside fill puts the source's index and record rectangle
            // on the tile.
            tile->SetIndex(i);
            tile->SetRect(target.GetTileRect(i));
            // Record i must describe tile i; anything else ends the copy.
            if (target.WriteTile(*tile, false) != i) {
                ok = false;
                break;
            }
            ++written;
            Report(progress, double(written) / count);
            if (Cancelled(progress)) {
                ok = false;
                break;
            }
        }
        DeleteScratchTiles(slots);
        // The tiles were appended without an index, so it is written once here, and Close(false)
        // has nothing more to save.
        const bool indexWritten = target.WriteIndex();
        const bool closed = target.Close(false);
        // An image without tiles counts as a failure.
        return ok && written > 0 && indexWritten && closed;
    }
};

// Reads a source tile into its scratch slot; one that cannot be read is used
// filled with colour 0.
static CImageTile* SourceTile(CTileFile& file, int index, TScratchTiles& slots)
{
    // When neighbouring target tiles draw on the same source tile, it may still be in its slot,
    // and ReadTile then reads nothing.
    CImageTile* tile = file.GetScratchTile(index, slots, file.GetBitsPerPixel(), file.GetColourTable(), 0);
    if (!tile)
        return nullptr;
    if (!file.ReadTile(index, *tile)) {
        // The index is cleared so that the filled tile is not mistaken for a read one, and the
        // rectangle is set because the slot may still have another tile's.
        tile->SetIndex(-1);
        tile->Fill(0);
        tile->SetRect(file.GetTileRect(index));
    }
    return tile;
}

// Calls visit for each source tile touching area, row by row. The tile is a scratch one, good only
// during the call, as the next of its size class overwrites it. False for an area outside the
// image or when a tile cannot be had; earlier visits may have drawn by then.
template <typename Visit>
bool CTileFile::VisitSourceTiles(const plat::DibRect& area, TScratchTiles& slots, Visit visit)
{
    const plat::DibRect s = Intersect(area, {0, 0, m_grid.GetWidth(), m_grid.GetHeight()});
    if (s.IsEmpty())
        return false;
    const int tw = m_grid.GetTileWidth(), th = m_grid.GetTileHeight();
    // Right and bottom are exclusive, hence the - 1: with tiles of 100, the span 150 to 200
    // touches column 1 alone.
    for (int row = s.top / th; row <= (s.bottom - 1) / th; ++row)
        for (int column = s.left / tw; column <= (s.right - 1) / tw; ++column) {
            const int index = GetTileIndex(column, row);
            CImageTile* tile = SourceTile(*this, index, slots);
            if (!tile || !tile->GetBitmap())
                return false;
            visit(*tile);
        }
    return true;
}

// Source and target share one layout, so each tile is read straight into the target's tile of the
// same number. ReadTile also supplies side-file, blank and kept tiles, so the copy has the current
// bits even if they were not gathered yet.
bool CTileFile::CopyTo(const std::string& path, plat::IProgressNotification* progress)
{
    if (!m_open)
        return false;
    return TargetLoop::Run(path, m_syncTargets, m_grid.GetWidth(), m_grid.GetHeight(), m_grid.GetBitsPerPixel(),
                           m_grid.GetTileWidth(), m_grid.GetTileHeight(), m_grid.GetColourTable(), progress,
                           [&](CImageTile& tile, int index) { return ReadTile(index, tile); });
}

bool CTileFile::ConvertTo32Bit(const std::string& path, plat::IProgressNotification* progress)
{
    if (!m_open || m_grid.GetBitsPerPixel() != 8)
        return false;
    // The source needs slots of its own: a scratch tile keeps the depth it was allocated with, and
    // the target's have 32 bits.
    TScratchTiles source{};
    const bool ok =
        TargetLoop::Run(path, m_syncTargets, m_grid.GetWidth(), m_grid.GetHeight(), 32, m_grid.GetTileWidth(),
                        m_grid.GetTileHeight(), nullptr, progress, [&](CImageTile& tile, int index) {
                            CImageTile* s = SourceTile(*this, index, source);
                            return s && tile.CopyFromTile(*s);
                        });
    DeleteScratchTiles(source);
    return ok;
}

bool CTileFile::ConvertTo8Bit(const std::string& path, plat::IProgressNotification* progress)
{
    if (!m_open || m_grid.GetBitsPerPixel() != 32)
        return false;
    TScratchTiles source{};
    const bool ok =
        TargetLoop::Run(path, m_syncTargets, m_grid.GetWidth(), m_grid.GetHeight(), 8, m_grid.GetTileWidth(),
                        m_grid.GetTileHeight(), nullptr, progress, [&](CImageTile& tile, int index) {
                            CImageTile* s = SourceTile(*this, index, source);
                            if (!s)
                                return false;
                            const plat::Dib& from = *s->GetBitmap();
                            plat::Dib& to = *tile.GetBitmap();
                            for (int y = 0; y < to.GetHeight(); ++y) {
                                const uint8_t* in = from.GetLine(y);
                                uint8_t* out = to.GetLine(y);
                                // The third of a pixel's four bytes becomes the grey value, with
                                // no mixing of channels; the target has the grey table because no
                                // colours were passed to Run.
                                for (int x = 0; x < to.GetWidth(); ++x)
                                    out[x] = in[4 * x + 2];
                            }
                            tile.SetModified(true);
                            return true;
                        });
    DeleteScratchTiles(source);
    return ok;
}

// Works backwards from each target tile: the area it covers is mapped to the source rectangle s,
// the source tiles under s are visited, and the part p of each is drawn at its turned place.
// Target tiles have the default size whatever the source's is, so one may need several source
// tiles.
bool CTileFile::PlgCopyTo(const std::string& path, int mode, plat::IProgressNotification* progress)
{
    if (!m_open)
        return false;
    const int w = m_grid.GetWidth(), h = m_grid.GetHeight();
    const bool turned = mode == rotate90 || mode == rotate270;
    const int tw = turned ? h : w, th = turned ? w : h; // target size W' x H'
    TScratchTiles source{};
    const bool ok =
        TargetLoop::Run(path, m_syncTargets, tw, th, m_grid.GetBitsPerPixel(), kDefaultTileSize, kDefaultTileSize,
                        m_grid.GetColourTable(), progress, [&](CImageTile& tile, int) {
                            const plat::DibRect d = tile.GetRect();
                            plat::DibRect s;
                            switch (mode) {
                            case flipHorizontal:
                                s = {w - d.right, d.top, w - d.left, d.bottom};
                                break;
                            case flipVertical:
                                s = {d.left, h - d.bottom, d.right, h - d.top};
                                break;
                            case rotate90:
                                // Target pixel (X, Y) shows source (Y, h - 1 - X), with tw = h.
                                // For a 300 x 200 source, the target tile from 0,0 to 100,100
                                // takes 0,100 to 100,200: the lower left corner comes to the top
                                // left, a clockwise turn.
                                s = {d.top, tw - d.right, d.bottom, tw - d.left};
                                break;
                            case rotate180:
                                s = {tw - d.right, th - d.bottom, tw - d.left, th - d.top};
                                break;
                            default:
                                // The opposite quarter turn: target pixel (X, Y) shows source (w -
                                // 1 - Y, X), with th = w.
                                s = {th - d.bottom, d.left, th - d.top, d.right};
                                break;
                            }
                            plat::Dib& target = *tile.GetBitmap();
                            return VisitSourceTiles(s, source, [&](CImageTile& from) {
                                const plat::DibRect t = from.GetRect();
                                const plat::DibRect p = Intersect(s, t);
                                if (p.IsEmpty())
                                    return;
                                // Where the upper left, upper right and lower left corners of p
                                // land in the target image; these three points fix both turning
                                // and mirroring.
                                plat::DibPoint pts[3];
                                switch (mode) {
                                case flipHorizontal:
                                    pts[0] = {w - p.left - 1, p.top};
                                    pts[1] = {w - p.right - 1, p.top};
                                    pts[2] = {w - p.left - 1, p.bottom};
                                    break;
                                case flipVertical:
                                    pts[0] = {p.left, h - p.top - 1};
                                    pts[1] = {p.right, h - p.top - 1};
                                    pts[2] = {p.left, h - p.bottom - 1};
                                    break;
                                case rotate90:
                                    pts[0] = {tw - p.top, p.left};
                                    pts[1] = {tw - p.top, p.right};
                                    pts[2] = {tw - p.bottom, p.left};
                                    break;
                                case rotate180:
                                    pts[0] = {tw - p.left - 1, th - p.top - 1};
                                    pts[1] = {tw - p.right - 1, th - p.top - 1};
                                    pts[2] = {tw - p.left - 1, th - p.bottom - 1};
                                    break;
                                default:
                                    pts[0] = {p.top, th - p.left};
                                    pts[1] = {p.top, th - p.right};
                                    pts[2] = {p.bottom, th - p.left};
                                    break;
                                }
                                // From image coordinates to the tile's own, as its bitmap starts
                                // at the tile's corner.
                                for (plat::DibPoint& pt : pts) {
                                    pt.x -= d.left;
                                    pt.y -= d.top;
                                }
                                target.PlgBltFrom(*from.GetBitmap(), Offset(p, -t.left, -t.top), pts);
                            });
                        });
    DeleteScratchTiles(source);
    return ok;
}

bool CTileFile::Flip(const std::string& path, bool horizontal, plat::IProgressNotification* progress)
{
    return PlgCopyTo(path, horizontal ? flipHorizontal : flipVertical, progress);
}

bool CTileFile::Rotate(const std::string& path, int degrees, plat::IProgressNotification* progress)
{
    // Angles lie strictly between -360 and 360, so adding 360 once is enough: -90 becomes 270.
    if (degrees % 90 != 0 || degrees <= -360 || degrees >= 360)
        return false;
    // A negative angle turns the other way.
    if (degrees < 0)
        degrees += 360;
    switch (degrees) {
    case 0:
        return CopyTo(path, progress);
    case 90:
        return PlgCopyTo(path, rotate90, progress);
    case 180:
        return PlgCopyTo(path, rotate180, progress);
    default:
        return PlgCopyTo(path, rotate270, progress);
    }
}

// Builds a reduced copy within the limits; two limits of 0 mean a plain copy that keeps the
// source's tile size. Limits larger than the image give a copy at scale 1, in tiles of the default
// size.
bool CTileFile::Resize(const std::string& path, int maxWidth, int maxHeight,
                       plat::IProgressNotification* progress)
{
    if (!m_open)
        return false;
    if (maxWidth == 0 && maxHeight == 0)
        return CopyTo(path, progress);
    int width = 0, height = 0;
    double scale = 1.0;
    FitSize(m_grid.GetWidth(), m_grid.GetHeight(), maxWidth, maxHeight, width, height, scale);
    if (width <= 0 || height <= 0 || scale <= 0)
        return false;
    TScratchTiles source{};
    const bool ok =
        TargetLoop::Run(path, m_syncTargets, width, height, m_grid.GetBitsPerPixel(), kDefaultTileSize, kDefaultTileSize,
                        m_grid.GetColourTable(), progress, [&](CImageTile& tile, int) {
                            const plat::DibRect d = tile.GetRect();
                            // Back to source coordinates: at scale 0.25 a target span of 100 to
                            // 200 needs 400 to 800.
                            const plat::DibRect s{int(d.left / scale), int(d.top / scale),
                                                  int(d.right / scale), int(d.bottom / scale)};
                            plat::Dib& target = *tile.GetBitmap();
                            return VisitSourceTiles(s, source, [&](CImageTile& from) {
                                const plat::DibRect t = from.GetRect();
                                // The target part this source tile covers. A tile's right edge and
                                // its neighbour's left edge are cut to the same whole number, so
                                // neighbouring parts meet without gap or overlap.
                                const plat::DibRect part{std::max(d.left, int(t.left * scale)),
                                                         std::max(d.top, int(t.top * scale)),
                                                         std::min(int(t.right * scale), d.right),
                                                         std::min(int(t.bottom * scale), d.bottom)};
                                const plat::DibRect sourcePart = Intersect(s, t);
                                if (part.IsEmpty() || sourcePart.IsEmpty())
                                    return;
                                target.StretchFrom(*from.GetBitmap(), Offset(sourcePart, -t.left, -t.top),
                                                   Offset(part, -d.left, -d.top), plat::HALFTONE);
                            });
                        });
    DeleteScratchTiles(source);
    return ok;
}

// Makes an image filled with colour 0 and leaves it open for writing. With spread rewrites
// switched on beforehand, 8 and 32 bit images get only their records and index, and no tile bytes
// are written.
bool CTileFile::Create(const std::string& path, int width, int height, int bitsPerPixel,
                       const uint8_t* colourEntries, int colourCount, plat::IProgressNotification* progress)
{
    if (!Open(path, true))
        return false;
    // Open keeps an existing file's contents, so its old tiles are dropped here.
    ClearTiles();
    if (!SetLayout(width, height, bitsPerPixel, kDefaultTileSize, kDefaultTileSize) || GetTileCount() <= 0)
        return false;
    if (bitsPerPixel == 8) {
        if (colourEntries && colourCount > 0) {
            if (!SetColourTable(colourEntries, colourCount))
                return false;
        } else {
            SetGreyColourTable();
        }
    }
    TScratchTiles slots{};
    const int count = GetTileCount();
    bool ok = true;
    // A scratch file leaves its tiles' bytes unwritten (a hole in the file):
    // they are made in memory when read, and written out if it is ever kept.
    const bool sparse = m_spread && (bitsPerPixel == 8 || bitsPerPixel == 32);
    for (int i = 0; i < count && ok; ++i) {
        CImageTile* tile = GetScratchTile(i, slots, bitsPerPixel, GetColourTable(), 0);
        if (!tile) {
            ok = false;
            break;
        }
        tile->SetIndex(i);
        tile->SetRect(GetTileRect(i));
        // Records must be numbered in order from 0, or the rectangle set above would describe
        // another tile.
        ok = AppendTile(*tile, false, !sparse) == i;
        Report(progress, double(i + 1) / count);
        if (Cancelled(progress))
            ok = false;
    }
    // Every tile holds the fill now: reading one back can make it in memory.
    const CImageTile* first = slots[0] ? slots[0] : slots[1] ? slots[1] : slots[2] ? slots[2] : slots[3];
    // The scratch tiles were all made with one fill, so the first pixel of any of them stands for
    // every tile.
    const plat::Dib* bits = first ? first->GetBitmap() : nullptr;
    if (ok && bits && (bitsPerPixel == 8 || bitsPerPixel == 32) && bits->GetBitsPerPixel() == bitsPerPixel) {
        m_blankPixelBytes = bitsPerPixel / 8;
        std::memcpy(m_blankPixel, bits->GetLine(0), size_t(m_blankPixelBytes));
        m_blank = std::vector<std::atomic<bool>>(size_t(count));
        for (std::atomic<bool>& blank : m_blank)
            blank.store(true, std::memory_order_relaxed);
        m_sparseBlank = sparse;
    } else if (sparse) {
        // Holes whose fill is not remembered would read as plain zero bytes, so the creation
        // fails.
        ok = false;
    }
    DeleteScratchTiles(slots);
    // The index is written even after a failure or a cancel, and the result still reports it. For
    // a file of holes this write is what gives it its length.
    return WriteIndex() && ok;
}

// Decodes the whole picture into memory, shrinks it if a limit is given and appends it tile by
// tile. On success this object stays open on the new file.
bool CTileFile::ImportPicture(const std::string& sourcePath, const std::string& targetPath, int maxWidth,
                              int maxHeight, plat::IProgressNotification* progress)
{
    if (!Open(targetPath, true))
        return false;
    plat::Dib picture;
    try {
        // The decoder reports 0 to 1 and the tiles 1 to 2: the image view's progress adapter
        // gives a picture's load twice the room of a tile file's.
        picture = plat::PictureDecoder::DecodeFile(sourcePath, progress);
    } catch (const std::exception&) {
        return false;
    }
    // Tested ahead of ClearTiles, so an existing target still has its tiles when the picture is
    // refused. More than 16 pixels are needed each way.
    if (picture.GetWidth() <= 16 || picture.GetHeight() <= 16 || Cancelled(progress))
        return false;
    ClearTiles();
    int width = picture.GetWidth(), height = picture.GetHeight();
    double scale = 1.0;
    if (maxWidth > 0 || maxHeight > 0)
        FitSize(picture.GetWidth(), picture.GetHeight(), maxWidth, maxHeight, width, height, scale);
    if (width <= 0 || height <= 0)
        return false;
    const int bpp = picture.GetBitsPerPixel();
    if (!SetLayout(width, height, bpp, kDefaultTileSize, kDefaultTileSize))
        return false;
    std::vector<uint8_t> entries;
    // Four bytes an entry, in the order blue, green, red, alpha; the count passed on is in entries
    // and not in bytes.
    for (const plat::PaletteEntry& e : picture.GetPalette())
        entries.insert(entries.end(), {e.blue, e.green, e.red, e.alpha});
    if (picture.GetPaletteSize() > 0 && !SetColourTable(entries.data(), picture.GetPaletteSize()))
        return false;
    TScratchTiles slots{};
    const int count = GetTileCount();
    int written = 0;
    bool ok = true;
    for (int i = 0; i < count; ++i) {
        CImageTile* tile = GetScratchTile(i, slots, bpp, GetColourTable(), 0);
        if (!tile) {
            ok = false;
            break;
        }
        tile->SetIndex(i);
        tile->SetRect(GetTileRect(i));
        // A tile that cannot be made from the picture is written as colour 0 and the import goes
        // on.
        if (!tile->CopyFromPicture(picture, scale, 0, 0))
            tile->Fill(0);
        // Record number and tile number have to agree, as tiles are looked up by their number in
        // the layout.
        if (WriteTile(*tile, false) != i) {
            ok = false;
            break;
        }
        ++written;
        Report(progress, 1.0 + double(written) / count);
        if (Cancelled(progress)) {
            ok = false;
            break;
        }
    }
    DeleteScratchTiles(slots);
    if (!ok || written == 0)
        return false;
    if (!WriteIndex())
        return false;
    Report(progress, 2.0);
    return true;
}
