#pragma once
// Bounds of windows by the work areas of the monitors.
#include "platform/gui/Window.h"

class QWidget;

namespace plat {

// The rectangle (as GetWindowRect measures it) bounded by the work area of
// the monitor nearest its centre, less the window's frame: along an axis on
// which it was larger it takes the work area's extent, so that every edge of
// the window, and the buttons along it, can be reached.
WinRect BoundToWorkArea(const QWidget* window, const WinRect& rect);

} // namespace plat
