/*
 * Checks how raw counts become physical values, from a table or from a formula with six
 * coefficients. Counts without a usable result must be refused instead of giving an infinite or
 * undefined number. The linear coefficients are also followed into registry strings and into their
 * text form. The last test compares the conversion of a whole run of counts with that of single
 * counts, which have to agree bit for bit.
 */
#include "calibration/CalibrationArray.h"
#include "calibration/LinearCalibration.h"
#include "calibration/TabularCalibration.h"
#include "core/Registry.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <vector>

TEST(TabularCalibration, LooksCountsUpWithinTheTable)
{
    CTabularCalibration c;
    c.SetPlaneKind(kPlaneVisible);
    std::vector<double> table(1024, 5.0);
    // A NaN entry stands for a count without a value, so the lookup has to report failure there
    // although the index is inside the table.
    table[7] = std::numeric_limits<double>::quiet_NaN();
    double v = -1;
    EXPECT_FALSE(c.RawToValue(0, &v, kCelsius)); // not calibrated yet
    c.SetTable(table);
    // Covers both ends of the 1024 entries: 0 and 1023 are the outermost valid counts, -1 and 1024
    // the first ones outside.
    const std::pair<int, bool> cases[] = {{-1, false}, {0, true}, {7, false}, {1023, true}, {1024, false}};
    for (const auto& [raw, ok] : cases)
        EXPECT_EQ(c.RawToValue(raw, &v, kCelsius), ok) << raw;
    // Count 0 is valid here, so the refusal is due to the null output pointer alone.
    EXPECT_FALSE(c.RawToValue(0, nullptr, kCelsius));
}

TEST(TabularCalibration, InfraredEntriesConvertToTheAskedUnit)
{
    CTabularCalibration c;
    c.SetPlaneKind(kPlaneInfrared);
    // Table entries of an infrared plane are in Celsius: 20 becomes 293.15 in Kelvin and 20 * 1.8
    // + 32 = 68 in Fahrenheit. The NaN entry must fail both with and without a conversion.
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
    // The arguments are irradiance, central wavenumber, A, B, slope and offset. Count 100 gives
    // 100 * 0.5 = 50, which is 100 percent of the irradiance 50.
    c.SetCoefficients(50.0, 0, 0, 0, 0.5, 0);
    double v = 0;
    ASSERT_TRUE(c.RawToValue(100, &v, kCelsius));
    EXPECT_DOUBLE_EQ(v, 100.0);

    // Brightness temperature: the inverse Planck function with the band correction.
    const double nu = 930.659, a = 0.9983, b = 0.627;
    c.SetPlaneKind(kPlaneInfrared);
    c.SetCoefficients(0, nu, a, b, 0.1, 0);
    ASSERT_TRUE(c.RawToValue(800, &v, kKelvin));
    // The radiance is 800 * 0.1 + 0 = 80. The inverse Planck function and the correction with a
    // and b turn it into about 279 K.
    const double l = 80.0;
    const double expected = (1.4387752 * nu / std::log(1.191042e-5 * nu * nu * nu / l + 1.0) - b) / a;
    EXPECT_NEAR(v, expected, 1e-9);
    EXPECT_FALSE(c.RawToValue(0, &v, kCelsius)); // radiance 0
    c.SetCoefficients(0, nu, a, b, 0.1, -1);
    // Count 5 gives 5 * 0.1 - 1 = -0.5. Neither this nor the radiance 0 above has a temperature,
    // since the formula divides by the radiance and takes a logarithm.
    EXPECT_FALSE(c.RawToValue(5, &v, kCelsius)); // negative radiance

    c.SetPlaneKind(kPlaneClassification);
    EXPECT_FALSE(c.RawToValue(800, &v, kCelsius));
}

// Coefficients left at 0 give no value instead of an infinite or undefined one.
TEST(LinearCalibration, MissingCoefficientsGiveNoValue)
{
    CLinearCalibration c;
    // The first two rows lack the irradiance, the third the wavenumber and the last the divisor a.
    // Slope 0.5 and count 100 give a usable 50 in each row, so the refusal comes from the missing
    // coefficient.
    const struct {
        int kind;
        double irradiance, nu, a;
    } cases[] = {
        {kPlaneVisible, 0, 0, 0},
        {kPlaneNearInfrared, 0, 0, 0},
        {kPlaneInfrared, 0, 0, 0.9983},
        {kPlaneWaterVapour, 0, 930.659, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.kind);
        c.SetPlaneKind(k.kind);
        c.SetCoefficients(k.irradiance, k.nu, k.a, 0, 0.5, 0);
        // The 7 must survive: a refused conversion leaves the caller's variable untouched.
        double v = 7;
        EXPECT_FALSE(c.RawToValue(100, &v, kCelsius));
        EXPECT_EQ(v, 7);
    }
}

// The six coefficients are registry strings with eight decimals; a read with
// the reset flag starts from 0, one without keeps what a missing value had.
TEST(LinearCalibration, RegistryStringsOfTheSixCoefficients)
{
    const std::string path = "Software\\Brellin\\Zelk\\Test linear calibration";
    CLinearCalibration c;
    c.SetCoefficients(2100.0, 930.5, 0.9983, 0.627, 0.0021, -0.105);
    ASSERT_TRUE(c.WriteRegistry(plat::HKEY_CURRENT_USER, path));
    const std::pair<const char*, const char*> stored[] = {
        {"Solar irradiance", "2100.00000000"}, {"Central wavenumber", "930.50000000"}, {"A", "0.99830000"},
        {"B", "0.62700000"}, {"Slope", "0.00210000"}, {"Offset", "-0.10500000"}};
    for (const auto& [name, text] : stored) {
        std::string value;
        ASSERT_EQ(ReadRegistryString(plat::HKEY_CURRENT_USER, path, name, &value, ""), 0) << name;
        EXPECT_EQ(value, text) << name;
    }
    CLinearCalibration r;
    ASSERT_TRUE(r.ReadRegistry(plat::HKEY_CURRENT_USER, path));
    EXPECT_EQ(r.GetCoefficientsText(), c.GetCoefficientsText());
    EXPECT_DOUBLE_EQ(r.GetOffset(), -0.105);

    // Keys without the values (a read stores the defaults it used).
    for (bool reset : {false, true}) {
        // Each round needs its own key. Because a read stores the defaults it used, a shared key
        // would no longer be empty in the second round.
        const std::string empty = path + (reset ? " reset" : " kept");
        plat::HKEY key = nullptr;
        ASSERT_EQ(OpenRegistryKey(plat::HKEY_CURRENT_USER, empty, &key, nullptr, true), 0);
        plat::RegCloseKey(key);
        CLinearCalibration kept;
        kept.CopyFrom(c);
        ASSERT_TRUE(kept.ReadRegistry(plat::HKEY_CURRENT_USER, empty, reset));
        EXPECT_EQ(kept.GetSlope(), reset ? 0.0 : c.GetSlope());
        EXPECT_EQ(kept.GetSolarIrradiance(), reset ? 0.0 : 2100.0);
    }
}

TEST(LinearCalibration, CoefficientsText)
{
    CLinearCalibration c;
    c.SetCoefficients(2100.0, 930.5, 0.9983, 0.627, 0.0021, -0.105);
    // The text shows the irradiance divided by 100, so 2100 appears as 21.0000. Offset and slope
    // have five decimals, the other numbers four.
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
    // The same count is converted twice to show that a conversion does not alter the coefficients
    // it uses; the irradiance must still be 150 afterwards.
    ASSERT_TRUE(c.RawToValue(50, &second, kCelsius));
    EXPECT_DOUBLE_EQ(first, 50.0);
    EXPECT_DOUBLE_EQ(second, first);
    EXPECT_EQ(c.GetSolarIrradiance(), 150.0);
}

// The per-line path gives, bit for bit, what the per-sample one gives, and NaN where that gives
// nothing; for table and formula calibrations, every temperature unit and counts beyond the table.
TEST(Calibration, RunsOfCountsMatchTheCountByCountValues)
{
    // Every 97th entry, starting with 0, is NaN, so missing values occur inside the table as well
    // as beyond it.
    std::vector<double> table(1024);
    for (size_t i = 0; i < table.size(); ++i)
        table[i] =
            i % 97 == 0 ? std::numeric_limits<double>::quiet_NaN() : -60.0 + 0.137 * static_cast<double>(i);
    auto visible = std::make_unique<CTabularCalibration>();
    visible->SetPlaneKind(kPlaneVisible);
    visible->SetTable(table);
    auto infrared = std::make_unique<CTabularCalibration>();
    infrared->SetPlaneKind(kPlaneInfrared);
    infrared->SetTable(table);
    auto empty = std::make_unique<CTabularCalibration>();
    auto linear = std::make_unique<CLinearCalibration>();
    linear->SetPlaneKind(kPlaneInfrared);
    // With slope 0.1 and offset -5 the counts up to 50 have a radiance of 0 or less, which gives
    // the formula calibration counts without a value too.
    linear->SetCoefficients(0, 930.659, 0.9983, 0.627, 0.1, -5);
    std::vector<uint16_t> raw(3000);
    // Since 37 and 1100 share no factor, the sequence passes through all counts from 0 to 1099
    // before it repeats, in mixed order. Counts from 1024 on lie beyond the table.
    for (size_t i = 0; i < raw.size(); ++i)
        raw[i] = static_cast<uint16_t>((i * 37) % 1100); // some beyond the 1024 entries
    CCalibrationArray array;
    array.SetAt(0, std::move(visible));
    array.SetAt(1, std::move(infrared));
    array.SetAt(2, std::move(empty));
    array.SetAt(3, std::move(linear));
    // Plane 9 was never set and plane 2 has no table, so both paths must agree on having no values
    // at all. Unit 7 is tried beside the three named ones for the same reason.
    for (int plane : {0, 1, 2, 3, 9}) {
        for (int unit : {int(kCelsius), int(kFahrenheit), int(kKelvin), 7}) {
            // The prefilled 1.5 exposes entries that the run conversion fails to write: where no
            // value exists the result has to be NaN, not what was there before.
            std::vector<double> run(raw.size(), 1.5);
            const int valid =
                array.RawToValues(plane, raw.data(), static_cast<int>(raw.size()), run.data(), unit);
            int expectedValid = 0;
            for (size_t i = 0; i < raw.size(); ++i) {
                double v = 0;
                if (array.RawToValue(plane, raw[i], &v, unit)) {
                    ++expectedValid;
                    // Comparing the bytes is stricter than ==, which would treat 0.0 and -0.0 as
                    // equal.
                    ASSERT_EQ(std::memcmp(&v, &run[i], sizeof v), 0) << plane << " " << unit << " " << raw[i];
                } else {
                    ASSERT_TRUE(std::isnan(run[i])) << plane << " " << unit << " " << raw[i];
                }
            }
            EXPECT_EQ(valid, expectedValid) << plane << " " << unit;
        }
    }
}
