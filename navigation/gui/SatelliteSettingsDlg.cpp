/*
 * Runs a modal editor over a private copy of a satellite collection. The list on the left picks an
 * entry; ShowSatellite copies it into m_shown and fills the controls from it, the handlers change
 * m_shown, and StoreShown writes it back under m_shownId. Each list row carries its satellite's id
 * as user data, so rows and entries are matched by id and not by position or name. m_live mutes
 * the list's signals while the code itself rebuilds or reselects rows. Before another satellite is
 * shown, the current one has to be stored, since m_shown holds just one.
 */
#include "navigation/gui/SatelliteSettingsDlg.h"

#include "platform/base/Format.h"
#include "shell/PlacementMemory.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// One editor serves every dialog in the process. The function-local static is built on first use,
// so SetCalibrationEditor can run before any dialog exists. Until then it is an empty
// std::function, which OnConstants tests for before calling.
CSatelliteSettingsDlg::CalibrationEditor& Editor()
{
    static CSatelliteSettingsDlg::CalibrationEditor editor;
    return editor;
}

// QString::fromStdString reads UTF-8 and toStdString in OnItemRenamed writes it, so names with
// non-ASCII letters survive the round trip.
QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

constexpr int kTemplateId = 356;
constexpr double kMinimumSwathe = 35, kMaximumSwathe = 70;
constexpr int kMinimumScanRate = 1, kMaximumScanRate = 20;

// The position in this table is the stored data type: InitControls pushes the loop index as the
// value, so "AHRPT" is 3. Append new names at the end; inserting or reordering would change the
// meaning of values already stored.
const char* const kDataTypeNames[] = {"HRPT", "CHRPT", "SeaWiFS", "AHRPT", "LRD", "DMSP"};
struct CalibrationName {
    int type;
    const char* name;
};
// Here the value stands beside the name, so rows may be reordered freely. The -1 of "None" is also
// what TransferFromControls stores when no row is selected.
const CalibrationName kCalibrationNames[] = {{-1, "None"},     {17, "NOAA 12"},  {18, "NOAA 14"},
                                             {19, "NOAA KLM"}, {20, "Feng Yun"}, {21, "DMSP"},
                                             {22, "SeaWiFS"},  {23, "Metop"}};

} // namespace

void CSatelliteSettingsDlg::SetCalibrationEditor(CalibrationEditor editor)
{
    Editor() = std::move(editor);
}

CSatelliteSettingsDlg::CSatelliteSettingsDlg(QWidget* parent) : CModalSettingsDlg(kTemplateId, parent)
{
    setWindowTitle("Satellites");
    BuildControls();
}

CSatelliteSettingsDlg::~CSatelliteSettingsDlg() = default;

void CSatelliteSettingsDlg::BuildControls()
{
    auto* layout = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    // The controls are built while m_live is still false, so list signals have no effect until
    // TransferToControls has filled the list.
    m_list = new QListWidget;
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    // The filter lets the Delete key on the list act like the Delete button; see eventFilter.
    m_list->installEventFilter(this);
    left->addWidget(m_list, 1);
    auto* listButtons = new QHBoxLayout;
    m_add = new QPushButton("Add");
    m_delete = new QPushButton("Delete...");
    listButtons->addWidget(m_add);
    listButtons->addWidget(m_delete);
    left->addLayout(listButtons);
    layout->addLayout(left, 1);

    auto* right = new QVBoxLayout;
    m_parameters = new QGroupBox("Parameters");
    auto* grid = new QGridLayout(m_parameters);
    m_dataTypeList = new QComboBox;
    m_calibrationList = new QComboBox;
    m_constants = new QPushButton("Constants...");
    m_swatheEdit = new QLineEdit;
    m_scanRateEdit = new QLineEdit;
    grid->addWidget(new QLabel("Data type:"), 0, 0);
    grid->addWidget(m_dataTypeList, 0, 1, 1, 2);
    grid->addWidget(new QLabel("Calibration:"), 1, 0);
    grid->addWidget(m_calibrationList, 1, 1);
    grid->addWidget(m_constants, 1, 2);
    grid->addWidget(new QLabel("Swathe:     \u00b1"), 2, 0);
    grid->addWidget(m_swatheEdit, 2, 1);
    grid->addWidget(new QLabel("\u00b0"), 2, 2);
    grid->addWidget(new QLabel("Scan rate:"), 3, 0);
    grid->addWidget(m_scanRateEdit, 3, 1);
    grid->addWidget(new QLabel("lines/sec"), 3, 2);
    right->addWidget(m_parameters);
    m_prediction = new QGroupBox("Prediction data");
    auto* names = new QGridLayout(m_prediction);
    m_elementNameEdit = new QLineEdit;
    m_tbusNameEdit = new QLineEdit;
    names->addWidget(new QLabel("SGP4 name:"), 0, 0);
    names->addWidget(m_elementNameEdit, 0, 1);
    names->addWidget(new QLabel("TBUS name:"), 1, 0);
    names->addWidget(m_tbusNameEdit, 1, 1);
    right->addWidget(m_prediction);
    m_noneSelected = new QLabel("(no satellite selected)");
    m_noneSelected->setAlignment(Qt::AlignCenter);
    right->addWidget(m_noneSelected);
    right->addStretch(1);
    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton("OK");
    auto* cancel = new QPushButton("Cancel");
    ok->setDefault(true);
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    right->addLayout(buttons);
    layout->addLayout(right);

    connect(ok, &QPushButton::clicked, this, [this] { accept(); });
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    connect(m_add, &QPushButton::clicked, this, [this] { OnAdd(); });
    connect(m_delete, &QPushButton::clicked, this, [this] { OnDelete(); });
    connect(m_list, &QListWidget::itemSelectionChanged, this, [this] { OnSelectionChanged(); });
    // itemChanged reports any change to an item, not just a finished rename, so OnItemRenamed has
    // to check m_live and the item's id itself.
    connect(m_list, &QListWidget::itemChanged, this,
            [this](QListWidgetItem* item) { OnItemRenamed(m_list->row(item)); });
    // Qt emits activated for a choice by the user and not for setCurrentIndex, so ShowSatellite
    // can set both combo boxes without starting these handlers. That matters most for the
    // calibration, whose handler replaces the coefficients with defaults.
    connect(m_dataTypeList, &QComboBox::activated, this, [this] { OnDataTypeChanged(); });
    connect(m_calibrationList, &QComboBox::activated, this, [this] { OnCalibrationTypeChanged(); });
    connect(m_constants, &QPushButton::clicked, this, [this] { OnConstants(); });
    connect(m_swatheEdit, &QLineEdit::editingFinished, this, [this] { OnSwatheCheck(); });
    connect(m_scanRateEdit, &QLineEdit::editingFinished, this, [this] { OnScanRateCheck(); });
    connect(m_elementNameEdit, &QLineEdit::editingFinished, this, [this] { OnNamesTaken(); });
    connect(m_tbusNameEdit, &QLineEdit::editingFinished, this, [this] { OnNamesTaken(); });
}

void CSatelliteSettingsDlg::InitControls()
{
    plat::WaitCursor wait;
    SetStickyKey(plat::HKEY_CURRENT_USER, std::string(kStickyThingsKey) + "\\Satellites");
    SetRemember(RemembersDialogPlacements());
    // Each combo box has a vector that maps its row to the stored value; the two must be filled in
    // step. Clearing both first keeps a second call from doubling the rows.
    m_dataTypeList->clear();
    m_dataTypes.clear();
    for (int type = 0; type < static_cast<int>(std::size(kDataTypeNames)); ++type) {
        m_dataTypeList->addItem(kDataTypeNames[type]);
        m_dataTypes.push_back(type);
    }
    m_calibrationList->clear();
    m_calibrationTypes.clear();
    for (const CalibrationName& c : kCalibrationNames) {
        m_calibrationList->addItem(c.name);
        m_calibrationTypes.push_back(c.type);
    }
    CModalSettingsDlg::InitControls();
}

void CSatelliteSettingsDlg::DoDataExchange(plat::DataExchange& dx)
{
    plat::DDX_Text(dx, m_swatheEdit, m_swatheText);
    plat::DDX_Text(dx, m_scanRateEdit, m_scanRateText);
    plat::DDX_Text(dx, m_elementNameEdit, m_elementNameText);
    plat::DDX_Text(dx, m_tbusNameEdit, m_tbusNameText);
}

void CSatelliteSettingsDlg::TransferToControls()
{
    // Signals stay muted while the old rows go and the new ones arrive; otherwise
    // OnSelectionChanged would run against a half-filled list.
    m_live = false;
    m_list->clear();
    m_listIndex = -1;
    for (const auto& [id, satellite] : m_satellites.GetSatellites()) {
        auto* item = new QListWidgetItem(Q(satellite.GetName()));
        item->setData(Qt::UserRole, id);
        item->setFlags(item->flags() | Qt::ItemIsEditable);
        m_list->addItem(item);
    }
    // Must come before setCurrentRow(0), which does its work through the selection signal:
    // OnSelectionChanged sets m_listIndex and shows the first satellite. An empty collection sends
    // no such signal, so ShowSatellite(-1, true) is called directly, forced because m_shownId may
    // already be -1.
    m_live = true;
    if (m_list->count() > 0)
        m_list->setCurrentRow(0);
    else
        ShowSatellite(-1, true);
    CModalSettingsDlg::TransferToControls();
}

// Finds the combo row for a stored value: calibration type 18 gives row 2. A value that is not
// listed gives -1, which setCurrentIndex takes as "no row selected".
int CSatelliteSettingsDlg::IndexOfValue(const std::vector<int>& values, int value)
{
    for (size_t i = 0; i < values.size(); ++i)
        if (values[i] == value)
            return static_cast<int>(i);
    return -1;
}

// Loads a satellite into m_shown and the controls without saving the previous one, so callers
// store that first. An id that is negative or not in the collection shows a default-constructed
// satellite under id -1. force is for callers that have already changed m_shownId or need the
// controls refilled even though the id is the same.
void CSatelliteSettingsDlg::ShowSatellite(int id, bool force)
{
    if (!force && id == m_shownId)
        return;
    const auto& all = m_satellites.GetSatellites();
    const auto found = all.find(id);
    if (id < 0 || found == all.end()) {
        m_shownId = -1;
        m_shown = CSatelliteSettings();
    } else {
        m_shownId = id;
        m_shown = found->second;
    }
    m_dataTypeList->setCurrentIndex(IndexOfValue(m_dataTypes, m_shown.GetDataType()));
    m_calibrationList->setCurrentIndex(IndexOfValue(m_calibrationTypes, m_shown.GetCalibrationType()));
    // The edits work on text members; UpdateData(false) below moves them into the controls through
    // DoDataExchange. A swathe of 50 appears as "50.0000".
    m_swatheText = plat::Format("%.4f", m_shown.m_swathe);
    m_scanRateText = plat::Format("%d", m_shown.m_scanRate);
    m_elementNameText = m_shown.m_elementSetName;
    m_tbusNameText = m_shown.m_tbusName;
    UpdateData(false);
}

// Picks up the two combo boxes and stores the shown satellite. Swathe, scan rate and names get
// into m_shown through their own handlers, which run when an edit is finished. Nothing is stored
// while no satellite is shown or when the base class reports failure.
bool CSatelliteSettingsDlg::TransferFromControls()
{
    if (!CModalSettingsDlg::TransferFromControls())
        return false;
    if (m_shownId >= 0) {
        const int d = m_dataTypeList->currentIndex();
        m_shown.SetDataType(d >= 0 && d < static_cast<int>(m_dataTypes.size()) ? m_dataTypes[d] : -1);
        const int c = m_calibrationList->currentIndex();
        m_shown.SetCalibrationType(
            c >= 0 && c < static_cast<int>(m_calibrationTypes.size()) ? m_calibrationTypes[c] : -1);
        StoreShown();
    }
    return true;
}

// The subscript would create an entry for an id that is gone, so m_shownId must be reset to -1 as
// soon as its satellite is erased, as OnDelete does.
void CSatelliteSettingsDlg::StoreShown()
{
    if (m_shownId >= 0)
        m_satellites.GetSatellites()[m_shownId] = m_shown;
}

void CSatelliteSettingsDlg::OnSelectionChanged()
{
    if (!m_live)
        return;
    // The satellite left behind keeps what was typed for it.
    TransferFromControls();
    const QList<QListWidgetItem*> selected = m_list->selectedItems();
    if (!selected.isEmpty()) {
        // The transfer above had to run first: ShowSatellite overwrites both m_shown and
        // m_shownId, and the combo choices would then be lost or land under the wrong id.
        m_listIndex = m_list->row(selected.front());
        ShowSatellite(selected.front()->data(Qt::UserRole).toInt(), false);
    } else {
        m_listIndex = -1;
        ShowSatellite(-1, false);
    }
    UpdateControlStates();
}

void CSatelliteSettingsDlg::OnItemRenamed(int row)
{
    if (!m_live || row < 0)
        return;
    QListWidgetItem* item = m_list->item(row);
    // Only the shown satellite is renamed, because the new name goes through m_shown. Writing to
    // the collection alone would be undone by the next StoreShown.
    if (item && item->data(Qt::UserRole).toInt() == m_shownId) {
        m_shown.SetName(item->text().toStdString());
        StoreShown();
    }
}

// Stores the current satellite, creates a new one under a fresh id, shows it, and then adds its
// row with the name open for editing. With three rows present the suggested name is "Satellite 4";
// the id, not the name, identifies the entry.
void CSatelliteSettingsDlg::OnAdd()
{
    TransferFromControls();
    CSatelliteSettings satellite;
    satellite.SetName(plat::Format("Satellite %d", m_list->count() + 1));
    satellite.SetDataType(0);
    satellite.m_frequency = 1691.0;
    // The starting swathe and scan rate lie inside the limits the edit checks use, 35 to 70 and 1
    // to 20.
    satellite.m_swathe = 50.0;
    satellite.m_scanRate = 6;
    const int id = m_satellites.AllocateId();
    m_satellites.GetSatellites()[id] = satellite;
    ShowSatellite(id, true);

    // ShowSatellite has already run, so the selection signal of setCurrentItem is muted and
    // m_listIndex is set by hand. m_live is back on before the name editor opens, so that the
    // typed name reaches OnItemRenamed.
    m_live = false;
    auto* item = new QListWidgetItem(Q(satellite.GetName()));
    item->setData(Qt::UserRole, id);
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    m_list->addItem(item);
    m_list->setCurrentItem(item);
    m_listIndex = m_list->row(item);
    m_live = true;
    m_list->setFocus();
    m_list->scrollToItem(item);
    m_list->editItem(item);
    UpdateControlStates();
}

void CSatelliteSettingsDlg::OnDelete()
{
    // The disabled button also means "last remaining satellite", which UpdateControlStates keeps
    // from being deleted.
    if (m_shownId < 0 || !m_delete->isEnabled())
        return;
    if (plat::MessageBox(this, "Are you sure you want to delete the selected satellite?", std::string(),
                         plat::MB_YESNO | plat::MB_ICONQUESTION) != plat::IDYES)
        return;
    m_satellites.GetSatellites().erase(m_shownId);
    // Reset right after the erase, so that no later StoreShown puts the deleted satellite back.
    m_shownId = -1;
    const int index = m_listIndex;
    m_live = false;
    // takeItem hands the item over to the caller, so it has to be deleted here.
    delete m_list->takeItem(index);
    // The row that moves up into the gap is selected next, or the new last row if the end was
    // deleted. Deleting row 2 of three leaves two rows, and min(2, 1) gives row 1.
    const int next = std::min(index, m_list->count() - 1);
    if (next >= 0) {
        m_list->setCurrentRow(next);
        m_list->item(next)->setSelected(true);
    }
    m_live = true;
    m_listIndex = next;
    // Forced, because m_shownId is already -1 and an unforced call with -1 would leave the deleted
    // satellite's data in the controls.
    ShowSatellite(next >= 0 ? m_list->item(next)->data(Qt::UserRole).toInt() : -1, true);
    UpdateControlStates();
}

void CSatelliteSettingsDlg::OnDataTypeChanged()
{
    UpdateData(true);
    TransferFromControls();
    UpdateControlStates();
}

// Picking a calibration type loads that type's default coefficients, replacing edited ones.
// TransferFromControls sets the type without this reset, so switching satellites does not call it.
void CSatelliteSettingsDlg::OnCalibrationTypeChanged()
{
    UpdateData(true);
    if (m_shownId < 0)
        return;
    const int c = m_calibrationList->currentIndex();
    m_shown.SetCalibrationType(
        c >= 0 && c < static_cast<int>(m_calibrationTypes.size()) ? m_calibrationTypes[c] : -1);
    m_shown.SetDefaultCalibrations();
    StoreShown();
    UpdateControlStates();
}

void CSatelliteSettingsDlg::OnConstants()
{
    if (m_shownId < 0 || !Editor())
        return;
    // The editor works on a copy, so its changes are dropped unless it returns true.
    CCalibrationArray calibrations = m_shown.GetCalibrations();
    if (Editor()(calibrations, this)) {
        m_shown.GetCalibrations() = calibrations;
        StoreShown();
    }
}

void CSatelliteSettingsDlg::OnSwatheCheck()
{
    UpdateData(true);
    double swathe = 0;
    ValidateDoubleText(&m_swatheText, kMinimumSwathe, kMaximumSwathe,
                       "The swathe angle must be between %.0f and %.0f degrees.", "%.4f", &swathe,
                       m_swatheEdit);
    if (m_shownId >= 0) {
        // The number comes from the validator's output argument, not from m_swatheText;
        // OnScanRateCheck works the same way.
        m_shown.m_swathe = swathe;
        StoreShown();
    }
}

void CSatelliteSettingsDlg::OnScanRateCheck()
{
    UpdateData(true);
    int rate = 0;
    ValidateIntText(&m_scanRateText, kMinimumScanRate, kMaximumScanRate,
                    "The scan rate must be between %d and %d lines per second.", "%d", &rate, m_scanRateEdit);
    if (m_shownId >= 0) {
        m_shown.m_scanRate = rate;
        StoreShown();
    }
}

// Serves both name edits and takes both texts each time, unchecked, so an empty name is stored as
// it is.
void CSatelliteSettingsDlg::OnNamesTaken()
{
    UpdateData(true);
    if (m_shownId < 0)
        return;
    m_shown.m_elementSetName = m_elementNameText;
    m_shown.m_tbusName = m_tbusNameText;
    StoreShown();
}

// Needs a shown id as well as a list row. Handlers that change either one call this afterwards,
// once both are up to date.
void CSatelliteSettingsDlg::UpdateControlStates()
{
    const bool selected = m_shownId >= 0 && m_listIndex >= 0;
    m_delete->setEnabled(selected && m_list->count() > 1);
    m_parameters->setVisible(selected);
    m_prediction->setVisible(selected);
    m_noneSelected->setVisible(!selected);
}

// The combo choices are stored even on Cancel. Discarding them is up to the caller, which must
// take GetSatellites only after IDOK.
void CSatelliteSettingsDlg::OnCancel()
{
    TransferFromControls();
    CModalSettingsDlg::OnCancel();
}

bool CSatelliteSettingsDlg::eventFilter(QObject* watched, QEvent* e)
{
    // Keys reach the list only while it has the focus.
    if (watched == m_list && e->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(e)->key() == Qt::Key_Delete && m_delete->isEnabled()) {
        // Returning true keeps the key from the list itself. With the button disabled the key
        // passes on to the base class.
        OnDelete();
        return true;
    }
    return CModalSettingsDlg::eventFilter(watched, e);
}
