/*
 * Saves the state of Qt controls to registry values and puts it back. Each Restore function goes
 * through ReadExisting, which runs a small reader on the key only when the key was there before
 * and reports whether a value came back; the control is then set from that value or from the
 * caller's default. Each Save function writes one value, which the matching Restore finds only
 * under the same root, key and name.
 */
#include "core/gui/RegistryControls.h"

#include "core/Registry.h"
#include "platform/gui/Window.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>

using namespace plat;

namespace {

uint32_t CheckStateOf(const QAbstractButton* button)
{
    // Only a check box can be partially checked, so its three states are looked at first; any
    // other button falls through to isChecked and gives 0 or 1.
    if (const auto* box = qobject_cast<const QCheckBox*>(button)) {
        switch (box->checkState()) {
        case Qt::Checked:
            return 1;
        case Qt::PartiallyChecked:
            return 2;
        default:
            return 0;
        }
    }
    return button->isChecked() ? 1 : 0;
}

void SetCheckState(QAbstractButton* button, uint32_t state)
{
    if (auto* box = qobject_cast<QCheckBox*>(button)) {
        // State 2 needs a check box that allows three states; on a two-state box it ends up
        // checked, as any other value but 0 does.
        if (state == 2 && box->isTristate())
            box->setCheckState(Qt::PartiallyChecked);
        else
            box->setCheckState(state ? Qt::Checked : Qt::Unchecked);
        return;
    }
    // An exclusive radio button refuses to be cleared by itself; a stored
    // state must still be able to clear it.
    if (!state && button->autoExclusive() && button->isChecked()) {
        // Exclusivity must come back on at once, or a later click could leave two buttons of the
        // group checked.
        button->setAutoExclusive(false);
        button->setChecked(false);
        button->setAutoExclusive(true);
        return;
    }
    button->setChecked(state != 0);
}

// Out-of-range indices clear the selection, as the index 0xFFFFFFFF does.
void SelectIndex(QComboBox* combo, int64_t index)
{
    // With three entries, indices 0 to 2 are selected, while 3 becomes -1, which Qt takes as no
    // selection.
    combo->setCurrentIndex(index >= 0 && index < combo->count() ? static_cast<int>(index) : -1);
}

// Selects the first entry that begins with the text; answers false, leaving the
// selection as it was, when none does.
bool SelectPrefix(QComboBox* combo, const QString& text)
{
    // The order of the entries decides: with "100" listed before "10", a stored "10" selects
    // "100", because that entry is met first.
    for (int i = 0; i < combo->count(); ++i) {
        if (combo->itemText(i).startsWith(text, Qt::CaseInsensitive)) {
            combo->setCurrentIndex(i);
            return true;
        }
    }
    return false;
}

// Opens the key (created when missing) and runs read on it only when it
// existed before. Answers the open's code, the read's code, or 0 for a key
// that had to be created; *readOk tells whether a value came back.
template <class Read>
long ReadExisting(HKEY root, const std::string& subKey, bool* created, bool* readOk, Read read)
{
    *created = false;
    *readOk = false;
    HKEY key = nullptr;
    uint32_t disposition = 0;
    long rc = OpenRegistryKey(root, subKey, &key, &disposition, true);
    if (rc != ERROR_SUCCESS)
        return rc;
    // A new key has nothing to read, so rc stays ERROR_SUCCESS and only *created tells the caller
    // why no value came back.
    if (disposition == REG_OPENED_EXISTING_KEY) {
        rc = read(&key);
        *readOk = rc == ERROR_SUCCESS;
    } else {
        *created = true;
    }
    // Reached after a failed read too; the early return above has no open key to close.
    RegCloseKey(key);
    return rc;
}

} // namespace

long RestoreCheckState(HKEY root, const std::string& subKey, const std::string& name, QAbstractButton* button,
                       uint32_t defaultState)
{
    if (!button)
        return ERROR_INVALID_PARAMETER;
    uint32_t state = defaultState;
    bool created, readOk;
    const long rc = ReadExisting(root, subKey, &created, &readOk, [&](HKEY* key) {
        return ReadRegistryDword(key, name, &state, defaultState);
    });
    // A value that was read is applied, a failed open or read applies the default, and a key made
    // just now leaves the button as it was.
    if (readOk)
        SetCheckState(button, state);
    else if (!created)
        SetCheckState(button, defaultState);
    return rc;
}

long SaveCheckState(HKEY root, const std::string& subKey, const std::string& name, QAbstractButton* button)
{
    if (!button)
        return ERROR_INVALID_PARAMETER;
    const uint32_t state = CheckStateOf(button);
    return WriteRegistryDword(root, subKey, name, &state);
}

long RestoreComboSelection(HKEY root, const std::string& subKey, const std::string& name, QComboBox* combo,
                           uint32_t defaultIndex)
{
    if (!combo)
        return ERROR_INVALID_PARAMETER;
    // Starts as the default, so a failed open or a new key still selects defaultIndex; unlike the
    // other Restore functions, this one sets the control even when the key was just made.
    uint32_t index = defaultIndex;
    bool created, readOk;
    const long rc = ReadExisting(root, subKey, &created, &readOk, [&](HKEY* key) {
        return ReadRegistryDword(key, name, &index, defaultIndex);
    });
    // The stored index is a DWORD; 0xFFFFFFFF is "no selection".
    SelectIndex(combo, static_cast<int32_t>(index));
    return rc;
}

long SaveComboSelection(HKEY root, const std::string& subKey, const std::string& name, QComboBox* combo)
{
    if (!combo)
        return ERROR_INVALID_PARAMETER;
    // Qt's -1 for no selection becomes 0xFFFFFFFF here, and the signed cast in
    // RestoreComboSelection turns it back into -1.
    const uint32_t index = static_cast<uint32_t>(combo->currentIndex());
    return WriteRegistryDword(root, subKey, name, &index);
}

long RestoreComboText(HKEY root, const std::string& subKey, const std::string& name, QComboBox* combo,
                      int defaultIndex)
{
    if (!combo)
        return ERROR_INVALID_PARAMETER;
    std::string text;
    bool created, readOk;
    const long rc = ReadExisting(root, subKey, &created, &readOk, [&](HKEY* key) {
        return ReadRegistryString(key, name, &text, std::string());
    });
    // A stored text that no entry begins with leaves the selection alone; the default index serves
    // only a failed open or read.
    if (readOk)
        SelectPrefix(combo, QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    else if (!created)
        SelectIndex(combo, defaultIndex);
    return rc;
}

long SaveComboText(HKEY root, const std::string& subKey, const std::string& name, QComboBox* combo)
{
    if (!combo)
        return ERROR_INVALID_PARAMETER;
    // Taken from the selected entry, not from the edit field of an editable combo box.
    const std::string text = combo->itemText(combo->currentIndex()).toStdString();
    return WriteRegistryString(root, subKey, name, &text);
}

long RestoreWindowText(HKEY root, const std::string& subKey, const std::string& name, QWidget* widget,
                       const std::string& defaultText)
{
    if (!widget)
        return ERROR_INVALID_PARAMETER;
    std::string text;
    bool created, readOk;
    const long rc = ReadExisting(root, subKey, &created, &readOk, [&](HKEY* key) {
        return ReadRegistryString(key, name, &text, defaultText);
    });
    // As with the check state, a key made just now leaves the widget's text as it was.
    if (readOk)
        SetWindowText(widget, text);
    else if (!created)
        SetWindowText(widget, defaultText);
    return rc;
}

long SaveWindowText(HKEY root, const std::string& subKey, const std::string& name, QWidget* widget)
{
    if (!widget)
        return ERROR_INVALID_PARAMETER;
    const std::string text = GetWindowText(widget);
    return WriteRegistryString(root, subKey, name, &text);
}
