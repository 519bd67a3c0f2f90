/*
 * Turns a plane identifier into a colour or into a framed swatch of that colour, with the same
 * five identifiers known to both functions.
 */
#include "processing/gui/PlaneBitmaps.h"

#include <QColor>
#include <QPainter>
#include <QPixmap>

plat::COLORREF PlaneBitmapColour(int bitmap)
{
    switch (bitmap) {
    case kBitmapGreyPlane:
        return plat::RGB(160, 160, 160);
    case kBitmapRedPlane:
        return plat::RGB(255, 0, 0);
    case kBitmapGreenPlane:
        return plat::RGB(0, 255, 0);
    case kBitmapBluePlane:
        return plat::RGB(0, 0, 255);
    case kBitmapProductPlane:
        return plat::RGB(160, 160, 0);
    default:
        return plat::RGB(0, 0, 0);
    }
}

QPixmap PlaneBitmap(int bitmap)
{
    switch (bitmap) {
    case kBitmapGreyPlane:
    case kBitmapRedPlane:
    case kBitmapGreenPlane:
    case kBitmapBluePlane:
    case kBitmapProductPlane:
        break;
    default:
        // Stops here because the colour function answers black for an unknown identifier, which
        // would otherwise come out as a black swatch.
        return QPixmap();
    }
    const plat::COLORREF colour = PlaneBitmapColour(bitmap);
    QPixmap pixmap(12, 12);
    pixmap.fill(QColor(plat::GetRValue(colour), plat::GetGValue(colour), plat::GetBValue(colour)));
    QPainter painter(&pixmap);
    painter.setPen(Qt::black);
    // A one-pixel outline covers one pixel more than the width given, so 11 reaches pixel 11, the
    // last of the twelve.
    painter.drawRect(0, 0, 11, 11);
    return pixmap;
}
