#pragma once
// Small pieces shared by the layers, the logger and the archives: a scoped
// timed lock with the usual time-out, local calendar dates, and flags in the
// registry.
#include "core/Registry.h"
#include "core/TimedLock.h"
#include "platform/base/TimeFormat.h"

#include <cstdint>

namespace automation {

// Every lock of the automatic processing gives up after 5 s, polling every 5 ms.
class TimedLockGuard {
public:
    explicit TimedLockGuard(CTimedLock& lock) : m_lock(lock), m_locked(lock.Lock(5000, 5)) {}
    ~TimedLockGuard()
    {
        if (m_locked)
            m_lock.Unlock();
    }
    TimedLockGuard(const TimedLockGuard&) = delete;
    TimedLockGuard& operator=(const TimedLockGuard&) = delete;
    explicit operator bool() const { return m_locked; }

private:
    CTimedLock& m_lock;
    bool m_locked;
};

// The local calendar date of a time as one comparable number (yyyymmdd), with
// the hour and minute when asked; 0 when the time cannot be broken down.
inline int LocalDateKey(int64_t time, int* hour = nullptr, int* minute = nullptr)
{
    const auto tm = plat::BreakDownUTC(time + plat::LocalOffsetNow());
    if (!tm)
        return 0;
    if (hour)
        *hour = tm->tm_hour;
    if (minute)
        *minute = tm->tm_min;
    return (tm->tm_year + 1900) * 10000 + (tm->tm_mon + 1) * 100 + tm->tm_mday;
}

// A flag read as 0 or 1: a missing value is written back, any other number is put right.
inline void ReadRegistryFlag(HKEY* key, const char* name, bool& flag)
{
    uint32_t value = flag ? 1 : 0;
    const long rc = ReadRegistryDword(key, name, &value, value);
    flag = value != 0;
    if (rc == 0 && value > 1) {
        const uint32_t one = 1;
        WriteRegistryDword(key, name, &one);
    }
}

inline bool WriteRegistryFlag(HKEY* key, const char* name, bool flag)
{
    const uint32_t value = flag ? 1 : 0;
    return WriteRegistryDword(key, name, &value) == 0;
}

} // namespace automation
