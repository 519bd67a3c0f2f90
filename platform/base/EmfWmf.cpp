// Old Windows metafiles converted into enhanced ones, record by record, as
// the system does for overlay files written by older programs.
#include "platform/base/ByteOrder.h"
#include "platform/base/EmfPlayer.h"
#include "platform/base/EmfWriter.h"
#include "platform/base/Text.h"

#include <cmath>

namespace plat {

namespace {

// Converts a Windows metafile held in memory into an enhanced one. FromWindowsMetafile checks the
// headers, steps through the records by their size field and hands the parameters to
// Converter::Record, which replays them as calls on an EmfWriter; the finished bytes then go to
// FromMemory. The converter keeps a table from the old file's object numbers to the writer's
// handles, so records must be replayed in file order. A placeable header, when there is one, sets
// frame and viewport before the first record.
enum : uint16_t {
    META_EOF = 0x0000,
    META_SAVEDC = 0x001E,
    META_CREATEPALETTE = 0x00F7,
    META_SETBKMODE = 0x0102,
    META_SETMAPMODE = 0x0103,
    META_SETROP2 = 0x0104,
    META_SETPOLYFILLMODE = 0x0106,
    META_SETSTRETCHBLTMODE = 0x0107,
    META_RESTOREDC = 0x0127,
    META_SELECTOBJECT = 0x012D,
    META_SETTEXTALIGN = 0x012E,
    META_DIBCREATEPATTERNBRUSH = 0x0142,
    META_DELETEOBJECT = 0x01F0,
    META_CREATEPATTERNBRUSH = 0x01F9,
    META_SETBKCOLOR = 0x0201,
    META_SETTEXTCOLOR = 0x0209,
    META_SETWINDOWORG = 0x020B,
    META_SETWINDOWEXT = 0x020C,
    META_SETVIEWPORTORG = 0x020D,
    META_SETVIEWPORTEXT = 0x020E,
    META_LINETO = 0x0213,
    META_MOVETO = 0x0214,
    META_CREATEPENINDIRECT = 0x02FA,
    META_CREATEFONTINDIRECT = 0x02FB,
    META_CREATEBRUSHINDIRECT = 0x02FC,
    META_POLYGON = 0x0324,
    META_POLYLINE = 0x0325,
    META_EXCLUDECLIPRECT = 0x0415,
    META_INTERSECTCLIPRECT = 0x0416,
    META_ELLIPSE = 0x0418,
    META_RECTANGLE = 0x041B,
    META_SETPIXEL = 0x041F,
    META_TEXTOUT = 0x0521,
    META_POLYPOLYGON = 0x0538,
    META_CREATEREGION = 0x06FF,
    META_EXTTEXTOUT = 0x0A32,
};

// One record's parameters, read as 16-bit words with bounds checks.
class Params {
public:
    Params(const uint8_t* p, size_t bytes) : m_p(p), m_bytes(bytes) {}
    size_t words() const { return m_bytes / 2; }
    // Tells whether count words from word on lie wholly inside the record. With 6 bytes has(2)
    // holds, since (2 + 1) * 2 = 6, and has(3) does not.
    bool has(size_t word, size_t count = 1) const { return (word + count) * 2 <= m_bytes; }
    // A word past the end reads as 0, so records with a fixed layout need no check of their own.
    int16_t s(size_t word) const { return has(word) ? int16_t(LoadLE16(m_p + 2 * word)) : 0; }
    uint16_t u(size_t word) const { return uint16_t(s(word)); }
    // The low word comes first: 0x1234 followed by 0x0056 gives 0x00561234.
    uint32_t u32(size_t word) const { return uint32_t(u(word)) | uint32_t(u(word + 1)) << 16; }
    const uint8_t* bytes(size_t word) const { return m_p + 2 * word; }

private:
    const uint8_t* m_p;
    size_t m_bytes;
};

class Converter {
public:
    explicit Converter(EmfWriter& w) : m_w(w) {}

    // Object records take the lowest free slot of the table, whether or not they
    // are converted.
    void Create(uint32_t handle)
    {
        // Select and delete records name objects by their position here, so a freed slot must be
        // refilled before the table grows. After three creations and the deletion of slot 1, the
        // next object lands in slot 1.
        for (size_t i = 0; i < m_slots.size(); ++i)
            if (m_slots[i] == kFree) {
                m_slots[i] = handle;
                return;
            }
        m_slots.push_back(handle);
    }

    // The placeable header's picture size stays the viewport.
    void KeepViewport() { m_viewportExtSet = true; }

    // Many records store their parameters in reverse of the call's arguments, y before x and
    // bottom before left, hence the falling word indexes below.
    void Record(uint16_t function, const Params& p)
    {
        switch (function) {
        case META_SAVEDC:
            m_w.SaveDC();
            break;
        case META_RESTOREDC:
            m_w.RestoreDC(p.s(0));
            break;
        case META_SETBKMODE:
            m_w.SetBkMode(p.u(0));
            break;
        case META_SETMAPMODE:
            m_w.SetMapMode(p.u(0));
            break;
        case META_SETROP2:
            m_w.SetROP2(p.u(0));
            break;
        case META_SETPOLYFILLMODE:
            m_w.SetPolyFillMode(p.u(0));
            break;
        case META_SETSTRETCHBLTMODE:
            m_w.SetStretchBltMode(p.u(0));
            break;
        case META_SETTEXTALIGN:
            m_w.SetTextAlign(p.u(0));
            break;
        case META_SETBKCOLOR:
            m_w.SetBkColor(p.u32(0) & 0xFFFFFF);
            break;
        case META_SETTEXTCOLOR:
            m_w.SetTextColor(p.u32(0) & 0xFFFFFF);
            break;
        case META_SETWINDOWORG:
            m_w.SetWindowOrg(p.s(1), p.s(0));
            break;
        case META_SETWINDOWEXT:
            m_w.SetWindowExt(p.s(1), p.s(0));
            // Without a picture size the window is shown one to one.
            if (!m_viewportExtSet)
                m_w.SetViewportExt(p.s(1), p.s(0));
            break;
        case META_SETVIEWPORTORG:
            m_w.SetViewportOrg(p.s(1), p.s(0));
            break;
        case META_SETVIEWPORTEXT:
            m_viewportExtSet = true;
            m_w.SetViewportExt(p.s(1), p.s(0));
            break;
        case META_LINETO:
            m_w.LineTo(p.s(1), p.s(0));
            break;
        case META_MOVETO:
            m_w.MoveTo(p.s(1), p.s(0));
            break;
        case META_INTERSECTCLIPRECT:
            m_w.IntersectClipRect(p.s(3), p.s(2), p.s(1), p.s(0));
            break;
        case META_EXCLUDECLIPRECT:
            m_w.ExcludeClipRect(p.s(3), p.s(2), p.s(1), p.s(0));
            break;
        case META_ELLIPSE:
            m_w.Ellipse(p.s(3), p.s(2), p.s(1), p.s(0));
            break;
        case META_RECTANGLE:
            m_w.Rectangle(p.s(3), p.s(2), p.s(1), p.s(0));
            break;
        case META_SETPIXEL:
            m_w.SetPixel(p.s(3), p.s(2), p.u32(0) & 0xFFFFFF);
            break;
        case META_POLYGON:
        case META_POLYLINE: {
            int n = p.s(0);
            // Three points need six words from word 1, so at least 14 bytes of parameters. A
            // shorter record is dropped whole instead of being drawn with points at 0.
            if (n <= 0 || !p.has(1, size_t(n) * 2))
                break;
            std::vector<DrawPoint> pts(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i)
                pts[size_t(i)] = {p.s(1 + 2 * size_t(i)), p.s(2 + 2 * size_t(i))};
            if (function == META_POLYGON)
                m_w.Polygon(pts.data(), n);
            else
                m_w.Polyline(pts.data(), n);
            break;
        }
        case META_POLYPOLYGON: {
            // The layout is the polygon count, one point count per polygon, then the points in one
            // run. With counts 3 and 4 the total is 7, and the points start at word 3 and take 14
            // words.
            int polys = p.u(0);
            if (!p.has(1, size_t(polys)))
                break;
            std::vector<int> counts;
            size_t total = 0;
            for (int i = 0; i < polys; ++i) {
                counts.push_back(p.u(1 + size_t(i)));
                total += size_t(counts.back());
            }
            size_t at = 1 + size_t(polys);
            if (!p.has(at, total * 2))
                break;
            std::vector<DrawPoint> pts(total);
            for (size_t i = 0; i < total; ++i)
                pts[i] = {p.s(at + 2 * i), p.s(at + 2 * i + 1)};
            m_w.PolyPolygon(pts.data(), counts.data(), polys);
            break;
        }
        case META_TEXTOUT: {
            int len = p.s(0);
            // The text is padded to whole words, and y and x follow it. A length of 5 takes 3
            // words, so y is word 4, x is word 5, and the check covers words 1 to 5.
            size_t words = (size_t(std::max(len, 0)) + 1) / 2;
            if (len <= 0 || !p.has(1, words + 2))
                break;
            std::string text =
                Cp1252ToUtf8(std::string_view(reinterpret_cast<const char*>(p.bytes(1)), size_t(len)));
            m_w.ExtTextOut(p.s(1 + words + 1), p.s(1 + words), 0, nullptr, text);
            break;
        }
        case META_EXTTEXTOUT: {
            int y = p.s(0), x = p.s(1), len = p.s(2);
            uint16_t options = p.u(3);
            size_t at = 4;
            DrawRect rect;
            bool haveRect = (options & (ETO_OPAQUE | ETO_CLIPPED)) != 0;
            if (haveRect) {
                rect = {p.s(4), p.s(5), p.s(6), p.s(7)};
                at = 8;
            }
            // A length of 0 passes, unlike in META_TEXTOUT, because a call without text can still
            // fill its rectangle.
            if (len < 0 || !p.has(at, (size_t(len) + 1) / 2))
                break;
            std::string text =
                Cp1252ToUtf8(std::string_view(reinterpret_cast<const char*>(p.bytes(at)), size_t(len)));
            m_w.ExtTextOut(x, y, options, haveRect ? &rect : nullptr, text);
            break;
        }
        case META_SELECTOBJECT: {
            uint16_t i = p.u(0);
            // A free or unsupported slot is skipped, which leaves the previous object selected.
            // Slots and handles differ: a pen, a palette and a brush created first take slots 0, 1
            // and 2, but pen and brush have handles 1 and 2.
            if (i < m_slots.size() && m_slots[i] != kFree && m_slots[i] != kUnsupported)
                m_w.SelectObject(m_slots[i]);
            break;
        }
        case META_DELETEOBJECT: {
            uint16_t i = p.u(0);
            if (i < m_slots.size() && m_slots[i] != kFree) {
                // An unsupported object has no writer handle to delete, yet its slot must be freed
                // to keep later numbers in step.
                if (m_slots[i] != kUnsupported)
                    m_w.DeleteObject(m_slots[i]);
                m_slots[i] = kFree;
            }
            break;
        }
        case META_CREATEPENINDIRECT: {
            Pen pen{p.u(0), p.s(1), p.u32(3) & 0xFFFFFF, {}};
            Create(m_w.CreatePen(pen));
            break;
        }
        case META_CREATEBRUSHINDIRECT: {
            Brush brush{p.u(0), p.u32(1) & 0xFFFFFF, p.u(3)};
            Create(m_w.CreateBrush(brush));
            break;
        }
        case META_CREATEFONTINDIRECT: {
            Font f;
            f.height = p.s(0);
            f.width = p.s(1);
            f.escapement = p.s(2);
            f.weight = p.s(4);
            if (p.has(5, 4)) {
                const uint8_t* b = p.bytes(5);
                f.italic = b[0] != 0;
                f.underline = b[1] != 0;
                f.strikeOut = b[2] != 0;
                f.charSet = b[3];
            }
            if (p.has(9, 1)) {
                const char* face = reinterpret_cast<const char*>(p.bytes(9));
                // The name starts at byte 18; has(9, 1) keeps the subtraction from going below
                // zero. A record of 13 words leaves 8 bytes, and the name may end there without a
                // terminator.
                size_t max = std::min<size_t>(32, p.words() * 2 - 18);
                size_t n = 0;
                while (n < max && face[n])
                    ++n;
                f.face = Cp1252ToUtf8(std::string_view(face, n));
            }
            Create(m_w.CreateFont(f));
            break;
        }
        case META_CREATEPALETTE:
        case META_CREATEPATTERNBRUSH:
        case META_DIBCREATEPATTERNBRUSH:
        case META_CREATEREGION:
            // Without the placeholder, a brush created after a palette would land in the palette's
            // slot and later selects would miss it.
            Create(kUnsupported);
            break;
        default:
            break;
        }
    }

private:
    // Zero can mark a free slot because the writer's handles start at 1.
    static constexpr uint32_t kFree = 0;
    static constexpr uint32_t kUnsupported = 0xFFFFFFFF;
    EmfWriter& m_w;
    std::vector<uint32_t> m_slots;
    bool m_viewportExtSet = false;
};

} // namespace

// Returns null on damaged input, with the reason in error when it is given. Without a placeable
// header no frame is set, and the writer derives one from the drawing's bounds.
std::unique_ptr<EnhMetafile> EnhMetafile::FromWindowsMetafile(const std::vector<uint8_t>& bits,
                                                              std::string* error)
{
    auto fail = [&](const char* text) -> std::unique_ptr<EnhMetafile> {
        if (error)
            *error = text;
        return nullptr;
    };
    size_t pos = 0;
    EmfWriter w;
    w.SetDescription("", "");
    bool placeable = bits.size() >= 22 && LoadLE32(bits.data()) == 0x9AC6CDD7u;
    if (placeable) {
        const uint8_t* p = bits.data();
        int left = int16_t(LoadLE16(p + 6)), top = int16_t(LoadLE16(p + 8)),
            right = int16_t(LoadLE16(p + 10)), bottom = int16_t(LoadLE16(p + 12));
        int inch = LoadLE16(p + 14);
        // inch is a divisor below and the box becomes the window extent, so zero or reversed
        // values must stop here.
        if (inch <= 0 || right <= left || bottom <= top)
            return fail("Damaged Windows metafile header");
        // The bounding box in metafile units of 1/inch of an inch.
        double pxPerUnit = double(w.ReferenceWidthPixels()) / w.ReferenceWidthMillimetres() * 25.4 / inch;
        int cx = right - left, cy = bottom - top;
        // With 1440 units to the inch, a box 2880 wide is 2 inches. That is a frame of 5080 in
        // 0.01 mm, and a viewport of 203 pixels on the default device with its 1920 / 480 * 25.4 =
        // 101.6 pixels per inch.
        w.SetFrame({0, 0, int(std::lround(cx * 2540.0 / inch)), int(std::lround(cy * 2540.0 / inch))});
        // The mode must come before the extents, since GDI ignores extents in the fixed-scale
        // modes. These settings hold until the file's own records change them.
        w.SetMapMode(MM_ANISOTROPIC);
        w.SetWindowOrg(left, top);
        w.SetWindowExt(cx, cy);
        w.SetViewportOrg(0, 0);
        w.SetViewportExt(int(std::lround(cx * pxPerUnit)), int(std::lround(cy * pxPerUnit)));
        pos = 22;
    }
    if (bits.size() < pos + 18)
        return fail("Not a Windows metafile");
    const uint8_t* h = bits.data() + pos;
    uint16_t type = LoadLE16(h), headerWords = LoadLE16(h + 2), version = LoadLE16(h + 4);
    if ((type != 1 && type != 2) || headerWords != 9 || (version != 0x300 && version != 0x100))
        return fail("Not a Windows metafile");
    pos += 18;
    Converter converter(w);
    if (placeable)
        converter.KeepViewport();
    bool ended = false;
    while (pos + 6 <= bits.size()) {
        uint32_t words = LoadLE32(bits.data() + pos);
        uint16_t function = LoadLE16(bits.data() + pos + 4);
        // The size counts 16-bit words and includes the record's own 6-byte head, so 3 is the
        // least. A size of 0 would keep the loop on the same spot, and the 64-bit product cannot
        // wrap.
        if (words < 3 || uint64_t(words) * 2 > bits.size() - pos)
            return fail("Damaged Windows metafile");
        if (function == META_EOF) {
            ended = true;
            break;
        }
        converter.Record(function, Params(bits.data() + pos + 6, size_t(words) * 2 - 6));
        pos += size_t(words) * 2;
    }
    // Running out of data without an end record counts as damage, even when the records so far
    // were whole.
    if (!ended)
        return fail("Damaged Windows metafile");
    return FromMemory(w.Finish(), error);
}

} // namespace plat
