/*
 * Checks the eight-byte time code: how day and millisecond are packed into words, how two codes
 * become a difference, a line number or a count of missing lines, and how a code turns into a
 * calendar time or an archive record. The frames used here hold nothing but a code, so the methods
 * of a frame can be checked against the same numbers as those of the bare code.
 */
#include "polar/HRPTTimeCode.h"

#include "platform/base/Archive.h"
#include "platform/base/Stream.h"
#include "platform/base/TimeFormat.h"
#include "polar/HRPTFrame.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

std::vector<uint8_t> Bytes(const CHRPTTimeCode& c)
{
    return std::vector<uint8_t>(c.GetBytes(), c.GetBytes() + 8);
}

// An unpacked frame holding only a time code.
std::unique_ptr<CHRPTFrame> MakeFrame(int day, int ms)
{
    auto frame = std::make_unique<CHRPTFrame>();
    std::vector<uint8_t> bytes(hrpt::kUnpackedFrameSize, 0);
    CHRPTTimeCode code(day, ms);
    std::memcpy(bytes.data() + hrpt::kTimeCodeOffset, code.GetBytes(), 8);
    frame->SetBytes(bytes.data(), bytes.size(), true);
    return frame;
}
// The frame lives only to the end of the full expression, so a reference kept from this macro
// would dangle.
#define FrameAt(d, m) (*MakeFrame(d, m))

} // namespace

TEST(HRPTTimeCode, WordsOfDayAndMillisecond)
{
    // Words are stored low byte first. The first is 0x00B4 = 180, the day 90 shifted up by one
    // bit.
    const uint8_t words[8] = {0xB4, 0x00, 0x80, 0x02, 0x00, 0x00, 0x00, 0x00};
    CHRPTTimeCode read(words, 8);
    EXPECT_TRUE(read.IsValid());
    EXPECT_EQ(read.GetDayOfYear(), 90);
    EXPECT_EQ(read.GetMillisecondOfDay(), 0);
    EXPECT_EQ(Bytes(CHRPTTimeCode(90, 0)), std::vector<uint8_t>(words, words + 8));

    CHRPTTimeCode last(1, 86399999);
    const uint8_t* b = last.GetBytes();
    // The millisecond is split into 7, 10 and 10 bits: 86399999 = 82 * 2^20 + 406 * 2^10 + 1023.
    // The first part shares its word with the fixed bits 0x280, which gives 0x280 + 82 = 0x2D2.
    EXPECT_EQ(b[2] | b[3] << 8, 0x2D2);
    EXPECT_EQ(b[4] | b[5] << 8, 0x196);
    EXPECT_EQ(b[6] | b[7] << 8, 0x3FF);
    EXPECT_EQ(last.GetMillisecondOfDay(), 86399999);

    CHRPTTimeCode zero, zero2;
    EXPECT_FALSE(zero.IsValid());
    EXPECT_TRUE(zero.IsAllZero());
    EXPECT_TRUE(zero == zero2);
    // An all-zero code is plausible although it is not valid, so the two checks cannot stand in
    // for each other.
    EXPECT_TRUE(zero.IsPlausible());
    EXPECT_FALSE(CHRPTTimeCode(367, 0).IsPlausible());

    const uint8_t shortSource[4] = {};
    EXPECT_FALSE(CHRPTTimeCode(shortSource, 4).IsValid());
}

TEST(HRPTTimeCode, LineNumbersOfDifferences)
{
    const CHRPTTimeCode ref(100, 1000);
    struct Case {
        int ms;
        int line;
    } cases[] = {{1000, -1},         {900, -1}, {1083, 0}, {1084, 1}, {1166, 1}, {1000 + 906583, 5439},
                 {1000 + 906584, -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(FrameAt(100, c.ms).GetLineNumber(&ref), c.line) << c.ms;
    }
    auto first = MakeFrame(100, 1000);
    EXPECT_EQ(FrameAt(100, 1500).GetLineNumberFrom(*first), 3);
    CHRPTFrame empty;
    EXPECT_EQ(FrameAt(100, 1500).GetLineNumberFrom(empty), -1);
    EXPECT_EQ(empty.GetTimeDifference(&ref), 0.0);
    EXPECT_EQ(FrameAt(100, 1500).GetTimeDifference(nullptr), 0.0);
}

TEST(HRPTTimeCode, YearEndAndGaps)
{
    const CHRPTTimeCode endOfYear(366, 86399900);
    const CHRPTTimeCode newYear(1, 66);
    EXPECT_DOUBLE_EQ(newYear.DifferenceMs(&endOfYear), 166.0);
    EXPECT_FALSE(newYear.IsNotConsecutiveTo(&endOfYear));

    // Day 364 is not the end of a year, so there is no difference: the codes count as not
    // consecutive, yet no lines are reported missing.
    const CHRPTTimeCode day364(364, 86399900);
    EXPECT_EQ(newYear.DifferenceMs(&day364), hrpt::kNoDifference);
    EXPECT_TRUE(newYear.IsNotConsecutiveTo(&day364));
    EXPECT_EQ(newYear.LinesMissingSince(&day364), 0);
    EXPECT_EQ(FrameAt(1, 66).GetLineNumber(&day364), -1);
    EXPECT_EQ(FrameAt(1, 66).GetLinesMissing(&day364), 0);

    // 250 ms is one and a half periods, which rounds to 2 and leaves 1 line missing; 500 ms is
    // three periods and leaves 2. A code that repeats or goes back leaves none.
    const CHRPTTimeCode base(10, 5000);
    for (auto [ms, missing] : {std::pair{166, 0}, {250, 1}, {500, 2}, {0, 0}, {-400, 0}})
        EXPECT_EQ(CHRPTTimeCode(10, 5000 + ms).LinesMissingSince(&base), missing) << ms;
    EXPECT_EQ(base.DifferenceMs(nullptr), 0.0);
    EXPECT_TRUE(FrameAt(10, 5167).IsNotConsecutiveFrom(FrameAt(10, 5000)) == false);
    EXPECT_TRUE(FrameAt(10, 5168).IsNotConsecutiveFrom(FrameAt(10, 5000)));
}

TEST(HRPTTimeCode, InstantsAndOrder)
{
    // 2024-03-15 09:30:12.345 is day 75 of a leap year.
    const CHRPTTimeCode c(75, ((9 * 60 + 30) * 60 + 12) * 1000 + 345);
    EXPECT_EQ(c.ToTime(2024), 1710495012);
    plat::SYSTEMTIME st;
    ASSERT_TRUE(c.ToSystemTime(2024, st));
    EXPECT_EQ(st.wMonth, 3);
    EXPECT_EQ(st.wDay, 15);
    EXPECT_EQ(st.wHour, 9);
    EXPECT_EQ(st.wMinute, 30);
    EXPECT_EQ(st.wSecond, 12);
    EXPECT_EQ(st.wMilliseconds, 345);
    // Day 366 exists only in a leap year.
    EXPECT_FALSE(CHRPTTimeCode(366, 0).ToSystemTime(2023, st));
    ASSERT_TRUE(CHRPTTimeCode(366, 0).ToSystemTime(2024, st));
    EXPECT_EQ(st.wMonth, 12);
    EXPECT_EQ(st.wDay, 31);
    EXPECT_FALSE(CHRPTTimeCode(1, 86400000).ToSystemTime(2024, st)) << "hour 24";
    EXPECT_LT(CHRPTTimeCode(10, 5), CHRPTTimeCode(10, 6));
    EXPECT_LT(CHRPTTimeCode(9, 80000000), CHRPTTimeCode(10, 6));
    EXPECT_GE(CHRPTTimeCode(10, 6), CHRPTTimeCode(10, 6));
    EXPECT_NE(CHRPTTimeCode(10, 6), CHRPTTimeCode(11, 6));
}

TEST(HRPTTimeCode, ArchiveRecordOfEightBytes)
{
    plat::MemoryStream s;
    {
        plat::Archive ar(s, plat::Archive::store);
        CHRPTTimeCode(90, 0).Serialize(ar);
        CHRPTTimeCode().Serialize(ar);
        ar.Close();
    }
    // Each record is three 32-bit numbers, low byte first, and the eight code bytes. The second
    // number is 1 for the valid code and 0 for the empty one; the third is the byte count.
    const std::vector<uint8_t> expected = {1, 0, 0, 0, 1, 0, 0, 0, 8, 0, 0, 0, 0xB4, 0, 0x80, 2, 0, 0, 0, 0,
                                           1, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0,    0, 0,    0, 0, 0, 0, 0};
    EXPECT_EQ(s.data(), expected);
    s.Seek(0, plat::Stream::begin);
    plat::Archive in(s, plat::Archive::load);
    // The second code starts out valid, so loading has to clear it.
    CHRPTTimeCode a, b(5, 5);
    a.Serialize(in);
    b.Serialize(in);
    EXPECT_TRUE(a.IsValid());
    EXPECT_EQ(a.GetDayOfYear(), 90);
    EXPECT_FALSE(b.IsValid());
    EXPECT_TRUE(b.IsAllZero());
}
