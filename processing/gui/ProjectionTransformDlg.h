#pragma once
// "Reprojection": the user picks a map option (and optionally a base image of
// the map's size, a slice threshold and the map's mask), reprojects the bound
// image into a preview and saves the result as a new image document.
#include "core/Settings.h"
#include "core/gui/ScriptableDialog.h"
#include "documents/CoverageMask.h"
#include "documents/ImageEnhancement.h"
#include "platform/base/Dib.h"
#include "processing/ProjectionTransformProcessor.h"
#include "processing/ReprojectionDefinition.h"

#include <functional>
#include <memory>
#include <string>

class CColourPicker;
class CImageDoc;
class CImageView;
class COSTRELImageControl;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

class CProjectionTransformDlgSettings : public CSettings {
public:
    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override;
    bool ReadRegistry(HKEY root, const std::string& keyPath, bool reset = true, HKEY openKey = nullptr) override;
    bool WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey = nullptr) override;

    CReprojectionDefinition m_definition; // loaded by name, never stored here
    std::string m_mapOptionName;
    int m_displayOverlays = 1;
    std::string m_baseImagePath;
    int m_slice = 0; // percent
    int m_applyMask = 0;
    plat::COLORREF m_maskColour = plat::RGB(0, 128, 0);
    int m_recalculateEnhancement = 0;
    int m_openAfterSaving = 1;
    int m_day = 1, m_night = 1, m_dayAndNight = 1;
};

class CProjectionTransformDlg : public CScriptableDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 183;
    static constexpr const char* kStickyName = "Projection transform";

    explicit CProjectionTransformDlg(QWidget* parent = nullptr);
    ~CProjectionTransformDlg() override;

    // Stands in for the save dialog: answers false for Cancel, else the chosen path.
    using SavePathChooser = std::function<bool(const std::string& proposedPath, std::string* chosen)>;
    static void SetSavePathChooser(SavePathChooser chooser);
    // Stands in for the base image's open dialog.
    static void SetBaseImageChooser(SavePathChooser chooser);
    // Runs after every "Reproject" progress dialog shows (tests cancel through it).
    static void SetProgressHook(std::function<void(class CProgressDlg&)> hook);
    // Opens the map options manager on a name; answers the name chosen and
    // whether map options were saved or deleted.
    using MapOptionsEditor = std::function<bool(const std::string& current, std::string* chosen, bool* changed)>;
    static void SetMapOptionsEditor(MapOptionsEditor editor);

    bool OnInitDialog() override;
    void InitControls() override;
    void TransferToControls() override;
    bool TransferFromControls() override;
    void UpdateControlStates() override;
    void OnCancel() override;
    bool DestroyWindow() override;

    void OnMapOptionChange();
    void OnEditMapOptions();
    void OnChooseBaseImage();
    void OnClearBaseImage();
    bool OnReproject();
    bool OnSaveAs();
    void OnCursorPosition();
    bool CheckSaved();
    bool LoadMapOption();
    bool AssignBaseImage(const std::string& path, bool showErrors);
    void ClearBaseImage(bool makeBlankImages);
    bool CreateBlankImages(bool redraw);

    CProjectionTransformDlgSettings m_settings;
    bool m_maskUsable = false;
    bool m_baseImageAssigned = false;
    bool m_blankImagesMade = false;
    bool m_resultPresent = false;
    bool m_unsaved = false;
    bool m_keepProcessingFlags = false;
    bool m_viewIsWide = false, m_dataIsWide = false;
    bool m_mapOptionLoaded = false;
    std::string m_saveFolder;
    std::string m_lastSavedPath;
    // Set for the unattended run modes, which show no save dialog.
    std::string m_savePath;
    // Why the last reprojection or save failed.
    std::string m_failure;

    COSTRELImageControl* Preview() const { return m_preview; }
    QComboBox* MapOptionList() const { return m_mapOptions; }
    QCheckBox* ApplyMaskBox() const { return m_applyMask; }
    CColourPicker* MaskColourPicker() const { return m_maskColour; }
    QCheckBox* RecalculateBox() const { return m_recalculate; }
    QLabel* RequiredSize() const { return m_requiredSize; }
    QLabel* PositionText() const { return m_position; }
    QPushButton* ReprojectButton() const { return m_reproject; }
    QPushButton* SaveAsButton() const { return m_saveAs; }
    QPushButton* ClearButton() const { return m_clear; }
    QLineEdit* CursorX() const { return m_cursorX; }
    QLineEdit* CursorY() const { return m_cursorY; }
    QSlider* SliceSlider() const { return m_slider; }
    QLabel* SliceText() const { return m_sliceText; }
    const TImageEnhancement& Enhancement() const { return m_enhancement; }

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    CImageDoc* Document() const;
    CImageView* View() const;
    bool DocumentHasPalette() const;
    void ShowStop(const std::string& text);
    bool LoadOverlays(bool moved, const std::string& crdPath);
    void FillMapOptionList();

    CProjectionTransformProcessor m_processor;
    std::unique_ptr<plat::Dib> m_mask;
    TImageEnhancement m_enhancement;
    // The result's pixels that took a source value (none kept over a base image, whose own
    // pixels are data).
    CCoverageMask m_coverage;

    QComboBox* m_mapOptions = nullptr;
    QPushButton* m_edit = nullptr;
    QPushButton* m_zoomOut = nullptr;
    QPushButton* m_zoomIn = nullptr;
    COSTRELImageControl* m_preview = nullptr;
    QCheckBox* m_showOverlays = nullptr;
    QLabel* m_position = nullptr;
    QLineEdit* m_basePath = nullptr;
    QPushButton* m_choose = nullptr;
    QPushButton* m_clear = nullptr;
    QLabel* m_requiredSize = nullptr;
    QSlider* m_slider = nullptr;
    QLabel* m_sliceText = nullptr;
    QCheckBox* m_applyMask = nullptr;
    CColourPicker* m_maskColour = nullptr;
    QCheckBox* m_recalculate = nullptr;
    QPushButton* m_reproject = nullptr;
    QPushButton* m_saveAs = nullptr;
    QCheckBox* m_openAfterSaving = nullptr;
    QPushButton* m_close = nullptr;
    QLineEdit* m_cursorX = nullptr;
    QLineEdit* m_cursorY = nullptr;
};
