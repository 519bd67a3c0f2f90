#include "documents/Measurement.h"

#include "common/TestUtil.h"
#include "platform/base/Archive.h"
#include "platform/base/Stream.h"

#include <array>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <sstream>
#include <vector>

namespace {

TEST(Measurement, DistanceUnits)
{
    struct Case {
        int unit;
        double kmPerUnit;
        const char* shortName;
        const char* longName;
    } cases[] = {{0, 1, "km", "kilometres"},
                 {1, 1.609344, "mi", "miles"},
                 {2, 1.852, "nm", "nautical miles"},
                 {3, 0.001, "m", "metres"},
                 {4, 0.0003048, "ft", "feet"},
                 {5, 0.001828804, "f", "fathoms"},
                 {6, 1e-9, "\xC2\xB5m", "micrometres"},
                 {7, 1e-12, "nm", "nanometres"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unit);
        CDistance d(2.5, c.unit);
        EXPECT_DOUBLE_EQ(d.GetValue(0), 2.5 * c.kmPerUnit);
        EXPECT_DOUBLE_EQ(d.GetValue(c.unit), 2.5);
        EXPECT_EQ(d.GetUnitName(c.unit, true), c.shortName);
        EXPECT_EQ(d.GetUnitName(c.unit, false), c.longName);
    }

    CDistance mile(1, 1);
    EXPECT_DOUBLE_EQ(mile.GetValue(0), 1.609344);
    EXPECT_DOUBLE_EQ(mile.GetValue(1), 1);
    EXPECT_NEAR(mile.GetValue(2), 0.8689762419, 1e-10);

    // Unknown units: kept as kilometres on the way in, nothing on the way out.
    for (int unit : {-1, 8, 100}) {
        CDistance d(3, unit);
        EXPECT_EQ(d.GetValue(0), 3);
        EXPECT_EQ(d.GetValue(unit), 0);
        EXPECT_EQ(d.GetUnitName(unit, true), "");
        EXPECT_EQ(d.GetUnitName(unit, false), "");
    }
}

TEST(Measurement, TemperatureAndOceanColourUnits)
{
    CTemperature t(32, 1);
    EXPECT_DOUBLE_EQ(t.GetValue(0), 0);
    EXPECT_DOUBLE_EQ(t.GetValue(2), 273.15);
    t.SetValue(300, 2);
    EXPECT_NEAR(t.GetValue(0), 26.85, 1e-12);
    EXPECT_NEAR(t.GetValue(1), 80.33, 1e-12);
    t.SetValue(-40, 0);
    EXPECT_DOUBLE_EQ(t.GetValue(1), -40);
    t.SetValue(12, 3);
    EXPECT_EQ(t.GetValue(0), 12) << "an unknown unit stores the value as it comes";
    EXPECT_EQ(t.GetValue(3), 0);

    const char* names[][2] = {{"\xC2\xB0"
                               "C",
                               "degrees Celsius"},
                              {"\xC2\xB0"
                               "F",
                               "degrees Farenheit"},
                              {"K", "Kelvin"},
                              {"", ""}};
    for (int unit = 0; unit < 4; ++unit) {
        EXPECT_EQ(t.GetUnitName(unit, true), names[unit][0]);
        EXPECT_EQ(t.GetUnitName(unit, false), names[unit][1]);
    }

    COceanColour c(0.7, 5);
    EXPECT_EQ(c.GetValue(0), 0.7) << "the value is stored whatever the unit";
    EXPECT_EQ(c.GetValue(1), 0);
    EXPECT_EQ(c.GetUnitName(0, true), "mg/m\xC2\xB3");
    EXPECT_EQ(c.GetUnitName(0, false), "milligrams per cubic metre");
    EXPECT_EQ(c.GetUnitName(1, true), "");

    CMeasurement bare;
    EXPECT_EQ(bare.GetType(), 0);
    bare.SetValue(4, 9);
    EXPECT_EQ(bare.GetValue(2), 4);
    EXPECT_EQ(bare.GetUnitName(0, true), "");
}

TEST(Measurement, ComparisonsNeedTheSameKind)
{
    const CDistance km(1, 0), mile(1, 1), alsoMile(1.609344, 0);
    const CTemperature zero(0, 0), freezing(32, 1);
    EXPECT_TRUE(mile == alsoMile);
    EXPECT_FALSE(mile != alsoMile);
    EXPECT_TRUE(zero == freezing);
    EXPECT_TRUE(km < mile);
    EXPECT_TRUE(km <= mile);
    EXPECT_TRUE(mile > km);
    EXPECT_TRUE(mile >= alsoMile);
    EXPECT_FALSE(km > mile);

    // A distance of 0 and a temperature of 0 hold the same number.
    const CDistance none(0, 0);
    EXPECT_FALSE(none == zero);
    EXPECT_TRUE(none != zero);
    EXPECT_FALSE(none < zero);
    EXPECT_FALSE(none <= zero);
    EXPECT_FALSE(none > zero);
    EXPECT_FALSE(none >= zero);

    // Copies take over kind and value.
    CMeasurement copy(mile);
    EXPECT_EQ(copy.GetType(), CMeasurement::TypeDistance);
    EXPECT_TRUE(copy == mile);
    copy = zero;
    EXPECT_EQ(copy.GetType(), CMeasurement::TypeTemperature);
}

TEST(Measurement, CreateByType)
{
    struct Case {
        int type;
        double value;
        int unit;
        double base;
    } cases[] = {{1, 2, 2, 3.704}, {2, 212, 1, 100}, {3, 1.5, 0, 1.5}};
    for (const Case& c : cases) {
        std::unique_ptr<CMeasurement> m = CreateMeasurement(c.type, c.value, c.unit);
        ASSERT_NE(m, nullptr) << c.type;
        EXPECT_EQ(m->GetType(), c.type);
        EXPECT_DOUBLE_EQ(m->GetValue(0), c.base);
    }
    EXPECT_NE(dynamic_cast<CDistance*>(CreateMeasurement(1, 0, 0).get()), nullptr);
    EXPECT_NE(dynamic_cast<CTemperature*>(CreateMeasurement(2, 0, 0).get()), nullptr);
    EXPECT_NE(dynamic_cast<COceanColour*>(CreateMeasurement(3, 0, 0).get()), nullptr);
    for (int type : {0, 4, -1})
        EXPECT_EQ(CreateMeasurement(type, 1, 0), nullptr) << type;
}

TEST(Measurement, StoredRecord)
{
    plat::MemoryStream stream;
    {
        CTemperature t(300, 2);
        plat::Archive ar(stream, plat::Archive::store);
        t.Serialize(ar);
        ar.Close();
    }
    const std::vector<uint8_t>& bytes = stream.data();
    ASSERT_EQ(bytes.size(), 16u);
    const uint8_t head[8] = {1, 0, 0, 0, 2, 0, 0, 0};
    EXPECT_EQ(std::memcmp(bytes.data(), head, 8), 0);
    double stored = 0;
    std::memcpy(&stored, bytes.data() + 8, 8); // the build machine is little-endian
    EXPECT_DOUBLE_EQ(stored, 300 - 273.15);

    // The reader takes the stored kind over, whatever object reads it, and
    // does not look at the version.
    std::vector<uint8_t> other = bytes;
    other[0] = 7;
    plat::MemoryStream in(other);
    CDistance d;
    {
        plat::Archive ar(in, plat::Archive::load);
        d.Serialize(ar);
    }
    EXPECT_EQ(d.GetType(), CMeasurement::TypeTemperature);
    EXPECT_DOUBLE_EQ(d.GetValue(0), stored);

    plat::MemoryStream shortStream(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 12));
    plat::Archive ar(shortStream, plat::Archive::load);
    CDistance e;
    EXPECT_THROW(e.Serialize(ar), plat::ArchiveException);
}

TEST(EllipsoidDistance, AxesAndFailures)
{
    double az = -1, km = -1;
    ASSERT_TRUE(EllipsoidDistance(0, 0, 0, 1, &az, &km));
    EXPECT_NEAR(km, 111.32, 0.005);
    EXPECT_NEAR(az, 90, 1e-9);
    ASSERT_TRUE(EllipsoidDistance(0, 0, 1, 0, &az, &km));
    EXPECT_EQ(az, 0);
    ASSERT_TRUE(EllipsoidDistance(1, 0, 0, 0, &az, nullptr));
    EXPECT_NEAR(az, 180, 1e-9);
    ASSERT_TRUE(EllipsoidDistance(0, 0, 0, -1, nullptr, &km));
    EXPECT_NEAR(km, 111.32, 0.005);
    ASSERT_TRUE(EllipsoidDistance(0, 1, 0, 0, &az, nullptr));
    EXPECT_NEAR(az, 270, 1e-9);
    EXPECT_TRUE(EllipsoidDistance(10, 10, 10.0002, 10, nullptr, nullptr));

    struct Failing {
        double lat1, lon1, lat2, lon2;
        const char* why;
    } failing[] = {
        {10, 10, 10.00009, 10.00009, "closer than 1e-4 degrees"},
        {-5, 300, -5.00005, 299.99995, "closer than 1e-4 degrees"},
        {90.5, 0, 0, 0, "latitude out of range"},
        {0, 0, -90.01, 0, "latitude out of range"},
        {0, 360.5, 0, 0, "longitude out of range"},
        {0, 0, 0, -361, "longitude out of range"},
        {10, -180, 10, 180, "the same point a full turn apart"},
    };
    for (const Failing& f : failing) {
        double a = -7, d = -7;
        EXPECT_FALSE(EllipsoidDistance(f.lat1, f.lon1, f.lat2, f.lon2, &a, &d)) << f.why;
        EXPECT_EQ(a, -7) << f.why;
        EXPECT_EQ(d, -7) << f.why;
    }

    CDistance dist(5, 0);
    EXPECT_TRUE(dist.SetFromPoints(0, 0, 0, 1));
    EXPECT_NEAR(dist.GetValue(0), 111.32, 0.005);
    EXPECT_FALSE(dist.SetFromPoints(0, 0, 0.00005, 0.00005));
    EXPECT_EQ(dist.GetValue(0), 0);
}

// The second-order method against pyproj's exact geodesics on the same
// ellipsoid. Measured on this table: at most 0.39 m over 16650 km (2.3e-8
// of the distance; a few millimetres per 1000 km on most lines), 0.01 mm on
// the 220 m line (rounding in acos), and 2.2e-5 degrees of azimuth.
// Near-antipodal pairs, where the method breaks down (1.1 km off at half a
// degree from the antipode), are left out.
TEST(EllipsoidDistance, AgreesWithPyprojOnClarke1866)
{
    REQUIRE_PYTHON_MODULES("pyproj");
    const double pairs[][4] = {{51.5, -3.1, 51.59, -3.1},
                               {51.5, -0.1, 48.85, 2.35},
                               {51.5, -0.1, 40.7, -74.0},
                               {-33.9, 151.2, 35.7, 139.7},
                               {0, 0, 0, 90},
                               {60, 10, 60.5, 10.2},
                               {10, 179, 10, -179},
                               {89, 0, 89, 180},
                               {-89.5, 30, -60, -150},
                               {70, -20, -70, 159},
                               {45, 350, 45, -5},
                               {0, -10, 10, 170},
                               {-45, 0, 45, 0.5},
                               {30, 0, -30, 120},
                               {0, 0, 89.9, 45},
                               {35, 139, -33, -70},
                               {64, -22, -77, 166},
                               {-12, -77, 40, 116},
                               {-60, -300, -59.9, 60.3},
                               {0.00005, 0, 0.00015, 0.002}};
    std::string script = "import sys\nfrom pyproj import Geod\ng=Geod(ellps='clrk66')\n"
                         "v=[float(x) for x in sys.argv[1:]]\n"
                         "for i in range(0,len(v),4):\n"
                         "  az,_,d=g.inv(v[i+1],v[i],v[i+3],v[i+2])\n"
                         "  print('%.12f %.12f'%(az%360,d/1000))\n";
    std::vector<std::string> args;
    for (const auto& p : pairs)
        for (double v : p) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.17g", v);
            args.push_back(buf);
        }
    std::string out;
    ASSERT_EQ(testutil::RunPython(script, args, &out), 0) << out;
    std::istringstream in(out);
    double worstRelative = 0, worstAzimuth = 0;
    for (const auto& p : pairs) {
        SCOPED_TRACE(testing::Message() << p[0] << "," << p[1] << " -> " << p[2] << "," << p[3]);
        double refAz = 0, refKm = 0, az = 0, km = 0;
        ASSERT_TRUE(in >> refAz >> refKm);
        ASSERT_TRUE(EllipsoidDistance(p[0], p[1], p[2], p[3], &az, &km));
        EXPECT_GE(az, 0);
        EXPECT_LT(az, 360);
        // 1e-7 of the distance is 0.1 m per 1000 km; the millimetre covers
        // rounding on the shortest pairs.
        EXPECT_NEAR(km, refKm, refKm * 1e-7 + 1e-6);
        const double dAz = std::remainder(az - refAz, 360.0);
        EXPECT_NEAR(dAz, 0, 1e-4);
        worstRelative = std::max(worstRelative, std::fabs(km - refKm) / refKm);
        worstAzimuth = std::max(worstAzimuth, std::fabs(dAz));
    }
    RecordProperty("worst_relative_distance", testing::PrintToString(worstRelative));
    RecordProperty("worst_azimuth_degrees", testing::PrintToString(worstAzimuth));
}

// The reference values of a table of pairs, one line of numbers per pair, by a Python script
// that reads the pairs as latitude 1, longitude 1, latitude 2, longitude 2 from its arguments.
std::vector<std::vector<double>> PythonValues(const std::string& script,
                                              const std::vector<std::array<double, 4>>& pairs, size_t perPair)
{
    std::vector<std::string> args;
    for (const auto& p : pairs)
        for (double v : p) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.17g", v);
            args.push_back(buf);
        }
    std::string out;
    EXPECT_EQ(testutil::RunPython(script, args, &out), 0) << out;
    std::istringstream in(out);
    std::vector<std::vector<double>> values(pairs.size(), std::vector<double>(perPair));
    for (auto& row : values)
        for (double& v : row)
            EXPECT_TRUE(in >> v) << out;
    return values;
}

// Near the antipode the second-order method is kilometres off (15 km at 0.2 degrees of arc from
// it on the equator, 23 km at 0.14) and has no answer at it, so that a map option asked to centre
// on the antipode of its centre did not move. There the exact geodesic serves: pyproj's on the
// same ellipsoid (Karney's algorithm, as GeographicLib's) to the millimetre, up to 10 degrees of
// arc from the antipode (the pair at 8.5 degrees is 6.3 m off by the method).
TEST(EllipsoidDistance, NearTheAntipodeTheExactGeodesicServes)
{
    REQUIRE_PYTHON_MODULES("pyproj");
    const std::vector<std::array<double, 4>> pairs = {
        {0, 0, 0, 180},     {10, 0, -10, 180},   {-35, 20, 35, -160},     {0, 0, 0, 179.8},
        {0, 0, 0.1, 179.9}, {0, 0, 0.5, 179.5},  {20, 30, -20.2, -150.3}, {70, -20, -70, 159},
        {30, 0, -27, -171}, {0, 360, 0.3, 179.6}};
    const auto reference = PythonValues("import sys\nfrom pyproj import Geod\n"
                                        "g = Geod(a=6378206.4, b=6356583.8)\n"
                                        "v = [float(x) for x in sys.argv[1:]]\n"
                                        "for i in range(0, len(v), 4):\n"
                                        "    az, _, d = g.inv(v[i + 1], v[i], v[i + 3], v[i + 2])\n"
                                        "    print('%.12f %.12f' % (az % 360, d / 1000))\n",
                                        pairs, 2);
    for (size_t i = 0; i < pairs.size(); ++i) {
        const auto& p = pairs[i];
        SCOPED_TRACE(testing::Message() << p[0] << "," << p[1] << " -> " << p[2] << "," << p[3]);
        double az = -1, km = -1;
        ASSERT_TRUE(EllipsoidDistance(p[0], p[1], p[2], p[3], &az, &km));
        EXPECT_NEAR(km, reference[i][1], 1e-6);
        EXPECT_NEAR(std::remainder(az - reference[i][0], 360.0), 0, 1e-6);
    }
}

// Every other distance is the second-order method's, as the formula gives it (written here in
// Python from its definition), to the millimetre; the pair at 11.8 degrees of arc from the
// antipode is 3.8 m from the exact geodesic and still the method's.
TEST(EllipsoidDistance, OrdinaryDistancesAreTheSecondOrderMethodsToTheMillimetre)
{
    REQUIRE_PYTHON_MODULES("math");
    const std::vector<std::array<double, 4>> pairs = {{51.5, -3.1, 51.59, -3.1},   {51.5, -0.1, 40.7, -74.0},
                                                      {-33.9, 151.2, 35.7, 139.7}, {0, 0, 0, 90},
                                                      {10, 179, 10, -179},         {89, 0, 89, 180},
                                                      {-89.5, 30, -60, -150},      {45, 350, 45, -5},
                                                      {30, 0, -30, 120},           {0, 0, 0, 165},
                                                      {30, 0, -25, -168},          {-60, -300, -59.9, 60.3}};
    const auto reference = PythonValues(R"(
import sys
from math import atan, tan, sin, cos, acos
a, b_a = 6378206.4, 0.9966099246960712
f_4, f2_64, rad = 0.0008475188259821909, 1.795720400985578e-7, 0.017453292519943295
v = [float(x) for x in sys.argv[1:]]
for i in range(0, len(v), 4):
    u1, u2 = atan(b_a * tan(v[i] * rad)), atan(b_a * tan(v[i + 2] * rad))
    F, G, dl = (u1 + u2) / 2, (u2 - u1) / 2, (v[i + 3] - v[i + 1]) * rad
    L = sin(G) ** 2 + (cos(G) ** 2 - sin(F) ** 2) * sin(dl / 2) ** 2
    d = acos(1 - 2 * L)
    U, V = 2 * (sin(F) * cos(G)) ** 2 / (1 - L), 2 * (sin(G) * cos(F)) ** 2 / L
    X, Y, T, E = U + V, U - V, d / sin(d), 2 * cos(d)
    A, B = 4 * T * T * E, 8 * T * T
    S = a * sin(d) * (T - f_4 * (T * X - Y) + f2_64 * (X * (A + (T - (A - E) / 2) * X) - Y * (B + E * Y) + 4 * T * T * X * Y))
    print('%.12f' % (S / 1000))
)",
                                        pairs, 1);
    for (size_t i = 0; i < pairs.size(); ++i) {
        const auto& p = pairs[i];
        SCOPED_TRACE(testing::Message() << p[0] << "," << p[1] << " -> " << p[2] << "," << p[3]);
        double km = -1;
        ASSERT_TRUE(EllipsoidDistance(p[0], p[1], p[2], p[3], nullptr, &km));
        EXPECT_NEAR(km, reference[i][0], 1e-6);
    }
}

} // namespace
