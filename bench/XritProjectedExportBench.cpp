// First, the real MSG-2 IR_108 slot (segment 4 with its prologue and
// epilogue, from shared/data/xrit) exported to a 5400 x 640 latitude/longitude
// GeoTIFF of counts at 3 km, against satpy reading the same segments,
// pyresample placing each cell of the same area (read from our file) on its
// nearest sample (the pixel that holds the cell's centre, the rule ours follows) and
// GDAL writing the result: a Python process of the same run, its runs taken in
// turn with ours. The cells are checked equal before any timing; satpy's own
// shift of SEVIRI images from before December 2017 (1.5 km south-east) is
// taken back, so that both take each cell from the same sample. The goals: at
// least 10 times satpy in wall time and in processor time, with the workers the
// program chooses here, and beside them with 1 worker (what a machine of 2
// processors chooses) and 2 workers (one of 4), each run's file the same bytes.
//
// Then one full-disc xRIT channel (eight synthetic 3712 x 464 MSG
// segments) to a 2000 x 2000 latitude/longitude GeoTIFF, against gdalwarp of
// the same counts, written once as a GeoTIFF in the geos projection, to the
// same grid with nearest neighbour. Both run in child processes, alternately,
// so that the peak memory of each is measured as well as its time. The goal:
// at least as fast as gdalwarp, with memory bounded by a few segments.
#include "NumpyReference.h"
#include "export/ProjectedExporterSettings.h"
#include "export/SegmentedGeostationaryProjectedExporterSource.h"
#include "fixtures/XritSegmentGenerator.h"
#include "geostationary/AvailableData.h"
#include "geostationary/MSGXRITFile.h"
#include "geostationary/XRITAvailableData.h"
#include "navigation/CartographicNavigation.h"
#include "platform/base/Format.h"
#include "processing/ReprojectionDefinition.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
constexpr int kSide = 3712, kSegmentLines = 464, kSegments = 8, kMapSide = 2000;
constexpr double kMapKm = 4.0;

// A smooth scene, so that two nearest-neighbour resamplings that pick
// neighbouring pixels still agree within one count. Raw line 0 is the
// southernmost, raw column 0 the easternmost, as the satellite sends them.
uint16_t Count(int rawLine, int rawColumn)
{
    return uint16_t((rawLine + rawColumn) >> 3);
}

std::string SegmentName(int segment)
{
    return plat::Format("H-000-MSG2__-MSG2________-IR_108___-%06d___-201010111400-__", segment);
}

// Our road: the MSG-2 IR_108 counts of the catalogue's slot onto the map, into the file, with
// this many workers (0: as many as the program chooses on this machine).
bool ExportCounts(CMSGXRITAvailableData& catalogue, const std::string& folder, const std::string& file,
                  const CCartographicNavigation& map, int workers = 0)
{
    CAvailableDataSubType* set = nullptr;
    CAvailableDataTime* slot = nullptr;
    if (!catalogue.FindSubType("MSG2", 0, "MSG2", &set) || !set->GetFirstTime(&slot))
        return false;
    CXRITProjectedExporter exporter(107, folder);
    exporter.GetSink()->SetWorkerCount(workers);
    CProjectedExporterSettings settings;
    settings.m_products = {"IR_108"};
    settings.m_calibrated = false;
    settings.m_additional = false;
    settings.m_fileName = file;
    CCartographicNavigation target = map;
    const bool ok = exporter.Run(slot, &settings, &target, &catalogue, nullptr, true);
    if (!ok)
        std::fprintf(stderr, "export failed: %s\n", exporter.GetErrorText().c_str());
    return ok;
}

struct Rig {
    std::string folder, ours, reference, geos;
    CCartographicNavigation map;

    Rig()
    {
        folder = benchref::ScratchFolder("xrit-projected-export");
        ours = folder + "/ours.tif";
        reference = folder + "/gdalwarp.tif";
        geos = folder + "/disc.tif";
        CReprojectionDefinition d;
        d.Navigation.m_projectionCode = 17;
        d.Navigation.m_spheroidCode = 12;
        d.Navigation.m_width = d.Navigation.m_height = kMapSide;
        d.Navigation.m_referenceColumn = d.Navigation.m_referenceLine = kMapSide / 2;
        d.Navigation.m_pixelSize = kMapKm;
        d.Navigation.InvalidateProjection();
        d.AutoCentre = 1;
        d.MoveCentre(0.0, 0.0);
        map = d.Navigation;
    }

    // The eight segments, and the same counts north up as a geos GeoTIFF, made once.
    bool WriteInputs() const
    {
        if (fs::exists(geos) && fs::exists(folder + "/segments/" + SegmentName(kSegments)))
            return true;
        fs::create_directories(folder + "/segments");
        for (int k = 1; k <= kSegments; ++k) {
            std::vector<uint8_t> packed(size_t(kSide) * kSegmentLines * 10 / 8, 0);
            size_t bit = 0;
            for (int l = 0; l < kSegmentLines; ++l)
                for (int c = 0; c < kSide; ++c) {
                    const uint32_t v = Count((k - 1) * kSegmentLines + l, c);
                    for (int b = 9; b >= 0; --b, ++bit)
                        if (v >> b & 1)
                            packed[bit / 8] |= uint8_t(0x80 >> bit % 8);
                }
            fixtures::XritSegment s;
            s.ImageStructure(10, kSide, kSegmentLines)
                .Navigation("GEOS(+000.0)", -13642337, -13642337, 1856, 1856 - kSegmentLines * (k - 1))
                .Annotation(SegmentName(k))
                .TimeStamp(19276, 51310623)
                .MsgSegmentId(322, 9, uint16_t(k), 1, kSegments, 0)
                .LineQuality(kSegmentLines)
                .Data(packed);
            s.WriteTo(folder + "/segments", SegmentName(k));
        }
        // North up and west on the left: the raw image turned half a turn.
        std::vector<uint16_t> disc(size_t(kSide) * kSide);
        for (int r = 0; r < kSide; ++r)
            for (int c = 0; c < kSide; ++c)
                disc[size_t(r) * kSide + c] = Count(kSide - 1 - r, kSide - 1 - c);
        std::ofstream(folder + "/disc.raw", std::ios::binary)
            .write(reinterpret_cast<const char*>(disc.data()), std::streamsize(disc.size() * 2));
        // The scan angle of one pixel (the column factor's) times the satellite's height above the equator.
        const double step = 35785831.0 * (65536.0 / 13642337.0 * M_PI / 180.0);
        const double edge = step * kSide / 2;
        std::ofstream(folder + "/disc.vrt") << plat::Format(
            "<VRTDataset rasterXSize=\"%d\" rasterYSize=\"%d\"><SRS>+proj=geos +h=35785831 "
            "+a=6378169 +b=6356583.8 +lon_0=0 +sweep=y +units=m +no_defs</SRS>"
            "<GeoTransform>%.6f, %.9f, 0, %.6f, 0, %.9f</GeoTransform>"
            "<VRTRasterBand dataType=\"UInt16\" band=\"1\" subClass=\"VRTRawRasterBand\">"
            "<NoDataValue>65535</NoDataValue>"
            "<SourceFilename relativeToVRT=\"1\">disc.raw</SourceFilename><ImageOffset>0</ImageOffset>"
            "<PixelOffset>2</PixelOffset><LineOffset>%d</LineOffset><ByteOrder>LSB</ByteOrder>"
            "</VRTRasterBand></VRTDataset>",
            kSide, kSide, -edge, step, edge, -step, kSide * 2);
        const std::string translate =
            plat::Format("gdal_translate -q -of GTiff '%s/disc.vrt' '%s'", folder.c_str(), geos.c_str());
        fs::remove(folder + "/disc.raw.aux.xml");
        const bool ok = std::system(translate.c_str()) == 0;
        fs::remove(folder + "/disc.raw");
        return ok;
    }

    bool Export() const
    {
        CMSGXRITAvailableData catalogue(folder);
        for (int k = 1; k <= kSegments; ++k) {
            auto file = std::make_shared<CMSGXRITFile>();
            if (!file->Open(folder + "/segments/" + SegmentName(k), false) ||
                !catalogue.AddFile(file, nullptr))
                return false;
        }
        return ExportCounts(catalogue, folder, ours, map);
    }

    std::string WarpCommand() const
    {
        const double degrees = kMapKm / 6378.137 * 180.0 / M_PI, half = degrees * kMapSide / 2;
        return plat::Format(
            "gdalwarp -q -overwrite -r near -t_srs '+proj=eqc +datum=WGS84 +units=m' -te %.6f %.6f "
            "%.6f %.6f -ts %d %d -dstnodata 65535 '%s' '%s'",
            -half * 6378137.0 * M_PI / 180.0, -half * 6378137.0 * M_PI / 180.0,
            half * 6378137.0 * M_PI / 180.0, half * 6378137.0 * M_PI / 180.0, kMapSide, kMapSide,
            geos.c_str(), reference.c_str());
    }
};

// ------------------------------------------------------------------ the real slot against satpy

const char kRealPRO[] = "H-000-MSG2__-MSG2________-_________-PRO______-201010111400-__";
const char kRealEPI[] = "H-000-MSG2__-MSG2________-_________-EPI______-201010111400-__";
const char kRealIR108[] = "H-000-MSG2__-MSG2________-IR_108___-000004___-201010111400-__";
constexpr int kRealMapWidth = 5400, kRealMapHeight = 640;
constexpr double kRealCellKm = 3.0;

// shared/data/xrit beside the source tree (ZELK_SHARED_DATA overrides), found
// from the benchmark's own place in the build folder.
std::string RealSegmentFolder()
{
    if (const char* env = std::getenv("ZELK_SHARED_DATA"))
        return (fs::path(env) / "xrit").string();
    std::error_code error;
    for (fs::path dir = fs::read_symlink("/proc/self/exe", error).parent_path(); !dir.empty();
         dir = dir.parent_path()) {
        const fs::path candidate = dir / "shared" / "data" / "xrit";
        if (fs::exists(candidate / kRealIR108, error))
            return candidate.string();
        if (dir == dir.parent_path())
            break;
    }
    return {};
}

struct RealRig {
    std::string data, folder, ours;
    CCartographicNavigation map;

    RealRig() : data(RealSegmentFolder()), folder(benchref::ScratchFolder("xrit-real-export"))
    {
        ours = folder + "/ours.tif";
        // The segment's band of latitudes (equator to 13 degrees south) with a
        // margin, and the disc's breadth there.
        CReprojectionDefinition d;
        d.Navigation.m_projectionCode = 17;
        d.Navigation.m_spheroidCode = 12;
        d.Navigation.m_width = kRealMapWidth;
        d.Navigation.m_height = kRealMapHeight;
        d.Navigation.m_referenceColumn = kRealMapWidth / 2;
        d.Navigation.m_referenceLine = kRealMapHeight / 2;
        d.Navigation.m_pixelSize = kRealCellKm;
        d.Navigation.InvalidateProjection();
        d.AutoCentre = 1;
        d.MoveCentre(-6.5, 0.0);
        map = d.Navigation;
    }

    std::string Files() const
    {
        return data + "/" + kRealPRO + "," + data + "/" + kRealEPI + "," + data + "/" + kRealIR108;
    }

    // Into ours, or another file of the folder.
    bool Export(int workers = 0, const std::string& file = {}) const
    {
        CMSGXRITAvailableData catalogue(folder);
        for (const char* name : {kRealPRO, kRealIR108}) {
            auto segment = std::make_shared<CMSGXRITFile>();
            if (!segment->Open(data + "/" + name, false) || !catalogue.AddFile(segment, nullptr))
                return false;
        }
        return ExportCounts(catalogue, folder, file.empty() ? ours : file, map, workers);
    }
};

// The Python road, one run a request: satpy reads the counts, pyresample
// finds each cell of our GeoTIFF's area its sample, GDAL writes them.
// "check" compares the result with our file (cells with a count in both, of
// those the equal ones, cells with a count in either); "time" answers the wall
// and processor seconds of one run (all its threads).
const char kSatpyRoad[] = R"PY(
import sys, time, warnings
warnings.filterwarnings('ignore')
import numpy as np
from osgeo import gdal
from satpy import Scene
from pyresample import geometry
files, ours, theirs = sys.argv[1].split(','), sys.argv[2], sys.argv[3]
ds = gdal.Open(ours)
gt, wkt, W, H = ds.GetGeoTransform(), ds.GetProjection(), ds.RasterXSize, ds.RasterYSize
band = ds.GetRasterBand(1)
our_counts, our_nodata = band.ReadAsArray(), band.GetNoDataValue()
ds = None
target = geometry.AreaDefinition('map', 'map', 'map', wkt, W, H,
                                 (gt[0], gt[3] + H * gt[5], gt[0] + W * gt[1], gt[3]))
def road():
    s = Scene(filenames=files, reader='seviri_l1b_hrit')
    s.load(['IR_108'], calibration='counts')
    area = s['IR_108'].attrs['area']
    # satpy moves SEVIRI images from before December 2017 1.5 km south-east of their records; taken back.
    flags = [fh.mda['offset_corrected'] for fhs in s._readers['seviri_l1b_hrit'].file_handlers.values()
             for fh in fhs if 'offset_corrected' in fh.mda]
    if not any(flags):
        e = area.area_extent
        s['IR_108'].attrs['area'] = geometry.AreaDefinition(
            area.area_id, area.description, area.proj_id, area.crs, area.width, area.height,
            (e[0] - 1500.0, e[1] + 1500.0, e[2] - 1500.0, e[3] + 1500.0))
    # Each cell takes the sample whose pixel holds the cell's centre, as ours does.
    lon, lat = target.get_lonlats()
    cc, rr = s['IR_108'].attrs['area'].get_array_indices_from_lonlat(lon, lat)
    cc, rr = np.ma.filled(cc, -1), np.ma.filled(rr, -1)
    counts = s['IR_108'].values
    inside = (cc >= 0) & (rr >= 0) & (cc < counts.shape[1]) & (rr < counts.shape[0])
    picked = np.full(lon.shape, np.nan)
    picked[inside] = counts[rr[inside], cc[inside]]
    # satpy fills the segments it lacks with count 0, never the count of a place on Earth.
    out = np.where(np.isfinite(picked) & (picked > 0), picked, 65535).astype(np.uint16)
    d = gdal.GetDriverByName('GTiff').Create(theirs, W, H, 1, gdal.GDT_UInt16)
    d.SetGeoTransform(gt)
    d.SetProjection(wkt)
    b = d.GetRasterBand(1)
    b.SetNoDataValue(65535)
    b.WriteArray(out)
    d = None
    return out
for request in sys.stdin:
    if request.strip() == 'check':
        out = road()
        a, b = our_counts != our_nodata, out != 65535
        both = a & b
        print(int(both.sum()), int((both & (our_counts == out)).sum()), int((a | b).sum()), flush=True)
    else:
        wall, cpu = time.perf_counter(), time.process_time()
        road()
        print(time.perf_counter() - wall, time.process_time() - cpu, flush=True)
)PY";

bool CompareWithSatpy()
{
    RealRig rig;
    if (rig.data.empty()) {
        std::fprintf(stderr, "the real xRIT segments are missing (shared/data/xrit)\n");
        return false;
    }
    if (!rig.Export())
        return false;
    benchref::PythonSession satpy(kSatpyRoad, {rig.Files(), rig.ours, rig.folder + "/satpy.tif"});
    const auto checked = satpy.Ask("check");
    long both = 0, same = 0, either = 0;
    if (!checked || std::sscanf(checked->c_str(), "%ld %ld %ld", &both, &same, &either) != 3) {
        std::fprintf(stderr, "satpy could not make the same map (satpy, pyresample and GDAL are needed)\n");
        return false;
    }
    std::printf("real IR_108 segment to a %d x %d map at %.0f km: %ld cells with a count in both (of %ld in "
                "either), equal in %.2f%% of them\n",
                kRealMapWidth, kRealMapHeight, kRealCellKm, both, either,
                both ? 100.0 * double(same) / double(both) : 0.0);
    if (both < either * 99 / 100 || same < both * 99 / 100) {
        std::fprintf(stderr, "the export and satpy disagree\n");
        return false;
    }
    // The workers share the rows out and change no byte of the file.
    const auto bytes = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const std::string reference = bytes(rig.ours);
    for (int workers : {1, 2}) {
        const std::string other = rig.folder + plat::Format("/ours-%d.tif", workers);
        if (!rig.Export(workers, other) || bytes(other) != reference) {
            std::fprintf(stderr, "the export with %d workers differs from the default's\n", workers);
            return false;
        }
    }
    // The program's own choice of workers on this machine, then what 1 and 2 workers do (a
    // machine of 2 or 3 processors chooses 1, of 4 or 5 chooses 2).
    struct TSide {
        const char* label;
        int workers;
        std::vector<double> wall, cpu;
    };
    TSide sides[] = {{"ours, default workers", 0, {}, {}}, {"ours, 1 worker", 1, {}, {}}, {"ours, 2 workers", 2, {}, {}}};
    std::vector<double> theirs, theirsCpu;
    for (int run = 0; run < 5; ++run) {
        for (TSide& side : sides) {
            const double cpu0 = benchref::ProcessCpuSeconds();
            const auto start = std::chrono::steady_clock::now();
            if (!rig.Export(side.workers))
                return false;
            side.wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            side.cpu.push_back(benchref::ProcessCpuSeconds() - cpu0);
        }
        const auto answer = satpy.Ask("time");
        double wall = 0, cpu = 0;
        if (!answer || std::sscanf(answer->c_str(), "%lf %lf", &wall, &cpu) != 2) {
            std::fprintf(stderr, "satpy stopped answering\n");
            return false;
        }
        theirs.push_back(wall);
        theirsCpu.push_back(cpu);
    }
    const double b = benchref::Median(theirs), bc = benchref::Median(theirsCpu);
    std::printf("medians of 5 taken in turn (%d processors here; load %s): satpy + pyresample + GDAL %.1f ms "
                "(CPU %.1f ms)\n",
                int(std::thread::hardware_concurrency()), benchref::LoadAverages().c_str(), b * 1e3, bc * 1e3);
    for (const TSide& side : sides) {
        const double a = benchref::Median(side.wall), ac = benchref::Median(side.cpu);
        std::printf("  %-22s %6.1f ms (CPU %6.1f ms): %5.1f times as fast in wall time (goal 10 or more: %s), "
                    "%5.1f times in CPU time (goal 10 or more: %s)\n",
                    side.label, a * 1e3, ac * 1e3, b / a, b >= 10 * a ? "met" : "NOT met", bc / ac,
                    bc >= 10 * ac ? "met" : "NOT met");
    }
    std::fflush(stdout);
    return true;
}

// Seconds and peak resident megabytes of work run in a child process.
struct Run {
    double seconds = 0;
    double peakMB = 0;
    double cpuSeconds = 0;
    bool ok = false;
};

// The command runs in a shell of its own, so that the peak is its alone.
Run InChild(const std::string& command)
{
    Run run;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A waited-for process's peak covers the processes it waited for itself.
    run.peakMB = usage.ru_maxrss / 1024.0;
    run.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

const char kCompare[] = R"PY(
import sys
from osgeo import gdal
import numpy as np
a = gdal.Open(sys.argv[1]); b = gdal.Open(sys.argv[2])
ba, bb = a.GetRasterBand(1), b.GetRasterBand(1)
x, y = ba.ReadAsArray().astype(float), bb.ReadAsArray().astype(float)
ina = x != (ba.GetNoDataValue() if ba.GetNoDataValue() is not None else -1)
inb = y != 65535
both = ina & inb
print(a.RasterXSize, a.RasterYSize, int(both.sum()), int((ina | inb).sum()), int((both & (abs(x - y) <= 1)).sum()))
)PY";

void BM_ExportChannelToGeoTIFF(benchmark::State& state)
{
    Rig rig;
    for (auto _ : state)
        if (!rig.Export())
            state.SkipWithError("the export failed");
}
BENCHMARK(BM_ExportChannelToGeoTIFF)->Unit(benchmark::kMillisecond)->Iterations(1);

bool CompareWithGdalwarp()
{
    if (!CompareWithSatpy())
        return false;
    Rig rig;
    if (!rig.WriteInputs()) {
        std::fprintf(stderr, "the inputs could not be written\n");
        return false;
    }
    const std::string warp = rig.WarpCommand();
    if (!rig.Export() || std::system(warp.c_str()) != 0) {
        std::fprintf(stderr, "the export or gdalwarp failed: %s\n", warp.c_str());
        return false;
    }
    const auto out = benchref::RunPython(kCompare, {rig.ours, rig.reference});
    long w = 0, h = 0, both = 0, either = 0, same = 0;
    if (!out || std::sscanf(out->c_str(), "%ld %ld %ld %ld %ld", &w, &h, &both, &either, &same) != 5) {
        std::fprintf(stderr, "GDAL could not compare the two files\n");
        return false;
    }
    std::printf("cells covered by both: %ld of %ld covered by either; within one count in %.1f%% of them\n",
                both, either, both ? 100.0 * double(same) / double(both) : 0.0);
    if (w != kMapSide || h != kMapSide || both < either * 99 / 100 || same < both * 95 / 100) {
        std::fprintf(stderr, "the export and gdalwarp disagree\n");
        return false;
    }
    const std::string self = "'" + fs::read_symlink("/proc/self/exe").string() + "' --export-once";
    std::vector<double> ours, theirs, oursMB, theirsMB, oursCPU, theirsCPU;
    for (int run = 0; run < 5; ++run) {
        const Run a = InChild(self);
        const Run b = InChild(warp);
        if (!a.ok || !b.ok) {
            std::fprintf(stderr, "a timed run failed\n");
            return false;
        }
        ours.push_back(a.seconds), oursMB.push_back(a.peakMB), oursCPU.push_back(a.cpuSeconds);
        theirs.push_back(b.seconds), theirsMB.push_back(b.peakMB), theirsCPU.push_back(b.cpuSeconds);
    }
    for (auto* v : {&ours, &theirs, &oursMB, &theirsMB, &oursCPU, &theirsCPU})
        std::sort(v->begin(), v->end());
    benchref::PrintRatio("3712 x 3712 channel (8 segments) to a 2000 x 2000 GeoTIFF", ours[2],
                         "gdalwarp -r near of the channel as a geos GeoTIFF", theirs[2]);
    std::printf(
        "peak resident memory: ours %.0f MB, gdalwarp %.0f MB (the whole channel's counts are %.0f MB)\n",
        oursMB[2], theirsMB[2], double(kSide) * kSide * 2 / 1048576.0);
    // The wall time is what the goal counts; the processor time (user and
    // system, all threads) tells a loaded machine's waiting from the work.
    std::printf("processor time: ours %.2f s, gdalwarp %.2f s\n", oursCPU[2], theirsCPU[2]);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // One export alone, for the timed and measured runs.
    if (argc == 2 && std::string(argv[1]) == "--export-once")
        return Rig().Export() ? 0 : 1;
    // The real slot's export alone, as often as asked (with as many workers: 0 the default),
    // for profiling.
    if ((argc == 3 || argc == 4) && std::string(argv[1]) == "--real-export") {
        RealRig rig;
        const int workers = argc == 4 ? std::atoi(argv[3]) : 0;
        for (int k = 0; k < std::atoi(argv[2]); ++k)
            if (!rig.Export(workers))
                return 1;
        return 0;
    }
    return benchref::CompareThenRun(argc, argv, CompareWithGdalwarp);
}
