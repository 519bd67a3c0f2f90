/*
 * Builds HRPT frames word by word and checks fields, sync, identification bits, sampled reads,
 * unpacking and channel statistics against plain calculations. A full frame has 11090 words of 10
 * bits, each kept in two bytes, low byte first; Earth samples start at word 750, with the five
 * channels of one sample side by side. The frame types share their accessors but differ in where
 * the data lies: CHRPT channels are shifted and the legacy frame starts 10 bytes later in the
 * layout. GetSample is the reference for the reads of whole lines.
 */
#include "polar/HRPTFrame.h"
#include "polar/CHRPTFrame.h"
#include "polar/HRPTTimeCode.h"
#include "polar/LegacyHRPTFile.h"
#include "fixtures/ChrptGenerator.h"

#include "documents/ImageStatistics.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

// The first six words of a full frame, low byte first, in the order in which the frame's own bytes
// are kept.
const uint8_t kSync[12] = {0x84, 0x02, 0x6F, 0x01, 0x5C, 0x03, 0x9D, 0x01, 0x0F, 0x02, 0x95, 0x00};

// Writes word k without cutting it to 10 bits, so that tests can plant stray high bits. The index
// is not checked: the buffer must hold at least 2 * k + 2 bytes.
void PutWord(std::vector<uint8_t>& b, size_t k, unsigned w)
{
    b[2 * k] = static_cast<uint8_t>(w & 0xFF);
    b[2 * k + 1] = static_cast<uint8_t>(w >> 8);
}

// A frame whose Earth sample (s, c) is (s * 7 + c * 100) mod 1024.
std::vector<uint8_t> SceneFrame()
{
    std::vector<uint8_t> b(hrpt::kUnpackedFrameSize, 0);
    std::memcpy(b.data(), kSync, 12);
    // The samples fill words 750 to 10989, which leaves the last 100 of the 11090 words for the
    // auxiliary sync.
    for (size_t s = 0; s < 2048; ++s)
        for (size_t c = 0; c < 5; ++c)
            PutWord(b, 750 + 5 * s + c, (s * 7 + c * 100) % 1024);
    return b;
}

} // namespace

TEST(HRPTFrame, FieldsNeedTheirLastByte)
{
    std::vector<uint8_t> b = SceneFrame();
    CHRPTFrame frame;
    // One byte short of the full 22180: the auxiliary sync at the end is incomplete and is
    // refused, while the fields before it are whole.
    frame.SetBytes(b.data(), 22179, false);
    const uint8_t* p = nullptr;
    uint64_t n = 0;
    EXPECT_FALSE(frame.GetAuxSyncField(p, n));
    ASSERT_TRUE(frame.GetEarthData(p, n));
    EXPECT_EQ(p - frame.GetData(), 1500);
    EXPECT_EQ(n, 20480u);
    EXPECT_TRUE(frame.GetTIPField(p, n));
    EXPECT_EQ(n, 1040u);
    EXPECT_TRUE(frame.GetSpaceDataField(p, n));
    EXPECT_EQ(p - frame.GetData(), 104);

    // The base type knows no layout, so even a full frame gives no Earth data, no day data and no
    // samples.
    CHRPTFrameBase base;
    base.SetBytes(b.data(), b.size(), true);
    EXPECT_FALSE(base.GetEarthData(p, n));
    EXPECT_FALSE(base.HoldsDayData());
    uint16_t out[4];
    EXPECT_FALSE(base.GetChannelSamples(out, 0, 4, 0, 1.0, false));
}

TEST(HRPTFrame, SyncOnlyInLittleEndianOrder)
{
    std::vector<uint8_t> b = SceneFrame();
    CHRPTFrame frame(false, b.data(), b.size(), true);
    EXPECT_TRUE(frame.HasSync());
    // The sync is compared in one byte order: a swap hides it and a second swap brings it back.
    frame.SwapBytes();
    EXPECT_FALSE(frame.HasSync());
    frame.SwapBytes();
    EXPECT_TRUE(frame.HasSync());

    CHRPTFrame packed(true, hrpt::kPackedSync, 8, false);
    EXPECT_TRUE(packed.HasSync());
    const uint8_t* p = nullptr;
    uint64_t n = 0;
    EXPECT_FALSE(packed.GetIdField(p, n)) << "a packed frame has only its sync field";

    CHRPTFrame dundee(false, "Dundee header", 13, false);
    EXPECT_TRUE(dundee.IsDundeeHeader());
    EXPECT_FALSE(dundee.IsQuorumHeader());
}

TEST(HRPTFrame, IdentificationBits)
{
    std::vector<uint8_t> b(16, 0);
    // 0x2AB is 10 1010 1011 in binary. Bits 7 and 8 give frame number 1, bits 3 to 6 the address
    // 5, bit 2 is clear, and bits 0, 1 and 9 are set.
    PutWord(b, 6, 0x2AB);
    CHRPTFrame frame(false, b.data(), b.size(), false);
    EXPECT_EQ(frame.GetFrameNumber(), 1);
    EXPECT_EQ(frame.GetSpacecraftAddress(), 5);
    EXPECT_TRUE(frame.GetIdBit0());
    EXPECT_TRUE(frame.GetIdBit1());
    EXPECT_FALSE(frame.GetIdBit2());
    EXPECT_TRUE(frame.IsIdBit2Clear());
    EXPECT_TRUE(frame.GetIdBit9());
    EXPECT_TRUE(frame.IsFrameNumberSet());

    // 14 bytes include word 6 itself but not the whole four-byte identification field, so it
    // counts as absent. Both numbers are then 255, a value their 2 and 4 bits cannot reach. The
    // bit tests answer false even when asked for a clear bit, while IsFrameNumberSet still answers
    // true and so does not show that an identification is present.
    CHRPTFrame none(false, b.data(), 14, false);
    EXPECT_EQ(none.GetFrameNumber(), 255);
    EXPECT_EQ(none.GetSpacecraftAddress(), 255);
    EXPECT_FALSE(none.IsIdBit0Clear());
    EXPECT_TRUE(none.IsFrameNumberSet());
}

// Whole steps inside the line take a direct copy; every read, whole-step or not, inside the line
// or across its ends, gives what the per-sample rule gives.
TEST(HRPTFrame, WholeStepReadsFollowThePerSampleRule)
{
    std::vector<uint8_t> b = SceneFrame();
    CHRPTFrame frame(false, b.data(), b.size(), true);
    struct Read {
        int first, count;
        double step;
        bool reverse;
    } reads[] = {{0, 2048, 1.0, false}, {2047, 2048, 1.0, true}, {100, 50, 1.0, true},
                 {5, 1, 1.0, false},    {2000, 100, 1.0, false}, {40, 60, 1.0, true},
                 {-3, 10, 1.0, false},  {10, 40, -1.0, false},   {0, 1024, 2.0, false}};
    for (const Read& r : reads) {
        // Starting from 0xFFFF makes an entry that the read leaves untouched differ from the
        // expected sample or 0.
        std::vector<uint16_t> got(static_cast<size_t>(r.count), 0xFFFF);
        ASSERT_TRUE(frame.GetChannelSamples(got.data(), r.first, r.count, 3, r.step, r.reverse));
        for (int i = 0; i < r.count; ++i) {
            // Half a sample is added and the result cut towards zero. From -3 in steps of 1, the
            // third position is -0.5, which is cut to 0 and so reads sample 0, as the fourth one
            // at 0.5 does; only the positions before them give 0.
            const double p = std::trunc(r.first + 0.5 + i * (r.reverse ? -r.step : r.step));
            const uint16_t expected = p >= 0 && p < 2048 ? frame.GetSample(static_cast<int>(p), 3, 0, 1) : 0;
            ASSERT_EQ(got[static_cast<size_t>(i)], expected) << r.first << " " << r.count << " " << i;
        }
    }
}

// Colour pixels and channel bytes scale whole lines at once; each pixel must
// still be what GetSample gives at its position, limited to 255, for any
// reduction, with words beyond 10 bits, and for a frame whose channels are
// shifted (CHRPT).
TEST(HRPTFrame, LineReductionsFollowThePerSampleRule)
{
    std::vector<uint8_t> b = SceneFrame();
    // Channel 1 gets words near the 16-bit limit and channel 3 words just above 10 bits. They sit
    // at scattered samples, so ordinary and oversized values meet within one line.
    for (size_t s = 0; s < 2048; s += 37)
        PutWord(b, 750 + 5 * s + 1, 0xFFFF - s);
    for (size_t s = 0; s < 2048; s += 41)
        PutWord(b, 750 + 5 * s + 3, 1024 + s);
    CHRPTFrame hrpt(false, b.data(), b.size(), true);
    const std::vector<uint8_t> c = fixtures::MakeChrptFrame(7, 75, 34212000);
    CCHRPTFrame chrpt(false, c.data(), c.size(), true);
    struct Reduction {
        int offset, divisor;
    } reductions[] = {{0, 0}, {-5, 1}, {20, 2}, {100, 3}, {7, 7}, {0, 255}, {3, 65535}, {0, 65536}, {900, 4}};
    // The divisors include 0 and lie on both sides of the 16-bit limit, and one offset is
    // negative, since a line-wide shortcut is most likely to differ from the single-sample rule
    // there.
    struct Read {
        int first, count;
        double step;
        // A step of 3 with 683 samples ends at sample 2046, just inside the line. A step of 0.25
        // takes each sample several times, so more pixels than samples come out.
        bool reverse;
    } reads[] = {{0, 2048, 1.0, false}, {2047, 2048, 1.0, true}, {-3, 10, 1.0, false}, {0, 683, 3.0, false},
                 {2040, 20, 1.0, false}, {10, 5000, 0.25, false}};
    // CHRPT channels 2, 4 and 6 are shifted by 2, -2 and -4 samples.
    struct Frame {
        const CHRPTFrameBase* frame;
        int red, green, blue;
    } frames[] = {{&hrpt, 0, 1, 3}, {&chrpt, 2, 4, 6}};
    for (const auto& [frame, redChannel, greenChannel, blueChannel] : frames)
        for (const Read& r : reads)
            for (const Reduction& red : reductions) {
                // Each colour gets a reduction of its own, so a mix-up between them shows. The
                // green divisor is one more than the red and is therefore never 0 here.
                const Reduction green{red.offset / 2, red.divisor + 1}, blue{0, 4};
                std::vector<uint32_t> pixels(size_t(r.count));
                std::vector<uint8_t> bytes(size_t(r.count));
                ASSERT_TRUE(frame->GetColourPixels(pixels.data(), r.first, r.count, redChannel, greenChannel,
                                                   blueChannel, r.step, r.reverse, red.offset, red.divisor,
                                                   green.offset, green.divisor, blue.offset, blue.divisor));
                ASSERT_TRUE(frame->GetChannelBytes(bytes.data(), r.first, r.count, greenChannel, r.step, r.reverse,
                                                   red.offset, red.divisor));
                for (int i = 0; i < r.count; ++i) {
                    // Positions before the line's first sample are all taken as -1.
                    const int p = std::max(-1, int(std::trunc(r.first + 0.5 + i * (r.reverse ? -r.step : r.step))));
                    // The frame is captured by a copy under its own name because a C++17 lambda
                    // cannot capture a structured binding directly.
                    auto value = [&, frame = frame](int channel, const Reduction& d) {
                        return uint32_t(std::min<int>(frame->GetSample(p, channel, d.offset, d.divisor), 255));
                    };
                    // Blue is the lowest byte, then green and red, with the top byte always 255.
                    const uint32_t expected = value(blueChannel, blue) | value(greenChannel, green) << 8 |
                                              value(redChannel, red) << 16 | 0xFF000000u;
                    ASSERT_EQ(pixels[size_t(i)], expected)
                        << frame->GetChannelCount() << " channels, read " << r.first << "+" << i << " by " << r.step
                        << ", reduction " << red.offset << "/" << red.divisor;
                    // The bytes are read from the green channel but with the red reduction, so
                    // they are not simply the green part of the pixel.
                    ASSERT_EQ(bytes[size_t(i)], value(greenChannel, red)) << r.first << "+" << i;
                }
            }
}

TEST(HRPTFrame, SampledReads)
{
    std::vector<uint8_t> b = SceneFrame();
    CHRPTFrame frame(false, b.data(), b.size(), true);
    EXPECT_EQ(frame.GetChannelCount(), 5);
    EXPECT_EQ(frame.GetPixelCount(), 2048);

    uint16_t counts[3];
    ASSERT_TRUE(frame.GetChannelSamples(counts, 10, 3, 2, 1.5, false));
    // Positions trunc(10.5 + i * 1.5): 10, 12, 13.
    EXPECT_EQ(counts[0], (10 * 7 + 200) % 1024);
    EXPECT_EQ(counts[1], (12 * 7 + 200) % 1024);
    EXPECT_EQ(counts[2], (13 * 7 + 200) % 1024);

    uint8_t bytes[4];
    // The samples taken are 2047, 2039, 2031 and 2023. The first is 14329 mod 1024 = 1017, and a
    // quarter of that is 254.
    ASSERT_TRUE(frame.GetChannelBytes(bytes, 2047, 4, 0, 8.0, true, 0, 4));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(bytes[i], std::min(((2047 - 8 * i) * 7 % 1024) / 4, 255)) << i;

    // A step that is not a number reads nothing but zeros.
    ASSERT_TRUE(frame.GetChannelSamples(counts, 10, 3, 2, std::nan(""), false));
    EXPECT_EQ(counts[1], 0);

    // Positions beyond the line read as 0.
    ASSERT_TRUE(frame.GetChannelSamples(counts, 2047, 2, 1, 1.0, false));
    EXPECT_EQ(counts[1], 0);

    uint32_t rgb[1];
    // Sample 3 has 21, 121 and 321 in channels 0, 1 and 3. Red stays 21, green loses its offset of
    // 10 and becomes 111, and blue is divided by 4 to 80. Read byte by byte on a little-endian
    // machine, blue comes first.
    ASSERT_TRUE(frame.GetColourPixels(rgb, 3, 1, 0, 1, 3, 1.0, false, 0, 1, 10, 1, 0, 4));
    const auto* px = reinterpret_cast<const uint8_t*>(rgb);
    EXPECT_EQ(px[0], std::min((3 * 7 + 300) / 4, 255));
    EXPECT_EQ(px[1], std::min(3 * 7 + 100 - 10, 255));
    EXPECT_EQ(px[2], 21);
    EXPECT_EQ(px[3], 255);

    EXPECT_EQ(frame.GetSample(2048, 0, 0, 1), 0);
    // A channel beyond the last reads as 0 for a single sample, whereas a read of a whole run
    // refuses it. A run of no samples is a success.
    EXPECT_EQ(frame.GetSample(0, 5, 0, 1), 0);
    EXPECT_EQ(frame.GetSample(1, 4, 500, 1), 0) << "the offset never takes a sample below 0";
    EXPECT_FALSE(frame.GetChannelBytes(bytes, 0, 1, 5, 1.0, false, 0, 1));
    EXPECT_TRUE(frame.GetChannelBytes(bytes, 0, 0, 0, 1.0, false, 0, 1));

    // A count of 1023 divided by 4 is 255.
    PutWord(b, 750, 1023);
    CHRPTFrame bright(false, b.data(), b.size(), true);
    ASSERT_TRUE(bright.GetChannelBytes(bytes, 0, 1, 0, 1.0, false, 0, 4));
    EXPECT_EQ(bytes[0], 255);
}

TEST(HRPTFrame, DayDataThreshold)
{
    std::vector<uint8_t> b(hrpt::kUnpackedFrameSize, 0);
    // 2048 channel-1 counts summing to 22527 (mean 10) and then 22528 (mean 11).
    for (size_t s = 0; s < 2048; ++s)
        PutWord(b, 750 + 5 * s, s < 2047 ? 11 : 22527 - 11 * 2047);
    unsigned sum = 0;
    for (size_t s = 0; s < 2048; ++s)
        sum += b[2 * (750 + 5 * s)] | b[2 * (750 + 5 * s) + 1] << 8;
    // Confirms the sum of the built frame first, because the test is about a difference of one
    // count.
    ASSERT_EQ(sum, 22527u);
    CHRPTFrame night(false, b.data(), b.size(), true);
    EXPECT_FALSE(night.HoldsDayData());
    EXPECT_TRUE(night.HoldsNoDayData());
    // Raising the first sample from 11 to 12 brings the sum to 22528 = 11 * 2048, the smallest
    // that counts as day data.
    PutWord(b, 750, 12);
    CHRPTFrame day(false, b.data(), b.size(), true);
    EXPECT_TRUE(day.HoldsDayData());
}

TEST(HRPTFrame, UnpackMatchesWords)
{
    std::vector<uint8_t> words = SceneFrame();
    PutWord(words, 6, 0x2AB);
    // Pack the 11090 words most significant bit first.
    std::vector<uint8_t> packed(hrpt::kPackedFrameSize, 0);
    // Bit 0 of the inner loop is the top bit of the word, and word k starts at packed bit 10 * k.
    // Word 1 thus starts at bit 10, in the third bit from the top of byte 1.
    for (size_t k = 0; k < hrpt::kFrameWords; ++k) {
        const unsigned w = words[2 * k] | words[2 * k + 1] << 8;
        for (int bit = 0; bit < 10; ++bit)
            if (w >> (9 - bit) & 1) {
                const size_t pos = 10 * k + bit;
                packed[pos / 8] |= static_cast<uint8_t>(0x80 >> (pos % 8));
            }
    }
    // The eighth packed byte holds the top bits of the identification word.
    EXPECT_EQ(0, std::memcmp(packed.data(), hrpt::kPackedSync, 7));
    CHRPTFrame source(true, packed.data(), packed.size(), true);
    CHRPTFrame target;
    ASSERT_TRUE(target.Unpack(source));
    EXPECT_TRUE(target.IsValid());
    EXPECT_EQ(0, std::memcmp(target.GetData(), words.data(), words.size()));
    // Unpacking goes one way: the packed frame cannot be filled from an unpacked one.
    EXPECT_FALSE(source.Unpack(target));
}

// All five channels of a pass counted line by line: each channel's bins,
// extremes and count are those of a plain count of the same samples, for
// lines that move the extremes outward, lines inside them, stray bits above
// the ten, and a table too small for every value (counted as before).
TEST(HRPTFrame, FiveChannelStatisticsMatchAPlainCount)
{
    struct Line {
        int base, span;
    };
    // In the first pass 200 to 249 lowers the minimum, 480 to 484 stays inside, and the span of
    // 1024 widens both ends. The second pass starts at the highest value, 1023, and ends on a line
    // of zeros.
    const std::vector<std::vector<Line>> passes = {
        {{500, 10}, {200, 50}, {480, 5}, {0, 1024}, {300, 7}},
        {{1023, 1}, {1000, 20}, {0, 1}},
        {{512, 300}},
    };
    // With 600 bins the values from 600 up have no place in the table, yet they still count
    // towards the number, minimum and maximum.
    for (const int histogram : {1024, 600}) {
        for (const auto& lines : passes) {
            CImageStatistics stats;
            stats.SetChannelCount(5);
            stats.SetHistogramSize(histogram);
            std::vector<std::vector<int>> bins(5, std::vector<int>(size_t(histogram), 0));
            // The lowest int is written as a difference because 2147483648, without its sign, does
            // not fit an int.
            std::vector<int> low(5, 2147483647), high(5, -2147483647 - 1);
            for (const Line& line : lines) {
                std::vector<uint8_t> b(hrpt::kUnpackedFrameSize, 0);
                std::memcpy(b.data(), kSync, 12);
                for (int s = 0; s < 2048; ++s)
                    for (int c = 0; c < 5; ++c) {
                        const int v = (line.base + (s * (c + 3)) % line.span) % 1024;
                        // Every seventh sample has bit 10 set as well. The plain count uses v
                        // without it, so the frame must drop that bit before counting.
                        PutWord(b, size_t(750 + 5 * s + c), unsigned(v | (s % 7 == 0 ? 0x400 : 0)));
                        if (v < histogram)
                            ++bins[size_t(c)][size_t(v)];
                        low[size_t(c)] = std::min(low[size_t(c)], v);
                        high[size_t(c)] = std::max(high[size_t(c)], v);
                    }
                CHRPTFrame frame(false, b.data(), b.size(), true);
                // The statistics object lives for the whole pass, so each call adds to what the
                // earlier lines left in it.
                ASSERT_TRUE(frame.AddToStatistics(stats));
            }
            for (int c = 0; c < 5; ++c) {
                const CChannelStatistics* ch = stats.GetChannel(c);
                SCOPED_TRACE("table " + std::to_string(histogram) + ", channel " + std::to_string(c) + ", " +
                             std::to_string(lines.size()) + " lines");
                EXPECT_EQ(ch->Count, 2048 * int(lines.size()));
                EXPECT_EQ(ch->Minimum, low[size_t(c)]);
                EXPECT_EQ(ch->Maximum, high[size_t(c)]);
                EXPECT_EQ(ch->GetHistogram(), bins[size_t(c)]);
            }
        }
    }
}

TEST(HRPTFrame, StatisticsAndMask)
{
    std::vector<uint8_t> b = SceneFrame();
    b[2 * 750 + 1] |= 0xFC; // stray bits above the ten
    CHRPTFrame frame(false, b.data(), b.size(), true);
    CImageStatistics stats;
    // Three channels are fewer than the frame's five; the call must accept that and count just
    // those.
    stats.SetChannelCount(3);
    stats.SetHistogramSize(1024);
    ASSERT_TRUE(frame.AddToStatistics(stats));
    EXPECT_EQ(stats.GetChannel(0)->Count, 2048);
    EXPECT_EQ(stats.GetChannel(0)->Minimum, 0);
    // As 7 is odd, s * 7 mod 1024 meets every value once in 1024 samples and so twice in 2048.
    // Sample 0 carries the stray bits and must still fall into bin 0.
    EXPECT_EQ(stats.GetChannel(0)->GetHistogram()[0], 2) << "samples 0 and 1024";
    EXPECT_EQ(stats.GetChannel(0)->GetHistogram()[7], 2);
    EXPECT_EQ(stats.GetChannel(1)->Maximum, 1023);
    ASSERT_TRUE(frame.MaskTo10Bits());
    // Word 750 is sample 0 of channel 0, whose value is 0; before the mask it still had its six
    // high bits set.
    EXPECT_EQ(frame.GetWord(750), 0);
    CHRPTFrameBase base;
    EXPECT_FALSE(base.AddToStatistics(stats));
}

TEST(HRPTFrame, TIPWordsAndMinorFrameNumber)
{
    std::vector<uint8_t> b = SceneFrame();
    PutWord(b, 6, (2u << 7) | (7u << 3)); // minor frame 2 of spacecraft address 7
    // The words just before and after the TIP words hold a value of their own, so a copy that
    // starts or ends one word off gives a wrong first or last word.
    PutWord(b, 102, 0x3FF);               // the word before the TIP words
    PutWord(b, 103, 0x155);
    PutWord(b, 622, 0x2AA);
    PutWord(b, 623, 0x3FF); // the word after them
    CHRPTFrame frame;
    // 1246 bytes are 623 words and end exactly with word 622, the last TIP word; one byte less,
    // below, makes the field incomplete.
    frame.SetBytes(b.data(), 1246, false);
    EXPECT_EQ(frame.GetMinorFrameNumber(), 2);
    EXPECT_EQ(frame.GetSpacecraftAddress(), 7);
    uint16_t words[520] = {};
    ASSERT_TRUE(frame.GetTIPWords(words));
    EXPECT_EQ(words[0], 0x155);
    EXPECT_EQ(words[519], 0x2AA);

    CHRPTFrame shortFrame;
    shortFrame.SetBytes(b.data(), 1245, false);
    EXPECT_FALSE(shortFrame.GetTIPWords(words));
    CHRPTFrame noId;
    // 12 bytes end right before word 6, so there is no identification and the number is 255.
    noId.SetBytes(b.data(), 12, false);
    EXPECT_EQ(noId.GetMinorFrameNumber(), 255);
}

// The earlier product's frame lacks the first five sync words and 77 of the auxiliary sync words:
// every field sits 10 bytes before its place in a full frame.
TEST(LegacyHRPTFrame, FieldsAtTheShiftedOffsets)
{
    std::vector<uint8_t> b(legacyhrpt::kFrameSize, 0);
    // Each word holds its own index, so a sample read below shows directly which word it came
    // from.
    for (size_t k = 0; k < b.size() / 2; ++k)
        PutWord(b, k, unsigned(k));
    PutWord(b, 1, (3u << 7) | (9u << 3)); // minor frame 3 of spacecraft address 9
    const CHRPTTimeCode code(75, 34212000);
    std::memcpy(b.data() + 6, code.GetBytes(), 8);

    using Accessor = bool (CHRPTFrame::*)(const uint8_t*&, uint64_t&) const;
    // The accessors are named through CHRPTFrame but called on the legacy frame, so the rows also
    // check that a caller who knows only the general type gets the shifted places.
    struct Row {
        const char* name;
        Accessor get;
        uint64_t offset, size;
    };
    const Row rows[] = {{"sync", &CHRPTFrame::GetSyncField, 0, 2},
                        {"id", &CHRPTFrame::GetIdField, 2, 4},
                        {"time code", &CHRPTFrame::GetTimeCodeField, 6, 8},
                        {"telemetry", &CHRPTFrame::GetTelemetryField, 14, 20},
                        {"back scan", &CHRPTFrame::GetBackScanField, 34, 60},
                        {"space data", &CHRPTFrame::GetSpaceDataField, 94, 100},
                        {"sync delta", &CHRPTFrame::GetSyncDeltaField, 194, 2},
                        {"TIP", &CHRPTFrame::GetTIPField, 196, 1040},
                        {"spare", &CHRPTFrame::GetSpareField, 1236, 254},
                        {"Earth data", &CHRPTFrame::GetEarthData, 1490, 20480},
                        {"aux sync", &CHRPTFrame::GetAuxSyncField, 21970, 46}};
    for (const Row& r : rows) {
        const uint8_t* p = nullptr;
        uint64_t n = 0;
        CLegacyHRPTFrame whole(b.data(), b.size());
        ASSERT_TRUE((whole.*r.get)(p, n)) << r.name;
        // The distance is measured from the caller's buffer, so the field must point into it and
        // not into a copy. The buffer therefore has to outlive the frame.
        EXPECT_EQ(uint64_t(p - b.data()), r.offset) << r.name;
        EXPECT_EQ(n, r.size) << r.name;
        // A field is given only once its last byte is there.
        CLegacyHRPTFrame upToField(b.data(), r.offset + r.size);
        EXPECT_TRUE((upToField.*r.get)(p, n)) << r.name;
        CLegacyHRPTFrame shortOfField(b.data(), r.offset + r.size - 1);
        EXPECT_FALSE((shortOfField.*r.get)(p, n)) << r.name;
    }

    CLegacyHRPTFrame frame(b.data(), b.size());
    EXPECT_TRUE(frame.IsValid());
    EXPECT_FALSE(frame.HasSync()) << "one sync word is no sync";
    EXPECT_EQ(frame.GetMinorFrameNumber(), 3);
    EXPECT_EQ(frame.GetSpacecraftAddress(), 9);
    CHRPTTimeCode read;
    ASSERT_TRUE(frame.GetTimeCode(read));
    EXPECT_EQ(read.GetDayOfYear(), 75);
    EXPECT_EQ(read.GetMillisecondOfDay(), 34212000);
    // Earth data starts at byte 1490, which is word 745; sample 1 of channel 2 is then 745 + 5 + 2
    // = 752. The larger indexes exceed 1023, so GetSample gives the word as stored and does not
    // cut it to 10 bits.
    for (const auto& [s, c] : {std::pair{0, 0}, {0, 4}, {1, 2}, {2047, 0}, {2047, 4}})
        EXPECT_EQ(frame.GetSample(s, c, 0, 1), 745 + 5 * s + c) << s << "," << c;
    uint16_t channel[3] = {};
    ASSERT_TRUE(frame.GetChannelSamples(channel, 100, 3, 2, 1.0, false));
    EXPECT_EQ(channel[2], 745 + 5 * 102 + 2);
    // The TIP words an ancillary export writes come from the shifted field too.
    uint16_t tip[520] = {};
    ASSERT_TRUE(frame.GetTIPWords(tip));
    // The shifted TIP field starts at byte 196, which is word 98.
    EXPECT_EQ(tip[0], 98);
    EXPECT_EQ(tip[519], 98 + 519);

    // One byte short of the frame: the auxiliary sync is missing, the Earth data whole.
    CLegacyHRPTFrame cut(b.data(), 22015);
    const uint8_t* p = nullptr;
    uint64_t n = 0;
    EXPECT_FALSE(cut.GetAuxSyncField(p, n));
    ASSERT_TRUE(cut.GetEarthData(p, n));
    EXPECT_EQ(n, 20480u);
    EXPECT_EQ(cut.GetSample(2047, 4, 0, 1), 745 + 5 * 2047 + 4);
}
