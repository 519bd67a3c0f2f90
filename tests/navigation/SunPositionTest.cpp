// Sun angles against pyorbital's astronomy module.
#include "navigation/SunPosition.h"

#include "common/TestUtil.h"
#include "platform/base/Format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <sstream>

TEST(SunPosition, MatchesPyorbitalOverGridOfPlacesAndTimes)
{
    REQUIRE_PYTHON_MODULES("pyorbital.astronomy", "numpy");
    // Grid: latitudes, longitudes, days of 2024 and minutes of the day.
    const int lats[] = {-75, -40, -10, 0, 23, 52, 70};
    const int lons[] = {-170, -95, -30, 0, 12, 88, 150, 179};
    const int days[] = {1, 45, 80, 120, 172, 200, 266, 300, 355, 366};
    const int minutes[] = {0, 185, 444, 720, 901, 1170, 1439};
    std::ostringstream input;
    for (int lat : lats)
        for (int lon : lons)
            for (int day : days)
                for (int minute : minutes)
                    input << lat << ' ' << lon << ' ' << day << ' ' << minute << '\n';
    const std::string dir = testutil::MakeTempDir("sun");
    testutil::WriteFileText(dir + "/grid.txt", input.str());
    const char* script = R"PY(
import sys, datetime, numpy as np
from pyorbital import astronomy
for line in open(sys.argv[1]):
    lat, lon, day, minute = (int(v) for v in line.split())
    t = datetime.datetime(2024, 1, 1) + datetime.timedelta(days=day - 1, minutes=minute)
    alt, azi = astronomy.get_alt_az(t, lon, lat)
    # The low-order series of the read-outs, written out independently.
    g = ((minute / 60.0 - 12.0) / 24.0 + (day - 1)) * 2 * np.pi / 365
    g = min(g, 2 * np.pi)
    d = (0.006918 - 0.399912 * np.cos(g) + 0.070257 * np.sin(g) - 0.006758 * np.cos(2 * g)
         + 0.000907 * np.sin(2 * g) - 0.002697 * np.cos(3 * g) + 0.00148 * np.sin(3 * g))
    eq = 229.18 * (0.00007 + 0.001868 * np.cos(g) - 0.032077 * np.sin(g) - 0.014615 * np.cos(2 * g)
                   - 0.040849 * np.sin(2 * g))
    ha = np.radians(((lon % 360) * 4 + eq + minute) / 4.0 - 180.0)
    la = np.radians(lat)
    z = np.arccos(np.clip(np.sin(la) * np.sin(d) + np.cos(la) * np.cos(d) * np.cos(ha), -1, 1))
    print("%.6f %.6f %.9f" % (90.0 - np.degrees(alt), np.degrees(azi) % 360.0, np.degrees(z)))
)PY";
    std::string out;
    ASSERT_EQ(testutil::RunPython(script, {dir + "/grid.txt"}, &out), 0) << out;
    std::istringstream results(out);
    std::istringstream cases(input.str());
    double worstZenith = 0, worstAzimuth = 0, worstSeries = 0;
    int lat, lon, day, minute;
    int count = 0;
    while (cases >> lat >> lon >> day >> minute) {
        double refZenith, refAzimuth, seriesZenith;
        ASSERT_TRUE(results >> refZenith >> refAzimuth >> seriesZenith);
        double zenith, azimuth;
        ComputeSolarZenithAzimuth(lat, lon, day, minute, &zenith, &azimuth);
        worstZenith = std::max(worstZenith, std::fabs(zenith - refZenith));
        worstSeries = std::max(worstSeries, std::fabs(zenith - seriesZenith));
        // The azimuth is undefined with the sun overhead and meaningless far below the horizon's
        // pole; compare it where the sun is well off the zenith.
        if (refZenith > 2.0 && std::fabs(lat) < 89.0) {
            double d = std::fabs(azimuth - refAzimuth);
            if (d > 180)
                d = 360 - d;
            worstAzimuth = std::max(worstAzimuth, d * std::sin(refZenith * M_PI / 180.0));
        }
        ++count;
    }
    std::printf("sun position: %d cases, largest zenith difference %.4f deg, largest azimuth difference "
                "(scaled by sin zenith) %.4f deg; against the same series in Python %.2e deg\n",
                count, worstZenith, worstAzimuth, worstSeries);
    // The read-outs use a low-order series for declination and equation of time whose own error
    // reaches about a quarter of a degree against pyorbital's astronomy; the series itself must be
    // reproduced exactly.
    EXPECT_LT(worstSeries, 1e-6);
    EXPECT_LT(worstZenith, 0.3);
    EXPECT_LT(worstAzimuth, 0.3);
}

TEST(SunPosition, LastMinuteOfLeapYearCapsTheFractionalYear)
{
    // Day 366 minute 1439 would pass a whole turn; it is capped, so the answer equals day 365 + 1 day.
    double z1, a1, z2, a2;
    ComputeSolarZenithAzimuth(0, 0, 366, 1439, &z1, &a1);
    ComputeSolarZenithAzimuth(0, 0, 367, 1439, &z2, &a2);
    EXPECT_DOUBLE_EQ(z1, z2);
    EXPECT_DOUBLE_EQ(a1, a2);
    ComputeSolarZenithAzimuth(45, 0, 1, 720, &z1, &a1);
    EXPECT_NEAR(z1, 45 + 23, 1.0); // winter: sun low in the south at noon
    EXPECT_NEAR(a1, 180, 2.0);
}

// The instant is kept between calls: every change of day or minute is seen.
TEST(SunPosition, EachCallTakesItsOwnInstant)
{
    struct Case {
        int day, minute;
    };
    for (const Case& c : {Case{80, 600}, Case{80, 601}, Case{81, 601}, Case{81, 600}, Case{80, 600}}) {
        double zenith = 0, azimuth = 0;
        ComputeSolarZenithAzimuth(52, 12, c.day, c.minute, &zenith, &azimuth);
        EXPECT_DOUBLE_EQ(zenith, SolarZenith(SolarInstant(c.day, c.minute), 52, 12))
            << c.day << " " << c.minute;
    }
}

// The exact-instant sun of the export planes: pyorbital's astronomy at seconds across this
// century, places from pole to pole.
TEST(SunPosition, SunAtMatchesPyorbitalToAHundredthOfADegree)
{
    REQUIRE_PYTHON_MODULES("pyorbital.astronomy", "numpy");
    const double lats[] = {-89, -61.5, -20, 0, 33.3, 56, 78};
    const double lons[] = {-179.5, -100, -3, 0, 47.25, 120, 180};
    // 1999-12-31 23:59:59.5, 2010-06-21 12:00, 2024-03-15 09:30:12.167, 2031-10-17 02:45:00, 2049-12-31 18:00
    const double times[] = {946684799.5, 1277121600.0, 1710495012.167, 1950144300.0, 2524593600.0};
    std::ostringstream input;
    for (double t : times)
        for (double lat : lats)
            for (double lon : lons)
                input << plat::Format("%.3f %.4f %.4f\n", t, lat, lon);
    const std::string dir = testutil::MakeTempDir("sunat");
    testutil::WriteFileText(dir + "/cases.txt", input.str());
    const char* script = R"PY(
import sys, numpy as np
from pyorbital import astronomy
for row in open(sys.argv[1]):
    t, lat, lon = (float(v) for v in row.split())
    when = np.datetime64(int(round(t * 1000)), 'ms')
    alt, azi = astronomy.get_alt_az(when, lon, lat)
    print('%.8f %.8f' % (90.0 - np.degrees(alt), np.degrees(azi) % 360.0))
)PY";
    std::string out;
    ASSERT_EQ(testutil::RunPython(script, {dir + "/cases.txt"}, &out), 0) << out;
    std::istringstream results(out), cases(input.str());
    double t, lat, lon, worstZenith = 0, worstAzimuth = 0;
    while (cases >> t >> lat >> lon) {
        double refZenith = 0, refAzimuth = 0;
        ASSERT_TRUE(results >> refZenith >> refAzimuth);
        const TSunAt sun = SunAt(t);
        double zenith = 0, azimuth = 0;
        SunZenithAzimuthAt(sun, lat, lon, &zenith, &azimuth);
        EXPECT_DOUBLE_EQ(SunZenithAt(sun, lat, lon), zenith);
        worstZenith = std::max(worstZenith, std::fabs(zenith - refZenith));
        double d = std::fabs(azimuth - refAzimuth);
        d = std::min(d, 360 - d);
        worstAzimuth = std::max(worstAzimuth, d * std::sin(refZenith * M_PI / 180.0));
    }
    std::printf("exact-instant sun: largest zenith difference %.5f deg, azimuth %.5f deg\n", worstZenith,
                worstAzimuth);
    EXPECT_LT(worstZenith, 0.001);
    EXPECT_LT(worstAzimuth, 0.001);
}
