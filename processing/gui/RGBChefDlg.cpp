/*
 * Lets the user build an RGB image from three source images by a recipe, projected onto a chosen
 * map option, and save it as a new image document. The settings object holds the recipe and the
 * map; three plane pages share a pointer to that recipe, test their own source against its formula
 * and report back to the chef. The chef turns those reports into readiness flags, which decide
 * whether a product can be created. Creating opens the sources, runs the processor into the
 * preview's data image and derives the displayed image from it. Loading a map option replaces the
 * preview's images, so an unsaved product has to be offered for saving first.
 */
#include "processing/gui/RGBChefDlg.h"

#include "controls/ProgressDlg.h"
#include "controls/ResourceIcons.h"
#include "core/Path.h"
#include "core/gui/FileDialog.h"
#include "core/gui/HintLine.h"
#include "documents/ImageDoc.h"
#include "documents/TiledImage.h"
#include "navigation/CartographicNavigation.h"
#include "overlays/gui/MapOptionsManagerDlg.h"
#include "platform/base/EmfPlayer.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "platform/gui/ComboBoxList.h"
#include "platform/gui/DocView.h"
#include "platform/gui/Shell.h"
#include "processing/EnhancementEngine.h"
#include "processing/PixelInfo.h"
#include "processing/RGBProduct.h"
#include "processing/RGBRecipe.h"
#include "processing/ReprojectionDefinition.h"
#include "processing/gui/ProgressDlgTarget.h"
#include "processing/gui/RGBRecipeManagerDlg.h"
#include "shell/AppSettings.h"
#include "shell/FrameCommands.h"
#include "shell/MainMenu.h"
#include "shell/OstrelApp.h"
#include "shell/PlacementMemory.h"
#include "views/DocumentSaveDialog.h"
#include "views/ImageView.h"
#include "views/ImageViewPixelSource.h"
#include "views/OstrelImageControl.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <thread>

namespace {

const char* const kColourNames[3] = {"Red", "Green", "Blue"};

// The registry key of the chef's settings, also handed to the manager dialogs opened from the chef
// as the parent for their placements.
std::string StickyKey()
{
    return std::string(kStickyThingsKey) + "\\" + CRGBChefDlg::kStickyName;
}

// Process-wide replacements for the interactive parts. An empty chooser means the built-in file
// dialog is shown, whereas an empty recipe editor has no substitute and leaves the recipe Edit
// button disabled.
CRGBChefDlg::PathChooser g_saveChooser;
CRGBChefDlg::PathChooser g_sourceChooser;
CRGBChefDlg::RecipeEditor g_recipeEditor;

// Used to compare names without regard to case. The cast to unsigned char is needed because
// std::tolower is undefined for negative values, which a plain char can hold for bytes above 127.
std::string Lower(std::string s)
{
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Can be null when no application object exists, so users of the result test it and fall back to
// empty folders or default values.
COstrelApp* App()
{
    return GetOstrelApp();
}

using CViewSource = CImageViewPixelSource;

} // namespace

// ---------------------------------------------------------------- source page

CRGBChefPlaneDlg::CRGBChefPlaneDlg(int plane, CRGBChefDlg* chef)
    : QWidget(nullptr), m_plane(plane), m_chef(chef)
{
    // Grid rows 0 to 2 hold the formula, its requirements and the source path. The seven
    // information labels follow at 3 + i, so index 0 lands in row 3 and index 6 in row 9; the
    // warning takes row 10 and the stretch row 11. Adding a label means moving the last two.
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel("Formula:", this), 0, 0);
    m_formulaState = new QLabel(this);
    grid->addWidget(m_formulaState, 0, 1, 1, 2);
    grid->addWidget(new QLabel("Requirements:", this), 1, 0);
    m_requirements = new QLabel(this);
    m_requirements->setWordWrap(true);
    grid->addWidget(m_requirements, 1, 1, 1, 2);
    grid->addWidget(new QLabel("Source image:", this), 2, 0);
    m_path = new QLineEdit(this);
    m_path->setReadOnly(true);
    grid->addWidget(m_path, 2, 1);
    m_choose = new QPushButton("Choose...", this);
    grid->addWidget(m_choose, 2, 2);
    const char* names[7] = {"Satellite:", "Format:", "Type:", "Data:", "Red:", "Green:", "Blue:"};
    for (int i = 0; i < 7; ++i) {
        m_rowNames[i] = new QLabel(names[i], this);
        m_rows[i] = new QLabel(this);
        grid->addWidget(m_rowNames[i], 3 + i, 0);
        grid->addWidget(m_rows[i], 3 + i, 1, 1, 2);
    }
    // The warning icon and its text come and go as one.
    auto* warningRow = new QHBoxLayout;
    m_warningIcon = new QLabel(this);
    m_warningIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16));
    m_warning = new QLabel("The selected image is incompatible with the requirements.", this);
    ReserveHintLine(m_warning);
    ReserveHintLine(m_warningIcon);
    warningRow->addWidget(m_warningIcon);
    warningRow->addWidget(m_warning, 1);
    grid->addLayout(warningRow, 10, 0, 1, 3);
    grid->setRowStretch(11, 1);
    connect(m_choose, &QPushButton::clicked, this, [this] { OnChooseSource(); });
}

// Asks for the explicit hidden state, not isVisible(), which would be false for a page behind
// another tab. The row is an index into the seven information labels, 0 to 6, and is not range
// checked.
bool CRGBChefPlaneDlg::IsRowShown(int row) const
{
    return !m_rows[row]->isHidden();
}

// Brings the page in line with the recipe and the source path. Formula validity and the source
// definition are settled before the compatibility test, which relies on both. With no recipe the
// page shows "Unknown" twice; with a recipe that has too few planes it shows "Unknown" for the
// formula and "None" for the requirements.
void CRGBChefPlaneDlg::Refresh()
{
    m_formulaValid = false;
    std::string state, requirements;
    if (m_recipe && int(m_recipe->Planes.size()) > m_plane) {
        CFormula& f = m_recipe->Planes[size_t(m_plane)].Formula;
        m_formulaValid = f.IsValid();
        state = m_formulaValid ? "Valid" : "Invalid";
        requirements = f.GetRequirementText(true);
    } else if (!m_recipe) {
        requirements = "Unknown";
    }
    m_formulaState->setText(QString::fromStdString(state.empty() ? "Unknown" : state));
    m_requirements->setText(QString::fromStdString(requirements.empty() ? "None" : requirements));
    ReadSourceInfo();
    // Quiet, because a refresh also happens without the user having chosen a file, and without a
    // state update, because that follows once the path is shown.
    CheckCompatibility(true, false);
    m_path->setText(QString::fromStdString(m_sourcePath));
    m_path->setToolTip(QString::fromStdString(m_sourcePath));
    UpdateControlStates();
}

// Reads the definition of the source image and fills the information labels. An exception counts
// as an unreadable file. The texts start out empty and are all written, so nothing of an earlier
// source stays behind after a failed read.
bool CRGBChefPlaneDlg::ReadSourceInfo()
{
    m_sourceRead = false;
    if (!m_sourcePath.empty()) {
        plat::WaitCursor wait;
        try {
            m_sourceRead = m_source.ReadFromFile(m_sourcePath, false);
        } catch (...) {
            m_sourceRead = false;
        }
    }
    std::string texts[7];
    if (m_sourceRead) {
        texts[0] = m_source.GetSatelliteName();
        texts[1] = m_source.GetDataFormatName(true, true);
        texts[2] = m_source.GetImageTypeName(true, true);
        // Up to 8 bits per pixel there is one plane to describe, shown in label 3. Deeper images
        // have three, shown in labels 4 to 6. UpdateControlStates makes the same split at 8 bits,
        // and the two must agree.
        if (m_source.Characteristics.BitsPerPixel <= 8) {
            texts[3] = m_source.Characteristics.GetPlaneDescription(0);
        } else {
            for (int i = 0; i < 3; ++i)
                texts[4 + i] = m_source.Characteristics.GetPlaneDescription(i);
        }
    }
    for (int i = 0; i < 7; ++i)
        m_rows[i]->setText(QString::fromStdString(texts[i]));
    return m_sourceRead;
}

// Judges the source already read by ReadSourceInfo against the plane's formula. An invalid formula
// or an unread source gives false without a message; the box is kept for a source that was read
// and does not fit. The chef is told the outcome in either case, since its tab icons and readiness
// flags depend on it.
bool CRGBChefPlaneDlg::CheckCompatibility(bool quiet, bool updateStates)
{
    m_compatible = false;
    CFormula* formula = m_recipe && int(m_recipe->Planes.size()) > m_plane
                            ? &m_recipe->Planes[size_t(m_plane)].Formula
                            : nullptr;
    if (m_formulaValid && formula && m_sourceRead) {
        // The formula is handed the address of the page's own definition. OnCreateProduct later
        // points it at the opened document and then clears it, which is why the pages are
        // refreshed at the end of a run.
        formula->SetImageCharacteristics(&m_source.Characteristics);
        m_compatible = formula->IsCompatible();
    }
    m_chef->OnPlaneStatus(m_plane, m_recipe != nullptr, m_compatible);
    if (updateStates)
        UpdateControlStates();
    if (!quiet && m_formulaValid && m_sourceRead && !m_compatible && formula)
        plat::MessageBox(this, formula->GetCompatibilityText(), kBoxCaption, plat::MB_ICONEXCLAMATION);
    return m_compatible;
}

// A trial of some other file, used for automatic assignment. It reads into a local definition,
// leaving the page's source, labels and compatibility flag alone, and treats an unreadable file or
// an empty path as not compatible.
bool CRGBChefPlaneDlg::IsSourceCompatible(const std::string& path)
{
    if (!m_recipe || !m_formulaValid || path.empty() || int(m_recipe->Planes.size()) <= m_plane)
        return false;
    plat::WaitCursor wait;
    CImageDefinition definition;
    try {
        if (!definition.ReadFromFile(path, false))
            return false;
    } catch (...) {
        return false;
    }
    CFormula& f = m_recipe->Planes[size_t(m_plane)].Formula;
    // The trial definition is local, so the former characteristics must be put back before
    // returning; otherwise the formula would go on pointing at an object that no longer exists.
    CImageCharacteristics* previous = f.GetImageCharacteristics();
    f.SetImageCharacteristics(&definition.Characteristics);
    const bool compatible = f.IsCompatible();
    f.SetImageCharacteristics(previous);
    return compatible;
}

// Takes a new source from the hook or the file dialog; cancelling changes nothing. The path is
// kept in the page, and the chef's settings pick it up at the next TransferFromControls. The
// compatibility test is not quiet here, so an unsuitable choice is explained at once.
void CRGBChefPlaneDlg::OnChooseSource()
{
    std::string start = m_sourcePath;
    // Without a current source the dialog starts in the folder last used by one of the pages. The
    // trailing slash makes the start path a folder with no file name.
    if (start.empty())
        start = m_chef->m_sourceFolder.empty() ? std::string() : m_chef->m_sourceFolder + "/";
    std::string chosen;
    const bool ok = g_sourceChooser
                        ? g_sourceChooser(start, &chosen)
                        : ChooseDocumentFile(true, "Choose source image", start, "qim",
                                             "Zelk images (*.qim)|*.qim||", OFN_FILEMUSTEXIST, this, &chosen);
    if (!ok)
        return;
    m_sourcePath = chosen;
    std::string folder;
    GetFolderPart(chosen, folder);
    m_chef->m_sourceFolder = folder;
    m_path->setText(QString::fromStdString(m_sourcePath));
    m_path->setToolTip(QString::fromStdString(m_sourcePath));
    ReadSourceInfo();
    CheckCompatibility(false, true);
}

// Shows the labels that apply to the source. A readable 8-bit image that is no chart shows labels
// 0 to 3, a 24-bit one shows 0 to 2 and 4 to 6, and a chart shows 0 to 2 alone. An unread source
// hides all seven.
void CRGBChefPlaneDlg::UpdateControlStates()
{
    const bool chart = m_source.ImageType == 4;
    const bool wide = m_source.Characteristics.BitsPerPixel > 8;
    for (int i = 0; i < 3; ++i) {
        m_rowNames[i]->setVisible(m_sourceRead);
        m_rows[i]->setVisible(m_sourceRead);
    }
    m_rowNames[3]->setVisible(m_sourceRead && !chart && !wide);
    m_rows[3]->setVisible(m_sourceRead && !chart && !wide);
    for (int i = 4; i < 7; ++i) {
        m_rowNames[i]->setVisible(m_sourceRead && !chart && wide);
        m_rows[i]->setVisible(m_sourceRead && !chart && wide);
    }
    m_warning->setVisible(ShowsIncompatibility());
    // Follows the text's explicit hidden state. isVisible() would answer false while this page
    // lies behind another tab, and the icon would then be missing once the tab comes to the front.
    m_warningIcon->setVisible(!m_warning->isHidden());
}

// ---------------------------------------------------------------- chef

void CRGBChefDlg::SetSavePathChooser(PathChooser chooser)
{
    // Passing an empty function brings the built-in save dialog back.
    g_saveChooser = std::move(chooser);
}

void CRGBChefDlg::SetSourceChooser(PathChooser chooser)
{
    g_sourceChooser = std::move(chooser);
}

void CRGBChefDlg::SetRecipeEditor(RecipeEditor editor)
{
    // Takes effect on an open chef's Edit button at its next UpdateControlStates.
    g_recipeEditor = std::move(editor);
}

// Builds the widgets and connects them, nothing more: settings, lists and the preview's control
// are set up in InitControls. The connections come last, when the widgets their handlers use
// exist.
CRGBChefDlg::CRGBChefDlg(QWidget* parent) : CScriptableDialog(kTemplateId, parent)
{
    setWindowTitle("RGB chef");
    auto* top = new QVBoxLayout(this);

    auto* recipeRow = new QHBoxLayout;
    recipeRow->addWidget(new QLabel("Recipe:", this));
    m_recipes = new QComboBox(this);
    m_recipes->setMinimumWidth(180);
    recipeRow->addWidget(m_recipes, 1);
    m_editRecipes = new QPushButton("Edit...", this);
    m_guide = new QPushButton("Interpretation guide...", this);
    recipeRow->addWidget(m_editRecipes);
    recipeRow->addWidget(m_guide);
    top->addLayout(recipeRow);

    m_tabs = new QTabWidget(this);
    // The page index is also the recipe's plane index and the index of the stored source path: 0
    // red, 1 green, 2 blue.
    for (int i = 0; i < 3; ++i)
        AddPlanePage(i);
    top->addWidget(m_tabs);
    m_autoAssign = new QCheckBox("Automatically assign source images where possible", this);
    top->addWidget(m_autoAssign);

    auto* mapRow = new QHBoxLayout;
    mapRow->addWidget(new QLabel("Map option:", this));
    m_mapOptions = new QComboBox(this);
    m_mapOptions->setMinimumWidth(180);
    mapRow->addWidget(m_mapOptions, 1);
    m_editMapOptions = new QPushButton("Edit...", this);
    m_zoomOut = new QPushButton(this);
    m_zoomIn = new QPushButton(this);
    m_zoomOut->setIcon(ResourceIcon(kIconZoomOut, this));
    m_zoomIn->setIcon(ResourceIcon(kIconZoomIn, this));
    m_toolTips.AddTool(m_zoomOut, "Zoom out");
    m_toolTips.AddTool(m_zoomIn, "Zoom in");
    for (QPushButton* b : {m_editMapOptions, m_zoomOut, m_zoomIn})
        mapRow->addWidget(b);
    top->addLayout(mapRow);

    m_preview = new COSTRELImageControl(this);
    m_preview->setMinimumSize(320, 240);
    top->addWidget(m_preview, 1);

    auto* overlayRow = new QHBoxLayout;
    m_showOverlays = new QCheckBox("Show overlays", this);
    m_position = new QLabel(this);
    m_position->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    overlayRow->addWidget(m_showOverlays);
    overlayRow->addWidget(m_position, 1);
    top->addLayout(overlayRow);

    auto* buttons = new QHBoxLayout;
    m_create = new QPushButton("Create product", this);
    m_saveAs = new QPushButton("Save as...", this);
    m_openAfterSaving = new QCheckBox("Open after saving", this);
    m_close = new QPushButton("Close", this);
    buttons->addWidget(m_create);
    buttons->addWidget(m_saveAs);
    buttons->addWidget(m_openAfterSaving);
    buttons->addStretch(1);
    buttons->addWidget(m_close);
    top->addLayout(buttons);

    // Hidden fields that carry the cursor position from the preview to the dialog. The preview
    // writes the coordinates into them as text, and their textChanged signals run
    // OnPreviewPosition.
    m_cursorX = new QLineEdit(this);
    m_cursorY = new QLineEdit(this);
    m_cursorX->hide();
    m_cursorY->hide();

    // QComboBox::activated fires for a choice by the user and not for setCurrentIndex, so code
    // that selects an entry does not start a reload or a question about saving. The check boxes
    // use clicked for the same reason: setChecked does not emit it.
    connect(m_recipes, &QComboBox::activated, this, [this](int) { OnRecipeChange(); });
    connect(m_mapOptions, &QComboBox::activated, this, [this](int) { OnMapOptionChange(); });
    connect(m_editRecipes, &QPushButton::clicked, this, [this] { OnEditRecipes(); });
    connect(m_editMapOptions, &QPushButton::clicked, this, [this] { OnEditMapOptions(); });
    connect(m_guide, &QPushButton::clicked, this, [this] { OnInterpretationGuide(); });
    connect(m_autoAssign, &QCheckBox::clicked, this, [this] { TransferFromControls(); });
    connect(m_zoomOut, &QPushButton::clicked, this, [this] { m_preview->ZoomOut(); });
    connect(m_zoomIn, &QPushButton::clicked, this, [this] { m_preview->ZoomIn(); });
    connect(m_showOverlays, &QCheckBox::clicked, this, [this](bool on) {
        TransferFromControls();
        m_preview->ShowMetafileOverlay(on, true);
    });
    connect(m_cursorX, &QLineEdit::textChanged, this, [this] { OnPreviewPosition(); });
    connect(m_cursorY, &QLineEdit::textChanged, this, [this] { OnPreviewPosition(); });
    connect(m_create, &QPushButton::clicked, this, [this] { OnCreateProduct(); });
    connect(m_saveAs, &QPushButton::clicked, this, [this] { OnSaveAs(); });
    connect(m_close, &QPushButton::clicked, this, [this] { OnCancel(); });
}

CRGBChefDlg::~CRGBChefDlg() = default;

void CRGBChefDlg::ShowStop(const std::string& text)
{
    plat::MessageBox(this, text, kBoxCaption, plat::MB_ICONSTOP);
}

// The page gets a pointer to the recipe inside the settings, so LoadRecipe must refill that object
// in place. The page is created without a parent and belongs to the tab widget once addTab has
// taken it.
void CRGBChefDlg::AddPlanePage(int plane)
{
    m_pages[plane] = new CRGBChefPlaneDlg(plane, this);
    m_pages[plane]->SetRecipe(&m_settings.m_recipe);
    m_tabs->addTab(m_pages[plane], TabStatusIcon(m_tabImages[plane]), kColourNames[plane]);
}

// Refilling can disturb the current entry, so callers select a recipe by name afterwards. The same
// goes for FillMapOptionList.
void CRGBChefDlg::FillRecipeList()
{
    const COstrelApp* app = App();
    plat::ComboBoxList list(m_recipes);
    CRecipeStore::FillComboBox(&list, app ? app->m_dataFolder : std::string(), false, true, false);
}

void CRGBChefDlg::FillMapOptionList()
{
    plat::ComboBoxList list(m_mapOptions);
    CMapOptionStore::FillComboBox(&list, std::string(), false, true, false);
}

// The order matters: the settings are read before the lists are filled, the lists are filled
// before TransferToControls looks up the stored names, and the preview's control is created before
// the map option puts images and an overlay into it.
void CRGBChefDlg::InitControls()
{
    plat::WaitCursor wait;
    const COstrelApp* app = App();
    m_sourceFolder = m_saveFolder = app ? app->m_currentDocumentsPath : std::string();
    SetStickyKey(plat::HKEY_CURRENT_USER, StickyKey());
    SetRemember(RemembersDialogPlacements());
    SetResizable(true);
    m_settings.ReadRegistry(plat::HKEY_CURRENT_USER, StickyKey());
    FillRecipeList();
    FillMapOptionList();
    m_preview->CreateControl(app ? app->m_temporaryPath : std::string(), nullptr, nullptr);
    // The smallest scale is 1/64, at which a map 6400 pixels wide takes up 100. The largest is 1,
    // so the preview does not enlarge pixels.
    m_preview->SetMinMagnification(0.015625, false, false, false);
    m_preview->SetMaxMagnification(1.0, false, false, false);
    m_preview->ShowScrollBars(true, false);
    m_preview->SetBackgroundColour(plat::RGB(64, 64, 64), false);
    m_preview->SetMode(CImageControl::modePan);
    // Connects the preview to the two hidden fields. The "%d" format matters because
    // OnPreviewPosition reads the texts back with atoi.
    m_preview->SetReport(m_cursorX, 9, "%d", false);
    m_preview->SetReport(m_cursorY, 10, "%d", false);
    m_settings.m_lightningReadoutSize = app ? app->m_lightningSampling : 0;
    CStickyDlg::InitControls();
    TransferToControls();
}

// Source paths, the automatic assignment box and the overlay box are set before the loads at the
// end: LoadRecipe refreshes the pages, which read their paths and may assign sources, and
// LoadMapOption reads the overlay box when it attaches the overlay.
void CRGBChefDlg::TransferToControls()
{
    CRGBChefDlgSettings& s = m_settings;
    auto select = [](QComboBox* list, std::string* name) {
        int index =
            list->findText(QString::fromStdString(*name), Qt::MatchFixedString | Qt::MatchCaseSensitive);
        // A stored name that is empty or no longer listed falls back to the first entry, and the
        // name actually selected is written back so that settings and list agree. With an empty
        // list the index stays -1 and the name becomes empty.
        if ((name->empty() || index < 0) && list->count() > 0)
            index = 0;
        list->setCurrentIndex(index);
        *name = index >= 0 ? list->itemText(index).toStdString() : std::string();
    };
    select(m_recipes, &s.m_recipeName);
    for (int i = 0; i < 3; ++i)
        m_pages[i]->SetSourcePath(s.m_sourcePaths[i]);
    m_autoAssign->setChecked(s.m_autoAssign != 0);
    select(m_mapOptions, &s.m_mapOptionName);
    m_showOverlays->setChecked(s.m_displayOverlays != 0);
    m_openAfterSaving->setChecked(s.m_openLastSaved != 0);
    LoadRecipe(false);
    LoadMapOption(false);
    UpdateControlStates();
}

// Copies the controls into the settings, overwriting the names of the recipe and map option last
// loaded. A handler that needs the previous name must save it before calling this. The answer is
// true in every case.
bool CRGBChefDlg::TransferFromControls()
{
    CRGBChefDlgSettings& s = m_settings;
    s.m_recipeName = m_recipes->currentIndex() >= 0 ? m_recipes->currentText().toStdString() : std::string();
    for (int i = 0; i < 3; ++i)
        s.m_sourcePaths[i] = m_pages[i]->GetSourcePath();
    s.m_autoAssign = m_autoAssign->isChecked();
    s.m_mapOptionName =
        m_mapOptions->currentIndex() >= 0 ? m_mapOptions->currentText().toStdString() : std::string();
    s.m_displayOverlays = m_showOverlays->isChecked();
    s.m_openLastSaved = m_openAfterSaving->isChecked();
    return true;
}

// Creating needs the recipe, the sources and the map option to be ready together; saving needs
// just a finished product, even when the recipe chosen since then is unusable. The tabs are locked
// while the recipe is not ready.
void CRGBChefDlg::UpdateControlStates()
{
    m_tabs->setEnabled(m_recipeReady);
    m_editRecipes->setEnabled(bool(g_recipeEditor));
    m_guide->setEnabled(!m_settings.m_recipe.InterpretationGuideURL.empty());
    m_create->setEnabled(m_recipeReady && m_sourcesReady && m_mapOptionReady);
    m_saveAs->setEnabled(m_productCreated);
    for (CRGBChefPlaneDlg* page : m_pages)
        page->UpdateControlStates();
}

// The settings are collected from the controls, so they must be written before the base class
// takes the window down. While the preview is not active nothing is written, and the stored
// settings stay as they were.
bool CRGBChefDlg::DestroyWindow()
{
    if (m_preview && m_preview->IsActive() && TransferFromControls())
        m_settings.WriteRegistry(plat::HKEY_CURRENT_USER, StickyKey());
    return CScriptableDialog::DestroyWindow();
}

// The Close button ends here too. An unsaved product can keep the dialog open: Cancel in the
// question, or a save that did not succeed, returns before the base class closes it. The map
// option is remembered in the application only when the dialog really closes.
void CRGBChefDlg::OnCancel()
{
    TransferFromControls();
    if (!AskSaveProduct())
        return;
    if (COstrelApp* app = App())
        app->m_lastMapOptionName = m_settings.m_mapOptionName;
    CScriptableDialog::OnCancel();
}

// Fits the image to the new size, which drops a zoom the user had set.
void CRGBChefDlg::resizeEvent(QResizeEvent* e)
{
    CScriptableDialog::resizeEvent(e);
    if (m_preview && m_preview->HasImage())
        m_preview->ZoomToFit(true);
}

// Refills the shared recipe by name and lets the pages judge their sources against it. An empty
// name gives a new recipe that can still be ready; a name that fails to load also gives a new one
// but marks it not ready, so the pages never work on a half-loaded recipe.
bool CRGBChefDlg::LoadRecipe(bool showMessages)
{
    plat::WaitCursor wait;
    // The flags start out true and are lowered by failures. The value of m_sourcesReady is
    // provisional: the page refresh below reaches OnPlaneStatus, which works it out again from the
    // tab icons.
    m_recipeReady = m_formulasReady = m_sourcesReady = true;
    const COstrelApp* app = App();
    const std::string& name = m_settings.m_recipeName;
    if (!name.empty()) {
        // A damaged or missing recipe is answered false, never thrown.
        if (!m_settings.m_recipe.LoadByName(name, app ? app->m_dataFolder : std::string())) {
            m_recipeReady = false;
            m_settings.m_recipe.New();
        }
    } else {
        m_settings.m_recipe.New();
    }
    // A recipe can load and still hold a formula that does not parse. One such formula makes the
    // whole recipe not ready, but the remaining ones are parsed as well so that their pages can
    // show their own state.
    for (auto& plane : m_settings.m_recipe.Planes)
        if (!plane.Formula.Parse(plane.Formula.GetText()))
            m_formulasReady = m_recipeReady = false;
    // Must follow the last change to m_recipeReady, because OnPlaneStatus reads that flag when it
    // picks an icon.
    for (CRGBChefPlaneDlg* page : m_pages)
        page->Refresh();
    if (!m_recipeReady && !name.empty() && showMessages)
        ShowStop(plat::Format("The RGB recipe \"%s\" could not be loaded.", name.c_str()));
    UpdateControlStates();
    return m_recipeReady;
}

// Loads the map, attaches its overlay and replaces the preview's images with blank ones of the
// map's size. That discards the current product, so handlers must call AskSaveProduct before
// coming here.
bool CRGBChefDlg::LoadMapOption(bool showMessages)
{
    plat::WaitCursor wait;
    m_mapOptionReady = false;
    CReprojectionDefinition& definition = m_settings.m_mapOption;
    const std::string& name = m_settings.m_mapOptionName;
    std::string crdPath, error;
    bool moved = false;
    if (!name.empty()) {
        m_mapOptionReady = CMapOptionStore::LoadByName(definition, name, std::string(), &crdPath, &error);
        const COstrelApp* app = App();
        // When the station in use has a position, the map is centred on it. True from MoveCentre
        // is taken as a changed map: it is saved back to its file, and the stored overlay drawing
        // is treated as out of date.
        if (m_mapOptionReady && app && app->m_stationInUse.HasPosition() &&
            definition.MoveCentre(app->m_stationInUse.latitude, app->m_stationInUse.longitude)) {
            moved = true;
            definition.SaveToFile(crdPath);
        }
    }
    // Reached without a name or after a failed load. Both get the reset map with default overlays,
    // but only the missing name counts as ready. The path is cleared so that the reset map's
    // drawing is not stored beside the file that failed.
    if (!m_mapOptionReady) {
        definition.Reset();
        definition.Overlays.LoadDefaults(true);
        moved = true;
        crdPath.clear();
        m_mapOptionReady = name.empty();
    }
    m_preview->DetachMetafileOverlay(true, false);
    // A map option that failed to load draws nothing: the reset map behind it is
    // no map the user chose.
    if (m_mapOptionReady) {
        // The drawn overlay is cached in a companion file of the map option. It is reused only if
        // the map was not moved and the file can be read; otherwise the overlay is drawn from the
        // definition and the cache is rewritten. An empty path means no cache is read or written.
        const std::string nmf =
            crdPath.empty() ? std::string() : CMapOptionStore::GetCompanionPath(crdPath, ".nmf");
        std::unique_ptr<plat::EnhMetafile> metafile;
        if (!moved && !nmf.empty() && plat::FileExists(nmf))
            metafile = plat::EnhMetafile::FromFile(nmf);
        if (!metafile) {
            metafile = definition.Overlays.CreateMetafile(&definition.Navigation, 16);
            if (metafile && !nmf.empty())
                metafile->Save(nmf);
        }
        // release() gives the metafile up to the preview. The overlay is attached even with the
        // box unticked, so ticking it later only has to show it.
        if (metafile)
            m_preview->SetMetafileOverlay(metafile.release(), true, m_showOverlays->isChecked(), false);
    }
    // Redrawing is held back while the images are replaced and the zoom is fitted, then switched
    // on again for a single update.
    m_preview->SetRedraw(false, false, false);
    CreateProductImages();
    m_preview->ZoomToFit(false);
    m_preview->SetRedraw(true, true, false);
    if (!m_mapOptionReady && !name.empty() && showMessages) {
        std::string text = plat::Format("The map option \"%s\" could not be loaded.", name.c_str());
        if (!error.empty())
            text += "\n\n" + error;
        ShowStop(text);
    }
    UpdateControlStates();
    return m_mapOptionReady;
}

// Puts a fresh pair of images of the map's size into the preview: the tiled image that is
// displayed and the source image that holds the product's data, both 32 bits deep. The flags are
// reset whatever the outcome, so this also serves to drop the remains of a cancelled or failed
// run.
bool CRGBChefDlg::CreateProductImages()
{
    const CCartographicNavigation& nav = m_settings.m_mapOption.Navigation;
    const int w = nav.GetImageWidth(), h = nav.GetImageHeight();
    bool ok = false;
    auto image = std::make_unique<CTiledImage>(m_preview->GetTemporaryFolder());
    if (image->Create(w, h, 32) && m_preview->SetTiledImage(image.release(), true, true, false, false))
        ok = m_preview->CreateSourceImage(w, h, 32, 0);
    m_productBlank = true;
    m_productCreated = false;
    m_productUnsaved = false;
    return ok;
}

// Called by a page after each compatibility test. It updates the tab icon, offers the page's
// source to the other pages and works out whether the three sources are ready. A page that does
// not exist yet is ignored.
void CRGBChefDlg::OnPlaneStatus(int plane, bool hasRecipe, bool compatible)
{
    if (plane < 0 || plane >= 3 || !m_pages[plane])
        return;
    m_planeStates[plane] = compatible;
    // A tab is marked bad only where its page says why; a page with no source
    // (or one that cannot be read) has nothing judged yet.
    int image = kTabStatusUnknown;
    if (m_recipeReady && hasRecipe && compatible)
        image = kTabStatusGood;
    else if (m_recipeReady && hasRecipe && m_pages[plane]->ShowsIncompatibility())
        image = kTabStatusBad;
    m_tabImages[plane] = image;
    m_tabs->setTabIcon(plane, TabStatusIcon(m_tabImages[plane]));
    // Run modes 1 and 2 keep the sources they were given. The m_assigning test stops recursion:
    // refreshing another page below comes back to this method, which then updates that page's icon
    // but offers nothing further.
    if (m_runMode != 1 && m_runMode != 2 && !m_assigning) {
        const std::string path = m_pages[plane]->GetSourcePath();
        for (int other = 0; other < 3; ++other) {
            if (other == plane || !m_pages[other] || !m_autoAssign->isChecked() || path.empty())
                continue;
            CRGBChefPlaneDlg* page = m_pages[other];
            // A page whose present source fits keeps it; otherwise it takes the new path if that
            // suits its own formula. Choosing a file for red can thus fill an empty green page and
            // leave a working blue one alone. The file need not suit the plane it was chosen for.
            if (page->IsSourceCompatible(page->GetSourcePath()) || !page->IsSourceCompatible(path))
                continue;
            m_assigning = true;
            page->SetSourcePath(path);
            page->Refresh();
            m_assigning = false;
        }
    }
    // Evaluated after the assignment, since the nested calls may have turned other icons good. One
    // unknown or bad icon is enough to block creation.
    m_sourcesReady = m_tabImages[0] == kTabStatusGood && m_tabImages[1] == kTabStatusGood &&
                     m_tabImages[2] == kTabStatusGood;
    UpdateControlStates();
}

// True means the caller may go on and replace or abandon the product. After Yes the flag is
// cleared only by a successful save, so a cancelled or failed one answers false, as Cancel does.
// No clears the flag but leaves the product in the preview, where it can still be saved.
bool CRGBChefDlg::AskSaveProduct()
{
    if (!m_productUnsaved)
        return true;
    switch (plat::MessageBox(this, "The RGB product has not yet been saved.\n\nDo you want to save it now?",
                             kBoxCaption, plat::MB_YESNOCANCEL | plat::MB_ICONQUESTION)) {
    case plat::IDYES:
        OnSaveAs();
        break;
    case plat::IDNO:
        m_productUnsaved = false;
        break;
    default:
        break;
    }
    return !m_productUnsaved;
}

// Runs when either hidden field changes, so a move in both directions can bring it here twice,
// first with one old coordinate. The text is cleared at the start and stays empty when a
// coordinate is missing or the map gives no latitude and longitude for the point.
void CRGBChefDlg::OnPreviewPosition()
{
    TransferFromControls();
    m_position->clear();
    const std::string xs = m_cursorX->text().toStdString(), ys = m_cursorY->text().toStdString();
    if (xs.empty() || ys.empty())
        return;
    double lat = 0, lon = 0;
    if (!m_settings.m_mapOption.Navigation.ImageToLatLon(std::atoi(xs.c_str()), std::atoi(ys.c_str()), &lat,
                                                         &lon))
        return;
    const COstrelApp* app = App();
    const int style = app ? app->m_positionFormat : 1;
    m_position->setText(QString::fromStdString(plat::Format(
        "Lat: %s, Lon: %s", FormatLatitude(lat, style).c_str(), FormatLongitude(lon, style).c_str())));
}

// There is no question about saving here: the finished product keeps its own copy of the recipe
// and its name, and stays in the preview, so it can still be saved after another recipe is chosen.
void CRGBChefDlg::OnRecipeChange()
{
    TransferFromControls();
    LoadRecipe(true);
    UpdateControlStates();
}

void CRGBChefDlg::OnMapOptionChange()
{
    // Taken before TransferFromControls overwrites it with the new selection. If the user declines
    // to give up the product, both the setting and the list go back to this name, and the map on
    // display still matches them.
    const std::string previous = m_settings.m_mapOptionName;
    TransferFromControls();
    if (!AskSaveProduct()) {
        m_settings.m_mapOptionName = previous;
        m_mapOptions->setCurrentIndex(m_mapOptions->findText(QString::fromStdString(previous),
                                                             Qt::MatchFixedString | Qt::MatchCaseSensitive));
        return;
    }
    LoadMapOption(true);
    UpdateControlStates();
}

void CRGBChefDlg::OnInterpretationGuide()
{
    TransferFromControls();
    OpenInterpretationGuide(this, m_settings.m_recipe.InterpretationGuideURL);
}

void CRGBChefDlg::OnEditRecipes()
{
    TransferFromControls();
    if (!g_recipeEditor)
        return;
    std::string chosen;
    bool changed = false;
    g_recipeEditor(this, m_settings.m_recipeName, m_tabs->currentIndex(), &chosen, &changed);
    if (changed)
        FillRecipeList();
    // The same name with nothing changed needs no reload. If recipes were changed, even the same
    // name is loaded again, because its contents may differ now.
    if (!changed && Lower(chosen) == Lower(m_settings.m_recipeName))
        return;
    // No name came back, for example when the recipe in use was deleted, so the first entry takes
    // its place. In an empty list the name stays empty and LoadRecipe starts a new recipe.
    if (chosen.empty() && m_recipes->count() > 0)
        chosen = m_recipes->itemText(0).toStdString();
    m_settings.m_recipeName = chosen;
    m_recipes->setCurrentIndex(
        m_recipes->findText(QString::fromStdString(chosen), Qt::MatchFixedString | Qt::MatchCaseSensitive));
    LoadRecipe(true);
    UpdateControlStates();
}

void CRGBChefDlg::OnEditMapOptions()
{
    TransferFromControls();
    // Asked before the manager opens, because a changed or newly chosen map option leads to
    // LoadMapOption, which blanks the preview.
    if (!AskSaveProduct())
        return;
    CMapOptionsManagerDlg manager(this);
    const COstrelApp* app = App();
    // The manager keeps its placement in a sub-key of the chef's own.
    HandPlacementKey(&manager, StickyKey());
    if (app)
        manager.TakeProgramSettings(*app);
    manager.SetOverlaysMode(true);
    manager.SetMapOptionName(m_settings.m_mapOptionName);
    manager.DoModal();
    std::string chosen = manager.GetMapOptionName();
    const bool changed = manager.GetMapOptionsChanged();
    if (changed)
        FillMapOptionList();
    if (!changed && Lower(chosen) == Lower(m_settings.m_mapOptionName))
        return;
    if (chosen.empty() && m_mapOptions->count() > 0)
        chosen = m_mapOptions->itemText(0).toStdString();
    m_settings.m_mapOptionName = chosen;
    m_mapOptions->setCurrentIndex(m_mapOptions->findText(QString::fromStdString(chosen),
                                                         Qt::MatchFixedString | Qt::MatchCaseSensitive));
    LoadMapOption(true);
    UpdateControlStates();
    if (COstrelApp* a = App())
        a->m_lastMapOptionName = chosen;
}

// Asks whether to go on when the recipe is limited to day or night and the map's lighting at that
// time conflicts with it. It answers true without asking in run modes 1 and 2, for a recipe that
// suits both, when the lighting cannot be determined, and when there is no question to put.
bool CRGBChefDlg::DayNightAllows(int64_t time)
{
    if (m_runMode == 1 || m_runMode == 2)
        return true;
    const TRGBRecipe& recipe = m_settings.m_recipe;
    if (recipe.ApplicableToDaytime && recipe.ApplicableToNighttime)
        return true;
    // A copy, so the examination cannot alter the navigation in the settings.
    CCartographicNavigation map = m_settings.m_mapOption.Navigation;
    bool day = false, night = false;
    if (!ExamineDayNight(map, time, &day, &night))
        return true;
    const std::string question = GetDayNightQuestion(recipe, day, night);
    return question.empty() || plat::MessageBox(this, question, kBoxCaption,
                                                plat::MB_YESNO | plat::MB_ICONQUESTION) == plat::IDYES;
}

// Works in stages: open and check the sources, ask about doubtful times, prepare the images, run
// the processor, then calculate the enhancement. A failure is recorded in error and a stop by the
// user in cancelled; both skip the later stages but still pass through the common clean-up. Once
// sources are being opened, no step may return directly, or documents and views would stay held.
bool CRGBChefDlg::OnCreateProduct()
{
    TransferFromControls();
    if (!AskSaveProduct())
        return false;
    COstrelApp* app = App();
    CProgressDlg dialog(this);
    dialog.Show(this, std::string());
    dialog.EnableCancel(true);
    CProgressDlgTarget target(&dialog);
    // The three parts are opening the sources, creating the product and calculating the
    // histograms; the two NextPart calls below mark the changes.
    CTiledImageProgressDlgProgressNotification progress(&target, 3);
    progress.SetStatusText("Opening required images...");

    std::vector<TRGBChefInputPlane> planes(3);
    // The progress window serves events while the planes' images are read: none may close meanwhile.
    std::vector<std::unique_ptr<plat::Document::BusyScope>> holds;
    std::vector<std::unique_ptr<CViewSource>> sources;
    std::mutex viewLock;
    int64_t latest = 86399, span = 0, previous = 86399;
    bool timesDiffer = false;
    std::string error;
    bool cancelled = false;
    for (int i = 0; i < 3 && error.empty(); ++i) {
        const std::string& path = m_settings.m_sourcePaths[i];
        plat::Document* document = nullptr;
        bool newlyOpened = false;
        // A file that is not there gets the chef's message alone, not the opener's too.
        const bool there = app && (app->GetDocManager().FindOpenDocument(path) || plat::FileExists(path));
        if (!there || !app->OpenDocumentQuietly(path, &newlyOpened, &document) || !document) {
            error = plat::Format("The image \"%s\" could not be opened", path.c_str());
            break;
        }
        auto* doc = dynamic_cast<CImageDoc*>(document);
        if (!doc) {
            error = plat::Format("The document \"%s\" is not an image", path.c_str());
            // This document never enters planes, so the clean-up at the end would not find it and
            // it has to be closed here.
            if (newlyOpened)
                document->OnCloseDocument();
            break;
        }
        // Recorded before the navigation and view checks, so that a document opened for this run
        // is closed at the end even if one of them fails.
        planes[size_t(i)].Document = doc;
        planes[size_t(i)].OpenedByChef = newlyOpened;
        holds.push_back(std::make_unique<plat::Document::BusyScope>(doc, "being processed"));
        const int64_t time = doc->Definition.AcquisitionTime;
        // The time offset is taken from the same image as the latest time, so the two belong
        // together. With times 90000, 90600 and 90300 the product gets 90600 and the second
        // image's offset.
        if (time > latest) {
            latest = time;
            span = doc->Definition.LocalTimeOffset;
        }
        // Comparing neighbours is enough: if the second equals the first and the third equals the
        // second, all three are equal.
        if (i > 0 && time != previous)
            timesDiffer = true;
        // Older images are placed by a station projection or their pass data instead of a
        // navigation object; the view looks their positions up all the same.
        const bool navigated =
            (doc->Definition.Navigation && doc->Definition.Navigation->IsValid()) || doc->HasNavigation;
        if (!navigated) {
            error = plat::Format("The image \"%s\" is not navigated", path.c_str());
            break;
        }
        CImageView* view = CImageView::FindImageView(doc);
        if (!view) {
            error = plat::Format("The view could not be obtained for image \"%s\"", path.c_str());
            break;
        }
        // The prepared view goes straight into sources, and the clean-up releases the views found
        // there, so preparing and releasing stay paired even when a later plane fails.
        view->PrepareOrbitNavigation();
        sources.push_back(std::make_unique<CViewSource>(view, &viewLock));
        planes[size_t(i)].View = sources.back().get();
        previous = time;
        // From here the formula refers to the opened document, so the reference must be cleared
        // before that document is closed.
        m_settings.m_recipe.Planes[size_t(i)].Formula.SetImageCharacteristics(
            &doc->Definition.Characteristics);
        progress.OnProgress((i + 1) / 3.0);
    }
    // A refusal counts as a cancellation and not as an error, so no failure message follows. Run
    // mode 1 goes on without the question.
    if (error.empty() && timesDiffer && m_runMode != 1 &&
        plat::MessageBox(
            this,
            "Not all the source images have the same acquisition time. This is likely to cause blurring "
            "or more severe visual issues depending on how much they differ.\n\nDo you want to "
            "continue?",
            kBoxCaption, plat::MB_YESNO | plat::MB_ICONQUESTION) != plat::IDYES)
        cancelled = true;
    if (error.empty() && !cancelled && !DayNightAllows(latest))
        cancelled = true;

    bool ok = false;
    if (error.empty() && !cancelled) {
        progress.NextPart();
        progress.SetStatusText("Preparing to create product...");
        // Blank images left by LoadMapOption or an earlier failed run are used as they are. If a
        // product is already there, a new pair replaces it so that none of its pixels remain.
        if (m_productBlank) {
            m_productCreated = m_productUnsaved = false;
        } else {
            CreateProductImages();
        }
        // The product keeps its own recipe, name and times for saving, since the user may pick
        // another recipe in the meantime. The map option needs no copy because changing it
        // replaces the product.
        m_productRecipeName = m_settings.m_recipeName;
        m_productRecipe = m_settings.m_recipe;
        m_productTime = latest;
        m_productTimeSpan = span;
        // Held back during the run for the source views and the preview; both are switched on
        // again below, whichever way the run ends.
        for (auto& s : sources)
            s->View()->GetControl()->SetRedraw(false, false, false);
        m_preview->SetRedraw(false, false, false);
        CTiledImage* view = m_preview->GetTiledImage();
        CTiledImage* data = m_preview->GetSourceImage();
        if (!view)
            error = "The destination view image could not be obtained";
        else if (!data)
            error = "The destination data image could not be obtained";
        if (!error.empty() || progress.IsCancelled()) {
            // An error takes precedence: the run counts as cancelled only if nothing went wrong,
            // so a missing image is still reported when the user has pressed Cancel as well.
            cancelled = error.empty();
            CreateProductImages();
        } else {
            // The processor works on this method's local vector, so the pointer is taken back
            // after the run.
            m_processor.SetInputPlanes(&planes);
            // Zero is passed when the application sets no limit on worker threads.
            const int threads = app && app->m_limitWorkerThreads ? app->m_workerThreads : 0;
            const bool ran = m_processor.Run(nullptr, data, &m_settings, &progress, threads);
            // Tested before the result, because a cancelled run may also report failure and should
            // not lead to an error message.
            if (m_processor.IsCancelled() || dialog.IsCancelled()) {
                cancelled = true;
                CreateProductImages();
            } else if (!ran) {
                error = m_processor.GetErrorText();
                CreateProductImages();
            } else {
                progress.NextPart();
                progress.SetThreadCount(1);
                progress.SetStatusText("Calculating histograms...");
                // The enhancement is calculated from the data image and kept in a member, because
                // OnSaveAs writes it along with the product.
                m_productEnhancement.Reset();
                if (!CEnhancementEngine::AutoEnhanceTiledImage(m_productEnhancement, 0, data, view, 22,
                                                               &progress)) {
                    if (progress.IsCancelled()) {
                        cancelled = true;
                    } else {
                        error = "The histograms could not be calculated";
                    }
                    CreateProductImages();
                } else {
                    view->WriteBackCache(false);
                    data->WriteBackCache(false);
                    // The flags change only here, after both images have been written back. The
                    // other paths end in CreateProductImages, so a partly filled image never
                    // counts as a product.
                    m_productBlank = false;
                    m_productCreated = true;
                    m_productUnsaved = true;
                    ok = true;
                }
            }
        }
        progress.SetStatusText("Displaying image...");
        for (auto& s : sources)
            s->View()->GetControl()->SetRedraw(true, true, false);
        m_preview->SetRedraw(true, true, false);
        m_preview->Redraw(true);
    }
    // The clean-up runs from the users of the documents to the documents themselves: processor,
    // views, formula references, busy holds, and finally closing. Closing earlier would leave the
    // formulas pointing into a closed document.
    m_processor.SetInputPlanes(nullptr);
    for (auto& s : sources)
        s->View()->ReleaseOrbitNavigation();
    for (int i = 0; i < 3; ++i) {
        m_settings.m_recipe.Planes[size_t(i)].Formula.SetImageCharacteristics(nullptr);
        // The product's recipe was copied while its formulas referred to the source documents, so
        // the copy has to be cleared too.
        m_productRecipe.Planes[size_t(i)].Formula.SetImageCharacteristics(nullptr);
    }
    // The holds keep the documents from closing, so they must go before the loop below closes
    // those opened for this run. Documents the user already had open stay open.
    holds.clear();
    for (auto& plane : planes)
        if (plane.OpenedByChef && plane.Document)
            plane.Document->OnCloseDocument();
    dialog.DestroyWindow();
    // A cancellation leaves the failure text alone, since it is the user's own choice and not a
    // fault to report.
    if (!ok && !cancelled)
        m_failure = error.empty() ? std::string("The RGB product could not be created") : error;
    if (m_runMode != 1 && !ok && !cancelled) {
        std::string text = "The RGB product could not be created.";
        if (!error.empty())
            text += plat::Format("\n\n%s.", error.c_str());
        ShowStop(text);
    }
    // The pages read their sources' characteristics again for the next test.
    for (CRGBChefPlaneDlg* page : m_pages)
        page->Refresh();
    UpdateControlStates();
    return ok;
}

// Saves the product in the preview and answers true only if the file was written. Cancelling the
// choice of a path, an empty path, a cancelled save and an error all answer false and leave the
// product marked unsaved, which AskSaveProduct relies on.
bool CRGBChefDlg::OnSaveAs()
{
    TransferFromControls();
    if (!m_productCreated)
        return false;
    // The proposed name uses the recipe the product was made with, which can differ from the one
    // now selected in the list.
    const std::string proposed =
        JoinPath(m_saveFolder, BuildRGBProductFileName(m_productRecipeName, m_settings.m_mapOptionName));
    std::string path = m_savePath;
    // The unattended run modes save where they were told, without asking.
    const bool chosen =
        m_runMode == 1 || m_runMode == 2 ? true
        : g_saveChooser                  ? g_saveChooser(proposed, &path)
                        : ChooseDocumentFile(false, "Save as", proposed, "qim", "Zelk image (*.qim)|*.qim||",
                                             OFN_OVERWRITEPROMPT, this, &path);
    if (!chosen)
        return false;
    // The folder is remembered as soon as a path is chosen, so the next proposal starts there even
    // if this save fails.
    if (!path.empty()) {
        std::string folder;
        GetFolderPart(path, folder);
        m_saveFolder = folder;
        if (COstrelApp* app = App())
            app->m_currentDocumentsPath = folder;
    }
    if (path.empty()) {
        m_failure = "A name for the RGB product has not been specified";
        // An unattended run reports through the failure, never a box.
        if (m_runMode != 1 && m_runMode != 2)
            ShowStop("A name for the RGB product has not been specified.");
        return false;
    }
    CProgressDlg dialog(this);
    dialog.Show(this, std::string());
    dialog.EnableCancel(true);
    dialog.SetStatusText("Saving product...");
    CProgressDlgProgressNotification progress(&dialog, 3);
    // The input borrows pointers to the preview's images, the settings and the product members,
    // which must stay unchanged until SaveRGBProduct returns.
    TRGBProductSave input;
    input.viewImage = m_preview->GetTiledImage();
    input.dataImage = m_preview->GetSourceImage();
    input.enhancement = &m_productEnhancement;
    if (const plat::EnhMetafile* overlay = m_preview->GetMetafileOverlay())
        input.overlayMetafile = overlay->GetBits();
    // The recipe comes from the product's own copy but the map option from the settings, which is
    // sound because loading another map option discards the product.
    input.recipe = &m_productRecipe;
    input.recipeName = m_productRecipeName;
    input.time = m_productTime;
    input.timeSpan = m_productTimeSpan;
    input.mapOption = &m_settings.m_mapOption;
    input.mapOptionName = m_settings.m_mapOptionName;
    input.path = path;
    input.progress = &progress;
    std::string error, saved;
    bool cancelled = false;
    const bool ok = SaveRGBProduct(input, &error, &cancelled, &saved);
    dialog.DestroyWindow();
    if (ok)
        m_productUnsaved = false;
    if (!ok && !cancelled)
        m_failure = error.empty() ? std::string("The RGB product could not be saved") : error;
    if (!ok && !cancelled && m_runMode != 1) {
        std::string text = "The RGB product could not be saved.";
        if (!error.empty())
            text += plat::Format("\n\n%s.", error.c_str());
        ShowStop(text);
    }
    if (!ok)
        return false;
    // The path reported by the save is remembered and opened, not the one that was asked for.
    m_lastSavedPath = saved;
    if (m_openAfterSaving->isChecked())
        if (COstrelApp* app = App())
            app->OpenDocument(saved, false, nullptr, nullptr);
    return true;
}

// Installs the recipe manager as the chef's editor and registers the two frame commands. The
// editor and the recipes command capture the application by reference, so it must outlive them.
// Until this has run, the chef's recipe Edit button stays disabled.
void RegisterRGBCommands(COstrelApp& app)
{
    CRGBChefDlg::SetRecipeEditor(
        [&app](QWidget* parent, const std::string& current, int plane, std::string* chosen, bool* changed) {
            CRGBRecipeManagerDlg manager(parent);
            HandPlacementKey(&manager, StickyKey());
            manager.SetDataFolder(app.m_dataFolder);
            manager.SetTemporaryFolder(app.m_temporaryPath);
            manager.SetRecipeName(current);
            // The manager opens on the plane whose tab is in front in the chef. The name and the
            // changed flag are read after it closes, however it was closed.
            manager.SetPlane(plane);
            manager.DoModal();
            *chosen = manager.GetRecipeName();
            *changed = manager.GetRecipesChanged();
        });
    RegisterFrameCommand(kCreateRGBProductCommand, FrameCommandFolder::none,
                         [](QWidget* parent, std::string*) {
                             CRGBChefDlg chef(parent);
                             chef.DoModal();
                         });
    // The manager on its own, with no recipe or plane selected beforehand and no result to pass
    // back, as no chef is waiting for one.
    RegisterFrameCommand(kRGBRecipesCommand, FrameCommandFolder::none, [&app](QWidget* parent, std::string*) {
        CRGBRecipeManagerDlg manager(parent);
        manager.SetDataFolder(app.m_dataFolder);
        manager.DoModal();
    });
}
