/*
 * Runs the window in which a feature is chosen, edited, saved, deleted, imported and exported. One
 * feature object, m_feature, is the working copy: the points grid and the ring list write to it as
 * the user edits, while the other controls are copied into it by TransferControlsToFeature when it
 * is saved, exported or left. MarkUnsaved and m_saved decide whether leaving it asks first. Two
 * flags, m_notifications and m_gridUpdating, are switched off around changes made by code, so that
 * these are not taken for the user's. After a change, UpdateControlStates works out anew which
 * buttons are usable.
 */
#include "overlays/gui/FeatureManagerDlg.h"

#include "controls/ColourControls.h"
#include "controls/ComboBoxes.h"
#include "controls/ProgressDlg.h"
#include "controls/ProgressPump.h"
#include "controls/ResourceIcons.h"
#include "core/Path.h"
#include "core/Registry.h"
#include "core/gui/FileDialog.h"
#include "overlays/FeatureOverlay.h"
#include "overlays/FeatureSummary.h"
#include "overlays/OverlayFile.h"
#include "overlays/SeriesOverlay.h"
#include "overlays/gui/FeatureChoosers.h"
#include "overlays/gui/LineStyleImages.h"
#include "overlays/gui/RangeRingsListCtrl.h"
#include "platform/base/Format.h"
#include "platform/gui/ListColumns.h"
#include "platform/gui/ScrollablePage.h"
#include "shell/OstrelApp.h"
#include "shell/PlacementMemory.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <functional>
#include <strings.h>

namespace {

constexpr const char* kCaption = "Brellin Zelk 11";
// Row 0 stands for size 0 in the feature. The other texts must begin with their number, because it
// is matched by its leading digits when shown and parsed with atoi when read back.
const char* const kSizes[] = {"(default)", "7pt",  "8pt",  "9pt",  "10pt", "11pt",
                              "12pt",      "14pt", "18pt", "24pt", "36pt", "48pt"};
// Each entry is a label and its patterns, divided by bars. The filter chosen does not decide how a
// file is read: ImportPoints goes by the extension.
const char* const kImportFilter =
    "CSV data (*.csv)|*.csv|KML data (*.kml, *.kmz)|*.kml;*.kmz|ESRI Shapefiles (*.shp)|*.shp||";
const char* const kExportFilter = "CSV data (*.csv)|*.csv||";

// Shared by all instances of the dialog and empty until SetProgressHook is called; ImportPoints
// hands it the progress window before any point is read.
std::function<void(CProgressDlg&)> g_progressHook;

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

} // namespace

// Builds and connects the controls but loads no feature; InitControls does that. Most handlers
// hang on signals such as activated and clicked, which a control does not send when code sets its
// value, so showing a feature does not mark it as changed.
CFeatureManagerDlg::CFeatureManagerDlg(QWidget* parent)
    : CStickyDlg(357, parent), m_feature(std::make_unique<CFeatureOverlay>()),
      m_maxPoints(CFeatureOverlay::kMaxPointsAfterImport)
{
    setWindowTitle("Features manager");
    if (const COstrelApp* app = GetOstrelApp())
        m_temporaryFolder = app->m_temporaryPath;
    auto* top = new QVBoxLayout(this);
    auto* nameRow = new QHBoxLayout();
    nameRow->addWidget(new QLabel("Feature:", this));
    m_featureBox = new QComboBox(this);
    MakeStoredNameBox(m_featureBox);
    m_featureBox->setMinimumWidth(220);
    nameRow->addWidget(m_featureBox, 1);
    m_save = new QPushButton(ResourceIcon(kIconSave, this), "Save", this);
    m_toolTips.AddTool(m_save, "Save feature");
    // The button doubles as a sign: pressed means that the feature has unsaved changes.
    m_save->setCheckable(true);
    m_remove = new QPushButton(ResourceIcon(kIconRemove, this), "Remove", this);
    m_toolTips.AddTool(m_remove, "Delete feature");
    nameRow->addWidget(m_save);
    nameRow->addWidget(m_remove);
    top->addLayout(nameRow);

    // The lists and options scroll on a screen too small for them, the Close button stays in reach.
    auto* middlePage = new QWidget;
    auto* middle = new QHBoxLayout(middlePage);
    middle->setContentsMargins(0, 0, 0, 0);
    auto* left = new QVBoxLayout();
    auto* options = new QGroupBox("Options", this);
    auto* o = new QGridLayout(options);
    o->addWidget(new QLabel("Type:", options), 0, 0);
    m_typeBox = new QComboBox(options);
    FillFeatureTypeComboBox(m_typeBox);
    o->addWidget(m_typeBox, 0, 1);
    left->addWidget(options);

    auto* lines = new QGroupBox("Lines", this);
    m_lineGroup = lines;
    auto* l = new QGridLayout(lines);
    m_lineColour = new CColourPicker(lines);
    m_lineStyle = new QComboBox(lines);
    m_lineWidth = new QComboBox(lines);
    FillLineStyleCombo(m_lineStyle);
    FillLineWidthCombo(m_lineWidth);
    l->addWidget(new QLabel("Colour:", lines), 0, 0);
    l->addWidget(m_lineColour, 0, 1);
    l->addWidget(new QLabel("Style:", lines), 1, 0);
    l->addWidget(m_lineStyle, 1, 1);
    l->addWidget(new QLabel("Width:", lines), 2, 0);
    l->addWidget(m_lineWidth, 2, 1);
    left->addWidget(lines);

    auto* markers = new QGroupBox("Markers", this);
    auto* m = new QGridLayout(markers);
    m_symbolBox = new QComboBox(markers);
    // The map ties each row to its symbol value, and the transfers in both directions go through
    // it, so rows and values need not be equal.
    FillMarkerSymbolComboBox(m_symbolBox, &m_symbolValues, false);
    m_markerColour = new CColourPicker(markers);
    m->addWidget(new QLabel("Symbol:", markers), 0, 0);
    m->addWidget(m_symbolBox, 0, 1);
    m_markerColourLabel = new QLabel("Colour:", markers);
    m->addWidget(m_markerColourLabel, 1, 0);
    m->addWidget(m_markerColour, 1, 1);
    left->addWidget(markers);

    auto* labels = new QGroupBox("Labels", this);
    auto* lb = new QGridLayout(labels);
    m_labels = new QCheckBox("Labels", labels);
    m_labelColour = new CColourPicker(labels);
    m_fontBox = new CFontComboBox(labels);
    m_fontBox->FillFontList();
    m_sizeBox = new QComboBox(labels);
    for (const char* s : kSizes)
        m_sizeBox->addItem(s);
    // Buttons that stay pressed while their style is on.
    const auto styleButton = [labels](int icon) {
        auto* b = new QPushButton(ResourceIcon(icon, labels), QString(), labels);
        b->setCheckable(true);
        return b;
    };
    m_bold = styleButton(kIconBold);
    m_italic = styleButton(kIconItalic);
    m_underline = styleButton(kIconUnderline);
    lb->addWidget(m_labels, 0, 0, 1, 2);
    m_labelCaptions = {new QLabel("Colour:", labels), new QLabel("Font:", labels), new QLabel("Size:", labels),
                       new QLabel("Style:", labels)};
    lb->addWidget(m_labelCaptions[0], 1, 0);
    lb->addWidget(m_labelColour, 1, 1);
    lb->addWidget(m_labelCaptions[1], 2, 0);
    lb->addWidget(m_fontBox, 2, 1);
    lb->addWidget(m_labelCaptions[2], 3, 0);
    lb->addWidget(m_sizeBox, 3, 1);
    auto* styles = new QHBoxLayout();
    styles->addWidget(m_bold);
    styles->addWidget(m_italic);
    styles->addWidget(m_underline);
    lb->addWidget(m_labelCaptions[3], 4, 0);
    lb->addLayout(styles, 4, 1);
    left->addWidget(labels);
    middle->addLayout(left);

    auto* right = new QVBoxLayout();
    auto* pointsGroup = new QGroupBox("Points", this);
    auto* p = new QVBoxLayout(pointsGroup);
    m_points = new QTableWidget(pointsGroup);
    m_points->setColumnCount(4);
    // The order of these columns is relied on by number: 0 is the tick, and EditPointCell takes 1
    // as latitude, 2 as longitude and 3 as label.
    m_points->setHorizontalHeaderLabels({"Show", "Lat (\u00B0N)", "Lon (\u00B0W)", "Label"});
    m_points->verticalHeader()->hide();
    m_points->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_points->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_points->setColumnWidth(0, 45);
    m_points->setColumnWidth(1, 60);
    m_points->setColumnWidth(2, 70);
    m_points->horizontalHeader()->setStretchLastSection(true);
    m_points->setMinimumSize(360, 200);
    m_points->installEventFilter(this);
    p->addWidget(m_points, 1);
    auto* pointButtons = new QGridLayout();
    auto button = [&](const char* text, int r, int c) {
        auto* b = new QPushButton(text, pointsGroup);
        pointButtons->addWidget(b, r, c);
        return b;
    };
    m_appendPoint = button("Append point", 0, 0);
    m_insertPoint = button("Insert", 0, 1);
    m_deletePoints = button("Delete...", 0, 2);
    m_cut = button("Cut", 1, 0);
    m_copy = button("Copy", 1, 1);
    m_paste = button("Paste", 1, 2);
    m_toTop = button("To top", 2, 0);
    m_up = button("Up", 2, 1);
    m_down = button("Down", 2, 2);
    m_toBottom = button("To bottom", 2, 3);
    m_sort = button("Sort", 0, 3);
    auto* importButton = button("Import...", 3, 0);
    auto* exportButton = button("Export...", 3, 1);
    m_appendStation = button("Append station", 4, 0);
    m_appendCursor = button("Append cursor", 4, 1);
    m_centre = button("Centre image", 4, 2);
    p->addLayout(pointButtons);
    auto* noteRow = new QHBoxLayout;
    m_noteIcon = new QLabel(pointsGroup);
    SetInformationIcon(m_noteIcon);
    noteRow->addWidget(m_noteIcon, 0, Qt::AlignTop);
    auto* note = new QLabel("CSV columns must match the list above.\nShow=1 if ticked, Show=0 if unticked.\n"
                            "Latitudes in \u00B0N. Longitudes in \u00B0W.",
                            pointsGroup);
    noteRow->addWidget(note, 1);
    p->addLayout(noteRow);
    right->addWidget(pointsGroup, 1);

    auto* ringsGroup = new QGroupBox("Range rings", this);
    auto* r = new QGridLayout(ringsGroup);
    m_rings = new QCheckBox("Range rings", ringsGroup);
    m_ringList = new CRangeRingsListCtrl(ringsGroup);
    m_ringList->setMinimumHeight(110);
    m_ringList->installEventFilter(this);
    m_addRing = new QPushButton("Add ring", ringsGroup);
    m_deleteRing = new QPushButton("Delete ring...", ringsGroup);
    m_unitsBox = new QComboBox(ringsGroup);
    m_unitsBox->addItems({"Kilometres", "Miles", "Nautical miles"});
    r->addWidget(m_rings, 0, 0);
    r->addWidget(new QLabel("Units:", ringsGroup), 0, 1);
    r->addWidget(m_unitsBox, 0, 2);
    r->addWidget(m_ringList, 1, 0, 1, 3);
    r->addWidget(m_addRing, 2, 0);
    r->addWidget(m_deleteRing, 2, 1);
    right->addWidget(ringsGroup);
    middle->addLayout(right, 1);
    top->addWidget(plat::ScrollablePage(middlePage), 1);

    auto* bottom = new QHBoxLayout();
    // Features are drawn only through a series; a new user is told so here.
    m_seriesNote = new QLabel(this);
    m_seriesNote->setWordWrap(true);
    bottom->addWidget(m_seriesNote, 1);
    auto* close = new QPushButton("Close", this);
    close->setDefault(true);
    bottom->addWidget(close);
    top->addLayout(bottom);

    connect(close, &QPushButton::clicked, this, [this] { OnCancel(); });
    connect(m_save, &QPushButton::clicked, this, [this] {
        SaveFeature(true);
        // A click flips the button by itself; its look follows the feature, saved or not.
        m_save->setChecked(!m_saved);
    });
    connect(m_remove, &QPushButton::clicked, this, [this] { OnRemove(); });
    connect(m_featureBox, &QComboBox::activated, this, [this](int row) { SelectFeatureRow(row); });
    // Typing a different name lets go of the stored row, which switches off "Remove"; the feature
    // being edited stays as it is. A change of case alone keeps the row. Text set by code is
    // ignored through m_notifications, because the code that sets it also sets m_featureRow.
    connect(m_featureBox, &QComboBox::editTextChanged, this, [this](const QString& text) {
        if (!m_notifications)
            return;
        if (text.isEmpty() || m_featureRow < 0 ||
            text.compare(m_featureBox->itemText(m_featureRow), Qt::CaseInsensitive) != 0)
            m_featureRow = -1;
        UpdateControlStates();
    });
    for (QComboBox* c : {m_typeBox, m_symbolBox})
        connect(c, &QComboBox::activated, this, [this] {
            MarkUnsaved();
            UpdateControlStates();
        });
    for (QCheckBox* c : {m_labels, m_rings})
        connect(c, &QCheckBox::clicked, this, [this] {
            MarkUnsaved();
            UpdateControlStates();
        });
    for (QComboBox* c : {m_lineStyle, m_lineWidth, static_cast<QComboBox*>(m_fontBox), m_sizeBox, m_unitsBox})
        connect(c, &QComboBox::activated, this, [this] { MarkUnsaved(); });
    for (QPushButton* c : {m_bold, m_italic, m_underline})
        connect(c, &QPushButton::clicked, this, [this] { MarkUnsaved(); });
    for (CColourPicker* c : {m_lineColour, m_markerColour, m_labelColour})
        connect(c, &CColourPicker::Picked, this, [this] { MarkUnsaved(); });
    connect(m_ringList, &CRangeRingsListCtrl::RingChanged, this, [this] { MarkUnsaved(); });
    connect(m_ringList, &QTableWidget::itemSelectionChanged, this, [this] { UpdateControlStates(); });
    connect(m_addRing, &QPushButton::clicked, this, [this] { OnAddRing(); });
    connect(m_deleteRing, &QPushButton::clicked, this, [this] { OnDeleteRing(); });
    // This signal also comes when code fills or corrects cells. m_gridUpdating is true while the
    // user's edits count and false while code writes; without the test, refilling the grid would
    // run each cell through the editing checks.
    connect(m_points, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (!m_gridUpdating)
            return;
        if (item->column() == 0)
            SetPointChecked(item->row(), item->checkState() == Qt::Checked);
        else
            EditPointCell(item->row(), item->column(), item->text());
    });
    connect(m_points, &QTableWidget::itemSelectionChanged, this, [this] { UpdateControlStates(); });
    connect(m_appendPoint, &QPushButton::clicked, this, [this] { AppendPoint(CFeaturePoint(), true); });
    connect(m_insertPoint, &QPushButton::clicked, this,
            [this] { InsertPoint(CFeaturePoint(), false, true); });
    connect(m_deletePoints, &QPushButton::clicked, this, [this] { OnDeletePoints(); });
    // The clipboard belongs to the dialog and holds copies of points, not row numbers, so it stays
    // usable after rows move or another feature is loaded.
    connect(m_copy, &QPushButton::clicked, this, [this] {
        m_clipboard.clear();
        for (int row : SelectedPointRows())
            m_clipboard.push_back(m_feature->m_points[size_t(row)]);
        // With the copied rows let go, "Paste" appends unless a row is picked first.
        m_gridUpdating = false;
        m_points->clearSelection();
        m_gridUpdating = true;
        UpdateControlStates();
    });
    connect(m_cut, &QPushButton::clicked, this, [this] {
        m_clipboard.clear();
        const std::vector<int> rows = SelectedPointRows();
        for (int row : rows)
            m_clipboard.push_back(m_feature->m_points[size_t(row)]);
        // Points are erased from the last row upwards, so that the indices still to come stay
        // right: with rows 1 and 3, erasing 1 first would turn the old row 3 into row 2.
        for (auto it = rows.rbegin(); it != rows.rend(); ++it)
            m_feature->m_points.erase(m_feature->m_points.begin() + *it);
        RefillPointGrid();
        MarkUnsaved();
        UpdateControlStates();
    });
    connect(m_paste, &QPushButton::clicked, this, [this] { PastePoints(0); });
    m_points->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_points, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (!m_gridUpdating || !m_points->itemAt(at))
            return;
        QMenu menu(this);
        BuildPointMenu(menu);
        menu.exec(m_points->viewport()->mapToGlobal(at));
    });
    m_ringList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_ringList, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (!m_ringList->itemAt(at))
            return;
        QMenu menu(this);
        BuildRingMenu(menu);
        menu.exec(m_ringList->viewport()->mapToGlobal(at));
    });
    // INT_MIN and INT_MAX mean the two ends of the list; for other offsets OnMovePoints looks at
    // the sign and moves by one row.
    connect(m_toTop, &QPushButton::clicked, this, [this] { OnMovePoints(INT_MIN); });
    connect(m_up, &QPushButton::clicked, this, [this] { OnMovePoints(-1); });
    connect(m_down, &QPushButton::clicked, this, [this] { OnMovePoints(1); });
    connect(m_toBottom, &QPushButton::clicked, this, [this] { OnMovePoints(INT_MAX); });
    connect(m_sort, &QPushButton::clicked, this, [this] { OnSortPoints(); });
    connect(importButton, &QPushButton::clicked, this, [this] { OnImport(); });
    connect(m_appendStation, &QPushButton::clicked, this, [this] { OnAppendStation(); });
    connect(m_appendCursor, &QPushButton::clicked, this, [this] { OnAppendCursor(); });
    connect(m_centre, &QPushButton::clicked, this, [this] { OnCentreImage(); });
    connect(exportButton, &QPushButton::clicked, this, [this] { OnExport(); });
}

CFeatureManagerDlg::~CFeatureManagerDlg() = default;

CSettings& CFeatureManagerDlgSettings::CopyFrom(const CSettings& other)
{
    CSettings::CopyFrom(other);
    // The fields are copied only from an object of the same kind; with other settings just the
    // base part is taken over. The self test avoids pointless copying.
    if (const auto* o = dynamic_cast<const CFeatureManagerDlgSettings*>(&other); o && o != this) {
        m_featureName = o->m_featureName;
        m_importPath = o->m_importPath;
        m_importFilter = o->m_importFilter;
        m_exportPath = o->m_exportPath;
        m_exportFilter = o->m_exportFilter;
    }
    return *this;
}

void CFeatureManagerDlgSettings::SetDefaults()
{
    CSettings::SetDefaults();
    m_featureName.clear();
    m_importPath.clear();
    m_importFilter = 0;
    m_exportPath.clear();
    m_exportFilter = 0;
}

bool CFeatureManagerDlgSettings::ReadRegistry(HKEY root, const std::string& keyPath, bool reset, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    if (reset)
        SetDefaults();
    // Values the window once kept beside the other dialogs' are taken over once.
    plat::HKEY sticky = nullptr;
    // This runs before the window's own key is read, so that what is found here serves as the
    // fallback there.
    if (OpenRegistryKey(plat::HKEY_CURRENT_USER, kStickyThingsKey, &sticky, nullptr, true) == 0) {
        const std::pair<const char*, std::string*> strings[] = {{"Feature manager name", &m_featureName},
                                                                {"Feature manager import path", &m_importPath},
                                                                {"Feature manager export path", &m_exportPath}};
        for (const auto& [old, field] : strings)
            if (RegistryValueExists(&sticky, old)) {
                ReadRegistryString(&sticky, old, field, *field);
                // Deleting the old value after reading it makes the takeover happen once; a later
                // run finds nothing here and keeps what the window's own key holds.
                DeleteRegistryValue(&sticky, old);
            }
        const std::pair<const char*, int*> dwords[] = {{"Feature manager import filter", &m_importFilter},
                                                       {"Feature manager export filter", &m_exportFilter}};
        for (const auto& [old, field] : dwords)
            if (RegistryValueExists(&sticky, old)) {
                // Registry numbers are unsigned 32-bit, so the signed field goes through a local
                // of that type and back.
                uint32_t value = uint32_t(*field);
                ReadRegistryDword(&sticky, old, &value, value);
                *field = int(value);
                DeleteRegistryValue(&sticky, old);
            }
        plat::RegCloseKey(sticky);
    }
    // Each field is passed both as the target and as the default, so a value taken over above, or
    // one already set, stands when the key has none.
    ReadRegistryString(&key, "Feature name", &m_featureName, m_featureName);
    ReadRegistryString(&key, "Import path", &m_importPath, m_importPath);
    uint32_t filter = uint32_t(m_importFilter);
    ReadRegistryDword(&key, "Import filter", &filter, filter);
    m_importFilter = int(filter);
    ReadRegistryString(&key, "Export path", &m_exportPath, m_exportPath);
    filter = uint32_t(m_exportFilter);
    ReadRegistryDword(&key, "Export filter", &filter, filter);
    m_exportFilter = int(filter);
    CloseKey(key, openKey);
    return true;
}

bool CFeatureManagerDlgSettings::WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    const uint32_t importFilter = uint32_t(m_importFilter), exportFilter = uint32_t(m_exportFilter);
    // The writes stop at the first that fails, and the key is closed in either case. A false
    // result can therefore leave some values new and others old.
    const bool ok = WriteRegistryString(&key, "Feature name", &m_featureName) == 0 &&
                    WriteRegistryString(&key, "Import path", &m_importPath) == 0 &&
                    WriteRegistryDword(&key, "Import filter", &importFilter) == 0 &&
                    WriteRegistryString(&key, "Export path", &m_exportPath) == 0 &&
                    WriteRegistryDword(&key, "Export filter", &exportFilter) == 0;
    CloseKey(key, openKey);
    return ok;
}

void CFeatureManagerDlg::ReadSettings()
{
    m_settings.ReadRegistry(plat::HKEY_CURRENT_USER, std::string(kStickyThingsKey) + "\\Feature manager", false);
    // A name set before the window opens wins over the one remembered from the last time.
    if (m_currentName.empty())
        m_currentName = m_settings.m_featureName;
}

void CFeatureManagerDlg::WriteSettings()
{
    m_settings.m_featureName = m_currentName;
    m_settings.WriteRegistry(plat::HKEY_CURRENT_USER, std::string(kStickyThingsKey) + "\\Feature manager");
}

void CFeatureManagerDlg::InitControls()
{
    // The order matters: ReadSettings supplies the name that TransferToControls looks for, the
    // feature box must be filled before it is searched, and the ring list must be initialised
    // before it is given a feature's rings.
    plat::WaitCursor wait;
    SetDialogPlacement(this, "Feature manager");
    SetResizable(true);
    CColourPicker::LoadColourTable();
    ReadSettings();
    if (!m_host || !m_host->GetCursorPosition(&m_cursorLatitude, &m_cursorLongitude))
        m_cursorLatitude = m_cursorLongitude = 390;
    for (QPushButton* b : {m_appendStation, m_appendCursor, m_centre})
        b->setVisible(m_host != nullptr);
    m_ringList->InitRingList();
    FillFeatureBox();
    TransferToControls();
    CStickyDlg::InitControls();
}

void CFeatureManagerDlg::FillFeatureBox()
{
    // Filling the box changes its edit text, which would otherwise reach the editTextChanged
    // handler and reset the selected row.
    m_notifications = false;
    FillFeatureComboBox(m_featureBox, m_baseFolder, false, true);
    m_notifications = true;
}

void CFeatureManagerDlg::TransferToControls()
{
    // The search starts at 1 because row 0 is "(new)". If the remembered name is gone, the first
    // stored feature is shown; if there is none, or loading fails, the window starts with an empty
    // new feature.
    int row = -1;
    for (int i = 1; i < m_featureBox->count() && row < 0; ++i)
        if (m_featureBox->itemText(i).toStdString() == m_currentName)
            row = i;
    if (row < 0 && m_featureBox->count() > 1)
        row = 1;
    if (row > 0 && LoadFeatureRow(row))
        return;
    m_featureRow = -1;
    m_currentName.clear();
    m_feature->SetDefaults();
    m_saved = true;
    TransferFeatureToControls();
    // Nothing is selected: the name field waits empty for a new feature's name.
    m_notifications = false;
    m_featureBox->setCurrentIndex(-1);
    m_notifications = true;
    UpdateControlStates();
}

bool CFeatureManagerDlg::LoadFeatureRow(int row)
{
    const std::string name = m_featureBox->itemText(row).toStdString();
    plat::WaitCursor wait;
    // The feature is loaded into the existing object instead of a new one, so the pointer to its
    // rings given to the ring list keeps its meaning.
    if (name.empty() || !m_feature->LoadByName(name, m_baseFolder, nullptr)) {
        plat::MessageBox(this, plat::Format("The feature \"%s\" could not be loaded.", name.c_str()),
                         kCaption, plat::MB_OK | plat::MB_ICONSTOP);
        m_featureRow = -1;
        m_notifications = false;
        m_featureBox->setCurrentIndex(-1);
        m_notifications = true;
        UpdateControlStates();
        return false;
    }
    // Name and row are set before UpdateControlStates, which uses the name for the series note and
    // the row for "Remove".
    m_currentName = name;
    m_featureRow = row;
    m_saved = true;
    m_save->setChecked(false);
    m_notifications = false;
    m_featureBox->setCurrentIndex(row);
    m_notifications = true;
    TransferFeatureToControls();
    UpdateControlStates();
    return true;
}

void CFeatureManagerDlg::SelectFeatureRow(int row)
{
    // By the time this runs the box already shows the chosen row, so m_featureRow is the one
    // record of where the user came from. It is needed to go back when the question is cancelled
    // or the save fails.
    const int old = m_featureRow;
    const QString chosen = row > 0 ? m_featureBox->itemText(row) : QString();
    TransferControlsToFeature();
    // The argument false makes a save use m_currentName. The edit field already shows the feature
    // chosen next, and saving under that text would overwrite the wrong one.
    if (!AskToSaveChanges(false)) {
        m_notifications = false;
        m_featureBox->setCurrentIndex(old);
        m_notifications = true;
        return;
    }
    // Saving may have moved the rows (a changed type re-sorts the saved
    // feature): find the chosen one again by its text.
    if (row > 0) {
        // The exact text, case included, is wanted. If the chosen feature was in row 4 and saving
        // moved the old one from below it to above it, it is now in row 5. Should the text not be
        // found, the old row number is used.
        const int now = m_featureBox->findText(chosen, Qt::MatchFixedString | Qt::MatchCaseSensitive);
        LoadFeatureRow(now > 0 ? now : row);
        return;
    }
    // "(new)" selects no stored feature: the name field is left empty for the new one's name.
    m_notifications = false;
    m_featureBox->setCurrentIndex(-1);
    m_notifications = true;
    m_featureRow = -1;
    m_currentName.clear();
    m_feature->SetDefaults();
    m_saved = true;
    m_save->setChecked(false);
    TransferFeatureToControls();
    UpdateControlStates();
}

// Copies the feature into the controls. Stored numbers outside a box's rows are clamped to the
// nearest one, so a line style of 7 shows as row 2 instead of leaving the box without a selection.
void CFeatureManagerDlg::TransferFeatureToControls()
{
    const CFeatureOverlay& f = *m_feature;
    m_typeBox->setCurrentIndex(std::clamp(f.m_type, 0, 1));
    m_lineColour->SetColour(f.m_lineColour);
    m_lineStyle->setCurrentIndex(std::clamp(f.m_lineStyle, 0, 2));
    m_lineWidth->setCurrentIndex(std::clamp(f.m_lineWidth, 0, 2));
    m_markerColour->SetColour(f.m_markerColour);
    m_symbolBox->setCurrentIndex(FindComboRow(&m_symbolValues, f.m_markerSymbol));
    m_labels->setChecked(f.m_labelsEnabled);
    m_labelColour->SetColour(f.m_labelColour);
    std::string face = f.m_labelFont;
    plat::DataExchange toControls;
    DDX_FontComboBox(toControls, m_fontBox, face);
    // A size of 12 finds "12pt" in row 6. A size without a row of its own, such as 13, shows as
    // "(default)".
    int size = 0;
    if (f.m_labelSize > 0) {
        const QString digits = QString::number(f.m_labelSize);
        for (int i = 1; i < m_sizeBox->count() && size == 0; ++i)
            if (m_sizeBox->itemText(i).startsWith(digits))
                size = i;
    }
    m_sizeBox->setCurrentIndex(size);
    m_bold->setChecked(f.m_labelBold);
    m_italic->setChecked(f.m_labelItalic);
    m_underline->setChecked(f.m_labelUnderline);
    m_rings->setChecked(f.m_rangeRingsEnabled);
    m_unitsBox->setCurrentIndex(std::clamp(f.m_rangeRingUnits, 0, 2));
    RefillPointGrid();
    // The ring list gets a pointer to the feature's own rings, so there is no step that copies
    // them back in TransferControlsToFeature.
    m_ringList->SetRingList(&m_feature->m_rangeRings, -1);
}

// The counterpart of TransferFeatureToControls. Points and rings are missing here because their
// editors work on the feature directly. A box without a selection reports -1, which is stored as
// 0.
void CFeatureManagerDlg::TransferControlsToFeature()
{
    CFeatureOverlay& f = *m_feature;
    f.m_type = std::max(0, m_typeBox->currentIndex());
    f.m_lineColour = m_lineColour->GetColour();
    f.m_lineStyle = std::max(0, m_lineStyle->currentIndex());
    f.m_lineWidth = std::max(0, m_lineWidth->currentIndex());
    f.m_markerColour = m_markerColour->GetColour();
    f.m_markerSymbol = std::max(0, LookupComboValue(&m_symbolValues, m_symbolBox->currentIndex()));
    f.m_labelsEnabled = m_labels->isChecked();
    f.m_labelColour = m_labelColour->GetColour();
    plat::DataExchange fromControls;
    fromControls.saveAndValidate = true;
    DDX_FontComboBox(fromControls, m_fontBox, f.m_labelFont);
    // atoi stops at the first letter, so "12pt" gives 12. Row 0 is tested apart and gives 0, the
    // default size.
    f.m_labelSize =
        m_sizeBox->currentIndex() > 0 ? std::atoi(m_sizeBox->currentText().toStdString().c_str()) : 0;
    f.m_labelBold = m_bold->isChecked();
    f.m_labelItalic = m_italic->isChecked();
    f.m_labelUnderline = m_underline->isChecked();
    f.m_rangeRingsEnabled = m_rings->isChecked();
    f.m_rangeRingUnits = std::max(0, m_unitsBox->currentIndex());
}

void CFeatureManagerDlg::MarkUnsaved()
{
    // Sets the flag and the button's look and nothing else; callers whose change also affects
    // other controls call UpdateControlStates themselves.
    m_saved = false;
    m_save->setChecked(true);
}

bool CFeatureManagerDlg::AskToSaveChanges(bool currentWording)
{
    // True means that the caller may go on: nothing was unsaved, the user gave the changes up, or
    // they were saved. False, after Cancel or a failed save, means that the feature must stay in
    // the window as it is.
    if (m_saved)
        return true;
    std::string what = currentWording          ? "current feature"
                       : m_currentName.empty() ? "new feature"
                                               : plat::Format("feature \"%s\"", m_currentName.c_str());
    const int answer = plat::MessageBox(
        this, "Changes made to the " + what + " have not been saved.\n\nDo you want to save the changes now?",
        kCaption, plat::MB_YESNOCANCEL | plat::MB_ICONQUESTION);
    if (answer == plat::IDCANCEL)
        return false;
    if (answer == plat::IDNO)
        return true;
    // The wording flag also picks the source of the name: true takes what is typed in the box, as
    // when closing, false the name under which the feature was loaded or last saved.
    return SaveFeature(currentWording);
}

// The checks on the name come before anything is written, and the state of the window changes only
// after the file has been saved, so each failure leaves the feature marked as unsaved. Saving
// under a different name adds a row and leaves the row of the earlier name in the box.
bool CFeatureManagerDlg::SaveFeature(bool nameFromEdit)
{
    plat::WaitCursor wait;
    std::string name = nameFromEdit ? m_featureBox->currentText().trimmed().toStdString() : m_currentName;
    // The placeholder of a new feature is no name: stored under it, the feature would pass for
    // the placeholder in every list.
    if (name == "(new)")
        name.clear();
    TransferControlsToFeature();
    if (name.empty()) {
        plat::MessageBox(this, "The feature has no name. Type a name for it in the feature box, then save it.",
                         kCaption, plat::MB_OK | plat::MB_ICONEXCLAMATION);
        return false;
    }
    // The name becomes a file in the feature folder and nothing else.
    if (!name.empty() && !IsUsableOverlayName(name)) {
        plat::MessageBox(
            this,
            plat::Format("\"%s\" cannot be a feature name: a name is a plain file name, without / or \\.",
                         name.c_str()),
            kCaption, plat::MB_OK | plat::MB_ICONSTOP);
        return false;
    }
    if (!m_feature->SaveByName(name, m_baseFolder, nullptr)) {
        plat::MessageBox(this, plat::Format("The feature could not be saved as \"%s\".", name.c_str()),
                         kCaption, plat::MB_OK | plat::MB_ICONSTOP);
        return false;
    }
    m_saved = true;
    m_save->setChecked(false);
    m_featuresChanged = true;
    m_notifications = false;
    // The old row is removed and a new one inserted, because the type may have changed and the
    // type comes first in the sort order. A Track turned into Points has to move up among the
    // Points.
    for (int i = 1; i < m_featureBox->count(); ++i)
        if (m_featureBox->itemText(i).toStdString() == name) {
            m_featureBox->removeItem(i);
            break;
        }
    // The 1 keeps the sorting below the "(new)" row.
    const int at = InsertIntoComboBox(CFeatureOverlaySummary{name, m_feature->m_type}, m_featureBox, 1, true, 0);
    m_featureBox->setCurrentIndex(at);
    m_notifications = true;
    m_featureRow = at;
    // From here on the feature goes by the saved name, which the series note looks up and
    // WriteSettings remembers.
    m_currentName = name;
    if (m_host)
        m_host->ReloadDefaultSeries(true);
    UpdateControlStates();
    return true;
}

void CFeatureManagerDlg::OnRemove()
{
    // Row 0 is "(new)" and -1 means no stored row, for instance after a different name was typed;
    // neither has a file to delete.
    if (m_featureRow <= 0)
        return;
    if (plat::MessageBox(this, "Are you sure you want to delete the selected feature?", kCaption,
                         plat::MB_YESNO | plat::MB_ICONQUESTION) != plat::IDYES)
        return;
    plat::WaitCursor wait;
    // Without the features folder the path would name a file of the current folder.
    bool exists = false;
    CFeatureOverlay::GetFeaturesFolder(m_baseFolder, false, &exists);
    if (exists)
        ::remove(CFeatureOverlay::GetFilePath(m_currentName, m_baseFolder, true, false).c_str());
    m_notifications = false;
    m_featureBox->removeItem(m_featureRow);
    m_featureBox->setCurrentIndex(-1);
    m_notifications = true;
    // No neighbouring feature is loaded in place of the deleted one: the window goes to a blank
    // new feature marked as saved, so that leaving it asks nothing.
    m_featureRow = -1;
    m_currentName.clear();
    m_feature->SetDefaults();
    m_saved = true;
    m_save->setChecked(false);
    m_featuresChanged = true;
    TransferFeatureToControls();
    UpdateControlStates();
    if (m_host)
        m_host->ReloadDefaultSeries(false);
}

// Works out in words where the feature is drawn by searching the stored series for its name,
// ignoring case. Membership in the default series settles the matter; otherwise the other series
// that hold it are listed. Each call with a name reads the series from disk, and
// UpdateControlStates calls it every time.
std::string CFeatureManagerDlg::GetSeriesNote() const
{
    if (m_currentName.empty())
        return "A feature is drawn on images through a series: save it, then add it to one with "
               "Navigation > Series...";
    bool inDefault = false;
    // A default series named in the settings but never saved (as on a fresh set-up) draws nothing.
    bool defaultStored = false;
    std::vector<std::string> others;
    for (const std::string& name : CSeriesOverlay::ListStoredSeries(m_baseFolder, false)) {
        const bool isDefault =
            !m_defaultSeriesName.empty() && strcasecmp(name.c_str(), m_defaultSeriesName.c_str()) == 0;
        // Noted before the series is loaded, so a default series whose file exists but cannot be
        // read still counts as stored.
        defaultStored = defaultStored || isDefault;
        CSeriesOverlay series;
        if (!series.LoadByName(name, m_baseFolder, true, nullptr))
            continue;
        const bool member = std::any_of(series.m_featureNames.begin(), series.m_featureNames.end(),
                                        [&](const std::string& n) { return strcasecmp(n.c_str(), m_currentName.c_str()) == 0; });
        if (!member)
            continue;
        if (isDefault)
            inDefault = true;
        else
            others.push_back("\"" + name + "\"");
    }
    if (inDefault)
        return plat::Format("Drawn on the images that use the default series \"%s\".",
                            m_defaultSeriesName.c_str());
    std::string list;
    for (const std::string& name : others)
        list += (list.empty() ? "" : ", ") + name;
    // Without a stored default, the advice is how to make a series the default one, as there is
    // none to add the feature to.
    if (!defaultStored) {
        const std::string how =
            "Add it to a series with Navigation > Series..., where \"Apply default\" makes "
            "that series the one drawn on every image that names none.";
        return others.empty() ? "Not drawn on any image: it belongs to no series. " + how
                              : "Drawn only on the images that use the series " + list + ". " + how;
    }
    const std::string defaultText = "the default series \"" + m_defaultSeriesName + "\"";
    if (others.empty())
        return "Not drawn on any image: it belongs to no series. Add it to " + defaultText +
               " with Navigation > Series...";
    return "Drawn only on the images that use the series " + list + ". Add it to " + defaultText +
           " with Navigation > Series... to draw it on the others.";
}

// The one place that decides which controls are usable, from the selection, the feature and the
// host. It keeps no state, so it can be called as often as needed, and it has to be called after
// each change to points, selection, clipboard or current name.
void CFeatureManagerDlg::UpdateControlStates()
{
    m_seriesNote->setText(QString::fromStdString(GetSeriesNote()));
    m_save->setEnabled(!m_featureBox->currentText().trimmed().isEmpty());
    m_remove->setEnabled(m_featureRow > 0);
    // Row 1 of the type box is Track, the type with lines to draw; for Points the line settings
    // are greyed but keep their values.
    m_lineGroup->setEnabled(m_typeBox->currentIndex() == 1);
    const bool marker = m_symbolBox->currentIndex() > 0;
    m_markerColour->setEnabled(marker);
    m_markerColourLabel->setEnabled(marker);
    for (QLabel* caption : m_labelCaptions)
        caption->setEnabled(m_labels->isChecked());
    const bool labels = m_labels->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(m_labelColour), static_cast<QWidget*>(m_fontBox),
                       static_cast<QWidget*>(m_sizeBox), static_cast<QWidget*>(m_bold),
                       static_cast<QWidget*>(m_italic), static_cast<QWidget*>(m_underline)})
        w->setEnabled(labels);
    const bool rings = m_rings->isChecked();
    m_ringList->setEnabled(rings);
    m_addRing->setEnabled(rings);
    m_unitsBox->setEnabled(rings);
    m_deleteRing->setEnabled(rings && m_ringList->GetSelectedRow() >= 0 && m_ringList->rowCount() > 0);

    // The rows come sorted, so front() and back() are the highest and lowest selected row in the
    // list. With rows 0 and 2 of 5 selected, moving up is off because row 0 is at the top, and
    // moving down is on.
    const std::vector<int> selected = SelectedPointRows();
    const int count = int(m_feature->m_points.size());
    m_deletePoints->setEnabled(!selected.empty());
    m_cut->setEnabled(!selected.empty());
    m_copy->setEnabled(!selected.empty());
    // With several rows selected the place for the pasted points would be unclear, so at most one
    // may be.
    m_paste->setEnabled(!m_clipboard.empty() && selected.size() < 2);
    m_sort->setEnabled(count > 1);
    m_insertPoint->setEnabled(selected.size() == 1);
    m_toTop->setEnabled(!selected.empty() && selected.front() > 0);
    m_up->setEnabled(!selected.empty() && selected.front() > 0);
    m_down->setEnabled(!selected.empty() && selected.back() < count - 1);
    m_toBottom->setEnabled(!selected.empty() && selected.back() < count - 1);
    m_appendStation->setEnabled(m_host != nullptr);
    m_appendCursor->setEnabled(m_host && m_cursorLatitude < 390 && m_cursorLongitude < 390);
    m_centre->setEnabled(m_host && m_host->HasImageView() && selected.size() == 1);
}

// A negative value pastes above the first selected row, a positive one below it. With 0, the
// button's case, the points go above a single selected row, or to the end without one.
void CFeatureManagerDlg::PastePoints(int where)
{
    if (m_clipboard.empty())
        return;
    const std::vector<int> rows = SelectedPointRows();
    int at = int(m_feature->m_points.size());
    if (where != 0) {
        if (rows.empty())
            return;
        at = rows.front() + (where > 0 ? 1 : 0);
    } else if (rows.size() == 1) {
        at = rows.front();
    }
    m_feature->m_points.insert(m_feature->m_points.begin() + at, m_clipboard.begin(), m_clipboard.end());
    // The pasted rows become the selection. With 5 points, none selected, and 2 copied, they are
    // inserted at 5 and rows 5 and 6 are selected.
    std::vector<int> select;
    for (int i = 0; i < int(m_clipboard.size()); ++i)
        select.push_back(at + i);
    RefillPointGrid(select.back(), select);
    MarkUnsaved();
    UpdateControlStates();
}

void CFeatureManagerDlg::BuildPointMenu(QMenu& menu)
{
    // The button states are refreshed first, since the menu takes over most of them instead of
    // working out its own rules.
    UpdateControlStates();
    const bool insert = m_insertPoint->isEnabled();
    const bool station = insert && m_appendStation->isEnabled() && m_host;
    const bool cursor = insert && m_appendCursor->isEnabled();
    const bool paste = insert && m_paste->isEnabled();
    // The action is captured by copy, not by reference: the menu runs after this function has
    // returned, when the argument no longer exists.
    auto pair = [&](const char* title, bool enabled, const std::function<void(bool below)>& act) {
        QMenu* sub = menu.addMenu(title);
        sub->addAction("&Above", this, [act] { act(false); })->setEnabled(enabled);
        sub->addAction("&Below", this, [act] { act(true); })->setEnabled(enabled);
    };
    pair("&Insert point", insert, [this](bool below) { InsertPoint(CFeaturePoint(), below, true); });
    pair("Insert &station", station, [this](bool below) {
        if (CFeaturePoint point; MakeStationPoint(&point))
            InsertPoint(point, below);
    });
    // The result of MakeCursorPoint is not needed, as the entry is enabled only when the cursor
    // position is known.
    pair("Insert c&ursor", cursor, [this](bool below) {
        CFeaturePoint point;
        MakeCursorPoint(&point);
        InsertPoint(point, below);
    });
    menu.addAction("D&elete...", this, [this] { OnDeletePoints(); })->setEnabled(m_deletePoints->isEnabled());
    menu.addSeparator();
    // The menu clicks the button instead of repeating its work, so both run the same handler.
    menu.addAction("&Cut", this, [this] { m_cut->click(); })->setEnabled(m_cut->isEnabled());
    menu.addAction("Cop&y", this, [this] { m_copy->click(); })->setEnabled(m_copy->isEnabled());
    pair("&Paste", paste, [this](bool below) { PastePoints(below ? 1 : -1); });
    menu.addSeparator();
    QMenu* move = menu.addMenu("&Move");
    const bool upOk = m_toTop->isEnabled(), downOk = m_toBottom->isEnabled();
    move->addAction("&To top", this, [this] { OnMovePoints(INT_MIN); })->setEnabled(upOk);
    move->addAction("&Up", this, [this] { OnMovePoints(-1); })->setEnabled(upOk);
    move->addAction("&Down", this, [this] { OnMovePoints(1); })->setEnabled(downOk);
    move->addAction("To &bottom", this, [this] { OnMovePoints(INT_MAX); })->setEnabled(downOk);
    menu.addSeparator();
    // This entry takes no state from its button; OnCentreImage itself returns when there is no
    // host, image view or selected point.
    menu.addAction("C&entre image", this, [this] { OnCentreImage(); });
}

// Both entries for adding follow the state of the "Add ring" button, and the flag passed on says
// whether the new ring goes below the selected one.
void CFeatureManagerDlg::BuildRingMenu(QMenu& menu)
{
    QMenu* add = menu.addMenu("&Add ring");
    add->addAction("&Above", this, [this] { OnAddRing(false); })->setEnabled(m_addRing->isEnabled());
    add->addAction("&Below", this, [this] { OnAddRing(true); })->setEnabled(m_addRing->isEnabled());
    menu.addAction("D&elete...", this, [this] { OnDeleteRing(); })->setEnabled(m_deleteRing->isEnabled());
}

bool CFeatureManagerDlg::MakeStationPoint(CFeaturePoint* point) const
{
    if (!m_host || !point)
        return false;
    *point = m_host->GetStationPoint();
    return true;
}

bool CFeatureManagerDlg::MakeCursorPoint(CFeaturePoint* point) const
{
    if (!point)
        return false;
    *point = CFeaturePoint();
    // The point is filled in even when the answer is false, so a caller that skips the result must
    // have made sure of the position beforehand.
    point->m_enabled = true;
    point->m_latitude = m_cursorLatitude;
    point->m_longitude = m_cursorLongitude;
    return m_host && m_cursorLatitude < 390 && m_cursorLongitude < 390;
}

CFeaturePoint* CFeatureManagerDlg::GetFirstSelectedPoint(int* row)
{
    const std::vector<int> rows = SelectedPointRows();
    if (rows.empty())
        return nullptr;
    if (row)
        *row = rows.front();
    // The pointer leads into the feature's vector and holds until points are added, removed or the
    // feature is reloaded. Without a selection the result is null and the row is left untouched.
    return &m_feature->m_points[size_t(rows.front())];
}

void CFeatureManagerDlg::OnAppendStation()
{
    if (CFeaturePoint point; MakeStationPoint(&point))
        AppendPoint(point);
}

void CFeatureManagerDlg::OnAppendCursor()
{
    if (CFeaturePoint point; MakeCursorPoint(&point))
        AppendPoint(point);
}

void CFeatureManagerDlg::OnCentreImage()
{
    const CFeaturePoint* p = GetFirstSelectedPoint(nullptr);
    if (!m_host || !m_host->HasImageView() || !p)
        return;
    m_host->CentreImageOn(float(p->m_latitude), float(p->m_longitude));
}

void CFeatureManagerDlg::OnCancel()
{
    // The controls are read before the question, and the settings are written after it, because
    // saving may change the name to be remembered. A Cancel or a failed save returns early and
    // keeps the window open.
    TransferControlsToFeature();
    if (!AskToSaveChanges(true))
        return;
    WriteSettings();
    // Closing is how this dialog ends: the pickers' recent colours are kept then.
    CColourPicker::SaveColourTable();
    CStickyDlg::OnCancel();
}

// ---------------------------------------------------------------- points

std::vector<int> CFeatureManagerDlg::SelectedPointRows() const
{
    // Callers rely on ascending rows without repeats: they take the first and last as the ends,
    // erase from the back and search by halves. The ranges promise no such order, hence the
    // sorting. Rows beyond the feature's points are dropped, so each result is a valid index.
    std::vector<int> rows;
    for (const QTableWidgetSelectionRange& r : m_points->selectedRanges())
        for (int row = r.topRow(); row <= r.bottomRow(); ++row)
            if (row < int(m_feature->m_points.size()))
                rows.push_back(row);
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

// Rebuilds the grid from the feature's points, then selects and scrolls as asked. The former
// selection is lost, so a caller that wants rows selected must pass them; the default callers end
// with none.
void CFeatureManagerDlg::RefillPointGrid(int scrollRow, const std::vector<int>& select)
{
    m_gridUpdating = false;
    m_points->setUpdatesEnabled(false);
    m_points->clearSelection();
    m_points->setRowCount(int(m_feature->m_points.size()));
    for (int row = 0; row < int(m_feature->m_points.size()); ++row) {
        const CFeaturePoint& p = m_feature->m_points[size_t(row)];
        auto* show = new QTableWidgetItem(QString::number(row + 1));
        // The editable flag is left out for this column, so the row number cannot be typed over
        // while the tick can still be changed.
        show->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        const bool has = p.HasPosition();
        // A point without a position shows unticked whatever its flag says, in line with
        // SetPointChecked, which refuses to enable one.
        show->setCheckState(has && p.m_enabled ? Qt::Checked : Qt::Unchecked);
        m_points->setItem(row, 0, show);
        m_points->setItem(row, 1, new QTableWidgetItem(has ? Q(plat::Format("%.4f", p.m_latitude)) : "-"));
        // The feature stores longitudes as positive to the east while the column counts west: a
        // stored -75.5 shows as 75.5000. EditPointCell turns the sign back.
        m_points->setItem(row, 2, new QTableWidgetItem(has ? Q(plat::Format("%.4f", -p.m_longitude)) : "-"));
        m_points->setItem(row, 3, new QTableWidgetItem(Q(p.m_title)));
    }
    for (int row : select)
        if (row >= 0 && row < m_points->rowCount())
            m_points->selectionModel()->select(m_points->model()->index(row, 0),
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // Numbers, latitudes and longitudes show whole in this system's font.
    for (int column : {0, 1, 2})
        plat::FitColumnToContents(m_points, column);
    if (scrollRow >= 0 && scrollRow < m_points->rowCount())
        m_points->scrollToItem(m_points->item(scrollRow, 0));
    m_points->setUpdatesEnabled(true);
    m_gridUpdating = true;
}

// Adds the point at the end, selects it and scrolls to it. The grid must be refilled before
// editing starts, because the cell to be edited does not exist until then.
bool CFeatureManagerDlg::AppendPoint(const CFeaturePoint& point, bool edit)
{
    m_feature->m_points.push_back(point);
    const int row = int(m_feature->m_points.size()) - 1;
    RefillPointGrid(row, {row});
    MarkUnsaved();
    UpdateControlStates();
    if (edit)
        EditLatitude(row);
    return true;
}

// A new point without a position is typed in at once, starting with its latitude.
void CFeatureManagerDlg::EditLatitude(int row)
{
    m_points->setFocus();
    // NoUpdate moves the current cell without touching the selection, so the new row stays
    // selected for the buttons while its latitude is typed.
    m_points->setCurrentCell(row, 1, QItemSelectionModel::NoUpdate);
    m_points->editItem(m_points->item(row, 1));
}

bool CFeatureManagerDlg::InsertPoint(const CFeaturePoint& point, bool below, bool edit)
{
    const std::vector<int> rows = SelectedPointRows();
    if (rows.empty())
        return false;
    // Works from the first selected row. With row 2 selected, above inserts at 2 and pushes the
    // old row down to 3, and below inserts at 3, which may also be the end of the list.
    const int at = rows.front() + (below ? 1 : 0);
    m_feature->m_points.insert(m_feature->m_points.begin() + at, point);
    RefillPointGrid(at, {at});
    MarkUnsaved();
    UpdateControlStates();
    if (edit)
        EditLatitude(at);
    return true;
}

void CFeatureManagerDlg::OnDeletePoints()
{
    const std::vector<int> rows = SelectedPointRows();
    if (rows.empty())
        return;
    if (plat::MessageBox(this,
                         plat::Format("Are you sure you want to delete the selected point%s?",
                                      rows.size() == 1 ? "" : "s"),
                         kCaption, plat::MB_YESNO | plat::MB_ICONQUESTION) != plat::IDYES)
        return;
    // Erased from the back so that the remaining row numbers stay right.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        m_feature->m_points.erase(m_feature->m_points.begin() + *it);
    // Keeps the view near the gap. Deleting rows 3 and 4 of 5 leaves 3 points and scrolls to
    // min(3, 2) = 2; with no points left the value is -1 and nothing is scrolled.
    RefillPointGrid(std::min(rows.front(), int(m_feature->m_points.size()) - 1));
    MarkUnsaved();
    UpdateControlStates();
}

void CFeatureManagerDlg::OnMovePoints(int offset)
{
    const std::vector<int> rows = SelectedPointRows();
    auto& points = m_feature->m_points;
    const int count = int(points.size());
    if (rows.empty())
        return;
    std::vector<int> select;
    if (offset == INT_MIN || offset == INT_MAX) {
        if ((offset == INT_MIN && rows.front() == 0) || (offset == INT_MAX && rows.back() == count - 1))
            return;
        // Splits the points into moved and staying ones, each in their former order, and joins
        // them again. With A B C D and rows 1 and 3 selected, to the top gives B D A C, to the
        // bottom A C B D.
        std::vector<CFeaturePoint> moved, rest;
        for (int i = 0; i < count; ++i)
            (std::binary_search(rows.begin(), rows.end(), i) ? moved : rest).push_back(points[size_t(i)]);
        points = offset == INT_MIN ? moved : rest;
        points.insert(points.end(), (offset == INT_MIN ? rest : moved).begin(),
                      (offset == INT_MIN ? rest : moved).end());
        // The moved points stand together at one end: 2 of 4 sent to the bottom start at row 4 - 2
        // = 2.
        const int first = offset == INT_MIN ? 0 : count - int(moved.size());
        for (int i = 0; i < int(moved.size()); ++i)
            select.push_back(first + i);
    } else if (offset < 0) {
        // One selected point at the edge stops the whole move, so the selected points keep their
        // distances.
        if (rows.front() == 0)
            return;
        // Going from the top down lets a block move as one. With A B C and rows 1 and 2, the first
        // swap gives B A C and the second B C A; the reverse order would take them apart.
        for (int row : rows) {
            std::swap(points[size_t(row)], points[size_t(row) - 1]);
            select.push_back(row - 1);
        }
    } else {
        if (rows.back() == count - 1)
            return;
        // Moving down needs the opposite order for the same reason. The rows are then collected
        // backwards and are sorted below, so that front() is the topmost one to scroll to.
        for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
            std::swap(points[size_t(*it)], points[size_t(*it) + 1]);
            select.push_back(*it + 1);
        }
        std::sort(select.begin(), select.end());
    }
    RefillPointGrid(select.front(), select);
    MarkUnsaved();
    UpdateControlStates();
}

void CFeatureManagerDlg::OnSortPoints()
{
    plat::WaitCursor wait;
    m_feature->SortPointsByTitle();
    // Rows have changed places, so the old selection would point at other points; none is passed.
    RefillPointGrid();
    MarkUnsaved();
    UpdateControlStates();
}

void CFeatureManagerDlg::SetPointChecked(int row, bool checked)
{
    if (row < 0 || row >= int(m_feature->m_points.size()))
        return;
    CFeaturePoint& p = m_feature->m_points[size_t(row)];
    const bool was = p.m_enabled;
    // The test is written as "not within range" so that a NaN, for which every comparison is
    // false, is refused as well. A latitude of 90 and a longitude of 360 still pass.
    if (checked && !(std::fabs(p.m_latitude) <= 90 && std::fabs(p.m_longitude) <= 360)) {
        plat::MessageBox(
            this,
            "At least one of the fields for the point is invalid. Please enter valid data before "
            "enabling it.",
            kCaption, plat::MB_OK | plat::MB_ICONEXCLAMATION);
        checked = false;
        // Taking the tick back sends itemChanged again; with the flag off it does not come back
        // into this function.
        m_gridUpdating = false;
        m_points->item(row, 0)->setCheckState(Qt::Unchecked);
        m_gridUpdating = true;
    }
    p.m_enabled = checked;
    // A refused tick on a point that was off changes nothing, so it does not make the feature
    // unsaved.
    if (p.m_enabled != was)
        MarkUnsaved();
}

void CFeatureManagerDlg::EditPointCell(int row, int column, const QString& text)
{
    if (row < 0 || row >= int(m_feature->m_points.size()))
        return;
    CFeaturePoint& p = m_feature->m_points[size_t(row)];
    const std::string s = text.toStdString();
    double v = 0;
    // sscanf takes a number at the start and ignores what follows: "45.5N" gives 45.5, while
    // "north" gives none and is refused.
    const bool number = std::sscanf(s.c_str(), "%lf", &v) == 1;
    MarkUnsaved();
    // The cell is rewritten below, which would otherwise start this function again through
    // itemChanged.
    m_gridUpdating = false;
    if (column == 1) {
        if (number && std::fabs(v) <= 90)
            p.m_latitude = v;
        else
            plat::MessageBox(
                this, plat::Format("The latitude must be between -%.0f and %.0f degrees North.", 90.0, 90.0),
                kCaption, plat::MB_OK | plat::MB_ICONEXCLAMATION);
        // The cell shows the stored value again, so a refused entry gives way to the old one. Four
        // decimals are shown, but the feature keeps the number as it was typed.
        m_points->item(row, 1)->setText(std::fabs(p.m_latitude) <= 90 ? Q(plat::Format("%.4f", p.m_latitude))
                                                                      : "-");
    } else if (column == 2) {
        if (number && std::fabs(v) <= 360)
            p.m_longitude = -v;
        else
            plat::MessageBox(
                this,
                plat::Format("The longitude must be between -%.0f and %.0f degrees West.", 360.0, 360.0),
                kCaption, plat::MB_OK | plat::MB_ICONEXCLAMATION);
        m_points->item(row, 2)->setText(
            std::fabs(p.m_longitude) <= 360 ? Q(plat::Format("%.4f", -p.m_longitude)) : "-");
    } else if (column == 3) {
        p.m_title = s;
    }
    m_gridUpdating = true;
}

void CFeatureManagerDlg::SetProgressHook(std::function<void(CProgressDlg&)> hook)
{
    // An empty function switches the hook off again, since ImportPoints tests it before the call.
    g_progressHook = std::move(hook);
}

// Reads points from a file into the current feature and returns their number; 0 or less means that
// none came in and the grid was left alone. The extension, case ignored, picks the reader, and a
// file with another one is reported as a problem. The feature is not saved, only marked as
// changed.
int CFeatureManagerDlg::ImportPoints(const std::string& path)
{
    plat::WaitCursor wait;
    GetFolderPart(path, m_settings.m_importPath);
    std::string extension;
    GetFileExtension(path, extension);
    const bool csv = strcasecmp(extension.c_str(), "csv") == 0;
    const bool kml = strcasecmp(extension.c_str(), "kml") == 0 || strcasecmp(extension.c_str(), "kmz") == 0;
    const bool shp = strcasecmp(extension.c_str(), "shp") == 0;
    int count = 0;
    std::string reason, note;
    if (csv || kml || shp) {
        CProgressDlg progressDialog(nullptr);
        progressDialog.Show(this, std::string());
        progressDialog.EnableCancel(true);
        // Without a slash find_last_of gives npos, and adding 1 wraps it to 0, so the whole path
        // is taken as the file name.
        const std::string fileName = path.substr(path.find_last_of('/') + 1);
        progressDialog.SetStatusText(plat::Format("Importing points from %s...", fileName.c_str()), true);
        CProgressDlgProgressNotification progress(&progressDialog, 1);
        if (g_progressHook)
            g_progressHook(progressDialog);
        // The control carries the point limit and the progress into the reader, and brings back
        // the error, the note and whether the user cancelled.
        CFeatureOverlay::TImportControl control;
        control.maxPoints = m_maxPoints;
        control.progress = MakePumpingProgress(progress);
        // The window may have been cancelled already, for instance by the hook; the reader is then
        // not started and the count stays 0.
        if (!progressDialog.IsCancelled()) {
            if (csv)
                count = m_feature->ImportPointsFromCsv(path, control);
            else if (kml)
                count = m_feature->ImportPointsFromKml(path, m_temporaryFolder, control);
            else
                count = m_feature->ImportPointsFromShapefile(path, control);
        }
        // The progress window goes before any message is shown, so that it does not stand beside
        // the result.
        progressDialog.DestroyWindow();
        reason = control.error;
        // The points read before a cancel are kept like any others.
        if (control.cancelled && reason.empty())
            reason = "The import was cancelled; the points read before it were kept.";
        // A cancel that brought in nothing is the user's wish and gets its own message, apart from
        // the problem reported below. With at least one point read, a cancel goes on as a success
        // with the reason added.
        if (control.cancelled && count < 1) {
            plat::MessageBox(this,
                             plat::Format("The import of points from \"%s\" was cancelled; the feature's "
                                          "points were left as they were.",
                                          path.c_str()),
                             kCaption, plat::MB_OK | plat::MB_ICONINFORMATION);
            return 0;
        }
        note = control.note;
    }
    if (count < 1) {
        std::string message = plat::Format("A problem occurred importing points from \"%s\".", path.c_str());
        if (!reason.empty())
            message += "\n\n" + reason;
        plat::MessageBox(this, message, kCaption, plat::MB_OK | plat::MB_ICONEXCLAMATION);
        return count;
    }
    RefillPointGrid();
    MarkUnsaved();
    UpdateControlStates();
    // Points that stopped short of the file's say why.
    std::string message = plat::Format("%d point%s imported from \"%s\" successfully.", count,
                                       count == 1 ? " was" : "s were", path.c_str());
    if (!reason.empty())
        message += "\n\n" + reason;
    if (!note.empty())
        message += "\n\n" + note;
    plat::MessageBox(this, message, kCaption, plat::MB_OK | plat::MB_ICONINFORMATION);
    return count;
}

bool CFeatureManagerDlg::ExportPoints(const std::string& path)
{
    plat::WaitCursor wait;
    GetFolderPart(path, m_settings.m_exportPath);
    // The controls are brought into the feature before it writes its points; it is neither saved
    // nor marked as changed by this.
    TransferControlsToFeature();
    const bool ok = m_feature->ExportPointsToCsv(path);
    plat::MessageBox(
        this,
        ok ? plat::Format("This feature's points were exported to \"%s\" successfully.", path.c_str())
           : plat::Format("A problem occurred exporting this feature's points to \"%s\".", path.c_str()),
        kCaption, plat::MB_OK | (ok ? plat::MB_ICONINFORMATION : plat::MB_ICONEXCLAMATION));
    return ok;
}

void CFeatureManagerDlg::OnImport()
{
    // The file window opens in the last import folder, else the last export folder, else the
    // user's documents. The folder is remembered by ImportPoints, so leaving the window without a
    // choice keeps the old one.
    std::string start = !m_settings.m_importPath.empty() ? m_settings.m_importPath : m_settings.m_exportPath;
    if (start.empty()) {
        GetSpecialFolder(CSIDL_PERSONAL, start);
        ComposePath(start, "", &start, false);
    }
    std::string chosen;
    if (!ShowFileDialog(true, start, std::string(), "Import points", kImportFilter, 0, this, &chosen, false,
                        &m_settings.m_importFilter))
        return;
    ImportPoints(chosen);
}

void CFeatureManagerDlg::OnExport()
{
    // The same order as in OnImport with the two folders exchanged. The window is told to ask
    // before an existing file is replaced.
    std::string start = !m_settings.m_exportPath.empty() ? m_settings.m_exportPath : m_settings.m_importPath;
    if (start.empty()) {
        GetSpecialFolder(CSIDL_PERSONAL, start);
        ComposePath(start, "", &start, false);
    }
    std::string chosen;
    if (!ShowFileDialog(false, start, "csv", "Export points", kExportFilter, OFN_OVERWRITEPROMPT, this,
                        &chosen, false, &m_settings.m_exportFilter))
        return;
    ExportPoints(chosen);
}

// ---------------------------------------------------------------- rings

void CFeatureManagerDlg::OnAddRing(bool after)
{
    // Without a ring selected the new one goes to the top.
    const int selected = m_ringList->GetSelectedRow();
    // "Below" counts only with a ring selected: without one the call is AddRing(-1, false),
    // whatever the caller asked for.
    m_ringList->AddRing(selected, selected >= 0 && after);
    MarkUnsaved();
    UpdateControlStates();
}

void CFeatureManagerDlg::OnDeleteRing()
{
    const int selected = m_ringList->GetSelectedRow();
    // A false result means that no ring was removed; selection and saved state then stay as they
    // are.
    if (m_ringList->DeleteRing(selected, true)) {
        // The row that took the deleted ring's place stays selected, or the new last one.
        const int row = std::min(selected, m_ringList->rowCount() - 1);
        // The selection is set afresh on the row worked out above: with 4 rings, deleting the last
        // gives min(3, 2) = 2. After the last ring is gone the row is -1 and nothing is selected.
        m_ringList->clearSelection();
        if (row >= 0)
            m_ringList->selectRow(row);
        MarkUnsaved();
        UpdateControlStates();
    }
}

// Gives the two tables their keys by clicking the matching button, so that a key obeys the same
// rules and runs the same handler as the mouse.
bool CFeatureManagerDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        QPushButton* button = nullptr;
        if (watched == m_ringList && key == Qt::Key_Delete)
            button = m_deleteRing;
        else if (watched == m_points)
            button = key == Qt::Key_Delete ? m_deletePoints
                     : key == Qt::Key_C    ? m_copy
                     : key == Qt::Key_V    ? m_paste
                     : key == Qt::Key_X    ? m_cut
                                           : nullptr;
        // With the button disabled the key goes on to the base class. Returning true after a click
        // keeps the table from handling the same key again.
        if (button && button->isEnabled()) {
            button->click();
            return true;
        }
    }
    return CStickyDlg::eventFilter(watched, event);
}
