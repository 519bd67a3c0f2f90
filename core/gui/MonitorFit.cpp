#include "core/gui/MonitorFit.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QGuiApplication>
#include <QLatin1String>
#include <QMargins>
#include <QMouseEvent>
#include <QRegion>
#include <QSize>
#include <QWidget>
#include <QWindow>
#include <climits>
#include <cstdlib>
#include <vector>

namespace {

bool g_snapEnabled = true;
constexpr int kEdgeWidth = 2; // the system's 3-D edge, as SM_CXEDGE gives it

struct Snapper {
    plat::WinRect r;
    bool hSnapped = false;
    bool vSnapped = false;
    bool moving = true; // moving shifts the opposite edge too

    // Puts the edge on the target when within the tolerance and the axis is
    // still free; moving carries the opposite edge along.
    bool Snap(int& edge, int& opposite, bool& axisSnapped, int target, int tol) const
    {
        if (axisSnapped || std::abs(edge - target) > tol)
            return false;
        if (moving)
            opposite += target - edge;
        edge = target;
        return axisSnapped = true;
    }
    bool SnapLeft(int target, int tol) { return Snap(r.left, r.right, hSnapped, target, tol); }
    bool SnapRight(int target, int tol) { return Snap(r.right, r.left, hSnapped, target, tol); }
    bool SnapTop(int target, int tol) { return Snap(r.top, r.bottom, vSnapped, target, tol); }
    bool SnapBottom(int target, int tol) { return Snap(r.bottom, r.top, vSnapped, target, tol); }
};

plat::WinRect Inflate(plat::WinRect r, int d)
{
    r.left -= d;
    r.top -= d;
    r.right += d;
    r.bottom += d;
    return r;
}

// Siblings from the top of the Z order down to the window, with their parts
// not hidden by siblings above them.
struct SiblingPart {
    QRegion visible;
    plat::WinRect rect;
};

std::vector<SiblingPart> VisibleSiblingParts(QWidget* window)
{
    std::vector<SiblingPart> parts;
    QWidget* parent = window->parentWidget();
    if (!parent)
        return parts;
    std::vector<QWidget*> siblings;
    for (QObject* o : parent->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (w && !w->isWindow())
            siblings.push_back(w);
    }
    QRegion above;
    for (auto it = siblings.rbegin(); it != siblings.rend(); ++it) {
        QWidget* s = *it;
        if (s == window)
            break;
        if (!s->isVisible())
            continue;
        const plat::WinRect rect = plat::GetWindowRect(s);
        const QRegion own(plat::ToQRect(rect));
        parts.push_back({own.subtracted(above), rect});
        above += own;
    }
    return parts;
}

bool Meets(const QRegion& part, const plat::WinRect& r)
{
    return !part.isEmpty() && part.intersects(plat::ToQRect(r));
}

plat::WinRect WorkAreaNear(int x, int y, bool* found)
{
    const int i = plat::MonitorFromPoint(x, y, true);
    *found = i >= 0;
    return i >= 0 ? plat::GetMonitors()[static_cast<size_t>(i)].work : plat::WinRect{};
}

// A snap that pulls a dragged edge inwards must not take the window below its
// minimum size; the dragged edge gives way and the opposite one stays, where
// the window itself would keep its top-left corner.
void KeepMinimumSize(int side, const QSize& minimum, plat::WinRect* r)
{
    const bool left =
        side == CMonitorFit::Left || side == CMonitorFit::TopLeft || side == CMonitorFit::BottomLeft;
    const bool top =
        side == CMonitorFit::Top || side == CMonitorFit::TopLeft || side == CMonitorFit::TopRight;
    if (r->Width() < minimum.width()) {
        if (left)
            r->left = r->right - minimum.width();
        else
            r->right = r->left + minimum.width();
    }
    if (r->Height() < minimum.height()) {
        if (top)
            r->top = r->bottom - minimum.height();
        else
            r->bottom = r->top + minimum.height();
    }
}

// The window manager's frame around a top-level window.
QMargins FrameMargins(const QWidget* w)
{
    if (const QWindow* handle = w->windowHandle())
        return handle->frameMargins();
    const QRect frame = w->frameGeometry(), inner = w->geometry();
    return {inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
            frame.bottom() - inner.bottom()};
}

} // namespace

int CMonitorFit::DraggedSide(const plat::WinRect& before, const plat::WinRect& now)
{
    const bool l = now.left != before.left, t = now.top != before.top;
    const bool r = now.right != before.right, b = now.bottom != before.bottom;
    if (t)
        return l ? TopLeft : (r ? TopRight : Top);
    if (b)
        return l ? BottomLeft : (r ? BottomRight : Bottom);
    return l ? Left : Right;
}

CMonitorFit::~CMonitorFit()
{
    if (m_window)
        m_window->removeEventFilter(this);
}

void CMonitorFit::Attach(QWidget* window)
{
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    m_framePressed = false;
    if (m_window) {
        m_lastRect = DragRect();
        m_window->installEventFilter(this);
    }
}

void CMonitorFit::SetSnapEnabled(bool on)
{
    g_snapEnabled = on;
}

bool CMonitorFit::IsSnapEnabled()
{
    return g_snapEnabled;
}

void CMonitorFit::OnMoving(int, plat::WinRect* rect)
{
    if (!m_window || !rect || !m_window->isVisible())
        return;
    const int tol = kMoveTolerance;
    Snapper s;
    s.r = *rect;
    bool skipMonitors = false;
    if (QWidget* parent = m_window->parentWidget(); parent && !m_window->isWindow()) {
        const plat::WinRect client = plat::GetClientScreenRect(parent);
        plat::WinRect grown = Inflate(s.r, tol);
        for (const SiblingPart& part : VisibleSiblingParts(m_window)) {
            if (s.hSnapped && s.vSnapped)
                break;
            if (!Meets(part.visible, grown))
                continue;
            const plat::WinRect& b = part.rect;
            if (!s.SnapLeft(b.right, tol))
                s.SnapRight(b.left, tol);
            if (!s.SnapTop(b.bottom, tol))
                s.SnapBottom(b.top, tol);
            grown = Inflate(s.r, tol);
        }
        if (!s.hSnapped) {
            if (s.r.left <= client.left) {
                s.r.Offset(client.left - s.r.left, 0);
                s.hSnapped = true;
            } else if (s.r.right >= client.right) {
                const int left = std::max(client.left, client.right - s.r.Width());
                s.r.Offset(left - s.r.left, 0);
                s.hSnapped = true;
            }
        }
        if (!s.vSnapped) {
            if (s.r.top <= client.top) {
                s.r.Offset(0, client.top - s.r.top);
                s.vSnapped = true;
            } else if (s.r.bottom >= client.bottom) {
                const int top = std::max(client.top, client.bottom - s.r.Height());
                s.r.Offset(0, top - s.r.top);
                s.vSnapped = true;
            }
        }
        if (!s.SnapLeft(client.left, tol))
            s.SnapRight(client.right, tol);
        if (!s.SnapTop(client.top, tol))
            s.SnapBottom(client.bottom, tol);
        skipMonitors = s.hSnapped && s.vSnapped;
    }
    if (!skipMonitors) {
        const plat::WinRect p = *rect;
        bool ok = false;
        plat::WinRect w = WorkAreaNear(p.left, p.top, &ok);
        if (ok) {
            if (!s.SnapLeft(w.left, tol))
                s.SnapLeft(w.right, tol);
            if (!s.SnapTop(w.top, tol))
                s.SnapTop(w.bottom, tol);
        }
        w = WorkAreaNear(p.right - 1, p.top, &ok);
        if (ok) {
            if (!s.SnapRight(w.right, tol))
                s.SnapRight(w.left, tol);
            if (!s.SnapTop(w.top, tol))
                s.SnapTop(w.bottom, tol);
        }
        w = WorkAreaNear(p.left, p.bottom - 1, &ok);
        if (ok) {
            if (!s.SnapLeft(w.left, tol))
                s.SnapLeft(w.right, tol);
            if (!s.SnapBottom(w.bottom, tol))
                s.SnapBottom(w.top, tol);
        }
        w = WorkAreaNear(p.right - 1, p.bottom - 1, &ok);
        if (ok) {
            if (!s.SnapRight(w.left, tol))
                s.SnapRight(w.right, tol);
            if (!s.SnapBottom(w.bottom, tol))
                s.SnapBottom(w.top, tol);
        }
    }
    if (s.hSnapped || s.vSnapped)
        *rect = s.r;
}

void CMonitorFit::OnSizing(int side, plat::WinRect* rect)
{
    if (!m_window || !rect || !m_window->isVisible() || m_window->isMinimized())
        return;
    const int tol = kSizeTolerance;
    const bool dl = side == Left || side == TopLeft || side == BottomLeft;
    const bool dr = side == Right || side == TopRight || side == BottomRight;
    const bool dt = side == Top || side == TopLeft || side == TopRight;
    const bool db = side == Bottom || side == BottomLeft || side == BottomRight;
    Snapper s;
    s.r = *rect;
    s.moving = false;
    bool skipMonitors = false;
    if (QWidget* parent = m_window->parentWidget(); parent && !m_window->isWindow()) {
        const plat::WinRect client = plat::GetClientScreenRect(parent);
        // Siblings count as in moving: against the rectangle as snapped so far.
        plat::WinRect grown = Inflate(s.r, tol);
        for (const SiblingPart& part : VisibleSiblingParts(m_window)) {
            if (s.hSnapped && s.vSnapped)
                break;
            if (!Meets(part.visible, grown))
                continue;
            const plat::WinRect& b = part.rect;
            if (dl)
                s.SnapLeft(b.right, tol);
            if (dr)
                s.SnapRight(b.left, tol);
            if (dt)
                s.SnapTop(b.bottom, tol);
            if (db)
                s.SnapBottom(b.top, tol);
            grown = Inflate(s.r, tol);
        }
        if (!s.hSnapped) {
            if (dl && (s.r.left <= client.left + tol)) {
                s.r.left = client.left;
                s.hSnapped = true;
            } else if (dr && (s.r.right >= client.right - tol)) {
                s.r.right = client.right;
                s.hSnapped = true;
            }
        }
        if (!s.vSnapped) {
            if (dt && (s.r.top <= client.top + tol)) {
                s.r.top = client.top;
                s.vSnapped = true;
            } else if (db && (s.r.bottom >= client.bottom - tol)) {
                s.r.bottom = client.bottom;
                s.vSnapped = true;
            }
        }
        skipMonitors = s.hSnapped && s.vSnapped;
    }
    if (!skipMonitors) {
        const plat::WinRect p = *rect;
        int x = p.left, y = p.top;
        if (side == Right || side == TopRight) {
            x = p.right - 1;
        } else if (side == Bottom || side == BottomLeft) {
            y = p.bottom - 1;
        } else if (side == BottomRight) {
            x = p.right - 1;
            y = p.bottom - 1;
        }
        bool ok = false;
        const plat::WinRect w = WorkAreaNear(x, y, &ok);
        if (ok) {
            if (dl && !s.SnapLeft(w.left, tol))
                s.SnapLeft(w.right, tol);
            if (dr && !s.SnapRight(w.right, tol))
                s.SnapRight(w.left, tol);
            if (dt && !s.SnapTop(w.top, tol))
                s.SnapTop(w.bottom, tol);
            if (db && !s.SnapBottom(w.bottom, tol))
                s.SnapBottom(w.top, tol);
        }
    }
    if (s.hSnapped || s.vSnapped)
        *rect = s.r;
}

bool CMonitorFit::GetFillRect(plat::WinRect* rect)
{
    if (!m_window || !rect || !m_window->isVisible())
        return false;
    plat::WinRect b{INT_MIN, INT_MIN, INT_MAX, INT_MAX};
    bool bounded = false;
    QWidget* parent = m_window->isWindow() ? nullptr : m_window->parentWidget();
    if (parent) {
        // An MDI child's parent is the viewport of the document area, whose
        // frame is the edge around it: the bound is the area inside that frame.
        const auto* area = qobject_cast<const QAbstractScrollArea*>(parent->parentWidget());
        const int edge = area && area->viewport() == parent ? area->frameWidth() : kEdgeWidth;
        b = plat::GetWindowRect(area && area->viewport() == parent ? area : parent);
        b.left += edge;
        b.top += edge;
        b.right -= edge;
        b.bottom -= edge;
        bounded = true;
    }
    // A top-level window fills with its frame: the title bar must stay on
    // the display.
    const plat::WinRect r =
        parent ? plat::GetWindowRect(m_window) : plat::FromQRect(m_window->frameGeometry());
    bool ok = false;
    plat::WinRect w = WorkAreaNear(r.left, r.top, &ok);
    if (ok) {
        b.left = std::max(b.left, w.left);
        b.top = std::max(b.top, w.top);
        bounded = true;
    }
    w = WorkAreaNear(r.right - 1, r.top, &ok);
    if (ok) {
        b.top = std::max(b.top, w.top);
        b.right = std::min(b.right, w.right);
        bounded = true;
    }
    w = WorkAreaNear(r.left, r.bottom - 1, &ok);
    if (ok) {
        b.left = std::max(b.left, w.left);
        b.bottom = std::min(b.bottom, w.bottom);
        bounded = true;
    }
    w = WorkAreaNear(r.right - 1, r.bottom - 1, &ok);
    if (ok) {
        b.right = std::min(b.right, w.right);
        b.bottom = std::min(b.bottom, w.bottom);
        bounded = true;
    }
    if (parent) {
        const plat::WinRect client = plat::GetClientScreenRect(parent);
        b.Offset(-client.left, -client.top);
    }
    *rect = b;
    return bounded;
}

bool CMonitorFit::FillDisplays()
{
    plat::WinRect r;
    if (!GetFillRect(&r))
        return false;
    QWidget* parent = m_window->isWindow() ? nullptr : m_window->parentWidget();
    if (parent) {
        plat::WinRect current = plat::GetWindowRect(m_window);
        const plat::WinRect client = plat::GetClientScreenRect(parent);
        current.Offset(-client.left, -client.top);
        if (r == current)
            return false;
        m_window->setGeometry(plat::ToQRect(r));
    } else {
        // The frame, title bar included, is what fills the work areas.
        if (r == DragRect())
            return false;
        SetDragRect(r);
    }
    return true;
}

plat::WinRect CMonitorFit::DragRect() const
{
    if (!m_window->isWindow())
        return plat::GetWindowRect(m_window);
    // The window system's rectangle is whole at once; the widget takes a new
    // position and a new size in two separate steps.
    if (const QWindow* handle = m_window->windowHandle())
        return plat::FromQRect(handle->frameGeometry());
    return plat::FromQRect(m_window->frameGeometry());
}

void CMonitorFit::SetDragRect(const plat::WinRect& r)
{
    if (!m_window->isWindow()) {
        plat::SetWindowRect(m_window, r, true);
        return;
    }
    // Qt places a top-level window by its contents; the frame lies around them.
    const QMargins m = FrameMargins(m_window);
    plat::SetWindowRect(
        m_window, {r.left + m.left(), r.top + m.top(), r.right - m.right(), r.bottom - m.bottom()}, true);
}

bool CMonitorFit::IsUserDrag(const QEvent* event) const
{
    // A top-level window is moved and sized by the window manager, which
    // reports the rectangle the user dragged to as a spontaneous event; the
    // program's own placements arrive as plain ones.
    // A Wayland compositor never tells a window where it is: the position Qt
    // reports there is no place on any monitor.
    if (m_window->isWindow())
        return event->spontaneous() && !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    // The window menu's Move and Size hold the mouse for the child.
    return m_framePressed || QWidget::mouseGrabber() == m_window;
}

// Works on the rectangle the drag proposes: the child's move or resize
// operation and the window manager both compute it from where the drag
// started and where the pointer is, so an earlier correction never carries
// into the next proposal.
void CMonitorFit::FollowDrag()
{
    const plat::WinRect proposed = DragRect();
    if (proposed == m_lastRect)
        return;
    plat::WinRect r = proposed;
    const bool normal =
        !(m_window->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
    const bool sizing = r.Width() != m_lastRect.Width() || r.Height() != m_lastRect.Height();
    if (g_snapEnabled && normal) {
        if (!sizing) {
            OnMoving(0, &r);
        } else {
            const int side = DraggedSide(m_lastRect, proposed);
            OnSizing(side, &r);
            if (!(r == proposed)) {
                QSize minimum = m_window->minimumSize();
                if (m_window->isWindow()) {
                    const QMargins m = FrameMargins(m_window);
                    minimum += QSize(m.left() + m.right(), m.top() + m.bottom());
                }
                KeepMinimumSize(side, minimum, &r);
            }
        }
    }
    if (sizing && normal && m_sizingHook)
        m_sizingHook(DraggedSide(m_lastRect, proposed), &r);
    // A window manager that will not take the corrected rectangle reports
    // the dragged one again; asking it once is enough, or the two would
    // answer each other for ever.
    const bool askedBefore = m_window->isWindow() && proposed == m_correctedProposal;
    if (!(r == proposed) && !askedBefore) {
        m_adjusting = true;
        SetDragRect(r);
        m_adjusting = false;
    }
    m_correctedProposal = r == proposed ? plat::WinRect{} : proposed;
    m_lastRect = DragRect();
}

bool CMonitorFit::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_window)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        // Only a press on the frame itself (title bar or border) starts a
        // drag; presses the contents leave unhandled come up here too.
        const auto* me = static_cast<const QMouseEvent*>(event);
        m_framePressed = !m_window->isWindow() && me->button() == Qt::LeftButton &&
                         !m_window->contentsRect().contains(me->position().toPoint());
        break;
    }
    case QEvent::MouseButtonRelease:
        m_framePressed = false;
        break;
    case QEvent::Move:
    case QEvent::Resize:
        if (m_adjusting)
            break;
        if (IsUserDrag(event))
            FollowDrag();
        else
            m_lastRect = DragRect();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
