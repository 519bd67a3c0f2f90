/*
 * Checks text formatting of UTC times and the conversions between Unix seconds, FILETIME ticks and
 * calendar fields. A Unix time is first broken down into a tm, which FormatTime then turns into
 * text or, past its length limit, into no value. The reference strings cover plain specifiers and
 * the forms with a # flag.
 */
#include "platform/base/TimeFormat.h"

#include <gtest/gtest.h>

TEST(TimeFormat, WindowsRuntimeForms)
{
    // Tuesday 2024-03-05 07:08:09 UTC, day 65 of the year.
    const auto tm = plat::BreakDownUTC(1709622489);
    ASSERT_TRUE(tm);
    struct Case {
        const char* format;
        const char* expected;
    } cases[] = {
        {"%d/%m/%Y", "05/03/2024"},
        {"%#d/%#m/%Y", "5/3/2024"},
        {"%#H:%#M:%#S", "7:8:9"},
        {"%#j", "65"},
        {"%j", "065"},
        {"%#y", "24"},
        {"%#e", "5"},
        {"%#D", "3/5/24"},
        {"%#F", "2024-3-5"},
        {"%#T", "7:8:9"},
        {"%#R", "7:8"},
        {"%#r", "7:8:9 AM"},
        {"%#I", "7"},
        {"%c", "03/05/24 07:08:09"},
        {"%x", "03/05/24"},
        {"%X", "07:08:09"},
        {"%#x", "Tuesday, March 5, 2024"},
        {"%#c", "Tuesday, March 5, 2024, 07:08:09"},
        {"%#a %#B %#p", "Tue March AM"},
        {"100%% %#%", "100% %"},
        {"%A %b", "Tuesday Mar"},
        {"tail %", "tail %"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plat::FormatTime(c.format, *tm).value_or("<none>"), c.expected) << c.format;

    // Removing leading zeros keeps one digit, so an hour of 00 gives 0 and not an empty string.
    const auto midnight = plat::BreakDownUTC(1704067200); // 2024-01-01 00:00:00
    EXPECT_EQ(plat::FormatTime("%#H.%#M.%#S %#j", *midnight).value(), "0.0.0 1");

    EXPECT_EQ(plat::FormatTime("%Y", *tm, 4).value_or("<none>"), "2024");
    // The limit counts characters: four hold "2024", but "2024!" needs five.
    EXPECT_FALSE(plat::FormatTime("%Y!", *tm, 4));
}

TEST(TimeFormat, FileTimesAndBreakDown)
{
    // 1970-01-01 in 100 ns ticks since 1601.
    const plat::FILETIME epoch = plat::UnixToFileTime(0);
    EXPECT_EQ((uint64_t(epoch.dwHighDateTime) << 32) | epoch.dwLowDateTime, 116444736000000000ULL);
    int ms = 0;
    EXPECT_EQ(plat::FileTimeToUnix(plat::UnixToFileTime(1709622489, 321), &ms), 1709622489);
    EXPECT_EQ(ms, 321);
    // A zero FILETIME is the start of 1601: 116444736000000000 ticks / 10000000 = 11644473600
    // seconds before 1970.
    EXPECT_EQ(plat::FileTimeToUnix(plat::FILETIME{}), -11644473600LL);

    // One second before the epoch is 1969-12-31 23:59:59.
    const auto tm = plat::BreakDownUTC(-1);
    ASSERT_TRUE(tm);
    EXPECT_EQ(tm->tm_year + 1900, 1969);
    EXPECT_EQ(tm->tm_hour, 23);

    const plat::SYSTEMTIME now = plat::SystemTimeNow();
    EXPECT_GE(now.wYear, 2024);
    EXPECT_LT(now.wMilliseconds, 1000);
}
