// The main program's start-up registrations with the libraries the program links for them: an
// image document naming an xRIT mission navigation and calibration reads back whole, before any
// segment file has been opened; the navigations read an AHRPT pass's attitude through the polar
// subsystem's packets.
#include "app/types/ProgramTypes.h"

#include "calibration/Calibration.h"
#include "common/TestUtil.h"
#include "documents/ImageDefinition.h"
#include "fixtures/AhrptGenerator.h"
#include "navigation/AdministrativeMessage.h"
#include "navigation/Navigation.h"
#include "polar/AHRPTAdministrativeMessage.h"

#include <gtest/gtest.h>

TEST(ProgramTypes, DocumentsNamingGeostationaryTypesReadBackWhole)
{
    // Nothing in this program has opened a segment file, which registers them too.
    ASSERT_EQ(CreateNavigation(2), nullptr) << "registered before start-up";
    ASSERT_EQ(CreateCalibration(16), nullptr) << "registered before start-up";
    const std::string message = testutil::MakeTempDir("admin") + "/message.bin";
    testutil::WriteFileBytes(
        message, fixtures::MakeAhrptAdminPacket(fixtures::Bzip2(fixtures::AhrptAdminXml()), 1, 0, true));
    ASSERT_EQ(ReadAdministrativeMessage(message), nullptr) << "registered before start-up";
    RegisterProgramTypes();
    // The navigations read an AHRPT pass's attitude through the polar-orbiter packets.
    EXPECT_TRUE(dynamic_cast<CAHRPTAdministrativeMessage*>(ReadAdministrativeMessage(message).get()));
    for (int type : {1, 2, 4, 5, 8, 9, 10}) {
        std::unique_ptr<CNavigation> n = CreateNavigation(type);
        ASSERT_NE(n, nullptr) << "navigation " << type;
        EXPECT_EQ(n->GetType(), type);
    }
    for (int type : {2, 12, 13, 14, 15, 16, 24, 25, 26, 27}) {
        std::unique_ptr<CCalibration> c = CreateCalibration(type);
        ASSERT_NE(c, nullptr) << "calibration " << type;
        EXPECT_EQ(c->GetTypeId(), type);
    }

    CImageDefinition d;
    d.Navigation = CreateNavigation(2);
    d.Calibrations.SetAt(0, CreateCalibration(16));
    d.Calibrations.SetAt(1, CreateCalibration(24));
    d.AcquisitionTime = 1700000500;
    const std::string folder = testutil::MakeTempDir("qim");
    std::string error;
    ASSERT_TRUE(d.WriteToFile(folder + "/msg.qim", true, &error)) << error;
    CImageDefinition back;
    ASSERT_TRUE(back.ReadFromFile(folder + "/msg.qim", true, &error)) << error;
    ASSERT_NE(back.Navigation, nullptr);
    EXPECT_EQ(back.Navigation->GetType(), 2);
    ASSERT_NE(back.Calibrations.Lookup(0), nullptr);
    EXPECT_EQ(back.Calibrations.Lookup(0)->GetTypeId(), 16);
    ASSERT_NE(back.Calibrations.Lookup(1), nullptr);
    EXPECT_EQ(back.Calibrations.Lookup(1)->GetTypeId(), 24);
    EXPECT_EQ(back.AcquisitionTime, 1700000500) << "the fields after them were read in step";
    ASSERT_TRUE(back.WriteToFile(folder + "/again.qim", true, &error)) << error;
    EXPECT_EQ(testutil::ReadFileBytes(folder + "/again.qim"), testutil::ReadFileBytes(folder + "/msg.qim"));
}
