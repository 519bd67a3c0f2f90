#pragma once
// Window geometry, window text and the monitors. Rectangles are in screen
// pixels with exclusive right and bottom edges, as the placement logic expects.
#include <iosfwd>
#include <string>
#include <vector>

class QWidget;
class QRect;

namespace plat {

struct WinRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool IsEmpty() const { return right <= left || bottom <= top; }
    bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    bool Intersects(const WinRect& o) const
    {
        return left < o.right && o.left < right && top < o.bottom && o.top < bottom;
    }
    void Offset(int dx, int dy)
    {
        left += dx;
        right += dx;
        top += dy;
        bottom += dy;
    }
    bool operator==(const WinRect&) const = default;
};

// Readable test output.
void PrintTo(const WinRect& r, std::ostream* os);

WinRect FromQRect(const QRect& r);
QRect ToQRect(const WinRect& r);

struct MonitorInfo {
    WinRect monitor;
    WinRect work;
};

// The monitors of the display; tests put in a fake set of their own (an empty
// set goes back to the real screens).
std::vector<MonitorInfo> GetMonitors();
void SetMonitorsForTesting(const std::vector<MonitorInfo>& monitors);
// Index of the monitor that holds the point; -1 when none does and nearest is
// false, otherwise the closest one (-1 only without monitors).
int MonitorFromPoint(int x, int y, bool nearest);
// Bounding rectangle of all monitors.
WinRect GetVirtualScreen();

// The window's rectangle in screen coordinates: a top-level window's without
// the window manager's frame, a child's rectangle in its parent mapped to the
// screen.
WinRect GetWindowRect(const QWidget* w);
// Client area in the window's own coordinates (origin 0, 0).
WinRect GetClientRect(const QWidget* w);
// Client area in screen coordinates.
WinRect GetClientScreenRect(const QWidget* w);
// Moves (and sizes, when size is set) the window to a rectangle in screen
// coordinates, as GetWindowRect measures it.
void SetWindowRect(QWidget* w, const WinRect& r, bool size);

// Sizes a top-level window that is not shown yet to what its content asks
// for, as far as the work area of its monitor (less the window frame) lets it;
// its minimum size still holds.
void FitToContent(QWidget* window);
// Moves a shown top-level window whose frame reaches past the work area of its
// monitor back inside (its top-left corner inside where it is the larger).
void KeepOnScreen(QWidget* window);

// The text a user sees as the window's text: a label's, an edit's, a button's,
// a group box's title, else the window title.
std::string GetWindowText(const QWidget* w);
void SetWindowText(QWidget* w, const std::string& text);

// Minimised or hidden windows count as not visible to the user.
bool IsWindowVisible(const QWidget* w);
bool IsIconic(const QWidget* w);

} // namespace plat
