#include "platform/base/Sync.h"

#include <chrono>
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
