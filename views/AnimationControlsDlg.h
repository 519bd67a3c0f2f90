#pragma once
// The tool panel of an animation view: play range, magnification, removing the
// frame on show, looping with its delay and the speed. It does not act on the
// player itself: it posts messages to its notify window (the view).
#include "controls/Popup.h"

#include <QDialog>

class QLabel;

class CAnimationControlsDlg : public QDialog {
    Q_OBJECT
public:
    enum : uint32_t {
        kLoopMessage = 1024 + 200,
        kInFrameMessage,
        kOutFrameMessage,
        kSelectAllMessage,
        kHalfSizeMessage,
        kFullSizeMessage,
        kRemoveMessage,
        kRemoveAndSaveMessage,
        kSpeedMessage,
        kLoopDelayMessage,
    };
    // The looping button's icons.
    enum : int { kLoopOffIcon = 161, kLoopOnIcon = 162 };

    explicit CAnimationControlsDlg(QWidget* parent = nullptr);
    void SetNotifyWindow(QWidget* window) { m_notify = window; }
    void SetLoop(bool on, bool updateButton, bool notify);
    void SetLoopDelay(int ms, bool updateText, bool notify);
    void SetSpeed(double speed, bool updateSlider, bool notify);
    bool GetLoop() const { return m_loop != 0; }
    int GetLoopDelay() const { return m_loopDelay; }
    double GetSpeed() const { return m_speed; }
    // Disables or enables every control (a view that follows another's playback).
    void EnableControls(bool enable);
    void SetMagnificationEnabled(bool enable);

    // Shown in a pop-up below the view's "Show tools" button; closes the pop-up, or hides the
    // panel when it is shown on its own.
    IPopupCtrlEvent* GetPopupEvents() { return &m_events; }
    void HidePopup();

    CHotTrackButton* Button(const char* name) const;
    CSlimlineSliderControl* SpeedSlider() const { return m_slider; }
    int GetLoopIcon() const { return m_loopIcon; }
    QLabel* DelayText() const { return m_delayText; }
    const CToolTipManager& GetToolTips() const { return m_toolTips; }

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    class XPopupCtrlEvent : public IPopupCtrlEvent {
    public:
        explicit XPopupCtrlEvent(CAnimationControlsDlg* owner) : m_owner(owner) {}
        void Opened() override { m_owner->setFocus(); }
        int KeyDown(unsigned, unsigned, unsigned) override { return kContinue; }
        int LeftButtonDown(unsigned, int, int) override { return kContinue; }
        int LeftButtonUp(unsigned, int, int) override { return kContinue; }
        IPopupCtrlEvent* SinkForWindow(QWidget*) override { return nullptr; }

    private:
        CAnimationControlsDlg* m_owner;
    };

    void Post(uint32_t message, const void* value = nullptr);

    CToolTipManager m_toolTips;
    QWidget* m_notify = nullptr;
    int m_loop = 0;
    int m_loopDelay = 1000;
    double m_speed = 1.0;
    int m_loopIcon = kLoopOffIcon;
    CSlimlineSliderControl* m_slider;
    QLabel* m_delayText;
    XPopupCtrlEvent m_events{this};
};
