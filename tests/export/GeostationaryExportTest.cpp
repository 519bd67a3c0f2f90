// Projected export of received geostationary segments: the real MSG-2
// IR_108 segment onto a regular latitude/longitude map, checked against
// GDAL, PROJ's geostationary projection (through satpy's area), satpy's
// brightness temperatures and pyorbital's sun.
#include "common/TestUtil.h"
#include "documents/TiledImage.h"
#include "export/ProjectedExporterSettings.h"
#include "export/SegmentedGeostationaryProjectedExporterSource.h"
#include "geostationary/LargeBuffer.h"
#include "geostationary/MSGXRITFile.h"
#include "geostationary/SegmentedProjectedExporterSegment.h"
#include "geostationary/XRITAvailableData.h"
#include "geostationary/XritTestData.h"
#include "navigation/CartographicNavigation.h"
#include "navigation/Navigation.h"
#include "platform/base/Format.h"
#include "processing/ReprojectionDefinition.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>

namespace {

const char* const kIR108 = "H-000-MSG2__-MSG2________-IR_108___-000004___-201010111400-__";
const char* const kPRO = "H-000-MSG2__-MSG2________-_________-PRO______-201010111400-__";
const char* const kEPI = "H-000-MSG2__-MSG2________-_________-EPI______-201010111400-__";

std::shared_ptr<CAcquiredFile> OpenMSG(const std::string& path)
{
    auto file = std::make_shared<CMSGXRITFile>();
    EXPECT_TRUE(file->Open(path, false)) << path;
    return file;
}

// A regular latitude/longitude (equirectangular) map of the size, centred on a place.
CCartographicNavigation LatLonMap(double lat, double lon, int width, int height, double pixelKm)
{
    CReprojectionDefinition d;
    d.Navigation.m_projectionCode = 17;
    d.Navigation.m_spheroidCode = 12;
    d.Navigation.m_width = width;
    d.Navigation.m_height = height;
    d.Navigation.m_pixelSize = pixelKm;
    d.Navigation.m_referenceColumn = width / 2;
    d.Navigation.m_referenceLine = height / 2;
    d.Navigation.m_originLatitude = 0;
    d.Navigation.m_centralMeridian = 0;
    d.Navigation.InvalidateProjection();
    d.AutoCentre = 1;
    d.MoveCentre(lat, lon);
    return d.Navigation;
}

class GeostationaryExport : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = xrittest::RealSegmentFolder();
        if (folder.empty())
            GTEST_SKIP() << "no real xRIT segments here (shared/data/xrit beside the source tree)";
        dir = testutil::MakeTempDir("geoexport");
        catalogue = std::make_unique<CMSGXRITAvailableData>(dir);
        ASSERT_TRUE(catalogue->AddFile(OpenMSG(folder + "/" + kPRO), nullptr));
        ASSERT_TRUE(catalogue->AddFile(OpenMSG(folder + "/" + kIR108), nullptr));
        CAvailableDataSubType* set = nullptr;
        ASSERT_TRUE(catalogue->FindSubType("MSG2", 0, "MSG2", &set));
        ASSERT_TRUE(set->GetFirstTime(&slot));
        CAvailableDataSegment* segment = nullptr;
        ASSERT_TRUE(slot->FindSegment("IR_108", 4, &segment));
        CNavigation* nav = segment->GetNavigation();
        ASSERT_NE(nav, nullptr);
        // The band of latitudes the segment covers, along its middle column.
        int firstColumn = 0, lastColumn = 0;
        ASSERT_TRUE(nav->GetRawColumnRange(&firstColumn, &lastColumn));
        ASSERT_TRUE(nav->GetRawLineRange(&firstLine, &lastLine));
        const int middle = (firstColumn + lastColumn) / 2;
        double lat1, lon1, lat2, lon2;
        ASSERT_TRUE(nav->RawToLatLon(middle, firstLine, &lat1, &lon1));
        ASSERT_TRUE(nav->RawToLatLon(middle, lastLine, &lat2, &lon2));
        south = std::min(lat1, lat2);
        north = std::max(lat1, lat2);
        centreLon = lon1;
    }

    std::string folder, dir;
    std::unique_ptr<CMSGXRITAvailableData> catalogue;
    CAvailableDataTime* slot = nullptr;
    int firstLine = 0, lastLine = 0;
    double south = 0, north = 0, centreLon = 0;
};

const char kCheck[] = R"PY(
import sys, warnings, datetime
warnings.filterwarnings('ignore')
import numpy as np
from osgeo import gdal, osr
ds = gdal.Open(sys.argv[1])
print(ds.RasterXSize, ds.RasterYSize, ds.RasterCount)
print(' '.join(repr(v) for v in ds.GetGeoTransform()))
srs = osr.SpatialReference(wkt=ds.GetProjection())
print(srs.ExportToProj4().replace(' ', '_') or 'none')
names = [ds.GetRasterBand(i + 1).GetDescription() for i in range(ds.RasterCount)]
print('|'.join(n.replace(' ', '_') for n in names))
def band(prefix):
    for i, n in enumerate(names):
        if n.startswith(prefix):
            b = ds.GetRasterBand(i + 1)
            return b.ReadAsArray().astype(float), b.GetNoDataValue()
    raise SystemExit('no band ' + prefix)
raw, rawNoData = band('IR_108 - raw')
val = [ds.GetRasterBand(i + 1).ReadAsArray().astype(float) for i, n in enumerate(names)
       if n.startswith('IR_108 - ') and not n.startswith('IR_108 - raw')][0]
sza = band('Solar zenith')[0]
print(repr(rawNoData))
from satpy import Scene
from pyproj import Proj
from pyorbital import astronomy
folder = sys.argv[3]
files = [folder + '/' + n for n in sys.argv[4:7]]
s = Scene(filenames=files, reader='seviri_l1b_hrit')
s.load(['IR_108'], calibration='counts')
counts = s['IR_108'].values
area = s['IR_108'].attrs['area']
t = Scene(filenames=files, reader='seviri_l1b_hrit')
t.load(['IR_108'], calibration='brightness_temperature')
bt = t['IR_108'].values
geos = area.crs.to_proj4() + ' +sweep=y'
p = Proj(geos)
print(geos.replace(' ', '_'))
x0, y1 = area.area_extent[0], area.area_extent[3]
when = datetime.datetime(2010, 10, 11, 14, 0)
for line in open(sys.argv[2]):
    c, r, lat, lon = line.split()
    c, r, lat, lon = int(c), int(r), float(lat), float(lon)
    ours, value, zenith = raw[r, c], val[r, c], sza[r, c]
    theirZenith = float(astronomy.sun_zenith_angle(when, lon, lat))
    x, y = p(lon, lat)
    col = int(round((x - x0) / area.pixel_size_x - 0.5))
    row = int(round((y1 - y) / area.pixel_size_y - 0.5))
    match, kelvin, dist = 0, float('nan'), 9
    for dr in (-1, 0, 1):
        for dc in (-1, 0, 1):
            rr, cc = row + dr, col + dc
            if 0 <= rr < counts.shape[0] and 0 <= cc < counts.shape[1] and np.isfinite(counts[rr, cc]) \
               and counts[rr, cc] == ours and abs(dr) + abs(dc) < dist:
                match, kelvin, dist = 1, float(bt[rr, cc]), abs(dr) + abs(dc)
    print(repr(float(ours)), repr(float(value)), match, dist, repr(kelvin), repr(float(zenith)), repr(theirZenith))
)PY";

} // namespace

// The segment onto a latitude/longitude map over its band of lines: GDAL
// reads the GeoTIFF with the map's georeferencing; every cell in the band
// holds the count of the pixel PROJ places there and satpy's temperature
// of it; cells beyond the segment hold no data; the sun's zenith is
// pyorbital's.
TEST_F(GeostationaryExport, SegmentOnALatLonMapMatchesPROJSatpyAndPyorbital)
{
    REQUIRE_PYTHON_MODULES("osgeo.gdal", "satpy", "pyproj", "pyorbital");
    const double margin = 2.0, cellDegrees = 0.1;
    const int H = int(std::ceil((north - south + 2 * margin) / cellDegrees)), W = 200;
    const double km = 6378.137 * cellDegrees * M_PI / 180.0;
    CCartographicNavigation map = LatLonMap((north + south) / 2, centreLon, W, H, km);

    CProjectedExporterSettings settings;
    settings.m_products = {"IR_108", "VIS006"}; // the slot has no VIS006: it makes no planes
    settings.m_fileName = dir + "/ir108.tif";
    CXRITProjectedExporter exporter(107, dir);
    ASSERT_TRUE(exporter.Run(slot, &settings, &map, nullptr, nullptr, true)) << exporter.GetErrorText();

    // 200 cells well inside the band, 20 well beyond it.
    std::mt19937 random(5);
    std::ostringstream cells;
    std::vector<bool> inside;
    while (inside.size() < 220) {
        const int c = int(random() % W), r = int(random() % H);
        double lat, lon;
        ASSERT_TRUE(map.ImageToLatLon(c, r, &lat, &lon));
        const bool in = lat > south + 0.3 && lat < north - 0.3;
        const bool out = lat < south - 0.5 || lat > north + 0.5;
        if ((inside.size() < 200 && !in) || (inside.size() >= 200 && !out))
            continue;
        inside.push_back(in);
        cells << c << ' ' << r << ' ' << lat << ' ' << lon << '\n';
    }
    testutil::WriteFileText(dir + "/cells.txt", cells.str());
    std::string out;
    ASSERT_EQ(testutil::RunPython(kCheck, {settings.m_fileName, dir + "/cells.txt", folder, kIR108, kPRO, kEPI}, &out),
              0)
        << out;
    std::istringstream in(out);
    int w = 0, h = 0, bands = 0;
    in >> w >> h >> bands;
    EXPECT_EQ(w, W);
    EXPECT_EQ(h, H);
    double gt[6];
    for (double& v : gt)
        in >> v;
    std::string proj4, names, geos;
    double noData = 0;
    in >> proj4 >> names >> noData >> geos;
    ASSERT_TRUE(in) << out;
    EXPECT_NE(proj4.find("+proj=eqc"), std::string::npos) << proj4;
    EXPECT_NE(geos.find("+proj=geos"), std::string::npos) << geos;
    EXPECT_NE(geos.find("+sweep=y"), std::string::npos) << geos;
    // The base's solar planes first, then the channel's raw and calibrated planes.
    size_t at = 0;
    for (const char* name : {"Solar_zenith", "Solar_azimuth", "IR_108_-_raw", "IR_108_-_Temperature"}) {
        EXPECT_EQ(names.compare(at, std::strlen(name), name), 0) << names;
        at = names.find('|', at) + 1;
    }
    EXPECT_EQ(bands, 4);
    // The georeferencing is the map's: its top-left cell corner and pixel size.
    double x, y, lat, lon;
    ASSERT_TRUE(map.ImageToLatLon(0, 0, &lat, &lon));
    ASSERT_TRUE(map.LatLonToProjected(lat, lon, &x, &y, false));
    EXPECT_NEAR(gt[1], km * 1000, 1e-6 * km * 1000);
    EXPECT_NEAR(gt[5], -km * 1000, 1e-6 * km * 1000);
    EXPECT_NEAR(gt[0], x - km * 500, 1e-3);
    EXPECT_NEAR(gt[3], y + km * 500, 1e-3);
    EXPECT_EQ(gt[2], 0);
    EXPECT_EQ(gt[4], 0);

    int nearest = 0, compared = 0;
    double worstKelvin = 0, worstZenith = 0;
    for (size_t i = 0; i < inside.size(); ++i) {
        double raw, value, kelvin, zenith, theirZenith;
        int match, dist;
        std::string kelvinText;
        in >> raw >> value >> match >> dist >> kelvinText >> zenith >> theirZenith;
        ASSERT_TRUE(in) << out;
        kelvin = std::strtod(kelvinText.c_str(), nullptr);
        worstZenith = std::max(worstZenith, std::fabs(zenith - theirZenith));
        // The shared sun computation is a short Fourier series: a few tenths of a degree.
        EXPECT_NEAR(zenith, theirZenith, 0.3) << "cell " << i;
        if (!inside[i]) {
            EXPECT_EQ(raw, noData) << "cell " << i << " lies beyond the segment";
            EXPECT_EQ(value, noData) << "cell " << i << " lies beyond the segment";
            continue;
        }
        EXPECT_EQ(match, 1) << "cell " << i << ": count " << raw << " is no pixel's within one of PROJ's";
        nearest += match && dist == 0;
        if (match && std::isfinite(kelvin)) {
            ++compared;
            worstKelvin = std::max(worstKelvin, std::fabs(value + 273.15 - kelvin));
            EXPECT_NEAR(value + 273.15, kelvin, 0.05) << "cell " << i;
        }
    }
    EXPECT_GT(compared, 150);
    RecordProperty("nearest", nearest);
    RecordProperty("worst_kelvin", std::to_string(worstKelvin));
    RecordProperty("worst_zenith", std::to_string(worstZenith));
}

namespace {

struct CountingProgress : IProjectedExportProgress {
    std::vector<std::string> texts;
    int cancelAfter = -1; // progress reports before the cancel; -1 never
    std::string cancelUnder; // cancels at the first report under this status when not empty
    std::vector<std::pair<std::string, double>> steps; // each report with the status it came under
    int reports = 0;
    void OnProgress(double fraction) override
    {
        ++reports;
        steps.emplace_back(texts.empty() ? std::string() : texts.back(), fraction);
    }
    bool IsCancelled() override
    {
        return (cancelAfter >= 0 && reports > cancelAfter) ||
               (!cancelUnder.empty() && !steps.empty() && steps.back().first == cancelUnder);
    }
    bool SetStatusText(const std::string& t) override
    {
        texts.push_back(t);
        return true;
    }
};

} // namespace

// Grids built for one run serve the next only while nothing they depend on
// changed: a second identical run computes no cell again (and still hands
// over the solar planes); a nudge makes them again. Without solar planes
// there is no grid to make. A cancel writes no file.
TEST_F(GeostationaryExport, GridsAreReusedUntilWhatTheyDependOnChanges)
{
    const int W = 30, H = 20;
    CCartographicNavigation map = LatLonMap((north + south) / 2, centreLon, W, H, 20.0);
    CProjectedExporterSettings settings;
    settings.m_products = {"IR_108"};
    // The solar grids are the ones kept: the cells' places in the channel are worked out from
    // the map itself, and no latitude and longitude grids are kept for them.
    settings.m_additional = true;
    settings.m_calibrated = false;
    settings.m_fileName = dir + "/reuse.tif";
    CXRITProjectedExporter exporter(107, dir);
    auto* source = exporter.GetGeostationarySource();
    ASSERT_TRUE(exporter.Run(slot, &settings, &map, nullptr, nullptr, true)) << exporter.GetErrorText();
    EXPECT_EQ(source->GetComputedCellCount(), W * H);
    EXPECT_EQ(exporter.GetSink()->GetPlaneCount(), 0) << "the planes' files go with the run";

    CountingProgress progress;
    ASSERT_TRUE(exporter.Run(slot, &settings, &map, nullptr, &progress, false)) << exporter.GetErrorText();
    EXPECT_EQ(source->GetComputedCellCount(), 0);
    EXPECT_NE(std::find(progress.texts.begin(), progress.texts.end(), "Creating grids..."), progress.texts.end());
    // Placing the cells in the channel is the first half of its part.
    const std::pair<std::string, double> placed{"Reprojecting IR_108...", 0.5};
    EXPECT_NE(std::find(progress.steps.begin(), progress.steps.end(), placed), progress.steps.end());

    settings.m_nudgeX = 3;
    ASSERT_TRUE(exporter.Run(slot, &settings, &map, nullptr, nullptr, false)) << exporter.GetErrorText();
    EXPECT_EQ(source->GetComputedCellCount(), W * H) << "a nudge moves every cell";
    ASSERT_TRUE(exporter.Run(slot, &settings, &map, nullptr, nullptr, false));
    EXPECT_EQ(source->GetComputedCellCount(), 0);

    settings.m_additional = false;
    ASSERT_TRUE(exporter.Run(slot, &settings, &map, nullptr, nullptr, false)) << exporter.GetErrorText();
    EXPECT_EQ(source->GetComputedCellCount(), 0) << "without solar planes there is no grid to make";
    EXPECT_EQ(source->GetLatitudeGrid().GetRowCount(), 0);

    // A cancel in the middle of the channel leaves no file behind.
    settings.m_fileName = dir + "/cancelled.tif";
    CountingProgress cancel;
    // The grid making reports once a row: cancelled there.
    cancel.cancelAfter = 1;
    EXPECT_FALSE(exporter.Run(slot, &settings, &map, nullptr, &cancel, true));
    EXPECT_TRUE(exporter.GetErrorText().empty()) << exporter.GetErrorText();
    EXPECT_FALSE(std::filesystem::exists(settings.m_fileName));

    // A cancel as the channel's cells are placed: the solar planes handed over before it stay
    // with the sink until the next build.
    settings.m_additional = true;
    CountingProgress placing;
    placing.cancelUnder = placed.first;
    EXPECT_FALSE(exporter.Run(slot, &settings, &map, nullptr, &placing, true));
    EXPECT_FALSE(std::filesystem::exists(settings.m_fileName));
    ASSERT_FALSE(placing.steps.empty());
    EXPECT_EQ(placing.steps.back().first, placed.first);
    EXPECT_EQ(exporter.GetSink()->GetPlaneCount(), 2);
    ASSERT_TRUE(exporter.Run(slot, &settings, &map, nullptr, nullptr, false)) << exporter.GetErrorText();
    EXPECT_EQ(exporter.GetSink()->GetPlaneCount(), 0);
}

// Placing a channel's cells tells its progress row by row and stops at the
// first row a cancel follows, before any sample is read and with no file.
TEST_F(GeostationaryExport, PlacingTheCellsReportsEachRowAndStopsAtACancel)
{
    const int W = 30, H = 40;
    CCartographicNavigation map = LatLonMap((north + south) / 2, centreLon, W, H, 20.0);
    CProjectedExporterSettings settings;
    settings.m_products = {"IR_108"};
    settings.m_additional = false;
    settings.m_calibrated = false;
    settings.m_fileName = dir + "/rows.tif";
    CXRITProjectedExporter exporter(107, dir);
    // A tie cell on every row: the step works out every row's places itself.
    auto* source =
        dynamic_cast<CSegmentedGeostationaryProjectedExporterSource*>(exporter.GetGeostationarySource());
    ASSERT_NE(source, nullptr);
    source->SetTieSpacing(1);
    const std::string status = "Reprojecting IR_108...";
    const auto placing = [&](const CountingProgress& p) {
        std::vector<double> fractions;
        for (const auto& [text, fraction] : p.steps)
            if (text == status && fraction <= 0.5)
                fractions.push_back(fraction);
        return fractions;
    };
    // Rows go a round of one row a worker at a time, and there are at most 8 workers.
    const double firstRound = 0.5 * 8 / H;
    CountingProgress progress;
    ASSERT_TRUE(exporter.Run(slot, &settings, &map, nullptr, &progress, true)) << exporter.GetErrorText();
    const std::vector<double> told = placing(progress);
    ASSERT_GE(told.size(), size_t(H / 8 + 1));
    EXPECT_GT(told.front(), 0.0);
    EXPECT_LE(told.front(), firstRound);
    EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
    EXPECT_GE(std::set<double>(told.begin(), told.end()).size(), size_t(H / 8));
    EXPECT_EQ(told.back(), 0.5);

    settings.m_fileName = dir + "/stopped.tif";
    CountingProgress cancel;
    cancel.cancelUnder = status;
    EXPECT_FALSE(exporter.Run(slot, &settings, &map, nullptr, &cancel, true));
    EXPECT_TRUE(exporter.GetErrorText().empty()) << exporter.GetErrorText();
    ASSERT_FALSE(cancel.steps.empty());
    EXPECT_EQ(cancel.steps.back().first, status);
    EXPECT_LE(cancel.steps.back().second, firstRound) << "stopped after its first rows";
    EXPECT_EQ(placing(cancel).size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(settings.m_fileName));
}

// The map option the settings name is loaded by name, for the export and for
// the preview; a name without a map option is refused with the reason.
TEST_F(GeostationaryExport, TheMapOptionIsLoadedByName)
{
    CReprojectionDefinition option;
    option.Navigation = LatLonMap((north + south) / 2, centreLon, 24, 16, 20.0);
    const std::string options = dir + "/options";
    ASSERT_TRUE(CMapOptionStore::Save(option, "Band", options));
    CProjectedExporterSettings settings;
    settings.m_products = {"IR_108"};
    settings.m_calibrated = false;
    settings.m_additional = false;
    settings.m_previewGreyProduct = "IR_108";
    settings.m_fileName = dir + "/named.tif";
    settings.m_mapOption = "Band";
    struct Target : IProjectedPreviewTarget {
        std::unique_ptr<CTiledImage> image;
        CTiledImage* CreatePreviewImage(int width, int height) override
        {
            image = std::make_unique<CTiledImage>();
            return image->Create(width, height, 32) ? image.get() : nullptr;
        }
    } target;
    CXRITProjectedExporter exporter(107, dir);
    ASSERT_TRUE(exporter.RunWithMapOption(slot, &settings, nullptr, nullptr, true, options))
        << exporter.GetErrorText();
    std::string written;
    ASSERT_TRUE(exporter.GetFirstOutputFile(written));
    EXPECT_EQ(written, settings.m_fileName);
    ASSERT_TRUE(exporter.RunPreviewWithMapOption(slot, &settings, nullptr, &target, nullptr, true, options))
        << exporter.GetErrorText();
    ASSERT_TRUE(target.image);
    EXPECT_EQ(target.image->GetWidth(), 24);
    EXPECT_EQ(target.image->GetHeight(), 16);

    settings.m_mapOption = "Missing";
    settings.m_fileName = dir + "/missing.tif";
    EXPECT_FALSE(exporter.RunWithMapOption(slot, &settings, nullptr, nullptr, true, options));
    EXPECT_FALSE(exporter.GetErrorText().empty());
    EXPECT_FALSE(std::filesystem::exists(settings.m_fileName));
    EXPECT_FALSE(exporter.RunPreviewWithMapOption(slot, &settings, nullptr, &target, nullptr, true, options));
    EXPECT_FALSE(exporter.RunWithMapOption(slot, nullptr, nullptr, nullptr, true, options));
}

// The cells' places, interpolated between tie cells, give the file the exact
// inversion of every cell gives, on a map across the whole disc and past its
// edge; a nudge moves the map's cells over the same places.
TEST_F(GeostationaryExport, TieCellsGiveTheCellsOfTheExactInversion)
{
    REQUIRE_PYTHON_MODULES("osgeo.gdal", "numpy");
    const int W = 4800, H = 400;
    CCartographicNavigation map = LatLonMap((north + south) / 2, centreLon, W, H, 4.0);
    const auto run = [&](const std::string& name, int spacing, int nudgeX, int nudgeY) {
        CProjectedExporterSettings settings;
        settings.m_products = {"IR_108"};
        settings.m_additional = false;
        settings.m_calibrated = false;
        settings.m_nudgeX = nudgeX;
        settings.m_nudgeY = nudgeY;
        settings.m_fileName = dir + "/" + name;
        CXRITProjectedExporter exporter(107, dir);
        auto* source = dynamic_cast<CSegmentedGeostationaryProjectedExporterSource*>(exporter.GetGeostationarySource());
        EXPECT_NE(source, nullptr);
        if (source && spacing >= 0)
            source->SetTieSpacing(spacing);
        EXPECT_TRUE(exporter.Run(slot, &settings, &map, nullptr, nullptr, true)) << exporter.GetErrorText();
        return settings.m_fileName;
    };
    const std::string exact = run("exact.tif", 0, 0, 0), tied = run("tied.tif", -1, 0, 0),
                      nudged = run("nudged.tif", -1, 3, 2);
    const char compare[] = R"PY(
import sys
import numpy as np
from osgeo import gdal
files = [gdal.Open(p) for p in sys.argv[1:4]]
exact, tied, nudged = (f.GetRasterBand(1).ReadAsArray() for f in files)
nodata = files[0].GetRasterBand(1).GetNoDataValue()
print(exact.size, int((exact != nodata).sum()), int((tied != exact).sum()), int((nudged[2:, 3:] != exact[:-2, :-3]).sum()))
)PY";
    std::string out;
    ASSERT_EQ(testutil::RunPython(compare, {exact, tied, nudged}, &out), 0) << out;
    std::istringstream in(out);
    long cells = 0, sampled = 0, differ = 0, moved = 0;
    ASSERT_TRUE(in >> cells >> sampled >> differ >> moved) << out;
    EXPECT_EQ(cells, long(W) * H);
    EXPECT_GT(sampled, cells / 3) << "the map must reach well into the segment";
    EXPECT_LE(differ * 1000, cells) << "cells whose sample is not the exact inversion's";
    EXPECT_EQ(moved, 0) << "nudged cells that do not show the place 3 cells left and 2 up";
    std::printf("%ld of %ld cells sampled; %.3f%% equal the exact inversion's\n", sampled, cells,
                100.0 * double(cells - differ) / double(cells));
}

// A slot without the product, an image without products and a run without a
// map are refused; a product the slot lacks makes no planes of its own.
TEST_F(GeostationaryExport, MissingInputIsRefusedOrLeftOut)
{
    CCartographicNavigation map = LatLonMap((north + south) / 2, centreLon, 10, 10, 20.0);
    CProjectedExporterSettings settings;
    settings.m_products = {"WV_062"};
    settings.m_additional = false;
    settings.m_fileName = dir + "/none.tif";
    CXRITProjectedExporter exporter(107, dir);
    // Nothing to write: the sink refuses a file without planes.
    EXPECT_FALSE(exporter.Run(slot, &settings, &map, nullptr, nullptr, true));
    EXPECT_FALSE(std::filesystem::exists(settings.m_fileName));

    CAvailableDataTime empty;
    settings.m_products = {"IR_108"};
    EXPECT_FALSE(exporter.Run(&empty, &settings, &map, nullptr, nullptr, true));
    EXPECT_EQ(exporter.GetErrorText(), "The image has no product");
    EXPECT_FALSE(exporter.Run(slot, &settings, nullptr, nullptr, nullptr, true));
    EXPECT_FALSE(exporter.Run(nullptr, &settings, &map, nullptr, nullptr, true));
}

// The base source keeps every cell's latitude and longitude, -400 in both
// where the map has no place on the earth (the corners of an orthographic map
// larger than the disc), and hands the sink the solar planes, also when a
// second build reuses its grids.
TEST_F(GeostationaryExport, TheBaseSourceKeepsEveryCellsPlace)
{
    CReprojectionDefinition d;
    d.Navigation.m_projectionCode = 14;
    d.Navigation.m_spheroidCode = 19;
    d.Navigation.m_width = d.Navigation.m_height = 40;
    d.Navigation.m_pixelSize = 400.0;
    d.Navigation.m_referenceColumn = d.Navigation.m_referenceLine = 20;
    d.Navigation.m_originLatitude = 0;
    d.Navigation.m_centralMeridian = 0;
    d.Navigation.InvalidateProjection();
    CCartographicNavigation& map = d.Navigation;
    CProjectedExporterSettings settings;
    settings.m_calibrated = false;
    settings.m_additional = true;
    CGeostationaryProjectedExporterSource source("Test", dir);
    CProjectedExporterSink sink("Test", ".test", 0, dir);
    CountingProgress progress;
    // A product without a satellite name hands the sink none.
    CAvailableDataProduct* first = nullptr;
    ASSERT_TRUE(slot->GetFirstProduct(&first));
    const std::string satellite = first->m_satelliteName;
    first->m_satelliteName.clear();
    const bool built = source.Build(slot, &settings, &map, &sink, nullptr, &progress);
    first->m_satelliteName = satellite;
    ASSERT_TRUE(built) << source.GetErrorText();
    EXPECT_EQ(sink.GetSourceFileName(), "");
    EXPECT_EQ(source.GetComputedCellCount(), 40 * 40);
    CGrid<double>& lat = source.GetLatitudeGrid();
    CGrid<double>& lon = source.GetLongitudeGrid();
    ASSERT_EQ(lat.GetRowCount(), 40);
    ASSERT_EQ(lon.GetRowCount(), 40);
    for (const auto& [c, r] : {std::pair{0, 0}, std::pair{39, 39}, std::pair{20, 20}, std::pair{25, 12}}) {
        SCOPED_TRACE(plat::Format("cell %d, %d", c, r));
        double a = 0, o = 0;
        const bool onEarth = map.ImageToLatLon(c, r, &a, &o);
        EXPECT_EQ(onEarth, c == r ? c == 20 : true);
        ASSERT_TRUE(lat.GetRow(r, false));
        const double gridLat = lat.GetRow(r, false)[c];
        ASSERT_TRUE(lon.GetRow(r, false));
        const double gridLon = lon.GetRow(r, false)[c];
        EXPECT_EQ(gridLat, onEarth ? a : -400.0);
        EXPECT_EQ(gridLon, onEarth ? o : -400.0);
    }
    auto planeNames = [&]() {
        std::string names;
        for (CProjectedExporterPlane* plane = sink.GetFirstPlane(); plane; plane = sink.GetNextPlane())
            names += plane->name + ";";
        return names;
    };
    EXPECT_EQ(planeNames(), "Solar zenith;Solar azimuth;");
    EXPECT_NE(std::find(progress.texts.begin(), progress.texts.end(), "Creating grids..."), progress.texts.end());

    CountingProgress again;
    ASSERT_TRUE(source.Build(slot, &settings, &map, &sink, nullptr, &again)) << source.GetErrorText();
    EXPECT_EQ(source.GetComputedCellCount(), 0);
    EXPECT_NE(std::find(again.texts.begin(), again.texts.end(), "Creating grids..."), again.texts.end());
    EXPECT_EQ(planeNames(), "Solar zenith;Solar azimuth;");
    sink.DeletePlanes();
    EXPECT_TRUE(source.Reset());
    EXPECT_EQ(lat.GetRowCount(), 0);
}

// The channel beside a prologue of another satellite and slot, which must not
// be taken for the slot's own: the export runs (never a crash) and holds what
// the channel without any prologue gives, counts and values alike.
TEST_F(GeostationaryExport, APrologueOfAnotherSlotIsNotUsed)
{
    const char* const otherPRO = "H-000-MSG3__-MSG3________-_________-PRO______-201311271015-__";
    if (!std::filesystem::exists(folder + "/" + otherPRO))
        GTEST_SKIP() << "no prologue of another slot here";
    const int W = 20, H = 20;
    CCartographicNavigation map = LatLonMap((north + south) / 2, centreLon, W, H, 20.0);
    auto exportWith = [&](const std::vector<std::string>& files, const std::string& name) {
        CMSGXRITAvailableData other(dir);
        for (const std::string& file : files)
            EXPECT_TRUE(other.AddFile(OpenMSG(folder + "/" + file), nullptr)) << file;
        CAvailableDataSubType* set = nullptr;
        CAvailableDataTime* time = nullptr;
        EXPECT_TRUE(other.FindSubType("MSG2", 0, "MSG2", &set));
        EXPECT_TRUE(set && set->GetFirstTime(&time));
        CProjectedExporterSettings settings;
        settings.m_products = {"IR_108"};
        settings.m_additional = false;
        settings.m_fileName = dir + "/" + name;
        CXRITProjectedExporter exporter(103, dir);
        EXPECT_TRUE(time && exporter.Run(time, &settings, &map, nullptr, nullptr, true))
            << exporter.GetErrorText();
        return testutil::ReadFileText(settings.m_fileName);
    };
    const std::string alone = exportWith({kIR108}, "alone.dat");
    const std::string beside = exportWith({otherPRO, kIR108}, "beside.dat");
    const size_t plane = size_t(W) * H;
    ASSERT_EQ(alone.size(), plane * 4 * 2) << "a raw and a calibrated plane";
    EXPECT_TRUE(beside == alone) << "the other slot's prologue changed the export";
    std::vector<float> values(plane);
    std::memcpy(values.data(), beside.data(), plane * 4);
    EXPECT_GT(std::count_if(values.begin(), values.end(), [](float v) { return v != kExportNoDataValue; }),
              std::ptrdiff_t(plane / 2))
        << "the counts do not need the prologue";
}

// The same slot to the four formats: GDAL reads each, and every band holds
// the same values in all four (no-data where any has it).
TEST_F(GeostationaryExport, TheFourFormatsHoldTheSameValues)
{
    REQUIRE_PYTHON_MODULES("osgeo.gdal", "numpy");
    const int W = 40, H = 30;
    CCartographicNavigation map = LatLonMap((north + south) / 2, centreLon, W, H, 60.0);
    std::vector<std::string> paths;
    for (const auto& [format, extension] : std::vector<std::pair<int, std::string>>{
             {102, "pix"}, {103, "dat"}, {104, "img"}, {107, "tif"}}) {
        CProjectedExporterSettings settings;
        settings.m_products = {"IR_108"};
        settings.m_fileName = dir + "/four." + extension;
        CXRITProjectedExporter exporter(format, dir);
        ASSERT_TRUE(exporter.Run(slot, &settings, &map, nullptr, nullptr, true))
            << format << ": " << exporter.GetErrorText();
        paths.push_back(settings.m_fileName);
    }
    const char* script = R"PY(
import sys
import numpy as np
from osgeo import gdal
sets = []
for path in sys.argv[1:]:
    ds = gdal.Open(path)
    bands = {}
    for i in range(ds.RasterCount):
        b = ds.GetRasterBand(i + 1)
        a = b.ReadAsArray().astype(float)
        nd = b.GetNoDataValue()
        if nd is not None:
            a[a == nd] = np.nan
        bands[b.GetDescription().split(' (')[0]] = a
    sets.append((ds.GetDriver().ShortName, ds.RasterXSize, ds.RasterYSize, bands))
for name, w, h, bands in sets:
    print(name, w, h, len(bands), int(np.isfinite(bands.get('IR_108 - raw', np.zeros(1))).sum()))
ref = sets[-1][3]
for name, w, h, bands in sets:
    same = sorted(bands) == sorted(ref) and all(np.array_equal(bands[k], ref[k], equal_nan=True) for k in ref)
    print(name, int(same), '|'.join(k.replace(' ', '_') for k in bands))
)PY";
    std::string out;
    ASSERT_EQ(testutil::RunPython(script, paths, &out), 0) << out;
    std::istringstream in(out);
    for (int i = 0; i < 4; ++i) {
        std::string driver;
        int w = 0, h = 0, bands = 0, finite = 0;
        in >> driver >> w >> h >> bands >> finite;
        ASSERT_TRUE(in) << out;
        EXPECT_EQ(w, W) << driver;
        EXPECT_EQ(h, H) << driver;
        EXPECT_EQ(bands, 4) << driver;
        EXPECT_GT(finite, 0) << driver;
        EXPECT_LT(finite, W * H) << driver << ": the map reaches beyond the segment";
    }
    for (int i = 0; i < 4; ++i) {
        std::string driver;
        int same = 0;
        std::string differences;
        in >> driver >> same >> differences;
        EXPECT_EQ(same, 1) << driver << " " << differences << "\n" << out;
    }
}

// The station files the slot's segments in one folder and its prologue in
// another. The catalogue handed to the run is the one the calibration finds
// the prologue through; a run handed none still writes the calibrated plane
// in its place after the solar planes and the counts, named "Uncalibrated",
// without a unit and no data in every cell.
TEST_F(GeostationaryExport, TheRunsCatalogueCalibratesAndWithoutOneThePlaneIsUncalibrated)
{
    namespace fs = std::filesystem;
    const std::string root = dir + "/station";
    fs::create_directories(root + "/images");
    fs::create_directories(root + "/cycles");
    fs::copy_file(folder + "/" + kIR108, root + "/images/" + kIR108);
    fs::copy_file(folder + "/" + kPRO, root + "/cycles/" + kPRO);
    CMSGXRITAvailableData scan(testutil::MakeTempDir("previews"));
    ASSERT_TRUE(scan.Refresh(root, false));
    CAvailableDataSubType* set = nullptr;
    CAvailableDataTime* time = nullptr;
    ASSERT_TRUE(scan.FindSubType("MSG2", 0, "MSG2", &set));
    ASSERT_TRUE(set->GetFirstTime(&time));

    const int W = 16, H = 12;
    const size_t cells = size_t(W) * H;
    CCartographicNavigation map = LatLonMap((north + south) / 2, centreLon, W, H, 20.0);
    CProjectedExporterSettings settings;
    settings.m_products = {"IR_108", "VIS006"}; // the slot has no VIS006: it makes no planes
    settings.m_raw = settings.m_calibrated = settings.m_additional = true;
    CXRITProjectedExporter exporter(103, dir);
    struct Case {
        const char* name;
        CXRITSegmentFinder* catalogue;
        const char* values;
    };
    for (const Case& c : {Case{"alone", nullptr, "IR_108 - Uncalibrated (10.800\xC2\xB5m)"},
                          Case{"found", &scan,
                               "IR_108 - Temperature (10.800\xC2\xB5m; \xC2\xB0"
                               "C)"}}) {
        SCOPED_TRACE(c.name);
        settings.m_fileName = dir + "/" + c.name + ".dat";
        ASSERT_TRUE(exporter.Run(time, &settings, &map, c.catalogue, nullptr, true))
            << exporter.GetErrorText();
        const std::string header = testutil::ReadFileText(dir + "/" + c.name + ".hdr");
        const size_t names = header.find("band names = {");
        ASSERT_NE(names, std::string::npos) << header;
        EXPECT_EQ(header.substr(names), std::string("band names = {\r\nSolar zenith (\xC2\xB0)") +
                                            ",\r\nSolar azimuth (\xC2\xB0)" +
                                            ",\r\nIR_108 - raw (10.800\xC2\xB5m),\r\n" + c.values + " }\r\n");
        const std::string data = testutil::ReadFileText(settings.m_fileName);
        ASSERT_EQ(data.size(), cells * 4 * sizeof(float));
        std::vector<float> counts(cells), values(cells);
        std::memcpy(counts.data(), data.data() + 2 * cells * sizeof(float), cells * sizeof(float));
        std::memcpy(values.data(), data.data() + 3 * cells * sizeof(float), cells * sizeof(float));
        const auto held =
            std::count_if(counts.begin(), counts.end(), [](float v) { return v != kExportNoDataValue; });
        EXPECT_GT(held, std::ptrdiff_t(cells / 2)) << "the counts need no prologue";
        if (!c.catalogue) {
            EXPECT_EQ(std::count(values.begin(), values.end(), kExportNoDataValue), std::ptrdiff_t(cells));
            EXPECT_NE(exporter.GetSource()->GetNoticeText().find("No calibration could be made for IR_108"),
                      std::string::npos);
        } else {
            // Cloud tops to warm ground, in degrees Celsius, wherever there is a count.
            EXPECT_EQ(std::count_if(values.begin(), values.end(), [](float v) { return v > -90 && v < 60; }),
                      held);
            EXPECT_TRUE(exporter.GetSource()->GetNoticeText().empty())
                << exporter.GetSource()->GetNoticeText();
        }
    }
}

// A segment of another channel's size filed under the channel (here the HRV
// segment as IR_108 segment 5) is left out: its band of lines is no data,
// the real segment's cells keep their counts, and nothing crashes.
TEST_F(GeostationaryExport, ASegmentOfAnotherSizeIsLeftOut)
{
    REQUIRE_PYTHON_MODULES("osgeo.gdal", "numpy");
    const char* const kHRV = "H-000-MSG2__-MSG2________-HRV______-000012___-201010111400-__";
    ASSERT_TRUE(catalogue->AddFile(OpenMSG(folder + "/" + kHRV), nullptr));
    CAvailableDataProduct* ir = nullptr;
    CAvailableDataProduct* hrv = nullptr;
    ASSERT_TRUE(slot->FindProduct("IR_108", &ir));
    ASSERT_TRUE(slot->FindProduct("HRV", &hrv));
    CAvailableDataSegment* hrvSegment = nullptr;
    ASSERT_TRUE(hrv->GetFirstSegment(&hrvSegment));
    auto misfiled = std::make_unique<CAvailableDataSegment>(*hrvSegment);
    ir->SetSegment(5, std::move(misfiled));

    const int W = 30, H = 40;
    CCartographicNavigation map = LatLonMap(north + 2, centreLon, W, H, 30.0);
    CProjectedExporterSettings settings;
    settings.m_products = {"IR_108"};
    settings.m_additional = false;
    settings.m_calibrated = false;
    settings.m_fileName = dir + "/misfiled.tif";
    CXRITProjectedExporter exporter(107, dir);
    ASSERT_TRUE(exporter.Run(slot, &settings, &map, nullptr, nullptr, true)) << exporter.GetErrorText();
    EXPECT_NE(exporter.GetSource()->GetNoticeText().find("Segment 5 of IR_108"), std::string::npos);
    // North of the real segment (where segment 5 would lie) everything is no data.
    const char* script = R"PY(
import sys
import numpy as np
from osgeo import gdal
ds = gdal.Open(sys.argv[1])
b = ds.GetRasterBand(1)
a = b.ReadAsArray()
print(int((a != b.GetNoDataValue()).sum()))
)PY";
    std::string out;
    ASSERT_EQ(testutil::RunPython(script, {settings.m_fileName}, &out), 0) << out;
    int withData = -1;
    std::istringstream(out) >> withData;
    int south0 = 0;
    for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c) {
            double lat, lon;
            // The segment's northern line is centred on north: the cells it is nearest to reach
            // half its 3-km pixel (0.014 degree) beyond.
            if (map.ImageToLatLon(c, r, &lat, &lon) && lat < north + 0.03)
                ++south0;
        }
    EXPECT_GT(withData, 0) << "the real segment's cells";
    EXPECT_LE(withData, south0) << "cells beyond the real segment hold data";
}

// The preview draws the preview product where the segment lies (the rest
// stays as the new image has it), and refuses a product the slot lacks
// without drawing.
TEST_F(GeostationaryExport, PreviewDrawsThePreviewProductOnly)
{
    struct Target : IProjectedPreviewTarget {
        std::unique_ptr<CTiledImage> image;
        int made = 0;
        CTiledImage* CreatePreviewImage(int width, int height) override
        {
            ++made;
            image = std::make_unique<CTiledImage>();
            return image->Create(width, height, 32) ? image.get() : nullptr;
        }
    } target;
    const int W = 30, H = 40;
    CCartographicNavigation map = LatLonMap(north, centreLon, W, H, 30.0);
    CProjectedExporterSettings settings;
    settings.m_previewGreyProduct = "VIS006";
    CXRITProjectedExporter exporter(107, dir);
    EXPECT_FALSE(exporter.RunPreview(slot, &settings, &map, &target, nullptr, nullptr, true));
    EXPECT_EQ(target.made, 0);

    settings.m_previewGreyProduct = "IR_108";
    ASSERT_TRUE(exporter.RunPreview(slot, &settings, &map, &target, nullptr, nullptr, true))
        << exporter.GetErrorText();
    ASSERT_EQ(target.made, 1);
    int inside = 0, drawnInside = 0, drawnOutside = 0;
    for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c) {
            double lat, lon;
            ASSERT_TRUE(map.ImageToLatLon(c, r, &lat, &lon));
            const bool drawn = (target.image->GetPixelRGB(c, r) & 0xFFFFFF) != 0;
            if (lat < north - 0.3) {
                ++inside;
                drawnInside += drawn;
            } else if (lat > north + 0.3) {
                drawnOutside += drawn;
            }
        }
    EXPECT_GT(inside, 0);
    EXPECT_GT(drawnInside, inside * 9 / 10);
    EXPECT_EQ(drawnOutside, 0);
}

// The export reads the samples of a line through runs of its columns, found once per line; every
// pixel read so must be the one the segment's own lookup gives, on the edges of each run too, and
// in the HRV channel, whose lines may be shifted sideways.
TEST_F(GeostationaryExport, LineRunsReadTheSamplesOfTheSegmentsLookup)
{
    const char* const kHRV = "H-000-MSG2__-MSG2________-HRV______-000012___-201010111400-__";
    ASSERT_TRUE(catalogue->AddFile(OpenMSG(folder + "/" + kHRV), nullptr));
    for (const auto& [name, number] : {std::pair<std::string, int>{"IR_108", 4}, {"HRV", 12}}) {
        SCOPED_TRACE(name);
        CAvailableDataProduct* channel = nullptr;
        CAvailableDataSegment* segment = nullptr;
        ASSERT_TRUE(slot->FindProduct(name, &channel));
        ASSERT_TRUE(channel->FindSegment(number, &segment));
        CXRITProjectedExporterSegment samples;
        ASSERT_TRUE(samples.Initialise(number, channel, segment, 16));
        ASSERT_TRUE(samples.LoadData());
        int first = 0, last = 0, left = 0, right = 0;
        ASSERT_TRUE(segment->GetNavigation()->GetRawLineRange(&first, &last));
        ASSERT_TRUE(segment->GetNavigation()->GetRawColumnRange(&left, &right));
        int64_t read = 0, mismatched = 0;
        for (int line = std::min(first, last) - 2; line <= std::max(first, last) + 2; ++line) {
            CSegmentedProjectedExporterSegment::TLineRun run;
            bool haveRun = false;
            for (int column = std::min(left, right) - 3; column <= std::max(left, right) + 3; ++column) {
                uint16_t sample = 0, expected = 0;
                const bool want = samples.GetSample(column, line, &sample, &expected);
                if (!haveRun || column < run.first || column > run.last)
                    haveRun = samples.FindLineRun(column, line, &run);
                const int value =
                    haveRun && column >= run.first && column <= run.last ? samples.RunValue(run, column) : -1;
                const bool got = value >= 0;
                const uint16_t raw = got ? uint16_t(value) : 0;
                // A pixel outside any run is read by the lookup itself.
                if (!haveRun)
                    continue;
                ++read;
                if (got != want || (got && raw != expected))
                    ++mismatched;
            }
        }
        EXPECT_GT(read, int64_t(400) * 3000);
        EXPECT_EQ(mismatched, 0);
    }
}

namespace {

// The 10-bit samples of a data field as the standard packs them (big-endian, no padding), read
// from the file's block reader: -1 past what the field holds.
int PackedSample(const uint8_t* data, uint64_t bits, uint64_t index)
{
    if (index * 10 + 10 > bits)
        return -1;
    int v = 0;
    for (uint64_t b = index * 10; b < index * 10 + 10; ++b)
        v = v << 1 | (data[b / 8] >> (7 - b % 8) & 1);
    return v;
}

} // namespace

// A segment is read for the export as the file's block reader reads its data field: every
// sample of the full segment and of one cut short (whose missing samples are none).
TEST_F(GeostationaryExport, SegmentsAreReadAsTheFileHoldsThem)
{
    const std::string whole = folder + "/" + kIR108, cut = dir + "/" + kIR108;
    {
        std::ifstream in(whole, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A third of the lines lost, and a line cut in the middle of a sample.
        std::ofstream(cut, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size() - 3712 * 10 / 8 * 150 - 3));
    }
    for (const std::string& path : {whole, cut}) {
        SCOPED_TRACE(path);
        CMSGXRITAvailableData other(dir + "/other");
        ASSERT_TRUE(other.AddFile(OpenMSG(folder + "/" + kPRO), nullptr));
        std::shared_ptr<CAcquiredFile> file = OpenMSG(path);
        ASSERT_TRUE(other.AddFile(file, nullptr));
        CAvailableDataSubType* set = nullptr;
        CAvailableDataTime* time = nullptr;
        CAvailableDataProduct* channel = nullptr;
        CAvailableDataSegment* segment = nullptr;
        ASSERT_TRUE(other.FindSubType("MSG2", 0, "MSG2", &set) && set->GetFirstTime(&time));
        ASSERT_TRUE(time->FindProduct("IR_108", &channel) && channel->FindSegment(4, &segment));
        uint8_t* block = nullptr;
        uint64_t size = 0;
        ASSERT_TRUE(file->ReadDataBlock(&block, &size, 2, false));
        std::unique_ptr<uint8_t, decltype(&std::free)> owned(block, &std::free);
        const uint64_t bits = std::min<uint64_t>(size * 8, uint64_t(file->GetDataBits()));
        CXRITProjectedExporterSegment samples;
        ASSERT_TRUE(samples.Initialise(4, channel, segment, 16));
        ASSERT_TRUE(samples.LoadData());
        EXPECT_EQ(samples.GetLoadedBits(), bits);
        CNavigation* nav = segment->GetNavigation();
        int left = 0, right = 0, first = 0, last = 0;
        ASSERT_TRUE(nav->GetRawColumnRange(&left, &right) && nav->GetRawLineRange(&first, &last));
        int64_t present = 0, absent = 0, mismatched = 0;
        for (int line = std::min(first, last); line <= std::max(first, last); ++line)
            for (int column = std::min(left, right); column <= std::max(left, right); ++column) {
                unsigned index = 0;
                ASSERT_TRUE(nav->PixelToIndex(column, line, &index));
                const int expected = PackedSample(block, bits, index);
                uint16_t sample = 0, raw = 0;
                const bool got = samples.GetSample(column, line, &sample, &raw);
                mismatched += got != (expected >= 0) || (got && raw != expected);
                (expected >= 0 ? present : absent) += 1;
            }
        EXPECT_EQ(mismatched, 0);
        EXPECT_GT(present, int64_t(3712) * 300);
        if (path == cut)
            EXPECT_GT(absent, int64_t(3712) * 150);
        else
            EXPECT_EQ(absent, 0);
    }
}

// The export's large buffers: small and huge-page sizes hold what is written to every byte, and a
// released huge-page block serves the next buffer of its size (whose bytes are written anew).
TEST(LargeBuffer, BuffersHoldWhatIsWrittenAndBlocksAreReused)
{
    for (size_t bytes : {size_t(1000), CLargeBuffer::kHugeFrom - 1, CLargeBuffer::kHugeFrom, size_t(5) << 20}) {
        SCOPED_TRACE(bytes);
        CLargeBuffer buffer;
        ASSERT_TRUE(buffer.Allocate(bytes));
        ASSERT_FALSE(buffer.empty());
        for (size_t i = 0; i < bytes; ++i)
            buffer.data()[i] = uint8_t(i * 7 + 3);
        size_t wrong = 0;
        for (size_t i = 0; i < bytes; ++i)
            wrong += buffer.data()[i] != uint8_t(i * 7 + 3);
        EXPECT_EQ(wrong, 0u);
        if (bytes >= CLargeBuffer::kHugeFrom) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.data()) % CLargeBuffer::kHuge, 0u);
            const uint8_t* first = buffer.data();
            CLargeBuffer moved(std::move(buffer));
            EXPECT_TRUE(buffer.empty());
            EXPECT_EQ(moved.data(), first);
            moved.Release();
            CLargeBuffer again;
            ASSERT_TRUE(again.Allocate(bytes));
            EXPECT_EQ(again.data(), first) << "the released block is reused";
            std::memset(again.data(), 0x5A, bytes);
            EXPECT_EQ(again.data()[bytes - 1], 0x5A);
        }
    }
    CLargeBuffer none;
    EXPECT_TRUE(none.Allocate(0));
    EXPECT_TRUE(none.empty());
}
