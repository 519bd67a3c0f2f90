// The FCI calibration: radiance lines with a knee, reflectance and brightness
// temperature (against numpy's inverse Planck function), the refusals, and
// the stored record through the factory.
#include "calibration/MTGFCICalibration.h"

#include "calibration/Calibration.h"
#include "calibration/SunNormalisation.h"
#include "common/TestUtil.h"
#include "platform/base/Archive.h"
#include "platform/base/Stream.h"

#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>

namespace {

constexpr float kC1 = 1.1910427e-5f; // mW / (m2 sr cm-4)
constexpr float kC2 = 1.4387752f;    // cm K

CMTGFCICalibration::Coefficients Infrared(float nu)
{
    CMTGFCICalibration::Coefficients c;
    c.channel = "IR_105";
    c.a1 = 0.05f;
    c.b1 = 0.0f;
    c.A = 0.9995f;
    c.B = 0.35f;
    c.C1 = kC1;
    c.C2 = kC2;
    c.nu = nu;
    return c;
}

TEST(MTGFCICalibration, RadianceLinesAndReflectance)
{
    std::unique_ptr<CCalibration> made = CreateCalibration(38);
    ASSERT_NE(made, nullptr);
    auto* cal = dynamic_cast<CMTGFCICalibration*>(made.get());
    ASSERT_NE(cal, nullptr);
    EXPECT_EQ(cal->GetInstrumentName(), "Flexible Combined Imager");
    cal->SetPlaneKind(kPlaneVisible);
    EXPECT_EQ(cal->GetPlaneKindName(), "Visible");
    double value = 0;
    EXPECT_FALSE(cal->RawToRadiance(10, &value)); // no calibrated values yet
    EXPECT_FALSE(cal->CalibratePixel(10, 0, &value, kKelvin));

    CMTGFCICalibration::Coefficients c;
    c.channel = "VIS_06";
    c.a1 = 0.25f;
    c.b1 = 1.0f;
    c.twoLines = 1;
    c.knee = 1000;
    c.a2 = 0.5f;
    c.b2 = -249.0f;
    c.d = 1.0167f;
    c.E = 1600.0f;
    cal->SetCoefficients(c);
    EXPECT_EQ(cal->GetPlaneKindName(), "VIS_06");
    ASSERT_TRUE(cal->RawToRadiance(1000, &value));
    EXPECT_DOUBLE_EQ(value, 251.0);
    ASSERT_TRUE(cal->RawToRadiance(1001, &value));
    EXPECT_DOUBLE_EQ(value, 251.5);
    EXPECT_FALSE(cal->RawToValue(1000, &value, kKelvin)); // everything goes through CalibratePixel
    // So no caller may take its pixels from a table of RawToValue by count.
    EXPECT_FALSE(CalibratesCountThenSun(cal));
    EXPECT_FALSE(cal->InitialiseFromSource(nullptr));

    // At the zenith sun: L pi d2 / E 100, with d2 in single precision.
    ASSERT_TRUE(cal->CalibratePixel(400, 0.0, &value, kKelvin));
    const float d2 = c.d * c.d;
    EXPECT_DOUBLE_EQ(value, 101.0 * 3.141592653589793 * double(d2) / 1600.0 * 100.0);
    ASSERT_TRUE(cal->CalibratePixel(400, 60.0, &value, kKelvin));
    EXPECT_NEAR(value, 2 * 101.0 * 3.141592653589793 * double(d2) / 1600.0 * 100.0, 1e-9);
    EXPECT_TRUE(cal->GetRefusal().empty());

    // No irradiance, and the sun on the horizon, give no reflectance and say why.
    ASSERT_FALSE(cal->CalibratePixel(400, 90.0, &value, kKelvin));
    EXPECT_NE(cal->GetRefusal().find("horizon"), std::string::npos);
    c.E = 0;
    cal->SetCoefficients(c);
    ASSERT_FALSE(cal->CalibratePixel(400, 0.0, &value, kKelvin));
    EXPECT_NE(cal->GetRefusal().find("irradiance"), std::string::npos);
    cal->SetPlaneKind(kPlaneNearInfrared);
    EXPECT_FALSE(cal->CalibratePixel(400, 0.0, &value, kKelvin));
    cal->SetPlaneKind(kPlaneClassification);
    EXPECT_FALSE(cal->CalibratePixel(400, 0.0, &value, kKelvin));
}

// One Python call: numpy's inverse Planck function in wave-number form, in double
// precision, with the brightness-temperature correction A, B. Arguments: triples
// of wavenumber, A, B and then radiances separated by "--".
const char* const kPlanck = R"PY(
import sys, numpy as np
c1, c2 = 1.1910427e-5, 1.4387752
args = sys.argv[1:]
cut = args.index("--")
channels = [tuple(float(v) for v in args[i:i + 3]) for i in range(0, cut, 3)]
radiances = np.array([float(v) for v in args[cut + 1:]])
for nu, a, b in channels:
    t = c2 * nu / (a * np.log(1 + c1 * nu ** 3 / radiances)) - b / a
    print(" ".join("%.9f" % v for v in t))
)PY";

TEST(MTGFCICalibration, BrightnessTemperatureAgreesWithNumpysPlanckInverse)
{
    REQUIRE_PYTHON_MODULES("numpy");
    // Central wavenumbers of the infra-red and water-vapour channels.
    const float wavenumbers[] = {2569.1f, 1595.7f, 1370.8f, 1148.6f, 1035.4f, 930.9f, 837.4f, 748.4f};
    const int counts[] = {20, 100, 400, 1000, 2000, 3500};
    std::vector<std::string> args;
    for (float nu : wavenumbers)
        for (float v : {nu, 0.9995f, 0.35f})
            args.push_back(std::to_string(double(v)));
    args.push_back("--");
    for (int n : counts)
        args.push_back(std::to_string(double(0.05f) * n));
    std::string out, err;
    const int status = testutil::RunPython(kPlanck, args, &out, &err);
    ASSERT_EQ(status, 0) << err;
    std::istringstream in(out);
    CMTGFCICalibration cal;
    for (float nu : wavenumbers) {
        cal.SetCoefficients(Infrared(nu));
        cal.SetPlaneKind(nu > 1300 && nu < 1700 ? kPlaneWaterVapour : kPlaneInfrared);
        for (int n : counts) {
            double expected = 0, kelvin = 0, celsius = 0;
            ASSERT_TRUE(in >> expected);
            ASSERT_TRUE(cal.CalibratePixel(n, 30.0, &kelvin, kKelvin));
            EXPECT_NEAR(kelvin, expected, 0.01) << nu << " cm-1, count " << n;
            ASSERT_TRUE(cal.CalibratePixel(n, 30.0, &celsius, kCelsius));
            EXPECT_NEAR(celsius, kelvin - 273.15, 1e-9);
        }
    }
    // No radiance, or a negative one, has no temperature.
    double value = 0;
    EXPECT_FALSE(cal.CalibratePixel(0, 0, &value, kKelvin));
    EXPECT_FALSE(cal.CalibratePixel(-5, 0, &value, kKelvin));
}

TEST(MTGFCICalibration, StoredRecordComesBackWhole)
{
    CMTGFCICalibration cal;
    CMTGFCICalibration::Coefficients c = Infrared(930.9f);
    c.twoLines = 1;
    c.knee = 1000;
    c.a2 = 1.0e-3f;
    c.b2 = -2.5f;
    c.reserved = 42.5f;
    c.d = 0.98f;
    c.E = 1.5e3f;
    cal.SetCoefficients(c);
    cal.SetPlaneKind(kPlaneInfrared);
    plat::MemoryStream stream;
    {
        plat::Archive ar(stream, plat::Archive::store);
        cal.Serialize(ar);
        ar.Close();
    }
    stream.Seek(0, plat::Stream::begin);
    plat::Archive in(stream, plat::Archive::load);
    std::unique_ptr<CCalibration> loaded = CreateCalibrationFromArchive(in);
    ASSERT_NE(loaded, nullptr);
    auto* fci = dynamic_cast<CMTGFCICalibration*>(loaded.get());
    ASSERT_NE(fci, nullptr);
    const auto& a = cal.GetCoefficients();
    const auto& b = fci->GetCoefficients();
    EXPECT_EQ(b.channel, a.channel);
    for (auto member : {&CMTGFCICalibration::Coefficients::a1, &CMTGFCICalibration::Coefficients::b1,
                        &CMTGFCICalibration::Coefficients::a2, &CMTGFCICalibration::Coefficients::b2,
                        &CMTGFCICalibration::Coefficients::reserved, &CMTGFCICalibration::Coefficients::d,
                        &CMTGFCICalibration::Coefficients::E, &CMTGFCICalibration::Coefficients::A,
                        &CMTGFCICalibration::Coefficients::B, &CMTGFCICalibration::Coefficients::C1,
                        &CMTGFCICalibration::Coefficients::C2, &CMTGFCICalibration::Coefficients::nu})
        EXPECT_EQ(b.*member, a.*member);
    EXPECT_EQ(b.twoLines, 1);
    EXPECT_EQ(b.knee, 1000);
    // The copy through the factory converts alike.
    std::unique_ptr<CCalibration> copy = DuplicateCalibration(fci);
    ASSERT_NE(copy, nullptr);
    double v1 = 0, v2 = 0;
    ASSERT_TRUE(fci->CalibratePixel(500, 0, &v1, kKelvin));
    ASSERT_TRUE(copy->CalibratePixel(500, 0, &v2, kKelvin));
    EXPECT_EQ(v1, v2);
    // So does a copy constructed from it, with the base's settings.
    CMTGFCICalibration constructed(*fci);
    double v3 = 0;
    ASSERT_TRUE(constructed.CalibratePixel(500, 0, &v3, kKelvin));
    EXPECT_EQ(v3, v1);
    EXPECT_EQ(constructed.GetCoefficients().knee, 1000);
    EXPECT_EQ(constructed.GetCoefficients().channel, a.channel);
    EXPECT_EQ(constructed.GetPlaneKind(), fci->GetPlaneKind());
    EXPECT_EQ(constructed.GetInstrumentName(), "Flexible Combined Imager");
    // Defaults clear the coefficients.
    fci->SetDefaults();
    EXPECT_TRUE(fci->GetCoefficients().channel.empty());
    EXPECT_EQ(fci->GetCoefficients().nu, 0.0f);
}

// The record as Python's struct module writes it from the field list (the fuzz seed).
TEST(MTGFCICalibration, RecordWrittenByStructLoads)
{
    const std::vector<uint8_t> bytes =
        testutil::ReadFileBytes(testutil::SourceDir() + "/tests/fuzz/seeds/calibration_record/type38");
    ASSERT_FALSE(bytes.empty());
    plat::MemoryStream stream(bytes);
    plat::Archive in(stream, plat::Archive::load);
    std::unique_ptr<CCalibration> loaded = CreateCalibrationFromArchive(in);
    auto* fci = dynamic_cast<CMTGFCICalibration*>(loaded.get());
    ASSERT_NE(fci, nullptr);
    const auto& c = fci->GetCoefficients();
    EXPECT_EQ(c.channel, "IR_105");
    EXPECT_EQ(c.knee, 1000);
    EXPECT_EQ(c.twoLines, 1);
    EXPECT_EQ(c.E, 1500.0f);
    EXPECT_EQ(c.nu, 930.9f);
    EXPECT_EQ(c.C2, 1.4387752f);
    EXPECT_EQ(fci->GetPlaneKindName(), "IR_105");
    double kelvin = 0;
    EXPECT_TRUE(fci->CalibratePixel(500, 0, &kelvin, kKelvin));
    // Every byte was taken: nothing of the record is left over.
    uint8_t rest = 0;
    EXPECT_EQ(in.Read(&rest, 1), 0u);
}

} // namespace
