/*
 * Checks the wording of times and dates, first with an explicit offset from UTC and then with the
 * offset of the zone set in TZ. The instants lie close to midnight where the date matters, so an
 * offset applied to the time but not to the date would be noticed.
 */
#include "core/DateTimeTexts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

struct TimeCase {
    // Seconds east of UTC, added to the instant before it is formatted: 09:30:12 with minus 5:30
    // reads 04:00:12.
    int64_t offset;
    bool prefix, zone;
    const char* expected;
};

TEST(DateTimeTexts, TimeOfDayWithOffsetsPrefixAndZone)
{
    const CTime t = MakeUTCTime(2024, 3, 15, 9, 30, 12);
    const TimeCase cases[] = {
        {0, false, false, "09:30:12"},
        {0, false, true, "09:30:12 (UTC)"},
        {3600, false, true, "10:30:12 (UTC+1:00)"},
        {-(5 * 3600 + 1800), true, true, "Time: 04:00:12 (UTC-5:30)"},
        {0, true, false, "Time: 09:30:12"},
    };
    for (const TimeCase& c : cases)
        EXPECT_EQ(FormatTimeOfDay(t, CTimeSpan(c.offset), c.prefix, c.zone), c.expected) << c.offset;
}

TEST(DateTimeTexts, DateNamesAndTheDayAfterMidnight)
{
    const CTime t = MakeUTCTime(2024, 3, 5, 23, 30, 0);
    EXPECT_EQ(FormatDate(t, 0, false, false), "Tuesday, March 5, 2024");
    EXPECT_EQ(FormatDate(t, 0, true, true), "Date: Tue, Mar 5, 2024");
    // An hour later it is already the next day.
    EXPECT_EQ(FormatDate(t, 3600, false, false), "Wednesday, March 6, 2024");
    EXPECT_EQ(FormatTimeOfDay(t, 3600, false, false), "00:30:00");
}

TEST(DateTimeTexts, LocalFormsFollowTheTimeZoneInForce)
{
    const char* old = std::getenv("TZ");
    // Copied because setenv may invalidate the pointer from getenv. Afterwards old is only tested
    // for null, to tell an unset variable from an empty one.
    const std::string saved = old ? old : "";
    setenv("TZ", "EST5", 1);
    tzset();
    const CTime t = MakeUTCTime(2024, 3, 6, 2, 0, 0);
    EXPECT_EQ(FormatTimeText(t, false, false, true), "21:00:00 (UTC-5:00)");
    EXPECT_EQ(FormatDateText(t, false, false, false), "Tuesday, March 5, 2024");
    // Only the third argument differs from the first call; it selects UTC over local time.
    EXPECT_EQ(FormatTimeText(t, false, true, true), "02:00:00 (UTC)");
    EXPECT_EQ(FormatDateText(t, true, false, true), "Wed, Mar 6, 2024");
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

} // namespace
