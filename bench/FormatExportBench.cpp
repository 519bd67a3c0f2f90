// Writing the same 4000 x 4000 ten-plane float export as ERDAS IMAGINE, GeoTIFF and PCIDSK
// through the projected sinks, against gdal_translate of the ENVI file of the same planes to
// each format. The goal: at most 1.5 times gdal_translate's time for each format. Both outputs of
// each format are read back by GDAL and must hold the same values and georeference before
// anything is timed.
#include "NumpyReference.h"
#include "export/ENVIProjectedExporterSink.h"
#include "export/ERDASProjectedExporterSink.h"
#include "export/GeoTIFFProjectedExporterSink.h"
#include "export/Grid.h"
#include "export/PCIProjectedExporterSink.h"
#include "export/ProjectedExporterSettings.h"
#include "navigation/CartographicNavigation.h"
#include "platform/base/Format.h"
#include "processing/ReprojectionDefinition.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
// Exports ten generated planes through each projected sink and compares the result with what
// gdal_translate makes of the same data. The planes are written once to disk, and an ENVI file
// built from them becomes the input of gdal_translate. Each format then gets two files, ours and
// GDAL's, which a Python script compares band by band. Only when all formats have passed are the
// timed rounds run, so a mismatch in the last format also stops the timing of the first.
constexpr int kSide = 4000;
constexpr int kPlanes = 10;

// One row per format under test: the printed name, the extension of both output files, the driver
// name given to gdal_translate, and a factory that builds a new sink for each export from the
// scratch folder.
struct Format {
    const char* name;
    const char* extension;
    const char* driver;
    std::function<std::unique_ptr<CProjectedExporterSink>(const std::string&)> make;
};

const Format kFormats[] = {
    {"ERDAS IMAGINE", ".img", "HFA",
     [](const std::string& t) { return std::make_unique<CERDASProjectedExporterSink>(t); }},
    {"GeoTIFF", ".tif", "GTiff",
     [](const std::string& t) { return std::make_unique<CGeoTIFFProjectedExporterSink>(t); }},
    {"PCIDSK", ".pix", "PCIDSK",
     [](const std::string& t) { return std::make_unique<CPCIProjectedExporterSink>(t); }},
};

// Owns the plane files and the map definition that all exports share. Check ready before use: it
// stays false if a plane or the ENVI file could not be written.
struct Rig {
    std::string folder;
    CCartographicNavigation map;
    std::vector<std::string> planes;
    bool ready = false;

    Rig()
    {
        folder = benchref::ScratchFolder("format-export");
        CReprojectionDefinition d;
        d.Navigation.m_projectionCode = 4; // Lambert conformal conic, which all four formats describe
        d.Navigation.m_spheroidCode = 12;
        d.Navigation.m_width = d.Navigation.m_height = kSide;
        d.Navigation.m_referenceColumn = d.Navigation.m_referenceLine = kSide / 2;
        d.Navigation.m_pixelSize = 1.0;
        d.Navigation.m_originLatitude = 50;
        d.Navigation.m_centralMeridian = 10;
        d.Navigation.m_firstParallel = 40;
        d.Navigation.m_secondParallel = 60;
        d.Navigation.InvalidateProjection();
        d.AutoCentre = 1;
        d.MoveCentre(50, 10);
        // Copied last, so that the map carries whatever the calls above change in the definition.
        map = d.Navigation;
        // The order matters, since the ENVI export reads the plane files that MakePlanes lists.
        ready = MakePlanes() && WriteEnvi();
    }

    ~Rig()
    {
        // Covers the plane files alone; Compare removes the exported files and the ENVI pair.
        for (const std::string& p : planes)
            fs::remove(p);
    }

    // Ten value planes that change at every pixel, so that no layout error can hide.
    bool MakePlanes()
    {
        for (int p = 0; p < kPlanes; ++p) {
            CGrid<double> grid;
            grid.SetFolder(folder);
            if (!grid.Create(kSide, true))
                return false;
            for (int r = 0; r < kSide; ++r) {
                double* row = grid.GetBuffer();
                // In the first plane, row 0 gives 0 at column 0 and 0.0371 + 17 * 0.25 = 4.2871 at
                // column 1, while row 1 column 0 gives about 1.23 + 7.75 = 8.98. A shifted column,
                // row or plane therefore shows up as different values.
                for (int c = 0; c < kSide; ++c)
                    row[c] = 100.0 * std::sin(r * 0.0123 + p) + c * 0.0371 - p * 3.5 +
                             ((r * 31 + c * 17) % 97) * 0.25;
                if (!grid.AppendRow(false))
                    return false;
            }
            planes.push_back(grid.Detach(true));
        }
        return true;
    }

    void AddPlanes(CProjectedExporterSink& sink) const
    {
        for (int p = 0; p < kPlanes; ++p) {
            CProjectedExporterPlane plane;
            plane.name = plat::Format("Plane %d", p + 1);
            plane.kind = kPlaneValues;
            plane.unit = kPlaneUnitCelsius;
            plane.wavelength = 10.8;
            plane.path = planes[size_t(p)];
            // The same files feed the ENVI export and every later run, so a sink must not take
            // them away; the destructor removes them.
            plane.deleteFile = false;
            sink.AddPlane(plane);
        }
    }

    bool Export(CProjectedExporterSink& sink, const std::string& path)
    {
        AddPlanes(sink);
        CProjectedExporterSettings settings;
        settings.m_fileName = path;
        // The result is held until the planes are released, so that DeletePlanes runs after a
        // failed export as well and the error text is read before it.
        const bool ok = sink.Write(&settings, &map, nullptr);
        if (!ok)
            std::fprintf(stderr, "%s export failed: %s\n", sink.GetFormatName().c_str(),
                         sink.GetErrorText().c_str());
        sink.DeletePlanes();
        return ok;
    }

    std::string Envi() const { return folder + "/input.dat"; }

    bool WriteEnvi()
    {
        CENVIProjectedExporterSink sink(folder);
        return Export(sink, Envi());
    }

    // Ours and GDAL's files share the folder and differ by prefix, such as ours.tif and gdal.tif,
    // so neither overwrites the other.
    std::string Ours(const Format& f) const { return folder + "/ours" + f.extension; }
    std::string Theirs(const Format& f) const { return folder + "/gdal" + f.extension; }

    bool ExportOurs(const Format& f)
    {
        // Starts each run without the previous output, so a leftover file can't pass for a new
        // one; the removal is part of the timed work, as it is in Translate.
        fs::remove(Ours(f));
        std::unique_ptr<CProjectedExporterSink> sink = f.make(folder);
        return Export(*sink, Ours(f));
    }

    // gdal_translate leaves its bytes to the system's write-back; ours are on the disk when the
    // sink answers, so the fair reference syncs its file too (both times are printed).
    bool Translate(const Format& f, bool sync) const
    {
        fs::remove(Theirs(f));
        fs::remove(Theirs(f) + ".aux.xml");
        // GDAL's ENVI reader names our "WGS 84" datum unknown (and takes WGS 84 anyway): its
        // warning is not the benchmark's business.
        std::string command = plat::Format("gdal_translate -q -of %s '%s' '%s' 2>/dev/null", f.driver,
                                           Envi().c_str(), Theirs(f).c_str());
        // Joined with && so that the sync runs only after a successful translation and the exit
        // status covers both steps.
        if (sync)
            command += plat::Format(" && sync '%s'", Theirs(f).c_str());
        // With the error output discarded, the exit status is the only sign of a failure.
        return std::system(command.c_str()) == 0;
    }
};

// Every band of both files, value for value, and where both put the map.
const char* kCompareScript = R"PY(
import sys
import numpy as np
from osgeo import gdal
a, b = gdal.Open(sys.argv[1]), gdal.Open(sys.argv[2])
if a is None or b is None:
    sys.exit("a file does not open")
if (a.RasterXSize, a.RasterYSize, a.RasterCount) != (b.RasterXSize, b.RasterYSize, b.RasterCount):
    sys.exit("sizes differ: %s vs %s" % ((a.RasterXSize, a.RasterYSize, a.RasterCount), (b.RasterXSize, b.RasterYSize, b.RasterCount)))
ga, gb = a.GetGeoTransform(), b.GetGeoTransform()
if max(abs(x - y) for x, y in zip(ga, gb)) > 1e-3:
    sys.exit("geotransforms differ: %s vs %s" % (ga, gb))
for i in range(1, a.RasterCount + 1):
    x, y = a.GetRasterBand(i), b.GetRasterBand(i)
    if x.DataType != y.DataType:
        sys.exit("band %d types differ" % i)
    if not np.array_equal(x.ReadAsArray(), y.ReadAsArray()):
        sys.exit("band %d values differ" % i)
print("same")
)PY";

bool Compare()
{
    Rig rig;
    if (!rig.ready) {
        std::fprintf(stderr, "the planes or the ENVI file could not be made\n");
        return false;
    }
    for (const Format& f : kFormats) {
        if (!rig.ExportOurs(f) || !rig.Translate(f, false)) {
            std::fprintf(stderr, "%s: an output could not be made\n", f.name);
            return false;
        }
        const auto same = benchref::RunPython(kCompareScript, {rig.Ours(f), rig.Theirs(f)});
        // Tests for a prefix, because Python's print ends the word with a newline. A mismatch
        // leaves the script through sys.exit before that word is printed.
        if (!same || same->rfind("same", 0) != 0) {
            std::fprintf(stderr, "%s: our file and gdal_translate's differ; nothing is timed\n", f.name);
            return false;
        }
    }
    for (const Format& f : kFormats) {
        std::vector<double> ours, plain, synced;
        // The three variants take turns within each round, so a slow spell of the machine tends to
        // touch all of them and not just one.
        for (int run = 0; run < 3; ++run) {
            ours.push_back(benchref::MedianSeconds(1, [&] { rig.ExportOurs(f); }));
            plain.push_back(benchref::MedianSeconds(1, [&] { rig.Translate(f, false); }));
            synced.push_back(benchref::MedianSeconds(1, [&] { rig.Translate(f, true); }));
        }
        // With three sorted times, index 1 is the median: 310, 290 and 400 ms give 310.
        std::sort(ours.begin(), ours.end());
        std::sort(plain.begin(), plain.end());
        std::sort(synced.begin(), synced.end());
        // Ratios are our time over GDAL's, so 300 ms against 200 ms prints 1.50x. The goal is only
        // printed: a slower result doesn't make Compare return false.
        std::printf("%s, %d x %d x %d float: ours %.0f ms, gdal_translate %.0f ms (%.2fx its time), "
                    "gdal_translate + sync %.0f ms (%.2fx; goal: at most 1.5x)\n",
                    f.name, kSide, kSide, kPlanes, ours[1] * 1e3, plain[1] * 1e3, ours[1] / plain[1],
                    synced[1] * 1e3, ours[1] / synced[1]);
        std::fflush(stdout);
        for (const std::string& path : {rig.Ours(f), rig.Theirs(f), rig.Theirs(f) + ".aux.xml"})
            fs::remove(path);
    }
    fs::remove(rig.Envi());
    // Turns input.dat into input.hdr, the header that goes with the ENVI data file.
    fs::remove(fs::path(rig.Envi()).replace_extension(".hdr"));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // No benchmark is registered here, so the timings of this program's own formats all come from
    // Compare.
    return benchref::CompareThenRun(argc, argv, Compare);
}
