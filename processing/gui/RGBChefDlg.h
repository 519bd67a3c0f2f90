#pragma once
// "RGB chef": the user picks an RGB recipe, a source image document for each
// colour and a map option, creates the product into a preview and saves it as
// a new image document. Each colour has a source page that tests its document
// against the formula's requirements.
#include "controls/Popup.h"
#include "core/gui/ScriptableDialog.h"
#include "documents/ImageDefinition.h"
#include "documents/ImageEnhancement.h"
#include "processing/RGBChefProcessor.h"
#include "processing/RGBChefSettings.h"

#include <QWidget>
#include <functional>
#include <memory>
#include <string>

class COSTRELImageControl;
class CRGBChefDlg;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

class CRGBChefPlaneDlg : public QWidget {
    Q_OBJECT
public:
    CRGBChefPlaneDlg(int plane, CRGBChefDlg* chef);

    void SetRecipe(TRGBRecipe* recipe) { m_recipe = recipe; }
    void SetSourcePath(const std::string& path) { m_sourcePath = path; }
    const std::string& GetSourcePath() const { return m_sourcePath; }
    // Shows the formula's state and requirements and the source, and tests it quietly.
    void Refresh();
    bool ReadSourceInfo();
    bool CheckCompatibility(bool quiet, bool updateStates);
    bool IsSourceCompatible(const std::string& path);
    void OnChooseSource();
    void UpdateControlStates();

    bool IsCompatible() const { return m_compatible; }
    // The page warns that its source does not meet the formula: a source was
    // read and tested, not merely missing.
    bool ShowsIncompatibility() const { return m_formulaValid && m_sourceRead && !m_compatible; }
    QLabel* FormulaState() const { return m_formulaState; }
    QLabel* Requirements() const { return m_requirements; }
    QLabel* Warning() const { return m_warning; }
    QLabel* WarningIcon() const { return m_warningIcon; }
    QLabel* RowText(int row) const { return m_rows[row]; } // satellite, format, type, data, red, green, blue
    bool IsRowShown(int row) const;
    QPushButton* ChooseButton() const { return m_choose; }

private:
    int m_plane;
    CRGBChefDlg* m_chef;
    TRGBRecipe* m_recipe = nullptr;
    bool m_formulaValid = false;
    bool m_compatible = false;
    CImageDefinition m_source;
    bool m_sourceRead = false;
    std::string m_sourcePath;

    QLabel* m_formulaState = nullptr;
    QLabel* m_requirements = nullptr;
    QLineEdit* m_path = nullptr;
    QPushButton* m_choose = nullptr;
    QLabel* m_rowNames[7] = {};
    QLabel* m_rows[7] = {};
    QLabel* m_warning = nullptr;
    QLabel* m_warningIcon = nullptr;
};

class CRGBChefDlg : public CScriptableDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 385;
    static constexpr const char* kStickyName = "RGB chef";

    explicit CRGBChefDlg(QWidget* parent = nullptr);
    ~CRGBChefDlg() override;

    // Stand in for the file dialogs in tests: false for Cancel, else the chosen path.
    using PathChooser = std::function<bool(const std::string& proposedPath, std::string* chosen)>;
    static void SetSavePathChooser(PathChooser chooser);
    static void SetSourceChooser(PathChooser chooser);
    // Opens the recipe manager on a recipe and plane; answers the recipe then
    // current and whether recipes were saved or deleted.
    using RecipeEditor = std::function<void(QWidget* parent, const std::string& current, int plane,
                                            std::string* chosen, bool* changed)>;
    static void SetRecipeEditor(RecipeEditor editor);

    void InitControls() override;
    void TransferToControls() override;
    bool TransferFromControls() override;
    void UpdateControlStates() override;
    void OnCancel() override;
    bool DestroyWindow() override;

    bool LoadRecipe(bool showMessages);
    bool LoadMapOption(bool showMessages);
    bool CreateProductImages();
    void OnPlaneStatus(int plane, bool hasRecipe, bool compatible);
    bool AskSaveProduct();
    void OnPreviewPosition();
    bool OnCreateProduct();
    bool OnSaveAs();
    void OnRecipeChange();
    void OnMapOptionChange();
    void OnEditRecipes();
    void OnEditMapOptions();
    void OnInterpretationGuide();

    CRGBChefDlgSettings m_settings;
    bool m_recipeReady = false;
    bool m_formulasReady = false;
    bool m_sourcesReady = false;
    bool m_mapOptionReady = false;
    bool m_productBlank = false;
    bool m_productCreated = false;
    bool m_productUnsaved = false;
    std::string m_sourceFolder;
    std::string m_saveFolder;
    std::string m_lastSavedPath;
    // Where the unattended run modes save the product, and why the last
    // creation or save failed.
    std::string m_savePath, m_failure;
    int m_planeStates[3] = {};
    int m_tabImages[3] = {1, 1, 1}; // 0 incompatible, 1 not judged, 2 compatible

    QComboBox* RecipeList() const { return m_recipes; }
    QComboBox* MapOptionList() const { return m_mapOptions; }
    QTabWidget* Tabs() const { return m_tabs; }
    CRGBChefPlaneDlg* Page(int plane) const { return m_pages[plane]; }
    QCheckBox* AutoAssignBox() const { return m_autoAssign; }
    QPushButton* GuideButton() const { return m_guide; }
    QPushButton* EditRecipesButton() const { return m_editRecipes; }
    QPushButton* CreateButton() const { return m_create; }
    QPushButton* SaveAsButton() const { return m_saveAs; }
    QCheckBox* OpenAfterSavingBox() const { return m_openAfterSaving; }
    COSTRELImageControl* Preview() const { return m_preview; }
    QLabel* PositionText() const { return m_position; }
    QPushButton* ZoomInButton() const { return m_zoomIn; }
    QPushButton* ZoomOutButton() const { return m_zoomOut; }
    const CToolTipManager& GetToolTips() const { return m_toolTips; }
    CRGBChefProcessor& Processor() { return m_processor; }

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void AddPlanePage(int plane);
    void FillRecipeList();
    void FillMapOptionList();
    void ShowStop(const std::string& text);
    bool DayNightAllows(int64_t time);

    CRGBChefProcessor m_processor;
    std::string m_productRecipeName;
    TRGBRecipe m_productRecipe;
    int64_t m_productTime = 86399; // 1970-01-01 23:59:59
    int64_t m_productTimeSpan = 0;
    TImageEnhancement m_productEnhancement;
    bool m_assigning = false;
    CToolTipManager m_toolTips;

    QComboBox* m_recipes = nullptr;
    QPushButton* m_editRecipes = nullptr;
    QPushButton* m_guide = nullptr;
    QTabWidget* m_tabs = nullptr;
    CRGBChefPlaneDlg* m_pages[3] = {};
    QCheckBox* m_autoAssign = nullptr;
    QComboBox* m_mapOptions = nullptr;
    QPushButton* m_editMapOptions = nullptr;
    QPushButton* m_zoomOut = nullptr;
    QPushButton* m_zoomIn = nullptr;
    COSTRELImageControl* m_preview = nullptr;
    QCheckBox* m_showOverlays = nullptr;
    QLabel* m_position = nullptr;
    QLineEdit* m_cursorX = nullptr;
    QLineEdit* m_cursorY = nullptr;
    QPushButton* m_create = nullptr;
    QPushButton* m_saveAs = nullptr;
    QCheckBox* m_openAfterSaving = nullptr;
    QPushButton* m_close = nullptr;
};

class COstrelApp;
inline constexpr int kRGBRecipesCommand = 33276;
inline constexpr int kCreateRGBProductCommand = 33277;
// File > "Create RGB product..." and "RGB recipes..." in the main frame; the
// chef's recipe "Edit..." opens the manager from then on.
void RegisterRGBCommands(COstrelApp& app);
