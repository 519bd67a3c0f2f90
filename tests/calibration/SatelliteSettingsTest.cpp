/*
 * Checks that a satellite's settings survive storage and that orbital data reaches them intact.
 * Settings pass through the registry, an archive or an orbit record, and are mostly read back into
 * a fresh object, so that values left in memory cannot pass for stored ones. EveryValueSet
 * supplies several tests with a satellite whose members are set, together with the text expected
 * for its decimals. Element and bulletin files written to a temporary folder feed the update
 * tests. The last test kills a writing child process and looks for records that mix two versions.
 */
#include "navigation/SatelliteSettings.h"

#include "calibration/HRPTCalibration.h"
#include "common/TestUtil.h"
#include "core/DateTime.h"
#include "core/Registry.h"
#include "fixtures/TwoLineElementsFixture.h"
#include "navigation/OrbitEngine.h"
#include "navigation/PredDataFile.h"
#include "platform/base/Archive.h"
#include "platform/base/Registry.h"
#include "platform/base/Stream.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {
// Tests append a suffix such as " values" without a backslash, which makes a sibling key and not a
// sub-key. That matters because writing a collection to a key replaces all its sub-keys, so data
// of another test stored below it would be lost.
const std::string kRoot = "Software\\Brellin\\Zelk\\Satellites test";
}

TEST(SatelliteSettings, CalibrationPlanesFollowTheDataType)
{
    // The columns are data type, calibration type and expected number of planes. Data type 4 ends
    // up with no planes although its calibration type 19 gives five planes to data type 0, so the
    // data type takes part in the choice.
    const std::tuple<int, int, int> cases[] = {{0, 19, 5}, {1, 20, 10}, {5, 21, 1}, {4, 19, 0}, {2, 99, 5}};
    for (const auto& [dataType, calibrationType, planes] : cases) {
        CSatelliteSettings s;
        s.SetDataType(dataType);
        s.SetCalibrationType(calibrationType);
        // Success is expected for the row with 0 planes too: having nothing to calibrate is not a
        // failure.
        EXPECT_TRUE(s.SetDefaultCalibrations());
        EXPECT_EQ(s.GetCalibrations().GetCount(), planes) << dataType;
    }
    // Each plane's channel calibration knows its channel.
    for (const auto& [dataType, calibrationType, planes] : {cases[0], cases[1]}) {
        CSatelliteSettings s;
        s.SetDataType(dataType);
        s.SetCalibrationType(calibrationType);
        s.SetDefaultCalibrations();
        for (int n = 0; n < planes; ++n) {
            // The dynamic_cast gives null both for an empty plane and for a calibration of another
            // class, so the ASSERT below covers both before the pointer is used.
            auto* c = dynamic_cast<CBaseAVHRRCalibration*>(s.GetCalibrations().Lookup(n));
            ASSERT_TRUE(c) << calibrationType;
            EXPECT_EQ(c->GetTypeId(), calibrationType);
            EXPECT_EQ(c->GetChannelIndex(), n);
        }
    }
}

TEST(SatelliteSettings, FrequencyPresets)
{
    CSatelliteSettings s;
    // Presets 4 and -1 must give 0.0 instead of a neighbouring preset's frequency. Exact
    // comparison is fine here, since 1691, 1702.5 and 1707 have exact binary forms.
    const std::pair<int, double> cases[] = {{0, 1691.0}, {2, 1702.5}, {3, 1707.0}, {4, 0.0}, {-1, 0.0}};
    for (const auto& [preset, mhz] : cases) {
        s.m_frequencyPreset = preset;
        EXPECT_EQ(s.GetFrequency(), mhz) << preset;
    }
    // The preset is still -1 from the last round of the loop and would give 0.0, so 1698.25 can
    // only come from m_frequency.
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
    // Index 3 is the fourth of the five planes. The unchecked cast relies on calibration type 19
    // having filled the set with CHRPTKLMCalibration objects; after the read the class is checked
    // with a dynamic_cast.
    auto* ch4 = static_cast<CHRPTKLMCalibration*>(s.GetCalibrations().Lookup(3));
    TAVHRRThermalCoefficients t;
    t.spaceRadiance = -5.49f;
    t.temperatureConstants[0] = 928.9f;
    ch4->SetThermalCoefficients(t);
    // The copy into the collection comes after the thermal coefficients are set, so that the
    // stored satellite contains them. Identifiers 3 and 7 leave gaps on purpose of the check
    // below: they must come back as keys, not as positions.
    all.GetSatellites()[3] = s;
    CSatelliteSettings alpha;
    alpha.SetName("ALPHA 2");
    all.GetSatellites()[7] = alpha;
    ASSERT_TRUE(all.WriteRegistry(plat::HKEY_LOCAL_MACHINE, kRoot));

    HKEY key = nullptr;
    ASSERT_EQ(OpenRegistryKey(plat::HKEY_LOCAL_MACHINE, kRoot, &key, nullptr, false), 0);
    // A stored next identifier of 5 is lower than the identifier 7 already in use. The read must
    // not trust it: it has to give 7 + 1 = 8, or a later satellite could take over an existing
    // key.
    const uint32_t five = 5;
    WriteRegistryDword(&key, "Next ID", &five);
    plat::RegCloseKey(key);

    CSatelliteSettingsArray read;
    ASSERT_TRUE(read.ReadRegistry(plat::HKEY_LOCAL_MACHINE, kRoot));
    EXPECT_EQ(read.GetNextId(), 8);
    CSatelliteSettings found;
    // The search has to ignore surrounding spaces and letter case, yet hand back the satellite
    // with its name as stored.
    ASSERT_TRUE(read.FindByName("  alpha 2 ", &found));
    EXPECT_EQ(found.GetName(), "ALPHA 2");
    ASSERT_TRUE(read.FindByName("NOAA 19", &found));
    EXPECT_DOUBLE_EQ(found.m_swathe, 55.37);
    EXPECT_DOUBLE_EQ(found.m_meanMotion, 14.12345678);
    EXPECT_EQ(found.GetCalibrations().GetCount(), 5);
    auto* c = dynamic_cast<CHRPTKLMCalibration*>(found.GetCalibrations().Lookup(3));
    ASSERT_TRUE(c);
    // Compares floats exactly: a coefficient stored as text needs enough digits to give the same
    // float again.
    EXPECT_EQ(c->GetThermalCoefficients().spaceRadiance, -5.49f);
    EXPECT_EQ(c->GetChannelIndex(), 3);
    EXPECT_FALSE(read.FindByName("BETA", &found));

    // A deleted satellite loses its key.
    read.GetSatellites().erase(7);
    ASSERT_TRUE(read.WriteRegistry(plat::HKEY_LOCAL_MACHINE, kRoot));
    EXPECT_FALSE(RegistryKeyExists(plat::HKEY_LOCAL_MACHINE, kRoot + "\\7"));
    // The remaining satellite must keep its whole tree after the rewrite, down to plane index 4,
    // the last of its five calibrations.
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
        // The storing archive lives in its own block and is closed before the stream is used
        // again, so that both archives never work on the stream at the same time.
        plat::Archive ar(stream, plat::Archive::store);
        s.Serialize(ar);
        ar.Close();
    }
    // Storing leaves the stream positioned behind the data, so without this step the load would
    // start at the end and find nothing.
    stream.Seek(0, plat::Stream::begin);
    CSatelliteSettings t;
    plat::Archive ar(stream, plat::Archive::load);
    t.Serialize(ar);
    EXPECT_EQ(t.GetName(), "NOAA 18");
    EXPECT_EQ(t.GetCalibrations().GetCount(), 5);
    EXPECT_EQ(t.m_tbusData, "TBUS\r\n");
    EXPECT_TRUE(t.m_yawSteeringValid);
    EXPECT_EQ(t.m_yawSteeringCz, 0.125);
    // The mode was never set, so this is the default -1 carried through the archive. A registry
    // read differs: there a missing mode becomes 0, as the next test shows.
    EXPECT_EQ(t.m_mode, -1);
}

// Writes one satellite straight to a key, without a collection around it, and covers strings,
// numbers, flags and decimals.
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
    // The swathe is stored with four decimals, the attitude bias with eight. With only four, the
    // roll bias -0.00012345 would shrink to -0.0001 and the read below would not get it back.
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
    // Removes a single value and leaves the rest of the key, so the read still succeeds and just
    // the mode falls back.
    ASSERT_EQ(DeleteRegistryValue(&key, "Mode"), 0);
    plat::RegCloseKey(key);
    CSatelliteSettings u;
    ASSERT_TRUE(u.ReadRegistry(plat::HKEY_CURRENT_USER, path));
    EXPECT_EQ(u.m_mode, 0);
}

namespace {

// Every value of a satellite set away from its default, with the text each
// decimal must be stored as.
CSatelliteSettings EveryValueSet(std::map<std::string, std::string>* texts)
{
    CSatelliteSettings s;
    s.SetName("NOAA 19");
    s.SetDataType(0);
    s.SetCalibrationType(19);
    s.SetDefaultCalibrations();
    s.m_useFrequencyPreset = false;
    s.m_frequencyPreset = 2;
    s.m_polarisation = 1;
    s.m_scanRate = 6;
    s.m_elementFileName = "weather.txt";
    s.m_elementSetName = "NOAA 19";
    s.m_elementLine1 = "1 33591U";
    s.m_elementLine2 = "2 33591";
    s.m_tbusFileName = "tbus.txt";
    s.m_tbusName = "NOAA 19";
    s.m_tbusData = "TBUS 1\r\n";
    s.m_mode = 3;
    s.m_attitudeBiasValid = true;
    s.m_yawSteeringValid = true;
    // Ties each decimal member to its registry name and expected text. The pointers refer to the
    // local s and are used only before it is returned. Frequency and swathe have four decimals,
    // the other sixteen entries eight.
    const std::pair<double*, std::pair<const char*, const char*>> decimals[] = {
        {&s.m_frequency, {"Frequency", "1701.2500"}},
        {&s.m_swathe, {"Swathe", "55.3700"}},
        {&s.m_epoch, {"Pred data epoch", "24101.54166667"}},
        {&s.m_raan, {"Pred data RAAN", "101.22330000"}},
        {&s.m_argumentOfPerigee, {"Pred data AoP", "246.23140000"}},
        {&s.m_eccentricity, {"Pred data eccen", "0.00133770"}},
        {&s.m_inclination, {"Pred data incl", "99.04120000"}},
        {&s.m_drag, {"Pred data drag", "0.00007780"}},
        {&s.m_meanAnomaly, {"Pred data MA", "113.74330000"}},
        {&s.m_meanMotion, {"Pred data MM", "14.12992018"}},
        {&s.m_meanMotionDot, {"Pred data MMTD1", "0.00000098"}},
        {&s.m_meanMotionDotDot, {"Pred data MMTD2", "-0.00000012"}},
        {&s.m_pitchBias, {"Attitude bias pitch", "0.00100000"}},
        {&s.m_rollBias, {"Attitude bias roll", "-0.00012345"}},
        {&s.m_yawBias, {"Attitude bias yaw", "0.00200000"}},
        {&s.m_yawSteeringCx, {"Yaw steering pitch cx", "0.00300000"}},
        {&s.m_yawSteeringCy, {"Yaw steering roll cy", "-0.00400000"}},
        {&s.m_yawSteeringCz, {"Yaw steering yaw cz", "0.00500000"}},
    };
    // Each member gets its value by parsing the expected text, so the two cannot drift apart:
    // 0.00000098 is the double nearest to that text and must be printed as the same eight decimals
    // again.
    for (const auto& [member, text] : decimals) {
        *member = std::atof(text.second);
        (*texts)[text.first] = text.second;
    }
    return s;
}

// A failed ASSERT returns only from the function it stands in, so after a failed write here the
// calling test is marked as failed but goes on. ASSERT also needs a function that returns void, as
// this one does.
void SetText(HKEY root, const std::string& path, const std::string& name, const std::string& text)
{
    ASSERT_EQ(WriteRegistryString(root, path, name, &text), 0);
}

} // namespace

TEST(SatelliteSettings, EveryValueRoundTripsWithItsStoredText)
{
    const std::string path = kRoot + " every value";
    std::map<std::string, std::string> texts;
    CSatelliteSettings s = EveryValueSet(&texts);
    ASSERT_TRUE(s.WriteRegistry(plat::HKEY_LOCAL_MACHINE, path));
    for (const auto& [name, text] : texts) {
        std::string stored;
        // The default text "missing" matches none of the expected texts, so it cannot pass for a
        // stored decimal.
        ASSERT_EQ(ReadRegistryString(plat::HKEY_LOCAL_MACHINE, path, name, &stored, "missing"), 0) << name;
        EXPECT_EQ(stored, text) << name;
    }

    CSatelliteSettings t;
    ASSERT_TRUE(t.ReadRegistry(plat::HKEY_LOCAL_MACHINE, path));
    // Everything read back stores the very same texts and numbers again.
    const std::string again = path + " again";
    // Writes what was read to a second key and then compares the raw registry data. This also
    // covers values that have no expected text in the map, such as names and flags.
    ASSERT_TRUE(t.WriteRegistry(plat::HKEY_LOCAL_MACHINE, again));
    HKEY a = nullptr, b = nullptr;
    ASSERT_EQ(OpenRegistryKey(plat::HKEY_LOCAL_MACHINE, path, &a, nullptr, false), 0);
    ASSERT_EQ(OpenRegistryKey(plat::HKEY_LOCAL_MACHINE, again, &b, nullptr, false), 0);
    int values = 0;
    std::string name;
    // The loop ends at the first index for which the enumeration reports an error, which leaves
    // the number of values found in the counter. Type and bytes are compared separately, because
    // equal bytes could be stored under different types.
    for (uint32_t i = 0; EnumRegistryValue(&a, i, &name) == 0; ++i, ++values) {
        std::vector<uint8_t> left, right;
        uint32_t leftType = 0, rightType = 0;
        ASSERT_EQ(plat::RegQueryValue(a, name, &leftType, &left), 0);
        ASSERT_EQ(plat::RegQueryValue(b, name, &rightType, &right), 0) << name;
        EXPECT_EQ(leftType, rightType) << name;
        EXPECT_EQ(left, right) << name;
    }
    // Matches the 18 decimals of EveryValueSet plus the 17 other members it sets. Calibrations lie
    // in sub-keys and are not enumerated as values. A newly stored setting changes this number and
    // should get an entry in EveryValueSet as well.
    EXPECT_EQ(values, 35);
    plat::RegCloseKey(a);
    plat::RegCloseKey(b);
    EXPECT_EQ(t.m_mode, 3);
    EXPECT_EQ(t.m_tbusData, "TBUS 1\r\n");
    EXPECT_EQ(t.m_scanRate, 6);
    EXPECT_TRUE(t.m_yawSteeringValid);

    // Texts that are no finite numbers leave the value as it was.
    for (const char* bad : {"abc", "nan", "inf", ""}) {
        SetText(plat::HKEY_LOCAL_MACHINE, path, "Swathe", bad);
        CSatelliteSettings u;
        ASSERT_TRUE(u.ReadRegistry(plat::HKEY_LOCAL_MACHINE, path));
        // The object is new in each round, so "as it was" means the default 0.0 and not the 55.37
        // stored earlier.
        EXPECT_EQ(u.m_swathe, 0.0) << bad;
    }
}

TEST(SatelliteSettings, CollectionIdentifiersAndNextId)
{
    const std::string path = kRoot + " collection";
    CSatelliteSettingsArray all;
    all.GetSatellites()[0].SetName("ZERO");
    all.GetSatellites()[3].SetName("THREE");
    ASSERT_TRUE(all.WriteRegistry(plat::HKEY_LOCAL_MACHINE, path));
    // Sub-keys that are no identifier, even though they hold a satellite.
    const std::pair<const char*, const char*> strangers[] = {
        {"abc", "STRANGER"}, {"-1", "MINUS"}, {"2147483647", "TOO BIG"}, {"4x", "MIXED"}};
    for (const auto& [key, name] : strangers) {
        CSatelliteSettings s;
        s.SetName(name);
        ASSERT_TRUE(s.WriteRegistry(plat::HKEY_LOCAL_MACHINE, path + "\\" + key));
    }
    // As an unsigned number this is 2415919104, beyond the int range, and would turn negative when
    // converted. The read has to drop it and use the highest identifier plus one, 3 + 1 = 4.
    const uint32_t huge = 0x90000000u;
    ASSERT_EQ(WriteRegistryDword(plat::HKEY_LOCAL_MACHINE, path, "Next ID", &huge), 0);

    CSatelliteSettingsArray read;
    ASSERT_TRUE(read.ReadRegistry(plat::HKEY_LOCAL_MACHINE, path));
    ASSERT_EQ(read.GetSatellites().size(), 2u);
    EXPECT_EQ(read.GetSatellites().at(0).GetName(), "ZERO");
    EXPECT_EQ(read.GetSatellites().at(3).GetName(), "THREE");
    EXPECT_EQ(read.GetNextId(), 4);
    // The call hands out the current next identifier and moves on by one, so 4 is used up although
    // no satellite is stored under it.
    EXPECT_EQ(read.AllocateId(), 4);
    EXPECT_EQ(read.GetNextId(), 5);

    // Writing replaces every sub-key, strangers included, in one go.
    ASSERT_TRUE(read.WriteRegistry(plat::HKEY_LOCAL_MACHINE, path));
    HKEY key = nullptr;
    ASSERT_EQ(OpenRegistryKey(plat::HKEY_LOCAL_MACHINE, path, &key, nullptr, false), 0);
    std::vector<std::string> names;
    std::string name;
    for (uint32_t i = 0; EnumRegistryKey(key, i, &name) == 0; ++i)
        names.push_back(name);
    uint32_t next = 0;
    EXPECT_EQ(ReadRegistryDword(&key, "Next ID", &next, 0), 0);
    plat::RegCloseKey(key);
    EXPECT_EQ(names, (std::vector<std::string>{"0", "3"}));
    // The stored 5 comes from the allocation above. Derived from the highest satellite alone it
    // would be 4 again, and the identifier already handed out would be given twice.
    EXPECT_EQ(next, 5u);
}

TEST(SatelliteSettings, CollectionWriteInsideAFailedTransactionKeepsTheOldOne)
{
    const std::string path = kRoot + " rollback";
    CSatelliteSettingsArray old;
    old.GetSatellites()[1].SetName("OLD");
    ASSERT_TRUE(old.WriteRegistry(plat::HKEY_LOCAL_MACHINE, path));
    {
        // The collection's own transaction joins this one, which never commits:
        // as after a crash, nothing of the new collection lands.
        plat::RegistryTransaction outer(plat::HKEY_LOCAL_MACHINE);
        CSatelliteSettingsArray replacement;
        replacement.GetSatellites()[2].SetName("NEW");
        ASSERT_TRUE(replacement.WriteRegistry(plat::HKEY_LOCAL_MACHINE, path));
        // Inside the open transaction the removal of the old satellite is already visible. This
        // shows that the replacement really took place and that the old record seen later was
        // brought back, not merely left untouched.
        EXPECT_FALSE(RegistryKeyExists(plat::HKEY_LOCAL_MACHINE, path + "\\1"));
    }
    // The read must come after the block, because the end of the block destroys the outer
    // transaction and with it the uncommitted changes.
    CSatelliteSettingsArray read;
    ASSERT_TRUE(read.ReadRegistry(plat::HKEY_LOCAL_MACHINE, path));
    ASSERT_EQ(read.GetSatellites().size(), 1u);
    EXPECT_EQ(read.GetSatellites().at(1).GetName(), "OLD");
}

TEST(SatelliteSettings, OrbitRecordBothWays)
{
    std::map<std::string, std::string> texts;
    CSatelliteSettings s = EveryValueSet(&texts);
    TOrbitRecord record;
    EXPECT_FALSE(s.GetOrbitRecord(nullptr));
    ASSERT_TRUE(s.GetOrbitRecord(&record));
    EXPECT_EQ(record.predictionEnable[0], 1);
    EXPECT_EQ(record.predictionEnable[1], 1);
    EXPECT_EQ(record.windowFirst[0], 0);
    EXPECT_EQ(record.windowLast[0], 1439);
    EXPECT_EQ(record.windowFirst[1], 1439);
    EXPECT_EQ(record.windowLast[1], 1439);
    EXPECT_EQ(record.newElements, 1);
    // The record holds the angle as a float, hence the float comparison here and the tolerance of
    // 1e-5 on the way back: near 55 neighbouring floats lie about 4e-6 apart.
    EXPECT_FLOAT_EQ(record.scanAngle, 55.37f);
    EXPECT_EQ(record.linesPerSecond, 6);
    // The record holds angles in radians and time in minutes. Revolutions per day are multiplied
    // by 2 pi and divided by 1440, so 14.12992018 becomes about 0.06165 radians per minute; the
    // derivative per day squared is divided by 1440 twice.
    EXPECT_DOUBLE_EQ(record.inclination, 99.0412 * M_PI / 180.0);
    EXPECT_DOUBLE_EQ(record.meanMotion, 14.12992018 * 2 * M_PI / 1440.0);
    EXPECT_DOUBLE_EQ(record.halfFirstDerivative, 0.00000098 * 2 * M_PI / 1440.0 / 1440.0);
    EXPECT_DOUBLE_EQ(record.bstar, 0.0000778);
    EXPECT_EQ(record.epoch, 24101.54166667);

    // Renames the record so that the name found in t must come from the record; the name from
    // EveryValueSet would not prove that.
    std::snprintf(record.satelliteName, sizeof record.satelliteName, "FOREIGN");
    CSatelliteSettings t;
    ASSERT_TRUE(t.SetElementsFromOrbitRecord(&record));
    EXPECT_EQ(t.GetName(), "FOREIGN");
    EXPECT_NEAR(t.m_swathe, 55.37, 1e-5);
    EXPECT_EQ(t.m_scanRate, 6);
    // Converting to radians and back may change the last bits, so the tolerance is relative. An
    // absolute one fit for angles of about 100 would let errors in the tiny derivatives through.
    for (auto [got, want] : {std::pair{t.m_raan, s.m_raan},
                             {t.m_inclination, s.m_inclination},
                             {t.m_meanMotion, s.m_meanMotion},
                             {t.m_meanMotionDot, s.m_meanMotionDot},
                             {t.m_meanMotionDotDot, s.m_meanMotionDotDot},
                             {t.m_meanAnomaly, s.m_meanAnomaly}})
        EXPECT_NEAR(got, want, std::abs(want) * 1e-12);
    // The pass's data-format code gives the data type; a code of no known kind gives none.
    for (auto [code, type] : {std::pair{7, 0}, {11, 0}, {12, 1}, {10, 2}, {0, -1}, {8, -1}}) {
        record.dataFormat = static_cast<int16_t>(code);
        // None of the rows expects 3, so a call that left the data type alone would be noticed. An
        // unknown code must actively reset it to -1, while the call itself still succeeds.
        t.m_dataType = 3;
        ASSERT_TRUE(t.SetElementsFromOrbitRecord(&record));
        EXPECT_EQ(t.m_dataType, type) << code;
    }
    // A name that fills the whole field has no terminator.
    std::memset(record.satelliteName, 'A', sizeof record.satelliteName);
    ASSERT_TRUE(t.SetElementsFromOrbitRecord(&record));
    // The text has to stop at the 24 characters of the field. Reading on to a zero byte would run
    // into the members that follow.
    EXPECT_EQ(t.GetName(), std::string(24, 'A'));
}

TEST(SatelliteSettings, UpdateOrbitalElementsAndBulletins)
{
    const std::string folder = testutil::MakeTempDir("satupdate");
    // The epoch is a two-digit year and a day of the year with its fraction: day 101 of 2024 is 10
    // April, and 0.54166667 of a day is 13:00.
    const fixtures::TwoLineElementFields f = fixtures::Noaa19Elements(24101.54166667);
    std::string name, l1, l2;
    fixtures::MakeTwoLineElements(f, &name, &l1, &l2);
    testutil::WriteFileText(folder + "/weather.txt", name + "\r\n" + l1 + "\r\n" + l2 + "\r\n");
    // A complete bulletin of another satellite comes first in both files, so taking the first
    // bulletin found would give the wrong text.
    const std::string other =
        "\x01 TBUS 4 KWBC 101200\r\nAPT PREDICT\r\nSATELLITNOAA 18\r\nPART I\r\n\x01 NNNN\r\n";
    // The spaces after the satellite name must not prevent a match with "NOAA 19", but they have
    // to stay in the text that is kept.
    const std::string ours = "\x01 TBUS 4 KWBC 101200\r\nAPT PREDICT\r\nSATELLITNOAA 19  \r\nPART I 1234\r\n";
    testutil::WriteFileText(folder + "/tbus.txt", other + "abc\r\n" + ours + "\x01 NNNN\r\nAFTER ALL\r\n");
    testutil::WriteFileText(folder + "/tbus-open.txt", other + ours);

    CSatelliteSettings s;
    s.m_elementFileName = "weather.txt";
    s.m_elementSetName = "NOAA 19";
    s.m_tbusFileName = "tbus.txt";
    s.m_tbusName = "NOAA 19";
    // With an empty time and 0 as the last argument there is no pass to judge, so elements and
    // bulletin are read but the direction stays 0.
    ASSERT_TRUE(s.UpdateOrbitalElements(folder, CTime(), 0));
    EXPECT_TRUE(s.GetElementsRead());
    EXPECT_TRUE(s.GetTBUSRead());
    EXPECT_EQ(s.GetPassDirection(), 0);
    EXPECT_NEAR(s.m_inclination, 99.0412, 1e-9);
    EXPECT_NEAR(s.m_raan, 101.2233, 1e-9);
    EXPECT_NEAR(s.m_meanMotion, 14.12992018, 1e-9);
    EXPECT_NEAR(s.m_meanMotionDot, 0.00000098, 1e-14);
    EXPECT_NEAR(s.m_drag, 7.7801e-5, 1e-12);
    EXPECT_EQ(s.m_epoch, 24101.54166667);
    EXPECT_EQ(s.m_elementLine1, l1);
    EXPECT_EQ(s.m_elementLine2, l2);
    // The kept text runs from the header of the bulletin through its NNNN line. The stray "abc"
    // before it and the line after it must not be included.
    EXPECT_EQ(s.m_tbusData, ours + "\x01 NNNN\r\n");

    // Without its NNNN line the bulletin runs to the end of the file.
    s.m_tbusFileName = "tbus-open.txt";
    ASSERT_TRUE(s.ReadTBUS(folder));
    EXPECT_EQ(s.m_tbusData, ours);

    // The direction of a pass: the latitude a few seconds apart around its middle.
    const CTime pass = MakeUTCTime(2024, 4, 10, 10, 0, 0);
    COrbitEngine engine;
    TOrbitRecord record;
    ASSERT_EQ(COrbitEngine::ReadTwoLineElements(folder + "/weather.txt", "NOAA 19", &record), 0);
    TStationRecord station;
    std::snprintf(station.height, sizeof station.height, "0");
    std::snprintf(station.westLongitude, sizeof station.westLongitude, "0");
    std::snprintf(station.latitude, sizeof station.latitude, "0");
    TObservation obs;
    std::snprintf(obs.year, sizeof obs.year, "%4d", 2024);
    std::snprintf(obs.month, sizeof obs.month, "%2d", 4);
    std::snprintf(obs.day, sizeof obs.day, "%2d", 10);
    double latitude[2];
    for (int n = 0; n < 2; ++n) {
        // Minutes of the day: 600 is 10:00, and 3000 is half of the 6000 passed to
        // UpdateOrbitalElements below. With 360 per minute the two moments are about 608.322 and
        // 608.344, just before and just after the middle of the pass.
        obs.startMinutes = 600 + (3000 + (n ? 4 : -4)) / 360.0;
        record.newElements = 1;
        ASSERT_EQ(engine.LocateAtPassStart(station, &record, &obs), 0);
        latitude[n] = obs.latitude;
    }
    s.m_tbusFileName = "tbus.txt";
    ASSERT_TRUE(s.UpdateOrbitalElements(folder, pass, 6000));
    // A latitude that rises across the middle of the pass means 4, one that falls means 5. The
    // expected value comes from the engine itself, so the test does not depend on the fixture's
    // orbit running in a certain direction.
    EXPECT_EQ(s.GetPassDirection(), latitude[1] > latitude[0] ? 4 : 5);
    // With 12 in place of 6000 no direction is given, although the elements are read without
    // trouble.
    ASSERT_TRUE(s.UpdateOrbitalElements(folder, pass, 12));
    EXPECT_EQ(s.GetPassDirection(), 0);

    // Missing files fail and leave what was read before.
    const std::string lines = s.m_elementLine1;
    // The files still exist; it is the name "NOAA 99" that occurs in neither of them. Both read
    // flags must drop to false, while the lines and the bulletin of the last successful read stay
    // available.
    s.m_elementSetName = "NOAA 99";
    s.m_tbusName = "NOAA 99";
    EXPECT_FALSE(s.UpdateOrbitalElements(folder, CTime(), 0));
    EXPECT_FALSE(s.GetElementsRead());
    EXPECT_FALSE(s.GetTBUSRead());
    EXPECT_EQ(s.m_elementLine1, lines);
    EXPECT_EQ(s.m_tbusData, ours + "\x01 NNNN\r\n");

    CSatelliteSettingsArray all;
    all.GetSatellites()[1] = s;
    all.GetSatellites()[2].SetName("NO FILES");
    CSatelliteSettingsArray before;
    EXPECT_FALSE(all.UpdateAllOrbitalElements(folder));
    // The collection counts as newer than one that was never updated, even though the update of
    // one satellite failed.
    EXPECT_TRUE(all.IsNewerThan(&before));
    int count = 0;
    EXPECT_EQ(all.GetFailedUpdateNames(&count), "\"\"");
    // Only the satellite with unknown names counts as failed. The second one names no files, so
    // there is nothing to update and nothing to report.
    EXPECT_EQ(count, 1);
}

// A program killed while it writes one satellite, or the prediction-data
// source, leaves that record wholly old or wholly new.
TEST(SatelliteSettings, WritesKilledAtRandomMomentsLeaveWholeRecords)
{
    const std::string satellitePath = kRoot + " killed\\1", sourcePath = kRoot + " killed source";
    CSatelliteSettings satellites[2];
    CPredDataFile sources[2];
    // Builds two versions that differ in several fields. Name and enabled flag later tell which
    // version was read, and the remaining fields must then belong to that same version.
    for (int v = 0; v < 2; ++v) {
        std::map<std::string, std::string> texts;
        satellites[v] = EveryValueSet(&texts);
        satellites[v].SetName("VERSION " + std::to_string(v));
        satellites[v].m_frequency = 1700 + v;
        satellites[v].m_tbusData = "TBUS " + std::to_string(v);
        satellites[v].m_elementLine2 = "2 3359" + std::to_string(v);
        sources[v].m_enabled = v == 1;
        sources[v].m_url = "https://example.org/" + std::to_string(v);
        sources[v].m_fileName = "elements" + std::to_string(v) + ".txt";
    }
    // Both records exist before the first child starts, so a child killed before it finishes any
    // write still leaves something whole to read.
    ASSERT_TRUE(satellites[0].WriteRegistry(plat::HKEY_LOCAL_MACHINE, satellitePath));
    ASSERT_TRUE(sources[0].WriteRegistry(plat::HKEY_LOCAL_MACHINE, sourcePath));
    // The fixed seed repeats the same sequence of delays in each run; where the kill hits the
    // writer still depends on scheduling.
    std::mt19937 random(35);
    int mixed = 0;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        plat::RegistryCloseHives(); // the child opens its own
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child alternates between versions 1 and 0 without end, so normally only the
            // signal stops it. If a write fails it leaves through _exit, which skips the exit
            // handlers and buffered output inherited from the test process.
            for (int v = 1;; v ^= 1)
                if (!satellites[v].WriteRegistry(plat::HKEY_LOCAL_MACHINE, satellitePath) ||
                    !sources[v].WriteRegistry(plat::HKEY_LOCAL_MACHINE, sourcePath))
                    ::_exit(3);
        }
        // Waits between 1000 and 40999 microseconds, so that the kill falls into different stages
        // of the writing.
        std::this_thread::sleep_for(std::chrono::microseconds(1000 + random() % 40000));
        ::kill(child, SIGKILL);
        int status = 0;
        // Waiting for the child makes sure it is gone before the registry is read. A child that
        // ended with code 3 after a failed write is not counted as signalled and fails the test
        // below.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writing child ended by itself: " << status;

        CSatelliteSettings satellite;
        ASSERT_TRUE(satellite.ReadRegistry(plat::HKEY_LOCAL_MACHINE, satellitePath));
        const int v = satellite.GetName() == "VERSION 1" ? 1 : 0;
        mixed += satellite.m_frequency != satellites[v].m_frequency ||
                 satellite.m_tbusData != satellites[v].m_tbusData ||
                 satellite.m_elementLine2 != satellites[v].m_elementLine2;
        // The source is judged by its own version, not by that of the satellite. The two are
        // written one after the other, so a kill between them may rightly leave them in different
        // versions.
        CPredDataFile source;
        ASSERT_TRUE(source.ReadRegistry(plat::HKEY_LOCAL_MACHINE, sourcePath));
        const int w = source.m_enabled ? 1 : 0;
        mixed += source.m_url != sources[w].m_url || source.m_fileName != sources[w].m_fileName;
    }
    EXPECT_EQ(mixed, 0);
}
