// Mouse, selection, auto-scroll and reports of the image control.
#include "views/ImageControl.h"

#include "platform/gui/Canvas.h"
#include "platform/gui/Message.h"

#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <utility>

namespace {

// x goes into the low 16 bits and y into the high 16. Each passes through uint16_t first, so a
// negative x can't spread its sign bits over y: (-1, 5) becomes 0x0005FFFF. Values outside
// -32768..32767 wrap. PointX and PointY undo it.
plat::LPARAM PackPoint(int x, int y)
{
    return plat::LPARAM((uint32_t(uint16_t(int16_t(x)))) | (uint32_t(uint16_t(int16_t(y))) << 16));
}

// The half is read back as a signed 16-bit number, so 0xFFFF gives -1 and not 65535. Points left
// of or above the control are normal during a drag and have to survive the trip.
int PointX(plat::LPARAM l)
{
    return int16_t(uint16_t(uint32_t(l) & 0xFFFF));
}

int PointY(plat::LPARAM l)
{
    return int16_t(uint16_t((uint32_t(l) >> 16) & 0xFFFF));
}

// Turns Qt's button and modifier state into the MK_ bits the handlers test. In a release event Qt
// has already dropped the released button from buttons(), so its bit is absent.
unsigned FlagsOf(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers)
{
    unsigned f = 0;
    if (buttons & Qt::LeftButton)
        f |= MK_LBUTTON;
    if (buttons & Qt::RightButton)
        f |= MK_RBUTTON;
    if (buttons & Qt::MiddleButton)
        f |= MK_MBUTTON;
    if (modifiers & Qt::ShiftModifier)
        f |= MK_SHIFT;
    if (modifiers & Qt::ControlModifier)
        f |= MK_CONTROL;
    return f;
}

// A magnifying glass, its hot spot in the middle of the lens: the system has no such cursor.
QCursor MagnifyCursor()
{
    QPixmap picture(32, 32);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    // The wide white strokes go down first and the narrow black ones over them, which leaves a
    // white rim of 1.5 pixels on each side and keeps the glass visible on dark images.
    for (const auto& [colour, width] : {std::pair{Qt::white, 5.0}, std::pair{Qt::black, 2.0}}) {
        p.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap));
        p.drawEllipse(QPointF(12, 12), 8, 8);
        p.drawLine(QPointF(18, 18), QPointF(28, 28));
    }
    p.setPen(QPen(Qt::black, 1.5));
    p.drawLine(QPointF(8, 12), QPointF(16, 12));
    p.drawLine(QPointF(12, 8), QPointF(12, 16));
    // Painting has to end before the cursor is built from the picture.
    p.end();
    return QCursor(picture, 12, 12);
}

QCursor CursorOf(int cursor)
{
    // Indexed by the cursor number itself, so the order of the entries must follow the numbering
    // of the control's cursor constants. Cursors outside this run get a case of their own below.
    static const Qt::CursorShape shapes[] = {Qt::ArrowCursor,    Qt::CrossCursor,     Qt::SizeAllCursor,
                                             Qt::SizeVerCursor,  Qt::SizeBDiagCursor, Qt::SizeHorCursor,
                                             Qt::SizeFDiagCursor};
    switch (cursor) {
    case CImageControl::cursorMagnify:
        return MagnifyCursor();
    case CImageControl::cursorNudge:
        return QCursor(Qt::OpenHandCursor);
    case CImageControl::cursorPoint:
        return QCursor(Qt::CrossCursor);
    default:
        // The range check comes before the lookup; a negative or unknown number gives the arrow.
        return QCursor(cursor >= 0 && cursor < int(std::size(shapes)) ? shapes[cursor] : Qt::ArrowCursor);
    }
}

// Holds the control's lock for one handler; the handler skips its work without it.
class HandlerLock {
public:
    explicit HandlerLock(CImageControl& c) : m_c(c), m_held(c.Lock(CImageControl::kLockTimeoutMs)) {}
    ~HandlerLock() { Release(); }
    bool Held() const { return m_held; }
    // May be called early and more than once: m_held is cleared, so the destructor doesn't unlock
    // a second time. Handlers call it before they send or post a message whose handler takes the
    // lock again.
    void Release()
    {
        if (m_held)
            m_c.Unlock();
        m_held = false;
    }

private:
    CImageControl& m_c;
    bool m_held;
};

} // namespace

// ---------------------------------------------------------------- modes

bool CImageControl::SetMode(int mode)
{
    switch (mode) {
    case modePlain:
        SetCursorHandle(cursorArrow);
        break;
    case modeSelect:
        for (int id = 4; id <= 7; ++id)
            PostReport(id, false);
        break;
    case modeMagnify:
        SetCursorHandle(cursorArrow);
        PostReport(2, false);
        PostReport(3, false);
        break;
    default:
        break;
    }
    // The hook runs while m_mouseMode still holds the old mode. Its answer is also the return
    // value, so false doesn't by itself mean that the mode stayed unchanged.
    const bool r = OnSetMode(mode);
    // Only modes numbered above modeMagnify depend on the hook's consent; refused, they fall back
    // to modePlain. The others are set whatever the hook answers.
    if (!r && mode > modeMagnify) {
        SetCursorHandle(cursorArrow);
        mode = modePlain;
    }
    m_mouseMode = mode;
    return r;
}

// ---------------------------------------------------------------- selection

void CImageControl::SetSelectionRect(int x1, int y1, int x2, int y2, bool redraw)
{
    if (!m_hasImage)
        return;
    // An oversized width is trimmed at the second corner, with (x1, y1) held in place and the
    // direction kept. With a limit of 100 and x1 = 50, x2 = 200 becomes 150 and x2 = -100 becomes
    // -50.
    if (std::abs(x2 - x1) > m_maxWidth)
        x2 = x2 > x1 ? x1 + m_maxWidth : x1 - m_maxWidth;
    if (std::abs(y2 - y1) > m_maxHeight)
        y2 = y2 > y1 ? y1 + m_maxHeight : y1 - m_maxHeight;
    plat::WinRect r{x1, y1, x2, y2};
    // Moved, not cut, into the bounds.
    if (r.left < m_bounds.left)
        r.Offset(m_bounds.left - r.left, 0);
    if (r.top < m_bounds.top)
        r.Offset(0, m_bounds.top - r.top);
    // The right and bottom checks come last, so they win over the left and top ones when a
    // rectangle doesn't fit. Within bounds 0..100, a span of 80..120 slides to 60..100.
    if (r.right > m_bounds.right)
        r.Offset(m_bounds.right - r.right, 0);
    if (r.bottom > m_bounds.bottom)
        r.Offset(0, m_bounds.bottom - r.bottom);
    // A step below 1 would divide by zero; it counts as 1.
    const int step = std::max(1, m_gridStep);
    // Each edge snaps toward zero on a grid counted from image coordinate 0: with a step of 8, 37
    // becomes 32. As both edges land on multiples of the step, the size is a multiple too.
    r.left -= r.left % step;
    r.top -= r.top % step;
    r.right -= r.right % step;
    r.bottom -= r.bottom % step;
    // Anchor and end are stored before the swap below, so they remember the direction of the drag
    // while m_selection is kept in order. Dragging from 80 back to 30 leaves anchor 80, end 30 and
    // a selection of 30..80, and the next MoveSelectionEnd still pivots on 80.
    m_anchorX = r.left;
    m_anchorY = r.top;
    m_endX = r.right;
    m_endY = r.bottom;
    if (r.left > r.right)
        std::swap(r.left, r.right);
    if (r.top > r.bottom)
        std::swap(r.top, r.bottom);
    m_selection = r;
    // Old and new areas are invalidated only on a real change, and the old one before
    // m_shownSelection is overwritten. The hit rectangle is in client coordinates and must follow,
    // since mouse moves are tested against it.
    if (m_selection != m_shownSelection) {
        if (redraw) {
            InvalidateRect(SelectionClientRect(m_shownSelection));
            InvalidateRect(SelectionClientRect(m_selection));
        }
        m_shownSelection = m_selection;
        m_selectionHit.rect = SelectionClientRect(m_selection);
    }
    // Sent even when the rectangle came out the same as before.
    for (int id = 4; id <= 8; ++id)
        PostReport(id, false);
}

// Converts a selection from image to client coordinates. An empty one gives an empty rectangle
// instead of two converted corners, so callers can test the result with IsEmpty.
plat::WinRect CImageControl::SelectionClientRect(const plat::WinRect& s) const
{
    if (s.IsEmpty())
        return {};
    const TImagePoint a = ImageToClient(s.left, s.top, true, false);
    const TImagePoint b = ImageToClient(s.right, s.bottom, false, false);
    return {a.x, a.y, b.x, b.y};
}

void CImageControl::ClearSelection(bool redraw)
{
    const bool shown = !m_shownSelection.IsEmpty();
    // The frame's area is worked out from m_shownSelection, so it is invalidated before that is
    // emptied. Without redraw m_shownSelection is kept, and a later DrawSelection with eraseShown
    // can still remove the frame from the screen.
    if (shown && redraw) {
        InvalidateRect(SelectionClientRect(m_shownSelection));
        m_shownSelection = {};
    }
    m_selection = {};
    for (int id = 4; id <= 8; ++id)
        PostReport(id, false);
}

void CImageControl::SelectAll(bool redraw)
{
    SetSelectionRect(m_bounds, redraw);
}

// Keeps the size and moves the top left corner. Limits, bounds and grid are applied by
// SetSelectionRect, so the corner may end up elsewhere than asked.
void CImageControl::MoveSelectionTo(int x, int y, bool redraw)
{
    SetSelectionRect(x, y, x + m_selection.Width(), y + m_selection.Height(), redraw);
}

void CImageControl::OffsetSelection(int dx, int dy, bool redraw)
{
    plat::WinRect r = m_selection;
    r.Offset(dx, dy);
    SetSelectionRect(r, redraw);
}

// Grows or shrinks from the top left corner, but a size that runs over the bounds pushes that
// corner back: in bounds 0..100, a left edge of 80 with width 40 gives 60..100.
void CImageControl::SetSelectionSize(int width, int height, bool redraw)
{
    SetSelectionRect(m_selection.left, m_selection.top, m_selection.left + width, m_selection.top + height, redraw);
}

// Corners may lie on the far edges of the bounds: the selection's right and
// bottom are exclusive.
void CImageControl::MoveSelectionEnd(int x, int y)
{
    if (!m_hasImage)
        return;
    // Clamping the corner first makes a resize stop at the edge. With bounds 0..100 and anchor 60,
    // x = 130 becomes 100 and selects 60..100; unclamped, SetSelectionRect would slide the whole
    // span to 30..100. The inner max keeps the upper limit from falling below the lower one, which
    // std::clamp requires.
    x = std::clamp(x, m_bounds.left, std::max(m_bounds.left, m_bounds.right));
    y = std::clamp(y, m_bounds.top, std::max(m_bounds.top, m_bounds.bottom));
    SetSelectionRect(m_anchorX, m_anchorY, x, y, true);
}

// Moves the first corner while the end stays put; the counterpart of MoveSelectionEnd.
void CImageControl::MoveSelectionAnchor(int x, int y)
{
    if (!m_hasImage)
        return;
    // The size limit is applied here, measured from the end, because SetSelectionRect would trim
    // the end instead. With a limit of 50 and the end at 100, x = 20 becomes 50 and selects
    // 50..100; passed on as it is, it would select 20..70.
    if (std::abs(m_endX - x) > m_maxWidth)
        x = x < m_endX ? m_endX - m_maxWidth : m_endX + m_maxWidth;
    if (std::abs(m_endY - y) > m_maxHeight)
        y = y < m_endY ? m_endY - m_maxHeight : m_endY + m_maxHeight;
    x = std::clamp(x, m_bounds.left, std::max(m_bounds.left, m_bounds.right));
    y = std::clamp(y, m_bounds.top, std::max(m_bounds.top, m_bounds.bottom));
    SetSelectionRect(x, y, m_endX, m_endY, true);
}

// Restricts selections to the part of the given rectangle that lies inside the image; if nothing
// is left, the bounds become all zero. An existing selection is fitted to the new bounds at once.
void CImageControl::SetSelectionBounds(int left, int top, int right, int bottom)
{
    if (!m_hasImage)
        return;
    plat::WinRect b{std::max(left, m_imageRect.left), std::max(top, m_imageRect.top),
                    std::min(right, m_imageRect.right), std::min(bottom, m_imageRect.bottom)};
    if (b.IsEmpty())
        b = {};
    m_bounds = b;
    // The size limits can only shrink here. After widening the bounds, call SetSelectionSizeLimits
    // to raise them again.
    m_minWidth = std::min(m_minWidth, b.Width());
    m_maxWidth = std::min(m_maxWidth, b.Width());
    m_minHeight = std::min(m_minHeight, b.Height());
    m_maxHeight = std::min(m_maxHeight, b.Height());
    if (!m_selection.IsEmpty())
        SetSelectionRect(m_selection, true);
}

void CImageControl::SetSelectionSizeLimits(int minWidth, int minHeight, int maxWidth, int maxHeight)
{
    if (!m_hasImage)
        return;
    // The limits are cut to the current bounds, so the bounds have to be set first: a maximum
    // width of 500 in bounds 300 wide is stored as 300.
    m_minWidth = std::min(minWidth, m_bounds.Width());
    m_minHeight = std::min(minHeight, m_bounds.Height());
    m_maxWidth = std::min(maxWidth, m_bounds.Width());
    m_maxHeight = std::min(maxHeight, m_bounds.Height());
    if (!m_selection.IsEmpty())
        SetSelectionRect(m_selection, true);
}

// The rectangle is only a carrier for four numbers: left and top hold the minimum width and
// height, right and bottom the maximum ones. Without an image all are zero.
plat::WinRect CImageControl::GetSelectionSizeLimits() const
{
    if (!m_hasImage)
        return {};
    return {m_minWidth, m_minHeight, m_maxWidth, m_maxHeight};
}

void CImageControl::SetGridStep(int step)
{
    if (!m_hasImage)
        return;
    m_gridStep = step;
    // Snaps the current selection to the new grid straight away and sends its reports.
    SetSelectionRect(m_selection, true);
}

// Stores the factors that GetSelectionInReportUnits applies; the selection itself isn't touched.
// The divisors must not be zero, since right and bottom are divided by them.
void CImageControl::SetSelectionTransform(double offsetX, double offsetY, double scaleX, double scaleY,
                                          double divisorX, double divisorY, bool notify)
{
    m_reportOffsetX = offsetX;
    m_reportOffsetY = offsetY;
    m_reportScaleX = scaleX;
    m_reportScaleY = scaleY;
    m_reportDivisorX = divisorX;
    m_reportDivisorY = divisorY;
    if (notify) {
        for (int id = 4; id <= 7; ++id)
            PostReport(id, true);
        PostReport(8, false);
    }
}

plat::WinRect CImageControl::GetSelectionInReportUnits() const
{
    // The offset is cut to a whole number on its own, and the scaled coordinate is rounded by
    // adding 0.5; only right and bottom use the divisors. With offset 10.9, scale 2.5 and divisor
    // 2, left 3 gives 10 + 8 = 18 and right 7 gives 10 + int(9.25) = 19.
    const plat::WinRect& s = m_selection;
    return {int(m_reportOffsetX) + int(s.left * m_reportScaleX + 0.5),
            int(m_reportOffsetY) + int(s.top * m_reportScaleY + 0.5),
            int(m_reportOffsetX) + int(s.right * m_reportScaleX / m_reportDivisorX + 0.5),
            int(m_reportOffsetY) + int(s.bottom * m_reportScaleY / m_reportDivisorY + 0.5)};
}

namespace {

// A dotted frame drawn by exclusive-or: pixels alternate between inverting
// (white) and half-inverting (grey), so drawing it twice leaves no trace.
void XorFocusRect(plat::Canvas& dc, const plat::WinRect& r, const plat::WinRect& visible)
{
    if (r.IsEmpty())
        return;
    const plat::Brush before = dc.GetBrush();
    plat::Brush white, grey;
    white.colour = plat::RGB(255, 255, 255);
    grey.colour = plat::RGB(128, 128, 128);
    auto dot = [&](int x, int y) {
        if (!visible.Contains(x, y))
            return;
        // Whether a pixel gets white or grey depends on its client position alone, so a second
        // pass over the same frame uses the same brush for each pixel and restores it.
        dc.SelectBrush(((x + y) & 1) ? grey : white);
        dc.PatBlt({x, y, x + 1, y + 1}, plat::PATINVERT);
    };
    // Limits the loop to the visible stretch, give or take a pixel, so the frame of a greatly
    // enlarged selection doesn't cost a step for each pixel off screen. The exact test is left to
    // dot.
    const int x0 = std::max(r.left, visible.left - 1), x1 = std::min(r.right, visible.right + 1);
    for (int x = x0; x < x1; ++x) {
        dot(x, r.top);
        // In a frame one pixel high, top and bottom are the same row; drawing it twice would
        // cancel it out.
        if (r.bottom - 1 != r.top)
            dot(x, r.bottom - 1);
    }
    // The side columns leave out the first and last row, because the corners were inverted there
    // already and a second pass would undo them.
    const int y0 = std::max(r.top + 1, visible.top - 1), y1 = std::min(r.bottom - 1, visible.bottom + 1);
    for (int y = y0; y < y1; ++y) {
        dot(r.left, y);
        if (r.right - 1 != r.left)
            dot(r.right - 1, y);
    }
    dc.SelectBrush(before);
}

} // namespace

// Draws the frame at m_shownSelection. As the drawing is exclusive-or, the same call also removes
// a frame that is already on the surface.
void CImageControl::DrawShownSelection(plat::Canvas* dc, bool clip)
{
    if (!dc || !m_hasImage || m_shownSelection.IsEmpty())
        return;
    // This narrows the clip of the caller's dc and doesn't restore it; DrawSelection passes false
    // because it has done its own clipping between SaveDC and RestoreDC.
    if (clip && !m_clipRegion.isEmpty())
        dc->IntersectClipRect(m_imageArea.left, m_imageArea.top, m_imageArea.right, m_imageArea.bottom);
    plat::WinRect r = SelectionClientRect(m_shownSelection);
    // Nested frames, each one pixel further in, until the count is reached or no room is left: a
    // selection 4 pixels wide gets two of three frames, its width going 4, 2, 0.
    for (int i = 0; i < m_selectionLineCount && !r.IsEmpty(); ++i) {
        XorFocusRect(*dc, r, m_imageArea);
        r = {r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
    }
}

void CImageControl::DrawSelection(plat::Canvas* dc, bool eraseShown, bool clip)
{
    if (!dc || !m_hasImage)
        return;
    dc->SaveDC();
    if (clip && !m_clipRegion.isEmpty())
        dc->IntersectClipRect(m_imageArea.left, m_imageArea.top, m_imageArea.right, m_imageArea.bottom);
    // Has to come before m_shownSelection is overwritten at the end, as the old frame is drawn
    // from it.
    if (eraseShown)
        DrawShownSelection(dc, false);
    const TImagePoint a = ImageToClient(m_selection.left, m_selection.top, true, false);
    const TImagePoint b = ImageToClient(m_selection.right, m_selection.bottom, false, false);
    // Worked out anew on each drawing, because scrolling or zooming moves the selection on screen
    // even when its image coordinates are unchanged.
    m_selectionHit.rect = {a.x, a.y, b.x, b.y};
    if (!m_selection.IsEmpty()) {
        plat::WinRect r = m_selectionHit.rect;
        for (int i = 0; i < m_selectionLineCount && !r.IsEmpty(); ++i) {
            XorFocusRect(*dc, r, m_imageArea);
            r = {r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
        }
    }
    m_shownSelection = m_selection;
    dc->RestoreDC(-1);
}

// ---------------------------------------------------------------- cursors

int CImageControl::SetCursorHandle(int cursor)
{
    if (!m_cursorsEnabled)
        return m_currentCursor;
    const int previous = m_currentCursor;
    m_currentCursor = cursor;
    if (isVisible())
        ApplyCursor(cursor);
    return previous;
}

// A negative number leaves the widget's cursor as it is.
void CImageControl::ApplyCursor(int cursor)
{
    if (cursor >= 0)
        setCursor(CursorOf(cursor));
}

void CImageControl::BringParentToTop()
{
    if (QWidget* p = parentWidget())
        p->raise();
}

bool CImageControl::IsEnabledWithParent() const
{
    return isEnabled() && (!parentWidget() || parentWidget()->isEnabled());
}

// Rebuilds the button bits from the remembered state, for moves the control makes up itself
// without a Qt event. Shift and Control are not included.
unsigned CImageControl::ButtonFlags() const
{
    return (m_leftDown ? MK_LBUTTON : 0u) | (m_rightDown ? MK_RBUTTON : 0u) | (m_middleDown ? MK_MBUTTON : 0u);
}

// ---------------------------------------------------------------- auto-scroll

void CImageControl::SetAutoScrollBands(int inner, int outer)
{
    m_innerBand = inner;
    m_outerBand = outer;
    const plat::WinRect& a = m_imageArea;
    m_innerRect.rect = {a.left - inner, a.top - inner, a.right + inner, a.bottom + inner};
    m_innerRect.band = std::abs(inner);
    const plat::WinRect& i = m_innerRect.rect;
    m_outerRect.rect = {i.left - outer, i.top - outer, i.right + outer, i.bottom + outer};
    m_outerRect.band = std::abs(outer);
}

void CImageControl::AutoScrollStep(int x, int y, bool fromMouseMove)
{
    // Once the timer runs, it alone sets the pace; otherwise shaking the mouse would scroll
    // faster.
    if (fromMouseMove && m_autoScrollTimer)
        return;
    int zone, step;
    // Within the inner rectangle its own zones and the slow step count; beyond it, those of the
    // outer rectangle and the fast step.
    if (m_innerRect.rect.Contains(x, y)) {
        zone = m_innerRect.HitTest(x, y);
        step = m_slowStep;
    } else {
        zone = m_outerRect.HitTest(x, y);
        step = m_fastStep;
    }
    step = std::max(1, step);
    // Zones 0 and 9 don't scroll. The timer is left as it is, so a running one goes on checking
    // the pointer until StopAutoScroll.
    if (zone == 0 || zone == 9)
        return;
    // Zones 1 to 8 run clockwise from the top left corner, so corners move both axes: zone 3, top
    // right, with step 5 gives dx = 5 and dy = -5.
    int dx = 0, dy = 0;
    if (zone == 1 || zone == 7 || zone == 8)
        dx = -step;
    if (zone == 3 || zone == 4 || zone == 5)
        dx = step;
    if (zone == 1 || zone == 2 || zone == 3)
        dy = -step;
    if (zone == 5 || zone == 6 || zone == 7)
        dy = step;
    ScrollTo(m_scrollX + dx, m_scrollY + dy, false, true, true);
    m_autoScrollTimer = kAutoScrollTimer;
    plat::SetTimer(this, kAutoScrollTimer, uint32_t(std::max(1, m_autoScrollInterval)));
}

// Harmless when no timer runs. Clearing the id also lets the next mouse move start scrolling
// again.
void CImageControl::StopAutoScroll()
{
    if (m_autoScrollTimer)
        plat::KillTimer(this, m_autoScrollTimer);
    m_autoScrollTimer = 0;
}

// ---------------------------------------------------------------- handlers

plat::LRESULT CImageControl::WindowProc(uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam)
{
    const unsigned flags = unsigned(wParam);
    const int x = PointX(lParam), y = PointY(lParam);
    switch (message) {
    case plat::WM_MOUSEMOVE:
        OnMouseMove(flags, x, y);
        return 0;
    case plat::WM_LBUTTONDOWN:
        OnLButtonDown(flags, x, y);
        return 0;
    case plat::WM_LBUTTONUP:
        OnLButtonUp(flags, x, y);
        return 0;
    case 0x0207: // WM_MBUTTONDOWN
        OnMButtonDown(flags, x, y);
        return 0;
    case 0x0204: // WM_RBUTTONDOWN
        OnRButtonDown(flags, x, y);
        return 0;
    case plat::WM_TIMER:
        OnTimer(wParam);
        return 0;
    default:
        return CCustomControl::WindowProc(message, wParam, lParam);
    }
}

void CImageControl::OnLButtonDown(unsigned flags, int x, int y)
{
    HandlerLock lock(*this);
    if (!lock.Held())
        return;
    if (m_hasImage && IsEnabledWithParent()) {
        m_leftDown = true;
        // The hook can veto the built-in action by returning false; the press point below is
        // recorded either way.
        if (OnImageLButtonDown(flags, x, y)) {
            if (m_mouseMode == modeSelect) {
                // Half an image pixel as seen on screen: 4 at magnification 8, and 0 below
                // magnification 2.
                const int e = int(m_magnification * 0.5);
                const TImagePoint c = ClientToImage(x + e, y + e, true);
                if (m_bounds.Contains(c.x, c.y)) {
                    m_selecting = true;
                    // The zone was found by the last hover in OnMouseMove. Zone 0 starts a new,
                    // empty selection at the pointer; any other zone grabs the existing one.
                    if (m_grabbedZone == 0) {
                        const TImagePoint p = ClientToImage(x, y, true);
                        SetSelectionRect(p.x, p.y, p.x, p.y, true);
                    }
                    // Taken after SetSelectionRect, so the drag starts from the snapped and
                    // bounded rectangle.
                    m_selectionAtDown = m_selection;
                }
            } else if (m_mouseMode == modeMagnify) {
                const TImagePoint s = ClientToScaled(x, y, true);
                ZoomInAt(s.x, s.y);
            }
        }
        m_downPoint = {x, y};
        // Kept in scaled image coordinates rather than client ones, so the start of a drag stays
        // on the same spot of the image while auto-scroll moves it. It is computed after a
        // possible zoom.
        m_scaledDownPoint = ClientToScaled(x, y, true);
    }
    BringParentToTop();
}

void CImageControl::OnLButtonUp(unsigned flags, int x, int y)
{
    HandlerLock lock(*this);
    if (!lock.Held() || !m_hasImage)
        return;
    const bool enabled = IsEnabledWithParent();
    if (enabled && m_leftDown && m_selecting) {
        m_selecting = false;
        if (m_mouseMode == modeSelect) {
            // Passing the ordered rectangle makes top left the anchor again: after a drag from 80
            // back to 30, anchor 80 and end 30 become 30 and 80. The next drag by an edge or
            // corner counts on this.
            SetSelectionRect(m_selection, true);
            StopAutoScroll();
        }
    }
    // Cleared even when the control is disabled, so the button doesn't stay marked as pressed.
    m_leftDown = false;
    if (enabled)
        OnImageLButtonUp(flags, x, y);
}

void CImageControl::OnMButtonDown(unsigned flags, int x, int y)
{
    HandlerLock lock(*this);
    if (!lock.Held())
        return;
    if (m_hasImage && IsEnabledWithParent()) {
        m_middleDown = true;
        // In magnify mode the three buttons share the zoom: left zooms in, right zooms out, and
        // middle goes to factor 1.0, each at the pointer.
        if (OnImageMButtonDown(flags, x, y) && m_mouseMode == modeMagnify) {
            const TImagePoint s = ClientToScaled(x, y, true);
            ZoomAt(1.0, s.x, s.y);
        }
    }
    BringParentToTop();
}

void CImageControl::OnMButtonUp(unsigned flags, int x, int y)
{
    HandlerLock lock(*this);
    if (!lock.Held() || !m_hasImage)
        return;
    m_middleDown = false;
    if (IsEnabledWithParent())
        OnImageMButtonUp(flags, x, y);
}

void CImageControl::OnRButtonDown(unsigned flags, int x, int y)
{
    HandlerLock lock(*this);
    if (!lock.Held())
        return;
    if (m_hasImage && IsEnabledWithParent()) {
        m_rightDown = true;
        if (OnImageRButtonDown(flags, x, y) && m_mouseMode == modeMagnify) {
            const TImagePoint s = ClientToScaled(x, y, true);
            ZoomOutAt(s.x, s.y);
        }
    }
    BringParentToTop();
}

void CImageControl::OnRButtonUp(unsigned flags, int x, int y)
{
    HandlerLock lock(*this);
    if (!lock.Held() || !m_hasImage)
        return;
    m_rightDown = false;
    if (IsEnabledWithParent())
        OnImageRButtonUp(flags, x, y);
}

// A double click acts as a second press: the hook runs, then the press is sent.
void CImageControl::OnLButtonDblClk(unsigned flags, int x, int y)
{
    HandlerLock lock(*this);
    if (!lock.Held() || !m_hasImage || !IsEnabledWithParent())
        return;
    OnImageLButtonDblClk(flags, x, y);
    // SendMessage runs the press handler before it returns, and that handler takes the lock
    // itself, so this one has to let go first.
    lock.Release();
    plat::SendMessage(this, plat::WM_LBUTTONDOWN, 0, PackPoint(x, y));
}

void CImageControl::OnMButtonDblClk(unsigned flags, int x, int y)
{
    HandlerLock lock(*this);
    if (!lock.Held() || !m_hasImage || !IsEnabledWithParent())
        return;
    OnImageMButtonDblClk(flags, x, y);
    lock.Release();
    plat::SendMessage(this, 0x0207, 0, PackPoint(x, y));
}

void CImageControl::OnRButtonDblClk(unsigned flags, int x, int y)
{
    HandlerLock lock(*this);
    if (!lock.Held() || !m_hasImage || !IsEnabledWithParent())
        return;
    OnImageRButtonDblClk(flags, x, y);
    lock.Release();
    plat::SendMessage(this, 0x0204, 0, PackPoint(x, y));
}

void CImageControl::OnMouseMove(unsigned flags, int x, int y)
{
    HandlerLock lock(*this);
    if (!lock.Held())
        return;
    bool keep = false;
    if (m_hasImage && IsEnabledWithParent()) {
        // keep tells whether the hover goes on. If it is still false at the end, auto-scroll stops
        // and the capture is closed.
        keep = IsPointOverImageArea({x, y}, false);
        if (keep)
            m_capture = true;
        // The flags of the move outrank the remembered state, so a release that never reached the
        // control can't leave a drag running.
        if (!(flags & MK_LBUTTON))
            m_leftDown = false;
        if (!(flags & MK_MBUTTON))
            m_middleDown = false;
        if (!(flags & MK_RBUTTON))
            m_rightDown = false;
        if (OnImageMouseMove(flags, x, y, keep)) {
            switch (m_mouseMode) {
            case modePlain:
                if (m_currentCursor >= 0 && isVisible())
                    ApplyCursor(m_currentCursor);
                break;
            case modeSelect:
                if (m_leftDown && m_selecting) {
                    // A selection drag may leave the image area; without this, the block at the
                    // end would stop the auto-scroll it has just started.
                    keep = true;
                    // Comes before the conversions, so they use the scroll position this step
                    // leaves behind.
                    AutoScrollStep(x, y, true);
                    int px = x, py = y;
                    if (m_grabbedZone == 0) {
                        const int e = int(m_magnification * 0.5);
                        px += e;
                        py += e;
                    }
                    const TImagePoint p = ClientToImage(px, py, false);
                    const TImagePoint q = ScaledToImage(m_scaledDownPoint.x, m_scaledDownPoint.y, false);
                    // The offset counts from the press and is added to the selection of that
                    // moment, not to the current one. With a grid of 8 and a right edge of 32,
                    // moves of 3, 6 and 9 give 32, 32 and 40; adding 3 each time to the snapped
                    // edge would hold it at 32.
                    const int dx = p.x - q.x, dy = p.y - q.y;
                    const plat::WinRect& s = m_selectionAtDown;
                    // Zones run clockwise from the top left as in AutoScrollStep. Left and top
                    // belong to the anchor, right and bottom to the end; an edge passes the
                    // current value for the axis that must not move. Top right and bottom left
                    // need one call for each corner.
                    switch (m_grabbedZone) {
                    case 0:
                    case 5:
                        MoveSelectionEnd(s.right + dx, s.bottom + dy);
                        break;
                    case 1:
                        MoveSelectionAnchor(s.left + dx, s.top + dy);
                        break;
                    case 2:
                        MoveSelectionAnchor(m_anchorX, s.top + dy);
                        break;
                    case 3:
                        MoveSelectionAnchor(m_anchorX, s.top + dy);
                        MoveSelectionEnd(s.right + dx, m_endY);
                        break;
                    case 4:
                        MoveSelectionEnd(s.right + dx, m_endY);
                        break;
                    case 6:
                        MoveSelectionEnd(m_endX, s.bottom + dy);
                        break;
                    case 7:
                        MoveSelectionAnchor(s.left + dx, m_anchorY);
                        MoveSelectionEnd(m_endX, s.bottom + dy);
                        break;
                    case 8:
                        MoveSelectionAnchor(s.left + dx, m_anchorY);
                        break;
                    // The inside of the selection moves the whole of it; SetSelectionRect pushes
                    // it back at the bounds without changing its size.
                    default: {
                        plat::WinRect moved = s;
                        moved.Offset(dx, dy);
                        SetSelectionRect(moved, true);
                        break;
                    }
                    }
                } else {
                    const int sx = x + m_scrollX - m_imageArea.left, sy = y + m_scrollY - m_imageArea.top;
                    const TImagePoint c = ClientToImage(x, y, true);
                    if (m_scaledImageRect.Contains(sx, sy) && m_bounds.Contains(c.x, c.y)) {
                        // Remembered for the next press, which acts on this zone. It is also the
                        // index into the ten cursors below, so HitTest must stay within 0..9.
                        m_grabbedZone = m_selectionHit.HitTest(x, y);
                        static const int cursors[] = {cursorCross,  cursorSizeNWSE, cursorSizeNS,
                                                      cursorSizeNESW, cursorSizeWE, cursorSizeNWSE,
                                                      cursorSizeNS, cursorSizeNESW, cursorSizeWE, cursorSizeAll};
                        SetCursorHandle(cursors[m_grabbedZone]);
                    } else {
                        SetCursorHandle(cursorArrow);
                    }
                }
                break;
            case modePan:
                if (IsPointOverImageArea({x, y}, false) && m_leftDown) {
                    // The image follows the pointer: with scroll 50, moving from 100 to 110
                    // scrolls to 40. m_lastPoint must still hold the previous position, so it is
                    // updated only after the switch.
                    ScrollTo(m_lastPoint.x + m_scrollX - x, m_lastPoint.y + m_scrollY - y, false, false, true);
                    keep = true;
                }
                break;
            default:
                break;
            }
        }
        m_lastPoint = {x, y};
        PostReport(9, true);
        PostReport(10, true);
    }
    if (!keep) {
        StopAutoScroll();
        // m_capture makes these closing reports go out once per hover, not on each move outside
        // the image.
        if (m_capture) {
            m_capture = false;
            PostReport(9, false);
            PostReport(10, false);
        }
    }
}

void CImageControl::OnMouseWheel(unsigned flags, int delta, int x, int y)
{
    HandlerLock lock(*this);
    if (!lock.Held() || !m_hasImage || !IsEnabledWithParent() || !OnImageMouseWheel(flags, delta, x, y))
        return;
    // The wheel position comes in screen coordinates, and the hook above receives it that way; the
    // tests below need client ones.
    const QPoint c = mapFromGlobal(QPoint(x, y));
    bool horizontal = false;
    // Over the strip of the horizontal bar the wheel scrolls sideways. The corner to the right of
    // it counts as part of the strip only when there is no vertical bar.
    if (m_hBarNeeded && c.y() >= m_imageArea.bottom && c.y() < m_imageArea.bottom + ScrollBarExtent()) {
        if (c.x() < m_imageArea.right)
            horizontal = true;
        else
            horizontal = !m_vBarNeeded;
    }
    // A positive delta lowers the position, so turning the wheel away from the user scrolls up, by
    // delta units.
    ScrollTo(m_scrollX - (horizontal ? delta : 0), m_scrollY - (horizontal ? 0 : delta), false, true, true);
    if (IsPointOverImageArea({c.x(), c.y()}, false)) {
        lock.Release();
        // The image has moved under a resting pointer, so a move is queued to refresh the hover
        // state. It carries the real flags, or OnMouseMove would take held buttons as released.
        plat::PostMessage(this, plat::WM_MOUSEMOVE, flags, PackPoint(c.x(), c.y()));
    }
}

namespace {

// Where a scroll-bar action moves the position along one axis.
int ScrollTarget(int code, int position, int current, int page, int extent)
{
    // The SB_ codes for up and down have the same values as those for left and right, so one
    // switch serves both axes. Results aren't limited here: a line up from 0 gives -1, and
    // SB_BOTTOM gives the full extent rather than the last page.
    switch (code) {
    case SB_LINEUP:
        return current - 1;
    case SB_LINEDOWN:
        return current + 1;
    case SB_PAGEUP:
        return current - page;
    case SB_PAGEDOWN:
        return current + page;
    case SB_TOP:
        return 0;
    case SB_BOTTOM:
        return extent;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK:
        return position;
    default:
        return current;
    }
}

} // namespace

void CImageControl::OnHScroll(int code, int position)
{
    HandlerLock lock(*this);
    if (!lock.Held())
        return;
    // A page is the visible width of the image area, and the extent is the width of the scaled
    // image; the vertical position is passed on unchanged.
    ScrollTo(ScrollTarget(code, position, m_scrollX, m_imageArea.Width(), m_scaledImageRect.Width()), m_scrollY,
             false, false, true);
}

void CImageControl::OnVScroll(int code, int position)
{
    HandlerLock lock(*this);
    if (!lock.Held())
        return;
    ScrollTo(m_scrollX, ScrollTarget(code, position, m_scrollY, m_imageArea.Height(), m_scaledImageRect.Height()),
             false, false, true);
}

void CImageControl::OnTimer(uintptr_t id)
{
    HandlerLock lock(*this);
    if (!lock.Held() || id != kAutoScrollTimer)
        return;
    // A resting pointer produces no events, so the last known point is used to keep scrolling.
    AutoScrollStep(m_lastPoint.x, m_lastPoint.y, false);
    lock.Release();
    // The queued move pulls the selection's edge along with the scrolled image. ButtonFlags keeps
    // the left button marked as held; with flags of 0 OnMouseMove would end the drag. The running
    // timer stops that move from scrolling once more.
    plat::PostMessage(this, plat::WM_MOUSEMOVE, ButtonFlags(), PackPoint(m_lastPoint.x, m_lastPoint.y));
}

// ---------------------------------------------------------------- Qt events

void CImageControl::mousePressEvent(QMouseEvent* e)
{
    // buttons() is the state of all buttons and becomes the flags, while button() is the one that
    // changed and picks the handler. Other buttons than these three are ignored.
    const unsigned f = FlagsOf(e->buttons(), e->modifiers());
    const QPoint p = e->position().toPoint();
    if (e->button() == Qt::LeftButton)
        OnLButtonDown(f, p.x(), p.y());
    else if (e->button() == Qt::MiddleButton)
        OnMButtonDown(f, p.x(), p.y());
    else if (e->button() == Qt::RightButton)
        OnRButtonDown(f, p.x(), p.y());
}

void CImageControl::mouseReleaseEvent(QMouseEvent* e)
{
    const unsigned f = FlagsOf(e->buttons(), e->modifiers());
    const QPoint p = e->position().toPoint();
    if (e->button() == Qt::LeftButton)
        OnLButtonUp(f, p.x(), p.y());
    else if (e->button() == Qt::MiddleButton)
        OnMButtonUp(f, p.x(), p.y());
    else if (e->button() == Qt::RightButton)
        OnRButtonUp(f, p.x(), p.y());
}

void CImageControl::mouseDoubleClickEvent(QMouseEvent* e)
{
    const unsigned f = FlagsOf(e->buttons(), e->modifiers());
    const QPoint p = e->position().toPoint();
    if (e->button() == Qt::LeftButton)
        OnLButtonDblClk(f, p.x(), p.y());
    else if (e->button() == Qt::MiddleButton)
        OnMButtonDblClk(f, p.x(), p.y());
    else if (e->button() == Qt::RightButton)
        OnRButtonDblClk(f, p.x(), p.y());
}

void CImageControl::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint p = e->position().toPoint();
    OnMouseMove(FlagsOf(e->buttons(), e->modifiers()), p.x(), p.y());
}

void CImageControl::wheelEvent(QWheelEvent* e)
{
    const QPoint global = e->globalPosition().toPoint();
    const QPoint a = e->angleDelta();
    // Vertical movement takes precedence; the horizontal value is used only when there is none, as
    // with a tilting wheel.
    OnMouseWheel(FlagsOf(e->buttons(), e->modifiers()), a.y() != 0 ? a.y() : a.x(), global.x(), global.y());
    // Accepted whether or not the handler scrolled, so the event doesn't travel on to the parent
    // widget.
    e->accept();
}

// Leaving the window ends the hover capture as a move off the image would.
void CImageControl::leaveEvent(QEvent* e)
{
    QWidget::leaveEvent(e);
    // With a button held, Qt goes on sending moves from outside the widget, so a running drag is
    // left alone. The point (-1, -1) lies outside the client area.
    if (m_capture && !m_leftDown && !m_middleDown && !m_rightDown)
        OnMouseMove(ButtonFlags(), -1, -1);
}
