// The visible planes of a projected export hold the albedo divided by the cosine of the solar
// zenith (the angle capped at 80 degrees): a NOAA 19 pass exported by every format, its band
// names and metadata read by GDAL, and its values checked against pygac's reflectances of the
// exported counts divided by the cosine of pyorbital's solar zenith at each cell.
#include "PolarMap.h"
#include "calibration/BaseAVHRRCalibration.h"
#include "calibration/CalibrationArray.h"
#include "calibration/HRPTCalibration.h"
#include "common/TestUtil.h"
#include "export/ProjectedExporterSettings.h"
#include "export/ProjectedExporters.h"
#include "fixtures/DundeeRecording.h"
#include "fixtures/HrptGenerator.h"
#include "fixtures/TwoLineElementsFixture.h"
#include "navigation/CartographicNavigation.h"
#include "navigation/OrbitEngine.h"
#include "navigation/SGP4Navigation.h"
#include "navigation/SatelliteSettings.h"
#include "platform/base/File.h"
#include "platform/base/Format.h"
#include "polar/AcquiredFileInfo.h"
#include "polar/DataUnit.h"
#include "polar/HRPTFile.h"
#include "processing/ReprojectionDefinition.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Dual-gain coefficients of channels 1 and 2 near NOAA 19's published ones, chosen so that
// pygac's form (a dark count, a low slope of three decimals, a high slope three times it,
// meeting at the switch) gives the very same lines: low slope, low intercept, high slope,
// high intercept, switch; then pygac's dark count and s0.
struct TVisible {
    float lowSlope, lowIntercept, highSlope, highIntercept;
    int gainSwitch;
    double dark, s0;
};
constexpr TVisible kVisible[2] = {
    {0.051f, -1.989f, 0.153f, -52.581f, 496, 39.0, 0.102},  // 457 x 0.051 - 496 x 0.153 = -52.581
    {0.053f, -2.12f, 0.159f, -55.12f, 500, 40.0, 0.106},    // 460 x 0.053 - 500 x 0.159 = -55.12
};

// Counts of both gains in every line: below the dark count (no albedo), across the switch and
// up to the top of the range.
uint16_t VisibleCount(int line, int sample, int channel)
{
    return uint16_t(30 + (sample * (channel ? 5 : 7) + line * (channel ? 11 : 3)) % 960);
}

struct TPass {
    std::string dir;
    fixtures::HrptPassPlan plan;
    fixtures::HrptPass written;
    std::unique_ptr<CHRPTFile> file;
    std::unique_ptr<CSGP4Navigation> navigation;
};

// A NOAA 19 pass on the ground track of the generator's March pass (the far south Atlantic), in
// mid-October, when the sun stands low over it: its cells reach beyond the 80 degree cap and stay
// short of it.
std::unique_ptr<TPass> MakeOctoberPass(int lines)
{
    auto p = std::make_unique<TPass>();
    p->dir = testutil::MakeTempDir("sunnorm");
    p->plan.lines = lines;
    p->plan.satelliteName = "NOAA 19";
    p->plan.dayOfYear = 290;
    // Channels 3 and 4 carry the scan line (4 never 0, the count of cells the pass does not see),
    // so that an export tells of every cell which line it took.
    p->plan.scene = [](int line, uint16_t* counts) {
        for (int s = 0; s < 2048; ++s)
            for (int c = 0; c < 5; ++c)
                counts[s * 5 + c] = c < 2    ? VisibleCount(line, s, c)
                                    : c == 2 ? uint16_t(line & 1023)
                                    : c == 3 ? uint16_t((line >> 10) + 1)
                                             : uint16_t(500);
    };
    EXPECT_TRUE(fixtures::WriteHrptPass(p->dir, p->plan, &p->written));
    std::unique_ptr<CAcquiredFile> loaded = LoadInfoFile(p->written.infoPath, 231);
    p->file.reset(dynamic_cast<CHRPTFile*>(loaded.release()));
    EXPECT_TRUE(p->file);
    if (!p->file)
        return p;
    // The elements' node moves with the sun, so the same UTC time finds the same ground track.
    fixtures::TwoLineElementFields elements = fixtures::Noaa19Elements(24000.0 + p->plan.dayOfYear - 0.5);
    elements.node = std::fmod(elements.node + 0.9856474 * (p->plan.dayOfYear - 75), 360.0);
    std::string name, line1, line2;
    fixtures::MakeTwoLineElements(elements, &name, &line1, &line2);
    TOrbitRecord record;
    COrbitEngine::ParseTwoLineElements(name, line1, line2, &record);
    record.scanAngle = 55.37f;
    record.linesPerSecond = 6;
    record.dataFormat = 11; // a NOAA KLM HRPT pass
    CSatelliteSettings& s = p->file->GetSatelliteSettings();
    fixtures::SetListedSatellite(s, "NOAA 19");
    fixtures::SetNoaa19Calibration(s);
    s.SetElementsFromOrbitRecord(&record);
    s.SetName("NOAA 19");
    for (int plane = 0; plane < 2; ++plane) {
        auto* klm = dynamic_cast<CHRPTKLMCalibration*>(s.GetCalibrations().Lookup(plane));
        EXPECT_NE(klm, nullptr);
        if (klm) {
            const TVisible& v = kVisible[plane];
            klm->SetVisibleCoefficients(v.lowSlope, v.lowIntercept, v.highSlope, v.highIntercept, v.gainSwitch);
        }
    }
    // The importer's set-up of the calibrations: every scan line seen, then the tables built.
    plat::File raw;
    EXPECT_TRUE(raw.Open(p->written.rawPath, plat::File::modeRead | plat::File::shareDenyWrite));
    auto unit = p->file->CreateDataUnit();
    for (int line = 0; line < lines; ++line) {
        if (!p->file->ReadScanLine(raw, line, *unit))
            continue;
        for (int plane = 0; plane < 5; ++plane)
            if (auto* c = dynamic_cast<CBaseAVHRRCalibration*>(s.GetCalibrations().Lookup(plane)))
                c->AddLine(line, unit->GetData(), unit->GetHeldBytes());
    }
    for (int plane = 0; plane < 5; ++plane)
        s.GetCalibrations().Lookup(plane)->InitialiseFromSource(p->file.get());
    EXPECT_TRUE(s.GetCalibrations().HasCalibratedValues(0));
    TPolarPassNavigationSource source;
    source.settings = &s;
    source.passDirection = p->file->GetPassDirection();
    source.passStart = p->file->GetStartTime();
    source.startMsOfDay = p->plan.startMs;
    source.pixels = 2048;
    source.lines = lines;
    source.stationHeightMetres = 100;
    source.stationWestLongitude = 3;
    source.stationLatitude = 56;
    p->navigation = std::make_unique<CSGP4Navigation>();
    EXPECT_TRUE(p->navigation->Initialise(&source));
    return p;
}

// A polar stereographic map of the given size centred on the pass.
CCartographicNavigation MapOverPass(TPass& p, int width, int height, double pixelKm)
{
    double lat = 0, lon = 0;
    EXPECT_TRUE(p.navigation->RawToLatLon(1024, p.plan.lines / 2, &lat, &lon));
    return exporttest::PolarMap(lat, lon, width, height, pixelKm);
}

std::map<std::string, std::string> ParseLines(const std::string& out)
{
    std::map<std::string, std::string> rows;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        const size_t space = line.find(' ');
        if (space != std::string::npos)
            rows[line.substr(0, space)] = line.substr(space + 1);
    }
    return rows;
}

// The time code of every line of the pass, as milliseconds of its day, one a line, for the scripts.
std::string WriteLineTimes(const TPass& p)
{
    std::string text;
    for (int line = 0; line < p.plan.lines; ++line)
        text += std::to_string(fixtures::HrptLineMs(p.plan, line)) + "\n";
    const std::string path = p.dir + "/line-times.txt";
    testutil::WriteFileText(path, text);
    return path;
}

// Script prelude: opens the export (argv 1), finds its bands by name, and gives every cell's place
// (lon, lat at the cell's centre, by GDAL and PROJ), its scan line (from the raw channels 3 and 4)
// and that line's time from its time code (argv 2 the file of WriteLineTimes, argv 3 and 4 the
// year and the day of the year); `seen` marks the cells the pass covers.
const char kCellsPy[] = R"PY(
import sys, datetime, warnings
import numpy as np
from osgeo import gdal, osr
warnings.simplefilter('ignore')
gdal.UseExceptions()
ds = gdal.Open(sys.argv[1])
bands = {ds.GetRasterBand(b).GetDescription(): b for b in range(1, ds.RasterCount + 1)}
def band(prefix):
    return [ds.GetRasterBand(b) for d, b in bands.items() if d.startswith(prefix)][0].ReadAsArray().astype(float)
width, height = ds.RasterXSize, ds.RasterYSize
g = ds.GetGeoTransform()
cols, rows = np.meshgrid(np.arange(width) + 0.5, np.arange(height) + 0.5)
x, y = g[0] + cols * g[1] + rows * g[2], g[3] + cols * g[4] + rows * g[5]
srs = osr.SpatialReference(wkt=ds.GetProjection())
srs.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
geo = srs.CloneGeogCS()
geo.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
points = np.array(osr.CoordinateTransformation(srs, geo).TransformPoints(np.column_stack([x.ravel(), y.ravel()])))
lon, lat = points[:, 0].reshape(height, width), points[:, 1].reshape(height, width)
ch3, ch4 = band('AVHRR channel 3 - raw'), band('AVHRR channel 4 - raw')
seen = ch4 > 0
line = np.where(seen, ch3 + 1024 * (ch4 - 1), 0).astype(int)
ms = np.array([int(v) for v in open(sys.argv[2])])
day = np.datetime64('%04d-01-01' % int(sys.argv[3])) + np.timedelta64(int(sys.argv[4]) - 1, 'D')
when = day.astype('datetime64[ms]') + ms[np.clip(line, 0, len(ms) - 1)].astype('timedelta64[ms]')
)PY";

const char kNote[] =
    "albedo divided by the cosine of the solar zenith angle (an angle above 80\xC2\xB0 taken as 80\xC2\xB0)";

} // namespace

TEST(SunNormalisedExport, VisiblePlanesEqualPygacReflectanceOverCosineOfPyorbitalZenith)
{
    REQUIRE_PYTHON_MODULES("numpy", "osgeo.gdal", "pygac.calibration", "pyorbital.astronomy");
    auto p = MakeOctoberPass(1500);
    ASSERT_TRUE(p->file && p->navigation);
    const int W = 300, H = 300;
    CCartographicNavigation map = MapOverPass(*p, W, H, 5.0);
    CProjectedExporterSettings settings;
    // Channels 3 and 4 come along for the scan line of every cell.
    settings.m_products = {"1", "2", "3", "4"};
    settings.m_additional = false;
    settings.m_fileName = p->dir + "/visible.tif";
    TPolarAcquisition acquisition{p->file.get()};
    CHRPTGeoTIFFExporter exporter(0, p->dir);
    ASSERT_TRUE(exporter.Run(&acquisition, p->navigation.get(), &settings, &map, nullptr, true))
        << exporter.GetErrorText();

    // The sun of every cell at the time of the scan line it was taken from.
    const std::string script = std::string(kCellsPy) + R"PY(
from types import SimpleNamespace
from pygac.calibration import calibrate_solar
from pyorbital import astronomy
coefficients = [[float(v) for v in a.split(',')] for a in sys.argv[5:7]]
for b in range(1, ds.RasterCount + 1):
    print('band%d %s' % (b, ds.GetRasterBand(b).GetDescription()))
    print('values%d %s' % (b, ds.GetRasterBand(b).GetMetadataItem('VALUES') or '-'))
zenith = astronomy.sun_zenith_angle(when, lon, lat)
capped = np.radians(np.minimum(zenith, 80.0))
start = datetime.datetime.utcfromtimestamp(int(when[seen].min().astype('datetime64[s]').astype(int)))
nodata = -999999.0
for k in range(2):
    dark, switch, s0 = coefficients[k]
    # No drift: the slopes are s0's, as the station's coefficients have none.
    cal = SimpleNamespace(dark_count=np.array([dark, dark, dark]), gain_switch=np.array([switch, switch, switch]),
                          s0=np.array([s0, s0, s0]), s1=np.zeros(3), s2=np.zeros(3),
                          date_of_launch=datetime.datetime(2009, 2, 6))
    counts = ds.GetRasterBand(2 * k + 1).ReadAsArray().astype(float)
    ours = ds.GetRasterBand(2 * k + 2).ReadAsArray().astype(float)
    have = seen & (counts != nodata) & (ours != nodata)
    reflectance = calibrate_solar(np.where(have, counts, 0.0), k, start.year, start.timetuple().tm_yday, cal)
    expected = reflectance / np.cos(capped)
    ok = have & np.isfinite(expected) & (reflectance <= 100)
    # Within a few hundredths of a degree of the cap the two sun positions may fall on either side of it.
    low, high = ok & (zenith < 79.97), ok & (zenith > 80.03)
    # Below the cap the two sun positions may differ by a hundredth of a degree, which changes
    # 1 / cos by tan(zenith) times that; at and beyond the cap only the float samples' rounding is left.
    error = np.abs(ours - expected)
    relative = error / np.maximum(expected, 1e-3)
    allowed = np.tan(capped) * np.radians(0.01) + 1e-5
    print('cells%d %d %d %d' % (k + 1, int(have.sum()), int(low.sum()), int(high.sum())))
    print('beyond%d %d' % (k + 1, int((low & (error > allowed * expected + 1e-4)).sum() +
                                      (high & (error > 1e-5 * expected + 1e-4)).sum())))
    print('worst%d %.6f %.6f' % (k + 1, float(relative[low].max()) if low.any() else 0.0,
                                 float(relative[high].max()) if high.any() else 0.0))
    print('range%d %.2f %.2f %.1f %.1f' % (k + 1, float(zenith[ok].min()), float(zenith[ok].max()),
                                          float(ours[ok].min()), float(ours[ok].max())))
    # Counts below the dark count (no albedo) give 0, not no data.
    dim = have & (counts < dark)
    print('dim%d %d %.6f' % (k + 1, int(dim.sum()), float(np.abs(ours[dim]).max()) if dim.any() else 0.0))
)PY";
    std::vector<std::string> args = {settings.m_fileName, WriteLineTimes(*p), std::to_string(p->plan.year),
                                     std::to_string(p->plan.dayOfYear)};
    for (const TVisible& v : kVisible)
        args.push_back(plat::Format("%.3f,%d,%.3f", v.dark, v.gainSwitch, v.s0));
    std::string out;
    ASSERT_EQ(testutil::RunPython(script, args, &out), 0) << out;
    std::printf("%s", out.c_str());
    auto rows = ParseLines(out);
    EXPECT_EQ(rows["band1"], "AVHRR channel 1 - raw (0.630\xC2\xB5m)");
    EXPECT_EQ(rows["band2"], "AVHRR channel 1 - albedo / cos(solar zenith) (0.630\xC2\xB5m, %)");
    EXPECT_EQ(rows["band4"], "AVHRR channel 2 - albedo / cos(solar zenith) (0.860\xC2\xB5m, %)");
    EXPECT_EQ(rows["values1"], "-");
    EXPECT_EQ(rows["values2"], kNote);
    EXPECT_EQ(rows["values4"], kNote);
    for (const char* k : {"1", "2"}) {
        SCOPED_TRACE(std::string("channel ") + k);
        std::istringstream cells(rows[std::string("cells") + k]);
        int have = 0, low = 0, high = 0;
        cells >> have >> low >> high;
        // Both sides of the cap are there in numbers.
        EXPECT_GT(low, 10000);
        EXPECT_GT(high, 10000);
        EXPECT_EQ(rows[std::string("beyond") + k], "0") << rows[std::string("worst") + k];
        std::istringstream dim(rows[std::string("dim") + k]);
        int dimCells = 0;
        double dimWorst = 1;
        dim >> dimCells >> dimWorst;
        EXPECT_GT(dimCells, 100);
        EXPECT_LT(dimWorst, 1e-4);
    }
}

// Every format names the sun-normalised planes so and carries the note as the band's "VALUES"
// metadata item (GDAL's side file for the formats whose own fields have no place for it); a
// temperature plane keeps its plain name.
TEST(SunNormalisedExport, EveryFormatNamesTheNormalisation)
{
    REQUIRE_PYTHON_MODULES("osgeo.gdal");
    auto p = MakeOctoberPass(300);
    ASSERT_TRUE(p->file && p->navigation);
    CCartographicNavigation map = MapOverPass(*p, 120, 120, 4.0);
    struct Format {
        const char* extension;
        std::function<std::unique_ptr<CPolarOrbiterProjectedExporter>()> make;
    };
    const Format formats[] = {
        {"dat", [&] { return std::make_unique<CHRPTENVIExporter>(0, p->dir); }},
        {"img", [&] { return std::make_unique<CHRPTERDASExporter>(0, p->dir); }},
        {"pix", [&] { return std::make_unique<CHRPTPCIExporter>(0, p->dir); }},
        {"tif", [&] { return std::make_unique<CHRPTGeoTIFFExporter>(0, p->dir); }},
    };
    const char* script = R"PY(
import sys
from osgeo import gdal
gdal.UseExceptions()
ds = gdal.Open(sys.argv[1])
for b in range(1, ds.RasterCount + 1):
    band = ds.GetRasterBand(b)
    print('%s|%s' % (band.GetDescription(), band.GetMetadataItem('VALUES') or '-'))
)PY";
    for (const Format& f : formats) {
        SCOPED_TRACE(f.extension);
        CProjectedExporterSettings settings;
        settings.m_products = {"1", "4"};
        settings.m_raw = false;
        settings.m_additional = false;
        settings.m_fileName = p->dir + "/names." + f.extension;
        TPolarAcquisition acquisition{p->file.get()};
        auto exporter = f.make();
        ASSERT_TRUE(exporter->Run(&acquisition, p->navigation.get(), &settings, &map, nullptr, true))
            << exporter->GetErrorText();
        std::string out;
        ASSERT_EQ(testutil::RunPython(script, {settings.m_fileName}, &out), 0)
            << out << testutil::ReadFileText(p->dir + "/names.hdr");
        std::vector<std::string> bands;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            bands.push_back(line);
        ASSERT_EQ(bands.size(), 2u) << out;
        // ERDAS and PCIDSK keep the names to 64 bytes: this one fits whole.
        const std::string name = "AVHRR channel 1 - albedo / cos(solar zenith) (0.630\xC2\xB5m, %)";
        if (std::string(f.extension) == "pix") {
            // GDAL's PCIDSK driver answers band metadata from the file alone; the side file holds it.
            EXPECT_EQ(bands[0], name + "|-");
            EXPECT_NE(testutil::ReadFileText(settings.m_fileName + ".aux.xml")
                          .find(std::string("<MDI key=\"VALUES\">") + kNote + "</MDI>"),
                      std::string::npos);
        } else {
            EXPECT_EQ(bands[0], name + "|" + kNote);
        }
        EXPECT_EQ(bands[1].substr(0, bands[1].find(" (")), "AVHRR channel 4 - temperature");
        EXPECT_EQ(bands[1].substr(bands[1].size() - 2), "|-");
    }
    // The ENVI header says it in its description too, in UTF-8 as its side file.
    const std::string header = testutil::ReadFileText(p->dir + "/names.hdr");
    EXPECT_NE(
        header.find("AVHRR channel 1 - albedo / cos(solar zenith): albedo divided by the cosine of the solar "
                    "zenith angle (an angle above 80\xC2\xB0 taken as 80\xC2\xB0)\r\n"),
        std::string::npos)
        << header;
}

// The "Solar zenith" and "Solar azimuth" planes of a ten-minute pass hold pyorbital's sun at each
// cell's place and the time of the scan line the cell was taken from: the sun moves on by two
// and a half degrees of hour angle from the pass's first line to its last.
TEST(SunNormalisedExport, SolarPlanesHoldTheSunAtTheTimeOfEachCellsLine)
{
    REQUIRE_PYTHON_MODULES("numpy", "osgeo.gdal", "pyorbital.astronomy");
    auto p = MakeOctoberPass(3600);
    ASSERT_TRUE(p->file && p->navigation);
    CCartographicNavigation map = MapOverPass(*p, 260, 260, 16.0);
    CProjectedExporterSettings settings;
    settings.m_products = {"3", "4"};
    settings.m_calibrated = false;
    settings.m_additional = true;
    settings.m_fileName = p->dir + "/sun.tif";
    TPolarAcquisition acquisition{p->file.get()};
    CHRPTGeoTIFFExporter exporter(0, p->dir);
    ASSERT_TRUE(exporter.Run(&acquisition, p->navigation.get(), &settings, &map, nullptr, true))
        << exporter.GetErrorText();
    const std::string script = std::string(kCellsPy) + R"PY(
from pyorbital import astronomy
zenith, azimuth = band('Solar zenith'), band('Solar azimuth')
alt, azi = astronomy.get_alt_az(when, lon, lat)
refZenith, refAzimuth = 90.0 - np.degrees(alt), np.degrees(azi) % 360.0
dz = np.abs(zenith - refZenith)[seen]
da = np.abs(azimuth - refAzimuth)
da = np.minimum(da, 360.0 - da)[seen] * np.sin(np.radians(refZenith[seen]))
lines = line[seen]
print('cells %d lines %d %d' % (int(seen.sum()), int(lines.min()), int(lines.max())))
print('zenith %.5f' % float(dz.max()))
print('azimuth %.5f' % float(da.max()))
)PY";
    std::string out;
    ASSERT_EQ(testutil::RunPython(script,
                                  {settings.m_fileName, WriteLineTimes(*p), std::to_string(p->plan.year),
                                   std::to_string(p->plan.dayOfYear)},
                                  &out),
              0)
        << out;
    std::printf("%s", out.c_str());
    auto rows = ParseLines(out);
    int cells = 0, first = -1, last = -1;
    ASSERT_EQ(std::sscanf(rows["cells"].c_str(), "%d lines %d %d", &cells, &first, &last), 3) << out;
    // The map holds the pass from near its first line to near its last.
    EXPECT_GT(cells, 10000);
    EXPECT_LT(first, 200);
    EXPECT_GT(last, 3400);
    EXPECT_LT(std::stod(rows["zenith"]), 0.01) << out;
    EXPECT_LT(std::stod(rows["azimuth"]), 0.01) << out;
}
