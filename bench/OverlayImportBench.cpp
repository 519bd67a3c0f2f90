// Importing a 1 000 000-vertex shapefile as an overlay file, side by side with
// ogr2ogr converting the same file to CSV (whole process time). The goal: at
// least as fast. The overlay's point count and coordinate sums are checked
// against GDAL's reading first.
#include "NumpyReference.h"
#include "overlaytool/import/OverlayImport.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kLines = 1000;
constexpr int kVertices = 1000; // per line: 1 000 000 in all

// Writes the shapefile; vertex j of line i at (-170 + i * 0.3 + j * 1e-4, -60 + j * 0.1 + i * 1e-3).
const char* kWriter = R"PY(
import sys
from osgeo import ogr, osr
folder, lines, vertices = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
ds = ogr.GetDriverByName('ESRI Shapefile').CreateDataSource(folder + '/coast.shp')
srs = osr.SpatialReference(); srs.ImportFromEPSG(4326)
layer = ds.CreateLayer('coast', srs, ogr.wkbLineString)
for i in range(lines):
    g = ogr.Geometry(ogr.wkbLineString)
    for j in range(vertices):
        g.AddPoint_2D(-170 + i * 0.3 + j * 1e-4, -60 + j * 0.1 + i * 1e-3)
    f = ogr.Feature(layer.GetLayerDefn()); f.SetGeometry(g); layer.CreateFeature(f)
ds = None
print('ok')
)PY";

// Prints the seconds of ogr2ogr to CSV (whole process, median of 3), then the
// point count and the sums of the longitudes and latitudes as GDAL reads them.
const char* kReference = R"PY(
import subprocess, sys, time, statistics, shutil
from osgeo import ogr
folder = sys.argv[1]
times = []
for _ in range(3):
    out = folder + '/csv'
    shutil.rmtree(out, ignore_errors=True)
    t = time.perf_counter()
    subprocess.run(['ogr2ogr', '-f', 'CSV', out, folder + '/coast.shp', '-lco', 'GEOMETRY=AS_WKT'], check=True)
    times.append(time.perf_counter() - t)
ds = ogr.Open(folder + '/coast.shp')
n = sx = sy = 0
for f in ds.GetLayer(0):
    for x, y in f.GetGeometryRef().GetPoints():
        n += 1; sx += x; sy += y
print(statistics.median(times), n, sx, sy)
)PY";

std::string Folder()
{
    static const std::string folder = [] {
        const std::string f = benchref::ScratchFolder("overlay-import");
        if (!fs::exists(f + "/coast.shp") &&
            !benchref::RunPython(kWriter, {f, std::to_string(kLines), std::to_string(kVertices)}))
            std::fprintf(stderr, "the input could not be made (GDAL's Python bindings are needed)\n");
        return f;
    }();
    return folder;
}

void BM_ImportShapefileOverlay(benchmark::State& state)
{
    for (auto _ : state) {
        const TOverlayImportResult r = ImportShapefileOverlayFile(Folder() + "/coast.shp", Folder() + "/coast.qlo");
        if (!r.ok || r.points != kLines * kVertices)
            state.SkipWithError("wrong point count");
    }
}
BENCHMARK(BM_ImportShapefileOverlay)->Unit(benchmark::kMillisecond);

bool CompareWithGdal()
{
    const std::string folder = Folder();
    const auto reference = benchref::RunPython(kReference, {folder});
    if (!reference) {
        std::fprintf(stderr, "the reference did not run (ogr2ogr and GDAL's Python bindings are needed)\n");
        return false;
    }
    std::istringstream in(*reference);
    double ogr = 0, sumX = 0, sumY = 0;
    long count = 0;
    in >> ogr >> count >> sumX >> sumY;
    const TOverlayImportResult r = ImportShapefileOverlayFile(folder + "/coast.shp", folder + "/coast.qlo");
    // Sums from the overlay's bytes: records of (int32, int16, int16 count) then count float pairs;
    // the first point of a continuation record repeats the last of the record before.
    std::ifstream file(folder + "/coast.qlo", std::ios::binary);
    const std::vector<char> b((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    double x = 0, y = 0;
    long points = 0;
    for (size_t off = 0; off + 8 <= b.size();) {
        int16_t n;
        std::memcpy(&n, &b[off + 6], 2);
        off += 8;
        for (int i = 0; i < n && off + 8 <= b.size(); ++i, off += 8) {
            float lat, lon;
            std::memcpy(&lat, &b[off], 4);
            std::memcpy(&lon, &b[off + 4], 4);
            x += lon, y += lat, ++points;
        }
    }
    if (!r.ok || r.points != count || points != count || std::abs(x - sumX) > 1.0 || std::abs(y - sumY) > 1.0) {
        std::fprintf(stderr, "points differ: overlay %d (%ld in the file), GDAL %ld\n", r.points, points, count);
        return false;
    }
    std::printf("%ld points imported alike with GDAL's reading\n", count);
    const double ours = benchref::MedianSeconds(5, [&] {
        ImportShapefileOverlayFile(folder + "/coast.shp", folder + "/coast.qlo");
    });
    benchref::PrintRatio("shapefile overlay import, 1 000 000 vertices", ours, "ogr2ogr to CSV", ogr);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    return benchref::CompareThenRun(argc, argv, CompareWithGdal);
}
