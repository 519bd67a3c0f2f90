#pragma once
// The combo boxes that offer enhancement presets and curve shapes.
#include <string>

class QComboBox;

// Lists the presets of the enhancement presets folder (never created here)
// by their titles, sorted without regard to case, with "(none)" first when
// addNone; when keepSelection the text selected before is selected again if
// it is still listed, and otherwise nothing is selected. False only without
// a combo box.
bool FillEnhancementPresetComboBox(QComboBox* combo, const std::string& dataFolder, bool keepSelection,
                                   bool addNone);
// The six curve names in shape order.
void FillCurveComboBox(QComboBox* combo);
