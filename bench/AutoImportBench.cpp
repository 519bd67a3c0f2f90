// The auto-importer taking 100 small recordings dropped into its source folder
// at once, side by side with the same 100 imported one by one through the
// import itself (recognise, then ImportReceivedFile) on one thread. The layer
// with one worker should add at most 10 % (its passes, the wait that proves a
// file complete, the state it keeps); with the configured workers it must use
// that many at once. Both sides must make the same documents first. Runs
// alternate (layer, one by one, layer with workers), medians.
#include "NumpyReference.h"
#include "automation/AutoImportFixture.h"
#include "automation/AutoImportWork.h"
#include "fixtures/DundeeRecording.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// RunLayer takes a run as finished once this many .qim files exist, and RunOneByOne loops over the
// same number. The labels printed by Compare spell out 100 and the worker count as text, so they
// have to be edited along with these constants.
constexpr int kFiles = 100;
constexpr int kLines = 40;
constexpr int kWorkers = 3;

// A value counts when atoi reads a number above zero: "5" gives 5 runs, while an unset variable,
// "0", "-2" or "abc" falls back to 3.
int Runs()
{
    const char* runs = std::getenv("AUTOIMPORT_BENCH_RUNS");
    return runs && std::atoi(runs) > 0 ? std::atoi(runs) : 3;
}

using benchref::Median;

// The members initialise in the order they stand, and sample is built from root, so root has to
// stay first.
struct Setup {
    std::string root = benchref::ScratchFolder("autoimport");
    std::string sample = root + "/sample";
    fixtures::DundeeRecordingPlan plan;
    TAutoImportEnvironment environment;

    // Starts from an emptied root and generates a single recording there. Stage later multiplies
    // it by copying, so the generator runs once per Setup and outside the measured times. The
    // satellite put in the environment's list bears the same name as the one the recording is made
    // for.
    Setup()
    {
        fs::remove_all(root);
        fs::create_directories(sample);
        plan.pass.lines = kLines;
        plan.pass.satelliteName = "NOAA 19";
        fixtures::WriteDundeeRecording(sample, plan, nullptr);
        CSatelliteSettings noaa;
        fixtures::SetListedSatellite(noaa, "NOAA 19");
        environment.satellites.GetSatellites()[environment.satellites.AllocateId()] = noaa;
        environment.defaultOverlays.RemoveAllOverlays();
        environment.workFolder = root + "/work";
    }

    // The 100 recordings, written beside the source folder and moved in at
    // once (as a receiver hands finished files over).
    std::string Stage(const std::string& name)
    {
        // Gives three files per recording, pass0.txt, pass0.tle and pass0.dat up to pass99, so 300
        // in all. Staging again under the same name starts from an empty folder, which matters
        // because RunLayer moves the files away.
        const std::string staged = root + "/" + name + "-staged";
        fs::remove_all(staged);
        fs::create_directories(staged);
        for (int i = 0; i < kFiles; ++i)
            for (const char* ext : {".txt", ".tle", ".dat"})
                fs::copy_file(sample + "/" + plan.title + ext, staged + "/pass" + std::to_string(i) + ext);
        return staged;
    }

    // Both sides take their settings from here, so they differ in folders and worker count but not
    // in what is to be imported.
    CAutoImportSettings Settings(const std::string& in, const std::string& out, int workers) const
    {
        return autoimporttest::OneOutput(in, out, workers, "NOAA");
    }
};

// Seconds for one run over all recordings. complete starts out false, so a layer run that reaches
// its time limit reports failure without further code.
struct Timing {
    double wall = 0, cpu = 0;
    int peakWorkers = 0;
    bool complete = false;
};

// Imports one staged batch through a running importer. The output folder is removed first, because
// the end of the run is found by counting the documents in it and leftovers of an earlier run
// would end the wait too soon. Staging and starting the importer come before the clock starts.
Timing RunLayer(Setup& s, int workers, const std::string& out)
{
    const std::string in = s.root + "/in", staged = s.Stage("layer");
    fs::remove_all(in);
    fs::remove_all(out);
    fs::create_directories(in);
    CAutoImporter importer(s.root + "/layer");
    importer.SetEnvironment(s.environment);
    importer.SetImportSettings(s.Settings(in, out, workers));
    importer.SetLoopDelay(50);
    importer.Start(true, nullptr, true, false);
    const auto start = std::chrono::steady_clock::now();
    const double cpu = benchref::ProcessCpuSeconds();
    // Both folders lie under the same root, so a rename moves the entry without copying data and
    // the importer never meets a half-copied file. The files still arrive one after another in no
    // fixed order, so a .dat can appear before its .txt.
    for (const auto& entry : fs::directory_iterator(staged))
        fs::rename(entry.path(), in + "/" + entry.path().filename().string());
    Timing t;
    // The limit turns a stuck import into a failed comparison instead of an endless wait.
    const auto end = start + std::chrono::minutes(10);
    while (std::chrono::steady_clock::now() < end) {
        int made = 0;
        // The output folder was removed above and may not exist yet. With the error code, that
        // pass of the loop counts zero documents and tries again, where the throwing form would
        // end the program.
        std::error_code ec;
        for (fs::directory_iterator it(out, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
            made += it->path().extension() == ".qim";
        if (made >= kFiles) {
            t.complete = true;
            break;
        }
        // Polling can add about 5 ms, plus the time of a listing, to the wall time of the whole
        // batch, not to each recording.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Both times are taken before Stop, so shutting the importer down is not charged to the layer.
    t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    t.cpu = benchref::ProcessCpuSeconds() - cpu;
    importer.Stop(true, false);
    t.peakWorkers = importer.GetPeakWorkers();
    return t;
}

// The reference side: the calling thread recognises and imports the files directly from the
// staging folder, with no move and no waiting.
Timing RunOneByOne(Setup& s, const std::string& out)
{
    const std::string in = s.Stage("single");
    fs::remove_all(out);
    CAutoImportSettings settings = s.Settings(in, out, 1);
    // A reference into the local settings, and each request points to it and to its first job, so
    // settings has to live until the loop is done.
    const CAutoImportSource& source = *settings.m_types[1].m_sources[0];
    const auto start = std::chrono::steady_clock::now();
    const double cpu = benchref::ProcessCpuSeconds();
    Timing t;
    t.complete = true;
    for (int i = 0; i < kFiles; ++i) {
        TAutoImportRequest request;
        // Recognition is inside the measured time because the layer has to do that work for its
        // files too.
        RecogniseReceivedFile(in + "/pass" + std::to_string(i) + ".dat", &request.received);
        request.outputFolder = out;
        request.source = &source;
        request.job = source.m_jobs[0].get();
        // The import stands left of && on purpose: with the operands swapped, one failure would
        // short-circuit the rest and the remaining recordings would not be imported.
        t.complete =
            ImportReceivedFile(request, s.environment).outcome == TAutoImportResult::imported && t.complete;
    }
    t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    t.cpu = benchref::ProcessCpuSeconds() - cpu;
    t.peakWorkers = 1;
    return t;
}

// A set makes the comparison independent of the order in which a folder is listed. A missing
// folder throws, so Compare calls this after both sides have reported completion.
std::set<std::string> Names(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// A short read gives an empty vector, which differs from the content of any file that is not
// empty.
std::vector<char> Bytes(const std::string& path)
{
    std::vector<char> bytes(fs::file_size(path));
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f) {
        if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size())
            bytes.clear();
        std::fclose(f);
    }
    return bytes;
}

// Runs each side once untimed to prove that they make the same result, then times them. Any failed
// check returns false before ratios are printed.
bool Compare()
{
    Setup s;
    const std::string layerOut = s.root + "/out-layer", singleOut = s.root + "/out-single";
    const Timing first = RunLayer(s, 1, layerOut), reference = RunOneByOne(s, singleOut);
    if (!first.complete || !reference.complete) {
        std::fprintf(stderr, "not every recording was imported (layer %d, one by one %d)\n", first.complete,
                     reference.complete);
        return false;
    }
    // The same documents, and the same pixels in each.
    if (Names(layerOut) != Names(singleOut)) {
        std::fprintf(stderr, "the two sides made different files\n");
        return false;
    }
    // The name sets are equal by now, so each .itd exists on both sides. Files of other types are
    // compared by name alone.
    for (const std::string& name : Names(layerOut))
        if (fs::path(name).extension() == ".itd" &&
            Bytes(layerOut + "/" + name) != Bytes(singleOut + "/" + name)) {
            std::fprintf(stderr, "the data images of %s differ\n", name.c_str());
            return false;
        }
    std::printf("%d recordings of %d lines: the layer and the import one by one made the same %zu files\n",
                kFiles, kLines, Names(layerOut).size());

    std::vector<double> layerWall, layerCpu, singleWall, singleCpu, poolWall;
    int peak = 0;
    // The three variants take turns within a run, so a slow spell of the machine tends to touch
    // all of them and not one alone. Both layer variants can share layerOut because RunLayer
    // removes it first.
    for (int run = 0; run < Runs(); ++run) {
        const Timing a = RunLayer(s, 1, layerOut);
        const Timing b = RunOneByOne(s, singleOut);
        const Timing c = RunLayer(s, kWorkers, layerOut);
        if (!a.complete || !b.complete || !c.complete) {
            std::fprintf(stderr, "a run did not import every recording\n");
            return false;
        }
        layerWall.push_back(a.wall);
        layerCpu.push_back(a.cpu);
        singleWall.push_back(b.wall);
        singleCpu.push_back(b.cpu);
        poolWall.push_back(c.wall);
        peak = std::max(peak, c.peakWorkers);
        // The match must be exact: a pool that never had all its workers busy at once fails the
        // benchmark even when it is fast.
        if (c.peakWorkers != kWorkers) {
            std::fprintf(stderr, "the layer configured for %d workers ran %d at once\n", kWorkers,
                         c.peakWorkers);
            return false;
        }
    }
    benchref::PrintRatio("100 dropped recordings through the layer, 1 worker (wall)", Median(layerWall),
                         "imported one by one (goal: ratio at most 1.10)", Median(singleWall));
    benchref::PrintRatio("100 dropped recordings through the layer, 1 worker (CPU)", Median(layerCpu),
                         "imported one by one (CPU)", Median(singleCpu));
    // The same one-by-one median serves as reference for one worker and for three, so this line
    // shows the gain from running imports in parallel.
    benchref::PrintRatio("100 dropped recordings through the layer, 3 workers (wall)", Median(poolWall),
                         "imported one by one", Median(singleWall));
    std::printf("the layer configured for %d workers ran %d at once\n", kWorkers, peak);
    return true;
}

// Times the import alone: the file is recognised once before the loop, and each iteration repeats
// the same request into the same output folder.
void BM_ImportOneRecording(benchmark::State& state)
{
    Setup s;
    CAutoImportSettings settings = s.Settings(s.sample, s.root + "/bm-out", 1);
    const CAutoImportSource& source = *settings.m_types[1].m_sources[0];
    TAutoImportRequest request;
    RecogniseReceivedFile(s.sample + "/" + s.plan.title + ".dat", &request.received);
    request.outputFolder = s.root + "/bm-out";
    request.source = &source;
    request.job = source.m_jobs[0].get();
    for (auto _ : state)
        if (ImportReceivedFile(request, s.environment).outcome != TAutoImportResult::imported)
            state.SkipWithError("the recording was not imported");
}
BENCHMARK(BM_ImportOneRecording)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return benchref::CompareThenRun(argc, argv, Compare);
}
