#pragma once
// Bounds of windows by the work areas of the monitors.
#include "platform/gui/Window.h"

class QMargins;
class QWidget;

namespace plat {

// The window manager's frame round a top-level window; before the window's
// first showing, the frame its parent window has.
QMargins FrameMargins(const QWidget* window);

// The rectangle (as GetWindowRect measures it) bounded by the work area of
// the monitor nearest its centre, less the window's frame: along an axis on
// which it was larger it takes the work area's extent, so that every edge of
// the window, and the buttons along it, can be reached.
WinRect BoundToWorkArea(const QWidget* window, const WinRect& rect);
// The rectangle (as GetWindowRect measures it) with its frame wholly on the
// monitors' work areas: one they hold together, across monitors too, is left
// as it is; any other is cut as BoundToWorkArea cuts it when mayCut is set and
// moved into the work area of the monitor nearest its centre.
WinRect BringOntoWorkAreas(const QWidget* window, const WinRect& rect, bool mayCut);

} // namespace plat
