#pragma once
// Whether a list shows a given check image in a cell: every opaque pixel of
// the image appears, unchanged, at one place inside the cell.
#include <QAbstractItemView>
#include <QImage>
#include <QPixmap>
#include <QRect>

namespace testutil {

inline bool ShowsImage(const QImage& shown, const QRect& cell, const QPixmap& image)
{
    const QImage picture = image.toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage screen = shown.convertToFormat(QImage::Format_ARGB32);
    const QRect inside = cell.intersected(screen.rect());
    for (int y0 = inside.top(); y0 + picture.height() <= inside.bottom() + 1; ++y0)
        for (int x0 = inside.left(); x0 + picture.width() <= inside.right() + 1; ++x0) {
            bool all = true;
            int opaque = 0;
            for (int y = 0; all && y < picture.height(); ++y)
                for (int x = 0; all && x < picture.width(); ++x) {
                    const QRgb p = picture.pixel(x, y);
                    if (qAlpha(p) != 255)
                        continue;
                    ++opaque;
                    all = (screen.pixel(x0 + x, y0 + y) | 0xFF000000u) == p;
                }
            if (all && opaque > 0)
                return true;
        }
    return false;
}

// The item's cell as the view shows it now.
inline bool CellShowsImage(QAbstractItemView* view, const QModelIndex& index, const QPixmap& image)
{
    // Asked first: a list lays its items out when it is asked where one is.
    const QRect cell = view->visualRect(index);
    return ShowsImage(view->viewport()->grab().toImage(), cell, image);
}

} // namespace testutil
