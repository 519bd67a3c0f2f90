/*
 * Checks where dialogs that remember their placement open, and what they store, against made-up
 * monitors instead of the real screen. A test seeds registry values with Put, or leaves them out,
 * and builds a TestDlg; Create runs InitControls, which hands over the key and switches, and
 * places the window. What later moves and resizes store is read back with Get and Has.
 */
#include "core/Registry.h"
#include "core/gui/StickyDlg.h"
#include "core_gui/DialogTestApp.h"

#include <QVBoxLayout>
#include <QWidget>
#include <climits>
#include <gtest/gtest.h>

// Apart from the names of the other test files compiled with this one as a unit.
namespace {
namespace sticky_test {

namespace {

// The first rectangle is the whole screen, the second the work area: kLeft loses 40 rows at the
// bottom, kRight none. Right and bottom edges are exclusive, so kRight begins at kLeft's 1920.
const plat::MonitorInfo kLeft{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}};
const plat::MonitorInfo kRight{{1920, 0, 3840, 1080}, {1920, 0, 3840, 1080}};

class TestDlg : public CStickyDlg {
public:
    TestDlg(const std::string& name, bool remember, bool resizable, QWidget* parent = nullptr)
        : CStickyDlg(0, parent), m_name(name), m_rememberOn(remember), m_resizableOn(resizable)
    {
        // The design size: what a fixed-size dialog keeps, the least a resizable one may shrink
        // to, and the base of the reported deltas.
        resize(300, 200);
    }
    // Create calls this, so fixedHeight has to be set before Create. The key and switches go in
    // before the base class does its part. SetFixedHeight takes an on/off flag, unlike Qt's
    // setFixedHeight, which takes pixels.
    void InitControls() override
    {
        SetStickyKey(plat::HKEY_CURRENT_USER, std::string(kStickyThingsKey) + "\\" + m_name);
        SetRemember(m_rememberOn);
        SetResizable(m_resizableOn);
        SetFixedHeight(fixedHeight);
        CStickyDlg::InitControls();
    }
    void OnSizeDelta(int dx, int dy) override { deltas.push_back({dx, dy}); }
    std::string m_name;
    bool m_rememberOn, m_resizableOn;
    bool fixedHeight = false;
    std::vector<std::pair<int, int>> deltas;
};

// Must build the same path as InitControls, or Put would seed a key that the dialog does not read.
std::string Key(const std::string& name)
{
    return std::string(kStickyThingsKey) + "\\" + name;
}

// Negative coordinates are stored as their unsigned 32-bit pattern, -5000 as 4294962296, and Get
// turns them back.
void Put(const std::string& name, const char* value, int v)
{
    const uint32_t u = static_cast<uint32_t>(v);
    WriteRegistryDword(plat::HKEY_CURRENT_USER, Key(name), value, &u);
}

// Opens without creating, so that asking leaves no key behind; a missing key counts as a missing
// value.
bool Has(const std::string& name, const char* value)
{
    plat::HKEY key = nullptr;
    if (OpenRegistryKey(plat::HKEY_CURRENT_USER, Key(name), &key, nullptr, false) != plat::ERROR_SUCCESS)
        return false;
    const bool has = RegistryValueExists(&key, value);
    plat::RegCloseKey(key);
    return has;
}

int Get(const std::string& name, const char* value)
{
    uint32_t u = 0;
    // The default for a missing value is 0xDEADBEEF, negative as an int, since 0 could pass for a
    // real coordinate.
    ReadRegistryDword(plat::HKEY_CURRENT_USER, Key(name), value, &u, 0xDEADBEEF);
    return static_cast<int>(u);
}

class StickyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        guitest::App();
        plat::SetMonitorsForTesting({kLeft});
    }
    void TearDown() override { plat::SetMonitorsForTesting({}); }
};

TEST_F(StickyTest, FirstOpeningCentresOnParentThenOnTheMonitorOfTheTopLeftCorner)
{
    plat::SetMonitorsForTesting({kLeft, kRight});
    QWidget parent;
    // The parent's centre is (1900, 300), so a dialog centred on it would run from x 1750 to 2050,
    // across the border at 1920. Its corner lies on the left monitor, so it is centred in that
    // work area: (1920 - 300) / 2 = 810 and (1040 - 200) / 2 = 420.
    parent.setGeometry(1700, 100, 400, 400);
    parent.show();
    TestDlg dlg("First", true, false, &parent);
    ASSERT_TRUE(dlg.Create());
    // Centred on the parent it would straddle the two monitors.
    EXPECT_EQ(plat::GetWindowRect(&dlg), (plat::WinRect{810, 420, 1110, 620}));

    QWidget parent2;
    parent2.setGeometry(200, 100, 400, 400);
    parent2.show();
    TestDlg dlg2("First2", true, false, &parent2);
    ASSERT_TRUE(dlg2.Create());
    EXPECT_EQ(plat::GetWindowRect(&dlg2), (plat::WinRect{250, 200, 550, 400}));
}

TEST_F(StickyTest, LaidOutDialogIsCentredWithTheSizeItWillShowWith)
{
    class Laid : public CStickyDlg {
    public:
        Laid()
        {
            auto* l = new QVBoxLayout(this);
            auto* w = new QWidget;
            w->setFixedSize(200, 100);
            l->setContentsMargins(0, 0, 0, 0);
            l->addWidget(w);
        }
    } dlg;
    // The dialog was never resized, so Create must work out the layout's 200 x 100 before
    // centring: (1920 - 200) / 2 = 860 and (1040 - 100) / 2 = 470.
    ASSERT_TRUE(dlg.Create());
    EXPECT_EQ(plat::GetWindowRect(&dlg), (plat::WinRect{860, 470, 1060, 570}));
    dlg.show();
    EXPECT_EQ(plat::GetWindowRect(&dlg), (plat::WinRect{860, 470, 1060, 570}));
}

TEST_F(StickyTest, FixedSizeDialogKeepsItsSizeAndStoresOnlyLeftAndTop)
{
    Put("Fixed", "Left", 100);
    Put("Fixed", "Top", 50);
    Put("Fixed", "Right", 900);
    Put("Fixed", "Bottom", 900);
    TestDlg dlg("Fixed", true, false);
    ASSERT_TRUE(dlg.Create());
    EXPECT_EQ(plat::GetWindowRect(&dlg), (plat::WinRect{100, 50, 400, 250}));
    dlg.show();
    plat::SetWindowRect(&dlg, {120, 60, 0, 0}, false);
    EXPECT_EQ(Get("Fixed", "Left"), 120);
    EXPECT_EQ(Get("Fixed", "Top"), 60);
    EXPECT_EQ(Get("Fixed", "Right"), 900) << "not written for a fixed-size dialog";
    EXPECT_FALSE(Has("Fixed", "Show command"));
}

TEST_F(StickyTest, StoredRectanglesAreRepairedAndBroughtBackOnScreen)
{
    // Edges in the wrong order are exchanged, sizes beyond the work area cut, and the rest only
    // shifted. FarRight is 400 wide, so it starts at 1920 - 400 = 1520; Below is 300 high and
    // starts at 1040 - 300 = 740.
    struct Case {
        const char* name;
        int l, t, r, b;
        plat::WinRect expected;
    } cases[] = {
        {"Swapped", 500, 400, 100, 100, {100, 100, 500, 400}},
        {"FarRight", 3000, 100, 3400, 400, {1520, 100, 1920, 400}},
        {"FarLeft", -5000, 100, -4600, 400, {0, 100, 400, 400}},
        // Wholly on the work area, above the 40-pixel panel at the bottom of the screen.
        {"Below", 100, 5000, 500, 5300, {100, 740, 500, 1040}},
        {"Overlapping", 1800, 100, 2200, 400, {1520, 100, 1920, 400}},
        {"PartlyBelow", 300, 900, 700, 1200, {300, 740, 700, 1040}},
        // A size remembered on a larger screen takes no more than the work area.
        {"Taller", 100, 300, 500, 1500, {100, 0, 500, 1040}},
        {"Larger", -200, 50, 2400, 1300, {0, 0, 1920, 1040}},
    };
    for (const auto& c : cases) {
        Put(c.name, "Left", c.l);
        Put(c.name, "Top", c.t);
        Put(c.name, "Right", c.r);
        Put(c.name, "Bottom", c.b);
        // Resizable, or the stored right and bottom would not count. Every case is at least 300 x
        // 200, so the minimum size never alters an expected rectangle.
        TestDlg dlg(c.name, true, true);
        ASSERT_TRUE(dlg.Create());
        EXPECT_EQ(plat::GetWindowRect(&dlg), c.expected) << c.name;
    }
    // Two monitors: the left one 1920 x 1080 with a 40-pixel panel, a smaller
    // one of 1366 x 768 to its right.
    const plat::MonitorInfo small{{1920, 0, 3286, 768}, {1920, 0, 3286, 768}};
    plat::SetMonitorsForTesting({kLeft, small});
    // Worked for TooLarge: its centre (2550, 650) is on the smaller monitor, its width 1500 is cut
    // to 1366 from x 1920, and its height 700 fits, so the top becomes 768 - 700 = 68.
    const Case acrossMonitors[] = {
        // Held by the two work areas together: left whole, wider than either monitor too.
        {"Across", 1500, 100, 2500, 700, {1500, 100, 2500, 700}},
        {"AcrossWide", 100, 50, 3200, 760, {100, 50, 3200, 760}},
        // Its centre on the smaller monitor, partly below it: moved up onto it.
        {"BelowSmaller", 2000, 400, 2600, 1000, {2000, 168, 2600, 768}},
        // Its centre on the smaller monitor, partly right of and below it: moved left and up.
        {"RightOfSmaller", 3000, 600, 3400, 900, {2886, 468, 3286, 768}},
        // Its centre on the smaller monitor, wider than it and partly below it: cut to its
        // width and moved up onto it.
        {"TooLarge", 1800, 300, 3300, 1000, {1920, 68, 3286, 768}},
    };
    for (const auto& c : acrossMonitors) {
        Put(c.name, "Left", c.l);
        Put(c.name, "Top", c.t);
        Put(c.name, "Right", c.r);
        Put(c.name, "Bottom", c.b);
        TestDlg dlg(c.name, true, true);
        ASSERT_TRUE(dlg.Create());
        EXPECT_EQ(plat::GetWindowRect(&dlg), c.expected) << c.name;
    }
    // A dialog of fixed size keeps its size and is moved onto the monitor all the same.
    Put("FixedBelowSmaller", "Left", 2000);
    Put("FixedBelowSmaller", "Top", 700);
    TestDlg fixed("FixedBelowSmaller", true, false);
    ASSERT_TRUE(fixed.Create());
    EXPECT_EQ(plat::GetWindowRect(&fixed), (plat::WinRect{2000, 568, 2300, 768}));
    plat::SetMonitorsForTesting({kLeft});

    // The reading default never counts as a stored edge.
    Put("Unset", "Left", INT_MIN);
    // Top alone is usable, but a position needs both edges, so the whole of it is dropped.
    Put("Unset", "Top", 10);
    TestDlg dlg("Unset", true, false);
    ASSERT_TRUE(dlg.Create());
    EXPECT_EQ(plat::GetWindowRect(&dlg), (plat::WinRect{810, 420, 1110, 620})) << "centred instead";
}

TEST_F(StickyTest, GrowingAResizableDialogReportsTheDeltaAndStoresTheNewSize)
{
    TestDlg dlg("Grow", true, true);
    ASSERT_TRUE(dlg.Create());
    dlg.show();
    const plat::WinRect before = plat::GetWindowRect(&dlg);
    dlg.resize(340, 200);
    ASSERT_EQ(dlg.deltas.size(), 1u);
    EXPECT_EQ(dlg.deltas[0], std::make_pair(40, 0));
    EXPECT_EQ(Get("Grow", "Right"), before.right + 40);
    EXPECT_EQ(Get("Grow", "Bottom"), before.bottom);

    // Restoring that size lays the controls out through the same delta, without saving.
    TestDlg again("Grow", true, true);
    ASSERT_TRUE(again.Create());
    EXPECT_EQ(plat::GetWindowRect(&again).Width(), 340);
    ASSERT_EQ(again.deltas.size(), 1u);
    EXPECT_EQ(again.deltas[0], std::make_pair(40, 0));

    // Never smaller than designed; with fixed height the height is fixed.
    EXPECT_EQ(dlg.minimumSize(), QSize(300, 200));
    TestDlg fixedH("FixedH", true, true);
    fixedH.fixedHeight = true;
    ASSERT_TRUE(fixedH.Create());
    EXPECT_EQ(fixedH.maximumHeight(), 200);
    // Only the width can follow this: Qt limits a resize to the maximum size, whose height is 200.
    fixedH.resize(400, 500);
    EXPECT_EQ(fixedH.height(), 200);
}

TEST_F(StickyTest, MemoryOffDeletesPlacementButKeepsSettings)
{
    for (const char* v : {"Left", "Top", "Right", "Bottom", "Show command"})
        Put("Off", v, 100);
    Put("Off", "Palette", 7);
    TestDlg dlg("Off", false, true);
    ASSERT_TRUE(dlg.Create());
    for (const char* v : {"Left", "Top", "Right", "Bottom", "Show command"})
        EXPECT_FALSE(Has("Off", v)) << v;
    EXPECT_EQ(Get("Off", "Palette"), 7);
    // The seeded 100s were not used before they were deleted, or the dialog would not be centred.
    EXPECT_EQ(plat::GetWindowRect(&dlg), (plat::WinRect{810, 420, 1110, 620}));
    dlg.show();
    dlg.move(10, 10);
    dlg.hide();
    EXPECT_FALSE(Has("Off", "Left")) << "nothing is saved while the memory is off";
}

TEST_F(StickyTest, DeleteAllStoredClearsEveryDialogButNotTheSwitchesOrSettings)
{
    const uint32_t one = 1;
    WriteRegistryDword(plat::HKEY_CURRENT_USER, kStickyThingsKey, "Floating windows", &one);
    // Written to the parent key itself, where a placement value must go too, while the switch
    // beside it stays.
    WriteRegistryDword(plat::HKEY_CURRENT_USER, kStickyThingsKey, "Left", &one);
    for (const char* d : {"Enhance", "Print"}) {
        Put(d, "Left", 5);
        Put(d, "Top", 5);
        Put(d, "Show command", 3);
        Put(d, "Gamma", 2);
    }
    CStickyPlacement p;
    p.SetKey(plat::HKEY_CURRENT_USER, kStickyThingsKey);
    EXPECT_TRUE(p.DeleteAllStored());
    EXPECT_EQ(p.GetKeyPath(), kStickyThingsKey);
    plat::HKEY key = nullptr;
    ASSERT_EQ(OpenRegistryKey(plat::HKEY_CURRENT_USER, kStickyThingsKey, &key, nullptr, false),
              plat::ERROR_SUCCESS);
    EXPECT_TRUE(RegistryValueExists(&key, "Floating windows"));
    EXPECT_FALSE(RegistryValueExists(&key, "Left"));
    plat::RegCloseKey(key);
    for (const char* d : {"Enhance", "Print"}) {
        EXPECT_FALSE(Has(d, "Left"));
        EXPECT_FALSE(Has(d, "Show command"));
        EXPECT_EQ(Get(d, "Gamma"), 2);
    }
    CStickyPlacement missing;
    missing.SetKey(plat::HKEY_CURRENT_USER, Key("Never created"));
    EXPECT_FALSE(missing.DeleteStored());
}

TEST_F(StickyTest, ShowCommandIsRememberedOnlyWithItsOption)
{
    TestDlg dlg("Maxi", true, true);
    // Set before Create, so that the option is on when the stored placement is read. Without it no
    // show command is written, as the fixed-size test checks.
    dlg.Placement().SetShowCommand(true);
    ASSERT_TRUE(dlg.Create());
    dlg.show();
    dlg.move(30, 40);
    EXPECT_EQ(Get("Maxi", "Show command"), 1);
    // The open dialog stored 1 for its normal state; 3 stands for maximized, which the second
    // dialog must already be after Create, before it is shown.
    Put("Maxi", "Show command", 3);
    TestDlg again("Maxi", true, true);
    again.Placement().SetShowCommand(true);
    ASSERT_TRUE(again.Create());
    EXPECT_TRUE(again.windowState() & Qt::WindowMaximized);
}

} // namespace

}  // namespace sticky_test
}  // namespace
