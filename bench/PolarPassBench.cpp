// Reading every scan line of a 6000-line HRPT pass from its archive and taking out every channel's
// counts, against numpy's fromfile of the same raw file plus a strided copy of each channel.
#include "HrptPassInput.h"
#include "NumpyReference.h"
#include "platform/base/File.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <vector>

namespace {

using benchpass::kChannels;
using benchpass::kPixels;

void BM_ReadAndTakeOutCounts(benchmark::State& state)
{
    benchpass::PassReader reader;
    if (!reader.IsOpen()) {
        state.SkipWithError("the pass does not load");
        return;
    }
    uint64_t sum = 0;
    int lines = 0;
    for (auto _ : state)
        lines += reader.ForEachLine([&](int, const uint16_t* counts) { sum += counts[kPixels / 2]; });
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(int64_t(lines) * kChannels * kPixels);
}
BENCHMARK(BM_ReadAndTakeOutCounts)->Unit(benchmark::kMillisecond);

void BM_OneLargeRead(benchmark::State& state)
{
    const std::string path = benchpass::RawPath();
    std::vector<uint8_t> buffer(std::filesystem::file_size(path));
    uint64_t bytes = 0;
    for (auto _ : state) {
        plat::File raw;
        raw.Open(path, plat::File::modeRead | plat::File::shareDenyWrite);
        bytes += raw.Read(buffer.data(), buffer.size());
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_OneLargeRead)->Unit(benchmark::kMillisecond);

// The counts must be numpy's, channel by channel (CRC-32 of each channel's counts in line
// order), before either side is timed; then both are timed in this run.
bool CompareWithNumpy()
{
    benchpass::PassReader reader;
    if (!reader.IsOpen()) {
        std::fprintf(stderr, "the pass does not load\n");
        return false;
    }
    benchpass::ChannelChecksums sums;
    const int lines = reader.ForEachLine([&](int, const uint16_t* counts) {
        for (int c = 0; c < kChannels; ++c)
            sums.Add(c, counts + c * kPixels, 2 * kPixels);
    });
    const std::string script = std::string(benchpass::kNumpyTakeOut) + R"PY(
import sys, zlib
channels = take_out(sys.argv[1])
print(channels[0].shape[0], *[zlib.crc32(c.tobytes()) for c in channels])
print(median(int(sys.argv[2]), lambda: take_out(sys.argv[1])))
)PY";
    const auto out = benchref::RunPython(script, {benchpass::RawPath(), "5"});
    if (!out) {
        std::fprintf(stderr, "the numpy reference did not run\n");
        return false;
    }
    std::istringstream in(*out);
    if (!benchpass::MatchesNumpy(in, lines, sums))
        return false;
    double numpySeconds = 0;
    if (!(in >> numpySeconds))
        return false;
    std::printf("%d lines of 5 channels, the same counts as numpy's\n", lines);
    const double ours = benchref::MedianSeconds(5, [&] {
        uint64_t sum = 0;
        reader.ForEachLine([&](int, const uint16_t* counts) { sum += counts[kPixels / 2]; });
        benchmark::DoNotOptimize(sum);
    });
    benchref::PrintRatio("reading the pass and taking out every channel's counts", ours,
                         "numpy fromfile + strided copy", numpySeconds);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    return benchref::CompareThenRun(argc, argv, CompareWithNumpy);
}
