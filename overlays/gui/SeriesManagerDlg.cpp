/*
 * Runs the dialog in which a series, a named and ordered list of features, is loaded, edited,
 * saved, deleted and assigned to documents or made the default. The working list is
 * m_series->m_featureNames: handlers change it, then RefillLists rebuilds both list widgets from
 * it and from the stored features in m_stored. m_currentName and m_seriesRow tell which stored
 * series is shown, and m_clean whether it has unsaved edits. Actions that would lose or depend on
 * those edits pass through PromptSaveChanges first. m_notifications is off while code changes the
 * series box, so that its text signals are not taken for typing.
 */
#include "overlays/gui/SeriesManagerDlg.h"

#include "controls/ComboBoxes.h"
#include "controls/ResourceIcons.h"
#include "core/Registry.h"
#include "overlays/FeatureSummary.h"
#include "overlays/OverlayFile.h"
#include "overlays/SeriesOverlay.h"
#include "overlays/gui/ChooserImages.h"
#include "overlays/gui/FeatureChoosers.h"
#include "overlays/gui/FeatureManagerDlg.h"
#include "platform/base/Format.h"
#include "shell/PlacementMemory.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <strings.h>

namespace {

constexpr const char* kCaption = "Brellin Zelk 11";
// The text of row 0 of the series box. Stored series start at row 1, which is why loops and tests
// over the box begin there.
constexpr const char* kNewSeries = "(new)";

// Series names are compared without regard to case, so "Storm" and "storm" count as the same
// series.
bool SameName(const std::string& a, const std::string& b)
{
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}
constexpr const char* kMissing =
    "One or more selected features for this series no longer exist. Please check and "
    "update the selected features as required and re-save it.";

} // namespace

// Builds the widgets and connects them, but shows no data; that waits for InitControls. The object
// names given here are the keys by which Button finds the buttons later, so changing one means
// changing its lookups as well.
CSeriesManagerDlg::CSeriesManagerDlg(QWidget* parent)
    : CStickyDlg(363, parent), m_series(std::make_unique<CSeriesOverlay>())
{
    setWindowTitle("Series manager");
    auto* top = new QVBoxLayout(this);
    auto* row = new QHBoxLayout();
    row->addWidget(new QLabel("Series:", this));
    m_seriesBox = new QComboBox(this);
    MakeStoredNameBox(m_seriesBox);
    m_seriesBox->setMinimumWidth(200);
    row->addWidget(m_seriesBox, 1);
    // Names each button after its caption and records it for Button. Captions that occur more than
    // once are given distinct object names right after the call.
    auto add = [this](QLayout* layout, const char* text, QWidget* parent) {
        auto* b = new QPushButton(text, parent);
        b->setObjectName(text);
        layout->addWidget(b);
        m_buttons.push_back(b);
        return b;
    };
    QPushButton* save = add(row, "Save", this);
    m_toolTips.AddTool(save, "Save series");
    // The pressed look stands for unsaved changes: MarkDirty checks the button, and loading or
    // saving unchecks it.
    save->setCheckable(true);
    save->setIcon(ResourceIcon(kIconSave, this));
    QPushButton* remove = add(row, "Remove", this);
    m_toolTips.AddTool(remove, "Delete series");
    remove->setIcon(ResourceIcon(kIconRemove, this));
    top->addLayout(row);

    auto* assign = new QHBoxLayout();
    auto* active = new QGroupBox("Active document", this);
    auto* a = new QHBoxLayout(active);
    QPushButton* applyActive = add(a, "Apply", active);
    // Three buttons are captioned "Apply". Without its own name this one would not be found by
    // UpdateControlStates, which uses the result of Button without a null test.
    applyActive->setObjectName("Apply active");
    QPushButton* resetActive = add(a, "Reset to default", active);
    resetActive->setObjectName("Reset active");
    auto* all = new QGroupBox("All open documents", this);
    auto* b = new QHBoxLayout(all);
    QPushButton* applyAll = add(b, "Apply", all);
    applyAll->setObjectName("Apply all");
    QPushButton* resetAll = add(b, "Reset to default", all);
    resetAll->setObjectName("Reset all");
    auto* def = new QGroupBox("Default", this);
    auto* d = new QHBoxLayout(def);
    QPushButton* makeDefault = add(d, "Apply", def);
    makeDefault->setObjectName("Apply default");
    assign->addWidget(active);
    assign->addWidget(all);
    assign->addWidget(def);
    top->addLayout(assign);

    auto* lists = new QHBoxLayout();
    auto* left = new QVBoxLayout();
    left->addWidget(new QLabel("Selected features", this));
    m_selected = new QListWidget(this);
    m_selected->setSelectionMode(QAbstractItemView::ExtendedSelection);
    left->addWidget(m_selected, 1);
    auto* leftButtons = new QGridLayout();
    // Does for a grid cell what the helper above does for a row layout, with the dialog itself as
    // parent.
    auto grid = [&](QGridLayout* g, const char* text, int r, int c) {
        auto* btn = new QPushButton(text, this);
        btn->setObjectName(text);
        g->addWidget(btn, r, c);
        m_buttons.push_back(btn);
        return btn;
    };
    QPushButton* deselect = grid(leftButtons, "Deselect", 0, 0);
    QPushButton* editSelected = grid(leftButtons, "Edit...", 0, 1);
    editSelected->setObjectName("Edit selected");
    QPushButton* toTop = grid(leftButtons, "To top", 1, 0);
    QPushButton* up = grid(leftButtons, "Up", 1, 1);
    QPushButton* down = grid(leftButtons, "Down", 1, 2);
    QPushButton* toBottom = grid(leftButtons, "To bottom", 1, 3);
    left->addLayout(leftButtons);
    auto* right = new QVBoxLayout();
    right->addWidget(new QLabel("Available features", this));
    m_available = new QListWidget(this);
    m_available->setSelectionMode(QAbstractItemView::ExtendedSelection);
    right->addWidget(m_available, 1);
    auto* rightButtons = new QGridLayout();
    QPushButton* select = grid(rightButtons, "Select", 0, 0);
    QPushButton* editAvailable = grid(rightButtons, "Edit...", 0, 1);
    editAvailable->setObjectName("Edit available");
    QPushButton* manager = grid(rightButtons, "Features manager...", 0, 2);
    right->addLayout(rightButtons);
    lists->addLayout(left, 1);
    lists->addLayout(right, 1);
    top->addLayout(lists, 1);
    auto* bottom = new QHBoxLayout();
    bottom->addStretch(1);
    auto* close = new QPushButton("Close", this);
    bottom->addWidget(close);
    top->addLayout(bottom);

    connect(close, &QPushButton::clicked, this, [this] { OnCancel(); });
    connect(save, &QPushButton::clicked, this, [this] {
        SaveSeries();
        // A click flips the button by itself; its look follows the series, saved or not.
        Button("Save")->setChecked(!m_clean);
    });
    connect(Button("Remove"), &QPushButton::clicked, this, [this] { OnRemove(); });
    connect(applyActive, &QPushButton::clicked, this, [this] { OnApplyActive(false); });
    connect(resetActive, &QPushButton::clicked, this, [this] { OnApplyActive(true); });
    connect(applyAll, &QPushButton::clicked, this, [this] { OnApplyAll(false); });
    connect(resetAll, &QPushButton::clicked, this, [this] { OnApplyAll(true); });
    connect(makeDefault, &QPushButton::clicked, this, [this] { OnMakeDefault(); });
    connect(select, &QPushButton::clicked, this, [this] { OnSelectFeatures(); });
    connect(deselect, &QPushButton::clicked, this, [this] { OnDeselectFeatures(); });
    connect(toTop, &QPushButton::clicked, this, [this] { OnMove(INT_MIN); });
    connect(up, &QPushButton::clicked, this, [this] { OnMove(-1); });
    connect(down, &QPushButton::clicked, this, [this] { OnMove(1); });
    connect(toBottom, &QPushButton::clicked, this, [this] { OnMove(INT_MAX); });
    connect(manager, &QPushButton::clicked, this, [this] { OnFeaturesManager(); });
    // A feature is handed over only when exactly one is selected, as the features manager opens on
    // a single name.
    connect(editSelected, &QPushButton::clicked, this, [this] {
        if (m_selected->selectedItems().size() == 1)
            OnFeaturesManager(m_selected->selectedItems().front()->text().toStdString());
    });
    connect(editAvailable, &QPushButton::clicked, this, [this] {
        if (m_available->selectedItems().size() == 1)
            OnFeaturesManager(m_available->selectedItems().front()->text().toStdString());
    });
    connect(m_selected, &QListWidget::itemDoubleClicked, this, [this] { OnDeselectFeatures(); });
    connect(m_available, &QListWidget::itemDoubleClicked, this, [this] { OnSelectFeatures(); });
    m_selected->setContextMenuPolicy(Qt::CustomContextMenu);
    // For a scrolling list the position is in viewport coordinates, so it serves itemAt directly
    // and is mapped from the viewport, not from the list. A click below the last row opens no
    // menu.
    connect(m_selected, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (!m_selected->itemAt(at))
            return;
        QMenu menu(this);
        BuildSelectedMenu(menu);
        menu.exec(m_selected->viewport()->mapToGlobal(at));
    });
    m_available->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_available, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (!m_available->itemAt(at))
            return;
        QMenu menu(this);
        BuildAvailableMenu(menu);
        menu.exec(m_available->viewport()->mapToGlobal(at));
    });
    connect(m_selected, &QListWidget::itemSelectionChanged, this, [this] { UpdateControlStates(); });
    connect(m_available, &QListWidget::itemSelectionChanged, this, [this] { UpdateControlStates(); });
    // This signal comes only from a choice by the user, not from setCurrentIndex, so it needs no
    // m_notifications test.
    connect(m_seriesBox, &QComboBox::activated, this, [this](int r) { SelectSeriesRow(r); });
    connect(m_seriesBox, &QComboBox::editTextChanged, this, [this](const QString& text) {
        if (!m_notifications)
            return;
        // Text that departs from the listed name lets go of the row, which turns off Remove and
        // the Apply buttons. With "Storm" chosen, typing "Storm2" sets -1 while "storm" keeps the
        // row. Once released, the row does not come back by retyping the name; it takes a choice
        // or a save.
        if (text.isEmpty() || m_seriesRow < 0 ||
            text.compare(m_seriesBox->itemText(m_seriesRow), Qt::CaseInsensitive) != 0)
            m_seriesRow = -1;
        UpdateControlStates();
    });
}

CSeriesManagerDlg::~CSeriesManagerDlg() = default;

// Gives null for an unknown name. Most callers use the result at once, so a name passed here must
// match an object name set in the constructor exactly.
QPushButton* CSeriesManagerDlg::Button(const char* text) const
{
    for (QPushButton* b : m_buttons)
        if (b->objectName() == text)
            return b;
    return nullptr;
}

// The fixed key, used by SettingsPath when the dialog has no placement key.
std::string CSeriesManagerDlg::SettingsKey()
{
    return std::string(kStickyThingsKey) + "\\Series manager";
}

// The remembered series lives under the placement key.
std::string CSeriesManagerDlg::SettingsPath() const
{
    return GetStickyKey().empty() ? SettingsKey() : GetStickyKey();
}

// Settings of another type hand over only the base part, because the cast then gives null. Copying
// from itself leaves the name alone.
CSettings& CSeriesManagerDlgSettings::CopyFrom(const CSettings& other)
{
    CSettings::CopyFrom(other);
    if (const auto* o = dynamic_cast<const CSeriesManagerDlgSettings*>(&other); o && o != this)
        m_seriesName = o->m_seriesName;
    return *this;
}

void CSeriesManagerDlgSettings::SetDefaults()
{
    CSettings::SetDefaults();
    m_seriesName.clear();
}

// The sources are applied in rising priority: defaults when reset is set, then the value of the
// older release, then the name under this dialog's own key. Without reset the name held before the
// call is the starting point.
bool CSeriesManagerDlgSettings::ReadRegistry(HKEY root, const std::string& keyPath, bool reset, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    if (reset)
        SetDefaults();
    // The value an older release kept beside the other dialogs' is taken over once.
    plat::HKEY sticky = nullptr;
    if (OpenRegistryKey(plat::HKEY_CURRENT_USER, kStickyThingsKey, &sticky, nullptr, true) == 0) {
        if (RegistryValueExists(&sticky, "Series manager name")) {
            ReadRegistryString(&sticky, "Series manager name", &m_seriesName, m_seriesName);
            // Deleting the value after reading it is what makes the takeover happen once.
            DeleteRegistryValue(&sticky, "Series manager name");
        }
        plat::RegCloseKey(sticky);
    }
    // Read last, so that a name stored under the current key wins over the one taken over above.
    ReadRegistryString(&key, "Series name", &m_seriesName, m_seriesName);
    CloseKey(key, openKey);
    return true;
}

// Succeeds only if the key could be opened and the name was written, the latter being reported as
// 0.
bool CSeriesManagerDlgSettings::WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    const bool ok = WriteRegistryString(&key, "Series name", &m_seriesName) == 0;
    CloseKey(key, openKey);
    return ok;
}

void CSeriesManagerDlg::ReadSettings()
{
    m_settings.ReadRegistry(plat::HKEY_CURRENT_USER, SettingsPath(), false);
    // The remembered name fills in only when nothing has set one yet, so a name given beforehand
    // or taken from the active document keeps precedence.
    if (m_currentName.empty())
        m_currentName = m_settings.m_seriesName;
}

void CSeriesManagerDlg::WriteSettings()
{
    // With no series shown this stores an empty name, and the next opening then falls back to
    // other choices.
    m_settings.m_seriesName = m_currentName;
    m_settings.WriteRegistry(plat::HKEY_CURRENT_USER, SettingsPath());
}

void CSeriesManagerDlg::BuildSelectedMenu(QMenu& menu)
{
    // The entries copy their enabled state from the buttons, so the buttons are brought up to date
    // first. This keeps the rules for both in UpdateControlStates alone.
    UpdateControlStates();
    menu.addAction("&Deselect", this, [this] { OnDeselectFeatures(); })
        ->setEnabled(Button("Deselect")->isEnabled());
    // Goes through the button so that the test for a single selected feature stays in one place.
    menu.addAction("&Edit...", this, [this] { Button("Edit selected")->click(); })
        ->setEnabled(Button("Edit selected")->isEnabled());
    QMenu* move = menu.addMenu("&Move");
    move->addAction("To &top", this, [this] { OnMove(INT_MIN); })->setEnabled(Button("To top")->isEnabled());
    move->addAction("&Up", this, [this] { OnMove(-1); })->setEnabled(Button("Up")->isEnabled());
    move->addAction("&Down", this, [this] { OnMove(1); })->setEnabled(Button("Down")->isEnabled());
    move->addAction("To &bottom", this, [this] { OnMove(INT_MAX); })
        ->setEnabled(Button("To bottom")->isEnabled());
}

void CSeriesManagerDlg::BuildAvailableMenu(QMenu& menu)
{
    // As in the other menu, the button states must be current before they are copied.
    UpdateControlStates();
    menu.addAction("&Select", this, [this] { OnSelectFeatures(); })
        ->setEnabled(Button("Select")->isEnabled());
    menu.addAction("&Edit...", this, [this] { Button("Edit available")->click(); })
        ->setEnabled(Button("Edit available")->isEnabled());
}

void CSeriesManagerDlg::FillSeriesBox()
{
    // Filling the box changes its edit text, which would otherwise release the chosen row.
    m_notifications = false;
    FillSeriesComboEx(m_seriesBox, m_baseFolder, m_documents ? m_documents->GetActiveSeriesName() : "",
                      m_documents ? m_documents->GetDefaultSeriesName() : "", true, true);
    m_notifications = true;
}

// Row 0 is the placeholder and gets no picture. The picture depends on whether the series is the
// active document's or the default, so it must be set again when either changes; without documents
// both names count as empty.
void CSeriesManagerDlg::SetSeriesPicture(int row)
{
    if (row < 1 || row >= m_seriesBox->count())
        return;
    const int picture = SeriesPicture(m_seriesBox->itemText(row).toStdString(),
                                      m_documents ? m_documents->GetActiveSeriesName() : std::string(),
                                      m_documents ? m_documents->GetDefaultSeriesName() : std::string());
    m_seriesBox->setItemIcon(row, SeriesPictureIcon(picture));
    // The picture's number is kept in the item next to the icon made from it.
    m_seriesBox->setItemData(row, picture, kPictureRole);
}

void CSeriesManagerDlg::SetSeriesPictures()
{
    for (int r = 1; r < m_seriesBox->count(); ++r)
        SetSeriesPicture(r);
}

void CSeriesManagerDlg::InitControls()
{
    plat::WaitCursor wait;
    if (m_seriesGiven) {
        if (!GetStickyKey().empty()) {
            // Has to happen before ReadSettings, because SettingsPath builds on the placement key.
            SetStickyKey(GetStickyRoot(), GetStickyKey() + "\\Series manager");
            SetRemember(true);
        }
    } else {
        SetDialogPlacement(this, "Series manager");
    }
    SetResizable(true);
    // The active image's own series is shown first; else the one last shown.
    if (m_documents && m_currentName.empty())
        m_currentName = m_documents->GetActiveSeriesName();
    ReadSettings();
    FillSeriesBox();
    // Must precede LoadSeriesRow: RefillLists drops every feature name it does not find in
    // m_stored, so with that list still empty a loaded series would lose all its features.
    ListStoredFeatures(&m_stored, m_baseFolder, false);
    int row = -1;
    for (int i = 1; i < m_seriesBox->count() && row < 0; ++i)
        if (m_seriesBox->itemText(i).toStdString() == m_currentName)
            row = i;
    // If the wanted name is not listed, the first stored series is shown. A box holding only the
    // placeholder leaves the row at -1.
    if (row < 0 && m_seriesBox->count() > 1)
        row = 1;
    // With nothing to show, or after a failed load, the dialog starts on an empty, unnamed series.
    if (row < 0 || !LoadSeriesRow(row)) {
        ShowNoSeries();
        m_seriesRow = -1;
        m_currentName.clear();
        m_series->SetDefaults();
        RefillLists(false);
    }
    UpdateControlStates();
    CStickyDlg::InitControls();
}

// Reads the series named in the row and makes it the current one. The name, the row and the box
// change only after the load succeeded, so after a failure the caller decides what to show.
bool CSeriesManagerDlg::LoadSeriesRow(int row)
{
    const std::string name = m_seriesBox->itemText(row).toStdString();
    plat::WaitCursor wait;
    bool changed = false;
    if (!m_series->LoadByName(name, m_baseFolder, true, &changed)) {
        plat::MessageBox(this, plat::Format("The series \"%s\" could not be loaded.", name.c_str()), kCaption,
                         plat::MB_OK | plat::MB_ICONSTOP);
        return false;
    }
    m_currentName = name;
    m_seriesRow = row;
    m_notifications = false;
    m_seriesBox->setCurrentIndex(row);
    m_notifications = true;
    // Set before RefillLists, which marks the series dirty again if it has to drop missing
    // features. In the reverse order that mark would be lost.
    m_clean = true;
    Button("Save")->setChecked(false);
    RefillLists(true);
    return true;
}

// Handles a choice in the series box. Unsaved edits of the previous series are settled before the
// new one is loaded, and if the user cancels, the box is put back to the old series.
void CSeriesManagerDlg::SelectSeriesRow(int row)
{
    // The series shown, found by its name: a choice in the box has already
    // changed its text, which let go of the row.
    int old = -1;
    for (int i = 1; i < m_seriesBox->count() && old < 0 && !m_currentName.empty(); ++i)
        if (SameName(m_seriesBox->itemText(i).toStdString(), m_currentName))
            old = i;
    // The box already shows the new choice, so the prompt names the previous series and saves
    // under that name.
    if (!PromptSaveChanges(false)) {
        if (old > 0) {
            m_notifications = false;
            m_seriesBox->setCurrentIndex(old);
            m_notifications = true;
            m_seriesRow = old;
        } else {
            ShowNoSeries();
        }
        UpdateControlStates();
        return;
    }
    if (row > 0 && LoadSeriesRow(row)) {
        UpdateControlStates();
        return;
    }
    // Reached for the placeholder row and after a failed load; both leave an empty, unnamed series
    // that counts as unsaved by nobody's edits.
    ShowNoSeries();
    m_seriesRow = -1;
    m_currentName.clear();
    m_series->SetDefaults();
    m_clean = true;
    Button("Save")->setChecked(false);
    RefillLists(false);
    UpdateControlStates();
}

void CSeriesManagerDlg::ShowNoSeries()
{
    // "(new)" is no name: the box is left empty for one to be typed. The row
    // stays chosen, so that the arrow keys go on from it.
    m_notifications = false;
    m_seriesBox->setCurrentIndex(m_seriesBox->count() > 0 ? 0 : -1);
    // Choosing row 0 puts the placeholder's text into the edit field, so the clearing has to come
    // after it.
    m_seriesBox->clearEditText();
    m_notifications = true;
}

// Rebuilds both lists from the series and the stored features. With a series of A, B, C and stored
// features A, C, D, the selected list shows A and C, the available list shows D, and the series
// loses B and becomes dirty.
void CSeriesManagerDlg::RefillLists(bool reportMissing, int selectedScrollRow)
{
    m_selected->clear();
    m_available->clear();
    bool removed = false;
    std::vector<std::string> kept;
    for (const std::string& name : m_series->m_featureNames) {
        const auto it = std::find_if(m_stored.begin(), m_stored.end(), [&](const CFeatureOverlaySummary& s) {
            return strcasecmp(s.m_name.c_str(), name.c_str()) == 0;
        });
        if (it == m_stored.end()) {
            removed = true;
            continue;
        }
        kept.push_back(name);
        // The row keeps the spelling used in the series but takes the type from the stored
        // feature.
        InsertIntoList(CFeatureOverlaySummary{name, it->m_type}, m_selected, false, 0);
    }
    // Writing the list back keeps it in step with the rows shown; OnMove uses row numbers as
    // indexes into it.
    m_series->m_featureNames = kept;
    for (const CFeatureOverlaySummary& s : m_stored)
        if (std::find_if(kept.begin(), kept.end(), [&](const std::string& n) {
                return strcasecmp(n.c_str(), s.m_name.c_str()) == 0;
            }) == kept.end())
            InsertIntoList(s, m_available, true, 0);
    // A row past the end is cut to the last one, so INT_MAX scrolls to the bottom. A negative row
    // requests no scrolling.
    if (selectedScrollRow >= 0 && m_selected->count() > 0)
        m_selected->scrollToItem(m_selected->item(std::min(selectedScrollRow, m_selected->count() - 1)));
    // Dropped names make the series differ from its file, so it becomes dirty even when the
    // message is held back.
    if (removed) {
        MarkDirty();
        if (reportMissing)
            plat::MessageBox(this, kMissing, kCaption, plat::MB_OK | plat::MB_ICONINFORMATION);
    }
}

void CSeriesManagerDlg::MarkDirty()
{
    m_clean = false;
    if (QPushButton* save = Button("Save"))
        save->setChecked(true);
}

// Returns true when the caller may go on. A clean series passes without a question, Cancel stops,
// and Yes passes only if the save succeeds. After No the caller goes on with the edits unsaved,
// unless required is set.
bool CSeriesManagerDlg::PromptSaveChanges(bool currentWording, bool required)
{
    if (m_clean)
        return true;
    const std::string what = currentWording          ? "current series"
                             : m_currentName.empty() ? "new series"
                                                     : plat::Format("series \"%s\"", m_currentName.c_str());
    const int answer = plat::MessageBox(
        this, "Changes made to the " + what + " have not been saved.\n\nDo you want to save the changes now?",
        kCaption, plat::MB_YESNOCANCEL | plat::MB_ICONQUESTION);
    if (answer == plat::IDCANCEL)
        return false;
    if (answer == plat::IDNO)
        return !required;
    // SaveSeries takes the name from the box, which may already show another series, so the old
    // name is put back first.
    if (!currentWording)
        m_seriesBox->setEditText(QString::fromStdString(m_currentName));
    return SaveSeries();
}

// Saves the working list under the name in the box, which need not be the name it was loaded
// under. Refusals return false and leave m_clean as it was, so the edits still count as unsaved.
bool CSeriesManagerDlg::SaveSeries()
{
    plat::WaitCursor wait;
    const std::string name = m_seriesBox->currentText().trimmed().toStdString();
    // The name becomes a file in the series folder and nothing else.
    if (!name.empty() && !IsUsableOverlayName(name)) {
        plat::MessageBox(
            this,
            plat::Format("\"%s\" cannot be a series name: a name is a plain file name, without / or \\.",
                         name.c_str()),
            kCaption, plat::MB_OK | plat::MB_ICONSTOP);
        return false;
    }
    // Stored under the placeholder's name, the series would pass for the
    // placeholder in the list.
    if (SameName(name, kNewSeries)) {
        plat::MessageBox(this, "\"(new)\" stands for a new series. Type a name for the series, then save it.",
                         kCaption, plat::MB_OK | plat::MB_ICONEXCLAMATION);
        return false;
    }
    // An empty name gets past both checks above and is turned down here, before anything is
    // written.
    if (name.empty() || !m_series->SaveByName(name, m_baseFolder)) {
        plat::MessageBox(this, plat::Format("The series could not be saved as \"%s\".", name.c_str()),
                         kCaption, plat::MB_OK | plat::MB_ICONSTOP);
        return false;
    }
    // A typed ".ser" stays part of the listed name: the file is "x.ser.ser"
    // and is listed as "x.ser", so Remove later deletes this file and no other.
    m_notifications = false;
    // Takes out an entry that differs at most in case, so the list shows the spelling just saved
    // and holds the name once.
    for (int i = 1; i < m_seriesBox->count(); ++i)
        if (m_seriesBox->itemText(i).compare(QString::fromStdString(name), Qt::CaseInsensitive) == 0) {
            m_seriesBox->removeItem(i);
            break;
        }
    // Finds the place in case-insensitive order, starting below the placeholder. Adding "Bravo" to
    // "(new)", "Alpha", "Delta" stops at row 2, between the two names.
    int at = 1;
    while (at < m_seriesBox->count() &&
           strcasecmp(m_seriesBox->itemText(at).toStdString().c_str(), name.c_str()) <= 0)
        ++at;
    m_seriesBox->insertItem(at, QString::fromStdString(name));
    SetSeriesPicture(at);
    m_seriesBox->setCurrentIndex(at);
    m_notifications = true;
    // From here on the typed name counts as a listed series, which is what enables Remove and the
    // Apply buttons.
    m_seriesRow = at;
    m_currentName = name;
    m_clean = true;
    m_seriesFilesChanged = true;
    Button("Save")->setChecked(false);
    if (m_documents)
        m_documents->ReloadSeries();
    UpdateControlStates();
    return true;
}

void CSeriesManagerDlg::OnRemove()
{
    // Covers both the placeholder in row 0 and typed text that belongs to no row.
    if (m_seriesRow <= 0)
        return;
    if (plat::MessageBox(this, "Are you sure you want to delete the selected series?", kCaption,
                         plat::MB_YESNO | plat::MB_ICONQUESTION) != plat::IDYES)
        return;
    ::remove(CSeriesOverlay::GetFilePath(m_currentName, m_baseFolder, true, false).c_str());
    // Removing the row changes the edit text, and the handler for that would reset m_seriesRow and
    // refresh the buttons halfway through.
    m_notifications = false;
    m_seriesBox->removeItem(m_seriesRow);
    m_seriesBox->setCurrentIndex(-1);
    m_notifications = true;
    m_seriesRow = -1;
    m_currentName.clear();
    // The feature list goes with the series: the dialog continues with an empty one marked clean,
    // so no question about saving follows.
    m_series->SetDefaults();
    m_clean = true;
    m_seriesFilesChanged = true;
    Button("Save")->setChecked(false);
    RefillLists(false);
    if (m_documents)
        m_documents->ReloadSeries();
    UpdateControlStates();
}

void CSeriesManagerDlg::OnSelectFeatures()
{
    const QList<QListWidgetItem*> items = m_available->selectedItems();
    if (items.isEmpty())
        return;
    // Walks the rows instead of the selection list, whose order is not that of the display, so
    // features are appended in the order shown. The names must be collected before RefillLists
    // deletes the items.
    for (int r = 0; r < m_available->count(); ++r)
        if (m_available->item(r)->isSelected())
            m_series->m_featureNames.push_back(m_available->item(r)->text().toStdString());
    // The appended rows come into view at the end of "Selected features".
    RefillLists(false, INT_MAX);
    MarkDirty();
    UpdateControlStates();
}

void CSeriesManagerDlg::OnDeselectFeatures()
{
    std::vector<std::string> kept;
    for (int r = 0; r < m_selected->count(); ++r)
        if (!m_selected->item(r)->isSelected())
            kept.push_back(m_selected->item(r)->text().toStdString());
    // Equal sizes mean that nothing was selected, and the series must not become dirty for that.
    if (kept.size() == m_series->m_featureNames.size())
        return;
    m_series->m_featureNames = kept;
    RefillLists(false);
    MarkDirty();
    UpdateControlStates();
}

// Moves the selected rows one step up or down, or all the way for INT_MIN and INT_MAX, then
// selects them again at their new places.
void CSeriesManagerDlg::OnMove(int offset)
{
    std::vector<int> rows;
    for (int r = 0; r < m_selected->count(); ++r)
        if (m_selected->item(r)->isSelected())
            rows.push_back(r);
    auto& names = m_series->m_featureNames;
    const int count = int(names.size());
    // Row numbers are used as indexes into the names below, which holds only while both have the
    // same length.
    if (rows.empty() || count != m_selected->count())
        return;
    std::vector<int> select;
    if (offset == INT_MIN || offset == INT_MAX) {
        // Splits the names into moved and remaining ones, each keeping its order. With B and D
        // selected in A B C D, a move to the top gives B D A C and one to the bottom gives A C B
        // D. The search relies on rows being ascending.
        std::vector<std::string> moved, rest;
        for (int i = 0; i < count; ++i)
            (std::binary_search(rows.begin(), rows.end(), i) ? moved : rest).push_back(names[size_t(i)]);
        names = offset == INT_MIN ? moved : rest;
        const auto& tail = offset == INT_MIN ? rest : moved;
        names.insert(names.end(), tail.begin(), tail.end());
        const int first = offset == INT_MIN ? 0 : count - int(moved.size());
        for (int i = 0; i < int(moved.size()); ++i)
            select.push_back(first + i);
    } else if (offset < 0) {
        // If the topmost selected row cannot rise, none does, so the selected rows keep their
        // distances.
        if (rows.front() == 0)
            return;
        // Working from the top down lets neighbours rise together: with B and C selected, A B C D
        // becomes B A C D and then B C A D.
        for (int r : rows) {
            std::swap(names[size_t(r)], names[size_t(r) - 1]);
            select.push_back(r - 1);
        }
    } else {
        if (rows.back() == count - 1)
            return;
        // Moving down has to start at the bottom. With B and C selected, A B C D becomes A B D C
        // and then A D B C; starting at the top would swap B with C first and break up their
        // order.
        for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
            std::swap(names[size_t(*it)], names[size_t(*it) + 1]);
            select.push_back(*it + 1);
        }
    }
    // The refill deletes the old items and the selection with them, hence the rows remembered in
    // select.
    RefillLists(false);
    for (int r : select)
        m_selected->item(r)->setSelected(true);
    // The moved rows stay in view: the one furthest in the direction of the move.
    m_selected->scrollToItem(m_selected->item(offset < 0 ? *std::min_element(select.begin(), select.end())
                                                         : *std::max_element(select.begin(), select.end())));
    MarkDirty();
    UpdateControlStates();
}

void CSeriesManagerDlg::OnApplyActive(bool reset)
{
    if (!m_documents || !m_documents->HasActiveDocument())
        return;
    // Applying needs the series saved; resetting lets the user go on without.
    if (!PromptSaveChanges(true, !reset))
        return;
    const std::string own = m_documents->GetActiveSeriesName();
    // A reset has an effect only if the document names a series of its own. Applying needs a
    // navigated document and a listed series whose name differs from the document's, so "storm"
    // over "Storm" changes nothing.
    const bool change = reset ? !own.empty()
                              : m_documents->IsActiveNavigated() && m_seriesRow > 0 &&
                                    !m_currentName.empty() && !SameName(own, m_currentName);
    if (change) {
        // An empty name takes away the document's own series.
        m_documents->SetActiveSeriesName(reset ? std::string() : m_currentName);
        SetSeriesPictures();
        m_documents->ReloadSeries();
    }
    UpdateControlStates();
}

void CSeriesManagerDlg::OnApplyAll(bool reset)
{
    if (!m_documents || !m_documents->HasActiveDocument())
        return;
    // A reset does not use the series being edited, so it asks nothing.
    if (!reset && !PromptSaveChanges(true, true))
        return;
    if (reset || (m_seriesRow > 0 && !m_currentName.empty())) {
        m_documents->SetAllSeriesNames(reset ? std::string() : m_currentName);
        SetSeriesPictures();
        m_documents->ReloadSeries();
    }
    UpdateControlStates();
}

void CSeriesManagerDlg::OnMakeDefault()
{
    // The prompt comes before the row test because a newly typed series gets its row only by being
    // saved. Answering No is accepted here, and the default then refers to the series without the
    // pending edits.
    if (!m_documents || !PromptSaveChanges(true) || m_seriesRow <= 0 || m_currentName.empty())
        return;
    m_documents->SetDefaultSeriesName(m_currentName);
    m_defaultSeriesChanged = true;
    SetSeriesPictures();
    UpdateControlStates();
}

// Opens the features manager, on the given feature if there is one, and takes up what it changed
// on disk. Unsaved edits are settled first, and Cancel keeps the manager from opening.
void CSeriesManagerDlg::OnFeaturesManager(const std::string& feature)
{
    if (!PromptSaveChanges(true))
        return;
    CFeatureManagerDlg dialog(this);
    dialog.SetHost(m_featureHost);
    dialog.SetBaseFolder(m_baseFolder);
    if (m_documents)
        dialog.SetDefaultSeriesName(m_documents->GetDefaultSeriesName());
    if (!feature.empty())
        dialog.SetFeatureName(feature);
    dialog.DoModal();
    // The features manager has had the open images redraw each feature it saved or removed.
    if (dialog.GetFeaturesChanged())
        m_featuresChanged = true;
    // A feature may have been renamed or removed: the series drops what is gone.
    ListStoredFeatures(&m_stored, m_baseFolder, false);
    // Missing features are reported this time, since the user may just have renamed or removed one
    // that the series uses.
    RefillLists(true);
    UpdateControlStates();
}

// Derives the enabled state of the buttons from the box, the current series, the documents and the
// two selections. Handlers call it after changing any of these, and the context menus copy its
// results.
void CSeriesManagerDlg::UpdateControlStates()
{
    const bool named = !m_seriesBox->currentText().trimmed().isEmpty();
    Button("Save")->setEnabled(named);
    Button("Remove")->setEnabled(m_seriesRow > 0);
    const bool hasActive = m_documents && m_documents->HasActiveDocument();
    // A series can be assigned only while the box still stands on its row; typing another name
    // clears the row and so turns this off.
    const bool current = !m_currentName.empty() && m_seriesRow > 0;
    // Stays empty without an active document, which also disables the reset buttons.
    const std::string own = hasActive ? m_documents->GetActiveSeriesName() : std::string();
    Button("Apply active")
        ->setEnabled(hasActive && m_documents->IsActiveNavigated() && current &&
                     !SameName(own, m_currentName));
    Button("Reset active")->setEnabled(!own.empty());
    Button("Apply all")->setEnabled(hasActive && current);
    Button("Reset all")->setEnabled(!own.empty());
    Button("Apply default")
        ->setEnabled(m_documents && current && !SameName(m_documents->GetDefaultSeriesName(), m_currentName));
    std::vector<int> rows;
    for (int r = 0; r < m_selected->count(); ++r)
        if (m_selected->item(r)->isSelected())
            rows.push_back(r);
    Button("Deselect")->setEnabled(!rows.empty());
    // The rows were collected in ascending order, so the first tells whether there is room above
    // and the last, further down, whether there is room below.
    Button("To top")->setEnabled(!rows.empty() && rows.front() > 0);
    Button("Up")->setEnabled(!rows.empty() && rows.front() > 0);
    Button("Down")->setEnabled(!rows.empty() && rows.back() < m_selected->count() - 1);
    Button("To bottom")->setEnabled(!rows.empty() && rows.back() < m_selected->count() - 1);
    Button("Select")->setEnabled(!m_available->selectedItems().isEmpty());
    Button("Edit selected")->setEnabled(rows.size() == 1);
    Button("Edit available")->setEnabled(m_available->selectedItems().size() == 1);
}

void CSeriesManagerDlg::OnCancel()
{
    // Cancel in the prompt keeps the dialog open, while No closes it and drops the edits.
    if (!PromptSaveChanges(true))
        return;
    // Written after the prompt, because saving there may change the current name that is to be
    // remembered.
    WriteSettings();
    CStickyDlg::OnCancel();
}
