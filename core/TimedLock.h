#pragma once
// A critical section that is entered by polling with a time-out, so that a
// thread gives up a guarded operation instead of waiting on without limit.
// Every Lock that answered true is matched by one Unlock on the same thread.
#include "platform/base/Sync.h"

#include <atomic>
#include <cstdint>
#include <functional>

class CTimedLock {
public:
    CTimedLock() = default;
    CTimedLock(const CTimedLock&) = delete;
    CTimedLock& operator=(const CTimedLock&) = delete;

    // timeoutMs 0 waits until the lock is entered. A waiter wakes when the
    // lock is left, and otherwise at least every pollMs (1 ms when 0).
    bool Lock(uint64_t timeoutMs, uint32_t pollMs);
    void Unlock();

    // Whether the last Lock on this object, by any thread, gave up. Advisory only.
    bool HasTimedOut() const { return m_timedOut.load(std::memory_order_relaxed); }
    int GetRecursionCount() const;
    bool IsHeldByCurrentThread(int* recursionCount = nullptr) const;

    // Tests: run by a waiter each time it begins to wait on the held lock, before the wait.
    static void SetWaitHookForTests(std::function<void()> hook);

private:
    plat::RecursiveMutex m_section;
    std::atomic<bool> m_timedOut{false};
};
