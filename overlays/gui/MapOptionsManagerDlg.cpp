/*
 * Runs a dialog that loads a stored map option into m_definition, lets the user edit it beside a
 * preview, and saves or deletes it. Edits go into the definition, and RefreshFromDefinition
 * carries its values back to the controls by way of CMapOptionParameters::Refresh. An edit raises
 * m_unapplied, which OnApply lowers after redrawing the preview, and clears m_saved, which OnSave
 * sets once the option and the preview's metafile are written. While code fills the controls
 * m_refreshing is raised, so that their signals are not taken for edits. InitControls has to run
 * before the preview and the name list are used, and AskToSave comes before another option is
 * chosen or the dialog is closed.
 */
#include "overlays/gui/MapOptionsManagerDlg.h"

#include "controls/ComboBoxes.h"
#include "controls/ResourceIcons.h"
#include "core/Registry.h"
#include "core/gui/HintLine.h"
#include "navigation/CartographicNavigation.h"
#include "navigation/Navigation.h"
#include "overlays/gui/OverlaysDlg.h"
#include "platform/base/EmfPlayer.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "platform/gui/ComboBoxList.h"
#include "platform/gui/Dialog.h"
#include "shell/AppSettings.h"
#include "views/OstrelImageControl.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScopedValueRollback>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>

using TField = CMapOptionParameters::Field;

namespace {

// Works byte by byte on a copy. The unsigned char parameter matters: std::tolower is undefined for
// the negative values that a plain char may give for bytes above 127.
std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

} // namespace

// A key that cannot be opened gives false and leaves the settings as they were, even with reset,
// because the defaults are set after the key is open.
bool CMapOptionsManagerDlgSettings::ReadRegistry(HKEY root, const std::string& keyPath, bool reset, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    if (reset)
        SetDefaults();
    // The present value serves both as the buffer and as the fallback, so a missing entry keeps
    // the default or the earlier mode. Any stored number other than 0 reads as easy mode.
    uint32_t v = uint32_t(m_easyMode);
    ReadRegistryDword(&key, "Easy mode", &v, v);
    m_easyMode = v != 0;
    CloseKey(key, openKey);
    return true;
}

// Succeeds when the key opens and the write returns 0, the registry's success code. The key is
// closed on either outcome of the write.
bool CMapOptionsManagerDlgSettings::WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    const uint32_t v = uint32_t(m_easyMode);
    const bool ok = WriteRegistryDword(&key, "Easy mode", &v) == 0;
    CloseKey(key, openKey);
    return ok;
}

// Builds the controls and connects them, but loads nothing: the names, the preview and the first
// map option come in InitControls. The connections favour signals that Qt sends for user actions
// (clicked, activated, textEdited), so setting a control from code does not run those handlers.
CMapOptionsManagerDlg::CMapOptionsManagerDlg(QWidget* parent) : CStickyDlg(kTemplateId, parent)
{
    setWindowTitle("Map options manager");
    auto* top = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    top->addLayout(left);

    auto* nameRow = new QHBoxLayout;
    m_names = new QComboBox(this);
    MakeStoredNameBox(m_names);
    m_save = new QPushButton(ResourceIcon(kIconMapOptionSave, this), QString(), this);
    m_toolTips.AddTool(m_save, "Save map option");
    // The pressed look of this button stands for unsaved changes. A click toggles it by itself, so
    // each way out of OnSave ends in ShowUnapplied, which sets it again from m_saved.
    m_save->setCheckable(true);
    m_remove = new QPushButton(ResourceIcon(kIconMapOptionRemove, this), QString(), this);
    m_toolTips.AddTool(m_remove, "Delete map option");
    nameRow->addWidget(m_names, 1);
    nameRow->addWidget(m_save);
    nameRow->addWidget(m_remove);
    left->addLayout(nameRow);

    auto* modeRow = new QHBoxLayout;
    m_easy = new QRadioButton("Easy", this);
    m_cartographic = new QRadioButton("Cartographic (advanced)", this);
    modeRow->addWidget(m_easy);
    modeRow->addWidget(m_cartographic);
    left->addLayout(modeRow);

    m_projections = new QComboBox(this);
    // The position in this list is later turned into a code by ProjectionCodeOfIndex, so the
    // entries must stay in the order of GetProjectionCodes. The spheroid list below relies on
    // SpheroidCodeOfIndex in the same way.
    for (int code : CMapOptionParameters::GetProjectionCodes())
        m_projections->addItem(QString::fromStdString(CCartographicNavigation::GetProjectionNameOfCode(code)));
    left->addWidget(m_projections);
    m_description = new QPlainTextEdit(this);
    m_description->setReadOnly(true);
    m_description->setMaximumHeight(110);
    left->addWidget(m_description);
    m_spheroids = new QComboBox(this);
    for (int code : CMapOptionParameters::GetSpheroidCodes())
        m_spheroids->addItem(QString::fromStdString(CCartographicNavigation::GetSpheroidName(code)));
    left->addWidget(m_spheroids);
    m_centre = new QCheckBox("Automatically centre on station", this);
    left->addWidget(m_centre);

    auto* grid = new QGridLayout;
    m_latitudeLabel = new QLabel("Origin latitude:", this);
    m_longitudeLabel = new QLabel("Central meridian:", this);
    struct Row {
        QLabel* label;
        const char* unit;
        TField field;
    } rows[] = {{m_latitudeLabel, "\xC2\xB0N", CMapOptionParameters::fieldLatitude},
                {m_longitudeLabel, "\xC2\xB0W", CMapOptionParameters::fieldLongitude},
                {new QLabel("False northing:", this), "km", CMapOptionParameters::fieldFalseNorthing},
                {new QLabel("False easting:", this), "km", CMapOptionParameters::fieldFalseEasting},
                {new QLabel("Standard parallel 1:", this), "\xC2\xB0N", CMapOptionParameters::fieldParallel1},
                {new QLabel("Standard parallel 2:", this), "\xC2\xB0N", CMapOptionParameters::fieldParallel2},
                {new QLabel("Width:", this), "pixels", CMapOptionParameters::fieldWidth},
                {new QLabel("Height:", this), "pixels", CMapOptionParameters::fieldHeight},
                {new QLabel("Resolution:", this), "km", CMapOptionParameters::fieldResolution}};
    int r = 0;
    // The field value picks the slot in m_fields while r counts the grid rows, so rows can be
    // reordered on screen without touching the lookup. A new field needs a row here and room in
    // the nine-slot array, since RefreshFromDefinition writes to the slots without a null check.
    for (const Row& row : rows) {
        m_fields[row.field] = new QLineEdit(this);
        grid->addWidget(row.label, r, 0);
        grid->addWidget(m_fields[row.field], r, 1);
        grid->addWidget(new QLabel(QString::fromUtf8(row.unit), this), r, 2);
        ++r;
        // The lambda outlives the loop and the local table, so it captures this copy of the field
        // and not the row.
        const TField f = row.field;
        connect(m_fields[f], &QLineEdit::editingFinished, this, [this, f] { OnFieldLeft(f); });
        connect(m_fields[f], &QLineEdit::textEdited, this, [this] { MarkChanged(); });
    }
    left->addLayout(grid);
    auto* applyRow = new QHBoxLayout;
    m_apply = new QPushButton("Apply", this);
    // The information icon and the hint come and go as one.
    m_hintIcon = new QLabel(this);
    SetInformationIcon(m_hintIcon);
    m_hintIcon->hide();
    ReserveHintLine(m_hintIcon);
    applyRow->addWidget(m_hintIcon);
    m_hint = new QLabel("Click \"Apply\" to apply the new settings and redraw the overlays.", this);
    m_hint->setWordWrap(true);
    m_hint->hide();
    ReserveHintLine(m_hint);
    applyRow->addWidget(m_hint, 1);
    m_overlays = new QPushButton("Overlays...", this);
    applyRow->addWidget(m_overlays);
    applyRow->addWidget(m_apply);
    left->addLayout(applyRow);
    auto* close = new QPushButton("Close", this);
    left->addWidget(close);
    // The default button is a hidden, disabled OK: Enter in a field neither saves nor closes.
    m_ok = new QPushButton("OK", this);
    m_ok->setDefault(true);
    m_ok->setEnabled(false);
    m_ok->hide();

    auto* right = new QVBoxLayout;
    auto* zoomRow = new QHBoxLayout;
    m_zoomOut = new QPushButton(ResourceIcon(kIconZoomOut, this), QString(), this);
    m_toolTips.AddTool(m_zoomOut, "Zoom out");
    m_zoomIn = new QPushButton(ResourceIcon(kIconZoomIn, this), QString(), this);
    m_toolTips.AddTool(m_zoomIn, "Zoom in");
    zoomRow->addStretch(1);
    zoomRow->addWidget(m_zoomOut);
    zoomRow->addWidget(m_zoomIn);
    right->addLayout(zoomRow);
    m_preview = new COSTRELImageControl(this);
    m_preview->setMinimumSize(300, 300);
    right->addWidget(m_preview, 1);
    m_position = new QLabel(this);
    m_position->setAlignment(Qt::AlignRight);
    right->addWidget(m_position);
    top->addLayout(right, 1);

    // The preview reports its cursor into these; they stay hidden.
    m_cursorX = new QLineEdit(this);
    m_cursorY = new QLineEdit(this);
    m_cursorX->hide();
    m_cursorY->hide();
    // textChanged also fires for text set by code, which is how the preview fills these boxes;
    // textEdited would stay silent. The two boxes change one after the other, so a move of the
    // cursor in both directions computes the position twice.
    connect(m_cursorX, &QLineEdit::textChanged, this, [this] { OnCursorPosition(); });
    connect(m_cursorY, &QLineEdit::textChanged, this, [this] { OnCursorPosition(); });
    connect(m_zoomOut, &QPushButton::clicked, this, [this] { m_preview->ZoomOut(); });
    connect(m_zoomIn, &QPushButton::clicked, this, [this] { m_preview->ZoomIn(); });

    connect(m_names, &QComboBox::activated, this, [this](int index) { OnMapOptionSelected(index); });
    // Typing a name that differs from the current entry drops the selection, which disables
    // Delete. Case is ignored: with "Europe" selected, "europe" keeps the selection, while "Europe
    // 2" sets m_selected to -1. Without the m_refreshing test, refilling the list would drop the
    // selection as well.
    connect(m_names, &QComboBox::editTextChanged, this, [this](const QString& text) {
        if (m_refreshing)
            return;
        const int i = m_names->currentIndex();
        if (text.isEmpty() || (i >= 0 && Lower(text.toStdString()) != Lower(m_names->itemText(i).toStdString())))
            m_selected = -1;
        UpdateButtons();
    });
    // textEdited reports typing and not a choice from the list, so m_typedName keeps the user's
    // own text when a choice replaces what the box shows.
    connect(m_names->lineEdit(), &QLineEdit::textEdited, this,
            [this](const QString& text) { m_typedName = text.trimmed().toStdString(); });
    connect(m_save, &QPushButton::clicked, this, [this] { OnSave(); });
    connect(m_remove, &QPushButton::clicked, this, [this] { OnRemove(); });
    connect(m_easy, &QRadioButton::clicked, this, [this] { OnModeChange(); });
    connect(m_cartographic, &QRadioButton::clicked, this, [this] { OnModeChange(); });
    connect(m_projections, &QComboBox::activated, this, [this] { OnProjectionChange(); });
    // The code goes into the definition at once, but the preview keeps the old map until OnApply
    // invalidates the projection and redraws.
    connect(m_spheroids, &QComboBox::activated, this, [this](int index) {
        m_definition.Navigation.m_spheroidCode = CMapOptionParameters::SpheroidCodeOfIndex(index);
        MarkChanged();
    });
    connect(m_centre, &QCheckBox::clicked, this, [this](bool on) {
        m_definition.AutoCentre = on;
        RefreshFromDefinition(false);
        MarkChanged();
    });
    connect(m_apply, &QPushButton::clicked, this, [this] { OnApply(); });
    connect(m_overlays, &QPushButton::clicked, this, [this] { OnOverlays(); });
    connect(close, &QPushButton::clicked, this, [this] { OnCancel(); });
}

CMapOptionsManagerDlg::~CMapOptionsManagerDlg() = default;

// The label is cleared first, so it stays blank when a coordinate is missing or when ImageToLatLon
// finds no position for that pixel. Otherwise the last valid position would remain on show.
void CMapOptionsManagerDlg::OnCursorPosition()
{
    m_position->clear();
    const std::string xs = m_cursorX->text().toStdString(), ys = m_cursorY->text().toStdString();
    if (xs.empty() || ys.empty())
        return;
    double lat = 0, lon = 0;
    if (!m_definition.Navigation.ImageToLatLon(std::atoi(xs.c_str()), std::atoi(ys.c_str()), &lat, &lon))
        return;
    m_position->setText(QString::fromStdString(plat::Format("Lat: %s, Lon: %s",
                                                            FormatLatitude(lat, m_positionFormat).c_str(),
                                                            FormatLongitude(lon, m_positionFormat).c_str())));
}

// Fits the image to the new size. Resizes can come before InitControls and LoadMapOption have made
// an image, hence both tests.
void CMapOptionsManagerDlg::resizeEvent(QResizeEvent* e)
{
    CStickyDlg::resizeEvent(e);
    if (m_preview && m_preview->HasImage())
        m_preview->ZoomToFit(true);
}

// The position is handed to CMapOptionParameters::Refresh together with m_positionValid, so that
// 0, 0 given here differs from no position at all.
void CMapOptionsManagerDlg::SetInitialPosition(double latitude, double longitude)
{
    m_latitude = latitude;
    m_longitude = longitude;
    m_positionValid = true;
}

// The outputs are left untouched when it answers false, so a caller must test the result before
// using them.
bool CMapOptionsManagerDlg::GetInitialPosition(double* latitude, double* longitude) const
{
    if (!m_positionValid)
        return false;
    *latitude = m_latitude;
    *longitude = m_longitude;
    return true;
}

// Moves the flag and the save button's pressed look together, leaving m_unapplied and the hint as
// they are. The test allows for a button that has not been created.
void CMapOptionsManagerDlg::SetSaved(bool on)
{
    m_saved = on;
    if (m_save)
        m_save->setChecked(!m_saved);
}

// A station without a position leaves any earlier initial position in force.
void CMapOptionsManagerDlg::TakeProgramSettings(const COstrelAppSettings& app)
{
    SetOverlaysFolder(app.m_mapOverlaysPath);
    SetTemporaryFolder(app.m_temporaryPath);
    SetPositionFormat(app.m_positionFormat);
    if (app.m_stationInUse.HasPosition())
        SetInitialPosition(app.m_stationInUse.latitude, app.m_stationInUse.longitude);
}

// Raises m_refreshing so that the changing box text does not reset m_selected. It also lowers the
// flag at the end, whatever it was before, so a caller that goes on to set the box must raise it
// again, as OnSave does.
void CMapOptionsManagerDlg::FillNames()
{
    m_refreshing = true;
    plat::ComboBoxList list(m_names);
    CMapOptionStore::FillComboBox(&list, std::string(), false, true, true);
    m_refreshing = false;
}

// The order matters: the key is extended before the settings are read, the mode is known before
// the panel is filled, and the preview is created before LoadMapOption draws into it.
void CMapOptionsManagerDlg::InitControls()
{
    plat::WaitCursor wait;
    // The opener hands a key only while the application remembers placements; without
    // one neither the placement nor the easy mode is kept.
    SetResizable(true);
    // The extended key stays in force for the life of the dialog: DestroyWindow writes the mode
    // under it and OnOverlays passes it on. Without a key, m_settings keeps its default and the
    // dialog starts in easy mode.
    if (!GetStickyKey().empty()) {
        SetStickyKey(GetStickyRoot(), GetStickyKey() + "\\Map options manager");
        SetRemember(true);
        m_settings.ReadRegistry(GetStickyRoot(), GetStickyKey());
    }
    m_easyMode = m_settings.m_easyMode != 0;
    (m_easyMode ? m_easy : m_cartographic)->setChecked(true);
    m_preview->CreateControl(GetFolder(), nullptr, nullptr);
    // The preview can be shrunk to 1/64 of its size but not enlarged beyond one screen pixel per
    // image pixel.
    m_preview->SetMinMagnification(1.0 / 64, false, false, false);
    m_preview->SetMaxMagnification(1.0, false, false, false);
    m_preview->ShowScrollBars(true, false);
    m_preview->SetBackgroundColour(plat::RGB(64, 64, 64), false);
    m_preview->SetMode(CImageControl::modePan);
    m_preview->SetReport(m_cursorX, 9, "%d", false);
    m_preview->SetReport(m_cursorY, 10, "%d", false);
    FillNames();
    // The name must match in case too. If it is not found, the first stored option, at index 1, is
    // taken; entry 0 does not count as a stored option anywhere in this class. With no stored
    // option the index stays -1 and a new one is begun without a message.
    int index = m_names->findText(QString::fromStdString(m_name), Qt::MatchFixedString | Qt::MatchCaseSensitive);
    if (index < 0 && m_names->count() > 1)
        index = 1;
    // LoadMapOption changes its own copy of the index and clears m_name on failure, so the message
    // takes the name from the list. The test on the index keeps a new option, which also answers
    // false, from being reported as an error.
    if (!LoadMapOption(index) && index > 0)
        plat::MessageBox(this, plat::Format("The map option \"%s\" could not be loaded.",
                                            m_names->itemText(index).toStdString().c_str()),
                         kBoxCaption, plat::MB_ICONSTOP);
    CStickyDlg::InitControls();
}

// Redraws the image and its overlay. With fromStore the metafile saved beside the option is tried
// first, and if it cannot be had the overlay is made from the overlay set; otherwise it is always
// made anew. The result tells whether the image was created, so a missing overlay does not count
// as a failure.
bool CMapOptionsManagerDlg::UpdatePreview(bool fromStore, const std::string& crdPath)
{
    CCartographicNavigation& nav = m_definition.Navigation;
    m_preview->DetachMetafileOverlay(true, false);
    // The lower limit of 1 gives an image even for a definition whose width or height is 0 or
    // less.
    const bool made = m_preview->CreateImage(std::max(1, nav.GetImageWidth()),
                                             std::max(1, nav.GetImageHeight()), 8, 0, true, false, false);
    m_preview->ZoomToFit(false);
    std::unique_ptr<plat::EnhMetafile> metafile;
    if (fromStore)
        metafile = plat::EnhMetafile::FromFile(CMapOptionStore::GetCompanionPath(crdPath, ".nmf"));
    if (!metafile) {
        // An empty folder leaves the one already held by the overlay set.
        if (!m_overlaysFolder.empty())
            m_definition.Overlays.m_overlayFolder = m_overlaysFolder;
        metafile = m_definition.Overlays.CreateMetafile(&nav, 16);
    }
    // release gives up ownership, so from here the metafile is the preview's to free.
    if (metafile)
        m_preview->SetMetafileOverlay(metafile.release(), true, true, false);
    m_preview->Redraw(true);
    return made;
}

// Index 1 and above loads a stored option by its name. Index 0, -1 or a failed load starts a new,
// nameless option with the default overlays. The answer is true for a stored option that was both
// loaded and previewed, so a new option gives false as well.
bool CMapOptionsManagerDlg::LoadMapOption(int index)
{
    plat::WaitCursor wait;
    m_preview->SetRedraw(false, false, false);
    bool loaded = false;
    std::string crdPath;
    if (index > 0) {
        m_name = m_names->itemText(index).toStdString();
        loaded = CMapOptionStore::LoadByName(m_definition, m_name, std::string(), &crdPath);
    }
    if (!loaded) {
        index = -1;
        m_name.clear();
        m_definition.Reset();
        m_definition.Overlays.LoadDefaults(true);
    }
    // These flags must be reset before RefreshFromDefinition runs, because that call may move the
    // map centre and mark the option as unapplied and unsaved. Resetting them later would hide
    // that change.
    m_saved = true;
    m_unapplied = false;
    m_typedName.clear();
    m_refreshing = true;
    m_names->setCurrentIndex(index);
    if (index < 0)
        m_names->setEditText(QString());
    m_refreshing = false;
    m_selected = index;
    // A map option whose preview cannot be made counts as not loaded.
    const bool previewed = UpdatePreview(loaded, crdPath);
    m_preview->SetRedraw(true, true, false);
    // Comes after the preview is drawn: if the centre moves here, the preview still shows the map
    // as loaded and the hint asks the user to apply.
    RefreshFromDefinition(false);
    ShowUnapplied();
    return loaded && previewed;
}

// Takes the panel's texts, indexes and enabled states from CMapOptionParameters::Refresh and
// copies them into the controls. That call receives the navigation and a callback to move the
// centre, so it can change the definition and not just read it. reset is passed as true when the
// projection changes and as false elsewhere.
void CMapOptionsManagerDlg::RefreshFromDefinition(bool reset)
{
    CCartographicNavigation& nav = m_definition.Navigation;
    const CMapOptionParameters::TPanel panel = CMapOptionParameters::Refresh(
        nav, m_definition.AutoCentre, m_easyMode, reset, m_positionValid, m_latitude, m_longitude,
        [this](double lat, double lon) { return m_definition.MoveCentre(lat, lon); });
    // Stays raised until the last control is set. Disabling the field that has the focus can make
    // Qt end its editing, which would otherwise start OnFieldLeft in the middle of the refresh.
    m_refreshing = true;
    m_projections->setCurrentIndex(panel.projectionIndex);
    m_spheroids->setCurrentIndex(panel.spheroidIndex);
    m_spheroids->setEnabled(panel.spheroidEnabled);
    m_centre->setEnabled(panel.centreOnStationEnabled);
    m_centre->setChecked(m_definition.AutoCentre != 0);
    m_latitudeLabel->setText(QString::fromStdString(panel.latitudeLabel));
    m_longitudeLabel->setText(QString::fromStdString(panel.longitudeLabel));
    m_description->setPlainText(QString::fromStdString(panel.description));
    const std::pair<TField, const std::string*> texts[] = {
        {CMapOptionParameters::fieldLatitude, &panel.latitude},
        {CMapOptionParameters::fieldLongitude, &panel.longitude},
        {CMapOptionParameters::fieldFalseNorthing, &panel.falseNorthing},
        {CMapOptionParameters::fieldFalseEasting, &panel.falseEasting},
        {CMapOptionParameters::fieldParallel1, &panel.parallel1},
        {CMapOptionParameters::fieldParallel2, &panel.parallel2},
        {CMapOptionParameters::fieldWidth, &panel.width},
        {CMapOptionParameters::fieldHeight, &panel.height},
        {CMapOptionParameters::fieldResolution, &panel.resolution}};
    for (const auto& [field, text] : texts)
        m_fields[field]->setText(QString::fromStdString(*text));
    m_fields[CMapOptionParameters::fieldLatitude]->setEnabled(panel.latitudeEnabled);
    m_fields[CMapOptionParameters::fieldLongitude]->setEnabled(panel.longitudeEnabled);
    m_fields[CMapOptionParameters::fieldFalseNorthing]->setEnabled(panel.falseNorthingEnabled);
    m_fields[CMapOptionParameters::fieldFalseEasting]->setEnabled(panel.falseEastingEnabled);
    m_fields[CMapOptionParameters::fieldParallel1]->setEnabled(panel.parallelsEnabled);
    m_fields[CMapOptionParameters::fieldParallel2]->setEnabled(panel.parallelsEnabled);
    m_refreshing = false;
    // A moved centre is a change like one made by the user, so it must be applied and saved too.
    if (panel.moved) {
        m_unapplied = true;
        m_saved = false;
        ShowUnapplied();
    }
}

void CMapOptionsManagerDlg::UpdateButtons()
{
    m_save->setEnabled(!m_names->currentText().isEmpty());
    m_remove->setEnabled(m_selected > 0);
}

// Brings the buttons and the hint into line with m_saved and m_unapplied; call it after changing
// either flag. After Apply, for instance, the hint goes and Apply is disabled, but the save button
// stays pressed until the option is saved.
void CMapOptionsManagerDlg::ShowUnapplied()
{
    UpdateButtons();
    m_save->setChecked(!m_saved);
    m_hint->setVisible(m_unapplied);
    m_hintIcon->setVisible(m_unapplied);
    m_apply->setEnabled(m_unapplied);
}

// Wherever this class raises m_unapplied it also clears m_saved, so unapplied changes are also
// unsaved ones.
void CMapOptionsManagerDlg::MarkChanged()
{
    if (m_refreshing)
        return;
    m_unapplied = true;
    m_saved = false;
    ShowUnapplied();
}

// Checks a field once its editing ends and puts the checked text back into it. It does not mark a
// change itself, since textEdited has already done so; merely passing through a field leaves the
// flags alone.
void CMapOptionsManagerDlg::OnFieldLeft(TField field)
{
    if (m_refreshing)
        return;
    // The message of one parallel's check takes the focus from the other
    // parallel's field: that check must not start inside this one.
    const bool parallel =
        field == CMapOptionParameters::fieldParallel1 || field == CMapOptionParameters::fieldParallel2;
    if (parallel && m_checkingParallels)
        return;
    // The "or" keeps the guard up when another field is left while a parallel is being checked.
    // The previous value comes back on return, so the outermost check is the one that lowers it.
    const QScopedValueRollback<bool> guard(m_checkingParallels, m_checkingParallels || parallel);
    QLineEdit* edit = m_fields[field];
    const std::string text = edit->text().toStdString();
    char* end = nullptr;
    // strtod reads the leading number and ignores the rest: "45.5 N" gives 45.5. Empty text, or
    // text that does not start with a number, reaches CheckField as NaN and not as 0, which could
    // pass for a real entry.
    double entry = std::strtod(text.c_str(), &end);
    if (text.empty() || end == text.c_str())
        entry = std::numeric_limits<double>::quiet_NaN();
    const CMapOptionParameters::TCheck check =
        CMapOptionParameters::CheckField(m_definition.Navigation, field, entry, m_easyMode);
    m_refreshing = true;
    edit->setText(QString::fromStdString(check.text));
    m_refreshing = false;
    if (!check.message.empty()) {
        plat::MessageBox(this, check.message, kBoxCaption, plat::MB_ICONWARNING);
        edit->setFocus();
        edit->selectAll();
    }
    // In easy mode the panel is filled again after a latitude entry, so that whatever depends on
    // it is shown anew.
    if (m_easyMode && field == CMapOptionParameters::fieldLatitude)
        RefreshFromDefinition(false);
}

void CMapOptionsManagerDlg::OnProjectionChange()
{
    m_definition.Navigation.m_projectionCode =
        CMapOptionParameters::ProjectionCodeOfIndex(m_projections->currentIndex());
    RefreshFromDefinition(true);
    MarkChanged();
}

// The mode is copied into m_settings as well, since that is what DestroyWindow stores.
void CMapOptionsManagerDlg::OnModeChange()
{
    m_easyMode = m_easy->isChecked();
    m_settings.m_easyMode = m_easyMode;
    RefreshFromDefinition(false);
    MarkChanged();
}

// Reads both lists again, discards the computed projection and makes the overlay from the
// definition, not from the stored metafile. m_saved is left alone, because applying writes nothing
// to disk.
void CMapOptionsManagerDlg::OnApply()
{
    CCartographicNavigation& nav = m_definition.Navigation;
    nav.m_projectionCode = CMapOptionParameters::ProjectionCodeOfIndex(m_projections->currentIndex());
    nav.m_spheroidCode = CMapOptionParameters::SpheroidCodeOfIndex(m_spheroids->currentIndex());
    nav.InvalidateProjection();
    UpdatePreview(false, std::string());
    m_unapplied = false;
    ShowUnapplied();
}

// Hands the definition's own overlay set to the dialog by pointer. If the dialog ends in anything
// but OK, the flags stay as they were and no redraw is asked for.
void CMapOptionsManagerDlg::OnOverlays()
{
    COverlays& set = m_definition.Overlays;
    if (!m_overlaysFolder.empty())
        set.m_overlayFolder = m_overlaysFolder;
    COverlaysDlg dialog(this);
    if (!GetStickyKey().empty())
        dialog.SetStickyKey(GetStickyRoot(), GetStickyKey());
    // Declared out here because the dialog is given its address and must still find it during
    // DoModal. The caller's set is copied, so work on the defaults does not reach the original.
    COverlays defaults;
    if (m_overlaysMode) {
        if (m_callerSet) {
            defaults = *m_callerSet;
        } else {
            defaults.SetDefaults();
            defaults.LoadDefaults(true);
        }
        dialog.SetOverlays(&set, &defaults);
        dialog.ShowResetToDefaults(true);
    } else {
        dialog.SetOverlays(&set);
    }
    if (dialog.DoModal() != plat::IDOK)
        return;
    m_unapplied = true;
    m_saved = false;
    ShowUnapplied();
}

// Writes the option first and then its overlay, whose file name is derived from the path that Save
// returns. Both failures give a message, put the focus on the name box, leave m_saved as it was
// and answer false, which also calls off the close or selection change that asked for the save.
bool CMapOptionsManagerDlg::OnSave(const std::string* given)
{
    const std::string name = given ? *given : m_names->currentText().trimmed().toStdString();
    // The overlay file is written from the preview's metafile, so pending changes must be drawn
    // first; otherwise the stored overlay would belong to the old settings.
    if (m_unapplied)
        OnApply();
    std::string path, error;
    // A name that would leave the folder is refused like any file that cannot be made.
    const bool nameOk = !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
    if (!nameOk || !CMapOptionStore::Save(m_definition, name, std::string(), &path, &error)) {
        plat::MessageBox(this, plat::Format("The map option could not be saved as \"%s\".", name.c_str()),
                         kBoxCaption, plat::MB_ICONSTOP);
        m_names->setFocus();
        ShowUnapplied();
        return false;
    }
    if (!m_preview->SaveMetafileOverlay(CMapOptionStore::GetCompanionPath(path, ".nmf"))) {
        plat::MessageBox(this, "The map option's overlay could not be saved.", kBoxCaption, plat::MB_ICONSTOP);
        m_names->setFocus();
        ShowUnapplied();
        return false;
    }
    m_saved = true;
    // Stays set for the caller, who asks with GetMapOptionsChanged.
    m_changed = true;
    m_typedName.clear();
    FillNames();
    m_refreshing = true;
    // The name in another case is the stored map option it was saved over.
    m_selected = m_names->findText(QString::fromStdString(name), Qt::MatchFixedString);
    m_names->setCurrentIndex(m_selected);
    m_name = m_selected > 0 ? m_names->itemText(m_selected).toStdString() : name;
    m_refreshing = false;
    ShowUnapplied();
    return true;
}

// Deletes the files of the loaded option, m_name, and then starts a new one. AskToSave is not
// called, as unsaved changes go with the option they belong to.
void CMapOptionsManagerDlg::OnRemove()
{
    if (m_selected <= 0)
        return;
    if (plat::MessageBox(this, "Are you sure you want to delete the selected map option?", kBoxCaption,
                         plat::MB_YESNO | plat::MB_ICONQUESTION) != plat::IDYES)
        return;
    const std::string crd = CMapOptionStore::GetFilePath(m_name, std::string(), true, false);
    // Errors are ignored so that an option without one of the companion files is still deleted.
    std::error_code ignored;
    for (const char* extension : {".nmf", ".msk"})
        std::filesystem::remove(CMapOptionStore::GetCompanionPath(crd, extension), ignored);
    std::filesystem::remove(crd, ignored);
    FillNames();
    m_changed = true;
    LoadMapOption(-1);
}

// True means the caller may go on: nothing was unsaved, the save succeeded or the user declined
// it. Cancel and a failed save both answer false.
bool CMapOptionsManagerDlg::AskToSave(bool closing)
{
    if (m_saved)
        return true;
    // The leading spaces belong to the fragments, so leaving them out gives no double space: "have
    // not been applied or saved" with pending changes, "have not been saved" without.
    const char* applied = m_unapplied ? " applied or" : "";
    const char* apply = m_unapplied ? " apply and" : "";
    std::string text;
    if (closing) {
        text = plat::Format("Changes made to the current map option have not been%s saved.\n\nDo you want to%s save "
                            "the changes now?",
                            applied, apply);
    } else {
        const std::string what =
            m_name.empty() ? std::string("new map option") : plat::Format("map option \"%s\"", m_name.c_str());
        text = plat::Format("Changes made to the %s have not been%s saved.\n\nDo you want to%s save the changes now?",
                            what.c_str(), applied, apply);
    }
    // On a change of the list's selection the box already shows the chosen
    // entry: the option is saved under the name it had before the choice.
    const std::string before = !m_typedName.empty() ? m_typedName : m_name;
    switch (plat::MessageBox(this, text, kBoxCaption, plat::MB_YESNOCANCEL | plat::MB_ICONQUESTION)) {
    case plat::IDYES:
        return closing ? OnSave() : OnSave(&before);
    case plat::IDNO:
        // Nothing is undone here; m_definition still holds the changes until the caller loads
        // another option or closes. Setting the flags keeps the question from being asked twice.
        m_saved = true;
        m_unapplied = false;
        ShowUnapplied();
        return true;
    default:
        return false;
    }
}

void CMapOptionsManagerDlg::OnMapOptionSelected(int index)
{
    // The name is read before AskToSave, because a save refills the list and may shift the
    // entries. If a newly saved name lands above the chosen entry at index 2, that entry is found
    // again at 3.
    const QString chosen = index > 0 ? m_names->itemText(index) : QString();
    if (!AskToSave(false)) {
        // The box already shows the new choice, so it is set back to m_selected with the handler
        // silenced, or the change of text could drop the selection.
        m_refreshing = true;
        m_names->setCurrentIndex(m_selected);
        // The text the user had typed comes back with the old selection.
        if (!m_typedName.empty())
            m_names->setEditText(QString::fromStdString(m_typedName));
        m_refreshing = false;
        return;
    }
    // A save refills the list: the chosen entry is found again by its name.
    if (index > 0) {
        const int now = m_names->findText(chosen, Qt::MatchFixedString | Qt::MatchCaseSensitive);
        if (now > 0)
            index = now;
    }
    if (!LoadMapOption(index) && index > 0)
        plat::MessageBox(this, plat::Format("The map option \"%s\" could not be loaded.",
                                            m_names->itemText(index).toStdString().c_str()),
                         kBoxCaption, plat::MB_ICONSTOP);
}

void CMapOptionsManagerDlg::OnCancel()
{
    if (!AskToSave(true))
        return;
    CStickyDlg::OnCancel();
}

// Stores the mode before the base class takes the window down, under the key that InitControls
// extended.
bool CMapOptionsManagerDlg::DestroyWindow()
{
    if (!GetStickyKey().empty())
        m_settings.WriteRegistry(GetStickyRoot(), GetStickyKey());
    return CStickyDlg::DestroyWindow();
}
