/*
 * Converts instants between Unix seconds, FILETIME ticks and calendar fields, reads and sets the
 * system clock, and turns calendar fields into text. Signed seconds are the common form: the
 * breakdown functions make a std::tm of them, which FormatTime then expands. Formatting rewrites
 * the composite Windows forms into simpler ones by recursion and hands single conversions to
 * strftime. A failed breakdown comes back as nullopt, or as zeros from LocalOffsetNow and
 * SystemTimeNow.
 */
#include "platform/base/TimeFormat.h"

#include <cerrno>
#include <time.h>

namespace plat {

int64_t FileTimeToUnix(const FILETIME& ft, int* milliseconds)
{
    // Both halves are unsigned, so they join without sign extension: high 0x019DB1DE and low
    // 0xD53E8000 give 116444736000000000 ticks, which is Unix second 0.
    const uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    // Subtracting in signed arithmetic lets instants before 1970 come out negative, while the
    // milliseconds still count forward: half a second before the epoch gives -1 and 500.
    const int64_t seconds = static_cast<int64_t>(ticks / 10000000ULL) - kFileTimeEpochOffset;
    if (milliseconds)
        *milliseconds = static_cast<int>((ticks % 10000000ULL) / 10000ULL);
    return seconds;
}

FILETIME UnixToFileTime(int64_t seconds, int milliseconds)
{
    // The offset is added while the value is still signed, so negative seconds back to 1601 are
    // valid; the sum must not be below zero when it becomes unsigned.
    const uint64_t ticks = static_cast<uint64_t>(seconds + kFileTimeEpochOffset) * 10000000ULL +
                           static_cast<uint64_t>(milliseconds) * 10000ULL;
    FILETIME ft;
    ft.dwLowDateTime = static_cast<uint32_t>(ticks);
    ft.dwHighDateTime = static_cast<uint32_t>(ticks >> 32);
    return ft;
}

std::optional<std::tm> BreakDownUTC(int64_t seconds)
{
    const time_t t = static_cast<time_t>(seconds);
    std::tm tm{};
    // The reentrant form fills this function's own tm instead of a shared static one, so threads
    // can convert at the same time.
    if (!::gmtime_r(&t, &tm))
        return std::nullopt;
    return tm;
}

std::optional<std::tm> BreakDownLocal(int64_t seconds)
{
    const time_t t = static_cast<time_t>(seconds);
    std::tm tm{};
    if (!::localtime_r(&t, &tm))
        return std::nullopt;
    return tm;
}

std::optional<int64_t> MakeLocalTime(int year, int month, int day, int hour, int minute, int second, int dst)
{
    std::tm tm{};
    // tm counts years from 1900 and months from 0, so March 2024 is stored as 124 and 2. mktime
    // carries over fields outside their ranges: 31 April becomes 1 May.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = dst < 0 ? -1 : (dst ? 1 : 0);
    // An error left over from an earlier call would make a valid -1 look like a failure.
    errno = 0;
    const time_t t = ::mktime(&tm);
    // -1 is also a real instant (one second before the epoch, east of Greenwich).
    if (t == static_cast<time_t>(-1) && errno != 0)
        return std::nullopt;
    return static_cast<int64_t>(t);
}

int64_t LocalOffsetNow()
{
    const time_t now = ::time(nullptr);
    std::tm tm{};
    if (!::localtime_r(&now, &tm))
        return 0;
    // Includes daylight saving if it is in force now, so the value need not fit other instants.
    return static_cast<int64_t>(tm.tm_gmtoff);
}

int64_t NowUTC()
{
    return static_cast<int64_t>(::time(nullptr));
}

SYSTEMTIME SystemTimeNow()
{
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    // Stays all zero when the breakdown fails, which shows as month 0.
    SYSTEMTIME st;
    if (auto tm = BreakDownUTC(ts.tv_sec)) {
        st.wYear = static_cast<uint16_t>(tm->tm_year + 1900);
        st.wMonth = static_cast<uint16_t>(tm->tm_mon + 1);
        st.wDayOfWeek = static_cast<uint16_t>(tm->tm_wday);
        st.wDay = static_cast<uint16_t>(tm->tm_mday);
        st.wHour = static_cast<uint16_t>(tm->tm_hour);
        st.wMinute = static_cast<uint16_t>(tm->tm_min);
        st.wSecond = static_cast<uint16_t>(tm->tm_sec);
        st.wMilliseconds = static_cast<uint16_t>(ts.tv_nsec / 1000000);
    }
    return st;
}

bool SetSystemClockUTC(int64_t seconds, int milliseconds)
{
    struct timespec ts {};
    ts.tv_sec = static_cast<time_t>(seconds);
    // The milliseconds must be 0 to 999, since clock_settime refuses a full second of nanoseconds.
    ts.tv_nsec = static_cast<long>(milliseconds) * 1000000L;
    return ::clock_settime(CLOCK_REALTIME, &ts) == 0;
}

namespace {

// One conversion of the C library, e.g. "%d".
void AppendStrftime(std::string& out, char conversion, const std::tm& tm)
{
    const char fmt[3] = {'%', conversion, '\0'};
    char buffer[256];
    // strftime answers 0 both for an empty field and for one that does not fit; either way nothing
    // is appended.
    const size_t n = ::strftime(buffer, sizeof buffer, fmt, &tm);
    out.append(buffer, n);
}

void AppendWithoutLeadingZeros(std::string& out, char conversion, const std::tm& tm)
{
    std::string field;
    AppendStrftime(field, conversion, tm);
    size_t start = 0;
    // The last character is kept whatever it is: "00" gives "0", "07" gives "7", and the
    // space-padded " 5" of %e gives "5".
    while (start + 1 < field.size() && (field[start] == '0' || field[start] == ' '))
        ++start;
    out.append(field, start, std::string::npos);
}

void AppendConversion(std::string& out, std::string_view format, const std::tm& tm)
{
    for (size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        // A lone '%' at the end of the format is copied as it is.
        if (c != '%' || i + 1 == format.size()) {
            out += c;
            continue;
        }
        char conv = format[++i];
        bool alternate = false;
        if (conv == '#') {
            if (i + 1 == format.size())
                break;
            alternate = true;
            conv = format[++i];
        }
        if (conv == '%') {
            out += '%';
            continue;
        }
        if (alternate) {
            // No expansion leads back to its own form, so the recursion ends. For 5 March 2024,
            // %#D gives 3/5/24. Each continue moves the outer loop on, past the plain switch
            // below.
            switch (conv) {
            case 'c':
                AppendConversion(out, "%A, %B %#d, %Y, %H:%M:%S", tm);
                continue;
            case 'x':
                AppendConversion(out, "%A, %B %#d, %Y", tm);
                continue;
            case 'D':
                AppendConversion(out, "%#m/%#d/%#y", tm);
                continue;
            case 'F':
                AppendConversion(out, "%#Y-%#m-%#d", tm);
                continue;
            case 'r':
                AppendConversion(out, "%#I:%#M:%#S %p", tm);
                continue;
            case 'R':
                AppendConversion(out, "%#H:%#M", tm);
                continue;
            case 'T':
                AppendConversion(out, "%#H:%#M:%#S", tm);
                continue;
            case 'd':
            case 'e':
            case 'H':
            case 'I':
            case 'j':
            case 'm':
            case 'M':
            case 'S':
            case 'U':
            case 'V':
            case 'W':
            case 'y':
            case 'Y':
                AppendWithoutLeadingZeros(out, conv, tm);
                continue;
            default:
                break; // the flag means nothing for the other conversions
            }
        }
        // These layouts are spelled out because strftime would choose them by the current locale.
        switch (conv) {
        case 'c':
            AppendConversion(out, "%m/%d/%y %H:%M:%S", tm);
            break;
        case 'x':
            AppendConversion(out, "%m/%d/%y", tm);
            break;
        case 'X':
            AppendConversion(out, "%H:%M:%S", tm);
            break;
        default:
            AppendStrftime(out, conv, tm);
            break;
        }
    }
}

} // namespace

std::optional<std::string> FormatTime(std::string_view format, const std::tm& tm, size_t maxLength)
{
    std::string out;
    AppendConversion(out, format, tm);
    // The limit counts bytes without a terminator; text of exactly maxLength passes.
    if (maxLength && out.size() > maxLength)
        return std::nullopt;
    return out;
}

} // namespace plat
