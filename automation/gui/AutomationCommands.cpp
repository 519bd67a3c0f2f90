/*
 * Adds three commands to the program's frame: one edits the diagnostics settings, one edits the
 * automatic import settings and one shows the alarms window. Both settings commands work on a copy
 * in a modal dialog and store it only after OK. The logger and the alarms window are made on first
 * use and then shared through accessors, so the alarms window listens to the very logger whose
 * settings the first command edits.
 */
#include "automation/gui/AutomationCommands.h"

#include "automation/Layer.h"
#include "automation/Logger.h"
#include "automation/gui/AutoImportSettingsDlg.h"
#include "automation/gui/LoggerAlarmsDlg.h"
#include "automation/gui/LoggerDlg.h"
#include "core/gui/WindowFunctions.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Registry.h"
#include "shell/AppSettings.h"
#include "shell/FrameCommands.h"
#include "shell/PlacementMemory.h"

#include <QPointer>
#include <filesystem>

namespace {

QPointer<CLoggerAlarmsDlg>& AlarmsWindow()
{
    // The QPointer turns null by itself when the window is destroyed, for instance together with
    // its parent, and the alarms command then makes a new one.
    static QPointer<CLoggerAlarmsDlg> window;
    return window;
}

} // namespace

CLogger& ProgramLogger()
{
    // Built once, on the first call, and never deleted, so the reference stays valid even while
    // other static objects are being destroyed.
    static CLogger* logger = [] {
        auto* l = new CLogger;
        l->SetName("Zelk");
        l->ReadRegistry(plat::HKEY_CURRENT_USER, automationcmd::kDiagnosticsKey, true);
        return l;
    }();
    return *logger;
}

std::string AutoImportSettingsFile()
{
    return plat::GetAppDataFolder() + "/Brellin/Zelk/Automatic import.ais";
}

std::string AutoImportConfigurationFolder()
{
    return plat::GetAppDataFolder() + "/Brellin/Zelk/Automatic import";
}

CLoggerAlarmsDlg* ProgramAlarmsWindow()
{
    return AlarmsWindow().data();
}

void RegisterAutomationCommands(COstrelApp&)
{
    // A window that waits for a layer to start, pause or stop keeps painting meanwhile.
    CLayer::SetMessagePump([] { PumpMessages(0); });
    RegisterFrameCommand(
        automationcmd::kDiagnosticsSettings, FrameCommandFolder::none, [](QWidget* parent, std::string*) {
            CLogger& logger = ProgramLogger();
            CLoggerDlg dialog(parent);
            dialog.SetOwnerStickyKey(kZelkStickyKey);
            // The main program watches no reception, so it has nothing to monitor.
            dialog.ShowNoDataMonitor(false);
            // The dialog edits its own copy, so Cancel leaves the running logger as it was.
            dialog.Logger().CopyFrom(logger);
            if (dialog.DoModal() != plat::IDOK)
                return;
            // The running logger takes the new settings before they are stored: if the registry
            // write fails, they still apply until the program ends.
            logger.CopyFrom(dialog.Logger());
            if (!logger.WriteRegistry(plat::HKEY_CURRENT_USER, automationcmd::kDiagnosticsKey))
                plat::MessageBox(parent, "The diagnostics settings could not be saved.", kBoxCaption,
                                 plat::MB_OK | plat::MB_ICONEXCLAMATION);
        });
    RegisterFrameCommand(
        automationcmd::kAutoImportSettings, FrameCommandFolder::none, [](QWidget* parent, std::string*) {
            const std::string file = AutoImportSettingsFile();
            CAutoImportSettings settings;
            // A missing file is the normal first run and gives no message; only a file that exists
            // and cannot be read does.
            if (plat::FileExists(file) && !settings.LoadFromFile(file)) {
                plat::MessageBox(parent,
                                 "The automatic import settings " + file +
                                     " are damaged; the dialog starts empty and OK replaces them.",
                                 kBoxCaption, plat::MB_OK | plat::MB_ICONEXCLAMATION);
            }
            CAutoImportSettingsDlg dialog(parent);
            dialog.SetSettings(settings);
            dialog.SetConfigurationFolder(AutoImportConfigurationFolder());
            if (dialog.DoModal() != plat::IDOK)
                return;
            std::error_code ec;
            // The error code overload does not throw. If the folder cannot be made, the save below
            // fails and the user gets that message instead.
            std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
            CAutoImportSettings edited;
            edited.CopyFrom(dialog.GetSettings());
            if (!edited.SaveToFile(file))
                plat::MessageBox(parent, "The automatic import settings could not be saved.", kBoxCaption,
                                 plat::MB_OK | plat::MB_ICONEXCLAMATION);
        });
    RegisterFrameCommand(automationcmd::kAlarms, FrameCommandFolder::none, [](QWidget* parent, std::string*) {
        QPointer<CLoggerAlarmsDlg>& window = AlarmsWindow();
        if (!window) {
            window = new CLoggerAlarmsDlg(parent);
            // Closing must only hide the window, so that its rows are still there at the next
            // showing.
            window->setAttribute(Qt::WA_DeleteOnClose, false);
            window->SetStickyKey(plat::HKEY_CURRENT_USER, std::string(kZelkStickyKey) + "\\Alarms");
            if (!window->Create(parent)) {
                // Deleting also clears the shared QPointer, so the next use of the command starts
                // afresh.
                delete window.data();
                return;
            }
            // Done once per window and only after Create succeeded, so the logger is never given a
            // window that is about to be deleted.
            window->RegisterWith(&ProgramLogger());
        }
        // The window lives on between showings: the setting is asked each time.
        window->SetRemember(RemembersDialogPlacements());
        window->show();
        window->raise();
    });
}
