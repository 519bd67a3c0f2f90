/*
 * Feeds a line checker the time bytes of successive frames and checks what it makes of them: the
 * clock time, whether a frame follows the one before, and the counts and times worked out from two
 * such lines. The first test runs one checker through a sequence, so each result depends on the
 * frames taken before it. The second checks the time difference alone, across a change of year.
 */
#include "polar/HRPTLineChecker.h"

#include "polar/HRPTTimeCode.h"

#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

// The time bytes of a frame: from its last sync word on, with the time code at bytes 6-13.
std::vector<uint8_t> TimeBytes(int day, int ms)
{
    // The time code ends at byte 13, so 14 bytes are just enough and a size of 13 cuts it short.
    std::vector<uint8_t> b(14, 0);
    CHRPTTimeCode code(day, ms);
    std::memcpy(b.data() + 6, code.GetBytes(), 8);
    return b;
}

} // namespace

TEST(HRPTLineChecker, ConsecutiveFramesAndGaps)
{
    CHRPTLineChecker checker;
    EXPECT_EQ(checker.GetPrevious().frameNumber, -9999);
    EXPECT_FALSE(checker.TakeFrame(1, TimeBytes(75, 0).data(), 13));

    auto t0 = TimeBytes(75, 34212000);
    ASSERT_TRUE(checker.TakeFrame(100, t0.data(), t0.size()));
    EXPECT_FALSE(checker.GetCurrent().consecutive);
    EXPECT_EQ(checker.GetCurrent().hour, 9);
    EXPECT_EQ(checker.GetCurrent().minute, 30);
    EXPECT_EQ(checker.GetCurrent().second, 12);
    const CHRPTLineChecker::Line first = checker.GetPrevious();

    auto t1 = TimeBytes(75, 34212167);
    ASSERT_TRUE(checker.TakeFrame(101, t1.data(), t1.size()));
    EXPECT_TRUE(checker.GetCurrent().consecutive);
    CHRPTLineChecker::Line firstChecked = first;
    // The first frame has no predecessor, so its flag is set by hand: LinesBetween gives 0 unless
    // both lines carry it.
    firstChecked.consecutive = true;

    // Frame 102 missing: 103 is neither the next number nor one period on.
    auto t3 = TimeBytes(75, 34212500);
    ASSERT_TRUE(checker.TakeFrame(103, t3.data(), t3.size()));
    EXPECT_FALSE(checker.GetCurrent().consecutive);
    auto t4 = TimeBytes(75, 34212667);
    ASSERT_TRUE(checker.TakeFrame(104, t4.data(), t4.size()));
    EXPECT_TRUE(checker.GetCurrent().consecutive);
    EXPECT_EQ(CHRPTLineChecker::LinesBetween(firstChecked, checker.GetCurrent()), 4);
    EXPECT_EQ(CHRPTLineChecker::LinesBetween(first, checker.GetCurrent()), 0) << "needs both checked";

    const auto later = CHRPTLineChecker::TimeOfFrame(110, checker.GetCurrent());
    // Six frames on, at six lines a second, is 1000 ms.
    EXPECT_EQ(later.millisecondOfDay, 34212667 + 1000);
    EXPECT_TRUE(later.consecutive);
    EXPECT_EQ(CHRPTLineChecker::TimeOfFrame(104, checker.GetCurrent()).millisecondOfDay, 34212667);
}

TEST(HRPTLineChecker, DayBoundaries)
{
    CHRPTLineChecker::Line a, b;
    a.dayOfYear = 366;
    a.millisecondOfDay = 86399900;
    b.dayOfYear = 1;
    b.millisecondOfDay = 66;
    // 100 ms up to midnight and 66 ms after it.
    EXPECT_EQ(CHRPTLineChecker::Difference(a, b), 166);
    a.dayOfYear = 364;
    EXPECT_EQ(CHRPTLineChecker::Difference(a, b), INT_MAX);
}
