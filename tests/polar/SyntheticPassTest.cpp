/*
 * Checks the HRPT reader against synthetic passes whose counts can be recomputed for a given line,
 * sample and channel. A generator turns a plan into a raw file and an info file, LoadPass opens
 * the info file, and the lines read back through a CHRPTFrame are compared with HrptSceneCount.
 * The plan is the shared truth, so the frame and the expected count must come from the same one.
 * Further tests use frames in memory, damaged or sparse raw files, and satpy's reading of a pass.
 */
#include "common/TestUtil.h"
#include "fixtures/HrptGenerator.h"
#include "platform/base/File.h"
#include "polar/AcquiredFileInfo.h"
#include "polar/HRPTFile.h"
#include "polar/HRPTFrame.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

fixtures::HrptPassPlan PassPlan(bool bigEndian)
{
    fixtures::HrptPassPlan plan;
    plan.lines = 2000;
    plan.missingLines = {10, 1000, 1001};
    plan.nightFromLine = 1500;
    plan.bigEndian = bigEndian;
    return plan;
}

// Ownership passes to the typed pointer through release(). A function that returns a value cannot
// use ASSERT macros, so a failed load comes back as null for the caller to assert on.
std::unique_ptr<CHRPTFile> LoadPass(const fixtures::HrptPass& pass)
{
    auto file = LoadInfoFile(pass.infoPath, 231);
    if (!file)
        return nullptr;
    return std::unique_ptr<CHRPTFile>(dynamic_cast<CHRPTFile*>(file.release()));
}

// Reads every line as a sub-sampler does and checks it against the scene.
void CheckEveryLine(CHRPTFile& file, const fixtures::HrptPassPlan& plan)
{
    plat::File raw;
    ASSERT_TRUE(raw.Open(file.GetName(false, true, true), plat::File::modeRead | plat::File::shareDenyWrite));
    auto unit = file.CreateDataUnit();
    auto* frame = dynamic_cast<CHRPTFrame*>(unit.get());
    ASSERT_NE(frame, nullptr);
    CHRPTTimeCode first = file.GetFirstFrameTime();
    std::vector<uint16_t> counts(2048);
    int read = 0, day = 0, night = 0;
    for (int line = 0; line < file.GetLines("", true); ++line) {
        const bool missing =
            std::find(plan.missingLines.begin(), plan.missingLines.end(), line) != plan.missingLines.end();
        ASSERT_EQ(file.ReadScanLine(raw, line, *frame), !missing) << line;
        if (missing)
            continue;
        ++read;
        ASSERT_TRUE(frame->HasSync()) << line;
        ASSERT_EQ(frame->GetLineNumber(&first), line == 0 ? -1 : line) << line;
        ASSERT_EQ(frame->GetSpacecraftAddress(), plan.spacecraftAddress);
        (frame->HoldsDayData() ? day : night)++;
        for (int c = 0; c < 5; ++c) {
            ASSERT_TRUE(frame->GetChannelSamples(counts.data(), 0, 2048, c, 1.0, false));
            for (int s = 0; s < 2048; ++s)
                ASSERT_EQ(counts[s], fixtures::HrptSceneCount(line, s, c, plan))
                    << line << " " << s << " " << c;
        }
    }
    EXPECT_EQ(read, 1997);
    EXPECT_EQ(day, 1500 - 3);
    EXPECT_EQ(night, 500);
}

} // namespace

TEST(SyntheticPass, IndexTimesAndFlagsAsGenerated)
{
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        const std::string dir = testutil::MakeTempDir();
        const auto plan = PassPlan(bigEndian);
        fixtures::HrptPass pass;
        ASSERT_TRUE(fixtures::WriteHrptPass(dir, plan, &pass));
        EXPECT_EQ(pass.rawPath, dir + "/20240315_093012.hrpt");
        EXPECT_EQ(pass.infoPath, dir + "/20240315_093012.info");

        auto file = LoadPass(pass);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->GetPath(), pass.rawPath);
        EXPECT_EQ(file->GetLines("", true), 2000);
        EXPECT_EQ(file->CountMissingLines(), 3);
        EXPECT_EQ(file->GetLineIndex(), pass.lineIndex);
        EXPECT_EQ(file->GetLineIndex()[10], -1);
        EXPECT_EQ(file->GetLineIndex()[11], 10);
        EXPECT_EQ(file->GetStartTime(), 1710495012);
        EXPECT_EQ(file->GetImageTime(true), 1710495012);
        EXPECT_EQ(file->GetStartTimeOfDay(), 34212000.0);
        // At six lines a second the last line starts 1999 / 6 s after the first. Adding 3 before
        // the integer division rounds to the nearest millisecond, 333167; the check in whole
        // seconds below drops the fraction and expects 333.
        EXPECT_EQ(file->GetEndTimeOfDay(), 34212000.0 + (1999 * 1000 + 3) / 6);
        EXPECT_EQ(file->GetLastFrameTime().ToTime(2024), 1710495012 + 333);
        EXPECT_TRUE(file->HasDayData());
        EXPECT_TRUE(file->HasNightData());
        EXPECT_EQ(file->IsBigEndian(true), bigEndian ? 1 : 0);
        EXPECT_EQ(file->GetSatelliteName(true), "NOAA 15");
        EXPECT_EQ(file->GetStatistics().GetChannel(1)->Count, 1997 * 2048);
        CheckEveryLine(*file, plan);
    }
}

TEST(SyntheticPass, LineNumbersAndGapsFromTheFrames)
{
    // What an importer learns from the frames alone: the line of each frame
    // counted from the first, and the lines missing before it.
    const auto plan = PassPlan(false);
    std::vector<uint8_t> firstBytes = fixtures::MakeHrptFrame(plan, 0);
    CHRPTFrame first(false, firstBytes.data(), firstBytes.size(), false, true);
    CHRPTTimeCode firstCode;
    ASSERT_TRUE(first.GetTimeCode(firstCode));
    std::vector<uint8_t> previousBytes = firstBytes;
    int missing = 0;
    for (int line = 1; line < plan.lines; ++line) {
        if (line == 10 || line == 1000 || line == 1001)
            continue;
        std::vector<uint8_t> bytes = fixtures::MakeHrptFrame(plan, line);
        CHRPTFrame frame(false, bytes.data(), bytes.size(), false, true);
        CHRPTFrame previous(false, previousBytes.data(), previousBytes.size(), false, true);
        ASSERT_EQ(frame.GetLineNumber(&firstCode), line);
        missing += frame.GetLinesMissingFrom(previous);
        EXPECT_EQ(frame.IsNotConsecutiveFrom(previous), line == 11 || line == 1002) << line;
        previousBytes = std::move(bytes);
    }
    EXPECT_EQ(missing, 3);
}

TEST(SyntheticPass, TruncatedLastFrameAndRandomBytes)
{
    const std::string dir = testutil::MakeTempDir();
    auto plan = PassPlan(false);
    plan.lines = 20;
    plan.missingLines.clear();
    fixtures::HrptPass pass;
    ASSERT_TRUE(fixtures::WriteHrptPass(dir, plan, &pass));
    ASSERT_EQ(::truncate(pass.rawPath.c_str(), 22180 * 20 - 100), 0);
    auto file = LoadPass(pass);
    ASSERT_NE(file, nullptr);
    plat::File raw;
    ASSERT_TRUE(raw.Open(pass.rawPath, plat::File::modeRead));
    auto unit = file->CreateDataUnit();
    EXPECT_TRUE(file->ReadScanLine(raw, 18, *unit));
    EXPECT_FALSE(file->ReadScanLine(raw, 19, *unit)) << "a short last frame gives no line";
    EXPECT_FALSE(file->ReadScanLine(raw, 20, *unit));
    EXPECT_FALSE(file->ReadScanLine(raw, -1, *unit));

    // A raw file of random bytes reads as frames without sync, never as a crash.
    std::vector<uint8_t> noise(22180 * 3);
    // The fixed seed makes the same noise on each run, so the checks for missing sync do not
    // depend on chance. The unsigned product wraps modulo 2^32, and the top byte is used because
    // the low bits of such a generator repeat after short periods.
    uint32_t x = 99;
    for (auto& b : noise) {
        x = x * 1664525 + 1013904223;
        b = static_cast<uint8_t>(x >> 24);
    }
    testutil::WriteFileBytes(pass.rawPath, noise);
    plat::File bad;
    ASSERT_TRUE(bad.Open(pass.rawPath, plat::File::modeRead));
    CHRPTTimeCode first = file->GetFirstFrameTime();
    for (int line = 0; line < 3; ++line) {
        ASSERT_TRUE(file->ReadScanLine(bad, line, *unit));
        auto* frame = dynamic_cast<CHRPTFrame*>(unit.get());
        EXPECT_FALSE(frame->HasSync());
        frame->GetLineNumber(&first);
        uint8_t bytes[64];
        EXPECT_TRUE(frame->GetChannelBytes(bytes, 2047, 64, 4, 1.0, true, 0, 4));
    }
}

TEST(SyntheticPass, FramesBeyondFourGiB)
{
    // A sparse raw file: one real frame lies past the 4 GiB mark.
    const std::string dir = testutil::MakeTempDir();
    const auto plan = PassPlan(false);
    CHRPTFile file;
    const std::string rawPath = dir + "/20240315_093012.hrpt";
    const int32_t farFrame = 200000; // 200000 * 22180 bytes is about 4.4 GB
    {
        const int fd = ::open(rawPath.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        const std::vector<uint8_t> bytes = fixtures::MakeHrptFrame(plan, 7);
        // The cast comes first so that the product, 4436000000, is computed in off_t; a 32-bit int
        // would overflow. Writing so far past the end leaves a hole that reads as zeros.
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), off_t(farFrame) * 22180), ssize_t(bytes.size()));
        ::close(fd);
    }
    ASSERT_TRUE(file.Open(rawPath, false));
    file.SetByteOrder(0);
    file.GetLineMap() = {{0, farFrame}};
    file.BuildLineIndex(true);
    plat::File raw;
    ASSERT_TRUE(raw.Open(rawPath, plat::File::modeRead));
    auto unit = file.CreateDataUnit();
    ASSERT_TRUE(file.ReadScanLine(raw, 0, *unit));
    auto* frame = dynamic_cast<CHRPTFrame*>(unit.get());
    EXPECT_TRUE(frame->HasSync());
    EXPECT_EQ(frame->GetSample(100, 3, 0, 1), fixtures::HrptSceneCount(7, 100, 3, plan));
}

TEST(SyntheticPass, SatpyCountsMatchEveryChannelAndLine)
{
    REQUIRE_PYTHON_MODULES("satpy", "numpy");
    // satpy's HRPT reader (avhrr_l1b_hrpt) reads the frames' 16-bit words
    // big-endian only, so the station's own little-endian files are not read by
    // it at all; the byte-swapped copy, which some stations record and the
    // archive's byte-order code accepts, is the same pass in the order it reads.
    const std::string dir = testutil::MakeTempDir();
    const auto plan = PassPlan(true);
    fixtures::HrptPass pass;
    ASSERT_TRUE(fixtures::WriteHrptPass(dir, plan, &pass));
    const std::string script = testutil::ReadFileText(testutil::SourceDir() + "/tests/polar/satpy_counts.py");
    std::string out;
    ASSERT_EQ(testutil::RunPython(script, {pass.rawPath, dir + "/counts.bin"}, &out), 0) << out;
    const std::vector<uint8_t> cube = testutil::ReadFileBytes(dir + "/counts.bin");
    ASSERT_EQ(cube.size(), size_t(1997) * 2048 * 5 * 2);

    auto file = LoadPass(pass);
    ASSERT_NE(file, nullptr);
    plat::File raw;
    ASSERT_TRUE(raw.Open(pass.rawPath, plat::File::modeRead));
    auto unit = file->CreateDataUnit();
    auto* frame = dynamic_cast<CHRPTFrame*>(unit.get());
    std::vector<uint16_t> counts(2048);
    size_t row = 0;
    for (int line = 0; line < file->GetLines("", true); ++line) {
        if (!file->ReadScanLine(raw, line, *frame))
            continue;
        for (int c = 0; c < 5; ++c) {
            ASSERT_TRUE(frame->GetChannelSamples(counts.data(), 0, 2048, c, 1.0, false));
            for (int s = 0; s < 2048; ++s) {
                // The cube runs by row, then sample, then channel, in 16-bit values with the low
                // byte first. Row 1, sample 2, channel 3 starts at ((2048 + 2) * 5 + 3) * 2 =
                // 20506.
                const size_t at = ((row * 2048 + s) * 5 + c) * 2;
                const uint16_t theirs = static_cast<uint16_t>(cube[at] | cube[at + 1] << 8);
                ASSERT_EQ(counts[s], theirs) << "line " << line << " sample " << s << " channel " << c;
            }
        }
        ++row;
    }
    EXPECT_EQ(row, 1997u);
}
