#include "documents/AnimationFrameFile.h"

#include "common/TestUtil.h"
#include "platform/base/ByteOrder.h"
#include "platform/gui/RasterCanvas.h"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <lz4.h>
#include <random>
#include <string>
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
    ASSERT_TRUE(file.SaveCopyAs(dir + "/first.afd", false, 1));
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
        {"compression code 7", 300000, 7, false},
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
    CAnimationFrameFile file;
    ASSERT_TRUE(file.Open(path, false)) << file.GetError();
    ASSERT_EQ(file.GetFrameCount(), 3);
    EXPECT_FALSE(file.StoresPixels(0));
    EXPECT_FALSE(file.StoresPixels(1));
    EXPECT_TRUE(file.StoresPixels(2));
    EXPECT_EQ(ReadBack(file, 2), Bits(frame));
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

} // namespace
