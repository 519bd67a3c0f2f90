// The GOES imager of the GVAR stream: channel to detector choice, the count to radiance to
// temperature conversion by hand from NOAA's equations, the same counts against satpy's GOES
// imager conversion, and the stored and registry forms.
#include "calibration/GeostationaryCalibration.h"
#include "common/TestUtil.h"
#include "core/RawDataSource.h"
#include "core/Registry.h"
#include "platform/base/Archive.h"
#include "platform/base/Stream.h"

#include <cmath>
#include <gtest/gtest.h>
#include <sstream>

// Apart from the names of the other test files compiled with this one as a unit.
namespace {
namespace gvar_calibration_test {

namespace {

// The least a source must offer to InitialiseFromSource. It calls its band visible on purpose of
// contrast: the calibration is expected to keep the plane kind of its own channel. Ten stored bits
// lead to a table of 1024 entries.
struct FakeSource : CRawDataSource {
    std::string path = "/nowhere";
    const std::string& GetPath() const override { return path; }
    int64_t GetDataOffset() override { return 0; }
    int GetBandKind(const std::string&, bool) override { return kPlaneVisible; }
    int GetStoredBitsPerPixel(const std::string&, bool) override { return 10; }
    bool IsInverted(const std::string&, bool) override { return true; }
};

// The order matters: a channel cannot be chosen without a satellite, and the coefficients cannot
// be updated without either.
void Select(CGVARCalibration& c, int satellite, int channel)
{
    EXPECT_TRUE(c.SetSatellite(satellite));
    EXPECT_TRUE(c.SelectChannel(channel));
    EXPECT_TRUE(c.UpdateCoefficients());
}

std::vector<uint8_t> Store(CCalibration& c)
{
    plat::MemoryStream stream;
    plat::Archive ar(stream, plat::Archive::store);
    // The archive is closed before the bytes are copied out, so the record is complete.
    c.Serialize(ar);
    ar.Close();
    return stream.data();
}

// The temperature (Celsius) of a count by NOAA's three steps, with constants typed here from the
// published tables rather than taken from the class.
double ByHand(double count, double m, double b, double nu, double alpha, double beta, double gamma)
{
    // The count must lie above the bias b; otherwise the radiance is not positive and the
    // logarithm below has no use. For GOES-8 channel 2, count 80 gives (80 - 68.2167) / 227.3889 =
    // 0.0518.
    const double R = (count - b) / m;
    // Planck's law solved for temperature gives the effective value, which the quadratic then
    // corrects to the real one in kelvin.
    const double teff = 1.4387752 * nu / std::log(1 + 1.191042e-5 * nu * nu * nu / R);
    return alpha + beta * teff + gamma * teff * teff - 273.15;
}

} // namespace

TEST(GVARCalibration, ChannelsChooseTheirDetectors)
{
    struct Case {
        // The detector depends on the satellite as well as the channel: channel 3 is detector 3 on
        // GOES-8 but 4 on GOES-12, and channel 5 moves from detector 8 on GOES-10 to 10 on
        // GOES-13.
        int satellite, channel, detector, planeKind;
        const char* name;
    } cases[] = {
        {8, 1, 0, kPlaneVisible, "Channel 1 VIS"},    {8, 2, 1, kPlaneInfrared, "Channel 2A NIR"},
        {8, 3, 3, kPlaneWaterVapour, "Channel 3 WV"}, {11, 4, 6, kPlaneInfrared, "Channel 4A IR"},
        {10, 5, 8, kPlaneInfrared, "Channel 5A IR"},  {12, 3, 4, kPlaneWaterVapour, "Channel 3A WV"},
        {13, 5, 10, kPlaneInfrared, "Channel 6 IR"},  {15, 4, 6, kPlaneInfrared, "Channel 4A IR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.satellite) + " channel " + std::to_string(c.channel));
        // A new object for each case, so no choice carries over from the previous one.
        CGVARCalibration g;
        Select(g, c.satellite, c.channel);
        EXPECT_EQ(g.GetDetector(), c.detector);
        EXPECT_EQ(g.GetPlaneKind(), c.planeKind);
        EXPECT_EQ(g.GetPlaneKindName(), c.name);
        EXPECT_EQ(g.GetUnitKind(), c.planeKind == kPlaneVisible ? kUnitAlbedo : kUnitTemperature);
        EXPECT_TRUE(g.IsCalibrated());
        EXPECT_TRUE(g.IsMappingValid());
        EXPECT_EQ(g.GetRawBits(), 10);
    }
    CGVARCalibration g;
    EXPECT_FALSE(g.SetSatellite(0));
    EXPECT_FALSE(g.SelectChannel(1)) << "no satellite yet";
    EXPECT_FALSE(g.UpdateCoefficients());
    // Satellite 7 is accepted as a number; the refusal comes when a channel is chosen.
    ASSERT_TRUE(g.SetSatellite(7));
    EXPECT_FALSE(g.SelectChannel(1)) << "GOES-7 is no GVAR imager";
    ASSERT_TRUE(g.SetSatellite(9));
    // Channels are numbered from 1 to 5, so 0 and 6 are the nearest values outside.
    EXPECT_FALSE(g.SelectChannel(6));
    EXPECT_FALSE(g.SelectChannel(0));
    EXPECT_EQ(g.GetPlaneKindName(), CTabularCalibration().GetPlaneKindName()) << "no detector: the base name";

    // Scaling by channel, the same on every satellite of its series; none outside 8 to 15.
    EXPECT_EQ(CGVARCalibration::LookUp(9, 3).M, 38.8383);
    // LookUp takes a detector, not a channel. A pair without an entry is answered with a scale of
    // 1 and a wave number of 0, so the caller must look at nu to know that there is nothing to
    // convert with.
    EXPECT_EQ(CGVARCalibration::LookUp(14, 3).M, 1.0) << "GOES-14 has no single channel 3 detector";
    EXPECT_EQ(CGVARCalibration::LookUp(14, 5).B, 29.1287);
    EXPECT_EQ(CGVARCalibration::LookUp(12, 10).M, 5.5297);
    EXPECT_EQ(CGVARCalibration::LookUp(11, 10).nu, 0.0);
    EXPECT_EQ(CGVARCalibration::LookUp(16, 6).M, 1.0);
    EXPECT_EQ(CGVARCalibration::LookUp(16, 6).nu, 0.0);
}

TEST(GVARCalibration, TemperaturesFollowTheNOAAEquations)
{
    // NOAA OSPO GVAR conversion, Tables 1 (m, b) and 3-1, 3-5, 3-6, 3-8 (n, a, b, g).
    struct Case {
        // The scaling pair m and b is common to several satellites, while the other four numbers
        // belong to one detector of one satellite.
        int satellite, channel;
        double m, b, nu, alpha, beta, gamma;
    } cases[] = {
        {8, 2, 227.3889, 68.2167, 2556.71, -0.618007, 1.001825, -6.021442e-07},
        {12, 3, 38.8383, 29.1287, 1536.43, -5.278975, 1.016476, -7.754348e-06},
        {13, 4, 5.2285, 15.6854, 937.23449, -0.52227011, 1.0023802, -2.0798856e-06},
        {15, 5, 5.5297, 16.5892, 753.72229, -0.16676232, 1.0002673, 7.3287547e-07},
        {9, 5, 5.0273, 15.3332, 834.02, -0.317704, 1.001058, -2.245684e-07},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.satellite) + " channel " + std::to_string(c.channel));
        CGVARCalibration g;
        Select(g, c.satellite, c.channel);
        // The lowest count, 80, is above the largest bias in the cases, 68.2167, and 1022 is the
        // last count before the reserved end of the range.
        for (int count : {80, 300, 650, 1022}) {
            double v = 0;
            ASSERT_TRUE(g.RawToValue(count, &v, kCelsius));
            EXPECT_NEAR(v, ByHand(count, c.m, c.b, c.nu, c.alpha, c.beta, c.gamma), 1e-9) << count;
            double k = 0;
            ASSERT_TRUE(g.RawToValue(count, &k, kKelvin));
            EXPECT_NEAR(k, v + 273.15, 1e-9);
        }
        double v = 0;
        for (int count : {0, 1023}) {
            // Counts 0 and 1023 carry no measurement. The call still succeeds and hands out
            // kNoValue, so a caller has to test the value and not just the result.
            ASSERT_TRUE(g.RawToValue(count, &v, kCelsius)) << count;
            EXPECT_EQ(v, CGVARCalibration::kNoValue) << count;
        }
    }
    // Below the scaling bias there is no radiance, hence no temperature.
    CGVARCalibration shortwave;
    Select(shortwave, 10, 2);
    double v = 0;
    // (60 - 68.2167) / 227.3889 is negative, so this count takes the same way out as 0 and 1023.
    ASSERT_TRUE(shortwave.RawToValue(60, &v, kCelsius));
    EXPECT_EQ(v, CGVARCalibration::kNoValue);
    // The visible channel in percent of full scale.
    CGVARCalibration visible;
    Select(visible, 14, 1);
    // Full scale is 1024: 512 / 1024 gives exactly 50 %, where 1023 would give 50.05. Asking for
    // kelvin makes no difference to a visible channel.
    ASSERT_TRUE(visible.RawToValue(512, &v, kKelvin));
    EXPECT_DOUBLE_EQ(v, 50.0);
    // The whole-run conversion answers as the single one.
    const uint16_t counts[] = {0, 5, 300, 1023};
    double values[4];
    CGVARCalibration ir;
    Select(ir, 11, 4);
    EXPECT_EQ(ir.RawToValues(counts, 4, values, kKelvin), 4);
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(ir.RawToValue(counts[i], &v, kKelvin));
        EXPECT_EQ(values[i], v);
    }
    // Not calibrated: nothing.
    CGVARCalibration none;
    EXPECT_FALSE(none.RawToValue(300, &v, kCelsius));
}

TEST(GVARCalibration, AgreesWithSatpysGOESImagerConversion)
{
    REQUIRE_PYTHON_MODULES("satpy", "numpy", "xarray");
    // satpy keeps the linear fits of the same NOAA pages (T = a + b Teff, the mean of a
    // channel's detectors) with NOAA's older radiation constants: within 0.15 K of the quadratic
    // fits of a channel's first detector. Another detector's channel is tens of kelvin away.
    const char script[] = R"PY(
import sys, numpy as np, xarray as xr
from satpy.readers.goes_imager_nc import CALIB_COEFS, GOESNCBaseFileHandler as H
rows = [l.split() for l in open(sys.argv[1]) if l.strip()]
out = np.full(len(rows), np.nan)
for key in sorted(set((r[0], r[1]) for r in rows)):
    at = [i for i, r in enumerate(rows) if (r[0], r[1]) == key]
    co = CALIB_COEFS['GOES-' + key[0]][key[1]]
    counts = xr.DataArray(np.array([float(rows[i][2]) for i in at]))
    rad = H._ircounts2radiance(counts, co['scale'], co['offset'])
    mean = {k: float(np.mean(co[k])) for k in ('a', 'b', 'n')}
    mean.update(btmin=co['btmin'], btmax=co['btmax'])
    out[at] = H._calibrate_ir(rad, mean).values
for v in out:
    print('nan' if not np.isfinite(v) else repr(float(v)))
)PY";
    // The rows for the script and the vector of our values are filled in step; they are matched by
    // position later on.
    std::ostringstream rows;
    std::vector<double> ours;
    for (int satellite = 8; satellite <= 15; ++satellite) {
        const bool later = satellite >= 12;
        // From GOES-12 on the water vapour and the last infrared channel have other wavelengths,
        // and satpy files them under other keys.
        const char* keys[] = {"03_9", later ? "06_5" : "06_8", "10_7", later ? "13_3" : "12_0"};
        for (int channel = 2; channel <= 5; ++channel) {
            CGVARCalibration g;
            Select(g, satellite, channel);
            // Seven counts for each of four channels on eight satellites, 224 conversions in all,
            // starting above the largest bias.
            for (int count = 100; count <= 1000; count += 150) {
                double v = 0;
                ASSERT_TRUE(g.RawToValue(count, &v, kKelvin));
                rows << satellite << ' ' << keys[channel - 2] << ' ' << count << '\n';
                ours.push_back(v);
            }
        }
    }
    const std::string input = testutil::MakeTempDir("gvar") + "/counts.txt";
    testutil::WriteFileText(input, rows.str());
    std::string out;
    // The output is printed on failure, since it then holds what the script had to say.
    ASSERT_EQ(testutil::RunPython(script, {input}, &out), 0) << out;
    std::istringstream in(out);
    int compared = 0;
    double largest = 0;
    for (double v : ours) {
        std::string text;
        // The script works through the rows in groups but puts each result back at its row's
        // place, so its output has the order of the input. The text is read before the nan test,
        // so a skipped value does not shift the ones after it.
        ASSERT_TRUE(in >> text);
        if (text == "nan")
            continue; // outside satpy's plausible range
        largest = std::max(largest, std::fabs(v - std::stod(text)));
        EXPECT_NEAR(v, std::stod(text), 0.15);
        ++compared;
    }
    // At least 151 of the 224 values must really be compared; otherwise a script that answers nan
    // throughout would pass.
    EXPECT_GT(compared, 150);
    std::printf("%d counts compared, largest difference %.3f K\n", compared, largest);
}

TEST(GVARCalibration, StoredAndRegistryFormsKeepTheCoefficients)
{
    CGVARCalibration g;
    Select(g, 12, 3);
    FakeSource source;
    ASSERT_TRUE(g.InitialiseFromSource(&source));
    // The source reported a visible band, yet the plane stays water vapour, as the chosen channel
    // says.
    EXPECT_EQ(g.GetPlaneKind(), kPlaneWaterVapour);
    ASSERT_EQ(g.GetTable().size(), 1024u);
    double v = 0;
    ASSERT_TRUE(g.RawToValue(400, &v, kCelsius));
    EXPECT_EQ(g.GetTable()[400], v);
    // The table marks a count without a value by NaN, while RawToValue reports the same count as
    // kNoValue.
    EXPECT_TRUE(std::isnan(g.GetTable()[0]));

    const std::vector<uint8_t> bytes = Store(g);
    plat::MemoryStream in(bytes);
    plat::Archive ar(in, plat::Archive::load);
    std::unique_ptr<CCalibration> back = CreateCalibrationFromArchive(ar);
    ASSERT_NE(back, nullptr);
    auto* b = dynamic_cast<CGVARCalibration*>(back.get());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->GetSatellite(), 12);
    EXPECT_EQ(b->GetDetector(), 4);
    EXPECT_EQ(b->GetCoefficients().gamma, -7.754348e-06);
    // Storing the loaded object again must give identical bytes, which also covers the fields not
    // compared one by one.
    EXPECT_EQ(Store(*back), bytes);

    const std::string path = "Software\\Brellin\\Zelk\\Test\\GVAR";
    ASSERT_TRUE(g.WriteRegistry(plat::HKEY_CURRENT_USER, path));
    std::string text;
    HKEY key = nullptr;
    ASSERT_EQ(plat::RegOpenKey(plat::HKEY_CURRENT_USER, path, &key), 0);
    ReadRegistryString(&key, "Temperature V", &text, "");
    // The registry keeps the numbers as text with eight decimals, enough for the wave number to
    // return unchanged.
    EXPECT_EQ(text, "1536.43000000");
    plat::RegCloseKey(key);
    CGVARCalibration r;
    ASSERT_TRUE(r.ReadRegistry(plat::HKEY_CURRENT_USER, path));
    EXPECT_EQ(r.GetCoefficients().nu, 1536.43);
    // Small coefficients lose digits on this way: -7.754348e-06 is written as -0.00000775. The
    // archive, checked above, keeps the full value.
    EXPECT_NEAR(r.GetCoefficients().gamma, -7.75e-06, 1e-12) << "eight decimals";
}

}  // namespace gvar_calibration_test
}  // namespace
