/*
 * Binds the command number to a handler that builds a fresh macro-set editor on each call, gives
 * it its placement key and whether to remember, and then runs it modally under the frame's parent
 * widget.
 */
#include "automation/gui/MacroSetCommand.h"

#include "automation/gui/AutoProcessingSettingsDlg.h"
#include "core/gui/StickyDlg.h"
#include "shell/FrameCommands.h"
#include "shell/PlacementMemory.h"

void RegisterAutoProcessingSettingsCommand()
{
    RegisterFrameCommand(
        kAutoProcessingSettingsCommand, FrameCommandFolder::none, [](QWidget* parent, std::string*) {
            CAutoProcessingSettingsDlg dlg({}, parent);
            dlg.SetStickyKey(plat::HKEY_CURRENT_USER,
                             std::string(kStickyThingsKey) + "\\" + CAutoProcessingSettingsDlg::kStickyName);
            dlg.SetRemember(RemembersDialogPlacements());
            dlg.DoModal();
        });
}
