#pragma once
// "Add animation frame": the overlays to draw, the sub-sampling, how many
// frames (or hours or minutes of them) the animation keeps and its file;
// "Add frame" adds the active image view's picture as a new frame.
#include "core/gui/ScriptableDialog.h"
#include "views/AnimationCreation.h"

#include <functional>
#include <string>

class CProgressDlg;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QSpinBox;

class CAnimationCreationDlg : public CScriptableDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 319;
    static constexpr int kAddFrame = 3;

    explicit CAnimationCreationDlg(QWidget* parent = nullptr);

    // Runs after each progress window shows (tests cancel through it).
    static void SetProgressHook(std::function<void(CProgressDlg&)> hook);

    void InitControls() override;
    void TransferToControls() override;
    bool TransferFromControls() override;
    void UpdateControlStates() override;
    bool OnAddFrame();
    void OnChooseFile();

    CAnimationCreationDlgSettings m_settings;
    // The reason of the last failure (left here in unattended runs).
    const std::string& GetError() const { return m_error; }

    QCheckBox* Box(int id) const;
    QComboBox* FrequencyList() const { return m_frequency; }
    QSlider* SubSampleSlider() const { return m_subSample; }
    QLabel* SubSampleText() const { return m_subSampleText; }
    QSpinBox* MaximumSpin() const { return m_maximum; }
    QComboBox* UnitList() const { return m_unit; }
    QLineEdit* FileNameEdit() const { return m_fileName; }
    QPushButton* AddFrameButton() const { return m_add; }

private:
    QCheckBox *m_overlays, *m_station, *m_points, *m_tracks, *m_rings, *m_legends, *m_lightning;
    QLabel *m_frequencyLabel, *m_subSampleText;
    QComboBox *m_frequency, *m_unit;
    QSlider* m_subSample;
    QSpinBox* m_maximum;
    QLineEdit* m_fileName;
    QPushButton *m_choose, *m_add, *m_close;
    std::string m_error;
};

void RegisterAnimationCreationCommand();
