// What one cursor move costs over an open 20000 x 20000 map-projected image:
// the data pixel and the full pixel information (position, sun angles, raw
// count, calibrated value, radiance, lightning and product) at 100 000
// positions of a cursor trail (strokes of moves a few pixels apart, as the
// mouse reports them), next to the bare navigation call for the same
// positions. The same 100 000 positions scattered over the whole image show
// the worst case, where each move lands on a tile not read before. The
// information is checked against the navigation and the calibration before
// either side is timed.
#include "NumpyReference.h"
#include "calibration/LinearCalibration.h"
#include "core/DateTime.h"
#include "documents/ImageDoc.h"
#include "documents/ImageTile.h"
#include "documents/TiledImage.h"
#include "navigation/CartographicNavigation.h"
#include "navigation/SunPosition.h"
#include "platform/gui/DocView.h"
#include "processing/PixelInfo.h"
#include "shell/OstrelApp.h"
#include "views/ImageView.h"

#include <QApplication>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <sys/resource.h>
#include <vector>

namespace {

constexpr int kSize = 20000;
constexpr int kPositions = 100000;

struct Position {
    int x, y;
};

struct World {
    std::unique_ptr<COstrelApp> app;
    std::unique_ptr<plat::MDIFrame> frame;
    std::unique_ptr<plat::DocManager> manager;
    CImageDoc* doc = nullptr;
    CImageView* view = nullptr;
    std::vector<Position> trail, scattered;
};

// The data image once per machine: every tile holds (x + 3y) & 255.
bool WriteDataImage(const std::string& path)
{
    if (std::filesystem::exists(path)) {
        CTiledImage old;
        if (old.LoadFromFile(path) && old.GetWidth() == kSize && old.GetHeight() == kSize)
            return true;
    }
    CTiledImage image(std::filesystem::path(path).parent_path().string());
    if (!image.Create(kSize, kSize, 8)) {
        std::fprintf(stderr, "%s\n", image.GetErrorText().c_str());
        return false;
    }
    image.SetGreyColourTable();
    for (int i = 0; i < image.GetTileCount(); ++i) {
        CImageTile* tile = image.GetTile(i, true, nullptr);
        if (!tile)
            return false;
        const plat::DibRect r = tile->GetRect();
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                tile->SetPixel8(x, y, uint8_t(x + 3 * y));
        image.WriteTile(*tile);
        image.FlushTileCache(false, false);
    }
    return image.SaveTo(path);
}

// A polar stereographic image of 1 km pixels with a thermal plane calibrated linearly.
std::string WriteDocument(const std::string& folder)
{
    if (!WriteDataImage(folder + "/big.itd"))
        return {};
    CImageDefinition d;
    d.Satellite = 11;
    d.DataFormat = 5;
    d.ImageType = 1;
    d.DataImageFile = "big.itd";
    d.AcquisitionTime = MakeUTCTime(2024, 4, 10, 10, 15, 0).GetTime();
    auto nav = std::make_unique<CCartographicNavigation>();
    nav->m_projectionCode = 6;
    nav->m_originLatitude = 90;
    nav->m_centralMeridian = 0;
    nav->m_width = kSize;
    nav->m_height = kSize;
    nav->m_pixelSize = 1.0;
    nav->m_referenceColumn = kSize / 2;
    nav->m_referenceLine = kSize / 2;
    d.Navigation = std::move(nav);
    TPlaneCharacteristics plane;
    plane.Plane = 0;
    plane.Channel = 4;
    plane.BandType = 2;
    plane.CalibrationType = 2;
    d.Characteristics.SetPlane(0, &plane);
    auto c = std::make_unique<CLinearCalibration>();
    c->SetPlaneKind(kPlaneInfrared);
    c->SetCoefficients(0, 928.9, 0.5, 0.998, 0.4, 120.0);
    c->SetPixelMapping(0, 4, 10, true);
    d.Calibrations.SetAt(0, std::move(c));
    const std::string path = folder + "/big.qim";
    return d.WriteToFile(path, true) ? path : std::string();
}

World& TheWorld()
{
    static World world;
    if (world.view)
        return world;
    const std::string folder = benchref::ScratchFolder("pixelinfo");
    setenv("HOME", (folder + "/home").c_str(), 1);
    const std::string path = WriteDocument(folder);
    if (path.empty()) {
        std::fprintf(stderr, "the 20000 x 20000 document could not be written in %s\n", folder.c_str());
        std::exit(1);
    }
    world.app = std::make_unique<COstrelApp>();
    world.frame = std::make_unique<plat::MDIFrame>();
    world.frame->resize(900, 700);
    world.frame->show();
    world.manager = std::make_unique<plat::DocManager>(world.frame.get());
    world.manager->AddDocTemplate(std::make_unique<plat::DocTemplate>(
        "Image", ".qim", [] { return std::make_unique<CImageDoc>(); }, [] { return new CImageView; }));
    world.doc = dynamic_cast<CImageDoc*>(world.manager->OpenDocumentFile(path));
    world.view = world.doc ? CImageView::FindImageView(world.doc) : nullptr;
    if (!world.view) {
        std::fprintf(stderr, "%s did not open\n", path.c_str());
        std::exit(1);
    }
    std::mt19937 random(19);
    std::uniform_int_distribution<int> coordinate(0, kSize - 1), step(-8, 8), strokeLength(50, 400);
    world.scattered.resize(kPositions);
    for (Position& p : world.scattered)
        p = {coordinate(random), coordinate(random)};
    // Strokes from a random point, each move a few pixels on in a steady direction.
    while (world.trail.size() < size_t(kPositions)) {
        Position p{coordinate(random), coordinate(random)};
        const int dx = step(random), dy = step(random);
        for (int n = strokeLength(random); n > 0 && world.trail.size() < size_t(kPositions); --n) {
            p.x = std::clamp(p.x + dx + step(random) / 4, 0, kSize - 1);
            p.y = std::clamp(p.y + dy + step(random) / 4, 0, kSize - 1);
            world.trail.push_back(p);
        }
    }
    return world;
}

// What the view does for one cursor move; answers a sum so that nothing is left out.
double PixelInformation(const std::vector<Position>& positions)
{
    World& w = TheWorld();
    double sum = 0;
    TPixelInfo info;
    for (const Position& p : positions) {
        const uint32_t pixel = w.view->GetDataPixel(p.x, p.y);
        w.view->GetPixelInfo(p.x, p.y, pixel, &info, true, true, true, true, true, true, true, 1, 0);
        sum += info.Latitude + info.Calibrated[0];
    }
    return sum;
}

// The data pixel alone, the part of a move that reads the image file's view.
double DataPixels(const std::vector<Position>& positions)
{
    World& w = TheWorld();
    double sum = 0;
    for (const Position& p : positions)
        sum += w.view->GetDataPixel(p.x, p.y);
    return sum;
}

// The sun angles alone, at positions located beforehand.
double SunAngles(const std::vector<std::pair<double, double>>& positions)
{
    const CTime when(TheWorld().doc->Definition.AcquisitionTime);
    const int day = GetDayOfYear(when, false), minute = GetMinutesOfDay(when, false);
    double sum = 0;
    for (const auto& [lat, lon] : positions) {
        double zenith = 0, azimuth = 0;
        ComputeSolarZenithAzimuth(lat, lon, day, minute, &zenith, &azimuth);
        sum += zenith + azimuth;
    }
    return sum;
}

double BareNavigation(const std::vector<Position>& positions)
{
    World& w = TheWorld();
    CNavigation* nav = w.doc->Definition.Navigation.get();
    double sum = 0;
    for (const Position& p : positions) {
        double lat = 0, lon = 0;
        nav->ImageToLatLon(p.x, p.y, &lat, &lon);
        sum += lat;
    }
    return sum;
}

bool Compare()
{
    World& w = TheWorld();
    CImageDefinition& d = w.doc->Definition;
    const CTime when(d.AcquisitionTime);
    int checked = 0;
    for (size_t i = 0; i < w.scattered.size(); i += 97) {
        const Position p = w.scattered[i];
        const uint32_t pixel = w.view->GetDataPixel(p.x, p.y);
        if ((pixel & 0xFF) != uint32_t(uint8_t(p.x + 3 * p.y))) {
            std::fprintf(stderr, "pixel %d,%d reads %u\n", p.x, p.y, pixel & 0xFF);
            return false;
        }
        TPixelInfo info;
        double lat = 0, lon = 0, zenith = 0, azimuth = 0, value = 0;
        int raw = 0;
        const bool located = d.Navigation->ImageToLatLon(p.x, p.y, &lat, &lon);
        if (!w.view->GetPixelInfo(p.x, p.y, pixel, &info, true, true, true, true, true, true, true, 1, 0) ||
            !located || !info.PositionValid || std::fabs(info.Latitude - lat) > 1e-9 ||
            std::fabs(std::remainder(info.Longitude - lon, 360.0)) > 1e-9) {
            std::fprintf(stderr, "position of %d,%d: %.6f,%.6f against %.6f,%.6f\n", p.x, p.y, info.Latitude,
                         info.Longitude, lat, lon);
            return false;
        }
        ComputeSolarZenithAzimuth(lat, info.Longitude, GetDayOfYear(when, false),
                                  GetMinutesOfDay(when, false), &zenith, &azimuth);
        const bool calibrated = d.Calibrations.PixelToRaw(0, int(pixel & 0xFF), &raw) &&
                                d.Calibrations.RawToValue(0, raw, &value, 0);
        if (!info.SunValid || info.SunZenith != zenith || info.SunAzimuth != azimuth || !calibrated ||
            !info.CalibratedValid[0] || info.Calibrated[0] != value) {
            std::fprintf(stderr, "sun or calibration of %d,%d differ\n", p.x, p.y);
            return false;
        }
        ++checked;
    }
    std::printf("%d x %d image; %d of %d positions checked against the navigation, sun and calibration\n",
                kSize, kSize, checked, kPositions);
    // Both sides in turn, five runs each, medians; the tiles the positions
    // fall on are read once before timing.
    auto timeBoth = [](const std::vector<Position>& positions, double* ours, double* bare) {
        PixelInformation(positions);
        BareNavigation(positions);
        double seconds = 0;
        benchref::AlternatedMedians(
            5, [&] { benchmark::DoNotOptimize(PixelInformation(positions)); },
            [&] {
                seconds =
                    benchref::MedianSeconds(1, [&] { benchmark::DoNotOptimize(BareNavigation(positions)); });
                return seconds;
            },
            ours, bare);
    };
    double ours = 0, bare = 0, worst = 0, worstBare = 0;
    timeBoth(w.trail, &ours, &bare);
    // Where a move's time goes beyond the navigation call: the data pixel's read from the file's view
    // (a memory access to a page not touched lately on most moves) and the rest.
    const double pixels = benchref::MedianSeconds(5, [&] { benchmark::DoNotOptimize(DataPixels(w.trail)); });
    std::vector<std::pair<double, double>> located;
    for (const Position& p : w.trail) {
        double lat = 0, lon = 0;
        if (d.Navigation->ImageToLatLon(p.x, p.y, &lat, &lon))
            located.emplace_back(lat, lon);
    }
    const double sun = benchref::MedianSeconds(5, [&] { benchmark::DoNotOptimize(SunAngles(located)); }) *
                       double(kPositions) / double(std::max<size_t>(located.size(), 1));
    // The shared ratio line asks ours to be faster; here the goal is to stay within 3 times.
    std::printf("pixel information along a cursor trail of 100 000 moves: ours %.1f ms, the bare navigation "
                "call %.1f ms\n",
                ours * 1e3, bare * 1e3);
    std::printf("trail: %.3f us a move (limit 1000 us); %.2f times the navigation call (limit 3)\n",
                ours / kPositions * 1e6, ours / bare);
    std::printf("of which the data pixel's read %.3f us a move, the information beside it %.3f us (%.2f times the "
                "navigation call)\n",
                pixels / kPositions * 1e6, (ours - pixels) / kPositions * 1e6, (ours - pixels) / bare);
    std::printf("the data pixel's read alone is %.2f times the navigation call, the sun angles alone %.3f us a move "
                "(%.2f times)\n",
                pixels / bare, sun / kPositions * 1e6, sun / bare);
    timeBoth(w.scattered, &worst, &worstBare);
    std::printf("scattered: %.3f us a move (limit 1000 us); %.2f times the navigation call\n",
                worst / kPositions * 1e6, worst / worstBare);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("load %s; this process's CPU time so far: user %.2f s, system %.2f s\n",
                benchref::LoadAverages().c_str(), usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6,
                usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6);
    return true;
}

void BM_PixelInformation(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(PixelInformation(TheWorld().trail));
    state.SetItemsProcessed(state.iterations() * kPositions);
}
BENCHMARK(BM_PixelInformation)->Unit(benchmark::kMillisecond);

void BM_BareNavigation(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(BareNavigation(TheWorld().trail));
    state.SetItemsProcessed(state.iterations() * kPositions);
}
BENCHMARK(BM_BareNavigation)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const int rc = benchref::CompareThenRun(argc, argv, Compare);
    World& w = TheWorld();
    w.manager->CloseAllDocuments(false);
    w.manager.reset();
    w.frame.reset();
    w.app.reset();
    return rc;
}
