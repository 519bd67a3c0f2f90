// The AHRPT and DMSP sub-samplers on archived synthetic passes: which files a
// pass is read from, how the lines of two files join into one image, where
// the attitude comes from, and the channel choices of each family.
#include "SubSamplerFixture.h"
#include "calibration/CalibrationArray.h"
#include "documents/ImageDefinition.h"
#include "documents/ImageTile.h"
#include "documents/TiledImage.h"
#include "fixtures/AhrptGenerator.h"
#include "fixtures/DmspGenerator.h"
#include "navigation/OrbitEngine.h"
#include "platform/base/FileSystem.h"
#include "polar/AHRPTAdministrativeMessage.h"
#include "polar/AHRPTFile.h"
#include "polar/DMSPFile.h"
#include "views/OstrelImageControl.h"

#include <QRadioButton>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

uint32_t Pixel32(CTiledImage& image, int x, int y)
{
    const CImageTile* tile = image.GetTile(image.GetTileIndexAt(x, y));
    EXPECT_TRUE(tile);
    return tile ? tile->GetPixel32(x, y) : 0;
}

// A test writes its pass into the temporary folder with WriteAhrpt or WriteDmsp and then opens a
// dialog on that folder with OpenDialog. The writers also make the preview image with its
// navigation. Its name comes from the loaded info file, so the pass is written first.
class FamilySubSamplerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        shelltest::App();
        shelltest::ClearRegistry();
        // The navigations read the AHRPT attitude through the reader the program registers at start-up.
        RegisterAHRPTAdministrativeMessageReader();
        folder = testutil::MakeTempDir("family");
    }

    // An AHRPT pass with its preview beside the AVHRR file that starts first.
    fixtures::AhrptPass WriteAhrpt(const fixtures::AhrptPassPlan& plan)
    {
        fixtures::AhrptPass pass;
        EXPECT_TRUE(fixtures::WriteAhrptPass(folder, plan, &pass));
        // The first entry is empty when the pass has no 3A part, as with nightFromLine 0; the
        // preview then goes beside the second file.
        const int first = pass.avhrrInfo[0].empty() ? 1 : 0;
        auto file = LoadInfoFile(pass.avhrrInfo[first], 210);
        EXPECT_TRUE(file);
        if (!file)
            return pass;
        auto navigation =
            subtest::TrackNavigation(3, 2048, plan.lines, pass.passStart, plan.startUs / 1000.0, 5, 4.0);
        subtest::WriteQuarterPreview(file->GetPreviewName(std::string(), true, true, true), 2048, plan.lines,
                                     *navigation, [](int line, int column) {
                                         // AVHRR counts have 10 bits, so the shift by 2 brings 0
                                         // to 1023 down to 0 to 255 for the preview.
                                         return uint8_t(fixtures::AhrptSceneCount(line, column, 1) >> 2);
                                     });
        return pass;
    }

    fixtures::DmspPass WriteDmsp(const fixtures::DmspPassPlan& plan)
    {
        fixtures::DmspPass pass;
        EXPECT_TRUE(fixtures::WriteDmspPass(folder, plan, &pass));
        auto file = LoadInfoFile(pass.smoothInfo, 220);
        EXPECT_TRUE(file);
        if (!file)
            return pass;
        // Start times reach TrackNavigation in milliseconds: seconds times 1000 here, microseconds
        // divided by 1000 in WriteAhrpt.
        auto navigation =
            subtest::TrackNavigation(5, 3072, plan.lines, plan.passStart, plan.startSeconds * 1000.0, 5, 4.0);
        subtest::WriteQuarterPreview(file->GetPreviewName(std::string(), true, true, true), 3072, plan.lines,
                                     *navigation,
                                     [](int line, int column) { return fixtures::DmspSceneSample(line, column, false); });
        return pass;
    }

    // A failed load is recorded as a failure but the dialog is still returned, so callers can use
    // it without a null check.
    template <class Dialog>
    std::unique_ptr<Dialog> OpenDialog()
    {
        auto d = std::make_unique<Dialog>();
        subtest::Open(*d, folder);
        EXPECT_TRUE(d->IsPassLoaded()) << d->GetPassText();
        return d;
    }

    // Creates the image of the whole pass at a factor, one or three planes.
    static void Create(CPolarOrbiterSubSamplerDlg& d, bool multi, int tenths)
    {
        // Radio button 0 stands for one plane and 1 for three. Mode, factor and selection are set
        // before the image is created from them. The factor is in tenths: 30 means 1:3.
        d.findChildren<QRadioButton*>().at(multi ? 1 : 0)->click();
        d.OnFactorChanged(tenths);
        d.OnSelectAll();
        d.OnCreateImage();
    }

    // Reads the limits the dialog holds at the time of the call, so it has to come after a change
    // of channels or limits.
    static TPlaneReduction Reduction(const CPolarOrbiterSubSamplerDlg& d, int channel)
    {
        TChannelLimits l;
        EXPECT_TRUE(d.GetChannelLimits(channel, &l)) << channel;
        return ReductionOf(l);
    }

    shelltest::BoxRecorder boxes;
    std::string folder;
};

TEST_F(FamilySubSamplerTest, AhrptLinesOfTheTwoFilesJoinWithoutAGapAndMissingOnesAreBlended)
{
    fixtures::AhrptPassPlan plan;
    plan.lines = 240;
    plan.nightFromLine = 120; // channel 3 switches from 3A to 3B
    plan.missingLines = {60, 61, 62};
    WriteAhrpt(plan);
    auto d = OpenDialog<CAHRPTSubSamplerDlg>();
    EXPECT_EQ(d->windowTitle().toStdString(), "AHRPT sub-sampler");
    // The description is the main file's: the 120 lines of the 3A part.
    EXPECT_EQ(d->GetPassText(), "METOP-B, Southbound, 120 lines, channels 3A+3B");
    EXPECT_EQ(d->GetLoader().GetMainFile(), d->GetLoader().Get3AFile());
    EXPECT_EQ(d->GetSatelliteName(), "METOP-B");
    // The limits come from both files' counts together.
    const CChannelStatistics* a = d->GetLoader().Get3AFile()->GetStatistics().GetChannel(2);
    const CChannelStatistics* b = d->GetLoader().Get3BFile()->GetStatistics().GetChannel(2);
    ASSERT_TRUE(a && b);
    // The counts of the two files are added up in a copy, which leaves the loaded statistics as
    // they are; the range of the sum must equal the dialog's limits.
    CChannelStatistics both(*a);
    both.Add(b);
    int low = 0, high = 0;
    ASSERT_TRUE(both.GetRange(&low, &high, 0.0));
    // TransferToControls follows a direct change of the settings, so that controls and settings
    // agree before the image is made.
    d->Settings().m_greyChannel = 2;
    d->TransferToControls();
    TChannelLimits limits;
    ASSERT_TRUE(d->GetChannelLimits(2, &limits));
    EXPECT_EQ(limits.minimum, low);
    EXPECT_EQ(limits.maximum, high);

    Create(*d, false, 10);
    ASSERT_TRUE(d->IsCreated());
    CTiledImage* image = d->GetCreatedImageControl()->GetSourceImage();
    ASSERT_EQ(image->GetHeight(), 240);
    const TPlaneReduction r = Reduction(*d, 2);
    CNavigation& navigation = *d->GetOutputNavigation();
    auto expected = [&](int x, int y) {
        int raw[2];
        EXPECT_TRUE(navigation.ImageToRaw(x, y, raw));
        return ReduceCount(fixtures::AhrptSceneCount(raw[1], raw[0], 2), r);
    };
    // Rows on both sides of the switch hold their own line's counts.
    for (int y : {0, 59, 63, 119, 120, 121, 239})
        for (int x : {0, 700, 2047})
            ASSERT_EQ(image->GetPixel8(x, y), expected(x, y)) << x << "," << y;
    // The three missing lines are blended from lines 59 and 63.
    for (int k = 0; k < 3; ++k)
        for (int x : {5, 1000}) {
            const double w = k / 3.0;
            const int blend = int(expected(x, 59) * (1 - w) + expected(x, 63) * w);
            EXPECT_EQ(image->GetPixel8(x, 60 + k), blend) << x << " " << k;
        }

    // Three planes at 1:3; the saved document is an AHRPT image.
    d->Settings().m_redChannel = 3;
    d->Settings().m_greenChannel = 1;
    d->Settings().m_blueChannel = 0;
    d->TransferToControls();
    Create(*d, true, 30);
    ASSERT_TRUE(d->IsCreated());
    image = d->GetCreatedImageControl()->GetSourceImage();
    EXPECT_NEAR(image->GetHeight(), 80, 1);
    const TPlaneReduction red = Reduction(*d, 3), green = Reduction(*d, 1), blue = Reduction(*d, 0);
    // 240 lines at 1:3 give about 80 rows, with the gap near row 20 and the change from 3A to 3B
    // near row 40. Rows 39 and 41 lie on either side of the change and clear of the blended rows.
    for (int y : {0, 39, 41, image->GetHeight() - 1})
        for (int x : {0, 333, image->GetWidth() - 1}) {
            int raw[2];
            ASSERT_TRUE(d->GetOutputNavigation()->ImageToRaw(x, y, raw));
            const uint32_t px = Pixel32(*image, x, y);
            ASSERT_EQ((px >> 16) & 0xFF, ReduceCount(fixtures::AhrptSceneCount(raw[1], raw[0], 3), red));
            ASSERT_EQ((px >> 8) & 0xFF, ReduceCount(fixtures::AhrptSceneCount(raw[1], raw[0], 1), green));
            ASSERT_EQ(px & 0xFF, ReduceCount(fixtures::AhrptSceneCount(raw[1], raw[0], 0), blue));
            ASSERT_EQ(px >> 24, 255u);
        }
    const std::string path = testutil::MakeTempDir("docs") + "/metop.qim";
    ASSERT_TRUE(d->SaveImage(path));
    CImageDefinition reread;
    ASSERT_TRUE(reread.ReadFromFile(path, false));
    EXPECT_EQ(reread.DataFormat, 10);
    EXPECT_EQ(reread.ImageType, 5);
    EXPECT_EQ(reread.SatelliteName, "METOP-B");
    ASSERT_EQ(reread.Characteristics.GetPlaneCount(), 3);
    // The settings count channels from 0 and the document from 1, so red 3, green 1 and blue 0 are
    // stored as 4, 2 and 1. They are sorted before the comparison, which leaves the order of the
    // planes unchecked here.
    std::vector<int> channels;
    for (int i = 0; i < 3; ++i)
        channels.push_back(reread.Characteristics.GetPlaneChannel(i));
    std::sort(channels.begin(), channels.end());
    EXPECT_EQ(channels, (std::vector<int>{1, 2, 4})); // instrument channels 4, 2 and 1
}

TEST_F(FamilySubSamplerTest, AhrptAttitudeComesFromAWholeAdministrativeMessageOnly)
{
    fixtures::AhrptPassPlan plan;
    plan.lines = 60;
    const fixtures::AhrptPass pass = WriteAhrpt(plan);
    // The message's navigation bias plus its AVHRR bias, and its yaw steering.
    TAttitude message;
    message.pitchBias = 0.011 + 0.1;
    message.rollBias = -0.022 + -0.2;
    message.yawBias = 0.033 + 0.3;
    message.cx = 0.0015;
    message.cz = 3.9;

    struct {
        const char* name;
        bool withMessage;
    } cases[] = {{"message", true}, {"no message", false}};
    // Both cases use the one pass in the folder, and the second deletes the message's info file
    // for good, so the case with the message has to come first.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.withMessage) {
            ASSERT_EQ(std::remove(pass.adminInfo.c_str()), 0); // the pass no longer lists it
        }
        auto d = OpenDialog<CAHRPTSubSamplerDlg>();
        EXPECT_EQ(d->GetLoader().IsAdminValid(), c.withMessage);
        Create(*d, false, 20);
        ASSERT_TRUE(d->IsCreated());
        // The cast to a reference throws if the navigation is of another type, which fails the
        // test. Without a message the output must carry the same attitude as the preview's
        // navigation.
        const TAttitude& got = dynamic_cast<CSGP4Navigation&>(*d->GetOutputNavigation()).GetAttitude();
        const TAttitude& preview = dynamic_cast<CSGP4Navigation&>(*d->GetPreviewNavigation()).GetAttitude();
        const TAttitude& want = c.withMessage ? message : preview;
        EXPECT_DOUBLE_EQ(got.pitchBias, want.pitchBias);
        EXPECT_DOUBLE_EQ(got.rollBias, want.rollBias);
        EXPECT_DOUBLE_EQ(got.yawBias, want.yawBias);
        EXPECT_DOUBLE_EQ(got.cx, want.cx);
        EXPECT_DOUBLE_EQ(got.cz, want.cz);
        d->ClearCreatedImage();
    }
}

TEST_F(FamilySubSamplerTest, AhrptPassOfOnlyNightDataIsReadFromThe3BFile)
{
    fixtures::AhrptPassPlan plan;
    plan.lines = 48;
    plan.nightFromLine = 0;
    WriteAhrpt(plan);
    auto d = OpenDialog<CAHRPTSubSamplerDlg>();
    EXPECT_EQ(d->GetPassText(), "METOP-B, Southbound, 48 lines, channel 3B");
    EXPECT_EQ(d->GetLoader().GetMainFile(), d->GetLoader().Get3BFile());
    EXPECT_FALSE(d->GetLoader().Is3AValid());
    Create(*d, false, 10);
    ASSERT_TRUE(d->IsCreated());
    CTiledImage* image = d->GetCreatedImageControl()->GetSourceImage();
    int raw[2];
    ASSERT_TRUE(d->GetOutputNavigation()->ImageToRaw(10, 20, raw));
    EXPECT_EQ(image->GetPixel8(10, 20),
              ReduceCount(fixtures::AhrptSceneCount(raw[1], raw[0], int(d->GetSettings().m_greyChannel)),
                          Reduction(*d, int(d->GetSettings().m_greyChannel))));
}

// A pass listing two parts of one band reads that band from the last one listed.
TEST_F(FamilySubSamplerTest, DmspBandsComeFromTheLastPartOfTheirKind)
{
    fixtures::DmspPassPlan plan;
    plan.lines = 40;
    const fixtures::DmspPass pass = WriteDmsp(plan);
    // The last five characters are the ending, so "x.info" is copied to "x again.info". Both
    // describe the same fine data, which gives the pass two parts of the visible kind.
    const std::string copy = pass.fineInfo.substr(0, pass.fineInfo.size() - 5) + " again.info";
    std::filesystem::copy_file(pass.fineInfo, copy);
    auto d = OpenDialog<CDMSPSubSamplerDlg>();
    ASSERT_NE(d->GetPassFiles(), nullptr);
    // The expected file is found by walking the pass's own list, so the check follows the order of
    // that list and not the file names. The count of 2 proves that the copy was picked up; with a
    // single part the comparison would say nothing about which one wins.
    const CPolarOrbiterFile* lastVisible = nullptr;
    int visibleParts = 0;
    for (const auto& file : *d->GetPassFiles())
        if (auto* part = dynamic_cast<CPolarOrbiterFile*>(file.get());
            part && part->GetBandKind("", true) == 0) {
            lastVisible = part;
            ++visibleParts;
        }
    ASSERT_EQ(visibleParts, 2);
    EXPECT_EQ(d->GetLoader().GetVisibleFile(), lastVisible);
}

TEST_F(FamilySubSamplerTest, AhrptPassGivesTheMetopChannelsTheirTableFromItsOwnPackets)
{
    fixtures::AhrptPassPlan plan;
    plan.lines = 320;
    // A table built from the pass reads the blackbody view at 300 K and the
    // space view (no radiance) as cold as the table holds.
    plan.settings = [](CSatelliteSettings& s) { ASSERT_TRUE(fixtures::SetMetopChannel4At300K(s)); };
    WriteAhrpt(plan);
    auto d = OpenDialog<CAHRPTSubSamplerDlg>();
    d->Settings().m_greyChannel = 3;
    d->TransferToControls();
    Create(*d, false, 40);
    ASSERT_TRUE(d->IsCreated());
    const std::string path = testutil::MakeTempDir("docs") + "/channel4.qim";
    ASSERT_TRUE(d->SaveImage(path));
    CImageDefinition reread;
    ASSERT_TRUE(reread.ReadFromFile(path, false));
    // The image has one plane, whose calibration is looked up at 0. Taking it from the saved
    // document shows that the table made from the pass was stored with the image.
    CCalibration* channel4 = reread.Calibrations.Lookup(0);
    ASSERT_TRUE(channel4 && channel4->IsCalibrated());
    double blackbody = 0, space = 0;
    ASSERT_TRUE(channel4->RawToValue(int(fixtures::AhrptBackScanCount(1)), &blackbody, kCelsius));
    EXPECT_NEAR(blackbody, 300.0 - 273.15, 0.01);
    ASSERT_TRUE(channel4->RawToValue(int(fixtures::AhrptSpaceCount(1)), &space, kCelsius));
    EXPECT_DOUBLE_EQ(space, -99.9);
}

TEST_F(FamilySubSamplerTest, DmspPlanesReadOnlyThePartsTheyUse)
{
    fixtures::DmspPassPlan plan;
    plan.lines = 120;
    const fixtures::DmspPass pass = WriteDmsp(plan);
    auto d = OpenDialog<CDMSPSubSamplerDlg>();
    EXPECT_EQ(d->windowTitle().toStdString(), "DMSP sub-sampler");
    EXPECT_EQ(d->GetChannelNames(), (std::vector<std::string>{"Vis", "IR"}));
    // These defaults, Vis for red and green and IR for blue, are used unchanged by the three-plane
    // images further down.
    EXPECT_EQ(d->GetSettings().m_redChannel, 0u);
    EXPECT_EQ(d->GetSettings().m_greenChannel, 0u);
    EXPECT_EQ(d->GetSettings().m_blueChannel, 1u);
    EXPECT_EQ(d->GetPassText().rfind("DMSP F18, Southbound, ", 0), 0u) << d->GetPassText();
    ASSERT_NE(d->GetLoader().GetVisibleFile(), nullptr);
    ASSERT_NE(d->GetLoader().GetInfraredFile(), nullptr);

    // "IR" alone opens only the infra-red part.
    d->Settings().m_greyChannel = 1;
    d->TransferToControls();
    Create(*d, false, 10);
    ASSERT_TRUE(d->IsCreated());
    EXPECT_FALSE(d->WasOpened(0));
    EXPECT_TRUE(d->WasOpened(1));
    CTiledImage* image = d->GetCreatedImageControl()->GetSourceImage();
    ASSERT_EQ(image->GetWidth(), 3072);
    ASSERT_EQ(image->GetHeight(), 120);
    const TPlaneReduction ir = Reduction(*d, 1), vis = Reduction(*d, 0);
    // DMSP samples already fit a byte, so reducing one means subtracting the minimum and stopping
    // at 0: with a minimum of 20, a sample of 50 becomes 30 and one of 15 becomes 0. The
    // navigation is asked at the time of the call, so the lambda serves both images.
    auto sample = [&](int x, int y, bool fine, TPlaneReduction r) {
        int raw[2];
        EXPECT_TRUE(d->GetOutputNavigation()->ImageToRaw(x, y, raw));
        return uint8_t(std::max(0, int(fixtures::DmspSceneSample(raw[1], raw[0], fine)) - int(r.minimum)));
    };
    for (int y : {0, 57, 119})
        for (int x : {0, 1500, 3071})
            ASSERT_EQ(image->GetPixel8(x, y), sample(x, y, false, ir)) << x << "," << y;

    // Vis, Vis, IR at 1:3.
    Create(*d, true, 30);
    ASSERT_TRUE(d->IsCreated());
    EXPECT_TRUE(d->WasOpened(0) && d->WasOpened(1));
    image = d->GetCreatedImageControl()->GetSourceImage();
    // The visible planes must match the fine scene and the infra-red plane the smooth one, so a
    // plane filled from the wrong part would fail.
    for (int y : {0, 21, image->GetHeight() - 1})
        for (int x : {0, 500, image->GetWidth() - 1}) {
            const uint32_t px = Pixel32(*image, x, y);
            ASSERT_EQ((px >> 16) & 0xFF, sample(x, y, true, vis)) << x << "," << y;
            ASSERT_EQ((px >> 8) & 0xFF, sample(x, y, true, vis));
            ASSERT_EQ(px & 0xFF, sample(x, y, false, ir));
        }

    // Without its infra-red part no row can be filled: the image stays blank.
    ASSERT_EQ(std::remove(pass.smoothInfo.c_str()), 0);
    d->Refresh(true);
    ASSERT_TRUE(d->IsPassLoaded());
    EXPECT_EQ(d->GetLoader().GetInfraredFile(), nullptr);
    Create(*d, true, 30);
    ASSERT_TRUE(d->IsCreated());
    image = d->GetCreatedImageControl()->GetSourceImage();
    // The mask leaves out the top byte, so the check covers the three colour planes and says
    // nothing about the fourth byte.
    for (int y : {0, 20})
        for (int x : {0, 500})
            EXPECT_EQ(Pixel32(*image, x, y) & 0xFFFFFF, 0u);
}

} // namespace
