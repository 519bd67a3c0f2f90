#pragma once
// Instants, spans and calendar records. An instant is always UTC; local
// wall-clock time is UTC plus the offset in force at the moment of the call.
#include "platform/base/TimeFormat.h"

#include <compare>
#include <cstdint>
#include <stdexcept>
#include <string>

using plat::FILETIME;
using plat::SYSTEMTIME;

// A signed count of seconds.
class CTimeSpan {
public:
    constexpr CTimeSpan() = default;
    constexpr CTimeSpan(int64_t seconds) : m_span(seconds) {}
    constexpr CTimeSpan(int64_t days, int hours, int minutes, int seconds)
        : m_span(((days * 24 + hours) * 60 + minutes) * 60 + seconds)
    {
    }

    constexpr int64_t GetTimeSpan() const { return m_span; }
    constexpr int64_t GetTotalSeconds() const { return m_span; }
    constexpr int64_t GetTotalMinutes() const { return m_span / 60; }
    constexpr int64_t GetTotalHours() const { return m_span / 3600; }
    constexpr int64_t GetDays() const { return m_span / 86400; }
    constexpr int GetHours() const { return static_cast<int>(m_span / 3600 % 24); }
    constexpr int GetMinutes() const { return static_cast<int>(m_span / 60 % 60); }
    constexpr int GetSeconds() const { return static_cast<int>(m_span % 60); }

    constexpr CTimeSpan operator+(CTimeSpan o) const { return CTimeSpan(m_span + o.m_span); }
    constexpr CTimeSpan operator-(CTimeSpan o) const { return CTimeSpan(m_span - o.m_span); }
    constexpr CTimeSpan operator-() const { return CTimeSpan(-m_span); }
    CTimeSpan& operator+=(CTimeSpan o)
    {
        m_span += o.m_span;
        return *this;
    }
    CTimeSpan& operator-=(CTimeSpan o)
    {
        m_span -= o.m_span;
        return *this;
    }
    constexpr auto operator<=>(const CTimeSpan&) const = default;

private:
    int64_t m_span = 0;
};

// Seconds since 1970-01-01 00:00:00 UTC.
class CTime {
public:
    constexpr CTime() = default;
    constexpr explicit CTime(int64_t seconds) : m_time(seconds) {}

    static CTime GetCurrentTime() { return CTime(plat::NowUTC()); }
    constexpr int64_t GetTime() const { return m_time; }

    constexpr CTime operator+(CTimeSpan s) const { return CTime(m_time + s.GetTimeSpan()); }
    constexpr CTime operator-(CTimeSpan s) const { return CTime(m_time - s.GetTimeSpan()); }
    constexpr CTimeSpan operator-(CTime o) const { return CTimeSpan(m_time - o.m_time); }
    CTime& operator+=(CTimeSpan s)
    {
        m_time += s.GetTimeSpan();
        return *this;
    }
    CTime& operator-=(CTimeSpan s)
    {
        m_time -= s.GetTimeSpan();
        return *this;
    }
    constexpr auto operator<=>(const CTime&) const = default;

private:
    int64_t m_time = 0;
};

// Raised by the local-time constructions.
class CTimeException : public std::runtime_error {
public:
    enum Code { fieldOutOfRange, conversionFailed };
    CTimeException(Code code, const std::string& text) : std::runtime_error(text), m_code(code) {}
    Code code() const { return m_code; }

private:
    Code m_code;
};

// Making instants. dst is the C library's daylight-saving flag (-1: let it
// decide); it matters only for local fields. The local forms throw
// CTimeException for fields out of range (years before 1970 included).
CTime MakeUTCTime(int year, int month, int day, int hour, int minute, int second);
CTime MakeTime(int year, int month, int day, int hour, int minute, int second, int dst, bool local);
CTime MakeTimeFromSystemTime(const SYSTEMTIME& st, int dst, bool local);
CTime MakeTimeFromFileTime(const FILETIME& ft, int dst, bool local);
CTime MakeTimeFromDosDateTime(uint16_t dosDate, uint16_t dosTime, int dst, bool local);
CTime LocalToUTC(CTime time, int minutes);
CTime UTCToLocal(CTime time, int minutes);
CTimeSpan MinutesToTimeSpan(int minutes);
// The local offset in force now.
CTimeSpan GetTimeZoneBias();

// Breaking instants down (month 1-12, day of week 1-7 with 1 = Sunday).
int GetUTCYear(CTime t);
int GetUTCMonth(CTime t);
int GetUTCDay(CTime t);
int GetUTCHour(CTime t);
int GetUTCMinute(CTime t);
int GetUTCSecond(CTime t);
int GetUTCDayOfWeek(CTime t);
int GetLocalYear(CTime t);
int GetLocalMonth(CTime t);
int GetLocalDay(CTime t);
int GetLocalHour(CTime t);
int GetLocalMinute(CTime t);
int GetLocalSecond(CTime t);
int GetLocalDayOfWeek(CTime t);
// Day of week 0-6 here, milliseconds 0.
bool GetUTCSystemTime(CTime t, SYSTEMTIME* st);
// Empty when the format is null or the text would not fit 127 characters.
std::string FormatLocalTime(CTime t, const char* format);
int GetDayOfYear(CTime t, bool local);
int GetMillisecondsOfDay(CTime t, bool local);
int GetMinutesOfDay(CTime t, bool local);

// Calendar arithmetic.
bool IsLeapYear(int year);
int GetDaysInMonth(int month, int year, bool heedLeapYears);
int GetDayOfYear(int day, int month, int year);
int GetDayOfYear(const SYSTEMTIME& st);
bool GetMonthAndDay(int dayOfYear, int year, int* month, int* day);
int GetMillisecondsOfDaySystemTime(const SYSTEMTIME* st);
int GetMinutesOfDaySystemTime(const SYSTEMTIME* st);
bool MillisecondsToSystemTime(int milliseconds, SYSTEMTIME* st);
bool IsSystemTimeLater(const SYSTEMTIME* first, const SYSTEMTIME* second);
void JulianDayToDate(double julianDay, int* year = nullptr, int* month = nullptr, int* day = nullptr,
                     int* hour = nullptr, int* minute = nullptr, int* second = nullptr,
                     int* millisecond = nullptr);
void ModifiedJulianDayToDate(double mjd, int* year = nullptr, int* month = nullptr, int* day = nullptr,
                             int* hour = nullptr, int* minute = nullptr, int* second = nullptr,
                             int* millisecond = nullptr);
// Epoch in the two-line-element form YYDDD.dddddddd; the day of week is left alone.
bool TLEEpochToSystemTime(double epoch, SYSTEMTIME* st);
double GetSunEarthDistanceFactor(int dayOfYear);
double GetSunEarthDistanceFactor(CTime t);
// "UTC" for a zero offset without a format; otherwise the format (by default
// "UTC%c%d:%02d") filled with sign, hours and minutes.
std::string FormatUTCOffset(CTimeSpan offset, const char* format = nullptr);

// Setting the computer's clock. False without the privilege to do so. With a
// reference, t is first advanced by the time of day passed since the reference.
bool SetSystemClock(SYSTEMTIME* t, const SYSTEMTIME* reference = nullptr);
bool SetSystemClockFromTime(CTime t, bool utc, CTimeSpan localOffset);
bool SetSystemClockFromTime(CTime t, bool utc, int localOffsetMinutes);

namespace datetime_detail {
// The reference step of SetSystemClock with the current time given.
void AdvanceByElapsed(SYSTEMTIME& t, const SYSTEMTIME& reference, const SYSTEMTIME& now);
// True when the process may set the clock.
bool MaySetClock();
} // namespace datetime_detail
