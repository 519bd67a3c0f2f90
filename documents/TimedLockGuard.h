#pragma once
// Holds a timed lock for a scope when it could be entered in time; the caller
// asks Held() and gives the guarded work up otherwise.
#include "core/TimedLock.h"

#include <cstdint>

class CTimedLockGuard {
public:
    CTimedLockGuard(CTimedLock& lock, uint64_t timeoutMs) : m_lock(lock), m_held(lock.Lock(timeoutMs, 5)) {}
    ~CTimedLockGuard()
    {
        if (m_held)
            m_lock.Unlock();
    }
    CTimedLockGuard(const CTimedLockGuard&) = delete;
    CTimedLockGuard& operator=(const CTimedLockGuard&) = delete;
    bool Held() const { return m_held; }

private:
    CTimedLock& m_lock;
    bool m_held;
};
