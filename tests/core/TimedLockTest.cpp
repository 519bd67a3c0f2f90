/*
 * Exercises a recursive lock that can give up after a timeout, then the blocking recursive mutex
 * of the platform layer, with real threads. One thread keeps the lock taken while another tries to
 * enter; atomic flags and a hook run by waiting threads tell the test how far the others have
 * come, so it need not guess with fixed sleeps. The first argument of Lock is the timeout in
 * milliseconds, 0 meaning no limit, and the second the poll interval. Upper time bounds are wide
 * so that a busy machine does not break them.
 */
#include "core/TimedLock.h"

#include "platform/base/Sync.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The cast cuts off fractions, so a result of 5000 proves that at least 5000 ms went by.
long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Holds the lock on another thread until released.
class Holder {
public:
    // Returns only once the thread has the lock, so a test can count on contention from its next
    // line on.
    explicit Holder(CTimedLock& lock) : m_lock(lock)
    {
        // Started in the body, when all members are initialised. m_thread is declared before the
        // flags, so a thread started in the initialiser list could touch them too early.
        m_thread = std::thread([this] {
            m_lock.Lock(0, 1);
            m_held = true;
            while (!m_release)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Ownership belongs to the thread, so the unlock has to happen here and not in
            // Release, which just raises the flag and joins.
            m_lock.Unlock();
        });
        while (!m_held)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Holder() { Release(); }
    void Release()
    {
        // May run twice, by hand and again from the destructor: after the first join the thread is
        // no longer joinable.
        m_release = true;
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    CTimedLock& m_lock;
    std::thread m_thread;
    std::atomic<bool> m_held{false}, m_release{false};
};

// The waiters' hook for as long as a test runs.
struct WaitHook {
    // The hook is static, shared by all locks. Declare this object after the variables the hook
    // captures by reference, so that it is taken out before they go away.
    explicit WaitHook(std::function<void()> hook) { CTimedLock::SetWaitHookForTests(std::move(hook)); }
    ~WaitHook() { CTimedLock::SetWaitHookForTests({}); }
};

// Polls until the condition holds; false when two minutes passed first (a bound against a hang only).
bool WaitFor(const std::function<bool()>& condition)
{
    const auto start = Clock::now();
    while (!condition()) {
        if (MsSince(start) > 120000)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace

TEST(TimedLock, FreeLockIsEnteredAtOnceAndRecursively)
{
    CTimedLock lock;
    EXPECT_FALSE(lock.IsHeldByCurrentThread());
    // A poll of 30 s: a free lock taken only after one would show, however busy the machine.
    const auto start = Clock::now();
    ASSERT_TRUE(lock.Lock(60000, 30000));
    // Half the poll interval: entering after one poll would take 30000 ms and fail clearly.
    EXPECT_LT(MsSince(start), 15000);
    EXPECT_FALSE(lock.HasTimedOut());
    ASSERT_TRUE(lock.Lock(5000, 5));
    EXPECT_EQ(lock.GetRecursionCount(), 2);

    // Both start with values the checks below reject, so a thread that wrote nothing would show.
    // The count is that of the calling thread: 0 here, though the lock is held twice.
    int other = -1;
    bool otherHeld = true;
    std::thread([&] {
        other = lock.GetRecursionCount();
        otherHeld = lock.IsHeldByCurrentThread();
    }).join();
    EXPECT_EQ(other, 0);
    EXPECT_FALSE(otherHeld);

    EXPECT_TRUE(lock.IsHeldByCurrentThread(nullptr));
    int count = 0;
    EXPECT_TRUE(lock.IsHeldByCurrentThread(&count));
    EXPECT_EQ(count, 2);

    lock.Unlock();
    EXPECT_EQ(lock.GetRecursionCount(), 1);
    lock.Unlock();
    EXPECT_EQ(lock.GetRecursionCount(), 0);
    // A marker: the count is written only when the caller holds the lock.
    count = 77;
    EXPECT_FALSE(lock.IsHeldByCurrentThread(&count));
    EXPECT_EQ(count, 77);

    // Free again: another thread enters without waiting.
    bool entered = false;
    std::thread([&] {
        entered = lock.Lock(1, 1);
        if (entered)
            lock.Unlock();
    }).join();
    EXPECT_TRUE(entered);
}

TEST(TimedLock, UnlockByOtherThreadLeavesNothing)
{
    CTimedLock lock;
    ASSERT_TRUE(lock.Lock(5000, 5));
    // An unlock by a thread that is not the owner is ignored, and the owner's count stays at 1.
    std::thread([&] { lock.Unlock(); }).join();
    EXPECT_EQ(lock.GetRecursionCount(), 1);
    lock.Unlock();
}

TEST(TimedLock, GivesUpAfterTheFullTimeout)
{
    CTimedLock lock;
    Holder holder(lock);
    const auto start = Clock::now();
    EXPECT_FALSE(lock.Lock(5000, 5));
    const auto waited = MsSince(start);
    EXPECT_GE(waited, 5000);
    // Below a second time-out: a loaded machine delays the return, not by five seconds.
    EXPECT_LT(waited, 10000);
    EXPECT_TRUE(lock.HasTimedOut());
    EXPECT_FALSE(lock.IsHeldByCurrentThread());
    holder.Release();
    ASSERT_TRUE(lock.Lock(5000, 5));
    // A successful Lock clears the mark left by the earlier time-out.
    EXPECT_FALSE(lock.HasTimedOut());
    lock.Unlock();
}

TEST(TimedLock, ShortTimeoutsAndZeroPoll)
{
    CTimedLock lock;
    Holder holder(lock);
    // A poll interval of 0 must neither end the wait early nor keep the timeout from being
    // noticed.
    for (uint32_t poll : {0u, 5u}) {
        const auto start = Clock::now();
        EXPECT_FALSE(lock.Lock(30, poll));
        EXPECT_GE(MsSince(start), 30);
        EXPECT_TRUE(lock.HasTimedOut());
    }
}

TEST(TimedLock, NoTimeoutWaitsForTheHolder)
{
    CTimedLock lock;
    Holder holder(lock);
    std::atomic<bool> entered{false};
    std::atomic<int> waits{0};
    const WaitHook hook([&] { ++waits; });
    std::thread waiter([&] {
        if (lock.Lock(0, 5)) {
            entered = true;
            lock.Unlock();
        }
    });
    // Its second wait comes only after a whole poll interval ran out without the lock.
    EXPECT_TRUE(WaitFor([&] { return waits >= 2 || entered; }));
    // The poll above also stops when the waiter got in, so a wrong entry fails here at once
    // instead of after two minutes.
    EXPECT_FALSE(entered);
    // Has to come before the join: the waiter has no timeout and would keep the join waiting.
    holder.Release();
    waiter.join();
    EXPECT_TRUE(entered);
    EXPECT_FALSE(lock.HasTimedOut());
}

TEST(TimedLock, WaiterEntersWhenTheHolderLeavesNotAtItsNextPoll)
{
    CTimedLock lock;
    Holder holder(lock);
    std::atomic<long long> enteredAfter{-1};
    const auto start = Clock::now();
    // A poll of two minutes: a waiter that slept it out would enter long after any delay a
    // loaded machine makes between the release and the waiter's turn.
    std::atomic<bool> waiting{false};
    const WaitHook hook([&] { waiting = true; });
    std::thread waiter([&] {
        if (lock.Lock(0, 120000)) {
            enteredAfter = MsSince(start);
            lock.Unlock();
        }
    });
    EXPECT_TRUE(WaitFor([&] { return waiting || enteredAfter >= 0; }));
    const long long releasedAfter = MsSince(start);
    holder.Release();
    waiter.join();
    EXPECT_GE(enteredAfter.load(), releasedAfter);
    EXPECT_LT(enteredAfter.load() - releasedAfter, 60000) << "the waiter slept out its poll interval";
}

TEST(TimedLock, GuardsSharedStateUnderContention)
{
    CTimedLock lock;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                // Taken twice to nest under contention. The counter is a plain long, so two
                // threads inside together could lose increments and miss 4 * 2000 = 8000.
                ASSERT_TRUE(lock.Lock(0, 0));
                ASSERT_TRUE(lock.Lock(0, 0));
                ++counter;
                lock.Unlock();
                lock.Unlock();
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 8000);
}

TEST(RecursiveMutex, BlockingLockAndOwner)
{
    plat::RecursiveMutex mutex;
    // Owner 0 stands for a free mutex.
    EXPECT_EQ(mutex.GetOwnerThreadId(), 0u);
    {
        std::lock_guard<plat::RecursiveMutex> outer(mutex);
        std::lock_guard<plat::RecursiveMutex> inner(mutex);
        EXPECT_EQ(mutex.GetOwnerThreadId(), plat::CurrentThreadId());
        EXPECT_EQ(mutex.GetRecursionCount(), 2);
    }
    EXPECT_EQ(mutex.GetOwnerThreadId(), 0u);

    uint64_t otherId = 0;
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
        // Written before held is set and read after held was seen, so the plain variable needs no
        // atomic of its own.
        otherId = plat::CurrentThreadId();
        mutex.Lock();
        held = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        mutex.Unlock();
    });
    while (!held)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_NE(otherId, plat::CurrentThreadId());
    EXPECT_EQ(mutex.GetOwnerThreadId(), otherId);
    EXPECT_FALSE(mutex.TryLock());
    EXPECT_EQ(mutex.GetRecursionCount(), 0);
    release = true;
    mutex.Lock(); // waits for the holder
    EXPECT_EQ(mutex.GetOwnerThreadId(), plat::CurrentThreadId());
    mutex.Unlock();
    holder.join();
}
