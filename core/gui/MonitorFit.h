#pragma once
// Pulls a frame window's edges onto nearby edges while it is moved or sized:
// those of its visible siblings, of its parent's client area (which also holds
// an MDI child inside) and of the monitors' work areas; and stretches a
// window over the displays it touches. Rectangles are in screen pixels.
#include "platform/gui/Window.h"

#include <QObject>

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
    ~CMonitorFit() override;

    // Child windows (MDI children) are snapped as they move and size while
    // snapping is on; top-level windows are placed by the window manager and
    // are only adjusted through the explicit calls below.
    void Attach(QWidget* window);
    QWidget* GetWindow() const { return m_window; }
    // The application's "Snap to edges" setting.
    static void SetSnapEnabled(bool on);
    static bool IsSnapEnabled();

    void OnMoving(int side, plat::WinRect* rect);
    void OnSizing(int side, plat::WinRect* rect);
    bool GetFillRect(plat::WinRect* rect);
    bool FillDisplays();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_window = nullptr;
    plat::WinRect m_lastRect;
    bool m_adjusting = false;
};
