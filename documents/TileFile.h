#pragma once
// A raster image on disk cut into tiles: a 20-byte header, the raw bits of
// each tile's bitmap and, at the end, the index that says where every tile
// lies. Also the format of an image document's view and data images. Whole-
// file operations write a transformed copy to another path, replacing what
// was there only once the copy is complete.
#include "core/TimedLock.h"
#include "documents/TileGrid.h"
#include "platform/base/File.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CImageTile;

namespace plat {
class IProgressNotification;
}

// One scratch tile per size class (standard, right column, bottom row, corner).
using TScratchTiles = std::array<CImageTile*, 4>;
void DeleteScratchTiles(TScratchTiles& slots);

class CTileFile {
public:
    static constexpr int kDefaultTileSize = 512;
    static constexpr uint64_t kLockTimeoutMs = 5000;

    CTileFile();
    // An index that was changed and not yet written is written here, so that
    // appended tiles are never lost.
    ~CTileFile();
    CTileFile(const CTileFile&) = delete;
    CTileFile& operator=(const CTileFile&) = delete;
    // Tests: run once by a thread that found a kept tile taken, as it begins to wait for it, with the
    // tile's index.
    static void SetResidentWaitHookForTests(std::function<void(int)> hook);

    bool Open(const std::string& path, bool writable);
    bool Close(bool writeIndex);
    bool FlushIndex(bool onlyWhenModified = true);
    bool WriteIndex();
    void Reset();
    bool IsOpen() const { return m_open; }
    bool IsWritable() const { return m_open && m_writable; }
    bool IsModified() const { return m_modified; }
    const std::string& GetPath() const { return m_path; }
    const CTileGrid& GetGrid() const { return m_grid; }
    const TTileFileHeader& GetHeader() const { return m_header; }

    bool SetLayout(int width, int height, int bitsPerPixel, int tileWidth, int tileHeight);
    bool SetLayout(const CTileGrid& grid);
    bool ClearTiles();
    bool SetGreyColourTable();
    bool SetColourTable(const std::vector<plat::COLORREF>& values);
    bool SetColourTable(const CTileGrid& other);
    bool SetColourTable(const uint8_t* entries, int count);
    bool SetColourEntry(int index, const uint8_t entry[4]);
    void ClearColourTable();
    int GetColourCount() const { return m_grid.GetColourCount(); }
    const std::vector<plat::COLORREF>* GetColourTable() const { return m_grid.GetColourTable(); }
    bool GetColourEntry(int index, uint8_t entry[4]) const { return m_grid.GetColourEntry(index, entry); }
    bool GetColourTableRGBA(uint8_t* entries, int count) const
    {
        return m_grid.GetColourTableRGBA(entries, count);
    }

    TTileSize GetSize() const;
    int GetBitsPerPixel() const;
    int GetTileCount() const;
    int GetTileLineCount() const;
    TTileSize GetNominalTileSize() const;
    int GetTileColumn(int index) const;
    int GetTileRow(int index) const;
    int GetTileIndex(int column, int row) const;
    int GetTileIndexAt(int x, int y) const;
    plat::DibPoint GetTilePosition(int index) const;
    plat::DibRect GetTileRect(int index) const;
    TTileSize GetTileSize(int index) const;
    int GetTileWidth(int index) const { return GetTileSize(index).cx; }
    int GetTileHeight(int index) const { return GetTileSize(index).cy; }
    bool GetTileRecord(int index, CImageData& record) const;
    int GetNextTileIndex(int index, bool inIndexOrder) const;

    CImageTile* GetScratchTile(int index, TScratchTiles& slots, int bitsPerPixel,
                               const std::vector<plat::COLORREF>* colourTable,
                               plat::COLORREF fillColour) const;
    bool ReadTile(int index, CImageTile& tile);
    int WriteTile(CImageTile& tile, bool writeIndexNow);
    bool RewriteTile(const CImageTile& tile);
    // From now on every rewrite fails as on a full disk (or no longer does):
    // tests reach the callers' failure paths with it.
    static void SetRewritesFail(bool fail);
    // One pixel's bytes (1, 3 or 4) from where the tile's current bits lie,
    // without reading the whole tile; false when they cannot be had so, and
    // the caller reads the tile instead.
    bool ReadPixel(int index, int x, int y, uint8_t* out, int bytes);

    bool CopyTo(const std::string& path, plat::IProgressNotification* progress);
    bool ConvertTo32Bit(const std::string& path, plat::IProgressNotification* progress);
    bool ConvertTo8Bit(const std::string& path, plat::IProgressNotification* progress);
    bool Flip(const std::string& path, bool horizontal, plat::IProgressNotification* progress);
    bool Rotate(const std::string& path, int degrees, plat::IProgressNotification* progress);
    bool Resize(const std::string& path, int maxWidth, int maxHeight, plat::IProgressNotification* progress);
    // colourEntries: 256 four-byte entries blue, green, red, reserved, or null for grey.
    bool Create(const std::string& path, int width, int height, int bitsPerPixel,
                const uint8_t* colourEntries, int colourCount, plat::IProgressNotification* progress);
    // Progress runs from 0 to 2: 0 to 1 while the picture is decoded, 1 to 2 while it is tiled.
    bool ImportPicture(const std::string& sourcePath, const std::string& targetPath, int maxWidth,
                       int maxHeight, plat::IProgressNotification* progress);

    // Whole-file operations replace their target only once it is complete and,
    // unless turned off here for the program's own scratch files, on the disk.
    void SetSyncTargets(bool sync) { m_syncTargets = sync; }

    // For scratch files only. Rewritten tiles go to a few unnamed side files
    // in the same folder, spread by tile index, instead of back into this
    // file: a file takes one buffered write at a time, so workers rewriting
    // tiles side by side would otherwise queue on it. Reads and the whole-
    // file operations find them there; Close(true) moves them back first,
    // Close(false) drops them with the side files.
    void SetSpreadRewrites(bool spread);
    // Moves rewritten tiles back into this file (true when none are out).
    bool GatherSpreadTiles();

    // For scratch files only. A tile taken here is kept in memory and changed
    // where it lies: no copy in and no write back out, which for a pass over
    // the pixels costs more than the pass itself. The tile is the taker's
    // alone until it is put back (readers of its pixels wait); from its first
    // taking on its bits in memory are the tile's current bits, which reads,
    // rewrites, whole-file operations and Close(true) use, and they go when
    // the file is closed or laid out anew. Null when the tile cannot be kept
    // (a file only read, no room under the process's limit, a tile that
    // cannot be read): the caller copies the tile instead.
    CImageTile* TakeResidentTile(int index);
    // False for a tile that was not taken here.
    bool PutResidentTile(const CImageTile* tile);
    // Puts back every tile still taken, once its takers have ended.
    void PutAllResidentTiles();
    // The bytes all files of the process may keep in memory together; a
    // quarter of the memory the process may use unless set (negative: that
    // default).
    static void SetResidentLimit(int64_t bytes);
    // That default: a quarter of the physical memory, or of the memory limit
    // (memory.max) of the process's control group or any group above it when
    // that is lower. selfCgroup is the process's /proc/self/cgroup, cgroupRoot
    // where the cgroup file system is mounted.
    static int64_t DefaultResidentLimit(int64_t physicalBytes,
                                        const std::string& selfCgroup = "/proc/self/cgroup",
                                        const std::string& cgroupRoot = "/sys/fs/cgroup");

    // Target size of a shrink to fit the bounds; scale 1 when nothing shrinks.
    static void FitSize(int width, int height, int maxWidth, int maxHeight, int& outWidth, int& outHeight,
                        double& scale);

private:
    class TargetLoop;
    bool ReadHeaderAndIndex();
    bool WriteHeader();
    int AppendTile(CImageTile& tile, bool writeIndexNow, bool writeBits);
    bool ReadBits(int64_t offset, uint8_t* bits, size_t size);
    bool WriteBits(int64_t offset, const uint8_t* bits, size_t size);
    void OpenSideFiles();
    void CloseSideFiles();
    // The side file and place of a tile's bits, or false when it has none.
    bool SidePlace(int index, size_t size, int& fd, int64_t& offset) const;
    bool IsInSide(int index) const;
    bool ReadSideBits(int index, uint8_t* bits, size_t size) const;
    // The source tiles that meet an image rectangle, in rows.
    template <typename Visit>
    bool VisitSourceTiles(const plat::DibRect& area, TScratchTiles& slots, Visit visit);
    bool PlgCopyTo(const std::string& path, int mode, plat::IProgressNotification* progress);

    std::string m_path;
    plat::File m_file;
    CTimedLock m_lock;
    bool m_open = false;
    bool m_writable = false;
    bool m_modified = false;
    TTileFileHeader m_header;
    CTileGrid m_grid;
    bool m_syncTargets = true;
    // Tiles that still hold only what Create filled them with (the pixel
    // below, zero row padding) are made in memory instead of read back. Any
    // rewrite of a tile, a new layout or a closed file forgets them.
    std::vector<std::atomic<bool>> m_blank;
    uint8_t m_blankPixel[4] = {};
    int m_blankPixelBytes = 0;
    // Blank tiles have no bytes in the file yet (a scratch file's hole).
    bool m_sparseBlank = false;
    bool IsBlank(int index) const;
    void ForgetBlankTiles();
    void MakeBlankBits(uint8_t* bits, int stride, int width, int height) const;

    static constexpr int kSideFiles = 8;
    bool m_spread = false;
    std::array<int, kSideFiles> m_sideFiles{};
    int m_sideCount = 0;
    std::mutex m_sideMutex;
    std::atomic<bool> m_sideTried{false};
    // Per tile: its current bits are in its side file.
    std::vector<std::atomic<bool>> m_inSide;
    void ForgetSideTiles();

    // Per tile: its kept copy (null when none) and who uses it: 0 nobody, -1
    // its taker or a rewrite, n > 0 that many readers.
    std::vector<std::atomic<CImageTile*>> m_resident;
    std::vector<std::atomic<int>> m_residentUse;
    // Changes of the colour table, and per kept tile the count its own table
    // was made at (read and written by its taker only).
    std::atomic<uint32_t> m_colourChanges{0};
    std::vector<uint32_t> m_residentColours;
    bool HasResident(int index) const;
    // Waits (up to the lock time-out) for the use a reader or a writer needs.
    bool EnterResident(int index, bool exclusive);
    void LeaveResident(int index, bool exclusive);
    void ForgetResidentTiles();
    // ReadTile without looking for a kept copy.
    bool ReadStoredTile(int index, CImageTile& tile);

    // Read-only views of this file (slot 0) and the side files, for single
    // pixels: a cursor crossing the image would otherwise read a whole tile
    // for every tile it enters. A view is replaced by a larger one when its
    // file grew, and every view stays until DropMappings, so a pointer a
    // reader holds stays good.
    struct TReadMapping;
    const uint8_t* MappedRange(int slot, int fd, int64_t offset, size_t size);
    void DropMappings();
    std::mutex m_mapMutex;
    std::array<std::atomic<TReadMapping*>, 1 + kSideFiles> m_mapped{};
    std::vector<std::unique_ptr<TReadMapping>> m_mappings;
};
