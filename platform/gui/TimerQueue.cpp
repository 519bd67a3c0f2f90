/*
 * Runs callbacks after a delay, once or repeatedly, on background threads shared by the whole
 * process. Creating or changing a timer wakes the scheduler, which sleeps until the nearest due
 * time, queues what is due and moves periodic timers on; a pool thread then takes the entry and
 * calls the callback with the mutex released. One mutex guards the map, the work queue and the
 * timers' changing state.
 */
#include "platform/gui/TimerQueue.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace plat {
namespace {

using Clock = std::chrono::steady_clock;

struct TimerState {
    std::function<void()> callback;
    uint32_t periodMs = 0;
    Clock::time_point due;
    bool cancelled = false;
    // Set when the timer is queued, not when its callback starts, and cleared after the callback
    // returns or is skipped. A timer is therefore never queued twice at once.
    bool running = false;
    // Holds a thread's id only during the callback; the default id between runs equals no running
    // thread's.
    std::thread::id runner;
};

// One scheduler thread hands due callbacks to a few pool threads. Both are
// detached and live for the process, so that no static destructor has to join
// a thread that may be inside a callback.
class TimerService {
public:
    static TimerService& Instance()
    {
        static TimerService* s = new TimerService;
        return *s;
    }

    TimerQueueHandle Create(std::function<void()> cb, uint32_t dueMs, uint32_t periodMs)
    {
        auto t = std::make_shared<TimerState>();
        t->callback = std::move(cb);
        t->periodMs = periodMs;
        t->due = Clock::now() + std::chrono::milliseconds(dueMs);
        std::lock_guard<std::mutex> lock(m_mutex);
        const TimerQueueHandle h = m_next++;
        m_timers[h] = t;
        // The new timer may be due before the time the scheduler is sleeping towards.
        m_cv.notify_all();
        return h;
    }

    bool Delete(TimerQueueHandle h, bool wait)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        auto it = m_timers.find(h);
        if (it == m_timers.end())
            return false;
        std::shared_ptr<TimerState> t = it->second;
        m_timers.erase(it);
        t->cancelled = true;
        // A callback that deletes its own timer must not wait, since it would wait for itself.
        // Other callers also wait out an entry that is queued but not started, so they must not
        // hold a lock the callback needs.
        if (wait && t->runner != std::this_thread::get_id())
            m_done.wait(lock, [&] { return !t->running; });
        return true;
    }

    bool Change(TimerQueueHandle h, uint32_t dueMs, uint32_t periodMs)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_timers.find(h);
        if (it == m_timers.end())
            return false;
        it->second->due = Clock::now() + std::chrono::milliseconds(dueMs);
        it->second->periodMs = periodMs;
        m_cv.notify_all();
        return true;
    }

private:
    TimerService()
    {
        std::thread(&TimerService::Schedule, this).detach();
        for (int i = 0; i < 4; ++i)
            std::thread(&TimerService::Work, this).detach();
    }

    void Schedule()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            const auto now = Clock::now();
            // With nothing due sooner, the scheduler wakes hourly and scans again; early wake-ups
            // are harmless for the same reason.
            auto next = now + std::chrono::hours(1);
            std::vector<TimerQueueHandle> finished;
            for (auto& [h, t] : m_timers) {
                if (t->due <= now) {
                    if (!t->running) {
                        t->running = true;
                        m_work.push_back(t);
                        m_workCv.notify_one();
                    }
                    if (t->periodMs == 0) {
                        // Erased after the loop, because erasing here would invalidate the
                        // iterator in use. The work queue keeps the state alive, but the handle is
                        // unknown to Delete and Change from then on.
                        finished.push_back(h);
                        continue;
                    }
                    // Missed periods collapse into one call and the rhythm is kept: due at 1000
                    // with period 100, seen at 1250, the next due time is 1300.
                    while (t->due <= now)
                        t->due += std::chrono::milliseconds(t->periodMs);
                }
                if (t->due < next)
                    next = t->due;
            }
            for (TimerQueueHandle h : finished)
                m_timers.erase(h);
            m_cv.wait_until(lock, next);
        }
    }

    void Work()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_workCv.wait(lock, [&] { return !m_work.empty(); });
            std::shared_ptr<TimerState> t = m_work.front();
            m_work.pop_front();
            if (!t->cancelled) {
                t->runner = std::this_thread::get_id();
                // Unlocked so that the callback can itself create, change or delete timers, and
                // other threads can go on.
                lock.unlock();
                t->callback();
                lock.lock();
                t->runner = std::thread::id();
            }
            t->running = false;
            m_done.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_cv, m_workCv, m_done;
    std::map<TimerQueueHandle, std::shared_ptr<TimerState>> m_timers;
    std::deque<std::shared_ptr<TimerState>> m_work;
    // Starts at 1 because CreateTimerQueueTimer returns 0 for an empty callback.
    TimerQueueHandle m_next = 1;
};

} // namespace

TimerQueueHandle CreateTimerQueueTimer(std::function<void()> callback, uint32_t dueMs, uint32_t periodMs)
{
    if (!callback)
        return 0;
    return TimerService::Instance().Create(std::move(callback), dueMs, periodMs);
}

bool DeleteTimerQueueTimer(TimerQueueHandle timer, bool wait)
{
    return TimerService::Instance().Delete(timer, wait);
}

bool ChangeTimerQueueTimer(TimerQueueHandle timer, uint32_t dueMs, uint32_t periodMs)
{
    return TimerService::Instance().Change(timer, dueMs, periodMs);
}

} // namespace plat
