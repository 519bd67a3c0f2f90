#include "automation/gui/AutomationCommands.h"

#include "automation/Logger.h"
#include "automation/gui/LoggerAlarmsDlg.h"
#include "automation/gui/LoggerDlg.h"
#include "platform/base/Registry.h"
#include "shell/AppSettings.h"
#include "shell/FrameCommands.h"

#include <QPointer>

namespace {

QPointer<CLoggerAlarmsDlg>& AlarmsWindow()
{
    static QPointer<CLoggerAlarmsDlg> window;
    return window;
}

} // namespace

CLogger& ProgramLogger()
{
    static CLogger* logger = [] {
        auto* l = new CLogger;
        l->SetName("Zelk");
        l->ReadRegistry(plat::HKEY_CURRENT_USER, automationcmd::kDiagnosticsKey, true);
        return l;
    }();
    return *logger;
}

CLoggerAlarmsDlg* ProgramAlarmsWindow()
{
    return AlarmsWindow().data();
}

void RegisterAutomationCommands(COstrelApp&)
{
    RegisterFrameCommand(
        automationcmd::kDiagnosticsSettings, FrameCommandFolder::none, [](QWidget* parent, std::string*) {
            CLogger& logger = ProgramLogger();
            CLoggerDlg dialog(parent);
            dialog.SetOwnerStickyKey(kZelkStickyKey);
            // The main program watches no reception, so it has nothing to monitor.
            dialog.ShowNoDataMonitor(false);
            dialog.Logger().CopyFrom(logger);
            if (dialog.DoModal() != plat::IDOK)
                return;
            logger.CopyFrom(dialog.Logger());
            if (!logger.WriteRegistry(plat::HKEY_CURRENT_USER, automationcmd::kDiagnosticsKey))
                plat::MessageBox(parent, "The diagnostics settings could not be saved.", kBoxCaption,
                                 plat::MB_OK | plat::MB_ICONEXCLAMATION);
        });
    RegisterFrameCommand(automationcmd::kAlarms, FrameCommandFolder::none, [](QWidget* parent, std::string*) {
        QPointer<CLoggerAlarmsDlg>& window = AlarmsWindow();
        if (!window) {
            window = new CLoggerAlarmsDlg(parent);
            window->setAttribute(Qt::WA_DeleteOnClose, false);
            window->SetStickyKey(plat::HKEY_CURRENT_USER, std::string(kZelkStickyKey) + "\\Alarms");
            window->SetRemember(true);
            if (!window->Create(parent)) {
                delete window.data();
                return;
            }
            window->RegisterWith(&ProgramLogger());
        }
        window->show();
        window->raise();
    });
}
