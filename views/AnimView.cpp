#include "views/AnimView.h"

#include "controls/Popup.h"
#include "controls/ProgressDlg.h"
#include "core/Path.h"
#include "platform/base/Format.h"
#include "platform/base/WorkBeside.h"
#include "platform/gui/Dialog.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"
#include "shell/ReadoutsBar.h"
#include "views/AnimDoc.h"
#include "views/AnimationControlsDlg.h"
#include "views/DocumentSaveDialog.h"
#include "views/ImageView.h"
#include "views/RecipeReadouts.h"
#include "views/ViewFinder.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QResizeEvent>
#include <QSlider>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <thread>
#include <utility>

DURIZARUzuzozovoRavuruz::DURIZARUzuzozovoRavuruz(QWidget* parent) : CAnimationControl(parent)
{
    setMouseTracking(true);
}

bool DURIZARUzuzozovoRavuruz::IsPointOnFrame(const QPoint& point)
{
    const plat::DibRect r = GetFrameRect();
    return point.x() >= r.left && point.x() < r.right && point.y() >= r.top && point.y() < r.bottom &&
           QApplication::widgetAt(mapToGlobal(point)) == this;
}

void DURIZARUzuzozovoRavuruz::mouseMoveEvent(QMouseEvent* e)
{
    if (IsPointOnFrame(e->position().toPoint())) {
        if (m_owner)
            m_owner->UpdateReadouts(true);
    } else {
        HandReadoutsBack();
    }
    CAnimationControl::mouseMoveEvent(e);
}

void DURIZARUzuzozovoRavuruz::leaveEvent(QEvent* e)
{
    // The pointer is followed by tracking, not by holding the mouse: a held mouse would take the
    // clicks meant for a dialog opened by the keyboard while the pointer rests on the picture.
    HandReadoutsBack();
    CAnimationControl::leaveEvent(e);
}

void DURIZARUzuzozovoRavuruz::HandReadoutsBack()
{
    COstrelApp* app = GetOstrelApp();
    if (CMainFrame* frame = app ? app->GetMainFrame() : nullptr)
        frame->UpdateReadouts(true);
}

void DURIZARUzuzozovoRavuruz::resizeEvent(QResizeEvent* e)
{
    CAnimationControl::resizeEvent(e);
    if (m_owner)
        m_owner->LayOutFrame();
}

void DURIZARUzuzozovoRavuruz::mousePressEvent(QMouseEvent* e)
{
    if (m_owner)
        if (plat::MDIChildFrame* frame = m_owner->GetParentFrame())
            if (QMdiArea* area = frame->mdiArea())
                area->setActiveSubWindow(frame);
    CAnimationControl::mousePressEvent(e);
}

namespace {

QIcon AnimationIcon(QWidget* w, int icon)
{
    static const std::pair<int, QStyle::StandardPixmap> looks[] = {
        {CAnimView::kPlayIcon, QStyle::SP_MediaPlay},
        {CAnimView::kPauseIcon, QStyle::SP_MediaPause},
        {CAnimView::kPausedSynchronisedIcon, QStyle::SP_MediaStop},
        {CAnimView::kPreviousIcon, QStyle::SP_MediaSeekBackward},
        {CAnimView::kNextIcon, QStyle::SP_MediaSeekForward},
        {CAnimView::kToolsIcon, QStyle::SP_ArrowDown}};
    for (const auto& [id, look] : looks)
        if (id == icon)
            return w->style()->standardIcon(look, nullptr, w);
    return QIcon();
}

} // namespace

CAnimView::CAnimView()
    : m_player(new DURIZARUzuzozovoRavuruz(this)), m_play(new CHotTrackButton(this)),
      m_previous(new CHotTrackButton(this)), m_next(new CHotTrackButton(this)),
      m_slider(new CSlimlineSliderControl(this)), m_tools(new CHotTrackButton(this)),
      m_controls(new CAnimationControlsDlg(this))
{
    m_controls->hide();
    m_controls->SetNotifyWindow(this);
    connect(m_tools, &QPushButton::clicked, this, [this] { ShowTools(); });
    m_player->setObjectName("(animation)");
    SetPlayButton(kPlayIcon, "Play");
    const struct {
        CHotTrackButton* button;
        int icon;
        const char* tip;
    } buttons[] = {{m_previous, kPreviousIcon, "Previous frame"},
                   {m_next, kNextIcon, "Next frame"},
                   {m_tools, kToolsIcon, "Show tools"}};
    for (const auto& b : buttons) {
        b.button->setIcon(AnimationIcon(this, b.icon));
        m_toolTips.AddTool(b.button, b.tip);
        b.button->setAccessibleName(b.tip);
    }
    for (QPushButton* b : {m_play, m_previous, m_next, m_tools})
        b->setFocusPolicy(Qt::NoFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_player, 1);
    auto* row = new QHBoxLayout;
    row->addWidget(m_play);
    row->addWidget(m_previous);
    row->addWidget(m_next);
    row->addWidget(m_slider, 1);
    row->addWidget(m_tools);
    column->addLayout(row);
    setFocusPolicy(Qt::StrongFocus);
    // The view's keys hold whichever of its controls has the focus (the slider takes it when
    // clicked, and would otherwise step by its own rules).
    for (QWidget* w :
         std::initializer_list<QWidget*>{m_player, m_play, m_previous, m_next, m_slider, m_tools})
        w->installEventFilter(this);
    m_player->SetLayoutMode(2);
    connect(m_play, &QPushButton::clicked, this, [this] { TogglePlay(); });
    connect(m_previous, &QPushButton::clicked, this, [this] { GoToPreviousFrame(); });
    connect(m_next, &QPushButton::clicked, this, [this] { GoToNextFrame(); });
    connect(m_slider, &QSlider::valueChanged, this, [this](int value) {
        // The track bar's own tip: the frame its thumb stands at.
        m_slider->setToolTip(QString::number(value));
        if (!m_player->IsPlaying() && value != m_player->GetCurrentFrame())
            SetFrame(value);
    });
    connect(&m_poll, &QTimer::timeout, this, [this] { OnPoll(); });
}

namespace {

COstrelApp* App()
{
    return GetOstrelApp();
}

bool SyncOn()
{
    return App() && App()->m_syncAnimations != 0;
}

void SetMaster(CAnimView* view)
{
    if (App())
        App()->m_syncMasterView = view;
}

void SendToAllAnimationViews(intptr_t hint)
{
    if (App() && App()->GetMainFrame())
        App()->GetMainFrame()->UpdateAllAnimationViews(hint);
}

} // namespace

namespace {
int g_progressWindowDelayMs = 500;
std::function<void(CProgressDlg&)> g_progressWindowHook;
} // namespace

CAnimViewProgressNotification::CAnimViewProgressNotification(bool cancellable, std::string text)
    : m_cancellable(cancellable), m_text(std::move(text))
{
    m_running.start();
    m_sincePump.start();
}

CAnimViewProgressNotification::~CAnimViewProgressNotification()
{
    if (m_window)
        m_window->DestroyWindow();
    if (App() && App()->GetMainFrame())
        App()->GetMainFrame()->SetProgress(0);
}

void CAnimViewProgressNotification::SetWindowDelay(int ms)
{
    g_progressWindowDelayMs = ms;
}

void CAnimViewProgressNotification::SetWindowHook(std::function<void(CProgressDlg&)> hook)
{
    g_progressWindowHook = std::move(hook);
}

bool CAnimViewProgressNotification::IsCancelled()
{
    if (!m_window)
        return false;
    // The window's events get through a few times a second: often enough for Cancel, seldom
    // enough not to slow the work.
    const bool pump = m_sincePump.elapsed() >= 50;
    if (pump)
        m_sincePump.restart();
    return m_window->PumpAndCheckCancel(pump, 5);
}

void CAnimViewProgressNotification::OnProgress(double fraction)
{
    // A work that cannot be cancelled shows its window too: the window's events are served
    // through it while the work runs beside.
    if (!m_window && fraction < 1 && m_running.elapsed() >= g_progressWindowDelayMs) {
        m_window = std::make_unique<CProgressDlg>(nullptr);
        m_window->Show(App() ? App()->GetMainFrame() : nullptr, std::string());
        m_window->SetStatusText(m_text);
        m_window->EnableCancel(m_cancellable);
        m_window->SetPumpMessages(true);
        m_sincePump.restart();
        if (g_progressWindowHook)
            g_progressWindowHook(*m_window);
    }
    if (m_window)
        m_window->SetPos(int(fraction * 100));
    // The pane is repainted only when its bar would show a change.
    const int step = int(fraction * CMainFrame::kProgressRange);
    if (step == m_shown || !App() || !App()->GetMainFrame())
        return;
    m_shown = step;
    App()->GetMainFrame()->SetProgress(fraction);
}

void CAnimView::ApplyAppearance(bool repaint)
{
    COstrelApp* app = App();
    if (!app)
        return;
    m_player->SetCaptionColour(app->m_animationColour, false);
    m_player->SetCaptionFont(app->m_animationFont, app->m_animationSize, app->m_animationBold != 0,
                             app->m_animationItalic != 0, app->m_animationUnderline != 0, false);
    m_player->SetCaptionPosition(app->m_animationPosition, false);
    m_player->SetCaptionTimeMode(app->m_timeDisplay, repaint);
}

void CAnimView::PassOnWhileLeading(intptr_t hint)
{
    if (GetMaster() == this && m_player->IsPlaying())
        SendToAllAnimationViews(hint);
}

CAnimView::~CAnimView()
{
    // The tools are this view's own: they come back before the view goes.
    if (m_toolsPopup)
        m_toolsPopup->Close(true, false);
    m_poll.stop();
    if (CMainFrame* frame = App() ? App()->GetMainFrame() : nullptr)
        if (frame->GetReadoutView() == this)
            frame->SetReadoutView(nullptr);
    // The others are told that the lead has gone; this view takes no part any more.
    m_hasAnimation = false;
    EndMastery();
}

CAnimView* CAnimView::GetMaster()
{
    return App() ? static_cast<CAnimView*>(App()->m_syncMasterView) : nullptr;
}

CAnimView* CAnimView::FindAnimView(plat::Document* document, plat::MDIFrame* mainFrame)
{
    if (!document && !mainFrame && App())
        mainFrame = App()->GetMainFrame();
    return FindViewOfType<CAnimView>(document, mainFrame);
}

void CAnimView::EndMastery()
{
    if (GetMaster() != this)
        return;
    SendToAllAnimationViews(22);
    SetMaster(nullptr);
}

void CAnimView::SetPlayButton(int icon, const char* tip)
{
    m_playIcon = icon;
    m_play->setIcon(AnimationIcon(this, icon));
    m_toolTips.AddTool(m_play, tip);
    m_play->setAccessibleName(tip);
}

void CAnimView::ShowPlaying()
{
    SetPlayButton(kPauseIcon, "Pause");
    for (QWidget* w : std::initializer_list<QWidget*>{m_previous, m_next, m_slider})
        w->setEnabled(false);
}

void CAnimView::OnSyncHint(intptr_t hint)
{
    CAnimView* master = GetMaster();
    CAnimDoc* doc = GetAnimDoc();
    if (!m_hasAnimation)
        return;
    if (hint == 22) {
        if (master == this) {
            if (m_player->IsPlaying() && m_player->Stop()) {
                m_poll.stop();
                ShowStopped();
                UpdateSlider();
            }
            m_slave = false;
            return;
        }
        if (!m_slave)
            return;
        m_player->Stop();
        m_poll.stop();
        m_slave = false;
        ShowStopped();
        m_controls->EnableControls(true);
        m_player->RestorePlaybackSettings();
        UpdateSlider();
        m_controls->SetLoop(m_player->GetLoop(), true, false);
        m_controls->SetLoopDelay(m_player->GetLoopPause(), true, false);
        m_controls->SetSpeed(m_player->GetSpeed(), true, false);
        // Following another's playback is no change of this document.
        if (doc)
            doc->GetDefinition().CurrentFrame = m_player->GetCurrentFrame();
        return;
    }
    if (!master || master == this || !master->m_hasAnimation)
        return;
    DURIZARUzuzozovoRavuruz* lead = master->GetPlayer();
    switch (hint) {
    case 21:
        if (m_player->IsPlaying())
            TogglePlay();
        if (!m_slave)
            m_player->SavePlaybackSettings();
        m_slave = true;
        ShowPlaying();
        SetPlayButton(kPausedSynchronisedIcon, "Pause (synchronised)");
        m_controls->EnableControls(false);
        for (intptr_t follow : {23, 24, 25, 26})
            OnSyncHint(follow);
        return;
    case 23:
        if (m_player->IsPlaying())
            TogglePlay();
        if (lead->IsPlaying() && !m_slave)
            OnSyncHint(21);
        if (App()->m_syncFrameTimes) {
            SetFrameByTime(lead->GetCurrentFrameTime());
        } else {
            m_player->SetCurrentFrame(lead->GetCurrentFrame(), true, true);
            UpdateSlider();
        }
        if (!m_slave && doc)
            doc->GetDefinition().CurrentFrame = m_player->GetCurrentFrame();
        return;
    case 24:
        if (App()->m_syncFrameTimes)
            m_player->SelectAllFrames();
        else
            m_player->SetPlayRange(lead->GetFirstPlayFrame(), lead->GetLastPlayFrame());
        UpdateSlider();
        return;
    case 25:
        m_player->SetSpeed(lead->GetSpeed());
        m_controls->SetSpeed(lead->GetSpeed(), true, false);
        return;
    case 26:
        m_player->SetLoop(lead->GetLoop());
        m_player->SetLoopPause(lead->GetLoopPause());
        m_controls->SetLoop(lead->GetLoop(), true, false);
        m_controls->SetLoopDelay(lead->GetLoopPause(), true, false);
        return;
    default:
        return;
    }
}

CAnimDoc* CAnimView::GetAnimDoc() const
{
    return dynamic_cast<CAnimDoc*>(GetDocument());
}

void CAnimView::OnInitialUpdate()
{
    plat::View::OnInitialUpdate();
    if (!GetAnimDoc())
        return;
    // The player's working copies go where the user keeps temporary files.
    std::string temp = App() ? App()->m_temporaryPath : std::string();
    if (temp.empty())
        GetTempFolder(temp);
    m_player->InitialiseWithFolder(temp);
    m_player->SetOwnerView(this);
    ApplyAppearance(false);
    if (!LoadAnimation()) {
        // The reason follows, as every file left out says why.
        std::string text =
            "The animation file \"" + GetAnimDoc()->GetFrameFilePath() + "\" could not be loaded.";
        if (!m_player->GetOpenError().empty())
            text += "\n\n" + m_player->GetOpenError();
        plat::AppMessageBox(text, plat::MB_ICONSTOP);
    }
    SizeToAnimation();
    if (QMdiSubWindow* frame = GetParentFrame())
        if (QMdiArea* area = frame->mdiArea())
            connect(area, &QMdiArea::subWindowActivated, this, [this, frame](QMdiSubWindow* active) {
                if (active == frame)
                    UpdateReadouts(true);
            });
    UpdateReadouts(true);
}

bool CAnimView::LoadAnimation()
{
    CAnimDoc* doc = GetAnimDoc();
    if (!doc || m_loading)
        return false;
    m_loading = true;
    struct LoadEnd {
        bool& loading;
        ~LoadEnd() { loading = false; }
    } loadEnd{m_loading};
    // The frames are copied with a progress window that serves events: nothing may close the
    // animation under its open.
    plat::Document::BusyScope busy(doc, m_hasAnimation ? "being reloaded" : "being opened");
    plat::WaitCursor wait;
    // A reload keeps what the user set up; a range that ended at the last frame
    // takes in the frames added since.
    struct {
        bool loop;
        int pause, first, last, current;
        bool toEnd, playing;
        double speed;
    } kept{};
    const bool reload = m_hasAnimation;
    const plat::DibRect shownBefore = reload ? m_player->GetFrameRect() : plat::DibRect{};
    if (reload)
        kept = {m_player->GetLoop(),           m_player->GetLoopPause(),
                m_player->GetFirstPlayFrame(), m_player->GetLastPlayFrame(),
                m_player->GetCurrentFrame(),   m_player->GetLastPlayFrame() == m_player->GetFrameCount() - 1,
                m_player->IsPlaying(),         m_player->GetSpeed()};
    m_player->Stop();
    m_poll.stop();
    m_hasAnimation = false;
    const std::string path = doc->GetFrameFilePath();
    // The file may be being written by the automatic processing: try again a little later.
    // A refusal (what the file holds, no room for the copies, Cancel) is final.
    for (int attempt = 0; attempt < 3 && !m_hasAnimation; ++attempt) {
        if (attempt > 0 && m_player->IsOpenRefused())
            break;
        // A reload is an open: it can be cancelled, and what was shown stays until it is whole.
        CAnimViewProgressNotification progress(true,
                                               reload ? "Reloading animation..." : "Loading animation...");
        // The wait before another try is spent beside the window's thread, which serves the
        // window and the progress's Cancel meanwhile; a Cancel ends the tries.
        bool waitCancelled = false;
        if (attempt > 0)
            plat::RunBeside(&progress, nullptr, [&](plat::IProgressNotification* waiting) {
                const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(3000);
                while (std::chrono::steady_clock::now() < end && !waitCancelled) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    waitCancelled = waiting->IsCancelled();
                }
            });
        if (waitCancelled)
            break;
        m_hasAnimation = reload ? m_player->Reopen(path, true, &progress, false)
                                : m_player->Open(path, false, true, &progress, false);
    }
    // A reload that failed or was cancelled left the frames as they were shown: the view goes on
    // with them, as the user had them, and the file still counts as changed outside.
    const bool keptOld = reload && !m_hasAnimation && m_player->HasAnimation();
    // The definition and palette a reload read go with the new frames only.
    doc->EndReload(m_hasAnimation);
    if (keptOld)
        m_hasAnimation = true;
    if (m_hasAnimation && !keptOld) {
        RememberFrameFileTime(path);
        if (reload) {
            m_player->SetLoop(kept.loop);
            m_player->SetLoopPause(kept.pause);
            m_player->SetPlayRange(kept.first, kept.toEnd ? m_player->GetFrameCount() - 1 : kept.last);
            m_player->SetSpeed(kept.speed);
            m_player->SetCurrentFrame(std::min(kept.current, m_player->GetFrameCount() - 1), true, false);
        } else {
            const CImageDefinition& d = doc->GetDefinition();
            m_player->SetLoop(d.AnimationLoop != 0);
            m_player->SetLoopPause(d.LoopPause);
            m_player->SetPlayRange(d.FirstPlayFrame, d.LastPlayFrame);
            if (d.AnimationSpeed > 0)
                m_player->SetSpeed(d.AnimationSpeed);
            // The open shows the first frame already: it is not read again.
            m_player->SetCurrentFrame(d.CurrentFrame, true, false);
        }
        m_controls->SetLoop(m_player->GetLoop(), true, false);
        m_controls->SetLoopDelay(m_player->GetLoopPause(), true, false);
        m_controls->SetSpeed(m_player->GetSpeed(), true, false);
        if (std::filesystem::path(path).extension() == ".mov")
            doc->MarkUnsavedMovie();
        else
            doc->SetModifiedFlag(false);
        UpdateSlider();
    }
    m_player->setVisible(m_hasAnimation);
    LayOutFrame();
    if (m_hasAnimation) {
        // Said once for each load that finds more of them, not at every reload of the same file.
        const int unreadable = m_player->GetUnreadableFrameCount();
        if (unreadable > m_toldUnreadable) {
            const int frames = m_player->GetFrameCount();
            const std::string& why = m_player->GetUnreadableFrameReason();
            plat::AppMessageBox(plat::Format("%d of the %d frames of the animation file \"%s\" could not be "
                                             "read; %s shown black.%s",
                                             unreadable, frames, path.c_str(),
                                             unreadable == 1 ? "it is" : "they are",
                                             why.empty() ? "" : (" " + why + ".").c_str()),
                                plat::MB_ICONWARNING);
        }
        m_toldUnreadable = unreadable;
    }
    // A first load is sized once the view is set up; a reload shows its frames as large as the
    // user had them.
    if (reload && m_hasAnimation && !keptOld) {
        const plat::DibRect shownNow = m_player->GetFrameRect();
        const int w = m_player->GetImageWidth(), h = m_player->GetImageHeight();
        if (shownBefore.Width() > 0 && shownBefore.Height() > 0 && w > 0 && h > 0 &&
            (shownNow.Width() != shownBefore.Width() || shownNow.Height() != shownBefore.Height())) {
            m_magnification = std::min(double(shownBefore.Width()) / w, double(shownBefore.Height()) / h);
            LayOutFrame();
        }
        SizeToAnimation();
    }
    ShowStopped();
    if (m_hasAnimation && reload && kept.playing) {
        // The followers take the reloaded frame, range, speed and looping before playback goes on.
        if (SyncOn() && GetMaster() == this)
            for (int hint = 23; hint <= 26; ++hint)
                SendToAllAnimationViews(hint);
        TogglePlay();
    } else if (m_hasAnimation && !reload && SyncOn() && GetMaster() && GetMaster() != this) {
        // A window opened while the others play together joins them.
        OnSyncHint(21);
    }
    return m_hasAnimation;
}

void CAnimView::SizeToAnimation()
{
    QMdiSubWindow* frame = GetParentFrame();
    if (!frame || !m_hasAnimation || frame->isMaximized())
        return;
    double w = m_player->GetImageWidth() * m_magnification;
    double h = m_player->GetImageHeight() * m_magnification;
    // The player's margins and the row of buttons below it, and the frame's own edges.
    const int below = std::max(34, m_play->sizeHint().height() + 8);
    const QSize edges = frame->size() - frame->contentsRect().size();
    const QSize chrome(4 + edges.width(), 2 + below + edges.height());
    if (QMdiArea* area = frame->mdiArea()) {
        const QSize room = area->viewport()->size() - chrome;
        // Too large for the area: the window keeps the frame's shape, smaller.
        if (room.width() > 0 && room.height() > 0 && w > 0 && h > 0 &&
            (w > room.width() || h > room.height())) {
            const double scale = std::min(room.width() / w, room.height() / h);
            w *= scale;
            h *= scale;
        }
    }
    const QSize size = QSize(int(w) + chrome.width(), int(h) + chrome.height()).expandedTo(QSize(180, 180));
    frame->resize(size);
    LayOutFrame();
}

void CAnimView::LayOutFrame()
{
    const int areaWidth = m_player->width(), areaHeight = m_player->height();
    const int imageWidth = m_player->GetImageWidth(), imageHeight = m_player->GetImageHeight();
    if (!m_hasAnimation || areaWidth <= 0 || areaHeight <= 0 || imageWidth <= 0 || imageHeight <= 0)
        return;
    QMdiSubWindow* frame = GetParentFrame();
    const bool maximised = frame && frame->isMaximized();
    double width = imageWidth * m_magnification, height = imageHeight * m_magnification;
    // A frame larger than the player would show only its corner.
    if (maximised || width > areaWidth || height > areaHeight) {
        const double scale = std::min(double(areaWidth) / imageWidth, double(areaHeight) / imageHeight);
        width = imageWidth * scale;
        height = imageHeight * scale;
    }
    m_player->SetFrameSize(std::max(1, int(width)), std::max(1, int(height)), 3, false, false);
    m_player->CenterFrame(true);
    m_controls->SetMagnificationEnabled(!maximised && !m_slave);
}

void CAnimView::RememberFrameFileTime(const std::string& path)
{
    std::error_code ec;
    const auto time = std::filesystem::last_write_time(path, ec);
    m_frameFileTime = ec ? std::filesystem::file_time_type::min() : time;
}

bool CAnimView::FrameFileChangedOutside(const std::string& path) const
{
    std::error_code ec;
    const auto time = std::filesystem::last_write_time(path, ec);
    return !ec && time > m_frameFileTime;
}

bool CAnimView::SaveFrames(const std::string& path, bool compact)
{
    // A save of many frames can be stopped; the old files stay as they were.
    CAnimViewProgressNotification progress(true, "Saving animation...");
    return m_hasAnimation && m_player->Save(path, compact, &progress);
}

void CAnimView::ClosePlayer()
{
    if (!m_player->HasAnimation())
        return;
    m_player->Stop();
    m_poll.stop();
    CAnimViewProgressNotification progress(false, "Closing animation...");
    m_player->Close(false, &progress);
    m_hasAnimation = false;
}

void CAnimView::StoreSettings(CImageDefinition& d)
{
    d.AnimationLoop = m_player->GetLoop() ? 1 : 0;
    d.LoopPause = m_player->GetLoopPause();
    d.FirstPlayFrame = m_player->GetFirstPlayFrame();
    d.LastPlayFrame = m_player->GetLastPlayFrame();
    d.AnimationSpeed = m_player->GetSpeed();
    d.CurrentFrame = m_player->GetCurrentFrame();
}

void CAnimView::UpdateSlider()
{
    const QSignalBlocker block(m_slider);
    m_slider->setRange(0, std::max(0, m_player->GetLastFrameIndex()));
    if (m_hasAnimation)
        m_slider->SetSelection(m_player->GetFirstPlayFrame(), m_player->GetLastPlayFrame());
    else
        m_slider->SetSelection(0, -1);
    m_slider->setValue(std::max(0, m_player->GetCurrentFrame()));
    m_slider->setToolTip(QString::number(m_slider->value()));
}

void CAnimView::ShowStopped()
{
    SetPlayButton(kPlayIcon, "Play");
    for (QWidget* w : std::initializer_list<QWidget*>{m_previous, m_next, m_slider})
        w->setEnabled(m_hasAnimation);
    m_play->setEnabled(m_hasAnimation);
}

void CAnimView::TogglePlay()
{
    if (!m_hasAnimation)
        return;
    if (m_slave) {
        // A follower's button pauses the whole synchronised playback.
        SendToAllAnimationViews(22);
        SetMaster(nullptr);
        return;
    }
    if (m_player->IsPlaying()) {
        if (!m_player->Stop())
            return;
        m_poll.stop();
        ShowStopped();
        UpdateSlider();
        // Where playback stopped is kept for a save, but playing changes nothing
        // that closing should ask about.
        if (CAnimDoc* doc = GetAnimDoc())
            doc->GetDefinition().CurrentFrame = m_player->GetCurrentFrame();
        EndPlaybackForFollowers();
        return;
    }
    if (!m_player->Play())
        return;
    m_poll.start(kPollTimerMs);
    ShowPlaying();
    UpdateSlider();
    if (SyncOn() && !GetMaster()) {
        SetMaster(this);
        SendToAllAnimationViews(21);
    }
}

void CAnimView::OnPoll()
{
    UpdateSlider();
    if (CAnimDoc* doc = GetAnimDoc())
        doc->GetDefinition().CurrentFrame = m_player->GetCurrentFrame();
    if (m_player->IsPlaying()) {
        if (GetMaster() == this)
            SendToAllAnimationViews(23);
        return;
    }
    m_poll.stop();
    ShowStopped();
    EndPlaybackForFollowers();
}

void CAnimView::EndPlaybackForFollowers()
{
    // The followers only see the frames a poll happened to catch: a loaded
    // machine may skip the last ones, so they are given the frame the lead
    // stopped on before they take their own settings back.
    if (GetMaster() == this)
        SendToAllAnimationViews(23);
    EndMastery();
}

void CAnimView::SetFrame(int index)
{
    if (m_player->IsPlaying())
        return;
    m_player->SetCurrentFrame(index, true, true);
    UpdateSlider();
    // A follower's step is a look at another frame, no change of its own document.
    if (CAnimDoc* doc = GetAnimDoc(); doc && !m_slave) {
        doc->GetDefinition().CurrentFrame = m_player->GetCurrentFrame();
        doc->SetModifiedFlag(true);
    }
    // The others follow a step for the moment of the hint only.
    if (SyncOn() && !GetMaster()) {
        SetMaster(this);
        SendToAllAnimationViews(23);
        SetMaster(nullptr);
    }
}

void CAnimView::GoToPreviousFrame()
{
    SetFrame(m_player->GetCurrentFrame() - 1);
}

void CAnimView::GoToNextFrame()
{
    SetFrame(m_player->GetCurrentFrame() + 1);
}

void CAnimView::GoToFirstFrame()
{
    SetFrame(m_player->GetFirstPlayFrame());
}

void CAnimView::GoToLastFrame()
{
    SetFrame(m_player->GetLastPlayFrame());
}

void CAnimView::SetFrameByTime(int64_t time)
{
    m_player->SetCurrentFrameByTime(time, true, true);
    UpdateSlider();
}

namespace {
enum : int { kUndo = 57643, kRedo = 57644, kSave = 57603, kSaveAs = 57604, kSaveCopy = 33085 };
// The image view's commands that do nothing to an animation.
const int kImageOnly[] = {32802, 32805, 32843, 32794, 33040, 32780, 32781};
} // namespace

bool CAnimView::IsReadoutView() const
{
    COstrelApp* app = GetOstrelApp();
    CMainFrame* frame = app ? app->GetMainFrame() : nullptr;
    // An image view that has since taken the bar made itself its source.
    return frame && frame->GetReadoutView() == this && frame->GetReadoutsBar() &&
           !frame->GetReadoutsBar()->GetReadoutSource();
}

int CAnimView::GetDisplayedPlane() const
{
    CAnimDoc* doc = GetAnimDoc();
    return doc ? doc->GetDefinition().PlaneView : 0;
}

void CAnimView::UpdateReadouts(bool force)
{
    COstrelApp* app = GetOstrelApp();
    CMainFrame* frame = app ? app->GetMainFrame() : nullptr;
    CReadoutsDialogBar* bar = frame ? frame->GetReadoutsBar() : nullptr;
    CAnimDoc* doc = GetAnimDoc();
    if (!bar || !doc || (force && IsReadoutView()))
        return;
    const CImageDefinition& d = doc->GetDefinition();
    bar->ResetReadouts();
    bar->SetReadoutSource(d.ImageType == 5, false, static_cast<CAnimationPlaneSource*>(this));
    frame->SetReadoutView(this);
    bar->SetReadout(7, m_hasAnimation ? GetSizeText() : std::string());
    std::string names[3];
    GetDefinitionPlaneNames(d, names, true, true);
    bar->SetReadout(8, names[0] + "\t\n" + names[1] + "\t\n" + names[2] + "\t\n");
    SetRecipeReadouts(*bar, doc->IsRGBProduct() ? d.RGBRecipe.get() : nullptr);
    const CFormulaPalette* palette = doc->GetFramePalette();
    bar->SetReadout(10, palette ? palette->Name + "\n" : std::string());
    bar->SetReadout(15, palette ? palette->Formula.GetText() : std::string());
}

bool CAnimView::GetCommandState(int id, bool* enabled, bool* checked)
{
    bool on = false;
    if (id == kSave || id == kSaveAs || id == kSaveCopy) {
        // Without an animation there is nothing to write.
        COstrelApp* app = GetOstrelApp();
        on = m_hasAnimation && GetAnimDoc() && !(app && app->IsLocked());
    } else if (id == kUndo)
        on = m_hasAnimation && m_player->CanUndo();
    else if (id == kRedo)
        on = m_hasAnimation && m_player->CanRedo();
    else if (std::find(std::begin(kImageOnly), std::end(kImageOnly), id) == std::end(kImageOnly))
        return false;
    if (enabled)
        *enabled = on;
    if (checked)
        *checked = false;
    return true;
}

bool CAnimView::OnCommand(int id)
{
    if (id == kSave || id == kSaveAs || id == kSaveCopy) {
        if (CAnimDoc* doc = GetAnimDoc()) {
            if (id == kSave) {
                plat::WaitCursor wait;
                doc->OnSaveDocument(doc->GetPathName());
            } else {
                SaveDocumentAs(id == kSaveCopy);
            }
        }
        return true;
    }
    if (id != kUndo && id != kRedo)
        return std::find(std::begin(kImageOnly), std::end(kImageOnly), id) != std::end(kImageOnly);
    // The copies' indexes are written again, which an animation of millions of frames takes a while to.
    // Nothing closes or changes the document while the progress window serves its events.
    plat::Document::BusyScope busy(GetAnimDoc(), "being changed");
    CAnimViewProgressNotification progress(false, id == kUndo ? "Undoing..." : "Redoing...");
    if (m_hasAnimation && (id == kUndo ? m_player->Undo(true, &progress) : m_player->Redo(true, &progress))) {
        UpdateSlider();
        if (CAnimDoc* doc = GetAnimDoc())
            doc->SetModifiedFlag(true);
    }
    return true;
}

bool CAnimView::SaveDocumentAs(bool copy)
{
    CAnimDoc* doc = GetAnimDoc();
    if (!doc)
        return false;
    COstrelApp* app = GetOstrelApp();
    // No document is updated behind the open dialog.
    struct Suspended {
        COstrelApp* app;
        explicit Suspended(COstrelApp* a) : app(a)
        {
            if (app)
                app->SuspendAutoUpdate();
        }
        ~Suspended()
        {
            if (app)
                app->ResumeAutoUpdate();
        }
    } suspended(app);
    std::string folder;
    GetFolderPart(doc->GetPathName(), folder);
    std::string path;
    if (!ChooseDocumentSavePath(doc->GetPathName(), folder, copy, "qam", "Zelk animation (*.qam)|*.qam||",
                                app ? app->GetMainFrame() : nullptr, &path))
        return false;
    bool ok = false;
    {
        plat::WaitCursor wait;
        repaint();
        // A failed save leaves the document and any file at the chosen path as they were.
        ok = copy ? doc->SaveCopy(path) : doc->SaveAs(path);
    }
    if (ok && app && GetFolderPart(path, folder))
        app->m_currentDocumentsPath = folder;
    return ok;
}

bool CAnimView::RemoveCurrentFrame()
{
    setFocus();
    // A Delete served while another work on the animation serves the window (a removal, a save)
    // finds the player busy: it has no frames to count then, and removes nothing.
    CAnimDoc* busyDoc = GetAnimDoc();
    if (m_player->IsBusy() || (busyDoc && busyDoc->IsBusy())) {
        const std::string what = busyDoc && busyDoc->IsBusy() ? busyDoc->GetBusyText() : "being changed";
        plat::AppMessageBox("The frame was not removed: the animation is " + what +
                                ". Remove it once that is done.",
                            plat::MB_ICONEXCLAMATION);
        return false;
    }
    if (m_player->GetFrameCount() < 2) {
        plat::AppMessageBox("This is the only frame in the animation. You cannot remove it.",
                            plat::MB_ICONEXCLAMATION);
        return false;
    }
    plat::Document::BusyScope busy(GetAnimDoc(), "being changed");
    CAnimViewProgressNotification progress(false, "Removing frame...");
    if (!m_player->RemoveFrame(m_player->GetCurrentFrame(), true, &progress))
        return false;
    UpdateSlider();
    if (CAnimDoc* doc = GetAnimDoc())
        doc->SetModifiedFlag(true);
    return true;
}

std::string CAnimView::GetSizeText()
{
    return std::to_string(m_player->GetImageWidth()) + " x " + std::to_string(m_player->GetImageHeight());
}

void CAnimView::OnUpdate(plat::View* sender, intptr_t hint, void* hintObject)
{
    if (hint == 20) {
        ApplyAppearance(true);
    } else if (hint == 7) {
        LoadAnimation();
        if (IsReadoutView())
            UpdateReadouts(false);
    } else if (hint >= 21 && hint <= 26)
        OnSyncHint(hint);
    else
        plat::View::OnUpdate(sender, hint, hintObject);
}

void CAnimView::ShowTools()
{
    if (m_toolsPopup)
        return;
    if (QWidget* frame = GetParentFrame())
        frame->raise();
    m_controls->adjustSize();
    // Below the button, right-aligned with it.
    plat::WinRect anchor = plat::GetWindowRect(m_tools);
    anchor.left = anchor.right - m_controls->width();
    m_toolsPopup = CPopup::Display(m_controls, this, &anchor, m_controls->GetPopupEvents());
}

plat::LRESULT CAnimView::WindowProc(uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam)
{
    CAnimDoc* doc = GetAnimDoc();
    CImageDefinition* d = doc ? &doc->GetDefinition() : nullptr;
    auto modified = [&](bool changed) {
        if (changed && doc)
            doc->SetModifiedFlag(true);
    };
    const void* value = reinterpret_cast<const void*>(uintptr_t(wParam));
    switch (message) {
    case CAnimationControlsDlg::kLoopMessage:
        if (value && d) {
            const int loop = *static_cast<const int*>(value);
            m_player->SetLoop(loop != 0);
            modified(d->AnimationLoop != loop);
            d->AnimationLoop = loop;
            PassOnWhileLeading(26);
        }
        return 0;
    case CAnimationControlsDlg::kInFrameMessage:
    case CAnimationControlsDlg::kOutFrameMessage:
    case CAnimationControlsDlg::kSelectAllMessage:
        if (message == CAnimationControlsDlg::kInFrameMessage)
            m_player->SetPlayRangeStart(m_player->GetCurrentFrame());
        else if (message == CAnimationControlsDlg::kOutFrameMessage)
            m_player->SetPlayRangeEnd(m_player->GetCurrentFrame());
        else
            m_player->SelectAllFrames();
        if (d) {
            d->FirstPlayFrame = m_player->GetFirstPlayFrame();
            d->LastPlayFrame = m_player->GetLastPlayFrame();
        }
        modified(true);
        UpdateSlider();
        PassOnWhileLeading(24);
        return 0;
    case CAnimationControlsDlg::kHalfSizeMessage:
    case CAnimationControlsDlg::kFullSizeMessage:
        m_magnification = message == CAnimationControlsDlg::kHalfSizeMessage ? 0.5 : 1.0;
        SizeToAnimation();
        LayOutFrame();
        return 0;
    case CAnimationControlsDlg::kSpeedMessage:
        if (value && d) {
            const double speed = *static_cast<const double*>(value);
            if (m_player->SetSpeed(speed)) {
                modified(d->AnimationSpeed != speed);
                d->AnimationSpeed = speed;
                PassOnWhileLeading(25);
            }
        }
        return 0;
    case CAnimationControlsDlg::kLoopDelayMessage:
        if (value && d) {
            const int pause = *static_cast<const int*>(value);
            m_player->SetLoopPause(pause);
            modified(d->LoopPause != pause);
            d->LoopPause = pause;
            PassOnWhileLeading(26);
        }
        return 0;
    default:
        break;
    }
    if (message == kRemoveFrameMessage) {
        RemoveCurrentFrame();
        return 0;
    }
    if (message == kRemoveFrameAndSaveMessage) {
        if (RemoveCurrentFrame())
            if (CAnimDoc* doc = GetAnimDoc())
                doc->OnSaveDocument(doc->GetPathName());
        return 0;
    }
    return plat::View::WindowProc(message, wParam, lParam);
}

bool CAnimView::HandleKey(int key)
{
    switch (key) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        plat::PostMessage(this, kRemoveFrameMessage);
        return true;
    case Qt::Key_Space:
    case Qt::Key_Pause:
    case Qt::Key_Clear:
        TogglePlay();
        return true;
    case Qt::Key_PageUp:
    case Qt::Key_Left:
    case Qt::Key_Down:
        GoToPreviousFrame();
        return true;
    case Qt::Key_PageDown:
    case Qt::Key_Up:
    case Qt::Key_Right:
        GoToNextFrame();
        return true;
    case Qt::Key_End:
        GoToLastFrame();
        return true;
    case Qt::Key_Home:
        GoToFirstFrame();
        return true;
    default:
        return false;
    }
}

void CAnimView::keyPressEvent(QKeyEvent* e)
{
    if (!HandleKey(e->key()))
        plat::View::keyPressEvent(e);
}

bool CAnimView::eventFilter(QObject* watched, QEvent* e)
{
    if (e->type() == QEvent::KeyPress && HandleKey(static_cast<QKeyEvent*>(e)->key()))
        return true;
    return plat::View::eventFilter(watched, e);
}
