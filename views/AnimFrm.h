#pragma once
// The child window of an animation: never smaller than 180 pixels either way,
// snaps to nearby edges while moved or sized, keeps the picture's shape while
// sized, closes without a save question under the user lock, and fills the
// displays it touches with the animation on "Fill intersecting displays".
#include "core/gui/MonitorFit.h"
#include "platform/gui/Window.h"
#include "views/DocumentChildFrame.h"

class CAnimView;

class CAnimFrm : public CDocumentChildFrame {
    Q_OBJECT
public:
    static constexpr int kMinimumSize = 180;

    explicit CAnimFrm(QWidget* parent = nullptr);
    ~CAnimFrm() override;

    CAnimView* GetAnimView() const;
    // The window rectangle proposed by a size drag of side, corrected so that the player
    // keeps the animation's shape with the edges opposite the dragged ones in place.
    void FitSizingRect(int side, plat::WinRect* rect) const;
    // The rectangle (in the MDI area) that fills the displays the window touches, in the
    // animation's shape; false when there is none.
    bool GetFillRect(plat::WinRect* rect);

    std::string GetDisabledReason(int id) override;

protected:
    ICommandTarget* CommandPane() const override;
    void FillDisplaysWithDocument() override;
    void closeEvent(QCloseEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    // The player's size inside a window rectangle of the given size.
    QSize PlayerSizeIn(int width, int height) const;

    // Where the window goes when first shown: sized to the animation, or 600 x 400 at the
    // area's origin without one.
    void PlaceInitially();

    CMonitorFit m_monitorFit;
    bool m_firstShow = true;
    // Where the window was when the user took hold of its frame: the drag's edges are those
    // that have left it.
    plat::WinRect m_pressRect;
};
