#include "common/TestUtil.h"
#include "documents/AnimationFrameFile.h"
#include "fixtures/MovieGenerator.h"
#include "platform/base/PictureProgress.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <vector>

namespace {

using fixtures::Movie;
using fixtures::SolidSample;

uint32_t PixelRGB(const plat::Dib& dib, int x, int y)
{
    const uint8_t* p = dib.GetLine(y) + 3 * x;
    return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}

TEST(AnimationMovieImport, SyntheticMovies)
{
    const std::string dir = testutil::MakeTempDir("mov");
    const auto red = SolidSample(6, 4, 255, 0, 0, true);
    const auto blue = SolidSample(6, 4, 0, 0, 255, false);
    const std::vector<uint8_t> tiny = {0, 0, 0, 4}; // under 8 bytes: the picture stays
    struct Case {
        const char* name;
        std::vector<uint8_t> movie;
        int maxFrames;
        bool ok;
        std::vector<uint32_t> colours; // of each frame's first pixel
    } cases[] = {
        {"stco", Movie(6, 4, {red, tiny, blue}, false), 0, true, {0xFF0000, 0xFF0000, 0x0000FF}},
        {"co64", Movie(6, 4, {blue, red}, true), 0, true, {0x0000FF, 0xFF0000}},
        {"limit", Movie(6, 4, std::vector<std::vector<uint8_t>>(25, red), false), 10, true,
         std::vector<uint32_t>(10, 0xFF0000)},
        {"not rle", Movie(6, 4, {red}, false, "png "), 0, false, {}},
        {"cut short",
         [&] {
             auto m = Movie(6, 4, {red}, false);
             m.resize(m.size() - 10);
             return m;
         }(),
         0,
         false,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string mov = dir + "/m.mov", afd = dir + "/m.afd", raw = dir + "/m-raw.afd";
        testutil::WriteFileBytes(mov, c.movie);
        CAnimationFrameFile file;
        ASSERT_EQ(file.ImportQuickTimeMovie(mov, afd, raw, true, c.maxFrames), c.ok) << file.GetError();
        if (!c.ok) {
            EXPECT_FALSE(std::filesystem::exists(afd));
            EXPECT_FALSE(std::filesystem::exists(raw));
            EXPECT_FALSE(file.GetError().empty());
            continue;
        }
        EXPECT_TRUE(file.IsWritable());
        ASSERT_EQ(file.GetFrameCount(), int(c.colours.size()));
        EXPECT_TRUE(file.GetStripFlag());
        EXPECT_EQ(file.GetBitsPerPixel(), 24);
        CAnimationFrameFile second;
        ASSERT_TRUE(second.Open(raw, false));
        ASSERT_EQ(second.GetFrameCount(), int(c.colours.size()));
        CAnimationFrame frame;
        ASSERT_TRUE(frame.CreateFromFormat(file.GetFormat(), 0));
        for (size_t i = 0; i < c.colours.size(); ++i) {
            ASSERT_TRUE(file.ReadFrame(int(i), frame));
            EXPECT_EQ(PixelRGB(frame.GetBitmap(), 5, 3), c.colours[i]) << i;
            ASSERT_TRUE(second.ReadFrame(int(i), frame));
            EXPECT_EQ(PixelRGB(frame.GetBitmap(), 0, 0), c.colours[i]) << i;
        }
        file.Close(false);
    }
}

// The import reports its progress line by line, rising to the end.
TEST(AnimationMovieImport, ProgressIsReportedPerLine)
{
    const std::string dir = testutil::MakeTempDir("movprogress");
    const auto red = SolidSample(6, 4, 255, 0, 0, true);
    const std::string mov = dir + "/m.mov";
    testutil::WriteFileBytes(mov, Movie(6, 4, {red, red}, false));
    struct Recorder : plat::IProgressNotification {
        std::vector<double> seen;
        void OnProgress(double fraction) override { seen.push_back(fraction); }
    } recorder;
    CAnimationFrameFile file;
    ASSERT_TRUE(file.ImportQuickTimeMovie(mov, dir + "/m.afd", "", true, 0, &recorder)) << file.GetError();
    // Two frames of four lines: three reports inside each frame, one after each frame is added,
    // and the end.
    ASSERT_EQ(recorder.seen.size(), 9u);
    EXPECT_DOUBLE_EQ(recorder.seen[0], 0.25 / 4);
    EXPECT_TRUE(std::is_sorted(recorder.seen.begin(), recorder.seen.end()));
    EXPECT_EQ(recorder.seen.back(), 1.0);
}

TEST(AnimationMovieImport, FramesEqualFfmpegsDecoding)
{
    REQUIRE_COMMANDS("ffmpeg");
    const std::string dir = testutil::MakeTempDir("ffmpeg");
    const std::string mov = dir + "/test.mov", raw = dir + "/test.rgb";
    std::string out;
    // Moving pictures so the encoder writes partial (changed lines only) samples between key frames.
    ASSERT_EQ(testutil::RunCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=70x46:rate=10 "
                                   "-frames:v 14 -g 5 -c:v qtrle -pix_fmt rgb24 " +
                                       mov + " 2>&1",
                                   &out),
              0)
        << out;
    ASSERT_EQ(testutil::RunCommand(
                  "ffmpeg -v error -y -i " + mov + " -f rawvideo -pix_fmt rgb24 " + raw + " 2>&1", &out),
              0)
        << out;
    const std::vector<uint8_t> reference = testutil::ReadFileBytes(raw);
    const size_t frameBytes = 70 * 46 * 3;
    ASSERT_EQ(reference.size(), 14 * frameBytes);
    CAnimationFrameFile file;
    ASSERT_TRUE(file.ImportQuickTimeMovie(mov, "", dir + "/test.afd", false, 0)) << file.GetError();
    ASSERT_EQ(file.GetFrameCount(), 14);
    CAnimationFrame frame;
    ASSERT_TRUE(frame.CreateFromFormat(file.GetFormat(), 0));
    for (int i = 0; i < 14; ++i) {
        ASSERT_TRUE(file.ReadFrame(i, frame));
        std::vector<uint8_t> ours;
        for (int y = 0; y < 46; ++y)
            for (int x = 0; x < 70; ++x) {
                const uint8_t* p = frame.GetBitmap().GetLine(y) + 3 * x;
                ours.insert(ours.end(), {p[2], p[1], p[0]});
            }
        EXPECT_TRUE(std::equal(ours.begin(), ours.end(), reference.begin() + i * frameBytes))
            << "frame " << i;
    }
}

} // namespace
