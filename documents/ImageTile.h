#pragma once
// One tile of a tiled image held in memory: its bitmap (the bits a tile file
// stores), its rectangle in image coordinates, a timed lock and the in-use
// and modified marks the tile caches and processors rely on.
#include "core/TimedLock.h"
#include "platform/base/Dib.h"

#include <atomic>
#include <cstdint>
#include <vector>

class CTileGrid;
struct TTileSize;

namespace plat {
class EmfSink;
}

class CImageTile {
public:
    CImageTile() = default;
    CImageTile(const CImageTile&) = delete;
    CImageTile& operator=(const CImageTile&) = delete;

    // colourTable: packed colour values (red in the low byte) for 8-bit tiles.
    bool Allocate(int width, int height, int bitsPerPixel, const std::vector<plat::COLORREF>* colourTable,
                  plat::COLORREF fillColour);
    bool Allocate(const CImageTile& other, plat::COLORREF fillColour);
    bool Allocate(const CTileGrid& grid, plat::COLORREF fillColour);
    void Reset();
    bool IsValid() const { return m_valid; }

    bool Fill(plat::COLORREF colour);
    bool CopyFromTile(const CImageTile& other);
    bool CopyFromPicture(const plat::Dib& picture, double scale, int xOffset, int yOffset);
    bool DrawTo(const plat::DibRect& imageRect, plat::Dib& target, const plat::DibRect& targetRect) const;
    // Into a device context (a canvas): copied when the sizes agree, else stretched.
    bool Draw(plat::EmfSink& dc, const plat::DibRect& imageRect, const plat::DibRect& targetRect) const;

    uint8_t GetPixel8(int x, int y) const;
    bool SetPixel8(int x, int y, uint8_t value);
    uint32_t GetPixel24(int x, int y) const;
    bool SetPixel24(int x, int y, uint32_t value);
    uint32_t GetPixel32(int x, int y) const;
    bool SetPixel32(int x, int y, uint32_t value);
    // component 0 blue, 1 green, 2 red.
    bool SetComponent(int x, int y, int component, uint8_t value);

    bool SetPaletteFromTable(const std::vector<plat::COLORREF>& table);
    bool SetPaletteEntry(int index, plat::COLORREF value);
    bool SetPaletteEntry(int index, const uint8_t entry[4]);
    bool SetGreyPalette();

    const plat::DibRect& GetRect() const { return m_rect; }
    void SetRect(const plat::DibRect& rect) { m_rect = rect; }
    void MoveTo(int left, int top);
    int GetBitsPerPixel() const { return m_bitsPerPixel; }
    TTileSize GetSize() const;
    int GetWidth() const { return m_rect.Width(); }
    int GetHeight() const { return m_rect.Height(); }
    plat::DibPoint ImageToTile(plat::DibPoint p) const { return {p.x - m_rect.left, p.y - m_rect.top}; }
    plat::DibPoint TileToImage(plat::DibPoint p) const { return {p.x + m_rect.left, p.y + m_rect.top}; }
    int GetIndex() const { return m_index; }
    void SetIndex(int index) { m_index = index; }
    // Whoever gets the bits may change them, so the tile counts as unsaved.
    plat::Dib* GetBitmap()
    {
        if (!m_valid)
            return nullptr;
        m_unsaved.store(true, std::memory_order_relaxed);
        return &m_bitmap;
    }
    const plat::Dib* GetBitmap() const { return m_valid ? &m_bitmap : nullptr; }

    bool IsModified() const { return m_modified; }
    bool SetModified(bool modified);
    // Unlike the modified mark, which stays set from allocation on, this one
    // tells whether the bits may differ from the tile's copy in its file: it
    // is cleared when the bits were just read from or written to the file.
    bool HasUnsavedChanges() const { return m_unsaved.load(std::memory_order_relaxed); }
    void MarkSaved() { m_unsaved.store(false, std::memory_order_relaxed); }
    bool IsInUse() const { return m_inUse; }
    bool SetInUse(bool inUse);

    bool Lock(uint64_t timeoutMs) { return m_lock.Lock(timeoutMs, 5); }
    void Unlock() { m_lock.Unlock(); }

private:
    // Byte address of an image point inside the tile, null outside or for another depth.
    uint8_t* PixelAt(int x, int y, int bitsPerPixel);
    const uint8_t* PixelAt(int x, int y, int bitsPerPixel) const;
    void MarkChanged()
    {
        m_modified = true;
        m_unsaved.store(true, std::memory_order_relaxed);
    }

    CTimedLock m_lock;
    bool m_valid = false;
    int m_index = -1;
    plat::DibRect m_rect;
    int m_bitsPerPixel = 0;
    plat::Dib m_bitmap;
    bool m_inUse = false;
    bool m_modified = false;
    // Also cleared by write-backs that another thread runs over this tile's cache.
    std::atomic<bool> m_unsaved{false};
};
