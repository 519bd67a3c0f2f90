/*
 * Drives the dialogs that load a polar orbiter pass, preview it on a map and export it through a
 * CPolarOrbiterProjectedExporter. The common dialog builds the controls, keeps the settings and
 * runs preview and export; the HRPT, AHRPT and DMSP classes add the loader, the file types to scan
 * for and the acquisition, and their subclasses choose the exporter and save filter. Preview and
 * export share m_map, with its map option and rebuild flag, and both get their orbit from
 * RunNavigation. A table at the end ties command ids to dialogs, which run modally and pass the
 * chosen folder back to the caller.
 */
#include "export/gui/ProjectedExporterDlg.h"

#include "controls/ComboBoxes.h"
#include "controls/ProgressDlg.h"
#include "core/Path.h"
#include "core/Registry.h"
#include "core/gui/FileDialog.h"
#include "documents/TiledImage.h"
#include "export/DMSPProjectedExporterSource.h"
#include "export/ProjectedExporters.h"
#include "navigation/Navigation.h"
#include "navigation/SGP4Navigation.h"
#include "platform/base/EmfPlayer.h"
#include "platform/base/Format.h"
#include "platform/base/TimeFormat.h"
#include "platform/gui/Dialog.h"
#include "polar/AHRPTFile.h"
#include "polar/HRPTFile.h"
#include "polar/PolarDataTypes.h"
#include "shell/AppSettings.h"
#include "shell/FrameCommands.h"
#include "shell/OstrelApp.h"
#include "shell/PlacementMemory.h"
#include "views/OstrelImageControl.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <cstdlib>

using plat::Format;

namespace {

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

} // namespace

// ------------------------------------------------------------------ settings

CSettings& CPolarOrbiterProjectedExporterDlgSettings::CopyFrom(const CSettings& other)
{
    // The common part is copied whatever the type of other; only the two swathe fields need an
    // object of this class.
    CProjectedExportDlgSettings::CopyFrom(other);
    const auto* o = dynamic_cast<const CPolarOrbiterProjectedExporterDlgSettings*>(&other);
    if (!o || o == this)
        return *this;
    m_overrideSwathe = o->m_overrideSwathe;
    m_swathe = o->m_swathe;
    return *this;
}

void CPolarOrbiterProjectedExporterDlgSettings::Reset(bool chain)
{
    CProjectedExportDlgSettings::Reset(chain);
    m_overrideSwathe = 0;
    // Lies within the 35 to 70 degrees that ReadRegistry and OnSwatheEdited accept.
    m_swathe = 55.5;
}

bool CPolarOrbiterProjectedExporterDlgSettings::ReadRegistry(HKEY root, const std::string& keyPath,
                                                             bool reset, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    // Without a key nothing is touched: even a requested reset does not happen.
    if (!key)
        return false;
    if (reset)
        Reset(false);
    // The present value is handed in as the fallback, so an absent entry leaves the setting as it
    // was.
    uint32_t v = uint32_t(m_overrideSwathe);
    ReadRegistryDword(&key, "Override swathe", &v, v);
    m_overrideSwathe = int(v);
    std::string text;
    ReadRegistryString(&key, "Swathe", &text, Format("%.4f", m_swathe));
    // atof gives 0 for text that is no number, and 0 fails the range test below, so damaged text
    // leaves m_swathe alone. "70.0000" is accepted, "70.5000" is not.
    const double swathe = std::atof(text.c_str());
    // Only a swathe the dialog would accept is taken from the registry.
    if (swathe >= 35.0 && swathe <= 70.0)
        m_swathe = swathe;
    CloseKey(key, openKey);
    // The common part is read with reset off: a requested reset has already been done above, and
    // another one here could undo the swathe values just read.
    return CProjectedExportDlgSettings::ReadRegistry(root, keyPath, false, openKey);
}

bool CPolarOrbiterProjectedExporterDlgSettings::WriteRegistry(HKEY root, const std::string& keyPath,
                                                              HKEY openKey)
{
    // The writes return 0 on success. If the first fails the second is not tried, and the lambda
    // answers false to the transaction.
    const bool ok = WriteInTransaction(root, keyPath, openKey, [&](HKEY* key) {
        const uint32_t override = uint32_t(m_overrideSwathe);
        const std::string swathe = Format("%.4f", m_swathe);
        return WriteRegistryDword(key, "Override swathe", &override) == 0 &&
               WriteRegistryString(key, "Swathe", &swathe) == 0;
    });
    // The base call stands first in the expression so that the common settings are written even if
    // the swathe values failed; the result is true only when both succeeded.
    return CProjectedExportDlgSettings::WriteRegistry(root, keyPath, openKey) && ok;
}

// ------------------------------------------------------------------ dialog

CPolarOrbiterProjectedExporterDlg::CPolarOrbiterProjectedExporterDlg(
    int dataType, std::unique_ptr<CPolarOrbiterProjectedExporter> exporter, int filterId, QWidget* parent)
    : CPolarOrbiterDlg(dataType, 339, parent), m_exporter(std::move(exporter)), m_filterId(filterId),
      m_filter(GetProjectedSaveFilter(filterId)),
      m_map(this, m_exporter.get(), &m_settings.m_export, &m_settings.m_displayImageOverlays)
{
    // The parameter was moved from in the initialiser list, so the member is tested here. m_map
    // holds plain pointers to this exporter and to fields of m_settings, and so works on the very
    // settings this dialog saves.
    if (m_exporter)
        m_exporter->SetTempFolder(PolarDialogTemporaryFolder());
    // These pointers are aimed at the dialog's own values, so whatever is read or written through
    // them is m_pathValue, m_passIndexValue and m_displayPreviewOverlays themselves, not copies.
    m_folder = &m_pathValue;
    m_passIndex = &m_passIndexValue;
    m_overlayFlag = &m_displayPreviewOverlays;
    BuildControls();
}

CPolarOrbiterProjectedExporterDlg::~CPolarOrbiterProjectedExporterDlg() = default;

std::string CPolarOrbiterProjectedExporterDlg::GetStickyKeyPath() const
{
    // The exporter's title ends the key, so exporters with different titles keep separate
    // settings. Loading, saving and the map option editor all build the key here and must get the
    // same answer.
    return std::string(kStickyThingsKey) + "\\" +
           (m_exporter ? m_exporter->GetTitle() : std::string("Unknown"));
}

void CPolarOrbiterProjectedExporterDlg::BuildControls()
{
    auto* top = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    top->addLayout(left);
    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(new QLabel("Path:", this));
    m_pathEdit = new QLineEdit(this);
    // The path is not typed; it changes through the Choose button or SetFolder.
    m_pathEdit->setReadOnly(true);
    pathRow->addWidget(m_pathEdit, 1);
    m_chooseButton = new QPushButton("Choose...", this);
    m_refreshButton = new QPushButton("Refresh", this);
    pathRow->addWidget(m_chooseButton);
    pathRow->addWidget(m_refreshButton);
    left->addLayout(pathRow);
    auto* passRow = new QHBoxLayout;
    passRow->addWidget(new QLabel("Image:", this));
    m_passCombo = new CMultiColumnComboBox(this);
    passRow->addWidget(m_passCombo, 1);
    m_latestButton = new QPushButton("Latest", this);
    passRow->addWidget(m_latestButton);
    left->addLayout(passRow);
    m_passText = new QLabel(this);
    left->addWidget(m_passText);

    auto* previewFrame = new QGroupBox(this);
    previewFrame->setMinimumSize(200, 240);
    auto* previewLayout = new QVBoxLayout(previewFrame);
    m_preview = new COSTRELImageControl(previewFrame);
    auto* noPreview = new QLabel("(no preview)", previewFrame);
    noPreview->setAlignment(Qt::AlignCenter);
    previewLayout->addWidget(m_preview, 1);
    previewLayout->addWidget(noPreview, 1);
    m_noPreviewText = noPreview;
    m_previewOverlays = new QCheckBox("Show overlays", previewFrame);
    previewLayout->addWidget(m_previewOverlays);
    // These two edits are never laid out or shown. They only carry a position as text: a change in
    // either runs UpdatePosition through the connections below.
    m_columnEdit = new QLineEdit(this);
    m_lineEdit = new QLineEdit(this);
    m_columnEdit->hide();
    m_lineEdit->hide();
    m_positionText = new QLabel(previewFrame);
    previewLayout->addWidget(m_positionText);
    left->addWidget(previewFrame, 1);

    auto* middle = new QVBoxLayout;
    top->addLayout(middle);
    middle->addWidget(new QLabel("Channels:", this));
    m_channels = new QListWidget(this);
    middle->addWidget(m_channels, 1);
    auto* swathe = new QGroupBox("Swathe", this);
    auto* swatheLayout = new QGridLayout(swathe);
    m_asIngested = new QRadioButton("As ingested", swathe);
    m_override = new QRadioButton("Override:", swathe);
    m_swatheEdit = new QLineEdit(swathe);
    swatheLayout->addWidget(m_asIngested, 0, 0, 1, 2);
    swatheLayout->addWidget(m_override, 1, 0);
    swatheLayout->addWidget(m_swatheEdit, 1, 1);
    middle->addWidget(swathe);
    m_map.BuildOptions(middle);
    // The controls are read first, so that the overview is made from settings that match what the
    // user sees.
    m_map.m_onMapOptionChosen = [this] {
        TransferFromControls();
        ShowOverview();
    };
    m_map.m_collectProducts = [this] {
        CProjectedExporterSettings& e = m_settings.m_export;
        // The list is rebuilt from nothing each time, since appending to the previous one would
        // repeat products. With channels 1, 2 and 4 ticked out of five, m_products becomes "1",
        // "2", "4", in list order.
        e.m_products.clear();
        for (int i = 0; i < m_channels->count(); ++i)
            if (m_channels->item(i)->checkState() == Qt::Checked)
                e.m_products.push_back(m_channels->item(i)->text().toStdString());
    };

    auto* right = new QVBoxLayout;
    top->addLayout(right, 2);
    // Created before BuildImage, which receives it as an argument.
    m_closeButton = new QPushButton("Close", this);
    m_map.BuildImage(right, m_closeButton);

    const std::string dataName = GetPolarDataTypeName(m_dataType);
    // dataName is captured by value because the handler outlives this method.
    connect(m_chooseButton, &QPushButton::clicked, this, [this, dataName] {
        OnBrowseFolder(Format("%s data path", dataName.c_str()),
                       Format("Choose a folder which contains archived %s data.", dataName.c_str()));
    });
    connect(m_refreshButton, &QPushButton::clicked, this, [this] { StartRefresh(); });
    connect(m_latestButton, &QPushButton::clicked, this, [this] { OnLatest(); });
    // activated fires only when the user picks an entry, so filling the combo from code does not
    // load a pass.
    connect(m_passCombo, qOverload<int>(&QComboBox::activated), this, [this](int) { OnPassSelected(); });
    connect(m_columnEdit, &QLineEdit::textChanged, this, [this] { UpdatePosition(); });
    connect(m_lineEdit, &QLineEdit::textChanged, this, [this] { UpdatePosition(); });
    MakeClickToggledList(m_channels);
    // itemChanged also fires when code alters an item in the list, so the summary follows those
    // changes too.
    connect(m_channels, &QListWidget::itemChanged, this, [this] { UpdateSummary(); });
    for (QRadioButton* radio : {m_asIngested, m_override})
        connect(radio, &QRadioButton::clicked, this, [this] {
            // Another swathe means another geometry, so the next run is told to rebuild. The
            // setting is written here at once, because TransferFromControls does not read the
            // radio buttons.
            m_map.m_rebuild = true;
            m_settings.m_overrideSwathe = m_override->isChecked() ? 1 : 0;
            UpdateControlStates();
        });
    // editingFinished waits for Enter or loss of focus. A check on each keystroke would reject the
    // "5" typed on the way to "55".
    connect(m_swatheEdit, &QLineEdit::editingFinished, this, [this] { OnSwatheEdited(); });
    connect(m_previewOverlays, &QCheckBox::clicked, this, [this](bool on) {
        // The flag lives in two places, the one m_overlayFlag points to and the one saved with the
        // settings, and both must change together.
        m_displayPreviewOverlays = on ? 1 : 0;
        m_settings.m_displayPreviewOverlays = m_displayPreviewOverlays;
        m_preview->ShowMetafileOverlay(on, true);
    });
    connect(m_map.m_editButton, &QPushButton::clicked, this, [this] {
        TransferFromControls();
        m_map.EditMapOptions(GetStickyKeyPath(), false);
    });
    connect(m_map.m_previewButton, &QPushButton::clicked, this, [this] { CreatePreview(); });
    connect(m_map.m_exportButton, &QPushButton::clicked, this, [this] { OnExportAs(); });
    // In QDialog, reject() goes through done(), which saves the settings.
    connect(m_closeButton, &QPushButton::clicked, this, [this] { reject(); });
}

void CPolarOrbiterProjectedExporterDlg::InitControls()
{
    plat::WaitCursor wait;
    COstrelApp* app = GetOstrelApp();
    // Set before the registry read below, so it serves as the starting value.
    m_settings.m_export.m_mapOption = app ? app->m_lastMapOptionName : std::string();
    SetStickyKey(plat::HKEY_CURRENT_USER, GetStickyKeyPath());
    SetRemember(RemembersDialogPlacements());
    // No reset is asked for, as it could wipe the map option just set and the preview products
    // chosen in the subclass constructors.
    m_settings.ReadRegistry(plat::HKEY_CURRENT_USER, GetStickyKeyPath(), false);
    m_displayPreviewOverlays = m_settings.m_displayPreviewOverlays;

    // Emptied first, so that running this again does not list the channels twice.
    m_channels->clear();
    std::string name;
    // The name is fetched in the loop header; without an exporter the condition is false from the
    // start and the list stays empty.
    for (bool more = m_exporter && m_exporter->GetFirstChannelName(name); more;
         more = m_exporter->GetNextChannelName(name)) {
        AddCheckedName(m_channels, Q(name));
    }
    m_map.Initialise(PolarDialogTemporaryFolder(), m_map.m_mapOptionsFolder);
    m_preview->Initialise(PolarDialogTemporaryFolder());
    m_preview->SetStretchMode(4);
    if (m_exporter)
        m_exporter->SetStationDescription(app ? app->m_description : std::string());
    setWindowTitle(Q(Format("%s exporter", m_exporter ? m_exporter->GetTitle().c_str() : "Unknown")));
    // The controls are filled from the loaded settings before the base initialisation and the
    // overview, which may depend on them.
    TransferToControls();
    CPolarOrbiterDlg::InitControls();
    ShowOverview();
    // A modal run shows the dialog as it enters its loop, modally; showing it
    // here would leave the rest of the program usable behind it.
    if (!IsModal())
        show();
    // Comes last, when the controls are filled, the overview has been tried and a modeless dialog
    // is already on screen.
    StartRefresh();
}

void CPolarOrbiterProjectedExporterDlg::TransferToControls()
{
    m_pathEdit->setText(Q(m_pathValue));
    // setChecked does not emit clicked, and setText does not emit editingFinished, so filling
    // these controls neither requests a rebuild nor runs the range check.
    m_asIngested->setChecked(m_settings.m_overrideSwathe == 0);
    m_override->setChecked(m_settings.m_overrideSwathe != 0);
    m_swatheEdit->setText(Q(Format("%.4f", m_settings.m_swathe)));
    m_map.TransferToControls();
    m_previewOverlays->setChecked(m_settings.m_displayPreviewOverlays != 0);
    CPolarOrbiterDlg::TransferToControls();
    // Done last, so that the summary is made after all the controls have their values.
    UpdateSummary();
}

bool CPolarOrbiterProjectedExporterDlg::TransferFromControls()
{
    if (!CPolarOrbiterDlg::TransferFromControls())
        return false;
    // The swathe mode and angle are not read here: their own handlers put them into m_settings as
    // soon as they change.
    m_map.TransferFromControls();
    m_settings.m_displayPreviewOverlays = m_previewOverlays->isChecked() ? 1 : 0;
    return true;
}

void CPolarOrbiterProjectedExporterDlg::UpdateControlStates()
{
    CPolarOrbiterDlg::UpdateControlStates();
    // A refresh disables the options even while a pass is loaded, so nothing can be chosen against
    // a pass that may be about to change.
    const bool on = IsPassLoaded() && !IsRefreshing();
    m_map.UpdateStates(on);
    for (QWidget* w : std::initializer_list<QWidget*>{m_channels, m_asIngested, m_override})
        w->setEnabled(on);
    // The angle needs both conditions: a usable pass and the override chosen.
    m_swatheEdit->setEnabled(on && m_override->isChecked());
}

bool CPolarOrbiterProjectedExporterDlg::OnLoadPass()
{
    const bool loaded = LoadPassFiles();
    // A failed load leaves the projected image alone. After a successful one the map overview is
    // redrawn only if a preview was showing or the control was empty; an overview already on
    // display stays.
    if (loaded && m_preview)
        m_preview->ZoomToFit(true);
    // The projected preview belonged to the previous pass.
    if (loaded && (m_map.m_previewShown || !m_map.m_projected->HasImage()))
        ShowOverview();
    return loaded;
}

bool CPolarOrbiterProjectedExporterDlg::ShowOverview()
{
    const bool loaded = m_map.ShowOverview();
    // The states are refreshed whether or not the overview loaded.
    UpdateControlStates();
    return loaded;
}

// Finds the navigation for a preview or export. The pass's own one is lent through *navigation
// with a null return; with an overridden swathe a changed copy is made, *navigation points to it
// and the return value owns it. Callers must therefore test *navigation, not the returned pointer,
// and keep the returned pointer until the run is over. Without a navigation of type navSGP4, or if
// the copy cannot be made, both are null.
std::unique_ptr<CNavigation> CPolarOrbiterProjectedExporterDlg::RunNavigation(CNavigation** navigation)
{
    *navigation = nullptr;
    CNavigation* pass = GetPreviewNavigation();
    if (!pass || pass->GetType() != navSGP4)
        return nullptr;
    if (!m_settings.m_overrideSwathe) {
        *navigation = pass;
        return nullptr;
    }
    std::unique_ptr<CNavigation> copy = CreateNavigationOfSameType(pass);
    if (!copy)
        return nullptr;
    // The angle is changed on a copy so that the loaded pass keeps its ingested swathe and can go
    // back to it when the override is switched off.
    copy->Assign(*pass);
    // The cast relies on the navSGP4 test above and on the copy having the same type as the pass.
    static_cast<CSGP4Navigation*>(copy.get())->SetSwatheAngle(m_settings.m_swathe);
    *navigation = copy.get();
    // Moving the unique_ptr out does not move the object, so the address stored in *navigation
    // stays valid.
    return copy;
}

bool CPolarOrbiterProjectedExporterDlg::CreatePreview()
{
    TransferFromControls();
    // Remembered because the flag is cleared just below, while the end of the method must know
    // whether a preview was showing.
    const bool hadPreview = m_map.m_previewShown;
    m_map.EndNudge();
    m_map.m_previewShown = false;
    bool ok = false;
    // The support tests also answer for a map option that cannot be loaded.
    const bool ready = m_exporter && !GetAcquisition().empty();
    // The overview is loaded only if no map option is loaded yet. Its result is tested after
    // SupportTests, so that test still gets to answer when loading failed. Without an exporter or
    // any files, both are skipped.
    const bool loaded = ready && (m_map.m_mapOptionLoaded || ShowOverview());
    if (ready && m_map.SupportTests(" ") && loaded) {
        // The copy may own what navigation points to, so it has to stay in scope until Preview
        // returns.
        CNavigation* navigation = nullptr;
        std::unique_ptr<CNavigation> copy = RunNavigation(&navigation);
        if (!navigation) {
            // Without the orbit the pass cannot be placed on any map.
            ShowMessage("This pass has no orbit navigation, so it can be neither previewed nor exported.",
                        plat::MB_ICONEXCLAMATION);
        } else {
            CProgressDlg progress(this);
            progress.Show(this, std::string());
            CProgressDlgProgressNotification notification(&progress, 2);
            CExportProgress adapter(&notification);
            if (m_settings.m_overrideSwathe)
                adapter.SetStatusText("Adjusting swathe...");
            CPreviewTarget target(m_map.m_projected);
            // Held in a local variable because the exporter takes its address.
            const TPolarAcquisition acquisition = GetAcquisition();
            ok = m_exporter->Preview(&acquisition, navigation, &m_settings.m_export,
                                     &m_map.m_mapOption.Navigation, &target, &adapter, m_map.m_rebuild);
            // A cancelled run counts as failed even if the exporter reported success.
            if (notification.IsCancelled())
                ok = false;
            // What a failed or cancelled preview drew is no preview: the control is cleared, and
            // the map option's overview takes its place below.
            if (!ok)
                m_map.m_projected->ReleaseImage();
            // The progress window goes before any message box opens. Cancelling brings no message,
            // nor does a failure for which the exporter gives no text.
            progress.DestroyWindow();
            if (!ok && !notification.IsCancelled() && !m_exporter->GetErrorText().empty())
                ShowMessage("The preview could not be created.\n\n" + m_exporter->GetErrorText() + ".",
                            plat::MB_ICONSTOP);
        }
    }
    m_map.m_previewShown = ok;
    // Success clears the flag, so the next run may use what this one built; failure, or never
    // reaching the exporter, leaves it set.
    m_map.m_rebuild = !ok;
    // The overview returns if a preview was replaced or if the control is empty, as it is after
    // ReleaseImage. An overview that was never drawn over is kept.
    if (!ok && (hadPreview || !m_map.m_projected->HasImage()))
        ShowOverview();
    UpdateControlStates();
    return ok;
}

void CPolarOrbiterProjectedExporterDlg::OnSwatheEdited()
{
    // Both limits are allowed values. Text that is no number comes out of atof as 0 and so counts
    // as too low, while value == value is false only for a NaN.
    const double value = std::atof(m_swatheEdit->text().toStdString().c_str());
    if (value > 70.0 || value < 35.0 || !(value == value)) {
        m_swatheEdit->setText(value > 70.0 ? "70.0000" : "35.0000");
        ShowMessage("The swathe must be between 35.0 and 70.0 degrees.", plat::MB_ICONEXCLAMATION);
        m_swatheEdit->setFocus();
    } else {
        m_settings.m_swathe = value;
    }
    m_swatheEdit->selectAll();
    // Set after every finished edit, whether or not the number differs from the last one.
    m_map.m_rebuild = true;
}

// Builds the suggested file name from the satellite, the map option and the time of the pass, in
// the folder of the last export.
std::string CPolarOrbiterProjectedExporterDlg::ProposedPath()
{
    COstrelApp* app = GetOstrelApp();
    // Rule 1 shifts the pass start by the ingest offset, rule 2 by the local offset, and any other
    // value leaves it in UTC. Without an app, rule 1 applies.
    const int rule = app ? app->m_timeInFileNames : 1;
    int64_t offset = 0;
    if (rule == 1)
        offset = GetIngestOffset().GetTimeSpan();
    else if (rule == 2)
        offset = plat::LocalOffsetNow();
    std::string when;
    // Hyphens separate the hours, minutes and seconds because a colon is not allowed in Windows
    // file names. If the time cannot be broken down or formatted, the name simply goes without it.
    if (auto tm = plat::BreakDownUTC(GetPassStart().GetTime() + offset))
        when = plat::FormatTime("%Y-%m-%d %H-%M-%S", *tm).value_or(std::string());
    std::string folder;
    GetFolderPart(m_settings.m_export.m_fileName, folder);
    // The documents folder is used only when no earlier export path supplies one.
    if (folder.empty() && app)
        folder = app->m_documentsPath;
    // The format below adds its own slash: "/data/out/" is cut to "/data/out", and a bare "/" to
    // nothing, which still gives a path starting at the root.
    while (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    // No dot is added before the extension, so GetExtension has to supply it.
    return Format("%s/%s %s %s", folder.c_str(), GetSatelliteName().c_str(),
                  m_settings.m_export.m_mapOption.c_str(), when.c_str()) +
           (m_exporter ? m_exporter->GetExtension() : std::string());
}

bool CPolarOrbiterProjectedExporterDlg::ExportTo(const std::string& path)
{
    // Stored before the run because the exporter gets the path through m_export; ProposedPath
    // later takes its folder from here as well.
    m_settings.m_export.m_fileName = path;
    UpdateSummary();
    CNavigation* navigation = nullptr;
    std::unique_ptr<CNavigation> copy = RunNavigation(&navigation);
    // The navigation is tested rather than copy, which is null whenever the swathe is left as
    // ingested.
    if (!navigation || !m_exporter || GetAcquisition().empty()) {
        ShowMessage("This pass has no orbit navigation, so it can be neither previewed nor exported.",
                    plat::MB_ICONEXCLAMATION);
        return false;
    }
    const TPolarAcquisition acquisition = GetAcquisition();
    // The workers the options allow, as the reprojection takes them.
    const COstrelApp* app = GetOstrelApp();
    // The exporter is given 0 when the options set no limit or there is no app.
    m_exporter->SetWorkerCount(app && app->m_limitWorkerThreads ? app->m_workerThreads : 0);
    // The lambda refers to acquisition and navigation in this scope, so RunExport must be finished
    // with it on return. m_rebuild is read when the run starts, not when the lambda is made.
    return m_map.RunExport([&](IProjectedExportProgress* progress) {
        return m_exporter->Run(&acquisition, navigation, &m_settings.m_export, &m_map.m_mapOption.Navigation,
                               progress, m_map.m_rebuild);
    });
}

void CPolarOrbiterProjectedExporterDlg::OnExportAs()
{
    // ProposedPath uses the map option and last file name from the settings, so the controls are
    // read first.
    TransferFromControls();
    m_map.EndNudge();
    const std::string chosen = m_map.ChooseExportPath(ProposedPath(), m_filter);
    // An empty path means that nothing was chosen, and the export is dropped.
    if (!chosen.empty())
        ExportTo(chosen);
}

void CPolarOrbiterProjectedExporterDlg::done(int result)
{
    // Saved before the base ends the dialog, while its window and settings are still there.
    SaveOnDestroy(m_settings, GetStickyKeyPath());
    CPolarOrbiterDlg::done(result);
}

bool CPolarOrbiterProjectedExporterDlg::DestroyWindow()
{
    // Saves when the window is destroyed directly rather than through done(). The check keeps a
    // dialog that has no window from storing anything.
    if (HasWindow())
        SaveOnDestroy(m_settings, GetStickyKeyPath());
    return CPolarOrbiterDlg::DestroyWindow();
}

// ------------------------------------------------------------------ HRPT

CHRPTProjectedExporterDlgBase::CHRPTProjectedExporterDlgBase(
    int dataType, std::unique_ptr<CPolarOrbiterProjectedExporter> exporter, int filterId, QWidget* parent)
    : CPolarOrbiterProjectedExporterDlg(dataType, std::move(exporter), filterId, parent)
{
    // The subclass constructor body runs after the common dialog is complete, so the loader
    // attaches to one whose controls exist.
    m_loader.Attach(this);
    // Until stored settings say otherwise, the preview shows channels 1, 2 and 4 in colour.
    CProjectedExporterSettings& e = m_settings.m_export;
    e.m_previewMultiPlane = true;
    e.m_previewRedProduct = "1";
    e.m_previewGreenProduct = "2";
    e.m_previewBlueProduct = "4";
}

TPolarAcquisition CHRPTProjectedExporterDlgBase::GetAcquisition() const
{
    // One file makes up the whole acquisition. With none loaded the list is empty, which stops
    // both CreatePreview and ExportTo.
    if (CHRPTFileBase* file = GetLoadedHRPTFile())
        return {file};
    return {};
}

CHRPTProjectedExporterDlg::CHRPTProjectedExporterDlg(std::unique_ptr<CPolarOrbiterProjectedExporter> exporter,
                                                     int filterId, QWidget* parent)
    : CHRPTProjectedExporterDlgBase(0, std::move(exporter), filterId, parent)
{
    // Two file types are scanned for here, where the AHRPT and DMSP dialogs add one each.
    m_scanner.AddFileType(231);
    m_scanner.AddFileType(234);
}

// The format dialogs differ only in the exporter they create and the save filter id. The two
// belong together, since the filter serves the save dialog and the exporter supplies the
// extension; the same four ids recur for AHRPT and DMSP.
CHRPTENVIExporterDlg::CHRPTENVIExporterDlg(QWidget* parent)
    : CHRPTProjectedExporterDlg(std::make_unique<CHRPTENVIExporter>(0, std::string()), 103, parent)
{
}

CHRPTPCIExporterDlg::CHRPTPCIExporterDlg(QWidget* parent)
    : CHRPTProjectedExporterDlg(std::make_unique<CHRPTPCIExporter>(0, std::string()), 102, parent)
{
}

CHRPTERDASExporterDlg::CHRPTERDASExporterDlg(QWidget* parent)
    : CHRPTProjectedExporterDlg(std::make_unique<CHRPTERDASExporter>(0, std::string()), 104, parent)
{
}

CHRPTGeoTIFFExporterDlg::CHRPTGeoTIFFExporterDlg(QWidget* parent)
    : CHRPTProjectedExporterDlg(std::make_unique<CHRPTGeoTIFFExporter>(0, std::string()), 107, parent)
{
}

// ------------------------------------------------------------------ AHRPT

CAHRPTProjectedExporterDlg::CAHRPTProjectedExporterDlg(
    std::unique_ptr<CPolarOrbiterProjectedExporter> exporter, int filterId, QWidget* parent)
    : CPolarOrbiterProjectedExporterDlg(3, std::move(exporter), filterId, parent)
{
    m_ahrptLoader.Attach(this);
    m_scanner.AddFileType(210);
    CProjectedExporterSettings& e = m_settings.m_export;
    // Set in the constructor, ahead of the registry read in InitControls, so stored settings can
    // replace them.
    e.m_previewMultiPlane = true;
    e.m_previewRedProduct = "1";
    e.m_previewGreenProduct = "2";
    e.m_previewBlueProduct = "4";
}

TPolarAcquisition CAHRPTProjectedExporterDlg::GetAcquisition() const
{
    TPolarAcquisition files;
    // Either file may be missing, so the list holds none, one or both, with the 3A file always
    // ahead of 3B.
    if (m_ahrptLoader.Is3AValid())
        files.push_back(m_ahrptLoader.Get3AFile());
    if (m_ahrptLoader.Is3BValid())
        files.push_back(m_ahrptLoader.Get3BFile());
    return files;
}

CAHRPTPCIExporterDlg::CAHRPTPCIExporterDlg(QWidget* parent)
    : CAHRPTProjectedExporterDlg(std::make_unique<CAHRPTPCIExporter>(std::string()), 102, parent)
{
}

CAHRPTENVIExporterDlg::CAHRPTENVIExporterDlg(QWidget* parent)
    : CAHRPTProjectedExporterDlg(std::make_unique<CAHRPTENVIExporter>(std::string()), 103, parent)
{
}

CAHRPTERDASExporterDlg::CAHRPTERDASExporterDlg(QWidget* parent)
    : CAHRPTProjectedExporterDlg(std::make_unique<CAHRPTERDASExporter>(std::string()), 104, parent)
{
}

CAHRPTGeoTIFFExporterDlg::CAHRPTGeoTIFFExporterDlg(QWidget* parent)
    : CAHRPTProjectedExporterDlg(std::make_unique<CAHRPTGeoTIFFExporter>(std::string()), 107, parent)
{
}

// ------------------------------------------------------------------ DMSP

CDMSPProjectedExporterDlg::CDMSPProjectedExporterDlg(std::unique_ptr<CPolarOrbiterProjectedExporter> exporter,
                                                     int filterId, QWidget* parent)
    : CPolarOrbiterProjectedExporterDlg(5, std::move(exporter), filterId, parent)
{
    m_dmspLoader.Attach(this);
    m_scanner.AddFileType(220);
    // Until stored settings say otherwise, the preview shows the visible
    // channel in red and green and the infrared one in blue.
    CProjectedExporterSettings& e = m_settings.m_export;
    e.m_previewMultiPlane = true;
    // One product may feed several planes: two channels are enough here for a three-plane preview.
    e.m_previewRedProduct = "Vis";
    e.m_previewGreenProduct = "Vis";
    e.m_previewBlueProduct = "IR";
}

TPolarAcquisition CDMSPProjectedExporterDlg::GetAcquisition() const
{
    TPolarAcquisition files;
    // Missing files are skipped rather than passed on as null, so a pass with only one of the two
    // still gives a usable list. The visible file comes first when present.
    for (CPolarOrbiterFile* file : {m_dmspLoader.GetVisibleFile(), m_dmspLoader.GetInfraredFile()})
        if (file)
            files.push_back(file);
    return files;
}

CDMSPPCIExporterDlg::CDMSPPCIExporterDlg(QWidget* parent)
    : CDMSPProjectedExporterDlg(std::make_unique<CDMSPPCIExporter>(std::string()), 102, parent)
{
}

CDMSPENVIExporterDlg::CDMSPENVIExporterDlg(QWidget* parent)
    : CDMSPProjectedExporterDlg(std::make_unique<CDMSPENVIExporter>(std::string()), 103, parent)
{
}

CDMSPERDASExporterDlg::CDMSPERDASExporterDlg(QWidget* parent)
    : CDMSPProjectedExporterDlg(std::make_unique<CDMSPERDASExporter>(std::string()), 104, parent)
{
}

CDMSPGeoTIFFExporterDlg::CDMSPGeoTIFFExporterDlg(QWidget* parent)
    : CDMSPProjectedExporterDlg(std::make_unique<CDMSPGeoTIFFExporter>(std::string()), 107, parent)
{
}

namespace {
// Gives every dialog class a factory with the same signature, so that they fit in one table; the
// result converts to a pointer to the common base.
template <typename Dlg> std::unique_ptr<CPolarOrbiterProjectedExporterDlg> MakeDialog(QWidget* parent)
{
    return std::make_unique<Dlg>(parent);
}
} // namespace

const std::vector<TProjectedExportCommand>& GetProjectedExportCommands()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. A row holds the command id, class name, factory and the folder the command works
    // with.
    static const std::vector<TProjectedExportCommand> commands = {
        {32957, "CHRPTPCIExporterDlg", MakeDialog<CHRPTPCIExporterDlg>, FrameCommandFolder::hrpt},
        {32958, "CHRPTERDASExporterDlg", MakeDialog<CHRPTERDASExporterDlg>, FrameCommandFolder::hrpt},
        {32959, "CHRPTENVIExporterDlg", MakeDialog<CHRPTENVIExporterDlg>, FrameCommandFolder::hrpt},
        {32981, "CHRPTGeoTIFFExporterDlg", MakeDialog<CHRPTGeoTIFFExporterDlg>, FrameCommandFolder::hrpt},
        {32960, "CAHRPTPCIExporterDlg", MakeDialog<CAHRPTPCIExporterDlg>, FrameCommandFolder::ahrpt},
        {32961, "CAHRPTERDASExporterDlg", MakeDialog<CAHRPTERDASExporterDlg>, FrameCommandFolder::ahrpt},
        {32962, "CAHRPTENVIExporterDlg", MakeDialog<CAHRPTENVIExporterDlg>, FrameCommandFolder::ahrpt},
        {32985, "CAHRPTGeoTIFFExporterDlg", MakeDialog<CAHRPTGeoTIFFExporterDlg>, FrameCommandFolder::ahrpt},
        {32948, "CDMSPPCIExporterDlg", MakeDialog<CDMSPPCIExporterDlg>, FrameCommandFolder::dmsp},
        {32971, "CDMSPERDASExporterDlg", MakeDialog<CDMSPERDASExporterDlg>, FrameCommandFolder::dmsp},
        {32972, "CDMSPENVIExporterDlg", MakeDialog<CDMSPENVIExporterDlg>, FrameCommandFolder::dmsp},
        {32986, "CDMSPGeoTIFFExporterDlg", MakeDialog<CDMSPGeoTIFFExporterDlg>, FrameCommandFolder::dmsp},
    };
    return commands;
}

void RegisterProjectedExportCommands(COstrelApp&)
{
    for (const TProjectedExportCommand& command : GetProjectedExportCommands()) {
        // Copied out so that the stored handler has its own factory and no reference to the loop
        // variable.
        auto create = command.create;
        RegisterFrameCommand(command.commandId, command.folder,
                             [create](QWidget* parent, std::string* folder) {
                                 // A new dialog is made for each command and destroyed when the
                                 // handler returns, so only saved settings and the folder last
                                 // from one opening to the next.
                                 std::unique_ptr<CPolarOrbiterProjectedExporterDlg> dialog = create(parent);
                                 // The folder goes in before DoModal, whose start-up shows the
                                 // path and begins the refresh. A null pointer starts the dialog
                                 // with an empty folder.
                                 dialog->SetFolder(folder ? *folder : std::string());
                                 dialog->DoModal();
                                 // Written back however the dialog ended, so a folder chosen
                                 // before Close is still passed to the caller.
                                 if (folder)
                                     *folder = dialog->GetFolder();
                             });
    }
}
