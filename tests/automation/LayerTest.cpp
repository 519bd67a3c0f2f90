#include "automation/Layer.h"

#include "automation/Logger.h"
#include "common/TestUtil.h"

#include "platform/base/Sync.h"
#include "platform/base/TimeFormat.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <sys/resource.h>
#include <vector>

// Apart from the names of the other test files compiled with this one as a unit.
namespace {
namespace layer_test {

namespace {

struct TestJob : CLayerJob {
    TestJob(int source, int sequence) : source(source), sequence(sequence) {}
    int source;
    int sequence;
    bool throws = false;
};

struct TestSettings : CLayerSettings {
    CSettings& CopyFrom(const CSettings& other) override
    {
        CLayerSettings::CopyFrom(other);
        if (const auto* o = dynamic_cast<const TestSettings*>(&other))
            value = o->value;
        return *this;
    }
    int value = 0;
};

struct TestStatus : CLayerStatus {
    CLayerStatus& CopyFrom(const CLayerStatus& other) override
    {
        CLayerStatus::CopyFrom(other);
        if (const auto* o = dynamic_cast<const TestStatus*>(&other))
            done = o->done;
        return *this;
    }
    void Reset() override
    {
        CLayerStatus::Reset();
        done = 0;
    }
    int done = 0;
};

// A layer that hands every job on, or at the end of the chain keeps what arrived.
class TestLayer : public CLayer {
public:
    explicit TestLayer(const std::string& name, bool complete = true)
    {
        m_name = name;
        LogSource = name;
        AlarmSource = name;
        if (complete) {
            StatusMaster = std::make_unique<TestStatus>();
            StatusCopy = std::make_unique<TestStatus>();
            SettingsMaster = std::make_unique<TestSettings>();
            SettingsCopy = std::make_unique<TestSettings>();
            m_threadProc = [](CLayer* layer) { static_cast<TestLayer*>(layer)->Run(); };
        }
        SetLoopDelay(5);
    }
    ~TestLayer() override { Stop(true, false); }
    // The worker's own copy of the settings, for a test that reads it while the worker is paused.
    CLayerSettings* WorkerSettings() { return SettingsCopy.get(); }
    void SetThreadProcForTest(ThreadProc proc) { m_threadProc = std::move(proc); }

    void OnPeriodic() override
    {
        ++periodic;
        CLayer::OnPeriodic();
    }
    void OnDailyHousekeeping() override
    {
        ++housekeeping;
        CLayer::OnDailyHousekeeping();
    }

    void Run()
    {
        Started();
        while (!IsStopRequested()) {
            LoopStep(false);
            bool changed = false;
            if (GetSettings(SettingsCopy.get(), true, &changed) && changed) {
                seenValue = static_cast<TestSettings*>(SettingsCopy.get())->value;
                settingsChanges.fetch_add(1);
            }
            std::unique_ptr<CLayerJob> job;
            while (GetNextJob(&job)) {
                auto* j = static_cast<TestJob*>(job.get());
                const bool ok = RunGuarded("Job " + std::to_string(j->sequence), [j] {
                    if (j->throws)
                        throw std::runtime_error("boom");
                });
                j->Result = ok ? 0 : 2;
                if (!PassJobToNextLayer(job)) {
                    received.emplace_back(j->source, j->sequence);
                    results.push_back(j->Result);
                    arrived.fetch_add(1);
                }
            }
            turns.fetch_add(1);
        }
        Stopped();
    }

    std::vector<std::pair<int, int>> received; // worker thread only, read after it stopped
    std::vector<int> results;
    std::atomic<int> arrived{0};
    std::atomic<int> periodic{0};
    std::atomic<int> settingsChanges{0};
    std::atomic<int> seenValue{0};
    std::atomic<int> housekeeping{0};
    std::atomic<int> turns{0}; // the worker's finished turns of its loop
};

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 120000)
{
    for (int waited = 0; waited < timeoutMs; waited += 2) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

} // namespace

TEST(Layer, ChainOfThreeDeliversEveryJobOnceInOrderPerSource)
{
    TestLayer first("First"), second("Second"), third("Third");
    ASSERT_TRUE(third.Start(true, nullptr, true, false));
    ASSERT_TRUE(second.Start(true, &third, true, false));
    ASSERT_TRUE(first.Start(true, &second, true, false));
    EXPECT_TRUE(first.IsRunning());

    constexpr int kSources = 4, kJobsPerSource = 2500;
    std::vector<std::thread> producers;
    for (int source = 0; source < kSources; ++source)
        producers.emplace_back([&first, source] {
            for (int i = 0; i < kJobsPerSource; ++i) {
                std::unique_ptr<CLayerJob> job = std::make_unique<TestJob>(source, i);
                ASSERT_TRUE(first.AddJob(job));
                ASSERT_EQ(job, nullptr);
            }
        });
    for (auto& p : producers)
        p.join();
    ASSERT_TRUE(WaitUntil([&] { return third.arrived.load() == kSources * kJobsPerSource; }));
    ASSERT_TRUE(first.Stop(true, false));
    ASSERT_TRUE(second.Stop(true, false));
    ASSERT_TRUE(third.Stop(true, false));

    std::map<int, int> next;
    for (const auto& [source, sequence] : third.received) {
        EXPECT_EQ(sequence, next[source]) << "source " << source;
        next[source] = sequence + 1;
    }
    ASSERT_EQ(third.received.size(), size_t(kSources * kJobsPerSource));
    for (int source = 0; source < kSources; ++source)
        EXPECT_EQ(next[source], kJobsPerSource);
}

TEST(Layer, LifeCycle)
{
    // A layer without its objects or thread procedure does not start.
    TestLayer incomplete("Incomplete", false);
    EXPECT_FALSE(incomplete.Start(true, nullptr, true, false));
    EXPECT_FALSE(incomplete.Pause(false, false));
    EXPECT_TRUE(incomplete.Stop(true, false));

    TestLayer layer("Worker");
    EXPECT_EQ(layer.GetStatusText(), "Not running");
    ASSERT_TRUE(layer.Start(true, nullptr, true, false));
    EXPECT_TRUE(layer.Start(true, nullptr, true, false)); // already running

    ASSERT_TRUE(layer.Pause(true, false));
    EXPECT_TRUE(layer.IsPaused());
    EXPECT_TRUE(layer.Pause(true, false));
    std::unique_ptr<CLayerJob> job = std::make_unique<TestJob>(0, 0);
    ASSERT_TRUE(layer.AddJob(job));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(layer.arrived.load(), 0);
    ASSERT_TRUE(layer.Resume(true, false));
    EXPECT_FALSE(layer.IsPaused());
    ASSERT_TRUE(WaitUntil([&] { return layer.arrived.load() == 1; }));

    // Stopping a paused layer resumes it and its thread leaves the loop.
    ASSERT_TRUE(layer.Pause(true, false));
    ASSERT_TRUE(layer.Stop(true, false));
    EXPECT_TRUE(layer.IsStopped());
    EXPECT_FALSE(layer.IsPaused());
    EXPECT_FALSE(layer.Pause(false, false));

    // Started again, it goes on working.
    ASSERT_TRUE(layer.Restart(true, false));
    EXPECT_TRUE(layer.IsRunning());
    job = std::make_unique<TestJob>(0, 1);
    ASSERT_TRUE(layer.AddJob(job));
    ASSERT_TRUE(WaitUntil([&] { return layer.arrived.load() == 2; }));
    ASSERT_TRUE(layer.Stop(true, false));
    ASSERT_TRUE(layer.Restart(true, false));
    ASSERT_TRUE(layer.Stop(false, false));
    ASSERT_TRUE(WaitUntil([&] { return layer.IsStopped(); }));
}

// A worker sleeping a long loop delay with nothing queued still pauses when asked, and
// stops from its pause.
TEST(Layer, PauseReachesAWorkerSleepingItsLoopDelay)
{
    TestLayer layer("Sleeper");
    layer.SetLoopDelay(3600000);
    ASSERT_TRUE(layer.Start(true, nullptr, true, false));
    ASSERT_TRUE(layer.Pause(false, false));
    EXPECT_TRUE(WaitUntil([&] { return layer.IsPaused(); }));
    ASSERT_TRUE(layer.Resume(true, false));
    EXPECT_FALSE(layer.IsPaused());
    ASSERT_TRUE(layer.Stop(false, false));
    EXPECT_TRUE(WaitUntil([&] { return layer.IsStopped(); }));
}

// The stored priority reaches the worker thread, and only it: a lowered layer yields to the
// program's other threads, while the thread that started it keeps its own.
TEST(Layer, WorkerThreadRunsAtTheStoredPriority)
{
    errno = 0;
    const int own = getpriority(PRIO_PROCESS, 0);
    ASSERT_EQ(errno, 0);
    struct Row {
        int priority;
        int niceStep;
    };
    for (const Row row : {Row{plat::kThreadPriorityNormal, 0}, Row{plat::kThreadPriorityBelowNormal, 5},
                          Row{plat::kThreadPriorityLowest, 10}, Row{plat::kThreadPriorityIdle, 19}}) {
        TestLayer layer("Prioritised");
        std::atomic<int> seen{-100};
        layer.SetThreadPriority(row.priority);
        EXPECT_EQ(layer.GetThreadPriority(), row.priority);
        layer.SetThreadProcForTest([&seen](CLayer* l) {
            seen = getpriority(PRIO_PROCESS, 0);
            static_cast<TestLayer*>(l)->Run();
        });
        ASSERT_TRUE(layer.Start(true, nullptr, true, false));
        ASSERT_TRUE(layer.Stop(true, false));
        EXPECT_EQ(seen.load(), std::min(own + row.niceStep, 19)) << row.priority;
        EXPECT_EQ(getpriority(PRIO_PROCESS, 0), own);
    }
}

TEST(Layer, ThrowingJobIsReportedAndTheLayerGoesOn)
{
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    CLogger logger;
    CDatedArchive archive;
    archive.m_path = testutil::MakeTempDir("layerlog");
    bool on = true;
    std::string name = "Layers";
    CLogger::TSettings s;
    s.archive = &archive;
    s.loggingEnabled = &on;
    s.name = &name;
    ASSERT_TRUE(logger.SetSettings(s));
    std::vector<CLoggerAlarm> alarms;
    std::mutex alarmsMutex;
    logger.SetAlarmWindow([&](const CLoggerAlarm& alarm) {
        std::lock_guard<std::mutex> guard(alarmsMutex);
        alarms.push_back(alarm);
        return true;
    });

    TestLayer layer("Importer");
    layer.SetLogger(&logger);
    ASSERT_TRUE(layer.Start(true, nullptr, true, false));
    for (int i = 0; i < 5; ++i) {
        auto job = std::make_unique<TestJob>(0, i);
        job->throws = i == 2;
        std::unique_ptr<CLayerJob> base = std::move(job);
        ASSERT_TRUE(layer.AddJob(base));
    }
    ASSERT_TRUE(WaitUntil([&] { return layer.arrived.load() == 5; }));
    ASSERT_TRUE(layer.Stop(true, false));
    EXPECT_EQ(layer.results, (std::vector<int>{0, 0, 2, 0, 0}));

    const std::string log = testutil::ReadFileText(archive.m_path + "/Layers.log");
    for (const char* line :
         {"Importer: +++ Starting +++", "Importer: Started", "Importer: Job 2 failed: boom",
          "Importer: Stopping", "Importer: --- Stopped ---"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    ASSERT_EQ(alarms.size(), 1u);
    EXPECT_EQ(alarms[0].m_text, "Importer: Job 2 failed: boom");
    EXPECT_EQ(alarms[0].m_level, 1);
}

TEST(Layer, SettingsReachTheWorkerThroughTheStamps)
{
    TestLayer layer("Settings");
    TestSettings ui;
    ui.value = 7;
    ASSERT_TRUE(layer.PutSettings(ui));
    TestSettings worker;
    bool changed = false;
    ASSERT_TRUE(layer.GetSettings(&worker, true, &changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(worker.value, 7);
    ASSERT_TRUE(layer.GetSettings(&worker, true, &changed));
    EXPECT_FALSE(changed);
    EXPECT_FALSE(layer.AreSettingsChanged(worker));

    // The worker sees new settings once, and again after a refresh although nothing changed.
    ASSERT_TRUE(layer.Start(true, nullptr, true, false));
    ASSERT_TRUE(WaitUntil([&] { return layer.settingsChanges.load() == 1; }));
    EXPECT_EQ(layer.seenValue.load(), 7);
    ui.value = 8;
    ASSERT_TRUE(layer.PutSettings(ui));
    ASSERT_TRUE(WaitUntil([&] { return layer.settingsChanges.load() == 2; }));
    EXPECT_EQ(layer.seenValue.load(), 8);
    ASSERT_TRUE(layer.RequestRefresh());
    ASSERT_TRUE(WaitUntil([&] { return layer.settingsChanges.load() == 3; }));
    // Two more whole turns of the worker's loop, each of which would have seen a change again.
    const int turned = layer.turns.load();
    ASSERT_TRUE(WaitUntil([&] { return layer.turns.load() >= turned + 2; }));
    EXPECT_EQ(layer.settingsChanges.load(), 3);
    ASSERT_TRUE(layer.Stop(true, false));

    // A statistics reset reaches the worker's copy only when it asks.
    TestStatus status;
    status.done = 5;
    ASSERT_TRUE(layer.PutStatus(status));
    ASSERT_TRUE(layer.RequestStatisticsReset());
    TestStatus read;
    ASSERT_TRUE(layer.GetStatus(&read, false, nullptr));
    EXPECT_EQ(read.done, 0);

    CLayerJob job;
    EXPECT_EQ(job.GetResultText(), "Not processed");
    job.Result = 0;
    EXPECT_EQ(job.GetResultText(), "Successful");
    job.Result = 42;
    EXPECT_EQ(job.GetResultText(), "Unknown (42)");
}

// A refresh request counts as a change of the statistics whatever their stamps
// say, and as a change of the settings only where the stamps differ: just after
// both copies were taken in full, the settings copy is up to date and the
// statistics copy is not, until the worker takes the request.
// The worker's read of its settings can meet a refresh before its loop step takes the request:
// that read delivers the refresh, and the step that then takes the request does not deliver it
// again.
TEST(Layer, ARefreshDeliveredBeforeTheWorkerTakesTheRequestReachesItOnce)
{
    TestLayer layer("Refresh once");
    TestSettings ui;
    ui.value = 7;
    ASSERT_TRUE(layer.PutSettings(ui));
    ASSERT_TRUE(layer.Start(true, nullptr, true, false));
    ASSERT_TRUE(WaitUntil([&] { return layer.settingsChanges.load() == 1; }));
    // Paused, the worker waits inside its loop step, before it looks for a refresh.
    ASSERT_TRUE(layer.Pause(true, false));
    ASSERT_TRUE(layer.RequestRefresh());
    bool changed = false;
    ASSERT_TRUE(layer.GetSettings(layer.WorkerSettings(), true, &changed));
    EXPECT_TRUE(changed) << "the refresh reaches the first read";
    // The job runs after the worker's next read of its settings, in the same turn of its loop.
    std::unique_ptr<CLayerJob> job = std::make_unique<TestJob>(0, 0);
    ASSERT_TRUE(layer.AddJob(job));
    ASSERT_TRUE(layer.Resume(true, false));
    ASSERT_TRUE(WaitUntil([&] { return layer.arrived.load() == 1; }));
    EXPECT_EQ(layer.settingsChanges.load(), 1);
    ASSERT_TRUE(layer.Stop(true, false));
}

// The worker's loop step may take a refresh request at any moment after it is raised, and keeps a
// copy of the settings as new as the master: were the master's stamp cleared only after the
// request is raised, a step in between would keep its copy and take the request before the clear,
// and the refresh would never reach the worker. So when the request is raised (the layer's clock is
// read then, under the same lock) settings as new as the master already count as changed.
TEST(Layer, TheRefreshRequestIsRaisedOnlyOnceTheMastersStampsAreCleared)
{
    TestLayer layer("Refresh raised last");
    TestSettings ui;
    ui.value = 7;
    ASSERT_TRUE(layer.PutSettings(ui));
    ASSERT_TRUE(layer.Start(true, nullptr, true, false));
    ASSERT_TRUE(WaitUntil([&] { return layer.settingsChanges.load() == 1; }));
    // Paused, the worker waits inside its loop step and reads no clock.
    ASSERT_TRUE(layer.Pause(true, false));
    TestSettings held;
    ASSERT_TRUE(layer.GetSettings(&held, false, nullptr));
    const std::thread::id requester = std::this_thread::get_id();
    bool requesting = false, changedWhenRaised = false;
    int readsWhileRequesting = 0;
    layer.SetClock([&] {
        if (requesting && std::this_thread::get_id() == requester && readsWhileRequesting++ == 0)
            changedWhenRaised = layer.AreSettingsChanged(held);
        return plat::NowUTC();
    });
    requesting = true;
    ASSERT_TRUE(layer.RequestRefresh());
    requesting = false;
    layer.SetClock({});
    ASSERT_EQ(readsWhileRequesting, 1) << "the request no longer reads the clock when it is raised";
    EXPECT_TRUE(changedWhenRaised) << "the request was seen before the master's stamp was cleared";
    // And the refresh reaches the worker, once.
    std::unique_ptr<CLayerJob> job = std::make_unique<TestJob>(0, 0);
    ASSERT_TRUE(layer.AddJob(job));
    ASSERT_TRUE(layer.Resume(true, false));
    ASSERT_TRUE(WaitUntil([&] { return layer.arrived.load() == 1; }));
    EXPECT_EQ(layer.settingsChanges.load(), 2);
    ASSERT_TRUE(layer.Stop(true, false));
}

TEST(Layer, RefreshIsAChangeOfTheStatisticsUntilTheWorkerTakesIt)
{
    TestLayer layer("Refresh");
    ASSERT_TRUE(layer.Start(true, nullptr, true, false));
    // Paused, the worker leaves the request pending.
    ASSERT_TRUE(layer.Pause(true, false));
    TestStatus status;
    TestSettings settings;
    bool changed = true;
    ASSERT_TRUE(layer.GetStatus(&status, false, nullptr));
    ASSERT_TRUE(layer.GetStatus(&status, true, &changed));
    EXPECT_FALSE(changed);
    ASSERT_TRUE(layer.RequestRefresh());
    ASSERT_TRUE(layer.GetStatus(&status, false, nullptr));
    ASSERT_TRUE(layer.GetSettings(&settings, false, nullptr));
    ASSERT_TRUE(layer.GetSettings(&settings, true, &changed));
    EXPECT_FALSE(changed);
    EXPECT_FALSE(layer.AreSettingsChanged(settings));
    for (int i = 0; i < 2; ++i) {
        changed = false;
        ASSERT_TRUE(layer.GetStatus(&status, true, &changed));
        EXPECT_TRUE(changed) << "asking does not take the request";
    }
    ASSERT_TRUE(layer.Resume(true, false));
    EXPECT_TRUE(WaitUntil([&] { return layer.GetStatus(&status, true, &changed) && !changed; }));
    ASSERT_TRUE(layer.Stop(true, false));
}

TEST(Layer, QueueGivesBackItsMemoryAfterABurst)
{
    for (const int burst : {10, 11}) {
        TestLayer layer("Queue");
        for (int i = 0; i < burst; ++i) {
            std::unique_ptr<CLayerJob> job = std::make_unique<TestJob>(0, i);
            ASSERT_TRUE(layer.AddJob(job));
        }
        EXPECT_EQ(layer.GetPeakQueueLength(), burst);
        std::unique_ptr<CLayerJob> job;
        for (int i = 0; i < burst; ++i)
            ASSERT_TRUE(layer.GetNextJob(i % 2 ? &job : nullptr));
        EXPECT_FALSE(layer.GetNextJob(&job));
        EXPECT_EQ(layer.GetPeakQueueLength(), burst > 10 ? 0 : burst) << burst;
        std::unique_ptr<CLayerJob> none;
        EXPECT_FALSE(layer.AddJob(none));
    }
}

TEST(Layer, PeriodicAndDailyHooks)
{
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    const int64_t start = plat::NowUTC();
    const int64_t tomorrow = (start / 86400 + 1) * 86400;
    std::atomic<int64_t> now{start};
    TestLayer layer("Hooks");
    layer.SetClock([&] { return now.load(); });
    layer.SetLoopDelay(0);

    // Not cyclic: neither hook runs.
    now = tomorrow + 3600;
    layer.LoopStep(true);
    EXPECT_EQ(layer.periodic.load(), 0);
    EXPECT_EQ(layer.housekeeping.load(), 0);
    EXPECT_EQ(layer.GetStatusText(), "Idle");

    layer.SetCyclic(true);
    struct Step {
        int64_t at;
        int periodic, housekeeping;
    };
    now = start;
    layer.LoopStep(false);
    const Step steps[] = {
        {tomorrow + 30, 1, 0}, // a new day, but within minute 00:00
        {tomorrow + 59, 1, 0}, // periodic not due again within 60 s
        {tomorrow + 60, 1, 1}, // the first step after the minute
        {tomorrow + 90, 2, 1}, // once a day only
        {tomorrow + 86400 + 61, 3, 2},
    };
    for (const Step& step : steps) {
        now = step.at;
        layer.LoopStep(false);
        EXPECT_EQ(layer.periodic.load(), step.periodic) << step.at - tomorrow;
        EXPECT_EQ(layer.housekeeping.load(), step.housekeeping) << step.at - tomorrow;
    }
}

}  // namespace layer_test
}  // namespace
