/*
 * Tests a tiled image format from the layout arithmetic up to whole files on disk. On disk a
 * 20-byte header (version, data position, index position) comes before the tile blocks, which are
 * stored bottom-up, and an index with the layout, the colour table and one 32-byte record a tile.
 * The usual path is to create or open a file, allocate a tile of exactly the size wanted, read
 * into it, change it, rewrite it, close with the index and open the file again. Tests that change
 * process-wide settings, such as the kept-tile limit or the file size limit, undo them or run in a
 * child process.
 */
#include "documents/TileFile.h"

#include "TiledTestUtil.h"
#include "common/TestUtil.h"
#include "documents/ImageTile.h"
#include "documents/TileGrid.h"
#include "platform/base/Archive.h"
#include "platform/base/ByteOrder.h"
#include "platform/base/Picture.h"
#include "platform/base/PictureProgress.h"
#include "platform/base/Stream.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

// One layout and the values derived from it. The sizes right, bottom and corner are those of the
// cut-off edge tiles, and {0, 0} means that the layout has no such tile. lines adds up the heights
// of all tiles, so 1000 x 700 in 512s gives two columns of 700 lines, 1400.
struct LayoutCase {
    int width, height, tileSize;
    int tiles, rows, columns;
    TTileSize right, bottom, corner;
    int lines;
};

// Walks through the edge cases of cutting an image into tiles: an exact fit, both edges cut, an
// image smaller than one tile, a tile size of 0 and only the bottom edge cut. With 1024 x 700 the
// width divides evenly, so there is no right column size and the corner is as wide as a full tile,
// 512 x 188.
TEST(TileGrid, LayoutCases)
{
    const LayoutCase cases[] = {
        {512, 512, 512, 1, 1, 1, {0, 0}, {0, 0}, {0, 0}, 512},
        {1000, 700, 512, 4, 2, 2, {488, 512}, {512, 188}, {488, 188}, 1400},
        {300, 200, 512, 1, 1, 1, {0, 0}, {0, 0}, {0, 0}, 200},
        {1000, 700, 0, 0, 0, 0, {0, 0}, {0, 0}, {0, 0}, 0},
        {1024, 700, 512, 4, 2, 2, {0, 0}, {512, 188}, {512, 188}, 1400},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " / " << c.tileSize);
        CTileGrid grid;
        ASSERT_TRUE(grid.SetLayout(c.width, c.height, 32, c.tileSize, c.tileSize));
        EXPECT_EQ(grid.GetTileCount(), c.tiles);
        EXPECT_EQ(grid.GetRows(), c.rows);
        EXPECT_EQ(grid.GetColumns(), c.columns);
        // The last row and column are indexes, so the layout with tile size 0 and no rows expects
        // -1 here.
        EXPECT_EQ(grid.GetLastRow(), c.rows - 1);
        EXPECT_EQ(grid.GetLastColumn(), c.columns - 1);
        EXPECT_EQ(grid.GetRightColumnSize(), c.right);
        EXPECT_EQ(grid.GetBottomRowSize(), c.bottom);
        EXPECT_EQ(grid.GetCornerSize(), c.corner);
        EXPECT_EQ(grid.GetTileLineCount(), c.lines);
    }
    // A nominal tile larger than the image is cut down to the image, so asking for 512 x 512 gives
    // 300 x 200 tiles. This is why the 300 x 200 case above has one standard tile and no edge
    // sizes.
    CTileGrid small;
    small.SetLayout(300, 200, 8, 512, 512);
    EXPECT_EQ(small.GetTileWidth(), 300);
    EXPECT_EQ(small.GetTileHeight(), 200);
}

// Tile indexes run row by row, so in a 2 x 2 grid 1 is the right column, 2 the bottom row and 3
// the corner. The test then checks which colour tables are accepted and that the layout is frozen
// once a tile is recorded.
TEST(TileGrid, RecordsAndColourTable)
{
    CTileGrid grid;
    ASSERT_TRUE(grid.SetLayout(1000, 700, 8, 512, 512));
    EXPECT_EQ(grid.GetSizeClass(0), CTileGrid::standardTile);
    EXPECT_EQ(grid.GetSizeClass(1), CTileGrid::rightColumnTile);
    EXPECT_EQ(grid.GetSizeClass(2), CTileGrid::bottomRowTile);
    EXPECT_EQ(grid.GetSizeClass(3), CTileGrid::cornerTile);
    // One past the last tile has no size class, which is reported as -1 and not as a failure.
    EXPECT_EQ(grid.GetSizeClass(4), -1);

    // An 8-bit table must have all its 256 entries. A refused table leaves the grid as it was, so
    // the count stays 0.
    EXPECT_FALSE(grid.SetColourTable(std::vector<plat::COLORREF>(255, 0)));
    EXPECT_EQ(grid.GetColourCount(), 0);
    ASSERT_TRUE(grid.SetGreyColourTable());
    // Entries are four bytes in the order blue, green, red and a fourth byte that reads back as
    // 255 here. In the grey table the entry number is also its brightness, so entry 200 starts
    // with 200.
    uint8_t entry[4];
    ASSERT_TRUE(grid.GetColourEntry(0, entry));
    EXPECT_EQ(entry[3], 255);
    ASSERT_TRUE(grid.GetColourEntry(200, entry));
    EXPECT_EQ(entry[0], 200);
    EXPECT_FALSE(grid.GetColourEntry(256, entry));
    const uint8_t raw[4] = {10, 20, 30, 0}; // blue, green, red, reserved
    ASSERT_TRUE(grid.SetColourEntry(5, raw));
    // The raw bytes are in blue, green, red order while RGB takes red first, so 10, 20, 30 comes
    // back as RGB(30, 20, 10).
    EXPECT_EQ(grid.GetColourValue(5), plat::RGB(30, 20, 10));

    // Records describe rectangles of the current layout, so after the first one a new layout must
    // be refused and the old width kept.
    grid.AddRecord(CImageData{20, 100, {0, 0, 10, 10}});
    EXPECT_FALSE(grid.SetLayout(10, 10, 8, 512, 512));
    EXPECT_EQ(grid.GetWidth(), 1000);

    // A 32-bit image stores its colours in the pixels, so it takes no colour table.
    CTileGrid grey32;
    grey32.SetLayout(10, 10, 32, 512, 512);
    EXPECT_FALSE(grey32.SetGreyColourTable());
}

// Writes two records and loads them under a header whose data area runs from 20 to 4000. The
// record at 5000 starts beyond it and is dropped. The one at 20 stays although its 10000 bytes
// would end at 10020, so the test pins down a check of the start offset only. The layout itself is
// kept whole, with four tiles.
TEST(TileGrid, LoadingDropsRecordsOutsideTheDataArea)
{
    CTileGrid written;
    written.SetLayout(100, 100, 32, 50, 50);
    written.AddRecord(CImageData{20, 10000, {0, 0, 50, 50}});
    written.AddRecord(CImageData{5000, 10000, {50, 0, 100, 50}});
    plat::MemoryStream stream;
    {
        plat::Archive ar(stream, plat::Archive::store);
        written.Serialize(ar);
        ar.Close();
    }
    TTileFileHeader header{20, 4000};
    CTileGrid read;
    // The header has to be set before loading, since it supplies the bounds that the records are
    // held against.
    read.SetHeader(&header);
    stream.Seek(0, plat::Stream::begin);
    plat::Archive ar(stream, plat::Archive::load);
    read.Serialize(ar);
    ASSERT_EQ(read.GetRecordCount(), 1);
    CImageData record;
    ASSERT_TRUE(read.GetRecord(0, record));
    EXPECT_EQ(record.offset, 20);
    EXPECT_EQ(read.GetTileCount(), 4);
}

// Feeds handwritten indexes to the loader, because the writer under test would not produce the
// damaged ones. Each bad index has one wrong property, so a case that loads points at the one
// check that let it through.
TEST(TileGrid, LoadingRefusesImpossibleIndexes)
{
    // The fields of an index in their order on disk. The version, the record count and each
    // record's version and offset are added when the case is written out.
    struct Index {
        int32_t width, height, tileWidth, tileHeight, bpp, colours;
        std::vector<std::array<int32_t, 5>> records; // size, left, top, right, bottom
    };
    // A whole 50 x 50 tile of four bytes a pixel is 50 * 50 * 4 = 10000 bytes.
    const std::array<int32_t, 5> tile{10000, 0, 0, 50, 50};
    // The sizes sit on the edges of the checks. An 8-bit row of 50 pixels is padded to 52 bytes,
    // so 50 rows take 2600. 8192 x 8192 is exactly 2^26 pixels and passes, one more column does
    // not. In the line count case the tile count still fits an int, but multiplied by 65536 lines
    // a tile it does not. The overflowing rectangle is 2^32 - 1 wide, which would wrap to -1 in 32
    // bits.
    const struct {
        const char* what;
        Index index;
        bool loads;
    } cases[] = {
        {"valid", {100, 100, 50, 50, 32, 0, {tile, {10000, 50, 50, 100, 100}}}, true},
        {"valid 8-bit, rows padded to 52 bytes", {100, 100, 50, 50, 8, 256, {{2600, 0, 0, 50, 50}}}, true},
        {"negative width", {-100, 100, 50, 50, 32, 0, {}}, false},
        {"negative tile height", {100, 100, 50, -50, 32, 0, {}}, false},
        {"depth 7", {100, 100, 50, 50, 7, 0, {}}, false},
        {"tile wider than the image", {100, 100, 1751347777, 50, 32, 0, {}}, false},
        {"nominal tile larger than the image", {1, 1025, 512, 512, 32, 0, {{2048, 0, 0, 1, 512}}}, true},
        {"tile of 2^26 pixels", {8192, 8192, 8192, 8192, 32, 0, {}}, true},
        {"tile of more than 2^26 pixels", {8193, 8192, 8193, 8192, 32, 0, {}}, false},
        {"257 colours", {100, 100, 50, 50, 8, 257, {}}, false},
        {"negative colour count", {100, 100, 50, 50, 8, -1, {}}, false},
        {"tile count beyond int", {INT32_MAX, INT32_MAX, 1, 1, 8, 0, {}}, false},
        {"line count beyond int", {INT32_MAX, 65536, 1, 65536, 8, 0, {}}, false},
        {"tile outside the image", {100, 100, 50, 50, 32, 0, {{10000, 60, 60, 110, 110}}}, false},
        {"tile left of the image", {100, 100, 50, 50, 32, 0, {{10000, -50, 0, 0, 50}}}, false},
        {"empty tile", {100, 100, 50, 50, 32, 0, {{0, 10, 10, 10, 10}}}, false},
        {"size of another rectangle", {100, 100, 50, 50, 32, 0, {{10000, 0, 0, 25, 50}}}, false},
        {"negative size", {100, 100, 50, 50, 32, 0, {{-10000, 0, 0, 50, 50}}}, false},
        {"overflowing rectangle", {100, 100, 50, 50, 32, 0, {{10000, INT32_MIN, 0, INT32_MAX, 50}}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        plat::MemoryStream stream;
        {
            plat::Archive ar(stream, plat::Archive::store);
            const Index& i = c.index;
            ar << int32_t(1) << i.width << i.height << i.tileWidth << i.tileHeight << i.bpp << i.colours;
            // A negative colour count writes no entries, while a count of 257 writes all of them,
            // so that case is refused for its count and not for a stream that ends too soon.
            for (int32_t k = 0; k < std::max(i.colours, 0); ++k)
                ar << uint32_t(k);
            ar << int32_t(i.records.size());
            // Records lie 10000 bytes apart from offset 20, the first byte after a file header, so
            // two whole tiles do not overlap.
            int64_t offset = 20;
            for (const auto& r : i.records) {
                ar << int32_t(1) << offset << r[0] << r[1] << r[2] << r[3] << r[4];
                offset += 10000;
            }
            ar.Close();
        }
        stream.Seek(0, plat::Stream::begin);
        plat::Archive ar(stream, plat::Archive::load);
        CTileGrid read;
        if (c.loads) {
            EXPECT_NO_THROW(read.Serialize(ar));
            EXPECT_EQ(read.GetRecordCount(), int(c.index.records.size()));
        } else {
            // The refusal must be an archive exception with this prefix. Another exception type is
            // not caught here and fails the test, and a load that succeeds is reported by the line
            // after the call.
            try {
                read.Serialize(ar);
                ADD_FAILURE() << "loaded";
            } catch (const plat::ArchiveException& e) {
                // rfind with position 0 can match only at the start, so 0 means that the message
                // begins with the prefix.
                EXPECT_EQ(std::string(e.what()).rfind("Damaged tile index: ", 0), 0u) << e.what();
            }
        }
    }
}

// Pixels of a tile are addressed in image coordinates, so after the move an 8 x 4 tile covers
// columns 100 to 107 and rows 50 to 53. Reads outside it or at another depth give 0, and writes
// outside it return false and change nothing.
TEST(ImageTile, PixelsAndEdges)
{
    CImageTile tile;
    ASSERT_TRUE(tile.Allocate(8, 4, 32, nullptr, plat::RGB(1, 2, 3)));
    tile.MoveTo(100, 50);
    EXPECT_EQ(tile.GetSize(), (TTileSize{8, 4})); // moving keeps the size
    // A 32-bit pixel reads as alpha, red, green, blue from the high byte down, so RGB(1, 2, 3)
    // filled opaque is 0xFF010203.
    EXPECT_EQ(tile.GetPixel32(100, 50), 0xFF010203u);
    EXPECT_TRUE(tile.SetPixel32(107, 53, 0x11223344u));
    EXPECT_EQ(tile.GetPixel32(107, 53), 0x11223344u);
    EXPECT_EQ(tile.GetPixel32(108, 53), 0u); // right edge is outside
    // Row 54 is one below the last row, as the bottom edge is outside too.
    EXPECT_FALSE(tile.SetPixel32(107, 54, 1));
    EXPECT_EQ(tile.GetPixel8(100, 50), 0u); // another depth
    // Components count from the low byte, blue 0, green 1, red 2, so component 2 turns 0xFF010203
    // into 0xFF990203.
    EXPECT_TRUE(tile.SetComponent(100, 50, 2, 0x99));
    EXPECT_EQ(tile.GetPixel32(100, 50), 0xFF990203u);
    // The bitmap's first line is the tile's top row, stored last.
    const plat::Dib* dib = tile.GetBitmap();
    // Pixel (107, 53) is in the bottom row, which is stored first, at column 7. Its bytes start at
    // 7 * 4 = 28 with blue, the low byte 0x44 of 0x11223344.
    EXPECT_EQ(dib->GetBits()[0 + 7 * 4], 0x44);

    CImageTile palette;
    // Entry i is RGB(255 - i, 0, i), a ramp from red to blue, so pure blue is exactly entry 255
    // and a wrong search would show as another index.
    std::vector<plat::COLORREF> table(256);
    for (int i = 0; i < 256; ++i)
        table[size_t(i)] = plat::RGB(255 - i, 0, i);
    ASSERT_TRUE(palette.Allocate(4, 4, 8, &table, plat::RGB(0, 0, 255)));
    EXPECT_EQ(palette.GetPixel8(0, 0), 255); // nearest entry to pure blue
    // After a reset the tile has no bitmap and a size of zero, and every call that needs bits must
    // fail quietly instead of touching memory.
    palette.Reset();
    EXPECT_EQ(palette.GetSize(), TTileSize{});
    EXPECT_FALSE(palette.SetPixel8(0, 0, 1));
    EXPECT_FALSE(palette.SetInUse(true));
}

// Reads a tile file from the field list alone and checks its pixels against the pattern.
const char* kTileReader = R"PY(
import json, struct, sys, os
import numpy as np
path = sys.argv[1]
data = open(path, 'rb').read()
version, datapos, indexpos = struct.unpack_from('<iqq', data, 0)
p = indexpos
ver, w, h, tw, th, bpp, ncol = struct.unpack_from('<7i', data, p); p += 28
colours = list(struct.unpack_from('<%dI' % ncol, data, p)); p += 4 * ncol
(nrec,) = struct.unpack_from('<i', data, p); p += 4
records = []
for i in range(nrec):
    rv, off, size, l, t, r, b = struct.unpack_from('<iqi4i', data, p); p += 32
    records.append([off, size, l, t, r, b])
out = dict(version=version, datapos=datapos, indexpos=indexpos, size=os.path.getsize(path), end=p,
           w=w, h=h, tw=tw, th=th, bpp=bpp, ncol=ncol, records=records, pattern=None)
if bpp == 32 and nrec:
    img = np.zeros((h, w, 4), np.uint8)
    for off, size, l, t, r, b in records:
        stride = ((r - l) * 32 + 31) // 32 * 4
        block = np.frombuffer(data, np.uint8, size, off).reshape(b - t, stride)[::-1]
        img[t:b, l:r] = block[:, :(r - l) * 4].reshape(b - t, r - l, 4)
    y, x = np.mgrid[0:h, 0:w]
    want = np.stack([x & 255, y & 255, (x + y) & 255, np.full_like(x, 255)], -1).astype(np.uint8)
    out['pattern'] = bool((img == want).all())
print(json.dumps(out))
)PY";

// Compares what the writer makes with a Python reader built from the field list, so a mistake
// shared by the C++ reader and writer cannot hide. The script prints the fields as JSON, which are
// then searched as text, and sets pattern to true only if blue is x, green y, red x + y (all
// modulo 256) and alpha 255 for every pixel.
TEST(TileFile, BytesMatchAnIndependentReader)
{
    REQUIRE_PYTHON_MODULES("numpy");
    const std::string dir = testutil::MakeTempDir("tf");
    {
        // The block ends the file object's life before Python opens the path, so the script sees
        // the finished file.
        CTileFile empty;
        ASSERT_TRUE(empty.Open(dir + "/empty.itd", true));
    }
    std::string out;
    ASSERT_EQ(testutil::RunPython(kTileReader, {dir + "/empty.itd"}, &out), 0) << out;
    // An empty file is the 20-byte header followed at once by an index of seven integers and a
    // record count, 28 + 4 = 32 bytes, which makes 52.
    EXPECT_NE(out.find("\"datapos\": 20, \"indexpos\": 20, \"size\": 52, \"end\": 52"), std::string::npos)
        << out;
    EXPECT_NE(out.find("\"w\": 0, \"h\": 0, \"tw\": 0, \"th\": 0, \"bpp\": 0, \"ncol\": 0, \"records\": []"),
              std::string::npos)
        << out;

    CTiledImage image(dir);
    // 1000 x 700 cuts both edges, so the file holds one tile of each of the four size classes.
    ASSERT_TRUE(image.Create(1000, 700, 32)) << image.GetErrorText();
    ASSERT_TRUE(tiledtest::FillPattern(image));
    ASSERT_TRUE(image.SaveTo(dir + "/big.itd"));
    ASSERT_EQ(testutil::RunPython(kTileReader, {dir + "/big.itd"}, &out), 0) << out;
    // 512x512, 488x512, 512x188 and 488x188 tiles of four bytes a pixel, back to back.
    const std::string records =
        "[[20, 1048576, 0, 0, 512, 512], [1048596, 999424, 512, 0, 1000, 512], "
        "[2048020, 385024, 0, 512, 512, 700], [2433044, 366976, 512, 512, 1000, 700]]";
    EXPECT_NE(out.find("\"records\": " + records), std::string::npos) << out;
    // The four blocks end at 2433044 + 366976 = 2800020, where the index starts. It takes 28 + 4 +
    // 4 * 32 = 160 bytes, and nothing may follow it.
    EXPECT_NE(out.find("\"indexpos\": 2800020, \"size\": 2800180, \"end\": 2800180"), std::string::npos)
        << out;
    EXPECT_NE(out.find("\"w\": 1000, \"h\": 700, \"tw\": 512, \"th\": 512, \"bpp\": 32, \"ncol\": 0"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\"pattern\": true"), std::string::npos) << out;
}

// A file whose nominal tiles are larger than its image (1 x 1025 pixels in
// 512 x 512 tiles), as older programs wrote them, laid out byte by byte here
// rather than by the writer under test.
TEST(TileFile, NominalTilesLargerThanTheImageRead)
{
    // 1025 rows in tiles of 512 give three tiles, rows 0 to 511, 512 to 1023 and the single row
    // 1024, each only one pixel wide.
    const int width = 1, height = 1025, tileSize = 512;
    std::vector<uint8_t> bytes;
    // Appends the low size bytes of the value, lowest first, the byte order of the file.
    auto put = [&bytes](uint64_t value, int size) {
        for (int i = 0; i < size; ++i)
            bytes.push_back(uint8_t(value >> (8 * i)));
    };
    struct Record {
        int64_t offset;
        int top, bottom;
    };
    std::vector<Record> records;
    put(1, 4);
    put(20, 8);
    put(0, 8); // index position, set below
    // The record must take its offset before the rows are pushed. With 2048 bytes for each of the
    // first two tiles, the offsets are 20, 2068 and 4116.
    for (int top = 0; top < height; top += tileSize) {
        const int bottom = std::min(top + tileSize, height);
        records.push_back({int64_t(bytes.size()), top, bottom});
        for (int y = bottom - 1; y >= top; --y) // bottom-up rows of one 4-byte pixel
            put(tiledtest::Pattern32(0, y), 4);
    }
    const uint64_t indexPosition = bytes.size();
    // The index position is known only now. It goes into bytes 12 to 19, after the 4-byte version
    // and the 8-byte data position.
    for (int i = 0; i < 8; ++i)
        bytes[size_t(12 + i)] = uint8_t(indexPosition >> (8 * i));
    // The index version, then the image size, the nominal tile size, the depth and a colour count
    // of 0.
    for (int v : {1, width, height, tileSize, tileSize, 32, 0})
        put(uint32_t(v), 4);
    put(records.size(), 4);
    for (const Record& r : records) {
        put(1, 4);
        put(uint64_t(r.offset), 8);
        // Size, left, top, right and bottom of the record. The sizes are 2048, 2048 and 4,
        // computed from the real rectangle and not from the nominal 512 x 512 tile.
        for (int v : {4 * (r.bottom - r.top), 0, r.top, width, r.bottom})
            put(uint32_t(v), 4);
    }
    const std::string dir = testutil::MakeTempDir("tf");
    testutil::WriteFileBytes(dir + "/narrow.itd", bytes);

    CTiledImage image(dir);
    ASSERT_TRUE(image.LoadFromFile(dir + "/narrow.itd")) << image.GetErrorText();
    ASSERT_EQ(image.GetWidth(), width);
    ASSERT_EQ(image.GetHeight(), height);
    const plat::Dib dib = tiledtest::ReadAll(image);
    // Wrong rows are counted and checked once, so a broken reader gives one failure and not up to
    // 1025.
    int wrong = 0;
    for (int y = 0; y < height; ++y) {
        uint32_t value = 0;
        std::memcpy(&value, dib.GetLine(y), 4);
        wrong += value != tiledtest::Pattern32(0, y);
    }
    EXPECT_EQ(wrong, 0);
}

// Checks that a file of zero bytes is refused for reading and leaves the object closed, then looks
// tiles up by position, by order and by size.
TEST(TileFile, OpeningAndReading)
{
    const std::string dir = testutil::MakeTempDir("tf");
    testutil::WriteFileBytes(dir + "/empty.iti", {});
    CTileFile file;
    EXPECT_FALSE(file.Open(dir + "/empty.iti", false));
    EXPECT_FALSE(file.IsOpen());

    ASSERT_TRUE(file.Create(dir + "/a.itd", 1000, 700, 8, nullptr, 0, nullptr));
    // An 8-bit file created without colours still gets a full table of 256 entries.
    EXPECT_EQ(file.GetColourCount(), 256);
    EXPECT_EQ(file.GetTileIndexAt(999, 699), 3);
    // Column 1000 is the first outside the image, so no tile holds it.
    EXPECT_EQ(file.GetTileIndexAt(1000, 0), -1);
    // With false the walk goes down each column before it moves right. In the 2 x 2 grid that is
    // 0, 2, 1, 3 and then -1.
    EXPECT_EQ(file.GetNextTileIndex(0, false), 2);
    EXPECT_EQ(file.GetNextTileIndex(2, false), 1);
    EXPECT_EQ(file.GetNextTileIndex(3, false), -1);
    // The target must match the tile's real size. A 512 x 512 tile cannot take tile 1, which is
    // 488 x 512, but takes tile 0 and then carries its index.
    CImageTile wrongSize;
    ASSERT_TRUE(wrongSize.Allocate(512, 512, 8, file.GetColourTable(), 0));
    EXPECT_FALSE(file.ReadTile(1, wrongSize));
    EXPECT_TRUE(file.ReadTile(0, wrongSize));
    EXPECT_EQ(wrongSize.GetIndex(), 0);
    file.Close(true);

    CTileFile readOnly;
    ASSERT_TRUE(readOnly.Open(dir + "/a.itd", false));
    EXPECT_FALSE(readOnly.IsWritable());
    EXPECT_EQ(readOnly.GetTileCount(), 4);
}

// A 323-byte file may claim 100000 x 100000 pixels: opened for reading (as a
// document's image is, before the view copies it), a layout whose tiles the
// data part cannot hold is refused, so nothing copies the claimed image.
namespace {

// count offsets, step bytes apart from the first.
std::vector<int64_t> OneEvery(int64_t first, int64_t step, int count)
{
    std::vector<int64_t> offsets;
    // The offsets 20, 24 and so on up to 100 for 21 one-pixel tiles end with the last byte of an
    // 84-byte data part, 20 + 84 = 104.
    for (int i = 0; i < count; ++i)
        offsets.push_back(first + i * step);
    return offsets;
}

} // namespace

// Builds files whose index is well formed but claims more tiles than the data part holds, and
// checks that they are refused for reading and for writing, and by the image that loads through
// the same file.
TEST(TileFile, LayoutsTheDataCannotHoldAreRefused)
{
    const std::string dir = testutil::MakeTempDir("tfclaim");
    // A layout of 100 x 50 in tiles of 50 needs two tiles of 10000 bytes. Leaving out one record
    // or pointing both at a single block must therefore be caught, even though each record taken
    // alone is valid.
    const struct {
        const char* what;
        int32_t width, height, tileSize;
        int64_t dataBytes;
        std::vector<int64_t> offsets; // one whole tile each, left to right
        bool opens;
    } cases[] = {
        {"whole 100 x 50 image", 100, 50, 50, 20000, {20, 10020}, true},
        {"100000 x 100000 claimed, no tiles", 100000, 100000, 50, 0, {}, false},
        {"second tile missing", 100, 50, 50, 20000, {20}, false},
        {"both tiles on one block", 100, 50, 50, 10000, {20, 20}, false},
        // 4095 x 4097 one-pixel tiles: 16 777 215 of them claimed by a file of 808 bytes.
        {"16777215 tiles claimed, 21 there", 4095, 4097, 1, 84, OneEvery(20, 4, 21), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Header, dataBytes of tile data, then the index of a 32-bit layout.
        plat::MemoryStream stream;
        {
            plat::Archive ar(stream, plat::Archive::store);
            // The index position in the header is 20 + dataBytes, so the data part ends exactly
            // where the index begins.
            ar << int32_t(1) << int64_t(20) << int64_t(20 + c.dataBytes);
            for (int64_t i = 0; i < c.dataBytes; ++i)
                ar << uint8_t(0);
            ar << int32_t(1) << c.width << c.height << c.tileSize << c.tileSize << int32_t(32) << int32_t(0)
               << int32_t(c.offsets.size());
            // The listed tiles sit side by side in the top row, tile k starting at column k *
            // tileSize.
            int column = 0;
            for (int64_t offset : c.offsets) {
                const int32_t left = column * c.tileSize;
                ar << int32_t(1) << offset << int32_t(c.tileSize * c.tileSize * 4) << left << int32_t(0)
                   << int32_t(left + c.tileSize) << c.tileSize;
                ++column;
            }
            ar.Close();
        }
        const std::string path = dir + "/image.iti";
        testutil::WriteFileBytes(path, stream.data());
        // Opened for writing too: a file is never opened for writing half made.
        bool readable = false;
        for (const bool writable : {false, true}) {
            SCOPED_TRACE(writable ? "writable" : "read-only");
            CTileFile file;
            const bool opened = file.Open(path, writable);
            EXPECT_EQ(opened, c.opens);
            if (opened) {
                // The one case that may open is the 100 x 50 image, which has two tiles.
                EXPECT_EQ(file.GetTileCount(), 2);
            }
            // Closing without writing the index must work after a failed open as well, and must
            // not change the file, which the byte comparison after the loop checks.
            file.Close(false);
            readable = readable || (opened && !writable);
        }
        EXPECT_EQ(testutil::ReadFileBytes(path), stream.data()) << "the file is left as it was";
        // Goes on only if the read-only open did what was expected. Were the 100000 x 100000 claim
        // let through, the copy would run to 40 GB at four bytes a pixel.
        if (readable != c.opens)
            continue; // the copy below would write the claimed image
        CTiledImage image;
        EXPECT_EQ(image.LoadFromFile(path, 0, 0, nullptr), c.opens) << image.GetErrorText();
    }
}

// A freshly created tile is made in memory rather than read back: its bits
// must be the very bytes Create put in the file (row padding included, black
// at a palette entry other than 0), and a tile rewritten since must come from
// the file again.
TEST(TileFile, CreatedTilesReadAsTheirBytesInTheFile)
{
    // Entry 7 is the only black one and all others are a light grey, so a blank tile made with
    // index 0 instead of a search for black would differ from the file.
    uint8_t entries[256 * 4] = {};
    for (int i = 0; i < 256; ++i)
        entries[4 * i] = entries[4 * i + 1] = entries[4 * i + 2] = uint8_t(i == 7 ? 0 : 200);
    struct Case {
        int bitsPerPixel;
        const uint8_t* colours;
    } cases[] = {{8, entries}, {8, nullptr}, {32, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bitsPerPixel);
        const std::string path = testutil::MakeTempDir("tf") + "/blank.itd";
        CTileFile file;
        // A width of 515 leaves a second tile 3 pixels wide. In 8 bits each of its rows is padded
        // to 4 bytes, so the comparison covers padding bytes too.
        ASSERT_TRUE(file.Create(path, 515, 300, c.bitsPerPixel, c.colours, c.colours ? 256 : 0, nullptr));
        // A separate stream reads the path while the file is still open, so the bytes must already
        // be on disk and not only in the object.
        std::ifstream raw(path, std::ios::binary);
        for (int i : {0, 1}) {
            CImageData record;
            ASSERT_TRUE(file.GetTileRecord(i, record));
            std::vector<char> onDisk(size_t(record.size));
            raw.seekg(record.offset);
            ASSERT_TRUE(raw.read(onDisk.data(), record.size));
            CImageTile tile;
            // The tile starts as a dark grey that is not the blank colour, so a read that copied
            // nothing would fail the comparison.
            ASSERT_TRUE(tile.Allocate(record.rect.Width(), record.rect.Height(), c.bitsPerPixel, nullptr, plat::RGB(9, 9, 9)));
            ASSERT_TRUE(file.ReadTile(i, tile));
            const plat::Dib* bits = static_cast<const CImageTile&>(tile).GetBitmap();
            // The sizes must agree before memcmp, which would otherwise run past the shorter
            // block.
            ASSERT_EQ(bits->GetBitsSize(), onDisk.size());
            EXPECT_EQ(std::memcmp(bits->GetBits(), onDisk.data(), onDisk.size()), 0) << "tile " << i;
        }
        CImageTile tile;
        ASSERT_TRUE(tile.Allocate(3, 300, c.bitsPerPixel, nullptr, 0));
        ASSERT_TRUE(file.ReadTile(1, tile));
        ASSERT_TRUE(tile.Fill(plat::RGB(255, 255, 255)));
        ASSERT_TRUE(file.RewriteTile(tile));
        // Which palette index Fill picks for white depends on the table, so the expected value is
        // taken from the tile itself. Column 513 is the middle one of the tile's three columns,
        // 512 to 514.
        const uint32_t white = c.bitsPerPixel == 8 ? tile.GetPixel8(513, 10) : tile.GetPixel32(513, 10);
        // Clearing the index and filling with black make sure that the next read has to bring the
        // white back and cannot pass on what the object still holds.
        tile.SetIndex(-1);
        ASSERT_TRUE(tile.Fill(0));
        ASSERT_TRUE(file.ReadTile(1, tile));
        EXPECT_EQ(c.bitsPerPixel == 8 ? tile.GetPixel8(513, 10) : tile.GetPixel32(513, 10), white);
        ASSERT_TRUE(file.Close(true));
    }
}

// Scratch files leave a new image's bytes unwritten and put rewritten tiles
// aside: while open, the file itself holds neither, yet every reader (the
// whole-file copy too) gets the right pixels, edge tiles included; closing
// with the index writes both into the file, so a plain reader finds them.
TEST(TileFile, ScratchFilesReadBackAndAreWholeWhenKept)
{
    const std::string dir = testutil::MakeTempDir("tf");
    const std::string path = dir + "/scratch.itd";
    CTileFile file;
    // Must come before Create, as it decides whether the blank image is written out at all.
    file.SetSpreadRewrites(true);
    ASSERT_TRUE(file.Create(path, 1100, 600, 32, nullptr, 0, nullptr));
    // 1100 x 600 gives columns of 512, 512 and 76 and rows of 512 and 88, so tiles of all four
    // size classes are covered.
    ASSERT_EQ(file.GetTileCount(), 6);
    // The pixel that RGB(i + 1, 2 * i, 200) gives, with 200 as the low byte 0xC8. Tile 3 is
    // 0xFF0406C8.
    auto expected = [](int i) {
        // Tile 5 (the corner) is never rewritten: it keeps the fill.
        return i == 5 ? 0xFF000000u : 0xFF0000C8u | uint32_t(i + 1) << 16 | uint32_t(2 * i) << 8;
    };
    for (int i = 0; i < 5; ++i) {
        const plat::DibRect r = file.GetTileRect(i);
        CImageTile tile;
        ASSERT_TRUE(tile.Allocate(r.Width(), r.Height(), 32, nullptr, 0));
        ASSERT_TRUE(file.ReadTile(i, tile));
        ASSERT_TRUE(tile.Fill(plat::RGB(i + 1, 2 * i, 200)));
        ASSERT_TRUE(file.RewriteTile(tile));
    }
    // Reads the first four bytes of the tile's place in the file, past the tile file object. A
    // written blank pixel would be 0xFF000000, so 0 shows that nothing was stored there.
    auto rawFirstPixel = [&](int i) {
        CImageData record;
        EXPECT_TRUE(file.GetTileRecord(i, record));
        std::ifstream raw(path, std::ios::binary);
        raw.seekg(record.offset);
        uint32_t first = 0;
        raw.read(reinterpret_cast<char*>(&first), 4);
        return first;
    };
    EXPECT_EQ(rawFirstPixel(4), 0u) << "the rewrite went into the file itself";
    EXPECT_EQ(rawFirstPixel(5), 0u) << "the new image was written";
    // Compares the first and the last pixel of each tile, which would also expose a wrong row
    // order or width at the cut edges. The target starts as another colour, so an unread tile
    // fails.
    auto check = [&](CTileFile& reader, const std::string& name) {
        for (int i = 0; i < 6; ++i) {
            const plat::DibRect r = reader.GetTileRect(i);
            CImageTile back;
            ASSERT_TRUE(back.Allocate(r.Width(), r.Height(), 32, nullptr, plat::RGB(1, 1, 1)));
            ASSERT_TRUE(reader.ReadTile(i, back));
            EXPECT_EQ(back.GetPixel32(r.left, r.top), expected(i)) << name << " tile " << i;
            EXPECT_EQ(back.GetPixel32(r.right - 1, r.bottom - 1), expected(i)) << name << " tile " << i;
        }
    };
    check(file, "open");
    const std::string copy = dir + "/copy.itd";
    // Copied while the rewrites are still aside and the blank tiles unwritten, so the copy has to
    // gather both. The original is made whole only by the close after it.
    ASSERT_TRUE(file.CopyTo(copy, nullptr));
    ASSERT_TRUE(file.Close(true));
    for (const std::string& reread : {copy, path}) {
        CTileFile reader;
        ASSERT_TRUE(reader.Open(reread, false));
        check(reader, reread);
    }
}

// Tiles changed where they are kept in memory are what every reader of the
// file sees: tile reads, pixel reads, rewrites, copies and the kept file,
// whether the tile was new (a hole in the scratch file) or rewritten before.
TEST(TileFile, KeptTilesAreTheTilesCurrentBits)
{
    const std::string dir = testutil::MakeTempDir("tf");
    const std::string path = dir + "/kept.itd";
    CTileFile file;
    file.SetSpreadRewrites(true);
    ASSERT_TRUE(file.Create(path, 1100, 600, 32, nullptr, 0, nullptr));
    ASSERT_EQ(file.GetTileCount(), 6);
    // Tile 1 is in a side file before it is kept.
    {
        const plat::DibRect r = file.GetTileRect(1);
        CImageTile tile;
        ASSERT_TRUE(tile.Allocate(r.Width(), r.Height(), 32, nullptr, 0));
        ASSERT_TRUE(file.ReadTile(1, tile));
        ASSERT_TRUE(tile.Fill(plat::RGB(7, 7, 7)));
        ASSERT_TRUE(file.RewriteTile(tile));
    }
    // Only blue differs, 1, 11 and 51 for tiles 0, 1 and 5, which keeps these colours apart from
    // the black fill and the grey of 7s.
    auto colour = [](int i) { return 0xFF000000u | uint32_t(10 * i + 1); };
    // Tiles 0 and 5 are new and tile 1 was rewritten before, so both ways of filling a kept tile
    // are used. Tiles 2 to 4 are never taken and must keep the fill.
    for (int i : {0, 1, 5}) {
        CImageTile* kept = file.TakeResidentTile(i);
        ASSERT_NE(kept, nullptr) << i;
        const plat::DibRect r = file.GetTileRect(i);
        EXPECT_EQ(kept->GetRect(), r);
        // The first take must bring in the tile's current bits, the earlier rewrite for tile 1 and
        // the black fill for the others.
        EXPECT_EQ(kept->GetPixel32(r.left, r.top), i == 1 ? 0xFF070707u : 0xFF000000u) << i;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                kept->SetPixel32(x, y, colour(i));
        // Each take is paired with a put, because a reader of a taken tile waits until it is back.
        // The tile remains kept after the put, so the next take returns the same pointer.
        EXPECT_TRUE(file.PutResidentTile(kept));
        EXPECT_FALSE(file.PutResidentTile(nullptr));
        EXPECT_EQ(file.TakeResidentTile(i), kept) << "taken again, the same tile";
        EXPECT_TRUE(file.PutResidentTile(kept));
    }
    // A rewrite through another tile object lands in the kept one.
    {
        const plat::DibRect r = file.GetTileRect(5);
        CImageTile tile;
        ASSERT_TRUE(tile.Allocate(r.Width(), r.Height(), 32, nullptr, 0));
        ASSERT_TRUE(file.ReadTile(5, tile));
        // The copying read has to see what was changed in memory and not the hole in the file.
        EXPECT_EQ(tile.GetPixel32(r.left, r.top), colour(5));
        ASSERT_TRUE(tile.SetPixel32(r.left, r.top, 0xFF123456u));
        ASSERT_TRUE(file.RewriteTile(tile));
    }
    const plat::DibRect corner = file.GetTileRect(5);
    // Tile 5 has its colour everywhere except at its top left pixel, which came in through the
    // other tile object.
    auto expected = [&](int i, int x, int y) {
        if (i == 5 && x == corner.left && y == corner.top)
            return 0xFF123456u;
        return i == 0 || i == 1 || i == 5 ? colour(i) : 0xFF000000u;
    };
    auto check = [&](CTileFile& reader, const std::string& name) {
        for (int i = 0; i < 6; ++i) {
            const plat::DibRect r = reader.GetTileRect(i);
            CImageTile back;
            ASSERT_TRUE(back.Allocate(r.Width(), r.Height(), 32, nullptr, plat::RGB(1, 1, 1)));
            ASSERT_TRUE(reader.ReadTile(i, back));
            for (const plat::DibPoint p :
                 {plat::DibPoint{r.left, r.top}, plat::DibPoint{r.right - 1, r.bottom - 1}}) {
                EXPECT_EQ(back.GetPixel32(p.x, p.y), expected(i, p.x, p.y)) << name << " tile " << i;
                // ReadPixel delivers the stored bytes, blue first, so loading them as a
                // little-endian number gives the same value as GetPixel32.
                uint8_t pixel[4] = {};
                ASSERT_TRUE(reader.ReadPixel(i, p.x, p.y, pixel, 4));
                EXPECT_EQ(plat::LoadLE32(pixel), expected(i, p.x, p.y)) << name << " pixel of tile " << i;
            }
        }
    };
    check(file, "open");
    const std::string copy = dir + "/copy.itd";
    ASSERT_TRUE(file.CopyTo(copy, nullptr));
    ASSERT_TRUE(file.Close(true));
    for (const std::string& reread : {copy, path}) {
        CTileFile reader;
        ASSERT_TRUE(reader.Open(reread, false));
        EXPECT_EQ(reader.TakeResidentTile(0), nullptr) << "a file only read keeps no tiles";
        check(reader, reread);
    }
}

// A reader of a taken tile's pixels waits for it to be put back, and then
// reads what its taker made of it, never a pass half done.
TEST(TileFile, ReadersOfATakenTileWaitForIt)
{
    CTileFile file;
    file.SetSpreadRewrites(true);
    ASSERT_TRUE(file.Create(testutil::MakeTempDir("tf") + "/taken.itd", 600, 300, 32, nullptr, 0, nullptr));
    CImageTile* kept = file.TakeResidentTile(0);
    ASSERT_NE(kept, nullptr);
    // This value stands for a pass half done. The reader must never return it, as the tile is
    // still taken while it is there.
    ASSERT_TRUE(kept->SetPixel32(7, 8, 0xFF010101u));
    std::atomic<bool> read{false}, waiting{false};
    // The hook runs when a reader starts to wait for a taken tile, which lets the test see the
    // wait itself and not guess it from a delay.
    CTileFile::SetResidentWaitHookForTests([&](int index) { waiting = waiting || index == 0; });
    // The hook is process-wide and refers to a local variable, so it must be removed on every way
    // out of the test. Being declared after that variable, this object is destroyed before it.
    struct Unhook {
        ~Unhook() { CTileFile::SetResidentWaitHookForTests({}); }
    } unhook;
    uint8_t pixel[4] = {};
    std::thread reader([&] {
        file.ReadPixel(0, 7, 8, pixel, 4);
        read = true;
    });
    // The reader has met the taken tile (or, wrongly, read past it) before it is put back.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // Ends as soon as the reader waits or finishes. The two-minute bound only keeps a broken build
    // from hanging here, and then the check of waiting fails.
    while (!waiting && !read && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(waiting.load());
    EXPECT_FALSE(read.load());
    ASSERT_TRUE(kept->SetPixel32(7, 8, 0xFF020202u));
    EXPECT_TRUE(file.PutResidentTile(kept));
    // The pixel buffer belongs to the reader's thread until the join, so it may be looked at only
    // afterwards.
    reader.join();
    EXPECT_EQ(plat::LoadLE32(pixel), 0xFF020202u);
}

// Kept tiles live in large-page blocks, with the file's pixels, and give the
// blocks back when the file closes.
TEST(TileFile, KeptTilesUseLargePagesUntilTheFileCloses)
{
    // The count covers the whole process, so the test compares against its value at the start and
    // not against 0.
    const size_t before = plat::LargePageBitsCount();
    CTileFile file;
    file.SetSpreadRewrites(true);
    ASSERT_TRUE(file.Create(testutil::MakeTempDir("tf") + "/large.itd", 1100, 600, 8, nullptr, 0, nullptr));
    {
        // Tile 1 is rewritten before it is kept, so its marked pixel shows later that moving into
        // a large-page block carried the pixels along.
        const plat::DibRect r = file.GetTileRect(1);
        CImageTile tile;
        ASSERT_TRUE(tile.Allocate(r.Width(), r.Height(), 8, nullptr, 0));
        ASSERT_TRUE(file.ReadTile(1, tile));
        ASSERT_TRUE(tile.SetPixel8(r.left + 3, r.top + 2, 77));
        ASSERT_TRUE(file.RewriteTile(tile));
    }
    for (int i = 0; i < file.GetTileCount(); ++i) {
        CImageTile* kept = file.TakeResidentTile(i);
        ASSERT_NE(kept, nullptr) << i;
        EXPECT_TRUE(file.PutResidentTile(kept));
    }
    // The two full tiles; the others (76 columns, 88 rows) are too small to gain.
    EXPECT_EQ(plat::LargePageBitsCount(), before + 2);
    CImageTile* kept = file.TakeResidentTile(1);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->GetPixel8(file.GetTileRect(1).left + 3, file.GetTileRect(1).top + 2), 77);
    EXPECT_TRUE(file.PutResidentTile(kept));
    // The blocks belong to the file, so closing it frees them and kept must not be used after this
    // line.
    ASSERT_TRUE(file.Close(true));
    EXPECT_EQ(plat::LargePageBitsCount(), before);
}

// Workers that look colours up in a kept tile's table see the file's table
// of the time they take it.
TEST(TileFile, KeptTilesTakeTheFilesColourTable)
{
    CTileFile file;
    file.SetSpreadRewrites(true);
    ASSERT_TRUE(file.Create(testutil::MakeTempDir("tf") + "/grey.itd", 600, 300, 8, nullptr, 0, nullptr));
    CImageTile* kept = file.TakeResidentTile(1);
    ASSERT_NE(kept, nullptr);
    // Without given colours the table is grey, so entry 5 is 5 in all three channels.
    EXPECT_EQ(kept->GetBitmap()->GetPalette()[5], (plat::PaletteEntry{5, 5, 5, 255}));
    EXPECT_TRUE(file.PutResidentTile(kept));
    // The change is made while the tile is put back. The kept tile has its own palette, so taking
    // it again has to refresh that from the file, and the fourth byte comes out as 255.
    const uint8_t entry[4] = {1, 2, 3, 0};
    ASSERT_TRUE(file.SetColourEntry(5, entry));
    ASSERT_EQ(file.TakeResidentTile(1), kept);
    EXPECT_EQ(kept->GetBitmap()->GetPalette()[5], (plat::PaletteEntry{1, 2, 3, 255}));
    EXPECT_TRUE(file.PutResidentTile(kept));
}

// Under the process's limit a tile is not kept and the caller copies it;
// kept tiles give their room back when their file closes.
TEST(TileFile, KeptTilesStayUnderTheLimit)
{
    const std::string dir = testutil::MakeTempDir("tf");
    const int64_t tileBytes = 512 * 512 * 4;
    // Room for exactly two full tiles. Each file has two tiles of that size, so one taken from
    // each uses up the limit that they share.
    CTileFile::SetResidentLimit(2 * tileBytes);
    CTileFile first, second;
    for (CTileFile* file : {&first, &second}) {
        file->SetSpreadRewrites(true);
        ASSERT_TRUE(
            file->Create(dir + (file == &first ? "/a.itd" : "/b.itd"), 1024, 512, 32, nullptr, 0, nullptr));
    }
    CImageTile* a = first.TakeResidentTile(0);
    CImageTile* b = second.TakeResidentTile(1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // A null result is the normal answer when there is no room, and the caller then works on a
    // copy.
    EXPECT_EQ(first.TakeResidentTile(1), nullptr);
    EXPECT_TRUE(first.PutResidentTile(a));
    // The tile was put back first. Closing drops it, which frees the one place that the second
    // file takes next.
    first.Close(false);
    CImageTile* again = second.TakeResidentTile(0);
    EXPECT_NE(again, nullptr) << "the closed file's room was given back";
    // Puts back both tiles of the second file at once. Tile 1 is still kept, so taking it again
    // needs no new room although the limit is full.
    second.PutAllResidentTiles();
    EXPECT_EQ(second.TakeResidentTile(1), b) << "put back by the run's end";
    second.PutAllResidentTiles();
    // The limit is shared by the process, so the small one must not stay in force for the tests
    // that follow.
    CTileFile::SetResidentLimit(-1);
}

// A rewrite that cannot be written fails, and the tile still reads as the
// fill: a new scratch image has no bytes in its file to fall back on.
TEST(TileFile, FailedRewriteOfANewScratchTileKeepsTheFill)
{
    const std::string path = testutil::MakeTempDir("tf") + "/full.itd";
    CTileFile file;
    file.SetSpreadRewrites(true);
    // 3000 x 600 gives six columns and two rows. Tile 11 is the bottom right corner, 440 x 88.
    ASSERT_TRUE(file.Create(path, 3000, 600, 32, nullptr, 0, nullptr));
    ASSERT_EQ(file.GetTileCount(), 12);
    // Tile 11's place in its side file starts at 1 MB or later: a 1 MB file
    // size limit makes its write fail.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // The signal has to be ignored before the limit drops. By default SIGXFSZ ends the process,
    // while an ignored one lets the write fail with an error that the file can report.
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be set again
    // without privileges.
    small.rlim_cur = 1 << 20;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const plat::DibRect r = file.GetTileRect(11);
    CImageTile tile;
    ASSERT_TRUE(tile.Allocate(r.Width(), r.Height(), 32, nullptr, 0));
    ASSERT_TRUE(file.ReadTile(11, tile));
    ASSERT_TRUE(tile.Fill(plat::RGB(1, 2, 3)));
    // The result is stored and checked only after the limit and the signal handler are back, so
    // reporting a failure is not itself cut short by them.
    const bool rewritten = file.RewriteTile(tile);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);
    EXPECT_FALSE(rewritten);
    // The tile starts out as 9s, so the opaque black below can only come from the read.
    CImageTile back;
    ASSERT_TRUE(back.Allocate(r.Width(), r.Height(), 32, nullptr, plat::RGB(9, 9, 9)));
    ASSERT_TRUE(file.ReadTile(11, back));
    EXPECT_EQ(back.GetPixel32(r.left, r.top), 0xFF000000u);
}

// Appends a tile without writing the index and lets the object go out of scope without Close. The
// tile can be found again only through the index, so the reopened file shows that destruction took
// care of it.
TEST(TileFile, AppendedTilesSurviveTheDestructor)
{
    const std::string dir = testutil::MakeTempDir("tf");
    {
        CTileFile file;
        ASSERT_TRUE(file.Open(dir + "/t.itd", true));
        ASSERT_TRUE(file.SetLayout(40, 30, 32, 512, 512));
        CImageTile tile;
        ASSERT_TRUE(tile.Allocate(40, 30, 32, nullptr, plat::RGB(9, 8, 7)));
        // WriteTile takes the place of the tile from the index it carries, and returns the index
        // under which it was listed.
        tile.SetIndex(0);
        ASSERT_EQ(file.WriteTile(tile, false), 0);
        // No index write: the destructor must not lose the tile.
    }
    CTileFile again;
    ASSERT_TRUE(again.Open(dir + "/t.itd", false));
    ASSERT_EQ(again.GetTileCount(), 1);
    CImageTile tile;
    ASSERT_TRUE(tile.Allocate(40, 30, 32, nullptr, 0));
    ASSERT_TRUE(again.ReadTile(0, tile));
    // Column 39 of row 29 is the last pixel of the 40 x 30 image, so the tile has to be there to
    // its end.
    EXPECT_EQ(tile.GetPixel32(39, 29), 0xFF090807u);
}

// Tiles of a writable file are copied through a mapping of it: a tile appended
// after the mapping was made, and the index written over its old end, must
// read and rewrite as well as the first, and a plain reader sees the bytes.
TEST(TileFile, TilesAppendedAfterReadingAreReadAndRewritten)
{
    const std::string path = testutil::MakeTempDir("tf") + "/grow.itd";
    CTileFile file;
    ASSERT_TRUE(file.Open(path, true));
    ASSERT_TRUE(file.SetLayout(1024, 300, 32, 512, 512));
    CImageTile tile, back;
    ASSERT_TRUE(tile.Allocate(512, 300, 32, nullptr, 0));
    ASSERT_TRUE(back.Allocate(512, 300, 32, nullptr, 0));
    // Each round appends, writes the index and reads back at once. In the second round the file
    // has grown since the first read, and tile 1 has to come back as 0xFF0B0203.
    for (int i = 0; i < 2; ++i) {
        tile.SetIndex(i);
        tile.SetRect(file.GetTileRect(i));
        ASSERT_TRUE(tile.Fill(plat::RGB(10 * i + 1, 2, 3)));
        ASSERT_EQ(file.WriteTile(tile, false), i);
        ASSERT_TRUE(file.WriteIndex());
        back.SetIndex(-1);
        ASSERT_TRUE(file.ReadTile(i, back));
        EXPECT_EQ(back.GetPixel32(512 * i + 5, 7), 0xFF010203u + (uint32_t(10 * i) << 16)) << "tile " << i;
    }
    // back still holds tile 1 from the last round, which covers columns 512 to 1023, so (600, 299)
    // lies in its last row.
    ASSERT_TRUE(back.SetPixel32(600, 299, 0x11223344u));
    ASSERT_TRUE(file.RewriteTile(back));
    ASSERT_TRUE(file.Close(true));

    CTileFile reader;
    ASSERT_TRUE(reader.Open(path, false));
    back.SetIndex(-1);
    ASSERT_TRUE(reader.ReadTile(1, back));
    EXPECT_EQ(back.GetPixel32(600, 299), 0x11223344u);
    // A pixel away from the changed one shows that the rewrite kept the rest of the tile, with red
    // still 11.
    EXPECT_EQ(back.GetPixel32(600, 0), 0xFF0B0203u);
}

// A tile whose bits cannot be written (the disk full for a moment, here a
// file size limit) is not listed: the retry once there is room takes its
// place, and the file reads back every tile's own pixels.
TEST(TileFile, ATileWhoseBitsCannotBeWrittenIsNotListed)
{
    // Runs once with the index left until the close and once with it written after each tile,
    // since a failed append has to be undone in both ways of working.
    for (const bool indexNow : {false, true}) {
        const std::string dir = testutil::MakeTempDir("tf"), path = dir + "/full.itd", why = dir + "/why";
        // The lowered limit and the ignored signal stay in the child. Its assertions would not
        // reach the parent's test run, so it leaves a reason in a file and returns 1.
        const int code = testutil::RunInChild([&] {
            auto say = [&](const std::string& text) {
                testutil::WriteFileText(why, text);
                return 1;
            };
            CTileFile file;
            if (!file.Open(path, true) || !file.SetLayout(1536, 300, 32, 512, 512))
                return say("no file");
            CImageTile tile;
            if (!tile.Allocate(512, 300, 32, nullptr, 0))
                return say("no tile");
            // Fills tile i with red 10 * i + 1, so that swapped or doubled tiles show, and passes
            // on the listed index or -1.
            auto append = [&](int i) {
                tile.SetIndex(i);
                tile.SetRect(file.GetTileRect(i));
                tile.Fill(plat::RGB(10 * i + 1, 2, 3));
                return file.WriteTile(tile, indexNow);
            };
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            const rlim_t room = limit.rlim_cur;
            // A tile is 600 kB: the first fits, the second does not.
            limit.rlim_cur = 1000000;
            ::setrlimit(RLIMIT_FSIZE, &limit);
            // 512 x 300 pixels of four bytes are 614400 bytes. With a second tile the file would
            // pass 1228800, over the limit of 1000000.
            if (append(0) != 0)
                return say("the first tile was not appended");
            if (append(1) != -1)
                return say("a tile past the limit was appended");
            limit.rlim_cur = room;
            ::setrlimit(RLIMIT_FSIZE, &limit);
            // Starts with the tile that failed. Had the failed append left a record behind, the
            // retry would not be listed as 1.
            for (int i = 1; i < 3; ++i)
                if (const int index = append(i); index != i)
                    return say("tile " + std::to_string(i) + " appended as " + std::to_string(index));
            return file.Close(true) ? 0 : say("the index was not written");
        });
        // The reason file exists only if the child returned 1, so any other code is reported as an
        // abnormal end.
        ASSERT_EQ(code, 0) << (code == 1 ? testutil::ReadFileText(why) : "the child ended abnormally");
        CTileFile reader;
        ASSERT_TRUE(reader.Open(path, false));
        ASSERT_EQ(reader.GetTileCount(), 3);
        CImageTile back;
        ASSERT_TRUE(back.Allocate(512, 300, 32, nullptr, 0));
        for (int i = 0; i < 3; ++i) {
            back.SetIndex(-1);
            ASSERT_TRUE(reader.ReadTile(i, back)) << i;
            EXPECT_EQ(back.GetPixel32(512 * i + 5, 299), 0xFF010203u + (uint32_t(10 * i) << 16))
                << "tile " << i << (indexNow ? ", index written at once" : "");
        }
    }
}

// Checks the arguments at which rotating and resizing into a new file are refused. Angles of 45
// and 360 fail while 0 makes a copy, and a resize to a width of 0 fails.
TEST(TileFile, WholeFileOperationBounds)
{
    const std::string dir = testutil::MakeTempDir("tf");
    CTileFile file;
    ASSERT_TRUE(file.Create(dir + "/s.itd", 600, 100, 32, nullptr, 0, nullptr));
    EXPECT_FALSE(file.Rotate(dir + "/r45.itd", 45, nullptr));
    EXPECT_FALSE(file.Rotate(dir + "/r360.itd", 360, nullptr));
    ASSERT_TRUE(file.Rotate(dir + "/r0.itd", 0, nullptr));
    ASSERT_TRUE(file.Resize(dir + "/big.itd", 5000, 5000, nullptr));
    EXPECT_FALSE(file.Resize(dir + "/none.itd", 0, 50, nullptr));
    ASSERT_TRUE(file.Resize(dir + "/half.itd", 300, 0 + 1000, nullptr));
    // The sizes asked for are bounds to fit within, and the image is never enlarged for them. 5000
    // x 5000 therefore leaves 600 x 100 as it is, just like the rotation by 0.
    for (const char* name : {"/r0.itd", "/big.itd"}) {
        CTileFile copy;
        ASSERT_TRUE(copy.Open(dir + name, false));
        EXPECT_EQ(copy.GetSize(), (TTileSize{600, 100}));
    }
    CTileFile half;
    ASSERT_TRUE(half.Open(dir + "/half.itd", false));
    // 300 x 1000 is limited by the width, 300 / 600 = 1/2, and the height follows in proportion,
    // 100 / 2 = 50.
    EXPECT_EQ(half.GetSize(), (TTileSize{300, 50}));
}

// Tests both sides of the smallest picture that can be imported. At 16 x 16 the import returns
// false, and at 17 x 17 it makes the file.
TEST(TileFile, ImportNeedsMoreThanSixteenPixels)
{
    const std::string dir = testutil::MakeTempDir("tf");
    for (int size : {16, 17}) {
        plat::Dib dib(size, size, 32);
        dib.Fill(plat::RGB(200, 100, 50));
        const std::string png = dir + "/p" + std::to_string(size) + ".png";
        plat::PictureEncoder::EncodeFile(dib, plat::PictureFormat::png, png);
        CTileFile file;
        EXPECT_EQ(file.ImportPicture(png, dir + "/p" + std::to_string(size) + ".itd", 0, 0, nullptr),
                  size == 17);
    }
}

// A picture's import reports its decoding from 0 to 1 and its tiles from 1 to 2, one step a
// tile, ending at 2: the image view gives a picture's load twice the room of a tile file's.
TEST(TileFile, ImportReportsDecodingThenTilesUpToTwo)
{
    // Keeps every reported value in order, so the sequence can be checked after the import is
    // over.
    struct Recorder : plat::IProgressNotification {
        std::vector<double> seen;
        void OnProgress(double fraction) override { seen.push_back(fraction); }
    } recorder;
    const std::string dir = testutil::MakeTempDir("tf");
    plat::Dib dib(1100, 600, 32); // three by two tiles of 512
    dib.Fill(plat::RGB(200, 100, 50));
    const std::string png = dir + "/wide.png";
    plat::PictureEncoder::EncodeFile(dib, plat::PictureFormat::png, png);
    CTileFile file;
    ASSERT_TRUE(file.ImportPicture(png, dir + "/wide.itd", 0, 0, &recorder));
    std::vector<double> tiles;
    for (size_t i = 0; i < recorder.seen.size(); ++i) {
        if (i > 0) {
            // Progress may repeat a value but must not go back, not even where decoding hands over
            // to the tiles.
            EXPECT_GE(recorder.seen[i], recorder.seen[i - 1]) << i;
        }
        EXPECT_GE(recorder.seen[i], 0.0);
        // A report of exactly 1 still belongs to the decoding, so only values above it count as
        // tile steps.
        if (recorder.seen[i] > 1.0)
            tiles.push_back(recorder.seen[i]);
    }
    // One step after each of the six tiles, then the end.
    ASSERT_EQ(tiles.size(), 7u);
    // The steps are 1 + 1/6, 1 + 2/6 and so on up to 2, compared with a small tolerance because
    // sixths are not exact in binary. The seventh value is the closing report, which must be
    // exactly 2.
    for (size_t k = 1; k <= 6; ++k)
        EXPECT_NEAR(tiles[k - 1], 1 + k / 6.0, 1e-12) << k;
    EXPECT_EQ(tiles.back(), 2.0);
}

} // namespace

// The default limit of kept tiles is a quarter of the physical memory, or of
// a container's memory limit (its control group's memory.max, or one of a
// group above it) when that is lower.
TEST(TileFile, KeptTilesDefaultLimitHeedsTheContainer)
{
    // With 16 GB of memory the default without a container is 4 GB. Each expected value is a
    // quarter of the smaller of this and the lowest limit found, so 2147483648 bytes give 512 MB.
    const int64_t physical = int64_t(16) << 30;
    // Groups are paths below a stand-alone root, the empty one being the root itself. The word max
    // means no limit, and text that is not wholly a number, such as 12abc, must be ignored and not
    // read as 12 bytes.
    const struct {
        const char* name;
        const char* self;                                    // the process's /proc/self/cgroup
        std::vector<std::pair<std::string, std::string>> max; // memory.max per group
        int64_t expected;
    } cases[] = {
        {"a limit on the own group", "0::/box/app\n", {{"/box/app", "2147483648\n"}}, int64_t(512) << 20},
        {"a limit on a group above", "0::/box/app\n", {{"/box/app", "max\n"}, {"/box", "1073741824\n"}},
         int64_t(256) << 20},
        {"the lowest of two", "0::/box/app\n", {{"/box/app", "1073741824\n"}, {"/box", "2147483648\n"}},
         int64_t(256) << 20},
        {"no limit", "0::/box/app\n", {{"/box/app", "max\n"}, {"/box", "max\n"}}, physical / 4},
        {"the root group of a container", "0::/\n", {{"", "4294967296\n"}}, int64_t(1) << 30},
        {"a limit above the memory", "0::/box\n", {{"/box", "68719476736\n"}}, physical / 4},
        {"cgroup v1 only", "4:memory:/box\n", {{"/box", "1073741824\n"}}, physical / 4},
        {"damaged text", "0::/box\n", {{"/box", "12abc\n"}}, physical / 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a directory of its own, so a memory.max written for one case cannot lower
        // the limit of the next.
        const std::string dir = testutil::MakeTempDir("cg");
        testutil::WriteFileText(dir + "/self", c.self);
        for (const auto& [group, text] : c.max) {
            // Creates the groups in between as well. One without a memory.max file, like /box in
            // the first case, has to count as unlimited.
            std::filesystem::create_directories(dir + "/root" + group);
            testutil::WriteFileText(dir + "/root" + group + "/memory.max", text);
        }
        EXPECT_EQ(CTileFile::DefaultResidentLimit(physical, dir + "/self", dir + "/root"), c.expected);
    }
    // Without any of the files, as on a system that has no control groups, the limit falls back to
    // the physical memory alone.
    EXPECT_EQ(CTileFile::DefaultResidentLimit(physical, "/nonexistent/self", "/nonexistent"), physical / 4);
}
