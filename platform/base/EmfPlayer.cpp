/*
 * Checks enhanced metafile bytes, then replays their records as drawing calls on an EmfSink.
 * ReadHeader validates the first record; Play derives a playback transform from the picture frame
 * and the target, then hands the bytes to a Player. The Player walks the records in file order,
 * and Dispatch either forwards a record's fields to the sink or changes the mapping state and
 * object table that later records depend on. The sink sees the mapping state as one combined
 * transform, so a change to it must be followed by Apply. EnhMetafile keeps the bytes with their
 * parsed header for playing or saving.
 */
#include "platform/base/EmfPlayer.h"

#include "platform/base/ByteOrder.h"
#include "platform/base/EmfRecords.h"
#include "platform/base/EmfWriter.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Picture.h"
#include "platform/base/Text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <variant>

namespace plat {

namespace {

// Equals 134217728; it bounds record fields and also the frame once converted to pixels.
constexpr int32_t kCoordinateLimit = 1 << 27;
// A metafile read from a file; the largest the program draws stay far below this.
constexpr uint64_t kMaxMetafileFileSize = 256u << 20;

// Bounds-checked view of one record.
class Rec {
public:
    Rec(const uint8_t* p, uint32_t size) : m_p(p), m_size(size) {}
    uint32_t size() const { return m_size; }
    // The sum is made in 64 bits, so offset 0xFFFFFFFC plus 4 is seen as too large instead of
    // wrapping to 0.
    bool has(uint64_t offset, uint64_t bytes) const { return offset + bytes <= m_size; }
    // A field beyond the end of the record reads as 0, so callers may read fixed fields of a short
    // record without a check of their own.
    uint32_t u32(uint32_t off) const { return has(off, 4) ? LoadLE32(m_p + off) : 0; }
    // Signed fields are coordinates, extents and small codes. The drawing system
    // keeps coordinates within 27 bits, so larger values are clamped: a sum or
    // difference of two then always fits an int in the sinks.
    int32_t i32(uint32_t off) const { return std::clamp(int32_t(u32(off)), -kCoordinateLimit, kCoordinateLimit); }
    int16_t i16(uint32_t off) const { return has(off, 2) ? int16_t(LoadLE16(m_p + off)) : 0; }
    // Infinities and NaN become 0 so that they cannot spread through the transform products.
    // memcpy reinterprets the bits without breaking the aliasing rules.
    float f32(uint32_t off) const
    {
        uint32_t v = u32(off);
        float f;
        std::memcpy(&f, &v, 4);
        return std::isfinite(f) ? f : 0.0f;
    }
    // Unchecked, unlike the readers above: call has() for the whole range first.
    const uint8_t* ptr(uint32_t off) const { return m_p + off; }

private:
    const uint8_t* m_p;
    uint32_t m_size;
};

using Object = std::variant<std::monostate, Pen, Brush, Font>;

// Takes the handle with its stock bit removed. Numbers without a case, such as 9, give the empty
// object, and selecting that leaves the sink as it is.
Object StockObject(uint32_t n)
{
    switch (n) {
    case 0:
        return Brush{BS_SOLID, RGB(255, 255, 255), 0};
    case 1:
        return Brush{BS_SOLID, RGB(192, 192, 192), 0};
    case 2:
        return Brush{BS_SOLID, RGB(128, 128, 128), 0};
    case 3:
        return Brush{BS_SOLID, RGB(64, 64, 64), 0};
    case 4:
        return Brush{BS_SOLID, RGB(0, 0, 0), 0};
    case 5:
        return Brush{BS_NULL, 0, 0};
    case 6:
        return Pen{PS_SOLID, 0, RGB(255, 255, 255), {}};
    case 7:
        return Pen{PS_SOLID, 0, RGB(0, 0, 0), {}};
    case 8:
        return Pen{PS_NULL, 0, 0, {}};
    case 10:
    case 11:
    case 16: {
        Font f;
        f.face = "Courier New";
        return f;
    }
    case 12:
    case 13:
    case 14:
    case 17:
        return Font{};
    default:
        return std::monostate{};
    }
}

// The part of the drawing state that the player must keep itself because Page and Apply compute
// from it. The extents start at 1, which gives a scale of 1 if a mode with extents is set before
// they are.
struct PageState {
    int mapMode = MM_TEXT;
    double winOrgX = 0, winOrgY = 0, winExtX = 1, winExtY = 1;
    double vpOrgX = 0, vpOrgY = 0, vpExtX = 1, vpExtY = 1;
    Transform world;
};

// Turns one metafile into sink calls. It refers to the sink and the header without owning them, so
// both must outlive it.
class Player {
public:
    Player(EmfSink& sink, const EmfHeader& header, const Transform& playback)
        : m_sink(sink), m_header(header), m_playback(playback)
    {
        // Sized once from the header's handle count. At least one entry exists, but Slot refuses
        // index 0.
        m_objects.resize(std::max<size_t>(header.handles, 1));
    }

    void Run(const uint8_t* data, size_t size)
    {
        m_sink.SaveDC();
        // The picture starts from fixed defaults, so the pen, colours and modes the sink had
        // before do not show in it.
        m_sink.SetPen(Pen{});
        m_sink.SetBrush(Brush{});
        m_sink.SetFont(Font{});
        m_sink.SetTextColor(0);
        m_sink.SetBkColor(RGB(255, 255, 255));
        m_sink.SetBkMode(OPAQUE);
        m_sink.SetTextAlign(TA_LEFT | TA_TOP);
        m_sink.SetROP2(R2_COPYPEN);
        m_sink.SetPolyFillMode(ALTERNATE);
        Apply();
        size_t pos = 0;
        // Since pos never exceeds size, size - pos below cannot wrap. The header record is walked
        // like the others and falls to the default case of Dispatch.
        while (pos + 8 <= size) {
            Rec head(data + pos, 8);
            uint32_t type = head.u32(0), recSize = head.u32(4);
            // A size below 8 could stall the loop, and one past the end would let Rec cover
            // foreign memory. Playback stops here, and what was already drawn stays.
            if (recSize < 8 || recSize % 4 || recSize > size - pos)
                break;
            Rec r(data + pos, recSize);
            if (type == EMR_EOF)
                break;
            Dispatch(type, r);
            pos += recSize;
        }
        m_sink.RestoreDC(-1);
    }

private:
    // Maps logical to recording device units as (logical - window origin) * scale + viewport
    // origin. With window origin 100, window extent 1000, viewport origin 0 and viewport extent
    // 500, the scale is 0.5 and dx is -50, so x = 300 becomes 100. Modes without a case keep scale
    // 1 and use just the origins.
    Transform Page() const
    {
        Transform t;
        double sx = 1, sy = 1;
        switch (m_page.mapMode) {
        case MM_ANISOTROPIC:
        case MM_ISOTROPIC:
            // A zero window extent would divide by zero; the scale then stays 1 on both axes.
            if (m_page.winExtX != 0 && m_page.winExtY != 0) {
                sx = m_page.vpExtX / m_page.winExtX;
                sy = m_page.vpExtY / m_page.winExtY;
                if (m_page.mapMode == MM_ISOTROPIC) {
                    // Both axes take the smaller magnitude but keep their own direction: scales 2
                    // and -0.5 become 0.5 and -0.5.
                    double s = std::min(std::abs(sx), std::abs(sy));
                    sx = sx < 0 ? -s : s;
                    sy = sy < 0 ? -s : s;
                }
            }
            break;
        case 2: // MM_LOMETRIC and the other fixed modes: y runs up
        case 3:
        case 4:
        case 5:
        case 6: {
            // Logical units per millimetre for modes 2 to 6; the last three are 100, 1000 and 1440
            // units per inch. The index is the mode minus 2, so the order matters.
            static const double unitsPerMm[] = {10, 100, 100 / 25.4, 1000 / 25.4, 1440 / 25.4};
            double u = unitsPerMm[m_page.mapMode - 2];
            // Pixels per millimetre divided by units per millimetre. A device 1920 pixels and 480
            // mm wide has 4 pixels per mm, so mode 2 gives 0.4 pixels per unit. The max keeps a
            // zero size in the header from dividing by zero.
            sx = double(m_header.deviceWidth) / std::max(1, m_header.millimetresWidth) / u;
            sy = -double(m_header.deviceHeight) / std::max(1, m_header.millimetresHeight) / u;
            break;
        }
        default:
            break;
        }
        t.m11 = sx;
        t.m22 = sy;
        t.dx = m_page.vpOrgX - m_page.winOrgX * sx;
        t.dy = m_page.vpOrgY - m_page.winOrgY * sy;
        return t;
    }

    // The order is fixed: world transform, then page mapping, then playback onto the sink. Call it
    // after each change to m_page, or the sink goes on drawing with the old mapping.
    void Apply() { m_sink.SetTransform(m_page.world.Then(Page()).Then(m_playback)); }

    // Returns an empty list if the points do not fit in the record. The check comes before the
    // resize, so a false count cannot cause a huge allocation, and the 64-bit product cannot wrap.
    std::vector<DrawPoint> Points(const Rec& r, uint32_t offset, uint32_t count, bool small)
    {
        std::vector<DrawPoint> pts;
        uint32_t each = small ? 4 : 8;
        if (!r.has(offset, uint64_t(count) * each))
            return pts;
        pts.resize(count);
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t o = offset + i * each;
            pts[i] = small ? DrawPoint{r.i16(o), r.i16(o + 2)} : DrawPoint{r.i32(o), r.i32(o + 4)};
        }
        return pts;
    }

    // The point count is at offset 24 and the points follow at 28. Points bounds the count by the
    // record size, at 4 or 8 bytes each, so it fits an int.
    void Poly(uint32_t type, const Rec& r, bool small)
    {
        uint32_t n = r.u32(24);
        std::vector<DrawPoint> p = Points(r, 28, n, small);
        if (p.empty())
            return;
        int c = int(p.size());
        switch (type) {
        case EMR_POLYLINE:
        case EMR_POLYLINE16:
            m_sink.Polyline(p.data(), c);
            break;
        case EMR_POLYLINETO:
        case EMR_POLYLINETO16:
            m_sink.PolylineTo(p.data(), c);
            break;
        case EMR_POLYGON:
        case EMR_POLYGON16:
            m_sink.Polygon(p.data(), c);
            break;
        case EMR_POLYBEZIER:
        case EMR_POLYBEZIER16:
            m_sink.PolyBezier(p.data(), c);
            break;
        case EMR_POLYBEZIERTO:
        case EMR_POLYBEZIERTO16:
            m_sink.PolyBezierTo(p.data(), c);
            break;
        }
    }

    // Layout: number of polygons at 24, total points at 28, one count per polygon from 32, then
    // the points of all polygons in a row.
    void PolyPoly(uint32_t type, const Rec& r, bool small)
    {
        uint32_t polys = r.u32(24), total = r.u32(28);
        if (!r.has(32, uint64_t(polys) * 4))
            return;
        std::vector<int> counts(polys);
        uint64_t sum = 0;
        for (uint32_t i = 0; i < polys; ++i) {
            // Capped so that the conversion to int cannot turn a huge count negative.
            counts[i] = int(std::min<uint32_t>(r.u32(32 + 4 * i), 0x7FFFFFFF));
            sum += uint32_t(counts[i]);
        }
        // The sink walks the points by these counts, so their sum must equal the number of points
        // loaded: counts 3 and 4 need a total of 7. The sum is 64-bit so that large counts cannot
        // wrap round to a match.
        if (sum != total)
            return;
        std::vector<DrawPoint> p = Points(r, 32 + 4 * polys, total, small);
        if (p.empty())
            return;
        if (type == EMR_POLYPOLYLINE || type == EMR_POLYPOLYLINE16)
            m_sink.PolyPolyline(p.data(), counts.data(), int(polys));
        else
            m_sink.PolyPolygon(p.data(), counts.data(), int(polys));
    }

    // Null for index 0 and for indexes beyond the table; the records that create or delete objects
    // then do nothing.
    Object* Slot(uint32_t index)
    {
        return index > 0 && index < m_objects.size() ? &m_objects[index] : nullptr;
    }

    // An empty slot or a bad handle matches none of the types below, so the sink keeps its current
    // pen, brush and font.
    void Select(uint32_t handle)
    {
        Object o = (handle & EMF_STOCK) ? StockObject(handle & 0x7FFFFFFF) : Object{};
        if (!(handle & EMF_STOCK)) {
            if (Object* s = Slot(handle))
                o = *s;
        }
        if (auto* pen = std::get_if<Pen>(&o))
            m_sink.SetPen(*pen);
        else if (auto* brush = std::get_if<Brush>(&o))
            m_sink.SetBrush(*brush);
        else if (auto* font = std::get_if<Font>(&o))
            m_sink.SetFont(*font);
    }

    void ExtTextOut(const Rec& r)
    {
        int x = r.i32(36), y = r.i32(40);
        // The text offset counts from the start of the record, and chars counts UTF-16 units of
        // two bytes each.
        uint32_t chars = r.u32(44), off = r.u32(48), options = r.u32(52);
        DrawRect rect{r.i32(56), r.i32(60), r.i32(64), r.i32(68)};
        // An empty opaque text is how a solid rectangle is filled.
        if ((chars == 0 && !(options & ETO_OPAQUE)) || !r.has(off, uint64_t(chars) * 2))
            return;
        std::string utf8 =
            Utf16LeToUtf8(std::string_view(reinterpret_cast<const char*>(r.ptr(off)), chars * 2));
        // Without either flag the stored rectangle has no meaning, so the sink gets null instead.
        bool useRect = (options & (ETO_OPAQUE | ETO_CLIPPED)) != 0;
        m_sink.ExtTextOut(x, y, options, useRect ? &rect : nullptr, utf8);
    }

    void StretchDIBits(const Rec& r)
    {
        DrawRect target{r.i32(24), r.i32(28), 0, 0};
        int xSrc = r.i32(32), ySrc = r.i32(36), cxSrc = r.i32(40), cySrc = r.i32(44);
        uint32_t offBmi = r.u32(48), cbBmi = r.u32(52), offBits = r.u32(56), cbBits = r.u32(60);
        uint32_t rop = r.u32(68);
        // The record stores a width and height; a negative one gives right < left or bottom < top
        // and is passed on like that.
        target.right = target.left + r.i32(72);
        target.bottom = target.top + r.i32(76);
        // The decoder needs at least the 40-byte bitmap header, and both ranges must be inside the
        // record before ptr() is used on them.
        if (cbBmi < 40 || !r.has(offBmi, cbBmi) || !r.has(offBits, cbBits))
            return;
        // Wrap the bitmap in a file header and let the bitmap decoder check it.
        std::vector<uint8_t> file(14, 0);
        file[0] = 'B';
        file[1] = 'M';
        // Position of the pixels in the assembled file: file header, then bitmap header with its
        // colour table. For a 40-byte header without colours this is 54.
        StoreLE32(file.data() + 10, 14 + cbBmi);
        file.insert(file.end(), r.ptr(offBmi), r.ptr(offBmi) + cbBmi);
        file.insert(file.end(), r.ptr(offBits), r.ptr(offBits) + cbBits);
        // A bitmap the decoder refuses is left out, and playback goes on with the next record.
        try {
            Dib dib = picture_detail::DecodeBmp(file.data(), file.size(), nullptr);
            // The source origin of a bottom-up bitmap is its lower-left corner.
            int top = dib.GetHeight() - ySrc - cySrc;
            // For a bitmap 100 rows high with ySrc 10 and cySrc 30, top is 60 and the rows run
            // from 60 to 90.
            m_sink.StretchDib(dib, {xSrc, top, xSrc + cxSrc, top + cySrc}, target, rop);
        } catch (const PictureException&) {
        }
    }

    // Offsets count from the start of the record, whose first 8 bytes are type and size, so the
    // fields begin at 8. The types ending in 16 store points as 16-bit pairs.
    void Dispatch(uint32_t type, const Rec& r)
    {
        switch (type) {
        case EMR_POLYLINE:
        case EMR_POLYLINETO:
        case EMR_POLYGON:
        case EMR_POLYBEZIER:
        case EMR_POLYBEZIERTO:
            Poly(type, r, false);
            break;
        case EMR_POLYLINE16:
        case EMR_POLYLINETO16:
        case EMR_POLYGON16:
        case EMR_POLYBEZIER16:
        case EMR_POLYBEZIERTO16:
            Poly(type, r, true);
            break;
        case EMR_POLYPOLYLINE:
        case EMR_POLYPOLYGON:
            PolyPoly(type, r, false);
            break;
        case EMR_POLYPOLYLINE16:
        case EMR_POLYPOLYGON16:
            PolyPoly(type, r, true);
            break;
        // Extents and origins arrive in separate records. Each one recomputes the transform from
        // the whole of m_page, so their order does not affect the final mapping.
        case EMR_SETWINDOWEXTEX:
            m_page.winExtX = r.i32(8), m_page.winExtY = r.i32(12);
            Apply();
            break;
        case EMR_SETWINDOWORGEX:
            m_page.winOrgX = r.i32(8), m_page.winOrgY = r.i32(12);
            Apply();
            break;
        case EMR_SETVIEWPORTEXTEX:
            m_page.vpExtX = r.i32(8), m_page.vpExtY = r.i32(12);
            Apply();
            break;
        case EMR_SETVIEWPORTORGEX:
            m_page.vpOrgX = r.i32(8), m_page.vpOrgY = r.i32(12);
            Apply();
            break;
        case EMR_SETMAPMODE:
            m_page.mapMode = int(r.u32(8));
            Apply();
            break;
        case EMR_SETWORLDTRANSFORM:
            m_page.world = {r.f32(8), r.f32(12), r.f32(16), r.f32(20), r.f32(24), r.f32(28)};
            Apply();
            break;
        case EMR_MODIFYWORLDTRANSFORM: {
            Transform t{r.f32(8), r.f32(12), r.f32(16), r.f32(20), r.f32(24), r.f32(28)};
            uint32_t mode = r.u32(32);
            // Mode 2 puts the new transform before the current one and mode 3 after it. With a
            // world scale of 2 and a new shift of 10, x = 5 becomes 30 in mode 2 and 20 in mode 3.
            // Other modes than 1 to 4 change nothing.
            if (mode == 1)
                m_page.world = Transform{};
            else if (mode == 2)
                m_page.world = t.Then(m_page.world);
            else if (mode == 3)
                m_page.world = m_page.world.Then(t);
            else if (mode == 4)
                m_page.world = t;
            Apply();
            break;
        }
        case EMR_SETPIXELV:
            m_sink.SetPixel(r.i32(8), r.i32(12), r.u32(16));
            break;
        case EMR_SETBKMODE:
            m_sink.SetBkMode(int(r.u32(8)));
            break;
        case EMR_SETPOLYFILLMODE:
            m_sink.SetPolyFillMode(int(r.u32(8)));
            break;
        case EMR_SETROP2:
            m_sink.SetROP2(int(r.u32(8)));
            break;
        case EMR_SETSTRETCHBLTMODE:
            m_sink.SetStretchBltMode(int(r.u32(8)));
            break;
        case EMR_SETTEXTALIGN:
            m_sink.SetTextAlign(r.u32(8));
            break;
        case EMR_SETTEXTCOLOR:
            // Keeps the three colour bytes and drops the top byte, which is not part of an RGB
            // value.
            m_sink.SetTextColor(r.u32(8) & 0xFFFFFF);
            break;
        case EMR_SETBKCOLOR:
            m_sink.SetBkColor(r.u32(8) & 0xFFFFFF);
            break;
        case EMR_SETMITERLIMIT:
            m_sink.SetMiterLimit(r.u32(8));
            break;
        case EMR_MOVETOEX:
            m_sink.MoveTo(r.i32(8), r.i32(12));
            break;
        case EMR_LINETO:
            m_sink.LineTo(r.i32(8), r.i32(12));
            break;
        case EMR_RECTANGLE:
            m_sink.Rectangle(r.i32(8), r.i32(12), r.i32(16), r.i32(20));
            break;
        case EMR_ELLIPSE:
            m_sink.Ellipse(r.i32(8), r.i32(12), r.i32(16), r.i32(20));
            break;
        case EMR_INTERSECTCLIPRECT:
            m_sink.IntersectClipRect(r.i32(8), r.i32(12), r.i32(16), r.i32(20));
            break;
        case EMR_EXCLUDECLIPRECT:
            m_sink.ExcludeClipRect(r.i32(8), r.i32(12), r.i32(16), r.i32(20));
            break;
        case EMR_EXTSELECTCLIPRGN: {
            uint32_t cb = r.u32(8), mode = r.u32(12);
            std::vector<DrawRect> rects;
            // The region data starts at 16 with a 32-byte header, its rectangle count at 24 and
            // the rectangles at 48. They must fit both the record and cb: two rectangles need cb
            // of at least 64. With cb 0 the list stays empty, which with RGN_COPY removes the
            // clip.
            if (cb >= 32 && r.has(16, cb)) {
                uint32_t n = r.u32(24);
                if (r.has(48, uint64_t(n) * 16) && uint64_t(n) * 16 + 32 <= cb)
                    for (uint32_t i = 0; i < n; ++i) {
                        uint32_t o = 48 + 16 * i;
                        rects.push_back({r.i32(o), r.i32(o + 4), r.i32(o + 8), r.i32(o + 12)});
                    }
            }
            // Region rectangles are in device units of the recording; the sink takes
            // its own device units.
            for (DrawRect& rc : rects) {
                // World and page mapping are left out because these rectangles are already in
                // device units.
                const Transform& t = m_playback;
                double x0 = rc.left * t.m11 + rc.top * t.m21 + t.dx,
                       y0 = rc.left * t.m12 + rc.top * t.m22 + t.dy;
                double x1 = rc.right * t.m11 + rc.bottom * t.m21 + t.dx,
                       y1 = rc.right * t.m12 + rc.bottom * t.m22 + t.dy;
                // A mirroring transform swaps the edges, so min and max put them back in order:
                // with m11 = -1 and dx = 0, edges 10 and 30 become -30 and -10.
                rc = {int(std::lround(std::min(x0, x1))), int(std::lround(std::min(y0, y1))),
                      int(std::lround(std::max(x0, x1))), int(std::lround(std::max(y0, y1)))};
            }
            m_sink.SelectClipRegion(rects, int(mode));
            break;
        }
        case EMR_SELECTCLIPPATH:
            m_sink.SelectClipPath(int(r.u32(8)));
            break;
        case EMR_SAVEDC:
            // The sink and m_saved gain a level together, which lets one relative number address
            // both in EMR_RESTOREDC.
            m_sink.SaveDC();
            m_saved.push_back(m_page);
            break;
        case EMR_RESTOREDC: {
            int n = r.i32(8);
            // Only relative levels inside this metafile are honoured.
            if (n < 0 && size_t(-n) <= m_saved.size()) {
                // With three levels saved and n = -2, entry 1 is restored and one level remains.
                // The copy must come before the resize that drops the entry. The level saved by
                // Run is not in m_saved, so a record cannot reach it. Negating n cannot overflow
                // because i32 clamps it.
                m_page = m_saved[m_saved.size() - size_t(-n)];
                m_saved.resize(m_saved.size() - size_t(-n));
                m_sink.RestoreDC(n);
                Apply();
            }
            break;
        }
        case EMR_SELECTOBJECT:
            Select(r.u32(8));
            break;
        case EMR_DELETEOBJECT:
            // Empties the slot without telling the sink, which goes on drawing with the object if
            // it was selected.
            if (Object* s = Slot(r.u32(8)))
                *s = std::monostate{};
            break;
        case EMR_CREATEPEN:
            // Replaces whatever the slot held; drawing changes only when the handle is selected.
            // The width is the x part of a stored point, which is why the colour follows at 24 and
            // not at 20.
            if (Object* s = Slot(r.u32(8)))
                *s = Pen{r.u32(12), r.i32(16), r.u32(24) & 0xFFFFFF, {}};
            break;
        case EMR_EXTCREATEPEN:
            if (Object* s = Slot(r.u32(8))) {
                Pen p{r.u32(28), int(std::min<uint32_t>(r.u32(32), 0x7FFFFFFF)), r.u32(40) & 0xFFFFFF, {}};
                // A pen whose brush is null draws nothing, so its line style becomes PS_NULL while
                // the cap, join and type flags stay.
                if (r.u32(36) == BS_NULL)
                    p.style = (p.style & ~PS_STYLE_MASK) | PS_NULL;
                uint32_t n = r.u32(48);
                // A dash count above 16, or one that runs past the record, leaves the pen without
                // dashes.
                if (n <= 16 && r.has(52, uint64_t(n) * 4))
                    for (uint32_t i = 0; i < n; ++i)
                        p.dashes.push_back(r.u32(52 + 4 * i));
                *s = p;
            }
            break;
        case EMR_CREATEBRUSHINDIRECT:
            if (Object* s = Slot(r.u32(8)))
                *s = Brush{r.u32(12), r.u32(16) & 0xFFFFFF, r.u32(20)};
            break;
        case EMR_EXTCREATEFONTINDIRECTW:
            if (Object* s = Slot(r.u32(8))) {
                // Covers the fixed font fields and the 32-unit face name, offsets 12 to 103, for
                // the unchecked ptr() reads below. A shorter record leaves the slot unchanged.
                if (!r.has(12, 92))
                    break;
                Font f;
                f.height = r.i32(12);
                f.width = r.i32(16);
                f.escapement = r.i32(20);
                f.weight = r.i32(28);
                f.italic = *r.ptr(32) != 0;
                f.underline = *r.ptr(33) != 0;
                f.strikeOut = *r.ptr(34) != 0;
                f.charSet = *r.ptr(35);
                size_t len = 0;
                // The name ends at the first zero unit, or after 32 units if there is none. Both
                // bytes are tested because a Latin letter has a zero high byte.
                while (len < 32 && (r.ptr(40)[2 * len] || r.ptr(40)[2 * len + 1]))
                    ++len;
                f.face = Utf16LeToUtf8(std::string_view(reinterpret_cast<const char*>(r.ptr(40)), len * 2));
                *s = f;
            }
            break;
        case EMR_BEGINPATH:
            m_sink.BeginPath();
            break;
        case EMR_ENDPATH:
            m_sink.EndPath();
            break;
        case EMR_CLOSEFIGURE:
            m_sink.CloseFigure();
            break;
        case EMR_ABORTPATH:
            m_sink.AbortPath();
            break;
        case EMR_STROKEPATH:
            m_sink.StrokePath();
            break;
        case EMR_FILLPATH:
            m_sink.FillPath();
            break;
        case EMR_STROKEANDFILLPATH:
            m_sink.StrokeAndFillPath();
            break;
        case EMR_EXTTEXTOUTW:
            ExtTextOut(r);
            break;
        case EMR_STRETCHDIBITS:
            StretchDIBits(r);
            break;
        default:
            break; // not drawn by this system
        }
    }

    EmfSink& m_sink;
    const EmfHeader& m_header;
    // Maps the recording's device units to the sink; it stays constant during playback.
    Transform m_playback;
    PageState m_page;
    // Mapping states of the levels saved by the metafile, oldest first.
    std::vector<PageState> m_saved;
    // Indexed by metafile handle.
    std::vector<Object> m_objects;
};

} // namespace

// A frame edge of 21000 (210 mm) on a device 1920 pixels and 480 mm wide gives 840 pixels.
// Clamping before rounding keeps the result, and the difference of two edges, within an int.
DrawRect EmfHeader::FramePixels() const
{
    auto px = [](int v, int dev, int mm) {
        const double pixels = double(v) * dev / (std::max(mm, 1) * 100.0);
        return int(std::lround(std::clamp(pixels, -double(kCoordinateLimit), double(kCoordinateLimit))));
    };
    return {px(frame.left, deviceWidth, millimetresWidth), px(frame.top, deviceHeight, millimetresHeight),
            px(frame.right, deviceWidth, millimetresWidth),
            px(frame.bottom, deviceHeight, millimetresHeight)};
}

// Judges the first record alone; the record and byte totals are stored without being compared to
// the data. *header is written just on success, so a failed call leaves it untouched.
bool EmfPlayer::ReadHeader(const uint8_t* data, size_t size, EmfHeader* header, std::string* error)
{
    auto fail = [&](const char* text) {
        if (error)
            *error = text;
        return false;
    };
    if (size < 88)
        return fail("Not an enhanced metafile");
    // Rec holds a 32-bit size, so a larger buffer is capped here rather than truncated to a small
    // number.
    Rec h(data, uint32_t(std::min<size_t>(size, 0xFFFFFFFF)));
    uint32_t recSize = h.u32(4);
    if (h.u32(0) != EMR_HEADER || h.u32(40) != 0x464D4520 || recSize < 88 || recSize > size || recSize % 4)
        return fail("Not an enhanced metafile");
    EmfHeader out;
    out.bounds = {h.i32(8), h.i32(12), h.i32(16), h.i32(20)};
    out.frame = {h.i32(24), h.i32(28), h.i32(32), h.i32(36)};
    out.bytes = h.u32(48);
    out.records = h.u32(52);
    out.handles = uint16_t(h.u32(56) & 0xFFFF);
    uint32_t descChars = h.u32(60), descOff = h.u32(64);
    out.deviceWidth = h.i32(72);
    out.deviceHeight = h.i32(76);
    out.millimetresWidth = h.i32(80);
    out.millimetresHeight = h.i32(84);
    // The description must lie behind the 88 fixed bytes and inside the header record. Otherwise
    // it stays empty, and the metafile is still accepted.
    if (descChars && descOff >= 88 && uint64_t(descOff) + uint64_t(descChars) * 2 <= recSize)
        out.description =
            Utf16LeToUtf8(std::string_view(reinterpret_cast<const char*>(data + descOff), descChars * 2));
    while (!out.description.empty() && out.description.back() == '\0')
        out.description.pop_back();
    *header = out;
    return true;
}

// False means a bad header. Damage in a later record just ends the drawing early, and the result
// is still true.
bool EmfPlayer::Play(const uint8_t* data, size_t size, EmfSink& sink, const DrawRect* target,
                     std::string* error, const Transform* base)
{
    EmfHeader header;
    if (!ReadHeader(data, size, &header, error))
        return false;
    Transform playback;
    if (target) {
        DrawRect f = header.FramePixels();
        // Without a usable frame the bounds serve instead. They are inclusive, hence the + 1: 0 to
        // 99 is 100 wide. If they are empty too, the picture is not scaled.
        if (f.Width() <= 0 || f.Height() <= 0)
            f = {header.bounds.left, header.bounds.top, header.bounds.right + 1, header.bounds.bottom + 1};
        if (f.Width() > 0 && f.Height() > 0) {
            // A frame from 100 to 300 on a target at 10 with width 400 gives m11 = 2 and dx =
            // -190, so 100 maps to 10 and 300 to 410.
            playback.m11 = double(target->Width()) / f.Width();
            playback.m22 = double(target->Height()) / f.Height();
            playback.dx = target->left - f.left * playback.m11;
            playback.dy = target->top - f.top * playback.m22;
        }
    }
    // Comes last because the target is in the logical units that base converts.
    if (base)
        playback = playback.Then(*base);
    Player player(sink, header, playback);
    player.Run(data, size);
    return true;
}

// Takes the bytes by value, so a caller can move them in. Null if the header is refused.
std::unique_ptr<EnhMetafile> EnhMetafile::FromMemory(std::vector<uint8_t> bits, std::string* error)
{
    auto m = std::unique_ptr<EnhMetafile>(new EnhMetafile);
    if (!EmfPlayer::ReadHeader(bits.data(), bits.size(), &m->m_header, error))
        return nullptr;
    m->m_bits = std::move(bits);
    return m;
}

std::unique_ptr<EnhMetafile> EnhMetafile::FromFile(const std::string& path, std::string* error)
{
    std::vector<uint8_t> bits;
    if (!ReadWholeFile(path, bits, kMaxMetafileFileSize, error))
        return nullptr;
    return FromMemory(std::move(bits), error);
}

std::unique_ptr<EnhMetafile> EnhMetafile::FromFileAnyKind(const std::string& path, std::string* error)
{
    std::vector<uint8_t> bits;
    if (!ReadWholeFile(path, bits, kMaxMetafileFileSize, error))
        return nullptr;
    EmfHeader header;
    // No error text is requested here, because a failure just means trying the older format; the
    // converter then reports its own.
    if (EmfPlayer::ReadHeader(bits.data(), bits.size(), &header, nullptr))
        return FromMemory(std::move(bits), error);
    return FromWindowsMetafile(bits, error);
}

bool EnhMetafile::Play(EmfSink& sink, const DrawRect* target, std::string* error, const Transform* base) const
{
    return EmfPlayer::Play(m_bits.data(), m_bits.size(), sink, target, error, base);
}

// Writes the bytes as they are held, without rebuilding them from the header.
bool EnhMetafile::Save(const std::string& path, std::string* error) const
{
    return WriteWholeFile(path, m_bits.data(), m_bits.size(), error);
}

} // namespace plat
