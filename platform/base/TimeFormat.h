#pragma once
// Calendar conversions of instants (signed seconds since 1970-01-01 UTC), the
// local offset of the C library's time zone, the system clock, and strftime
// with the Windows C runtime's forms (%#d and friends, %c, %x, %X).
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace plat {

// Calendar record as the system keeps it: day of week 0-6 with 0 = Sunday.
struct SYSTEMTIME {
    uint16_t wYear = 0;
    uint16_t wMonth = 0;
    uint16_t wDayOfWeek = 0;
    uint16_t wDay = 0;
    uint16_t wHour = 0;
    uint16_t wMinute = 0;
    uint16_t wSecond = 0;
    uint16_t wMilliseconds = 0;
};

// 100-nanosecond intervals since 1601-01-01 UTC, split in two 32-bit halves.
struct FILETIME {
    uint32_t dwLowDateTime = 0;
    uint32_t dwHighDateTime = 0;
};

// Seconds between 1601-01-01 and 1970-01-01.
constexpr int64_t kFileTimeEpochOffset = 11644473600LL;

int64_t FileTimeToUnix(const FILETIME& ft, int* milliseconds = nullptr);
FILETIME UnixToFileTime(int64_t seconds, int milliseconds = 0);

// The UTC calendar fields of an instant; nullopt when the C library cannot
// break it down.
std::optional<std::tm> BreakDownUTC(int64_t seconds);
// Local calendar fields through mktime with the given daylight-saving flag
// (-1 lets the C library decide); nullopt when it cannot convert.
std::optional<int64_t> MakeLocalTime(int year, int month, int day, int hour, int minute, int second,
                                     int dst = -1);
// Calendar fields of an instant in the local zone, by the zone's own rules at
// that instant.
std::optional<std::tm> BreakDownLocal(int64_t seconds);

// Seconds to add to UTC to get local wall-clock time now.
int64_t LocalOffsetNow();

int64_t NowUTC();
// Current UTC time with milliseconds.
SYSTEMTIME SystemTimeNow();

// Sets the system clock; false when not permitted or the call fails.
bool SetSystemClockUTC(int64_t seconds, int milliseconds);

// strftime with the Windows C runtime's format language: '#' removes leading
// zeros from numeric fields and gives the long forms of %c and %x, and %c, %x
// and %X take the C runtime's "C" locale layouts. Answers nullopt when the
// text would need more than maxLength characters (0 = no limit).
std::optional<std::string> FormatTime(std::string_view format, const std::tm& tm, size_t maxLength = 0);

} // namespace plat
