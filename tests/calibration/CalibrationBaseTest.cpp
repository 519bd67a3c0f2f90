/*
 * Checks how calibrations are made, set up, copied and applied, from factory and stored record to
 * a formatted value. Most tests build a small table calibration, so that an expected value can be
 * worked out by hand. Raw numbers become values first; on visible planes the sun correction
 * follows, then the text with its unit. The sun angle source is shared by the whole process, so
 * the geometry tests install it before they rely on it, and the test that removes it puts it back.
 */
#include "calibration/Calibration.h"
#include "calibration/LinearCalibration.h"
#include "calibration/PlaneCharacteristics.h"
#include "calibration/ProductCalibration.h"
#include "calibration/SunAngles.h"
#include "calibration/TabularCalibration.h"
#include "core/RawDataSource.h"
#include "navigation/SunPosition.h"
#include "platform/base/Archive.h"
#include "platform/base/Stream.h"

#include <cmath>
#include <gtest/gtest.h>
#include <set>

namespace {

// Type ids whose classes exist so far; the other named ids answer null until
// their classes are written.
// The xRIT mission types (12, 13, 15, 16, 24, 25, 26) come once the geostationary subsystem registers them.
const std::set<int> kBuilt = {0, 1, 2, 11, 14, 17, 18, 19, 20, 21, 22, 23, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38};

// The unit kind is derived from the plane kind, so SetPlaneKind has to run first. A raw number is
// an index into the table: with one entry, raw 0 converts and raw 1 fails.
std::unique_ptr<CTabularCalibration> TabularWith(int planeKind, std::vector<double> table)
{
    auto c = std::make_unique<CTabularCalibration>();
    c->SetPlaneKind(planeKind);
    c->UnitKindFromPlaneKind();
    c->SetTable(std::move(table));
    return c;
}

// The defaults are chosen to leave visible traces in a calibration: a water vapour plane, 12 bits
// and inversion, which turn pixel 0 into 4095.
struct FakeSource : CRawDataSource {
    std::string path = "/nowhere";
    int bandKind = kPlaneWaterVapour, bits = 12;
    bool inverted = true;
    const std::string& GetPath() const override { return path; }
    int64_t GetDataOffset() override { return 0; }
    int GetBandKind(const std::string&, bool) override { return bandKind; }
    int GetStoredBitsPerPixel(const std::string&, bool) override { return bits; }
    bool IsInverted(const std::string&, bool) override { return inverted; }
};

// Names a different plane kind from FakeSource, so a test can tell which of the two decided the
// result.
struct FakeItem : CReceivedDataItem {
    int GetBandKind() const override { return kPlaneVisible; }
};

} // namespace

TEST(CalibrationFactory, MakesTheClassOfEachTypeIdOrNothing)
{
    // The range runs past both ends of kBuilt, so negative ids and ids above the highest one are
    // covered along with the gaps between.
    for (int id = -5; id <= 45; ++id) {
        auto c = CreateCalibration(id);
        if (kBuilt.count(id)) {
            ASSERT_TRUE(c) << id;
            EXPECT_EQ(c->GetTypeId(), id);
            EXPECT_EQ(CreateCalibrationLike(c.get())->GetTypeId(), id);
        } else {
            EXPECT_FALSE(c) << id;
        }
    }
    EXPECT_FALSE(CreateCalibrationLike(nullptr));
}

TEST(CalibrationFactory, TypeIdNames)
{
    // A name does not depend on a class being there: 12, 15 and 24 have names although the factory
    // answers null for them, while 31 and 38 can be made and still read "(unknown)".
    const std::pair<int, const char*> cases[] = {
        {-1, "None"},
        {0, "Base"},
        {1, "Linear"},
        {5, "(unknown)"},
        {11, "Tabular"},
        {12, "GOES LRIT"},
        {15, "GOES LRIT"},
        {17, "NOAA 12"},
        {19, "NOAA KLM"},
        {23, "Metop"},
        {24, "COMS/GK-2A LRIT/HRIT/UHRIT"},
        {30, "IPOPP Brightness Temperature"},
        {31, "(unknown)"},
        {38, "(unknown)"},
        {39, "(unknown)"},
    };
    for (const auto& [id, name] : cases)
        EXPECT_EQ(GetCalibrationTypeIdName(id), name) << id;
}

TEST(CalibrationFactory, ArchiveOfAnUnknownTypeOrAShortRecordGivesNothing)
{
    plat::MemoryStream s;
    {
        plat::Archive ar(s, plat::Archive::store);
        // Type id 5 is not in kBuilt, so the version that follows it cannot rescue the record.
        ar << int32_t{5} << int32_t{3};
        ar.Close();
    }
    s.Seek(0, plat::Stream::begin);
    plat::Archive in(s, plat::Archive::load);
    EXPECT_FALSE(CreateCalibrationFromArchive(in));

    // Type id 11 and version 3 as little-endian int32 values, then two bytes where the plane kind
    // needs four.
    plat::MemoryStream shortRecord(std::vector<uint8_t>{11, 0, 0, 0, 3, 0, 0, 0, 1, 0});
    plat::Archive in2(shortRecord, plat::Archive::load);
    EXPECT_FALSE(CreateCalibrationFromArchive(in2));

    plat::MemoryStream out;
    // An archive opened for storing has no record to read, and the factory answers null for it
    // too.
    plat::Archive storing(out, plat::Archive::store);
    EXPECT_FALSE(CreateCalibrationFromArchive(storing));
}

TEST(CalibrationBase, Version1RecordLoadsAsCalibratedWithDerivedUnitKind)
{
    plat::MemoryStream s;
    {
        // Version 1 ends after the mapping flag, whereas version 3 goes on with the calibrated
        // flag, unit kind, format and units text. The loader has to fill these in: plane kind 0
        // leads to the albedo unit and its one-decimal format.
        plat::Archive ar(s, plat::Archive::store);
        // type id, version 1, plane kind 0, offset, scale, bits, inverted, mapping valid
        for (int32_t v : {0, 1, 0, 0, 1, 10, 0, 1})
            ar << v;
        ar.Close();
    }
    // Writing left the stream position at the end, so it goes back to the start before the load.
    s.Seek(0, plat::Stream::begin);
    plat::Archive in(s, plat::Archive::load);
    auto c = CreateCalibrationFromArchive(in);
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->IsCalibrated());
    EXPECT_EQ(c->GetUnitKind(), kUnitAlbedo);
    EXPECT_EQ(c->GetValueFormat(), "%.1f");
}

TEST(CalibrationBase, PixelToRaw)
{
    CCalibration c;
    int raw = -7;
    EXPECT_FALSE(c.PixelToRaw(3, &raw)); // mapping not valid
    c.SetPixelMapping(0, 1, 1, false);
    EXPECT_FALSE(c.PixelToRaw(3, nullptr));
    // One-bit data is split by a threshold instead of being scaled: pixels 0 and 1 give raw 0,
    // while 2 and 255 give raw 1.
    const std::pair<int, int> oneBit[] = {{0, 0}, {1, 0}, {2, 1}, {255, 1}};
    for (const auto& [pixel, expected] : oneBit) {
        ASSERT_TRUE(c.PixelToRaw(pixel, &raw));
        EXPECT_EQ(raw, expected) << pixel;
    }
    // The raw value is offset + pixel * scale, and inversion subtracts it from the 10-bit maximum:
    // 1023 - 0 = 1023 for pixel 0, and 1023 - 255 * 4 = 3 for pixel 255.
    c.SetPixelMapping(0, 4, 10, true);
    ASSERT_TRUE(c.PixelToRaw(0, &raw));
    EXPECT_EQ(raw, 1023);
    ASSERT_TRUE(c.PixelToRaw(255, &raw));
    EXPECT_EQ(raw, 3);
    // -100 + 10 = -90: a negative result is kept and not raised to zero.
    c.SetPixelMapping(-100, 1, 10, false);
    ASSERT_TRUE(c.PixelToRaw(10, &raw));
    EXPECT_EQ(raw, -90);
    // 800 + 255 * 4 = 1820 exceeds 10 bits, so it is held at 1023.
    c.SetPixelMapping(800, 4, 10, false);
    ASSERT_TRUE(c.PixelToRaw(255, &raw));
    EXPECT_EQ(raw, 1023);
}

TEST(CalibrationBase, SunNormalisation)
{
    auto visible = TabularWith(kPlaneVisible, {10.0});
    double v = 10.0;
    // The zenith angle is limited to 80 degrees, which keeps the divisor away from zero near the
    // horizon: 85 gives 10 / cos 80 = 57.59, not 10 / cos 85.
    ASSERT_TRUE(visible->NormaliseForSunZenith(&v, 85.0));
    EXPECT_NEAR(v, 10.0 / std::cos(80.0 * M_PI / 180.0), 1e-9);
    EXPECT_NEAR(v, 57.59, 0.01);
    v = 10.0;
    // The sign of the angle has no effect, since cos(-60) = cos(60) = 0.5.
    ASSERT_TRUE(visible->NormaliseForSunZenith(&v, -60.0));
    EXPECT_NEAR(v, 20.0, 1e-9);
    EXPECT_FALSE(visible->NormaliseForSunZenith(nullptr, 10.0));
    // No pixel mapping has been set, and none is needed: 0 picks the table entry 10.0, which is
    // then divided by 0.5.
    ASSERT_TRUE(visible->CalibratePixel(0, 60.0, &v, kCelsius));
    EXPECT_NEAR(v, 20.0, 1e-9);

    auto infrared = TabularWith(kPlaneInfrared, {10.0});
    // On an infrared plane the zenith angle is ignored, so the value is compared exactly.
    ASSERT_TRUE(infrared->CalibratePixel(0, 60.0, &v, kCelsius));
    EXPECT_EQ(v, 10.0);

    // A product's visible plane already holds a sun-corrected value: it is not divided again.
    CIPOPPNCCAlbedoCalibration albedo;
    TPlaneCharacteristics plane;
    plane.CalibrationType = kUnitAlbedo;
    ASSERT_TRUE(albedo.InitialiseFromPlane(&plane));
    ASSERT_EQ(albedo.GetPlaneKind(), kPlaneVisible);
    double unnormalised = 0;
    // The plain conversion is the reference: at 60 degrees, a sun division would have doubled it.
    ASSERT_TRUE(albedo.RawToValue(128, &unnormalised, kCelsius));
    ASSERT_TRUE(albedo.CalibratePixel(128, 60.0, &v, kCelsius));
    EXPECT_EQ(v, unnormalised);
}

TEST(CalibrationBase, GeometryLongitudeRules)
{
    InstallSunPosition();
    auto c = TabularWith(kPlaneVisible, {10.0});
    const CTime noon = MakeUTCTime(2024, 3, 20, 12, 0, 0);
    double west = 0, east = 0, bad = 0;
    // -30 and 330 are the same meridian and must give the same sun angle. It lies well away from
    // the noon sun, so the corrected value has to exceed 10.
    ASSERT_TRUE(c->CalibrateWithGeometry(0, 0.0, -30.0, noon, &west, kCelsius));
    ASSERT_TRUE(c->CalibrateWithGeometry(0, 0.0, 330.0, noon, &east, kCelsius));
    EXPECT_DOUBLE_EQ(west, east);
    EXPECT_GT(west, 10.0);
    // A longitude of -400 or NaN is not wrapped into range. The call still succeeds, but the value
    // stays at the uncorrected 10.0.
    ASSERT_TRUE(c->CalibrateWithGeometry(0, 0.0, -400.0, noon, &bad, kCelsius));
    EXPECT_EQ(bad, 10.0);
    ASSERT_TRUE(c->CalibrateWithGeometry(0, 0.0, NAN, noon, &bad, kCelsius));
    EXPECT_EQ(bad, 10.0);
}

TEST(CalibrationBase, GeometryUsesTheSunOfTheDayAndMinute)
{
    InstallSunPosition();
    auto c = TabularWith(kPlaneVisible, {10.0});
    const CTime t = MakeUTCTime(2024, 2, 10, 9, 41, 30); // day 41, minute 581
    double zenith = 0, azimuth = 0, v = 0;
    // The expected angle uses whole minutes. The 30 seconds in the time must not count, as even
    // half a minute would move the result by more than 1e-9.
    ComputeSolarZenithAzimuth(35.0, 20.0, 41, 9 * 60 + 41, &zenith, &azimuth);
    // Above 80 degrees the limit would apply, and the plain cosine in the expected value below
    // would no longer hold.
    ASSERT_LT(zenith, 80.0);
    ASSERT_TRUE(c->CalibrateWithGeometry(0, 35.0, 20.0, t, &v, kCelsius));
    EXPECT_NEAR(v, 10.0 / std::cos(zenith * M_PI / 180.0), 1e-9);

    auto ir = TabularWith(kPlaneInfrared, {10.0});
    // 10 + 273.15 = 283.15: the infrared value changes its unit but gets no sun correction.
    ASSERT_TRUE(ir->CalibrateWithGeometry(0, 35.0, 20.0, t, &v, kKelvin));
    EXPECT_NEAR(v, 283.15, 1e-9);
}

TEST(CalibrationBase, VisibleGeometryFailsWithoutASunPosition)
{
    // Without a source a visible plane cannot be corrected and fails, while infrared does not need
    // the sun and still converts.
    SetSunAngleSource(nullptr);
    const CTime noon = MakeUTCTime(2024, 3, 20, 12, 0, 0);
    double v = 0;
    EXPECT_FALSE(TabularWith(kPlaneVisible, {10.0})->CalibrateWithGeometry(0, 0.0, 10.0, noon, &v, kCelsius));
    EXPECT_TRUE(TabularWith(kPlaneInfrared, {10.0})->CalibrateWithGeometry(0, 0.0, 10.0, noon, &v, kCelsius));
    // Puts the process-wide source back, both for the check below and for tests that run later.
    InstallSunPosition();
    EXPECT_TRUE(TabularWith(kPlaneVisible, {10.0})->CalibrateWithGeometry(0, 0.0, 10.0, noon, &v, kCelsius));
}

TEST(CalibrationBase, FormatsValuesWithTheirUnits)
{
    auto t = TabularWith(kPlaneInfrared, {-5.2});
    std::string text = "untouched";
    // -5.2 + 273.15 = 267.95. The unit kind decides decimals and suffix: two decimals for this
    // temperature, one for the albedo and three for the product below.
    ASSERT_TRUE(t->FormatRaw(0, &text, "", kKelvin));
    EXPECT_EQ(text, "267.95K");
    ASSERT_TRUE(t->FormatRaw(0, &text, "", kCelsius));
    // The literal is split because a hex escape takes in as many hex digits as follow, and C is
    // one of them.
    EXPECT_EQ(text, "-5.20\xC2\xB0"
                    "C");
    text = "untouched";
    // Raw 1 lies beyond the one-entry table; a failed call must leave the caller's text alone.
    EXPECT_FALSE(t->FormatRaw(1, &text, "", kCelsius));
    EXPECT_EQ(text, "untouched");

    auto a = TabularWith(kPlaneVisible, {12.34});
    ASSERT_TRUE(a->FormatRaw(0, &text, "", kCelsius));
    EXPECT_EQ(text, "12.3%");

    auto p = TabularWith(kPlaneProduct, {3.5123});
    p->SetUnitsText("mg/m3");
    ASSERT_TRUE(p->FormatRaw(0, &text, "", kCelsius));
    EXPECT_EQ(text, "3.512 mg/m3");
    // A stored format that is not a single number conversion is not handed to printf.
    ASSERT_TRUE(p->FormatRaw(0, &text, "%s%n%s", kCelsius));
    EXPECT_EQ(text, "3.512 mg/m3");
    // A format with one number conversion is accepted along with its own words, and the units are
    // still appended.
    ASSERT_TRUE(p->FormatRaw(0, &text, "value %.1f", kCelsius));
    EXPECT_EQ(text, "value 3.5 mg/m3");
}

TEST(CalibrationBase, InitialisesFromAPlaneASourceOrAReceivedFile)
{
    CCalibration c;
    // Set beforehand so that the reset done by InitialiseFromPlane can be seen.
    c.SetValueFormat("%.4f");
    TPlaneCharacteristics plane;
    plane.CalibrationType = kUnitReflectance;
    ASSERT_TRUE(c.InitialiseFromPlane(&plane));
    EXPECT_EQ(c.GetUnitKind(), kUnitReflectance);
    EXPECT_EQ(c.GetPlaneKind(), kPlaneInfrared);
    EXPECT_FALSE(c.IsMappingValid());
    EXPECT_EQ(c.GetValueFormat(), "%.3f"); // the shared members were reset

    FakeSource source;
    ASSERT_TRUE(c.InitialiseFromSource(&source));
    EXPECT_EQ(c.GetPlaneKind(), kPlaneWaterVapour);
    EXPECT_EQ(c.GetUnitKind(), kUnitTemperature);
    EXPECT_TRUE(c.IsMappingValid());
    int raw = -1;
    ASSERT_TRUE(c.PixelToRaw(0, &raw));
    // The source's 12 bits give a maximum of 4095, and inversion turns pixel 0 into that maximum.
    EXPECT_EQ(raw, 4095); // inverted over 12 bits

    FakeItem item;
    // The item's visible band wins over the water vapour band of the source.
    ASSERT_TRUE(c.InitialiseFromFile(&item, &source, ""));
    EXPECT_EQ(c.GetPlaneKind(), kPlaneVisible);
    EXPECT_EQ(c.GetUnitKind(), kUnitAlbedo);

    // Missing inputs fail and leave the calibration reset.
    EXPECT_FALSE(c.InitialiseFromFile(nullptr, &source, ""));
    EXPECT_FALSE(c.IsMappingValid());
    EXPECT_EQ(c.GetPlaneKind(), kPlaneNone);
    // Fills the calibration again, so that the next failure has a valid mapping to clear.
    ASSERT_TRUE(c.InitialiseFromSource(&source));
    EXPECT_FALSE(c.InitialiseFromFile(&item, nullptr, ""));
    EXPECT_FALSE(c.IsMappingValid());
    EXPECT_FALSE(c.InitialiseFromSource(nullptr));
    EXPECT_FALSE(c.InitialiseFromPlane(nullptr));
    EXPECT_EQ(c.GetUnitKind(), kUnitNone);
}

TEST(CalibrationBase, KindMappingsAndNames)
{
    CCalibration c;
    const std::pair<int, int> planeToUnit[] = {{0, 1}, {2, 1}, {1, 2}, {3, 2}, {4, 3}, {6, 5}};
    for (const auto& [plane, unit] : planeToUnit) {
        c.SetPlaneKind(plane);
        EXPECT_EQ(c.UnitKindFromPlaneKind(), unit);
    }
    // Plane kind 5 has no unit kind to give. The unit kind is set to -1 first because the loop
    // ended with plane 6, whose unit kind is 5.
    c.SetPlaneKind(5);
    c.SetUnitKind(-1);
    EXPECT_EQ(c.UnitKindFromPlaneKind(), -1);
    // This is not the exact inverse of the table above: units 2 and 4 both lead to plane 1, which
    // leads back to 2, and planes 0 and 2 share unit 1, which leads back to 0.
    const std::pair<int, int> unitToPlane[] = {{1, 0}, {2, 1}, {4, 1}, {3, 4}, {5, 6}};
    for (const auto& [unit, plane] : unitToPlane) {
        c.SetUnitKind(unit);
        EXPECT_EQ(c.PlaneKindFromUnitKind(), plane);
    }
    c.SetPlaneKind(9);
    EXPECT_EQ(c.GetPlaneKindName(), "(unknown)");
    c.SetPlaneKind(2);
    EXPECT_EQ(c.GetPlaneKindName(), "Near infra-red");
}

TEST(CalibrationBase, CopiesAndResetsKeepTheClassIdentity)
{
    CLinearCalibration linear;
    linear.SetPlaneKind(kPlaneVisible);
    linear.SetValueFormat("%.4f");
    linear.SetCoefficients(50, 0, 1, 0, 0.5, 0);
    auto copy = DuplicateCalibration(&linear);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->GetTypeId(), 1);
    EXPECT_EQ(copy->GetValueFormat(), "%.4f");
    double v = 0;
    ASSERT_TRUE(copy->RawToValue(100, &v, kCelsius));
    EXPECT_DOUBLE_EQ(v, 100.0);
    // The reset clears the plane kind and the ability to convert, but the type id belongs to the
    // class and stays.
    copy->SetDefaults();
    EXPECT_EQ(copy->GetTypeId(), 1);
    EXPECT_EQ(copy->GetPlaneKind(), -1);
    EXPECT_FALSE(copy->RawToValue(100, &v, kCelsius));
}
