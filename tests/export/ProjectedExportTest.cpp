// Projected export: grid files, the export settings in the registry, the ENVI
// sink read by GDAL, and whole HRPT passes exported onto a polar stereographic
// map, checked against pyorbital's geolocation and sun position.
#include "PolarMap.h"
#include "calibration/CalibrationArray.h"
#include "calibration/LinearCalibration.h"
#include "common/TestUtil.h"
#include "core/Registry.h"
#include "documents/TiledImage.h"
#include "export/ENVIProjectedExporterSink.h"
#include "export/ERDASProjectedExporterSink.h"
#include "export/GeoTIFFProjectedExporterSink.h"
#include "export/Grid.h"
#include "export/HRPTProjectedExporterSource.h"
#include "export/PCIProjectedExporterSink.h"
#include "export/ProjectedExporterSettings.h"
#include "export/ProjectedExporters.h"
#include "fixtures/AhrptGenerator.h"
#include "fixtures/HrptGenerator.h"
#include "fixtures/TwoLineElementsFixture.h"
#include "navigation/CartographicNavigation.h"
#include "navigation/GeoTIFFNavigation.h"
#include "navigation/OrbitEngine.h"
#include "navigation/SGP4Navigation.h"
#include "navigation/SatelliteSettings.h"
#include "platform/base/FileReplacement.h"
#include "platform/base/Format.h"
#include "polar/AHRPTFile.h"
#include "polar/AcquiredFileInfo.h"
#include "polar/HRPTFile.h"
#include "processing/ReprojectionDefinition.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <new>
#include <random>
#include <sstream>
#include <sys/resource.h>
#include <tiffio.h>
#include <vector>

// Apart from the names of the other test files compiled with this one as a unit.
namespace {
namespace projected_export_test {

namespace fs = std::filesystem;

namespace {

// ------------------------------------------------------------------ grids

template <typename T> T Value(int row, int column);
template <> uint16_t Value<uint16_t>(int row, int column)
{
    return uint16_t(row * 100 + column);
}
template <> double Value<double>(int row, int column)
{
    return row - column * 0.25;
}
template <> CPoint Value<CPoint>(int row, int column)
{
    return CPoint{column * 7 - 3, grid::kNoData + row};
}
bool Same(uint16_t a, uint16_t b)
{
    return a == b;
}
bool Same(double a, double b)
{
    return a == b;
}
bool Same(CPoint a, CPoint b)
{
    return a.x == b.x && a.y == b.y;
}

template <typename T> void CheckGridFile()
{
    const std::string dir = testutil::MakeTempDir("grid");
    const int es = grid::ElementSize<T>();
    std::string path;
    {
        CGrid<T> g;
        g.SetFolder(dir);
        ASSERT_TRUE(g.Create(10, true));
        EXPECT_EQ(fs::path(g.GetPath()).filename().string().substr(0, 3), "GRD");
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 10; ++c)
                g.GetBuffer()[c] = Value<T>(r, c);
            ASSERT_TRUE(g.AppendRow(false));
        }
        path = g.Detach(true);
        EXPECT_TRUE(g.GetPath().empty());
    }
    // The grid gave the file away: it stays after the grid is gone.
    ASSERT_TRUE(fs::exists(path));
    EXPECT_EQ(fs::file_size(path), uint64_t(12 + 3 * 10 * es));
    const std::vector<uint8_t> bytes = testutil::ReadFileBytes(path);
    EXPECT_EQ(bytes[0], es);
    EXPECT_EQ(bytes[4], 10);
    EXPECT_EQ(bytes[8], 3);

    CGrid<T> r;
    ASSERT_TRUE(r.OpenForRead(path, true, false));
    EXPECT_EQ(r.GetRowCount(), 3);
    for (int row = 2; row >= 0; --row) {
        const T* values = r.GetRow(row, true);
        ASSERT_TRUE(values);
        for (int c = 0; c < 10; ++c)
            EXPECT_TRUE(Same(values[c], Value<T>(row, c))) << row << ", " << c;
    }
    EXPECT_EQ(r.GetRow(3, true), nullptr);
    EXPECT_EQ(r.GetRow(-1, true), nullptr);
    const int64_t reads = r.GetReadCount();
    r.GetRow(1, true);
    r.GetRow(1, true);
    EXPECT_EQ(r.GetReadCount(), reads + 1);
    // Rows append to a grid read back, and the count follows.
    ASSERT_TRUE(r.AppendRow(true));
    EXPECT_EQ(r.GetRowCount(), 4);
    ASSERT_TRUE(r.Close(true));
    EXPECT_EQ(fs::file_size(path), uint64_t(12 + 4 * 10 * es));
    ASSERT_TRUE(r.GetRow(3, false));
    EXPECT_TRUE(Same(r.GetBuffer()[9], Value<T>(1, 9)));
    r.Reset();
    EXPECT_FALSE(fs::exists(path)) << "an owned file goes with the grid";
}

TEST(Grid, FileLayoutRowsAndReadBack)
{
    CheckGridFile<uint16_t>();
    CheckGridFile<double>();
    CheckGridFile<CPoint>();
}

TEST(Grid, RefusesFilesItCannotHold)
{
    const std::string dir = testutil::MakeTempDir("badgrid");
    CGrid<double> values;
    values.SetFolder(dir);
    ASSERT_TRUE(values.Create(4, true));
    ASSERT_TRUE(values.AppendRow(true));
    const std::string path = values.Detach(true);
    CGrid<uint16_t> counts;
    EXPECT_FALSE(counts.OpenForRead(path, false, false)) << "element size 8 through a 16-bit grid";
    EXPECT_TRUE(fs::exists(path));

    auto header = [](int32_t size, int32_t width, int32_t rows) {
        std::vector<uint8_t> b(12);
        for (int i = 0; i < 4; ++i) {
            b[size_t(i)] = uint8_t(uint32_t(size) >> (8 * i));
            b[size_t(4 + i)] = uint8_t(uint32_t(width) >> (8 * i));
            b[size_t(8 + i)] = uint8_t(uint32_t(rows) >> (8 * i));
        }
        return b;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"short header", {2, 0, 0, 0, 10}},
        {"rows beyond the file", header(2, 10, 3)},
        {"negative width", header(2, -1, 0)},
        {"huge width", header(2, 0x7FFFFFFF, 0)},
        {"negative rows", header(2, 10, -1)},
    };
    for (const Case& c : cases) {
        const std::string bad = dir + "/bad.grd";
        testutil::WriteFileBytes(bad, c.bytes);
        CGrid<uint16_t> g;
        EXPECT_FALSE(g.OpenForRead(bad, false, false)) << c.what;
    }
    CGrid<uint16_t> g;
    EXPECT_FALSE(g.Create(0, true));
    EXPECT_FALSE(g.OpenForRead(dir + "/missing.grd", false, false));
}

TEST(Grid, WriteReasonBelongsToTheFileItWasMetOn)
{
    // Files may grow to 1 KB: a header and one row of 100 doubles fit, a second row does not.
    const std::string dir = testutil::MakeTempDir("gridreason");
    const std::string tooLarge = std::strerror(EFBIG);
    const int rc = testutil::RunInChild(
        [&] {
            CGrid<double> g;
            g.SetFolder(dir);
            if (!g.Create(100, true) || !g.AppendRow(true) || g.AppendRow(true) ||
                g.GetWriteError() != tooLarge)
                return 1;
            g.Reset();
            if (!g.GetWriteError().empty())
                return 2;
            if (!g.Create(100, true) || !g.AppendRow(true) || g.AppendRow(true) || !g.Create(100, true) ||
                !g.GetWriteError().empty())
                return 3;
            // A later failure of another kind has no write reason.
            if (!g.AppendRow(true) || g.AppendRow(true) || g.Create(0, true) || !g.GetWriteError().empty())
                return 4;
            // The reason of a header that cannot be written outlives the clean-up after it.
            const rlimit tiny{8, 8};
            ::setrlimit(RLIMIT_FSIZE, &tiny);
            if (g.Create(100, true) || g.GetWriteError() != tooLarge)
                return 5;
            return 0;
        },
        1024);
    EXPECT_EQ(rc, 0) << "step " << rc << " of the child failed";
}

// ------------------------------------------------------------------ settings

const char* const kSettingsKey = "Software\\Brellin\\Zelk\\Sticky things\\Export test";

TEST(ProjectedExporterSettings, RegistryValues)
{
    HKEY root = plat::HKEY_CURRENT_USER;
    {
        HKEY key = nullptr;
        ASSERT_EQ(OpenRegistryKey(root, kSettingsKey, &key, nullptr, true), 0);
        DeleteRegistryKeyTree(&key, "Products");
        plat::RegCloseKey(key);
    }
    CProjectedExporterSettings fresh;
    fresh.m_raw = false;
    fresh.m_nudgeX = 9;
    ASSERT_TRUE(fresh.ReadRegistry(root, std::string(kSettingsKey) + "\\Fresh", true));
    EXPECT_TRUE(fresh.m_raw && fresh.m_calibrated && fresh.m_additional && fresh.m_dayData && fresh.m_nightData &&
                fresh.m_previewMultiPlane);
    EXPECT_EQ(fresh.m_nudgeX, 0);
    EXPECT_TRUE(fresh.m_mapOption.empty() && fresh.m_products.empty() && fresh.m_fileName.empty());
    uint32_t stored = 7;
    EXPECT_EQ(ReadRegistryDword(root, std::string(kSettingsKey) + "\\Fresh", "Night data", &stored, 9), 0)
        << "a missing value is written back";
    EXPECT_EQ(stored, 1u);

    const uint32_t five = 5, minusFive = uint32_t(-5);
    ASSERT_EQ(WriteRegistryDword(root, kSettingsKey, "Raw", &five), 0);
    ASSERT_EQ(WriteRegistryDword(root, kSettingsKey, "Nudge x", &minusFive), 0);
    for (int i = 0; i < 5; ++i) {
        const std::string product = plat::Format("%d", i + 1);
        ASSERT_EQ(WriteRegistryString(root, std::string(kSettingsKey) + "\\Products", plat::Format("%d", i), &product),
                  0);
    }
    const std::string named = "9";
    ASSERT_EQ(WriteRegistryString(root, std::string(kSettingsKey) + "\\Products", "extra", &named), 0);

    CProjectedExporterSettings s;
    ASSERT_TRUE(s.ReadRegistry(root, kSettingsKey, true));
    EXPECT_TRUE(s.m_raw);
    EXPECT_EQ(s.m_nudgeX, -5);
    EXPECT_EQ(s.m_products, (std::list<std::string>{"1", "2", "3", "4", "5", "9"}));
    std::string p;
    ASSERT_TRUE(s.GetFirstProduct(p));
    EXPECT_EQ(p, "1");

    s.m_products = {"4", "2"};
    ASSERT_TRUE(s.WriteRegistry(root, kSettingsKey));
    uint32_t raw = 0;
    EXPECT_EQ(ReadRegistryDword(root, kSettingsKey, "Raw", &raw, 0), 0);
    EXPECT_EQ(raw, 1u);
    HKEY products = nullptr;
    ASSERT_EQ(OpenRegistryKey(root, std::string(kSettingsKey) + "\\Products", &products, nullptr, false), 0);
    std::vector<std::string> names;
    std::string name;
    for (uint32_t i = 0; EnumRegistryValue(&products, i, &name) == 0; ++i)
        names.push_back(name);
    plat::RegCloseKey(products);
    // "0".."4" shrink to "0" and "1"; the value named by letters reads as 0 and stays.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"0", "1", "extra"}));

    CProjectedExporterSettings back;
    ASSERT_TRUE(back.ReadRegistry(root, kSettingsKey, true));
    EXPECT_EQ(back.m_products, (std::list<std::string>{"4", "2", "9"}));
}

// ------------------------------------------------------------------ framework

// Memory that runs out while an exporter makes its pieces leaves it standing
// without them; its runs then fail at once and write nothing.
struct SourceOutOfMemory : CHRPTProjectedExporterSource {
    SourceOutOfMemory(int type, const std::string& folder) : CHRPTProjectedExporterSource(type, folder)
    {
        throw std::bad_alloc();
    }
};

struct SinkOutOfMemory : CENVIProjectedExporterSink {
    explicit SinkOutOfMemory(const std::string& folder) : CENVIProjectedExporterSink(folder)
    {
        throw std::bad_alloc();
    }
};

template <typename Source, typename Sink> struct ExporterShortOfMemory : CPolarOrbiterProjectedExporter {
    explicit ExporterShortOfMemory(const std::string& folder) : CPolarOrbiterProjectedExporter(folder)
    {
        MakeProjectedExporterPieces<Source, Sink>(m_source, m_sink, m_tempFolder, 0, m_tempFolder);
    }
};

TEST(ProjectedExporters, MemoryRunningOutLeavesAnExporterWhoseRunsFail)
{
    const std::string dir = testutil::MakeTempDir("nomemory");
    CProjectedExporterSettings settings;
    settings.m_fileName = dir + "/out.dat";
    CCartographicNavigation map;
    CSGP4Navigation pass;
    TPolarAcquisition acquisition;

    ExporterShortOfMemory<CHRPTProjectedExporterSource, SinkOutOfMemory> noSink(dir);
    EXPECT_TRUE(dynamic_cast<CHRPTProjectedExporterSource*>(noSink.GetSource()));
    EXPECT_EQ(noSink.GetSink(), nullptr);
    EXPECT_FALSE(noSink.Run(&acquisition, &pass, &settings, &map, nullptr, true));

    ExporterShortOfMemory<SourceOutOfMemory, CENVIProjectedExporterSink> noSource(dir);
    EXPECT_EQ(noSource.GetSource(), nullptr);
    EXPECT_EQ(noSource.GetSink(), nullptr);
    EXPECT_FALSE(noSource.Run(&acquisition, &pass, &settings, &map, nullptr, true));
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST(ProjectedExport, TitlesDescriptionsAndPlaneTexts)
{
    CHRPTENVIExporter hrpt(0, "");
    EXPECT_EQ(hrpt.GetTitle(), "HRPT ENVI/IDL");
    EXPECT_EQ(hrpt.GetTypeId(), 24);
    EXPECT_EQ(hrpt.GetExtension(), ".dat");
    EXPECT_FALSE(hrpt.GetTempFolder().empty());
    CProjectedExporterSettings s;
    EXPECT_EQ(hrpt.GetDescription(&s),
              "Raw data, Calibrated data, Solar zenith and azimuth, Nadir to pixel, Satellite inclination");
    s.m_raw = s.m_calibrated = s.m_additional = false;
    EXPECT_EQ(hrpt.GetDescription(&s), "");
    std::vector<std::string> channels;
    CHRPTENVIExporter chrpt(1, "/tmp/x");
    for (std::string n; channels.empty() ? chrpt.GetFirstChannelName(n) : chrpt.GetNextChannelName(n);)
        channels.push_back(n);
    EXPECT_EQ(channels.size(), 10u);
    EXPECT_EQ(chrpt.GetTitle(), "CHRPT ENVI/IDL");
    EXPECT_EQ(CHRPTProjectedExporterSource::RawPlaneName(6, "7"), "C-AVHRR channel 7 - raw");
    // HRPT and CHRPT planes name the calibration type with a small initial.
    EXPECT_EQ(CHRPTProjectedExporterSource::CalibratedPlaneName(3, "4", 2), "AVHRR channel 4 - temperature");
    EXPECT_EQ(CHRPTProjectedExporterSource::CalibratedPlaneName(6, "7", 1, true),
              "C-AVHRR channel 7 - albedo / cos(solar zenith)");
    EXPECT_EQ(GetPlaneUnitOfCalibration(2, 2), kPlaneUnitNone);
    EXPECT_EQ(CProjectedExporterPlane::GetElementSize(3), 0);

    CENVIProjectedExporterSink envi("");
    struct Support {
        int projection, spheroid;
        bool ok;
    };
    for (const Support& c : {Support{5, 19, false}, Support{10, 19, true}, Support{10, 12, false},
                             Support{6, 12, true}, Support{6, 18, false}, Support{9, 12, false}})
        EXPECT_EQ(envi.IsProjectionSupported(c.projection) && envi.IsEarthModelSupported(c.projection, c.spheroid),
                  c.ok)
            << c.projection << " / " << c.spheroid;
    EXPECT_EQ(CENVIProjectedExporterSink::GetHeaderPath("/a.b/pass.dat"), "/a.b/pass.hdr");
    EXPECT_EQ(CENVIProjectedExporterSink::GetHeaderPath("/a.b/pass"), "/a.b/pass.hdr");
}

using exporttest::PolarMap;

// Two planes written straight into grid files, handed to the sink.
void AddTestPlanes(CProjectedExporterSink& sink, const std::string& dir, int width, int height)
{
    CGrid<uint16_t> counts;
    CGrid<double> values;
    counts.SetFolder(dir);
    values.SetFolder(dir);
    ASSERT_TRUE(counts.Create(width, true));
    ASSERT_TRUE(values.Create(width, true));
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            counts.GetBuffer()[c] = c == 0 ? kNoCount : r == 5 && c == 3 ? uint16_t(0) : uint16_t(r * 10 + c);
            values.GetBuffer()[c] = c == 1 ? std::nan("") : r - c * 0.5;
        }
        ASSERT_TRUE(counts.AppendRow(false));
        ASSERT_TRUE(values.AppendRow(false));
    }
    CProjectedExporterPlane plane;
    plane.name = "AVHRR channel 4 - raw";
    plane.wavelength = 10.8;
    plane.path = counts.Detach(true);
    ASSERT_TRUE(sink.AddPlane(plane));
    plane.name = "AVHRR channel 4 - temperature";
    plane.kind = kPlaneValues;
    plane.unit = kPlaneUnitCelsius;
    plane.path = values.Detach(true);
    ASSERT_TRUE(sink.AddPlane(plane));
}

TEST(ENVISink, FileReadByGDAL)
{
    const std::string dir = testutil::MakeTempDir("envi");
    const int W = 37, H = 23;
    CCartographicNavigation map = PolarMap(60, 10, W, H, 4.0);
    CENVIProjectedExporterSink sink(dir);
    AddTestPlanes(sink, dir, W, H);
    sink.SetImageTitle("HRPT");
    sink.SetSourceFileName("NOAA 19");
    sink.SetStationDescription("Dundee");
    sink.SetAcquisitionTime(1710495012); // 2024-03-15 09:30:12
    sink.SetTimeOffset(3600);
    CSatelliteSettings satellite;
    satellite.m_swathe = 55.37;
    satellite.m_inclination = 99.1;
    sink.SetSatelliteSettings(satellite);
    CProjectedExporterSettings settings;
    settings.m_fileName = dir + "/pass.dat";
    ASSERT_TRUE(sink.Write(&settings, &map, nullptr)) << sink.GetErrorText();
    EXPECT_EQ(fs::file_size(dir + "/pass.dat"), uint64_t(8 * W * H));
    std::string first, second;
    ASSERT_TRUE(sink.GetFirstOutputFile(first) && sink.GetNextOutputFile(second));
    EXPECT_EQ(second, dir + "/pass.hdr");
    std::string third;
    ASSERT_TRUE(sink.GetNextOutputFile(third));
    EXPECT_EQ(third, dir + "/pass.dat.aux.xml");

    const std::string header = testutil::ReadFileText(dir + "/pass.hdr");
    EXPECT_EQ(header.rfind("ENVI\r\ndescription = {\r\nBrellin HRPT image converted to ENVI/IDL format\r\n"
                           "NOAA 19 acquired Fri, Mar 15, 2024 at 10:30:12 (UTC+1:00)\r\nStation: Dundee\r\n"
                           "Swathe: 55.3700\r\nInclination: 99.1000 }\r\nsamples = 37\r\nlines = 23\r\nbands = 2\r\n",
                           0),
              0u)
        << header;
    EXPECT_NE(header.find("band names = {\r\nAVHRR channel 4 - raw (10.800\xC2\xB5m),\r\n"
                          "AVHRR channel 4 - temperature (10.800\xC2\xB5m; \xC2\xB0"
                          "C) }\r\n"),
              std::string::npos)
        << "UTF-8 bytes, as in the side file";
    for (size_t i = header.find('\n'); i != std::string::npos; i = header.find('\n', i + 1))
        EXPECT_EQ(header[i - 1], '\r') << "line end at " << i;

    REQUIRE_PYTHON_MODULES("osgeo.gdal", "osgeo.osr");
    const char* script = R"PY(
import sys
from osgeo import gdal, osr
ds = gdal.Open(sys.argv[1])
print(ds.GetDriver().ShortName, ds.RasterXSize, ds.RasterYSize, ds.RasterCount)
for i in range(ds.RasterCount):
    b = ds.GetRasterBand(i + 1)
    print(gdal.GetDataTypeName(b.DataType), b.GetNoDataValue(), b.GetDescription().encode('utf-8', 'surrogateescape').hex(),
          (b.GetUnitType() or '-').encode('utf-8', 'surrogateescape').hex())
    a = b.ReadAsArray()
    print(repr(float(a[5, 0])), repr(float(a[5, 1])), repr(float(a[5, 3])))
print(' '.join('%.6f' % v for v in ds.GetGeoTransform()))
srs = osr.SpatialReference(wkt=ds.GetProjection())
print(srs.GetAttrValue('PROJECTION'), '%.6f' % srs.GetProjParm('latitude_of_origin'),
      '%.6f' % srs.GetProjParm('central_meridian'), '%.3f' % srs.GetSemiMajor())
)PY";
    std::string out;
    ASSERT_EQ(testutil::RunPython(script, {dir + "/pass.dat"}, &out), 0) << out;
    std::istringstream in(out);
    std::string driver, type1, type2, nodata1, nodata2, name1, name2, unit1, unit2;
    int w = 0, h = 0, bands = 0;
    double v[6];
    in >> driver >> w >> h >> bands >> type1 >> nodata1 >> name1 >> unit1 >> v[0] >> v[1] >> v[2] >> type2 >>
        nodata2 >> name2 >> unit2 >> v[3] >> v[4] >> v[5];
    EXPECT_EQ(driver, "ENVI");
    EXPECT_EQ(w, W);
    EXPECT_EQ(h, H);
    EXPECT_EQ(bands, 2);
    EXPECT_EQ(type1, "Float32");
    EXPECT_EQ(type2, "Float32");
    EXPECT_EQ(nodata1, "-999999.0");
    auto hex = [](const std::string& s) {
        std::string t;
        for (unsigned char ch : s)
            t += plat::Format("%02x", ch);
        return t;
    };
    // The names reach GDAL as UTF-8, whole (commas and all).
    EXPECT_EQ(name1, hex("AVHRR channel 4 - raw (10.800\xC2\xB5m)"));
    EXPECT_EQ(name2, hex("AVHRR channel 4 - temperature (10.800\xC2\xB5m, \xC2\xB0"
                         "C)"));
    // and each band's unit, where GDAL looks for it, rather than in the name alone.
    EXPECT_EQ(unit1, hex("-"));
    EXPECT_EQ(unit2, hex("\xC2\xB0"
                         "C"));
    EXPECT_EQ(nodata2, "-999999.0");
    // Row 5: the count plane keeps its counts, a real count of 0 included; no count and
    // values that cannot be computed become the no-data value.
    EXPECT_EQ(v[0], -999999.0);
    EXPECT_EQ(v[1], 51.0);
    EXPECT_EQ(v[2], 0.0);
    EXPECT_EQ(v[3], 5.0);
    EXPECT_EQ(v[4], -999999.0);
    EXPECT_EQ(v[5], 3.5);
    double gt[6];
    for (double& g : gt)
        in >> g;
    // The centre of every pixel is where the navigation puts it.
    for (int c : {0, W / 2, W - 1})
        for (int r : {0, H - 1}) {
            double lat, lon, x, y;
            ASSERT_TRUE(map.ImageToLatLon(c, r, &lat, &lon));
            ASSERT_TRUE(map.LatLonToProjected(lat, lon, &x, &y, true));
            EXPECT_NEAR(gt[0] + (c + 0.5) * gt[1], x, 1.0) << c;
            EXPECT_NEAR(gt[3] + (r + 0.5) * gt[5], y, 1.0) << r;
        }
    EXPECT_DOUBLE_EQ(gt[1], 4000.0);
    EXPECT_DOUBLE_EQ(gt[5], -4000.0);
    std::string projection;
    double origin = 0, meridian = 0, major = 0;
    in >> projection >> origin >> meridian >> major;
    EXPECT_EQ(projection, "Polar_Stereographic");
    EXPECT_NEAR(origin, map.m_originLatitude, 1e-6);
    EXPECT_NEAR(meridian, map.m_centralMeridian, 1e-6);
    EXPECT_NEAR(major, 6378137.0, 1e-3);
}

TEST(ENVISink, FailureLeavesNoFileClaimingMoreThanItHolds)
{
    const std::string dir = testutil::MakeTempDir("envifail");
    const int W = 8, H = 4;
    CCartographicNavigation map = PolarMap(60, 10, W, H, 4.0);
    CProjectedExporterSettings settings;
    settings.m_fileName = dir + "/old.dat";
    testutil::WriteFileText(dir + "/old.dat", "old data");
    testutil::WriteFileText(dir + "/old.hdr", "old header");

    // The second plane's file is gone.
    CENVIProjectedExporterSink sink(dir);
    AddTestPlanes(sink, dir, W, H);
    CProjectedExporterPlane* second = sink.GetFirstPlane();
    second = sink.GetNextPlane();
    fs::remove(second->path);
    EXPECT_FALSE(sink.Write(&settings, &map, nullptr));
    EXPECT_NE(sink.GetErrorText().find(second->path), std::string::npos) << sink.GetErrorText();

    // A cancel while writing.
    struct Cancel : IProjectedExportProgress {
        int rows = 0;
        void OnProgress(double) override { ++rows; }
        bool IsCancelled() override { return rows >= 3; }
    } cancel;
    CENVIProjectedExporterSink sink2(dir);
    AddTestPlanes(sink2, dir, W, H);
    EXPECT_FALSE(sink2.Write(&settings, &map, &cancel));
    sink2.DeletePlanes();

    EXPECT_EQ(testutil::ReadFileText(dir + "/old.dat"), "old data");
    EXPECT_EQ(testutil::ReadFileText(dir + "/old.hdr"), "old header");
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_TRUE(e.path().filename().string().rfind("old.", 0) == 0 || e.path().filename().string().rfind("GRD", 0) == 0)
            << e.path();
}

// A sink's files go in place together: when any rename of the set fails
// (before or after the others succeeded), the old files are all there again.
TEST(ProjectedSinks, FailedRenameLeavesTheOldFilesTogether)
{
    const int W = 8, H = 4;
    CCartographicNavigation map = PolarMap(60, 10, W, H, 4.0);
    const struct {
        const char* main;
        std::vector<const char*> others;
        std::function<std::unique_ptr<CProjectedExporterSink>(const std::string&)> make;
    } sinks[] = {
        {"old.dat", {"old.hdr", "old.dat.aux.xml"},
         [](const std::string& dir) { return std::make_unique<CENVIProjectedExporterSink>(dir); }},
        {"old.img", {"old.img.aux.xml"},
         [](const std::string& dir) { return std::make_unique<CERDASProjectedExporterSink>(dir); }},
        {"old.pix", {"old.pix.aux.xml"},
         [](const std::string& dir) { return std::make_unique<CPCIProjectedExporterSink>(dir); }},
    };
    for (const auto& s : sinks) {
        std::vector<const char*> files = s.others;
        files.push_back(s.main);
        for (const char* failing : files) {
            SCOPED_TRACE(std::string(s.main) + ", failing " + failing);
            const std::string dir = testutil::MakeTempDir("sinkrename");
            CProjectedExporterSettings settings;
            settings.m_fileName = dir + "/" + s.main;
            for (const char* name : files)
                testutil::WriteFileText(dir + "/" + name, std::string("old ") + name);
            auto sink = s.make(dir);
            AddTestPlanes(*sink, dir, W, H);
            // A note makes every format write its side file.
            for (CProjectedExporterPlane* plane = sink->GetFirstPlane(); plane; plane = sink->GetNextPlane())
                plane->note = "albedo divided by the cosine of the solar zenith angle";
            const std::string target = dir + "/" + failing;
            plat::SetRenameFaultForTests([&](const std::string& to) { return to == target ? EIO : 0; });
            const bool written = sink->Write(&settings, &map, nullptr);
            plat::SetRenameFaultForTests(nullptr);
            sink->DeletePlanes();
            EXPECT_FALSE(written);
            EXPECT_NE(sink->GetErrorText().find(target), std::string::npos) << sink->GetErrorText();
            for (const char* name : files)
                EXPECT_EQ(testutil::ReadFileText(dir + "/" + name), std::string("old ") + name);
            for (const auto& e : fs::directory_iterator(dir))
                EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
        }
    }
}

// One sink of each format, writing its planes into a folder.
struct SinkOfFormat {
    const char* extension;
    std::function<std::unique_ptr<CProjectedExporterSink>()> make;
};

std::vector<SinkOfFormat> SinksOfEveryFormat(const std::string& dir)
{
    return {
        {"tif", [dir] { return std::make_unique<CGeoTIFFProjectedExporterSink>(dir); }},
        {"dat", [dir] { return std::make_unique<CENVIProjectedExporterSink>(dir); }},
        {"img", [dir] { return std::make_unique<CERDASProjectedExporterSink>(dir); }},
        {"pix", [dir] { return std::make_unique<CPCIProjectedExporterSink>(dir); }},
    };
}

// A disk that fills up while a sink writes: every format fails saying which
// file could not be written and why, and the old file stays.
TEST(ProjectedSinks, FullDiskIsReportedWithTheFileAndTheReason)
{
    const std::string dir = testutil::MakeTempDir("sinkfull");
    const int W = 120, H = 100; // the values plane alone is 96000 bytes
    CCartographicNavigation map = PolarMap(60, 10, W, H, 4.0);
    const std::vector<SinkOfFormat> sinks = SinksOfEveryFormat(dir);
    for (const auto& s : sinks) {
        SCOPED_TRACE(s.extension);
        CProjectedExporterSettings settings;
        settings.m_fileName = dir + "/pass." + s.extension;
        testutil::WriteFileText(settings.m_fileName, "old");
        std::unique_ptr<CProjectedExporterSink> sink = s.make();
        AddTestPlanes(*sink, dir, W, H);
        std::string error;
        const int rc = testutil::RunInChild(
            [&] {
                if (sink->Write(&settings, &map, nullptr))
                    return 2;
                const std::string text = sink->GetErrorText();
                return text.find(settings.m_fileName) != std::string::npos &&
                               text.find("File too large") != std::string::npos
                           ? 0
                           : 1;
            },
            64 * 1024);
        EXPECT_EQ(rc, 0) << "the failure did not name the file and the reason";
        EXPECT_EQ(testutil::ReadFileText(settings.m_fileName), "old");
        sink->DeletePlanes();
    }
}

// The same on a disk that is really full (ENOSPC, not a size limit): the reason is named too.
TEST(ProjectedSinks, DiskWithoutRoomIsNamedAsTheCause)
{
    const std::string dir = testutil::MakeTempDir("sinknospace");
    const std::string out = dir + "/disk";
    fs::create_directories(out);
    const int W = 120, H = 100;
    CCartographicNavigation map = PolarMap(60, 10, W, H, 4.0);
    const std::vector<SinkOfFormat> sinks = SinksOfEveryFormat(dir);
    for (const auto& s : sinks) {
        SCOPED_TRACE(s.extension);
        CProjectedExporterSettings settings;
        settings.m_fileName = out + "/pass." + s.extension;
        std::unique_ptr<CProjectedExporterSink> sink = s.make();
        AddTestPlanes(*sink, dir, W, H);
        const int rc = testutil::RunOnFullDisk(out, 48 * 1024, [&] {
            testutil::WriteFileText(settings.m_fileName, "old");
            if (sink->Write(&settings, &map, nullptr))
                return 2;
            const std::string text = sink->GetErrorText();
            const bool named = text.find(settings.m_fileName) != std::string::npos &&
                               text.find(std::strerror(ENOSPC)) != std::string::npos;
            if (!named)
                std::fprintf(stderr, "the failure said: \"%s\"\n", text.c_str());
            return named && testutil::ReadFileText(settings.m_fileName) == "old" ? 0 : 1;
        });
        sink->DeletePlanes();
        REQUIRE_RIGHT(rc != testutil::kNoFullDisk,
                      "no small file system can be mounted here (it needs the right to mount)");
        EXPECT_EQ(rc, 0) << "the failure did not name the file and the reason";
    }
}

// ------------------------------------------------------------------ whole passes

// NOAA 19's elements a day before the pass, with a thermal calibration of channel 4.
CSatelliteSettings PassSettings(std::string* line1, std::string* line2)
{
    std::string name;
    fixtures::MakeTwoLineElements(fixtures::Noaa19Elements(24074.5), &name, line1, line2);
    TOrbitRecord record;
    COrbitEngine::ParseTwoLineElements(name, *line1, *line2, &record);
    record.scanAngle = 55.37f;
    record.linesPerSecond = 6;
    CSatelliteSettings settings;
    settings.SetElementsFromOrbitRecord(&record);
    settings.SetDataType(0);
    settings.SetName("NOAA 19");
    auto c = std::make_unique<CLinearCalibration>();
    c->SetPlaneKind(kPlaneInfrared);
    c->SetUnitKind(kUnitTemperature);
    c->SetCoefficients(0, 928.9, 0.5, 0.998, 0.1, 5.0);
    settings.GetCalibrations().SetAt(3, std::move(c));
    return settings;
}

struct ExportedPass {
    std::string dir;
    fixtures::HrptPassPlan plan;
    fixtures::HrptPass pass;
    std::unique_ptr<CHRPTFile> file;
    std::unique_ptr<CSGP4Navigation> navigation;
    std::string line1, line2;
};

ExportedPass MakePass(int lines, bool bigEndian = false, bool missing = false, int nightFromLine = -1)
{
    ExportedPass p;
    p.dir = testutil::MakeTempDir("pass");
    p.plan.lines = lines;
    p.plan.nightFromLine = nightFromLine;
    p.plan.bigEndian = bigEndian;
    // Two missing lines, which the reader must step over.
    if (bigEndian || missing)
        p.plan.missingLines = {lines / 2, lines / 2 + 1};
    EXPECT_TRUE(fixtures::WriteHrptPass(p.dir, p.plan, &p.pass));
    std::unique_ptr<CAcquiredFile> loaded = LoadInfoFile(p.pass.infoPath, 231);
    EXPECT_TRUE(loaded);
    p.file.reset(dynamic_cast<CHRPTFile*>(loaded.release()));
    EXPECT_TRUE(p.file);
    if (!p.file)
        return p;
    p.file->GetSatelliteSettings() = PassSettings(&p.line1, &p.line2);
    TPolarPassNavigationSource source;
    source.settings = &p.file->GetSatelliteSettings();
    source.passDirection = p.file->GetPassDirection();
    source.passStart = p.file->GetStartTime();
    source.startMsOfDay = p.plan.startMs;
    source.pixels = 2048;
    source.lines = lines;
    source.stationHeightMetres = 100;
    source.stationWestLongitude = 3;
    source.stationLatitude = 56;
    p.navigation = std::make_unique<CSGP4Navigation>();
    EXPECT_TRUE(p.navigation->Initialise(&source));
    return p;
}

// The centre of the pass, where the test maps are put.
void PassCentre(ExportedPass& p, double* lat, double* lon)
{
    ASSERT_TRUE(p.navigation->RawToLatLon(1024, p.plan.lines / 2, lat, lon));
}

struct Planes {
    std::vector<std::vector<float>> bands;
    std::vector<std::string> names;
};

Planes ReadENVI(const std::string& path, int width, int height, int bands)
{
    Planes planes;
    const std::vector<uint8_t> bytes = testutil::ReadFileBytes(path);
    EXPECT_EQ(bytes.size(), size_t(width) * height * bands * 4);
    for (int b = 0; b < bands && bytes.size() == size_t(width) * height * bands * 4; ++b) {
        planes.bands.emplace_back(size_t(width) * height);
        std::memcpy(planes.bands.back().data(), bytes.data() + size_t(b) * width * height * 4,
                    size_t(width) * height * 4);
    }
    return planes;
}

TEST(HRPTProjectedExport, MatchesPyorbitalGeolocationAndSun)
{
    REQUIRE_PYTHON_MODULES("pyorbital.geoloc", "pyorbital.astronomy", "numpy");
    ExportedPass p = MakePass(1200);
    ASSERT_TRUE(p.file);
    double lat0, lon0;
    PassCentre(p, &lat0, &lon0);
    const int W = 300, H = 300;
    CCartographicNavigation map = PolarMap(lat0, lon0, W, H, 4.0);
    CProjectedExporterSettings settings;
    settings.m_products = {"4"};
    settings.m_fileName = p.dir + "/out.dat";
    TPolarAcquisition acquisition{p.file.get()};
    {
        CHRPTENVIExporter exporter(0, p.dir);
        ASSERT_TRUE(exporter.Run(&acquisition, p.navigation.get(), &settings, &map, nullptr, true))
            << exporter.GetErrorText();
    }
    // Solar zenith, solar azimuth, nadir, inclination, raw, temperature.
    Planes planes = ReadENVI(settings.m_fileName, W, H, 6);
    ASSERT_EQ(planes.bands.size(), 6u);
    for (const auto& e : fs::directory_iterator(p.dir))
        EXPECT_NE(e.path().filename().string().rfind("GRD", 0), 0u) << "plane files are removed: " << e.path();

    // 50 covered cells, picked at random.
    std::mt19937 random(7);
    std::ostringstream input;
    input << p.line1 << '\n'
          << p.line2 << '\n'
          << plat::Format("%lld %d %d %s\n", static_cast<long long>(p.file->GetStartTime()),
                          p.plan.startMs % 1000, p.plan.lines, p.pass.rawPath.c_str());
    struct Cell {
        int c, r;
        double lat, lon;
    };
    std::vector<Cell> cells;
    while (cells.size() < 50) {
        const int c = int(random() % W), r = int(random() % H);
        const size_t i = size_t(r) * W + c;
        if (planes.bands[4][i] == kExportNoDataValue)
            continue;
        Cell cell{c, r, 0, 0};
        ASSERT_TRUE(map.ImageToLatLon(c, r, &cell.lat, &cell.lon));
        cells.push_back(cell);
        input << plat::Format("%.8f %.8f\n", cell.lat, cell.lon);
    }
    const std::string pointsPath = p.dir + "/points.txt";
    testutil::WriteFileText(pointsPath, input.str());
    const char* script = R"PY(
import sys, datetime
import numpy as np
from pyorbital import geoloc, astronomy
from pyorbital.geoloc_instrument_definitions import avhrr
text = open(sys.argv[1]).read().split('\n')
tle1, tle2 = text[0], text[1]
start, ms, lines, raw_path = text[2].split()
start = datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=int(start), milliseconds=int(ms))
lines = int(lines)
points = np.array([[float(v) for v in l.split()] for l in text[3:] if l.strip()])
# The station's orbit model points the scan's centre at the earth's centre.
geoloc.subpoint = lambda query: query
sgeom = avhrr(lines, np.arange(2048), scan_angle=55.37, frequency=1 / 6.0)
t = sgeom.times(start)
pos = geoloc.compute_pixels((tle1, tle2), sgeom, t)
lon, lat, alt = geoloc.get_lonlatalt(pos, t)
lat = np.radians(lat.reshape(lines, 2048))
lon = np.radians(lon.reshape(lines, 2048))
frames = np.fromfile(raw_path, dtype='<u2').reshape(-1, 11090)
earth = frames[:, 750:750 + 10240].reshape(-1, 2048, 5)
for plat_, plon in points:
    a, b = np.radians(plat_), np.radians(plon)
    d = np.sin((lat - a) / 2) ** 2 + np.cos(a) * np.cos(lat) * np.sin((lon - b) / 2) ** 2
    line, sample = np.unravel_index(np.argmin(d), d.shape)
    near = []
    for dl in (-1, 0, 1):
        for ds in (-1, 0, 1):
            l, s = min(max(line + dl, 0), lines - 1), min(max(sample + ds, 0), 2047)
            near.append(int(earth[l, s, 3]))
    # The sun at the time of the scan line (six lines a second from the first).
    alt_, az = astronomy.get_alt_az(start + datetime.timedelta(seconds=line / 6.0), plon, plat_)
    print(line, sample, 90 - np.degrees(alt_), np.degrees(az) % 360, ' '.join(str(v) for v in near))
)PY";
    std::string out;
    ASSERT_EQ(testutil::RunPython(script, {pointsPath}, &out), 0) << out;
    std::istringstream in(out);
    const CCalibrationArray& calibrations = p.file->GetSatelliteSettings().GetCalibrations();
    double worstZenith = 0, worstAzimuth = 0;
    int matched = 0;
    for (const Cell& cell : cells) {
        int line = 0, sample = 0;
        double zenith = 0, azimuth = 0;
        int near[9];
        in >> line >> sample >> zenith >> azimuth;
        for (int& n : near)
            in >> n;
        ASSERT_TRUE(in) << out;
        const size_t i = size_t(cell.r) * W + cell.c;
        const float count = planes.bands[4][i], temperature = planes.bands[5][i];
        bool found = false;
        for (int n : near) {
            double value = 0;
            if (count == float(n) && calibrations.Calibrate(3, n, 0, &value, 0) &&
                std::fabs(temperature - value) < 1e-3)
                found = true;
        }
        matched += found;
        EXPECT_TRUE(found) << "cell " << cell.c << ", " << cell.r << " (pass line " << line << ", sample " << sample
                           << "): exported count " << count << ", " << temperature << " C";
        worstZenith = std::max(worstZenith, std::fabs(planes.bands[0][i] - zenith));
        double da = std::fabs(planes.bands[1][i] - azimuth);
        worstAzimuth = std::max(worstAzimuth, std::min(da, 360 - da));
        EXPECT_NEAR(planes.bands[3][i], p.navigation->GetInclination() * 180 / M_PI, 1e-4);
        EXPECT_LE(std::fabs(planes.bands[2][i]), 55.5);
    }
    std::printf("50 map cells against pyorbital: %d within one pass pixel; largest solar zenith difference "
                "%.3f deg, azimuth %.3f deg\n",
                matched, worstZenith, worstAzimuth);
    // The nearest pixel of pyorbital's scan may lie a line from the cell's: a sixth of a second.
    EXPECT_LT(worstZenith, 0.01);
    EXPECT_LT(worstAzimuth, 0.02);
}

// Each map cell holds the pass sample that nearest-neighbour resampling gives it (pyresample's, as
// satpy resamples a swath) from the places the pass's navigation gives its samples: the sample
// and the scan line whose centres lie nearest the cell, not the last line whose centre the cell
// has passed.
TEST(HRPTProjectedExport, CellsTakeTheNearestSampleAsPyresampleFindsIt)
{
    REQUIRE_PYTHON_MODULES("pyresample.kd_tree", "numpy");
    ExportedPass p = MakePass(600);
    ASSERT_TRUE(p.file);
    CSGP4Navigation& nav = *p.navigation;
    // The place of every frame sample of every scan line, as the grid counts them.
    const int lines = int(p.file->GetLineIndex().size()), samples = nav.GetRawWidth();
    ASSERT_EQ(samples, 2048);
    int left = 0, top = 0;
    nav.GetRawColumnRange(&left, nullptr);
    nav.GetRawLineRange(&top, nullptr);
    const bool samplesReversed = p.file->IsColumnOrderReversed(true),
               linesReversed = p.file->IsLineOrderReversed(true);
    std::vector<double> places(size_t(lines) * samples * 2, std::nan(""));
    for (int y = 0; y < lines; ++y) {
        const int iy = linesReversed ? lines - 1 - y : y;
        const int rl = top + (nav.IsLineReversed() ? nav.GetRawHeight() - 1 - iy : iy);
        for (int x = 0; x < samples; ++x) {
            const int ix = samplesReversed ? samples - 1 - x : x;
            const int rc = left + (nav.IsColumnReversed() ? samples - 1 - ix : ix);
            double* place = &places[(size_t(y) * samples + x) * 2];
            nav.RawToLatLon(rc, rl, &place[0], &place[1]);
        }
    }
    const std::string placesPath = p.dir + "/places.bin";
    {
        std::vector<uint8_t> bytes(places.size() * sizeof(double));
        std::memcpy(bytes.data(), places.data(), bytes.size());
        testutil::WriteFileBytes(placesPath, bytes);
    }
    std::ostringstream cells;
    cells << lines << ' ' << samples << '\n';
    // Cells of a third of a kilometre under the track and towards the end of the scan, placed
    // through tie cells and by the orbit's inversion at each cell.
    for (const auto& [column, tieSpacing] : {std::pair{1024, 16}, std::pair{1800, 1}}) {
        SCOPED_TRACE(column);
        double lat0, lon0;
        ASSERT_TRUE(nav.RawToLatLon(column, p.plan.lines / 2, &lat0, &lon0));
        const int W = 120, H = 120;
        CCartographicNavigation map = PolarMap(lat0, lon0, W, H, 0.3);
        CProjectedExporterSettings settings;
        settings.m_products = {"4"};
        settings.m_calibrated = false;
        settings.m_additional = false;
        settings.m_fileName = p.dir + "/nearest.dat";
        TPolarAcquisition acquisition{p.file.get()};
        CHRPTENVIExporter exporter(0, p.dir);
        exporter.GetPolarSource()->SetTiePointSpacing(tieSpacing);
        ASSERT_TRUE(exporter.Run(&acquisition, p.navigation.get(), &settings, &map, nullptr, true))
            << exporter.GetErrorText();
        CGrid<CPoint>& grid = exporter.GetPolarSource()->GetScanPositionGrid();
        ASSERT_TRUE(grid.Reopen());
        for (int r = 0; r < H; r += 2) {
            const CPoint* row = grid.GetRow(r, true);
            ASSERT_TRUE(row);
            for (int c = 0; c < W; c += 2) {
                double lat, lon;
                if (row[c].x != grid::kNoData && map.ImageToLatLon(c, r, &lat, &lon))
                    cells << plat::Format("%.9f %.9f %d %d\n", lat, lon, row[c].y, row[c].x);
            }
        }
    }
    const std::string cellsPath = p.dir + "/cells.txt";
    testutil::WriteFileText(cellsPath, cells.str());
    const char* script = R"PY(
import sys
import numpy as np
from pyresample import geometry, kd_tree
text = open(sys.argv[2]).read().split('\n')
lines, samples = [int(v) for v in text[0].split()]
cells = np.array([[float(v) for v in l.split()] for l in text[1:] if l.strip()])
places = np.fromfile(sys.argv[1], dtype='<f8').reshape(lines, samples, 2)
swath = geometry.SwathDefinition(lons=places[:, :, 1], lats=places[:, :, 0])
targets = geometry.SwathDefinition(lons=cells[:, 1], lats=cells[:, 0])
valid_in, valid_out, index, distance = kd_tree.get_neighbour_info(swath, targets, 5000, neighbours=1)
source = np.flatnonzero(valid_in.ravel())
found = np.full(len(cells), -1)
ok = valid_out.ravel().copy()
ok[ok] = index < len(source)
found[ok] = source[index[index < len(source)]]
line, sample = np.unravel_index(np.where(found >= 0, found, 0), (lines, samples))
dl, ds = cells[:, 2] - line, cells[:, 3] - sample
same = ok & (dl == 0) & (ds == 0)
print(len(cells), int(ok.sum()), int(same.sum()), int((ok & (dl < 0)).sum()), int((ok & (dl > 0)).sum()),
      int((ok & (ds != 0)).sum()))
)PY";
    std::string out;
    ASSERT_EQ(testutil::RunPython(script, {placesPath, cellsPath}, &out), 0) << out;
    std::istringstream in(out);
    long count = 0, resampled = 0, same = 0, lineBefore = 0, lineAfter = 0, otherSample = 0;
    ASSERT_TRUE(in >> count >> resampled >> same >> lineBefore >> lineAfter >> otherSample) << out;
    std::printf(
        "%ld cells, %ld resampled by pyresample: %ld take its sample; other line before %ld, after %ld; "
        "other sample %ld\n",
        count, resampled, same, lineBefore, lineAfter, otherSample);
    EXPECT_GT(count, 5000);
    EXPECT_EQ(resampled, count);
    // Cells about midway between two lines or samples may take the other one: the inversion
    // measures along the track from the line's nadir, the resampler the distance itself.
    EXPECT_GE(same, count * 97 / 100);
    EXPECT_LE(lineBefore + lineAfter, count / 50);
}

// Counts the parts and cancels on request.
struct Progress : IProjectedExportProgress {
    int parts = 0, nextParts = 0;
    int partial = 0; // reports of a part under way (below 1), one a row while grids are built
    std::vector<std::string> texts;
    bool cancel = false;
    void OnProgress(double f) override { partial += f < 1.0; }
    bool IsCancelled() override { return cancel; }
    void SetParts(int n, bool) override { parts = n; }
    void NextPart() override { ++nextParts; }
    bool SetStatusText(const std::string& t) override
    {
        texts.push_back(t);
        return true;
    }
};

TEST(HRPTProjectedExport, NudgeReuseAndRebuild)
{
    ExportedPass p = MakePass(600);
    ASSERT_TRUE(p.file);
    double lat0, lon0;
    PassCentre(p, &lat0, &lon0);
    CCartographicNavigation map = PolarMap(lat0, lon0, 40, 40, 8.0);
    CHRPTProjectedExporterSource source(0, p.dir);
    CENVIProjectedExporterSink sink(p.dir);
    CProjectedExporterSettings settings;
    settings.m_additional = false;
    TPolarAcquisition acquisition{p.file.get()};

    auto positionAt = [&](int c, int r) {
        const CPoint* row = source.GetScanPositionGrid().GetRow(r, false);
        return row ? row[c] : CPoint{-1, -1};
    };
    ASSERT_TRUE(source.Build(&acquisition, p.navigation.get(), &settings, &map, &sink, nullptr));
    const CPoint plain = positionAt(7, 12);
    ASSERT_NE(plain.x, grid::kNoData);

    // A new nudge rebuilds the ready grids: cell (10, 10) takes what (7, 12) had.
    settings.m_nudgeX = 3;
    settings.m_nudgeY = -2;
    Progress progress;
    ASSERT_TRUE(source.Build(&acquisition, p.navigation.get(), &settings, &map, &sink, &progress));
    const CPoint nudged = positionAt(10, 10);
    EXPECT_EQ(nudged.x, plain.x);
    EXPECT_EQ(nudged.y, plain.y);
    EXPECT_EQ(map.m_cropColumnOffset, 0);
    EXPECT_EQ(map.m_cropLineOffset, 0);
    EXPECT_NE(std::find(progress.texts.begin(), progress.texts.end(), "Creating grids..."), progress.texts.end());

    EXPECT_GT(progress.partial, 0);

    // The same target and nudge again: nothing rebuilt, nothing read back, the solar planes handed
    // over again.
    const int64_t reads = source.GetScanPositionGrid().GetReadCount();
    Progress again;
    ASSERT_TRUE(source.Build(&acquisition, p.navigation.get(), &settings, &map, &sink, &again));
    EXPECT_EQ(source.GetScanPositionGrid().GetReadCount(), reads);
    EXPECT_EQ(again.partial, 0);
    EXPECT_EQ(positionAt(10, 10).x, nudged.x);
    EXPECT_EQ(source.GetScanPositionGrid().GetReadCount(), reads + 1);

    // Another target: rebuilt for it, without a reset.
    settings.m_nudgeX = settings.m_nudgeY = 0;
    CCartographicNavigation moved = PolarMap(lat0 + 1, lon0, 40, 40, 8.0);
    ASSERT_TRUE(source.Build(&acquisition, p.navigation.get(), &settings, &moved, &sink, nullptr));
    double lat, lon;
    ASSERT_TRUE(moved.ImageToLatLon(20, 20, &lat, &lon));
    const CPoint there = positionAt(20, 20);
    ASSERT_NE(there.x, grid::kNoData);
    double column, line;
    ASSERT_TRUE(p.navigation->LatLonToRaw(lat, lon, &column, &line));
    EXPECT_NEAR(there.y, line, 1.0) << "the grid follows the new target";

    // A cell far outside the pass holds the no-data pair.
    CCartographicNavigation far = PolarMap(-lat0, lon0 + 180, 10, 10, 8.0);
    ASSERT_TRUE(source.Build(&acquisition, p.navigation.get(), &settings, &far, &sink, nullptr));
    EXPECT_EQ(positionAt(5, 5).x, grid::kNoData);
    EXPECT_EQ(positionAt(5, 5).y, grid::kNoData);
    EXPECT_EQ(source.GetCoveredCellCount(), 0);
}

TEST(HRPTProjectedExport, PlanesDayNightAndCancel)
{
    ExportedPass p = MakePass(300);
    ASSERT_TRUE(p.file);
    double lat0, lon0;
    PassCentre(p, &lat0, &lon0);
    CCartographicNavigation map = PolarMap(lat0, lon0, 30, 30, 8.0);
    CHRPTENVIExporter exporter(0, p.dir);
    CProjectedExporterSettings settings;
    settings.m_products = {"0", "4", "6", "2"};
    settings.m_fileName = p.dir + "/planes.dat";
    TPolarAcquisition acquisition{p.file.get()};
    Progress progress;
    ASSERT_TRUE(exporter.Run(&acquisition, p.navigation.get(), &settings, &map, &progress, true))
        << exporter.GetErrorText();
    EXPECT_EQ(progress.parts, 4 + 1 + 2);
    const std::string header = testutil::ReadFileText(p.dir + "/planes.hdr");
    // Products 0 and 6 make no plane; channel 2 has no calibration, so only its counts, and the
    // export says so.
    EXPECT_NE(header.find("bands = 7\r\n"), std::string::npos) << header;
    EXPECT_EQ(exporter.GetSource()->GetNoticeText(),
              "Channel 2 has no calibration coefficients, so its calibrated plane is left out");
    EXPECT_NE(header.find(
                  "band names = {\r\nSolar zenith (\xC2\xB0),\r\nSolar azimuth (\xC2\xB0),\r\n"
                  "Nadir to pixel (\xC2\xB0),\r\nSatellite inclination (\xC2\xB0),\r\nAVHRR channel 4 - raw"),
              std::string::npos)
        << header;
    EXPECT_NE(header.find(",\r\nAVHRR channel 2 - raw"), std::string::npos) << header;

    // Neither day nor night: refused, in the export and in the preview, before any output.
    settings.m_dayData = settings.m_nightData = false;
    settings.m_additional = false;
    settings.m_products = {"4"};
    const std::vector<uint8_t> planes = testutil::ReadFileBytes(settings.m_fileName);
    EXPECT_FALSE(exporter.Run(&acquisition, p.navigation.get(), &settings, &map, nullptr, true));
    EXPECT_EQ(exporter.GetErrorText(), "Neither day nor night data is chosen");
    EXPECT_EQ(testutil::ReadFileBytes(settings.m_fileName), planes);
    CHRPTProjectedExporterSource previewSource(0, p.dir);
    struct : IProjectedPreviewTarget {
        CTiledImage* CreatePreviewImage(int, int) override { return nullptr; }
    } preview;
    EXPECT_FALSE(previewSource.Preview(&acquisition, p.navigation.get(), &settings, &map, &preview, nullptr));
    EXPECT_EQ(previewSource.GetErrorText(), "Neither day nor night data is chosen");

    // A cancel answers false and leaves the previous output as it was.
    const std::vector<uint8_t> before = testutil::ReadFileBytes(settings.m_fileName);
    settings.m_dayData = true;
    Progress cancel;
    cancel.cancel = true;
    EXPECT_FALSE(exporter.Run(&acquisition, p.navigation.get(), &settings, &map, &cancel, true));
    EXPECT_TRUE(exporter.GetErrorText().empty());
    EXPECT_EQ(testutil::ReadFileBytes(settings.m_fileName), before);
}

// A pass whose second half is night: "Day data" alone takes its samples from
// the first half's frames only, "Night data" alone from the second half's,
// each with the counts both together give.
TEST(HRPTProjectedExport, DayOrNightDataAloneTakesOnlyItsFrames)
{
    const int lines = 300, nightFrom = 150, W = 30, H = 30;
    ExportedPass p = MakePass(lines, false, false, nightFrom);
    ASSERT_TRUE(p.file);
    double lat0, lon0;
    PassCentre(p, &lat0, &lon0);
    CCartographicNavigation map = PolarMap(lat0, lon0, W, H, 8.0);
    CProjectedExporterSettings settings;
    settings.m_products = {"4"};
    settings.m_calibrated = false;
    settings.m_additional = false;
    TPolarAcquisition acquisition{p.file.get()};
    const auto exportCounts = [&](bool day, bool night, const char* name) {
        settings.m_dayData = day;
        settings.m_nightData = night;
        settings.m_fileName = p.dir + "/" + name + ".dat";
        CHRPTENVIExporter exporter(0, p.dir);
        EXPECT_TRUE(exporter.Run(&acquisition, p.navigation.get(), &settings, &map, nullptr, true))
            << exporter.GetErrorText();
        Planes planes = ReadENVI(settings.m_fileName, W, H, 1);
        return planes.bands.empty() ? std::vector<float>() : planes.bands[0];
    };
    const std::vector<float> both = exportCounts(true, true, "both");
    ASSERT_EQ(both.size(), size_t(W * H));
    const struct {
        const char* name;
        bool day;
    } kinds[] = {{"day", true}, {"night", false}};
    std::vector<float> alone[2];
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(kinds[k].name);
        alone[k] = exportCounts(kinds[k].day, !kinds[k].day, kinds[k].name);
        ASSERT_EQ(alone[k].size(), size_t(W * H));
        int taken = 0, checked = 0;
        for (int r = 0; r < H; ++r)
            for (int c = 0; c < W; ++c) {
                const float v = alone[k][size_t(r * W + c)];
                if (v == kExportNoDataValue)
                    continue;
                ++taken;
                EXPECT_EQ(v, both[size_t(r * W + c)]) << c << ", " << r;
                double lat = 0, lon = 0, column = 0, line = 0;
                ASSERT_TRUE(map.ImageToLatLon(c, r, &lat, &lon));
                ASSERT_TRUE(p.navigation->LatLonToRaw(lat, lon, &column, &line));
                // The cell's nearest line decides; those beside the edge may go either way.
                if (std::fabs(line - (nightFrom - 0.5)) < 1.5)
                    continue;
                ++checked;
                EXPECT_EQ(line < nightFrom, kinds[k].day) << c << ", " << r << ": pass line " << line;
            }
        EXPECT_GT(checked, W * H / 4);
        EXPECT_GT(taken, 0);
    }
    // Between them the two take every cell that both together take.
    for (size_t i = 0; i < both.size(); ++i)
        EXPECT_EQ((alone[0][i] != kExportNoDataValue) + (alone[1][i] != kExportNoDataValue),
                  int(both[i] != kExportNoDataValue))
            << i;
}

TEST(HRPTProjectedExport, SwappedFramesExportAsTheirTwins)
{
    // Little-endian frames are taken where they lie in the file, swapped ones are read and
    // swapped: both give the same planes.
    std::vector<uint8_t> outputs[2];
    for (bool bigEndian : {false, true}) {
        ExportedPass p = MakePass(240, bigEndian, true);
        ASSERT_TRUE(p.file);
        double lat0, lon0;
        PassCentre(p, &lat0, &lon0);
        CCartographicNavigation map = PolarMap(lat0, lon0, 50, 50, 4.0);
        CHRPTENVIExporter exporter(0, p.dir);
        CProjectedExporterSettings settings;
        settings.m_products = {"1", "4"};
        settings.m_additional = false;
        settings.m_fileName = p.dir + "/twin.dat";
        TPolarAcquisition acquisition{p.file.get()};
        ASSERT_TRUE(exporter.Run(&acquisition, p.navigation.get(), &settings, &map, nullptr, true))
            << exporter.GetErrorText();
        outputs[bigEndian] = testutil::ReadFileBytes(settings.m_fileName);
    }
    // Counts of channels 1 and 4, temperatures of channel 4 (channel 1 has no calibration).
    ASSERT_EQ(outputs[0].size(), size_t(50 * 50 * 3 * 4));
    EXPECT_TRUE(outputs[0] == outputs[1]);
    // Some cells hold data, some (the two missing lines, beyond the pass) none.
    const float* counts = reinterpret_cast<const float*>(outputs[0].data());
    int data = 0, none = 0;
    for (int i = 0; i < 50 * 50; ++i)
        (counts[i] == kExportNoDataValue ? none : data)++;
    EXPECT_GT(data, 0);
    EXPECT_GT(none, 0);
}

// A GeoTIFF the program exports comes back through its GeoTIFF import with each pixel where
// GDAL puts the centre of its cell ("pixel is area"), in both directions of the navigation.
TEST(HRPTProjectedExport, GeoTIFFComesBackWithEachPixelAtItsCellCentre)
{
    REQUIRE_COMMANDS("gdaltransform");
    REQUIRE_PYTHON_MODULES("osgeo.gdal", "osgeo.osr");
    ExportedPass p = MakePass(300);
    ASSERT_TRUE(p.file);
    double lat0, lon0;
    PassCentre(p, &lat0, &lon0);
    auto mercator = [&](int width, int height, double km) {
        CReprojectionDefinition d;
        d.Navigation.m_projectionCode = 5;
        d.Navigation.m_spheroidCode = 12;
        d.Navigation.m_width = width;
        d.Navigation.m_height = height;
        d.Navigation.m_pixelSize = km;
        d.Navigation.m_referenceColumn = width / 2;
        d.Navigation.m_referenceLine = height / 2;
        d.Navigation.InvalidateProjection();
        d.AutoCentre = 1;
        d.MoveCentre(lat0, lon0);
        return d.Navigation;
    };
    const std::pair<const char*, CCartographicNavigation> maps[] = {
        {"polar", PolarMap(lat0, lon0, 48, 36, 4.0)},
        {"mercator", mercator(52, 40, 3.0)},
    };
    const char* script = R"PY(
import sys, subprocess
from osgeo import gdal, osr
path, places, centres = sys.argv[1:4]
ds = gdal.Open(path)
srs = osr.SpatialReference()
srs.ImportFromWkt(ds.GetProjection())
geog = srs.CloneGeogCS().ExportToProj4()
def run(args, text):
    return subprocess.run(['gdaltransform', '-output_xy'] + args + ['-t_srs', geog, path], input=text,
                          capture_output=True, text=True, check=True).stdout
# Where GDAL puts our pixels' places, and the places of its cells' centres.
print(run(['-i'], open(places).read()).strip())
print('--')
print(run([], open(centres).read()).strip())
)PY";
    for (const auto& [name, map] : maps) {
        SCOPED_TRACE(name);
        CCartographicNavigation target(map);
        CProjectedExporterSettings settings;
        settings.m_products = {"4"};
        settings.m_additional = false;
        settings.m_fileName = p.dir + "/" + name + ".tif";
        TPolarAcquisition acquisition{p.file.get()};
        CHRPTGeoTIFFExporter exporter(0, p.dir);
        ASSERT_TRUE(exporter.Run(&acquisition, p.navigation.get(), &settings, &target, nullptr, true))
            << exporter.GetErrorText();
        CGeoTIFFNavigation imported;
        ASSERT_TRUE(imported.Initialise(&settings.m_fileName, 0, 0));
        const int w = map.m_width, h = map.m_height;
        ASSERT_EQ(imported.GetRawWidth(), w);
        ASSERT_EQ(imported.GetRawHeight(), h);
        std::ostringstream places, centres;
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) {
                double lat = 0, lon = 0;
                ASSERT_TRUE(imported.RawToLatLon(c, r, &lat, &lon)) << c << ", " << r;
                places << plat::Format("%.12f %.12f\n", lon, lat);
                centres << plat::Format("%.1f %.1f\n", c + 0.5, r + 0.5);
            }
        testutil::WriteFileText(p.dir + "/places.txt", places.str());
        testutil::WriteFileText(p.dir + "/centres.txt", centres.str());
        std::string out;
        ASSERT_EQ(testutil::RunPython(
                      script, {settings.m_fileName, p.dir + "/places.txt", p.dir + "/centres.txt"}, &out),
                  0)
            << out;
        std::istringstream in(out);
        double worstPlace = 0, worstCentre = 0;
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) {
                double column = 0, line = 0;
                ASSERT_TRUE(in >> column >> line) << out.substr(0, 500);
                worstPlace =
                    std::max({worstPlace, std::fabs(column - (c + 0.5)), std::fabs(line - (r + 0.5))});
            }
        std::string separator;
        ASSERT_TRUE(in >> separator);
        ASSERT_EQ(separator, "--");
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) {
                double lon = 0, lat = 0, column = -1, line = -1;
                ASSERT_TRUE(in >> lon >> lat);
                EXPECT_TRUE(imported.LatLonToRaw(lat, lon, &column, &line)) << c << ", " << r;
                worstCentre = std::max({worstCentre, std::fabs(column - c), std::fabs(line - r)});
            }
        std::printf("%s export imported back: each pixel's place within %.2g cell of GDAL's cell centre, "
                    "each cell centre within %.2g cell of its pixel\n",
                    name, worstPlace, worstCentre);
        EXPECT_LE(worstPlace, 0.01);
        EXPECT_LE(worstCentre, 0.01);
    }
}

TEST(HRPTProjectedExport, WorkersWriteTheSameBytes)
{
    // A map of more cells than one band holds, over a pass with missing lines, every plane kind:
    // the planes must not depend on how many workers located and resampled the cells.
    ExportedPass p = MakePass(400, false, true);
    ASSERT_TRUE(p.file);
    double lat0, lon0;
    PassCentre(p, &lat0, &lon0);
    CCartographicNavigation map = PolarMap(lat0, lon0, 730, 731, 1.5);
    TPolarAcquisition acquisition{p.file.get()};
    // The file one exporter writes with the workers given; empty when the run failed.
    auto exportWith = [&](CPolarOrbiterProjectedExporter& exporter, int workers, const char* extension) {
        exporter.SetWorkerCount(workers);
        CProjectedExporterSettings settings;
        settings.m_products = {"4", "1"};
        settings.m_fileName = p.dir + plat::Format("/workers-%d%s", workers, extension);
        const bool ran = exporter.Run(&acquisition, p.navigation.get(), &settings, &map, nullptr, true);
        EXPECT_TRUE(ran) << exporter.GetErrorText();
        return ran ? testutil::ReadFileBytes(settings.m_fileName) : std::vector<uint8_t>();
    };
    std::vector<uint8_t> outputs[2];
    const int workers[2] = {1, 4};
    for (int i = 0; i < 2; ++i) {
        CHRPTENVIExporter exporter(0, p.dir);
        outputs[i] = exportWith(exporter, workers[i], ".dat");
    }
    // Solar zenith and azimuth, nadir, inclination, counts and temperatures of channel 4, counts of 1.
    ASSERT_EQ(outputs[0].size(), size_t(730) * 731 * 7 * 4);
    EXPECT_TRUE(outputs[0] == outputs[1]);
    const float* counts = reinterpret_cast<const float*>(outputs[0].data()) + size_t(4) * 730 * 731;
    EXPECT_GT(std::count_if(counts, counts + 730 * 731, [](float v) { return v != kExportNoDataValue; }),
              100000);

    // The GeoTIFF file, whose rows the workers write in place as they make them (the solar and
    // geometry planes converted from their files, the products' handed over band by band): the
    // same bytes whatever the count, and the same samples as the ENVI file, plane by plane.
    std::vector<uint8_t> tiffs[3];
    const int tiffWorkers[3] = {1, 2, 4};
    for (int i = 0; i < 3; ++i) {
        CHRPTGeoTIFFExporter exporter(0, p.dir);
        tiffs[i] = exportWith(exporter, tiffWorkers[i], ".tif");
        ASSERT_FALSE(tiffs[i].empty());
    }
    EXPECT_TRUE(tiffs[0] == tiffs[1]);
    EXPECT_TRUE(tiffs[0] == tiffs[2]);
    TIFF* tif = TIFFOpen((p.dir + "/workers-4.tif").c_str(), "r");
    ASSERT_TRUE(tif);
    std::vector<float> row(730);
    int differing = 0;
    for (uint16_t plane = 0; plane < 7; ++plane)
        for (uint32_t r = 0; r < 731; ++r) {
            ASSERT_EQ(TIFFReadScanline(tif, row.data(), r, plane), 1);
            differing += std::memcmp(row.data(), outputs[0].data() + (size_t(plane) * 731 + r) * 730 * 4,
                                     730 * 4) != 0;
        }
    TIFFClose(tif);
    EXPECT_EQ(differing, 0);
}

TEST(HRPTProjectedExport, GeoTIFFRowsFailureAndCancelLeaveTheOldFile)
{
    // The GeoTIFF output takes the planes' rows while the bands are resampled, so a full disk or
    // a cancel comes while it is half written: the old file stays, nothing is left beside it, and
    // the failure names the file and the reason.
    ExportedPass p = MakePass(300);
    ASSERT_TRUE(p.file);
    double lat0, lon0;
    PassCentre(p, &lat0, &lon0);
    // More cells than one band holds, so that a cancel comes between bands.
    CCartographicNavigation map = PolarMap(lat0, lon0, 730, 731, 1.5);
    TPolarAcquisition acquisition{p.file.get()};
    const std::string out = testutil::MakeTempDir("rowsfail");
    CHRPTGeoTIFFExporter exporter(0, p.dir);
    exporter.SetWorkerCount(4);
    CProjectedExporterSettings settings;
    settings.m_products = {"4", "1"};
    settings.m_additional = false;
    // A first run builds the grids, which the others reuse: the child's file size limit then
    // meets the output alone. When the file is finished, the temporary folder holds the grids of
    // the scan positions and the solar zenith, and no plane files.
    struct : IProjectedExportProgress {
        std::string folder;
        int files = -1;
        void OnProgress(double) override {}
        bool IsCancelled() override { return false; }
        bool SetStatusText(const std::string& text) override
        {
            if (text == "Creating GeoTIFF file...") {
                files = 0;
                for (const auto& e : fs::directory_iterator(folder))
                    files += e.path().filename().string().rfind("GRD", 0) == 0;
            }
            return true;
        }
    } writing;
    writing.folder = p.dir;
    settings.m_fileName = p.dir + "/first.tif";
    ASSERT_TRUE(exporter.Run(&acquisition, p.navigation.get(), &settings, &map, &writing, true))
        << exporter.GetErrorText();
    EXPECT_EQ(writing.files, 2);
    settings.m_fileName = out + "/pass.tif";
    testutil::WriteFileText(settings.m_fileName, "old");
    auto onlyTheOldFile = [&] {
        EXPECT_EQ(testutil::ReadFileText(settings.m_fileName), "old");
        for (const auto& e : fs::directory_iterator(out))
            EXPECT_EQ(e.path().filename().string(), "pass.tif");
    };

    const int rc = testutil::RunInChild(
        [&] {
            if (exporter.Run(&acquisition, p.navigation.get(), &settings, &map, nullptr, false))
                return 2;
            const std::string text = exporter.GetErrorText();
            return text.find(settings.m_fileName) != std::string::npos &&
                           text.find("File too large") != std::string::npos
                       ? 0
                       : 1;
        },
        256 * 1024);
    EXPECT_EQ(rc, 0) << "the failure did not name the file and the reason";
    onlyTheOldFile();

    // A disk that is really full (ENOSPC) under the output and the temporary grids alike: the
    // failure names the cause, whichever file met it first.
    const std::string disk = testutil::MakeTempDir("rowsnospace");
    const int full = testutil::RunOnFullDisk(disk, 256 * 1024, [&] {
        CHRPTGeoTIFFExporter onDisk(0, disk);
        onDisk.SetWorkerCount(4);
        CProjectedExporterSettings onDiskSettings = settings;
        onDiskSettings.m_fileName = disk + "/pass.tif";
        if (onDisk.Run(&acquisition, p.navigation.get(), &onDiskSettings, &map, nullptr, true))
            return 2;
        const std::string text = onDisk.GetErrorText();
        const bool named = text.find(disk) != std::string::npos && text.find(std::strerror(ENOSPC)) != std::string::npos;
        if (!named)
            std::fprintf(stderr, "the failure said: \"%s\"\n", text.c_str());
        return named ? 0 : 1;
    });
    if (full == testutil::kNoFullDisk) {
        if (testutil::InCI())
            ADD_FAILURE() << "no small file system could be mounted to fill";
    } else {
        EXPECT_EQ(full, 0) << "the failure did not name the file and the reason";
    }

    struct : IProjectedExportProgress {
        bool resampling = false;
        int bands = 0;
        void OnProgress(double) override { bands += resampling; }
        bool IsCancelled() override { return bands >= 1; }
        bool SetStatusText(const std::string& text) override
        {
            resampling = resampling || text.rfind("Reprojecting channel", 0) == 0;
            return true;
        }
    } cancel;
    EXPECT_FALSE(exporter.Run(&acquisition, p.navigation.get(), &settings, &map, &cancel, false));
    EXPECT_EQ(exporter.GetErrorText(), "");
    EXPECT_TRUE(cancel.resampling);
    onlyTheOldFile();
}

} // namespace

// A Metop pass whose first lines are day data (APID 103) and the rest night
// data (104), each file with its own calibration of channel 4, exported to
// ENVI: GDAL reads back the size and bands, and each sampled cell holds the
// count the pass navigation puts there, calibrated by the file holding its line.
TEST(AHRPTProjectedExport, CellsTakeTheirFilesCountAndCalibration)
{
    REQUIRE_PYTHON_MODULES("osgeo.gdal");
    const std::string dir = testutil::MakeTempDir("ahrpt");
    fixtures::AhrptPassPlan plan;
    plan.lines = 600;
    plan.nightFromLine = 300;
    fixtures::AhrptPass pass;
    ASSERT_TRUE(fixtures::WriteAhrptPass(dir, plan, &pass));
    std::string line1, line2;
    std::unique_ptr<CAHRPTFile> files[2];
    for (int i = 0; i < 2; ++i) {
        std::unique_ptr<CAcquiredFile> loaded = LoadInfoFile(pass.avhrrInfo[i], 210);
        files[i].reset(dynamic_cast<CAHRPTFile*>(loaded.release()));
        ASSERT_TRUE(files[i]) << pass.avhrrInfo[i];
        files[i]->GetSatelliteSettings() = PassSettings(&line1, &line2);
    }
    // The night file's channel 4 is calibrated differently, so a cell shows which file it came from.
    auto night = std::make_unique<CLinearCalibration>();
    night->SetPlaneKind(kPlaneInfrared);
    night->SetUnitKind(kUnitTemperature);
    night->SetCoefficients(0, 928.9, 0.25, 0.998, 0.1, 5.0);
    files[1]->GetSatelliteSettings().GetCalibrations().SetAt(3, std::move(night));

    TPolarPassNavigationSource source;
    source.settings = &files[0]->GetSatelliteSettings();
    source.passDirection = files[0]->GetPassDirection();
    source.passStart = files[0]->GetStartTime();
    source.startMsOfDay = int(plan.startUs / 1000);
    source.pixels = 2048;
    source.lines = plan.lines;
    source.stationHeightMetres = 100;
    source.stationWestLongitude = 3;
    source.stationLatitude = 56;
    CSGP4Navigation navigation;
    ASSERT_TRUE(navigation.Initialise(&source));
    double lat0, lon0;
    ASSERT_TRUE(navigation.RawToLatLon(1024, plan.lines / 2, &lat0, &lon0));
    const int W = 120, H = 120;
    CCartographicNavigation map = PolarMap(lat0, lon0, W, H, 6.0);

    CProjectedExporterSettings settings;
    settings.m_products = {"4", "7"};
    settings.m_additional = false;
    settings.m_fileName = dir + "/metop.dat";
    TPolarAcquisition acquisition{files[1].get(), files[0].get()};
    {
        CAHRPTENVIExporter exporter(dir);
        ASSERT_TRUE(exporter.Run(&acquisition, &navigation, &settings, &map, nullptr, true))
            << exporter.GetErrorText();
    }

    std::mt19937 random(11);
    std::ostringstream cellsText;
    std::vector<CPoint> cells;
    while (cells.size() < 40) {
        const CPoint cell{int(random() % W), int(random() % H)};
        double lat, lon, column, line;
        if (map.ImageToLatLon(cell.x, cell.y, &lat, &lon) && navigation.LatLonToRaw(lat, lon, &column, &line) &&
            column >= 1 && column < 2046 && line >= 1 && line < plan.lines - 2) {
            cells.push_back(cell);
            cellsText << cell.x << ' ' << cell.y << '\n';
        }
    }
    const std::string cellsPath = dir + "/cells.txt";
    testutil::WriteFileText(cellsPath, cellsText.str());
    const char* script = R"PY(
import sys
from osgeo import gdal
ds = gdal.Open(sys.argv[1])
print(ds.RasterXSize, ds.RasterYSize, ds.RasterCount, gdal.GetDataTypeName(ds.GetRasterBand(1).DataType))
print(ds.GetRasterBand(2).GetDescription().split(' (')[0].replace(' ', '_'))
raw = ds.GetRasterBand(1).ReadAsArray()
value = ds.GetRasterBand(2).ReadAsArray()
for l in open(sys.argv[2]):
    c, r = map(int, l.split())
    print(repr(float(raw[r, c])), repr(float(value[r, c])))
)PY";
    std::string out;
    ASSERT_EQ(testutil::RunPython(script, {settings.m_fileName, cellsPath}, &out), 0) << out;
    std::istringstream in(out);
    int w = 0, h = 0, bands = 0;
    std::string type;
    std::string valueName;
    in >> w >> h >> bands >> type >> valueName;
    EXPECT_EQ(w, W);
    EXPECT_EQ(h, H);
    // Channel 4 raw and calibrated; product 7 makes nothing.
    EXPECT_EQ(bands, 2);
    EXPECT_EQ(type, "Float32");
    // AHRPT planes name the calibration type with a capital.
    EXPECT_EQ(valueName, "AVHRR_channel_4_-_Temperature");
    int fromNight = 0;
    for (const CPoint& cell : cells) {
        double count = -1, value = -1;
        in >> count >> value;
        ASSERT_TRUE(in) << out;
        double lat, lon, column, line;
        ASSERT_TRUE(map.ImageToLatLon(cell.x, cell.y, &lat, &lon));
        ASSERT_TRUE(navigation.LatLonToRaw(lat, lon, &column, &line));
        // Within a pass pixel of where the navigation puts the cell.
        bool found = false;
        for (int dl = -1; dl <= 1 && !found; ++dl)
            for (int ds = -1; ds <= 1 && !found; ++ds) {
                const int l = int(std::lround(line)) + dl, s = int(std::lround(column)) + ds;
                const uint16_t n = fixtures::AhrptSceneCount(l, s, 3);
                const CAHRPTFile& holder = *files[l >= plan.nightFromLine ? 1 : 0];
                double expected = 0;
                if (count == n && holder.GetSatelliteSettings().GetCalibrations().Calibrate(3, n, 0, &expected, 0) &&
                    std::fabs(value - expected) < 1e-3) {
                    found = true;
                    fromNight += l >= plan.nightFromLine;
                }
            }
        EXPECT_TRUE(found) << "cell " << cell.x << ", " << cell.y << " (pass line " << line << ", sample " << column
                           << "): count " << count << ", " << value << " C";
    }
    EXPECT_GT(fromNight, 0) << "the sampled cells reach the night file";
    EXPECT_LT(fromNight, int(cells.size())) << "the sampled cells reach the day file";

    // Night data asked of a pass that has none fails.
    TPolarAcquisition dayOnly{files[0].get()};
    settings.m_dayData = false;
    CAHRPTENVIExporter exporter(dir);
    EXPECT_FALSE(exporter.Run(&dayOnly, &navigation, &settings, &map, nullptr, true));
    EXPECT_FALSE(exporter.GetErrorText().empty());

    // A chosen file whose data cannot be read is named, also when it is the only one chosen.
    settings.m_dayData = true;
    settings.m_nightData = false;
    const std::string raw = files[0]->GetName(false, true, true);
    fs::rename(raw, raw + ".away");
    for (bool preview : {false, true}) {
        SCOPED_TRACE(preview ? "preview" : "export");
        struct : IProjectedPreviewTarget {
            CTiledImage image;
            CTiledImage* CreatePreviewImage(int width, int height) override
            {
                return image.Create(width, height, 32) ? &image : nullptr;
            }
        } target;
        CAHRPTENVIExporter unreadable(dir);
        EXPECT_FALSE(preview
                         ? unreadable.Preview(&dayOnly, &navigation, &settings, &map, &target, nullptr, true)
                         : unreadable.Run(&dayOnly, &navigation, &settings, &map, nullptr, true));
        EXPECT_NE(unreadable.GetErrorText().find(raw), std::string::npos) << unreadable.GetErrorText();
    }

    // A later day file whose data can be read takes the place of one whose data cannot.
    const std::string copies = dir + "/copies";
    fs::create_directories(copies);
    fs::copy_file(raw + ".away", copies + "/" + fs::path(raw).filename().string());
    fs::copy_file(pass.avhrrInfo[0], copies + "/" + fs::path(pass.avhrrInfo[0]).filename().string());
    std::unique_ptr<CAcquiredFile> loaded =
        LoadInfoFile(copies + "/" + fs::path(pass.avhrrInfo[0]).filename().string(), 210);
    std::unique_ptr<CAHRPTFile> readable(dynamic_cast<CAHRPTFile*>(loaded.release()));
    ASSERT_TRUE(readable);
    ASSERT_EQ(readable->GetName(false, true, true).rfind(copies, 0), 0u)
        << readable->GetName(false, true, true);
    readable->GetSatelliteSettings() = PassSettings(&line1, &line2);
    TPolarAcquisition twoDayFiles{files[0].get(), readable.get()};
    settings.m_fileName = dir + "/second.dat";
    CAHRPTENVIExporter second(dir);
    EXPECT_TRUE(second.Run(&twoDayFiles, &navigation, &settings, &map, nullptr, true))
        << second.GetErrorText();
    fs::rename(raw + ".away", raw);
}

}  // namespace projected_export_test
}  // namespace
