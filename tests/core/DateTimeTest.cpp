/*
 * Checks conversions between calendar fields, CTime and the Windows-style record, file and DOS
 * times against fixed values, Python's calendar module and POSIX zone rules. Expected instants are
 * mostly built with MakeUTCTime, which the first two tests compare with epoch seconds from
 * elsewhere, so an error in it would show up in later tests too. Tests that depend on local time
 * name a zone rule through ZoneGuard, since their results would otherwise vary with the machine.
 * Record supplies SYSTEMTIME values, valid or not. The clock test works in a forked child and
 * reports back through its exit status.
 */
#include "core/DateTime.h"

#include "common/TestUtil.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <random>
#include <sstream>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using testutil::ZoneGuard;

// The casts to 16 bits check nothing, so month 13 or hour 24 arrives unchanged and can be used to
// provoke range errors. wDayOfWeek is not set here, so a test that needs a weekday must get it
// from the code under test.
SYSTEMTIME Record(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    SYSTEMTIME st;
    st.wYear = static_cast<uint16_t>(y);
    st.wMonth = static_cast<uint16_t>(mo);
    st.wDay = static_cast<uint16_t>(d);
    st.wHour = static_cast<uint16_t>(h);
    st.wMinute = static_cast<uint16_t>(mi);
    st.wSecond = static_cast<uint16_t>(s);
    st.wMilliseconds = static_cast<uint16_t>(ms);
    return st;
}

} // namespace

TEST(DateTime, MakeUTCTimeReferenceValues)
{
    struct Case {
        int y, mo, d, h, mi, s;
        int64_t expected;
    } cases[] = {
        {1970, 1, 1, 0, 0, 0, 0},
        {1969, 12, 31, 23, 59, 59, -1},
        {2000, 3, 1, 0, 0, 0, 951868800},   // February 2000 has 29 days
        {1900, 3, 1, 0, 0, 0, -2203891200}, // February 1900 has 28
        {2100, 1, 1, 0, 0, 0, 4102444800},
        {2024, 1, 0, 0, 0, 0, 1703980800},  // day 0 is the last of the month before
        {2024, 1, 1, 24, 0, 0, 1704153600}, // hour 24 is the next day
        {2023, 13, 1, 0, 0, 0, 1701388800}, // month 13 counts only eleven months: 1 December
        {2023, 0, 1, 0, 0, 0, 1672531200},  // month 0 counts none
    };
    for (const auto& c : cases)
        EXPECT_EQ(MakeUTCTime(c.y, c.mo, c.d, c.h, c.mi, c.s).GetTime(), c.expected)
            << c.y << "-" << c.mo << "-" << c.d << " " << c.h;
}

// Both sides see the same dates in the same order: each date goes into the text file and its
// result into the vector, so the n-th line of Python's output belongs to the n-th element.
TEST(DateTime, MakeUTCTimeAgreesWithPythonTimegm)
{
    // A fixed seed repeats the same dates on every run with the same standard library, so a
    // reported line number can be reproduced.
    std::mt19937 rng(20240229);
    std::ostringstream dates;
    std::vector<int64_t> ours;
    for (int i = 0; i < 3000; ++i) {
        const int y = std::uniform_int_distribution<int>(1970, 2100)(rng);
        const int mo = std::uniform_int_distribution<int>(1, 12)(rng);
        // The upper bound follows the month and leap year, so 29 February can be drawn but 30
        // February cannot. The comparison therefore covers real dates only.
        const int d = std::uniform_int_distribution<int>(1, GetDaysInMonth(mo, y, true))(rng);
        const int h = std::uniform_int_distribution<int>(0, 23)(rng);
        const int mi = std::uniform_int_distribution<int>(0, 59)(rng);
        const int s = std::uniform_int_distribution<int>(0, 59)(rng);
        dates << y << ' ' << mo << ' ' << d << ' ' << h << ' ' << mi << ' ' << s << '\n';
        ours.push_back(MakeUTCTime(y, mo, d, h, mi, s).GetTime());
    }
    const std::string file = testutil::MakeTempDir("dates") + "/dates.txt";
    testutil::WriteFileText(file, dates.str());
    std::string out;
    // timegm reads the first six fields as UTC; the three appended zeros only fill the tuple up to
    // the nine fields of a struct_time.
    const int rc =
        testutil::RunPython("import calendar, sys\n"
                            "for line in open(sys.argv[1]):\n"
                            "    print(calendar.timegm(tuple(int(v) for v in line.split()) + (0, 0, 0)))\n",
                            {file}, &out);
    ASSERT_EQ(rc, 0) << out;
    std::istringstream lines(out);
    for (size_t i = 0; i < ours.size(); ++i) {
        int64_t theirs = 0;
        // Stops at the first missing or unreadable number, so output that is too short fails
        // instead of being compared with zeros.
        ASSERT_TRUE(lines >> theirs) << "line " << i;
        ASSERT_EQ(ours[i], theirs) << "line " << i;
    }
}

TEST(DateTime, LocalConstructionUsesTheZoneAndChecksFields)
{
    // POSIX offsets count westward, so CET-1 lies one hour east of UTC. Summer time adds another
    // hour from the last Sunday in March to the last Sunday in October: noon is 10:00 UTC in July
    // and 11:00 UTC in January.
    ZoneGuard zone("CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(MakeTime(2024, 7, 1, 12, 0, 0, -1, true), MakeUTCTime(2024, 7, 1, 10, 0, 0));
    EXPECT_EQ(MakeTime(2024, 1, 15, 12, 0, 0, -1, true), MakeUTCTime(2024, 1, 15, 11, 0, 0));
    // The last argument decides how an instant before 1970 is treated: with true it raises an
    // exception, with false it comes back as a negative count.
    EXPECT_THROW(MakeTime(1969, 12, 31, 12, 0, 0, -1, true), CTimeException);
    EXPECT_LT(MakeTime(1969, 12, 31, 12, 0, 0, -1, false).GetTime(), 0);
    // Each record has one field just outside its range, so every check is tried separately.
    for (auto bad : {Record(2024, 13, 1, 0, 0, 0), Record(2024, 1, 32, 0, 0, 0), Record(2024, 1, 1, 24, 0, 0),
                     Record(2024, 1, 1, 0, 60, 0), Record(2024, 1, 0, 0, 0, 0)}) {
        try {
            MakeTimeFromSystemTime(bad, -1, true);
            // Reached only when no exception was thrown; without this line a silently accepted
            // record would pass.
            ADD_FAILURE() << "no error for month " << bad.wMonth << " day " << bad.wDay;
        } catch (const CTimeException& e) {
            EXPECT_EQ(e.code(), CTimeException::fieldOutOfRange);
        }
    }
    // A year this early gives the zero time, not an exception, even with checking as strict as in
    // the loop above.
    EXPECT_EQ(MakeTimeFromSystemTime(Record(1899, 1, 1, 0, 0, 0), -1, true).GetTime(), 0);
    // With false the fields are taken as UTC despite the zone set above. The 999 milliseconds are
    // cut off, not rounded up to second 9.
    EXPECT_EQ(MakeTimeFromSystemTime(Record(2024, 2, 29, 6, 7, 8, 999), -1, false),
              MakeUTCTime(2024, 2, 29, 6, 7, 8));
}

TEST(DateTime, FileAndDosTimes)
{
    ZoneGuard zone("CET-1CEST,M3.5.0,M10.5.0/3");
    const CTime t = MakeUTCTime(2024, 7, 1, 10, 20, 30);
    const FILETIME ft = plat::UnixToFileTime(t.GetTime(), 250);
    // A FILETIME already counts in UTC, so the local flag makes no difference here, and the 250
    // milliseconds are dropped in both calls.
    EXPECT_EQ(MakeTimeFromFileTime(ft, -1, false), t);
    EXPECT_EQ(MakeTimeFromFileTime(ft, -1, true), t);
    FILETIME huge;
    // Setting the top bit of the 64-bit count puts it beyond the signed range, which has to be
    // reported and not wrapped to a negative time.
    huge.dwHighDateTime = 0x80000000u;
    EXPECT_THROW(MakeTimeFromFileTime(huge, -1, false), CTimeException);

    // 2024-07-01 10:20:30: year 44 since 1980, seconds stored halved.
    const uint16_t date = static_cast<uint16_t>((44 << 9) | (7 << 5) | 1);
    // Hours start at bit 11, minutes at bit 5, and 15 stands for 30 seconds. Odd seconds cannot be
    // stored, so the instant compared must have an even number.
    const uint16_t time = static_cast<uint16_t>((10 << 11) | (20 << 5) | 15);
    EXPECT_EQ(MakeTimeFromDosDateTime(date, time, -1, false), t);
    // Read as local summer time, 10:20:30 is two hours ahead of UTC, hence 08:20:30.
    EXPECT_EQ(MakeTimeFromDosDateTime(date, time, -1, true), MakeUTCTime(2024, 7, 1, 8, 20, 30));
    // Only the year bits are set, leaving month 0 and day 0. Read as UTC this is refused, whereas
    // the local reading below carries month 0 over.
    EXPECT_THROW(MakeTimeFromDosDateTime(static_cast<uint16_t>(44 << 9), time, -1, false), CTimeException);
    // Local fields past their ranges carry over, as mktime takes them: month 0 is December of
    // the year before, hour 25 the next day.
    EXPECT_EQ(MakeTimeFromDosDateTime(static_cast<uint16_t>((44 << 9) | 1), time, -1, true),
              MakeUTCTime(2023, 12, 1, 9, 20, 30));
    // 25:20:30 on 1 July is 01:20:30 on 2 July in local time; taking off two hours of summer time
    // leads back to 23:20:30 UTC on 1 July.
    EXPECT_EQ(MakeTimeFromDosDateTime(date, static_cast<uint16_t>((25 << 11) | (20 << 5) | 15), -1, true),
              MakeUTCTime(2024, 7, 1, 23, 20, 30));
}

// The local getters apply the offset in force at the moment of the call to any instant, not the
// offset that was valid at that instant. Replacing them with plain localtime calls would change
// the results expected here.
TEST(DateTime, LocalFieldsUseTheOffsetInForceNow)
{
    // A zone whose summer time lasts only the three days around today, so that
    // an instant half a year away lies in winter while summer time is in force.
    const std::time_t now = std::time(nullptr);
    std::tm today{};
    gmtime_r(&now, &today);
    // tm_yday counts from 0 but the Jn form of a zone rule counts from 1.
    int yday = today.tm_yday + 1;
    // tm_year counts from 1900, itself divisible by 4, so the remainder can be taken directly. In
    // a leap year 1 March is day 61 and becomes J60.
    if (today.tm_year % 4 == 0 && yday > 59)
        --yday; // Jn counts no 29 February
    // Jn accepts 1 to 365 only, so the window is cut short at either end of the year: on 1 January
    // it runs from J1 to J2.
    const int from = std::max(1, yday - 1), to = std::min(365, yday + 1);
    ZoneGuard zone("WIN-1SUM,J" + std::to_string(from) + "/0,J" + std::to_string(to) + "/23");
    // Makes sure that summer time really is in force, one hour for the zone plus one for summer.
    // Otherwise the checks below would prove nothing.
    ASSERT_EQ(GetTimeZoneBias().GetTotalSeconds(), 7200);

    const CTime winter = CTime(now) - CTimeSpan(180, 0, 0, 0);
    // The zone's own rule would give one hour for this winter instant; two are expected because of
    // today's offset.
    EXPECT_EQ(GetLocalHour(winter), (GetUTCHour(winter) + 2) % 24);
    // Two hours on, this is 01:30:15 on 1 January 2024, so year, month, day and weekday all change
    // between the UTC and the local reading.
    const CTime t = MakeUTCTime(2023, 12, 31, 23, 30, 15);
    EXPECT_EQ(GetLocalYear(t), 2024);
    EXPECT_EQ(GetLocalMonth(t), 1);
    EXPECT_EQ(GetLocalDay(t), 1);
    EXPECT_EQ(GetLocalHour(t), 1);
    EXPECT_EQ(GetLocalMinute(t), 30);
    EXPECT_EQ(GetLocalSecond(t), 15);
    EXPECT_EQ(GetLocalDayOfWeek(t), 2); // Monday
    EXPECT_EQ(GetUTCDayOfWeek(t), 1);   // Sunday
    EXPECT_EQ(GetDayOfYear(t, false), 365);
    EXPECT_EQ(GetDayOfYear(t, true), 1);
    EXPECT_EQ(GetMinutesOfDay(t, true), 90);
    EXPECT_EQ(GetMillisecondsOfDay(t, false), (23 * 3600 + 30 * 60 + 15) * 1000);
    // The # flag removes the leading zero, giving 1 where plain %d would give 01.
    EXPECT_EQ(FormatLocalTime(t, "%#d/%#m/%Y %H:%M"), "1/1/2024 01:30");
}

TEST(DateTime, FormatLocalTimeLimits)
{
    ZoneGuard zone("UTC0");
    const CTime t = MakeUTCTime(2024, 3, 5, 7, 8, 9);
    EXPECT_EQ(FormatLocalTime(t, nullptr), "");
    EXPECT_EQ(FormatLocalTime(t, "%Y-%m-%d %#H:%M"), "2024-03-05 7:08");
    EXPECT_EQ(FormatLocalTime(t, std::string(127, 'x').c_str()), std::string(127, 'x'));
    // A result of 127 characters is the longest returned. One more gives an empty string, not a
    // shortened text.
    EXPECT_EQ(FormatLocalTime(t, std::string(128, 'x').c_str()), "");
}

TEST(DateTime, BreakingDownAndSystemTimes)
{
    const CTime t = MakeUTCTime(2024, 2, 29, 13, 14, 15);
    EXPECT_EQ(GetUTCYear(t), 2024);
    EXPECT_EQ(GetUTCMonth(t), 2);
    EXPECT_EQ(GetUTCDay(t), 29);
    EXPECT_EQ(GetUTCHour(t), 13);
    EXPECT_EQ(GetUTCMinute(t), 14);
    EXPECT_EQ(GetUTCSecond(t), 15);
    EXPECT_EQ(GetUTCDayOfWeek(t), 5); // Thursday
    SYSTEMTIME st;
    // A leftover value, to show that the call overwrites the milliseconds: a CTime holds whole
    // seconds, so they must become 0.
    st.wMilliseconds = 77;
    ASSERT_TRUE(GetUTCSystemTime(t, &st));
    // The record counts weekdays from Sunday as 0, GetUTCDayOfWeek from Sunday as 1, so the same
    // Thursday is 4 here and 5 above.
    EXPECT_EQ(st.wDayOfWeek, 4);
    EXPECT_EQ(st.wMilliseconds, 0);
    EXPECT_FALSE(GetUTCSystemTime(t, nullptr));
    EXPECT_EQ(GetDayOfYear(st), 60);
    EXPECT_EQ(GetDayOfYear(t, false), 60);
    // Before 1970 the fields are still those of the proleptic calendar.
    EXPECT_EQ(GetUTCYear(CTime(-1)), 1969);
}

TEST(DateTime, CalendarArithmetic)
{
    EXPECT_TRUE(IsLeapYear(2000));
    EXPECT_TRUE(IsLeapYear(2024));
    EXPECT_FALSE(IsLeapYear(1900));
    EXPECT_FALSE(IsLeapYear(2023));
    EXPECT_EQ(GetDaysInMonth(2, 2024, true), 29);
    // The third argument decides whether leap years count; with false February has 28 days in any
    // year. A month outside 1 to 12 gives 0.
    EXPECT_EQ(GetDaysInMonth(2, 2024, false), 28);
    EXPECT_EQ(GetDaysInMonth(13, 2024, true), 0);
    EXPECT_EQ(GetDaysInMonth(0, 2024, true), 0);
    EXPECT_EQ(GetDaysInMonth(4, 2023, true), 30);
    // The arguments run day, month, year, the reverse of MakeUTCTime.
    EXPECT_EQ(GetDayOfYear(31, 12, 2024), 366);

    // Day 60 is 31 + 29 in 2024, so 29 February, but one past 31 + 28 in 2023, so 1 March. A day
    // beyond the year's end fails and still writes month 13 and day 0.
    struct Case {
        int dayOfYear, year;
        bool ok;
        int month, day;
    } cases[] = {
        {60, 2024, true, 2, 29},   {60, 2023, true, 3, 1},    {1, 2023, true, 1, 1},
        {365, 2023, true, 12, 31}, {366, 2024, true, 12, 31}, {366, 2023, false, 13, 0},
        {0, 2023, false, 0, 0},
    };
    for (const auto& c : cases) {
        int month = 0, day = 0;
        EXPECT_EQ(GetMonthAndDay(c.dayOfYear, c.year, &month, &day), c.ok) << c.dayOfYear << " " << c.year;
        // For day 0 only the failed return is checked; what the outputs hold then is left open.
        if (c.dayOfYear > 0) {
            EXPECT_EQ(month, c.month);
            EXPECT_EQ(day, c.day);
        }
    }
    int month = 0;
    EXPECT_FALSE(GetMonthAndDay(5, 2023, &month, nullptr));
}

TEST(DateTime, SystemTimeRecords)
{
    const SYSTEMTIME a = Record(2024, 3, 1, 12, 30, 45, 500);
    // 12:30:45 is 45045 seconds, times 1000 plus 500. The date plays no part, and a null record
    // counts as 0.
    EXPECT_EQ(GetMillisecondsOfDaySystemTime(&a), 45045500);
    EXPECT_EQ(GetMinutesOfDaySystemTime(&a), 750);
    EXPECT_EQ(GetMillisecondsOfDaySystemTime(nullptr), 0);
    EXPECT_EQ(GetMinutesOfDaySystemTime(nullptr), 0);

    SYSTEMTIME b = a;
    // 3723004 is 3600000 + 2 * 60000 + 3 * 1000 + 4, hence 01:02:03.004.
    ASSERT_TRUE(MillisecondsToSystemTime(3723004, &b));
    EXPECT_EQ(b.wHour, 1);
    EXPECT_EQ(b.wMinute, 2);
    EXPECT_EQ(b.wSecond, 3);
    EXPECT_EQ(b.wMilliseconds, 4);
    EXPECT_EQ(b.wDay, 1); // the date stays
    // A full day is already out of range, since the date is never advanced to absorb it.
    EXPECT_FALSE(MillisecondsToSystemTime(86400000, &b));
    EXPECT_FALSE(MillisecondsToSystemTime(0, nullptr));

    const SYSTEMTIME later = Record(2024, 3, 1, 12, 30, 45, 501);
    // The fields must be compared from the year downwards: this record has smaller month and time
    // fields yet is later, while the next has a larger time of day yet is earlier.
    const SYSTEMTIME nextYear = Record(2025, 1, 1, 0, 0, 0);
    const SYSTEMTIME earlierDay = Record(2024, 2, 29, 23, 59, 59, 999);
    EXPECT_TRUE(IsSystemTimeLater(&later, &a));
    EXPECT_FALSE(IsSystemTimeLater(&a, &later));
    EXPECT_FALSE(IsSystemTimeLater(&a, &a));
    EXPECT_TRUE(IsSystemTimeLater(&nextYear, &a));
    EXPECT_TRUE(IsSystemTimeLater(&a, &earlierDay));
    EXPECT_FALSE(IsSystemTimeLater(&a, nullptr));
}

TEST(DateTime, JulianDaysAndElementEpochs)
{
    int y, mo, d, h, mi, s, ms;
    // Julian days begin at noon, so a whole number means 12:00. Modified Julian days begin at
    // midnight, so the whole number further down means 00:00.
    JulianDayToDate(2451545.0, &y, &mo, &d, &h, &mi, &s, &ms);
    EXPECT_EQ(std::vector<int>({y, mo, d, h, mi, s, ms}), std::vector<int>({2000, 1, 1, 12, 0, 0, 0}));
    ModifiedJulianDayToDate(51544.0, &y, &mo, &d, &h, &mi, &s, &ms);
    EXPECT_EQ(std::vector<int>({y, mo, d, h, mi, s, ms}), std::vector<int>({2000, 1, 1, 0, 0, 0, 0}));
    ModifiedJulianDayToDate(60369.75, &y, &mo, &d, &h);
    EXPECT_EQ(std::vector<int>({y, mo, d, h}), std::vector<int>({2024, 2, 29, 18}));
    JulianDayToDate(2451545.0); // every output is optional

    // An epoch is a two-digit year followed by the day of the year with its fraction. 56032.25 is
    // day 32 of 2056, 1 February, at 06:00. Years from 57 up belong to the 1900s, lower ones to
    // the 2000s.
    struct Case {
        double epoch;
        int y, mo, d, h, mi, s, ms;
    } cases[] = {
        {56001.5, 2056, 1, 1, 12, 0, 0, 0},   {56032.25, 2056, 2, 1, 6, 0, 0, 0},
        {57001.0, 1957, 1, 1, 0, 0, 0, 0},    {24060.75, 2024, 2, 29, 18, 0, 0, 0},
        {99365.5, 1999, 12, 31, 12, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SYSTEMTIME st;
        // A weekday that cannot occur, used as a marker: the conversion must leave this field to
        // the caller.
        st.wDayOfWeek = 9;
        ASSERT_TRUE(TLEEpochToSystemTime(c.epoch, &st));
        EXPECT_EQ(std::vector<int>(
                      {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds}),
                  std::vector<int>({c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms}))
            << c.epoch;
        EXPECT_EQ(st.wDayOfWeek, 9);
    }
    EXPECT_FALSE(TLEEpochToSystemTime(24001.0, nullptr));
}

TEST(DateTime, SunEarthDistanceAndOffsets)
{
    // The factor is smallest near day 3, when the Earth is closest to the Sun, and largest about
    // half a year later.
    EXPECT_NEAR(GetSunEarthDistanceFactor(3), 0.9833, 1e-12);
    EXPECT_NEAR(GetSunEarthDistanceFactor(185), 1.0167, 1e-4);
    EXPECT_DOUBLE_EQ(GetSunEarthDistanceFactor(MakeUTCTime(2024, 1, 3, 12, 0, 0)),
                     GetSunEarthDistanceFactor(3));

    // A null or empty format selects the default text, where zero is a bare UTC. With -1800 the
    // hour is 0, so the sign has to come from the whole offset and not from the hour.
    struct Case {
        int64_t seconds;
        const char* format;
        const char* expected;
    } cases[] = {
        {0, nullptr, "UTC"},           {0, "", "UTC"},
        {0, "%c%02d%02d", "+0000"},    {3600, nullptr, "UTC+1:00"},
        {-19800, nullptr, "UTC-5:30"}, {5 * 3600 + 45 * 60, nullptr, "UTC+5:45"},
        {-1800, nullptr, "UTC-0:30"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatUTCOffset(CTimeSpan(c.seconds), c.format), c.expected) << c.seconds;

    EXPECT_EQ(MinutesToTimeSpan(-90).GetTotalSeconds(), -5400);
    // Offsets are minutes east of UTC: going to UTC subtracts 60 * 60 seconds, and going to local
    // time with -60 subtracts the same amount.
    EXPECT_EQ(LocalToUTC(CTime(10000), 60).GetTime(), 6400);
    EXPECT_EQ(UTCToLocal(CTime(10000), -60).GetTime(), 6400);
}

TEST(DateTime, ClockReferenceAdvancesByElapsedTime)
{
    // Reference at 23:59:59.000, now 00:00:01.000: two seconds have passed.
    SYSTEMTIME t = Record(2024, 2, 28, 12, 0, 0, 0);
    // The time of day alone would give a negative difference here, so the dates of reference and
    // now must enter the calculation.
    datetime_detail::AdvanceByElapsed(t, Record(2024, 2, 28, 23, 59, 59, 0), Record(2024, 2, 29, 0, 0, 1, 0));
    EXPECT_EQ(GetMillisecondsOfDaySystemTime(&t), 12 * 3600000 + 2000);
    EXPECT_EQ(t.wDay, 28);

    // The same two seconds carry a time just before midnight into the next
    // day, across the leap day and the end of the year.
    SYSTEMTIME late = Record(2024, 2, 28, 23, 59, 59, 500);
    datetime_detail::AdvanceByElapsed(late, Record(2024, 1, 1, 23, 59, 59, 0),
                                      Record(2024, 1, 2, 0, 0, 1, 0));
    // The weekday 4 is worked out anew for Thursday, 29 February; the 500 milliseconds survive the
    // carry.
    EXPECT_EQ(std::vector<int>({late.wYear, late.wMonth, late.wDay, late.wHour, late.wMinute, late.wSecond,
                                late.wMilliseconds, late.wDayOfWeek}),
              std::vector<int>({2024, 2, 29, 0, 0, 1, 500, 4}));
    SYSTEMTIME newYear = Record(2024, 12, 31, 23, 59, 59, 0);
    datetime_detail::AdvanceByElapsed(newYear, Record(2024, 1, 1, 10, 0, 0, 0),
                                      Record(2024, 1, 1, 10, 0, 1, 0));
    EXPECT_EQ(std::vector<int>({newYear.wYear, newYear.wMonth, newYear.wDay, newYear.wHour}),
              std::vector<int>({2025, 1, 1, 0}));
}

TEST(DateTime, SettingTheClockWithoutPrivilegeIsRefused)
{
    EXPECT_FALSE(SetSystemClock(nullptr));
    // The refusal is tried in a child that has given up every capability, so
    // that the clock of the machine can never move, whoever runs the test.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Process 0 means the caller itself. Version 3 of the interface spreads the capability
        // bits over two data elements, hence the array of two; zeroed, they clear the effective,
        // permitted and inheritable sets.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] = {};
        // The child leaves through _exit so that it does not run the exit handlers or flush the
        // buffers copied from the parent. The status tells the parent which step failed, and 77
        // means that the test could not be set up.
        if (syscall(SYS_capset, &header, data) != 0)
            _exit(77);
        if (datetime_detail::MaySetClock())
            _exit(1);
        SYSTEMTIME t = Record(2001, 1, 1, 0, 0, 0);
        const SYSTEMTIME reference = Record(2001, 1, 1, 0, 0, 0);
        if (SetSystemClock(&t, &reference))
            _exit(2);
        if (GetMillisecondsOfDaySystemTime(&t) != 0)
            _exit(3); // the record is left alone when the clock may not be set
        if (SetSystemClockFromTime(MakeUTCTime(2001, 1, 1, 0, 0, 0), false, 60))
            _exit(4);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child killed by a signal has no exit status to read, so this must hold before WEXITSTATUS
    // is used.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "capabilities cannot be dropped here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
