#pragma once
// Pulls a frame window's edges onto nearby edges while it is moved or sized:
// those of its visible siblings, of its parent's client area (which also holds
// an MDI child inside) and of the monitors' work areas; and stretches a
// window over the displays it touches. Rectangles are in screen pixels.
#include "platform/gui/Window.h"

#include <QObject>
#include <functional>

class QWidget;

class CMonitorFit : public QObject {
    Q_OBJECT
public:
    static constexpr int kMoveTolerance = 3;
    static constexpr int kSizeTolerance = 6;
    // Side codes of a sizing drag.
    enum Side {
        Left = 1,
        Right = 2,
        Top = 3,
        TopLeft = 4,
        TopRight = 5,
        Bottom = 6,
        BottomLeft = 7,
        BottomRight = 8
    };

    CMonitorFit() = default;
    // The side of a sizing drag, from the edges that moved between the two rectangles.
    static int DraggedSide(const plat::WinRect& before, const plat::WinRect& now);
    ~CMonitorFit() override;

    // While snapping is on, the window's rectangle is corrected as the user
    // drags it: an MDI child moved or sized by its title bar or borders, a
    // top-level window moved or sized through the window manager. Placements
    // the program makes itself are left as they are. The window manager
    // reports a top-level window's rectangle only once the window is there,
    // so the snapped one follows as a request it may refuse; a Wayland
    // compositor tells no window its position, and there nothing snaps.
    void Attach(QWidget* window);
    QWidget* GetWindow() const { return m_window; }
    // The application's "Snap to edges" setting.
    static void SetSnapEnabled(bool on);
    static bool IsSnapEnabled();

    void OnMoving(int side, plat::WinRect* rect);
    void OnSizing(int side, plat::WinRect* rect);
    bool GetFillRect(plat::WinRect* rect);
    // Corrects the rectangle of every user's size drag after any snapping, also with snapping
    // off: a window whose contents keep a shape sizes in that shape.
    void SetSizingHook(std::function<void(int side, plat::WinRect* rect)> hook)
    {
        m_sizingHook = std::move(hook);
    }
    bool FillDisplays();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The rectangle the user drags: a top-level window's with the window
    // manager's frame (its title bar is what meets a monitor's edge), a
    // child's as plat::GetWindowRect gives it.
    plat::WinRect DragRect() const;
    void SetDragRect(const plat::WinRect& r);
    bool IsUserDrag(const QEvent* event) const;
    void FollowDrag();

    QWidget* m_window = nullptr;
    // The rectangle before the change being looked at.
    plat::WinRect m_lastRect;
    // The dragged rectangle last answered with a correction.
    plat::WinRect m_correctedProposal;
    bool m_adjusting = false;
    // A child's title bar or border is held down with the left button.
    bool m_framePressed = false;
    std::function<void(int side, plat::WinRect* rect)> m_sizingHook;
};
