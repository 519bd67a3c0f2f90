/*
 * Checks the file helpers in plat against real files and folders: wildcard matching, directory
 * search, creation times, temporary and user folders, whole-file reads and writes, and whether two
 * paths reach one file. The tests that need files build them in a fresh scratch folder, so they
 * share no files with each other. What they do share is process state, namely the current folder
 * and the environment variables, and a test that changes one puts it back before going on. Failing
 * calls are checked as closely as working ones, including what they leave in their output
 * arguments.
 */
#include "platform/base/FileSystem.h"

#include "platform/base/File.h"

#include "common/TestUtil.h"

#include <cstdlib>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <future>
#include <set>
#include <sys/stat.h>
#include <vector>
#include <sys/xattr.h>

namespace fs = std::filesystem;

TEST(FileSystem, WildcardRules)
{
    // The rules differ from a shell's. "*.*" also takes names without a dot, "*." takes only
    // those, and "abc.*" takes plain "abc". A "?" stands for exactly one character, not one byte,
    // so it takes "ß", which is two bytes in UTF-8. Case is ignored outside ASCII too. In
    // "data2024" against "data*24" the first "2" after "data" looks like the start of "24" but is
    // followed by "0", so the star has to grow to "20" before the tail fits.
    struct Case {
        const char* name;
        const char* pattern;
        bool matches;
    } cases[] = {
        {"pass.hrpt", "*.hrpt", true},
        {"PASS.HRPT", "*.hrpt", true},
        {"pass.hrpt.info", "*.hrpt", false},
        {"pass.hrpt", "*.*", true},
        {"README", "*.*", true},
        {".hidden", "*.*", true},
        {"README", "*", true},
        {"README", "*.", true},
        {"read.me", "*.", false},
        {"abc", "abc.*", true},
        {"abc.txt", "abc.*", true},
        {"abcd", "abc.*", false},
        {"a1.txt", "a?.txt", true},
        {"a.txt", "a?.txt", false},
        {"a12.txt", "a?.txt", false},
        {"H_000_MSG4.seg", "h_???_msg?.SEG", true},
        {"x", "", false},
        {"Ärger.dat", "ä*.DAT", true},
        {"ß", "?", true},
        {"data2024", "data*24", true},
        {"data2025", "data*24", false},
        {"a*b", "a*b", true},
        {"aXb", "*X*", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plat::MatchesWildcard(c.name, c.pattern), c.matches) << c.name << " / " << c.pattern;
}

TEST(FileSystem, FinderListsMatchesInOrder)
{
    const std::string dir = testutil::MakeTempDir("finder");
    for (const char* name : {"b.HRPT", "a.hrpt", "c.txt", "noext"})
        testutil::WriteFileText(dir + "/" + name, "12345");
    // A folder whose name fits the pattern is listed along with the files.
    fs::create_directories(dir + "/sub.hrpt");

    plat::FileFinder finder;
    std::vector<std::string> names;
    // FindFile only tells whether there is a first entry; FindNextFile has to be called before the
    // getters describe it.
    bool more = finder.FindFile(dir + "/*.hrpt");
    ASSERT_TRUE(more);
    while (more) {
        // The result says whether another entry follows, not whether this call got one. The last
        // entry therefore arrives together with false, and the body must still handle it.
        more = finder.FindNextFile();
        names.push_back(finder.GetFileName());
        EXPECT_EQ(finder.GetFilePath(), dir + "/" + finder.GetFileName());
        EXPECT_EQ(finder.IsDirectory(), finder.GetFileName() == "sub.hrpt");
        if (!finder.IsDirectory()) {
            EXPECT_EQ(finder.GetLength(), 5u);
        }
    }
    // The files were made with b before a, so this order comes from the finder and not from
    // creation.
    EXPECT_EQ(names, std::vector<std::string>({"a.hrpt", "b.HRPT", "sub.hrpt"}));

    // "*.*" lists the folder's own entries first, then everything.
    ASSERT_TRUE(finder.FindFile(dir + "/*.*"));
    ASSERT_TRUE(finder.FindNextFile());
    EXPECT_TRUE(finder.IsDots());
    EXPECT_EQ(finder.GetFileName(), ".");
    names.clear();
    // The exit test stands after the body because the final entry comes with a false result;
    // testing it in the loop header would drop that entry.
    for (bool next = finder.FindNextFile();; next = finder.FindNextFile()) {
        if (!finder.IsDots())
            names.push_back(finder.GetFileName());
        if (!next)
            break;
    }
    // Four files and the folder sub.hrpt; the dot entries were left out of the count.
    EXPECT_EQ(names.size(), 5u);

    ASSERT_TRUE(finder.FindFile(dir + "/*."));
    finder.FindNextFile();
    EXPECT_EQ(finder.GetFileName(), "noext");

    // A name without wildcards finds that entry, whatever its case.
    ASSERT_TRUE(finder.FindFile(dir + "/C.TXT"));
    // False here means that this single match is also the last one, and its name is loaded all the
    // same.
    EXPECT_FALSE(finder.FindNextFile());
    EXPECT_EQ(finder.GetFileName(), "c.txt");

    // Relative patterns are reported with the absolute folder.
    const fs::path old = fs::current_path();
    // The current folder belongs to the whole process, so it is restored before the assertion,
    // which could leave the test early. FindNextFile then runs from the old folder, which shows
    // that FindFile had already fixed the absolute root.
    fs::current_path(dir);
    const bool found = finder.FindFile("sub.hrpt/../a.*");
    fs::current_path(old);
    ASSERT_TRUE(found);
    finder.FindNextFile();
    EXPECT_EQ(finder.GetFilePath(), dir + "/a.hrpt");
    EXPECT_EQ(finder.GetRoot(), dir + "/");

    EXPECT_FALSE(finder.FindFile(dir + "/*.none"));
    EXPECT_FALSE(finder.FindFile(dir + "/missing/*.*"));
    // A path ending in a slash has an empty pattern, which matches nothing. The failed searches
    // also clear the entry found earlier, as the empty name below shows.
    EXPECT_FALSE(finder.FindFile(dir + "/"));
    EXPECT_EQ(finder.GetFileName(), "");
}

TEST(FileSystem, CreationTimeRoundTripAndFallbacks)
{
    const std::string dir = testutil::MakeTempDir("ctime");
    const std::string path = dir + "/f";
    // The bounds built on this leave two seconds either way, since a file system's time stamps
    // need not agree exactly with std::time.
    const int64_t before = std::time(nullptr);
    testutil::WriteFileText(path, "x");
    int64_t created = 0;
    ASSERT_TRUE(plat::GetCreationTime(path, created));
    // Birth time, or the modification time where the file system keeps none.
    EXPECT_GE(created, before - 2);
    EXPECT_LE(created, std::time(nullptr) + 2);
    // An open file answers the same from its open.
    auto openedTime = [&path](int64_t* t) {
        // The length must be 1 because the file holds the single byte "x".
        plat::File f;
        return f.Open(path, plat::File::modeRead | plat::File::shareDenyWrite) && f.GetCreationTime(*t) &&
               f.GetLengthAtOpen() == 1;
    };
    int64_t opened = 0;
    ASSERT_TRUE(openedTime(&opened));
    EXPECT_EQ(opened, created);

    // This call doubles as the probe for extended attributes. The checks above hold without them;
    // those below need a stored time.
    if (!plat::SetCreationTime(path, 981173106))
        GTEST_SKIP() << "this file system keeps no extended attributes";
    ASSERT_TRUE(plat::GetCreationTime(path, created));
    EXPECT_EQ(created, 981173106);
    ASSERT_TRUE(openedTime(&opened));
    EXPECT_EQ(opened, 981173106);
    // One day before 1970: a negative time is a valid value and must not be taken for a failure.
    ASSERT_TRUE(plat::SetCreationTime(path, -86400));
    plat::FileStatus status;
    ASSERT_TRUE(plat::GetFileStatus(path, status));
    EXPECT_EQ(status.created, -86400);
    EXPECT_EQ(status.size, 1u);
    EXPECT_FALSE(status.isFolder);
    // The modification time is not touched by setting the creation time.
    EXPECT_GE(status.modified, before - 2);

    // A damaged attribute falls back to the file system's own time.
    ASSERT_EQ(setxattr(path.c_str(), "user.brellin.created", "12x", 3, 0), 0);
    // The stored text "12x" begins with digits, but the whole of it has to be a number. Taking the
    // leading 12 would give a time in 1970 and fail the bound below.
    ASSERT_TRUE(plat::GetCreationTime(path, created));
    EXPECT_GE(created, before - 2);
    ASSERT_TRUE(openedTime(&opened));
    EXPECT_EQ(opened, created);

    plat::FileFinder finder;
    ASSERT_TRUE(plat::SetCreationTime(path, 981173106));
    ASSERT_TRUE(finder.FindFile(path));
    finder.FindNextFile();
    EXPECT_EQ(finder.GetCreationTime(), 981173106);
}

TEST(FileSystem, MissingPathsGiveFalse)
{
    // The parent folder exists and only the last part of the path is missing.
    const std::string missing = testutil::MakeTempDir("missing") + "/none";
    plat::FileStatus status;
    int64_t t = 0;
    EXPECT_FALSE(plat::GetFileStatus(missing, status));
    EXPECT_FALSE(plat::GetCreationTime(missing, t));
    EXPECT_FALSE(plat::SetCreationTime(missing, 1));
    // Asked after SetCreationTime, so it also shows that the failed call did not create the file.
    EXPECT_FALSE(plat::FileExists(missing));
    EXPECT_FALSE(plat::FolderExists(missing));
    EXPECT_FALSE(plat::GetFileStatus("", status));
    EXPECT_TRUE(plat::FolderExists(testutil::ScratchDir()));
    EXPECT_FALSE(plat::FileExists(testutil::ScratchDir()));
}

TEST(FileSystem, TemporaryFilesAndUserFolders)
{
    const std::string dir = testutil::MakeTempDir("tmp");
    const char* old = std::getenv("TMPDIR");
    // The value is copied because setenv may invalidate the pointer from getenv. Afterwards the
    // pointer serves only to tell whether the variable was set at all.
    const std::string saved = old ? old : "";
    setenv("TMPDIR", dir.c_str(), 1);
    const std::string temp = plat::GetTempFolder();
    unsetenv("TMPDIR");
    const std::string fallback = plat::GetTempFolder();
    if (old)
        setenv("TMPDIR", saved.c_str(), 1);
    EXPECT_EQ(temp, dir + "/");
    EXPECT_EQ(fallback, "/tmp/");

    std::set<std::string> made;
    for (int i = 0; i < 20; ++i) {
        std::string path;
        ASSERT_TRUE(plat::MakeTempFile(temp, "GRD", path));
        // rfind with position 0 can match only at the start, which makes this a prefix test.
        EXPECT_EQ(path.rfind(dir + "/GRD", 0), 0u) << path;
        EXPECT_TRUE(plat::FileExists(path));
        made.insert(path);
    }
    // The set drops duplicates, so 20 entries mean that no path was handed out twice.
    EXPECT_EQ(made.size(), 20u);
    std::string path = "kept";
    EXPECT_FALSE(plat::MakeTempFile(dir + "/missing", "TIM", path));
    EXPECT_FALSE(plat::MakeTempFile("", "TIM", path));
    // Neither failed call touched the output path.
    EXPECT_EQ(path, "kept");

    EXPECT_EQ(plat::GetHomeFolder(), std::getenv("HOME"));
    EXPECT_EQ(plat::GetAppDataFolder(), std::getenv("XDG_DATA_HOME"));
    // HOME and XDG_DATA_HOME must both be set when the tests run, as a std::string cannot be built
    // from a null pointer.
    const std::string data = std::getenv("XDG_DATA_HOME");
    unsetenv("XDG_DATA_HOME");
    const std::string defaultData = plat::GetAppDataFolder();
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    std::string home = std::getenv("HOME");
    // The expected path has one slash before ".local", so a trailing one in HOME is taken off
    // first.
    if (home.size() > 1 && home.back() == '/')
        home.pop_back();
    EXPECT_EQ(defaultData, home + "/.local/share");
    EXPECT_EQ(plat::GetCurrentFolder(), fs::current_path().string());
}

// Only regular files are read: a device would feed the reader for ever and a FIFO without a
// writer would hold its open. Each read runs under a time limit, so that a regression fails
// instead of holding the run.
TEST(FileSystem, ReadersRefuseDevicesAndFifos)
{
    const std::string dir = testutil::MakeTempDir("special");
    const std::string zero = dir + "/zero.cov", fifo = dir + "/fifo.cov";
    // The name is a link to the device, so the type check has to look at what the link leads to.
    fs::create_symlink("/dev/zero", zero);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {zero, fifo}) {
        SCOPED_TRACE(path);
        // The reads run on their own thread so that this one can give up waiting.
        std::future<void> done = std::async(std::launch::async, [&] {
            std::vector<uint8_t> bytes;
            std::string error;
            EXPECT_FALSE(plat::ReadWholeFile(path, bytes, 1u << 30, &error));
            EXPECT_NE(error.find("it is not a regular file"), std::string::npos) << error;
            EXPECT_LT(plat::OpenRegularFile(path), 0);
            plat::File file;
            EXPECT_FALSE(file.Open(path, plat::File::modeRead, &error));
            EXPECT_NE(error.find("is not a regular file"), std::string::npos) << error;
            // Read and write is tried separately because Linux opens a FIFO in that mode without
            // waiting for a partner, so the refusal cannot rest on the open blocking or failing.
            EXPECT_FALSE(file.Open(path, plat::File::modeReadWrite, &error));
        });
        if (done.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
            ADD_FAILURE() << "the read did not end within two minutes";
            // Returning would not help: the destructor of a future from std::async waits for its
            // thread, which is stuck. Ending the process is the way out.
            std::_Exit(1);
        }
    }
    // Writing only is still allowed where a device takes it.
    plat::File sink;
    EXPECT_TRUE(sink.Open("/dev/null", plat::File::modeWrite));
}

TEST(FileSystem, WholeFilesReadAndWritten)
{
    const std::string dir = testutil::MakeTempDir("whole");
    const std::string path = dir + "/bytes.bin";
    std::vector<uint8_t> bytes(200000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 7);
    std::string error;
    ASSERT_TRUE(plat::WriteWholeFile(path, bytes.data(), bytes.size(), &error)) << error;
    EXPECT_EQ(testutil::ReadFileBytes(path), bytes);
    // Starts with content, to show that a read replaces the vector instead of appending to it.
    std::vector<uint8_t> back{1, 2, 3};
    ASSERT_TRUE(plat::ReadWholeFile(path, back, bytes.size(), &error)) << error;
    EXPECT_EQ(back, bytes);
    // The limit is inclusive: 200000 bytes pass with a limit of 200000 and fail with 199999. A
    // refused read leaves the vector empty, not cut short.
    EXPECT_FALSE(plat::ReadWholeFile(path, back, bytes.size() - 1, &error));
    EXPECT_TRUE(back.empty());
    EXPECT_NE(error.find("longer than 199999 bytes"), std::string::npos) << error;

    // Writing again replaces the content; an empty write leaves an empty file.
    ASSERT_TRUE(plat::WriteWholeFile(path, nullptr, 0, &error)) << error;
    // A limit of 0 still accepts an empty file.
    ASSERT_TRUE(plat::ReadWholeFile(path, back, 0, &error));
    EXPECT_TRUE(back.empty());

    EXPECT_FALSE(plat::ReadWholeFile(dir + "/none", back, 1000, &error));
    EXPECT_NE(error.find(dir + "/none"), std::string::npos) << error;
    EXPECT_FALSE(plat::ReadWholeFile(dir, back, 1000, &error));
    // The missing parent folder is not created for the caller, and the error names the path.
    EXPECT_FALSE(plat::WriteWholeFile(dir + "/missing/x.bin", bytes.data(), 1, &error));
    EXPECT_NE(error.find("missing/x.bin"), std::string::npos) << error;
    EXPECT_TRUE(plat::FolderExists(dir));
}

// Each pair is looked at both ways round: whether the two names reach one file is no matter of
// which is asked first.
TEST(FileSystem, TwoNamesAreOneFileOnlyWhenTheFileSystemSaysSo)
{
    const std::string root = testutil::MakeTempDir("same");
    fs::create_directories(root + "/Storm");
    fs::create_directories(root + "/Deep/Inner");
    testutil::WriteFileBytes(root + "/Storm/Storm.qam", {1});
    // Needs a file system that tells case apart; elsewhere this would write to the file above
    // again.
    testutil::WriteFileBytes(root + "/Storm/storm.qam", {1});
    testutil::WriteFileBytes(root + "/Storm/copy.qam", {1});
    fs::create_directory_symlink(root + "/Storm", root + "/Link");
    // The target is relative, so it is resolved from the folder holding the link, giving
    // Deep/Inner under root.
    fs::create_directory_symlink("Deep/Inner", root + "/Jump");
    fs::create_hard_link(root + "/Storm/Storm.qam", root + "/Storm/hard.qam");
    fs::create_symlink(root + "/Storm/Storm.qam", root + "/alias.qam");
    const std::string relative = fs::relative(root, fs::current_path()).string();
    ASSERT_FALSE(relative.empty());

    // Existing files are one when the system reaches the same file, whatever the spelling. For a
    // name not made yet, the folder is compared that way and the last part exactly, so
    // "/Link/new.qam" equals "/Storm/new.qam" but "/Link/New.qam" does not. Cutting ".." out of
    // the text would be wrong after a link: "/Jump/.." is Deep, not root.
    struct Case {
        std::string a, b;
        bool same;
    } cases[] = {
        {"/Storm/Storm.qam", "/Storm/Storm.qam", true},
        {"/Storm/Storm.qam", "/Storm/storm.qam", false}, // case: two files
        {"/Storm/Storm.qam", "/storm/Storm.qam", false}, // case of a folder that is not there
        {"/Storm/Storm.mov", "/Storm/storm.mov", false}, // case: neither made yet
        {"/Storm/Storm.qam", "/Storm/./Storm.qam", true},
        {"/Storm/Storm.qam", "/Deep/../Storm/Storm.qam", true},
        {"/Storm/Storm.qam", "//Storm//Storm.qam", true},
        {"/Storm", "/Storm/", true},                      // a folder with its trailing slash
        {"/Storm/Storm.qam", "/Storm/Storm.qam/", false}, // a file's name ending in a slash names nothing
        {"/Storm/new.qam", "/Storm/new.qam/", false},
        {"/Storm/Storm.qam", "/Link/Storm.qam", true},  // a linked folder
        {"/Storm/Storm.qam", "/alias.qam", true},       // a link to the file, followed as an open follows it
        {"/Storm/Storm.qam", "/Storm/hard.qam", true},  // a hard link
        {"/Storm/Storm.qam", "/Storm/copy.qam", false}, // equal bytes, another file
        {"/Storm/new.qam", "/Link/new.qam", true},      // not made yet, its folder reached by two names
        {"/Storm/new.qam", "/Link/./new.qam", true},
        {"/Storm/new.qam", "/Link/New.qam", false},
        {"/Storm/new.qam", "/Storm/Storm.qam", false},
        {"/Deep/new.qam", "/Jump/../new.qam", true}, // ".." after a link leaves where the link leads
        {"/new.qam", "/Jump/../new.qam", false},
        {"/gone/b.qam", "/gone/a/../b.qam", true}, // no part made yet
        {"/gone/b.qam", "/gone//b.qam/", false},
    };
    for (const Case& c : cases) {
        for (const bool swapped : {false, true}) {
            const std::string a = root + (swapped ? c.b : c.a), b = root + (swapped ? c.a : c.b);
            EXPECT_EQ(plat::SameFile(a, b), c.same) << a << " / " << b;
        }
    }
    // A name relative to the current folder reaches the same files as its absolute one.
    EXPECT_TRUE(plat::SameFile(relative + "/Storm/Storm.qam", root + "/Link/hard.qam"));
    // The file does not exist, so the match rests on both folders being one and the last names
    // being equal.
    EXPECT_TRUE(plat::SameFile(relative + "/Storm/new.qam", root + "/Link/new.qam"));
    EXPECT_FALSE(plat::SameFile(relative + "/Storm/new.qam", root + "/Link/old.qam"));
    // An empty name reaches no file, so it is not the same file even as itself.
    EXPECT_FALSE(plat::SameFile("", ""));
    EXPECT_FALSE(plat::SameFile(root + "/Storm/Storm.qam", ""));
}
