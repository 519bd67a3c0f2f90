// Where the xRIT navigations put each sample: the CGMS normalised geostationary
// projection counts columns and lines from 1 on the CGMS earth, PROJ's +proj=geos
// does the same, and every real segment's samples must sit where PROJ puts them;
// the HRV windows must not depend on the order in which a folder lists its files,
// the Meteosat-7 disc must sit where its own data hold it, and the forward
// conversion keeps its 85 km margin at the limb.
#include "XritTestData.h"
#include "common/TestUtil.h"
#include "geostationary/AvailableDataNodes.h"
#include "geostationary/MSGXRITFile.h"
#include "geostationary/XRITAvailableData.h"
#include "geostationary/XRITMissionNavigation.h"
#include "navigation/XRITNavigation.h"
#include "platform/base/Archive.h"
#include "platform/base/Stream.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// Apart from the names of the other test files compiled with this one as a unit.
namespace {
namespace xrit_placement_test {

namespace {

const char* const kPRO = "H-000-MSG2__-MSG2________-_________-PRO______-201010111400-__";
const char* const kHRV = "H-000-MSG2__-MSG2________-HRV______-000012___-201010111400-__";
const char* const kIR108 = "H-000-MSG2__-MSG2________-IR_108___-000004___-201010111400-__";
const char* const kGOES = "L-000-MSG2__-GOES11______-10_7_135W-000003___-201002010600-__";
const char* const kMTSAT = "L-000-MSG2__-MTSAT1R_____-10_8_140E-000003___-200912210900-__";
const char* const kMET7 = "L-000-MTP___-MET7________-00_7_057E-000005___-200912211200-__";

std::shared_ptr<CAcquiredFile> OpenMSG(const std::string& path)
{
    auto file = std::make_shared<CMSGXRITFile>();
    EXPECT_TRUE(file->Open(path, false)) << path;
    return file;
}

CNavigation* SegmentNavigation(CMSGXRITAvailableData& catalogue, const std::string& service,
                               const std::string& set, const std::string& product, int number)
{
    CAvailableDataSubType* sub = nullptr;
    CAvailableDataTime* time = nullptr;
    CAvailableDataSegment* segment = nullptr;
    if (!catalogue.FindSubType(service, 0, set, &sub) || !sub->GetFirstTime(&time) ||
        !time->FindSegment(product, number, &segment) || !segment)
        return nullptr;
    return segment->GetNavigation();
}

// For every sample of a segment (in the file's order): the CGMS column and line that hold it
// with its segment's record (counted from 1), worked out from the file's own header, the
// prologue's HRV windows and the Meteosat line prefix; PROJ's geos position of the latitude
// and longitude the program gives the sample, as CGMS column and line. Prints per segment the
// samples compared, the largest distance in pixels, and the samples that only one of the two
// places on the earth.
const char kProjPlacement[] = R"PY(
import sys, struct, datetime, warnings
warnings.filterwarnings('ignore')
import numpy as np, pyproj
from satpy.readers.seviri_l1b_hrit import HRITMSGPrologueFileHandler
pro = HRITMSGPrologueFileHandler(sys.argv[1], {'start_time': datetime.datetime(2010, 10, 11, 14), 'service': ''}, {})
cov = pro.prologue['ImageDescription']['PlannedCoverageHRV']
A, B, H = 6378169.0, 6356583.8, 35785831.0
for arg in sys.argv[2:]:
    path, positions = arg.split('|')
    b = open(path, 'rb').read()
    total = struct.unpack('>I', b[4:8])[0]
    p, nav, seg = 0, None, None
    while p < total:
        t, n = b[p], struct.unpack('>H', b[p + 1:p + 3])[0]
        if t == 1:
            nc, nl = struct.unpack('>HH', b[p + 4:p + 8])
        elif t == 2:
            name = b[p + 3:p + 35].decode('latin-1')
            nav = struct.unpack('>iiii', b[p + 35:p + 51])
        elif t == 4:
            ann = b[p + 3:p + n].decode('latin-1')
        elif t == 128:
            seg = struct.unpack('>HH', b[p + 6:p + 10])  # segment, first segment
        p += n
    cfac, lfac, coff, loff = nav
    lon0 = float(name[name.index('(') + 1:name.index(')')])
    k = np.arange(nc * nl)
    c = (k % nc + 1).astype(float)
    l = (k // nc + 1).astype(float)
    coffs = np.full(k.shape, float(coff))
    if '-HRV' in ann:
        # The upper window's columns begin farther west by the difference of the windows' east columns.
        whole = l + (seg[0] - seg[1]) * nl
        upper = whole >= cov['UpperSouthLinePlanned']
        coffs[upper] -= cov['UpperEastColumnPlanned'] - cov['LowerEastColumnPlanned']
    if '-MET7' in ann:
        c -= 32  # each line begins with 32 samples of line data before the image's columns
    ours = np.fromfile(positions, dtype='<f8').reshape(-1, 2)
    lat, lon = ours[:, 0], ours[:, 1]
    have = np.isfinite(lat)
    geos = pyproj.CRS.from_proj4('+proj=geos +h=%r +a=%r +b=%r +lon_0=%r +sweep=y +units=m +no_defs' % (H, A, B, lon0))
    ll = pyproj.CRS.from_proj4('+proj=longlat +a=%r +b=%r +no_defs' % (A, B))
    fwd = pyproj.Transformer.from_crs(ll, geos, always_xy=True)
    inv = pyproj.Transformer.from_crs(geos, ll, always_xy=True)
    x, y = fwd.transform(np.where(have, lon, 0.0), np.where(have, lat, 0.0))
    pc = coffs + np.degrees(x / H) * cfac / 65536.0
    pl = loff + np.degrees(-y / H) * lfac / 65536.0
    placed = have & np.isfinite(pc) & np.isfinite(pl) & (np.abs(x) < 1e20)
    err = np.maximum(np.abs(pc - c), np.abs(pl - l))[placed]
    # The samples the program leaves off the earth: PROJ's inverse must find none there either.
    sx = np.radians((c - coffs) * 65536.0 / cfac) * H
    sy = -np.radians((l - loff) * 65536.0 / lfac) * H
    lo, la = inv.transform(sx[~have], sy[~have])
    onlyProj = int(np.sum(np.isfinite(lo) & (np.abs(lo) < 1e20)))
    onlyOurs = int(np.sum(have & ~placed))
    print(ann.strip(), int(placed.sum()), repr(float(err.max()) if err.size else 0.0), onlyProj, onlyOurs)
)PY";

// Every sample of every uncompressed real image segment, and of the HRV segment filed as
// segment 18 (whose lines reach into the upper window), sits within 0.01 pixel of PROJ's
// geostationary position of it.
TEST(XritPlacement, EverySampleSitsWherePROJPutsIt)
{
    std::string folder;
    REQUIRE_REAL_SEGMENTS(kPRO, kHRV, kIR108, kGOES, kMTSAT, kMET7);
    folder = xrittest::RealSegmentFolder();
    REQUIRE_PYTHON_MODULES("pyproj", "numpy", "satpy");
    const std::string dir = testutil::MakeTempDir("placement");
    const std::string straddling = xrittest::CopySegment(folder + "/" + kHRV, dir, "", 18, true);
    CMSGXRITAvailableData catalogue(dir);
    for (const std::string& path : {folder + "/" + kPRO, folder + "/" + kHRV, straddling,
                                    folder + "/" + kIR108, folder + "/" + kGOES, folder + "/" + kMTSAT,
                                    folder + "/" + kMET7})
        ASSERT_TRUE(catalogue.AddFile(OpenMSG(path), nullptr)) << path;
    struct Segment {
        std::string path, service, set, product;
        int number;
    } segments[] = {{folder + "/" + kHRV, "MSG2", "MSG2", "HRV", 12},
                    {straddling, "MSG2", "MSG2", "HRV", 18},
                    {folder + "/" + kIR108, "MSG2", "MSG2", "IR_108", 4},
                    {folder + "/" + kGOES, "MSG2", "GOES11", "10_7_135W", 3},
                    {folder + "/" + kMTSAT, "MSG2", "MTSAT1R", "10_8_140E", 3},
                    {folder + "/" + kMET7, "MTP", "MET7", "00_7_057E", 5}};
    std::vector<std::string> args{folder + "/" + kPRO};
    for (const Segment& s : segments) {
        SCOPED_TRACE(s.path);
        CNavigation* nav = SegmentNavigation(catalogue, s.service, s.set, s.product, s.number);
        ASSERT_NE(nav, nullptr);
        const int count = nav->GetRawWidth() * nav->GetRawHeight();
        ASSERT_GT(count, 0);
        std::vector<double> positions(size_t(count) * 2, std::nan(""));
        // The raw position of each stored sample (the HRV upper window's lie beside the segment's
        // image, which is as wide as the stored lines), and the position there.
        for (int k = 0; k < count; ++k) {
            int raw[2];
            double lat, lon;
            if (nav->IndexToPixel(k, raw) && nav->RawToLatLon(raw[0], raw[1], &lat, &lon)) {
                positions[2 * size_t(k)] = lat;
                positions[2 * size_t(k) + 1] = lon;
            }
        }
        const std::string out = dir + "/positions" + std::to_string(args.size()) + ".bin";
        std::vector<uint8_t> bytes(positions.size() * sizeof(double));
        std::memcpy(bytes.data(), positions.data(), bytes.size());
        testutil::WriteFileBytes(out, bytes);
        args.push_back(s.path + "|" + out);
    }
    std::string out;
    ASSERT_EQ(testutil::RunPython(kProjPlacement, args, &out), 0) << out;
    std::istringstream in(out);
    for (size_t i = 0; i < std::size(segments); ++i) {
        std::string name;
        int placed = 0, onlyProj = 0, onlyOurs = 0;
        double largest = 0;
        ASSERT_TRUE(in >> name >> placed >> largest >> onlyProj >> onlyOurs) << out;
        SCOPED_TRACE(name);
        EXPECT_GT(placed, 100000);
        EXPECT_LT(largest, 0.01) << "pixels between a sample and PROJ's place of its position";
        // Rounding can decide a sample whose centre grazes the limb either way, no more.
        EXPECT_LE(onlyProj + onlyOurs, 2);
        std::printf("%s: %d samples, largest distance %.2e pixel, %d/%d beside the limb\n", name.c_str(),
                    placed, largest, onlyProj, onlyOurs);
    }
}

// A synthetic segment source: the records as a test gives them.
class FakeSource : public CXRITNavigationSource {
public:
    TXRITStructureRecord s;
    TXRITNavigationRecord n;
    bool GetStructureRecord(TXRITStructureRecord* r) override
    {
        *r = s;
        return true;
    }
    bool GetNavigationRecord(TXRITNavigationRecord* r, std::string*) override
    {
        *r = n;
        return true;
    }
    bool HasNavigationRecord() override { return true; }
    int GetNavigationColumns() override { return s.NC; }
    int GetNavigationLines() override { return s.NL; }
};

FakeSource Source(double longitude, int cfac, int lfac, int coff, int loff, int nc, int nl)
{
    FakeSource f;
    f.s.type = 1;
    f.s.length = 9;
    f.s.NB = 10;
    f.s.NC = uint16_t(nc);
    f.s.NL = uint16_t(nl);
    f.n.type = 2;
    f.n.length = 51;
    std::memset(f.n.projectionName, ' ', 32);
    char name[33];
    std::snprintf(name, sizeof name, "GEOS(%+.1f)", longitude);
    std::memcpy(f.n.projectionName, name, std::strlen(name));
    f.n.CFAC = cfac;
    f.n.LFAC = lfac;
    f.n.COFF = coff;
    f.n.LOFF = loff;
    return f;
}

// The sample at column COFF and line LOFF (counted from 1) looks straight down: it is the
// sub-satellite point, and the sub-satellite point's nearest sample is it, whichever way the
// factors run the stored order.
TEST(XritPlacement, TheSampleAtTheOffsetsIsTheSubSatellitePoint)
{
    struct Case {
        int cfac, lfac, coff, loff, nc, nl;
    } cases[] = {{13642337, 13642337, 1856, 1856, 3712, 3712},
                 {-13642337, -13642337, 1856, 1856, 3712, 3712},
                 {-13642337, -13642337, 1856, 464, 3712, 464},
                 {10216334, 10216334, 1408, 232, 2816, 464}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "CFAC " << c.cfac << " COFF " << c.coff << " LOFF " << c.loff);
        FakeSource f = Source(-20.0, c.cfac, c.lfac, c.coff, c.loff, c.nc, c.nl);
        CXRITNavigation nav;
        ASSERT_TRUE(nav.Initialise(&f, 0, 0));
        // The index of the sample at column COFF and line LOFF in the stored order.
        const int index = (c.loff - 1) * c.nc + (c.coff - 1);
        int pixel[2];
        ASSERT_TRUE(nav.IndexToImage(index, pixel));
        double lat = 99, lon = 99;
        ASSERT_TRUE(nav.ImageToLatLon(pixel[0], pixel[1], &lat, &lon));
        EXPECT_NEAR(lat, 0, 1e-9);
        EXPECT_NEAR(lon, -20, 1e-9);
        int back[2];
        ASSERT_TRUE(nav.LatLonToImagePixel(0, -20, back));
        EXPECT_EQ(back[0], pixel[0]);
        EXPECT_EQ(back[1], pixel[1]);
        unsigned found = 0;
        ASSERT_TRUE(nav.ImageToIndex(back[0], back[1], &found));
        EXPECT_EQ(found, unsigned(index));
        // Between the centres of neighbouring samples (near the sub-satellite point the
        // projection is linear to a millionth of a pixel over one pixel), a position 0.4 of the
        // way belongs to the first sample and one 0.6 of the way to the second.
        for (const int step : {1, -1}) {
            for (const bool alongLine : {true, false}) {
                const int a[2] = {pixel[0] + 7, pixel[1] + 7};
                const int b[2] = {a[0] + (alongLine ? step : 0), a[1] + (alongLine ? 0 : step)};
                double alat, alon, blat, blon;
                ASSERT_TRUE(nav.ImageToLatLon(a[0], a[1], &alat, &alon));
                ASSERT_TRUE(nav.ImageToLatLon(b[0], b[1], &blat, &blon));
                for (const double part : {0.4, 0.6}) {
                    int got[2];
                    ASSERT_TRUE(nav.LatLonToImagePixel(alat + part * (blat - alat), alon + part * (blon - alon), got));
                    const int* want = part < 0.5 ? a : b;
                    EXPECT_EQ(got[0], want[0]) << "step " << step << (alongLine ? " along" : " across") << " " << part;
                    EXPECT_EQ(got[1], want[1]) << "step " << step << (alongLine ? " along" : " across") << " " << part;
                }
            }
        }
    }
}

}  // namespace

namespace {

// The forward conversion refuses points that graze the limb, where the inverse is not defined:
// those seen at a zenith angle whose cosine times the prime-vertical radius of the point is
// below 85 km. Worked out here from the ellipsoid's normal and the line of sight.
double LimbQuantity(double latDegrees, double lonFromSatellite)
{
    const double a = 6378.169, b = 6356.5838, h = 42164.0;
    const double e2 = 1 - b * b / (a * a);
    const double phi = latDegrees * M_PI / 180, lambda = lonFromSatellite * M_PI / 180;
    const double n = a / std::sqrt(1 - e2 * std::sin(phi) * std::sin(phi));
    const double p[3] = {n * std::cos(phi) * std::cos(lambda), n * std::cos(phi) * std::sin(lambda),
                         n * (1 - e2) * std::sin(phi)};
    const double normal[3] = {std::cos(phi) * std::cos(lambda), std::cos(phi) * std::sin(lambda), std::sin(phi)};
    const double view[3] = {h - p[0], -p[1], -p[2]};
    const double length = std::sqrt(view[0] * view[0] + view[1] * view[1] + view[2] * view[2]);
    return n * (view[0] * normal[0] + view[1] * normal[1] + view[2] * normal[2]) / length;
}

// The latitude (or longitude from the satellite) at which the quantity falls to target.
double WhereQuantityIs(double target, bool alongMeridian)
{
    double inside = 0, outside = 89.9;
    for (int i = 0; i < 200; ++i) {
        const double middle = (inside + outside) / 2;
        const double q = alongMeridian ? LimbQuantity(middle, 0) : LimbQuantity(0, middle);
        (q > target ? inside : outside) = middle;
    }
    return (inside + outside) / 2;
}

} // namespace

TEST(XritPlacement, TheLimbMarginIs85Kilometres)
{
    FakeSource f = Source(57.0, -13642337, -13642337, 1856, 1856, 3712, 3712);
    CXRITNavigation nav;
    ASSERT_TRUE(nav.Initialise(&f, 0, 0));
    double c, l;
    for (const bool meridian : {true, false}) {
        SCOPED_TRACE(meridian ? "north along the sub-satellite meridian" : "west along the equator");
        const double rejected = WhereQuantityIs(84.9, meridian), accepted = WhereQuantityIs(85.01, meridian);
        ASSERT_GT(rejected, accepted);
        EXPECT_TRUE(meridian ? nav.LatLonToRaw(accepted, 57.0, &c, &l) : nav.LatLonToRaw(0, 57.0 - accepted, &c, &l));
        EXPECT_FALSE(meridian ? nav.LatLonToRaw(rejected, 57.0, &c, &l)
                              : nav.LatLonToRaw(0, 57.0 - rejected, &c, &l));
        // Well inside and beyond the limb.
        EXPECT_TRUE(meridian ? nav.LatLonToRaw(accepted - 1, 57.0, &c, &l)
                             : nav.LatLonToRaw(0, 57.0 - (accepted - 1), &c, &l));
        EXPECT_FALSE(meridian ? nav.LatLonToRaw(rejected + 0.5, 57.0, &c, &l)
                              : nav.LatLonToRaw(0, 57.0 - (rejected + 0.5), &c, &l));
    }
}

namespace {

std::vector<uint8_t> Stored(CNavigation& nav)
{
    plat::MemoryStream stream;
    plat::Archive ar(stream, plat::Archive::store);
    nav.Serialize(ar);
    ar.Close();
    return stream.data();
}

} // namespace

// The HRV segment filed as segment 18 holds the last lines of the lower window and the first of
// the upper one (the prologue plans the upper window from line 8129, its west column 442 columns
// farther than the lower's). Filed before or after its prologue, its navigation is the same.
TEST(XritPlacement, HRVWindowsDoNotDependOnTheFilingOrder)
{
    std::string folder;
    REQUIRE_REAL_SEGMENTS(kPRO, kHRV);
    folder = xrittest::RealSegmentFolder();
    const std::string dir = testutil::MakeTempDir("hrvorder");
    std::filesystem::copy_file(folder + "/" + kPRO, dir + "/" + kPRO);
    std::filesystem::copy_file(folder + "/" + kHRV, dir + "/" + kHRV);
    const std::string straddling = xrittest::CopySegment(folder + "/" + kHRV, dir, "", 18, true);
    std::vector<std::vector<uint8_t>> forms;
    for (const bool prologueFirst : {true, false}) {
        SCOPED_TRACE(prologueFirst ? "prologue first" : "segments first");
        CMSGXRITAvailableData catalogue(testutil::MakeTempDir("previews"));
        std::vector<std::string> order{dir + "/" + kHRV, straddling};
        order.insert(prologueFirst ? order.begin() : order.end(), dir + "/" + kPRO);
        for (const std::string& path : order)
            ASSERT_TRUE(catalogue.AddFile(OpenMSG(path), nullptr)) << path;
        for (const int number : {12, 18}) {
            auto* nav =
                dynamic_cast<CMSGXRITNavigation*>(SegmentNavigation(catalogue, "MSG2", "MSG2", "HRV", number));
            ASSERT_NE(nav, nullptr);
            EXPECT_TRUE(nav->IsPrologueLoaded()) << number;
            EXPECT_EQ(nav->GetHRVColumnShift(), 442) << number;
            EXPECT_EQ(nav->IsHRVShiftActive(), number == 18);
            forms.push_back(Stored(*nav));
        }
        // Lines 8128 and 8129 of the whole image are stored lines 240 and 241 of segment 18 (counted
        // from 1): the same stored column lies 442 columns farther west on the upper line.
        auto* nav = SegmentNavigation(catalogue, "MSG2", "MSG2", "HRV", 18);
        const int nc = nav->GetRawWidth();
        int lower[2], upper[2];
        ASSERT_TRUE(nav->IndexToImage(239 * nc + 1000, lower));
        ASSERT_TRUE(nav->IndexToImage(240 * nc + 1000, upper));
        EXPECT_EQ(upper[1], lower[1] - 1) << "the upper line lies north of the lower";
        EXPECT_EQ(upper[0] - lower[0], -442) << "the image runs west to east";
    }
    ASSERT_EQ(forms.size(), 4u);
    EXPECT_EQ(forms[0], forms[2]);
    EXPECT_EQ(forms[1], forms[3]);
}

// Meteosat-7's lines begin with 32 samples of line data; the ground processing clears the space
// around its disc, so each line's first and last sample holding light (the western limb is in
// sunlight, the eastern one at night above the dark level) bound the disc: its centre lies half a
// column from the sub-satellite meridian of the navigation, and no sample holding light lies
// beyond the earth the navigation sees.
TEST(XritPlacement, Meteosat7DiscSitsWhereItsDataHoldIt)
{
    std::string folder;
    REQUIRE_REAL_SEGMENTS(kMET7);
    folder = xrittest::RealSegmentFolder();
    CMSGXRITAvailableData catalogue(testutil::MakeTempDir("met7"));
    ASSERT_TRUE(catalogue.AddFile(OpenMSG(folder + "/" + kMET7), nullptr));
    CNavigation* nav = SegmentNavigation(catalogue, "MTP", "MET7", "00_7_057E", 5);
    ASSERT_NE(nav, nullptr);
    const std::vector<uint8_t> bytes = testutil::ReadFileBytes(folder + "/" + kMET7);
    ASSERT_GT(bytes.size(), 8u);
    const size_t header = size_t(bytes[4]) << 24 | size_t(bytes[5]) << 16 | size_t(bytes[6]) << 8 | bytes[7];
    const int nc = nav->GetRawWidth(), nl = nav->GetRawHeight();
    ASSERT_EQ(nc, 5032);
    ASSERT_GE(bytes.size(), header + size_t(nc) * nl);
    double worstCentre = 0;
    int lightBeyondTheEarth = 0;
    for (int line = 0; line < nl; ++line) {
        const uint8_t* row = bytes.data() + header + size_t(line) * nc;
        int first = -1, last = -1;
        for (int j = 32; j < nc; ++j)
            if (row[j] != 0) {
                if (first < 0)
                    first = j;
                last = j;
            }
        ASSERT_GT(first, 32) << "line " << line;
        ASSERT_LT(last, nc - 1) << "line " << line;
        for (int j = first; j <= last; ++j) {
            int pixel[2];
            double lat, lon;
            ASSERT_TRUE(nav->IndexToImage(line * nc + j, pixel));
            lightBeyondTheEarth += !nav->ImageToLatLon(pixel[0], pixel[1], &lat, &lon);
        }
        // The disc's centre in image columns (the image runs west to east: stored columns reversed).
        const double centre = nc - 1 - (first + last) / 2.0;
        int pixel[2];
        double lat, lon, column, row2;
        ASSERT_TRUE(nav->IndexToImage(line * nc + (first + last) / 2, pixel));
        ASSERT_TRUE(nav->ImageToLatLon(pixel[0], pixel[1], &lat, &lon));
        ASSERT_TRUE(nav->LatLonToImage(lat, 57.0, &column, &row2));
        worstCentre = std::max(worstCentre, std::fabs(column - centre));
    }
    EXPECT_LE(worstCentre, 0.5 + 1e-6) << "columns between the disc's centre and the sub-satellite meridian";
    EXPECT_EQ(lightBeyondTheEarth, 0);
    std::printf("Meteosat-7: disc centre within %.3f column of the sub-satellite meridian\n", worstCentre);
}

}  // namespace xrit_placement_test
}  // namespace
