#pragma once
// "Blue Marble masking": the day (and optionally night) earth pictures, slice,
// opacity, blending and the sun's zenith from which night mixes in; applies
// the mask to the active image, keeps it on OK or takes it back on Cancel.
// Raw pictures in the data-set folder are converted when it opens, on a
// worker with progress and Cancel.
#include "core/Settings.h"
#include "core/gui/ScriptableDialog.h"
#include "processing/BlueMarbleMask.h"
#include "processing/gui/MaskApplication.h"

#include <functional>
#include <string>

class CImageDoc;
class CImageView;
class CProgressDlg;
class CXHyperLink;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

class CBlueMarbleMaskingDlgSettings : public CSettings {
public:
    CBlueMarbleMaskingDlgSettings() { SetDefaults(); }
    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override;
    bool ReadRegistry(HKEY root, const std::string& keyPath, bool reset = true,
                      HKEY openKey = nullptr) override;
    bool WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey = nullptr) override;

    TBlueMarbleSettings m_mask;
};

class CBlueMarbleMaskingDlg : public CScriptableDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 328;
    static constexpr const char* kStickyName = "Blue Marble masking";

    explicit CBlueMarbleMaskingDlg(QWidget* parent = nullptr);

    // Runs after each progress dialog shows (tests cancel through it).
    static void SetProgressHook(std::function<void(CProgressDlg&)> hook);
    // The layout of the raw pictures converted when the dialog opens: the whole
    // one-minute global grid unless set otherwise (tests use small pictures).
    static void SetRawPictureLayout(const TBlueMarbleHeader& layout);

    void InitControls() override;
    void TransferToControls() override;
    bool TransferFromControls() override;
    void UpdateControlStates() override;
    void OnOK() override;
    void OnCancel() override;
    bool OnApplyMask();
    void OnValidateThreshold();
    void OnResetThreshold();
    // Converts the raw pictures of the folder; false when cancelled or one failed (reported).
    bool ConvertRawFiles();

    CBlueMarbleMaskingDlgSettings m_settings;
    // Why the last application failed.
    std::string m_failure;
    bool IsApplied() const { return m_state.Applied; }

    QSlider* SliceSlider() const { return m_processing.Slice; }
    QSlider* OpacitySlider() const { return m_processing.Opacity; }
    QComboBox* BlendingList() const { return m_processing.Blending; }
    QComboBox* DayList() const { return m_day; }
    QComboBox* NightList() const { return m_night; }
    QCheckBox* NightBox() const { return m_useNight; }
    QLineEdit* ThresholdEdit() const { return m_threshold; }
    QPushButton* ResetButton() const { return m_reset; }
    QLabel* DayDescription() const { return m_dayText; }
    QLabel* FolderNote() const { return m_folderNote; }
    CXHyperLink* ProviderLink() const { return m_link; }
    QPushButton* ApplyButton() const { return m_apply; }

private:
    CImageDoc* Document() const;
    CImageView* View() const;
    std::string OverlaysFolder() const;
    void FillLists();

    CBlueMarbleMaskProcessor m_processor;
    TMaskDialogState m_state;
    std::string m_thresholdText;
    TMaskProcessingControls m_processing;
    QLabel *m_dayText, *m_nightText, *m_thresholdLabel, *m_unit, *m_folderNote;
    CXHyperLink* m_link = nullptr;
    QComboBox *m_day, *m_night;
    QCheckBox* m_useNight;
    QLineEdit* m_threshold;
    QPushButton *m_reset, *m_apply;
};

void RegisterBlueMarbleMaskCommand();
