#pragma once
// Timer-queue timers: callbacks run on pool threads, not on a window's thread.
// Deleting a timer never waits for a running callback unless asked to, and a
// callback may delete its own timer.
#include <cstdint>
#include <functional>

namespace plat {

using TimerQueueHandle = uint64_t;

// First call after dueMs, then every periodMs (0: once). A period that comes
// round while the previous call still runs is skipped, not queued. Answers 0
// when the callback is empty.
TimerQueueHandle CreateTimerQueueTimer(std::function<void()> callback, uint32_t dueMs, uint32_t periodMs);
// Stops the timer; a call already running finishes on its own. With wait, the
// caller also waits for that call, except from inside the callback itself.
bool DeleteTimerQueueTimer(TimerQueueHandle timer, bool wait = false);
bool ChangeTimerQueueTimer(TimerQueueHandle timer, uint32_t dueMs, uint32_t periodMs);

} // namespace plat
