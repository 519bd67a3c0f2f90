/*
 * Runs the path helpers against real folders on disk: composing and creating folders, splitting
 * names, making temporary files, copying and emptying trees. Tests that need files build a tree of
 * their own under a folder from testutil::MakeTempDir, then check the returned bool together with
 * the string handed back through the out parameter. Out strings are often preset to a marker such
 * as "kept", so that a refused call that still writes to them is noticed. The working folder is
 * shared by the whole process, so the tests of relative composing change it through a guard that
 * puts it back.
 */
#include "core/Path.h"

#include "common/TestUtil.h"
#include "core/DateTime.h"
#include "platform/base/FileSystem.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A changed working folder would reach every later test of the same process, so the destructor
// restores it, also when a test leaves early through a failed ASSERT or an exception.
class CurrentFolderGuard {
public:
    // The old folder is saved in the initialiser, before the body changes it. If the change
    // throws, the destructor does not run, and none is needed because the folder is still the old
    // one.
    explicit CurrentFolderGuard(const std::string& folder) : m_old(fs::current_path())
    {
        fs::current_path(folder);
    }
    ~CurrentFolderGuard() { fs::current_path(m_old); }

private:
    fs::path m_old;
};

} // namespace

TEST(Path, ComposePathOfEmptyAndRelativeFolders)
{
    const std::string dir = testutil::MakeTempDir("compose");
    fs::create_directories(dir + "/work/run");
    fs::create_directories(dir + "/out");
    // Must follow the creation of the folders, since entering a missing one throws.
    CurrentFolderGuard cwd(dir + "/work/run");

    std::string path;
    // An empty folder stands for the working folder, here work/run.
    EXPECT_TRUE(ComposePath("", "a.txt", &path));
    EXPECT_EQ(path, dir + "/work/run/a.txt");
    // From work/run the two ".." climb to dir and out is entered from there. The folder exists, so
    // the answer is absolute with the dots resolved.
    EXPECT_TRUE(ComposePath("../../out", "b", &path));
    EXPECT_EQ(path, dir + "/out/b");
    // An empty file name still leaves the separator, so the result ends in a slash.
    EXPECT_TRUE(ComposePath("./.", "", &path));
    EXPECT_EQ(path, dir + "/work/run/");
    // The file name is appended as it stands.
    EXPECT_TRUE(ComposePath(dir + "/out/", "/x", &path));
    EXPECT_EQ(path, dir + "/out//x");
    // The root already ends in a slash, so no second one is added.
    EXPECT_TRUE(ComposePath("/", "etc", &path));
    EXPECT_EQ(path, "/etc");
    EXPECT_TRUE(ComposePath(dir + "/out", "c"));
}

TEST(Path, ComposePathOfMissingFolders)
{
    const std::string dir = testutil::MakeTempDir("missing");
    std::string path = "untouched";
    // False says that the folder is missing, yet the path is composed all the same and replaces
    // "untouched".
    EXPECT_FALSE(ComposePath(dir + "/data", "x", &path));
    EXPECT_EQ(path, dir + "/data/x");
    EXPECT_FALSE(fs::exists(dir + "/data"));

    // Relative folders given stay relative when they do not exist.
    {
        CurrentFolderGuard cwd(dir);
        EXPECT_FALSE(ComposePath("rel/../sub", "y", &path));
        EXPECT_EQ(path, "rel/../sub/y");
        // Created through the text's own "..", as the system resolves it.
        EXPECT_TRUE(ComposePath("rel/../sub", "y", &path, true));
        // Once the folder exists the answer is absolute: rel/../sub becomes dir/sub, and no rel
        // folder may be left behind.
        EXPECT_EQ(path, dir + "/sub/y");
        EXPECT_FALSE(fs::exists(dir + "/rel"));
    }

    EXPECT_TRUE(ComposePath(dir + "/data/deep/er", "x", &path, true));
    EXPECT_EQ(path, dir + "/data/deep/er/x");
    EXPECT_TRUE(fs::is_directory(dir + "/data/deep/er"));

    // A file in the way cannot become a folder.
    testutil::WriteFileText(dir + "/file", "x");
    EXPECT_FALSE(ComposePath(dir + "/file", "x", &path, true));
    // The file may stand at the end of the folder path or in the middle of it; both fail, and the
    // path is still composed.
    EXPECT_FALSE(ComposePath(dir + "/file/sub", "x", &path, true));
    EXPECT_EQ(path, dir + "/file/sub/x");
}

TEST(Path, NewFoldersGetTheCreationTime)
{
    const std::string dir = testutil::MakeTempDir("created");
    const CTime when = MakeUTCTime(2001, 2, 3, 4, 5, 6);
    // The time must reach all three levels that this one call makes, not just the last. The path
    // result is not wanted here, so null is passed for it.
    ASSERT_TRUE(ComposePath(dir + "/a/b/c", "", nullptr, true, &when));
    for (const char* level : {"/a", "/a/b", "/a/b/c"}) {
        int64_t created = 0;
        ASSERT_TRUE(plat::GetCreationTime(dir + level, created));
        EXPECT_EQ(created, when.GetTime()) << level;
    }
    // An existing folder keeps its own.
    int64_t created = 0;
    ASSERT_TRUE(plat::GetCreationTime(dir, created));
    EXPECT_NE(created, when.GetTime());

    // False also means that there was nothing to create, so it does not prove that the folder is
    // missing.
    EXPECT_FALSE(CreateNestedFolder(dir + "/a/b")); // already there
    EXPECT_FALSE(CreateNestedFolder(""));

    const CTime later = MakeUTCTime(2020, 1, 1, 0, 0, 0);
    // The setter works on folders too and replaces a time given at creation.
    EXPECT_TRUE(SetFileCreationTime(dir + "/a", later));
    ASSERT_TRUE(plat::GetCreationTime(dir + "/a", created));
    EXPECT_EQ(created, later.GetTime());
    EXPECT_FALSE(SetFileCreationTime(dir + "/none", later));
}

TEST(Path, TakingPathsApart)
{
    // The name is what follows the last slash, the title is the name up to its last dot, and the
    // folder is what precedes that slash. A colon separates nothing, so "12:30.txt" has the title
    // "12:30" and no folder.
    struct Case {
        const char* path;
        const char* name;
        const char* title;
        const char* folder;
        // The cut is made at the last dot of the whole text, not of the name alone: "/a.b/c" gives
        // "/a", while "dir/" has no dot and stays as it is.
        const char* withoutExtension;
    } cases[] = {
        {"/data/pass.hrpt", "pass.hrpt", "pass", "/data", "/data/pass"},
        {"name.txt", "name.txt", "name", "", "name"},
        {"/a.b/c", "c", "c", "/a.b", "/a"},
        {"dir/", "", "", "dir", "dir/"},
        {"/x/arc.tar.gz", "arc.tar.gz", "arc.tar", "/x", "/x/arc.tar"},
        {"12:30.txt", "12:30.txt", "12:30", "", "12:30"},
    };
    for (const auto& c : cases) {
        std::string name, title, folder, rest;
        // An empty part is still a success: "dir/" answers true with an empty name.
        EXPECT_TRUE(GetFileName(c.path, name));
        EXPECT_EQ(name, c.name) << c.path;
        EXPECT_TRUE(GetFileTitle(c.path, title));
        EXPECT_EQ(title, c.title) << c.path;
        EXPECT_TRUE(GetFolderPart(c.path, folder));
        EXPECT_EQ(folder, c.folder) << c.path;
        EXPECT_TRUE(RemoveExtension(c.path, rest));
        EXPECT_EQ(rest, c.withoutExtension) << c.path;
    }
    std::string out = "kept";
    EXPECT_FALSE(GetFileName("", out));
    EXPECT_FALSE(GetFileTitle("", out));
    EXPECT_FALSE(GetFolderPart("", out));
    EXPECT_FALSE(RemoveExtension("", out));
    EXPECT_EQ(out, "kept");
}

TEST(Path, FileExtensions)
{
    struct Case {
        const char* path;
        // Dots are counted from the end of the whole path. With 2, "a.tar.gz" gives ".tar.gz"; 3
        // fails because there are only two; 0 acts like 1; and "/d.x/f" gives "x/f" because its
        // last dot is in the folder.
        int dots;
        bool withDot;
        bool ok;
        const char* expected;
    } cases[] = {
        {"a.tar.gz", 2, true, true, ".tar.gz"}, {"a.tar.gz", 1, false, true, "gz"},
        {"a.tar.gz", 0, true, true, ".gz"},     {"a.tar.gz", 3, true, false, ""},
        {"noext", 1, false, false, ""},         {"", 1, false, false, ""},
        {"/d.x/f", 1, false, true, "x/f"},      {"f.", 1, true, true, "."},
    };
    for (const auto& c : cases) {
        std::string ext = "kept";
        EXPECT_EQ(GetFileExtension(c.path, ext, c.dots, c.withDot), c.ok) << c.path << " " << c.dots;
        EXPECT_EQ(ext, c.ok ? c.expected : "kept") << c.path << " " << c.dots;
    }
}

TEST(Path, NamesRootsAndSpecialFolders)
{
    // Colon, slash and backslash each become the given character.
    EXPECT_EQ(MakeValidFileName("12:30/a\\b", '-'), "12-30-a-b");
    // Two leading slashes do not make a UNC path here, so there is no server to report either.
    EXPECT_FALSE(IsUNCPath("//srv/share"));
    std::string server = "kept";
    EXPECT_FALSE(GetUNCServer("//srv/share", server));
    EXPECT_EQ(server, "kept");
    // The leading slash decides, not a colon: "/data" has no colon and passes, "data/x:y" has one
    // and does not.
    EXPECT_TRUE(HasDriveColon("/data"));
    EXPECT_FALSE(HasDriveColon("data/x:y"));
    EXPECT_TRUE(ContainsTilde("/home/PROGRA~1"));
    EXPECT_FALSE(ContainsTilde("/home/x"));

    const std::string home = std::getenv("HOME");
    const std::string dir = testutil::MakeTempDir("root");
    std::string root;
    EXPECT_TRUE(GetPathRoot(dir + "/new/folder", root, false));
    // HOME may or may not end in a slash, and the root was asked for without one, so both sides
    // are brought to the slashed form first.
    EXPECT_EQ(root + "/", home.back() == '/' ? home : home + "/");
    EXPECT_TRUE(fs::is_directory(dir + "/new/folder")); // made on the way
    EXPECT_TRUE(GetPathRoot(dir, root, true));
    EXPECT_EQ(root.back(), '/');
    root = "kept";
    EXPECT_FALSE(GetPathRoot("relative/" + std::to_string(getpid()), root, true));
    EXPECT_EQ(root, "kept");
    // A lookup can create the folder it is given, as seen above, and this one would land in the
    // working folder. Removing a path that does not exist is no error.
    fs::remove_all("relative");

    std::string folder;
    EXPECT_TRUE(GetSpecialFolder(CSIDL_APPDATA, folder));
    EXPECT_EQ(folder, std::getenv("XDG_DATA_HOME"));
    EXPECT_TRUE(GetSpecialFolder(CSIDL_PERSONAL, folder));
    EXPECT_EQ(folder, home);
    // Unlike the refusals above, an unsupported id empties the string instead of leaving it.
    EXPECT_FALSE(GetSpecialFolder(0x2A, folder));
    EXPECT_EQ(folder, "");

    EXPECT_TRUE(GetCurrentFolder(folder));
    EXPECT_EQ(folder, fs::current_path().string());
    EXPECT_TRUE(GetTempFolder(folder));
    EXPECT_EQ(folder.back(), '/');
}

TEST(Path, TemporaryFileNames)
{
    const std::string dir = testutil::MakeTempDir("tmpnames");
    std::string a, b;
    // Only the first three letters of the prefix are used, so both names start with "TIM" and have
    // to differ in their digits. The trailing slash in the second call makes no difference.
    ASSERT_TRUE(MakeTempFileName(dir, "TIMELINE", a));
    ASSERT_TRUE(MakeTempFileName(dir + "/", "TIM", b));
    EXPECT_NE(a, b);
    for (const std::string& p : {a, b}) {
        std::string name;
        GetFileName(p, name);
        EXPECT_EQ(name.substr(0, 3), "TIM") << name;
        EXPECT_EQ(name.size(), 11u) << name; // prefix, four hex digits, ".TMP"
        EXPECT_EQ(name.substr(7), ".TMP");
        // The call leaves an empty file behind, so the name is already taken when it is returned.
        EXPECT_TRUE(fs::is_regular_file(p));
        EXPECT_EQ(fs::file_size(p), 0u);
        EXPECT_EQ(p.substr(0, dir.size() + 1), dir + "/");
    }
    std::string out = "kept";
    EXPECT_FALSE(MakeTempFileName("", "GRD", out));
    EXPECT_FALSE(MakeTempFileName(dir + "/missing", "GRD", out));
    EXPECT_EQ(out, "kept");
}

TEST(Path, CopyFolderTree)
{
    const std::string dir = testutil::MakeTempDir("copy");
    fs::create_directories(dir + "/src/sub/deeper");
    fs::create_directories(dir + "/src/empty");
    testutil::WriteFileText(dir + "/src/a.txt", "alpha");
    testutil::WriteFileText(dir + "/src/sub/b.txt", "beta");
    // The length is given because the bytes start with a null, at which a plain literal would end.
    testutil::WriteFileText(dir + "/src/sub/deeper/c.bin", std::string("\0\1\2", 3));
    fs::create_directories(dir + "/dst");
    // Longer than "alpha", so a copy that overwrote without truncating would leave a visible tail.
    testutil::WriteFileText(dir + "/dst/a.txt", "old and longer");

    // The first copy goes to a folder that does not exist yet, the second into one that does. The
    // second must leave dst/new alone, although src has nothing of that name.
    ASSERT_TRUE(CopyFolderTree(dir + "/src", dir + "/dst/new"));
    ASSERT_TRUE(CopyFolderTree(dir + "/src", dir + "/dst"));
    for (const std::string& target : {dir + "/dst", dir + "/dst/new"}) {
        EXPECT_EQ(testutil::ReadFileText(target + "/a.txt"), "alpha");
        EXPECT_EQ(testutil::ReadFileText(target + "/sub/b.txt"), "beta");
        EXPECT_EQ(testutil::ReadFileText(target + "/sub/deeper/c.bin"), std::string("\0\1\2", 3));
        EXPECT_TRUE(fs::is_directory(target + "/empty"));
    }
    // A missing source counts as success, and no target is made for it.
    EXPECT_TRUE(CopyFolderTree(dir + "/absent", dir + "/dst2"));
    EXPECT_FALSE(fs::exists(dir + "/dst2"));
}

TEST(Path, DeleteFolderContents)
{
    const std::string dir = testutil::MakeTempDir("delete");
    fs::create_directories(dir + "/f/sub/deeper");
    testutil::WriteFileText(dir + "/f/a", "1");
    testutil::WriteFileText(dir + "/f/sub/deeper/b", "2");
    // A link to a folder elsewhere is removed, never followed.
    fs::create_directories(dir + "/outside");
    testutil::WriteFileText(dir + "/outside/keep", "3");
    fs::create_directory_symlink(dir + "/outside", dir + "/f/link");

    EXPECT_TRUE(DeleteFolderContents(dir + "/f"));
    EXPECT_TRUE(fs::is_directory(dir + "/f"));
    EXPECT_TRUE(fs::is_empty(dir + "/f"));
    // Deleting through the link would leave f just as empty, so only this file tells the two
    // apart.
    EXPECT_TRUE(fs::exists(dir + "/outside/keep"));

    // A missing folder is created.
    EXPECT_TRUE(DeleteFolderContents(dir + "/made"));
    EXPECT_TRUE(fs::is_directory(dir + "/made"));
}

TEST(Path, DeleteFolderContentsGoesOnAfterAFailure)
{
    const std::string dir = testutil::MakeTempDir("stuck");
    fs::create_directories(dir + "/f/locked");
    testutil::WriteFileText(dir + "/f/a", "1");
    testutil::WriteFileText(dir + "/f/locked/stays", "2");
    testutil::WriteFileText(dir + "/f/z", "3");
    std::string out;
    // Root is not stopped by permission bits, so the immutable attribute is used there. For other
    // users deleting needs write access to the containing folder, which is why locked loses it and
    // not the file. Some file systems refuse chattr, hence the skip.
    if (geteuid() == 0) {
        if (testutil::RunCommand("chattr +i '" + dir + "/f/locked/stays' 2>&1", &out) != 0)
            GTEST_SKIP() << "no way to make an undeletable file here: " << out;
    } else {
        fs::permissions(dir + "/f/locked", fs::perms::owner_read | fs::perms::owner_exec);
    }
    // The result is held back until the lock is undone, so the tree can be deleted again whatever
    // the checks say.
    const bool result = DeleteFolderContents(dir + "/f");
    if (geteuid() == 0)
        testutil::RunCommand("chattr -i '" + dir + "/f/locked/stays'", &out);
    else
        fs::permissions(dir + "/f/locked", fs::perms::owner_all);
    EXPECT_FALSE(result);
    // Both files beside the locked folder must go, wherever in the listing the failure comes.
    EXPECT_FALSE(fs::exists(dir + "/f/a"));
    EXPECT_FALSE(fs::exists(dir + "/f/z"));
    EXPECT_TRUE(fs::exists(dir + "/f/locked/stays"));
}
