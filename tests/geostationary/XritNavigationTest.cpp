// The xRIT navigations on the real disseminated segments against PROJ's
// geostationary projection, their pixel arithmetic, and their stored forms.
#include "navigation/XRITNavigation.h"

#include "XritTestData.h"
#include "common/TestUtil.h"
#include "fixtures/XritSegmentGenerator.h"
#include "geostationary/COMSXRITFile.h"
#include "geostationary/ElectroXRITFile.h"
#include "geostationary/MSGXRITFile.h"
#include "geostationary/XRITMissionNavigation.h"
#include "platform/base/Archive.h"
#include "platform/base/Stream.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

// Apart from the names of the other test files compiled with this one as a unit.
namespace {
namespace xrit_navigation_test {

namespace {

// For each point: the CGMS column and line numbers, the segment's factors and offsets and the
// sub-satellite longitude; answers the position with the CGMS earth (+a=6378169 +b=6356583.8,
// 42164 km from the centre), "nan" off the earth.
const char kProjGeos[] = R"PY(
import sys, numpy as np, pyproj
rows = [l.split() for l in open(sys.argv[1]) if l.strip()]
a = np.array([[float(v) for v in r] for r in rows])
c, l, cfac, lfac, coff, loff, lon0 = a.T
x = np.radians((c - coff) * 65536.0 / cfac)
y = np.radians((l - loff) * 65536.0 / lfac)
out = []
for lon in sorted(set(lon0)):
    pass
res = np.full((len(a), 2), np.nan)
for lon in set(lon0):
    m = lon0 == lon
    for k, (ea, eb, h) in enumerate([(6378169.0, 6356583.8, 35785831.0)]):
        t = pyproj.Transformer.from_crs(
            pyproj.CRS.from_proj4('+proj=geos +h=%r +a=%r +b=%r +lon_0=%r +sweep=y +units=m +no_defs' % (h, ea, eb, lon)),
            pyproj.CRS.from_proj4('+proj=longlat +a=%r +b=%r +no_defs' % (ea, eb)), always_xy=True)
        lo, la = t.transform(x[m] * h, -y[m] * h)
        res[m, 2 * k] = la
        res[m, 2 * k + 1] = lo
for r in res:
    print(' '.join('nan' if not np.isfinite(v) or abs(v) > 1e9 else repr(float(v)) for v in r))
)PY";

struct Segment {
    const char* name;
    int step;
};

const Segment kSegments[] = {
    {"H-000-MSG2__-MSG2________-IR_108___-000004___-201010111400-__", 50},
    {"H-000-MSG2__-MSG2________-HRV______-000012___-201010111400-__", 50},
    {"H-000-MSG3__-MSG3________-WV_073___-000008___-201311271015-C_", 50},
    {"L-000-MSG2__-GOES11______-10_7_135W-000003___-201002010600-__", 50},
    {"L-000-MSG2__-MTSAT1R_____-10_8_140E-000003___-200912210900-__", 50},
    {"L-000-MTP___-MET7________-00_7_057E-000005___-200912211200-__", 50},
};

struct Point {
    int segment, column, line;
    bool ours;
    double lat, lon;
};

class XritNavigationReal : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_REAL_SEGMENTS();
        folder = xrittest::RealSegmentFolder();
    }
    std::string folder;
};

TEST_F(XritNavigationReal, SegmentsAgreeWithProjGeosAndRoundTrip)
{
    REQUIRE_PYTHON_MODULES("pyproj", "numpy");
    std::vector<Point> points;
    std::ostringstream rows;
    std::vector<CMSGXRITNavigation> navigations(std::size(kSegments));
    for (size_t s = 0; s < std::size(kSegments); ++s) {
        SCOPED_TRACE(kSegments[s].name);
        CMSGXRITFile file;
        ASSERT_TRUE(file.Open(folder + "/" + kSegments[s].name, false)) << file.GetOpenError();
        CMSGXRITNavigation& nav = navigations[s];
        ASSERT_TRUE(nav.Initialise(static_cast<CXRITNavigationSource*>(&file), 0, 0));
        ASSERT_TRUE(nav.IsValid());
        const TXRITNavigationRecord& r = nav.GetRecord();
        const int nc = nav.GetRawWidth(), nl = nav.GetRawHeight();
        ASSERT_EQ(nav.GetImageWidth(), nc);
        ASSERT_EQ(nav.GetImageHeight(), nl);
        // The image runs west to east and north to south: a negative factor turns the stored
        // order round. The record counts the stored columns and lines from 1.
        for (int j = 0; j < nl; j += kSegments[s].step) {
            for (int i = 0; i < nc; i += kSegments[s].step) {
                Point p{int(s), i, j, false, 0, 0};
                p.ours = nav.ImageToLatLon(i, j, &p.lat, &p.lon);
                const int c = (r.CFAC < 0 ? nc - i : i + 1) - nav.m_rawColumnOrigin;
                const int l = (r.LFAC < 0 ? nl - j : j + 1) - nav.m_rawLineOrigin;
                rows << c << ' ' << l << ' ' << r.CFAC << ' ' << r.LFAC << ' ' << r.COFF << ' ' << r.LOFF
                     << ' ' << nav.GetLongitude() << '\n';
                points.push_back(p);
            }
        }
    }
    const std::string input = testutil::MakeTempDir("geos") + "/points.txt";
    testutil::WriteFileText(input, rows.str());
    std::string out;
    ASSERT_EQ(testutil::RunPython(kProjGeos, {input}, &out), 0) << out;
    std::istringstream in(out);
    double largestOwn = 0, largestTrip = 0;
    int onEarth = 0, offEarth = 0, nearLimb = 0;
    for (const Point& p : points) {
        std::string v[2];
        ASSERT_TRUE(in >> v[0] >> v[1]);
        SCOPED_TRACE(std::string(kSegments[p.segment].name) + " pixel " + std::to_string(p.column) + "," +
                     std::to_string(p.line));
        const bool projOwn = v[0] != "nan";
        if (!p.ours || !projOwn) {
            // Within a pixel of the limb the two may differ; farther out both answer none.
            EXPECT_FALSE(p.ours) << "a position where PROJ finds none: " << p.lat << " " << p.lon;
            ++offEarth;
            continue;
        }
        ++onEarth;
        const double ownLat = std::stod(v[0]), ownLon = std::stod(v[1]);
        const double dOwn =
            std::max(std::fabs(ownLat - p.lat), std::fabs(std::remainder(ownLon - p.lon, 360)));
        largestOwn = std::max(largestOwn, dOwn);
        EXPECT_LT(dOwn, 1e-5);
        // Back to the pixel.
        CMSGXRITNavigation& nav = navigations[p.segment];
        double x = 0, y = 0, rc = 0, rl = 0;
        // RawToImage also says whether the position is inside the image, which a rounding
        // error of 1e-12 at the first line decides either way: the position is what counts.
        if (nav.LatLonToRaw(p.lat, p.lon, &rc, &rl)) {
            nav.RawToImage(rc, rl, &x, &y);
        } else {
            // The forward conversion keeps a margin at the limb that the inverse has not.
            double zenith = 0;
            ASSERT_TRUE(nav.GetSatelliteAngles(p.lat, p.lon, &zenith, nullptr));
            EXPECT_GT(zenith, 80);
            ++nearLimb;
            continue;
        }
        const double trip = std::max(std::fabs(x - p.column), std::fabs(y - p.line));
        largestTrip = std::max(largestTrip, trip);
        EXPECT_LT(trip, 0.01);
    }
    EXPECT_GT(onEarth, 3000);
    EXPECT_GT(offEarth, 100) << "the segments reach beyond the limb";
    EXPECT_LT(nearLimb, onEarth / 50);
    std::printf("on earth %d, off %d; largest difference with PROJ %.2e deg; largest round trip %.2e pixel; "
                "%d within the limb margin\n",
                onEarth, offEarth, largestOwn, largestTrip, nearLimb);
}

TEST_F(XritNavigationReal, MissionRulesOfTheRelayedSegments)
{
    CMSGXRITFile met7;
    ASSERT_TRUE(met7.Open(folder + "/L-000-MTP___-MET7________-00_7_057E-000005___-200912211200-__", false));
    CMSGXRITNavigation nav;
    ASSERT_TRUE(nav.Initialise(static_cast<CXRITNavigationSource*>(&met7), 0, 0));
    // After 2005-10-25 12:00 UTC, relayed by its own service (not MSG2/3): the column shift only.
    EXPECT_EQ(nav.m_rawColumnOrigin, 32);
    EXPECT_EQ(nav.m_rawLineOrigin, 0);
    EXPECT_EQ(nav.GetRecord().COFF, 2500);
    EXPECT_FALSE(nav.IsPrologueLoaded()) << "only MSG data sets load a prologue";

    CMSGXRITFile hrv;
    ASSERT_TRUE(hrv.Open(folder + "/H-000-MSG2__-MSG2________-HRV______-000012___-201010111400-__", false));
    CMSGXRITNavigation h;
    ASSERT_TRUE(h.Initialise(static_cast<CXRITNavigationSource*>(&hrv), 0, 0));
    EXPECT_TRUE(h.IsPrologueLoaded()) << "the prologue beside the segment";
    EXPECT_EQ(h.GetImageDescription().hrv.columns, 11136);
    EXPECT_EQ(h.GetImageDescription().visir.columns, 3712);
}

// A synthetic segment source: the records as a test gives them.
class FakeSource : public CXRITNavigationSource {
public:
    TXRITStructureRecord s;
    TXRITNavigationRecord n;
    bool hasNavigation = true;
    bool GetStructureRecord(TXRITStructureRecord* r) override
    {
        *r = s;
        return s.length != 0;
    }
    bool GetNavigationRecord(TXRITNavigationRecord* r, std::string* reason) override
    {
        const std::string why = CXRITNavigation::CheckRecord(s, n);
        if (!why.empty()) {
            if (reason)
                *reason = why;
            return false;
        }
        *r = n;
        return true;
    }
    bool HasNavigationRecord() override { return hasNavigation; }
    int GetNavigationColumns() override { return s.NC; }
    int GetNavigationLines() override { return s.NL; }
};

FakeSource MakeSource(const char* name, int cfac, int lfac, int coff, int loff, int nc = 3712, int nl = 464)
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
    std::memcpy(f.n.projectionName, name, std::strlen(name));
    f.n.CFAC = cfac;
    f.n.LFAC = lfac;
    f.n.COFF = coff;
    f.n.LOFF = loff;
    return f;
}

std::vector<uint8_t> Store(CNavigation& nav)
{
    plat::MemoryStream stream;
    plat::Archive ar(stream, plat::Archive::store);
    nav.Serialize(ar);
    ar.Close();
    return stream.data();
}

TEST(XritNavigation, ProjectionNamesAndReversal)
{
    struct Case {
        const char* name;
        int kind;
        double longitude;
        int hemisphere;
    } cases[] = {{"GEOS(+145.0)", 1, 145.0, 0},   {"geos<-75.5>", 1, -75.5, 0},
                 {"POLAR(S,120.0)", 2, 120.0, 1}, {"POLAR(X,120.0)", 2, 120.0, 0},
                 {"Mercator", 3, 0, 0},           {"LATLON", 0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSource f = MakeSource(c.name, 13642337, 13642337, 1856, 1856);
        CXRITNavigation nav;
        ASSERT_TRUE(nav.Initialise(&f, 0, 0));
        EXPECT_EQ(nav.GetKind(), c.kind);
        EXPECT_DOUBLE_EQ(nav.GetLongitude(), c.longitude);
        EXPECT_EQ(nav.GetHemisphere(), c.hemisphere);
    }
    // A base raw column of 0 (image column 0): the record's column 1 (COFF - 1), or its column NC
    // when the columns run the other way (COFF - NC).
    for (int cfac : {-13642337, 13642337}) {
        FakeSource f = MakeSource("GEOS(0.0)", cfac, 13642337, 1856, 1856);
        CXRITNavigation nav;
        ASSERT_TRUE(nav.Initialise(&f, 0, 0));
        int raw[2];
        ASSERT_TRUE(nav.ImageToRaw(0, 0, raw));
        EXPECT_EQ(raw[0], cfac < 0 ? -1856 : 1855);
    }
}

TEST(XritNavigation, IndexLimitsAndFoldedLatitudes)
{
    FakeSource f = MakeSource("GEOS(0.0)", 13642337, 13642337, 1856, 1856);
    CXRITNavigation nav;
    ASSERT_TRUE(nav.Initialise(&f, 0, 0));
    unsigned index = 0;
    // The record counts columns from 1: column 1 lies at raw column COFF - 1, column NC at COFF - NC.
    EXPECT_FALSE(nav.PixelToIndex(1856, 1800, &index));
    EXPECT_FALSE(nav.PixelToIndex(1856 - 3712 - 1, 1800, &index));
    ASSERT_TRUE(nav.PixelToIndex(1856 - 3712, 1800, &index));
    EXPECT_EQ(index, unsigned(1855 - 1800) * 3712 + 3711);
    ASSERT_TRUE(nav.PixelToIndex(1855, 1800, &index));
    EXPECT_EQ(index, unsigned(1855 - 1800) * 3712);
    int back[2];
    ASSERT_TRUE(nav.IndexToPixel(int(index), back));
    EXPECT_EQ(back[0], 1855);
    EXPECT_EQ(back[1], 1800);
    // Beyond the pole: 95 N, 10 E is 85 N, 170 W (both invisible from 0 degrees here).
    FakeSource g = MakeSource("GEOS(-170.0)", 13642337, 13642337, 1856, 1856);
    CXRITNavigation pacific;
    ASSERT_TRUE(pacific.Initialise(&g, 0, 0));
    double c1, l1, c2, l2;
    ASSERT_TRUE(pacific.LatLonToRaw(75, -170, &c1, &l1));
    ASSERT_TRUE(pacific.LatLonToRaw(105, 10, &c2, &l2));
    EXPECT_DOUBLE_EQ(c1, c2);
    EXPECT_DOUBLE_EQ(l1, l2);
    // The far side of the earth and the space beside it answer no position.
    EXPECT_FALSE(nav.LatLonToRaw(0, 180, &c1, &l1));
    EXPECT_FALSE(nav.LatLonToRaw(0, 81.4, &c1, &l1)) << "within 85 km of the limb";
    EXPECT_TRUE(nav.LatLonToRaw(0, 80, &c1, &l1));
    double lat, lon;
    EXPECT_FALSE(nav.RawToLatLon(-1855, -1855, &lat, &lon)) << "the corner of the full disc is space";
    EXPECT_FALSE(nav.RawToLatLon(-1855, 0, &lat, &lon)) << "beside the equator's limb";
    EXPECT_TRUE(nav.RawToLatLon(0, 0, &lat, &lon));
    EXPECT_NEAR(lat, 0, 1e-9);
    EXPECT_NEAR(lon, 0, 1e-9);
}

TEST(XritNavigation, BadRecordsAreRefusedWithAReason)
{
    struct Case {
        int cfac, lfac, coff, loff, nc;
    } cases[] = {{0, 13642337, 1856, 1856, 3712},
                 {13642337, 0, 1856, 1856, 3712},
                 {13642337, 13642337, 1856, 1856, 0},
                 {13642337, 13642337, 1 << 30, 1856, 3712},
                 {13642337, 13642337, 1856, -(1 << 30), 3712}};
    for (const Case& c : cases) {
        FakeSource f = MakeSource("GEOS(0.0)", c.cfac, c.lfac, c.coff, c.loff, c.nc);
        std::string reason;
        TXRITNavigationRecord r;
        EXPECT_FALSE(f.GetNavigationRecord(&r, &reason));
        EXPECT_FALSE(reason.empty());
        CXRITNavigation nav;
        EXPECT_FALSE(nav.Initialise(&f, 0, 0));
    }
    // Without a navigation record: the pixel arithmetic on the segment's own size, no positions.
    FakeSource f = MakeSource("GEOS(0.0)", 1, 1, 0, 0, 100, 50);
    f.hasNavigation = false;
    CXRITNavigation nav;
    ASSERT_TRUE(nav.Initialise(&f, 0, 0));
    EXPECT_FALSE(nav.IsValid());
    EXPECT_EQ(nav.GetRecord().COFF, 100);
    EXPECT_EQ(nav.GetRecord().LOFF, 50);
    double lat, lon;
    EXPECT_FALSE(nav.ImageToLatLon(3, 3, &lat, &lon));
}

TEST(XritNavigation, StoredFormsRoundTripByteForByte)
{
    RegisterXRITMissionNavigations();
    FakeSource f = MakeSource("GEOS(+057.0)", -13642337, -13642337, 1856, 464);
    std::vector<std::unique_ptr<CNavigation>> navs;
    for (int type : {navXRIT, navMSGXRIT, navJMAXRIT, navCOMSXRIT, navElectroXRIT}) {
        auto nav = CreateNavigation(type);
        ASSERT_NE(nav, nullptr) << type;
        ASSERT_TRUE(nav->Initialise(static_cast<CXRITNavigationSource*>(&f), 0, 0));
        nav->m_rawColumnOrigin = 21;
        navs.push_back(std::move(nav));
    }
    XRITImageSegmentIdentification seg{128, 7, 3, 10, 551};
    static_cast<CJMAXRITNavigation*>(navs[2].get())->SetSegmentRecord(seg);
    for (auto& nav : navs) {
        SCOPED_TRACE(nav->GetType());
        const std::vector<uint8_t> bytes = Store(*nav);
        plat::MemoryStream in(bytes);
        plat::Archive ar(in, plat::Archive::load);
        auto back = LoadNavigation(ar);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->GetType(), nav->GetType());
        EXPECT_EQ(Store(*back), bytes);
        double a, b, c, d;
        ASSERT_TRUE(nav->ImageToLatLon(100, 100, &a, &b));
        ASSERT_TRUE(back->ImageToLatLon(100, 100, &c, &d));
        EXPECT_EQ(a, c);
        EXPECT_EQ(b, d);
    }
    // The JMA line rule: first line 551 moves the raw line by 550.
    int base[2], jma[2];
    ASSERT_TRUE(navs[0]->ImageToRaw(5, 5, base));
    ASSERT_TRUE(navs[2]->ImageToRaw(5, 5, jma));
    EXPECT_EQ(jma[1], base[1] - 550);
    double x, y;
    ASSERT_TRUE(navs[2]->RawToImage(jma[0], jma[1], &x, &y));
    EXPECT_DOUBLE_EQ(y, 5);
}

TEST(XritNavigation, DamagedStoredFormsAreRefused)
{
    FakeSource f = MakeSource("GEOS(0.0)", 13642337, 13642337, 1856, 1856);
    CXRITNavigation nav;
    ASSERT_TRUE(nav.Initialise(&f, 0, 0));
    const std::vector<uint8_t> good = Store(nav);
    auto load = [](const std::vector<uint8_t>& bytes) {
        plat::MemoryStream in(bytes);
        plat::Archive ar(in, plat::Archive::load);
        return LoadNavigation(ar);
    };
    ASSERT_NE(load(good), nullptr);
    // Offsets after the base record (56 bytes), the version and the two record headers.
    struct Patch {
        size_t at;
        std::vector<uint8_t> bytes;
        const char* what;
    } patches[] = {{73, {0, 0, 0, 0}, "CFAC 0"},
                   {77, {0, 0, 0, 0}, "LFAC 0"},
                   {81, {0, 0, 0, 0x40}, "huge COFF"},
                   {93, {0, 0, 0, 0, 0, 0, 0xF8, 0x7F}, "longitude NaN"},
                   {121, {0, 0, 0, 0, 0, 0, 0, 0}, "satellite at the centre"},
                   {64, {0, 0}, "no columns"}};
    for (const Patch& p : patches) {
        std::vector<uint8_t> bad = good;
        std::copy(p.bytes.begin(), p.bytes.end(), bad.begin() + long(p.at));
        EXPECT_EQ(load(bad), nullptr) << p.what;
    }
    std::vector<uint8_t> shortForm(good.begin(), good.end() - 5);
    EXPECT_EQ(load(shortForm), nullptr);
}

TEST(XritNavigation, COMSTurnsTheLineFactorRound)
{
    for (int lfac : {-8170135, 8170135}) {
        FakeSource f = MakeSource("GEOS(128.2)", 8170135, lfac, 1375, 1375, 2750, 2750);
        CCOMSXRITNavigation nav;
        ASSERT_TRUE(nav.Initialise(static_cast<CXRITNavigationSource*>(&f), 0, 0));
        EXPECT_EQ(nav.GetRecord().LFAC, -lfac);
    }
}

TEST(XritNavigation, MeteosatRecordsChangeWithTheirNames)
{
    const std::string folder = testutil::MakeTempDir("meteosat");
    struct Case {
        const char* name;
        int coff, loff, cfac, origin[2];
    } cases[] = {
        // Before the change: the offsets turned round, the factors scaled, the WV_073 corrections.
        {"L-000-MTP___-MET7________-WV_073___-000005___-200510250830-__",
         2500 - 2000 + 8,
         2500 - 500 + 1 - 1,
         -280 * 65536,
         {21, -3}},
        {"L-000-MTP___-MET7________-IR_115___-000005___-200510250830-__",
         2500 - 2000,
         2500 - 500 + 1,
         -280 * 65536,
         {0, 0}},
        // From 09:00 on (the instant the channel names changed too): the column shift only.
        {"L-000-MTP___-MET7________-11_5_057E-000005___-200510251000-__", 2000, 500, -280, {32, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMSGXRITFile file;
        ASSERT_TRUE(file.Open(fixtures::XritSegment()
                                  .ImageStructure(8, 5000, 500)
                                  .Navigation("GEOS(057.0)", -280, -280, 2000, 500)
                                  .Annotation(c.name)
                                  .MsgSegmentId(0, 0, 5, 1, 10, 0)
                                  .WriteTo(folder, c.name),
                              false));
        CMSGXRITNavigation nav;
        ASSERT_TRUE(nav.Initialise(static_cast<CXRITNavigationSource*>(&file), 0, 0));
        EXPECT_EQ(nav.GetRecord().COFF, c.coff);
        EXPECT_EQ(nav.GetRecord().LOFF, c.loff);
        EXPECT_EQ(nav.GetRecord().CFAC, c.cfac);
        EXPECT_EQ(nav.m_rawColumnOrigin, c.origin[0]);
        EXPECT_EQ(nav.m_rawLineOrigin, c.origin[1]);
    }
}

TEST(XritNavigation, SegmentsWithUnusableRecordsSayWhy)
{
    const std::string folder = testutil::MakeTempDir("badnav");
    for (auto [cfac, nc] : {std::pair{0, 3712}, {13642337, 0}}) {
        CMSGXRITFile file;
        ASSERT_TRUE(file.Open(fixtures::XritSegment()
                                  .ImageStructure(10, uint16_t(nc), 464)
                                  .Navigation("GEOS(+000.0)", cfac, 13642337, 1856, 464)
                                  .Annotation("H-000-MSG2__-MSG2________-IR_108___-000004___-201010111400-__")
                                  .WriteTo(folder, "seg" + std::to_string(nc)),
                              false));
        XRITImageNavigation record;
        std::string reason;
        EXPECT_FALSE(file.GetUsableNavigation(&record, &reason));
        EXPECT_FALSE(reason.empty());
        CMSGXRITNavigation nav;
        EXPECT_FALSE(nav.Initialise(static_cast<CXRITNavigationSource*>(&file), 0, 0));
    }
}

TEST(XritNavigation, MissionSegmentsPlaceTheirLines)
{
    const std::string folder = testutil::MakeTempDir("missionnav");
    // Electro-L segment 3 of 6: LOFF 1856, 464 lines, a channel of 2784 lines.
    CElectroXRITFile electro;
    ASSERT_TRUE(electro.Open(fixtures::XritSegment()
                                 .ImageStructure(10, 2784, 464)
                                 .Navigation("GEOS(076.0)", -9102222, -9102222, 1392, 1856)
                                 .Annotation("H-000-GOMS2_-GOMS2_______-10_7_____-000003___-201501011200-__")
                                 .MsgSegmentId(2, 1, 3, 1, 6, 0)
                                 .WriteTo(folder, "electro"),
                             false));
    CElectroXRITNavigation e;
    ASSERT_TRUE(e.Initialise(static_cast<CXRITNavigationSource*>(&electro), 0, 0));
    EXPECT_EQ(e.GetLineOffset(), 1392);
    CXRITNavigation plain;
    ASSERT_TRUE(plain.Initialise(static_cast<CXRITNavigationSource*>(&electro), 0, 0));
    int a[2], b[2];
    ASSERT_TRUE(plain.ImageToRaw(10, 10, a));
    ASSERT_TRUE(e.ImageToRaw(10, 10, b));
    EXPECT_EQ(b[1], a[1] - 1392);
    // JMA and COMS: first line 551 moves the raw lines by 550; without the record they stay.
    for (bool withRecord : {true, false}) {
        fixtures::XritSegment segment;
        segment.ImageStructure(8, 2750, 275).Navigation("GEOS(140.7)", 10233128, 10233128, 1375, 1375);
        if (withRecord)
            segment.ImageSegmentId(3, 10, 551);
        CJMAXRITFile jma(41);
        ASSERT_TRUE(
            jma.Open(segment.Annotation("IMG_DK01IR1_201905310000_003").WriteTo(folder, "jma"), false));
        CJMAXRITNavigation j;
        ASSERT_TRUE(j.Initialise(static_cast<CXRITNavigationSource*>(&jma), 0, 0));
        ASSERT_TRUE(plain.Initialise(static_cast<CXRITNavigationSource*>(&jma), 0, 0));
        ASSERT_TRUE(plain.ImageToRaw(7, 9, a));
        ASSERT_TRUE(j.ImageToRaw(7, 9, b));
        EXPECT_EQ(b[1], a[1] - (withRecord ? 550 : 0));
        double x, y;
        ASSERT_TRUE(j.RawToImage(b[0], b[1], &x, &y));
        EXPECT_DOUBLE_EQ(y, 9);
        CCOMSXRITFile coms;
        ASSERT_TRUE(coms.Open(segment.WriteTo(folder, "IMG_FD_001_IR105_20190531_000000_01.lrit"), false));
        CCOMSXRITNavigation c;
        ASSERT_TRUE(c.Initialise(static_cast<CXRITNavigationSource*>(&coms), 0, 0));
        EXPECT_EQ(c.GetRecord().LFAC, -10233128);
        EXPECT_EQ(c.GetSegmentRecord().firstLine, withRecord ? 551 : 0);
    }
}

} // namespace

namespace {

// PROJ's polar stereographic (+R=0.5: the distance from the pole is tan(45 - |lat|/2), as in the
// navigation) and Mercator (+R=1) for the rows "F kind hemisphere lon0 lat lon" (the projected
// x y, "nan nan" where PROJ has none) and "I kind hemisphere lon0 x y" (lat lon).
const char kProjPolarMercator[] = R"PY(
import sys, math, pyproj
def crs(kind, hemi, lon0):
    if kind == 2:
        return '+proj=stere +lat_0=%d +lat_ts=%d +lon_0=%r +R=0.5 +no_defs' % ((-90, -90, lon0) if hemi else (90, 90, lon0))
    return '+proj=merc +lon_0=0 +R=1 +no_defs'
cache = {}
def tr(kind, hemi, lon0, inverse):
    key = (kind, hemi, lon0, inverse)
    if key not in cache:
        a, b = pyproj.CRS.from_proj4('+proj=longlat +R=1 +no_defs'), pyproj.CRS.from_proj4(crs(kind, hemi, lon0))
        cache[key] = pyproj.Transformer.from_crs(b, a, always_xy=True) if inverse else pyproj.Transformer.from_crs(a, b, always_xy=True)
    return cache[key]
for line in open(sys.argv[1]):
    f = line.split()
    kind, hemi, lon0, p, q = int(f[1]), int(f[2]), float(f[3]), float(f[4]), float(f[5])
    if f[0] == 'F':
        x, y = tr(kind, hemi, lon0, False).transform(q, p, errcheck=False)
        print(' '.join('nan' if not math.isfinite(v) or abs(v) > 1e12 else repr(v) for v in (x, y)))
    else:
        lon, lat = tr(kind, hemi, lon0, True).transform(p, q)
        print(repr(lat), repr(lon))
)PY";

} // namespace

TEST(XritNavigation, PolarAndMercatorAgreeWithProj)
{
    REQUIRE_PYTHON_MODULES("pyproj");
    struct Map {
        const char* name;
        int kind, hemisphere;
        double lon0;
        int cfac, lfac;
    } maps[] = {{"POLAR(N,-45.0)", 2, 0, -45.0, 40000000, 40000000},
                {"POLAR(S,120.0)", 2, 1, 120.0, 40000000, 40000000},
                {"MERCATOR", 3, 0, 0.0, 50000000, 30000000}};
    const double points[][2] = {{89.5, 10},    {60, -45},  {60, 135},  {45, 44.9}, {30, -120}, {10, 179.9},
                                {-10, -179.9}, {-30, 100}, {-60, -60}, {-80, 0},   {0, 0},     {75, -90}};
    std::ostringstream rows;
    rows.precision(17);
    struct Expect {
        int map;
        bool forward;
        double u, v;
    };
    std::vector<Expect> expects;
    std::vector<CXRITNavigation> navs(std::size(maps));
    for (size_t m = 0; m < std::size(maps); ++m) {
        const Map& map = maps[m];
        FakeSource f = MakeSource(map.name, map.cfac, map.lfac, 700, 700, 1400, 1400);
        ASSERT_TRUE(navs[m].Initialise(&f, 0, 0));
        ASSERT_EQ(navs[m].GetKind(), map.kind);
        const double s = map.hemisphere == 1 ? -1 : 1;
        // The polar formula turns the longitude by a half turn in both hemispheres: its columns
        // run against PROJ's x, its lines along PROJ's y in the north and against it in the
        // south. Mercator's columns run along x and its lines against y.
        const double ySign = map.kind == 3 || map.hemisphere == 1 ? -1 : 1;
        const double k = map.kind == 3 ? M_PI : 1;
        for (const auto& p : points) {
            // The hemisphere's own side of the equator (and Mercator everywhere).
            if (map.kind == 2 && s * p[0] < 0)
                continue;
            double c = 0, l = 0;
            ASSERT_TRUE(navs[m].LatLonToRaw(p[0], p[1], &c, &l)) << map.name << " " << p[0] << " " << p[1];
            rows << "F " << map.kind << ' ' << map.hemisphere << ' ' << map.lon0 << ' ' << p[0] << ' ' << p[1]
                 << '\n';
            expects.push_back({int(m), true, c, l});
        }
        // Whole raw pixels back to positions, on both sides of both axes.
        for (int a : {-650, -300, -1, 0, 1, 250, 690})
            for (int b : {-600, -20, 0, 3, 480}) {
                double lat = 0, lon = 0;
                ASSERT_TRUE(navs[m].RawToLatLon(a, b, &lat, &lon)) << map.name << " " << a << " " << b;
                const double x = (map.kind == 3 ? a : -a) / (map.cfac / 65536.0) * k,
                             y = ySign * b / (map.lfac / 65536.0) * k;
                rows << "I " << map.kind << ' ' << map.hemisphere << ' ' << map.lon0 << ' ' << x << ' ' << y
                     << '\n';
                expects.push_back({int(m), false, lat, lon});
                // And back to the same pixel.
                double c = 0, l = 0;
                ASSERT_TRUE(navs[m].LatLonToRaw(lat, lon, &c, &l));
                EXPECT_NEAR(c, a, 1e-6) << map.name << " " << a << " " << b;
                EXPECT_NEAR(l, b, 1e-6) << map.name << " " << a << " " << b;
            }
    }
    const std::string input = testutil::MakeTempDir("polar") + "/points.txt";
    testutil::WriteFileText(input, rows.str());
    std::string out;
    ASSERT_EQ(testutil::RunPython(kProjPolarMercator, {input}, &out), 0) << out;
    std::istringstream in(out);
    double largest = 0;
    for (const Expect& e : expects) {
        const Map& map = maps[e.map];
        std::string t[2];
        ASSERT_TRUE(in >> t[0] >> t[1]);
        ASSERT_NE(t[0], "nan");
        const double p = std::stod(t[0]), q = std::stod(t[1]);
        if (e.forward) {
            // Columns grow against PROJ's x in the polar maps and along it in Mercator, lines along
            // or against its y (above), both in
            // 2^-16 units of the factors; Mercator in radians over pi.
            const double k = map.kind == 3 ? 1 / M_PI : 1;
            const double ySign = map.kind == 3 || map.hemisphere == 1 ? -1 : 1;
            const double column = (map.kind == 3 ? p : -p) * k * map.cfac / 65536.0,
                         line = ySign * q * k * map.lfac / 65536.0;
            EXPECT_NEAR(e.u, column, 1e-6) << map.name;
            EXPECT_NEAR(e.v, line, 1e-6) << map.name;
            largest = std::max({largest, std::fabs(e.u - column), std::fabs(e.v - line)});
        } else {
            EXPECT_NEAR(e.u, p, 1e-9) << map.name;
            if (std::fabs(p) < 89.999) {
                EXPECT_NEAR(std::remainder(e.v - q, 360), 0, 1e-9) << map.name << " at " << p << " " << q;
            }
        }
    }
    std::printf("largest forward difference %.2e pixel\n", largest);

    // Off the map: the poles of Mercator and the far pole of a polar projection.
    double c = 0, l = 0;
    EXPECT_FALSE(navs[2].LatLonToRaw(90, 10, &c, &l));
    EXPECT_FALSE(navs[2].LatLonToRaw(-90, 10, &c, &l));
    EXPECT_FALSE(navs[0].LatLonToRaw(-90, 0, &c, &l));
    EXPECT_FALSE(navs[1].LatLonToRaw(90, 0, &c, &l));
    EXPECT_TRUE(navs[0].LatLonToRaw(-89, 0, &c, &l)) << "the far hemisphere still has its place";
}

// The export inverts many places at once, sharing the terms of a latitude between neighbours that
// share it: every answer must be the one place-by-place call's, to the bit, on and off the disc,
// where the latitude changes and returns, and for the places asked to be left alone.
TEST(XritNavigation, ManyPlacesAtOnceAnswerAsOneAtATime)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const char* name : {"GEOS(+000.0)", "GEOS(-135.0)", "POLAR(N,-45.0)", "MERCATOR"}) {
        SCOPED_TRACE(name);
        FakeSource f = MakeSource(name, 13642337, -13642337, 1856, 1856);
        CXRITNavigation nav;
        ASSERT_TRUE(nav.Initialise(&f, 0, 0));
        // Runs of one latitude, a latitude that comes back after another, places beyond the limb
        // and the pole, no place at all, and one whose latitude folds over the pole.
        const std::vector<std::pair<double, double>> places = {
            {-6.5, -70}, {-6.5, -10},  {-6.5, 0},   {-6.5, 45},  {-6.5, 100}, {12.25, 5},  {-6.5, 6},
            {12.25, 7},  {12.25, 170}, {nan, 3},    {40, nan},   {95, 10},    {-89.9, 0},  {0, 81.4},
            {0, 80},     {-13, -13},   {-13, -13},  {65, -150},  {65, -149},  {-6.5, -0.1}, {-6.5, -135},
            {-6.5, -140}, {12.25, -130}, {-6.5, -120}};
        const int n = int(places.size());
        std::vector<double> lat, lon, columns(size_t(n), -7.0), lines(size_t(n), -7.0);
        std::unique_ptr<bool[]> ok(new bool[size_t(n)]);
        for (int i = 0; i < n; ++i) {
            lat.push_back(places[size_t(i)].first);
            lon.push_back(places[size_t(i)].second);
            ok[i] = i != 3; // left alone: neither asked nor answered
        }
        nav.LatLonToRawMany(n, lat.data(), lon.data(), columns.data(), lines.data(), ok.get());
        int answered = 0;
        for (int i = 0; i < n; ++i) {
            SCOPED_TRACE(i);
            double c = -7.0, l = -7.0;
            const bool one = i != 3 && nav.LatLonToRaw(lat[size_t(i)], lon[size_t(i)], &c, &l);
            EXPECT_EQ(ok[i], one);
            if (one) {
                ++answered;
                // Bit for bit: the file's cells hold the pixels these round to.
                EXPECT_EQ(std::memcmp(&columns[size_t(i)], &c, sizeof c), 0) << columns[size_t(i)] << " " << c;
                EXPECT_EQ(std::memcmp(&lines[size_t(i)], &l, sizeof l), 0) << lines[size_t(i)] << " " << l;
            }
        }
        EXPECT_GE(answered, 8);
    }
}

}  // namespace xrit_navigation_test
}  // namespace
