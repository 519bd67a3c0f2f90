// Splash, about box and status window.
#include "ProgramStart.h"
#include "ShellTestApp.h"
#include "common/TestUtil.h"
#include "controls/HyperLink.h"
#include "core/Registry.h"
#include "core/TextFunctions.h"
#include "platform/base/Registry.h"
#include "platform/gui/Message.h"
#include "platform/gui/Window.h"
#include "shell/AboutDlg.h"
#include "shell/AppSettings.h"
#include "shell/MainFrame.h"
#include "shell/MainMenu.h"
#include "shell/OstrelApp.h"
#include "shell/SplashDlg.h"
#include "shell/StatusDlg.h"

#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QWidget>
#include <cctype>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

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

// Start-up shows the splash window centred on the screen with its first
// step and the program's version while it waits, and takes it down before
// the main window is in use.
TEST(SplashTest, StartUpShowsItCentredAndTakesItDown)
{
    shelltest::App();
    auto app = shelltest::MakeProgram();
    // The start-up's own wait, which lets the timer below run while the splash shows.
    app->m_splashDelayMs = 1500;
    const auto findSplash = [] {
        CSplashDlg* found = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* splash = qobject_cast<CSplashDlg*>(w))
                found = splash;
        return found;
    };
    bool seen = false;
    QTimer::singleShot(0, [&] {
        CSplashDlg* splash = findSplash();
        ASSERT_NE(splash, nullptr);
        seen = true;
        EXPECT_TRUE(splash->isVisible());
        EXPECT_EQ(splash->GetStatus(), "Initialising...");
        EXPECT_EQ(splash->GetVersionText(), "v" + FormatVersion(&app->m_fileVersion));
        const QPoint off = splash->geometry().center() - splash->screen()->geometry().center();
        EXPECT_LE(off.manhattanLength(), 2) << off.x() << "," << off.y();
    });
    ASSERT_TRUE(app->InitInstance({}));
    EXPECT_TRUE(seen);
    EXPECT_EQ(findSplash(), nullptr);
    app->ExitInstance();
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
    // The page shows its text line for line: a Windows line break is one break.
    auto* page = qobject_cast<CBrellinAboutAcknowledgmentsDlg*>(about.GetTabs()->widget(0));
    ASSERT_NE(page, nullptr);
    auto* edit = page->findChild<QPlainTextEdit*>();
    ASSERT_NE(edit, nullptr);
    EXPECT_TRUE(edit->isReadOnly());
    ASSERT_NE(page->GetText().find("\r\n\r\n"), std::string::npos);
    EXPECT_EQ(edit->toPlainText(), QString::fromStdString(page->GetText()).replace("\r\n", "\n"));
    about.DestroyWindow();
}

// The acknowledgements name every library the program uses: each one its
// dynamic section asks the loader for, as readelf reads it from the built
// program, and each one the build has it open on first use. A library this
// test does not know fails it, so that a new one is named in the box and here.
TEST(AboutTest, AcknowledgementsNameEveryLibraryTheProgramUses)
{
    REQUIRE_COMMANDS("readelf");
    shelltest::App();
    const std::string program = std::string(ZELK_BINARY_DIR) + "/app/zelk";
    std::string dump;
    ASSERT_EQ(testutil::RunCommand("LC_ALL=C readelf --dynamic --wide '" + program + "' 2>&1", &dump), 0)
        << dump;
    std::vector<std::string> libraries;
    const std::string needed = "Shared library: [";
    for (size_t at = dump.find(needed); at != std::string::npos; at = dump.find(needed, at + 1)) {
        const size_t start = at + needed.size();
        libraries.push_back(dump.substr(start, dump.find(']', start) - start));
    }
    ASSERT_GT(libraries.size(), 5u) << dump;
    std::istringstream onDemand(ZELK_ON_DEMAND_LIBRARIES);
    for (std::string soname; onDemand >> soname;)
        libraries.push_back(soname);

    // A library's file name up to ".so", and the name its makers give it.
    const std::map<std::string, std::string> names = {
        {"libsqlite3", "SQLite"},     {"libxml2", "libxml2"},
        {"libpng16", "libpng"},       {"libjpeg", "libjpeg-turbo"},
        {"libgif", "giflib"},         {"libtiff", "libtiff"},
        {"libgeotiff", "libgeotiff"}, {"libz", "zlib"},
        {"libbz2", "bzip2"},          {"liblz4", "LZ4"},
        {"libminizip", "minizip"},    {"libGeographicLib", "GeographicLib"},
        {"libcurl", "libcurl"},       {"libcurl-gnutls", "libcurl"},
        {"libgnutls", "GnuTLS"}};
    // The system's C and C++ runtimes, the sanitizers', and the OpenGL dispatch
    // that Qt's package puts on the link line of every program of Qt's widgets.
    const std::set<std::string> system = {
        "libc",    "libm",     "libstdc++", "libgcc_s", "libdl",           "libpthread", "librt",
        "libasan", "libubsan", "libtsan",   "liblsan",  "ld-linux-x86-64", "libGLX",     "libOpenGL"};

    CBrellinAboutDlg about;
    ASSERT_TRUE(about.Create());
    auto* page = qobject_cast<CBrellinAboutAcknowledgmentsDlg*>(about.GetTabs()->widget(0));
    ASSERT_NE(page, nullptr);
    const std::string text = page->GetText();
    about.DestroyWindow();
    // A name stands as a word of the text, not inside a longer one.
    auto named = [&text](const std::string& name) {
        auto edge = [](char c) { return !std::isalnum(static_cast<unsigned char>(c)) && c != '-'; };
        for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1))
            if ((at == 0 || edge(text[at - 1])) &&
                (at + name.size() == text.size() || edge(text[at + name.size()])))
                return true;
        return false;
    };
    std::vector<std::string> unknown, unnamed;
    for (const std::string& soname : libraries) {
        const std::string stem = soname.substr(0, soname.find(".so"));
        if (system.count(stem))
            continue;
        std::string name;
        if (stem.rfind("libQt6", 0) == 0)
            name = "Qt";
        else if (const auto found = names.find(stem); found != names.end())
            name = found->second;
        if (name.empty())
            unknown.push_back(soname);
        else if (!named(name))
            unnamed.push_back(name + " (" + soname + ")");
    }
    EXPECT_EQ(unknown, std::vector<std::string>{}) << dump;
    EXPECT_EQ(unnamed, std::vector<std::string>{}) << text;
}

// Help > About... in the running program: automatic update is held while it
// is open, the main frame owns it, it shows the program's icon, and it keeps
// its place under "Sticky things\About" only while "Floating windows" is on.
TEST(AboutTest, HelpAboutRunsItOverTheMainFrame)
{
    shelltest::App();
    QPixmap picture(32, 32);
    picture.fill(Qt::transparent);
    {
        QPainter p(&picture);
        p.fillRect(4, 8, 20, 12, Qt::darkCyan);
    }
    QApplication::setWindowIcon(QIcon(picture));
    const std::string aboutKey = std::string(kZelkStickyKey) + "\\About";
    for (const uint32_t floating : {1u, 0u}) {
        SCOPED_TRACE(floating);
        auto app = shelltest::MakeProgram(int(floating));
        ASSERT_TRUE(app->InitInstance({}));
        bool ran = false;
        int left = 0;
        QTimer::singleShot(0, [&] {
            auto* about = qobject_cast<CBrellinAboutDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(about, nullptr);
            ran = true;
            EXPECT_EQ(about->parentWidget(), app->GetMainFrame());
            EXPECT_TRUE(app->IsAutoUpdateSuspended());
            EXPECT_EQ(about->GetStickyKey(), floating ? aboutKey : std::string());
            EXPECT_EQ(about->GetRemember(), floating != 0);
            EXPECT_EQ(about->GetIconControl()->pixmap().toImage(), picture.toImage());
            about->move(about->x() + 30, about->y() + 20);
            QCoreApplication::processEvents();
            left = plat::GetWindowRect(about).left;
            about->accept();
        });
        app->GetMainFrame()->OnCommand(cmd::AppAbout);
        EXPECT_TRUE(ran);
        EXPECT_FALSE(app->IsAutoUpdateSuspended());
        // Read without the registry functions, which would write a default.
        std::vector<uint8_t> storedLeft;
        plat::HKEY key = nullptr;
        if (plat::RegOpenKey(plat::HKEY_CURRENT_USER, aboutKey, &key) == 0) {
            uint32_t type = 0;
            plat::RegQueryValue(key, "Left", &type, &storedLeft);
            plat::RegCloseKey(key);
        }
        if (floating) {
            ASSERT_EQ(storedLeft.size(), 4u);
            EXPECT_EQ(int(storedLeft[0] | storedLeft[1] << 8 | storedLeft[2] << 16 | storedLeft[3] << 24),
                      left);
        } else {
            EXPECT_TRUE(storedLeft.empty());
        }
        app->ExitInstance();
    }
    QApplication::setWindowIcon(QIcon());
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

// The running program's main window shows the program's picture, read from
// the PNG beside the program.
TEST(AboutTest, MainWindowShowsTheProgramsPicture)
{
    shelltest::App();
    QApplication::setWindowIcon(QIcon());
    const std::string folder = testutil::MakeTempDir("programicon");
    QImage picture(32, 32, QImage::Format_ARGB32);
    picture.fill(qRgba(0, 0, 0, 0));
    {
        QPainter p(&picture);
        p.fillRect(4, 8, 20, 12, QColor(200, 40, 10));
    }
    ASSERT_TRUE(picture.save(QString::fromStdString(folder + "/brellin-zelk.png")));
    auto app = shelltest::MakeProgram();
    app->m_programFolder = folder;
    ASSERT_TRUE(app->InitInstance({}));
    const QImage shown = app->GetMainFrame()->windowIcon().pixmap(32, 32).toImage().convertToFormat(
        QImage::Format_ARGB32);
    EXPECT_EQ(shown, picture);
    app->ExitInstance();
    QApplication::setWindowIcon(QIcon());
}
