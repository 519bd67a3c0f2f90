#include "documents/AnimationFrameFile.h"

#include "common/TestUtil.h"
#include "documents/AreaAverage.h"
#include "fixtures/AnimationFrameFiles.h"
#include "fixtures/Lz4ZeroBlock.h"
#include "platform/base/ByteOrder.h"
#include "platform/base/File.h"
#include "platform/base/PictureProgress.h"
#include "platform/gui/RasterCanvas.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <lz4.h>
#include <random>
#include <set>
#include <signal.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

// A frame whose pixels depend on the seed; noise makes LZ4 blocks large, a plain fill small.
CAnimationFrame MakeFrame(int width, int height, int seed, bool noisy = true, int bpp = 32,
                          bool strip = false, int64_t time = kAnimationNoTime)
{
    CAnimationFrame frame;
    EXPECT_TRUE(frame.Create(width, height, strip, bpp, 0));
    plat::Dib& dib = frame.GetBitmap();
    std::mt19937 gen{uint32_t(seed)};
    for (size_t i = 0; i < dib.GetBitsSize(); ++i)
        dib.GetBits()[i] = noisy ? uint8_t(gen()) : uint8_t(seed * 7 + int(i % 4));
    frame.SetTime(time, 3600);
    frame.NewId();
    return frame;
}

std::vector<uint8_t> Bits(const CAnimationFrame& frame)
{
    const plat::Dib& dib = frame.GetBitmap();
    return {dib.GetBits(), dib.GetBits() + dib.GetBitsSize()};
}

std::vector<uint8_t> ReadBack(CAnimationFrameFile& file, int index)
{
    CAnimationFrame frame;
    EXPECT_TRUE(frame.CreateFromFormat(file.GetFormat(), 0));
    if (!file.ReadFrame(index, frame))
        return {};
    return Bits(frame);
}

std::string NewPath(const std::string& name)
{
    return testutil::MakeTempDir("afd") + "/" + name;
}

// Writes each record of the source into the copy by the plan, as the program's copies do.
void WriteEveryRecord(CAnimationFrameFile& source, const CAnimationCopyPlan& plan, CAnimationFrameFile& copy)
{
    CAnimationFrame frame;
    ASSERT_TRUE(frame.CreateToReadInto(source.GetFormat()));
    for (size_t k = 0; k < plan.records.size(); ++k) {
        const CAnimationPlannedRecord& r = plan.records[k];
        CAnimationData record;
        ASSERT_TRUE(source.GetFrameRecord(r.source, record));
        ASSERT_TRUE(source.ReadFrame(r.source, frame));
        ASSERT_EQ(copy.WritePlanned(plan, k, record, &frame), r.position) << copy.GetError();
    }
}

TEST(AnimationFrameFile, NewFileIsHeaderAndEmptyIndex)
{
    const std::string path = NewPath("new.afd");
    CAnimationFrameFile file;
    ASSERT_TRUE(file.Open(path, true));
    ASSERT_TRUE(file.Close(true));
    const std::vector<uint8_t> bytes = testutil::ReadFileBytes(path);
    std::vector<uint8_t> expected(44, 0);
    expected[0] = 1;
    expected[4] = 20;
    expected[12] = 20;
    expected[20] = 1;
    EXPECT_EQ(bytes, expected);
}

TEST(AnimationFrameFile, RawAndLz4FramesReadBackAndSurviveReopening)
{
    const std::string path = NewPath("frames.afd");
    std::vector<std::vector<uint8_t>> pixels;
    {
        CAnimationFrameFile file;
        ASSERT_TRUE(file.Open(path, true));
        for (int i = 0; i < 4; ++i) {
            const CAnimationFrame frame = MakeFrame(37, 21, i, i % 2 == 0, 32, false, 1000000 + i);
            pixels.push_back(Bits(frame));
            ASSERT_EQ(file.AddFrame(frame, 0, 0, i < 2), i) << file.GetError();
        }
        const CAnimationFrame inserted = MakeFrame(37, 21, 9);
        ASSERT_EQ(file.WriteFrame(inserted, 1, true), 1);
        pixels.insert(pixels.begin() + 1, Bits(inserted));
        ASSERT_TRUE(file.Close(true));
    }
    CAnimationFrameFile file;
    ASSERT_TRUE(file.Open(path, false)) << file.GetError();
    ASSERT_EQ(file.GetFrameCount(), 5);
    EXPECT_EQ(file.GetWidth(), 37);
    EXPECT_EQ(file.GetFrameSize().x, 37);
    EXPECT_EQ(file.GetFrameSize().y, 21);
    EXPECT_EQ(file.GetBitsPerPixel(), 32);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(ReadBack(file, i), pixels[size_t(i)]) << "frame " << i;
    CAnimationData record;
    ASSERT_TRUE(file.GetFrameRecord(0, record));
    EXPECT_EQ(record.compression, 1);
    EXPECT_EQ(record.time, 1000000);
    EXPECT_EQ(record.timeOffset, 3600);
    ASSERT_TRUE(file.GetFrameRecord(3, record));
    EXPECT_EQ(record.compression, 0);
    EXPECT_EQ(record.size, 37 * 4 * 21);
}

// A frame fills 8- and 32-bit bitmaps with a colour and leaves other depths as they are; its
// size is its rectangle's; a closed file has no frame size.
TEST(AnimationFrameFile, FillKnowsItsDepthsAndSizesAreTheRectangles)
{
    for (const int bpp : {32, 24}) {
        SCOPED_TRACE(bpp);
        CAnimationFrame frame = MakeFrame(6, 4, 3, false, bpp);
        const std::vector<uint8_t> before = Bits(frame);
        ASSERT_TRUE(frame.Fill(0x00FF0000));
        EXPECT_EQ(Bits(frame) == before, bpp == 24);
        EXPECT_EQ(frame.GetSize().x, 6);
        EXPECT_EQ(frame.GetSize().y, 4);
    }
    CAnimationFrameFile closed;
    EXPECT_EQ(closed.GetFrameSize().x, 0);
    EXPECT_EQ(closed.GetFrameSize().y, 0);
}

TEST(AnimationFrameFile, RemovedSpaceIsReused)
{
    const std::string path = NewPath("gaps.afd");
    CAnimationFrameFile file;
    ASSERT_TRUE(file.Open(path, true));
    for (int i = 0; i < 3; ++i)
        ASSERT_GE(file.AddFrame(MakeFrame(40, 30, i), 0, 0, false), 0);
    CAnimationData removed, placed, last;
    ASSERT_TRUE(file.GetFrameRecord(1, removed));
    ASSERT_TRUE(file.GetFrameRecord(2, last));
    ASSERT_TRUE(file.RemoveFrame(1, false));
    const int64_t indexOffset = file.GetHeader().indexOffset;
    // Same stored length: inside the removed block's space (which begins with the hole of an
    // index that was live when that block was appended), the data area does not grow.
    ASSERT_EQ(file.AddFrame(MakeFrame(40, 30, 5), 0, 0, false), 2);
    ASSERT_TRUE(file.GetFrameRecord(2, placed));
    EXPECT_GT(placed.offset, last.offset < removed.offset ? last.End() : file.GetHeader().dataStart);
    EXPECT_LE(placed.End(), removed.End());
    EXPECT_LT(file.GetHeader().indexOffset - indexOffset, 40 * 30 * 4);
    // Shorter (a compressed plain frame) after removing the first: the front of the first gap.
    ASSERT_TRUE(file.RemoveFrame(0, false));
    ASSERT_EQ(file.AddFrame(MakeFrame(40, 30, 6, false), 0, 0, true), 2);
    ASSERT_TRUE(file.GetFrameRecord(2, placed));
    EXPECT_EQ(placed.offset, 20);
    EXPECT_LT(placed.size, 40 * 30 * 4);
    EXPECT_EQ(ReadBack(file, 2), Bits(MakeFrame(40, 30, 6, false)));
    ASSERT_TRUE(file.Close(true));
    ASSERT_TRUE(file.Open(path, false));
    ASSERT_EQ(file.GetFrameCount(), 3);
    EXPECT_EQ(ReadBack(file, 0), Bits(MakeFrame(40, 30, 2)));
    EXPECT_EQ(ReadBack(file, 1), Bits(MakeFrame(40, 30, 5)));
}

TEST(AnimationFrameFile, IncompatibleFrameIsRefusedAndStripHeightsMatch)
{
    CAnimationFrameFile file;
    ASSERT_TRUE(file.Open(NewPath("format.afd"), true));
    ASSERT_EQ(file.AddFrame(MakeFrame(20, 10, 1, true, 32, true), 0, 0, true), 0);
    struct Case {
        int width, height, bpp;
        bool strip, accepted;
    } cases[] = {
        {20, 10, 32, true, true},  {20, 10, 32, false, false}, {21, 10, 32, true, false},
        {20, 10, 24, true, false}, {20, 28, 32, false, false},
    };
    // The format has the strip: a frame without it is 18 rows shorter.
    CAnimationFrameFile other;
    ASSERT_TRUE(other.Open(NewPath("tall.afd"), true));
    ASSERT_EQ(other.AddFrame(MakeFrame(20, 30, 1, true, 32, true), 0, 0, true), 0);
    EXPECT_TRUE(other.IsCompatible(MakeFrame(20, 12, 2, true, 32, false)));
    EXPECT_FALSE(other.IsCompatible(MakeFrame(20, 30, 2, true, 32, false)));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.width << "x" << c.height << "x" << c.bpp << " strip " << c.strip);
        const int before = file.GetFrameCount();
        const int at = file.AddFrame(MakeFrame(c.width, c.height, 3, true, c.bpp, c.strip), 0, 0, true);
        EXPECT_EQ(at >= 0, c.accepted);
        EXPECT_EQ(file.GetFrameCount(), before + (c.accepted ? 1 : 0));
        EXPECT_FALSE(ReadBack(file, 0).empty());
    }
    EXPECT_EQ(file.GetWidth(), 20);
    EXPECT_EQ(file.GetBitsPerPixel(), 32);
}

TEST(AnimationFrameFile, LimitsTrimTheOldestFrames)
{
    struct Case {
        int limit, kind, existing;
        int64_t newTime;
        int expectedCount;
    } cases[] = {
        {10, 0, 12, 100000, 10},
        {0, 0, 12, 100000, 13},
        // Frames every 30 minutes from 0; new frame at 6 h 10 min 30 s: cut-off 4 h 10 min.
        {2, 1, 12, 6 * 3600 + 630, 4},
        {90, 2, 12, 6 * 3600 + 630, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "limit " << c.limit << " kind " << c.kind);
        CAnimationFrameFile file;
        ASSERT_TRUE(file.Open(NewPath("limit.afd"), true));
        for (int i = 0; i < c.existing; ++i)
            ASSERT_GE(file.AddFrame(MakeFrame(8, 4, i, false, 32, false, 108000 + i * 1800), 0, 0, true), 0);
        // Times relative to 108000, a whole minute.
        const CAnimationFrame frame = MakeFrame(8, 4, 99, false, 32, false, 108000 + c.newTime);
        const int at = file.AddFrame(frame, c.limit, c.kind, true);
        EXPECT_EQ(file.GetFrameCount(), c.expectedCount);
        EXPECT_EQ(at, c.expectedCount - 1);
        int64_t last = 0;
        ASSERT_TRUE(file.GetFrameTime(file.GetLastFrameIndex(), last));
        EXPECT_EQ(last, 108000 + c.newTime);
    }
}

// A limit that drops almost every frame of a long animation costs work in proportion to its
// frames, told by the index's own counters: were each frame dropped by itself, with its own
// rebuild of the free space, ten times the frames would cost a hundred times the work.
TEST(AnimationFrameFile, LimitsDropManyFramesInOnePass)
{
    const int64_t start = 1700000000 - 1700000000 % 60;
    struct Limit {
        int limit, kind;
        int kept; // of the frames a minute apart, the newest this many stay beside the new one
    } limits[] = {{24, 0, 23}, {24, 2, 24}, {1, 1, 60}};
    for (const Limit& l : limits) {
        int64_t previousWork = -1, previousRebuilds = -1;
        for (const int n : {1000, 10000, 100000}) {
            SCOPED_TRACE(testing::Message() << n << " frames, limit " << l.limit << " kind " << l.kind);
            const std::string path = NewPath("many.afd");
            std::vector<TGuid> ids;
            {
                CAnimationFrameFile file;
                ASSERT_TRUE(file.Open(path, true));
                ASSERT_TRUE(file.BeginBatch());
                CAnimationFrame frame = MakeFrame(2, 2, 1, false);
                for (int i = 0; i < n; ++i) {
                    frame.SetTime(start + 60 * int64_t(i), 0);
                    TGuid id;
                    id.data1 = uint32_t(i + 1);
                    frame.SetId(id);
                    ids.push_back(id);
                    ASSERT_EQ(file.WriteFrame(frame, i, true), i) << file.GetError();
                }
                ASSERT_TRUE(file.Close(true)) << file.GetError();
            }
            CAnimationFrameFile file;
            ASSERT_TRUE(file.Open(path, true)) << file.GetError();
            ASSERT_EQ(file.GetFrameCount(), n);
            const CAnimationFrameFile::TIndexWork before = file.GetIndexWork();
            CAnimationFrame newest = MakeFrame(2, 2, 2, false, 32, false, start + 60 * int64_t(n));
            ASSERT_EQ(file.AddFrame(newest, l.limit, l.kind, true), l.kept) << file.GetError();
            const CAnimationFrameFile::TIndexWork& after = file.GetIndexWork();
            const int64_t work =
                (after.recordsSorted - before.recordsSorted) + (after.recordsShifted - before.recordsShifted);
            const int64_t rebuilds = after.gapRebuilds - before.gapRebuilds;
            std::printf("%d frames, limit %d kind %d: %lld rebuilds, %lld records handled\n", n, l.limit,
                        l.kind, (long long)rebuilds, (long long)work);
            // One rebuild for the frames dropped, one for the block written, whatever their number.
            ASSERT_LE(rebuilds, 2);
            ASSERT_LE(work, 2 * int64_t(n));
            if (previousWork >= 0) {
                EXPECT_EQ(rebuilds, previousRebuilds);
                EXPECT_LE(work, 10 * previousWork);
            }
            previousWork = work;
            previousRebuilds = rebuilds;
            EXPECT_FALSE(file.CanUndo());
            ASSERT_TRUE(file.Close(true)) << file.GetError();
            std::string why;
            ASSERT_TRUE(FrameFileReadsBack(path, why)) << why;
            ASSERT_TRUE(file.Open(path, false)) << file.GetError();
            ASSERT_EQ(file.GetFrameCount(), l.kept + 1);
            for (int k = 0; k < l.kept; ++k) {
                CAnimationData d;
                ASSERT_TRUE(file.GetFrameRecord(k, d));
                ASSERT_EQ(d.id, ids[size_t(n - l.kept + k)]) << k;
            }
            CAnimationData last;
            ASSERT_TRUE(file.GetFrameRecord(l.kept, last));
            EXPECT_EQ(last.id, newest.GetId());
            EXPECT_EQ(ReadBack(file, l.kept), Bits(newest));
        }
    }
}

TEST(AnimationFrameFile, UndoAndRedoOfTheIndex)
{
    const std::string path = NewPath("undo.afd");
    CAnimationFrameFile file;
    ASSERT_TRUE(file.Open(path, true));
    std::vector<TGuid> ids;
    for (int i = 0; i < 4; ++i) {
        const CAnimationFrame f = MakeFrame(8, 8, i);
        ids.push_back(f.GetId());
        ASSERT_GE(file.AddFrame(f, 0, 0, true), 0);
    }
    auto idAt = [&](int i) {
        CAnimationData d;
        EXPECT_TRUE(file.GetFrameRecord(i, d));
        return d.id;
    };
    ASSERT_TRUE(file.RemoveFrame(1, true));
    ASSERT_TRUE(file.RemoveFrame(0, true)); // left: 2, 3
    EXPECT_TRUE(file.IsChanged());
    ASSERT_TRUE(file.CanUndo());
    ASSERT_TRUE(file.Undo()); // 0, 2, 3
    EXPECT_EQ(file.GetFrameCount(), 3);
    EXPECT_EQ(idAt(0), ids[0]);
    ASSERT_TRUE(file.Undo()); // all four, as saved
    EXPECT_EQ(file.GetFrameCount(), 4);
    EXPECT_FALSE(file.CanUndo());
    EXPECT_FALSE(file.IsChanged());
    ASSERT_TRUE(file.Redo()); // 0, 2, 3 again
    EXPECT_EQ(file.GetFrameCount(), 3);
    EXPECT_EQ(idAt(1), ids[2]);
    EXPECT_TRUE(file.IsChanged());
    ASSERT_TRUE(file.Redo());
    EXPECT_EQ(file.GetFrameCount(), 2);
    EXPECT_EQ(idAt(0), ids[2]);
    EXPECT_FALSE(file.CanRedo());
    ASSERT_TRUE(file.Undo());
    ASSERT_TRUE(file.Close(true));
    // The blocks of frames removed with undo stay readable after the save.
    ASSERT_TRUE(file.Open(path, false));
    ASSERT_EQ(file.GetFrameCount(), 3);
    EXPECT_EQ(ReadBack(file, 0), Bits(MakeFrame(8, 8, 0)));
    EXPECT_EQ(ReadBack(file, 2), Bits(MakeFrame(8, 8, 3)));
}

TEST(AnimationFrameFile, FindFrameNearTime)
{
    CAnimationFrameFile file;
    ASSERT_TRUE(file.Open(NewPath("times.afd"), true));
    const int64_t base = 1700000000 - 1700000000 % 60;
    for (int64_t t : {base, base + 600, base + 1200, base + 9000})
        ASSERT_GE(file.AddFrame(MakeFrame(4, 4, 1, false, 32, false, t), 0, 0, true), 0);
    struct Case {
        int64_t time;
        int start, expected;
    } cases[] = {
        {base, 0, 0},        {base + 30, 0, 0},    {base + 601, 0, 1},  {base + 1201, 0, 2},
        {base + 2000, 0, 2}, {base + 20000, 0, 3}, {base + 1200, 3, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(file.FindFrameNearTime(c.time, c.start), c.expected)
            << c.time - base << " from " << c.start;
}

// A frame that cannot be read is copied black in its place, with its time: the copy keeps the
// animation's length and timing, and nothing of a neighbouring frame shows in its place.
TEST(AnimationFrameFile, SaveCopyCopiesUnreadableFramesBlackAndNamesThem)
{
    const std::string dir = testutil::MakeTempDir("copy");
    const std::string path = dir + "/source.afd";
    const int64_t base = 1700000000;
    {
        CAnimationFrameFile file;
        ASSERT_TRUE(file.Open(path, true));
        for (int i = 0; i < 3; ++i)
            ASSERT_GE(file.AddFrame(MakeFrame(16, 8, i, true, 32, false, base + 600 * i), 0, 0, i != 1), 0);
        ASSERT_TRUE(file.Close(true));
    }
    // Damage frame 1's raw block size in its record: it no longer matches the bitmap.
    std::vector<uint8_t> bytes = testutil::ReadFileBytes(path);
    const uint64_t indexOffset = plat::LoadLE32(&bytes[12]);
    plat::StoreLE32(&bytes[indexOffset + 24 + 52 + 12], 100);
    testutil::WriteFileBytes(path, bytes);

    CAnimationFrameFile file;
    ASSERT_TRUE(file.Open(path, false));
    ASSERT_TRUE(file.SaveCopyAs(dir + "/copy.afd", true, 0)) << file.GetError();
    EXPECT_EQ(file.GetSkippedFrames(), std::vector<int>{1});
    EXPECT_NE(file.GetError().find("1"), std::string::npos);
    CAnimationFrameFile copy;
    ASSERT_TRUE(copy.Open(dir + "/copy.afd", false));
    ASSERT_EQ(copy.GetFrameCount(), 3);
    EXPECT_EQ(ReadBack(copy, 0), Bits(MakeFrame(16, 8, 0)));
    EXPECT_EQ(ReadBack(copy, 1), std::vector<uint8_t>(16 * 8 * 4, 0));
    EXPECT_EQ(ReadBack(copy, 2), Bits(MakeFrame(16, 8, 2)));
    for (int i = 0; i < 3; ++i) {
        int64_t time = 0;
        ASSERT_TRUE(copy.GetFrameTime(i, time));
        EXPECT_EQ(time, base + 600 * i) << "frame " << i;
    }
    ASSERT_TRUE(file.SaveCopyAs(dir + "/first.afd", false, 1)) << file.GetError();
    ASSERT_TRUE(copy.Open(dir + "/first.afd", false));
    EXPECT_EQ(copy.GetFrameCount(), 1);
}

// Whether a block may hold its frame is told from its length alone: a raw block is the whole
// bitmap, and an LZ4 block gives back at most 255 bytes for each of its bytes (each byte that
// lengthens a match adds 255 to it). The frames of 255 x 256 pixels take 261120 bytes, so an
// LZ4 block of 1024 bytes is exactly at the bound and one of 1023 bytes a byte below it.
TEST(AnimationFrameFile, ABlockMayHoldItsFrameOnlyWithinWhatItsCodecGivesBack)
{
    constexpr uint32_t kFrame = 255 * 256 * 4;
    struct Case {
        const char* name;
        uint32_t size, compression;
        bool mayHold;
    } cases[] = {
        {"raw, the whole bitmap", kFrame, 0, true},
        {"raw, four bytes short", kFrame - 4, 0, false},
        {"LZ4 at 1/255 of the bitmap", 1024, 1, true},
        {"LZ4 a byte below 1/255", 1023, 1, false},
        {"no bytes", 0, 1, false},
        // Long enough for the file to name no more than its blocks give back.
        {"compression code 7", 600000, 7, false},
    };
    std::vector<uint8_t> bytes(20);
    const auto u32 = [&](uint32_t v) {
        for (int k = 0; k < 4; ++k)
            bytes.push_back(uint8_t(v >> (8 * k)));
    };
    const auto u64 = [&](uint64_t v) {
        u32(uint32_t(v));
        u32(uint32_t(v >> 32));
    };
    std::vector<uint64_t> offsets;
    for (const Case& c : cases) {
        offsets.push_back(bytes.size());
        bytes.resize(bytes.size() + c.size, 0x5A);
    }
    // A block that runs past the index may hold nothing either.
    const uint64_t last = bytes.size() - 100;
    const uint64_t index = bytes.size();
    plat::StoreLE32(&bytes[0], 1);
    plat::StoreLE32(&bytes[4], 20);
    plat::StoreLE32(&bytes[12], uint32_t(index));
    for (uint32_t v : {1u, 255u, 256u, 0u, 32u, uint32_t(std::size(cases) + 1)})
        u32(v);
    for (size_t i = 0; i <= std::size(cases); ++i) {
        const bool beyond = i == std::size(cases);
        u32(1);
        u64(beyond ? last : offsets[i]);
        u32(beyond ? 1024 : cases[i].size);
        u32(beyond ? 1 : cases[i].compression);
        u64(kAnimationNoTime), u64(0), u64(i + 1), u64(0);
    }
    const std::string path = NewPath("bounds.afd");
    testutil::WriteFileBytes(path, bytes);
    CAnimationFrameFile file;
    ASSERT_TRUE(file.Open(path, false)) << file.GetError();
    ASSERT_EQ(file.GetFrameCount(), int(std::size(cases)) + 1);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(file.MayHoldFrame(int(i)), cases[i].mayHold) << cases[i].name;
    EXPECT_FALSE(file.MayHoldFrame(int(std::size(cases)))) << "beyond the index";
    EXPECT_FALSE(file.MayHoldFrame(int(std::size(cases)) + 1)) << "no such frame";
}

// An LZ4 block is never longer than LZ4 makes the bytes it gives back at worst, n + n / 255 + 16
// for n bytes (the bound its documentation gives). A record that names a longer block is refused,
// with that reason, before a byte of its block is read or held, by every read: the file's own, a
// read through a descriptor of the file, and a copy's choice of the frames it reads. The last row
// is a file that stores 96 bytes, whose one record names an LZ4 block of 2 GiB in a hole for a
// 16 x 16 frame: each read of the frame took and read 2 GiB. At the bound the block is read (these
// bytes then do not decode).
TEST(AnimationFrameFile, AnLz4BlockLongerThanItsCodecMakesAFrameIsRefusedUnread)
{
    constexpr int64_t kFrame = 16 * 16 * 4;
    constexpr int64_t kBound = kFrame + kFrame / 255 + 16;
    const std::string over = "longer than LZ4 makes a frame of " + std::to_string(kFrame) +
                             " bytes at most (" + std::to_string(kBound) + ")";
    struct Case {
        const char* name;
        int64_t size;
        bool stored; // the block's bytes are written, else the file keeps them a hole
        bool refused;
    } cases[] = {
        {"at the bound", kBound, true, false},
        {"a byte over the bound", kBound + 1, true, true},
        {"2 GiB in a hole", INT32_MAX, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::TAnimationLayout layout;
        layout.width = layout.height = 16;
        layout.indexOffset = layout.dataStart + uint64_t(c.size);
        if (c.stored)
            layout.pieces.emplace_back(layout.dataStart, std::vector<uint8_t>(size_t(c.size), 0x5A));
        CAnimationData record;
        record.offset = int64_t(layout.dataStart);
        record.size = int32_t(c.size);
        record.compression = 1;
        layout.records.push_back(record);
        const std::string folder = testutil::MakeTempDir("afd"), path = folder + "/bound.afd";
        if (!c.stored && !FolderKeepsHoles(folder)) {
            std::printf("skipped \"%s\": the temporary folder keeps no holes\n", c.name);
            continue;
        }
        ASSERT_TRUE(fixtures::WriteAnimationFile(path, layout));
        CAnimationFrameFile file;
        ASSERT_TRUE(file.Open(path, false)) << file.GetError();
        EXPECT_EQ(file.MayHoldFrame(0), !c.refused);
        CAnimationFrame frame;
        ASSERT_TRUE(frame.CreateFromFormat(file.GetFormat(), 0));
        EXPECT_FALSE(file.ReadFrame(0, frame));
        EXPECT_EQ(file.GetError().find(over) != std::string::npos, c.refused) << file.GetError();
        EXPECT_EQ(file.GetError().find("does not decompress") != std::string::npos, !c.refused)
            << file.GetError();
        std::string error;
        EXPECT_FALSE(CAnimationFrameFile::ReadFrameBlock(file.GetDescriptor(), record,
                                                         file.GetHeader().dataStart,
                                                         file.GetHeader().indexOffset, frame, error));
        EXPECT_EQ(error.find(over) != std::string::npos, c.refused) << error;
        // A copy reads no frame that is refused; it keeps it without its pixels.
        CAnimationCopyRequest request;
        request.frames = {0};
        request.noPixelsForUnreadable = true;
        const CAnimationCopyPlan plan = CAnimationFrameFile().PlanCopy(file, request);
        ASSERT_TRUE(plan.refusal.empty()) << plan.refusal;
        ASSERT_EQ(plan.records.size(), 1u);
        EXPECT_EQ(plan.records[0].unreadable, c.refused);
    }
}

// A frame kept without its pixels is a record only (no block), keeps its
// time, time offset and identifier and its place among the frames, cannot be read, and stays
// so when the file is opened again, also when no frame of the file has pixels.
TEST(AnimationFrameFile, AFrameKeptWithoutPixelsIsARecordOnly)
{
    const std::string path = NewPath("records.afd");
    CAnimationData record;
    record.time = 1425391500;
    record.timeOffset = 3600;
    record.id.data1 = 0x12345678;
    record.id.data4[7] = 9;
    CAnimationTrailer format;
    format.width = 16;
    format.height = 12;
    format.bitsPerPixel = 32;
    {
        CAnimationFrameFile file;
        ASSERT_TRUE(file.Open(path, true));
        EXPECT_EQ(file.WriteUnreadableFrame(record, 0), -1) << "no format yet";
        ASSERT_TRUE(file.SetFormat(format));
        ASSERT_EQ(file.WriteUnreadableFrame(record, 0), 0);
        ASSERT_TRUE(file.Close(true));
    }
    // Its pixels would take 768 bytes; the file holds its header and index (the index is
    // written beside the live one before the header moves to it).
    EXPECT_LT(std::filesystem::file_size(path), 20u + 16u * 12u * 4u);
    {
        CAnimationFrameFile file;
        ASSERT_TRUE(file.Open(path, false)) << file.GetError();
        ASSERT_EQ(file.GetFrameCount(), 1);
        EXPECT_EQ(file.GetWidth(), 16);
        EXPECT_EQ(file.GetHeight(), 12);
        EXPECT_FALSE(file.StoresPixels(0));
        EXPECT_TRUE(ReadBack(file, 0).empty());
        CAnimationData read;
        ASSERT_TRUE(file.GetFrameRecord(0, read));
        EXPECT_EQ(read.time, record.time);
        EXPECT_EQ(read.timeOffset, record.timeOffset);
        EXPECT_EQ(read.id, record.id);
    }
    const CAnimationFrame frame = MakeFrame(16, 12, 3);
    {
        CAnimationFrameFile file;
        ASSERT_TRUE(file.Open(path, true));
        ASSERT_EQ(file.AddFrame(frame, 0, 0, false), 1);
        ASSERT_EQ(file.WriteUnreadableFrame(record, 0), 0);
        ASSERT_TRUE(file.Close(true));
    }
    // Two frames without pixels beside one that has them name more than its block gives: such a
    // file is the player's own copy, which it opens for writing; given to the player it is
    // refused.
    CAnimationFrameFile file;
    EXPECT_FALSE(file.Open(path, false));
    ASSERT_TRUE(file.Open(path, true)) << file.GetError();
    ASSERT_EQ(file.GetFrameCount(), 3);
    EXPECT_FALSE(file.StoresPixels(0));
    EXPECT_FALSE(file.StoresPixels(1));
    EXPECT_TRUE(file.StoresPixels(2));
    EXPECT_EQ(ReadBack(file, 2), Bits(frame));
}

// A black frame that lies in a hole where it comes from is written into a batch as a hole of
// its own: it reads back as zeros with its record's time and identifier, costs the disk
// nothing, and where the file held bytes when the batch began (what a killed save left after
// the index) it is zeros all the same.
TEST(AnimationFrameFile, ABlackFrameOfAHoleStaysAHoleInABatch)
{
    constexpr uint64_t kFrame = 256 * 256 * 4;
    CAnimationData record;
    record.time = 1425391500;
    record.id.data1 = 77;
    for (const bool leftover : {false, true}) {
        SCOPED_TRACE(leftover ? "over bytes left after the index" : "at the end of the file");
        const std::string path = NewPath("holes.afd");
        {
            CAnimationFrameFile file;
            ASSERT_TRUE(file.Open(path, true));
            ASSERT_EQ(file.AddFrame(MakeFrame(256, 256, 1), 0, 0, false), 0);
            ASSERT_TRUE(file.Close(true));
        }
        if (leftover) {
            std::vector<uint8_t> bytes = testutil::ReadFileBytes(path);
            bytes.resize(bytes.size() + 5000, 0x77);
            testutil::WriteFileBytes(path, bytes);
        }
        struct stat before {};
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        {
            CAnimationFrameFile file;
            ASSERT_TRUE(file.Open(path, true));
            ASSERT_TRUE(file.BeginBatch());
            ASSERT_EQ(file.WriteHoleFrame(record, 1), 1) << file.GetError();
            ASSERT_EQ(file.AddFrame(MakeFrame(256, 256, 2), 0, 0, false), 2);
            ASSERT_TRUE(file.EndBatch());
            ASSERT_TRUE(file.Close(true));
        }
        struct stat after {};
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        // One frame more on the disk, not two.
        EXPECT_LT(uint64_t(after.st_blocks - before.st_blocks) * 512, kFrame + kFrame / 2);
        CAnimationFrameFile file;
        ASSERT_TRUE(file.Open(path, false)) << file.GetError();
        ASSERT_EQ(file.GetFrameCount(), 3);
        EXPECT_TRUE(file.StoresPixels(1));
        EXPECT_EQ(ReadBack(file, 0), Bits(MakeFrame(256, 256, 1)));
        EXPECT_EQ(ReadBack(file, 1), std::vector<uint8_t>(kFrame, 0));
        EXPECT_EQ(ReadBack(file, 2), Bits(MakeFrame(256, 256, 2)));
        CAnimationData read;
        ASSERT_TRUE(file.GetFrameRecord(1, read));
        EXPECT_EQ(read.time, record.time);
        EXPECT_EQ(read.id, record.id);
    }
}

// A frame appended in a batch leaves its pages of zeros holes only where the file held
// nothing: over the bytes a killed save left after the index they are written, and the frame
// reads back as it was, not as what lay there.
TEST(AnimationFrameFile, ABatchWritesItsPagesOfZerosOverBytesTheFileHeld)
{
    constexpr uint64_t kFrame = 256 * 256 * 4;
    const std::string path = NewPath("leftover.afd");
    {
        CAnimationFrameFile file;
        ASSERT_TRUE(file.Open(path, true));
        ASSERT_EQ(file.AddFrame(MakeFrame(256, 256, 1), 0, 0, false), 0);
        ASSERT_TRUE(file.Close(true));
    }
    std::vector<uint8_t> bytes = testutil::ReadFileBytes(path);
    bytes.resize(bytes.size() + 2 * kFrame, 0x77);
    testutil::WriteFileBytes(path, bytes);
    // Its lower half black: 32 pages of zeros wherever it is placed.
    CAnimationFrame half = MakeFrame(256, 256, 2);
    std::memset(half.GetBitmap().GetBits(), 0, kFrame / 2);
    {
        CAnimationFrameFile file;
        ASSERT_TRUE(file.Open(path, true));
        ASSERT_TRUE(file.BeginBatch());
        ASSERT_EQ(file.AddFrame(half, 0, 0, false), 1) << file.GetError();
        ASSERT_TRUE(file.EndBatch());
        ASSERT_TRUE(file.Close(true));
    }
    CAnimationFrameFile file;
    ASSERT_TRUE(file.Open(path, false)) << file.GetError();
    ASSERT_EQ(file.GetFrameCount(), 2);
    EXPECT_EQ(ReadBack(file, 0), Bits(MakeFrame(256, 256, 1)));
    EXPECT_EQ(ReadBack(file, 1), Bits(half));
}

// Damaged files: refused with a reason, or opened with the readable frames still readable.
TEST(AnimationFrameFile, DamagedFiles)
{
    const std::string dir = testutil::MakeTempDir("damaged");
    const std::string good = dir + "/good.afd";
    {
        CAnimationFrameFile file;
        ASSERT_TRUE(file.Open(good, true));
        for (int i = 0; i < 3; ++i)
            ASSERT_GE(file.AddFrame(MakeFrame(12, 6, i), 0, 0, true), 0);
        ASSERT_TRUE(file.Close(true));
    }
    const std::vector<uint8_t> original = testutil::ReadFileBytes(good);
    const size_t index = plat::LoadLE32(&original[12]);
    const size_t rec1 = index + 24 + 52;
    using Edit = std::function<void(std::vector<uint8_t>&)>;
    struct Case {
        const char* name;
        Edit edit;
        bool opens;
        int frames;
        std::vector<bool> readable;
    } cases[] = {
        {"cut header", [](auto& b) { b.resize(10); }, false, 0, {}},
        {"index beyond end", [](auto& b) { plat::StoreLE32(&b[12], uint32_t(b.size())); }, false, 0, {}},
        {"index count too large", [&](auto& b) { plat::StoreLE32(&b[index + 20], 1000000); }, false, 0, {}},
        {"negative count", [&](auto& b) { plat::StoreLE32(&b[index + 20], 0x80000000u); }, false, 0, {}},
        {"huge width", [&](auto& b) { plat::StoreLE32(&b[index + 4], 0x7FFFFFFF); }, false, 0, {}},
        {"bad depth", [&](auto& b) { plat::StoreLE32(&b[index + 16], 7); }, false, 0, {}},
        {"record before data start",
         [&](auto& b) { plat::StoreLE32(&b[rec1 + 4], 4); },
         true,
         2,
         {true, true}},
        {"record beyond index",
         [&](auto& b) { plat::StoreLE32(&b[rec1 + 12], uint32_t(index)); },
         true,
         3,
         {true, false, true}},
        {"unknown compression",
         [&](auto& b) { plat::StoreLE32(&b[rec1 + 16], 2); },
         true,
         3,
         {true, false, true}},
        {"short LZ4 block",
         [&](auto& b) { plat::StoreLE32(&b[rec1 + 12], 40); },
         true,
         3,
         {true, false, true}},
        {"zero size", [&](auto& b) { plat::StoreLE32(&b[rec1 + 12], 0); }, true, 3, {true, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = original;
        c.edit(bytes);
        const std::string path = dir + "/bad.afd";
        testutil::WriteFileBytes(path, bytes);
        for (bool writable : {false, true}) {
            testutil::WriteFileBytes(path, bytes);
            CAnimationFrameFile file;
            const bool opened = file.Open(path, writable);
            ASSERT_EQ(opened, c.opens);
            if (!opened) {
                EXPECT_FALSE(file.GetError().empty());
                EXPECT_FALSE(file.IsOpen());
                // What the file holds does not change by trying again.
                EXPECT_TRUE(file.WasRefused());
                continue;
            }
            ASSERT_EQ(file.GetFrameCount(), c.frames);
            for (size_t i = 0; i < c.readable.size(); ++i)
                EXPECT_EQ(!ReadBack(file, int(i)).empty(), c.readable[i]) << "frame " << i;
        }
    }
}

// A hand-made file of 4 x 3 pixel 32-bit frames (48 bytes each) whose
// frames are valid LZ4 blocks of 48, 40 and 64 bytes: only the block that
// gives back exactly the bitmap's bytes is a frame; the others are unreadable
// and leave the file usable.
TEST(AnimationFrameFile, AnLz4BlockOfAnotherLengthThanTheBitmapIsUnreadable)
{
    std::vector<uint8_t> pixels(64);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t(i * 37 + 11);
    std::vector<std::vector<uint8_t>> blocks;
    for (int length : {48, 40, 64}) {
        std::vector<uint8_t> block(size_t(LZ4_compressBound(length)));
        const int n = LZ4_compress_default(reinterpret_cast<const char*>(pixels.data()),
                                           reinterpret_cast<char*>(block.data()), length, int(block.size()));
        ASSERT_GT(n, 0);
        block.resize(size_t(n));
        blocks.push_back(block);
    }
    std::vector<uint8_t> bytes(20);
    const auto u32 = [&](uint32_t v) {
        for (int k = 0; k < 4; ++k)
            bytes.push_back(uint8_t(v >> (8 * k)));
    };
    const auto u64 = [&](uint64_t v) {
        u32(uint32_t(v));
        u32(uint32_t(v >> 32));
    };
    std::vector<uint64_t> offsets;
    for (const auto& block : blocks) {
        offsets.push_back(bytes.size());
        bytes.insert(bytes.end(), block.begin(), block.end());
    }
    const uint64_t index = bytes.size();
    plat::StoreLE32(&bytes[0], 1);
    plat::StoreLE32(&bytes[4], 20);
    plat::StoreLE32(&bytes[12], uint32_t(index)); // both 64-bit fields stay below 2^32
    for (uint32_t v : {1u, 4u, 3u, 0u, 32u, 3u})  // version, width, height, strip, depth, count
        u32(v);
    for (size_t i = 0; i < blocks.size(); ++i) {
        u32(1);
        u64(offsets[i]);
        u32(uint32_t(blocks[i].size()));
        u32(1); // LZ4
        u64(1700000000 + i);
        u64(0);
        for (int k = 0; k < 16; ++k)
            bytes.push_back(uint8_t(i + 1));
    }
    const std::string path = NewPath("lengths.afd");
    testutil::WriteFileBytes(path, bytes);
    CAnimationFrameFile file;
    ASSERT_TRUE(file.Open(path, false)) << file.GetError();
    ASSERT_EQ(file.GetFrameCount(), 3);
    EXPECT_EQ(ReadBack(file, 0), std::vector<uint8_t>(pixels.begin(), pixels.begin() + 48));
    EXPECT_TRUE(ReadBack(file, 1).empty()) << "a block 8 bytes short";
    EXPECT_TRUE(ReadBack(file, 2).empty()) << "a block 16 bytes long";
    EXPECT_EQ(ReadBack(file, 0), std::vector<uint8_t>(pixels.begin(), pixels.begin() + 48));
}

TEST(AnimationFrameFile, FailedAppendLeavesTheFileWhole)
{
    const std::string path = NewPath("full.afd");
    {
        CAnimationFrameFile file;
        ASSERT_TRUE(file.Open(path, true));
        for (int i = 0; i < 2; ++i)
            ASSERT_GE(file.AddFrame(MakeFrame(64, 64, i), 0, 0, false), 0);
        ASSERT_TRUE(file.Close(true));
    }
    const uint64_t size = std::filesystem::file_size(path);
    // The disk fills up in the middle of the new block, and then in the middle of the new index.
    for (uint64_t room : {uint64_t(1000), uint64_t(64 * 64 * 4 + 100)}) {
        const int rc = testutil::RunInChild(
            [&] {
                CAnimationFrameFile file;
                if (!file.Open(path, true))
                    return 2;
                return file.AddFrame(MakeFrame(64, 64, 7), 0, 0, false) < 0 ? 0 : 1;
            },
            size + room);
        ASSERT_EQ(rc, 0) << room;
        CAnimationFrameFile file;
        ASSERT_TRUE(file.Open(path, false)) << file.GetError();
        ASSERT_EQ(file.GetFrameCount(), 2);
        EXPECT_EQ(ReadBack(file, 0), Bits(MakeFrame(64, 64, 0)));
        EXPECT_EQ(ReadBack(file, 1), Bits(MakeFrame(64, 64, 1)));
    }
}

namespace {

// The frames a file opens with as the reader opens what it is given: each record's identifier
// and pixels; the reader's reason when it does not open.
struct THeldFrames {
    std::vector<uint32_t> ids;
    std::vector<std::vector<uint8_t>> pixels;
    std::string error;
    bool operator==(const THeldFrames&) const = default;
};

void PrintTo(const THeldFrames& held, std::ostream* out)
{
    *out << (held.error.empty() ? "frames " + ::testing::PrintToString(held.ids) : held.error);
}

THeldFrames HeldFrames(const std::string& path)
{
    THeldFrames held;
    CAnimationFrameFile file;
    if (!file.Open(path, false)) {
        held.error = file.GetError();
        return held;
    }
    for (int i = 0; i < file.GetFrameCount(); ++i) {
        CAnimationData d;
        file.GetFrameRecord(i, d);
        held.ids.push_back(d.id.data1);
        held.pixels.push_back(ReadBack(file, i));
    }
    return held;
}

// Runs `act` while the frame file's writes call `atWrite` with their number, counted from 1.
struct WriteCounter {
    explicit WriteCounter(std::function<void(int)> atWrite)
    {
        SetFrameFileWriteHookForTests([this, atWrite = std::move(atWrite)] { atWrite(++writes); });
    }
    ~WriteCounter() { SetFrameFileWriteHookForTests({}); }
    int writes = 0;
};

} // namespace

// An add killed before any of its writes or its cut, or failing there as a write on a full disk
// fails, leaves the file its old set of frames or its new one, opened as the reader opens any
// file: on an empty file (its first frame of two pages, whose format the index on disk does not
// name), on a file with frames and on a file at its limit (the oldest frames dropped only with
// the index that names the new one), each also with frames removed and saved before: a gap
// between blocks, which the new block fills, or a data area that ends in a free stretch of
// several blocks, before which the new block and index go. A failed add leaves the file's bytes
// as they were, and the file open can add the frame again. The sets are the test's own frames.
TEST(AnimationFrameFile, AnAddKilledOrFailingAtAnyOfItsWritesLeavesTheOldSetOrTheNewOne)
{
    struct Case {
        const char* name;
        int frames, limit;
        bool compress;
        int removedFrom = 0, removed = 0; // frames removed, and the index saved, before the add
    };
    const Case cases[] = {{"an empty file, raw", 0, 0, false},
                          {"an empty file, LZ4", 0, 0, true},
                          {"a file of three frames", 3, 0, false},
                          {"a file at its limit of four frames, raw", 4, 4, false},
                          {"a file at its limit of four frames, LZ4", 4, 4, true},
                          {"a file at its limit of two frames, two dropped", 3, 2, false},
                          {"a gap of one frame between blocks", 4, 0, false, 1, 1},
                          {"a free stretch of five frames, raw", 7, 0, false, 2, 5},
                          {"a free stretch of five frames, LZ4, at a limit", 7, 2, true, 2, 5}};
    const std::string dir = testutil::MakeTempDir("killedadd");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/frames.afd";
        std::filesystem::remove(path);
        THeldFrames old, added;
        {
            CAnimationFrameFile file;
            ASSERT_TRUE(file.Open(path, true)) << file.GetError();
            for (int i = 0; i < c.frames; ++i) {
                CAnimationFrame frame = MakeFrame(64, 32, 10 + i);
                TGuid id;
                id.data1 = uint32_t(i + 1);
                frame.SetId(id);
                ASSERT_EQ(file.AddFrame(frame, 0, 0, c.compress), i) << file.GetError();
                old.ids.push_back(id.data1);
                old.pixels.push_back(Bits(frame));
            }
            for (int i = 0; i < c.removed; ++i)
                ASSERT_TRUE(file.RemoveFrame(c.removedFrom, false));
            old.ids.erase(old.ids.begin() + c.removedFrom, old.ids.begin() + c.removedFrom + c.removed);
            old.pixels.erase(old.pixels.begin() + c.removedFrom,
                             old.pixels.begin() + c.removedFrom + c.removed);
            ASSERT_TRUE(file.Close(true));
        }
        const int kept = int(old.ids.size());
        CAnimationFrame frame = MakeFrame(64, 32, 99);
        TGuid id;
        id.data1 = 100;
        frame.SetId(id);
        const int dropped = c.limit > 0 ? std::max(0, kept - (c.limit - 1)) : 0;
        added.ids.assign(old.ids.begin() + dropped, old.ids.end());
        added.pixels.assign(old.pixels.begin() + dropped, old.pixels.end());
        added.ids.push_back(100);
        added.pixels.push_back(Bits(frame));
        ASSERT_EQ(HeldFrames(path), old);
        const std::vector<uint8_t> oldBytes = testutil::ReadFileBytes(path);
        const auto add = [&](CAnimationFrameFile& file) {
            return file.Open(path, true) && file.AddFrame(frame, c.limit, 0, c.compress) >= 0 &&
                   file.Close(true);
        };
        int writes = 0;
        {
            const WriteCounter counter([](int) {});
            CAnimationFrameFile file;
            ASSERT_TRUE(add(file)) << file.GetError();
            writes = counter.writes;
        }
        ASSERT_EQ(HeldFrames(path), added);
        for (int n = 1; n <= writes; ++n) {
            SCOPED_TRACE("write " + std::to_string(n) + " of " + std::to_string(writes));
            testutil::WriteFileBytes(path, oldBytes);
            const int code = testutil::RunInChild([&] {
                const WriteCounter counter([n](int write) {
                    if (write == n)
                        ::raise(SIGKILL);
                });
                CAnimationFrameFile file;
                add(file);
                return 0;
            });
            EXPECT_EQ(code, -1) << "the add was not killed";
            const THeldFrames killed = HeldFrames(path);
            EXPECT_TRUE(killed == old || killed == added) << ::testing::PrintToString(killed);

            // A write or a cut that fails fails the add.
            testutil::WriteFileBytes(path, oldBytes);
            CAnimationFrameFile file;
            ASSERT_TRUE(file.Open(path, true)) << file.GetError();
            bool failed = false, reached = false;
            {
                const WriteCounter counter([n](int write) {
                    if (write == n)
                        throw std::runtime_error("No space left on device");
                });
                failed = file.AddFrame(frame, c.limit, 0, c.compress) < 0;
                reached = counter.writes >= n;
            }
            EXPECT_EQ(failed, reached) << file.GetError();
            EXPECT_EQ(file.GetFrameCount(), failed ? kept : int(added.ids.size()));
            ASSERT_TRUE(file.Close(false));
            if (failed) {
                EXPECT_EQ(testutil::ReadFileBytes(path), oldBytes) << "the failed add changed the file";
                EXPECT_EQ(HeldFrames(path), old);
                ASSERT_TRUE(add(file)) << file.GetError();
            }
            EXPECT_EQ(HeldFrames(path), added);
        }
    }
}

// A record whose block runs past the index (from inside the first block to past the index's
// start) is a frame the reader keeps unreadable, claiming none of those bytes. An add in place
// keeps it so, as a record that names no bytes, and the file opens after it with the other
// frames and the new one: the record never comes to lie inside the data area over the other
// frames' blocks, wherever the new block and index go.
TEST(AnimationFrameFile, ARecordWhoseBlockRunsPastTheIndexStaysUnreadableThroughAnAdd)
{
    const std::string path = NewPath("past.afd");
    std::vector<CAnimationFrame> frames;
    {
        CAnimationFrameFile file;
        ASSERT_TRUE(file.Open(path, true));
        for (int i = 0; i < 3; ++i) {
            frames.push_back(MakeFrame(16, 8, 40 + i));
            ASSERT_EQ(file.AddFrame(frames.back(), 0, 0, false), i) << file.GetError();
        }
        ASSERT_TRUE(file.Close(true));
    }
    std::vector<uint8_t> bytes = testutil::ReadFileBytes(path);
    const uint32_t index = plat::LoadLE32(&bytes[12]);
    uint8_t* second = &bytes[index + CAnimationTrailer::kFixedSize + CAnimationData::kSize];
    const uint32_t from = 20 + 256;
    plat::StoreLE32(second + 4, from);
    plat::StoreLE32(second + 8, 0);
    plat::StoreLE32(second + 12, index + 100 - from);
    testutil::WriteFileBytes(path, bytes);
    const auto opens = [&](int count) {
        CAnimationFrameFile file;
        ASSERT_TRUE(file.Open(path, false)) << file.GetError();
        ASSERT_EQ(file.GetFrameCount(), count);
        EXPECT_FALSE(file.MayHoldFrame(1));
        for (int i = 0; i < count; ++i)
            if (i != 1) {
                EXPECT_EQ(ReadBack(file, i), Bits(frames[size_t(i)])) << i;
            }
        for (int i = 0; i < count; ++i) {
            CAnimationData d;
            ASSERT_TRUE(file.GetFrameRecord(i, d));
            EXPECT_EQ(d.id, frames[size_t(i)].GetId()) << i;
        }
    };
    opens(3);
    {
        CAnimationFrameFile file;
        ASSERT_TRUE(file.Open(path, true));
        frames.push_back(MakeFrame(16, 8, 43));
        ASSERT_EQ(file.AddFrame(frames.back(), 0, 0, false), 3) << file.GetError();
        ASSERT_TRUE(file.Close(true));
    }
    opens(4);
    CAnimationFrameFile file;
    ASSERT_TRUE(file.Open(path, false));
    EXPECT_FALSE(file.StoresPixels(1));
}

// What follows an index that names no frame may be a killed add's first block and index, of
// any format: up to one block of the largest frame the format allows (LZ4 at its worst) and an
// index of one record the file opens as the empty animation it is; beyond that it is refused.
TEST(AnimationFrameFile, AFileWhoseIndexNamesNoFrameAllowsOneBlockOfTheLargestFrameAfterIt)
{
    const std::string path = NewPath("empty.afd");
    {
        CAnimationFrameFile file;
        ASSERT_TRUE(file.Open(path, true));
        ASSERT_TRUE(file.Close(true));
    }
    const uint64_t indexEnd = std::filesystem::file_size(path);
    const uint64_t largest = uint64_t(CAnimationFrameFile::kMaxFrameBytes);
    const uint64_t allowed =
        largest + largest / 255 + 16 + CAnimationTrailer::kFixedSize + CAnimationData::kSize;
    for (const uint64_t after : {uint64_t(1) << 20, allowed, allowed + 8192}) {
        SCOPED_TRACE(after);
        std::filesystem::resize_file(path, indexEnd + after);
        CAnimationFrameFile file;
        EXPECT_EQ(file.Open(path, false), after <= allowed) << file.GetError();
        EXPECT_EQ(file.GetFrameCount(), 0);
    }
}

TEST(AnimationFrameFile, PythonReaderOfTheLayoutReadsOurFrames)
{
    REQUIRE_PYTHON_MODULES("lz4");
    const std::string dir = testutil::MakeTempDir("py");
    const std::string path = dir + "/frames.afd";
    std::vector<uint8_t> expected;
    {
        CAnimationFrameFile file;
        ASSERT_TRUE(file.Open(path, true));
        for (int i = 0; i < 4; ++i) {
            const CAnimationFrame frame = MakeFrame(33, 17, i, i != 2, 24);
            ASSERT_GE(file.AddFrame(frame, 0, 0, i % 2 == 0), 0);
            const std::vector<uint8_t> b = Bits(frame);
            expected.insert(expected.end(), b.begin(), b.end());
        }
        ASSERT_TRUE(file.RemoveFrame(1, false));
        expected.erase(expected.begin() + (33 * 3 + 1) * 17, expected.begin() + 2 * (33 * 3 + 1) * 17);
        ASSERT_TRUE(file.Close(true));
    }
    const char* script = R"(
import struct, sys, lz4.block
data = open(sys.argv[1], 'rb').read()
version, start, index = struct.unpack_from('<iqq', data, 0)
_, w, h, strip, bpp, n = struct.unpack_from('<6i', data, index)
stride = ((w * bpp + 31) // 32) * 4
out = bytearray()
for i in range(n):
    _, off, size, comp, t, toff = struct.unpack_from('<iqiiqq', data, index + 24 + 52 * i)
    block = data[off:off + size]
    assert start <= off and off + size <= index
    pixels = lz4.block.decompress(block, uncompressed_size=stride * h) if comp == 1 else block
    assert len(pixels) == stride * h
    out += pixels
open(sys.argv[2], 'wb').write(out)
print(n, w, h, bpp)
)";
    std::string out;
    ASSERT_EQ(testutil::RunPython(script, {path, dir + "/pixels.bin"}, &out), 0) << out;
    EXPECT_EQ(out, "3 33 17 24\n");
    EXPECT_EQ(testutil::ReadFileBytes(dir + "/pixels.bin"), expected);
}

// A fill paints palette indexes and 32-bit pixels and leaves other depths as they are; a frame is
// drawn into a canvas at its own size or stretched, and says its size as the file says its
// format's.
TEST(AnimationFrameFile, FrameFillDrawAndSizes)
{
    const plat::COLORREF red = plat::RGB(255, 0, 0);
    for (const int bpp : {8, 24, 32}) {
        CAnimationFrame frame = MakeFrame(4, 3, bpp, true, bpp);
        const std::vector<uint8_t> before = Bits(frame);
        ASSERT_TRUE(frame.Fill(red)) << bpp;
        const plat::Dib& dib = frame.GetBitmap();
        if (bpp == 24) {
            EXPECT_EQ(Bits(frame), before);
            continue;
        }
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) {
                if (bpp == 8)
                    EXPECT_EQ(dib.GetPixel8(x, y), dib.FindNearestColor(red));
                else
                    EXPECT_EQ(dib.GetPixel32(x, y), 0xFFFF0000u);
            }
    }
    CAnimationFrame empty;
    EXPECT_FALSE(empty.Fill(red));

    CAnimationFrame frame = MakeFrame(4, 3, 5, true, 32);
    EXPECT_EQ(frame.GetSize().x, 4);
    EXPECT_EQ(frame.GetSize().y, 3);
    plat::RasterCanvas same(10, 10), stretched(10, 10);
    EXPECT_FALSE(frame.Draw(nullptr, 0, 0, 4, 3));
    EXPECT_FALSE(empty.Draw(&same, 0, 0, 4, 3));
    ASSERT_TRUE(frame.Draw(&same, 2, 3, 6, 6));
    ASSERT_TRUE(frame.Draw(&stretched, 1, 1, 9, 7));
    const plat::Dib drawn = same.ToDib(), doubled = stretched.ToDib();
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            const plat::COLORREF c = frame.GetBitmap().GetPixelColor(x, y);
            EXPECT_EQ(drawn.GetPixelColor(2 + x, 3 + y), c) << x << "," << y;
            EXPECT_EQ(doubled.GetPixelColor(1 + 2 * x, 1 + 2 * y), c) << x << "," << y;
        }
    EXPECT_EQ(drawn.GetPixelColor(1, 3), plat::RGB(255, 255, 255));
    EXPECT_EQ(doubled.GetPixelColor(9, 7), plat::RGB(255, 255, 255));

    CAnimationFrameFile file;
    EXPECT_EQ(file.GetFrameSize().x, 0);
    EXPECT_EQ(file.GetFrameSize().y, 0);
    ASSERT_TRUE(file.Open(NewPath("size.afd"), true));
    ASSERT_EQ(file.AddFrame(MakeFrame(7, 5, 1), 0, 0, false), 0);
    EXPECT_EQ(file.GetFrameSize().x, 7);
    EXPECT_EQ(file.GetFrameSize().y, 5);
}

// A frame drawn shrunk reads the frame's pixels under what the device shows, once each: a
// 32767 x 32767 frame (a gibibyte) drawn eight times larger than its window is read only under
// the window. (Fitted into the window, it is read whole: what its display copy costs.)
TEST(AnimationFrameFile, AFrameShrunkForItsWindowReadsWhatTheWindowShows)
{
    constexpr int64_t kSide = 32767;
    CAnimationFrame huge;
    CAnimationTrailer format;
    format.width = format.height = int32_t(kSide);
    format.bitsPerPixel = 8;
    ASSERT_TRUE(huge.CreateToReadInto(format));
    // The frame's columns (or rows) under the shown ones [from, to) of 8000 over the frame.
    const auto under = [&](int64_t from, int64_t to) {
        return (to * kSide + 7999) / 8000 - from * kSide / 8000;
    };
    plat::RasterCanvas window(800, 600, plat::RGB(255, 255, 255));
    ASSERT_TRUE(huge.Draw(&window, -100, -50, 7900, 7950));
    EXPECT_EQ(huge.GetDrawReads(), uint64_t(under(100, 900) * under(50, 650)));
    const plat::Dib drawn = window.ToDib();
    const plat::COLORREF black = huge.GetBitmap().GetPixelColor(0, 0);
    EXPECT_EQ(drawn.GetPixelColor(0, 0), black);
    EXPECT_EQ(drawn.GetPixelColor(799, 599), black);
}

// The average (blue, green, red) of the area that shown pixel (i, j) covers when the source
// rectangle `from` is spread over width x height pixels, reckoned here from the area's overlap
// with each source pixel.
std::array<double, 3> OwnAverage(const plat::Dib& source, const plat::DibRect& from, int width, int height,
                                 int i, int j)
{
    const double sx = double(from.Width()) / width, sy = double(from.Height()) / height;
    const double x0 = i * sx, x1 = (i + 1) * sx, y0 = j * sy, y1 = (j + 1) * sy;
    std::array<double, 3> sum{};
    double total = 0;
    for (int y = int(std::floor(y0)); y < std::min(double(from.Height()), std::ceil(y1)); ++y) {
        const double wy = std::min(y1, y + 1.0) - std::max(y0, double(y));
        for (int x = int(std::floor(x0)); x < std::min(double(from.Width()), std::ceil(x1)); ++x) {
            const double w = wy * (std::min(x1, x + 1.0) - std::max(x0, double(x)));
            const plat::COLORREF c = source.GetPixelColor(from.left + x, from.top + y);
            sum[0] += w * plat::GetBValue(c);
            sum[1] += w * plat::GetGValue(c);
            sum[2] += w * plat::GetRValue(c);
            total += w;
        }
    }
    for (double& v : sum)
        v /= total;
    return sum;
}

// The test's own averages of the shown pixels `part` of the source rectangle spread over width x
// height, row by row.
struct OwnAverages {
    plat::DibRect part;
    std::vector<std::array<double, 3>> pixels;
};

OwnAverages OwnAveragesOf(const plat::Dib& source, const plat::DibRect& from, int width, int height,
                          const plat::DibRect& part)
{
    OwnAverages averages{part, {}};
    for (int y = part.top; y < part.bottom; ++y)
        for (int x = part.left; x < part.right; ++x)
            averages.pixels.push_back(OwnAverage(source, from, width, height, x, y));
    return averages;
}

// Whether each pixel of `shown` is the test's own average of its area, rounded: within half a
// level.
testing::AssertionResult Shows(const OwnAverages& want, const plat::Dib& shown)
{
    if (shown.GetWidth() != want.part.Width() || shown.GetHeight() != want.part.Height())
        return testing::AssertionFailure()
               << "a picture of " << shown.GetWidth() << " x " << shown.GetHeight() << " is shown for "
               << want.part.Width() << " x " << want.part.Height();
    int wrong = 0;
    std::string first;
    for (int y = 0; y < shown.GetHeight(); ++y)
        for (int x = 0; x < shown.GetWidth(); ++x) {
            const std::array<double, 3>& average =
                want.pixels[size_t(y) * size_t(shown.GetWidth()) + size_t(x)];
            const plat::COLORREF c = shown.GetPixelColor(x, y);
            const int got[3] = {plat::GetBValue(c), plat::GetGValue(c), plat::GetRValue(c)};
            for (int k = 0; k < 3; ++k)
                if (std::abs(got[k] - average[size_t(k)]) > 0.5 + 1e-9) {
                    if (wrong++ == 0)
                        first = "shown pixel (" + std::to_string(want.part.left + x) + ", " +
                                std::to_string(want.part.top + y) + ") is " + std::to_string(got[k]) +
                                " in channel " + std::to_string(k) + ", its area averages " +
                                std::to_string(average[size_t(k)]);
                }
        }
    if (wrong == 0)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << wrong << " channels of " << shown.GetWidth() << " x "
                                       << shown.GetHeight() << " shown pixels wrong; the first: " << first;
}

// Whether `shown`, the pixels from `at` of the whole source spread over width x height, is the
// test's own average of each one's area.
testing::AssertionResult ShowsOwnAverage(const plat::Dib& source, int width, int height,
                                         const plat::Dib& shown, plat::DibPoint at = {})
{
    return Shows(OwnAveragesOf(source, {0, 0, source.GetWidth(), source.GetHeight()}, width, height,
                               {at.x, at.y, at.x + shown.GetWidth(), at.y + shown.GetHeight()}),
                 shown);
}

// Any area of a bitmap of any depth, shrunk or enlarged to any size, of which any part is made,
// is the test's own average of each shown pixel's area, and reads the source pixels under the part
// once each. Sizes, depths, palettes, pixels, areas and parts come from a seeded generator.
TEST(AnimationFrameFile, TheAreaAverageOfAnyPartAtAnySize)
{
    std::mt19937 gen(127);
    const auto pick = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(gen); };
    for (int round = 0; round < 300; ++round) {
        const int bpp = std::array{1, 8, 24, 32}[size_t(pick(0, 3))];
        const int w = pick(1, round % 10 == 0 ? 900 : 120), h = pick(1, round % 10 == 5 ? 900 : 120);
        plat::Dib source(w, h, bpp);
        for (int i = 0; i < source.GetPaletteSize(); ++i)
            source.SetPaletteEntry(i, pick(0, 255), pick(0, 255), pick(0, 255));
        for (size_t i = 0; i < source.GetBitsSize(); ++i)
            source.GetBits()[i] = uint8_t(gen());
        const int left = pick(0, w - 1), top = pick(0, h - 1);
        const plat::DibRect from{left, top, pick(left + 1, w), pick(top + 1, h)};
        // From a shrink of 60 to an enlargement of 3.
        const int width = std::max(1, from.Width() * pick(5, 300) / 100),
                  height = std::max(1, from.Height() * pick(5, 300) / 100);
        const int partLeft = pick(0, width - 1), partTop = pick(0, height - 1);
        const plat::DibRect part =
            round % 4 == 0
                ? plat::DibRect{}
                : plat::DibRect{partLeft, partTop, pick(partLeft + 1, width), pick(partTop + 1, height)};
        SCOPED_TRACE(testing::Message() << "round " << round << ": " << bpp << " bits, " << w << " x " << h
                                        << ", (" << from.left << ", " << from.top << ")-(" << from.right
                                        << ", " << from.bottom << ") shown at " << width << " x " << height);
        uint64_t reads = 0;
        const plat::Dib shown = AreaAverageCopy(source, from, width, height, part, &reads);
        const plat::DibRect made = part.IsEmpty() ? plat::DibRect{0, 0, width, height} : part;
        ASSERT_TRUE(shown.IsValid());
        ASSERT_EQ(shown.GetWidth(), made.Width());
        ASSERT_EQ(shown.GetHeight(), made.Height());
        ASSERT_EQ(shown.GetBitsPerPixel(), 32);
        EXPECT_EQ(shown.GetPixel32(0, 0) >> 24, 255u);
        EXPECT_TRUE(Shows(OwnAveragesOf(source, from, width, height, made), shown));
        // The source pixels under [a, b) of n shown along a side of s.
        const auto under = [](int64_t a, int64_t b, int64_t n, int64_t s) {
            return (b * s + n - 1) / n - a * s / n;
        };
        EXPECT_EQ(reads, uint64_t(under(made.left, made.right, width, from.Width()) *
                                  under(made.top, made.bottom, height, from.Height())));
    }

    // What no area or size can be.
    const plat::Dib source(10, 8, 24);
    const struct {
        plat::Dib source;
        plat::DibRect from, part;
        int width, height;
    } refused[] = {{{}, {0, 0, 1, 1}, {}, 1, 1},
                   {source, {0, 0, 0, 8}, {}, 1, 1},
                   {source, {-1, 0, 10, 8}, {}, 1, 1},
                   {source, {0, 0, 11, 8}, {}, 1, 1},
                   {source, {0, 0, 10, 9}, {}, 1, 1},
                   {source, {0, 0, 10, 8}, {}, 0, 1},
                   {source, {0, 0, 10, 8}, {}, 1, -3},
                   {source, {0, 0, 10, 8}, {}, (1 << 27) + 1, 1},
                   {source, {0, 0, 10, 8}, {0, 0, 4, 3}, 3, 3},
                   {source, {0, 0, 10, 8}, {-1, 0, 2, 2}, 3, 3}};
    for (const auto& r : refused)
        EXPECT_FALSE(AreaAverageCopy(r.source, r.from, r.width, r.height, r.part).IsValid())
            << r.from.left << "," << r.from.top << "," << r.from.right << "," << r.from.bottom << " at "
            << r.width << " x " << r.height;
    CAnimationFrame empty;
    EXPECT_FALSE(empty.MakeDisplayCopy(4, 4).IsValid());
}

// A frame shrunk more than four times, as its display copy or drawn, shows the average of each
// shown pixel's area: one-pixel stripes, which a few samples of each area showed as columns of
// pure black and white at shrinks of 7, 8, 16 and 32, come out as the grey they average to
// (exactly grey where a shown pixel covers an even number of stripes).
TEST(AnimationFrameFile, AShrunkFrameShowsTheAverageOfOneColumnStripes)
{
    // 50 x 50 shown pixels; 6.86 is the shrink a 16384-pixel frame was shown at.
    for (const int side : {343, 400, 800, 1600})
        for (const bool vertical : {true, false})
            for (const int bpp : {8, 24, 32}) {
                SCOPED_TRACE(testing::Message()
                             << "shrink " << side / 50.0 << (vertical ? " columns" : " rows") << ", " << bpp
                             << " bits");
                CAnimationFrame frame = MakeFrame(side, side, 0, false, bpp);
                plat::Dib& bits = frame.GetBitmap();
                // Two rows set pixel by pixel, the others copies of them.
                for (int y = 0; y < 2; ++y)
                    for (int x = 0; x < side; ++x)
                        bits.SetPixelColor(
                            x, y, (vertical ? x : y) % 2 ? plat::RGB(0, 0, 0) : plat::RGB(255, 255, 255));
                for (int y = 2; y < side; ++y)
                    std::memcpy(bits.GetLine(y), bits.GetLine(y % 2), size_t(bits.GetBytesPerLine()));
                const OwnAverages want = OwnAveragesOf(bits, {0, 0, side, side}, 50, 50, {0, 0, 50, 50});
                EXPECT_TRUE(Shows(want, frame.MakeDisplayCopy(50, 50)));
                plat::RasterCanvas window(50, 50);
                ASSERT_TRUE(frame.Draw(&window, 0, 0, 50, 50));
                EXPECT_TRUE(Shows(want, window.ToDib()));
            }
}

// A white square on black, placed so that neither a flip nor a shift of one pixel leaves it where
// it was, lands in its place: in the display copy, drawn fitted, and drawn larger than the window
// (the part the window shows). Its edges are grey where a shown pixel covers part of them.
TEST(AnimationFrameFile, AShrunkFrameShowsASquareInItsPlace)
{
    constexpr int kSide = 686, kShown = 100; // a shrink of 6.86
    CAnimationFrame frame = MakeFrame(kSide, kSide, 0, false, 32);
    plat::Dib& bits = frame.GetBitmap();
    const auto squareAt = [](plat::Dib& dib, int dx, int dy, bool flipped) {
        dib.Fill(plat::RGB(0, 0, 0));
        for (int y = 203; y < 301; ++y)
            for (int x = 121; x < 260; ++x)
                dib.SetPixelColor(x + dx, flipped ? kSide - 1 - (y + dy) : y + dy, plat::RGB(255, 255, 255));
    };
    // The fixture tells those pictures apart.
    const plat::Dib right = [&] {
        plat::Dib dib(kSide, kSide, 32);
        squareAt(dib, 0, 0, false);
        return dib;
    }();
    const plat::Dib copyOfRight = AreaAverageCopy(right, {0, 0, kSide, kSide}, kShown, kShown);
    for (const auto& [dx, dy, flipped] :
         {std::tuple{1, 0, false}, {-1, 0, false}, {0, 1, false}, {0, -1, false}, {0, 0, true}}) {
        plat::Dib wrong(kSide, kSide, 32);
        squareAt(wrong, dx, dy, flipped);
        EXPECT_FALSE(ShowsOwnAverage(wrong, kShown, kShown, copyOfRight))
            << dx << "," << dy << "," << flipped;
    }

    squareAt(bits, 0, 0, false);
    const plat::Dib copy = frame.MakeDisplayCopy(kShown, kShown);
    EXPECT_TRUE(ShowsOwnAverage(bits, kShown, kShown, copy));
    EXPECT_EQ(copy.GetPixelColor(25, 40), plat::RGB(255, 255, 255));
    EXPECT_EQ(copy.GetPixelColor(10, 10), plat::RGB(0, 0, 0));
    plat::RasterCanvas fitted(kShown, kShown);
    ASSERT_TRUE(frame.Draw(&fitted, 0, 0, kShown, kShown));
    EXPECT_TRUE(ShowsOwnAverage(bits, kShown, kShown, fitted.ToDib()));
    // Shown at 120 x 120 from (-23, -31) in a window of 60 x 50.
    plat::RasterCanvas larger(60, 50);
    ASSERT_TRUE(frame.Draw(&larger, -23, -31, 97, 89));
    EXPECT_TRUE(ShowsOwnAverage(bits, 120, 120, larger.ToDib(), {23, 31}));
}

} // namespace

namespace {

struct TRecord {
    uint64_t offset;
    uint32_t size;
    uint32_t compression;
};

// A hand-made frame data file of width x height 32-bit frames: a data area of dataBytes from
// offset 20 holding the given pieces (the rest of it a hole), and an index of the records.
void WriteCraftedFile(const std::string& path, int width, int height, uint64_t dataBytes,
                      const std::vector<std::pair<uint64_t, std::vector<uint8_t>>>& pieces,
                      const std::vector<TRecord>& records)
{
    fixtures::TAnimationLayout layout;
    layout.width = width;
    layout.height = height;
    layout.indexOffset = 20 + dataBytes;
    layout.pieces = pieces;
    for (size_t i = 0; i < records.size(); ++i) {
        CAnimationData d;
        d.offset = int64_t(records[i].offset);
        d.size = int32_t(records[i].size);
        d.compression = int32_t(records[i].compression);
        d.timeOffset = 0;
        d.id.data1 = uint32_t(i + 1);
        layout.records.push_back(d);
    }
    ASSERT_TRUE(fixtures::WriteAnimationFile(path, layout)) << path;
}

std::string BudgetSentence(uint64_t frames, uint64_t frameBytes, uint64_t stored, uint64_t givesBack)
{
    return "the frame index names " + std::to_string(frames) + " frames of " + std::to_string(frameBytes) +
           " bytes (" + std::to_string(frames * frameBytes) + " bytes of frames); the file stores " +
           std::to_string(stored) + " bytes of frame blocks, which give back at most " +
           std::to_string(givesBack) + " bytes";
}

} // namespace

// The zero block of ZeroBlock is a block the LZ4 library decodes to exactly its bytes.
TEST(AnimationFrameFile, TheHandMadeZeroBlockIsLz4)
{
    for (uint32_t bytes : {64u, 1000u, 1u << 20}) {
        const std::vector<uint8_t> block = fixtures::ZeroLz4Block(bytes);
        std::vector<char> out(bytes + 16, 1);
        EXPECT_EQ(LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()), out.data(),
                                      int(block.size()), int(bytes)),
                  int(bytes));
        EXPECT_EQ(std::count(out.begin(), out.begin() + bytes, 0), std::ptrdiff_t(bytes));
    }
}

// Every kind of frame file met so far, opened for reading as the player opens what it is
// given. The frames a file names may take no more bytes than its stored blocks give back
// (each stored byte once, however many records name it, at 255 for LZ4 and 1 otherwise) and
// one frame; a file that names more is refused with what it names and what it stores. The
// numbers of each sentence are worked out here from the bytes the file was made of.
TEST(AnimationFrameFile, AFileNamesNoMoreFramesThanItsStoredBlocksGiveBack)
{
    const std::string dir = testutil::MakeTempDir("budget");
    const std::string path = dir + "/crafted.afd";
    constexpr uint64_t kGiB = uint64_t(1) << 30;
    std::vector<uint8_t> noise(8 * 70000);
    std::mt19937 gen{7};
    for (uint8_t& b : noise)
        b = uint8_t(gen());
    // Valid LZ4 blocks of 8000 random bytes, for frames of 16384 bytes: they decode short.
    std::vector<uint8_t> shortBlock(LZ4_compressBound(8000));
    shortBlock.resize(size_t(LZ4_compress_default(reinterpret_cast<const char*>(noise.data()),
                                                  reinterpret_cast<char*>(shortBlock.data()), 8000,
                                                  int(shortBlock.size()))));
    // The LZ4 block of a 64 x 64 frame of random bytes: larger than the frame.
    std::vector<uint8_t> noiseBlock(LZ4_compressBound(64 * 64 * 4));
    noiseBlock.resize(size_t(LZ4_compress_default(reinterpret_cast<const char*>(noise.data()),
                                                  reinterpret_cast<char*>(noiseBlock.data()), 64 * 64 * 4,
                                                  int(noiseBlock.size()))));
    const std::vector<uint8_t> zeroMiB = fixtures::ZeroLz4Block(1u << 20);
    const std::vector<uint8_t> zeroGiB = fixtures::ZeroLz4Block(uint32_t(kGiB));
    ASSERT_GE(uint64_t(zeroGiB.size()) * 255, kGiB);
    ASSERT_LT(uint64_t(zeroGiB.size()) * 255 - kGiB, 255u * 16) << "the block is near the codec's limit";
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string refusal; // empty: the file opens
        int frames;
        int readable; // how many of the frames read
    };
    std::vector<Case> cases = {
        {"a 150-byte file naming 16384 x 16384 frames",
         [&] {
             WriteCraftedFile(path, 16384, 16384, 2, {{20, {0x11, 0x22}}}, {{20, 1, 1}, {21, 1, 1}});
             EXPECT_EQ(std::filesystem::file_size(path), 150u);
         },
         BudgetSentence(2, kGiB, 2, 2 * 255), 0, 0},
        {"1-byte frames",
         [&] {
             WriteCraftedFile(path, 1024, 1024, 2, {{20, {7, 7}}}, {{20, 1, 0}, {21, 1, 0}});
         },
         BudgetSentence(2, 1024 * 1024 * 4, 2, 2), 0, 0},
        // The blocks lie 64 KiB from the header and the index, as a file system stores whole
        // blocks of its own.
        {"LZ4 blocks in a data area that is a hole",
         [&] {
             std::vector<TRecord> records;
             for (uint64_t i = 0; i < 5; ++i)
                 records.push_back({65536 + i * 300000, 300000, 1});
             WriteCraftedFile(path, 2048, 2048, 65536 + 1500000 + 65536, {}, records);
         },
         BudgetSentence(5, 2048 * 2048 * 4, 0, 0), 0, 0},
        {"undecodable LZ4 blocks",
         [&] {
             std::vector<TRecord> records;
             for (uint64_t i = 0; i < 8; ++i)
                 records.push_back({20 + i * 70000, 70000, 1});
             WriteCraftedFile(path, 2048, 2048, noise.size(), {{20, noise}}, records);
         },
         "", 8, 0},
        {"the same blocks with compression code 7",
         [&] {
             std::vector<TRecord> records;
             for (uint64_t i = 0; i < 8; ++i)
                 records.push_back({20 + i * 70000, 70000, 7});
             WriteCraftedFile(path, 2048, 2048, noise.size(), {{20, noise}}, records);
         },
         BudgetSentence(8, 2048 * 2048 * 4, noise.size(), noise.size()), 0, 0},
        {"LZ4 blocks that decode short",
         [&] {
             std::vector<uint8_t> data;
             std::vector<TRecord> records;
             for (uint32_t i = 0; i < 3; ++i) {
                 records.push_back({20 + data.size(), uint32_t(shortBlock.size()), 1});
                 data.insert(data.end(), shortBlock.begin(), shortBlock.end());
             }
             WriteCraftedFile(path, 64, 64, data.size(), {{20, data}}, records);
         },
         "", 3, 0},
        // A block that several records name claims one frame: each copy writes it once (see
        // ACopyWritesABlockThatManyRecordsNameOnce).
        {"200 records sharing one LZ4 block over a hole",
         [&] {
             WriteCraftedFile(path, 512, 512, 4u << 20, {{20, zeroMiB}},
                              std::vector<TRecord>(200, {20, uint32_t(zeroMiB.size()), 1}));
         },
         "", 200, 200},
        {"200 records sharing one LZ4 block over a hole and two blocks of their own in it",
         [&] {
             std::vector<TRecord> records(200, {20, uint32_t(zeroMiB.size()), 1});
             for (uint64_t at : {20 + (1u << 20), 20 + (2u << 20)})
                 records.push_back({at, uint32_t(zeroMiB.size()), 1});
             WriteCraftedFile(path, 512, 512, 4u << 20, {{20, zeroMiB}}, records);
         },
         BudgetSentence(3, 1u << 20, zeroMiB.size(), zeroMiB.size() * 255), 0, 0},
        {"one record on that block",
         [&] {
             WriteCraftedFile(path, 512, 512, 4u << 20, {{20, zeroMiB}}, {{20, uint32_t(zeroMiB.size()), 1}});
         },
         "", 1, 1},
        {"the 564-byte file of records without pixels",
         [&] {
             WriteCraftedFile(path, 16384, 16384, 0, {}, std::vector<TRecord>(10, {20, 0, 0}));
             EXPECT_EQ(std::filesystem::file_size(path), 564u);
         },
         BudgetSentence(10, kGiB, 0, 0), 0, 0},
        {"one record without pixels, the index at the data start",
         [&] {
             WriteCraftedFile(path, 16, 12, 0, {}, {{20, 0, 0}});
         },
         "", 1, 0},
        // Once 65 536 stored runs were found the rest of the data area counted as stored: here
        // nine raw frames of 64 MiB whose pages alternate stored and hole (65 537 runs inside
        // the records), then 20 LZ4 records in a hole, which give back nothing.
        {"20 LZ4 blocks in a hole after 65 537 stored runs inside raw frames",
         [&] {
             constexpr uint64_t kPage = 4096, kFrame = 4096 * 4096 * 4, kStart = kPage;
             std::vector<TRecord> records;
             for (uint64_t i = 0; i < 9; ++i)
                 records.push_back({kStart + i * kFrame, uint32_t(kFrame), 0});
             for (uint64_t i = 0; i < 20; ++i)
                 records.push_back({kStart + 9 * kFrame + i * 300000, 300000, 1});
             WriteCraftedFile(path, 4096, 4096, kStart + 9 * kFrame + 20 * 300000 + 65536 - 20, {}, records);
             const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
             ASSERT_GE(fd, 0);
             const std::vector<uint8_t> page(kPage, 0x44);
             for (uint64_t k = 0; k < 65537; ++k)
                 ASSERT_EQ(::pwrite(fd, page.data(), kPage, off_t(kStart + 2 * k * kPage)), ssize_t(kPage));
             ::close(fd);
         },
         BudgetSentence(29, 64u << 20, 65537 * 4096, 9 * (64ull << 20)), 0, 0},
        // The first block's stored bytes end 64 KiB into the data area; the rest of it, and the
        // other two blocks, lie in a hole.
        {"LZ4 blocks whose first starts stored and runs on into a hole",
         [&] {
             std::vector<TRecord> records;
             for (uint64_t i = 0; i < 3; ++i)
                 records.push_back({20 + i * (1u << 20), 1u << 20, 1});
             WriteCraftedFile(path, 4096, 4096, 3 * (1u << 20) + 65536,
                              {{20, std::vector<uint8_t>(noise.begin(), noise.begin() + 65516)}}, records);
         },
         BudgetSentence(3, 64u << 20, 65516, 65516 * 255), 0, 0},
        // Black frames that a file system keeps as holes are frames the file holds.
        {"six raw frames, the three black ones kept as holes",
         [&] {
             constexpr uint32_t kFrame = 256 * 256 * 4;
             std::vector<TRecord> records;
             std::vector<std::pair<uint64_t, std::vector<uint8_t>>> pieces;
             for (uint32_t i = 0; i < 6; ++i) {
                 records.push_back({20 + uint64_t(i) * kFrame, kFrame, 0});
                 if (i % 2 == 0)
                     pieces.push_back(
                         {20 + uint64_t(i) * kFrame, std::vector<uint8_t>(kFrame, uint8_t(i + 1))});
             }
             WriteCraftedFile(path, 256, 256, 6 * uint64_t(kFrame) + 65536, pieces, records);
         },
         "", 6, 6},
        // Holes count in full, however many more bytes they are than the file stores: one
        // stored frame, three in holes. The same hole named twice counts once.
        {"a raw frame and three raw frames in holes",
         [&] {
             constexpr uint32_t kFrame = 256 * 256 * 4;
             std::vector<TRecord> records;
             for (uint64_t i = 0; i < 4; ++i)
                 records.push_back({65536 + i * kFrame, kFrame, 0});
             WriteCraftedFile(path, 256, 256, 65536 + 4 * uint64_t(kFrame) + 65536,
                              {{65536, std::vector<uint8_t>(kFrame, 5)}}, records);
         },
         "", 4, 4},
        {"a raw frame and three records on one raw frame in a hole",
         [&] {
             constexpr uint32_t kFrame = 256 * 256 * 4;
             const TRecord hole{65536 + kFrame, kFrame, 0};
             WriteCraftedFile(path, 256, 256, 65536 + 4 * uint64_t(kFrame) + 65536,
                              {{65536, std::vector<uint8_t>(kFrame, 5)}},
                              {{65536, kFrame, 0}, hole, hole, hole});
         },
         "", 4, 4},
        // Raw blocks that several records name claim one frame each; a raw block of another
        // length than a frame is never read, and its hole is no black frame.
        {"16 stored raw frames each named twice and a longer raw block in a hole",
         [&] {
             constexpr uint64_t kFrame = 64 * 64 * 4;
             std::vector<TRecord> records;
             for (uint64_t i = 0; i < 16; ++i)
                 records.insert(records.end(), 2, {20 + i * kFrame, uint32_t(kFrame), 0});
             records.push_back({20 + 16 * kFrame + 65536, uint32_t(20 * kFrame), 0});
             // As long as its records claim, or it would be refused for that.
             WriteCraftedFile(path, 64, 64, 16 * kFrame + 65536 + 36 * kFrame + 65536,
                              {{20, std::vector<uint8_t>(noise.begin(), noise.begin() + 16 * kFrame)}},
                              records);
         },
         "", 33, 32},
        {"4 stored raw frames each named twice and an LZ4 record on all four",
         [&] {
             constexpr uint64_t kFrame = 128 * 128 * 4;
             std::vector<TRecord> records;
             for (uint64_t i = 0; i < 4; ++i)
                 records.insert(records.end(), 2, {20 + i * kFrame, uint32_t(kFrame), 0});
             records.push_back({20, uint32_t(4 * kFrame), 1});
             WriteCraftedFile(path, 128, 128, 12 * kFrame + 65536,
                              {{20, std::vector<uint8_t>(noise.begin(), noise.begin() + 4 * kFrame)}},
                              records);
         },
         "", 9, 8},
        // An LZ4 record on the same bytes would lend raw frames of their own that overlap its
        // ratio: they give back only the bytes they hold.
        {"4 raw frames of their own on one frame's bytes and an LZ4 record on them",
         [&] {
             constexpr uint64_t kFrame = 128 * 128 * 4;
             std::vector<TRecord> records;
             for (uint64_t i = 0; i < 4; ++i)
                 records.push_back({20 + i, uint32_t(kFrame), 0});
             records.push_back({20, uint32_t(kFrame + 3), 1});
             // A data area as long as its records claim, or it would be refused for that.
             WriteCraftedFile(path, 128, 128, 5 * kFrame + 3,
                              {{20, std::vector<uint8_t>(noise.begin(), noise.begin() + kFrame + 3)}},
                              records);
         },
         "the frame index names 4 raw frames of 65536 bytes (262144 bytes of frames); their blocks hold "
         "65539 bytes",
         0, 0},
        // Records that name one block claim its bytes once (a movie's samples that repeat the
        // picture before them); blocks of their own claim theirs each, even where they overlap.
        {"an LZ4 block named by three records, the data area as long as the block",
         [&] {
             WriteCraftedFile(path, 64, 64, noiseBlock.size(), {{20, noiseBlock}},
                              std::vector<TRecord>(3, {20, uint32_t(noiseBlock.size()), 1}));
         },
         "", 3, 3},
        {"two overlapping LZ4 blocks of their own in a data area shorter than both",
         [&] {
             WriteCraftedFile(path, 64, 64, noiseBlock.size() + 1, {{20, noiseBlock}},
                              {{20, uint32_t(noiseBlock.size()), 1}, {21, uint32_t(noiseBlock.size()), 1}});
         },
         "the frame index claims " + std::to_string(2 * noiseBlock.size()) +
             " bytes of frames, more than the file's data area holds (" +
             std::to_string(noiseBlock.size() + 1) + " bytes)",
         0, 0},
        {"65 600 small frames",
         [&] {
             std::vector<TRecord> records;
             for (uint64_t i = 0; i < 65600; ++i)
                 records.push_back({20 + i * 64, 64, 0});
             WriteCraftedFile(path, 4, 4, 65600 * 64, {{20, std::vector<uint8_t>(65600 * 64, 3)}}, records);
         },
         "", 65600, 65600},
        {"10 raw frames, frame 5 four bytes short",
         [&] {
             const uint32_t frame = 16 * 12 * 4;
             std::vector<uint8_t> data;
             std::vector<TRecord> records;
             for (uint32_t i = 0; i < 10; ++i) {
                 const uint32_t size = i == 5 ? frame - 4 : frame;
                 records.push_back({20 + data.size(), size, 0});
                 data.insert(data.end(), size, uint8_t(i));
             }
             WriteCraftedFile(path, 16, 12, data.size(), {{20, data}}, records);
         },
         "", 10, 9},
        {"1 GiB frames at 255:1, each on its own block",
         [&] {
             std::vector<uint8_t> data = zeroGiB;
             data.insert(data.end(), zeroGiB.begin(), zeroGiB.end());
             WriteCraftedFile(
                 path, 16384, 16384, data.size(), {{20, data}},
                 {{20, uint32_t(zeroGiB.size()), 1}, {20 + zeroGiB.size(), uint32_t(zeroGiB.size()), 1}});
         },
         "", 2, -1},
        {"1 GiB frames at 255:1, four records on two blocks before a hole",
         [&] {
             std::vector<uint8_t> data = zeroGiB;
             data.insert(data.end(), zeroGiB.begin(), zeroGiB.end());
             const TRecord a{20, uint32_t(zeroGiB.size()), 1},
                 b{20 + zeroGiB.size(), uint32_t(zeroGiB.size()), 1};
             WriteCraftedFile(path, 16384, 16384, 2 * data.size() + 65536, {{20, data}}, {a, b, a, b});
         },
         "", 4, -1},
        {"1 GiB frames at 255:1, four records on two blocks and two in the hole after them",
         [&] {
             std::vector<uint8_t> data = zeroGiB;
             data.insert(data.end(), zeroGiB.begin(), zeroGiB.end());
             const uint64_t hole = 20 + data.size() + 65536;
             const TRecord a{20, uint32_t(zeroGiB.size()), 1},
                 b{20 + zeroGiB.size(), uint32_t(zeroGiB.size()), 1}, c{hole, uint32_t(zeroGiB.size()), 1},
                 d{hole + zeroGiB.size(), uint32_t(zeroGiB.size()), 1};
             WriteCraftedFile(path, 16384, 16384, 2 * data.size() + 2 * 65536, {{20, data}},
                              {a, b, a, b, c, d});
         },
         BudgetSentence(4, kGiB, 2 * zeroGiB.size(), 2 * zeroGiB.size() * 255), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        CAnimationFrameFile file;
        const bool opened = file.Open(path, false);
        if (!c.refusal.empty()) {
            EXPECT_FALSE(opened);
            EXPECT_TRUE(file.WasRefused());
            EXPECT_NE(file.GetError().find(c.refusal), std::string::npos) << file.GetError();
            continue;
        }
        ASSERT_TRUE(opened) << file.GetError();
        ASSERT_EQ(file.GetFrameCount(), c.frames);
        // Frames of a gibibyte are not read here: that their blocks may hold them is enough.
        if (c.readable < 0) {
            for (int i = 0; i < c.frames; ++i)
                EXPECT_TRUE(file.MayHoldFrame(i)) << i;
            continue;
        }
        int readable = 0;
        for (int i = 0; i < c.frames; ++i)
            readable += ReadBack(file, i).empty() ? 0 : 1;
        EXPECT_EQ(readable, c.readable);
    }
    EXPECT_EQ(std::filesystem::file_size(path), 20u + 4 * zeroGiB.size() + 2 * 65536 + 24 + 6 * 52);
}

// A raw frame lies in a hole only when the file stores no byte of it: a frame whose first or
// last pages are holes (black rows at its bottom or top, as the program's own copies keep them)
// holds pixels all the same, and an LZ4 block in a hole is no black frame.
TEST(AnimationFrameFile, ARawFrameLiesInAHoleOnlyWhenTheFileStoresNoByteOfIt)
{
    constexpr uint64_t kPage = 4096, kFrame = 256 * 256 * 4, kStart = 16 * kPage;
    const std::string path = NewPath("holes.afd");
    const std::vector<uint8_t> page(kPage, 0x5A);
    struct Case {
        const char* name;
        std::vector<uint64_t> storedPages; // of the frame's own pages
        uint32_t compression;
        bool inAHole;
    };
    const std::vector<Case> cases = {
        {"no page stored", {}, 0, true},
        {"only its first page a hole", {1, 2, 62, 63}, 0, false},
        {"only its last page stored", {63}, 0, false},
        {"only its first page stored", {0}, 0, false},
        {"every page stored", {0, 1, 2, 3, 60, 61, 62, 63}, 0, false},
        {"an LZ4 block in a hole", {}, 1, false},
    };
    std::vector<TRecord> records;
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> pieces;
    for (size_t i = 0; i < cases.size(); ++i) {
        // A page of hole between the frames: no frame's bytes are another's.
        const uint64_t at = kStart + i * (kFrame + kPage);
        records.push_back({at, uint32_t(kFrame), cases[i].compression});
        for (uint64_t k : cases[i].storedPages)
            pieces.push_back({at + k * kPage, page});
    }
    // The last frame's hole runs on to the index.
    WriteCraftedFile(path, 256, 256, kStart + cases.size() * (kFrame + kPage) - 20, pieces, records);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    REQUIRE_HOLES(uint64_t(st.st_blocks) * 512 < uint64_t(st.st_size), path);
    CAnimationFrameFile file;
    ASSERT_TRUE(file.Open(path, false)) << file.GetError();
    ASSERT_EQ(file.GetFrameCount(), int(cases.size()));
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(file.LiesInAHole(int(i)), cases[i].inAHole) << cases[i].name;
}

// The program's own copies, opened for writing, keep every frame record they were made with,
// also records without pixels when the index lies at the data start.
TEST(AnimationFrameFile, ACopyOfRecordsWithoutPixelsKeepsThemAll)
{
    const std::string path = NewPath("records.afd");
    WriteCraftedFile(path, 16, 12, 0, {}, std::vector<TRecord>(3, {20, 0, 0}));
    CAnimationFrameFile file;
    ASSERT_TRUE(file.Open(path, true)) << file.GetError();
    EXPECT_EQ(file.GetFrameCount(), 3);
}

// Whether an LZ4 block gives back its frame is learnt by walking its sequences, and says what
// the LZ4 library's decoder says: blocks of the library's own encoder, the hand-made block of
// the codec's largest ratio, blocks that give back too little, are cut short, point back before
// what they gave or are random bytes. Records that name the first block again, whole and but
// its last byte, each have the answer of the bytes they name.
TEST(AnimationFrameFile, AnLz4BlockIsWalkedToWhatTheLibraryDecodesItTo)
{
    constexpr int kFrame = 64 * 64 * 4;
    std::mt19937 gen{21};
    std::vector<char> random(2 * kFrame), grey(kFrame + 4, 9);
    for (char& b : random)
        b = char(gen());
    const auto compress = [](const char* data, int bytes) {
        std::vector<uint8_t> block(size_t(LZ4_compressBound(bytes)));
        block.resize(size_t(
            LZ4_compress_default(data, reinterpret_cast<char*>(block.data()), bytes, int(block.size()))));
        return block;
    };
    std::vector<std::vector<uint8_t>> blocks = {
        compress(random.data(), kFrame),         // long literals
        compress(grey.data(), kFrame),           // long matches
        fixtures::ZeroLz4Block(kFrame),          // the longest match a block can give
        compress(random.data(), kFrame - 16),    // gives back too little
        compress(grey.data(), kFrame + 4),       // gives back too much
        {random.begin(), random.begin() + 3000}, // random bytes
    };
    std::vector<uint8_t> cut = compress(random.data(), kFrame);
    cut.pop_back();
    blocks.push_back(cut);
    // A literal, then a match 16 bytes back.
    std::vector<uint8_t> before = fixtures::ZeroLz4Block(kFrame);
    before[2] = 16;
    blocks.push_back(before);
    std::vector<uint8_t> data;
    std::vector<TRecord> records;
    for (const auto& block : blocks) {
        records.push_back({20 + data.size(), uint32_t(block.size()), 1});
        data.insert(data.end(), block.begin(), block.end());
    }
    // The data area holds as many bytes as the records name, a hole after the blocks.
    uint64_t named = data.size();
    for (const size_t size : {blocks[0].size() - 1, blocks[0].size()}) {
        records.push_back({20, uint32_t(size), 1});
        blocks.emplace_back(blocks[0].begin(), blocks[0].begin() + std::ptrdiff_t(size));
        named += size;
    }
    const std::string path = NewPath("walked.afd");
    WriteCraftedFile(path, 64, 64, named, {{20, data}}, records);
    CAnimationFrameFile file;
    ASSERT_TRUE(file.Open(path, false)) << file.GetError();
    std::vector<bool> decodes;
    for (size_t i = 0; i < blocks.size(); ++i) {
        std::vector<char> out(kFrame);
        decodes.push_back(LZ4_decompress_safe(reinterpret_cast<const char*>(blocks[i].data()), out.data(),
                                              int(blocks[i].size()), kFrame) == kFrame);
        EXPECT_EQ(file.Decodes(int(i)), decodes.back()) << "block " << i;
    }
    EXPECT_EQ(decodes, (std::vector<bool>{true, true, true, false, false, false, false, false, false, true}));
}

namespace {

// Bytes this process has asked of read calls so far.
uint64_t BytesRead()
{
    const std::string io = testutil::ReadFileText("/proc/self/io");
    const size_t at = io.find("rchar:");
    EXPECT_NE(at, std::string::npos) << "no count of bytes read in /proc/self/io";
    return at == std::string::npos ? 0 : std::stoull(io.substr(at + 6));
}

} // namespace

// What the walks of a file's LZ4 blocks read follows the bytes the file stores, not its
// records. 65 600 records of 32 x 32 frames (as many as the codec's ratio lets one block of
// 1 060 000 bytes give) that name that one block cost one walk of it, and the walk reads what
// the few sequences it meets take, not the block, whether it is noise or 255s that lengthen one
// literal run past any frame. As many records each naming the block of 255s from a byte further
// on read less than 64 MiB (walks that read the rest of the run would read 67 GB). None of these
// blocks gives back a frame.
TEST(AnimationFrameFile, TheWalksOfSharedLz4BlocksReadWhatTheFileStores)
{
    constexpr uint32_t kBlock = 1060000, kRecords = 65600;
    std::vector<uint8_t> noise(kBlock);
    std::mt19937 gen{33};
    for (uint8_t& b : noise)
        b = uint8_t(gen());
    const std::vector<uint8_t> run(kBlock, 0xFF);
    struct Case {
        const char* name;
        const std::vector<uint8_t>& block;
        bool shifted;
        uint64_t mostRead;
    } cases[] = {
        {"one block of noise", noise, false, 64 << 10},
        {"one block of 255s", run, false, 64 << 10},
        {"blocks of 255s a byte apart", run, true, uint64_t(64) << 20},
    };
    const std::string path = NewPath("shared.afd");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TRecord> records;
        for (uint32_t i = 0; i < kRecords; ++i)
            records.push_back(c.shifted ? TRecord{20 + i, kBlock - i, 1} : TRecord{20, kBlock, 1});
        // The data area holds as many bytes as the records name, a hole after the block.
        WriteCraftedFile(path, 32, 32, uint64_t(kRecords) * kBlock, {{20, c.block}}, records);
        CAnimationFrameFile file;
        ASSERT_TRUE(file.Open(path, false)) << file.GetError();
        ASSERT_EQ(file.GetFrameCount(), int(kRecords));
        const uint64_t before = BytesRead();
        int decoding = 0;
        for (int i = 0; i < int(kRecords); ++i)
            decoding += file.Decodes(i) ? 1 : 0;
        EXPECT_EQ(decoding, 0);
        EXPECT_LE(BytesRead() - before, c.mostRead);
    }
}

// A cancel ends the walk inside the block it is in: the walk of the 4 MiB block of a black
// 16384 x 16384 frame, cancelled when it reads its second piece, reads no further and answers
// false. A cancelled walk is no answer: asked again, the block is walked and decodes.
TEST(AnimationFrameFile, ACancelEndsTheWalkInsideItsBlock)
{
    const std::vector<uint8_t> block = fixtures::ZeroLz4Block(16384u * 16384u * 4u);
    const std::string path = NewPath("cancelled.afd");
    WriteCraftedFile(path, 16384, 16384, block.size(), {{20, block}}, {{20, uint32_t(block.size()), 1}});
    CAnimationFrameFile file;
    ASSERT_TRUE(file.Open(path, false)) << file.GetError();
    struct CancelAtSecond : plat::IProgressNotification {
        std::vector<double> reports;
        void OnProgress(double part) override { reports.push_back(part); }
        bool IsCancelled() override { return reports.size() >= 2; }
    } cancel;
    EXPECT_FALSE(file.Decodes(0, &cancel));
    ASSERT_EQ(cancel.reports.size(), 2u);
    EXPECT_GT(cancel.reports[1], 0.0);
    EXPECT_LT(cancel.reports[1], 0.5);
    EXPECT_TRUE(file.Decodes(0));
}

// The checks of an open's index (its extent, its budget, the measure of its blocks) each go over
// every record and sort them, seconds for millions: a Cancel during them ends the open at the
// question after it, "Cancelled" and refused, and lets the file go. The file holds a little more
// than one step of records, each naming an LZ4 block of a black frame, in shuffled order. Let go
// on, the checks report all along, their sorts too: no twentieth of their part of the progress
// (0.6 to 0.9) goes without a report. Cancelled at the first of those reports in each tenth, and
// at the last, the open reports nothing after it.
TEST(AnimationFrameFile, ACancelDuringTheChecksOfTheIndexEndsTheOpenAtItsNextStep)
{
    constexpr uint32_t kRecords = (1u << 16) + 1;
    const std::vector<uint8_t> block = fixtures::ZeroLz4Block(16 * 16 * 4);
    const std::string path = NewPath("checked.afd");
    // Each record its own block, the blocks in an order of their own: what the checks sort.
    std::vector<uint8_t> blocks;
    std::vector<TRecord> records;
    for (uint32_t i = 0; i < kRecords; ++i) {
        records.push_back({20 + blocks.size(), uint32_t(block.size()), 1});
        blocks.insert(blocks.end(), block.begin(), block.end());
    }
    std::shuffle(records.begin(), records.end(), std::mt19937(151));
    WriteCraftedFile(path, 16, 16, blocks.size(), {{20, blocks}}, records);
    // The index's last piece reports 0.6, the open 0.9 once the checks are done.
    const auto inChecks = [](double f) { return f > 0.6 + 1e-9 && f < 0.9 - 1e-9; };
    struct CancelAt : plat::IProgressNotification {
        std::function<bool(double)> inChecks;
        int at = 0; // the report of the checks that raises the Cancel; 0 for none
        int checks = 0, after = 0;
        bool cancelled = false;
        std::vector<double> reports;
        void OnProgress(double f) override
        {
            after += cancelled ? 1 : 0;
            reports.push_back(f);
            if (inChecks(f) && ++checks == at)
                cancelled = true;
        }
        bool IsCancelled() override { return cancelled; }
    };
    CancelAt whole;
    whole.inChecks = inChecks;
    {
        CAnimationFrameFile file;
        ASSERT_TRUE(file.Open(path, false, &whole)) << file.GetError();
        EXPECT_EQ(file.GetFrameCount(), int(kRecords));
    }
    std::vector<double> marks{0.6};
    std::copy_if(whole.reports.begin(), whole.reports.end(), std::back_inserter(marks), inChecks);
    marks.push_back(0.9);
    for (size_t k = 1; k < marks.size(); ++k)
        EXPECT_LT(marks[k] - marks[k - 1], 0.05)
            << "nothing reported from " << marks[k - 1] << " to " << marks[k];
    ASSERT_GT(whole.checks, 0) << "the checks reported nothing";
    // Cancelled at the first report in each tenth, and at the last.
    std::set<int> cancels{1, whole.checks};
    for (int k = 1; k < int(marks.size()) - 1; ++k)
        if (int(marks[k] * 10 + 1e-9) != int(marks[k - 1] * 10 + 1e-9))
            cancels.insert(k);
    for (const int at : cancels) {
        SCOPED_TRACE("cancelled at report " + std::to_string(at) + " of " + std::to_string(whole.checks));
        CancelAt cancel;
        cancel.inChecks = inChecks;
        cancel.at = at;
        CAnimationFrameFile file;
        EXPECT_FALSE(file.Open(path, false, &cancel));
        EXPECT_TRUE(cancel.cancelled);
        EXPECT_EQ(cancel.after, 0) << "the open went on after the Cancel";
        EXPECT_EQ(file.GetError(), "Cancelled");
        EXPECT_TRUE(file.WasRefused());
        plat::File alone;
        EXPECT_TRUE(alone.Open(path, plat::File::modeRead | plat::File::shareExclusive))
            << "the cancelled open holds its file";
    }
}

// A copy is used only when it holds the index that was checked: the same data start, index
// offset, format and every field of every frame record.
TEST(AnimationFrameFile, AnIdenticalIndexIsTheSameInEveryField)
{
    const std::string dir = testutil::MakeTempDir("identical");
    // The blocks start 4 bytes into the data area, so a data start 4 bytes later drops none.
    const std::vector<uint8_t> data(4 + 3 * 16 * 12 * 4, 5);
    const std::vector<TRecord> records = {{24, 768, 0}, {792, 768, 0}, {1560, 768, 0}};
    WriteCraftedFile(dir + "/a.afd", 16, 12, data.size(), {{20, data}}, records);
    using Edit = std::function<void(std::vector<uint8_t>&)>;
    const size_t index = 20 + data.size();
    struct Case {
        const char* name;
        Edit edit;
        bool identical;
    } cases[] = {
        {"the same bytes", [](auto&) {}, true},
        {"another data start", [](auto& b) { plat::StoreLE32(&b[4], 24); }, false},
        {"another index offset",
         [&](auto& b) {
             // The index moved four bytes on, the data area four bytes longer.
             b.insert(b.begin() + long(index), 4, 0);
             plat::StoreLE32(&b[12], uint32_t(index + 4));
         },
         false},
        {"another frame time", [&](auto& b) { b[index + 24 + 52 + 20] ^= 1; }, false},
        {"another frame identifier", [&](auto& b) { b[index + 24 + 2 * 52 + 51] ^= 1; }, false},
        {"another strip flag", [&](auto& b) { plat::StoreLE32(&b[index + 12], 1); }, false},
    };
    const std::vector<uint8_t> original = testutil::ReadFileBytes(dir + "/a.afd");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = original;
        c.edit(bytes);
        testutil::WriteFileBytes(dir + "/b.afd", bytes);
        CAnimationFrameFile a, b;
        ASSERT_TRUE(a.Open(dir + "/a.afd", false)) << a.GetError();
        ASSERT_TRUE(b.Open(dir + "/b.afd", false)) << b.GetError();
        EXPECT_EQ(a.HasIdenticalIndex(b), c.identical);
        EXPECT_EQ(b.HasIdenticalIndex(a), c.identical);
    }
}

// Frames that cannot be read are saved black, as one black block made once: the copy of eight
// such 16 MiB frames takes about 1/255 of each, and a save that is cancelled stops at once.
TEST(AnimationFrameFile, UnreadableFramesAreSavedAsOneBlackBlockAndTheSaveCanBeCancelled)
{
    const std::string dir = testutil::MakeTempDir("blacksave");
    std::vector<uint8_t> noise(8 * 70000);
    std::mt19937 gen{9};
    for (uint8_t& b : noise)
        b = uint8_t(gen());
    std::vector<TRecord> records;
    for (uint64_t i = 0; i < 8; ++i)
        records.push_back({20 + i * 70000, 70000, 1});
    WriteCraftedFile(dir + "/junk.afd", 2048, 2048, noise.size(), {{20, noise}}, records);
    // A copy that wrote frames' worth for its black ones fails at once instead of filling the disk.
    testutil::FileSizeLimit limit(64u << 20);
    constexpr uint64_t kFrame = 2048 * 2048 * 4;
    CAnimationFrameFile file;
    ASSERT_TRUE(file.Open(dir + "/junk.afd", false)) << file.GetError();
    ASSERT_TRUE(file.SaveCopyAs(dir + "/copy.afd", true, 0));
    EXPECT_EQ(file.GetSkippedFrames(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_LE(std::filesystem::file_size(dir + "/copy.afd"), 8 * (kFrame / 250 + 64) + 20 + 24 + 8 * 52);
    {
        CAnimationFrameFile copy;
        ASSERT_TRUE(copy.Open(dir + "/copy.afd", false)) << copy.GetError();
        ASSERT_EQ(copy.GetFrameCount(), 8);
        EXPECT_EQ(ReadBack(copy, 7), std::vector<uint8_t>(kFrame, 0));
    }
    struct CancelAtThird : plat::IProgressNotification {
        int reports = 0;
        void OnProgress(double) override { ++reports; }
        bool IsCancelled() override { return reports >= 5; }
    } cancel;
    EXPECT_FALSE(file.SaveCopyAs(dir + "/cancelled.afd", true, 0, &cancel));
    EXPECT_EQ(file.GetError(), "Cancelled");
    EXPECT_LE(cancel.reports, 6);
}

namespace {

// A raw frame file of `count` frames of width x height at bitsPerPixel written by hand: frame k
// at dataAt + slot(k) * its bytes, its pixels those `pixels` gives (none: black, left a hole,
// never written), and the index of the frames in order.
void WriteRawFrames(const std::string& path, int width, int height, int bitsPerPixel, int count,
                    uint64_t dataAt, const std::function<uint64_t(int)>& slot,
                    const std::function<std::vector<uint8_t>(int)>& pixels)
{
    const uint64_t frame = uint64_t(AnimationFrameBytes(width, height, bitsPerPixel));
    const uint64_t indexAt = dataAt + uint64_t(count) * frame;
    std::vector<uint8_t> header, index;
    const auto add64 = [](std::vector<uint8_t>& b, uint64_t v) {
        plat::AppendLE32(b, uint32_t(v));
        plat::AppendLE32(b, uint32_t(v >> 32));
    };
    plat::AppendLE32(header, 1);
    add64(header, 20);
    add64(header, indexAt);
    for (uint32_t v : {1u, uint32_t(width), uint32_t(height), 0u, uint32_t(bitsPerPixel), uint32_t(count)})
        plat::AppendLE32(index, v);
    for (int k = 0; k < count; ++k) {
        plat::AppendLE32(index, 1);
        add64(index, dataAt + slot(k) * frame);
        plat::AppendLE32(index, uint32_t(frame));
        plat::AppendLE32(index, 0);
        add64(index, uint64_t(1425391500 + 600 * k));
        add64(index, 0);
        add64(index, uint64_t(k + 1));
        add64(index, 0);
    }
    std::filesystem::remove(path);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, header.data(), header.size(), 0), ssize_t(header.size()));
    for (int k = 0; k < count; ++k) {
        const std::vector<uint8_t> bits = pixels(k);
        if (!bits.empty()) {
            ASSERT_EQ(bits.size(), frame);
            ASSERT_EQ(::pwrite(fd, bits.data(), bits.size(), off_t(dataAt + slot(k) * frame)),
                      ssize_t(frame));
        }
    }
    ASSERT_EQ(::pwrite(fd, index.data(), index.size(), off_t(indexAt)), ssize_t(index.size()));
    ::close(fd);
}

uint64_t Fnv(const std::vector<uint8_t>& bytes)
{
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : bytes)
        h = (h ^ b) * 1099511628211ull;
    return h;
}

uint64_t DiskBytes(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? uint64_t(st.st_blocks) * 512 : 0;
}

// The bytes this process has written.
uint64_t BytesWritten()
{
    const std::string io = testutil::ReadFileText("/proc/self/io");
    const size_t at = io.find("wchar:");
    return at == std::string::npos ? 0 : std::stoull(io.substr(at + 6));
}

// Answers for FolderKeepsHoles while it lives.
struct KeepsHolesAnswer {
    explicit KeepsHolesAnswer(bool keeps)
    {
        SetFolderKeepsHolesForTests([keeps](const std::string&) { return keeps; });
    }
    ~KeepsHolesAnswer() { SetFolderKeepsHolesForTests({}); }
};

} // namespace

// A copy has its source's frame format before its first record: a Save As of raw frames whose
// first four are black and never written (a hole, as the working copy keeps them) succeeds at
// 8, 24 and 32 bits, on and off a page, compressed or not, into a folder that keeps holes and
// into one that keeps none, and the copy opens with the frames the test made.
TEST(AnimationFrameFile, ACopyWhoseFirstFramesLieInAHoleHasTheirFrames)
{
    const std::string dir = testutil::MakeTempDir("firsthole");
    const std::string path = dir + "/source.afd";
    struct Row {
        int width, height, bpp;
    };
    for (const Row row : {Row{100, 50, 8}, Row{100, 50, 24}, Row{64, 64, 32}})
        for (const bool compress : {true, false})
            for (const bool keepsHoles : {true, false}) {
                SCOPED_TRACE(std::to_string(row.bpp) + " bits, " + (compress ? "LZ4, " : "raw, ") +
                             (keepsHoles ? "a folder that keeps holes" : "a folder that keeps none"));
                const uint64_t frame = uint64_t(AnimationFrameBytes(row.width, row.height, row.bpp));
                std::vector<uint64_t> expected;
                const auto pixels = [&](int k) {
                    std::vector<uint8_t> bits;
                    for (uint64_t b = 0; k >= 4 && b < frame; ++b)
                        bits.push_back(uint8_t(1 + (b * 13 + uint64_t(k)) % 251));
                    return bits;
                };
                for (int k = 0; k < 6; ++k)
                    expected.push_back(Fnv(k < 4 ? std::vector<uint8_t>(frame, 0) : pixels(k)));
                WriteRawFrames(
                    path, row.width, row.height, row.bpp, 6, 4096, [](int k) { return uint64_t(k); }, pixels);
                CAnimationFrameFile source;
                ASSERT_TRUE(source.Open(path, false)) << source.GetError();
                REQUIRE_HOLES(source.LiesInAHole(0), dir);
                const KeepsHolesAnswer answer(keepsHoles);
                const std::string copyPath = dir + "/copy.afd";
                ASSERT_TRUE(source.SaveCopyAs(copyPath, compress, 0)) << source.GetError();
                EXPECT_TRUE(source.GetSkippedFrames().empty());
                CAnimationFrameFile copy;
                ASSERT_TRUE(copy.Open(copyPath, false)) << copy.GetError();
                ASSERT_EQ(copy.GetFrameCount(), 6);
                for (int k = 0; k < 6; ++k) {
                    EXPECT_EQ(Fnv(ReadBack(copy, k)), expected[size_t(k)]) << "frame " << k;
                    int64_t time = 0;
                    EXPECT_TRUE(copy.GetFrameTime(k, time));
                    EXPECT_EQ(time, 1425391500 + 600 * k);
                }
            }
}

// The plan of a copy is what the copy writes. Raw frames of 1 x 1 at 32 bits stored one after
// the other, their records in the order of their blocks or backwards: written in the order of
// their records, each backwards record would start a page of its own (32 MiB for 8 192 frames of
// four bytes, where the file stores 32 KiB of them); the plan writes them in the order of their
// blocks, one after the other. Both copies are written by their plans, hold the frames, and take
// no more than the file stores, a frame and the copy's own header page.
TEST(AnimationFrameFile, ACopyIsWrittenAsItsPlanLaysItOut)
{
    constexpr int kFrames = 8192;
    const std::string dir = testutil::MakeTempDir("planned");
    for (const bool backwards : {false, true}) {
        SCOPED_TRACE(backwards ? "records backwards" : "records in order");
        const std::string path = dir + "/source.afd", copyPath = dir + "/copy.afd";
        const auto slot = [&](int k) { return uint64_t(backwards ? kFrames - 1 - k : k); };
        const auto pixels = [](int k) {
            return std::vector<uint8_t>{uint8_t(1 + k % 251), uint8_t(k >> 8), 7, 0xFF};
        };
        WriteRawFrames(path, 1, 1, 32, kFrames, 20, slot, pixels);
        std::filesystem::remove(copyPath);
        CAnimationFrameFile source;
        ASSERT_TRUE(source.Open(path, false)) << source.GetError();
        CAnimationCopyRequest request;
        for (int k = 0; k < kFrames; ++k)
            request.frames.push_back(k);
        request.noPixelsForUnreadable = true;
        CAnimationFrameFile copy;
        const CAnimationCopyPlan plan = copy.PlanCopy(source, request);
        ASSERT_EQ(plan.refusal, "");
        ASSERT_EQ(plan.records.size(), size_t(kFrames));
        for (size_t k = 0; k < plan.records.size(); ++k)
            ASSERT_EQ(plan.records[k].source, backwards ? kFrames - 1 - int(k) : int(k)) << k;
        for (size_t k = 1; k < plan.records.size(); ++k)
            ASSERT_EQ(plan.records[k].offset, plan.records[k - 1].offset + 4) << k;
        const uint64_t bound = DiskBytes(path) + 4 + 4096;
        EXPECT_LE(uint64_t(plan.takes), bound);

        ASSERT_TRUE(copy.Open(copyPath, true));
        ASSERT_TRUE(copy.SetFormat(source.GetFormat()));
        ASSERT_TRUE(copy.BeginBatch());
        ASSERT_EQ(copy.GetBatchEnd(), plan.start);
        ASSERT_NO_FATAL_FAILURE(WriteEveryRecord(source, plan, copy));
        ASSERT_TRUE(copy.SaveIndex());
        EXPECT_TRUE(copy.CheckPlanned(plan)) << copy.GetError();
        ASSERT_TRUE(copy.Close(false));
        EXPECT_LE(DiskBytes(copyPath), uint64_t(plan.takes));
        EXPECT_LE(std::filesystem::file_size(copyPath), uint64_t(plan.length));
        ASSERT_TRUE(copy.Open(copyPath, false)) << copy.GetError();
        ASSERT_EQ(copy.GetFrameCount(), kFrames);
        for (int k : {0, 1, 4095, 4096, kFrames - 1})
            EXPECT_EQ(ReadBack(copy, k), pixels(k)) << k;
    }
}

// Black frames kept as holes between stored ones (one stored frame of 512 bytes, then seven black
// ones, eight times; the stored frames fill the page after the header's, the black ones lie in a
// hole after them) are laid beyond the stored frames: the copy asks the room of its header's page,
// the stored frames' page and its index's page, its budget counts the bytes the file stores, not
// its holes, and the copy takes what it asked and reads back the same frames.
TEST(AnimationFrameFile, BlackFramesInHolesAreLaidBeyondTheStoredFramesOfACopy)
{
    constexpr int kRecords = 64, kFrame = 16 * 8 * 4;
    constexpr uint64_t kPage = 4096;
    const std::string dir = testutil::MakeTempDir("interleaved");
    const std::string path = dir + "/source.afd", copyPath = dir + "/copy.afd";
    const auto stored = [](int k) { return k % 8 == 0; };
    const auto slot = [&](int k) { return uint64_t(stored(k) ? k / 8 : 8 + k - k / 8 - 1); };
    const auto pixels = [&](int k) {
        std::vector<uint8_t> bits;
        for (int b = 0; stored(k) && b < kFrame; ++b)
            bits.push_back(uint8_t(1 + (k + b) % 251));
        return bits;
    };
    WriteRawFrames(path, 16, 8, 32, kRecords, kPage, slot, pixels);
    CAnimationFrameFile source;
    ASSERT_TRUE(source.Open(path, false)) << source.GetError();
    const KeepsHolesAnswer keeps(true);
    for (const bool compress : {false, true}) {
        SCOPED_TRACE(compress ? "LZ4" : "raw");
        std::filesystem::remove(copyPath);
        ASSERT_TRUE(source.SaveCopyAs(copyPath, compress, 0)) << source.GetError();
        const CAnimationCopyPlan& plan = source.GetLastCopyPlan();
        const uint64_t indexBytes = 24 + 52 * kRecords;
        ASSERT_LE(indexBytes, kPage);
        if (!compress) {
            EXPECT_EQ(plan.takes, int64_t(3 * kPage));
            EXPECT_EQ(plan.known, int64_t(3 * kPage));
        }
        // The stored page, a frame, the header's and index's pages and a page where each of the
        // blocks and the index may start and end within one.
        EXPECT_EQ(plan.budget, int64_t(kPage + kFrame + kPage + kPage + 3 * kPage));
        EXPECT_LE(DiskBytes(copyPath), uint64_t(compress ? plan.takes : 3 * kPage));
        CAnimationFrameFile copy;
        ASSERT_TRUE(copy.Open(copyPath, false)) << copy.GetError();
        ASSERT_EQ(copy.GetFrameCount(), kRecords);
        for (int k = 0; k < kRecords; ++k) {
            const std::vector<uint8_t> bits = pixels(k);
            EXPECT_EQ(ReadBack(copy, k), bits.empty() ? std::vector<uint8_t>(kFrame, 0) : bits) << k;
        }
    }
    // A folder of two pages is refused with what the copy takes: its three pages, not one for
    // each stored frame.
    const std::string small = testutil::MakeTempDir("small");
    const testutil::SmallFolder mounted(small, 2 * kPage);
    REQUIRE_RIGHT(mounted.Mounted(), mounted.Reason());
    EXPECT_FALSE(source.SaveCopyAs(small + "/copy.afd", false, 0));
    const std::string said = source.GetError();
    EXPECT_NE(said.find("; the copy \"" + small + "/copy.afd\" needs " + std::to_string(3 * kPage) + "."),
              std::string::npos)
        << said;
    EXPECT_TRUE(std::filesystem::is_empty(small));
}

// A file whose records name one block many times, LZ4 or raw (a saved copy's black frames, a
// movie's samples that repeat the picture) is copied with that block written once and named from
// every record: 200 records on the block of a frame of a mebibyte make a compressed copy of one block
// and a playback copy of one frame, each with its header and index, into a folder that keeps
// holes and into one that keeps none, and the copies read back the frame; so does a raw copy
// that is saved, its frame once.
TEST(AnimationFrameFile, ACopyWritesABlockThatManyRecordsNameOnce)
{
    constexpr int kRecords = 200;
    constexpr uint64_t kFrame = 512 * 512 * 4;
    const std::string dir = testutil::MakeTempDir("shared");
    const std::string path = dir + "/source.afd";
    std::vector<uint8_t> pixels(kFrame);
    for (size_t k = 0; k < pixels.size(); ++k)
        pixels[k] = uint8_t(1 + (k % 4) * 60);
    std::vector<uint8_t> block(size_t(LZ4_compressBound(int(kFrame))), 0);
    block.resize(
        size_t(LZ4_compress_default(reinterpret_cast<const char*>(pixels.data()),
                                    reinterpret_cast<char*>(block.data()), int(kFrame), int(block.size()))));
    ASSERT_LT(block.size(), kFrame / 250);
    const uint64_t index = 24 + kRecords * 52;
    // The block the records name: LZ4, then the frame's own bytes.
    for (const bool rawSource : {false, true}) {
        SCOPED_TRACE(rawSource ? "a raw block" : "an LZ4 block");
        if (rawSource)
            WriteCraftedFile(path, 512, 512, kFrame, {{20, pixels}},
                             std::vector<TRecord>(kRecords, {20, uint32_t(kFrame), 0}));
        else
            WriteCraftedFile(path, 512, 512, 4u << 20, {{20, block}},
                             std::vector<TRecord>(kRecords, {20, uint32_t(block.size()), 1}));
        CAnimationFrameFile source;
        ASSERT_TRUE(source.Open(path, false)) << source.GetError();
        const std::string copyPath = dir + "/copy.afd";
        const auto readsBack = [&](const std::string& file) {
            CAnimationFrameFile copy;
            ASSERT_TRUE(copy.Open(file, false)) << copy.GetError();
            ASSERT_EQ(copy.GetFrameCount(), kRecords);
            for (int k : {0, 1, kRecords - 1})
                EXPECT_EQ(ReadBack(copy, k), pixels) << k;
        };
        for (const bool keeps : {true, false}) {
            SCOPED_TRACE(keeps ? "keeps holes" : "keeps none");
            const KeepsHolesAnswer answer(keeps);
            // The header with the two empty indexes of a new file, a page where the block may start,
            // one block (the frame, or at most its LZ4 block) and the index.
            const uint64_t packed = 68 + 4096 + kFrame / 250 + 64 + index, raw = 68 + 4096 + kFrame + index;
            std::filesystem::remove(copyPath);
            uint64_t before = BytesWritten();
            ASSERT_TRUE(source.SaveCopyAs(copyPath, true, 0)) << source.GetError();
            EXPECT_LE(BytesWritten() - before, packed);
            EXPECT_LE(std::filesystem::file_size(copyPath), packed);
            readsBack(copyPath);

            std::filesystem::remove(copyPath);
            CAnimationCopyRequest request;
            for (int k = 0; k < kRecords; ++k)
                request.frames.push_back(k);
            request.noPixelsForUnreadable = true;
            request.keepsHoles = keeps;
            CAnimationFrameFile copy;
            const CAnimationCopyPlan plan = copy.PlanCopy(source, request);
            ASSERT_EQ(plan.refusal, "");
            EXPECT_LE(uint64_t(plan.takes), raw + 4096);
            before = BytesWritten();
            ASSERT_TRUE(copy.Open(copyPath, true));
            ASSERT_TRUE(copy.SetFormat(source.GetFormat()));
            ASSERT_TRUE(copy.BeginBatch());
            ASSERT_NO_FATAL_FAILURE(WriteEveryRecord(source, plan, copy));
            ASSERT_TRUE(copy.SaveIndex());
            EXPECT_TRUE(copy.CheckPlanned(plan)) << copy.GetError();
            ASSERT_TRUE(copy.Close(false));
            EXPECT_LE(BytesWritten() - before, raw);
            EXPECT_LE(std::filesystem::file_size(copyPath), raw);
            ASSERT_TRUE(copy.Open(copyPath, true)) << copy.GetError();
            ASSERT_EQ(copy.GetFrameCount(), kRecords);
            for (int k : {0, 1, kRecords - 1})
                EXPECT_EQ(ReadBack(copy, k), pixels) << k;
            copy.Close(false);

            // A raw copy that is saved writes the frame once too, and opens as any file.
            std::filesystem::remove(copyPath);
            before = BytesWritten();
            ASSERT_TRUE(source.SaveCopyAs(copyPath, false, 0)) << source.GetError();
            EXPECT_LE(BytesWritten() - before, raw);
            EXPECT_LE(std::filesystem::file_size(copyPath), raw);
            readsBack(copyPath);
        }
    }
}

// A Save As into a folder that keeps no holes takes its room there for the black block of the
// frames that were holes in the working copy, and asks for it before a byte is written: into a
// folder of two pages, 200 black frames of a mebibyte are refused with what they need, nothing
// written; into a larger one they share one black block.
TEST(AnimationFrameFile, ASaveAsIntoAFolderThatKeepsNoHolesAsksItsRoomFirst)
{
    constexpr int kFrames = 200;
    constexpr uint64_t kFrame = 1024 * 1024;
    const std::string dir = testutil::MakeTempDir("noholes");
    const std::string path = dir + "/source.afd";
    WriteRawFrames(
        path, 1024, 1024, 8, kFrames, 4096, [](int k) { return uint64_t(k); },
        [](int) { return std::vector<uint8_t>(); });
    CAnimationFrameFile source;
    ASSERT_TRUE(source.Open(path, false)) << source.GetError();
    REQUIRE_HOLES(source.LiesInAHole(0), dir);
    const KeepsHolesAnswer answer(false);
    // The black block gives back at most 255 bytes for each of its bytes; the header with the
    // two empty indexes of a new file, and the index.
    const uint64_t least = 68 + kFrame / 255 + 24 + kFrames * 52,
                   most = 68 + kFrame / 250 + 64 + 24 + kFrames * 52;
    {
        const std::string small = testutil::MakeTempDir("small");
        const testutil::SmallFolder mounted(small, 2 * 4096);
        REQUIRE_RIGHT(mounted.Mounted(), mounted.Reason());
        const uint64_t before = BytesWritten();
        EXPECT_FALSE(source.SaveCopyAs(small + "/copy.afd", true, 0));
        EXPECT_LT(BytesWritten() - before, 4096u);
        EXPECT_TRUE(std::filesystem::is_empty(small));
        const std::string said = source.GetError();
        const std::string needs = "; the copy \"" + small + "/copy.afd\" needs ";
        ASSERT_EQ(said.rfind(std::string(std::strerror(ENOSPC)) + ": the folder \"" + small + "\" has ", 0),
                  0u)
            << said;
        ASSERT_NE(said.find(needs), std::string::npos) << said;
        const uint64_t needed = std::stoull(said.substr(said.find(needs) + needs.size()));
        EXPECT_GE(needed, least);
        EXPECT_LE(needed, most + 3 * 4096);
    }
    const std::string copyPath = dir + "/copy.afd";
    ASSERT_TRUE(source.SaveCopyAs(copyPath, true, 0)) << source.GetError();
    EXPECT_GE(std::filesystem::file_size(copyPath), least);
    EXPECT_LE(std::filesystem::file_size(copyPath), most);
    CAnimationFrameFile copy;
    ASSERT_TRUE(copy.Open(copyPath, false)) << copy.GetError();
    ASSERT_EQ(copy.GetFrameCount(), kFrames);
    for (int k : {0, kFrames - 1})
        EXPECT_EQ(ReadBack(copy, k), std::vector<uint8_t>(kFrame, 0));
}
