// The running program's shell commands: locked, every command that changes
// data, settings or the program's state is greyed, in the menus and on the
// tool bar, and comes back when the program is unlocked; a document window
// fills the displays it meets from its Window menu; the about box shows the
// version that start-up read from the program's own file; File > Open of a
// file of no document type says so.
#include "common/WhenModal.h"
#include "core/TextFunctions.h"
#include "core/gui/FileDialog.h"
#include "program/ProgramStart.h"
#include "shell/AboutDlg.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"

#include <QAction>
#include <QLineEdit>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QToolBar>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace {

void Collect(const QList<QAction*>& actions, const std::string& prefix,
             std::multimap<std::string, QAction*>* out)
{
    for (QAction* a : actions) {
        if (a->isSeparator())
            continue;
        const std::string path = prefix + a->text().toStdString();
        if (a->menu())
            Collect(a->menu()->actions(), path + "/", out);
        else
            out->emplace(path, a);
    }
}

// Every item of the frame's menus, those of hidden document menus too, by its path.
std::multimap<std::string, QAction*> MenuItems(CMainFrame* frame)
{
    std::multimap<std::string, QAction*> items;
    Collect(frame->menuBar()->actions(), "", &items);
    return items;
}

TEST(ProgramLock, LockedProgramGreysEveryGuardedCommand)
{
    auto app = programtest::StartWithImage("lockguard");
    ASSERT_NE(app, nullptr);
    CMainFrame* frame = app->GetMainFrame();
    const std::multimap<std::string, QAction*> menu = MenuItems(frame);

    const std::vector<std::string> guarded = {
        "&File/C&reate from raw/&HRPT...",
        "&File/C&reate from raw/&AHRPT...",
        "&File/C&reate from raw/&DMSP...",
        "&File/Create R&GB product...",
        "&File/RGB recipes...",
        "&File/&Delete...",
        "&File/P&rint setup...",
        "&File/E&xit",
        "&Navigation/S&eries...",
        "&Navigation/&Features...",
        "&Navigation/&Map options...",
        "&Navigation/&Veltrax...",
        "&Utilities/&Configuration...",
        "&Utilities/&Setup assistant...",
        "&Utilities/&Lock...",
        "&Utilities/Automatic &update",
        "&Utilities/&Automatic processing settings...",
        "&Utilities/Start Quorvath &automatically",
        "&Image/&Enhance...",
        "&Image/Create &palette product...",
        "&Image/Automatically centre on station",
        "&Image/N&avigate",
        "&Image/&Reproject...",
    };
    std::vector<QAction*> actions;
    for (const std::string& path : guarded) {
        auto [first, last] = menu.equal_range(path);
        EXPECT_NE(first, last) << "no menu item " << path;
        for (auto it = first; it != last; ++it)
            actions.push_back(it->second);
    }
    // Every import and export command, whatever the format.
    for (const auto& [path, action] : menu)
        if (path.rfind("&File/&Import/", 0) == 0 || path.rfind("&File/&Export/", 0) == 0)
            actions.push_back(action);
    // Data... and Save all modified may sit outside the menus named above.
    for (int id : {32833, 32857})
        if (auto it = frame->GetActions().find(id); it != frame->GetActions().end())
            actions.push_back(it->second);

    app->m_lock.locked = true;
    app->m_lock.password = "Secret";
    frame->UpdateCommandStates();
    for (QAction* a : actions)
        EXPECT_FALSE(a->isEnabled()) << "enabled while locked: " << a->text().toStdString() << " ("
                                     << a->data().toInt() << ")";
    for (QAction* a : frame->GetToolBar()->actions()) {
        if (a->isSeparator() || a->menu())
            continue;
        for (QAction* guardedAction : actions)
            if (guardedAction->data().toInt() == a->data().toInt()) {
                EXPECT_FALSE(a->isEnabled()) << "tool bar button enabled while locked: " << a->data().toInt();
            }
    }
    // The user's own default overlays stay open to change, and the navigated image's
    // overlay may be nudged and its profile drawn.
    for (const char* path : {"&Navigation/Default over&lay settings...", "&Image/&Nudge overlay mode",
                             "&Image/&Distance, bearing and profile mode"}) {
        auto [first, last] = menu.equal_range(path);
        EXPECT_NE(first, last) << "no menu item " << path;
        for (auto it = first; it != last; ++it)
            EXPECT_TRUE(it->second->isEnabled()) << "greyed while locked: " << path;
    }
    auto unlock = menu.equal_range("&Utilities/&Unlock...");
    ASSERT_NE(unlock.first, unlock.second);
    EXPECT_TRUE(unlock.first->second->isEnabled());

    app->m_lock.locked = false;
    frame->UpdateCommandStates();
    EXPECT_FALSE(unlock.first->second->isEnabled());
    for (const char* path : {"&Utilities/&Lock...", "&Utilities/&Configuration...", "&File/E&xit"})
        EXPECT_TRUE(menu.find(path)->second->isEnabled()) << path;
    app->GetDocManager().CloseAllDocuments(false);
}

TEST(ProgramWindowMenu, ADocumentWindowFillsTheDisplaysFromTheWindowMenu)
{
    auto app = programtest::StartWithImage("fillmenu");
    ASSERT_NE(app, nullptr);
    CMainFrame* frame = app->GetMainFrame();
    const std::multimap<std::string, QAction*> menu = MenuItems(frame);
    QAction* fill = nullptr;
    for (auto [it, last] = menu.equal_range("&Window/Fill intersecting &displays with document"); it != last;
         ++it)
        if (it->second->isVisible() || !fill)
            fill = it->second;
    ASSERT_NE(fill, nullptr);
    EXPECT_EQ(fill->data().toInt(), 33059);

    plat::MDIChildFrame* child = frame->MDIGetActive();
    ASSERT_NE(child, nullptr);
    child->showNormal();
    child->setGeometry(10, 10, 150, 120);
    frame->UpdateCommandStates();
    EXPECT_TRUE(fill->isEnabled());
    fill->trigger();
    const QRect area = frame->MdiArea()->viewport()->rect();
    EXPECT_NEAR(child->width(), area.width(), 4);
    EXPECT_NEAR(child->height(), area.height(), 4);
    child->showMaximized();
    frame->UpdateCommandStates();
    EXPECT_FALSE(fill->isEnabled());
    app->GetDocManager().CloseAllDocuments(false);
}

TEST(ProgramVersion, AboutBoxShowsTheVersionOfTheProgramsOwnFile)
{
    SetProgramVersion({11, 2, 2});
    auto app = programtest::StartWithImage("version");
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(FormatVersion(&app->m_fileVersion), "11.2b");
    const std::multimap<std::string, QAction*> menu = MenuItems(app->GetMainFrame());
    auto about = menu.find("&Help/&About...");
    ASSERT_NE(about, menu.end());
    std::string shown;
    testutil::WhenModal<CBrellinAboutDlg>([&](CBrellinAboutDlg* d) { shown = d->GetVersionText(); });
    about->second->trigger();
    EXPECT_EQ(shown, "Version 11.2b (file format v30)");
}

// A file's path typed into File > Open and Enter: a file no document type takes (a text file,
// a received segment) is named in a box that says why, and nothing else opens.
TEST(ProgramOpen, AFileOfNoDocumentTypeIsReportedWithWhy)
{
    shelltest::BoxRecorder boxes;
    auto app = programtest::StartWithImage("opentype");
    ASSERT_NE(app, nullptr);
    CMainFrame* frame = app->GetMainFrame();
    const auto open = frame->GetActions().find(57601);
    ASSERT_NE(open, frame->GetActions().end());
    const std::string folder = testutil::MakeTempDir("notdocs");
    for (const char* name : {"notes.txt", "H-000-MSG4__-MSG4________-IR_108___-000001___-202401011200-C_"}) {
        SCOPED_TRACE(name);
        const std::string path = folder + "/" + name;
        testutil::WriteFileText(path, "x");
        boxes.boxes.clear();
        bool typed = false;
        testutil::WhenModal<CBrellinFileDialog>([&](CBrellinFileDialog* dlg) {
            auto* edit = dlg->findChild<QLineEdit*>("fileNameEdit");
            ASSERT_NE(edit, nullptr);
            edit->setText(QString::fromStdString(path));
            QTest::keyClick(edit, Qt::Key_Return);
            typed = !dlg->isVisible();
        });
        open->second->trigger();
        ASSERT_TRUE(typed);
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text,
                  "The document " + path +
                      " could not be opened.\n\nOnly files whose names end in .qim or .qam "
                      "are Zelk documents.");
        EXPECT_EQ(frame->MdiArea()->subWindowList().size(), 1);
    }
}

} // namespace
