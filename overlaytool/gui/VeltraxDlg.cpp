/*
 * Runs the window that imports text, KML and shapefile data as map overlays, and that exports,
 * deletes and shows the overlays of one folder. The import, export and delete handlers first pull
 * the controls into members with UpdateData(true) and then work on the members. ListOverlays
 * settles which folder is in use and TargetPath builds overlay paths from it, so a listing has to
 * come before those operations. The importers leave their outcome in m_lastError, m_lastNote and
 * m_cancelled, from which OnImport picks its message. Remembered folders and filters are loaded
 * when the dialog opens and saved when it is destroyed.
 */
#include "overlaytool/gui/VeltraxDlg.h"

#include "controls/ProgressDlg.h"
#include "controls/ProgressPump.h"
#include "core/Path.h"
#include "core/Registry.h"
#include "core/Settings.h"
#include "core/gui/FileDialog.h"
#include "overlays/OverlayFile.h"
#include "overlaytool/import/OverlayImport.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "platform/base/Registry.h"
#include "platform/base/SharedSettings.h"
#include "platform/gui/Shell.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace {

// Also starts the name of the temporary folder made in OnInitDialog, so a new caption moves that
// folder too.
constexpr const char* kCaption = "Brellin Veltrax";
constexpr const char* kSettingsKey = "Software\\Brellin\\Veltrax";
constexpr const char* kNotice = "Copyright \xC2\xA9 Brellin. All rights reserved.";
// The lowest id that OnSysCommand answers; it accepts 16 to 31.
constexpr int kAboutCommand = 16;
constexpr const char* kPathsKey = "Software\\Brellin\\Zelk\\Paths";
// Label and pattern pairs split by bars, with a double bar at the end. The filter picked does not
// decide the importer: OnImport goes by the file's extension.
constexpr const char* kImportFilter = "Text files (*.txt)|*.txt|KML data (*.kml, *.kmz)|*.kml;*.kmz|ESRI Shapefiles "
                                      "(*.shp)|*.shp|All files (*.*)|*.*||";
constexpr const char* kExportFilter = "Text file (*.txt)|*.txt||";
// ListOverlays cuts this off with a literal 4, its length, and compares it with lowercased text,
// so a new extension must be lower case and have those numbers adjusted.
constexpr const char* kExtension = ".qlo";
constexpr const char* kCannotShow = "The overlays folder could not be shown.";

// Shared by all dialogs, as it is a function-local static. While it is empty, OnChoose and
// OnExport open the real file dialog.
CVeltraxDlg::FileChooser& Chooser()
{
    static CVeltraxDlg::FileChooser chooser;
    return chooser;
}

std::function<void(CProgressDlg&)>& ProgressHook()
{
    static std::function<void(CProgressDlg&)> hook;
    return hook;
}

// While this is empty, GetProgramFolder() is used; otherwise it replaces that folder both for the
// icon search and for the default overlay folder.
std::string& ProgramFolderStandIn()
{
    static std::string folder;
    return folder;
}

std::string Lower(std::string text)
{
    // std::tolower is undefined for negative values other than EOF, and a plain char above 127 may
    // be negative, hence the unsigned char parameter.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// Puts a in place of the first %s and b in place of each later one. Inserted text is not scanned
// again, so a file called "50%s.txt" comes out unchanged, and any other % in the pattern is copied
// as it stands.
std::string Format(const char* pattern, const std::string& a, const std::string& b = std::string())
{
    std::string out;
    int used = 0;
    for (const char* p = pattern; *p; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            out += used++ == 0 ? a : b;
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

} // namespace

void CVeltraxDlg::SetFileChooser(FileChooser chooser)
{
    Chooser() = std::move(chooser);
}

// OnInitDialog already uses this folder for the icon and the first listing, so it has to be set
// before the dialog opens. An empty string goes back to the real program folder.
void CVeltraxDlg::SetProgramFolder(const std::string& folder)
{
    ProgramFolderStandIn() = folder;
}

CAboutDlg::CAboutDlg(QWidget* parent) : plat::Dialog(parent)
{
    setWindowTitle("About");
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* icon = new QLabel(this);
    // The parent's icon is the one OnInitDialog loaded; without a parent or an icon, the style's
    // standard picture fills the place.
    const QIcon programIcon = parent && !parent->windowIcon().isNull()
                                  ? parent->windowIcon()
                                  : style()->standardIcon(QStyle::SP_ComputerIcon);
    icon->setPixmap(programIcon.pixmap(32, 32));
    top->addWidget(icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    // InitInstance stores the version in the application object. When it is empty the label shows
    // the caption alone, without a dangling "version".
    const QString version = QCoreApplication::applicationVersion();
    m_program = new QLabel(QString::fromUtf8(kCaption) +
                               (version.isEmpty() ? QString() : QStringLiteral(" version ") + version),
                           this);
    m_notice = new QLabel(QString::fromUtf8(kNotice), this);
    texts->addWidget(m_program);
    texts->addWidget(m_notice);
    top->addLayout(texts, 1);
    layout->addLayout(top);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
    layout->addWidget(buttons);
}

std::string CAboutDlg::GetProgramText() const
{
    return m_program->text().toStdString();
}

std::string CAboutDlg::GetNoticeText() const
{
    return m_notice->text().toStdString();
}

// Builds and connects the controls, but reads no settings and lists nothing; that waits for
// OnInitDialog. m_maxPoints starts at the importer's own limit and is passed on by
// ImportKMLOverlay.
CVeltraxDlg::CVeltraxDlg(QWidget* parent)
    : plat::Dialog(parent), m_maxPoints(TOverlayImportControl::kMaxPoints)
{
    setWindowTitle(kCaption);
    auto* layout = new QVBoxLayout(this);

    auto* importGroup = new QGroupBox("Import overlay", this);
    auto* importGrid = new QGridLayout(importGroup);
    // The source is chosen with "Choose...", which also names the overlay.
    m_sourceEdit = new QLineEdit(importGroup);
    plat::SetReadOnlyField(m_sourceEdit);
    m_chooseButton = new QPushButton("Choose...", importGroup);
    m_nameEdit = new QLineEdit(importGroup);
    m_importButton = new QPushButton("Import", importGroup);
    importGrid->addWidget(new QLabel("Source file:", importGroup), 0, 0);
    importGrid->addWidget(m_sourceEdit, 0, 1);
    importGrid->addWidget(m_chooseButton, 0, 2);
    importGrid->addWidget(new QLabel("Overlay name:", importGroup), 1, 0);
    importGrid->addWidget(m_nameEdit, 1, 1);
    importGrid->addWidget(m_importButton, 1, 2);
    layout->addWidget(importGroup);

    auto* manageGroup = new QGroupBox("Manage overlays", this);
    auto* manageGrid = new QGridLayout(manageGroup);
    m_overlayCombo = new QComboBox(manageGroup);
    m_refreshButton = new QPushButton("Refresh", manageGroup);
    m_exportButton = new QPushButton("Export...", manageGroup);
    m_deleteButton = new QPushButton("Delete...", manageGroup);
    m_showButton = new QPushButton("Show overlays...", manageGroup);
    manageGrid->addWidget(new QLabel("Overlay:", manageGroup), 0, 0);
    manageGrid->addWidget(m_overlayCombo, 0, 1, 1, 3);
    manageGrid->addWidget(m_refreshButton, 1, 0);
    manageGrid->addWidget(m_exportButton, 1, 1);
    manageGrid->addWidget(m_deleteButton, 1, 2);
    manageGrid->addWidget(m_showButton, 1, 3);
    layout->addWidget(manageGroup);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_closeButton = new QPushButton("Close", this);
    buttons->addWidget(m_closeButton);
    layout->addLayout(buttons);

    // Push buttons in a QDialog are auto-default unless told otherwise, so Enter in the name field
    // would press one of them.
    for (QPushButton* b : {m_chooseButton, m_importButton, m_refreshButton, m_exportButton, m_deleteButton,
                           m_showButton, m_closeButton})
        b->setAutoDefault(false);
    connect(m_chooseButton, &QPushButton::clicked, this, [this] { OnChoose(); });
    connect(m_importButton, &QPushButton::clicked, this, [this] { OnImport(); });
    connect(m_refreshButton, &QPushButton::clicked, this, [this] { OnRefresh(); });
    connect(m_exportButton, &QPushButton::clicked, this, [this] { OnExport(); });
    connect(m_deleteButton, &QPushButton::clicked, this, [this] { OnDelete(); });
    connect(m_showButton, &QPushButton::clicked, this, [this] { OnShowOverlays(); });
    connect(m_closeButton, &QPushButton::clicked, this, [this] { OnCancel(); });
    // What the user types; the name a choice fills in is marked where it is filled in.
    connect(m_nameEdit, &QLineEdit::textChanged, this, [this] {
        if (!m_settingControls)
            OnNameChanged();
    });
    // Clearing and refilling the list also changes the index. The flag keeps those changes from
    // reaching OnSelectionChanged, which would copy a half-filled combo into the members.
    connect(m_overlayCombo, &QComboBox::currentIndexChanged, this, [this] {
        if (!m_settingControls)
            OnSelectionChanged();
    });

    // A desktop window has no menu of its own that a program may extend; the
    // window's context menu carries the item instead.
    auto* separator = new QAction(this);
    separator->setSeparator(true);
    addAction(separator);
    m_aboutAction = new QAction("&About...", this);
    addAction(m_aboutAction);
    setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(m_aboutAction, &QAction::triggered, this, [this] { OnSysCommand(kAboutCommand); });
}

// Ids 16 to 31 open the About box; 15 or 32, for example, do nothing. The context menu item
// arrives here with 16.
void CVeltraxDlg::OnSysCommand(int id)
{
    if (id < kAboutCommand || id > 31)
        return;
    CAboutDlg about(this);
    about.DoModal();
}

CVeltraxDlg::~CVeltraxDlg() = default;

// Copies controls to members when saveAndValidate is set, and members to controls otherwise. In
// the second direction the flag is raised, because setting the name field fires textChanged and
// would mark the name as typed. The flag ends as false whatever it was before, so ListOverlays
// raises it again for its own changes instead of holding it across UpdateData.
void CVeltraxDlg::DoDataExchange(plat::DataExchange& dx)
{
    m_settingControls = !dx.saveAndValidate;
    plat::DDX_Text(dx, m_sourceEdit, m_sourcePath);
    plat::DDX_Text(dx, m_nameEdit, m_overlayName);
    plat::DDX_CBString(dx, m_overlayCombo, m_selectedOverlay);
    m_settingControls = false;
}

bool CVeltraxDlg::OnInitDialog()
{
    plat::Dialog::OnInitDialog();
    // Registers the field with an empty tip; OnChoose calls AddTool again with the chosen path.
    m_toolTips.AddTool(m_sourceEdit, std::string());
    // The program's icon, big and small: a PNG, which Qt reads without an SVG
    // module, beside the program in a build, under share/ once installed.
    const std::string folder = ProgramFolderStandIn().empty() ? GetProgramFolder() : ProgramFolderStandIn();
    for (const char* place : {"brellin-zelk.png", "../share/brellin-zelk/brellin-zelk.png"}) {
        std::string iconPath;
        ComposePath(folder, place, &iconPath);
        const QIcon icon(QString::fromStdString(iconPath));
        // A QIcon made from a missing file need not be null, so the sizes it offers tell whether
        // an image was found. The first place that has one wins.
        if (!icon.availableSizes().isEmpty()) {
            setWindowIcon(icon);
            break;
        }
    }
    // With effective user id 1000 the folder is named "Brellin Veltrax-1000"; the fallback passes
    // that name plus "-" as its starting text. ImportKMLOverlay hands the resulting path to the
    // importer.
    std::string temp;
    if (GetTempFolder(temp) && !temp.empty()) {
        // The user's own folder, closed to the other users of the machine;
        // when the name is taken by something else, a fresh private one.
        ComposePath(temp, plat::Format("%s-%u", kCaption, unsigned(::geteuid())), &m_temporaryFolder);
        if (!plat::MakePrivateFolder(m_temporaryFolder))
            m_temporaryFolder = plat::MakePrivateTempFolder(m_temporaryFolder + "-");
    }
    LoadSettings();
    // No exchange at opening: there is no earlier selection to keep, and the combo starts with
    // nothing selected.
    ListOverlays(false);
    UpdateButtons();
    return true;
}

// Saves before the base class takes the window down. The result is ignored, so a registry that
// cannot be opened does not keep the window from closing.
bool CVeltraxDlg::DestroyWindow()
{
    SaveSettings();
    return plat::Dialog::DestroyWindow();
}

// Each read passes the member's present value as the default, so a value not yet stored leaves the
// initial one standing. OnInitDialog carries on with those when the key cannot be opened.
bool CVeltraxDlg::LoadSettings()
{
    plat::HKEY key = nullptr;
    if (OpenRegistryKey(plat::HKEY_CURRENT_USER, kSettingsKey, &key, nullptr, true) != plat::ERROR_SUCCESS)
        return false;
    ReadRegistryString(&key, "Import path", &m_importPath, m_importPath);
    ReadRegistryString(&key, "Export path", &m_exportPath, m_exportPath);
    uint32_t value = 0;
    ReadRegistryDword(&key, "Import filter", &value, static_cast<uint32_t>(m_importFilter));
    m_importFilter = static_cast<int>(value);
    ReadRegistryDword(&key, "Export filter", &value, static_cast<uint32_t>(m_exportFilter));
    m_exportFilter = static_cast<int>(value);
    plat::RegCloseKey(key);
    return true;
}

// The value names and the casts mirror LoadSettings; a name changed in one place alone would make
// the dialog forget that setting.
bool CVeltraxDlg::SaveSettings()
{
    plat::HKEY key = nullptr;
    if (OpenRegistryKey(plat::HKEY_CURRENT_USER, kSettingsKey, &key, nullptr, true) != plat::ERROR_SUCCESS)
        return false;
    WriteRegistryString(&key, "Import path", &m_importPath);
    WriteRegistryString(&key, "Export path", &m_exportPath);
    uint32_t value = static_cast<uint32_t>(m_importFilter);
    WriteRegistryDword(&key, "Import filter", &value);
    value = static_cast<uint32_t>(m_exportFilter);
    WriteRegistryDword(&key, "Export filter", &value);
    plat::RegCloseKey(key);
    return true;
}

// Rereads the folder setting and rebuilds the combo from the files found. With exchange set, the
// typed name and the selection go into the members before the combo is cleared and are handed back
// at the end; without it, the list is left with no selection.
void CVeltraxDlg::ListOverlays(bool exchange)
{
    plat::WaitCursor wait;
    if (exchange)
        UpdateData(true);
    m_settingControls = true;
    m_overlayCombo->clear();
    m_settingControls = false;

    // The main program's own default: "Map overlays" beside the program
    // folder. Both programs live in one folder, so it is the same folder
    // whichever folder the tool was started from; a default taken from the
    // working folder would point elsewhere, and once written back the main
    // program would take it too.
    std::string fallback;
    std::string current = ProgramFolderStandIn().empty() ? GetProgramFolder() : ProgramFolderStandIn();
    if (!current.empty()) {
        // A trailing slash would make the parent come out as the program folder itself.
        // "/opt/tool/bin/" becomes "/opt/tool/bin", whose parent is "/opt/tool/", so the default
        // is "Map overlays" in there. The size test keeps a lone "/" from being emptied.
        while (current.size() > 1 && current.back() == '/')
            current.pop_back();
        const size_t slash = current.rfind('/');
        const std::string parent = slash == std::string::npos ? current : current.substr(0, slash + 1);
        ComposePath(parent, "Map overlays", &fallback);
    }
    // Set before the key is opened, so the default holds when opening fails; the read below gets
    // the same default for a missing value.
    m_overlayFolder = fallback;
    plat::HKEY key = nullptr;
    if (OpenRegistryKey(plat::HKEY_CURRENT_USER, kPathsKey, &key, nullptr, true) == plat::ERROR_SUCCESS) {
        ReadRegistryString(&key, "Map overlays path", &m_overlayFolder, fallback);
        plat::RegCloseKey(key);
    }

    std::vector<std::string> names;
    std::error_code ec;
    // With the error_code forms, a folder that is missing or cannot be opened gives an empty list
    // instead of an exception.
    if (!m_overlayFolder.empty() && std::filesystem::is_directory(m_overlayFolder, ec)) {
        for (const auto& entry : std::filesystem::directory_iterator(m_overlayFolder, ec)) {
            std::error_code typeError;
            // Skips folders, even one with a matching name. If the type cannot be read the answer
            // is false, and the entry is still judged by its name.
            if (entry.is_directory(typeError))
                continue;
            const std::string name = entry.path().filename().string();
            // "roads.qlo" has 9 characters and is listed by its first 5, "roads". Requiring more
            // than 4 keeps a file named just ".qlo" from adding an empty entry.
            if (name.size() > 4 && Lower(name.substr(name.size() - 4)) == kExtension)
                names.push_back(name.substr(0, name.size() - 4));
        }
    }
    // Compared in lower case, "alps" comes before "Berlin"; plain byte order would put all
    // capitals first.
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return Lower(a) < Lower(b); });
    m_settingControls = true;
    for (const std::string& name : names)
        m_overlayCombo->addItem(QString::fromStdString(name));
    // Adding to an empty combo makes Qt select the first item. This undoes that, so no overlay is
    // offered for export or deletion unless the user or the exchange below selects it.
    m_overlayCombo->setCurrentIndex(-1);
    m_settingControls = false;
    if (exchange)
        UpdateData(false);
}

// Import is judged by the members, so callers bring them up to date first; Export and Delete are
// judged by the text the combo shows now.
void CVeltraxDlg::UpdateButtons()
{
    m_importButton->setEnabled(!m_sourcePath.empty() && !m_overlayName.empty());
    const bool selected = !m_overlayCombo->currentText().isEmpty();
    m_exportButton->setEnabled(selected);
    m_deleteButton->setEnabled(selected);
}

// Reached by typing, not by UpdateData(false). Once set, m_nameTyped is not cleared by any handler
// here, so even a name typed and then erased is not filled in by a later choice.
void CVeltraxDlg::OnNameChanged()
{
    m_nameTyped = true;
    UpdateData(true);
    UpdateButtons();
}

void CVeltraxDlg::OnSelectionChanged()
{
    UpdateData(true);
    UpdateButtons();
}

// Picks up files that other programs added or removed, and a changed folder setting too, since
// ListOverlays reads the path again.
void CVeltraxDlg::OnRefresh()
{
    ListOverlays(true);
    UpdateButtons();
}

// The search starts in the last import folder, else the last export folder, else the user's
// documents folder. After a choice, the file's folder becomes the next starting point.
void CVeltraxDlg::OnChoose()
{
    UpdateData(true);
    std::string start = !m_importPath.empty() ? m_importPath : m_exportPath;
    if (start.empty())
        GetSpecialFolder(CSIDL_PERSONAL, start);
    m_importPath = start;
    if (!m_importPath.empty())
        ComposePath(m_importPath, std::string(), &m_importPath);
    // With no source yet, the dialog is given the folder to start from; later it is given the file
    // chosen before.
    if (m_sourcePath.empty())
        m_sourcePath = m_importPath;
    std::string chosen;
    bool ok;
    // An installed chooser takes the dialog's place with the same title, filters and start, and
    // may change the remembered filter through the same pointer.
    if (Chooser())
        ok = Chooser()(true, "Input file", kImportFilter, m_sourcePath, &m_importFilter, &chosen);
    else
        ok = ShowFileDialog(true, m_sourcePath, std::string(), "Input file", kImportFilter, OFN_FILEMUSTEXIST, this,
                            &chosen, false, &m_importFilter);
    if (!ok) {
        UpdateData(false);
        return;
    }
    m_sourcePath = chosen;
    m_toolTips.AddTool(m_sourceEdit, chosen);
    // A name the choice filled in counts as set: a later choice leaves it, as it leaves a typed one.
    if (!m_nameTyped) {
        // Kept for comparison: if the file's title equals the name already there, m_nameTyped
        // stays false and the next choice may still fill in a name.
        const std::string before = m_overlayName;
        GetFileTitle(chosen, m_overlayName);
        m_nameTyped = m_overlayName != before;
    }
    GetFolderPart(chosen, m_importPath);
    UpdateData(false);
    UpdateButtons();
}

// Adds back the extension that ListOverlays strips, so "roads" in the combo leads to "roads.qlo"
// in the folder listed last.
std::string CVeltraxDlg::TargetPath(const std::string& name) const
{
    std::string path;
    ComposePath(m_overlayFolder, name + kExtension, &path);
    return path;
}

// Runs without a progress window and leaves m_cancelled alone, so OnImport reports either success
// or the error stored here.
bool CVeltraxDlg::ImportTextOverlay()
{
    const TOverlayImportResult r = ImportTextOverlayFile(m_sourcePath, TargetPath(m_overlayName));
    m_lastError = r.error;
    return r.ok;
}

// The hook runs once per KML import, after the progress window is shown and before any reading; if
// it cancels the window, the importer is not called.
void CVeltraxDlg::SetProgressHook(std::function<void(CProgressDlg&)> hook)
{
    ProgressHook() = std::move(hook);
}

bool CVeltraxDlg::ImportKMLOverlay()
{
    // A document of a gigabyte takes minutes: the window shows how far it is
    // and takes a Cancel.
    CProgressDlg progressDialog(nullptr);
    progressDialog.Show(this, std::string());
    progressDialog.EnableCancel(true);
    std::string fileName;
    GetFileName(m_sourcePath, fileName);
    progressDialog.SetStatusText("Importing " + fileName + "...", true);
    CProgressDlgProgressNotification progress(&progressDialog, 1);
    if (ProgressHook())
        ProgressHook()(progressDialog);
    TOverlayImportControl control;
    control.maxPoints = m_maxPoints;
    // The import call does not return until it is finished, so a click on Cancel has to be noticed
    // from within this progress callback.
    control.progress = MakePumpingProgress(progress);
    TOverlayImportResult r;
    if (!progressDialog.IsCancelled())
        r = ImportKMLOverlayFile(m_sourcePath, TargetPath(m_overlayName), m_temporaryFolder, control);
    // Asked before the window is destroyed. A cancel counts whether the window or the importer
    // recorded it.
    m_cancelled = progressDialog.IsCancelled() || control.cancelled;
    progressDialog.DestroyWindow();
    m_lastError = r.error;
    m_lastNote = r.note;
    return r.ok && !m_cancelled;
}

bool CVeltraxDlg::ImportShapefileOverlay()
{
    const TOverlayImportResult r = ImportShapefileOverlayFile(m_sourcePath, TargetPath(m_overlayName));
    m_lastError = r.error;
    return r.ok;
}

// Sets the reason apart with a blank line and adds the full stop itself, so reasons are passed
// without one: "Permission denied" is shown as "Permission denied.". Export and delete failures
// use it too.
void CVeltraxDlg::ShowImportReport(const std::string& text, const std::string& reason, unsigned flags)
{
    plat::MessageBox(this, reason.empty() ? text : text + "\n\n" + reason + ".", kCaption, flags);
}

// Checks the name, asks before replacing a listed overlay, picks an importer by extension, and
// reports one of three outcomes: cancelled, imported or failed.
void CVeltraxDlg::OnImport()
{
    UpdateData(true);
    if (m_sourcePath.empty() || m_overlayName.empty())
        return;
    const char* failed = "The file \"%s\" could not be imported to the map overlay \"%s\".";
    // The name becomes a file name in the overlay folder, never a path out of it.
    if (!IsUsableOverlayName(m_overlayName)) {
        ShowImportReport(Format(failed, m_sourcePath, m_overlayName),
                         "An overlay name cannot hold a folder separator or a control character, nor be \".\" or "
                         "\"..\"",
                         plat::MB_ICONWARNING);
        return;
    }
    // MatchFixedString ignores case, so typing "Roads" also brings up the question when "roads" is
    // listed.
    if (m_overlayCombo->findText(QString::fromStdString(m_overlayName), Qt::MatchFixedString) >= 0) {
        const std::string question =
            Format("A map overlay named \"%s\" already exists.\r\n\r\nAre you sure you want to overwrite it?",
                   m_overlayName);
        if (plat::MessageBox(this, question, kCaption, plat::MB_YESNO | plat::MB_ICONQUESTION) != plat::IDYES)
            return;
    }
    bool ok = false;
    // ImportKMLOverlay is the importer that sets these two. Without the reset, a text import after
    // a cancelled KML import would be reported as cancelled, and an old note would be shown again.
    m_cancelled = false;
    m_lastNote.clear();
    {
        // The inner block ends the wait cursor before a message box asks for the user's attention.
        plat::WaitCursor wait;
        std::string extension;
        std::string name;
        GetFileName(m_sourcePath, name);
        // Looks at the file name alone, since a folder such as "data.v2" may hold a dot while the
        // file in it has none.
        if (name.find('.') == std::string::npos) {
            m_lastError = "The source file has no extension to tell its kind";
        } else {
            GetFileExtension(m_sourcePath, extension);
            extension = Lower(extension);
            // "Roads.KMZ" is lowered to "kmz" and goes to the KML importer. An extension not named
            // here, such as "csv", is read as text.
            if (extension == "kml" || extension == "kmz")
                ok = ImportKMLOverlay();
            else if (extension == "shp")
                ok = ImportShapefileOverlay();
            else
                ok = ImportTextOverlay();
        }
    }
    // Tested first, because a cancelled import also returns false and would otherwise be shown as
    // a failure.
    if (m_cancelled) {
        plat::MessageBox(
            this,
            Format("The import of \"%s\" to the map overlay \"%s\" was cancelled; no overlay was "
                   "written.",
                   m_sourcePath, m_overlayName),
            kCaption, plat::MB_ICONINFORMATION);
    } else if (ok) {
        std::string text = Format("The file \"%s\" was imported to the map overlay \"%s\" successfully.",
                                  m_sourcePath, m_overlayName);
        if (!m_lastNote.empty())
            text += "\n\n" + m_lastNote;
        plat::MessageBox(this, text, kCaption, plat::MB_ICONINFORMATION);
        ListOverlays(true);
        UpdateButtons();
    } else {
        ShowImportReport(Format(failed, m_sourcePath, m_overlayName), m_lastError, plat::MB_ICONWARNING);
    }
}

// Mirrors OnChoose with the order reversed: the last export folder first, then the last import
// folder, then the documents folder. Selecting "roads" proposes "roads.txt" there.
void CVeltraxDlg::OnExport()
{
    UpdateData(true);
    if (m_selectedOverlay.empty())
        return;
    std::string start = !m_exportPath.empty() ? m_exportPath : m_importPath;
    if (start.empty())
        GetSpecialFolder(CSIDL_PERSONAL, start);
    m_exportPath = start;
    std::string proposed;
    if (!start.empty())
        ComposePath(start, m_selectedOverlay + ".txt", &proposed);
    std::string chosen;
    bool ok;
    if (Chooser())
        ok = Chooser()(false, "Export as", kExportFilter, proposed, &m_exportFilter, &chosen);
    else
        ok = ShowFileDialog(false, proposed, "txt", "Export as", kExportFilter, OFN_OVERWRITEPROMPT, this, &chosen,
                            false, &m_exportFilter);
    if (!ok)
        return;
    // Redraws at once where the file dialog lay, as the export below keeps the event loop from
    // doing so until it ends.
    repaint();
    GetFolderPart(chosen, m_exportPath);
    TOverlayImportResult r;
    {
        plat::WaitCursor wait;
        r = ExportOverlayTextFile(TargetPath(m_selectedOverlay), chosen);
    }
    m_lastError = r.error;
    m_lastNote = r.note;
    if (r.ok)
        plat::MessageBox(
            this,
            Format("The map overlay \"%s\" was exported to \"%s\" successfully.", m_selectedOverlay, chosen) +
                (r.note.empty() ? std::string() : "\n\n" + r.note),
            kCaption, plat::MB_ICONINFORMATION);
    else
        ShowImportReport(Format("The map overlay \"%s\" could not be exported to \"%s\".", m_selectedOverlay, chosen),
                         r.error, plat::MB_ICONWARNING);
}

void CVeltraxDlg::OnDelete()
{
    UpdateData(true);
    if (m_selectedOverlay.empty())
        return;
    if (plat::MessageBox(this, Format("Are you sure you want to delete the map overlay \"%s\"?", m_selectedOverlay),
                         kCaption, plat::MB_YESNO | plat::MB_ICONQUESTION) != plat::IDYES)
        return;
    const std::string path = TargetPath(m_selectedOverlay);
    // One already removed by another program is no failure: it is gone either way.
    if (std::remove(path.c_str()) != 0 && errno != ENOENT) {
        // Taken right after the failed call, since later library calls may change errno.
        const std::string reason = std::strerror(errno);
        m_lastError = reason;
        ShowImportReport(Format("The map overlay \"%s\" could not be deleted.", m_selectedOverlay), reason,
                         plat::MB_ICONWARNING);
    }
    // Runs after a failure as well, so the combo shows what the folder really holds.
    ListOverlays(true);
    UpdateButtons();
}

void CVeltraxDlg::OnShowOverlays()
{
    const std::string folder = m_overlayFolder;
    std::error_code ec;
    // An error while checking gives false, so a folder that cannot be examined is reported the
    // same way as a missing one.
    if (!std::filesystem::is_directory(folder, ec)) {
        plat::MessageBox(this, std::string(kCannotShow) + "\n\nThe folder \"" + folder + "\" does not exist.",
                         kCaption, plat::MB_ICONERROR);
        return;
    }
    // Without a desktop's opener, or with one that finds no file manager, nothing would appear:
    // the window says why, and where the overlays lie.
    plat::ShowOnDesktop(this, folder, "No program to open folders was found (xdg-open is not installed)",
                        [this, folder](const std::string& reason) {
                            // The reason arrives without a full stop, which is added here. The
                            // folder is captured by value, so the callback does not depend on this
                            // function's locals.
                            plat::MessageBox(this,
                                             std::string(kCannotShow) + "\n\n" + reason +
                                                 ".\n\nThe overlays folder is " + folder +
                                                 "; open it in a file manager.",
                                             kCaption, plat::MB_ICONERROR);
                        });
}
