#pragma once
// The disk-backed raster image: 8-bit indexed or 32-bit pixels of any size,
// kept in a temporary tile file of 512 x 512 tiles of which only a few are in
// memory at a time. Tiles are reached through caches: the default cache and
// one cache per worker thread.
#include "core/TimedLock.h"
#include "documents/TileFile.h"

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class CImageTile;

namespace plat {
class EmfSink;
class IProgressNotification;
} // namespace plat

struct TTiledImageCache {
    // Scratch slots per size class; a pinned tile may also be in the map.
    TScratchTiles pinned{};
    bool scope = false;
    std::unordered_map<int, CImageTile*> tiles;
    std::unordered_set<int> used;
};

// A square integer-kernel filter applied to a bitmap in place (the image
// processing subsystem's convolution filters implement this).
class ITiledImageFilter {
public:
    virtual ~ITiledImageFilter() = default;
    // The kernel's width in cells.
    virtual int GetKernelSize() const = 0;
    // Filters the bitmap into itself; throws plat::PictureException on failure.
    virtual void ApplyInPlace(plat::Dib& bitmap, plat::IProgressNotification* progress) = 0;
};

class CTiledImage {
public:
    static constexpr uint64_t kImageLockTimeoutMs = 30000;
    // Why a save, copy or whole-image change failed when an edit held in
    // memory could not reach the temporary file it would be read from.
    static constexpr const char* kUnwrittenChanges = "Could not write the image's changes to its temporary file";
    static constexpr uint64_t kTileLockTimeoutMs = 5000;

    explicit CTiledImage(const std::string& folder = std::string());
    ~CTiledImage();
    CTiledImage(const CTiledImage&) = delete;
    CTiledImage& operator=(const CTiledImage&) = delete;

    void SetFolder(const std::string& folder);
    const std::string& GetFolder() const { return m_folder; }
    bool Clear();
    bool MakeTemporaryFile();
    bool DeleteTemporaryFile();
    bool DeletePendingCopy();
    const std::string& GetTemporaryFilePath() const { return m_tempPath; }

    // colourEntries: 256 four-byte entries blue, green, red, reserved; null for grey.
    bool Create(int width, int height, int bitsPerPixel, const uint8_t* colourEntries = nullptr,
                int colourCount = 0, int unused = 0, plat::IProgressNotification* progress = nullptr);
    bool CreateLike(const CTiledImage* other, int unused = 0,
                    plat::IProgressNotification* progress = nullptr);
    bool CopyFrom(CTiledImage& other, plat::IProgressNotification* progress = nullptr);
    bool LoadFromFile(const std::string& path, int maxWidth = 0, int maxHeight = 0,
                      plat::IProgressNotification* progress = nullptr);
    // Tiles changed in a cache are written back first, so the copy holds them.
    // The copy replaces the file at the path only once it is complete and on
    // the disk; a failed or interrupted save leaves the old file whole.
    bool SaveTo(const std::string& path, plat::IProgressNotification* progress = nullptr);
    bool WriteTemporaryCopy(plat::IProgressNotification* progress = nullptr);
    bool AdoptTemporaryCopy(TTiledImageCache* cache = nullptr);
    const std::string& GetPendingCopyPath() const { return m_pendingPath; }
    const std::string& GetErrorText() const { return m_error; }

    bool Lock(uint64_t timeoutMs = kImageLockTimeoutMs) { return m_lock.Lock(timeoutMs, 5); }
    void Unlock() { m_lock.Unlock(); }

    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    TTileSize GetSize() const { return {m_width, m_height}; }
    int GetInitialWidth() const { return m_initialWidth; }
    int GetInitialHeight() const { return m_initialHeight; }
    TTileSize GetInitialSize() const { return {m_initialWidth, m_initialHeight}; }
    int GetBitsPerPixel() const { return m_bitsPerPixel; }
    bool HasFile() const { return m_file.IsOpen(); }
    const CTileFile& GetTileFile() const { return m_file; }
    int GetTileCount() const { return m_file.GetTileCount(); }
    plat::DibRect GetTileRect(int index) const { return m_file.GetTileRect(index); }
    plat::DibPoint GetTilePosition(int index) const { return m_file.GetTilePosition(index); }
    TTileSize GetTileSize(int index) const { return m_file.GetTileSize(index); }
    int GetTileWidth(int index) const { return m_file.GetTileWidth(index); }
    int GetTileHeight(int index) const { return m_file.GetTileHeight(index); }
    int GetTileColumn(int index) const { return m_file.GetTileColumn(index); }
    int GetTileRow(int index) const { return m_file.GetTileRow(index); }
    int GetTileIndex(int column, int row) const { return m_file.GetTileIndex(column, row); }
    int GetTileIndexAt(int x, int y) const { return m_file.GetTileIndexAt(x, y); }
    int GetTileLineCount() const { return m_file.GetTileLineCount(); }

    bool SetGreyColourTable();
    bool SetColourTable(const uint8_t* entries, TTiledImageCache* cache = nullptr);
    bool SetPaletteEntry(int index, const uint8_t entry[4], TTiledImageCache* cache = nullptr);
    bool CopyColourTableFrom(const CTiledImage& other);
    void ClearColourTable();
    int GetColourCount() const { return m_file.GetColourCount(); }
    bool GetColourTableRGBA(uint8_t* entries, int count) const
    {
        return m_file.GetColourTableRGBA(entries, count);
    }
    bool GetPaletteEntry(int index, uint8_t entry[4]) const { return m_file.GetColourEntry(index, entry); }

    CImageTile* GetTile(int index, bool inPlace = true, TTiledImageCache* cache = nullptr);
    // A tile kept in memory and changed where it lies, the caller's alone
    // until put back; null when the image cannot keep it (see CTileFile).
    CImageTile* TakeTileInPlace(int index) { return m_file.TakeResidentTile(index); }
    bool PutTileInPlace(const CImageTile* tile) { return m_file.PutResidentTile(tile); }
    void PutAllTilesInPlace() { m_file.PutAllResidentTiles(); }
    bool WriteTile(const CImageTile& tile) { return m_file.RewriteTile(tile); }
    CImageTile* GetFirstTile(bool inIndexOrder = true, bool inPlace = true,
                             TTiledImageCache* cache = nullptr);
    CImageTile* GetNextTile(bool inIndexOrder = true, bool inPlace = true, TTiledImageCache* cache = nullptr);

    TTiledImageCache* GetDefaultCache() { return &m_defaultCache; }
    // Both under the image lock.
    TTiledImageCache* GetThreadCache();
    void ReleaseThreadCache();
    bool BeginCacheScope(TTiledImageCache* cache = nullptr);
    void TouchTile(int index, TTiledImageCache* cache = nullptr);
    void UntouchTile(int index, TTiledImageCache* cache = nullptr);
    bool IsCacheScopeOpen(TTiledImageCache* cache = nullptr);
    bool EvictUnused(bool writeBack, bool keepInUse, TTiledImageCache* cache = nullptr);
    bool EndCacheScope(bool writeBack, bool keepInUse, TTiledImageCache* cache = nullptr);
    bool FlushTileCache(bool writeBack, bool keepInUse, TTiledImageCache* cache = nullptr);
    bool WriteBackCache(bool skipInUse, TTiledImageCache* cache = nullptr);
    void DiscardCache(TTiledImageCache* cache = nullptr);

    uint8_t GetPixel8(int x, int y, TTiledImageCache* cache = nullptr);
    bool SetPixel8(int x, int y, uint8_t value, TTiledImageCache* cache = nullptr);
    uint32_t GetPixel24(int x, int y, TTiledImageCache* cache = nullptr);
    bool SetPixel24(int x, int y, uint32_t value, TTiledImageCache* cache = nullptr);
    uint32_t GetPixelRGB(int x, int y, TTiledImageCache* cache = nullptr);
    bool SetPixelRGB(int x, int y, uint32_t value, TTiledImageCache* cache = nullptr);
    bool SetComponent(int x, int y, int component, uint8_t value, TTiledImageCache* cache = nullptr);

    bool Draw(const plat::DibRect& imageRect, plat::EmfSink* dc, const plat::DibRect& targetRect);
    bool DrawToBitmap(const plat::DibRect& imageRect, plat::Dib& bitmap, const plat::DibRect& targetRect);

    // Whole-image transformations (each swaps in a new temporary file).
    bool ConvertTo32Bit(plat::IProgressNotification* progress = nullptr);
    bool ConvertTo8Bit(plat::IProgressNotification* progress = nullptr);
    bool Flip(bool horizontal, plat::IProgressNotification* progress = nullptr);
    bool Resize(int maxWidth, int maxHeight, plat::IProgressNotification* progress = nullptr);
    bool Rotate(int degrees, plat::IProgressNotification* progress = nullptr);
    bool ApplyFilter(ITiledImageFilter* filter, plat::IProgressNotification* progress = nullptr);
    bool LoadTIFF(const std::string& path, bool invert = false, bool invertRed = false,
                  bool invertGreen = false, bool invertBlue = false,
                  plat::IProgressNotification* progress = nullptr);

private:
    TTiledImageCache* CacheOf(TTiledImageCache* cache) { return cache ? cache : &m_defaultCache; }
    // Writes every tile held in the default and the thread caches to the file.
    bool WriteBackAllCaches();
    // Writes a cached tile to the file; it then holds nothing unsaved.
    bool WriteBack(CImageTile& tile);
    // Drops the default and every thread cache without writing them back.
    void DiscardAllCaches();
    // Lets go the cache's slots whose tiles hold nothing but their file's bits.
    void ReleaseSavedTiles(TTiledImageCache* cache);
    // The tile holding the pixel, or null when the image's depth does not fit the access.
    CImageTile* PixelTile(bool depthFits, int x, int y, TTiledImageCache* cache);
    // A pixel of a tile the cache does not hold, read from the file alone.
    bool ReadUncachedPixel(int x, int y, TTiledImageCache* cache, uint8_t* out, int bytes);
    bool NewTemporaryPath(std::string& path);
    bool SwapIn(const std::string& newPath, bool takeSize);
    template <typename Operation>
    bool Transform(const char* failureFormat, Operation operation, bool takeSize);
    template <typename DrawPart>
    bool DrawWalk(const plat::DibRect& imageRect, const plat::DibRect& targetRect, DrawPart draw);
    void SetError(const std::string& text) { m_error = text; }

    std::string m_folder;
    CTimedLock m_lock;
    std::string m_tempPath;
    std::string m_pendingPath;
    CTileFile m_file;
    int m_initialWidth = 0, m_initialHeight = 0;
    int m_width = 0, m_height = 0;
    int m_bitsPerPixel = 0;
    TTiledImageCache m_defaultCache;
    std::unordered_map<std::thread::id, std::unique_ptr<TTiledImageCache>> m_threadCaches;
    int m_walkPosition = -1;
    std::string m_error;
};
