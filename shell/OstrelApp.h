#pragma once
// The application object of Zelk: start-up in its fixed order, the settings
// and run-time state every subsystem reads, the commands the application
// answers itself, and shut-down.
#include "core/TextFunctions.h"
#include "core/gui/COMObjectCache.h"
#include "platform/gui/DocView.h"
#include "platform/gui/Semaphore.h"
#include "shell/AppSettings.h"

#include <QObject>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CFirstRunDlg;
class CDocumentHandOff;
class CEndSignals;
class CMainFrame;
class CSplashDlg;
class CSeriesOverlay;
class CFeatureOverlay;
class COverlays;
class CAutoProcessing;
class CImportFileTypeParametersArray;
class IAutoUpdateHost;
class QIcon;

inline constexpr const char* kZelkSemaphore = "BRELZelk";
inline constexpr const char* kQuorvathSemaphore = "IBDTXNDNEMCR";

class COstrelApp : public QObject, public COstrelAppSettings {
    Q_OBJECT
public:
    COstrelApp();
    ~COstrelApp() override;

    // Start-up; false when the program is to end at once.
    bool InitInstance(const std::vector<std::string>& args);
    // Why the last InitInstance ended the program (empty after a start).
    const std::string& GetStartFailure() const { return m_startFailure; }
    // The last InitInstance ended because the running copy took the command line's document.
    bool HandedDocumentOff() const { return m_handedOff; }
    // One line telling whoever started the program where its document went.
    const std::string& GetHandOffNote() const { return m_handOffNote; }
    // A document named by the desktop (command line, hand-over, drop); an
    // unknown type is reported.
    bool OpenShellDocument(const std::string& path);
    // Shut-down after the main window has gone; the exit code.
    int ExitInstance();
    // Idle work; true while more is wanted. Past the first hundred idle calls a
    // pending close is carried out.
    bool OnIdle(long count);
    // The desktop session ends: the program closes at its next idle time
    // without asking.
    void OnEndSession();
    bool RestoreWindowLayout(bool reset);
    bool SaveWindowLayout();
    // SaveSettings, telling the user when it fails.
    bool SaveSettingsAndReport();

    void SuspendAutoUpdate();
    void ResumeAutoUpdate();
    void EnableAutoUpdate();
    void DisableAutoUpdate();
    bool IsAutoUpdateSuspended() const { return m_autoUpdateSuspended != 0; }
    bool IsLocked() const { return m_lock.locked; }
    // The folder dialog's network finds, kept from one showing to the next.
    CShellItemCache* GetShellItemCache() { return &m_shellItemCache; }
    // The default series and its member features; changed tells whether
    // what is drawn may differ (the file or a member was edited).
    bool LoadDefaultSeries(bool onlyIfChanged, bool* changed);
    // Loads the default series and redraws every document with it: the
    // series is drawn anew when it changed (or always, without the test), and
    // the series layer is refreshed in any case. The answer is the load's.
    bool ReloadDefaultSeries(bool onlyIfChanged);
    const std::vector<CFeatureOverlay>& GetDefaultSeriesFeatures() const;
    // The user's default overlay set: as stored, else the built-in layers;
    // its overlay files always come from the map overlays folder in use.
    bool CreateDefaultOverlaysKey(COverlays* overlays) const;

    // Commands the application answers.
    void OnAppAbout();
    void OnConfiguration();
    // The setup assistant; on the first start it runs unattended where there
    // is no screen to show it on.
    void RunSetupAssistant(bool firstStart);
    void OnSetupAssistant() { RunSetupAssistant(false); }
    void OnLock();
    void OnUnlock();
    void OnToggleAutoUpdate();
    void OnStartQuorvath();
    void OnToggleQuorvathAutostart();
    void OnToggleSnapToEdges();
    void OnOverlayTool();
    void OnFileOpen();
    // Opening a document by path; the document of an open path is reloaded
    // (OpenDocument) or answered as it is (FindOrOpenDocument).
    bool OpenDocument(const std::string& path, bool minimised, bool* newlyOpened, plat::Document** document);
    bool FindOrOpenDocument(const std::string& path, bool minimised, bool* newlyOpened,
                            plat::Document** document);
    // For work that reads a document without the user asking to see it: an
    // open document is answered as it is, any other is opened out of the way
    // and kept off the recent-file list; newlyOpened tells the caller to close it.
    bool OpenDocumentQuietly(const std::string& path, bool* newlyOpened, plat::Document** document);
    bool UpdateOpenDocument(plat::Document* document);
    bool GetCommandState(int id, bool* enabled, bool* checked) const;
    bool OnCommand(int id);

    // Writes the desktop entry and MIME types of the two document types into
    // the user's data folders.
    bool RegisterShellFileTypes();

    void OnSecurityStateRead() override;

    CMainFrame* GetMainFrame() const { return m_mainFrame.get(); }
    // The open documents whose files are watched (automatic document update).
    CAutoProcessing& GetAutoProcessing() { return *m_autoProcessing; }
    plat::DocManager& GetDocManager() { return m_docManager; }
    const std::string& GetHelpFilePath() const { return m_helpFilePath; }

    // How long the splash stays before the settings are read (tests shorten it).
    int m_splashDelayMs = 1500;
    // Whether the start-up failure line reaches a person at a terminal, who
    // then needs no box to wait on.
    bool m_terminalTold = false;
    // Runs the setup assistant in place of its modal loop (tests); answers IDOK or IDCANCEL.
    std::function<int(CFirstRunDlg&)> m_setupAssistantRunner;
    // Whether start-up and the close sequence may write the shell file types.
    bool m_registerFileTypes = true;
    // Whether the desktop's MIME database is rebuilt after the types are written.
    bool m_updateMimeDatabase = true;

    int m_layoutBusy = 0;
    // Set on a document window given back its saved place by the window
    // layout; the others are fitted to their image as any opened window.
    static constexpr const char* kRestoredPlacementProperty = "zelkRestoredPlacement";
    int m_openingMinimised = 0;
    int m_autoUpdateSuspended = 0;
    int m_closePending = 0;
    int m_mouseMode = 2;
    void* m_syncMasterView = nullptr;
    bool m_shiftHeld = false;
    std::string m_helpFilePath;
    // Zero until read at start-up.
    TFileVersion m_fileVersion{0, 0, 0};
    // The installation's import file types, read at start-up.
    std::unique_ptr<CImportFileTypeParametersArray> m_importFileTypes;

private:
    void RunSecurityDialog(int mode);
    // First, so that it outlives every document that leaves it.
    std::unique_ptr<CAutoProcessing> m_autoProcessing;
    std::unique_ptr<IAutoUpdateHost> m_autoUpdateHost;
    plat::Document* FindOpenDocument(const std::string& path) const;
    bool OpenNewDocument(const std::string& path, bool minimised, bool* newlyOpened, plat::Document** document);
    bool StartProgram(const std::string& name, const std::string& failure);

    void ReportUnknownDocumentType(const std::string& path);
    // A later start: hands the command line's document to the running copy; false when there is
    // none or it was not taken (copyEnded: because no copy holds the lock any more).
    bool HandOver(const std::vector<std::string>& args, bool* copyEnded);
    // The refusal of a later start that did not hand a document over, with why.
    void ShowAlreadyRunning();

    plat::NamedSemaphore m_semaphore;
    std::unique_ptr<CDocumentHandOff> m_handOff;
    std::unique_ptr<CEndSignals> m_endSignals;
    bool m_handedOff = false;
    std::unique_ptr<CSeriesOverlay> m_defaultSeries;
    int64_t m_seriesFileTime = -1; // nanoseconds; -1 while there is no file
    plat::DocManager m_docManager;
    std::unique_ptr<CMainFrame> m_mainFrame;
    std::unique_ptr<CSplashDlg> m_splash;
    CShellItemCache m_shellItemCache;
    std::string m_startFailure;
    std::string m_handOffNote;
    std::string m_handOffFailure;
};

// The one application object (null before it is made and after it is gone).
COstrelApp* GetOstrelApp();
// The application's shell-item cache for a folder dialog; null without an application.
CShellItemCache* GetAppShellItemCache();

// The program's own icon: the application's window icon, else the picture
// shipped beside the program or installed with it; null when none is found.
QIcon GetProgramIcon();
