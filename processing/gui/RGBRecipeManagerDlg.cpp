/*
 * Lets the user pick a stored RGB recipe, edit its three formulas and applicability, and save or
 * delete it. Selecting a row loads a file into m_recipe and RecipeToControls spreads it over the
 * pages; saving takes the reverse path through ControlsToRecipe. The pages report back to the
 * manager, which keeps one saved flag for the whole recipe and one status icon per tab. Three
 * values must stay in step: the list's current row, m_selection and m_currentName. Leaving a
 * changed recipe, by another selection or by closing, goes through AskSaveChanges first.
 */
#include "processing/gui/RGBRecipeManagerDlg.h"

#include "controls/ComboBoxes.h"
#include "controls/ResourceIcons.h"
#include "core/Registry.h"
#include "core/gui/HintLine.h"
#include "overlays/OverlayFile.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "platform/gui/ComboBoxList.h"
#include "platform/gui/Dialog.h"
#include "platform/gui/Shell.h"
#include "processing/gui/FormulaDlg.h"
#include "shell/PlacementMemory.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <cctype>
#include <cstdio>
#include <optional>

namespace {

constexpr const char* kCaption = "Brellin Zelk 11";
// Indexed by plane number, which is also the tab position and the index into the recipe's Planes.
const char* const kColourNames[3] = {"Red", "Green", "Blue"};
// Empty unless SetInterpretationGuideOpener was called; an empty function means the real browser
// is used.
std::function<bool(const std::string&)> g_guideOpener;

// Lowers byte by byte, for comparing names without regard to case.
std::string Lower(std::string s)
{
    // The cast matters: tolower is undefined for the negative values that a signed char gives for
    // bytes above 127.
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

bool OpenInterpretationGuide(QWidget* parent, const std::string& url)
{
    // The address comes from a recipe file that anyone may have written: only
    // a web page is opened, never a program or a local file.
    const QUrl u(QString::fromStdString(url), QUrl::StrictMode);
    const QString scheme = u.scheme().toLower();
    // Text without a scheme is refused as well, because its scheme is empty and matches neither
    // name. The host test stops addresses that have the right scheme but lead to no server.
    if (!u.isValid() || (scheme != "http" && scheme != "https") || u.host().isEmpty()) {
        plat::MessageBox(
            parent,
            plat::Format("The interpretation guide address \"%s\" is not a web address and is not opened.",
                         url.c_str()),
            kCaption, plat::MB_ICONEXCLAMATION);
        return false;
    }
    // The string shown here is the very one handed on below, so the user agrees to exactly what is
    // opened. Any answer but Yes counts as a refusal.
    if (plat::MessageBox(
            parent,
            plat::Format("Open the interpretation guide at\n\n%s\n\nin the web browser?", url.c_str()),
            kCaption, plat::MB_YESNO | plat::MB_ICONQUESTION) != plat::IDYES)
        return false;
    return g_guideOpener ? g_guideOpener(url) : plat::OpenLink(url);
}

void SetInterpretationGuideOpener(std::function<bool(const std::string&)> opener)
{
    g_guideOpener = std::move(opener);
}

// ---------------------------------------------------------------- settings

CSettings& CRGBRecipeManagerDlgSettings::CopyFrom(const CSettings& other)
{
    CSettings::CopyFrom(other);
    // Settings of another type hand over only what the base class copies; the recipe name then
    // stays as it was.
    if (const auto* o = dynamic_cast<const CRGBRecipeManagerDlgSettings*>(&other))
        m_recipeName = o->m_recipeName;
    return *this;
}

bool CRGBRecipeManagerDlgSettings::ReadRegistry(HKEY root, const std::string& keyPath, bool reset,
                                                HKEY openKey)
{
    // When the key cannot be opened the name keeps its value even if reset was asked for, because
    // the defaults are set only after this succeeds.
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    if (reset)
        SetDefaults();
    ReadRegistryString(&key, "Recipe name", &m_recipeName, m_recipeName);
    CloseKey(key, openKey);
    return true;
}

bool CRGBRecipeManagerDlgSettings::WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    // WriteRegistryString reports success as 0, which becomes true here. The key is closed in
    // either case before the result is returned.
    const bool ok = WriteRegistryString(&key, "Recipe name", &m_recipeName) == 0;
    CloseKey(key, openKey);
    return ok;
}

// ---------------------------------------------------------------- editing page

CRGBRecipePlaneDlg::CRGBRecipePlaneDlg(int plane, CRGBRecipeManagerDlg* manager)
    : QWidget(nullptr), m_plane(plane), m_manager(manager)
{
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel("Description:", this), 0, 0);
    m_description = new QLineEdit(this);
    grid->addWidget(m_description, 0, 1, 1, 3);
    grid->addWidget(new QLabel("Formula:", this), 1, 0, Qt::AlignTop);
    m_formulaBox = new QPlainTextEdit(this);
    QFont font("Lucida Console");
    font.setStyleHint(QFont::Monospace);
    font.setPointSize(9);
    m_formulaBox->setFont(font);
    grid->addWidget(m_formulaBox, 1, 1, 1, 3);
    m_formulaBox->setToolTip(QString::fromStdString(CFormula::GetLanguageSummary()));
    m_state = new QLabel(this);
    FitLabelToTexts(m_state, {"Formula has not yet been checked.", "Formula is invalid."});
    grid->addWidget(m_state, 2, 1);
    m_check = new QPushButton("Check formula", this);
    grid->addWidget(m_check, 2, 3);
    // The information icon and the hint come and go as one.
    auto* hintRow = new QHBoxLayout;
    m_hintIcon = new QLabel(this);
    SetInformationIcon(m_hintIcon);
    m_hint = new QLabel("Click the \"Check formula\" button to validate and check compatibility.", this);
    ReserveHintLine(m_hint);
    ReserveHintLine(m_hintIcon);
    hintRow->addWidget(m_hintIcon);
    hintRow->addWidget(m_hint, 1);
    grid->addLayout(hintRow, 3, 1, 1, 3);
    grid->addWidget(new QLabel("Function:", this), 4, 0);
    m_functions = new QComboBox(this);
    grid->addWidget(m_functions, 4, 1, 1, 2);
    m_insert = new QPushButton("Insert", this);
    grid->addWidget(m_insert, 4, 3);
    m_help = new QLabel(this);
    m_help->setWordWrap(true);
    grid->addWidget(m_help, 5, 1, 1, 3);
    grid->setRowStretch(1, 1);

    // The table of reserved words has to exist before the function list is filled from this
    // formula. The same call fills m_words, so that a row number in the list is also an index into
    // m_words.
    m_formula.BuildReservedTable(true);
    FillFunctionList(m_functions, m_formula, &m_words);
    m_functions->setToolTip("The words of the formula language; Insert puts the chosen one into the formula");

    // textChanged also fires when the program sets the text, which is why SetTexts raises
    // m_setting. The description uses textEdited, which fires for typing only and needs no such
    // guard.
    connect(m_formulaBox, &QPlainTextEdit::textChanged, this, [this] { OnFormulaEdited(); });
    connect(m_description, &QLineEdit::textEdited, this, [this] { m_manager->SetSaved(false); });
    // The manager's update covers all pages and its own buttons, not just this page.
    connect(m_check, &QPushButton::clicked, this, [this] {
        CheckFormula(false);
        m_manager->UpdateControlStates();
    });
    connect(m_functions, &QComboBox::activated, this, [this](int) { OnFunctionSelected(); });
    connect(m_insert, &QPushButton::clicked, this, [this] { OnInsert(); });
}

// Fills the page from a recipe without marking the recipe as changed, then parses the formula
// quietly so that the tab icon and state text fit the new text at once.
void CRGBRecipePlaneDlg::SetTexts(const std::string& description, const std::string& formula)
{
    // Without the flag, setPlainText would run OnFormulaEdited and a recipe just loaded would
    // count as unsaved.
    m_setting = true;
    m_description->setText(QString::fromStdString(description));
    m_formulaBox->setPlainText(QString::fromStdString(formula));
    m_setting = false;
    CheckFormula(true);
}

std::string CRGBRecipePlaneDlg::GetDescription() const
{
    return m_description->text().toStdString();
}

std::string CRGBRecipePlaneDlg::GetFormulaText() const
{
    return m_formulaBox->toPlainText().toStdString();
}

// Parses the text now in the box and spreads the result to the tab icon, the state text and the
// buttons. It does not touch the saved flag, since checking changes nothing in the recipe.
bool CRGBRecipePlaneDlg::CheckFormula(bool quiet)
{
    // Clearing this lets the next edit set the state back to unchecked.
    m_editedSinceCheck = false;
    m_formula.SetText(GetFormulaText());
    m_valid = m_formula.Parse(GetFormulaText());
    // Tab images are 0 for invalid, 1 for not checked since the last edit and 2 for valid.
    m_manager->SetTabImage(m_plane, m_valid ? 2 : 0);
    m_state->setText(QString::fromStdString(plat::Format("Formula is %s.", m_valid ? "valid" : "invalid")));
    if (!quiet) {
        plat::MessageBox(this, m_formula.GetParseReport(), kCaption,
                         m_valid ? plat::MB_ICONINFORMATION : plat::MB_ICONEXCLAMATION);
        // The error is selected after the report is dismissed, so the user returns to the box with
        // the faulty place marked.
        if (!m_valid)
            SelectParseError(m_formulaBox, m_formula);
    }
    UpdateControlStates();
    return m_valid;
}

void CRGBRecipePlaneDlg::OnFormulaEdited()
{
    if (m_setting)
        return;
    // Only the first edit after a check has to withdraw the verdict; further typing finds it
    // already withdrawn. The saved flag below is cleared on each edit regardless, because a save
    // may have happened without a new check.
    if (!m_editedSinceCheck) {
        m_state->setText("Formula has not yet been checked.");
        m_editedSinceCheck = true;
        m_valid = false;
        m_manager->SetTabImage(m_plane, 1);
    }
    m_manager->SetSaved(false);
    UpdateControlStates();
}

void CRGBRecipePlaneDlg::OnFunctionSelected()
{
    const int at = m_functions->currentIndex();
    if (at >= 0 && at < int(m_words.size()))
        m_help->setText(QString::fromStdString(CFormula::FormatReservedHelp(&m_words[size_t(at)])));
    UpdateControlStates();
}

void CRGBRecipePlaneDlg::OnInsert()
{
    const int at = m_functions->currentIndex();
    if (at < 0 || at >= int(m_words.size()))
        return;
    // Goes in at the cursor and replaces selected text. The box then emits textChanged, so
    // OnFormulaEdited marks the formula unchecked and the recipe unsaved without further work
    // here.
    m_formulaBox->insertPlainText(
        QString::fromStdString(CFormula::FormatReservedSignature(&m_words[size_t(at)])));
    m_formulaBox->setFocus();
}

void CRGBRecipePlaneDlg::UpdateControlStates()
{
    // True also for a formula that was checked and found invalid, so the button stays usable and
    // the report can be shown again. An empty formula gets neither the hint nor the button.
    const bool unchecked = !m_valid && !GetFormulaText().empty();
    m_hint->setVisible(unchecked);
    m_hintIcon->setVisible(unchecked);
    m_check->setEnabled(unchecked);
    m_insert->setEnabled(m_functions->currentIndex() >= 0);
}

// ---------------------------------------------------------------- manager

CRGBRecipeManagerDlg::CRGBRecipeManagerDlg(QWidget* parent) : CStickyDlg(kTemplateId, parent)
{
    setWindowTitle("RGB recipe manager");
    auto* top = new QVBoxLayout(this);
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(new QLabel("Recipe:", this));
    m_recipes = new QComboBox(this);
    MakeStoredNameBox(m_recipes);
    m_recipes->setMinimumWidth(200);
    nameRow->addWidget(m_recipes, 1);
    m_save = new QPushButton(ResourceIcon(kIconSave, this), "Save", this);
    m_toolTips.AddTool(m_save, "Save recipe");
    m_remove = new QPushButton(ResourceIcon(kIconRemove, this), "Remove", this);
    m_toolTips.AddTool(m_remove, "Delete recipe");
    nameRow->addWidget(m_save);
    nameRow->addWidget(m_remove);
    top->addLayout(nameRow);
    m_tabs = new QTabWidget(this);
    for (int i = 0; i < 3; ++i) {
        // The page is made without a parent; addTab gives it to the tab widget, which then owns
        // and deletes it.
        m_pages[i] = new CRGBRecipePlaneDlg(i, this);
        m_tabs->addTab(m_pages[i], TabStatusIcon(m_tabImages[i]), kColourNames[i]);
    }
    top->addWidget(m_tabs, 1);
    auto* applies = new QHBoxLayout;
    applies->addWidget(new QLabel("Applicable to:", this));
    m_day = new QCheckBox("Daytime", this);
    m_night = new QCheckBox("Nighttime", this);
    m_partial = new QCheckBox("Partial daytime and nighttime", this);
    applies->addWidget(m_day);
    applies->addWidget(m_night);
    applies->addWidget(m_partial);
    applies->addStretch(1);
    top->addLayout(applies);
    auto* urlRow = new QHBoxLayout;
    urlRow->addWidget(new QLabel("Interpretation guide URL:", this));
    m_url = new QLineEdit(this);
    urlRow->addWidget(m_url, 1);
    m_go = new QPushButton("Go", this);
    urlRow->addWidget(m_go);
    top->addLayout(urlRow);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    m_close = new QPushButton("Close", this);
    bottom->addWidget(m_close);
    top->addLayout(bottom);

    // activated comes only from a choice by the user, so code that sets the row itself must call
    // OnRecipeSelected when it wants a load. editTextChanged comes in both cases.
    connect(m_recipes, &QComboBox::activated, this, [this](int) { OnRecipeSelected(); });
    connect(m_recipes, &QComboBox::editTextChanged, this, [this](const QString&) { OnRecipeTextEdited(); });
    connect(m_save, &QPushButton::clicked, this, [this] { SaveRecipe(true, true); });
    connect(m_remove, &QPushButton::clicked, this, [this] { OnDeleteRecipe(); });
    // clicked is not emitted by setChecked. Filling the boxes from a recipe therefore neither runs
    // the applicability rule nor marks the recipe as changed.
    connect(m_day, &QCheckBox::clicked, this, [this] { OnApplicabilityClicked(true); });
    connect(m_night, &QCheckBox::clicked, this, [this] { OnApplicabilityClicked(false); });
    connect(m_partial, &QCheckBox::clicked, this, [this] { SetSaved(false); });
    connect(m_url, &QLineEdit::textEdited, this, [this] {
        SetSaved(false);
        UpdateControlStates();
    });
    connect(m_go, &QPushButton::clicked, this,
            [this] { OpenInterpretationGuide(this, m_url->text().toStdString()); });
    // Close takes the same way as cancelling, so unsaved changes are asked about.
    connect(m_close, &QPushButton::clicked, this, [this] { OnCancel(); });
}

CRGBRecipeManagerDlg::~CRGBRecipeManagerDlg() = default;

void CRGBRecipeManagerDlg::ShowStop(const std::string& text)
{
    plat::MessageBox(this, text, kCaption, plat::MB_ICONSTOP);
}

void CRGBRecipeManagerDlg::FillList()
{
    plat::ComboBoxList list(m_recipes);
    CRecipeStore::FillComboBox(&list, m_dataFolder, false, false, true);
}

// The order counts: the sticky key is settled before the settings are read from it, and the list
// is filled before TransferToControls looks for a name in it.
void CRGBRecipeManagerDlg::InitControls()
{
    std::optional<plat::WaitCursor> wait(std::in_place);
    // Opened for a recipe by an opener that handed its own key, the manager keeps its
    // placement in a sub-key of it; otherwise under its own name, as the application says.
    if (m_nameGiven && !GetStickyKey().empty()) {
        SetStickyKey(GetStickyRoot(), GetStickyKey() + "\\" + kStickyName);
        SetRemember(true);
    } else {
        SetDialogPlacement(this, kStickyName);
    }
    const std::string key = GetStickyKey();
    SetResizable(true);
    m_settings.ReadRegistry(plat::HKEY_CURRENT_USER, key);
    FillList();
    // A plane outside 0 to 2 opens the nearest page: 5 shows Blue, -1 shows Red.
    m_tabs->setCurrentIndex(std::clamp(m_firstPlane, 0, 2));
    CStickyDlg::InitControls();
    // Loading the first recipe takes its own wait cursor and may have to say
    // that the recipe could not be loaded.
    wait.reset();
    TransferToControls();
}

// Chooses the recipe to start with: the name given by the opener, else the one remembered from
// last time. If that is empty or not in the list, row 1, the first stored recipe, is taken; with
// no stored recipe the dialog starts on a blank one.
void CRGBRecipeManagerDlg::TransferToControls()
{
    const std::string name = m_nameGiven ? m_currentName : m_settings.m_recipeName;
    int index = name.empty() ? -1
                             : m_recipes->findText(QString::fromStdString(name),
                                                   Qt::MatchFixedString | Qt::MatchCaseSensitive);
    if (index < 0 && m_recipes->count() > 1)
        index = 1;
    // Set before OnRecipeSelected so that it does not ask about saving before anything has been
    // loaded.
    m_saved = true;
    m_selection = -1;
    m_recipes->setCurrentIndex(index);
    OnRecipeSelected();
}

bool CRGBRecipeManagerDlg::TransferFromControls()
{
    m_settings.m_recipeName = m_currentName;
    return true;
}

void CRGBRecipeManagerDlg::UpdateControlStates()
{
    m_save->setEnabled(!m_recipes->currentText().isEmpty());
    // Row 0 stands for a new recipe and has no file, so only rows from 1 up can be removed.
    m_remove->setEnabled(m_selection > 0);
    // With both day and night on, the partial box is locked; OnApplicabilityClicked has already
    // switched it on by then.
    m_partial->setEnabled(!(m_day->isChecked() && m_night->isChecked()));
    m_go->setEnabled(!m_url->text().isEmpty());
    for (CRGBRecipePlaneDlg* page : m_pages)
        page->UpdateControlStates();
}

void CRGBRecipeManagerDlg::SetSaved(bool saved)
{
    m_saved = saved;
    // Unsaved changes show on the button itself.
    QFont font = m_save->font();
    font.setBold(!saved);
    m_save->setFont(font);
}

void CRGBRecipeManagerDlg::SetTabImage(int plane, int image)
{
    // Kept beside the icon because TabImage answers from this array.
    m_tabImages[plane] = image;
    m_tabs->setTabIcon(plane, TabStatusIcon(image));
}

// Loads the row now current in the list, after offering to save the changes to the recipe shown
// before. Row 0 or no row gives a blank recipe without a name.
void CRGBRecipeManagerDlg::OnRecipeSelected()
{
    // The recipe shown, found by its name: the choice has already changed the
    // box's text, which let go of the selection.
    const int old = m_currentName.empty()
                        ? -1
                        : m_recipes->findText(QString::fromStdString(m_currentName),
                                              Qt::MatchFixedString | Qt::MatchCaseSensitive);
    const int index = m_recipes->currentIndex();
    // False means the user cancelled or the save failed. The former row is put back and the pages
    // still hold the edits, so nothing is lost.
    if (!AskSaveChanges(false)) {
        m_recipes->setCurrentIndex(old);
        m_selection = old;
        UpdateControlStates();
        return;
    }
    if (index > 0) {
        const std::string name = m_recipes->itemText(index).toStdString();
        // Loaded into a separate object, so a file that fails halfway leaves m_recipe and the
        // pages as they were.
        TRGBRecipe loaded;
        bool ok = false;
        try {
            plat::WaitCursor wait;
            // A damaged file is reported like a missing one.
            const std::string path = CRecipeStore::GetRecipePath(name, m_dataFolder, true, true);
            ok = !path.empty() && loaded.LoadFromFile(path);
        } catch (const std::exception&) {
            ok = false;
        }
        if (ok) {
            m_recipe = loaded;
            m_currentName = name;
            m_selection = index;
            // Setting the formulas parses each of them, so all three tab icons are renewed here.
            RecipeToControls();
            SetSaved(true);
        } else {
            ShowStop(plat::Format("The recipe \"%s\" could not be loaded.", name.c_str()));
            m_selection = -1;
            m_recipes->setCurrentIndex(-1);
        }
    } else {
        m_selection = -1;
        // Clears the box's text too; otherwise the label of row 0 could be taken for a name when
        // saving.
        m_recipes->setCurrentIndex(-1);
        m_currentName.clear();
        m_recipe.New();
        RecipeToControls();
        SetSaved(true);
    }
    UpdateControlStates();
}

// Lets go of the selected row once the text no longer names it, which disables Remove. With "Dust"
// selected, typing "dust" keeps the row because case is ignored, while "Dust 2" drops it.
// m_currentName stays, so the recipe being edited is still known.
void CRGBRecipeManagerDlg::OnRecipeTextEdited()
{
    const QString text = m_recipes->currentText();
    if (m_selection >= 0 && (text.isEmpty() || Lower(text.toStdString()) !=
                                                   Lower(m_recipes->itemText(m_selection).toStdString())))
        m_selection = -1;
    UpdateControlStates();
}

// True means the caller may go on: nothing was changed, the save succeeded, or the user gave the
// changes up. Cancel and a failed save both give false.
bool CRGBRecipeManagerDlg::AskSaveChanges(bool closing)
{
    if (m_saved)
        return true;
    const std::string what = m_currentName.empty() ? std::string("new recipe")
                                                   : plat::Format("recipe \"%s\"", m_currentName.c_str());
    const std::string question =
        closing ? std::string(
                      "Changes made to the current recipe have not been saved.\n\nDo you want to save the "
                      "changes now?")
                : plat::Format(
                      "Changes made to the %s have not been saved.\n\nDo you want to save the changes now?",
                      what.c_str());
    switch (plat::MessageBox(this, question, kCaption, plat::MB_YESNOCANCEL | plat::MB_ICONQUESTION)) {
    case plat::IDYES:
        // When closing, the box still shows the name the user wants, perhaps newly typed. When
        // switching, the box already names the next recipe, so the old one is saved under
        // m_currentName and the selection is left alone.
        return closing ? SaveRecipe(true, true) : SaveRecipe(false, false);
    case plat::IDNO:
        return true;
    default:
        return false;
    }
}

// Saves the controls' contents under the typed name or under m_currentName. Typing a new name over
// a loaded recipe and saving thus makes a second recipe and leaves the first file in place.
bool CRGBRecipeManagerDlg::SaveRecipe(bool useComboText, bool select)
{
    // Taken down before a message: the user answers it with the arrow.
    std::optional<plat::WaitCursor> wait(std::in_place);
    const std::string name = useComboText ? m_recipes->currentText().toStdString() : m_currentName;
    ControlsToRecipe();
    // The name becomes a file in the recipe folder and nothing else.
    if (!name.empty() && !IsUsableOverlayName(name)) {
        wait.reset();
        ShowStop(plat::Format("\"%s\" cannot be a recipe name: a name is a plain file name, without / or \\.",
                              name.c_str()));
        return false;
    }
    // An empty name never reaches SaveByName; it ends in the same message as a failed write, and
    // the recipe stays marked as unsaved.
    if (name.empty() || !m_recipe.SaveByName(name, m_dataFolder)) {
        wait.reset();
        ShowStop(plat::Format("The recipe could not be saved as \"%s\".", name.c_str()));
        return false;
    }
    SetSaved(true);
    m_recipesChanged = true;
    // A recipe that was overwritten keeps its row; only a name new to the list is inserted. The
    // comparison respects case.
    int index =
        m_recipes->findText(QString::fromStdString(name), Qt::MatchFixedString | Qt::MatchCaseSensitive);
    if (index < 0) {
        plat::ComboBoxList list(m_recipes);
        index = CRecipeStore::InsertSorted(&list, name, 1);
    }
    if (select) {
        // Set before the row is changed, so that OnRecipeTextEdited, run by the new text, finds
        // the text and m_selection in agreement and keeps the selection.
        m_selection = index;
        m_recipes->setCurrentIndex(index);
        m_currentName = name;
    }
    UpdateControlStates();
    return true;
}

void CRGBRecipeManagerDlg::OnDeleteRecipe()
{
    if (m_selection <= 0)
        return;
    if (plat::MessageBox(this, "Are you sure you want to delete the selected recipe?", kCaption,
                         plat::MB_YESNO | plat::MB_ICONQUESTION) != plat::IDYES)
        return;
    plat::WaitCursor wait;
    // Found by name as in loading. An empty path means there is no file to remove, and the row is
    // taken out of the list all the same.
    const std::string path = CRecipeStore::GetRecipePath(m_currentName, m_dataFolder, true, true);
    if (!path.empty())
        std::remove(path.c_str());
    m_recipes->removeItem(m_selection);
    m_selection = -1;
    m_recipes->setCurrentIndex(-1);
    // The name, the working recipe and the pages are all emptied, so a later save cannot bring the
    // deleted recipe back under its old name unnoticed.
    m_currentName.clear();
    m_recipe.New();
    RecipeToControls();
    SetSaved(true);
    m_recipesChanged = true;
    UpdateControlStates();
}

// Bounded by the three pages as well as by the number of planes, so a recipe with fewer planes
// leaves the remaining pages as they are.
void CRGBRecipeManagerDlg::RecipeToControls()
{
    for (int i = 0; i < 3 && i < int(m_recipe.Planes.size()); ++i)
        m_pages[i]->SetTexts(m_recipe.Planes[size_t(i)].Description,
                             m_recipe.Planes[size_t(i)].Formula.GetText());
    m_day->setChecked(m_recipe.ApplicableToDaytime != 0);
    m_night->setChecked(m_recipe.ApplicableToNighttime != 0);
    m_partial->setChecked(m_recipe.ApplicableToPartial != 0);
    m_url->setText(QString::fromStdString(m_recipe.InterpretationGuideURL));
}

void CRGBRecipeManagerDlg::ControlsToRecipe()
{
    for (int i = 0; i < 3 && i < int(m_recipe.Planes.size()); ++i) {
        CRGBRecipePlane plane;
        plane.Description = m_pages[i]->GetDescription();
        // Takes the text as typed. Whether the page found it valid is not asked, so an unfinished
        // formula is passed on too.
        plane.Formula.SetText(m_pages[i]->GetFormulaText());
        m_recipe.Planes[size_t(i)].CopyFrom(plane);
    }
    m_recipe.ApplicableToDaytime = m_day->isChecked();
    m_recipe.ApplicableToNighttime = m_night->isChecked();
    m_recipe.ApplicableToPartial = m_partial->isChecked();
    m_recipe.InterpretationGuideURL = m_url->text().toStdString();
}

// Runs after the click has already changed the box. It keeps at least one of day and night on, and
// turns partial on when both are. With only Daytime on, clicking Nighttime also checks Partial,
// while clicking Daytime leaves it checked.
void CRGBRecipeManagerDlg::OnApplicabilityClicked(bool day)
{
    QCheckBox* self = day ? m_day : m_night;
    QCheckBox* other = day ? m_night : m_day;
    if (self->isChecked()) {
        if (other->isChecked() && !m_partial->isChecked())
            m_partial->setChecked(true);
    } else if (!other->isChecked()) {
        // A recipe suits some time of day: the last one stays and nothing changed.
        self->setChecked(true);
        return;
    }
    SetSaved(false);
    UpdateControlStates();
}

void CRGBRecipeManagerDlg::OnCancel()
{
    // Answering No closes and drops the changes; Cancel or a failed save keeps the dialog open.
    if (!AskSaveChanges(true))
        return;
    CStickyDlg::OnCancel();
}

bool CRGBRecipeManagerDlg::DestroyWindow()
{
    // Remembers the current recipe under the key that InitControls read from. After a deletion or
    // on a blank recipe the name is empty, and an empty name makes TransferToControls start with
    // the first stored recipe.
    if (TransferFromControls())
        m_settings.WriteRegistry(plat::HKEY_CURRENT_USER, GetStickyKey());
    return CStickyDlg::DestroyWindow();
}
