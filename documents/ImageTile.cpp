/*
 * Holds the pixels of one image tile and copies, draws and edits them. Allocate has to succeed
 * first, because the pixel and drawing methods return false, null or 0 on an invalid tile. Callers
 * pass image coordinates, which are turned into bitmap positions by subtracting the corner of
 * m_rect. Pixel changes end in MarkChanged, which sets both the modified and the unsaved mark. The
 * methods here do not take the tile's lock; callers that share a tile bracket their work with Lock
 * and Unlock.
 */
#include "documents/ImageTile.h"

#include "documents/TileGrid.h"
#include "platform/base/ByteOrder.h"
#include "platform/base/EmfTypes.h"

#include <new>

// The old content is dropped before the new bitmap is made, so a failure leaves an invalid tile
// rather than the previous one.
bool CImageTile::Allocate(int width, int height, int bitsPerPixel,
                          const std::vector<plat::COLORREF>* colourTable, plat::COLORREF fillColour)
{
    Reset();
    try {
        m_bitmap.Create(width, height, bitsPerPixel);
    } catch (const plat::PictureException&) {
        m_bitmap = plat::Dib();
        return false;
    } catch (const std::bad_alloc&) {
        m_bitmap = plat::Dib();
        return false;
    }
    // A new tile sits at the image origin until MoveTo or SetRect places it.
    m_rect = {0, 0, width, height};
    m_bitsPerPixel = bitsPerPixel;
    // Set before the palette and fill calls, since both refuse an invalid tile.
    m_valid = true;
    // The result is not checked: a table of the wrong length leaves the palette that Create made,
    // and the allocation still succeeds.
    if (bitsPerPixel == 8 && colourTable)
        SetPaletteFromTable(*colourTable);
    m_modified = false;
    Fill(fillColour);
    return true;
}

// Takes over size, depth and palette, but neither pixels nor position. The palette is copied out
// and the sizes are passed by value before Reset runs, so a tile may even be allocated from
// itself.
bool CImageTile::Allocate(const CImageTile& other, plat::COLORREF fillColour)
{
    std::vector<plat::COLORREF> table;
    if (other.m_valid && other.m_bitsPerPixel == 8)
        for (const plat::PaletteEntry& e : other.m_bitmap.GetPalette())
            table.push_back(plat::RGB(e.red, e.green, e.blue));
    return Allocate(other.GetWidth(), other.GetHeight(), other.m_bitsPerPixel,
                    table.empty() ? nullptr : &table, fillColour);
}

bool CImageTile::Allocate(const CTileGrid& grid, plat::COLORREF fillColour)
{
    return Allocate(grid.GetTileWidth(), grid.GetTileHeight(), grid.GetBitsPerPixel(), grid.GetColourTable(),
                    fillColour);
}

// The index and the marks keep their values; only the bitmap, its geometry and the valid flag are
// reset.
void CImageTile::Reset()
{
    m_bitmap = plat::Dib();
    m_rect = {};
    m_bitsPerPixel = 0;
    m_valid = false;
}

bool CImageTile::Fill(plat::COLORREF colour)
{
    if (!m_valid)
        return false;
    m_bitmap.Fill(colour);
    MarkChanged();
    return true;
}

// Copies between the bitmaps directly, without regard to where the two tiles lie in the image.
bool CImageTile::CopyFromTile(const CImageTile& other)
{
    if (!m_valid || !other.m_valid)
        return false;
    try {
        m_bitmap.CopyFrom(other.m_bitmap, 0, 0);
    } catch (const std::exception&) {
        return false;
    }
    MarkChanged();
    return true;
}

// Fills the tile from the part of the picture it covers. The tile's rectangle is shifted by the
// offsets and divided by the scale, so a tile spanning 256 to 512 at scale 2 reads picture columns
// 128 to 256.
bool CImageTile::CopyFromPicture(const plat::Dib& picture, double scale, int xOffset, int yOffset)
{
    // A scale of 0 would divide by zero below, and a negative one would turn the rectangle around.
    if (!m_valid || !picture.IsValid() || scale <= 0)
        return false;
    plat::DibRect source{m_rect.left + xOffset, m_rect.top + yOffset, m_rect.right + xOffset,
                         m_rect.bottom + yOffset};
    try {
        if (scale == 1.0) {
            m_bitmap.CopyFrom(picture, 0, 0, source);
        } else {
            source = {int(source.left / scale), int(source.top / scale), int(source.right / scale),
                      int(source.bottom / scale)};
            m_bitmap.StretchFrom(picture, source, {0, 0, GetWidth(), GetHeight()}, plat::HALFTONE);
        }
    } catch (const std::exception&) {
        return false;
    }
    MarkChanged();
    return true;
}

bool CImageTile::DrawTo(const plat::DibRect& imageRect, plat::Dib& target,
                        const plat::DibRect& targetRect) const
{
    if (!m_valid)
        return false;
    // From image to bitmap coordinates: with the tile's left edge at 256, image columns 300 to 400
    // become 44 to 144.
    const plat::DibRect source{imageRect.left - m_rect.left, imageRect.top - m_rect.top,
                               imageRect.right - m_rect.left, imageRect.bottom - m_rect.top};
    try {
        if (source.Width() == targetRect.Width() && source.Height() == targetRect.Height())
            target.CopyFrom(m_bitmap, targetRect.left, targetRect.top, source);
        else
            target.StretchFrom(m_bitmap, source, targetRect, plat::COLORONCOLOR);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// Unlike DrawTo, this catches nothing, so an exception from the device context reaches the caller.
bool CImageTile::Draw(plat::EmfSink& dc, const plat::DibRect& imageRect,
                      const plat::DibRect& targetRect) const
{
    if (!m_valid)
        return false;
    const plat::DibRect source{imageRect.left - m_rect.left, imageRect.top - m_rect.top,
                               imageRect.right - m_rect.left, imageRect.bottom - m_rect.top};
    // Equal sizes make the stretch a plain copy.
    dc.StretchDib(m_bitmap, source, targetRect, plat::SRCCOPY);
    return true;
}

uint8_t* CImageTile::PixelAt(int x, int y, int bitsPerPixel)
{
    // Casting the const away is allowed because this overload is only called on a tile that is not
    // const itself.
    return const_cast<uint8_t*>(static_cast<const CImageTile*>(this)->PixelAt(x, y, bitsPerPixel));
}

const uint8_t* CImageTile::PixelAt(int x, int y, int bitsPerPixel) const
{
    if (!m_valid || m_bitsPerPixel != bitsPerPixel)
        return nullptr;
    // The right and bottom edges are exclusive, so neighbouring tiles never both claim a pixel.
    if (x < m_rect.left || x >= m_rect.right || y < m_rect.top || y >= m_rect.bottom)
        return nullptr;
    // In a 24-bit tile starting at 256, x = 300 lies 44 * 3 = 132 bytes into its line.
    return m_bitmap.GetLine(y - m_rect.top) + size_t(x - m_rect.left) * size_t(bitsPerPixel / 8);
}

// Returns 0 for a point outside or another depth too, so a 0 alone does not prove that the pixel
// was read.
uint8_t CImageTile::GetPixel8(int x, int y) const
{
    const uint8_t* p = PixelAt(x, y, 8);
    return p ? *p : 0;
}

bool CImageTile::SetPixel8(int x, int y, uint8_t value)
{
    uint8_t* p = PixelAt(x, y, 8);
    if (!p)
        return false;
    *p = value;
    MarkChanged();
    return true;
}

// Blue ends up in the low byte and red in the third, the reverse of a COLORREF.
uint32_t CImageTile::GetPixel24(int x, int y) const
{
    const uint8_t* p = PixelAt(x, y, 24);
    return p ? uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) : 0;
}

bool CImageTile::SetPixel24(int x, int y, uint32_t value)
{
    uint8_t* p = PixelAt(x, y, 24);
    if (!p)
        return false;
    // The top byte of the value is ignored: 0x112233 is stored as 0x33, 0x22, 0x11.
    p[0] = uint8_t(value);
    p[1] = uint8_t(value >> 8);
    p[2] = uint8_t(value >> 16);
    MarkChanged();
    return true;
}

uint32_t CImageTile::GetPixel32(int x, int y) const
{
    const uint8_t* p = PixelAt(x, y, 32);
    return p ? plat::LoadLE32(p) : 0;
}

bool CImageTile::SetPixel32(int x, int y, uint32_t value)
{
    uint8_t* p = PixelAt(x, y, 32);
    if (!p)
        return false;
    plat::StoreLE32(p, value);
    MarkChanged();
    return true;
}

bool CImageTile::SetComponent(int x, int y, int component, uint8_t value)
{
    if (component < 0 || component > 2)
        return false;
    // Asking for 32 bits at every depth but 24 makes PixelAt return null for an 8-bit tile, which
    // has no components. The fourth byte of a 32-bit pixel cannot be reached from here.
    uint8_t* p = PixelAt(x, y, m_bitsPerPixel == 24 ? 24 : 32);
    if (!p)
        return false;
    p[component] = value;
    MarkChanged();
    return true;
}

bool CImageTile::SetPaletteFromTable(const std::vector<plat::COLORREF>& table)
{
    // The table has to match the palette entry for entry; a shorter one is refused rather than
    // applied in part.
    if (!m_valid || m_bitmap.GetPaletteSize() == 0 || int(table.size()) != m_bitmap.GetPaletteSize())
        return false;
    for (size_t i = 0; i < table.size(); ++i)
        m_bitmap.SetPaletteEntry(int(i), table[i]);
    return true;
}

bool CImageTile::SetPaletteEntry(int index, plat::COLORREF value)
{
    if (!m_valid || index < 0 || index >= m_bitmap.GetPaletteSize())
        return false;
    m_bitmap.SetPaletteEntry(index, value);
    return true;
}

bool CImageTile::SetPaletteEntry(int index, const uint8_t entry[4])
{
    if (!m_valid || index < 0 || index >= m_bitmap.GetPaletteSize())
        return false;
    // The four bytes go in as given, in PaletteEntry's own order, with no COLORREF unpacking.
    m_bitmap.GetPalette()[size_t(index)] = {entry[0], entry[1], entry[2], entry[3]};
    return true;
}

bool CImageTile::SetGreyPalette()
{
    if (!m_valid || m_bitmap.GetPaletteSize() == 0)
        return false;
    m_bitmap.SetGreyPalette();
    return true;
}

TTileSize CImageTile::GetSize() const
{
    return {m_rect.Width(), m_rect.Height()};
}

// Only the position changes; size and pixels stay. The new rectangle is complete before it is
// assigned, so the old width and height are still read correctly.
void CImageTile::MoveTo(int left, int top)
{
    m_rect = {left, top, left + m_rect.Width(), top + m_rect.Height()};
}

bool CImageTile::SetModified(bool modified)
{
    if (!m_valid)
        return false;
    m_modified = modified;
    // Clearing the modified mark leaves the unsaved one alone, because only MarkSaved may state
    // that the file holds these bits. Relaxed order makes the flag itself atomic but does not
    // order the pixel writes around it.
    if (modified)
        m_unsaved.store(true, std::memory_order_relaxed);
    return true;
}

// Sets a mark and nothing more; it does not take the lock.
bool CImageTile::SetInUse(bool inUse)
{
    if (!m_valid)
        return false;
    m_inUse = inUse;
    return true;
}
