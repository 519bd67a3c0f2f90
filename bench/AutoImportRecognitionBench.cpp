// The auto-importer recognising every file of a big source folder (Dundee
// recordings, three files each) from one listing of the folder, side by side
// with the same folder recognised with a listing made for each file (how
// every file was recognised before: the cost grows with the square of the
// folder). Both sides must recognise every file alike first. Runs alternate
// (one listing, a listing per file), medians, with CPU times and the load.
#include "NumpyReference.h"
#include "automation/AutoImportWork.h"
#include "fixtures/DundeeRecording.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kLines = 20;

int Runs()
{
    const char* runs = std::getenv("AUTOIMPORT_BENCH_RUNS");
    return runs && std::atoi(runs) > 0 ? std::atoi(runs) : 5;
}

using benchref::Median;

// A folder of n recordings: "pass<i>.dat" with its ".txt" header and ".tle" elements.
std::string MakeFolder(int recordings)
{
    const std::string root = benchref::ScratchFolder("autoimport-recognition");
    const std::string sample = root + "/sample", folder = root + "/in-" + std::to_string(recordings);
    fs::remove_all(folder);
    fs::create_directories(sample);
    fs::create_directories(folder);
    fixtures::DundeeRecordingPlan plan;
    plan.pass.lines = kLines;
    plan.pass.satelliteName = "NOAA 19";
    if (!fs::exists(sample + "/" + plan.title + ".dat"))
        fixtures::WriteDundeeRecording(sample, plan, nullptr);
    for (int i = 0; i < recordings; ++i)
        for (const char* ext : {".txt", ".tle", ".dat"})
            fs::copy_file(sample + "/" + plan.title + ext, folder + "/pass" + std::to_string(i) + ext);
    return folder;
}

std::vector<std::string> Listing(const std::string& folder)
{
    std::vector<std::string> paths;
    for (const auto& entry : fs::directory_iterator(folder))
        paths.push_back(entry.path().string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

// What each file was recognised as, in one text.
std::string Recognise(const std::string& folder, bool oneListing)
{
    const std::vector<std::string> paths = Listing(folder);
    const CReceivedFolder listing(folder, paths);
    std::string out;
    for (const std::string& path : paths) {
        TReceivedFile file;
        const EReceivedKind kind = RecogniseReceivedFile(path, &file, oneListing ? &listing : nullptr);
        out += path + " " + std::to_string(int(kind)) + " " + file.fileType;
        for (const std::string& companion : file.companions)
            out += " " + companion;
        out += "\n";
    }
    return out;
}

struct Sample {
    double wall = 0, cpu = 0;
};

Sample Time(const std::string& folder, bool oneListing)
{
    const double cpu = benchref::ProcessCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(Recognise(folder, oneListing));
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
            benchref::ProcessCpuSeconds() - cpu};
}

bool Compare()
{
    std::printf("load averages before: %s\n", benchref::LoadAverages().c_str());
    for (int recordings : {100, 400}) {
        const std::string folder = MakeFolder(recordings);
        const std::string ours = Recognise(folder, true), reference = Recognise(folder, false);
        if (ours != reference || ours.find(" 0 Dundee standard raw") == std::string::npos) {
            std::fprintf(stderr, "the two sides recognised the %d recordings differently\n", recordings);
            return false;
        }
        std::vector<double> oursWall, oursCpu, refWall, refCpu;
        for (int run = 0; run < Runs(); ++run) {
            const Sample a = Time(folder, true), b = Time(folder, false);
            oursWall.push_back(a.wall);
            oursCpu.push_back(a.cpu);
            refWall.push_back(b.wall);
            refCpu.push_back(b.cpu);
        }
        const std::string what = std::to_string(recordings * 3) + " files recognised from one listing";
        benchref::PrintRatio(what + " (wall)", Median(oursWall), "a listing per file (wall)", Median(refWall));
        benchref::PrintRatio(what + " (CPU)", Median(oursCpu), "a listing per file (CPU)", Median(refCpu));
    }
    std::printf("load averages after: %s\n", benchref::LoadAverages().c_str());
    return true;
}

void BM_RecogniseFolder(benchmark::State& state)
{
    const std::string folder = MakeFolder(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(Recognise(folder, true));
}
BENCHMARK(BM_RecogniseFolder)->Arg(400)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return benchref::CompareThenRun(argc, argv, Compare);
}
