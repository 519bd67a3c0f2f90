#include "platform/base/FileReplacement.h"

#include "common/TestUtil.h"
#include "platform/base/Archive.h"
#include "platform/base/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> Bytes(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(i * 31 + seed);
    return bytes;
}

std::vector<std::string> FolderNames(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    return names;
}

using Writer = std::function<bool(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error)>;

} // namespace

// Both ways a whole file is saved: the old file is replaced only by a complete
// new one, keeps its permissions, and survives a save that runs out of room.
TEST(FileReplacement, SavesNeverLoseTheOldFile)
{
    const std::vector<std::pair<const char*, Writer>> writers = {
        {"bytes",
         [](const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
             return plat::WriteWholeFile(path, bytes.data(), bytes.size(), error);
         }},
        {"archive",
         [](const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
             return plat::SaveArchiveFile(
                 path, [&](plat::Archive& ar) { ar.Write(bytes.data(), bytes.size()); }, error);
         }},
    };
    for (const auto& [name, write] : writers) {
        SCOPED_TRACE(name);
        const std::string dir = testutil::MakeTempDir("fr");
        const std::string path = dir + "/saved.bin";
        const std::vector<uint8_t> old = Bytes(100000, 1), next = Bytes(300000, 2);
        std::string error;
        ASSERT_TRUE(write(path, old, &error)) << error;
        ASSERT_EQ(::chmod(path.c_str(), 0640), 0);

        // Out of room half way (the child's files may not grow past 64 KiB).
        const int result = testutil::RunInChild(
            [&, write = write] {
                std::string reason;
                return !write(path, next, &reason) && !reason.empty() ? 0 : 1;
            },
            65536);
        EXPECT_EQ(result, 0) << "the failed save was not reported";
        EXPECT_EQ(testutil::ReadFileBytes(path), old);
        EXPECT_EQ(FolderNames(dir), std::vector<std::string>{"saved.bin"}) << "a temporary file was left";

        ASSERT_TRUE(write(path, next, &error)) << error;
        EXPECT_EQ(testutil::ReadFileBytes(path), next);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        EXPECT_EQ(FolderNames(dir), std::vector<std::string>{"saved.bin"});
    }
}

TEST(FileReplacement, GuardedTargetInUseRefusesTheSave)
{
    const std::string dir = testutil::MakeTempDir("fr");
    const std::string path = dir + "/held.bin";
    const std::vector<uint8_t> old = Bytes(1000, 3);
    testutil::WriteFileBytes(path, old);
    plat::File reader;
    ASSERT_TRUE(reader.Open(path, plat::File::modeRead | plat::File::shareDenyWrite));
    std::string error;
    EXPECT_FALSE(plat::SaveArchiveFile(path, [](plat::Archive& ar) { ar << int32_t(7); }, &error));
    EXPECT_FALSE(error.empty());
    reader.Close();
    EXPECT_EQ(testutil::ReadFileBytes(path), old);
    EXPECT_EQ(FolderNames(dir), std::vector<std::string>{"held.bin"});

    // A save that throws half way and an abandoned one leave the target alone.
    EXPECT_FALSE(plat::SaveArchiveFile(
        path, [](plat::Archive&) { throw std::runtime_error("stopped"); }, &error));
    EXPECT_EQ(error, "stopped");
    {
        plat::FileReplacement save;
        ASSERT_TRUE(save.Begin(path));
        testutil::WriteFileBytes(save.GetTempPath(), Bytes(10, 4));
    }
    EXPECT_EQ(testutil::ReadFileBytes(path), old);
    EXPECT_EQ(FolderNames(dir), std::vector<std::string>{"held.bin"});
    EXPECT_FALSE(plat::FileReplacement().Begin(dir));
}

TEST(FileReplacement, SaveThroughALinkReplacesTheFileItNames)
{
    const std::string dir = testutil::MakeTempDir("fr");
    testutil::WriteFileBytes(dir + "/real.bin", Bytes(10, 5));
    fs::create_symlink("real.bin", dir + "/link.bin");
    const std::vector<uint8_t> next = Bytes(20, 6);
    std::string error;
    ASSERT_TRUE(plat::WriteWholeFile(dir + "/link.bin", next.data(), next.size(), &error)) << error;
    EXPECT_TRUE(fs::is_symlink(dir + "/link.bin"));
    EXPECT_EQ(testutil::ReadFileBytes(dir + "/real.bin"), next);
}

// What killed saves leave: temporaries of our naming whose process is gone are
// removed by the next save of their file, and a set's commit record is
// completed first; a record naming files outside its set is not followed.
TEST(FileReplacement, KilledSavesLeftoversAreDealtWithAtTheNextSave)
{
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    const std::string dead = std::to_string(gone), self = std::to_string(::getpid());
    const std::string dir = testutil::MakeTempDir("stale");
    auto put = [&](const std::string& name, const std::string& text) {
        testutil::WriteFileBytes(dir + "/" + name, std::vector<uint8_t>(text.begin(), text.end()));
    };
    auto text = [&](const std::string& name) {
        const std::vector<uint8_t> b = testutil::ReadFileBytes(dir + "/" + name);
        return std::string(b.begin(), b.end());
    };
    put("saved.bin", "old");
    put(".saved.bin." + dead + "-1a2b3c.part", "killed");
    put("..saved.bin." + dead + "-1.part." + dead + "-2f.part", "killed inside a temporary");
    put(".saved.bin." + self + "-3.part", "a save of this process in progress");
    put(".saved.bin.notes", "the user's");
    // A set of two files killed between its renames: doc.iti is in place, doc.qim not.
    put("doc.qim", "old document");
    put("doc.iti", "new image");
    put("doc.frm", "old frames");
    put(".doc.qim." + dead + "-5.part", "new document");
    put(".doc.qim.commit", "Brellin file set 1 " + dead + "\nR .doc.iti." + dead +
                               "-4.part\tdoc.iti\nR .doc.qim." + dead + "-5.part\tdoc.qim\nD doc.frm\n");
    // A record that would rename over a file of another name, and one of somebody else's.
    put("victim", "kept");
    put(".h.qim.commit", "Brellin file set 1 " + dead + "\nR .victim." + dead + "-6.part\tvictim\n");
    put(".victim." + dead + "-6.part", "overwritten");
    put(".notes.commit", "not ours");

    std::string error;
    ASSERT_TRUE(plat::WriteWholeFile(dir + "/saved.bin", "new", 3, &error)) << error;
    std::vector<std::string> names = FolderNames(dir);
    std::sort(names.begin(), names.end());
    // The hostile record's temporary waits for a save of its own file.
    EXPECT_EQ(names, (std::vector<std::string>{".notes.commit", ".saved.bin." + self + "-3.part",
                                               ".saved.bin.notes", ".victim." + dead + "-6.part", "doc.iti",
                                               "doc.qim", "saved.bin", "victim"}));
    EXPECT_EQ(text("doc.qim"), "new document");
    EXPECT_EQ(text("doc.iti"), "new image");
    EXPECT_EQ(text("victim"), "kept");
    EXPECT_EQ(text(".notes.commit"), "not ours");
}

// A set whose rename fails half way: the files already renamed give their
// names back to the old ones (a file new to the folder goes again), so the
// folder holds the whole old set and nothing hidden; the failure is reported.
TEST(FileReplacement, SetWhoseRenameFailsPutsTheOldFilesBack)
{
    const char* const names[] = {"doc.aux", "doc.new", "doc.qim"}; // doc.new has no old file
    for (size_t failing = 0; failing < std::size(names); ++failing) {
        SCOPED_TRACE(names[failing]);
        const std::string dir = testutil::MakeTempDir("setfail");
        testutil::WriteFileText(dir + "/doc.aux", "old side");
        testutil::WriteFileText(dir + "/doc.qim", "old document");
        testutil::WriteFileText(dir + "/doc.gone", "old removal");
        plat::FileReplacement files[std::size(names)];
        std::vector<plat::FileReplacement*> set;
        std::string error;
        for (size_t k = 0; k < std::size(names); ++k) {
            ASSERT_TRUE(files[k].Begin(dir + "/" + names[k], &error)) << error;
            testutil::WriteFileText(files[k].GetTempPath(), std::string("new ") + names[k]);
            set.push_back(&files[k]);
        }
        const std::string target = dir + "/" + names[failing];
        bool recorded = false;
        plat::SetBetweenSetRenamesHook([&] { recorded = recorded || fs::exists(dir + "/.doc.qim.commit"); });
        plat::SetRenameFaultForTests([&](const std::string& to) { return to == target ? EROFS : 0; });
        const bool ok = plat::CommitFileSet(set, {dir + "/doc.gone"}, &error);
        plat::SetRenameFaultForTests(nullptr);
        plat::SetBetweenSetRenamesHook(nullptr);
        EXPECT_FALSE(ok);
        EXPECT_NE(error.find(target), std::string::npos) << error;
        EXPECT_NE(error.find(std::strerror(EROFS)), std::string::npos) << error;
        EXPECT_EQ(recorded, failing > 0);
        std::vector<std::string> left = FolderNames(dir);
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"doc.aux", "doc.gone", "doc.qim"}));
        EXPECT_EQ(testutil::ReadFileText(dir + "/doc.aux"), "old side");
        EXPECT_EQ(testutil::ReadFileText(dir + "/doc.qim"), "old document");
    }

    // Without a fault the same set goes in place whole and leaves nothing hidden.
    const std::string dir = testutil::MakeTempDir("setok");
    testutil::WriteFileText(dir + "/doc.qim", "old document");
    testutil::WriteFileText(dir + "/doc.gone", "old removal");
    plat::FileReplacement files[2];
    std::string error;
    for (int k = 0; k < 2; ++k) {
        ASSERT_TRUE(files[k].Begin(dir + (k ? "/doc.qim" : "/doc.aux"), &error)) << error;
        testutil::WriteFileText(files[k].GetTempPath(), k ? "new document" : "new side");
    }
    ASSERT_TRUE(plat::CommitFileSet({&files[0], &files[1]}, {dir + "/doc.gone"}, &error)) << error;
    std::vector<std::string> left = FolderNames(dir);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"doc.aux", "doc.qim"}));
    EXPECT_EQ(testutil::ReadFileText(dir + "/doc.qim"), "new document");
}
