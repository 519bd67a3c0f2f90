// Drawing a 500 000-point coastline through a polar stereographic map of
// 2000 x 2000 pixels, onto a raster canvas and into a metafile at scale 16.
// Before the benchmarks the drawing is checked (against the painter's own
// stroking and against Pillow's picture; the benchmark refuses to time a
// drawing that differs) and timed beside Pillow drawing the same polylines;
// the whole drawing, file reading and projection included, beside pyproj
// projecting the points and Pillow drawing the polylines.
#include "NumpyReference.h"
#include "navigation/CartographicNavigation.h"
#include "overlays/OverlayFile.h"
#include "overlays/Overlays.h"
#include "platform/base/EmfPlayer.h"
#include "platform/base/File.h"
#include "platform/gui/RasterCanvas.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <benchmark/benchmark.h>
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
        std::vector<float> lats, lons, allLats, allLons;
        for (int r = 0; r < kRecords; ++r) {
            const double base = 30.0 + 55.0 * r / kRecords;
            for (int i = 0; i < kPointsPerRecord; ++i) {
                const double lon = -180.0 + 360.0 * i / kPointsPerRecord;
                lats.push_back(
                    static_cast<float>(base + 1.5 * std::sin(i * 0.05 + r) + 0.3 * std::sin(i * 0.9)));
                lons.push_back(static_cast<float>(lon));
            }
            allLats.insert(allLats.end(), lats.begin(), lats.end());
            allLons.insert(allLons.end(), lons.begin(), lons.end());
            WriteOverlayRecords(&file, &lats, &lons, &header);
        }
        file.Close();
        // The same points for the peer: all latitudes, then all longitudes.
        std::ofstream points(dir + "/points.f32", std::ios::binary);
        points.write(reinterpret_cast<const char*>(allLats.data()),
                     std::streamsize(allLats.size() * sizeof(float)));
        points.write(reinterpret_cast<const char*>(allLons.data()),
                     std::streamsize(allLons.size() * sizeof(float)));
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
// it answers the median time of several and writes its picture. Then the peer
// of the whole drawing: pyproj projects the coast's 500 000 points onto the same
// map (numpy arrays in, the map's pixels out) and Pillow draws the polylines;
// the median of the sum.
const char* kPillowScript = R"(
import sys, time
import numpy as np
from PIL import Image, ImageDraw
from pyproj import Transformer
folder, runs = sys.argv[1], int(sys.argv[2])
lines = []
for text in open(folder + '/lines.txt'):
    v = list(map(int, text.split()))
    lines.append(list(zip(v[0::2], v[1::2])))
image = Image.new('RGB', (2000, 2000), (255, 255, 255))
draw = ImageDraw.Draw(image)
times = []
for _ in range(runs):
    start = time.perf_counter()
    for line in lines:
        draw.line(line, fill=(0, 255, 0), width=1)
    times.append(time.perf_counter() - start)
image.save(folder + '/pillow.png')
points = np.fromfile(folder + '/points.f32', dtype=np.float32).reshape(2, -1).astype(np.float64)
to_map = Transformer.from_crs('EPSG:4326', '+proj=stere +lat_0=90 +lat_ts=60 +lon_0=0 +datum=WGS84',
                              always_xy=True)
projecting = []
for _ in range(runs):
    start = time.perf_counter()
    x, y = to_map.transform(points[1], points[0])
    columns = np.floor(x / 7000.0 + 1000.5).astype(np.int32)
    rows = np.floor(-y / 7000.0 + 1000.5).astype(np.int32)
    projecting.append(time.perf_counter() - start)
print(sorted(times)[len(times) // 2], sorted(projecting)[len(projecting) // 2])
)";

bool Drawn(const QImage& image, int x, int y)
{
    return x >= 0 && y >= 0 && x < image.width() && y < image.height() &&
           (image.pixel(x, y) & 0xFFFFFF) == 0x00FF00;
}

// Pixels drawn in one picture that have no drawn pixel within one pixel in
// the other: the two line-drawing rules may place a pixel one step apart,
// never further.
std::vector<QPoint> StrayPixels(const QImage& a, const QImage& b)
{
    std::vector<QPoint> stray;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            if (!Drawn(a, x, y))
                continue;
            bool near = false;
            for (int dy = -1; dy <= 1 && !near; ++dy)
                for (int dx = -1; dx <= 1 && !near; ++dx)
                    near = Drawn(b, x + dx, y + dy);
            if (!near)
                stray.push_back({x, y});
        }
    return stray;
}

int64_t DifferingPixels(const QImage& a, const QImage& b)
{
    int64_t differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            differing += a.pixel(x, y) != b.pixel(x, y);
    return differing;
}

// Pixels of the coast's colour in one picture and not in the other (the
// overlay also marks two corners in black for metafiles).
int64_t DifferingCoastPixels(const QImage& a, const QImage& b)
{
    int64_t differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            differing += Drawn(a, x, y) != Drawn(b, x, y);
    return differing;
}

using Lines = std::vector<std::vector<plat::DrawPoint>>;

// The polylines as one path on a canvas, as the overlay hands them over.
void StrokeOnCanvas(plat::RasterCanvas& canvas, const Lines& lines)
{
    canvas.BeginPath();
    for (const auto& line : lines) {
        if (line.size() < 2)
            continue;
        canvas.MoveTo(line[0].x, line[0].y);
        canvas.PolylineTo(line.data() + 1, int(line.size() - 1));
    }
    canvas.EndPath();
    canvas.StrokePath();
}

// Checks the drawing first, then times it beside Pillow. Our pixels must be
// exactly those the painter's general path stroking gives (the drawing the
// program always made), the whole overlay must draw just those polylines,
// and Pillow's picture must agree within a pixel except where a polyline
// ends: Pillow draws the end point, the flat-capped pen stops short of it.
bool CompareWithPillow()
{
    auto nav = PolarMap();
    auto set = CoastSet();
    RecordingCanvas recorder(2000, 2000);
    set.Draw(&recorder, &nav, 1);
    const Lines& lines = recorder.m_lines;
    const std::string folder = OverlayFolder();
    {
        std::ofstream out(folder + "/lines.txt");
        for (const auto& line : lines) {
            if (line.size() < 2)
                continue;
            for (const auto& p : line)
                out << p.x << ' ' << p.y << ' ';
            out << '\n';
        }
    }
    const plat::Pen pen{plat::PS_SOLID, 0, plat::RGB(0, 255, 0), {}};
    plat::RasterCanvas ours(2000, 2000);
    ours.SelectPen(pen);
    StrokeOnCanvas(ours, lines);
    const QImage oursImage = ours.GetImage().convertToFormat(QImage::Format_RGB32);

    QImage painted(2000, 2000, QImage::Format_RGB32);
    painted.fill(Qt::white);
    {
        QPainterPath path;
        for (const auto& line : lines) {
            if (line.size() < 2)
                continue;
            path.moveTo(line[0].x, line[0].y);
            for (size_t i = 1; i < line.size(); ++i)
                path.lineTo(line[i].x, line[i].y);
        }
        QPainter painter(&painted);
        QPen qpen(QColor(0, 255, 0));
        qpen.setWidth(0);
        qpen.setCosmetic(true);
        qpen.setCapStyle(Qt::FlatCap);
        painter.strokePath(path, qpen);
    }
    const int64_t fromPainter = DifferingPixels(oursImage, painted);

    plat::RasterCanvas whole(2000, 2000);
    set.Draw(&whole, &nav, 1);
    const int64_t fromOverlay = DifferingCoastPixels(whole.GetImage().convertToFormat(QImage::Format_RGB32), oursImage);

    constexpr int kRuns = 5;
    const auto output = benchref::RunPython(kPillowScript, {folder, std::to_string(kRuns)});
    double pillowSeconds = 0, pyprojSeconds = 0;
    if (!output || std::sscanf(output->c_str(), "%lf %lf", &pillowSeconds, &pyprojSeconds) != 2 ||
        pillowSeconds <= 0 || pyprojSeconds <= 0) {
        std::fprintf(stderr, "Pillow could not be run: nothing to compare with.\n");
        return false;
    }
    const QImage theirs =
        QImage(QString::fromStdString(folder + "/pillow.png")).convertToFormat(QImage::Format_RGB32);
    std::vector<QPoint> stray = StrayPixels(oursImage, theirs);
    const std::vector<QPoint> strayTheirs = StrayPixels(theirs, oursImage);
    stray.insert(stray.end(), strayTheirs.begin(), strayTheirs.end());
    int64_t unexplained = 0;
    for (const QPoint& p : stray) {
        bool atEnd = false;
        for (const auto& line : lines)
            for (const auto& end : {line.front(), line.back()})
                atEnd = atEnd || (std::abs(end.x - p.x()) <= 1 && std::abs(end.y - p.y()) <= 1);
        unexplained += atEnd ? 0 : 1;
    }
    size_t points = 0;
    for (const auto& line : lines)
        points += line.size();
    std::printf("%zu polylines, %zu points\n"
                "  pixels differing from the painter's stroke: %lld; overlay drawing vs its polylines: %lld\n"
                "  pixels more than one step from Pillow's: %zu, %lld of them not at a polyline's end\n",
                lines.size(), points, static_cast<long long>(fromPainter), static_cast<long long>(fromOverlay),
                stray.size(), static_cast<long long>(unexplained));
    if (fromPainter != 0 || fromOverlay != 0 || unexplained != 0) {
        std::fprintf(stderr, "The drawings differ: no timing.\n");
        return false;
    }

    // Ours: the whole drawing, file reading and projection included, and
    // the drawing alone, on one canvas kept for every run.
    plat::RasterCanvas canvas(2000, 2000);
    const double full = benchref::MedianSeconds(kRuns, [&] { set.Draw(&canvas, &nav, 1); });
    plat::RasterCanvas linesCanvas(2000, 2000);
    linesCanvas.SelectPen(pen);
    const double drawing = benchref::MedianSeconds(kRuns, [&] { StrokeOnCanvas(linesCanvas, lines); });
    benchref::PrintRatio("drawing the polylines", drawing, "Pillow's ImageDraw.line", pillowSeconds);
    benchref::PrintRatio("reading the overlay file, projecting and drawing", full,
                         "pyproj projecting and Pillow drawing", pyprojSeconds + pillowSeconds);
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    return benchref::CompareThenRun(argc, argv, &CompareWithPillow);
}
