/*
 * Runs the logger against real files in a temporary folder, steering its clock, mailer, free-space
 * query and alarm window through callbacks. The fixture configures one logger named Test whose
 * clock reads the shared value now; a case moves that clock with At, logs, and compares the files
 * with texts whose dates Expand has filled in. Settings go in as pointers, and a pointer left null
 * keeps the logger's present value, so the cases build on what SetUp stored. Later cases take the
 * settings through the registry and an archive, and send an alarm to a local SMTP server.
 */
#include "automation/Logger.h"

#include "SmtpServerFixture.h"
#include "common/TestUtil.h"
#include "core/DateTime.h"
#include "core/Registry.h"
#include "core/TextFunctions.h"
#include "platform/base/Archive.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Registry.h"
#include "platform/base/Stream.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using plat::HKEY_CURRENT_USER;

namespace {

// Day files follow local dates: the cases are written for UTC.
class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
        folder = testutil::MakeTempDir("log");
        // The logger asks this callback for the time, so a case decides when midnight passes;
        // nothing here waits for the real clock.
        logger.SetClock([this] { return now.load(); });
        bool on = true;
        std::string name = "Test";
        CDatedArchive archive;
        archive.m_path = folder;
        archive.m_enabled = true;
        archive.m_manage = true;
        archive.m_limit = 7;
        archive.ByTime = false;
        CLogger::TSettings s;
        s.archive = &archive;
        s.loggingEnabled = &on;
        s.name = &name;
        ASSERT_TRUE(logger.SetSettings(s));
    }
    // Days 5, 6 and 7 are three, two and one days ago, so that the archive's
    // age limit keeps what the cases make.
    static int64_t DayStart(int day)
    {
        // Integer division drops the time of day and leaves midnight UTC of the real current day;
        // day 7 is then 86400 seconds before it. The dates move with the day the test runs, which
        // is why expected texts use marks and not fixed dates.
        const int64_t today = plat::NowUTC() / 86400 * 86400;
        return today - (8 - day) * 86400;
    }
    void At(int day, int hour, int minute, int second = 0)
    {
        // Sets an absolute time, so it can also move the clock backwards: At(6, 12, 0) followed by
        // At(5, 12, 0) goes back exactly 86400 seconds.
        now = DayStart(day) + hour * 3600 + minute * 60 + second;
    }
    // The text with {5}, {6} and {7} replaced by those days' dates.
    static std::string Expand(std::string text)
    {
        for (int day = 5; day <= 7; ++day) {
            const std::string mark = "{" + std::to_string(day) + "}";
            const std::string date = FormatUTCTime(DayStart(day), "%Y-%m-%d");
            // Each search starts from the beginning again. It ends because a date such as
            // 2024-01-05 contains no brace and so can never form a new mark.
            for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark))
                text.replace(at, mark.size(), date);
        }
        return text;
    }
    // Reads the live file under its fixed name. After a rollover that is the new day's file, since
    // the finished one has been moved away.
    std::string Today() { return testutil::ReadFileText(folder + "/Test.log"); }

    std::string folder;
    // Declared before the logger, so it is destroyed after it and the clock callback never reads a
    // dead member.
    std::atomic<int64_t> now{0};
    CLogger logger;
};

} // namespace

// Switched-off logging counts as success: Log answers true, yet the file is not even created.
TEST_F(LoggerTest, DisabledLoggingWritesNothing)
{
    bool off = false;
    CLogger::TSettings s;
    s.loggingEnabled = &off;
    ASSERT_TRUE(logger.SetSettings(s));
    At(5, 10, 0);
    EXPECT_TRUE(logger.Log("nothing"));
    EXPECT_FALSE(plat::FileExists(folder + "/Test.log"));
}

// Follows two midnights. The first message of a new day triggers the rollover: the old file gets a
// closing marker, moves to a folder named after its own day, and a new file opens with a starting
// marker before the message.
TEST_F(LoggerTest, DayRolloverArchivesYesterdayWithBothMarkers)
{
    At(5, 22, 0);
    ASSERT_TRUE(logger.Log("evening")) << logger.GetLastError();
    At(5, 23, 59, 59);
    ASSERT_TRUE(logger.Log("late"));
    // The day file of another name, not written for ten days, is no archive entry.
    testutil::WriteFileText(folder + "/Stale.log", "old line\n");
    // Ten days is beyond the archive's limit of 7, so housekeeping that judged every file in the
    // folder by age would remove this one.
    plat::SetCreationTime(folder + "/Stale.log", plat::NowUTC() - 10 * 86400);
    At(6, 0, 0, 10);
    ASSERT_TRUE(logger.Log("morning")) << logger.GetLastError();

    // The closing marker carries the new day's time although it stands in the old day's file,
    // because it is written when the rollover is noticed and not at midnight.
    EXPECT_EQ(
        testutil::ReadFileText(folder + Expand("/{5}/Test.log")),
        Expand(
            "{5} 22:00:00 evening\n{5} 23:59:59 late\n{6} 00:00:10 Date changed - starting new log file\n"));
    EXPECT_EQ(Today(), Expand("{6} 00:00:10 Started new log file\n{6} 00:00:10 morning\n"));
    int64_t created = 0;
    ASSERT_TRUE(plat::GetCreationTime(folder + "/Test.log", created));
    // The new file's creation time comes from the logger's clock, days behind the real one here,
    // and not from the file system.
    EXPECT_EQ(created, now.load());
    EXPECT_EQ(testutil::ReadFileText(folder + "/Stale.log"), "old line\n");

    // An empty text on a new day still rolls over, and the new file holds only its marker.
    At(7, 8, 0);
    ASSERT_TRUE(logger.Log(""));
    EXPECT_EQ(Today(), Expand("{7} 08:00:00 Started new log file\n"));
    EXPECT_TRUE(plat::FileExists(folder + Expand("/{6}/Test.log")));

    // Another name writes its own file beside it.
    ASSERT_TRUE(logger.WriteLog("Other", "x"));
    // A file that starts without a rollover gets no marker, so the line stands alone.
    EXPECT_EQ(testutil::ReadFileText(folder + "/Other.log"), Expand("{7} 08:00:00 x\n"));
}

// When the archive folder cannot be made, the finished day is renamed beside the log with its date
// in the name, so neither its lines nor the new message are lost.
TEST_F(LoggerTest, OldDayIsKeptWhenItCannotBeArchived)
{
    At(5, 12, 0);
    ASSERT_TRUE(logger.Log("kept one"));
    // A file where the day's archive folder should go.
    testutil::WriteFileText(folder + Expand("/{5}"), "");
    At(6, 1, 0);
    // The message itself was written, so the answer is true; the failed archiving shows only in
    // GetLastError.
    ASSERT_TRUE(logger.Log("next"));
    EXPECT_NE(logger.GetLastError(), "");
    EXPECT_EQ(testutil::ReadFileText(folder + Expand("/Test {5}.log")),
              Expand("{5} 12:00:00 kept one\n{6} 01:00:00 Date changed - starting new log file\n"));
    EXPECT_EQ(Today(), Expand("{6} 01:00:00 Started new log file\n{6} 01:00:00 next\n"));

    // With archiving switched off the finished days stay beside the log too.
    CDatedArchive archive;
    archive.m_path = folder;
    archive.m_enabled = false;
    CLogger::TSettings s;
    // Only the archive is replaced; the name Test and the enabled flag from SetUp stay in force.
    s.archive = &archive;
    ASSERT_TRUE(logger.SetSettings(s));
    At(7, 1, 0);
    ASSERT_TRUE(logger.Log("third"));
    EXPECT_EQ(testutil::ReadFileText(folder + Expand("/Test {6}.log")),
              Expand("{6} 01:00:00 Started new log file\n{6} 01:00:00 next\n{7} 01:00:00 Date changed - "
                     "starting new log file\n"));
}

// While the file is locked, Log must fail and leave the contents alone, neither emptying the file
// nor starting another one.
TEST_F(LoggerTest, BusyFileIsNeverEmptied)
{
    At(5, 12, 0);
    ASSERT_TRUE(logger.Log("first"));
    // Another program holds the file exclusively.
    const int fd = ::open((folder + "/Test.log").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // flock belongs to the open file description and not to the process, so this lock also blocks
    // a logger in the same process that opens the file anew.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    CLogger other;
    other.CopyFrom(logger);
    other.SetName("Test");
    other.SetClock([this] { return now.load(); });
    EXPECT_FALSE(other.Log("blocked"));
    EXPECT_FALSE(logger.Log("blocked too"));
    EXPECT_EQ(Today(), Expand("{5} 12:00:00 first\n"));
    ::flock(fd, LOCK_UN);
    ::close(fd);
    EXPECT_TRUE(other.Log("after"));
    // The refused messages are dropped and not queued: neither blocked line turns up once the lock
    // is gone.
    EXPECT_EQ(Today(), Expand("{5} 12:00:00 first\n{5} 12:00:00 after\n"));
}

TEST_F(LoggerTest, BadFoldersAndClockJumpsAreReportedAndLoggingGoesOn)
{
    At(6, 12, 0);
    ASSERT_TRUE(logger.Log("today"));
    // The clock goes back a day: no rollover, nothing lost.
    At(5, 12, 0);
    // A date earlier than the file's is no new day. The line is appended with its own earlier time
    // and the answer is true, while GetLastError tells of the jump.
    EXPECT_TRUE(logger.Log("back"));
    EXPECT_NE(logger.GetLastError(), "");
    At(6, 12, 5);
    EXPECT_TRUE(logger.Log("again"));
    EXPECT_EQ(Today(), Expand("{6} 12:00:00 today\n{5} 12:00:00 back\n{6} 12:05:00 again\n"));
    EXPECT_FALSE(plat::FolderExists(folder + Expand("/{5}")));

    // A log folder that cannot be made.
    const std::string blocker = folder + "/not-a-folder";
    testutil::WriteFileText(blocker, "");
    CDatedArchive archive;
    // The path leads through a plain file, so no folder can be created there. Unlike a failed
    // archiving, this leaves nowhere to write, and Log answers false.
    archive.m_path = blocker + "/logs";
    archive.m_enabled = true;
    CLogger::TSettings s;
    s.archive = &archive;
    ASSERT_TRUE(logger.SetSettings(s));
    EXPECT_FALSE(logger.Log("lost folder"));
    EXPECT_NE(logger.GetLastError().find("not-a-folder"), std::string::npos);
    archive.m_path = folder;
    ASSERT_TRUE(logger.SetSettings(s));
    // The same logger recovers as soon as its path is usable again; the earlier failure leaves no
    // lasting state.
    EXPECT_TRUE(logger.Log("back home"));
}

// An alarm takes two independent ways, mail and window. The level decides only about the mail; the
// window gets the alarm in every case here, and a failure on either way makes the answer false.
TEST_F(LoggerTest, AlarmsOfEachLevel)
{
    std::vector<TAlarmMail> mails;
    std::vector<CLoggerAlarm> shown;
    bool mailWorks = true;
    logger.SetMailer([&](const TAlarmMail& mail, std::string& error) {
        mails.push_back(mail);
        if (!mailWorks)
            error = "the server refused the sender";
        return mailWorks;
    });
    logger.SetAlarmWindow([&](const CLoggerAlarm& alarm) {
        shown.push_back(alarm);
        return true;
    });
    bool on = true, off = false;
    std::string to = "ops@example.org,duty@example.org", from = "station@example.org", password = "s3cret";
    CLogger::TSettings s;
    s.alarmsEnabled = &on;
    s.alarmsTo = &to;
    s.alarmsFrom = &from;
    s.smtpPassword = &password;
    // Turns off the mail for level 1 alone; levels 0 and 2 are still mailed.
    s.significantAlarms = &off;
    ASSERT_TRUE(logger.SetSettings(s));
    At(5, 14, 7, 3);

    const struct {
        int level;
        bool mailed;
        const char* subject;
    } cases[] = {
        {0, true, "Station information alarm"},
        {1, false, ""}, // its level is switched off
        {2, true, "Station critical alarm"},
        {3, false, ""}, // no such level
    };
    for (const auto& c : cases) {
        mails.clear();
        shown.clear();
        // An alarm that is not mailed because of its level is no failure, so even the unknown
        // level 3 answers true.
        EXPECT_TRUE(logger.RaiseAlarm("Station", "Dish stuck", c.level)) << c.level;
        ASSERT_EQ(mails.size(), c.mailed ? 1u : 0u) << c.level;
        if (c.mailed) {
            EXPECT_EQ(mails[0].subject, c.subject);
            EXPECT_EQ(mails[0].body, Expand("{5} 14:07:03: Dish stuck"));
            EXPECT_EQ(mails[0].to, to);
            EXPECT_EQ(mails[0].from, from);
            EXPECT_EQ(mails[0].password, password);
        }
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].m_source, "Station");
        EXPECT_EQ(shown[0].m_level, c.level);
    }
    EXPECT_EQ(CLoggerAlarm::GetLevelText(3), "(unknown)");

    // Without a source the logger's name stands; an empty text is refused.
    mails.clear();
    EXPECT_TRUE(logger.RaiseAlarm("Low disk", 2));
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].subject, "Test critical alarm");
    EXPECT_FALSE(logger.RaiseAlarm("", 2));

    // A failed mail is logged (never with the password) and answered, and the window still gets the alarm.
    mailWorks = false;
    shown.clear();
    EXPECT_FALSE(logger.RaiseAlarm("Station", "Dish stuck", 2));
    EXPECT_EQ(shown.size(), 1u);
    const std::string log = Today();
    EXPECT_NE(log.find("Could not send alarm email because the server refused the sender"),
              std::string::npos);
    EXPECT_EQ(log.find(password), std::string::npos);

    // Alarms disabled: nothing mailed, the window refusing makes the answer false.
    s = {};
    s.alarmsEnabled = &off;
    ASSERT_TRUE(logger.SetSettings(s));
    mails.clear();
    logger.SetAlarmWindow([](const CLoggerAlarm&) { return false; });
    // With mailing off, the false can come only from the window callback.
    EXPECT_FALSE(logger.RaiseAlarm("Station", "x", 2));
    EXPECT_TRUE(mails.empty());
}

// Checks when a low disk is reported and when it stays quiet, so that a folder hovering near the
// limit does not cause a flood of alarms.
TEST_F(LoggerTest, DiskSpaceThresholds)
{
    uint64_t freeMB = 0;
    logger.SetFreeSpaceQuery([&](const std::string&, uint64_t& bytes) {
        bytes = freeMB * 1048576;
        return true;
    });
    At(5, 12, 0);
    const struct {
        uint64_t freeMB;
        int advanceHours;
        bool reported;
    } steps[] = {
        {600, 0, false}, {499, 0, true}, {499, 1, false},  {550, 1, false}, {499, 1, false},
        {601, 1, false}, {499, 1, true}, {450, 23, false}, {450, 1, true}, // a day after the last report
    };
    int i = 0;
    for (const auto& step : steps) {
        freeMB = step.freeMB;
        // The hours add up from step to step, so each row counts from the one before it and not
        // from noon.
        now += step.advanceHours * 3600;
        std::string logText, alarmText;
        EXPECT_EQ(logger.CheckDiskSpace(folder, "Archive", &logText, &alarmText), step.reported)
            << "step " << i;
        if (step.reported) {
            EXPECT_EQ(logText, "!!! Archive path (\"" + folder + "\") has less than 500MB available");
            EXPECT_EQ(alarmText,
                      "Archive path (\"" + folder + "\") has less than 500MB of available space remaining");
        }
        ++i;
    }
    std::string logText;

    // Thresholds beyond 4 GB are compared in 64 bits.
    CLogger big;
    big.SetClock([this] { return now.load(); });
    // 10000 MB is 10485760000 bytes, more than 32 bits hold. Cut to 32 bits it would be 1808 MB,
    // and 9999 MB free would wrongly look like plenty.
    int32_t threshold = 10000;
    CLogger::TSettings s;
    s.spaceThreshold = &threshold;
    ASSERT_TRUE(big.SetSettings(s));
    big.SetFreeSpaceQuery([&](const std::string&, uint64_t& bytes) {
        bytes = freeMB * 1048576;
        return true;
    });
    freeMB = 9999;
    EXPECT_TRUE(big.CheckDiskSpace(folder, "", &logText, nullptr));
    EXPECT_EQ(logText, "!!! The path \"" + folder + "\" has less than 10000MB available");
    freeMB = 5000;
    // Reports are remembered per folder. The clock has not moved, so the first folder would stay
    // quiet now, and a fresh one is needed to see a report.
    const std::string other = testutil::MakeTempDir("o");
    EXPECT_TRUE(big.CheckDiskSpace(other, "", nullptr, nullptr));
    freeMB = 20000;
    const std::string third = testutil::MakeTempDir("p");
    EXPECT_FALSE(big.CheckDiskSpace(third, "", nullptr, nullptr));
    // A missing folder or a failed query reports nothing.
    EXPECT_FALSE(big.CheckDiskSpace(folder + "/missing", "", nullptr, nullptr));
    big.SetFreeSpaceQuery([](const std::string&, uint64_t&) { return false; });
    EXPECT_FALSE(big.CheckDiskSpace(testutil::MakeTempDir("q"), "", nullptr, nullptr));
}

// Takes the settings through both stores, registry and archive, and checks in each that the
// password is not readable as it stands but comes back intact.
TEST_F(LoggerTest, SettingsKeepTheMailPasswordScrambledAndPrivate)
{
    bool on = true;
    std::string user = "station", password = "s3cret", host = "mail.example.org";
    int32_t port = 587, threshold = 800;
    CLogger::TSettings s;
    s.alarmsEnabled = &on;
    s.smtpUser = &user;
    s.smtpPassword = &password;
    s.smtpHost = &host;
    s.smtpPort = &port;
    s.spaceThreshold = &threshold;
    ASSERT_TRUE(logger.SetSettings(s));

    const std::string key = "Software\\Brellin\\Quorvath\\Logger";
    ASSERT_TRUE(logger.WriteRegistry(HKEY_CURRENT_USER, key));
    std::string stored;
    ReadRegistryString(HKEY_CURRENT_USER, key, "Alarms SMTP password", &stored, "");
    EXPECT_NE(stored, password);
    // Unscrambles in place. Being different from the password is not enough; the stored text must
    // also lead back to it.
    ASSERT_TRUE(UnscrambleText(stored));
    EXPECT_EQ(stored, password);
    struct stat st {};
    ASSERT_EQ(::stat(plat::RegistryFolder().c_str(), &st), 0);
    // The mask 077 covers all permission bits of group and others, so only the owner may enter the
    // folder that holds the stored settings.
    EXPECT_EQ(st.st_mode & 077, 0u);
    uint32_t limit = 0;
    ReadRegistryDword(HKEY_CURRENT_USER, key + "\\Archive", "Limit", &limit, 0);
    EXPECT_EQ(limit, 7u);

    CLogger read;
    ASSERT_TRUE(read.ReadRegistry(HKEY_CURRENT_USER, key, true));
    std::string readPassword, readHost, readUser;
    int32_t readPort = 0, readThreshold = 0;
    CDatedArchive readArchive;
    // The same structure works in the other direction here: GetSettings writes through each
    // pointer that is set.
    CLogger::TSettings g;
    g.smtpPassword = &readPassword;
    g.smtpUser = &readUser;
    g.smtpHost = &readHost;
    g.smtpPort = &readPort;
    g.spaceThreshold = &readThreshold;
    g.archive = &readArchive;
    ASSERT_TRUE(read.GetSettings(g));
    EXPECT_EQ(readPassword, password);
    EXPECT_EQ(readUser, user);
    EXPECT_EQ(readHost, host);
    EXPECT_EQ(readPort, 587);
    EXPECT_EQ(readThreshold, 800);
    EXPECT_EQ(readArchive.m_path, folder);
    EXPECT_FALSE(readArchive.ByTime);

    // The archive form keeps them scrambled as well, and reads back whole.
    plat::MemoryStream stream;
    {
        plat::Archive ar(stream, plat::Archive::store);
        logger.Serialize(ar);
        ar.Close();
    }
    const std::string bytes(stream.data().begin(), stream.data().end());
    EXPECT_EQ(bytes.find(password), std::string::npos);
    // Writing left the position at the end of the stream, so loading has to start from the
    // beginning again.
    stream.Seek(0, plat::Stream::begin);
    CLogger loaded;
    {
        plat::Archive ar(stream, plat::Archive::load);
        loaded.Serialize(ar);
    }
    // Emptied so that the comparison below sees the value from the archive and not the one left
    // from the registry.
    readPassword.clear();
    ASSERT_TRUE(loaded.GetSettings(g));
    EXPECT_EQ(readPassword, password);
    EXPECT_EQ(readPort, 587);

    // Cuts the archive to 0, 7, 14 and so on bytes, always short of its full length. Each cut must
    // throw, so a truncated archive is never taken for a complete one.
    for (size_t n = 0; n < stream.data().size(); n += 7) {
        plat::MemoryStream cut(std::vector<uint8_t>(stream.data().begin(), stream.data().begin() + n));
        plat::Archive ar(cut, plat::Archive::load);
        CLogger damaged;
        EXPECT_THROW(damaged.Serialize(ar), plat::ArchiveException) << n;
    }
}

TEST_F(LoggerTest, AlarmMailReachesARealServer)
{
    REQUIRE_PYTHON_MODULES("aiosmtpd");
    smtptest::AiosmtpdOptions options;
    options.user = "station";
    options.password = "pw-for-alarms";
    // The server accepts a login without encryption, which the final delivery needs because this
    // connection is plain.
    options.authWithoutTls = true;
    smtptest::AiosmtpdServer server(options);
    ASSERT_TRUE(server.Started()) << server.Error();

    bool on = true, off = false;
    std::string host = "127.0.0.1", to = "ops@ground.example, night@ground.example",
                from = "station@ground.example";
    std::string user = "station", password = "wrong password";
    int32_t port = server.Port();
    CLogger::TSettings s;
    s.alarmsEnabled = &on;
    s.smtpHost = &host;
    s.smtpPort = &port;
    s.alarmsTo = &to;
    s.alarmsFrom = &from;
    s.smtpAuthenticate = &on;
    s.smtpUser = &user;
    s.smtpPassword = &password;
    s.smtpAllowPlainAuthentication = &off;
    ASSERT_TRUE(logger.SetSettings(s));
    At(5, 14, 7, 3);

    // No login over a plain connection unless the user allowed it.
    EXPECT_FALSE(logger.RaiseAlarm("Station", "Dish stuck", 2));
    // Only the permission for plain logins changes; host, port, addresses and the wrong password
    // stay, so the next attempt gets as far as the login.
    s = {};
    s.smtpAllowPlainAuthentication = &on;
    ASSERT_TRUE(logger.SetSettings(s));
    // A wrong password is refused.
    EXPECT_FALSE(logger.RaiseAlarm("Station", "Dish stuck", 2));
    const std::string log = Today();
    EXPECT_NE(log.find("Could not send alarm email because"), std::string::npos) << log;
    EXPECT_EQ(log.find(password), std::string::npos);
    EXPECT_TRUE(server.Mails().empty());

    password = options.password;
    s.smtpPassword = &password;
    ASSERT_TRUE(logger.SetSettings(s));
    // A station name and a text beyond ASCII arrive declared and decode as they were.
    ASSERT_TRUE(logger.RaiseAlarm("Station Z\xC3\xBCrich",
                                  "Dish at 45 \xC2\xB0"
                                  "C",
                                  2))
        << Today();
    const auto mails = server.Mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].from, from);
    // The single recipient text is split at the comma and the blank after it is dropped, giving
    // two separate recipients.
    EXPECT_EQ(mails[0].recipients, (std::vector<std::string>{"ops@ground.example", "night@ground.example"}));
    const smtptest::DecodedMail mail = smtptest::DecodeMail(mails[0].data);
    EXPECT_EQ(mail.defects, "");
    EXPECT_EQ(mail.charset, "utf-8");
    EXPECT_EQ(mail.subject, "Station Z\xC3\xBCrich critical alarm") << mails[0].data;
    // The literal is split before the C because C is a hexadecimal digit and would otherwise
    // become part of the escape \xB0. The line end at the close is added on the way through mail;
    // the alarm text has none.
    EXPECT_EQ(mail.body, Expand("{5} 14:07:03: Dish at 45 \xC2\xB0"
                                "C\r\n"))
        << mails[0].data;
    EXPECT_EQ(Today().find(options.password), std::string::npos);
}
