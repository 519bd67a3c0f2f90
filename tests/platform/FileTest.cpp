#include "platform/base/File.h"

#include "common/TestUtil.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

using plat::File;

namespace {

constexpr unsigned R = File::modeRead;
constexpr unsigned W = File::modeWrite;
constexpr unsigned RW = File::modeReadWrite;

} // namespace

TEST(File, ShareModesFollowAccessAndDenial)
{
    const std::string path = testutil::MakeTempDir("share") + "/f.bin";
    testutil::WriteFileText(path, "data");
    struct Case {
        unsigned first, second;
        bool admitted;
    } cases[] = {
        {R | File::shareDenyWrite, R | File::shareDenyWrite, true},
        {R | File::shareDenyWrite, W | File::shareDenyNone, false},
        {R | File::shareDenyWrite, RW | File::shareDenyNone, false},
        {R | File::shareDenyNone, W | File::shareDenyNone, true},
        {R | File::shareDenyNone, W | File::shareDenyWrite, true},
        {W | File::shareDenyNone, R | File::shareDenyWrite, false}, // the second denies what the first does
        {W | File::shareDenyWrite, R | File::shareDenyNone, true},
        {W | File::shareDenyWrite, W | File::shareDenyNone, false},
        {R | File::shareExclusive, R | File::shareDenyNone, false},
        {R | File::shareDenyNone, R | File::shareExclusive, false},
        {R | File::shareDenyRead, W | File::shareDenyNone, true},
        {R | File::shareDenyRead, R | File::shareDenyNone, false},
        {R, R, true}, // compatibility mode lets readers share
        {R, W | File::shareDenyNone, false},
        {W, R | File::shareDenyNone, false},
    };
    for (const auto& c : cases) {
        File first, second;
        ASSERT_TRUE(first.Open(path, c.first)) << std::hex << c.first;
        std::string error;
        EXPECT_EQ(second.Open(path, c.second, &error), c.admitted)
            << std::hex << c.first << " then " << c.second;
        if (!c.admitted) {
            EXPECT_NE(error.find("in use"), std::string::npos) << error;
        }
        first.Close();
        second.Close();
        // Closing lifts the share locks.
        File third;
        EXPECT_TRUE(third.Open(path, c.second)) << std::hex << c.second;
    }
}

TEST(File, SharesHoldAcrossProcesses)
{
    const std::string path = testutil::MakeTempDir("shareproc") + "/f.bin";
    testutil::WriteFileText(path, "keep me");
    File reader;
    ASSERT_TRUE(reader.Open(path, R | File::shareDenyWrite));
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        File writer;
        _exit(writer.Open(path, W | File::modeCreate | File::shareDenyNone) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a writer in another process was admitted";
}

TEST(File, WholeFileLocksOfOtherProgramsCount)
{
    const std::string path = testutil::MakeTempDir("flock") + "/f.bin";
    testutil::WriteFileText(path, "data");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_SH), 0);
    File f;
    EXPECT_FALSE(f.Open(path, W | File::shareDenyWrite));
    EXPECT_FALSE(f.Open(path, RW | File::shareExclusive));
    EXPECT_TRUE(f.Open(path, R | File::shareDenyWrite));
    EXPECT_TRUE(f.Open(path, W | File::shareDenyNone));
    ::close(fd);
    EXPECT_TRUE(f.Open(path, RW | File::shareExclusive));
}

TEST(File, RefusedCreateLeavesTheFileAlone)
{
    const std::string path = testutil::MakeTempDir("trunc") + "/f.bin";
    testutil::WriteFileText(path, "precious");
    File holder;
    ASSERT_TRUE(holder.Open(path, R | File::shareDenyWrite));
    File writer;
    EXPECT_FALSE(writer.Open(path, W | File::modeCreate | File::shareExclusive));
    EXPECT_EQ(testutil::ReadFileText(path), "precious");
    holder.Close();

    ASSERT_TRUE(writer.Open(path, W | File::modeCreate | File::modeNoTruncate | File::shareExclusive));
    EXPECT_EQ(writer.GetLength(), 8u);
    ASSERT_TRUE(writer.Open(path, W | File::modeCreate | File::shareExclusive));
    EXPECT_EQ(writer.GetLength(), 0u);
}

TEST(File, ReadWriteSeekAndErrors)
{
    const std::string dir = testutil::MakeTempDir("rw");
    const std::string path = dir + "/f.bin";
    File f;
    ASSERT_TRUE(f.Open(path, RW | File::modeCreate | File::shareExclusive));
    f.Write("hello world", 11);
    EXPECT_EQ(f.GetLength(), 11u);
    EXPECT_EQ(f.Seek(6, File::begin), 6u);
    char buffer[16] = {};
    EXPECT_EQ(f.Read(buffer, sizeof buffer), 5u);
    EXPECT_STREQ(buffer, "world");
    f.SetLength(5);
    EXPECT_EQ(f.GetLength(), 5u);
    EXPECT_EQ(f.Seek(-2, File::end), 3u);
    f.Close();
    EXPECT_FALSE(f.IsOpen());

    std::string error;
    EXPECT_FALSE(f.Open(dir + "/missing", R, &error));
    EXPECT_NE(error.find("missing"), std::string::npos);
    EXPECT_FALSE(f.Open(dir, R, &error));
    File writeOnly;
    ASSERT_TRUE(writeOnly.Open(path, W));
    EXPECT_THROW(writeOnly.Read(buffer, 1), plat::FileException);
}
