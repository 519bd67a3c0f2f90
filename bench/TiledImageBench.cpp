// A per-pixel operation (invert) over a 20000 x 20000 8-bit tiled image with
// 1 and 4 workers, next to numpy inverting the same pixels in memory (a
// Python process of the same run, its runs taken in turn with ours), then the
// same over a 32-bit image with 1, 2, 4 and 8 workers next to a plain C++ loop
// in memory, and a heavier per-pixel operation (gamma) over a smaller image.
// The 4 workers' pass is held against 4 plain threads making the same pass
// over one block of memory of the same size in the same run (the roofline):
// the goal is within 1.1 of it.
// Before any timing the tiled operations on a smaller image are checked
// against numpy's, read from the tile files by an independent reader. Each
// time is the median of five runs; the ratios the goals ask for are printed.
// The workers change their tiles in place: the first run (the fill) keeps
// every tile in the process's memory, the timed runs change them there.
// Memory: the peak of the process's own (anonymous) memory while the tiled
// runs go, which holds those kept tiles; the tile files' pages are the
// kernel's file cache and are not counted. The in-memory loops run last
// because they hold the whole picture.
#include "NumpyReference.h"
#include "documents/TiledImage.h"
#include "documents/TiledImageProcessor.h"
#include "platform/base/FileReplacement.h"
#include "platform/base/FileSystem.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kSize = 20000;

// In blocks of eight, so that the -O2 build vectorises the loop whatever the
// width (numpy's loop is vectorised); the in-memory loops use it too.
void InvertPixels(uint8_t* line, int width)
{
    auto* pixels = reinterpret_cast<uint32_t*>(line);
    int x = 0;
    for (; x + 8 <= width; x += 8)
        for (int k = 0; k < 8; ++k)
            pixels[x + k] ^= 0x00FFFFFFu;
    for (; x < width; ++x)
        pixels[x] ^= 0x00FFFFFFu;
}

void InvertGrey(uint8_t* line, int width)
{
    for (int x = 0; x < width; ++x)
        line[x] = uint8_t(~line[x]);
}

// A per-pixel operation with real arithmetic, to show how the workers scale
// when the pixels, not the memory traffic, are the work.
void GammaPixels(uint8_t* line, int width)
{
    for (int i = 0; i < 4 * width; ++i)
        if ((i & 3) != 3)
            line[i] = uint8_t(255.0 * std::pow(line[i] / 255.0, 0.45) + 0.5);
}

void FillGrey(uint8_t* line, int width)
{
    auto* pixels = reinterpret_cast<uint32_t*>(line);
    for (int x = 0; x < width; ++x)
        pixels[x] = 0xFF808080u;
}

void FillGrey8(uint8_t* line, int width)
{
    std::memset(line, 0x80, size_t(width));
}

using LineOperation = void (*)(uint8_t*, int);

template <LineOperation Operation> unsigned LineProc(void* arg)
{
    auto* processor = static_cast<CTiledImageProcessor*>(arg);
    std::string error;
    int index = processor->GetFirstTileIndex();
    if (index < 0)
        processor->Stop();
    bool cancel = false;
    while (index >= 0) {
        CImageTile* tile = nullptr;
        plat::Dib* bitmap = nullptr;
        int width = 0, height = 0;
        if (!processor->GetTiles(index, &tile, &bitmap, nullptr, nullptr, nullptr, &width, &height, &error)) {
            processor->Stop();
            break;
        }
        // Rows in the order they lie in memory (bottom-up): one rising
        // stream, which the processor's prefetching follows.
        for (int step = 0; step < height && !cancel; ++step) {
            Operation(bitmap->GetLine(height - 1 - step), width);
            processor->ReportTileProgress(step, height, true, &cancel);
        }
        if (cancel)
            break;
        if (!processor->PutTiles(index, tile, true, nullptr, false, &error)) {
            processor->Stop();
            break;
        }
        processor->OnTileDone(&cancel);
        if (cancel || !processor->ShouldContinue())
            break;
        index = processor->GetNextTileIndex(index);
    }
    if (!error.empty())
        processor->SetWorkerError(error);
    processor->OnWorkerFinished();
    return 0;
}

double PeakResidentMB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

double AnonymousResidentMB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("RssAnon:", 0) == 0)
            return std::atof(line.c_str() + 8) / 1024.0;
    return 0;
}

// Samples the process's anonymous memory every millisecond while it lives.
class AnonymousPeak {
public:
    AnonymousPeak()
        : m_thread([this] {
              while (!m_stop.load()) {
                  m_peak = std::max(m_peak.load(), AnonymousResidentMB());
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          })
    {
    }
    double Stop()
    {
        m_stop = true;
        m_thread.join();
        return m_peak;
    }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<double> m_peak{0};
    std::thread m_thread;
};

CTiledImage& Image(int size, int bitsPerPixel = 32)
{
    static std::unique_ptr<CTiledImage> image;
    if (!image || image->GetWidth() != size || image->GetBitsPerPixel() != bitsPerPixel) {
        image.reset();
        image = std::make_unique<CTiledImage>(plat::GetTempFolder());
        if (!image->Create(size, size, bitsPerPixel)) {
            std::fprintf(stderr, "%s\n", image->GetErrorText().c_str());
            std::exit(1);
        }
        // Mid-grey pixels, as in the in-memory loops.
        int context = 0;
        CTiledImageProcessor fill(bitsPerPixel == 8 ? &LineProc<FillGrey8> : &LineProc<FillGrey>);
        fill.SetTilesInPlace(true);
        if (!fill.Run(image.get(), nullptr, &context, nullptr, 0)) {
            std::fprintf(stderr, "%s\n", fill.GetErrorText().c_str());
            std::exit(1);
        }
    }
    return *image;
}

// cold: before each run the tile files' pages are written to disk, as they
// are once the kernel has flushed them (about 30 s after a change). Rewritten
// tiles live in unnamed side files, so the whole file system is synced. Tiles
// kept in memory are the process's own pages, which the sync leaves alone:
// the row shows that a run long after the last one costs no more.
template <LineOperation Operation> void TiledRun(benchmark::State& state, int size, bool cold = false)
{
    CTiledImage& image = Image(size);
    int context = 0;
    CTiledImageProcessor processor(&LineProc<Operation>);
    processor.SetTilesInPlace(true);
    processor.SetProcessorCount(int(state.range(0)));
    AnonymousPeak peak;
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            ::sync();
            state.ResumeTiming();
        }
        if (!processor.Run(&image, nullptr, &context, nullptr, int(state.range(0))))
            state.SkipWithError(processor.GetErrorText().c_str());
    }
    const double pixels = double(size) * size * double(state.iterations());
    state.counters["Mpixel_per_s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsRate);
    state.counters["peak_anon_MB"] = peak.Stop();
}

void BM_TiledInvert(benchmark::State& state)
{
    TiledRun<InvertPixels>(state, kSize);
}
BENCHMARK(BM_TiledInvert)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_TiledInvertCold(benchmark::State& state)
{
    TiledRun<InvertPixels>(state, kSize, true);
}
BENCHMARK(BM_TiledInvertCold)
    ->Arg(1)
    ->Arg(4)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

constexpr int kGammaSize = 6000;

void BM_TiledGamma(benchmark::State& state)
{
    TiledRun<GammaPixels>(state, kGammaSize);
}
BENCHMARK(BM_TiledGamma)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_InMemoryGamma(benchmark::State& state)
{
    const int stride = kGammaSize * 4;
    std::vector<uint8_t> pixels(size_t(stride) * kGammaSize, 0x80);
    for (auto _ : state) {
        for (int y = 0; y < kGammaSize; ++y)
            GammaPixels(pixels.data() + size_t(y) * size_t(stride), kGammaSize);
        benchmark::DoNotOptimize(pixels.data());
    }
    const double count = double(kGammaSize) * kGammaSize * double(state.iterations());
    state.counters["Mpixel_per_s"] = benchmark::Counter(count / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InMemoryGamma)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_InMemoryInvert(benchmark::State& state)
{
    const int stride = kSize * 4;
    std::vector<uint8_t> pixels(size_t(stride) * kSize, 0x80);
    for (auto _ : state) {
        for (int y = 0; y < kSize; ++y)
            InvertPixels(pixels.data() + size_t(y) * size_t(stride), kSize);
        benchmark::DoNotOptimize(pixels.data());
    }
    const double count = double(kSize) * kSize * double(state.iterations());
    state.counters["Mpixel_per_s"] = benchmark::Counter(count / 1e6, benchmark::Counter::kIsRate);
    state.counters["peak_rss_MB"] = PeakResidentMB();
}
BENCHMARK(BM_InMemoryInvert)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Reads a tile file on its own (header, index, records, bottom-up tile rows)
// and compares the second file's pixels with the first's inverted by numpy.
const char* const kCheckScript = R"(
import struct, sys
import numpy as np

def read(path):
    data = open(path, 'rb').read()
    _, _, index = struct.unpack_from('<iqq', data, 0)
    _, width, height, _, _, bpp, colours = struct.unpack_from('<7i', data, index)
    at = index + 28 + 4 * colours
    (count,) = struct.unpack_from('<i', data, at)
    kind = np.uint8 if bpp == 8 else np.uint32
    image = np.zeros((height, width), kind)
    for i in range(count):
        _, offset, size, left, top, right, bottom = struct.unpack_from('<iqi4i', data, at + 4 + 32 * i)
        stride = ((right - left) * bpp // 8 + 3) // 4 * 4
        rows = np.frombuffer(data, np.uint8, stride * (bottom - top), offset).reshape(bottom - top, stride)
        tile = rows[:, :(right - left) * bpp // 8].copy().view(kind)
        image[top:bottom, left:right] = tile[::-1]
    return image

source, result = read(sys.argv[2]), read(sys.argv[3])
if sys.argv[1] == 'invert':
    expected = np.bitwise_xor(source, np.uint32(0x00FFFFFF))
elif sys.argv[1] == 'invert8':
    expected = np.invert(source)
else:
    channels = source.view(np.uint8).reshape(source.shape + (4,)).copy()
    colour = channels[..., :3].astype(np.float64)
    channels[..., :3] = (255.0 * np.power(colour / 255.0, 0.45) + 0.5).astype(np.uint8)
    expected = channels.view(np.uint32).reshape(source.shape)
sys.exit(0 if np.array_equal(expected, result) else 1)
)";

// One in-place invert of the whole 8-bit image in memory per request; the
// pixels stay in memory between requests, as the tile files stay in the
// kernel's cache between our runs.
const char* const kNumpyScript = R"(
import sys, time
import numpy as np
size = int(sys.argv[1])
pixels = np.full((size, size), 0x80, np.uint8)
for request in sys.stdin:
    start = time.perf_counter()
    np.invert(pixels, out=pixels)
    print(time.perf_counter() - start)
)";

// The tiled operation, on an image whose edge tiles are partial, equals numpy's.
template <LineOperation Operation> bool OutputAgrees(const char* name, int bitsPerPixel = 32)
{
    const std::string folder = plat::GetTempFolder();
    CTiledImage image(folder);
    if (!image.Create(1500, 1100, bitsPerPixel))
        return false;
    for (int y = 0; y < 1100; ++y)
        for (int x = 0; x < 1500; ++x) {
            const uint32_t value = uint32_t(x * 2654435761u) ^ uint32_t(y * 40503u);
            if (bitsPerPixel == 8)
                image.SetPixel8(x, y, uint8_t(value >> 7));
            else
                image.SetPixelRGB(x, y, value ^ 0xFF000000u);
        }
    const std::string stem = folder + "tiledbench" + std::to_string(::getpid());
    const std::string before = stem + "_before.itd", after = stem + "_after.itd";
    int context = 0;
    CTiledImageProcessor processor(&LineProc<Operation>);
    processor.SetTilesInPlace(true);
    const bool ran =
        image.SaveTo(before) && processor.Run(&image, nullptr, &context, nullptr, 4) && image.SaveTo(after);
    const bool agree = ran && benchref::RunPython(kCheckScript, {name, before, after}).has_value();
    std::remove(before.c_str());
    std::remove(after.c_str());
    return agree;
}

// The goals' comparison: the 8-bit image inverted by one tiled worker, by
// numpy in memory and by four tiled workers, in turn, nine rounds; medians.
constexpr int kRounds = 9;
bool CompareGreyInvert()
{
    CTiledImage& image = Image(kSize, 8);
    auto numpy = std::make_unique<benchref::PythonSession>(kNumpyScript, std::vector<std::string>{std::to_string(kSize)});
    std::vector<double> one, four, reference, oneCpu, fourCpu, fourCores;
    auto tiled = [&](int workers, std::vector<double>& cpu) {
        int context = 0;
        CTiledImageProcessor processor(&LineProc<InvertGrey>);
        processor.SetTilesInPlace(true);
        processor.SetProcessorCount(workers);
        const double cpu0 = benchref::ProcessCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        if (!processor.Run(&image, nullptr, &context, nullptr, workers)) {
            std::fprintf(stderr, "%s\n", processor.GetErrorText().c_str());
            return -1.0;
        }
        cpu.push_back(benchref::ProcessCpuSeconds() - cpu0);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    // The same pass over one block of memory by 1 and 4 plain threads (a
    // quarter of the rows each): how far this machine, as loaded now, lets a
    // pass that only moves memory scale at all. The block asks for large
    // pages, as numpy's array and the kept tiles do.
    const size_t flatBytes = size_t(kSize) * size_t(kSize);
    void* mapped = ::mmap(nullptr, flatBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        std::fprintf(stderr, "No memory for the in-memory pass\n");
        return false;
    }
    ::madvise(mapped, flatBytes, MADV_HUGEPAGE);
    const auto unmap = [](void* p) { ::munmap(p, size_t(kSize) * size_t(kSize)); };
    std::unique_ptr<void, decltype(unmap)> flatBlock(mapped, unmap);
    std::span<uint8_t> flat(static_cast<uint8_t*>(mapped), flatBytes);
    std::fill(flat.begin(), flat.end(), uint8_t(0x80));
    std::vector<double> flatOne, flatFour;
    auto inMemory = [&](int threads) {
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> band;
        for (int k = 0; k < threads; ++k)
            band.emplace_back([&, k] {
                for (int y = kSize * k / threads; y < kSize * (k + 1) / threads; ++y)
                    InvertGrey(flat.data() + size_t(y) * size_t(kSize), kSize);
            });
        for (std::thread& t : band)
            t.join();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    for (int round = 0; round < kRounds; ++round) {
        one.push_back(tiled(1, oneCpu));
        const auto answer = numpy->Ask("invert");
        reference.push_back(answer ? std::atof(answer->c_str()) : -1.0);
        four.push_back(tiled(4, fourCpu));
        if (four.back() > 0)
            fourCores.push_back(fourCpu.back() / four.back());
        flatOne.push_back(inMemory(1));
        if (one.back() < 0 || four.back() < 0 || reference.back() <= 0) {
            std::fprintf(stderr, "A run failed (or numpy stopped answering)\n");
            return false;
        }
    }
    // The roofline is ours against plain threads only, so it is taken once numpy has gone:
    // the interpreter's idle BLAS threads spin on sched_yield (a quarter of a profile's
    // samples) and took cores from whichever side ran beside them. Its ratio is taken round
    // by round, the two sides one right after the other (in turns first), so that a load
    // that comes and goes weighs on both alike. A single pass takes 5 to 10 ms here, and
    // the machine switches between a fast and a slow mode from pass to pass: the median of
    // 15 ratios still moved by a tenth from run to run, that of 41 by a hundredth.
    numpy.reset();
    constexpr int kRooflineRounds = 41;
    std::vector<double> roofline, rooflineCpu;
    for (int round = 0; round < kRooflineRounds; ++round) {
        if (round % 2)
            flatFour.push_back(inMemory(4));
        const double tiledFour = tiled(4, rooflineCpu);
        if (round % 2 == 0)
            flatFour.push_back(inMemory(4));
        if (tiledFour < 0)
            return false;
        roofline.push_back(tiledFour / flatFour.back());
    }
    for (auto* times :
         {&one, &four, &reference, &oneCpu, &fourCpu, &fourCores, &flatOne, &flatFour, &roofline})
        std::sort(times->begin(), times->end());
    const size_t flatMiddle = flatFour.size() / 2;
    const double a = one[kRounds / 2], b = four[kRounds / 2], n = reference[kRounds / 2];
    std::printf(
        "8-bit %d x %d invert, medians of %d taken in turn: tiled 1 worker %.1f ms, 4 workers %.1f ms, "
        "numpy in memory %.1f ms\n",
        kSize, kSize, kRounds, a * 1e3, b * 1e3, n * 1e3);
    std::printf("  1 worker / numpy: %.2f (goal 1.5 or less); 1 -> 4 workers: %.2f times faster\n", a / n,
                a / b);
    // On a shared machine the workers may not get four cores: the CPU time
    // shows whether they add work of their own (shared state, contention).
    std::printf(
        "  CPU time: 1 worker %.1f ms, 4 workers %.1f ms together (%.2f times the one worker's); cores the "
        "4 workers got: %.1f; load %s\n",
        oneCpu[kRounds / 2] * 1e3, fourCpu[kRounds / 2] * 1e3, fourCpu[kRounds / 2] / oneCpu[kRounds / 2],
        fourCores[kRounds / 2], benchref::LoadAverages().c_str());
    std::printf(
        "  The same pass over one block of memory: 1 thread %.1f ms, 4 threads %.1f ms (%.2f times faster, "
        "the ceiling the 4 workers can reach on this machine now)\n",
        flatOne[kRounds / 2] * 1e3, flatFour[flatMiddle] * 1e3, flatOne[kRounds / 2] / flatFour[flatMiddle]);
    // How far 1 -> 4 can go is the machine's memory bandwidth's to say; what the tiles may
    // cost is measured against that ceiling, in the same run.
    std::printf(
        "  4 workers / 4 plain threads over one block (the roofline), median of the rounds' ratios: %.2f "
        "(goal 1.1 or less: %s)\n",
        roofline[roofline.size() / 2], roofline[roofline.size() / 2] <= 1.1 ? "met" : "NOT met");
    std::fflush(stdout);
    return true;
}

// Keeps the median time of each benchmark as it is reported.
class MedianKeeper : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians[run.run_name.function_name + "/" + run.run_name.args] =
                    run.GetAdjustedRealTime() / 1e3;
    }
    std::map<std::string, double> medians; // seconds
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (!OutputAgrees<InvertGrey>("invert8", 8) || !OutputAgrees<InvertPixels>("invert") ||
        !OutputAgrees<GammaPixels>("gamma")) {
        std::fprintf(stderr, "A tiled result differs from numpy's (or Python with numpy is missing)\n");
        return 1;
    }
    std::printf("Tiled 8-bit and 32-bit invert and gamma outputs equal numpy's on a 1500 x 1100 image.\n");
    if (!CompareGreyInvert())
        return 1;

    MedianKeeper reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    auto time = [&](const std::string& name) {
        auto found = reporter.medians.find(name);
        return found == reporter.medians.end() ? 0.0 : found->second;
    };
    const double one = time("BM_TiledInvert/1"), four = time("BM_TiledInvert/4"),
                 eight = time("BM_TiledInvert/8");
    if (one > 0 && four > 0)
        std::printf("\n32-bit tiled 1 -> 4 workers: %.2f times faster\n", one / four);
    if (four > 0 && eight > 0)
        std::printf("32-bit tiled 4 -> 8 workers: %.2f times faster (goal above 1)\n", four / eight);
    const double coldOne = time("BM_TiledInvertCold/1"), coldFour = time("BM_TiledInvertCold/4");
    if (coldOne > 0 && coldFour > 0)
        std::printf("32-bit tiled after the file reached the disk: 1 -> 4 workers %.2f times faster\n",
                    coldOne / coldFour);
    return 0;
}
