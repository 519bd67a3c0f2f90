/*
 * Follows a recorded HRPT pass on its way to a saved sub-sampled image, and checks the settings
 * and limits that steer it. Generated passes in temporary folders have counts that can be
 * computed, so pixels are compared with a formula instead of stored pictures. TSubSampleArea maps
 * image pixels to raw positions, CHRPTRowSource delivers lines for the chosen planes, and
 * FillSubSampledImage puts them into a CTiledImage. The image has to be created with the area's
 * size and the source opened before filling. The last tests save whole document sets and describe
 * their planes and calibrations.
 */
#include "calibration/Calibration.h"
#include "calibration/CalibrationArray.h"
#include "calibration/HRPTCalibration.h"
#include "common/TestUtil.h"
#include "core/Registry.h"
#include "documents/ImageDefinition.h"
#include "documents/ImageEnhancement.h"
#include "documents/ImageStatistics.h"
#include "documents/ImageTile.h"
#include "documents/TiledImage.h"
#include "fixtures/HrptGenerator.h"
#include "platform/base/File.h"
#include "platform/base/FileSystem.h"
#include "platform/base/PictureProgress.h"
#include "polar/AcquiredFileInfo.h"
#include "polar/DataUnit.h"
#include "polar/HRPTFile.h"
#include "polar/SubSampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <unistd.h>

// Apart from the names of the other test files compiled with this one as a unit.
namespace {
namespace sub_sampler_test {

namespace {

// SubSamplerKeyPath(0) has to return exactly this path, which the settings test checks before it
// uses the key.
const char* const kKey = "Software\\Brellin\\Zelk\\Sticky things\\HRPT";

// Settings objects do not tell differences by IsEqual: compare what they hold.
bool Same(const CPolarOrbiterSubSamplerDlgSettings& a, const CPolarOrbiterSubSamplerDlgSettings& b)
{
    // A setting added to the class has to be added here too, or the round trip below will not
    // notice its loss. The sub-sample factor is compared exactly, so its stored text has to parse
    // back to the same double.
    return a.m_multiPlane == b.m_multiPlane && a.m_greyChannel == b.m_greyChannel &&
           a.m_redChannel == b.m_redChannel && a.m_greenChannel == b.m_greenChannel &&
           a.m_blueChannel == b.m_blueChannel && a.m_automaticScaling == b.m_automaticScaling &&
           a.m_subSample == b.m_subSample && a.m_repair == b.m_repair &&
           a.m_enhancementCurve == b.m_enhancementCurve && a.m_displayOverlays == b.m_displayOverlays &&
           a.m_openLastSaved == b.m_openLastSaved;
}

TEST(SubSamplerSettings, DefaultsAreWrittenBackAndFactorsBelowOneReadAsOne)
{
    EXPECT_EQ(SubSamplerKeyPath(0), kKey);
    CPolarOrbiterSubSamplerDlgSettings s;
    ASSERT_TRUE(s.ReadRegistry(plat::HKEY_CURRENT_USER, kKey, true));
    EXPECT_TRUE(Same(s, CPolarOrbiterSubSamplerDlgSettings()));
    // Neither the initial 0 nor the default 99 equals 3, so reading 3 shows that the first
    // ReadRegistry wrote the default into the registry.
    uint32_t blue = 0;
    EXPECT_EQ(ReadRegistryDword(plat::HKEY_CURRENT_USER, kKey, "Blue channel", &blue, 99), 0);
    EXPECT_EQ(blue, 3u);

    struct {
        const char* text;
        double factor;
    } cases[] = {{"0.5", 1.0}, {"3.5000000000", 3.5}, {"abc", 1.0}, {"-4", 1.0}, {"40", 32.0}, {"1", 1.0}};
    // The same settings object is read again for each text. "abc" follows 3.5 and still gives 1,
    // so an unreadable text resets the factor instead of keeping the last one. At the other end 40
    // is capped at 32.
    for (const auto& c : cases) {
        const std::string text = c.text;
        ASSERT_EQ(WriteRegistryString(plat::HKEY_CURRENT_USER, kKey, "Sub-sample", &text), 0);
        ASSERT_TRUE(s.ReadRegistry(plat::HKEY_CURRENT_USER, kKey, true));
        EXPECT_DOUBLE_EQ(s.m_subSample, c.factor) << c.text;
    }

    // Every value survives a round trip.
    CPolarOrbiterSubSamplerDlgSettings changed;
    changed.m_multiPlane = 0;
    changed.m_greyChannel = 4;
    changed.m_redChannel = 2;
    changed.m_greenChannel = 3;
    changed.m_blueChannel = 4;
    changed.m_automaticScaling = 0;
    changed.m_subSample = 2.7;
    changed.m_repair = 0;
    changed.m_enhancementCurve = 5;
    changed.m_displayOverlays = 0;
    changed.m_openLastSaved = 0;
    ASSERT_TRUE(changed.WriteRegistry(plat::HKEY_CURRENT_USER, kKey));
    CPolarOrbiterSubSamplerDlgSettings back;
    ASSERT_TRUE(back.ReadRegistry(plat::HKEY_CURRENT_USER, kKey, true));
    EXPECT_TRUE(Same(back, changed));
    // The two objects differ in their fields and IsEqual still returns true, so it cannot be used
    // to decide whether settings changed.
    EXPECT_TRUE(CPolarOrbiterSubSamplerDlgSettings().IsEqual(changed))
        << "no settings class tells a difference by IsEqual";
}

TEST(SubSamplerLimits, DivisorsDragsAndReductions)
{
    // The divisor is the smallest whole number that brings the span down to at most 255 in integer
    // division. For 100 to 612 the span is 512: divided by 2 it is 256, one too many, so the
    // divisor is 3. For 0 to 1023 it is 4, as 1023 / 4 gives 255.
    EXPECT_EQ(LimitDivisor(0, 1023), 4);
    EXPECT_EQ(LimitDivisor(0, 255), 1);
    EXPECT_EQ(LimitDivisor(100, 612), 3);

    // The limits carry over from one move to the next, and each move has to renew the divisor as
    // well. When both limits meet, the span is 0 and the divisor is still 1, never 0.
    TChannelLimits l{100, 400, LimitDivisor(100, 400)};
    MoveChannelLimit(l, true, 500); // "Min" above "Max" takes "Max" along
    EXPECT_EQ(l.minimum, 500);
    EXPECT_EQ(l.maximum, 500);
    EXPECT_EQ(l.divisor, 1);
    MoveChannelLimit(l, false, 20); // "Max" below "Min" takes "Min" along
    EXPECT_EQ(l.minimum, 20);
    EXPECT_EQ(l.maximum, 20);
    MoveChannelLimit(l, false, 1023);
    EXPECT_EQ(l.divisor, LimitDivisor(20, 1023));

    struct {
        int count, minimum, divisor, expected;
    } cases[] = {{50, 100, 2, 0}, {100, 100, 2, 0}, {300, 100, 2, 100}, {1023, 0, 4, 255},
                 {1023, 0, 1, 255}, {200, 0, 0, 200}, {700, 100, 2, 255}};
    // The minimum is subtracted, the rest divided and the result held within 0 to 255. A count of
    // 300 gives (300 - 100) / 2 = 100, 700 gives 300 and is capped at 255, and 50 lies below the
    // minimum and gives 0. A divisor of 0 acts as 1, so 200 stays 200.
    for (const auto& c : cases)
        EXPECT_EQ(ReduceCount(c.count, {uint16_t(c.minimum), uint16_t(c.divisor)}), c.expected) << c.count;

    CImageStatistics stats;
    ASSERT_TRUE(stats.SetChannelCount(2));
    ASSERT_TRUE(stats.SetHistogramSize(1024));
    CChannelStatistics& ch = *stats.GetChannel(0);
    for (int v = 200; v <= 600; ++v)
        ch.GetHistogram()[size_t(v)] = 10;
    // The summary fields are set by hand to match the histogram: 401 values from 200 to 600 with
    // 10 counts each make 4010.
    ch.Count = 4010;
    ch.Minimum = 200;
    ch.Maximum = 600;
    TChannelLimits automatic, manual;
    // The manual limits span the whole histogram of 1024 values, whatever was counted. The
    // automatic ones have to enclose the used range 200 to 600 but may reach beyond it, hence the
    // inequalities.
    ASSERT_TRUE(ComputeChannelLimits(stats, 0, 0.0, &automatic, &manual));
    EXPECT_EQ(manual.minimum, 0);
    EXPECT_EQ(manual.maximum, 1023);
    EXPECT_EQ(manual.divisor, 4);
    EXPECT_LE(automatic.minimum, 200);
    EXPECT_GE(automatic.maximum, 600);
    EXPECT_EQ(automatic.divisor, LimitDivisor(automatic.minimum, automatic.maximum));
    // A channel the statistics do not have gets no limits.
    EXPECT_FALSE(ComputeChannelLimits(stats, 7, 0.0, &automatic, &manual));
}

TEST(SubSampleArea, SizeAndMappingAlongFlippedAxes)
{
    // The right and bottom edges are exclusive: (400 - 100) / 3 gives 100 columns and (350 - 50) /
    // 3 gives 100 lines. Pixel (2, 1) lies at 100 + 2 * 3 = 106 and 50 + 1 * 3 = 53.
    TSubSampleArea a{100, 50, 400, 350, 3.0, false, false};
    EXPECT_EQ(a.GetWidth(), 100);
    EXPECT_EQ(a.GetHeight(), 100);
    int raw[2];
    ASSERT_TRUE(a.ImageToRaw(0, 0, raw));
    EXPECT_EQ(raw[0], 100);
    EXPECT_EQ(raw[1], 50);
    ASSERT_TRUE(a.ImageToRaw(2, 1, raw));
    EXPECT_EQ(raw[0], 106);
    EXPECT_EQ(raw[1], 53);
    // Flipped axes count back from the last column and line inside the area, 400 - 1 and 350 - 1.
    a.flipColumns = a.flipLines = true;
    ASSERT_TRUE(a.ImageToRaw(0, 0, raw));
    EXPECT_EQ(raw[0], 399);
    EXPECT_EQ(raw[1], 349);
    a.factor = 1.5;
    ASSERT_TRUE(a.ImageToRaw(1, 1, raw)); // 1.5 rounds up along a flipped axis
    EXPECT_EQ(raw[0], 400 - 2 - 1);
    // One raw pixel at factor 32 would round down to an empty image; the size is kept at 1 or
    // more.
    TSubSampleArea tiny{0, 0, 1, 1, 32.0};
    EXPECT_EQ(tiny.GetWidth(), 1);
    EXPECT_EQ(tiny.GetHeight(), 1);
}

// Lets the given number of IsCancelled calls pass and answers true from the next one on. Each call
// counts down, so the moment of the cancel depends on how often the code under test asks, not on
// the fraction reported.
class CCancelAfter : public plat::IProgressNotification {
public:
    explicit CCancelAfter(int calls) : m_left(calls) {}
    void OnProgress(double fraction) override { last = fraction; }
    bool IsCancelled() override { return --m_left < 0; }
    double last = 0;

private:
    int m_left;
};

// Writes a generated pass into its own folder and loads it through its information file. The plan
// is kept because Expected needs it to compute the same counts again. The constructor uses
// EXPECT_TRUE since the fatal ASSERT macros do not compile in a constructor; after a failed load,
// file is null.
struct SyntheticPass {
    fixtures::HrptPassPlan plan;
    fixtures::HrptPass pass;
    std::unique_ptr<CHRPTFile> file;
    std::string folder;

    explicit SyntheticPass(std::vector<int> missing, int lines = 400)
    {
        folder = testutil::MakeTempDir();
        plan.lines = lines;
        plan.missingLines = std::move(missing);
        EXPECT_TRUE(fixtures::WriteHrptPass(folder, plan, &pass));
        auto loaded = LoadInfoFile(pass.infoPath, 231);
        file.reset(dynamic_cast<CHRPTFile*>(loaded.release()));
        EXPECT_TRUE(file);
    }
};

// Takes the count from the generator's scene and not from the raw file, so an error in reading or
// unpacking lines shows. Line and column are raw positions, not image ones.
uint8_t Expected(const SyntheticPass& p, int line, int column, int channel, TPlaneReduction r)
{
    return ReduceCount(fixtures::HrptSceneCount(line, column, channel, p.plan), r);
}

TEST(SubSampledImage, CountsReducedAtFactorsOneAndThree)
{
    SyntheticPass p({});
    // Each plane has a reduction of its own, so planes that are swapped or share a reduction give
    // wrong values.
    const TPlaneReduction grey{100, 3}, red{0, 4}, green{50, 2}, blue{200, 1};
    struct {
        bool multi;
        double factor;
    } cases[] = {{false, 1.0}, {true, 3.0}, {false, 3.0}, {true, 1.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.multi << " " << c.factor);
        TPlaneChoice planes;
        planes.multiPlane = c.multi;
        planes.grey = 1;
        planes.red = 0;
        planes.green = 1;
        planes.blue = 3;
        planes.greyReduction = grey;
        planes.redReduction = red;
        planes.greenReduction = green;
        planes.blueReduction = blue;
        const TSubSampleArea area{300, 20, 1100, 380, c.factor};
        CTiledImage image(p.folder);
        ASSERT_TRUE(image.Create(area.GetWidth(), area.GetHeight(), c.multi ? 32 : 8));
        CHRPTRowSource source(*p.file, planes);
        ASSERT_TRUE(source.Open(nullptr));
        ASSERT_TRUE(FillSubSampledImage(image, area, source, true, nullptr));
        for (int y = 0; y < image.GetHeight(); y += 7) {
            for (int x = 0; x < image.GetWidth(); x += 13) {
                int raw[2];
                area.ImageToRaw(x, y, raw);
                const int line = raw[1];
                // Samples at the middle of the raw pixel and cuts off the fraction: at factor 3, x
                // = 2 gives 300 + 0.5 + 6, which is column 306.
                const int column = static_cast<int>(std::trunc(area.left + 0.5 + x * c.factor));
                if (!c.multi) {
                    ASSERT_EQ(image.GetPixel8(x, y), Expected(p, line, column, 1, grey)) << x << "," << y;
                    continue;
                }
                const CImageTile* tile = image.GetTile(image.GetTileIndexAt(x, y));
                ASSERT_TRUE(tile);
                // Blue sits in the lowest byte, then green and red, and the top byte is always
                // 255.
                const uint32_t px = tile->GetPixel32(x, y);
                EXPECT_EQ(px & 0xFF, Expected(p, line, column, 3, blue));
                EXPECT_EQ((px >> 8) & 0xFF, Expected(p, line, column, 1, green));
                EXPECT_EQ((px >> 16) & 0xFF, Expected(p, line, column, 0, red));
                EXPECT_EQ(px >> 24, 255u);
            }
        }
    }
}

TEST(SubSampledImage, MissingLinesRepairedOrLeftBlank)
{
    // Lines 5 to 7 are a gap of three; line 40, the area's top, has no good row above it.
    SyntheticPass p({5, 6, 7, 40});
    TPlaneChoice planes;
    planes.grey = 2;
    planes.greyReduction = {0, 4};
    for (bool repair : {true, false}) {
        SCOPED_TRACE(repair ? "repair" : "blank");
        const TSubSampleArea area{0, 0, 2048, 64};
        CTiledImage image(p.folder);
        ASSERT_TRUE(image.Create(area.GetWidth(), area.GetHeight(), 8));
        CHRPTRowSource source(*p.file, planes);
        ASSERT_TRUE(source.Open(nullptr));
        ASSERT_TRUE(FillSubSampledImage(image, area, source, repair, nullptr));
        for (int x : {0, 700, 2047}) {
            const double last = Expected(p, 4, x, 2, planes.greyReduction);
            const double next = Expected(p, 8, x, 2, planes.greyReduction);
            for (int k = 0; k < 3; ++k) {
                const int blended = static_cast<int>(last * (1.0 - k / 3.0) + next * (k / 3.0));
                EXPECT_EQ(image.GetPixel8(x, 5 + k), repair ? blended : 0) << x << " " << k;
            }
        }
        EXPECT_EQ(image.GetPixel8(10, 4), Expected(p, 4, 10, 2, planes.greyReduction));
        // Blank rows are 0, so a good row has to be something else for the checks above to tell
        // them apart.
        EXPECT_NE(image.GetPixel8(10, 4), 0);
    }
    // A gap at the top of a tile column is not repaired.
    const TSubSampleArea top{0, 40, 2048, 60};
    CTiledImage image(p.folder);
    ASSERT_TRUE(image.Create(top.GetWidth(), top.GetHeight(), 8));
    CHRPTRowSource source(*p.file, planes);
    ASSERT_TRUE(source.Open(nullptr));
    ASSERT_TRUE(FillSubSampledImage(image, top, source, true, nullptr));
    EXPECT_EQ(image.GetPixel8(500, 0), 0);
    EXPECT_EQ(image.GetPixel8(500, 1), Expected(p, 41, 500, 2, planes.greyReduction));
}

// The reader reads runs of lines ahead on a thread of its own: whatever
// order the image rows ask for them in (down, up, every line or some skipped,
// a jump back, the same line twice), each answer is the line asked for, and
// listed lines the cut file lacks are counted as unread once per asking.
TEST(PassLineReader, LinesReadAheadAreTheLinesAskedFor)
{
    SyntheticPass p({30, 31}, 400);
    // Keeps 300 times 22180 bytes and a stump of 500. The line index was loaded before the cut, so
    // it still lists lines that can no longer be read in full.
    ASSERT_EQ(truncate(p.pass.rawPath.c_str(), 22180 * 300 + 500), 0);
    std::vector<int> down, up, skipping, jumps;
    for (int line = 0; line < 400; ++line)
        down.push_back(line);
    up.assign(down.rbegin(), down.rend());
    // Steps by 1.5 as an image at that factor would: 0, 1, 3, 4, 6 and so on up to 397.
    for (int y = 0; y < 266; ++y)
        skipping.push_back(int(y * 1.5));
    for (int line = 0; line < 100; ++line)
        jumps.push_back(line);
    // Jumps back from 253 to 50, asks for 51 twice, goes on to lines beyond the cut and returns to
    // the start of the file.
    for (int line : {250, 251, 252, 253, 50, 51, 51, 52, 395, 396, 397, 398, 399, 0, 1, 2})
        jumps.push_back(line);
    const std::pair<const char*, std::vector<int>> orders[] = {
        {"down", down}, {"up", up}, {"skipping", skipping}, {"jumps", jumps}};
    const std::vector<int32_t>& index = p.file->GetLineIndex();
    for (const auto& [name, order] : orders) {
        SCOPED_TRACE(name);
        // A new reader for each order starts its count of unread lines at zero.
        CPassLineReader reader(*p.file);
        ASSERT_TRUE(reader.OpenPassFile(nullptr));
        plat::File raw;
        ASSERT_TRUE(raw.Open(p.pass.rawPath, plat::File::modeRead));
        // The reference reads each line directly through a file handle of its own, so it does not
        // disturb the reader's position. Both have to agree on whether a line can be read and on
        // each byte it holds.
        std::unique_ptr<CDataUnit> direct = p.file->CreateDataUnit();
        int unread = 0, previous = -1;
        for (int line : order) {
            const CDataUnit* got = reader.Read(line);
            const bool readable = p.file->ReadScanLine(raw, line, *direct);
            ASSERT_EQ(got != nullptr, readable) << "line " << line;
            if (got) {
                ASSERT_EQ(got->GetHeldBytes(), direct->GetHeldBytes());
                ASSERT_EQ(std::memcmp(got->GetData(), direct->GetData(), size_t(direct->GetHeldBytes())), 0)
                    << "line " << line;
            } else if (line != previous && index[size_t(line)] >= 0) {
                ++unread;
            }
            previous = line;
        }
        EXPECT_EQ(reader.GetUnreadLines(), unread);
    }
}

TEST(SubSampledImage, VanishedOrTruncatedRawFileAndCancel)
{
    SyntheticPass p({});
    TPlaneChoice planes;
    const TSubSampleArea area{0, 0, 2048, 400};
    {
        CTiledImage image(p.folder);
        ASSERT_TRUE(image.Create(area.GetWidth(), area.GetHeight(), 8));
        CHRPTRowSource source(*p.file, planes);
        ASSERT_TRUE(source.Open(nullptr));
        // The 51st question is answered with a cancel, and FillSubSampledImage then reports
        // failure instead of a finished image.
        CCancelAfter cancel(50);
        EXPECT_FALSE(FillSubSampledImage(image, area, source, true, &cancel));
    }
    // Cut in half after it was listed: the lines beyond the end stay blank.
    ASSERT_EQ(truncate(p.pass.rawPath.c_str(), 22180 * 200 + 1000), 0);
    {
        CTiledImage image(p.folder);
        ASSERT_TRUE(image.Create(area.GetWidth(), area.GetHeight(), 8));
        CHRPTRowSource source(*p.file, planes);
        ASSERT_TRUE(source.Open(nullptr));
        ASSERT_TRUE(FillSubSampledImage(image, area, source, false, nullptr));
        EXPECT_EQ(image.GetPixel8(1000, 150), Expected(p, 150, 1000, 0, planes.greyReduction));
        EXPECT_EQ(image.GetPixel8(1000, 300), 0);
    }
    ASSERT_EQ(std::remove(p.pass.rawPath.c_str()), 0);
    // The file object was loaded while the raw file existed, so the loss is noticed only when the
    // source is opened.
    CHRPTRowSource gone(*p.file, planes);
    std::string error;
    EXPECT_FALSE(gone.Open(&error));
    EXPECT_NE(error.find("could not be opened"), std::string::npos) << error;
}

// A document set written by SaveSubSampledDocument.
struct SavedSet {
    // Members are initialised in the order they are declared, so folder has to stay above image,
    // which is built from it.
    std::string folder = testutil::MakeTempDir();
    CTiledImage image{folder};
    CImageDefinition definition;
    TImageEnhancement enhancement;

    SavedSet()
    {
        image.Create(40, 30, 8);
        image.SetGreyColourTable();
    }
    // The document points to this object's members, and its writers capture this, so the SavedSet
    // has to outlive it. An empty overlay vector means a set without overlays.
    TSubSampledDocument Document(std::vector<uint8_t> overlay, plat::IProgressNotification* progress = nullptr)
    {
        TSubSampledDocument d;
        d.definition = &definition;
        d.writeDataImage = [this](const std::string& p) { return image.SaveTo(p); };
        d.writeViewImage = [this](const std::string& p) { return image.SaveTo(p); };
        d.enhancement = &enhancement;
        d.overlayMetafile = std::move(overlay);
        d.progress = progress;
        return d;
    }
};

TEST(SubSampledDocument, WholeSetReplacesTheOldOneOnlyWhenComplete)
{
    SavedSet s;
    const std::string path = s.folder + "/NOAA 15 4 2024-03-15 09-30-12.qim";
    const std::string stem = s.folder + "/NOAA 15 4 2024-03-15 09-30-12";
    std::string error;
    // An old document whose view tiles had another extension and that had an overlay.
    CImageDefinition old;
    old.ViewImageFile = "NOAA 15 4 2024-03-15 09-30-12.frx";
    old.OverlaysFile = "NOAA 15 4 2024-03-15 09-30-12.nmf";
    ASSERT_TRUE(old.WriteToFile(path, false));
    ASSERT_TRUE(plat::WriteWholeFile(stem + ".frx", "abc", 3));
    ASSERT_TRUE(plat::WriteWholeFile(stem + ".nmf", "de", 2));

    // Cancelled half way: nothing of the new set, the old one whole.
    CCancelAfter cancel(1);
    TSubSampledDocument cancelled = s.Document({}, &cancel);
    EXPECT_FALSE(SaveSubSampledDocument(path, cancelled, &error));
    // A cancel returns false with an empty message, whereas a failed write returns false with a
    // reason. A caller can tell the two apart by the text.
    EXPECT_TRUE(error.empty()) << error;
    EXPECT_FALSE(plat::FileExists(stem + ".itd"));
    EXPECT_TRUE(plat::FileExists(stem + ".frx"));
    CImageDefinition reread;
    ASSERT_TRUE(reread.ReadFromFile(path, false));
    EXPECT_EQ(reread.ViewImageFile, old.ViewImageFile);

    // A failing writer: the old set stays as well, with the reason.
    TSubSampledDocument failing = s.Document({});
    // Only the view image fails here, yet the data image must not appear under its final name
    // either.
    failing.writeViewImage = [](const std::string&) { return false; };
    EXPECT_FALSE(SaveSubSampledDocument(path, failing, &error));
    EXPECT_NE(error.find("The view image could not be written to"), std::string::npos) << error;
    EXPECT_FALSE(plat::FileExists(stem + ".itd"));

    // Without overlays the image is saved all the same, and the old overlay goes.
    TSubSampledDocument plain = s.Document({});
    ASSERT_TRUE(SaveSubSampledDocument(path, plain, &error)) << error;
    ASSERT_TRUE(reread.ReadFromFile(path, false));
    EXPECT_EQ(reread.ViewImageFile, "NOAA 15 4 2024-03-15 09-30-12.iti");
    EXPECT_EQ(reread.DataImageFile, "NOAA 15 4 2024-03-15 09-30-12.itd");
    EXPECT_EQ(reread.EnhancementFile, "NOAA 15 4 2024-03-15 09-30-12.enh");
    EXPECT_TRUE(reread.OverlaysFile.empty());
    for (const char* ext : {".iti", ".itd", ".enh"})
        EXPECT_TRUE(plat::FileExists(stem + ext)) << ext;
    // The new set uses other names, so writing it does not overwrite these two files; they have to
    // be deleted.
    EXPECT_FALSE(plat::FileExists(stem + ".frx"));
    EXPECT_FALSE(plat::FileExists(stem + ".nmf"));
    // Loading the data image back shows that the file under the final name is complete and not
    // merely present.
    CTiledImage back(s.folder);
    ASSERT_TRUE(back.LoadFromFile(stem + ".itd"));
    EXPECT_EQ(back.GetWidth(), 40);

    TSubSampledDocument withOverlay = s.Document({9, 9, 9});
    ASSERT_TRUE(SaveSubSampledDocument(path, withOverlay, &error)) << error;
    ASSERT_TRUE(reread.ReadFromFile(path, false));
    EXPECT_EQ(reread.OverlaysFile, "NOAA 15 4 2024-03-15 09-30-12.nmf");
    EXPECT_TRUE(plat::FileExists(stem + ".nmf"));
    // No temporary file is left beside the set.
    for (const auto& entry : std::filesystem::directory_iterator(s.folder))
        EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos) << entry.path();
}

TEST(SubSampledDocument, PlanesTypesAndCalibrationsFromThePass)
{
    CCalibrationArray pass;
    for (int channel = 0; channel < 5; ++channel) {
        auto cal = CreateCalibration(1);
        ASSERT_TRUE(cal);
        // Channels 0 and 1 are visible, 2 is near infrared, 3 and 4 are infrared. The image types
        // and band types below follow from these kinds.
        cal->SetPlaneKind(channel < 2 ? kPlaneVisible : channel == 2 ? kPlaneNearInfrared : kPlaneInfrared);
        pass.SetAt(channel, std::move(cal));
    }
    TPlaneChoice planes;
    planes.grey = 3;
    planes.greyReduction = {100, 4};
    CCalibrationArray out;
    // The calibration of a plane has to start from reduced pixels, so the reduction is built into
    // it. PixelToRaw undoes ReduceCount: pixel 10 goes back to 10 * 4 + 100 = 140.
    MakePlaneCalibrations(pass, planes, 10, out);
    ASSERT_NE(out.Lookup(0), nullptr);
    int raw = 0;
    ASSERT_TRUE(out.Lookup(0)->PixelToRaw(255, &raw));
    EXPECT_EQ(raw, 1023); // 255 * 4 + 100 capped at the 10-bit top
    ASSERT_TRUE(out.Lookup(0)->PixelToRaw(10, &raw));
    EXPECT_EQ(raw, 140);

    CImageDefinition d;
    // The list holds channel numbers counted from 1, while the planes count from 0: grey channel 3
    // is listed as 4. A single infrared plane gives image type 2 and band type 2.
    DescribeSubSampledImage(d, 0, out, {4});
    EXPECT_EQ(d.ImageType, 2);
    EXPECT_EQ(d.DataFormat, 5);
    EXPECT_EQ(d.Satellite, 11);
    EXPECT_EQ(d.Characteristics.BitsPerPixel, 8);
    EXPECT_EQ(d.Characteristics.Calibrated, 1);
    EXPECT_EQ(d.Characteristics.GetPlaneBandType(0), 2);
    EXPECT_EQ(d.Characteristics.GetPlaneChannel(0), 4);

    planes.multiPlane = true;
    planes.red = 2;
    planes.green = 1;
    planes.blue = 0;
    // The output array and the definition are used again, so both have to drop what the single
    // plane left. Channel 3 is near infrared and has band type 4, channel 1 is visible and has
    // band type 1.
    MakePlaneCalibrations(pass, planes, 10, out);
    DescribeSubSampledImage(d, 0, out, {3, 2, 1});
    EXPECT_EQ(d.ImageType, 5);
    EXPECT_EQ(d.Characteristics.BitsPerPixel, 32);
    EXPECT_EQ(d.Characteristics.GetPlaneCount(), 3);
    EXPECT_EQ(d.Characteristics.GetBandTypeByChannel(3), 4);
    EXPECT_EQ(d.Characteristics.GetBandTypeByChannel(1), 1);

    // A channel whose calibration has no coefficients keeps its counts only, and is named.
    auto empty = std::make_unique<CHRPTKLMCalibration>();
    empty->SetChannelIndex(3);
    pass.SetAt(3, std::move(empty));
    std::vector<std::string> withoutCoefficients;
    // Red now uses the channel without coefficients. Its entry from the previous call has to
    // vanish, while green keeps its calibration. The channel is reported as "4", its number
    // counted from 1.
    planes.red = 3;
    MakePlaneCalibrations(pass, planes, 10, out, &withoutCoefficients);
    EXPECT_EQ(out.Lookup(0), nullptr);
    EXPECT_NE(out.Lookup(1), nullptr);
    EXPECT_EQ(withoutCoefficients, std::vector<std::string>{"4"});

    // A single plane without a calibration is of no kind.
    CCalibrationArray none;
    DescribeSubSampledImage(d, 3, none, {1});
    EXPECT_EQ(d.ImageType, 0);
    EXPECT_EQ(d.Characteristics.Calibrated, 0);
    EXPECT_EQ(d.DataFormat, 10);
}

} // namespace

}  // namespace sub_sampler_test
}  // namespace
