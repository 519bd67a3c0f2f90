#include "common/TestUtil.h"
#include "platform/gui/Shell.h"
#include "platform/gui/Window.h"
#include "platform_gui/WindowTestApp.h"

#include <QDesktopServices>
#include <QObject>
#include <QThread>
#include <QUrl>
#include <gtest/gtest.h>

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
    for (int i = 0; i < 300 && testutil::ReadFileText(dir + "/out.txt").empty(); ++i)
        QThread::msleep(10);
    EXPECT_EQ(testutil::ReadFileText(dir + "/out.txt"), "started\n");
    EXPECT_FALSE(plat::StartProgram(dir + "/no-such-program"));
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
