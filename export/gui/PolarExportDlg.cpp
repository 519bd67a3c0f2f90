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
#include <typeinfo>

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

// ------------------------------------------------------------------ settings

CSettings& CPolarOrbiterExportDlgSettings::CopyFrom(const CSettings& other)
{
    auto* o = dynamic_cast<CPolarOrbiterExportDlgSettings*>(const_cast<CSettings*>(&other));
    if (!o || o == this || typeid(*o) != typeid(*this))
        return *this;
    CSettings::CopyFrom(other);
    const std::vector<TChoice> mine = GetChoices(), theirs = o->GetChoices();
    for (size_t i = 0; i < mine.size() && i < theirs.size(); ++i)
        *mine[i].value = *theirs[i].value;
    m_displayOverlays = o->m_displayOverlays;
    m_lastFilePath = o->m_lastFilePath;
    return *this;
}

void CPolarOrbiterExportDlgSettings::SetDefaults()
{
    for (const TChoice& choice : GetChoices())
        *choice.value = choice.defaultValue;
    m_displayOverlays = 1;
    m_lastFilePath.clear();
}

bool CPolarOrbiterExportDlgSettings::ReadRegistry(HKEY root, const std::string& keyPath, bool reset,
                                                  HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    if (reset)
        SetDefaults();
    for (const TChoice& choice : GetChoices()) {
        uint32_t v = static_cast<uint32_t>(*choice.value);
        ReadRegistryDword(&key, choice.name, &v, v);
        *choice.value = static_cast<int32_t>(v);
    }
    uint32_t overlays = static_cast<uint32_t>(m_displayOverlays);
    ReadRegistryDword(&key, "Display overlays", &overlays, overlays);
    m_displayOverlays = overlays != 0;
    const std::string last = m_lastFilePath;
    ReadRegistryString(&key, "Last file path", &m_lastFilePath, last);
    CloseKey(key, openKey);
    return true;
}

bool CPolarOrbiterExportDlgSettings::WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey)
{
    return WriteInTransaction(root, keyPath, openKey, [&](HKEY* key) {
        bool written = true;
        for (const TChoice& choice : GetChoices()) {
            const uint32_t v = static_cast<uint32_t>(*choice.value);
            written = WriteRegistryDword(key, choice.name, &v) == 0 && written;
        }
        const uint32_t overlays = static_cast<uint32_t>(m_displayOverlays);
        written = WriteRegistryDword(key, "Display overlays", &overlays) == 0 && written;
        return WriteRegistryString(key, "Last file path", &m_lastFilePath) == 0 && written;
    });
}

int* CPolarOrbiterExportDlgSettings::FindChoice(const std::string& name)
{
    for (const TChoice& choice : GetChoices())
        if (name == choice.name)
            return choice.value;
    return nullptr;
}

std::vector<CPolarOrbiterExportDlgSettings::TChoice> CPolarOrbiterRawExporterDlgSettings::GetChoices()
{
    return {{"Format", &m_format, -1},
            {"Header", &m_header, -1},
            {"Byte order", &m_byteOrder, 1},
            {"File naming", &m_fileNaming, 0}};
}

std::vector<CPolarOrbiterExportDlgSettings::TChoice>
CPolarOrbiterAncillaryDataExporterDlgSettings::GetChoices()
{
    return {{"Data type", &m_dataType, -1}, {"File naming", &m_fileNaming, 0}};
}

std::vector<CPolarOrbiterExportDlgSettings::TChoice> CPolarOrbiterNoaa1bExporterDlgSettings::GetChoices()
{
    return {{"Header", &m_header, 1}, {"Byte order", &m_byteOrder, 1}, {"File naming", &m_fileNaming, 0}};
}

// ------------------------------------------------------------------ the shared pattern

CPolarOrbiterExportDlg::CPolarOrbiterExportDlg(int dataType, int templateId, const std::string& keySuffix,
                                               CPolarOrbiterExportDlgSettings& settings, QWidget* parent)
    : CPolarOrbiterDlg(dataType, templateId, parent), m_keySuffix(keySuffix), m_settings(settings)
{
    m_folder = &m_pathValue;
    m_passIndex = &m_passIndexValue;
    // The settings belong to the derived dialog and are not built yet: the overlay flag is
    // pointed at them when the dialog starts.
}

CPolarOrbiterExportDlg::~CPolarOrbiterExportDlg() = default;

void CPolarOrbiterExportDlg::AddOutputList(const std::string& label, const std::string& valueName)
{
    m_lists.push_back(OutputList{label, valueName, {}, nullptr});
}

bool CPolarOrbiterExportDlg::ClearList(const std::string& valueName)
{
    for (OutputList& list : m_lists)
        if (list.valueName == valueName) {
            list.codes.clear();
            if (list.combo)
                list.combo->clear();
            return true;
        }
    return false;
}

void CPolarOrbiterExportDlg::AddListEntry(const std::string& valueName, int code, const std::string& name)
{
    for (OutputList& list : m_lists)
        if (list.valueName == valueName) {
            list.codes.push_back(code);
            if (list.combo)
                list.combo->addItem(Q(name), code);
        }
}

void CPolarOrbiterExportDlg::AddCodes(const std::string& valueName, const std::vector<int>& codes,
                                      std::string (*name)(int))
{
    for (int code : codes)
        AddListEntry(valueName, code, name(code));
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
        m_settings.m_displayOverlays = on ? 1 : 0;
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

void CPolarOrbiterExportDlg::InitControls()
{
    plat::WaitCursor wait;
    m_overlayFlag = &m_settings.m_displayOverlays;
    SetStickyKey(plat::HKEY_CURRENT_USER, GetStickyKeyPath());
    SetRemember(RemembersDialogPlacements());
    m_settings.ReadRegistry(plat::HKEY_CURRENT_USER, GetStickyKeyPath(), false);
    if (m_settings.m_lastFilePath.empty()) {
        COstrelApp* app = GetOstrelApp();
        const std::string folder = app ? app->m_documentsPath : std::string();
        m_settings.m_lastFilePath = folder.empty() || folder.back() == '/' ? folder : folder + '/';
    }
    m_preview->Initialise(PolarDialogTemporaryFolder());
    m_preview->SetStretchMode(4);
    FillLists();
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
        int* value = m_settings.FindChoice(list.valueName);
        if (!value)
            continue;
        if (*value == -1 && !list.codes.empty())
            *value = list.codes.front();
        const int index = list.combo->findData(*value);
        list.combo->setCurrentIndex(index >= 0 ? index : 0);
    }
    m_showOverlays->setChecked(m_settings.m_displayOverlays != 0);
    CPolarOrbiterDlg::TransferToControls();
}

bool CPolarOrbiterExportDlg::TransferFromControls()
{
    if (!CPolarOrbiterDlg::TransferFromControls())
        return false;
    for (OutputList& list : m_lists)
        if (int* value = m_settings.FindChoice(list.valueName); value && list.combo->currentIndex() >= 0)
            *value = list.combo->currentData().toInt();
    m_settings.m_displayOverlays = m_showOverlays->isChecked() ? 1 : 0;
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
    if (IsPassLoaded() && m_preview)
        m_preview->ZoomToFit(true);
    return IsPassLoaded();
}

int CPolarOrbiterExportDlg::GetValue(const std::string& valueName) const
{
    const int* value = m_settings.FindChoice(valueName);
    return value ? *value : -1;
}

void CPolarOrbiterExportDlg::SetValue(const std::string& valueName, int code)
{
    if (int* value = m_settings.FindChoice(valueName))
        *value = code;
    if (QComboBox* combo = GetCombo(valueName)) {
        const int index = combo->findData(code);
        if (index >= 0)
            combo->setCurrentIndex(index);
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
    std::string folder = FolderOf(m_settings.m_lastFilePath);
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder + MakeFileName(GetValue("File naming"));
}

bool CPolarOrbiterExportDlg::ExportTo(const std::string& path)
{
    TransferFromControls();
    m_settings.m_lastFilePath = path;
    CProgressDlg progress(this);
    progress.Show(this, std::string());
    progress.SetStatusText(m_statusText, true);
    CProgressDlgProgressNotification notification(&progress, 1);
    m_failureReason.clear();
    m_successNote.clear();
    m_writtenText.clear();
    const bool ok = ExportPass(path, &notification);
    const bool cancelled = !ok && notification.IsCancelled();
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
    if (!IsPassLoaded() || IsRefreshing())
        return;
    std::string chosen;
    if (!ShowFileDialog(false, ProposedPath(), std::string(), "Export data as", "Any file (*.*)|*.*||",
                        OFN_OVERWRITEPROMPT, this, &chosen, false))
        return;
    ExportTo(chosen);
}

void CPolarOrbiterExportDlg::done(int result)
{
    SaveOnDestroy(m_settings, GetStickyKeyPath());
    CPolarOrbiterDlg::done(result);
}

bool CPolarOrbiterExportDlg::DestroyWindow()
{
    // A window never made read no settings: there is nothing of the user's to keep.
    if (HasWindow())
        SaveOnDestroy(m_settings, GetStickyKeyPath());
    return CPolarOrbiterDlg::DestroyWindow();
}

// ------------------------------------------------------------------ raw

CPolarOrbiterRawExporterDlg::CPolarOrbiterRawExporterDlg(int dataType, QWidget* parent)
    : CPolarOrbiterExportDlg(dataType, 344, " raw", m_rawSettings, parent)
{
    m_titleFormat = "%s raw exporter";
    m_statusText = "Exporting raw file...";
    m_failureText = "The raw file could not be exported.";
    AddOutputList("Format:", "Format");
    AddOutputList("Header:", "Header");
    AddOutputList("Byte order:", "Byte order");
    AddOutputList("File name:", "File naming");
    BuildControls();
}

bool CPolarOrbiterRawExporterDlg::FillFormatList()
{
    return ClearList("Format");
}

bool CPolarOrbiterRawExporterDlg::FillHeaderList()
{
    return ClearList("Header");
}

bool CPolarOrbiterRawExporterDlg::FillNamingList()
{
    return ClearList("File naming");
}

void CPolarOrbiterRawExporterDlg::FillLists()
{
    FillFormatList();
    FillHeaderList();
    ClearList("Byte order");
    AddCodes("Byte order", {0, 1}, GetByteOrderName);
    FillNamingList();
}

bool CPolarOrbiterRawExporterDlg::ExportToPath(const std::string&, CProgressDlgProgressNotification*)
{
    return false;
}

bool CPolarOrbiterRawExporterDlg::ExportPass(const std::string& path,
                                             CProgressDlgProgressNotification* progress)
{
    return ExportToPath(path, progress);
}

std::string CPolarOrbiterRawExporterDlg::MakeFileName(int naming)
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

CHRPTRawExporterDlgBase::CHRPTRawExporterDlgBase(int dataType, QWidget* parent)
    : CPolarOrbiterRawExporterDlg(dataType, parent)
{
    m_helper.Attach(this);
}

bool CHRPTRawExporterDlgBase::OnLoadPass()
{
    if (!m_helper.LoadSelectedPass())
        return false;
    return CPolarOrbiterRawExporterDlg::OnLoadPass();
}

bool CHRPTRawExporterDlgBase::ExportToPath(const std::string& path,
                                           CProgressDlgProgressNotification* progress)
{
    std::string header;
    const bool ok = ExportRawPass(
        GetLoadedPass(), m_rawSettings.m_format, m_rawSettings.m_byteOrder, m_rawSettings.m_header, path,
        progress, &header, [this](const std::string& side) {
            return plat::MessageBox(this,
                                    Format("\"%s\" already exists.\n\nDo you want to "
                                           "replace it?",
                                           side.c_str()),
                                    kBoxCaption, plat::MB_YESNO | plat::MB_ICONQUESTION) == plat::IDYES;
        });
    if (ok) {
        m_writtenText = Format("The %s file was written to \"%s\".",
                               GetRawFormatName(m_rawSettings.m_format).c_str(), path.c_str());
        if (!header.empty())
            m_writtenText += Format("\n\nIts SeaShark header was written to \"%s\".", header.c_str());
    }
    return ok;
}

CHRPTRawExporterDlg::CHRPTRawExporterDlg(QWidget* parent) : CHRPTRawExporterDlgBase(0, parent)
{
    m_scanner.AddFileType(231);
    m_scanner.AddFileType(234);
}

bool CHRPTRawExporterDlg::FillFormatList()
{
    if (!CHRPTRawExporterDlgBase::FillFormatList())
        return false;
    AddCodes("Format", {0, 1, 2}, GetRawFormatName);
    return true;
}

bool CHRPTRawExporterDlg::FillHeaderList()
{
    if (!CHRPTRawExporterDlgBase::FillHeaderList())
        return false;
    AddCodes("Header", {-1, 0, 1}, GetRawHeaderName);
    return true;
}

bool CHRPTRawExporterDlg::FillNamingList()
{
    if (!CHRPTRawExporterDlgBase::FillNamingList())
        return false;
    AddCodes("File naming", {0, 1, 2, 3}, GetRawFileNamingName);
    return true;
}

// ------------------------------------------------------------------ ancillary data

namespace {

std::string AncillaryNamingName(int naming)
{
    static const char* const names[] = {"Date stamped, UTC", "Date stamped, local time", "Custom"};
    return naming >= 0 && naming <= 2 ? names[naming] : "(unknown)";
}

} // namespace

CPolarOrbiterAncillaryDataExporterDlg::CPolarOrbiterAncillaryDataExporterDlg(int dataType, QWidget* parent)
    : CPolarOrbiterExportDlg(dataType, 346, " ancillary data", m_ancillarySettings, parent)
{
    m_titleFormat = "%s ancillary data exporter";
    m_statusText = "Exporting data...";
    m_failureText = "The data could not be exported.";
    AddOutputList("Data:", "Data type");
    AddOutputList("File name:", "File naming");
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

bool CPolarOrbiterAncillaryDataExporterDlg::FillDataTypes()
{
    return ClearList("Data type");
}

void CPolarOrbiterAncillaryDataExporterDlg::AddDataType(int type)
{
    AddListEntry("Data type", type, GetAncillaryDataTypeName(type));
}

void CPolarOrbiterAncillaryDataExporterDlg::FillLists()
{
    FillDataTypes();
    ClearList("File naming");
    AddCodes("File naming", {0, 1, 2}, AncillaryNamingName);
}

bool CPolarOrbiterAncillaryDataExporterDlg::ExportDataType(const std::string&,
                                                           CProgressDlgProgressNotification*)
{
    return false;
}

std::string CPolarOrbiterAncillaryDataExporterDlg::MissingDataNote() const
{
    const CHRPTFileBase* pass = GetLoadedPass();
    const QComboBox* types = GetCombo("Data type");
    if (!pass || !types || types->currentIndex() < 0)
        return std::string();
    const CSatelliteSettings& s = pass->GetSatelliteSettings();
    switch (types->currentData().toInt()) {
    case kAncillaryTBUS:
        return s.m_tbusData.empty()
                   ? "This pass carries no TBUS bulletin: it was received or imported without one."
                   : std::string();
    case kAncillaryTwoLineElements:
    case kAncillaryLegacyTLE:
        return s.m_elementLine1.empty() || s.m_elementLine2.empty()
                   ? "This pass carries no two-line elements."
                   : std::string();
    default:
        return std::string();
    }
}

void CPolarOrbiterAncillaryDataExporterDlg::UpdateControlStates()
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

std::string CPolarOrbiterAncillaryDataExporterDlg::MakeFileName(int naming)
{
    if (naming != 0 && naming != 1)
        return std::string();
    return MakeAncillaryFileName(GetPassStart().GetTime(), GetIngestOffset().GetTimeSpan(),
                                 m_ancillarySettings.m_dataType, naming == 1);
}

bool CPolarOrbiterAncillaryDataExporterDlg::ExportPass(const std::string& path,
                                                       CProgressDlgProgressNotification* progress)
{
    m_failureReason = MissingDataNote();
    if (!m_failureReason.empty()) {
        m_failureReason.pop_back(); // the message adds its full stop
        return false;
    }
    return ExportDataType(path, progress);
}

CHRPTAncillaryDataExporterDlgBase::CHRPTAncillaryDataExporterDlgBase(int dataType, QWidget* parent)
    : CPolarOrbiterAncillaryDataExporterDlg(dataType, parent)
{
    m_helper.Attach(this);
}

CHRPTAncillaryDataExporterDlg::CHRPTAncillaryDataExporterDlg(QWidget* parent)
    : CHRPTAncillaryDataExporterDlgBase(0, parent)
{
    m_scanner.AddFileType(231);
    m_scanner.AddFileType(234);
}

bool CHRPTAncillaryDataExporterDlg::OnLoadPass()
{
    if (!m_helper.LoadSelectedPass())
        return false;
    return CHRPTAncillaryDataExporterDlgBase::OnLoadPass();
}

bool CHRPTAncillaryDataExporterDlg::FillDataTypes()
{
    if (!CHRPTAncillaryDataExporterDlgBase::FillDataTypes())
        return false;
    for (int type : {kAncillaryTwoLineElements, kAncillaryTBUS, kAncillaryDCS, kAncillaryTIP,
                     kAncillaryLegacyRPD, kAncillaryLegacyECF, kAncillaryLegacyTLE})
        AddDataType(type);
    return true;
}

bool CHRPTAncillaryDataExporterDlg::ExportDataType(const std::string& path,
                                                   CProgressDlgProgressNotification* progress)
{
    CHRPTAncillaryDataExporter exporter;
    const int type = m_ancillarySettings.m_dataType;
    if (!exporter.Export(GetLoadedPass(), type, path, progress)) {
        m_failureReason = exporter.GetErrorText();
        return false;
    }
    m_writtenText =
        Format("The %s data were written to \"%s\".", GetAncillaryDataTypeName(type).c_str(), path.c_str());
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

CPolarOrbiterNoaa1bExporterDlg::CPolarOrbiterNoaa1bExporterDlg(int dataType, QWidget* parent)
    : CPolarOrbiterExportDlg(dataType, 351, " N1B", m_noaa1bSettings, parent)
{
    m_titleFormat = "%s NOAA level 1B exporter";
    m_statusText = "Exporting NOAA level 1B file...";
    m_failureText = "The NOAA level 1B file could not be exported.";
    AddOutputList("Packing:", "Header");
    AddOutputList("Byte order:", "Byte order");
    AddOutputList("File name:", "File naming");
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

void CPolarOrbiterNoaa1bExporterDlg::InitControls()
{
    // Level 1B is made from HRPT frames only; a second run of the dialog lists them once.
    m_scanner.ClearFileTypes();
    m_scanner.AddFileType(231);
    m_scanner.AddFileType(234);
    CPolarOrbiterExportDlg::InitControls();
}

bool CPolarOrbiterNoaa1bExporterDlg::FillPackingList()
{
    if (!ClearList("Header"))
        return false;
    AddCodes("Header", {0, 1}, PackingName);
    return true;
}

bool CPolarOrbiterNoaa1bExporterDlg::FillNamingList()
{
    if (!ClearList("File naming"))
        return false;
    AddCodes("File naming", {0, 1, 2, 3, 4}, Noaa1bNamingName);
    return true;
}

void CPolarOrbiterNoaa1bExporterDlg::FillLists()
{
    FillPackingList();
    ClearList("Byte order");
    AddCodes("Byte order", {0, 1}, Noaa1bByteOrderName);
    FillNamingList();
}

bool CPolarOrbiterNoaa1bExporterDlg::ExportToPath(const std::string&, CProgressDlgProgressNotification*)
{
    return false;
}

bool CPolarOrbiterNoaa1bExporterDlg::ExportPass(const std::string& path,
                                                CProgressDlgProgressNotification* progress)
{
    return ExportToPath(path, progress);
}

std::string CPolarOrbiterNoaa1bExporterDlg::MakeFileName(int naming)
{
    const int64_t start = GetPassStart().GetTime();
    const int64_t offset = GetIngestOffset().GetTimeSpan();
    switch (naming) {
    case 0:
    case 1:
        return MakeShortNoaa1bFileName(start, offset, naming == 1);
    case 2:
    case 3:
        return MakeNoaa1bFileName(start, offset, naming == 3);
    default:
        return std::string();
    }
}

CHRPTNoaa1bExporterDlg::CHRPTNoaa1bExporterDlg(QWidget* parent) : CPolarOrbiterNoaa1bExporterDlg(0, parent)
{
    m_helper.Attach(this);
}

bool CHRPTNoaa1bExporterDlg::OnLoadPass()
{
    if (!m_helper.LoadSelectedPass())
        return false;
    return CPolarOrbiterNoaa1bExporterDlg::OnLoadPass();
}

bool CHRPTNoaa1bExporterDlg::ExportToPath(const std::string& path, CProgressDlgProgressNotification* progress)
{
    CHRPTNoaa1bExporter exporter;
    exporter.m_bigEndian = m_noaa1bSettings.m_byteOrder == 1;
    exporter.m_packed = m_noaa1bSettings.m_header == 1;
    exporter.SetStatusCallback([progress](const std::string& text) {
        if (progress)
            progress->SetStatusText(text);
    });
    const bool ok = exporter.Export(GetLoadedPass(), path, progress);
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

template <class Dialog> void RegisterExporter(int id)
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
