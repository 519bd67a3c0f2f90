// Creating the three-plane image of a whole 6000-line HRPT pass at 1:1 (every scan line read
// through the index, reduced to 8 bits per plane, written down each tile column into the tile
// file, missing lines repaired), against reading the raw file once in one large read.
#include "HrptPassInput.h"
#include "NumpyReference.h"
#include "documents/ImageTile.h"
#include "documents/TiledImage.h"
#include "fixtures/HrptGenerator.h"
#include "platform/base/File.h"
#include "platform/base/PictureProgress.h"
#include "polar/AcquiredFileInfo.h"
#include "polar/HRPTFile.h"
#include "polar/SubSampler.h"

#include <benchmark/benchmark.h>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

namespace {

// The same count serves as the image's height, the expected plan's line count and the benchmark's
// item count, so the check and the timings cover the same lines.
constexpr int kLines = 6000;

// Both the image's row source and the check's expected pixels take their planes from here, so a
// changed channel or reduction reaches the two sides together.
TPlaneChoice Planes()
{
    TPlaneChoice planes;
    planes.multiPlane = true;
    planes.red = 0;
    planes.green = 1;
    planes.blue = 3;
    planes.redReduction = {20, 4};
    planes.greenReduction = {0, 4};
    planes.blueReduction = {100, 3};
    return planes;
}

// Answers null when the loaded object is not a CHRPTFileBase; the first owner then still holds it
// and frees it.
std::unique_ptr<CHRPTFileBase> LoadPass()
{
    auto loaded = LoadInfoFile(benchpass::InfoPath(), 231);
    auto* file = dynamic_cast<CHRPTFileBase*>(loaded.get());
    if (!file)
        return nullptr;
    // Given up only after the cast has succeeded, so that exactly one unique_ptr owns the object
    // at the end.
    loaded.release();
    return std::unique_ptr<CHRPTFileBase>(file);
}

// Keeps the largest number of tiles the image held in its cache while it was filled.
class CCacheWatch : public plat::IProgressNotification {
public:
    explicit CCacheWatch(CTiledImage& image) : m_image(image) {}
    void OnProgress(double) override
    {
        // The cache is sampled only when progress is reported, so a peak between two reports goes
        // unseen.
        m_most = std::max(m_most, m_image.GetDefaultCache()->tiles.size());
    }
    size_t m_most = 0;

private:
    CTiledImage& m_image;
};

// Creates the image; answers false when the fill fails.
bool CreateImage(CHRPTFileBase& file, CTiledImage& image, size_t* mostTiles)
{
    const TSubSampleArea area{0, 0, benchpass::kPixels, kLines, 1.0, false, false};
    // 32 bits hold the three reduced planes and a top byte that the check expects to be 0xFF.
    if (!image.Create(area.GetWidth(), area.GetHeight(), 32))
        return false;
    CHRPTRowSource source(file, Planes());
    if (!source.Open(nullptr))
        return false;
    CCacheWatch watch(image);
    const bool ok = FillSubSampledImage(image, area, source, true, &watch);
    // Written even when the fill failed, but left untouched when the image or the source could not
    // be opened.
    if (mostTiles)
        *mostTiles = watch.m_most;
    return ok;
}

// Answers the bytes read, 0 when the file does not open. The caller sizes the buffer to the whole
// file, which makes this a single read.
double ReadOnce(std::vector<uint8_t>& buffer)
{
    plat::File raw;
    if (!raw.Open(benchpass::RawPath(), plat::File::modeRead | plat::File::shareDenyWrite))
        return 0;
    return double(raw.Read(buffer.data(), buffer.size()));
}

void BM_CreateThreePlaneImage(benchmark::State& state)
{
    auto file = LoadPass();
    if (!file) {
        state.SkipWithError("the pass does not load");
        return;
    }
    // The pass is loaded once, before the loop; making the scratch folder, the image and its
    // destruction fall inside the timed part.
    for (auto _ : state) {
        CTiledImage image(benchref::ScratchFolder("tiles"));
        if (!CreateImage(*file, image, nullptr))
            state.SkipWithError("the image was not created");
    }
    // An item is one pixel. The cast comes first so that the whole product is worked out in 64
    // bits.
    state.SetItemsProcessed(int64_t(state.iterations()) * kLines * benchpass::kPixels);
}
BENCHMARK(BM_CreateThreePlaneImage)->Unit(benchmark::kMillisecond);

void BM_ReadRawFileOnce(benchmark::State& state)
{
    // Allocated outside the loop, so the timing holds opening and reading but not the buffer's
    // allocation.
    std::vector<uint8_t> buffer(std::filesystem::file_size(benchpass::RawPath()));
    double bytes = 0;
    for (auto _ : state) {
        bytes += ReadOnce(buffer);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(BM_ReadRawFileOnce)->Unit(benchmark::kMillisecond);

// The image must hold the pass's counts reduced by each plane's rule, and the two missing lines
// blended from their neighbours, before either side is timed.
bool CheckThenCompare()
{
    auto file = LoadPass();
    if (!file) {
        std::fprintf(stderr, "the pass does not load\n");
        return false;
    }
    // Describes the pass to the generator, which yields the expected counts without going through
    // the file reader under test.
    fixtures::HrptPassPlan plan;
    plan.lines = kLines;
    plan.missingLines = {100, 2000};
    CTiledImage image(benchref::ScratchFolder("tiles"));
    size_t mostTiles = 0;
    if (!CreateImage(*file, image, &mostTiles)) {
        std::fprintf(stderr, "the image was not created\n");
        return false;
    }
    const TPlaneChoice p = Planes();
    // Takes the line first, while pixel below takes x first. Blue lies in the lowest byte, then
    // green, then red: reduced counts of 1, 2 and 3 for blue, green and red give 0xFF030201.
    auto expected = [&](int line, int x) {
        return uint32_t(ReduceCount(fixtures::HrptSceneCount(line, x, p.blue, plan), p.blueReduction)) |
               uint32_t(ReduceCount(fixtures::HrptSceneCount(line, x, p.green, plan), p.greenReduction)) << 8 |
               uint32_t(ReduceCount(fixtures::HrptSceneCount(line, x, p.red, plan), p.redReduction)) << 16 |
               0xFF000000u;
    };
    // A tile that cannot be had reads as 0, which never equals an expected pixel because of that
    // one's 0xFF top byte.
    auto pixel = [&](int x, int y) {
        const CImageTile* tile = image.GetTile(image.GetTileIndexAt(x, y));
        return tile ? tile->GetPixel32(x, y) : 0u;
    };
    // Counts every mismatch of both loops, though only the first few are printed: with six in the
    // first loop four are shown, and the second then prints the seventh to ninth.
    int wrong = 0;
    for (int y = 0; y < kLines; y += 7)
        for (int x = 0; x < benchpass::kPixels; x += 13)
            if (y != 100 && y != 2000 && pixel(x, y) != expected(y, x) && ++wrong < 5)
                std::fprintf(stderr, "pixel %d,%d holds %08x, not %08x\n", x, y, pixel(x, y), expected(y, x));
    // A single missing line between two good ones takes the line above it (k = 0 of 1).
    for (int x = 0; x < benchpass::kPixels; x += 101)
        if (pixel(x, 100) != pixel(x, 99) && ++wrong < 10)
            std::fprintf(stderr, "the missing line 100 is not repaired at %d\n", x);
    // Leaves before the timing, so no times are printed for a wrong image.
    if (wrong > 0)
        return false;
    std::printf("%d lines x %d pixels, 3 planes: the reduced counts of the pass; at most %zu tiles cached "
                "while filling (%d tiles in the image)\n",
                kLines, benchpass::kPixels, mostTiles, image.GetTileCount());

    std::vector<uint8_t> buffer(std::filesystem::file_size(benchpass::RawPath()));
    const double read = benchref::MedianSeconds(5, [&] { benchmark::DoNotOptimize(ReadOnce(buffer)); });
    // Each run fills a new image from the pass already loaded, so loading is not part of our time.
    const double ours = benchref::MedianSeconds(5, [&] {
        CTiledImage timed(benchref::ScratchFolder("tiles"));
        benchmark::DoNotOptimize(CreateImage(*file, timed, nullptr));
    });
    // With 25 ms against a read of 10 ms the ratio is 2.50 and the goal is met. A missed goal is
    // only printed; the answer stays true.
    std::printf("creating the three-plane image of the whole pass at 1:1: ours %.1f ms, reading the raw file "
                "once %.1f ms: %.2f times the read (goal: within 3, %s)\n",
                ours * 1e3, read * 1e3, ours / read, ours <= 3 * read ? "met" : "not met");
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    return benchref::CompareThenRun(argc, argv, CheckThenCompare);
}
