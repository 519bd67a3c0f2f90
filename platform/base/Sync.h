#pragma once
// Thread identity and the recursive mutex on which the timed lock polls.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace plat {

// The kernel's identifier of the calling thread; never 0.
uint64_t CurrentThreadId();

// A recursive mutex that knows its owner and recursion count, so that a holder
// can ask whether it holds it and a waiter can poll without blocking.
class RecursiveMutex {
public:
    RecursiveMutex() = default;
    RecursiveMutex(const RecursiveMutex&) = delete;
    RecursiveMutex& operator=(const RecursiveMutex&) = delete;

    void Lock();
    // Never waits: true when the calling thread now holds the mutex (once more).
    bool TryLock();
    // Waits at most the time given, woken as soon as the owner leaves.
    bool TryLockFor(std::chrono::microseconds wait);
    // Leaves once; a thread that does not own the mutex leaves nothing.
    void Unlock();

    // 0 when free.
    uint64_t GetOwnerThreadId() const { return m_owner.load(std::memory_order_acquire); }
    // The count of entries when the calling thread owns the mutex, else 0.
    int GetRecursionCount() const;

    // Standard Lockable names, so std::lock_guard and std::unique_lock work.
    void lock() { Lock(); }
    bool try_lock() { return TryLock(); }
    void unlock() { Unlock(); }

private:
    std::timed_mutex m_mutex;
    std::atomic<uint64_t> m_owner{0};
    // Written only by the owner while it holds m_mutex.
    std::atomic<int> m_count{0};
};

} // namespace plat
