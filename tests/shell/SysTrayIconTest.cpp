// Notification-area icons: the records and their tips, the handlers an
// activation reaches, and the main window brought back by the program's icon.
#include "shell/SysTrayIcon.h"

#include "ShellTestApp.h"
#include "common/TestUtil.h"
#include "core/Registry.h"
#include "shell/AppSettings.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"

#include <QPixmap>
#include <gtest/gtest.h>
#include <vector>

namespace {

QIcon SomeIcon()
{
    QPixmap p(16, 16);
    p.fill(Qt::red);
    return QIcon(p);
}

class RecordingTrayIcon : public CSysTrayIcon {
public:
    void OnLButtonDown(int id, int, int) override { calls.push_back("L down " + std::to_string(id)); }
    void OnLButtonUp(int id, int, int) override { calls.push_back("L up " + std::to_string(id)); }
    void OnLButtonDblClk(int id, int, int) override { calls.push_back("L double " + std::to_string(id)); }
    void OnRButtonDown(int id, int, int) override { calls.push_back("R down " + std::to_string(id)); }
    std::vector<std::string> calls;
};

TEST(SysTrayIcon, RecordsTipsAndHandlers)
{
    shelltest::App();
    RecordingTrayIcon tray;
    EXPECT_FALSE(tray.AddIcon(3, QIcon(), "no picture"));
    ASSERT_TRUE(tray.AddIcon(3, SomeIcon(), "Zelk"));
    EXPECT_FALSE(tray.AddIcon(3, SomeIcon(), "again"));
    EXPECT_TRUE(tray.HasIcon(3));
    EXPECT_FALSE(tray.ShowIcon(4));
    // Offscreen there is no notification area: the icon is kept, not shown.
    EXPECT_EQ(tray.ShowIcon(3), CSysTrayIcon::IsAvailable());
    EXPECT_EQ(tray.IsShown(3), CSysTrayIcon::IsAvailable());

    const std::string longTip = std::string(120, 'a') + "    " + std::string(20, 'b');
    EXPECT_TRUE(tray.SetTip(3, longTip));
    EXPECT_EQ(tray.GetTip(3), std::string(120, 'a') + "...");
    EXPECT_EQ(CSysTrayIcon::LimitTip(std::string(127, 'c')), std::string(127, 'c'));
    EXPECT_EQ(CSysTrayIcon::LimitTip(std::string(128, 'c')), std::string(124, 'c') + "...");

    tray.Dispatch(3, CSysTrayIcon::Activation::click);
    tray.Dispatch(3, CSysTrayIcon::Activation::doubleClick);
    tray.Dispatch(3, CSysTrayIcon::Activation::context);
    tray.Dispatch(9, CSysTrayIcon::Activation::click); // no such icon: nothing
    EXPECT_EQ(tray.calls, (std::vector<std::string>{"L down 3", "L up 3", "L double 3", "R down 3"}));

    EXPECT_TRUE(tray.RemoveIcon(3));
    EXPECT_FALSE(tray.HasIcon(3));
    EXPECT_FALSE(tray.SetTip(3, "gone"));
}

TEST(SysTrayIcon, ProgramIconBringsTheMainWindowBack)
{
    shelltest::App();
    setenv("HOME", (testutil::ScratchDir() + "/home").c_str(), 1);
    shelltest::ClearRegistry();
    const uint32_t no = 0;
    ASSERT_EQ(WriteRegistryDword(plat::HKEY_CURRENT_USER, kZelkGeneralKey, "First run", &no), 0);
    auto app = std::make_unique<COstrelApp>();
    app->m_splashDelayMs = 0;
    app->m_updateMimeDatabase = false;
    ASSERT_TRUE(app->InitInstance({}));
    {
        ROZOVUZOraReduVuvi icon;
        icon.m_normalIcon = SomeIcon();
        ASSERT_TRUE(icon.AddIcon(ROZOVUZOraReduVuvi::kIconId, icon.m_normalIcon, kAppTitle));
        EXPECT_FALSE(icon.SetAlternateIcon(true)); // none made
        app->GetMainFrame()->showMinimized();
        icon.Dispatch(ROZOVUZOraReduVuvi::kIconId, CSysTrayIcon::Activation::doubleClick);
        EXPECT_FALSE(app->GetMainFrame()->isMinimized());
        EXPECT_TRUE(icon.RemoveIcons());
    }
    app->ExitInstance();
}

} // namespace
