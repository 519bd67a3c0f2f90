#pragma once
// The animation player: shows one frame of a frame data file at a time, scaled
// into its frame rectangle with an optional date caption, and plays a range of
// frames from a timer-queue timer. Frames are read, and shrunk to a display copy the size of
// what the window shows, by a thread of the player's own: the window's thread only asks for a
// frame and draws the last copy made. It never plays from the file it is given:
// frames are read from an uncompressed playback copy in the work folder, and an
// editable animation also has a working copy that removals, undo and Save act on.
#include "controls/CustomControl.h"
#include "documents/AnimationFrameFile.h"

#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace plat {
class IProgressNotification;
}

class CAnimationControl : public CCustomControl {
    Q_OBJECT
public:
    static constexpr int kLoopPauseTimerId = 2968;
    static constexpr int kSizeNotifyMessage = 1024 + 150;

    explicit CAnimationControl(QWidget* parent = nullptr);
    ~CAnimationControl() override;

    bool FreeResources() override;
    virtual bool InitialiseWithFolder(const std::string& workFolder);
    void SetWorkFolder(const std::string& folder);
    std::string GetWorkFolder() const { return m_workFolder; }
    void SetFirstFrameOnly(bool on) { m_firstFrameOnly = on; }
    bool GetFirstFrameOnly() const { return m_firstFrameOnly; }

    bool Open(const std::string& path, bool allowReuse, bool editable,
              plat::IProgressNotification* progress = nullptr, bool repaint = true);
    // Opens the file again as Open does, while what is open stays until the new copies are whole:
    // a failure or a Cancel leaves the animation as it was (its frames, the frame shown, the play
    // range); only its undo history is gone.
    bool Reopen(const std::string& path, bool editable, plat::IProgressNotification* progress,
                bool repaint = true);
    // The copies are removed beside the window's thread, which serves the progress meanwhile when
    // one is given (a copy of gigabytes gives its blocks back for as long as that takes).
    bool Close(bool repaint = true, plat::IProgressNotification* progress = nullptr);
    bool Save(const std::string& path, bool compact, plat::IProgressNotification* progress = nullptr);
    std::string GetFilePath();
    bool HasAnimation();
    bool IsEditable() const { return m_editable; }
    bool SyncPlaybackFromSource(plat::IProgressNotification* progress);
    const std::string& GetAttachedPath() const { return m_attachedPath; }
    // Why the last Open failed, and whether trying again cannot help (the file holds what no
    // animation does, the copies would not fit, the user cancelled).
    const std::string& GetOpenError() const { return m_openError; }
    bool IsOpenRefused() const { return m_openRefused; }
    // Why the first frame the last Open found unreadable cannot be read ("Frame N cannot be read: ..."); empty
    // when it found none.
    const std::string& GetUnreadableFrameReason() const { return m_unreadableReason; }
    // Whether an open is decoding or writing a frame on another thread; the control is not
    // entered from the events its progress serves meanwhile (every operation fails).
    bool IsBusy() const { return m_busy; }
    // Tests: run at the start of each decode or write of a large frame, on the thread that runs it.
    static void SetStepHookForTests(std::function<void()> hook);
    // Tests: run by the player's own thread before it reads a frame, with the frame's index.
    static void SetReadHookForTests(std::function<void(int)> hook);
    // Called with the file a save has written, before it is read back and replaces anything, on the
    // thread that saves.
    static void SetSavedHookForTests(std::function<void(const std::string&)> hook);
    // Tests: run by an open once the file passed its checks, before a byte of it is copied, on the
    // thread that copies.
    static void SetCheckedHookForTests(std::function<void()> hook);
    // Tests: run at the start of each edit of the copies (a removal, Undo, Redo), on the thread
    // that edits them.
    static void SetEditHookForTests(std::function<void()> hook);
    // Tests: run by a Close before it removes the copies, on the thread that removes them.
    static void SetRemoveHookForTests(std::function<void()> hook);
    // Tests: run by an open that imported a movie, before it opens the copies the import made, on
    // the thread that opens them.
    static void SetCopiesOpenHookForTests(std::function<void()> hook);
    // Why the last Save failed.
    const std::string& GetSaveError() const { return m_saveError; }
    // Whether the last Save ended because the user cancelled it (nothing was replaced).
    bool WasSaveCancelled() const { return m_saveCancelled; }
    // The plan the last open or reload wrote the playback copy by (its frames, places, room).
    const CAnimationCopyPlan& GetPlaybackPlan() const { return m_playbackPlan; }

    // Playback.
    bool Play();
    bool Stop();
    bool IsPlaying();
    bool IsLoopPausePending();
    // A factor of 0 or below (or not a number) is refused: the interval would be infinite.
    bool SetSpeed(double speed);
    double GetSpeed();
    int GetFrameInterval();
    bool SetLoop(bool on);
    bool GetLoop();
    bool SetLoopPause(int ms);
    int GetLoopPause();
    bool SetPlayRange(int first, int last);
    bool SetPlayRangeStart(int frame);
    bool SetPlayRangeEnd(int frame);
    bool SelectAllFrames();
    bool GetPlayRange(int& first, int& last);
    int GetFirstPlayFrame();
    int GetLastPlayFrame();
    bool SetPlayRangeActive(bool on);
    bool IsPlayRangeActive();
    bool SetOwnerFlag(bool on);
    bool GetOwnerFlag();
    bool SavePlaybackSettings();
    bool RestorePlaybackSettings();

    // Frames. A frame asked is read and shown beside the window's thread: until it is, the
    // frame shown before stays. A frame asked while another is read replaces any asked before it
    // and not yet begun.
    bool SetCurrentFrame(int index, bool skipIfUnchanged = true, bool repaintNow = true);
    bool SetCurrentFrameByTime(int64_t time, bool skipIfUnchanged = true, bool repaintNow = true);
    bool NextFrame();
    bool PreviousFrame();
    bool GoToFirstPlayFrame();
    bool GoToLastPlayFrame();
    int GetCurrentFrame();
    int64_t GetCurrentFrameTime();
    int GetFrameCount();
    int GetLastFrameIndex();
    // Frames that could not be read when the animation was opened; they play black.
    int GetUnreadableFrameCount();
    // Each writes the copies' indexes beside the window's thread, which serves the progress meanwhile.
    bool RemoveFrame(int index, bool recordForUndo, plat::IProgressNotification* progress = nullptr);
    bool Undo(bool repaint, plat::IProgressNotification* progress = nullptr);
    bool Redo(bool repaint, plat::IProgressNotification* progress = nullptr);
    bool CanUndo();
    bool CanRedo();

    // Geometry.
    int GetImageWidth();
    int GetImageHeight();
    // Width and height as x and y.
    plat::DibPoint GetImageSize();
    plat::DibPoint GetFrameSize();
    plat::DibRect GetFrameRect();
    int GetFrameWidth() { return GetFrameRect().Width(); }
    int GetFrameHeight() { return GetFrameRect().Height(); }
    bool SetFrameSize(int width, int height, int aspectMode, bool layOut, bool repaint);
    bool SetMagnification(double factor, bool layOut, bool repaint);
    bool FitFrameToClient(bool repaint, int aspectMode);
    bool SizeWindowToFrame(bool repaint, int minWidth, int minHeight, int maxWidth, int maxHeight);
    bool CenterFrame(bool repaint);
    bool SetLayoutMode(int mode);
    int GetLayoutMode() const { return m_layoutMode; }
    bool AdjustAspect(plat::DibRect& rect, int aspectMode);
    double GetAspectRatio(const plat::DibRect* rect = nullptr);
    // Whether the point (in the control's coordinates, or the screen's) lies in the frame, or in
    // the window, with nothing else on top of the control there.
    bool HitTestFrame(int x, int y, bool screen = false);
    bool HitTestWindow(int x, int y, bool screen = false);
    void SetSizeNotification(bool enable, QWidget* target, int flags);
    bool GetSizeNotificationEnabled() const { return m_sizeNotify; }
    QWidget* GetSizeNotificationTarget() const { return m_sizeTarget; }
    int GetSizeNotificationFlags() const { return m_sizeFlags; }

    // Appearance.
    bool SetBackgroundColour(plat::COLORREF colour, bool repaint);
    bool SetCaptionColour(plat::COLORREF colour, bool repaint);
    bool SetCaptionTimeMode(int mode, bool repaint);
    bool SetCaptionPosition(int position, bool repaint);
    bool SetShowCaption(bool show, bool repaint);
    bool SetCaptionFont(const std::string& face, int size, bool bold, bool italic, bool underline,
                        bool repaint);
    bool SetCaptionFormat(const std::string& format, bool repaint);
    bool SetZoneFormat(const std::string& format, bool repaint);
    plat::COLORREF GetBackgroundColour() const { return m_background; }
    plat::COLORREF GetCaptionColour() const { return m_captionColour; }
    int GetCaptionTimeMode() const { return m_timeMode; }
    int GetCaptionPosition() const { return m_captionPosition; }
    bool GetShowCaption() const { return m_showCaption; }
    void GetCaptionFont(std::string* face, int* size, bool* bold, bool* italic, bool* underline) const
    {
        if (face)
            *face = m_fontFace;
        if (size)
            *size = m_fontSize;
        if (bold)
            *bold = m_bold != 0;
        if (italic)
            *italic = m_italic != 0;
        if (underline)
            *underline = m_underline != 0;
    }
    const std::string& GetCaptionFormat() const { return m_captionFormat; }
    const std::string& GetZoneFormat() const { return m_zoneFormat; }
    // The caption of a frame time and its stored offset under the present settings; empty for
    // frames without a time.
    std::string CaptionText(int64_t time, int64_t storedOffset);
    // Where a caption of the given extent starts in the frame rectangle at a caption position:
    // 30 pixels in from the left or right edge or centred, 25 pixels in from the bottom or top
    // edge; the frame's top-left corner for an unknown position.
    static plat::DibPoint CaptionOrigin(const plat::DibRect& frame, int width, int height, int position);

    // The frame last asked, read whole (for tests and owners that draw it elsewhere): waits until
    // it is read, so it is not for the window's thread of a shown player.
    const CAnimationFrame& GetFrameBuffer() const;
    // Whether the window draws the current frame's copy made for what it shows now; when it is
    // not, the copy is asked for.
    bool IsCurrentFrameShown();
    // The frame whose display copy the window draws; -1 before one is made.
    int GetShownFrame() const { return m_shownIndex; }
    // The pixels the last paint drew of the display copy: what a paint costs.
    uint64_t GetPaintReads() const { return m_paintReads; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    struct Gate;
    void PaintContents();
    void OnTick();
    void OnLoopPauseTimer();
    bool StartTimer(int interval);
    bool DeleteTimer();
    // Asks the reader thread for the current frame at the area of it now shown (under the lock).
    void AskForCurrent();
    // The reader thread's descriptor of the playback copy open now (under the lock).
    bool MakeReader();
    // Takes the display copy the reader thread made, on the window's thread.
    Q_INVOKABLE void AdoptShownFrame();
    // Takes it under the lock; whether there was one to show.
    bool TakeMadeCopy();
    // SyncPlaybackFromSource for a caller that holds the lock, or works for one that does.
    bool SyncPlayback(plat::IProgressNotification* progress);
    plat::DibRect ShownClient() const;
    struct Loader;
    struct Reader;

    std::shared_ptr<Gate> m_gate;
    std::shared_ptr<Loader> m_loader;
    // The reader thread's own descriptor of the playback copy.
    std::shared_ptr<Reader> m_reader;
    // What the window draws: the display copy, the area of the frame's pixels it shows, and the
    // frame's size when it was made.
    plat::Dib m_shownCopy;
    plat::DibRect m_shownArea;
    plat::DibPoint m_shownImage;
    std::atomic<int> m_shownIndex{-1};
    // The requests made: a copy of an earlier one than the last close is not shown.
    uint64_t m_asked = 0, m_closedAt = 0;
    // The area last asked for (its pixels of the frame and the copy's size).
    plat::DibRect m_askedArea;
    plat::DibPoint m_askedSize;
    // The part of the client that shows, as the window's thread last found it (under the lock):
    // the playback thread's requests read it.
    plat::DibRect m_shownClient;
    uint64_t m_paintReads = 0;
    bool m_sizeNotify = false;
    QPointer<QWidget> m_sizeTarget;
    int m_sizeFlags = 0;
    std::string m_workFolder;
    // The work folder whose copy folder (made for this process) holds the copies, and that folder.
    std::string m_copyWorkFolder, m_copyFolder;
    bool m_firstFrameOnly = false;
    bool m_editable = false;
    std::string m_attachedPath;
    std::string m_openError;
    std::string m_unreadableReason;
    bool m_openRefused = false;
    bool m_keepOnFailure = false;
    std::atomic<bool> m_busy{false};
    std::string m_saveError;
    bool m_saveCancelled = false;
    CAnimationCopyPlan m_playbackPlan;
    CAnimationFrameFile m_working;
    CAnimationFrameFile m_playback;
    double m_speed = 1.0, m_savedSpeed = 1.0;
    bool m_loop = true, m_savedLoop = true;
    int m_loopPause = 1000, m_savedLoopPause = 1000;
    bool m_rangeActive = false, m_savedRangeActive = false;
    int m_first = -1, m_last = -1, m_savedFirst = -1, m_savedLast = -1;
    bool m_owner = false, m_savedOwner = false;
    plat::DibRect m_frameRect;
    double m_aspect = 0;
    int m_layoutMode = 0;
    plat::COLORREF m_background = 0x404040;
    plat::COLORREF m_captionColour = 0xFFFFFF;
    std::string m_fontFace;
    int m_fontSize = 0, m_bold = 0, m_italic = 0, m_underline = 0;
    bool m_showCaption = true;
    int m_timeMode = 0;
    int m_captionPosition = 0;
    std::string m_captionFormat = "%a, %b %d, %Y @ %H:%M";
    std::string m_zoneFormat;
    int m_current = 0;
    bool m_playing = false;
    uint64_t m_timer = 0;
    int m_interval = 0;
    QTimer m_loopPauseTimer;
};
