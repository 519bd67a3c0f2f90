#pragma once
// Thread identity and the recursive mutex on which the timed lock polls.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace plat {

// The kernel's identifier of the calling thread; never 0.
uint64_t CurrentThreadId();

// Thread priorities in the system's classic scale: -15 idle, -2 lowest,
// -1 below normal, 0 normal, 1 above normal, 2 highest, 15 time critical.
enum : int {
    kThreadPriorityIdle = -15,
    kThreadPriorityLowest = -2,
    kThreadPriorityBelowNormal = -1,
    kThreadPriorityNormal = 0,
    kThreadPriorityAboveNormal = 1,
    kThreadPriorityHighest = 2,
    kThreadPriorityTimeCritical = 15,
};
// The nice value a priority stands for on this system (idle 19, lowest 10, below normal 5,
// normal 0, above normal -5, highest -10, time critical -20; values between go to the
// nearer step below).
int NiceOfThreadPriority(int priority);
// Gives the calling thread the priority, relative to the process's own nice value. Lowering
// always works; raising needs the privilege to, and without it the thread keeps its priority
// and the answer is false.
bool SetCurrentThreadPriority(int priority);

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
