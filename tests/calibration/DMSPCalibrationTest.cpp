/*
 * Turns chosen offset and scale pairs into count tables, checks the values against sums worked by
 * hand, and stores the constants in an archive and in the registry. The plane kind and bit depth
 * together decide which of the four pairs a table uses. Table() therefore sets the pair, then the
 * mapping, then builds the table, and the tests read through RawToValue. Both storage tests read
 * back into a second object, so a constant left in the writer cannot pass for a stored one.
 */
#include "calibration/DMSPCalibration.h"
#include "core/Registry.h"
#include "platform/base/Archive.h"
#include "platform/base/ByteOrder.h"
#include "platform/base/Registry.h"
#include "platform/base/Stream.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <gtest/gtest.h>

namespace {

std::unique_ptr<CDMSPCalibration> Table(int planeKind, int bits, int offsetIndex, double offset, double scale)
{
    auto c = std::make_unique<CDMSPCalibration>();
    // The scale of a pair sits directly after its offset, so offsetIndex has to be one of the four
    // offset indices.
    c->SetConstant(offsetIndex, offset);
    c->SetConstant(offsetIndex + 1, scale);
    c->InitialiseMapping(planeKind, bits, planeKind == kPlaneInfrared);
    c->BuildTable();
    return c;
}

} // namespace

TEST(DMSPCalibration, TablesOfTheFourKinds)
{
    double v = 0;
    // Smooth thermal: counts run from warm to cold.
    auto smooth = Table(kPlaneInfrared, 8, CDMSPCalibration::kSmoothThermalOffset, 190.0, 0.5);
    // The value is offset + (255 - count) * scale: count 0 gives 190 + 127.5 = 317.5 K, or 44.35
    // degrees Celsius, and count 255 gives the bare offset.
    ASSERT_TRUE(smooth->IsCalibrated());
    EXPECT_EQ(smooth->GetTable().size(), 256u);
    ASSERT_TRUE(smooth->RawToValue(0, &v, kCelsius));
    EXPECT_DOUBLE_EQ(v, 190.0 - 273.15 + 255 * 0.5);
    ASSERT_TRUE(smooth->RawToValue(255, &v, kCelsius));
    EXPECT_DOUBLE_EQ(v, 190.0 - 273.15);
    ASSERT_TRUE(smooth->RawToValue(255, &v, kKelvin));
    EXPECT_NEAR(v, 190.0, 1e-9);

    // Fine visible with scale 2: counts 51 to 63 pass 100 % and have no value.
    auto fine = Table(kPlaneVisible, 6, CDMSPCalibration::kFineAlbedoOffset, 0.0, 2.0);
    EXPECT_EQ(fine->GetTable().size(), 64u);
    ASSERT_TRUE(fine->RawToValue(50, &v, kCelsius));
    EXPECT_DOUBLE_EQ(v, 100.0);
    for (int count = 51; count < 64; ++count)
        EXPECT_FALSE(fine->RawToValue(count, &v, kCelsius)) << count;
    // Count 64 lies one past the end of a 6-bit table, a different reason for refusal than a value
    // above 100 %.
    EXPECT_FALSE(fine->RawToValue(64, &v, kCelsius));

    auto fineThermal = Table(kPlaneInfrared, 6, CDMSPCalibration::kFineThermalOffset, 200.0, 1.5);
    // Fine thermal counts rise with temperature: 10 * 1.5 + 200 = 215 K, or -58.15 degrees
    // Celsius.
    ASSERT_TRUE(fineThermal->RawToValue(10, &v, kCelsius));
    EXPECT_DOUBLE_EQ(v, 10 * 1.5 + 200.0 - 273.15);
    auto smoothAlbedo = Table(kPlaneVisible, 8, CDMSPCalibration::kSmoothAlbedoOffset, -10.0, 0.5);
    // Count 0 works out at -10 % and is refused, not limited to 0. Count 220 gives 110 - 10 = 100
    // %, which still has a value.
    EXPECT_FALSE(smoothAlbedo->RawToValue(0, &v, kCelsius));
    ASSERT_TRUE(smoothAlbedo->RawToValue(220, &v, kCelsius));
    EXPECT_DOUBLE_EQ(v, 100.0);

    CDMSPCalibration chart;
    chart.InitialiseMapping(kPlaneChart, 8, false);
    EXPECT_FALSE(chart.BuildTable());
    EXPECT_FALSE(chart.IsCalibrated());
    EXPECT_DOUBLE_EQ(smooth->GetWavelength(), 11.7);
    EXPECT_DOUBLE_EQ(fine->GetWavelength(), 0.75);
}

TEST(DMSPCalibration, ArchiveKeepsConstantsAndInvertsThermalPlanes)
{
    auto c = Table(kPlaneInfrared, 8, CDMSPCalibration::kSmoothThermalOffset, 190.0, 0.5);
    c->SetConstant(CDMSPCalibration::kFineAlbedoScale, 1.75);
    plat::MemoryStream stream;
    {
        plat::Archive ar(stream, plat::Archive::store);
        c->Serialize(ar);
        // Closing completes the record before the stream's bytes are measured and copied.
        ar.Close();
    }
    // The record ends with the version and the eight constants.
    ASSERT_GE(stream.data().size(), 68u);
    plat::MemoryStream in(stream.data());
    plat::Archive ar(in, plat::Archive::load);
    std::unique_ptr<CCalibration> loaded = CreateCalibrationFromArchive(ar);
    auto* read = dynamic_cast<CDMSPCalibration*>(loaded.get());
    ASSERT_TRUE(read);
    CDMSPCalibration& back = *read;
    EXPECT_DOUBLE_EQ(back.GetConstant(CDMSPCalibration::kFineAlbedoScale), 1.75);
    EXPECT_DOUBLE_EQ(back.GetConstant(CDMSPCalibration::kSmoothThermalOffset), 190.0);
    double v = 0;
    ASSERT_TRUE(back.RawToValue(255, &v, kCelsius));
    EXPECT_DOUBLE_EQ(v, 190.0 - 273.15);
    int raw = 0;
    // An 8-bit thermal plane is inverted, raw = 255 - pixel, and the loaded object still knows it
    // without a new InitialiseMapping.
    ASSERT_TRUE(back.PixelToRaw(0, &raw));
    EXPECT_EQ(raw, 255);
}

TEST(DMSPCalibration, RegistryKeepsTypeAndConstants)
{
    const std::string key = "Software\\Brellin\\Zelk\\Test\\DMSP";
    CDMSPCalibration c;
    // The constants run 0.5, 10.5 up to 70.5. They are distinct, so a swapped index shows, and
    // exact in binary, so they can be compared for equality.
    for (int i = 0; i < CDMSPCalibration::kConstants; ++i)
        c.SetConstant(i, 10.0 * i + 0.5);
    ASSERT_TRUE(c.WriteRegistry(plat::HKEY_LOCAL_MACHINE, key));

    HKEY k = nullptr;
    ASSERT_EQ(OpenRegistryKey(plat::HKEY_LOCAL_MACHINE, key, &k, nullptr, false), 0);
    std::vector<uint8_t> block;
    uint32_t type = 0;
    ASSERT_EQ(plat::RegQueryValue(k, "Constants", &type, &block), 0);
    ASSERT_EQ(block.size(), 64u);
    for (int i = 0; i < CDMSPCalibration::kConstants; ++i) {
        double d = 0;
        // Each double is joined from two little-endian halves, low word first. The high word must
        // be widened before the shift, since shifting a 32-bit value by 32 is undefined.
        const uint64_t bits =
            plat::LoadLE32(block.data() + 8 * i) | uint64_t(plat::LoadLE32(block.data() + 8 * i + 4)) << 32;
        std::memcpy(&d, &bits, 8);
        EXPECT_EQ(d, 10.0 * i + 0.5) << i;
    }
    uint32_t version = 0;
    EXPECT_EQ(ReadRegistryDword(&k, "Version", &version, 0), 0);
    EXPECT_EQ(version, 1u);
    std::string text;
    EXPECT_EQ(ReadRegistryString(&k, "Type", &text, ""), 0);
    EXPECT_EQ(text, "DMSP");
    plat::RegCloseKey(k);

    CDMSPCalibration read;
    ASSERT_TRUE(read.ReadRegistry(plat::HKEY_LOCAL_MACHINE, key));
    for (int i = 0; i < CDMSPCalibration::kConstants; ++i)
        EXPECT_EQ(read.GetConstant(i), 10.0 * i + 0.5) << i;

    // Without its block a key gives the defaults back to a reset reading.
    ASSERT_EQ(OpenRegistryKey(plat::HKEY_LOCAL_MACHINE, key, &k, nullptr, false), 0);
    ASSERT_EQ(DeleteRegistryValue(&k, "Constants"), 0);
    plat::RegCloseKey(k);
    // The object still holds the constants of the first reading, so the defaults prove that
    // ReadRegistry resets what it does not find.
    ASSERT_TRUE(read.ReadRegistry(plat::HKEY_LOCAL_MACHINE, key));
    const double defaults[CDMSPCalibration::kConstants] = {0, 1, 0, 1, 0, 1, 0, 1};
    for (int i = 0; i < CDMSPCalibration::kConstants; ++i)
        EXPECT_EQ(read.GetConstant(i), defaults[i]) << i;
}
