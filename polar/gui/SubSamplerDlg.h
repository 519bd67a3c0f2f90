#pragma once
// The dialog through which a user makes an image document from an archived
// polar pass: one channel or three, the 8-bit reduction of each from its
// histogram, a sub-sampling factor from 1:1 to 1:32 and an area of the
// preview; it creates the image, shows it and saves it. The family dialogs
// supply the channels, the pass loader and the reading of the pass.
#include "calibration/CalibrationArray.h"
#include "documents/ImageEnhancement.h"
#include "documents/ImageStatistics.h"
#include "overlays/Overlays.h"
#include "polar/SubSampler.h"
#include "polar/gui/PolarOrbiterDlg.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

class CGraphControl;
struct CGraph;
struct CReadoutSlider;
class CProgressDlg;
class CProgressDlgProgressNotification;
class CTiledImage;
class QCheckBox;
class QRadioButton;
class QSlider;
class QSpinBox;
class CPolarOrbiterFile;

class CPolarOrbiterSubSamplerDlg : public CPolarOrbiterDlg {
    Q_OBJECT
public:
    enum { IDD = 330 };
    // The four rows of limits: grey, red, green, blue.
    enum Row { rowGrey = 0, rowRed, rowGreen, rowBlue };

    CPolarOrbiterSubSamplerDlg(int dataType, double countRange, double clipFraction, QWidget* parent);
    ~CPolarOrbiterSubSamplerDlg() override;

    bool AddChannel(int number);
    bool AddChannelName(const std::string& name);

    void DoDataExchange(plat::DataExchange& dx) override;
    void TransferToControls() override;
    bool TransferFromControls() override;
    void InitControls() override;
    void UpdateControlStates() override;
    bool LoadPass(int index) override;
    bool LoadPreview(CAcquiredFile* file) override;
    void OnCancel() override;

    bool CreateImage();
    bool SaveImage(const std::string& path);
    virtual bool ReadPassData() { return false; }

    // The user's actions, as the controls run them.
    void OnCreateImage();
    void OnSaveAs();
    bool ConfirmDiscard();
    void OnSelectionChanged();
    void OnSelectAll();
    void OnSelectNone();
    void OnFactorChanged(int tenths);
    void OnPlanesChanged();
    void OnChannelChanged(int row);
    void OnAutomaticChanged();
    void OnRowChosen(int row);
    void OnSliderMoved(bool minimum);
    void OnViewChanged();
    void OnShowOverlays();
    void ClearCreatedImage();

    // State the tests and the families read.
    double GetFactor() const { return m_settings.m_subSample; }
    const CPolarOrbiterSubSamplerDlgSettings& GetSettings() const { return m_settings; }
    CPolarOrbiterSubSamplerDlgSettings& Settings() { return m_settings; }
    bool IsCreated() const { return m_created; }
    bool IsSaved() const { return m_saved; }
    const std::string& GetSavedPath() const { return m_savedPath; }
    int GetOutputWidth() const { return m_width; }
    int GetOutputHeight() const { return m_height; }
    std::string GetLimitText(int row, int field) const;
    std::string GetSizeText(bool width) const;
    bool GetChannelLimits(int channel, TChannelLimits* limits) const;
    CNavigation* GetOutputNavigation() const { return m_outputNavigation.get(); }
    COSTRELImageControl* GetCreatedImageControl() const { return m_image; }
    CGraphControl* GetHistogramControl() const { return m_histogram; }
    const TSubSampleArea& GetArea() const { return m_area; }
    const std::vector<std::string>& GetChannelNames() const { return m_channelNames; }
    QPushButton* GetCreateButton() const { return m_createButton; }
    QPushButton* GetSaveButton() const { return m_saveButton; }
    QLineEdit* GetSliderEdit(bool minimum) const { return minimum ? m_minEdit : m_maxEdit; }
    void SetSaveFolder(const std::string& folder) { m_saveFolder = folder; }
    // The proposed document name ("NOAA 19 4 2024-03-15 09-30-12").
    std::string ProposedFileName() const;
    COverlays& GetWorkingOverlays() { return m_workingOverlays; }

protected:
    // The common tail of every family's OnLoadPass: limits, texts, histogram.
    bool FinishPassLoad();
    // A duplicate of the preview's navigation cut to the area and scaled by
    // the factor; none when the preview's navigation cannot be.
    virtual std::unique_ptr<CNavigation> MakeOutputNavigation(const CNavigation& preview,
                                                              const TSubSampleArea& area);
    // The raw area and factor the whole preview stands for.
    virtual bool GetPreviewArea(const CNavigation& preview, TSubSampleArea* area) const;
    // Row loop over one pass through a family's row source.
    bool RunRowLoop(IPassRowSource& source);
    // Opens a family's row source, tells the user why not, runs the row loop
    // and reports the lines the raw files no longer hold.
    bool ReadRows(IPassRowSource& source, const std::string& fileName);
    void SetAcquisition(CPolarOrbiterFile* file);
    TPlaneChoice CurrentPlanes() const;
    void ShowMessage(const std::string& text);

    std::vector<std::string> m_channelNames;
    std::vector<int> m_channelNumbers;
    CImageStatistics m_passStatistics;
    CCalibrationArray m_passCalibrations;
    double m_countRange;
    double m_clipFraction;
    int m_rawBits;
    std::vector<TChannelLimits> m_automatic, m_manual;
    std::vector<bool> m_hasAutomatic;
    CPolarOrbiterSubSamplerDlgSettings m_settings;
    COverlays m_workingOverlays, m_defaultOverlays;
    std::unique_ptr<CNavigation> m_outputNavigation;
    TSubSampleArea m_area;
    bool m_created = false, m_saved = false;
    // The dialog is wider while "Created image" is chosen.
    bool m_widened = false;
    int m_width = 1, m_height = 1;
    TImageEnhancement m_enhancement;
    CCalibrationArray m_outputCalibrations;
    CTime m_acquisitionTime;
    CTimeSpan m_acquisitionOffset;
    std::string m_acquisitionSatellite;
    std::string m_saveFolder;
    std::string m_savedPath;
    std::unique_ptr<CProgressDlg> m_progress;
    std::unique_ptr<CProgressDlgProgressNotification> m_notification;

    // Dialog values.
    std::string m_pathValue;
    int m_passIndexValue = -1;
    int m_multiValue = -1;
    std::array<int, 4> m_channelValues{-1, -1, -1, -1};
    int m_automaticValue = 0;
    int m_rowValue = -1;
    int m_missingValue = -1;
    int m_curveValue = -1;
    int m_viewValue = -1;
    int m_showOverlaysValue = 0;
    int m_openAfterValue = 0;

    // Controls.
    QRadioButton* m_singleRadio = nullptr;
    QRadioButton* m_multiRadio = nullptr;
    std::array<QComboBox*, 4> m_channelCombos{};
    std::array<QRadioButton*, 4> m_rowRadios{};
    QCheckBox* m_automaticCheck = nullptr;
    std::array<std::array<QLineEdit*, 5>, 4> m_limitEdits{};
    CGraphControl* m_histogram = nullptr;
    CGraph* m_histogramGraph = nullptr;
    CReadoutSlider* m_minSlider = nullptr;
    CReadoutSlider* m_maxSlider = nullptr;
    QLineEdit* m_minEdit = nullptr;
    QLineEdit* m_maxEdit = nullptr;
    QSlider* m_factorSlider = nullptr;
    QSpinBox* m_factorSpin = nullptr;
    QLineEdit* m_factorEdit = nullptr;
    QLineEdit* m_widthEdit = nullptr;
    QLineEdit* m_heightEdit = nullptr;
    QPushButton* m_selectAllButton = nullptr;
    QPushButton* m_selectNoneButton = nullptr;
    QRadioButton* m_blankRadio = nullptr;
    QRadioButton* m_repairRadio = nullptr;
    QPushButton* m_overlaysButton = nullptr;
    QComboBox* m_curveCombo = nullptr;
    QRadioButton* m_previewRadio = nullptr;
    QRadioButton* m_createdRadio = nullptr;
    QCheckBox* m_showOverlaysCheck = nullptr;
    QPushButton* m_createButton = nullptr;
    QPushButton* m_nudgeButton = nullptr;
    QPushButton* m_saveButton = nullptr;
    QCheckBox* m_openAfterCheck = nullptr;
    COSTRELImageControl* m_image = nullptr;
    QLineEdit* m_selectionEdit = nullptr;
    QLineEdit* m_imageColumnEdit = nullptr;
    QLineEdit* m_imageLineEdit = nullptr;

private:
    void BuildControls();
    void RefreshRowTexts(int row);
    void RefreshAllRows();
    void ShowHistogram(int row);
    void ClearHistogram();
    void UpdateSize();
    void SwitchView();
    void FitWidthToView(bool wide);
    void UpdateImagePosition();
    int ChannelOfRow(int row) const;
    TChannelLimits* LimitsOf(int channel);
    const TChannelLimits* LimitsOf(int channel) const;
    bool SelectionToOutput(plat::WinRect* rect) const;
    plat::WinRect SelectionOrWhole() const;
    bool m_updatingSliders = false;
};

// An HRPT-family sub-sampler: one raw file per pass.
class CHRPTSubSamplerDlgBase : public CPolarOrbiterSubSamplerDlg {
    Q_OBJECT
public:
    CHRPTSubSamplerDlgBase(int dataType, QWidget* parent);
    bool OnLoadPass() override;
    bool ReadPassData() override;
    CHRPTDlgHelperBase& GetLoader() { return m_loader; }

protected:
    CHRPTDlgHelperBase m_loader;
};

// "Create from HRPT data".
class CHRPTSubSamplerDlg : public CHRPTSubSamplerDlgBase {
    Q_OBJECT
public:
    explicit CHRPTSubSamplerDlg(QWidget* parent = nullptr);
};

// "Create from AHRPT data": the AVHRR lines come from the 3A and the 3B
// file of the pass, the attitude from its administrative message.
class CAHRPTSubSamplerDlg : public CPolarOrbiterSubSamplerDlg {
    Q_OBJECT
public:
    explicit CAHRPTSubSamplerDlg(QWidget* parent = nullptr);
    bool OnLoadPass() override;
    bool ReadPassData() override;
    CAHRPTDlgHelper& GetLoader() { return m_loader; }

protected:
    CAHRPTDlgHelper m_loader;
};

// "Create from DMSP data": channel "Vis" from the visible image part, "IR"
// from the infra-red one.
class CDMSPSubSamplerDlg : public CPolarOrbiterSubSamplerDlg {
    Q_OBJECT
public:
    explicit CDMSPSubSamplerDlg(QWidget* parent = nullptr);
    bool OnLoadPass() override;
    bool ReadPassData() override;
    CDMSPDlgHelper& GetLoader() { return m_loader; }
    // Which of the visible and infra-red files the last image read.
    bool WasOpened(int channel) const { return channel >= 0 && channel < 2 && m_opened[channel]; }

protected:
    CDMSPDlgHelper m_loader;
    bool m_opened[2] = {false, false};
};

class COstrelApp;
// Hooks the family commands ("Create from raw > HRPT...") into the program:
// each runs in the current folder of its data type and keeps the folder the
// user ended in.
void RegisterPolarCommands(COstrelApp& app);
