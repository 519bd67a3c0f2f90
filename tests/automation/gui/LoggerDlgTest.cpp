// The alarms window and the diagnostics settings dialog offscreen, and their
// commands in the running program.
#include "automation/gui/LoggerDlg.h"

#include "automation/Logger.h"
#include "automation/gui/AutomationCommands.h"
#include "automation/gui/LoggerAlarmsDlg.h"
#include "common/TestUtil.h"
#include "core/DateTime.h"
#include "core/Registry.h"
#include "platform/base/TimeFormat.h"
#include "platform/gui/Dialog.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"
#include "shell/ShellTestApp.h"
#include "shell/SysTrayIcon.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QImage>
#include <QPalette>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <filesystem>
#include <gtest/gtest.h>

// Apart from the names of the other test files compiled with this one as a unit.
namespace {
namespace logger_dlg_test {

namespace {

// Creates the QApplication on the first call and returns the same one afterwards. Qt keeps
// references to argc and argv for as long as the application lives, which is why all three are
// static. The object is never deleted, so every suite in the program can share it.
QApplication* App()
{
    static int argc = 1;
    static char name[] = "test_automation_gui";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QApplication(argc, argv);
    return qobject_cast<QApplication*>(QCoreApplication::instance());
}

// Takes the place of the message box while it lives: each text is appended to texts and the caller
// gets IDOK at once, so no test waits for a click. The hook captures this, so an instance must
// stay where it was built; the destructor clears the hook.
struct Boxes {
    std::vector<std::string> texts;
    Boxes()
    {
        plat::SetMessageBoxHook([this](const std::string& text, const std::string&, unsigned) {
            texts.push_back(text);
            return plat::IDOK;
        });
    }
    ~Boxes() { plat::SetMessageBoxHook({}); }
};

// Seconds since 1970, falling on 21 September 2026 in UTC. That is far enough from New Year that a
// "%Y" date reads 2026 in any time zone.
constexpr int64_t kNow = 1'790'000'000;

// Fixture with a created but hidden alarms window, a clock stopped at kNow and a maximum alarm age
// of one day. Whether the main window counts as showing is set through mainShowing, and sounds are
// counted instead of played.
class AlarmsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt widgets cannot be built before the application exists, so this comes ahead of the
        // dialog.
        App();
        dlg = std::make_unique<CLoggerAlarmsDlg>();
        ASSERT_TRUE(dlg->Create());
        dlg->Alarms().SetClock([] { return kNow; });
        // The first callback answers whether the main window is on screen, the second stands for
        // the sound. Both read the fixture's members at call time, so a test can change
        // mainShowing between alarms.
        dlg->Alarms().SetAttention({[this] { return mainShowing; }, [this] { ++sounds; }});
        int32_t age = 1;
        CLogger::TSettings s;
        s.alarmsMaximumAge = &age;
        logger.SetSettings(s);
        dlg->SetLogger(&logger);
    }
    // Returns what AddAlarm returns: true when the alarm was listed, false when it was refused, as
    // with no list or no owner. The alarm is a local that is gone on return, so tests look at the
    // table's rows afterwards.
    bool Add(int64_t time, int level, const std::string& text = "disk nearly full")
    {
        CLoggerAlarm alarm(time, "Receiver", text, level);
        return dlg->AddAlarm(&alarm);
    }
    // Gathers column 2, the alarm text, from top to bottom. Column 0 holds the date with the icon
    // and column 1 the source.
    std::vector<std::string> Events() const
    {
        std::vector<std::string> events;
        for (int row = 0; row < dlg->List()->rowCount(); ++row)
            events.push_back(dlg->List()->item(row, 2)->text().toStdString());
        return events;
    }
    // Declared before dlg so that it is destroyed after it: the dialog is given a pointer to this
    // logger in SetUp.
    CLogger logger;
    std::unique_ptr<CLoggerAlarmsDlg> dlg;
    bool mainShowing = true;
    int sounds = 0;
};

} // namespace

TEST_F(AlarmsTest, OldAlarmsDropOutWhenANewOneArrives)
{
    // With an age of one day the limit lies at kNow - 86400. This alarm is one second beyond it
    // and the next one 60 seconds inside, so after the third arrives only the last two remain.
    ASSERT_TRUE(Add(kNow - 86400 - 1, 0, "two days"));
    ASSERT_TRUE(Add(kNow - 86400 + 60, 0, "within the day"));
    ASSERT_TRUE(Add(kNow, 1, "now"));
    EXPECT_EQ(Events(), (std::vector<std::string>{"within the day", "now"}));
    // Without a logger there is no maximum age: nothing is dropped.
    dlg->SetLogger(nullptr);
    ASSERT_TRUE(Add(kNow + 5 * 86400, 0, "later"));
    EXPECT_EQ(Events().size(), 3u);
    EXPECT_EQ(dlg->List()->item(0, 1)->text().toStdString(), "Receiver");
}

TEST_F(AlarmsTest, ClearSelectedAndClearAll)
{
    for (const char* text : {"a", "b", "c", "d"})
        Add(kNow, 0, text);
    EXPECT_FALSE(dlg->ClearSelectedButton()->isEnabled());
    EXPECT_TRUE(dlg->ClearAllButton()->isEnabled());
    // Row 1 is selected first, then row 3 is added without the Clear flag, so both stay selected
    // with a gap between them. Removing "b" moves "d" up from row 3 to row 2, so the expected "a"
    // and "c" also show that the shift is allowed for.
    dlg->List()->selectRow(1);
    dlg->List()->selectionModel()->select(dlg->List()->model()->index(3, 0),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    ASSERT_TRUE(dlg->ClearSelectedButton()->isEnabled());
    dlg->ClearSelectedButton()->click();
    EXPECT_EQ(Events(), (std::vector<std::string>{"a", "c"}));
    EXPECT_FALSE(dlg->ClearSelectedButton()->isEnabled());
    dlg->ClearAllButton()->click();
    EXPECT_TRUE(Events().empty());
    EXPECT_FALSE(dlg->ClearAllButton()->isEnabled());

    // With the buttons disabled neither enables, whatever the list holds.
    dlg->SetModeA(true);
    Add(kNow, 0);
    dlg->List()->selectRow(0);
    EXPECT_FALSE(dlg->ClearAllButton()->isEnabled());
    EXPECT_FALSE(dlg->ClearSelectedButton()->isEnabled());
}

// The list's members are read and replaced one by one; what is set is what the next alarm uses.
TEST_F(AlarmsTest, MembersAreReadAndReplacedOneByOne)
{
    CLoggerAlarmsList& list = dlg->Alarms();
    // The list works on the dialog's own widgets, so the pointers must be identical.
    EXPECT_EQ(list.GetOwner(), dlg.get());
    EXPECT_EQ(list.GetList(), dlg->List());
    EXPECT_EQ(list.GetClearSelectedButton(), dlg->ClearSelectedButton());
    EXPECT_EQ(list.GetClearAllButton(), dlg->ClearAllButton());
    EXPECT_EQ(list.GetImages().size(), 3u);
    EXPECT_EQ(list.GetTrayIcon(), nullptr);
    EXPECT_EQ(list.GetTrayIconId(), 0u);
    // The id is kept even when the icon is null.
    ASSERT_TRUE(list.SetTrayIcon(nullptr, 7));
    EXPECT_EQ(list.GetTrayIconId(), 7u);

    // Without a logger the date format set here stays.
    dlg->SetLogger(nullptr);
    ASSERT_TRUE(list.SetDateFormat("%Y"));
    EXPECT_EQ(list.GetDateFormat(), "%Y");
    ASSERT_TRUE(list.SetImages({}));
    ASSERT_TRUE(Add(kNow, 2));
    EXPECT_EQ(dlg->List()->item(0, 0)->text().toStdString(), "2026");
    EXPECT_TRUE(dlg->List()->item(0, 0)->icon().isNull());

    // Without a list or an owner nothing is added.
    ASSERT_TRUE(list.SetList(nullptr));
    // A refused alarm must leave no row behind. The count of 2 at the end is made up of the "%Y"
    // alarm and the last one; the two refused in between are not in it.
    EXPECT_FALSE(Add(kNow, 0));
    ASSERT_TRUE(list.SetList(dlg->List()));
    ASSERT_TRUE(list.SetOwner(nullptr));
    EXPECT_FALSE(Add(kNow, 0));
    ASSERT_TRUE(list.SetOwner(dlg.get()));
    ASSERT_TRUE(list.SetClearAllButton(nullptr));
    EXPECT_EQ(list.GetClearAllButton(), nullptr);
    ASSERT_TRUE(list.SetClearSelectedButton(nullptr));
    EXPECT_TRUE(Add(kNow, 0)) << "the buttons are not needed to list an alarm";
    EXPECT_EQ(Events().size(), 2u);
}

TEST_F(AlarmsTest, StandsOnTheWindowColourAndKeepsItsMinimumSize)
{
    dlg->show();
    const QPalette palette = dlg->palette();
    // If the two colours were equal, the pixel checks below would pass whichever of them was
    // painted. The background expected is the palette's Base colour.
    ASSERT_NE(palette.color(QPalette::Base), palette.color(QPalette::Window));
    const QImage picture = dlg->grab().toImage();
    EXPECT_EQ(picture.pixelColor(1, 1), palette.color(QPalette::Base));
    EXPECT_EQ(picture.pixelColor(1, picture.height() - 2), palette.color(QPalette::Base));
    // Qt holds a resize to the widget's minimum size, so asking for too little must still leave at
    // least the two constants.
    dlg->resize(100, 50);
    EXPECT_GE(dlg->width(), CLoggerAlarmsDlg::kMinimumWidth);
    EXPECT_GE(dlg->height(), CLoggerAlarmsDlg::kMinimumHeight);
}

TEST_F(AlarmsTest, OnlyCriticalAlarmsDrawAttention)
{
    CSysTrayIcon tray;
    struct Case {
        int level;
        bool mainShowing;
        bool tray;
        int sounds;
        bool windowShown;
    } cases[] = {
        {0, true, false, 0, false},  // information: quiet, window stays hidden
        {1, true, true, 0, false},   // significant: the same
        {2, true, true, 1, true},    // critical with the main window on screen: shown and a sound
        {2, false, true, 0, false},  // main window minimised, tray icon: a balloon, silent
        {2, false, false, 1, false}, // no tray icon: the sound
    };
    for (const Case& c : cases) {
        // Packs the case into one number for the failure message: level 2 with the main window
        // minimised and a tray icon reads 201.
        SCOPED_TRACE(c.level * 100 + c.mainShowing * 10 + c.tray);
        // The third case leaves the window visible and one sound counted, so both are reset before
        // each alarm.
        dlg->hide();
        sounds = 0;
        mainShowing = c.mainShowing;
        // The tray icon is local to this test while the dialog belongs to the fixture and outlives
        // it. The last case passes null, which takes the pointer back before the icon goes; keep a
        // case without an icon at the end.
        dlg->SetTrayIcon(c.tray ? &tray : nullptr, 7);
        EXPECT_TRUE(Add(kNow, c.level));
        EXPECT_EQ(sounds, c.sounds);
        EXPECT_EQ(dlg->isVisible(), c.windowShown);
    }
}

TEST_F(AlarmsTest, AlarmsReachTheWindowThroughTheLogger)
{
    ASSERT_TRUE(dlg->RegisterWith(&logger));
    // RaiseAlarm is given no time, so the logger's clock is stopped at the same moment as the
    // list's. Neither alarm is then old enough to be dropped.
    logger.SetClock([] { return kNow; });
    logger.RaiseAlarm("Receiver", "no data for 30 minutes", 1);
    // From another thread the alarm arrives once the window's thread runs again.
    std::thread worker([this] { logger.RaiseAlarm("Worker", "from a thread", 0); });
    // Joining first makes sure the worker has raised its alarm before the events are processed;
    // otherwise processEvents could run too early and find nothing.
    worker.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(Events(), (std::vector<std::string>{"no data for 30 minutes", "from a thread"}));
}

namespace {

// Builds a logger with mail, authentication and critical alarms switched on, and the archive as
// asked. Port 587 differs from the fallback of 25, so a test can tell a replaced port from one
// left alone. The settings structure points at locals, which last only until the return.
CLogger StoredLogger(const std::string& folder, bool archiveEnabled)
{
    CLogger logger;
    CDatedArchive archive;
    archive.m_path = folder;
    archive.m_manage = true;
    archive.m_limit = 30;
    archive.m_enabled = archiveEnabled;
    bool logging = true, mail = true, auth = true, critical = true;
    std::string user = "station", password = "s3cret", host = "mail.example.org";
    int32_t port = 587;
    CLogger::TSettings s;
    s.archive = &archive;
    s.loggingEnabled = &logging;
    s.alarmsEnabled = &mail;
    s.smtpAuthenticate = &auth;
    s.smtpUser = &user;
    s.smtpPassword = &password;
    s.smtpHost = &host;
    s.smtpPort = &port;
    s.criticalAlarms = &critical;
    logger.SetSettings(s);
    return logger;
}

// Loads the given logger into the dialog before Create is called, so that the controls start from
// its values. Tests call Create themselves, which leaves room for options that come before it,
// such as hiding the monitors.
struct DlgFixture {
    DlgFixture(const CLogger& logger)
    {
        dlg.Logger().CopyFrom(logger);
        dlg.SetOwnerStickyKey(testutil::ScratchDir() + "-sticky");
    }
    // The application comes before the dialog, whichever suite runs first.
    QApplication* app = App();
    CLoggerDlg dlg;
};

} // namespace

TEST(LoggerDlg, MailFieldsFollowTheirSwitches)
{
    DlgFixture f(StoredLogger("/tmp/logs", true));
    ASSERT_TRUE(f.dlg.Create());
    CLoggerDlg& d = f.dlg;
    EXPECT_EQ(d.PasswordEdit()->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(d.HostEdit()->isEnabled());
    EXPECT_TRUE(d.PasswordEdit()->isEnabled());
    // Critical alarms are ticked but cannot be switched off, even while mail is on.
    EXPECT_FALSE(d.CriticalCheck()->isEnabled());
    EXPECT_TRUE(d.CriticalCheck()->isChecked());
    // This has to come before the mail switch is turned off: that disables the authentication box
    // too, and Qt ignores click() on a disabled button.
    d.AuthenticateCheck()->click();
    EXPECT_FALSE(d.UserEdit()->isEnabled());
    EXPECT_TRUE(d.HostEdit()->isEnabled());
    d.SendAlarmsCheck()->click();
    // The casts give the differing widget pointers the one type an initializer list needs.
    for (QWidget* w : {static_cast<QWidget*>(d.ToEdit()), static_cast<QWidget*>(d.FromEdit()),
                       static_cast<QWidget*>(d.HostEdit()), static_cast<QWidget*>(d.PortEdit()),
                       static_cast<QWidget*>(d.AuthenticateCheck()), static_cast<QWidget*>(d.UserEdit()),
                       static_cast<QWidget*>(d.PasswordEdit()), static_cast<QWidget*>(d.InformationCheck()),
                       static_cast<QWidget*>(d.CriticalCheck())})
        EXPECT_FALSE(w->isEnabled());
    EXPECT_TRUE(d.CriticalCheck()->isChecked());
    // The logging switch governs the folder and days fields, apart from the mail switch.
    d.LogActivityCheck()->click();
    EXPECT_FALSE(d.ChooseButton()->isEnabled());
    EXPECT_FALSE(d.DaysEdit()->isEnabled());
}

TEST(LoggerDlg, PortArchiveAndMonitoringOnOK)
{
    // Text that is not a positive number is stored as 25, not as the 587 the dialog started with;
    // "465" is kept.
    struct Case {
        const char* port;
        int stored;
    } cases[] = {{"0", 25}, {"", 25}, {"-3", 25}, {"465", 465}, {"junk", 25}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        // Confirming takes the log archive into use, even one switched off before.
        DlgFixture f(StoredLogger("/tmp/logs", false));
        ASSERT_TRUE(f.dlg.Create());
        f.dlg.PortEdit()->setText(c.port);
        f.dlg.DaysEdit()->setText("12");
        f.dlg.OnOK();
        int32_t port = 0;
        CDatedArchive archive;
        std::string password;
        CLogger::TSettings s;
        s.smtpPort = &port;
        s.archive = &archive;
        s.smtpPassword = &password;
        // The same structure that carries settings in also carries them out: GetSettings writes
        // through the pointers that were set. The password was not touched in the dialog and must
        // come back unchanged.
        f.dlg.Logger().GetSettings(s);
        EXPECT_EQ(port, c.stored);
        EXPECT_TRUE(archive.m_enabled);
        EXPECT_EQ(archive.m_limit, 12);
        EXPECT_EQ(archive.m_path, "/tmp/logs");
        EXPECT_EQ(password, "s3cret");
    }

    // Declared before the fixture, so it is destroyed after it and the hook is still in place
    // while the dialog closes.
    Boxes boxes;
    DlgFixture f(StoredLogger("/tmp/logs", true));
    f.dlg.ShowDiskSpaceMonitor(false);
    f.dlg.ShowNoDataMonitor(false);
    ASSERT_TRUE(f.dlg.Create());
    f.dlg.show();
    // With both monitors hidden the group around them goes as well. The dialog itself is shown, so
    // the hidden state belongs to the box.
    EXPECT_TRUE(f.dlg.MonitoringBox()->isHidden());
    // 9 lies above the range of 1 to 7 days, and the 1 entered below lies under the range of 2 to
    // 366. Each check returns false and shows its own message, in this order.
    f.dlg.AlarmAgeEdit()->setText("9");
    EXPECT_FALSE(f.dlg.OnAlarmAgeDone());
    f.dlg.DaysEdit()->setText("1");
    EXPECT_FALSE(f.dlg.OnDaysDone());
    EXPECT_EQ(boxes.texts,
              (std::vector<std::string>{
                  "The time after which to clear alarms must be between 1 and 7 days.",
                  "The time after which log files should be deleted must be between 2 and 366 days."}));
    // Stands in for opening the folder and reports failure, so the error message is reached
    // without starting a file manager.
    f.dlg.SetFolderOpener([](const std::string&) { return false; });
    f.dlg.OnShowLogFiles();
    EXPECT_EQ(boxes.texts.back(), "The log files folder could not be shown.");
}

TEST(AutomationCommands, DiagnosticsAndAlarmsFromTheMenu)
{
    App();
    namespace fs = std::filesystem;
    const std::string root = testutil::ScratchDir() + "/automation-command";
    // Leftovers of an earlier run would let the check for the dated log file pass by themselves.
    fs::remove_all(root);
    setenv("HOME", (root + "/home").c_str(), 1);
    // A home that is there takes the program's locks; without one they go to the folder all
    // test programs share, and two at once would find each other running.
    fs::create_directories(root + "/home");
    Boxes boxes;
    shelltest::TurnQuorvathAutostartOff();
    auto app = std::make_unique<COstrelApp>();
    app->m_splashDelayMs = 0;
    app->m_updateMimeDatabase = false;
    ASSERT_TRUE(app->InitInstance({}));
    RegisterAutomationCommands(*app);
    CMainFrame* frame = app->GetMainFrame();
    for (int id : {automationcmd::kAlarms, automationcmd::kDiagnosticsSettings}) {
        // Both start as false, so a command whose state is never filled in fails the check.
        bool enabled = false, checked = false;
        frame->GetCommandState(id, &enabled, &checked);
        EXPECT_TRUE(enabled) << id;
    }

    // Cancel goes first: it must leave the host and password empty, which could not be seen once
    // OK had stored them.
    for (bool ok : {false, true}) {
        // Queued before the command because the modal dialog blocks OnCommand in its own event
        // loop, where this then runs. Capturing by reference works since OnCommand returns only
        // after the dialog has been closed here.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<CLoggerDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            dialog->HostEdit()->setText("smtp.example.net");
            dialog->PasswordEdit()->setText("pa55");
            // The folder button is disabled while logging is off, and clicking it would then do
            // nothing.
            if (!dialog->LogActivityCheck()->isChecked())
                dialog->LogActivityCheck()->click();
            dialog->SetFolderChooser([&](CSettingsDlg&, std::string* folder) {
                *folder = root + "/logs";
                return true;
            });
            dialog->ChooseButton()->click();
            if (ok)
                dialog->OnOK();
            else
                dialog->OnCancel();
        });
        frame->OnCommand(automationcmd::kDiagnosticsSettings);
        // A fresh logger read from the registry shows what was really stored, not what the running
        // program holds in memory.
        CLogger stored;
        stored.ReadRegistry(plat::HKEY_CURRENT_USER, automationcmd::kDiagnosticsKey, true);
        std::string host, password;
        CLogger::TSettings s;
        s.smtpHost = &host;
        s.smtpPassword = &password;
        stored.GetSettings(s);
        EXPECT_EQ(host, ok ? "smtp.example.net" : "");
        EXPECT_EQ(password, ok ? "pa55" : "");
    }
    // The next day the program's log of yesterday goes into its dated folder,
    // where "Delete files over" prunes it, instead of being set aside.
    {
        CLogger logger;
        ASSERT_TRUE(logger.ReadRegistry(plat::HKEY_CURRENT_USER, automationcmd::kDiagnosticsKey, true));
        logger.SetName("Zelk");
        const int64_t day = plat::NowUTC();
        int64_t now = day;
        // The clock reads now by reference, so assigning to it below moves the logger to the next
        // day.
        logger.SetClock([&] { return now; });
        ASSERT_TRUE(logger.Log("yesterday"));
        now = day + 86400;
        ASSERT_TRUE(logger.Log("today"));
        // The folder is named after the local date of the first entry, and the file after the
        // logger's name, for example logs/2026-09-21/Zelk.log.
        const std::string dated = root + "/logs/" + FormatLocalTime(CTime(day), "%Y-%m-%d") + "/Zelk.log";
        EXPECT_TRUE(fs::exists(dated)) << dated;
    }
    // The stored password is not kept in clear.
    std::string raw;
    // Reads the value as it lies in the registry. ReadRegistry gave back "pa55" above, so the
    // stored form is turned back into the password on loading.
    ReadRegistryString(plat::HKEY_CURRENT_USER, automationcmd::kDiagnosticsKey, "Alarms SMTP password", &raw,
                       "");
    EXPECT_EQ(raw.find("pa55"), std::string::npos);

    frame->OnCommand(automationcmd::kAlarms);
    CLoggerAlarmsDlg* alarms = ProgramAlarmsWindow();
    ASSERT_NE(alarms, nullptr);
    EXPECT_TRUE(alarms->isVisible());
    // Raised on the window's own thread, so the row is there at once without processing events.
    ProgramLogger().RaiseAlarm("Zelk", "test alarm", 0);
    ASSERT_EQ(alarms->List()->rowCount(), 1);
    EXPECT_EQ(alarms->List()->item(0, 2)->text().toStdString(), "test alarm");
    // The window is deleted while the program is still up, before ExitInstance takes it down.
    delete alarms;
    app->ExitInstance();
}

}  // namespace logger_dlg_test
}  // namespace
