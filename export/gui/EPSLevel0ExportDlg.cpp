/*
 * Runs a modal dialog that writes the chosen instrument products of an archived pass as EPS level
 * 0 files. One settings object holds the product filter, the output folder and the overlay flag;
 * it is filled from the registry when the controls are set up, changed through the control
 * handlers and handed over for saving when the dialog ends. The base dialog does the layout,
 * messages and progress, and leaves the export to the virtual ExportFiles, which the AHRPT dialog
 * overrides. A derived dialog has to add its product types in its constructor, before InitControls
 * reads the stored ticks and fills the list. ExportFiles leaves the names of the written files in
 * m_writtenPaths, from which OnExport builds its message.
 */
#include "export/gui/EPSLevel0ExportDlg.h"

#include "controls/ComboBoxes.h"
#include "controls/ProgressDlg.h"
#include "core/Registry.h"
#include "core/gui/PathDlg.h"
#include "export/AHRPTRawExporter.h"
#include "export/gui/ProjectedMapPanel.h"
#include "platform/base/Format.h"
#include "platform/base/PictureProgress.h"
#include "polar/AHRPTFile.h"
#include "polar/PolarDataTypes.h"
#include "shell/AppSettings.h"
#include "shell/FrameCommands.h"
#include "shell/OstrelApp.h"
#include "shell/PlacementMemory.h"
#include "views/OstrelImageControl.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

using plat::Format;

namespace {

// Takes the bytes as UTF-8, the encoding toStdString gives when the edits are read back.
QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// The instrument names of the first filter level (the list shows them in the filter's sorted order).
const char* const kTypes[] = {"AVHRR", "AMSU",  "HIRS/4", "SEM",  "A-DCS",       "MHS",
                              "IASI",  "ASCAT", "GOME-2", "GRAS", "Housekeeping"};

} // namespace

// Settings of another class, or this same object, leave everything unchanged and raise no error.
// The cast comes before the base copy, so a mismatch can't leave the object half copied.
CSettings& CPolarOrbiterEPSLevel0ExporterDlgSettings::CopyFrom(const CSettings& other)
{
    const auto* o = dynamic_cast<const CPolarOrbiterEPSLevel0ExporterDlgSettings*>(&other);
    if (!o || o == this)
        return *this;
    CSettings::CopyFrom(other);
    m_displayOverlays = o->m_displayOverlays;
    m_filter = o->m_filter;
    m_outputPath = o->m_outputPath;
    return *this;
}

void CPolarOrbiterEPSLevel0ExporterDlgSettings::SetDefaults()
{
    m_displayOverlays = 1;
    m_filter.SetDefaults();
    // These three flags are set after the filter's own defaults so that they have the last word.
    m_filter.m_enabled = true;
    m_filter.m_addNewTypes = false;
    m_filter.m_processNewTypes = false;
    m_outputPath.clear();
}

// If the key can't be opened, the result is false and the present values stay, even when a reset
// was asked for. The result otherwise reports the filter alone; the two reads before it don't
// affect it.
bool CPolarOrbiterEPSLevel0ExporterDlgSettings::ReadRegistry(HKEY root, const std::string& keyPath,
                                                             bool reset, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    if (reset)
        SetDefaults();
    uint32_t overlays = static_cast<uint32_t>(m_displayOverlays);
    ReadRegistryDword(&key, "Display overlays", &overlays, overlays);
    // Brings any stored number to 0 or 1: a stored 5 becomes 1.
    m_displayOverlays = overlays != 0;
    // A copy, so that the last argument of the read is not the very string being written.
    const std::string output = m_outputPath;
    ReadRegistryString(&key, "Output path", &m_outputPath, output);
    // Stored "Process" values win over the types the dialog put in.
    const bool ok = m_filter.ReadRegistry(key, "Filter", false, nullptr);
    CloseKey(key, openKey);
    return ok;
}

bool CPolarOrbiterEPSLevel0ExporterDlgSettings::WriteRegistry(HKEY root, const std::string& keyPath,
                                                              HKEY openKey)
{
    return WriteInTransaction(root, keyPath, openKey, [&](HKEY* key) {
        const uint32_t overlays = static_cast<uint32_t>(m_displayOverlays);
        // Each write is tried even if an earlier one failed, because the call stands to the left
        // of "&& written". If the overlay flag fails, the path and the filter are still written,
        // and the result is false.
        bool written = WriteRegistryDword(key, "Display overlays", &overlays) == 0;
        written = WriteRegistryString(key, "Output path", &m_outputPath) == 0 && written;
        return m_filter.WriteRegistry(*key, "Filter", nullptr) && written;
    });
}

CPolarOrbiterEPSLevel0ExporterDlg::CPolarOrbiterEPSLevel0ExporterDlg(int dataType, QWidget* parent)
    : CPolarOrbiterDlg(dataType, 355, parent)
{
    // These inherited pointers let the base class work on members of this class. The overlay flag
    // is thus the settings' own field, so there is no second copy to keep in step.
    m_folder = &m_pathValue;
    m_passIndex = &m_passIndexValue;
    m_overlayFlag = &m_settings.m_displayOverlays;

    // The widgets belong to their Qt parents, so the raw pointers kept here are never deleted by
    // hand.
    auto* top = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    top->addLayout(left);
    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(new QLabel("Path:", this));
    m_pathEdit = new QLineEdit(this);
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

    auto* output = new QGroupBox("Output", this);
    auto* outputLayout = new QVBoxLayout(output);
    outputLayout->addWidget(new QLabel("Products:", output));
    m_products = new QListWidget(output);
    outputLayout->addWidget(m_products, 1);
    auto* outRow = new QHBoxLayout;
    outRow->addWidget(new QLabel("Path:", output));
    m_outputEdit = new QLineEdit(output);
    outRow->addWidget(m_outputEdit, 1);
    m_outputButton = new QPushButton("Choose...", output);
    outRow->addWidget(m_outputButton);
    outputLayout->addLayout(outRow);
    left->addWidget(output, 1);
    m_showOverlays = new QCheckBox("Show overlays", this);
    left->addWidget(m_showOverlays);
    auto* buttons = new QHBoxLayout;
    m_exportButton = new QPushButton("Export", this);
    m_closeButton = new QPushButton("Close", this);
    buttons->addStretch(1);
    buttons->addWidget(m_exportButton);
    buttons->addWidget(m_closeButton);
    left->addLayout(buttons);

    auto* frame = new QGroupBox(this);
    frame->setMinimumSize(280, 380);
    auto* frameLayout = new QVBoxLayout(frame);
    // The preview and the "(no preview)" label share the frame with equal stretch; the label is
    // also kept in an inherited pointer.
    m_preview = new COSTRELImageControl(frame);
    auto* noPreview = new QLabel("(no preview)", frame);
    noPreview->setAlignment(Qt::AlignCenter);
    frameLayout->addWidget(m_preview, 1);
    frameLayout->addWidget(noPreview, 1);
    m_noPreviewText = noPreview;
    top->addWidget(frame, 1);

    // The click handler below captures this name by value, since the local is gone by the time the
    // button is pressed.
    const std::string dataName = GetPolarDataTypeName(m_dataType);
    connect(m_chooseButton, &QPushButton::clicked, this, [this, dataName] {
        OnBrowseFolder(Format("%s data path", dataName.c_str()),
                       Format("Choose a folder which contains archived %s data.", dataName.c_str()));
    });
    connect(m_refreshButton, &QPushButton::clicked, this, [this] { StartRefresh(); });
    connect(m_latestButton, &QPushButton::clicked, this, [this] { OnLatest(); });
    // "activated" comes only from the user's choice, so setting the current item from code does
    // not run OnPassSelected.
    connect(m_passCombo, qOverload<int>(&QComboBox::activated), this, [this](int) { OnPassSelected(); });
    // "clicked" is not sent by setChecked, so TransferToControls can set the box without running
    // this.
    connect(m_showOverlays, &QCheckBox::clicked, this, [this](bool on) {
        m_settings.m_displayOverlays = on ? 1 : 0;
        if (m_preview)
            m_preview->ShowMetafileOverlay(on, true);
    });
    // Unlike the signals above, itemChanged is also sent for changes made by code, which is why
    // OnProductChanged tests m_filling.
    connect(m_products, &QListWidget::itemChanged, this,
            [this](QListWidgetItem* item) { OnProductChanged(item); });
    connect(m_outputButton, &QPushButton::clicked, this, [this] { OnChooseOutput(); });
    connect(m_exportButton, &QPushButton::clicked, this, [this] { OnExport(); });
    connect(m_closeButton, &QPushButton::clicked, this, [this] { reject(); });
}

CPolarOrbiterEPSLevel0ExporterDlg::~CPolarOrbiterEPSLevel0ExporterDlg() = default;

// The data type's name is part of the key, so each named type has its own settings: a type called
// "X" gives the sticky key, a backslash and "X EPS level 0". The dialog's placement and its
// settings both use this path.
std::string CPolarOrbiterEPSLevel0ExporterDlg::GetStickyKeyPath() const
{
    return Format("%s\\%s%s", kStickyThingsKey, GetPolarDataTypeName(m_dataType).c_str(), " EPS level 0");
}

void CPolarOrbiterEPSLevel0ExporterDlg::InitControls()
{
    plat::WaitCursor wait;
    SetStickyKey(plat::HKEY_CURRENT_USER, GetStickyKeyPath());
    SetRemember(RemembersDialogPlacements());
    // Without a reset: SetDefaults would also run on the filter, which already holds the types
    // added by the derived constructor.
    m_settings.ReadRegistry(plat::HKEY_CURRENT_USER, GetStickyKeyPath(), false);
    // With no stored folder, the program's last export path is proposed; without an application
    // object the path stays empty, and OnExport asks for one.
    if (m_settings.m_outputPath.empty()) {
        COstrelApp* app = GetOstrelApp();
        m_settings.m_outputPath = app ? app->m_lastExportPath : std::string();
    }
    m_preview->Initialise(PolarDialogTemporaryFolder());
    m_preview->SetStretchMode(4);
    // Cleared first, so that 210 is the only file type the scanner is given here.
    m_scanner.ClearFileTypes();
    m_scanner.AddFileType(210);
    setWindowTitle(Q(Format("%s EPS level 0 exporter", GetPolarDataTypeName(m_dataType).c_str())));
    // Needs the settings read and the output folder settled above, as it copies both into the
    // controls.
    TransferToControls();
    CPolarOrbiterDlg::InitControls();
    show();
    StartRefresh();
}

void CPolarOrbiterEPSLevel0ExporterDlg::TransferToControls()
{
    m_pathEdit->setText(Q(m_pathValue));
    // Both setFlags and setCheckState send itemChanged. Without this flag, setFlags would report
    // an item that has no tick yet, and OnProductChanged could switch the product off before its
    // m_process is read two lines later.
    m_filling = true;
    m_products->clear();
    for (const auto& [name, node] : m_settings.m_filter.GetTypes()) {
        auto* item = new QListWidgetItem(Q(name), m_products);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(node.m_process ? Qt::Checked : Qt::Unchecked);
    }
    m_filling = false;
    m_outputEdit->setText(Q(m_settings.m_outputPath));
    m_showOverlays->setChecked(m_settings.m_displayOverlays != 0);
    CPolarOrbiterDlg::TransferToControls();
}

// The product ticks are not read here, because OnProductChanged puts each change into the filter
// at once. If the base refuses, the settings keep their old values.
bool CPolarOrbiterEPSLevel0ExporterDlg::TransferFromControls()
{
    if (!CPolarOrbiterDlg::TransferFromControls())
        return false;
    m_settings.m_outputPath = m_outputEdit->text().toStdString();
    m_settings.m_displayOverlays = m_showOverlays->isChecked() ? 1 : 0;
    return true;
}

// Changes only the processing mark of an existing type; a name the filter doesn't know is ignored.
void CPolarOrbiterEPSLevel0ExporterDlg::OnProductChanged(QListWidgetItem* item)
{
    if (m_filling || !item || item->text().isEmpty())
        return;
    if (CFilterNode* node = m_settings.m_filter.Lookup(item->text().toStdString()))
        node->m_process = item->checkState() == Qt::Checked;
}

void CPolarOrbiterEPSLevel0ExporterDlg::OnChooseOutput()
{
    CPathDlg dialog(this);
    dialog.SetShellItemCache(GetAppShellItemCache());
    // The folder chooser keeps its own placement beside this dialog's.
    if (GetRemember())
        dialog.SetStickyKey(GetStickyRoot(), GetStickyKey());
    dialog.SetTitle("EPS level 0 data path");
    dialog.SetInstructions("Choose a folder in which to save EPS level 0 data.");
    // Starts from the text in the edit, not from the settings, so a folder just typed is where the
    // chooser opens.
    dialog.SetPath(m_outputEdit->text().toStdString());
    if (dialog.DoModal() != plat::IDOK)
        return;
    m_settings.m_outputPath = dialog.GetPath();
    m_outputEdit->setText(Q(m_settings.m_outputPath));
    m_toolTips.AddTool(m_outputEdit, m_settings.m_outputPath);
}

void CPolarOrbiterEPSLevel0ExporterDlg::UpdateControlStates()
{
    CPolarOrbiterDlg::UpdateControlStates();
    // The products, the folder and the export need a loaded pass, and are locked while a refresh
    // runs.
    const bool on = IsPassLoaded() && !IsRefreshing();
    for (QWidget* w :
         std::initializer_list<QWidget*>{m_products, m_outputEdit, m_outputButton, m_exportButton})
        if (w)
            w->setEnabled(on);
}

// Loads nothing itself: it reports whether a pass is loaded, so a derived class must load first
// and then call this.
bool CPolarOrbiterEPSLevel0ExporterDlg::OnLoadPass()
{
    if (IsPassLoaded() && m_preview)
        m_preview->ZoomToFit(true);
    return IsPassLoaded();
}

// False counts as a failed export in OnExport.
bool CPolarOrbiterEPSLevel0ExporterDlg::ExportFiles(plat::IProgressNotification*)
{
    return false;
}

CAHRPTEPSLevel0ExporterDlg::CAHRPTEPSLevel0ExporterDlg(QWidget* parent)
    : CPolarOrbiterEPSLevel0ExporterDlg(3, parent)
{
    m_helper.Attach(this);
    // Added before InitControls runs, so the list has these entries and the stored values can be
    // applied to them.
    for (const char* type : kTypes)
        m_settings.m_filter.AddType(type, true);
}

CAHRPTEPSLevel0ExporterDlg::~CAHRPTEPSLevel0ExporterDlg() = default;

bool CAHRPTEPSLevel0ExporterDlg::OnLoadPass()
{
    // The pass has to be loaded first, since the base version only fits and reports what is
    // already there.
    if (!m_helper.LoadSelectedPass())
        return false;
    return CPolarOrbiterEPSLevel0ExporterDlg::OnLoadPass();
}

// Goes through the pass's files once, gathers orbit data and the wanted files in the exporter,
// then writes everything in one Export call. With no pass files that call is still made, and its
// result is returned.
bool CAHRPTEPSLevel0ExporterDlg::ExportFiles(plat::IProgressNotification* progress)
{
    CAHRPTEPSLevel0Exporter exporter;
    exporter.SetNavigation(GetPreviewNavigation());
    if (const PassFiles* files = GetPassFiles()) {
        for (const auto& entry : *files) {
            auto* file = dynamic_cast<CAHRPTFile*>(entry.get());
            if (!file)
                continue;
            // Done before the filter test, so a file of an unticked product can still supply the
            // orbit data. Files are tried in turn until the exporter has some.
            if (!exporter.HasOrbitData())
                exporter.ReadOrbitData(file);
            // The filter is asked by name, so the name derived from the file's m_apid has to match
            // an entry of kTypes for its tick to count.
            const std::string name =
                CAHRPTFile::GetInstrumentName(CAHRPTFile::GetInstrumentCode(file->m_apid));
            if (m_settings.m_filter.IsProcessed(name) && exporter.IsFileSupported(file))
                exporter.AddFile(file);
        }
    }
    const bool ok = exporter.Export(m_settings.m_outputPath, progress);
    // Collected whatever Export returned, so that OnExport can also name the files finished before
    // a failure or a cancel. An empty path ends the list.
    m_writtenPaths.clear();
    for (std::string path = exporter.GetFirstWrittenPath(); !path.empty();
         path = exporter.GetNextWrittenPath())
        m_writtenPaths.push_back(path);
    return ok;
}

bool CPolarOrbiterEPSLevel0ExporterDlg::OnExport()
{
    if (!IsPassLoaded())
        return false;
    // Fetches a folder typed into the edit, which no handler copies into the settings.
    TransferFromControls();
    // An empty path would put the products wherever the program happened to be started.
    if (m_settings.m_outputPath.empty()) {
        plat::MessageBox(
            this,
            "The EPS level 0 files could not be exported.\n\nNo output folder was chosen: choose one "
            "with \"Choose...\".",
            kBoxCaption, plat::MB_OK | plat::MB_ICONSTOP);
        return false;
    }
    CProgressDlg progress(this);
    progress.Show(this, std::string());
    progress.SetStatusText("Exporting EPS level 0 files...", true);
    CProgressDlgProgressNotification notification(&progress, 1);
    CExportProgress parts(&notification);
    // Emptied here too, so that an export which fails early can't list the files of the one
    // before.
    m_writtenPaths.clear();
    const bool ok = ExportFiles(&parts);
    // A cancel counts only if the export did not succeed: pressed too late to stop anything, it is
    // still reported as success. It is read while the progress dialog still exists.
    const bool cancelled = !ok && notification.IsCancelled();
    progress.DestroyWindow();
    std::string written;
    // Each path goes on its own line in quotes, so an empty text means that nothing was written.
    for (const std::string& path : m_writtenPaths)
        written += "\n\"" + path + "\"";
    // Products finished before a failure or a cancel stay whole in the folder: say which.
    const std::string before = written.empty() ? std::string() : "\n\nWritten before it stopped:\n" + written;
    if (!ok && !cancelled) {
        plat::MessageBox(this, "The EPS level 0 files could not be exported." + before, kBoxCaption,
                         plat::MB_OK | plat::MB_ICONSTOP);
    } else if (cancelled) {
        // The user knows about the cancel, so a message appears only if files were left behind.
        if (!written.empty())
            plat::MessageBox(this, "The export was cancelled." + before, kBoxCaption,
                             plat::MB_OK | plat::MB_ICONINFORMATION);
    } else {
        const std::string text =
            written.empty()
                ? std::string("The pass holds no data of the chosen products: no file was written.")
                : "The EPS level 0 files were written:\n" + written;
        plat::MessageBox(this, text, kBoxCaption, plat::MB_OK | plat::MB_ICONINFORMATION);
    }
    return ok || cancelled;
}

// Ticks and the overlay flag are already in the settings, as their handlers store them at once;
// the settings are handed over before the base ends the dialog.
void CPolarOrbiterEPSLevel0ExporterDlg::done(int result)
{
    SaveOnDestroy(m_settings, GetStickyKeyPath());
    CPolarOrbiterDlg::done(result);
}

bool CPolarOrbiterEPSLevel0ExporterDlg::DestroyWindow()
{
    // Skipped once the window is gone, so a later call doesn't save again.
    if (HasWindow())
        SaveOnDestroy(m_settings, GetStickyKeyPath());
    return CPolarOrbiterDlg::DestroyWindow();
}

// The folder goes both ways: it is the dialog's starting folder, and the one in use at the end is
// handed back however the dialog was closed. A null folder starts with an empty path and gets
// nothing back.
void RegisterEPSLevel0ExportCommand()
{
    RegisterFrameCommand(33007, FrameCommandFolder::ahrpt, [](QWidget* parent, std::string* folder) {
        CAHRPTEPSLevel0ExporterDlg dialog(parent);
        dialog.SetFolder(folder ? *folder : std::string());
        dialog.DoModal();
        if (folder)
            *folder = dialog.GetFolder();
    });
}
