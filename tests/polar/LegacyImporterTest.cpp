// The legacy file sets: the pass description in both layouts, each set's own
// satellite, and frames copied into a sub-folder named like the set.
#include "polar/LegacyImporter.h"

#include "calibration/Calibration.h"
#include "common/TestUtil.h"
#include "fixtures/HrptGenerator.h"
#include "fixtures/LegacySetFixture.h"
#include "navigation/SatelliteSettings.h"
#include "platform/base/File.h"
#include "polar/AcquiredFileInfo.h"
#include "polar/LegacyHRPTFile.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

using fixtures::Description;
using fixtures::SetPlan;
using fixtures::WriteSet;

// Writes five entries into the input folder, one for each way a scan can end, then lists, imports
// and reloads them. Arch01 and Arch02 are good sets in the two layouts, and they differ in name,
// type, flags, elements and TBUS text, so a value carried over from one set to the next shows up
// as a mismatch.
TEST(LegacyImporter, SetsAreListedWithTheirOwnSatellitesAndImported)
{
    const std::string root = testutil::ScratchDir() + "/legacy";
    // Clears what an earlier run may have left, since an extra set would change both the list and
    // the notes compared below. remove_all does not mind a folder that is not there.
    fs::remove_all(root);
    const std::string in = root + "/in", out = root + "/out";
    SetPlan a;
    a.folder = in + "/Arch01";
    WriteSet(a);
    SetPlan b;
    b.folder = in + "/Arch02";
    // Selects the second layout, whose files are titled $ZIzizu instead of $RAVEV32.
    b.ravev32 = false;
    b.name = "NOAA 12";
    b.type = 7;
    b.flags = 0;
    b.elements = false;
    b.tbus = "other\n";
    WriteSet(b);
    SetPlan c;
    c.folder = in + "/Arch03";
    c.type = 3; // neither NOAA generation: left out
    WriteSet(c);
    fs::create_directories(in + "/Arch04"); // no description
    testutil::WriteFileText(in + "/Arch05", "a file, not a set");
    {
        // Appends three bytes after the last whole frame. The set must stay in the list with a
        // note, and the tail must not become a line.
        std::ofstream cut(in + "/Arch02/$ZIzizu.raw", std::ios::binary | std::ios::app);
        cut << "cut";
    }

    CLegacyImporter importer;
    importer.m_settings.m_inputPath = in;
    importer.m_settings.m_outputPath = out;
    importer.m_settings.m_outputToOtherPath = true;
    importer.Refresh();
    auto& list = importer.GetSourceList();
    ASSERT_EQ(list.size(), 2u);
    // The notes follow the folder order and cover accepted sets too: Arch02 is noted yet listed.
    // Arch05, a plain file, gets no note, while Arch04, a folder without a description, does.
    EXPECT_EQ(importer.GetScanNotes(),
              (std::vector<std::string>{
                  "\"Arch02\" has a frame file that ends in an incomplete frame, which is skipped.",
                  "\"Arch03\" was left out: its pass description names a spacecraft type other than 7 or 11.",
                  "\"Arch04\" was left out: its pass description cannot be read."}));
    const CSatelliteSettings& sa = list[0]->GetSatelliteSettings();
    const CSatelliteSettings& sb = list[1]->GetSatelliteSettings();
    EXPECT_EQ(sa.GetName(), "NOAA 15");
    EXPECT_EQ(sb.GetName(), "NOAA 12");
    // The calibration type goes with the spacecraft type: type 7 in the second set gives 17, the
    // plan's default type gives 19.
    EXPECT_EQ(sa.GetCalibrationType(), 19);
    EXPECT_EQ(sb.GetCalibrationType(), 17);
    // Both NOAA generations' spacecraft types make an HRPT satellite.
    EXPECT_EQ(sa.GetDataType(), 0);
    EXPECT_EQ(sb.GetDataType(), 0);
    EXPECT_EQ(sa.GetCalibrations().GetCount(), 5);
    // Each plane knows its kind and unit before a frame is read: channels 1 and 2 reflect,
    // 3 to 5 (NOAA 12) are thermal.
    for (int plane = 0; plane < 5; ++plane) {
        const bool thermal = plane >= 2;
        EXPECT_EQ(sb.GetCalibrations().GetPlaneKind(plane), thermal ? kPlaneInfrared : kPlaneVisible)
            << plane;
        EXPECT_EQ(sb.GetCalibrations().GetUnitKind(plane), thermal ? kUnitTemperature : kUnitAlbedo) << plane;
        // Plane 2 is channel 3, which on NOAA 15 can carry either the reflective 3A or the thermal
        // 3B, so the two satellites are not compared there.
        if (plane != 2) {
            EXPECT_EQ(sa.GetCalibrations().GetPlaneKind(plane), sb.GetCalibrations().GetPlaneKind(plane))
                << plane;
        }
    }
    EXPECT_EQ(sa.m_tbusName, "NOAA   15");
    EXPECT_EQ(sa.m_tbusData, "TBUS 1\r\nTBUS 2\r\n");
    // Line ends come back as CR LF even though the plan was given a bare LF.
    EXPECT_EQ(sb.m_tbusData, "other\r\n");
    EXPECT_EQ(sa.m_elementLine1, "1 25338U");
    EXPECT_EQ(sb.m_elementLine1, ""); // not the previous set's
    // The angle is expected in degrees: 1.985 radians is about 113.73.
    EXPECT_NEAR(sa.m_meanAnomaly, 1.985 * 180 / M_PI, 1e-3);
    EXPECT_NEAR(sa.m_swathe, 55.37, 1e-4);
    EXPECT_EQ(list[0]->GetPassDirection(), 5);
    EXPECT_EQ(list[1]->GetPassDirection(), 4);
    EXPECT_EQ(list[0]->GetStartTime(), 1710495012);
    EXPECT_EQ(list[0]->GetLines(std::string(), true), 40);
    EXPECT_TRUE(importer.ShowPreview(list[0].get()) == false);

    // The numbers are positions in the source list, not folder numbers, so sets left out of the
    // list do not count.
    ASSERT_TRUE(importer.RunImport({0, 1}));
    for (const char* set : {"Arch01", "Arch02"}) {
        const std::string title = std::string(set) == "Arch01" ? "$RAVEV32" : "$ZIzizu";
        const std::string folder = out + "/" + set;
        EXPECT_TRUE(fs::exists(folder + "/" + title + ".raw")) << set;
        EXPECT_TRUE(fs::exists(folder + "/" + title + " preview.png")) << set;
        auto loaded = LoadInfoFile(folder + "/" + title + ".info", 0);
        // The cast gives null if the .info was loaded as another class. The pointer is borrowed
        // from loaded, which has to stay alive while pass is used.
        auto* pass = dynamic_cast<CLegacyHRPTFile*>(loaded.get());
        ASSERT_NE(pass, nullptr) << set;
        // For Arch02 this also proves that the three stray bytes did not turn into a 41st line.
        ASSERT_EQ(pass->GetLineIndex().size(), 40u);
        plat::File raw;
        ASSERT_TRUE(raw.Open(pass->GetPath(), plat::File::modeRead));
        auto frame = pass->CreateEmptyFrame();
        fixtures::HrptPassPlan plan;
        for (int line : {0, 39}) {
            ASSERT_TRUE(pass->ReadScanLine(raw, line, *frame));
            CHRPTTimeCode code;
            ASSERT_TRUE(frame->GetTimeCode(code));
            EXPECT_EQ(code.GetMillisecondOfDay(), fixtures::HrptLineMs(plan, line));
        }
    }
}

TEST(LegacyImporter, DescriptionsThatAreNotOneAreRefused)
{
    TLegacyPassDescription d;
    SetPlan p;
    EXPECT_TRUE(CLegacyImporter::ParsePassDescription(Description(p), true, &d));
    EXPECT_STREQ(d.satelliteName, "NOAA 15");
    EXPECT_FALSE(CLegacyImporter::ParsePassDescription(Description(p), false, &d)); // layouts do not mix
    std::string bad = Description(p);
    // The searched text is six characters long, two for each line end and two for 40. If it were
    // not in the description, find would return npos and replace would throw, so the refusal below
    // cannot pass by accident.
    bad.replace(bad.find("\r\n40\r\n"), 6, "\r\n99999\r\n");
    EXPECT_FALSE(CLegacyImporter::ParsePassDescription(bad, true, &d));
    EXPECT_FALSE(CLegacyImporter::ParsePassDescription("", true, &d));
    p.name = std::string(40, 'N');
    EXPECT_TRUE(CLegacyImporter::ParsePassDescription(Description(p), true, &d));
    // A name that is too long is cut, not refused: 23 of the 40 letters remain, followed by the
    // terminating zero.
    EXPECT_EQ(std::string(d.satelliteName), std::string(23, 'N'));
}
