// The projected export of real xRIT segments takes each map cell from the sample nearest to
// PROJ's geostationary position of the cell (CGMS earth, columns and lines counted from 1),
// worked out here from the segment files alone: MSG-2 IR_108, both HRV windows (the HRV segment
// filed again as segment 18, whose lines reach into the upper window) filed before and after
// their prologue, and GOES-11 relayed through MSG. satpy's counts agree once its own
// half-pixel correction of SEVIRI data from before December 2017 is taken back.
#include "common/TestUtil.h"
#include "export/ProjectedExporterSettings.h"
#include "export/SegmentedGeostationaryProjectedExporterSource.h"
#include "geostationary/AvailableDataNodes.h"
#include "geostationary/MSGXRITFile.h"
#include "geostationary/XRITAvailableData.h"
#include "geostationary/XritTestData.h"
#include "navigation/CartographicNavigation.h"
#include "navigation/Navigation.h"
#include "processing/ReprojectionDefinition.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// Apart from the names of the other test files compiled with this one as a unit.
namespace {
namespace geostationary_placement_export_test {

namespace {

// These names are looked up in the folder of real segments, and SetUp checks them one by one. The
// test later recognises a prologue by the text PRO___ in its path, so this constant must keep it.
const char* const kPRO = "H-000-MSG2__-MSG2________-_________-PRO______-201010111400-__";
const char* const kEPI = "H-000-MSG2__-MSG2________-_________-EPI______-201010111400-__";
const char* const kHRV = "H-000-MSG2__-MSG2________-HRV______-000012___-201010111400-__";
const char* const kIR108 = "H-000-MSG2__-MSG2________-IR_108___-000004___-201010111400-__";
const char* const kGOES = "L-000-MSG2__-GOES11______-10_7_135W-000003___-201002010600-__";

// A failed Open is reported with the path but doesn't stop here, because EXPECT lets the function
// go on to return the file. The caller's ASSERT on AddFile is what ends the test.
std::shared_ptr<CAcquiredFile> OpenMSG(const std::string& path)
{
    auto file = std::make_shared<CMSGXRITFile>();
    EXPECT_TRUE(file->Open(path, false)) << path;
    return file;
}

// A regular latitude/longitude (equirectangular) map of the size, centred on a place.
CCartographicNavigation LatLonMap(double lat, double lon, int width, int height, double pixelKm)
{
    // The map is first set up around latitude 0 and longitude 0, then MoveCentre shifts it to the
    // wanted place. The fields are written directly, so the projection is invalidated after the
    // last of them and before the move.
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

// argv: the GeoTIFF, the HRV prologue, the satpy files ("-" for none) and the segment files.
// Prints: cells, cells where the export and the nearest sample differ, of those the ones on no
// segment or window boundary, cells with a sample; then, with satpy's files, the cells where
// satpy's count differs with and without its correction, and the correction in pixels.
const char kNearest[] = R"PY(
import sys, struct, datetime, warnings
warnings.filterwarnings('ignore')
import numpy as np, pyproj
from osgeo import gdal
ds = gdal.Open(sys.argv[1])
band = ds.GetRasterBand(1)
ours = band.ReadAsArray().astype(float)
nodata = band.GetNoDataValue()
gt = ds.GetGeoTransform()
rows, cols = np.mgrid[0:ds.RasterYSize, 0:ds.RasterXSize]
mx = gt[0] + (cols + 0.5) * gt[1]
my = gt[3] + (rows + 0.5) * gt[5]
lon, lat = pyproj.Transformer.from_crs(pyproj.CRS.from_wkt(ds.GetProjection()), 'EPSG:4326', always_xy=True).transform(mx, my)
from satpy.readers.seviri_l1b_hrit import HRITMSGPrologueFileHandler
pro = HRITMSGPrologueFileHandler(sys.argv[2], {'start_time': datetime.datetime(2010, 10, 11, 14), 'service': ''}, {})
cov = pro.prologue['ImageDescription']['PlannedCoverageHRV']
A, B, H = 6378169.0, 6356583.8, 35785831.0
expected = np.full(ours.shape, np.nan)
boundary = np.zeros(ours.shape, bool)
for path in sys.argv[4:]:
    b = open(path, 'rb').read()
    total = struct.unpack('>I', b[4:8])[0]
    p = 0
    while p < total:
        t, n = b[p], struct.unpack('>H', b[p + 1:p + 3])[0]
        if t == 1:
            nb = b[p + 3]
            nc, nl = struct.unpack('>HH', b[p + 4:p + 8])
        elif t == 2:
            name = b[p + 3:p + 35].decode('latin-1')
            cfac, lfac, coff, loff = struct.unpack('>iiii', b[p + 35:p + 51])
        elif t == 4:
            ann = b[p + 3:p + n].decode('latin-1')
        elif t == 128:
            seg, first = struct.unpack('>HH', b[p + 6:p + 10])
        p += n
    raw = np.frombuffer(b[total:total + (nc * nl * nb + 7) // 8], dtype=np.uint8)
    if nb == 8:
        samples = raw.astype(int).reshape(nl, nc)
    else:
        bits = np.unpackbits(raw)[:nc * nl * nb].reshape(-1, nb)
        samples = (bits.astype(int) << np.arange(nb - 1, -1, -1)).sum(axis=1).reshape(nl, nc)
    lon0 = float(name[name.index('(') + 1:name.index(')')])
    geos = pyproj.CRS.from_proj4('+proj=geos +h=%r +a=%r +b=%r +lon_0=%r +sweep=y +units=m +no_defs' % (H, A, B, lon0))
    x, y = pyproj.Transformer.from_crs(pyproj.CRS.from_proj4('+proj=longlat +a=%r +b=%r +no_defs' % (A, B)), geos,
                                       always_xy=True).transform(lon, lat)
    seen = np.isfinite(x) & (np.abs(x) < 1e20)
    x, y = np.where(seen, x, 0), np.where(seen, y, 0)
    l = np.floor(loff + np.degrees(-y / H) * lfac / 65536.0 + 0.5).astype(int)
    coffs = np.full(l.shape, float(coff))
    if '-HRV' in ann:
        whole = l + (seg - first) * nl
        coffs[whole >= cov['UpperSouthLinePlanned']] -= cov['UpperEastColumnPlanned'] - cov['LowerEastColumnPlanned']
        boundary |= seen & (np.abs(whole - cov['UpperSouthLinePlanned'] + 0.5) <= 1.5)
    c = np.floor(coffs + np.degrees(x / H) * cfac / 65536.0 + 0.5).astype(int)
    inside = seen & (c >= 1) & (c <= nc) & (l >= 1) & (l <= nl)
    expected[inside] = samples[l[inside] - 1, c[inside] - 1]
    boundary |= seen & (((l >= 0) & (l <= 1)) | ((l >= nl) & (l <= nl + 1)) | ((c >= 0) & (c <= 1)) | ((c >= nc) & (c <= nc + 1)))
have = ours != nodata
differ = (have != np.isfinite(expected)) | (have & np.isfinite(expected) & (ours != np.nan_to_num(expected)))
print(ours.size, int(differ.sum()), int((differ & ~boundary).sum()), int(np.isfinite(expected).sum()))
if sys.argv[3] != '-':
    from satpy import Scene
    from pyresample import geometry
    files = sys.argv[3].split(',')
    reader = 'seviri_l1b_hrit'
    s = Scene(filenames=files, reader=reader, reader_kwargs={'fill_hrv': False})
    key = [n for n in ('IR_108', 'HRV') if n in s.available_dataset_names()][0]
    s.load([key], calibration='counts')
    data = s[key]
    counts = data.values
    area = data.attrs['area']
    flags = [fh.mda['offset_corrected'] for fhs in s._readers[reader].file_handlers.values() for fh in fhs
             if 'offset_corrected' in fh.mda]
    # Before December 2017 satpy moves SEVIRI images 1.5 km south-east of their records.
    shift = 0.0 if any(flags) else 1500.0
    def compare(a):
        cc, rr = a.get_array_indices_from_lonlat(lon, lat)
        cc, rr = np.ma.filled(cc, -1), np.ma.filled(rr, -1)
        ok = (cc >= 0) & (rr >= 0) & (cc < counts.shape[1]) & (rr < counts.shape[0])
        theirs = np.full(ours.shape, np.nan)
        theirs[ok] = counts[rr[ok], cc[ok]]
        both = have & np.isfinite(theirs)
        return int(both.sum()), int((both & (theirs != ours)).sum())
    e = area.area_extent
    back = geometry.AreaDefinition(area.area_id, area.description, area.proj_id, area.crs, area.width, area.height,
                                   (e[0] - shift, e[1] + shift, e[2] - shift, e[3] + shift))
    n1, d1 = compare(back)
    n0, d0 = compare(area)
    print(n1, d1, n0, d0, repr(shift / abs(area.pixel_size_x)))
)PY";

// One row of the test's table: which files to file, where to find the product in the catalogue
// afterwards, and how fine a map to export. The same file list also feeds the script that works
// out the expected counts.
struct ExportCase {
    const char* title;
    // Used twice, to find the segment in the time slot and to choose what the exporter draws, so
    // it must be the catalogue's own name for the product.
    const char* product;
    // Service and set together pick the entry in FindSubType. They differ for relayed data: GOES11
    // is the set, but MSG2 is the service.
    const char* service;
    const char* set;
    std::vector<std::string> files; // in the order they are filed
    int segment;                    // the segment whose band of latitudes the map covers
    // Sets the scale of the map and also its number of lines, since the latitudes to cover are
    // fixed by the segment. Halving it doubles the lines, while the width stays 240 cells.
    double cellKm;
    std::string satpyFiles;         // "-" for no comparison
};

class GeostationaryPlacementExport : public ::testing::Test {
protected:
    // Runs before the test body. Both FAIL and GTEST_SKIP return from here, so the copies below
    // are made only when the named files are present.
    void SetUp() override
    {
        folder = xrittest::RealSegmentFolder();
        std::string missing;
        // Goes through the whole list instead of stopping at the first gap, so one message names
        // what has to be supplied. An empty folder name counts as everything missing.
        for (const char* name : {kPRO, kEPI, kHRV, kIR108, kGOES})
            if (folder.empty() || !std::filesystem::exists(folder + "/" + name))
                missing += std::string(missing.empty() ? "" : ", ") + name;
        if (!missing.empty()) {
            // In CI a missing file is an error, since a skip there would hide that the export is
            // no longer tested.
            if (testutil::InCI())
                FAIL() << "real xRIT segments missing in CI: " << missing;
            GTEST_SKIP() << "real xRIT segments missing (shared/data/xrit): " << missing;
        }
        dir = testutil::MakeTempDir("placementexport");
        // The HRV segment and its prologue in one folder, with the segment filed again as segment 18.
        std::filesystem::copy_file(folder + "/" + kPRO, dir + "/" + kPRO);
        std::filesystem::copy_file(folder + "/" + kHRV, dir + "/" + kHRV);
        // The returned path is kept because the copy is filed under another segment number. Its
        // samples are those of the HRV segment, but the number 18 places its lines higher in the
        // full image.
        straddling = xrittest::CopySegment(folder + "/" + kHRV, dir, "", 18, true);
    }
    // folder holds the originals, which are only read. dir takes the copies and the exported map,
    // and straddling is the full path of the segment filed as 18.
    std::string folder, dir, straddling;
};

// Each round files the segments in a fresh catalogue, lays a map over one of them, exports it as
// raw counts and lets the Python script compare the GeoTIFF with the segment files. The expected
// values come from the script's own reading of the headers and samples, not from the navigation
// classes.
TEST_F(GeostationaryPlacementExport, EachCellHoldsTheNearestSample)
{
    REQUIRE_PYTHON_MODULES("osgeo.gdal", "pyproj", "numpy", "satpy", "pyresample");
    const std::string pro = dir + "/" + kPRO, hrv = dir + "/" + kHRV;
    // Ends in a comma so that a segment's path can be appended directly; the script splits the
    // list at commas. The epilogue is there for satpy alone and is not filed in the catalogue.
    const std::string seviri = folder + "/" + kPRO + "," + folder + "/" + kEPI + ",";
    // The last two HRV rows hold the same files in a different order, so placement must not depend
    // on whether the prologue is known when a segment arrives. Satpy gets only the genuine HRV
    // segment, as the one filed as 18 doesn't lie where it was recorded.
    const ExportCase cases[] = {
        {"IR_108", "IR_108", "MSG2", "MSG2", {pro, folder + "/" + kIR108}, 4, 1.3, seviri + folder + "/" + kIR108},
        {"HRV lower window", "HRV", "MSG2", "MSG2", {pro, hrv, straddling}, 12, 0.45, seviri + hrv},
        {"HRV both windows, prologue first", "HRV", "MSG2", "MSG2", {pro, hrv, straddling}, 18, 0.45, "-"},
        {"HRV both windows, segments first", "HRV", "MSG2", "MSG2", {hrv, straddling, pro}, 18, 0.45, "-"},
        {"GOES-11", "10_7_135W", "MSG2", "GOES11", {folder + "/" + kGOES}, 3, 2.0, "-"},
    };
    for (const ExportCase& c : cases) {
        SCOPED_TRACE(c.title);
        // A new catalogue in its own folder for each row. With a shared one, the prologue filed by
        // an earlier row could already be known in the row that files its segments first.
        CMSGXRITAvailableData catalogue(testutil::MakeTempDir("catalogue"));
        for (const std::string& path : c.files)
            ASSERT_TRUE(catalogue.AddFile(OpenMSG(path), nullptr)) << path;
        // Plain pointers into the catalogue, found step by step: set, then its first time, then
        // the segment. They are used within this round, while the catalogue still exists, and
        // nothing here deletes them.
        CAvailableDataSubType* set = nullptr;
        CAvailableDataTime* slot = nullptr;
        CAvailableDataSegment* segment = nullptr;
        ASSERT_TRUE(catalogue.FindSubType(c.service, 0, c.set, &set));
        ASSERT_TRUE(set->GetFirstTime(&slot));
        // The segment serves only to place the map. The exporter is given the whole time slot, so
        // it can also draw from the other segment filed for the same product.
        ASSERT_TRUE(slot->FindSegment(c.product, c.segment, &segment));
        CNavigation* nav = segment->GetNavigation();
        ASSERT_NE(nav, nullptr);
        // The map: the segment's band of latitudes around its middle column, a little beyond.
        const int w = nav->GetImageWidth(), h = nav->GetImageHeight();
        double lat1, lon1, lat2, lon2;
        // The first and last lines at the middle column give the band of latitudes. Both points
        // must lie on the earth's disc, so a segment whose middle column starts or ends in space
        // would stop the test here.
        ASSERT_TRUE(nav->ImageToLatLon(w / 2, 0, &lat1, &lon1));
        ASSERT_TRUE(nav->ImageToLatLon(w / 2, h - 1, &lat2, &lon2));
        // About 111.32 km for one degree, from the equatorial radius in kilometres.
        const double kmPerDegree = 6378.137 * M_PI / 180;
        // The 0.6 degree adds 0.3 degree beyond the segment on either side, so its edges fall
        // inside the map. A band of 6 degrees at 1.3 km gives 6.6 * 111.32 / 1.3 = 565.2, cut to
        // 565 lines. fabs makes the order of the two latitudes irrelevant.
        const int H = int((std::fabs(lat1 - lat2) + 0.6) * kmPerDegree / c.cellKm);
        // A fixed width keeps the map near the middle column: 312 km at 1.3 km a cell, 108 km at
        // 0.45 km.
        const int W = 240;
        CCartographicNavigation map = LatLonMap((lat1 + lat2) / 2, (lon1 + lon2) / 2, W, H, c.cellKm);

        CProjectedExporterSettings settings;
        settings.m_products = {c.product};
        settings.m_additional = false;
        // The script compares with the raw numbers in the segment files, so the export must write
        // counts and not calibrated values.
        settings.m_calibrated = false;
        // The rows share this name, so each export replaces the last one. The script has finished
        // reading by then.
        settings.m_fileName = dir + "/placement.tif";
        CXRITProjectedExporter exporter(107, dir);
        ASSERT_TRUE(exporter.Run(slot, &settings, &map, nullptr, nullptr, true)) << exporter.GetErrorText();

        // The order is fixed by the script: the GeoTIFF, the prologue, satpy's list, then the
        // segments. The prologue goes along for GOES-11 too, because the script parses it before
        // looking at any segment.
        std::vector<std::string> args{settings.m_fileName, folder + "/" + kPRO, c.satpyFiles};
        // The script reads every further file as an image with samples, so the prologue has to be
        // left out here. The filter goes by name and works wherever the prologue stands in the
        // list.
        for (const std::string& path : c.files)
            if (path.find("PRO___") == std::string::npos)
                args.push_back(path);
        std::string out;
        // A non-zero exit shows what the script printed, which helps to tell a Python error from a
        // wrong placement.
        ASSERT_EQ(testutil::RunPython(kNearest, args, &out), 0) << out;
        std::istringstream in(out);
        long cells = 0, differ = 0, strays = 0, sampled = 0;
        ASSERT_TRUE(in >> cells >> differ >> strays >> sampled) << out;
        // The GeoTIFF must have the size of the map that was asked for, 240 by H cells.
        EXPECT_EQ(cells, long(W) * H);
        // Keeps the test from passing on an empty map: without samples there would be nothing to
        // differ.
        EXPECT_GT(sampled, cells / 3) << "the map must reach well into the segment";
        // One cell in a hundred may differ, for example 1000 of 100000, since rounding can fall
        // either way where a segment or window ends. The next check allows none elsewhere.
        EXPECT_LE(differ, sampled / 100) << "cells without the nearest sample's count";
        EXPECT_EQ(strays, 0) << "cells without the nearest sample's count away from any boundary";
        std::printf("%s: %ld cells, %ld with a sample, %ld differ (%ld away from boundaries)\n", c.title, cells,
                    sampled, differ, strays);
        // The script prints its second line under the same condition, so reading it for the other
        // rows would fail.
        if (c.satpyFiles != "-") {
            // The first pair is counted with satpy's shift taken back, the second with satpy's
            // area as it stands. Only the first pair is judged; the second is printed for
            // comparison.
            long compared = 0, differBack = 0, comparedAsIs = 0, differAsIs = 0;
            double correction = 0;
            ASSERT_TRUE(in >> compared >> differBack >> comparedAsIs >> differAsIs >> correction) << out;
            EXPECT_GT(compared, sampled / 2);
            EXPECT_LE(differBack, compared / 100) << "satpy without its correction";
            // The correction is 1500 m divided by satpy's pixel size, so it comes to about 0.5 for
            // pixels of 3 km and 1.5 for pixels of 1 km.
            std::printf("  satpy: %ld of %ld cells differ without its correction of %.2f pixel, %ld of %ld with it\n",
                        differBack, compared, correction, differAsIs, comparedAsIs);
            // The key holds just the product, which suffices while one row for each product has
            // satpy files. A second such HRV row would overwrite the first value.
            RecordProperty(std::string(c.product) + "_satpy_correction_pixels", std::to_string(correction));
        }
    }
}

} // namespace

}  // namespace geostationary_placement_export_test
}  // namespace
