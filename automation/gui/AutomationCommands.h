#pragma once
// The Utilities menu's diagnostics settings and alarms window of the main
// program, over the program's own logger.
#include <string>

class CLogger;
class COstrelApp;
class CLoggerAlarmsDlg;

namespace automationcmd {
constexpr int kAlarms = 33320;
constexpr int kDiagnosticsSettings = 33321;
constexpr int kAutoImportSettings = 33067;
// Where the program's logger keeps its settings.
inline constexpr const char* kDiagnosticsKey = "Software\\Brellin\\Zelk\\Diagnostics";
} // namespace automationcmd

// Also installs the message pump through which layers keep the windows
// painting while a caller waits for them.
void RegisterAutomationCommands(COstrelApp& app);
// The program's logger, read from its settings on first use.
CLogger& ProgramLogger();
// The auto-importer's configuration file and the folder of its saved configurations.
std::string AutoImportSettingsFile();
std::string AutoImportConfigurationFolder();
// The alarms window once the command has made it (null before).
CLoggerAlarmsDlg* ProgramAlarmsWindow();
