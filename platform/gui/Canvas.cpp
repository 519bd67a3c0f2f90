/*
 * Keeps the drawing state for all canvas backends and builds the shared operations, such as text
 * layout, block copies and metafile playing, on the backends' virtual primitives. Each setter
 * stores its value in m_state and then calls OnStateChanged, from which a backend updates its own
 * tools. SaveDC and RestoreDC keep a stack of whole states in step with the backend through OnSave
 * and OnRestore. Changes to m_state that skip the setters would leave a backend out of date.
 */
#include "platform/gui/Canvas.h"

#include "platform/base/EmfPlayer.h"

#include <algorithm>

namespace plat {

Canvas::Canvas() = default;
Canvas::~Canvas() = default;

void Canvas::SetPen(const Pen& pen)
{
    // Stored before the notice, so that an override of OnStateChanged already reads the new value.
    m_state.pen = pen;
    OnStateChanged(penItem);
}

void Canvas::SetBrush(const Brush& brush)
{
    m_state.brush = brush;
    OnStateChanged(brushItem);
}

void Canvas::SetFont(const Font& font)
{
    m_state.font = font;
    OnStateChanged(fontItem);
}

void Canvas::SetTextColor(COLORREF colour)
{
    // Only the three colour bytes are kept: 0x02FF8040 becomes 0xFF8040.
    m_state.textColour = colour & 0xFFFFFF;
    OnStateChanged(textItem);
}

void Canvas::SetBkColor(COLORREF colour)
{
    m_state.bkColour = colour & 0xFFFFFF;
    OnStateChanged(bkItem);
}

void Canvas::SetBkMode(int mode)
{
    m_state.bkMode = mode;
    // Mode and colour of the background share one item, so a backend has to reread both.
    OnStateChanged(bkItem);
}

void Canvas::SetTextAlign(uint32_t align)
{
    m_state.textAlign = align;
    OnStateChanged(textItem);
}

void Canvas::SetROP2(int rop)
{
    m_state.rop2 = rop;
    OnStateChanged(ropItem);
}

void Canvas::SetPolyFillMode(int mode)
{
    m_state.polyFillMode = mode;
    OnStateChanged(fillItem);
}

void Canvas::SetStretchBltMode(int mode)
{
    m_state.stretchMode = mode;
    OnStateChanged(stretchItem);
}

void Canvas::SetMiterLimit(double limit)
{
    m_state.miterLimit = limit;
    OnStateChanged(penItem);
}

void Canvas::SetTransform(const Transform& transform)
{
    m_state.transform = transform;
    OnStateChanged(transformItem);
}

void Canvas::SetViewportOrg(int x, int y)
{
    // Only the translation is replaced; scale and rotation in force stay.
    Transform t = m_state.transform;
    t.dx = x;
    t.dy = y;
    SetTransform(t);
}

Pen Canvas::SelectPen(const Pen& pen)
{
    // Copied before SetPen overwrites it, so the caller holds a value that later changes do not
    // touch.
    Pen old = m_state.pen;
    SetPen(pen);
    return old;
}

Brush Canvas::SelectBrush(const Brush& brush)
{
    Brush old = m_state.brush;
    SetBrush(brush);
    return old;
}

Font Canvas::SelectFont(const Font& font)
{
    Font old = m_state.font;
    SetFont(font);
    return old;
}

Font Canvas::MakeFont(const std::string& face, double points, bool bold, bool italic, bool underline) const
{
    Font f;
    f.face = face;
    // The height depends on this canvas's vertical resolution, so a font made for the screen is
    // the wrong size on a printer.
    f.height = Font::HeightFromPoints(points, GetDeviceCaps(LOGPIXELSY));
    f.weight = bold ? FW_BOLD : FW_NORMAL;
    f.italic = italic;
    f.underline = underline;
    return f;
}

int Canvas::DrawText(const std::string& text, DrawRect& rect, uint32_t format)
{
    std::string plain;
    if (format & DT_NOPREFIX) {
        plain = text;
    } else {
        // The character after '&' is taken literally, so "&Save && Exit" becomes "Save & Exit"; a
        // single '&' at the very end is dropped.
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '&' && i + 1 < text.size())
                ++i;
            else if (text[i] == '&')
                continue;
            plain += text[i];
        }
    }
    // Paragraphs, then words within the width.
    std::vector<std::string> lines;
    if (format & DT_SINGLELINE) {
        // Each break character becomes its own space, so "a\r\nb" keeps two spaces between the
        // letters.
        for (char& c : plain)
            if (c == '\n' || c == '\r')
                c = ' ';
        lines.push_back(plain);
    } else {
        size_t start = 0;
        // The comparison includes the end, so empty text still gives one empty line and "a\n"
        // gives two lines.
        while (start <= plain.size()) {
            size_t end = plain.find('\n', start);
            std::string para =
                plain.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (!para.empty() && para.back() == '\r')
                para.pop_back();
            if (!(format & DT_WORDBREAK)) {
                lines.push_back(para);
            } else {
                std::string line;
                size_t pos = 0;
                // Set once the line has a word. The first word is taken at any width, so a word
                // wider than the rectangle gets a line of its own and is not split.
                bool any = false;
                while (pos <= para.size()) {
                    size_t space = para.find(' ', pos);
                    std::string word =
                        para.substr(pos, space == std::string::npos ? std::string::npos : space - pos);
                    std::string candidate = any ? line + " " + word : word;
                    // The whole candidate is measured, including the joining space. In a width of
                    // 100, a line of 80 that would grow to 110 is closed and the word starts the
                    // next one.
                    if (any && GetTextExtent(candidate).cx > rect.Width()) {
                        lines.push_back(line);
                        line = word;
                    } else {
                        line = candidate;
                    }
                    any = true;
                    if (space == std::string::npos)
                        break;
                    pos = space + 1;
                }
                lines.push_back(line);
            }
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    }
    TextMetrics tm = GetTextMetrics();
    int lineHeight = tm.height;
    int total = lineHeight * int(lines.size());
    if (format & DT_CALCRECT) {
        int widest = 0;
        for (const std::string& l : lines)
            widest = std::max(widest, GetTextExtent(l).cx);
        // Wrapped text keeps the given width unless a single word needs more; otherwise the right
        // edge moves to the widest line, inwards too.
        if (!(format & DT_WORDBREAK) || widest > rect.Width())
            rect.right = rect.left + widest;
        rect.bottom = rect.top + total;
        return total;
    }
    int y = rect.top;
    if (format & DT_SINGLELINE) {
        if (format & DT_VCENTER)
            y = rect.top + (rect.Height() - lineHeight) / 2;
        else if (format & DT_BOTTOM)
            y = rect.bottom - lineHeight;
    }
    // Clip and alignment change below, and the matching RestoreDC gives the caller's back.
    SaveDC();
    if (!(format & DT_NOCLIP))
        IntersectClipRect(rect.left, rect.top, rect.right, rect.bottom);
    // The positions below are top left corners, whatever alignment the caller had set.
    SetTextAlign(TA_LEFT | TA_TOP);
    for (const std::string& l : lines) {
        int width = GetTextExtent(l).cx;
        int x = rect.left;
        if (format & DT_CENTER)
            x = rect.left + (rect.Width() - width) / 2;
        else if (format & DT_RIGHT)
            x = rect.right - width;
        // An empty line draws nothing but still takes up its height.
        if (!l.empty())
            ExtTextOut(x, y, 0, nullptr, l);
        y += lineHeight;
    }
    RestoreDC(-1);
    return total;
}

bool Canvas::BitBlt(int x, int y, int width, int height, Canvas& source, int sx, int sy, uint32_t rop)
{
    return StretchBlt({x, y, x + width, y + height}, source, {sx, sy, sx + width, sy + height}, rop);
}

bool Canvas::StretchBlt(const DrawRect& target, Canvas& source, const DrawRect& sourceRect, uint32_t rop)
{
    // Reading needs ordered edges; the direction of the source is put back through the target
    // below.
    DrawRect s{std::min(sourceRect.left, sourceRect.right), std::min(sourceRect.top, sourceRect.bottom),
               std::max(sourceRect.left, sourceRect.right), std::max(sourceRect.top, sourceRect.bottom)};
    Dib pixels;
    if (!source.ReadPixels(s, pixels))
        return false;
    // A mirrored source extent mirrors the copy, as it does in a stretch.
    DrawRect t = target;
    if (sourceRect.right < sourceRect.left)
        std::swap(t.left, t.right);
    if (sourceRect.bottom < sourceRect.top)
        std::swap(t.top, t.bottom);
    // All pixels read are used, so the source rectangle starts at 0, 0 here and no longer at its
    // place in the source canvas.
    StretchDib(pixels, {0, 0, pixels.GetWidth(), pixels.GetHeight()}, t, rop);
    return true;
}

bool Canvas::PlayMetafile(const EnhMetafile& metafile, const DrawRect& target)
{
    // A copy, so the base stays fixed while the records being played set transforms on this
    // canvas.
    Transform base = m_state.transform;
    return metafile.Play(*this, &target, nullptr, &base);
}

void Canvas::SaveDC()
{
    m_saved.push_back(m_state);
    OnSave();
}

void Canvas::RestoreDC(int saved)
{
    // The number of saved states left afterwards. Negative values count back from the latest and
    // positive ones are levels from 1: with three saved, -1 keeps two and 1 keeps none. Zero or a
    // level that does not exist changes nothing.
    size_t keep;
    if (saved < 0) {
        if (size_t(-saved) > m_saved.size())
            return;
        keep = m_saved.size() - size_t(-saved);
    } else {
        if (saved == 0 || size_t(saved) > m_saved.size())
            return;
        keep = size_t(saved) - 1;
    }
    // Unwinds one level at a time so that the backend gets one OnRestore for each OnSave.
    while (m_saved.size() > keep) {
        m_state = m_saved.back();
        m_saved.pop_back();
        OnRestore();
    }
    // The state was assigned directly, without the setters, so every item is announced again; the
    // flag lets a backend tell this from a real change.
    m_restoring = true;
    for (StateItem item :
         {penItem, brushItem, fontItem, textItem, bkItem, ropItem, fillItem, stretchItem, transformItem})
        OnStateChanged(item);
    m_restoring = false;
}

} // namespace plat
