#pragma once
// "Print options": what the image view's print command puts on the page (the
// area, title, information and the overlays drawn with the image) over a
// preview of the view's image. Nothing is remembered between openings but
// the window's placement; the view keeps the chosen layout while it lives.
#include "core/Settings.h"
#include "core/gui/ScriptableDialog.h"
#include "export/PrintExportSettings.h"
#include "export/gui/ImageLayoutControls.h"
#include "platform/gui/Window.h"

class CImageDoc;
class CImageView;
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
    using enum CImageLayoutControls::Decoration;

    explicit CPrintSettingsDlg(QWidget* parent = nullptr);
    ~CPrintSettingsDlg() override;

    void InitControls() override;
    void TransferToControls() override;
    bool TransferFromControls() override;
    void UpdateControlStates() override;
    void OnSizeDelta(int dx, int dy) override;
    void OnOK() override;

    void OnShowOverlays();
    void OnCursorPosition();

    // Copies the chosen layout into target (which may be null).
    void CopyLayoutTo(CPrintExportSettings* target) const;

    CPrintSettingsDlgSettings m_settings;

    COSTRELImageControl* Preview() const { return m_choices.Preview(); }
    QCheckBox* WholeImageBox() const { return m_choices.WholeImageBox(); }
    QLabel* AreaLabel(int i) const { return m_choices.AreaLabel(i); }
    QLineEdit* AreaEdit(int i) const { return m_choices.AreaEdit(i); }
    QCheckBox* TitleBox() const { return m_choices.TitleBox(); }
    QCheckBox* InformationBox() const { return m_choices.InformationBox(); }
    QCheckBox* DecorationBox(int i) const { return m_choices.DecorationBox(i); }
    QCheckBox* LegendsBox() const { return m_choices.LegendsBox(); }
    QLabel* FrequencyLabel() const { return m_choices.FrequencyLabel(); }
    QComboBox* FrequencyList() const { return m_choices.FrequencyList(); }
    QCheckBox* ShowOverlaysBox() const { return m_choices.ShowOverlaysBox(); }
    QLineEdit* CursorX() const { return m_choices.CursorX(); }
    QLineEdit* CursorY() const { return m_choices.CursorY(); }
    QLabel* PositionText() const { return m_choices.PositionText(); }
    QPushButton* OKButton() const { return m_ok; }
    QPushButton* CancelButton() const { return m_cancel; }

private:
    CImageDoc* Document() const;
    CImageView* View() const;

    CImageLayoutControls m_choices{this};
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
};
