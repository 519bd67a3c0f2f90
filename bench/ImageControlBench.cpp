// Repainting a 1600 x 1000 image control over a 20000 x 20000 32-bit tiled
// image at magnifications 1, 1/4 and 4, next to QPainter drawing the same
// viewport from an image held in memory (the limit). Warm: the tiles are
// cached. Cold: the tile cache is emptied and the tile file's pages are
// dropped before each paint (the system keeps pages that the tile store has
// mapped), next to reading those tiles' bytes from the file after the same
// drop, which mostly finds them in the page cache, and next to reading them
// straight from the disk. Ratios are printed at the end; resident memory
// counts mapped file pages.
#include "documents/ImageTile.h"
#include "documents/TileGrid.h"
#include "documents/TiledImage.h"
#include "platform/base/FileSystem.h"
#include "views/ImageControl.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kSize = 20000;
constexpr int kViewW = 1600, kViewH = 1000;
constexpr int kCentre = 10000;

struct Magnification {
    const char* name;
    double m;
};
const Magnification kMagnifications[] = {{"1", 1.0}, {"1/4", 0.25}, {"4", 4.0}};

uint32_t PatternPixel(int x, int y)
{
    return 0xFF000000u | uint32_t((x * 7) & 0xFF) | (uint32_t((y * 3) & 0xFF) << 8) | (uint32_t((x ^ y) & 0xFF) << 16);
}

// The image rectangle that a view centred on the middle shows.
QRect SourceRect(double m)
{
    const int w = int(kViewW / m), h = int(kViewH / m);
    return QRect(kCentre - w / 2, kCentre - h / 2, w, h);
}

struct World {
    std::unique_ptr<CTiledImage> image;
    std::unique_ptr<CImageControl> control;
    QImage target{kViewW, kViewH, QImage::Format_RGB32};
};

World& TheWorld()
{
    static World world;
    if (world.image)
        return world;
    world.image = std::make_unique<CTiledImage>(plat::GetTempFolder());
    CTiledImage& image = *world.image;
    if (!image.Create(kSize, kSize, 32)) {
        std::fprintf(stderr, "%s\n", image.GetErrorText().c_str());
        std::exit(1);
    }
    // Real pixels in every tile the views show (the rest of the file stays empty).
    const QRect widest = SourceRect(0.25);
    for (int y = widest.top() - widest.top() % 512; y <= widest.bottom(); y += 512)
        for (int x = widest.left() - widest.left() % 512; x <= widest.right(); x += 512) {
            CImageTile* tile = image.GetTile(image.GetTileIndexAt(x, y), true, nullptr);
            if (!tile)
                continue;
            const plat::DibRect r = tile->GetRect();
            for (int ty = r.top; ty < r.bottom; ++ty)
                for (int tx = r.left; tx < r.right; ++tx)
                    tile->SetPixel32(tx, ty, PatternPixel(tx, ty));
            image.WriteTile(*tile);
        }
    image.FlushTileCache(false, false);
    // Rewritten tiles of a scratch image live in side files the cold runs
    // cannot drop; a loaded copy holds every tile in its own file.
    const std::string saved = plat::GetTempFolder() + "controlbench" + std::to_string(::getpid()) + ".itd";
    const bool reloaded = image.SaveTo(saved) && image.LoadFromFile(saved);
    std::remove(saved.c_str());
    if (!reloaded) {
        std::fprintf(stderr, "%s\n", image.GetErrorText().c_str());
        std::exit(1);
    }
    world.control = std::make_unique<CImageControl>();
    world.control->resize(kViewW, kViewH);
    world.control->Initialise(plat::GetTempFolder());
    world.control->SetTiledImage(&image, false, true, false, false);
    return world;
}

void ShowAt(World& w, double m)
{
    w.control->SetMagnification(m, true, false, false);
    const QRect s = SourceRect(m);
    w.control->ScrollTo(int(s.left() * m), int(s.top() * m), true, false, true);
}

void DropFilePages(CTiledImage& image)
{
    image.FlushTileCache(false, false);
    const int fd = ::open(image.GetTemporaryFilePath().c_str(), O_RDONLY);
    if (fd >= 0) {
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

double PeakResidentMB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

void ControlPaint(benchmark::State& state, double m, bool cold)
{
    World& w = TheWorld();
    ShowAt(w, m);
    w.control->render(&w.target); // the first paint fills the cache
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            DropFilePages(*w.image);
            state.ResumeTiming();
        }
        w.control->render(&w.target);
        benchmark::DoNotOptimize(w.target.constBits());
    }
    state.counters["peak_rss_MB"] = PeakResidentMB();
}

void QImageReference(benchmark::State& state, double m)
{
    World& w = TheWorld();
    const QRect s = SourceRect(m);
    QImage source(s.width(), s.height(), QImage::Format_RGB32);
    for (int y = 0; y < s.height(); ++y) {
        auto* line = reinterpret_cast<uint32_t*>(source.scanLine(y));
        for (int x = 0; x < s.width(); ++x)
            line[x] = PatternPixel(s.left() + x, s.top() + y);
    }
    for (auto _ : state) {
        QPainter p(&w.target);
        p.drawImage(QRect(0, 0, kViewW, kViewH), source, QRect(0, 0, s.width(), s.height()));
        p.end();
        benchmark::DoNotOptimize(w.target.constBits());
    }
}

// Reading the bytes of the tiles under the view from a file whose pages were dropped.
void TileBytesFromDisk(benchmark::State& state, double m)
{
    World& w = TheWorld();
    CTiledImage& image = *w.image;
    const QRect s = SourceRect(m);
    std::vector<const CImageData*> records;
    for (int y = s.top() - s.top() % 512; y <= s.bottom(); y += 512)
        for (int x = s.left() - s.left() % 512; x <= s.right(); x += 512)
            records.push_back(image.GetTileFile().GetGrid().GetRecordPtr(image.GetTileIndexAt(x, y)));
    std::vector<uint8_t> buffer(size_t(512) * 512 * 4);
    for (auto _ : state) {
        state.PauseTiming();
        DropFilePages(image);
        state.ResumeTiming();
        const int fd = ::open(image.GetTemporaryFilePath().c_str(), O_RDONLY);
        for (const CImageData* r : records)
            if (r && ::pread(fd, buffer.data(), size_t(r->size), r->offset) < 0)
                state.SkipWithError("read failed");
        ::close(fd);
        benchmark::DoNotOptimize(buffer.data());
    }
}

// Before anything is timed, the control's paint must show the image pixels
// under the view: exactly one pixel per magnified pixel at 1 and 4, and one
// pixel of each 4 x 4 block at 1/4.
bool PaintShowsTheImage(double m)
{
    World& w = TheWorld();
    ShowAt(w, m);
    w.target.fill(0);
    w.control->render(&w.target);
    const QRect s = SourceRect(m);
    const int block = m < 1 ? int(1 / m) : 1;
    for (int y = 0; y < kViewH; y += 7)
        for (int x = 0; x < kViewW; x += 5) {
            const uint32_t shown = w.target.pixel(x, y) & 0xFFFFFF;
            const int ix = s.left() + int(x / m), iy = s.top() + int(y / m);
            bool found = false;
            for (int dy = 0; dy < block && !found; ++dy)
                for (int dx = 0; dx < block && !found; ++dx)
                    found = (PatternPixel(ix + dx, iy + dy) & 0xFFFFFF) == shown;
            if (!found) {
                std::fprintf(stderr, "magnification %g: view pixel (%d, %d) shows %06x, not image pixel (%d, %d)\n", m,
                             x, y, shown, ix, iy);
                return false;
            }
        }
    return true;
}

// The same tiles read past the page cache (O_DIRECT), as a first paint after
// a start of the machine would find them; the spans are widened to whole
// 4096-byte blocks, as direct reads need.
void TileBytesDirect(benchmark::State& state, double m)
{
    World& w = TheWorld();
    CTiledImage& image = *w.image;
    const QRect s = SourceRect(m);
    std::vector<std::pair<int64_t, size_t>> spans;
    for (int y = s.top() - s.top() % 512; y <= s.bottom(); y += 512)
        for (int x = s.left() - s.left() % 512; x <= s.right(); x += 512)
            if (const CImageData* r = image.GetTileFile().GetGrid().GetRecordPtr(image.GetTileIndexAt(x, y))) {
                const int64_t begin = r->offset & ~int64_t(4095);
                const int64_t end = (r->offset + r->size + 4095) & ~int64_t(4095);
                spans.emplace_back(begin, size_t(end - begin));
            }
    size_t largest = 0;
    for (const auto& span : spans)
        largest = std::max(largest, span.second);
    void* buffer = nullptr;
    if (posix_memalign(&buffer, 4096, largest) != 0) {
        state.SkipWithError("no buffer");
        return;
    }
    image.FlushTileCache(false, false);
    const int fd = ::open(image.GetTemporaryFilePath().c_str(), O_RDONLY | O_DIRECT);
    if (fd < 0) {
        std::free(buffer);
        state.SkipWithError("the file system refuses direct reads");
        return;
    }
    ::fdatasync(fd);
    for (auto _ : state) {
        for (const auto& [offset, size] : spans)
            if (::pread(fd, buffer, size, offset) != ssize_t(size))
                state.SkipWithError("read failed");
        benchmark::DoNotOptimize(buffer);
    }
    ::close(fd);
    std::free(buffer);
}

class Collector : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times; // real time per iteration, ms
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            if (!r.error_occurred)
                times[r.run_name.function_name] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    for (const Magnification& mg : kMagnifications)
        if (!PaintShowsTheImage(mg.m))
            return 1;
    for (const Magnification& mg : kMagnifications) {
        const double m = mg.m;
        const std::string n = mg.name;
        benchmark::RegisterBenchmark(("Warm/control/" + n).c_str(), [m](benchmark::State& s) { ControlPaint(s, m, false); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("Warm/qimage/" + n).c_str(), [m](benchmark::State& s) { QImageReference(s, m); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("Cold/control/" + n).c_str(), [m](benchmark::State& s) { ControlPaint(s, m, true); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(10);
        benchmark::RegisterBenchmark(("Cold/tilebytes/" + n).c_str(), [m](benchmark::State& s) { TileBytesFromDisk(s, m); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(10);
        benchmark::RegisterBenchmark(("Cold/directbytes/" + n).c_str(), [m](benchmark::State& s) { TileBytesDirect(s, m); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(10);
    }
    Collector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nRatios (control / limit; within 3 is the goal):\n");
    for (const Magnification& mg : kMagnifications) {
        const std::string n = mg.name;
        auto ratio = [&](const std::string& a, const std::string& b) {
            const auto x = reporter.times.find(a), y = reporter.times.find(b);
            return x != reporter.times.end() && y != reporter.times.end() && y->second > 0 ? x->second / y->second
                                                                                           : 0.0;
        };
        std::printf("  magnification %-3s  warm %.2f   cold %.2f (page cache)  %.2f (direct from disk)\n", n.c_str(),
                    ratio("Warm/control/" + n, "Warm/qimage/" + n), ratio("Cold/control/" + n, "Cold/tilebytes/" + n),
                    ratio("Cold/control/" + n, "Cold/directbytes/" + n));
    }
    std::printf("  peak resident memory %.0f MB (the image is %.0f MB)\n", PeakResidentMB(),
                double(kSize) * kSize * 4 / 1048576.0);
    benchmark::Shutdown();
    return 0;
}
