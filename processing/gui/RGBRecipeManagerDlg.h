/*
 * Declares the recipe manager dialog, its per-colour page, its stored settings and the guarded
 * opener for guide addresses. The dialog owns the working recipe and the saved flag, while each
 * page owns its text, its parser and its verdict. Pages call back through their manager pointer,
 * so a page cannot work without one. An opener sets the data folder, recipe name and plane before
 * InitControls runs, and afterwards asks for the recipe name and whether any recipes changed.
 */
#pragma once
// "RGB recipe manager": the user creates, edits, checks, saves and deletes
// RGB recipes, one editing page per colour.
#include "core/Settings.h"
#include "controls/Popup.h"
#include "core/gui/StickyDlg.h"
#include "processing/Formula.h"
#include "processing/RGBRecipe.h"

#include <QWidget>
#include <functional>
#include <string>

class CRGBRecipeManagerDlg;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

// Opens a recipe's interpretation guide: only an http or https address, and
// only after the user was shown it and agreed. False when not opened.
bool OpenInterpretationGuide(QWidget* parent, const std::string& url);
// Tests see the address instead of a browser opening.
void SetInterpretationGuideOpener(std::function<bool(const std::string&)> opener);

// Holds the one value that outlasts the dialog, the name of the recipe last worked on. An empty
// name means none is remembered.
class CRGBRecipeManagerDlgSettings : public CSettings {
public:
    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override { m_recipeName.clear(); }
    bool ReadRegistry(HKEY root, const std::string& keyPath, bool reset = true,
                      HKEY openKey = nullptr) override;
    bool WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey = nullptr) override;

    std::string m_recipeName;
};

// Edits the description and formula of one colour. It keeps no copy of the recipe: the manager
// pushes texts in with SetTexts and reads them back when saving.
class CRGBRecipePlaneDlg : public QWidget {
    Q_OBJECT
public:
    CRGBRecipePlaneDlg(int plane, CRGBRecipeManagerDlg* manager);

    void SetTexts(const std::string& description, const std::string& formula);
    std::string GetDescription() const;
    std::string GetFormulaText() const;
    // Parses the formula; shows the parse report and selects the error unless quiet.
    bool CheckFormula(bool quiet);
    // Does nothing while SetTexts is filling the box; otherwise withdraws the last verdict and
    // marks the recipe unsaved.
    void OnFormulaEdited();
    void OnFunctionSelected();
    void OnInsert();
    void UpdateControlStates();

    bool IsValid() const { return m_valid; }
    QLineEdit* DescriptionBox() const { return m_description; }
    QPlainTextEdit* FormulaBox() const { return m_formulaBox; }
    QLabel* StateText() const { return m_state; }
    QPushButton* CheckButton() const { return m_check; }
    QComboBox* FunctionList() const { return m_functions; }
    QPushButton* InsertButton() const { return m_insert; }
    QLabel* HelpText() const { return m_help; }
    QLabel* HintIcon() const { return m_hintIcon; }

private:
    int m_plane;
    // Used without a null test in checking and editing, so it must be valid for as long as the
    // page lives.
    CRGBRecipeManagerDlg* m_manager;
    // Serves both as the parser for the text in the box and as the source of the reserved words.
    // It holds the text of the last check, not necessarily what is in the box now.
    CFormula m_formula;
    std::vector<TFormulaOperator> m_words; // the rows of the "Function:" list
    // True only when the last check succeeded and nothing was edited since.
    bool m_valid = false;
    // Spares resetting the state text and the tab icon on each keystroke after the first.
    bool m_editedSinceCheck = false;
    bool m_setting = false; // texts being set from the recipe, not typed
    QLineEdit* m_description = nullptr;
    QPlainTextEdit* m_formulaBox = nullptr;
    QLabel* m_state = nullptr;
    QLabel* m_hintIcon = nullptr;
    QLabel* m_hint = nullptr;
    QPushButton* m_check = nullptr;
    QComboBox* m_functions = nullptr;
    QPushButton* m_insert = nullptr;
    QLabel* m_help = nullptr;
};

// Ties the list of stored recipes to the three pages and the shared fields. Edits live in the
// controls until SaveRecipe gathers them into the working recipe.
class CRGBRecipeManagerDlg : public CStickyDlg {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 382;
    static constexpr const char* kStickyName = "RGB recipe manager";

    explicit CRGBRecipeManagerDlg(QWidget* parent = nullptr);
    ~CRGBRecipeManagerDlg() override;

    // The folder the recipes live under (the application's data folder).
    void SetDataFolder(const std::string& folder) { m_dataFolder = folder; }
    // The folder for the dialog's passing files (the application's temporary folder).
    void SetTemporaryFolder(const std::string& folder) { m_temporaryFolder = folder; }
    const std::string& GetTemporaryFolder() const { return m_temporaryFolder; }
    // Only records the name; the recipe is loaded when InitControls runs. Even an empty name
    // counts as given and keeps the remembered one from being used.
    void SetRecipeName(const std::string& name)
    {
        m_currentName = name;
        m_nameGiven = true;
    }
    void SetPlane(int plane) { m_firstPlane = plane; }
    bool GetRecipesChanged() const { return m_recipesChanged; }
    // The recipe last loaded or saved with selection, not the text typed into the box.
    std::string GetRecipeName() const { return m_currentName; }

    void InitControls() override;
    void TransferToControls() override;
    bool TransferFromControls() override;
    void UpdateControlStates() override;
    void OnCancel() override;
    bool DestroyWindow() override;

    void OnRecipeSelected();
    void OnRecipeTextEdited();
    // False tells the caller to stay with the current recipe.
    bool AskSaveChanges(bool closing);
    // The first flag picks the typed name over the current one; the second makes the saved recipe
    // the current one.
    bool SaveRecipe(bool useComboText, bool select);
    void OnDeleteRecipe();
    void RecipeToControls();
    void ControlsToRecipe();
    void OnApplicabilityClicked(bool day);
    void SetSaved(bool saved);
    void SetTabImage(int plane, int image);

    bool IsSaved() const { return m_saved; }
    // Lags behind the controls: edits reach it only through ControlsToRecipe.
    const TRGBRecipe& WorkingRecipe() const { return m_recipe; }
    QComboBox* RecipeList() const { return m_recipes; }
    QPushButton* SaveButton() const { return m_save; }
    QPushButton* RemoveButton() const { return m_remove; }
    const CToolTipManager& GetToolTips() const { return m_toolTips; }
    QCheckBox* DaytimeBox() const { return m_day; }
    QCheckBox* NighttimeBox() const { return m_night; }
    QCheckBox* PartialBox() const { return m_partial; }
    QLineEdit* URLBox() const { return m_url; }
    QPushButton* GoButton() const { return m_go; }
    QTabWidget* Tabs() const { return m_tabs; }
    CRGBRecipePlaneDlg* Page(int plane) const { return m_pages[plane]; }
    int TabImage(int plane) const { return m_tabImages[plane]; }

private:
    void FillList();
    void ShowStop(const std::string& text);

    CRGBRecipeManagerDlgSettings m_settings;
    std::string m_dataFolder;
    std::string m_temporaryFolder;
    // Name of the recipe on the pages; empty for a new one that has not been saved.
    std::string m_currentName;
    TRGBRecipe m_recipe;
    int m_firstPlane = 0;
    bool m_nameGiven = false;
    // Set by a successful save or a deletion and not cleared again, so the opener knows to renew
    // its own list.
    bool m_recipesChanged = false;
    bool m_saved = true;
    // Row of the recipe in the list, or -1 when the box's text matches none. It can be -1 while
    // m_currentName is still set, namely while another name is being typed.
    int m_selection = -1;
    // Starts at 1, not checked, until the first recipe is put on the pages.
    int m_tabImages[3] = {1, 1, 1};
    CToolTipManager m_toolTips;

    QComboBox* m_recipes = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_remove = nullptr;
    QTabWidget* m_tabs = nullptr;
    CRGBRecipePlaneDlg* m_pages[3] = {};
    QCheckBox* m_day = nullptr;
    QCheckBox* m_night = nullptr;
    QCheckBox* m_partial = nullptr;
    QLineEdit* m_url = nullptr;
    QPushButton* m_go = nullptr;
    QPushButton* m_close = nullptr;
};
