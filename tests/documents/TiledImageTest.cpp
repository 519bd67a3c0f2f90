/*
 * Drives CTiledImage against real files in temporary folders and checks that a pixel keeps its
 * value whichever copy holds it: a cached tile, the temporary file, a saved file or a drawn
 * bitmap. The fixture tests change bytes on disk behind a loaded image, so that an old or a new
 * value tells whether a tile came from memory or was read again. The later tests write patterns
 * that depend on the position and compare what comes back with bitmaps built apart from the image
 * or with pictures decoded by Pillow. Edits made through a cache have to outlive flushing, saving
 * and the reuse of their slot.
 */
#include "documents/TiledImage.h"

#include "TiledTestUtil.h"
#include "common/TestUtil.h"
#include "documents/ImageTile.h"
#include "platform/base/ByteOrder.h"
#include "platform/base/EmfTypes.h"
#include "platform/base/FileSystem.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

// Apart from the names of the other test files compiled with this one as a unit.
namespace {
namespace tiled_image_test {

namespace {

// Changes the bottom-left pixel of a 32-bit tile on disk, behind every cache.
void PokeFirstPixel(const std::string& path, int64_t offset, uint32_t value)
{
    // Opening with both in and out keeps the existing bytes; out alone would truncate the file and
    // take the other tiles with it.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(offset);
    // Lowest byte first, the order B, G, R, A of a 32-bit pixel: 0x01020304 is stored as 04 03 02
    // 01.
    const char bytes[4] = {char(value), char(value >> 8), char(value >> 16), char(value >> 24)};
    f.write(bytes, 4);
}

// A blank 1024 x 1024 image makes four tiles of 512 x 512, numbered 0 to 3. They share one size,
// so without a scope they compete for the same slot.
class TiledImageCacheTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(image.Create(1024, 1024, 32)) << image.GetErrorText();
        // The tiles of a new image are made in memory, never read, so that a
        // poke would show nothing: the tests read from a loaded copy.
        const std::string copy = image.GetFolder() + "/copy.itd";
        ASSERT_TRUE(image.SaveTo(copy));
        ASSERT_TRUE(image.LoadFromFile(copy)) << image.GetErrorText();
        // The offsets are taken after the load because they must fit the temporary file that the
        // loaded image reads from, which is the file the tests poke.
        CImageData record;
        ASSERT_TRUE(image.GetTileFile().GetTileRecord(0, record));
        tile0 = record.offset;
        ASSERT_TRUE(image.GetTileFile().GetTileRecord(1, record));
        tile1 = record.offset;
    }
    // Reads the pixel that PokeFirstPixel changes. Rows are stored from the bottom up, so the
    // first bytes of a tile are the left pixel of its last row; for tile 0 that is (0, 511), as
    // the rectangle's bottom is exclusive.
    uint32_t Bottom(CImageTile* tile)
    {
        return tile->GetPixel32(tile->GetRect().left, tile->GetRect().bottom - 1);
    }

    CTiledImage image{testutil::MakeTempDir("ti")};
    int64_t tile0 = 0, tile1 = 0;
};

TEST_F(TiledImageCacheTest, WithoutScopeFourTilesAtMost)
{
    CImageTile* a = image.GetTile(0);
    ASSERT_NE(a, nullptr);
    // The poke comes after the first GetTile, so the memory copy and the disk now differ: opaque
    // black in memory, 0x01020304 on disk.
    PokeFirstPixel(image.GetTemporaryFilePath(), tile0, 0x01020304);
    EXPECT_EQ(image.GetTile(0), a);
    EXPECT_EQ(Bottom(a), 0xFF000000u) << "tile 0 was read twice";
    // Tiles 0 and 1 share one object and are read again each time.
    EXPECT_EQ(image.GetTile(1), a);
    // The pointer a is unchanged but now describes tile 1. A caller that keeps a tile pointer
    // outside a scope has to expect this after the next GetTile.
    EXPECT_EQ(a->GetIndex(), 1);
    EXPECT_EQ(image.GetTile(0), a);
    // Loading tile 1 pushed tile 0 out of the shared object, so this second load of tile 0 sees
    // the poked bytes.
    EXPECT_EQ(Bottom(a), 0x01020304u);
    // Tiles got without a scope stay in the pinned slots and do not enter the map.
    EXPECT_TRUE(image.GetDefaultCache()->tiles.empty());
}

TEST_F(TiledImageCacheTest, ScopeKeepsEveryTileGot)
{
    TTiledImageCache* cache = image.GetDefaultCache();
    ASSERT_TRUE(image.BeginCacheScope());
    CImageTile* a = image.GetTile(0);
    CImageTile* b = image.GetTile(1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Inside a scope the second tile gets an object of its own instead of taking over the first
    // one, so both pointers stay valid together.
    EXPECT_NE(a, b);
    // Both tiles are changed on disk while the scope holds them; a repeated read of either would
    // show 0x05060708 in place of black.
    PokeFirstPixel(image.GetTemporaryFilePath(), tile0, 0x05060708);
    PokeFirstPixel(image.GetTemporaryFilePath(), tile1, 0x05060708);
    EXPECT_EQ(image.GetTile(0), a);
    EXPECT_EQ(Bottom(a), 0xFF000000u) << "tile 0 was read again";
    EXPECT_EQ(image.GetTile(1), b);
    EXPECT_EQ(Bottom(b), 0xFF000000u);
    // Each tile was asked for twice, yet the used set counts it once.
    EXPECT_EQ(cache->used.size(), 2u);

    // A new scope has an empty used set, so ending it evicts both.
    ASSERT_TRUE(image.EndCacheScope(false, false));
    // This scope asks for no tile. The tiles kept from the scope before are therefore unused when
    // it ends, which is the condition for evicting them.
    ASSERT_TRUE(image.BeginCacheScope());
    ASSERT_TRUE(image.EndCacheScope(false, false));
    EXPECT_TRUE(cache->tiles.empty());
    EXPECT_FALSE(image.IsCacheScopeOpen());
}

TEST_F(TiledImageCacheTest, TilesLeftByAScopeAreNotReadTwice)
{
    ASSERT_TRUE(image.BeginCacheScope());
    CImageTile* a = image.GetTile(0);
    ASSERT_NE(image.GetTile(1), nullptr); // tile 0 moves from its slot to the map
    // Writes through the tile pointer, not through the image. The change must be noticed even
    // though tile 0 has already moved to the map.
    ASSERT_TRUE(a->SetPixel32(7, 7, 0xFF445566));
    ASSERT_TRUE(image.EndCacheScope(false, false)); // both were used, so both stay
    // The scope is closed, so tile 2 goes through a slot. That must not disturb tile 0, which is
    // still found in the map as the same object.
    ASSERT_NE(image.GetTile(2), nullptr);
    EXPECT_EQ(image.GetTile(0), a);
    EXPECT_EQ(image.GetPixelRGB(7, 7), 0xFF445566u);
    // The flush comes before the discard because the edit exists in memory alone until then. After
    // both, the last read can get its value from the disk only.
    ASSERT_TRUE(image.FlushTileCache(true, false));
    image.DiscardCache();
    EXPECT_EQ(image.GetPixelRGB(7, 7), 0xFF445566u);
}

TEST_F(TiledImageCacheTest, TilesInUseSurviveEviction)
{
    ASSERT_TRUE(image.BeginCacheScope());
    CImageTile* a = image.GetTile(0);
    // Getting tile 2 moves tile 0 from its slot to the map, where eviction looks for it.
    image.GetTile(2);
    ASSERT_TRUE(a->SetInUse(true));
    a->SetPixel32(5, 5, 0xFFABCDEF);
    // Untouching takes both tiles out of the used set, so the in-use mark is the one thing left
    // that can hold tile 0.
    image.UntouchTile(0);
    image.UntouchTile(2);
    ASSERT_TRUE(image.EvictUnused(true, true));
    EXPECT_EQ(image.GetDefaultCache()->tiles.count(0), 1u);
    // The mark is dropped before the flush; while it was set, tile 0 would have stayed in the map
    // and the emptiness check below would fail.
    a->SetInUse(false);
    ASSERT_TRUE(image.FlushTileCache(true, false));
    EXPECT_TRUE(image.GetDefaultCache()->tiles.empty());
    EXPECT_EQ(image.GetPixelRGB(5, 5), 0xFFABCDEFu);
}

TEST_F(TiledImageCacheTest, SaveToIncludesTilesChangedInACache)
{
    // The new pixel sits in a cached tile and not yet in the temporary file, so a save that merely
    // copied that file would miss it.
    ASSERT_TRUE(image.SetPixelRGB(10, 20, 0xFF112233));
    const std::string saved = image.GetFolder() + "/saved.ITD";
    ASSERT_TRUE(image.SaveTo(saved));
    CTiledImage loaded(image.GetFolder());
    ASSERT_TRUE(loaded.LoadFromFile(saved)) << loaded.GetErrorText();
    // The initial size travels in the saved file: the second image was never created with a size
    // of its own.
    EXPECT_EQ(loaded.GetInitialSize(), (TTileSize{1024, 1024}));
    EXPECT_EQ(loaded.GetPixelRGB(10, 20), 0xFF112233u);
}

TEST_F(TiledImageCacheTest, ThreadCaches)
{
    // A second thread is needed because a thread's cache must differ from the default one. Joining
    // at once keeps the fixture alive for as long as the thread uses it.
    std::thread([this] {
        // The lock is held around asking for and releasing a thread cache, but not around GetTile,
        // which is given the cache explicitly.
        ASSERT_TRUE(image.Lock());
        image.ReleaseThreadCache(); // never asked for one
        TTiledImageCache* cache = image.GetThreadCache();
        image.Unlock();
        ASSERT_NE(image.GetTile(3, true, cache), nullptr);
        EXPECT_NE(cache, image.GetDefaultCache());
        ASSERT_TRUE(image.Lock());
        // Asking again from the same thread gives the same cache, until the thread releases it.
        EXPECT_EQ(image.GetThreadCache(), cache);
        image.ReleaseThreadCache();
        image.Unlock();
    }).join();
}

// Without a cache scope a pinned slot serves every tile of its size class in
// turn; a pixel written into one tile must survive the slot moving on.
TEST(TiledImage, PixelsWrittenWithoutScopeAreNeverLost)
{
    struct Case {
        int width, height, bitsPerPixel;
    };
    // Both sizes leave partial tiles at the right and bottom. 2049 is 4 * 512 + 1, a last column
    // one pixel wide; 1100 x 600 leaves 76 columns and 88 rows. Full, narrow, short and corner
    // tiles thus all occur.
    for (const Case& c : {Case{2049, 3000, 8}, Case{1100, 600, 32}}) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " x " << c.bitsPerPixel);
        const std::string dir = testutil::MakeTempDir("ti");
        CTiledImage image(dir);
        ASSERT_TRUE(image.Create(c.width, c.height, c.bitsPerPixel)) << image.GetErrorText();
        bool allSet = true;
        // Going row by row makes the full-size slot change tiles several times per row, which is
        // the hard case: 1100 pixels pass through tiles 0, 1 and 2, then start again at tile 0.
        // The setter stands before allSet in the condition, so a failure does not stop the
        // remaining pixels from being written.
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                allSet = (c.bitsPerPixel == 8 ? image.SetPixel8(x, y, tiledtest::Pattern8(x, y))
                                              : image.SetPixelRGB(x, y, tiledtest::Pattern32(x, y))) &&
                         allSet;
        ASSERT_TRUE(allSet);

        // The expected bitmap is computed from the pattern alone, so an error of the tiled image
        // cannot appear on both sides of the comparison.
        plat::Dib expected(c.width, c.height, c.bitsPerPixel);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                uint8_t* p = expected.GetLine(y) + size_t(x) * size_t(c.bitsPerPixel / 8);
                if (c.bitsPerPixel == 8)
                    *p = tiledtest::Pattern8(x, y);
                else
                    plat::StoreLE32(p, tiledtest::Pattern32(x, y));
            }
        const std::vector<uint8_t> want = tiledtest::Rows(expected);
        EXPECT_TRUE(tiledtest::Rows(tiledtest::ReadAll(image)) == want);

        // And the saved file, read by an image that never saw the caches.
        ASSERT_TRUE(image.SaveTo(dir + "/whole.itd"));
        CTiledImage loaded(dir);
        ASSERT_TRUE(loaded.LoadFromFile(dir + "/whole.itd")) << loaded.GetErrorText();
        EXPECT_TRUE(tiledtest::Rows(tiledtest::ReadAll(loaded)) == want);
    }
}

// Single pixels are read from where each tile's bits lie now, without taking
// the tile into a cache: blank tiles, tiles rewritten aside, tiles of a loaded
// file changed behind every cache, tiles a cache holds with unsaved changes,
// and the file made again smaller.
TEST(TiledImage, PixelReadsFollowTheTilesBits)
{
    for (const int bpp : {8, 24, 32}) {
        SCOPED_TRACE(bpp);
        const std::string dir = testutil::MakeTempDir("tp");
        CTiledImage image(dir);
        ASSERT_TRUE(image.Create(1300, 700, bpp)) << image.GetErrorText();
        // Cuts the 32-bit pattern to what the depth can store: at 24 bits the alpha byte goes, at
        // 8 bits one byte is left.
        const uint32_t mask = bpp == 8 ? 0xFFu : bpp == 24 ? 0xFFFFFFu : 0xFFFFFFFFu;
        auto get = [&](int x, int y) {
            return bpp == 8    ? image.GetPixel8(x, y)
                   : bpp == 24 ? image.GetPixel24(x, y)
                               : image.GetPixelRGB(x, y);
        };
        auto set = [&](int x, int y, uint32_t v) {
            return bpp == 8    ? image.SetPixel8(x, y, uint8_t(v))
                   : bpp == 24 ? image.SetPixel24(x, y, v)
                               : image.SetPixelRGB(x, y, v);
        };
        auto pattern = [&](int x, int y) {
            return (bpp == 8 ? tiledtest::Pattern8(x, y) : tiledtest::Pattern32(x, y)) & mask;
        };
        // The whole tile, read by a cache of its own.
        auto fromTile = [&](int x, int y) {
            // A local cache leaves the image's default cache as it was, which the check of the
            // pinned slots further down depends on.
            TTiledImageCache cache;
            CImageTile* tile = image.GetTile(image.GetTileIndexAt(x, y), true, &cache);
            // 0xDEAD turns a missing tile into a failed comparison instead of a null access.
            const uint32_t v = !tile       ? 0xDEADu
                               : bpp == 8  ? tile->GetPixel8(x, y)
                               : bpp == 24 ? tile->GetPixel24(x, y)
                                           : tile->GetPixel32(x, y);
            // The value is copied out first and the cache is emptied before it goes out of scope,
            // so no tile outlives its cache.
            image.DiscardCache(&cache);
            return v;
        };
        // The points lie on both sides of the seams at 512 and 1024 and on the last row and
        // column. 1300 x 700 gives columns of 512, 512 and 276 pixels and rows of 512 and 188.
        std::vector<std::pair<int, int>> points;
        for (int y : {0, 1, 255, 511, 512, 699})
            for (int x : {0, 3, 511, 512, 1023, 1024, 1299})
                points.emplace_back(x, y);
        // Notes which tile each slot holds, with -2 for an empty slot, so that two snapshots can
        // be compared.
        auto pinnedSlots = [&] {
            std::vector<int> indices;
            for (const CImageTile* tile : image.GetDefaultCache()->pinned)
                indices.push_back(tile ? tile->GetIndex() : -2);
            return indices;
        };

        for (auto [x, y] : points)
            ASSERT_EQ(get(x, y), fromTile(x, y)) << "blank " << x << "," << y;
        for (int y = 0; y < 700; ++y)
            for (int x = 0; x < 1300; ++x)
                ASSERT_TRUE(set(x, y, pattern(x, y)));
        // The last tile of each size class is still held, unsaved; the others went aside.
        const std::vector<int> held = pinnedSlots();
        for (auto [x, y] : points)
            EXPECT_EQ(get(x, y), pattern(x, y)) << x << "," << y;
        EXPECT_EQ(pinnedSlots(), held) << "a pixel read took its tile into the cache";

        const std::string copy = dir + "/copy.itd";
        ASSERT_TRUE(image.SaveTo(copy));
        ASSERT_TRUE(image.LoadFromFile(copy)) << image.GetErrorText();
        for (auto [x, y] : points)
            EXPECT_EQ(get(x, y), pattern(x, y)) << "loaded " << x << "," << y;
        CImageData record;
        ASSERT_TRUE(image.GetTileFile().GetTileRecord(1, record));
        // Tile 1 covers x from 512 to 1023 and y from 0 to 511, so its first stored pixel is (512,
        // 511). The four poked bytes are one pixel at 32 bits, but at 8 bits they are four, of
        // which the first is 0x04; the mask picks this pixel's share.
        PokeFirstPixel(image.GetTemporaryFilePath(), record.offset, 0x01020304);
        EXPECT_EQ(get(512, 511), 0x01020304u & mask) << "the changed file was not read";
        EXPECT_EQ(fromTile(512, 511), 0x01020304u & mask);

        // Creating anew on the same object replaces a larger image, so nothing remembered about
        // the old tiles may serve the new ones.
        ASSERT_TRUE(image.Create(600, 90, bpp)) << image.GetErrorText();
        ASSERT_TRUE(set(599, 89, 0x00ABCDEF & mask));
        ASSERT_TRUE(set(0, 0, 0x00123456 & mask)); // moves the first out of the slot
        EXPECT_EQ(get(599, 89), 0x00ABCDEFu & mask);
        EXPECT_EQ(get(300, 50), fromTile(300, 50));
        // The last column is 599. A coordinate past the edge reads as 0 rather than as a pixel of
        // some tile.
        EXPECT_EQ(get(600, 50), 0u) << "outside the image";
    }
}

TEST(TiledImage, FilesAndErrors)
{
    const std::string dir = testutil::MakeTempDir("ti");
    // An empty folder name selects the system's temporary folder; SetFolder then redirects the
    // files before any is made.
    CTiledImage image{std::string()};
    EXPECT_EQ(image.GetFolder(), plat::GetTempFolder());
    image.SetFolder(dir);
    // The extension decides the way of loading, so each of the three names fails at a different
    // step: no extension, a tiled file that cannot be opened, and a picture that cannot be
    // converted.
    EXPECT_FALSE(image.LoadFromFile(dir + "/noextension"));
    EXPECT_EQ(image.GetErrorText(), "Could not extract file extension");
    EXPECT_FALSE(image.LoadFromFile(dir + "/missing.itd"));
    EXPECT_EQ(image.GetErrorText(), "Could not open original file");
    EXPECT_FALSE(image.LoadFromFile(dir + "/missing.png"));
    EXPECT_EQ(image.GetErrorText(), "Could not convert bitmap file");

    CTiledImage bad("/nonexistent/folder");
    EXPECT_FALSE(bad.Create(10, 10, 32));
    EXPECT_EQ(bad.GetErrorText(),
              "Could not create temporary file in \"/nonexistent/folder\" - No such file or directory");

    // The same object is usable after three failed loads.
    ASSERT_TRUE(image.Create(100, 80, 32));
    const std::string temp = image.GetTemporaryFilePath();
    // A result of 0 from rfind with start 0 means that the name begins with TIM; the rest of the
    // name varies.
    EXPECT_EQ(std::filesystem::path(temp).filename().string().rfind("TIM", 0), 0u);
    // A failed save says why; the document's save shows it.
    EXPECT_FALSE(image.SaveTo(dir + "/missing/saved.itd"));
    EXPECT_EQ(image.GetErrorText(),
              "Could not copy to \"" + dir + "/missing/saved.itd\" - No such file or directory");
    uint8_t entry[4];
    // A 32-bit image has no colour table, so there is no entry to give.
    EXPECT_FALSE(image.GetPaletteEntry(0, entry));
    plat::Dib target(10, 10, 32);
    // Left equals right, so the source is empty. Having nothing to draw counts as success.
    EXPECT_TRUE(image.DrawToBitmap({5, 5, 5, 9}, target, {0, 0, 10, 10}));
    // The path was stored beforehand, because the check needs it after Clear has removed the file.
    image.Clear();
    EXPECT_FALSE(plat::FileExists(temp));
}

TEST(TiledImage, CopyAndTemporaryCopy)
{
    const std::string dir = testutil::MakeTempDir("ti");
    CTiledImage source(dir);
    ASSERT_TRUE(source.Create(700, 600, 32));
    ASSERT_TRUE(tiledtest::FillPattern(source));
    CTiledImage copy(dir);
    ASSERT_TRUE(copy.CopyFrom(source));
    EXPECT_EQ(tiledtest::Rows(tiledtest::ReadAll(copy)), tiledtest::Rows(tiledtest::ReadAll(source)));

    ASSERT_TRUE(copy.WriteTemporaryCopy());
    // Kept as a string, since adopting the copy empties the pending path while the file itself
    // becomes the image's temporary file.
    const std::string pending = copy.GetPendingCopyPath();
    // This edit comes after the copy was written, so adopting the copy must undo it: the pixel
    // returns to 0xFF020101, the pattern at (1, 1).
    ASSERT_TRUE(copy.SetPixelRGB(1, 1, 0xFF000000));
    ASSERT_TRUE(copy.AdoptTemporaryCopy());
    EXPECT_TRUE(copy.GetPendingCopyPath().empty());
    EXPECT_EQ(copy.GetTemporaryFilePath(), pending);
    EXPECT_EQ(copy.GetPixelRGB(1, 1), tiledtest::Pattern32(1, 1));
}

// A device context that paints bitmaps into a picture and ignores the rest.
class PictureSink : public plat::EmfSink {
public:
    explicit PictureSink(int width, int height) : picture(width, height, 32) {}
    void StretchDib(const plat::Dib& dib, const plat::DrawRect& source, const plat::DrawRect& target,
                    uint32_t) override
    {
        // Counts the bitmaps received, by which the tests tell how many tiles a draw touched.
        ++calls;
        // COLORONCOLOR picks source pixels without blending them, so scaled results can be
        // compared exactly.
        picture.StretchFrom(dib, source, target, plat::COLORONCOLOR);
    }
    void SetPen(const plat::Pen&) override {}
    void SetBrush(const plat::Brush&) override {}
    void SetFont(const plat::Font&) override {}
    void SetTextColor(plat::COLORREF) override {}
    void SetBkColor(plat::COLORREF) override {}
    void SetBkMode(int) override {}
    void SetTextAlign(uint32_t) override {}
    void SetROP2(int) override {}
    void SetPolyFillMode(int) override {}
    void SetStretchBltMode(int) override {}
    void SetTransform(const plat::Transform&) override {}
    void MoveTo(int, int) override {}
    void LineTo(int, int) override {}
    void Polyline(const plat::DrawPoint*, int) override {}
    void PolylineTo(const plat::DrawPoint*, int) override {}
    void PolyBezier(const plat::DrawPoint*, int) override {}
    void PolyBezierTo(const plat::DrawPoint*, int) override {}
    void Polygon(const plat::DrawPoint*, int) override {}
    void PolyPolyline(const plat::DrawPoint*, const int*, int) override {}
    void PolyPolygon(const plat::DrawPoint*, const int*, int) override {}
    void Rectangle(int, int, int, int) override {}
    void Ellipse(int, int, int, int) override {}
    void SetPixel(int, int, plat::COLORREF) override {}
    void ExtTextOut(int, int, uint32_t, const plat::DrawRect*, const std::string&) override {}
    void BeginPath() override {}
    void EndPath() override {}
    void CloseFigure() override {}
    void AbortPath() override {}
    void StrokePath() override {}
    void FillPath() override {}
    void StrokeAndFillPath() override {}
    void IntersectClipRect(int, int, int, int) override {}
    void ExcludeClipRect(int, int, int, int) override {}
    void SelectClipRegion(const std::vector<plat::DrawRect>&, int) override {}
    void SelectClipPath(int) override {}
    void SaveDC() override {}
    void RestoreDC(int) override {}

    plat::Dib picture;
    int calls = 0;
};

TEST(TiledImage, DrawWalksTheTilesOfARectangle)
{
    CTiledImage image(testutil::MakeTempDir("ti"));
    ASSERT_TRUE(image.Create(1100, 700, 32));
    ASSERT_TRUE(tiledtest::FillPattern(image));
    PictureSink sink(700, 500);
    // 700 x 500 pixels from (300, 100) meet four tiles.
    ASSERT_TRUE(image.Draw({300, 100, 1000, 600}, &sink, {0, 0, 700, 500}));
    EXPECT_EQ(sink.calls, 4);
    // The tile seams at 512 fall at 512 - 300 = 212 and 512 - 100 = 412 in the target, so the
    // second and third points lie on either side of both; (699, 499) is the last pixel.
    for (auto [x, y] : {std::pair{0, 0}, {211, 411}, {212, 412}, {699, 499}, {650, 20}})
        EXPECT_EQ(sink.picture.GetPixel32(x, y), tiledtest::Pattern32(300 + x, 100 + y)) << x << "," << y;
    // Half size: the pixel nearest the centre of each 2 x 2 block.
    PictureSink half(350, 250);
    ASSERT_TRUE(image.Draw({300, 100, 1000, 600}, &half, {0, 0, 350, 250}));
    // Target pixel 300 has its centre at 300.5, which doubles to 601, and 300 + 601 = 901;
    // downwards 200.5 * 2 = 401 gives 501.
    EXPECT_EQ(half.picture.GetPixel32(300, 200), tiledtest::Pattern32(901, 501));
    // Into a bitmap, at an offset: the four parts meet edge to edge and nothing lands outside the target.
    plat::Dib bitmap(720, 530, 32);
    bitmap.Fill(plat::RGB(7, 7, 7));
    // Read back instead of written as a constant, so that the test does not depend on the alpha
    // that Fill leaves.
    const uint32_t untouched = bitmap.GetPixel32(0, 0);
    ASSERT_TRUE(image.DrawToBitmap({300, 100, 1000, 600}, bitmap, {10, 20, 710, 520}));
    for (auto [x, y] : {std::pair{0, 0}, {211, 411}, {212, 412}, {699, 499}, {650, 20}})
        EXPECT_EQ(bitmap.GetPixel32(10 + x, 20 + y), tiledtest::Pattern32(300 + x, 100 + y)) << x << "," << y;
    // One pixel beyond the target on the left, above, on the right and below: the target spans x
    // 10 to 709 and y 20 to 519.
    for (auto [x, y] : {std::pair{9, 20}, {10, 19}, {710, 519}, {709, 520}})
        EXPECT_EQ(bitmap.GetPixel32(x, y), untouched) << x << "," << y;
    plat::Dib halfBitmap(350, 250, 32);
    ASSERT_TRUE(image.DrawToBitmap({300, 100, 1000, 600}, halfBitmap, {0, 0, 350, 250}));
    EXPECT_EQ(halfBitmap.GetPixel32(300, 200), tiledtest::Pattern32(901, 501));
    EXPECT_TRUE(image.DrawToBitmap({5, 5, 5, 50}, bitmap, {0, 0, 10, 10}));
    EXPECT_EQ(bitmap.GetPixel32(0, 0), untouched);

    PictureSink none(10, 10);
    EXPECT_TRUE(image.Draw({5, 5, 5, 50}, &none, {0, 0, 10, 10}));
    // A null sink is accepted as well and reported as success.
    EXPECT_TRUE(image.Draw({0, 0, 10, 10}, nullptr, {0, 0, 10, 10}));
    EXPECT_EQ(none.calls, 0);
}

// Pillow writes the pictures and its own decoding of them, row by row.
const char* kPillowPictures = R"PY(
import sys
import numpy as np
from PIL import Image
d = sys.argv[1]
rng = np.random.default_rng(7)
rgb = rng.integers(0, 256, (530, 600, 3), dtype=np.uint8)
Image.fromarray(rgb, 'RGB').save(d + '/rgb.png')
p = Image.fromarray(rng.integers(0, 40, (300, 520), dtype=np.uint8), 'P')
p.putpalette([(i * 37) % 256 for i in range(768)])
p.save(d + '/pal.png')
a = np.asarray(Image.open(d + '/rgb.png').convert('RGB'))
open(d + '/rgb.raw', 'wb').write(a[:, :, ::-1].tobytes())
q = Image.open(d + '/pal.png')
open(d + '/pal.raw', 'wb').write(np.asarray(q).tobytes())
pal = (q.getpalette() + [0] * 768)[:768]
open(d + '/pal.pal', 'wb').write(bytes(pal))
)PY";

TEST(TiledImage, PngImportEqualsPillow)
{
    REQUIRE_PYTHON_MODULES("numpy", "PIL");
    const std::string dir = testutil::MakeTempDir("png");
    std::string out;
    ASSERT_EQ(testutil::RunPython(kPillowPictures, {dir}, &out), 0) << out;

    CTiledImage rgb(dir);
    ASSERT_TRUE(rgb.LoadFromFile(dir + "/rgb.png")) << rgb.GetErrorText();
    EXPECT_EQ(rgb.GetBitsPerPixel(), 32);
    EXPECT_EQ(rgb.GetInitialSize(), (TTileSize{0, 0}));
    const std::vector<uint8_t> bgra = tiledtest::Rows(tiledtest::ReadAll(rgb));
    const std::vector<uint8_t> want = testutil::ReadFileBytes(dir + "/rgb.raw");
    // Equal pixel counts are asserted first, because the loop below indexes both arrays by the
    // size of one.
    ASSERT_EQ(bgra.size() / 4, want.size() / 3);
    // Mismatches are counted and reported once; a check per pixel could print 318000 failures.
    // Both sides are in the order B, G, R, as the script reverses the channels.
    size_t mismatches = 0;
    for (size_t i = 0; i < want.size() / 3; ++i)
        mismatches += bgra[4 * i] != want[3 * i] || bgra[4 * i + 1] != want[3 * i + 1] ||
                      bgra[4 * i + 2] != want[3 * i + 2];
    EXPECT_EQ(mismatches, 0u);

    CTiledImage pal(dir);
    ASSERT_TRUE(pal.LoadFromFile(dir + "/pal.png")) << pal.GetErrorText();
    ASSERT_EQ(pal.GetBitsPerPixel(), 8);
    EXPECT_EQ(tiledtest::Rows(tiledtest::ReadAll(pal)), testutil::ReadFileBytes(dir + "/pal.raw"));
    const std::vector<uint8_t> palette = testutil::ReadFileBytes(dir + "/pal.pal");
    ASSERT_EQ(pal.GetColourCount(), 256);
    // The script draws indices from 0 to 39, so these are the entries that the picture uses.
    // Pillow lists R, G, B and the image B, G, R: entry 1 has red 111 in entry[2] and blue 185 in
    // entry[0].
    for (int i = 0; i < 40; ++i) {
        uint8_t entry[4];
        ASSERT_TRUE(pal.GetPaletteEntry(i, entry));
        EXPECT_EQ(entry[2], palette[size_t(3 * i)]) << i;
        EXPECT_EQ(entry[1], palette[size_t(3 * i + 1)]) << i;
        EXPECT_EQ(entry[0], palette[size_t(3 * i + 2)]) << i;
    }

    CTiledImage shrunk(dir);
    ASSERT_TRUE(shrunk.LoadFromFile(dir + "/rgb.png", 300, 300));
    // The picture is fitted into the box with its proportions kept: 600 x 530 is limited by its
    // width, the factor is 0.5, and the height becomes 265.
    EXPECT_EQ(shrunk.GetSize(), (TTileSize{300, 265}));
}

} // namespace

}  // namespace tiled_image_test
}  // namespace
