#include "platform/base/Sync.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

// ThreadSanitizer (clang 14) does not see a lock taken by
// pthread_mutex_clocklock, which a timed wait on the steady clock becomes,
// and reports every access under such a lock as a race. Its builds wait on
// the system clock instead (pthread_mutex_timedlock, which it does see).
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZELK_SYNC_SYSTEM_CLOCK_WAIT 1
#endif
#endif

namespace plat {

uint64_t CurrentThreadId()
{
    thread_local const uint64_t id = static_cast<uint64_t>(::syscall(SYS_gettid));
    return id;
}

int NiceOfThreadPriority(int priority)
{
    if (priority <= kThreadPriorityIdle)
        return 19;
    if (priority >= kThreadPriorityTimeCritical)
        return -20;
    if (priority <= kThreadPriorityLowest)
        return 10;
    if (priority >= kThreadPriorityHighest)
        return -10;
    return -5 * priority;
}

bool SetCurrentThreadPriority(int priority)
{
    // On Linux each thread has a nice value of its own, set through its kernel id.
    errno = 0;
    const int base = ::getpriority(PRIO_PROCESS, 0);
    if (base == -1 && errno != 0)
        return false;
    const int nice = std::clamp(base + NiceOfThreadPriority(priority), -20, 19);
    return ::setpriority(PRIO_PROCESS, static_cast<id_t>(CurrentThreadId()), nice) == 0;
}

bool RecursiveMutex::TryLock()
{
    const uint64_t self = CurrentThreadId();
    if (m_owner.load(std::memory_order_acquire) == self) {
        m_count.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    if (!m_mutex.try_lock())
        return false;
    m_count.store(1, std::memory_order_relaxed);
    m_owner.store(self, std::memory_order_release);
    return true;
}

bool RecursiveMutex::TryLockFor(std::chrono::microseconds wait)
{
    const uint64_t self = CurrentThreadId();
    if (m_owner.load(std::memory_order_acquire) == self) {
        m_count.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
#ifdef ZELK_SYNC_SYSTEM_CLOCK_WAIT
    if (!m_mutex.try_lock_until(std::chrono::system_clock::now() + wait))
        return false;
#else
    if (!m_mutex.try_lock_for(wait))
        return false;
#endif
    m_count.store(1, std::memory_order_relaxed);
    m_owner.store(self, std::memory_order_release);
    return true;
}

void RecursiveMutex::Lock()
{
    const uint64_t self = CurrentThreadId();
    if (m_owner.load(std::memory_order_acquire) == self) {
        m_count.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    m_mutex.lock();
    m_count.store(1, std::memory_order_relaxed);
    m_owner.store(self, std::memory_order_release);
}

void RecursiveMutex::Unlock()
{
    if (m_owner.load(std::memory_order_acquire) != CurrentThreadId())
        return;
    if (m_count.fetch_sub(1, std::memory_order_relaxed) == 1) {
        m_owner.store(0, std::memory_order_release);
        m_mutex.unlock();
    }
}

int RecursiveMutex::GetRecursionCount() const
{
    if (m_owner.load(std::memory_order_acquire) != CurrentThreadId())
        return 0;
    return m_count.load(std::memory_order_relaxed);
}

} // namespace plat
