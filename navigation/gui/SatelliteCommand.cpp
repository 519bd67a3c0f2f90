#include "navigation/gui/SatelliteCommand.h"

#include "navigation/gui/SatelliteSettingsDlg.h"
#include "shell/AppSettings.h"
#include "shell/FrameCommands.h"
#include "shell/OstrelApp.h"

namespace {
constexpr int kSatellitesCommand = 33009;
}

void RegisterSatelliteCommand(COstrelApp& app)
{
    RegisterFrameCommand(kSatellitesCommand, FrameCommandFolder::none, [&app](QWidget* parent, std::string*) {
        CSatelliteSettingsDlg dialog(parent);
        dialog.SetSatellites(*app.m_satellites);
        if (dialog.DoModal() != plat::IDOK)
            return;
        *app.m_satellites = dialog.GetSatellites();
        app.m_satellites->WriteRegistry(plat::HKEY_LOCAL_MACHINE, kZelkSatellitesKey);
    });
}
