/*
 * Checks the byte and bit buffer under the frame and line types: filling, appending, swapping,
 * file input and output, and who owns the memory. A unit keeps two figures apart, the amount it
 * was given and the amount it holds, which is limited by its size; GetBuffer and GetBitBuffer
 * report the limited one. A unit may also lie over its caller's buffer, and the first fill then
 * moves it to memory of its own.
 */
#include "polar/DataUnit.h"

#include "common/TestUtil.h"
#include "platform/base/File.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vector>

TEST(DataUnit, OverlongSetBytesIsCountedButNotStored)
{
    CDataUnit unit(20);
    std::vector<uint8_t> src(30);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<uint8_t>(i + 1);
    ASSERT_TRUE(unit.SetBytes(src.data(), 30, true));
    // All 30 bytes are counted, 240 bits, but just the first 20 are kept. The excess is what makes
    // the unit overfull and therefore not valid.
    EXPECT_EQ(unit.GetBytesFilled(), 30u);
    EXPECT_EQ(unit.GetBitsFilled(), 240u);
    EXPECT_TRUE(unit.IsOverfull());
    EXPECT_FALSE(unit.IsValid());
    uint8_t* buffer = nullptr;
    uint64_t n = 0;
    ASSERT_TRUE(unit.GetBuffer(buffer, n));
    EXPECT_EQ(n, 20u);
    EXPECT_EQ(0, std::memcmp(buffer, src.data(), 20));
    EXPECT_FALSE(unit.SetBytes(nullptr, 3, true));
}

TEST(DataUnit, AppendBitsIsLeastSignificantFirst)
{
    CDataUnit unit(4);
    const uint8_t ten[2] = {0xFF, 0x03};
    ASSERT_TRUE(unit.AppendBits(ten, 10, false));
    EXPECT_EQ(unit.GetBitsFilled(), 10u);
    // Bytes filled are rounded up: 10 bits occupy two bytes. The unit stays incomplete until its
    // 32 bits are there.
    EXPECT_EQ(unit.GetBytesFilled(), 2u);
    EXPECT_EQ(unit.GetData()[0], 0xFF);
    EXPECT_EQ(unit.GetData()[1] & 0x03, 0x03);
    EXPECT_TRUE(unit.IsIncomplete());

    // Three more bits 101 land at bits 10..12 of byte 1, after the two ones.
    const uint8_t three = 0x05;
    ASSERT_TRUE(unit.AppendBits(&three, 3, true));
    EXPECT_EQ(unit.GetBitsFilled(), 13u);
    // Bits 0 and 1 of the byte are the earlier ones and 101 goes into bits 2 to 4, giving 10111 or
    // 0x17.
    EXPECT_EQ(unit.GetData()[1] & 0x1F, 0x17);

    // Bits beyond the capacity are counted, never written past the buffer.
    const uint8_t many[8] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    ASSERT_TRUE(unit.AppendBits(many, 64, true));
    // 13 + 64 = 77 bits are counted, while GetBitBuffer stops at the 4 * 8 = 32 that fit.
    EXPECT_EQ(unit.GetBitsFilled(), 77u);
    uint8_t* b = nullptr;
    uint64_t bits = 0;
    unit.GetBitBuffer(b, bits);
    EXPECT_EQ(bits, 32u);
}

TEST(DataUnit, ShortReadKeepsWhatArrived)
{
    const std::string dir = testutil::MakeTempDir();
    const std::string path = dir + "/short.bin";
    testutil::WriteFileBytes(path, std::vector<uint8_t>(15, 0x5A));
    CDataUnit unit(20);
    plat::File f;
    ASSERT_TRUE(f.Open(path, plat::File::modeRead));
    EXPECT_FALSE(unit.ReadFromFile(f));
    EXPECT_EQ(unit.GetBytesFilled(), 15u);
    EXPECT_EQ(unit.GetData()[14], 0x5A);

    // The same unit is used again: the count is 15 and not 30, so a read from a handle starts
    // afresh and does not append.
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(unit.ReadFromHandle(fd));
    EXPECT_EQ(unit.GetBytesFilled(), 15u);
    ::close(fd);
    EXPECT_FALSE(unit.ReadFromHandle(-1));

    CDataUnit whole(15);
    plat::File g;
    ASSERT_TRUE(g.Open(path, plat::File::modeRead));
    EXPECT_TRUE(whole.ReadFromFile(g));
    EXPECT_FALSE(whole.AppendFromFile(g, true)) << "a full unit takes nothing more";
}

TEST(DataUnit, SwapBytesLeavesAnOddLastByte)
{
    const uint8_t src[5] = {1, 2, 3, 4, 5};
    CDataUnit unit(8, src, 5, true);
    // Pairs are exchanged up to the last full one, so 5 has no partner and stays. An empty unit
    // has nothing to swap and reports false.
    ASSERT_TRUE(unit.SwapBytes());
    const uint8_t expected[5] = {2, 1, 4, 3, 5};
    EXPECT_EQ(0, std::memcmp(unit.GetData(), expected, 5));
    CDataUnit empty(8);
    EXPECT_FALSE(empty.SwapBytes());
}

TEST(DataUnit, WrappedBufferIsNeverFreedOrResized)
{
    uint8_t buffer[6] = {9, 8, 7, 6, 5, 4};
    {
        // The fourth argument tells whether the unit owns the buffer. Here it does not, so Resize
        // must refuse, and the inner block ends the unit's life before the buffer is looked at
        // again.
        CDataUnit unit(6, buffer, 6, false, true);
        EXPECT_TRUE(unit.IsValid());
        EXPECT_FALSE(unit.Resize(12));
        EXPECT_FALSE(unit.OwnsBuffer());
        EXPECT_EQ(unit.GetData(), buffer);
    }
    EXPECT_EQ(buffer[0], 9);

    // Ownership passes to the unit with this block, so it has to come from malloc and the test
    // must not free it.
    auto* owned = static_cast<uint8_t*>(std::malloc(4));
    CDataUnit unit(4, owned, 4, true, true);
    EXPECT_TRUE(unit.Resize(8));
    EXPECT_EQ(unit.GetSize(), 8u);
}

// A fill of a unit over its caller's buffer goes to a buffer of the unit's own at
// the nominal size; the caller's bytes stay as they were and are never freed (a
// stack buffer: freeing it would abort the test).
TEST(DataUnit, FillsOfAWrappedBufferGoToTheUnitsOwnBuffer)
{
    const uint8_t two[2] = {1, 2};
    struct Case {
        const char* name;
        std::function<bool(CDataUnit&)> fill;
        uint64_t filled;
        std::vector<uint8_t> held;
    } cases[] = {
        {"SetBytes", [&](CDataUnit& u) { return u.SetBytes(two, 2, true); }, 2, {1, 2}},
        // The wrapped bytes come along, the appended ones follow them.
        {"AppendBytes", [&](CDataUnit& u) { return u.AppendBytes(two, 2, true); }, 6, {9, 8, 7, 6, 1, 2}},
        {"SetBytesFilled", [](CDataUnit& u) { return u.SetBytesFilled(3, true); }, 3, {9, 8, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t buffer[4] = {9, 8, 7, 6};
        {
            // The unit's nominal size is 8 although the wrapped buffer has just 4 bytes, which
            // leaves room for the 4 + 2 = 6 bytes of the append case.
            CDataUnit unit(8, buffer, 4, false, true);
            EXPECT_TRUE(c.fill(unit));
            EXPECT_TRUE(unit.OwnsBuffer());
            ASSERT_NE(unit.GetData(), nullptr);
            EXPECT_NE(unit.GetData(), buffer);
            EXPECT_EQ(unit.GetSize(), 8u);
            EXPECT_EQ(unit.GetBytesFilled(), c.filled);
            EXPECT_EQ(std::vector<uint8_t>(unit.GetData(), unit.GetData() + unit.GetHeldBytes()), c.held);
            // A second fill stays in the unit's own buffer.
            const uint8_t* own = unit.GetData();
            ASSERT_TRUE(unit.SetBytes(two, 1, true));
            EXPECT_EQ(unit.GetData(), own);
        }
        // By now the unit has been destroyed, so this also covers what its destructor does to the
        // caller's bytes.
        EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), (std::vector<uint8_t>{9, 8, 7, 6}));
    }
}

TEST(DataUnit, FillLimitsAndWriteOut)
{
    CDataUnit unit(10);
    // Too large a byte count returns false but still leaves the unit full at 10.
    EXPECT_FALSE(unit.SetBytesFilled(12, true));
    EXPECT_EQ(unit.GetBytesFilled(), 10u);
    // 33 bits need 5 bytes, as 4 hold just 32. Cutting to 3 bytes then brings the bit count down
    // to 24.
    EXPECT_TRUE(unit.SetBitsFilled(33, false));
    EXPECT_EQ(unit.GetBytesFilled(), 5u);
    EXPECT_TRUE(unit.TruncateBytes(3));
    EXPECT_EQ(unit.GetBitsFilled(), 24u);

    const std::string path = testutil::MakeTempDir() + "/out.bin";
    plat::File f;
    ASSERT_TRUE(f.Open(path, plat::File::modeCreate | plat::File::modeWrite));
    EXPECT_TRUE(unit.WriteToFile(f));
    // The file is closed before it is read back. It holds the 3 filled bytes, not the unit's full
    // size of 10.
    f.Close();
    EXPECT_EQ(testutil::ReadFileBytes(path).size(), 3u);
    unit.Reset();
    EXPECT_FALSE(unit.WriteToHandle(1));
    EXPECT_TRUE(unit.IsEmpty());
}
