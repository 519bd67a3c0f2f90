#include "common/TestUtil.h"
#include "documents/AnimationFrameFile.h"
#include "fixtures/MovieGenerator.h"
#include "platform/base/Format.h"
#include "platform/base/PictureProgress.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using fixtures::Movie;
using fixtures::NoLinesSample;
using fixtures::OneChunkMovie;
using fixtures::OnePixelSample;
using fixtures::SolidSample;

// The bytes this process has written so far.
uint64_t ImportBytesWritten()
{
    std::ifstream in("/proc/self/io");
    const std::string io((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = io.find("wchar:");
    return at == std::string::npos ? 0 : std::stoull(io.substr(at + 6));
}

// What a copy of the import may take: its header and the two empty indexes a new frame file is
// made with, a frame for each sample that changes the picture and one more, and an index of a
// record for each sample.
uint64_t CopyBar(uint64_t changing, uint64_t samples, uint64_t frameBytes)
{
    return 20 + 2 * 24 + (changing + 1) * frameBytes + 24 + samples * 52;
}

uint64_t ImportDiskBytes(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? uint64_t(st.st_blocks) * 512 : 0;
}

// The blocks the file's records name, each once.
size_t Blocks(const CAnimationFrameFile& file)
{
    std::set<int64_t> offsets;
    for (int i = 0; i < file.GetFrameCount(); ++i) {
        CAnimationData d;
        EXPECT_TRUE(file.GetFrameRecord(i, d));
        offsets.insert(d.offset);
    }
    return offsets.size();
}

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
        ASSERT_TRUE(second.Open(raw, false)) << second.GetError();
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
        // Saved, the compressed copy opens as a file from outside does: its records that name
        // the block before them claim it once.
        CAnimationFrameFile reopened;
        ASSERT_TRUE(reopened.Open(afd, false)) << reopened.GetError();
        EXPECT_EQ(reopened.GetFrameCount(), int(c.colours.size()));
    }
}

// A movie of a picture that LZ4 packs at about 200 to 1, shown for ten samples (nine repeat it):
// the compressed copy, saved as it is, opens as a file from outside does, with ten frames of that
// picture, and its Save As is planned within its budget; the copy stays within its plan.
TEST(AnimationMovieImport, TheCompressedCopyOfRepeatedSamplesOpensAsASavedFile)
{
    const std::string dir = testutil::MakeTempDir("movsaved");
    const std::string mov = dir + "/m.mov", afd = dir + "/m.afd";
    std::vector<std::vector<uint8_t>> samples(10, std::vector<uint8_t>{7});
    samples[0] = SolidSample(100, 100, 10, 200, 30, true);
    testutil::WriteFileBytes(mov, OneChunkMovie(100, 100, samples));
    CAnimationFrameFile file;
    ASSERT_TRUE(file.ImportQuickTimeMovie(mov, afd, "", true, 0)) << file.GetError();
    EXPECT_LE(std::filesystem::file_size(afd), CopyBar(1, 10, 100 * 100 * 3));
    EXPECT_TRUE(file.SaveCopyAs(dir + "/copy.afd", true, 0)) << file.GetError();
    ASSERT_TRUE(file.Close(true));
    for (const std::string& path : {afd, dir + "/copy.afd"}) {
        SCOPED_TRACE(path);
        CAnimationFrameFile saved;
        ASSERT_TRUE(saved.Open(path, false)) << saved.GetError();
        ASSERT_EQ(saved.GetFrameCount(), 10);
        CAnimationFrame frame;
        ASSERT_TRUE(frame.CreateFromFormat(saved.GetFormat(), 0));
        for (int i = 0; i < 10; ++i) {
            ASSERT_TRUE(saved.ReadFrame(i, frame)) << i;
            EXPECT_EQ(PixelRGB(frame.GetBitmap(), 99, 99), 0x0AC81Eu) << i;
        }
    }
}

// The import reports its progress line by line, rising to the end.
TEST(AnimationMovieImport, ProgressIsReportedPerLine)
{
    const std::string dir = testutil::MakeTempDir("movprogress");
    const std::string mov = dir + "/m.mov";
    testutil::WriteFileBytes(
        mov, Movie(6, 4, {SolidSample(6, 4, 255, 0, 0, true), SolidSample(6, 4, 0, 255, 0, true)}, false));
    struct Recorder : plat::IProgressNotification {
        std::vector<double> seen;
        void OnProgress(double fraction) override { seen.push_back(fraction); }
    } recorder;
    CAnimationFrameFile file;
    ASSERT_TRUE(file.ImportQuickTimeMovie(mov, dir + "/m.afd", "", true, 0, &recorder)) << file.GetError();
    // Two frames of four lines, each written after its plan's pass: three reports inside each
    // frame, one after each frame is added, and the end.
    ASSERT_EQ(recorder.seen.size(), 9u);
    EXPECT_GT(recorder.seen[0], 0.0);
    EXPECT_LT(recorder.seen[2], recorder.seen[3]);
    EXPECT_TRUE(std::is_sorted(recorder.seen.begin(), recorder.seen.end()));
    EXPECT_EQ(recorder.seen.back(), 1.0);
}

// A movie of one chunk holding 4 000 one-byte samples of a 1024 x 1024 picture (4 216 bytes):
// each sample repeats the picture before it, so each copy holds 4 000 records of one black frame
// (the playback copy one block, the compressed copy its LZ4 block as often as the frame's room
// in its plan takes), and the import writes a few megabytes, not a frame for each sample.
TEST(AnimationMovieImport, OneByteSamplesOfALargePictureAddRecordsNotFrames)
{
    const std::string dir = testutil::MakeTempDir("movrepeat");
    const std::string mov = dir + "/m.mov", afd = dir + "/m.afd", raw = dir + "/m-raw.afd";
    testutil::WriteFileBytes(mov, OneChunkMovie(1024, 1024, std::vector<std::vector<uint8_t>>(4000, {7})));
    ASSERT_LT(std::filesystem::file_size(mov), 4400u);
    constexpr uint64_t kFrame = 1024 * 1024 * 3;
    const testutil::FileSizeLimit limit(64u << 20);
    const uint64_t before = ImportBytesWritten();
    CAnimationFrameFile file;
    ASSERT_TRUE(file.ImportQuickTimeMovie(mov, afd, raw, true, 0)) << file.GetError();
    EXPECT_LT(ImportBytesWritten() - before, uint64_t(16) << 20);
    CAnimationFrameFile second;
    ASSERT_TRUE(second.Open(raw, true)) << second.GetError();
    for (CAnimationFrameFile* copy : {&file, &second}) {
        SCOPED_TRACE(copy->GetPathName());
        ASSERT_EQ(copy->GetFrameCount(), 4000);
        if (copy == &second) {
            EXPECT_EQ(Blocks(*copy), 1u);
        }
        EXPECT_LE(std::filesystem::file_size(copy->GetPathName()), CopyBar(0, 4000, kFrame));
        EXPECT_LE(ImportDiskBytes(copy->GetPathName()), CopyBar(0, 4000, kFrame) + 4096);
        CAnimationFrame frame;
        ASSERT_TRUE(frame.CreateFromFormat(copy->GetFormat(), 0xFFFFFF));
        for (const int i : {0, 1, 3999}) {
            ASSERT_TRUE(copy->ReadFrame(i, frame));
            EXPECT_EQ(PixelRGB(frame.GetBitmap(), 1023, 1023), 0u) << i;
            EXPECT_EQ(PixelRGB(frame.GetBitmap(), 0, 0), 0u) << i;
        }
    }
    // The compressed copy is a saved file like any other: it opens again, and so does its Save As.
    file.Close(true);
    second.Close(false);
    CAnimationFrameFile again;
    ASSERT_TRUE(again.Open(afd, false)) << again.GetError();
    ASSERT_TRUE(again.SaveCopyAs(dir + "/s.afd", true, 0)) << again.GetError();
    CAnimationFrameFile saved;
    ASSERT_TRUE(saved.Open(dir + "/s.afd", false)) << saved.GetError();
    EXPECT_EQ(saved.GetFrameCount(), 4000);
}

// Seeded movies of a small picture whose samples paint it whole, change one pixel, repeat it
// (samples of fewer than 8 bytes) or name no lines, one chunk a sample or all in one chunk: each
// frame of both copies is the picture the test paints itself, and each copy takes at most a
// frame for each sample that changes the picture, one frame more and the index.
TEST(AnimationMovieImport, GeneratedMoviesOfRepeatedAndOnePixelSamplesImportWithinTheirPlan)
{
    const std::string dir = testutil::MakeTempDir("movgen");
    std::mt19937 gen{130};
    for (int round = 0; round < 40; ++round) {
        const int w = 1 + int(gen() % 40), h = 1 + int(gen() % 20);
        const bool oneChunk = gen() % 2 == 0;
        const size_t count = 1 + gen() % 60;
        SCOPED_TRACE(std::to_string(round) + ": " + std::to_string(w) + " x " + std::to_string(h) + ", " +
                     std::to_string(count) + (oneChunk ? " samples in one chunk" : " chunks"));
        std::vector<uint32_t> picture(size_t(w * h), 0);
        std::vector<std::vector<uint32_t>> expected;
        std::vector<std::vector<uint8_t>> samples;
        uint64_t changing = 0;
        for (size_t i = 0; i < count; ++i) {
            const uint8_t r = uint8_t(gen()), g = uint8_t(gen()), b = uint8_t(gen());
            switch (gen() % 4) {
            case 0:
                samples.push_back(SolidSample(w, h, r, g, b, gen() % 2 == 0));
                std::fill(picture.begin(), picture.end(), (uint32_t(r) << 16) | (uint32_t(g) << 8) | b);
                ++changing;
                break;
            case 1: {
                const int x = int(gen() % uint32_t(w)), y = int(gen() % uint32_t(h));
                samples.push_back(OnePixelSample(x, y, r, g, b));
                picture[size_t(y * w + x)] = (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
                ++changing;
                break;
            }
            case 2:
                // Under 8 bytes; in a chunk of its own, its chunk-size field says so.
                samples.push_back(oneChunk && gen() % 2 ? std::vector<uint8_t>{9}
                                                        : std::vector<uint8_t>{0, 0, 0, 4});
                break;
            default:
                samples.push_back(NoLinesSample());
                break;
            }
            expected.push_back(picture);
        }
        const std::string mov = dir + "/m.mov", afd = dir + "/m.afd", raw = dir + "/m-raw.afd";
        testutil::WriteFileBytes(mov, oneChunk ? OneChunkMovie(w, h, samples) : Movie(w, h, samples, false));
        const uint64_t frameBytes = uint64_t((3 * w + 3) / 4 * 4) * uint64_t(h);
        CAnimationFrameFile file;
        ASSERT_TRUE(file.ImportQuickTimeMovie(mov, afd, raw, true, 0)) << file.GetError();
        CAnimationFrameFile second;
        ASSERT_TRUE(second.Open(raw, true)) << second.GetError();
        for (CAnimationFrameFile* copy : {&file, &second}) {
            SCOPED_TRACE(copy == &file ? "compressed" : "raw");
            ASSERT_EQ(copy->GetFrameCount(), int(count));
            if (copy == &second) {
                EXPECT_LE(Blocks(*copy), changing + 1);
            }
            EXPECT_LE(std::filesystem::file_size(copy->GetPathName()), CopyBar(changing, count, frameBytes));
            CAnimationFrame frame;
            ASSERT_TRUE(frame.CreateFromFormat(copy->GetFormat(), 0));
            for (size_t i = 0; i < count; ++i) {
                ASSERT_TRUE(copy->ReadFrame(int(i), frame)) << i;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        ASSERT_EQ(PixelRGB(frame.GetBitmap(), x, y), expected[i][size_t(y * w + x)])
                            << "frame " << i << " at " << x << ", " << y;
            }
        }
        file.Close(false);
        second.Close(false);
    }
}

// Seeded movies that vary together what the import decides: pictures LZ4 shrinks (one colour) and
// pictures it cannot (noise), from one pixel to a few thousand; samples that change the picture
// and every kind that changes nothing (under 8 bytes, 8 to 10 bytes, a line of a skip and the
// end, no lines, pixels painted with the colours they have, a whole picture repeated, one sample
// named by several chunk offsets); repeats at the start, in runs and alternating; a chunk a
// sample, one chunk, or chunks shared. Which samples change the picture comes from the test's own
// pictures. Each copy of the import holds each frame as painted, takes at most a frame for each
// sample that changes the picture, one frame more and the index, opens again as a saved file, and
// so do its copies saved packed and raw.
TEST(AnimationMovieImport, GeneratedMoviesSavedAndOpenedAgainHoldTheirPicturesWithinTheirBar)
{
    const std::string dir = testutil::MakeTempDir("movsaved");
    std::mt19937 gen{135};
    using Picture = std::vector<uint32_t>;
    for (int round = 0; round < 60; ++round) {
        const bool tiny = gen() % 4 == 0;
        const int w = tiny ? 1 + int(gen() % 3) : 1 + int(gen() % 120);
        const int h = tiny ? 1 + int(gen() % 3) : 1 + int(gen() % 24);
        const bool noise = gen() % 2 == 0;
        const int layout = int(gen() % 3);  // a chunk each, one chunk, shared chunks
        const int pattern = int(gen() % 3); // random, runs, alternating
        const size_t count = 1 + gen() % 50;
        const size_t leadingRepeats = gen() % 3 == 0 ? 1 + gen() % 4 : 0;
        SCOPED_TRACE(plat::Format("round %d: %d x %d, %s, layout %d, pattern %d, %zu samples", round, w, h,
                                  noise ? "noise" : "flat", layout, pattern, count));
        const auto newPicture = [&] {
            Picture p(size_t(w) * size_t(h));
            const uint32_t flat = gen() & 0xFFFFFF;
            for (uint32_t& c : p)
                c = noise ? gen() & 0xFFFFFF : flat;
            return p;
        };
        // Each distinct sample with what it does to the picture.
        struct Distinct {
            std::vector<uint8_t> bytes;
            std::function<void(Picture&)> apply;
        };
        std::vector<Distinct> distinct;
        std::vector<size_t> order;
        Picture picture(size_t(w) * size_t(h), 0);
        std::vector<Picture> expected;
        uint64_t changing = 0;
        int lastKind = -1;
        for (size_t i = 0; i < count; ++i) {
            int kind;
            if (i < leadingRepeats)
                kind = 2 + int(gen() % 6);
            else if (pattern == 1 && lastKind >= 0 && gen() % 3 != 0)
                kind = lastKind;
            else if (pattern == 2)
                kind = i % 2 == 0 ? int(gen() % 2) : 2 + int(gen() % 6);
            else
                kind = int(gen() % 8);
            lastKind = kind;
            // Shared chunks: a sample met before is named again by its chunk offset.
            if (layout == 2 && !order.empty() && gen() % 3 == 0) {
                const size_t again = order[gen() % order.size()];
                order.push_back(again);
                const Picture before = picture;
                distinct[again].apply(picture);
                changing += picture != before ? 1 : 0;
                expected.push_back(picture);
                continue;
            }
            Distinct d;
            const int x = int(gen() % uint32_t(std::min(w, 254))), y = int(gen() % uint32_t(h));
            switch (kind) {
            case 0: {
                const Picture p = newPicture();
                d.bytes = fixtures::PictureSample(w, h, p, gen() % 2 == 0);
                d.apply = [p](Picture& to) { to = p; };
                break;
            }
            case 1: {
                const uint32_t c = gen() & 0xFFFFFF;
                d.bytes = OnePixelSample(x, y, uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c));
                d.apply = [=](Picture& to) { to[size_t(y) * size_t(w) + size_t(x)] = c; };
                break;
            }
            case 2: {
                // The colour the pixel has.
                const uint32_t c = picture[size_t(y) * size_t(w) + size_t(x)];
                d.bytes = OnePixelSample(x, y, uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c));
                d.apply = [=](Picture& to) { to[size_t(y) * size_t(w) + size_t(x)] = c; };
                break;
            }
            case 3: {
                const Picture p = picture;
                d.bytes = fixtures::PictureSample(w, h, p, gen() % 2 == 0);
                d.apply = [p](Picture& to) { to = p; };
                break;
            }
            case 4:
                d.bytes = fixtures::ShortSample(8 + gen() % 3);
                break;
            case 5:
                d.bytes = fixtures::SkipOnlySample(y, uint8_t(1 + gen() % 200));
                break;
            case 6:
                d.bytes = NoLinesSample();
                break;
            default:
                // Under 8 bytes: its size is the table's in one chunk, its field's in a chunk of its own.
                d.bytes = layout == 1 ? std::vector<uint8_t>{uint8_t(gen())}
                                      : std::vector<uint8_t>{0, 0, 0, uint8_t(gen() % 8)};
                break;
            }
            if (!d.apply)
                d.apply = [](Picture&) {};
            order.push_back(distinct.size());
            distinct.push_back(std::move(d));
            const Picture before = picture;
            distinct.back().apply(picture);
            changing += picture != before ? 1 : 0;
            expected.push_back(picture);
        }
        std::vector<std::vector<uint8_t>> samples;
        for (const Distinct& d : distinct)
            samples.push_back(d.bytes);
        std::vector<std::vector<uint8_t>> inOrder;
        for (size_t k : order)
            inOrder.push_back(samples[k]);
        const std::string mov = dir + "/m.mov", afd = dir + "/m.afd", raw = dir + "/m-raw.afd";
        testutil::WriteFileBytes(mov, layout == 0   ? Movie(w, h, inOrder, false)
                                      : layout == 1 ? OneChunkMovie(w, h, inOrder)
                                                    : fixtures::SharedChunkMovie(w, h, samples, order));
        const uint64_t frameBytes = uint64_t((3 * w + 3) / 4 * 4) * uint64_t(h);
        const auto holdsItsPictures = [&](CAnimationFrameFile& copy) {
            ASSERT_EQ(copy.GetFrameCount(), int(count));
            CAnimationFrame frame;
            ASSERT_TRUE(frame.CreateFromFormat(copy.GetFormat(), 0));
            for (size_t i = 0; i < count; ++i) {
                ASSERT_TRUE(copy.ReadFrame(int(i), frame)) << i;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        ASSERT_EQ(PixelRGB(frame.GetBitmap(), x, y),
                                  expected[i][size_t(y) * size_t(w) + size_t(x)])
                            << "frame " << i << " at " << x << ", " << y;
            }
        };
        {
            CAnimationFrameFile file;
            ASSERT_TRUE(file.ImportQuickTimeMovie(mov, afd, raw, true, 0)) << file.GetError();
            ASSERT_TRUE(file.Close(true));
        }
        for (const std::string& made : {afd, raw}) {
            SCOPED_TRACE(made);
            EXPECT_LE(std::filesystem::file_size(made), CopyBar(changing, count, frameBytes));
            CAnimationFrameFile copy;
            ASSERT_TRUE(copy.Open(made, false)) << copy.GetError();
            ASSERT_NO_FATAL_FAILURE(holdsItsPictures(copy));
            for (const bool packed : {true, false}) {
                const std::string saved = dir + (packed ? "/packed.afd" : "/raw.afd");
                ASSERT_TRUE(copy.SaveCopyAs(saved, packed, 0)) << copy.GetError();
                EXPECT_LE(std::filesystem::file_size(saved), CopyBar(changing, count, frameBytes) + 4096);
                CAnimationFrameFile again;
                ASSERT_TRUE(again.Open(saved, false)) << again.GetError();
                ASSERT_NO_FATAL_FAILURE(holdsItsPictures(again));
            }
        }
    }
}

// A line's column ends at the picture's right edge: the last line of a 32767 x 200 picture
// skipping 254 pixels 16 909 321 times passes 2^32 columns (the sample stays within the largest the
// codec makes for the picture) and then names one pixel. A column counted on in 32 bits came back
// to column 238 and painted it there.
TEST(AnimationMovieImport, ALinesColumnEndsAtThePicturesEdge)
{
    const std::string dir = testutil::MakeTempDir("movcolumn");
    constexpr int kWidth = 32767, kHeight = 200;
    constexpr uint32_t kSkips = 16909321;
    ASSERT_EQ(uint64_t(kSkips) * 254 - (uint64_t(1) << 32), 238u);
    std::vector<uint8_t> sample = {0, 0, 0, 0, 0x00, 0x08, 0, kHeight - 1, 0, 0, 0, 1, 0, 0, 1};
    const size_t skips = sample.size();
    sample.resize(skips + 2 * size_t(kSkips));
    for (size_t k = skips; k < sample.size(); k += 2)
        sample[k + 1] = 255;
    sample.insert(sample.end(), {1, 200, 100, 50, 0xFF});
    const uint32_t size = uint32_t(sample.size());
    sample[0] = uint8_t(size >> 24);
    sample[1] = uint8_t(size >> 16);
    sample[2] = uint8_t(size >> 8);
    sample[3] = uint8_t(size);
    const std::string mov = dir + "/wide.mov";
    testutil::WriteFileBytes(mov, Movie(kWidth, kHeight, {sample}, false));
    sample = {};
    CAnimationFrameFile file;
    ASSERT_TRUE(file.ImportQuickTimeMovie(mov, "", dir + "/wide.afd", false, 0)) << file.GetError();
    ASSERT_EQ(file.GetFrameCount(), 1);
    CAnimationFrame frame;
    ASSERT_TRUE(frame.CreateFromFormat(file.GetFormat(), 0xFFFFFF));
    ASSERT_TRUE(file.ReadFrame(0, frame));
    EXPECT_EQ(PixelRGB(frame.GetBitmap(), 238, kHeight - 1), 0u);
    const plat::Dib& dib = frame.GetBitmap();
    EXPECT_TRUE(
        std::all_of(dib.GetBits(), dib.GetBits() + dib.GetBitsSize(), [](uint8_t b) { return b == 0; }));
}

// ffmpeg writes a still as one key sample and 7-byte samples that repeat it. A still of noise,
// which LZ4 cannot shrink, of 10 and of 400 frames: both copies of the import, closed as a save
// closes them, open again as saved files with every frame ffmpeg's decoding, and so does a copy
// of each saved packed.
TEST(AnimationMovieImport, AStillOfNoiseOpensAgainAsFfmpegDecodesIt)
{
    REQUIRE_COMMANDS("ffmpeg");
    const std::string dir = testutil::MakeTempDir("ffstill");
    constexpr int kWidth = 320, kHeight = 240;
    std::vector<uint8_t> ppm;
    const std::string head = "P6\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
    ppm.assign(head.begin(), head.end());
    std::mt19937 gen{1353};
    for (int i = 0; i < kWidth * kHeight * 3; ++i)
        ppm.push_back(uint8_t(gen()));
    testutil::WriteFileBytes(dir + "/noise.ppm", ppm);
    for (const int frames : {10, 400}) {
        SCOPED_TRACE(std::to_string(frames) + " frames");
        const std::string mov = dir + "/x.mov", rgb = dir + "/x.rgb";
        std::string out;
        ASSERT_EQ(testutil::RunCommand("ffmpeg -v error -y -loop 1 -i " + dir + "/noise.ppm -frames:v " +
                                           std::to_string(frames) + " -c:v qtrle -pix_fmt rgb24 " + mov +
                                           " 2>&1",
                                       &out),
                  0)
            << out;
        ASSERT_EQ(testutil::RunCommand(
                      "ffmpeg -v error -y -i " + mov + " -f rawvideo -pix_fmt rgb24 " + rgb + " 2>&1", &out),
                  0)
            << out;
        const std::vector<uint8_t> reference = testutil::ReadFileBytes(rgb);
        const size_t frameBytes = size_t(kWidth) * kHeight * 3;
        ASSERT_EQ(reference.size(), size_t(frames) * frameBytes);
        const std::string afd = dir + "/x.afd", raw = dir + "/x-raw.afd", saved = dir + "/saved.afd";
        {
            CAnimationFrameFile file;
            ASSERT_TRUE(file.ImportQuickTimeMovie(mov, afd, raw, true, 0)) << file.GetError();
            ASSERT_TRUE(file.Close(true));
        }
        for (const std::string& path : {afd, raw, saved}) {
            SCOPED_TRACE(path);
            CAnimationFrameFile file;
            ASSERT_TRUE(file.Open(path, false)) << file.GetError();
            ASSERT_EQ(file.GetFrameCount(), frames);
            EXPECT_LE(std::filesystem::file_size(path), CopyBar(1, uint64_t(frames), frameBytes) + 4096);
            CAnimationFrame frame;
            ASSERT_TRUE(frame.CreateFromFormat(file.GetFormat(), 0));
            for (int i = 0; i < frames; ++i) {
                ASSERT_TRUE(file.ReadFrame(i, frame));
                const uint8_t* want = reference.data() + size_t(i) * frameBytes;
                bool same = true;
                for (int y = 0; y < kHeight; ++y) {
                    const uint8_t* p = frame.GetBitmap().GetLine(y);
                    const uint8_t* q = want + size_t(y) * kWidth * 3;
                    for (int x = 0; x < 3 * kWidth; x += 3)
                        same = same && p[x] == q[x + 2] && p[x + 1] == q[x + 1] && p[x + 2] == q[x];
                }
                ASSERT_TRUE(same) << "frame " << i;
            }
            if (path == afd) {
                ASSERT_TRUE(file.SaveCopyAs(saved, true, 0)) << file.GetError();
            }
        }
    }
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
