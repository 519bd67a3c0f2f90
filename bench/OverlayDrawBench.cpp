// Drawing a 500 000-point coastline through a polar stereographic map of
// 2000 x 2000 pixels, onto a raster canvas and into a metafile at scale 16.
#include "navigation/CartographicNavigation.h"
#include "overlays/Overlays.h"
#include "overlaytool/OverlayFile.h"
#include "platform/base/EmfPlayer.h"
#include "platform/base/File.h"
#include "platform/gui/RasterCanvas.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdlib>
#include <filesystem>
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
    for (auto _ : state) {
        plat::RasterCanvas canvas(2000, 2000);
        benchmark::DoNotOptimize(set.Draw(&canvas, &nav, 1));
    }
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

} // namespace

BENCHMARK_MAIN();
