/*
 * Tests the base class of settings pages: checking and correcting typed numbers, ports and
 * addresses, mode flags, notifying an owner, cutting check images out of bitmaps, and choosing a
 * folder. A fixture creates and shows one page, because validation does nothing without a shown
 * window. Message boxes go to a recorder that keeps their texts and gives a preset answer, so
 * tests can check warnings and answer questions without a user.
 */
#include "common/TestUtil.h"
#include "core/gui/SettingsDlg.h"
#include "core_gui/DialogTestApp.h"
#include "platform/gui/Message.h"

#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

// The overrides count calls and do not pass them on. The spin box range of 2 to 20 supplies the
// limits for the spin edit test.
class PageDlg : public CSettingsDlg {
public:
    PageDlg()
    {
        auto* l = new QVBoxLayout(this);
        l->addWidget(edit = new QLineEdit);
        l->addWidget(spin = new QSpinBox);
        spin->setRange(2, 20);
    }
    void UpdateControlStates() override { ++stateUpdates; }
    void InitControls() override { ++inits; }
    QLineEdit* edit;
    QSpinBox* spin;
    int stateUpdates = 0;
    int inits = 0;
};

class DialogSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        guitest::App();
        dlg = std::make_unique<PageDlg>();
        ASSERT_TRUE(dlg->Create());
        dlg->show();
    }
    std::unique_ptr<PageDlg> dlg;
    guitest::BoxRecorder boxes;
};

TEST_F(DialogSettingsTest, IntegerTextIsClampedWarnedAndRewritten)
{
    // Text that is no number gives the minimum, and trailing letters make an entry fail even
    // though its digits are read: 12x becomes 12, then 10. When minimum and maximum are equal,
    // only the lower limit counts: with 5 and 5, 1000 passes and 4 is raised to 5.
    struct Case {
        const char* text;
        int min, max;
        bool ok;
        const char* rewritten;
        int value;
    } cases[] = {
        {"abc", 1, 10, false, "1", 1},      {"7", 1, 10, true, "7", 7}, {" 12x", 1, 10, false, "10", 10},
        {"1000", 5, 5, true, "1000", 1000}, {"4", 5, 5, false, "5", 5}, {"-3", -5, 0, true, "-3", -3},
    };
    for (const Case& c : cases) {
        boxes.texts.clear();
        std::string text = c.text;
        // A marker that no case expects, so a value left unwritten would show.
        int value = -99;
        dlg->edit->setText(c.text);
        // False means that the entry was corrected, not that there is no result: the string, the
        // edit field and the value all hold the corrected number afterwards.
        EXPECT_EQ(dlg->ValidateIntText(&text, c.min, c.max, "Enter a value from %d to %d.", "%d", &value,
                                       dlg->edit),
                  c.ok)
            << c.text;
        EXPECT_EQ(text, c.rewritten) << c.text;
        EXPECT_EQ(dlg->edit->text().toStdString(), c.rewritten);
        EXPECT_EQ(value, c.value) << c.text;
        if (c.ok) {
            EXPECT_TRUE(boxes.texts.empty()) << c.text;
        } else {
            ASSERT_EQ(boxes.texts.size(), 1u) << c.text;
            EXPECT_EQ(boxes.texts[0],
                      "Enter a value from " + std::to_string(c.min) + " to " + std::to_string(c.max) + ".");
            // After a warning the whole text is selected, so the user can type over it.
            EXPECT_TRUE(dlg->edit->hasSelectedText() && dlg->edit->selectedText() == dlg->edit->text());
        }
    }
    // An empty warning clamps silently.
    boxes.texts.clear();
    std::string text = "50";
    // The value and the edit field are optional and may be null.
    EXPECT_FALSE(dlg->ValidateIntText(&text, 1, 10, "", "%d", nullptr, nullptr));
    EXPECT_EQ(text, "10");
    EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(DialogSettingsTest, DoubleTextAndSpinEdit)
{
    std::string text = "3.7";
    double value = 0;
    // The limits go into the warning with its own format and the corrected number into the text
    // with the other, so 3.7 becomes 2.00 while the message says 0.0 to 2.0.
    EXPECT_FALSE(dlg->ValidateDoubleText(&text, 0.0, 2.0, "%.1f to %.1f", "%.2f", &value, nullptr));
    EXPECT_EQ(text, "2.00");
    EXPECT_DOUBLE_EQ(value, 2.0);
    EXPECT_EQ(boxes.texts.back(), "0.0 to 2.0");
    text = "1.25";
    EXPECT_TRUE(dlg->ValidateDoubleText(&text, 0.0, 2.0, "", "%.1f", &value, nullptr));
    // The value keeps both decimals, although the text format has just one.
    EXPECT_DOUBLE_EQ(value, 1.25);

    dlg->edit->setText("25");
    int spinValue = 0;
    // The limits come from the spin box, so 25 is cut to its maximum of 20.
    EXPECT_FALSE(dlg->ValidateSpinEdit(dlg->edit, dlg->spin, "", "%d", &spinValue));
    EXPECT_EQ(spinValue, 20);
    EXPECT_EQ(dlg->edit->text().toStdString(), "20");
}

TEST_F(DialogSettingsTest, PortsStopShortOf65535)
{
    // The range is 1 to 65534: 65535 is lowered by one and 0 is raised to 1.
    struct Case {
        const char* text;
        bool ok;
        int value;
    } cases[] = {{"65535", false, 65534}, {"0", false, 1}, {"65534", true, 65534}, {"25", true, 25}};
    for (const Case& c : cases) {
        std::string text = c.text;
        int value = 0;
        EXPECT_EQ(dlg->ValidatePort(&text, "Port %d to %d", &value, nullptr), c.ok) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
    // The last warning belongs to the entry 0, since the two cases after it pass.
    EXPECT_EQ(boxes.texts.back(), "Port 1 to 65534");
}

TEST_F(DialogSettingsTest, IpAddressesAreCheckedAndNormalised)
{
    struct Case {
        const char* text;
        bool multicast;
        bool ok;
        const char* rewritten;
    } cases[] = {
        {"0.1.2.3", false, false, "0.1.2.3"},     {"10.0.0.255", false, false, "10.0.0.255"},
        {"192.168.1", false, false, "192.168.1"}, {"192.168.001.010", false, true, "192.168.1.10"},
        {" 10. 0.0.1", false, true, "10.0.0.1"},  {"239.255.255.255", true, true, "239.255.255.255"},
        {"240.0.0.1", true, false, "240.0.0.1"},  {"224.0.0.0", true, true, "224.0.0.0"},
    };
    for (const Case& c : cases) {
        boxes.texts.clear();
        std::string text = c.text;
        dlg->edit->setText(c.text);
        EXPECT_EQ(dlg->ValidateIPAddress(&text, c.multicast, "Bad address", dlg->edit), c.ok) << c.text;
        EXPECT_EQ(text, c.rewritten) << c.text;
        EXPECT_EQ(dlg->edit->text().toStdString(), c.rewritten) << c.text;
        EXPECT_EQ(boxes.texts.size(), c.ok ? 0u : 1u) << c.text;
    }
}

TEST_F(DialogSettingsTest, NothingIsValidatedWithoutAShownWindow)
{
    // This page has no window, so the call returns false and touches neither text nor value, and
    // shows no warning.
    PageDlg hidden;
    std::string text = "abc";
    int value = 5;
    EXPECT_FALSE(hidden.ValidateIntText(&text, 1, 10, "w", "%d", &value, nullptr));
    EXPECT_EQ(text, "abc");
    EXPECT_EQ(value, 5);
    // A null text is refused without a message even on the shown page.
    EXPECT_FALSE(dlg->ValidateIntText(nullptr, 1, 10, "w", "%d", &value, nullptr));
    EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(DialogSettingsTest, ModeFlagsRefreshOnlyAnExistingWindowAndOwnerIsNotified)
{
    PageDlg fresh;
    fresh.SetModeA(true);
    fresh.SetModeB(true);
    // Flags set before the window exists are stored without a refresh. Create then makes one for
    // both, and each later change makes its own.
    EXPECT_EQ(fresh.stateUpdates, 0);
    ASSERT_TRUE(fresh.Create());
    EXPECT_EQ(fresh.inits, 1);
    EXPECT_EQ(fresh.stateUpdates, 1);
    fresh.SetModeA(false);
    EXPECT_EQ(fresh.stateUpdates, 2);
    EXPECT_TRUE(fresh.GetModeB());

    // A plain widget that also receives messages. It registers itself under its own address and
    // records what comes in, and its destructor takes the registration back.
    struct Owner : QWidget, plat::MessageTarget {
        Owner() { plat::RegisterWindow(this, this); }
        ~Owner() override { plat::UnregisterWindow(this); }
        plat::LRESULT WindowProc(uint32_t m, plat::WPARAM w, plat::LPARAM l) override
        {
            got.push_back({m, w, l});
            return 0;
        }
        struct M {
            uint32_t m;
            plat::WPARAM w;
            plat::LPARAM l;
        };
        std::vector<M> got;
    } owner;
    fresh.NotifyOwner(); // not visible yet: nothing
    dlg->NotifyOwner();  // no notify window: nothing
    dlg->SetNotifyWindow(&owner);
    dlg->NotifyOwner();
    // Messages are pumped before the check so that a queued one has arrived; a count of one also
    // shows that the two earlier calls sent nothing.
    plat::PumpWindowMessages(0);
    ASSERT_EQ(owner.got.size(), 1u);
    EXPECT_EQ(owner.got[0].m, 1324u);
    EXPECT_EQ(owner.got[0].w, 0u);
    // The cast to QWidget comes first because the message carries the address of that base, which
    // can differ from the address of the whole object.
    EXPECT_EQ(owner.got[0].l, reinterpret_cast<plat::LPARAM>(static_cast<QWidget*>(dlg.get())));
}

TEST_F(DialogSettingsTest, FolderDefaultsToTheTemporaryFolder)
{
    PageDlg d;
    EXPECT_FALSE(d.GetFolder().empty());
    const std::string temp = d.GetFolder();
    d.SetFolder("/data/x");
    // An empty folder is ignored and the one set before stays.
    d.SetFolder("");
    EXPECT_EQ(d.GetFolder(), "/data/x");
    // The default ends in a slash, while a folder set by the caller is returned as given.
    EXPECT_EQ(temp.back(), '/');
}

TEST_F(DialogSettingsTest, CheckImagesAreCutFromBitmapsWithMagentaTransparent)
{
    // Check images are 15 by 14 pixels, so a width of 45 gives three. Strip images are 7 wide, and
    // 21 gives three as well.
    QImage checks(45, 14, QImage::Format_RGB32);
    checks.fill(QColor(255, 0, 255));
    // Column 16 falls into the second image, which starts at column 15, so the pixel turns up
    // there at (1, 1). The magenta around it becomes transparent.
    checks.setPixel(16, 1, qRgb(0, 0, 0));
    QImage strip(21, 9, QImage::Format_RGB32);
    strip.fill(Qt::white);
    std::vector<QPixmap> images, stripImages;
    ASSERT_TRUE(CSettingsDlg::CreateCheckImageLists(checks, &images, strip, &stripImages));
    ASSERT_EQ(images.size(), 3u);
    EXPECT_EQ(images[0].size(), QSize(15, 14));
    EXPECT_EQ(qAlpha(images[1].toImage().pixel(0, 0)), 0);
    EXPECT_EQ(images[1].toImage().pixel(1, 1), qRgb(0, 0, 0));
    ASSERT_EQ(stripImages.size(), 3u);
    EXPECT_EQ(stripImages[2].size(), QSize(7, 9));
    // Either pair may be left out by passing a null list. A list that is asked for without a
    // bitmap to fill it is a failure.
    EXPECT_TRUE(CSettingsDlg::CreateCheckImageLists(QImage(), nullptr, strip, &stripImages));
    EXPECT_FALSE(CSettingsDlg::CreateCheckImageLists(QImage(), &images, QImage(), nullptr));
}

// Bitmaps are the program's Qt resources; Qt's own style pictures stand in here.
TEST_F(DialogSettingsTest, BitmapResourcesLoadAndGiveTheirCheckImages)
{
    const std::string apply16 = ":/qt-project.org/styles/commonstyle/images/standardbutton-apply-16.png";
    const std::string apply32 = ":/qt-project.org/styles/commonstyle/images/standardbutton-apply-32.png";
    QImage bitmap(3, 3, QImage::Format_RGB32);
    bitmap.fill(Qt::red);
    // A path outside the resources is refused just like a missing one, even if such a file exists
    // on disk.
    for (const std::string& missing :
         {std::string(":/no/such/bitmap.png"), std::string("/etc/hostname"), std::string()})
        EXPECT_FALSE(CSettingsDlg::LoadBitmap(missing, &bitmap)) << missing;
    EXPECT_EQ(bitmap.size(), QSize(3, 3)) << "left as it was";
    const QImage small(QString::fromStdString(apply16)), large(QString::fromStdString(apply32));
    ASSERT_FALSE(small.isNull() || large.isNull()) << "Qt's style pictures are compiled into Qt Widgets";
    ASSERT_TRUE(CSettingsDlg::LoadBitmap(apply16, &bitmap));
    EXPECT_EQ(bitmap, small);

    std::vector<QPixmap> images, stripImages;
    ASSERT_TRUE(CSettingsDlg::CreateCheckImageLists(apply32, &images, apply16, &stripImages));
    // Whole images only: a width of 32 gives 32 / 15 = 2, and the columns left over are dropped.
    // Check images are cut to a height of 14, while strip images keep the full height of their
    // bitmap.
    ASSERT_EQ(images.size(), size_t(large.width() / 15));
    EXPECT_EQ(images[0].size(), QSize(15, 14));
    ASSERT_EQ(stripImages.size(), size_t(small.width() / 7));
    EXPECT_EQ(stripImages[0].size(), QSize(7, small.height()));
    EXPECT_FALSE(
        CSettingsDlg::CreateCheckImageLists(":/no/such/bitmap.png", &images, std::string(), nullptr));
}

// Replaces the folder picker: it returns at once with the preset answer, so a test plays the user
// by setting the two fields.
class FakeFolderDialog : public IFolderSelection {
public:
    int answer = plat::IDOK;
    std::string chosen;
    int RunModal() override { return answer; }
    std::string GetChosenFolder() const override { return chosen; }
};

TEST_F(DialogSettingsTest, ChooseFolderRefusesSystemFoldersAndAsksBeforeUsingFullOnes)
{
    const std::string scratch = testutil::MakeTempDir("choose");
    const std::string profiles = scratch + "/home";
    // The parent of HOME counts as the profiles folder, so HOME is set two levels below the
    // scratch folder and the test controls both.
    const std::string home = profiles + "/user";
    std::filesystem::create_directories(home + "/data");
    const char* oldHome = std::getenv("HOME");
    // Copied because setenv may invalidate the pointer that getenv returned.
    const std::string savedHome = oldHome ? oldHome : "";
    setenv("HOME", home.c_str(), 1);

    FakeFolderDialog fd;
    std::string folder = "/previous";
    // Covers system folders, the root, the home folder, which gets the same message as the root,
    // program folders and the profiles folder. The entry /ETC shows that case is ignored. A
    // refusal leaves the caller's folder alone.
    struct Refusal {
        std::string chosen;
        std::string message;
    } refusals[] = {
        {"/usr/share", "You cannot select the Windows folder nor any of its sub-folders for this path."},
        {"/ETC", "You cannot select the Windows folder nor any of its sub-folders for this path."},
        {"/", "You cannot select the root of the drive on which Windows is installed for this path."},
        {home, "You cannot select the root of the drive on which Windows is installed for this path."},
        {"/opt/zelk", "You cannot select the programs folder nor any of its sub-folders for this path."},
        {profiles, "You cannot select the user profiles folder for this path."},
    };
    for (const auto& r : refusals) {
        boxes.texts.clear();
        fd.chosen = r.chosen;
        EXPECT_FALSE(dlg->ChooseFolder(&fd, &folder, true, true, false)) << r.chosen;
        ASSERT_EQ(boxes.texts.size(), 1u) << r.chosen;
        EXPECT_EQ(boxes.texts[0], r.message);
        EXPECT_EQ(folder, "/previous");
    }

    // Inside the profiles folder, empty: accepted without a question.
    boxes.texts.clear();
    fd.chosen = home + "/data";
    // The home folder itself is refused, but a folder inside it is fine, although it also lies
    // below the profiles folder.
    EXPECT_TRUE(dlg->ChooseFolder(&fd, &folder, true, true, false));
    EXPECT_EQ(folder, home + "/data");
    EXPECT_TRUE(boxes.texts.empty());

    // Holding a file: the question, and No keeps the old folder.
    testutil::WriteFileText(home + "/data/old.qim", "x");
    folder = "/previous";
    boxes.answer = plat::IDNO;
    EXPECT_FALSE(dlg->ChooseFolder(&fd, &folder, true, true, false));
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0],
              "Files currently exist in \"" + home +
                  "/data\". These files and the contents of any sub-folders may be deleted.\n\n"
                  "Are you sure you want to use this folder?");
    EXPECT_EQ(folder, "/previous");
    boxes.answer = plat::IDYES;
    boxes.texts.clear();
    // The second flag alone is enough to bring up the question, and the last argument selects the
    // wording that also speaks of overwriting.
    EXPECT_TRUE(dlg->ChooseFolder(&fd, &folder, false, true, true));
    EXPECT_NE(boxes.texts[0].find("may be deleted or overwritten."), std::string::npos);
    EXPECT_EQ(folder, home + "/data");

    // Without either flag anything goes; Cancel changes nothing.
    fd.chosen = "/usr";
    boxes.texts.clear();
    EXPECT_TRUE(dlg->ChooseFolder(&fd, &folder, false, false, true));
    EXPECT_EQ(folder, "/usr");
    fd.answer = plat::IDCANCEL;
    EXPECT_FALSE(dlg->ChooseFolder(&fd, &folder, true, true, false));
    EXPECT_FALSE(dlg->ChooseFolder(nullptr, &folder, true, true, false));
    // Neither the unchecked choice of /usr, nor Cancel, nor a null picker shows a message.
    EXPECT_TRUE(boxes.texts.empty());
    setenv("HOME", savedHome.c_str(), 1);
}

} // namespace
