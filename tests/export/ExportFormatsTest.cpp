// The projected sinks beside ENVI, each read back by GDAL and PROJ: the
// GeoTIFF one also by libgeotiff for its keys.
#include "common/TestUtil.h"
#include "export/GeoTIFFProjectedExporterSink.h"
#include "export/Grid.h"
#include "export/ProjectedExporterSettings.h"
#include "navigation/CartographicNavigation.h"
#include "platform/base/Format.h"
#include "processing/ReprojectionDefinition.h"

#include <geotiff/geotiffio.h>
#include <geotiff/xtiffio.h>
#include <tiffio.h>

#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace {

struct MapCase {
    const char* name;
    int projection, spheroid;
    double lat, lon, firstParallel, secondParallel, origin;
    const char* proj; // PROJ's own description: origin, meridian, parallels
};

CCartographicNavigation MakeMap(const MapCase& m, int width, int height, double pixelKm)
{
    CReprojectionDefinition d;
    d.Navigation.m_projectionCode = m.projection;
    d.Navigation.m_spheroidCode = m.spheroid;
    d.Navigation.m_width = width;
    d.Navigation.m_height = height;
    d.Navigation.m_pixelSize = pixelKm;
    d.Navigation.m_referenceColumn = width / 2;
    d.Navigation.m_referenceLine = height / 2;
    d.Navigation.m_originLatitude = m.origin;
    d.Navigation.m_centralMeridian = m.lon;
    d.Navigation.m_firstParallel = m.firstParallel;
    d.Navigation.m_secondParallel = m.secondParallel;
    d.Navigation.InvalidateProjection();
    d.AutoCentre = 1;
    d.MoveCentre(m.lat, m.lon);
    return d.Navigation;
}

// A count plane (0 where the source had nothing) and a value plane with a
// value that could not be computed.
void AddPlanes(CProjectedExporterSink& sink, const std::string& dir, int width, int height)
{
    CGrid<uint16_t> counts;
    CGrid<double> values;
    counts.SetFolder(dir);
    values.SetFolder(dir);
    ASSERT_TRUE(counts.Create(width, true));
    ASSERT_TRUE(values.Create(width, true));
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            counts.GetBuffer()[c] = uint16_t(c == 0 ? 0 : 1000 + r * 7 + c);
            values.GetBuffer()[c] = c == 1 ? std::nan("") : r * 0.1 - c;
        }
        ASSERT_TRUE(counts.AppendRow(false));
        ASSERT_TRUE(values.AppendRow(false));
    }
    CProjectedExporterPlane plane;
    plane.name = "AVHRR channel 1 - raw";
    plane.wavelength = 0.63;
    plane.path = counts.Detach(true);
    ASSERT_TRUE(sink.AddPlane(plane));
    plane.name = "AVHRR channel 1 - Albedo";
    plane.kind = kPlaneValues;
    plane.unit = kPlaneUnitPercent;
    plane.path = values.Detach(true);
    ASSERT_TRUE(sink.AddPlane(plane));
}

float CountAt(int r, int c)
{
    return c == 0 ? 0.0f : float(1000 + r * 7 + c);
}
float ValueAt(int r, int c)
{
    return c == 1 ? NAN : float(r * 0.1 - c);
}

// Reads the file with GDAL and transforms the navigation's pixel centres with
// both the file's spatial reference and PROJ's description of the map.
const char* kGdalScript = R"PY(
import sys, math
from osgeo import gdal, osr
import pyproj
gdal.UseExceptions()
path, projtext = sys.argv[1], sys.argv[2]
ds = gdal.Open(path)
print(ds.GetDriver().ShortName, ds.RasterXSize, ds.RasterYSize, ds.RasterCount)
print(ds.GetMetadataItem('TIFFTAG_IMAGEDESCRIPTION').encode('utf-8').hex())
for i in range(ds.RasterCount):
    b = ds.GetRasterBand(i + 1)
    a = b.ReadAsArray()
    print(gdal.GetDataTypeName(b.DataType), ' '.join(repr(float(a[r, c])) for r, c in ((0, 0), (3, 1), (4, 2), (ds.RasterYSize - 1, ds.RasterXSize - 1))))
gt = ds.GetGeoTransform()
print(' '.join(repr(v) for v in gt))
srs = osr.SpatialReference(wkt=ds.GetProjection())
srs.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
geo = srs.CloneGeogCS()
geo.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
fromFile = osr.CoordinateTransformation(geo, srs)
proj = pyproj.Proj(projtext)
worst_file = worst_proj = 0.0
for line in sys.argv[3:]:
    c, r, lat, lon = (float(v) for v in line.split(','))
    cx, cy = gt[0] + (c + 0.5) * gt[1], gt[3] + (r + 0.5) * gt[5]
    px, py = proj(lon, lat)
    fx, fy, _ = fromFile.TransformPoint(lon, lat)
    worst_proj = max(worst_proj, math.hypot(px - cx, py - cy))
    worst_file = max(worst_file, math.hypot(fx - cx, fy - cy))
print(repr(worst_proj), repr(worst_file))
)PY";

std::string Hex(const std::string& s)
{
    std::string t;
    for (unsigned char ch : s)
        t += plat::Format("%02x", ch);
    return t;
}

// The keys of a GeoTIFF file as libgeotiff reads them: SHORT keys as their
// value, DOUBLE keys as theirs, ASCII keys as -1.
std::map<int, double> ReadKeys(const std::string& path, std::string* citation)
{
    std::map<int, double> keys;
    TIFF* tif = XTIFFOpen(path.c_str(), "r");
    if (!tif)
        return keys;
    GTIF* gt = GTIFNew(tif);
    for (int key = 1024; gt && key < 4100; ++key) {
        int size = 0;
        tagtype_t type = TYPE_UNKNOWN;
        const int count = GTIFKeyInfo(gt, geokey_t(key), &size, &type);
        if (count <= 0)
            continue;
        if (type == TYPE_SHORT) {
            unsigned short v = 0;
            GTIFKeyGet(gt, geokey_t(key), &v, 0, 1);
            keys[key] = v;
        } else if (type == TYPE_DOUBLE) {
            double v = 0;
            GTIFKeyGet(gt, geokey_t(key), &v, 0, 1);
            keys[key] = v;
        } else if (type == TYPE_ASCII) {
            std::string text(size_t(count) + 1, '\0');
            GTIFKeyGet(gt, geokey_t(key), text.data(), 0, count);
            if (citation)
                *citation = text.c_str();
            keys[key] = -1;
        }
    }
    if (gt)
        GTIFFree(gt);
    XTIFFClose(tif);
    return keys;
}

TEST(GeoTIFFSink, ProjectionTable)
{
    CGeoTIFFProjectedExporterSink sink("");
    for (int code : {21, 25, 27, 28, 29, 0, 1, 8, 9, 15, 20, 31, -1})
        EXPECT_FALSE(sink.IsProjectionSupported(code)) << code;
    int t = -1;
    bool keys[CGeoTIFFProjectedExporterSink::kParameterKeyCount];
    EXPECT_FALSE(CGeoTIFFProjectedExporterSink::GetGeoTIFFProjectionKeys(21, &t, keys));
    EXPECT_EQ(t, 0);
    // transformation, then the ten flags in writing order
    struct Row {
        int code, transformation;
        const char* flags;
    };
    for (const Row& row : {Row{4, 8, "1100110110"}, Row{17, 17, "1100001000"},
                           Row{6, 15, "1111000001"}, Row{10, 14, "1100000000"}, Row{19, 25, "1111000000"},
                           Row{3, 11, "1111110110"}}) {
        ASSERT_TRUE(CGeoTIFFProjectedExporterSink::GetGeoTIFFProjectionKeys(row.code, &t, keys)) << row.code;
        EXPECT_EQ(t, row.transformation) << row.code;
        std::string flags;
        for (bool k : keys)
            flags += k ? '1' : '0';
        EXPECT_EQ(flags, row.flags) << row.code;
    }

    // An orthographic map larger than the disc has corners off the earth.
    const MapCase ortho{"ortho", 14, 19, 50, 10, 0, 0, 50, ""};
    CCartographicNavigation small = MakeMap(ortho, 40, 30, 10.0);
    CCartographicNavigation huge = MakeMap(ortho, 4000, 4000, 10.0);
    EXPECT_TRUE(sink.IsSupported(&small));
    EXPECT_FALSE(sink.IsSupported(&huge));
    EXPECT_FALSE(sink.IsSupported(nullptr));
}

TEST(GeoTIFFSink, FileReadByGDALAndPROJ)
{
    if (!testutil::PythonHasModules({"osgeo.gdal", "osgeo.osr", "pyproj"}))
        GTEST_SKIP() << "GDAL's or PROJ's Python module is not installed";
    const MapCase cases[] = {
        {"lambert", 4, 12, 52, 10, 40, 60, 50, "+proj=lcc +lat_0=%.12g +lon_0=%.12g +lat_1=%.12g +lat_2=%.12g"},
        {"polar", 6, 12, 65, -20, 0, 0, 90, "+proj=stere +lat_0=90 +lat_ts=%.12g +lon_0=%.12g"},
    };
    for (const MapCase& m : cases) {
        SCOPED_TRACE(m.name);
        const std::string dir = testutil::MakeTempDir("geotiff");
        const int W = 41, H = 29;
        CCartographicNavigation map = MakeMap(m, W, H, 3.0);
        CGeoTIFFProjectedExporterSink sink(dir);
        ASSERT_TRUE(sink.IsSupported(&map));
        AddPlanes(sink, dir, W, H);
        CProjectedExporterSettings settings;
        settings.m_fileName = dir + "/map.tif";
        ASSERT_TRUE(sink.Write(&settings, &map, nullptr)) << sink.GetErrorText();
        std::string written;
        ASSERT_TRUE(sink.GetFirstOutputFile(written));
        EXPECT_EQ(written, settings.m_fileName);

        double a = 0, b = 0, r = 0, e2 = 0;
        bool sphere = false;
        ASSERT_TRUE(map.GetEllipsoidAxes(&a, &b, &r, &sphere, &e2));
        const std::string projText =
            plat::Format(m.proj, map.m_originLatitude, map.m_centralMeridian, map.m_firstParallel, map.m_secondParallel) +
            plat::Format(" +a=%.4f +b=%.4f +units=m", a, b);
        std::vector<std::string> args = {settings.m_fileName, projText};
        for (int c : {0, W / 2, W - 1})
            for (int row : {0, H / 2, H - 1}) {
                double lat, lon;
                ASSERT_TRUE(map.ImageToLatLon(c, row, &lat, &lon));
                args.push_back(plat::Format("%d,%d,%.12f,%.12f", c, row, lat, lon));
            }
        std::string out;
        ASSERT_EQ(testutil::RunPython(kGdalScript, args, &out), 0) << out;
        std::istringstream in(out);
        std::string driver, description, type1, type2;
        int w = 0, h = 0, bands = 0;
        float v1[4], v2[4];
        double gt[6], worstProj = 1e9, worstFile = 1e9;
        in >> driver >> w >> h >> bands >> description >> type1;
        auto readFloats = [&](float* v) {
            for (int i = 0; i < 4; ++i) {
                std::string token;
                in >> token;
                v[i] = std::strtof(token.c_str(), nullptr);
            }
        };
        readFloats(v1);
        in >> type2;
        readFloats(v2);
        for (double& g : gt)
            in >> g;
        in >> worstProj >> worstFile;
        ASSERT_FALSE(in.fail()) << out;
        EXPECT_EQ(driver, "GTiff");
        EXPECT_EQ(w, W);
        EXPECT_EQ(h, H);
        EXPECT_EQ(bands, 2);
        EXPECT_EQ(description, Hex("AVHRR channel 1 - raw (0.630\xC2\xB5m), AVHRR channel 1 - Albedo (0.630\xC2\xB5m, %)"));
        EXPECT_EQ(type1, "Float32");
        EXPECT_EQ(type2, "Float32");
        const int at[4][2] = {{0, 0}, {3, 1}, {4, 2}, {H - 1, W - 1}};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(v1[i], CountAt(at[i][0], at[i][1])) << i;
            if (std::isnan(ValueAt(at[i][0], at[i][1])))
                EXPECT_TRUE(std::isnan(v2[i])) << i;
            else
                EXPECT_EQ(v2[i], ValueAt(at[i][0], at[i][1])) << i;
        }
        EXPECT_DOUBLE_EQ(gt[1], 3000.0);
        EXPECT_DOUBLE_EQ(gt[5], -3000.0);
        EXPECT_EQ(gt[2], 0.0);
        EXPECT_EQ(gt[4], 0.0);
        // Pixel centres where PROJ puts the navigation's latitude and longitude:
        // no half-pixel shift, the same parameters read back.
        EXPECT_LT(worstProj, 0.5) << out;
        EXPECT_LT(worstFile, 0.5) << out;

        std::string citation;
        const std::map<int, double> keys = ReadKeys(settings.m_fileName, &citation);
        EXPECT_EQ(citation, map.GetProjectionName() + ", " + map.GetEllipsoidName());
        const std::map<int, double> common = {{1024, 1},     {1025, 1},    {2048, 32767}, {2050, 32767},
                                              {2056, 32767}, {2057, a},    {2058, b},     {2051, 8901},
                                              {2052, 9001},  {2054, 9102}, {3072, 32767}, {3073, -1},
                                              {3074, 32767}, {3076, 9001}};
        std::map<int, double> expected = common;
        const double origin = map.m_originLatitude;
        if (m.projection == 4) {
            expected.insert({{3075, 8}, {3089, origin}, {3088, 10}, {3085, origin}, {3084, 10}, {3078, 40}, {3079, 60}});
        } else {
            expected.insert({{3075, 15}, {3089, origin}, {3088, -20}, {3081, origin}, {3080, -20}, {3095, -20}});
        }
        EXPECT_EQ(keys.size(), expected.size());
        for (const auto& [key, value] : expected) {
            auto it = keys.find(key);
            ASSERT_NE(it, keys.end()) << key;
            EXPECT_NEAR(it->second, value, 1e-9) << key;
        }

        TIFF* tif = TIFFOpen(settings.m_fileName.c_str(), "r");
        ASSERT_TRUE(tif);
        uint16_t format = 0, planar = 0, samples = 0;
        uint32_t rows = 0;
        EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_SAMPLEFORMAT, &format));
        EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &planar));
        EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samples));
        EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rows));
        EXPECT_EQ(format, SAMPLEFORMAT_IEEEFP);
        EXPECT_EQ(planar, PLANARCONFIG_SEPARATE);
        EXPECT_EQ(samples, 2);
        EXPECT_EQ(rows, 1u);
        TIFFClose(tif);
    }
}

TEST(GeoTIFFSink, FailuresLeaveTheOldFileAndSayWhy)
{
    const std::string dir = testutil::MakeTempDir("geotifffail");
    const MapCase lambert{"lambert", 4, 12, 52, 10, 40, 60, 50, ""};
    const int W = 9, H = 5;
    CCartographicNavigation map = MakeMap(lambert, W, H, 3.0);
    CProjectedExporterSettings settings;
    settings.m_fileName = dir + "/old.tif";
    testutil::WriteFileText(settings.m_fileName, "old file");

    struct Cancel : IProjectedExportProgress {
        int rows = 0;
        void OnProgress(double) override { ++rows; }
        bool IsCancelled() override { return rows >= 3; }
    } cancel;
    CCartographicNavigation tooLarge = MakeMap(lambert, 32000, 32000, 0.1);
    struct Case {
        const char* name;
        bool removeSecondPlane;
        IProjectedExportProgress* progress;
        CCartographicNavigation* target;
        const char* reason;
    } cases[] = {
        {"missing plane", true, nullptr, &map, "could not be opened"},
        {"cancel", false, &cancel, &map, "cancelled"},
        {"too large", false, nullptr, &tooLarge, "too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CGeoTIFFProjectedExporterSink sink(dir);
        AddPlanes(sink, dir, c.target->m_width > 100 ? 4 : W, H);
        if (c.removeSecondPlane) {
            sink.GetFirstPlane();
            fs::remove(sink.GetNextPlane()->path);
        }
        EXPECT_FALSE(sink.Write(&settings, c.target, c.progress));
        EXPECT_NE(sink.GetErrorText().find(c.reason), std::string::npos) << sink.GetErrorText();
        std::string none;
        EXPECT_FALSE(sink.GetFirstOutputFile(none));
        sink.DeletePlanes();
        EXPECT_EQ(testutil::ReadFileText(settings.m_fileName), "old file");
        for (const auto& e : fs::directory_iterator(dir))
            EXPECT_EQ(e.path().filename().string(), "old.tif");
    }
}

} // namespace
