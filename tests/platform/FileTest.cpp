/*
 * Exercises plat::File against real files in fresh temporary directories. One group opens the same
 * path twice, from one process, from a forked child, or beside a plain flock, and checks which
 * pairs of access and share mode are admitted. The other group checks lengths, positions and
 * contents through Write, WriteAt, Read, Seek and read-ahead. Refused opens return false and can
 * fill an error text, while misuse of an open file throws FileException.
 */
#include "platform/base/File.h"

#include "common/TestUtil.h"

#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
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
    // The first open must succeed in each row; admitted is the expected result of the second while
    // the first is held. In the second row the first open reads and denies writing, so a writer
    // that denies nothing is still refused.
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
        // Opens whose held or conflicting bytes are not neighbours.
        {RW | File::shareDenyRead, R | File::shareDenyNone, false},
        {RW | File::shareDenyRead, W | File::shareDenyNone, true},
        {W | File::shareDenyRead, W | File::shareDenyNone, true},
        {W | File::shareDenyRead, R | File::shareDenyNone, false},
        {R | File::shareDenyNone, RW | File::shareDenyRead, false},
        {W | File::shareDenyNone, RW | File::shareDenyRead, true},
        {W | File::shareDenyNone, RW | File::shareExclusive, false},
    };
    for (const auto& c : cases) {
        File first, second;
        ASSERT_TRUE(first.Open(path, c.first)) << std::hex << c.first;
        std::string error;
        EXPECT_EQ(second.Open(path, c.second, &error), c.admitted)
            << std::hex << c.first << " then " << c.second;
        // The text shows that the refusal came from sharing and not from, say, a wrong path.
        if (!c.admitted) {
            EXPECT_NE(error.find("in use"), std::string::npos) << error;
        }
        // Close is also called on a file whose open was refused, so it has to accept that state.
        first.Close();
        second.Close();
        // Closing lifts the share locks.
        File third;
        // The third open repeats the mode of the second, which may just have been refused, so
        // neither a held lock nor one left by the failed attempt may remain.
        EXPECT_TRUE(third.Open(path, c.second)) << std::hex << c.second;
    }
}

TEST(File, SharesHoldAcrossProcesses)
{
    const std::string path = testutil::MakeTempDir("shareproc") + "/f.bin";
    testutil::WriteFileText(path, "keep me");
    File reader;
    ASSERT_TRUE(reader.Open(path, R | File::shareDenyWrite));
    // The parent's reader stays open while the child tries to write.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        File writer;
        // The status is 0 when the writer is refused and 1 when it is admitted. _exit ends the
        // child at once, so it neither runs the remaining tests nor flushes output buffers copied
        // from the parent.
        _exit(writer.Open(path, W | File::modeCreate | File::shareDenyNone) ? 1 : 0);
    }
    int status = 0;
    // Waiting here keeps the reader open for the whole of the child's attempt.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a writer in another process was admitted";
}

TEST(File, WholeFileLocksOfOtherProgramsCount)
{
    const std::string path = testutil::MakeTempDir("flock") + "/f.bin";
    testutil::WriteFileText(path, "data");
    // A bare descriptor with a shared flock plays the other program, one that knows nothing of
    // File's share modes.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_SH), 0);
    File f;
    // The shared flock turns away the writers that also deny something. A reader that denies
    // writing gets in, and so does a writer that denies nothing.
    EXPECT_FALSE(f.Open(path, W | File::shareDenyWrite));
    EXPECT_FALSE(f.Open(path, RW | File::shareExclusive));
    EXPECT_TRUE(f.Open(path, R | File::shareDenyWrite));
    // f is still open from the line before with writing denied, so Open has to let go of the
    // earlier opening before it takes the new one.
    EXPECT_TRUE(f.Open(path, W | File::shareDenyNone));
    ::close(fd);
    // Closing the only descriptor released the flock, so even an exclusive writer is now admitted.
    EXPECT_TRUE(f.Open(path, RW | File::shareExclusive));
}

TEST(File, RefusedCreateLeavesTheFileAlone)
{
    const std::string path = testutil::MakeTempDir("trunc") + "/f.bin";
    testutil::WriteFileText(path, "precious");
    File holder;
    ASSERT_TRUE(holder.Open(path, R | File::shareDenyWrite));
    File writer;
    // modeCreate would empty the file, so the share check has to be decided before anything is
    // truncated.
    EXPECT_FALSE(writer.Open(path, W | File::modeCreate | File::shareExclusive));
    EXPECT_EQ(testutil::ReadFileText(path), "precious");
    holder.Close();

    // With modeNoTruncate an existing file keeps its 8 bytes; the same open without it, below,
    // cuts the file to 0.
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
    // Of the 11 bytes, 5 remain after offset 6, so the request for 16 comes back short. The zeroed
    // buffer supplies the terminator that the string comparison needs.
    EXPECT_EQ(f.Seek(6, File::begin), 6u);
    char buffer[16] = {};
    EXPECT_EQ(f.Read(buffer, sizeof buffer), 5u);
    EXPECT_STREQ(buffer, "world");
    f.SetLength(5);
    EXPECT_EQ(f.GetLength(), 5u);
    // Offsets from the end are negative to go back: 5 - 2 = 3.
    EXPECT_EQ(f.Seek(-2, File::end), 3u);
    f.Close();
    EXPECT_FALSE(f.IsOpen());

    std::string error;
    EXPECT_FALSE(f.Open(dir + "/missing", R, &error));
    EXPECT_NE(error.find("missing"), std::string::npos);
    // A directory is refused even for reading.
    EXPECT_FALSE(f.Open(dir, R, &error));
    File writeOnly;
    ASSERT_TRUE(writeOnly.Open(path, W));
    EXPECT_THROW(writeOnly.Read(buffer, 1), plat::FileException);
}

// Parts written at their offsets by several threads, the last first, make the whole file; the
// position of the file stays where Write left it.
TEST(File, WriteAtPutsPartsInPlaceFromSeveralThreads)
{
    const std::string path = testutil::MakeTempDir("write-at") + "/f.bin";
    File f;
    ASSERT_TRUE(f.Open(path, RW | File::modeCreate | File::shareExclusive));
    f.Write("head", 4);
    constexpr size_t kPart = 70000;
    std::vector<std::thread> threads;
    // Part 3 starts first, at offset 4 + 3 * 70000 = 210004, so a write may land well past the
    // current end before the bytes in front of it exist.
    for (int part = 3; part >= 0; --part)
        threads.emplace_back([&f, part] {
            const std::vector<uint8_t> bytes(kPart, uint8_t('a' + part));
            f.WriteAt(4 + uint64_t(part) * kPart, bytes.data(), bytes.size());
        });
    // The threads hold a reference to f, so they must finish before it is inspected and closed.
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(f.GetPosition(), 4u);
    f.Close();
    const auto b = testutil::ReadFileBytes(path);
    ASSERT_EQ(b.size(), 4 + 4 * kPart);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "head");
    // Each part is one repeated letter: k = 140000 is the first byte of part 2 and must be 'c'.
    for (size_t k = 0; k < 4 * kPart; ++k)
        ASSERT_EQ(b[4 + k], uint8_t('a' + k / kPart)) << k;

    File readOnly;
    ASSERT_TRUE(readOnly.Open(path, R));
    EXPECT_THROW(readOnly.WriteAt(0, "x", 1), plat::FileException);
}

TEST(File, ReadAheadGivesTheBytesOfEveryReadOrder)
{
    const std::string path = testutil::MakeTempDir("ahead") + "/f.bin";
    // i * 7 alone repeats every 256 bytes; adding i / 251 makes data taken from 256 bytes too far
    // differ as well.
    std::vector<uint8_t> bytes(300000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 7 + i / 251);
    testutil::WriteFileBytes(path, bytes);

    File f;
    // Nothing is denied, so that the appender further down can open the file for writing beside f.
    ASSERT_TRUE(f.Open(path, RW | File::shareDenyNone));
    f.SetReadAhead(100000);
    // Records in file order, then jumps back, across and past the end.
    std::vector<std::pair<uint64_t, size_t>> reads;
    for (uint64_t at = 0; at < 250000; at += 13000)
        reads.push_back({at, 13000});
    // These reads straddle offset 100000, ask for more than the read-ahead size, run over the end
    // (10 of 50 bytes) and start beyond it (0 bytes).
    reads.insert(reads.end(), {{5, 70}, {99990, 20}, {120000, 150000}, {299990, 50}, {400000, 10}});
    for (const auto& [at, count] : reads) {
        std::vector<uint8_t> got(count, 0xEE);
        EXPECT_EQ(f.Seek(int64_t(at), File::begin), at);
        const size_t expected = at < bytes.size() ? std::min(count, size_t(bytes.size() - at)) : 0;
        ASSERT_EQ(f.Read(got.data(), count), expected) << at;
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + long(expected), bytes.begin() + long(at))) << at;
        // The position counts the bytes handed out, not those fetched ahead. After the read at
        // 400000 it stays there, which the relative seek below relies on.
        EXPECT_EQ(f.GetPosition(), at + expected);
    }
    EXPECT_EQ(f.Seek(-10, File::current), 399990u);
    EXPECT_THROW(f.Seek(-1, File::begin), plat::FileException);

    // Bytes added behind a window are read; a write lands where the reads left off.
    uint8_t last[5000];
    f.Seek(290000, File::begin);
    f.Read(last, sizeof last);
    ASSERT_EQ(f.Read(last, 1000), 1000u); // follows on: a window up to the end
    {
        File appender;
        ASSERT_TRUE(appender.Open(path, W | File::modeNoTruncate | File::shareDenyNone));
        appender.Seek(0, File::end);
        appender.Write("tail", 4);
    }
    // 300000 was the end when the window was filled, so the file has to be asked again instead of
    // reporting the old end.
    f.Seek(300000, File::begin);
    char tail[4] = {};
    ASSERT_EQ(f.Read(tail, 4), 4u);
    EXPECT_EQ(std::string(tail, 4), "tail");
    f.Seek(10, File::begin);
    f.Write("XY", 2);
    // The write goes to the caller's position, 10, and leaves it at 12, whatever read-ahead had
    // fetched.
    EXPECT_EQ(f.GetPosition(), 12u);
    f.Close();
    const auto after = testutil::ReadFileBytes(path);
    EXPECT_EQ(after[10], 'X');
    EXPECT_EQ(after[11], 'Y');
    // Only the 4 appended bytes add length; "XY" replaced bytes already there.
    EXPECT_EQ(after.size(), 300004u);
}
