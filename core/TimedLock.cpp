#include "core/TimedLock.h"

#include <chrono>
#include <thread>

bool CTimedLock::Lock(uint64_t timeoutMs, uint32_t pollMs)
{
    m_timedOut.store(false, std::memory_order_relaxed);
    // Elapsed time is truncated to whole milliseconds from a fine clock, so the
    // lock never gives up before the full time-out has passed.
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (m_section.TryLock())
            return true;
        if (pollMs == 0)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
        const auto elapsed = static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count());
        if (timeoutMs != 0 && elapsed >= timeoutMs) {
            m_timedOut.store(true, std::memory_order_relaxed);
            return false;
        }
    }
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
