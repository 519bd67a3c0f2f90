#pragma once
// The view of an animation document: the player, play/pause, previous and next
// icon buttons, a frame slider and a button that opens the tools in a pop-up. It
// loads the document's frame data file into the player and keeps the document's
// playback settings in step with it.
#include "controls/AnimationControl.h"
#include "controls/Popup.h"
#include "platform/base/PictureProgress.h"
#include "platform/gui/DocView.h"
#include "shell/CommandTarget.h"
#include "shell/ReadoutsBar.h"
#include "views/AnimationControlsDlg.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>

class CAnimDoc;
class CAnimationControlsDlg;
class CProgressDlg;
class CAnimView;
class CImageDefinition;
class QSlider;

// Progress of loading or saving frames, shown in the main frame's progress pane; the pane is
// emptied again when the operation ends. A cancellable one that lasts also shows a progress
// window whose Cancel stops the operation.
class CAnimViewProgressNotification : public plat::IProgressNotification {
public:
    // A cancellable operation shows a window with Cancel and the text once it runs a while.
    explicit CAnimViewProgressNotification(bool cancellable = false,
                                           std::string text = "Loading animation...");
    ~CAnimViewProgressNotification() override;
    void OnProgress(double fraction) override;
    bool IsCancelled() override;
    // How long an operation runs before its window shows; tests show it at once and are
    // handed the window when it opens.
    static void SetWindowDelay(int ms);
    static void SetWindowHook(std::function<void(CProgressDlg&)> hook);

private:
    int m_shown = -1;
    bool m_cancellable;
    std::string m_text;
    QElapsedTimer m_running;
    QElapsedTimer m_sincePump;
    std::unique_ptr<CProgressDlg> m_window;
};

// The view's player: a click on it activates the view's window, and the mouse
// over its picture makes the view feed the read-outs.
class DURIZARUzuzozovoRavuruz : public CAnimationControl {
    Q_OBJECT
public:
    explicit DURIZARUzuzozovoRavuruz(QWidget* parent = nullptr);
    void SetOwnerView(CAnimView* view) { m_owner = view; }
    CAnimView* GetOwnerView() const { return m_owner; }
    // The point (client coordinates) lies on the frame's picture and no other window covers it.
    bool IsPointOnFrame(const QPoint& point);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    // The main frame's read-outs come from the active view again.
    void HandReadoutsBack();

    CAnimView* m_owner = nullptr;
};

class CAnimView : public plat::View,
                  public ICommandTarget,
                  public IReadoutView,
                  public CAnimationPlaneSource {
    Q_OBJECT
public:
    static constexpr int kPollTimerMs = 10;
    static constexpr int kRemoveFrameMessage = CAnimationControlsDlg::kRemoveMessage;
    static constexpr int kRemoveFrameAndSaveMessage = CAnimationControlsDlg::kRemoveAndSaveMessage;

    CAnimView();
    ~CAnimView() override;

    void OnInitialUpdate() override;
    void OnUpdate(plat::View* sender, intptr_t hint, void* hintObject) override;
    plat::LRESULT WindowProc(uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) override;

    CAnimDoc* GetAnimDoc() const;
    int GetDisplayedPlane() const override;
    bool LoadAnimation();
    // Gives the window the size that shows the player's frame whole, within the MDI area.
    void SizeToAnimation();
    // Fits the frame into the player: at the chosen magnification when that
    // fits, else shrunk to fit with its aspect ratio; a maximised window fills
    // the player by width or height. The frame is centred.
    void LayOutFrame();
    // The magnification chosen with 1:1 and 1:2 in the tools.
    double GetMagnification() const { return m_magnification; }
    bool HasAnimation() const { return m_hasAnimation; }
    bool SaveFrames(const std::string& path, bool compact);
    // Closes the player, its copies removed while the window is served.
    void ClosePlayer();
    // The frame data file's time when this view last loaded or saved it, and
    // whether the file is newer than that.
    void RememberFrameFileTime(const std::string& path);
    bool FrameFileChangedOutside(const std::string& path) const;
    // Writes the player's playback settings into the definition.
    void StoreSettings(CImageDefinition& definition);
    void TogglePlay();
    void GoToPreviousFrame();
    void GoToNextFrame();
    // The first or last frame of the play range.
    void GoToFirstFrame();
    void GoToLastFrame();
    void SetFrame(int index);
    // Shows the frame whose time is nearest the given one; the slider follows.
    void SetFrameByTime(int64_t time);
    void UpdateSlider();
    // "Save as" (the document takes the new name) or "Save a copy" (it keeps
    // its own), with the name chosen in a file dialog.
    bool SaveDocumentAs(bool copy);
    // Removes the frame on show; the only frame is refused with a message.
    bool RemoveCurrentFrame();
    std::string GetSizeText();
    // Writes the animation's size, planes, recipe and palette into the main
    // frame's read-outs bar and makes this view the one that feeds it; with
    // force, nothing is written while this view already feeds it.
    void UpdateReadouts(bool force);
    bool IsReadoutView() const;
    // An animation has no navigation and no values under the mouse: the bar
    // shows what the animation is, wherever the mouse is.
    bool IsImageNavigated() const override { return false; }
    void RefreshReadouts(Point) override { UpdateReadouts(false); }

    DURIZARUzuzozovoRavuruz* GetPlayer() const { return m_player; }
    CSlimlineSliderControl* GetSlider() const { return m_slider; }
    // The buttons' icons.
    enum : int {
        kPlayIcon = 275,
        kPauseIcon = 276,
        kPreviousIcon = 277,
        kNextIcon = 278,
        kToolsIcon = 280,
        kPausedSynchronisedIcon = 363
    };
    CHotTrackButton* GetPlayButton() const { return m_play; }
    CHotTrackButton* GetPreviousButton() const { return m_previous; }
    CHotTrackButton* GetNextButton() const { return m_next; }
    CHotTrackButton* GetToolsButton() const { return m_tools; }
    // The icon the play button shows: play, pause, or paused while following another view.
    int GetPlayIcon() const { return m_playIcon; }
    // The pop-up that shows the tools, while it is open.
    CPopup* GetToolsPopup() const { return m_toolsPopup; }
    CAnimationControlsDlg* GetControlsDialog() const { return m_controls; }
    const CToolTipManager& GetToolTips() const { return m_toolTips; }
    void ShowTools();
    // Synchronised playback: the view that plays leads, the others follow.
    bool IsSlave() const { return m_slave; }
    static CAnimView* GetMaster();
    // With a document, its first animation view; without, the main frame's
    // active view when it is an animation view.
    static CAnimView* FindAnimView(plat::Document* document, plat::MDIFrame* mainFrame = nullptr);

    // Undo and Redo of frame removal; the image view's modes and processing
    // commands are off while an animation is active.
    bool GetCommandState(int id, bool* enabled, bool* checked) override;
    bool OnCommand(int id) override;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    // The view's key table; false for a key it leaves to others.
    bool HandleKey(int key);
    void OnPoll();
    void ShowStopped();
    void ShowPlaying();
    void SetPlayButton(int icon, const char* tip);
    // Ends this view's lead of synchronised playback, when it leads.
    void EndMastery();
    void EndPlaybackForFollowers();
    void OnSyncHint(intptr_t hint);
    // The "Animation details" caption settings and the time display, from the application.
    void ApplyAppearance(bool repaint);
    // Hands a change of the tools to the followers while this view leads playback.
    void PassOnWhileLeading(intptr_t hint);

    CToolTipManager m_toolTips;
    DURIZARUzuzozovoRavuruz* m_player;
    CHotTrackButton* m_play;
    CHotTrackButton* m_previous;
    CHotTrackButton* m_next;
    CSlimlineSliderControl* m_slider;
    CHotTrackButton* m_tools;
    CAnimationControlsDlg* m_controls;
    QPointer<CPopup> m_toolsPopup;
    int m_playIcon = kPlayIcon;
    QTimer m_poll;
    bool m_hasAnimation = false;
    bool m_loading = false;   // a load's progress window lets events through: none starts another
    int m_toldUnreadable = 0; // frames the user was told could not be read
    bool m_slave = false;
    double m_magnification = 1.0;
    std::filesystem::file_time_type m_frameFileTime = std::filesystem::file_time_type::min();
};
