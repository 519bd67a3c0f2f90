/*
 * Checks CDatedArchive from the name of a folder to files on disk and stored settings.
 * GetArchiveFolder and AppendTimeToName turn a time into text, ArchiveFile puts both under the
 * root to move or copy a file there, and the Prune methods remove what has grown too old. The
 * naming and archiving tests pass the fixed kMarch5 and so can expect literal names, while pruning
 * counts back from the current clock. The last test sends the settings through the registry and a
 * binary archive and compares the stored bytes. Files live in temporary folders, but the registry
 * keys belong to the current user.
 */
#include "automation/ManagedArchive.h"

#include "common/TestUtil.h"
#include "core/DateTime.h"
#include "core/Registry.h"
#include "platform/base/Archive.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Stream.h"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <vector>

using plat::HKEY_CURRENT_USER;

namespace {

// Tuesday 2024-03-05 14:07:30 UTC.
const int64_t kMarch5 = MakeUTCTime(2024, 3, 5, 14, 7, 30).GetTime();

// Fields not set here keep the constructor's defaults, which the tests below rely on: folders by
// date and by time, and pruning switched on.
CDatedArchive MakeArchive(const std::string& path)
{
    CDatedArchive archive;
    archive.m_enabled = true;
    archive.m_path = path;
    return archive;
}

// A created time of 0 leaves the file's real creation time alone. The name may hold a sub-folder,
// as in "old/a.log", which the caller has made beforehand.
std::string MakeFile(const std::string& folder, const std::string& name, const std::string& text,
                     int64_t created = 0)
{
    const std::string path = folder + "/" + name;
    testutil::WriteFileText(path, text);
    if (created)
        plat::SetCreationTime(path, created);
    return path;
}

// What an archive setting holds, as it stores it: settings objects do not
// tell differences by IsEqual.
std::vector<uint8_t> Stored(CDatedArchive& archive)
{
    plat::MemoryStream stream;
    plat::Archive ar(stream, plat::Archive::store);
    archive.Serialize(ar);
    // Closing comes before the bytes are taken, so that nothing the archive may still buffer is
    // missing from them.
    ar.Close();
    return stream.data();
}

} // namespace

TEST(DatedArchive, FolderNames)
{
    struct Case {
        const char* what;
        bool byDate, byTime, legacy, manage;
        int limit;
        const char* expected;
    };
    // The legacy rows leave both dated parts on, yet neither shows up: the limit picks the form
    // instead. A managed limit of 7 gives the weekday, 31 the day of the month, and 0, 32 or an
    // unmanaged archive the month and the day.
    const Case cases[] = {
        {"date and time", true, true, false, true, 1, "2024-03-05/14-07"},
        {"date only", true, false, false, true, 1, "2024-03-05"},
        {"time only", false, true, false, true, 1, "14-07"},
        {"neither", false, false, false, true, 1, ""},
        {"legacy week", true, true, true, true, 7, "2 Tuesday"},
        {"legacy month", true, true, true, true, 31, "Day 05"},
        {"legacy unlimited", true, true, true, true, 0, "03 March/Day 05"},
        {"legacy over a month", true, true, true, true, 32, "03 March/Day 05"},
        {"legacy unmanaged", true, true, true, false, 7, "03 March/Day 05"},
    };
    for (const Case& c : cases) {
        CDatedArchive archive;
        archive.ByDate = c.byDate;
        archive.ByTime = c.byTime;
        archive.LegacyMode = c.legacy;
        archive.m_manage = c.manage;
        archive.m_limit = c.limit;
        EXPECT_EQ(archive.GetArchiveFolder("/x/report.log", kMarch5), c.expected) << c.what;
    }

    // Local time shifts the dated folders, never the legacy ones.
    CDatedArchive local;
    local.UseLocalTime = true;
    local.SetTimeZoneOffset(10 * 3600);
    // 14:07 UTC plus 36000 seconds is 00:07 on the next day, so the date part changes along with
    // the time part.
    EXPECT_EQ(local.GetArchiveFolder("", kMarch5), "2024-03-06/00-07");
    local.LegacyMode = true;
    local.m_limit = 31;
    // The local date is already the sixth, but the legacy name still counts the day in UTC.
    EXPECT_EQ(local.GetArchiveFolder("", kMarch5), "Day 05");
}

TEST(DatedArchive, AppendTimeToName)
{
    // The suffix goes before the last dot of the file name, so "x.tar.gz" is split before ".gz". A
    // dot in a folder name, as in "/a.b/report", does not count, and the suffix then ends the
    // path.
    const struct {
        const char* path;
        const char* expected;
    } cases[] = {
        {"/a/report.log", "/a/report [14-07].log"},
        {"/a/report", "/a/report [14-07]"},
        {"/a.b/report", "/a.b/report [14-07]"},
        {"/a/x.tar.gz", "/a/x.tar [14-07].gz"},
    };
    CDatedArchive archive;
    archive.AppendTime = true;
    for (const auto& c : cases) {
        std::string path = c.path;
        EXPECT_TRUE(archive.AppendTimeToName(path, kMarch5));
        EXPECT_EQ(path, c.expected);
    }
    // An empty path is a failure, whereas a switched-off AppendTime succeeds and leaves the path
    // as it is.
    std::string empty;
    EXPECT_FALSE(archive.AppendTimeToName(empty, kMarch5));
    archive.AppendTime = false;
    std::string unchanged = "/a/report.log";
    EXPECT_TRUE(archive.AppendTimeToName(unchanged, kMarch5));
    EXPECT_EQ(unchanged, "/a/report.log");
}

TEST(DatedArchive, MovesAndCopiesIntoTheDatedFolder)
{
    const std::string root = testutil::MakeTempDir("arch");
    const std::string src = testutil::MakeTempDir("src");
    CDatedArchive archive = MakeArchive(root);
    archive.AppendTime = true;

    const std::string moved = MakeFile(src, "report.log", "one");
    std::string result;
    // An empty new name keeps the source's own name, and the fourth argument chooses between
    // moving (false) and copying (true).
    ASSERT_TRUE(archive.ArchiveFile(moved, kMarch5, "", false, false, &result)) << archive.GetLastError();
    EXPECT_EQ(result, root + "/2024-03-05/14-07/report [14-07].log");
    EXPECT_EQ(testutil::ReadFileText(result), "one");
    EXPECT_FALSE(plat::FileExists(moved));
    // The archived file gets the archive time as its creation time, not the moment of the move.
    // Pruning goes by creation time, so this stamp decides when the file is due.
    int64_t created = 0;
    ASSERT_TRUE(plat::GetCreationTime(result, created));
    EXPECT_EQ(created, kMarch5);

    const std::string copied = MakeFile(src, "copy.txt", "two");
    // A new name replaces the source's name before the time is appended, so the suffix lands in
    // "renamed.txt" as well.
    ASSERT_TRUE(archive.ArchiveFile(copied, kMarch5, "renamed.txt", true, false, &result));
    EXPECT_EQ(result, root + "/2024-03-05/14-07/renamed [14-07].txt");
    EXPECT_EQ(testutil::ReadFileText(copied), "two");
    EXPECT_EQ(testutil::ReadFileText(result), "two");

    // Nothing but the archived files is left in the folder (no temporary files).
    std::vector<std::string> names;
    plat::FileFinder finder;
    for (bool more = finder.FindFile(root + "/2024-03-05/14-07/*.*"); more;) {
        // FindNextFile loads an entry and returns whether another one follows, so the loaded entry
        // must be handled even when the result is false.
        more = finder.FindNextFile();
        if (!finder.IsDots())
            names.push_back(finder.GetFileName());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"renamed [14-07].txt", "report [14-07].log"}));
}

TEST(DatedArchive, TwoFilesOfOneMinuteAreBothKept)
{
    const std::string root = testutil::MakeTempDir("arch");
    const std::string src = testutil::MakeTempDir("src");
    CDatedArchive archive = MakeArchive(root);
    // Without a time folder the three files share one date folder, and their names have to differ.
    archive.ByTime = false;
    archive.AppendTime = true;
    std::vector<std::string> results;
    for (const char* text : {"first", "second", "third"}) {
        std::string result;
        // "third" is archived 20 seconds later, at 14:07:50, which still reads 14-07, so the clash
        // lies in the name and not in equal times. The same source name can be used again because
        // each move has taken the file away.
        ASSERT_TRUE(archive.ArchiveFile(MakeFile(src, "pass.log", text), kMarch5 + (text[0] == 't' ? 20 : 0),
                                        "", false, false, &result));
        results.push_back(result);
    }
    const std::string folder = root + "/2024-03-05/";
    // The first file keeps the plain name, and the numbering of later ones begins at 2.
    EXPECT_EQ(results, (std::vector<std::string>{folder + "pass [14-07].log", folder + "pass [14-07] (2).log",
                                                 folder + "pass [14-07] (3).log"}));
    EXPECT_EQ(testutil::ReadFileText(results[0]), "first");
    EXPECT_EQ(testutil::ReadFileText(results[1]), "second");
    EXPECT_EQ(testutil::ReadFileText(results[2]), "third");
}

TEST(DatedArchive, FailuresLeaveTheSourceInPlace)
{
    const std::string root = testutil::MakeTempDir("arch");
    const std::string src = testutil::MakeTempDir("src");

    CDatedArchive disabled = MakeArchive(root);
    disabled.m_enabled = false;
    const std::string file = MakeFile(src, "keep.log", "kept");
    EXPECT_FALSE(disabled.ArchiveFile(file, kMarch5, "", false, false));

    // The final name cannot be made (too long for the file system): the move is undone.
    CDatedArchive archive = MakeArchive(root);
    // 304 bytes exceed the 255 that common file systems allow for one name. Root and source are
    // both usable, so the target's name is the one thing that can fail.
    EXPECT_FALSE(archive.ArchiveFile(file, kMarch5, std::string(300, 'n') + ".log", false, false));
    EXPECT_FALSE(archive.GetLastError().empty());
    EXPECT_EQ(testutil::ReadFileText(file), "kept");
    plat::FileFinder finder;
    int leftovers = 0;
    for (bool more = finder.FindFile(root + "/2024-03-05/14-07/*.*"); more;) {
        more = finder.FindNextFile();
        // A temporary file left behind by the undone move would be counted here.
        leftovers += finder.IsDots() ? 0 : 1;
    }
    EXPECT_EQ(leftovers, 0);

    // An archive folder that cannot be made.
    CDatedArchive blocked = MakeArchive(MakeFile(root, "plain-file", ""));
    // The root is a plain file, so no dated folder can be made below it.
    EXPECT_FALSE(blocked.ArchiveFile(file, kMarch5, "", false, false));
    EXPECT_EQ(testutil::ReadFileText(file), "kept");
    // A missing source.
    EXPECT_FALSE(archive.ArchiveFile(src + "/missing.log", kMarch5, "", false, false));
}

// Ages are set through creation times: ten days is past the limit of 7, while six days and one
// hour are within it.
TEST(DatedArchive, PrunesByAge)
{
    const std::string root = testutil::MakeTempDir("arch");
    const int64_t now = plat::NowUTC();
    const int64_t old = now - 10 * 86400;
    CDatedArchive archive = MakeArchive(root);
    archive.m_limit = 7;

    ::mkdir((root + "/old").c_str(), 0777);
    ::mkdir((root + "/mixed").c_str(), 0777);
    MakeFile(root, "old/a.log", "", old);
    MakeFile(root, "mixed/b.log", "", old);
    MakeFile(root, "mixed/young.log", "", now - 3600);
    MakeFile(root, "top-old.log", "", old);
    MakeFile(root, "top-young.log", "", now - 6 * 86400);
    plat::SetCreationTime(root + "/old", old);
    plat::SetCreationTime(root + "/mixed", old);

    // Both folders are old themselves. "old" is emptied and goes, while "mixed" has to stay for
    // the young file in it.
    EXPECT_TRUE(archive.PruneNow());
    EXPECT_FALSE(plat::FolderExists(root + "/old"));
    EXPECT_FALSE(plat::FileExists(root + "/mixed/b.log"));
    EXPECT_TRUE(plat::FileExists(root + "/mixed/young.log"));
    EXPECT_FALSE(plat::FileExists(root + "/top-old.log"));
    EXPECT_TRUE(plat::FileExists(root + "/top-young.log"));

    // A limit of 0 prunes everything made before now, yet the archive's own folder stays.
    archive.m_limit = 0;
    // Starts as true, so the false expected below must have been written by Prune.
    bool removed = true;
    EXPECT_TRUE(archive.Prune(root + "/", archive.GetPruneTime() + 1, &removed));
    EXPECT_FALSE(removed);
    EXPECT_TRUE(plat::FolderExists(root));
    EXPECT_FALSE(plat::FolderExists(root + "/mixed"));
    EXPECT_FALSE(plat::FileExists(root + "/top-young.log"));

    // Disabled or unmanaged archives prune nothing.
    MakeFile(root, "again.log", "", old);
    // The limit is still 0 and the file ten days old, so this switch alone keeps it. PruneNow
    // reports success even when it has nothing to do.
    archive.m_manage = false;
    EXPECT_TRUE(archive.PruneNow());
    EXPECT_TRUE(plat::FileExists(root + "/again.log"));
}

TEST(DatedArchive, RegistryAndArchiveFormsRoundTrip)
{
    // Values such as the limit of 12 and the switched-off ByDate differ from the defaults, so that
    // a field lost on the way shows in the comparison.
    CDatedArchive original;
    original.m_enabled = true;
    original.m_path = "/srv/logs/Zelk";
    original.m_manage = false;
    original.m_limit = 12;
    original.AppendTime = true;
    original.AppendedTimeFormat = " %H%M";
    original.UseLocalTime = true;
    original.TimeZoneOffset = 3600;
    original.ByDate = false;
    original.ByTime = true;
    original.m_dateFormat = "%Y%m%d";
    original.m_timeFormat = "%H";
    original.LegacyMode = true;

    const std::string key = "Software\\Brellin\\Zelk\\Test\\Archive";
    ASSERT_TRUE(original.WriteRegistry(HKEY_CURRENT_USER, key));
    // Neither the 7 set here nor the default of 0 can pass for the stored 12.
    uint32_t stored = 7;
    ReadRegistryDword(HKEY_CURRENT_USER, key, "Limit", &stored, 0);
    EXPECT_EQ(stored, 12u);
    CDatedArchive read;
    ASSERT_TRUE(read.ReadRegistry(HKEY_CURRENT_USER, key, true));
    read.TimeZoneOffset = 3600; // not kept in the registry
    EXPECT_EQ(Stored(read), Stored(original));

    // Missing values are read as defaults and written back.
    CDatedArchive fresh;
    ASSERT_TRUE(fresh.ReadRegistry(HKEY_CURRENT_USER, "Software\\Brellin\\Zelk\\Test\\Empty", true));
    EXPECT_EQ(fresh.m_limit, 1);
    // The "?" would come back if reading had not written the default to the key.
    std::string format;
    ReadRegistryString(HKEY_CURRENT_USER, "Software\\Brellin\\Zelk\\Test\\Empty", "Time format", &format,
                       "?");
    EXPECT_EQ(format, "%H-%M");

    plat::MemoryStream stream;
    {
        plat::Archive ar(stream, plat::Archive::store);
        original.Serialize(ar);
        ar.Close();
    }
    // Storing leaves the position at the end, where there would be nothing to load.
    stream.Seek(0, plat::Stream::begin);
    CDatedArchive loaded;
    {
        plat::Archive ar(stream, plat::Archive::load);
        loaded.Serialize(ar);
    }
    EXPECT_EQ(Stored(loaded), Stored(original));

    // Every truncation of the record fails as an archive error.
    const std::vector<uint8_t> bytes = stream.data();
    // The length stops one byte short of the full record, and 0 tries an empty stream. Each length
    // has its own stream, archive and settings object, so one failure cannot affect the next.
    for (size_t n = 0; n < bytes.size(); ++n) {
        plat::MemoryStream cut(std::vector<uint8_t>(bytes.begin(), bytes.begin() + n));
        plat::Archive ar(cut, plat::Archive::load);
        CDatedArchive damaged;
        EXPECT_THROW(damaged.Serialize(ar), plat::ArchiveException) << n;
    }
}
