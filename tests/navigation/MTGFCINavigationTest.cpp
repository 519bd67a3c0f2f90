// The FCI navigation: the grid constants of the level-1c full discs against
// PROJ's geostationary projection, the round trip, the limb, the image mapping
// and the stored record.
#include "navigation/MTGFCINavigation.h"

#include "common/TestUtil.h"
#include "platform/base/Archive.h"
#include "platform/base/Stream.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>

namespace {

constexpr double kDeg = 57.29577951308232;

// A full disc of n columns and lines whose centre looks at the sub-satellite point.
CMTGFCINavigation::Parameters FullDisc(int n, double step, double lon0)
{
    CMTGFCINavigation::Parameters p;
    p.a = 6378.137;
    p.b = 6378.137 * (1 - 1 / 298.257223563);
    p.lon0 = lon0;
    p.H = 35786.4;
    p.dx = p.dy = step;
    p.x0 = (n - 1) / 2.0 * step;
    p.y0 = -(n - 1) / 2.0 * step;
    p.firstColumn = p.firstLine = 1;
    p.lastColumn = p.lastLine = n;
    return p;
}

// One Python call for both grids: PROJ's geos projection with the y sweep
// axis, set up from the navigation's constants, at every 100th column and
// line. Arguments per grid: n, a, b, H (km), lon0, dx, x0, dy, y0.
const char* const kProj = R"PY(
import sys, numpy as np
from pyproj import Transformer
args = sys.argv[1:]
for g in range(0, len(args), 9):
    n, a, b, H, lon0, dx, x0, dy, y0 = [float(v) for v in args[g:g + 9]]
    t = Transformer.from_proj("+proj=geos +sweep=y +a=%r +b=%r +h=%r +lon_0=%r +units=m" % (a * 1e3, b * 1e3, H * 1e3, lon0),
                              "+proj=longlat +a=%r +b=%r" % (a * 1e3, b * 1e3), always_xy=True)
    steps = np.arange(1, int(n) + 1, 100)
    c, l = np.meshgrid(steps, steps)
    c = c.ravel(); l = l.ravel()
    # PROJ's x grows eastwards with the scan angle, the navigation's x westwards.
    x = -(x0 - (c - 1) * dx) * H * 1e3
    y = ((l - 1) * dy + y0) * H * 1e3
    lon, lat = t.transform(x, y, errcheck=False)
    off = ~(np.isfinite(lat) & np.isfinite(lon))
    lat[off] = 999
    lon[off] = 999
    for i in range(len(c)):
        print("%d %d %d %.12f %.12f" % (g // 9, c[i], l[i], lat[i], lon[i]))
)PY";

TEST(MTGFCINavigation, FullDiscsAgreeWithProjAndRoundTrip)
{
    REQUIRE_PYTHON_MODULES("numpy", "pyproj");
    const CMTGFCINavigation::Parameters grids[] = {
        FullDisc(11136, 2.79435763015803e-05, 0.0),  // 1 km
        FullDisc(5568, 5.58871526031607e-05, 170.0), // 2 km, across the date line
    };
    std::vector<std::string> args;
    for (const auto& p : grids)
        for (double v : {double(p.lastColumn), p.a, p.b, p.H, p.lon0, p.dx, p.x0, p.dy, p.y0}) {
            char text[40];
            std::snprintf(text, sizeof text, "%.17g", v);
            args.push_back(text);
        }
    std::string out, err;
    const int status = testutil::RunPython(kProj, args, &out, &err);
    ASSERT_EQ(status, 0) << err;
    CMTGFCINavigation navs[2];
    for (int g = 0; g < 2; ++g)
        navs[g].SetParameters(grids[g]);
    std::istringstream in(out);
    int grid, column, line, onEarth = 0, offEarth = 0;
    double lat, lon;
    while (in >> grid >> column >> line >> lat >> lon) {
        SCOPED_TRACE(testing::Message() << "grid " << grid << " column " << column << " line " << line);
        CMTGFCINavigation& nav = navs[grid];
        double la = 0, lo = 0;
        const bool ours = nav.RawToLatLon(column, line, &la, &lo);
        if (std::fabs(lat) > 90) {
            EXPECT_FALSE(ours) << la << " " << lo;
            ++offEarth;
            continue;
        }
        ++onEarth;
        ASSERT_TRUE(ours);
        EXPECT_NEAR(la, lat, 1e-7);
        double dlon = lo - lon;
        dlon -= 360 * std::round(dlon / 360);
        EXPECT_NEAR(dlon, 0, 1e-7);
        // Away from the limb every position comes back to its pixel.
        const double gamma = std::acos(std::cos(la / kDeg) * std::cos((lo - grids[grid].lon0) / kDeg)) * kDeg;
        double c = 0, l = 0;
        const bool back = nav.LatLonToRaw(la, lo, &c, &l);
        if (gamma < 75) {
            ASSERT_TRUE(back);
            EXPECT_NEAR(c, column, 1e-6);
            EXPECT_NEAR(l, line, 1e-6);
        } else if (back) {
            EXPECT_NEAR(c, column, 1e-5);
            EXPECT_NEAR(l, line, 1e-5);
        }
    }
    EXPECT_GT(onEarth, 10000);
    EXPECT_GT(offEarth, 1000);
}

TEST(MTGFCINavigation, EdgeCases)
{
    CMTGFCINavigation nav;
    EXPECT_EQ(nav.GetType(), 12);
    EXPECT_FALSE(nav.IsValid());
    EXPECT_EQ(nav.GetProjectionDescription(), "Normalised geostationary projection");
    int pixel[2];
    CMTGFCINavigation::Parameters empty;
    empty.firstColumn = 5;
    empty.lastColumn = 2;
    nav.SetParameters(empty);
    EXPECT_FALSE(nav.IndexToPixel(5, pixel)); // no columns to count through

    CMTGFCINavigation::Parameters p = FullDisc(5568, 5.58871526031607e-05, 0.0);
    p.a = 6378.137;
    p.b = 6356.7523;
    p.H = 35786;
    // Raw column and line 1 look at the sub-satellite point.
    p.x0 = 0;
    p.y0 = 0;
    p.firstColumn = p.firstLine = -2782;
    p.lastColumn = p.lastLine = 2785;
    nav.SetParameters(p);
    EXPECT_TRUE(nav.IsValid());
    double lat = 1, lon = 1, c = 0, l = 0;
    ASSERT_TRUE(nav.RawToLatLon(1, 1, &lat, &lon));
    EXPECT_NEAR(lat, 0, 1e-12);
    EXPECT_NEAR(lon, 0, 1e-12);
    ASSERT_TRUE(nav.LatLonToRaw(0, 0, &c, &l));
    EXPECT_NEAR(c, 1, 1e-9);
    EXPECT_NEAR(l, 1, 1e-9);
    // Past the disc, and beyond the limb.
    EXPECT_FALSE(nav.RawToLatLon(-2782, 1, &lat, &lon));
    EXPECT_FALSE(nav.LatLonToRaw(0, 90, &c, &l));
    // Latitude 100 is latitude 80 on the other side.
    double c2 = 0, l2 = 0;
    ASSERT_EQ(nav.LatLonToRaw(100, 10, &c, &l), nav.LatLonToRaw(80, -170, &c2, &l2));
    // A sub-area's raw column offset comes back through the round trip.
    nav.m_rawColumnOrigin = 100;
    nav.m_rawLineOrigin = -20;
    ASSERT_TRUE(nav.RawToLatLon(500, 300, &lat, &lon));
    ASSERT_TRUE(nav.LatLonToRaw(lat, lon, &c, &l));
    EXPECT_NEAR(c, 500, 1e-6);
    EXPECT_NEAR(l, 300, 1e-6);
    nav.m_rawColumnOrigin = nav.m_rawLineOrigin = 0;

    // Image line 0 is the last raw line.
    EXPECT_TRUE(nav.IsLineReversed());
    ASSERT_TRUE(nav.ImageToRaw(0, 0, pixel));
    EXPECT_EQ(pixel[0], -2782);
    EXPECT_EQ(pixel[1], 2785);
    ASSERT_TRUE(nav.RawToImagePixel(-2782, 2785, pixel));
    EXPECT_EQ(pixel[0], 0);
    EXPECT_EQ(pixel[1], 0);
    int first = 0, last = 0;
    nav.GetRawLineRange(&first, &last);
    EXPECT_EQ(first, 2785);
    EXPECT_EQ(last, -2782);
    unsigned index = 0;
    ASSERT_TRUE(nav.PixelToIndex(-2781, -2781, &index));
    EXPECT_EQ(index, 5568u + 1u);
    ASSERT_TRUE(nav.IndexToPixel(int(index), pixel));
    EXPECT_EQ(pixel[0], -2781);
    EXPECT_EQ(pixel[1], -2781);
    EXPECT_FALSE(nav.PixelToIndex(2786, 0, &index));

    // A 1 km grid: twice the columns of the same angle.
    CMTGFCINavigation fine;
    CMTGFCINavigation::Parameters q = p;
    q.dx = q.dy = p.dx / 2;
    fine.SetParameters(q);
    double rx = 0, ry = 0;
    ASSERT_TRUE(nav.GetScaleRatio(&fine, &rx, &ry));
    EXPECT_DOUBLE_EQ(rx, 0.5);
    ASSERT_TRUE(nav.ConvertRawPixel(10, 20, &fine, pixel));
    EXPECT_EQ(pixel[0], 20);
    EXPECT_EQ(pixel[1], 40);
}

TEST(MTGFCINavigation, ViewingAnglesFromTheNavigationsOwnDistance)
{
    CMTGFCINavigation nav;
    CMTGFCINavigation::Parameters p = FullDisc(5568, 5.58871526031607e-05, 9.5);
    nav.SetParameters(p);
    double zenith = -1, azimuth = -1;
    ASSERT_TRUE(nav.GetSatelliteAngles(0, 9.5, &zenith, &azimuth));
    EXPECT_NEAR(zenith, 0, 1e-9);
    // The zenith angle of a point seen from the satellite at its own distance, by vectors
    // on the sphere of the equatorial radius.
    const double h = p.a + p.H;
    for (const auto& [la, lo] : {std::pair{40.0, 20.0}, {-60.0, -30.0}, {10.0, 70.0}}) {
        SCOPED_TRACE(la);
        const double phi = la / kDeg, dl = (lo - p.lon0) / kDeg;
        const double P[3] = {p.a * std::cos(phi) * std::cos(dl), p.a * std::cos(phi) * std::sin(dl),
                             p.a * std::sin(phi)};
        const double S[3] = {h - P[0], -P[1], -P[2]};
        const double rho = std::sqrt(S[0] * S[0] + S[1] * S[1] + S[2] * S[2]);
        const double cosz = (S[0] * P[0] + S[1] * P[1] + S[2] * P[2]) / (rho * p.a);
        ASSERT_TRUE(nav.GetSatelliteAngles(la, lo, &zenith, &azimuth));
        EXPECT_NEAR(zenith, std::acos(cosz) * kDeg, 1e-9);
    }
}

TEST(MTGFCINavigation, StoredRecordsComeBackThroughTheFactory)
{
    CMTGFCINavigation nav;
    nav.SetParameters(FullDisc(11136, 2.79435763015803e-05, -3.4));
    nav.m_rawColumnOrigin = 7;
    plat::MemoryStream stream;
    {
        plat::Archive ar(stream, plat::Archive::store);
        nav.Serialize(ar);
        ar.Close();
    }
    stream.Seek(0, plat::Stream::begin);
    plat::Archive in(stream, plat::Archive::load);
    std::unique_ptr<CNavigation> loaded = LoadNavigation(in);
    ASSERT_NE(loaded, nullptr);
    auto* fci = dynamic_cast<CMTGFCINavigation*>(loaded.get());
    ASSERT_NE(fci, nullptr);
    const auto& a = nav.GetParameters();
    const auto& b = fci->GetParameters();
    EXPECT_EQ(std::memcmp(&a.a, &b.a, 9 * sizeof(double)), 0);
    EXPECT_EQ(b.lastColumn, 11136);
    EXPECT_EQ(fci->m_rawColumnOrigin, 7);
    // A copy through the factory's assignment keeps every constant.
    std::unique_ptr<CNavigation> copy = CreateNavigationOfSameType(fci);
    copy->Assign(*fci);
    double lat1, lon1, lat2, lon2;
    ASSERT_TRUE(fci->RawToLatLon(3000, 4000, &lat1, &lon1));
    ASSERT_TRUE(copy->RawToLatLon(3000, 4000, &lat2, &lon2));
    EXPECT_EQ(lat1, lat2);
    EXPECT_EQ(lon1, lon2);
}

// The record as Python's struct module writes it from the field list (the fuzz seed).
TEST(MTGFCINavigation, RecordWrittenByStructLoads)
{
    const std::vector<uint8_t> bytes = testutil::ReadFileBytes(
        testutil::SourceDir() + "/tests/fuzz/seeds/fci_navigation/full-disc-1km-offset");
    ASSERT_FALSE(bytes.empty());
    plat::MemoryStream stream(bytes);
    plat::Archive in(stream, plat::Archive::load);
    std::unique_ptr<CNavigation> loaded = LoadNavigation(in);
    auto* fci = dynamic_cast<CMTGFCINavigation*>(loaded.get());
    ASSERT_NE(fci, nullptr);
    EXPECT_EQ(fci->GetParameters().lon0, 9.5);
    EXPECT_EQ(fci->GetParameters().lastLine, 11136);
    EXPECT_EQ(fci->m_rawColumnOrigin, 100);
    EXPECT_EQ(fci->m_rawLineOrigin, -20);
    EXPECT_TRUE(fci->IsValid());
    uint8_t rest = 0;
    EXPECT_EQ(in.Read(&rest, 1), 0u);
    // A range no grid could have is refused as damage.
    CMTGFCINavigation::Parameters huge = fci->GetParameters();
    huge.lastColumn = 1 << 30;
    fci->SetParameters(huge);
    plat::MemoryStream bad;
    {
        plat::Archive ar(bad, plat::Archive::store);
        fci->Serialize(ar);
        ar.Close();
    }
    bad.Seek(0, plat::Stream::begin);
    plat::Archive badIn(bad, plat::Archive::load);
    EXPECT_EQ(LoadNavigation(badIn), nullptr);
}

} // namespace
