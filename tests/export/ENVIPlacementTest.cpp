// Every projection the exporters offer: GDAL places the ENVI, IMAGINE and
// GeoTIFF exports where the navigation puts each pixel, each format that can
// describe the map at the same corners as the others.
#include "common/TestUtil.h"
#include "export/ENVIProjectedExporterSink.h"
#include "export/ERDASProjectedExporterSink.h"
#include "export/GeoTIFFProjectedExporterSink.h"
#include "export/Grid.h"
#include "export/ProjectedExporterSettings.h"
#include "navigation/CartographicNavigation.h"
#include "platform/base/Format.h"
#include "processing/ReprojectionDefinition.h"

#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <sstream>
#include <vector>

namespace {

struct MapCase {
    int projection, spheroid;
    double lat, lon, origin;
    // Metres the navigation's own formulas may differ from PROJ's (tables and
    // series of these projections are not PROJ's to the last digit).
    double tolerance = 1.0;
};

CCartographicNavigation MakeMap(const MapCase& m, int width, int height)
{
    CReprojectionDefinition d;
    d.Navigation.m_projectionCode = m.projection;
    d.Navigation.m_spheroidCode = m.spheroid;
    d.Navigation.m_width = width;
    d.Navigation.m_height = height;
    d.Navigation.m_pixelSize = 3.0;
    d.Navigation.m_referenceColumn = width / 2;
    d.Navigation.m_referenceLine = height / 2;
    d.Navigation.m_originLatitude = m.origin;
    d.Navigation.m_centralMeridian = m.lon;
    d.Navigation.m_firstParallel = 40;
    d.Navigation.m_secondParallel = 60;
    d.Navigation.InvalidateProjection();
    // Centring moves the false origin: the false easting and northing are exercised too.
    d.AutoCentre = 1;
    d.MoveCentre(m.lat, m.lon);
    return d.Navigation;
}

void AddPlane(CProjectedExporterSink& sink, const std::string& dir, int width, int height)
{
    CGrid<uint16_t> counts;
    counts.SetFolder(dir);
    ASSERT_TRUE(counts.Create(width, true));
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c)
            counts.GetBuffer()[c] = uint16_t(1 + r + c);
        ASSERT_TRUE(counts.AppendRow(false));
    }
    CProjectedExporterPlane plane;
    plane.name = "AVHRR channel 4 - raw";
    plane.wavelength = 10.8;
    plane.path = counts.Detach(true);
    ASSERT_TRUE(sink.AddPlane(plane));
}

// For each case, one line: per file whether its reference is a real projected
// one and the worst distance in metres between a pixel's centre and where the
// file's reference puts the navigation's latitude and longitude of that pixel;
// then the largest difference in degrees between the first file's corners and
// any other file's.
const char* kScript = R"PY(
import sys, math
from osgeo import gdal, osr
gdal.UseExceptions()
for case in sys.argv[1:]:
    files, points = case.split('#')
    points = [tuple(float(v) for v in p.split(',')) for p in points.split(';')]
    corners = []
    out = []
    for path in files.split('|'):
        ds = gdal.Open(path)
        gt = ds.GetGeoTransform()
        srs = osr.SpatialReference(wkt=ds.GetProjection())
        srs.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
        worst = 1e12
        if srs.IsProjected():
            geo = srs.CloneGeogCS()
            geo.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
            t = osr.CoordinateTransformation(geo, srs)
            worst = 0.0
            for c, r, lat, lon in points:
                x, y, _ = t.TransformPoint(lon, lat)
                worst = max(worst, math.hypot(x - (gt[0] + (c + 0.5) * gt[1]), y - (gt[3] + (r + 0.5) * gt[5])))
            back = osr.CoordinateTransformation(srs, geo)
            w, h = ds.RasterXSize, ds.RasterYSize
            corners.append([back.TransformPoint(gt[0] + i * gt[1], gt[3] + j * gt[5])[:2] for i, j in ((0, 0), (w, 0), (0, h), (w, h))])
        out += [str(int(srs.IsProjected())), repr(worst)]
    out.append(repr(max([0.0] + [max(abs(a[0] - b[0]), abs(a[1] - b[1])) for other in corners[1:] for a, b in zip(corners[0], other)])))
    print(' '.join(out))
)PY";

// The ENVI, IMAGINE and GeoTIFF exports of every projection the exporters
// offer, on the sphere and on ellipsoids wherever the format takes them.
TEST(ENVIPlacement, EveryOfferedProjectionIsPlacedByGDALInEveryFormat)
{
    REQUIRE_PYTHON_MODULES("osgeo.gdal", "osgeo.osr");
    const MapCase cases[] = {
        {3, 12, 50, 10, 45},
        {4, 12, 52, 10, 50},
        {5, 12, 50, 10, 30},
        {5, 0, 20, -40, 0},
        {6, 12, 65, -20, 70},
        {6, 12, -70, 30, -71},
        {7, 12, 50, 10, 45},
        {10, 19, 50, 10, 50},
        {11, 19, 50, 10, 50},
        {12, 19, 50, 10, 50},
        {13, 19, 50, 10, 50},
        {14, 19, 50, 10, 50},
        {16, 19, 50, 10, 0},
        {17, 19, 50, 10, 45},
        {18, 19, 50, 10, 0},
        {19, 19, 50, 10, 0},
        {21, 19, 50, 10, 0},
        {21, 19, 77.5, -170, 0},
        {25, 19, 50, 10, 0},
        {27, 19, 50, 10, 0},
        {28, 19, 50, 10, 0, 30},
        {29, 19, 50, 10, 0, 30},
        // Projections worked on the sphere, of maps that name an ellipsoid (ENVI refuses them).
        {10, 12, 50, 10, 50},
        {11, 0, 50, 10, 50},
        {12, 8, 50, 10, 50},
        {13, 12, 50, 10, 50},
        {14, 12, 50, 10, 50},
        {16, 12, 50, 10, 0},
        {17, 0, 50, 10, 45},
        {18, 12, 50, 10, 0},
        {19, 8, 50, 10, 0},
        {25, 12, 50, 10, 0},
        {27, 12, 50, 10, 0},
        {28, 8, 50, 10, 0, 30},
        {29, 0, 50, 10, 0, 30},
    };
    const int W = 41, H = 29;
    const char* const kFormats[3] = {"ENVI", "IMAGINE", "GeoTIFF"};
    // Every export first, then GDAL once for all of them.
    std::vector<std::string> args, headers;
    std::vector<std::vector<int>> formats;
    for (const MapCase& m : cases) {
        SCOPED_TRACE(plat::Format("projection %d, earth model %d", m.projection, m.spheroid));
        const std::string dir = testutil::MakeTempDir("enviplace");
        CCartographicNavigation map = MakeMap(m, W, H);
        std::unique_ptr<CProjectedExporterSink> sinks[3] = {
            std::make_unique<CENVIProjectedExporterSink>(dir),
            std::make_unique<CERDASProjectedExporterSink>(dir),
            std::make_unique<CGeoTIFFProjectedExporterSink>(dir)};
        const char* names[3] = {"/map.dat", "/map.img", "/map.tif"};
        std::string files;
        formats.emplace_back();
        for (int f = 0; f < 3; ++f) {
            if (!sinks[f]->IsSupported(&map))
                continue;
            AddPlane(*sinks[f], dir, W, H);
            CProjectedExporterSettings settings;
            settings.m_fileName = dir + names[f];
            ASSERT_TRUE(sinks[f]->Write(&settings, &map, nullptr))
                << kFormats[f] << ": " << sinks[f]->GetErrorText();
            files += (files.empty() ? "" : "|") + settings.m_fileName;
            formats.back().push_back(f);
        }
        ASSERT_FALSE(formats.back().empty()) << "no format takes the map";
        headers.push_back(formats.back().front() == 0 ? testutil::ReadFileText(dir + "/map.hdr")
                                                      : std::string());
        std::string points;
        for (int c : {0, W / 2, W - 1})
            for (int r : {0, H / 2, H - 1}) {
                double lat, lon;
                ASSERT_TRUE(map.ImageToLatLon(c, r, &lat, &lon));
                points += plat::Format("%s%d,%d,%.12f,%.12f", points.empty() ? "" : ";", c, r, lat, lon);
            }
        args.push_back(files + "#" + points);
    }
    std::string out;
    ASSERT_EQ(testutil::RunPython(kScript, args, &out), 0) << out;
    std::istringstream lines(out);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const MapCase& m = cases[i];
        SCOPED_TRACE(plat::Format("projection %d, earth model %d", m.projection, m.spheroid));
        std::string line;
        ASSERT_TRUE(std::getline(lines, line)) << out;
        const std::string said =
            "read back (per file whether projected and the worst distance, then the corners): " + line + "\n";
        std::istringstream in(line);
        for (int f : formats[i]) {
            int projected = 0;
            double worst = 0;
            in >> projected >> worst;
            ASSERT_FALSE(in.fail()) << said;
            EXPECT_EQ(projected, 1) << kFormats[f] << " " << said << headers[i];
            EXPECT_LT(worst, m.tolerance) << kFormats[f] << " " << said << headers[i];
        }
        double corners = 1;
        in >> corners;
        ASSERT_FALSE(in.fail()) << said;
        EXPECT_LT(corners, 1e-5) << said;
    }
}

} // namespace
