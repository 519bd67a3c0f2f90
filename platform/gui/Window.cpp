/*
 * Translates between Qt widgets and screen rectangles with exclusive right and bottom edges, and
 * keeps windows within the monitors' work areas. The point lookup, the virtual screen and the
 * placement functions all take their monitors from GetMonitors, so a fake list set by a test
 * steers them too. Placement picks a work area by a centre point, allows for the window manager's
 * frame, then cuts or moves the rectangle. The text functions choose a Qt property by widget
 * class.
 */
#include "platform/gui/Window.h"

#include "platform/gui/WorkArea.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMargins>
#include <QPlainTextEdit>
#include <QPoint>
#include <QRect>
#include <QRegion>
#include <QScreen>
#include <QSize>
#include <QWidget>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <ostream>

namespace plat {
namespace {
std::mutex g_monitorMutex;
std::vector<MonitorInfo> g_fakeMonitors;
} // namespace

void PrintTo(const WinRect& r, std::ostream* os)
{
    *os << "{" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << "}";
}

// QRect::right() is x + width - 1, so the exclusive edge is built from the width: QRect(10, 20,
// 100, 50) becomes {10, 20, 110, 70}.
WinRect FromQRect(const QRect& r)
{
    return WinRect{r.x(), r.y(), r.x() + r.width(), r.y() + r.height()};
}

QRect ToQRect(const WinRect& r)
{
    return QRect(r.left, r.top, r.Width(), r.Height());
}

std::vector<MonitorInfo> GetMonitors()
{
    {
        std::lock_guard<std::mutex> lock(g_monitorMutex);
        if (!g_fakeMonitors.empty())
            return g_fakeMonitors;
    }
    std::vector<MonitorInfo> out;
    // Qt has screens only under a QGuiApplication; without one the list is empty, which the
    // functions below take as no monitors.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return out;
    for (QScreen* s : QGuiApplication::screens())
        out.push_back(MonitorInfo{FromQRect(s->geometry()), FromQRect(s->availableGeometry())});
    return out;
}

void SetMonitorsForTesting(const std::vector<MonitorInfo>& monitors)
{
    std::lock_guard<std::mutex> lock(g_monitorMutex);
    g_fakeMonitors = monitors;
}

int MonitorFromPoint(int x, int y, bool nearest)
{
    const auto monitors = GetMonitors();
    int best = -1;
    long long bestDist = LLONG_MAX;
    for (size_t i = 0; i < monitors.size(); ++i) {
        const WinRect& m = monitors[i].monitor;
        if (m.Contains(x, y))
            return static_cast<int>(i);
        // Distance to the monitor's nearest pixel, so the exclusive edge counts less one: for a
        // span of 0 to 1920, x = 1925 gives 1925 - 1919 = 6, and an x inside the span gives 0.
        const long long dx = x < m.left ? m.left - x : (x >= m.right ? x - (m.right - 1) : 0);
        const long long dy = y < m.top ? m.top - y : (y >= m.bottom ? y - (m.bottom - 1) : 0);
        const long long d = dx * dx + dy * dy;
        // Strictly less, so of two monitors equally far away the earlier one wins.
        if (d < bestDist) {
            bestDist = d;
            best = static_cast<int>(i);
        }
    }
    return nearest ? best : -1;
}

WinRect GetVirtualScreen()
{
    const auto monitors = GetMonitors();
    if (monitors.empty())
        return WinRect{};
    // Starts from a real monitor, not from zeros, or a layout lying wholly beyond 1920 would be
    // stretched back to 0.
    WinRect r = monitors[0].monitor;
    for (const auto& m : monitors) {
        r.left = std::min(r.left, m.monitor.left);
        r.top = std::min(r.top, m.monitor.top);
        r.right = std::max(r.right, m.monitor.right);
        r.bottom = std::max(r.bottom, m.monitor.bottom);
    }
    return r;
}

WinRect GetWindowRect(const QWidget* w)
{
    if (!w)
        return WinRect{};
    // Top-level windows count without the window manager's frame, which is
    // not known before the first showing and differs between desktops.
    if (w->isWindow())
        return FromQRect(w->geometry());
    const QPoint tl = w->parentWidget() ? w->parentWidget()->mapToGlobal(w->pos()) : w->pos();
    return WinRect{tl.x(), tl.y(), tl.x() + w->width(), tl.y() + w->height()};
}

WinRect GetClientRect(const QWidget* w)
{
    if (!w)
        return WinRect{};
    return WinRect{0, 0, w->width(), w->height()};
}

WinRect GetClientScreenRect(const QWidget* w)
{
    if (!w)
        return WinRect{};
    const QPoint tl = w->mapToGlobal(QPoint(0, 0));
    return WinRect{tl.x(), tl.y(), tl.x() + w->width(), tl.y() + w->height()};
}

void SetWindowRect(QWidget* w, const WinRect& r, bool size)
{
    if (!w)
        return;
    // For a top-level window setGeometry places the area inside the frame, as GetWindowRect
    // measures it. move() would place the frame's corner, so the branch without size passes the
    // present size along instead.
    if (w->isWindow()) {
        if (size)
            w->setGeometry(r.left, r.top, std::max(0, r.Width()), std::max(0, r.Height()));
        else
            w->setGeometry(r.left, r.top, w->width(), w->height());
        return;
    }
    QPoint p(r.left, r.top);
    if (w->parentWidget())
        p = w->parentWidget()->mapFromGlobal(p);
    if (size)
        w->setGeometry(p.x(), p.y(), r.Width(), r.Height());
    else
        w->move(p);
}

QMargins FrameMargins(const QWidget* window)
{
    // Climbs from the window through its parents' windows until one is visible and has a frame
    // that differs from its inner area, so a window not yet shown borrows a parent's frame. With
    // none found the margins are zero.
    for (const QWidget* w = window; w; w = w->parentWidget() ? w->parentWidget()->window() : nullptr) {
        const QRect frame = w->frameGeometry(), inner = w->geometry();
        if (w->isVisible() && frame != inner)
            return QMargins(inner.left() - frame.left(), inner.top() - frame.top(),
                            frame.right() - inner.right(), frame.bottom() - inner.bottom());
    }
    return QMargins();
}

namespace {

// The work area of the monitor that holds the point, else the nearest one's.
QRect WorkAreaAt(const QPoint& point)
{
    const auto monitors = GetMonitors();
    const int index = MonitorFromPoint(point.x(), point.y(), true);
    return index < 0 ? QRect() : ToQRect(monitors[size_t(index)].work);
}

} // namespace

void FitToContent(QWidget* window)
{
    if (!window || !window->isWindow())
        return;
    window->ensurePolished();
    QSize size = window->sizeHint();
    if (!size.isValid()) {
        window->adjustSize();
        return;
    }
    // Wrapped content needs a height that matches the chosen width, which the plain hint does not
    // promise.
    if (const QLayout* layout = window->layout(); layout && layout->hasHeightForWidth())
        size.setHeight(layout->totalHeightForWidth(size.width()));
    // A window not shown yet may have no settled place, so its parent's centre picks the monitor
    // where there is a parent.
    const QWidget* parent = window->parentWidget() ? window->parentWidget()->window() : nullptr;
    const QRect work = WorkAreaAt(parent ? parent->geometry().center() : window->geometry().center());
    if (work.isValid()) {
        const QMargins frame = FrameMargins(window);
        // The frame comes off the room: a 1920 by 1040 work area with margins of 8, 31, 8 and 8
        // leaves 1904 by 1001.
        size = size.boundedTo(
            QSize(work.width() - frame.left() - frame.right(), work.height() - frame.top() - frame.bottom()));
    }
    // The minimum size is applied after the work area and so wins over it.
    window->resize(size.expandedTo(window->minimumSize()).boundedTo(window->maximumSize()));
}

// Cuts only an axis that is too long. A rectangle that fits but lies outside comes back unmoved;
// the moving is done in BringOntoWorkAreas.
WinRect BoundToWorkArea(const QWidget* window, const WinRect& rect)
{
    // Summed wide, as two large int edges could overflow; their average fits an int again.
    const long long cx = (static_cast<long long>(rect.left) + rect.right) / 2;
    const long long cy = (static_cast<long long>(rect.top) + rect.bottom) / 2;
    const QRect work = WorkAreaAt(QPoint(static_cast<int>(cx), static_cast<int>(cy)));
    if (!work.isValid())
        return rect;
    const QMargins frame = FrameMargins(window);
    WinRect r = rect;
    const int left = work.left() + frame.left(), right = work.left() + work.width() - frame.right();
    const int top = work.top() + frame.top(), bottom = work.top() + work.height() - frame.bottom();
    // Stored edges may lie anywhere an int reaches: the sizes are taken wide.
    if (static_cast<long long>(r.right) - r.left > right - left) {
        r.left = left;
        r.right = right;
    }
    if (static_cast<long long>(r.bottom) - r.top > bottom - top) {
        r.top = top;
        r.bottom = bottom;
    }
    return r;
}

WinRect BringOntoWorkAreas(const QWidget* window, const WinRect& rect, bool mayCut)
{
    const auto monitors = GetMonitors();
    if (monitors.empty())
        return rect;
    const QMargins frame = FrameMargins(window);
    const long long left = static_cast<long long>(rect.left) - frame.left();
    const long long top = static_cast<long long>(rect.top) - frame.top();
    const long long right = static_cast<long long>(rect.right) + frame.right();
    const long long bottom = static_cast<long long>(rect.bottom) + frame.bottom();
    const WinRect all = GetVirtualScreen();
    // Within the monitors' bounds the edges are small enough for a region. A window the
    // work areas hold together stays as it was, across monitors too.
    if (left >= all.left && top >= all.top && right <= all.right && bottom <= all.bottom) {
        QRegion works;
        for (const MonitorInfo& m : monitors)
            works += ToQRect(m.work);
        // Nothing left after the subtraction means the whole frame lies on work areas, so a window
        // straddling two adjoining ones passes.
        const QRegion outer(QRect(static_cast<int>(left), static_cast<int>(top),
                                  static_cast<int>(right - left), static_cast<int>(bottom - top)));
        if (outer.subtracted(works).isEmpty())
            return rect;
    }
    WinRect r = mayCut ? BoundToWorkArea(window, rect) : rect;
    const long long cx = (static_cast<long long>(r.left) + r.right) / 2;
    const long long cy = (static_cast<long long>(r.top) + r.bottom) / 2;
    const QRect work = WorkAreaAt(QPoint(static_cast<int>(std::clamp<long long>(cx, INT_MIN, INT_MAX)),
                                         static_cast<int>(std::clamp<long long>(cy, INT_MIN, INT_MAX))));
    if (!work.isValid())
        return r;
    // Its far edges come inside first, then its near edges, so a window larger than the work
    // area (one whose size is not its own to cut) keeps its title bar in reach.
    const long long workLeft = static_cast<long long>(work.left()) + frame.left();
    const long long workTop = static_cast<long long>(work.top()) + frame.top();
    const long long workRight = static_cast<long long>(work.left()) + work.width() - frame.right();
    const long long workBottom = static_cast<long long>(work.top()) + work.height() - frame.bottom();
    // On one axis with a work area of 0 to 1920, edges 1800 and 2200 give dx = -280 and end at
    // 1520 and 1920. Edges 100 and 2200 also give -280 first, but 100 - 280 is below 0, so dx
    // becomes -100 and the window runs from 0 to 2100.
    long long dx = 0, dy = 0;
    if (r.right > workRight)
        dx = workRight - r.right;
    if (r.bottom > workBottom)
        dy = workBottom - r.bottom;
    if (r.left + dx < workLeft)
        dx = workLeft - r.left;
    if (r.top + dy < workTop)
        dy = workTop - r.top;
    // Taken before the left and top edges change, so the move keeps the size.
    const long long width = static_cast<long long>(r.right) - r.left,
                    height = static_cast<long long>(r.bottom) - r.top;
    r.left = static_cast<int>(std::clamp<long long>(r.left + dx, INT_MIN, INT_MAX));
    r.top = static_cast<int>(std::clamp<long long>(r.top + dy, INT_MIN, INT_MAX));
    r.right = static_cast<int>(std::clamp<long long>(r.left + width, INT_MIN, INT_MAX));
    r.bottom = static_cast<int>(std::clamp<long long>(r.top + height, INT_MIN, INT_MAX));
    return r;
}

void KeepOnScreen(QWidget* window)
{
    if (!window || !window->isWindow() || !window->isVisible() || window->isMaximized() ||
        window->isFullScreen())
        return;
    const QRect frame = window->frameGeometry();
    const QRect work = WorkAreaAt(frame.center());
    if (!work.isValid())
        return;
    // frameGeometry and move() both count from the frame's corner, so no margins are needed. Both
    // right edges are inclusive: a frame ending at 1999 against a work area ending at 1919 moves
    // left by 80. The near edges come last and win when the window is the larger.
    QPoint to = frame.topLeft();
    if (frame.right() > work.right())
        to.rx() -= frame.right() - work.right();
    if (frame.bottom() > work.bottom())
        to.ry() -= frame.bottom() - work.bottom();
    to.setX(std::max(to.x(), work.left()));
    to.setY(std::max(to.y(), work.top()));
    if (to != frame.topLeft())
        window->move(to);
}

// The first matching class decides, and every kind of button comes in through QAbstractButton. The
// result is UTF-8; a null widget gives an empty string.
std::string GetWindowText(const QWidget* w)
{
    if (!w)
        return std::string();
    QString t;
    if (auto* l = qobject_cast<const QLabel*>(w))
        t = l->text();
    else if (auto* e = qobject_cast<const QLineEdit*>(w))
        t = e->text();
    else if (auto* b = qobject_cast<const QAbstractButton*>(w))
        t = b->text();
    else if (auto* g = qobject_cast<const QGroupBox*>(w))
        t = g->title();
    else if (auto* c = qobject_cast<const QComboBox*>(w))
        t = c->currentText();
    else if (auto* p = qobject_cast<const QPlainTextEdit*>(w))
        t = p->toPlainText();
    else
        t = w->windowTitle();
    return t.toStdString();
}

// Mirrors GetWindowText, except that a combo box which is not editable falls through to the window
// title, so its selection stays as it was.
void SetWindowText(QWidget* w, const std::string& text)
{
    if (!w)
        return;
    const QString t = QString::fromStdString(text);
    if (auto* l = qobject_cast<QLabel*>(w))
        l->setText(t);
    else if (auto* e = qobject_cast<QLineEdit*>(w))
        e->setText(t);
    else if (auto* b = qobject_cast<QAbstractButton*>(w))
        b->setText(t);
    else if (auto* g = qobject_cast<QGroupBox*>(w))
        g->setTitle(t);
    else if (auto* c = qobject_cast<QComboBox*>(w); c && c->isEditable())
        c->setEditText(t);
    else if (auto* p = qobject_cast<QPlainTextEdit*>(w))
        p->setPlainText(t);
    else
        w->setWindowTitle(t);
}

bool IsWindowVisible(const QWidget* w)
{
    return w && w->isVisible();
}

// The minimised state belongs to the top-level window, so a child answers for the window it sits
// in.
bool IsIconic(const QWidget* w)
{
    return w && w->window()->isMinimized();
}

} // namespace plat
