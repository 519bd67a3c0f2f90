#pragma once
#include <string>

// A window that answers menu commands of its own. The main frame asks the
// active document window's view first, then that window, then itself: the
// first that knows a command decides its state and carries it out.
class ICommandTarget {
public:
    virtual ~ICommandTarget() = default;
    // False when the target does not know the command (the next one is asked).
    virtual bool GetCommandState(int id, bool* enabled, bool* checked) = 0;
    // False when the target does not know the command.
    virtual bool OnCommand(int id) = 0;
    // Why a command this target greys cannot be used now; empty when it can, or when
    // the target has nothing to say about it.
    virtual std::string GetDisabledReason(int id)
    {
        (void)id;
        return std::string();
    }
};

// A view that may show a profile line: the main frame has the active one drop it.
class IProfileView {
public:
    virtual ~IProfileView() = default;
    virtual void RemoveProfile() = 0;
};

// An image view as the main window sees it for the mouse mode and the read-outs bar.
class IReadoutView {
public:
    virtual ~IReadoutView() = default;
    // Overlay adjustment and profiling need a navigated image.
    virtual bool IsImageNavigated() const = 0;
    // Which point's values fill the read-outs after the view's own (size, magnification,
    // planes, formulas): the pixel under the mouse while the image control holds the mouse,
    // the cursor point, or the cursor point only while in cursor mode. Without that point
    // the point read-outs are cleared.
    enum class Point { CapturedMouse, CursorPoint, CursorPointInCursorMode };
    virtual void RefreshReadouts(Point point) = 0;
};

namespace plat {
class View;
}

// The profiler tool window of the image views. It lives above the shell: the
// image views register how it is made, and the main frame owns the one window.
class IProfilerWindow {
public:
    virtual ~IProfilerWindow() = default;
    virtual bool IsOpen() const = 0;
    // Creates the window for the view when it is not open, else brings it forward.
    virtual void Show(plat::View* view) = 0;
    // Forgets its view (removing that view's profile when asked) and closes.
    virtual void DetachAndClose(bool removeProfile) = 0;
    // The view's control reports a mouse point (client coordinates) while no line is being drawn.
    virtual void Refresh(int x, int y) = 0;
    // The profile of the active view changed or went away: shown again.
    virtual void Update(plat::View* view) = 0;
};
