/*
 * Computes the outlines of point symbols and draws them, along with outlined text, on a canvas.
 * Polygon symbols are built from the top-left corner of their box and then moved by half the box
 * size, so that (x, y) becomes the centre; DrawSymbol passes the result to the canvas. Circles and
 * squares skip the corner lists and use the canvas's own shapes with the same centring.
 * GetTextRect is independent of these and only measures.
 */
#include "controls/Symbols.h"

#include "platform/gui/Canvas.h"

#include <algorithm>

using plat::DrawPoint;

namespace {

// A measure of the symbol box, 1 for boxes too small to give one.
int Measure(int size, int divisor, int below)
{
    // Callers pass twice the divisor as the limit, so the result goes from 1 straight to 2: with
    // divisor 6 and limit 12, size 11 gives 1 and size 12 gives 2. Zero and negative sizes also
    // give 1.
    return size < below ? 1 : size / divisor;
}

// The corners of types 3 to 6, 8 and 9 relative to the box's top-left corner
// (x right, y down).
std::vector<DrawPoint> PolygonCorners(int type, int w, int h)
{
    const int hw = Measure(w, 2, 4), hh = Measure(h, 2, 4);
    switch (type) {
    case kSymbolDiamond:
        return {{0, hh}, {hw, 0}, {w, hh}, {hw, h}};
    case kSymbolTriangle:
        return {{0, h}, {hw, 0}, {w, h}};
    case kSymbolPlus: {
        // sx and sy are half the thickness of the arms: in a box of 24 by 24 both are 4, and the
        // upright arm runs from x = 8 to x = 16.
        const int sx = Measure(w, 6, 12), sy = Measure(h, 6, 12);
        return {{0, hh + sy},       {0, hh - sy},       {hw - sx, hh - sy}, {hw - sx, 0},
                {hw + sx, 0},       {hw + sx, hh - sy}, {w, hh - sy},       {w, hh + sy},
                {hw + sx, hh + sy}, {hw + sx, h},       {hw - sx, h},       {hw - sx, hh + sy}};
    }
    case kSymbolCross: {
        // Here sx and sy cut the box corners and set the depth of the notches: in a box of 24 by
        // 24 the upper notch lies at (12, 8).
        const int sx = Measure(w, 6, 12), sy = Measure(h, 6, 12);
        return {{0, sy},     {sx, 0},     {hw, hh - sy}, {w - sx, 0}, {w, sy},     {hw + sx, hh},
                {w, h - sy}, {w - sx, h}, {hw, hh + sy}, {sx, h},     {0, h - sy}, {hw - sx, hh}};
    }
    case kSymbolShip: {
        // In a box of 32 by 32, q is 8, e is 4 and s is 2, so the raised part starts at (10, 14),
        // climbs to (14, 0) and runs right to (30, 0).
        const int q = Measure(w, 4, 8), e = Measure(w, 8, 16), s = Measure(w, 16, 32);
        const int ey = Measure(h, 8, 16), ty = Measure(h, 16, 32);
        return {{0, hh - ty}, {q + s, hh - ty}, {q + e + s, 0}, {w - s, 0},      {w - s, hh - ty},
                {w, hh - ty}, {w, h},           {q + e, h},     {e, h - ey - ty}};
    }
    case kSymbolLightning: {
        // The lower tip is two pixels wide, from e - 1 to e + 1, and does not narrow to a single
        // point.
        const int e = Measure(w, 8, 16), s = Measure(w, 16, 32), t = Measure(h, 3, 6);
        return {{hw - e, 0}, {w - s, 0}, {hw, t}, {w, t}, {e + 1, h}, {e - 1, h}, {hw, hh}, {0, hh}};
    }
    default:
        return {};
    }
}

// The star with its box's top-left corner at (x, y). Its measures are
// fractional; each place is truncated toward zero where it lies, so a star
// left of or above the origin keeps the shape it has always had there. The
// horizontal distances d and f come from the height, as the symbol has always
// been drawn; with w == h it is the regular star.
std::vector<DrawPoint> StarCorners(int x, int y, int w, int h)
{
    const int hw = Measure(w, 2, 4);
    const double a = std::max(1.0, w * 0.1388888888888889);
    const double b = std::max(1.0, h * 0.38);
    const double c = std::max(1.0, h * 0.24);
    const double d = std::max(1.0, h * 0.2037037037037037);
    const double f = std::max(1.0, h * 0.3148148148148148);
    auto at = [](int origin, double offset) { return static_cast<int>(origin + offset); };
    const int top = y + static_cast<int>(b);
    // A mirrored corner is axis minus its x. With x = 0 and w = 100, axis is 100 and p1 lies at
    // 63, so its partner is at 37. Mirroring the truncated values keeps both sides equal.
    const int axis = 2 * (x + hw); // mirrors about the vertical through the top point
    const DrawPoint p1{at(x, hw + a), top};
    const DrawPoint p3{at(x, w - f), at(top, c)};
    const DrawPoint p4{at(x, w - d), y + h};
    return {{x + hw, y},
            p1,
            {x + w, top},
            p3,
            p4,
            {x + hw, at(y, h - c)},
            {axis - p4.x, y + h},
            {axis - p3.x, p3.y},
            {x, top},
            {axis - p1.x, top}};
}

} // namespace

std::vector<DrawPoint> GetSymbolVertices(int type, int x, int y, int width, int height)
{
    if (height < 1)
        height = width;
    std::vector<DrawPoint> points;
    // The star needs the real origin while its corners are computed, because truncation depends on
    // it; the other polygons are whole numbers and can be shifted afterwards.
    if (type == kSymbolStar) {
        points = StarCorners(x, y, width, height);
    } else {
        points = PolygonCorners(type, width, height);
        for (DrawPoint& p : points)
            p.x += x, p.y += y;
    }
    // The halves are whole numbers: a width of 15 moves the corners left by 7, so the box reaches
    // from x - 7 to x + 8. DrawSymbol uses the same halves for circle and square, which keeps all
    // types aligned.
    for (DrawPoint& p : points) {
        p.x -= width / 2;
        p.y -= height / 2;
    }
    return points;
}

bool DrawSymbol(int type, plat::Canvas* dc, int x, int y, int width, int height)
{
    if (!dc)
        return false;
    // Needed here as well, since circle and square return without reaching GetSymbolVertices.
    if (height < 1)
        height = width;
    const int left = x - width / 2, top = y - height / 2;
    switch (type) {
    case kSymbolCircle:
        dc->Ellipse(left, top, left + width, top + height);
        return true;
    case kSymbolSquare:
        dc->Rectangle(left, top, left + width, top + height);
        return true;
    default: {
        const std::vector<DrawPoint> points = GetSymbolVertices(type, x, y, width, height);
        if (points.empty())
            return false;
        dc->Polygon(points.data(), static_cast<int>(points.size()));
        return true;
    }
    }
}

bool DrawSymbol(plat::Canvas* dc, int x, int y, int width, int height)
{
    return DrawSymbol(kSymbolCircle, dc, x, y, width, height);
}

void DrawOutlinedText(plat::Canvas* dc, int x, int y, const std::string& text, bool outline,
                      plat::COLORREF outlineColour, bool asPath)
{
    if (!dc)
        return;
    if (outline && asPath) {
        dc->BeginPath();
        dc->TextOut(x, y, text);
        dc->EndPath();
        dc->StrokePath();
    } else if (outline) {
        // The text colour is put back before the final TextOut, which writes the text itself over
        // its eight shifted copies.
        const plat::COLORREF textColour = dc->GetTextColor();
        dc->SetTextColor(outlineColour);
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (dx != 0 || dy != 0)
                    dc->TextOut(x + dx, y + dy, text);
        dc->SetTextColor(textColour);
    }
    dc->TextOut(x, y, text);
}

plat::DrawRect GetTextRect(plat::Canvas* dc, int x, int y, const std::string& text)
{
    if (!dc)
        return {};
    const plat::DrawSize extent = dc->GetTextExtent(text);
    if (extent.cx <= 0 || extent.cy <= 0)
        return {};
    plat::DrawRect r{x, y, x + extent.cx, y + extent.cy};
    const uint32_t align = dc->GetTextAlign();
    // For centred text the half is rounded up: an extent of 15 gives dx = 8, and with the extra
    // pixel the rectangle runs from x - 9 to x + 8.
    int dx = 0, dy = 0;
    if ((align & plat::TA_HORZ_MASK) == plat::TA_RIGHT)
        dx = extent.cx;
    else if ((align & plat::TA_HORZ_MASK) == plat::TA_CENTER)
        dx = (extent.cx + 1) / 2;
    if ((align & plat::TA_VERT_MASK) == plat::TA_BOTTOM)
        dy = extent.cy;
    return {r.left - dx - 1, r.top - dy - 1, r.right - dx + 1, r.bottom - dy + 1};
}
