// Repainting a 2000 x 2000 image view with its overlays: the overlay metafile
// of the default overlay set (major grid and a 500 000-point coastline under
// the set's coastline name) through a polar stereographic map, the station
// with three range rings and 10 000 lightning flashes in four age classes.
// Beside it, QPainter draws the same picture, polylines and flash polygons
// straight onto an image: the limit. Before timing, the two pictures are
// compared; the ratio (ours over QPainter's) is printed at the end.
#include "controls/Symbols.h"
#include "documents/ImageDoc.h"
#include "navigation/CartographicNavigation.h"
#include "overlays/OverlayFile.h"
#include "overlays/Overlays.h"
#include "platform/base/EmfPlayer.h"
#include "platform/base/File.h"
#include "platform/gui/RasterCanvas.h"
#include "views/ImageViewOverlays.h"
#include "views/OstrelImageControl.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kSize = 2000;
constexpr int kRecords = 100;
constexpr int kPointsPerRecord = 5000;
constexpr int kFlashes = 10000;
constexpr int64_t kImageTime = 1'700'000'000;
const plat::COLORREF kFlashColours[] = {plat::RGB(255, 0, 0), plat::RGB(255, 128, 0), plat::RGB(255, 255, 0),
                                        plat::RGB(0, 255, 255)};

// One figure as the canvas received it, in device pixels.
struct Figure {
    std::vector<plat::DrawPoint> points;
    plat::COLORREF pen = 0, brush = 0;
    int penWidth = 1;
    bool closed = false;
};

// Keeps what is drawn on it as figures as well as drawing it.
class RecordingCanvas : public plat::RasterCanvas {
public:
    using plat::RasterCanvas::RasterCanvas;
    void MoveTo(int x, int y) override
    {
        Start({x, y});
        plat::RasterCanvas::MoveTo(x, y);
    }
    void LineTo(int x, int y) override
    {
        Open().points.push_back({x, y});
        plat::RasterCanvas::LineTo(x, y);
    }
    void PolylineTo(const plat::DrawPoint* p, int n) override
    {
        Open().points.insert(Open().points.end(), p, p + n);
        plat::RasterCanvas::PolylineTo(p, n);
    }
    void Polyline(const plat::DrawPoint* p, int n) override
    {
        if (n > 0) {
            Start(p[0]);
            m_figures.back().points.assign(p, p + n);
        }
        plat::RasterCanvas::Polyline(p, n);
    }
    void Polygon(const plat::DrawPoint* p, int n) override
    {
        if (n > 0) {
            Start(p[0]);
            m_figures.back().points.assign(p, p + n);
            m_figures.back().closed = true;
            m_figures.back().brush = GetBrush().colour;
        }
        plat::RasterCanvas::Polygon(p, n);
        m_open = false;
    }
    std::vector<Figure> m_figures;

private:
    void Start(plat::DrawPoint p)
    {
        Figure f;
        f.points.push_back(p);
        f.pen = GetPen().colour;
        f.penWidth = std::max(1, GetPen().width);
        m_figures.push_back(std::move(f));
        m_open = true;
    }
    Figure& Open()
    {
        if (!m_open)
            Start(GetCurrentPosition());
        return m_figures.back();
    }
    bool m_open = false;
};

struct World {
    std::string folder;
    CCartographicNavigation nav;
    std::unique_ptr<QWidget> host;
    COSTRELImageControl* control = nullptr;
    CImageDoc document;
    QImage background{kSize, kSize, QImage::Format_RGB32};
    std::vector<Figure> figures; // the grid and the coast, then the rings and flashes
    ~World()
    {
        if (control)
            control->SetDocument(nullptr);
        host.reset();
        if (!folder.empty())
            std::filesystem::remove_all(folder);
    }
};

// A wiggly coast of 500 000 points, each record once around the pole in its own band.
void WriteCoast(const std::string& path)
{
    plat::File file;
    file.Open(path, plat::File::modeCreate | plat::File::modeWrite);
    TOverlayRecordHeader header;
    std::vector<float> lats, lons;
    for (int r = 0; r < kRecords; ++r) {
        lats.clear();
        lons.clear();
        const double base = 30.0 + 55.0 * r / kRecords;
        for (int i = 0; i < kPointsPerRecord; ++i) {
            lats.push_back(static_cast<float>(base + 1.5 * std::sin(i * 0.05 + r) + 0.3 * std::sin(i * 0.9)));
            lons.push_back(static_cast<float>(-180.0 + 360.0 * i / kPointsPerRecord));
        }
        WriteOverlayRecords(&file, &lats, &lons, &header);
    }
    file.Close();
}

TOverlayDrawSettings Settings()
{
    TOverlayDrawSettings s;
    s.lightningWindowMinutes = 15;
    s.lightningColours.assign(std::begin(kFlashColours), std::end(kFlashColours));
    s.lightningMarker = kSymbolLightning;
    CFeaturePoint station;
    station.m_latitude = 56.0;
    station.m_longitude = -3.0;
    s.station.m_points = {station};
    s.station.m_markerSymbol = kSymbolNone;
    s.station.m_labelsEnabled = false;
    s.station.m_rangeRingsEnabled = true;
    for (int km : {500, 1000, 2000}) {
        CRangeRing ring;
        ring.m_radius = km;
        ring.m_colour = plat::RGB(255, 0, 255);
        s.station.m_rangeRings.push_back(ring);
    }
    return s;
}

// Made on first use; dropped before the application object goes.
std::unique_ptr<World> world;

World& TheWorld()
{
    if (world)
        return *world;
    world = std::make_unique<World>();
    World& w = *world;
    w.folder = (std::filesystem::temp_directory_path() / ("view-overlay-bench-" + std::to_string(::getpid())))
                   .string();
    std::filesystem::create_directories(w.folder);
    COverlays set;
    set.RemoveAllOverlays();
    set.LoadDefaults(false);
    set.m_overlayFolder = w.folder;
    for (size_t i = 0; i < set.GetOverlayCount(); ++i)
        if (set.GetOverlayAt(i).m_overlayName.find("coastlines") != std::string::npos)
            WriteCoast(w.folder + "/" + set.GetOverlayAt(i).m_overlayName + ".qlo");

    CCartographicNavigation& nav = w.nav;
    nav.m_projectionCode = 6;
    nav.m_spheroidCode = 12;
    nav.m_originLatitude = 60;
    nav.m_centralMeridian = 0;
    nav.m_width = nav.m_height = kSize;
    nav.m_pixelSize = 7.0;
    nav.m_referenceColumn = nav.m_referenceLine = kSize / 2;
    nav.InvalidateProjection();

    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
            w.background.setPixel(x, y, qRgb((x * 7) & 0x7F, (y * 3) & 0x7F, 40));

    w.host = std::make_unique<QWidget>();
    w.host->resize(kSize, kSize);
    w.control = new COSTRELImageControl(w.host.get());
    w.control->setGeometry(0, 0, kSize, kSize);
    w.control->Initialise(w.folder);
    w.control->CreatePicture(kSize, kSize, 32, plat::RGB(0, 0, 0), true, false, false);
    plat::RasterCanvas paint(*w.control->GetPicture());
    paint.StretchDib(plat::ImageToDib(w.background), {0, 0, kSize, kSize}, {0, 0, kSize, kSize},
                     plat::SRCCOPY);
    paint.Flush();
    w.control->SetDocument(&w.document);
    w.control->SetReady(true);
    w.control->SetShowStation(true, false);
    w.control->SetShowRangeRings(true, false);
    w.control->SetShowLightning(true, false);
    CImageOverlayState* state = w.control->GetOverlayState();
    state->SetConverters(
        [&nav](double lat, double lon, int* x, int* y) {
            int p[2];
            if (!nav.LatLonToImagePixel(lat, lon, p))
                return false;
            *x = p[0], *y = p[1];
            return true;
        },
        [&nav](int x, int y, double* lat, double* lon) { return nav.ImageToLatLon(x, y, lat, lon); });
    state->SetSettings(Settings());
    // Flashes over Europe and the North Atlantic, spread over an hour.
    CLightningFlashList flashes;
    uint32_t seed = 12345;
    auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    for (int i = 0; i < kFlashes; ++i)
        flashes.push_back({i + 1, 1, kImageTime - int64_t(next() % 3600), 0, 0,
                           40.0 + (next() % 3000) / 100.0, -30.0 + (next() % 6000) / 100.0});
    state->SetFlashes(flashes, kImageTime);

    // What both sides draw: the overlay set straight, and the control's own drawing
    // (without its metafile) as it hands it to the canvas.
    RecordingCanvas recorder(kSize, kSize);
    set.Draw(&recorder, &nav, 1);
    w.control->DrawToDC(&recorder, {0, 0, kSize, kSize}, {0, 0, kSize, kSize}, false, false, false);
    w.figures = std::move(recorder.m_figures);

    std::unique_ptr<plat::EnhMetafile> metafile = set.CreateMetafile(&nav, 16);
    if (metafile && w.control->SetMetafileOverlay(metafile.get(), true, true, false))
        metafile.release();
    return w;
}

void DrawOurs(World& w, plat::Dib& out)
{
    plat::RasterCanvas canvas(out);
    w.control->DrawToDC(&canvas, {0, 0, kSize, kSize}, {0, 0, kSize, kSize}, false, false, false);
    canvas.Flush();
}

void DrawWithQPainter(const World& w, QImage& out)
{
    QPainter p(&out);
    p.drawImage(0, 0, w.background);
    std::vector<QPoint> points;
    for (const Figure& f : w.figures) {
        points.clear();
        for (const plat::DrawPoint& q : f.points)
            points.emplace_back(q.x, q.y);
        const QColor pen(plat::GetRValue(f.pen), plat::GetGValue(f.pen), plat::GetBValue(f.pen));
        p.setPen(QPen(pen, f.penWidth));
        if (f.closed) {
            p.setBrush(QColor(plat::GetRValue(f.brush), plat::GetGValue(f.brush), plat::GetBValue(f.brush)));
            p.drawPolygon(points.data(), static_cast<int>(points.size()));
        } else {
            p.drawPolyline(points.data(), static_cast<int>(points.size()));
        }
    }
}

// Pixels of a colour in one picture with none of that colour within a pixel in the other.
int64_t Stray(const QImage& a, const QImage& b, QRgb colour, int64_t* drawn)
{
    auto is = [colour](const QImage& image, int x, int y) {
        return x >= 0 && y >= 0 && x < image.width() && y < image.height() &&
               (image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF);
    };
    int64_t stray = 0;
    *drawn = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            if (!is(a, x, y))
                continue;
            ++*drawn;
            bool near = false;
            for (int dy = -1; dy <= 1 && !near; ++dy)
                for (int dx = -1; dx <= 1 && !near; ++dx)
                    near = is(b, x + dx, y + dy);
            stray += near ? 0 : 1;
        }
    return stray;
}

double g_ours = 1e30, g_reference = 1e30;

// The best time of one drawing, kept over the benchmark's iterations.
template <typename F> void TimeOnce(double* best, F&& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    *best = std::min(*best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
}

// The same picture on both sides before anything is timed.
bool CheckAndCompare()
{
    World& w = TheWorld();
    plat::Dib ours(kSize, kSize, 32);
    DrawOurs(w, ours);
    QImage reference(kSize, kSize, QImage::Format_RGB32);
    DrawWithQPainter(w, reference);
    const QImage mine = plat::DibToImage(ours);
    bool ok = w.figures.size() > kFlashes;
    for (QRgb colour : {qRgb(0, 255, 0), qRgb(255, 0, 255)}) {
        int64_t drawnA = 0, drawnB = 0;
        const int64_t a = Stray(mine, reference, colour, &drawnA),
                      b = Stray(reference, mine, colour, &drawnB);
        std::printf("colour %06X: %lld pixels ours, %lld QPainter; %lld and %lld further than a pixel\n",
                    colour & 0xFFFFFF, (long long)drawnA, (long long)drawnB, (long long)a, (long long)b);
        // The metafile keeps sixteenths of a pixel, the straight drawing whole pixels: a line
        // may step differently, but only a small share lies further than a pixel apart.
        ok = ok && drawnA > 0 && a * 50 <= drawnA && b * 50 <= drawnB;
    }
    if (!ok) {
        std::fprintf(stderr, "the two pictures differ; no timing\n");
        return false;
    }
    return true;
}

void BM_ViewWithOverlays(benchmark::State& state)
{
    World& w = TheWorld();
    plat::Dib out(kSize, kSize, 32);
    for (auto _ : state)
        TimeOnce(&g_ours, [&] { DrawOurs(w, out); });
}
BENCHMARK(BM_ViewWithOverlays)->Unit(benchmark::kMillisecond);

void BM_QPainterSamePolylines(benchmark::State& state)
{
    World& w = TheWorld();
    QImage out(kSize, kSize, QImage::Format_RGB32);
    for (auto _ : state)
        TimeOnce(&g_reference, [&] { DrawWithQPainter(w, out); });
}
BENCHMARK(BM_QPainterSamePolylines)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication qapp(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (!CheckAndCompare())
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\nview with overlays %.1f ms, QPainter %.1f ms: ratio %.2f (limit 2)\n", g_ours * 1e3,
                g_reference * 1e3, g_ours / g_reference);
    benchmark::Shutdown();
    world.reset();
    return g_ours <= 2.0 * g_reference ? 0 : 2;
}
