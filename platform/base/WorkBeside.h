#pragma once
// Long work on a thread of its own while the calling thread, the window's, serves the work's
// progress: its events and its Cancel are served however long the work takes.
#include "platform/base/PictureProgress.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace plat {

// The progress of a work that runs on another thread, as the thread that waits for it sees it:
// each report and each question whether it is cancelled waits until the waiting thread has passed
// it to the progress it serves, so the work meets a Cancel where it would meet it on that thread.
class RelayedProgress : public IProgressNotification {
public:
    void OnProgress(double fraction) override;
    bool IsCancelled() override;
    // The work has ended; or, from the waiting thread, it is not served any more: it is
    // cancelled and waits for no answer.
    void Finish(bool cancel = false);
    // Passes what the work reports to the progress until the work finishes; the last fraction is
    // reported again at least every 20 ms, so that the progress serves the window's events.
    void Serve(IProgressNotification* to);

private:
    void Ask(std::unique_lock<std::mutex>& hold);

    std::mutex m_mutex;
    std::condition_variable m_changed;
    double m_fraction = 0;
    bool m_asked = false, m_cancelled = false, m_finished = false;
};

// Runs the work on a thread of its own while the calling thread, the window's, serves its
// progress: the window's events are served all along, `busy` (when given) is set while the work
// runs so that they stay out of what it uses, and the work ends before anything it uses can go.
// An exception of the work is thrown again here. Without progress, or without a thread to be
// had, it runs here.
void RunBeside(IProgressNotification* progress, std::atomic<bool>* busy,
               const std::function<void(IProgressNotification*)>& work);

} // namespace plat
