#include "documents/TiledImageProcessor.h"

#include "TiledTestUtil.h"
#include "common/TestUtil.h"
#include "core/TimedLock.h"
#include "documents/ImageTile.h"
#include "documents/TileFile.h"
#include "documents/TiledImage.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace {

struct Context {
    std::mutex mutex;
    std::map<int, std::vector<int>> tilesOf; // first index -> tiles done
    std::vector<std::string> failureOf;      // by first index; empty: no failure
    bool skipFinish = false;
};

std::atomic<int> g_started{0};

// Inverts blue, green and red of every pixel, following the workers' contract.
unsigned InvertProc(void* arg)
{
    ++g_started;
    auto* processor = static_cast<CTiledImageProcessor*>(arg);
    auto* context = static_cast<Context*>(processor->GetContext());
    std::string error;
    int index = processor->GetFirstTileIndex();
    const int first = index;
    if (index < 0)
        processor->Stop();
    processor->SetProgressText("Inverting");
    if (first >= 0 && first < int(context->failureOf.size()) && !context->failureOf[size_t(first)].empty()) {
        error = context->failureOf[size_t(first)];
        processor->Stop();
        index = -1;
    }
    bool cancel = false;
    while (index >= 0) {
        CImageTile* tile = nullptr;
        plat::Dib* bitmap = nullptr;
        int width = 0, height = 0;
        if (!processor->GetTiles(index, &tile, &bitmap, nullptr, nullptr, nullptr, &width, &height, &error)) {
            processor->Stop();
            break;
        }
        for (int y = 0; y < height && !cancel; ++y) {
            uint8_t* line = bitmap->GetLine(y);
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c)
                    line[4 * x + c] = uint8_t(255 - line[4 * x + c]);
            processor->ReportTileProgress(y, height, false, &cancel);
        }
        if (cancel)
            break;
        if (!processor->PutTiles(index, tile, true, nullptr, false, &error)) {
            processor->Stop();
            break;
        }
        {
            std::lock_guard<std::mutex> lock(context->mutex);
            context->tilesOf[first].push_back(index);
        }
        processor->OnTileDone(&cancel);
        if (cancel || !processor->ShouldContinue())
            break;
        index = processor->GetNextTileIndex(index);
    }
    if (!error.empty())
        processor->SetWorkerError(error);
    if (!context->skipFinish)
        processor->OnWorkerFinished();
    return 0;
}

class FakeDialog : public ITiledImageProgressTarget {
public:
    void SetPosition(double fraction) override
    {
        // Slow reports keep the workers busy past the run's first wait.
        if (reportDelayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(reportDelayMs));
        last = fraction;
        if (++positions >= cancelAfter)
            cancelled = true;
    }
    bool IsCancelled() override { return cancelled; }
    bool SetStatusText(const std::string& text) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        status = text;
        return true;
    }
    void PumpMessages(int) override { ++pumps; }

    std::atomic<bool> cancelled{false};
    std::atomic<int> positions{0};
    std::atomic<int> pumps{0};
    int cancelAfter = 1 << 30;
    int reportDelayMs = 0;
    double last = -1;
    std::mutex mutex;
    std::string status;
};

TEST(TiledImageProcessor, ThreadCounts)
{
    struct Case {
        int requested, processors, tiles, threads;
    };
    const Case cases[] = {
        {0, 4, 8, 2},   {0, 16, 40, 8}, {0, 1, 8, 1},  {8, 16, 3, 3},
        {1, 16, 40, 1}, {2, 1, 40, 1},  {0, 3, 40, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CTiledImageProcessor::ComputeThreadCount(c.requested, c.processors, c.tiles), c.threads)
            << c.requested << " " << c.processors << " " << c.tiles;
}

class ProcessorTest : public testing::Test {
protected:
    void Make(int width, int height)
    {
        ASSERT_TRUE(image.Create(width, height, 32)) << image.GetErrorText();
        ASSERT_TRUE(tiledtest::FillPattern(image));
    }
    bool AllInverted()
    {
        const plat::Dib dib = tiledtest::ReadAll(image);
        for (int y = 0; y < dib.GetHeight(); ++y)
            for (int x = 0; x < dib.GetWidth(); ++x)
                if (dib.GetPixel32(x, y) != (tiledtest::Pattern32(x, y) ^ 0x00FFFFFFu))
                    return false;
        return true;
    }
    CTiledImage image{testutil::MakeTempDir("pr")};
    Context context;
    CTiledImageProcessor processor{&InvertProc};
};

TEST_F(ProcessorTest, EightWorkersInvertEveryTile)
{
    Make(2100, 1100); // 5 x 3 tiles
    FakeDialog dialog;
    CTiledImageProgressDlgProgressNotification progress(&dialog, 1);
    processor.SetProcessorCount(8);
    ASSERT_TRUE(processor.Run(&image, &image, &context, &progress, 8)) << processor.GetErrorText();
    EXPECT_FALSE(processor.IsCancelled());
    EXPECT_EQ(context.tilesOf.size(), 8u);
    EXPECT_EQ(context.tilesOf[2], (std::vector<int>{2, 10}));
    EXPECT_EQ(progress.GetBarPosition(), CTiledImageProgressDlgProgressNotification::kBarSteps);
    EXPECT_EQ(dialog.status, "Inverting");
    EXPECT_TRUE(AllInverted());
    EXPECT_FALSE(image.IsCacheScopeOpen());
    // Pixels read through the default cache before a run are read again after it.
    Make(2100, 1100);
    EXPECT_EQ(image.GetPixelRGB(0, 0), tiledtest::Pattern32(0, 0));
    ASSERT_TRUE(processor.Run(&image, nullptr, &context, nullptr, 0));
    EXPECT_EQ(image.GetPixelRGB(0, 0), tiledtest::Pattern32(0, 0) ^ 0x00FFFFFFu);
}

TEST_F(ProcessorTest, WorkersTakeEveryTthTile)
{
    Make(1000, 1600); // 2 x 4 tiles
    processor.SetProcessorCount(16);
    ASSERT_TRUE(processor.Run(&image, nullptr, &context, nullptr, 3));
    EXPECT_EQ(context.tilesOf[0], (std::vector<int>{0, 3, 6}));
    EXPECT_EQ(context.tilesOf[1], (std::vector<int>{1, 4, 7}));
    EXPECT_EQ(context.tilesOf[2], (std::vector<int>{2, 5}));
    EXPECT_EQ(processor.GetNextTileIndex(-1), -1);
}

TEST_F(ProcessorTest, FailuresAreJoined)
{
    Make(1600, 600); // 4 x 2 tiles
    processor.SetProcessorCount(8);
    context.failureOf = {"Same failure", "Same failure", "Other failure"};
    EXPECT_FALSE(processor.Run(&image, nullptr, &context, nullptr, 3));
    EXPECT_EQ(processor.GetErrorText(), "Same failure. Other failure");

    context.failureOf = {"", "", ""};
    EXPECT_TRUE(processor.Run(&image, nullptr, &context, nullptr, 3));
    EXPECT_EQ(processor.GetErrorText(), "");
}

TEST_F(ProcessorTest, NothingRunsWithoutContextOrImage)
{
    Make(600, 600);
    g_started = 0;
    EXPECT_FALSE(processor.Run(&image, nullptr, nullptr, nullptr, 2));
    EXPECT_FALSE(processor.Run(nullptr, nullptr, &context, nullptr, 2));
    EXPECT_EQ(g_started, 0);
    EXPECT_FALSE(image.IsCacheScopeOpen());
    CTiledImageProcessor none(nullptr);
    EXPECT_FALSE(none.Run(&image, nullptr, &context, nullptr, 2));
}

// In place too: there the tile in hand keeps what was done to it, but the
// workers leave it taken, and the run must free it for every later reader.
TEST_F(ProcessorTest, CancellingKeepsFinishedTilesOnly)
{
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "copied");
        Make(2100, 1100);
        context.tilesOf.clear();
        FakeDialog dialog;
        dialog.cancelAfter = 3;
        // The window is pumped while the run waits for its workers.
        dialog.reportDelayMs = 100;
        CTiledImageProgressDlgProgressNotification progress(&dialog, 1);
        processor.SetProcessorCount(2);
        processor.SetTilesInPlace(inPlace);
        // A cancelled run is not a failed one; the caller tells them apart by the cancelled flag.
        processor.Run(&image, nullptr, &context, &progress, 2);
        EXPECT_TRUE(processor.IsCancelled());
        EXPECT_GT(dialog.pumps, 0);
        // A tile left taken (in place or in use) makes the read wait for it: the reads say so.
        std::atomic<int> waits{0};
        CTimedLock::SetWaitHookForTests([&] { ++waits; });
        CTileFile::SetResidentWaitHookForTests([&](int) { ++waits; });
        EXPECT_FALSE(AllInverted());
        CTimedLock::SetWaitHookForTests({});
        CTileFile::SetResidentWaitHookForTests({});
        EXPECT_EQ(waits.load(), 0) << "a tile was left taken";
        // Tiles that were put before the cancel are written.
        std::set<int> done;
        for (auto& entry : context.tilesOf)
            for (int index : entry.second) {
                const plat::DibRect r = image.GetTileRect(index);
                EXPECT_EQ(image.GetPixelRGB(r.left, r.top),
                          tiledtest::Pattern32(r.left, r.top) ^ 0x00FFFFFFu);
                done.insert(index);
            }
        EXPECT_LT(int(done.size()), image.GetTileCount());
        // The tiles in hand at the cancel are taken again by the next run.
        processor.SetProcessorCount(4);
        context.tilesOf.clear();
        ASSERT_TRUE(processor.Run(&image, nullptr, &context, nullptr, 4)) << processor.GetErrorText();
        EXPECT_EQ(image.GetPixelRGB(0, 1099),
                  tiledtest::Pattern32(0, 1099) ^ (done.count(10) ? 0u : 0x00FFFFFFu));
    }
}

// Tiles changed in place are what everything else reads: pixels, the drawn
// image, saves, whole-image transformations, tiles the window wrote back,
// and the next run; with the view image also the data image, a tile is taken
// and put back once.
TEST_F(ProcessorTest, TilesChangedInPlaceAreTheImage)
{
    Make(2100, 1100);
    processor.SetTilesInPlace(true);
    processor.SetProcessorCount(8);
    ASSERT_TRUE(processor.Run(&image, &image, &context, nullptr, 8)) << processor.GetErrorText();
    EXPECT_TRUE(AllInverted());
    EXPECT_EQ(image.GetPixelRGB(2099, 0), tiledtest::Pattern32(2099, 0) ^ 0x00FFFFFFu);
    const std::string saved = testutil::MakeTempDir("pr") + "/inverted.itd";
    ASSERT_TRUE(image.SaveTo(saved));
    CTiledImage reloaded{testutil::MakeTempDir("pr")};
    ASSERT_TRUE(reloaded.LoadFromFile(saved));
    EXPECT_TRUE(tiledtest::SameImage(reloaded, image));
    ASSERT_TRUE(image.WriteTemporaryCopy());

    // The window writes a pixel through its cache; the next run starts from it.
    ASSERT_TRUE(image.SetPixelRGB(3, 4, 0xFF010203u));
    ASSERT_TRUE(processor.Run(&image, nullptr, &context, nullptr, 3)) << processor.GetErrorText();
    EXPECT_EQ(image.GetPixelRGB(3, 4), 0xFFFEFDFCu);
    EXPECT_EQ(image.GetPixelRGB(2099, 1099), tiledtest::Pattern32(2099, 1099));
    EXPECT_EQ(image.GetPixelRGB(600, 700), tiledtest::Pattern32(600, 700));

    // Flipping twice reads the tiles in place and gives them back as they were.
    ASSERT_TRUE(image.Flip(true));
    ASSERT_TRUE(image.Flip(true));
    EXPECT_EQ(image.GetPixelRGB(3, 4), 0xFFFEFDFCu);
    EXPECT_EQ(image.GetPixelRGB(1500, 20), tiledtest::Pattern32(1500, 20));
    ASSERT_TRUE(processor.Run(&image, nullptr, &context, nullptr, 2)) << processor.GetErrorText();
    EXPECT_EQ(image.GetPixelRGB(1500, 20), tiledtest::Pattern32(1500, 20) ^ 0x00FFFFFFu);

    // The copy taken after the first run is that run's image.
    ASSERT_TRUE(image.AdoptTemporaryCopy());
    EXPECT_TRUE(AllInverted());
}

// Past the memory the process may keep, tiles are copied in and written back.
TEST_F(ProcessorTest, InPlaceBeyondTheMemoryLimitCopiesTiles)
{
    Make(2100, 1100);
    CTileFile::SetResidentLimit(3 * 512 * 512 * 4);
    processor.SetTilesInPlace(true);
    processor.SetProcessorCount(4);
    const bool ran = processor.Run(&image, nullptr, &context, nullptr, 4);
    CTileFile::SetResidentLimit(-1);
    ASSERT_TRUE(ran) << processor.GetErrorText();
    EXPECT_TRUE(AllInverted());
}

TEST_F(ProcessorTest, AThrowingWorkerFailsTheRun)
{
    Make(600, 600);
    CTiledImageProcessor throwing([](void*) -> unsigned { throw std::runtime_error("Worker broke"); });
    EXPECT_FALSE(throwing.Run(&image, nullptr, &context, nullptr, 1));
    EXPECT_EQ(throwing.GetErrorText(), "Worker broke");
}

TEST_F(ProcessorTest, AWorkerThatNeverReportsDoesNotHangTheRun)
{
    Make(1100, 600);
    context.skipFinish = true;
    processor.SetProcessorCount(4);
    EXPECT_TRUE(processor.Run(&image, nullptr, &context, nullptr, 4));
    EXPECT_TRUE(AllInverted());
}

// The window reads pixels while it waits for the workers (a cursor over the
// image): each reads as it was or as the workers made it, whatever tile the
// workers are rewriting at the time.
TEST_F(ProcessorTest, PixelsReadDuringARunAreOldOrNew)
{
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "copied");
        Make(2100, 1100);
        processor.SetTilesInPlace(inPlace);
        struct ReadingDialog : FakeDialog {
            void PumpMessages(int) override
            {
                for (int y = 0; y < 1100; y += 97)
                    for (int x = 0; x < 2100; x += 89) {
                        const uint32_t v = image->GetPixelRGB(x, y), old = tiledtest::Pattern32(x, y);
                        bad += v != old && v != (old ^ 0x00FFFFFFu);
                    }
                ++pumps;
            }
            CTiledImage* image = nullptr;
            int bad = 0;
        } dialog;
        dialog.image = &image;
        dialog.reportDelayMs = 1; // keeps the run going through several pumps
        CTiledImageProgressDlgProgressNotification progress(&dialog, 1);
        processor.SetProcessorCount(2);
        ASSERT_TRUE(processor.Run(&image, nullptr, &context, &progress, 2)) << processor.GetErrorText();
        EXPECT_GT(dialog.pumps.load(), 0);
        EXPECT_EQ(dialog.bad, 0);
        EXPECT_TRUE(AllInverted());
        EXPECT_EQ(image.GetPixelRGB(2099, 1099), tiledtest::Pattern32(2099, 1099) ^ 0x00FFFFFFu);
    }
}

} // namespace
