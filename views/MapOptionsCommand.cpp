/*
 * Registers two frame commands whose handlers run modal dialogs, one for choosing a map option and
 * one for the default overlay settings. Nothing is built at registration: each handler reads the
 * app's folders and settings when the command runs. The handlers hold the app by reference, so it
 * must outlive the registered commands.
 */
#include "views/MapOptionsCommand.h"

#include "shell/AppSettings.h"
#include "shell/FrameCommands.h"
#include "shell/MainMenu.h"
#include "shell/OstrelApp.h"
#include "views/MapOptionsManagerDlg.h"
#include "overlays/Overlays.h"
#include "overlays/gui/OverlaysDlg.h"
#include "platform/gui/Dialog.h"

void RegisterMapOptionsCommand(COstrelApp& app)
{
    RegisterFrameCommand(cmd::MapOptions, FrameCommandFolder::none, [&app](QWidget* parent, std::string*) {
        CMapOptionsManagerDlg manager(parent);
        if (app.m_floatingWindows)
            manager.SetStickyKey(plat::HKEY_CURRENT_USER, kStickyThingsKey);
        manager.SetTemporaryFolder(app.m_temporaryPath);
        manager.SetOverlaysFolder(app.m_mapOverlaysPath);
        manager.SetOverlaysMode(true);
        manager.SetPositionFormat(app.m_positionFormat);
        // Without a station position the manager is left with its own starting position.
        if (app.m_stationInUse.HasPosition())
            manager.SetInitialPosition(app.m_stationInUse.latitude, app.m_stationInUse.longitude);
        manager.SetMapOptionName(app.m_lastMapOptionName);
        manager.DoModal();
        // Whatever way it closed, the manager's choice is the one the next
        // reprojection starts from.
        app.m_lastMapOptionName = manager.GetMapOptionName();
    });
}

void RegisterDefaultOverlaysCommand(COstrelApp& app)
{
    RegisterFrameCommand(kDefaultOverlaysCommand, FrameCommandFolder::none, [&app](QWidget* parent, std::string*) {
        COverlays set;
        set.SetDefaults();
        set.LoadDefaults(true);
        // The folder is set after both default calls, so neither can overwrite it.
        set.m_overlayFolder = app.m_mapOverlaysPath;
        COverlaysDlg dialog(parent);
        if (app.m_floatingWindows)
            dialog.SetStickyKey(plat::HKEY_CURRENT_USER, kStickyThingsKey);
        dialog.SetTitle("Default overlay settings");
        dialog.SetOverlays(&set);
        // The short circuit means saving is tried only after OK, and the message appears only when
        // that save fails.
        if (dialog.DoModal() == plat::IDOK && !dialog.SaveAsDefaults())
            plat::MessageBox(parent, "The default overlay settings could not be saved.", std::string(),
                             plat::MB_OK | plat::MB_ICONEXCLAMATION);
    });
}
