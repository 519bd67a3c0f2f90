#pragma once
// The filter dialog: the user sets a convolution filter's strength, applies
// it to the active image as often as wanted (each time from the image as it
// was before the first) and keeps the result on OK or takes it back on Cancel.
#include "core/Settings.h"
#include "core/gui/ScriptableDialog.h"

#include <functional>
#include <string>

class CConvolutionFilter;
class CImageDoc;
class CImageView;
class CProgressDlg;
class QLabel;
class QPushButton;
class QSlider;

class CFilterDlgSettings : public CSettings {
public:
    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override;

    int m_strength = 1;
};

class CFilterDlg : public CScriptableDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 327;

    explicit CFilterDlg(CConvolutionFilter* filter, QWidget* parent = nullptr);
    explicit CFilterDlg(QWidget* parent = nullptr);

    // Runs after each application's progress dialog shows (tests cancel through it).
    static void SetProgressHook(std::function<void(CProgressDlg&)> hook);

    void InitControls() override;
    void TransferToControls() override;
    bool TransferFromControls() override;
    void OnOK() override;
    void OnCancel() override;

    bool OnApplyFilter();
    void OnSliderMoved(int value);
    CConvolutionFilter* GetFilter() const { return m_filter; }
    void SetFilter(CConvolutionFilter* filter);

    CFilterDlgSettings m_settings;
    bool IsApplied() const { return m_applied; }
    QSlider* Slider() const { return m_slider; }
    QLabel* SliderLabel() const { return m_label; }
    QPushButton* ApplyButton() const { return m_apply; }

private:
    CImageDoc* Document() const;
    CImageView* View() const;
    void ShowError(const std::string& text);

    CConvolutionFilter* m_filter = nullptr;
    int m_sliderValue = 1;
    std::string m_labelText;
    bool m_applied = false;
    QSlider* m_slider = nullptr;
    QLabel* m_label = nullptr;
    QPushButton* m_apply = nullptr;
};

// Registers the image view's Sharpen, Soften and Extract edges commands.
void RegisterFilterCommands();
