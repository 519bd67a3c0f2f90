#include "core/gui/PathDlg.h"

#include "DialogTestApp.h"
#include "common/TestUtil.h"
#include "platform/gui/Message.h"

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
        guitest::App();
        root = testutil::MakeTempDir("paths");
        for (const char* f : {"Data/Run/Deep", "Data/Empty", "Data/run2", "Program Files/Sub", "Program Data", "Zeta"})
            fs::create_directories(root + "/" + f);
        // The scratch folder is a mounted file system of its own here.
        mounts = root + "/mounts";
        testutil::WriteFileText(mounts, "/dev/sda1 / ext4 rw 0 0\n/dev/sdb1 " + root + " ext4 rw 0 0\n");
    }
    void Open(CPathDlg& dlg, const std::string& path)
    {
        dlg.SetMountTable(mounts);
        dlg.SetPath(path);
        ASSERT_TRUE(dlg.Create());
        plat::PumpWindowMessages(0);
    }
    std::string Selected(CPathDlg& dlg) { return dlg.GetFullPath(dlg.Tree()->currentItem()); }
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
    dlg.Tree()->setCurrentItem(data->child(1));
    EXPECT_EQ(Selected(dlg), root + "/Data/Run");
    dlg.OnOK();
    EXPECT_EQ(dlg.GetChosenFolder(), root + "/Data/Run");
    dlg.DestroyWindow();
}

TEST_F(PathDlgTest, OpensAlongTheGivenPathAndGivesItBack)
{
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
        EXPECT_EQ(dlg.GetPath(), c.selected);
        EXPECT_EQ(dlg.GetChosenFolder(), c.selected);
        dlg.DestroyWindow();
    }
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
    EXPECT_EQ(data->childCount(), 4);
    // The same name again cannot be created.
    dlg.Tree()->setCurrentItem(data);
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

TEST_F(PathDlgTest, CancelLeavesTheCallersFolderAlone)
{
    struct Chooser : CSettingsDlg {
        using CSettingsDlg::ChooseFolder;
    } owner;
    CPathDlg dlg;
    dlg.SetMountTable(mounts);
    dlg.SetPath(root + "/Data/Run");
    std::string folder = root + "/Zeta";
    QTimer::singleShot(0, [&] {
        plat::PumpWindowMessages(0);
        EXPECT_EQ(Selected(dlg), root + "/Data/Run");
        dlg.reject();
    });
    EXPECT_FALSE(owner.ChooseFolder(&dlg, &folder, false, false, false));
    EXPECT_EQ(folder, root + "/Zeta");
    EXPECT_EQ(dlg.GetPath(), root + "/Data/Run");

    dlg.SetPath(root + "/Program Data");
    QTimer::singleShot(0, [&] {
        plat::PumpWindowMessages(0);
        dlg.accept();
    });
    EXPECT_TRUE(owner.ChooseFolder(&dlg, &folder, false, false, false));
    EXPECT_EQ(folder, root + "/Program Data");
}

} // namespace
