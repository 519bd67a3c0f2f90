#pragma once
// Keeping the state of a control under a registry key: a button's check state,
// a combo box's selected index or text, a widget's text. A null control answers
// 87; otherwise the answer is the registry's result code.
#include "platform/base/Registry.h"

#include <cstdint>
#include <string>

class QAbstractButton;
class QComboBox;
class QWidget;

using plat::HKEY;

// Check states as stored: 0 unchecked, 1 checked, 2 indeterminate.
long RestoreCheckState(HKEY root, const std::string& subKey, const std::string& name, QAbstractButton* button,
                       uint32_t defaultState);
long SaveCheckState(HKEY root, const std::string& subKey, const std::string& name, QAbstractButton* button);

// The index of the selected entry; 0xFFFFFFFF when nothing is selected.
long RestoreComboSelection(HKEY root, const std::string& subKey, const std::string& name, QComboBox* combo,
                           uint32_t defaultIndex);
long SaveComboSelection(HKEY root, const std::string& subKey, const std::string& name, QComboBox* combo);

// The text of the selected entry; restoring selects the first entry that
// begins with it (without case).
long RestoreComboText(HKEY root, const std::string& subKey, const std::string& name, QComboBox* combo,
                      int defaultIndex);
long SaveComboText(HKEY root, const std::string& subKey, const std::string& name, QComboBox* combo);

// The text of a line edit, label, button or editable combo box; the window
// title of any other widget.
long RestoreWindowText(HKEY root, const std::string& subKey, const std::string& name, QWidget* widget,
                       const std::string& defaultText);
long SaveWindowText(HKEY root, const std::string& subKey, const std::string& name, QWidget* widget);
