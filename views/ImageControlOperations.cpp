// Operations that change or read the held image.
#include "views/ImageControl.h"

#include "documents/TiledImage.h"
#include "platform/base/PictureFilter.h"
#include "platform/base/PictureProgress.h"

#include <cmath>
#include <new>

namespace {

// Puts blue in the lowest byte and alpha in the highest. Blue 0x10, green 0x20, red 0x30 and alpha
// 0xFF give 0xFF302010. The masks keep a value above 255 from spilling into the next channel.
uint32_t PackBGRA(int b, int g, int r, int a)
{
    return uint32_t(b & 0xFF) | (uint32_t(g & 0xFF) << 8) | (uint32_t(r & 0xFF) << 16) | (uint32_t(a & 0xFF) << 24);
}

// Answer of the pixel and palette readers when there is nothing to read. Callers cannot tell it
// from a pixel that really is black.
constexpr uint32_t kOpaqueBlack = 0xFF000000u;

} // namespace

// Ends an in-place change: drawing comes back, and a change that went through
// without being cancelled is laid out and shown.
bool CImageControl::CommonRelayout(bool ok, plat::IProgressNotification* progress)
{
    // Drawing is switched on before the layout, and on failure too; otherwise PaintControl would
    // go on leaving the image out.
    m_drawingEnabled = true;
    if (ok && !(progress && progress->IsCancelled()))
        Relayout(true, true, true);
    return ok;
}

bool CImageControl::ConvertToTrueColour(bool redraw)
{
    if (!m_hasImage)
        return false;
    if (m_tiledImage)
        return m_tiledImage->ConvertTo32Bit(nullptr);
    const bool ok = RunKit([&] {
        // The converted copy is made before the old picture is dropped. If the conversion throws,
        // the old picture is still held; if it succeeds, a picture owned by someone else stays
        // unchanged and the control owns the copy.
        auto* converted = new plat::Dib(m_picture->ConvertedTo(32));
        DropPicture();
        m_picture = converted;
        m_ownsImage = true;
    });
    if (!ok)
        return false;
    if (redraw)
        Redraw(false);
    return true;
}

bool CImageControl::ConvertTo8Bit()
{
    if (!m_hasImage)
        return false;
    // An image that already has 8 bits is left untouched, palette included.
    if (GetBitsPerPixel() == 8)
        return true;
    if (m_tiledImage)
        return m_tiledImage->ConvertTo8Bit(nullptr);
    return RunKit([&] {
        const plat::Dib& from = *m_picture;
        auto* grey = new plat::Dib(from.GetWidth(), from.GetHeight(), 8);
        grey->SetGreyPalette();
        const int bytes = from.GetBitsPerPixel() / 8;
        if (bytes == 3 || bytes == 4)
            for (int y = 0; y < from.GetHeight(); ++y) {
                const uint8_t* in = from.GetLine(y);
                uint8_t* out = grey->GetLine(y);
                // The grey value is the third byte of the pixel, the one GetPixel packs as red;
                // the other channels are not weighed in. Bytes 10, 20, 30 become 30, and a pixel
                // that is already grey keeps its value.
                for (int x = 0; x < from.GetWidth(); ++x)
                    out[x] = in[size_t(x) * size_t(bytes) + 2];
            }
        // The source is freed only here, after the last read through from, which refers to the
        // same object.
        DropPicture();
        m_picture = grey;
        m_ownsImage = true;
    });
}

bool CImageControl::CopyColourTable(CTiledImage* source, bool redraw)
{
    if (!m_hasImage || !m_tiledImage || !source)
        return false;
    m_tiledImage->CopyColourTableFrom(*source);
    if (redraw)
        Redraw(false);
    return true;
}

bool CImageControl::CopyPalette(const plat::Dib* source, bool redraw)
{
    if (!m_hasImage || !m_picture || !source)
        return false;
    // Entries are copied up to the shorter palette: from 256 entries to 2, only the first 2
    // change. Pixel indexes are not remapped. If either side has no palette nothing is copied, yet
    // the call returns true.
    if (source->GetBitsPerPixel() <= 8 && source->GetPaletteSize() > 0 && m_picture->GetPaletteSize() > 0) {
        const int n = std::min(source->GetPaletteSize(), m_picture->GetPaletteSize());
        for (int i = 0; i < n; ++i)
            m_picture->GetPalette()[size_t(i)] = source->GetPalette()[size_t(i)];
    }
    if (redraw)
        Redraw(false);
    return true;
}

// Runs work that may throw and turns exceptions into false, with the text in m_lastError.
bool CImageControl::RunKit(const std::function<void()>& work)
{
    try {
        work();
        return true;
    } catch (const plat::PictureException& e) {
        m_lastError = e.what();
    } catch (const std::bad_alloc&) {
    } catch (const std::exception& e) {
        m_lastError = e.what();
    }
    return false;
}

// Frame for operations that change the held image itself. It runs tiled or picture, depending on
// which kind is held, and takes the new size over if takeSize is set. The caller must have checked
// m_hasImage, because the picture branch uses m_picture without a test.
bool CImageControl::ChangeInPlace(plat::IProgressNotification* progress, const std::function<bool()>& tiled,
                                  const std::function<void()>& picture, bool takeSize)
{
    // Paints the present state at once, while drawing is still on. After the next line
    // PaintControl draws only background and border and notes that a redraw was held back, so a
    // paint during the work does not read a half-changed image.
    repaint();
    m_drawingEnabled = false;
    const bool ok = m_tiledImage ? tiled() : RunKit(picture);
    // The image's own text says why (a tile that could not be written, a full disk): the
    // caller's message box shows it under its sentence.
    if (!ok && m_tiledImage)
        m_lastError = m_tiledImage->GetErrorText();
    if (ok && takeSize) {
        // The rectangle starts at 0,0, so its right and bottom edges equal the width and height
        // the overlay needs.
        m_imageRect = {0, 0, GetImageWidth(), GetImageHeight()};
        m_overlayWidth = m_imageRect.right;
        m_overlayHeight = m_imageRect.bottom;
    }
    return CommonRelayout(ok, progress);
}

// The result is assigned into the existing picture object, so pointer and ownership stay the same.
// The size cannot change, hence takeSize is false.
bool CImageControl::FlipImage(bool horizontal, plat::IProgressNotification* progress)
{
    if (!m_hasImage)
        return false;
    return ChangeInPlace(
        progress, [&] { return m_tiledImage->Flip(horizontal, progress); },
        [&] {
            *m_picture = horizontal ? plat::PictureFilter::Mirror(*m_picture) : plat::PictureFilter::Flip(*m_picture);
        },
        false);
}

// 90, 180 and 270 are accepted, while 0, 45 and 360 return false. The size is taken over
// afterwards because a quarter turn swaps the sides: 600 x 400 becomes 400 x 600.
bool CImageControl::RotateImage(int angle, plat::IProgressNotification* progress)
{
    if (!m_hasImage || angle == 0 || angle % 90 != 0 || angle >= 360)
        return false;
    return ChangeInPlace(
        progress, [&] { return m_tiledImage->Rotate(angle, progress); },
        [&] { *m_picture = plat::PictureFilter::Rotate(*m_picture, angle); }, true);
}

bool CImageControl::ResizeImage(int width, int height, plat::IProgressNotification* progress)
{
    if (!m_hasImage || width < 1 || height < 1)
        return false;
    if (m_tiledImage) {
        if (!m_tiledImage->Resize(width, height, progress))
            return false;
    } else if (!RunKit([&] {
                   // The depth is read before the picture is replaced; the resized result is then
                   // converted back to it, so resizing does not change the bits per pixel.
                   const int bits = m_picture->GetBitsPerPixel();
                   plat::Dib resized = plat::PictureFilter::ResizeBilinear(*m_picture, width, height, progress);
                   if (bits == 32) {
                       *m_picture = std::move(resized);
                   } else if (bits == 8) {
                       // No dithering; the picture keeps its own palette, so
                       // that an index still means what it meant before.
                       const std::vector<plat::PaletteEntry> palette = m_picture->GetPalette();
                       *m_picture = resized.ConvertedTo(8, &palette);
                   } else {
                       *m_picture = resized.ConvertedTo(bits);
                   }
               })) {
        return false;
    }
    // The size is read back from the image, so the rectangle and the overlay follow what it really
    // holds.
    m_imageRect = {0, 0, GetImageWidth(), GetImageHeight()};
    m_overlayWidth = m_imageRect.right;
    m_overlayHeight = m_imageRect.bottom;
    Relayout(true, true, true);
    return true;
}

// Scales by the smaller of the two ratios, so the whole image fits and keeps its proportions. An
// area of 800 x 600 and an image of 1600 x 900 give 0.5 and 0.667, so the result is 800 x 450.
// Smaller images are enlarged. A very thin image can round down to a side of 0, which ResizeImage
// refuses.
bool CImageControl::ResizeImageToClient()
{
    const int w = GetImageWidth(), h = GetImageHeight();
    if (!m_hasImage || w < 1 || h < 1)
        return false;
    const double f = std::min(double(m_imageArea.Width()) / w, double(m_imageArea.Height()) / h);
    return ResizeImage(int(w * f), int(h * f), nullptr);
}

bool CImageControl::ApplyFilter(ITiledImageFilter* filter, plat::IProgressNotification* progress)
{
    if (!m_hasImage || !filter)
        return false;
    // takeSize is false, so a filter must leave width and height as they are; the layout would
    // otherwise use the old rectangle.
    return ChangeInPlace(
        progress, [&] { return m_tiledImage->ApplyFilter(filter, progress); },
        [&] { filter->ApplyInPlace(*m_picture, progress); }, false);
}

// Undo copies exist for tiled images only. With a plain picture this method and the three after it
// return false.
bool CImageControl::StoreUndoCopy(plat::IProgressNotification* progress)
{
    if (!m_hasImage || !m_tiledImage)
        return false;
    return m_tiledImage->WriteTemporaryCopy(progress);
}

bool CImageControl::RestoreUndoCopy(bool discard, bool redraw, plat::IProgressNotification* progress)
{
    if (!m_hasImage || !m_tiledImage)
        return false;
    if (!m_tiledImage->AdoptTemporaryCopy(nullptr))
        return false;
    // Taking over the copy uses it up. Unless discard is set, a new one is written from the
    // restored image so that it can be restored again.
    if (!discard)
        m_tiledImage->WriteTemporaryCopy(progress);
    // The copy may be of another size (kept before a rotation).
    if (GetImageWidth() != m_imageRect.Width() || GetImageHeight() != m_imageRect.Height()) {
        m_imageRect = {0, 0, GetImageWidth(), GetImageHeight()};
        m_overlayWidth = m_imageRect.right;
        m_overlayHeight = m_imageRect.bottom;
        Relayout(true, true, redraw);
    } else if (redraw) {
        Redraw(false);
    }
    return true;
}

bool CImageControl::DiscardUndoCopy()
{
    if (!m_hasImage || !m_tiledImage)
        return false;
    return m_tiledImage->DeletePendingCopy();
}

bool CImageControl::HasUndoCopy() const
{
    return m_hasImage && m_tiledImage && !m_tiledImage->GetPendingCopyPath().empty();
}

// Returns the pixel packed by PackBGRA. For 8-bit images the stored value itself is repeated in
// the three colour channels, without going through the palette; GetPaletteEntry gives the colour.
// Only 32-bit pixels bring their own fourth byte.
uint32_t CImageControl::GetPixel(int x, int y) const
{
    if (!m_hasImage || !m_imageRect.Contains(x, y))
        return kOpaqueBlack;
    if (m_picture) {
        const plat::Dib& p = *m_picture;
        if (x >= p.GetWidth() || y >= p.GetHeight())
            return kOpaqueBlack;
        const uint8_t* line = p.GetLine(y);
        switch (p.GetBitsPerPixel()) {
        case 8:
            return PackBGRA(line[x], line[x], line[x], 255);
        case 24:
            return PackBGRA(line[3 * x], line[3 * x + 1], line[3 * x + 2], 255);
        case 32:
            return PackBGRA(line[4 * x], line[4 * x + 1], line[4 * x + 2], line[4 * x + 3]);
        default:
            return kOpaqueBlack;
        }
    }
    if (m_tiledImage->GetBitsPerPixel() == 8) {
        const int v = m_tiledImage->GetPixel8(x, y);
        return PackBGRA(v, v, v, 255);
    }
    if (m_tiledImage->GetBitsPerPixel() == 32)
        return m_tiledImage->GetPixelRGB(x, y);
    return kOpaqueBlack;
}

uint32_t CImageControl::GetPaletteEntry(int index) const
{
    // Wraps an index into 0 to 255: 256 becomes 0 and -1 becomes 255. The second step is needed
    // because % keeps the sign of a negative number.
    index = ((index % 256) + 256) % 256;
    if (m_hasImage && m_picture && m_picture->GetBitsPerPixel() <= 8 && index < m_picture->GetPaletteSize()) {
        const plat::PaletteEntry& e = m_picture->GetPalette()[size_t(index)];
        return PackBGRA(e.blue, e.green, e.red, e.alpha);
    }
    if (m_hasImage && m_tiledImage && m_tiledImage->GetBitsPerPixel() <= 8) {
        uint8_t entry[4] = {0, 0, 0, 255};
        if (m_tiledImage->GetPaletteEntry(index, entry))
            return PackBGRA(entry[0], entry[1], entry[2], entry[3]);
    }
    return kOpaqueBlack;
}
