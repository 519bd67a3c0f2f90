#pragma once
// Drawing values shared by the metafile writer and player and by the canvases:
// pens, brushes, fonts, the Windows drawing constants the stored metafiles and
// the drawing code use, and the interface through which a metafile is played.
#include "platform/base/Dib.h"

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

using DrawPoint = DibPoint;
using DrawRect = DibRect;

// Pen styles and flags (their values are those stored in metafiles).
enum : uint32_t {
    PS_SOLID = 0,
    PS_DASH = 1,
    PS_DOT = 2,
    PS_DASHDOT = 3,
    PS_DASHDOTDOT = 4,
    PS_NULL = 5,
    PS_INSIDEFRAME = 6,
    PS_USERSTYLE = 7,
    PS_STYLE_MASK = 0x0F,
    PS_ENDCAP_ROUND = 0x000,
    PS_ENDCAP_SQUARE = 0x100,
    PS_ENDCAP_FLAT = 0x200,
    PS_ENDCAP_MASK = 0xF00,
    PS_JOIN_ROUND = 0x0000,
    PS_JOIN_BEVEL = 0x1000,
    PS_JOIN_MITER = 0x2000,
    PS_JOIN_MASK = 0xF000,
    PS_COSMETIC = 0x00000,
    PS_GEOMETRIC = 0x10000,
    PS_TYPE_MASK = 0xF0000,
};

enum : uint32_t { BS_SOLID = 0, BS_NULL = 1, BS_HATCHED = 2 };
enum : uint32_t {
    HS_HORIZONTAL = 0,
    HS_VERTICAL = 1,
    HS_FDIAGONAL = 2,
    HS_BDIAGONAL = 3,
    HS_CROSS = 4,
    HS_DIAGCROSS = 5
};

// Text alignment flags.
enum : uint32_t {
    TA_NOUPDATECP = 0,
    TA_UPDATECP = 1,
    TA_LEFT = 0,
    TA_RIGHT = 2,
    TA_CENTER = 6,
    TA_TOP = 0,
    TA_BOTTOM = 8,
    TA_BASELINE = 24,
    TA_HORZ_MASK = 6,
    TA_VERT_MASK = 24,
};

enum : int { TRANSPARENT = 1, OPAQUE = 2 };
enum : int { ALTERNATE = 1, WINDING = 2 };
enum : int { MM_TEXT = 1, MM_ISOTROPIC = 7, MM_ANISOTROPIC = 8 };
enum : int { RGN_AND = 1, RGN_OR = 2, RGN_XOR = 3, RGN_DIFF = 4, RGN_COPY = 5 };

// Binary raster operations of pens and brushes.
enum : int {
    R2_BLACK = 1,
    R2_NOTMERGEPEN = 2,
    R2_MASKNOTPEN = 3,
    R2_NOTCOPYPEN = 4,
    R2_MASKPENNOT = 5,
    R2_NOT = 6,
    R2_XORPEN = 7,
    R2_NOTMASKPEN = 8,
    R2_MASKPEN = 9,
    R2_NOTXORPEN = 10,
    R2_NOP = 11,
    R2_MERGENOTPEN = 12,
    R2_COPYPEN = 13,
    R2_MERGEPENNOT = 14,
    R2_MERGEPEN = 15,
    R2_WHITE = 16,
};

// Ternary raster operations of block copies.
enum : uint32_t {
    SRCCOPY = 0x00CC0020,
    SRCPAINT = 0x00EE0086,
    SRCAND = 0x008800C6,
    SRCINVERT = 0x00660046,
    DSTINVERT = 0x00550009,
    PATCOPY = 0x00F00021,
    PATINVERT = 0x005A0049,
    BLACKNESS = 0x00000042,
    WHITENESS = 0x00FF0062,
};

// Text output options.
enum : uint32_t { ETO_OPAQUE = 2, ETO_CLIPPED = 4 };

enum : int { FW_NORMAL = 400, FW_BOLD = 700 };

struct Pen {
    uint32_t style = PS_SOLID; // style, end cap, join and type flags
    int width = 0;             // 0: one device pixel
    COLORREF colour = 0;
    // Dash and gap lengths in logical units, for PS_USERSTYLE.
    std::vector<uint32_t> dashes;

    uint32_t Kind() const { return style & PS_STYLE_MASK; }
    bool IsNull() const { return Kind() == PS_NULL; }
    bool operator==(const Pen&) const = default;
};

struct Brush {
    uint32_t style = BS_SOLID;
    COLORREF colour = RGB(255, 255, 255);
    uint32_t hatch = 0;
    bool IsNull() const { return style == BS_NULL; }
    bool operator==(const Brush&) const = default;
};

struct Font {
    // Logical units: negative is the character height (em), positive the cell
    // height, 0 a default size.
    int height = 0;
    int width = 0;
    int escapement = 0; // tenths of a degree
    int weight = FW_NORMAL;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    uint8_t charSet = 0;
    std::string face; // UTF-8

    // The height of a font of the given point size on a device of dotsPerInch,
    // rounded like the Windows MulDiv: -round(points * dpi / 72); 0 for sizes below 1.
    static int HeightFromPoints(double points, int dotsPerInch);
    bool operator==(const Font&) const = default;
};

// An affine transform: x' = m11 x + m21 y + dx, y' = m12 x + m22 y + dy.
struct Transform {
    double m11 = 1, m12 = 0, m21 = 0, m22 = 1, dx = 0, dy = 0;
    // this applied first, then other.
    Transform Then(const Transform& other) const;
    bool IsIdentity() const { return m11 == 1 && m12 == 0 && m21 == 0 && m22 == 1 && dx == 0 && dy == 0; }
};

// What a metafile does when played. Canvases implement it.
class EmfSink {
public:
    virtual ~EmfSink() = default;

    virtual void SetPen(const Pen& pen) = 0;
    virtual void SetBrush(const Brush& brush) = 0;
    virtual void SetFont(const Font& font) = 0;
    virtual void SetTextColor(COLORREF colour) = 0;
    virtual void SetBkColor(COLORREF colour) = 0;
    virtual void SetBkMode(int mode) = 0;
    virtual void SetTextAlign(uint32_t align) = 0;
    virtual void SetROP2(int rop) = 0;
    virtual void SetPolyFillMode(int mode) = 0;
    virtual void SetStretchBltMode(int mode) = 0;
    virtual void SetMiterLimit(double limit) { (void)limit; }
    // The logical-to-device transform in force for the following drawing.
    virtual void SetTransform(const Transform& transform) = 0;

    virtual void MoveTo(int x, int y) = 0;
    virtual void LineTo(int x, int y) = 0;
    virtual void Polyline(const DrawPoint* points, int count) = 0;
    virtual void PolylineTo(const DrawPoint* points, int count) = 0;
    virtual void PolyBezier(const DrawPoint* points, int count) = 0;
    virtual void PolyBezierTo(const DrawPoint* points, int count) = 0;
    virtual void Polygon(const DrawPoint* points, int count) = 0;
    virtual void PolyPolyline(const DrawPoint* points, const int* counts, int polyCount) = 0;
    virtual void PolyPolygon(const DrawPoint* points, const int* counts, int polyCount) = 0;
    virtual void Rectangle(int left, int top, int right, int bottom) = 0;
    virtual void Ellipse(int left, int top, int right, int bottom) = 0;
    virtual void SetPixel(int x, int y, COLORREF colour) = 0;
    // Text is UTF-8; the rectangle is used with ETO_OPAQUE or ETO_CLIPPED.
    virtual void ExtTextOut(int x, int y, uint32_t options, const DrawRect* rect,
                            const std::string& text) = 0;
    // Stretched copy of a bitmap with a ternary raster operation.
    virtual void StretchDib(const Dib& dib, const DrawRect& source, const DrawRect& target, uint32_t rop) = 0;

    virtual void BeginPath() = 0;
    virtual void EndPath() = 0;
    virtual void CloseFigure() = 0;
    virtual void AbortPath() = 0;
    virtual void StrokePath() = 0;
    virtual void FillPath() = 0;
    virtual void StrokeAndFillPath() = 0;

    // Clipping, in logical units of the time of the call.
    virtual void IntersectClipRect(int left, int top, int right, int bottom) = 0;
    virtual void ExcludeClipRect(int left, int top, int right, int bottom) = 0;
    // Combines the clip with a region made of rectangles in device units (not moved
    // by the transform); RGN_COPY with no rectangles removes the clip.
    virtual void SelectClipRegion(const std::vector<DrawRect>& rects, int mode) = 0;
    virtual void SelectClipPath(int mode) = 0;

    virtual void SaveDC() = 0;
    // Negative: relative to the current level (-1 the last saved).
    virtual void RestoreDC(int saved) = 0;
};

} // namespace plat
