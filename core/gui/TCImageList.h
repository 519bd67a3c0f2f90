#pragma once
// Image lists of the dialogs' trees and lists: images of equal size cut from
// one bitmap, and the bitmap made from style icons, as the program carries no
// bitmaps of its own.
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QSize>
#include <cstdint>
#include <vector>

// Images of equal size cut from one bitmap, with a mask colour made transparent.
class CTCImageList {
public:
    static constexpr uint32_t kWhite = 0xFFFFFF;
    bool Create(const QImage& bitmap, int cx, int cy, uint32_t mask = kWhite);
    bool Create(const QImage& bitmap, int cx, uint32_t mask = kWhite) { return Create(bitmap, cx, cx, mask); }
    // Square images as tall as the bitmap.
    bool Create(const QImage& bitmap, uint32_t mask = kWhite);
    int GetImageCount() const { return static_cast<int>(m_images.size()); }
    const QPixmap& GetImage(int i) const { return m_images.at(static_cast<size_t>(i)); }
    const std::vector<QPixmap>& GetImages() const { return m_images; }
    QSize GetImageSize() const { return m_size; }

private:
    std::vector<QPixmap> m_images;
    QSize m_size;
};

// A bitmap of the icons side by side, each size by size pixels, on magenta
// (RGB 255, 0, 255), which image lists take as their transparent colour. The
// icons' soft edges are blended with white, as a bitmap has no alpha. A null
// icon leaves its place magenta.
QImage IconStrip(const std::vector<QIcon>& icons, int size);
