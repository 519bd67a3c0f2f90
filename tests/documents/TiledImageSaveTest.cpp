// Saving a tiled image over an existing file: killed at any moment or run out
// of room, the save leaves the old image or the new one, never a mix.
#include "documents/TiledImage.h"

#include "TiledTestUtil.h"
#include "common/TestUtil.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Two images of the same layout that differ in every tile.
class TiledImageSaveTest : public testing::Test {
protected:
    void SetUp() override
    {
        for (CTiledImage* image : {&oldImage, &newImage}) {
            ASSERT_TRUE(image->Create(600, 300, 32)) << image->GetErrorText();
            ASSERT_TRUE(tiledtest::FillPattern(*image));
        }
        for (int y = 0; y < 300; ++y)
            for (int x = 0; x < 600; ++x)
                ASSERT_TRUE(newImage.SetPixelRGB(x, y, ~tiledtest::Pattern32(x, y)));
        ASSERT_TRUE(oldImage.SaveTo(dir + "/old.ref"));
        ASSERT_TRUE(newImage.SaveTo(dir + "/new.ref"));
        oldBytes = testutil::ReadFileBytes(dir + "/old.ref");
        newBytes = testutil::ReadFileBytes(dir + "/new.ref");
        ASSERT_NE(oldBytes, newBytes);
        ASSERT_TRUE(oldImage.SaveTo(target));
    }

    // The saved image's file and the names in the folder other than the
    // references and the images' own temporary files.
    std::vector<std::string> SaveLeftovers() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            if (name != "old.ref" && name != "new.ref" && name.rfind("TIM", 0) != 0)
                names.push_back(name);
        }
        return names;
    }

    std::string dir = testutil::MakeTempDir("save");
    std::string target = dir + "/image.itd";
    CTiledImage oldImage{dir}, newImage{dir};
    std::vector<uint8_t> oldBytes, newBytes;
};

TEST_F(TiledImageSaveTest, KilledSaveLeavesTheOldOrTheNewImage)
{
    // Every fourth round lets its save run to the end, so that the file holds
    // each image in turn however slowly this machine runs; those rounds also
    // time a save in a child, fork and exit included, over which the kills of
    // the others are spread (the quickest one: the first save also warms the
    // caches). A kill that came after the save had ended halves the spread, so
    // that kills land inside saves on a machine that got quicker too.
    auto window = std::chrono::microseconds::max();
    std::mt19937 random(12345);
    int killedWhileSaving = 0, sawOld = 0, sawNew = 0;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        // Each round saves the image the file does not hold now.
        const bool holdsOld = testutil::ReadFileBytes(target) == oldBytes;
        CTiledImage& saving = holdsOld ? newImage : oldImage;
        const bool toTheEnd = round % 4 == 0;
        std::fflush(nullptr);
        const auto start = std::chrono::steady_clock::now();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            ::_exit(saving.SaveTo(target) ? 0 : 1);
        if (!toTheEnd) {
            std::this_thread::sleep_for(std::chrono::microseconds(random() % uint64_t(window.count() + 1)));
            ::kill(child, SIGKILL);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (toTheEnd) {
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the save failed: " << status;
            const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::steady_clock::now() - start);
            window = std::min(window, took * 3 / 2 + std::chrono::microseconds(200));
        } else if (WIFSIGNALED(status)) {
            ++killedWhileSaving;
        } else {
            EXPECT_EQ(WEXITSTATUS(status), 0);
            window /= 2;
        }

        const std::vector<uint8_t> bytes = testutil::ReadFileBytes(target);
        const bool isOld = bytes == oldBytes, isNew = bytes == newBytes;
        ASSERT_TRUE(isOld || isNew) << "the file holds neither image";
        if (toTheEnd) {
            EXPECT_EQ(isNew, holdsOld) << "the finished save did not replace the image";
        }
        sawOld += isOld;
        sawNew += isNew;
        // A killed save cannot remove its temporary file; the next round must not trip over it.
        for (const std::string& name : SaveLeftovers())
            if (name != "image.itd")
                fs::remove(dir + "/" + name);
    }
    RecordProperty("killed_while_saving", killedWhileSaving);
    EXPECT_GE(killedWhileSaving, 4);
    EXPECT_GT(sawOld, 0);
    EXPECT_GT(sawNew, 0);
    CTiledImage loaded(dir);
    EXPECT_TRUE(loaded.LoadFromFile(target)) << loaded.GetErrorText();
}

TEST_F(TiledImageSaveTest, SaveOutOfRoomKeepsTheOldImageAndFails)
{
    // The new file would be about 700 KB; the child may write 300 KB. With
    // nothing left in a cache the save is the copy alone.
    ASSERT_TRUE(newImage.FlushTileCache(true, false));
    newImage.DiscardCache();
    const int result = testutil::RunInChild(
        [this] {
            if (newImage.SaveTo(target))
                return 1;
            const std::string said = "Could not copy to \"" + target + "\" - File too large";
            return newImage.GetErrorText() == said ? 0 : 2;
        },
        300000);
    EXPECT_NE(result, 1) << "the save that ran out of room answered success";
    EXPECT_EQ(result, 0) << "the failed save did not say why";
    EXPECT_EQ(testutil::ReadFileBytes(target), oldBytes);
    EXPECT_EQ(SaveLeftovers(), std::vector<std::string>{"image.itd"});
    CTiledImage loaded(dir);
    ASSERT_TRUE(loaded.LoadFromFile(target)) << loaded.GetErrorText();
    EXPECT_EQ(loaded.GetPixelRGB(10, 20), tiledtest::Pattern32(10, 20));

    // Every whole-file operation goes the same way.
    CTileFile source;
    ASSERT_TRUE(source.Open(dir + "/new.ref", false));
    const std::pair<const char*, std::function<bool()>> operations[] = {
        {"copy", [&] { return source.CopyTo(target, nullptr); }},
        {"flip", [&] { return source.Flip(target, true, nullptr); }},
        {"rotate", [&] { return source.Rotate(target, 90, nullptr); }},
        {"resize", [&] { return source.Resize(target, 599, 299, nullptr); }},
        {"convert", [&] { return source.ConvertTo8Bit(target, nullptr); }},
    };
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        EXPECT_EQ(testutil::RunInChild([&, operation = operation] { return operation() ? 1 : 0; }, 100000), 0);
        EXPECT_EQ(testutil::ReadFileBytes(target), oldBytes);
        EXPECT_EQ(SaveLeftovers(), std::vector<std::string>{"image.itd"});
    }
}

// An edit still held in memory that cannot reach the image's temporary file
// (a full disk) fails the save, the copy and the whole-image changes, which
// would otherwise read the file's older pixels, answer success and, for the
// changes, drop the edit with the cache.
TEST(TiledImageWriteBack, AnEditThatCannotBeWrittenFailsTheSaveAndTheOperations)
{
    const std::string dir = testutil::MakeTempDir("writeback");
    const std::string target = dir + "/edited.itd";
    std::string copyError;
    const std::pair<const char*, std::function<bool(CTiledImage&)>> operations[] = {
        {"save", [&](CTiledImage& image) { return image.SaveTo(target); }},
        {"copy",
         [&](CTiledImage& image) {
             CTiledImage copy(dir);
             const bool copied = copy.CopyFrom(image);
             copyError = copy.GetErrorText();
             return copied;
         }},
        {"flip", [](CTiledImage& image) { return image.Flip(true); }},
        {"rotate", [](CTiledImage& image) { return image.Rotate(90); }},
        {"temporary copy", [](CTiledImage& image) { return image.WriteTemporaryCopy(); }},
    };
    struct Restore {
        ~Restore() { CTileFile::SetRewritesFail(false); }
    } restore;
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        CTiledImage image(dir);
        ASSERT_TRUE(image.Create(600, 300, 32)) << image.GetErrorText();
        ASSERT_TRUE(image.SetPixelRGB(599, 299, 0x123456));
        CTileFile::SetRewritesFail(true);
        EXPECT_FALSE(operation(image)) << "answered success without the edit";
        EXPECT_EQ(name == std::string("copy") ? copyError : image.GetErrorText(), CTiledImage::kUnwrittenChanges);
        EXPECT_FALSE(fs::exists(target));
        // Once the edit can be written the same operation goes through with it.
        CTileFile::SetRewritesFail(false);
        EXPECT_TRUE(operation(image)) << image.GetErrorText();
        if (name == std::string("save")) {
            CTiledImage saved(dir);
            ASSERT_TRUE(saved.LoadFromFile(target)) << saved.GetErrorText();
            EXPECT_EQ(saved.GetPixelRGB(599, 299), 0x123456u);
            fs::remove(target);
        } else if (name == std::string("flip")) {
            EXPECT_EQ(image.GetPixelRGB(0, 299), 0x123456u);
        }
    }
}

} // namespace
