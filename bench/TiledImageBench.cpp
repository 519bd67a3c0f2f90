// A per-pixel operation (invert) over a 20000 x 20000 32-bit tiled image with
// 1, 2, 4 and 8 workers, next to a plain loop over the same pixels in memory,
// and a heavier per-pixel operation (gamma) over a smaller image.
// Peak memory is the process's resident peak after each run; the in-memory
// loop runs last because it holds the whole picture.
#include "documents/TiledImage.h"
#include "documents/TiledImageProcessor.h"
#include "platform/base/FileSystem.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sys/resource.h>
#include <vector>

namespace {

constexpr int kSize = 20000;

void InvertPixels(uint8_t* line, int width)
{
    auto* pixels = reinterpret_cast<uint32_t*>(line);
    for (int x = 0; x < width; ++x)
        pixels[x] ^= 0x00FFFFFFu;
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
        for (int y = 0; y < height && !cancel; ++y) {
            Operation(bitmap->GetLine(y), width);
            processor->ReportTileProgress(y, height, true, &cancel);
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

CTiledImage& Image(int size)
{
    static std::unique_ptr<CTiledImage> image;
    if (!image || image->GetWidth() != size) {
        image = std::make_unique<CTiledImage>(plat::GetTempFolder());
        if (!image->Create(size, size, 32)) {
            std::fprintf(stderr, "%s\n", image->GetErrorText().c_str());
            std::exit(1);
        }
        // Mid-grey pixels, as in the in-memory loops.
        int context = 0;
        CTiledImageProcessor fill(&LineProc<FillGrey>);
        if (!fill.Run(image.get(), nullptr, &context, nullptr, 0)) {
            std::fprintf(stderr, "%s\n", fill.GetErrorText().c_str());
            std::exit(1);
        }
    }
    return *image;
}

template <LineOperation Operation> void TiledRun(benchmark::State& state, int size)
{
    CTiledImage& image = Image(size);
    int context = 0;
    CTiledImageProcessor processor(&LineProc<Operation>);
    processor.SetProcessorCount(int(state.range(0)));
    for (auto _ : state) {
        if (!processor.Run(&image, nullptr, &context, nullptr, int(state.range(0))))
            state.SkipWithError(processor.GetErrorText().c_str());
    }
    const double pixels = double(size) * size * double(state.iterations());
    state.counters["Mpixel_per_s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsRate);
    state.counters["peak_rss_MB"] = PeakResidentMB();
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
    ->Iterations(2)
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
BENCHMARK(BM_InMemoryInvert)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
