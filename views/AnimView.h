#pragma once
// The view of an animation document: the player, a play/pause button, previous
// and next buttons and a frame slider. It loads the document's frame data file
// into the player and keeps the document's playback settings in step with it.
#include "controls/AnimationControl.h"
#include "platform/gui/DocView.h"

#include <QTimer>

class CAnimDoc;
class CAnimationControlsDlg;
class CAnimView;
class CImageDefinition;
class QPushButton;
class QSlider;

// The view's player: a click on it activates the view's window.
class CAnimViewPlayer : public CAnimationControl {
    Q_OBJECT
public:
    explicit CAnimViewPlayer(QWidget* parent = nullptr) : CAnimationControl(parent) {}
    void SetOwnerView(CAnimView* view) { m_owner = view; }
    CAnimView* GetOwnerView() const { return m_owner; }

protected:
    void mousePressEvent(QMouseEvent* e) override;

private:
    CAnimView* m_owner = nullptr;
};

class CAnimView : public plat::View {
    Q_OBJECT
public:
    static constexpr int kPollTimerMs = 10;
    static constexpr int kRemoveFrameMessage = 1024 + 206;
    static constexpr int kRemoveFrameAndSaveMessage = 1024 + 207;

    CAnimView();
    ~CAnimView() override;

    void OnInitialUpdate() override;
    void OnUpdate(plat::View* sender, intptr_t hint, void* hintObject) override;
    plat::LRESULT WindowProc(uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) override;

    CAnimDoc* GetAnimDoc() const;
    bool LoadAnimation();
    bool HasAnimation() const { return m_hasAnimation; }
    bool SaveFrames(const std::string& path, bool compact);
    // Writes the player's playback settings into the definition.
    void StoreSettings(CImageDefinition& definition);
    void TogglePlay();
    void GoToPreviousFrame();
    void GoToNextFrame();
    void SetFrame(int index);
    void UpdateSlider();
    // Removes the frame on show; the only frame is refused with a message.
    bool RemoveCurrentFrame();
    std::string GetSizeText();

    CAnimViewPlayer* GetPlayer() const { return m_player; }
    QSlider* GetSlider() const { return m_slider; }
    QPushButton* GetPlayButton() const { return m_play; }
    CAnimationControlsDlg* GetControlsDialog() const { return m_controls; }
    void ShowTools();

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    void OnPoll();
    void ShowStopped();

    CAnimViewPlayer* m_player;
    QPushButton* m_play;
    QPushButton* m_previous;
    QPushButton* m_next;
    QSlider* m_slider;
    QPushButton* m_tools;
    CAnimationControlsDlg* m_controls;
    QTimer m_poll;
    bool m_hasAnimation = false;
};
