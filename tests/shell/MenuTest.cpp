// The main frame's menu tree, tool bar and prompts as the program shows them.
#include "ShellTestApp.h"
#include "common/TestUtil.h"
#include "shell/MainFrame.h"
#include "shell/FrameCommands.h"
#include "shell/MainMenu.h"
#include "shell/OstrelApp.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>
#include <QToolButton>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <stdexcept>

namespace {

// Writes one line per action, indented two spaces per level, and calls itself for submenus. A
// submenu prints its title alone, while a plain command also prints the id kept in the action's
// data. An action without a number there would show as (0), since toInt gives 0 for an empty
// variant.
void DumpMenu(const QList<QAction*>& actions, int depth, std::ostringstream& out)
{
    for (QAction* a : actions) {
        out << std::string(depth * 2, ' ');
        // The separator test comes first, so a separator is drawn as dashes whatever text or data
        // it carries.
        if (a->isSeparator())
            out << "---\n";
        else if (a->menu()) {
            out << a->text().toStdString() << "\n";
            // The submenu's rows follow its title directly, one level deeper, so the text keeps
            // both order and nesting.
            DumpMenu(a->menu()->actions(), depth + 1, out);
        } else {
            out << a->text().toStdString() << " (" << a->data().toInt() << ")\n";
        }
    }
}

// Every command of a menu table by its path ("&File/&Export/&Data...").
void Flatten(const std::vector<TMenuItem>& items, const std::string& prefix, std::map<std::string, int>* out)
{
    for (const TMenuItem& item : items) {
        // Items without text have no path to be found by, so they are left out of the map and do
        // not count towards its size.
        if (item.text.empty())
            continue;
        const std::string path = prefix + item.text;
        // An id of 0 marks a submenu, whose title only lengthens the prefix. For any other item
        // the id is stored and its children are not visited. A second item with the same path is
        // dropped, because emplace keeps the first, and so the map would end up smaller than the
        // table.
        if (item.id == 0)
            Flatten(item.children, path + "/", out);
        else
            out->emplace(path, item.id);
    }
}

// Builds the four format rows that recur under the export submenus, with the ids in row order. The
// indent must match what DumpMenu writes at that depth: File is level 0, Export 1, the data type 2
// and the format 3, which gives 3 * 2 = 6 spaces.
std::string Formats(const std::string& indent, int a, int b, int c, int d)
{
    return indent + "&PCI Geomatica... (" + std::to_string(a) + ")\n" + indent + "&ERDAS IMAGINE... (" +
           std::to_string(b) + ")\n" + indent + "E&NVI/IDL... (" + std::to_string(c) + ")\n" + indent +
           "&GeoTIFF... (" + std::to_string(d) + ")\n";
}

// The exact text DumpMenu must produce, including the & mnemonics, the tab before a shortcut and
// the separators. Rows without a number are submenus. Adding, moving or renaming a menu item, or
// changing its id, has to be repeated here.
const std::string kExpectedMenu =
    std::string() +
    "&File\n"
    "  &Open...\tCtrl+O (57601)\n"
    "  ---\n"
    "  C&reate from raw\n"
    "    &HRPT... (32918)\n"
    "    &AHRPT... (32920)\n"
    "    &DMSP... (32921)\n"
    "  ---\n"
    "  Create R&GB product... (33277)\n"
    "  RGB recipes... (33276)\n"
    "  ---\n"
    "  &Import\n"
    "    &GeoTIFF... (33052)\n"
    "    ---\n"
    "    &HRPT/CHRPT Sorvent raw... (32911)\n"
    "    &Dundee standard raw... (32910)\n"
    "    &Quorum standard raw... (33011)\n"
    "    ---\n"
    "    &Satellites... (33009)\n"
    "  &Export\n"
    "    &HRPT\n" +
    Formats("      ", 32957, 32958, 32959, 32981) +
    "      ---\n"
    "      NOAA &level 1B... (32934)\n"
    "      &Other raw format... (32974)\n"
    "      &Ancillary data... (32977)\n"
    "    &AHRPT\n" +
    Formats("      ", 32960, 32961, 32962, 32985) +
    "      ---\n"
    "      EP&S level 0... (33007)\n"
    "    DMS&P\n" +
    Formats("      ", 32948, 32971, 32972, 32986) +
    "    ---\n"
    "    &MSG LRIT/HRIT\n" +
    Formats("      ", 32989, 32990, 32991, 32992) + "    &GOES LRIT/HRIT\n" +
    Formats("      ", 32993, 32994, 32995, 32996) + "    Hima&wari LRIT/HRIT\n" +
    Formats("      ", 33015, 33016, 33018, 33019) + "    G&K-2A LRIT/HRIT/UHRIT\n" +
    Formats("      ", 33020, 33021, 33022, 33023) + "    &Electro LRIT/HRIT\n" +
    Formats("      ", 33024, 33025, 33026, 33027) +
    "  ---\n"
    "  &Delete... (32832)\n"
    "  ---\n"
    "  P&rint setup... (57606)\n"
    "  ---\n"
    "  Recent file (57616)\n"
    "  ---\n"
    "  E&xit (57665)\n"
    "&View\n"
    "  Station p&osition (32835)\n"
    "  Po&ints features (33036)\n"
    "  Trac&k features (33033)\n"
    "  Ran&ge rings (33042)\n"
    "  Lig&htning (33287)\n"
    "  Overl&ays (32778)\n"
    "  &Lat/lon legends (32882)\n"
    "  ---\n"
    "  S&ynchronise animations (33047)\n"
    "  Synchronise &frame times (33049)\n"
    "  ---\n"
    "  &Tool bar (59392)\n"
    "  Rea&d-outs panel (32851)\n"
    "  &Status bar (59393)\n"
    "&Navigation\n"
    "  Default over&lay settings... (33090)\n"
    "  S&eries... (33029)\n"
    "  &Features... (33028)\n"
    "  &Map options... (32875)\n"
    "  ---\n"
    "  &Veltrax... (32834)\n"
    "&Utilities\n"
    "  &Configuration... (32800)\n"
    "  &Setup assistant... (32980)\n"
    "  ---\n"
    "  &Lock... (32840)\n"
    "  &Unlock... (33091)\n"
    "  ---\n"
    "  Automatic &update (32825)\n"
    "  &Automatic processing settings... (32824)\n"
    "  ---\n"
    "  Start &Quorvath... (32869)\n"
    "  Start Quorvath &automatically (32897)\n"
    "  ---\n"
    "  A&utomatic import settings... (33067)\n"
    "  &Alarms... (33320)\n"
    "  &Diagnostics settings... (33321)\n"
    "&Window\n"
    "  &Snap to edges (33057)\n"
    "  Fill int&ersecting displays with application (33061)\n"
    "&Help\n"
    "  &Help topics (57667)\n"
    "  ---\n"
    "  &About... (57664)\n";

// Gives each test a newly started program with default settings. The tests change the program's
// members directly, so sharing one instance would let one test's state decide another's result.
class MenuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        shelltest::App();
        // HOME points into the scratch folder before the program object exists, so whatever
        // start-up looks up through HOME lands there and not in the home of the user who runs the
        // tests.
        setenv("HOME", (testutil::ScratchDir() + "/home").c_str(), 1);
        // Cleared before the program is constructed, so that settings left by an earlier test
        // cannot change the check marks and folders expected below.
        shelltest::ClearRegistry();
        m_app = std::make_unique<COstrelApp>();
        // These two switches have to be set between construction and InitInstance, which is the
        // start they are meant to affect.
        m_app->m_splashDelayMs = 0;
        m_app->m_updateMimeDatabase = false;
        // When this fails, the test body is skipped but TearDown still runs, so ExitInstance is
        // also called after a failed start.
        ASSERT_TRUE(m_app->InitInstance({}));
    }
    void TearDown() override
    {
        m_app->ExitInstance();
        m_app.reset();
    }
    // Constructed with the fixture, before SetUp runs, so it is already in place while the program
    // starts. Tests that count boxes therefore compare with the number present beforehand.
    shelltest::BoxRecorder m_boxes;
    std::unique_ptr<COstrelApp> m_app;
};

TEST_F(MenuTest, MenuTreeHasEveryCommandInOrder)
{
    std::ostringstream out;
    DumpMenu(m_app->GetMainFrame()->menuBar()->actions(), 0, out);
    // One comparison of the whole text covers titles, ids, order, nesting and separators together.
    EXPECT_EQ(out.str(), kExpectedMenu);
}

TEST_F(MenuTest, ToolBarOrderAndTips)
{
    // The bar becomes one line of ids in which | stands for a separator. A space follows each
    // entry, the last one too, so the expected text ends in a space.
    std::ostringstream out;
    for (QAction* a : m_app->GetMainFrame()->GetToolBar()->actions())
        out << (a->isSeparator() ? std::string("|") : std::to_string(a->data().toInt())) << " ";
    EXPECT_EQ(out.str(),
              "57601 32963 33277 33052 57603 57607 | 57634 32796 | 33062 33063 | 32781 32780 33040 32802 "
              "32805 | 32795 32835 33036 33033 33042 33287 32778 32882 | 33047 33049 | 32843 32794 | "
              "32803 32894 32860 | 33029 33028 | 32825 | 33057 33061 33059 | 57664 | 57669 ");
    // Tips and prompts are looked up by command id alone, without the frame. The export samples
    // come from different data types and formats, to cover how the two texts name each.
    EXPECT_EQ(CommandToolTip(32778), "Toggle overlays");
    EXPECT_EQ(CommandPrompt(32957), "Export raw HRPT data to PCI Geomatica format");
    EXPECT_EQ(CommandToolTip(32957), "Export HRPT to PCI Geomatica");
    EXPECT_EQ(CommandPrompt(33019), "Export raw Himawari LRIT or HRIT data to GeoTIFF format");
    EXPECT_EQ(CommandToolTip(33022), "Export GK-2A LRIT/HRIT/UHRIT to ENVI/IDL");
}

// The tool bar's "Create from raw data" button opens a menu of the three
// raw-data commands, which keep their states there (greyed under the lock).
TEST_F(MenuTest, CreateFromRawButtonOpensItsThreeCommands)
{
    CMainFrame* frame = m_app->GetMainFrame();
    QAction* button = nullptr;
    for (QAction* a : frame->GetToolBar()->actions())
        if (a->data().toInt() == 32963)
            button = a;
    // Fatal checks, because the lines below dereference the button and its menu.
    ASSERT_NE(button, nullptr);
    ASSERT_NE(button->menu(), nullptr);
    // The ids are read from the menu itself and used again below to register and unregister the
    // handlers.
    std::vector<int> entries;
    for (QAction* a : button->menu()->actions())
        entries.push_back(a->data().toInt());
    EXPECT_EQ(entries, (std::vector<int>{32918, 32920, 32921}));
    auto* tool = qobject_cast<QToolButton*>(frame->GetToolBar()->widgetForAction(button));
    ASSERT_NE(tool, nullptr);
    // With InstantPopup a click opens the menu at once and does not trigger the button's own
    // action, which is why the button can stay enabled while its entries are greyed.
    EXPECT_EQ(tool->popupMode(), QToolButton::InstantPopup);

    // Without raw-data dialogs the entries are greyed, while the button stays usable.
    frame->UpdateCommandStates();
    EXPECT_TRUE(button->isEnabled());
    for (QAction* a : button->menu()->actions())
        EXPECT_FALSE(a->isEnabled()) << a->data().toInt();
    // With them, the entries are usable until the program is locked; the button stays usable.
    for (int id : entries)
        RegisterFrameCommand(id, FrameCommandFolder::none, [](QWidget*, std::string*) {});
    // The unlocked round runs first and shows that registering a handler is what enables the
    // entries. The locked round then shows the lock overriding it. The flag is set directly, so
    // UpdateCommandStates has to run before the actions reflect it.
    for (const bool locked : {false, true}) {
        m_app->m_lock.locked = locked;
        frame->UpdateCommandStates();
        EXPECT_TRUE(button->isEnabled()) << locked;
        for (QAction* a : button->menu()->actions())
            EXPECT_EQ(a->isEnabled(), !locked) << a->data().toInt();
    }
    m_app->m_lock.locked = false;
    // Handlers are registered through free functions and not in the program object, so they would
    // outlive this fixture. DisplayTogglesFollowTheirRules expects 32918, one of these ids, to be
    // greyed, which holds only without a handler.
    for (int id : entries)
        UnregisterFrameCommand(id);
}

TEST_F(MenuTest, DisplayTogglesFollowTheirRules)
{
    CMainFrame* frame = m_app->GetMainFrame();
    // Asks the frame for the state directly, so no UpdateCommandStates is needed between a change
    // and its check. The pair holds enabled first and checked second.
    auto state = [&](int id) {
        bool enabled = false, checked = false;
        frame->GetCommandState(id, &enabled, &checked);
        return std::make_pair(enabled, checked);
    };
    // The toggles that start enabled and checked and that share the rule about the mouse mode
    // below.
    const int toggles[] = {32778, 32835, 33036, 33033, 33042, 32882, 33287};
    for (int id : toggles)
        EXPECT_EQ(state(id), std::make_pair(true, true)) << id;
    // Overlay adjustment greys all seven.
    m_app->m_mouseMode = 1000;
    for (int id : toggles)
        EXPECT_FALSE(state(id).first) << id;
    // Leaves the adjustment mode again; otherwise the greying it causes would hide the effect of
    // the commands that follow.
    m_app->m_mouseMode = 2;
    // Overlays off greys the legends and flips its own check mark.
    frame->OnCommand(32778);
    // The overlay toggle itself must stay enabled while off, or the user could not switch overlays
    // back on.
    EXPECT_EQ(state(32778), std::make_pair(true, false));
    EXPECT_FALSE(state(32882).first);
    // The command also changes the program's own member, not just the check mark.
    EXPECT_EQ(m_app->m_autoOverlay, 0);
    // Frame-time synchronisation only while animations are synchronised.
    EXPECT_FALSE(state(33049).first);
    // Switches animation synchronisation on, which it was not at the start, as the check before
    // shows.
    frame->OnCommand(33047);
    EXPECT_TRUE(state(33049).first);
    // Commands of subsystems not built are present and greyed.
    for (int id : {32918, 33090, 33052})
        EXPECT_FALSE(state(id).first) << id;
    EXPECT_TRUE(state(32800).first); // Configuration...
    EXPECT_TRUE(state(32980).first); // Setup assistant...
    EXPECT_TRUE(state(57601).first); // File > Open opens documents
    EXPECT_TRUE(state(32832).first); // File > Delete deletes documents
    // Read-outs panel and tool bar toggle their windows.
    EXPECT_TRUE(state(32851).second);
    frame->OnCommand(32851);
    // The second value is the check mark, which follows the panel's visibility; the command itself
    // is run through the frame as a menu click would.
    EXPECT_FALSE(state(32851).second);
    // Fill displays is greyed while maximised.
    frame->showMaximized();
    EXPECT_FALSE(state(33061).first);
}

// A registered dialog command that fails with an exception tells the user
// why, and the folder it was handed stays as it was.
TEST_F(MenuTest, FailingFrameCommandShowsItsError)
{
    constexpr int kFailingCommand = 39990; // an id of no menu item
    // The handler changes the folder before it throws, so the last check fails if the frame hands
    // over its stored folder directly or copies the result back despite the exception.
    RegisterFrameCommand(kFailingCommand, FrameCommandFolder::hrpt, [](QWidget*, std::string* folder) {
        *folder = "/changed";
        throw std::runtime_error("the pass file is locked");
    });
    m_app->m_currentHRPTPath = "/passes";
    // Compared as a difference, so boxes shown during start-up do not matter.
    const size_t before = m_boxes.boxes.size();
    m_app->GetMainFrame()->OnCommand(kFailingCommand);
    // Fatal, because back() on an empty list is undefined.
    ASSERT_EQ(m_boxes.boxes.size(), before + 1);
    // The exception's own text is placed after the fixed opening and closed with a full stop, so
    // messages thrown by handlers carry none themselves.
    EXPECT_EQ(m_boxes.boxes.back().text, "The command could not be completed: the pass file is locked.");
    EXPECT_EQ(m_app->m_currentHRPTPath, "/passes");
}

// A raw-data dialog starts in the current folder of its data type and leaves
// the folder it ended in there (cancelled or not); the archive settings stay.
TEST_F(MenuTest, RawDataCommandsKeepTheCurrentFolderAndLeaveTheSettings)
{
    // Pairs each data type with two members of the program: the archive folder from the settings
    // and the folder last browsed to. Pointers to members let one loop check all four types.
    struct Case {
        int id;
        FrameCommandFolder folder;
        std::string COstrelApp::*setting;
        std::string COstrelApp::*current;
    };
    const Case cases[] = {
        {39991, FrameCommandFolder::hrpt, &COstrelApp::m_hrptPath, &COstrelApp::m_currentHRPTPath},
        {39992, FrameCommandFolder::ahrpt, &COstrelApp::m_ahrptPath, &COstrelApp::m_currentAHRPTPath},
        {39993, FrameCommandFolder::dmsp, &COstrelApp::m_dmspPath, &COstrelApp::m_currentDMSPPath},
        {39994, FrameCommandFolder::xrit, &COstrelApp::m_xritPath, &COstrelApp::m_currentXRITPath},
    };
    for (const Case& c : cases) {
        std::string handed;
        // The handler plays a dialog: it notes the folder it was given and leaves another one
        // behind.
        RegisterFrameCommand(c.id, c.folder, [&handed](QWidget*, std::string* folder) {
            handed = *folder;
            *folder = "/browsed/to";
        });
        (*m_app).*(c.setting) = "/archive";
        (*m_app).*(c.current) = "/archive/2024";
        m_app->GetMainFrame()->OnCommand(c.id);
        // The setting and the current folder were given different values, so this tells which of
        // the two was handed over. "/archive" here would mean the dialog started from the setting.
        EXPECT_EQ(handed, "/archive/2024") << c.id;
        EXPECT_EQ((*m_app).*(c.current), "/browsed/to") << c.id;
        EXPECT_EQ((*m_app).*(c.setting), "/archive") << c.id;
    }
    // What is saved is the archive setting, not where the user browsed to.
    ASSERT_TRUE(m_app->SaveSettings());
    std::string saved;
    // The default is empty, so a value that was never written fails the comparison as well.
    ReadRegistryString(plat::HKEY_CURRENT_USER, kZelkPathsKey, "HRPT path", &saved, "");
    EXPECT_EQ(saved, "/archive");
}

TEST_F(MenuTest, HeldMessageStaysUntilReleased)
{
    CMainFrame* frame = m_app->GetMainFrame();
    // The second argument holds the message. From here on, the pane ignores the ordinary message
    // and the call with false, and only the call with true lets go.
    frame->ShowStatusMessage("Restoring document windows...", true);
    frame->ShowStatusMessage("Something else");
    frame->SetStatusMessage(false);
    EXPECT_EQ(frame->GetPaneText(0), "Restoring document windows...");
    frame->SetStatusMessage(true);
    // After the release the pane shows the idle text; the message that arrived meanwhile is not
    // caught up on.
    EXPECT_EQ(frame->GetPaneText(0), "Idle");
}

// The running main window is never smaller than 490 x 350 pixels, however it is sized.
TEST_F(MenuTest, MainWindowKeepsItsMinimumSize)
{
    CMainFrame* frame = m_app->GetMainFrame();
    frame->resize(100, 100);
    // At least the minimum, not exactly it, because the window's contents may demand more room.
    EXPECT_GE(frame->width(), CMainFrame::kMinWidth);
    EXPECT_GE(frame->height(), CMainFrame::kMinHeight);
}

TEST(MainFrameSizing, MinimumSizeKeepsTheFixedEdge)
{
    // The rectangle is left, top, right, bottom: 200 wide and 100 high, so both directions are
    // below the minimum of 490 x 350.
    plat::WinRect r{100, 100, 300, 200};
    CMainFrame::ApplyMinimumSize(1, &r); // left edge dragged
    // The right edge stays at 300 and the left moves out to 300 - 490 = -190. The height is too
    // small as well, and since no horizontal edge is dragged the top stays and the bottom goes to
    // 100 + 350 = 450.
    EXPECT_EQ(r, (plat::WinRect{300 - 490, 100, 300, 450}));
    plat::WinRect t{100, 100, 300, 200};
    CMainFrame::ApplyMinimumSize(3, &t); // top edge dragged
    // The bottom stays at 200, so the top becomes 200 - 350 = -150, and the width grows to the
    // right, to 100 + 490 = 590.
    EXPECT_EQ(t, (plat::WinRect{100, 200 - 350, 590, 200}));
}

} // namespace

// Compares the two tables as maps from path to id, so it needs no running program. The order of
// the items is not checked here.
TEST(ImageMenuTable, MainMenuItemsPlusTheImageCommands)
{
    std::map<std::string, int> main, image;
    Flatten(MainMenuTable(), "", &main);
    Flatten(ImageMenuTable(), "", &image);
    // Each main menu command must be in the image menu under the same path and with the same id; a
    // moved or renumbered one fails here by name.
    for (const auto& [path, id] : main) {
        auto it = image.find(path);
        EXPECT_TRUE(it != image.end() && it->second == id) << path;
    }
    // The 42 commands that exist only while an image is open. None may also be in the main table,
    // or the sum at the end would come out too high. The bytes C2 B0 are the degree sign in UTF-8.
    const std::pair<const char*, int> added[] = {
        {"&File/&Save\tCtrl+S", 57603},
        {"&File/Save &as...", 57604},
        {"&File/Save a cop&y...", 33085},
        {"&File/Save a&ll modified", 32857},
        {"&File/&Export/&Image...", 32789},
        {"&File/&Export/&Data...", 32833},
        {"&File/&Print...\tCtrl+P", 57607},
        {"&View/Palette &key", 32795},
        {"&Image/&Pan and scroll mode", 32781},
        {"&Image/&Magnification mode", 32780},
        {"&Image/&Cursor mode", 33040},
        {"&Image/&Nudge overlay mode", 32802},
        {"&Image/&Distance, bearing and profile mode", 32805},
        {"&Image/Ce&ntre on station", 33062},
        {"&Image/Automatically centre on station", 33063},
        {"&Image/S&et magnification...", 32841},
        {"&Image/&Restore from original data", 32796},
        {"&Image/Edit &calibration...", 32898},
        {"&Image/&Temperature adjustment...", 32855},
        {"&Image/&Enhance...", 32843},
        {"&Image/Create &palette product...", 32794},
        {"&Image/&Sharpen...", 32876},
        {"&Image/S&often...", 32877},
        {"&Image/Extract e&dges...", 32880},
        {"&Image/&Blur", 32879},
        {"&Image/R&otate/&90\xC2\xB0 clockwise", 32790},
        {"&Image/R&otate/&180\xC2\xB0", 32791},
        {"&Image/R&otate/9&0\xC2\xB0 anti-clockwise", 33050},
        {"&Image/&Flip/&Horizontal", 32792},
        {"&Image/&Flip/&Vertical", 32793},
        {"&Image/N&avigate", 32801},
        {"&Image/&Overlay settings...", 32804},
        {"&Image/&Swathe angle...", 32852},
        {"&Image/&Reproject...", 32803},
        {"&Image/&Blue Marble mask...", 32894},
        {"&Image/DEM mas&k...", 32860},
        {"&Image/Add an&imation frame...", 33300},
        {"&Window/&Cascade", 57650},
        {"&Window/Tile &horizontally", 57651},
        {"&Window/Tile &vertically", 57652},
        {"&Window/&Arrange icons", 57649},
        {"&Window/Fill intersecting &displays with document", 33059},
    };
    for (const auto& [path, id] : added) {
        auto it = image.find(path);
        EXPECT_TRUE(it != image.end() && it->second == id) << path;
    }
    // With both lists found above, equal counts mean that the image menu holds nothing else. A new
    // image command therefore has to be added to the list.
    EXPECT_EQ(image.size(), main.size() + std::size(added));
}
