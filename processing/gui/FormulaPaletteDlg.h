#pragma once
// The palettes manager: designs a formula palette for the active image (the
// formula, its scale and colours), keeps palettes and formulas as presets,
// paints the image with the palette, reports the range of the formula's
// result and saves the painted image with its palette as a new document.
#include "core/gui/ScriptableDialog.h"
#include "processing/FormulaPalette.h"
#include "processing/FormulaPaletteProcessor.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CColourBar;
class CColourBlock;
class CColourIndicator;
class CColourSelector;
class CImageDoc;
class CImageView;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTableWidget;

// The dialog's remembered choices, under the sticky key's "Formula palette".
// The titles of the folder's files of one extension (".fpp", ".for", ...),
// sorted as lists show them.
std::vector<std::string> ListPresetTitles(const std::string& folder, const std::string& extension);

struct CFormulaPaletteDlgSettings {
    std::string m_palettePreset;
    uint32_t m_overrideFormula = 0;
    std::string m_formulaPreset;
    uint32_t m_colourFillMode = 0;
    std::string m_importPath;
    uint32_t m_importFilter = 0;
    std::string m_exportPath;
    uint32_t m_exportFilter = 0;
    uint32_t m_openLastSaved = 1;
    // Not stored: the working palette (its formula is the working formula)
    // and the lightning square of the processors.
    CFormulaPalette m_palette;
    int m_lightningHalfSize = 0;

    void ReadRegistry();
    void WriteRegistry() const;
};

class CFormulaPaletteDlg : public CScriptableDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 166;
    static constexpr const char* kStickyName = "Formula palette";

    explicit CFormulaPaletteDlg(QWidget* parent = nullptr);
    ~CFormulaPaletteDlg() override;

    // Stands in for the save dialog: false for Cancel, else the chosen path.
    using SavePathChooser = std::function<bool(const std::string& proposedPath, std::string* chosen)>;
    static void SetSavePathChooser(SavePathChooser chooser);
    // Stands in for the file dialogs of the CSV scale: open or save.
    using ScaleFileChooser = std::function<bool(bool open, const std::string& folder, std::string* chosen)>;
    static void SetScaleFileChooser(ScaleFileChooser chooser);
    // Where the presets live (the application's data folder).
    void SetDataFolder(const std::string& folder) { m_dataFolder = folder; }

    bool OnInitDialog() override;
    void InitControls() override;
    void TransferToControls() override;
    bool TransferFromControls() override;
    void UpdateControlStates() override;
    void OnCancel() override;
    bool DestroyWindow() override;
    // The colour bar's and colour blocks' reports of painted colours.
    plat::LRESULT WindowProc(uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) override;

    // Presets.
    void OnPalettePreset();
    void OnFormulaPreset();
    bool SavePalette(const std::string& name);
    bool SaveFormula(const std::string& name);
    // The questions about unsaved changes; false for Cancel or a failed save.
    bool AskSavePalette(bool closing);
    bool AskSaveFormula(bool closing);
    // Scale.
    bool ValidateScaleSettings(CFormulaPalette* trial);
    bool ApplyToScale();
    // The classification values must rise from entry to entry.
    bool CheckValues(bool silent);
    void FillScaleGrid();
    bool ExportScale();
    bool ImportScale();
    bool CheckFormula(bool silent);
    void CommitFormula();
    // The commands on the image.
    bool ApplyPalette();
    bool CalculateRange();
    bool SaveAsProduct();
    bool AskSaveProduct();
    // The named palette preset, with the named formula in place of its own when
    // one is given; false with the reason in m_failure.
    bool UsePresets(const std::string& palette, const std::string* formula);

    CFormulaPaletteDlgSettings m_settings;
    std::string m_paletteName, m_formulaName;
    std::string m_appliedPaletteName, m_appliedFormulaName;
    std::string m_saveFolder;
    // The unattended run modes show no save dialog and save here.
    std::string m_productPath;
    // Why the last preset, application or save failed.
    std::string m_failure;
    bool m_scaleApplied = true;
    bool m_formulaValid = false, m_formulaCompatible = false;
    bool m_valuesValid = true;
    bool m_paletteSaved = true, m_formulaSaved = true;
    bool m_paletteApplied = false, m_productSaved = false;
    plat::Document* m_openedProduct = nullptr;
    // The text of the last message of "Calculate range".
    std::string m_rangeText;

    QComboBox* PaletteList() const { return m_paletteList; }
    QComboBox* FormulaList() const { return m_formulaList; }
    QComboBox* ScaleList() const { return m_scale; }
    QComboBox* DecimalsList() const { return m_decimals; }
    QLineEdit* ColoursEdit() const { return m_colours; }
    QLineEdit* MinimumEdit() const { return m_minimum; }
    QLineEdit* MaximumEdit() const { return m_maximum; }
    QLineEdit* MaximumPowerEdit() const { return m_maximumPower; }
    QLineEdit* UnitsEdit() const { return m_units; }
    QPlainTextEdit* FormulaEdit() const { return m_formulaText; }
    QComboBox* FunctionList() const { return m_functions; }
    QPushButton* InsertButton() const { return m_insert; }
    QCheckBox* BelowCheck() const { return m_below; }
    QCheckBox* AboveCheck() const { return m_above; }
    QCheckBox* OpenAfterSavingCheck() const { return m_openAfterSaving; }
    QPushButton* ApplyPaletteButton() const { return m_applyPalette; }
    QPushButton* SavePaletteButton() const { return m_savePalette; }
    QPushButton* DeletePaletteButton() const { return m_deletePalette; }
    // The up-down arrows beside "Colours:", the powers and the colour edits (red, green, blue).
    QWidget* ColoursSpin() const;
    QWidget* PowerSpin(bool maximum) const;
    QWidget* ColourSpin(int channel) const;
    QLineEdit* MinimumPowerEdit() const { return m_minimumPower; }
    QLineEdit* ColourEdit(int channel) const { return m_rgb[channel]; }
    QWidget* ScaleHint() const { return m_scaleHint; }
    QWidget* FormulaHint() const { return m_formulaHint; }
    QWidget* ValuesHint() const { return m_valuesHint; }
    QPushButton* SaveFormulaButton() const { return m_saveFormula; }
    QPushButton* DeleteFormulaButton() const { return m_deleteFormula; }
    QPushButton* SaveAsButton() const { return m_saveAs; }
    QPushButton* CalculateRangeButton() const { return m_calculateRange; }
    QPushButton* OkButton() const { return m_ok; }
    QLabel* FormulaStatus() const { return m_status; }
    QTableWidget* ScaleGrid() const { return m_grid; }
    CColourBar* ColourBar() const { return m_bar; }
    CColourIndicator* Indicator() const { return m_indicator; }

private:
    CImageDoc* Document() const;
    CImageView* View() const;
    std::string PresetFolder() const;
    void FillPresetLists();
    void LoadPalettePreset(const std::string& name);
    void TransferPaletteToControls();
    void RefreshFormulaControls();
    void ShowBox(const std::string& text, uint32_t icon);
    int ThreadCount() const;

    std::string m_dataFolder;
    CFormulaPaletteProcessor m_processor;
    CFormulaPaletteResultRangeProcessor m_rangeProcessor;
    bool m_filling = false;

    QComboBox* m_paletteList = nullptr;
    QPushButton* m_savePalette = nullptr;
    QPushButton* m_deletePalette = nullptr;
    QComboBox* m_scale = nullptr;
    QComboBox* m_decimals = nullptr;
    QLineEdit* m_colours = nullptr;
    QLineEdit* m_minimum = nullptr;
    QLineEdit* m_maximum = nullptr;
    QLineEdit* m_minimumPower = nullptr;
    QLineEdit* m_maximumPower = nullptr;
    QCheckBox* m_graduate = nullptr;
    QPushButton* m_applyToScale = nullptr;
    class XBuddySpin;
    QWidget* m_scaleHint = nullptr;
    QWidget* m_formulaHint = nullptr;
    XBuddySpin* m_coloursSpin = nullptr;
    XBuddySpin* m_powerSpins[2] = {};
    QLabel* m_decimalsLabel = nullptr;
    QLabel* m_minimumLabel = nullptr;
    QLabel* m_maximumLabel = nullptr;
    QLabel* m_powerLabels[2] = {};
    QWidget* m_powerRows[2] = {}; // each power's edit with its spin
    XBuddySpin* m_rgbSpins[3] = {};
    QCheckBox* m_below = nullptr;
    QCheckBox* m_above = nullptr;
    QComboBox* m_formulaList = nullptr;
    QPushButton* m_saveFormula = nullptr;
    QPushButton* m_deleteFormula = nullptr;
    QLineEdit* m_units = nullptr;
    QLabel* m_requirements = nullptr;
    QPlainTextEdit* m_formulaText = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_checkFormula = nullptr;
    QPushButton* m_calculateRange = nullptr;
    QPushButton* m_applyPalette = nullptr;
    QPushButton* m_saveAs = nullptr;
    QPushButton* m_ok = nullptr;
    QCheckBox* m_openAfterSaving = nullptr;
    class XBarPalette;
    std::unique_ptr<XBarPalette> m_barPalette;
    CColourSelector* m_selector = nullptr;
    CColourIndicator* m_indicator = nullptr;
    QLineEdit* m_rgb[3] = {};
    QRadioButton* m_single = nullptr;
    QRadioButton* m_autoGraduate = nullptr;
    CColourBar* m_bar = nullptr;
    CColourBlock* m_belowBlock = nullptr;
    CColourBlock* m_aboveBlock = nullptr;
    QTableWidget* m_grid = nullptr;
    CFormula m_reserved; // holds the table of the formula language's words
    std::vector<TFormulaOperator> m_words; // the rows of the "Function:" list
    QComboBox* m_functions = nullptr;
    QPushButton* m_insert = nullptr;
    QLabel* m_functionHelp = nullptr;
    QPushButton* m_checkValues = nullptr;
    QWidget* m_valuesHint = nullptr;
    bool m_gridReady = true;
};

// Makes the image menu's "Create palette product..." open the dialog.
void RegisterPaletteProductCommand();
