#pragma once
// The MDI main window of Zelk: tool bar, read-outs bar, five-pane status bar,
// the one-second timer that drives the station position, series and document
// updates, the status-message services, and the menu commands of the frame.
#include "core/gui/MonitorFit.h"
#include "documents/DocumentCounter.h"
#include "platform/gui/DocView.h"

#include <QPointer>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QLabel;
class QProgressBar;
class QToolBar;
class QDockWidget;
class CReadoutsDialogBar;
class CXThemeHelper;
class ICommandTarget;
class IProfilerWindow;

class CImageToolWindows;
class CMainFrame : public plat::MDIFrame, public IDocumentCounter {
    Q_OBJECT
public:
    static constexpr uintptr_t kTimerId = 5130;
    static constexpr int kProgressRange = 195;
    static constexpr int kMinWidth = 490;
    static constexpr int kMinHeight = 350;

    CMainFrame();
    ~CMainFrame() override;

    // Makes the bars, panes, menus and the timer; false when one of the bars
    // cannot be made (the window then cannot serve as main window).
    bool Create();

    void ShowStatusMessage(const std::string& text, bool hold = false, bool release = false);
    void SetStatusMessage(bool release = false);
    void SetProgress(double fraction);
    void SetUpdateProgress(int position, int range);
    void UpdateAllDocuments(intptr_t hint, const std::string& text);
    void UpdateAllAnimationViews(intptr_t hint);
    bool ObtainStationPosition(bool force, bool* moved);
    void SetStationPositionText(const std::string& text);
    void UpdateAutoUpdatePane();
    // With the profiler open, has it detach and close, removing its profile; otherwise drops
    // the profile line of the given view, or of the active one. A window being activated names
    // its view: the area may not count it as active yet.
    void RemoveProfile(plat::View* view = nullptr);
    // Opens the profiler on the active image view, or brings it forward.
    void ShowProfiler();
    // The active view's control reports a mouse point: passed on to an open profiler.
    void RefreshProfiler(int x, int y);
    // The active view's profile changed or went away: an open profiler shows it again.
    void UpdateProfile();
    IProfilerWindow* GetProfiler() const { return m_profiler.get(); }
    using ProfilerFactory = std::function<std::unique_ptr<IProfilerWindow>(QWidget* frame)>;
    // How the profiler window is made; set by the image views.
    static void SetProfilerFactory(ProfilerFactory factory);
    void UpdateSecurityPane();
    bool IsTimerTickRunning() const { return m_inTick != 0; }
    bool IsTimerSet() const { return m_timer != 0; }
    // 2 pan and scroll, 3 magnify, 1000 overlay adjustment, 1001 profile, 1002 cursor
    // read-outs; asking again with toggle returns to 2.
    void SetMouseMode(int mode, bool toggle);
    // The profiler closed: with no document left the mode goes back to pan and scroll.
    void ResetMouseModeIfNoDocuments();
    void ResetReadoutsBar();

    // ---- The count of open image and animation documents (IDocumentCounter)
    void OnDocumentCreated() override;
    void OnDocumentDestroyed() override;
    int GetDocumentCount() const { return m_documentCount; }

    // ---- Read-outs
    plat::View* GetReadoutView() const { return m_readoutView; }
    void SetReadoutView(plat::View* view) { m_readoutView = view; }
    // With refresh, the active image or animation view fills the bar again; otherwise, or with
    // no such view, the bar is cleared.
    void UpdateReadouts(bool refresh);
    void ClearViewReadouts();
    void ClearReadouts();
    // Null view: the active one.
    void SetReadoutSource(bool rgb, bool enable, plat::View* view);
    void SetCursorPositionReadout(const std::string& text);
    void SetPixelPositionReadout(const std::string& text);
    void SetSunAnglesReadout(const std::string& text);
    void SetDistanceBearingReadout(const std::string& text);
    void SetMagnificationReadout(const std::string& text);
    void SetImageSizeReadout(const std::string& text);
    void SetPlaneReadout1(const std::string& text);
    void SetPlaneReadout2(const std::string& text);
    void SetProductReadout(const std::string& text);
    void SetInterpretationGuideReadout(const std::string& text);
    void SetRedFormulaReadout(const std::string& text);
    void SetGreenFormulaReadout(const std::string& text);
    void SetBlueFormulaReadout(const std::string& text);
    void SetProductFormulaReadout(const std::string& text);
    void SetLightningReadout(const std::string& text);

    // ---- Tool windows that follow the active view
    // sameCheck is handed to the enhance window when it follows the new image.
    void UpdateToolWindows(bool sameCheck = true);
    void ShowKeyWindow();
    void CloseKeyWindow();
    bool GetMDIClientRect(plat::WinRect* rect, bool toScreen) const;
    // Both corners between the MDI client's coordinates and the screen's.
    bool MDIClientToScreen(plat::WinRect* rect) const;
    bool ScreenToMDIClient(plat::WinRect* rect) const;

    // The enhance window and the palette key, which follow the active view.
    CImageToolWindows* GetImageTools() const { return m_imageTools.get(); }

    // One tick of the frame's timer (the window timer calls it every second).
    void OnTimer(uintptr_t id);
    // A command of the menus, tool bar or accelerators.
    void OnCommand(int id);
    // The enabled state and check mark a command shows now; false when the
    // frame knows nothing of it.
    bool GetCommandState(int id, bool* enabled, bool* checked) const;
    // Whether some window, the frame, a registered dialog or the application
    // carries the command out (an enabled item without one does nothing).
    bool HasCommandHandler(int id) const;
    // The active document window (or its view) where it answers commands.
    std::vector<ICommandTarget*> GetCommandTargets() const;
    // Brings every menu item and button up to date.
    void UpdateCommandStates();
    // The tip and status prompt of a command's item: its own, or why it is greyed.
    void ShowDisabledReason(int id, bool enabled, QAction* action) const;
    // The menu resource the active window's document type asks for (the
    // image menu or the main one).
    int GetActiveMenuResource() const;
    int GetShownMenuResource() const { return m_menuResource; }
    // The frame's close: refuses while locked, asks, then shuts the frame down.
    // True when the window may go.
    bool OnClose();
    // Minimum-size rule of WM_SIZING for a rectangle being dragged at an edge.
    static void ApplyMinimumSize(int edge, plat::WinRect* rect);

    std::string GetPaneText(int pane) const;
    const std::string& GetIdleText() const { return m_idleText; }
    int GetSecondsCounter() const { return m_seconds; }
    bool IsMessageHeld() const { return m_heldMessage != 0; }
    bool IsInContextHelpMode() const { return m_contextHelp; }
    // The command of the item the last help click named, 0 for a window; -1 before any.
    int GetContextHelpItem() const { return m_contextHelpItem; }
    QToolBar* GetToolBar() const { return m_toolBar; }
    QDockWidget* GetReadoutsDock() const { return m_readoutsDock; }
    CReadoutsDialogBar* GetReadoutsBar() const { return m_readoutsBar; }
    QProgressBar* GetProgressPane() const { return m_progressPane; }
    QProgressBar* GetUpdatePane() const { return m_updatePane; }
    const std::multimap<int, QAction*>& GetActions() const { return m_actions; }

    plat::LRESULT WindowProc(uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) override;

protected:
    void closeEvent(QCloseEvent* e) override;
    bool event(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    // Documents dropped from a file manager are opened.
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void CreateToolBar();
    void CreateStatusBar();
    void AddAccelerators();
    QAction* ActionFor(int id);
    void ToggleDisplay(int* flag, intptr_t hint);
    void OnHelp();
    // Until the next click the pointer asks for help: the item clicked (a menu entry, a
    // tool-bar button or a window) is not used but explained; Escape leaves the mode.
    void EnterContextHelpMode();
    void LeaveContextHelpMode();
    void UpdateMenuBar();
    // The open documents' windows at the end of a Window menu, the active one
    // checked; choosing one activates it.
    void FillWindowList(QMenu* menu);
    // The recent-file list's entries under "Recent file" of both File menus.
    void UpdateRecentFileItems();
    void OpenRecentFile(int index);
    void SetReadout(int number, const std::string& text);
    void CountDocumentDestroyed();

    std::unique_ptr<CXThemeHelper> m_themeHelper;
    std::unique_ptr<CImageToolWindows> m_imageTools;
    std::unique_ptr<IProfilerWindow> m_profiler;
    CMonitorFit m_monitorFit;
    QToolBar* m_toolBar = nullptr;
    QDockWidget* m_readoutsDock = nullptr;
    CReadoutsDialogBar* m_readoutsBar = nullptr;
    QLabel* m_messagePane = nullptr;
    QProgressBar* m_progressPane = nullptr;
    QLabel* m_autoUpdatePane = nullptr;
    QProgressBar* m_updatePane = nullptr;
    QLabel* m_securityPane = nullptr;
    std::string m_idleText = "Idle";
    int m_documentCount = 0;
    uintptr_t m_timer = 0;
    int m_seconds = 0;
    int m_inTick = 0;
    int m_heldMessage = 0;
    bool m_contextHelp = false;
    int m_contextHelpItem = -1;
    plat::WinRect m_mdiClientRect;
    plat::View* m_readoutView = nullptr;
    std::multimap<int, QAction*> m_actions;
    std::vector<QMenu*> m_mainMenus;
    std::vector<QMenu*> m_imageMenus;
    std::vector<QMenu*> m_animationMenus;
    // The menus shown for a menu resource.
    const std::vector<QMenu*>& MenusOf(int resource) const;
    std::vector<QAction*> m_recentActions; // the entries after the first
    std::vector<std::string> m_recentShown;
    int m_menuResource = 0;
};
