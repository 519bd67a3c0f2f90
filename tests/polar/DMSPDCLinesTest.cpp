/*
 * Feeds generated 20-byte DMSP frames to a line builder and checks when it holds a whole line,
 * which mode it settles on, how samples fall on the 3072 output pixels and which files it writes.
 * Frames go in first, through AddScan, which lets each frame classify itself, or AddFrames, which
 * states the kind. Output names must be set before Process, which with true appends a fine and a
 * smooth line to their files. Frame kinds are 0 blank, 1 subsync, 2 linesync and 3 image; mode -1
 * means undetermined.
 */
#include "common/TestUtil.h"
#include "fixtures/DmspGenerator.h"
#include "polar/DMSPDCLines.h"
#include "polar/DMSPFrame.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>

namespace {

// Adds the frames of a raw scan by their own classification.
void AddScan(CDMSPDCLines& lines, const std::vector<uint8_t>& scan)
{
    // Adding 20 to the position, rather than subtracting 20 from the size, keeps a scan shorter
    // than one frame from wrapping the unsigned value. Leftover bytes that do not fill a frame are
    // dropped.
    for (size_t at = 0; at + 20 <= scan.size(); at += 20) {
        CDMSPFrame frame(scan.data() + at, 20, true);
        lines.AddFrame(frame.GetKind(nullptr, nullptr), scan.data() + at, 20);
    }
}

// Builds one frame and adds it count times, so the counting and mode rules can be driven without a
// real scan. The kind is handed to AddFrame as given, not derived from the bytes; a kind outside 0
// to 2 gets the bytes of an image frame.
void AddFrames(CDMSPDCLines& lines, int kind, int count, int mode)
{
    const uint8_t fine[15] = {}, smooth[3] = {};
    const std::vector<uint8_t> f = kind == 0 ? fixtures::MakeDmspBlankFrame(mode)
                                 : kind == 1 ? fixtures::MakeDmspSubsyncFrame(mode)
                                 : kind == 2 ? fixtures::MakeDmspLinesyncFrame(mode, 0x40, 0x04, 0)
                                             : fixtures::MakeDmspImageFrame(mode, fine, smooth, 30);
    for (int i = 0; i < count; ++i)
        lines.AddFrame(kind, f.data(), f.size());
}

} // namespace

TEST(DMSPDCLines, CompleteLinesAndModes)
{
    struct Case {
        int blank;
        bool full;
        bool complete;
    };
    // With full false, 80 blank frames make a complete line and 90 are too many; with full true,
    // 80 are enough and 70 are too few.
    for (const Case c : {Case{80, false, true}, Case{90, false, false}, Case{80, true, true}, Case{70, true, false}}) {
        CDMSPDCLines lines;
        AddFrames(lines, 2, 1, 0);
        AddFrames(lines, 1, 1, 0);
        AddFrames(lines, 3, 490, 0);
        AddFrames(lines, 0, c.blank, 0);
        EXPECT_EQ(lines.IsCompleteLine(c.full), c.complete) << c.blank << " " << c.full;
    }
    struct Mode {
        int set;
        int mode;
    };
    // A bare majority does not decide the mode: 400 of 490 image frames (82 %) give mode 1 and 480
    // of 490 give mode 0, but 300 (61 %) leave it at -1.
    for (const Mode m : {Mode{400, 1}, Mode{300, -1}, Mode{10, 0}}) {
        CDMSPDCLines lines;
        AddFrames(lines, 3, m.set, 1);
        AddFrames(lines, 3, 490 - m.set, 0);
        EXPECT_EQ(lines.GetMode(), m.mode) << m.set;
    }
}

TEST(DMSPDCLines, GeometryAndMarkers)
{
    CDMSPDCLines lines;
    // The angles mirror about the middle of the 3072 pixels: i = 1 pairs 1534 with 1537, i = 1535
    // pairs 0 with 3071. The innermost pair, 1535 and 1536, is left to the absolute tolerance
    // below.
    for (int i = 1; i <= 1535; ++i)
        ASSERT_DOUBLE_EQ(lines.GetAngle(1535 - i), -lines.GetAngle(1536 + i)) << i;
    EXPECT_GT(lines.GetAngle(0), 0.0);
    EXPECT_NEAR(lines.GetAngle(1535), -lines.GetAngle(1536), 1e-15);

    struct Case {
        std::vector<int> in, out;
    };
    // An entry of 241 counts as missing and is filled backwards from a known later one in steps of
    // 20, so a last marker of 90 gives 70, 50 and 30 before it. With no known marker there is
    // nothing to count from and the list stays as it was.
    for (const Case& c : {Case{{241, 241, 241, 90}, {30, 50, 70, 90}}, Case{{241, 241, 241, 30}, {140, 240, 10, 30}},
                          Case{{241, 241, 241, 241}, {241, 241, 241, 241}}}) {
        std::vector<int> m = c.in;
        CDMSPDCLines::CompleteMarkers(m);
        EXPECT_EQ(m, c.out);
    }
}

TEST(DMSPDCLines, UndeterminedModeWritesThermalFineAndVisibleSmooth)
{
    const std::string dir = testutil::MakeTempDir();
    CDMSPDCLines lines;
    lines.SetOutputNames(dir + "/pass", true);
    EXPECT_EQ(lines.GetOutputName(CDMSPDCLines::kFineThermal), dir + "/pass_finethermal.dat");
    // Half the frames in each mode: the mode stays undetermined.
    const std::vector<uint8_t> scan0 = fixtures::MakeDmspScan(0, 0), scan1 = fixtures::MakeDmspScan(0, 1);
    // The first 247 frames are the linesync, the subsync and 245 image frames; the tail of the
    // other scan adds the remaining 245 image frames and the blanks, so the line is complete but
    // evenly split.
    std::vector<uint8_t> scan(scan0.begin(), scan0.begin() + 20 * 247);
    scan.insert(scan.end(), scan1.begin() + 20 * 247, scan1.end());
    AddScan(lines, scan);
    ASSERT_TRUE(lines.IsCompleteLine(false));
    ASSERT_TRUE(lines.Process(true)) << lines.GetError();
    EXPECT_EQ(lines.GetMode(), -1);
    const std::vector<uint8_t> fine = testutil::ReadFileBytes(dir + "/pass_finethermal.dat");
    const std::vector<uint8_t> smooth = testutil::ReadFileBytes(dir + "/pass_smoothvisible.dat");
    ASSERT_EQ(fine.size(), 3072u);
    ASSERT_EQ(smooth.size(), 3072u);
    struct stat info;
    EXPECT_NE(stat((dir + "/pass_finevisible.dat").c_str(), &info), 0);
    // The fine line holds the frames' own samples, the smooth line them not inverted.
    std::set<uint8_t> fineSamples, smoothSamples;
    // 490 frames of 15 samples count through 7350 numbers, so the fine set ends up with all codes
    // from 0 to 63, and the check on it means that no fine byte uses more than 6 bits.
    for (int j = 0; j < 490; ++j) {
        for (int i = 0; i < 15; ++i)
            fineSamples.insert(uint8_t((j * 15 + i) & 0x3F));
        for (int k = 0; k < 3; ++k)
            smoothSamples.insert(uint8_t((j * 3 + k) & 0xFF));
    }
    int filled = 0;
    for (int i = 0; i < 3072; ++i) {
        EXPECT_TRUE(fineSamples.count(fine[size_t(i)]) || fine[size_t(i)] == 0) << i;
        EXPECT_TRUE(smoothSamples.count(smooth[size_t(i)]) || smooth[size_t(i)] == 0) << i;
        filled += fine[size_t(i)] != 0;
    }
    // Zero is accepted at every pixel above, so a blank line would pass without this lower limit.
    EXPECT_GT(filled, 2000);
    // A second line is appended.
    ASSERT_TRUE(lines.Process(true));
    EXPECT_EQ(testutil::ReadFileBytes(dir + "/pass_finethermal.dat").size(), 6144u);

    // Mode 0: visible fine, inverted thermal smooth; the RGB line follows the mode.
    CDMSPDCLines day;
    // A name with an extension loses it and its outputs go into a Brellin folder beside it; a name
    // without one, like pass above, only gains the suffix.
    day.SetOutputNames(dir + "/day.raw", true);
    EXPECT_EQ(day.GetOutputName(CDMSPDCLines::kSmoothThermal), dir + "/Brellin/day_smooththermal.dat");
    AddScan(day, scan0);
    ASSERT_TRUE(day.Process(true));
    EXPECT_EQ(day.GetMode(), 0);
    EXPECT_EQ(testutil::ReadFileBytes(dir + "/Brellin/day_finevisible.dat").size(), 3072u);
    CDMSPImageLine fineLine, smoothLine;
    EXPECT_TRUE(day.GetLines(&fineLine, &smoothLine));
    uint32_t pixel = 0;
    // A single pixel read in reverse starts at the last sample, 3071. The low byte carries the
    // smooth sample and the next byte the fine one, shifted left by 2 to spread its 6 bits over
    // the 8-bit range.
    ASSERT_TRUE(day.GetRGBLine(&pixel, 1, 1.0, true));
    EXPECT_EQ(pixel & 0xFF, smoothLine.GetSample(3071));
    EXPECT_EQ(pixel >> 8 & 0xFF, uint32_t(fineLine.GetSample(3071) << 2 & 0xFF));
}

// A bare file name puts the outputs beside it in the current folder, never at the root.
TEST(DMSPDCLines, BareFileNameOutputsGoBesideIt)
{
    const std::string dir = testutil::MakeTempDir();
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    CDMSPDCLines lines;
    lines.SetOutputNames("day.raw", false);
    const std::string named = lines.GetOutputName(CDMSPDCLines::kSmoothThermal);
    lines.SetOutputNames("pass", false);
    const std::string plain = lines.GetOutputName(CDMSPDCLines::kSmoothThermal);
    // The current folder belongs to the whole process, so it is put back before any check runs;
    // both names have been fetched by then.
    std::filesystem::current_path(before);
    // The temporary folder may be reached through a symbolic link, which the current path shows
    // resolved, so the expected folder is resolved too.
    const std::string here = std::filesystem::weakly_canonical(dir).string();
    EXPECT_EQ(named, here + "/Brellin/day_smooththermal.dat");
    EXPECT_EQ(plain, here + "/pass_smooththermal.dat");
}

TEST(DMSPDCLines, OutputsThatCannotBeOpenedAreReported)
{
    const std::string dir = testutil::MakeTempDir();
    CDMSPDCLines lines;
    lines.SetOutputNames(dir + "/pass", false);
    // A folder where the output file should be: it cannot be opened for writing.
    ASSERT_EQ(mkdir(lines.GetOutputName(CDMSPDCLines::kFineVisible).c_str(), 0755), 0);
    AddScan(lines, fixtures::MakeDmspScan(1, 0));
    EXPECT_FALSE(lines.Process(true));
    EXPECT_NE(lines.GetError().find("pass_finevisible.dat"), std::string::npos) << lines.GetError();
    // The other output was still written.
    EXPECT_EQ(testutil::ReadFileBytes(dir + "/pass_smooththermal.dat").size(), 3072u);

    // Without output names or a scan selector nothing is done.
    CDMSPDCLines unnamed;
    AddScan(unnamed, fixtures::MakeDmspScan(1, 0));
    EXPECT_FALSE(unnamed.Process(true));
}

TEST(DMSPDCLines, FineAndSmoothSamplesTakeTheirOwnPhase)
{
    // A scan whose only bright frame is frame 245: its fine and smooth samples land on a run of
    // output pixels each. The fine samples' phase offset (0.22332) differs from the smooth ones'
    // (0.22115) by 0.35 phase steps, which puts the fine run three output pixels below the smooth
    // run (above it with the two phase tables swapped).
    for (const int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        std::vector<uint8_t> scan;
        auto add = [&](const std::vector<uint8_t>& f) { scan.insert(scan.end(), f.begin(), f.end()); };
        add(fixtures::MakeDmspLinesyncFrame(mode, 0x40, 0x04, 0x00));
        add(fixtures::MakeDmspSubsyncFrame(mode));
        for (int j = 0; j < 490; ++j) {
            uint8_t fine[15], smooth[3];
            std::fill(std::begin(fine), std::end(fine), uint8_t(j == 245 ? 40 : 0));
            std::fill(std::begin(smooth), std::end(smooth), uint8_t(j == 245 ? 200 : 0));
            add(fixtures::MakeDmspImageFrame(mode, fine, smooth, uint8_t(1 + (j * 10) % 150)));
        }
        for (int j = 0; j < 80; ++j)
            add(fixtures::MakeDmspBlankFrame(mode));
        CDMSPDCLines lines;
        // Process refuses to work without output names, so they are set although no file is read
        // back here.
        lines.SetOutputNames(testutil::MakeTempDir() + "/pass", true);
        AddScan(lines, scan);
        ASSERT_TRUE(lines.Process(false)) << lines.GetError();
        ASSERT_EQ(lines.GetMode(), mode);
        // Returns the mean index of the pixels that differ from the first one. The first pixel
        // serves as the background because an inverted thermal line is not 0 where the frames are
        // dark. A lambda that returns a value cannot use ASSERT, so a count of 0 must still be
        // kept out of the division.
        auto centre = [](const uint8_t* line) {
            double sum = 0;
            int count = 0;
            for (int i = 0; i < 3072; ++i)
                if (line[i] != line[0]) {
                    sum += i;
                    ++count;
                }
            EXPECT_GT(count, 2);
            return count ? sum / count : 0.0;
        };
        const double shift = centre(lines.GetFineLine()) - centre(lines.GetSmoothLine());
        std::printf("mode %d: fine run %.2f output pixels from the smooth run\n", mode, shift);
        // The window is one pixel either side of the expected -3, so runs that coincide or lie in
        // the opposite order fail.
        EXPECT_LT(shift, -2.0);
        EXPECT_GT(shift, -4.0);
    }
}
