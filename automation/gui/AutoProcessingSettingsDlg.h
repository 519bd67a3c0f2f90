#pragma once
// The editor of macro sets: "Automatic processing settings" with the tree of
// folders, macros and RGB products, and the page of the selected item (a
// macro with its operations, or an RGB product).
#include "automation/gui/AutoProcessingMacro.h"
#include "automation/gui/MacroSetTree.h"
#include "controls/Popup.h"
#include "core/gui/StickyDlg.h"
#include "core/gui/TCImageList.h"

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QScrollArea;
class QStackedLayout;
class QTabWidget;
class TRGBRecipe;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

// Base of the item pages.
class CAutoProcessingItemSettingsDlg : public CStickyDlg {
    Q_OBJECT
public:
    using CStickyDlg::CStickyDlg;
    void TransferToControls() override {}
    bool TransferFromControls() override { return true; }
    void NotifyOwner() override {}
    // Shows the node's values; the page then edits the node directly.
    virtual void SetNode(CAutoProcessingNode* node) = 0;
    // Called when the page changed the node's name.
    std::function<void()> NameChanged;
};

// The settings page of one operation of a macro.
class CAutoProcessingOperationSettingsDlg : public CSettingsDlg {
    Q_OBJECT
public:
    CAutoProcessingOperationSettingsDlg(EMacroOperation operation, QWidget* parent);
    void TransferToControls() override {}
    bool TransferFromControls() override { return true; }
    void NotifyOwner() override {}
    virtual void SetMacro(CAutoProcessingMacro* macro) = 0;
    EMacroOperation GetOperation() const { return m_operation; }
    // A page has no placement of its own to remember: its record holds the
    // key under which the editing dialogs it opens keep theirs.
    CStickyPlacement& Placement() { return m_placement; }
    CToolTipManager& ToolTips() { return m_toolTips; }

protected:
    EMacroOperation m_operation;
    CStickyPlacement m_placement;
    CToolTipManager m_toolTips;
};

// Makes the page of an operation (every operation has one).
std::unique_ptr<CAutoProcessingOperationSettingsDlg> CreateOperationPage(EMacroOperation operation,
                                                                         QWidget* parent);

class CAutoProcessingMacroDlg : public CAutoProcessingItemSettingsDlg {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 386;
    explicit CAutoProcessingMacroDlg(QWidget* parent = nullptr);
    ~CAutoProcessingMacroDlg() override;
    void SetNode(CAutoProcessingNode* node) override;

    QLineEdit* NameEdit() const { return m_name; }
    QCheckBox* AutomaticBox() const { return m_automatic; }
    QLineEdit* DocumentEdit() const { return m_document; }
    QListWidget* OperationList() const { return m_operations; }
    QPushButton* AllOnButton() const { return m_allOn; }
    QPushButton* AllOffButton() const { return m_allOff; }
    QPushButton* SetFileNamesButton() const { return m_setFileNames; }
    // "Set file names": the macro's outputs are named after its document, in
    // its folder: the exported picture and data, the palette product and the
    // animation. False without a document.
    bool OnSetFileNames();
    // The page of the shown operation, null when none is selected.
    CAutoProcessingOperationSettingsDlg* ShownPage() const;
    // The default data set of the Blue Marble and of the DEM page: the first entry of the page's
    // data-set list; empty while the page has not been made or its list is empty.
    std::string GetDefaultBlueMarbleDataSet() const;
    std::string GetDefaultDEMDataSet() const;
    // Stands in for the file chooser of "Choose...": false for Cancel.
    using PathChooser = std::function<bool(std::string* path)>;
    static void SetDocumentChooser(PathChooser chooser);

private:
    void ShowOperation(int row);
    void FitPage(QWidget* page);
    void FillFromMacro();
    std::string FirstDataSet(EMacroOperation operation) const;

    CAutoProcessingMacro* m_macro = nullptr;
    QCheckBox* m_automatic;
    QLineEdit* m_name;
    QLineEdit* m_document;
    QListWidget* m_operations;
    QPushButton *m_allOn, *m_allOff;
    QPushButton* m_setFileNames;
    QLabel* m_noOperation;
    QStackedLayout* m_pages;
    QScrollArea* m_scroll;
    std::array<std::unique_ptr<CAutoProcessingOperationSettingsDlg>, kMacroOperationCount> m_page{};
    int m_shown = -1;
    bool m_filling = false;
};

// The page of one recipe plane of an RGB product: the plane's formula, what a
// source image must offer, and the source image, checked against it.
class CAutoProcessingRGBProductPlaneDlg : public CStickyDlg {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 388;
    CAutoProcessingRGBProductPlaneDlg(int plane, QWidget* parent = nullptr);
    // Stands in for the file chooser of "Choose...": false for Cancel.
    using PathChooser = std::function<bool(std::string* path)>;
    static void SetSourceChooser(PathChooser chooser);

    // Shows the recipe's plane (none: null) and the product's source for it.
    void SetPlane(CAutoProcessingRGBProduct* product, TRGBRecipe* recipe);
    void OnChooseSource();
    bool IsCompatible() const { return m_compatible; }

    QLabel* FormulaText() const { return m_formula; }
    QLabel* RequirementsText() const { return m_requirements; }
    QLineEdit* SourceEdit() const { return m_source; }
    QPushButton* ChooseButton() const { return m_choose; }
    QLabel* WarningText() const { return m_warning; }

private:
    void Check();

    int m_plane;
    CAutoProcessingRGBProduct* m_product = nullptr;
    TRGBRecipe* m_recipe = nullptr;
    bool m_compatible = false;
    QLabel* m_formula;
    QLabel* m_requirements;
    QLineEdit* m_source;
    QPushButton* m_choose;
    QLabel* m_icon;
    QLabel* m_warning;
};

// The page of an RGB product: name, recipe, map option, where the product is
// written and its archive, and a tab for each recipe plane. The choosers and
// the editors behind "Choose..." and "Edit..." go through the operation
// pages' hooks (OperationPages.h), the choosers with the ids 2129, 2134 and
// 1486.
class CAutoProcessingRGBProductDlg : public CAutoProcessingItemSettingsDlg {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 387;
    explicit CAutoProcessingRGBProductDlg(QWidget* parent = nullptr);
    ~CAutoProcessingRGBProductDlg() override;
    void SetNode(CAutoProcessingNode* node) override;
    void UpdateControlStates() override;

    QLineEdit* NameEdit() const { return m_name; }
    QComboBox* RecipeList() const { return m_recipes; }
    QComboBox* MapOptionList() const { return m_mapOptions; }
    QTabWidget* PlaneTabs() const { return m_tabs; }
    CAutoProcessingRGBProductPlaneDlg* PlanePage(int plane) const;

    // "Edit..." of the recipe: the program's recipe manager on the chosen
    // recipe; the list is read again afterwards.
    void OnEditRecipes();
    // "Edit..." of the map option: the program's map options manager.
    void OnEditMapOptions();

private:
    // The recipe of the product, loaded again, and one tab for each of its planes.
    void ShowPlanes();
    // The lists read afresh, showing the product's choices.
    void FillRecipes();
    void FillMapOptions();
    void FillFromProduct();
    // The path chooser of a "Choose..." button; false for Cancel.
    bool ChoosePath(int chooseId, bool folder, std::string* path);

    std::unique_ptr<TRGBRecipe> m_recipe;
    QTabWidget* m_tabs;
    std::vector<CAutoProcessingRGBProductPlaneDlg*> m_planes;
    CAutoProcessingRGBProduct* m_product = nullptr;
    QCheckBox* m_automatic;
    QLineEdit* m_name;
    QComboBox* m_recipes;
    QPushButton* m_editRecipes;
    QCheckBox* m_timeOfDay;
    QCheckBox* m_autoAssign;
    QComboBox* m_mapOptions;
    QPushButton* m_editMapOptions;
    QRadioButton *m_chosenName, *m_builtName;
    QLineEdit* m_fileName;
    QPushButton* m_chooseFileName;
    QLabel* m_pathLabel;
    QRadioButton *m_defaultFolder, *m_chosenFolder;
    QLabel* m_defaultFolderText;
    QLineEdit* m_folder;
    QPushButton* m_chooseFolder;
    QCheckBox* m_archive;
    QLineEdit* m_archivePath;
    QPushButton* m_chooseArchive;
    QCheckBox* m_deleteOld;
    QSpinBox* m_days;
    QLabel* m_daysLabel;
    QCheckBox* m_legacy;
    bool m_filling = false;
};

class CAutoProcessingSettingsDlg : public CStickyDlg {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 187;
    static constexpr const char* kStickyName = "Automatic processing settings";

    // folder: where the macro sets lie (empty: the user's data folder).
    explicit CAutoProcessingSettingsDlg(const std::string& folder = {}, QWidget* parent = nullptr);
    ~CAutoProcessingSettingsDlg() override;

    bool OnInitDialog() override;
    void UpdateControlStates() override;
    // Both ask first when the set has changed since it was loaded or saved.
    void OnOK() override;
    void OnCancel() override;

    // The macro set being edited.
    CMacroSetNodes& Nodes() { return m_set.Nodes; }
    int GetCurrentIndex() const { return m_current; }
    // Loads the named set from the macro-set folder; false with a message.
    // The path of the set called name in the macro-set folder; empty (and said) when that folder cannot be used.
    std::string SetPath(const std::string& name, bool create);
    bool LoadSet(const std::string& name);
    // Saves under the combo box's name; false with a message.
    bool SaveSet();
    bool RemoveSet();
    void Select(CAutoProcessingNode* node);
    CAutoProcessingNode* Selected() const;
    EMacroDestination Destination() const;

    QComboBox* SetList() const { return m_sets; }
    QTreeWidget* Tree() const { return m_tree; }
    // The tree's pictures: folder, macro, RGB product.
    enum : int { kImageFolder = 0, kImageMacro = 1, kImageRGBProduct = 2 };
    const CTCImageList& TreeImages() const { return m_treeImages; }
    QPushButton* Button(int id) const;
    CAutoProcessingMacroDlg* MacroPage() const { return m_macroPage.get(); }
    CAutoProcessingRGBProductDlg* RGBPage() const { return m_rgbPage.get(); }
    // The message of the last failure, also shown in a box.
    const std::string& LastError() const { return m_error; }

    // Dialog and command ids behaviour depends on.
    enum : int {
        idSets = 1355,
        idSave = 1359,
        idRemove = 1361,
        idTree = 2172,
        idAddMacro = 1357,
        idAddRGB = 1358,
        idAddFolder = 1360,
        idDuplicate = 1371,
        idRename = 1372,
        idDelete = 1266,
        idCut = 2176,
        idCopy = 1383,
        idPaste = 1384,
        idToTop = 1495,
        idUp = 1488,
        idDown = 1487,
        idToBottom = 1497,
        idAbove = 2173,
        idBelow = 2175,
        idFirst = 2177,
        idLast = 2178,
        idTestMacro = 1177,
        idTestRGB = 1178,
        idAnimateRGB = 1362
    };
    // Commands of the tree's context menus (428 folder, 434 macro, 437 RGB
    // product); each group of four runs Above, Below, First and Last in folder.
    enum : int {
        cmdAddMacro = 33214,
        cmdAddFolder = 33218,
        cmdDuplicate = 33222,
        cmdRename = 33226,
        cmdDelete = 33227,
        cmdCut = 33228,
        cmdCopy = 33229,
        cmdPaste = 33230,
        cmdToTop = 33234,
        cmdUp = 33235,
        cmdDown = 33236,
        cmdToBottom = 33237,
        cmdTestMacro = 33238,
        cmdAddRGB = 33280,
        cmdTestRGB = 33284,
        cmdAnimateRGB = 33286
    };
    // The context menu of the item (the top level's for null); every action
    // carries its command id as data and is enabled only when it can work.
    std::unique_ptr<QMenu> ContextMenu(CAutoProcessingNode* node);
    // Runs a context-menu command on the selected item; false when it cannot.
    bool OnCommand(int id);
    // What the last test of a macro or RGB product did (also shown in a box).
    const std::string& LastTestReport() const { return m_testReport; }

private:
    void OnSetNameEdited(const QString& text);
    void Rebuild(CAutoProcessingNode* select);
    void AddItems(QTreeWidgetItem* parent, CMacroSetNodes& nodes);
    void ShowPage();
    void Add(std::unique_ptr<CAutoProcessingNode> node);
    void Add(std::unique_ptr<CAutoProcessingNode> node, EMacroDestination destination);
    bool Duplicate(EMacroDestination destination);
    bool Paste(EMacroDestination destination);
    bool Delete();
    bool Cut();
    bool MoveSelected(EMacroMove move);
    bool TestMacro();
    bool TestRGBProduct(bool animate);
    bool CanRunCommand(int id) const;
    void ShowReport(const std::string& title, const std::string& text, bool ok);
    void Fail(const std::string& message);
    void FillSetList(const std::string& select);

    std::string m_folder;
    CAutoProcessingSettingsDlgSettings m_settings;
    CAutoProcessing m_set;
    CMacroSetTree m_edit;
    QComboBox* m_sets;
    QTreeWidget* m_tree;
    CTCImageList m_treeImages;
    std::map<int, QPushButton*> m_buttons;
    std::map<int, QRadioButton*> m_destinations;
    std::map<QTreeWidgetItem*, CAutoProcessingNode*> m_items;
    QLabel *m_noItem, *m_noSettings;
    QStackedLayout* m_pages;
    std::unique_ptr<CAutoProcessingMacroDlg> m_macroPage;
    std::unique_ptr<CAutoProcessingRGBProductDlg> m_rgbPage;
    int m_current = -1;
    // The set as stored when it was last loaded or saved, to tell edits by.
    std::vector<uint8_t> m_storedForm;
    std::string m_storedName;
    std::vector<uint8_t> CurrentForm() const;
    // True when the set is unchanged or the user saved or dropped the changes.
    bool ConfirmUnsavedChanges();
    std::string m_error;
    std::string m_testReport;
    bool m_rebuilding = false;
};
