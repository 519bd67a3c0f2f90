#include "platform/gui/TimerQueue.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace {
using namespace std::chrono_literals;

bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit = 120000ms)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Waits until a timer made now and due 20 ms from now has been called. The one scheduler hands out
// the calls that are due in the order the timers were made, so a call of an earlier timer that was
// due by then (a period of 1 or 2 ms has come round several times) has been handed out first: what
// must not happen has had its turn, however long the machine made the wait.
void WaitPastTheTimersMadeBefore()
{
    const auto probed = std::make_shared<std::atomic<bool>>(false);
    ASSERT_NE(plat::CreateTimerQueueTimer([probed] { *probed = true; }, 20, 0), 0u);
    ASSERT_TRUE(WaitFor([&] { return probed->load(); }));
}

TEST(TimerQueueTest, PeriodicTimerFiresUntilDeleted)
{
    std::atomic<int> calls{0};
    const plat::TimerQueueHandle h = plat::CreateTimerQueueTimer([&] { ++calls; }, 1, 2);
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(WaitFor([&] { return calls >= 3; }));
    EXPECT_TRUE(plat::DeleteTimerQueueTimer(h, true));
    const int after = calls;
    WaitPastTheTimersMadeBefore();
    EXPECT_EQ(calls.load(), after);
    EXPECT_FALSE(plat::DeleteTimerQueueTimer(h));
    EXPECT_EQ(plat::CreateTimerQueueTimer({}, 1, 1), 0u);
}

TEST(TimerQueueTest, OneShotTimerFiresOnce)
{
    std::atomic<int> calls{0};
    plat::CreateTimerQueueTimer([&] { ++calls; }, 1, 0);
    ASSERT_TRUE(WaitFor([&] { return calls == 1; }));
    WaitPastTheTimersMadeBefore();
    EXPECT_EQ(calls.load(), 1);
}

TEST(TimerQueueTest, DeletingFromItsOwnCallbackDoesNotDeadlock)
{
    for (bool wait : {false, true}) {
        std::promise<plat::TimerQueueHandle> handle;
        std::shared_future<plat::TimerQueueHandle> fh = handle.get_future().share();
        std::atomic<int> calls{0};
        std::atomic<bool> deleted{false};
        const plat::TimerQueueHandle h = plat::CreateTimerQueueTimer(
            [&, fh, wait] {
                ++calls;
                deleted = plat::DeleteTimerQueueTimer(fh.get(), wait);
            },
            1, 1);
        handle.set_value(h);
        ASSERT_TRUE(WaitFor([&] { return deleted.load(); })) << "wait=" << wait;
        WaitPastTheTimersMadeBefore();
        EXPECT_EQ(calls.load(), 1);
    }
}

TEST(TimerQueueTest, DeleteWithoutWaitReturnsWhileCallbackRuns)
{
    std::atomic<bool> entered{false}, release{false}, finished{false};
    const plat::TimerQueueHandle h = plat::CreateTimerQueueTimer(
        [&] {
            entered = true;
            while (!release)
                std::this_thread::sleep_for(1ms);
            finished = true;
        },
        1, 0);
    ASSERT_TRUE(WaitFor([&] { return entered.load(); }));
    plat::DeleteTimerQueueTimer(h, false); // a one-shot timer may already be gone
    EXPECT_FALSE(finished.load());
    release = true;
    ASSERT_TRUE(WaitFor([&] { return finished.load(); }));

    // With wait, the delete returns only after the running call ended.
    std::atomic<bool> entered2{false}, finished2{false};
    const plat::TimerQueueHandle h2 = plat::CreateTimerQueueTimer(
        [&] {
            entered2 = true;
            std::this_thread::sleep_for(30ms);
            finished2 = true;
        },
        1, 1000);
    ASSERT_TRUE(WaitFor([&] { return entered2.load(); }));
    EXPECT_TRUE(plat::DeleteTimerQueueTimer(h2, true));
    EXPECT_TRUE(finished2.load());
}

} // namespace
