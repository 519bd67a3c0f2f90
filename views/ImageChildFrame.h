#pragma once
// The child window of an image document: sizes itself to its image when it is
// first shown and never gets smaller than 150 pixels either way.
#include "platform/gui/DocView.h"
#include "platform/gui/Window.h"

class CImageView;

class CChildFrame : public plat::MDIChildFrame {
    Q_OBJECT
public:
    static constexpr int kMinimumSize = 150;
    static constexpr int kDefaultWidth = 600, kDefaultHeight = 400;

    explicit CChildFrame(QWidget* parent = nullptr);
    ~CChildFrame() override;

    // Null until the frame has been shown once.
    CImageView* GetImageView() const;
    // The frame's rectangle that shows the whole image within the MDI client area.
    plat::WinRect GetFittingRect() const;
    bool FitToImage();

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    bool m_firstShow = true;
};
