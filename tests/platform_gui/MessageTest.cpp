/*
 * Tests of queued and direct window messages, window timers and the main-loop gate, run on a live
 * Qt application. A widget that is its own message target records what its WindowProc is given; a
 * test posts or sends to it, serves the queue with PumpWindowMessages or Qt's processEvents, then
 * reads the record back. Workers post and send from their own threads while the test's thread
 * pumps, so order, thread and return value can be checked. The last test asks the gate from loops
 * run at various depths and records the answer given inside them.
 */
#include "platform/gui/Message.h"

#include "platform_gui/WindowTestApp.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// What one WindowProc call was given, with the thread check taken during the call, since it cannot
// be worked out afterwards.
struct Received {
    uint32_t message;
    plat::WPARAM wParam;
    plat::LPARAM lParam;
    bool onGuiThread;
};

// Serves as both the window and its message target, so a pointer to it is the handle the tests
// post to. Registration spans the object's life: the destructor's body unregisters it before the
// record and the mutex are destroyed.
class RecordingWindow : public QWidget, public plat::MessageTarget {
public:
    RecordingWindow() { plat::RegisterWindow(this, this); }
    ~RecordingWindow() override { plat::UnregisterWindow(this); }
    plat::LRESULT WindowProc(uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) override
    {
        // Held until the return, so also while onMessage runs: a callback that locked this mutex,
        // or sent to the same window from this thread, would deadlock.
        std::lock_guard<std::mutex> lock(mutex);
        received.push_back({message, wParam, lParam, QThread::currentThread() == qApp->thread()});
        if (onMessage)
            onMessage(message, wParam);
        // Ten times wParam lets a caller tell which message an answer belongs to: wParam 7 gives
        // 70.
        return static_cast<plat::LRESULT>(wParam) * 10;
    }
    std::mutex mutex;
    std::vector<Received> received;
    // Optional, runs after the message is recorded and with the mutex held.
    std::function<void(uint32_t, plat::WPARAM)> onMessage;
};

class MessageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        guitest::App();
        // A count of 0 sets no limit, so messages left by an earlier test are gone before this one
        // counts its own.
        plat::PumpWindowMessages(0);
    }
};

TEST_F(MessageTest, PostedMessagesArriveLaterAndInOrder)
{
    RecordingWindow w;
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(plat::PostMessage(&w, plat::WM_USER + 600, i, -i));
    EXPECT_TRUE(w.received.empty()) << "a posted message must not be handled inside the post";
    // The ordinary event loop delivers them as well as the pump.
    QCoreApplication::processEvents();
    ASSERT_EQ(w.received.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(w.received[i].message, plat::WM_USER + 600);
        EXPECT_EQ(w.received[i].wParam, static_cast<plat::WPARAM>(i));
        // The negative values show that lParam keeps its sign through the queue.
        EXPECT_EQ(w.received[i].lParam, -i);
    }
}

TEST_F(MessageTest, PostsFromWorkersKeepEachThreadsOrder)
{
    RecordingWindow w;
    std::vector<std::thread> workers;
    for (int t = 0; t < 3; ++t)
        workers.emplace_back([&w, t] {
            // The message number carries the worker's index, so the reader can tell the three
            // streams apart.
            for (int i = 0; i < 100; ++i)
                plat::PostMessage(&w, plat::WM_USER + t, i, 0);
        });
    // Joining before the pump means all 300 messages are queued by then.
    for (auto& th : workers)
        th.join();
    plat::PumpWindowMessages(0);
    ASSERT_EQ(w.received.size(), 300u);
    // The wParam expected next from each worker. How the streams interleave is left open: arrivals
    // from workers 0, 1, 0 with wParam 0, 0, 1 pass and leave {2, 1, 0}.
    int next[3] = {0, 0, 0};
    for (const auto& r : w.received) {
        const int t = static_cast<int>(r.message - plat::WM_USER);
        EXPECT_EQ(r.wParam, static_cast<plat::WPARAM>(next[t]++));
        EXPECT_TRUE(r.onGuiThread);
    }
}

TEST_F(MessageTest, SendFromWorkerIsHandledOnWindowThreadBeforeSenderContinues)
{
    RecordingWindow w;
    std::atomic<bool> done{false};
    std::atomic<bool> handledBeforeReturn{false};
    plat::LRESULT result = 0;
    std::thread worker([&] {
        // Blocks until the window's thread has handled the message, which is why that thread has
        // to pump below before it joins.
        result = plat::SendMessage(&w, plat::WM_USER + 300, 7, 0);
        std::lock_guard<std::mutex> lock(w.mutex);
        // The record already holds the message when the send returns; checking later from the main
        // thread would not prove that order.
        handledBeforeReturn = w.received.size() == 1;
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done && std::chrono::steady_clock::now() < deadline)
        plat::PumpWindowMessages(0);
    worker.join();
    EXPECT_TRUE(handledBeforeReturn);
    EXPECT_EQ(result, 70);
    ASSERT_EQ(w.received.size(), 1u);
    EXPECT_TRUE(w.received[0].onGuiThread);
}

TEST_F(MessageTest, SendOnOwnThreadIsADirectCall)
{
    RecordingWindow w;
    // Nothing pumps here, so the answer 3 * 10 can come only from a call made inside the send.
    EXPECT_EQ(plat::SendMessage(&w, plat::WM_USER, 3, 0), 30);
    EXPECT_EQ(w.received.size(), 1u);
}

TEST_F(MessageTest, PumpDispatchesAtMostCountAndAnswersLastResult)
{
    RecordingWindow w;
    EXPECT_EQ(plat::PumpWindowMessages(1), 0) << "empty queue";
    for (int i = 1; i <= 3; ++i)
        plat::PostMessage(&w, plat::WM_USER, i, 0);
    // Dispatches wParam 1 and 2, answers 2 * 10 for the second and leaves the third queued.
    EXPECT_EQ(plat::PumpWindowMessages(2), 20);
    EXPECT_EQ(w.received.size(), 2u);
    EXPECT_EQ(plat::PendingMessageCount(), 1);
    // The queue runs dry before the count: answer 0.
    EXPECT_EQ(plat::PumpWindowMessages(5), 0);
    EXPECT_EQ(w.received.size(), 3u);
    // A message left after a pump still reaches the window through the event loop.
    plat::PostMessage(&w, plat::WM_USER, 4, 0);
    // The pump takes wParam 4 and the event loop has to bring 5, the fifth message received.
    plat::PostMessage(&w, plat::WM_USER, 5, 0);
    plat::PumpWindowMessages(1);
    QCoreApplication::processEvents();
    ASSERT_EQ(w.received.size(), 5u);
    EXPECT_EQ(w.received[4].wParam, 5u);
}

TEST_F(MessageTest, ClosedWindowsAreRefusedAndTheirQueuedMessagesDropped)
{
    auto* w = new RecordingWindow;
    plat::PostMessage(w, plat::WM_USER, 1, 0);
    // Passing the address through a volatile integer keeps the compiler from tying the later
    // handle to the deleted object.
    volatile uintptr_t raw = reinterpret_cast<uintptr_t>(w);
    delete w;
    const auto handle = reinterpret_cast<plat::HWND>(raw);
    EXPECT_FALSE(plat::IsWindow(handle));
    EXPECT_FALSE(plat::PostMessage(handle, plat::WM_USER, 2, 0));
    EXPECT_EQ(plat::SendMessage(handle, plat::WM_USER, 2, 0), 0);
    plat::PumpWindowMessages(0); // the stale message finds no window

    // A worker that keeps posting while the window goes away.
    auto* w2 = new RecordingWindow;
    // The worker uses this copy of the handle and does not touch the object that is deleted under
    // it.
    plat::HWND h2 = w2;
    std::atomic<bool> stop{false};
    std::atomic<int> refused{0}, accepted{0};
    std::thread worker([&] {
        while (!stop) {
            if (plat::PostMessage(h2, plat::WM_USER, 0, 0))
                ++accepted;
            else
                ++refused;
            // Waits on the window's thread while the window lives, so both loops below must keep
            // pumping or the worker would stall.
            plat::SendMessage(h2, plat::WM_USER + 1, 0, 0);
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Ten accepted posts show the worker is in full flow, so the delete falls amid its traffic.
    while (accepted < 10 && std::chrono::steady_clock::now() < deadline)
        plat::PumpWindowMessages(0);
    delete w2;
    while (refused < 10 && std::chrono::steady_clock::now() < deadline)
        plat::PumpWindowMessages(0);
    stop = true;
    worker.join();
    EXPECT_GT(refused.load(), 0);
}

TEST_F(MessageTest, WindowTimersDeliverWmTimerOnTheWindowThread)
{
    RecordingWindow w;
    int ticks = 0;
    w.onMessage = [&](uint32_t m, plat::WPARAM id) {
        // The id is tested before the increment, so other messages do not count; the third tick
        // kills the timer from inside its own delivery.
        if (m == plat::WM_TIMER && id == 1696 && ++ticks == 3)
            plat::KillTimer(&w, 1696);
    };
    ASSERT_TRUE(plat::SetTimer(&w, 1696, 5));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (ticks < 3 && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(ticks, 3);
    EXPECT_FALSE(plat::KillTimer(&w, 1696)) << "already killed from its own tick";
    // Had the kill not stopped it, its next tick would be due 5 ms after the third by the clock the
    // timers keep: the events are served once that time has passed.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    QCoreApplication::processEvents();
    EXPECT_EQ(ticks, 3);
    // A timer needs a window: null is refused.
    EXPECT_FALSE(plat::SetTimer(nullptr, 1, 5));
}

// The gate of the closes that nobody asked for directly: open in the loop run as the program's main
// loop with nothing above it, and nowhere else, whatever the depth. A box shown during the start
// runs its loop at the main loop's depth, and one that is hidden and not yet returned has no modal
// window up.
TEST_F(MessageTest, TheMainLoopGateOpensOnlyInTheMainLoopWithNothingAboveIt)
{
    // Asks the gate from an event that loop serves.
    const auto askIn = [](QEventLoop& loop, const std::function<void()>& around = {}) {
        // Starts as true so that a question that was never served fails the cases expecting false.
        bool free = true;
        QTimer::singleShot(0, &loop, [&] {
            free = plat::IsMainLoopFree();
            loop.quit();
        });
        // With around given, the caller runs the loop itself, as RunMainLoop must; otherwise it is
        // run here as an ordinary loop.
        if (around)
            around();
        else
            loop.exec();
        return free;
    };
    // Runs inside from an event of the main loop.
    const auto inMainLoop = [](const std::function<void()>& inside) {
        // Returns after inside has finished and the loop has quit, so inside may capture the
        // caller's locals by reference.
        QEventLoop main;
        QTimer::singleShot(0, &main, [&] {
            inside();
            main.quit();
        });
        plat::RunMainLoop(main);
    };
    struct Case {
        const char* where;
        // Called when its case is reached, so the boxes and loops it makes are gone again before
        // the next case.
        std::function<bool()> ask;
        bool free;
    };
    const Case cases[] = {
        {"below every loop", [] { return plat::IsMainLoopFree(); }, false},
        {"a box's loop before the main loop, the box up",
         [&] {
             QWidget box;
             box.setWindowModality(Qt::ApplicationModal);
             box.show();
             QEventLoop loop;
             return askIn(loop);
         },
         false},
        {"a box's loop before the main loop, the box hidden",
         [&] {
             QEventLoop loop;
             return askIn(loop);
         },
         false},
        {"the main loop",
         [&] {
             QEventLoop main;
             return askIn(main, [&] { plat::RunMainLoop(main); });
         },
         true},
        {"a loop nested in the main loop",
         [&] {
             bool free = true;
             inMainLoop([&] {
                 QEventLoop nested;
                 free = askIn(nested);
             });
             return free;
         },
         false},
        {"a loop nested in that nested loop, the main loop's depth skipped",
         [&] {
             bool free = true;
             inMainLoop([&] {
                 QEventLoop nested;
                 QTimer::singleShot(0, &nested, [&] {
                     QEventLoop deeper;
                     free = askIn(deeper);
                     // Reached once the deeper loop has ended; without it nested.exec() would not
                     // return.
                     nested.quit();
                 });
                 nested.exec();
             });
             return free;
         },
         false},
        {"a pump inside the main loop",
         [&] {
             bool free = true;
             inMainLoop([&] {
                 // processEvents enters no QEventLoop::exec, so the loop depth alone would look
                 // like the main loop's; the scope object stays alive across the pump.
                 const plat::ServingEventsScope serving;
                 QTimer::singleShot(0, [&] { free = plat::IsMainLoopFree(); });
                 QCoreApplication::processEvents();
             });
             return free;
         },
         false},
        {"a modal window over the main loop",
         [&] {
             QWidget box;
             box.setWindowModality(Qt::ApplicationModal);
             box.show();
             QEventLoop main;
             return askIn(main, [&] { plat::RunMainLoop(main); });
         },
         false},
        {"a loop at the main loop's depth after it ended",
         [&] {
             // Runs a main loop to its end first, so the plain loop after it has the same depth
             // but is not the main loop.
             inMainLoop([] {});
             QEventLoop loop;
             return askIn(loop);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        EXPECT_EQ(c.ask(), c.free);
    }
}

} // namespace
