#pragma once
// One-pixel aliased poly-lines straight into a 32-bit bitmap, pixel for pixel
// as the raster paint engine strokes a cosmetic pen of width 0 or 1 with flat
// caps: the same rounding, the same start and end pixels where two lines
// meet, the same pixel added where a turn would leave a gap. Large overlays
// are mostly thin solid lines, and stroking them through a general path
// costs several times the drawing.
//
// Only figures whose points lie at most one pixel outside the bitmap may be
// drawn this way (no line then needs cutting at the edge of the device, which
// rounds by rules of its own); the caller checks that.
#include <cstddef>
#include <cstdint>

namespace plat {

struct ThinPoint {
    int x, y;
};

class ThinLines {
public:
    // The clip rectangle is inclusive and lies within the bitmap.
    ThinLines(uint32_t* pixels, ptrdiff_t pixelsPerLine, int clipLeft, int clipTop, int clipRight, int clipBottom,
              uint32_t pixel);

    // One figure of n points, no two neighbours equal. The direction of the
    // last line drawn carries over to the next figure, as it does in a path.
    void Figure(const ThinPoint* points, size_t n);

private:
    void Line(int x1, int y1, int x2, int y2);
    void TrackClosingLine(int x1, int y1, int x2, int y2);
    void Put(int x, int y)
    {
        if (x >= m_left && x <= m_right && y >= m_top && y <= m_bottom)
            m_pixels[x + m_pixelsPerLine * y] = m_pixel;
    }

    uint32_t* m_pixels;
    ptrdiff_t m_pixelsPerLine;
    int m_left, m_top, m_right, m_bottom;
    uint32_t m_pixel;
    ThinPoint m_last;
    int m_lastDirection = 0;
    bool m_lastAxisAligned = false;
};

} // namespace plat
