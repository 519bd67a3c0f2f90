/*
 * Drives the folder chooser CPathDlg through its tree, buttons and item cache against a scratch
 * folder and a written mount table, so the expected rows do not depend on what the machine has
 * mounted. The fixture makes both before each test. Open hands the table and a path to a dialog,
 * creates it without a modal loop and pumps messages; the test then expands or selects items and
 * reads the path back. What the user would see is checked as shown, the wait window by an event
 * filter and the pictures by a grab of the tree. A test that uses Open also ends the dialog with
 * DestroyWindow.
 */
#include "core/gui/PathDlg.h"

#include "DialogTestApp.h"
#include "common/CheckImageProbe.h"
#include "common/TestUtil.h"
#include "core/gui/COMObjectCache.h"
#include "platform/gui/Message.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

class PathDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The application has to exist before a test makes a dialog or installs a filter on qApp.
        guitest::App();
        root = testutil::MakeTempDir("paths");
        // Later tests count on this layout: Data has three sub-folders, listed as Empty, Run,
        // run2, and the two names beginning with "Program" compete for the same short name.
        for (const char* f : {"Data/Run/Deep", "Data/Empty", "Data/run2", "Program Files/Sub", "Program Data", "Zeta"})
            fs::create_directories(root + "/" + f);
        // The scratch folder is a mounted file system of its own here.
        mounts = root + "/mounts";
        // Two mounts give two drive rows, "/" and the scratch folder; with "Network" after them
        // that makes the three top-level rows counted below. A test that needs other drives or
        // shares rewrites this file before it calls Open.
        testutil::WriteFileText(mounts, "/dev/sda1 / ext4 rw 0 0\n/dev/sdb1 " + root + " ext4 rw 0 0\n");
    }
    // The table and the path are set before Create so that the tree opens with them. A failed
    // ASSERT in here leaves only this helper, and the calling test runs on.
    void Open(CPathDlg& dlg, const std::string& path)
    {
        dlg.SetMountTable(mounts);
        dlg.SetPath(path);
        ASSERT_TRUE(dlg.Create());
        plat::PumpWindowMessages(0);
    }
    // The path comes from the dialog and not from the item's text, so a share answers with the
    // local folder it is mounted on.
    std::string Selected(CPathDlg& dlg) { return dlg.GetFullPath(dlg.Tree()->currentItem()); }
    // Without Qt::MatchRecursive findItems looks at top-level rows only, so a folder deeper down
    // is never found. A missing row gives null, which callers check before use.
    QTreeWidgetItem* TopItem(CPathDlg& dlg, const std::string& text)
    {
        auto found = dlg.Tree()->findItems(QString::fromStdString(text), Qt::MatchExactly);
        return found.empty() ? nullptr : found.front();
    }
    std::string root, mounts;
};

TEST_F(PathDlgTest, WithoutAPathNothingIsSelectedAndOKIsDisabled)
{
    CPathDlg dlg;
    Open(dlg, "");
    EXPECT_EQ(dlg.Tree()->currentItem(), nullptr);
    EXPECT_FALSE(dlg.OKButton()->isEnabled());
    EXPECT_FALSE(dlg.NewFolderButton()->isEnabled());
    ASSERT_EQ(dlg.Tree()->topLevelItemCount(), 3);
    EXPECT_EQ(dlg.Tree()->topLevelItem(0)->text(0).toStdString(), "/");
    EXPECT_EQ(dlg.Tree()->topLevelItem(2)->text(0).toStdString(), "Network");
    // "Network" opens onto nothing, loses its button and cannot be chosen.
    QTreeWidgetItem* network = dlg.Tree()->topLevelItem(2);
    dlg.ExpandItem(network);
    EXPECT_EQ(network->childCount(), 0);
    EXPECT_EQ(network->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicator);
    EXPECT_FALSE(dlg.OKButton()->isEnabled());
    dlg.DestroyWindow();
}

TEST_F(PathDlgTest, NetworkListsTheServersOfMountedSharesAndTheirShares)
{
    // An NFS source "filer:/export/data" and a CIFS source "//filer/public" name the same server,
    // so four mounts give two computers, filer with two shares and other with one. The shares are
    // mounted on folders of the scratch tree, which lets a chosen share be compared with a real
    // path. In the file a space in a mount point is written \040, as in "Program Data".
    testutil::WriteFileText(mounts, "/dev/sda1 / ext4 rw 0 0\n/dev/sdb1 " + root +
                                        " ext4 rw 0 0\nfiler:/export/data " + root +
                                        "/Data nfs rw 0 0\n//filer/public " + root +
                                        "/Zeta cifs rw 0 0\n//other/pics " + root + "/Program\\040Data cifs rw 0 0\n");
    CPathDlg dlg;
    Open(dlg, "");
    QTreeWidgetItem* network = TopItem(dlg, "Network");
    ASSERT_NE(network, nullptr);
    dlg.ExpandItem(network);
    ASSERT_EQ(network->childCount(), 2);
    QTreeWidgetItem* filer = network->child(0);
    EXPECT_EQ(filer->text(0).toStdString(), "filer");
    EXPECT_EQ(network->child(1)->text(0).toStdString(), "other");
    EXPECT_FALSE(dlg.OKButton()->isEnabled()) << "a computer cannot be chosen";

    dlg.ExpandItem(filer);
    ASSERT_EQ(filer->childCount(), 2);
    QTreeWidgetItem* data = filer->child(0);
    EXPECT_EQ(data->text(0).toStdString(), "export/data");
    EXPECT_EQ(filer->child(1)->text(0).toStdString(), "public");
    dlg.Tree()->setCurrentItem(data);
    EXPECT_TRUE(dlg.OKButton()->isEnabled());
    EXPECT_EQ(Selected(dlg), root + "/Data");
    dlg.ExpandItem(data);
    ASSERT_EQ(data->childCount(), 3);
    // Children are Empty, Run, run2, so index 1 is Run. Its path continues from the share's mount
    // point, not from the server's name.
    dlg.Tree()->setCurrentItem(data->child(1));
    EXPECT_EQ(Selected(dlg), root + "/Data/Run");
    dlg.OnOK();
    EXPECT_EQ(dlg.GetChosenFolder(), root + "/Data/Run");
    dlg.DestroyWindow();
}

// Notes each showing of the wait window: its caption and texts as shown.
class WaitWindowRecorder : public QObject {
public:
    // The dialog code makes the wait window itself, so the test has no pointer to it. A filter on
    // the application sees its events whenever it appears.
    WaitWindowRecorder() { qApp->installEventFilter(this); }
    ~WaitWindowRecorder() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (auto* wait = qobject_cast<CEnumeratingNetworkDlg*>(object);
            wait && event->type() == QEvent::Show) {
            // The record is the caption, then "|" and the text of each label that has one, then
            // "|no icon" if the picture is missing. Labels without text are skipped, so a label
            // that shows only a picture adds nothing.
            std::string texts = wait->windowTitle().toStdString();
            for (QLabel* label : wait->findChildren<QLabel*>())
                if (!label->text().isEmpty())
                    texts += "|" + label->text().toStdString();
            if (wait->IconControl()->pixmap().isNull())
                texts += "|no icon";
            shown.push_back(texts);
            // Only the address is kept. The visibility check after the search therefore relies on
            // the window object still existing once it is hidden.
            window = wait;
        }
        // False lets the event go on to its receiver; true would swallow it.
        return false;
    }
    std::vector<std::string> shown;
    CEnumeratingNetworkDlg* window = nullptr;
};

TEST_F(PathDlgTest, NetworkSearchShowsTheWaitWindowAndKeepsItsFindsInTheCallersCache)
{
    testutil::WriteFileText(mounts, "/dev/sda1 / ext4 rw 0 0\nfiler:/export/data " + root +
                                        "/Data nfs rw 0 0\n//other/pics " + root + "/Zeta cifs rw 0 0\n");
    // Declared outside the dialog's block so that the cache can be counted after the dialog is
    // gone.
    CShellItemCache appCache;
    WaitWindowRecorder waits;
    {
        CPathDlg dlg;
        dlg.SetShellItemCache(&appCache);
        Open(dlg, "");
        QTreeWidgetItem* network = TopItem(dlg, "Network");
        ASSERT_NE(network, nullptr);
        dlg.ExpandItem(network);
        EXPECT_EQ(waits.shown, std::vector<std::string>{"Brellin Zelk|Finding network items..."});
        ASSERT_NE(waits.window, nullptr);
        EXPECT_FALSE(waits.window->isVisible()) << "gone once the network is listed";
        ASSERT_EQ(network->childCount(), 2);
        EXPECT_EQ(appCache.GetCount(), 2u) << "one entry per computer found";
        dlg.ExpandItem(network->child(0));
        EXPECT_EQ(waits.shown.size(), 2u) << "a computer is searched with the wait window too";
        EXPECT_EQ(network->child(0)->childCount(), 1);
        // A computer is listed from what the search kept of it.
        appCache.Clear();
        // The mount table still lists //other/pics, yet with the cache emptied nothing is found.
        // That shows the second level is read from the cache and not from the table again. The
        // search still shows the wait window, the third time after Network and filer.
        QTreeWidgetItem* other = network->child(1);
        dlg.ExpandItem(other);
        EXPECT_EQ(other->childCount(), 0);
        EXPECT_EQ(other->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicator);
        dlg.ExpandItem(network->child(0)); // filled already: no search
        EXPECT_EQ(waits.shown.size(), 3u);
        // The cache was emptied above, so this entry makes its count 1. If ending the dialog
        // cleared the caller's cache, the count after the block would be 0.
        appCache.Add(network, new CCOMSlot{nullptr});
        dlg.DestroyWindow();
        EXPECT_EQ(dlg.GetShellItemCache(), &appCache);
    }
    EXPECT_EQ(appCache.GetCount(), 1u) << "the caller's cache outlives the dialog";

    // Without a cache of the caller's the dialog makes one and frees it when it ends.
    CPathDlg own;
    Open(own, "");
    EXPECT_NE(own.GetShellItemCache(), nullptr);
    own.DestroyWindow();
    EXPECT_EQ(own.GetShellItemCache(), nullptr);
    // A dialog can be opened again after it ended, and a caller's cache set while it is open takes
    // the place of its own.
    Open(own, "");
    own.SetShellItemCache(&appCache);
    EXPECT_EQ(own.GetShellItemCache(), &appCache);
    own.DestroyWindow();
}

TEST_F(PathDlgTest, OpensAlongTheGivenPathAndGivesItBack)
{
    // The selected path has the spelling found on disk, whatever case, short name or trailing '/'
    // was given. Short names are numbered among the siblings in order: Program Data comes before
    // Program Files, so they are PROGRA~1 and PROGRA~2.
    struct Case {
        std::string given, selected;
    } cases[] = {
        {root + "/Data/Run", root + "/Data/Run"},
        {root + "/Data/Run/", root + "/Data/Run"},
        {root + "/data/run2", root + "/Data/run2"},  // case differs
        {root + "/PROGRA~2/Sub", root + "/Program Files/Sub"},
        {root + "/progra~1", root + "/Program Data"},
        {root, root},  // the mount itself, without a trailing '/'
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        CPathDlg dlg;
        Open(dlg, c.given);
        EXPECT_EQ(Selected(dlg), c.selected);
        EXPECT_TRUE(dlg.OKButton()->isEnabled());
        dlg.OnOK();
        // After OK the path is the selected item's, no longer the text that was given: "/progra~1"
        // comes back as "/Program Data".
        EXPECT_EQ(dlg.GetPath(), c.selected);
        EXPECT_EQ(dlg.GetChosenFolder(), c.selected);
        dlg.DestroyWindow();
    }
    // "Program Files" is too long and has a space, so it is cut to PROGRA and numbered. "Programs"
    // has exactly eight characters and is only put in capitals. In "archive.tar.gz" the last dot
    // starts the extension and the other is dropped, which gives ARCHIV~1.GZ.
    EXPECT_EQ(CPathDlg::ShortNameOf("Program Files", {"Program Files", "Programs"}), "PROGRA~1");
    EXPECT_EQ(CPathDlg::ShortNameOf("Programs", {"Program Files", "Programs"}), "PROGRAMS");
    EXPECT_EQ(CPathDlg::ShortNameOf("archive.tar.gz", {}), "ARCHIV~1.GZ");
    EXPECT_EQ(CPathDlg::ShortNameOf("data", {}), "DATA");
}

TEST_F(PathDlgTest, RootAndFoldersWithoutSubFolders)
{
    CPathDlg dlg;
    Open(dlg, root + "/Data/Empty");
    QTreeWidgetItem* empty = dlg.Tree()->currentItem();
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicator);
    dlg.Tree()->setCurrentItem(dlg.Tree()->topLevelItem(0));
    EXPECT_EQ(Selected(dlg), "/");
    dlg.DestroyWindow();
    // OnOK was not called: the path follows the selection even when the window is simply
    // destroyed.
    EXPECT_EQ(dlg.GetPath(), "/");
}

TEST_F(PathDlgTest, NewFolderNamesThatLeaveTheFolderAreRefused)
{
    guitest::BoxRecorder boxes;
    CPathDlg dlg;
    Open(dlg, root + "/Data");
    for (const char* bad : {"a?b", "a/b", "..", ".", "x\\y", "c:d", "s*", "q\"t"}) {
        SCOPED_TRACE(bad);
        boxes.texts.clear();
        bool stayedOpen = false;
        // The runner stands in for the modal loop of the name dialog. It types the name, presses
        // OK, and notes whether the dialog is still visible before cancelling it, since cancelling
        // would hide it in any case.
        dlg.SetNewFolderRunner([&](CNewFolderDlg& nf) {
            nf.Create(&dlg);
            nf.show();
            nf.NameEdit()->setText(bad);
            nf.OnOK();
            stayedOpen = nf.isVisible();
            nf.OnCancel();
            return nf.GetResult();
        });
        dlg.OnNewFolder();
        EXPECT_TRUE(stayedOpen);
        EXPECT_EQ(boxes.texts, std::vector<std::string>{"The folder name contains illegal characters."});
    }
    EXPECT_FALSE(fs::exists(root + "/a"));
    EXPECT_FALSE(fs::exists(root + "/Data/a?b"));

    dlg.SetNewFolderRunner([&](CNewFolderDlg& nf) {
        nf.Create(&dlg);
        nf.NameEdit()->setText("New one");
        nf.OnOK();
        return nf.GetResult();
    });
    boxes.texts.clear();
    dlg.Tree()->setCurrentItem(dlg.Tree()->currentItem()); // Data
    dlg.OnNewFolder();
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_TRUE(fs::is_directory(root + "/Data/New one"));
    EXPECT_EQ(Selected(dlg), root + "/Data/New one");
    // Its siblings are all there, each once.
    QTreeWidgetItem* data = dlg.Tree()->currentItem()->parent();
    // Empty, New one, Run and run2: the new row joins the three that were there, without listing
    // them twice.
    EXPECT_EQ(data->childCount(), 4);
    // The same name again cannot be created.
    dlg.Tree()->setCurrentItem(data);
    // Data had to be selected again first, because the new folder became the current item and "New
    // one" would otherwise be made inside itself. The name is legal, so this time it is the
    // creation that fails, with a different message.
    dlg.OnNewFolder();
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"A folder with the specified name could not be created."});

    // <, > and | are plain file-name characters: such a folder is made.
    dlg.SetNewFolderRunner([&](CNewFolderDlg& nf) {
        nf.Create(&dlg);
        nf.NameEdit()->setText("a<b>c|d");
        nf.OnOK();
        return nf.GetResult();
    });
    boxes.texts.clear();
    dlg.Tree()->setCurrentItem(data);
    dlg.OnNewFolder();
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_TRUE(fs::is_directory(root + "/Data/a<b>c|d"));
    dlg.DestroyWindow();
}

// Each kind of item shows the picture at its place in the dialog's image list:
// 2 to 6 the drives by kind, 7 "Network", 9 a computer, 10 a folder.
TEST_F(PathDlgTest, TheTreeShowsThePicturesOfItsImageList)
{
    // One mount for each kind of drive: vfat on /media, a disk, a CIFS share, a CD and a tmpfs.
    // The share also supplies the computer under "Network", and its drive row carries the server's
    // name in brackets.
    testutil::WriteFileText(mounts,
                            "/dev/sda1 / ext4 rw 0 0\n/dev/sdb1 " + root +
                                " ext4 rw 0 0\n/dev/sdc1 /media/stick vfat rw 0 0\n"
                                "//filer/public /mnt/public cifs rw 0 0\n/dev/sr0 /mnt/cd iso9660 ro 0 0\n"
                                "ram /mnt/ram tmpfs rw 0 0\n");
    CPathDlg dlg;
    Open(dlg, "");
    // The window is made large and shown so that the rows lie inside the viewport; a row scrolled
    // out of view would not be in the grabbed picture.
    dlg.resize(700, 500);
    dlg.show();
    const CTCImageList& images = dlg.TreeImages();
    ASSERT_EQ(images.GetImageCount(), 15);
    EXPECT_EQ(images.GetImageSize(), QSize(17, 17));
    // Magenta is the transparent colour: a place no item uses is empty.
    EXPECT_EQ(images.GetImage(8).toImage().convertToFormat(QImage::Format_ARGB32).pixel(8, 8), 0u);

    QTreeWidget* tree = dlg.Tree();
    QTreeWidgetItem* network = TopItem(dlg, "Network");
    QTreeWidgetItem* scratch = TopItem(dlg, root);
    ASSERT_NE(network, nullptr);
    ASSERT_NE(scratch, nullptr);
    dlg.ExpandItem(network);
    dlg.ExpandItem(scratch);
    ASSERT_GE(network->childCount(), 1);
    ASSERT_GE(scratch->childCount(), 1);
    // ExpandItem fills in the children, but a child row has a rectangle only while its parent is
    // open in the tree.
    network->setExpanded(true);
    scratch->setExpanded(true);
    const std::pair<QTreeWidgetItem*, int> items[] = {
        {TopItem(dlg, "/media/stick"), 2},
        {TopItem(dlg, "/"), 3},
        {TopItem(dlg, "/mnt/public (filer)"), 4},
        {TopItem(dlg, "/mnt/cd"), 5},
        {TopItem(dlg, "/mnt/ram"), 6},
        {network, 7},
        {network->child(0), 9},
        {scratch->child(0), 10},
    };
    for (const auto& [item, image] : items) {
        ASSERT_NE(item, nullptr) << image;
        SCOPED_TRACE(item->text(0).toStdString());
        tree->clearSelection(); // the style tints a selected item's picture
        tree->setCurrentItem(nullptr);
        const QRect row = tree->visualItemRect(item);
        EXPECT_TRUE(testutil::ShowsImage(tree->viewport()->grab().toImage(), row, images.GetImage(image)));
    }
    dlg.DestroyWindow();
}

TEST_F(PathDlgTest, CancelLeavesTheCallersFolderAlone)
{
    // The using declaration makes ChooseFolder public here, so the test can call it directly.
    struct Chooser : CSettingsDlg {
        using CSettingsDlg::ChooseFolder;
    } owner;
    CPathDlg dlg;
    dlg.SetMountTable(mounts);
    dlg.SetPath(root + "/Data/Run");
    std::string folder = root + "/Zeta";
    // ChooseFolder returns only when the dialog ends, so what happens inside it is queued
    // beforehand and runs from its event loop. The pump comes first so that the selection is in
    // place when it is checked.
    QTimer::singleShot(0, [&] {
        plat::PumpWindowMessages(0);
        EXPECT_EQ(Selected(dlg), root + "/Data/Run");
        dlg.reject();
    });
    EXPECT_FALSE(owner.ChooseFolder(&dlg, &folder, false, false, false));
    EXPECT_EQ(folder, root + "/Zeta");
    EXPECT_EQ(dlg.GetPath(), root + "/Data/Run");

    // The same dialog is run a second time. Accepting writes the selected folder to the caller's
    // string, which the cancelled run left at Zeta.
    dlg.SetPath(root + "/Program Data");
    QTimer::singleShot(0, [&] {
        plat::PumpWindowMessages(0);
        dlg.accept();
    });
    EXPECT_TRUE(owner.ChooseFolder(&dlg, &folder, false, false, false));
    EXPECT_EQ(folder, root + "/Program Data");
}

} // namespace
