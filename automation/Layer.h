#pragma once
// One stage of the automatic processing: a worker thread of its own that
// takes jobs from a queue, works on them and may hand them on to the next
// layer of a chain. The framework owns the thread's life cycle, the queue, the
// exchange of settings and statistics with the user interface, the periodic
// and daily hooks and the link to the logger; each derived layer supplies the
// thread procedure and its work.
#include "core/Settings.h"
#include "core/TimedLock.h"
#include "platform/base/TimeFormat.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class CLayer;
class CLogger;
using plat::SYSTEMTIME;

// Change stamps: the null stamp (1970-01-01 00:00:00.000) means no change recorded.
SYSTEMTIME NullLayerStamp();
bool IsNullLayerStamp(const SYSTEMTIME& stamp);
bool IsLayerStampLater(const SYSTEMTIME& first, const SYSTEMTIME& second);
bool AreLayerStampsEqual(const SYSTEMTIME& first, const SYSTEMTIME& second);

class CLayerJob {
public:
    CLayerJob() = default;
    virtual ~CLayerJob() = default;
    virtual void Reset();
    virtual std::string GetResultText() const;

    int32_t GetResult() const { return Result; }
    int32_t GetValue1() const { return m_value1; }
    int32_t GetValue2() const { return m_value2; }

    int32_t Result = 1; // 1 not processed, 0 successful, else a failure code
    int32_t m_value1 = 0;
    int32_t m_value2 = 0;
};

class CLayerSettings : public CSettings {
public:
    CLayerSettings() = default;
    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override;
    bool ReadRegistry(HKEY root, const std::string& keyPath, bool reset = true,
                      HKEY openKey = nullptr) override;

    SYSTEMTIME m_changeStamp = NullLayerStamp();
};

class CLayerStatus {
public:
    CLayerStatus() { Reset(); }
    virtual ~CLayerStatus() = default;
    virtual CLayerStatus& CopyFrom(const CLayerStatus& other);
    virtual void Reset();
    // Begins a new statistics period when onlyIfNewDay is false or the local
    // day changed since the period began; answers whether one began.
    virtual bool StartNewPeriod(bool onlyIfNewDay, CLayer* layer);

    SYSTEMTIME m_changeStamp = NullLayerStamp();
    int64_t PeriodStart = 0;
};

class CLayer {
public:
    using ThreadProc = std::function<void(CLayer*)>;
    using Clock = std::function<int64_t()>; // seconds since 1970 UTC

    CLayer();
    explicit CLayer(const std::string& workingFolder);
    CLayer(const CLayer&) = delete;
    CLayer& operator=(const CLayer&) = delete;
    // Stops the thread and waits for it. A derived layer whose thread uses its
    // own members stops it in its own destructor, before they go.
    virtual ~CLayer();

    virtual bool Start(bool cyclic, CLayer* nextLayer, bool wait, bool pumpMessages);
    virtual bool RefreshWorkingSettings();
    virtual bool CheckHook() { return true; }
    virtual bool ResetStatisticsIfRequested();
    virtual bool Started();
    virtual bool OnPause();
    virtual bool OnResume();
    virtual bool Stopped();
    virtual int FilterValue(int, int b) { return b; }
    virtual void OnPeriodic();
    virtual void OnDailyHousekeeping();
    virtual bool LoopStep(bool setIdleText);

    // Life cycle.
    bool Stop(bool wait, bool pumpMessages);
    bool Pause(bool wait, bool pumpMessages);
    bool Resume(bool wait, bool pumpMessages);
    bool Restart(bool wait, bool pumpMessages);

    bool IsRunning();
    bool IsStopped();
    bool IsStarting();
    bool IsPaused();
    bool IsPausePending();
    bool IsResumePending();
    bool IsStopPending();
    bool IsStopRequested();
    bool IsCyclic();
    bool SetCyclic(bool cyclic);
    uint32_t GetLoopDelay();
    bool SetLoopDelay(uint32_t milliseconds);
    bool TakeRefreshRequest(bool clear);
    bool TakeTimeZoneChange(bool clear);
    bool RequestRefresh();

    // Jobs. AddJob takes the job and nulls the caller's pointer; on failure
    // the job stays with the caller.
    bool AddJob(std::unique_ptr<CLayerJob>& job);
    bool PassJobToNextLayer(std::unique_ptr<CLayerJob>& job);
    // Without a destination the job is kept as the current job until the next loop step.
    bool GetNextJob(std::unique_ptr<CLayerJob>* job);
    bool HasJobs();
    bool ClearJobs();
    int32_t GetPeakQueueLength();
    CLayerJob* GetCurrentJob() { return CurrentJob.get(); }

    // Settings and statistics between the user interface and the worker.
    bool PutSettings(CLayerSettings& settings);
    bool PutStatus(CLayerStatus& status);
    bool GetSettings(CLayerSettings* settings, bool onlyIfChanged, bool* changed);
    bool GetStatus(CLayerStatus* status, bool onlyIfChanged, bool* changed);
    bool AreSettingsChanged(const CLayerSettings& settings);
    bool RequestStatisticsReset();
    bool LoadSettings(HKEY root, const std::string& keyPath, bool reset);
    bool SaveSettings(HKEY root, const std::string& keyPath);

    bool SetStatusText(const std::string& text, std::string* previous = nullptr);
    std::string GetStatusText();
    std::string GetName() const { return m_name; }
    std::string GetLogSource() const { return LogSource; }
    const std::string& GetWorkingFolder() const { return WorkingFolder; }

    bool SetLogger(CLogger* logger);
    CLogger* GetLogger();
    bool Log(const std::string& text);
    bool RaiseAlarm(const std::string& text, int level);
    bool CheckDiskSpace(const std::string& path, const std::string& label);

    bool SetContextValue(uint32_t value);
    bool GetContextValue(uint32_t* value);

    // Runs one piece of a job's work; a failure that escapes it is logged,
    // raised as a Significant alarm and answered false, and the layer goes on.
    bool RunGuarded(const std::string& what, const std::function<void()>& work);

    void SetThreadPriority(int32_t priority) { m_threadPriority = priority; }
    int32_t GetThreadPriority() const { return m_threadPriority; }

    // Replacements of the outside world, for tests.
    void SetClock(Clock clock) { m_clock = std::move(clock); }
    // Dispatches pending window messages while a caller waits (set by the program).
    static void SetMessagePump(std::function<void()> pump);

protected:
    int64_t Now() const { return m_clock ? m_clock() : plat::NowUTC(); }

    std::string m_name;
    std::string AlarmSource;
    std::string LogSource;
    std::unique_ptr<CLayerStatus> StatusMaster;
    std::unique_ptr<CLayerSettings> SettingsMaster;
    std::unique_ptr<CLayerStatus> StatusCopy;
    std::unique_ptr<CLayerSettings> SettingsCopy;
    ThreadProc m_threadProc;
    // The worker thread's priority (plat::kThreadPriority...), given to it as it starts.
    int32_t m_threadPriority = 0;
    int32_t m_periodicInterval = 60;

private:
    bool WaitFor(const std::function<bool(bool& answer)>& done, bool pumpMessages);
    void RunThread();
    void JoinFinishedThread();

    std::string StatusText = "Not running";
    CTimedLock m_statusTextLock;
    CTimedLock m_statusLock;
    bool m_resetRequested = false;
    CTimedLock m_resetLock;
    CTimedLock m_settingsLock;

    std::deque<std::unique_ptr<CLayerJob>> m_jobs;
    int32_t m_peak = 0;
    CTimedLock m_jobLock;

    CLayer* NextLayer = nullptr;
    int64_t m_periodicStamp = 0;
    int m_housekeepingDate = 0; // local yyyymmdd
    uint32_t m_loopDelay = 0;

    CLogger* m_logger = nullptr;
    CTimedLock m_loggerLock;
    uint32_t m_contextValue = 0;
    CTimedLock m_contextLock;

    bool m_hasThread = false;
    bool m_pauseRequested = false;
    bool m_resumeRequested = false;
    bool m_stopRequested = false;
    bool m_paused = false;
    bool m_stopped = true;
    bool m_cyclic = false;
    bool m_refreshRequested = false;
    bool m_timeZoneChanged = false;
    int64_t m_timeZoneOffset = 0;
    CTimedLock m_stateLock;

    std::string WorkingFolder;
    std::unique_ptr<CLayerJob> CurrentJob;

    // The thread object itself, and the wake-ups of a suspended or idle worker.
    std::thread m_thread;
    std::mutex m_threadMutex;
    std::mutex m_wakeMutex;
    std::condition_variable m_wake;
    bool m_resumeSignal = false;
    bool m_wakeSignal = false;

    Clock m_clock;
};
