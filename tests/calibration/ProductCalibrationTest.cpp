/*
 * Checks how the product calibrations turn stored counts into temperatures, reflectances and
 * albedo, and display pixels back into counts. The first three tests mostly build a plane
 * description, pass it to InitialiseFromPlane and convert counts at the ends or the middle of the
 * range, where the expected value can be worked out by hand. Channels a class does not accept must
 * be refused at that initialisation. The later tests add a round trip through an archive, an
 * inverse Planck conversion checked against a forward one, and the names and sun flag that objects
 * carry before any plane is given.
 */
#include "calibration/PlaneCharacteristics.h"
#include "calibration/ProductCalibration.h"
#include "platform/base/Archive.h"
#include "platform/base/Stream.h"

#include <cmath>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Fills the three fields these tests vary. The wavelength stays 0 unless given; only the Planck
// test passes one, in micrometres to match its constants.
TPlaneCharacteristics Plane(int channel, int unitKind, double wavelength = 0)
{
    TPlaneCharacteristics p;
    p.Channel = channel;
    p.CalibrationType = unitKind;
    p.Wavelength = wavelength;
    return p;
}

} // namespace

// The 8-bit temperature products spread their range over counts 1 to 255, which is 254 steps, and
// keep count 0 as fill without a value.
TEST(ProductCalibration, IPOPPBrightnessTemperatures)
{
    CIPOPPVIIRSBrightnessTemperatureCalibration viirs;
    const TPlaneCharacteristics m16 = Plane(16, kUnitTemperature);
    ASSERT_TRUE(viirs.InitialiseFromPlane(&m16));
    double v = 0;
    // Count 1 is the cold end, 180 K or -93.15 degrees Celsius, and count 255 the warm end, 320 K
    // or 46.85. Asking for kKelvin here shows that the unit argument does not change the result.
    ASSERT_TRUE(viirs.RawToValue(1, &v, kKelvin)); // always Celsius
    EXPECT_NEAR(v, -93.15, 1e-9);
    ASSERT_TRUE(viirs.RawToValue(255, &v, kCelsius));
    EXPECT_NEAR(v, 46.85, 1e-9);
    EXPECT_FALSE(viirs.RawToValue(0, &v, kCelsius));
    EXPECT_FALSE(viirs.GetNormaliseForSun());
    int raw = 0;
    // Pixels run against counts: pixel 0 maps to 255, the warmest count.
    ASSERT_TRUE(viirs.PixelToRaw(0, &raw));
    EXPECT_EQ(raw, 255);

    // The unit kind is the same as for channel 16, so the refusal depends on the channel number
    // alone.
    const TPlaneCharacteristics m13 = Plane(13, kUnitTemperature);
    EXPECT_FALSE(CIPOPPVIIRSBrightnessTemperatureCalibration().InitialiseFromPlane(&m13));

    // The limits are scaled integers; times 0.005036092 they give kelvin. For channel 7, 41699 is
    // about 210 K and 47656 about 240 K.
    struct Case {
        int channel;
        double minimum, maximum;
    };
    // Each channel has its own range, so a limit taken from another channel shows at count 1 or
    // 255.
    for (const Case c : {Case{7, 41699, 47656}, Case{20, 39713, 55599}, Case{2, 39713, 59570}, Case{13, 41699, 49642}}) {
        CIPOPPATMSBrightnessTemperatureCalibration atms;
        const TPlaneCharacteristics p = Plane(c.channel, kUnitTemperature);
        ASSERT_TRUE(atms.InitialiseFromPlane(&p)) << c.channel;
        ASSERT_TRUE(atms.RawToValue(255, &v, kCelsius));
        EXPECT_NEAR(v, c.maximum * 0.005036092 - 273.15, 1e-9) << c.channel;
        ASSERT_TRUE(atms.RawToValue(1, &v, kCelsius));
        EXPECT_NEAR(v, c.minimum * 0.005036092 - 273.15, 1e-9) << c.channel;
    }
    CIPOPPCrISBrightnessTemperatureCalibration cris;
    const TPlaneCharacteristics c2 = Plane(2, kUnitTemperature);
    ASSERT_TRUE(cris.InitialiseFromPlane(&c2));
    ASSERT_TRUE(cris.RawToValue(128, &v, kCelsius));
    // Count 128 lies 127 of 254 steps up a 60 K range that starts at 205 K: 30 + 205 = 235 K, or
    // -38.15 degrees Celsius.
    EXPECT_NEAR(v, 60.0 * 127 / 254 + 205 - 273.15, 1e-9);
}

TEST(ProductCalibration, ReflectancesAlbedoAndProducts)
{
    const TPlaneCharacteristics infrared = Plane(1, kUnitTemperature);
    CIPOPPNCCAlbedoCalibration ncc;
    ASSERT_TRUE(ncc.InitialiseFromPlane(&infrared));
    double v = 0;
    ASSERT_TRUE(ncc.RawToValue(255, &v, kCelsius));
    // Albedo comes out in percent: 13105 * 7.630442e-5 is about 0.99997, hence the looser check
    // against 100 below.
    EXPECT_NEAR(v, 13105 * 7.630442e-5 * 100, 1e-9);
    EXPECT_NEAR(v, 100.0, 0.01);
    CIPOPPReflectanceCalibration reflectance;
    ASSERT_TRUE(reflectance.InitialiseFromPlane(&infrared));
    EXPECT_EQ(reflectance.GetPlaneKind(), kPlaneInfrared);
    // The plane keeps its infrared kind, yet the unit reported is reflectance, so the class
    // decides the unit and not the plane it was given.
    EXPECT_EQ(reflectance.UnitKindFromPlaneKind(), kUnitReflectance);
    ASSERT_TRUE(reflectance.RawToValue(255, &v, kCelsius));
    // Unlike the albedo above, this is a fraction near 1, not a percentage.
    EXPECT_NEAR(v, 40954 * 2.4417415e-5, 1e-9);
    CIPOPPCorrectedReflectanceCalibration corrected;
    ASSERT_TRUE(corrected.InitialiseFromPlane(&infrared));
    ASSERT_TRUE(corrected.RawToValue(255, &v, kCelsius));
    EXPECT_NEAR(v, 1.1, 1e-12);
    EXPECT_FALSE(corrected.RawToValue(0, &v, kCelsius));

    CProductCalibration product;
    ASSERT_TRUE(product.InitialiseFromPlane(&infrared));
    EXPECT_TRUE(product.IsMappingValid());
    // A valid mapping does not imply a physical value: the generic product accepts the plane but
    // converts no count.
    EXPECT_FALSE(product.RawToValue(100, &v, kCelsius));
    EXPECT_TRUE(CSeaWiFSCalibration().GetNormaliseForSun());
    EXPECT_TRUE(CSeaWiFSCalibration().AcceptsLineKind(2));
}

// Scaling here depends on the channel, so one object can be initialised again for another channel
// and must then follow the new one.
TEST(ProductCalibration, MERSIAndVIRRScalingByChannel)
{
    const TPlaneCharacteristics m5 = Plane(5, kUnitAlbedo), m24 = Plane(24, kUnitTemperature);
    CMERSICalibration mersi;
    ASSERT_TRUE(mersi.InitialiseFromPlane(&m5));
    int raw = 0;
    ASSERT_TRUE(mersi.PixelToRaw(10, &raw));
    // In channel 5 a pixel step is 16 counts, so pixel 10 gives 160; the value is the count over
    // 4096, so 2048 gives 0.5.
    EXPECT_EQ(raw, 160);
    double v = 0;
    ASSERT_TRUE(mersi.RawToValue(2048, &v, kCelsius));
    EXPECT_DOUBLE_EQ(v, 0.5);
    ASSERT_TRUE(mersi.InitialiseFromPlane(&m24));
    ASSERT_TRUE(mersi.PixelToRaw(1, &raw));
    EXPECT_EQ(raw, 10430);
    // Pixel 0 has no count in this temperature channel, whereas the VIRR reflective channel below
    // maps it to count 0.
    EXPECT_FALSE(mersi.PixelToRaw(0, &raw));
    ASSERT_TRUE(mersi.RawToValue(8000, &v, kCelsius));
    EXPECT_DOUBLE_EQ(v, 10.0);

    // Channels the instruments do not have are refused, not scaled by values never set.
    for (int channel : {0, 26, -3}) {
        const TPlaneCharacteristics p = Plane(channel, kUnitAlbedo);
        // A new object for each channel, so no scaling left from an earlier plane can hide a
        // missed refusal.
        CMERSICalibration m;
        EXPECT_FALSE(m.InitialiseFromPlane(&p)) << channel;
        EXPECT_FALSE(m.IsMappingValid());
        EXPECT_FALSE(m.RawToValue(100, &v, kCelsius));
        EXPECT_FALSE(m.PixelToRaw(10, &raw));
    }
    const TPlaneCharacteristics v3 = Plane(3, kUnitAlbedo), v11 = Plane(11, kUnitAlbedo);
    CVIRRCalibration virr;
    ASSERT_TRUE(virr.InitialiseFromPlane(&v3));
    ASSERT_TRUE(virr.PixelToRaw(10, &raw));
    // Here a pixel step is 4 counts and the value is the count over 1024, so 512 gives 0.5.
    EXPECT_EQ(raw, 40);
    ASSERT_TRUE(virr.PixelToRaw(0, &raw));
    EXPECT_EQ(raw, 0);
    // Count 0 of scaled data is a value, not the fill of the 8-bit products.
    ASSERT_TRUE(virr.RawToValue(0, &v, kCelsius));
    EXPECT_DOUBLE_EQ(v, 0.0);
    ASSERT_TRUE(virr.RawToValue(512, &v, kCelsius));
    EXPECT_DOUBLE_EQ(v, 0.5);
    // This object already held a valid channel 3 scaling; the refusal must also drop that, or
    // counts would go on being converted for the wrong channel.
    EXPECT_FALSE(virr.InitialiseFromPlane(&v11));
    EXPECT_FALSE(virr.IsMappingValid());

    // The scaling survives the archive.
    ASSERT_TRUE(mersi.InitialiseFromPlane(&m24));
    plat::MemoryStream out;
    {
        plat::Archive ar(out, plat::Archive::store);
        mersi.Serialize(ar);
        ar.Close();
    }
    plat::MemoryStream in(out.data());
    plat::Archive ar(in, plat::Archive::load);
    // The factory picks the class from the stored record. No plane is given to the restored
    // object, so the 10430 below can only come from the archived channel 24 scaling.
    std::unique_ptr<CCalibration> back = CreateCalibrationFromArchive(ar);
    ASSERT_TRUE(dynamic_cast<CMERSICalibration*>(back.get()));
    ASSERT_TRUE(back->PixelToRaw(1, &raw));
    EXPECT_EQ(raw, 10430);
}

// Computes the radiance of a 300 K black body at 10.8 micrometres with the forward Planck
// function, then expects the calibration to invert it.
TEST(ProductCalibration, FY3ImagerBrightnessTemperature)
{
    const double lambda = 10.8, kelvin = 300.0, c1 = 1.191042e8, c2 = 14387.752;
    // The constants are for wavelengths in micrometres; the tight tolerance below holds only while
    // the class uses matching ones.
    const double radiance = c1 / (std::pow(lambda, 5) * (std::exp(c2 / (lambda * kelvin)) - 1.0));
    CFY3ImagerCalibration c;
    const TPlaneCharacteristics p = Plane(4, kUnitTemperature, lambda);
    ASSERT_TRUE(c.InitialiseFromPlane(&p));
    EXPECT_EQ(c.GetPlaneKindName(), "Band 4");
    // Radiance = (raw - 0) * scale with raw 1000.
    c.SetScaling(0, 16, 0, radiance / 1000);
    double v = 0;
    ASSERT_TRUE(c.RawToValue(1000, &v, kKelvin));
    EXPECT_NEAR(v, 300.0, 1e-9);
    ASSERT_TRUE(c.RawToValue(1000, &v, kCelsius));
    EXPECT_NEAR(v, 26.85, 1e-9);
    // Count 0 gives zero radiance, for which the inverse Planck function has no usable
    // temperature.
    EXPECT_FALSE(c.RawToValue(0, &v, kKelvin));
}

// Objects come straight from the factory by type number, without a plane, so these are the names
// and flags each class sets by itself.
TEST(ProductCalibration, NamesAndSunNormalisationOfEachClass)
{
    struct Case {
        int typeId;
        const char* instrument;
        // An empty string is compared and must match; a null pointer skips the check.
        const char* planeKind;
        bool normalisedForSun;
    } cases[] = {
        {30, "VIIRS", "Brightness Temperature", false},
        {33, "VIIRS", "Brightness Temperature", false},
        {34, "VIIRS", "Brightness Temperature", false},
        {35, "VIIRS", "Brightness Temperature", false},
        {31, "VIIRS", "Corrected Reflectance", false},
        {32, "VIIRS", "Reflectance", false},
        {29, "VIIRS", "NCC Albedo", false},
        {36, "MERSI", "", false},
        {37, "VIRR", "", false},
        {28, "(none)", "Product", false},
        {22, "SeaWiFS", nullptr, true},
    };
    for (const Case& c : cases) {
        std::unique_ptr<CCalibration> made = CreateCalibration(c.typeId);
        ASSERT_TRUE(made) << c.typeId;
        EXPECT_EQ(made->GetInstrumentName(), c.instrument) << c.typeId;
        if (c.planeKind) {
            EXPECT_EQ(made->GetPlaneKindName(), c.planeKind) << c.typeId;
        }
        EXPECT_EQ(made->GetNormaliseForSun(), c.normalisedForSun) << c.typeId;
    }
    // The FY-3 imager keeps the flag, and names a band below 1 as the base does.
    CFY3ImagerCalibration fy3;
    EXPECT_EQ(fy3.GetInstrumentName(), "(none)");
    EXPECT_TRUE(fy3.GetNormaliseForSun());
    EXPECT_EQ(fy3.GetPlaneKindName(), CCalibration().GetPlaneKindName());
}
