#include "navigation/gui/SatelliteCommand.h"

#include "calibration/gui/CalibrationEditorDlg.h"
#include "navigation/SatelliteSettings.h"
#include "navigation/gui/SatelliteSettingsDlg.h"
#include "shell/AppSettings.h"
#include "shell/FrameCommands.h"
#include "shell/OstrelApp.h"

namespace {
constexpr int kSatellitesCommand = 33009;
}

void RegisterSatelliteCommand(COstrelApp& app)
{
    // "Constants..." edits, imports and exports the shown satellite's coefficients; opened from
    // here the editor keeps no placement of its own.
    CSatelliteSettingsDlg::SetCalibrationEditor([](CCalibrationArray& calibrations, QWidget* parent) {
        CCalibrationEditorDlg editor(&calibrations, parent);
        return editor.DoModal() == plat::IDOK && editor.GetCalibrations(&calibrations);
    });
    RegisterFrameCommand(kSatellitesCommand, FrameCommandFolder::none, [&app](QWidget* parent, std::string*) {
        // Satellites another program added since the start are listed too.
        app.RefreshSatellites();
        CSatelliteSettingsDlg dialog(parent);
        dialog.SetSatellites(*app.m_satellites);
        if (dialog.DoModal() != plat::IDOK)
            return;
        // Only what was changed in the dialog goes back: a satellite another
        // program added while it was open stays.
        *app.m_satellites = dialog.GetSatellites();
        app.m_satellites->WriteChangesToRegistry(plat::HKEY_LOCAL_MACHINE, kZelkSatellitesKey);
    });
}
