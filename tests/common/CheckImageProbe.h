#pragma once
// Whether a list shows a given check image in a cell: every opaque pixel of
// the image appears, unchanged, at one place inside the cell.
#include <QAbstractItemView>
#include <QImage>
#include <QPixmap>
#include <QRect>

namespace testutil {

// Where the image is shown inside the cell; empty when it is not.
inline QRect FindImage(const QImage& shown, const QRect& cell, const QPixmap& image)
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
                return QRect(x0, y0, picture.width(), picture.height());
        }
    return QRect();
}

inline bool ShowsImage(const QImage& shown, const QRect& cell, const QPixmap& image)
{
    return !FindImage(shown, cell, image).isEmpty();
}

// Where the item's cell shows the image now, in the view's viewport; empty when it does not.
inline QRect FindCellImage(QAbstractItemView* view, const QModelIndex& index, const QPixmap& image)
{
    // Asked first: a list lays its items out when it is asked where one is.
    const QRect cell = view->visualRect(index);
    return FindImage(view->viewport()->grab().toImage(), cell, image);
}

inline bool CellShowsImage(QAbstractItemView* view, const QModelIndex& index, const QPixmap& image)
{
    return !FindCellImage(view, index, image).isEmpty();
}

} // namespace testutil
