/*
 * Checks the plane descriptions of an image and the statistics of a channel, using small values
 * built by hand. The first tests fill CImageCharacteristics with planes and read back their order,
 * searches and texts; the later ones load stored records, including an old version and a negative
 * bin count. Those records are written value by value, so their order and widths must match what
 * Serialize reads.
 */
#include "documents/ImageCharacteristics.h"
#include "documents/ImageStatistics.h"

#include "platform/base/Archive.h"
#include "platform/base/Stream.h"

#include <gtest/gtest.h>

namespace {

TPlaneCharacteristics Plane(int plane, int band, int channel, double wavelength = 0, const char* name = "")
{
    TPlaneCharacteristics p;
    p.Plane = plane;
    p.BandType = band;
    p.Channel = channel;
    p.Wavelength = wavelength;
    p.Name = name;
    return p;
}

TEST(ImageCharacteristics, OrderedInsertion)
{
    CImageCharacteristics c;
    // Channels go in as 2, 1, 3 with true asking for order, and must come out as 1, 2, 3 at
    // indexes 0 to 2.
    for (int ch : {2, 1, 3}) {
        const auto p = Plane(ch - 1, 1, ch);
        ASSERT_TRUE(c.InsertPlane(&p, true));
    }
    ASSERT_EQ(c.GetPlaneCount(), 3);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(c.GetPlaneChannel(k), k + 1);
    const auto w = Plane(9, 2, 0, 10.8);
    c.InsertPlane(&w, true);
    EXPECT_EQ(c.GetPlaneWavelength(3), 10.8); // appended after planes that only have channels
    EXPECT_FALSE(c.InsertPlane(nullptr, true));
}

TEST(ImageCharacteristics, WavelengthSearchesAndTexts)
{
    CImageCharacteristics c;
    const auto ir = Plane(0, 2, 4, 10.85), vis = Plane(1, 1, 1, 0.63);
    c.SetPlane(0, &ir);
    c.SetPlane(1, &vis);
    // The tolerance is not one fixed distance: 10.8 finds 10.85, which is 0.05 away, while 0.66
    // misses 0.63, which is 0.03 away.
    EXPECT_EQ(c.GetPlaneIndexByWavelength(10.8), 0);
    EXPECT_EQ(c.GetPlaneIndexByWavelength(0.64), 1);
    EXPECT_EQ(c.GetPlaneIndexByWavelength(0.66), -1);
    EXPECT_FALSE(c.HasWavelength(50.0));
    EXPECT_FALSE(c.HasWavelength(0.09));
    // 0.1 still gets a text and 50 does not, so the lower end belongs to the accepted range and
    // the upper end does not.
    TPlaneCharacteristics r = Plane(0, 1, 0, 0.1);
    EXPECT_EQ(CImageCharacteristics::GetWavelengthTextOfRecord(&r), "0.10\xC2\xB5m");
    r.Wavelength = 50;
    EXPECT_EQ(CImageCharacteristics::GetWavelengthTextOfRecord(&r), "");

    const auto named = Plane(0, 1, 4, 0, "3A");
    c.SetPlane(2, &named);
    EXPECT_EQ(c.GetPlaneChannelName(2, false, true), "Channel 3A");
    EXPECT_EQ(c.GetPlaneChannelName(2, false, false), "channel 3A");
    EXPECT_EQ(c.GetPlaneChannelName(2, true, false), "3A");
    EXPECT_EQ(c.GetPlaneChannelName(2, true, true), "3A");
    EXPECT_EQ(c.GetPlaneBandTypeName(0, true, false), "IR");
    EXPECT_EQ(c.GetPlaneBandTypeName(0, false, false), "infra-red");
    EXPECT_EQ(c.GetPlaneDescription(0), "Channel 4 (10.85\xC2\xB5m)");
    EXPECT_EQ(CImageCharacteristics::GetCalibrationUnitName(2, true, true), "\xC2\xB0");
    EXPECT_EQ(CImageCharacteristics::GetCalibrationTypeName(9, true, false), "uncal");
    EXPECT_EQ(CImageCharacteristics::GetColourPlaneName(3, true), "");
}

TEST(ImageCharacteristics, CompatibilitySentences)
{
    CImageCharacteristics image, required;
    image.BitsPerPixel = 8;
    image.Calibrated = 1;
    required.BitsPerPixel = 8;
    required.Navigated = 1;
    EXPECT_FALSE(image.CheckCompatibility(&required));
    EXPECT_EQ(image.GetCompatibilityText(), "The image is not navigated.");
    image.Calibrated = 0;
    required.BitsPerPixel = 24;
    required.Calibrated = 1;
    // The second check replaces the text of the first. Three requirements now fail, and their
    // phrases are joined by a comma and a final "and".
    image.CheckCompatibility(&required);
    EXPECT_EQ(image.GetCompatibilityText(), "The image is not multi-plane, is not calibrated and is not navigated.");

    CImageCharacteristics bands;
    const auto p4 = Plane(0, 2, 4), p108 = Plane(1, 2, 0, 10.8);
    bands.SetPlane(0, &p4);
    bands.SetPlane(1, &p108);
    CImageCharacteristics empty;
    EXPECT_FALSE(empty.CheckCompatibility(&bands));
    EXPECT_EQ(empty.GetCompatibilityText(),
              "The image does not contain the required bands (channel 4, 10.80\xC2\xB5m).");
    EXPECT_TRUE(bands.CheckCompatibility(&bands));
    EXPECT_EQ(bands.GetCompatibilityText(), "The characteristics of the image are compatible with those required.");
}

TEST(ImageCharacteristics, RecordVersionOneAndRoundTrip)
{
    plat::MemoryStream m;
    {
        plat::Archive ar(m, plat::Archive::store);
        for (int32_t v : {1, 8, 1, 0, 0, 0, 0, 1}) // version 1 with an old plane list of one record
            ar << v;
        // This value takes two bytes amid four-byte ones; another width would shift the rest. The
        // 2 that ends the next four values comes back as the channel.
        ar << uint16_t(1);
        for (int32_t v : {0, 1, 1, 2})
            ar << v;
        ar.Close();
    }
    m.Seek(0, plat::Stream::begin);
    CImageCharacteristics c;
    // Set to 5 so that the zeros below show loading clears what a version 1 record does not hold.
    c.ExtraFlag1 = c.ExtraFlag2 = 5;
    {
        plat::Archive ar(m, plat::Archive::load);
        c.Serialize(ar);
    }
    EXPECT_EQ(c.ExtraFlag1, 0);
    EXPECT_EQ(c.ExtraFlag2, 0);
    ASSERT_EQ(c.GetPlaneCount(), 1);
    EXPECT_EQ(c.GetPlaneChannel(0), 2);

    plat::MemoryStream again;
    {
        plat::Archive ar(again, plat::Archive::store);
        c.Serialize(ar);
        ar.Close();
    }
    again.Seek(0, plat::Stream::begin);
    CImageCharacteristics back;
    plat::Archive ar(again, plat::Archive::load);
    back.Serialize(ar);
    EXPECT_EQ(back.GetPlaneChannel(0), 2);
    EXPECT_EQ(back.BitsPerPixel, 8);
}

TEST(ImageStatistics, BinsRangesAndStoredRecord)
{
    // These are bins of four values: 0 / 4 = 0 and 1023 / 4 = 255, which makes 256 bins.
    EXPECT_EQ(CountBinnedValues(0, 1023, 2), 256);
    EXPECT_EQ(CountBinnedValues(10, 10, 0), 1);

    CChannelStatistics fresh, other;
    EXPECT_EQ(fresh.Minimum, 2147483647);
    EXPECT_EQ(fresh.Maximum, -2147483647 - 1);
    other.SetHistogramSize(4);
    other.Minimum = 1;
    other.Maximum = 3;
    // An empty channel has its minimum at the largest int and its maximum at the smallest, so
    // merging it must leave 1 and 3 as they are.
    other.Add(&fresh);
    EXPECT_EQ(other.Minimum, 1);
    EXPECT_EQ(other.Maximum, 3);

    CChannelStatistics even;
    even.SetHistogramSize(100);
    for (int i = 0; i < 100; ++i)
        even.GetHistogram()[size_t(i)] = 1;
    even.Count = 100;
    even.Minimum = 0;
    even.Maximum = 99;
    // Each end counts its own tenth of the values: ten bins up from 0 and ten down from 99,
    // each walk then stepping back by one bin.
    const struct {
        double fraction;
        int low, high;
    } ranges[] = {{0.01, 0, 99}, {0.1, 9, 90}};
    for (const auto& r : ranges) {
        int low = -1, high = -1;
        // With fraction 0.01 one value is enough, so the ends stay at bins 0 and 99. With 0.1,
        // bins 0 to 9 hold the ten lowest values and bins 99 down to 90 the ten highest.
        ASSERT_TRUE(even.GetRange(&low, &high, r.fraction));
        EXPECT_EQ(low, r.low) << r.fraction;
        EXPECT_EQ(high, r.high) << r.fraction;
    }

    // A negative bin count reads as no bins and consumes only the three values after it.
    plat::MemoryStream m;
    {
        plat::Archive ar(m, plat::Archive::store);
        // Here -5 is the bin count, 7 the number of values and 2 the maximum. 99 lies beyond the
        // record, and reading it next shows that loading stopped in the right place.
        for (int32_t v : {1, -5, 7, 1, 2, 99})
            ar << v;
        ar.Close();
    }
    m.Seek(0, plat::Stream::begin);
    plat::Archive ar(m, plat::Archive::load);
    CChannelStatistics read;
    read.Serialize(ar);
    EXPECT_EQ(read.GetHistogramSize(), 0);
    EXPECT_EQ(read.Count, 7);
    EXPECT_EQ(read.Maximum, 2);
    int32_t next = 0;
    ar >> next;
    EXPECT_EQ(next, 99);
}

} // namespace
