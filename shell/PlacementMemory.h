#pragma once
// Whether dialogs remember where the user left them follows one switch of the
// application, "Floating windows" (the "Window positions" box of the
// configuration); every dialog with a placement key asks it here.
#include <string>

class CStickyDlg;

// The application's "Floating windows" setting; before the application runs,
// the setting as stored (on when it never was).
bool RemembersDialogPlacements();
// The dialog's own placement: the key "Sticky things" plus its name under
// HKEY_CURRENT_USER, remembered only while the setting is on.
void SetDialogPlacement(CStickyDlg* dialog, const std::string& name);
// For a dialog that keeps its placement under a key its opener hands it (and
// remembers it whenever it has one): the key, only while the setting is on.
void HandPlacementKey(CStickyDlg* dialog, const std::string& key);
