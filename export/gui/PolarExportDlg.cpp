#include "export/gui/PolarExportDlg.h"

#include "controls/ComboBoxes.h"
#include "controls/ProgressDlg.h"
#include "core/Path.h"
#include "core/Registry.h"
#include "core/gui/FileDialog.h"
#include "core/gui/HintLine.h"
#include "export/Level1BExporter.h"
#include "export/PolarExport.h"
#include "export/gui/EPSLevel0ExportDlg.h"
#include "navigation/SatelliteSettings.h"
#include "platform/base/Format.h"
#include "platform/base/PictureProgress.h"
#include "polar/HRPTFile.h"
#include "polar/PolarDataTypes.h"
#include "shell/AppSettings.h"
#include "shell/FrameCommands.h"
#include "shell/OstrelApp.h"
#include "shell/PlacementMemory.h"
#include "views/OstrelImageControl.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cctype>

using plat::Format;

namespace {

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

std::string FolderOf(const std::string& path)
{
    std::string folder;
    GetFolderPart(path, folder);
    return folder;
}

} // namespace

CPolarOrbiterExportDlg::CPolarOrbiterExportDlg(int dataType, int templateId, const std::string& keySuffix,
                                               QWidget* parent)
    : CPolarOrbiterDlg(dataType, templateId, parent), m_keySuffix(keySuffix)
{
    m_loader.Attach(this);
    m_folder = &m_pathValue;
    m_passIndex = &m_passIndexValue;
    m_overlayFlag = &m_displayOverlays;
    m_scanner.AddFileType(231);
    m_scanner.AddFileType(234);
}

CPolarOrbiterExportDlg::~CPolarOrbiterExportDlg() = default;

void CPolarOrbiterExportDlg::AddOutputList(const std::string& label, const std::string& valueName,
                                           std::vector<int> codes, std::string (*name)(int), int defaultValue)
{
    m_lists.push_back(OutputList{label, valueName, std::move(codes), name, defaultValue, nullptr});
}

void CPolarOrbiterExportDlg::BuildControls()
{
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
    auto* form = new QFormLayout(output);
    for (OutputList& list : m_lists) {
        list.combo = new QComboBox(output);
        form->addRow(Q(list.label), list.combo);
    }
    left->addWidget(output);
    m_showOverlays = new QCheckBox("Show overlays", this);
    left->addWidget(m_showOverlays);
    left->addStretch(1);
    auto* buttons = new QHBoxLayout;
    m_exportButton = new QPushButton("Export as...", this);
    m_closeButton = new QPushButton("Close", this);
    buttons->addStretch(1);
    buttons->addWidget(m_exportButton);
    buttons->addWidget(m_closeButton);
    left->addLayout(buttons);

    auto* frame = new QGroupBox(this);
    frame->setMinimumSize(280, 380);
    auto* frameLayout = new QVBoxLayout(frame);
    m_preview = new COSTRELImageControl(frame);
    auto* noPreview = new QLabel("(no preview)", frame);
    noPreview->setAlignment(Qt::AlignCenter);
    frameLayout->addWidget(m_preview, 1);
    frameLayout->addWidget(noPreview, 1);
    m_noPreviewText = noPreview;
    top->addWidget(frame, 1);

    const std::string dataName = GetPolarDataTypeName(m_dataType);
    connect(m_chooseButton, &QPushButton::clicked, this, [this, dataName] {
        OnBrowseFolder(Format("%s data path", dataName.c_str()),
                       Format("Choose a folder which contains archived %s data.", dataName.c_str()));
    });
    connect(m_refreshButton, &QPushButton::clicked, this, [this] { StartRefresh(); });
    connect(m_latestButton, &QPushButton::clicked, this, [this] { OnLatest(); });
    connect(m_passCombo, qOverload<int>(&QComboBox::activated), this, [this](int) { OnPassSelected(); });
    connect(m_showOverlays, &QCheckBox::clicked, this, [this](bool on) {
        m_displayOverlays = on ? 1 : 0;
        if (m_preview)
            m_preview->ShowMetafileOverlay(on, true);
    });
    connect(m_exportButton, &QPushButton::clicked, this, [this] { OnExportAs(); });
    connect(m_closeButton, &QPushButton::clicked, this, [this] { reject(); });
}

std::string CPolarOrbiterExportDlg::GetStickyKeyPath() const
{
    return std::string(kStickyThingsKey) + "\\" + GetPolarDataTypeName(m_dataType) + m_keySuffix;
}

void CPolarOrbiterExportDlg::ReadSettings()
{
    plat::HKEY key = nullptr;
    if (OpenRegistryKey(plat::HKEY_CURRENT_USER, GetStickyKeyPath(), &key, nullptr, true) != 0)
        return;
    for (OutputList& list : m_lists) {
        uint32_t v = static_cast<uint32_t>(list.value);
        ReadRegistryDword(&key, list.valueName, &v, v);
        list.value = static_cast<int32_t>(v);
    }
    uint32_t overlays = static_cast<uint32_t>(m_displayOverlays);
    ReadRegistryDword(&key, "Display overlays", &overlays, overlays);
    m_displayOverlays = overlays != 0;
    ReadRegistryString(&key, "Last file path", &m_lastFilePath, m_lastFilePath);
    plat::RegCloseKey(key);
}

void CPolarOrbiterExportDlg::WriteSettings()
{
    plat::HKEY key = nullptr;
    if (OpenRegistryKey(plat::HKEY_CURRENT_USER, GetStickyKeyPath(), &key, nullptr, true) != 0)
        return;
    for (const OutputList& list : m_lists) {
        const uint32_t v = static_cast<uint32_t>(list.value);
        WriteRegistryDword(&key, list.valueName, &v);
    }
    const uint32_t overlays = static_cast<uint32_t>(m_displayOverlays);
    WriteRegistryDword(&key, "Display overlays", &overlays);
    WriteRegistryString(&key, "Last file path", &m_lastFilePath);
    plat::RegCloseKey(key);
}

void CPolarOrbiterExportDlg::InitControls()
{
    plat::WaitCursor wait;
    SetStickyKey(plat::HKEY_CURRENT_USER, GetStickyKeyPath());
    SetRemember(RemembersDialogPlacements());
    ReadSettings();
    // Until the user has exported, "Export as..." opens in the configured exported-data folder.
    if (m_lastFilePath.empty()) {
        COstrelApp* app = GetOstrelApp();
        const std::string folder = app ? app->m_lastExportPath : std::string();
        m_lastFilePath = folder.empty() || folder.back() == '/' ? folder : folder + '/';
    }
    for (OutputList& list : m_lists) {
        list.combo->clear();
        for (int code : list.codes)
            list.combo->addItem(Q(list.name(code)), code);
    }
    m_preview->Initialise(PolarDialogTemporaryFolder());
    m_preview->SetStretchMode(4);
    setWindowTitle(Q(Format(m_titleFormat.c_str(), GetPolarDataTypeName(m_dataType).c_str())));
    TransferToControls();
    CPolarOrbiterDlg::InitControls();
    show();
    StartRefresh();
}

void CPolarOrbiterExportDlg::TransferToControls()
{
    m_pathEdit->setText(Q(m_pathValue));
    for (OutputList& list : m_lists) {
        if (list.value == -1 && !list.codes.empty())
            list.value = list.codes.front();
        const int index = list.combo->findData(list.value);
        list.combo->setCurrentIndex(index >= 0 ? index : 0);
    }
    m_showOverlays->setChecked(m_displayOverlays != 0);
    CPolarOrbiterDlg::TransferToControls();
}

bool CPolarOrbiterExportDlg::TransferFromControls()
{
    if (!CPolarOrbiterDlg::TransferFromControls())
        return false;
    for (OutputList& list : m_lists)
        if (list.combo->currentIndex() >= 0)
            list.value = list.combo->currentData().toInt();
    m_displayOverlays = m_showOverlays->isChecked() ? 1 : 0;
    return true;
}

void CPolarOrbiterExportDlg::UpdateControlStates()
{
    CPolarOrbiterDlg::UpdateControlStates();
    const bool on = IsPassLoaded() && !IsRefreshing();
    for (OutputList& list : m_lists)
        list.combo->setEnabled(on);
    m_exportButton->setEnabled(on);
}

bool CPolarOrbiterExportDlg::OnLoadPass()
{
    const bool loaded = m_loader.LoadSelectedPass();
    if (loaded && m_preview)
        m_preview->ZoomToFit(true);
    return loaded;
}

int CPolarOrbiterExportDlg::GetValue(const std::string& valueName) const
{
    for (const OutputList& list : m_lists)
        if (list.valueName == valueName)
            return list.value;
    return -1;
}

void CPolarOrbiterExportDlg::SetValue(const std::string& valueName, int code)
{
    for (OutputList& list : m_lists)
        if (list.valueName == valueName) {
            list.value = code;
            const int index = list.combo->findData(code);
            if (index >= 0)
                list.combo->setCurrentIndex(index);
        }
}

QComboBox* CPolarOrbiterExportDlg::GetCombo(const std::string& valueName) const
{
    for (const OutputList& list : m_lists)
        if (list.valueName == valueName)
            return list.combo;
    return nullptr;
}

std::string CPolarOrbiterExportDlg::ProposedPath()
{
    TransferFromControls();
    std::string folder = FolderOf(m_lastFilePath);
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder + MakeFileName(GetValue("File naming"));
}

bool CPolarOrbiterExportDlg::ExportTo(const std::string& path)
{
    m_lastFilePath = path;
    CProgressDlg progress(this);
    progress.Show(this, std::string());
    progress.SetStatusText(m_statusText, true);
    CProgressDlgProgressNotification notification(&progress, 1);
    bool cancelled = false;
    m_failureReason.clear();
    m_successNote.clear();
    m_writtenText.clear();
    const bool ok = ExportPass(path, &notification, &cancelled);
    progress.DestroyWindow();
    if (cancelled) {
        plat::MessageBox(this, "The export was cancelled: no file was written.", kBoxCaption,
                         plat::MB_OK | plat::MB_ICONINFORMATION);
    } else if (!ok) {
        plat::MessageBox(this,
                         m_failureReason.empty() ? m_failureText
                                                 : m_failureText + Format("\n\n%s.", m_failureReason.c_str()),
                         kBoxCaption, plat::MB_OK | plat::MB_ICONSTOP);
    } else {
        std::string text =
            m_writtenText.empty() ? Format("The data were exported to \"%s\".", path.c_str()) : m_writtenText;
        if (!m_successNote.empty())
            text += "\n\n" + m_successNote;
        plat::MessageBox(this, text, kBoxCaption, plat::MB_OK | plat::MB_ICONINFORMATION);
    }
    return ok || cancelled;
}

void CPolarOrbiterExportDlg::OnExportAs()
{
    if (!GetLoadedPass())
        return;
    std::string chosen;
    if (!ShowFileDialog(false, ProposedPath(), std::string(), "Export data as", "Any file (*.*)|*.*||",
                        OFN_OVERWRITEPROMPT, this, &chosen, false))
        return;
    ExportTo(chosen);
}

void CPolarOrbiterExportDlg::done(int result)
{
    if (!m_saved) {
        m_saved = true;
        TransferFromControls();
        WriteSettings();
        OnDestroy();
    }
    CPolarOrbiterDlg::done(result);
}

// ------------------------------------------------------------------ HRPT raw

CHRPTRawExporterDlg::CHRPTRawExporterDlg(QWidget* parent) : CPolarOrbiterExportDlg(0, 344, " raw", parent)
{
    m_titleFormat = "%s raw exporter";
    m_statusText = "Exporting raw file...";
    m_failureText = "The raw file could not be exported.";
    AddOutputList("Format:", "Format", {0, 1, 2}, GetRawFormatName, -1);
    AddOutputList("Header:", "Header", {-1, 0, 1}, GetRawHeaderName, -1);
    AddOutputList("Byte order:", "Byte order", {0, 1}, GetByteOrderName, 0);
    AddOutputList("File name:", "File naming", {0, 1, 2, 3}, GetRawFileNamingName, 0);
    BuildControls();
}

std::string CHRPTRawExporterDlg::MakeFileName(int naming)
{
    const int64_t start = GetPassStart().GetTime();
    const int64_t offset = GetIngestOffset().GetTimeSpan();
    std::string name;
    switch (naming) {
    case 0:
    case 1:
        name = MakeRawFileName(start, offset, naming == 1);
        break;
    case 2:
        return "IMAGE_HRPT";
    default:
        return std::string();
    }
    // A level 0 file beside a standard raw one of the same pass must not take its name.
    if (GetValue("Format") == 1 && name.size() > 4)
        name.replace(name.size() - 4, 4, ".l0");
    return name;
}

bool CHRPTRawExporterDlg::ExportPass(const std::string& path, plat::IProgressNotification* progress,
                                     bool* cancelled)
{
    std::string header;
    const bool ok = ExportRawPass(
        GetLoadedPass(), GetValue("Format"), GetValue("Byte order"), GetValue("Header"), path, progress,
        &header, [this](const std::string& side) {
            return plat::MessageBox(this,
                                    Format("\"%s\" already exists.\n\nDo you want to "
                                           "replace it?",
                                           side.c_str()),
                                    kBoxCaption, plat::MB_YESNO | plat::MB_ICONQUESTION) == plat::IDYES;
        });
    *cancelled = !ok && progress && progress->IsCancelled();
    if (ok) {
        m_writtenText = Format("The %s file was written to \"%s\".",
                               GetRawFormatName(GetValue("Format")).c_str(), path.c_str());
        if (!header.empty())
            m_writtenText += Format("\n\nIts SeaShark header was written to \"%s\".", header.c_str());
    }
    return ok;
}

// ------------------------------------------------------------------ HRPT ancillary data

namespace {

std::string AncillaryName(int type)
{
    return GetAncillaryDataTypeName(type);
}

std::string NamingName(int naming)
{
    static const char* const names[] = {"Date stamped, UTC", "Date stamped, local time", "Custom"};
    return naming >= 0 && naming <= 2 ? names[naming] : "(unknown)";
}

} // namespace

CHRPTAncillaryDataExporterDlg::CHRPTAncillaryDataExporterDlg(QWidget* parent)
    : CPolarOrbiterExportDlg(0, 346, " ancillary data", parent)
{
    m_titleFormat = "%s ancillary data exporter";
    m_statusText = "Exporting data...";
    m_failureText = "The data could not be exported.";
    AddOutputList("Data:", "Data type",
                  {kAncillaryTwoLineElements, kAncillaryTBUS, kAncillaryDCS, kAncillaryTIP, kAncillaryLegacyRPD,
                   kAncillaryLegacyECF, kAncillaryLegacyTLE},
                  AncillaryName, -1);
    AddOutputList("File name:", "File naming", {0, 1, 2}, NamingName, 0);
    BuildControls();
    m_note = new QLabel(this);
    m_note->setWordWrap(true);
    m_note->hide();
    // Room for the longest note, taken whether or not one shows.
    m_note->setMinimumHeight(2 * m_note->fontMetrics().lineSpacing());
    ReserveHintLine(m_note);
    if (auto* form = findChild<QFormLayout*>())
        form->addRow(m_note);
    connect(GetCombo("Data type"), &QComboBox::currentIndexChanged, this, [this] { UpdateControlStates(); });
}

std::string CHRPTAncillaryDataExporterDlg::MissingDataNote() const
{
    const CHRPTFileBase* pass = GetLoadedPass();
    const QComboBox* types = GetCombo("Data type");
    if (!pass || !types || types->currentIndex() < 0)
        return std::string();
    const CSatelliteSettings& s = pass->GetSatelliteSettings();
    switch (types->currentData().toInt()) {
    case kAncillaryTBUS:
        return s.m_tbusData.empty() ? "This pass carries no TBUS bulletin: it was received or imported without one."
                                    : std::string();
    case kAncillaryTwoLineElements:
    case kAncillaryLegacyTLE:
        return s.m_elementLine1.empty() || s.m_elementLine2.empty() ? "This pass carries no two-line elements."
                                                                     : std::string();
    default:
        return std::string();
    }
}

void CHRPTAncillaryDataExporterDlg::UpdateControlStates()
{
    CPolarOrbiterExportDlg::UpdateControlStates();
    if (!m_note)
        return;
    // Nothing to write is not offered as an export.
    const std::string note = IsPassLoaded() && !IsRefreshing() ? MissingDataNote() : std::string();
    if (!note.empty())
        m_note->setText(QString::fromStdString(note));
    m_note->setVisible(!note.empty());
    if (!note.empty())
        m_exportButton->setEnabled(false);
}

std::string CHRPTAncillaryDataExporterDlg::MakeFileName(int naming)
{
    if (naming != 0 && naming != 1)
        return std::string();
    return MakeAncillaryFileName(GetPassStart().GetTime(), GetIngestOffset().GetTimeSpan(), GetValue("Data type"),
                                 naming == 1);
}

bool CHRPTAncillaryDataExporterDlg::ExportPass(const std::string& path, plat::IProgressNotification* progress,
                                               bool* cancelled)
{
    m_failureReason = MissingDataNote();
    if (!m_failureReason.empty()) {
        m_failureReason.pop_back(); // the message adds its full stop
        *cancelled = false;
        return false;
    }
    CHRPTAncillaryDataExporter exporter;
    const bool ok = exporter.Export(GetLoadedPass(), GetValue("Data type"), path, progress);
    *cancelled = !ok && progress && progress->IsCancelled();
    if (!ok) {
        m_failureReason = exporter.GetErrorText();
        return false;
    }
    m_writtenText = Format("The %s data were written to \"%s\".",
                           AncillaryName(GetValue("Data type")).c_str(), path.c_str());
    if (const int passed = exporter.GetShortFrames(); passed > 0)
        m_successNote = passed == 1
                            ? std::string("1 frame was unreadable or too short and was left out.")
                            : Format("%d frames were unreadable or too short and were left out.", passed);
    return true;
}

// ------------------------------------------------------------------ NOAA level 1B

namespace {

// NOAA publishes level 1B packed and big-endian, and only that form is read by other programs
// (pygac, satpy); the other forms are this program's own and are named so.
std::string PackingName(int code)
{
    return code == 0 ? "Unpacked (Zelk's own form)" : code == 1 ? "Packed (NOAA standard)" : "(unknown)";
}

std::string Noaa1bByteOrderName(int order)
{
    return order == 0   ? "Little-endian (Zelk's own form)"
           : order == 1 ? "Big-endian (NOAA standard)"
                        : "(unknown)";
}

std::string Noaa1bNamingName(int naming)
{
    static const char* const names[] = {"Short date stamped, UTC", "Short date stamped, local time",
                                        "Date stamped, UTC", "Date stamped, local time", "Custom"};
    return naming >= 0 && naming <= 4 ? names[naming] : "(unknown)";
}

} // namespace

CHRPTNoaa1bExporterDlg::CHRPTNoaa1bExporterDlg(QWidget* parent) : CPolarOrbiterExportDlg(0, 351, " N1B", parent)
{
    m_titleFormat = "%s NOAA level 1B exporter";
    m_statusText = "Exporting NOAA level 1B file...";
    m_failureText = "The NOAA level 1B file could not be exported.";
    AddOutputList("Packing:", "Header", {1, 0}, PackingName, 1);
    AddOutputList("Byte order:", "Byte order", {1, 0}, Noaa1bByteOrderName, 1);
    AddOutputList("File name:", "File naming", {0, 1, 2, 3, 4}, Noaa1bNamingName, 0);
    BuildControls();
    if (auto* form = findChild<QFormLayout*>()) {
        auto* note = new QLabel("Version 1 is used for satellites up to and including NOAA 14.\n"
                                "Version 2 is used for NOAA 15, 16 and 17.\n"
                                "Version 3 is used for NOAA 18 and 19.",
                                this);
        note->setWordWrap(true);
        form->insertRow(0, note);
    }
}

std::string CHRPTNoaa1bExporterDlg::MakeFileName(int naming)
{
    const int64_t start = GetPassStart().GetTime();
    const int64_t offset = GetIngestOffset().GetTimeSpan();
    switch (naming) {
    case 0:
    case 1:
        return MakeShortL1BFileName(start, offset, naming == 1);
    case 2:
    case 3:
        return MakeL1BFileName(start, offset, naming == 3);
    default:
        return std::string();
    }
}

bool CHRPTNoaa1bExporterDlg::ExportPass(const std::string& path, plat::IProgressNotification* progress,
                                        bool* cancelled)
{
    CHRPTNoaa1bExporter exporter;
    exporter.m_bigEndian = GetValue("Byte order") == 1;
    exporter.m_packed = GetValue("Header") == 1;
    auto* dialogProgress = dynamic_cast<CProgressDlgProgressNotification*>(progress);
    exporter.SetStatusCallback([dialogProgress](const std::string& text) {
        if (dialogProgress)
            dialogProgress->SetStatusText(text);
    });
    const bool ok = exporter.Export(GetLoadedPass(), path, progress);
    *cancelled = exporter.IsCancelled();
    if (!ok && !exporter.IsCancelled())
        m_failureReason = Noaa1bFailureReason(exporter.GetErrorCode(), exporter.GetErrorText());
    if (ok)
        m_writtenText = Format("The NOAA level 1B file was written to \"%s\".", path.c_str());
    return ok;
}

std::string Noaa1bFailureReason(int code, const std::string& text)
{
    // The exporter's texts complete a sentence of their caller's; here each stands alone.
    std::string reason = text;
    if (!reason.empty())
        reason[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(reason[0])));
    switch (code) {
    case kL1BNoElements:
    case kL1BPrediction:
        reason += ". The file's orbit comes from the two-line elements the pass was imported or received "
                  "with: import the recording again with current elements (a .tle file of the same name "
                  "beside it; CelesTrak, celestrak.org, publishes them for the NOAA satellites)";
        break;
    case kL1BNotInTBUS:
        reason += ". Check the satellite's TBUS name under File > Import > Satellites... and import the pass "
                  "again; a pass without a TBUS bulletin takes its orbit from its two-line elements";
        break;
    case kL1BCalibration:
    case kL1BSatellite:
        reason += ". Check the satellite's name and calibration under File > Import > Satellites... and "
                  "import the pass again";
        break;
    default:
        break;
    }
    return reason;
}

// ------------------------------------------------------------------ commands

namespace {

template <class Dialog>
void RegisterExporter(int id)
{
    RegisterFrameCommand(id, FrameCommandFolder::hrpt, [](QWidget* parent, std::string* folder) {
        Dialog dialog(parent);
        dialog.SetFolder(folder ? *folder : std::string());
        dialog.DoModal();
        if (folder)
            *folder = dialog.GetFolder();
    });
}

} // namespace

void RegisterExportCommands(COstrelApp&)
{
    RegisterExporter<CHRPTNoaa1bExporterDlg>(32934);
    RegisterEPSLevel0ExportCommand();
    RegisterExporter<CHRPTRawExporterDlg>(32974);
    RegisterExporter<CHRPTAncillaryDataExporterDlg>(32977);
}
