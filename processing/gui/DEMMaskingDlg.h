#pragma once
// "DEM masking": how land and sea are painted from an elevation grid; applies
// the mask to the active image as often as wanted (each time from the image
// as it was) and keeps it on OK or takes it back on Cancel.
#include "core/Settings.h"
#include "core/gui/ScriptableDialog.h"
#include "processing/DEMMask.h"
#include "processing/gui/MaskApplication.h"

#include <functional>
#include <string>

class CColourPicker;
class CImageDoc;
class CImageView;
class CProgressDlg;
class CXHyperLink;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSlider;

class CDEMMaskingDlgSettings : public CSettings {
public:
    CDEMMaskingDlgSettings() { SetDefaults(); }
    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override;
    bool ReadRegistry(HKEY root, const std::string& keyPath, bool reset = true,
                      HKEY openKey = nullptr) override;
    bool WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey = nullptr) override;

    TDEMMaskSettings m_mask; // the data-set field holds the name, not the path
};

class CDEMMaskingDlg : public CScriptableDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 302;
    static constexpr const char* kStickyName = "DEM masking";

    explicit CDEMMaskingDlg(QWidget* parent = nullptr);

    // Runs after each application's progress dialog shows (tests cancel through it).
    static void SetProgressHook(std::function<void(CProgressDlg&)> hook);

    void InitControls() override;
    void TransferToControls() override;
    bool TransferFromControls() override;
    void UpdateControlStates() override;
    void OnOK() override;
    void OnCancel() override;
    bool OnApplyMask();

    CDEMMaskingDlgSettings m_settings;
    // Why the last application failed.
    std::string m_failure;
    bool IsApplied() const { return m_state.Applied; }

    QCheckBox* LandBox() const { return m_land; }
    QCheckBox* SeaBox() const { return m_sea; }
    QRadioButton* LandFill(int type) const { return m_landFill[type]; }
    QRadioButton* SeaFill(int type) const { return m_seaFill[type]; }
    CColourPicker* LandColour(int n) const { return m_landColour[n]; }
    CColourPicker* SeaColour(int n) const { return m_seaColour[n]; }
    QSlider* SliceSlider() const { return m_processing.Slice; }
    QSlider* OpacitySlider() const { return m_processing.Opacity; }
    QComboBox* BlendingList() const { return m_processing.Blending; }
    QComboBox* DataSetList() const { return m_dataSets; }
    QLabel* Description() const { return m_description; }
    QLabel* FolderNote() const { return m_folderNote; }
    CXHyperLink* ProviderLink() const { return m_link; }
    QPushButton* ApplyButton() const { return m_apply; }

private:
    CImageDoc* Document() const;
    CImageView* View() const;
    std::string OverlaysFolder() const;
    void RefreshDescription();

    CDEMMaskProcessor m_processor;
    TMaskDialogState m_state;
    QCheckBox *m_land, *m_sea;
    QRadioButton *m_landFill[3], *m_seaFill[3], *m_landHighest[2], *m_seaDeepest[2];
    CColourPicker *m_landColour[2], *m_seaColour[2];
    QLabel *m_landColourLabel[2], *m_seaColourLabel[2];
    TMaskProcessingControls m_processing;
    QLabel* m_description;
    QLabel* m_folderNote;
    CXHyperLink* m_link = nullptr;
    QComboBox* m_dataSets;
    QPushButton* m_apply;
};

void RegisterDEMMaskCommand();
