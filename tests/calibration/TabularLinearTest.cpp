#include "calibration/LinearCalibration.h"
#include "calibration/TabularCalibration.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

TEST(TabularCalibration, LooksCountsUpWithinTheTable)
{
    CTabularCalibration c;
    c.SetPlaneKind(kPlaneVisible);
    std::vector<double> table(1024, 5.0);
    table[7] = std::numeric_limits<double>::quiet_NaN();
    double v = -1;
    EXPECT_FALSE(c.RawToValue(0, &v, kCelsius)); // not calibrated yet
    c.SetTable(table);
    const std::pair<int, bool> cases[] = {{-1, false}, {0, true}, {7, false}, {1023, true}, {1024, false}};
    for (const auto& [raw, ok] : cases)
        EXPECT_EQ(c.RawToValue(raw, &v, kCelsius), ok) << raw;
    EXPECT_FALSE(c.RawToValue(0, nullptr, kCelsius));
}

TEST(TabularCalibration, InfraredEntriesConvertToTheAskedUnit)
{
    CTabularCalibration c;
    c.SetPlaneKind(kPlaneInfrared);
    c.SetTable({20.0, std::numeric_limits<double>::quiet_NaN()});
    double v = 0;
    ASSERT_TRUE(c.RawToValue(0, &v, kKelvin));
    EXPECT_NEAR(v, 293.15, 1e-9);
    ASSERT_TRUE(c.RawToValue(0, &v, kFahrenheit));
    EXPECT_NEAR(v, 68.0, 1e-9);
    ASSERT_TRUE(c.RawToValue(0, &v, kCelsius));
    EXPECT_EQ(v, 20.0);
    EXPECT_FALSE(c.RawToValue(1, &v, kCelsius));
    EXPECT_FALSE(c.RawToValue(1, &v, kKelvin));
}

TEST(LinearCalibration, VisibleInfraredAndOtherPlanes)
{
    CLinearCalibration c;
    c.SetPlaneKind(kPlaneVisible);
    c.SetCoefficients(50.0, 0, 0, 0, 0.5, 0);
    double v = 0;
    ASSERT_TRUE(c.RawToValue(100, &v, kCelsius));
    EXPECT_DOUBLE_EQ(v, 100.0);

    // Brightness temperature: the inverse Planck function with the band correction.
    const double nu = 930.659, a = 0.9983, b = 0.627;
    c.SetPlaneKind(kPlaneInfrared);
    c.SetCoefficients(0, nu, a, b, 0.1, 0);
    ASSERT_TRUE(c.RawToValue(800, &v, kKelvin));
    const double l = 80.0;
    const double expected = (1.4387752 * nu / std::log(1.191042e-5 * nu * nu * nu / l + 1.0) - b) / a;
    EXPECT_NEAR(v, expected, 1e-9);
    EXPECT_FALSE(c.RawToValue(0, &v, kCelsius)); // radiance 0
    c.SetCoefficients(0, nu, a, b, 0.1, -1);
    EXPECT_FALSE(c.RawToValue(5, &v, kCelsius)); // negative radiance

    c.SetPlaneKind(kPlaneClassification);
    EXPECT_FALSE(c.RawToValue(800, &v, kCelsius));
}

TEST(LinearCalibration, CoefficientsText)
{
    CLinearCalibration c;
    c.SetCoefficients(2100.0, 930.5, 0.9983, 0.627, 0.0021, -0.105);
    EXPECT_EQ(c.GetCoefficientsText(),
              "  Solirad: 21.0000,\r\n  Bconvert: 930.5000, 0.9983, 0.6270,\r\n  Radoff: -0.10500,\r\n"
              "  Radscale: 0.00210");
}

TEST(LinearCalibration, IrradianceAboveHundredGivesStableValues)
{
    CLinearCalibration c;
    c.SetPlaneKind(kPlaneVisible);
    c.SetCoefficients(150.0, 0, 0, 0, 0.5, 0);
    double first = 0, second = 0;
    ASSERT_TRUE(c.RawToValue(50, &first, kCelsius));
    ASSERT_TRUE(c.RawToValue(50, &second, kCelsius));
    EXPECT_DOUBLE_EQ(first, 50.0);
    EXPECT_DOUBLE_EQ(second, first);
    EXPECT_EQ(c.GetSolarIrradiance(), 150.0);
}
