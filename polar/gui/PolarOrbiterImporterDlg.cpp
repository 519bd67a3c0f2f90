/*
 * Lists the recordings found in a source folder and imports the ticked ones, for whichever
 * importer the dialog is given. The importer owns the settings, the scan and the import itself;
 * the dialog shows the scan as rows, each holding its file's index in the importer's source list,
 * because row order and source order may differ. InitControls reads the settings, fills the
 * controls and runs the first scan, and a newly chosen or typed source folder scans again through
 * RefreshList. Ticks decide what is imported, while the selection only decides what is previewed.
 * Closing goes through SaveSettings, which does its work once.
 */
#include "polar/gui/PolarOrbiterImporterDlg.h"

#include "controls/CheckStateImages.h"
#include "controls/ProgressDlg.h"
#include "core/DateTime.h"
#include "core/gui/PathDlg.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "platform/base/TimeFormat.h"
#include "platform/gui/ListColumns.h"
#include "polar/LegacyImporter.h"
#include "polar/PolarOrbiterFile.h"
#include "polar/RawImporters.h"
#include "polar/gui/PolarOrbiterDlg.h"
#include "shell/OstrelApp.h"
#include "views/ImageControl.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>
#include <vector>

using plat::Format;

namespace {

constexpr unsigned kYesNoQuestion = plat::MB_YESNO | plat::MB_ICONQUESTION;

// Gives an empty string when the time cannot be broken down or formatted. It knows no time zones:
// a caller that wants another zone adds the offset to t first, so t = 0 with 3600 added prints as
// 01:00:00.
std::string FormatUTC(int64_t t, const char* format)
{
    const auto tm = plat::BreakDownUTC(t);
    return tm ? plat::FormatTime(format, *tm).value_or(std::string()) : std::string();
}

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// The recordings' list. "Name" takes whatever room the list gains or loses,
// however its width comes to change (the dialog's layout, the user, the
// dialog's growth for the names): the dates and times keep theirs and stay whole.
class CRecordingList : public QTreeWidget {
public:
    // "Time" keeps its width: the room the list gains goes to "Name".
    CRecordingList() { header()->setStretchLastSection(false); }
    // Passes the change in the list's width on to "Name". With "Name" at 200, a list going from
    // 500 to 560 makes it 260; a list going from 500 to 300 would leave 0, so it stops at 40. The
    // first call has nothing to compare with and only records the width.
    void FollowWidth()
    {
        if (m_columnsWidth >= 0 && width() != m_columnsWidth)
            setColumnWidth(1, std::max(kLeastNameWidth, columnWidth(1) + width() - m_columnsWidth));
        m_columnsWidth = width();
    }
    // "Name" takes what the other columns and a vertical scroll bar leave of the list.
    void FillName()
    {
        // The scroll bar's room is set aside even when none shows, so that its appearance does not
        // push the last column out of view. With a content width of 600, a scroll bar of 16 and
        // other columns of 25, 110 and 125, "Name" gets 324.
        const int others = columnWidth(0) + columnWidth(2) + columnWidth(3);
        const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
        setColumnWidth(1, std::max(kLeastNameWidth, contentsRect().width() - scrollBar - others));
        // Records the width just used, so that the next FollowWidth counts only changes made after
        // this one.
        m_columnsWidth = width();
    }

protected:
    void resizeEvent(QResizeEvent* e) override
    {
        QTreeWidget::resizeEvent(e);
        FollowWidth();
    }

private:
    static constexpr int kLeastNameWidth = 40;
    // The list width the columns were last fitted to; -1 until the first measurement.
    int m_columnsWidth = -1;
};

} // namespace

CPolarOrbiterImporterDlg::CPolarOrbiterImporterDlg(std::unique_ptr<CPolarOrbiterImporter> importer,
                                                   QWidget* parent)
    : CStickyDlg(338, parent), m_importer(std::move(importer))
{
    setWindowTitle("Importer");
    // The importer has no window of its own, so its messages are shown over this dialog. The title
    // is read when a message appears, and so is the one InitControls sets later, not the one
    // above. The callback holds this dialog's pointer and must not be called after the dialog is
    // gone.
    m_importer->m_message = [this](const std::string& text, unsigned flags) {
        return plat::MessageBox(this, text, windowTitle().toStdString(), flags);
    };
    BuildControls();
}

CPolarOrbiterImporterDlg::~CPolarOrbiterImporterDlg() = default;

// Call this before InitControls, which takes the default paths, the overlay folder and the
// remember-placement choice from here. A later call does not change paths already copied into the
// settings.
void CPolarOrbiterImporterDlg::SetEnvironment(const TImporterEnvironment& environment, bool floatingWindows)
{
    m_importer->m_environment = environment;
    m_floatingWindows = floatingWindows;
}

// Creates and connects the controls without giving them values; those come from
// TransferToControls. The signals are connected last because their handlers reach controls all
// over the dialog.
void CPolarOrbiterImporterDlg::BuildControls()
{
    auto* layout = new QVBoxLayout(this);
    auto* source = new QHBoxLayout;
    source->addWidget(new QLabel("Source:"));
    // A folder may be typed as well as chosen.
    m_inputEdit = new QLineEdit;
    source->addWidget(m_inputEdit, 1);
    auto* chooseInput = new QPushButton("Choose...");
    source->addWidget(chooseInput);
    layout->addLayout(source);

    auto* middle = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    // Must remain a CRecordingList: InitControls and RefreshList cast the member back to that type
    // without a check.
    m_list = new CRecordingList;
    m_list->setColumnCount(4);
    m_list->setHeaderLabels({"", "Name", "Date", "Time"});
    {
        // The check boxes are the program's check images; the check column's
        // header shows the first of the small images.
        std::vector<QPixmap> smallImages;
        SetListCheckImages(m_list, &smallImages);
        if (!smallImages.empty())
            m_list->headerItem()->setIcon(0, QIcon(smallImages.front()));
    }
    m_list->setRootIsDecorated(false);
    // Several rows may be selected together, but ShowDetails previews just the first one it is
    // given.
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setAllColumnsShowFocus(true);
    left->addWidget(m_list, 1);
    m_status = new QLabel;
    left->addWidget(m_status);
    auto* warning = new QHBoxLayout;
    m_icon = new QLabel;
    m_icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
    m_warning = new QLabel;
    m_warning->setWordWrap(true);
    warning->addWidget(m_icon);
    warning->addWidget(m_warning, 1);
    left->addLayout(warning);
    middle->addLayout(left, 1);

    auto* right = new QVBoxLayout;
    m_noPreview = new QLabel("(no preview available)");
    m_noPreview->setAlignment(Qt::AlignCenter);
    m_noPreview->setFrameShape(QFrame::Box);
    m_noPreview->setMinimumSize(256, 340);
    right->addWidget(m_noPreview, 1);
    m_preview = new CImageControl;
    m_preview->setMinimumSize(256, 340);
    // The picture and the "(no preview available)" label stand in for each other, one shown at a
    // time. Their equal minimum sizes keep the layout steady when they swap.
    m_preview->hide();
    right->addWidget(m_preview, 1);
    m_showOverlays = new QCheckBox("Show overlays");
    right->addWidget(m_showOverlays);
    middle->addLayout(right);
    layout->addLayout(middle, 1);

    auto* output = new QGroupBox("Output");
    auto* grid = new QGridLayout(output);
    m_sameRadio = new QRadioButton("Same as source");
    m_otherRadio = new QRadioButton;
    m_outputEdit = new QLineEdit;
    // The output folder changes only through the chooser, so unlike the source it needs no check
    // of typed text.
    m_outputEdit->setReadOnly(true);
    m_outputChoose = new QPushButton("Choose...");
    m_purge = new QCheckBox("Delete existing images in this folder");
    grid->addWidget(m_sameRadio, 0, 0, 1, 3);
    grid->addWidget(m_otherRadio, 1, 0);
    grid->addWidget(m_outputEdit, 1, 1);
    grid->addWidget(m_outputChoose, 1, 2);
    grid->addWidget(m_purge, 2, 1, 1, 2);
    layout->addWidget(output);

    auto* buttons = new QHBoxLayout;
    m_selectAll = new QPushButton("Select all");
    m_selectNone = new QPushButton("Select none");
    m_import = new QPushButton("Import selected images");
    auto* close = new QPushButton("Close");
    buttons->addWidget(m_selectAll);
    buttons->addWidget(m_selectNone);
    buttons->addStretch(1);
    buttons->addWidget(m_import);
    buttons->addWidget(close);
    layout->addLayout(buttons);

    // Enter in the source field takes the typed folder; no button is pressed by it.
    for (QPushButton* b : findChildren<QPushButton*>())
        b->setAutoDefault(false);
    // Leaving the field for Close drops what was typed: a complaint there would swallow the click.
    connect(m_inputEdit, &QLineEdit::editingFinished, this, [this, close] {
        // Qt has already moved the focus when a field that loses it reports the end of editing, so
        // this sees the control the user went to. After Enter the focus is still in the field and
        // the text is taken.
        if (QApplication::focusWidget() != close)
            TakeTypedSource();
    });
    connect(chooseInput, &QPushButton::clicked, this, [this] { ChooseFolder(true); });
    connect(m_outputChoose, &QPushButton::clicked, this, [this] { ChooseFolder(false); });
    connect(m_sameRadio, &QRadioButton::toggled, this, [this] { UpdateControlStates(); });
    connect(m_otherRadio, &QRadioButton::toggled, this, [this] { UpdateControlStates(); });
    connect(m_selectAll, &QPushButton::clicked, this, [this] { SetAllChecks(true); });
    connect(m_selectNone, &QPushButton::clicked, this, [this] { SetAllChecks(false); });
    connect(m_import, &QPushButton::clicked, this, [this] { OnImport(); });
    connect(close, &QPushButton::clicked, this, [this] { reject(); });
    // Uses clicked, not toggled, so that setting the box from the settings in TransferToControls
    // does not reach the preview.
    connect(m_showOverlays, &QCheckBox::clicked, this, [this] { OnShowOverlays(); });
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, [this] { ShowDetails(); });
    // The check boxes are the dialog's own: the list does not toggle them
    // itself, so a click in the check column toggles once and the ticked
    // count follows. The second click of a double click arrives as the
    // double click.
    auto toggle = [this](QTreeWidgetItem* item, int column) {
        if (column == 0)
            ToggleCheck(m_list->indexOfTopLevelItem(item));
    };
    connect(m_list, &QTreeWidget::itemClicked, this, toggle);
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, toggle);
}

// The order matters here. The sticky key and the remember choice are set before the base places
// the dialog, the settings are read and completed before they go into the controls, and the list
// is filled last, once its real width is known.
void CPolarOrbiterImporterDlg::InitControls()
{
    plat::WaitCursor wait;
    SetStickyKey(plat::HKEY_CURRENT_USER, std::string(kStickyThingsKey) + "\\Polar-orbiter importer");
    SetRemember(m_floatingWindows);
    SetResizable(true);
    CPolarOrbiterImporterDlgSettings& s = m_importer->m_settings;
    s.ReadRegistry(plat::HKEY_CURRENT_USER, m_importer->GetSettingsKey(), true);
    // Set after the read, so that the environment's folder wins over anything the settings held.
    s.m_previewOverlays.m_overlayFolder = m_importer->m_environment.mapOverlaysPath;
    if (s.m_inputPath.empty())
        s.m_inputPath = m_importer->m_environment.hrptPath;
    if (s.m_outputPath.empty()) {
        // Until the user chooses, passes go into the archive, where the
        // exporters and "Create from raw" look for them, not beside the source.
        s.m_outputPath = m_importer->m_environment.hrptPath;
        // Without an archive folder there is nothing to point to, and the choice stays as it was
        // read.
        s.m_outputToOtherPath = !s.m_outputPath.empty();
    }
    m_preview->Initialise(PolarDialogTemporaryFolder());
    m_preview->SetBackgroundColour(plat::RGB(64, 64, 64), false);
    // "Name" has no width here, since FillName works it out from what these three leave over.
    m_list->setColumnWidth(0, 25);
    m_list->setColumnWidth(2, 110);
    m_list->setColumnWidth(3, 125);
    setWindowTitle(Q(Format("%s importer", m_importer->GetImporterName().c_str())));
    TransferToControls();
    CStickyDlg::InitControls();
    // The placement sized the dialog while it is hidden, which lays its
    // children out again only when shown: "Name" is measured on the list as the
    // dialog will show it.
    if (layout()) {
        layout()->invalidate();
        layout()->activate();
    }
    static_cast<CRecordingList*>(m_list)->FillName();
    // A dialog the user left at a size of their own opens at that size.
    RefreshList(!Placement().GetRestored());
}

void CPolarOrbiterImporterDlg::TransferToControls()
{
    // Checking a radio button can run UpdateControlStates at once, when the dialog opens even
    // before the list has rows. The states it sets then are provisional, and RefreshList sets them
    // again after the scan.
    const CPolarOrbiterImporterDlgSettings& s = m_importer->m_settings;
    m_inputEdit->setText(Q(s.m_inputPath));
    m_toolTips.AddTool(m_inputEdit, s.m_inputPath);
    m_outputEdit->setText(Q(s.m_outputPath));
    m_toolTips.AddTool(m_outputEdit, s.m_outputPath);
    (s.m_outputToOtherPath ? m_otherRadio : m_sameRadio)->setChecked(true);
    m_purge->setChecked(s.m_outputPurge);
    m_showOverlays->setChecked(s.m_displayOverlays);
    CStickyDlg::TransferToControls();
}

// The two paths are not read back here: ChooseFolder and TakeTypedSource put them into the
// settings as soon as they are accepted. Text still being typed in the source field is therefore
// not saved.
bool CPolarOrbiterImporterDlg::TransferFromControls()
{
    if (!CStickyDlg::TransferFromControls())
        return false;
    CPolarOrbiterImporterDlgSettings& s = m_importer->m_settings;
    s.m_outputToOtherPath = m_otherRadio->isChecked();
    s.m_outputPurge = m_purge->isChecked();
    s.m_displayOverlays = m_showOverlays->isChecked();
    return true;
}

// Derives the states from the radio buttons, the rows and the ticked count, so it can be called at
// any time and any number of times. Import depends on ticks alone; a selected but unticked row
// does not enable it.
void CPolarOrbiterImporterDlg::UpdateControlStates()
{
    const bool other = m_otherRadio->isChecked();
    m_outputChoose->setEnabled(other);
    m_purge->setEnabled(other);
    const bool items = m_list->topLevelItemCount() > 0;
    m_selectAll->setEnabled(items);
    m_selectNone->setEnabled(items);
    m_import->setEnabled(items && m_tickedCount > 0);
    // With nothing selected there is nothing to preview, so the old picture is dropped too. This
    // also overwrites the status text, which is why callers set their own text only when a row is
    // selected.
    if (!items || m_list->selectedItems().isEmpty()) {
        m_status->setText(items ? "No image selected" : "No images found");
        m_preview->Clear();
        m_preview->hide();
        m_noPreview->show();
    }
}

// Scans the source folder again and rebuilds the rows, which loses all ticks and the selection.
// With growForNames the dialog may also widen to fit long names.
void CPolarOrbiterImporterDlg::RefreshList(bool growForNames)
{
    plat::WaitCursor wait;
    m_status->setText("Refreshing...");
    // The scan below runs inside this call and holds up the event loop, so the text has to be
    // painted now to be seen during it.
    m_status->repaint();
    // The rows hold indices into the importer's source list, so they go before Refresh can change
    // that list. The ticked count goes with them.
    m_list->clear();
    m_tickedCount = 0;
    m_importer->Refresh();
    auto& files = m_importer->GetSourceList();
    const int mode = m_importer->m_environment.timeDisplay;
    for (size_t index : m_importer->GetListOrder()) {
        CPolarOrbiterFile* file = files[index].get();
        const int64_t start = file->GetImageTime(true);
        // Mode 1 shifts by the recording's own offset, mode 2 by the time zone bias, and any other
        // mode shows UTC. Date and time use the same sum, so they agree across midnight: a start
        // at 23:30 with an offset of 3600 shows the next day's date and 00:30:00.
        int64_t offset = 0;
        if (mode == 1)
            offset = file->GetTimeOffset();
        else if (mode == 2)
            offset = GetTimeZoneBias().GetTimeSpan();
        auto* item = new QTreeWidgetItem(m_list);
        // Without this flag Qt still draws the check box but leaves the toggling to ToggleCheck,
        // which keeps the count right.
        item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
        item->setCheckState(0, Qt::Unchecked);
        item->setText(1, Q(file->GetName(false, false, true)));
        item->setText(2, Q(FormatUTC(start + offset, "%a, %b %#d, %Y")));
        item->setText(3, Q(FormatUTC(start + offset, "%H:%M:%S") + " (" +
                           FormatUTCOffset(CTimeSpan(offset)) + ")"));
        // The index into the source list, not the row number; ShowDetails and OnImport find the
        // file through it.
        item->setData(0, Qt::UserRole, static_cast<qulonglong>(index));
    }
    // The importer's warning comes first and each scan note follows on its own line. A line break
    // is added only when there is text before it, so a single note does not start with an empty
    // line.
    std::string warning = m_importer->GetUnlistedWarning();
    for (const std::string& note : m_importer->GetScanNotes())
        warning += (warning.empty() ? "" : "\n") + note;
    // Dates and times show whole and "Name" gives up the room they take. Asked
    // to, the dialog grows by what the names lack, as far as its monitor's work
    // area lets it; a name even longer is cut, never the dates and times.
    plat::FitColumnToContents(m_list, 2);
    plat::FitColumnToContents(m_list, 3);
    if (growForNames)
        plat::GrowWindowForColumns(m_list, 1);
    // Fits "Name" again after the date and time columns, and perhaps the dialog, have changed
    // width.
    static_cast<CRecordingList*>(m_list)->FillName();
    m_warning->setText(Q(warning));
    m_warning->setVisible(!warning.empty());
    m_icon->setVisible(!warning.empty());
    // Cleared before UpdateControlStates, which may write "No images found" or "No image selected"
    // here; the other way round would wipe that text.
    m_status->clear();
    UpdateControlStates();
    ShowDetails();
}

// Shows the details and preview of the first selected recording. With an empty selection it goes
// straight to UpdateControlStates, which clears the preview.
void CPolarOrbiterImporterDlg::ShowDetails()
{
    const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
    if (!selected.isEmpty()) {
        const size_t index = selected.front()->data(0, Qt::UserRole).toULongLong();
        auto& files = m_importer->GetSourceList();
        if (index < files.size()) {
            m_status->setText(Q(CPolarOrbiterImporter::GetDetailsText(files[index].get())));
            CPolarOrbiterFile* file = files[index].get();
            // Cleared first, so that a failed load does not leave the previous recording's picture
            // behind. The picture is loaded only when the importer reports that it has a preview.
            m_preview->Clear();
            bool shown = m_importer->ShowPreview(file) &&
                         m_preview->LoadPicture(m_importer->GetPreviewPicture(file), true, nullptr, true, false);
            if (shown) {
                // A quick look without its overlay metafile is shown alone.
                const std::string overlay = m_importer->GetPreviewOverlay(file);
                // The overlay is loaded even while the check box is off, with the box's state
                // passed along, so that OnShowOverlays can switch it later without loading the
                // recording again.
                if (!overlay.empty() && plat::FileExists(overlay))
                    m_preview->LoadMetafileOverlay(overlay, true, m_showOverlays->isChecked(), false);
                m_preview->ZoomToFit(true);
            }
            m_preview->setVisible(shown);
            m_noPreview->setVisible(!shown);
        }
    }
    UpdateControlStates();
}

void CPolarOrbiterImporterDlg::ToggleCheck(int row)
{
    // Gives null for a row out of range, including the -1 that indexOfTopLevelItem returns for an
    // item it does not find.
    QTreeWidgetItem* item = m_list->topLevelItem(row);
    if (!item)
        return;
    const bool on = item->checkState(0) != Qt::Checked;
    item->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
    // Counted before the row is selected below, because selecting it runs ShowDetails and
    // UpdateControlStates, which read the count. Going from 1 to 0 disables Import.
    m_tickedCount += on ? 1 : -1;
    if (!item->isSelected())
        item->setSelected(true);
    UpdateControlStates();
}

void CPolarOrbiterImporterDlg::OnShowOverlays()
{
    m_preview->ShowMetafileOverlay(m_showOverlays->isChecked(), true);
}

void CPolarOrbiterImporterDlg::SetAllChecks(bool on)
{
    for (int i = 0; i < m_list->topLevelItemCount(); ++i)
        m_list->topLevelItem(i)->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
    // Set outright rather than stepped, since some rows may already have had the wanted state. The
    // selection, and so the preview, stays as it is.
    m_tickedCount = on ? m_list->topLevelItemCount() : 0;
    UpdateControlStates();
}

// Lets the user pick the source or the output folder. Cancelling changes nothing; a new source is
// scanned at once, while a new output folder leaves the list alone because the rows show only the
// source.
void CPolarOrbiterImporterDlg::ChooseFolder(bool source)
{
    CPolarOrbiterImporterDlgSettings& s = m_importer->m_settings;
    CPathDlg dialog(this);
    dialog.SetShellItemCache(GetAppShellItemCache());
    // The chooser gets this dialog's key only when dialogs are to remember their placement.
    if (m_floatingWindows)
        dialog.SetStickyKey(plat::HKEY_CURRENT_USER, GetStickyKey());
    if (source) {
        dialog.SetTitle("Source path");
        dialog.SetInstructions("Choose a folder which contains archived data.");
        dialog.SetPath(s.m_inputPath);
    } else {
        dialog.SetTitle("Output path");
        dialog.SetInstructions(
            Format("Choose a folder in which to save imported %s data.", m_importer->GetImporterName().c_str()));
        dialog.SetPath(s.m_outputPath);
    }
    if (dialog.DoModal() != plat::IDOK)
        return;
    // A reference into the importer's settings, so the assignment below is already the change that
    // SaveSettings will write.
    std::string& path = source ? s.m_inputPath : s.m_outputPath;
    path = dialog.GetPath();
    QLineEdit* edit = source ? m_inputEdit : m_outputEdit;
    // Setting the text also resets the field's modified flag, so TakeTypedSource does not treat a
    // chosen path as typed.
    edit->setText(Q(path));
    m_toolTips.AddTool(edit, path);
    if (source)
        RefreshList();
}

void CPolarOrbiterImporterDlg::TakeTypedSource()
{
    // Enter and leaving the field both end the editing, so the same text can arrive here twice;
    // the modified flag lets it be handled once.
    if (!m_inputEdit->isModified())
        return;
    // Reset before anything else, because the message box below takes the focus and can make the
    // field report the end of editing again. That nested call then returns at once instead of
    // complaining a second time.
    m_inputEdit->setModified(false);
    CPolarOrbiterImporterDlgSettings& s = m_importer->m_settings;
    std::string typed = m_inputEdit->text().trimmed().toStdString();
    // A path as a shell takes it: "~" is the user's home folder.
    if (typed == "~" || typed.rfind("~/", 0) == 0) {
        // With HOME at /home/user, "~/passes/" becomes "/home/user/passes/", and the loop below
        // drops the last slash. Without HOME the "~" stays and is tested as a plain folder name. A
        // form such as "~name" is not expanded.
        const char* home = std::getenv("HOME");
        if (home && *home)
            typed = std::string(home) + typed.substr(1);
    }
    // The length test keeps the root folder: "/" stays "/" and does not become empty.
    while (typed.size() > 1 && typed.back() == '/')
        typed.pop_back();
    // Compared after the clean-up, so adding a space or a closing slash to the current path does
    // not start a new scan.
    if (typed == s.m_inputPath)
        return;
    // The chooser offers only folders that exist; a typed one is held to the same.
    if (typed.empty() || !plat::FolderExists(typed)) {
        // The last accepted path goes back before the message appears, so the field matches the
        // settings again.
        m_inputEdit->setText(Q(s.m_inputPath));
        plat::MessageBox(this, Format("The folder \"%s\" does not exist.", typed.c_str()),
                         windowTitle().toStdString(), plat::MB_OK | plat::MB_ICONEXCLAMATION);
        return;
    }
    s.m_inputPath = typed;
    m_inputEdit->setText(Q(typed));
    m_toolTips.AddTool(m_inputEdit, typed);
    RefreshList();
}

void CPolarOrbiterImporterDlg::OnImport()
{
    if (!TransferFromControls())
        return;
    // The settings are current from here on, because TransferFromControls has just copied the
    // radio buttons and check boxes into them.
    const CPolarOrbiterImporterDlgSettings& s = m_importer->m_settings;
    // Both settings are tested because "Same as source" disables the delete box without unticking
    // it. Any answer but Yes gives up the whole import, not only the deletion.
    if (s.m_outputToOtherPath && s.m_outputPurge &&
        plat::MessageBox(this,
                         Format("Are you sure you want to remove all existing files in \"%s\" before importing the "
                                "selected images?",
                                s.m_outputPath.c_str()),
                         windowTitle().toStdString(), kYesNoQuestion) != plat::IDYES)
        return;
    // Source list indices of the ticked rows, in the order the list shows them.
    std::vector<size_t> ticked;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = m_list->topLevelItem(i);
        if (item->checkState(0) == Qt::Checked)
            ticked.push_back(item->data(0, Qt::UserRole).toULongLong());
    }
    CProgressDlg progress(this);
    progress.Show(this, std::string());
    progress.SetStatusText("Importing...", true);
    CProgressDlgProgressNotification notification(&progress, 1);
    // The importer borrows the progress objects, which live in this function. They are set just
    // before the run.
    m_importer->m_progress = &notification;
    m_importer->m_status = [&progress](const std::string& text) { progress.SetStatusText(text, true); };
    const bool ran = m_importer->RunImport(ticked);
    // Taken back before the function ends, since the notification and the progress dialog that the
    // callback refers to are about to go.
    m_importer->m_progress = nullptr;
    m_importer->m_status = nullptr;
    // Closed first, so that the progress window does not stand beside the summary.
    progress.DestroyWindow();
    if (ran && !m_importer->GetImportSummary().empty())
        plat::MessageBox(this, m_importer->GetImportSummary(), windowTitle().toStdString(),
                         plat::MB_OK | plat::MB_ICONINFORMATION);
}

// The flag makes this run once even when a closing passes through both done and DestroyWindow. The
// source and destination are closed even if the controls could not be read, in which case the
// settings are not written.
void CPolarOrbiterImporterDlg::SaveSettings()
{
    if (m_saved)
        return;
    m_saved = true;
    if (TransferFromControls())
        m_importer->m_settings.WriteRegistry(plat::HKEY_CURRENT_USER, m_importer->GetSettingsKey());
    m_importer->CloseSource();
    m_importer->CloseDestination();
}

// The Close button's reject ends up here, as accepting a Qt dialog does. Saving comes before the
// base closes the dialog.
void CPolarOrbiterImporterDlg::done(int result)
{
    SaveSettings();
    CStickyDlg::done(result);
}

// Covers a window that is destroyed without done having run; after done, SaveSettings returns at
// once.
bool CPolarOrbiterImporterDlg::DestroyWindow()
{
    SaveSettings();
    return CStickyDlg::DestroyWindow();
}

// Narrows the accepted importers to the CHRPTImporter family and hands ownership to the base,
// which does all the work.
CHRPTImporterDlg::CHRPTImporterDlg(std::unique_ptr<CHRPTImporter> importer, QWidget* parent)
    : CPolarOrbiterImporterDlg(std::move(importer), parent)
{
}

// This dialog and the two below differ only in the importer they create. The title, the settings
// key and the list contents are asked of that importer, so another one needs no more than a
// constructor like this.
CDundeeImporterDlg::CDundeeImporterDlg(QWidget* parent)
    : CHRPTImporterDlg(std::make_unique<CDundeeImporter>(), parent)
{
}

CQuorumImporterDlg::CQuorumImporterDlg(QWidget* parent)
    : CHRPTImporterDlg(std::make_unique<CQuorumImporter>(), parent)
{
}

CLegacyImporterDlg::CLegacyImporterDlg(QWidget* parent)
    : CHRPTImporterDlg(std::make_unique<CLegacyImporter>(), parent)
{
}
