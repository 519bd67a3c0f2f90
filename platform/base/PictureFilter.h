#pragma once
// Whole-picture filters: flip, mirror, right-angle rotation, bilinear resize,
// fill and colour quantisation. Each answers a new picture and leaves the
// source alone; long ones report progress and throw the "cancelled" failure.
#include "platform/base/Dib.h"

namespace plat {

class IProgressNotification;

namespace PictureFilter {

// Top row becomes the bottom row.
Dib Flip(const Dib& source);
// Left column becomes the right column.
Dib Mirror(const Dib& source);
// Clockwise by 90, 180 or 270 degrees (negative angles turn the other way);
// other angles throw.
Dib Rotate(const Dib& source, int degrees);
// Bilinear resize with pixel centres aligned ((x + 0.5) * scale - 0.5) and
// edges clamped. Palette pictures are resized in colour and answered as 32-bit
// pictures.
Dib ResizeBilinear(const Dib& source, int width, int height, IProgressNotification* progress = nullptr);
// The picture filled with one colour (see Dib::Fill).
void Fill(Dib& picture, COLORREF colour);

enum class Dither { none, ordered };
// Reduces a picture to an 8-bit picture of at most 256 colours by median cut.
// A picture of 256 or fewer distinct colours keeps them exactly.
Dib Quantize(const Dib& source, Dither dither = Dither::none, IProgressNotification* progress = nullptr);

} // namespace PictureFilter

} // namespace plat
