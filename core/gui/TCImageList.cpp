/*
 * Cuts a bitmap into equal images with one colour made transparent, and builds such a bitmap from
 * icons. IconStrip paints its background magenta, so its result needs magenta as the mask passed
 * to Create, not the default white.
 */
#include "core/gui/TCImageList.h"

#include <QPainter>

bool CTCImageList::Create(const QImage& bitmap, int cx, int cy, uint32_t mask)
{
    m_images.clear();
    if (bitmap.isNull() || cx <= 0 || cy <= 0)
        return false;
    QImage img = bitmap.convertToFormat(QImage::Format_ARGB32);
    // The mask holds red in its lowest byte, so 0x0000FF means red.
    const QRgb key = qRgb(static_cast<int>(mask & 0xFF), static_cast<int>((mask >> 8) & 0xFF),
                          static_cast<int>((mask >> 16) & 0xFF));
    for (int y = 0; y < img.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x)
            if ((line[x] & 0xFFFFFF) == (key & 0xFFFFFF))
                line[x] = 0;
    }
    // A remainder narrower than cx is dropped: 50 pixels cut by 16 give three images.
    for (int x = 0; x + cx <= img.width(); x += cx)
        m_images.push_back(QPixmap::fromImage(img.copy(x, 0, cx, cy)));
    m_size = QSize(cx, cy);
    return true;
}

bool CTCImageList::Create(const QImage& bitmap, uint32_t mask)
{
    if (bitmap.isNull())
        return false;
    return Create(bitmap, bitmap.height(), bitmap.height(), mask);
}

QImage IconStrip(const std::vector<QIcon>& icons, int size)
{
    if (icons.empty() || size <= 0)
        return QImage();
    QImage strip(size * static_cast<int>(icons.size()), size, QImage::Format_ARGB32);
    strip.fill(Qt::transparent);
    {
        // The painter must end before the pixels are edited below, hence the inner block.
        QPainter p(&strip);
        for (size_t i = 0; i < icons.size(); ++i)
            icons[i].paint(&p, QRect(static_cast<int>(i) * size, 0, size, size));
    }
    for (int y = 0; y < strip.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(strip.scanLine(y));
        for (int x = 0; x < strip.width(); ++x) {
            const int a = qAlpha(line[x]);
            if (a == 0) {
                line[x] = qRgb(255, 0, 255);
                continue;
            }
            // The colour laid over white by its alpha.
            const auto over = [a](int c) { return (c * a + 255 * (255 - a)) / 255; };
            // Black with alpha 51 becomes 255 * 204 / 255 = 204, a light grey, and is opaque
            // afterwards.
            line[x] = qRgb(over(qRed(line[x])), over(qGreen(line[x])), over(qBlue(line[x])));
        }
    }
    return strip;
}
