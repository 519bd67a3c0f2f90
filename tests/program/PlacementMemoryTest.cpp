// Every dialog of image processing, overlays and automation with a placement key
// remembers where the user left it only while the application's "Floating
// windows" setting ("Window positions" of the configuration) is on: opened
// through the running program's commands with the setting on and off.
#include "shell/PlacementMemory.h"

#include "automation/gui/AutomationCommands.h"
#include "automation/gui/MacroSetCommand.h"
#include "common/ScreenSize.h"
#include "common/TestUtil.h"
#include "common/WhenModal.h"
#include "core/Registry.h"
#include "core/gui/StickyDlg.h"
#include "overlays/gui/MapOptionsCommand.h"
#include "processing/gui/KeyDlg.h"
#include "processing/gui/ProfilerDlg.h"
#include "processing/gui/RGBChefDlg.h"
#include "program/ProgramStart.h"
#include "shell/AppSettings.h"
#include "shell/MainFrame.h"
#include "shell/MainMenu.h"
#include "shell/OstrelApp.h"
#include "shell/ShellTestApp.h"
#include "views/ImageViewCommands.h"
#include "views/ImageViewFixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <utility>

namespace {

struct TSeenPlacement {
    bool opened = false;
    std::string key;
    bool remember = false;
};

// The sticky dialogs showing now, top-level or modal.
std::set<CStickyDlg*> ShownStickyDialogs()
{
    std::set<CStickyDlg*> shown;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<CStickyDlg*>(w); d && d->isVisible())
            shown.insert(d);
    return shown;
}

void Close(CStickyDlg* dialog)
{
    QPointer<CStickyDlg> d(dialog);
    d->OnCancel();
    if (d && d->isVisible())
        d->EndDialog(plat::IDCANCEL);
}

// Runs the action and notes the placement of the sticky dialog it opens, modal
// or not, then closes that dialog.
TSeenPlacement OpenAndClose(const std::function<void()>& action)
{
    TSeenPlacement seen;
    const std::set<CStickyDlg*> before = ShownStickyDialogs();
    auto note = [&](CStickyDlg* d) {
        seen.opened = true;
        seen.key = d->GetStickyKey();
        seen.remember = d->GetRemember();
        Close(d);
    };
    QTimer::singleShot(0, [&] {
        if (auto* d = qobject_cast<CStickyDlg*>(QApplication::activeModalWidget()))
            note(d);
    });
    action();
    QApplication::processEvents();
    if (!seen.opened)
        for (CStickyDlg* d : ShownStickyDialogs())
            if (!before.count(d)) {
                note(d);
                break;
            }
    return seen;
}

TEST(ProgramPlacements, DialogsRememberTheirPlaceOnlyWhileFloatingWindowsIsOn)
{
    shelltest::BoxRecorder boxes;
    auto app = programtest::StartWithImage("placements");
    ASSERT_NE(app, nullptr);
    CMainFrame* frame = app->GetMainFrame();

    const std::string sticky = kStickyThingsKey;
    // own: the dialog names its key itself and only the memory follows the
    // setting; otherwise the opener hands a key only while the setting is on.
    const struct {
        const char* what;
        int command;
        std::string key;
        bool own;
    } cases[] = {
        {"Enhance", viewcmd::Enhance, sticky + "\\Enhance", true},
        {"Palettes manager", viewcmd::CreatePaletteProduct, sticky + "\\Formula palette", true},
        {"RGB chef", kCreateRGBProductCommand, sticky + "\\RGB chef", true},
        {"RGB recipe manager", kRGBRecipesCommand, sticky + "\\RGB recipe manager", true},
        {"Reprojection", viewcmd::Reproject, sticky + "\\Projection transform", true},
        {"DEM masking", viewcmd::DEMMask, sticky + "\\DEM masking", true},
        {"Blue Marble masking", viewcmd::BlueMarbleMask, sticky + "\\Blue Marble masking", true},
        {"Sharpen", viewcmd::Sharpen, sticky + "\\Sharpen", true},
        {"Features manager", kFeaturesCommand, sticky + "\\Feature manager", true},
        {"Series manager", kSeriesCommand, sticky + "\\Series manager", true},
        {"Map options manager", cmd::MapOptions, sticky + "\\Map options manager", false},
        {"Default overlays", kDefaultOverlaysCommand, sticky + "\\Default overlay settings", false},
        {"Automatic import settings", automationcmd::kAutoImportSettings,
         sticky + "\\Automatic import settings", true},
        {"Diagnostics settings", automationcmd::kDiagnosticsSettings, sticky + "\\Diagnostics settings",
         true},
        {"Alarms", automationcmd::kAlarms, sticky + "\\Alarms\\Alarms", true},
        {"Processing macros", kAutoProcessingSettingsCommand, sticky + "\\Automatic processing settings",
         true},
    };
    for (const bool on : {true, false}) {
        app->m_floatingWindows = on ? 1 : 0;
        EXPECT_EQ(RemembersDialogPlacements(), on);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (on ? ", remembering" : ", not remembering"));
            boxes.boxes.clear();
            const TSeenPlacement seen = OpenAndClose([&] { frame->OnCommand(c.command); });
            ASSERT_TRUE(seen.opened) << (boxes.boxes.empty() ? std::string() : boxes.boxes.front().text);
            if (!c.key.empty()) {
                EXPECT_EQ(seen.key, on || c.own ? c.key : std::string());
            }
            EXPECT_EQ(seen.remember, on);
        }
    }

    // The managers the RGB chef opens keep their placement under the chef's key, and
    // get it only while the setting is on; the recipe manager then falls back on its own.
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "remembering" : "not remembering");
        app->m_floatingWindows = on ? 1 : 0;
        TSeenPlacement map, recipes;
        QTimer::singleShot(0, [&] {
            auto* chef = qobject_cast<CRGBChefDlg*>(QApplication::activeModalWidget());
            if (!chef)
                return;
            map = OpenAndClose([&] { chef->OnEditMapOptions(); });
            recipes = OpenAndClose([&] { chef->OnEditRecipes(); });
            Close(chef);
        });
        frame->OnCommand(kCreateRGBProductCommand);
        ASSERT_TRUE(map.opened && recipes.opened);
        EXPECT_EQ(map.key, on ? sticky + "\\RGB chef\\Map options manager" : std::string());
        EXPECT_EQ(map.remember, on);
        EXPECT_EQ(recipes.key,
                  on ? sticky + "\\RGB chef\\RGB recipe manager" : sticky + "\\RGB recipe manager");
        EXPECT_EQ(recipes.remember, on);
    }

    // The palette key window and the profiler, which the main frame makes itself.
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "remembering" : "not remembering");
        app->m_floatingWindows = on ? 1 : 0;
        CKeyDlg key(frame);
        CProfilerDlg profiler(frame);
        for (const auto& [window, name] : {std::pair<CStickyDlg*, const char*>{&key, "Formula palette key"},
                                           {&profiler, "Profiler"}}) {
            ASSERT_TRUE(window->Create(frame)) << name;
            EXPECT_EQ(window->GetStickyKey(), sticky + "\\" + name);
            EXPECT_EQ(window->GetRemember(), on) << name;
            window->DestroyWindow();
        }
    }

    // Before the application runs, the setting as stored.
    app->GetDocManager().CloseAllDocuments(false);
    app->ExitInstance();
    app.reset();
    for (const uint32_t stored : {0u, 1u}) {
        ASSERT_EQ(WriteRegistryDword(plat::HKEY_CURRENT_USER, sticky, "Floating windows", &stored), 0);
        EXPECT_EQ(RemembersDialogPlacements(), stored != 0);
    }
}

// The satellites dialog and the projected pass exporters follow the setting too.
TEST(ProgramPlacements, SatellitesAndProjectedExportersFollowFloatingWindows)
{
    shelltest::BoxRecorder boxes;
    auto app = programtest::StartWithImage("placements-passes");
    ASSERT_NE(app, nullptr);
    const struct {
        const char* what;
        int command;
    } cases[] = {{"Satellites", 33009}, {"HRPT ENVI export", 32959}};
    for (const bool on : {true, false}) {
        app->m_floatingWindows = on ? 1 : 0;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (on ? ", remembering" : ", not remembering"));
            bool opened = false, remember = !on;
            testutil::WhenModal<CStickyDlg>([&](CStickyDlg* d) {
                opened = true;
                remember = d->GetRemember();
                d->reject();
            });
            app->GetMainFrame()->OnCommand(c.command);
            EXPECT_TRUE(opened);
            EXPECT_EQ(remember, on);
        }
    }
    app->GetDocManager().CloseAllDocuments(false);
    app->ExitInstance();
}

// Dialogs closed at their sizes on a 1600 x 1000 screen and opened again on a
// 1366 x 768 one (a laptop without its monitor) open within the smaller
// screen: every button is in reach, and what does not fit scrolls.
TEST(ProgramPlacements, OnA1366x768ScreenASizeRememberedOnALargerScreenKeepsEveryButtonInReach)
{
    if (!testutil::OnScreen(1366, 768))
        return;
    shelltest::BoxRecorder boxes;
    auto app = programtest::StartWithImage("placements-small-screen");
    ASSERT_NE(app, nullptr);
    app->m_floatingWindows = 1;
    const struct {
        const char* name;
        int command;
        int width, height;
    } cases[] = {{"Configuration", 32800, 603, 771}, {"Feature manager", kFeaturesCommand, 727, 804}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string key = std::string(kStickyThingsKey) + "\\" + c.name;
        const int left = 380, top = 110;
        for (const auto& [value, v] : {std::pair<const char*, int>{"Left", left},
                                       {"Top", top},
                                       {"Right", left + c.width},
                                       {"Bottom", top + c.height}}) {
            const uint32_t u = static_cast<uint32_t>(v);
            ASSERT_EQ(WriteRegistryDword(plat::HKEY_CURRENT_USER, key, value, &u), 0);
        }
        bool opened = false;
        const auto check = [&](CStickyDlg* d) {
            opened = true;
            QApplication::sendPostedEvents();
            const QRect work = d->screen()->availableGeometry();
            ASSERT_EQ(work.size(), QSize(1366, 768));
            EXPECT_TRUE(work.contains(d->frameGeometry()))
                << d->frameGeometry().x() << ", " << d->frameGeometry().y() << ", "
                << d->frameGeometry().width() << " x " << d->frameGeometry().height();
            const auto onScreen = [&](QWidget* w) {
                return work.contains(QRect(w->mapToGlobal(QPoint()), w->size()));
            };
            // A button inside a scrolling page is reached by scrolling, the page itself is in reach.
            for (QScrollArea* area : d->findChildren<QScrollArea*>()) {
                if (area->isVisibleTo(d)) {
                    EXPECT_TRUE(onScreen(area->viewport())) << "a scrolling page";
                }
            }
            for (QAbstractButton* b : d->findChildren<QAbstractButton*>()) {
                bool scrolls = false;
                for (QWidget* p = b->parentWidget(); p && p != d; p = p->parentWidget())
                    scrolls = scrolls || qobject_cast<QScrollArea*>(p);
                if (b->isVisibleTo(d) && !scrolls) {
                    EXPECT_TRUE(onScreen(b)) << "button \"" << b->text().toStdString() << "\"";
                }
            }
            Close(d);
        };
        const std::set<CStickyDlg*> before = ShownStickyDialogs();
        QTimer::singleShot(0, [&] {
            if (auto* d = qobject_cast<CStickyDlg*>(QApplication::activeModalWidget()))
                check(d);
        });
        app->GetMainFrame()->OnCommand(c.command);
        QApplication::processEvents();
        if (!opened)
            for (CStickyDlg* d : ShownStickyDialogs())
                if (!before.count(d)) {
                    check(d);
                    break;
                }
        EXPECT_TRUE(opened);
    }
    app->GetDocManager().CloseAllDocuments(false);
    app->ExitInstance();
}

} // namespace
