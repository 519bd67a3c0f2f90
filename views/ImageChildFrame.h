#pragma once
// The child window of an image document: sizes itself to its image when it is
// first shown, never gets smaller than 150 pixels either way, snaps to nearby
// edges while moved or sized and routes commands to its focused pane.
#include "core/gui/MonitorFit.h"
#include "platform/gui/DocView.h"
#include "platform/gui/Window.h"
#include "shell/CommandTarget.h"
#include "views/DocumentChildFrame.h"

#include <string>

class CImageView;
class CInfoWind;
class QSplitter;

class CChildFrame : public CDocumentChildFrame {
    Q_OBJECT
public:
    static constexpr int kMinimumSize = 150;
    static constexpr int kMaximumSize = 32000;
    static constexpr int kDefaultWidth = 600, kDefaultHeight = 400;
    static constexpr int kInfoHeight = 18, kInfoMinimumHeight = 14;

    explicit CChildFrame(QWidget* parent = nullptr);
    ~CChildFrame() override;

    // Puts the information strip above the view: the frame's client area becomes a two-row split.
    void SplitWith(CImageView* view);
    // Null until the frame has been shown once.
    CImageView* GetImageView() const;
    CInfoWind* GetInfoWindow() const;
    plat::View* GetActiveView() const override;
    // The frame's rectangle that shows the whole image within the MDI client area.
    plat::WinRect GetFittingRect() const;
    bool FitToImage();
    // Centres the view on the station when its document asks for that; report explains a failure.
    void CentreOnStationIfAsked(bool report);

    // Commands go to the pane with the focus (the information strip or the image view), then to
    // the frame's own "Fill intersecting displays with document".
    std::string GetDisabledReason(int id) override;

protected:
    ICommandTarget* CommandPane() const override;
    void FillDisplaysWithDocument() override;
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void OnActivated();

private:
    CImageView* ViewPane() const;
    // The image view, not the information strip, is the pane the user last worked in.
    bool ImageIsActivePane() const;
    // Whether a control of a tool window under the pointer uses the wheel itself.
    static bool TakesWheel(const QWidget* target, const QWidget* window);
    // A size drag keeps the minimum by moving the edges that go with the dragged one.
    static void KeepMinimumWhileSizing(int side, plat::WinRect* rect);

    bool m_firstShow = true;
    QSplitter* m_splitter = nullptr;
    CInfoWind* m_info = nullptr;
    CImageView* m_view = nullptr;
    CMonitorFit m_monitorFit;
};
