// Reading every AVHRR line of a 15-minute AHRPT pass (5400 packets of 12966 bytes) through its
// side file and scan-line index and taking out each line's channel counts, against reading the
// raw file once in one call. The goal is at most 3 times that single read.
#include "NumpyReference.h"
#include "fixtures/AhrptGenerator.h"
#include "platform/base/File.h"
#include "polar/AHRPTFile.h"
#include "polar/AHRPTPacket.h"
#include "polar/AcquiredFileInfo.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace {

const fixtures::AhrptPass& Pass()
{
    static fixtures::AhrptPass pass;
    static bool made = false;
    if (!made) {
        fixtures::AhrptPassPlan plan;
        plan.lines = 5400;
        made = fixtures::WriteAhrptPass(benchref::ScratchFolder("ahrpt-pass"), plan, &pass);
    }
    return pass;
}

// Every line of the pass read through the index, and with takeOut every channel's counts taken
// out of it; the number of lines read.
int ReadEveryLine(uint64_t* sum, bool takeOut = false)
{
    std::unique_ptr<CAcquiredFile> loaded = LoadInfoFile(Pass().avhrrInfo[0], 210);
    auto* file = dynamic_cast<CAHRPTFile*>(loaded.get());
    if (!file)
        return 0;
    plat::File raw;
    if (!raw.Open(file->GetPath(), plat::File::modeRead | plat::File::shareDenyWrite))
        return 0;
    std::unique_ptr<CAHRPTPacket> packet = file->CreatePacket();
    auto* line = static_cast<CAHRPTAVHRRHRPacket*>(packet.get());
    std::vector<uint16_t> counts(2048);
    int lines = 0;
    for (int n = 0; n < file->GetLines("", true); ++n) {
        if (!file->ReadScanLine(raw, n, *packet))
            continue;
        for (int c = 0; c < (takeOut ? 5 : 0); ++c) {
            line->GetChannelSamples(counts.data(), 0, 2048, c, 1.0, false);
            *sum += counts[1024];
        }
        *sum += packet->GetData()[100];
        ++lines;
    }
    return lines;
}

// Lines whose counts differ from the synthetic scene in any sample of any
// channel, or that cannot be read; -1 when the pass cannot be opened.
int LinesDifferingFromTheScene()
{
    std::unique_ptr<CAcquiredFile> loaded = LoadInfoFile(Pass().avhrrInfo[0], 210);
    auto* file = dynamic_cast<CAHRPTFile*>(loaded.get());
    plat::File raw;
    if (!file || !raw.Open(file->GetPath(), plat::File::modeRead | plat::File::shareDenyWrite))
        return -1;
    std::unique_ptr<CAHRPTPacket> packet = file->CreatePacket();
    auto* line = static_cast<CAHRPTAVHRRHRPacket*>(packet.get());
    std::vector<uint16_t> counts(2048);
    int differing = 0;
    for (int n = 0; n < file->GetLines("", true); ++n) {
        bool same = file->ReadScanLine(raw, n, *packet);
        for (int c = 0; c < 5 && same; ++c) {
            same = line->GetChannelSamples(counts.data(), 0, 2048, c, 1.0, false);
            for (int s = 0; s < 2048 && same; ++s)
                same = counts[size_t(s)] == fixtures::AhrptSceneCount(n, s, c);
        }
        differing += same ? 0 : 1;
    }
    return differing;
}

void ReadOnce(std::vector<uint8_t>& buffer)
{
    plat::File raw;
    raw.Open(Pass().avhrrPath[0], plat::File::modeRead | plat::File::shareDenyWrite);
    raw.Read(buffer.data(), buffer.size());
    benchmark::DoNotOptimize(buffer.data());
}

void BM_ReadEveryAvhrrLine(benchmark::State& state)
{
    uint64_t sum = 0;
    int lines = 0;
    for (auto _ : state)
        lines += ReadEveryLine(&sum);
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(lines);
}
BENCHMARK(BM_ReadEveryAvhrrLine)->Unit(benchmark::kMillisecond);

void BM_ReadEveryLineAndTakeOutCounts(benchmark::State& state)
{
    uint64_t sum = 0;
    int lines = 0;
    for (auto _ : state)
        lines += ReadEveryLine(&sum, true);
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(int64_t(lines) * 5 * 2048);
}
BENCHMARK(BM_ReadEveryLineAndTakeOutCounts)->Unit(benchmark::kMillisecond);

void BM_ReadTheFileOnce(benchmark::State& state)
{
    std::vector<uint8_t> buffer(std::filesystem::file_size(Pass().avhrrPath[0]));
    for (auto _ : state)
        ReadOnce(buffer);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buffer.size()));
}
BENCHMARK(BM_ReadTheFileOnce)->Unit(benchmark::kMillisecond);

bool Compare()
{
    if (Pass().avhrrInfo[0].empty()) {
        std::fprintf(stderr, "the synthetic pass was not written\n");
        return false;
    }
    uint64_t sum = 0;
    const int lines = ReadEveryLine(&sum);
    if (lines != 5400) {
        std::fprintf(stderr, "read %d lines of 5400\n", lines);
        return false;
    }
    // Every count of every line is the scene's before anything is timed.
    const int differing = LinesDifferingFromTheScene();
    if (differing != 0) {
        std::fprintf(stderr, "%d lines differ from the scene written (-1: the pass cannot be opened)\n", differing);
        return false;
    }
    std::vector<uint8_t> buffer(std::filesystem::file_size(Pass().avhrrPath[0]));
    const double once = benchref::MedianSeconds(7, [&] { ReadOnce(buffer); });
    const double every = benchref::MedianSeconds(7, [&] {
        uint64_t s = 0;
        ReadEveryLine(&s);
        benchmark::DoNotOptimize(s);
    });
    const double counts = benchref::MedianSeconds(7, [&] {
        uint64_t s = 0;
        ReadEveryLine(&s, true);
        benchmark::DoNotOptimize(s);
    });
    std::printf("every AVHRR line: %.1f ms, the file in one read: %.1f ms, %.2f times the read (goal: at most 3)\n",
                every * 1e3, once * 1e3, every / once);
    std::printf("every line with the counts of its 5 channels taken out: %.1f ms, %.2f times the read\n",
                counts * 1e3, counts / once);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    return benchref::CompareThenRun(argc, argv, Compare);
}
