/*
 * Time stamps are checked as raw bytes, as coarse and fine counts, in comparisons and as archive
 * records. Validity is kept apart from the bytes, so a stamp can have a buffer of the right size
 * and still be invalid. Store and Load pass a stamp through a memory stream, which lets the tests
 * alter single bytes of a record between the two.
 */
#include "core/TimeStamp.h"

#include "platform/base/Archive.h"
#include "platform/base/Stream.h"

#include <gtest/gtest.h>

using plat::Archive;
using plat::MemoryStream;

namespace {

// A stamp without a buffer gives a null pointer, which becomes an empty vector here.
std::vector<uint8_t> Bytes(const CTimeStamp& stamp)
{
    int size = 0;
    const uint8_t* p = stamp.GetBytes(&size);
    return p ? std::vector<uint8_t>(p, p + size) : std::vector<uint8_t>();
}

std::vector<uint8_t> Store(CTimeStamp& stamp)
{
    MemoryStream s;
    Archive ar(s, Archive::store);
    stamp.Serialize(ar);
    ar.Close();
    return s.data();
}

// The record is taken by value, so the caller can load the same one again; an archive error passes
// through to the caller.
void Load(CTimeStamp& stamp, std::vector<uint8_t> record)
{
    MemoryStream s(std::move(record));
    Archive ar(s, Archive::load);
    stamp.Serialize(ar);
}

} // namespace

TEST(TimeStamp, SBTBytesAndCounts)
{
    const CSBT sbt(1193046, 43981);
    EXPECT_TRUE(sbt.IsValid());
    // 1193046 is 0x123456 and 43981 is 0xABCD. Behind a zero byte the coarse count takes three
    // bytes and the fine count two, high byte first.
    EXPECT_EQ(Bytes(sbt), std::vector<uint8_t>({0x00, 0x12, 0x34, 0x56, 0xAB, 0xCD}));
    EXPECT_EQ(sbt.GetCoarse(), 1193046);
    EXPECT_EQ(sbt.GetFine(), 43981);

    const CSBT wide(0x7F123456, 0x1ABCD); // counts wider than their fields lose their top bits
    EXPECT_EQ(wide.GetCoarse(), 0x123456);
    EXPECT_EQ(wide.GetFine(), 0xABCD);

    const CSBT empty;
    EXPECT_FALSE(empty.IsValid());
    EXPECT_EQ(Bytes(empty), std::vector<uint8_t>(6, 0));

    // The first byte is ignored when read.
    const uint8_t raw[] = {0xFF, 0x00, 0x00, 0x02, 0x00, 0x03, 0x99};
    const CSBT fromBytes(raw, sizeof raw);
    EXPECT_TRUE(fromBytes.IsValid());
    EXPECT_EQ(fromBytes.GetCoarse(), 2);
    EXPECT_EQ(fromBytes.GetFine(), 3);
    EXPECT_FALSE(CSBT(raw, 5).IsValid());
}

// The coarse count decides and the fine count breaks ties: 0 with the largest fine count, 65535,
// is still less than 1 with 0. The other operators are derived from the two expected columns.
TEST(TimeStamp, SBTOrder)
{
    struct Case {
        int c1, f1, c2, f2;
        bool less, equal;
    } cases[] = {
        {5, 1, 4, 9, false, false},
        {4, 9, 4, 10, true, false},
        {4, 9, 4, 9, false, true},
        {0, 65535, 1, 0, true, false},
    };
    for (const auto& c : cases) {
        const CSBT a(c.c1, c.f1), b(c.c2, c.f2);
        EXPECT_EQ(a < b, c.less);
        EXPECT_EQ(a == b, c.equal);
        EXPECT_EQ(a != b, !c.equal);
        EXPECT_EQ(a > b, !c.less && !c.equal);
        EXPECT_EQ(a <= b, c.less || c.equal);
        EXPECT_EQ(a >= b, !c.less);
    }
}

TEST(TimeStamp, SetBytesAndCopies)
{
    CSBT sbt(7, 8);
    const uint8_t five[] = {1, 2, 3, 4, 5};
    EXPECT_FALSE(sbt.SetBytes(five, sizeof five));
    EXPECT_FALSE(sbt.SetBytes(nullptr, 6));
    EXPECT_EQ(sbt.GetCoarse(), 7); // unchanged
    EXPECT_TRUE(sbt.IsValid());

    CTimeStamp copy(sbt);
    EXPECT_TRUE(copy.IsValid());
    EXPECT_EQ(Bytes(copy), Bytes(sbt));

    // The braces matter: with CSBT() this line would declare a function instead of a stamp.
    CTimeStamp invalidCopy(CSBT{});
    EXPECT_FALSE(invalidCopy.IsValid());
    EXPECT_EQ(invalidCopy.GetSize(), 6);

    sbt.Clear();
    EXPECT_FALSE(sbt.IsValid());
    EXPECT_EQ(Bytes(sbt), std::vector<uint8_t>(6, 0));
}

TEST(TimeStamp, ArchiveRecords)
{
    CSBT sbt(1193046, 43981);
    const std::vector<uint8_t> record = Store(sbt);
    // Three little-endian 32-bit numbers come before the bytes; the second is the validity flag
    // and the third the byte count. Index 4, cleared further down, is the low byte of that flag.
    EXPECT_EQ(record,
              std::vector<uint8_t>({1, 0, 0, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0x00, 0x12, 0x34, 0x56, 0xAB, 0xCD}));

    CSBT loaded;
    Load(loaded, record);
    EXPECT_TRUE(loaded.IsValid());
    EXPECT_TRUE(loaded == sbt);

    // A record of another size is skipped: the flag is taken, the bytes are not.
    const uint8_t eight[] = {9, 9, 9, 9, 9, 9, 9, 9};
    CTimeStamp stamp8(8, eight, 8);
    std::vector<uint8_t> invalidRecord = record;
    invalidRecord[4] = 0;
    Load(stamp8, invalidRecord);
    EXPECT_FALSE(stamp8.IsValid());
    Load(stamp8, record);
    EXPECT_TRUE(stamp8.IsValid());
    EXPECT_EQ(Bytes(stamp8), std::vector<uint8_t>(8, 9));

    // A stamp without a buffer stores a count of 0 and no bytes.
    CTimeStamp none(0);
    EXPECT_EQ(Store(none), std::vector<uint8_t>({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    // A short record raises the archive's error.
    std::vector<uint8_t> shortRecord(record.begin(), record.end() - 2);
    CSBT partial;
    EXPECT_THROW(Load(partial, shortRecord), plat::ArchiveException);
}

TEST(TimeStamp, AllocatingNoBytesSucceedsAndLeavesAnInvalidStamp)
{
    CTimeStamp stamp(4);
    const uint8_t bytes[4] = {1, 2, 3, 4};
    stamp.SetBytes(bytes, 4);
    ASSERT_TRUE(stamp.IsValid());
    // Allocating zero bytes drops the old buffer and its validity; a negative size is refused.
    EXPECT_TRUE(stamp.Allocate(0));
    EXPECT_EQ(stamp.GetSize(), 0);
    EXPECT_FALSE(stamp.IsValid());
    EXPECT_FALSE(stamp.Allocate(-1));
    EXPECT_EQ(stamp.GetSize(), 0);
}
