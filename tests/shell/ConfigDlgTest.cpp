// Utilities > Configuration... in the running program: Cancel keeps both
// hives as they were, OK writes exactly what was changed and the program uses it.
#include "shell/ConfigDlg.h"

#include "ShellTestApp.h"
#include "common/IconProbe.h"
#include "common/TestUtil.h"
#include "common/WhenModal.h"
#include "controls/ColourControls.h"
#include "controls/ComboBoxes.h"
#include "core/Registry.h"
#include "core/gui/FileDialog.h"
#include "core/gui/PathDlg.h"
#include "core/gui/StickyDlg.h"
#include "overlays/FeatureOverlay.h"
#include "overlays/RangeRing.h"
#include "overlays/gui/ChooserImages.h"
#include "overlays/gui/FeatureChoosers.h"
#include "overlays/gui/RangeRingsListCtrl.h"
#include "platform/base/Registry.h"
#include "platform/gui/Message.h"
#include "platform/gui/Shell.h"
#include "processing/Formula.h"
#include "processing/PixelInfo.h"
#include "shell/ConfigPages.h"
#include "shell/FirstRunDlg.h"
#include "shell/MainFrame.h"
#include "shell/MainMenu.h"
#include "shell/OstrelApp.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <thread>

namespace {

// Waits for a file the player, another process, writes; false after two minutes (a bound against
// a hang only).
bool WaitForFile(const std::string& path)
{
    // The steady clock does not jump when the system time is set, so the two minutes are real
    // elapsed time.
    const auto hang = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!std::filesystem::exists(path)) {
        if (std::chrono::steady_clock::now() > hang)
            return false;
        // The wait blocks the calling thread and runs no Qt events. That is enough here because
        // the file comes from a separate process, which goes on by itself.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

using plat::HKEY_CURRENT_USER;

// Every value of both hives, with its key path.
void DumpTree(plat::HKEY root, const std::string& path, std::map<std::string, std::vector<uint8_t>>* out)
{
    // A key that cannot be opened adds nothing and ends this branch, so a hive without the path
    // gives an empty result, not a failure.
    plat::HKEY key = nullptr;
    if (plat::RegOpenKey(root, path, &key) != 0)
        return;
    std::string name;
    // The registry is enumerated by index until the first call that does not return 0. Nothing may
    // be added or removed under the key meanwhile, or the indexes would shift.
    for (uint32_t i = 0; plat::RegEnumValue(key, i, &name) == 0; ++i) {
        uint32_t type = 0;
        std::vector<uint8_t> data;
        plat::RegQueryValue(key, name, &type, &data);
        // The type goes in as one last byte, so a value whose type alone changes also counts as
        // different, and no entry is ever empty. Whoever wants the bare data must cut that byte
        // off again.
        data.push_back(uint8_t(type));
        (*out)[path + "|" + name] = data;
    }
    // The subkey names are collected first so that this key can be closed before the recursion.
    // However deep the tree, each call holds no key open while it descends.
    std::vector<std::string> subs;
    for (uint32_t i = 0; plat::RegEnumKey(key, i, &name) == 0; ++i)
        subs.push_back(name);
    plat::RegCloseKey(key);
    for (const std::string& s : subs)
        DumpTree(root, path + "\\" + s, out);
}

// Two of these dumps taken around an action can be compared with ==, because the map is ordered by
// key path and value name. An entry reads like "Software\...|Station title".
std::map<std::string, std::vector<uint8_t>> DumpAll()
{
    std::map<std::string, std::vector<uint8_t>> out;
    DumpTree(HKEY_CURRENT_USER, "Software", &out);
    DumpTree(plat::HKEY_LOCAL_MACHINE, "Software", &out);
    return out;
}

// Reads from the current user's hive. The "?" given as default stands for a missing value, so a
// test can tell it from a stored empty text.
std::string Text(const std::string& key, const std::string& name)
{
    std::string v;
    ReadRegistryString(HKEY_CURRENT_USER, key, name, &v, "?");
    return v;
}

// Reads from the current user's hive. 0xDEAD is the answer for a missing value, and the placement
// tests compare with it to show that a value has been deleted.
uint32_t Dword(const std::string& key, const std::string& name)
{
    uint32_t v = 0xDEAD;
    ReadRegistryDword(HKEY_CURRENT_USER, key, name, &v, 0xDEAD);
    return v;
}

// Each test first writes the registry values it needs, then calls Start(), which lets the
// application read them, and then plays the user in one or more RunConfiguration() calls. Results
// are checked in the registry, in the members of m_app and in the recorded message boxes.
class ConfigDlgTest : public ::testing::Test {
protected:
    // Gives the test an empty registry and a home folder of its own. The "First run" value must be
    // written after the clearing, which would remove it again.
    void SetUp() override
    {
        shelltest::App();
        setenv("HOME", (testutil::ScratchDir() + "/home").c_str(), 1);
        shelltest::ClearRegistry();
        PutDword(kZelkGeneralKey, "First run", 0);
    }
    // The application is ended before it is destroyed. The pointer is null when a test never got
    // as far as creating it or has already ended it itself, as the reopening test does in its
    // loop.
    void TearDown() override
    {
        if (m_app) {
            m_app->ExitInstance();
            m_app.reset();
        }
    }
    void PutDword(const char* key, const char* name, uint32_t v)
    {
        WriteRegistryDword(HKEY_CURRENT_USER, key, name, &v);
    }
    void PutText(const char* key, const char* name, const std::string& v)
    {
        WriteRegistryString(HKEY_CURRENT_USER, key, name, &v);
    }
    // Registry values that the program should see at its start must be written before this call. A
    // failed ASSERT leaves only this function; the calling test goes on after it.
    void Start()
    {
        m_app = std::make_unique<COstrelApp>();
        // These switches are set between construction and InitInstance() so that they already hold
        // while the application starts.
        m_app->m_splashDelayMs = 0;
        m_app->m_updateMimeDatabase = false;
        ASSERT_TRUE(m_app->InitInstance({}));
    }
    // The configuration command of the menu, with the user's part played by act.
    void RunConfiguration(const std::function<void(CConfigDlg&)>& act)
    {
        // Set once the callback has found the dialog. Without it a dialog that never opened would
        // let the test pass with none of the checks in act carried out.
        bool ran = false;
        // The timer is queued before the command is given because OnCommand() returns only when
        // the modal dialog has closed. The dialog's own event loop then fires the timer with the
        // dialog on top. Capturing locals by reference works since this function is still waiting
        // in OnCommand() at that moment.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<CConfigDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            ran = true;
            // The main frame's dialog, with automatic update held and its menu item off.
            EXPECT_EQ(dialog->parentWidget(), m_app->GetMainFrame());
            EXPECT_TRUE(m_app->IsAutoUpdateSuspended());
            // Both start as true, the opposite of what is expected, so a command state that is not
            // filled in fails the checks below.
            bool toggleEnabled = true, toggleChecked = true;
            m_app->GetMainFrame()->GetCommandState(cmd::ToggleAutoUpdate, &toggleEnabled, &toggleChecked);
            EXPECT_FALSE(toggleEnabled);
            EXPECT_FALSE(toggleChecked);
            act(*dialog);
            // Most callbacks close the dialog themselves with OnOK() or OnCancel(). For one that
            // only looks, or that a failed ASSERT has left early, the dialog is cancelled here;
            // otherwise its modal loop would never end and the test would hang.
            if (dialog->isVisible())
                dialog->OnCancel();
        });
        // The command must be enabled before it is sent, as a user could not choose a greyed menu
        // item. The checked state is of no interest, hence the null pointer.
        bool enabled = false;
        m_app->GetMainFrame()->GetCommandState(cmd::Configuration, &enabled, nullptr);
        ASSERT_TRUE(enabled);
        m_app->GetMainFrame()->OnCommand(cmd::Configuration);
        ASSERT_TRUE(ran);
        // Automatic update is held only as long as the dialog is open, and both OK and Cancel have
        // to release it.
        EXPECT_FALSE(m_app->IsAutoUpdateSuspended());
    }

    // Declared before m_app and therefore destroyed after it, so the recorder is still there while
    // the application goes away.
    shelltest::BoxRecorder boxes;
    std::unique_ptr<COstrelApp> m_app;
};

TEST_F(ConfigDlgTest, CancelLeavesBothHivesAsTheyWere)
{
    PutDword(kZelkStickyKey, "Floating windows", 1);
    Start();
    // Saving once before the first dump puts the values a fresh start would add into the registry,
    // so the comparison shows nothing but the effect of the dialog.
    m_app->SaveSettings();
    const std::string title = m_app->m_stationTitle;
    const auto before = DumpAll();
    // Three pages are changed in one visit, by typing, by a check box and by a path reset, so that
    // Cancel has to drop pending changes of different kinds and from pages no longer in front.
    RunConfiguration([](CConfigDlg& d) {
        d.StationPage()->m_titleEdit->setText("Changed");
        d.Tabs()->setCurrentIndex(CConfigDlg::kSession);
        d.SessionPage()->m_floatingCheck->setChecked(false);
        d.Tabs()->setCurrentIndex(CConfigDlg::kPaths);
        d.PathsPage()->OnReset(CPathsConfigDlg::kHRPT);
        d.OnCancel();
    });
    // Only this dump needs filtering. The registry was cleared for the test and the dialog had not
    // yet been opened when the first dump was taken, so that one holds no placement of it.
    auto after = DumpAll();
    // The dialog's own placement is the one thing a cancelled dialog keeps.
    for (auto it = after.begin(); it != after.end();)
        it = it->first.find("Sticky things\\Configuration|") != std::string::npos ? after.erase(it)
                                                                                  : std::next(it);
    EXPECT_EQ(after, before);
    EXPECT_EQ(m_app->m_stationTitle, title);
    EXPECT_EQ(m_app->m_floatingWindows, 1);
    EXPECT_TRUE(boxes.boxes.empty());
}

// The dialog comes back where and as large as it was left while "Floating
// windows" is on, and at its designed place and size while it is off. It is
// left within the screen: a remembered size larger than the screen comes back
// cut to it.
TEST_F(ConfigDlgTest, ReopensWhereItWasLeftOnlyWithFloatingWindows)
{
    // Each round starts from an empty registry with a new application, so a placement stored in
    // the first round cannot leak into the second.
    for (const uint32_t floating : {1u, 0u}) {
        SCOPED_TRACE(floating);
        shelltest::ClearRegistry();
        PutDword(kZelkGeneralKey, "First run", 0);
        PutDword(kZelkStickyKey, "Floating windows", floating);
        Start();
        QRect first, left, reopened;
        RunConfiguration([&](CConfigDlg& d) {
            first = d.geometry();
            // Left wholly on the screen: a rectangle partly off it comes back moved onto it.
            const QRect work = d.screen()->availableGeometry();
            // The growth is limited to the room left on the screen. With the work area ending at
            // 1919 and the frame at 1800 there are 119 pixels, so the width grows by the full 90;
            // with the frame ending at 1880 it grows by 39, and with no room by 0.
            const int wider = std::clamp(work.right() - d.frameGeometry().right(), 0, 90);
            const int grow = std::clamp(work.bottom() - d.frameGeometry().bottom(), 0, 60);
            d.resize(d.width() + wider, d.height() + grow);
            // The frame is measured again after the resize, so the move uses only what the growth
            // has left. In the example with the frame at 1800, it now ends at 1890, and the move
            // to the right is 29 pixels, not 35.
            d.move(d.x() + std::clamp(work.right() - d.frameGeometry().right(), 0, 35),
                   d.y() + std::clamp(work.bottom() - d.frameGeometry().bottom(), 0, 25));
            // Lets pending move and resize events arrive before the geometry is noted, so the
            // rectangle compared later is the settled one.
            QCoreApplication::processEvents();
            left = d.geometry();
            d.OnCancel();
        });
        RunConfiguration([&](CConfigDlg& d) { reopened = d.geometry(); });
        // If the dialog could neither grow nor move, both cases below would expect the same
        // rectangle and prove nothing, so the test stops here.
        ASSERT_NE(left, first);
        EXPECT_EQ(reopened, floating ? left : first);
        // The application is ended inside the loop because the next round creates a new one. After
        // the last round TearDown() finds the pointer empty and has nothing to do.
        m_app->ExitInstance();
        m_app.reset();
    }
}

TEST_F(ConfigDlgTest, OkWritesExactlyTheChangedValuesAndTheProgramUsesThem)
{
    // With floating windows off the dialog's placement is not among the changes, so the dumps can
    // be compared whole, without the filter the Cancel test needs.
    PutDword(kZelkStickyKey, "Floating windows", 0);
    Start();
    m_app->SaveSettings();
    // The colour pickers' shared colours are stored at every OK, changed or not.
    CColourPicker::SaveColourTable();
    const auto before = DumpAll();
    RunConfiguration([](CConfigDlg& d) {
        d.StationPage()->m_titleEdit->setText("North Quay");
        // A change on one page survives a switch to another before OK.
        d.Tabs()->setCurrentIndex(CConfigDlg::kAppearance);
        EXPECT_EQ(d.GetCurrentPage(), CConfigDlg::kAppearance);
        d.AppearancePage()->m_windowEdit->setText("25");
        d.OnOK();
    });
    const auto after = DumpAll();
    // Maps each new or different value to its raw bytes. The type byte that DumpTree() adds at the
    // end is cut off, and since that byte is always there, end() - 1 is valid even for empty data.
    std::map<std::string, std::string> changed;
    for (const auto& [name, value] : after) {
        auto it = before.find(name);
        if (it == before.end() || it->second != value)
            changed[name] = std::string(value.begin(), value.end() - 1);
    }
    // The loop above goes through the later dump and so cannot notice a value that has vanished;
    // this one looks for those.
    for (const auto& [name, value] : before)
        EXPECT_TRUE(after.count(name)) << name << " was removed";
    // The names are built the way DumpTree() builds them, key path, bar and value name, so they
    // match the map's keys exactly.
    const std::string paths = std::string(kZelkPathsKey) + "|Station title";
    const std::string window = std::string(kZelkGeneralKey) + "|Lightning window";
    ASSERT_EQ(changed.size(), 2u) << changed.begin()->first;
    EXPECT_EQ(changed[paths], "North Quay");
    // A dword is stored as four bytes with the lowest first, and 25 is 0x19. The length is given
    // because the text contains zero bytes; without it the string would end after the first byte.
    EXPECT_EQ(changed[window], std::string("\x19\0\0\0", 4));
    EXPECT_EQ(m_app->m_stationTitle, "North Quay");
    EXPECT_EQ(m_app->m_lightningWindow, 25);
}

// The station page: a description of several lines, the logo and sound
// choosers with the document dialog's preview and their filters, and the
// up-down controls of the two number fields.
TEST_F(ConfigDlgTest, StationPageDescriptionChoosersAndUpDowns)
{
    Start();
    const std::string logos = testutil::MakeTempDir("logos");
    // The file has to exist, but its content is no picture. What the test needs from it is the
    // folder in which the logo chooser should open.
    testutil::WriteFileText(logos + "/station.png", "x");
    // Set on the running application, not in the registry, as the settings have already been read.
    // The dialog takes its starting values from the application's members.
    m_app->m_logoFilePath = logos + "/station.png";
    RunConfiguration([&](CConfigDlg& d) {
        CStationConfigDlg& p = *d.StationPage();
        p.m_descriptionEdit->setPlainText("Roof dish\nNorth Quay");
        struct Chooser {
            QPushButton* button;
            const char* title;
            const char* filter;
        };
        const Chooser choosers[] = {
            {p.m_logoChoose, "Select logo file", "Graphic files (*.bmp *.gif *.jpg *.png *.tif)"},
            {p.m_soundChoose, "Select sound file", "Wave files (*.wav)"},
        };
        // setChecked() sends no clicked signal, so the page is told to refresh its controls. A
        // click on a button that is still disabled would do nothing and the chooser would never
        // appear.
        p.m_soundCheck->setChecked(true);
        p.UpdateControlStates();
        for (const Chooser& c : choosers) {
            bool shown = false;
            // As in RunConfiguration(), the callback is queued before the click, because click()
            // does not return until the modal file dialog is closed. The flag shows that the
            // dialog really came up.
            QTimer::singleShot(0, [&] {
                auto* files = qobject_cast<CBrellinFileDialog*>(QApplication::activeModalWidget());
                ASSERT_NE(files, nullptr) << c.title;
                shown = true;
                EXPECT_EQ(files->windowTitle().toStdString(), c.title);
                EXPECT_EQ(files->selectedNameFilter().toStdString(), c.filter);
                EXPECT_NE(files->Pane(), nullptr);
                EXPECT_EQ(files->GetStickyKey(), kStickyThingsKey);
                // Only the logo has a path at this point, so only its chooser has a known folder
                // to start from.
                if (c.button == p.m_logoChoose) {
                    EXPECT_EQ(files->directory().absolutePath().toStdString(), logos);
                }
                // Ends the chooser without a choice, which lets click() return and the loop go on
                // to the next button.
                files->reject();
            });
            c.button->click();
            EXPECT_TRUE(shown) << c.title;
        }
        // The id is the object name of the up-down control that belongs to the edit field. The
        // range of the threads field ends at the number of processors, so it is asked for at run
        // time.
        struct UpDown {
            const char* id;
            QLineEdit* edit;
            int maximum;
        };
        p.m_limitCheck->setChecked(true);
        p.UpdateControlStates();
        for (const UpDown& u :
             {UpDown{"1738", p.m_threadsEdit, ProcessorCount()}, UpDown{"1736", p.m_intervalEdit, 60}}) {
            auto* spin = p.findChild<QWidget*>(u.id);
            ASSERT_NE(spin, nullptr) << u.id;
            EXPECT_TRUE(spin->isEnabled()) << u.id;
            auto arrows = spin->findChildren<QToolButton*>();
            ASSERT_EQ(arrows.size(), 2) << u.id;
            // Starting one below the top makes both the step and the stop visible. For the
            // interval the text goes from 59 to 60, stays at 60 on the second click, and returns
            // to 59 on the click down.
            u.edit->setText(QString::number(u.maximum - 1));
            arrows[0]->click();
            arrows[0]->click(); // stops at the top of the range
            EXPECT_EQ(u.edit->text().toInt(), u.maximum) << u.id;
            arrows[1]->click();
            EXPECT_EQ(u.edit->text().toInt(), u.maximum - 1) << u.id;
        }
        // The up-down control of the threads field follows the limit check box and must be greyed
        // with it.
        p.m_limitCheck->setChecked(false);
        p.UpdateControlStates();
        EXPECT_FALSE(p.findChild<QWidget*>("1738")->isEnabled());
        d.OnOK();
    });
    // The edit field separates lines with a line feed alone, while the application keeps them with
    // carriage return and line feed.
    EXPECT_EQ(m_app->m_description, "Roof dish\r\nNorth Quay");
}

// A disk that fills during OK: the user is told, and no value of the change is stored.
TEST_F(ConfigDlgTest, OkThatCannotSaveSaysSoAndStoresNothing)
{
    Start();
    // Stores the settings and the shared colours beforehand, so that a difference between the
    // dumps can only come from the OK that fails.
    ASSERT_TRUE(m_app->SaveSettings());
    CColourPicker::SaveColourTable();
    auto before = DumpAll();
    int writes = 0;
    // The hook is asked before a value is written and refuses by answering false. The first call
    // gives 1 < 2 and lets the write through, the second gives 2 < 2 and fails. One value has thus
    // already been accepted when the error comes, and it too must not remain.
    COstrelAppSettings::s_beforeValueWrite = [&](const std::string&) { return ++writes < 2; };
    RunConfiguration([](CConfigDlg& d) {
        d.StationPage()->m_titleEdit->setText("North Quay");
        d.Tabs()->setCurrentIndex(CConfigDlg::kAppearance);
        d.AppearancePage()->m_windowEdit->setText("25");
        d.OnOK();
    });
    // The hook is static and refers to the local counter, so it has to be removed before this test
    // ends. A failed ASSERT in RunConfiguration() leaves only that function, so this line is still
    // reached.
    COstrelAppSettings::s_beforeValueWrite = nullptr;
    // Proves that the refused second write was really attempted; with fewer writes the unchanged
    // registry would say nothing about a failed save.
    EXPECT_GE(writes, 2);
    auto after = DumpAll();
    // The dialog's own placement is not one of the settings.
    for (auto* dump : {&before, &after})
        for (auto it = dump->begin(); it != dump->end();)
            it = it->first.find("Sticky things\\Configuration|") != std::string::npos ? dump->erase(it)
                                                                                      : std::next(it);
    EXPECT_EQ(after, before);
    EXPECT_TRUE(boxes.Saw(COstrelAppSettings::kNotSavedMessage));
}

// The registry holds a coordinate as a text without sign and a separate flag for the direction.
// The page shows one signed number, counted positive to the west for the longitude, and the
// application calculates with longitudes positive to the east.
TEST_F(ConfigDlgTest, LongitudeIsShownWestAndStoredEastAndOutOfRangeLatitudeWarns)
{
    PutDword(kZelkGeneralKey, "Fixed station position", 1);
    PutDword(kZelkGeneralKey, "Auto update station position", 0);
    PutText(kZelkGeneralKey, "Station latitude", "12.2500");
    PutDword(kZelkGeneralKey, "Station latitude North", 1);
    PutText(kZelkGeneralKey, "Station longitude", "10.5000");
    PutDword(kZelkGeneralKey, "Station longitude East", 1);
    Start();
    RunConfiguration([&](CConfigDlg& d) {
        CStationConfigDlg& p = *d.StationPage();
        // 10.5 degrees with the East flag set becomes -10.5 in a field that counts westwards.
        EXPECT_EQ(p.m_longitudeEdit->text().toStdString(), "-10.5000");
        EXPECT_EQ(p.m_latitudeEdit->text().toStdString(), "12.2500");
        EXPECT_TRUE(p.m_fixedRadio->isChecked());
        EXPECT_FALSE(p.m_fileRadio->isEnabled());
        EXPECT_TRUE(p.m_latitudeEdit->isEnabled());

        p.m_latitudeEdit->setText("95");
        // A value out of range is reported once and replaced by the nearest limit, here 95 by 90.
        // The check answers false although the field now holds a valid number, and that number is
        // what OK stores below.
        EXPECT_FALSE(p.CheckLatitude());
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text, "The latitude must be between -90.0 and 90.0 degrees North.");
        EXPECT_EQ(p.m_latitudeEdit->text().toStdString(), "90.0000");

        p.m_longitudeEdit->setText("20.25"); // degrees west
        EXPECT_TRUE(p.CheckLongitude());
        d.OnOK();
    });
    // The 20.25 typed as west is stored as the text 20.2500 with the East flag at 0, and is -20.25
    // in the application's own reckoning.
    EXPECT_EQ(Text(kZelkGeneralKey, "Station longitude"), "20.2500");
    EXPECT_EQ(Dword(kZelkGeneralKey, "Station longitude East"), 0u);
    EXPECT_EQ(Text(kZelkGeneralKey, "Station latitude"), "90.0000");
    EXPECT_DOUBLE_EQ(m_app->m_stationInUse.longitude, -20.25);

    // Back again: a position east is shown negative and kept east.
    RunConfiguration([&](CConfigDlg& d) {
        CStationConfigDlg& p = *d.StationPage();
        EXPECT_EQ(p.m_longitudeEdit->text().toStdString(), "20.2500");
        // The sign is the only thing that tells the direction: -10.5 has to come back as the text
        // 10.5000 with the East flag at 1.
        p.m_longitudeEdit->setText("-10.5");
        d.OnOK();
    });
    EXPECT_EQ(Text(kZelkGeneralKey, "Station longitude"), "10.5000");
    EXPECT_EQ(Dword(kZelkGeneralKey, "Station longitude East"), 1u);
}

// The coordinates are the fixed position's: they are open only while "Fixed" is chosen.
TEST_F(ConfigDlgTest, CoordinatesAreOpenOnlyWithTheFixedSource)
{
    PutDword(kZelkGeneralKey, "Fixed station position", 0);
    PutDword(kZelkGeneralKey, "Auto update station position", 1);
    PutDword(kZelkGeneralKey, "Station position from file", 1);
    Start();
    RunConfiguration([&](CConfigDlg& d) {
        CStationConfigDlg& p = *d.StationPage();
        // The labels and units are listed with the edit fields, because the whole group is greyed
        // and opened together.
        const std::initializer_list<QWidget*> coordinates = {p.m_latitudeLabel, p.m_latitudeEdit,
                                                             p.m_latitudeUnit,  p.m_longitudeLabel,
                                                             p.m_longitudeEdit, p.m_longitudeUnit};
        auto open = [&](bool expected) {
            for (QWidget* w : coordinates)
                EXPECT_EQ(w->isEnabled(), expected) << w->metaObject()->className();
        };
        // Real mouse clicks go through the handling a user would set off, unlike setChecked(). The
        // point lies 4 pixels from the left edge at half height, on the button's indicator, since
        // the middle of a wide radio button or check box may lie beyond the part that reacts.
        auto click = [](QAbstractButton* b) {
            QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(4, b->height() / 2));
        };
        ASSERT_TRUE(p.m_fileRadio->isChecked());
        open(false);
        click(p.m_fixedRadio);
        ASSERT_TRUE(p.m_fixedRadio->isChecked());
        open(true);
        click(p.m_fileRadio);
        ASSERT_TRUE(p.m_fileRadio->isChecked());
        open(false);
        // Without automatic update only the fixed position is left.
        click(p.m_autoCheck);
        // Switching automatic update off must do two things at once: move the choice from the file
        // to the fixed position, and open the coordinates that belong to it.
        ASSERT_FALSE(p.m_autoCheck->isChecked());
        EXPECT_TRUE(p.m_fixedRadio->isChecked());
        EXPECT_FALSE(p.m_fileRadio->isEnabled());
        open(true);
        d.OnCancel();
    });
}

// Play hands the chosen sound file to the desktop's player as an argument of
// its own; with no file it rings the bell; it works only with the sound on.
TEST_F(ConfigDlgTest, PlayGivesTheSoundFileToThePlayer)
{
    const std::string bin = testutil::MakeTempDir("player");
    const std::string heard = bin + "/heard";
    // The whole of what it heard appears at once: Cancel may stop it the moment the name is there.
    auto player = std::make_unique<testutil::FakeProgram>(
        "paplay", "printf '%s' \"$1\" > '" + heard + ".new'\nmv '" + heard + ".new' '" + heard + "'\n");
    // The space and the semicolon would split the name if it went through a shell command line.
    // Arriving unchanged as the first argument shows that it was passed on whole.
    const std::string sound = bin + "/a b; touch x.wav";
    Start();
    RunConfiguration([&](CConfigDlg& d) {
        CStationConfigDlg& p = *d.StationPage();
        EXPECT_FALSE(p.m_soundPlay->icon().isNull());
        EXPECT_EQ(p.m_soundPlay->toolTip(), "Play current sound");
        p.m_soundCheck->setChecked(false);
        p.UpdateControlStates();
        EXPECT_FALSE(p.m_soundPlay->isEnabled());
        p.m_soundCheck->setChecked(true);
        p.UpdateControlStates();
        EXPECT_TRUE(p.m_soundPlay->isEnabled());
        p.m_soundEdit->setText(QString::fromStdString(sound));
        p.m_soundPlay->click();
        // Cancel stops the player: let it say what it heard first.
        EXPECT_TRUE(WaitForFile(heard));
        d.OnCancel();
    });
    player.reset();
    EXPECT_EQ(testutil::ReadFileText(heard), sound);
    EXPECT_EQ(plat::PlaySoundAsync(std::string()), plat::SoundPlayed::bell);
}

// A player that goes on until it is stopped, and leaves its process number where the test sees it.
TEST_F(ConfigDlgTest, PlayedSoundStopsOnATabChangeOkAndCancel)
{
    const std::string bin = testutil::MakeTempDir("longplayer");
    const std::string pidFile = bin + "/pid";
    // The script writes the number of its own shell and then uses exec, which replaces the shell
    // by sleep under the same process number. The number in the file is therefore that of the
    // process the program started and has to stop.
    testutil::FakeProgram player("paplay", "echo $$ > '" + pidFile + ".new'\nmv '" + pidFile + ".new' '" +
                                               pidFile + "'\nexec sleep 60\n");
    // Starts the sound and answers the player's process number.
    const auto play = [&](CStationConfigDlg& p) {
        // The file of an earlier playing must go first. WaitForFile() would otherwise return at
        // once and the test would read the number of a player that has already ended.
        std::filesystem::remove(pidFile);
        p.m_soundCheck->setChecked(true);
        p.m_soundEdit->setText(QString::fromStdString(bin + "/long.wav"));
        p.UpdateControlStates();
        p.m_soundPlay->click();
        EXPECT_TRUE(WaitForFile(pidFile));
        const pid_t pid = pid_t(std::atol(testutil::ReadFileText(pidFile).c_str()));
        EXPECT_GT(pid, 0);
        // Signal 0 delivers nothing; the call only tells whether the process exists.
        EXPECT_EQ(::kill(pid, 0), 0) << "the player runs";
        return pid;
    };
    // A process that has ended but has not been waited for still answers signal 0. The check right
    // after the tab change or the closing of the dialog thus also demands that the program has
    // collected its player. Zero is excluded because kill() would take it as the caller's whole
    // process group.
    const auto ended = [](pid_t pid) { return pid > 0 && ::kill(pid, 0) != 0; };
    Start();
    // Filled in by the callbacks. If one of them never plays the sound, the number stays 0 and
    // ended() answers false, so the test fails.
    pid_t onOk = 0, onCancel = 0;
    RunConfiguration([&](CConfigDlg& d) {
        CStationConfigDlg& p = *d.StationPage();
        const pid_t onTab = play(p);
        EXPECT_TRUE(p.IsSoundPlaying());
        d.Tabs()->setCurrentIndex(CConfigDlg::kAppearance);
        EXPECT_TRUE(ended(onTab)) << "another tab stops the sound";
        EXPECT_FALSE(p.IsSoundPlaying());
        // The second sound is started from the station page again, so that it is OK, not a tab
        // change, that has to stop it.
        d.Tabs()->setCurrentIndex(CConfigDlg::kStation);
        onOk = play(p);
        d.OnOK();
    });
    EXPECT_TRUE(ended(onOk)) << "OK stops the sound";
    RunConfiguration([&](CConfigDlg& d) {
        onCancel = play(*d.StationPage());
        d.OnCancel();
    });
    EXPECT_TRUE(ended(onCancel)) << "Cancel stops the sound";
}

TEST_F(ConfigDlgTest, PathsPageRefusesAFolderThatCannotBeWritten)
{
    Start();
    const std::string good = testutil::MakeTempDir("archive");
    // No file can be created in /proc/self, even by root, so this case works for whichever user
    // runs the tests.
    std::vector<std::string> refused = {"/proc/self"};
    const std::string locked = testutil::MakeTempDir("locked");
    ::chmod(locked.c_str(), 0555);
    // Root is not held back by the permission bits, so the folder with mode 0555 counts as not
    // writable only for other users.
    if (::geteuid() != 0)
        refused.push_back(locked);
    RunConfiguration([&](CConfigDlg& d) {
        d.Tabs()->setCurrentIndex(CConfigDlg::kPaths);
        CPathsConfigDlg& p = *d.PathsPage();
        const std::string old = p.m_edits[CPathsConfigDlg::kHRPT]->text().toStdString();
        // The folders are chosen, not typed: the fields take no keys and look it.
        for (int row = 0; row < CPathsConfigDlg::kRows; ++row) {
            QLineEdit* edit = p.m_edits[row];
            const QString before = edit->text();
            // Typing must leave the text as it was. The colour check below then makes sure that
            // the field also has the background of the page and does not look like one that can be
            // filled in.
            QTest::keyClicks(edit, "/typed");
            EXPECT_EQ(edit->text(), before) << row;
            EXPECT_EQ(edit->palette().color(QPalette::Base), p.palette().color(QPalette::Window)) << row;
        }
        for (const std::string& folder : refused) {
            boxes.boxes.clear();
            // Replaces the folder dialog by a function that puts the folder into its last argument
            // and answers true, as if the user had pressed OK.
            p.SetFolderChooser([&](const std::string& caption, const std::string&, std::string* f) {
                EXPECT_EQ(caption, "HRPT archive path");
                *f = folder;
                return true;
            });
            p.OnChoose(CPathsConfigDlg::kHRPT);
            // A refusal shows exactly one message, which names the folder, and leaves the old path
            // in the field.
            ASSERT_EQ(boxes.boxes.size(), 1u) << folder;
            EXPECT_NE(boxes.boxes[0].text.find(folder), std::string::npos);
            EXPECT_EQ(p.m_edits[CPathsConfigDlg::kHRPT]->text().toStdString(), old);
        }
        p.SetFolderChooser([&](const std::string&, const std::string&, std::string* f) {
            *f = good;
            return true;
        });
        p.OnChoose(CPathsConfigDlg::kHRPT);
        EXPECT_EQ(p.m_edits[CPathsConfigDlg::kHRPT]->text().toStdString(), good);

        // Clearing the lightning database disables its row and keeps the path.
        p.m_lightningCheck->setChecked(true);
        // The box is ticked first whatever its state was, so that this click surely clears it and
        // runs the click handling that greys the row.
        p.m_lightningCheck->click();
        EXPECT_FALSE(p.m_choose[CPathsConfigDlg::kLightning]->isEnabled());
        d.OnOK();
    });
    ::chmod(locked.c_str(), 0755);
    EXPECT_EQ(Text(kZelkPathsKey, "HRPT path"), good);
    EXPECT_EQ(m_app->m_currentHRPTPath, good);
    // The switch and the path are stored apart: the database is off, yet its path is still there
    // to be used when it is switched on again.
    EXPECT_EQ(Dword(kZelkGeneralKey, "Lightning enabled"), 0u);
    EXPECT_FALSE(Text(kZelkPathsKey, "Lightning database file path").empty());
}

// Only the folders the program writes into must take a file: a read-only library of map
// overlays or of GeoTIFF files is taken as it is.
TEST_F(ConfigDlgTest, PathsPageTakesReadOnlyFoldersForTheRowsItOnlyReads)
{
    Start();
    // No one, not even root, creates a file there.
    const std::string readOnly = "/proc";
    // This goes through the real folder dialog instead of a replaced chooser, so the whole way
    // from the row's button to the field is covered.
    RunConfiguration([&](CConfigDlg& d) {
        d.Tabs()->setCurrentIndex(CConfigDlg::kPaths);
        CPathsConfigDlg& p = *d.PathsPage();
        // The flag tells whether the row accepts a folder in which no file can be created: yes for
        // the two rows that are only read, no for the two that are written to.
        struct Row {
            int row;
            bool taken;
        } rows[] = {{CPathsConfigDlg::kGeoTIFF, true},
                    {CPathsConfigDlg::kMapOverlays, true},
                    {CPathsConfigDlg::kHRPT, false},
                    {CPathsConfigDlg::kDocuments, false}};
        for (const Row& r : rows) {
            boxes.boxes.clear();
            const std::string old = p.m_edits[r.row]->text().toStdString();
            bool chose = false;
            // Arranged before the click on the row's button, which does not return until the
            // folder dialog has been closed.
            testutil::WhenModal<CPathDlg>([&](CPathDlg* folders) {
                // Lets the messages waiting at the opening of the dialog be handled before a path
                // is selected in it.
                plat::PumpWindowMessages(0);
                folders->SelectPath(readOnly);
                QPushButton* ok = testutil::FindButton(folders, "OK");
                ASSERT_NE(ok, nullptr);
                chose = true;
                QTest::mouseClick(ok, Qt::LeftButton);
            });
            QTest::mouseClick(p.m_choose[r.row], Qt::LeftButton);
            ASSERT_TRUE(chose) << r.row;
            // A row that accepts the folder shows it and raises no message. A row that refuses
            // keeps its earlier path and raises one.
            EXPECT_EQ(p.m_edits[r.row]->text().toStdString(), r.taken ? readOnly : old) << r.row;
            ASSERT_EQ(boxes.boxes.size(), r.taken ? 0u : 1u) << r.row;
            if (!r.taken) {
                EXPECT_NE(boxes.boxes[0].text.find(readOnly), std::string::npos);
            }
        }
        d.OnOK();
    });
    EXPECT_EQ(Text(kZelkPathsKey, "GeoTIFF path"), readOnly);
    EXPECT_EQ(Text(kZelkPathsKey, "Map overlays path"), readOnly);
    EXPECT_EQ(m_app->m_mapOverlaysPath, readOnly);
}

// The Paths page's folder chooser keeps its placement only while "Window positions" is on, as
// the program's other folder choosers do.
TEST_F(ConfigDlgTest, PathsPageFolderChooserRemembersItsPlacementOnlyWithWindowPositions)
{
    Start();
    for (const int floating : {0, 1}) {
        SCOPED_TRACE(floating);
        // Changed directly in the running application, so both cases can be run without a new
        // start.
        m_app->m_floatingWindows = floating;
        // This text remains if the chooser never opens. It keeps that case apart from an empty
        // key, which is the expected result with the switch off.
        std::string key = "(not shown)";
        RunConfiguration([&](CConfigDlg& d) {
            d.Tabs()->setCurrentIndex(CConfigDlg::kPaths);
            CPathsConfigDlg& p = *d.PathsPage();
            testutil::WhenModal<CPathDlg>([&](CPathDlg* folders) {
                key = folders->GetStickyKey();
                folders->OnCancel();
            });
            QTest::mouseClick(p.m_choose[CPathsConfigDlg::kHRPT], Qt::LeftButton);
            d.OnCancel();
        });
        if (floating) {
            // rfind() with position 0 can match only at the very beginning, so this asks whether
            // the key lies below the sticky key.
            EXPECT_EQ(key.rfind(std::string(kZelkStickyKey) + "\\", 0), 0u) << key;
        } else {
            EXPECT_EQ(key, "");
        }
    }
}

// The placements go at once, and Cancel does not bring them back.
TEST_F(ConfigDlgTest, PlacementResetIsImmediateAndSurvivesCancel)
{
    Start();
    // The reset has to remove placements of any dialog, so a made-up one serves as the example.
    const std::string someDialog = std::string(kZelkStickyKey) + "\\Some dialog";
    PutDword(someDialog.c_str(), "Left", 40);
    RunConfiguration([&](CConfigDlg& d) {
        d.Tabs()->setCurrentIndex(CConfigDlg::kSession);
        boxes.boxes.clear();
        d.SessionPage()->m_resetButton->click();
        EXPECT_TRUE(boxes.Saw("The window positions have been reset."));
        // Read while the dialog is still open, before either OK or Cancel: the value is already
        // gone.
        EXPECT_EQ(Dword(someDialog, "Left"), 0xDEADu);
        EXPECT_TRUE(d.SessionPage()->m_resetButton->isEnabled());
        d.OnCancel();
    });
    EXPECT_EQ(Dword(someDialog, "Left"), 0xDEADu);
}

// The two resets differ in time. The one for a path only changes the field and is stored by OK,
// while the one for window positions takes effect on the spot.
TEST_F(ConfigDlgTest, PathResetAppliesOnOk)
{
    Start();
    const std::string someDialog = std::string(kZelkStickyKey) + "\\Some dialog";
    PutDword(someDialog.c_str(), "Left", 40);
    PutText(kZelkPathsKey, "HRPT path", "/elsewhere");
    // The application has read its settings in Start(), so it has to read them again to see the
    // path just written.
    m_app->LoadSettings();
    RunConfiguration([&](CConfigDlg& d) {
        d.Tabs()->setCurrentIndex(CConfigDlg::kPaths);
        EXPECT_EQ(d.PathsPage()->m_edits[CPathsConfigDlg::kHRPT]->text().toStdString(), "/elsewhere");
        d.PathsPage()->OnReset(CPathsConfigDlg::kHRPT);
        d.Tabs()->setCurrentIndex(CConfigDlg::kSession);
        d.SessionPage()->OnReset();
        d.OnOK();
    });
    EXPECT_TRUE(boxes.Saw("The window positions have been reset."));
    EXPECT_EQ(Dword(someDialog, "Left"), 0xDEADu);
    // After OK the default path itself is stored; the value is not simply deleted, which Text()
    // would report as "?".
    EXPECT_EQ(Text(kZelkPathsKey, "HRPT path"), m_app->m_pathDefaults.hrpt);
    EXPECT_NE(m_app->m_pathDefaults.hrpt.find("Data/HRPT/Archive"), std::string::npos);
}

TEST_F(ConfigDlgTest, LightningWindowIsBoundedEvenWhenItsFieldIsNeverLeft)
{
    Start();
    RunConfiguration([&](CConfigDlg& d) {
        d.Tabs()->setCurrentIndex(CConfigDlg::kAppearance);
        CAppearanceConfigDlg& p = *d.AppearancePage();
        // Its arrows keep to the window's range.
        auto* spin = p.findChild<QWidget*>("2246");
        ASSERT_NE(spin, nullptr);
        auto arrows = spin->findChildren<QToolButton*>();
        ASSERT_EQ(arrows.size(), 2);
        // Two clicks up from 59 give 60 and again 60; one click down from 1 stays at 1. Both ends
        // are tried because the range starts at 1, not 0.
        p.m_windowEdit->setText("59");
        arrows[0]->click();
        arrows[0]->click();
        EXPECT_EQ(p.m_windowEdit->text().toStdString(), "60");
        p.m_windowEdit->setText("1");
        arrows[1]->click();
        EXPECT_EQ(p.m_windowEdit->text().toStdString(), "1");
        p.m_windowEdit->setText("0");
        // Zero lies below the range, so the check reports it, answers false and puts the nearest
        // limit, 1, into the field.
        EXPECT_FALSE(p.CheckWindow());
        EXPECT_TRUE(boxes.Saw("The lightning time window must be between 1 and 60 minutes."));
        EXPECT_EQ(p.m_windowEdit->text().toStdString(), "1");
        // The field is not left and CheckWindow() is not called by the test, so OK itself has to
        // bring 900 down to 60 before the value is used and stored.
        p.m_windowEdit->setText("900"); // typed, then OK at once
        d.OnOK();
    });
    EXPECT_EQ(m_app->m_lightningWindow, 60);
    EXPECT_EQ(Dword(kZelkGeneralKey, "Lightning window"), 60u);
}

// The page shows the application's station marker (on a first start its
// orange triangle); OK hands the edited look to the application, which the
// views draw from, and saves it.
// What "ltngwindow" gives a formula evaluated in the running program.
double FormulaLightningWindow()
{
    CImageCharacteristics image;
    CFormula f;
    f.SetImageCharacteristics(&image);
    EXPECT_TRUE(f.Parse("result=ltngwindow()"));
    TPixelInfo point;
    // The point gets one valid plane with a value, although the formula does not use it. The
    // result can therefore come only from the lightning window.
    point.PlaneValid[0] = 1;
    point.PlaneValue[0] = 5;
    // A start value outside the window's range of 1 to 60 cannot be mistaken for a real answer.
    double v = -1;
    EXPECT_TRUE(f.Evaluate(&point, &v)) << f.GetErrorText();
    return v;
}

TEST_F(ConfigDlgTest, FormulasSeeTheLightningWindowReadAtStartAndSetByOk)
{
    PutDword(kZelkGeneralKey, "Lightning window", 37);
    Start();
    // The first reading shows that the value from the registry reaches the formulas at the start,
    // before the dialog has been opened.
    EXPECT_EQ(FormulaLightningWindow(), 37.0);
    RunConfiguration([&](CConfigDlg& d) {
        d.Tabs()->setCurrentIndex(CConfigDlg::kAppearance);
        d.AppearancePage()->m_windowEdit->setText("12");
        d.OnOK();
    });
    EXPECT_EQ(m_app->m_lightningWindow, 12);
    EXPECT_EQ(FormulaLightningWindow(), 12.0);
}

TEST_F(ConfigDlgTest, StationMarkerLookGoesToTheApplicationAndIsSaved)
{
    Start();
    const std::string key = std::string(kZelkStickyKey) + "\\Station";
    RunConfiguration([&](CConfigDlg& d) {
        d.Tabs()->setCurrentIndex(CConfigDlg::kAppearance);
        CAppearanceConfigDlg& p = *d.AppearancePage();
        EXPECT_EQ(p.m_markerSymbolList->currentText().toStdString(), "Triangle");
        EXPECT_EQ(p.m_markerPicker->GetColour(), 0x62CCFFu);
        EXPECT_EQ(p.m_labelControls.colour->GetColour(), 0x62CCFFu);
        EXPECT_EQ(p.m_markerSymbolList->itemText(0).toStdString(), "(none)");
        EXPECT_EQ(p.m_markerSymbolList->itemText(8).toStdString(), "Ship");
        EXPECT_EQ(p.m_lightningSymbolList->itemText(0).toStdString(), "Lightning");
        EXPECT_EQ(p.m_lightningSymbolList->findText("Ship"), -1);
        // Row 0 means no marker, so the colour has nothing to apply to. Setting the index in code
        // does not send the signal of a user's choice; the page has to take over the control's
        // value first and then update the states that depend on it.
        p.m_markerSymbolList->setCurrentIndex(0);
        p.TransferFromControls();
        p.UpdateControlStates();
        EXPECT_FALSE(p.m_markerPicker->isEnabled());
        p.m_markerSymbolList->setCurrentIndex(8);
        // Ticking and then clicking ends with the label off whatever the state was before, and the
        // last step runs the page's click handling.
        p.m_labelCheck->setChecked(true);
        p.m_labelCheck->click(); // label off
        EXPECT_FALSE(p.m_labelControls.font->isEnabled());
        // The list is addressed by row, so the size of 10 points is turned into its row, which is
        // 4.
        p.m_labelControls.size->setCurrentIndex(CAppearanceConfigDlg::SizeToIndex(10));
        d.OnOK();
    });
    EXPECT_EQ(m_app->m_stationMarker->m_markerSymbol, 8);
    EXPECT_FALSE(m_app->m_stationMarker->m_labelsEnabled);
    // A fresh overlay is read from the registry, so the check covers what was saved and not just
    // what the application holds in memory.
    CFeatureOverlay stored;
    ASSERT_TRUE(stored.ReadRegistry(HKEY_CURRENT_USER, key, true));
    EXPECT_EQ(stored.m_markerSymbol, 8);
    EXPECT_FALSE(stored.m_labelsEnabled);
    EXPECT_EQ(stored.m_labelSize, 10);
    // The picker was greyed for a while during the visit. That must not lose the colour.
    EXPECT_EQ(stored.m_markerColour, 0x62CCFFu);
}

// The lightning chooser is the shared lightning marker chooser: its rows, their
// pictures and the codes they stand for; the code read at start picks its row
// and the chosen row's code goes to the application.
TEST_F(ConfigDlgTest, LightningSymbolChooserIsTheSharedOne)
{
    // Rows and codes are different numbers. Code 5 has to select the row "Plus", and choosing row
    // 0, "Lightning", has to give the application code 9.
    PutDword(kZelkGeneralKey, "Lightning symbol", 5);
    Start();
    RunConfiguration([&](CConfigDlg& d) {
        d.Tabs()->setCurrentIndex(CConfigDlg::kAppearance);
        CAppearanceConfigDlg& p = *d.AppearancePage();
        QComboBox shared;
        TComboRowValues sharedValues;
        // A second box filled by the shared function serves as the pattern, so the test need not
        // repeat the rows and codes and follows any change to them.
        ASSERT_TRUE(FillMarkerSymbolComboBox(&shared, &sharedValues, true));
        QComboBox* box = p.m_lightningSymbolList;
        ASSERT_EQ(box->count(), shared.count());
        for (int r = 0; r < box->count(); ++r) {
            EXPECT_EQ(box->itemText(r), shared.itemText(r));
            EXPECT_EQ(box->itemData(r, kPictureRole).toInt(), r);
        }
        EXPECT_EQ(p.m_lightningSymbolValues, sharedValues);
        EXPECT_EQ(box->currentText().toStdString(), "Plus");
        box->setCurrentIndex(0);
        d.OnOK();
    });
    EXPECT_EQ(m_app->m_lightningSymbol, 9);
}

// The labels of the marker colour, the label style row and the ring units are
// greyed with the controls they name.
TEST_F(ConfigDlgTest, AppearanceLabelsAreGreyedWithTheirControls)
{
    Start();
    RunConfiguration([&](CConfigDlg& d) {
        d.Tabs()->setCurrentIndex(CConfigDlg::kAppearance);
        CAppearanceConfigDlg& p = *d.AppearancePage();
        // Both states are tried, off first, so that labels which are simply always enabled or
        // always greyed fail in one of the rounds.
        for (const bool on : {false, true}) {
            // Row 0 is "(none)" and greys the marker's colour; row 4 merely stands for some real
            // marker.
            p.m_markerSymbolList->setCurrentIndex(on ? 4 : 0);
            p.m_labelCheck->setChecked(on);
            p.m_ringsCheck->setChecked(on);
            p.UpdateControlStates();
            for (QWidget* w : std::initializer_list<QWidget*>{
                     p.m_markerColourLabel, p.m_labelControls.colourLabel, p.m_labelControls.fontLabel,
                     p.m_labelControls.sizeLabel, p.m_labelControls.styleLabel, p.m_ringUnitsLabel})
                EXPECT_EQ(w->isEnabled(), on) << qobject_cast<QLabel*>(w)->text().toStdString();
        }
        // Every style row shows the bold, italic and underline pictures, no letters.
        for (const CAppearanceConfigDlg::TStyleControls* c :
             {&p.m_labelControls, &p.m_legendsControls, &p.m_animationControls}) {
            const std::pair<QPushButton*, int> buttons[] = {
                {c->bold, kIconBold}, {c->italic, kIconItalic}, {c->underline, kIconUnderline}};
            for (const auto& [button, icon] : buttons) {
                // The expected picture is fetched for the same button it is compared with, so both
                // icons are made under the same conditions.
                EXPECT_TRUE(testutil::SameIcon(button->icon(), ResourceIcon(icon, button))) << icon;
                EXPECT_TRUE(button->text().isEmpty()) << icon;
            }
        }
    });
}

// The Session page and the setup assistant show the system's information icon
// beside their notes.
TEST_F(ConfigDlgTest, SessionPageAndSetupAssistantShowTheInformationIcon)
{
    Start();
    // The label must exist under its number and also hold a picture; an empty label is not enough.
    auto hasIcon = [](QWidget* w) {
        auto* icon = w->findChild<QLabel*>("1503");
        return icon && !icon->pixmap().isNull();
    };
    RunConfiguration([&](CConfigDlg& d) {
        d.Tabs()->setCurrentIndex(CConfigDlg::kSession);
        EXPECT_TRUE(hasIcon(d.SessionPage()));
    });
    // The assistant is constructed but never shown, so its picture has to be in place when the
    // constructor returns.
    CFirstRunDlg assistant(m_app->GetMainFrame());
    EXPECT_TRUE(hasIcon(&assistant));
}

// The station's range rings are edited in the Appearance page's ring list:
// added after the selection (first without one), deleted after the list's
// question, with the buttons following the rings switch; OK stores them where
// the views read the marker.
TEST_F(ConfigDlgTest, StationRangeRingsAreEditedInTheAppearancePage)
{
    // Rings already switched on: the rings themselves are all that changes.
    const std::string key = std::string(kZelkStickyKey) + "\\Station";
    // Written before Start() so that the application reads a marker with its rings on. The rings
    // are those a new overlay has, which is why the last check can count from the defaults.
    CFeatureOverlay marker;
    marker.m_rangeRingsEnabled = true;
    ASSERT_TRUE(marker.WriteRegistry(HKEY_CURRENT_USER, key));
    Start();
    RunConfiguration([&](CConfigDlg& d) {
        d.Tabs()->setCurrentIndex(CConfigDlg::kAppearance);
        CAppearanceConfigDlg& p = *d.AppearancePage();
        ASSERT_TRUE(p.m_ringsCheck->isChecked());
        if (p.m_ringsCheck->isChecked())
            p.m_ringsCheck->click();
        EXPECT_FALSE(p.m_ringList->isEnabled());
        EXPECT_FALSE(p.m_addRingButton->isEnabled());
        EXPECT_FALSE(p.m_deleteRingButton->isEnabled());
        p.m_ringsCheck->click();
        ASSERT_TRUE(p.m_addRingButton->isEnabled());
        EXPECT_FALSE(p.m_deleteRingButton->isEnabled()); // nothing selected

        // This is the list the control itself works on, so its size can be read again after each
        // step. Counting from the starting size n, the steps give n+1, n+2, n+2 after No, n+1
        // after Delete, n+2 after Above and n+1 at the end.
        std::vector<CRangeRing>* rings = p.m_ringList->GetRingList();
        ASSERT_NE(rings, nullptr);
        const size_t before = rings->size();
        p.m_addRingButton->click();
        ASSERT_EQ(rings->size(), before + 1);
        EXPECT_EQ(p.m_selectedRing, 0); // first, since nothing was selected
        p.m_addRingButton->click();     // after the selected one
        ASSERT_EQ(rings->size(), before + 2);
        EXPECT_EQ(p.m_selectedRing, 1);
        ASSERT_TRUE(p.m_deleteRingButton->isEnabled());

        // Delete asks; No keeps the ring.
        boxes.replies = {int(plat::IDNO)};
        p.m_deleteRingButton->click();
        EXPECT_EQ(rings->size(), before + 2);
        boxes.boxes.clear();
        // The last ring is chosen on purpose: once it is deleted, its row no longer exists and the
        // selection has to move up by one.
        p.m_ringList->selectRow(int(rings->size()) - 1);
        // The event is sent straight to the list and handled before sendEvent() returns, so the
        // test does not depend on which control has the focus.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
        QApplication::sendEvent(p.m_ringList, &press);
        EXPECT_EQ(rings->size(), before + 1);
        EXPECT_EQ(boxes.boxes.size(), 1u);
        // The selection stays within the rings that are left.
        EXPECT_EQ(p.m_selectedRing, int(rings->size()) - 1);
        // The right-click menu adds above the selected ring.
        QMenu menu;
        // Fills the menu without opening it, so the action can be looked for and triggered without
        // a popup that waits for the user.
        p.BuildRingMenu(menu);
        QAction* above = nullptr;
        for (QAction* a : menu.actions())
            if (a->menu() && a->text() == "&Add ring")
                for (QAction* b : a->menu()->actions())
                    if (b->text() == "&Above")
                        above = b;
        ASSERT_NE(above, nullptr);
        // Adding above puts the new ring at the index of the selected one and pushes that one
        // down. The selected index thus stays the same but now means the new ring.
        const int selected = p.m_selectedRing;
        above->trigger();
        EXPECT_EQ(rings->size(), before + 2);
        EXPECT_EQ(p.m_selectedRing, selected);
        p.m_ringList->selectRow(selected);
        boxes.boxes.clear();
        p.OnDeleteRing();
        EXPECT_EQ(rings->size(), before + 1);
        d.OnOK();
    });
    CFeatureOverlay stored;
    ASSERT_TRUE(stored.ReadRegistry(HKEY_CURRENT_USER, key, true));
    EXPECT_TRUE(stored.m_rangeRingsEnabled);
    CFeatureOverlay defaults;
    // Three rings were added and two deleted, which leaves one more than the defaults the test
    // started from.
    EXPECT_EQ(stored.m_rangeRings.size(), defaults.m_rangeRings.size() + 1);
}

// The conversions are static functions, so neither the application nor the registry is needed. Row
// 0 is "(default)" and goes with size 0 in both directions; a size that is not in the list also
// falls back to it.
TEST(AppearanceSizes, SizeListRoundTrip)
{
    EXPECT_EQ(CAppearanceConfigDlg::SizeToIndex(10), 4);
    EXPECT_EQ(CAppearanceConfigDlg::IndexToSize(4), 10);
    EXPECT_EQ(CAppearanceConfigDlg::SizeToIndex(13), 0); // not listed: "(default)"
    EXPECT_EQ(CAppearanceConfigDlg::SizeToIndex(1), 0);  // "18pt" begins with 1, but is 18
    EXPECT_EQ(CAppearanceConfigDlg::SizeToIndex(0), 0);
    EXPECT_EQ(CAppearanceConfigDlg::IndexToSize(0), 0);
    EXPECT_EQ(CAppearanceConfigDlg::IndexToSize(11), 48);
}

} // namespace
