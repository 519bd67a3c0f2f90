/*
 * Runs the dialog that edits the automatic importer's settings as a tree of image types, sources
 * and outputs, and a panel showing an importer's status. Tree items mirror the lists in m_settings
 * by position, so a change to the lists is followed by FillTree and Select. TakePage stores the
 * page's fields in the selected item and ShowPage fills them from it; TakePage must run before the
 * selection or the lists change, or edits would be lost or land on another item. m_filling mutes
 * TakePage and the tree's handlers meanwhile. AcceptFolder stores the folder fields after its
 * checks.
 */
#include "automation/gui/AutoImportSettingsDlg.h"

#include "automation/XRITAutoImport.h"
#include "automation/gui/OperationPages.h"
#include "controls/ComboBoxes.h"
#include "controls/ProgressDlg.h"
#include "core/Path.h"
#include "core/gui/HintLine.h"
#include "core/gui/PathDlg.h"
#include "navigation/SatelliteSettings.h"
#include "overlays/gui/OverlaysDlg.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "platform/base/TimeFormat.h"
#include "shell/OstrelApp.h"
#include "shell/PlacementMemory.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

namespace {

constexpr int kTemplateId = 376;
// The level role tells a tree item's kind: 0 an image type, 1 a source, 2 an output. The code role
// holds the image type's code and is set on top-level items only, so GetPosition climbs to the top
// before reading it.
constexpr int kLevelRole = Qt::UserRole, kCodeRole = Qt::UserRole + 1;
// Indexes into m_pages. They follow the order of its addWidget calls: the two labels in
// BuildControls, then BuildSourcePage, then BuildJobPage. Another order of those calls would show
// the wrong page.
enum Page { pageNone = 0, pageType = 1, pageSource = 2, pageJob = 3 };
// The bounds of "Delete files over ... days old".
constexpr int kMinimumDays = 1, kMaximumDays = 36500;

// One for the whole process, not one per dialog. While it is set, OnChooseFolder asks it instead
// of opening the folder dialog.
CAutoImportSettingsDlg::FolderChooser g_folderChooser;

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

std::string S(const QLineEdit* e)
{
    return e->text().toStdString();
}

// Tells whether a typed name can become one file in the settings folder. Separators are refused so
// that the name cannot lead into another folder, and wildcards because the folder is listed by a
// pattern.
bool IsPlainName(const std::string& name)
{
    // The length is in bytes, not letters, and leaves room for the extension that
    // BuildSettingsFilePath appends.
    if (name.empty() || name == "." || name == ".." || name.size() > 200)
        return false;
    // Unsigned on purpose: the bytes of a non-ASCII UTF-8 letter are 128 and up, and as signed
    // chars they would be negative and fail the test for control characters.
    for (unsigned char c : name)
        if (c < 32 || c == '/' || c == '\\' || c == '*' || c == '?')
            return false;
    return true;
}

} // namespace

// Refills the box from the settings files in the folder and returns false only without a box. With
// keepSelection the entry selected before is looked up by its text, since its index may have
// moved; if it is gone, the selection is left as the refill made it.
bool FillSettingsCombo(QComboBox* combo, const std::string& folder, bool keepSelection, bool create,
                       bool addNew)
{
    if (!combo)
        return false;
    // The selected entry, not what may have been typed over it.
    const QString kept = combo->currentIndex() >= 0 ? combo->itemText(combo->currentIndex()) : QString();
    combo->clear();
    if (create && !folder.empty()) {
        // A folder that cannot be made is not reported: the listing below then finds nothing and
        // the box stays without names.
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
    }
    if (!folder.empty()) {
        const QFileInfoList files = QDir(Q(folder)).entryInfoList(
            {QString("*") + CAutoImportSettingsDlg::kExtension}, QDir::Files, QDir::Name | QDir::IgnoreCase);
        // completeBaseName drops only the last suffix, so a name with dots of its own, such as
        // "night.v2", comes back whole.
        for (const QFileInfo& file : files)
            InsertComboStringSorted(combo, file.completeBaseName().toStdString(), 0);
    }
    // Inserted after the files so that it lands at index 0. OnLoad takes index 0 for new settings,
    // and Remove is enabled only for indexes above it.
    if (addNew)
        combo->insertItem(0, "(new)");
    if (keepSelection) {
        const int found = combo->findText(kept, Qt::MatchExactly);
        if (found >= 0)
            combo->setCurrentIndex(found);
    }
    return true;
}

// The image types in the order in which the tree and the output page's list show them.
const std::vector<CAutoImportSettingsDlg::TImageType>& CAutoImportSettingsDlg::ImageTypes()
{
    // The codes are the keys of m_settings.m_types and are stored in outputs. The 5 of xRIT has to
    // equal CXRITAutoImportHandler::kImageType, which OnTestOutput compares the selected type
    // with.
    static const std::vector<TImageType> types = {{1, "HRPT"}, {2, "AHRPT"}, {3, "CHRPT"},
                                                  {4, "DMSP"}, {5, "xRIT"},  {6, "Picture"}};
    return types;
}

CAutoImportSettingsDlg::CAutoImportSettingsDlg(QWidget* parent) : CModalSettingsDlg(kTemplateId, parent)
{
    setWindowTitle("Automatic import settings");
    BuildControls();
}

CAutoImportSettingsDlg::~CAutoImportSettingsDlg() = default;

// Makes the controls first and connects them near the end. Handlers such as UpdateControlStates
// reach controls from all over the dialog, so none may run before these exist.
void CAutoImportSettingsDlg::BuildControls()
{
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel("Current settings:"));
    m_combo = new QComboBox;
    MakeStoredNameBox(m_combo);
    top->addWidget(m_combo, 1);
    auto* save = new QPushButton("Save");
    auto* remove = new QPushButton("Remove");
    remove->setObjectName("Remove");
    top->addWidget(save);
    top->addWidget(remove);
    layout->addLayout(top);

    auto* middle = new QHBoxLayout;
    m_tree = new QTreeWidget;
    m_tree->setHeaderHidden(true);
    // The order of the icons gives the image indexes that FillTree passes to SetTreeImage: image
    // type, source, output. If the strip cannot be made, the tree keeps its default icon size.
    if (m_treeImages.Create(
            IconStrip({style()->standardIcon(QStyle::SP_ComputerIcon),
                       style()->standardIcon(QStyle::SP_DirIcon), style()->standardIcon(QStyle::SP_FileIcon)},
                      16),
            16, 16, 0xFF00FF))
        m_tree->setIconSize(m_treeImages.GetImageSize());
    // A double click does not start editing; the edit key or a click on the item already selected
    // does. Only items that FillTree marks editable react.
    m_tree->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    middle->addWidget(m_tree, 1);
    auto* buttons = new QVBoxLayout;
    const char* names[] = {"Add source", "Add output", "Duplicate", "Rename", "Delete...", "Cut",
                           "Copy",       "Paste",      "To top",    "Up",     "Down",      "To bottom"};
    for (const char* name : names) {
        auto* b = new QPushButton(name);
        // Button() finds these buttons by object name, so the caption doubles as the key; a
        // changed caption has to be changed in the Button() calls too.
        b->setObjectName(name);
        buttons->addWidget(b);
    }
    buttons->addWidget(new QLabel("Destination:"));
    m_above = new QRadioButton("Above or at top");
    m_below = new QRadioButton("Below or at bottom");
    // Set before the radio buttons are connected, so UpdateControlStates does not run yet. The two
    // exclude each other because they end up as children of the same widget.
    m_below->setChecked(true);
    buttons->addWidget(m_above);
    buttons->addWidget(m_below);
    buttons->addStretch(1);
    middle->addLayout(buttons);

    m_pages = new QStackedWidget;
    auto* none = new QLabel("(no item selected)");
    none->setAlignment(Qt::AlignCenter);
    auto* noSettings = new QLabel("(no settings for selected item)");
    noSettings->setAlignment(Qt::AlignCenter);
    // The two labels take indexes 0 and 1 of the stack, pageNone and pageType; the pages built
    // below take 2 and 3.
    m_pages->addWidget(none);
    m_pages->addWidget(noSettings);

    BuildSourcePage();
    BuildJobPage();
    middle->addWidget(m_pages, 1);
    // Joining the dialog's layout makes the buttons children of the dialog. Until then Button(),
    // which searches the children, would not find them, so the connections below have to come
    // later.
    layout->addLayout(middle, 1);

    auto* bottom = new QHBoxLayout;
    m_testOutput = new QPushButton("Test output");
    m_testOutput->setObjectName("Test output");
    bottom->addWidget(m_testOutput);
    m_testHint = new QLabel;
    m_testHint->setObjectName("Test output hint");
    m_testHint->setEnabled(false);
    // The hint comes and goes with the selection, as UpdateTestOutputHint hides and shows it.
    ReserveHintLine(m_testHint);
    bottom->addWidget(m_testHint);
    bottom->addStretch(1);
    // The whole importer's, not one source's or output's: beside OK.
    bottom->addWidget(new QLabel("Files imported at once:"));
    m_workers = new QSpinBox;
    m_workers->setObjectName("Workers");
    m_workers->setRange(1, CAutoImportSettings::kMaxWorkers);
    bottom->addWidget(m_workers);
    auto* ok = new QPushButton("OK");
    ok->setDefault(true);
    auto* cancel = new QPushButton("Cancel");
    bottom->addWidget(ok);
    bottom->addWidget(cancel);
    layout->addLayout(bottom);

    connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
    connect(save, &QPushButton::clicked, this, [this] { OnSave(); });
    connect(remove, &QPushButton::clicked, this, [this] { OnRemove(); });
    // activated comes from the user's choice only. The setCurrentIndex calls in InitControls,
    // OnSave and OnRemove therefore do not load a configuration.
    connect(m_combo, &QComboBox::activated, this, [this] { OnLoad(); });
    connect(m_combo, &QComboBox::editTextChanged, this, [this] { OnConfigurationEdited(); });
    // When this signal arrives the tree is already on the new item while the page still shows the
    // previous one. TakePage writes to the current item, so the previous one is made current for
    // the time of the call; otherwise its fields would be stored in the new item.
    connect(m_tree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem*, QTreeWidgetItem* previous) {
                // FillTree clears the tree under this flag. The lists may have changed by then,
                // and storing the page by the old position would hit a neighbour.
                if (m_filling)
                    return;
                if (previous) {
                    QTreeWidgetItem* now = m_tree->currentItem();
                    // Keeps the two switches of the current item, and the item text that TakePage
                    // sets, from calling the tree's handlers again.
                    const QSignalBlocker block(m_tree);
                    m_tree->setCurrentItem(previous);
                    TakePage();
                    m_tree->setCurrentItem(now);
                }
                ShowPage();
                UpdateControlStates();
            });
    connect(Button("Add source"), &QPushButton::clicked, this, [this] { OnAddSource(); });
    connect(Button("Add output"), &QPushButton::clicked, this, [this] { OnAddOutput(); });
    connect(Button("Duplicate"), &QPushButton::clicked, this, [this] { OnDuplicate(); });
    connect(Button("Rename"), &QPushButton::clicked, this, [this] {
        // The name is edited in the tree; image types keep theirs.
        if (QTreeWidgetItem* item = m_tree->currentItem(); item && item->data(0, kLevelRole).toInt() > 0)
            m_tree->editItem(item);
    });
    // Fires for a change of any item data, including text set by code, so OnItemRenamed has to
    // tell a typed name from the others itself.
    connect(m_tree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) { OnItemRenamed(item); });
    connect(Button("Delete..."), &QPushButton::clicked, this, [this] { OnDelete(); });
    connect(Button("Cut"), &QPushButton::clicked, this, [this] { OnCut(); });
    connect(Button("Copy"), &QPushButton::clicked, this, [this] { OnCopy(); });
    connect(Button("Paste"), &QPushButton::clicked, this, [this] { OnPaste(); });
    connect(Button("To top"), &QPushButton::clicked, this, [this] { OnMove(0); });
    connect(Button("Up"), &QPushButton::clicked, this, [this] { OnMove(1); });
    connect(Button("Down"), &QPushButton::clicked, this, [this] { OnMove(2); });
    connect(Button("To bottom"), &QPushButton::clicked, this, [this] { OnMove(3); });
    connect(m_testOutput, &QPushButton::clicked, this, [this] { OnTestOutput(); });
    // Written straight into the settings, so TakePage need not know the number of workers, which
    // belongs to no tree item.
    connect(m_workers, &QSpinBox::valueChanged, this, [this](int value) { m_settings.m_workers = value; });
    for (QRadioButton* radio : {m_above, m_below})
        connect(radio, &QRadioButton::toggled, this, [this] { UpdateControlStates(); });
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    // A right click selects the item under the pointer first, since the menu's commands act on the
    // selection. A click on empty space keeps the selection and offers the menu for it.
    connect(m_tree, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (QTreeWidgetItem* item = m_tree->itemAt(at))
            m_tree->setCurrentItem(item);
        QMenu menu(this);
        if (BuildContextMenu(menu))
            menu.exec(m_tree->viewport()->mapToGlobal(at));
    });
}

// Names a control "c" and its id and hands it back, so that it can be named where it is made. The
// ids are unique within a page only: 1069 and 1705 are on both pages, so lookups start from the
// page. EditId reads the number back.
template <class W> static W* Named(W* w, int id)
{
    w->setObjectName(QString("c%1").arg(id));
    return w;
}

// A folder field with its "Choose..." button, in one row. The field only
// shows the folder: it comes from the button, whose folder dialog offers
// only folders that are there.
static QHBoxLayout* FolderRow(QLineEdit* edit, QPushButton* choose)
{
    edit->setReadOnly(true);
    auto* row = new QHBoxLayout;
    row->addWidget(edit, 1);
    row->addWidget(choose);
    return row;
}

// A day counter held to 1 to 36500. TakePage clamps with the same bounds when it compares, so the
// two have to stay alike.
static QSpinBox* DaysSpin(int id)
{
    auto* spin = Named(new QSpinBox, id);
    spin->setRange(kMinimumDays, kMaximumDays);
    return spin;
}

// Lays out the page of a source. Text and checks reach the settings through TakePage, while the
// three folder rows go through OnChooseFolder with the id of their button.
void CAutoImportSettingsDlg::BuildSourcePage()
{
    m_sourcePage = new CAutoImportSourceDlg;
    auto* sf = new QFormLayout(m_sourcePage);
    m_nameEdit = Named(new QLineEdit, 1069);
    m_sourcePathEdit = Named(new QLineEdit, 1697);
    m_defaultOutputEdit = Named(new QLineEdit, 1705);
    m_archiveByDefault = Named(new QCheckBox("Archive files by default"), 2185);
    m_defaultArchiveEdit = Named(new QLineEdit, 2186);
    m_defaultDelete = Named(new QCheckBox("Delete files over"), 2188);
    m_defaultDays = DaysSpin(2189);
    auto* chooseSource = Named(new QPushButton("Choose..."), 1699);
    auto* chooseOutput = Named(new QPushButton("Choose..."), 1706);
    auto* chooseArchive = Named(new QPushButton("Choose..."), 2187);
    sf->addRow("Name:", m_nameEdit);
    sf->addRow("Source path:", FolderRow(m_sourcePathEdit, chooseSource));
    sf->addRow("Default output path:", FolderRow(m_defaultOutputEdit, chooseOutput));
    sf->addRow(m_archiveByDefault);
    sf->addRow(Named(new QLabel("Default archive path:"), 2193),
               FolderRow(m_defaultArchiveEdit, chooseArchive));
    auto* days = new QHBoxLayout;
    days->addWidget(m_defaultDelete);
    days->addWidget(m_defaultDays);
    days->addWidget(Named(new QLabel("days old"), 2191));
    days->addStretch(1);
    sf->addRow(days);
    m_pages->addWidget(m_sourcePage);
    connect(chooseSource, &QPushButton::clicked, this, [this] { OnChooseFolder(1699, m_sourcePathEdit); });
    connect(chooseOutput, &QPushButton::clicked, this, [this] { OnChooseFolder(1706, m_defaultOutputEdit); });
    connect(chooseArchive, &QPushButton::clicked, this,
            [this] { OnChooseFolder(2187, m_defaultArchiveEdit); });
    // These two only enable or grey other controls; their values are stored by the next TakePage.
    for (QCheckBox* box : {m_archiveByDefault, m_defaultDelete})
        connect(box, &QCheckBox::toggled, this, [this] { UpdateControlStates(); });
}

// Lays out the page of an output. Controls that affect the automatic name or the state of others
// report to OnJobChanged at once; the others wait for the next TakePage.
void CAutoImportSettingsDlg::BuildJobPage()
{
    m_jobPage = new CAutoImportJobDlg;
    auto* jf = new QFormLayout(m_jobPage);
    auto line = [this, jf] {
        auto* l = new QFrame(m_jobPage);
        l->setFrameShape(QFrame::HLine);
        l->setFrameShadow(QFrame::Sunken);
        jf->addRow(l);
    };
    // Each choice gets its own button group. The radio buttons share the page as parent, and
    // without groups Qt would let only one on the whole page be checked.
    auto radio = [](int id, const char* text, QButtonGroup* group) {
        auto* r = Named(new QRadioButton(text), id);
        group->addButton(r);
        return r;
    };
    m_automaticName = Named(new QCheckBox("Automatic"), 1684);
    m_jobNameEdit = Named(new QLineEdit, 1069);
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(m_automaticName);
    nameRow->addWidget(m_jobNameEdit, 1);
    jf->addRow("Name:", nameRow);
    m_imageTypeList = Named(new QComboBox, 1189);
    // The code travels as the item's data, so ShowPage and TakePage work by code and do not depend
    // on the order of the list.
    for (const TImageType& t : ImageTypes())
        m_imageTypeList->addItem(t.name, t.code);
    jf->addRow("Image type:", m_imageTypeList);
    m_satelliteList = Named(new QComboBox, 1191);
    jf->addRow("Satellite:", m_satelliteList);
    m_onlyNew = Named(new QCheckBox("Only import new data"), 1707);
    jf->addRow(m_onlyNew);
    line();

    auto* overlays = new QButtonGroup(m_jobPage);
    m_defaultOverlays = radio(1738, "Default", overlays);
    m_customOverlays = radio(1704, "Custom", overlays);
    m_editOverlays = Named(new QPushButton("Edit..."), 1439);
    auto* overlayRow = new QHBoxLayout;
    overlayRow->addWidget(m_defaultOverlays);
    overlayRow->addWidget(m_customOverlays);
    overlayRow->addWidget(m_editOverlays);
    overlayRow->addStretch(1);
    jf->addRow("Map overlays:", overlayRow);
    line();

    auto* output = new QButtonGroup(m_jobPage);
    m_useDefaultOutput = radio(1700, "Use default:", output);
    m_defaultOutputLabel = Named(new QLabel, 1705);
    auto* defaultRow = new QHBoxLayout;
    defaultRow->addWidget(m_useDefaultOutput);
    defaultRow->addWidget(m_defaultOutputLabel, 1);
    jf->addRow("Output path:", defaultRow);
    m_chosenOutput = radio(1703, "", output);
    m_outputPathEdit = Named(new QLineEdit, 1701);
    auto* chooseOutput = Named(new QPushButton("Choose..."), 1702);
    auto* chosenRow = FolderRow(m_outputPathEdit, chooseOutput);
    // The radio button has no caption of its own; the folder field beside it shows what it stands
    // for.
    chosenRow->insertWidget(0, m_chosenOutput);
    jf->addRow(chosenRow);
    line();

    auto* names = new QButtonGroup(m_jobPage);
    m_nameImageType = radio(1678, "Image type", names);
    m_nameOriginal = radio(1677, "Same as original", names);
    m_nameTyped = radio(1686, "", names);
    m_fileNameEdit = Named(new QLineEdit, 1167);
    m_addSatellite = Named(new QCheckBox("+ Satellite"), 1679);
    m_addTime = Named(new QCheckBox("+ Date and time"), 1680);
    auto* kinds = new QHBoxLayout;
    kinds->addWidget(m_nameImageType);
    kinds->addWidget(m_nameOriginal);
    kinds->addWidget(m_nameTyped);
    kinds->addWidget(m_fileNameEdit, 1);
    jf->addRow("File name:", kinds);
    auto* additions = new QHBoxLayout;
    additions->addWidget(m_addSatellite);
    additions->addWidget(m_addTime);
    additions->addStretch(1);
    jf->addRow(additions);
    line();

    m_archive = Named(new QCheckBox("Archive files"), 1293);
    jf->addRow(m_archive);
    auto* archives = new QButtonGroup(m_jobPage);
    m_useDefaultArchive = radio(1681, "Use default settings (defined in source)", archives);
    m_customArchive = radio(1682, "Use custom settings:", archives);
    jf->addRow(m_useDefaultArchive);
    jf->addRow(m_customArchive);
    m_archiveEdit = Named(new QLineEdit, 1485);
    auto* chooseArchive = Named(new QPushButton("Choose..."), 1486);
    jf->addRow(Named(new QLabel("Archive path:"), 2192), FolderRow(m_archiveEdit, chooseArchive));
    m_delete = Named(new QCheckBox("Delete files over"), 1481);
    m_days = DaysSpin(1482);
    auto* days = new QHBoxLayout;
    days->addWidget(m_delete);
    days->addWidget(m_days);
    days->addWidget(Named(new QLabel("days old"), 1483));
    days->addStretch(1);
    jf->addRow(days);
    m_pages->addWidget(m_jobPage);

    // Connected after the type list is filled: adding its first entry already changes the current
    // index, and OnJobChanged would reach controls not made yet, such as m_testOutput.
    connect(chooseOutput, &QPushButton::clicked, this, [this] { OnChooseFolder(1702, m_outputPathEdit); });
    connect(chooseArchive, &QPushButton::clicked, this, [this] { OnChooseFolder(1486, m_archiveEdit); });
    connect(m_editOverlays, &QPushButton::clicked, this, [this] { OnEditOverlays(); });
    // Of a pair of radio buttons one is enough, because choosing either toggles both. Of the three
    // file name kinds each is listed, since a change between two of them leaves the third
    // untouched.
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{
             m_automaticName, m_customOverlays, m_useDefaultOutput, m_nameImageType, m_nameOriginal,
             m_nameTyped, m_addSatellite, m_archive, m_useDefaultArchive, m_delete})
        connect(b, &QAbstractButton::toggled, this, [this] { OnJobChanged(); });
    for (QComboBox* list : {m_imageTypeList, m_satelliteList})
        connect(list, &QComboBox::currentIndexChanged, this, [this] { OnJobChanged(); });
}

// Sets the chooser for every dialog of the process; an empty one brings the folder dialog back.
void CAutoImportSettingsDlg::SetFolderChooser(FolderChooser chooser)
{
    g_folderChooser = std::move(chooser);
}

namespace {

// What the importer may do to the files already in a folder: a source's
// files leave it for the archive, outputs replace images of the same name,
// and archives prune old entries and replace copies of the same name.
struct TFolderUse {
    // mayDelete and mayOverwrite are handed to ChooseFolder; source makes AcceptFolder insist that
    // the folder exists.
    bool source, mayDelete, mayOverwrite;
};

// Tells the use of a folder from its field's id: 1697 is the source path, 1705 and 1701 are the
// default and the chosen output path. The archive fields, 2186 and 1485, fall to the default case.
TFolderUse FolderUse(int editId)
{
    switch (editId) {
    case 1697:
        return {true, true, false};
    case 1705:
    case 1701:
        return {false, false, true};
    default:
        return {false, true, true};
    }
}

// Undoes Named: "c1697" gives 1697. A field without such a name gives 0, which FolderUse would
// treat as an archive.
int EditId(const QLineEdit* edit)
{
    return edit->objectName().mid(1).toInt();
}

// A folder already chosen, passed through the checks of the folder dialog's
// caller.
class CKnownFolder : public IFolderSelection {
public:
    // Stands in for a folder dialog that has already been answered, so that ChooseFolder can be
    // used without asking the user again.
    explicit CKnownFolder(std::string folder) : m_folder(std::move(folder)) {}
    // Answers OK at once without showing a window.
    int RunModal() override { return plat::IDOK; }
    std::string GetChosenFolder() const override { return m_folder; }

private:
    std::string m_folder;
};

} // namespace

// Finds the setting behind a folder field, or null if the field's page does not belong to the
// selected item. The pointer leads into the settings and holds only until the lists change.
std::string* CAutoImportSettingsDlg::FolderOf(QLineEdit* edit) const
{
    // The level is checked as well because SelectedSource also answers when an output is selected,
    // and then it is the output's parent.
    if (CAutoImportSource* s = SelectedSource(); s && SelectedLevel() == 1) {
        if (edit == m_sourcePathEdit)
            return &s->m_sourcePath;
        if (edit == m_defaultOutputEdit)
            return &s->m_defaultOutputPath;
        if (edit == m_defaultArchiveEdit)
            return &s->m_defaultArchive.m_path;
    }
    if (CAutoImportJob* j = SelectedJob(); j && SelectedLevel() == 2) {
        if (edit == m_outputPathEdit)
            return &j->m_outputPath;
        if (edit == m_archiveEdit)
            return &j->m_customArchive.m_path;
    }
    return nullptr;
}

// Checks a folder and stores it in the setting behind the field. True means it was accepted, also
// when it is empty or unchanged. Whether accepted or not, the field ends up showing what is
// stored, so a refused folder leaves no trace.
bool CAutoImportSettingsDlg::AcceptFolder(QLineEdit* edit, std::string folder)
{
    std::string* stored = FolderOf(edit);
    if (!stored)
        return false;
    const TFolderUse use = FolderUse(EditId(edit));
    // "/data/in//" becomes "/data/in", so the comparison with the stored folder is not misled by a
    // slash; "/" alone stays.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    std::string error;
    // Passed to the file system calls so that a folder that cannot be read gives false instead of
    // an exception.
    std::error_code ec;
    if (folder.empty() || folder == *stored) {
        // Emptied, or the stored folder again: nothing to check.
    } else if (folder.front() != '/') {
        error = "\"" + folder + "\" is not a full path.";
    } else if (std::filesystem::exists(folder, ec) && !std::filesystem::is_directory(folder, ec)) {
        error = "\"" + folder + "\" is a file, not a folder.";
    } else if (use.source && !std::filesystem::is_directory(folder, ec)) {
        // Gone since the folder dialog listed it. Other folders are made
        // when the importer first writes to them.
        error = "The source folder \"" + folder + "\" does not exist.";
    }
    bool accepted = error.empty();
    if (!accepted) {
        plat::MessageBox(this, error, windowTitle().toStdString(), plat::MB_OK | plat::MB_ICONEXCLAMATION);
    } else if (!folder.empty() && folder != *stored) {
        // The system's folders are refused, and files already there are
        // said to be at risk, as for a folder chosen in the folder dialog.
        CKnownFolder known(folder);
        // ChooseFolder gets a copy, so the setting itself stays untouched until the answer is
        // known.
        std::string checked = *stored;
        accepted = ChooseFolder(&known, &checked, true, use.mayDelete, use.mayOverwrite);
    }
    if (accepted)
        *stored = folder;
    {
        // Showing the stored folder is not an edit by the user, so the field's signals are held
        // back.
        const QSignalBlocker block(edit);
        edit->setText(Q(*stored));
        edit->setToolTip(Q(*stored));
    }
    // The output page shows the source's default folder in a label of its own, which would
    // otherwise keep the old text until the page is next filled.
    if (edit == m_defaultOutputEdit)
        m_defaultOutputLabel->setText(Q(*stored));
    // A source path set or emptied here decides whether "Test output" can run.
    UpdateControlStates();
    return accepted;
}

// Asks for a folder, starting from the one shown, and passes it to AcceptFolder. chooseId matters
// only to a chooser set with SetFolderChooser.
void CAutoImportSettingsDlg::OnChooseFolder(int chooseId, QLineEdit* edit)
{
    TakePage();
    if (!FolderOf(edit))
        return;
    std::string folder = S(edit);
    if (g_folderChooser) {
        // False from the chooser means cancelled: the stored folder stays. Its parameter goes in
        // as the folder shown and comes back as the chosen one.
        if (g_folderChooser(chooseId, &folder))
            AcceptFolder(edit, folder);
        return;
    }
    CPathDlg dialog(this);
    dialog.SetShellItemCache(GetAppShellItemCache());
    dialog.SetTitle("Choose folder");
    dialog.SetPath(folder);
    if (dialog.RunModal() == plat::IDOK)
        AcceptFolder(edit, dialog.GetChosenFolder());
}

// The name an automatic output takes: its image type and satellite.
static std::string AutomaticJobName(const QComboBox* types, const QComboBox* satellites)
{
    std::string name = types->currentText().toStdString();
    // Index 0 is "(any)" and -1 is no choice, so both leave the type alone: "xRIT", but "xRIT
    // MSG2" with that satellite chosen.
    if (satellites->currentIndex() > 0)
        name += " " + satellites->currentText().toStdString();
    return name;
}

// Stores the page as soon as one of the connected controls changes and brings the greying up to
// date.
void CAutoImportSettingsDlg::OnJobChanged()
{
    // ShowPage sets the controls one by one, and each can land here while the later ones still
    // hold the previous item's values.
    if (m_filling)
        return;
    // The name field is filled before TakePage, which reads the output's name from it and puts it
    // on the tree item as well.
    if (m_automaticName->isChecked())
        m_jobNameEdit->setText(Q(AutomaticJobName(m_imageTypeList, m_satelliteList)));
    TakePage();
    UpdateControlStates();
}

// Edits the overlays of the selected output, provided it has its own.
void CAutoImportSettingsDlg::OnEditOverlays()
{
    // Brings the Custom choice on the page into the output before it is tested below.
    TakePage();
    CAutoImportJob* job = SelectedJob();
    if (!job || !job->m_customOverlays)
        return;
    COverlays defaults;
    defaults.LoadDefaults(true);
    COverlaysDlg dialog(this);
    dialog.SetTitle("Map overlays");
    // The dialog gets pointers to the output's overlays and to the defaults; both have to live
    // until it closes, which is why defaults is declared before it.
    dialog.SetOverlays(&job->m_overlays, &defaults);
    operation_pages::RunDialog(dialog);
}

// Finds a button by its object name, not by its caption. Save, OK and Cancel have no object name,
// so asking for them gives null.
QPushButton* CAutoImportSettingsDlg::Button(const char* text) const
{
    return findChild<QPushButton*>(text);
}

// Gives the path of a saved configuration, or an empty string when there is no folder or the name
// cannot be a file name. OnSave, OnRemove and OnLoad take the empty string as failure.
std::string CAutoImportSettingsDlg::BuildSettingsFilePath(const std::string& name) const
{
    if (m_folder.empty() || !IsPlainName(name))
        return std::string();
    return m_folder + "/" + name + kExtension;
}

// Restores the window's placement and the dialog's own remembered settings and lists the saved
// configurations before the base class takes over.
void CAutoImportSettingsDlg::InitControls()
{
    SetDialogPlacement(this, "Automatic import settings");
    SetResizable(true);
    // Read with the same root and key that OnOK writes with; the two have to match.
    m_dlgSettings.ReadRegistry(GetStickyRoot(), GetStickyKey());
    FillSettingsCombo(m_combo, m_folder, false, true, true);
    // Filling a box can make an entry current by itself. The settings being edited come from none
    // of the files yet, so no name is shown.
    m_combo->setCurrentIndex(-1);
    CModalSettingsDlg::InitControls();
}

// Shows m_settings in all controls. ShowPage is called even though selecting an item does so too,
// because with no selection FillTree does not reach it.
void CAutoImportSettingsDlg::TransferToControls()
{
    m_workers->setValue(m_settings.m_workers);
    FillTree();
    ShowPage();
    UpdateControlStates();
}

// Only the page still open has to be stored: the others were stored when their items lost the
// selection.
bool CAutoImportSettingsDlg::TransferFromControls()
{
    TakePage();
    return true;
}

// An index beyond the strip leaves the item without an icon, as happens when the strip could not
// be made.
void CAutoImportSettingsDlg::SetTreeImage(QTreeWidgetItem* item, int image) const
{
    if (image < m_treeImages.GetImageCount())
        item->setIcon(0, QIcon(m_treeImages.GetImage(image)));
}

// Builds the tree anew from m_settings, in the order of its lists, and selects the old position
// again. After an insertion, move or removal that position may hold another item, so callers
// follow with their own Select.
void CAutoImportSettingsDlg::FillTree()
{
    // Making and labelling items raises the tree's change signals, and clear() takes the current
    // item away; none of this may be taken for an action of the user.
    m_filling = true;
    int32_t type = -1;
    int source = -1, output = -1;
    // Has to be read before clear(), which deletes the items it is read from.
    GetSelection(&type, &source, &output);
    m_tree->clear();
    for (const TImageType& t : ImageTypes()) {
        auto* typeItem = new QTreeWidgetItem(m_tree, {t.name});
        typeItem->setData(0, kLevelRole, 0);
        SetTreeImage(typeItem, kImageType);
        typeItem->setData(0, kCodeRole, t.code);
        // Each image type gets its item even without sources, so that there is a place to add the
        // first one; hence find, which creates no entry.
        auto found = m_settings.m_types.find(t.code);
        if (found == m_settings.m_types.end())
            continue;
        for (const auto& s : found->second.m_sources) {
            auto* sourceItem = new QTreeWidgetItem(typeItem, {Q(s->m_name)});
            sourceItem->setData(0, kLevelRole, 1);
            SetTreeImage(sourceItem, kImageSource);
            // Image types do not get this flag, so they cannot be renamed.
            sourceItem->setFlags(sourceItem->flags() | Qt::ItemIsEditable);
            for (const auto& j : s->m_jobs) {
                auto* jobItem = new QTreeWidgetItem(sourceItem, {Q(j->m_name)});
                jobItem->setData(0, kLevelRole, 2);
                SetTreeImage(jobItem, kImageOutput);
                jobItem->setFlags(jobItem->flags() | Qt::ItemIsEditable);
            }
        }
    }
    m_tree->expandAll();
    m_filling = false;
    // Done after m_filling is off, so that the selection handler runs and fills the page from the
    // new lists.
    if (type >= 0)
        Select(type, source, output);
}

// The position of the selected item; with nothing selected all three are -1.
void CAutoImportSettingsDlg::GetSelection(int32_t* type, int* source, int* output) const
{
    GetPosition(m_tree->currentItem(), type, source, output);
}

// Turns a tree item into the type code and the indexes into m_sources and m_jobs, -1 where the
// item is not that deep. The third output of the first xRIT source gives 5, 0 and 2; the source
// itself gives 5, 0 and -1.
void CAutoImportSettingsDlg::GetPosition(QTreeWidgetItem* item, int32_t* type, int* source, int* output)
{
    *type = -1;
    *source = *output = -1;
    if (!item)
        return;
    // Collected from the item upward with each index put in front, so path[0] is the source and
    // path[1] the output.
    std::vector<int> path;
    while (item->parent()) {
        path.insert(path.begin(), item->parent()->indexOfChild(item));
        item = item->parent();
    }
    *type = item->data(0, kCodeRole).toInt();
    if (!path.empty())
        *source = path[0];
    if (path.size() > 1)
        *output = path[1];
}

// Selects an item by position, going only as deep as the indexes are valid: with source or output
// out of range the parent is selected instead. False only when no item has the type code.
bool CAutoImportSettingsDlg::Select(int32_t type, int source, int output)
{
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = m_tree->topLevelItem(i);
        if (item->data(0, kCodeRole).toInt() != type)
            continue;
        if (source >= 0 && source < item->childCount()) {
            item = item->child(source);
            if (output >= 0 && output < item->childCount())
                item = item->child(output);
        }
        // Raises the handler that stores the page of the item selected before, if there is one,
        // and fills the page of this one.
        m_tree->setCurrentItem(item);
        return true;
    }
    return false;
}

// The selected source, or the source of the selected output; null for an image type or no
// selection. Callers that need to tell a source from an output ask SelectedJob first or check the
// level.
CAutoImportSource* CAutoImportSettingsDlg::SelectedSource() const
{
    int32_t type = -1;
    int source = -1, output = -1;
    GetSelection(&type, &source, &output);
    auto found = m_settings.m_types.find(type);
    if (source < 0 || found == m_settings.m_types.end() ||
        source >= static_cast<int>(found->second.m_sources.size()))
        return nullptr;
    return found->second.m_sources[source].get();
}

// The selected output, or null for anything else. It belongs to its source, so the pointer ends
// with the next removal.
CAutoImportJob* CAutoImportSettingsDlg::SelectedJob() const
{
    int32_t type = -1;
    int source = -1, output = -1;
    GetSelection(&type, &source, &output);
    CAutoImportSource* s = SelectedSource();
    if (!s || output < 0 || output >= static_cast<int>(s->m_jobs.size()))
        return nullptr;
    return s->m_jobs[output].get();
}

// Fills the page that suits the selected item and brings it to the front. It only reads
// m_settings; TakePage is its counterpart.
void CAutoImportSettingsDlg::ShowPage()
{
    const int level = SelectedLevel();
    // The setters below raise toggled and index signals; without the flag TakePage would store a
    // page filled halfway.
    m_filling = true;
    if (level < 0) {
        m_pages->setCurrentIndex(pageNone);
    } else if (level == 0) {
        m_pages->setCurrentIndex(pageType);
    } else if (level == 1) {
        if (CAutoImportSource* s = SelectedSource()) {
            m_nameEdit->setText(Q(s->m_name));
            m_sourcePathEdit->setText(Q(s->m_sourcePath));
            m_defaultOutputEdit->setText(Q(s->m_defaultOutputPath));
            m_archiveByDefault->setChecked(s->m_archiveByDefault);
            m_defaultArchiveEdit->setText(Q(s->m_defaultArchive.m_path));
            m_defaultDelete->setChecked(s->m_defaultArchive.m_manage);
            m_defaultDays->setValue(s->m_defaultArchive.m_limit);
        }
        m_pages->setCurrentIndex(pageSource);
    } else if (CAutoImportJob* j = SelectedJob()) {
        m_automaticName->setChecked(j->m_automaticName);
        m_jobNameEdit->setText(Q(j->m_name));
        // Falls back to the branch of the tree the output stands in when its own type code is not
        // in the list, so the list is not left without a choice.
        int type = m_imageTypeList->findData(j->m_imageType);
        if (type < 0) {
            int32_t code = -1;
            int source = -1, output = -1;
            GetSelection(&code, &source, &output);
            type = m_imageTypeList->findData(code);
        }
        m_imageTypeList->setCurrentIndex(type);
        // The satellites the station knows, and whatever the output names already.
        m_satelliteList->clear();
        // Index 0 with empty data stands for no particular satellite; AutomaticJobName relies on
        // that place.
        m_satelliteList->addItem("(any)", QString());
        if (const COstrelApp* app = GetOstrelApp(); app && app->m_satellites)
            for (const auto& [id, satellite] : app->m_satellites->GetSatellites())
                if (!satellite.GetName().empty() && m_satelliteList->findData(Q(satellite.GetName())) < 0)
                    m_satelliteList->addItem(Q(satellite.GetName()), Q(satellite.GetName()));
        // Without this an output naming a satellite the station does not know would show no
        // choice, and the name would vanish from its page.
        if (!j->m_satellite.empty() && m_satelliteList->findData(Q(j->m_satellite)) < 0)
            m_satelliteList->addItem(Q(j->m_satellite), Q(j->m_satellite));
        // An output without a satellite finds "(any)", whose data is empty.
        m_satelliteList->setCurrentIndex(m_satelliteList->findData(Q(j->m_satellite)));
        m_onlyNew->setChecked(j->m_onlyNewData);
        (j->m_customOverlays ? m_customOverlays : m_defaultOverlays)->setChecked(true);
        (j->m_useDefaultOutput ? m_useDefaultOutput : m_chosenOutput)->setChecked(true);
        const CAutoImportSource* s = SelectedSource();
        m_defaultOutputLabel->setText(s ? Q(s->m_defaultOutputPath) : QString());
        m_outputPathEdit->setText(Q(j->m_outputPath));
        QRadioButton* kinds[] = {m_nameImageType, m_nameOriginal, m_nameTyped};
        // The order of the array is that of the stored numbers 0 to 2. A number outside is drawn
        // to the nearest end, so a 7 shows as the typed name.
        kinds[std::clamp(j->m_fileNameKind, 0, 2)]->setChecked(true);
        m_fileNameEdit->setText(Q(j->m_fileName));
        m_addSatellite->setChecked(j->m_addSatellite);
        m_addTime->setChecked(j->m_addDateTime);
        m_archive->setChecked(j->m_archiveFiles);
        (j->m_useDefaultArchive ? m_useDefaultArchive : m_customArchive)->setChecked(true);
        m_archiveEdit->setText(Q(j->m_customArchive.m_path));
        m_delete->setChecked(j->m_customArchive.m_manage);
        m_days->setValue(j->m_customArchive.m_limit);
        m_pages->setCurrentIndex(pageJob);
    }
    m_filling = false;
}

// Stores the page in the selected item and puts its name on the tree. Called before anything that
// reads the item's settings, changes the lists or moves the selection. Folders are not touched
// here; AcceptFolder has already stored them.
void CAutoImportSettingsDlg::TakePage()
{
    QTreeWidgetItem* item = m_tree->currentItem();
    if (!item || m_filling)
        return;
    // A day count shown clamped into bounds is written back only when changed.
    auto takeDays = [](int32_t* limit, const QSpinBox* spin) {
        // With a stored limit of 0 the box shows 1: as long as it stays at 1 the 0 is kept, and
        // once the user sets 5, 5 is stored.
        if (spin->value() != std::clamp(*limit, kMinimumDays, kMaximumDays))
            *limit = spin->value();
    };
    const int level = item->data(0, kLevelRole).toInt();
    if (level == 1) {
        if (CAutoImportSource* s = SelectedSource()) {
            s->m_name = S(m_nameEdit);
            s->m_archiveByDefault = m_archiveByDefault->isChecked();
            // A source has a single check for archiving, so the enabled flag of its default
            // archive simply follows it.
            s->m_defaultArchive.m_enabled = s->m_archiveByDefault;
            s->m_defaultArchive.m_manage = m_defaultDelete->isChecked();
            takeDays(&s->m_defaultArchive.m_limit, m_defaultDays);
            // Set after m_name: the change signal leads to OnItemRenamed, which finds the text
            // equal to the stored name and leaves.
            item->setText(0, Q(s->m_name));
        }
    } else if (level == 2) {
        if (CAutoImportJob* j = SelectedJob()) {
            j->m_automaticName = m_automaticName->isChecked();
            j->m_name = S(m_jobNameEdit);
            // With nothing chosen the stored type stays, instead of being overwritten by a code
            // made from empty data.
            if (m_imageTypeList->currentIndex() >= 0) {
                j->m_imageType = m_imageTypeList->currentData().toInt();
                j->m_imageTypeName = m_imageTypeList->currentText().toStdString();
            }
            if (m_satelliteList->currentIndex() >= 0)
                j->m_satellite = m_satelliteList->currentData().toString().toStdString();
            j->m_onlyNewData = m_onlyNew->isChecked();
            j->m_customOverlays = m_customOverlays->isChecked();
            j->m_useDefaultOutput = m_useDefaultOutput->isChecked();
            j->m_fileNameKind = m_nameTyped->isChecked()      ? CAutoImportJob::nameTyped
                                : m_nameOriginal->isChecked() ? CAutoImportJob::nameOriginal
                                                              : CAutoImportJob::nameImageType;
            j->m_fileName = S(m_fileNameEdit);
            j->m_addSatellite = m_addSatellite->isChecked();
            j->m_addDateTime = m_addTime->isChecked();
            j->m_archiveFiles = m_archive->isChecked();
            j->m_useDefaultArchive = m_useDefaultArchive->isChecked();
            // The custom archive counts as enabled only if archiving is on and the source's
            // defaults are not used. The choice between the two is kept in m_useDefaultArchive, so
            // it survives archiving being switched off.
            j->m_customArchive.m_enabled = j->m_archiveFiles && !j->m_useDefaultArchive;
            j->m_customArchive.m_manage = m_delete->isChecked();
            takeDays(&j->m_customArchive.m_limit, m_days);
            item->setText(0, Q(j->m_name));
        }
    }
}

// Keeps the dialog's own remembered settings before the base class handles OK; Cancel does not
// write them here.
void CAutoImportSettingsDlg::OnOK()
{
    m_dlgSettings.WriteRegistry(GetStickyRoot(), GetStickyKey());
    CModalSettingsDlg::OnOK();
}

// Takes a name typed in the tree into the source or output behind the item. It finds it by the
// item's own position, because the item edited need not be the selected one.
void CAutoImportSettingsDlg::OnItemRenamed(QTreeWidgetItem* item)
{
    if (m_filling || !item || item->data(0, kLevelRole).toInt() < 1)
        return;
    int32_t type = -1;
    int source = -1, output = -1;
    GetPosition(item, &type, &source, &output);
    auto found = m_settings.m_types.find(type);
    if (found == m_settings.m_types.end() || source < 0 ||
        source >= static_cast<int>(found->second.m_sources.size()))
        return;
    CAutoImportSource& s = *found->second.m_sources[source];
    // Null means that the item is a source, and the name goes to it.
    CAutoImportJob* j =
        output >= 0 && output < static_cast<int>(s.m_jobs.size()) ? s.m_jobs[output].get() : nullptr;
    if (item->data(0, kLevelRole).toInt() == 2 && !j)
        return;
    std::string& stored = j ? j->m_name : s.m_name;
    const std::string name = item->text(0).trimmed().toStdString();
    // Ends the calls raised by texts that code has put on the item, since these match the stored
    // name.
    if (name == stored)
        return;
    if (name.empty()) {
        // An item keeps a name: an emptied label takes the old one back.
        const QSignalBlocker block(m_tree);
        item->setText(0, Q(stored));
        return;
    }
    // The page's other fields first, so that none is lost (this puts the
    // page's name back on the item for a moment).
    if (item == m_tree->currentItem())
        TakePage();
    stored = name;
    // A typed name is the output's own, no longer made from its type and satellite.
    if (j)
        j->m_automaticName = false;
    {
        // Shows the trimmed name without coming back into this method.
        const QSignalBlocker block(m_tree);
        item->setText(0, Q(name));
    }
    // Brings the new name, and for an output the unchecked Automatic box, onto the page. Otherwise
    // the next TakePage would store the old ones again.
    if (item == m_tree->currentItem())
        ShowPage();
    UpdateControlStates();
}

// 0 for an image type, 1 for a source, 2 for an output and -1 for no selection, so "level >= 1"
// means something that can be moved, copied or deleted.
int CAutoImportSettingsDlg::SelectedLevel() const
{
    QTreeWidgetItem* item = m_tree->currentItem();
    return item ? item->data(0, kLevelRole).toInt() : -1;
}

// Enables and greys the controls from the selection, the clipboard and the checks on both pages.
// It changes no setting, so it may be called after any change.
void CAutoImportSettingsDlg::UpdateControlStates()
{
    const int level = SelectedLevel();
    Button("Add source")->setEnabled(level >= 0);
    Button("Add output")->setEnabled(level >= 1);
    for (const char* name :
         {"Duplicate", "Rename", "Delete...", "Cut", "Copy", "To top", "Up", "Down", "To bottom"})
        Button(name)->setEnabled(level >= 1);
    // A copied source needs only an image type to go into, a copied output needs a source, so it
    // cannot be pasted with an image type selected.
    Button("Paste")->setEnabled((m_clipSource && level >= 0) || (m_clipJob && level >= 1));
    m_testOutput->setEnabled(level == 2 && CanTestOutput());
    UpdateTestOutputHint();
    // Remove acts on a saved configuration only, not on "(new)" or a typed name.
    Button("Remove")->setEnabled(m_current > 0);

    const bool archiveByDefault = m_archiveByDefault->isChecked();
    // The button and the label have no members and are found on their page by the names given in
    // BuildSourcePage. A lookup that fails gives null, and the call in the loop would crash.
    for (QWidget* w :
         {static_cast<QWidget*>(m_defaultArchiveEdit), static_cast<QWidget*>(m_defaultDelete),
          m_sourcePage->findChild<QWidget*>("c2187"), m_sourcePage->findChild<QWidget*>("c2193")})
        w->setEnabled(archiveByDefault);
    m_defaultDays->setEnabled(archiveByDefault && m_defaultDelete->isChecked());

    // Only made read-only, so the generated name stays readable; TakePage reads the field either
    // way.
    m_jobNameEdit->setReadOnly(m_automaticName->isChecked());
    m_editOverlays->setEnabled(m_customOverlays->isChecked());
    const bool chosenOutput = m_chosenOutput->isChecked();
    m_outputPathEdit->setEnabled(chosenOutput);
    m_jobPage->findChild<QWidget*>("c1702")->setEnabled(chosenOutput);
    m_fileNameEdit->setEnabled(m_nameTyped->isChecked());
    const bool archive = m_archive->isChecked();
    // The custom archive fields need both archiving and the custom choice; the day count needs the
    // delete check on top.
    const bool custom = archive && m_customArchive->isChecked();
    m_useDefaultArchive->setEnabled(archive);
    m_customArchive->setEnabled(archive);
    for (QWidget* w : {static_cast<QWidget*>(m_archiveEdit), static_cast<QWidget*>(m_delete),
                       m_jobPage->findChild<QWidget*>("c1486"), m_jobPage->findChild<QWidget*>("c2192")})
        w->setEnabled(custom);
    m_days->setEnabled(custom && m_delete->isChecked());
}

// Where an item goes in a list of count items, beside the selected index
// (-1 none) or at either end.
static int InsertionIndex(CAutoImportSettingsDlg::EPlace place, int selected, int count)
{
    // With three items and index 1 selected, above gives 1 and below gives 2. With none selected,
    // above gives 0 and below gives 3, the same as first and last.
    switch (place) {
    case CAutoImportSettingsDlg::placeAbove:
        return selected < 0 ? 0 : selected;
    case CAutoImportSettingsDlg::placeBelow:
        return selected < 0 ? count : selected + 1;
    case CAutoImportSettingsDlg::placeFirst:
        return 0;
    case CAutoImportSettingsDlg::placeLast:
        break;
    }
    return count;
}

// Puts a source into the selected image type and selects it. With an output selected its source is
// the reference, so the new source goes beside that one. Without a selection it returns false and
// the source is dropped.
bool CAutoImportSettingsDlg::InsertSource(EPlace place, std::unique_ptr<CAutoImportSource> item)
{
    // Has to come before the insertion: afterwards the old position can mean another item.
    TakePage();
    int32_t type = -1;
    int source = -1, output = -1;
    GetSelection(&type, &source, &output);
    if (type < 0)
        return false;
    // Creates the entry for a type that has had no source so far, which is why the code is set
    // here too.
    CAutoImportType& t = m_settings.m_types[type];
    t.m_code = type;
    const int at = InsertionIndex(place, source, static_cast<int>(t.m_sources.size()));
    t.m_sources.insert(t.m_sources.begin() + at, std::move(item));
    FillTree();
    return Select(type, at, -1);
}

// Puts an output into the selected source, or beside the selected output in its source, and
// selects it. Returns false, dropping the output, when neither is selected.
bool CAutoImportSettingsDlg::InsertJob(EPlace place, std::unique_ptr<CAutoImportJob> item)
{
    TakePage();
    int32_t type = -1;
    int source = -1, output = -1;
    GetSelection(&type, &source, &output);
    CAutoImportSource* s = SelectedSource();
    if (!s)
        return false;
    const int at = InsertionIndex(place, output, static_cast<int>(s->m_jobs.size()));
    s->m_jobs.insert(s->m_jobs.begin() + at, std::move(item));
    FillTree();
    return Select(type, source, at);
}

// The new source starts without folders, so an output in it cannot be tested until a source path
// is chosen.
bool CAutoImportSettingsDlg::AddSource(EPlace place)
{
    auto s = std::make_unique<CAutoImportSource>();
    s->m_name = "New source";
    return InsertSource(place, std::move(s));
}

bool CAutoImportSettingsDlg::AddOutput(EPlace place)
{
    // Brings the source's archive check on the page into m_archiveByDefault, which is read below.
    TakePage();
    int32_t type = -1;
    int source = -1, output = -1;
    GetSelection(&type, &source, &output);
    auto j = std::make_unique<CAutoImportJob>();
    j->m_name = "New output";
    // The source's "Archive files by default" is what a new output starts with.
    if (const CAutoImportSource* s = SelectedSource())
        j->m_archiveFiles = s->m_archiveByDefault;
    // A new output takes the image type of its branch; the loop adds the matching name, since code
    // and name are stored side by side.
    j->m_imageType = type;
    for (const TImageType& t : ImageTypes())
        if (t.code == type)
            j->m_imageTypeName = t.name;
    return InsertJob(place, std::move(j));
}

// Inserts a copy of the selected item, with the edits on its page. The output is tried first
// because with an output selected SelectedSource gives its parent, and the whole source would be
// doubled.
bool CAutoImportSettingsDlg::Duplicate(EPlace place)
{
    TakePage();
    if (const CAutoImportJob* j = SelectedJob())
        return InsertJob(place, std::make_unique<CAutoImportJob>(*j));
    if (const CAutoImportSource* s = SelectedSource())
        return InsertSource(place, std::make_unique<CAutoImportSource>(*s));
    return false;
}

// Inserts a copy of what the clipboard holds and keeps the original, so it can be pasted
// repeatedly. OnCopy fills one of the two at most.
bool CAutoImportSettingsDlg::Paste(EPlace place)
{
    if (m_clipJob)
        return InsertJob(place, std::make_unique<CAutoImportJob>(*m_clipJob));
    if (m_clipSource)
        return InsertSource(place, std::make_unique<CAutoImportSource>(*m_clipSource));
    return false;
}

// With an image type selected there is no source to stand beside, so the destination choice means
// the two ends of its list.
void CAutoImportSettingsDlg::OnAddSource()
{
    const bool above = m_above->isChecked();
    AddSource(SelectedLevel() >= 1 ? (above ? placeAbove : placeBelow) : (above ? placeFirst : placeLast));
}

// Beside the selected output; with a source selected, at the top or bottom of its outputs.
void CAutoImportSettingsDlg::OnAddOutput()
{
    const bool above = m_above->isChecked();
    AddOutput(SelectedLevel() == 2 ? (above ? placeAbove : placeBelow) : (above ? placeFirst : placeLast));
}

void CAutoImportSettingsDlg::OnDuplicate()
{
    Duplicate(m_above->isChecked() ? placeAbove : placeBelow);
}

void CAutoImportSettingsDlg::OnPaste()
{
    // Beside the selected item of the clipboard's level, else at an end of the selected parent.
    const int level = SelectedLevel();
    // A copied output stands beside another output only, and with a source selected goes to an end
    // of that source. A copied source goes beside the selected source, or beside the source of the
    // selected output.
    const bool beside = m_clipJob ? level == 2 : level >= 1;
    const bool above = m_above->isChecked();
    Paste(beside ? (above ? placeAbove : placeBelow) : (above ? placeFirst : placeLast));
}

// The images of the xRIT segments in a folder that lack segments, each with
// the segments it lacks ("the IR_108 image of MSG2 at 2010-10-11 14:00 UTC
// lacks segments 1-3 and 5-8"); empty when every image there is whole or the
// folder holds no image segment.
static std::string IncompleteXritImages(const std::string& folder)
{
    struct TImage {
        int first = 0, last = 0;
        std::set<int> held;
        std::string key;
    };
    std::map<std::string, TImage> images;
    std::error_code ec;
    // Looks at the folder itself, not at those below it. A folder that cannot be read ends the
    // loop, and the result is empty as for a folder without segments.
    for (std::filesystem::directory_iterator it(folder, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        std::error_code e;
        if (!it->is_regular_file(e))
            continue;
        const CXRITAutoImportHandler::TSegment s = XRITAutoImportHandler().Describe(it->path().string());
        if (!s.image)
            continue;
        // The range is part of the map's key: segments of one channel and slot that announce
        // different ranges are kept as separate images, each measured against its own range.
        TImage& image = images[s.key + "\n" + std::to_string(s.first) + "\n" + std::to_string(s.last)];
        image.first = s.first;
        image.last = s.last;
        image.key = s.key;
        // A set, so a segment that is there in two files counts once.
        image.held.insert(s.segment);
    }
    std::vector<std::string> lacking;
    for (const auto& [id, image] : images) {
        // The ranges of missing segments: "1-11 and 13-24".
        std::vector<std::string> ranges;
        // With a range of 1 to 8 and only segment 4 held, n starts at 1 and end runs to 3, giving
        // "1-3"; n then goes on at 4, which is held, and 5 gives "5-8".
        for (int n = image.first; n <= image.last; ++n) {
            if (image.held.count(n))
                continue;
            int end = n;
            while (end < image.last && !image.held.count(end + 1))
                ++end;
            ranges.push_back(end == n ? std::to_string(n) : std::to_string(n) + "-" + std::to_string(end));
            // The loop's own step moves on to end + 1, which is either held or past the range.
            n = end;
        }
        if (ranges.empty())
            continue;
        std::string list;
        // The last range is joined by "and", those before it by commas: "1, 3-4 and 6".
        for (size_t i = 0; i < ranges.size(); ++i)
            list += (i == 0 ? "" : i + 1 == ranges.size() ? " and " : ", ") + ranges[i];
        // The key: service, type code, data set, slot time and product.
        std::vector<std::string> parts;
        std::istringstream in(image.key);
        for (std::string part; std::getline(in, part);)
            parts.push_back(part);
        // Makes parts[2] to parts[4] valid even if the key has fewer lines; the missing ones are
        // empty.
        parts.resize(5);
        std::string when;
        // The slot time is in seconds since 1970: 1286805600 becomes "2010-10-11 14:00 UTC". An
        // empty part gives 0.
        const time_t t = static_cast<time_t>(std::strtoll(parts[3].c_str(), nullptr, 10));
        std::tm tm{};
        if (gmtime_r(&t, &tm))
            when = plat::FormatTime("%Y-%m-%d %H:%M UTC", tm).value_or("");
        // The plural is used for several ranges or for one with a dash: "segment 4", but "segments
        // 4-6".
        lacking.push_back(plat::Format("the %s image of %s at %s lacks segment%s %s", parts[4].c_str(),
                                       parts[2].c_str(), when.c_str(),
                                       ranges.size() == 1 && ranges[0].find('-') == std::string::npos ? "" : "s",
                                       list.c_str()));
    }
    std::string text;
    for (size_t i = 0; i < lacking.size(); ++i)
        text += (i ? "; " : "") + lacking[i];
    return text;
}

// Keeps a copy that OnTestOutput uses instead of building an environment from the temporary folder
// and the application.
void CAutoImportSettingsDlg::SetTestEnvironment(const TAutoImportEnvironment& environment)
{
    m_testEnvironment = std::make_unique<TAutoImportEnvironment>(environment);
}

// Runs the selected output once on the newest file of its source, waits for the end, and reports
// the result in a message whose text stays in m_testReport.
void CAutoImportSettingsDlg::OnTestOutput()
{
    // The test uses what is on the page now, not what was stored when the item was selected.
    TakePage();
    // Guarantees that both pointers taken below are set, so they can be dereferenced.
    if (!CanTestOutput())
        return;
    int32_t type = -1;
    int source = -1, output = -1;
    GetSelection(&type, &source, &output);
    const CAutoImportSource& s = *SelectedSource();
    const CAutoImportJob& j = *SelectedJob();
    TAutoImportEnvironment environment;
    if (m_testEnvironment) {
        environment = *m_testEnvironment;
    } else {
        std::string temp;
        GetTempFolder(temp);
        // A folder of the test's own below the temporary one, where the environment is loaded
        // from.
        environment = LoadAutoImportEnvironment(temp + "/Zelk automatic import");
        if (COstrelApp* app = GetOstrelApp()) {
            if (app->m_satellites)
                environment.satellites = *app->m_satellites;
            environment.mapOverlaysPath = app->m_mapOverlaysPath;
            // Without a position of the station in use the environment keeps the one it was loaded
            // with.
            if (app->m_stationInUse.HasPosition()) {
                environment.station.latitude = app->m_stationInUse.latitude;
                // The environment counts longitude positive to the west, hence the changed sign:
                // 15 becomes -15.
                environment.station.westLongitude = -app->m_stationInUse.longitude;
            }
        }
    }
    // As "Create from raw" does: on this thread, in the progress window.
    CProgressDlg progress;
    CProgressDlgProgressNotification notification(&progress, 1);
    progress.Show(this, "Test output");
    notification.SetStatusText("Importing the newest file of " + s.m_name + "...");
    const TAutoImportResult r = TestAutoImportOutput(type, s, j, environment, &notification);
    // Read before the progress window goes; the report below needs it after that.
    const bool cancelled = notification.IsCancelled();
    progress.DestroyWindow();
    std::string lacking;
    // The order decides what is reported: a finished import counts even if cancel was pressed
    // late, and the search for missing xRIT segments runs only when no file was taken and the test
    // was not cancelled.
    if (r.outcome == TAutoImportResult::imported)
        m_testReport =
            "The output \"" + j.m_name + "\" made " + r.outputFile + " from " + r.receivedFile + ".";
    else if (cancelled)
        m_testReport = "The test of \"" + j.m_name + "\" was cancelled.";
    else if (r.receivedFile.empty() && type == CXRITAutoImportHandler::kImageType &&
             !(lacking = IncompleteXritImages(s.m_sourcePath)).empty())
        // Segments are there, but no slot's image is whole yet.
        m_testReport = "The output \"" + j.m_name + "\" could not import anything: no xRIT image in \"" +
                       s.m_sourcePath + "\" is complete: " + lacking + ".";
    else if (r.outcome == TAutoImportResult::notForOutput)
        m_testReport =
            "The output \"" + j.m_name + "\" takes nothing from " + r.receivedFile + ": " + r.error + ".";
    else
        m_testReport = "The output \"" + j.m_name + "\" could not import " +
                       (r.receivedFile.empty() ? std::string("anything") : r.receivedFile) + ": " + r.error +
                       ".";
    plat::MessageBox(this, m_testReport, windowTitle().toStdString(),
                     plat::MB_OK | (r.outcome == TAutoImportResult::imported ? plat::MB_ICONINFORMATION
                                                                             : plat::MB_ICONEXCLAMATION));
}

// Says beside the button why it is greyed, in the order in which the user can put it right: first
// an output, then its source path. The tooltip repeats the reason, or tells what the button does.
void CAutoImportSettingsDlg::UpdateTestOutputHint()
{
    std::string why;
    if (SelectedLevel() != 2)
        why = "Select an output to test it.";
    else if (!CanTestOutput())
        why = "Choose the source path of this output's source to test it.";
    // A hidden hint keeps its last text, and with it the room it takes.
    if (!why.empty())
        m_testHint->setText(Q(why));
    m_testHint->setVisible(!why.empty());
    m_testOutput->setToolTip(why.empty() ? QString("Imports the newest recording of the source folder with "
                                                   "this output's settings.")
                                         : Q(why));
}

// Needs a selected output whose source has a path. Whether the folder exists or holds files only
// turns out in the test.
bool CAutoImportSettingsDlg::CanTestOutput() const
{
    const CAutoImportSource* s = SelectedSource();
    return s && SelectedJob() && !s->m_sourcePath.empty();
}

// Decides for each menu command whether it suits the selection. BuildContextMenu greys entries by
// it and OnCommand asks again before acting.
bool CAutoImportSettingsDlg::IsCommandEnabled(int command) const
{
    const int level = SelectedLevel();
    int32_t type = -1;
    int source = -1, output = -1;
    GetSelection(&type, &source, &output);
    // The selected item's place among its siblings, for the moves.
    int index = -1, count = 0;
    // The entries exist at these levels, because the tree item was made from them; at() and the
    // index can rely on that as long as the tree matches the lists.
    if (level == 1) {
        index = source;
        count = static_cast<int>(m_settings.m_types.at(type).m_sources.size());
    } else if (level == 2) {
        index = output;
        count = static_cast<int>(m_settings.m_types.at(type).m_sources[source]->m_jobs.size());
    }
    switch (command) {
    case cmdAddSourceFirst:
    case cmdAddSourceLast:
        return level == 0;
    case cmdPasteFirstInType:
    case cmdPasteLastInType:
        return level == 0 && m_clipSource;
    case cmdAddSourceAbove:
    case cmdAddSourceBelow:
    case cmdAddOutputFirst:
    case cmdAddOutputLast:
        return level == 1;
    case cmdPasteFirstInSource:
    case cmdPasteLastInSource:
        return level == 1 && m_clipJob;
    case cmdAddOutputAbove:
    case cmdAddOutputBelow:
        return level == 2;
    // Stricter than the Paste button: above and below need a selected item of the very kind that
    // was copied.
    case cmdPasteAbove:
    case cmdPasteBelow:
        return (level == 1 && m_clipSource) || (level == 2 && m_clipJob);
    case cmdDuplicateAbove:
    case cmdDuplicateBelow:
    case cmdRename:
    case cmdDelete:
    case cmdCut:
    case cmdCopy:
        return level >= 1;
    // Of three siblings the one at index 0 can only go down and the one at 2 only up; a single
    // item can do neither.
    case cmdToTop:
    case cmdUp:
        return level >= 1 && index > 0;
    case cmdDown:
    case cmdToBottom:
        return level >= 1 && index < count - 1;
    case cmdTestOutput:
        return level == 2 && CanTestOutput();
    default:
        return false;
    }
}

// Fills the menu for the kind of the selected item and returns false, adding nothing, when none is
// selected. Entries and submenus belong to the menu and go with it.
bool CAutoImportSettingsDlg::BuildContextMenu(QMenu& menu)
{
    const int level = SelectedLevel();
    if (level < 0)
        return false;
    // The command is captured by value, as the action is triggered after this method has returned.
    // It is also kept as the action's data.
    auto item = [this](QMenu* into, const char* text, int command) {
        QAction* action = into->addAction(text);
        action->setData(command);
        action->setEnabled(IsCommandEnabled(command));
        connect(action, &QAction::triggered, this, [this, command] { OnCommand(command); });
    };
    auto sub = [&menu](const char* text) { return menu.addMenu(text); };
    if (level == 0) {
        QMenu* add = sub("Add &source");
        item(add, "&First in image type", cmdAddSourceFirst);
        item(add, "&Last in image type", cmdAddSourceLast);
        menu.addSeparator();
        QMenu* paste = sub("&Paste");
        item(paste, "&First in image type", cmdPasteFirstInType);
        item(paste, "&Last in image type", cmdPasteLastInType);
        return true;
    }
    if (level == 1) {
        QMenu* addSource = sub("Add &source");
        item(addSource, "&Above", cmdAddSourceAbove);
        item(addSource, "&Below", cmdAddSourceBelow);
        QMenu* addOutput = sub("Add &output");
        item(addOutput, "&First in source", cmdAddOutputFirst);
        item(addOutput, "&Last in source", cmdAddOutputLast);
    } else {
        QMenu* addOutput = sub("Add &output");
        item(addOutput, "&Above", cmdAddOutputAbove);
        item(addOutput, "&Below", cmdAddOutputBelow);
    }
    QMenu* duplicate = sub("&Duplicate");
    item(duplicate, "&Above", cmdDuplicateAbove);
    item(duplicate, "&Below", cmdDuplicateBelow);
    item(&menu, "&Rename", cmdRename);
    item(&menu, "D&elete...", cmdDelete);
    if (level == 1)
        menu.addSeparator();
    item(&menu, "&Cut", cmdCut);
    item(&menu, "Cop&y", cmdCopy);
    QMenu* paste = sub("&Paste");
    item(paste, "&Above", cmdPasteAbove);
    item(paste, "&Below", cmdPasteBelow);
    if (level == 1) {
        item(paste, "F&irst in source", cmdPasteFirstInSource);
        item(paste, "La&st in source", cmdPasteLastInSource);
        menu.addSeparator();
    }
    QMenu* move = sub("&Move");
    item(move, "&To top", cmdToTop);
    item(move, "&Up", cmdUp);
    item(move, "&Down", cmdDown);
    item(move, "To &bottom", cmdToBottom);
    if (level == 2) {
        menu.addSeparator();
        item(&menu, "&Test output", cmdTestOutput);
    }
    return true;
}

// Carries out a menu command through the same methods as the buttons. The places come from the
// command itself, so the "Above" and "Below" radio buttons have no say here.
void CAutoImportSettingsDlg::OnCommand(int command)
{
    if (!IsCommandEnabled(command))
        return;
    switch (command) {
    case cmdAddSourceAbove:
        AddSource(placeAbove);
        break;
    case cmdAddSourceBelow:
        AddSource(placeBelow);
        break;
    case cmdAddSourceFirst:
        AddSource(placeFirst);
        break;
    case cmdAddSourceLast:
        AddSource(placeLast);
        break;
    case cmdAddOutputAbove:
        AddOutput(placeAbove);
        break;
    case cmdAddOutputBelow:
        AddOutput(placeBelow);
        break;
    case cmdAddOutputFirst:
        AddOutput(placeFirst);
        break;
    case cmdAddOutputLast:
        AddOutput(placeLast);
        break;
    case cmdDuplicateAbove:
        Duplicate(placeAbove);
        break;
    case cmdDuplicateBelow:
        Duplicate(placeBelow);
        break;
    case cmdRename:
        // Uses the button's handler, which starts editing in the tree. A click on a disabled
        // button does nothing, so the button's state counts here too.
        Button("Rename")->click();
        break;
    case cmdDelete:
        OnDelete();
        break;
    case cmdCut:
        OnCut();
        break;
    case cmdCopy:
        OnCopy();
        break;
    case cmdPasteAbove:
        Paste(placeAbove);
        break;
    case cmdPasteBelow:
        Paste(placeBelow);
        break;
    case cmdPasteFirstInType:
    case cmdPasteFirstInSource:
        Paste(placeFirst);
        break;
    case cmdPasteLastInType:
    case cmdPasteLastInSource:
        Paste(placeLast);
        break;
    case cmdToTop:
    case cmdUp:
    case cmdDown:
    case cmdToBottom:
        // Needs the four move commands to be numbered in a row in this order, since the difference
        // is OnMove's 0 to 3.
        OnMove(command - cmdToTop);
        break;
    case cmdTestOutput:
        OnTestOutput();
        break;
    }
    UpdateControlStates();
}

// Asks before removing; a source goes with its outputs, and the question says so. Anything but Yes
// leaves the tree as it was.
void CAutoImportSettingsDlg::OnDelete()
{
    TakePage();
    int32_t type = -1;
    int source = -1, output = -1;
    GetSelection(&type, &source, &output);
    if (source < 0)
        return;
    const std::string what = output >= 0 ? "output" : "source and its outputs";
    if (plat::MessageBox(this, "Delete the selected " + what + "?", std::string(),
                         plat::MB_YESNO | plat::MB_ICONQUESTION) != plat::IDYES)
        return;
    RemoveSelected();
}

// Removes the selected source or output without asking. It does not call TakePage; OnDelete and
// OnCut have already done so, and after the erase the page belongs to nothing in the lists.
void CAutoImportSettingsDlg::RemoveSelected()
{
    int32_t type = -1;
    int source = -1, output = -1;
    GetSelection(&type, &source, &output);
    if (source < 0)
        return;
    auto& sources = m_settings.m_types[type].m_sources;
    if (output >= 0)
        sources[source]->m_jobs.erase(sources[source]->m_jobs.begin() + output);
    else
        sources.erase(sources.begin() + source);
    // Clears the tree with the handlers muted and shows a fresh page, so the removed item's fields
    // are not stored in the neighbour that took its index.
    FillTree();
    // The parent is selected: the source after an output, the image type after a source. Pressing
    // Delete again would thus aim at the source.
    Select(type, output >= 0 ? source : -1, -1);
}

// Copies the selected item, with the edits on its page, to the dialog's own clipboard. The copy is
// separate from the settings, so later changes to the original do not reach it.
void CAutoImportSettingsDlg::OnCopy()
{
    TakePage();
    // Both are emptied first: Paste prefers an output, and one left from before would win over the
    // source copied now.
    m_clipSource.reset();
    m_clipJob.reset();
    if (CAutoImportJob* j = SelectedJob())
        m_clipJob = std::make_unique<CAutoImportJob>(*j);
    else if (CAutoImportSource* s = SelectedSource())
        m_clipSource = std::make_unique<CAutoImportSource>(*s);
    UpdateControlStates();
}

// No question is asked, since the item can be pasted back. OnCopy has to come first, because
// RemoveSelected destroys the item.
void CAutoImportSettingsDlg::OnCut()
{
    OnCopy();
    RemoveSelected();
}

// Moves the selected item among its siblings: 0 to the top, 1 up, 2 down, 3 to the bottom. At an
// end the item stays where it is; an output does not leave its source.
void CAutoImportSettingsDlg::OnMove(int how)
{
    TakePage();
    int32_t type = -1;
    int source = -1, output = -1;
    GetSelection(&type, &source, &output);
    if (source < 0)
        return;
    auto move = [how](auto& list, int index) {
        const int last = static_cast<int>(list.size()) - 1;
        // The target is the index after the move. In a list of four, index 1 moved down gives 2:
        // the item is taken out, the one after it slides to 1, and it is put back at 2.
        const int to = how == 0   ? 0
                       : how == 1 ? std::max(0, index - 1)
                       : how == 2 ? std::min(last, index + 1)
                                  : last;
        auto item = std::move(list[index]);
        list.erase(list.begin() + index);
        list.insert(list.begin() + to, std::move(item));
        return to;
    };
    auto& sources = m_settings.m_types[type].m_sources;
    if (output >= 0)
        output = move(sources[source]->m_jobs, output);
    else
        source = move(sources, source);
    // FillTree selects the old position, where a neighbour may stand by now; the Select after it
    // follows the moved item.
    FillTree();
    Select(type, source, output);
}

// Saves under the name in the box, replacing a configuration of that name, and returns whether it
// was written.
bool CAutoImportSettingsDlg::OnSave()
{
    TakePage();
    const std::string name = m_combo->currentText().toStdString();
    const std::string path = BuildSettingsFilePath(name);
    // "(new)" is a possible file name but stands for the entry at index 0, so it cannot name a
    // configuration.
    if (path.empty() || name == "(new)") {
        plat::MessageBox(this, "Please type a name for the settings that can be a file name.", std::string(),
                         plat::MB_OK | plat::MB_ICONEXCLAMATION);
        return false;
    }
    std::error_code ec;
    // A failure here is not reported by itself; the save below then fails and says so.
    std::filesystem::create_directories(m_folder, ec);
    if (!m_settings.SaveToFile(path)) {
        plat::MessageBox(this, "The settings could not be saved as " + path + ".", std::string(),
                         plat::MB_OK | plat::MB_ICONSTOP);
        return false;
    }
    // Refilling can change the text in the box and so reset m_current through
    // OnConfigurationEdited, so the index is looked up afterwards.
    FillSettingsCombo(m_combo, m_folder, false, false, true);
    m_current = m_combo->findText(Q(name));
    m_combo->setCurrentIndex(m_current);
    UpdateControlStates();
    return true;
}

// Deletes the file of the configuration named in the box. The settings in the dialog stay and can
// be saved again under another name.
bool CAutoImportSettingsDlg::OnRemove()
{
    const std::string path = BuildSettingsFilePath(m_combo->currentText().toStdString());
    std::error_code ec;
    // remove also returns false for a file that was not there, so that case is reported like a
    // failure.
    if (path.empty() || !std::filesystem::remove(path, ec)) {
        plat::MessageBox(this, "The settings " + m_combo->currentText().toStdString() + " could not be removed.",
                         std::string(), plat::MB_OK | plat::MB_ICONSTOP);
        return false;
    }
    FillSettingsCombo(m_combo, m_folder, false, false, true);
    // No entry is left selected, as the settings shown no longer belong to a saved configuration.
    m_combo->setCurrentIndex(-1);
    m_current = -1;
    UpdateControlStates();
    return true;
}

void CAutoImportSettingsDlg::OnLoad()
{
    const int index = m_combo->currentIndex();
    // Index 0 is "(new)", which FillSettingsCombo puts there: the dialog starts again from default
    // settings without reading a file.
    if (index == 0) {
        m_settings = CAutoImportSettings();
    } else {
        const std::string path = BuildSettingsFilePath(m_combo->currentText().toStdString());
        // Read into a separate object, so a file that is missing or broken leaves the settings
        // being edited as they were.
        CAutoImportSettings loaded;
        if (path.empty() || !loaded.LoadFromFile(path)) {
            plat::MessageBox(this,
                             "The settings " + m_combo->currentText().toStdString() + " could not be read.",
                             std::string(), plat::MB_OK | plat::MB_ICONSTOP);
            return;
        }
        m_settings.CopyFrom(loaded);
    }
    m_current = index;
    m_tree->setCurrentItem(nullptr);
    TransferToControls();
}

// Once the text differs from the selected entry, the dialog no longer counts as showing a saved
// configuration and Remove is greyed. A mere change of case is let through.
void CAutoImportSettingsDlg::OnConfigurationEdited()
{
    const QString text = m_combo->currentText();
    const int selected = m_combo->currentIndex();
    if (text.isEmpty() || selected < 0 ||
        text.compare(m_combo->itemText(selected), Qt::CaseInsensitive) != 0) {
        m_current = -1;
        UpdateControlStates();
    }
}

CAutoImportStatusDialogBar::CAutoImportStatusDialogBar(QWidget* parent) : CStickyDlg(380, parent)
{
    setWindowTitle("Automatic import status");
    // The panel and its labels stand on the window colour, as text fields do, not on the dialog face.
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    auto* grid = new QGridLayout(this);
    // The order of the rows is shared with the texts in SetStatus and the field numbers of
    // GetValue; the three have to change together.
    const char* labels[] = {
        "Import status:", "File type:", "Source:", "Output:", "Image type:", "Satellite:", "Date/time:"};
    for (int i = 0; i < 7; ++i) {
        grid->addWidget(new QLabel(labels[i]), i, 0);
        m_values[i] = new QLabel("-");
        grid->addWidget(m_values[i], i, 1);
    }
}

// Shows one status, with "-" for each empty text so that no row looks missing.
void CAutoImportStatusDialogBar::SetStatus(const CAutoImporterStatus& status)
{
    const std::string* texts[] = {&status.m_importStatus, &status.m_fileType,  &status.m_source,
                                  &status.m_output,       &status.m_imageType, &status.m_satellite,
                                  &status.m_dateTime};
    for (int i = 0; i < 7; ++i)
        m_values[i]->setText(texts[i]->empty() ? QString("-") : Q(*texts[i]));
}

// Shows an importer's status from now on and asks it again at the interval. The importer is not
// owned: Follow(nullptr) has to be called before it is destroyed. That stops the timer and leaves
// the last values on show.
void CAutoImportStatusDialogBar::Follow(CAutoImporter* importer, int intervalMs)
{
    m_importer = importer;
    // Made once and kept, so following another importer does not connect Refresh a second time.
    if (!m_timer) {
        m_timer = new QTimer(this);
        connect(m_timer, &QTimer::timeout, this, [this] { Refresh(); });
    }
    if (!importer) {
        m_timer->stop();
        return;
    }
    // The first reading takes whatever is published, changed or not.
    if (importer->GetStatus(&m_status, false, nullptr))
        SetStatus(m_status);
    // Never more often than every 50 ms: an interval of 10 becomes 50. Starting a timer that runs
    // restarts it with the new interval.
    m_timer->start(std::max(50, intervalMs));
}

// Writes the labels only when the importer reports a change, so an idle importer costs no
// repainting.
void CAutoImportStatusDialogBar::Refresh()
{
    bool changed = false;
    if (m_importer && m_importer->GetStatus(&m_status, true, &changed) && changed)
        SetStatus(m_status);
}

// The text shown in a row, 0 to 6 from the top, including the "-" of an empty one; an empty string
// for a number outside.
std::string CAutoImportStatusDialogBar::GetValue(int field) const
{
    return field >= 0 && field < 7 ? m_values[field]->text().toStdString() : std::string();
}
