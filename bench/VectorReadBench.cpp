// Reading a 200 000-vertex shapefile and a 200 000-vertex KML document into a
// feature's points, side by side with ogr2ogr converting each to CSV (whole
// process times) and with pyshp reading the shapefile's points. The goal: at
// least as fast as each. The points read are checked against pyshp's first.
#include "NumpyReference.h"
#include "overlays/FeatureOverlay.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr int kLines = 200;
constexpr int kVertices = 1000; // per line: 200 000 in all

// Writes the two inputs; vertex j of line i at (-10 + i * 0.1 + j * 1e-4, 40 + j * 0.02 + i * 1e-3).
const char* kWriter = R"PY(
import sys
from osgeo import ogr, osr
gdal_dir, lines, vertices = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
def xy(i, j):
    return -10 + i * 0.1 + j * 1e-4, 40 + j * 0.02 + i * 1e-3
drv = ogr.GetDriverByName('ESRI Shapefile')
path = gdal_dir + '/lines.shp'
ds = drv.CreateDataSource(path)
srs = osr.SpatialReference(); srs.ImportFromEPSG(4326)
layer = ds.CreateLayer('lines', srs, ogr.wkbLineString)
for i in range(lines):
    g = ogr.Geometry(ogr.wkbLineString)
    for j in range(vertices):
        g.AddPoint_2D(*xy(i, j))
    f = ogr.Feature(layer.GetLayerDefn()); f.SetGeometry(g); layer.CreateFeature(f)
ds = None
with open(gdal_dir + '/lines.kml', 'w') as out:
    out.write('<?xml version="1.0" encoding="UTF-8"?>\n<kml xmlns="http://www.opengis.net/kml/2.2"><Document>\n')
    for i in range(lines):
        out.write('<Placemark><name>Line %d</name><LineString><coordinates>' % i)
        out.write(' '.join('%.7f,%.7f,0' % xy(i, j) for j in range(vertices)))
        out.write('</coordinates></LineString></Placemark>\n')
    out.write('</Document></kml>\n')
print('ok')
)PY";

// Prints the seconds of: ogr2ogr of the shapefile, ogr2ogr of the KML (whole
// processes, median of 3), pyshp reading every point (median of 3), and the
// number of points and their coordinate sums pyshp read.
const char* kReference = R"PY(
import os, subprocess, sys, time, statistics, shutil
import shapefile
folder = sys.argv[1]
def run(src):
    times = []
    for _ in range(3):
        out = folder + '/csv'
        shutil.rmtree(out, ignore_errors=True)
        t = time.perf_counter()
        subprocess.run(['ogr2ogr', '-f', 'CSV', out, src, '-lco', 'GEOMETRY=AS_WKT'], check=True)
        times.append(time.perf_counter() - t)
    return statistics.median(times)
shp, kml = run(folder + '/lines.shp'), run(folder + '/lines.kml')
times = []
for _ in range(3):
    t = time.perf_counter()
    r = shapefile.Reader(folder + '/lines.shp')
    pts = [p for s in r.iterShapes() for p in s.points]
    times.append(time.perf_counter() - t)
    r.close()
print(shp, kml, statistics.median(times), len(pts), sum(p[0] for p in pts), sum(p[1] for p in pts))
)PY";

std::string Folder()
{
    static const std::string folder = [] {
        const std::string f = benchref::ScratchFolder("vector-read");
        if (!fs::exists(f + "/lines.kml") &&
            !benchref::RunPython(kWriter, {f, std::to_string(kLines), std::to_string(kVertices)}))
            std::fprintf(stderr, "the inputs could not be made (GDAL's Python bindings are needed)\n");
        return f;
    }();
    return folder;
}

// The files hold more points than a feature is let hold: the readers' speed is measured here.
int ReadKml(CFeatureOverlay& feature, const std::string& path)
{
    CFeatureOverlay::TImportControl control;
    control.maxPoints = size_t(kLines) * kVertices;
    return feature.ImportPointsFromKml(path, std::string(), control);
}

int ReadShapefile(CFeatureOverlay& feature, const std::string& path)
{
    CFeatureOverlay::TImportControl control;
    control.maxPoints = size_t(kLines) * kVertices;
    return feature.ImportPointsFromShapefile(path, control);
}

void BM_ReadShapefile(benchmark::State& state)
{
    for (auto _ : state) {
        CFeatureOverlay f;
        if (ReadShapefile(f, Folder() + "/lines.shp") != kLines * kVertices)
            state.SkipWithError("wrong point count");
    }
}
BENCHMARK(BM_ReadShapefile)->Unit(benchmark::kMillisecond);

void BM_ReadKml(benchmark::State& state)
{
    for (auto _ : state) {
        CFeatureOverlay f;
        if (ReadKml(f, Folder() + "/lines.kml") != kLines * kVertices)
            state.SkipWithError("wrong point count");
    }
}
BENCHMARK(BM_ReadKml)->Unit(benchmark::kMillisecond);

bool CompareWithGdalAndPyshp()
{
    const std::string folder = Folder();
    const auto reference = benchref::RunPython(kReference, {folder});
    if (!reference) {
        std::fprintf(stderr, "the references did not run (ogr2ogr and python3-pyshp are needed)\n");
        return false;
    }
    std::istringstream in(*reference);
    double ogrShp = 0, ogrKml = 0, pyshp = 0, sumX = 0, sumY = 0;
    long count = 0;
    in >> ogrShp >> ogrKml >> pyshp >> count >> sumX >> sumY;
    CFeatureOverlay shp, kml;
    const int fromShp = ReadShapefile(shp, folder + "/lines.shp");
    const int fromKml = ReadKml(kml, folder + "/lines.kml");
    double x = 0, y = 0, kx = 0, ky = 0;
    for (const CFeaturePoint& p : shp.m_points)
        x += p.m_longitude, y += p.m_latitude;
    for (const CFeaturePoint& p : kml.m_points)
        kx += p.m_longitude, ky += p.m_latitude;
    if (fromShp != count || fromKml != count || std::abs(x - sumX) > 1e-3 || std::abs(y - sumY) > 1e-3 ||
        std::abs(kx - sumX) > 1e-2 || std::abs(ky - sumY) > 1e-2) {
        std::fprintf(stderr, "points differ: shapefile %d, KML %d, pyshp %ld\n", fromShp, fromKml, count);
        return false;
    }
    std::printf("%ld points read alike by both readers and pyshp\n", count);
    const double ourShp = benchref::MedianSeconds(5, [&] {
        CFeatureOverlay f;
        ReadShapefile(f, folder + "/lines.shp");
    });
    const double ourKml = benchref::MedianSeconds(5, [&] {
        CFeatureOverlay f;
        ReadKml(f, folder + "/lines.kml");
    });
    benchref::PrintRatio("shapefile, 200 000 vertices", ourShp, "ogr2ogr to CSV", ogrShp);
    benchref::PrintRatio("shapefile, 200 000 vertices", ourShp, "pyshp", pyshp);
    benchref::PrintRatio("KML, 200 000 vertices", ourKml, "ogr2ogr to CSV", ogrKml);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    return benchref::CompareThenRun(argc, argv, CompareWithGdalAndPyshp);
}
