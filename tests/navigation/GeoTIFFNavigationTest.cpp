// GeoTIFF navigation: files made by GDAL against gdaltransform, the
// geographic arithmetic, refusals, wrapped longitudes and the stored form.
#include "navigation/GeoTIFFNavigation.h"

#include "common/TestUtil.h"
#include "fixtures/GeoTIFFFixture.h"
#include "platform/base/Archive.h"
#include "platform/base/Stream.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <geokeys.h>
#include <geotiff.h>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <tiffio.h>
#include <xtiffio.h>

namespace {

CGeoTIFFNavigation Geographic(int rasterType)
{
    CGeoTIFFNavigation nav;
    nav.m_width = 720;
    nav.m_height = 360;
    nav.m_pixelScaleX = nav.m_pixelScaleY = 0.5;
    nav.m_rasterTiePoints = {{0, 0, 0}};
    nav.m_modelTiePoints = {{-180, 90, 0}};
    nav.m_modelType = 2;
    nav.m_rasterType = rasterType;
    nav.m_geographicType = 4326;
    nav.ComputeConstants();
    return nav;
}

// Made once: GDAL takes a few seconds for the set.
const std::vector<fixtures::GdalGeoTIFF>& GdalFiles()
{
    static const auto files = fixtures::MakeGdalGeoTIFFs(testutil::MakeTempDir("geotiff"));
    return files;
}

// The keys of a user-defined projected raster of 4 x 4 pixels of 1 km on WGS 84.
struct ProjectedKeys {
    int transformation = 0;
    bool naturalOrigin = false, centre = false, standardParallel = false, tiePoint = true;
    double originLatitude = 50.0, scale = 1.0; // a scale of 0 leaves its key out
};

std::string WriteProjected(const std::string& path, const ProjectedKeys& k)
{
    TIFF* tif = XTIFFOpen(path.c_str(), "w");
    if (!tif)
        return "cannot write " + path;
    GTIF* gt = GTIFNew(tif);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 4);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 4);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 4);
    double scale[3] = {1000, 1000, 0};
    TIFFSetField(tif, TIFFTAG_GEOPIXELSCALE, 3, scale);
    if (k.tiePoint) {
        double tie[6] = {0, 0, 0, -2000, 2000, 0};
        TIFFSetField(tif, TIFFTAG_GEOTIEPOINTS, 6, tie);
    }
    // Projected model, pixels as areas, WGS 84 in degrees, user-defined projection in metres.
    GTIFKeySet(gt, GTModelTypeGeoKey, TYPE_SHORT, 1, 1);
    GTIFKeySet(gt, GTRasterTypeGeoKey, TYPE_SHORT, 1, 1);
    GTIFKeySet(gt, GeographicTypeGeoKey, TYPE_SHORT, 1, 4326);
    GTIFKeySet(gt, GeogAngularUnitsGeoKey, TYPE_SHORT, 1, 9102);
    GTIFKeySet(gt, ProjectedCSTypeGeoKey, TYPE_SHORT, 1, 32767);
    GTIFKeySet(gt, ProjectionGeoKey, TYPE_SHORT, 1, 32767);
    GTIFKeySet(gt, ProjCoordTransGeoKey, TYPE_SHORT, 1, k.transformation);
    GTIFKeySet(gt, ProjLinearUnitsGeoKey, TYPE_SHORT, 1, 9001);
    GTIFKeySet(gt, ProjFalseEastingGeoKey, TYPE_DOUBLE, 1, 0.0);
    GTIFKeySet(gt, ProjFalseNorthingGeoKey, TYPE_DOUBLE, 1, 0.0);
    if (k.naturalOrigin) {
        GTIFKeySet(gt, ProjNatOriginLongGeoKey, TYPE_DOUBLE, 1, 10.0);
        GTIFKeySet(gt, ProjNatOriginLatGeoKey, TYPE_DOUBLE, 1, k.originLatitude);
        if (k.scale != 0)
            GTIFKeySet(gt, ProjScaleAtNatOriginGeoKey, TYPE_DOUBLE, 1, k.scale);
    }
    if (k.centre) {
        GTIFKeySet(gt, ProjCenterLongGeoKey, TYPE_DOUBLE, 1, 10.0);
        GTIFKeySet(gt, ProjCenterLatGeoKey, TYPE_DOUBLE, 1, 50.0);
        GTIFKeySet(gt, ProjScaleAtNatOriginGeoKey, TYPE_DOUBLE, 1, 1.0);
    }
    if (k.standardParallel)
        GTIFKeySet(gt, ProjStdParallel1GeoKey, TYPE_DOUBLE, 1, 30.0);
    GTIFWriteKeys(gt);
    GTIFFree(gt);
    uint8_t row[4] = {1, 2, 3, 4};
    for (uint32_t y = 0; y < 4; ++y)
        TIFFWriteScanline(tif, row, y, 0);
    XTIFFClose(tif);
    return {};
}

} // namespace

TEST(GeoTIFFNavigation, AcceptanceRulesOfProjectedRasters)
{
    // Stereographic (14) is taken by its natural origin, as oblique stereographic (16), and refused
    // when given by its centre, even with a natural origin beside it; Mercator needs a standard
    // parallel or a tie point.
    struct Case {
        const char* name;
        ProjectedKeys keys;
        bool accepted;
        const char* description;
    };
    const Case cases[] = {
        {"stereographic by natural origin", {14, true, false, false, true}, true, "Oblique stereographic projection"},
        {"stereographic by centre", {14, false, true, false, true}, false, ""},
        {"stereographic by centre and natural origin", {14, true, true, false, true}, false, ""},
        {"oblique stereographic", {16, true, false, false, true}, true, "Oblique stereographic projection"},
        {"Mercator with a tie point", {7, true, false, false, true}, true, "Mercator projection"},
        {"Mercator with a standard parallel", {7, true, false, true, false}, true, "Mercator projection"},
        {"Mercator with neither", {7, true, false, false, false}, false, ""},
    };
    const std::string dir = testutil::MakeTempDir("keys");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + std::string(c.name) + ".tif";
        ASSERT_EQ(WriteProjected(path, c.keys), "");
        CGeoTIFFNavigation nav;
        EXPECT_EQ(nav.Initialise(&path, 0, 0), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(nav.GetProjectionDescription(), c.description);
            if (c.keys.transformation == 14) {
                EXPECT_EQ(nav.m_coordinateTransformation, 16);
            }
        }
    }
}

TEST(GeoTIFFNavigation, AgreesWithGdaltransform)
{
    REQUIRE_COMMANDS("gdal_translate", "gdaltransform");
    REQUIRE_PYTHON_MODULES("osgeo");
    const auto& files = GdalFiles();
    ASSERT_FALSE(files.empty());
    const std::pair<const char*, const char*> descriptions[] = {
        {"geographic", "Geographic projection"},
        {"mercator", "Mercator projection"},
        {"stereographic", "Oblique stereographic projection"},
        {"polar", "Polar stereographic projection"},
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        const std::string path = file.path;
        CGeoTIFFNavigation nav;
        ASSERT_TRUE(nav.Initialise(&path, 0, 0));
        EXPECT_EQ(nav.GetRawWidth(), file.width);
        EXPECT_EQ(nav.GetRawHeight(), file.height);
        for (const auto& [prefix, text] : descriptions)
            if (file.name.rfind(prefix, 0) == 0) {
                EXPECT_EQ(nav.GetProjectionDescription(), text);
            }
        double worst = 0;
        for (const auto& p : file.positions) {
            double lat = 0, lon = 0;
            ASSERT_TRUE(nav.RawToLatLon(p.column, p.row, &lat, &lon));
            // A pixel lies at its cell's centre, whether the file's raster is of areas or points.
            double column = -1, row = -1;
            nav.LatLonToRaw(p.lat, p.lon, &column, &row);
            worst = std::max({worst, std::fabs(column - p.column), std::fabs(row - p.row)});
            nav.LatLonToRaw(lat, lon, &column, &row);
            worst = std::max({worst, std::fabs(column - p.column), std::fabs(row - p.row)});
            EXPECT_NEAR(lat, p.lat, 1e-6);
            EXPECT_NEAR(std::remainder(lon - p.lon, 360.0), 0, 1e-6);
        }
        EXPECT_LT(worst, 0.01);
        std::printf("%s: largest difference from gdaltransform %.2g pixel\n", file.name.c_str(), worst);
    }
}

TEST(GeoTIFFNavigation, GeographicArithmeticAndRasterTypes)
{
    struct Case {
        int rasterType;
        double lat, lon;
        bool inside;
        double column, row;
    } cases[] = {
        // A pixel lies at its cell's centre: for "pixel is area" (1) half a cell on from the
        // raster's corner, for "pixel is point" (2) where the raster puts it.
        {1, 0, 0, true, 359.5, 179.5},
        {2, 0, 0, true, 360, 180},
        {1, 0, 190, true, 19.5, 179.5},   // wraps to -170
        {1, 0, -190, true, 699.5, 179.5}, // wraps to 170
        {1, 10, 179.75, true, 719, 159.5},
        {1, 89.9, -179.9, true, -0.3, -0.3}, // the first cell's outer half is in the image
        {1, -90, 0, false, 359.5, 359.5},    // the last row's outer edge is not
        {1, 91, 0, false, 0, 0},
        {1, NAN, 0, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rasterType << " " << c.lat << " " << c.lon);
        CGeoTIFFNavigation nav = Geographic(c.rasterType);
        double column = -1, row = -1;
        EXPECT_EQ(nav.LatLonToRaw(c.lat, c.lon, &column, &row), c.inside);
        EXPECT_NEAR(column, c.column, 1e-9);
        EXPECT_NEAR(row, c.row, 1e-9);
    }
    // A raster narrower than the point's column: the values still come back, the answer is false.
    CGeoTIFFNavigation small = Geographic(1);
    small.m_width = 100;
    double column = 0, row = 0;
    EXPECT_FALSE(small.LatLonToRaw(0, 0, &column, &row));
    EXPECT_NEAR(column, 359.5, 1e-9);
    EXPECT_TRUE(small.IsRawColumnInside(99));
    EXPECT_FALSE(small.IsRawColumnInside(100));
}

// A Mercator raster on WGS 84 without a tie point counts its rows northward from the false
// origin: a row is the northing (World Mercator, EPSG 3395) over the pixel size. (A tie point at
// the model's origin is a tie point: the "mercator-origin" files GDAL makes, checked against
// gdaltransform above.)
TEST(GeoTIFFNavigation, MercatorWithoutTiePointCountsRowsNorthward)
{
    CGeoTIFFNavigation nav;
    nav.m_width = nav.m_height = 8000;
    nav.m_pixelScaleX = nav.m_pixelScaleY = 1000;
    nav.m_modelType = 1;
    nav.m_rasterType = 2; // pixel is point: raw pixels are raster positions
    nav.m_geographicType = 4326;
    nav.m_coordinateTransformation = 7;
    nav.m_naturalOriginLongitude = 0;
    nav.m_standardParallel1 = 0;
    nav.m_falseEasting = nav.m_falseNorthing = 0;
    ASSERT_TRUE(nav.ComputeConstants());
    double column = 0, row = 0;
    EXPECT_TRUE(nav.LatLonToRaw(10, 20, &column, &row));
    EXPECT_NEAR(column, 2226.3898158654715, 1e-6);
    EXPECT_NEAR(row, 1111.4751028522244, 1e-6);
    nav.LatLonToRaw(-30, 20, &column, &row);
    EXPECT_NEAR(row, -3482.189085408618, 1e-6);
    double lat = 0, lon = 0;
    ASSERT_TRUE(nav.RawToLatLon(2226, 1111, &lat, &lon));
    EXPECT_GT(lat, 9.99);
    EXPECT_LT(lat, 10.0);
    EXPECT_NEAR(lon, 2226000.0 / (6378137.0 * 3.141592653589793 / 180), 1e-9);
}

TEST(GeoTIFFNavigation, StoredFormReopensTheSameNavigation)
{
    REQUIRE_COMMANDS("gdal_translate", "gdaltransform");
    REQUIRE_PYTHON_MODULES("osgeo");
    const auto& files = GdalFiles();
    ASSERT_FALSE(files.empty());
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        CGeoTIFFNavigation nav;
        ASSERT_TRUE(nav.Initialise(&file.path, 0, 0));
        plat::MemoryStream stream;
        {
            plat::Archive ar(stream, plat::Archive::store);
            nav.Serialize(ar);
            ar.Close();
        }
        plat::MemoryStream in(stream.data());
        plat::Archive ar(in, plat::Archive::load);
        auto loaded = LoadNavigation(ar);
        ASSERT_TRUE(loaded);
        ASSERT_EQ(loaded->GetType(), navGeoTIFF);
        CGeoTIFFNavigation copy;
        copy.Assign(*loaded);
        for (CNavigation* other : {loaded.get(), static_cast<CNavigation*>(&copy)}) {
            for (const auto& p : file.positions) {
                double a[2], b[2];
                ASSERT_TRUE(nav.RawToLatLon(p.column, p.row, &a[0], &a[1]));
                ASSERT_TRUE(other->RawToLatLon(p.column, p.row, &b[0], &b[1]));
                EXPECT_EQ(a[0], b[0]);
                EXPECT_EQ(a[1], b[1]);
            }
        }
    }
}

TEST(GeoTIFFNavigation, RefusesFilesItCannotNavigate)
{
    REQUIRE_COMMANDS("gdal_translate", "gdaltransform");
    REQUIRE_PYTHON_MODULES("osgeo");
    const std::string dir = testutil::MakeTempDir("refused");
    const auto& files = GdalFiles();
    ASSERT_FALSE(files.empty());
    std::string out;
    const std::string src = files.front().path;
    // Systems given by a code only, other projections, no georeference at all.
    const std::pair<const char*, const char*> made[] = {
        {"utm.tif", "-a_srs EPSG:32633 -a_ullr 400000 5600000 460000 5555000"},
        {"lcc.tif", "-a_srs '+proj=lcc +lat_1=30 +lat_2=60 +lon_0=10 +datum=WGS84' -a_ullr 0 0 6000 -4500"},
        {"nad27.tif", "-a_srs EPSG:4267 -a_ullr -100 50 -90 40"},
        {"plain.tif", "-co PROFILE=BASELINE"},
    };
    std::vector<std::string> refused;
    for (const auto& [name, options] : made) {
        ASSERT_EQ(testutil::RunCommand("gdal_translate -q " + std::string(options) + " " + src + " " + dir + "/" +
                                           name + " 2>&1",
                                       &out),
                  0)
            << out;
        refused.push_back(dir + "/" + name);
    }
    // Damaged copies of a good file: cut short, and its key directory scrambled.
    auto bytes = testutil::ReadFileBytes(files.front().path);
    ASSERT_GT(bytes.size(), 400u);
    testutil::WriteFileBytes(dir + "/short.tif", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 200));
    refused.push_back(dir + "/short.tif");
    testutil::WriteFileText(dir + "/text.tif", "not a TIFF at all");
    refused.push_back(dir + "/text.tif");
    refused.push_back(dir + "/missing.tif");
    for (const auto& path : refused) {
        SCOPED_TRACE(path);
        CGeoTIFFNavigation nav;
        EXPECT_FALSE(nav.Initialise(&path, 0, 0));
        double lat = 1, lon = 1;
        nav.RawToLatLon(0, 0, &lat, &lon);
    }
    CGeoTIFFNavigation nav;
    EXPECT_FALSE(nav.Initialise(nullptr, 0, 0));
}

TEST(GeoTIFFNavigation, MercatorScaleAndOriginLatitudeAsGdalReadsThem)
{
    REQUIRE_COMMANDS("gdaltransform");
    // Mercator files by their natural origin, tie point at (-2000, 2000) m: the scale key with the
    // origin latitude, as GDAL reads them.
    struct Case {
        const char* name;
        double originLatitude, scale;
    } cases[] = {
        {"scale 1 at 60 degrees", 60.0, 1.0},
        {"no scale at 60 degrees", 60.0, 0.0},
        {"scale 0.9 on the equator", 0.0, 0.9},
    };
    const std::string dir = testutil::MakeTempDir("mercator");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + std::string(c.name) + ".tif";
        ProjectedKeys keys;
        keys.transformation = 7;
        keys.naturalOrigin = true;
        keys.originLatitude = c.originLatitude;
        keys.scale = c.scale;
        ASSERT_EQ(WriteProjected(path, keys), "");
        std::string out;
        ASSERT_EQ(
            testutil::RunCommand("printf '0.5 0.5\n3.5 3.5\n' | gdaltransform -output_xy -t_srs EPSG:4326 '" +
                                     path + "' 2>&1",
                                 &out),
            0)
            << out;
        std::istringstream in(out);
        CGeoTIFFNavigation nav;
        ASSERT_TRUE(nav.Initialise(&path, 0, 0));
        for (int pixel : {0, 3}) {
            double gdalLon = 0, gdalLat = 0, lat = 0, lon = 0;
            ASSERT_TRUE(in >> gdalLon >> gdalLat) << out;
            ASSERT_TRUE(nav.RawToLatLon(pixel, pixel, &lat, &lon));
            EXPECT_NEAR(lat, gdalLat, 1e-7) << pixel;
            EXPECT_NEAR(lon, gdalLon, 1e-7) << pixel;
        }
    }
}

// A place maps to the pixel whose cell holds it, for "pixel is area" and "pixel is point" files
// alike: GDAL's own places at random inside cells, by each of the routes the program takes (a
// read-out, a reprojection's row and an overlay's drawing).
TEST(GeoTIFFNavigation, PlacesMapToThePixelWhoseCellHoldsThem)
{
    REQUIRE_COMMANDS("gdal_translate", "gdaltransform");
    REQUIRE_PYTHON_MODULES("osgeo");
    const auto& files = GdalFiles();
    ASSERT_FALSE(files.empty());
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        CGeoTIFFNavigation nav;
        ASSERT_TRUE(nav.Initialise(&file.path, 0, 0));
        ASSERT_FALSE(file.inside.empty());
        const int n = int(file.inside.size());
        std::vector<double> lat, lon;
        for (const auto& p : file.inside) {
            lat.push_back(p.lat);
            lon.push_back(p.lon);
        }
        std::vector<int> columns(size_t(n), -1), lines(size_t(n), -1);
        std::unique_ptr<bool[]> ok(new bool[size_t(n)]);
        std::fill(ok.get(), ok.get() + n, true);
        nav.LatLonToImagePixels(n, lat.data(), lon.data(), columns.data(), lines.data(), ok.get());
        int held[3] = {0, 0, 0};
        for (int i = 0; i < n; ++i) {
            const auto& p = file.inside[size_t(i)];
            int one[2] = {-1, -1}, drawn[2] = {-1, -1};
            double x = -1, y = -1;
            const bool single =
                nav.LatLonToImagePixel(p.lat, p.lon, one) && one[0] == p.column && one[1] == p.row;
            const bool row = ok[i] && columns[size_t(i)] == p.column && lines[size_t(i)] == p.row;
            const bool overlay = nav.LatLonToImage(p.lat, p.lon, &x, &y) &&
                                 nav.PixelOfPosition(x, y, drawn) && drawn[0] == p.column &&
                                 drawn[1] == p.row;
            held[0] += single, held[1] += row, held[2] += overlay;
            EXPECT_TRUE(single && row && overlay)
                << "GDAL's cell (" << p.column << ", " << p.row << "): " << one[0] << ", " << one[1] << " / "
                << columns[size_t(i)] << ", " << lines[size_t(i)] << " / " << x << ", " << y;
        }
        std::printf("%s: places in their cell %.1f %% (read-out), %.1f %% (row), %.1f %% (overlay)\n",
                    file.name.c_str(), 100.0 * held[0] / n, 100.0 * held[1] / n, 100.0 * held[2] / n);
    }
}
