#include "navigation/SatelliteSettings.h"

#include "calibration/HRPTCalibration.h"
#include "core/Registry.h"
#include "platform/base/Archive.h"
#include "platform/base/Stream.h"

#include <gtest/gtest.h>

namespace {
const std::string kRoot = "Software\\Brellin\\Zelk\\Satellites test";
}

TEST(SatelliteSettings, CalibrationPlanesFollowTheDataType)
{
    const std::tuple<int, int, int> cases[] = {{0, 19, 5}, {1, 20, 10}, {5, 21, 1}, {4, 19, 0}, {2, 99, 5}};
    for (const auto& [dataType, calibrationType, planes] : cases) {
        CSatelliteSettings s;
        s.SetDataType(dataType);
        s.SetCalibrationType(calibrationType);
        EXPECT_TRUE(s.SetDefaultCalibrations());
        EXPECT_EQ(s.GetCalibrations().GetCount(), planes) << dataType;
    }
    CSatelliteSettings klm;
    klm.SetDataType(0);
    klm.SetCalibrationType(19);
    klm.SetDefaultCalibrations();
    for (int n = 0; n < 5; ++n) {
        auto* c = dynamic_cast<CHRPTKLMCalibration*>(klm.GetCalibrations().Lookup(n));
        ASSERT_TRUE(c);
        EXPECT_EQ(c->GetChannelIndex(), n);
    }
}

TEST(SatelliteSettings, FrequencyPresets)
{
    CSatelliteSettings s;
    const std::pair<int, double> cases[] = {{0, 1691.0}, {2, 1702.5}, {3, 1707.0}, {4, 0.0}, {-1, 0.0}};
    for (const auto& [preset, mhz] : cases) {
        s.m_frequencyPreset = preset;
        EXPECT_EQ(s.GetFrequency(), mhz) << preset;
    }
    s.m_useFrequencyPreset = false;
    s.m_frequency = 1698.25;
    EXPECT_EQ(s.GetFrequency(), 1698.25);
}

TEST(SatelliteSettings, RegistryKeepsSettingsAndCalibrations)
{
    CSatelliteSettingsArray all;
    CSatelliteSettings s;
    s.SetName("NOAA 19");
    s.SetDataType(0);
    s.SetCalibrationType(19);
    s.SetDefaultCalibrations();
    s.m_swathe = 55.37;
    s.m_meanMotion = 14.12345678;
    s.m_elementSetName = "NOAA 19";
    auto* ch4 = static_cast<CHRPTKLMCalibration*>(s.GetCalibrations().Lookup(3));
    TAVHRRThermalCoefficients t;
    t.spaceRadiance = -5.49f;
    t.temperatureConstants[0] = 928.9f;
    ch4->SetThermalCoefficients(t);
    all.GetSatellites()[3] = s;
    CSatelliteSettings alpha;
    alpha.SetName("ALPHA 2");
    all.GetSatellites()[7] = alpha;
    ASSERT_TRUE(all.WriteRegistry(plat::HKEY_LOCAL_MACHINE, kRoot));

    HKEY key = nullptr;
    ASSERT_EQ(OpenRegistryKey(plat::HKEY_LOCAL_MACHINE, kRoot, &key, nullptr, false), 0);
    const uint32_t five = 5;
    WriteRegistryDword(&key, "Next ID", &five);
    plat::RegCloseKey(key);

    CSatelliteSettingsArray read;
    ASSERT_TRUE(read.ReadRegistry(plat::HKEY_LOCAL_MACHINE, kRoot));
    EXPECT_EQ(read.GetNextId(), 8);
    CSatelliteSettings found;
    ASSERT_TRUE(read.FindByName("  alpha 2 ", &found));
    EXPECT_EQ(found.GetName(), "ALPHA 2");
    ASSERT_TRUE(read.FindByName("NOAA 19", &found));
    EXPECT_DOUBLE_EQ(found.m_swathe, 55.37);
    EXPECT_DOUBLE_EQ(found.m_meanMotion, 14.12345678);
    EXPECT_EQ(found.GetCalibrations().GetCount(), 5);
    auto* c = dynamic_cast<CHRPTKLMCalibration*>(found.GetCalibrations().Lookup(3));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->GetThermalCoefficients().spaceRadiance, -5.49f);
    EXPECT_EQ(c->GetChannelIndex(), 3);
    EXPECT_FALSE(read.FindByName("BETA", &found));

    // A deleted satellite loses its key.
    read.GetSatellites().erase(7);
    ASSERT_TRUE(read.WriteRegistry(plat::HKEY_LOCAL_MACHINE, kRoot));
    EXPECT_FALSE(RegistryKeyExists(plat::HKEY_LOCAL_MACHINE, kRoot + "\\7"));
    EXPECT_TRUE(RegistryKeyExists(plat::HKEY_LOCAL_MACHINE, kRoot + "\\3\\Calibrations\\4"));
}

TEST(SatelliteSettings, ArchiveRoundTrip)
{
    CSatelliteSettings s;
    s.SetName("NOAA 18");
    s.SetDataType(0);
    s.SetCalibrationType(19);
    s.SetDefaultCalibrations();
    s.m_tbusData = "TBUS\r\n";
    s.m_yawSteeringValid = true;
    s.m_yawSteeringCz = 0.125;
    plat::MemoryStream stream;
    {
        plat::Archive ar(stream, plat::Archive::store);
        s.Serialize(ar);
        ar.Close();
    }
    stream.Seek(0, plat::Stream::begin);
    CSatelliteSettings t;
    plat::Archive ar(stream, plat::Archive::load);
    t.Serialize(ar);
    EXPECT_EQ(t.GetName(), "NOAA 18");
    EXPECT_EQ(t.GetCalibrations().GetCount(), 5);
    EXPECT_EQ(t.m_tbusData, "TBUS\r\n");
    EXPECT_TRUE(t.m_yawSteeringValid);
    EXPECT_EQ(t.m_yawSteeringCz, 0.125);
    EXPECT_EQ(t.m_mode, -1);
}

TEST(SatelliteSettings, RegistryValuesOfEveryKind)
{
    const std::string path = kRoot + " values";
    CSatelliteSettings s;
    s.SetName("METOP-B");
    s.m_useFrequencyPreset = false;
    s.m_frequency = 1701.3;
    s.m_swathe = 55.37;
    s.m_elementLine1 = "1 38771U";
    s.m_mode = 2;
    s.m_attitudeBiasValid = true;
    s.m_rollBias = -0.00012345;
    ASSERT_TRUE(s.WriteRegistry(plat::HKEY_CURRENT_USER, path));

    std::string text;
    ASSERT_EQ(ReadRegistryString(plat::HKEY_CURRENT_USER, path, "Swathe", &text, ""), 0);
    EXPECT_EQ(text, "55.3700");
    ASSERT_EQ(ReadRegistryString(plat::HKEY_CURRENT_USER, path, "Attitude bias roll", &text, ""), 0);
    EXPECT_EQ(text, "-0.00012345");

    CSatelliteSettings t;
    ASSERT_TRUE(t.ReadRegistry(plat::HKEY_CURRENT_USER, path));
    EXPECT_EQ(t.GetName(), "METOP-B");
    EXPECT_FALSE(t.m_useFrequencyPreset);
    EXPECT_DOUBLE_EQ(t.m_frequency, 1701.3);
    EXPECT_EQ(t.m_elementLine1, "1 38771U");
    EXPECT_EQ(t.m_mode, 2);
    EXPECT_TRUE(t.m_attitudeBiasValid);
    EXPECT_DOUBLE_EQ(t.m_rollBias, -0.00012345);

    // A missing mode reads as 0, not as the -1 of the defaults.
    HKEY key = nullptr;
    ASSERT_EQ(OpenRegistryKey(plat::HKEY_CURRENT_USER, path, &key, nullptr, false), 0);
    ASSERT_EQ(DeleteRegistryValue(&key, "Mode"), 0);
    plat::RegCloseKey(key);
    CSatelliteSettings u;
    ASSERT_TRUE(u.ReadRegistry(plat::HKEY_CURRENT_USER, path));
    EXPECT_EQ(u.m_mode, 0);
}
