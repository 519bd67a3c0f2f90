/*
 * Runs a worker thread that takes jobs from a queue, can be paused, resumed and stopped, and may
 * hand jobs on to a next layer. Controlling threads set request flags under the state lock and
 * wake the worker; the worker answers through Started, OnPause, OnResume and Stopped, whose flags
 * the waiting callers poll. Settings and status exist as a master and a worker's copy, and change
 * stamps tell when a copy has to be renewed. LoopStep is the worker's step between jobs: it does
 * periodic work, sleeps, pauses and takes up refresh requests. The thread procedure has to call
 * Started at its beginning and Stopped before it returns.
 */
#include "automation/Layer.h"

#include "automation/LayerSupport.h"
#include "automation/Logger.h"
#include "core/DateTime.h"
#include "core/Path.h"
#include "platform/base/Format.h"
#include "platform/base/Sync.h"

#include <chrono>
#include <exception>

namespace {

using automation::LocalDateKey;
using ScopedLock = automation::TimedLockGuard;

// Waiting callers look at the state every 50 ms, so they notice a change up to that much late.
constexpr int kWaitPollMs = 50;
// A queue that has held more than this many jobs gives its memory back when it runs empty.
constexpr size_t kQueueBlock = 10;

// One pump serves all layers. As a static inside the function it is built on first use, whatever
// the order in which other statics are set up.
std::function<void()>& MessagePump()
{
    static std::function<void()> pump;
    return pump;
}

} // namespace

// --- Change stamps ---

SYSTEMTIME NullLayerStamp()
{
    // The null stamp stands for "never set" or "must be renewed". Day of week 4 is Thursday, which
    // 1 January 1970 was.
    SYSTEMTIME st;
    st.wYear = 1970;
    st.wMonth = 1;
    st.wDay = 1;
    st.wDayOfWeek = 4;
    return st;
}

bool IsNullLayerStamp(const SYSTEMTIME& s)
{
    return s.wYear == 1970 && s.wMonth == 1 && s.wDay == 1 && s.wHour == 0 && s.wMinute == 0 &&
           s.wSecond == 0 && s.wMilliseconds == 0;
}

bool IsLayerStampLater(const SYSTEMTIME& first, const SYSTEMTIME& second)
{
    return IsSystemTimeLater(&first, &second);
}

// Two null stamps are not equal on purpose: neither side has a known state, so they must not pass
// for up to date. The day of week is left out because the date already fixes it.
bool AreLayerStampsEqual(const SYSTEMTIME& a, const SYSTEMTIME& b)
{
    if (IsNullLayerStamp(a) && IsNullLayerStamp(b))
        return false;
    return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay && a.wHour == b.wHour &&
           a.wMinute == b.wMinute && a.wSecond == b.wSecond && a.wMilliseconds == b.wMilliseconds;
}

// --- CLayerJob ---

void CLayerJob::Reset()
{
    // 1 is the "Not processed" result of GetResultText, so a job that nobody handles does not look
    // successful.
    Result = 1;
    m_value1 = 0;
    m_value2 = 0;
}

std::string CLayerJob::GetResultText() const
{
    if (Result == 0)
        return "Successful";
    if (Result == 1)
        return "Not processed";
    // An unlisted code keeps its number in the text: 5 gives "Unknown (5)".
    return "Unknown (" + std::to_string(Result) + ")";
}

// --- CLayerSettings ---

CSettings& CLayerSettings::CopyFrom(const CSettings& other)
{
    CSettings::CopyFrom(other);
    // Only another CLayerSettings has a stamp to take over. Copying from a plain CSettings leaves
    // the present stamp alone.
    if (const auto* o = dynamic_cast<const CLayerSettings*>(&other); o && o != this)
        m_changeStamp = o->m_changeStamp;
    return *this;
}

void CLayerSettings::SetDefaults()
{
    CSettings::SetDefaults();
    m_changeStamp = NullLayerStamp();
}

bool CLayerSettings::ReadRegistry(HKEY root, const std::string& keyPath, bool reset, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    if (reset)
        m_changeStamp = NullLayerStamp();
    // The new stamp makes the worker's copy look older than the master, so the next GetSettings
    // hands over the values read here.
    m_changeStamp = plat::SystemTimeNow();
    const bool ok = CSettings::ReadRegistry(root, keyPath, reset, key);
    CloseKey(key, openKey);
    return ok;
}

// --- CLayerStatus ---

CLayerStatus& CLayerStatus::CopyFrom(const CLayerStatus& other)
{
    m_changeStamp = other.m_changeStamp;
    PeriodStart = other.PeriodStart;
    return *this;
}

void CLayerStatus::Reset()
{
    m_changeStamp = NullLayerStamp();
    // The last second of the first day, so a comparison with the present normally finds a new day.
    PeriodStart = 86399; // 1970-01-01 23:59:59
}

// With onlyIfNewDay false it always reports a new period. PeriodStart moves to now on each call,
// even when the result is false, so the next call compares with this one and not with the start of
// the day.
bool CLayerStatus::StartNewPeriod(bool onlyIfNewDay, CLayer* layer)
{
    const int64_t now = plat::NowUTC();
    const bool newPeriod = !onlyIfNewDay || (GetLocalDay(CTime(now)) != GetLocalDay(CTime(PeriodStart)));
    PeriodStart = now;
    if (newPeriod && layer)
        layer->Log("Resetting statistics");
    return newPeriod;
}

// --- CLayer ---

void CLayer::SetMessagePump(std::function<void()> pump)
{
    MessagePump() = std::move(pump);
}

CLayer::CLayer()
{
    GetTempFolder(WorkingFolder);
    // Starting from the present, the first periodic run comes one interval after construction, and
    // housekeeping waits for the next date.
    m_periodicStamp = plat::NowUTC();
    m_housekeepingDate = LocalDateKey(m_periodicStamp);
    m_timeZoneOffset = plat::LocalOffsetNow();
}

CLayer::CLayer(const std::string& workingFolder) : CLayer()
{
    if (!workingFolder.empty()) {
        WorkingFolder = workingFolder;
        ComposePath(WorkingFolder, "", nullptr, true);
    }
}

CLayer::~CLayer()
{
    // The thread works on this object, so it has to end first. A std::thread destroyed while still
    // joinable would end the whole program.
    Stop(true, false);
    JoinFinishedThread();
}

void CLayer::JoinFinishedThread()
{
    // The mutex keeps two callers from joining the same thread and Start from replacing it
    // meanwhile. A thread cannot join itself, so a call from the worker does nothing.
    std::lock_guard<std::mutex> guard(m_threadMutex);
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

// Polls until done returns true, then returns the answer done has set, which is true unless
// changed. There is no time limit of its own: each condition must also end the wait when its state
// can no longer come about.
bool CLayer::WaitFor(const std::function<bool(bool& answer)>& done, bool pumpMessages)
{
    for (;;) {
        bool answer = true;
        if (done(answer))
            return answer;
        if (pumpMessages && MessagePump())
            MessagePump()();
        std::this_thread::sleep_for(std::chrono::milliseconds(kWaitPollMs));
    }
}

// A procedure that returns normally is expected to have called Stopped itself. Only after an
// exception does this method do it.
void CLayer::RunThread()
{
    // Raising a priority needs a privilege the program usually lacks; the thread then runs
    // at the normal priority, as it would have been created without one.
    if (m_threadPriority != plat::kThreadPriorityNormal && !plat::SetCurrentThreadPriority(m_threadPriority))
        Log(plat::Format("The worker thread runs at normal priority: priority %d was refused", m_threadPriority));
    try {
        m_threadProc(this);
        return;
    } catch (const std::exception& e) {
        Log(std::string("The worker thread failed: ") + e.what());
    } catch (...) {
        Log("The worker thread failed");
    }
    RaiseAlarm("The worker thread failed", 2);
    // The state must not say running while no thread runs any more.
    bool stopped = true;
    {
        ScopedLock lock(m_stateLock);
        // If the procedure threw after its own call of Stopped, a second one is left out. A lock
        // that cannot be had is treated the same way.
        stopped = !lock || (m_stopped && !m_hasThread);
    }
    if (!stopped)
        Stopped();
}

// Returns true without any change when a thread already exists; the arguments are then ignored.
// With wait set, it returns only after the worker has called Started or has ended.
bool CLayer::Start(bool cyclic, CLayer* nextLayer, bool wait, bool pumpMessages)
{
    {
        ScopedLock lock(m_stateLock);
        if (!lock)
            return false;
        if (m_hasThread)
            return true;
    }
    if (!StatusMaster || !SettingsMaster || !StatusCopy || !SettingsCopy || !m_threadProc)
        return false;
    Log("+++ Starting +++");
    // A thread that has finished is still joinable, and assigning a new one over it would end the
    // program.
    JoinFinishedThread();
    {
        ScopedLock lock(m_stateLock);
        if (!lock)
            return false;
        // The lock was free since the first check, so another caller may have started the worker
        // in between.
        if (m_hasThread)
            return true;
        NextLayer = nextLayer;
        m_cyclic = cyclic;
        m_pauseRequested = m_resumeRequested = m_stopRequested = m_paused = false;
        // A thread together with the stopped flag means "starting". Started clears m_stopped, and
        // that is what the wait below looks for.
        m_stopped = true;
        m_hasThread = true;
    }
    {
        std::lock_guard<std::mutex> guard(m_wakeMutex);
        m_resumeSignal = false;
    }
    try {
        std::lock_guard<std::mutex> guard(m_threadMutex);
        m_thread = std::thread([this] { RunThread(); });
    } catch (const std::system_error&) {
        ScopedLock lock(m_stateLock);
        // No thread came into being, so the mark is taken back; otherwise later calls of Start
        // would believe one is running.
        m_hasThread = false;
        return false;
    }
    if (!wait)
        return true;
    return WaitFor(
        [this](bool& answer) {
            ScopedLock lock(m_stateLock);
            if (!lock) {
                answer = false;
                return true;
            }
            if (!m_stopped)
                return true;
            // The worker ended before this poll could see it running, for example because its
            // procedure threw at once.
            if (!m_hasThread) {
                answer = false;
                return true;
            }
            return false;
        },
        pumpMessages);
}

// With wait set, this is not for the worker itself, which would be waiting for its own end.
bool CLayer::Stop(bool wait, bool pumpMessages)
{
    bool hasThread = false;
    {
        ScopedLock lock(m_stateLock);
        if (!lock)
            return false;
        hasThread = m_hasThread;
    }
    if (!hasThread) {
        if (wait)
            JoinFinishedThread();
        return true;
    }
    Log("Stopping");
    {
        ScopedLock lock(m_stateLock);
        if (!lock)
            return false;
        // If the thread ended since the first check, the flag stays false and no request is left
        // over for the next run.
        m_stopRequested = m_hasThread;
    }
    {
        std::lock_guard<std::mutex> guard(m_wakeMutex);
        // Ends a loop delay at once. The signal is kept in a flag, so it also works when the
        // worker only goes to sleep a moment later.
        m_wakeSignal = true;
    }
    m_wake.notify_all();
    // A paused worker waits for the resume signal alone and would not see the stop request. Resume
    // also withdraws a pause that has not begun.
    if (!Resume(true, false)) {
        // The thread may have seen the request and ended meanwhile.
        ScopedLock lock(m_stateLock);
        if (!lock || m_hasThread)
            return false;
    }
    if (!wait)
        return true;
    const bool ok = WaitFor(
        [this](bool& answer) {
            ScopedLock lock(m_stateLock);
            if (!lock) {
                answer = false;
                return true;
            }
            // Both flags are set together in Stopped. After that the thread has only its way out
            // left, so the join below is short.
            return m_stopped && !m_hasThread;
        },
        pumpMessages);
    if (ok)
        JoinFinishedThread();
    return ok;
}

bool CLayer::Pause(bool wait, bool pumpMessages)
{
    bool requested = false, alreadyPaused = false;
    {
        ScopedLock lock(m_stateLock);
        if (!lock || !m_hasThread)
            return false;
        // A worker that is still starting or already stopping takes no pause request; a waiting
        // caller then gets false.
        if (!m_stopped && !m_stopRequested) {
            alreadyPaused = m_paused;
            m_resumeRequested = false;
            m_pauseRequested = true;
            requested = true;
        }
    }
    if (requested) {
        Log("--- Pausing ---");
        // A worker sleeping its loop delay would otherwise pause only when the delay ends.
        {
            std::lock_guard<std::mutex> guard(m_wakeMutex);
            m_wakeSignal = true;
        }
        m_wake.notify_all();
    }
    if (!wait || alreadyPaused)
        return true;
    if (!requested)
        return false;
    return WaitFor(
        [this](bool& answer) {
            ScopedLock lock(m_stateLock);
            if (!lock) {
                answer = false;
                return true;
            }
            // A stop that came meanwhile ends the wait as well.
            if (m_stopped || m_stopRequested) {
                // The answer tells whether the pause came about before the stop, not merely that
                // the wait is over.
                answer = m_paused;
                return true;
            }
            return m_paused;
        },
        pumpMessages);
}

// A pause that is only requested is withdrawn here, and the call returns at once. A worker that is
// paused gets the signal, and with wait set the caller stays until OnResume or the end of the
// thread.
bool CLayer::Resume(bool wait, bool pumpMessages)
{
    bool wasPaused = false;
    {
        ScopedLock lock(m_stateLock);
        if (!lock || !m_hasThread)
            return false;
        m_pauseRequested = false;
        m_resumeRequested = true;
        wasPaused = m_paused;
        if (wasPaused) {
            // Signalled under the state lock, so that it cannot cross a new pause.
            std::lock_guard<std::mutex> guard(m_wakeMutex);
            m_resumeSignal = true;
            m_wake.notify_all();
        }
    }
    if (!wasPaused)
        return true;
    Log("+++ Resuming +++");
    if (!wait)
        return true;
    return WaitFor(
        [this](bool& answer) {
            ScopedLock lock(m_stateLock);
            if (!lock) {
                answer = false;
                return true;
            }
            // A vanished thread also ends the wait, as it will not resume any more.
            return !m_paused || !m_hasThread;
        },
        pumpMessages);
}

// The stop always waits, whatever wait says: while the old thread exists, Start would return true
// without starting anything. The cyclic flag and the next layer survive the stop and are used
// again.
bool CLayer::Restart(bool wait, bool pumpMessages)
{
    if (!Stop(true, pumpMessages))
        return false;
    bool cyclic = false;
    CLayer* next = nullptr;
    {
        ScopedLock lock(m_stateLock);
        if (!lock)
            return false;
        cyclic = m_cyclic;
        next = NextLayer;
    }
    return Start(cyclic, next, wait, pumpMessages);
}

bool CLayer::Started()
{
    {
        ScopedLock lock(m_stateLock);
        if (!lock)
            return false;
        m_paused = false;
        m_stopped = false;
    }
    Log("Started");
    return true;
}

bool CLayer::OnPause()
{
    {
        ScopedLock lock(m_stateLock);
        if (!lock)
            return false;
        // The request is now fulfilled. Setting m_paused lets a waiting Pause return and tells
        // Resume that a signal is needed.
        m_pauseRequested = false;
        m_paused = true;
    }
    Log("Paused");
    return true;
}

bool CLayer::OnResume()
{
    {
        ScopedLock lock(m_stateLock);
        if (!lock)
            return false;
        m_paused = false;
        m_resumeRequested = false;
    }
    Log("Resumed");
    return true;
}

bool CLayer::Stopped()
{
    // The queue is emptied before the flags change. Once m_hasThread is false another caller may
    // start a new run, whose jobs must not be cleared.
    ClearJobs();
    Log("--- Stopped ---");
    ScopedLock lock(m_stateLock);
    if (!lock)
        return false;
    m_hasThread = false;
    m_paused = false;
    m_stopped = true;
    m_pauseRequested = m_resumeRequested = m_stopRequested = false;
    return true;
}

// onlyIfChanged is false, so the copy is renewed whatever the stamps say.
bool CLayer::RefreshWorkingSettings()
{
    if (SettingsCopy)
        GetSettings(SettingsCopy.get(), false, nullptr);
    return true;
}

// RequestStatisticsReset clears the master only. The worker's copy is cleared here, so that its
// old figures do not return to the master with the next PutStatus.
bool CLayer::ResetStatisticsIfRequested()
{
    ScopedLock lock(m_resetLock);
    if (!lock || !m_resetRequested)
        return false;
    if (StatusCopy)
        StatusCopy->Reset();
    m_resetRequested = false;
    return true;
}

void CLayer::OnPeriodic()
{
    ScopedLock lock(m_stateLock);
    // Without the new stamp LoopStep would find the interval elapsed on every pass.
    if (lock)
        m_periodicStamp = Now();
}

void CLayer::OnDailyHousekeeping()
{
    Log("Performing housekeeping functions");
    ScopedLock lock(m_stateLock);
    // Marks today as done, so LoopStep asks for housekeeping again only when the date changes.
    if (lock)
        m_housekeepingDate = LocalDateKey(Now());
}

bool CLayer::LoopStep(bool setIdleText)
{
    CurrentJob.reset();
    if (setIdleText)
        SetStatusText("Idle");

    // Both due checks use one reading of the clock. The decisions are made under the state lock,
    // but the work runs after it is released, so other threads are not held up.
    const int64_t now = Now();
    bool periodicDue = false, housekeepingDue = false, sleep = false;
    uint32_t delay = 0;
    {
        ScopedLock lock(m_stateLock);
        if (!lock)
            return false;
        // With an interval of 60 and a stamp of 1000, a pass at 1059 is too early and one at 1060
        // is due.
        periodicDue = m_cyclic && m_periodicInterval > 0 && !m_stopRequested &&
                      now - m_periodicStamp >= m_periodicInterval;
        int hour = 0, minute = 0;
        const int today = LocalDateKey(now, &hour, &minute);
        // The first minute of a day is left out: at 00:00:40 housekeeping still waits, from 00:01
        // on it runs.
        housekeepingDue =
            m_cyclic && !m_stopRequested && today != m_housekeepingDate && !(hour == 0 && minute == 0);
        delay = m_loopDelay;
        sleep = m_cyclic && delay > 0 && !m_stopRequested && !m_pauseRequested;
    }
    if (periodicDue)
        OnPeriodic();
    if (housekeepingDue)
        OnDailyHousekeeping();
    if (sleep && !HasJobs()) {
        // The delay ends early when a job arrives or a stop or pause is asked for.
        std::unique_lock<std::mutex> guard(m_wakeMutex);
        // A signal set before the wait began makes it return at once, so no job or request is
        // slept through. Resume notifies the same condition but leaves m_wakeSignal alone, so it
        // does not cut the delay short.
        m_wake.wait_for(guard, std::chrono::milliseconds(delay), [this] { return m_wakeSignal; });
        m_wakeSignal = false;
    }

    bool pausing = false;
    {
        ScopedLock lock(m_stateLock);
        if (!lock)
            return false;
        // The request is checked again because the sleep may have ended through Pause. A stop goes
        // before a pause.
        if (m_pauseRequested && !m_stopRequested) {
            pausing = true;
            {
                std::lock_guard<std::mutex> guard(m_wakeMutex);
                // The old signal is cleared and m_paused is set under one hold of the state lock.
                // Resume therefore comes either before, and withdraws the request, or after, and
                // its signal is kept.
                m_resumeSignal = false;
            }
            SetStatusText("Paused");
            // OnPause takes the state lock again on this thread, so the code relies on that lock
            // being re-entrant.
            OnPause();
        }
    }
    if (pausing) {
        {
            std::unique_lock<std::mutex> guard(m_wakeMutex);
            // The state lock is released by now. Resume needs it to give the signal, so waiting
            // with it held would block the way out.
            m_wake.wait(guard, [this] { return m_resumeSignal; });
            m_resumeSignal = false;
        }
        OnResume();
    }

    // A null stamp on the copy is older than any real one, so the next read of the master counts
    // as changed.
    if (TakeRefreshRequest(true)) {
        if (StatusCopy)
            StatusCopy->m_changeStamp = NullLayerStamp();
        // A worker's copy that a read already brought up to the refreshed master keeps its stamp:
        // cleared, the refresh would reach the worker a second time.
        if (SettingsCopy) {
            ScopedLock lock(m_settingsLock);
            if (!lock || !SettingsMaster ||
                !AreLayerStampsEqual(SettingsCopy->m_changeStamp, SettingsMaster->m_changeStamp))
                SettingsCopy->m_changeStamp = NullLayerStamp();
        }
    }
    return false;
}

// Each query gives false when the lock cannot be had, so a false answer does not prove the
// opposite: IsRunning and IsStopped can both be false.
#define LAYER_STATE_QUERY(name, expr)                                                                        \
    bool CLayer::name()                                                                                      \
    {                                                                                                        \
        ScopedLock lock(m_stateLock);                                                                        \
        return lock && (expr);                                                                               \
    }
// m_hasThread and m_stopped are separate so that the time between Start and Started can be told
// apart from both running and stopped.
LAYER_STATE_QUERY(IsRunning, !m_stopped)
LAYER_STATE_QUERY(IsStopped, m_stopped)
LAYER_STATE_QUERY(IsStarting, m_hasThread&& m_stopped)
LAYER_STATE_QUERY(IsPaused, m_paused)
LAYER_STATE_QUERY(IsPausePending, m_pauseRequested && !m_paused)
LAYER_STATE_QUERY(IsResumePending, m_resumeRequested&& m_paused)
LAYER_STATE_QUERY(IsStopPending, m_stopRequested && !m_stopped)
LAYER_STATE_QUERY(IsStopRequested, m_stopRequested)
LAYER_STATE_QUERY(IsCyclic, m_cyclic)
#undef LAYER_STATE_QUERY

bool CLayer::SetCyclic(bool cyclic)
{
    ScopedLock lock(m_stateLock);
    if (!lock)
        return false;
    m_cyclic = cyclic;
    return true;
}

uint32_t CLayer::GetLoopDelay()
{
    ScopedLock lock(m_stateLock);
    return lock ? m_loopDelay : 0;
}

bool CLayer::SetLoopDelay(uint32_t milliseconds)
{
    ScopedLock lock(m_stateLock);
    if (!lock)
        return false;
    m_loopDelay = milliseconds;
    return true;
}

// A lock that cannot be had answers true: one refresh too many costs less than one missed.
bool CLayer::TakeRefreshRequest(bool clear)
{
    ScopedLock lock(m_stateLock);
    if (!lock)
        return true;
    const bool requested = m_refreshRequested;
    if (clear)
        m_refreshRequested = false;
    return requested;
}

bool CLayer::TakeTimeZoneChange(bool clear)
{
    ScopedLock lock(m_stateLock);
    if (!lock)
        return true;
    const bool changed = m_timeZoneChanged;
    if (clear)
        m_timeZoneChanged = false;
    return changed;
}

bool CLayer::RequestRefresh()
{
    bool ok = true;
    // The masters' stamps are cleared before the request is raised: a worker that sees the
    // request then finds them cleared, or set again by the read that delivered the refresh.
    {
        ScopedLock lock(m_settingsLock);
        if (!lock || !SettingsMaster)
            ok = false;
        else
            SettingsMaster->m_changeStamp = NullLayerStamp();
    }
    {
        ScopedLock lock(m_statusLock);
        if (!lock || !StatusMaster)
            ok = false;
        else
            StatusMaster->m_changeStamp = NullLayerStamp();
    }
    {
        ScopedLock lock(m_stateLock);
        if (!lock)
            ok = false;
        else if (m_hasThread) {
            m_refreshRequested = true;
            // The refresh restarts the periodic interval, so the next periodic run is a full
            // interval away.
            m_periodicStamp = Now();
            const int64_t offset = plat::LocalOffsetNow();
            // The comparison is with the offset seen at construction or at the last refresh that
            // found a thread.
            m_timeZoneChanged = offset != m_timeZoneOffset;
            m_timeZoneOffset = offset;
        }
    }
    return ok;
}

// The job is taken over only on success. On false the pointer still holds it, and the caller may
// try again or drop it.
bool CLayer::AddJob(std::unique_ptr<CLayerJob>& job)
{
    if (!job)
        return false;
    {
        ScopedLock lock(m_jobLock);
        if (!lock)
            return false;
        try {
            m_jobs.push_back(std::move(job));
        } catch (const std::bad_alloc&) {
            return false;
        }
        m_peak = std::max<int32_t>(m_peak, static_cast<int32_t>(m_jobs.size()));
    }
    {
        // The job is in the queue before the signal is given, so a woken worker finds it there.
        std::lock_guard<std::mutex> guard(m_wakeMutex);
        m_wakeSignal = true;
    }
    m_wake.notify_all();
    return true;
}

// The pointer is read under the lock, but the job is added after its release, so this layer's
// state lock is not held while waiting for the other layer. The next layer has to outlive the
// call.
bool CLayer::PassJobToNextLayer(std::unique_ptr<CLayerJob>& job)
{
    CLayer* next = nullptr;
    {
        ScopedLock lock(m_stateLock);
        if (!lock)
            return false;
        next = NextLayer;
    }
    return next && next->AddJob(job);
}

// Takes the oldest job, into *job when given and otherwise into CurrentJob. An empty queue and a
// lock time-out both give false and leave the target unchanged.
bool CLayer::GetNextJob(std::unique_ptr<CLayerJob>* job)
{
    std::unique_ptr<CLayerJob> taken;
    {
        ScopedLock lock(m_jobLock);
        if (!lock || m_jobs.empty())
            return false;
        taken = std::move(m_jobs.front());
        m_jobs.pop_front();
        // After a burst the queue gives its memory back once it is empty.
        if (m_jobs.empty() && m_peak > static_cast<int32_t>(kQueueBlock)) {
            // Swapping with a new deque frees the blocks, which clear need not do. After a burst
            // of 25 the peak drops to 0 here; after one of 8 the memory and the peak of 8 both
            // stay.
            std::deque<std::unique_ptr<CLayerJob>>().swap(m_jobs);
            m_peak = 0;
        }
    }
    // The hand-over comes after the lock is released, so a job that is replaced here is not
    // destroyed under it.
    if (job)
        *job = std::move(taken);
    else
        CurrentJob = std::move(taken);
    return true;
}

bool CLayer::HasJobs()
{
    ScopedLock lock(m_jobLock);
    return lock && !m_jobs.empty();
}

bool CLayer::ClearJobs()
{
    // Declared outside the locked block, so the jobs are destroyed only after the lock is free and
    // their destructors do not hold up AddJob.
    std::deque<std::unique_ptr<CLayerJob>> old;
    {
        ScopedLock lock(m_jobLock);
        if (!lock)
            return false;
        old.swap(m_jobs);
        m_peak = 0;
    }
    return true;
}

int32_t CLayer::GetPeakQueueLength()
{
    ScopedLock lock(m_jobLock);
    return lock ? m_peak : 0;
}

bool CLayer::PutSettings(CLayerSettings& settings)
{
    // The caller's object gets the same stamp as the master, so its own next GetSettings does not
    // report its own change back.
    settings.m_changeStamp = plat::SystemTimeNow();
    ScopedLock lock(m_settingsLock);
    if (!lock || !SettingsMaster)
        return false;
    SettingsMaster->CopyFrom(settings);
    return true;
}

bool CLayer::PutStatus(CLayerStatus& status)
{
    status.m_changeStamp = plat::SystemTimeNow();
    ScopedLock lock(m_statusLock);
    if (!lock || !StatusMaster)
        return false;
    StatusMaster->CopyFrom(status);
    return true;
}

// Asking for a pending refresh takes the state lock while the settings lock is held. Code that
// holds the state lock must therefore not ask for the settings lock.
bool CLayer::GetSettings(CLayerSettings* settings, bool onlyIfChanged, bool* changed)
{
    if (!settings)
        return false;
    ScopedLock lock(m_settingsLock);
    if (!lock || !SettingsMaster)
        return false;
    const SYSTEMTIME& master = SettingsMaster->m_changeStamp;
    const SYSTEMTIME& mine = settings->m_changeStamp;
    // The settings count as changed when the master is later, when neither side was ever stamped,
    // or when the stamps differ and a refresh is pending. The last case covers a master that looks
    // older than the copy, as after a clock set back.
    const bool isChanged = IsLayerStampLater(master, mine) ||
                           (IsNullLayerStamp(master) && IsNullLayerStamp(mine)) ||
                           (!AreLayerStampsEqual(master, mine) && TakeRefreshRequest(false));
    if (isChanged || !onlyIfChanged) {
        // A null master gets a real stamp before it is copied. Otherwise both sides would stay
        // null and every later read would report a change.
        if (IsNullLayerStamp(SettingsMaster->m_changeStamp))
            SettingsMaster->m_changeStamp = plat::SystemTimeNow();
        settings->CopyFrom(*SettingsMaster);
    }
    if (changed)
        *changed = isChanged;
    return true;
}

bool CLayer::GetStatus(CLayerStatus* status, bool onlyIfChanged, bool* changed)
{
    if (!status)
        return false;
    ScopedLock lock(m_statusLock);
    if (!lock || !StatusMaster)
        return false;
    const SYSTEMTIME& master = StatusMaster->m_changeStamp;
    const SYSTEMTIME& mine = status->m_changeStamp;
    // Unlike in GetSettings, a pending refresh counts as a change here even when the stamps are
    // equal.
    const bool isChanged = IsLayerStampLater(master, mine) ||
                           (IsNullLayerStamp(master) && IsNullLayerStamp(mine)) || TakeRefreshRequest(false);
    if (isChanged || !onlyIfChanged) {
        if (IsNullLayerStamp(StatusMaster->m_changeStamp))
            StatusMaster->m_changeStamp = plat::SystemTimeNow();
        status->CopyFrom(*StatusMaster);
    }
    if (changed)
        *changed = isChanged;
    return true;
}

// Makes the same test as GetSettings but copies nothing and stamps nothing, so asking again gives
// the same answer until something changes.
bool CLayer::AreSettingsChanged(const CLayerSettings& settings)
{
    ScopedLock lock(m_settingsLock);
    if (!lock || !SettingsMaster)
        return false;
    const SYSTEMTIME& master = SettingsMaster->m_changeStamp;
    const SYSTEMTIME& mine = settings.m_changeStamp;
    return IsLayerStampLater(master, mine) || (IsNullLayerStamp(master) && IsNullLayerStamp(mine)) ||
           (!AreLayerStampsEqual(master, mine) && TakeRefreshRequest(false));
}

bool CLayer::RequestStatisticsReset()
{
    {
        ScopedLock lock(m_resetLock);
        if (!lock)
            return false;
        // The worker is told even if the master cannot be reset below, so false does not mean that
        // nothing will happen.
        m_resetRequested = true;
    }
    ScopedLock lock(m_statusLock);
    if (!lock || !StatusMaster)
        return false;
    StatusMaster->Reset();
    return true;
}

bool CLayer::LoadSettings(HKEY root, const std::string& keyPath, bool reset)
{
    ScopedLock lock(m_settingsLock);
    if (!lock || !SettingsMaster)
        return false;
    // The name is the last part of the key: path "A" and name "B" give "A\B", an empty path just
    // "B". The lock is held for the whole read, so no reader gets half-loaded settings.
    return SettingsMaster->ReadRegistry(root, keyPath.empty() ? m_name : keyPath + "\\" + m_name, reset);
}

bool CLayer::SaveSettings(HKEY root, const std::string& keyPath)
{
    ScopedLock lock(m_settingsLock);
    if (!lock || !SettingsMaster)
        return false;
    return SettingsMaster->WriteRegistry(root, keyPath.empty() ? m_name : keyPath + "\\" + m_name);
}

bool CLayer::SetStatusText(const std::string& text, std::string* previous)
{
    ScopedLock lock(m_statusTextLock);
    if (!lock)
        return false;
    if (previous)
        *previous = StatusText;
    StatusText = text;
    return true;
}

std::string CLayer::GetStatusText()
{
    ScopedLock lock(m_statusTextLock);
    return lock ? StatusText : std::string();
}

bool CLayer::SetLogger(CLogger* logger)
{
    ScopedLock lock(m_loggerLock);
    if (!lock)
        return false;
    // Log and RaiseAlarm hold this lock while they use the logger. Once this call has returned
    // true, neither is still working with the old one.
    m_logger = logger;
    return true;
}

CLogger* CLayer::GetLogger()
{
    ScopedLock lock(m_loggerLock);
    // The lock ends with this call, so the caller must see to it that the logger lives as long as
    // the pointer is used.
    return lock ? m_logger : nullptr;
}

bool CLayer::Log(const std::string& text)
{
    ScopedLock lock(m_loggerLock);
    if (!lock || !m_logger)
        return false;
    std::string line;
    // A source "Import" turns "Started" into "Import: Started". An empty text stays empty, without
    // the source, and so gives a blank line.
    if (!text.empty())
        line = LogSource.empty() ? text : LogSource + ": " + text;
    return m_logger->Log(line);
}

bool CLayer::RaiseAlarm(const std::string& text, int level)
{
    ScopedLock lock(m_loggerLock);
    if (!lock || !m_logger)
        return false;
    std::string line;
    if (!text.empty())
        line = AlarmSource.empty() ? text : AlarmSource + ": " + text;
    return m_logger->RaiseAlarm(line, level);
}

bool CLayer::CheckDiskSpace(const std::string& path, const std::string& label)
{
    std::string logText, alarmText;
    bool reported = false;
    {
        ScopedLock lock(m_loggerLock);
        if (!lock || !m_logger)
            return false;
        reported = m_logger->CheckDiskSpace(path, label, &logText, &alarmText);
    }
    // Reported after the lock is released, through the methods that add the source names. The
    // result true means that the check was made, not that there is enough space.
    if (reported) {
        Log(logText);
        RaiseAlarm(alarmText, 2);
    }
    return true;
}

bool CLayer::SetContextValue(uint32_t value)
{
    ScopedLock lock(m_contextLock);
    if (!lock)
        return false;
    m_contextValue = value;
    return true;
}

bool CLayer::GetContextValue(uint32_t* value)
{
    ScopedLock lock(m_contextLock);
    // 0 stands for "no value", so a stored 0, a value never set to anything else and a lock
    // time-out all look alike to the caller.
    const uint32_t v = lock ? m_contextValue : 0;
    if (value)
        *value = v;
    return v != 0;
}

// Keeps a failing piece of work from ending the worker: the exception stops here and becomes a log
// line, an alarm of level 1 and the result false. With "Copy" and the reason "disk full" the text
// is "Copy failed: disk full".
bool CLayer::RunGuarded(const std::string& what, const std::function<void()>& work)
{
    std::string reason;
    try {
        work();
        return true;
    } catch (const std::exception& e) {
        reason = e.what();
    } catch (...) {
        reason = "an unknown error";
    }
    const std::string text = what + " failed: " + reason;
    Log(text);
    RaiseAlarm(text, 1);
    return false;
}
