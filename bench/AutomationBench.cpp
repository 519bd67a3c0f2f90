// The logger writing 1 000 000 lines side by side with Python's logging
// writing the same lines to a file, and a chain of three layers passing empty
// jobs side by side with a chain of three plain std::thread queues (the goal:
// within two times the plain queues). Runs alternate, ours first; medians.
#include "NumpyReference.h"
#include "automation/Layer.h"
#include "automation/Logger.h"
#include "platform/base/FileSystem.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The count is passed to the Python script as its second argument, so both sides write equally
// many lines. The printed label spells the number out separately.
constexpr int kLines = 1000000;
constexpr int kJobs = 200000;
constexpr int kRuns = 3;

// Uses the steady clock, so setting the system time during a run cannot distort the result.
double Seconds(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

using benchref::Median;

// The Python script in CompareLogger builds the same sentence with its own format string. The two
// wordings have to change together, or the comparison of the logs fails.
std::string Message(int i)
{
    return "Segment " + std::to_string(i) + " of MSG4 HRIT imported into the catalogue";
}

// Every line without its time stamp (the first 20 characters).
bool ReadMessages(const std::string& path, std::vector<std::string>& messages)
{
    // A stamp such as "2000-01-02 03:04:05 " is 10 + 1 + 8 + 1 = 20 characters with its closing
    // space, so the message starts at index 20. A line too short to hold a stamp makes the read
    // fail. A file that cannot be opened yields no messages, which the caller catches by checking
    // the count.
    std::ifstream in(path);
    std::string line;
    messages.clear();
    while (std::getline(in, line)) {
        if (line.size() < 20)
            return false;
        messages.push_back(line.substr(20));
    }
    return true;
}

// Times the logger and Python's logging on equal text, each writing to a file of its own for every
// run.
bool CompareLogger()
{
    const std::string folder = benchref::ScratchFolder("logger");
    const char* script = R"PY(
import logging, sys, time
path = sys.argv[1]
handler = logging.FileHandler(path, mode="w")
handler.setFormatter(logging.Formatter("%(asctime)s %(message)s", "%Y-%m-%d %H:%M:%S"))
log = logging.getLogger("bench")
log.addHandler(handler)
log.setLevel(logging.INFO)
log.propagate = False
messages = ["Segment %d of MSG4 HRIT imported into the catalogue" % i for i in range(int(sys.argv[2]))]
t = time.perf_counter()
for m in messages:
    log.info(m)
handler.close()
print(time.perf_counter() - t)
)PY";
    std::vector<std::string> messages;
    // The messages are built before the clock starts, as the script does with its list, so
    // formatting the numbers is charged to neither side.
    messages.reserve(kLines);
    for (int i = 0; i < kLines; ++i)
        messages.push_back(Message(i));

    std::vector<double> ours, python;
    for (int run = 0; run < kRuns; ++run) {
        const std::string oursFolder = folder + "/ours" + std::to_string(run);
        {
            // The inner block ends the logger's life before its file is read back and removed.
            CLogger logger;
            CDatedArchive archive;
            archive.m_path = oursFolder;
            bool on = true;
            std::string name = "Bench";
            CLogger::TSettings s;
            // The settings hold addresses of the locals above, so archive, on and name have to
            // stay in place while lines are logged.
            s.archive = &archive;
            s.loggingEnabled = &on;
            s.name = &name;
            logger.SetSettings(s);
            ours.push_back(Seconds([&] {
                for (const std::string& m : messages)
                    logger.Log(m);
            }));
        }
        const std::string pythonPath = folder + "/python" + std::to_string(run) + ".log";
        // The script prints the seconds it measured itself, and that text becomes the result, so
        // starting the interpreter is not counted.
        const auto out = benchref::RunPython(script, {pythonPath, std::to_string(kLines)});
        if (!out) {
            std::fprintf(stderr, "Python's logging did not run\n");
            return false;
        }
        python.push_back(std::stod(*out));
        // Comparing the contents once is enough to show equal work; later runs are only timed. The
        // size check also rejects two logs that agree because both are empty or cut short.
        if (run == 0) {
            std::vector<std::string> a, b;
            if (!ReadMessages(oursFolder + "/Bench.log", a) || !ReadMessages(pythonPath, b) || a != b ||
                a.size() != size_t(kLines)) {
                std::fprintf(stderr, "the two logs differ\n");
                return false;
            }
            std::printf("%d lines, the same in both files\n", kLines);
        }
        ::unlink(pythonPath.c_str());
        ::unlink((oursFolder + "/Bench.log").c_str());
    }
    benchref::PrintRatio("writing 1 000 000 log lines", Median(ours), "Python's logging to a file",
                         Median(python));
    return true;
}

// The number is the job's place in the order of adding, which lets the end of a chain record the
// order of arrival.
struct BenchJob : CLayerJob {
    explicit BenchJob(int n) : n(n) {}
    int n;
};

// One stage of the measured chain. A stage with a successor hands its jobs on; the last one counts
// them and, when asked, notes their numbers. Just the last stage is given a counter, so a stage
// without a successor must not be built with a null done.
class PassLayer : public CLayer {
public:
    explicit PassLayer(std::atomic<int>* done = nullptr, std::vector<int>* seen = nullptr)
        : m_done(done), m_seen(seen)
    {
        StatusMaster = std::make_unique<CLayerStatus>();
        StatusCopy = std::make_unique<CLayerStatus>();
        SettingsMaster = std::make_unique<CLayerSettings>();
        SettingsCopy = std::make_unique<CLayerSettings>();
        // The cast holds because this constructor installs the function on its own object.
        m_threadProc = [](CLayer* layer) { static_cast<PassLayer*>(layer)->Run(); };
        SetLoopDelay(1);
    }
    // The thread runs Run on this object and uses its members, so it has to be stopped here,
    // before they are destroyed.
    ~PassLayer() override { Stop(true, false); }
    void Run()
    {
        Started();
        // Each pass does one loop step and then empties the queue, so many waiting jobs share the
        // cost of a single step.
        while (!IsStopRequested()) {
            LoopStep(false);
            std::unique_ptr<CLayerJob> job;
            while (GetNextJob(&job)) {
                // When the job is not passed on, it is still held here, so its number can be read
                // before it is freed at the next fetch or at the end of the pass.
                if (!PassJobToNextLayer(job)) {
                    if (m_seen)
                        m_seen->push_back(static_cast<BenchJob*>(job.get())->n);
                    // Counting comes after the number is stored. The release pairs with the
                    // acquire in RunLayers, so a reader that sees the full count also sees every
                    // stored number.
                    m_done->fetch_add(1, std::memory_order_release);
                }
            }
        }
        Stopped();
    }

private:
    std::atomic<int>* m_done;
    std::vector<int>* m_seen;
};

// Gives the seconds from adding the first job until the last stage has counted them all; starting
// and stopping the threads is left out.
double RunLayers(std::vector<int>* seen)
{
    std::atomic<int> done{0};
    // Locals are destroyed in reverse, so first stops before second and second before third, and
    // no stage loses its successor while it still runs. done is declared earlier and outlives them
    // all. Starting from the back likewise has each receiver running before its sender.
    PassLayer third(&done, seen), second, first;
    third.Start(true, nullptr, true, false);
    second.Start(true, &third, true, false);
    first.Start(true, &second, true, false);
    const double t = Seconds([&] {
        for (int i = 0; i < kJobs; ++i) {
            std::unique_ptr<CLayerJob> job = std::make_unique<BenchJob>(i);
            first.AddJob(job);
        }
        // Yielding instead of sleeping notices the end promptly, without rounding the time up to a
        // sleep interval.
        while (done.load(std::memory_order_acquire) < kJobs)
            std::this_thread::yield();
    });
    return t;
}

// The reference: three threads, each with a mutex and condition-variable queue.
class PlainStage {
public:
    explicit PlainStage(PlainStage* next, std::atomic<int>* done = nullptr, std::vector<int>* seen = nullptr)
        : m_next(next), m_done(done), m_seen(seen), m_thread([this] { Run(); })
    {
    }
    // The flag is set under the mutex so that the thread cannot miss it between testing the
    // condition and going to sleep. Joining waits until the jobs still queued are worked off.
    ~PlainStage()
    {
        {
            std::lock_guard<std::mutex> g(m_mutex);
            m_stop = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }
    void Add(std::unique_ptr<CLayerJob> job)
    {
        {
            std::lock_guard<std::mutex> g(m_mutex);
            m_queue.push_back(std::move(job));
        }
        // Notifying after the lock is released spares the woken thread from running straight into
        // a held mutex.
        m_cv.notify_one();
    }

private:
    void Run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_cv.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            // The wait ends on a stop or on a job, so an empty queue here means stop. With jobs
            // left the loop goes on, and nothing queued is dropped.
            if (m_queue.empty())
                return;
            std::unique_ptr<CLayerJob> job = std::move(m_queue.front());
            m_queue.pop_front();
            // The mutex is free while the job is handed on, so the stage before can keep adding
            // and a thread never holds two stages' mutexes at once. It is taken again below
            // because the wait needs it held.
            lock.unlock();
            if (m_next) {
                m_next->Add(std::move(job));
            } else {
                if (m_seen)
                    m_seen->push_back(static_cast<BenchJob*>(job.get())->n);
                m_done->fetch_add(1, std::memory_order_release);
            }
            lock.lock();
        }
    }

    // Null marks the last stage, which then needs a counter in m_done.
    PlainStage* m_next;
    std::atomic<int>* m_done;
    std::vector<int>* m_seen;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::unique_ptr<CLayerJob>> m_queue;
    bool m_stop = false;
    // Has to remain the last member: the thread starts as soon as it is constructed and at once
    // uses the mutex, the queue and the stop flag declared above.
    std::thread m_thread;
};

// Mirrors RunLayers: the same job type, count and way of waiting, with the stages built back to
// front so that each outlives the one feeding it.
double RunPlain(std::vector<int>* seen)
{
    std::atomic<int> done{0};
    PlainStage third(nullptr, &done, seen), second(&third), first(&second);
    return Seconds([&] {
        for (int i = 0; i < kJobs; ++i)
            first.Add(std::make_unique<BenchJob>(i));
        while (done.load(std::memory_order_acquire) < kJobs)
            std::this_thread::yield();
    });
}

// Checks the order of delivery once, then times both chains with no vector to fill, so recording
// the numbers does not weigh on the measurement.
bool CompareLayers()
{
    std::vector<int> a, b;
    a.reserve(kJobs);
    b.reserve(kJobs);
    RunLayers(&a);
    RunPlain(&b);
    if (a != b || a.size() != size_t(kJobs)) {
        std::fprintf(stderr, "the chains delivered different jobs\n");
        return false;
    }
    std::printf("%d jobs through three stages, the same order in both chains\n", kJobs);
    std::vector<double> ours, plain;
    for (int run = 0; run < kRuns; ++run) {
        ours.push_back(RunLayers(nullptr));
        plain.push_back(RunPlain(nullptr));
    }
    benchref::PrintRatio("200 000 empty jobs through three layers", Median(ours),
                         "three plain std::thread queues (goal: ratio at least 0.5)", Median(plain));
    return true;
}

// The layers come first, and if their check fails the much longer logger comparison is not
// started.
bool Compare()
{
    return CompareLayers() && CompareLogger();
}

// Each iteration builds its message as well, so the figure covers formatting the text and logging
// it. No name is set here, and the log removed at the end is Unnamed.log.
void BM_LogLine(benchmark::State& state)
{
    CLogger logger;
    CDatedArchive archive;
    archive.m_path = benchref::ScratchFolder("logger-bm");
    bool on = true;
    CLogger::TSettings s;
    s.archive = &archive;
    s.loggingEnabled = &on;
    logger.SetSettings(s);
    int i = 0;
    for (auto _ : state)
        logger.Log(Message(i++));
    ::unlink((archive.m_path + "/Unnamed.log").c_str());
}
BENCHMARK(BM_LogLine);

} // namespace

int main(int argc, char** argv)
{
    return benchref::CompareThenRun(argc, argv, Compare);
}
