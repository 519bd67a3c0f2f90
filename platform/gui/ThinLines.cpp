/*
 * Turns each line of a figure into single pixels by fixed-point stepping along its longer axis,
 * from the smaller coordinate to the larger whichever way the line runs. Figure clears the
 * remembered pixel, primes it from the closing line when the ends meet, then hands neighbouring
 * points to Line in order. The lines depend on each other: m_last, m_lastDirection and
 * m_lastAxisAligned carry one line's end into the next, which then drops, lengthens or adds a
 * pixel at its own start. Clipping happens only in Put, so the joins come out the same whatever
 * the clip rectangle.
 */
#include "platform/gui/ThinLines.h"

#include <climits>
#include <cstdlib>
#include <utility>

namespace plat {

namespace {

// One bit each, so that XOR with an axis mask gives the opposite direction on that axis:
// topToBottom ^ kVertical is 1 ^ 3 = 2, bottomToTop. A direction of the other axis, or the initial
// 0, gives a value that matches neither.
enum Direction { topToBottom = 1, bottomToTop = 2, leftToRight = 4, rightToLeft = 8 };
constexpr int kVertical = topToBottom | bottomToTop;
constexpr int kHorizontal = leftToRight | rightToLeft;
constexpr int kNoPixel = INT_MIN;

// Positions are in 1/64 pixel, steps along a line in 1/65536.
int64_t Step(int64_t across, int64_t along)
{
    // The caller orders the ends first, so along is positive. The result is 16.16 fixed point: 2
    // pixels across over 4 along is 128 * 65536 / 256 = 32768, half a pixel per step.
    return across * 65536 / along;
}

} // namespace

// The bitmap is not owned and must outlive this object. Put adds pixelsPerLine * y to the index of
// a uint32_t pointer, so the stride counts pixels, not bytes.
ThinLines::ThinLines(uint32_t* pixels, ptrdiff_t pixelsPerLine, int clipLeft, int clipTop, int clipRight,
                     int clipBottom, uint32_t pixel)
    : m_pixels(pixels), m_pixelsPerLine(pixelsPerLine), m_left(clipLeft), m_top(clipTop), m_right(clipRight),
      m_bottom(clipBottom), m_pixel(pixel), m_last{kNoPixel, kNoPixel}
{
}

void ThinLines::Figure(const ThinPoint* p, size_t n)
{
    if (n < 2)
        return;
    // Only the pixel is forgotten here; a closed figure then overwrites the direction as well.
    m_last = {kNoPixel, kNoPixel};
    // A closed figure starts as if its closing line had just been drawn, so
    // that its first corner is joined like the others.
    if (p[0].x == p[n - 1].x && p[0].y == p[n - 1].y)
        TrackClosingLine(p[n - 2].x, p[n - 2].y, p[n - 1].x, p[n - 1].y);
    for (size_t i = 1; i < n; ++i)
        Line(p[i - 1].x, p[i - 1].y, p[i].x, p[i].y);
}

// Draws nothing; it repeats Line's arithmetic to find the pixel where the closing line will end.
// Line's joins change only the start of a line, so they can be left out here, but a change to the
// rounding in one method must be made in the other.
void ThinLines::TrackClosingLine(int px1, int py1, int px2, int py2)
{
    int x1 = px1 * 64, y1 = py1 * 64, x2 = px2 * 64, y2 = py2 * 64;
    const int dx = std::abs(x2 - x1), dy = std::abs(y2 - y1);
    if (dx < dy) {
        const bool swapped = y1 > y2;
        if (swapped) {
            std::swap(y1, y2);
            std::swap(x1, x2);
        }
        const int64_t xinc = Step(x2 - x1, y2 - y1);
        // From 1/64 to 1/65536 pixel. 64 bits are needed because pixel 32768 times 65536 no longer
        // fits an int.
        int64_t x = int64_t(x1) * 1024;
        const int y = (y1 + 32) >> 6, ys = (y2 + 32) >> 6;
        if (y == ys)
            return;
        x += ((int64_t(y) * 64 + (xinc > 0 ? 32 : 0) - y1) * xinc) >> 6;
        if (swapped) {
            m_last = {int(x >> 16), y};
            m_lastDirection = bottomToTop;
        } else {
            m_last = {int((x + (ys - y - 1) * xinc) >> 16), ys - 1};
            m_lastDirection = topToBottom;
        }
        m_lastAxisAligned = std::abs(xinc) < (1 << 14);
    } else {
        if (dx == 0)
            return;
        const bool swapped = x1 > x2;
        if (swapped) {
            std::swap(x1, x2);
            std::swap(y1, y2);
        }
        const int64_t yinc = Step(y2 - y1, x2 - x1);
        int64_t y = int64_t(y1) * 1024;
        const int x = (x1 + 32) >> 6, xs = (x2 + 32) >> 6;
        if (x == xs)
            return;
        y += ((int64_t(x) * 64 + (yinc > 0 ? 32 : 0) - x1) * yinc) >> 6;
        if (swapped) {
            m_last = {x, int(y >> 16)};
            m_lastDirection = rightToLeft;
        } else {
            m_last = {xs - 1, int((y + (xs - x - 1) * yinc) >> 16)};
            m_lastDirection = leftToRight;
        }
        m_lastAxisAligned = std::abs(yinc) < (1 << 14);
    }
}

// Steps along the major axis one pixel at a time. Where the line turns back
// on the previous one, it is lengthened by half a pixel at that end; where it
// starts on the previous line's last pixel, that pixel is not drawn twice;
// where a change of direction would leave a diagonal gap, the gap pixel is
// added.
void ThinLines::Line(int px1, int py1, int px2, int py2)
{
    int x1 = px1 * 64, y1 = py1 * 64, x2 = px2 * 64, y2 = py2 * 64;
    const int dx = std::abs(x2 - x1), dy = std::abs(y2 - y1);
    ThinPoint last = m_last;
    if (dx < dy) {
        const bool swapped = y1 > y2;
        const int direction = swapped ? bottomToTop : topToBottom;
        if (swapped) {
            std::swap(y1, y2);
            std::swap(x1, x2);
        }
        const int64_t xinc = Step(x2 - x1, y2 - y1);
        int64_t x = int64_t(x1) * 1024;
        if ((m_lastDirection ^ kVertical) == direction) {
            if (swapped) {
                y2 += 32;
            } else {
                y1 -= 32;
                x -= xinc >> 1;
            }
        }
        // The shift rounds down for negative values too: a point at -1 gives (-64 + 32) >> 6 = -1,
        // where a division by 64 would give 0. The end row ys is exclusive.
        int y = (y1 + 32) >> 6, ys = (y2 + 32) >> 6;
        if (y != ys) {
            // Moves x to the row's sampling position, half a row further on when x grows. From
            // (0,0) to (2,4) x starts at 16384 and the four rows get columns 0, 0, 1, 1.
            x += ((int64_t(y) * 64 + (xinc > 0 ? 32 : 0) - y1) * xinc) >> 6;
            ThinPoint first{int(x >> 16), y};
            // Taken before the join below alters y or ys. The join touches only the end where the
            // line starts, so this pixel stays valid as the line's end.
            last = {int((x + (ys - y - 1) * xinc) >> 16), ys - 1};
            if (swapped)
                std::swap(first, last);
            // Less than a quarter of a pixel sideways per step counts as parallel to the axis.
            const bool axisAligned = std::abs(xinc) < (1 << 14);
            if (m_last.x != kNoPixel) {
                if (first.x == m_last.x && first.y == m_last.y) {
                    if (swapped) {
                        // A swapped line starts at its high end, so its first pixel is dropped by
                        // shortening the range; otherwise y and x must advance together.
                        --ys;
                    } else {
                        ++y;
                        x += xinc;
                    }
                } else if (m_lastDirection != direction &&
                           ((axisAligned && m_lastAxisAligned && m_last.x != first.x && m_last.y != first.y) ||
                            std::abs(m_last.x - first.x) > 1 || std::abs(m_last.y - first.y) > 1)) {
                    if (swapped) {
                        ++ys;
                    } else {
                        --y;
                        x -= xinc;
                    }
                }
            }
            m_lastDirection = direction;
            m_lastAxisAligned = axisAligned;
            // At least one pixel, even when the shared start pixel was dropped.
            do {
                Put(int(x >> 16), y);
                x += xinc;
            } while (++y < ys);
        }
    } else {
        // dx is at least dy here, so zero means both ends are the same point, and Step would
        // divide by zero.
        if (dx == 0)
            return;
        const bool swapped = x1 > x2;
        const int direction = swapped ? rightToLeft : leftToRight;
        if (swapped) {
            std::swap(x1, x2);
            std::swap(y1, y2);
        }
        const int64_t yinc = Step(y2 - y1, x2 - x1);
        int64_t y = int64_t(y1) * 1024;
        if ((m_lastDirection ^ kHorizontal) == direction) {
            if (swapped) {
                // The rounding below makes this half pixel a whole column: an end at 5 gives (320
                // + 32 + 32) >> 6 = 6, so column 5, which the line before stopped short of, is
                // drawn.
                x2 += 32;
            } else {
                x1 -= 32;
                y -= yinc >> 1;
            }
        }
        int x = (x1 + 32) >> 6, xs = (x2 + 32) >> 6;
        if (x != xs) {
            y += ((int64_t(x) * 64 + (yinc > 0 ? 32 : 0) - x1) * yinc) >> 6;
            ThinPoint first{x, int(y >> 16)};
            last = {xs - 1, int((y + (xs - x - 1) * yinc) >> 16)};
            if (swapped)
                std::swap(first, last);
            const bool axisAligned = std::abs(yinc) < (1 << 14);
            if (m_last.x != kNoPixel) {
                if (first.x == m_last.x && first.y == m_last.y) {
                    if (swapped) {
                        --xs;
                    } else {
                        ++x;
                        y += yinc;
                    }
                } else if (m_lastDirection != direction &&
                           ((axisAligned && m_lastAxisAligned && m_last.x != first.x && m_last.y != first.y) ||
                            std::abs(m_last.x - first.x) > 1 || std::abs(m_last.y - first.y) > 1)) {
                    if (swapped) {
                        // Going down from (5,0) to (5,3) ends on pixel (5,2), and going left from
                        // (5,3) to (0,3) would start on (4,3). The two touch only diagonally, so
                        // the range grows by one and the corner (5,3) is drawn.
                        ++xs;
                    } else {
                        --x;
                        y -= yinc;
                    }
                }
            }
            m_lastDirection = direction;
            m_lastAxisAligned = axisAligned;
            do {
                Put(x, int(y >> 16));
                y += yinc;
            } while (++x < xs);
        }
    }
    m_last = last;
}

} // namespace plat
