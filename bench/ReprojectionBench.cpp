// Reprojecting a 4000 x 4000 equidistant-cylindrical image onto a 4000 x 4000
// polar stereographic map with 1 and 4 workers, next to gdalwarp (nearest
// neighbour, four threads, -multi) on the same image and grid in the same run;
// then a 2048 x 6000 pass image with its satellite-track navigation onto the
// same map. Before any timing our map is compared with gdalwarp's (exact
// transformer): the two may only differ at the few exact ties of the nearest
// pick; 1 and 4 workers must give the same bytes, for the pass too. Each time
// is the median of three runs. gdalwarp is timed as asked (its default
// transformer interpolates) and with -et 0, which converts every pixel exactly
// as ours does.
#include "NumpyReference.h"
#include "documents/ImageTile.h"
#include "documents/TiledImage.h"
#include "fixtures/TwoLineElementsFixture.h"
#include "navigation/CartographicNavigation.h"
#include "navigation/OrbitEngine.h"
#include "navigation/SGP4Navigation.h"
#include "navigation/SatelliteSettings.h"
#include "platform/base/Format.h"
#include "processing/ProjectionTransformProcessor.h"
#include "processing/ReprojectionDefinition.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Source image and map share this side, so either holds 16 million pixels. The printed headings
// spell the sizes out as text and need changing along with these constants.
constexpr int kSide = 4000;
constexpr int kPassWidth = 2048, kPassLines = 6000;

CCartographicNavigation Map(int code, int spheroid, double lat0, double lon0, int width, int height, double km)
{
    CCartographicNavigation n;
    n.m_projectionCode = code;
    n.m_spheroidCode = spheroid;
    n.m_originLatitude = lat0;
    n.m_centralMeridian = lon0;
    n.m_width = width;
    n.m_height = height;
    n.m_pixelSize = km;
    n.m_referenceColumn = width / 2;
    n.m_referenceLine = height / 2;
    return n;
}

CCartographicNavigation SourceMap()
{
    CCartographicNavigation n = Map(17, 19, 45.0, 10.0, kSide, kSide, 1.5);
    // Shifts the image north, in kilometres: on a sphere of radius 6370.997 km a degree of
    // latitude is about 111.2 km, so the middle line lies near 6100 / 111.2 = 54.9 degrees north.
    // The projection string in main repeats this shift as -6100000 metres.
    n.m_falseNorthing = -6100.0;
    return n;
}

CReprojectionDefinition TargetMap()
{
    CReprojectionDefinition d;
    d.Navigation = Map(6, 12, 60.0, 10.0, kSide, kSide, 1.25);
    // Called once the other fields are set. main reads the resulting false northing back into
    // gdalwarp's projection string, so that both programs work on the same grid.
    d.Navigation.AdjustFalseNorthing();
    return d;
}

// Test pattern with values from 1 to 254, so a source pixel is never 0, which stands for "no data"
// in the comparison. Within a group of five columns neighbours differ by 7 modulo 254, so picking
// the wrong one shows. For x = 10, y = 6 the sum is 70 + 78 + 2 * 2 = 152, giving 153.
uint8_t Value(int x, int y)
{
    return uint8_t(1 + ((x * 7 + y * 13 + (x / 5) * (y / 3)) % 254));
}

// Creates an 8-bit tiled image and returns null if that fails. Sources are filled with the
// pattern; destinations are left as Create made them.
std::unique_ptr<CTiledImage> MakeImage(const std::string& folder, int width, int height, bool fill)
{
    auto image = std::make_unique<CTiledImage>(folder);
    if (!image->Create(width, height, 8))
        return nullptr;
    if (!fill)
        return image;
    for (int i = 0; i < image->GetTileCount(); ++i) {
        CImageTile* tile = image->GetTile(i);
        // The right and bottom edges are exclusive, and the coordinates are those of the whole
        // image, so the pattern runs on across tile borders.
        const plat::DibRect r = tile->GetRect();
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                tile->SetPixel8(x, y, Value(x, y));
        image->WriteTile(*tile);
    }
    return image;
}

std::unique_ptr<CSGP4Navigation> PassNavigation()
{
    // Static because its address goes into the navigation's source below, and the navigation is
    // used long after this function has returned.
    static CSatelliteSettings settings;
    std::string name, line1, line2;
    fixtures::MakeTwoLineElements(fixtures::Noaa19Elements(24074.5), &name, &line1, &line2);
    TOrbitRecord record;
    COrbitEngine::ParseTwoLineElements(name, line1, line2, &record);
    // Set after parsing, since two-line elements carry neither scan angle nor line rate, and
    // before the record is handed to the settings. At 6 lines a second the 6000 lines last 1000
    // seconds.
    record.scanAngle = 55.37f;
    record.linesPerSecond = 6;
    settings.SetElementsFromOrbitRecord(&record);
    settings.SetDataType(0);
    const int startMs = 36000000;
    // Seconds since 1970: 75 days after 1 January 2024 is 16 March, and 36000000 / 1000 = 36000
    // seconds more makes it 10:00 UTC. The start within the day is passed separately below from
    // the same startMs, so the two agree.
    const int64_t passStart = std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::sys_days(std::chrono::year(2024) / 1 / 1).time_since_epoch())
                                  .count() +
                              75 * 86400 + startMs / 1000;
    TPolarPassNavigationSource source;
    source.settings = &settings;
    source.passDirection = 5;
    source.passStart = passStart;
    source.startMsOfDay = startMs;
    source.pixels = kPassWidth;
    source.lines = kPassLines;
    source.stationHeightMetres = 100;
    source.stationWestLongitude = 3;
    source.stationLatitude = 56;
    auto navigation = std::make_unique<CSGP4Navigation>();
    if (!navigation->Initialise(&source))
        return nullptr;
    return navigation;
}

struct Source {
    std::unique_ptr<CTiledImage> view, data;
    // Not owned: the navigation has to outlive the Source that points to it.
    const CNavigation* navigation = nullptr;
};

// One run into fresh destination images; the time covers the run alone.
double RunOnce(const Source& source, const CReprojectionDefinition& map, int workers, const std::string& folder,
               std::unique_ptr<CTiledImage>* keep = nullptr)
{
    // Made before the clock starts, so creating the files is not part of the measured time.
    auto view = MakeImage(folder, kSide, kSide, false), data = MakeImage(folder, kSide, kSide, false);
    CProjectionTransformProcessor processor;
    processor.SetSource(source.view.get(), source.data.get(), source.navigation);
    processor.SetProcessorCount(workers);
    TProjectionTransformRun settings;
    settings.mapOption = &map;
    const auto start = std::chrono::steady_clock::now();
    const bool ok = processor.Run(view.get(), data.get(), &settings, nullptr, workers);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Ends the whole program, so callers can use the returned time without checking it. The time
    // was taken before this test.
    if (!ok) {
        std::fprintf(stderr, "reprojection failed: %s\n", processor.GetErrorText().c_str());
        std::exit(1);
    }
    // Only the data image is handed on; the view image is dropped with the function.
    if (keep)
        *keep = std::move(data);
    return seconds;
}

// Sorts three times and takes the middle one, so a single slow run does not count: 0.9, 0.5 and
// 0.6 seconds give 0.6.
double Median(const Source& source, const CReprojectionDefinition& map, int workers, const std::string& folder)
{
    std::vector<double> t;
    for (int i = 0; i < 3; ++i)
        t.push_back(RunOnce(source, map, workers, folder));
    std::sort(t.begin(), t.end());
    return t[1];
}

// Writes the raw source as a tiled GeoTIFF, warps it once exactly to compare with our map, then
// times three default and three exact warps. The clock runs around the whole gdalwarp process, so
// its start-up and file access count too. The one printed line holds pixels covered, pixels
// differing, and the two medians in seconds, in the order main reads them.
const char* kGdalScript = R"(
import sys, time, subprocess, os, numpy as np
from osgeo import gdal, osr
gdal.UseExceptions()
folder, src_raw, ours_raw, src_proj, dst_proj = sys.argv[1:6]
sw, sh, dw, dh = (int(float(v)) for v in sys.argv[6:10])
sx0, sy0, sp, dx0, dy0, dp = map(float, sys.argv[10:16])
src_tif = os.path.join(folder, 'source.tif')
src = gdal.GetDriverByName('GTiff').Create(src_tif, sw, sh, 1, gdal.GDT_Byte, ['TILED=YES'])
src.SetGeoTransform((sx0, sp, 0, sy0, 0, -sp))
ss = osr.SpatialReference(); ss.ImportFromProj4(src_proj); src.SetProjection(ss.ExportToWkt())
src.GetRasterBand(1).WriteArray(np.fromfile(src_raw, dtype=np.uint8).reshape(sh, sw))
src.GetRasterBand(1).SetNoDataValue(0)
src = None
def warp(extra, out):
    cmd = ['gdalwarp', '-q', '-overwrite', '-r', 'near', '-t_srs', dst_proj, '-te', repr(dx0), repr(dy0 - dh * dp),
           repr(dx0 + dw * dp), repr(dy0), '-ts', str(dw), str(dh), '-dstnodata', '0'] + extra + [src_tif, out]
    start = time.perf_counter()
    subprocess.run(cmd, check=True)
    return time.perf_counter() - start
exact = os.path.join(folder, 'exact.tif')
warp(['-et', '0'], exact)
exact_ds = gdal.Open(exact)
theirs = exact_ds.GetRasterBand(1).ReadAsArray()
ours = np.fromfile(ours_raw, dtype=np.uint8).reshape(dh, dw)
covered = int(((theirs != 0) | (ours != 0)).sum())
differ = int((theirs != ours).sum())
timed = os.path.join(folder, 'timed.tif')
times = sorted(warp(['-wo', 'NUM_THREADS=4', '-multi'], timed) for _ in range(3))
exact_times = sorted(warp(['-wo', 'NUM_THREADS=4', '-multi', '-et', '0'], timed) for _ in range(3))
print(covered, differ, times[1], exact_times[1])
)";

} // namespace

int main()
{
    const std::string folder = benchref::ScratchFolder("reprojection");
    const CReprojectionDefinition map = TargetMap();
    CCartographicNavigation sourceNavigation = SourceMap();
    Source eqc;
    eqc.view = MakeImage(folder, kSide, kSide, true);
    eqc.data = MakeImage(folder, kSide, kSide, true);
    eqc.navigation = &sourceNavigation;
    if (!eqc.view || !eqc.data) {
        std::fprintf(stderr, "The source images could not be made in %s\n", folder.c_str());
        return 1;
    }

    // Check first: our map against gdalwarp's, and the same bytes from 1 and 4 workers.
    std::unique_ptr<CTiledImage> one, four;
    RunOnce(eqc, map, 1, folder, &one);
    RunOnce(eqc, map, 4, folder, &four);
    // Pixels where two maps differ; every pixel of the first is handed to visit on the way.
    const auto countDifferences = [](CTiledImage& a, CTiledImage& b, auto&& visit) {
        size_t differ = 0;
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                const uint8_t v = a.GetPixel8(x, y);
                visit(x, y, v);
                differ += v != b.GetPixel8(x, y);
            }
        return differ;
    };
    std::vector<uint8_t> ours(size_t(kSide) * kSide), source(size_t(kSide) * kSide);
    // The same walk collects the four-worker map and recomputes the source pattern, as rows
    // without padding, which is how the script reshapes the raw files.
    const size_t workersDiffer = countDifferences(*four, *one, [&](int x, int y, uint8_t v) {
        ours[size_t(y) * kSide + x] = v;
        source[size_t(y) * kSide + x] = Value(x, y);
    });
    if (workersDiffer) {
        std::fprintf(stderr, "1 and 4 workers differ in %zu pixels\n", workersDiffer);
        return 1;
    }
    const std::string sourceRaw = folder + "/source.raw", oursRaw = folder + "/ours.raw";
    // The temporary stream closes at the end of the statement, so the file is complete before
    // Python opens it.
    std::ofstream(sourceRaw, std::ios::binary).write(reinterpret_cast<const char*>(source.data()), source.size());
    std::ofstream(oursRaw, std::ios::binary).write(reinterpret_cast<const char*>(ours.data()), ours.size());
    const auto& m = map.Navigation;
    const double p = m.m_pixelSize * 1000.0, s = sourceNavigation.m_pixelSize * 1000.0;
    const std::string wgs84 = " +a=6378137 +b=6356752.314245 +no_defs";
    // The latitude of true scale and the central meridian repeat the 60 and 10 of TargetMap, while
    // the false origin is read from the map and turned into metres.
    const std::string mapProj = "+proj=stere +lat_0=90 +lat_ts=60 +lon_0=10" + wgs84 +
                                plat::Format(" +x_0=%.17g +y_0=%.17g", m.m_falseEasting * 1000.0,
                                             m.m_falseNorthing * 1000.0);
    std::vector<std::string> args = {folder, sourceRaw, oursRaw,
                                     "+proj=eqc +lat_ts=45 +lon_0=10 +y_0=-6100000 +R=6370997 +no_defs", mapProj};
    // The order must match the script's arguments: four sizes, then left edge, top edge and pixel
    // size of source and map. The source's reference pixel is placed by its corner, giving -2000 *
    // 1500 = -3000000 metres; the map's by its centre, so its edge lies half a pixel further out:
    // -2000.5 * 1250 = -2500625.
    for (double v : {double(kSide), double(kSide), double(kSide), double(kSide),
                     -sourceNavigation.m_referenceColumn * s, sourceNavigation.m_referenceLine * s, s,
                     (-m.m_referenceColumn - 0.5) * p, (m.m_referenceLine + 0.5) * p, p})
        args.push_back(plat::Format("%.17g", v));
    const auto gdalText = benchref::RunPython(kGdalScript, args);
    if (!gdalText) {
        std::fprintf(stderr, "gdalwarp (or Python's GDAL bindings) could not be run\n");
        return 1;
    }
    long covered = 0, differ = 0;
    double gdalSeconds = 0, gdalExactSeconds = 0;
    std::istringstream(*gdalText) >> covered >> differ >> gdalSeconds >> gdalExactSeconds;
    std::printf("Map of %d x %d: %ld pixels covered, %ld differ from gdalwarp -et 0 (ties of the nearest pick)\n",
                kSide, kSide, covered, differ);
    // The lower bound matters because two empty maps would agree: 0 differing pixels is not more
    // than 0 / 1000. It also catches output that could not be read as numbers. With 10 million
    // pixels covered, up to 10000 may differ.
    if (covered < 1000000 || differ > covered / 1000) {
        std::fprintf(stderr, "Our map differs from gdalwarp's\n");
        return 1;
    }

    const double t1 = Median(eqc, map, 1, folder), t4 = Median(eqc, map, 4, folder);
    std::printf("equidistant cylindrical 4000 x 4000 -> polar stereographic 4000 x 4000:\n");
    // The goal is only printed; a smaller ratio does not change the exit code.
    std::printf("  1 worker %.1f ms, 4 workers %.1f ms: 4 workers %.2f times as fast as one (goal: at least 3)\n",
                t1 * 1e3, t4 * 1e3, t1 / t4);
    benchref::PrintRatio("  4 workers against gdalwarp -r near -wo NUM_THREADS=4 -multi", t4, "gdalwarp",
                         gdalSeconds);
    // gdalwarp's default interpolates positions between exact ones (up to 1/8 pixel off); ours
    // converts every pixel exactly, as gdalwarp does with -et 0.
    benchref::PrintRatio("  4 workers against the same with -et 0 (every pixel converted exactly)", t4,
                         "gdalwarp -et 0", gdalExactSeconds);

    // The pass: a satellite-track navigation, whose inverse (position to pixel) is far dearer.
    auto passNavigation = PassNavigation();
    if (!passNavigation) {
        std::fprintf(stderr, "The pass navigation could not be set up\n");
        return 1;
    }
    Source pass;
    pass.view = MakeImage(folder, kPassWidth, kPassLines, true);
    pass.data = MakeImage(folder, kPassWidth, kPassLines, true);
    pass.navigation = passNavigation.get();
    std::unique_ptr<CTiledImage> passMap, passOne;
    RunOnce(pass, map, 4, folder, &passMap);
    RunOnce(pass, map, 1, folder, &passOne);
    long passCovered = 0;
    // The visitor counts the non-zero pixels of the four-worker map during the comparison, so
    // passCovered is complete only after this call.
    const size_t passDiffer =
        countDifferences(*passMap, *passOne, [&](int, int, uint8_t v) { passCovered += v != 0; });
    // The pass crosses the map's middle; its swath covers a few hundred thousand map pixels.
    if (passDiffer || passCovered < 100000) {
        std::fprintf(stderr, "The pass map is wrong: %ld pixels covered, 1 and 4 workers differ in %zu\n",
                     passCovered, passDiffer);
        return 1;
    }
    const double p1 = Median(pass, map, 1, folder), p4 = Median(pass, map, 4, folder);
    std::printf("pass 2048 x 6000 (satellite track) -> the same map, %ld pixels covered:\n", passCovered);
    // The last figure divides the two four-worker medians, p4 / t4. Both runs fill the same map
    // but differ in covered area as well as navigation, so it is not a cost per pixel.
    std::printf("  1 worker %.1f ms, 4 workers %.1f ms: 4 workers %.2f times as fast as one; "
                "%.2f times the time of the equidistant-cylindrical image with 4 workers\n",
                p1 * 1e3, p4 * 1e3, p1 / p4, p4 / t4);
    return 0;
}
