/*
 * Builds an enhanced metafile in memory as a growing run of records. A drawing or state call packs
 * its fields into a Body in file order and passes the bytes to Emit, which adds type and size,
 * pads and counts the record; shapes and text also widen the drawing's bounds. Create calls take
 * an index from NewHandle, which later select and delete calls refer to. Records play back in call
 * order, so state must be set before the drawing that needs it. The header depends on the totals,
 * so Finish builds it last and puts it in front of the records.
 */
#include "platform/base/EmfWriter.h"

#include "platform/base/ByteOrder.h"
#include "platform/base/EmfRecords.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Text.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace plat {

namespace {

// Packs a record's fields as little-endian bytes. The adders return the object for chaining, so
// the order of the calls is the layout of the record.
class Body {
public:
    std::vector<uint8_t> bytes;
    Body& u32(uint32_t v)
    {
        AppendLE32(bytes, v);
        return *this;
    }
    Body& i32(int32_t v) { return u32(uint32_t(v)); }
    // Keeps the low 16 bits, so points() may be told small only after Fits16 has passed the
    // coordinates.
    Body& i16(int v)
    {
        AppendLE16(bytes, uint16_t(v));
        return *this;
    }
    Body& u8(uint8_t v)
    {
        bytes.push_back(v);
        return *this;
    }
    Body& f32(float f)
    {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        return u32(v);
    }
    Body& rect(int l, int t, int r, int b) { return i32(l).i32(t).i32(r).i32(b); }
    // 16-bit pairs when small, else 32-bit pairs.
    Body& points(const DrawPoint* p, int count, bool small)
    {
        for (int i = 0; i < count; ++i) {
            if (small)
                i16(p[i].x).i16(p[i].y);
            else
                i32(p[i].x).i32(p[i].y);
        }
        return *this;
    }
    Body& raw(const void* p, size_t n)
    {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
        return *this;
    }
    // Counts from the start of this body, which agrees with the record because the head that Emit
    // puts in front is 8 bytes.
    Body& pad4()
    {
        while (bytes.size() % 4)
            bytes.push_back(0);
        return *this;
    }
};

bool Fits16(const DrawPoint* points, int count)
{
    for (int i = 0; i < count; ++i)
        if (points[i].x < -32768 || points[i].x > 32767 || points[i].y < -32768 || points[i].y > 32767)
            return false;
    return true;
}

} // namespace

// Index 0 of an EMF handle table stands for the metafile itself, so it is taken from the start and
// handles begin at 1.
EmfWriter::EmfWriter() : m_used(1, true)
{
    SetDescription("Brellin", "");
}
EmfWriter::~EmfWriter() = default;

void EmfWriter::SetFrame(const DrawRect& frame)
{
    m_frame = frame;
    m_haveFrame = true;
}

void EmfWriter::SetDescription(const std::string& application, const std::string& picture)
{
    // The texts "A" and "B" give 2 + 2 + 2 + 4 = 10 bytes: a 16-bit zero ends each text and a
    // further one closes the pair. A new call replaces the earlier description.
    m_description = Utf8ToUtf16Le(application);
    m_description.append(2, '\0');
    m_description += Utf8ToUtf16Le(picture);
    m_description.append(4, '\0');
}

void EmfWriter::SetReferenceDevice(int widthPixels, int heightPixels, int widthMillimetres,
                                   int heightMillimetres)
{
    // Finish divides by the pixel sizes, so a single value of zero or less leaves the whole
    // earlier device in place.
    if (widthPixels > 0 && heightPixels > 0 && widthMillimetres > 0 && heightMillimetres > 0) {
        m_devW = widthPixels, m_devH = heightPixels, m_mmW = widthMillimetres, m_mmH = heightMillimetres;
    }
}

void EmfWriter::Emit(uint32_t type, const std::vector<uint8_t>& body)
{
    // The size field counts the padding to a multiple of 4 too.
    uint32_t size = uint32_t(8 + (body.size() + 3) / 4 * 4);
    Body rec;
    rec.u32(type).u32(size);
    m_records.insert(m_records.end(), rec.bytes.begin(), rec.bytes.end());
    m_records.insert(m_records.end(), body.begin(), body.end());
    // Padding by the total length works because the records before this one already end on a
    // multiple of 4.
    while (m_records.size() % 4)
        m_records.push_back(0);
    ++m_recordCount;
}

void EmfWriter::Bound(int x, int y)
{
    // The first point sets all four sides; a minimum against the starting zeros would stretch the
    // box to the origin.
    if (!m_haveBounds) {
        m_bl = m_br = x, m_bt = m_bb = y;
        m_haveBounds = true;
        return;
    }
    m_bl = std::min(m_bl, x);
    m_bt = std::min(m_bt, y);
    m_br = std::max(m_br, x);
    m_bb = std::max(m_bb, y);
}

DrawRect EmfWriter::GetBounds() const
{
    if (!m_haveBounds)
        return {0, 0, -1, -1};
    return {m_bl, m_bt, m_br, m_bb};
}

// Reuses the lowest freed index: after 1, 2 and 3 with 2 deleted, the next handle is 2 and the one
// after it 4. The table does not shrink, so its size tells a reader how large a table to set up.
uint32_t EmfWriter::NewHandle()
{
    for (size_t i = 1; i < m_used.size(); ++i)
        if (!m_used[i]) {
            m_used[i] = true;
            return uint32_t(i);
        }
    m_used.push_back(true);
    return uint32_t(m_used.size() - 1);
}

uint32_t EmfWriter::CreatePen(const Pen& pen)
{
    uint32_t h = NewHandle();
    Body b;
    // The plain pen record has no room for dash lengths or extended style bits, so such pens take
    // the extended one.
    bool extended = (pen.style & ~PS_STYLE_MASK) != 0 || pen.Kind() == PS_USERSTYLE;
    if (!extended) {
        b.u32(h).u32(pen.style).i32(pen.width).i32(0).u32(pen.colour);
        Emit(EMR_CREATEPEN, b.bytes);
    } else {
        uint32_t n = pen.Kind() == PS_USERSTYLE ? uint32_t(pen.dashes.size()) : 0;
        uint32_t style = pen.style;
        // Cosmetic pens are limited to a width of 1, so a wider pen must be geometric; pens with
        // their own dashes are made geometric as well.
        if (pen.width > 1 || n)
            style |= PS_GEOMETRIC;
        b.u32(h).u32(0).u32(0).u32(0).u32(0); // no bitmap brush
        b.u32(style).u32(uint32_t(pen.width)).u32(BS_SOLID).u32(pen.colour).u32(0).u32(n);
        for (uint32_t i = 0; i < n; ++i)
            b.u32(pen.dashes[i]);
        // Readers expect room for one style entry even when there is none.
        if (n == 0)
            b.u32(0);
        Emit(EMR_EXTCREATEPEN, b.bytes);
    }
    return h;
}

uint32_t EmfWriter::CreateBrush(const Brush& brush)
{
    uint32_t h = NewHandle();
    Body b;
    b.u32(h).u32(brush.style).u32(brush.colour).u32(brush.hatch);
    Emit(EMR_CREATEBRUSHINDIRECT, b.bytes);
    return h;
}

uint32_t EmfWriter::CreateFont(const Font& font)
{
    uint32_t h = NewHandle();
    Body b;
    b.u32(h);
    // The escapement is written twice because the second field is the orientation, which gets the
    // same angle.
    b.i32(font.height).i32(font.width).i32(font.escapement).i32(font.escapement).i32(font.weight);
    b.u8(font.italic).u8(font.underline).u8(font.strikeOut).u8(font.charSet);
    b.u8(0).u8(0).u8(0).u8(0); // precisions, quality, pitch and family
    // The name field is 64 bytes: "Arial" fills 10 and zeros the rest, while a name over 31 units
    // is cut.
    std::string face = Utf8ToUtf16Le(font.face);
    face.resize(62, '\0'); // 31 characters and the terminator
    b.raw(face.data(), 62).i16(0);
    // The rest of the panose form: full name, style, version, style size, match,
    // reserved, vendor, culture, panose.
    std::vector<uint8_t> zeros(64 * 2 + 32 * 2 + 6 * 4 + 12, 0);
    // These 228 bytes and the 92 before them, the handle apart, make up the 320 of an EXTLOGFONTW.
    b.raw(zeros.data(), zeros.size());
    Emit(EMR_EXTCREATEFONTINDIRECTW, b.bytes);
    return h;
}

void EmfWriter::SelectObject(uint32_t handle)
{
    Body b;
    b.u32(handle);
    Emit(EMR_SELECTOBJECT, b.bytes);
}

void EmfWriter::DeleteObject(uint32_t handle)
{
    if (handle & EMF_STOCK)
        return;
    // From here on NewHandle may give the same index to a new object, so the caller must not use
    // this handle again.
    if (handle < m_used.size())
        m_used[handle] = false;
    Body b;
    b.u32(handle);
    Emit(EMR_DELETEOBJECT, b.bytes);
}

void EmfWriter::SetTextAlign(uint32_t align)
{
    Emit(EMR_SETTEXTALIGN, Body().u32(align).bytes);
}

void EmfWriter::SetTextColor(COLORREF c)
{
    Emit(EMR_SETTEXTCOLOR, Body().u32(c).bytes);
}
void EmfWriter::SetBkColor(COLORREF c)
{
    Emit(EMR_SETBKCOLOR, Body().u32(c).bytes);
}
void EmfWriter::SetBkMode(int mode)
{
    Emit(EMR_SETBKMODE, Body().u32(uint32_t(mode)).bytes);
}
void EmfWriter::SetROP2(int rop)
{
    Emit(EMR_SETROP2, Body().u32(uint32_t(rop)).bytes);
}
void EmfWriter::SetPolyFillMode(int mode)
{
    Emit(EMR_SETPOLYFILLMODE, Body().u32(uint32_t(mode)).bytes);
}
void EmfWriter::SetStretchBltMode(int mode)
{
    Emit(EMR_SETSTRETCHBLTMODE, Body().u32(uint32_t(mode)).bytes);
}
void EmfWriter::SetMapMode(int mode)
{
    Emit(EMR_SETMAPMODE, Body().u32(uint32_t(mode)).bytes);
}
void EmfWriter::SetMiterLimit(double limit)
{
    Emit(EMR_SETMITERLIMIT, Body().u32(uint32_t(std::lround(limit))).bytes);
}
void EmfWriter::SetWindowOrg(int x, int y)
{
    Emit(EMR_SETWINDOWORGEX, Body().i32(x).i32(y).bytes);
}
void EmfWriter::SetViewportOrg(int x, int y)
{
    Emit(EMR_SETVIEWPORTORGEX, Body().i32(x).i32(y).bytes);
}
void EmfWriter::SetWindowExt(int cx, int cy)
{
    Emit(EMR_SETWINDOWEXTEX, Body().i32(cx).i32(cy).bytes);
}
void EmfWriter::SetViewportExt(int cx, int cy)
{
    Emit(EMR_SETVIEWPORTEXTEX, Body().i32(cx).i32(cy).bytes);
}

void EmfWriter::SetWorldTransform(const Transform& t)
{
    Body b;
    b.f32(float(t.m11))
        .f32(float(t.m12))
        .f32(float(t.m21))
        .f32(float(t.m22))
        .f32(float(t.dx))
        .f32(float(t.dy));
    Emit(EMR_SETWORLDTRANSFORM, b.bytes);
}

void EmfWriter::MoveTo(int x, int y)
{
    Emit(EMR_MOVETOEX, Body().i32(x).i32(y).bytes);
}

void EmfWriter::LineTo(int x, int y)
{
    Bound(x, y);
    Emit(EMR_LINETO, Body().i32(x).i32(y).bytes);
}

DrawRect EmfWriter::BoundPoints(const DrawPoint* points, int count)
{
    // Needs at least one point; both callers return early when there is none.
    DrawRect box{points[0].x, points[0].y, points[0].x, points[0].y};
    for (int i = 0; i < count; ++i) {
        box.left = std::min(box.left, points[i].x), box.right = std::max(box.right, points[i].x);
        box.top = std::min(box.top, points[i].y), box.bottom = std::max(box.bottom, points[i].y);
        Bound(points[i].x, points[i].y);
    }
    return box;
}

void EmfWriter::PolyRecord(uint32_t type32, uint32_t type16, const DrawPoint* points, int count)
{
    if (count <= 0)
        return;
    const DrawRect box = BoundPoints(points, count);
    Body b;
    b.rect(box.left, box.top, box.right, box.bottom).u32(uint32_t(count));
    // One coordinate outside the 16-bit range, such as 40000, puts the whole record in the wide
    // form. The bounding box and the count stay 32-bit in both.
    const bool small = Fits16(points, count);
    b.points(points, count, small);
    Emit(small ? type16 : type32, b.bytes);
}

void EmfWriter::PolyPolyRecord(uint32_t type32, uint32_t type16, const DrawPoint* points, const int* counts,
                               int polyCount)
{
    if (polyCount <= 0)
        return;
    int total = 0;
    // Negative counts are taken as 0 here and again when written, so that the total agrees with
    // the stored counts: 3, -1 and 4 give 7 points and are stored as 3, 0 and 4.
    for (int i = 0; i < polyCount; ++i)
        total += std::max(0, counts[i]);
    if (total == 0)
        return;
    const DrawRect box = BoundPoints(points, total);
    Body b;
    b.rect(box.left, box.top, box.right, box.bottom).u32(uint32_t(polyCount)).u32(uint32_t(total));
    for (int i = 0; i < polyCount; ++i)
        b.u32(uint32_t(std::max(0, counts[i])));
    const bool small = Fits16(points, total);
    b.points(points, total, small);
    Emit(small ? type16 : type32, b.bytes);
}

void EmfWriter::Polyline(const DrawPoint* p, int n)
{
    PolyRecord(EMR_POLYLINE, EMR_POLYLINE16, p, n);
}
void EmfWriter::PolylineTo(const DrawPoint* p, int n)
{
    PolyRecord(EMR_POLYLINETO, EMR_POLYLINETO16, p, n);
}
void EmfWriter::PolyBezier(const DrawPoint* p, int n)
{
    PolyRecord(EMR_POLYBEZIER, EMR_POLYBEZIER16, p, n);
}
void EmfWriter::PolyBezierTo(const DrawPoint* p, int n)
{
    PolyRecord(EMR_POLYBEZIERTO, EMR_POLYBEZIERTO16, p, n);
}
void EmfWriter::Polygon(const DrawPoint* p, int n)
{
    PolyRecord(EMR_POLYGON, EMR_POLYGON16, p, n);
}
void EmfWriter::PolyPolyline(const DrawPoint* p, const int* c, int n)
{
    PolyPolyRecord(EMR_POLYPOLYLINE, EMR_POLYPOLYLINE16, p, c, n);
}
void EmfWriter::PolyPolygon(const DrawPoint* p, const int* c, int n)
{
    PolyPolyRecord(EMR_POLYPOLYGON, EMR_POLYPOLYGON16, p, c, n);
}

void EmfWriter::Rectangle(int l, int t, int r, int b)
{
    Bound(l, t);
    // GDI leaves out the right and bottom edges, so a rectangle from 0 to 10 reaches pixel 9,
    // while the record keeps the 10.
    Bound(r - 1, b - 1);
    Emit(EMR_RECTANGLE, Body().rect(l, t, r, b).bytes);
}

void EmfWriter::Ellipse(int l, int t, int r, int b)
{
    Bound(l, t);
    Bound(r - 1, b - 1);
    Emit(EMR_ELLIPSE, Body().rect(l, t, r, b).bytes);
}

void EmfWriter::SetPixel(int x, int y, COLORREF colour)
{
    Bound(x, y);
    Emit(EMR_SETPIXELV, Body().i32(x).i32(y).u32(colour).bytes);
}

void EmfWriter::ExtTextOut(int x, int y, uint32_t options, const DrawRect* rect, const std::string& text,
                           const std::vector<int>* dx)
{
    std::string utf16 = Utf8ToUtf16Le(text);
    uint32_t chars = uint32_t(utf16.size() / 2);
    Body b;
    int width = 0;
    if (dx)
        for (int d : *dx)
            width += d;
    b.rect(x, y, x + width, y); // refined by the reader; the position is what matters
    b.u32(1).f32(0).f32(0);     // compatible graphics mode, no scaling
    // Offsets count from the start of the record: 8 for type and size, 16 for the bounds, 12 for
    // mode and scales and 40 for the text fields, 76 together. Three characters take 6 bytes,
    // padded to 8, so the advances follow at 84.
    const uint32_t fixed = 8 + 16 + 12 + 40;
    uint32_t stringBytes = (uint32_t(utf16.size()) + 3) / 4 * 4;
    bool haveDx = dx && dx->size() == chars;
    b.i32(x).i32(y).u32(chars).u32(chars ? fixed : 0).u32(options);
    if (rect)
        b.rect(rect->left, rect->top, rect->right, rect->bottom);
    else
        b.rect(0, 0, -1, -1);
    b.u32(haveDx ? fixed + stringBytes : 0);
    b.raw(utf16.data(), utf16.size()).pad4();
    if (haveDx)
        for (int d : *dx)
            b.i32(d);
    Bound(x, y);
    if (rect) {
        Bound(rect->left, rect->top);
        Bound(rect->right, rect->bottom);
    }
    Emit(EMR_EXTTEXTOUTW, b.bytes);
}

void EmfWriter::StretchDib(const Dib& dib, const DrawRect& s, const DrawRect& t, uint32_t rop)
{
    if (!dib.IsValid())
        return;
    Body info;
    info.u32(40).i32(dib.GetWidth()).i32(dib.GetHeight()).i16(1).i16(dib.GetBitsPerPixel());
    info.u32(0).u32(uint32_t(dib.GetBitsSize())).i32(2835).i32(2835);
    info.u32(uint32_t(dib.GetPaletteSize())).u32(0);
    for (const PaletteEntry& e : dib.GetPalette())
        info.u8(e.blue).u8(e.green).u8(e.red).u8(0);
    // Size of the fields ahead of the bitmap header, type and size included. With two palette
    // colours the header takes 48 bytes, so the pixels start at 128.
    const uint32_t fixed = 80;
    Body b;
    b.rect(t.left, t.top, t.right - 1, t.bottom - 1);
    // The source origin of a bottom-up bitmap is its lower-left corner.
    b.i32(t.left).i32(t.top).i32(s.left).i32(dib.GetHeight() - s.bottom).i32(s.Width()).i32(s.Height());
    b.u32(fixed).u32(uint32_t(info.bytes.size())).u32(fixed + uint32_t(info.bytes.size()));
    b.u32(uint32_t(dib.GetBitsSize())).u32(0).u32(rop).i32(t.Width()).i32(t.Height());
    b.raw(info.bytes.data(), info.bytes.size());
    b.raw(dib.GetBits(), dib.GetBitsSize());
    Bound(t.left, t.top);
    Bound(t.right - 1, t.bottom - 1);
    Emit(EMR_STRETCHDIBITS, b.bytes);
}

void EmfWriter::BeginPath()
{
    Emit(EMR_BEGINPATH, {});
}
void EmfWriter::EndPath()
{
    Emit(EMR_ENDPATH, {});
}
void EmfWriter::CloseFigure()
{
    Emit(EMR_CLOSEFIGURE, {});
}
void EmfWriter::AbortPath()
{
    Emit(EMR_ABORTPATH, {});
}
void EmfWriter::StrokePath()
{
    // The box is left empty; calls such as LineTo have already widened the drawing's bounds while
    // the path was built.
    Emit(EMR_STROKEPATH, Body().rect(0, 0, -1, -1).bytes);
}
void EmfWriter::FillPath()
{
    Emit(EMR_FILLPATH, Body().rect(0, 0, -1, -1).bytes);
}
void EmfWriter::StrokeAndFillPath()
{
    Emit(EMR_STROKEANDFILLPATH, Body().rect(0, 0, -1, -1).bytes);
}

void EmfWriter::IntersectClipRect(int l, int t, int r, int b)
{
    Emit(EMR_INTERSECTCLIPRECT, Body().rect(l, t, r, b).bytes);
}

void EmfWriter::ExcludeClipRect(int l, int t, int r, int b)
{
    Emit(EMR_EXCLUDECLIPRECT, Body().rect(l, t, r, b).bytes);
}

void EmfWriter::SelectClipRegion(const std::vector<DrawRect>& rects, int mode)
{
    Body rgn;
    // With no rectangles the region data stays empty and its size is written as 0.
    if (!rects.empty()) {
        int l = rects[0].left, t = rects[0].top, r = rects[0].right, btm = rects[0].bottom;
        for (const DrawRect& x : rects) {
            l = std::min(l, x.left), t = std::min(t, x.top);
            r = std::max(r, x.right), btm = std::max(btm, x.bottom);
        }
        // A region header of 32 bytes: type 1 for rectangles, their count, their bytes at 16 each
        // and the box around them. Two rectangles make 64 bytes with the header.
        rgn.u32(32).u32(1).u32(uint32_t(rects.size())).u32(uint32_t(rects.size() * 16)).rect(l, t, r, btm);
        for (const DrawRect& x : rects)
            rgn.rect(x.left, x.top, x.right, x.bottom);
    }
    Body b;
    b.u32(uint32_t(rgn.bytes.size())).u32(uint32_t(mode));
    b.raw(rgn.bytes.data(), rgn.bytes.size());
    Emit(EMR_EXTSELECTCLIPRGN, b.bytes);
}

void EmfWriter::SelectClipPath(int mode)
{
    Emit(EMR_SELECTCLIPPATH, Body().u32(uint32_t(mode)).bytes);
}
void EmfWriter::SaveDC()
{
    Emit(EMR_SAVEDC, {});
}
void EmfWriter::RestoreDC(int saved)
{
    Emit(EMR_RESTOREDC, Body().i32(saved).bytes);
}

void EmfWriter::Comment(const std::vector<uint8_t>& data)
{
    Body b;
    // The stored size leaves out the padding: 5 bytes are written with size 5 and 3 zeros after
    // them, so a reader can recover the exact data.
    b.u32(uint32_t(data.size())).raw(data.data(), data.size()).pad4();
    Emit(EMR_GDICOMMENT, b.bytes);
}

std::vector<uint8_t> EmfWriter::Finish() const
{
    DrawRect bounds = GetBounds();
    DrawRect frame = m_frame;
    if (!m_haveFrame) {
        // Frame from the bounds, in 0.01 mm of the reference device.
        int l = m_haveBounds ? bounds.left : 0, t = m_haveBounds ? bounds.top : 0;
        int r = m_haveBounds ? bounds.right : 0, b = m_haveBounds ? bounds.bottom : 0;
        // The products are formed in 64 bits so that large coordinates do not overflow. On the
        // default device a right edge of 400 gives 400 * 480 * 100 / 1920 = 10000, which is 100
        // mm.
        frame = {int(int64_t(l) * m_mmW * 100 / m_devW), int(int64_t(t) * m_mmH * 100 / m_devH),
                 int(int64_t(r) * m_mmW * 100 / m_devW), int(int64_t(b) * m_mmH * 100 / m_devH)};
    }
    Body eof;
    // The end record has no palette entries and repeats its size as the last field, so a reader
    // can find its start from the end of the file.
    eof.u32(EMR_EOF).u32(20).u32(0).u32(16).u32(20);
    const uint32_t headerFixed = 108;
    uint32_t descBytes = uint32_t(m_description.size());
    uint32_t headerSize = headerFixed + (descBytes + 3) / 4 * 4;
    Body h;
    h.u32(EMR_HEADER).u32(headerSize);
    h.rect(bounds.left, bounds.top, bounds.right, bounds.bottom);
    h.rect(frame.left, frame.top, frame.right, frame.bottom);
    h.u32(0x464D4520).u32(0x10000);
    h.u32(uint32_t(headerSize + m_records.size() + eof.bytes.size()));
    // Emit has not counted the header and the end record.
    h.u32(m_recordCount + 2);
    // The reserved entry is included, so a highest handle of 3 gives 4.
    h.i16(int(m_used.size())).i16(0);
    h.u32(descBytes / 2).u32(descBytes ? headerFixed : 0).u32(0);
    h.i32(m_devW).i32(m_devH).i32(m_mmW).i32(m_mmH);
    h.u32(0).u32(0).u32(0); // no pixel format, not OpenGL
    h.u32(uint32_t(m_mmW * 1000)).u32(uint32_t(m_mmH * 1000));
    h.raw(m_description.data(), m_description.size()).pad4();
    // Takes over the header's buffer, so h.bytes must not be used after this. The records are
    // copied, so drawing can go on and Finish can be called again.
    std::vector<uint8_t> out = std::move(h.bytes);
    out.insert(out.end(), m_records.begin(), m_records.end());
    out.insert(out.end(), eof.bytes.begin(), eof.bytes.end());
    return out;
}

bool EmfWriter::WriteFile(const std::string& path, std::string* error) const
{
    const std::vector<uint8_t> bytes = Finish();
    return WriteWholeFile(path, bytes.data(), bytes.size(), error);
}

} // namespace plat
