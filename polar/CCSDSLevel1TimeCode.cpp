#include "polar/CCSDSLevel1TimeCode.h"

#include "core/DateTime.h"
#include "platform/base/TimeFormat.h"

namespace {
uint32_t LoadBE(const uint8_t* p, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v = v << 8 | p[i];
    return v;
}

void StoreBE(uint8_t* p, uint32_t v, int n)
{
    for (int i = n - 1; i >= 0; --i, v >>= 8)
        p[i] = uint8_t(v);
}

int64_t DayOf(int64_t time)
{
    // Truncation toward zero, as the count is defined.
    return (time - CCCSDSLevel1TimeCode::kEpoch) / 86400;
}
} // namespace

CCCSDSLevel1TimeCode::CCCSDSLevel1TimeCode() : CTimeStamp(kSize) {}

CCCSDSLevel1TimeCode::CCCSDSLevel1TimeCode(int day, int64_t millisecond, int microseconds) : CTimeStamp(kSize)
{
    Set(day, millisecond, microseconds);
}

CCCSDSLevel1TimeCode::CCCSDSLevel1TimeCode(const uint8_t* bytes, int64_t count) : CTimeStamp(kSize)
{
    if (bytes && count >= kSize)
        SetBytes(bytes, kSize);
}

int CCCSDSLevel1TimeCode::GetDay() const
{
    return m_valid && m_bytes && m_size >= kSize ? int(LoadBE(m_bytes, 2)) : 0;
}

int CCCSDSLevel1TimeCode::GetMillisecondOfDay() const
{
    return m_valid && m_bytes && m_size >= kSize ? int(LoadBE(m_bytes + 2, 4)) : 0;
}

int CCCSDSLevel1TimeCode::GetMicroseconds() const
{
    return m_valid && m_bytes && m_size >= kSize ? int(LoadBE(m_bytes + 6, 2)) : 0;
}

double CCCSDSLevel1TimeCode::GetTimeOfDay() const
{
    return double(uint32_t(GetMillisecondOfDay())) + GetMicroseconds() / 1000.0;
}

bool CCCSDSLevel1TimeCode::Set(int day, int64_t millisecond, int microseconds)
{
    if (!m_bytes || m_size < kSize)
        return false;
    StoreBE(m_bytes, uint32_t(day), 2);
    StoreBE(m_bytes + 2, uint32_t(millisecond), 4);
    StoreBE(m_bytes + 6, uint32_t(microseconds), 2);
    m_valid = true;
    return true;
}

bool CCCSDSLevel1TimeCode::SetFromSystemTime(const plat::SYSTEMTIME* st)
{
    if (!st)
        return false;
    const int64_t t = MakeTimeFromSystemTime(*st, -1, false).GetTime();
    const int64_t ms = (int64_t(st->wHour) * 3600 + st->wMinute * 60 + st->wSecond) * 1000 + st->wMilliseconds;
    return Set(int(DayOf(t)), ms, 0);
}

bool CCCSDSLevel1TimeCode::SetFromTime(int64_t time)
{
    const CTime t(time);
    const int64_t ms = int64_t(GetUTCHour(t)) * 3600000 + GetUTCMinute(t) * 60000 + GetUTCSecond(t) * 1000;
    return Set(int(DayOf(time)), ms, 0);
}

int64_t CCCSDSLevel1TimeCode::GetTime() const
{
    return kEpoch + int64_t(GetDay()) * 86400 + uint32_t(GetMillisecondOfDay()) / 1000;
}

bool CCCSDSLevel1TimeCode::operator==(const CCCSDSLevel1TimeCode& o) const
{
    return GetDay() == o.GetDay() && GetTimeOfDay() == o.GetTimeOfDay();
}

bool CCCSDSLevel1TimeCode::operator<(const CCCSDSLevel1TimeCode& o) const
{
    return GetDay() < o.GetDay() || (GetDay() == o.GetDay() && GetTimeOfDay() < o.GetTimeOfDay());
}

bool CCCSDSLevel1TimeCode::operator<=(const CCCSDSLevel1TimeCode& o) const
{
    return GetDay() < o.GetDay() || (GetDay() == o.GetDay() && GetTimeOfDay() <= o.GetTimeOfDay());
}

bool CCCSDSLevel1TimeCode::operator>(const CCCSDSLevel1TimeCode& o) const
{
    return o < *this;
}

bool CCCSDSLevel1TimeCode::operator>=(const CCCSDSLevel1TimeCode& o) const
{
    return o <= *this;
}

uint16_t GetDaysSince2000(int64_t time)
{
    return uint16_t(time / 86400 - 10957);
}
