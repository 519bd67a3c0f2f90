// The main window after start-up, compared with a stored picture.
#include "ScreenshotCompare.h"
#include "ShellTestApp.h"
#include "common/TestUtil.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"

#include <QPixmap>
#include <gtest/gtest.h>

namespace {

// Runs the start-up in this process with a scratch home and a cleared registry, then grabs the
// frame for a coarse comparison.
TEST(ScreenshotTest, MainWindowAfterStartUp)
{
    shelltest::App();
    setenv("HOME", (testutil::ScratchDir() + "/home").c_str(), 1);
    shelltest::ClearRegistry();
    shelltest::BoxRecorder boxes;
    COstrelApp app;
    app.m_splashDelayMs = 0;
    app.m_updateMimeDatabase = false;
    ASSERT_TRUE(app.InitInstance({}));
    CMainFrame* frame = app.GetMainFrame();
    ASSERT_TRUE(frame->isVisible());
    // Events still queued by the start-up are handled before the window is drawn into the picture.
    QCoreApplication::processEvents();
    const QImage shot = frame->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The shot is an image of its own, so it outlives the frame.
    app.ExitInstance();

    shelltest::ExpectLooksLikeReference(shot, "mainframe.png");
}

} // namespace
