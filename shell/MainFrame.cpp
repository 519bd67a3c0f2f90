/*
 * Builds the main window's menus, tool bar, read-outs dock and status bar, and steers commands,
 * redraws and the periodic update. Menu items, buttons and shortcuts lead to OnCommand, which asks
 * GetCommandState first and lets the active child window answer before the frame and the
 * application. A one-second timer drives OnTimer, which refreshes satellites, station position and
 * series and sends numbered hints to the open views. Create must run before the window is used,
 * and its steps depend on their order because they share one action map. UpdateCommandStates
 * brings the items up to date after a change.
 */
#include "shell/MainFrame.h"

#include "controls/ThemeHelper.h"
#include "controls/ThemedControls.h"
#include "documents/AutoProcessing.h"
#include "documents/Measurement.h"
#include "platform/base/Format.h"
#include "platform/gui/Dialog.h"
#include "platform/gui/Shell.h"
#include "processing/gui/ImageToolWindows.h"
#include "shell/CommandTarget.h"
#include "shell/FrameCommands.h"
#include "shell/MainMenu.h"
#include "shell/OstrelApp.h"
#include "shell/ReadoutsBar.h"
#include "shell/StationPosition.h"
#include "shell/ToolBarPictures.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QShortcut>
#include <QStatusBar>
#include <QThread>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVariant>

namespace {

// The tool bar's "Create from raw data" button and the commands of its menu
// (HRPT, AHRPT, DMSP).
constexpr int kCreateFromRawDropDown = 32963;
// The recent-file list's items take the sixteen identifiers from "Recent file" on.
constexpr int kRecentFileItems = 16;
constexpr int kCreateFromRawEntries[] = {32918, 32920, 32921};

// Dereferences without a check, so the application object has to exist before a frame method that
// needs it runs, and has to outlive the frame's last use of it.
COstrelApp& App()
{
    return *GetOstrelApp();
}

} // namespace

// Sets up only the theme helper and the monitor fit. Bars, menus, panes and the timer come from
// Create, which can report failure.
CMainFrame::CMainFrame() : m_themeHelper(std::make_unique<CXThemeHelper>())
{
    setObjectName("CMainFrame");
    m_monitorFit.Attach(this);
}

CMainFrame::~CMainFrame()
{
    // The event filter and the override cursor belong to the whole application, so they are taken
    // back here in case help mode is still on; the cursor would otherwise outlast the window.
    LeaveContextHelpMode();
    // Withdraws the frame as the documents' counter before it goes, so that a document destroyed
    // later does not report to a dead object.
    SetDocumentCounter(nullptr);
    plat::KillTimer(this, kTimerId);
    // Closing the child windows below activates others: the tool windows
    // must not hear of views that are going away.
    if (MdiArea())
        disconnect(MdiArea(), &QMdiArea::subWindowActivated, this, nullptr);
    // Released by hand while the frame is still a complete CMainFrame; the base class deletes its
    // child widgets only after this destructor and the members' own have finished.
    m_imageTools.reset();
    m_profiler.reset();
}

// Returns false only when there is no tool bar. The menus come before the tool bar, whose
// drop-down borrows their actions, and the timer starts near the end, when the panes and bars it
// writes to exist.
bool CMainFrame::Create()
{
    setWindowTitle(QString::fromUtf8(kAppTitle));
    setAttribute(Qt::WA_DontShowOnScreen, false);
    MdiArea()->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    MdiArea()->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowTabbedDocks);
    setMinimumSize(kMinWidth, kMinHeight);
    setAcceptDrops(true);

    // The tool windows report through this callback when the key is shown or hidden, which keeps
    // the stored flag and the check mark of the menu item in step with the window.
    m_imageTools = std::make_unique<CImageToolWindows>(this, [this](bool on) {
        App().m_paletteKeyVisible = on ? 1 : 0;
        UpdateCommandStates();
    });
    // Each change of child window refreshes the tool windows first and then swaps the menu bar.
    // The destructor cuts this connection before child windows start to close.
    connect(MdiArea(), &QMdiArea::subWindowActivated, this, [this] {
        UpdateToolWindows(true);
        UpdateMenuBar();
    });

    // Both menus are made once; the bar shows the one of the active window's
    // document type, and every item's state is kept current either way.
    m_mainMenus = BuildMenus(menuBar(), MainMenuTable(), &m_actions);
    m_imageMenus = BuildMenus(menuBar(), ImageMenuTable(), &m_actions);
    m_animationMenus = BuildMenus(menuBar(), AnimationMenuTable(), &m_actions);
    for (QMenu* menu : m_mainMenus)
        menuBar()->addMenu(menu);
    // Has to name the menus that are on the bar now, because UpdateMenuBar takes off the menus of
    // this number before it adds others.
    m_menuResource = kMainMenuResource;
    // Runs before CreateToolBar, which puts its buttons into the same map and connects them
    // itself. In the opposite order a button would call OnCommand twice for one click, and a
    // toggle would cancel itself.
    for (auto& [id, action] : m_actions) {
        const int commandId = id;
        connect(action, &QAction::triggered, this, [this, commandId] { OnCommand(commandId); });
    }
    // The search is recursive, so sub-menus refresh the states on opening too. The tool bar's
    // drop-down menu is a child of the frame, not of the bar, and is connected in CreateToolBar.
    for (QMenu* menu : menuBar()->findChildren<QMenu*>())
        connect(menu, &QMenu::aboutToShow, this, [this] { UpdateCommandStates(); });
    for (const std::vector<QMenu*>* menus : {&m_mainMenus, &m_imageMenus, &m_animationMenus})
        for (QMenu* menu : *menus)
            if (menu->title() == QStringLiteral("&Window"))
                connect(menu, &QMenu::aboutToShow, this, [this, menu] { FillWindowList(menu); });

    CreateToolBar();
    if (!m_toolBar)
        return false;

    m_readoutsBar = new CReadoutsDialogBar();
    m_readoutsDock = new QDockWidget(QStringLiteral("Read-outs"), this);
    m_readoutsDock->setObjectName("Read-outs");
    m_readoutsDock->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    m_readoutsDock->setWidget(m_readoutsBar);
    addDockWidget(Qt::RightDockWidgetArea, m_readoutsDock);
    m_readoutsBar->InitialiseBar();

    SetStationPositionText(std::string());
    ResetReadoutsBar();

    CreateStatusBar();
    AddAccelerators();

    // Zeroed before the frame registers as counter, so that no document reported afterwards is
    // lost from the count.
    m_documentCount = 0;
    SetDocumentCounter(this);
    m_seconds = 0;
    m_inTick = 0;
    // One tick a second: OnTimer counts ticks, so the application's update interval is in seconds.
    // m_timer is set only when the timer really started.
    if (plat::SetTimer(this, kTimerId, 1000))
        m_timer = kTimerId;
    UpdateCommandStates();
    return true;
}

// Makes the buttons from a table of command numbers in which 0 stands for a separator. The buttons
// are actions of their own, apart from those of the menus, with the texts looked up by the same
// number.
void CMainFrame::CreateToolBar()
{
    m_toolBar = new CThemedToolBar(QStringLiteral("Zelk tool bar"), this);
    addToolBar(m_toolBar);
    m_toolBar->setObjectName("Zelk tool bar");
    m_toolBar->setIconSize(QSize(20, 19));
    m_toolBar->setAllowedAreas(Qt::AllToolBarAreas);
    for (int id : ToolBarTable()) {
        if (id == 0) {
            m_toolBar->addSeparator();
            continue;
        }
        QAction* a = m_toolBar->addAction(ToolBarIcon(id), QString::fromStdString(CommandToolTip(id)));
        // The click filter of the context help mode reads the command number back from here.
        a->setData(id);
        a->setToolTip(QString::fromStdString(CommandToolTip(id)));
        a->setStatusTip(QString::fromStdString(CommandPrompt(id)));
        if (id == kCreateFromRawDropDown) {
            // The button only opens its menu of the three raw-data commands,
            // which keep their own states there.
            auto* menu = new QMenu(this);
            // These are the menus' own actions, not copies, so their enabled state and their
            // triggering come along. A command without an action is left out.
            for (int entry : kCreateFromRawEntries)
                if (QAction* command = ActionFor(entry))
                    menu->addAction(command);
            connect(menu, &QMenu::aboutToShow, this, [this] { UpdateCommandStates(); });
            a->setMenu(menu);
            // With InstantPopup a press opens the menu at once. The button's own action is not
            // connected to OnCommand, so there is nothing else for it to do.
            if (auto* button = qobject_cast<QToolButton*>(m_toolBar->widgetForAction(a)))
                button->setPopupMode(QToolButton::InstantPopup);
        } else {
            connect(a, &QAction::triggered, this, [this, id] { OnCommand(id); });
        }
        // Puts the button among the actions that UpdateCommandStates walks, so that it is greyed
        // and checked together with the menu items.
        m_actions.emplace(id, a);
    }
}

// The message pane takes the spare width and is an ordinary widget, which Qt hides behind a
// temporary message. The other panes are permanent ones and stay visible meanwhile.
void CMainFrame::CreateStatusBar()
{
    QStatusBar* bar = statusBar();
    bar->setSizeGripEnabled(true);
    m_messagePane = new QLabel(bar);
    m_messagePane->setToolTip("Help on the selected item");
    bar->addWidget(m_messagePane, 1);

    m_progressPane = new QProgressBar(bar);
    m_progressPane->setFixedWidth(195);
    m_progressPane->setTextVisible(false);
    m_progressPane->setRange(0, kProgressRange);
    m_progressPane->setValue(0);
    m_progressPane->setToolTip("Progress of the current operation");
    bar->addPermanentWidget(m_progressPane);

    m_autoUpdatePane = new QLabel(bar);
    // The widths are the least a pane takes; fonts wider than the
    // designed ones make a pane grow rather than cut its text.
    m_autoUpdatePane->setMinimumWidth(90);
    m_autoUpdatePane->setToolTip("Automatic update state");
    bar->addPermanentWidget(m_autoUpdatePane);

    m_updatePane = new QProgressBar(bar);
    m_updatePane->setFixedWidth(36);
    m_updatePane->setTextVisible(false);
    // Only a starting range: SetUpdateProgress sets the range anew with each call.
    m_updatePane->setRange(0, 59);
    m_updatePane->setValue(0);
    m_updatePane->setToolTip("Automatic update activity");
    bar->addPermanentWidget(m_updatePane);

    m_securityPane = new QLabel(bar);
    m_securityPane->setMinimumWidth(50);
    m_securityPane->setToolTip("Security state");
    bar->addPermanentWidget(m_securityPane);

    // Pane texts in the button-text colour of the palette.
    for (QLabel* l : {m_messagePane, m_autoUpdatePane, m_securityPane})
        l->setForegroundRole(QPalette::ButtonText);
    m_messagePane->setText(QString::fromStdString(m_idleText));
}

void CMainFrame::AddAccelerators()
{
    for (const TAccelerator& a : AcceleratorTable()) {
        // A QShortcut stands apart from the menu action and does not grey with it, so the lambda
        // asks for the command's state at the moment the keys are pressed.
        auto* shortcut = new QShortcut(QKeySequence(QString::fromLatin1(a.keys)), this);
        const int id = a.id;
        connect(shortcut, &QShortcut::activated, this, [this, id] {
            bool enabled = false, checked = false;
            GetCommandState(id, &enabled, &checked);
            if (enabled)
                OnCommand(id);
        });
    }
}

// Null for a number without an action, which callers have to test, as the drop-down menu in
// CreateToolBar does.
QAction* CMainFrame::ActionFor(int id)
{
    auto it = m_actions.find(id);
    return it == m_actions.end() ? nullptr : it->second;
}

// Panes are numbered from the left in the order CreateStatusBar adds them. 1 and 3 are progress
// bars, so they give an empty string like an unknown number.
std::string CMainFrame::GetPaneText(int pane) const
{
    switch (pane) {
    case 0:
        return m_messagePane ? m_messagePane->text().toStdString() : std::string();
    case 2:
        return m_autoUpdatePane ? m_autoUpdatePane->text().toStdString() : std::string();
    case 4:
        return m_securityPane ? m_securityPane->text().toStdString() : std::string();
    default:
        return std::string();
    }
}

// ------------------------------------------------------------------ messages

void CMainFrame::ShowStatusMessage(const std::string& text, bool hold, bool release)
{
    // The release comes before the test below, so one call can end a hold and show its own text.
    // While a message is held, a call with "B" and no release changes nothing; with release it
    // shows "B".
    if (release && m_heldMessage)
        m_heldMessage = 0;
    if (!m_heldMessage) {
        if (m_messagePane) {
            // A status tip shown by Qt covers the pane, so it is cleared or the new text would
            // stay hidden.
            statusBar()->clearMessage();
            m_messagePane->setText(QString::fromStdString(text));
            // Painted at once, because callers often go on with long work and return to the event
            // loop only after it.
            m_messagePane->repaint();
        }
        // Reached only when the text was shown, so a second hold cannot take the place of the
        // first without a release.
        if (hold)
            m_heldMessage = 1;
    }
}

// Goes back to the idle text. Without release a held message stays where it is.
void CMainFrame::SetStatusMessage(bool release)
{
    ShowStatusMessage(m_idleText, false, release);
}

// Expects a fraction from 0 to 1 and cuts it to whole steps: 0.5 gives half of kProgressRange, and
// 1.2 is clamped to the full bar. The repaint is immediate because the caller is usually in the
// middle of the work being measured.
void CMainFrame::SetProgress(double fraction)
{
    if (!m_progressPane)
        return;
    const int p = static_cast<int>(fraction * kProgressRange);
    m_progressPane->setRange(0, kProgressRange);
    m_progressPane->setValue(std::clamp(p, 0, kProgressRange));
    m_progressPane->repaint();
}

void CMainFrame::SetUpdateProgress(int position, int range)
{
    if (!m_updatePane)
        return;
    // Qt shows a bar with the range 0 to 0 as a moving busy sign. An interval of one second makes
    // OnTimer pass a range of 0, which is raised to 1 here.
    m_updatePane->setRange(0, std::max(range, 1));
    m_updatePane->setValue(std::clamp(position, 0, std::max(range, 1)));
    m_updatePane->repaint();
}

// Sends one hint to the views of every open document, whatever its type. The text stands on the
// status line during the redraw and the idle text follows; an empty text leaves the status line
// alone.
void CMainFrame::UpdateAllDocuments(intptr_t hint, const std::string& text)
{
    if (!text.empty())
        ShowStatusMessage(text);
    for (const auto& t : App().GetDocManager().GetTemplates())
        for (plat::Document* d : t->GetDocuments())
            d->UpdateAllViews(nullptr, hint, nullptr);
    // Does not release, so a message held from before the redraw is still there after it.
    if (!text.empty())
        SetStatusMessage(false);
}

void CMainFrame::UpdateAllAnimationViews(intptr_t hint)
{
    // Animation documents come from the template of ".qam" files.
    for (const auto& t : App().GetDocManager().GetTemplates())
        if (t->GetExtension() == ".qam")
            for (plat::Document* d : t->GetDocuments())
                d->UpdateAllViews(nullptr, hint, nullptr);
}

// ------------------------------------------------------------------ station

bool CMainFrame::ObtainStationPosition(bool force, bool* moved)
{
    // Cleared before the first return, so the caller's flag is right on each path out.
    if (moved)
        *moved = false;
    COstrelApp& app = App();
    // Unless forced, the position is read only when its automatic update is switched on. Otherwise
    // neither the obtained position nor the one in use is touched.
    if (!force && !app.m_autoUpdateStationPosition)
        return false;
    std::string text;
    const bool valid = app.GetStationPositionText(&text);
    // Has to come before the validity test that follows, since it parses the text and writes
    // latitude and longitude into m_stationObtained.
    SetStationPositionText(text);
    // A text that holds no position is no valid position either.
    app.m_stationObtained.enabled = valid && app.m_stationObtained.HasPosition();
    CStationPoint& obtained = app.m_stationObtained;
    CStationPoint& inUse = app.m_stationInUse;
    if (obtained.enabled) {
        // The last position obtained is the one that serves when the file
        // later gives none.
        app.m_heldLatitude = obtained.latitude;
        app.m_heldLongitude = obtained.longitude;
        // The first position after a time without one counts as a change in any case; the distance
        // is asked only when a position is already in use.
        bool changed = true;
        if (inUse.enabled) {
            CDistance distance;
            distance.SetFromPoints(inUse.latitude, inUse.longitude, obtained.latitude, obtained.longitude);
            // The comparison is with the position in use, not with the last one obtained, so small
            // steps add up. Steps of 0.4 in one direction give 0.4, 0.8 and then 1.2, and the
            // third one moves the station.
            changed = distance.GetValue(0) > 1.0;
        }
        if (changed) {
            inUse = obtained;
            if (moved)
                *moved = true;
        }
        return true;
    }
    // Losing the position is reported as a move once: the copy also carries over the disabled
    // flag, so the next call finds nothing in use. The result is false here although moved may be
    // true.
    if (inUse.enabled) {
        inUse = obtained;
        if (moved)
            *moved = true;
    }
    return false;
}

// Stores what the text says and shows it as read-out 1, even when it holds no position. It can
// only clear the enabled flag; ObtainStationPosition is what sets it.
void CMainFrame::SetStationPositionText(const std::string& text)
{
    COstrelApp& app = App();
    // Starting values outside the range of real latitudes and longitudes, so that a text which
    // fills in neither cannot pass for a place.
    double lat = 400.0, lon = -400.0;
    if (!ParseStationPositionText(text, &lat, &lon))
        app.m_stationObtained.enabled = false;
    app.m_stationObtained.latitude = lat;
    app.m_stationObtained.longitude = lon;
    if (m_readoutsBar)
        m_readoutsBar->SetReadout(1, text);
}

// ------------------------------------------------------------------ panes

namespace {
// A static inside the function is made on first use, so the factory can be set before there is a
// frame and regardless of the order in which other statics are initialised.
CMainFrame::ProfilerFactory& ProfilerFactoryRef()
{
    static CMainFrame::ProfilerFactory factory;
    return factory;
}
} // namespace

// Takes effect when ShowProfiler next needs to make a profiler. One that was already made is kept.
void CMainFrame::SetProfilerFactory(ProfilerFactory factory)
{
    ProfilerFactoryRef() = std::move(factory);
}

// An open profiler is closed and the view argument is then not looked at. Otherwise the given
// view, or the active one for null, drops its profile; a view that has none to offer is passed
// over.
void CMainFrame::RemoveProfile(plat::View* view)
{
    if (m_profiler && m_profiler->IsOpen()) {
        m_profiler->DetachAndClose(true);
        return;
    }
    if (auto* target = dynamic_cast<IProfileView*>(view ? view : GetActiveView()))
        target->RemoveProfile();
}

// Works for image views only. The profiler is made on first use and kept for later calls; if the
// factory is unset or returns nothing, the next call tries again.
void CMainFrame::ShowProfiler()
{
    plat::View* view = GetActiveView();
    if (!dynamic_cast<IProfileView*>(view))
        return;
    if (!m_profiler) {
        if (!ProfilerFactoryRef())
            return;
        m_profiler = ProfilerFactoryRef()(this);
        if (!m_profiler)
            return;
    }
    m_profiler->Show(view);
}

void CMainFrame::RefreshProfiler(int x, int y)
{
    if (m_profiler && m_profiler->IsOpen())
        m_profiler->Refresh(x, y);
}

void CMainFrame::UpdateProfile()
{
    if (m_profiler && m_profiler->IsOpen())
        m_profiler->Update(GetActiveView());
}

// While updating is suspended, the tool bar and the read-outs are disabled and the pane says off,
// although the user's setting itself is unchanged. The closing call refreshes the command states
// as well.
void CMainFrame::UpdateAutoUpdatePane()
{
    COstrelApp& app = App();
    const bool suspended = app.IsAutoUpdateSuspended();
    if (m_toolBar) {
        m_toolBar->setEnabled(!suspended);
        m_toolBar->repaint();
    }
    if (m_readoutsBar) {
        m_readoutsBar->setEnabled(!suspended);
        m_readoutsBar->repaint();
    }
    const bool on = app.m_autoUpdate && !suspended;
    if (m_autoUpdatePane)
        m_autoUpdatePane->setText(on ? "Auto update on" : "Auto update off");
    if (on)
        SetUpdateProgress(m_seconds, 59);
    else
        SetUpdateProgress(0, 59);
    statusBar()->repaint();
    UpdateCommandStates();
}

void CMainFrame::UpdateSecurityPane()
{
    if (m_securityPane) {
        m_securityPane->setText(App().IsLocked() ? "Locked" : "Unlocked");
        m_securityPane->repaint();
    }
    // Many answers of GetCommandState depend on the lock, so the items have to be greyed or freed
    // anew when it changes.
    UpdateCommandStates();
}

void CMainFrame::ResetReadoutsBar()
{
    if (m_readoutsBar)
        m_readoutsBar->ResetReadouts();
}

// ------------------------------------------------------------------ timer

void CMainFrame::OnTimer(uintptr_t id)
{
    // The work below can let events through, and a tick that arrives meanwhile is dropped here.
    // Dropped ticks are not counted, so the interval stretches by the time the update takes.
    if (id != kTimerId || m_inTick)
        return;
    COstrelApp& app = App();
    const bool busy = app.GetDocManager().FindBusyDocument() != nullptr;
    m_inTick = 1;
    const int interval = app.m_updateInterval;
    // Nothing is read again under a document's running save or open.
    const bool suspended = app.IsAutoUpdateSuspended() || busy;
    // Shown before the count goes up: with an interval of 60 the bar runs from 0 to 59 over a
    // range of 59 and is full on the last tick.
    if (app.m_autoUpdate && !suspended)
        SetUpdateProgress(m_seconds, interval - 1);
    ++m_seconds;
    if (m_seconds >= interval) {
        // The count starts again even when updating is suspended. With an interval of 60, an
        // update that falls into a suspension is skipped, and the next chance comes 60 ticks
        // later.
        m_seconds = 0;
        if (!suspended) {
            // Satellites another program changed are taken in.
            app.RefreshSatellites();
            bool moved = false;
            ObtainStationPosition(false, &moved);
            // Nothing takes this text away directly. The redraw with hint 5 or 3 below always
            // follows and ends with the idle text.
            ShowStatusMessage("Updating default series...");
            bool reloaded = false;
            app.LoadDefaultSeries(true, &reloaded);
            const std::string text =
                moved ? "Updating documents with latest station position..." : "Redrawing all documents...";
            // A reload of the default series redraws everything with hint 2, so the redraw with
            // hint 1 for a moved station is then left out. Hint 27, the one also sent after
            // windows are tiled, follows a move in either case.
            if (reloaded)
                UpdateAllDocuments(2, text);
            if (moved) {
                if (app.m_autoStation && !reloaded)
                    UpdateAllDocuments(1, text);
                UpdateAllDocuments(27, text);
            }
            if (app.m_lightningEnabled)
                UpdateAllDocuments(5, "Updating series and lightning...");
            else
                UpdateAllDocuments(3, "Updating series...");
            if (app.m_autoUpdate)
                app.GetAutoProcessing().UpdateDocuments();
        }
    }
    // Lets ticks in again, and so has to stay the last step of the update.
    m_inTick = 0;
}

// Timer messages end here, whatever their number, and do not reach the base class. OnTimer itself
// ignores numbers other than the frame's own.
plat::LRESULT CMainFrame::WindowProc(uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam)
{
    if (message == plat::WM_TIMER) {
        OnTimer(wParam);
        return 0;
    }
    return MDIFrame::WindowProc(message, wParam, lParam);
}

// ------------------------------------------------------------------ events

bool CMainFrame::event(QEvent* e)
{
    // A held message stays put while menus are browsed.
    if (e->type() == QEvent::StatusTip && m_heldMessage)
        return true;
    // A window given back its place at start-up may never be resized while
    // visible: the documents opened next are fitted to what is seen now.
    if (e->type() == QEvent::WindowActivate && isVisible() && !isMinimized())
        m_mdiClientRect = plat::GetClientRect(MdiArea());
    return MDIFrame::event(e);
}

namespace {

// The local files a drag carries; empty when it carries anything else.
std::vector<std::string> DroppedFiles(const QMimeData* data)
{
    std::vector<std::string> files;
    if (!data || !data->hasUrls())
        return files;
    for (const QUrl& url : data->urls()) {
        // One address that is not a local file voids the whole drag: two files and a web link
        // together give an empty list, so nothing is opened.
        if (!url.isLocalFile())
            return {};
        files.push_back(url.toLocalFile().toStdString());
    }
    return files;
}

} // namespace

// Uses the same test as dropEvent, so the pointer promises a drop only where one will be taken.
void CMainFrame::dragEnterEvent(QDragEnterEvent* e)
{
    if (!DroppedFiles(e->mimeData()).empty())
        e->acceptProposedAction();
}

void CMainFrame::dropEvent(QDropEvent* e)
{
    const std::vector<std::string> files = DroppedFiles(e->mimeData());
    if (files.empty())
        return;
    e->acceptProposedAction();
    // The files may come from another program's window, so the frame comes to the front before
    // documents open.
    activateWindow();
    for (const std::string& path : files)
        App().OpenShellDocument(path);
}

void CMainFrame::resizeEvent(QResizeEvent* e)
{
    MDIFrame::resizeEvent(e);
    // A hidden or minimised window has no useful client area, so the last one seen is kept for
    // GetMDIClientRect.
    if (isVisible() && !isMinimized())
        m_mdiClientRect = plat::GetClientRect(MdiArea());
}

// Widens a rectangle that is too small while the side opposite the dragged one stays put. With a
// minimum width of 500, for example, 700 to 900 becomes 400 to 900 when the left edge is dragged
// and 700 to 1200 otherwise.
void CMainFrame::ApplyMinimumSize(int edge, plat::WinRect* rect)
{
    if (!rect)
        return;
    if (rect->Width() < kMinWidth) {
        if (edge == CMonitorFit::Left)
            rect->left = rect->right - kMinWidth;
        else
            rect->right = rect->left + kMinWidth;
    }
    if (rect->Height() < kMinHeight) {
        if (edge == CMonitorFit::Top)
            rect->top = rect->bottom - kMinHeight;
        else
            rect->bottom = rect->top + kMinHeight;
    }
}

// Gives the area remembered from the last time the window was visible, not a fresh measurement, so
// it still answers while the window is minimised.
bool CMainFrame::GetMDIClientRect(plat::WinRect* rect, bool toScreen) const
{
    if (!rect)
        return false;
    *rect = m_mdiClientRect;
    return toScreen ? MDIClientToScreen(rect) : true;
}

// Child windows live in the MDI area's viewport, so that is the client whose
// coordinates they use.
bool CMainFrame::MDIClientToScreen(plat::WinRect* rect) const
{
    if (!rect || !MdiArea())
        return false;
    // Both corners are mapped before the rectangle is overwritten, since it is input and output at
    // once.
    const QPoint tl = MdiArea()->viewport()->mapToGlobal(QPoint(rect->left, rect->top));
    const QPoint br = MdiArea()->viewport()->mapToGlobal(QPoint(rect->right, rect->bottom));
    *rect = {tl.x(), tl.y(), br.x(), br.y()};
    return true;
}

bool CMainFrame::ScreenToMDIClient(plat::WinRect* rect) const
{
    if (!rect || !MdiArea())
        return false;
    const QPoint tl = MdiArea()->viewport()->mapFromGlobal(QPoint(rect->left, rect->top));
    const QPoint br = MdiArea()->viewport()->mapFromGlobal(QPoint(rect->right, rect->bottom));
    *rect = {tl.x(), tl.y(), br.x(), br.y()};
    return true;
}

// An ignored close event leaves the window open, so a refusal by OnClose at any step keeps the
// program running.
void CMainFrame::closeEvent(QCloseEvent* e)
{
    if (OnClose())
        e->accept();
    else
        e->ignore();
}

// Asks, shuts the tool windows, saves layout and settings and then closes the documents. True
// means that all documents are gone and the window may close; each false return leaves the program
// running.
bool CMainFrame::OnClose()
{
    COstrelApp& app = App();
    // A document whose save or open serves events meanwhile would be freed under its work: the
    // user hears why; a close of the session waits for the work to end (it is tried again from the
    // main loop).
    if (const plat::Document* busy = app.GetDocManager().FindBusyDocument()) {
        if (!app.m_closePending)
            plat::MessageBox(this,
                             "You cannot close Zelk while " + busy->GetDocumentName() + " is " +
                                 busy->GetBusyText() + ".",
                             std::string(), plat::MB_OK | plat::MB_ICONEXCLAMATION);
        return false;
    }
    // With a close pending, neither the lock nor the question stands in the way; only a busy
    // document or a cancelled save can still stop it.
    if (!app.m_closePending) {
        if (app.IsLocked()) {
            plat::MessageBox(this, "You cannot close Zelk while it is locked.", std::string(),
                             plat::MB_OK | plat::MB_ICONEXCLAMATION);
            return false;
        }
        // Suspended before the question opens, because the message box serves events and a tick
        // could start an update behind it. A "no" resumes updating, and a "yes" leaves it
        // suspended while the documents close.
        app.SuspendAutoUpdate();
        if (plat::MessageBox(this, "Are you sure you want to close Zelk?", std::string(),
                             plat::MB_YESNO | plat::MB_ICONQUESTION) != plat::IDYES) {
            app.ResumeAutoUpdate();
            return false;
        }
    }
    // Stopped before windows begin to close, so that no tick redraws documents that are on their
    // way out.
    plat::KillTimer(this, kTimerId);
    m_timer = 0;
    if (m_imageTools)
        m_imageTools->CloseKey();
    if (m_profiler && m_profiler->IsOpen())
        m_profiler->DetachAndClose(false);
    if (m_imageTools)
        m_imageTools->CloseEnhance();
    // Saved while the document windows are still open, and before the step that can be cancelled.
    // Layout and settings therefore stay saved even when the user cancels afterwards.
    app.SaveWindowLayout();
    app.m_firstRun = 0;
    app.SaveSettingsAndReport();
    if (!app.GetDocManager().CloseAllDocuments(true)) {
        // A document's save question was cancelled: the program keeps running,
        // so it must keep updating as before.
        if (plat::SetTimer(this, kTimerId, 1000))
            m_timer = kTimerId;
        // The cancelled attempt is over, so the next close has to pass the lock and the question
        // again.
        app.m_closePending = 0;
        app.ResumeAutoUpdate();
        return false;
    }
    return true;
}

// ------------------------------------------------------------------ commands

void CMainFrame::ToggleDisplay(int* flag, intptr_t hint)
{
    *flag = *flag ? 0 : 1;
    // The hint says which display was switched: OnCommand passes 13 for the overlays up to 19 for
    // lightning. The flag is flipped first, so a view that reads it while redrawing finds the new
    // value.
    UpdateAllDocuments(hint, "Redrawing all documents...");
    UpdateCommandStates();
}

// The modes are 2 pan, 3 magnify, 1000 overlay adjustment, 1001 profile and 1002 cursor. With
// toggle, choosing the current mode again goes back to panning: 1001 chosen in mode 1001 gives 2.
void CMainFrame::SetMouseMode(int mode, bool toggle)
{
    COstrelApp& app = App();
    const int previous = app.m_mouseMode;
    if (toggle && mode == previous)
        mode = 2;
    // Only an image view takes part: an animation has no modes of its own.
    plat::View* active = GetActiveView();
    auto* view = dynamic_cast<IProfileView*>(active) ? dynamic_cast<IReadoutView*>(active) : nullptr;
    // Adjusting overlays and drawing profiles need an image with navigation; without it the mode
    // falls back to panning.
    if (view && (mode == 1000 || mode == 1001) && !view->IsImageNavigated())
        mode = 2;
    app.m_mouseMode = mode;
    UpdateAllDocuments(12, std::string());
    // Compared after the fall-backs above. Asking for 1000 on an image without navigation while
    // panning ends as 2, equal to the previous mode, so the redraw and the read-out refresh are
    // spared.
    if (mode != previous) {
        // The overlays are drawn differently while being adjusted.
        if (previous == 1000 || mode == 1000)
            UpdateAllDocuments(1, "Redrawing all documents...");
        // Leaving cursor mode returns the read-outs to the captured mouse position, and entering
        // it ties them to the cursor point. The view is null for animations, which skip both.
        if (view && previous == 1002)
            view->RefreshReadouts(IReadoutView::Point::CapturedMouse);
        else if (view && mode == 1002)
            view->RefreshReadouts(IReadoutView::Point::CursorPoint);
    }
    UpdateCommandStates();
}

void CMainFrame::ResetMouseModeIfNoDocuments()
{
    // The toggle flag does no harm here, since mode 2 toggles to itself.
    if (m_documentCount == 0)
        SetMouseMode(2, true);
}

// ------------------------------------------------------------------ open documents

void CMainFrame::OnDocumentCreated()
{
    // Documents made by a worker are counted on the window's thread, in order.
    if (QThread::currentThread() != thread()) {
        // Posts the same call to the window's own thread, where the count is changed without a
        // lock. Having the frame as context object means Qt drops the call if the frame is
        // destroyed first.
        QMetaObject::invokeMethod(
            this, [this] { OnDocumentCreated(); }, Qt::QueuedConnection);
        return;
    }
    ++m_documentCount;
    m_readoutView = nullptr;
}

void CMainFrame::OnDocumentDestroyed()
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this] { OnDocumentDestroyed(); }, Qt::QueuedConnection);
        return;
    }
    // Never goes below zero, even if a document is reported gone that was not counted.
    if (m_documentCount > 0)
        --m_documentCount;
    // The clearing below is for the last document only. While others remain, the tool windows
    // follow the active window through UpdateToolWindows.
    if (m_documentCount > 0)
        return;
    ClearViewReadouts();
    ClearReadouts();
    if (m_imageTools) {
        m_imageTools->CloseEnhance();
        m_imageTools->CloseKey();
    }
    // The image may already be gone: the profiler leaves it alone.
    if (m_profiler && m_profiler->IsOpen())
        m_profiler->DetachAndClose(false);
}

// ------------------------------------------------------------------ read-outs

void CMainFrame::SetReadout(int number, const std::string& text)
{
    // Does nothing until Create has made the bar.
    if (m_readoutsBar)
        m_readoutsBar->SetReadout(number, text);
}

void CMainFrame::UpdateReadouts(bool refresh)
{
    // A view that offers read-outs fills them itself. Without refresh, or with no such view
    // active, all values of the view are cleared instead.
    if (auto* view = refresh ? dynamic_cast<IReadoutView*>(GetActiveView()) : nullptr) {
        view->RefreshReadouts(IReadoutView::Point::CursorPointInCursorMode);
        return;
    }
    ClearViewReadouts();
    ClearReadouts();
}

void CMainFrame::ClearViewReadouts()
{
    m_readoutView = nullptr;
    ResetReadoutsBar();
    SetImageSizeReadout(std::string());
    SetMagnificationReadout(std::string());
}

// Leaves out 1, the station position, and 5, distance and bearing, which do not go with the other
// values. Magnification, 6, and image size, 7, are emptied by ClearViewReadouts.
void CMainFrame::ClearReadouts()
{
    for (int number : {3, 2, 4, 8, 9, 10, 11, 12, 13, 14, 15, 16})
        SetReadout(number, std::string());
}

void CMainFrame::SetReadoutSource(bool rgb, bool enable, plat::View* view)
{
    if (!m_readoutsBar)
        return;
    // A null view means the active one. If it is neither an image nor an animation source, the
    // second cast yields null and the bar is given no source.
    plat::View* source = view ? view : GetActiveView();
    if (auto* image = dynamic_cast<CPlaneView*>(source))
        m_readoutsBar->SetReadoutSource(rgb, enable, image);
    else
        m_readoutsBar->SetReadoutSource(rgb, enable, dynamic_cast<CAnimationPlaneSource*>(source));
}

// This method and those that follow each tie one kind of value to its number on the bar.
// ClearReadouts and ClearViewReadouts use the same numbers, so a renumbering has to change them
// too.
void CMainFrame::SetCursorPositionReadout(const std::string& text)
{
    SetReadout(2, text);
}
void CMainFrame::SetPixelPositionReadout(const std::string& text)
{
    SetReadout(3, text);
}
void CMainFrame::SetSunAnglesReadout(const std::string& text)
{
    SetReadout(4, text);
}
void CMainFrame::SetDistanceBearingReadout(const std::string& text)
{
    SetReadout(5, text);
}
void CMainFrame::SetMagnificationReadout(const std::string& text)
{
    SetReadout(6, text);
}
void CMainFrame::SetImageSizeReadout(const std::string& text)
{
    SetReadout(7, text);
}
void CMainFrame::SetPlaneReadout1(const std::string& text)
{
    SetReadout(8, text);
}
void CMainFrame::SetPlaneReadout2(const std::string& text)
{
    SetReadout(9, text);
}
void CMainFrame::SetProductReadout(const std::string& text)
{
    SetReadout(10, text);
}
void CMainFrame::SetInterpretationGuideReadout(const std::string& text)
{
    SetReadout(11, text);
}
void CMainFrame::SetRedFormulaReadout(const std::string& text)
{
    SetReadout(12, text);
}
void CMainFrame::SetGreenFormulaReadout(const std::string& text)
{
    SetReadout(13, text);
}
void CMainFrame::SetBlueFormulaReadout(const std::string& text)
{
    SetReadout(14, text);
}
void CMainFrame::SetProductFormulaReadout(const std::string& text)
{
    SetReadout(15, text);
}
void CMainFrame::SetLightningReadout(const std::string& text)
{
    SetReadout(16, text);
}

// ------------------------------------------------------------------ tool windows

void CMainFrame::UpdateToolWindows(bool sameCheck)
{
    plat::View* view = GetActiveView();
    // A view without a document does not count as an image, which avoids tying the profiler to a
    // view that has nothing to measure.
    const bool imageView = dynamic_cast<IProfileView*>(view) && view->GetDocument();
    // The profiler serves images only, so it closes when an animation or no window at all becomes
    // active.
    if (m_profiler && m_profiler->IsOpen() && !imageView)
        m_profiler->DetachAndClose(true);
    if (m_imageTools)
        m_imageTools->OnActiveViewChanged(view, App().m_paletteKeyVisible != 0, sameCheck);
}

void CMainFrame::ShowKeyWindow()
{
    if (m_imageTools)
        m_imageTools->ShowKey(GetActiveView());
}

void CMainFrame::CloseKeyWindow()
{
    if (m_imageTools)
        m_imageTools->CloseKey();
}

void CMainFrame::OnHelp()
{
    const std::string& path = App().GetHelpFilePath();
    // Tested first, so that a missing file gets a message of its own instead of the opener's
    // general failure.
    if (!QFileInfo::exists(QString::fromStdString(path))) {
        plat::MessageBox(this, "The help file " + path + " could not be found.", std::string(),
                         plat::MB_OK | plat::MB_ICONEXCLAMATION);
        return;
    }
    // Without a desktop's opener, or with one that finds no browser, nothing would appear and
    // only the terminal would say why: the window says it, and where the page lies.
    const auto cannotShow = [this, path](const std::string& reason) {
        plat::MessageBox(this,
                         "The help could not be shown: " + reason +
                             ".\n\nThe help is the page " + path + "; open it in a web browser.",
                         std::string(), plat::MB_OK | plat::MB_ICONEXCLAMATION);
    };
    // The callback captured its own copy of the path, so it can report correctly whenever it is
    // called.
    plat::ShowOnDesktop(this, path, "no program to open web pages was found (xdg-open is not installed)",
                        cannotShow);
}

// Starts the mode in which the next click on an item asks for help instead of running it. The flag
// prevents a second entry, which would stack a second override cursor that a single leave could
// not remove.
void CMainFrame::EnterContextHelpMode()
{
    if (m_contextHelp)
        return;
    m_contextHelp = true;
    // -1 means that no press has been seen yet. The button release that chose this very command
    // may still arrive, and must not be taken for the user's pick.
    m_contextHelpItem = -1;
    QApplication::setOverrideCursor(Qt::WhatsThisCursor);
    // Installed on the application object, so that clicks in all its windows and menus pass
    // through eventFilter.
    qApp->installEventFilter(this);
}

// The flag allows one restore for each entry, so the cursor stack stays balanced; the destructor
// can therefore call this at any time.
void CMainFrame::LeaveContextHelpMode()
{
    if (!m_contextHelp)
        return;
    m_contextHelp = false;
    qApp->removeEventFilter(this);
    QApplication::restoreOverrideCursor();
}

// While the mode is on, a press on an item is noted and swallowed, and its release ends the mode
// and opens the help. Escape ends the mode without help. Events other than mouse buttons, and
// clicks needed to open menus, go on as usual.
bool CMainFrame::eventFilter(QObject* watched, QEvent* e)
{
    if (!m_contextHelp || !watched->isWidgetType())
        return MDIFrame::eventFilter(watched, e);
    if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) {
        LeaveContextHelpMode();
        return true;
    }
    const QEvent::Type type = e->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
        type != QEvent::MouseButtonDblClick)
        return MDIFrame::eventFilter(watched, e);
    auto* widget = static_cast<QWidget*>(watched);
    const QPoint at = static_cast<QMouseEvent*>(e)->position().toPoint();
    // The menu bar and the entries that open a sub-menu still open their menus, so that
    // the item the user wants explained can be reached.
    if (qobject_cast<QMenuBar*>(widget))
        return MDIFrame::eventFilter(watched, e);
    const QAction* action = nullptr;
    if (auto* menu = qobject_cast<QMenu*>(widget)) {
        action = menu->actionAt(at);
        if (!action || action->menu())
            return MDIFrame::eventFilter(watched, e);
    } else if (auto* button = qobject_cast<QToolButton*>(widget)) {
        action = button->defaultAction();
    }
    // The click that names the item does nothing else; the press ends the mode and the
    // help opens once the button is up.
    if (type != QEvent::MouseButtonRelease) {
        // An item without a number is noted as 0. The release only asks whether a press was noted,
        // so a click on a plain widget opens the help as well.
        m_contextHelpItem = action && action->data().isValid() ? action->data().toInt() : 0;
        return true;
    }
    // A release without a press belongs to a click from before the mode began. It is swallowed and
    // the mode goes on.
    if (m_contextHelpItem < 0)
        return true;
    // The mode ends before the menus close and the help opens, so that later clicks, such as those
    // in a message box, are not caught.
    LeaveContextHelpMode();
    // Open sub-menus lie on top of one another, and each round closes the topmost until none is
    // left.
    while (QWidget* popup = QApplication::activePopupWidget())
        popup->close();
    OnHelp();
    return true;
}

std::vector<ICommandTarget*> CMainFrame::GetCommandTargets() const
{
    // A document window that answers commands routes them to its panes itself.
    std::vector<ICommandTarget*> targets;
    // At most one target results: the active child window if it answers commands, otherwise its
    // active view. With no child window open the list is empty and the frame decides alone.
    plat::MDIChildFrame* child = MDIGetActive();
    if (auto* frame = dynamic_cast<ICommandTarget*>(child))
        targets.push_back(frame);
    else if (auto* view = child ? dynamic_cast<ICommandTarget*>(child->GetActiveView()) : nullptr)
        targets.push_back(view);
    return targets;
}

bool CMainFrame::GetCommandState(int id, bool* enabled, bool* checked) const
{
    // The first target that knows the command settles its state, even if it says disabled; the
    // frame's rules below are then not asked. OnCommand uses the same order, so the one that gave
    // the state also does the work.
    for (ICommandTarget* target : GetCommandTargets()) {
        bool on = false, check = false;
        if (target->GetCommandState(id, &on, &check)) {
            if (enabled)
                *enabled = on;
            if (checked)
                *checked = check;
            return true;
        }
    }
    COstrelApp& app = App();
    bool on = true, check = false;
    // While the overlays are being adjusted with the mouse, the switches that show or hide them
    // are greyed.
    const bool adjusting = app.m_mouseMode == 1000;
    const bool hasView = GetActiveView() != nullptr;
    switch (id) {
    case cmd::PanMode:
    case cmd::MagnifyMode:
    case cmd::CursorMode:
    case cmd::OverlayAdjustMode:
    case cmd::ProfileMode:
        // The image view answers these itself; the frame has nothing to act on.
        on = hasView && !app.IsLocked();
        check = false;
        break;
    case cmd::Enhance:
        // The frame opens the enhancement window, for images it can enhance only.
        on = hasView && !app.IsLocked() && CImageToolWindows::CanEnhance(GetActiveView());
        check = false;
        break;
    case cmd::ToggleOverlays:
        on = !adjusting;
        check = app.m_autoOverlay;
        break;
    case cmd::ToggleStation:
        on = !adjusting;
        check = app.m_autoStation;
        break;
    case cmd::TogglePoints:
        on = !adjusting;
        check = app.m_pointsFeaturesVisible;
        break;
    case cmd::ToggleTracks:
        on = !adjusting;
        check = app.m_trackFeaturesVisible;
        break;
    case cmd::ToggleRangeRings:
        on = !adjusting;
        check = app.m_rangeRingsVisible;
        break;
    case cmd::ToggleLegends:
        // Legends belong to the overlay, so they can be switched only while it is shown.
        on = app.m_autoOverlay && !adjusting;
        check = app.m_latLonLegendsVisible;
        break;
    case cmd::ToggleLightning:
        on = !adjusting;
        check = app.m_lightningVisible;
        break;
    case cmd::PaletteKey:
        check = app.m_paletteKeyVisible;
        break;
    case cmd::SyncAnimations:
        check = app.m_syncAnimations;
        break;
    case cmd::SyncFrameTimes:
        on = app.m_syncAnimations;
        check = app.m_syncFrameTimes;
        break;
    case cmd::ViewToolBar:
        // isVisibleTo tells whether the bar itself is hidden. isVisible would also say no while
        // the whole frame is hidden or minimised.
        check = m_toolBar && m_toolBar->isVisibleTo(this);
        break;
    case cmd::ReadoutsPanel:
        check = m_readoutsDock && m_readoutsDock->isVisibleTo(this);
        break;
    case cmd::ViewStatusBar:
        check = statusBar()->isVisibleTo(this);
        break;
    case cmd::FillDisplays:
        on = !isMaximized();
        break;
    case cmd::HelpFinder:
    case cmd::Help:
    case cmd::ContextHelp:
    case cmd::DefaultHelp:
        break;
    case cmd::WindowCascade:
    case cmd::WindowTileHorz:
    case cmd::WindowTileVert:
    case cmd::WindowArrange:
        break;
    case 32832: // delete documents
    case cmd::SaveAllModified:
        on = !app.IsLocked();
        break;
    case cmd::DefaultOverlays:
        // Only the user's own defaults change here: the lock leaves it open.
        on = HasFrameCommand(id);
        break;
    case kCreateFromRawDropDown:
        break;
    default:
        if (id >= cmd::RecentFile && id < cmd::RecentFile + kRecentFileItems) {
            // With three files in the list the offsets 0, 1 and 2 are enabled and 3 to 15 are not.
            on = id - cmd::RecentFile < app.GetDocManager().Recent().GetCount();
            break;
        }
        if (HasFrameCommand(id)) {
            on = !app.IsLocked();
            break;
        }
        // The application is asked last, for commands that neither the active window, the frame
        // nor a registration covers. Its answers for enabled and checked are used as they are.
        if (app.GetCommandState(id, &on, &check))
            break;
        // Commands of subsystems this program does not have yet.
        on = false;
        check = false;
        break;
    }
    if (enabled)
        *enabled = on;
    if (checked)
        *checked = check;
    return true;
}

// Says whether a command is known at all, enabled or not. GetCommandState cannot tell, as it
// returns true for unknown numbers too and merely disables them, so a case added to OnCommand
// needs an entry in the table here.
bool CMainFrame::HasCommandHandler(int id) const
{
    bool on = false, check = false;
    for (ICommandTarget* target : GetCommandTargets())
        if (target->GetCommandState(id, &on, &check))
            return true;
    // The cases of OnCommand's own switch.
    static const int kOwn[] = {cmd::PanMode,          cmd::MagnifyMode,      cmd::CursorMode,     cmd::OverlayAdjustMode,
                               cmd::ProfileMode,      cmd::ToggleOverlays,   cmd::ToggleStation,  cmd::TogglePoints,
                               cmd::ToggleTracks,     cmd::ToggleRangeRings, cmd::ToggleLegends,  cmd::ToggleLightning,
                               cmd::PaletteKey,       cmd::Enhance,          cmd::SyncAnimations, cmd::SyncFrameTimes,
                               cmd::ViewToolBar,      cmd::ReadoutsPanel,    cmd::ViewStatusBar,  cmd::FillDisplays,
                               cmd::WindowCascade,    cmd::WindowTileHorz,   cmd::WindowTileVert, cmd::WindowArrange,
                               cmd::HelpFinder,       cmd::Help,             cmd::ContextHelp,    cmd::DefaultHelp,
                               cmd::AppExit,          32832,                 cmd::SaveAllModified,
                               kCreateFromRawDropDown};
    for (int own : kOwn)
        if (own == id)
            return true;
    if (id >= cmd::RecentFile && id < cmd::RecentFile + kRecentFileItems)
        return true;
    return HasFrameCommand(id) || App().GetCommandState(id, &on, &check);
}

// The menu's placeholder item shows the newest entry of the list, and the other files get items
// inserted right after it. They are rebuilt only when the list has changed.
void CMainFrame::UpdateRecentFileItems()
{
    const plat::RecentFileList& recent = App().GetDocManager().Recent();
    std::vector<std::string> paths;
    // Stops at sixteen, since only that many command numbers are set aside for the items.
    for (int i = 0; i < recent.GetCount() && i < kRecentFileItems; ++i)
        paths.push_back(recent[i]);
    // The second half checks that extra items exist exactly when there is more than one path. A
    // single path needs none, because the placeholder carries it.
    if (paths == m_recentShown && !m_recentActions.empty() == (paths.size() > 1))
        return;
    m_recentShown = paths;
    // An entry may be the one whose trigger is running now: it goes once that is over.
    for (QAction* action : m_recentActions) {
        if (auto* menu = qobject_cast<QMenu*>(action->parent()))
            menu->removeAction(action);
        action->deleteLater();
    }
    m_recentActions.clear();
    const auto label = [](size_t i, const std::string& path) {
        const std::string number = std::to_string(i + 1);
        // "&1" .. "&9", then "1&0": the last digit is the key.
        return QString::fromStdString(number.substr(0, number.size() - 1) + "&" + number.back() + " " + path);
    };
    // Several menus can hold a placeholder of this number, so the whole range of the map is walked
    // and each menu gets its own items.
    const auto [first, last] = m_actions.equal_range(cmd::RecentFile);
    for (auto it = first; it != last; ++it) {
        QAction* placeholder = it->second;
        placeholder->setText(paths.empty() ? QString("Recent file") : label(0, paths[0]));
        // A placeholder whose parent is not a menu gets its text, but no items beside it.
        auto* menu = qobject_cast<QMenu*>(placeholder->parent());
        if (!menu)
            continue;
        const QList<QAction*> items = menu->actions();
        const qsizetype at = items.indexOf(placeholder);
        // Null when the placeholder is the last item, and insertAction then appends. As each item
        // goes in before the same neighbour, they keep the order of the list.
        QAction* before = at >= 0 && at + 1 < items.size() ? items[at + 1] : nullptr;
        for (size_t i = 1; i < paths.size(); ++i) {
            auto* action = new QAction(label(i, paths[i]), menu);
            menu->insertAction(before, action);
            // These actions are not in m_actions. They exist only for files that are in the list,
            // and OnCommand still checks the state on a click.
            const int id = cmd::RecentFile + int(i);
            connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
            m_recentActions.push_back(action);
        }
    }
}

void CMainFrame::OpenRecentFile(int index)
{
    COstrelApp& app = App();
    plat::RecentFileList& recent = app.GetDocManager().Recent();
    if (index < 0 || index >= recent.GetCount())
        return;
    const std::string path = recent[index];
    plat::Document* document = nullptr;
    if (!app.FindOrOpenDocument(path, false, nullptr, &document)) {
        // A file that cannot be opened any more leaves the list.
        recent.Remove(index);
        // Rebuilds the items at once, so the removed file is gone from the menu as well.
        UpdateCommandStates();
        return;
    }
    // Brings the document's window to the front, which matters when it was already open behind
    // others.
    if (document && !document->GetViews().empty())
        if (plat::MDIChildFrame* child = document->GetViews().front()->GetParentFrame())
            MdiArea()->setActiveSubWindow(child);
}

// Each link from window to view, document and template may be missing, and then the main menu is
// used. The same goes for a template whose menu is neither the image nor the animation one.
int CMainFrame::GetActiveMenuResource() const
{
    plat::MDIChildFrame* child = MDIGetActive();
    plat::View* view = child ? child->GetActiveView() : nullptr;
    plat::Document* doc = view ? view->GetDocument() : nullptr;
    plat::DocTemplate* docTemplate = doc ? doc->GetDocTemplate() : nullptr;
    const int id = docTemplate ? docTemplate->GetMenuResource() : 0;
    return id == kImageMenuResource || id == kAnimationMenuResource ? id : kMainMenuResource;
}

const std::vector<QMenu*>& CMainFrame::MenusOf(int resource) const
{
    if (resource == kImageMenuResource)
        return m_imageMenus;
    if (resource == kAnimationMenuResource)
        return m_animationMenus;
    return m_mainMenus;
}

void CMainFrame::UpdateMenuBar()
{
    const int wanted = GetActiveMenuResource();
    // Most calls end here, as the wanted menus are already up. The second test covers calls made
    // before Create has built the menus.
    if (wanted == m_menuResource || m_mainMenus.empty())
        return;
    QMenuBar* bar = menuBar();
    // Only takes the entries off the bar. The menus and their actions live on and are put back
    // when a window of that type is active again.
    for (QMenu* menu : MenusOf(m_menuResource))
        bar->removeAction(menu->menuAction());
    for (QMenu* menu : MenusOf(wanted))
        bar->addAction(menu->menuAction());
    m_menuResource = wanted;
}

void CMainFrame::FillWindowList(QMenu* menu)
{
    // Items made by an earlier opening carry the windowList mark and are deleted, while the fixed
    // items stay. The loop runs over a copy of the list, so deleting an action does not disturb
    // it.
    for (QAction* action : menu->actions())
        if (action->property("windowList").toBool())
            delete action;
    QMdiSubWindow* active = MdiArea()->activeSubWindow();
    int number = 0;
    for (QMdiSubWindow* window : MdiArea()->subWindowList()) {
        // Windows hidden on purpose are not listed, but minimised ones are, since choosing them
        // brings them back.
        if (window->isHidden() && !window->isMinimized())
            continue;
        // The separator is added with the first listed window, so an empty list leaves no stray
        // line. It carries the mark too, or separators would pile up with each opening.
        if (number == 0)
            menu->addSeparator()->setProperty("windowList", true);
        ++number;
        QString title = window->windowTitle();
        // Qt reads a single ampersand as the mark of a key, so each one in a title is doubled to
        // appear as itself.
        title.replace(QLatin1Char('&'), QStringLiteral("&&"));
        // Windows 1 to 9 get their digit as key, and from 10 on there is none. The title is filled
        // in last, so a percent sign with a digit in it is not taken for a place to fill.
        QAction* action = menu->addAction(number <= 9 ? QStringLiteral("&%1 %2").arg(number).arg(title)
                                                      : QStringLiteral("%1 %2").arg(number).arg(title));
        action->setProperty("windowList", true);
        action->setCheckable(true);
        action->setChecked(window == active);
        // The window can be closed between the filling of the menu and the click; the guarded
        // pointer is then null and the click does nothing.
        const QPointer<QMdiSubWindow> target(window);
        connect(action, &QAction::triggered, this, [this, target] {
            if (!target)
                return;
            if (target->isMinimized())
                target->showNormal();
            MdiArea()->setActiveSubWindow(target);
        });
    }
}

void CMainFrame::ShowDisabledReason(int id, bool enabled, QAction* action) const
{
    // A greyed command whose window knows why says so in its tip and, while the
    // pointer is over it, on the status line.
    std::string reason;
    if (!enabled)
        for (ICommandTarget* target : GetCommandTargets())
            if (reason = target->GetDisabledReason(id); !reason.empty())
                break;
    // The reason last shown is kept on the action itself, so that tips are written only when it
    // changes.
    const QVariant shown = action->property("disabledReason");
    const QString text = QString::fromStdString(reason);
    // Without a stored reason there is nothing to do if none is given now. With "A" stored, "A"
    // again returns here, while an empty reason goes on and restores the normal tips.
    if (shown.isValid() ? shown.toString() == text : reason.empty())
        return;
    const bool onToolBar = m_toolBar && m_toolBar->actions().contains(action);
    if (reason.empty()) {
        action->setProperty("disabledReason", QVariant());
        // A menu item gets an empty tip, for which Qt falls back on the item's own text, whereas a
        // button gets its command's tip back.
        action->setToolTip(onToolBar ? QString::fromStdString(CommandToolTip(id)) : QString());
        action->setStatusTip(QString::fromStdString(CommandPrompt(id)));
        return;
    }
    action->setProperty("disabledReason", text);
    action->setToolTip(onToolBar ? QString::fromStdString(CommandToolTip(id)) + "\n" + text : text);
    action->setStatusTip(text);
    // Qt menus do not show tips unless told to, so the menus that hold the action are switched
    // over the first time a reason appears.
    for (QObject* object : action->associatedObjects())
        if (auto* menu = qobject_cast<QMenu*>(object))
            menu->setToolTipsVisible(true);
}

void CMainFrame::UpdateCommandStates()
{
    // Cheap when nothing changed; keeps the bar right where a window came or
    // went without an activation being reported.
    UpdateMenuBar();
    UpdateRecentFileItems();
    for (auto& [id, action] : m_actions) {
        bool enabled = false, checked = false;
        GetCommandState(id, &enabled, &checked);
        action->setEnabled(enabled);
        ShowDisabledReason(id, enabled, action);
        // Items become checkable only when a mark is needed. One still marked stays checkable in
        // the pass that clears it, and the next pass, finding no mark wanted or shown, makes it a
        // plain item again.
        const bool checkable = checked || action->isChecked();
        if (checkable != action->isCheckable())
            action->setCheckable(checkable);
        // Qt flips a checkable item by itself on a click, and this puts it back to the real state.
        // setChecked does not emit triggered, so no command runs from here.
        action->setChecked(checked);
    }
}

// The common end of menu items, buttons, shortcuts and recent files. The work goes to the active
// window if it knows the command, then to the frame's own cases, then to a registered command and
// last to the application.
void CMainFrame::OnCommand(int id)
{
    bool enabled = false, checked = false;
    // Asked again at the time of the call, since the state may have changed after the item was
    // last drawn.
    GetCommandState(id, &enabled, &checked);
    if (!enabled)
        return;
    for (ICommandTarget* target : GetCommandTargets()) {
        bool on = false, check = false;
        if (target->GetCommandState(id, &on, &check)) {
            target->OnCommand(id);
            UpdateCommandStates();
            return;
        }
    }
    COstrelApp& app = App();
    switch (id) {
    case cmd::PanMode:
        SetMouseMode(2, true);
        break;
    case cmd::MagnifyMode:
        SetMouseMode(3, true);
        break;
    case cmd::CursorMode:
        SetMouseMode(1002, true);
        break;
    case cmd::OverlayAdjustMode:
        SetMouseMode(1000, true);
        break;
    case cmd::ProfileMode:
        SetMouseMode(1001, true);
        break;
    case cmd::ToggleOverlays:
        ToggleDisplay(&app.m_autoOverlay, 13);
        break;
    case cmd::ToggleStation:
        ToggleDisplay(&app.m_autoStation, 14);
        break;
    case cmd::TogglePoints:
        ToggleDisplay(&app.m_pointsFeaturesVisible, 15);
        break;
    case cmd::ToggleTracks:
        ToggleDisplay(&app.m_trackFeaturesVisible, 16);
        break;
    case cmd::ToggleRangeRings:
        ToggleDisplay(&app.m_rangeRingsVisible, 17);
        break;
    case cmd::ToggleLegends:
        ToggleDisplay(&app.m_latLonLegendsVisible, 18);
        break;
    case cmd::ToggleLightning:
        ToggleDisplay(&app.m_lightningVisible, 19);
        break;
    case cmd::PaletteKey:
        app.m_paletteKeyVisible = app.m_paletteKeyVisible ? 0 : 1;
        m_imageTools->OnPaletteKey(app.m_paletteKeyVisible != 0, GetActiveView());
        break;
    case cmd::Enhance:
        m_imageTools->OnEnhance(GetActiveView());
        break;
    case cmd::SyncAnimations:
        app.m_syncAnimations = app.m_syncAnimations ? 0 : 1;
        if (!app.m_syncAnimations) {
            // Sent while m_syncMasterView still names the leading view, and only then is that
            // cleared.
            UpdateAllAnimationViews(22);
            app.m_syncMasterView = nullptr;
        }
        break;
    case cmd::SyncFrameTimes:
        app.m_syncFrameTimes = app.m_syncFrameTimes ? 0 : 1;
        UpdateAllAnimationViews(24);
        UpdateAllAnimationViews(23);
        break;
    case cmd::ViewToolBar:
        m_toolBar->setVisible(!m_toolBar->isVisibleTo(this));
        break;
    case cmd::ReadoutsPanel:
        m_readoutsDock->setVisible(!m_readoutsDock->isVisibleTo(this));
        break;
    case cmd::ViewStatusBar:
        statusBar()->setVisible(!statusBar()->isVisibleTo(this));
        break;
    case cmd::FillDisplays:
        m_monitorFit.FillDisplays();
        break;
    case cmd::WindowCascade:
        MdiArea()->cascadeSubWindows();
        // The windows have new sizes and places, so the views are asked to centre on the station
        // again.
        UpdateAllDocuments(27, "Centring on station position...");
        break;
    case cmd::WindowTileHorz:
    case cmd::WindowTileVert:
        MDITile(id == cmd::WindowTileHorz);
        UpdateAllDocuments(27, "Centring on station position...");
        break;
    case cmd::WindowArrange:
        MDIIconArrange();
        break;
    case cmd::ContextHelp:
        EnterContextHelpMode();
        break;
    case cmd::HelpFinder:
    case cmd::Help:
    case cmd::DefaultHelp:
        OnHelp();
        break;
    case cmd::AppExit:
        // Goes through closeEvent, so the questions and the saving in OnClose apply here as well.
        close();
        break;
    case 32832:
        OnDeleteDocuments(this, app);
        break;
    case cmd::SaveAllModified:
        OnSaveAllModified(this, app);
        break;
    default:
        // RunFrameCommand returns false for a number that nobody registered, and only then does
        // the application get the command.
        if (id >= cmd::RecentFile && id < cmd::RecentFile + kRecentFileItems)
            OpenRecentFile(id - cmd::RecentFile);
        else if (!RunFrameCommand(id, this, app))
            app.OnCommand(id);
        break;
    }
    // The command may have changed flags, visibility or the active window, so all items are
    // brought up to date once it is done.
    UpdateCommandStates();
}
