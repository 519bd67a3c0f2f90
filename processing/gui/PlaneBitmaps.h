#pragma once
// The small pictures that stand for an image plane beside channel choices and plane rows: a
// swatch of the plane's colour in a black frame.
#include "platform/base/Dib.h"

class QPixmap;

enum : int {
    kBitmapBluePlane = 252,
    kBitmapRedPlane = 253,
    kBitmapGreenPlane = 254,
    kBitmapGreyPlane = 255,
    kBitmapProductPlane = 370,
};

// The colour a plane bitmap shows (black for an identifier that names none).
plat::COLORREF PlaneBitmapColour(int bitmap);
// The bitmap of that identifier; an empty pixmap for one that names none.
QPixmap PlaneBitmap(int bitmap);
