/*
 * Runs work on a second thread while the calling thread answers its progress calls, as a strict
 * handshake under one mutex. The worker raises m_asked and sleeps; the serving thread calls the
 * real progress object with the mutex released, stores the cancel answer and clears the flag.
 * Finish ends both waits, and the thread is joined before RunBeside returns or throws.
 */
#include "platform/base/WorkBeside.h"

#include <chrono>
#include <exception>
#include <system_error>
#include <thread>

namespace plat {

void RelayedProgress::OnProgress(double fraction)
{
    std::unique_lock<std::mutex> hold(m_mutex);
    m_fraction = fraction;
    Ask(hold);
}

bool RelayedProgress::IsCancelled()
{
    std::unique_lock<std::mutex> hold(m_mutex);
    // Cancellation is never taken back, so once it is set the worker needs no further round trip.
    if (!m_cancelled)
        Ask(hold);
    return m_cancelled;
}

void RelayedProgress::Finish(bool cancel)
{
    std::lock_guard<std::mutex> hold(m_mutex);
    m_finished = true;
    m_cancelled = m_cancelled || cancel;
    m_changed.notify_all();
}

void RelayedProgress::Serve(IProgressNotification* to)
{
    std::unique_lock<std::mutex> hold(m_mutex);
    while (!m_finished) {
        m_changed.wait_for(hold, std::chrono::milliseconds(20), [&] { return m_asked || m_finished; });
        if (m_finished)
            break;
        const bool asked = m_asked;
        const double fraction = m_fraction;
        hold.unlock();
        to->OnProgress(fraction);
        const bool cancelled = to->IsCancelled();
        hold.lock();
        m_cancelled = m_cancelled || cancelled;
        // A question that arrived during the calls above stays pending, so the next round passes
        // on its newer fraction.
        if (asked) {
            m_asked = false;
            m_changed.notify_all();
        }
    }
}

void RelayedProgress::Ask(std::unique_lock<std::mutex>& hold)
{
    m_asked = true;
    m_changed.notify_all();
    // The wait releases the mutex, without which Serve could not answer; m_finished frees a worker
    // that nobody serves any more.
    m_changed.wait(hold, [&] { return !m_asked || m_finished; });
}

void RunBeside(IProgressNotification* progress, std::atomic<bool>* busy,
               const std::function<void(IProgressNotification*)>& work)
{
    if (!progress) {
        work(nullptr);
        return;
    }
    RelayedProgress relayed;
    std::exception_ptr thrown;
    std::thread beside;
    if (busy)
        *busy = true;
    try {
        beside = std::thread([&] {
            try {
                work(&relayed);
            } catch (...) {
                thrown = std::current_exception();
            }
            relayed.Finish();
        });
    } catch (const std::system_error&) {
        if (busy)
            *busy = false; // no thread to be had: the work runs here
        work(progress);
        return;
    }
    {
        // Joins on every way out, since destroying a joinable std::thread terminates the program.
        struct Joined {
            std::thread& thread;
            std::atomic<bool>* busy;
            RelayedProgress& relayed;
            ~Joined()
            {
                relayed.Finish(true); // ended already, unless the serving threw
                thread.join();
                if (busy)
                    *busy = false;
            }
        } joined{beside, busy, relayed};
        relayed.Serve(progress);
    }
    // Read only after the join, so the worker's write is complete and visible.
    if (thrown)
        std::rethrow_exception(thrown);
}

} // namespace plat
