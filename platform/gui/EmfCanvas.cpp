/*
 * Records drawing calls as an enhanced metafile instead of putting them on a screen. Shapes go
 * straight to the EmfWriter, while changes of pen, font, colours or transform arrive through
 * OnStateChanged, which turns the current m_state into records and tracks the object handles in
 * use. Text is measured with Qt fonts when a GUI application exists and by estimate otherwise.
 * Finish ends the recording; Close and WriteFile call it first, and drawing calls made later add
 * no records.
 */
#include "platform/gui/EmfCanvas.h"

#include "platform/base/EmfPlayer.h"
#include "platform/base/EmfWriter.h"
#include "platform/gui/CanvasPainter.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QString>
#include <algorithm>
#include <cmath>

namespace plat {

namespace {

// Recording needs no display; without a GUI application there are no fonts to
// measure with, and text sizes are estimated from the font height instead.
bool HaveFonts()
{
    // The cast also gives null for a plain QCoreApplication or when there is no application at
    // all.
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

TextMetrics EstimatedMetrics(const Font& font)
{
    // A negative height is the em size itself, a positive one is a cell height of which 85 percent
    // is taken as em, and zero falls back to 13. A height of -20 gives ascent 19, descent 5,
    // height 24, internal leading 4 and average width 11.
    double em = font.height == 0 ? 13 : font.height < 0 ? -font.height : font.height * 0.85;
    TextMetrics m;
    m.ascent = int(std::lround(em * 0.93));
    m.descent = int(std::lround(em * 0.24));
    m.height = m.ascent + m.descent;
    m.internalLeading = std::max(0, m.height - int(std::lround(em)));
    m.averageCharWidth = std::max(1, int(std::lround(em * 0.55)));
    return m;
}

} // namespace

EmfCanvas::EmfCanvas() : m_writer(std::make_unique<EmfWriter>()) {}

EmfCanvas::~EmfCanvas() = default;

int EmfCanvas::GetDeviceCaps(int index) const
{
    // The resolution is fixed at 96 per inch, while the sizes come from the writer's reference
    // device. An index not listed answers 0.
    switch (index) {
    case LOGPIXELSX:
    case LOGPIXELSY:
        return 96;
    case HORZRES:
        return m_writer->ReferenceWidthPixels();
    case VERTRES:
        return m_writer->ReferenceHeightPixels();
    case HORZSIZE:
        return m_writer->ReferenceWidthMillimetres();
    case VERTSIZE:
        return m_writer->ReferenceHeightMillimetres();
    default:
        return 0;
    }
}

void EmfCanvas::Replace(uint32_t& slot, uint32_t handle)
{
    // The new object is selected before the old one is deleted, because a GDI object must not be
    // deleted while it is selected. A slot of 0 means nothing has been created for it yet.
    m_writer->SelectObject(handle);
    if (slot) {
        // A saved state may still name the old object; it goes at the end then.
        if (m_saved.empty())
            m_writer->DeleteObject(slot);
        else
            m_deferredDeletes.push_back(slot);
    }
    slot = handle;
}

void EmfCanvas::OnStateChanged(StateItem item)
{
    // While a saved state is being put back, the single RestoreDC record covers all the settings;
    // recording each of them again would create needless objects.
    if (m_finished || m_restoring)
        return;
    switch (item) {
    case penItem:
        Replace(m_handles.pen, m_writer->CreatePen(m_state.pen));
        break;
    case brushItem:
        Replace(m_handles.brush, m_writer->CreateBrush(m_state.brush));
        break;
    case fontItem:
        Replace(m_handles.font, m_writer->CreateFont(m_state.font));
        break;
    case textItem:
        m_writer->SetTextColor(m_state.textColour);
        m_writer->SetTextAlign(m_state.textAlign);
        break;
    case bkItem:
        m_writer->SetBkColor(m_state.bkColour);
        m_writer->SetBkMode(m_state.bkMode);
        break;
    case ropItem:
        m_writer->SetROP2(m_state.rop2);
        break;
    case fillItem:
        m_writer->SetPolyFillMode(m_state.polyFillMode);
        break;
    case stretchItem:
        m_writer->SetStretchBltMode(m_state.stretchMode);
        break;
    case transformItem: {
        const Transform& t = m_state.transform;
        // Compared exactly: only a transform without scale, rotation or shear counts as a shift. A
        // dx of 10.4 is then recorded as origin 10, since the viewport origin takes whole numbers.
        if (t.m11 == 1 && t.m22 == 1 && t.m12 == 0 && t.m21 == 0) {
            // A plain shift is the viewport origin, which every reader knows.
            if (m_worldSet) {
                m_writer->SetWorldTransform(Transform{});
                m_worldSet = false;
            }
            m_writer->SetViewportOrg(int(std::lround(t.dx)), int(std::lround(t.dy)));
        } else {
            // The world transform carries dx and dy itself, so an origin left over from an earlier
            // shift would move the drawing twice.
            m_writer->SetViewportOrg(0, 0);
            m_writer->SetWorldTransform(t);
            m_worldSet = true;
        }
        break;
    }
    }
}

void EmfCanvas::OnSave()
{
    if (m_finished)
        return;
    // The handle stack grows and shrinks together with the SaveDC and RestoreDC records.
    m_savedHandles.push_back(m_handles);
    m_writer->SaveDC();
}

void EmfCanvas::OnRestore()
{
    if (m_finished || m_savedHandles.empty())
        return;
    // Takes back the handles that belonged to the saved state, so that m_handles again names what
    // the restored record state has selected. A restore with no matching save is ignored and
    // writes no record.
    m_handles = m_savedHandles.back();
    m_savedHandles.pop_back();
    m_writer->RestoreDC(-1);
}

std::vector<uint8_t> EmfCanvas::Finish()
{
    // The postponed deletions are written once, before the writer finishes, so that they are part
    // of the recording. By then no further record can refer to those objects.
    if (!m_finished) {
        for (uint32_t h : m_deferredDeletes)
            m_writer->DeleteObject(h);
        m_deferredDeletes.clear();
        m_finished = true;
    }
    return m_writer->Finish();
}

std::unique_ptr<EnhMetafile> EmfCanvas::Close(std::string* error)
{
    return EnhMetafile::FromMemory(Finish(), error);
}

bool EmfCanvas::WriteFile(const std::string& path, std::string* error)
{
    // Only the ending of the recording is wanted here; the returned bytes are not used.
    Finish();
    return m_writer->WriteFile(path, error);
}

void EmfCanvas::MoveTo(int x, int y)
{
    // The current position is kept up to date even after the recording has ended; only the record
    // is skipped.
    m_state.position = {x, y};
    if (!m_finished)
        m_writer->MoveTo(x, y);
}

void EmfCanvas::LineTo(int x, int y)
{
    m_state.position = {x, y};
    if (!m_finished)
        m_writer->LineTo(x, y);
}

void EmfCanvas::Polyline(const DrawPoint* p, int n)
{
    if (!m_finished)
        m_writer->Polyline(p, n);
}

void EmfCanvas::PolylineTo(const DrawPoint* p, int n)
{
    // The position moves to the last point, as the To variants do in GDI. An empty list leaves it
    // alone and also avoids reading p[-1].
    if (n > 0)
        m_state.position = p[n - 1];
    if (!m_finished)
        m_writer->PolylineTo(p, n);
}

void EmfCanvas::PolyBezier(const DrawPoint* p, int n)
{
    if (!m_finished)
        m_writer->PolyBezier(p, n);
}

void EmfCanvas::PolyBezierTo(const DrawPoint* p, int n)
{
    if (n > 0)
        m_state.position = p[n - 1];
    if (!m_finished)
        m_writer->PolyBezierTo(p, n);
}

void EmfCanvas::Polygon(const DrawPoint* p, int n)
{
    if (!m_finished)
        m_writer->Polygon(p, n);
}

void EmfCanvas::PolyPolyline(const DrawPoint* p, const int* c, int n)
{
    if (!m_finished)
        m_writer->PolyPolyline(p, c, n);
}

void EmfCanvas::PolyPolygon(const DrawPoint* p, const int* c, int n)
{
    if (!m_finished)
        m_writer->PolyPolygon(p, c, n);
}

void EmfCanvas::Rectangle(int l, int t, int r, int b)
{
    if (!m_finished)
        m_writer->Rectangle(l, t, r, b);
}

void EmfCanvas::Ellipse(int l, int t, int r, int b)
{
    if (!m_finished)
        m_writer->Ellipse(l, t, r, b);
}

void EmfCanvas::SetPixel(int x, int y, COLORREF colour)
{
    if (!m_finished)
        m_writer->SetPixel(x, y, colour);
}

void EmfCanvas::ExtTextOut(int x, int y, uint32_t options, const DrawRect* rect, const std::string& text)
{
    if (m_finished)
        return;
    QString s = QString::fromStdString(text);
    std::vector<int> dx;
    int width = 0;
    if (HaveFonts()) {
        QFontMetrics fm(MakeQFont(m_state.font, nullptr));
        // One advance for each UTF-16 unit, recorded with the text so that a player can reproduce
        // the spacing. The total is measured on the whole string, since kerning can make it differ
        // from the sum.
        for (qsizetype i = 0; i < s.size(); ++i)
            dx.push_back(fm.horizontalAdvance(s.mid(i, 1)));
        width = fm.horizontalAdvance(s);
    } else {
        dx.assign(size_t(s.size()), EstimatedMetrics(m_state.font).averageCharWidth);
        for (int d : dx)
            width += d;
    }
    // With TA_UPDATECP the text moves the current position: for a width of 40, left aligned text
    // takes x from 100 to 140 and right aligned text takes it to 60. Centred text leaves it.
    if (m_state.textAlign & TA_UPDATECP) {
        if ((m_state.textAlign & TA_HORZ_MASK) == TA_LEFT)
            m_state.position.x += width;
        else if ((m_state.textAlign & TA_HORZ_MASK) == TA_RIGHT)
            m_state.position.x -= width;
    }
    m_writer->ExtTextOut(x, y, options, rect, text, &dx);
}

void EmfCanvas::StretchDib(const Dib& dib, const DrawRect& source, const DrawRect& target, uint32_t rop)
{
    if (!m_finished)
        m_writer->StretchDib(dib, source, target, rop);
}

void EmfCanvas::BeginPath()
{
    if (!m_finished)
        m_writer->BeginPath();
}
void EmfCanvas::EndPath()
{
    if (!m_finished)
        m_writer->EndPath();
}
void EmfCanvas::CloseFigure()
{
    if (!m_finished)
        m_writer->CloseFigure();
}
void EmfCanvas::AbortPath()
{
    if (!m_finished)
        m_writer->AbortPath();
}
void EmfCanvas::StrokePath()
{
    if (!m_finished)
        m_writer->StrokePath();
}
void EmfCanvas::FillPath()
{
    if (!m_finished)
        m_writer->FillPath();
}
void EmfCanvas::StrokeAndFillPath()
{
    if (!m_finished)
        m_writer->StrokeAndFillPath();
}

void EmfCanvas::IntersectClipRect(int l, int t, int r, int b)
{
    if (!m_finished)
        m_writer->IntersectClipRect(l, t, r, b);
}

void EmfCanvas::ExcludeClipRect(int l, int t, int r, int b)
{
    if (!m_finished)
        m_writer->ExcludeClipRect(l, t, r, b);
}

void EmfCanvas::SelectClipRegion(const std::vector<DrawRect>& rects, int mode)
{
    if (m_finished)
        return;
    m_writer->SelectClipRegion(rects, mode);
}

void EmfCanvas::SelectClipPath(int mode)
{
    if (!m_finished)
        m_writer->SelectClipPath(mode);
}

DrawSize EmfCanvas::GetTextExtent(const std::string& text)
{
    if (!HaveFonts()) {
        // The same estimate as in ExtTextOut, so measured and recorded widths agree: three
        // characters at font height -20 give 33 by 24.
        TextMetrics m = EstimatedMetrics(m_state.font);
        return {int(QString::fromStdString(text).size()) * m.averageCharWidth, m.height};
    }
    QFontMetrics fm(MakeQFont(m_state.font, nullptr));
    return {fm.horizontalAdvance(QString::fromStdString(text)), fm.height()};
}

TextMetrics EmfCanvas::GetTextMetrics()
{
    if (!HaveFonts())
        return EstimatedMetrics(m_state.font);
    const QFont font = MakeQFont(m_state.font, nullptr);
    return MakeTextMetrics(font, QFontMetrics(font));
}

void EmfCanvas::FillSolidRect(const DrawRect& rect, COLORREF colour)
{
    if (m_finished)
        return;
    // Filled as an empty opaque text, which leaves the brush alone.
    m_writer->SetBkColor(colour);
    m_writer->ExtTextOut(rect.left, rect.top, ETO_OPAQUE, &rect, "");
    // Only the writer was given the fill colour; m_state kept the real background colour, which is
    // written back for the text that follows.
    m_writer->SetBkColor(m_state.bkColour);
}

void EmfCanvas::InvertRect(const DrawRect& rect)
{
    PatBlt(rect, DSTINVERT);
}

void EmfCanvas::PatBlt(const DrawRect& rect, uint32_t rop)
{
    if (m_finished)
        return;
    switch (rop) {
    case BLACKNESS:
        FillSolidRect(rect, RGB(0, 0, 0));
        return;
    case WHITENESS:
        FillSolidRect(rect, RGB(255, 255, 255));
        return;
    case PATCOPY:
        // A null brush paints nothing. Otherwise only the brush's colour is used, as a solid fill.
        if (!m_state.brush.IsNull())
            FillSolidRect(rect, m_state.brush.colour);
        return;
    default:
        break;
    }
    // Inversions as a rectangle without outline in the matching mix mode (a
    // rectangle without pen covers one pixel less to the right and bottom).
    SaveDC();
    SetPen(Pen{PS_NULL, 0, 0, {}});
    // Any operation not handled so far, apart from DSTINVERT, is recorded as an XOR with the
    // current brush.
    if (rop == DSTINVERT)
        SetROP2(R2_NOT);
    else
        SetROP2(R2_XORPEN);
    // One is added on both axes to make up for the missing pen: a rect from 0 to 10 is passed as 0
    // to 11 and covers pixels 0 to 9.
    Rectangle(rect.left, rect.top, rect.right + 1, rect.bottom + 1);
    RestoreDC(-1);
}

} // namespace plat
