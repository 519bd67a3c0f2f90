// The projected sinks beside ENVI, each read back by GDAL and PROJ: the
// GeoTIFF one also by libgeotiff for its keys, the IMAGINE one with its
// stored statistics and histogram, the PCIDSK one also byte by byte.
#include "common/TestUtil.h"
#include "core/DateTime.h"
#include "core/TextFunctions.h"
#include "export/ERDASProjectedExporterSink.h"
#include "export/GeoTIFFProjectedExporterSink.h"
#include "export/PCIProjectedExporterSink.h"
#include "export/Grid.h"
#include "export/ProjectedExporterSettings.h"
#include "navigation/CartographicNavigation.h"
#include "navigation/SatelliteSettings.h"
#include "platform/base/Format.h"
#include "processing/ReprojectionDefinition.h"

#include <geotiff/geotiffio.h>
#include <geotiff/xtiffio.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

// Apart from the names of the other test files compiled with this one as a unit.
namespace {
namespace export_formats_test {

namespace fs = std::filesystem;

namespace {

// One map to test with. The codes pick the projection and the earth model, lat and lon are the
// point to centre on, and lon doubles as the central meridian. proj is a printf template: the
// tests fill it from the finished map in the order origin, meridian, first and second parallel, so
// its placeholders must keep that order.
struct MapCase {
    const char* name;
    int projection, spheroid;
    double lat, lon, firstParallel, secondParallel, origin;
    const char* proj; // PROJ's own description: origin, meridian, parallels
};

// Sets the projection fields directly, then lets MoveCentre bring the wanted point to the middle.
// Tests take the origin latitude and the meridian for PROJ's text from the map returned here, not
// from the case they passed in.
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
    // The fields above were written directly, so the projection is invalidated before MoveCentre
    // uses it. Tests that change a false origin or the spheroid afterwards do the same.
    d.Navigation.InvalidateProjection();
    d.AutoCentre = 1;
    d.MoveCentre(m.lat, m.lon);
    return d.Navigation;
}

// A count plane (no count in column 0, a real count of 0 at row 4, column 2)
// and a value plane with a value that could not be computed.
void AddPlanes(CProjectedExporterSink& sink, const std::string& dir, int width, int height)
{
    // Both grids are written row by row as files in dir, and the sink gets only their paths. The
    // height decides how many rows exist, which is how a test makes a plane file too short for its
    // map.
    CGrid<uint16_t> counts;
    CGrid<double> values;
    counts.SetFolder(dir);
    values.SetFolder(dir);
    ASSERT_TRUE(counts.Create(width, true));
    ASSERT_TRUE(values.Create(width, true));
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            // Column 0 is tested first, so it has no count in row 4 either. Cell (3, 1) holds 1000
            // + 21 + 1 = 1022. The largest count used, on the 140 x 140 disc, is 1000 + 973 + 139
            // = 2112, far from the 65535 that marks no count. CountAt must follow any change here.
            counts.GetBuffer()[c] = c == 0 ? kNoCount : r == 4 && c == 2 ? uint16_t(0) : uint16_t(1000 + r * 7 + c);
            // The NaN in column 1 must come back as kExportNoDataValue. ValueAt repeats this
            // formula.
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
    // The same plane object is reused, so the wavelength of 0.63 carries over and both layer names
    // end with 0.630 micrometres.
    plane.name = "AVHRR channel 1 - Albedo";
    plane.kind = kPlaneValues;
    plane.unit = kPlaneUnitPercent;
    plane.path = values.Detach(true);
    ASSERT_TRUE(sink.AddPlane(plane));
}

// The count a file holds: its format's no-data value where there is none.
float CountAt(int r, int c, float noData)
{
    // Repeats the formula of AddPlanes. The no-data value is a parameter because the GeoTIFF file
    // stores counts as floats with kExportNoDataValue, while the IMAGINE and PCIDSK files keep
    // kNoCount.
    return c == 0 ? noData : r == 4 && c == 2 ? 0.0f : float(1000 + r * 7 + c);
}
float ValueAt(int r, int c)
{
    // The sum is done in double and narrowed to float once, so the result can be compared exactly
    // with a Float32 band. Cell (4, 2) is 0.4 - 2 = -1.6 rounded to float.
    return c == 1 ? kExportNoDataValue : float(r * 0.1 - c);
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
d = ds.GetMetadataItem('TIFFTAG_IMAGEDESCRIPTION')
print(d.encode('utf-8').hex() if d else '-')
for i in range(ds.RasterCount):
    b = ds.GetRasterBand(i + 1)
    a = b.ReadAsArray()
    print(gdal.GetDataTypeName(b.DataType), b.GetNoDataValue(), (b.GetDescription() or '-').encode('utf-8', 'surrogateescape').hex(),
          (b.GetUnitType() or '-').encode('utf-8', 'surrogateescape').hex(),
          ' '.join(repr(float(a[r, c])) for r, c in ((0, 0), (3, 1), (4, 2), (ds.RasterYSize - 1, ds.RasterXSize - 1))))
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

// Layer names hold blanks and non-ASCII letters, which would break reading the script's output by
// white space. As hex each name is one token: "%" becomes 25 and a missing text, printed as "-",
// becomes 2d. The loop takes unsigned char because a negative char would be widened to ffffffc2
// instead of c2.
std::string Hex(const std::string& s)
{
    std::string t;
    for (unsigned char ch : s)
        t += plat::Format("%02x", ch);
    return t;
}

// What the GDAL script reads back from a sink's file, given the PROJ text of
// the map and the navigation's positions of the corners and the middle.
struct TReadBack {
    // Names, units and the description stay in the hex form the script prints, so expected texts
    // go through Hex before the comparison. Suffix 1 is the first band of the file, suffix 2 the
    // second.
    std::string out, driver, description, type1, type2, noData1, noData2, name1, name2, unit1, unit2;
    int w = 0, h = 0, bands = 0;
    float v1[4] = {}, v2[4] = {};
    double gt[6] = {};
    // The errors start far above the half metre allowed, so a result that was never filled in
    // cannot pass.
    double worstProj = 1e9, worstFile = 1e9;
};

// The pixels placed are the corners, the middles of the edges and the centre, or those given.
void ReadBack(const std::string& path, const std::string& projText, CCartographicNavigation& map, int W, int H,
              TReadBack* r, std::vector<std::pair<int, int>> pixels = {})
{
    // The script takes the path, the PROJ text and then one "column,row,latitude,longitude"
    // argument for each pixel.
    std::vector<std::string> args = {path, projText};
    // A 41 x 29 map gets nine pixels, from columns 0, 20, 40 and rows 0, 14, 28. A map whose
    // corners lie off the earth must come with its own list, since the conversion below insists on
    // a latitude and longitude for each pixel.
    if (pixels.empty())
        for (int c : {0, W / 2, W - 1})
            for (int row : {0, H / 2, H - 1})
                pixels.emplace_back(c, row);
    for (const auto& [c, row] : pixels) {
        double lat, lon;
        ASSERT_TRUE(map.ImageToLatLon(c, row, &lat, &lon));
        // Twelve decimals of a degree are about a ten-thousandth of a millimetre on the ground, so
        // the text adds nothing noticeable to the error measured.
        args.push_back(plat::Format("%d,%d,%.12f,%.12f", c, row, lat, lon));
    }
    // The script's output is shown on failure, because a Python error would otherwise appear only
    // as an exit code.
    ASSERT_EQ(testutil::RunPython(kGdalScript, args, &r->out), 0) << r->out;
    // From here the reads must follow the script's print statements token by token. A line added
    // to the script needs a read at the same place.
    std::istringstream in(r->out);
    in >> r->driver >> r->w >> r->h >> r->bands >> r->description >> r->type1 >> r->noData1 >> r->name1 >>
        r->unit1;
    // Each number is taken as text and converted with strtof, which also accepts "nan". The script
    // prints enough digits for the same float to come back, so the cells can be compared without a
    // tolerance.
    auto readFloats = [&](float* v) {
        for (int i = 0; i < 4; ++i) {
            std::string token;
            in >> token;
            v[i] = std::strtof(token.c_str(), nullptr);
        }
    };
    readFloats(r->v1);
    in >> r->type2 >> r->noData2 >> r->name2 >> r->unit2;
    readFloats(r->v2);
    for (double& g : r->gt)
        in >> g;
    in >> r->worstProj >> r->worstFile;
    // A stream stays failed after its first bad read, so this one check covers every extraction
    // above.
    ASSERT_FALSE(in.fail()) << r->out;
}

// The count and value planes at a few cells, with their names (UTF-8) and
// no-data values outside the data (a real count of 0 stays 0), a 3 km grid,
// and pixel centres where PROJ and the file's own reference put the
// navigation's latitude and longitude: no half-pixel shift, no meridian or
// false origin of the wrong sign, the same parameters read back.
// An IMAGINE file holds no unit GDAL reads (only an elevation's), so its bands have none.
void ExpectPlanesAndPlacement(const TReadBack& r, int W, int H, float countNoData,
                              double pixelMetres = 3000.0, bool unitsHeld = true)
{
    // The same four cells, in the same order, as in the script: one without a count, one whose
    // value was NaN, the real count of 0, and the last cell, which shows a wrong row length or row
    // order. For 41 x 29 the last cell holds 1000 + 196 + 40 = 1236.
    const int at[4][2] = {{0, 0}, {3, 1}, {4, 2}, {H - 1, W - 1}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(r.v1[i], CountAt(at[i][0], at[i][1], countNoData)) << i;
        EXPECT_EQ(r.v2[i], ValueAt(at[i][0], at[i][1])) << i;
    }
    // Python prints the no-data value as a float, hence the single decimal: kNoCount reads as
    // "65535.0".
    EXPECT_EQ(r.noData1, plat::Format("%.1f", double(countNoData)));
    EXPECT_EQ(r.noData2, "-999999.0");
    EXPECT_EQ(r.name1, Hex("AVHRR channel 1 - raw (0.630\xC2\xB5m)"));
    EXPECT_EQ(r.name2, Hex("AVHRR channel 1 - Albedo (0.630\xC2\xB5m, %)"));
    // GDAL's own unit field, not only the name, says what the values are.
    EXPECT_EQ(r.unit1, Hex("-"));
    // A band without a unit is printed as "-", so that is what an IMAGINE file is expected to give
    // for the percent plane too.
    EXPECT_EQ(r.unit2, Hex(unitsHeld ? "%" : "-"));
    // The map is set up in kilometres and the file is in metres. The negative line step means that
    // row 0 is the northern edge, and the two zero terms below mean that the grid is not rotated.
    EXPECT_DOUBLE_EQ(r.gt[1], pixelMetres);
    EXPECT_DOUBLE_EQ(r.gt[5], -pixelMetres);
    EXPECT_EQ(r.gt[2], 0.0);
    EXPECT_EQ(r.gt[4], 0.0);
    // Half a metre is strict here: a shift by half a pixel on the 3 km grid would be 1500 m each
    // way, about 2121 m in all.
    EXPECT_LT(r.worstProj, 0.5) << r.out;
    EXPECT_LT(r.worstFile, 0.5) << r.out;
}


// The keys of a GeoTIFF file as libgeotiff reads them: SHORT keys as their
// value, DOUBLE keys as theirs, ASCII keys as -1.
std::map<int, double> ReadKeys(const std::string& path, std::string* citation)
{
    // A file that cannot be opened, or holds no readable key directory, gives an empty map, which
    // then fails the caller's check of the number of keys.
    std::map<int, double> keys;
    TIFF* tif = XTIFFOpen(path.c_str(), "r");
    if (!tif)
        return keys;
    GTIF* gt = GTIFNew(tif);
    // The range runs from the configuration keys at 1024 through the geographic and projected ones
    // to the vertical ones at 4096 to 4099. Testing gt in the condition skips the loop when the
    // directory could not be read.
    for (int key = 1024; gt && key < 4100; ++key) {
        int size = 0;
        tagtype_t type = TYPE_UNKNOWN;
        // A count of 0 means the file does not hold the key, so absent keys stay out of the map
        // instead of showing up as 0.
        const int count = GTIFKeyInfo(gt, geokey_t(key), &size, &type);
        if (count <= 0)
            continue;
        if (type == TYPE_SHORT) {
            // libgeotiff copies the raw value into the caller's memory, so the variable must have
            // exactly the key's type before it is widened to double.
            unsigned short v = 0;
            GTIFKeyGet(gt, geokey_t(key), &v, 0, 1);
            keys[key] = v;
        } else if (type == TYPE_DOUBLE) {
            double v = 0;
            GTIFKeyGet(gt, geokey_t(key), &v, 0, 1);
            keys[key] = v;
        } else if (type == TYPE_ASCII) {
            // One byte more than the count leaves room for a closing 0. Assigning through c_str()
            // below then drops whatever follows the first 0.
            std::string text(size_t(count) + 1, '\0');
            GTIFKeyGet(gt, geokey_t(key), text.data(), 0, count);
            // With several ASCII keys the last one would win. The files tested here are expected
            // to hold just one, key 3073.
            if (citation)
                *citation = text.c_str();
            keys[key] = -1;
        }
    }
    // The key directory was built on the open TIFF handle, so it is released before that handle is
    // closed.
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
    // Starting at -1 shows that a refused projection has its transformation set to 0 by the call,
    // not left untouched.
    int t = -1;
    bool keys[CGeoTIFFProjectedExporterSink::kParameterKeyCount];
    EXPECT_FALSE(CGeoTIFFProjectedExporterSink::GetGeoTIFFProjectionKeys(21, &t, keys));
    EXPECT_EQ(t, 0);
    // transformation, then the ten flags in writing order
    struct Row {
        int code, transformation;
        const char* flags;
    };
    // The number of ones is the number of parameter keys written beside the transformation. Code 4
    // has six and code 6 has five, as many as the file test below expects for its Lambert and
    // polar maps.
    for (const Row& row : {Row{4, 8, "1100110110"}, Row{17, 17, "1100001000"},
                           Row{6, 15, "1111000001"}, Row{10, 14, "1100000000"}, Row{19, 25, "1111000000"},
                           Row{3, 11, "1111110110"}}) {
        ASSERT_TRUE(CGeoTIFFProjectedExporterSink::GetGeoTIFFProjectionKeys(row.code, &t, keys)) << row.code;
        EXPECT_EQ(t, row.transformation) << row.code;
        // Built from the whole array, so the comparison also fixes its length at ten.
        std::string flags;
        for (bool k : keys)
            flags += k ? '1' : '0';
        EXPECT_EQ(flags, row.flags) << row.code;
    }

    // An orthographic map larger than the disc has corners off the earth.
    const MapCase ortho{"ortho", 14, 19, 50, 10, 0, 0, 50, ""};
    // The small map covers 400 x 300 km and lies wholly on the disc. The huge one is 40000 km
    // wide, about three times the earth's diameter, so this sink must refuse it.
    CCartographicNavigation small = MakeMap(ortho, 40, 30, 10.0);
    CCartographicNavigation huge = MakeMap(ortho, 4000, 4000, 10.0);
    EXPECT_TRUE(sink.IsSupported(&small));
    EXPECT_FALSE(sink.IsSupported(&huge));
    EXPECT_FALSE(sink.IsSupported(nullptr));
}

TEST(GeoTIFFSink, FileReadByGDALAndPROJ)
{
    REQUIRE_PYTHON_MODULES("osgeo.gdal", "osgeo.osr", "pyproj");
    const MapCase cases[] = {
        {"lambert", 4, 12, 52, 10, 40, 60, 50, "+proj=lcc +lat_0=%.12g +lon_0=%.12g +lat_1=%.12g +lat_2=%.12g"},
        {"polar", 6, 12, 65, -20, 0, 0, 90, "+proj=stere +lat_0=90 +lat_ts=%.12g +lon_0=%.12g"},
    };
    // Each map gets its own folder, sink and planes, so no output of one case can satisfy the
    // checks of the next.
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

        // The same axes go into PROJ's text and into the expected keys 2057 and 2058, so file,
        // navigation and PROJ are held to one ellipsoid.
        double a = 0, b = 0, r = 0, e2 = 0;
        bool sphere = false;
        ASSERT_TRUE(map.GetEllipsoidAxes(&a, &b, &r, &sphere, &e2));
        const std::string projText =
            plat::Format(m.proj, map.m_originLatitude, map.m_centralMeridian, map.m_firstParallel, map.m_secondParallel) +
            plat::Format(" +a=%.4f +b=%.4f +units=m", a, b);
        TReadBack back;
        // An ASSERT inside ReadBack leaves only ReadBack. This wrapper ends the test as well,
        // before half-filled results are compared.
        ASSERT_NO_FATAL_FAILURE(ReadBack(settings.m_fileName, projText, map, W, H, &back));
        EXPECT_EQ(back.driver, "GTiff");
        EXPECT_EQ(back.w, W);
        EXPECT_EQ(back.h, H);
        EXPECT_EQ(back.bands, 2);
        // The description joins the labels of the bands, in file order, with a comma and a blank.
        EXPECT_EQ(back.description, Hex("AVHRR channel 1 - raw (0.630\xC2\xB5m), AVHRR channel 1 - Albedo (0.630\xC2\xB5m, %)"));
        // The sample format of a TIFF file is one choice for the whole image, so counts are stored
        // as floats too. A float holds any 16-bit count exactly, and the count plane takes the
        // no-data value of the value plane.
        EXPECT_EQ(back.type1, "Float32");
        EXPECT_EQ(back.type2, "Float32");
        ExpectPlanesAndPlacement(back, W, H, kExportNoDataValue);

        std::string citation;
        const std::map<int, double> keys = ReadKeys(settings.m_fileName, &citation);
        EXPECT_EQ(citation, map.GetProjectionName() + ", " + map.GetEllipsoidName());
        // The keys both maps share. 32767 is GeoTIFF's "user-defined", used since the map is
        // described by its parameters and not by a registered code. 9001 is the metre, 9102 the
        // degree and 8901 the Greenwich meridian. Key 1025 with value 1 says that a pixel is an
        // area, so its centre lies half a pixel in from its corner.
        const std::map<int, double> common = {{1024, 1},     {1025, 1},    {2048, 32767}, {2050, 32767},
                                              {2056, 32767}, {2057, a},    {2058, b},     {2051, 8901},
                                              {2052, 9001},  {2054, 9102}, {3072, 32767}, {3073, -1},
                                              {3074, 32767}, {3076, 9001}, {3082, 0},     {3083, 0}};
        std::map<int, double> expected = common;
        const double origin = map.m_originLatitude;
        if (m.projection == 4) {
            // The Lambert map names its origin twice, as the centre (3089, 3088) and as the false
            // origin (3085, 3084). The polar map below gives its meridian three times, the last as
            // the straight vertical one (3095).
            expected.insert({{3075, 8}, {3089, origin}, {3088, 10}, {3085, origin}, {3084, 10}, {3078, 40}, {3079, 60}});
        } else {
            expected.insert({{3075, 15}, {3089, origin}, {3088, -20}, {3081, origin}, {3080, -20}, {3095, -20}});
        }
        // Equal sizes together with the look-up of each expected key mean the two sets are the
        // same, so an extra key fails as well: 16 + 7 = 23 keys for Lambert, 16 + 6 = 22 for
        // polar.
        EXPECT_EQ(keys.size(), expected.size());
        for (const auto& [key, value] : expected) {
            auto it = keys.find(key);
            ASSERT_NE(it, keys.end()) << key;
            EXPECT_NEAR(it->second, value, 1e-9) << key;
        }

        // Opened again with plain libtiff to see how the samples are stored. TIFFGetField returns
        // 0 for a tag the file lacks, so the EXPECT_TRUE checks also require the tags to be
        // written.
        TIFF* tif = TIFFOpen(settings.m_fileName.c_str(), "r");
        ASSERT_TRUE(tif);
        uint16_t format = 0, planar = 0, samples = 0;
        uint32_t rows = 0;
        EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_SAMPLEFORMAT, &format));
        EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &planar));
        EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samples));
        EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rows));
        EXPECT_EQ(format, SAMPLEFORMAT_IEEEFP);
        // Each plane is stored on its own, and below each row is a strip of its own.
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
    // Stands in for an earlier export at the target path. Each failed Write must leave this text
    // as it is.
    testutil::WriteFileText(settings.m_fileName, "old file");

    // Asks to stop only after three progress reports, so the export is already under way when it
    // is cancelled.
    struct Cancel : IProjectedExportProgress {
        int rows = 0;
        void OnProgress(double) override { ++rows; }
        bool IsCancelled() override { return rows >= 3; }
    } cancel;
    // Two Float32 planes of 32000 x 32000 need 8,192,000,000 bytes, more than the 32-bit offsets
    // of a classic TIFF file can reach.
    CCartographicNavigation tooLarge = MakeMap(lambert, 32000, 32000, 0.1);
    struct Case {
        const char* name;
        bool removeSecondPlane;
        // With 2 of the 5 rows left out, the plane files hold rows 0 to 2. The first one missing
        // is row 3 counted from 0, the number the message must give.
        int missingRows;
        IProjectedExportProgress* progress;
        CCartographicNavigation* target;
        const char* reason;
    } cases[] = {
        {"missing plane", true, 0, nullptr, &map, "could not be opened"},
        {"short plane", false, 2, nullptr, &map, "Row 3 of the plane file"},
        {"cancel", false, 0, &cancel, &map, "cancelled"},
        {"too large", false, 0, nullptr, &tooLarge, "too large"},
    };
    for (const Case& c : cases)
        for (int workers : {1, 4}) {
            SCOPED_TRACE(plat::Format("%s, %d workers", c.name, workers));
            // One Cancel object serves all the runs. Without the reset the second run would count
            // as cancelled from its start.
            cancel.rows = 0;
            CGeoTIFFProjectedExporterSink sink(dir);
            // The same failures are provoked with one worker and with four, since the error and
            // the clean-up must not depend on how the work is shared out.
            sink.SetWorkerCount(workers);
            // For the map that is too large the planes are only 4 columns wide and do not fit it.
            // The error must still be about the size, so that check has to come before any
            // complaint about the planes.
            AddPlanes(sink, dir, c.target->m_width > 100 ? 4 : W, H - c.missingRows);
            if (c.removeSecondPlane) {
                // The planes are walked with a cursor: GetFirstPlane sets it, and GetNextPlane
                // then returns the second plane, whose file is removed while the sink still lists
                // it.
                sink.GetFirstPlane();
                fs::remove(sink.GetNextPlane()->path);
            }
            EXPECT_FALSE(sink.Write(&settings, c.target, c.progress));
            EXPECT_NE(sink.GetErrorText().find(c.reason), std::string::npos) << sink.GetErrorText();
            std::string none;
            EXPECT_FALSE(sink.GetFirstOutputFile(none));
            // The plane files lie in the same folder as the output, so they must go before the
            // listing below. Anything beside old.tif is then a leftover of the failed export.
            sink.DeletePlanes();
            EXPECT_EQ(testutil::ReadFileText(settings.m_fileName), "old file");
            for (const auto& e : fs::directory_iterator(dir))
                EXPECT_EQ(e.path().filename().string(), "old.tif");
        }

    // The sample count of a TIFF file is 16 bits wide.
    CGeoTIFFProjectedExporterSink crowded(dir);
    // These planes have no file behind them. 65536 is one more than 16 bits can hold, and the
    // message must name the number of planes, so the refusal has to come before a plane is opened.
    const CProjectedExporterPlane unused;
    for (int i = 0; i < 65536; ++i)
        ASSERT_TRUE(crowded.AddPlane(unused));
    EXPECT_FALSE(crowded.Write(&settings, &map, nullptr));
    EXPECT_NE(crowded.GetErrorText().find("more planes"), std::string::npos) << crowded.GetErrorText();
    EXPECT_EQ(testutil::ReadFileText(settings.m_fileName), "old file");
}

// Reads an IMAGINE file with GDAL: layers, values, stored statistics and
// histogram against numpy's over the cells that hold data, and the pixel
// centres against PROJ.
const char* kImagineScript = R"PY(
import sys, math
import numpy as np
from osgeo import gdal
import pyproj
gdal.UseExceptions()
path, projtext = sys.argv[1], sys.argv[2]
ds = gdal.Open(path)
print(ds.GetDriver().ShortName, ds.RasterXSize, ds.RasterYSize, ds.RasterCount)
for i in range(ds.RasterCount):
    b = ds.GetRasterBand(i + 1)
    a = b.ReadAsArray().astype(np.float64)
    md = b.GetMetadata()
    stats = [float(md.get('STATISTICS_' + k, 'nan')) for k in ('MINIMUM', 'MAXIMUM', 'MEAN', 'MEDIAN', 'MODE', 'STDDEV')]
    hist = b.GetDefaultHistogram(force=False)
    valid = a[a != b.GetNoDataValue()]
    width = (valid.max() - valid.min()) / 256 if valid.size else 0
    print(gdal.GetDataTypeName(b.DataType), b.GetDescription().encode('utf-8', 'surrogateescape').hex(), b.GetBlockSize()[0], b.GetBlockSize()[1], b.GetNoDataValue())
    print(' '.join(repr(float(a[r, c])) for r, c in ((0, 0), (3, 1), (4, 2), (ds.RasterYSize - 1, ds.RasterXSize - 1))))
    print(' '.join(repr(v) for v in stats))
    print(len(hist[3]), repr(float(sum(hist[3]))), valid.size, repr(hist[0]), repr(hist[1]))
    if valid.size:
        print(repr(float(valid.min())), repr(float(valid.max())), repr(abs(float(valid.mean()) - stats[2]) <= width / 2 + 1e-9),
              repr(abs(float(np.median(valid)) - stats[3]) <= width + 1e-9))
    else:
        print('0.0 0.0 True True')
gt = ds.GetGeoTransform()
print(' '.join(repr(v) for v in gt))
proj = pyproj.Proj(projtext)
worst = 0.0
for line in sys.argv[3:]:
    c, r, lat, lon = (float(v) for v in line.split(','))
    px, py = proj(lon, lat)
    worst = max(worst, math.hypot(px - (gt[0] + (c + 0.5) * gt[1]), py - (gt[3] + (r + 0.5) * gt[5])))
print(repr(worst))
)PY";

uint32_t U32At(const std::vector<uint8_t>& bytes, size_t at)
{
    // Puts together a little-endian number: the bytes 00 20 00 00 give 8192. Each byte is widened
    // before its shift, as a shift by 24 could overflow int. A read past the end gives 0, so a
    // position that matters is checked against 0 first.
    return at + 4 <= bytes.size() ? uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 |
                                        uint32_t(bytes[at + 2]) << 16 | uint32_t(bytes[at + 3]) << 24
                                  : 0;
}

TEST(ImagineSink, FileReadByGDAL)
{
    const std::string dir = testutil::MakeTempDir("imagine");
    const MapCase m{"lambert", 4, 12, 52, 10, 40, 60, 50, "+proj=lcc +lat_0=%.12g +lon_0=%.12g +lat_1=%.12g +lat_2=%.12g"};
    // Neither side is a multiple of the 64-pixel block, so the 2 x 2 blocks reach past the right
    // and lower edges of the map.
    const int W = 100, H = 70;
    CCartographicNavigation map = MakeMap(m, W, H, 2.0);
    CERDASProjectedExporterSink sink(dir);
    EXPECT_FALSE(sink.IsProjectionSupported(21));
    EXPECT_TRUE(sink.IsProjectionSupported(5) && sink.IsEarthModelSupported(5, 19));
    AddPlanes(sink, dir, W, H);
    // A plane that holds nothing at all.
    CGrid<uint16_t> empty;
    // Covers the case without any valid cell, where there is no minimum, maximum or mean to take.
    // The checks at the end expect zeros for it.
    empty.SetFolder(dir);
    ASSERT_TRUE(empty.Create(W, true));
    for (int r = 0; r < H; ++r) {
        std::fill(empty.GetBuffer(), empty.GetBuffer() + W, kNoCount);
        ASSERT_TRUE(empty.AppendRow(false));
    }
    CProjectedExporterPlane nothing;
    nothing.name = "Nothing";
    nothing.path = empty.Detach(true);
    ASSERT_TRUE(sink.AddPlane(nothing));
    sink.SetImageTitle("HRPT");
    sink.SetSourceFileName("NOAA 19");
    // Given in UTF-8, where the last letter takes two bytes. The file must hold it as the single
    // byte F8.
    sink.SetStationDescription("Troms\xC3\xB8");
    // An hour ahead of UTC, the acquisition is on the next day.
    sink.SetAcquisitionTime(MakeUTCTime(2024, 3, 5, 23, 30, 0).GetTime());
    sink.SetTimeOffset(3600);
    CSatelliteSettings satellite;
    // Shows up as the last of the header texts, written with four decimals: "110.7500".
    satellite.m_swathe = 110.75;
    sink.SetSatelliteSettings(satellite);
    CProjectedExporterSettings settings;
    settings.m_fileName = dir + "/map.img";
    ASSERT_TRUE(sink.Write(&settings, &map, nullptr)) << sink.GetErrorText();

    // The first layer's block list: 2 x 2 blocks, the first one right after the list.
    const std::vector<uint8_t> bytes = testutil::ReadFileBytes(settings.m_fileName);
    // Looks for the first tree entry with this name and type. An entry takes 128 bytes, with its
    // data position at 16, data size at 20, name at 24 and type at 88. The compared lengths
    // include the closing 0, so a longer name that merely begins the same does not match. 0 stands
    // for not found.
    size_t dms = 0;
    for (size_t i = 0; i + 128 <= bytes.size() && !dms; ++i)
        if (std::memcmp(&bytes[i + 24], "RasterDMS", 10) == 0 && std::memcmp(&bytes[i + 88], "Edms_State", 11) == 0)
            dms = i;
    ASSERT_NE(dms, 0u);
    const uint32_t data = U32At(bytes, dms + 16);
    // The block list is 34 bytes of fixed parts and 14 bytes for each of the 4 blocks, 90 in all.
    EXPECT_EQ(U32At(bytes, dms + 20), 34u + 14 * 4);
    EXPECT_EQ(U32At(bytes, data), 4u);
    // The records start at byte 22 of the list, each with its block's file position at byte 2. The
    // first block follows the list directly, at data + 90.
    EXPECT_EQ(U32At(bytes, data + 22 + 2), data + 34 + 56);
    // The fourth record. A block of counts takes 64 x 64 x 2 = 8192 bytes, so the fourth block
    // starts three times that after the first, with no gaps between them.
    EXPECT_EQ(U32At(bytes, data + 22 + 14 * 3 + 2), data + 34 + 56 + 3 * 8192);
    // The bin function records of the first layer: an empty bin-limits pointer whose offset is the
    // byte after the parameters' one, in the table's copy too.
    const auto entryData = [&](const char* name, const char* type) -> uint32_t {
        for (size_t i = 0; i + 128 <= bytes.size(); ++i)
            if (std::memcmp(&bytes[i + 24], name, std::strlen(name) + 1) == 0 &&
                std::memcmp(&bytes[i + 88], type, std::strlen(type) + 1) == 0)
                return U32At(bytes, i + 16);
        return 0;
    };
    // The header node's five texts, each counted without a closing 0 and in Windows-1252.
    uint32_t text = entryData("--- Brellin image header ---", "Ehdr_BrellinHeader");
    ASSERT_NE(text, 0u);
    // Each text is a 4-byte count, a 4-byte position and then the characters themselves. The texts
    // lie end to end, so one wrong count would also spoil all those after it.
    for (const char* expected : {"Brellin HRPT image converted to ERDAS IMAGINE format", "Troms\xF8",
                                 "NOAA 19", "Wed, Mar 6, 2024 at 00:30:00 (UTC+1:00)", "110.7500"}) {
        const uint32_t count = U32At(bytes, text), at = U32At(bytes, text + 4);
        EXPECT_EQ(at, text + 8);
        // Checked before the string is built, since the iterators below would otherwise run past
        // the end of the data.
        ASSERT_LE(size_t(at) + count, bytes.size());
        EXPECT_EQ(std::string(bytes.begin() + at, bytes.begin() + at + count), expected);
        // The next text starts where this one's characters end: after "NOAA 19" that is 8 + 7 = 15
        // bytes further on.
        text = at + count;
    }
    const uint32_t histogramParameters = entryData("HistogramParameters", "Eimg_StatisticsParameters830");
    const uint32_t binFunction = entryData("#Bin_Function#", "Edsc_BinFunction");
    ASSERT_NE(histogramParameters, 0u);
    ASSERT_NE(binFunction, 0u);
    // The bin function lies directly behind its own pointer, 40 bytes into the parameters. Its
    // fields at 62 and 66 are therefore the fields at 22 and 26 of the separate table entry
    // checked below.
    EXPECT_EQ(U32At(bytes, histogramParameters + 36), histogramParameters + 40); // BinFunction pointer
    EXPECT_EQ(U32At(bytes, histogramParameters + 62), 0u);
    EXPECT_EQ(U32At(bytes, histogramParameters + 66), histogramParameters + 70);
    EXPECT_EQ(U32At(bytes, binFunction + 22), 0u);
    // The copy in the table keeps the position from the parameters' record and does not point
    // behind itself.
    EXPECT_EQ(U32At(bytes, binFunction + 26), histogramParameters + 70);

    // Placed after the byte checks, so those are made whether or not the Python modules are
    // present.
    REQUIRE_PYTHON_MODULES("osgeo.gdal", "pyproj", "numpy");
    double a = 0, b = 0, r = 0, e2 = 0;
    bool sphere = false;
    ASSERT_TRUE(map.GetEllipsoidAxes(&a, &b, &r, &sphere, &e2));
    std::vector<std::string> args = {
        settings.m_fileName,
        plat::Format(m.proj, map.m_originLatitude, map.m_centralMeridian, map.m_firstParallel, map.m_secondParallel) +
            plat::Format(" +a=%.4f +b=%.4f +units=m", a, b)};
    for (int c : {0, W - 1})
        for (int row : {0, H - 1}) {
            double lat, lon;
            ASSERT_TRUE(map.ImageToLatLon(c, row, &lat, &lon));
            args.push_back(plat::Format("%d,%d,%.12f,%.12f", c, row, lat, lon));
        }
    std::string out;
    ASSERT_EQ(testutil::RunPython(kImagineScript, args, &out), 0) << out;
    std::istringstream in(out);
    std::string driver;
    int w = 0, h = 0, bands = 0;
    in >> driver >> w >> h >> bands;
    EXPECT_EQ(driver, "HFA");
    EXPECT_EQ(w, W);
    EXPECT_EQ(h, H);
    ASSERT_EQ(bands, 3);
    const char* types[3] = {"UInt16", "Float32", "UInt16"};
    const std::string names[3] = {Hex("AVHRR channel 1 - raw (0.630\xC2\xB5m)"),
                                  Hex("AVHRR channel 1 - Albedo (0.630\xC2\xB5m, %)"), Hex("Nothing")};
    const char* noData[3] = {"65535.0", "-999999.0", "65535.0"};
    // Hands out the script's tokens one at a time, so the checks below must stay in the order in
    // which the script prints.
    auto token = [&]() {
        std::string t;
        in >> t;
        return t;
    };
    for (int band = 0; band < 3; ++band) {
        SCOPED_TRACE(band);
        EXPECT_EQ(token(), types[band]);
        EXPECT_EQ(token(), names[band]);
        // Block width, then block height.
        EXPECT_EQ(token(), "64");
        EXPECT_EQ(token(), "64");
        EXPECT_EQ(token(), noData[band]);
        const int at[4][2] = {{0, 0}, {3, 1}, {4, 2}, {H - 1, W - 1}};
        for (int i = 0; i < 4; ++i) {
            const float v = std::strtof(token().c_str(), nullptr);
            // The third plane holds kNoCount everywhere. The first keeps its 16-bit counts, so its
            // no-data value is kNoCount and not the one used for values.
            const float expected = band == 2   ? float(kNoCount)
                                   : band == 0 ? CountAt(at[i][0], at[i][1], float(kNoCount))
                                               : ValueAt(at[i][0], at[i][1]);
            EXPECT_EQ(v, expected) << i;
        }
        double stats[6];
        // Minimum, maximum, mean, median, mode and standard deviation, in that order. The script
        // prints nan for one the file does not store, and nan fails the comparisons below.
        for (double& s : stats)
            s = std::strtod(token().c_str(), nullptr);
        const int bins = std::stoi(token());
        const double histogramSum = std::strtod(token().c_str(), nullptr);
        const int valid = std::stoi(token());
        // The variables of one declaration are initialised from left to right, so the first token
        // read is the minimum. As arguments of a single call the two reads would have no fixed
        // order.
        const double histMin = std::strtod(token().c_str(), nullptr), histMax = std::strtod(token().c_str(), nullptr);
        const double validMin = std::strtod(token().c_str(), nullptr), validMax = std::strtod(token().c_str(), nullptr);
        const std::string meanClose = token(), medianClose = token();
        EXPECT_EQ(bins, 256);
        // Limits and histogram describe the same cells: those that hold data.
        EXPECT_EQ(histogramSum, double(valid));
        // The float plane is read back as floats.
        const double tolerance = band == 1 ? 1e-5 : 0.0;
        EXPECT_NEAR(stats[0], validMin, tolerance);
        EXPECT_NEAR(stats[1], validMax, tolerance);
        // GDAL takes the outer limits as the centres of the end bins.
        const double halfBin = (validMax - validMin) / 255 / 2;
        EXPECT_NEAR(histMin, validMin - halfBin, 1e-5);
        EXPECT_NEAR(histMax, validMax + halfBin, 1e-5);
        EXPECT_EQ(meanClose, "True");
        EXPECT_EQ(medianClose, "True");
        // The empty plane must have its statistics stored as zeros. Leaving them out would read as
        // nan and fail here.
        if (band == 2) {
            for (double s : stats)
                EXPECT_EQ(s, 0.0);
        }
    }
    double gt[6], worst = 1e9;
    for (double& g : gt)
        in >> g;
    in >> worst;
    ASSERT_FALSE(in.fail()) << out;
    EXPECT_DOUBLE_EQ(gt[1], 2000.0);
    EXPECT_DOUBLE_EQ(gt[5], -2000.0);
    EXPECT_LT(worst, 0.5) << out;
}

// A layer whose values need a note has it in GDAL's side file; an export over
// that file without notes takes the old side file away, or GDAL would show
// the old note on the new layers.
TEST(ImagineSink, TheSideFileGoesWithTheLayersItDescribes)
{
    const std::string dir = testutil::MakeTempDir("imagineside");
    const MapCase lambert{"lambert", 4, 12, 52, 10, 40, 60, 50, ""};
    CCartographicNavigation map = MakeMap(lambert, 20, 10, 3.0);
    CProjectedExporterSettings settings;
    settings.m_fileName = dir + "/map.img";
    const std::string side = settings.m_fileName + ".aux.xml";
    {
        CERDASProjectedExporterSink sink(dir);
        AddPlanes(sink, dir, 20, 10);
        // The note is set on the plane the sink already holds, so it has to be in place before
        // Write.
        sink.GetFirstPlane()->note = "Sun-normalised";
        ASSERT_TRUE(sink.Write(&settings, &map, nullptr)) << sink.GetErrorText();
        EXPECT_NE(testutil::ReadFileText(side).find("Sun-normalised"), std::string::npos);
    }
    // Same path, same planes, but no note: the side file of the first export is still there when
    // this one starts.
    CERDASProjectedExporterSink sink(dir);
    AddPlanes(sink, dir, 20, 10);
    ASSERT_TRUE(sink.Write(&settings, &map, nullptr)) << sink.GetErrorText();
    EXPECT_FALSE(fs::exists(side));
    std::string written, more;
    ASSERT_TRUE(sink.GetFirstOutputFile(written));
    EXPECT_EQ(written, settings.m_fileName);
    // The output list must name the image alone, as a side file that was removed is no longer part
    // of the export.
    EXPECT_FALSE(sink.GetNextOutputFile(more)) << more;
}

TEST(ImagineSink, FailuresLeaveTheOldFileAndSayWhy)
{
    const std::string dir = testutil::MakeTempDir("imaginefail");
    const MapCase lambert{"lambert", 4, 12, 52, 10, 40, 60, 50, ""};
    // 70 x 130 pixels take 2 x 3 blocks of 64, so the failures are tried on a layer of several
    // blocks.
    CCartographicNavigation map = MakeMap(lambert, 70, 130, 3.0);
    // A 16-bit and a Float32 plane of this size need 6 bytes a pixel, 6,144,000,000 bytes in all.
    CCartographicNavigation tooLarge = MakeMap(lambert, 32000, 32000, 0.1);
    CProjectedExporterSettings settings;
    settings.m_fileName = dir + "/old.img";
    testutil::WriteFileText(settings.m_fileName, "old file");
    struct Cancel : IProjectedExportProgress {
        int steps = 0;
        void OnProgress(double) override { ++steps; }
        // Stops after the first progress report. The object is used by one case only, so its
        // counter needs no reset between cases.
        bool IsCancelled() override { return steps >= 1; }
    } cancel;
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
        CERDASProjectedExporterSink sink(dir);
        AddPlanes(sink, dir, 70, 130);
        if (c.removeSecondPlane) {
            sink.GetFirstPlane();
            fs::remove(sink.GetNextPlane()->path);
        }
        EXPECT_FALSE(sink.Write(&settings, c.target, c.progress));
        EXPECT_NE(sink.GetErrorText().find(c.reason), std::string::npos) << sink.GetErrorText();
        // The planes share the folder with the output and are removed first, so the listing shows
        // only what the export itself left behind.
        sink.DeletePlanes();
        EXPECT_EQ(testutil::ReadFileText(settings.m_fileName), "old file");
        for (const auto& e : fs::directory_iterator(dir))
            EXPECT_EQ(e.path().filename().string(), "old.img");
    }
}

std::string Field(const std::string& bytes, size_t at, size_t size)
{
    // A range that reaches past the end gives an empty string, so a file that is too short fails a
    // comparison instead of throwing from substr.
    return at + size <= bytes.size() ? bytes.substr(at, size) : std::string();
}

std::string Trim(const std::string& s)
{
    // A field of blanks only becomes an empty string. That case is tested before the length is
    // worked out, because both positions are npos then.
    const size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

TEST(PCIDSKSink, NumberFields)
{
    // The field has 26 characters: a sign place, one digit, the point, 18 decimals, D, the
    // exponent's sign and three exponent digits. A positive number has a blank in the sign place,
    // and so has -0.0, which printf alone would write with a minus.
    const struct {
        double value;
        const char* text;
    } numbers[] = {
        {0.0, " 0.000000000000000000D+000"},
        {-0.0, " 0.000000000000000000D+000"},
        {10.0, " 1.000000000000000000D+001"},
        {-1234.5, "-1.234500000000000000D+003"},
        {0.0625, " 6.250000000000000000D-002"},
        {-6378137.0, "-6.378137000000000000D+006"},
        {1.5e10, " 1.500000000000000000D+010"},
    };
    for (const auto& n : numbers) {
        EXPECT_EQ(CPCIProjectedExporterSink::FormatNumber(n.value), n.text) << n.value;
        EXPECT_EQ(CPCIProjectedExporterSink::FormatNumber(n.value).size(), 26u);
    }
    // The 16-character form used in the file header. It keeps three significant digits, so
    // 1234.5678 becomes 1.23E+03, and drops the sign, as the next line shows.
    EXPECT_EQ(CPCIProjectedExporterSink::FormatPixelSize(1234.5678), " 1.230000000E+03");
    EXPECT_EQ(CPCIProjectedExporterSink::FormatPixelSize(-500.0), " 5.000000000E+02");

    CPCIProjectedExporterSink sink("");
    EXPECT_TRUE(sink.IsProjectionSupported(4));
    EXPECT_FALSE(sink.IsProjectionSupported(12));
    EXPECT_TRUE(sink.IsEarthModelSupported(4, 20));
    EXPECT_FALSE(sink.IsEarthModelSupported(4, 21));
}

// One value plane of 100 x 100: 40000 data bytes in 79 blocks, 448 of them
// padding, and every pointer of the header where the data really are.
TEST(PCIDSKSink, ReferenceLayout)
{
    const std::string dir = testutil::MakeTempDir("pcilayout");
    const MapCase lambert{"lambert", 4, 12, 52, 10, 40, 60, 50, ""};
    CCartographicNavigation map = MakeMap(lambert, 100, 100, 2.0);
    CPCIProjectedExporterSink sink(dir);
    CGrid<double> values;
    values.SetFolder(dir);
    ASSERT_TRUE(values.Create(100, true));
    for (int r = 0; r < 100; ++r) {
        for (int c = 0; c < 100; ++c)
            values.GetBuffer()[c] = r * 100 + c + 0.5;
        ASSERT_TRUE(values.AppendRow(false));
    }
    CProjectedExporterPlane plane;
    plane.name = "Temperature";
    plane.kind = kPlaneValues;
    plane.wavelength = 10.8;
    plane.unit = kPlaneUnitCelsius;
    plane.path = values.Detach(true);
    ASSERT_TRUE(sink.AddPlane(plane));
    CProjectedExporterSettings settings;
    settings.m_fileName = dir + "/layout.pix";
    sink.SetImageTitle("NOAA 19 HRPT");
    sink.SetSourceFileName("NOAA 19 pass.raw");
    // An hour ahead of UTC, the acquisition is on the next day.
    sink.SetAcquisitionTime(MakeUTCTime(2024, 3, 5, 23, 30, 0).GetTime());
    sink.SetTimeOffset(3600);
    SetProgramVersion({11, 3, 2});
    ASSERT_TRUE(sink.Write(&settings, &map, nullptr)) << sink.GetErrorText();
    const std::string f = testutil::ReadFileText(settings.m_fileName);
    // Stops the test when the length is wrong, since several checks below index the text without a
    // bounds check.
    ASSERT_EQ(f.size(), 154u * 512);
    // Fills a text with blanks up to its field. The text must not be longer than size, or the
    // unsigned difference would wrap.
    const auto padded = [](std::string text, size_t size) { return text.append(size - text.size(), ' '); };
    EXPECT_EQ(Field(f, 48, 64), padded("Brellin NOAA 19 HRPT image exported to PCIDSK format.", 64));
    EXPECT_EQ(Field(f, 144, 64), padded("NOAA 19 pass.raw", 64));
    EXPECT_EQ(Field(f, 208, 64), padded("Wed, Mar 6, 2024 at 00:30:00 (UTC+1:00)\r\n", 64));

    EXPECT_EQ(Field(f, 0, 8), "PCIDSK  ");
    EXPECT_EQ(Field(f, 8, 8), "11.3b   ") << "the program's version, its third number as a letter";
    // Blocks are 512 bytes, counted from 1. Segment pointers start at block 4 and take 64 blocks,
    // so the data start at 4 + 64 = 68. Their 40000 bytes take 79 blocks, which puts the segment
    // at 68 + 79 = 147, and its 8 blocks end the file at 154.
    const struct {
        size_t at, size;
        const char* value;
    } header[] = {
        {16, 16, "154"}, {304, 16, "68"}, {320, 16, "79"}, {336, 16, "2"}, {352, 8, "2"}, {360, 8, "BAND"},
        {376, 8, "1"},   {384, 8, "100"}, {392, 8, "100"}, {400, 8, "METRE"}, {440, 16, "4"}, {456, 8, "64"},
        {464, 4, "0"},   {468, 4, "0"},   {472, 4, "0"},   {476, 4, "1"},
    };
    for (const auto& h : header)
        EXPECT_EQ(Trim(Field(f, h.at, h.size)), h.value) << h.at;
    EXPECT_EQ(Field(f, 408, 16), " 2.000000000E+03");
    // The loop above trims the fields, so the alignment needs a check of its own.
    EXPECT_EQ(Field(f, 16, 16), std::string(13, ' ') + "154"); // right-aligned

    EXPECT_EQ(Trim(Field(f, 512, 64)), "Temperature (10.800\xC2\xB5m, \xC2\xB0" "C)");
    EXPECT_EQ(Field(f, 512 + 160, 8), "32R     ");
    // One 32-character pointer: the active flag and the type 150, the name in 8 characters, the
    // first block in 11 and the number of blocks in 9. The next pointer is blank, so there is just
    // this one segment.
    EXPECT_EQ(Field(f, 1536, 32), "A150GEOREF          147        8");
    EXPECT_EQ(Field(f, 1568, 32), std::string(32, ' '));

    // Big-endian floats, row 0 first; then zero padding up to the segment.
    auto floatAt = [&](size_t at) {
        uint32_t u = 0;
        // Shifts the most significant byte in first. The cast to uint8_t matters because a
        // negative char would fill the upper bits with ones.
        for (int i = 0; i < 4; ++i)
            u = u << 8 | uint8_t(f[at + size_t(i)]);
        float v;
        std::memcpy(&v, &u, 4);
        return v;
    };
    // Block 68 starts at 67 * 512 = 34304. The second check is row 1, column 1, and so proves the
    // row length. The third is the last cell, 40000 bytes on, where the padding begins.
    EXPECT_EQ(floatAt(34304), 0.5f);
    EXPECT_EQ(floatAt(34304 + 4 * 101), 101.5f);
    EXPECT_EQ(floatAt(34304 + 40000 - 4), 9999.5f);
    EXPECT_EQ(f.substr(74304, 448), std::string(448, '\0'));

    const size_t seg = 147 * 512 - 512; // block 147 counted from 1
    ASSERT_EQ(seg, 74752u);
    // The segment begins with a header of 1024 bytes, so its own data follow two blocks later.
    const size_t data = seg + 1024;
    EXPECT_EQ(Field(f, data, 16), "PROJECTION      ");
    // The projection's name, then "E" and the spheroid code in three digits: 12 becomes E012.
    EXPECT_EQ(Field(f, data + 32, 16), "LCC         E012");
    // Longitude east stays positive, in degrees and packed, in 26-character fields.
    EXPECT_EQ(Field(f, data + 80 + 26 * 2, 26), " 1.000000000000000000D+001");
    EXPECT_EQ(Field(f, data + 80 + 26 * 6, 26), " 0.000000000000000000D+000");
    EXPECT_EQ(Field(f, data + 1458, 26), " 4.000000000000000000D+000");
    // The central meridian in packed form, degrees * 1000000 + minutes * 1000 + seconds, so 10
    // degrees are 10000000. The same meridian stands as plain degrees in the field checked above.
    EXPECT_EQ(Field(f, data + 1458 + 26 * 6, 26), " 1.000000000000000000D+007");
    EXPECT_EQ(Field(f, data + 1458 + 26 * 17, 26), " 2.000000000000000000D+000");
    // The pixel size in metres: positive along a row here, negative down the lines in the next
    // check.
    EXPECT_EQ(Field(f, data + 1980 + 26, 26), " 2.000000000000000000D+003");
    EXPECT_EQ(Field(f, data + 2526 + 52, 26), "-2.000000000000000000D+003");

    // An earth model without a code keeps its "E" and three blanks.
    map.m_spheroidCode = 21;
    map.InvalidateProjection();
    settings.m_fileName = dir + "/nocode.pix";
    ASSERT_TRUE(sink.Write(&settings, &map, nullptr)) << sink.GetErrorText();
    EXPECT_EQ(Field(testutil::ReadFileText(settings.m_fileName), data + 32, 16), "LCC         E   ");
}

// A whole disc, whose corners lie off the earth and have no latitude and longitude, is written
// and placed where PROJ puts it.
TEST(ImagineSink, AWholeDiscIsPlacedByGDALAndPROJ)
{
    const std::string dir = testutil::MakeTempDir("imaginedisc");
    const MapCase m{"whole disc", 14, 19, 45, 10, 0, 0, 45, "+proj=ortho +lat_0=%.12g +lon_0=%.12g"};
    // 140 pixels of 100 km make 14000 km, wider than the earth's disc of roughly 12740 km.
    const int W = 140, H = 140;
    CCartographicNavigation map = MakeMap(m, W, H, 100.0);
    double lat, lon;
    // The case is only worth testing if the corner really has no position, so this is made sure of
    // first.
    ASSERT_FALSE(map.ImageToLatLon(0, 0, &lat, &lon)) << "the corner lies off the earth";
    CERDASProjectedExporterSink sink(dir);
    // Unlike the GeoTIFF sink, which refuses a map with corners off the earth, this one must
    // accept it.
    ASSERT_TRUE(sink.IsSupported(&map));
    AddPlanes(sink, dir, W, H);
    CProjectedExporterSettings settings;
    settings.m_fileName = dir + "/disc.img";
    ASSERT_TRUE(sink.Write(&settings, &map, nullptr)) << sink.GetErrorText();

    REQUIRE_PYTHON_MODULES("osgeo.gdal", "osgeo.osr", "pyproj");
    double a = 0, b = 0, r = 0, e2 = 0;
    bool sphere = false;
    ASSERT_TRUE(map.GetEllipsoidAxes(&a, &b, &r, &sphere, &e2));
    // The PROJ text below gives a single radius, which describes this map only if it is drawn on a
    // sphere.
    ASSERT_TRUE(sphere);
    const std::string projText = plat::Format(m.proj, map.m_originLatitude, map.m_centralMeridian) +
                                 plat::Format(" +R=%.4f +units=m", r);
    TReadBack back;
    // The default pixels include the corners and would fail here. These lie at most about 5900 km
    // from the centre, inside the earth's radius, with three of them near the left, right and
    // upper edges of the disc.
    ASSERT_NO_FATAL_FAILURE(
        ReadBack(settings.m_fileName, projText, map, W, H, &back, {{70, 70}, {15, 70}, {125, 80}, {70, 15}, {50, 125}}));
    EXPECT_EQ(back.driver, "HFA");
    EXPECT_EQ(back.w, W);
    EXPECT_EQ(back.h, H);
    ExpectPlanesAndPlacement(back, W, H, float(kNoCount), 100000.0, false);
}

TEST(PCIDSKSink, FileReadByGDALAndPROJ)
{
    REQUIRE_PYTHON_MODULES("osgeo.gdal", "osgeo.osr", "pyproj");
    const struct {
        MapCase map;
        // In kilometres, as the navigation takes them. PROJ's text needs metres, hence the factor
        // of 1000 where it is built.
        double falseEastingKm, falseNorthingKm;
        // A map of this many 100 km pixels a side, placed at these pixels: a whole disc, whose
        // corners lie off the earth and have no latitude and longitude.
        int discSize = 0;
        // Left empty for the ordinary maps, which makes ReadBack choose the corners, edges and
        // centre itself.
        std::vector<std::pair<int, int>> discPixels = {};
    } cases[] = {
        {{"lambert east", 4, 12, 52, 10, 40, 60, 50, "+proj=lcc +lat_0=%.12g +lon_0=%.12g +lat_1=%.12g +lat_2=%.12g"}, 0, 0},
        {{"mercator 350", 5, 12, 10, 350, 0, 0, 0, "+proj=merc +lat_ts=%.12g +lon_0=%.12g"}, 500, -300},
        {{"polar west", 6, 12, 65, -20, 0, 0, 90, "+proj=stere +lat_0=90 +lat_ts=%.12g +lon_0=%.12g"}, 200, -150},
        {{"polyconic", 7, 12, 45, 20, 0, 0, 40, "+proj=poly +lat_0=%.12g +lon_0=%.12g"}, 0, 0},
        // The spherical projections, drawn on the normal sphere whatever the ellipsoid.
        {{"stereographic", 10, 12, 55, 15, 0, 0, 50, "+proj=stere +lat_0=%.12g +lon_0=%.12g +k=1"}, 100, 50},
        {{"equal area", 11, 8, 52, 10, 0, 0, 52, "+proj=laea +lat_0=%.12g +lon_0=%.12g"}, 0, 0},
        {{"gnomonic", 13, 12, 40, -30, 0, 0, 40, "+proj=gnom +lat_0=%.12g +lon_0=%.12g"}, 0, 0},
        {{"orthographic", 14, 12, 45, 0, 0, 0, 40, "+proj=ortho +lat_0=%.12g +lon_0=%.12g"}, 0, 0},
        {{"whole disc", 14, 19, 45, 10, 0, 0, 45, "+proj=ortho +lat_0=%.12g +lon_0=%.12g"}, 0, 0, 140,
         {{70, 70}, {15, 70}, {125, 80}, {70, 15}, {50, 125}}},
        {{"equirectangular", 17, 12, 30, 20, 0, 0, 30, "+proj=eqc +lat_ts=%.12g +lon_0=%.12g"}, 0, 0},
        {{"miller", 18, 12, 10, -60, 0, 0, 0, "+proj=mill +lat_0=%.12g +lon_0=%.12g"}, 0, 0},
        {{"van der grinten", 19, 12, 10, 100, 0, 0, 0, "+proj=vandg +lat_0=%.12g +lon_0=%.12g"}, 0, 0},
        {{"sinusoidal", 16, 12, 20, 30, 0, 0, 0, "+proj=sinu +lat_0=%.12g +lon_0=%.12g"}, 0, 0},
    };
    for (const auto& k : cases) {
        const MapCase& m = k.map;
        SCOPED_TRACE(m.name);
        const std::string dir = testutil::MakeTempDir("pcidsk");
        const int W = k.discSize ? k.discSize : 41, H = k.discSize ? k.discSize : 29;
        const double pixelKm = k.discSize ? 100.0 : 3.0;
        CCartographicNavigation map = MakeMap(m, W, H, pixelKm);
        double lat, lon;
        // Checked both ways: an ordinary map must have a position at its corner, a whole disc must
        // not.
        EXPECT_EQ(map.ImageToLatLon(0, 0, &lat, &lon), k.discSize == 0) << "the corner lies on the earth";
        // Set only after MakeMap has centred the map, so the projection must be invalidated again
        // before the map is used.
        map.m_falseEasting = k.falseEastingKm;
        map.m_falseNorthing = k.falseNorthingKm;
        map.InvalidateProjection();
        CPCIProjectedExporterSink sink(dir);
        ASSERT_TRUE(sink.IsSupported(&map));
        AddPlanes(sink, dir, W, H);
        CProjectedExporterSettings settings;
        settings.m_fileName = dir + "/map.pix";
        ASSERT_TRUE(sink.Write(&settings, &map, nullptr)) << sink.GetErrorText();
        std::string written;
        ASSERT_TRUE(sink.GetFirstOutputFile(written));
        EXPECT_EQ(written, settings.m_fileName);

        double a = 0, b = 0, r = 0, e2 = 0;
        bool sphere = false;
        ASSERT_TRUE(map.GetEllipsoidAxes(&a, &b, &r, &sphere, &e2));
        // GetEllipsoidAxes tells whether the projection is drawn on a sphere. PROJ then gets the
        // one radius, otherwise both axes. The wrong choice would put pixels far outside the half
        // metre allowed.
        const std::string projText =
            plat::Format(m.proj, map.m_originLatitude, map.m_centralMeridian,
                         map.m_firstParallel, map.m_secondParallel) +
            (sphere ? plat::Format(" +R=%.4f", r) : plat::Format(" +a=%.4f +b=%.4f", a, b)) +
            plat::Format(" +x_0=%.4f +y_0=%.4f +units=m", k.falseEastingKm * 1000, k.falseNorthingKm * 1000);
        TReadBack back;
        ASSERT_NO_FATAL_FAILURE(ReadBack(settings.m_fileName, projText, map, W, H, &back, k.discPixels));
        EXPECT_EQ(back.driver, "PCIDSK");
        EXPECT_EQ(back.w, W);
        EXPECT_EQ(back.h, H);
        EXPECT_EQ(back.bands, 2);
        // A PCIDSK file gives each channel its own type, so counts stay 16-bit and keep kNoCount
        // as their no-data value.
        EXPECT_EQ(back.type1, "UInt16");
        EXPECT_EQ(back.type2, "Float32");
        ExpectPlanesAndPlacement(back, W, H, float(kNoCount), pixelKm * 1000.0);
    }
}

// The GCTP fields hold the angles in packed degrees, minutes and seconds: GDAL's
// reading of them gives back the map's parallels, meridian and origin, north
// and south of the equator, to the minute and second.
TEST(PCIDSKSink, GCTPFieldsAreTheMapsOwnAsGDALReadsThem)
{
    REQUIRE_PYTHON_MODULES("osgeo.osr");
    // Follows the file's own pointers: byte 440 holds the block of the segment pointers, the first
    // of those gives the segment's first block, and the GCTP fields start 1024 + 1458 bytes into
    // it. The D of the exponents is turned into E, as Python does not read it.
    static const char* const kScript = R"PY(
import sys
from osgeo import osr
data = open(sys.argv[1], 'rb').read()
pointers = (int(data[440:456]) - 1) * 512
first = int(data[pointers + 12:pointers + 23])
at = (first - 1) * 512 + 1024 + 1458
fields = [float(data[at + 26 * j:at + 26 * (j + 1)].decode().replace('D', 'E')) for j in range(19)]
srs = osr.SpatialReference()
assert srs.ImportFromUSGS(int(fields[0]), 0, fields[2:17], -1) == 0
for name in (osr.SRS_PP_STANDARD_PARALLEL_1, osr.SRS_PP_STANDARD_PARALLEL_2, osr.SRS_PP_CENTRAL_MERIDIAN,
             osr.SRS_PP_LATITUDE_OF_ORIGIN, osr.SRS_PP_FALSE_EASTING, osr.SRS_PP_FALSE_NORTHING):
    print('%.9f' % srs.GetProjParm(name))
print('%.4f %.4f' % (srs.GetSemiMajor(), srs.GetSemiMinor()))
)PY";
    // The angles have minutes and seconds other than 0, or packed and plain degrees would look
    // alike. 60.7625 is 60 degrees, 45 minutes and 45 seconds, packed as 60045045. The second case
    // makes the latitudes and the meridian negative.
    const struct {
        MapCase map;
        double falseEastingKm, falseNorthingKm;
    } cases[] = {
        {{"north", 4, 12, 52.5, 10.25, 40.5, 60.7625, 50.125, ""}, 100, -50},
        {{"south", 4, 12, -30.75, -60.5, -20.25, -42.0125, -30.2, ""}, 0, 250},
    };
    for (const auto& k : cases) {
        const MapCase& m = k.map;
        SCOPED_TRACE(m.name);
        const std::string dir = testutil::MakeTempDir("pcigctp");
        CCartographicNavigation map = MakeMap(m, 20, 20, 5.0);
        map.m_falseEasting = k.falseEastingKm;
        map.m_falseNorthing = k.falseNorthingKm;
        map.InvalidateProjection();
        CPCIProjectedExporterSink sink(dir);
        AddPlanes(sink, dir, 20, 20);
        CProjectedExporterSettings settings;
        settings.m_fileName = dir + "/gctp.pix";
        ASSERT_TRUE(sink.Write(&settings, &map, nullptr)) << sink.GetErrorText();
        std::string out;
        ASSERT_EQ(testutil::RunPython(kScript, {settings.m_fileName}, &out), 0) << out;
        std::istringstream in(out);
        double first = 0, second = 0, meridian = 0, origin = 0, easting = 0, northing = 0, a = 0, b = 0;
        in >> first >> second >> meridian >> origin >> easting >> northing >> a >> b;
        ASSERT_FALSE(in.fail()) << out;
        // A thousandth of a second of arc.
        const double arc = 1.0 / 3600 / 1000;
        EXPECT_NEAR(first, map.m_firstParallel, arc);
        EXPECT_NEAR(second, map.m_secondParallel, arc);
        EXPECT_NEAR(meridian, map.m_centralMeridian, arc);
        EXPECT_NEAR(origin, map.m_originLatitude, arc);
        EXPECT_NEAR(easting, k.falseEastingKm * 1000, 1e-6);
        EXPECT_NEAR(northing, k.falseNorthingKm * 1000, 1e-6);
        double axisA = 0, axisB = 0, r = 0, e2 = 0;
        bool sphere = false;
        // The axes must come through the GCTP parameters as well, here to a millimetre.
        ASSERT_TRUE(map.GetEllipsoidAxes(&axisA, &axisB, &r, &sphere, &e2));
        EXPECT_NEAR(a, axisA, 1e-3);
        EXPECT_NEAR(b, axisB, 1e-3);
    }
}

// Counts come first in the file whatever the order they were handed over in.
TEST(PCIDSKSink, CountChannelsFirst)
{
    const std::string dir = testutil::MakeTempDir("pciorder");
    const MapCase lambert{"lambert", 4, 12, 52, 10, 40, 60, 50, ""};
    const int W = 7, H = 3;
    CCartographicNavigation map = MakeMap(lambert, W, H, 3.0);
    CPCIProjectedExporterSink sink(dir);
    AddPlanes(sink, dir, W, H);
    // Copies of the plane records, which still name the files made for the first sink. Those files
    // must therefore last until the second sink has written.
    CProjectedExporterPlane counts = *sink.GetFirstPlane();
    CProjectedExporterPlane values = *sink.GetNextPlane();
    CPCIProjectedExporterSink reversed(dir);
    // Handed over in the opposite order to AddPlanes, values before counts.
    ASSERT_TRUE(reversed.AddPlane(values));
    ASSERT_TRUE(reversed.AddPlane(counts));
    CProjectedExporterSettings settings;
    settings.m_fileName = dir + "/order.pix";
    ASSERT_TRUE(reversed.Write(&settings, &map, nullptr)) << reversed.GetErrorText();
    const std::string f = testutil::ReadFileText(settings.m_fileName);
    // The header counts the channels by type: one of 16 bits and one of 32-bit floats.
    EXPECT_EQ(Trim(Field(f, 472, 4)), "1");
    EXPECT_EQ(Trim(Field(f, 476, 4)), "1");
    // A channel's header takes 1024 bytes, so the types of the two channels stand 1024 bytes
    // apart. The counts must be in the first.
    EXPECT_EQ(Field(f, 512 + 160, 8), "16U     ");
    EXPECT_EQ(Field(f, 1536 + 160, 8), "32R     ");
    // Two blocks for each of the 2 channels and 66 others put the data at block 70, counted from
    // 1, which is byte 69 * 512 = 35328.
    const size_t data = (2 * 2 + 66 - 1) * 512;
    EXPECT_EQ(Trim(Field(f, 304, 16)), "70");
    // Row 0: no count (65535) then 1001, big-endian.
    EXPECT_EQ(Field(f, data, 4), std::string("\xFF\xFF\x03\xE9", 4));
    // GDAL's side file follows the channels' order, with each one's no-data value.
    const std::string side = testutil::ReadFileText(settings.m_fileName + ".aux.xml");
    EXPECT_NE(side.find("<PAMRasterBand band=\"1\">\n    <Description>AVHRR channel 1 - raw (0.630\xC2\xB5m)</Description>\n"
                        "    <NoDataValue>65535</NoDataValue>"),
              std::string::npos)
        << side;
    EXPECT_NE(side.find("<PAMRasterBand band=\"2\">\n    <Description>AVHRR channel 1 - Albedo (0.630\xC2\xB5m, %)"
                        "</Description>\n    <NoDataValue>-999999</NoDataValue>"),
              std::string::npos)
        << side;
    // Only now are the plane files deleted, through the sink that was first given them.
    sink.DeletePlanes();
}

TEST(PCIDSKSink, FailuresLeaveTheOldFileAndSayWhy)
{
    const std::string dir = testutil::MakeTempDir("pcifail");
    const MapCase lambert{"lambert", 4, 12, 52, 10, 40, 60, 50, ""};
    const int W = 9, H = 5;
    CCartographicNavigation map = MakeMap(lambert, W, H, 3.0);
    CProjectedExporterSettings settings;
    settings.m_fileName = dir + "/old.pix";
    testutil::WriteFileText(settings.m_fileName, "old file");
    // Lets three progress reports pass before it asks to stop, so the export fails with part of
    // its work done.
    struct Cancel : IProjectedExportProgress {
        int rows = 0;
        void OnProgress(double) override { ++rows; }
        bool IsCancelled() override { return rows >= 3; }
    } cancel;
    const struct {
        const char* name;
        bool removeSecondPlane;
        IProjectedExportProgress* progress;
        const char* reason;
    } cases[] = {
        {"missing plane", true, nullptr, "could not be opened"},
        {"cancel", false, &cancel, "cancelled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CPCIProjectedExporterSink sink(dir);
        AddPlanes(sink, dir, W, H);
        if (c.removeSecondPlane) {
            // Called for its effect on the cursor, so that GetNextPlane returns the second plane.
            sink.GetFirstPlane();
            fs::remove(sink.GetNextPlane()->path);
        }
        EXPECT_FALSE(sink.Write(&settings, &map, c.progress));
        EXPECT_NE(sink.GetErrorText().find(c.reason), std::string::npos) << sink.GetErrorText();
        std::string none;
        // A failed export must not offer a file to the caller, even though an older one exists at
        // that path.
        EXPECT_FALSE(sink.GetFirstOutputFile(none));
        // Clears the plane files out of the folder, so that the listing below can demand that
        // old.pix is alone there.
        sink.DeletePlanes();
        EXPECT_EQ(testutil::ReadFileText(settings.m_fileName), "old file");
        for (const auto& e : fs::directory_iterator(dir))
            EXPECT_EQ(e.path().filename().string(), "old.pix");
    }
}

} // namespace

}  // namespace export_formats_test
}  // namespace
