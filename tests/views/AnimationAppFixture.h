#pragma once
// The running program with both document templates, and saved animations for its tests.
#include "common/ChooseInFileDialog.h"
#include "common/TestUtil.h"
#include "core/gui/FileDialog.h"
#include "documents/AnimationFrameFile.h"
#include "documents/ImageDefinition.h"
#include "platform/gui/Message.h"
#include "shell/MainFrame.h"
#include "shell/MainMenu.h"
#include "shell/OstrelApp.h"
#include "shell/ShellTestApp.h"
#include "views/AnimDoc.h"
#include "views/AnimDocTemplate.h"
#include "views/AnimView.h"
#include "views/AnimationCreationDlg.h"
#include "views/ImageDocTemplate.h"
#include "views/ImageViewCommands.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// Frame i of the animation is filled with grey 20 * i + 10.
inline std::vector<TGuid> WriteAnimation(const std::string& dir, int n, int width = 64, int height = 40,
                                         int64_t firstTime = 1425391500)
{
    std::vector<TGuid> ids;
    testutil::OffTheWindowThread([&] {
        CAnimationFrameFile file;
        EXPECT_TRUE(file.Open(dir + "/loop.afd", true));
        for (int i = 0; i < n; ++i) {
            CAnimationFrame frame;
            EXPECT_TRUE(frame.Create(width, height, false, 32, plat::COLORREF(0x010101 * (20 * i + 10))));
            frame.SetTime(firstTime + 900 * i, 0);
            frame.NewId();
            ids.push_back(frame.GetId());
            EXPECT_GE(file.AddFrame(frame, 0, 0, true), 0);
        }
        EXPECT_TRUE(file.Close(true));
    });
    CImageDefinition definition;
    definition.FrameDataFile = "loop.afd";
    EXPECT_TRUE(definition.WriteToFile(dir + "/loop.qam", false));
    return ids;
}

inline std::vector<TGuid> FrameIds(const std::string& path)
{
    std::vector<TGuid> ids;
    testutil::OffTheWindowThread([&] {
        CAnimationFrameFile file;
        EXPECT_TRUE(file.Open(path, false));
        for (int i = 0; i < file.GetFrameCount(); ++i) {
            CAnimationData d;
            file.GetFrameRecord(i, d);
            ids.push_back(d.id);
        }
    });
    return ids;
}

// Waits end on the event they wait for; the bound only keeps a hang from
// running forever, and holds on a loaded machine.
constexpr int kEventBoundMs = 120000;

inline bool WaitFor(const std::function<bool()>& condition, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        plat::PumpWindowMessages(0);
    }
    return true;
}

// The main window's menu item of the command, its state brought up to date; null when no menu
// holds it.
inline QAction* MenuCommand(CMainFrame* frame, int command)
{
    frame->UpdateCommandStates();
    for (QAction* top : frame->menuBar()->actions())
        if (top->menu())
            for (QAction* item : top->menu()->actions())
                if (item->data().toInt() == command)
                    return item;
    return nullptr;
}

// Runs the File menu's command; one that asks for a name (Save As, Save a copy) is given the path
// in its dialog. False when the item is missing or disabled, or no dialog asked for the name.
inline bool RunFileCommand(CMainFrame* frame, int command, const std::string& path)
{
    QAction* item = MenuCommand(frame, command);
    if (!item || !item->isEnabled())
        return false;
    bool sawDialog = command == cmd::FileSave;
    if (!sawDialog)
        QTimer::singleShot(0, [&] {
            if (auto* dlg = qobject_cast<CBrellinFileDialog*>(QApplication::activeModalWidget())) {
                sawDialog = true;
                testutil::ChooseInFileDialog(dlg, path);
            }
        });
    item->trigger();
    return sawDialog;
}

class AnimationAppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        shelltest::App();
        setenv("HOME", (testutil::ScratchDir() + "/home").c_str(), 1);
        shelltest::ClearRegistry();
        dir = testutil::MakeTempDir("anim");
        app = std::make_unique<COstrelApp>();
        app->m_splashDelayMs = 0;
        app->m_updateMimeDatabase = false;
        ASSERT_NE(RegisterImageDocumentTemplate(app->GetDocManager()), nullptr);
        ASSERT_NE(RegisterAnimationDocumentTemplate(app->GetDocManager()), nullptr);
    }
    void TearDown() override
    {
        RegisterImageViewDialog(viewcmd::AddAnimationFrame, {});
        CAnimDoc::SetFramesWrittenHook({});
        CAnimationCreationDlg::SetProgressHook({});
        if (app) {
            app->GetMainFrame() && app->GetDocManager().CloseAllDocuments(false);
            app->ExitInstance();
            app.reset();
        }
    }
    CAnimView* OpenAnimation(const std::string& path)
    {
        plat::Document* doc = app->GetDocManager().OpenDocumentFile(path);
        if (!doc || doc->GetViews().empty())
            return nullptr;
        return dynamic_cast<CAnimView*>(doc->GetViews().front());
    }

    // Offscreen and on an X server of the test's own.
    void DialogsOpenedByTheKeyboardTakeClicks();

    shelltest::BoxRecorder boxes;
    std::string dir;
    std::unique_ptr<COstrelApp> app;
};

} // namespace
