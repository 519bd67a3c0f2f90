// Painting: border, background, image, overlay, hooks and selection, and
// drawing the image onto other device contexts.
#include "views/ImageControl.h"

#include "documents/ImageTile.h"
#include "documents/TiledImage.h"
#include "platform/base/EmfPlayer.h"
#include "platform/gui/Canvas.h"
#include "platform/gui/CanvasPainter.h"

#include <QImage>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Tiles a paint may keep in the tiled image's default cache between paints;
// a view that shows more than this streams its tiles instead.
constexpr int64_t kPaintCacheBytes = int64_t(256) << 20;

QRect ToQ(const plat::WinRect& r)
{
    return QRect(r.left, r.top, r.Width(), r.Height());
}

// Uses left plus width because QRect::right() is the last column inside, while WinRect's right
// edge lies one past it. A QRect from 10 with width 5 has right() 14, but the WinRect needs 15.
plat::WinRect FromQ(const QRect& r)
{
    return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

// Nearest-pixel mapping of a destination span onto a source span: the
// destination pixel d shows source pixel s0 + floor((d - d0) * sw / dw).
struct AxisMap {
    // Must stay in ascending order, since Range searches it by halving. Index 0 stands for the
    // first visible pixel, not for the start of the destination.
    std::vector<int> source; // per visible destination pixel
    // Fills the map for the visible pixels v0 to v1, which must lie inside the destination: then d
    // - d0 is not negative and the division rounds down. With s0 = 0, sw = 100, d0 = 0 and dw =
    // 200, pixel 5 shows source pixel 2. The product is taken in 64 bits, as a large offset times
    // a large width overflows an int.
    void Build(int s0, int sw, int d0, int dw, int v0, int v1)
    {
        source.resize(size_t(std::max(0, v1 - v0)));
        for (int d = v0; d < v1; ++d)
            source[size_t(d - v0)] = s0 + int((int64_t(d - d0) * sw) / dw);
    }
    // Visible destination pixels whose source lies in [from, to).
    std::pair<int, int> Range(int from, int to) const
    {
        const auto b = std::lower_bound(source.begin(), source.end(), from);
        const auto e = std::lower_bound(b, source.end(), to);
        return {int(b - source.begin()), int(e - source.begin())};
    }
};

// Copies 32-bit pixels with their fourth byte set opaque: tiles keep that
// byte as a reserved one, the screen takes it as alpha. One pass: each block
// is marked between its load and its store.
void CopyOpaque(uint32_t* to, const uint32_t* from, int n)
{
    using Quad = uint32_t __attribute__((vector_size(16)));
    constexpr Quad opaque = {0xFF000000u, 0xFF000000u, 0xFF000000u, 0xFF000000u};
    int i = 0;
    // Eight pixels per turn, the rest one by one: 19 pixels take two turns and leave three.
    // Loading and storing through memcpy means neither pointer has to be aligned to 16 bytes.
    for (; i + 8 <= n; i += 8) {
        Quad a, b;
        std::memcpy(&a, from + i, sizeof a);
        std::memcpy(&b, from + i + 4, sizeof b);
        a |= opaque;
        b |= opaque;
        std::memcpy(to + i, &a, sizeof a);
        std::memcpy(to + i + 4, &b, sizeof b);
    }
    for (; i < n; ++i)
        to[i] = from[i] | 0xFF000000u;
}

// Palette of one bitmap turned into screen pixels once, so the inner loops only index it. Entries
// past the palette's end get the default colour; the table has all 256 places, so an 8-bit value
// cannot index outside it.
struct LineLookup {
    uint32_t colours[256];
    void From(const plat::Dib& bitmap)
    {
        const auto& palette = bitmap.GetPalette();
        for (int i = 0; i < 256; ++i) {
            const plat::PaletteEntry e = i < int(palette.size()) ? palette[size_t(i)] : plat::PaletteEntry{};
            colours[i] = 0xFF000000u | (uint32_t(e.red) << 16) | (uint32_t(e.green) << 8) | e.blue;
        }
    }
};

// Where rendered pixels go: the pixel (i, j) of the visible rectangle lies at
// base + (j + offsetY) * stride + (i + offsetX) * 4, and only the pixels with
// i in [left, right) and j in [top, bottom) are written.
struct Surface {
    uint8_t* base = nullptr;
    qsizetype stride = 0;
    int offsetX = 0, offsetY = 0;
    int left = 0, top = 0, right = 0, bottom = 0;
    // Points at pixel i = 0 of row j, which may lie outside the part allowed to be written.
    // Callers must index it only from left up to right.
    uint32_t* Row(int j) const { return reinterpret_cast<uint32_t*>(base + (j + offsetY) * stride) + offsetX; }
};

// Copies the part of one bitmap (placed at origin in image coordinates) that
// the maps select onto the surface.
void RenderBitmap(const plat::Dib& bitmap, int originX, int originY, const AxisMap& xs, const AxisMap& ys,
                  const Surface& out)
{
    // Each axis yields the visible pixels that fall on this bitmap. Cutting them to the surface's
    // limits afterwards keeps writes inside its rectangle, and also skips tiles that miss it.
    auto [i0, i1] = xs.Range(originX, originX + bitmap.GetWidth());
    auto [j0, j1] = ys.Range(originY, originY + bitmap.GetHeight());
    i0 = std::max(i0, out.left);
    i1 = std::min(i1, out.right);
    j0 = std::max(j0, out.top);
    j1 = std::min(j1, out.bottom);
    if (i0 >= i1 || j0 >= j1)
        return;
    const int bits = bitmap.GetBitsPerPixel();
    LineLookup lookup;
    if (bits <= 8)
        lookup.From(bitmap);
    // With one fixed scale, neighbouring source steps are either 0 and 1 or 1 and 2, so the total
    // equals the count minus one only if every step is 1. Ten pixels showing 30 to 39 give 9 = 9
    // and can be copied as a block; doubled, they show 30 to 34 and give 4.
    const bool unscaled = xs.source[size_t(i1 - 1)] - xs.source[size_t(i0)] == i1 - 1 - i0;
    for (int j = j0; j < j1; ++j) {
        uint32_t* o = out.Row(j);
        // Rows that show the same source row as the one above are copies of it.
        if (j > j0 && ys.source[size_t(j)] == ys.source[size_t(j - 1)]) {
            std::memcpy(o + i0, out.Row(j - 1) + i0, size_t(i1 - i0) * 4);
            continue;
        }
        const uint8_t* line = bitmap.GetLine(ys.source[size_t(j)] - originY);
        const int* sx = xs.source.data();
        if (bits == 32) {
            // Moved back by originX, so the column numbers of the map, which count from the
            // image's left edge, index the line directly.
            const uint32_t* in = reinterpret_cast<const uint32_t*>(line) - originX;
            if (unscaled) {
                CopyOpaque(o + i0, in + sx[i0], i1 - i0);
            } else {
                for (int i = i0; i < i1; ++i)
                    o[i] = in[sx[i]] | 0xFF000000u;
            }
        } else if (bits == 8) {
            const uint8_t* in = line - originX;
            for (int i = i0; i < i1; ++i)
                o[i] = lookup.colours[in[sx[i]]];
        } else if (bits == 24) {
            for (int i = i0; i < i1; ++i) {
                // Three bytes per pixel in the order blue, green, red.
                const uint8_t* p = line + size_t(sx[i] - originX) * 3;
                o[i] = 0xFF000000u | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
            }
        } else {
            for (int i = i0; i < i1; ++i) {
                const int x = sx[i] - originX;
                // Eight pixels share a byte, the leftmost in the highest bit. Pixel 10 is in byte
                // 1, shifted right by 7 - 2 = 5.
                o[i] = lookup.colours[(line[x >> 3] >> (7 - (x & 7))) & 1];
            }
        }
    }
}

// The pixels of the image the painter paints on, when its pixels can take
// opaque 32-bit colours written straight into them: an untransformed
// (translated only) painter on a 32-bit raster image. Surfaces for the
// rectangles of the region follow, one per rectangle, in visible-rectangle
// coordinates; empty when the painter's device does not qualify.
std::vector<Surface> DirectSurfaces(QPainter& painter, const QRegion& region, const QRect& visible)
{
    std::vector<Surface> surfaces;
    QPaintEngine* engine = painter.paintEngine();
    QPaintDevice* device = engine ? engine->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image || engine->type() != QPaintEngine::Raster)
        return surfaces;
    auto* image = static_cast<QImage*>(device);
    const QImage::Format f = image->format();
    // These three formats share one layout for an opaque pixel, so the same 32-bit value can be
    // stored in each, premultiplied or not.
    if (f != QImage::Format_RGB32 && f != QImage::Format_ARGB32 && f != QImage::Format_ARGB32_Premultiplied)
        return surfaces;
    const QTransform t = painter.deviceTransform();
    // A fractional shift, scaling, opacity or a device pixel ratio other than 1 would need Qt to
    // blend or resample. Such painters get no surfaces, and DrawImageFast goes through its buffer.
    if (painter.opacity() != 1.0 || t.type() > QTransform::TxTranslate || image->devicePixelRatio() != 1.0 ||
        t.dx() != std::floor(t.dx()) || t.dy() != std::floor(t.dy()))
        return surfaces;
    const int dx = int(t.dx()), dy = int(t.dy());
    // The painter paints on these bytes already: taking them must not detach the image.
    uint8_t* base = const_cast<uint8_t*>(image->constBits());
    // The image's area in the painter's own coordinates. Cutting each rectangle to it keeps the
    // direct writes within the image's memory.
    const QRect bounds = image->rect().translated(-dx, -dy);
    for (const QRect& r : region) {
        const QRect c = r.intersected(visible).intersected(bounds);
        if (c.isEmpty())
            continue;
        Surface s;
        s.base = base;
        s.stride = image->bytesPerLine();
        // Takes visible coordinates to image columns. With visible.left() = 20 and dx = 5 the
        // offset is 25; a rectangle starting at 30 gets left = 10, and 10 + 25 is column 35, the
        // same as 30 + 5.
        s.offsetX = visible.left() + dx;
        s.offsetY = visible.top() + dy;
        s.left = c.left() - visible.left();
        s.top = c.top() - visible.top();
        s.right = s.left + c.width();
        s.bottom = s.top + c.height();
        surfaces.push_back(s);
    }
    return surfaces;
}

} // namespace

// Draws the visible part of source -> destination straight from the image's
// pixels: only the tiles under the visible part are read.
void CImageControl::DrawImageFast(QPainter& painter, const plat::WinRect& source, const plat::WinRect& destination,
                                  const QRegion& clip)
{
    // Only this part is mapped and drawn. Because it is not empty, the destination has a size to
    // divide by and both maps have at least one entry for front() and back() below.
    const QRect visibleQ = clip.boundingRect().intersected(ToQ(destination));
    if (visibleQ.isEmpty() || source.IsEmpty())
        return;
    const plat::WinRect v = FromQ(visibleQ);
    AxisMap xs, ys;
    xs.Build(source.left, source.Width(), destination.left, destination.Width(), v.left, v.right);
    ys.Build(source.top, source.Height(), destination.top, destination.Height(), v.top, v.bottom);
    // Painting on a raster image (the window's backing store) the pixels go
    // straight into it; otherwise through a buffer that lives as long as the
    // control, so repaints of the same size neither allocate nor touch new
    // pages; it never outgrows the window.
    std::vector<Surface> surfaces = DirectSurfaces(painter, clip, visibleQ);
    const bool direct = !surfaces.empty();
    if (!direct) {
        if (!m_paintBuffer || m_paintBuffer->width() < v.Width() || m_paintBuffer->height() < v.Height()) {
            // At least as large as the window, so later repaints of smaller or differently shaped
            // parts fit without a new allocation.
            m_paintBuffer = std::make_unique<QImage>(std::max(v.Width(), width()), std::max(v.Height(), height()),
                                                     QImage::Format_RGB32);
            // If the pixels cannot be allocated this paint is skipped, and the empty pointer makes
            // the next one try again.
            if (m_paintBuffer->isNull()) {
                m_paintBuffer.reset();
                return;
            }
        }
        Surface s;
        s.base = m_paintBuffer->bits();
        s.stride = m_paintBuffer->bytesPerLine();
        s.right = v.Width();
        s.bottom = v.Height();
        surfaces.push_back(s);
    }
    auto render = [&](const plat::Dib& bitmap, int originX, int originY) {
        for (const Surface& s : surfaces)
            RenderBitmap(bitmap, originX, originY, xs, ys, s);
    };
    if (m_picture) {
        render(*m_picture, 0, 0);
    } else if (m_tiledImage && m_tiledImage->HasFile()) {
        CTiledImage& image = *m_tiledImage;
        // The maps ascend, so the first and last entries are the lowest and highest image pixels
        // needed.
        const int sx0 = xs.source.front(), sx1 = xs.source.back();
        const int sy0 = ys.source.front(), sy1 = ys.source.back();
        const plat::DibRect first = image.GetTileRect(image.GetTileIndexAt(sx0, sy0));
        // The size of the first visible tile sets the step of the loops. The minimum of 1 keeps
        // the divisions valid and the loops moving forward.
        const int tw = std::max(1, first.Width()), th = std::max(1, first.Height());
        // With tiles 256 wide and visible columns 300 to 900 this gives 3 - 1 + 1 = 3, and the
        // loop below starts at 300 - 44 = 256 and visits 256, 512 and 768.
        const int64_t columns = (sx1 / tw) - (sx0 / tw) + 1, rows = (sy1 / th) - (sy0 / th) + 1;
        const int64_t tileBytes = int64_t(tw) * th * std::max(1, image.GetBitsPerPixel() / 8);
        // Tiles of 256 x 256 pixels with 32 bits take 256 KB each, so up to 1024 of them are kept.
        // Beyond that no cache scope is opened. The same flag decides about closing it, so the two
        // calls stay paired.
        const bool keep = columns * rows * tileBytes <= kPaintCacheBytes;
        TTiledImageCache* cache = image.GetDefaultCache();
        if (keep)
            image.BeginCacheScope(cache);
        for (int ty = sy0 - sy0 % th; ty <= sy1; ty += th)
            for (int tx = sx0 - sx0 % tw; tx <= sx1; tx += tw) {
                CImageTile* tile = image.GetTile(image.GetTileIndexAt(tx, ty), true, cache);
                // A tile that cannot be had is left out and the others are still drawn.
                if (!tile || !tile->GetBitmap())
                    continue;
                // Rendered before the next tile is fetched, so the pointer is not used after a
                // later GetTile. The tile's own rectangle gives the origin, not tx and ty.
                render(*tile->GetBitmap(), tile->GetRect().left, tile->GetRect().top);
            }
        if (keep)
            image.EndCacheScope(true, false, cache);
    }
    if (direct)
        return;
    painter.save();
    painter.setClipRegion(clip);
    // Replaces the pixels underneath instead of blending with them.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    // Only the top left part of the buffer belongs to this paint, since the buffer may be larger
    // than the visible area.
    painter.drawImage(visibleQ.topLeft(), *m_paintBuffer, QRect(0, 0, v.Width(), v.Height()));
    painter.restore();
}

void CImageControl::FillSolidRegion(QPainter& painter, const QRegion& region, plat::COLORREF colour)
{
    const QColor c(plat::GetRValue(colour), plat::GetGValue(colour), plat::GetBValue(colour));
    for (const QRect& r : region)
        painter.fillRect(r, c);
}

// Painting needs the control's lock, as the image may be in use elsewhere. Without the lock
// nothing is drawn and an update is asked for 50 ms later. The border is drawn after the lock is
// released and takes the form that matches the scroll bars on show.
void CImageControl::paintEvent(QPaintEvent* e)
{
    if (!Lock(kLockTimeoutMs)) {
        // The window stays invalid and is painted once the lock is free.
        QTimer::singleShot(50, this, [this] { update(); });
        return;
    }
    PaintControl(e->region());
    Unlock();
    const bool h = m_scrollBarsEnabled && m_hBarNeeded, v = m_scrollBarsEnabled && m_vBarNeeded;
    PaintBorder(h && v ? theme::EP_EDITBORDER_HVSCROLL
                : v    ? theme::EP_EDITBORDER_VSCROLL
                : h    ? theme::EP_EDITBORDER_HSCROLL
                       : theme::EP_EDITBORDER_NOSCROLL);
}

// Paints in layers: frame, background, image, then the first hook, the overlay, the second hook
// and the selection. Without a visible image it stops after the background, so the hooks are not
// called.
void CImageControl::PaintControl(const QRegion& update)
{
    if (update.isEmpty())
        return;
    if (!IsActive()) {
        QPainter p(this);
        FillSolidRegion(p, update, SysColour3DFace());
        return;
    }
    // Rectangles noted during an earlier pass would block places that are free again; the hooks
    // can fill the list anew.
    m_occupied.clear();
    const int sw = m_scrollBarsEnabled && m_vBarNeeded ? ScrollBarExtent() : 0;
    const int sh = m_scrollBarsEnabled && m_hBarNeeded ? ScrollBarExtent() : 0;
    const plat::WinRect client{0, 0, width() - sw, height() - sh};
    plat::WinRect source, destination;
    if (m_hasImage) {
        const double m = m_magnification;
        // Whole magnifications and unit fractions draw only the visible part;
        // 1/3 and its like are taken as unit fractions although binary
        // cannot hold them exactly.
        const bool whole = std::fabs(m - std::round(m)) < 1e-9 || std::fabs(1 / m - std::round(1 / m)) < 1e-9;
        if (!whole) {
            // For other magnifications the whole image is mapped to its whole scaled rectangle,
            // moved by the scroll position, and the clip does the cutting. Rounding then does not
            // depend on which part is visible.
            source = m_imageRect;
            destination = m_scaledImageRect;
            destination.Offset(m_imageArea.left - m_scrollX, m_imageArea.top - m_scrollY);
        } else {
            const TImagePoint tl = ClientToImage(m_imageArea.left, m_imageArea.top, true);
            const TImagePoint s = ClientToScaled(m_imageArea.right, m_imageArea.bottom, false);
            const TImagePoint br = ScaledToImage(s.x, s.y, true);
            source = {tl.x, tl.y, br.x, br.y};
            // The last column may be only partly visible, so one more is taken, unless the source
            // already spans the image's full width. The rows follow the same rule.
            if (source.Width() < m_imageRect.Width())
                source.right += 1;
            if (source.Height() < m_imageRect.Height())
                source.bottom += 1;
            // The source now consists of whole pixels, so its corners are mapped back to the
            // client. The destination can therefore reach past the image area, where the clip
            // region cuts it.
            const TImagePoint a = ImageToClient(source.left, source.top, true, false);
            const TImagePoint b = ImageToClient(source.right, source.bottom, false, false);
            destination = {a.x, a.y, b.x, b.y};
        }
    }
    m_sourceRect = source;
    m_destinationRect = destination;

    const QRegion area = m_clipRegion;
    QRegion imageRegion, backgroundRegion;
    if (m_drawingEnabled) {
        imageRegion = QRegion(ToQ(destination));
        if (!m_clipRegion.isEmpty())
            imageRegion = imageRegion.intersected(m_clipRegion).intersected(update);
        // The image's part is taken out of the background, so those pixels are not filled first
        // and then drawn over, which could flicker.
        backgroundRegion = area.subtracted(imageRegion).intersected(update);
    } else {
        // Notes that a paint came while drawing was off. The background then covers the image's
        // place as well.
        m_redrawHeldBack = true;
        backgroundRegion = area.intersected(update);
    }
    {
        QPainter p(this);
        // Each turn draws a frame one pixel wide, one pixel further in, and stops when no room is
        // left.
        for (int i = 0; i < m_borderWidth; ++i) {
            const QRect r(client.left + i, client.top + i, client.Width() - 2 * i, client.Height() - 2 * i);
            if (r.width() < 1 || r.height() < 1)
                break;
            const QColor shadow(plat::GetRValue(m_shadowColour), plat::GetGValue(m_shadowColour),
                                plat::GetBValue(m_shadowColour));
            const QColor light(plat::GetRValue(m_highlightColour), plat::GetGValue(m_highlightColour),
                               plat::GetBValue(m_highlightColour));
            // The shadow lines end one pixel early, so the top right and bottom left corners
            // belong to the light lines. In a frame 10 wide the shadow covers columns 0 to 8 and
            // the light column 9.
            p.fillRect(QRect(r.left(), r.top(), r.width() - 1, 1), shadow);
            p.fillRect(QRect(r.left(), r.top(), 1, r.height() - 1), shadow);
            p.fillRect(QRect(r.right(), r.top(), 1, r.height()), light);
            p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), light);
        }
        FillSolidRegion(p, backgroundRegion, m_backgroundColour);
        if (m_drawingEnabled && m_hasImage && !imageRegion.isEmpty()) {
            const bool oneBit = GetBitsPerPixel() == 1;
            const int mode = oneBit ? m_monoStretchMode : m_stretchMode;
            // DrawImageFast picks the nearest pixel, which is what COLORONCOLOR asks for. One-bit
            // images that are not shrunk take that way under other modes too. Tiled images use it
            // whatever the mode, so the canvas branch is for plain pictures that need another
            // stretch mode.
            const bool plainStretch = mode == plat::COLORONCOLOR || (oneBit && source.Width() <= destination.Width());
            if (m_tiledImage || plainStretch) {
                DrawImageFast(p, source, destination, imageRegion);
                p.end();
            } else {
                // Qt allows one active painter per widget, so this one must end before the canvas
                // opens on the same widget.
                p.end();
                plat::DeviceCanvas dc(this);
                std::vector<plat::DrawRect> rects;
                for (const QRect& r : imageRegion)
                    rects.push_back(plat::DrawRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()});
                dc.SelectClipRegion(rects, plat::RGN_COPY);
                DrawImage(&dc, source, destination);
            }
        }
    }
    if (!m_drawingEnabled || !m_hasImage || imageRegion.isEmpty())
        return;
    plat::DeviceCanvas dc(this);
    std::vector<plat::DrawRect> rects;
    for (const QRect& r : imageRegion)
        rects.push_back(plat::DrawRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()});
    // The hooks, overlay and selection are limited to the image's visible part, so they cannot
    // paint over the border or background.
    dc.SelectClipRegion(rects, plat::RGN_COPY);
    OnPaintBeforeOverlay(&dc);
    // The offset is the scaled image position shown at client 0. Scrolled by 120 with the image
    // area starting at 10, it is 110.
    DrawOverlay(&dc, m_magnification, m_scrollX - m_imageArea.left, m_scrollY - m_imageArea.top, false);
    OnPaintAfterOverlay(&dc);
    DrawSelection(&dc, false, false);
    dc.ResetClip();
}

// Draws through the canvas with the stretch mode for the image's depth, and leaves that mode set
// on the canvas afterwards.
bool CImageControl::DrawImage(plat::Canvas* dc, const plat::WinRect& source, const plat::WinRect& destination)
{
    if (!dc || !m_hasImage)
        return false;
    dc->SetStretchBltMode(GetBitsPerPixel() == 1 ? m_monoStretchMode : m_stretchMode);
    const plat::DrawRect s{source.left, source.top, source.right, source.bottom};
    const plat::DrawRect d{destination.left, destination.top, destination.right, destination.bottom};
    if (m_picture) {
        dc->StretchDib(*m_picture, s, d, plat::SRCCOPY);
        return true;
    }
    return m_tiledImage->Draw(s, dc, d);
}

// Plays the metafile at the given scale, moved by the offsets and its own position. The offsets
// are in scaled pixels, the overlay position in image pixels. Returns false without drawing when
// there is no overlay or it is hidden.
bool CImageControl::DrawOverlay(plat::Canvas* dc, double scale, int offsetX, int offsetY, bool bold)
{
    if (!dc || !m_overlay || !m_overlayShown)
        return false;
    const plat::Transform saved = dc->GetTransform();
    plat::Transform t = saved;
    // Moving the window origin by w moves the drawing by -w device pixels.
    t.dx = saved.dx - (offsetX - int(m_overlayX * scale)) * saved.m11;
    t.dy = saved.dy - (offsetY - int(m_overlayY * scale)) * saved.m22;
    const plat::DrawRect target{0, 0, int(m_overlayWidth * scale), int(m_overlayHeight * scale)};
    // For bold the metafile is played four times, shifted by up to one unit left and up, so a thin
    // line grows to about two units.
    static const int shifts[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < (bold ? 4 : 1); ++i) {
        plat::Transform shifted = t;
        shifted.dx -= shifts[i][0] * saved.m11;
        shifted.dy -= shifts[i][1] * saved.m22;
        dc->SetTransform(shifted);
        dc->PlayMetafile(*m_overlay, target);
    }
    // The caller's transform must come back, since the hooks and the selection draw on the same
    // canvas next.
    dc->SetTransform(saved);
    return true;
}

// Draws part of the image with overlay and hooks onto any canvas, without regard to scrolling or
// magnification. The stretch mode is left as the caller set it. destination is a copy, so fitting
// it does not reach the caller, but the hooks get the fitted rectangle.
bool CImageControl::DrawToDC(plat::Canvas* dc, const plat::WinRect& source, plat::WinRect destination, bool bold,
                             bool keepAspect, bool centre)
{
    if (!m_hasImage || !dc || source.IsEmpty() || destination.IsEmpty())
        return false;
    m_occupied.clear();
    if (keepAspect) {
        const double a = double(source.Width()) / source.Height();
        const double b = double(destination.Width()) / destination.Height();
        // The source is wider in proportion, so the height shrinks. A source of 200 x 100 in a
        // destination of 100 x 100 gives h = 50 and removed = 50; centred it runs from 25 to 75,
        // otherwise from 0 to 50. The other branch narrows the width in the same way.
        if (a > b) {
            const int h = int(float(destination.Width()) / a);
            const int removed = destination.Height() - h;
            if (centre)
                destination.top += removed / 2;
            destination.bottom = destination.top + h;
        } else if (a < b) {
            const int w = int(float(destination.Height()) * a);
            const int removed = destination.Width() - w;
            if (centre)
                destination.left += removed / 2;
            destination.right = destination.left + w;
        }
    }
    // One scale, taken from the widths, serves the overlay in both directions. Without keepAspect
    // the image may be stretched differently in height.
    const double scale = double(destination.Width()) / source.Width();
    // Makes the overlay line up with the shown part. With source.left 40, scale 0.5 and
    // destination.left 10 the offset is 10, so image column 40, at 20 when scaled, lands on 10.
    const int offsetX = int(source.left * scale) - destination.left;
    const int offsetY = int(source.top * scale) - destination.top;
    // Paired with RestoreDC(-1), which brings back the latest saved state, so the clip set next
    // does not stay on the caller's canvas.
    dc->SaveDC();
    dc->IntersectClipRect(destination.left, destination.top, destination.right, destination.bottom);
    const plat::DrawRect s{source.left, source.top, source.right, source.bottom};
    const plat::DrawRect d{destination.left, destination.top, destination.right, destination.bottom};
    if (m_picture)
        dc->StretchDib(*m_picture, s, d, plat::SRCCOPY);
    else
        m_tiledImage->Draw(s, dc, d);
    m_destinationRect = destination;
    OnDrawBeforeOverlay(dc, source, destination, scale, offsetX, offsetY, bold);
    DrawOverlay(dc, scale, offsetX, offsetY, bold);
    OnDrawAfterOverlay(dc, source, destination, scale, offsetX, offsetY, bold);
    dc->RestoreDC(-1);
    return true;
}

// Touching edges count as inside, so a rectangle equal to the bounds passes. Empty and null
// rectangles do not.
bool CImageControl::IsRectInside(const plat::WinRect& rect, const plat::WinRect& bounds)
{
    return !rect.IsEmpty() && !IsNullRect(rect) && rect.left >= bounds.left && rect.top >= bounds.top &&
           rect.right <= bounds.right && rect.bottom <= bounds.bottom;
}

bool CImageControl::OverlapsOccupiedRect(const plat::WinRect& rect) const
{
    for (const plat::WinRect& r : m_occupied)
        if (r.Intersects(rect))
            return true;
    return false;
}

// Claims a place for something drawn during the current pass and returns false if the place cannot
// be had, in which case the list is unchanged. PaintControl and DrawToDC empty the list when they
// start drawing.
bool CImageControl::AddOccupiedRect(const plat::WinRect& rect, const plat::WinRect& bounds, bool mustBeInside,
                                    bool mustNotOverlap)
{
    if (rect.IsEmpty() || IsNullRect(rect))
        return false;
    if (mustBeInside && !IsRectInside(rect, bounds))
        return false;
    // Only the part within the bounds is stored: 90 to 130 in bounds of 0 to 100 becomes 90 to
    // 100. The overlap test uses this cut part, so what lies outside the bounds cannot cause a
    // refusal.
    const plat::WinRect r{std::max(rect.left, bounds.left), std::max(rect.top, bounds.top),
                          std::min(rect.right, bounds.right), std::min(rect.bottom, bounds.bottom)};
    if (r.IsEmpty())
        return false;
    if (mustNotOverlap && OverlapsOccupiedRect(r))
        return false;
    try {
        // Grows by ten places at a time. The reserve is what may run out of memory, and it does so
        // before anything is added.
        if (m_occupied.size() == m_occupied.capacity())
            m_occupied.reserve(m_occupied.size() + 10);
        m_occupied.push_back(r);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}
