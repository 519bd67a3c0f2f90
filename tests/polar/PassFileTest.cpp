/*
 * Checks the pass file classes without opening a pass on disk: objects are built from a start
 * time, an offset, a direction code and satellite settings, then asked for names, sizes and
 * frames. A line map filled by hand goes through BuildLineIndex, and the resulting index gives the
 * line count. Close is tested at two levels, since the general class keeps the description of the
 * pass while CHRPTFile falls back to the defaults. Frame creation belongs to the concrete classes;
 * the bases return null.
 */
#include "common/TestUtil.h"
#include "fixtures/HrptGenerator.h"
#include "navigation/SatelliteSettings.h"
#include "polar/AcquiredFileInfo.h"
#include "polar/HRPTFile.h"
#include "polar/HRPTFrame.h"
#include "polar/LegacyHRPTFile.h"

#include <gtest/gtest.h>

namespace {

// 2024-03-15 09:30:12 UTC in Unix seconds. It is day 75 of the year and 34212 seconds into the
// day, the values used for the time code further down.
constexpr int64_t k20240315_093012 = 1710495012;

CSatelliteSettings NamedSettings(const std::string& name)
{
    CSatelliteSettings s;
    fixtures::SetFixtureSatelliteName(s, name);
    return s;
}

} // namespace

// The map goes from line number to frame number and may have gaps; the index is a plain array with
// -1 in each gap. The flag of BuildLineIndex decides whether the map is emptied afterwards.
TEST(PolarOrbiterFile, LineIndexFromTheLineMap)
{
    CPolarOrbiterFile f;
    EXPECT_EQ(f.GetTypeCode(), 200);
    f.GetLineMap() = {{0, 0}, {1, 1}, {3, 2}};
    f.BuildLineIndex(false);
    EXPECT_EQ(f.GetLineIndex(), (std::vector<int32_t>{0, 1, -1, 2}));
    EXPECT_EQ(f.CountMissingLines(), 1);
    EXPECT_EQ(f.GetLineMap().size(), 3u);
    // Only negative line numbers: there is no line to index, yet the map is still cleared as
    // asked.
    f.GetLineMap() = {{-4, 1}, {-2, 0}};
    f.BuildLineIndex(true);
    EXPECT_TRUE(f.GetLineIndex().empty());
    EXPECT_TRUE(f.GetLineMap().empty());
    // Building from a map that is already empty is allowed and leaves an empty index.
    f.BuildLineIndex(true);
    EXPECT_TRUE(f.GetLineIndex().empty());
}

TEST(PolarOrbiterFile, CloseKeepsThePassDescription)
{
    CPolarOrbiterFile f(k20240315_093012, 0, 5, NamedSettings("Metop-B"), 1.5, 0, 0);
    f.SetPath("/d/pass.raw");
    f.GetLineMap() = {{0, 0}, {2, 1}};
    f.BuildLineIndex(false);
    f.GetStatistics().SetChannelCount(1);
    f.GetStatistics().SetHistogramSize(4);
    f.GetStatistics().GetChannel(0)->Count = 3;
    // Taken before Close, so that it also shows that the copy keeps its own index and satellite
    // once the original is closed. Code that needs the line map has to use the original.
    CPolarOrbiterFile copy(f);
    EXPECT_EQ(copy.GetLineIndex(), f.GetLineIndex());
    EXPECT_TRUE(copy.GetLineMap().empty()) << "the line map is not copied";
    EXPECT_EQ(copy.GetValue(0), 1.5);
    f.Close();
    EXPECT_TRUE(f.GetPath().empty());
    EXPECT_TRUE(f.GetLineIndex().empty());
    EXPECT_TRUE(f.GetLineMap().empty());
    // The count is reset but the channel itself remains, so GetChannel(0) can still be used after
    // Close.
    EXPECT_EQ(f.GetStatistics().GetChannel(0)->Count, 0);
    EXPECT_EQ(f.GetStartTime(), k20240315_093012);
    EXPECT_EQ(f.GetPassDirection(), 5);
    EXPECT_EQ(f.GetSatelliteName(true), "Metop-B");
    EXPECT_EQ(copy.GetSatelliteName(true), "Metop-B");
}

// Northbound codes reverse both lines and columns, which turns the image by 180 degrees: such a
// pass starts at its southern end, and the turn puts north at the top. Codes 12 and 14 give the
// same texts, and the unlisted code 6 is answered with a placeholder and no reversal.
TEST(PolarOrbiterFile, DirectionsAndOrder)
{
    struct Case {
        int code;
        const char* text;
        const char* shortText;
        bool reversed;
    } cases[] = {{4, "Northbound", "N", true},
                 {5, "Southbound", "S", false},
                 {9, "Southbound, to West", "S-W", false},
                 {10, "Northbound, to East", "N-E", true},
                 {12, "Northbound, Overhead", "N-O", true},
                 {14, "Northbound, Overhead", "N-O", true},
                 {15, "Southbound, Overhead", "S-O", false},
                 {6, "Unknown", "?-?", false}};
    for (const auto& c : cases) {
        CPolarOrbiterFile f(k20240315_093012, 0, c.code, CSatelliteSettings(), 0, 0, 0);
        EXPECT_EQ(f.GetPassDirectionName(false), c.text) << c.code;
        EXPECT_EQ(f.GetPassDirectionName(true), c.shortText) << c.code;
        EXPECT_EQ(f.IsColumnOrderReversed(true), c.reversed) << c.code;
        EXPECT_EQ(f.IsLineOrderReversed(true), c.reversed) << c.code;
    }
    CPolarOrbiterFile unnamed;
    EXPECT_EQ(unnamed.GetSatelliteName(true), "Unknown");
    // Without a start time the answer is 86399, the last second of 1 January 1970, not 0. Code
    // that looks for an unset time has to compare with that value.
    EXPECT_EQ(unnamed.GetImageTime(true), 86399);
    EXPECT_TRUE(unnamed.HasDayData());
    EXPECT_EQ(unnamed.CreateDataUnit(), nullptr);
}

TEST(HRPTFile, StandardNames)
{
    CHRPTFile f(k20240315_093012, 0, 5, NamedSettings("NOAA 19"), 0, 0, 0);
    f.SetPath("/data/HRPT/incoming.raw");
    // The first flag asks for the standard name made from the start time, whatever the path says;
    // without it the name comes from the path. The second flag puts the folder in front.
    EXPECT_EQ(f.GetName(true, true, true), "/data/HRPT/20240315_093012.hrpt");
    EXPECT_EQ(f.GetName(true, false, true), "20240315_093012.hrpt");
    EXPECT_EQ(f.GetName(false, false, true), "incoming.raw");
    f.SetPath("/data/HRPT/20240315_093012.hrpt");
    EXPECT_EQ(f.GetInfoFileName(false, true), "20240315_093012.info");
    EXPECT_EQ(f.GetAcquisitionName(true, true), "/data/HRPT/20240315_093012.hrpt");

    CHRPTFile local(k20240315_093012, 3600, 5, NamedSettings("NOAA 19"), 0, 0, 0);
    // The offset in seconds is added before the name is formed: 09:30:12 plus 3600 gives 103012.
    EXPECT_EQ(local.GetName(true, false, true), "20240315_103012.hrpt");
    local.SetPath("bare");
    EXPECT_EQ(local.GetName(true, true, true), "20240315_103012.hrpt") << "no folder: the name alone";

    CHRPTFileBase legacy(k20240315_093012, 0, 5, CSatelliteSettings(), 0, 0, 0);
    // The base class has no extension to add, so the name is the bare time stamp.
    EXPECT_EQ(legacy.GetName(true, false, true), "20240315_093012");

    int64_t t = 0;
    EXPECT_TRUE(CHRPTFileBase::ParseStandardName("/x/20240315_103012.hrpt", &t));
    // Parsing takes the digits as UTC and knows no offset. A name formed with an offset of 3600
    // therefore reads back one hour later than the real start.
    EXPECT_EQ(t, k20240315_093012 + 3600);
    // The separator must be an underscore; the same digits with a hyphen are refused.
    EXPECT_FALSE(CHRPTFileBase::ParseStandardName("/x/20240315-103012.hrpt", &t));
    EXPECT_FALSE(CHRPTFileBase::ParseStandardName("20240315_103012", nullptr));
}

TEST(HRPTFile, AnswersOfTheFamily)
{
    CHRPTFile f(k20240315_093012, 0, 4, NamedSettings("NOAA 19"), 0, 0, 0);
    EXPECT_EQ(f.GetTypeCode(), 231);
    EXPECT_EQ(f.GetFileTypeText(true, false, true), "Raw (0)");
    EXPECT_EQ(f.GetFileTypeText(true, true, true), "Raw");
    EXPECT_EQ(f.GetDescription(true), "NOAA 19, HRPT, Raw");
    EXPECT_EQ(f.GetServiceName(true), "HRPT");
    EXPECT_EQ(f.GetFileTypeName(true), "HRPT");
    EXPECT_EQ(f.GetDataSetName(true), "Raw");
    EXPECT_TRUE(f.IsImageFile(true));
    std::string product;
    EXPECT_TRUE(f.GetFirstProduct(product, true));
    EXPECT_EQ(product, "Raw");
    EXPECT_EQ(f.GetProductsDescription(true), "Raw");

    std::vector<int32_t> index(4000);
    // Every tenth line, 3, 13 up to 3993, has no frame. These 400 lines still count, because
    // GetLines gives the length of the index and not the number of frames.
    for (int i = 0; i < 4000; ++i)
        f.GetLineMap()[i] = i % 10 == 3 ? -1 : i;
    f.BuildLineIndex(true);
    EXPECT_EQ(f.GetLines("", true), 4000);
    EXPECT_EQ(f.GetChannelSize("", true), 4000);
    EXPECT_EQ(f.GetColumns("", true), 2048);
    EXPECT_EQ(f.GetBitsPerPixel("", true), 10);
    EXPECT_EQ(f.GetStoredBitsPerPixel("", true), 10);
    // The times of day come from the first frame's time code, not from the start time, so they
    // stay 0 until one is set.
    EXPECT_EQ(f.GetStartTimeOfDay(), 0.0);
    EXPECT_EQ(f.GetEndTimeOfDay(), 0.0);
    // An HRPT minor frame has 11090 words, each stored here in two bytes: 22180.
    EXPECT_EQ(f.GetFrameSize(), 22180u);
    auto unit = f.CreateDataUnit();
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->GetSize(), 22180u);
    std::vector<uint8_t> buffer(22180, 0);
    // The frame is laid over the caller's buffer without copying or owning it, so the buffer must
    // outlive the frame.
    auto wrapped = f.CreateFrame(buffer.data(), buffer.size());
    ASSERT_NE(wrapped, nullptr);
    // True even for a buffer of zeros, so IsValid says nothing about sync or content.
    EXPECT_TRUE(wrapped->IsValid());
    EXPECT_FALSE(wrapped->OwnsBuffer());
    EXPECT_EQ(wrapped->GetData(), buffer.data());
    CHRPTFileBase base;
    // The base class knows no frame layout, so it returns null and a size of 0. Callers holding a
    // base pointer have to check for that.
    EXPECT_EQ(base.CreateDataUnit(), nullptr);
    EXPECT_EQ(base.CreateFrame(buffer.data(), buffer.size()), nullptr);
    EXPECT_EQ(base.GetFrameSize(), 0u);

    // Gives Close something to clear; otherwise the checks after it would also pass on untouched
    // defaults.
    f.SetFirstFrameTime(CHRPTTimeCode(75, 34212000));
    f.SetDayData(true);
    f.GetStatistics().GetChannel(0)->Count = 7;
    f.SetPath("/d/20240315_093012.hrpt");
    f.Close();
    EXPECT_TRUE(f.GetPath().empty());
    EXPECT_EQ(f.GetLines("", true), 0);
    // Unlike CPolarOrbiterFile, this class also forgets the start time and the satellite. Anything
    // still needed from the pass must be read before Close.
    EXPECT_EQ(f.GetStartTime(), 86399);
    EXPECT_EQ(f.GetSatelliteName(true), "Unknown");
    EXPECT_EQ(f.GetTimeOffset(), 0);
    EXPECT_FALSE(f.HasDayData());
    EXPECT_EQ(f.GetStartTimeOfDay(), 0.0);
    // The statistics are emptied but keep their shape: five channels, with 1024 bins for the
    // 10-bit counts.
    ASSERT_EQ(f.GetStatistics().GetChannelCount(), 5);
    EXPECT_EQ(f.GetStatistics().GetHistogramSize(4), 1024);
    EXPECT_EQ(f.GetStatistics().GetChannel(0)->Count, 0);

    CHRPTFile fixed(k20240315_093012, 3600, 4, CSatelliteSettings(), 0, 0, 0);
    EXPECT_EQ(fixed.GetTimeOffset(), 3600);
    fixed.Close();
    EXPECT_EQ(fixed.GetTimeOffset(), 0) << "Close forgets even a fixed offset";
}

TEST(LegacyHRPTFile, AnswersOfTheFamily)
{
    CLegacyHRPTFile f(k20240315_093012, 0, 4, NamedSettings("NOAA 15"), 0, 0, 0);
    EXPECT_EQ(f.GetTypeCode(), 234);
    // The raw names say HRPT while the general service name stays Unknown, so the two sets of
    // getters are not interchangeable for this class.
    EXPECT_EQ(f.GetRawServiceName(), "HRPT");
    EXPECT_EQ(f.GetRawFileTypeName(), "HRPT");
    EXPECT_EQ(f.GetServiceName(true), "Unknown");
    EXPECT_EQ(f.GetName(true, false, true), "20240315_093012");
    f.SetPath("/d/20240315_093012.hrpt");
    // Here the second flag adds the folder, and the name comes from the path, extension included.
    EXPECT_EQ(f.GetRawName(false, false), "20240315_093012.hrpt");
    EXPECT_EQ(f.GetRawName(false, true), "/d/20240315_093012.hrpt");
    // 164 bytes less than the 22180 of CHRPTFile, so frames of the two classes cannot be read with
    // each other's size.
    EXPECT_EQ(f.GetFrameSize(), 22016u);
    std::vector<uint8_t> buffer(22016, 0);
    auto wrapped = f.CreateFrame(buffer.data(), buffer.size());
    ASSERT_TRUE(dynamic_cast<CLegacyHRPTFrame*>(wrapped.get()));
    EXPECT_FALSE(wrapped->OwnsBuffer());
    // Needs no buffer from the caller and already has the full frame size, ready to be passed to
    // ReadScanLine.
    auto empty = f.CreateEmptyFrame();
    ASSERT_TRUE(dynamic_cast<CLegacyHRPTFrame*>(empty.get()));
    EXPECT_EQ(empty->GetSize(), 22016u);
    f.Close();
    // Close leaves the five channels and their 1024 bins in place here as well.
    ASSERT_EQ(f.GetStatistics().GetChannelCount(), 5);
    EXPECT_EQ(f.GetStatistics().GetHistogramSize(4), 1024);
}
