/*
 * Lets the user pick a folder from a tree whose top level is the mounted file systems plus a
 * "Network" entry, and create new folders in it. Branches start empty and are filled by ExpandItem
 * the first time they are opened, from disk for drives and folders and from the mount table for
 * the network. Each item carries its image number, its part of the path and a filled mark, and
 * GetFullPath rebuilds a path by climbing from an item through those parts. SelectPath goes the
 * other way, filling level after level until it reaches the starting path. The shell-item cache
 * holds what is known of each network computer, and the dialog frees that cache only if it made it
 * itself.
 */
#include "core/gui/PathDlg.h"

#include "core/MountTable.h"
#include "core/Path.h"
#include "core/gui/COMObjectCache.h"
#include "core/gui/WindowFunctions.h"
#include "platform/base/Format.h"

#include <QApplication>
#include <QBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <algorithm>
#include <cctype>
#include <filesystem>

namespace {

// The image number also serves as the kind of the item: whether it can be chosen and how it is
// filled are both decided from it. The name is the item's part of the path, which may differ from
// the text shown, and the filled mark stops a branch from being listed twice.
constexpr int kImageRole = Qt::UserRole;
constexpr int kNameRole = Qt::UserRole + 1;
constexpr int kFilledRole = Qt::UserRole + 2;

std::string Upper(std::string s)
{
    // The cast to unsigned char matters: std::toupper is undefined for the negative values a plain
    // char may hold in UTF-8 text. The work goes byte by byte, so a letter of several bytes is not
    // folded as a letter.
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool EqualNoCase(const std::string& a, const std::string& b)
{
    // Upper keeps the length, so names of different length are ruled out before any copy is made.
    return a.size() == b.size() && Upper(a) == Upper(b);
}

// Decides what can be chosen, listed from disk and given a new folder. It tests a range, so a
// number placed between the two end kinds counts as a drive too. The -1 that ImageOf gives for no
// item falls outside.
bool IsDriveOrFolder(int image)
{
    return (image >= kDriveRemovable && image <= kDriveRamDisk) || image == CPathDlg::kImageFolder;
}

// An 8.3 name as it stands: base of 1 to 8 and extension of up to 3 plain characters.
bool IsShortForm(const std::string& name)
{
    const size_t dot = name.find('.');
    // Refuses an empty name, a leading dot and a second dot. With no dot at all the second search
    // starts at npos and finds nothing, so "README" gets through this test.
    if (name.empty() || dot == 0 || name.find('.', dot == std::string::npos ? dot : dot + 1) != std::string::npos)
        return false;
    const std::string base = name.substr(0, dot), ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    // The last condition refuses a name that ends in its only dot, such as "name.". Case is not
    // looked at: "Readme.txt" passes, and ShortNameOf puts it in capitals.
    if (base.size() > 8 || ext.size() > 3 || (dot != std::string::npos && ext.empty()))
        return false;
    return name.find_first_of(" +,;=[]") == std::string::npos;
}

// Builds one part of an alias: spaces and dots are dropped, the special characters become '_' and
// the rest is put in capitals, until length characters are collected. "my file+1" with length 6
// gives "MYFILE", since the dropped space does not count.
std::string ShortPart(const std::string& s, size_t length)
{
    std::string out;
    for (char c : s) {
        if (c == ' ' || c == '.')
            continue;
        out.push_back(std::strchr("+,;=[]", c) ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        if (out.size() == length)
            break;
    }
    return out;
}

void SplitForShortName(const std::string& name, std::string* base, std::string* ext)
{
    // Leading dots belong to neither part, and the last dot after them starts the extension.
    // ".profile" gives base "profile" and no extension, "a.tar.gz" gives "a.tar" and "gz", and a
    // name of dots alone gives two empty parts.
    size_t start = name.find_first_not_of('.');
    if (start == std::string::npos)
        start = name.size();
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot < start) {
        *base = name.substr(start);
        ext->clear();
    } else {
        *base = name.substr(start, dot - start);
        *ext = name.substr(dot + 1);
    }
}

// The share of a network file system: its device's name after the server
// ("export/data" of "host:/export/data", "public" of "//host/public").
std::string ShareNameOf(const TMountPoint& m)
{
    const size_t at = m.device.find(m.server);
    std::string share = at == std::string::npos ? std::string() : m.device.substr(at + m.server.size());
    const size_t start = share.find_first_not_of(":/");
    share = start == std::string::npos ? std::string() : share.substr(start);
    // Falls back to the whole device name when the server is not found in it, or when only colons
    // and slashes follow it, as in "host:/", so the tree item has a text to show.
    return share.empty() ? m.device : share;
}

// What the network search found of a computer, kept in the shell-item cache
// under its tree item: its shares are listed from it when it is opened.
class CNetworkComputer : public IReleasable {
public:
    explicit CNetworkComputer(std::string server) : m_server(std::move(server)) {}
    unsigned long Release() override
    {
        // There is no reference count: the first Release ends the object, and the pointer must not
        // be used afterwards.
        delete this;
        return 0;
    }
    const std::string& GetServer() const { return m_server; }

private:
    // Private, so that the object can live only on the heap and ends only through Release, as a
    // holder that knows it as an IReleasable expects.
    ~CNetworkComputer() override = default;
    std::string m_server;
};

// Keeps a button text and shows it at once when the window exists; an empty
// text leaves the button's own.
void KeepButtonText(std::string& kept, const std::string& text, bool windowExists, QPushButton* button)
{
    // The text is kept even while there is no window; InitControls applies it later through
    // ApplyGivenTexts.
    kept = text;
    if (windowExists && !text.empty())
        SetWindowTextIfChanged(button, text);
}

// A dialog's own title and button texts, where the caller gave them.
void ApplyGivenTexts(QWidget* dialog, QPushButton* ok, QPushButton* cancel, const std::string& title,
                     const std::string& okText, const std::string& cancelText)
{
    if (!title.empty())
        dialog->setWindowTitle(QString::fromStdString(title));
    if (!okText.empty())
        ok->setText(QString::fromStdString(okText));
    if (!cancelText.empty())
        cancel->setText(QString::fromStdString(cancelText));
}

} // namespace

// ---- CNewFolderDlg ----

CNewFolderDlg::CNewFolderDlg(QWidget* parent) : CStickyDlg(2500, parent)
{
    setWindowTitle("New folder");
    auto* layout = new QVBoxLayout(this);
    m_promptLabel = new QLabel(this);
    m_edit = new QLineEdit(this);
    auto* buttons = new QHBoxLayout;
    m_ok = new QPushButton("OK", this);
    m_cancel = new QPushButton("Cancel", this);
    m_ok->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    layout->addWidget(m_promptLabel);
    layout->addWidget(m_edit);
    layout->addLayout(buttons);
    connect(m_ok, &QPushButton::clicked, this, [this] { accept(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { reject(); });
}

void CNewFolderDlg::SetOKText(const std::string& text)
{
    KeepButtonText(m_okText, text, HasWindow(), m_ok);
}

void CNewFolderDlg::SetCancelText(const std::string& text)
{
    KeepButtonText(m_cancelText, text, HasWindow(), m_cancel);
}

// An empty name passes this test, so OnNewFolder checks for it separately. The zero character
// needs its own search because the list given to find_first_of ends at its terminator.
bool CNewFolderDlg::IsLegalFolderName(const std::string& name)
{
    // <, > and | are plain characters of a file name here; "." and ".." would
    // name the folder itself or its parent, never a new folder inside it.
    return name.find_first_of("/\\:*?\"") == std::string::npos && name != "." && name != ".." &&
           name.find('\0') == std::string::npos;
}

void CNewFolderDlg::InitControls()
{
    ApplyGivenTexts(this, m_ok, m_cancel, m_title, m_okText, m_cancelText);
    CStickyDlg::InitControls();
    // Runs the exchange below towards the controls, so that the prompt and folder name set by the
    // caller appear in the label and the edit field.
    TransferToControls();
}

void CNewFolderDlg::DoDataExchange(plat::DataExchange& dx)
{
    plat::DDX_Text(dx, m_edit, m_folderName);
    plat::DDX_Text(dx, m_promptLabel, m_prompt);
}

void CNewFolderDlg::OnOK()
{
    // The name is read straight from the edit field before it is judged. When it is illegal the
    // base OnOK is not reached, so the dialog stays open and the user can correct the name.
    m_folderName = m_edit->text().toStdString();
    if (!IsLegalFolderName(m_folderName)) {
        plat::MessageBox(this, m_illegalName, std::string(), plat::MB_OK | plat::MB_ICONEXCLAMATION);
        return;
    }
    CStickyDlg::OnOK();
}

// ---- CEnumeratingNetworkDlg ----

CEnumeratingNetworkDlg::CEnumeratingNetworkDlg(QWidget* parent) : plat::Dialog(parent)
{
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    auto* layout = new QHBoxLayout(this);
    m_icon = new QLabel(this);
    layout->addWidget(m_icon);
    layout->addWidget(new QLabel("Finding network items...", this));
}

bool CEnumeratingNetworkDlg::OnInitDialog()
{
    plat::Dialog::OnInitDialog();
    const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    m_icon->setPixmap(
        style()->standardIcon(QStyle::SP_MessageBoxInformation, nullptr, this).pixmap(size, size));
    setWindowTitle(QString::fromStdString(plat::AppTitle()));
    return true;
}

// ---- CPathDlg ----

CPathDlg::CPathDlg(QWidget* parent) : CStickyDlg(2501, parent)
{
    setWindowTitle("Path selection");
    SetResizable(true);
    auto* layout = new QVBoxLayout(this);
    m_instructionsLabel = new QLabel("(instructions)", this);
    m_instructionsLabel->setWordWrap(true);
    m_tree = new QTreeWidget(this);
    m_tree->setHeaderHidden(true);
    m_tree->setColumnCount(1);
    auto* buttons = new QHBoxLayout;
    m_newFolder = new QPushButton("Make new folder...", this);
    m_ok = new QPushButton("OK", this);
    m_cancel = new QPushButton("Cancel", this);
    m_ok->setDefault(true);
    // Both buttons stay off until OnSelectionChanged sees a drive or folder selected.
    m_ok->setEnabled(false);
    m_newFolder->setEnabled(false);
    // One wait dialog serves the whole life of this dialog: ShowWaitDialog creates its window for
    // each network listing and EndWaitDialog destroys it again. As a child widget it is deleted
    // with its parent.
    m_waitDlg = new CEnumeratingNetworkDlg(this);
    buttons->addWidget(m_newFolder);
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    layout->addWidget(m_instructionsLabel);
    layout->addWidget(m_tree, 1);
    layout->addLayout(buttons);
    resize(340, 400);
    connect(m_ok, &QPushButton::clicked, this, [this] { accept(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { reject(); });
    connect(m_newFolder, &QPushButton::clicked, this, [this] { OnNewFolder(); });
    // Opening a branch by hand fills it through this signal. Code that needs the children at once
    // calls ExpandItem itself, and the signal that follows then finds the branch already filled.
    connect(m_tree, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { ExpandItem(item); });
    connect(m_tree, &QTreeWidget::currentItemChanged, this, [this] { OnSelectionChanged(); });
}

CPathDlg::~CPathDlg()
{
    FreeOwnedCache();
}

void CPathDlg::FreeOwnedCache()
{
    // A cache handed in by the caller is left alone. Clearing the pointer and the flag makes a
    // second call harmless and lets InitControls make a new cache the next time the dialog opens.
    if (!m_ownsCache)
        return;
    delete m_cache;
    m_cache = nullptr;
    m_ownsCache = false;
}

void CPathDlg::SetShellItemCache(CShellItemCache* cache)
{
    // An owned cache is freed before its pointer is overwritten, or it would leak. The ownership
    // flag is then off, so the caller must keep the given cache alive while the dialog uses it and
    // free it afterwards.
    FreeOwnedCache();
    m_cache = cache;
}

void CPathDlg::ShowWaitDialog()
{
    if (!m_waitDlg->Create(this))
        return;
    // The size has to be settled before the move, because the centring subtracts half of it.
    m_waitDlg->adjustSize();
    m_waitDlg->move(mapToGlobal(rect().center()) - m_waitDlg->rect().center());
    m_waitDlg->show();
    // Painted at once, since the listing that follows keeps the user interface thread busy and no
    // paint event would be handled until it ends.
    m_waitDlg->repaint();
}

void CPathDlg::EndWaitDialog()
{
    m_waitDlg->DestroyWindow();
}

void CPathDlg::SetInstructions(const std::string& text)
{
    m_instructions = text;
    if (HasWindow())
        SetWindowTextIfChanged(m_instructionsLabel, text);
}

void CPathDlg::SetOKText(const std::string& text)
{
    KeepButtonText(m_okText, text, HasWindow(), m_ok);
}

void CPathDlg::SetCancelText(const std::string& text)
{
    KeepButtonText(m_cancelText, text, HasWindow(), m_cancel);
}

void CPathDlg::SetNewFolderText(const std::string& text)
{
    KeepButtonText(m_newFolderText, text, HasWindow(), m_newFolder);
}

int CPathDlg::ImageOf(QTreeWidgetItem* item)
{
    // Gives -1 for no item, which lets callers pass the tree's current item without checking it
    // first.
    return item ? item->data(0, kImageRole).toInt() : -1;
}

std::string CPathDlg::NameOf(QTreeWidgetItem* item)
{
    return item ? item->data(0, kNameRole).toString().toStdString() : std::string();
}

void CPathDlg::LoadImages()
{
    // Style icons stand in for the tree's bitmap, each at the place its item
    // looks for it; the places no item uses stay transparent.
    QStyle* s = style();
    std::vector<QIcon> icons(kImageCount);
    icons[kDriveRemovable] = s->standardIcon(QStyle::SP_DriveFDIcon);
    icons[kDriveFixed] = s->standardIcon(QStyle::SP_DriveHDIcon);
    icons[kDriveNetwork] = s->standardIcon(QStyle::SP_DriveNetIcon);
    icons[kDriveCdRom] = s->standardIcon(QStyle::SP_DriveCDIcon);
    icons[kDriveRamDisk] = s->standardIcon(QStyle::SP_DriveHDIcon);
    icons[kImageNetwork] = s->standardIcon(QStyle::SP_ComputerIcon);
    icons[kImageComputer] = s->standardIcon(QStyle::SP_ComputerIcon);
    icons[kImageFolder] = s->standardIcon(QStyle::SP_DirIcon);
    if (m_images.Create(IconStrip(icons, kImageSize), kImageSize, kImageSize, kImageMask))
        m_tree->setIconSize(m_images.GetImageSize());
}

QTreeWidgetItem* CPathDlg::AddItem(QTreeWidgetItem* parent, const std::string& text, int image,
                                   const std::string& name, bool children)
{
    auto* item = new QTreeWidgetItem;
    item->setText(0, QString::fromStdString(text));
    // An image number beyond the loaded strip, or any number when the strip could not be made,
    // leaves the item without an icon; the number is still stored below, so the item's kind is not
    // lost.
    if (image >= 0 && image < m_images.GetImageCount())
        item->setIcon(0, QIcon(m_images.GetImage(image)));
    item->setData(0, kImageRole, image);
    item->setData(0, kNameRole, QString::fromStdString(name));
    // A branch not yet read has no children, so the indicator is forced on to let the user open
    // it. ExpandItem takes it away when the listing finds nothing.
    item->setChildIndicatorPolicy(children ? QTreeWidgetItem::ShowIndicator
                                           : QTreeWidgetItem::DontShowIndicatorWhenChildless);
    if (!parent) {
        m_tree->addTopLevelItem(item);
        return item;
    }
    // Sorted by text, as the tree's own sorted insertion places them.
    int at = 0;
    // The comparison includes equality, so an item whose text matches an existing one goes after
    // it. Top-level items never get here and keep the order in which they were added.
    while (at < parent->childCount() &&
           parent->child(at)->text(0).compare(item->text(0), Qt::CaseInsensitive) <= 0)
        ++at;
    parent->insertChild(at, item);
    return item;
}

void CPathDlg::InitControls()
{
    if (m_stickyRoot && !m_stickyKey.empty()) {
        // The title becomes part of the key, so dialogs with different titles remember their state
        // apart. Without a title from the caller the window's own is used: key "Dialogs" gives
        // "Dialogs\Path selection".
        const std::string name = m_title.empty() ? windowTitle().toStdString() : m_title;
        if (!name.empty()) {
            CStickyDlg::SetStickyKey(m_stickyRoot, m_stickyKey + "\\" + name);
            SetRemember(true);
        }
    }
    CStickyDlg::InitControls();
    // Needed before any network branch is opened, because ExpandItem keeps the computers it finds
    // here. DestroyWindow frees an owned cache, so each opening may start with a new one.
    if (!m_cache) {
        m_cache = new CShellItemCache;
        m_ownsCache = true;
    }
    ApplyGivenTexts(this, m_ok, m_cancel, m_title, m_okText, m_cancelText);
    if (!m_newFolderText.empty())
        m_newFolder->setText(QString::fromStdString(m_newFolderText));
    m_instructionsLabel->setText(QString::fromStdString(m_instructions));
    // Has to come before the first AddItem, which takes the icons from the loaded images.
    LoadImages();

    m_tree->clear();
    // A mount's drive kind is used directly as its image number, and a network mount shows its
    // server as well, such as "/mnt/data (host)". The name keeps the folder alone, since paths are
    // built from it.
    for (const TMountPoint& m : ReadMountTable(m_mountTable)) {
        std::string text = m.folder;
        if (!m.server.empty())
            text += plat::Format(" (%s)", m.server.c_str());
        // The root's own name is empty so that its folders join as "/name".
        AddItem(nullptr, text, m.driveKind, m.folder == "/" ? std::string() : m.folder, true);
    }
    AddItem(nullptr, "Network", kImageNetwork, std::string(), true);
    m_ok->setEnabled(false);
    m_newFolder->setEnabled(false);
    // Posted rather than called, so that the tree is searched and opened only after this setup has
    // returned. WindowProc receives the message and calls SelectPath.
    if (!m_path.empty())
        plat::PostMessage(this, kSelectPathMessage);
}

plat::LRESULT CPathDlg::WindowProc(uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam)
{
    if (message == kSelectPathMessage) {
        SelectPath(m_path);
        return 0;
    }
    return CStickyDlg::WindowProc(message, wParam, lParam);
}

void CPathDlg::ExpandItem(QTreeWidgetItem* item)
{
    if (!item)
        return;
    plat::WaitCursor wait;
    // Opening a branch also selects it, which brings the OK and new folder buttons up to date
    // through OnSelectionChanged.
    if (m_tree->currentItem() != item)
        m_tree->setCurrentItem(item);
    // The mark is needed besides the child count: a folder without subfolders has no children even
    // after it was read, and would otherwise be read again at each opening.
    if (item->childCount() > 0 || item->data(0, kFilledRole).toBool())
        return;
    // Set before the listing, so a further call for the same item returns at once. A folder that
    // could not be read is marked as well and is not tried again while the item lives.
    item->setData(0, kFilledRole, true);
    const int image = ImageOf(item);
    if (IsDriveOrFolder(image)) {
        std::vector<std::string> names;
        std::error_code ec;
        // Errors go to ec instead of being thrown. A folder that cannot be opened gives an empty
        // list, and an error part way ends the loop with the names found so far.
        for (auto it = std::filesystem::directory_iterator(GetFullPath(item), ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
            // Kept apart from ec, so an entry whose type cannot be read is only skipped and does
            // not end the loop. The test follows symbolic links, so links to folders are listed
            // too.
            std::error_code typeError;
            if (it->is_directory(typeError))
                names.push_back(it->path().filename().string());
        }
        std::sort(names.begin(), names.end(),
                  [](const std::string& a, const std::string& b) { return Upper(a) < Upper(b); });
        for (const std::string& n : names)
            AddItem(item, n, kImageFolder, n, true);
    }
    // The network offers as folders only what is mounted from it: its
    // computers are the servers of the mounted network file systems and
    // their shares those mounts, each reached at the folder it is mounted on.
    if (image == kImageNetwork || image == kImageComputer) {
        ShowWaitDialog();
        // A computer is listed from what the search of the network kept of it.
        std::string server;
        // The lookup goes by the tree item itself. If nothing was kept for this computer, server
        // stays empty and no shares are listed.
        IReleasable* found = nullptr;
        if (image == kImageComputer && m_cache && m_cache->Lookup(item, &found))
            if (auto* computer = dynamic_cast<CNetworkComputer*>(found))
                server = computer->GetServer();
        std::vector<std::string> added;
        for (const TMountPoint& m : ReadMountTable(m_mountTable)) {
            if (m.driveKind != kDriveNetwork || m.server.empty())
                continue;
            if (image == kImageComputer) {
                if (!server.empty() && m.server == server)
                    AddItem(item, ShareNameOf(m), kDriveNetwork, m.folder, true);
            } else if (std::find(added.begin(), added.end(), m.server) == added.end()) {
                // Several mounts may come from one server; the list of names already added gives
                // it a single computer item.
                added.push_back(m.server);
                QTreeWidgetItem* computer = AddItem(item, m.server, kImageComputer, m.server, true);
                auto* slot = new CCOMSlot{new CNetworkComputer(m.server)};
                // When there is no cache or it refuses the slot, nothing else holds the two
                // objects: the computer is ended through Release and the slot deleted here. The
                // item stays in the tree.
                if (!m_cache || !m_cache->Add(computer, slot)) {
                    slot->object->Release();
                    delete slot;
                }
            }
        }
        EndWaitDialog();
    }
    if (item->childCount() == 0)
        item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
}

std::string CPathDlg::GetFullPath(QTreeWidgetItem* item) const
{
    if (!item)
        return std::string();
    // A mount's own name is its folder: the path starts there, also for a
    // share below "Network".
    std::vector<std::string> names;
    // Collects names from the item upwards and stops at the first that starts with '/', since that
    // is a complete mount folder. A share mounted on "/mnt/data" therefore leaves out its computer
    // and "Network".
    for (QTreeWidgetItem* i = item; i; i = i->parent()) {
        names.push_back(NameOf(i));
        if (!names.back().empty() && names.back().front() == '/')
            break;
    }
    // The last name collected is the start of the path, and the others are joined to it in reverse
    // order. Names "docs" and "/home" give "/home/docs"; "etc" and the root's empty name give
    // "/etc".
    std::string path = names.back();
    for (auto it = names.rbegin() + 1; it != names.rend(); ++it)
        path += "/" + *it;
    // The root mount alone yields an empty path and is turned into "/". The "Network" item has an
    // empty name too, but it is no drive or folder, so its path stays empty.
    if (path.empty() && IsDriveOrFolder(ImageOf(item)))
        path = "/";
    return path;
}

void CPathDlg::OnSelectionChanged()
{
    // "Network" and its computers are only steps on the way: they have no folder of their own, so
    // neither button works on them.
    const bool choosable = IsDriveOrFolder(ImageOf(m_tree->currentItem()));
    m_ok->setEnabled(choosable);
    m_newFolder->setEnabled(choosable);
}

std::string CPathDlg::ShortNameOf(const std::string& name, const std::vector<std::string>& siblings)
{
    // A name that already fits needs no number and is only put in capitals.
    if (IsShortForm(name))
        return Upper(name);
    std::string base, ext;
    SplitForShortName(name, &base, &ext);
    const std::string b = ShortPart(base, 6), e = ShortPart(ext, 3);
    // Aliases are numbered in the order of the names that share their stem.
    int n = 1;
    // Sorted without regard to case, so the numbers do not depend on the order of the siblings
    // passed in. Counting stops at the name itself: with "Program Data" and "Program Files" side
    // by side, the first becomes "PROGRA~1" and the second "PROGRA~2".
    std::vector<std::string> sorted(siblings);
    std::sort(sorted.begin(), sorted.end(), [](const std::string& x, const std::string& y) { return Upper(x) < Upper(y); });
    for (const std::string& s : sorted) {
        if (EqualNoCase(s, name))
            break;
        std::string sb, se;
        SplitForShortName(s, &sb, &se);
        // Siblings that fit the short form take no number, since ShortNameOf gives them no alias
        // either.
        if (!IsShortForm(s) && ShortPart(sb, 6) == b && ShortPart(se, 3) == e)
            ++n;
    }
    const std::string number = "~" + std::to_string(n);
    // The stem shrinks as the number grows, to keep the base within 8 characters: "PROGRA" with
    // "~1" fills all 8, while "~10" leaves room for "PROGR" only.
    std::string alias = b.substr(0, std::min(b.size(), 8 - number.size())) + number;
    return e.empty() ? alias : alias + "." + e;
}

void CPathDlg::SelectPath(const std::string& path)
{
    plat::WaitCursor wait;
    if (path.empty() || path[0] != '/')
        return;
    std::string p = path;
    // Trailing slashes would keep the path from matching a mount folder of the same name. The size
    // test leaves "/" itself as it is.
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    // The mounted file system that holds the path: the longest folder before it.
    QTreeWidgetItem* current = nullptr;
    size_t best = 0;
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = m_tree->topLevelItem(i);
        if (!IsDriveOrFolder(ImageOf(top)))
            continue;
        const std::string folder = NameOf(top);
        // The slash added to the folder keeps "/home" from claiming "/homework". The root's empty
        // name holds every absolute path.
        const bool holds = folder.empty() || p == folder || p.compare(0, folder.size() + 1, folder + "/") == 0;
        // The test for no current item lets the root in, whose length 0 could not beat the initial
        // best of 0. For "/home/docs" with mounts "/" and "/home", the second wins with length 5.
        if (holds && (!current || folder.size() > best)) {
            current = top;
            best = folder.size();
        }
    }
    if (!current)
        return;
    std::vector<std::string> components;
    // Starts behind the mount's folder and passes over repeated slashes, so "/home//docs" held by
    // "/home" gives the single component "docs".
    for (size_t pos = best; pos < p.size();) {
        while (pos < p.size() && p[pos] == '/')
            ++pos;
        const size_t end = std::min(p.find('/', pos), p.size());
        if (end > pos)
            components.push_back(p.substr(pos, end - pos));
        pos = end;
    }
    // The path is the mount itself, so it is selected without being listed.
    if (components.empty()) {
        m_tree->setCurrentItem(current);
        return;
    }
    const bool shortNames = ContainsTilde(p);
    for (size_t k = 0; k < components.size(); ++k) {
        const std::string& component = components[k];
        // Filled before the children are compared, as an unopened branch has none. The expansion
        // below may call ExpandItem again through the signal, which then returns early.
        ExpandItem(current);
        current->setExpanded(true);
        std::vector<std::string> siblings;
        for (int i = 0; i < current->childCount(); ++i)
            siblings.push_back(NameOf(current->child(i)));
        QTreeWidgetItem* match = nullptr;
        // An exact name first: names differ in case only on this file system.
        for (int i = 0; i < current->childCount() && !match; ++i)
            if (NameOf(current->child(i)) == component)
                match = current->child(i);
        // Runs only when no exact name was found, so "Docs" is not taken for "docs" when both
        // exist. Aliases are worked out only for a path with short names, because ShortNameOf
        // sorts a copy of all the siblings for each child asked about.
        for (int i = 0; i < current->childCount() && !match; ++i) {
            const std::string name = NameOf(current->child(i));
            std::string title;
            if (EqualNoCase(name, component) ||
                (shortNames && GetFileTitle(ShortNameOf(name, siblings), title) && EqualNoCase(title, component)))
                match = current->child(i);
        }
        if (!match)
            continue;
        if (k + 1 < components.size()) {
            current = match;
        } else {
            ExpandItem(match);
            m_tree->setCurrentItem(match);
            m_tree->scrollToItem(match);
        }
    }
}

void CPathDlg::OnNewFolder()
{
    QTreeWidgetItem* parent = m_tree->currentItem();
    if (!IsDriveOrFolder(ImageOf(parent)))
        return;
    CNewFolderDlg dlg(this);
    dlg.SetTitle(m_newFolderTitle);
    dlg.m_prompt = m_newFolderPrompt;
    dlg.SetIllegalNameMessage(m_illegalName);
    dlg.SetOKText(m_okText);
    dlg.SetCancelText(m_cancelText);
    // A runner, when set, takes the place of the modal loop and its result is treated the same
    // way.
    const int result = m_newFolderRunner ? m_newFolderRunner(dlg) : dlg.DoModal();
    if (result != plat::IDOK)
        return;
    const std::string name = dlg.m_folderName;
    std::string parentPath = GetFullPath(parent);
    // For the root the "/" is dropped first, so that the result is "/name" and not "//name".
    const std::string folder = (parentPath == "/" ? std::string() : parentPath) + "/" + name;
    std::error_code ec;
    // The name is checked again because a runner may answer IDOK without passing through the
    // dialog's OnOK. These checks come first, so a bad name never reaches the disk.
    // create_directory also returns false for a folder that already exists, which therefore ends
    // in the same message.
    if (!CNewFolderDlg::IsLegalFolderName(name) || name.empty() || !std::filesystem::create_directory(folder, ec)) {
        plat::MessageBox(this, "A folder with the specified name could not be created.", std::string(),
                         plat::MB_OK | plat::MB_ICONEXCLAMATION);
        return;
    }
    // A parent never opened lists its folders from disk first, the new one
    // among them; adding only the new one would hide its siblings.
    parent->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    ExpandItem(parent);
    QTreeWidgetItem* added = nullptr;
    // If the call above has just listed the parent, the new folder is already among its children.
    // If the parent was listed earlier, the call returned at once and the item is added here.
    for (int i = 0; i < parent->childCount() && !added; ++i)
        if (NameOf(parent->child(i)) == name)
            added = parent->child(i);
    if (!added)
        added = AddItem(parent, name, kImageFolder, name, true);
    if (!added) {
        plat::MessageBox(this, "The new folder could not be added to the tree.", std::string(),
                         plat::MB_OK | plat::MB_ICONEXCLAMATION);
        return;
    }
    parent->setExpanded(true);
    m_tree->setCurrentItem(added);
}

void CPathDlg::OnOK()
{
    m_path = GetFullPath(m_tree->currentItem());
    CStickyDlg::OnOK();
}

void CPathDlg::OnCancel()
{
    m_path = GetFullPath(m_tree->currentItem());
    CStickyDlg::OnCancel();
}

bool CPathDlg::DestroyWindow()
{
    // The path must be read before the tree is cleared, as it comes from the current item. Without
    // a window the stored path is kept, since an empty tree would replace it with an empty string.
    if (HasWindow())
        m_path = GetFullPath(m_tree->currentItem());
    // The items go before an owned cache does, since the cache's entries are looked up by them.
    m_tree->clear();
    FreeOwnedCache();
    return CStickyDlg::DestroyWindow();
}
