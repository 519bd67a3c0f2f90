// Splash, about box and status window.
#include "ShellTestApp.h"
#include "controls/HyperLink.h"
#include "platform/gui/Message.h"
#include "shell/AboutDlg.h"
#include "shell/OstrelApp.h"
#include "shell/SplashDlg.h"
#include "shell/StatusDlg.h"

#include <QTabWidget>
#include <QTableWidget>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

TEST(SplashTest, StatusAndVersionLines)
{
    shelltest::App();
    struct Case {
        int major, minor, release;
        const char* text;
    };
    const Case cases[] = {{11, 0, 0, "v11.0"}, {11, 2, 2, "v11.2b"}, {15, 0, 0, "v"}, {11, 0, 31, "v"}};
    for (const Case& c : cases) {
        CSplashDlg splash;
        splash.SetStatus("Reading settings..."); // no window yet: ignored
        EXPECT_EQ(splash.GetStatus(), "Initialising...");
        splash.SetVersion(c.major, c.minor, c.release);
        ASSERT_TRUE(splash.Create());
        EXPECT_EQ(splash.GetVersionText(), c.text);
        splash.SetStatus("Reading settings...");
        EXPECT_EQ(splash.GetStatus(), "Reading settings...");
        splash.DestroyWindow();
    }
}

TEST(AboutTest, TextsLinksAndPage)
{
    shelltest::App();
    COstrelApp app;
    app.m_fileVersion.major = 11;
    app.m_fileVersion.minor = 0;
    CBrellinAboutDlg about;
    about.SetStickyKey(plat::HKEY_CURRENT_USER, "Software\\Brellin\\Zelk\\Sticky things");
    ASSERT_TRUE(about.Create());
    EXPECT_EQ(about.GetProgramText(), "Brellin Zelk");
    EXPECT_EQ(about.GetVersionText(), "Version 11.0 (file format v30)");
    EXPECT_EQ(about.GetStickyKey(), "Software\\Brellin\\Zelk\\Sticky things\\About");
    EXPECT_TRUE(about.GetResizable());
    EXPECT_EQ(about.GetMailLink()->GetURL().rfind("mailto:", 0), 0u);
    EXPECT_EQ(about.GetWebLink()->GetURL().rfind("https://", 0), 0u);
    ASSERT_EQ(about.GetTabs()->count(), 1);
    EXPECT_EQ(about.GetTabs()->tabText(0).toStdString(), "Acknowledgements");
    about.DestroyWindow();
}

class Recorder : public plat::MessageTarget {
public:
    plat::LRESULT WindowProc(uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) override
    {
        if (message == CStatusDlg::kVisibilityMessage)
            reports.emplace_back(wParam, lParam);
        return 0;
    }
    std::vector<std::pair<plat::WPARAM, plat::LPARAM>> reports;
};

TEST(StatusWindowTest, ReportsItsVisibility)
{
    shelltest::App();
    QWidget owner;
    Recorder recorder;
    plat::RegisterWindow(&owner, &recorder);
    {
        CStatusDlg status(0);
        status.setWindowTitle("Alarms");
        status.SetNotify(&owner);
        ASSERT_TRUE(status.Create());
        status.show();
        plat::PumpWindowMessages(0);
        ASSERT_FALSE(recorder.reports.empty());
        EXPECT_EQ(recorder.reports.back().first, 1u);
        EXPECT_EQ(recorder.reports.back().second, reinterpret_cast<plat::LPARAM>(&status));
        recorder.reports.clear();
        status.close();
        plat::PumpWindowMessages(0);
        ASSERT_FALSE(recorder.reports.empty());
        EXPECT_EQ(recorder.reports.back().first, 0u);
    }
    plat::UnregisterWindow(&owner);
}

TEST(StatusWindowTest, ListCellChangesOnlyWhenTheTextDiffers)
{
    shelltest::App();
    QTableWidget list(2, 2);
    EXPECT_TRUE(CStatusDlg::SetListItemTextIfChanged(&list, 1, 1, "NOAA 19", false));
    EXPECT_FALSE(CStatusDlg::SetListItemTextIfChanged(&list, 1, 1, "NOAA 19", true));
    EXPECT_TRUE(CStatusDlg::SetListItemTextIfChanged(&list, 1, 1, "NOAA 18", false));
    EXPECT_FALSE(CStatusDlg::SetListItemTextIfChanged(&list, 5, 0, "x", false));
}

} // namespace
