/*
 * Checks CRollingArchive, which copies files into folders named after a weekday or a day, so that
 * a folder is used again when its cycle comes round. Archive picks the folder from the mode and
 * the time, clears out files of other days and copies the source in with the time added to its
 * name. The helpers set and read modification times, because the cleaning goes by them.
 * DeleteOlderThan is tried by itself on a small tree of files.
 */
#include "automation/RollingArchive.h"

#include "core/DateTime.h"
#include "platform/base/FileSystem.h"
#include "tests/common/TestUtil.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Names are expected to show the same clock figures again, such as "[23-59]", so the tests do not
// depend on the machine's time zone.
int64_t Local(int y, int mo, int d, int h, int mi)
{
    return MakeTime(y, mo, d, h, mi, 0, -1, true).GetTime();
}

void Touch(const std::string& path, const std::string& text, int64_t modified)
{
    testutil::WriteFileText(path, text);
    // The stamp has to follow the writing, which would itself set the modified time to the
    // present.
    const timespec times[2] = {{static_cast<time_t>(modified), 0}, {static_cast<time_t>(modified), 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

int64_t Modified(const std::string& path)
{
    // The -1 for an unreadable file equals none of the times used in the tests.
    plat::FileStatus st;
    return plat::GetFileStatus(path, st) ? st.modified : -1;
}

} // namespace

TEST(RollingArchive, FoldersOfEachCycle)
{
    // Tuesday the fifth of March.
    const int64_t t = Local(2024, 3, 5, 23, 59);
    // Mode 1 returns to the same folder after a week, mode 2 after a month and mode 3 after a
    // year.
    struct Case {
        int mode;
        const char* folder;
    } cases[] = {
        {1, "Weekly/2 Tuesday/"},
        {2, "Monthly/Day 05/"},
        {3, "Yearly/03 March/Day 05/"},
    };
    for (const Case& c : cases) {
        const std::string root = testutil::MakeTempDir("roll");
        const std::string source = testutil::MakeTempDir("src");
        Touch(source + "/Event log.txt", "yesterday's lines\n", t);
        CRollingArchive archive;
        ASSERT_TRUE(archive.SetMode(c.mode));
        archive.SetRoot(root);
        archive.SetSourceFolder(source);
        // Files of other days go before the new one comes in; the same day's stay.
        const std::string folder = root + "/" + c.folder;
        // Makes the folder ahead of Archive, so that files can be planted in it for the cleaning
        // to find.
        ASSERT_TRUE(archive.BuildFolder(t, true));
        EXPECT_EQ(archive.GetCurrentFolder(), folder);
        // 27 February 2024 is a Tuesday too, seven days earlier: just what the weekly folder would
        // hold from its last round.
        Touch(folder + "old.txt", "a week ago", Local(2024, 2, 27, 12, 0));
        Touch(folder + "same day.txt", "earlier today", Local(2024, 3, 5, 1, 0));

        std::string targetFolder, finalName;
        ASSERT_TRUE(archive.Archive("Event log.txt", "", "Event log.txt", t, true, &targetFolder, &finalName))
            << c.mode;
        EXPECT_EQ(targetFolder, folder);
        EXPECT_EQ(finalName, "Event log [23-59].txt");
        EXPECT_EQ(testutil::ReadFileText(folder + finalName), "yesterday's lines\n");
        // The copy does not get the present as its modified time, which would mislead the next
        // cleaning about the day it belongs to.
        EXPECT_EQ(Modified(folder + finalName), t);
        EXPECT_FALSE(plat::FileExists(folder + "old.txt")) << c.mode;
        EXPECT_TRUE(plat::FileExists(folder + "same day.txt")) << c.mode;
        // The source is copied, not moved.
        EXPECT_TRUE(plat::FileExists(source + "/Event log.txt"));
    }
}

TEST(RollingArchive, SettingsAndNames)
{
    CRollingArchive archive;
    // A refused mode leaves the one in force unchanged.
    EXPECT_FALSE(archive.SetMode(4));
    EXPECT_FALSE(archive.SetMode(-1));
    EXPECT_EQ(archive.GetMode(), 0);

    const int64_t t = Local(2024, 3, 5, 7, 8);
    struct Case {
        const char* name;
        const char* suffixed;
    } cases[] = {
        {"log.txt", "log [07-08].txt"},
        {"log", "log [07-08]"},
        {"a.b.c", "a.b [07-08].c"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(archive.AddSuffix(c.name, t, true), c.suffixed);

    // Mode 0 keeps nothing and touches nothing.
    const std::string root = testutil::MakeTempDir("none");
    archive.SetRoot(root);
    // This succeeds although the source does not exist, because mode 0 never gets as far as
    // looking for it.
    EXPECT_TRUE(archive.Archive("/does/not/exist.txt", "", "x.txt", t, true));
    plat::FileFinder finder;
    bool more = finder.FindFile(root + "/*.*");
    int entries = 0;
    while (more) {
        more = finder.FindNextFile();
        entries += !finder.IsDots();
    }
    EXPECT_EQ(entries, 0);

    // A source that is missing is a failure, and a sub-folder is made inside the day's folder.
    archive.SetMode(2);
    EXPECT_FALSE(archive.Archive(root + "/missing.txt", "", "x.txt", t, true));
    Touch(root + "/present.txt", "x", t);
    std::string folder;
    // No source folder is set on this object, so the source is given by its full path.
    EXPECT_TRUE(archive.Archive(root + "/present.txt", "Station A", "x.txt", t, true, &folder));
    EXPECT_EQ(folder, root + "/Monthly/Day 05/Station A/");
}

TEST(RollingArchive, DeleteOlderThan)
{
    const std::string root = testutil::MakeTempDir("older");
    const int64_t limit = Local(2024, 3, 5, 0, 0);
    ::mkdir((root + "/old").c_str(), 0755);
    ::mkdir((root + "/mixed").c_str(), 0755);
    Touch(root + "/a.txt", "", limit - 10);
    Touch(root + "/b.txt", "", limit + 10);
    Touch(root + "/c.log", "", limit - 10);
    Touch(root + "/old/d.txt", "", limit - 10);
    Touch(root + "/mixed/e.txt", "", limit - 10);
    Touch(root + "/mixed/f.txt", "", limit + 10);

    CRollingArchive archive;
    // Ten seconds on either side of the limit decide. "c.log" is old enough but does not match the
    // pattern, "old" goes once its one file is gone, and "mixed" stays for the younger "f.txt".
    EXPECT_TRUE(archive.DeleteOlderThan(root, "*.txt", limit, true, true));
    EXPECT_FALSE(plat::FileExists(root + "/a.txt"));
    EXPECT_TRUE(plat::FileExists(root + "/b.txt"));
    EXPECT_TRUE(plat::FileExists(root + "/c.log"));
    EXPECT_FALSE(plat::FolderExists(root + "/old"));
    EXPECT_FALSE(plat::FileExists(root + "/mixed/e.txt"));
    EXPECT_TRUE(plat::FileExists(root + "/mixed/f.txt"));
}
