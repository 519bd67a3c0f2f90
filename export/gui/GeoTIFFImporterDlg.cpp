/*
 * Runs a modal dialog that lists the GeoTIFF files of a folder, imports the selected one through
 * m_importer, previews it and saves it as a .qim document. FindImages fills m_files and the
 * parallel m_refusals, and FillList shows them sorted, each row carrying its index into both;
 * m_selected is such an index or -1. OnImport sets m_imported and OnSaveAs sets m_saved, and
 * OnCancel reads the pair to decide whether to ask before closing. InitControls has to load the
 * file types and the stored settings before it fills the controls and starts the first search.
 */
#include "export/gui/GeoTIFFImporterDlg.h"

#include "controls/Popup.h"
#include "controls/ProgressDlg.h"
#include "core/DateTime.h"
#include "core/Registry.h"
#include "core/gui/FileDialog.h"
#include "core/gui/PathDlg.h"
#include "documents/TiledImage.h"
#include "export/PrintExportSettings.h"
#include "navigation/Navigation.h"
#include "overlays/OverlayRegistry.h"
#include "overlays/gui/OverlaysDlg.h"
#include "platform/base/Dib.h"
#include "platform/base/Format.h"
#include "platform/base/TimeFormat.h"
#include "platform/gui/Dialog.h"
#include "platform/gui/ListColumns.h"
#include "shell/AppSettings.h"
#include "shell/FrameCommands.h"
#include "shell/OstrelApp.h"
#include "views/ImageControl.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSize>
#include <QSizePolicy>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <list>

namespace {

// Also forms the last part of kSettingsKey, so a changed title makes the dialog look for its
// stored settings under a different key.
const char* const kCaption = "GeoTIFF importer";
const std::string kSettingsKey = std::string(kStickyThingsKey) + "\\" + kCaption;
// The search's earliest modification time: the end of the first day of 1970.
constexpr int64_t kEarliestFileTime = 86399;

// QString::fromStdString reads the bytes as UTF-8, so paths and names have to be held in that
// encoding to show correctly.
QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

std::string LowerCase(std::string text)
{
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, which a plain char can hold for bytes above 127. Letters of several UTF-8 bytes
    // are not folded as letters, since each byte is taken alone.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

using overlayreg::ReadBool;
using overlayreg::WriteDword;

} // namespace

// ------------------------------------------------------------------ settings

CSettings& CGeoTIFFImporterDlgSettings::CopyFrom(const CSettings& other)
{
    // A settings object of another class, or this object itself, leaves everything unchanged, the
    // base class's part included.
    if (const auto* o = dynamic_cast<const CGeoTIFFImporterDlgSettings*>(&other); o && o != this) {
        CSettings::CopyFrom(other);
        m_parametersName = o->m_parametersName;
        m_sortColumn = o->m_sortColumn;
        m_sortAscending = o->m_sortAscending;
        m_displayOverlays = o->m_displayOverlays;
        m_fileNameUseOriginal = o->m_fileNameUseOriginal;
        m_fileNameIncludeSatellite = o->m_fileNameIncludeSatellite;
        m_fileNameIncludeDateTime = o->m_fileNameIncludeDateTime;
        m_openLastSaved = o->m_openLastSaved;
    }
    return *this;
}

// Column 0 with descending order means that a first opening lists the newest files at the top.
void CGeoTIFFImporterDlgSettings::SetDefaults()
{
    CSettings::SetDefaults();
    m_parametersName.clear();
    m_sortColumn = 0;
    m_sortAscending = false;
    m_displayOverlays = true;
    m_fileNameUseOriginal = false;
    m_fileNameIncludeSatellite = true;
    m_fileNameIncludeDateTime = true;
    m_openLastSaved = true;
}

// Returns false before touching any member when the key cannot be opened, so even a call with
// reset set then applies no defaults.
bool CGeoTIFFImporterDlgSettings::ReadRegistry(HKEY root, const std::string& keyPath, bool reset,
                                               HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    if (reset)
        SetDefaults();
    // The base class reads through the key already open. Its reset is off because SetDefaults
    // above has already covered the base class's members when a reset was asked for.
    CSettings::ReadRegistry(root, keyPath, false, key);
    ReadRegistryString(&key, "Parameters name", &m_parametersName, m_parametersName);
    uint32_t column = static_cast<uint32_t>(m_sortColumn);
    ReadRegistryDword(&key, "Images sort column", &column, column);
    // The list has columns 0 to 2, so a stored 7 becomes 0, the date. Testing the unsigned value
    // also catches 0xFFFFFFFF, which would pass a signed test for at most 2 as -1.
    m_sortColumn = column <= 2 ? static_cast<int>(column) : 0;
    ReadBool(&key, "Images sort ascending", m_sortAscending);
    ReadBool(&key, "Display overlays", m_displayOverlays);
    ReadBool(&key, "File name use original", m_fileNameUseOriginal);
    ReadBool(&key, "File name include satellite", m_fileNameIncludeSatellite);
    ReadBool(&key, "File name include date and time", m_fileNameIncludeDateTime);
    ReadBool(&key, "Open last saved", m_openLastSaved);
    CloseKey(key, openKey);
    return true;
}

bool CGeoTIFFImporterDlgSettings::WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    bool ok = CSettings::WriteRegistry(root, keyPath, key);
    // Each write stands to the left of "&& ok" so that it runs even after an earlier one has
    // failed. One value that cannot be written does not keep the others from being stored, but the
    // result is still false.
    ok = WriteRegistryString(&key, "Parameters name", &m_parametersName) == 0 && ok;
    const uint32_t column = static_cast<uint32_t>(m_sortColumn);
    ok = WriteRegistryDword(&key, "Images sort column", &column) == 0 && ok;
    ok = WriteDword(&key, "Images sort ascending", m_sortAscending ? 1 : 0) && ok;
    ok = WriteDword(&key, "Display overlays", m_displayOverlays ? 1 : 0) && ok;
    ok = WriteDword(&key, "File name use original", m_fileNameUseOriginal ? 1 : 0) && ok;
    ok = WriteDword(&key, "File name include satellite", m_fileNameIncludeSatellite ? 1 : 0) && ok;
    ok = WriteDword(&key, "File name include date and time", m_fileNameIncludeDateTime ? 1 : 0) && ok;
    ok = WriteDword(&key, "Open last saved", m_openLastSaved ? 1 : 0) && ok;
    CloseKey(key, openKey);
    return ok;
}

// ------------------------------------------------------------------ progress

CImportProgressDlgAdapter::CImportProgressDlgAdapter(CProgressDlg* dialog, int parts)
    : m_dialog(dialog), m_notification(std::make_unique<CProgressDlgProgressNotification>(dialog, parts))
{
}

CImportProgressDlgAdapter::~CImportProgressDlgAdapter() = default;

void CImportProgressDlgAdapter::OnProgress(double fraction)
{
    m_notification->OnProgress(fraction);
}

bool CImportProgressDlgAdapter::IsCancelled()
{
    return m_notification->IsCancelled();
}

// A null dialog is accepted here and in EnableCancel, where the call then does nothing.
void CImportProgressDlgAdapter::SetStatusText(const std::string& text)
{
    if (m_dialog)
        m_dialog->SetStatusText(text, true);
}

void CImportProgressDlgAdapter::EnableCancel(bool enable)
{
    if (m_dialog)
        m_dialog->EnableCancel(enable, true);
}

// The number of parts is fixed when the adapter is built: OnImport takes it from
// GetImportPartCount and OnSaveAs from GetSavePartCount. The progress shown fits only if the
// importer moves on through that many parts.
void CImportProgressDlgAdapter::NextPart()
{
    m_notification->NextPart();
}

// Returns false if the user cancelled, true if the time simply ran out. The end is checked on
// ticks of 20 ms, so Wait(50) ends at about 60 ms and Wait(0) still lasts until the first tick.
// Other handlers can run before it returns, so callers must not count on the program's state
// staying as it was.
bool CImportProgressDlgAdapter::Wait(int ms)
{
    // The wait is the event loop's: paints, Cancel and timers all go on.
    QElapsedTimer elapsed;
    elapsed.start();
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(20);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        // The clock decides, not a count of ticks, so ticks that arrive late do not add up to a
        // longer wait.
        if (elapsed.elapsed() >= ms || (m_dialog && m_dialog->IsCancelled()))
            loop.quit();
    });
    tick.start();
    loop.exec();
    return !IsCancelled();
}

// ------------------------------------------------------------------ dialog

CGeoTIFFImporterDlg::CGeoTIFFImporterDlg(QWidget* parent) : CStickyDlg(IDD, parent)
{
    setWindowTitle(kCaption);
    // Only creates and connects the widgets; their values, the file types and the first search
    // wait for InitControls.
    BuildControls();
}

CGeoTIFFImporterDlg::~CGeoTIFFImporterDlg()
{
    // The preview is a child widget, which the base class's destructor deletes after this class's
    // members are gone. It has to let go of the overlay and image it got from m_importer here,
    // while m_importer still exists.
    if (m_preview) {
        m_preview->DetachMetafileOverlay(false, false);
        m_preview->ReleaseImage();
    }
}

void CGeoTIFFImporterDlg::BuildControls()
{
    auto* layout = new QVBoxLayout(this);
    auto* folder = new QHBoxLayout;
    folder->addWidget(new QLabel("Folder:"));
    m_folderEdit = new QLineEdit;
    // The user changes the folder only through OnChooseFolder, which keeps the text, m_folder and
    // the list in step.
    plat::SetReadOnlyField(m_folderEdit);
    folder->addWidget(m_folderEdit, 1);
    auto* choose = new QPushButton("Choose...");
    // Enter in the dialog opens no chooser.
    choose->setAutoDefault(false);
    folder->addWidget(choose);
    layout->addLayout(folder);
    auto* type = new QHBoxLayout;
    type->addWidget(new QLabel("Type:"));
    m_typeCombo = new QComboBox;
    type->addWidget(m_typeCombo, 1);
    layout->addLayout(type);
    m_typeHint = new QLabel(Q(plat::Format(
        "A type lists the files of the folder whose names fit its pattern. \"%s\" lists every .tif file: "
        "pictures of 8-bit grey or colour pixels (as File > Export > Image... writes them) are imported, and "
        "the list says why any other file is not.",
        AnyGeoTIFFName())));
    m_typeHint->setWordWrap(true);
    m_typeHint->setEnabled(false);
    layout->addWidget(m_typeHint);

    auto* middle = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    m_list = new QTreeWidget;
    m_list->setColumnCount(3);
    m_list->setRootIsDecorated(false);
    m_list->setAllColumnsShowFocus(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->header()->setSectionsClickable(true);
    m_list->setMinimumWidth(360);
    CLabelTips::Enable(m_list);
    left->addWidget(m_list, 1);
    // A long status (a reason a file cannot be imported) wraps rather than being cut off.
    m_status = new QLabel;
    m_status->setWordWrap(true);
    left->addWidget(m_status);
    auto* listButtons = new QHBoxLayout;
    auto* refresh = new QPushButton("Refresh");
    m_importButton = new QPushButton("Import selected image");
    listButtons->addWidget(refresh);
    listButtons->addStretch(1);
    listButtons->addWidget(m_importButton);
    left->addLayout(listButtons);
    middle->addLayout(left, 1);

    auto* group = new QGroupBox("Imported image");
    // The imported image's controls keep their room while hidden, the note
    // that nothing is imported yet standing in it: the dialog opens at the size
    // an import needs instead of growing (perhaps past the screen) after it.
    auto* groupLayout = new QGridLayout(group);
    m_noImage = new QLabel("(no image imported)");
    m_noImage->setAlignment(Qt::AlignCenter);
    groupLayout->addWidget(m_noImage, 0, 0);
    m_importedGroup = new QWidget;
    QSizePolicy keepRoom = m_importedGroup->sizePolicy();
    keepRoom.setRetainSizeWhenHidden(true);
    m_importedGroup->setSizePolicy(keepRoom);
    auto* imported = new QGridLayout(m_importedGroup);
    imported->setContentsMargins(0, 0, 0, 0);
    m_dateText = new QLabel;
    m_timeText = new QLabel;
    m_satelliteText = new QLabel;
    imported->addWidget(new QLabel("Date:"), 0, 0);
    imported->addWidget(m_dateText, 0, 1);
    imported->addWidget(new QLabel("Time:"), 1, 0);
    imported->addWidget(m_timeText, 1, 1);
    imported->addWidget(new QLabel("Satellite:"), 2, 0);
    imported->addWidget(m_satelliteText, 2, 1);
    m_preview = new CImageControl;
    m_preview->setMinimumSize(280, 280);
    imported->addWidget(m_preview, 3, 0, 1, 2);
    m_showOverlays = new QCheckBox("Show overlays");
    imported->addWidget(m_showOverlays, 4, 0, 1, 2);
    m_position = new QLabel;
    imported->addWidget(m_position, 5, 0, 1, 2);
    // Hidden: the preview reports the pixel under the cursor into them.
    m_columnEdit = new QLineEdit(this);
    m_lineEdit = new QLineEdit(this);
    m_columnEdit->hide();
    m_lineEdit->hide();
    auto* name = new QGroupBox("File name:");
    auto* nameLayout = new QGridLayout(name);
    // The two radio buttons exclude each other because they end up with the same parent, the group
    // box; moving one elsewhere would let both be checked.
    m_typeNameRadio = new QRadioButton("Image type");
    m_originalRadio = new QRadioButton("Same as original");
    m_addSatellite = new QCheckBox("+ Satellite");
    m_addTime = new QCheckBox("+ Date and time");
    nameLayout->addWidget(m_typeNameRadio, 0, 0);
    nameLayout->addWidget(m_addSatellite, 0, 1);
    nameLayout->addWidget(m_addTime, 0, 2);
    nameLayout->addWidget(m_originalRadio, 1, 0);
    imported->addWidget(name, 6, 0, 1, 2);
    auto* save = new QHBoxLayout;
    m_saveButton = new QPushButton("Save as...");
    m_openAfter = new QCheckBox("Open after saving");
    m_overlaysButton = new QPushButton("Overlays...");
    save->addWidget(m_overlaysButton);
    save->addWidget(m_saveButton);
    save->addWidget(m_openAfter);
    save->addStretch(1);
    imported->addLayout(save, 7, 0, 1, 2);
    // Shares cell 0, 0 with m_noImage. UpdateControlStates shows one of the two, depending on
    // m_imported.
    groupLayout->addWidget(m_importedGroup, 0, 0);
    middle->addWidget(group, 1);
    layout->addLayout(middle, 1);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    auto* close = new QPushButton("Close");
    bottom->addWidget(close);
    layout->addLayout(bottom);

    // The signals are connected last, when all the widgets that the handlers reach have been
    // created.
    connect(choose, &QPushButton::clicked, this, [this] { OnChooseFolder(); });
    // The activated signal comes only from a choice by the user, so filling the combo box or
    // setting its index from code starts no search. InitControls therefore calls FindImages
    // itself.
    connect(m_typeCombo, &QComboBox::activated, this, [this] { FindImages(); });
    connect(refresh, &QPushButton::clicked, this, [this] { FindImages(); });
    connect(m_importButton, &QPushButton::clicked, this, [this] { OnImport(); });
    connect(m_saveButton, &QPushButton::clicked, this, [this] { OnSaveAs(); });
    connect(m_overlaysButton, &QPushButton::clicked, this, [this] { OnOverlays(); });
    connect(close, &QPushButton::clicked, this, [this] { OnCancel(); });
    // The row number is of no use here because the rows are sorted; the item's UserRole data holds
    // the index into m_files.
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, [this] {
        const QList<QTreeWidgetItem*> items = m_list->selectedItems();
        m_selected = items.isEmpty() ? -1 : items.front()->data(0, Qt::UserRole).toInt();
        ShowSelectionStatus();
        UpdateControlStates();
    });
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (m_importButton->isEnabled())
            OnImport();
    });
    connect(m_list->header(), &QHeaderView::sectionClicked, this,
            [this](int column) { OnHeaderClicked(column); });
    connect(m_showOverlays, &QCheckBox::toggled, this,
            [this](bool on) { m_preview->ShowMetafileOverlay(on, true); });
    // Choosing one button toggles the other as well, so the handler runs twice.
    // UpdateControlStates works only from the current state, so the second run changes nothing.
    for (QAbstractButton* b :
         {static_cast<QAbstractButton*>(m_typeNameRadio), static_cast<QAbstractButton*>(m_originalRadio)})
        connect(b, &QAbstractButton::toggled, this, [this] { UpdateControlStates(); });
    connect(m_columnEdit, &QLineEdit::textChanged, this, [this] { UpdatePosition(); });
    connect(m_lineEdit, &QLineEdit::textChanged, this, [this] { UpdatePosition(); });
}

// The steps depend on each other: the stored settings name the type to choose, the combo box must
// hold the types before TransferToControls looks for that name, and FindImages comes last because
// it needs the folder, the type and the sort order.
void CGeoTIFFImporterDlg::InitControls()
{
    plat::WaitCursor wait;
    COstrelApp* app = GetOstrelApp();
    std::string temporary;
    if (app) {
        temporary = app->m_temporaryPath;
        m_saveFolder = app->m_currentDocumentsPath;
        m_timeDisplay = app->m_timeDisplay;
        m_positionFormat = app->m_positionFormat;
        m_floatingWindows = app->m_floatingWindows != 0;
    }
    // The import parameters are the installation's, which the program read at start-up.
    if (app && app->m_importFileTypes)
        m_fileTypes.CopyFrom(*app->m_importFileTypes);
    else
        m_fileTypes.ReadRegistry(plat::HKEY_LOCAL_MACHINE, kZelkGeoTIFFKey, true);
    m_importer.SetTemporaryFolder(temporary);
    m_importer.SetFileTypes(&m_fileTypes);
    m_overlays.SetDefaults();
    if (app)
        app->CreateDefaultOverlaysKey(&m_overlays);
    else
        m_overlays.LoadDefaults(true);
    SetStickyKey(plat::HKEY_CURRENT_USER, kSettingsKey);
    SetRemember(m_floatingWindows);
    SetResizable(true);
    m_settings.ReadRegistry(plat::HKEY_CURRENT_USER, kSettingsKey, true);
    // Follows the loading of m_fileTypes, so that the new types join those of the installation,
    // and precedes the first search, which looks up m_anyGreyId.
    AddAnyGeoTIFFTypes();
    m_typeCombo->clear();
    std::list<std::string> names;
    m_fileTypes.FillNameList(&names);
    // The name shared by the two added types is skipped here and added once after the loop. That
    // puts it last and leaves index 0, the fallback choice, to a type of the installation if there
    // is one.
    for (const std::string& typeName : names)
        if (typeName != AnyGeoTIFFName())
            m_typeCombo->addItem(Q(typeName));
    m_typeCombo->addItem(AnyGeoTIFFName());
    // DisplayBias shifts times only when m_timeDisplay is 2, so values 0 and 1 show UTC. With 2
    // the times are still UTC if the zone's bias is zero.
    const bool utc = m_timeDisplay == 0 || m_timeDisplay == 1 || GetTimeZoneBias().GetTimeSpan() == 0;
    m_list->setHeaderLabels({"Date", utc ? "Time (UTC)" : "Time", "Satellite"});
    m_list->setColumnWidth(0, 130);
    m_list->setColumnWidth(1, 80);
    m_preview->Initialise(m_importer.GetTemporaryFolder());
    m_preview->SetReport(m_columnEdit, 9, "%d", false);
    m_preview->SetReport(m_lineEdit, 10, "%d", false);
    // 0.015625 is 1/64, so a picture up to 17920 pixels wide can still be shrunk to fit a preview
    // 280 pixels wide. The upper limit of 1.0 set below keeps the picture from being enlarged
    // beyond its own size.
    m_preview->SetMinMagnification(0.015625, false, false, false);
    m_preview->SetMaxMagnification(1.0, false, false, false);
    m_preview->ShowScrollBars(false, false);
    m_preview->SetBackgroundColour(plat::RGB(64, 64, 64), false);
    TransferToControls();
    CStickyDlg::InitControls();
    FindImages();
}

void CGeoTIFFImporterDlg::TransferToControls()
{
    if (COstrelApp* app = GetOstrelApp()) {
        m_folder = app->m_geoTIFFPath;
        // Nothing else makes the program's own folder: a first look finds it
        // there, empty, rather than missing. A folder the user named is not made.
        std::error_code error;
        // The calls taking an error_code do not throw for a file system error. If the folder
        // cannot be made, FindImages reports it as missing.
        if (!m_folder.empty() && m_folder == app->m_pathDefaults.geoTIFF &&
            !std::filesystem::exists(m_folder, error))
            std::filesystem::create_directories(m_folder, error);
    }
    m_folderEdit->setText(Q(m_folder));
    m_toolTips.AddTool(m_folderEdit, m_folder);
    // findText gives -1 for a stored type that is no longer in the list. Such a name, like an
    // empty one, falls back to the first entry.
    const int index = m_typeCombo->findText(Q(m_settings.m_parametersName), Qt::MatchExactly);
    m_typeCombo->setCurrentIndex(m_settings.m_parametersName.empty() || index < 0 ? 0 : index);
    // A setChecked that changes the state also emits toggled, so this line can reach the preview
    // and the radio buttons below can reach UpdateControlStates. That is why InitControls sets up
    // m_preview before it calls this method.
    m_showOverlays->setChecked(m_settings.m_displayOverlays);
    (m_settings.m_fileNameUseOriginal ? m_originalRadio : m_typeNameRadio)->setChecked(true);
    m_addSatellite->setChecked(m_settings.m_fileNameIncludeSatellite);
    m_addTime->setChecked(m_settings.m_fileNameIncludeDateTime);
    m_openAfter->setChecked(m_settings.m_openLastSaved);
    CStickyDlg::TransferToControls();
}

// The sort column and direction are not fetched here, since OnHeaderClicked changes them directly
// in m_settings. If the base class refuses, m_settings stays as it was.
bool CGeoTIFFImporterDlg::TransferFromControls()
{
    if (!CStickyDlg::TransferFromControls())
        return false;
    m_settings.m_parametersName = m_typeCombo->currentText().toStdString();
    m_settings.m_displayOverlays = m_showOverlays->isChecked();
    m_settings.m_fileNameUseOriginal = m_originalRadio->isChecked();
    m_settings.m_fileNameIncludeSatellite = m_addSatellite->isChecked();
    m_settings.m_fileNameIncludeDateTime = m_addTime->isChecked();
    m_settings.m_openLastSaved = m_openAfter->isChecked();
    return true;
}

// Gives the reason when the selected file has a refusal, and otherwise falls back to the result of
// the last search, so selecting an importable file brings the count back.
void CGeoTIFFImporterDlg::ShowSelectionStatus()
{
    const size_t index = size_t(m_selected);
    if (m_selected >= 0 && index < m_refusals.size() && index < m_files.size() && !m_refusals[index].empty()) {
        std::string name = m_files[index].path;
        // "/maps/a.tif" becomes "a.tif". Without a slash find_last_of returns npos, and npos + 1
        // wraps to 0, so the whole path is kept.
        name = name.substr(name.find_last_of('/') + 1);
        m_status->setText(Q(plat::Format("\"%s\" cannot be imported: %s.", name.c_str(), m_refusals[index].c_str())));
    } else {
        m_status->setText(Q(m_foundStatus));
    }
}

// Works out the states from m_selected, m_imported, the radio buttons and the importer's image, so
// it has to be called after a change to any of them.
void CGeoTIFFImporterDlg::UpdateControlStates()
{
    // A file with a refusal still enables the button; OnImport then gives the reason in a message
    // instead of importing.
    m_importButton->setEnabled(m_selected >= 0);
    const bool byType = m_typeNameRadio->isChecked();
    m_addSatellite->setEnabled(byType);
    m_addTime->setEnabled(byType);
    m_noImage->setVisible(!m_imported);
    m_importedGroup->setVisible(m_imported);
    // The imported image's controls need more room than the dialog was designed with: it grows
    // to hold them rather than lay them over the list.
    if (QLayout* l = layout()) {
        const QSize need = l->totalMinimumSize();
        // expandedTo takes the larger value in each direction, so the minimum only grows: 700 x
        // 500 with a need of 650 x 600 becomes 700 x 600.
        if (need.width() > minimumWidth() || need.height() > minimumHeight())
            setMinimumSize(minimumSize().expandedTo(need));
    }
    // Without navigation the image's pixels have no place on the map, so there is nothing to draw
    // overlays from.
    m_overlaysButton->setEnabled(m_imported && m_importer.GetImageDefinition() &&
                                 m_importer.GetImageDefinition()->Navigation);
}

void CGeoTIFFImporterDlg::OnOverlays()
{
    CImageDefinition* d = m_imported ? m_importer.GetImageDefinition() : nullptr;
    if (!d)
        return;
    COverlays defaults;
    defaults.SetDefaults();
    defaults.LoadDefaults(true);
    COverlaysDlg dialog(this);
    if (m_floatingWindows)
        dialog.SetStickyKey(GetStickyRoot(), GetStickyKey());
    // The dialog is given the overlays of the imported image itself, not m_overlays, which remains
    // the set that OnImport hands to the next import. The defaults are loaded afresh for its reset
    // button.
    dialog.SetOverlays(&d->Overlays, &defaults);
    dialog.ShowResetToDefaults(true);
    if (dialog.DoModal() != plat::IDOK)
        return;
    plat::WaitCursor wait;
    // The redraw has to come before GetOverlayMetafile, so that the preview is given the overlay
    // with the new choices.
    m_importer.RedrawOverlays();
    if (plat::EnhMetafile* overlay = m_importer.GetOverlayMetafile())
        m_preview->SetMetafileOverlay(overlay, false, m_showOverlays->isChecked(), false);
    // A document saved earlier lacks the new overlays, so OnCancel has to ask about saving again.
    m_saved = false;
}

void CGeoTIFFImporterDlg::OnSizeDelta(int dx, int dy)
{
    CStickyDlg::OnSizeDelta(dx, dy);
    if (m_imported)
        m_preview->ZoomToFit(true);
}

// Seconds to add to a UTC time for display. ProposedFileName passes the same value on, so the time
// in a file name is shifted like the times in the list.
int64_t CGeoTIFFImporterDlg::DisplayBias() const
{
    return m_timeDisplay == 2 ? GetTimeZoneBias().GetTimeSpan() : 0;
}

// The bias is added first and the sum is then broken down as if it were UTC: with a bias of 3600,
// 12:00:00 UTC shows as 13:00:00. A time that cannot be broken down or formatted gives an empty
// text rather than an error.
std::string CGeoTIFFImporterDlg::TimeText(int64_t time, const char* format) const
{
    const auto tm = plat::BreakDownUTC(time + DisplayBias());
    return tm ? plat::FormatTime(format, *tm).value_or(std::string()) : std::string();
}

void CGeoTIFFImporterDlg::FindImages()
{
    plat::WaitCursor wait;
    m_status->setText("Finding images...");
    // The search keeps the event loop from running, so an ordinary update of the label would not
    // be drawn until the search was over; repaint draws it at once.
    m_status->repaint();
    // A selection would name an entry of the old list.
    m_selected = -1;
    m_files.clear();
    m_refusals.clear();
    std::list<TImportFileDetails> found;
    std::string base = m_folder;
    // An empty folder stays empty, because a slash added to it would name the root of the file
    // system.
    if (!base.empty() && base.back() != '/')
        base += '/';
    const bool any = IsAnyGeoTIFFChosen();
    // The grey and colour types have the same file pattern, so one search with the grey type finds
    // the files of both. For any other choice anyType is null, which selects the search by type
    // name and skips the check of each file below.
    const CImportFileTypeParameters* anyType = any ? m_fileTypes.Lookup(m_anyGreyId) : nullptr;
    const bool searched = anyType ? anyType->FindFiles(base, kEarliestFileTime, &found)
                                  : m_fileTypes.FindFiles(base, m_typeCombo->currentText().toStdString(), "",
                                                          kEarliestFileTime, &found);
    m_files.assign(found.begin(), found.end());
    // There is one entry per file at the same index as in m_files, and an empty text means that no
    // reason against importing is known. The two vectors must keep the same length and order.
    m_refusals.assign(m_files.size(), std::string());
    int refused = 0;
    if (anyType)
        for (size_t i = 0; i < m_files.size(); ++i) {
            int samples = 1;
            // The reason for a refusal is written straight into the file's entry. A readable file
            // with three samples gets the colour type's id, which OnImport later hands to the
            // importer with the other details; the rest keep the id they were found with.
            if (!CGeoTIFFImporter::CanReadSamples(m_files[i].path, &samples, &m_refusals[i]))
                ++refused;
            else if (samples == 3)
                m_files[i].id = m_anyColourId;
        }
    m_list->headerItem()->setText(2, any ? "File" : "Satellite");
    // Has to follow the check of the files, since the labels, the tips and the sort by the third
    // column depend on the ids and refusals it sets.
    FillList();
    const int count = searched ? static_cast<int>(m_files.size()) : 0;
    // 0 gives "No images found.", 1 gives "1 image found." and 3 gives "3 images found."
    std::string status = (count ? plat::Format("%d", count) : std::string("No")) +
                         plat::Format(" image%s found.", count == 1 ? "" : "s");
    if (refused > 0)
        status += plat::Format(" %d cannot be imported: select one to see why.", refused);
    std::error_code error;
    // An empty result can also come from a folder that is not there, and only then does the status
    // name the folder.
    if (count == 0 && !std::filesystem::is_directory(m_folder, error))
        status = plat::Format("No images found: the folder \"%s\" does not exist.", m_folder.c_str());
    // Kept apart from the label so that ShowSelectionStatus can put it back after showing a
    // reason.
    m_foundStatus = status;
    m_status->setText(Q(status));
}

// The text is more than a label: IsAnyGeoTIFFChosen compares the combo box with it, and it is
// stored in the settings as the chosen type. A change of wording makes a stored choice fall back
// to the first entry.
const char* CGeoTIFFImporterDlg::AnyGeoTIFFName()
{
    return "Any GeoTIFF picture";
}

void CGeoTIFFImporterDlg::AddAnyGeoTIFFTypes()
{
    // Two types of one name, told apart per file by its samples: the
    // document of a colour picture has three planes, a grey one has one.
    for (int* id : {&m_anyGreyId, &m_anyColourId}) {
        *id = m_fileTypes.NextID();
        // The brackets enter the type in m_types at once, so it is already there when the next
        // round asks for an id.
        CImportFileTypeParameters& type = m_fileTypes.m_types[*id];
        type.SetDefaults();
        type.m_id = *id;
        type.m_name = AnyGeoTIFFName();
        type.m_sourceFileName = "%name%.tif";
        type.m_imageBand = id == &m_anyColourId ? 5 : 0;
    }
}

bool CGeoTIFFImporterDlg::IsAnyGeoTIFFChosen() const
{
    return m_typeCombo->currentText() == AnyGeoTIFFName();
}

// Gives the text of the third column, which is also what FillList sorts that column by. The index
// is not checked against m_files, so callers must pass a valid one.
std::string CGeoTIFFImporterDlg::EntryLabel(size_t index) const
{
    const TImportFileDetails& f = m_files[index];
    if (f.id != m_anyGreyId && f.id != m_anyColourId)
        return GetSatelliteNameText(f.satellite, f.satelliteName);
    const size_t slash = f.path.find_last_of('/');
    std::string name = slash == std::string::npos ? f.path : f.path.substr(slash + 1);
    if (index < m_refusals.size() && !m_refusals[index].empty())
        name += " (cannot be imported)";
    return name;
}

void CGeoTIFFImporterDlg::FillList()
{
    // Only this list of indices is sorted. m_files stays in its own order, so m_refusals,
    // m_selected and the index stored in each row keep naming the right file.
    std::vector<size_t> order(m_files.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    const bool ascending = m_settings.m_sortAscending;
    if (m_settings.m_sortColumn == 2) {
        // Descending order swaps the operands instead of negating the result, because a comparison
        // that is true for equal labels would break the sort's rules. Equal entries keep their
        // order from the search in both directions.
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            const std::string x = LowerCase(EntryLabel(a));
            const std::string y = LowerCase(EntryLabel(b));
            return ascending ? x < y : y < x;
        });
    } else {
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return ascending ? m_files[a].time < m_files[b].time : m_files[b].time < m_files[a].time;
        });
    }
    // Clearing the list loses the selection, but the index outlives the rebuild. After a click on
    // a header the same file is therefore selected again, usually in another row.
    const int selected = m_selected;
    m_list->setUpdatesEnabled(false);
    {
        // Keeps itemSelectionChanged from running its handler while the rows are replaced. The
        // block ends with this scope because the setSelected further down needs the signal.
        QSignalBlocker block(m_list);
        m_list->clear();
        for (size_t index : order) {
            const TImportFileDetails& f = m_files[index];
            auto* item = new QTreeWidgetItem(m_list);
            item->setText(0, Q(TimeText(f.time, "%a, %b %#d, %Y")));
            item->setText(1, Q(TimeText(f.time, "%H:%M:%S")));
            item->setText(2, Q(EntryLabel(index)));
            if (index < m_refusals.size() && !m_refusals[index].empty()) {
                // The reason follows a colon elsewhere; standing alone it starts a sentence.
                std::string tip = m_refusals[index] + ".";
                // The full stop added above means that tip is never empty, so tip[0] exists. A
                // reason "too large" reads "Too large."
                tip[0] = char(std::toupper(static_cast<unsigned char>(tip[0])));
                item->setToolTip(2, Q(tip));
            }
            item->setData(0, Qt::UserRole, static_cast<int>(index));
        }
    }
    // Dates and times show whole in this system's font.
    plat::FitColumnToContents(m_list, 0);
    plat::FitColumnToContents(m_list, 1);
    // Stays -1 if nothing was selected. Otherwise setSelected below emits the signal whose handler
    // sets m_selected to the same index again and refreshes the status.
    m_selected = -1;
    if (selected >= 0 && size_t(selected) < m_files.size()) {
        if (QTreeWidgetItem* item = m_list->topLevelItem(RowOfEntry(size_t(selected)))) {
            item->setSelected(true);
            m_list->scrollToItem(item);
        }
    }
    m_list->setUpdatesEnabled(true);
    m_list->viewport()->update();
    UpdateControlStates();
}

// Searches the rows one by one, since sorting separates row and index. If none matches it returns
// -1, for which topLevelItem gives null, and FillList then selects nothing.
int CGeoTIFFImporterDlg::RowOfEntry(size_t index) const
{
    for (int row = 0; row < m_list->topLevelItemCount(); ++row)
        if (m_list->topLevelItem(row)->data(0, Qt::UserRole).toInt() == static_cast<int>(index))
            return row;
    return -1;
}

// A second click on the same column reverses the order, and a new column starts ascending. With
// the default of dates descending, a first click on the date column puts the oldest files on top.
void CGeoTIFFImporterDlg::OnHeaderClicked(int column)
{
    if (column < 0 || column > 2)
        return;
    if (column == m_settings.m_sortColumn) {
        m_settings.m_sortAscending = !m_settings.m_sortAscending;
    } else {
        m_settings.m_sortColumn = column;
        m_settings.m_sortAscending = true;
    }
    FillList();
}

void CGeoTIFFImporterDlg::ClearImported()
{
    // The flags go first, so that a handler set off while the controls are being emptied finds
    // nothing imported. The preview is released before m_importer.Clear() discards what it was
    // showing.
    m_imported = m_saved = false;
    m_importedPictureType.clear();
    m_preview->DetachMetafileOverlay(false, false);
    m_preview->ReleaseImage();
    m_preview->Clear();
    m_dateText->clear();
    m_timeText->clear();
    m_satelliteText->clear();
    m_position->clear();
    m_importer.Clear();
    UpdateControlStates();
}

void CGeoTIFFImporterDlg::OnImport()
{
    CProgressDlg progressDlg(this);
    CImportProgressDlgAdapter progress(&progressDlg, m_importer.GetImportPartCount());
    TransferFromControls();
    // The previous image goes before the checks below, so after a refusal, a failure or a cancel
    // the dialog shows no image.
    ClearImported();
    if (m_selected < 0) {
        plat::MessageBox(this, "No image was selected for importing.", std::string(),
                         plat::MB_OK | plat::MB_ICONSTOP);
        return;
    }
    progressDlg.Show(this);
    progressDlg.EnableCancel(true);
    progressDlg.SetStatusText("Preparing to import...", true);
    if (size_t(m_selected) >= m_files.size()) {
        progressDlg.DestroyWindow();
        plat::MessageBox(this, "The selected image is invalid.", std::string(),
                         plat::MB_OK | plat::MB_ICONSTOP);
        return;
    }
    // A copy, which stays valid whatever happens to m_files while the import runs.
    const TImportFileDetails details = m_files[size_t(m_selected)];
    if (size_t(m_selected) < m_refusals.size() && !m_refusals[size_t(m_selected)].empty()) {
        progressDlg.DestroyWindow();
        plat::MessageBox(this,
                         plat::Format("The selected image could not be imported.\n\n\"%s\": %s.",
                                      details.path.c_str(), m_refusals[size_t(m_selected)].c_str()),
                         std::string(), plat::MB_OK | plat::MB_ICONSTOP);
        UpdateControlStates();
        return;
    }
    const bool ok = m_importer.Import(&details, &m_overlays, nullptr, false, &progress);
    // Asked before the progress window is destroyed, as the answer comes from that window. A
    // cancelled import ends without a message, while a failed one gives the importer's reason.
    const bool cancelled = progress.IsCancelled();
    progressDlg.DestroyWindow();
    if (!ok) {
        if (!cancelled) {
            std::string text = "The selected image could not be imported.";
            if (!m_importer.GetErrorText().empty())
                text += "\n\n" + m_importer.GetErrorText() + ".";
            plat::MessageBox(this, text, std::string(), plat::MB_OK | plat::MB_ICONSTOP);
        }
        UpdateControlStates();
        return;
    }
    m_preview->SetTiledImage(m_importer.GetTiledImage(), false, true, false, false);
    if (plat::EnhMetafile* overlay = m_importer.GetOverlayMetafile())
        m_preview->SetMetafileOverlay(overlay, false, m_showOverlays->isChecked(), false);
    m_preview->ZoomToFit(true);
    // The document's pass, which the picture itself may name better than the list's entry.
    const CImageDefinition* imported = m_importer.GetImageDefinition();
    // The time and the satellite name come from the list's entry only if the importer gives no
    // image definition.
    const int64_t time = imported ? imported->AcquisitionTime : details.time;
    m_dateText->setText(Q(TimeText(time, "%a, %b %#d, %Y")));
    m_timeText->setText(Q(TimeText(time, "%H:%M:%S")));
    m_satelliteText->setText(Q(imported ? imported->GetSatelliteName()
                                        : GetSatelliteNameText(details.satellite, details.satelliteName)));
    // Used by ProposedFileName for the name of the document. It stays empty for the installation's
    // types.
    m_importedPictureType = details.id == m_anyColourId ? "Colour picture"
                            : details.id == m_anyGreyId ? "Grey picture"
                                                        : std::string();
    // Set only once the picture and its texts are in place. m_saved is still false from
    // ClearImported, so closing the dialog now asks about saving.
    m_imported = true;
    UpdateControlStates();
    // The picture is in, but the user should know why it has no map.
    if (!m_importer.GetNavigationNote().empty())
        plat::MessageBox(this, m_importer.GetNavigationNote() + ".", std::string(),
                         plat::MB_OK | plat::MB_ICONEXCLAMATION);
}

// Fetches the controls first, so that the name follows the boxes as they are ticked now and not as
// they were at the import.
std::string CGeoTIFFImporterDlg::ProposedFileName()
{
    TransferFromControls();
    // The satellite may be the picture's own text: the name stays one file in the chosen folder.
    std::string name = CPrintExportSettings::MakePlainFileName(m_importer.GetDefaultDocumentName(
        m_settings.m_fileNameUseOriginal, m_settings.m_fileNameIncludeSatellite,
        m_settings.m_fileNameIncludeDateTime, DisplayBias(), m_importedPictureType));
    // The ending is compared without regard to case and added when it differs: "pass.QIM" stays as
    // it is, and "pass.tif" becomes "pass.tif.qim".
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || LowerCase(name.substr(dot + 1)) != "qim")
        name += ".qim";
    return name;
}

// Sets m_saved only after the document has been written. A cancelled file dialog, an empty path
// and a failed save all return with the flag unchanged, which is how OnCancel learns whether it
// may close.
void CGeoTIFFImporterDlg::OnSaveAs()
{
    if (!m_imported)
        return;
    COstrelApp* app = GetOstrelApp();
    const std::string name = ProposedFileName();
    CBrellinFileDialog files(false, "qim", name, "Save", "Cancel", OFN_OVERWRITEPROMPT,
                             "Zelk image (*.qim)|*.qim||", this, m_timeDisplay);
    files.setWindowTitle("Save as");
    files.SetPreviewFolder(m_importer.GetTemporaryFolder());
    files.SetStickyKey(kStickyThingsKey);
    if (!m_saveFolder.empty())
        files.setDirectory(Q(m_saveFolder));
    files.selectFile(Q(name));
    if (files.DoModal() != plat::IDOK)
        return;
    const std::string path = files.GetPathName();
    if (path.empty())
        return;
    // "/data/a.qim" gives "/data". The folder is kept for the next save in this dialog and handed
    // to the application, from which InitControls takes it at the next opening.
    const size_t slash = path.find_last_of('/');
    m_saveFolder = slash == std::string::npos ? std::string() : path.substr(0, slash);
    if (app)
        app->m_currentDocumentsPath = m_saveFolder;

    CProgressDlg progressDlg(this);
    CImportProgressDlgAdapter progress(&progressDlg, m_importer.GetSavePartCount());
    progressDlg.Show(this);
    progressDlg.EnableCancel(true);
    progressDlg.SetStatusText("Preparing to save...", true);
    // The file dialog has asked about overwriting; a folder that is briefly
    // unavailable is tried again while the window stays alive.
    const bool ok = m_importer.SaveDocument(path, false, true, &progress);
    const bool cancelled = progress.IsCancelled();
    progressDlg.DestroyWindow();
    if (!ok) {
        if (!cancelled)
            plat::MessageBox(this, "The image could not be saved.\n\n" + m_importer.GetErrorText() + ".",
                             std::string(), plat::MB_OK | plat::MB_ICONSTOP);
        return;
    }
    // Set before the document is opened, since the file is written whatever becomes of the
    // opening.
    m_saved = true;
    if (m_openAfter->isChecked() && app) {
        // OpenDocument reports through these two, but their values are not needed here.
        plat::Document* document = nullptr;
        bool newly = false;
        app->OpenDocument(m_importer.GetSavedDocumentPath(), false, &newly, &document);
    }
}

void CGeoTIFFImporterDlg::OnChooseFolder()
{
    CPathDlg dialog(this);
    dialog.SetShellItemCache(GetAppShellItemCache());
    if (m_floatingWindows)
        dialog.SetStickyKey(plat::HKEY_CURRENT_USER, kSettingsKey);
    dialog.SetTitle("Source path");
    dialog.SetInstructions("Choose a folder which contains GeoTIFF images.");
    dialog.SetPath(m_folder);
    if (dialog.DoModal() != plat::IDOK)
        return;
    m_folder = dialog.GetPath();
    // TransferToControls reads the folder from the application, so the next opening of the dialog
    // starts with this choice.
    if (COstrelApp* app = GetOstrelApp())
        app->m_geoTIFFPath = m_folder;
    m_folderEdit->setText(Q(m_folder));
    m_toolTips.AddTool(m_folderEdit, m_folder);
    // The new search replaces the list and drops the selection, but an image already imported
    // stays and can still be saved.
    FindImages();
}

// Runs for a change in either hidden field. If both change, the first call pairs a new number with
// an old one, and the second call puts the text right.
void CGeoTIFFImporterDlg::UpdatePosition()
{
    std::string text;
    CImageDefinition* d = m_imported ? m_importer.GetImageDefinition() : nullptr;
    bool columnOk = false, lineOk = false;
    // toInt sets its flag to false for an empty or non-numeric text. The position is then left
    // blank, as it is without an image or navigation, or when RawToLatLon finds no place for the
    // pixel.
    const int column = m_columnEdit->text().toInt(&columnOk);
    const int line = m_lineEdit->text().toInt(&lineOk);
    double lat = 0, lon = 0;
    if (d && d->Navigation && columnOk && lineOk && d->Navigation->RawToLatLon(column, line, &lat, &lon))
        text = plat::Format("Lat: %s, Lon: %s", FormatLatitude(lat, m_positionFormat).c_str(),
                            FormatLongitude(lon, m_positionFormat).c_str());
    m_position->setText(Q(text));
}

// Asks only about an image that is not yet saved: Cancel returns to the dialog with the image
// kept, No goes on and discards it, and Yes goes on only if the save succeeded.
void CGeoTIFFImporterDlg::OnCancel()
{
    if (m_imported && !m_saved) {
        const int answer = plat::MessageBox(
            this, "The imported image has not yet been saved.\n\nDo you want to save it now?", std::string(),
            plat::MB_YESNOCANCEL | plat::MB_ICONQUESTION);
        if (answer == plat::IDCANCEL)
            return;
        if (answer == plat::IDYES) {
            // A save that was cancelled or failed leaves the image to keep.
            OnSaveAs();
            if (!m_saved)
                return;
        }
    }
    Placement().Save();
    // Reached only when no answer can keep the dialog open any more. The sort order, already in
    // m_settings, is written together with the values fetched from the controls.
    if (TransferFromControls())
        m_settings.WriteRegistry(plat::HKEY_CURRENT_USER, kSettingsKey);
    // Releases the preview and the importer's image while the dialog is still whole, before the
    // base class ends it.
    ClearImported();
    m_files.clear();
    CStickyDlg::OnCancel();
}

void RegisterGeoTIFFImportCommand(COstrelApp&)
{
    // The dialog lives for one run of the command, so an imported image does not outlast it. What
    // carries over to the next opening is what was written to the registry or handed to the
    // application.
    RegisterFrameCommand(33052, FrameCommandFolder::none, [](QWidget* parent, std::string*) {
        CGeoTIFFImporterDlg dialog(parent);
        dialog.DoModal();
    });
}
