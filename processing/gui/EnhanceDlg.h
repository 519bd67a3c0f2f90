/*
 * Declares the registry-backed settings and the sticky tool window through which an attached
 * view's enhancement is edited. The window holds two TImageEnhancement values, a working one
 * handed out for reading and writing and one to go back to, beside plain pointers to the bound
 * document and view. Its handlers receive a value number, list index, plane number or check state
 * rather than the control itself.
 */
#pragma once
// The "Enhance" tool window: the active image document's enhancement edited
// interactively (profile, per-plane brightness, contrast, offset, gamma,
// negative and clipping) with a live graph of histogram and curve, named
// presets, and Apply, Undo, Revert and Reset.
#include "controls/Popup.h"
#include "core/Settings.h"
#include "core/gui/StickyDlg.h"
#include "documents/ImageEnhancement.h"
#include "processing/EnhanceView.h"

#include <string>
#include <vector>

// Below, these types appear only as pointers, so declarations are enough and their headers stay
// out of this one.
struct CGraph;
class CGraphControl;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QToolButton;

class CEnhanceDlgSettings : public CSettings {
public:
    // A virtual call from a constructor reaches this class's own SetDefaults; an override in a
    // class derived from this one would not run here.
    CEnhanceDlgSettings() { SetDefaults(); }
    void SetDefaults() override;
    // Default arguments come from the static type at the call, not from the override that runs, so
    // these should stay in step with those of CSettings.
    bool ReadRegistry(HKEY root, const std::string& keyPath, bool reset = true,
                      HKEY openKey = nullptr) override;
    bool WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey = nullptr) override;

    // These initialisers run before the constructor's body, so whatever SetDefaults assigns
    // replaces them.
    int AutoSinglePlane = 1;
    int AutoMultiPlane = 0;
    int ShowHistogram = 1;
    int ShowCurve = 1;
    int Plane = 0;
};

class CEnhanceDlg : public CStickyDlg {
    Q_OBJECT
public:
    enum { IDD = 142 };
    static constexpr const char* kStickyName = "Enhance";

    explicit CEnhanceDlg(QWidget* parent = nullptr);
    ~CEnhanceDlg() override;

    // Binds the dialog to the view's document; with sameCheck nothing happens
    // when that view is already bound. A null view detaches and closes.
    void AttachToActiveImage(IEnhanceView* view, bool sameCheck);
    void DetachAndClose();
    void OnCancel() override;
    bool DestroyWindow() override;
    void InitControls() override;
    void UpdateControlStates() override;
    int GetParameterPlane() const;

    void Apply();
    void OnUndo();
    void OnRevert();
    void OnReset();
    void OnPresetSelected(int index);
    void OnSavePreset();
    void OnDeletePreset();

    // Gamma on its slider of 0 .. 1990: 1000 is 1.00, 0 is 9.99, 1990 is 0.01.
    static int GammaToPosition(double gamma);
    // The scale runs backwards, a higher position giving a lower gamma. Its two parts also differ
    // in fineness: the 1000 steps up to position 1000 span 8.99 of gamma, the 990 steps beyond it
    // only 0.99.
    static double PositionToGamma(int position);
    // The clip choices in list order ("None" 0, "Automatic" -1, "0.001%" ...).
    static const std::vector<std::pair<std::string, double>>& ClipChoices();
    // Where presets live (empty: the user's data folder).
    static void SetDataFolder(const std::string& folder);

    const TImageEnhancement& GetWorkingRecord() const { return m_working; }
    // A write through this reference changes the record alone: controls, graph and the saved flag
    // do not follow by themselves.
    TImageEnhancement& WorkingRecord() { return m_working; }
    const TImageEnhancement& GetRevertRecord() const { return m_revert; }
    const CEnhanceDlgSettings& GetSettings() const { return m_settings; }
    int GetSelectedPlane() const { return m_plane; }
    bool IsPresetSaved() const { return m_presetSaved; }
    const std::string& GetPresetName() const { return m_presetName; }
    CGraphControl* GetGraph() const { return m_graph; }
    const CToolTipManager& GetToolTips() const { return m_toolTips; }

    // Controls, by their role.
    QSlider* m_brightness = nullptr;
    QSlider* m_contrast = nullptr;
    QSlider* m_offset = nullptr;
    QSlider* m_gamma = nullptr;
    QLabel* m_brightnessLabel = nullptr;
    QLabel* m_contrastLabel = nullptr;
    QLabel* m_offsetLabel = nullptr;
    QLabel* m_gammaLabel = nullptr;
    QPushButton* m_resetBrightness = nullptr;
    QPushButton* m_resetContrast = nullptr;
    QPushButton* m_resetOffset = nullptr;
    QPushButton* m_resetGamma = nullptr;
    QCheckBox* m_showHistogram = nullptr;
    QCheckBox* m_showCurve = nullptr;
    QComboBox* m_presets = nullptr;
    QToolButton* m_savePreset = nullptr;
    QToolButton* m_deletePreset = nullptr;
    QComboBox* m_profile = nullptr;
    QGroupBox* m_planeGroup = nullptr;
    QPushButton* m_planeButtons[3] = {};
    QCheckBox* m_negative = nullptr;
    QComboBox* m_lowClip = nullptr;
    QComboBox* m_highClip = nullptr;
    QLabel* m_lowClipLabel = nullptr;
    QLabel* m_highClipLabel = nullptr;
    QCheckBox* m_master = nullptr;
    QCheckBox* m_auto = nullptr;
    QPushButton* m_apply = nullptr;
    QPushButton* m_undo = nullptr;
    QPushButton* m_revertButton = nullptr;
    QPushButton* m_resetButton = nullptr;
    QLabel* m_readout = nullptr;
    QLineEdit* m_cursorLevel = nullptr;

    void OnSlider(int which, int position);
    void OnResetValue(int which);
    void OnProfile(int index);
    void OnClip(bool high, int index);
    void OnNegative(bool checked);
    void OnMaster(bool checked);
    void OnPlaneButton(int plane);
    void OnAuto(bool checked);
    void OnShowCheck(bool histogram, bool checked);
    void OnCursorLevel(int level);

private:
    // Declared ahead of the other private data, so it is built before them and destroyed after
    // them.
    CToolTipManager m_toolTips;
    bool AskSaveChanges(bool closing);
    bool Confirm(const std::string& text);
    bool SavePresetAs(const std::string& name, bool updateList);
    void UpdateControlsFromRecord();
    void UpdatePlaneControls();
    void UpdateSlider(int which);
    void UpdateGraph();
    void UpdateGraphTitle();
    void UpdatePlaneButtons();
    void Rebuild();
    void Changed();
    void FillPresets();
    int ParameterValue(int which) const;
    bool IsMultiPlane() const { return m_multiPlane; }

    CEnhanceDlgSettings m_settings;
    // Both records are members of the dialog, so a change to the working one does not by itself
    // reach the bound document or the record to revert to.
    TImageEnhancement m_working;
    TImageEnhancement m_revert;
    // Plain pointers keep neither object alive, so the binding has to be dropped before the
    // document or view goes away.
    CImageDoc* m_document = nullptr;
    IEnhanceView* m_view = nullptr;
    std::string m_presetName;
    // True from the start: a dialog in which nothing was edited has nothing to save.
    bool m_presetSaved = true;
    bool m_multiPlane = false;
    bool m_singlePlaneColour = false;
    bool m_viewStored = false;
    bool m_updating = false;
    int m_plane = 0;
    CGraphControl* m_graph = nullptr;
    CGraph* m_curveGraph = nullptr;
    CGraph* m_histogramGraph = nullptr;
};
