/*
 * Keeps a raster image in a temporary tile file and serves its tiles and pixels through caches,
 * each with one pinned slot per size class and a map of tiles displaced from those slots. GetTile
 * fills a slot from the file; edits stay in the tile object until WriteBack rewrites it, so
 * copying the image out starts with WriteBackAllCaches. An open cache scope keeps displaced tiles
 * in the map until they are evicted, while outside a scope a changed tile is written before its
 * slot is reused. WriteTemporaryCopy and then AdoptTemporaryCopy replace the file under a live
 * image.
 */
#include "documents/TiledImage.h"

#include "core/ErrorText.h"
#include "core/Path.h"
#include "documents/ImageTile.h"
#include "platform/base/ByteOrder.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "platform/base/PictureProgress.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <strings.h>

namespace {

// A reason such as "No space left on device" becomes " - No space left on device"; an empty one
// adds nothing, so the message does not end in a bare dash.
std::string SystemErrorSuffix(const std::string& reason)
{
    return reason.empty() ? std::string() : " - " + reason;
}

// The same object may sit in a slot and in the map, so loops over the map ask here before they
// delete or write a tile; otherwise it would be handled twice.
bool IsPinned(const TTiledImageCache& cache, const CImageTile* tile)
{
    return std::find(cache.pinned.begin(), cache.pinned.end(), tile) != cache.pinned.end();
}

// When the tile's lock was not obtained, inUse and modified stay false without having been read,
// so locked has to be tested along with them.
struct TileState {
    bool locked = false;
    bool inUse = false;
    bool modified = false;
};

// The tile's lock is held only while the flags are read, so the result is a snapshot.
TileState ReadTileState(CImageTile* tile)
{
    TileState state;
    state.locked = tile->Lock(CTiledImage::kTileLockTimeoutMs);
    if (state.locked) {
        state.inUse = tile->IsInUse();
        state.modified = tile->IsModified();
        tile->Unlock();
    }
    return state;
}

} // namespace

CTiledImage::CTiledImage(const std::string& folder)
{
    SetFolder(folder);
    // Its own file and the copies it swaps in are scratch, gone after a crash
    // anyway; only SaveTo writes a file that must reach the disk.
    m_file.SetSyncTargets(false);
    m_file.SetSpreadRewrites(true);
}

CTiledImage::~CTiledImage()
{
    // Cached edits are dropped, not written, and the temporary file goes with them; what should
    // outlive the object must have been stored with SaveTo.
    Clear();
    DiscardCache(&m_defaultCache);
}

void CTiledImage::SetFolder(const std::string& folder)
{
    // An empty folder keeps the one already set and falls back to the system's temporary folder
    // only when there is none. Files already made stay where they are.
    if (!folder.empty())
        m_folder = folder;
    else if (m_folder.empty())
        m_folder = plat::GetTempFolder();
}

// The path is forgotten whether or not the removal succeeds, so a file that is already gone is no
// error. Callers close m_file first.
bool CTiledImage::DeleteTemporaryFile()
{
    if (!m_tempPath.empty())
        std::remove(m_tempPath.c_str());
    m_tempPath.clear();
    return true;
}

// A pending copy lives from WriteTemporaryCopy to AdoptTemporaryCopy, which empties m_pendingPath
// so that this cannot remove the file then in use.
bool CTiledImage::DeletePendingCopy()
{
    if (!m_pendingPath.empty())
        std::remove(m_pendingPath.c_str());
    m_pendingPath.clear();
    return true;
}

// Closes the file before removing it and discards the caches without write-back, so no tile is
// sent to a closed file. The folder and the error text are left alone, which lets failure paths
// keep their message.
bool CTiledImage::Clear()
{
    m_walkPosition = -1;
    m_width = m_height = m_bitsPerPixel = 0;
    m_initialWidth = m_initialHeight = 0;
    m_file.Close(false);
    DeleteTemporaryFile();
    DiscardAllCaches();
    DeletePendingCopy();
    return true;
}

void CTiledImage::DiscardAllCaches()
{
    DiscardCache(&m_defaultCache);
    if (Lock(kImageLockTimeoutMs)) {
        // The map of thread caches is shared, hence the image lock. Each cache is discarded before
        // the map is cleared because it holds plain pointers, and destroying it would not free its
        // tiles.
        for (auto& entry : m_threadCaches)
            DiscardCache(entry.second.get());
        m_threadCaches.clear();
        Unlock();
    }
}

bool CTiledImage::NewTemporaryPath(std::string& path)
{
    // Reset so that a value left by an earlier call is not reported as the reason for this
    // failure.
    errno = 0;
    if (plat::MakeTempFile(m_folder, "TIM", path))
        return true;
    // Fetched before the message is put together, since the calls made for that could change the
    // system's error value.
    const std::string reason = GetLastErrorText();
    SetError(plat::Format("Could not create temporary file in \"%s\"", m_folder.c_str()) +
             SystemErrorSuffix(reason));
    // An empty path is how the delete and adopt routines recognise that there is no file.
    path.clear();
    return false;
}

bool CTiledImage::MakeTemporaryFile()
{
    return NewTemporaryPath(m_tempPath);
}

bool CTiledImage::Create(int width, int height, int bitsPerPixel, const uint8_t* colourEntries,
                         int colourCount, int, plat::IProgressNotification* progress)
{
    m_error.clear();
    Clear();
    if (!MakeTemporaryFile())
        return false;
    if (!m_file.Create(m_tempPath, width, height, bitsPerPixel, colourEntries,
                       colourEntries ? colourCount : 0, progress)) {
        // The text is built before Clear, which empties m_tempPath.
        SetError(plat::Format("Could not create temporary file \"%s\"", m_tempPath.c_str()));
        const std::string error = m_error;
        Clear();
        m_error = error;
        return false;
    }
    m_initialWidth = m_width = width;
    m_initialHeight = m_height = height;
    // Read back from the file, so the image reports the depth the file really has, not the one
    // asked for.
    m_bitsPerPixel = m_file.GetBitsPerPixel();
    return true;
}

// Takes over size, depth and colour table but no pixels. A null source just empties this image and
// counts as success.
bool CTiledImage::CreateLike(const CTiledImage* other, int unused, plat::IProgressNotification* progress)
{
    if (!other) {
        Clear();
        return true;
    }
    std::vector<uint8_t> entries;
    if (other->GetColourCount() > 0) {
        // Four bytes per entry, so a table of 256 colours takes 1024 bytes.
        entries.resize(size_t(other->GetColourCount()) * 4);
        other->GetColourTableRGBA(entries.data(), other->GetColourCount());
    }
    return Create(other->GetWidth(), other->GetHeight(), other->GetBitsPerPixel(),
                  entries.empty() ? nullptr : entries.data(), other->GetColourCount(), unused, progress);
}

// Reuses the present temporary path if there is one. On failure the image ends up empty, with the
// reason in m_error.
bool CTiledImage::CopyFrom(CTiledImage& other, plat::IProgressNotification* progress)
{
    m_error.clear();
    auto fail = [this](const std::string& text) {
        Clear();
        m_error = text;
        return false;
    };
    if (m_file.IsOpen() && !m_file.Close(false))
        return fail("Could not close temporary file");
    // These tiles belong to the old contents; they go unwritten, as their file is already closed.
    DiscardCache(&m_defaultCache);
    if (m_tempPath.empty() && !MakeTemporaryFile())
        return fail(m_error);
    // CopyTo works from the other image's file, so edits still held in its caches have to reach
    // that file first.
    if (!other.WriteBackAllCaches())
        return fail(kUnwrittenChanges);
    if (!other.m_file.CopyTo(m_tempPath, progress))
        return fail(plat::Format("Could not copy to temporary file \"%s\"", m_tempPath.c_str()));
    if (!m_file.Open(m_tempPath, true))
        return fail(plat::Format("Could not open temporary file \"%s\"", m_tempPath.c_str()));
    // The size copied also becomes the initial size; the other image's own initial size is not
    // carried over.
    m_width = m_initialWidth = m_file.GetSize().cx;
    m_height = m_initialHeight = m_file.GetSize().cy;
    m_bitsPerPixel = m_file.GetBitsPerPixel();
    m_walkPosition = -1;
    return true;
}

// Tile files, known by their extension in either case, are copied or resized directly into the
// temporary file; anything else goes through ImportPicture. The source file is only read.
bool CTiledImage::LoadFromFile(const std::string& path, int maxWidth, int maxHeight,
                               plat::IProgressNotification* progress)
{
    m_error.clear();
    Clear();
    if (!MakeTemporaryFile())
        return false;
    auto fail = [this](const std::string& text) {
        Clear();
        m_error = text;
        return false;
    };
    std::string name, extension;
    GetFileName(path, name);
    if (!GetFileExtension(name, extension, 1, true))
        return fail("Could not extract file extension");
    // Only the tile file branch fills these, with the source's size before any reduction, so
    // GetInitialSize can differ from GetSize. They stay 0 for an imported picture.
    int initialWidth = 0, initialHeight = 0;
    if (strcasecmp(extension.c_str(), ".itd") == 0 || strcasecmp(extension.c_str(), ".iti") == 0) {
        CTileFile source;
        source.SetSyncTargets(false);
        if (!source.Open(path, false))
            return fail("Could not open original file");
        initialWidth = source.GetSize().cx;
        initialHeight = source.GetSize().cy;
        // One limit other than zero is enough to resize; with both zero the file is copied as it
        // is.
        if (maxWidth != 0 || maxHeight != 0) {
            if (!source.Resize(m_tempPath, maxWidth, maxHeight, progress))
                return fail(
                    plat::Format("Could not resize and copy to temporary file \"%s\"", m_tempPath.c_str()));
        } else if (!source.CopyTo(m_tempPath, progress)) {
            return fail(plat::Format("Could not copy to temporary file \"%s\"", m_tempPath.c_str()));
        }
        source.Close(false);
        if (!m_file.Open(m_tempPath, true))
            return fail(plat::Format("Could not open temporary file \"%s\"", m_tempPath.c_str()));
        if (progress)
            progress->OnProgress(1.0);
    } else if (!m_file.ImportPicture(path, m_tempPath, maxWidth, maxHeight, progress)) {
        return fail("Could not convert bitmap file");
    }
    m_width = m_file.GetSize().cx;
    m_height = m_file.GetSize().cy;
    m_bitsPerPixel = m_file.GetBitsPerPixel();
    m_initialWidth = initialWidth;
    m_initialHeight = initialHeight;
    m_walkPosition = -1;
    return true;
}

bool CTiledImage::WriteBackAllCaches()
{
    if (!m_file.IsWritable())
        return false;
    bool ok = WriteBackCache(true, &m_defaultCache);
    if (Lock(kImageLockTimeoutMs)) {
        // The call stands to the left of && so that a failure in one cache does not keep the
        // remaining ones from being written.
        for (auto& entry : m_threadCaches)
            ok = WriteBackCache(true, entry.second.get()) && ok;
        Unlock();
    }
    return ok;
}

bool CTiledImage::SaveTo(const std::string& path, plat::IProgressNotification* progress)
{
    m_error.clear();
    if (!WriteBackAllCaches()) {
        m_error = kUnwrittenChanges;
        return false;
    }
    // Syncing is switched on for this one copy and off again on success and failure alike, so
    // later scratch files do not pay for it.
    m_file.SetSyncTargets(true);
    errno = 0;
    const bool ok = m_file.CopyTo(path, progress);
    // Taken before the next calls, which might overwrite the system's error value.
    const std::string reason = ok ? std::string() : GetLastErrorText();
    m_file.SetSyncTargets(false);
    // The document's save shows this text as the reason its tile file was not written.
    if (!ok)
        SetError(plat::Format("Could not copy to \"%s\"", path.c_str()) + SystemErrorSuffix(reason));
    return ok;
}

// Writes the image to a second temporary file while m_file stays open and in use; nothing changes
// for readers until AdoptTemporaryCopy. An older pending copy is removed first, so there is at
// most one.
bool CTiledImage::WriteTemporaryCopy(plat::IProgressNotification* progress)
{
    DeletePendingCopy();
    if (!WriteBackAllCaches()) {
        SetError(kUnwrittenChanges);
        return false;
    }
    if (!NewTemporaryPath(m_pendingPath))
        return false;
    if (!m_file.CopyTo(m_pendingPath, progress)) {
        DeletePendingCopy();
        return false;
    }
    return true;
}

bool CTiledImage::AdoptTemporaryCopy(TTiledImageCache* cache)
{
    // Without a pending copy the image is left untouched.
    if (m_pendingPath.empty())
        return false;
    m_file.Close(false);
    DeleteTemporaryFile();
    // These tiles show the old file's contents; dropping them unwritten keeps them out of the new
    // file.
    DiscardCache(CacheOf(cache));
    m_tempPath = m_pendingPath;
    m_pendingPath.clear();
    // The old file is already deleted, so there is nothing to return to and the image becomes
    // empty.
    if (!m_file.Open(m_tempPath, true)) {
        Clear();
        return false;
    }
    // The initial size is not updated here, so it still tells the size from before the swap.
    m_width = m_file.GetSize().cx;
    m_height = m_file.GetSize().cy;
    m_bitsPerPixel = m_file.GetBitsPerPixel();
    m_walkPosition = -1;
    return true;
}

bool CTiledImage::SetGreyColourTable()
{
    return m_file.SetGreyColourTable();
}

// The entries must cover 256 * 4 = 1024 bytes, as the whole table is read whatever the image uses.
bool CTiledImage::SetColourTable(const uint8_t* entries, TTiledImageCache* cache)
{
    if (!m_file.SetColourTable(entries, 256))
        return false;
    // Pinned tiles carry a palette of their own and would otherwise go on showing the old colours.
    // Entry 200 is read from byte 800.
    for (CImageTile* tile : CacheOf(cache)->pinned)
        if (tile)
            for (int i = 0; i < 256; ++i)
                tile->SetPaletteEntry(i, entries + 4 * i);
    return true;
}

bool CTiledImage::SetPaletteEntry(int index, const uint8_t entry[4], TTiledImageCache* cache)
{
    // The file decides first; if it refuses the entry, the tiles keep their old colour and still
    // agree with it.
    if (!m_file.SetColourEntry(index, entry))
        return false;
    for (CImageTile* tile : CacheOf(cache)->pinned)
        if (tile)
            tile->SetPaletteEntry(index, entry);
    return true;
}

bool CTiledImage::CopyColourTableFrom(const CTiledImage& other)
{
    // SetColourTable reads exactly 256 entries, so a shorter table cannot be passed on.
    if (other.GetColourCount() != 256)
        return false;
    std::vector<uint8_t> entries(256 * 4);
    other.GetColourTableRGBA(entries.data(), 256);
    return SetColourTable(entries.data());
}

void CTiledImage::ClearColourTable()
{
    m_file.ClearColourTable();
}

// One object per tile index among the pinned slots and the map: a tile that
// a cache already holds is handed out again, never read into a second object.
CImageTile* CTiledImage::GetTile(int index, bool, TTiledImageCache* cache)
{
    TTiledImageCache& c = *CacheOf(cache);
    // The size class doubles as the slot number in pinned; -1 marks an index outside the grid.
    const int sizeClass = m_file.GetGrid().GetSizeClass(index);
    if (!m_file.IsOpen() || sizeClass < 0)
        return nullptr;
    CImageTile* tile = m_file.GetScratchTile(index, c.pinned, m_bitsPerPixel, m_file.GetColourTable(), 0);
    CImageTile* result = nullptr;
    // The slot's object still stands for another tile, or for none when its index is -1, and must
    // be dealt with before it is filled.
    if (tile && tile->GetIndex() != index) {
        auto found = c.tiles.find(index);
        CImageTile* held = found != c.tiles.end() ? found->second : nullptr;
        // Example with two standard tiles in a scope: with 3 pinned, asking for 7 puts 3 into the
        // map, empties the slot and gets a new object for 7. Asking for 3 again puts 7 into the
        // map and pins the held 3, edits included.
        if (c.scope) {
            // The displaced tile stays in the map until it is evicted.
            if (tile->GetIndex() >= 0)
                c.tiles.emplace(tile->GetIndex(), tile);
            if (held) {
                c.pinned[size_t(sizeClass)] = held;
                tile = held;
            } else if (tile->GetIndex() >= 0) {
                // The map now owns the displaced object, so the slot is emptied to make
                // GetScratchTile supply another instead of reusing it.
                c.pinned[size_t(sizeClass)] = nullptr;
                tile = m_file.GetScratchTile(index, c.pinned, m_bitsPerPixel, m_file.GetColourTable(), 0);
            }
        } else if (held) {
            // Left by a scope that has ended; it may hold changes the file lacks.
            tile = held;
        } else if (tile->GetIndex() >= 0) {
            // The slot is about to take another tile: what was written into
            // the one it holds goes to the file first, or it would be lost.
            if (tile->HasUnsavedChanges()) {
                // On failure the changed tile stays in its slot, so the edit survives and the
                // write can be tried again.
                if (!WriteBack(*tile)) {
                    SetError(plat::Format("Could not write tile %d to \"%s\"", tile->GetIndex(),
                                          m_tempPath.c_str()));
                    return nullptr;
                }
            }
            // A map entry for this same object would point to the wrong tile once the object is
            // refilled. An entry that holds a different object is left alone.
            auto own = c.tiles.find(tile->GetIndex());
            if (own != c.tiles.end() && own->second == tile)
                c.tiles.erase(own);
        }
    }
    if (tile) {
        // After a failed read the index becomes -1, so later calls do not take whatever the object
        // holds for a valid tile.
        if (m_file.ReadTile(index, *tile))
            result = tile;
        else
            tile->SetIndex(-1);
    }
    // Being asked for is what protects a tile from EvictUnused during the scope.
    if (c.scope)
        c.used.insert(index);
    return result;
}

// The walk position belongs to the image and not to a cache, so two walks cannot be interleaved,
// even with different caches.
CImageTile* CTiledImage::GetFirstTile(bool inIndexOrder, bool inPlace, TTiledImageCache* cache)
{
    m_walkPosition = 0;
    return GetNextTile(inIndexOrder, inPlace, cache);
}

CImageTile* CTiledImage::GetNextTile(bool inIndexOrder, bool inPlace, TTiledImageCache* cache)
{
    if (m_walkPosition < 0 || m_walkPosition >= GetTileCount())
        return nullptr;
    const int index = m_walkPosition;
    // Moved on before the tile is fetched, so a tile that cannot be read does not hold up the
    // walk. A null result can therefore mean a failed read as well as the end.
    m_walkPosition = m_file.GetNextTileIndex(index, inIndexOrder);
    return GetTile(index, inPlace, cache);
}

// The map holds the cache by pointer, so the address returned stays valid while other threads add
// theirs, until ReleaseThreadCache or a discard of all caches.
TTiledImageCache* CTiledImage::GetThreadCache()
{
    std::unique_ptr<TTiledImageCache>& cache = m_threadCaches[std::this_thread::get_id()];
    if (!cache)
        cache = std::make_unique<TTiledImageCache>();
    return cache.get();
}

// Drops the calling thread's tiles without writing them; edits worth keeping need WriteBackCache
// or FlushTileCache beforehand.
void CTiledImage::ReleaseThreadCache()
{
    auto found = m_threadCaches.find(std::this_thread::get_id());
    if (found == m_threadCaches.end())
        return;
    DiscardCache(found->second.get());
    m_threadCaches.erase(found);
}

// Scopes do not nest: a second call changes nothing, and a single successful EndCacheScope closes
// the scope.
bool CTiledImage::BeginCacheScope(TTiledImageCache* cache)
{
    TTiledImageCache& c = *CacheOf(cache);
    if (!c.scope) {
        c.used.clear();
        c.scope = true;
    }
    return true;
}

// Protects a tile from eviction without loading it. Outside a scope this does nothing.
void CTiledImage::TouchTile(int index, TTiledImageCache* cache)
{
    TTiledImageCache& c = *CacheOf(cache);
    if (c.scope && index >= 0 && index < GetTileCount())
        c.used.insert(index);
}

// Makes the tile a candidate for the next EvictUnused; it is not released here.
void CTiledImage::UntouchTile(int index, TTiledImageCache* cache)
{
    TTiledImageCache& c = *CacheOf(cache);
    if (c.scope && index >= 0 && index < GetTileCount())
        c.used.erase(index);
}

bool CTiledImage::IsCacheScopeOpen(TTiledImageCache* cache)
{
    return CacheOf(cache)->scope;
}

// Lets go the map's tiles that were not asked for during the scope. The set of used indices is not
// reset, so one request protects a tile until the scope ends or UntouchTile is called. False means
// no open scope or a failed write.
bool CTiledImage::EvictUnused(bool writeBack, bool keepInUse, TTiledImageCache* cache)
{
    TTiledImageCache& c = *CacheOf(cache);
    if (!c.scope)
        return false;
    bool ok = true;
    for (auto it = c.tiles.begin(); it != c.tiles.end();) {
        CImageTile* tile = it->second;
        if (!tile) {
            it = c.tiles.erase(it);
            continue;
        }
        const TileState state = ReadTileState(tile);
        // With keepInUse, a tile whose lock could not be had counts as in use, since its state is
        // unknown.
        if ((keepInUse && (state.inUse || !state.locked)) || c.used.count(it->first)) {
            ++it;
            continue;
        }
        // A pinned tile loses only its map entry here; the object belongs to its slot and is
        // written, if need be, by the loop below.
        if (!IsPinned(c, tile)) {
            if (writeBack && state.modified && !WriteBack(*tile))
                ok = false;
            delete tile;
        }
        it = c.tiles.erase(it);
    }
    // The slots keep their tiles after the write; only the file catches up.
    if (writeBack)
        for (CImageTile* tile : c.pinned) {
            if (!tile || tile->GetIndex() < 0 || c.used.count(tile->GetIndex()))
                continue;
            const TileState state = ReadTileState(tile);
            if (!state.locked || (keepInUse && state.inUse) || !state.modified)
                continue;
            if (!WriteBack(*tile))
                ok = false;
        }
    return ok;
}

// After a failed write the scope stays open, so the caller can try again. Tiles used in the scope
// remain in the map, where GetTile still finds them. True is also returned when no scope was open.
bool CTiledImage::EndCacheScope(bool writeBack, bool keepInUse, TTiledImageCache* cache)
{
    TTiledImageCache& c = *CacheOf(cache);
    if (c.scope && EvictUnused(writeBack, keepInUse, &c))
        c.scope = false;
    return !c.scope;
}

// Unlike EvictUnused this works without a scope, takes no account of which tiles were used, and
// ends the scope even when a write failed.
bool CTiledImage::FlushTileCache(bool writeBack, bool keepInUse, TTiledImageCache* cache)
{
    TTiledImageCache& c = *CacheOf(cache);
    bool ok = true;
    for (auto it = c.tiles.begin(); it != c.tiles.end();) {
        CImageTile* tile = it->second;
        if (!tile) {
            it = c.tiles.erase(it);
            continue;
        }
        const TileState state = ReadTileState(tile);
        if (keepInUse && (state.inUse || !state.locked)) {
            ++it;
            continue;
        }
        if (!IsPinned(c, tile)) {
            if (writeBack && state.modified && !WriteBack(*tile))
                ok = false;
            delete tile;
        }
        // Has to come before the map entry is erased, because the iterator supplies the index.
        c.used.erase(it->first);
        it = c.tiles.erase(it);
    }
    if (writeBack)
        for (CImageTile* tile : c.pinned) {
            if (!tile || tile->GetIndex() < 0)
                continue;
            const TileState state = ReadTileState(tile);
            if (!state.locked || (keepInUse && state.inUse) || !state.modified)
                continue;
            if (!WriteBack(*tile))
                ok = false;
        }
    c.scope = false;
    return ok;
}

// Brings the file up to date without releasing a tile. Tiles that are skipped, because they are
// busy or cannot be locked, do not turn the result false; only a failed write does.
bool CTiledImage::WriteBackCache(bool skipInUse, TTiledImageCache* cache)
{
    TTiledImageCache& c = *CacheOf(cache);
    bool ok = true;
    auto writeOne = [&](CImageTile* tile) {
        if (!tile || tile->GetIndex() < 0)
            return;
        const TileState state = ReadTileState(tile);
        if (!state.locked || (skipInUse && state.inUse) || !state.modified)
            return;
        if (!WriteBack(*tile))
            ok = false;
    };
    // Pinned tiles are left to the second loop, so one that is also in the map is not written
    // twice.
    for (auto& entry : c.tiles)
        if (!IsPinned(c, entry.second))
            writeOne(entry.second);
    for (CImageTile* tile : c.pinned)
        writeOne(tile);
    return ok;
}

// A held tile counts as modified from its allocation on, so every write-back
// (a save's first step) copies it again, into the file's side files: tiles
// only read are let go instead, their memory kept for the next read.
void CTiledImage::ReleaseSavedTiles(TTiledImageCache* cache)
{
    TTiledImageCache& c = *CacheOf(cache);
    for (CImageTile* tile : c.pinned) {
        if (!tile || tile->GetIndex() < 0)
            continue;
        // One the map still holds is in another's hands.
        const auto held = c.tiles.find(tile->GetIndex());
        if (held != c.tiles.end() && held->second == tile)
            continue;
        if (!tile->Lock(kTileLockTimeoutMs))
            continue;
        // Tested and reset under the tile's lock. With index -1, GetTile can refill the object
        // without writing it back or moving it to the map.
        if (!tile->IsInUse() && !tile->HasUnsavedChanges())
            tile->SetIndex(-1);
        tile->Unlock();
    }
}

// The tile is marked saved only after the file took it, so a failed write leaves its changes
// pending.
bool CTiledImage::WriteBack(CImageTile& tile)
{
    if (!m_file.RewriteTile(tile))
        return false;
    tile.MarkSaved();
    return true;
}

void CTiledImage::DiscardCache(TTiledImageCache* cache)
{
    TTiledImageCache& c = *CacheOf(cache);
    FlushTileCache(false, false, &c);
    // Tiles another thread kept locked stay in the map; they go now.
    for (auto& entry : c.tiles)
        if (!IsPinned(c, entry.second))
            delete entry.second;
    c.tiles.clear();
    c.used.clear();
    // Comes last because the loop above compares the map's tiles with these pointers to avoid
    // deleting one twice.
    DeleteScratchTiles(c.pinned);
}

// A depth that does not match the access gives null, which the pixel readers turn into 0 and the
// writers into false.
CImageTile* CTiledImage::PixelTile(bool depthFits, int x, int y, TTiledImageCache* cache)
{
    return depthFits ? GetTile(GetTileIndexAt(x, y), true, cache) : nullptr;
}

// Reading one pixel never reads its whole tile into the cache: a cursor
// crossing the image enters a new tile every few moves.
bool CTiledImage::ReadUncachedPixel(int x, int y, TTiledImageCache* cache, uint8_t* out, int bytes)
{
    // False means only that the shortcut does not apply, and the callers then go through GetTile.
    // The depth must match the byte count exactly: 3 bytes fit a 24-bit image and no other.
    const int index = GetTileIndexAt(x, y);
    const int sizeClass = index < 0 ? -1 : m_file.GetGrid().GetSizeClass(index);
    if (sizeClass < 0 || m_bitsPerPixel != 8 * bytes)
        return false;
    TTiledImageCache& c = *CacheOf(cache);
    const CImageTile* pinned = c.pinned[size_t(sizeClass)];
    // A held tile may hold changes its file lacks.
    if ((pinned && pinned->GetIndex() == index) || c.tiles.count(index))
        return false;
    if (!m_file.ReadPixel(index, x, y, out, bytes))
        return false;
    // Counts as a use just as GetTile would, although no tile was loaded.
    if (c.scope)
        c.used.insert(index);
    return true;
}

uint8_t CTiledImage::GetPixel8(int x, int y, TTiledImageCache* cache)
{
    uint8_t value = 0;
    if (ReadUncachedPixel(x, y, cache, &value, 1))
        return value;
    CImageTile* tile = PixelTile(m_bitsPerPixel == 8, x, y, cache);
    return tile ? tile->GetPixel8(x, y) : 0;
}

// The change is made in the cached tile only and reaches the file with a later write-back.
bool CTiledImage::SetPixel8(int x, int y, uint8_t value, TTiledImageCache* cache)
{
    CImageTile* tile = PixelTile(m_bitsPerPixel == 8, x, y, cache);
    return tile && tile->SetPixel8(x, y, value);
}

uint32_t CTiledImage::GetPixel24(int x, int y, TTiledImageCache* cache)
{
    uint8_t p[3];
    // The first byte is the lowest: bytes 10, 20, 30 give 0x1E140A.
    if (ReadUncachedPixel(x, y, cache, p, 3))
        return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
    CImageTile* tile = PixelTile(m_bitsPerPixel == 24, x, y, cache);
    return tile ? tile->GetPixel24(x, y) : 0;
}

bool CTiledImage::SetPixel24(int x, int y, uint32_t value, TTiledImageCache* cache)
{
    CImageTile* tile = PixelTile(m_bitsPerPixel == 24, x, y, cache);
    return tile && tile->SetPixel24(x, y, value);
}

// Despite its name this serves 32-bit images only; the four bytes are taken as little-endian, the
// first one lowest.
uint32_t CTiledImage::GetPixelRGB(int x, int y, TTiledImageCache* cache)
{
    uint8_t p[4];
    if (ReadUncachedPixel(x, y, cache, p, 4))
        return plat::LoadLE32(p);
    CImageTile* tile = PixelTile(m_bitsPerPixel == 32, x, y, cache);
    return tile ? tile->GetPixel32(x, y) : 0;
}

bool CTiledImage::SetPixelRGB(int x, int y, uint32_t value, TTiledImageCache* cache)
{
    CImageTile* tile = PixelTile(m_bitsPerPixel == 32, x, y, cache);
    return tile && tile->SetPixel32(x, y, value);
}

bool CTiledImage::SetComponent(int x, int y, int component, uint8_t value, TTiledImageCache* cache)
{
    // Pixels of an 8-bit image are colour table indices and have no components to set.
    CImageTile* tile = PixelTile(m_bitsPerPixel == 24 || m_bitsPerPixel == 32, x, y, cache);
    return tile && tile->SetComponent(x, y, component, value);
}

// Covers r band by band, left to right. With tiles 512 wide and r running from 501 to 1101, the
// parts are 11, 512 and 77 wide; dx then reaches 600, returns to 0, and dy grows by the height of
// the band. The first failure ends the walk with false.
template <typename DrawPart>
bool CTiledImage::DrawWalk(const plat::DibRect& r, const plat::DibRect& g, DrawPart draw)
{
    // Divides by the size of r, so r must not be empty; both callers see to that.
    const double xScale = double(g.Width()) / r.Width(), yScale = double(g.Height()) / r.Height();
    int dx = 0, dy = 0;
    for (;;) {
        // Drawing goes through the default cache, so it can displace tiles that other users of
        // that cache had pinned.
        CImageTile* tile = GetTile(GetTileIndexAt(r.left + dx, r.top + dy), true, &m_defaultCache);
        if (!tile)
            return false;
        const plat::DibRect t = tile->GetRect();
        // Clipped to the image rectangle so that nothing lands outside the target.
        const plat::DibRect part{std::max(t.left, r.left + dx), std::max(t.top, r.top + dy),
                                 std::min(t.right, r.right), std::min(t.bottom, r.bottom)};
        // An empty part would not advance dx, and the loop would never end.
        if (part.IsEmpty())
            return false;
        // The start is rounded down and the extent up, so neighbours may overlap by a pixel but
        // leave no gap. At a scale of 0.5, a part 11 wide covers 0 to 6 and the next, at dx 11,
        // starts at 5.
        const plat::DibRect target{g.left + int(dx * xScale), g.top + int(dy * yScale),
                                   g.left + int(dx * xScale) + int(std::ceil(part.Width() * xScale)),
                                   g.top + int(dy * yScale) + int(std::ceil(part.Height() * yScale))};
        if (!draw(*tile, part, target))
            return false;
        dx += part.Width();
        if (dx >= r.Width()) {
            dx = 0;
            dy += part.Height();
            if (dy >= r.Height())
                return true;
        }
    }
}

bool CTiledImage::Draw(const plat::DibRect& r, plat::EmfSink* dc, const plat::DibRect& g)
{
    // Having nothing to draw, or nowhere to draw it, counts as success.
    if (!dc || !m_file.IsOpen() || r.IsEmpty())
        return true;
    return DrawWalk(r, g, [dc](CImageTile& tile, const plat::DibRect& part, const plat::DibRect& target) {
        return tile.Draw(*dc, part, target);
    });
}

bool CTiledImage::DrawToBitmap(const plat::DibRect& r, plat::Dib& bitmap, const plat::DibRect& g)
{
    // The test for an empty r also keeps DrawWalk from dividing by zero.
    if (!bitmap.IsValid() || !m_file.IsOpen() || r.IsEmpty())
        return true;
    return DrawWalk(r, g,
                    [&bitmap](CImageTile& tile, const plat::DibRect& part, const plat::DibRect& target) {
                        return tile.DrawTo(part, bitmap, target);
                    });
}
