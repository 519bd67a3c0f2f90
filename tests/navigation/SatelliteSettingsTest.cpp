// Prediction data (the elements and the TBUS bulletin) passed from one satellite list to
// another: only the satellites both lists hold take it, and nothing else of them changes.
#include "navigation/SatelliteSettings.h"

#include "common/TestUtil.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// Every element value, both element lines and the bulletin differ from the list that takes
// them; so do the satellite's own settings, which must stay.
CSatelliteSettings WithPredictionData()
{
    CSatelliteSettings s;
    s.SetName("NOAA 19 (other list)");
    s.m_frequency = 1698.0;
    s.m_elementSetName = "NOAA 19";
    s.m_tbusName = "NOAA 19 TBUS";
    s.m_epoch = 24075.5;
    s.m_raan = 101.2233;
    s.m_argumentOfPerigee = 180.25;
    s.m_eccentricity = 0.0014;
    s.m_inclination = 99.19;
    s.m_drag = 1.2e-4;
    s.m_meanAnomaly = 179.9;
    s.m_meanMotion = 14.1248;
    s.m_meanMotionDot = 2.5e-7;
    s.m_meanMotionDotDot = 1.5e-12;
    s.m_elementLine1 = "1 33591U 09005A   24075.50000000  .00000025  00000-0  12000-3 0  9990";
    s.m_elementLine2 = "2 33591  99.1900 101.2233 0014000 180.2500 179.9000 14.12480000000000";
    s.m_tbusData = "TBUS 2 NOAA 19";
    return s;
}

void ExpectPredictionData(const CSatelliteSettings& s, const CSatelliteSettings& from)
{
    EXPECT_EQ(s.m_epoch, from.m_epoch);
    EXPECT_EQ(s.m_raan, from.m_raan);
    EXPECT_EQ(s.m_argumentOfPerigee, from.m_argumentOfPerigee);
    EXPECT_EQ(s.m_eccentricity, from.m_eccentricity);
    EXPECT_EQ(s.m_inclination, from.m_inclination);
    EXPECT_EQ(s.m_drag, from.m_drag);
    EXPECT_EQ(s.m_meanAnomaly, from.m_meanAnomaly);
    EXPECT_EQ(s.m_meanMotion, from.m_meanMotion);
    EXPECT_EQ(s.m_meanMotionDot, from.m_meanMotionDot);
    EXPECT_EQ(s.m_meanMotionDotDot, from.m_meanMotionDotDot);
    EXPECT_EQ(s.m_elementLine1, from.m_elementLine1);
    EXPECT_EQ(s.m_elementLine2, from.m_elementLine2);
    EXPECT_EQ(s.m_tbusData, from.m_tbusData);
}

} // namespace

TEST(SatellitePredictionData, OneSatelliteTakesTheElementsAndTheBulletinOnly)
{
    const CSatelliteSettings other = WithPredictionData();
    CSatelliteSettings own;
    own.SetName("NOAA 19");
    own.m_frequency = 1707.0;
    own.m_elementSetName = "NOAA-19";
    own.m_tbusName = "";
    ASSERT_TRUE(own.CopyPredictionData(&other));
    ExpectPredictionData(own, other);
    EXPECT_EQ(own.GetName(), "NOAA 19");
    EXPECT_EQ(own.m_frequency, 1707.0);
    EXPECT_EQ(own.m_elementSetName, "NOAA-19");
    EXPECT_EQ(own.m_tbusName, "");
    EXPECT_FALSE(own.CopyPredictionData(nullptr));
}

TEST(SatellitePredictionData, TheListCopiesToTheSatellitesBothHoldAndTakesTheUpdateTime)
{
    CSatelliteSettingsArray other;
    // An update leaves the list its time; with no satellites it reads no files.
    ASSERT_TRUE(other.UpdateAllOrbitalElements(testutil::MakeTempDir("no-elements")));
    other.GetSatellites()[1] = WithPredictionData();
    other.GetSatellites()[3] = WithPredictionData();

    CSatelliteSettingsArray own;
    CSatelliteSettings first, second;
    first.SetName("NOAA 19");
    second.SetName("NOAA 18");
    second.m_meanMotion = 14.13;
    second.m_elementLine1 = "kept";
    own.GetSatellites()[1] = first;
    own.GetSatellites()[2] = second;
    ASSERT_TRUE(other.IsNewerThan(&own));

    ASSERT_TRUE(own.CopyPredictionData(&other));
    ASSERT_EQ(own.GetSatellites().size(), 2u); // the other's satellite 3 is not added
    ExpectPredictionData(own.GetSatellites()[1], other.GetSatellites()[1]);
    EXPECT_EQ(own.GetSatellites()[1].GetName(), "NOAA 19");
    EXPECT_EQ(own.GetSatellites()[2].m_meanMotion, 14.13);
    EXPECT_EQ(own.GetSatellites()[2].m_elementLine1, "kept");
    EXPECT_FALSE(other.IsNewerThan(&own));
    EXPECT_FALSE(own.IsNewerThan(&other));
    EXPECT_FALSE(own.CopyPredictionData(nullptr));
}
