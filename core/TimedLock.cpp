#include "core/TimedLock.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>

namespace {
std::function<void()> g_waitHook;
} // namespace

bool CTimedLock::Lock(uint64_t timeoutMs, uint32_t pollMs)
{
    m_timedOut.store(false, std::memory_order_relaxed);
    if (m_section.TryLock())
        return true;
    // A waiter sleeps on the lock itself, at most a poll interval at a time,
    // and is woken as soon as the holder leaves: sleeping out whole intervals
    // cost workers that meet at a short section most of their time.
    using namespace std::chrono;
    const auto start = steady_clock::now();
    const microseconds slice = milliseconds(std::max<uint32_t>(pollMs, 1));
    for (;;) {
        microseconds wait = slice;
        if (timeoutMs != 0) {
            // Elapsed time is truncated to whole milliseconds from a fine
            // clock, so the lock never gives up before the full time-out.
            const auto elapsed = duration_cast<microseconds>(steady_clock::now() - start);
            if (duration_cast<milliseconds>(elapsed).count() >= int64_t(timeoutMs)) {
                m_timedOut.store(true, std::memory_order_relaxed);
                return false;
            }
            wait = std::min(wait, microseconds(milliseconds(timeoutMs)) - elapsed + microseconds(1));
        }
        if (g_waitHook)
            g_waitHook();
        if (m_section.TryLockFor(wait))
            return true;
    }
}

void CTimedLock::SetWaitHookForTests(std::function<void()> hook)
{
    g_waitHook = std::move(hook);
}

void CTimedLock::Unlock()
{
    m_section.Unlock();
}

int CTimedLock::GetRecursionCount() const
{
    return m_section.GetRecursionCount();
}

bool CTimedLock::IsHeldByCurrentThread(int* recursionCount) const
{
    const int count = m_section.GetRecursionCount();
    if (count <= 0)
        return false;
    if (recursionCount)
        *recursionCount = count;
    return true;
}
