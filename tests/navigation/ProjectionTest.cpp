// Map projections: the framework's rules and the nineteen projections against PROJ.
#include "navigation/Projection.h"

#include "common/TestUtil.h"
#include "navigation/CartographicNavigation.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>

// Apart from the names of the other test files compiled with this one as a unit.
namespace {
namespace projection_test {

namespace {

constexpr double kDeg = M_PI / 180.0;

struct ProjSetup {
    long code;
    long spheroid;
    double lat1, lat2, lon0, lat0; // degrees
    double fe, fn;                 // metres
};

long Initialise(const ProjSetup& s, CProjectionState* state)
{
    double p[15] = {};
    p[2] = CCartographicNavigation::DegreesToPackedDMS(s.lat1);
    p[3] = CCartographicNavigation::DegreesToPackedDMS(s.lat2);
    p[4] = CCartographicNavigation::DegreesToPackedDMS(s.lon0);
    p[5] = CCartographicNavigation::DegreesToPackedDMS(s.lat0);
    p[6] = s.fe;
    p[7] = s.fn;
    ClearProjectionState(state);
    long status = 0;
    ProjectionForwardInit(s.code, 0, p, s.spheroid, &status, state);
    if (status != 0)
        return status;
    ProjectionInverseInit(s.code, 0, p, s.spheroid, &status, state);
    return status;
}

// Angular distance in degrees between two points.
double Distance(double lon1, double lat1, double lon2, double lat2)
{
    const double c = std::sin(lat1 * kDeg) * std::sin(lat2 * kDeg) +
                     std::cos(lat1 * kDeg) * std::cos(lat2 * kDeg) * std::cos((lon1 - lon2) * kDeg);
    return std::acos(std::max(-1.0, std::min(1.0, c))) / kDeg;
}

struct Comparison {
    const char* name;
    ProjSetup setup;
    std::string proj; // PROJ definition on the same earth
    std::function<bool(double lon, double lat)> inDomain;
    double tolerance = 0.01; // metres
};

const char* kWgs84 = " +a=6378137 +b=6356752.314245";
const char* kClarke = " +a=6378206.4 +b=6356583.8";
const char* kSphere = " +R=6370997";

// Robinson's pole line lies 1.3523 radii from the equator, this map's half pi: PROJ's Robinson on a
// sphere larger by half pi / 1.3523, the sphere the ENVI exporter declares.
std::string RobinsonSphere()
{
    char text[64];
    std::snprintf(text, sizeof text, " +R=%.17g", 6370997.0 * M_PI / 2 / 1.3523);
    return text;
}

std::vector<Comparison> Comparisons()
{
    auto any = [](double, double) { return true; };
    auto within = [](double lon0, double lat0, double limit) {
        return [=](double lon, double lat) { return Distance(lon, lat, lon0, lat0) < limit; };
    };
    auto latBand = [](double lo, double hi) {
        return [=](double, double lat) { return lat >= lo && lat <= hi; };
    };
    std::vector<Comparison> c = {
        {"Albers",
         {3, 12, 29.5, 45.5, -96, 23, 1000, 2000},
         std::string("+proj=aea +lat_1=29.5 +lat_2=45.5 +lat_0=23 +lon_0=-96 +x_0=1000 +y_0=2000") + kWgs84,
         latBand(-30, 85)},
        {"Lambert conformal conic",
         {4, 0, 33, 45, -96, 23, 0, 0},
         std::string("+proj=lcc +lat_1=33 +lat_2=45 +lat_0=23 +lon_0=-96") + kClarke,
         latBand(-30, 85)},
        {"Mercator",
         {5, 12, 0, 0, 10, 20, 500000, -10000},
         std::string("+proj=merc +lat_ts=20 +lon_0=10 +x_0=500000 +y_0=-10000") + kWgs84,
         latBand(-85, 85)},
        {"Polar stereographic north",
         {6, 12, 0, 0, -45, 70, 0, 0},
         std::string("+proj=stere +lat_0=90 +lat_ts=70 +lon_0=-45") + kWgs84,
         latBand(0, 90)},
        {"Polar stereographic south",
         {6, 12, 0, 0, 0, -71, 1000, 1000},
         std::string("+proj=stere +lat_0=-90 +lat_ts=-71 +lon_0=0 +x_0=1000 +y_0=1000") + kWgs84,
         latBand(-90, 0)},
        {"Polyconic",
         {7, 0, 0, 0, -96, 30, 0, 0},
         std::string("+proj=poly +lat_0=30 +lon_0=-96") + kClarke,
         within(-96, 30, 50)},
        {"Stereographic",
         {10, 12, 0, 0, 10, 40, 0, 0},
         std::string("+proj=stere +lat_0=40 +lon_0=10") + kSphere,
         within(10, 40, 120)},
        {"Lambert azimuthal equal area",
         {11, 12, 0, 0, -100, 45, 0, 0},
         std::string("+proj=laea +lat_0=45 +lon_0=-100") + kSphere,
         within(-100, 45, 150)},
        {"Azimuthal equidistant",
         {12, 12, 0, 0, -100, 40, 0, 0},
         std::string("+proj=aeqd +lat_0=40 +lon_0=-100") + kSphere,
         within(-100, 40, 150)},
        {"Gnomonic",
         {13, 12, 0, 0, -100, 40, 0, 0},
         std::string("+proj=gnom +lat_0=40 +lon_0=-100") + kSphere,
         within(-100, 40, 70)},
        {"Orthographic",
         {14, 12, 0, 0, -100, 40, 0, 0},
         std::string("+proj=ortho +lat_0=40 +lon_0=-100") + kSphere,
         within(-100, 40, 85)},
        {"Sinusoidal", {16, 12, 0, 0, -60, 0, 0, 0}, std::string("+proj=sinu +lon_0=-60") + kSphere, any},
        {"Equirectangular",
         {17, 12, 0, 0, 20, 30, 0, 0},
         std::string("+proj=eqc +lat_ts=30 +lon_0=20") + kSphere,
         any},
        {"Miller", {18, 12, 0, 0, 0, 0, 0, 0}, std::string("+proj=mill +lon_0=0") + kSphere, any},
        {"Van der Grinten", {19, 12, 0, 0, 30, 0, 0, 0}, std::string("+proj=vandg +lon_0=30") + kSphere, any},
        // PROJ rounds its Robinson curve to six digits, which moves points by up to 3 m.
        {"Robinson", {21, 12, 0, 0, 10, 0, 0, 0}, "+proj=robin +lon_0=10" + RobinsonSphere(), any, 4.0},
        {"Mollweide", {25, 12, 0, 0, 0, 0, 0, 0}, std::string("+proj=moll +lon_0=0") + kSphere, any},
        {"Hammer", {27, 12, 0, 0, 0, 0, 0, 0}, std::string("+proj=hammer +lon_0=0") + kSphere, any},
        {"Wagner IV", {28, 12, 0, 0, 0, 0, 0, 0}, std::string("+proj=wag4 +lon_0=0") + kSphere, any},
        {"Wagner VII", {29, 12, 0, 0, 0, 0, 0, 0}, std::string("+proj=wag7 +lon_0=0") + kSphere, any},
    };
    return c;
}

} // namespace

TEST(ProjectionFramework, SpheroidsAndPackedAngles)
{
    double a, b, r;
    for (long code : {31L, 1000L}) {
        GetSpheroidAxes(code, nullptr, &a, &b, &r);
        EXPECT_EQ(a, 6378206.4);
        EXPECT_EQ(b, 6356583.8);
    }
    GetSpheroidAxes(19, nullptr, &a, &b, &r);
    EXPECT_EQ(a, 6370997.0);
    EXPECT_EQ(b, 6370997.0);
    GetSpheroidAxes(12, nullptr, &a, &b, &r);
    EXPECT_EQ(r, 6370997.0); // spherical projections on the WGS 84 code still use the standard sphere
    double p[15] = {};
    p[0] = 6378000;
    p[1] = 0.0066;
    GetSpheroidAxes(-1, p, &a, &b, &r);
    EXPECT_EQ(a, 6378000);
    EXPECT_EQ(r, 6378000);
    EXPECT_NEAR(b, 6378000 * std::sqrt(1 - 0.0066), 1e-6);
    p[1] = 6357000;
    GetSpheroidAxes(-1, p, &a, &b, &r);
    EXPECT_EQ(b, 6357000);
    p[0] = 0;
    GetSpheroidAxes(-1, p, &a, &b, &r);
    EXPECT_EQ(a, 6378206.4);
    p[1] = 0;
    GetSpheroidAxes(-1, p, &a, &b, &r);
    EXPECT_EQ(a, 6370997.0);

    long status = 5;
    EXPECT_EQ(UnpackDMS(361000000, &status), -1);
    EXPECT_EQ(status, 1116);
    EXPECT_DOUBLE_EQ(UnpackDMS(-45030000, &status), -45.5);
    EXPECT_EQ(status, 0);
    UnpackDMS(10061000, &status);
    EXPECT_EQ(status, 1116);
    UnpackDMS(10000060.5, &status);
    EXPECT_EQ(status, 1116);
    EXPECT_NEAR(UnpackDMS(10000060, &status), 10.0166666666, 1e-9);
    EXPECT_EQ(status, 0);
    EXPECT_NEAR(UnpackDMS(CCartographicNavigation::DegreesToPackedDMS(-12.504305), &status), -12.504305,
                1e-9);

    EXPECT_NEAR(AdjustLongitude(3 * M_PI), M_PI, 1e-12);
    EXPECT_NEAR(AdjustLongitude(7.0), 7.0 - 2 * M_PI, 1e-12);
    EXPECT_EQ(AdjustLongitude(-M_PI), -M_PI);
    EXPECT_NEAR(AdjustLongitude(1e6), std::remainder(1e6, 2 * M_PI), 1e-6);
}

TEST(ProjectionFramework, InitialisationRules)
{
    CProjectionState state;
    // An unsupported code keeps the caller's status and installs nothing.
    double p[15] = {};
    ClearProjectionState(&state);
    long status = 0;
    ProjectionForwardInit(9, 0, p, 12, &status, &state);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(state.forward, nullptr);
    status = 77;
    ProjectionInverseInit(9, 0, p, 12, &status, &state);
    EXPECT_EQ(status, 77);
    EXPECT_EQ(state.inverse, nullptr);

    // A bad packed angle stops before any initialisation.
    p[5] = 10061000;
    ProjectionForwardInit(5, 0, p, 12, &status, &state);
    EXPECT_EQ(status, 1116);
    EXPECT_EQ(state.forward, nullptr);

    // Inverse initialisation after the forward one changes no constant.
    const ProjSetup lcc{4, 12, 33, 45, -96, 23, 0, 0};
    ASSERT_EQ(Initialise(lcc, &state), 0);
    CProjectionState copy = state;
    double q[15] = {};
    q[2] = 33000000;
    q[3] = 45000000;
    q[4] = -96000000;
    q[5] = 23000000;
    ProjectionInverseInit(4, 0, q, 12, &status, &state);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(std::memcmp(&copy, &state, sizeof state), 0);

    // Null state and null outputs.
    ProjectionForwardInit(5, 0, q, 12, &status, nullptr);
    EXPECT_EQ(status, -1);
    double x, y;
    EXPECT_EQ(state.forward(0, 0, nullptr, &y, &state), -1);
    EXPECT_EQ(state.forward(0, 0, &x, &y, nullptr), -1);

    // Parallels on opposite sides at equal distance; equal parallels use the sine.
    EXPECT_EQ(Initialise({3, 12, 30, -30, 0, 0, 0, 0}, &state), 31);
    EXPECT_EQ(Initialise({4, 12, 30, -30, 0, 0, 0, 0}, &state), 41);
    ASSERT_EQ(Initialise({3, 12, 30, 30, 0, 0, 0, 0}, &state), 0);
    EXPECT_NEAR(state.ns, 0.5, 1e-12);
    ASSERT_EQ(Initialise({4, 12, 30, 30, 0, 0, 0, 0}, &state), 0);
    EXPECT_NEAR(state.ns, 0.5, 1e-12);
}

TEST(ProjectionFramework, DomainEdges)
{
    CProjectionState s;
    double x, y, lon, lat;
    ASSERT_EQ(Initialise({5, 12, 0, 0, 0, 0, 0, 250}, &s), 0);
    EXPECT_EQ(s.forward(0, M_PI / 2, &x, &y, &s), 53);
    ASSERT_EQ(s.inverse(100, 250, &lon, &lat, &s), 0);
    EXPECT_NEAR(lat, 0, 1e-15);

    ASSERT_EQ(Initialise({25, 19, 0, 0, 0, 0, 0, 0}, &s), 0);
    const double edge = 1.4142135623731 * 6370997.0;
    ASSERT_EQ(s.inverse(0, -edge - 1e-6, &lon, &lat, &s), 0);
    EXPECT_LT(lat, -M_PI / 2 + 1e-4);

    ASSERT_EQ(Initialise({21, 19, 0, 0, 0, 0, 0, 0}, &s), 0);
    ASSERT_EQ(s.forward(0.5, M_PI / 2, &x, &y, &s), 0);
    EXPECT_NEAR(y, 6370997.0 * M_PI / 2, 1e-3); // row 20 of the distance table is 1
    EXPECT_NEAR(x, 6370997.0 * 0.5322 * 0.8487 * M_PI / 2 / 1.3523 * 0.5, 1e-3);
    EXPECT_EQ(s.inverse(0, 6370997.0 * M_PI / 2 * 1.01, &lon, &lat, &s), 234); // above the map

    // Antipodes of azimuthal centres.
    const double lat0 = 40, lon0 = -100;
    const double alon = (lon0 + 180) * kDeg, alat = -lat0 * kDeg;
    ASSERT_EQ(Initialise({10, 12, 0, 0, lon0, lat0, 0, 0}, &s), 0);
    EXPECT_EQ(s.forward(alon, alat, &x, &y, &s), 103);
    ASSERT_EQ(Initialise({12, 12, 0, 0, lon0, lat0, 0, 0}, &s), 0);
    EXPECT_EQ(s.forward(alon, alat, &x, &y, &s), 123);
    ASSERT_EQ(Initialise({11, 12, 0, 0, 0, 0, 0, 0}, &s), 0);
    EXPECT_EQ(s.forward(M_PI, 0, &x, &y, &s), 113); // g is exactly -1 here
    ASSERT_EQ(Initialise({11, 12, 0, 0, lon0, lat0, 0, 0}, &s), 0);
    EXPECT_EQ(s.forward(alon + 1e-6, alat, &x, &y, &s), 0); // next to the antipode it still projects

    ASSERT_EQ(Initialise({14, 12, 0, 0, 0, 0, 0, 0}, &s), 0);
    EXPECT_EQ(s.inverse(6370997.0 + 5e-8, 0, &lon, &lat, &s), 0);
    EXPECT_EQ(s.inverse(6370997.0 + 2e-7, 0, &lon, &lat, &s), 145);
    EXPECT_EQ(s.forward(M_PI * 0.75, 0, &x, &y, &s), 143);
    ASSERT_EQ(Initialise({13, 12, 0, 0, 0, 0, 0, 0}, &s), 0);
    EXPECT_EQ(s.forward(M_PI * 0.6, 0, &x, &y, &s), 133);
    ASSERT_EQ(Initialise({16, 12, 0, 0, 0, 0, 0, 0}, &s), 0);
    EXPECT_EQ(s.inverse(0, 6370997.0 * 1.6, &lon, &lat, &s), 164);
    ASSERT_EQ(Initialise({17, 12, 0, 0, 0, 0, 0, 0}, &s), 0);
    EXPECT_EQ(s.inverse(0, 6370997.0 * 1.6, &lon, &lat, &s), 174);
    ASSERT_EQ(Initialise({11, 12, 0, 0, 0, 0, 0, 0}, &s), 0);
    EXPECT_EQ(s.inverse(0, 6370997.0 * 2.1, &lon, &lat, &s), 115);
    ASSERT_EQ(Initialise({12, 12, 0, 0, 0, 0, 0, 0}, &s), 0);
    EXPECT_EQ(s.inverse(0, 6370997.0 * 3.2, &lon, &lat, &s), 125);
    // The limit is the antipode's circle, pi R: a millimetre inside it is the antipode of the
    // centre, a millimetre beyond it no point.
    ASSERT_EQ(s.inverse(0, 6370997.0 * M_PI - 1e-3, &lon, &lat, &s), 0);
    EXPECT_NEAR(std::fabs(lon), M_PI, 1e-9);
    EXPECT_NEAR(lat, 0, 1e-9);
    EXPECT_EQ(s.inverse(0, 6370997.0 * M_PI + 1e-3, &lon, &lat, &s), 125);
    // The inverses that refuse points above or below their maps refuse a northing that is no number.
    for (long code : {18L, 19L, 27L, 28L}) {
        ASSERT_EQ(Initialise({code, 12, 0, 0, 0, 0, 0, 0}, &s), 0);
        EXPECT_NE(s.inverse(1000, NAN, &lon, &lat, &s), 0) << code;
    }
    ASSERT_EQ(Initialise({4, 12, 33, 45, 0, 23, 0, 0}, &s), 0);
    EXPECT_EQ(s.forward(0, -M_PI / 2, &x, &y, &s), 44);
    EXPECT_EQ(s.forward(0, M_PI / 2, &x, &y, &s), 0);
}

TEST(Projections, NineteenProjectionsAgainstProj)
{
    REQUIRE_PYTHON_MODULES("pyproj");
    const auto comparisons = Comparisons();
    struct Sample {
        size_t index;
        double lon, lat, x, y, invLon, invLat;
        bool ok;
    };
    std::vector<Sample> samples;
    std::ostringstream input;
    for (size_t i = 0; i < comparisons.size(); ++i)
        input << "P " << comparisons[i].proj << '\n';
    for (size_t i = 0; i < comparisons.size(); ++i) {
        const auto& c = comparisons[i];
        CProjectionState state;
        ASSERT_EQ(Initialise(c.setup, &state), 0) << c.name;
        for (double dl = -175; dl <= 175; dl += 25) {
            for (double lat = -85; lat <= 85; lat += 2.5) {
                double lon = c.setup.lon0 + dl;
                if (lon > 180)
                    lon -= 360;
                if (lon < -180)
                    lon += 360;
                if (!c.inDomain(lon, lat))
                    continue;
                Sample s{i, lon, lat, 0, 0, 0, 0, false};
                s.ok = state.forward(lon * kDeg, lat * kDeg, &s.x, &s.y, &state) == 0;
                ASSERT_TRUE(s.ok) << c.name << " at " << lon << ", " << lat;
                samples.push_back(s);
                input << "S " << i << ' ' << lon << ' ' << lat << '\n';
            }
        }
    }
    const std::string dir = testutil::MakeTempDir("proj");
    testutil::WriteFileText(dir + "/samples.txt", input.str());
    // For each sample: PROJ's forward, then PROJ's inverse of PROJ's own x, y.
    const char* script = R"PY(
import sys, math
from pyproj import Proj
projs = []
for line in open(sys.argv[1]):
    kind, rest = line.split(' ', 1)
    if kind == 'P':
        projs.append(Proj(rest.strip()))
        continue
    i, lon, lat = rest.split()
    p = projs[int(i)]
    x, y = p(float(lon), float(lat))
    try:
        ilon, ilat = p(x, y, inverse=True)
        if not (math.isfinite(ilon) and math.isfinite(ilat)):
            raise ValueError
    except Exception:
        ilon, ilat = float('nan'), float('nan')
    print("%.6f %.6f %.12f %.12f" % (x, y, ilon, ilat))
)PY";
    std::string out;
    ASSERT_EQ(testutil::RunPython(script, {dir + "/samples.txt"}, &out), 0) << out;
    std::istringstream results(out);
    std::vector<double> worstForward(comparisons.size(), 0), worstInverse(comparisons.size(), 0),
        worstRoundTrip(comparisons.size(), 0);
    for (const auto& s : samples) {
        std::string t[4];
        ASSERT_TRUE(results >> t[0] >> t[1] >> t[2] >> t[3]);
        const double px = std::strtod(t[0].c_str(), nullptr), py = std::strtod(t[1].c_str(), nullptr);
        const auto& c = comparisons[s.index];
        CProjectionState state;
        Initialise(c.setup, &state);
        worstForward[s.index] = std::max(worstForward[s.index], std::hypot(s.x - px, s.y - py));
        // Our inverse of PROJ's coordinates against the sampled point, as a ground distance.
        double lon, lat;
        const double R = 6371000.0;
        if (state.inverse(px, py, &lon, &lat, &state) == 0) {
            double dlon = std::remainder(lon / kDeg - s.lon, 360.0);
            if (std::fabs(s.lat) > 89.999)
                dlon = 0;
            worstInverse[s.index] =
                std::max(worstInverse[s.index],
                         R * kDeg * std::hypot(lat / kDeg - s.lat, dlon * std::cos(s.lat * kDeg)));
        } else {
            worstInverse[s.index] = 1e9;
        }
        // Our own round trip.
        ASSERT_EQ(state.inverse(s.x, s.y, &lon, &lat, &state), 0) << c.name;
        double dlon = std::remainder(lon / kDeg - s.lon, 360.0);
        worstRoundTrip[s.index] =
            std::max(worstRoundTrip[s.index],
                     R * kDeg * std::hypot(lat / kDeg - s.lat, dlon * std::cos(s.lat * kDeg)));
    }
    for (size_t i = 0; i < comparisons.size(); ++i) {
        const auto& c = comparisons[i];
        std::printf("projection %-30s forward vs PROJ %.3e m, inverse vs PROJ %.3e m, round trip %.3e m\n",
                    c.name, worstForward[i], worstInverse[i], worstRoundTrip[i]);
        EXPECT_LT(worstForward[i], c.tolerance) << c.name;
        EXPECT_LT(worstInverse[i], c.tolerance) << c.name;
        EXPECT_LT(worstRoundTrip[i], 0.01) << c.name;
    }
}

// The conformal projections find the latitude back from its conformal latitude without iterating;
// the answer must be as good as the forward projection itself, on flat and round earth models
// alike, from the equator to next to the poles. A series cut after e^8 misses by 1e-11 rad, and an
// iteration that stops at a step of 1e-10 by 1.3e-14 on WGS 84.
TEST(Projections, ConformalInversesGiveTheLatitudeBackExactly)
{
    const ProjSetup setups[] = {
        {4, 12, 33, 45, -96, 23, 0, 0}, {4, 0, -20, -50, 140, -35, 0, 0}, {5, 12, 0, 0, 10, 20, 500000, -1e4},
        {5, 6, 0, 0, 80, 0, 0, 0},      {6, 12, 0, 0, -45, 70, 0, 0},     {6, 2, 0, 0, 0, -71, 1000, 1000},
        {6, 19, 0, 0, 10, 60, 0, 0}, // a sphere
    };
    for (const ProjSetup& setup : setups) {
        CProjectionState s;
        ASSERT_EQ(Initialise(setup, &s), 0) << setup.code;
        const double sign = setup.code == 6 && setup.lat0 < 0 ? -1 : 1;
        const double first = setup.code == 6 ? -30 : -89.5, last = setup.code == 6 ? 90 : 89.5;
        double worst = 0;
        for (double lat = first; lat <= last; lat += 0.0137) {
            const double lon = setup.lon0 + 37.5 * std::sin(lat);
            double x, y, backLon, backLat;
            if (s.forward(lon * kDeg, sign * lat * kDeg, &x, &y, &s) != 0)
                continue;
            ASSERT_EQ(s.inverse(x, y, &backLon, &backLat, &s), 0) << setup.code << " " << lat;
            worst = std::max(worst, std::fabs(backLat - sign * lat * kDeg));
        }
        EXPECT_LT(worst, 4e-15) << "projection " << setup.code << " on spheroid " << setup.spheroid;
    }
}

// Robinson's map is PROJ's on a larger sphere (its pole line half pi radii from the equator instead
// of 1.3523); the curve passes through the published table, written out here independently, and
// the inverse finds every latitude back from its distance from the equator.
TEST(Projections, RobinsonAtTheTableNodes)
{
    const double R = 6370997.0;
    CProjectionState s;
    // Robinson at the table's nodes: x = R X 0.8487 (pi/2 / 1.3523) dlon, y = R Y pi/2.
    const double X[] = {1.0,    0.9986, 0.9954, 0.99,   0.9822, 0.973,  0.96,   0.9427, 0.9216, 0.8962,
                        0.8679, 0.835,  0.7986, 0.7597, 0.7186, 0.6732, 0.6213, 0.5722, 0.5322};
    const double Y[] = {0.0,    0.062,  0.124,  0.186,  0.248,  0.31,   0.372,  0.434,  0.4958, 0.5571,
                        0.6176, 0.6769, 0.7346, 0.7903, 0.8435, 0.8936, 0.9394, 0.9761, 1.0};
    ASSERT_EQ(Initialise({21, 12, 0, 0, 20, 0, 0, 0}, &s), 0);
    double worst = 0;
    for (int r = 0; r <= 18; ++r) {
        for (double sign : {-1.0, 1.0}) {
            const double lat = sign * 5 * r * kDeg, dlon = 1.1;
            double x, y, lon, back;
            ASSERT_EQ(s.forward(20 * kDeg + dlon, lat, &x, &y, &s), 0);
            worst = std::max(worst, std::fabs(x - R * X[r] * 0.8487 * M_PI / 2 / 1.3523 * dlon));
            worst = std::max(worst, std::fabs(y - sign * R * Y[r] * M_PI / 2));
            ASSERT_EQ(s.inverse(x, y, &lon, &back, &s), 0) << r;
            EXPECT_NEAR(back, lat, 1e-8);
            EXPECT_NEAR(lon, 20 * kDeg + dlon, 1e-8);
        }
    }
    EXPECT_LT(worst, 1e-3);

    double worstBack = 0;
    for (double lat = -90; lat <= 90; lat += 0.0137) {
        const double lon = 20 + 150 * std::sin(lat);
        double x, y, backLon, backLat;
        ASSERT_EQ(s.forward(lon * kDeg, lat * kDeg, &x, &y, &s), 0);
        ASSERT_EQ(s.inverse(x, y, &backLon, &backLat, &s), 0) << lat;
        worstBack = std::max({worstBack, std::fabs(backLat - lat * kDeg), std::fabs(backLon - lon * kDeg)});
    }
    EXPECT_LT(worstBack, 1e-13);
    double lon, lat;
    ASSERT_EQ(s.inverse(0, -R * M_PI / 2, &lon, &lat, &s), 0);
    EXPECT_DOUBLE_EQ(lat, -M_PI / 2);
    EXPECT_EQ(s.inverse(0, -R * M_PI / 2 * (1 + 1e-9), &lon, &lat, &s), 234); // below the map
    EXPECT_EQ(s.inverse(NAN, 0, &lon, &lat, &s), 234);
}

// The places where formulas break down: the centre of the map, the poles, the edges, points just
// past the edges and latitudes a hair from the equator. Every projection must either give the
// right point there or a failure status; a non-number with status 0 is never acceptable.
TEST(Projections, CentresPolesAndEdgesAgainstProj)
{
    REQUIRE_PYTHON_MODULES("pyproj");
    const auto comparisons = Comparisons();
    enum Kind { kCentre, kPole, kEdge, kTiny };
    static const char* const kKindNames[] = {"centre", "pole", "edge", "tiny latitude"};
    struct Place {
        Kind kind;
        double dlon, lat; // degrees from the central meridian
    };
    std::vector<Place> places = {{kCentre, 0, 0},           {kPole, 0, 90},
                                 {kPole, 0, -90},           {kPole, 90, 90},
                                 {kPole, -135, -90},        {kEdge, 180, 0},
                                 {kEdge, -180, 0},          {kEdge, 180, 45},
                                 {kEdge, -180, -60},        {kEdge, 179.9999999, 0},
                                 {kEdge, -179.9999999, 30}, {kEdge, 179.9999999, 89.9999999},
                                 {kTiny, 0, 1e-8},          {kTiny, 0, -1e-9},
                                 {kTiny, 1, 1e-8},          {kTiny, 1, -1e-9},
                                 {kTiny, 60, 1e-8},         {kTiny, 60, -1e-8},
                                 {kTiny, 179, -1e-12},      {kTiny, 120, 1e-6},
                                 {kTiny, -100, -1e-4},      {kTiny, 1e-9, 30}};
    struct Probe {
        size_t projection;
        Place place;
        double lon, lat; // degrees
        long status;
        double x, y;
    };
    std::vector<Probe> probes;
    std::ostringstream input;
    for (size_t i = 0; i < comparisons.size(); ++i)
        input << "P " << comparisons[i].proj << '\n';
    for (size_t i = 0; i < comparisons.size(); ++i) {
        const auto& c = comparisons[i];
        CProjectionState state;
        ASSERT_EQ(Initialise(c.setup, &state), 0) << c.name;
        std::vector<Place> own = places;
        own.push_back({kCentre, 0, c.setup.lat0}); // the centre of the azimuthal and conic maps
        for (const Place& p : own) {
            Probe probe{i, p, c.setup.lon0 + p.dlon, p.lat, 0, 0, 0};
            probe.status = state.forward(probe.lon * kDeg, probe.lat * kDeg, &probe.x, &probe.y, &state);
            probes.push_back(probe);
            char line[200];
            std::snprintf(line, sizeof line, "F %zu %.17g %.17g\n", i, probe.lon, probe.lat);
            input << line;
        }
    }
    const std::string dir = testutil::MakeTempDir("edges");
    testutil::WriteFileText(dir + "/points.txt", input.str());
    // PROJ's forward of every place and its inverse of a point 1 m beyond that image (away from
    // the false origin), which lies off the map where the place is on its edge. Van der Grinten is also
    // evaluated exactly: PROJ's formula for it loses metres within a degree of the equator.
    const char* script = R"PY(
import sys, math
from decimal import Decimal as D, getcontext
from pyproj import Proj
getcontext().prec = 60
PI = D('3.14159265358979323846264338327950288419716939937510582097494459')
def sincos(t):
    s, c, term, k = D(0), D(0), D(1), 0
    while True:
        if k % 2 == 0:
            c += term if k % 4 == 0 else -term
        else:
            s += term if k % 4 == 1 else -term
        k += 1
        term = term * t / k
        if abs(term) < D('1e-58'):
            return s, c
def asin(z):
    t = D(0)
    for _ in range(200):
        s, c = sincos(t)
        step = (s - z) / c
        t -= step
        if abs(step) < D('1e-55'):
            return t
    return t
def vandg(lam, phi, R):
    lam, phi, R = D(lam), D(phi), D(R)
    if phi == 0:
        return float(R * lam), 0.0
    th = asin(min(D(1), abs(2 * phi / PI)))
    if lam == 0 or th == PI / 2:
        s, c = sincos(th / 2)
        y = PI * R * s / c
        return 0.0, float(y if phi > 0 else -y)
    al = abs(PI / lam - lam / PI) / 2
    s, c = sincos(th)
    g = c / (s + c - 1)
    p = g * (2 / s - 1)
    p2, a2 = p * p, al * al
    x = PI * R * (al * (g - p2) + (a2 * (g - p2) ** 2 - (p2 + a2) * (g * g - p2)).sqrt()) / (p2 + a2)
    cc = abs(x / (PI * R))
    y = PI * R * max(D(0), 1 - cc * cc - 2 * al * cc).sqrt()
    return float(x if lam > 0 else -x), float(y if phi > 0 else -y)
projs, lon0s, origins = [], [], []
for line in open(sys.argv[1]):
    kind, rest = line.split(' ', 1)
    if kind == 'P':
        projs.append(Proj(rest.strip()))
        lon0s.append(float(rest.split('+lon_0=')[1].split()[0]))
        origins.append(tuple(float(rest.split(k)[1].split()[0]) if k in rest else 0.0 for k in ('+x_0=', '+y_0=')))
        continue
    i, lon, lat = rest.split()
    i, lon, lat = int(i), float(lon), float(lat)
    p = projs[i]
    try:
        x, y = p(lon, lat, errcheck=True)
        if not (math.isfinite(x) and math.isfinite(y)):
            raise ValueError
    except Exception:
        x, y = float('nan'), float('nan')
    if '+proj=vandg' in p.srs:
        d = math.radians(math.remainder(lon - lon0s[i], 360)) if abs(lon - lon0s[i]) != 180 else math.radians(lon - lon0s[i])
        x, y = vandg(d, math.radians(lat), 6370997)
    fe, fn = origins[i]
    r = math.hypot(x - fe, y - fn)
    bx, by = (x + (x - fe) / r, y + (y - fn) / r) if r > 0 else (x, y)
    try:
        blon, blat = p(bx, by, inverse=True, errcheck=True)
        if not (math.isfinite(blon) and math.isfinite(blat)):
            raise ValueError
    except Exception:
        blon, blat = float('nan'), float('nan')
    print("%.17g %.17g %.17g %.17g %.17g %.17g" % (x, y, bx, by, blon, blat))
)PY";
    std::string out;
    ASSERT_EQ(testutil::RunPython(script, {dir + "/points.txt"}, &out), 0) << out;
    std::istringstream results(out);
    auto number = [&](double* v) {
        std::string t;
        if (!(results >> t))
            return false;
        *v = std::strtod(t.c_str(), nullptr);
        return true;
    };
    const double R = 6370997.0;
    // Haversine distance: the arccosine loses centimetres between nearby points.
    auto ground = [&](double lon1, double lat1, double lon2, double lat2) {
        const double s1 = std::sin((lat1 - lat2) * kDeg / 2), s2 = std::sin((lon1 - lon2) * kDeg / 2);
        const double h = s1 * s1 + std::cos(lat1 * kDeg) * std::cos(lat2 * kDeg) * s2 * s2;
        return 2 * R * std::asin(std::min(1.0, std::sqrt(h)));
    };
    int failures = 0;
    for (const Probe& p : probes) {
        double px, py, bx, by, blon, blat;
        ASSERT_TRUE(number(&px) && number(&py) && number(&bx) && number(&by) && number(&blon) &&
                    number(&blat));
        const auto& c = comparisons[p.projection];
        CProjectionState state;
        Initialise(c.setup, &state);
        std::ostringstream where;
        where << c.name << ", " << kKindNames[p.place.kind] << " at " << p.lon << ", " << p.lat;
        const bool projOk = std::isfinite(px) && std::isfinite(py);
        // Forward.
        if (p.status == 0) {
            EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y)) << where.str() << ": non-number as success";
            if (projOk) {
                // Next to a pole of the cylindrical and conformal maps the coordinates run to thousands
                // of kilometres and beyond, where a relative tolerance is the meaningful one.
                const double tolerance = std::max(c.tolerance, 1e-7 * std::hypot(px, py));
                double d = std::hypot(p.x - px, p.y - py);
                // PROJ's Mollweide iteration stops short at the poles, where every longitude
                // meets in one point: it puts that point up to 100 m aside.
                if (p.place.kind == kPole && p.x == c.setup.fe && std::fabs(px - c.setup.fe) < 100)
                    d = std::fabs(p.y - py);
                if (std::fabs(p.place.dlon) == 180) // the edge meridian may be taken from either side
                    d = std::min(d, std::hypot(p.x - c.setup.fe + (px - c.setup.fe), p.y - py));
                EXPECT_LT(d, tolerance) << where.str() << ": (" << p.x << ", " << p.y << ") against PROJ ("
                                        << px << ", " << py << ")";
                failures += d >= tolerance;
            }
            if (!projOk && std::hypot(p.x, p.y) < 1e9) {
                ADD_FAILURE() << where.str() << ": PROJ refuses the point, ours gives (" << p.x << ", " << p.y
                              << ")";
                ++failures;
            }
        } else if (projOk && p.place.kind != kEdge && p.place.kind != kPole) {
            ADD_FAILURE() << where.str() << ": status " << p.status << " where PROJ gives (" << px << ", "
                          << py << ")";
            ++failures;
        }
        // Inverse of PROJ's image of the place.
        if (projOk) {
            double lon = 0, lat = 0;
            const long st = state.inverse(px, py, &lon, &lat, &state);
            if (st == 0) {
                EXPECT_TRUE(std::isfinite(lon) && std::isfinite(lat))
                    << where.str() << ": inverse non-number";
                // Within 1e-7 degrees of a pole an arcsine of 1 - 1e-16 leaves 1e-8 rad (6 cm) and more.
                const double tolerance = std::max(c.tolerance, std::fabs(p.lat) > 89.9999 ? 0.2 : 0.01);
                const double d = ground(lon / kDeg, lat / kDeg, p.lon, p.lat);
                EXPECT_LT(d, tolerance)
                    << where.str() << ": inverse gives " << lon / kDeg << ", " << lat / kDeg;
                failures += !(d < tolerance);
            } else if (p.place.kind != kEdge && !(p.place.kind == kPole && p.status != 0) &&
                       !(p.place.kind == kPole && (st == 164 || st == 174))) {
                // At a pole PROJ's y may lie an ulp beyond it, which the sinusoidal and equirectangular
                // inverses refuse.
                ADD_FAILURE() << where.str() << ": inverse status " << st;
                ++failures;
            }
        }
        // One metre beyond the image, outward: off the map at an edge or pole. Either a failure
        // status, or a finite point that PROJ agrees with, or (where PROJ refuses) a point on the
        // edge itself, as the projections that limit their arguments give.
        if (projOk && (p.place.kind == kEdge || p.place.kind == kPole)) {
            double lon = 0, lat = 0;
            const long st = state.inverse(bx, by, &lon, &lat, &state);
            if (st == 0) {
                EXPECT_TRUE(std::isfinite(lon) && std::isfinite(lat))
                    << where.str() << ": beyond the edge, non-number as success";
                EXPECT_LE(std::fabs(lat), 90.0 * kDeg) << where.str() << ": beyond the edge";
                const bool projBeyond = std::isfinite(blon) && std::isfinite(blat);
                double d = projBeyond ? ground(lon / kDeg, lat / kDeg, blon, blat)
                                      : ground(lon / kDeg, lat / kDeg, p.lon, p.lat);
                // Next to the pole arc of a cone a metre on the map is kilometres on the ground;
                // PROJ rounds such points to the pole itself.
                if (projBeyond && std::fabs(blat) == 90 && std::fabs(lat / kDeg - blat) < 0.05)
                    d = 0;
                EXPECT_LT(d, 5.0) << where.str() << ": beyond the edge gives " << lon / kDeg << ", "
                                  << lat / kDeg << (projBeyond ? " against PROJ's " : " off the edge ")
                                  << blon << ", " << blat;
                failures += !(d < 5.0);
            }
        }
    }
    std::printf("%zu places on %zu projections, %d disagreements\n", probes.size(), comparisons.size(),
                failures);
}

}  // namespace projection_test
}  // namespace
