// Drawing a 500 000-point coastline through a polar stereographic map of
// 2000 x 2000 pixels, onto a raster canvas and into a metafile at scale 16.
// Before the benchmarks, the raster drawing is timed beside Pillow drawing the
// same polylines (the ratio is Pillow's time over ours) and the two pictures
// are compared.
#include "NumpyReference.h"
#include "navigation/CartographicNavigation.h"
#include "overlays/Overlays.h"
#include "overlaytool/OverlayFile.h"
#include "platform/base/EmfPlayer.h"
#include "platform/base/File.h"
#include "platform/gui/RasterCanvas.h"

#include <QImage>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

constexpr int kRecords = 100;
constexpr int kPointsPerRecord = 5000;

struct Cleanup {
    std::string folder;
    ~Cleanup()
    {
        if (!folder.empty())
            std::filesystem::remove_all(folder);
    }
} g_cleanup;

// A wiggly coast of 500 000 points: each record winds once around the pole
// at its own latitude band, 0.07 degrees of longitude between points.
const std::string& OverlayFolder()
{
    static const std::string folder = [] {
        const std::string dir =
            (std::filesystem::temp_directory_path() / ("overlay-bench-" + std::to_string(::getpid())))
                .string();
        std::filesystem::create_directories(dir);
        plat::File file;
        file.Open(dir + "/coast.qlo", plat::File::modeCreate | plat::File::modeWrite);
        TOverlayRecordHeader header;
        std::vector<float> lats, lons;
        for (int r = 0; r < kRecords; ++r) {
            const double base = 30.0 + 55.0 * r / kRecords;
            for (int i = 0; i < kPointsPerRecord; ++i) {
                const double lon = -180.0 + 360.0 * i / kPointsPerRecord;
                lats.push_back(
                    static_cast<float>(base + 1.5 * std::sin(i * 0.05 + r) + 0.3 * std::sin(i * 0.9)));
                lons.push_back(static_cast<float>(lon));
            }
            WriteOverlayRecords(&file, &lats, &lons, &header);
        }
        file.Close();
        g_cleanup.folder = dir;
        return dir;
    }();
    return folder;
}

CCartographicNavigation PolarMap()
{
    CCartographicNavigation nav;
    nav.m_projectionCode = 6;
    nav.m_spheroidCode = 12;
    nav.m_originLatitude = 60;
    nav.m_centralMeridian = 0;
    nav.m_width = nav.m_height = 2000;
    nav.m_pixelSize = 7.0;
    nav.m_referenceColumn = nav.m_referenceLine = 1000;
    nav.InvalidateProjection();
    return nav;
}

COverlays CoastSet()
{
    COverlays set;
    set.m_overlayFolder = OverlayFolder();
    set.m_majorGrid = false;
    set.AddOverlay(true, "coast", plat::RGB(0, 255, 0), kLineSolid, kLineThin);
    return set;
}

void BM_DrawOnRasterCanvas(benchmark::State& state)
{
    auto nav = PolarMap();
    auto set = CoastSet();
    plat::RasterCanvas canvas(2000, 2000);
    for (auto _ : state)
        benchmark::DoNotOptimize(set.Draw(&canvas, &nav, 1));
    state.SetItemsProcessed(state.iterations() * kRecords * kPointsPerRecord);
}
BENCHMARK(BM_DrawOnRasterCanvas)->Unit(benchmark::kMillisecond);

void BM_DrawIntoMetafile(benchmark::State& state)
{
    auto nav = PolarMap();
    auto set = CoastSet();
    size_t bytes = 0;
    for (auto _ : state) {
        auto metafile = set.CreateMetafile(&nav, 16);
        bytes = metafile ? metafile->GetBits().size() : 0;
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["metafile_bytes"] = static_cast<double>(bytes);
    state.SetItemsProcessed(state.iterations() * kRecords * kPointsPerRecord);
}
BENCHMARK(BM_DrawIntoMetafile)->Unit(benchmark::kMillisecond);

// The polylines the overlay draws, in pixels, as it hands them to the canvas.
class RecordingCanvas : public plat::RasterCanvas {
public:
    using plat::RasterCanvas::RasterCanvas;
    void MoveTo(int x, int y) override
    {
        m_lines.push_back({{x, y}});
        plat::RasterCanvas::MoveTo(x, y);
    }
    void LineTo(int x, int y) override
    {
        Current().push_back({x, y});
        plat::RasterCanvas::LineTo(x, y);
    }
    void PolylineTo(const plat::DrawPoint* points, int count) override
    {
        Current().insert(Current().end(), points, points + count);
        plat::RasterCanvas::PolylineTo(points, count);
    }
    std::vector<std::vector<plat::DrawPoint>> m_lines;

private:
    std::vector<plat::DrawPoint>& Current()
    {
        if (m_lines.empty())
            m_lines.push_back({GetCurrentPosition()});
        return m_lines.back();
    }
};

// Pillow draws the same polylines, one pixel wide, into a 2000 x 2000 picture;
// it answers the best time of several and writes its picture.
const char* kPillowScript = R"(
import sys, time
from PIL import Image, ImageDraw
folder, runs = sys.argv[1], int(sys.argv[2])
lines = []
for text in open(folder + '/lines.txt'):
    v = list(map(int, text.split()))
    lines.append(list(zip(v[0::2], v[1::2])))
image = Image.new('RGB', (2000, 2000), (255, 255, 255))
draw = ImageDraw.Draw(image)
best = 1e30
for _ in range(runs):
    start = time.perf_counter()
    for line in lines:
        draw.line(line, fill=(0, 255, 0), width=1)
    best = min(best, time.perf_counter() - start)
image.save(folder + '/pillow.png')
print(best)
)";

// Pixels drawn in one picture that have no drawn pixel within one pixel in
// the other: the two line-drawing rules may place a pixel one step apart,
// never further.
int64_t StrayPixels(const QImage& a, const QImage& b)
{
    auto drawn = [](const QImage& image, int x, int y) {
        return x >= 0 && y >= 0 && x < image.width() && y < image.height() &&
               (image.pixel(x, y) & 0xFFFFFF) == 0x00FF00;
    };
    int64_t stray = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            if (!drawn(a, x, y))
                continue;
            bool near = false;
            for (int dy = -1; dy <= 1 && !near; ++dy)
                for (int dx = -1; dx <= 1 && !near; ++dx)
                    near = drawn(b, x + dx, y + dy);
            stray += near ? 0 : 1;
        }
    return stray;
}

void CompareWithPillow()
{
    auto nav = PolarMap();
    auto set = CoastSet();
    RecordingCanvas recorder(2000, 2000);
    set.Draw(&recorder, &nav, 1);
    const std::string folder = OverlayFolder();
    {
        std::ofstream out(folder + "/lines.txt");
        for (const auto& line : recorder.m_lines) {
            if (line.size() < 2)
                continue;
            for (const auto& p : line)
                out << p.x << ' ' << p.y << ' ';
            out << '\n';
        }
    }
    constexpr int kRuns = 5;
    const auto output = benchref::RunPython(kPillowScript, {folder, std::to_string(kRuns)});
    double pillowSeconds = 0;
    if (!output || std::sscanf(output->c_str(), "%lf", &pillowSeconds) != 1 || pillowSeconds <= 0) {
        std::fprintf(stderr, "Pillow could not be run: the comparison is left out.\n");
        return;
    }
    // Ours: the whole drawing, file reading and projection included.
    plat::RasterCanvas canvas(2000, 2000);
    double best = 1e30;
    for (int i = 0; i < kRuns; ++i) {
        const auto start = std::chrono::steady_clock::now();
        set.Draw(&canvas, &nav, 1);
        best =
            std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    // The drawing alone: the same polylines handed to the canvas as the
    // overlay hands them, one path for the whole overlay.
    plat::RasterCanvas lines(2000, 2000);
    lines.SelectPen(plat::Pen{plat::PS_SOLID, 0, plat::RGB(0, 255, 0), {}});
    double bestLines = 1e30;
    for (int i = 0; i < kRuns; ++i) {
        const auto start = std::chrono::steady_clock::now();
        lines.BeginPath();
        for (const auto& line : recorder.m_lines) {
            if (line.size() < 2)
                continue;
            lines.MoveTo(line[0].x, line[0].y);
            lines.PolylineTo(line.data() + 1, int(line.size() - 1));
        }
        lines.EndPath();
        lines.StrokePath();
        bestLines = std::min(bestLines,
                             std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    const QImage ours = canvas.GetImage().convertToFormat(QImage::Format_RGB32);
    const QImage theirs =
        QImage(QString::fromStdString(folder + "/pillow.png")).convertToFormat(QImage::Format_RGB32);
    const int64_t stray = StrayPixels(ours, theirs) + StrayPixels(theirs, ours);
    size_t points = 0;
    for (const auto& line : recorder.m_lines)
        points += line.size();
    std::printf("%zu polylines, %zu points; pixels more than one step apart from Pillow's: %lld\n"
                "  Pillow, drawing the polylines:          %7.1f ms\n"
                "  ours, drawing the polylines:            %7.1f ms  ratio %.2f\n"
                "  ours, reading, projecting and drawing:  %7.1f ms  ratio %.2f\n",
                recorder.m_lines.size(), points, static_cast<long long>(stray), pillowSeconds * 1e3,
                bestLines * 1e3, pillowSeconds / bestLines, best * 1e3, pillowSeconds / best);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    CompareWithPillow();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
