/*
 * Declares a modal dialog that edits a collection of satellites one entry at a time. A caller
 * hands the collection in with SetSatellites, runs DoModal and reads GetSatellites back. The
 * calibration editor is plugged in from outside through a static setter, so the dialog needs no
 * knowledge of that editor's class.
 */
#pragma once
// The "Satellites" dialog: lists, adds, renames and deletes satellites and
// sets each one's data type, calibration, swathe, scan rate and the names its
// elements and bulletins are found under. It works on its own copy of the
// collection, which the caller takes back after OK.
#include "core/gui/StickyDlg.h"
#include "navigation/SatelliteSettings.h"

#include <functional>
#include <string>
#include <vector>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

class CSatelliteSettingsDlg : public CModalSettingsDlg {
    Q_OBJECT
public:
    // The calibration editor the "Constants..." button opens; true when the user confirmed.
    using CalibrationEditor = std::function<bool(CCalibrationArray& calibrations, QWidget* parent)>;
    static void SetCalibrationEditor(CalibrationEditor editor);

    explicit CSatelliteSettingsDlg(QWidget* parent = nullptr);
    ~CSatelliteSettingsDlg() override;

    // Call before DoModal: this only replaces the collection, and the list is filled from it in
    // TransferToControls.
    void SetSatellites(const CSatelliteSettingsArray& satellites) { m_satellites = satellites; }
    // The reference points into the dialog, so copy the result before the dialog is destroyed.
    const CSatelliteSettingsArray& GetSatellites() const { return m_satellites; }

    void InitControls() override;
    void TransferToControls() override;
    bool TransferFromControls() override;
    void UpdateControlStates() override;
    void OnCancel() override;
    void DoDataExchange(plat::DataExchange& dx) override;

    void OnAdd();
    void OnDelete();
    void OnDataTypeChanged();
    void OnCalibrationTypeChanged();
    void OnConstants();
    void OnSwatheCheck();
    void OnScanRateCheck();
    void OnNamesTaken();

    // -1 while no satellite is shown.
    int GetShownId() const { return m_shownId; }
    const CSatelliteSettings& GetShown() const { return m_shown; }
    QListWidget* List() const { return m_list; }
    QPushButton* AddButton() const { return m_add; }
    QPushButton* DeleteButton() const { return m_delete; }
    QComboBox* DataTypeList() const { return m_dataTypeList; }
    QComboBox* CalibrationList() const { return m_calibrationList; }
    QPushButton* ConstantsButton() const { return m_constants; }
    QLineEdit* SwatheEdit() const { return m_swatheEdit; }
    QLineEdit* ScanRateEdit() const { return m_scanRateEdit; }
    QLineEdit* ElementNameEdit() const { return m_elementNameEdit; }
    QLineEdit* TBUSNameEdit() const { return m_tbusNameEdit; }
    QLabel* NoneSelectedLabel() const { return m_noneSelected; }
    QGroupBox* ParametersGroup() const { return m_parameters; }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void BuildControls();
    void ShowSatellite(int id, bool force);
    void StoreShown();
    void OnSelectionChanged();
    void OnItemRenamed(int row);
    static int IndexOfValue(const std::vector<int>& values, int value);

    // Changes arrive here through StoreShown as they are made, not just on OK.
    CSatelliteSettingsArray m_satellites;
    // Working copy of the entry under m_shownId; a change counts once StoreShown has written it
    // back.
    CSatelliteSettings m_shown;
    int m_shownId = -1;
    // Row of the shown satellite in m_list, -1 for none. Rows shift on deletion while ids stay, so
    // both are kept.
    int m_listIndex = -1;
    // Stored values by combo row, parallel to m_dataTypeList; m_calibrationTypes does the same for
    // m_calibrationList.
    std::vector<int> m_dataTypes;
    std::vector<int> m_calibrationTypes;
    std::string m_swatheText, m_scanRateText, m_elementNameText, m_tbusNameText;
    // False while the code changes the list itself; the list's signal handlers then return at
    // once.
    bool m_live = false;

    // Created in BuildControls. Those placed in the layouts become children of Qt widgets, which
    // delete them, so the destructor has nothing to free.
    QListWidget* m_list = nullptr;
    QPushButton* m_add = nullptr;
    QPushButton* m_delete = nullptr;
    QGroupBox* m_parameters = nullptr;
    QGroupBox* m_prediction = nullptr;
    QComboBox* m_dataTypeList = nullptr;
    QComboBox* m_calibrationList = nullptr;
    QPushButton* m_constants = nullptr;
    QLineEdit* m_swatheEdit = nullptr;
    QLineEdit* m_scanRateEdit = nullptr;
    QLineEdit* m_elementNameEdit = nullptr;
    QLineEdit* m_tbusNameEdit = nullptr;
    QLabel* m_noneSelected = nullptr;
};
