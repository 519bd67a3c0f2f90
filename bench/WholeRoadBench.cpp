// The whole road of a pass, from the raw recording to a projected GeoTIFF: a 10-minute NOAA 19
// HRPT recording, five raw and five calibrated planes, on a 3200 x 4100 km polar stereographic
// map at 1 km. Ours (the pass loaded, navigated and exported) against the road a Python user
// takes: numpy decoding of the frames, pyorbital geolocation, pygac calibration, pyresample
// nearest-neighbour resampling and GDAL writing, with the same map and the same planes.
// Each road runs in a process of its own, so that its wall time, its CPU time and its peak
// memory are its own. Goals: ours with the default workers at least 5 times as cheap as the
// Python road in CPU time and 10 times as fast in wall time, and the peak memory of a 15-minute
// pass within 10 % of a 2.5-minute one. Ours places the cells from tie points between exact
// inversions of the orbit; the same export inverting every cell (the exact road) is run once
// first, and the cells' samples are checked the same in at least 99.9 % of the cells.
// One worker is timed too: the default on a machine of 2 processors.
#include "NumpyReference.h"
#include "calibration/CalibrationArray.h"
#include "calibration/LinearCalibration.h"
#include "export/PolarOrbiterProjectedExporter.h"
#include "export/ProjectedExporterSettings.h"
#include "export/ProjectedExporters.h"
#include "fixtures/HrptGenerator.h"
#include "fixtures/TwoLineElementsFixture.h"
#include "navigation/CartographicNavigation.h"
#include "navigation/OrbitEngine.h"
#include "navigation/SGP4Navigation.h"
#include "navigation/SatelliteSettings.h"
#include "platform/base/Format.h"
#include "polar/AcquiredFileInfo.h"
#include "polar/HRPTFile.h"
#include "processing/ReprojectionDefinition.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
constexpr int kMapWidth = 3200, kMapHeight = 4100;
constexpr double kElementsEpoch = 24074.5;

// A smooth scene: two nearest-neighbour resamplings whose navigations differ by a pixel or two
// then differ by a few counts, so that the check can tell a wrong place from a near one.
void SmoothScene(int line, uint16_t* counts)
{
    for (int s = 0; s < 2048; ++s)
        for (int c = 0; c < 5; ++c)
            counts[s * 5 + c] = static_cast<uint16_t>(
                450 + 60 * c + std::lround(300 * std::sin(line / 500.0 + c) * std::cos((s - 1024) / 700.0)));
}

std::string PassFolder(int lines)
{
    return benchref::ScratchFolder(plat::Format("road-pass-%d", lines));
}

// Writes (once) a pass of the given lines; answers its info file.
std::string PreparePass(int lines, std::string* rawPath)
{
    const std::string folder = PassFolder(lines);
    fixtures::HrptPassPlan plan;
    plan.lines = lines;
    plan.satelliteName = "NOAA 19";
    plan.scene = SmoothScene;
    fixtures::HrptPass pass;
    if (!fixtures::WriteHrptPass(folder, plan, &pass))
        return {};
    *rawPath = pass.rawPath;
    return pass.infoPath;
}

void ElementLines(std::string* name, std::string* line1, std::string* line2)
{
    fixtures::MakeTwoLineElements(fixtures::Noaa19Elements(kElementsEpoch), name, line1, line2);
}

// The map: polar stereographic, 1 km cells, centred on the middle of the pass.
bool MakeMap(CSGP4Navigation& navigation, int lines, CCartographicNavigation* map)
{
    double lat = 0, lon = 0;
    if (!navigation.RawToLatLon(1024, lines / 2, &lat, &lon))
        return false;
    CReprojectionDefinition d;
    d.Navigation.m_projectionCode = 6;
    d.Navigation.m_spheroidCode = 12;
    d.Navigation.m_width = kMapWidth;
    d.Navigation.m_height = kMapHeight;
    d.Navigation.m_referenceColumn = kMapWidth / 2;
    d.Navigation.m_referenceLine = kMapHeight / 2;
    d.Navigation.m_pixelSize = 1.0;
    d.Navigation.m_originLatitude = 90;
    d.Navigation.InvalidateProjection();
    d.AutoCentre = 1;
    d.MoveCentre(lat, lon);
    *map = d.Navigation;
    return true;
}

// Our road in this process: load the pass, navigate it, export it. 0 when the file was written.
// workers 0 is the default count; tieSpacing 0 inverts the orbit for every cell.
int RunOurRoad(const std::string& info, const std::string& out, int workers, int tieSpacing,
               std::string* mapText)
{
    std::unique_ptr<CAcquiredFile> loaded = LoadInfoFile(info, 231);
    std::unique_ptr<CHRPTFile> pass(dynamic_cast<CHRPTFile*>(loaded.release()));
    if (!pass)
        return 2;
    std::string name, line1, line2;
    ElementLines(&name, &line1, &line2);
    TOrbitRecord record;
    COrbitEngine::ParseTwoLineElements(name, line1, line2, &record);
    record.scanAngle = 55.37f;
    record.linesPerSecond = 6;
    CSatelliteSettings& settings = pass->GetSatelliteSettings();
    settings.SetElementsFromOrbitRecord(&record);
    settings.SetDataType(0);
    for (int channel = 0; channel < 5; ++channel) {
        auto c = std::make_unique<CLinearCalibration>();
        const bool thermal = channel >= 2;
        c->SetPlaneKind(thermal ? kPlaneInfrared : kPlaneVisible);
        c->SetUnitKind(thermal ? kUnitTemperature : kUnitAlbedo);
        c->SetCoefficients(thermal ? 0 : 139.0, thermal ? 928.9 : 0, 0.5, 0.998, 0.1, 5.0);
        settings.GetCalibrations().SetAt(channel, std::move(c));
    }
    const int lines = static_cast<int>(pass->GetLineIndex().size());
    TPolarPassNavigationSource source;
    source.settings = &settings;
    source.passDirection = pass->GetPassDirection();
    source.passStart = pass->GetStartTime();
    source.startMsOfDay = pass->GetStartTimeOfDay();
    source.pixels = 2048;
    source.lines = lines;
    source.stationHeightMetres = 100;
    source.stationWestLongitude = 3;
    source.stationLatitude = 56;
    CSGP4Navigation navigation;
    CCartographicNavigation map;
    if (!navigation.Initialise(&source) || !MakeMap(navigation, lines, &map))
        return 3;
    if (mapText) {
        double left = 0, top = 0, right = 0, bottom = 0, cx = 0, cy = 0;
        int cc = 0, cl = 0;
        map.GetMapExtent(&left, &top, &right, &bottom, &cx, &cy, &cc, &cl, true);
        // The extent gives the corner cells' centres; the reference takes the outer edges.
        const double half = map.m_pixelSize * 500.0;
        *mapText =
            plat::Format("+proj=stere +lat_0=90 +lat_ts=%.10f +lon_0=%.10f +x_0=%.3f +y_0=%.3f +datum=WGS84 "
                         "+units=m\n%.3f %.3f %.3f %.3f",
                         map.m_originLatitude, map.m_centralMeridian, map.m_falseEasting * 1000,
                         map.m_falseNorthing * 1000, left - half, bottom - half, right + half, top + half);
        return 0;
    }
    CHRPTGeoTIFFExporter exporter(0, fs::path(out).parent_path().string());
    exporter.SetWorkerCount(workers);
    if (tieSpacing >= 0 && exporter.GetPolarSource())
        exporter.GetPolarSource()->SetTiePointSpacing(tieSpacing);
    CProjectedExporterSettings exportSettings;
    exportSettings.m_products = {"1", "2", "3", "4", "5"};
    exportSettings.m_additional = false;
    exportSettings.m_fileName = out;
    const TPolarAcquisition acquisition{pass.get()};
    if (!exporter.Run(&acquisition, &navigation, &exportSettings, &map, nullptr, true)) {
        std::fprintf(stderr, "the export failed: %s\n", exporter.GetErrorText().c_str());
        return 4;
    }
    return 0;
}

const char* const kPythonRoad = R"PY(
import sys, datetime
import numpy as np
from pyorbital.geoloc_instrument_definitions import avhrr
from pyorbital.geoloc import compute_pixels, get_lonlatalt
import pygac.calibration as gaccal
from pyresample import geometry, kd_tree
from osgeo import gdal, osr
gdal.UseExceptions()
raw, out, tle1, tle2, proj, extent, year = sys.argv[1:8]
extent = [float(v) for v in extent.split()]
width, height = int(sys.argv[8]), int(sys.argv[9])
FRAME_WORDS, EARTH_WORD = 11090, 750
data = np.fromfile(raw, dtype='<u2')
frames = data[: data.size // FRAME_WORDS * FRAME_WORDS].reshape(-1, FRAME_WORDS)
lines = frames.shape[0]
day = (frames[0, 8] >> 1).astype(int)
ms = ((int(frames[0, 9]) & 0x7F) << 20) | (int(frames[0, 10]) << 10) | int(frames[0, 11])
start = datetime.datetime(int(year), 1, 1) + datetime.timedelta(days=int(day) - 1, milliseconds=ms)
counts = frames[:, EARTH_WORD:EARTH_WORD + 5 * 2048].reshape(lines, 2048, 5)
# The frames' first sample is the east end of a southbound scan: pyorbital's last.
counts = counts[:, ::-1, :]
geometry_of_scan = avhrr(lines, np.arange(2048), scan_angle=55.37)
times = geometry_of_scan.times(start)
lons, lats = get_lonlatalt(compute_pixels((tle1, tle2), geometry_of_scan, times), times)[:2]
lons, lats = lons.reshape(lines, 2048), lats.reshape(lines, 2048)
jday = int(day)
cal = gaccal.Calibrator('noaa19')
prt = frames[:, 17:20].mean(axis=1)
ict = frames[:, 22:52].reshape(lines, 10, 3).mean(axis=1)
space = frames[:, 52:102].reshape(lines, 10, 5).mean(axis=1)
numbers = np.arange(1, lines + 1)
planes = []
for c in range(5):
    plane = counts[:, :, c].astype(np.float64)
    if c < 2:
        value = gaccal.calibrate_solar(plane, c, int(year), jday, cal)
    else:
        value = gaccal.calibrate_thermal(plane.copy(), prt, ict[:, c - 2], space[:, c], numbers, c + 1, cal) - 273.15
    planes += [plane.astype(np.float32), np.asarray(value, dtype=np.float32)]
swath = geometry.SwathDefinition(lons=lons, lats=lats)
area = geometry.AreaDefinition('map', 'map', 'map', proj, width, height, extent)
result = kd_tree.resample_nearest(swath, np.dstack(planes), area, radius_of_influence=5000, fill_value=None)
driver = gdal.GetDriverByName('GTiff')
ds = driver.Create(out, width, height, 10, gdal.GDT_Float32, ['INTERLEAVE=BAND'])
ds.SetGeoTransform((extent[0], (extent[2] - extent[0]) / width, 0, extent[3], 0, -(extent[3] - extent[1]) / height))
srs = osr.SpatialReference()
srs.ImportFromProj4(proj)
ds.SetProjection(srs.ExportToWkt())
for b in range(10):
    band = ds.GetRasterBand(b + 1)
    band.SetNoDataValue(-999999)
    band.WriteArray(np.ma.filled(result[:, :, b], -999999).astype(np.float32))
ds = None
)PY";

// Fails when a module of the Python road is missing.
const char* const kPythonModules = R"PY(
import pyorbital, pygac, pyresample
from osgeo import gdal
)PY";

// Reads both files with GDAL: which cells each covers, and how near the raw counts are where
// both have data (the two navigations are different models of the same orbit).
const char* const kPythonCompare = R"PY(
import sys
import numpy as np
from osgeo import gdal
gdal.UseExceptions()
ours, theirs = gdal.Open(sys.argv[1]), gdal.Open(sys.argv[2])
if ours.RasterCount != 10 or theirs.RasterCount != 10 or ours.RasterXSize != theirs.RasterXSize \
        or ours.RasterYSize != theirs.RasterYSize:
    print('shape', ours.RasterCount, theirs.RasterCount, ours.RasterXSize, theirs.RasterXSize)
    sys.exit(0)
for b in range(1, 11):
    a = ours.GetRasterBand(b).ReadAsArray()
    t = theirs.GetRasterBand(b).ReadAsArray()
    ha, ht = a != -999999, t != -999999
    both, either = int((ha & ht).sum()), int((ha | ht).sum())
    near = int((np.abs(a - t) <= 8)[ha & ht].sum()) if b % 2 == 1 else both
    print(b, both, either, near)
)PY";

// The share of cells whose samples are the same in every band of two files of ours.
const char* const kPythonSameCells = R"PY(
import sys
import numpy as np
from osgeo import gdal
gdal.UseExceptions()
a, b = gdal.Open(sys.argv[1]), gdal.Open(sys.argv[2])
same = None
for band in range(1, a.RasterCount + 1):
    x, y = a.GetRasterBand(band).ReadAsArray(), b.GetRasterBand(band).ReadAsArray()
    s = (x == y) | (np.isnan(x) & np.isnan(y))
    same = s if same is None else same & s
print(a.RasterCount, b.RasterCount, int(same.sum()), same.size, int((a.GetRasterBand(1).ReadAsArray() != -999999).sum()))
)PY";

struct Measure {
    bool ok = false;
    double wall = 0, cpu = 0, peakMB = 0;
};

// Runs the program with the arguments in a child process; its wall time, CPU time and peak
// resident memory.
Measure RunMeasured(const std::vector<std::string>& args)
{
    Measure m;
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (child < 0)
        return m;
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child)
        return m;
    m.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    m.peakMB = double(usage.ru_maxrss) / 1024.0;
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return m;
}

std::string SelfPath()
{
    return fs::read_symlink("/proc/self/exe").string();
}

Measure Ours(const std::string& info, const std::string& out, int workers, int tieSpacing = -1)
{
    return RunMeasured(
        {SelfPath(), "--road", info, out, std::to_string(workers), std::to_string(tieSpacing)});
}

struct PythonRoad {
    std::string script, raw, out, line1, line2, proj, extent;
    Measure Run() const
    {
        return RunMeasured({"/usr/bin/env", "-u", "OPENBLAS_CORETYPE", "-u", "OPENBLAS_L2_SIZE",
                            "/usr/bin/python3", script, raw, out, line1, line2, proj, extent, "2024",
                            std::to_string(kMapWidth), std::to_string(kMapHeight)});
    }
};

using benchref::Median;

bool SameBytes(const std::string& a, const std::string& b)
{
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    std::istreambuf_iterator<char> ia(fa), ib(fb), end;
    return fa && fb && fs::file_size(a) == fs::file_size(b) && std::equal(ia, end, ib);
}

bool CompareAndTime()
{
    const int runs = std::getenv("ROAD_RUNS") ? std::max(1, std::atoi(std::getenv("ROAD_RUNS"))) : 3;
    std::string raw10, raw25, raw15;
    const std::string info10 = PreparePass(3600, &raw10);
    const std::string info25 = PreparePass(900, &raw25);
    const std::string info15 = PreparePass(5400, &raw15);
    if (info10.empty() || info25.empty() || info15.empty()) {
        std::fprintf(stderr, "the passes could not be written\n");
        return false;
    }
    const std::string folder = benchref::ScratchFolder("road");
    PythonRoad python;
    python.script = folder + "/road.py";
    python.raw = raw10;
    python.out = folder + "/python.tif";
    std::string name, mapText;
    ElementLines(&name, &python.line1, &python.line2);
    if (RunOurRoad(info10, {}, 1, -1, &mapText) != 0) {
        std::fprintf(stderr, "the pass does not load\n");
        return false;
    }
    python.proj = mapText.substr(0, mapText.find('\n'));
    python.extent = mapText.substr(mapText.find('\n') + 1);
    std::ofstream(python.script) << kPythonRoad;

    // Without the Python road's modules only ours is timed, 1 worker against 4; CI must have them.
    const bool withPython = benchref::RunPython(kPythonModules, {}).has_value();
    if (!withPython) {
        std::printf("the Python road is left out: pyorbital, pygac, pyresample or GDAL's Python module is "
                    "missing\n");
        if (const char* ci = std::getenv("CI"); ci && std::strcmp(ci, "true") == 0)
            return false;
    }

    // The results first: 1 worker and the default byte for byte the same, the samples of the
    // exact road's cells, and the Python road's planes where ours are.
    const std::string one = folder + "/ours-1.tif", four = folder + "/ours-default.tif",
                      exact = folder + "/ours-exact.tif";
    const Measure first = Ours(info10, one, 1), second = Ours(info10, four, 0);
    const Measure exactRoad = Ours(info10, exact, 0, 0);
    const Measure reference = withPython ? python.Run() : Measure{true};
    if (!first.ok || !second.ok || !exactRoad.ok || !reference.ok) {
        std::fprintf(stderr, "a road failed (ours 1: %d, ours default: %d, exact: %d, Python: %d)\n",
                     first.ok, second.ok, exactRoad.ok, reference.ok);
        return false;
    }
    if (!SameBytes(one, four)) {
        std::fprintf(stderr, "the default workers wrote other bytes than 1\n");
        return false;
    }
    if (withPython) {
        const auto same = benchref::RunPython(kPythonSameCells, {exact, four});
        long long bandsA = 0, bandsB = 0, sameCells = 0, cells = 0, covered = 0;
        std::istringstream in(same.value_or(""));
        if (!(in >> bandsA >> bandsB >> sameCells >> cells >> covered) || bandsA != 10 || bandsB != 10 ||
            cells != int64_t(kMapWidth) * kMapHeight) {
            std::fprintf(stderr, "the exact road's file could not be compared: %s\n",
                         same.value_or("").c_str());
            return false;
        }
        const double share = 100.0 * double(sameCells) / double(cells);
        std::printf("cells with the exact road's samples in all 10 bands: %lld of %lld (%.4f%%; %lld differ; "
                    "%lld in the pass) (goal: 99.9%%); exact road: wall %.2f s, CPU %.2f s\n",
                    sameCells, cells, share, cells - sameCells, covered, exactRoad.wall, exactRoad.cpu);
        if (share < 99.9) {
            std::fprintf(stderr, "the tie points place too many cells elsewhere than the exact road\n");
            return false;
        }
    }
    const auto compared = withPython ? benchref::RunPython(kPythonCompare, {four, python.out})
                                     : std::optional<std::string>();
    if (withPython && !compared) {
        std::fprintf(stderr, "the comparison did not run\n");
        return false;
    }
    bool agree = true;
    std::istringstream lines(compared.value_or(""));
    int bands = 0;
    for (int band; lines >> band;) {
        long long both = 0, either = 0, near = 0;
        lines >> both >> either >> near;
        ++bands;
        std::printf("band %d: %lld cells covered by both of %lld by either; raw counts within 8 in %.1f%%\n",
                    band, both, either, both ? 100.0 * near / both : 0.0);
        agree = agree && both > int64_t(kMapWidth) * kMapHeight / 4 && both >= either * 95 / 100 &&
                near >= both * 95 / 100;
    }
    if (withPython && (bands != 10 || !agree)) {
        std::fprintf(stderr, "ours and the Python road disagree\n%s", compared->c_str());
        return false;
    }

    // Timed side by side, alternated.
    std::vector<Measure> ours1, ours4, py;
    for (int run = 0; run < runs; ++run) {
        ours4.push_back(Ours(info10, four, 0));
        if (withPython)
            py.push_back(python.Run());
        ours1.push_back(Ours(info10, one, 1));
    }
    auto med = [](const std::vector<Measure>& v, double Measure::*field) {
        std::vector<double> x;
        for (const auto& m : v)
            x.push_back(m.*field);
        return Median(x);
    };
    for (const auto* set : {&ours4, &py, &ours1})
        for (const Measure& m : *set)
            if (!m.ok) {
                std::fprintf(stderr, "a timed road failed\n");
                return false;
            }
    std::printf("10-minute pass to a 10-plane 3200 x 4100 GeoTIFF (medians of %d runs), load %s:\n", runs,
                benchref::LoadAverages().c_str());
    std::printf("  ours, default:   wall %.2f s, CPU %.2f s, peak %.0f MB\n", med(ours4, &Measure::wall),
                med(ours4, &Measure::cpu), med(ours4, &Measure::peakMB));
    std::printf("  ours, 1 worker:  wall %.2f s, CPU %.2f s, peak %.0f MB\n", med(ours1, &Measure::wall),
                med(ours1, &Measure::cpu), med(ours1, &Measure::peakMB));
    if (withPython) {
        std::printf("  Python road:     wall %.2f s, CPU %.2f s, peak %.0f MB\n", med(py, &Measure::wall),
                    med(py, &Measure::cpu), med(py, &Measure::peakMB));
        const double pyWall = med(py, &Measure::wall), pyCpu = med(py, &Measure::cpu);
        const double wall = med(ours4, &Measure::wall), cpu = med(ours4, &Measure::cpu);
        const double wall1 = med(ours1, &Measure::wall), cpu1 = med(ours1, &Measure::cpu);
        std::printf("whole road against numpy + pyorbital + pygac + pyresample + GDAL, default workers: "
                    "CPU %.2f times as cheap (goal: 5), wall %.2f times as fast (goal: 10)\n",
                    pyCpu / cpu, pyWall / wall);
        std::printf("  with 1 worker (the default on 2 processors): CPU %.2f times, wall %.2f times\n",
                    pyCpu / cpu1, pyWall / wall1);
    }
    // The workers share the machine with whatever else runs: no goal.
    std::printf("whole road, default workers against 1: wall %.2f times as fast\n",
                med(ours1, &Measure::wall) / med(ours4, &Measure::wall));
    std::fflush(stdout);

    // Peak memory against the pass's length.
    std::vector<double> short25, long15;
    for (int run = 0; run < runs; ++run) {
        short25.push_back(Ours(info25, folder + "/ours-25.tif", 0).peakMB);
        long15.push_back(Ours(info15, folder + "/ours-15.tif", 0).peakMB);
    }
    const double a = Median(short25), b = Median(long15);
    std::printf("peak memory: 2.5-minute pass %.0f MB, 15-minute pass %.0f MB: %+.1f%% (goal: within 10%%)\n",
                a, b, 100.0 * (b - a) / a);
    for (const auto& path : {one, four, exact, python.out, folder + "/ours-25.tif", folder + "/ours-15.tif"})
        fs::remove(path);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 6 && std::strcmp(argv[1], "--road") == 0)
        return RunOurRoad(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]), nullptr);
    if (!CompareAndTime())
        return 1;
    return 0;
}
