/*
 * Keeps a drawing in a 32-bit memory image and moves pixels between such images and Dibs, row by
 * row at four bytes a pixel. A canvas made on a Dib paints on a copy, so the Dib shows the drawing
 * only after Flush, which the destructor also runs. The pixel readers take from that copy, not
 * from the Dib.
 */
#include "platform/gui/RasterCanvas.h"

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cstring>

namespace plat {

QImage DibToImage(const Dib& dib)
{
    if (!dib.IsValid())
        return QImage();
    const Dib* src = &dib;
    Dib converted;
    if (dib.GetBitsPerPixel() != 32) {
        converted = dib.ConvertedTo(32);
        // Points at the local copy, which must live until the rows are copied; a 32-bit Dib is
        // read in place.
        src = &converted;
    }
    QImage image(dib.GetWidth(), dib.GetHeight(), QImage::Format_RGB32);
    for (int y = 0; y < dib.GetHeight(); ++y) {
        uint8_t* line = image.scanLine(y);
        std::memcpy(line, src->GetLine(y), size_t(dib.GetWidth()) * 4);
        for (int x = 0; x < dib.GetWidth(); ++x)
            line[4 * x + 3] = 0xFF;
    }
    return image;
}

Dib ImageToDib(const QImage& image)
{
    if (image.isNull())
        return Dib();
    QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    Dib out(rgb.width(), rgb.height(), 32);
    for (int y = 0; y < rgb.height(); ++y)
        std::memcpy(out.GetLine(y), rgb.constScanLine(y), size_t(rgb.width()) * 4);
    return out;
}

RasterCanvas::RasterCanvas(int width, int height, COLORREF background)
    : m_image(std::make_unique<QImage>(std::max(width, 1), std::max(height, 1), QImage::Format_RGB32))
{
    m_image->fill(ToQColor(background));
    Begin(m_image.get());
}

RasterCanvas::RasterCanvas(Dib& target) : m_target(&target)
{
    if (target.GetBitsPerPixel() != 32 || !target.IsValid()) {
        m_target = nullptr;
        // A null image rather than no image: GetImage dereferences the pointer, while IsValid
        // reports false and the sizes are 0.
        m_image = std::make_unique<QImage>();
        return;
    }
    m_image = std::make_unique<QImage>(target.GetWidth(), target.GetHeight(), QImage::Format_RGB32);
    // Qt's 32-bit pixels lie in memory as blue, green, red, alpha like the Dib's.
    for (int y = 0; y < target.GetHeight(); ++y) {
        uint8_t* line = m_image->scanLine(y);
        std::memcpy(line, target.GetLine(y), size_t(target.GetWidth()) * 4);
        // The target's own fourth bytes are lost here, and Flush writes the image's back over
        // them.
        for (int x = 0; x < target.GetWidth(); ++x)
            line[4 * x + 3] = 0xFF;
    }
    Begin(m_image.get());
}

RasterCanvas::~RasterCanvas()
{
    // The target must still exist here, with its size and depth unchanged. The painter ends before
    // the member image it paints on is destroyed.
    Flush();
    End();
}

bool RasterCanvas::IsValid() const
{
    return m_image && !m_image->isNull();
}
int RasterCanvas::GetWidth() const
{
    return m_image ? m_image->width() : 0;
}
int RasterCanvas::GetHeight() const
{
    return m_image ? m_image->height() : 0;
}

int RasterCanvas::GetDeviceCaps(int index) const
{
    // A screen-like device of 96 dots per inch.
    switch (index) {
    case LOGPIXELSX:
    case LOGPIXELSY:
        return 96;
    case HORZRES:
        return GetWidth();
    case VERTRES:
        return GetHeight();
    case HORZSIZE:
        // Rounded to whole millimetres: 800 pixels give 211.67, so 212.
        return int(GetWidth() * 25.4 / 96 + 0.5);
    case VERTSIZE:
        return int(GetHeight() * 25.4 / 96 + 0.5);
    default:
        return 0;
    }
}

void RasterCanvas::Flush()
{
    if (!m_target || !IsValid())
        return;
    for (int y = 0; y < m_target->GetHeight(); ++y) {
        const uint8_t* line = m_image->constScanLine(y);
        std::memcpy(m_target->GetLine(y), line, size_t(m_target->GetWidth()) * 4);
    }
}

Dib RasterCanvas::ToDib()
{
    if (!IsValid())
        return Dib();
    Dib out(GetWidth(), GetHeight(), 32);
    for (int y = 0; y < GetHeight(); ++y)
        std::memcpy(out.GetLine(y), m_image->constScanLine(y), size_t(GetWidth()) * 4);
    return out;
}

const QImage& RasterCanvas::GetImage()
{
    return *m_image;
}

bool RasterCanvas::ReadPixels(const DrawRect& rect, Dib& out)
{
    if (!IsValid() || rect.Width() <= 0 || rect.Height() <= 0)
        return false;
    out.Create(rect.Width(), rect.Height(), 32);
    // Pixels outside the image stay 0, and a rectangle wholly outside still succeeds. With left -2
    // and width 5, columns 2 to 4 receive image columns 0 to 2.
    out.Fill(0);
    for (int y = 0; y < rect.Height(); ++y) {
        int sy = rect.top + y;
        if (sy < 0 || sy >= GetHeight())
            continue;
        const uint8_t* line = m_image->constScanLine(sy);
        for (int x = 0; x < rect.Width(); ++x) {
            int sx = rect.left + x;
            if (sx >= 0 && sx < GetWidth())
                std::memcpy(out.GetLine(y) + 4 * x, line + 4 * sx, 4);
        }
    }
    return true;
}

COLORREF RasterCanvas::GetPixel(int x, int y)
{
    if (!IsValid() || x < 0 || y < 0 || x >= GetWidth() || y >= GetHeight())
        return 0xFFFFFFFF; // CLR_INVALID
    // QRgb holds red in the higher byte and COLORREF in the lowest, so the channels are repacked:
    // 0xFFFF0000 becomes 0x000000FF.
    QRgb p = m_image->pixel(x, y);
    return RGB(qRed(p), qGreen(p), qBlue(p));
}

} // namespace plat
