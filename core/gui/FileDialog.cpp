/*
 * Builds file dialogs on Qt's own file dialog, one of them with a side pane that shows details and
 * a preview of the selected document. A selection change runs OnFileNameChange, which reads the
 * details through the installed reader, hands them to the pane and then names the preview file.
 * The pane shows a still picture at once, or has the animation player load and swaps it in when
 * its callback comes. Reader, player factory and default folder are shared by the whole process.
 * The pane's window is destroyed when the dialog finishes, which saves the Preview check box under
 * the sticky key.
 */
#include "core/gui/FileDialog.h"

#include "core/DateTime.h"
#include "core/Path.h"
#include "core/gui/RegistryControls.h"
#include "core/gui/WindowFunctions.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "platform/base/TimeFormat.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>
#include <ctime>

namespace {

// The pointer lives in a function's static, so it can be set during start-up whatever the order in
// which files are initialised. It stays null until SetDocumentReader is called.
IDocumentDetailsReader*& Reader()
{
    static IDocumentDetailsReader* reader = nullptr;
    return reader;
}

AnimationPreviewFactory& PreviewFactory()
{
    static AnimationPreviewFactory factory = nullptr;
    return factory;
}

const char* const kLabelTexts[11] = {"Date:", "Time:",  "Size:", "Storage:", "Satellite:", "Format:",
                                     "Type:", "Data:", "Red:",  "Green:",   "Blue:"};
// The order must match kLabelTexts, since these values index labels, value fields and texts alike.
// ShowDetails and SetDetails also compare ranges: the rows up to kType belong together, and kRed
// to kBlue must stay last and in a row.
enum { kDate, kTime, kSize, kStorage, kSatellite, kFormat, kType, kData, kRed, kGreen, kBlue };

constexpr const char* kPreviewValue = "File dialog preview";

// The document's own date and size when no document reader is installed.
bool ReadFileDetails(const std::string& path, TDocumentDetails* details)
{
    plat::FileStatus status;
    if (!plat::GetFileStatus(path, status))
        return false;
    details->acquisitionTime = status.modified;
    details->storage = status.size;
    return true;
}

} // namespace

std::string FormatStorageSize(uint64_t bytes)
{
    // The loop stops at the last unit, so huge sizes stay in TB. 500 gives "500.0 bytes", 1024
    // gives "1.0 KB" and 1536 gives "1.5 KB".
    static const char* const units[] = {"bytes", "KB", "MB", "GB", "TB"};
    double t = static_cast<double>(bytes);
    int unit = 0;
    while (t >= 1024 && unit < 4) {
        t /= 1024;
        ++unit;
    }
    return plat::Format("%.1f %s", t, units[unit]);
}

void FormatDetailsTime(int64_t utc, int timeMode, int64_t storedOffset, std::string* date, std::string* time)
{
    // Mode 1 shows the time at the offset stored with the document, mode 2 at this machine's
    // offset, and any other mode in UTC.
    int64_t offset = 0;
    if (timeMode == 1)
        offset = storedOffset;
    else if (timeMode == 2)
        offset = GetTimeZoneBias().GetTotalSeconds();
    // The offset is added first and the sum is split as if it were UTC, so the machine's own zone
    // is not applied a second time. A utc of 0 with a stored offset of 3600 in mode 1 shows one
    // o'clock on 1 January 1970.
    const std::time_t shown = static_cast<std::time_t>(utc + offset);
    std::tm tm{};
    const bool ok = gmtime_r(&shown, &tm) != nullptr;
    std::string d = ok ? plat::FormatTime("%a, %b %#d, %Y", tm).value_or(std::string()) : std::string();
    std::string t = ok ? plat::FormatTime("%X", tm).value_or(std::string()) : std::string();
    // The offset is added only to a time that could be formatted; a failed one must stay empty to
    // become "(unknown)" below.
    if (!t.empty())
        t += plat::Format(" (%s)", FormatUTCOffset(CTimeSpan(offset)).c_str());
    if (date)
        *date = d.empty() ? "(unknown)" : d;
    if (time)
        *time = t.empty() ? "(unknown)" : t;
}

// ---- CFileInformationDlg ----

CFileInformationDlg::CFileInformationDlg(QWidget* parent) : plat::Dialog(parent)
{
    // A dialog is a window of its own by default; the plain widget flag lets this one sit inside
    // the file dialog's layout.
    setWindowFlags(Qt::Widget);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_group = new QGroupBox("File details", this);
    auto* grid = new QGridLayout(m_group);
    for (int i = 0; i < 11; ++i) {
        m_labels[i] = new QLabel(kLabelTexts[i], m_group);
        m_values[i] = new QLabel(m_group);
        m_values[i]->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(m_labels[i], i, 0);
        grid->addWidget(m_values[i], i, 1);
    }
    m_notAvailable = new QLabel("(not available)", this);
    m_notAvailable->setAlignment(Qt::AlignCenter);
    m_preview = new QCheckBox("Preview:", this);
    // Checked before the toggled signal is connected below, so building the pane does not start a
    // preview.
    m_preview->setChecked(true);
    m_picture = new QLabel(this);
    m_picture->setObjectName("Image");
    m_picture->setFixedSize(200, 160);
    m_picture->setAlignment(Qt::AlignCenter);
    m_picture->setStyleSheet("background-color: rgb(64, 64, 64);");
    layout->addWidget(m_group);
    layout->addWidget(m_notAvailable);
    layout->addWidget(m_preview);
    layout->addWidget(m_picture);
    // The factory is asked once, here. Without one, or when it gives null, m_animationPreview
    // stays null, and every use of it has to allow for that.
    if (AnimationPreviewFactory factory = PreviewFactory())
        m_animationPreview = factory(this);
    if (QWidget* player = AnimationPreview()) {
        // Player and picture take turns in the same place, so they share one size and only one of
        // them is to be visible.
        player->setFixedSize(m_picture->size());
        player->hide();
        layout->addWidget(player);
    }
    layout->addStretch();
    connect(m_preview, &QCheckBox::toggled, this, [this](bool on) {
        if (on)
            UpdatePreview();
        else
            ClearPreview();
    });
}

CFileInformationDlg::~CFileInformationDlg() = default;

void CFileInformationDlg::SetPreviewFolder(const std::string& folder)
{
    // An empty folder never overwrites one that was set; it only asks for the temporary folder
    // when there is none yet.
    if (!folder.empty())
        m_previewFolder = folder;
    else if (m_previewFolder.empty())
        GetTempFolder(m_previewFolder);
}

bool CFileInformationDlg::OnInitDialog()
{
    plat::Dialog::OnInitDialog();
    SetPreviewFolder(std::string());
    // Without a sticky key nothing is read and the check box keeps the state it has.
    if (!m_stickyKey.empty())
        RestoreCheckState(plat::HKEY_CURRENT_USER, m_stickyKey, kPreviewValue, m_preview, 1);
    ShowDetails(false);
    return true;
}

bool CFileInformationDlg::DestroyWindow()
{
    // This is called when the dialog finishes and again from its destructor; the window check
    // keeps the second call from saving the state once more.
    if (HasWindow() && !m_stickyKey.empty())
        SaveCheckState(plat::HKEY_CURRENT_USER, m_stickyKey, kPreviewValue, m_preview);
    // The preview's copies go with the dialog, before what was chosen in it is opened; a load
    // still under way ends by itself, never waited for here.
    if (m_animationPreview)
        m_animationPreview->End();
    return plat::Dialog::DestroyWindow();
}

void CFileInformationDlg::TransferTexts()
{
    for (int i = 0; i < 11; ++i)
        SetWindowTextIfChanged(m_values[i], m_texts[i]);
}

void CFileInformationDlg::ShowDetails(bool show)
{
    m_notAvailable->setVisible(!show);
    m_group->setVisible(show);
    for (int i = 0; i < 11; ++i) {
        // Date to Type appear with every document. Data needs a text of its own, and the three
        // colour rows appear together as soon as Red has one, even if Green or Blue is empty.
        bool visible = show && i <= kType;
        if (i == kData)
            visible = show && !m_texts[kData].empty();
        else if (i >= kRed)
            visible = show && !m_texts[kRed].empty();
        m_labels[i]->setVisible(visible);
        m_values[i]->setVisible(visible);
    }
    // Forgetting the file lets SetPreviewFile load the same path again when it is next selected.
    // The name must be cleared before ClearPreview runs, because that keeps the picture area
    // visible while a file is named.
    if (!show) {
        m_previewFile.clear();
        m_animation = false;
        m_sizeKnown = false;
        ClearPreview();
    }
}

void CFileInformationDlg::SetDetails(const TDocumentDetails& d, int timeMode, bool imageDocument)
{
    FormatDetailsTime(d.acquisitionTime, timeMode, d.storedOffset, &m_texts[kDate], &m_texts[kTime]);
    m_texts[kSize] = d.sizeKnown ? plat::Format("%d x %d", d.width, d.height) : std::string("(unknown)");
    m_sizeKnown = d.sizeKnown;
    m_texts[kStorage] = FormatStorageSize(d.storage);
    m_texts[kSatellite] = d.satellite;
    m_texts[kFormat] = d.format.empty() ? std::string() : d.format + (imageDocument ? " image" : " animation");
    m_texts[kType] = d.type;
    // Planes of the document shown before must not linger, as ShowDetails picks the rows by which
    // texts are empty.
    for (int i = kData; i <= kBlue; ++i)
        m_texts[i].clear();
    // A single plane goes to the Data row. Otherwise the first three fill Red, Green and Blue in
    // order: two planes leave Blue empty, and a fourth is not shown.
    if (d.planes.size() == 1) {
        m_texts[kData] = d.planes[0];
    } else {
        for (size_t i = 0; i < 3 && i < d.planes.size(); ++i)
            m_texts[kRed + static_cast<int>(i)] = d.planes[i];
    }
    TransferTexts();
    // Comes after the texts are set, since the visibility of the plane rows is worked out from
    // them.
    ShowDetails(true);
}

void CFileInformationDlg::SetPreviewFile(const std::string& path, bool animation)
{
    // Only the path is compared, so a repeated selection signal for the same document does not
    // load its preview again.
    if (path == m_previewFile)
        return;
    m_previewFile = path;
    m_animation = animation;
    UpdatePreview();
}

void CFileInformationDlg::UpdatePreview()
{
    // Also reached from the check box, so the file name is kept while previews are off and ticking
    // the box brings the picture back.
    if (m_previewFile.empty() || !m_preview->isChecked()) {
        ClearPreview();
        return;
    }
    plat::WaitCursor wait;
    m_picture->clear();
    // Closes the animation of the previous file before either kind of preview is loaded.
    if (m_animationPreview)
        m_animationPreview->Close();
    if (m_animation && m_animationPreview) {
        // The empty picture holds the place until the player has the frame.
        m_picture->setVisible(true);
        m_animationPreview->Widget()->hide();
        LoadAnimation();
        return;
    }
    // With an animation but no player installed, the document reader is asked for a still picture
    // instead.
    if (!LoadPicture()) {
        ClearPreview();
        return;
    }
    m_picture->setVisible(true);
    if (QWidget* widget = AnimationPreview())
        widget->setVisible(false);
}

void CFileInformationDlg::LoadAnimation()
{
    // Set before Open, so that a callback that came during that call would not have its reset
    // overwritten.
    m_previewPending = true;
    // The callback captures this pane and must not run once the pane is gone. On failure it falls
    // back to the empty picture; on success the player takes the picture's place.
    m_animationPreview->Open(m_previewFile, m_previewFolder, [this](bool shown, int width, int height) {
        m_previewPending = false;
        if (!shown) {
            ClearPreview();
            return;
        }
        // The frame's size is used only when the details gave none; a size from the document
        // itself is not replaced.
        if (!m_sizeKnown) {
            m_texts[kSize] = plat::Format("%d x %d", width, height);
            m_sizeKnown = true;
            TransferTexts();
        }
        m_picture->setVisible(false);
        m_animationPreview->Widget()->setVisible(true);
    });
}

bool CFileInformationDlg::LoadPicture()
{
    QImage image;
    IDocumentDetailsReader* reader = Reader();
    // Needs an installed reader; the plain file details used in its absence offer no picture.
    if (!reader || !reader->LoadPreview(m_previewFile, m_animation, m_previewFolder, 1024, 1024, &image) ||
        image.isNull())
        return false;
    if (!m_sizeKnown) {
        // A frame size that the reader left in the image's text wins over the image's own width
        // and height.
        const QString frameSize = image.text(CBrellinFileDialog::kFrameSizeKey);
        m_texts[kSize] = frameSize.isEmpty() ? plat::Format("%d x %d", image.width(), image.height())
                                             : frameSize.toStdString();
        m_sizeKnown = true;
        TransferTexts();
    }
    // The picture is fitted into the 200 x 160 label without distortion: an image of 1024 x 512 is
    // drawn at 200 x 100.
    m_picture->setPixmap(QPixmap::fromImage(
        image.scaled(m_picture->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    return true;
}

void CFileInformationDlg::ClearPreview()
{
    m_previewPending = false;
    m_picture->clear();
    // With a file named, the empty dark field stays, as when the box is unticked or a load failed;
    // with no file it disappears too.
    m_picture->setVisible(!m_previewFile.empty());
    if (m_animationPreview) {
        m_animationPreview->Close();
        m_animationPreview->Widget()->hide();
    }
}

// ---- CBrellinFileDialog ----

void CBrellinFileDialog::SetDocumentReader(IDocumentDetailsReader* reader)
{
    // Only the pointer is kept and nothing here deletes it, so the reader must outlive every
    // dialog that may use it. Null goes back to the file's own date and size.
    Reader() = reader;
}

IDocumentDetailsReader* CBrellinFileDialog::GetDocumentReader()
{
    return Reader();
}

void CBrellinFileDialog::SetAnimationPreviewFactory(AnimationPreviewFactory factory)
{
    // Takes effect for panes built afterwards; an open dialog keeps the player it was made with.
    PreviewFactory() = factory;
}

AnimationPreviewFactory CBrellinFileDialog::GetAnimationPreviewFactory()
{
    return PreviewFactory();
}

QStringList CBrellinFileDialog::ConvertFilter(const std::string& filter)
{
    // Turns a Windows filter of descriptions and patterns split by bars into Qt name filters.
    // "Images (*.qim)|*.qim;*.qam|All|*.*||" gives "Images (*.qim *.qam)" and "All (*)".
    QStringList out;
    std::vector<std::string> parts;
    size_t pos = 0;
    // Equality is allowed so that a bar at the very end still yields a last, empty part.
    while (pos <= filter.size()) {
        const size_t bar = filter.find('|', pos);
        parts.push_back(filter.substr(pos, bar == std::string::npos ? std::string::npos : bar - pos));
        if (bar == std::string::npos)
            break;
        pos = bar + 1;
    }
    // Parts are taken in pairs, so a description without patterns at the end is dropped. An empty
    // description ends the list, as the double bar does in a Windows filter.
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].empty())
            break;
        QString patterns = QString::fromStdString(parts[i + 1]);
        patterns.replace(';', ' ');
        // "*.*" means every file on Windows, with or without a dot.
        patterns.replace("*.*", "*");
        QString description = QString::fromStdString(parts[i]);
        // Qt reads the patterns from the parentheses, so a list already written into the
        // description is cut off to leave just one.
        const int open = description.lastIndexOf('(');
        if (description.endsWith(')') && open >= 0)
            description = description.left(open).trimmed();
        // Both values go in with one call, so a "%2" inside the description is not taken for a
        // place to fill.
        out << QString("%1 (%2)").arg(description, patterns);
    }
    return out;
}

namespace {
std::string& DefaultFolder()
{
    static std::string folder;
    return folder;
}
} // namespace

void SetFileDialogDefaultFolder(const std::string& folder)
{
    DefaultFolder() = folder;
}

const std::string& GetFileDialogDefaultFolder()
{
    return DefaultFolder();
}

CBrellinFileDialog::CBrellinFileDialog(bool openFileDialog, const std::string& defaultExtension,
                                       const std::string& fileName, const char* okCaption,
                                       const char* cancelCaption, uint32_t flags, const std::string& filter,
                                       QWidget* parent, int timeMode)
    : QFileDialog(parent), m_timeMode(timeMode), m_open(openFileDialog),
      m_multiple(openFileDialog && (flags & OFN_ALLOWMULTISELECT))
{
    // The pane is put into the dialog's grid layout and the selection is watched on its list view;
    // both exist only in Qt's own dialog, not in the system's.
    setOption(QFileDialog::DontUseNativeDialog, true);
    setAcceptMode(openFileDialog ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    setFileMode(!openFileDialog ? QFileDialog::AnyFile
                                : (m_multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile));
    // The two settings are opposites: the Windows flag asks for the overwrite question, the Qt
    // option suppresses it.
    setOption(QFileDialog::DontConfirmOverwrite, !(flags & OFN_OVERWRITEPROMPT));
    if (!defaultExtension.empty())
        setDefaultSuffix(QString::fromStdString(defaultExtension));
    const QStringList filters = ConvertFilter(filter);
    if (!filters.isEmpty())
        setNameFilters(filters);
    // The default folder is only for names without a folder of their own. It is set before
    // selectFile, so that a bare name is looked for there.
    if (fileName.find('/') == std::string::npos && !DefaultFolder().empty())
        setDirectory(QString::fromStdString(DefaultFolder()));
    if (!fileName.empty())
        selectFile(QString::fromStdString(fileName));
    if (okCaption)
        setLabelText(QFileDialog::Accept, QString::fromUtf8(okCaption));
    if (cancelCaption)
        setLabelText(QFileDialog::Reject, QString::fromUtf8(cancelCaption));
    // The pane has both a Qt parent and an owning pointer. The member is destroyed first and the
    // pane then leaves its parent's list of children, so it is not deleted twice.
    m_pane = std::make_unique<CFileInformationDlg>(this);
    // The view's current item moves before a Ctrl or Shift click changes the selection, so the
    // details follow the selection itself: a second file chosen must give "(not available)", and
    // deselecting it must bring back the details of the one left.
    if (auto* list = findChild<QAbstractItemView*>("listView"); list && list->selectionModel()) {
        QItemSelectionModel* selection = list->selectionModel();
        m_selectionWatch =
            connect(selection, &QItemSelectionModel::selectionChanged, this, [this, selection] {
                // The selected rows are asked first because selectedFiles can answer from the name
                // field even when no row is chosen. An empty path then hides the details.
                const QStringList files =
                    selection->selectedRows().isEmpty() ? QStringList() : selectedFiles();
                OnFileNameChange(files.isEmpty() ? std::string() : files.front().toStdString());
            });
    }
    // The signal comes for acceptance and refusal alike, and before exec returns to the caller.
    connect(this, &QDialog::finished, this, [this] {
        if (m_pane)
            m_pane->DestroyWindow();
    });
    OnInitDone();
}

CBrellinFileDialog::~CBrellinFileDialog()
{
    // The views and their selection go with the base class, after the pane.
    disconnect(m_selectionWatch);
    if (m_pane)
        m_pane->DestroyWindow();
}

void CBrellinFileDialog::OnInitDone()
{
    // Passing the dialog's own folder back in fills it with the temporary folder if it is empty
    // and hands the result to the pane.
    SetPreviewFolder(m_previewFolder);
    if (!m_pane)
        return;
    if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
        // The column count is the index just past the last column, so the pane gets a new column
        // at the right, over all rows. The dialog grows by the pane's width to leave the file list
        // its room.
        grid->addWidget(m_pane.get(), 0, grid->columnCount(), grid->rowCount(), 1, Qt::AlignTop);
        resize(width() + m_pane->sizeHint().width(), std::max(height(), m_pane->sizeHint().height()));
    }
    m_pane->Create(this);
    m_pane->show();
}

void CBrellinFileDialog::SetStickyKey(const std::string& key)
{
    if (!m_pane)
        return;
    const bool wasCreated = m_pane->HasWindow();
    // The window is destroyed while the old key is still set, so the current check state is saved
    // under that key and not under the new one.
    if (wasCreated)
        m_pane->DestroyWindow();
    m_pane->SetStickyKey(key);
    // The remembered Preview state belongs to the key: read it again.
    if (wasCreated) {
        m_pane->Create(this);
        m_pane->show();
    }
}

std::string CBrellinFileDialog::GetStickyKey() const
{
    return m_pane ? m_pane->GetStickyKey() : std::string();
}

void CBrellinFileDialog::SetPreviewFolder(const std::string& folder)
{
    if (!folder.empty())
        m_previewFolder = folder;
    else if (m_previewFolder.empty())
        GetTempFolder(m_previewFolder);
    // The pane gets the folder that was settled on, so both always work with the same one.
    if (m_pane)
        m_pane->SetPreviewFolder(m_previewFolder);
}

int CBrellinFileDialog::DoModal()
{
    return exec() == QDialog::Accepted ? plat::IDOK : plat::IDCANCEL;
}

std::string CBrellinFileDialog::GetPathName() const
{
    const QStringList files = selectedFiles();
    return files.isEmpty() ? std::string() : files.front().toStdString();
}

std::vector<std::string> CBrellinFileDialog::GetPathNames() const
{
    std::vector<std::string> out;
    for (const QString& f : selectedFiles())
        out.push_back(f.toStdString());
    return out;
}

void CBrellinFileDialog::OnFileNameChange(const std::string& path)
{
    if (!m_pane)
        return;
    // Several chosen files have no common details, so the pane says "(not available)" instead of
    // describing the first.
    if (m_multiple && selectedFiles().size() > 1) {
        m_pane->ShowDetails(false);
        return;
    }
    // The size of the previous document must not count as known for this one, or a preview could
    // not fill it in.
    m_pane->SetSizeKnown(false);
    std::string extension;
    GetFileExtension(path, extension);
    // Details exist for these two extensions only. Further down, qim is labelled an image and qam
    // an animation.
    if (extension != "qim" && extension != "qam") {
        m_pane->ShowDetails(false);
        return;
    }
    plat::WaitCursor wait;
    TDocumentDetails details;
    try {
        IDocumentDetailsReader* reader = Reader();
        if (!(reader ? reader->ReadDetails(path, &details) : ReadFileDetails(path, &details))) {
            m_pane->ShowDetails(false);
            return;
        }
        // The details go in before the preview file: they say whether the size is known, and
        // loading the preview fills it in if it is not.
        m_pane->SetDetails(details, m_timeMode, extension == "qim");
        m_pane->SetPreviewFile(details.previewFile, details.animation);
    } catch (const std::exception&) {
        // An unreadable document only leaves the details hidden.
        m_pane->ShowDetails(false);
    }
}

// ---- plain file dialog ----

bool ShowFileDialog(bool openFileDialog, const std::string& initialPath, const std::string& defaultExtension,
                    const std::string& title, const std::string& filter, uint32_t flags, QWidget* parent,
                    std::string* output, bool convertToUNC, int* filterIndex)
{
    // Written before the dialog is shown, so after a cancel the caller finds the initial path here
    // along with the false result.
    if (output)
        *output = initialPath;
    // "/data/sat/a.qim" is split into "/data/sat/" and "a.qim". The slash stays with the folder so
    // that a file in the root gives "/" and not an empty folder.
    const size_t slash = initialPath.rfind('/');
    const std::string fileName = slash == std::string::npos ? initialPath : initialPath.substr(slash + 1);
    const std::string folder = slash == std::string::npos ? std::string() : initialPath.substr(0, slash + 1);
    QFileDialog dlg(parent);
    dlg.setOption(QFileDialog::DontUseNativeDialog, true);
    dlg.setAcceptMode(openFileDialog ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dlg.setFileMode(openFileDialog ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dlg.setOption(QFileDialog::DontConfirmOverwrite, !(flags & OFN_OVERWRITEPROMPT));
    if (!defaultExtension.empty())
        dlg.setDefaultSuffix(QString::fromStdString(defaultExtension));
    dlg.setWindowTitle(QString::fromStdString(title));
    const QStringList filters = CBrellinFileDialog::ConvertFilter(filter);
    if (!filters.isEmpty())
        dlg.setNameFilters(filters);
    // A folder in the initial path wins over the default folder.
    if (!folder.empty())
        dlg.setDirectory(QString::fromStdString(folder));
    else if (!DefaultFolder().empty())
        dlg.setDirectory(QString::fromStdString(DefaultFolder()));
    if (!fileName.empty())
        dlg.selectFile(QString::fromStdString(fileName));
    // Filter indices count from 1, as the Windows dialog counts them.
    if (filterIndex && *filterIndex >= 1 && *filterIndex <= filters.size())
        dlg.selectNameFilter(filters[*filterIndex - 1]);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return false;
    const std::string chosen = dlg.selectedFiles().front().toStdString();
    std::string unc;
    // When the conversion answers false, the chosen path is handed out as it is.
    if (output)
        *output = convertToUNC && MappedDriveToUNC(&unc, chosen) ? unc : chosen;
    // Counts from 1 again; a filter that is not in the list, as when no filters were given, makes
    // indexOf answer -1 and the result 0.
    if (filterIndex)
        *filterIndex = static_cast<int>(filters.indexOf(dlg.selectedNameFilter())) + 1;
    return true;
}

// Answers false and leaves the string alone, so ShowFileDialog gives the chosen path even when
// convertToUNC is set.
bool MappedDriveToUNC(std::string*, const std::string&)
{
    return false;
}
