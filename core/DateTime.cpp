/*
 * Converts between second counts since 1970 and calendar fields, does calendar arithmetic on plain
 * records, and sets the computer's clock. UTC instants are built by pure day counting here, while
 * local ones go through the platform's conversion and throw when it fails. Reading an instant runs
 * the other way through one helper, which shifts the count for local time and then breaks it down
 * as UTC. The clock setters sit on top: they reduce their input to a UTC record, optionally
 * advance it by elapsed time, and pass whole seconds and milliseconds on separately.
 */
#include "core/DateTime.h"

#include "platform/base/Format.h"

#include <cmath>
#include <fstream>
#include <optional>
#include <sstream>

namespace {

// The first index is 1 for leap years, the second the month less one.
constexpr int kMonthDays[2][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};

// Rounds towards minus infinity where C++ division rounds towards zero: -1 / 4 gives 0 with
// remainder -1, so q drops to -1. Leap-day counts for years before 1 rely on this.
int64_t FloorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Leap days from year 1 up to and including year y (proleptic Gregorian).
int64_t LeapDaysThrough(int64_t y)
{
    return FloorDiv(y, 4) - FloorDiv(y, 100) + FloorDiv(y, 400);
}

// The C library's construction of an instant from local wall-clock fields,
// with the range checks that callers rely on to reject bad records.
CTime LocalConstruction(int year, int month, int day, int hour, int minute, int second, int dst)
{
    // The day is only held to 31, whatever the month, and a leap second of 60 is refused.
    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 59) {
        throw CTimeException(CTimeException::fieldOutOfRange,
                             plat::Format("Local time %04d-%02d-%02d %02d:%02d:%02d is out of range", year,
                                          month, day, hour, minute, second));
    }
    const auto t = plat::MakeLocalTime(year, month, day, hour, minute, second, dst);
    if (!t)
        throw CTimeException(CTimeException::conversionFailed, "The local time cannot be converted");
    return CTime(*t);
}

// Shifts the count by the current offset and breaks it down as UTC, so both cases share one path.
// An empty result means the breakdown failed, and callers turn it into 0, false or an empty text.
std::optional<std::tm> Fields(CTime t, bool local)
{
    const int64_t seconds = t.GetTime() + (local ? GetTimeZoneBias().GetTimeSpan() : 0);
    return plat::BreakDownUTC(seconds);
}

} // namespace

// Counts whole days since 1970 and never throws. For 2000-03-01 the years give 365 * 30 + 484 -
// 477 = 10957 days, January and February add 60, and the result is 11017 * 86400 = 951868800.
CTime MakeUTCTime(int year, int month, int day, int hour, int minute, int second)
{
    int64_t days = 365 * (static_cast<int64_t>(year) - 1970) + LeapDaysThrough(int64_t{year} - 1) -
                   LeapDaysThrough(1969);
    const int leap = IsLeapYear(year) ? 1 : 0;
    // Capping the month keeps the loop inside the table: a month above 12 counts as December, one
    // below 1 as January.
    const int months = month < 12 ? month : 12;
    for (int m = 1; m < months; ++m)
        days += kMonthDays[leap][m - 1];
    // Day is one-based, hence the 86400 taken off. Days, hours, minutes and seconds past their
    // range simply carry, so January 32 is February 1.
    return CTime((days + day) * 86400 - 86400 + int64_t{hour} * 3600 + int64_t{minute} * 60 + second);
}

CTime MakeTime(int year, int month, int day, int hour, int minute, int second, int dst, bool local)
{
    if (local)
        return LocalConstruction(year, month, day, hour, minute, second, dst);
    return MakeUTCTime(year, month, day, hour, minute, second);
}

CTime MakeTimeFromSystemTime(const SYSTEMTIME& st, int dst, bool local)
{
    // Milliseconds are dropped in both forms. A local year before 1900 yields instant 0 without an
    // exception, whereas 1900 to 1969 reach the range check and throw.
    if (local) {
        if (st.wYear < 1900)
            return CTime(0);
        return LocalConstruction(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, dst);
    }
    return MakeUTCTime(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
}

CTime MakeTimeFromFileTime(const FILETIME& ft, int dst, bool local)
{
    // The system refuses file times with the top bit set.
    if (ft.dwHighDateTime & 0x80000000u)
        throw CTimeException(CTimeException::conversionFailed, "The file time cannot be converted");
    const int64_t seconds = plat::FileTimeToUnix(ft);
    if (!local)
        return CTime(seconds);
    // The local form takes the instant apart and rebuilds it so that the caller's dst flag
    // applies. The rebuilding also brings the range check, so a local year before 1970 throws here
    // but not in the UTC form.
    const auto tm = plat::BreakDownLocal(seconds);
    if (!tm)
        throw CTimeException(CTimeException::conversionFailed, "The file time cannot be converted");
    return LocalConstruction(tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday, tm->tm_hour, tm->tm_min,
                             tm->tm_sec, dst);
}

CTime MakeTimeFromDosDateTime(uint16_t dosDate, uint16_t dosTime, int dst, bool local)
{
    // DOS packs seconds in steps of two, and the date as 7 bits of year, 4 of month and 5 of day.
    // 0x5A21 is year field 45, month 1, day 1, or 2025-01-01; time 0x6F5D is 13:58:58.
    const int second = (dosTime & 0x1F) * 2;
    const int minute = (dosTime >> 5) & 0x3F;
    const int hour = (dosTime >> 11) & 0x1F;
    const int day = dosDate & 0x1F;
    const int month = (dosDate >> 5) & 0x0F;
    const int year = 1980 + ((dosDate >> 9) & 0x7F);
    if (local) {
        // The fields go to mktime as they are, which carries one past its range into the
        // next (a month 0 is December of the year before, an hour 24 the next day).
        const auto t = plat::MakeLocalTime(year, month, day, hour, minute, second, dst);
        if (!t)
            throw CTimeException(CTimeException::conversionFailed, "The DOS date and time cannot be converted");
        return CTime(*t);
    }
    // The bit fields can hold more than a valid value (seconds reach 62), and MakeUTCTime would
    // carry them silently. Hour, minute and second need no lower check because masked bits are
    // never negative.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
        throw CTimeException(CTimeException::conversionFailed, "The DOS date and time cannot be converted");
    return MakeUTCTime(year, month, day, hour, minute, second);
}

CTimeSpan MinutesToTimeSpan(int minutes)
{
    // Widened before multiplying, so a large minute count cannot overflow int.
    return CTimeSpan(int64_t{minutes} * 60);
}

// Minutes are local time minus UTC, positive to the east: 12:00 local with 120 becomes 10:00 UTC.
CTime LocalToUTC(CTime time, int minutes)
{
    return time - MinutesToTimeSpan(minutes);
}

CTime UTCToLocal(CTime time, int minutes)
{
    return time + MinutesToTimeSpan(minutes);
}

// Added to UTC to get local time, the opposite sign to the bias Windows reports.
CTimeSpan GetTimeZoneBias()
{
    return CTimeSpan(plat::LocalOffsetNow());
}

// Each getter evaluates expr on its own tm. The 0 returned on failure cannot be a month, day or
// weekday, but for hours, minutes and seconds it looks like a real value.
#define ZELK_FIELD(name, local, expr)                                                                        \
    int name(CTime t)                                                                                        \
    {                                                                                                        \
        const auto tm = Fields(t, local);                                                                    \
        return tm ? (expr) : 0;                                                                              \
    }
ZELK_FIELD(GetUTCYear, false, tm->tm_year + 1900)
ZELK_FIELD(GetUTCMonth, false, tm->tm_mon + 1)
ZELK_FIELD(GetUTCDay, false, tm->tm_mday)
ZELK_FIELD(GetUTCHour, false, tm->tm_hour)
ZELK_FIELD(GetUTCMinute, false, tm->tm_min)
ZELK_FIELD(GetUTCSecond, false, tm->tm_sec)
ZELK_FIELD(GetUTCDayOfWeek, false, tm->tm_wday + 1)
ZELK_FIELD(GetLocalYear, true, tm->tm_year + 1900)
ZELK_FIELD(GetLocalMonth, true, tm->tm_mon + 1)
ZELK_FIELD(GetLocalDay, true, tm->tm_mday)
ZELK_FIELD(GetLocalHour, true, tm->tm_hour)
ZELK_FIELD(GetLocalMinute, true, tm->tm_min)
ZELK_FIELD(GetLocalSecond, true, tm->tm_sec)
ZELK_FIELD(GetLocalDayOfWeek, true, tm->tm_wday + 1)
#undef ZELK_FIELD

bool GetUTCSystemTime(CTime t, SYSTEMTIME* st)
{
    const auto tm = Fields(t, false);
    // On failure the record is left untouched.
    if (!st || !tm)
        return false;
    st->wYear = static_cast<uint16_t>(tm->tm_year + 1900);
    st->wMonth = static_cast<uint16_t>(tm->tm_mon + 1);
    st->wDayOfWeek = static_cast<uint16_t>(tm->tm_wday);
    st->wDay = static_cast<uint16_t>(tm->tm_mday);
    st->wHour = static_cast<uint16_t>(tm->tm_hour);
    st->wMinute = static_cast<uint16_t>(tm->tm_min);
    st->wSecond = static_cast<uint16_t>(tm->tm_sec);
    st->wMilliseconds = 0;
    return true;
}

std::string FormatLocalTime(CTime t, const char* format)
{
    if (!format)
        return {};
    const auto tm = Fields(t, true);
    if (!tm)
        return {};
    // The text had to fit a 128-byte buffer with its terminating null.
    return plat::FormatTime(format, *tm, 127).value_or(std::string());
}

int GetDayOfYear(CTime t, bool local)
{
    const auto tm = Fields(t, local);
    // tm_yday starts at 0, so January 1 gives 1 and 0 is left to mean failure.
    return tm ? tm->tm_yday + 1 : 0;
}

int GetMillisecondsOfDay(CTime t, bool local)
{
    const auto tm = Fields(t, local);
    return tm ? tm->tm_hour * 3600000 + tm->tm_min * 60000 + tm->tm_sec * 1000 : 0;
}

int GetMinutesOfDay(CTime t, bool local)
{
    const auto tm = Fields(t, local);
    return tm ? tm->tm_hour * 60 + tm->tm_min : 0;
}

bool IsLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// An invalid month gives 0, which the summing callers add without harm to the table index. Without
// heedLeapYears February has 28 days in every year.
int GetDaysInMonth(int month, int year, bool heedLeapYears)
{
    if (month < 1 || month > 12)
        return 0;
    return kMonthDays[heedLeapYears && IsLeapYear(year) ? 1 : 0][month - 1];
}

// The day parameter serves as the running sum: March 1, 2024 is 1 + 31 + 29 = 61.
int GetDayOfYear(int day, int month, int year)
{
    for (int m = 1; m < month; ++m)
        day += GetDaysInMonth(m, year, true);
    return day;
}

int GetDayOfYear(const SYSTEMTIME& st)
{
    return GetDayOfYear(st.wDay, st.wMonth, st.wYear);
}

bool GetMonthAndDay(int dayOfYear, int year, int* month, int* day)
{
    if (!month || !day || dayOfYear < 1)
        return false;
    int m = 1;
    int d = 0;
    int rest = dayOfYear;
    // Takes off whole months while days remain beyond them. Day 61 of 2024 leaves 30 after January
    // and 1 after February, giving March 1; day 31 leaves nothing over and stays January 31.
    while (m < 13) {
        const int left = rest - GetDaysInMonth(m, year, true);
        if (left > 0) {
            rest = left;
            ++m;
        } else {
            d = rest;
            break;
        }
    }
    *month = m;
    *day = d;
    // A day past the end of the year runs the loop out, so the outputs are then month 13 and day 0
    // with a false return.
    return m <= 12;
}

int GetMillisecondsOfDaySystemTime(const SYSTEMTIME* st)
{
    if (!st)
        return 0;
    return ((st->wHour * 60 + st->wMinute) * 60 + st->wSecond) * 1000 + st->wMilliseconds;
}

int GetMinutesOfDaySystemTime(const SYSTEMTIME* st)
{
    return st ? st->wHour * 60 + st->wMinute : 0;
}

// Writes only the time fields and keeps the date. They are written even when the result is false:
// 86400000 stores hour 24.
bool MillisecondsToSystemTime(int milliseconds, SYSTEMTIME* st)
{
    if (!st)
        return false;
    st->wHour = static_cast<uint16_t>(milliseconds / 3600000);
    st->wMinute = static_cast<uint16_t>(milliseconds / 60000 % 60);
    st->wSecond = static_cast<uint16_t>(milliseconds / 1000 % 60);
    st->wMilliseconds = static_cast<uint16_t>(milliseconds % 1000);
    return st->wHour < 24;
}

// Strictly later, so equal records and null pointers give false. The weekday is not compared.
bool IsSystemTimeLater(const SYSTEMTIME* first, const SYSTEMTIME* second)
{
    if (!first || !second)
        return false;
    if (first->wYear != second->wYear)
        return first->wYear > second->wYear;
    const int d1 = GetDayOfYear(*first);
    const int d2 = GetDayOfYear(*second);
    if (d1 != d2)
        return d1 > d2;
    return GetMillisecondsOfDaySystemTime(first) > GetMillisecondsOfDaySystemTime(second);
}

void JulianDayToDate(double julianDay, int* year, int* month, int* day, int* hour, int* minute, int* second,
                     int* millisecond)
{
    // Julian days begin at noon; adding half a day makes the whole part change at midnight and f
    // the fraction since then.
    const double shifted = julianDay + 0.5;
    const double whole = std::floor(shifted);
    const double f = shifted - whole;
    // Integer division must truncate at each step, so the terms cannot be merged. Julian day
    // 2451545.0 gives n = 68, i = 99 and k = 11, then day 1, month 1, year 2000, with f = 0.5 for
    // 12:00.
    int64_t l = static_cast<int64_t>(whole) + 68569;
    const int64_t n = 4 * l / 146097;
    l = l - (146097 * n + 3) / 4;
    const int64_t i = 4000 * (l + 1) / 1461001;
    l = l - 1461 * i / 4 + 31;
    const int64_t k = 80 * l / 2447;
    const int64_t d = l - 2447 * k / 80;
    // The months run from March, with k at 11 or 12 for January and February; l is then 1 and
    // moves them into the following year.
    l = k / 11;
    const int64_t m = k + 2 - 12 * l;
    const int64_t y = 100 * (n - 49) + i + l;
    if (year)
        *year = static_cast<int>(y);
    if (month)
        *month = static_cast<int>(m);
    if (day)
        *day = static_cast<int>(d);
    // Each field is truncated from f directly. As f stays below 1, rounding can never produce hour
    // 24.
    if (hour)
        *hour = static_cast<int>(std::trunc(24.0 * f));
    if (minute)
        *minute = static_cast<int>(static_cast<int64_t>(std::trunc(1440.0 * f)) % 60);
    if (second)
        *second = static_cast<int>(static_cast<int64_t>(std::trunc(86400.0 * f)) % 60);
    if (millisecond)
        *millisecond = static_cast<int>(static_cast<int64_t>(std::trunc(86400000.0 * f)) % 1000);
}

void ModifiedJulianDayToDate(double mjd, int* year, int* month, int* day, int* hour, int* minute, int* second,
                             int* millisecond)
{
    // The modified count starts at midnight, hence the half day: 51544.0 becomes 2451544.5, which
    // is 2000-01-01 00:00.
    JulianDayToDate(mjd + 2400000.5, year, month, day, hour, minute, second, millisecond);
}

bool TLEEpochToSystemTime(double epoch, SYSTEMTIME* st)
{
    if (!st)
        return false;
    const int yy = static_cast<int>(std::trunc(epoch / 1000.0));
    // Two-digit years 57 to 99 belong to the 1900s and 0 to 56 to the 2000s. Epoch 24061.5 is thus
    // day 61 of 2024, March 1, at 12:00.
    const int year = yy < 57 ? 2000 + yy : 1900 + yy;
    const int dayNumber = static_cast<int>(std::trunc(std::fmod(epoch, 1000.0)));
    const double seconds = std::fmod(epoch, 1.0) * 86400.0;
    // Day 1 is January 1 itself, so one less is added.
    const CTime date = MakeUTCTime(year, 1, 1, 0, 0, 0) + CTimeSpan(int64_t{dayNumber} - 1, 0, 0, 0);
    st->wYear = static_cast<uint16_t>(year);
    st->wMonth = static_cast<uint16_t>(GetUTCMonth(date));
    st->wDay = static_cast<uint16_t>(GetUTCDay(date));
    st->wHour = static_cast<uint16_t>(std::trunc(seconds / 3600.0));
    st->wMinute = static_cast<uint16_t>(std::trunc(std::fmod(seconds / 60.0, 60.0)));
    st->wSecond = static_cast<uint16_t>(std::trunc(std::fmod(seconds, 60.0)));
    st->wMilliseconds = static_cast<uint16_t>(std::trunc(std::fmod(seconds, 1.0) * 1000.0));
    return true;
}

double GetSunEarthDistanceFactor(int dayOfYear)
{
    // Smallest on day 3, at 1 - 0.0167 = 0.9833, and largest about half a year later, near 1.0167.
    return 1.0 - 0.0167 * std::cos(6.283185307179586 * (dayOfYear - 3) / 365.0);
}

double GetSunEarthDistanceFactor(CTime t)
{
    return GetSunEarthDistanceFactor(GetDayOfYear(t, false));
}

std::string FormatUTCOffset(CTimeSpan offset, const char* format)
{
    const int64_t s = offset.GetTimeSpan();
    const bool noFormat = !format || !*format;
    if (s == 0 && noFormat)
        return "UTC";
    const char* f = noFormat ? "UTC%c%d:%02d" : format;
    // The sign comes from the whole offset because the hours may be 0: -1800 seconds gives
    // "UTC-0:30". A caller's format must take a character and two ints in this order.
    const char sign = s < 0 ? '-' : '+';
    const int hours = static_cast<int>(std::llabs(s / 3600));
    const int minutes = static_cast<int>(std::llabs((s / 60) % 60));
    // The format may come from a caller's setting, so it goes through the
    // run-time formatter, which never writes through %n.
    return plat::FormatRuntime(f, sign, hours, minutes);
}

namespace datetime_detail {

void AdvanceByElapsed(SYSTEMTIME& t, const SYSTEMTIME& reference, const SYSTEMTIME& now)
{
    constexpr int kDay = 86400000;
    const int nowMs = GetMillisecondsOfDaySystemTime(&now);
    const int refMs = GetMillisecondsOfDaySystemTime(&reference);
    // Only times of day count, so the elapsed time is always taken as less than one day. From
    // 23:59:59.000 to 00:00:01.500 the difference is negative, and adding a day makes it 2500 ms.
    int elapsed = nowMs - refMs;
    if (nowMs < refMs)
        elapsed += kDay;
    int ms = GetMillisecondsOfDaySystemTime(&t) + elapsed;
    if (ms >= kDay) {
        // Built as UTC, where a day is always 86400 seconds.
        const CTime nextDay = MakeTime(t.wYear, t.wMonth, t.wDay, 0, 0, 0, -1, false) + CTimeSpan(1, 0, 0, 0);
        // This also resets the time fields, so the time of day must be written afterwards.
        GetUTCSystemTime(nextDay, &t);
        ms -= kDay;
    }
    MillisecondsToSystemTime(ms, &t);
}

bool MaySetClock()
{
    // CAP_SYS_TIME is capability 25 in the effective set.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // Matches only at the start of the line. If the file cannot be read or has no such line,
        // the answer is false.
        if (line.rfind("CapEff:", 0) != 0)
            continue;
        std::istringstream hex(line.substr(7));
        unsigned long long caps = 0;
        hex >> std::hex >> caps;
        return (caps >> 25) & 1;
    }
    return false;
}

} // namespace datetime_detail

bool SetSystemClock(SYSTEMTIME* t, const SYSTEMTIME* reference)
{
    // Checked before anything is changed, so a refused call leaves t as it was.
    if (!t || !datetime_detail::MaySetClock())
        return false;
    // Advances the caller's own record, which keeps the new value even if setting the clock then
    // fails.
    if (reference)
        datetime_detail::AdvanceByElapsed(*t, *reference, plat::SystemTimeNow());
    const CTime when = MakeUTCTime(t->wYear, t->wMonth, t->wDay, t->wHour, t->wMinute, t->wSecond);
    // CTime holds whole seconds, so the milliseconds travel separately.
    return plat::SetSystemClockUTC(when.GetTime(), t->wMilliseconds);
}

bool SetSystemClockFromTime(CTime t, bool utc, CTimeSpan localOffset)
{
    if (!utc)
        t -= localOffset;
    SYSTEMTIME st;
    if (!GetUTCSystemTime(t, &st))
        return false;
    return SetSystemClock(&st);
}

// A plain integer selects this overload and counts as minutes, whereas a CTimeSpan built from one
// counts seconds.
bool SetSystemClockFromTime(CTime t, bool utc, int localOffsetMinutes)
{
    return SetSystemClockFromTime(t, utc, MinutesToTimeSpan(localOffsetMinutes));
}
