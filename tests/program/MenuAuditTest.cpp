// The main program as it starts, with every command it registers: with an
// image open, no menu item is enabled without something that carries it out,
// and the items greyed for want of a handler are exactly the known ones.
#include "common/TestUtil.h"
#include "core/Registry.h"
#include "program/ProgramStart.h"
#include "shell/AppSettings.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"
#include "shell/ShellTestApp.h"
#include "views/ImageChildFrame.h"
#include "views/ImageViewFixture.h"
#include "views/InfoWind.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPlainTextEdit>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <set>

namespace {

TEST(ProgramMenus, EveryItemOfTheMainAndImageMenusHasAHandler)
{
    shelltest::BoxRecorder boxes;
    auto app = programtest::StartWithImage("menus");
    ASSERT_NE(app, nullptr);
    const std::string path = app->GetMainFrame()->GetActiveView()->GetDocument()->GetPathName();
    CMainFrame* frame = app->GetMainFrame();
    frame->UpdateCommandStates();

    std::set<int> idle;
    std::map<int, std::string> unwired, byRule;
    for (const auto& [id, action] : frame->GetActions()) {
        if (id <= 0 || action->isSeparator() || action->menu())
            continue;
        const bool handled = frame->HasCommandHandler(id);
        if (action->isEnabled() && !handled)
            idle.insert(id);
        if (!action->isEnabled())
            (handled ? byRule : unwired)[id] = action->text().toStdString();
    }
    EXPECT_TRUE(idle.empty()) << "enabled without a handler: " << ::testing::PrintToString(idle);
    // Printed for the record: what stays greyed and why.
    for (const auto& [id, text] : byRule)
        std::printf("greyed by its rule: %d %s\n", id, text.c_str());
    for (const auto& [id, text] : unwired)
        std::printf("greyed, no handler: %d %s\n", id, text.c_str());
    // Copy belongs to the information pane above the image, which answers it while it is the
    // active pane; with the image's own pane active nothing can be copied.
    const std::set<int> known{57634};
    std::set<int> unwiredIds;
    for (const auto& entry : unwired)
        unwiredIds.insert(entry.first);
    EXPECT_EQ(unwiredIds, known);
    auto* child = dynamic_cast<CChildFrame*>(frame->MDIGetActive());
    ASSERT_TRUE(child && child->GetInfoWindow());
    child->GetInfoWindow()->GetEdit()->setFocus();
    QApplication::processEvents();
    EXPECT_TRUE(frame->HasCommandHandler(57634));
    frame->GetActiveView()->setFocus();

    // The image opened is the first entry of the recent-file list, which opens it again.
    QAction* recent = frame->GetActions().find(57616)->second;
    EXPECT_TRUE(recent->isEnabled());
    EXPECT_EQ(recent->text().toStdString(), "&1 " + path);
    app->GetDocManager().CloseAllDocuments(false);
    frame->UpdateCommandStates();
    recent->trigger();
    QApplication::processEvents();
    ASSERT_NE(frame->GetActiveView(), nullptr);
    EXPECT_EQ(frame->GetActiveView()->GetDocument()->GetPathName(), path);

    // One that cannot be opened any more leaves the list.
    app->GetDocManager().CloseAllDocuments(false);
    std::filesystem::remove(path);
    frame->UpdateCommandStates();
    recent->trigger();
    QApplication::processEvents();
    EXPECT_EQ(app->GetDocManager().Recent().GetCount(), 0);
    EXPECT_FALSE(recent->isEnabled());
    EXPECT_EQ(recent->text().toStdString(), "Recent file");

    app->GetDocManager().CloseAllDocuments(false);
    app->ExitInstance();
}

} // namespace
