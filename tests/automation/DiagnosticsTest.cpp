/*
 * Checks the event log, the alarm mail and the stored settings of CDiagnostics, using real files
 * in a fresh temporary folder for each log and a scripted SMTP server on the local machine. The
 * log tests share one pattern: write a line, set back the modification time of today's file, then
 * write again. That second write finds a file of another day, puts it away or deletes it as the
 * archive type says, and starts a new one. The later tests cover failed alarms, which are logged
 * in the same event log, and settings kept in the registry and in an archive.
 */
#include "automation/Diagnostics.h"

#include "SmtpServerFixture.h"
#include "core/DateTime.h"
#include "core/Registry.h"
#include "platform/base/Archive.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Stream.h"
#include "tests/common/TestUtil.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

// Lines go to "Event log (today).txt" in the folder "Log files" below the given one. Archive type
// 0 keeps no finished days, 1 files them by weekday, 2 by day of the month, and 3 by month and
// day.
CDiagnostics MakeLog(const std::string& folder, int archiveType)
{
    CDiagnostics d;
    d.LogEnabled = true;
    d.LogPath = folder;
    d.LogName = "Event log.txt";
    d.ArchiveFolder = "Log files";
    d.ArchiveType = archiveType;
    return d;
}

// The log tells the day of its file by the modification time, so changing that makes a file
// written a moment ago look like one of another day. The first entry is the access time, the
// second the modification time.
void SetModified(const std::string& path, int64_t t)
{
    const timespec times[2] = {{static_cast<time_t>(t), 0}, {static_cast<time_t>(t), 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

} // namespace

// Switched off, WriteLog still reports success, and it does not even create the log folder.
TEST(Diagnostics, LoggingOffWritesNothing)
{
    const std::string folder = testutil::MakeTempDir("off");
    CDiagnostics d = MakeLog(folder, 1);
    d.LogEnabled = false;
    EXPECT_TRUE(d.WriteLog("ignored"));
    EXPECT_FALSE(plat::FolderExists(folder + "/Log files"));
}

TEST(Diagnostics, FirstLineOfANewDayMovesYesterdaysFile)
{
    // Two days back at noon: another local day whatever the zone.
    const int64_t now = CTime::GetCurrentTime().GetTime();
    // Exactly 48 hours before now. A change of the clocks by an hour in between still leaves an
    // earlier local date.
    const int64_t before = now - 2 * 86400;
    const CTime b(before);
    const std::string dated = FormatLocalTime(b, "Event log (%d-%m-%Y).txt");
    // For a file last changed on Tuesday 5 March 2024 the folders are "Log files/2 Tuesday",
    // "Monthly/Day 05" and "Yearly/03 March/Day 05", and the file in each is "Event log
    // (05-03-2024).txt". Only the weekday folders lie inside the log folder itself.
    struct Case {
        int type;
        std::string folder; // under the log path
    } cases[] = {
        {1, "Log files/" + FormatLocalTime(b, "%w %A") + "/"},
        {2, "Monthly/" + FormatLocalTime(b, "Day %d") + "/"},
        {3, "Yearly/" + FormatLocalTime(b, "%m %B/Day %d") + "/"},
    };
    for (const Case& c : cases) {
        const std::string root = testutil::MakeTempDir("day");
        CDiagnostics d = MakeLog(root, c.type);
        ASSERT_TRUE(d.WriteLog("old line"));
        const std::string current = root + "/Log files/Event log (today).txt";
        ASSERT_TRUE(plat::FileExists(current));
        SetModified(current, before);

        ASSERT_TRUE(d.WriteLog("new line")) << c.type;
        const std::string kept = root + "/" + c.folder + dated;
        // Yesterday's lines are kept in every archive type.
        EXPECT_NE(testutil::ReadFileText(kept).find("old line\r\n"), std::string::npos)
            << c.type << " " << kept;
        // The expression has to match the whole text, so today's file holds the one new line with
        // its time stamp and CR LF, and nothing before or after it.
        const std::string today = testutil::ReadFileText(current);
        EXPECT_EQ(today.find("old line"), std::string::npos) << c.type;
        EXPECT_TRUE(std::regex_match(today, std::regex(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d new line\r\n)")))
            << today;
    }
}

// A day is its day, month and year: the same day of another month of this
// year, or of this month of another year, is a finished day all the same.
TEST(Diagnostics, TheSameDayOfAnotherMonthOrYearIsAnotherDay)
{
    const time_t now = static_cast<time_t>(CTime::GetCurrentTime().GetTime());
    tm today{};
    ASSERT_NE(::localtime_r(&now, &today), nullptr);
    // At noon, clear of any change of the clocks.
    const auto noonOf = [&](int year, int month) -> int64_t {
        tm t{};
        t.tm_year = year;
        t.tm_mon = month;
        t.tm_mday = today.tm_mday;
        t.tm_hour = 12;
        t.tm_isdst = -1;
        const time_t at = ::mktime(&t);
        return t.tm_mday == today.tm_mday && t.tm_mon == month ? int64_t(at) : -1;
    };
    // Takes the first other month that has today's day. On 31 January, February is passed over and
    // March is taken. In January the month found lies ahead of now, so the log must look for a
    // different date and not just an older one.
    int64_t otherMonth = -1;
    for (int m = 0; m < 12 && otherMonth < 0; ++m)
        if (m != today.tm_mon)
            otherMonth = noonOf(today.tm_year, m);
    // The 29th of February is there every fourth year.
    const int64_t otherYear =
        noonOf(today.tm_year - (today.tm_mon == 1 && today.tm_mday == 29 ? 4 : 1), today.tm_mon);
    ASSERT_GE(otherMonth, 0);
    ASSERT_GE(otherYear, 0);
    const std::pair<const char*, int64_t> cases[] = {{"another month", otherMonth},
                                                     {"another year", otherYear}};
    for (const auto& [what, modified] : cases) {
        SCOPED_TRACE(what);
        const std::string root = testutil::MakeTempDir("date");
        CDiagnostics d = MakeLog(root, 1);
        const std::string current = root + "/Log files/Event log (today).txt";
        ASSERT_TRUE(d.WriteLog("old line"));
        SetModified(current, modified);
        ASSERT_TRUE(d.WriteLog("new line"));
        // The weekday folder and the dated name come from the file's modification time, not from
        // the moment it is moved.
        const CTime then(modified);
        const std::string kept = root + "/Log files/" + FormatLocalTime(then, "%w %A") + "/" +
                                 FormatLocalTime(then, "Event log (%d-%m-%Y).txt");
        EXPECT_NE(testutil::ReadFileText(kept).find("old line\r\n"), std::string::npos) << kept;
        const std::string lines = testutil::ReadFileText(current);
        EXPECT_EQ(lines.find("old line"), std::string::npos) << lines;
        EXPECT_NE(lines.find("new line"), std::string::npos) << lines;
    }
}

// Without an archive the finished day's file goes: nothing of it is kept anywhere.
TEST(Diagnostics, WithoutAnArchiveTheFinishedDayIsDeleted)
{
    const std::string root = testutil::MakeTempDir("none");
    CDiagnostics d = MakeLog(root, 0);
    const std::string current = root + "/Log files/Event log (today).txt";
    ASSERT_TRUE(d.WriteLog("old line"));
    SetModified(current, CTime::GetCurrentTime().GetTime() - 2 * 86400);
    ASSERT_TRUE(d.WriteLog("new line"));
    // Everything below the root is listed, so a copy kept under any name or in any folder would
    // show up. Sorting is needed because a folder is walked in no fixed order.
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        files.push_back(std::filesystem::relative(entry.path(), root).string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"Log files", "Log files/Event log (today).txt"}));
    const std::string today = testutil::ReadFileText(current);
    EXPECT_EQ(today.find("old line"), std::string::npos);
    EXPECT_NE(today.find("new line"), std::string::npos);
}

// When the archive cannot take a finished day, its lines stay in the log folder under the
// day's name; a second roll-over of one day (a clock set back) keeps both files.
TEST(Diagnostics, ClockSetBackKeepsBothDaysFiles)
{
    const std::string root = testutil::MakeTempDir("back");
    CDiagnostics d = MakeLog(root, 1);
    const std::string current = root + "/Log files/Event log (today).txt";
    const int64_t before = CTime::GetCurrentTime().GetTime() - 3 * 86400;
    // A file where the weekday's archive folder would go.
    ASSERT_TRUE(d.WriteLog("start"));
    // This must follow the first WriteLog, which creates the log folder. A plain file with the
    // weekday folder's name keeps that folder from being made, so the archive cannot take the day.
    testutil::WriteFileText(root + "/Log files/" + FormatLocalTime(CTime(before), "%w %A"), "in the way");
    // "first" joins "start" in today's file, which is then set back. Writing "second" moves both
    // lines to the dated file and begins a new one, which is set back in turn.
    for (const char* text : {"first", "second"}) {
        ASSERT_TRUE(d.WriteLog(text));
        SetModified(current, before);
    }
    // This write rolls over the same date again. The plain dated name is taken by now, so the file
    // with "second" gets " 2" before its extension instead of replacing the earlier one.
    ASSERT_TRUE(d.WriteLog("third"));
    const std::string dated = root + "/Log files/" + FormatLocalTime(CTime(before), "Event log (%d-%m-%Y)");
    EXPECT_NE(testutil::ReadFileText(dated + ".txt").find("first"), std::string::npos);
    EXPECT_NE(testutil::ReadFileText(dated + " 2.txt").find("second"), std::string::npos);
}

TEST(Diagnostics, AlarmMail)
{
    const std::string root = testutil::MakeTempDir("mail");
    CDiagnostics d = MakeLog(root, 1);
    d.MailEnabled = true;
    d.MailFrom = "station@ground.example";
    d.MailTo = "ops@ground.example";
    d.MailSubject = "Brellin software alarm";
    d.MailHost = "127.0.0.1";
    d.SetMailTimeout(2000);
    {
        // The greeting is sent first; then DATA is answered with 354, QUIT with 221 and any other
        // line passed to the function with 250. The server lives only to the end of this block,
        // which leaves its port closed for the alarm after it.
        smtptest::ScriptedServer server({"220 hi\r\n"}, [](const std::string& line) -> std::string {
            if (line == "DATA")
                return "354 go\r\n";
            return line.rfind("QUIT", 0) == 0 ? "221 bye\r\n" : "250 ok\r\n";
        });
        d.SetMailPort(server.Port());
        EXPECT_TRUE(d.SendAlarm("Disk nearly full"));
        // The subject and the text must each arrive as a line of their own, exactly as given.
        const auto lines = server.Lines();
        EXPECT_NE(std::find(lines.begin(), lines.end(), "Subject: Brellin software alarm"), lines.end());
        EXPECT_NE(std::find(lines.begin(), lines.end(), "Disk nearly full"), lines.end());
    }
    // Nobody listens on the port any more.
    EXPECT_FALSE(d.SendAlarm("Disk nearly full"));
    // A failed alarm is not only returned as false: the reason, with the host and the system's
    // error text, goes into the event log.
    EXPECT_NE(
        testutil::ReadFileText(root + "/Log files/Event log (today).txt")
            .find("Could not send e-mail alarm because a connection to the SMTP server \"127.0.0.1\" could "
                  "not be established: Connection refused\r\n"),
        std::string::npos);

    // The port is still closed, so success here means that no connection was tried.
    d.MailEnabled = false;
    EXPECT_TRUE(d.SendAlarm("not sent"));
}

TEST(Diagnostics, FailedAlarmsAndCopiesMeetWithoutWaiting)
{
    // A failing alarm logs its failure while copies of the settings are
    // taken: neither may wait out the other's lock.
    const std::string root = testutil::MakeTempDir("locks");
    CDiagnostics d = MakeLog(root, 1);
    d.MailEnabled = true;
    d.MailHost = "127.0.0.1";
    d.SetMailPort(1); // refused at once
    std::atomic<bool> done{false};
    std::atomic<int> copyFailures{0};
    const auto begin = std::chrono::steady_clock::now();
    // Copies the settings without pause as long as the alarms run, so that copying and logging
    // keep meeting. Each copy that CopyFrom reports as failed adds one to the count.
    std::thread copier([&] {
        while (!done) {
            CDiagnostics copy;
            copyFailures += !copy.CopyFrom(d);
        }
    });
    int alarmFailuresLogged = 0;
    for (int i = 0; i < 50; ++i)
        alarmFailuresLogged += !d.SendAlarm("x");
    // The copier runs until it sees this flag, so it has to be set before the join, which would
    // otherwise never return.
    done = true;
    copier.join();
    EXPECT_EQ(alarmFailuresLogged, 50);
    EXPECT_EQ(copyFailures, 0);
    // Two seconds for 50 alarms leave 40 ms for each, refused connection and log entry included.
    // Waiting for a lock on either side would soon use that up.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
}

TEST(Diagnostics, SettingsInRegistryAndArchive)
{
    const std::string key = "Software\\Brellin\\Test\\Diagnostics";
    // Read before anything is stored under the key, so these are the defaults, and a key without
    // values still counts as a successful read. After the WriteRegistry below, the same read would
    // give archive type 3.
    CDiagnostics fresh;
    ASSERT_TRUE(fresh.ReadRegistry(plat::HKEY_CURRENT_USER, key));
    EXPECT_EQ(fresh.LogName, "Event log.txt");
    EXPECT_EQ(fresh.ArchiveFolder, "Log files");
    EXPECT_EQ(fresh.MailSubject, "Brellin software alarm");
    EXPECT_EQ(fresh.ArchiveType, 1);
    EXPECT_FALSE(fresh.LogEnabled);

    // The folder is only a setting here; no line is logged, so it need not exist.
    CDiagnostics d = MakeLog("/var/log/station", 3);
    d.MailEnabled = true;
    d.MailTo = "a@b.example, c@d.example";
    d.MailHost = "mail.example";
    ASSERT_TRUE(d.WriteRegistry(plat::HKEY_CURRENT_USER, key));
    CDiagnostics back;
    ASSERT_TRUE(back.ReadRegistry(plat::HKEY_CURRENT_USER, key));
    EXPECT_EQ(back.LogPath, "/var/log/station");
    EXPECT_EQ(back.ArchiveType, 3);
    EXPECT_TRUE(back.LogEnabled);
    EXPECT_TRUE(back.MailEnabled);
    EXPECT_EQ(back.MailTo, "a@b.example, c@d.example");

    plat::MemoryStream stream;
    {
        plat::Archive ar(stream, plat::Archive::store);
        d.Serialize(ar);
        ar.Close();
    }
    // version, flag, then the path as an archive string
    const auto& bytes = stream.data();
    // Bytes 0 and 4 are the low bytes of the version and of the flag for logging, each four bytes
    // wide. Byte 8 is the length of the path: "/var/log/station" has 16 characters. The size is
    // checked first because byte 8 is read.
    ASSERT_GE(bytes.size(), 9u);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[4], 1);
    EXPECT_EQ(bytes[8], 16);
    // Storing left the position at the end, so loading has to start again from the beginning.
    stream.Seek(0, plat::Stream::begin);
    CDiagnostics loaded;
    {
        plat::Archive ar(stream, plat::Archive::load);
        loaded.Serialize(ar);
    }
    EXPECT_EQ(loaded.LogPath, d.LogPath);
    EXPECT_EQ(loaded.MailHost, d.MailHost);
    EXPECT_EQ(loaded.ArchiveType, 3);

    // A damaged record changes nothing.
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 2));
    plat::MemoryStream damaged(cut);
    plat::Archive ar(damaged, plat::Archive::load);
    EXPECT_THROW(loaded.Serialize(ar), plat::ArchiveException);
    EXPECT_EQ(loaded.MailHost, d.MailHost);
}
