/*
 * Decides whether dialogs keep their positions and applies that decision in two ways.
 * SetDialogPlacement gives the dialog its key in either case and switches remembering on or off;
 * HandPlacementKey withholds the key itself when the setting is off.
 */
#include "shell/PlacementMemory.h"

#include "core/gui/StickyDlg.h"
#include "platform/base/Registry.h"
#include "shell/AppSettings.h"
#include "shell/OstrelApp.h"

#include <vector>

bool RemembersDialogPlacements()
{
    if (const COstrelApp* app = GetOstrelApp())
        return app->m_floatingWindows != 0;
    // Read only: a dialog asking must not write the setting for the application.
    bool on = true;
    plat::HKEY key = nullptr;
    if (plat::RegOpenKey(plat::HKEY_CURRENT_USER, kZelkStickyKey, &key) == plat::ERROR_SUCCESS) {
        std::vector<uint8_t> data;
        uint32_t type = 0;
        // A missing value or one of another size leaves the default of on; ORing the four bytes
        // tests for non-zero whatever their order.
        if (plat::RegQueryValue(key, "Floating windows", &type, &data) == plat::ERROR_SUCCESS &&
            data.size() == 4)
            on = (data[0] | data[1] | data[2] | data[3]) != 0;
        plat::RegCloseKey(key);
    }
    return on;
}

void SetDialogPlacement(CStickyDlg* dialog, const std::string& name)
{
    dialog->SetStickyKey(plat::HKEY_CURRENT_USER, std::string(kZelkStickyKey) + "\\" + name);
    dialog->SetRemember(RemembersDialogPlacements());
}

void HandPlacementKey(CStickyDlg* dialog, const std::string& key)
{
    if (RemembersDialogPlacements())
        dialog->SetStickyKey(plat::HKEY_CURRENT_USER, key);
}
