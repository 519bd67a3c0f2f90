#include "platform/base/Sync.h"

#include <sys/syscall.h>
#include <unistd.h>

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
    if (!m_mutex.try_lock_for(wait))
        return false;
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
