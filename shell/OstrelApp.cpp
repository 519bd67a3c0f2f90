#include "shell/OstrelApp.h"

#include "controls/AnimationCopies.h"
#include "controls/DocumentPreview.h"
#include "core/Path.h"
#include "core/Registry.h"
#include "core/Settings.h"
#include "core/TextFunctions.h"
#include "core/gui/FileDialog.h"
#include "core/gui/MonitorFit.h"
#include "core/gui/StickyDlg.h"
#include "documents/AutoProcessing.h"
#include "export/ImportFileTypes.h"
#include "export/gui/ImporterQuestions.h"
#include "navigation/SunPosition.h"
#include "overlays/Overlays.h"
#include "overlays/SeriesOverlay.h"
#include "platform/base/FileReplacement.h"
#include "platform/base/FileSystem.h"
#include "platform/base/OwnFolders.h"
#include "platform/base/Registry.h"
#include "platform/gui/Dialog.h"
#include "platform/gui/Message.h"
#include "platform/gui/Shell.h"
#include "processing/RGBRecipe.h"
#include "shell/AboutDlg.h"
#include "shell/ConfigDlg.h"
#include "shell/DocumentHandOff.h"
#include "shell/DocumentUpdate.h"
#include "shell/EndSignals.h"
#include "shell/FirstRunDlg.h"
#include "shell/MainFrame.h"
#include "shell/MainMenu.h"
#include "shell/PrintDialog.h"
#include "shell/SecurityDlg.h"
#include "shell/SplashDlg.h"

#include <QApplication>
#include <QDataStream>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <QRect>
#include <QSessionManager>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <vector>

namespace {

COstrelApp* g_app = nullptr;

// The class library's own values live under the application title.
constexpr const char* kRecentFileListKey = "Software\\Brellin\\Zelk\\Brellin Zelk\\Recent File List";

constexpr quint32 kWorkspaceMagic = 0x5A574B31; // "ZWK1"
// The same with each document window's place and size after the documents.
constexpr quint32 kWorkspaceMagic2 = 0x5A574B32; // "ZWK2"
// The program's own icon; a larger file is not it.
constexpr uint64_t kMaxIconSize = 4u << 20;

// Whether the file holds exactly the text; what is read is bounded by the text's size.
bool FileHolds(const std::string& path, const std::string& text)
{
    std::vector<uint8_t> held;
    return plat::ReadWholeFile(path, held, text.size()) && held.size() == text.size() &&
           std::equal(held.begin(), held.end(), text.begin(), text.end(),
                      [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
}

// Writes the file unless it already holds the text, which is the case at every start but the first
// after an installation or an update; *written says whether it was written.
bool WriteTextFile(const std::string& path, const std::string& text, bool* written)
{
    *written = false;
    if (FileHolds(path, text))
        return true;
    std::string folder;
    GetFolderPart(path, folder);
    if (!folder.empty() && !plat::FolderExists(folder))
        CreateNestedFolder(folder);
    *written = plat::WriteWholeFile(path, text.data(), text.size());
    return *written;
}

} // namespace

COstrelApp* GetOstrelApp()
{
    return g_app;
}

CShellItemCache* GetAppShellItemCache()
{
    return g_app ? g_app->GetShellItemCache() : nullptr;
}

COstrelApp::COstrelApp()
{
    g_app = this;
    m_autoProcessing = std::make_unique<CAutoProcessing>();
    m_importFileTypes = std::make_unique<CImportFileTypeParametersArray>();
    m_autoUpdateHost = MakeDocumentUpdateHost(*this);
    m_autoProcessing->SetHost(m_autoUpdateHost.get());
    SetDocumentUpdateRegistry(m_autoProcessing.get());
    plat::SetAppTitle(kAppTitle);
    CDocumentPreviewReader::Install();
}

COstrelApp::~COstrelApp()
{
    m_splash.reset();
    m_mainFrame.reset();
    if (g_app == this)
        g_app = nullptr;
}

namespace {

std::string ParentOf(const std::string& folder)
{
    std::string f = folder;
    while (f.size() > 1 && f.back() == '/')
        f.pop_back();
    std::string parent;
    GetFolderPart(f, parent);
    while (parent.size() > 1 && parent.back() == '/')
        parent.pop_back();
    return parent.empty() ? std::string("/") : parent;
}

} // namespace

QIcon GetProgramIcon()
{
    QIcon icon = QApplication::windowIcon();
    if (!icon.isNull())
        return icon;
    const std::string folder =
        g_app && !g_app->m_programFolder.empty() ? g_app->m_programFolder : GetProgramFolder();
    // The PNG, not the SVG: Qt reads SVG only through a module the program does not need.
    const std::string candidates[] = {
        JoinPath(folder, "brellin-zelk.png"),
        JoinPath(JoinPath(JoinPath(ParentOf(folder), "share"), "brellin-zelk"), "brellin-zelk.png")};
    for (const std::string& path : candidates) {
        const QPixmap picture(QString::fromStdString(path));
        if (!picture.isNull())
            return QIcon(picture);
    }
    return QIcon();
}

bool COstrelApp::HandOver(const std::vector<std::string>& args, bool* copyEnded)
{
    // The running copy is this user's in this session; it opens the document.
    const std::string session = plat::CurrentSession().description;
    const plat::CommandLineInfo info = plat::ParseCommandLine(args);
    m_handOffFailure.clear();
    if (info.path.empty())
        return false;
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(info.path, ec);
    // The running copy opens the name it is given from its own folder: absolute, and shortened
    // only where the shorter name reaches the same file ("link/.." is where the link leads).
    std::string path = ec ? info.path : absolute.lexically_normal().string();
    if (!ec && !plat::SameFile(path, absolute.string()))
        path = absolute.string();
    std::string why;
    // The running copy could only say so later, in a box of its own,
    // while this start would already have answered success.
    std::error_code missing;
    if (!ec && !std::filesystem::exists(absolute, missing)) {
        ec = missing ? missing : std::make_error_code(std::errc::no_such_file_or_directory);
        why = CDocumentHandOff::Shown(path) + ": " + ec.message();
    } else if (!ec && CDocumentHandOff::Send({path}, &why, CDocumentHandOff::kStartWaitMs, copyEnded,
                                             [](const std::string& sentence) {
                                                 // From the desktop nobody reads it; the failure says why.
                                                 std::fprintf(stderr, "Brellin Zelk: %s.\n",
                                                              sentence.c_str());
                                             })) {
        m_handedOff = true;
        m_handOffNote = "Brellin Zelk: " + CDocumentHandOff::Shown(path) +
                        " was handed to the copy already running in this session (" + session + ").";
        return true;
    }
    m_handOffFailure = ec && why.empty() ? "its path cannot be made absolute: " + ec.message() : why;
    return false;
}

void COstrelApp::ShowAlreadyRunning()
{
    const std::string session = plat::CurrentSession().description;
    m_startFailure = "Brellin Zelk is already running for this user in this session (" + session +
                     "; it holds " + plat::NamedSemaphore::LockPath(kZelkSemaphore) + ").";
    if (!m_handOffFailure.empty())
        m_startFailure += " The document was not handed to it: " + m_handOffFailure + ".";
    // At a terminal the failure line says it all; a start from the desktop has only the box,
    // which names a document it could not hand over and why.
    if (!m_terminalTold) {
        std::string text = "Brellin Zelk is already running on this computer.\nClick its button in the "
                           "task bar to activate it.";
        if (!m_handOffFailure.empty())
            text += "\n\nThe document was not handed to it: " + m_handOffFailure + ".";
        plat::MessageBox(nullptr, text, kBoxCaption, plat::MB_OK | plat::MB_ICONINFORMATION);
    }
}

bool COstrelApp::InitInstance(const std::vector<std::string>& args)
{
    InstallSunPosition();
    InstallRGBRecipes();
    InstallImporterOverwriteQuestion();
    MigrateRegistryKey("Software\\Brellin\\OstrelState", "Software\\Brellin\\Zelk", "Migrated");
    MigrateRegistryKey("Software\\Brellin\\QuorvathState", "Software\\Brellin\\Quorvath", "Migrated");

    m_startFailure.clear();
    m_handOffNote.clear();
    m_handedOff = false;
    // Taking the lock is the check for a running copy: a start that finds it taken, whether
    // before or while it tries, hands its document over. One that finds the copy gone before
    // it took the document tries to become the copy itself.
    constexpr int kAttempts = 5;
    for (int attempt = 1;; ++attempt) {
        if (m_semaphore.Create(kZelkSemaphore))
            break;
        if (!m_semaphore.HeldElsewhere()) {
            m_startFailure = "Brellin Zelk cannot start: " + m_semaphore.GetError() + ".";
            if (!m_terminalTold)
                plat::MessageBox(nullptr, m_startFailure, kBoxCaption, plat::MB_OK | plat::MB_ICONERROR);
            return false;
        }
        bool copyEnded = false;
        if (HandOver(args, &copyEnded))
            return false;
        if (!copyEnded || attempt == kAttempts) {
            ShowAlreadyRunning();
            return false;
        }
        m_startFailure.clear();
    }
    // Read by the copy that runs: a start that hands its document over reads nothing but that
    // document's name and the lock.
    m_docManager.Recent() = plat::RecentFileList(10);
    m_docManager.Recent().ReadList(kRecentFileListKey);
    // This copy runs all the same; whoever finds a second one beside it knows why.
    if (const std::string& why = m_semaphore.GetWarning(); !why.empty())
        std::fprintf(stderr, "Brellin Zelk: a later start in this session may not find this copy: %s.\n",
                     why.c_str());
    // An end by signal removes the animations' copies first, the images' working copies and every
    // other temporary file, and the temporaries of the saves it cuts short (one that runs the event
    // loop as it writes), which nothing else would. Until here, as in a later start, an end signal
    // ends the program at once: nothing is left to clean.
    m_endSignals = std::make_unique<CEndSignals>([this] {
        // Said before the socket goes: a later start that finds it gone waits for the lock.
        m_semaphore.SetAddress(std::string());
        if (m_handOff)
            m_handOff->Stop();
        animcopies::RemoveAll();
        plat::RemoveTemporaryFiles();
        plat::RemoveUnfinishedTemporaries();
    });

    // Later starts hand their documents over from now on, however long the rest of the start
    // takes: they are taken at once and wait until this copy can open them, after its own.
    // A copy that is ending takes nothing more: the later start is left unanswered and opens its
    // documents itself, in place of seeing them shown here for an instant.
    m_handOff = std::make_unique<CDocumentHandOff>([this](const std::vector<std::string>& paths) {
        if (m_mainFrame && !CEndSignals::Noted()) {
            if (m_mainFrame->isMinimized())
                m_mainFrame->showNormal();
            m_mainFrame->raise();
            m_mainFrame->activateWindow();
            for (const std::string& path : paths)
                OpenShellDocument(path);
            if (!CEndSignals::Noted())
                return true;
        }
        // Said before the socket goes: a later start that finds it gone waits for the lock.
        m_semaphore.SetAddress(std::string());
        return false;
    });
    m_handOff->HoldOpening(true);
    std::string cannotListen;
    if (m_handOff->Listen(&cannotListen)) {
        // A later start that cannot reach the socket there learns at once that it never will.
        m_semaphore.SetAddress(CDocumentHandOff::SocketPath());
    } else {
        m_handOff.reset();
        // A later start would otherwise wait for this copy as for one still starting.
        m_semaphore.SetNote(cannotListen);
        cannotListen = "Documents of later starts cannot be handed to this copy: " + cannotListen + ".";
        std::fprintf(stderr, "Brellin Zelk: %s\n", cannotListen.c_str());
    }

    m_splash = std::make_unique<CSplashDlg>();
    m_shiftHeld = (QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier) != 0;

    // Set beforehand only where the program's files lie elsewhere (its tests).
    if (m_programFolder.empty())
        m_programFolder = GetProgramFolder();
    {
        TFileVersion v;
        if (GetFileVersion(GetProgramPath(), &v))
            m_fileVersion = v;
    }

    m_splash->SetVersion(m_fileVersion.major, m_fileVersion.minor, m_fileVersion.release);
    m_splash->Create(nullptr);
    m_splash->SetStatus("Initialising...");
    m_splash->show();
    m_splash->repaint();
    if (m_splashDelayMs > 0) {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < m_splashDelayMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QThread::msleep(20);
        }
    }

    {
        std::string appData;
        if (GetSpecialFolder(CSIDL_APPDATA, appData) && !appData.empty()) {
            ComposePath(JoinPath(JoinPath(appData, "Brellin"), "Zelk"), "", &m_dataFolder, true);
            while (m_dataFolder.size() > 1 && m_dataFolder.back() == '/')
                m_dataFolder.pop_back();
        } else {
            m_dataFolder = m_programFolder;
        }
    }
    // The help lies beside the program in a build, under share/ once installed.
    m_helpFilePath = JoinPath(m_programFolder, "zelk-help.html");
    if (!plat::FileExists(m_helpFilePath)) {
        const std::string installed =
            JoinPath(JoinPath(JoinPath(ParentOf(m_programFolder), "share"), "brellin-zelk"), "zelk-help.html");
        if (plat::FileExists(installed))
            m_helpFilePath = installed;
    }

    // The image and animation document templates are registered by the
    // program before it starts (RegisterProgramCommands), not here, so that
    // this class needs nothing of the views.

    // Every window of the program, the main window first, shows the program's icon.
    if (QApplication::windowIcon().isNull())
        QApplication::setWindowIcon(GetProgramIcon());
    m_mainFrame = std::make_unique<CMainFrame>();
    if (!m_mainFrame->Create()) {
        m_splash.reset();
        m_mainFrame.reset();
        m_startFailure = "The Zelk application window could not be created.";
        plat::MessageBox(
            nullptr,
            "The Zelk application window could not be created.\nPlease contact Brellin for technical "
            "support.",
            kBoxCaption, plat::MB_OK | plat::MB_ICONERROR);
        return false;
    }
    m_docManager.SetMainFrame(m_mainFrame.get());
#ifndef QT_NO_SESSIONMANAGER
    // The desktop session ends: close without asking.
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(gui, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { OnEndSession(); });
#endif

    if (m_registerFileTypes)
        RegisterShellFileTypes();

    m_splash->SetStatus("Reading settings...");
    {
        // Some hundred values are read: in one transaction rather than one each. Defaults written
        // on the way land with the commit.
        plat::RegistryTransaction reading(plat::HKEY_CURRENT_USER);
        LoadSettings();
        if (reading.error() == plat::ERROR_SUCCESS)
            reading.Commit();
    }
    // The temporary files this copy makes there are its own, apart from another session's.
    plat::NoteTemporaryFolder(m_temporaryPath);
    plat::NoteTemporaryFolder(plat::GetTempFolder());
    // Copies of animations and temporary files left by sessions that were ended (killed, the
    // machine switched off).
    for (const std::string& folder : {m_temporaryPath, plat::GetTempFolder()}) {
        animcopies::RemoveAbandoned(folder);
        plat::RemoveAbandonedTemporaryFiles(folder);
    }
    m_importFileTypes->ReadRegistry(plat::HKEY_LOCAL_MACHINE, kZelkGeoTIFFKey, true);
    CMonitorFit::SetSnapEnabled(m_snapWindowsToEdges != 0);
    SetFileDialogDefaultFolder(m_documentsPath);

    m_splash->SetStatus("Reading default series...");
    LoadDefaultSeries(false, nullptr);

    m_splash->SetStatus("Obtaining station position...");
    m_mainFrame->ObtainStationPosition(true, nullptr);
    if (m_autoUpdate)
        m_splash->SetStatus("Starting automatic update...");
    m_autoUpdate = m_autoUpdate ? 1 : 0;
    m_mainFrame->UpdateAutoUpdatePane();
    m_splash->DestroyWindow();
    m_splash.reset();

    RestoreWindowLayout(m_shiftHeld);

    m_mainFrame->SetProgress(0);
    m_mainFrame->SetUpdateProgress(0, 100);
    m_mainFrame->repaint();

    {
        plat::CommandLineInfo info = plat::ParseCommandLine(args);
        if (info.kind == plat::CommandLineInfo::FileNew)
            info.kind = plat::CommandLineInfo::Nothing;
        if (!m_docManager.ProcessShellCommand(info) && !info.path.empty())
            ReportUnknownDocumentType(info.path);
    }
    // The documents later starts handed over meanwhile open now, in the order they came.
    if (m_handOff)
        m_handOff->HoldOpening(false);
    if (!cannotListen.empty())
        plat::MessageBox(m_mainFrame.get(), cannotListen, kBoxCaption,
                         plat::MB_OK | plat::MB_ICONEXCLAMATION);

    if (m_autoloadQuorvath && !plat::NamedSemaphore::Exists(kQuorvathSemaphore)) {
        m_mainFrame->ShowStatusMessage("Starting Quorvath...");
        StartProgram("quorvath", "Quorvath could not be started.");
    }

    m_mainFrame->SetStatusMessage(false);

    if (m_firstRun) {
        m_firstRun = 0;
        RunSetupAssistant(true);
    }
    {
        COverlays overlays;
        CreateDefaultOverlaysKey(&overlays);
        const std::string missing = overlays.GetMissingOverlayReport();
        if (!missing.empty())
            m_mainFrame->ShowStatusMessage(missing);
    }
    m_mainFrame->UpdateCommandStates();
    return true;
}

void COstrelApp::ReportUnknownDocumentType(const std::string& path)
{
    // A document type that no template knows fails without a word from the
    // templates, so say it here.
    std::vector<std::string> endings;
    for (const auto& t : m_docManager.GetTemplates()) {
        if (t->MatchesExtension(path))
            return;
        if (!t->GetExtension().empty())
            endings.push_back(t->GetExtension());
    }
    std::string text = "The document " + path + " could not be opened.";
    if (!endings.empty()) {
        std::string list = endings.front();
        for (size_t i = 1; i < endings.size(); ++i)
            list += (i + 1 == endings.size() ? " or " : ", ") + endings[i];
        text += "\n\nOnly files whose names end in " + list + " are Zelk documents.";
    }
    plat::MessageBox(m_mainFrame.get(), text, std::string(), plat::MB_OK | plat::MB_ICONEXCLAMATION);
}

bool COstrelApp::OpenShellDocument(const std::string& path)
{
    if (m_docManager.OpenDocumentFile(path))
        return true;
    ReportUnknownDocumentType(path);
    return false;
}

int COstrelApp::ExitInstance()
{
    if (m_semaphore.IsOwner())
        m_semaphore.SetAddress(std::string());
    m_handOff.reset();
    m_mainFrame.reset();
    m_endSignals.reset();
    // What the closed documents left behind (none of their files is used any more).
    plat::RemoveTemporaryFiles();
    COSTRELPrintDialog::ReleaseApplicationPrinter();
    const bool owner = m_semaphore.IsOwner();
    if (owner)
        m_docManager.Recent().WriteList(kRecentFileListKey);
    // Closing folds the write-ahead logs back into the hive files, so that
    // each file holds its settings on its own once the program has ended.
    plat::RegistryCloseHives();
    if (owner) {
        // The hives were SQLite's last users here; a hive kept open by an
        // unfinished transaction keeps the library up.
        plat::RegistryShutDownSQLite();
        m_semaphore.Release();
    }
    return 0;
}

void COstrelApp::OnEndSession()
{
    // The session manager forbids ending the program from within its request, and what a dialog,
    // a box or a work below the current event holds must outlive it: the close is carried out from
    // the main loop once nothing is up there and no document is worked on. During the start (whose
    // boxes run their loops at the main loop's depth) that is once the program has entered its main
    // loop, so that the close ends the program.
    if (m_closePending)
        return;
    m_closePending = 1;
    plat::RunWhenMainLoopFree(this, [this] {
        if (!m_closePending || !m_mainFrame)
            return true;
        if (m_docManager.FindBusyDocument())
            return false;
        for (long count = 0; OnIdle(count); ++count) {
        }
        return !m_closePending || !m_mainFrame->isVisible();
    });
}

bool COstrelApp::OnIdle(long count)
{
    if (count <= 100)
        return true;
    if (m_closePending && m_mainFrame)
        m_mainFrame->close();
    return false;
}

namespace {
// The titles of the document windows the last session could not keep, one a line.
const char* const kUnsavedDocumentsValue = "Workspace unsaved documents";
} // namespace

bool COstrelApp::RestoreWindowLayout(bool reset)
{
    if (!m_mainFrame)
        return false;
    m_layoutBusy = 1;
    if (reset) {
        m_mainFrame->ShowStatusMessage("Resetting window positions...");
        CStickyPlacement placement;
        placement.SetKey(plat::HKEY_CURRENT_USER, kStickyThingsKey);
        placement.DeleteAllStored();
        plat::HKEY key = nullptr;
        if (OpenRegistryKey(plat::HKEY_CURRENT_USER, kZelkKey, &key, nullptr, true) == plat::ERROR_SUCCESS) {
            plat::RegDeleteValue(key, kUnsavedDocumentsValue);
            plat::RegCloseKey(key);
        }
        m_mainFrame->showMaximized();
        m_layoutBusy = 0;
        return true;
    }
    if (m_restoreDocumentWindows)
        m_mainFrame->ShowStatusMessage("Restoring document windows...", true);
    bool geometryRestored = false;
    {
        plat::HKEY key = nullptr;
        if (OpenRegistryKey(plat::HKEY_CURRENT_USER, kZelkKey, &key, nullptr, true) == plat::ERROR_SUCCESS) {
            uint32_t type = 0;
            std::vector<uint8_t> data;
            if (plat::RegQueryValue(key, "Workspace", &type, &data) == plat::ERROR_SUCCESS &&
                type == plat::REG_BINARY) {
                QByteArray bytes(reinterpret_cast<const char*>(data.data()),
                                 static_cast<qsizetype>(data.size()));
                QDataStream in(bytes);
                quint32 magic = 0;
                QByteArray geometry, state;
                QStringList documents;
                QList<QRect> frames;
                in >> magic >> geometry >> state >> documents;
                if (magic == kWorkspaceMagic2)
                    in >> frames;
                if ((magic == kWorkspaceMagic || magic == kWorkspaceMagic2) && in.status() == QDataStream::Ok) {
                    if (m_restoreMainWindow)
                        geometryRestored = m_mainFrame->restoreGeometry(geometry);
                    if (m_restoreControlBars)
                        m_mainFrame->restoreState(state);
                    if (m_restoreDocumentWindows)
                        for (qsizetype i = 0; i < documents.size(); ++i) {
                            plat::Document* d = m_docManager.OpenDocumentFile(documents[i].toStdString());
                            // The window comes back where and as large as it was left.
                            plat::MDIChildFrame* frame =
                                d && !d->GetViews().empty() ? d->GetViews().front()->GetParentFrame() : nullptr;
                            if (frame && i < frames.size() && frames[i].isValid()) {
                                frame->setGeometry(frames[i]);
                                frame->setProperty(kRestoredPlacementProperty, true);
                            }
                        }
                }
            }
            // Windows of documents that had never been saved have no file to come back from:
            // the user hears which did not return.
            std::vector<uint8_t> unsaved;
            if (m_restoreDocumentWindows &&
                plat::RegQueryValue(key, kUnsavedDocumentsValue, &type, &unsaved) == plat::ERROR_SUCCESS &&
                type == plat::REG_SZ) {
                std::string names(unsaved.begin(), unsaved.end());
                while (!names.empty() && names.back() == '\0')
                    names.pop_back();
                if (!names.empty())
                    plat::MessageBox(m_mainFrame.get(),
                                     "These document windows of the last session were not restored, because "
                                     "their documents had never been saved:\n\n" +
                                         names,
                                     kBoxCaption, plat::MB_OK | plat::MB_ICONINFORMATION);
            }
            plat::RegDeleteValue(key, kUnsavedDocumentsValue);
            plat::RegCloseKey(key);
        }
    }
    if (m_restoreDocumentWindows)
        m_mainFrame->SetStatusMessage(true);
    if (m_restoreMainWindow && geometryRestored && !m_mainFrame->isMaximized())
        m_mainFrame->show();
    else
        m_mainFrame->showMaximized();
    m_layoutBusy = 0;
    return true;
}

bool COstrelApp::SaveWindowLayout()
{
    if (!m_mainFrame)
        return false;
    QByteArray bytes;
    std::string unsaved;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        QStringList documents;
        QList<QRect> frames;
        for (const auto& t : m_docManager.GetTemplates())
            for (plat::Document* d : t->GetDocuments())
                if (d->GetPathName().empty())
                    unsaved += (unsaved.empty() ? "" : "\n") + d->GetTitle();
                else {
                    documents << QString::fromStdString(d->GetPathName());
                    const plat::MDIChildFrame* frame =
                        d->GetViews().empty() ? nullptr : d->GetViews().front()->GetParentFrame();
                    frames << (frame && !frame->isMinimized() && !frame->isMaximized() ? frame->geometry() : QRect());
                }
        out << kWorkspaceMagic2 << m_mainFrame->saveGeometry() << m_mainFrame->saveState() << documents << frames;
    }
    plat::HKEY key = nullptr;
    if (OpenRegistryKey(plat::HKEY_CURRENT_USER, kZelkKey, &key, nullptr, true) != plat::ERROR_SUCCESS)
        return false;
    bool ok = WriteRegistryBinary(&key, "Workspace", bytes.constData(), static_cast<size_t>(bytes.size())) ==
              plat::ERROR_SUCCESS;
    if (unsaved.empty())
        plat::RegDeleteValue(key, kUnsavedDocumentsValue);
    else
        ok = plat::RegSetValue(key, kUnsavedDocumentsValue, plat::REG_SZ, unsaved.data(), unsaved.size()) ==
                 plat::ERROR_SUCCESS &&
             ok;
    plat::RegCloseKey(key);
    return ok;
}

void COstrelApp::SuspendAutoUpdate()
{
    m_autoUpdateSuspended = 1;
    if (m_mainFrame)
        m_mainFrame->UpdateAutoUpdatePane();
}

void COstrelApp::ResumeAutoUpdate()
{
    m_autoUpdateSuspended = 0;
    if (m_mainFrame)
        m_mainFrame->UpdateAutoUpdatePane();
}

void COstrelApp::EnableAutoUpdate()
{
    m_autoUpdate = 1;
    if (m_mainFrame)
        m_mainFrame->UpdateAutoUpdatePane();
}

void COstrelApp::DisableAutoUpdate()
{
    m_autoUpdate = 0;
    if (m_mainFrame)
        m_mainFrame->UpdateAutoUpdatePane();
}

bool COstrelApp::LoadDefaultSeries(bool onlyIfChanged, bool* changed)
{
    if (changed)
        *changed = false;
    if (!m_defaultSeries)
        m_defaultSeries = std::make_unique<CSeriesOverlay>();
    // Without a name, or while its file is away (being rewritten, on a folder not mounted yet),
    // the series already loaded keeps being drawn.
    if (m_defaultSeriesName.empty())
        return true;
    const std::string path = CSeriesOverlay::GetFilePath(m_defaultSeriesName, m_dataFolder, true, false);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    const int64_t time = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    // The series file itself, or one of its member features, edited since the last loading.
    if (onlyIfChanged && time == m_seriesFileTime && !m_defaultSeries->HaveFeaturesChanged(m_dataFolder))
        return true;
    m_seriesFileTime = time;
    if (changed)
        *changed = true;
    bool ok = false;
    try {
        ok = m_defaultSeries->ReloadIfChanged(path, false, nullptr);
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok) {
        // Damaged: drawn as empty until the file is written again.
        m_defaultSeries->SetDefaults();
        return false;
    }
    m_defaultSeries->LoadFeatureOverlays(m_dataFolder, nullptr);
    return true;
}

const std::vector<CFeatureOverlay>& COstrelApp::GetDefaultSeriesFeatures() const
{
    static const std::vector<CFeatureOverlay> none;
    return m_defaultSeries ? m_defaultSeries->m_features : none;
}

bool COstrelApp::CreateDefaultOverlaysKey(COverlays* overlays) const
{
    // A stored set that cannot be read whole is not mixed with the built-in one.
    if (!overlays->ReadRegistry(plat::HKEY_CURRENT_USER, kDefaultOverlaysKey, true)) {
        overlays->SetDefaults();
        overlays->LoadDefaults(false);
    }
    // The folder the set was stored with may since have been changed in the configuration.
    overlays->m_overlayFolder = m_mapOverlaysPath;
    return true;
}

void COstrelApp::OnSecurityStateRead()
{
    if (m_mainFrame)
        m_mainFrame->UpdateSecurityPane();
}

// ------------------------------------------------------------------ commands

void COstrelApp::OnAppAbout()
{
    SuspendAutoUpdate();
    {
        CBrellinAboutDlg dlg(m_mainFrame.get());
        if (m_floatingWindows)
            dlg.SetStickyKey(plat::HKEY_CURRENT_USER, kStickyThingsKey);
        dlg.DoModal();
    }
    ResumeAutoUpdate();
}

void COstrelApp::OnConfiguration()
{
    SuspendAutoUpdate();
    bool ok = false;
    {
        CConfigDlg dlg(this, m_mainFrame.get());
        ok = dlg.DoModal() == plat::IDOK;
    }
    if (ok && m_mainFrame) {
        m_mainFrame->ShowStatusMessage("Getting station position...");
        bool moved = false;
        m_mainFrame->ObtainStationPosition(true, &moved);
        m_mainFrame->UpdateAllDocuments(20, m_lightningEnabled ? "Updating lightning and redrawing all documents..."
                                                               : "Redrawing all documents...");
        if (moved)
            m_mainFrame->UpdateAllDocuments(27, "Centring all documents on station...");
        m_mainFrame->ShowStatusMessage("Saving settings...");
        SaveSettingsAndReport();
        m_mainFrame->SetStatusMessage(false);
    }
    ResumeAutoUpdate();
}

bool COstrelApp::ReloadDefaultSeries(bool onlyIfChanged)
{
    bool changed = false;
    const bool ok = LoadDefaultSeries(onlyIfChanged, &changed);
    if (m_mainFrame) {
        if (changed || !onlyIfChanged)
            m_mainFrame->UpdateAllDocuments(2, "Redrawing all documents...");
        m_mainFrame->UpdateAllDocuments(3, "Redrawing all documents...");
    }
    return ok;
}

void COstrelApp::RunSetupAssistant(bool firstStart)
{
    SuspendAutoUpdate();
    int result = plat::IDCANCEL;
    {
        CFirstRunDlg dlg(m_mainFrame.get());
        const QString platform = QGuiApplication::platformName();
        if (m_setupAssistantRunner) {
            result = m_setupAssistantRunner(dlg);
        } else if (firstStart && (platform == "offscreen" || platform == "minimal")) {
            // Nobody can answer a dialog without a screen, and a first start
            // must not wait for ever: the assistant's initial choices are run
            // as they stand, and only its failures are told.
            dlg.SetInitialChoices();
            result = dlg.RunChosenSteps(false) ? plat::IDOK : plat::IDCANCEL;
        } else {
            result = dlg.DoModal();
        }
    }
    if (result == plat::IDOK) {
        SaveSettingsAndReport();
        // The assistant may have installed or adopted a default series: the
        // open documents show it now, as the timer would not see the change
        // once it is loaded.
        ReloadDefaultSeries(true);
    }
    ResumeAutoUpdate();
}

void COstrelApp::OnLock()
{
    RunSecurityDialog(CSecurityDlg::kLock);
}

void COstrelApp::OnUnlock()
{
    RunSecurityDialog(CSecurityDlg::kUnlock);
}

void COstrelApp::RunSecurityDialog(int mode)
{
    SuspendAutoUpdate();
    {
        CSecurityDlg dlg(m_mainFrame.get());
        if (m_floatingWindows)
            dlg.SetStickyKey(plat::HKEY_CURRENT_USER, kStickyThingsKey);
        dlg.SetLockState(&m_lock);
        dlg.SetMessageCaption(kBoxCaption);
        dlg.SetProductName("Zelk");
        dlg.SetMode(mode);
        if (dlg.DoModal() == plat::IDOK)
            WriteLockState(plat::HKEY_CURRENT_USER, kZelkGeneralKey, &m_lock);
        if (m_mainFrame)
            m_mainFrame->UpdateSecurityPane();
    }
    ResumeAutoUpdate();
}

void COstrelApp::OnToggleAutoUpdate()
{
    if (m_autoUpdate)
        DisableAutoUpdate();
    else
        EnableAutoUpdate();
}

bool COstrelApp::SaveSettingsAndReport()
{
    if (SaveSettings())
        return true;
    plat::MessageBox(m_mainFrame.get(), kNotSavedMessage, std::string(), plat::MB_OK | plat::MB_ICONERROR);
    return false;
}

bool COstrelApp::StartProgram(const std::string& name, const std::string& failure)
{
    const std::string path = JoinPath(m_programFolder, name);
    if (plat::FileExists(path) && plat::StartProgram(path, {}, m_programFolder))
        return true;
    plat::MessageBox(m_mainFrame.get(), failure, std::string(), plat::MB_OK | plat::MB_ICONERROR);
    return false;
}

void COstrelApp::OnStartQuorvath()
{
    StartProgram("quorvath", "Quorvath could not be started.");
}

void COstrelApp::OnOverlayTool()
{
    StartProgram("veltrax", "The Veltrax could not be started.");
}

void COstrelApp::OnToggleQuorvathAutostart()
{
    m_autoloadQuorvath = m_autoloadQuorvath ? 0 : 1;
}

void COstrelApp::OnToggleSnapToEdges()
{
    m_snapWindowsToEdges = m_snapWindowsToEdges ? 0 : 1;
    CMonitorFit::SetSnapEnabled(m_snapWindowsToEdges != 0);
}

bool COstrelApp::GetCommandState(int id, bool* enabled, bool* checked) const
{
    const bool locked = m_lock.locked;
    bool on = true, check = false;
    switch (id) {
    case cmd::AppAbout:
        break;
    case cmd::AppExit:
        on = !locked;
        break;
    case cmd::OverlayTool:
        on = !locked;
        break;
    case cmd::Lock:
    case cmd::Configuration:
    case cmd::SetupAssistant:
        on = !locked;
        break;
    case cmd::Unlock:
        on = locked;
        break;
    case cmd::ToggleAutoUpdate:
        on = !locked && !m_autoUpdateSuspended;
        check = m_autoUpdate && !m_autoUpdateSuspended;
        break;
    case cmd::StartQuorvath:
        on = !plat::NamedSemaphore::Exists(kQuorvathSemaphore);
        break;
    case cmd::QuorvathAutostart:
        on = !locked;
        check = m_autoloadQuorvath;
        break;
    case cmd::SnapToEdges:
        check = m_snapWindowsToEdges;
        break;
    case cmd::FileOpen:
        break;
    case cmd::FilePrintSetup:
        on = !locked;
        break;
    default:
        return false;
    }
    if (enabled)
        *enabled = on;
    if (checked)
        *checked = check;
    return true;
}

bool COstrelApp::OnCommand(int id)
{
    switch (id) {
    case cmd::AppAbout:
        OnAppAbout();
        return true;
    case cmd::OverlayTool:
        OnOverlayTool();
        return true;
    case cmd::Lock:
        OnLock();
        return true;
    case cmd::Configuration:
        OnConfiguration();
        return true;
    case cmd::SetupAssistant:
        OnSetupAssistant();
        return true;
    case cmd::Unlock:
        OnUnlock();
        return true;
    case cmd::ToggleAutoUpdate:
        OnToggleAutoUpdate();
        return true;
    case cmd::StartQuorvath:
        OnStartQuorvath();
        return true;
    case cmd::QuorvathAutostart:
        OnToggleQuorvathAutostart();
        return true;
    case cmd::SnapToEdges:
        OnToggleSnapToEdges();
        return true;
    case cmd::FileOpen:
        OnFileOpen();
        return true;
    case cmd::FilePrintSetup:
        OnFilePrintSetup(m_mainFrame.get());
        return true;
    default:
        return false;
    }
}

bool COstrelApp::RegisterShellFileTypes()
{
    const std::string dataHome = plat::GetAppDataFolder();
    if (dataHome.empty())
        return false;
    // A program started from its build tree is started by the run command,
    // which rebuilds it first; an installed one by its own path.
    std::string program = JoinPath(m_programFolder, "zelk");
    const std::string runCommand =
        JoinPath(JoinPath(ParentOf(ParentOf(m_programFolder)), "scripts"), "run.sh");
    if (plat::FileExists(JoinPath(ParentOf(m_programFolder), "CMakeCache.txt")) && plat::FileExists(runCommand))
        program = runCommand;
    // The icon goes where desktops look for an application's own icons.
    const std::string iconSource = JoinPath(m_programFolder, "brellin-zelk.svg");
    std::vector<uint8_t> icon;
    const std::string iconFolder = JoinPath(JoinPath(JoinPath(JoinPath(dataHome, "icons"), "hicolor"), "scalable"), "apps");
    bool iconOk = plat::ReadWholeFile(iconSource, icon, kMaxIconSize) && CreateNestedFolder(iconFolder) &&
                  plat::WriteWholeFile(JoinPath(iconFolder, "brellin-zelk.svg"), icon.data(), icon.size());
    const std::string desktop = "[Desktop Entry]\n"
                                "Type=Application\n"
                                "Name=Brellin Zelk\n"
                                "Comment=Satellite ground station images and animations\n"
                                "Exec=\"" +
                                program +
                                "\" %f\n" + (iconOk ? "Icon=brellin-zelk\n" : "") +
                                "Terminal=false\n"
                                "Categories=Science;Geography;\n"
                                "MimeType=application/x-zelk-image;application/x-zelk-animation;\n";
    const std::string mime = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                             "  <mime-type type=\"application/x-zelk-image\">\n"
                             "    <comment>Zelk image</comment>\n"
                             "    <glob pattern=\"*.qim\"/>\n"
                             "  </mime-type>\n"
                             "  <mime-type type=\"application/x-zelk-animation\">\n"
                             "    <comment>Zelk animation</comment>\n"
                             "    <glob pattern=\"*.qam\"/>\n"
                             "  </mime-type>\n"
                             "</mime-info>\n";
    const std::string mimeFolder = JoinPath(dataHome, "mime");
    bool desktopWritten = false, mimeWritten = false;
    bool ok = WriteTextFile(JoinPath(JoinPath(dataHome, "applications"), "brellin-zelk.desktop"), desktop,
                            &desktopWritten);
    ok = WriteTextFile(JoinPath(JoinPath(mimeFolder, "packages"), "brellin-zelk.xml"), mime, &mimeWritten) && ok;
    // The MIME database is rebuilt when the tool is there and the types changed or never made it
    // into the database; without the tool the types take effect at the desktop's next rebuild.
    if (!mimeWritten && plat::FileExists(JoinPath(JoinPath(mimeFolder, "application"), "x-zelk-image.xml")))
        return ok;
    const QString updater = QStandardPaths::findExecutable("update-mime-database");
    if (ok && m_updateMimeDatabase && !updater.isEmpty())
        plat::StartProgram(updater.toStdString(), {mimeFolder});
    return ok;
}
