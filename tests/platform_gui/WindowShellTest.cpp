#include "common/MainLoop.h"
#include "common/TestUtil.h"
#include "platform/base/EndSignalMask.h"
#include "platform/gui/Shell.h"
#include "platform/gui/Window.h"
#include "platform_gui/WindowTestApp.h"

#include <QDesktopServices>
#include <QObject>
#include <QProcess>
#include <QUrl>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

TEST(WindowShellTest, OnlyWebAndMailLinksAreOpened)
{
    guitest::App();
    UrlCatcher catcher;
    for (const char* s : {"http", "https", "mailto", "file"})
        QDesktopServices::setUrlHandler(s, &catcher, "open");
    EXPECT_TRUE(plat::OpenLink("https://example.org/data?x=1"));
    EXPECT_TRUE(plat::OpenLink("http://example.org"));
    EXPECT_TRUE(plat::OpenLink("mailto:station@example.org"));
    for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "/usr/bin/xterm",
                            "ftp://example.org", "", "https://", "calc.exe"})
        EXPECT_FALSE(plat::OpenLink(bad)) << bad;
    EXPECT_EQ(catcher.urls.size(), 3);

    const std::string dir = testutil::MakeTempDir("open");
    EXPECT_TRUE(plat::OpenFolder(dir));
    EXPECT_FALSE(plat::OpenFolder(dir + "/missing"));
    ASSERT_EQ(catcher.urls.size(), 4);
    EXPECT_EQ(catcher.urls.back().toLocalFile().toStdString(), dir);
    for (const char* s : {"http", "https", "mailto", "file"})
        QDesktopServices::unsetUrlHandler(s);
}

TEST(WindowShellTest, StartProgramRunsDetached)
{
    guitest::App();
    const std::string dir = testutil::MakeTempDir("start");
    ASSERT_TRUE(plat::StartProgram("/bin/sh", {"-c", "echo started > \"$0\"", dir + "/out.txt"}));
    // A bound against a hang only: the file comes once the program ran.
    EXPECT_TRUE(
        testutil::ServeEventsUntil([&] { return !testutil::ReadFileText(dir + "/out.txt").empty(); }));
    EXPECT_EQ(testutil::ReadFileText(dir + "/out.txt"), "started\n");
    EXPECT_FALSE(plat::StartProgram(dir + "/no-such-program"));
}

// The program blocks the end signals in every thread; a program it starts must not inherit that,
// or it would outlive a logout or a closed terminal. Started as the platform layer starts one, and
// as Qt starts one itself (opening a folder or a link through the desktop's opener), it runs with
// them unblocked. In a process of its own, where the signals are blocked as the program blocks
// them.
TEST(WindowShellTest, ProgramsStartedDoNotInheritTheBlockedEndSignals)
{
    // The taker blocks the signals for the rest of the process's life.
    if (!testutil::InAProcessOfItsOwn())
        return;
    guitest::App();
    const std::string dir = testutil::MakeTempDir("startmask");
    // cp copies its own status: no shell between, for a shell sets its own mask.
    const auto copied = [&](const std::string& way) {
        return testutil::ReadFileText(dir + "/" + way).find("\nSigCgt:") != std::string::npos;
    };
    const std::vector<std::string> ways = {"platform", "qt"};
    plat::StartEndSignalTaker();
    ASSERT_TRUE(plat::StartProgram("/bin/cp", {"/proc/self/status", dir + "/platform"}));
    ASSERT_TRUE(
        QProcess::startDetached("/bin/cp", {"/proc/self/status", QString::fromStdString(dir + "/qt")}));
    // A bound against a hang only: each file comes once its program ran.
    EXPECT_TRUE(testutil::ServeEventsUntil([&] { return copied("platform") && copied("qt"); }));
    for (const std::string& way : ways) {
        const std::string status = testutil::ReadFileText(dir + "/" + way);
        const size_t at = status.find("\nSigBlk:");
        ASSERT_NE(at, std::string::npos) << way << ": " << status;
        const unsigned long long blocked = std::stoull(status.substr(at + 8), nullptr, 16);
        for (const int s : {SIGTERM, SIGHUP, SIGINT, SIGQUIT})
            EXPECT_EQ(blocked & (1ULL << (s - 1)), 0u) << way << ": " << strsignal(s) << " blocked";
    }
}

TEST(WindowShellTest, FakeMonitorsGiveVirtualScreenAndNearestMonitor)
{
    plat::SetMonitorsForTesting(
        {{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}}, {{1920, 0, 3200, 1024}, {1920, 0, 3200, 1024}}});
    EXPECT_EQ(plat::GetVirtualScreen(), (plat::WinRect{0, 0, 3200, 1080}));
    EXPECT_EQ(plat::MonitorFromPoint(100, 100, false), 0);
    EXPECT_EQ(plat::MonitorFromPoint(2000, 100, false), 1);
    EXPECT_EQ(plat::MonitorFromPoint(2000, 1050, false), -1);
    EXPECT_EQ(plat::MonitorFromPoint(2000, 1050, true), 1);
    EXPECT_EQ(plat::MonitorFromPoint(-50, 500, true), 0);
    plat::SetMonitorsForTesting({});
}

} // namespace

#include "WindowShellTest.moc"
