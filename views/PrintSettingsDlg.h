#pragma once
// "Print options": what the image view's print command puts on the page (the
// area, title, information and the overlays drawn with the image) over a
// preview of the view's image. Nothing is remembered between openings but
// the window's placement; the view keeps the chosen layout while it lives.
#include "core/Settings.h"
#include "core/gui/ScriptableDialog.h"
#include "export/PrintExportSettings.h"
#include "platform/gui/Window.h"

class CImageDoc;
class CImageView;
class COSTRELImageControl;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class CPrintSettingsDlgSettings : public CSettings {
public:
    CPrintSettingsDlgSettings();
    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override;
    // Print options are not kept in the registry: both answer false.
    bool ReadRegistry(HKEY root, const std::string& keyPath, bool reset = true,
                      HKEY openKey = nullptr) override;
    bool WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey = nullptr) override;
    void Serialize(plat::Archive&) override {}

    CPrintExportSettings m_layout;
    bool m_displayOverlays = true;
};

class CPrintSettingsDlg : public CScriptableDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 218;
    static constexpr const char* kStickyName = "Print options";
    // The decoration checks in the order of the layout's flags.
    enum Decoration {
        MapOverlays,
        StationPosition,
        PointFeatures,
        TrackFeatures,
        RangeRings,
        Lightning,
        Decorations
    };

    explicit CPrintSettingsDlg(QWidget* parent = nullptr);
    ~CPrintSettingsDlg() override;

    void InitControls() override;
    void TransferToControls() override;
    bool TransferFromControls() override;
    void UpdateControlStates() override;
    void OnSizeDelta(int dx, int dy) override;
    void OnOK() override;

    void OnWholeImage();
    void OnShowOverlays();
    void OnCursorPosition();

    // Copies the chosen layout into target (which may be null).
    void CopyLayoutTo(CPrintExportSettings* target) const;

    CPrintSettingsDlgSettings m_settings;

    COSTRELImageControl* Preview() const { return m_preview; }
    QCheckBox* WholeImageBox() const { return m_wholeImage; }
    QLabel* AreaLabel(int i) const { return m_areaLabels[i]; }
    QLineEdit* AreaEdit(int i) const { return m_area[i]; }
    QCheckBox* TitleBox() const { return m_title; }
    QCheckBox* InformationBox() const { return m_information; }
    QCheckBox* DecorationBox(int i) const { return m_decorations[i]; }
    QCheckBox* LegendsBox() const { return m_legends; }
    QLabel* FrequencyLabel() const { return m_frequencyLabel; }
    QComboBox* FrequencyList() const { return m_frequency; }
    QCheckBox* ShowOverlaysBox() const { return m_showOverlays; }
    QLineEdit* CursorX() const { return m_cursorX; }
    QLineEdit* CursorY() const { return m_cursorY; }
    QLabel* PositionText() const { return m_position; }
    QPushButton* OKButton() const { return m_ok; }
    QPushButton* CancelButton() const { return m_cancel; }

private:
    CImageDoc* Document() const;
    CImageView* View() const;
    void ShowArea(const plat::WinRect& area);
    plat::WinRect AreaFromEdits() const;
    void ReleasePreview();

    // The preview reports into the edits as soon as it is given them; until
    // the settings are in the controls, those reports must not read them back.
    bool m_controlsShown = false;
    bool m_navigated = false;
    int m_imageWidth = 0, m_imageHeight = 0;
    plat::WinRect m_lastArea;

    QCheckBox* m_wholeImage = nullptr;
    QLabel* m_areaLabels[4] = {};
    QLineEdit* m_area[4] = {};
    QCheckBox* m_title = nullptr;
    QCheckBox* m_information = nullptr;
    QCheckBox* m_decorations[Decorations] = {};
    QCheckBox* m_legends = nullptr;
    QLabel* m_frequencyLabel = nullptr;
    QComboBox* m_frequency = nullptr;
    COSTRELImageControl* m_preview = nullptr;
    QCheckBox* m_showOverlays = nullptr;
    QLineEdit* m_cursorX = nullptr;
    QLineEdit* m_cursorY = nullptr;
    QLabel* m_position = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
};
