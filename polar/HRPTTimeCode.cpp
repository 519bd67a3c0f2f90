/*
 * Decodes and encodes a frame's time straight from its eight stored bytes, so day and millisecond
 * are unpacked again on each call. The comparisons, DifferenceMs and the conversions to calendar
 * time go through GetDayOfYear and GetMillisecondOfDay. A difference then feeds the static
 * helpers, which turn milliseconds into line counts, line numbers or a consecutive test. The bytes
 * hold no year, so the calendar conversions take it from the caller.
 */
#include "polar/HRPTTimeCode.h"

#include "core/DateTime.h"
#include "platform/base/ByteOrder.h"

#include <chrono>
#include <cmath>

CHRPTTimeCode::CHRPTTimeCode() : CTimeStamp(kSize) {}

CHRPTTimeCode::CHRPTTimeCode(int day, int ms) : CTimeStamp(kSize)
{
    Set(day, ms);
}

CHRPTTimeCode::CHRPTTimeCode(const uint8_t* bytes, int64_t length) : CTimeStamp(kSize, bytes, length) {}

int CHRPTTimeCode::Word(int i) const
{
    return plat::LoadLE16(m_bytes + 2 * i);
}

int CHRPTTimeCode::GetDayOfYear() const
{
    if (!m_bytes || m_size < kSize)
        return 0;
    // The day is in the upper nine of the word's ten bits: day 100 is stored as 200.
    return (Word(0) >> 1) & 0x1FF;
}

int CHRPTTimeCode::GetMillisecondOfDay() const
{
    if (!m_bytes || m_size < kSize)
        return 0;
    // The parts hold 7, 10 and 10 bits. Noon, 43200000, is stored as 41, 203 and 512: 41 * 1048576
    // + 203 * 1024 + 512.
    return (Word(1) & 0x7F) << 20 | (Word(2) & 0x3FF) << 10 | (Word(3) & 0x3FF);
}

bool CHRPTTimeCode::Set(int day, int ms)
{
    if (!m_bytes || m_size < kSize)
        return false;
    // Values are masked, not checked, so day 512 would be stored as 0. The 0x280 bits lie above
    // the seven time bits, and GetMillisecondOfDay masks them off.
    const unsigned words[4] = {
        (static_cast<unsigned>(day) << 1) & 0x3FF,
        0x280u | ((static_cast<unsigned>(ms) >> 20) & 0x7F),
        (static_cast<unsigned>(ms) >> 10) & 0x3FF,
        static_cast<unsigned>(ms) & 0x3FF,
    };
    for (int i = 0; i < 4; ++i)
        plat::StoreLE16(m_bytes + 2 * i, static_cast<uint16_t>(words[i]));
    m_valid = true;
    return true;
}

bool CHRPTTimeCode::IsPlausible() const
{
    // Day 0 passes, so an all-zero code counts as plausible.
    return GetDayOfYear() <= 366 && GetMillisecondOfDay() < 86400000;
}

bool CHRPTTimeCode::IsAllZero() const
{
    for (int i = 0; i < m_size; ++i)
        if (m_bytes[i] != 0)
            return false;
    return true;
}

bool CHRPTTimeCode::operator==(const CHRPTTimeCode& other) const
{
    return GetDayOfYear() == other.GetDayOfYear() && GetMillisecondOfDay() == other.GetMillisecondOfDay();
}

bool CHRPTTimeCode::operator<(const CHRPTTimeCode& other) const
{
    const int d0 = GetDayOfYear();
    const int d1 = other.GetDayOfYear();
    if (d0 != d1)
        return d0 < d1;
    return GetMillisecondOfDay() < other.GetMillisecondOfDay();
}

double CHRPTTimeCode::DifferenceMs(const CHRPTTimeCode* other) const
{
    if (!other)
        return 0.0;
    const int d1 = GetDayOfYear();
    const int d0 = other->GetDayOfYear();
    const double m1 = GetMillisecondOfDay();
    const double m0 = other->GetMillisecondOfDay();
    if (d1 == d0)
        return m1 - m0;
    // From day 365 or 366 to day 1 counts as one day, as no year is known; 86399900 followed by 66
    // gives 166 ms.
    if (d1 == d0 + 1 || ((d0 == 365 || d0 == 366) && d1 == 1))
        return m1 - m0 + hrpt::kDayMs;
    return hrpt::kNoDifference;
}

int CHRPTTimeCode::LinesMissingForDifference(double x)
{
    // Rounds to the nearest line period, then leaves out the later line itself: 500 ms is three
    // periods, so two lines are missing.
    const double n = std::trunc(x / hrpt::kLinePeriodMs + 0.5);
    // Codes on days that are not adjacent have no count of line periods.
    if (!std::isfinite(n) || n > 1e9)
        return 0;
    return n >= 1.0 ? static_cast<int>(n) - 1 : 0;
}

int CHRPTTimeCode::LineNumberForDifference(double x)
{
    if (!(x > 0.0) || x >= hrpt::kMaxPassLines * hrpt::kLinePeriodMs)
        return -1;
    int n = static_cast<int>(std::floor(x / hrpt::kLinePeriodMs));
    if (std::fmod(x, hrpt::kLinePeriodMs) > hrpt::kHalfLinePeriodMs)
        ++n;
    return n < hrpt::kMaxPassLines ? n : -1;
}

bool CHRPTTimeCode::IsNotConsecutiveDifference(double x)
{
    return x < hrpt::kConsecutiveMinMs || x > hrpt::kConsecutiveMaxMs;
}

int CHRPTTimeCode::LinesMissingSince(const CHRPTTimeCode* other) const
{
    return LinesMissingForDifference(DifferenceMs(other));
}

bool CHRPTTimeCode::IsNotConsecutiveTo(const CHRPTTimeCode* other) const
{
    return IsNotConsecutiveDifference(DifferenceMs(other));
}

int64_t CHRPTTimeCode::ToTime(int year) const
{
    using namespace std::chrono;
    const sys_days jan1 = std::chrono::year(year) / January / 1;
    const int64_t start = duration_cast<seconds>(jan1.time_since_epoch()).count();
    return start + int64_t(GetDayOfYear() - 1) * 86400 + GetMillisecondOfDay() / 1000;
}

bool CHRPTTimeCode::ToSystemTime(int year, plat::SYSTEMTIME& st) const
{
    int month = 0, day = 0;
    if (!GetMonthAndDay(GetDayOfYear(), year, &month, &day))
        return false;
    st.wYear = static_cast<uint16_t>(year);
    st.wMonth = static_cast<uint16_t>(month);
    st.wDay = static_cast<uint16_t>(day);
    return MillisecondsToSystemTime(GetMillisecondOfDay(), &st);
}
