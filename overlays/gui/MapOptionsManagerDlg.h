#pragma once
// "Map options manager": create, edit, preview, save and delete the map
// options that images are reprojected onto. The panel's rules (lists,
// parameters in use, descriptions, field checks) are CMapOptionParameters'.
#include "core/Settings.h"
#include "controls/Popup.h"
#include "core/gui/StickyDlg.h"
#include "overlays/MapOptionParameters.h"
#include "processing/ReprojectionDefinition.h"

#include <string>

class COSTRELImageControl;
class COverlays;
class COstrelAppSettings;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

class CMapOptionsManagerDlgSettings : public CSettings {
public:
    void SetDefaults() override { m_easyMode = 1; }
    bool ReadRegistry(HKEY root, const std::string& keyPath, bool reset = true, HKEY openKey = nullptr) override;
    bool WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey = nullptr) override;
    int m_easyMode = 1;
};

class CMapOptionsManagerDlg : public CStickyDlg {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 6000;

    explicit CMapOptionsManagerDlg(QWidget* parent = nullptr);
    ~CMapOptionsManagerDlg() override;

    void SetMapOptionName(const std::string& name) { m_name = name; }
    const std::string& GetMapOptionName() const { return m_name; }
    void SetOverlaysFolder(const std::string& folder) { m_overlaysFolder = folder; }
    void SetOverlaysMode(bool on) { m_overlaysMode = on; }
    void SetPositionFormat(int format) { m_positionFormat = format; }
    void SetInitialPosition(double latitude, double longitude);
    // The program's overlays and temporary folders, position format and station.
    void TakeProgramSettings(const COstrelAppSettings& app);
    // The settings dialog's folder: an empty one keeps the current folder.
    void SetTemporaryFolder(const std::string& folder) { SetFolder(folder); }
    bool GetMapOptionsChanged() const { return m_changed; }
    // The caller's overlay set, whose copy "Reset to defaults..." of "Overlays..." offers
    // in overlays mode; without one the user's default overlays are offered.
    void SetOverlaySet(const COverlays* set) { m_callerSet = set; }
    const COverlays* GetOverlaySet() const { return m_callerSet; }
    void SetChanged(bool on) { m_changed = on; }
    void SetSaved(bool on);
    const std::string& GetOverlaysFolder() const { return m_overlaysFolder; }
    const std::string& GetTemporaryFolder() const { return GetFolder(); }
    bool GetOverlaysMode() const { return m_overlaysMode; }
    int GetPositionFormat() const { return m_positionFormat; }
    // False when no initial position was given.
    bool GetInitialPosition(double* latitude, double* longitude) const;

    void InitControls() override;
    void OnCancel() override;
    bool DestroyWindow() override;

    bool LoadMapOption(int index);
    void RefreshFromDefinition(bool reset);
    void OnMapOptionSelected(int index);
    void OnFieldLeft(CMapOptionParameters::Field field);
    void OnProjectionChange();
    void OnModeChange();
    void OnApply();
    // "Overlays...": the map option's overlay set in the overlay settings dialog.
    void OnOverlays();
    // Saves under the name box's text, or under the given name.
    bool OnSave(const std::string* name = nullptr);
    void OnRemove();
    // Yes saves, No drops the changes, Cancel answers false.
    bool AskToSave(bool closing);
    void MarkChanged();

    CReprojectionDefinition m_definition;
    bool m_saved = true;
    bool m_unapplied = false;
    bool m_easyMode = true;

    QComboBox* NameBox() const { return m_names; }
    QComboBox* ProjectionList() const { return m_projections; }
    QComboBox* EarthModelList() const { return m_spheroids; }
    QRadioButton* EasyButton() const { return m_easy; }
    QRadioButton* CartographicButton() const { return m_cartographic; }
    QLineEdit* Field(CMapOptionParameters::Field field) const { return m_fields[field]; }
    QPlainTextEdit* Description() const { return m_description; }
    QLabel* LatitudeLabel() const { return m_latitudeLabel; }
    QPushButton* SaveButton() const { return m_save; }
    QPushButton* RemoveButton() const { return m_remove; }
    QPushButton* OkButton() const { return m_ok; }
    QPushButton* ApplyButton() const { return m_apply; }
    QPushButton* OverlaysButton() const { return m_overlays; }
    QCheckBox* CentreBox() const { return m_centre; }
    COSTRELImageControl* Preview() const { return m_preview; }
    QPushButton* ZoomOutButton() const { return m_zoomOut; }
    QPushButton* ZoomInButton() const { return m_zoomIn; }
    QLabel* HintIcon() const { return m_hintIcon; }
    const CToolTipManager& GetToolTips() const { return m_toolTips; }
    QLabel* PositionText() const { return m_position; }
    // The preview's cursor, as it reports it, turned into a position on the map.
    void OnCursorPosition();

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    bool UpdatePreview(bool fromStore, const std::string& crdPath);
    void FillNames();
    void ShowUnapplied();
    // Save needs a name in the box, Remove a stored map option selected.
    void UpdateButtons();

    CMapOptionsManagerDlgSettings m_settings;
    std::string m_name, m_overlaysFolder;
    // What the user typed in the name box since the last load or save: a
    // choice from the list replaces the box's text before it is announced.
    std::string m_typedName;
    bool m_overlaysMode = false;
    const COverlays* m_callerSet = nullptr;
    int m_positionFormat = 1;
    bool m_positionValid = false;
    double m_latitude = 0, m_longitude = 0;
    bool m_changed = false;
    bool m_refreshing = false;
    bool m_checkingParallels = false;
    int m_selected = -1;
    CToolTipManager m_toolTips;

    QComboBox* m_names = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_remove = nullptr;
    QPushButton* m_ok = nullptr;
    QRadioButton* m_easy = nullptr;
    QRadioButton* m_cartographic = nullptr;
    QComboBox* m_projections = nullptr;
    QPlainTextEdit* m_description = nullptr;
    QComboBox* m_spheroids = nullptr;
    QCheckBox* m_centre = nullptr;
    QLabel* m_latitudeLabel = nullptr;
    QLabel* m_longitudeLabel = nullptr;
    QLineEdit* m_fields[9] = {};
    QPushButton* m_apply = nullptr;
    QPushButton* m_overlays = nullptr;
    QLabel* m_hintIcon = nullptr;
    QLabel* m_hint = nullptr;
    QLabel* m_position = nullptr;
    COSTRELImageControl* m_preview = nullptr;
    QPushButton* m_zoomOut = nullptr;
    QPushButton* m_zoomIn = nullptr;
    QLineEdit* m_cursorX = nullptr;
    QLineEdit* m_cursorY = nullptr;
};
