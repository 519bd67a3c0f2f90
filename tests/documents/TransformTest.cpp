/*
 * Checks the operations that replace an image's contents: rotation, flipping, depth conversion,
 * resizing, filtering and TIFF loading. Results are compared with pixel positions worked out by
 * hand, with the original after an operation is undone, or with numpy's result for the same
 * picture. Two tests run the filter in a child or on a small disk where a tile cannot be written,
 * and then require the image, its edits and its folder to be intact and a later save to succeed.
 * The TIFF tests write their own files, some deliberately unusable, and check the error texts.
 */
#include "TiledTestUtil.h"
#include "common/TestUtil.h"
#include "documents/ImageTile.h"
#include "documents/TiledImage.h"
#include "platform/base/Picture.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <tiffio.h>
#include <unistd.h>

namespace {

using tiledtest::ReadAll;
using tiledtest::Rows;

class TransformTest : public testing::Test {
protected:
    // Returns void because gtest's ASSERT macros need that. The pattern gives pixels values that
    // depend on their position, so a misplaced pixel shows.
    void Make(int width, int height, int bpp)
    {
        ASSERT_TRUE(image.Create(width, height, bpp)) << image.GetErrorText();
        ASSERT_TRUE(tiledtest::FillPattern(image));
    }
    // Declared before the image, whose initializer reads it; members are initialized in the order
    // of their declaration.
    std::string dir = testutil::MakeTempDir("tr");
    CTiledImage image{dir};
};

TEST_F(TransformTest, RotatingFourTimesGivesBackTheOriginal)
{
    Make(1000, 700, 32);
    const std::vector<uint8_t> original = Rows(ReadAll(image));
    // Remembered because a rotation writes a new temporary file and removes this one.
    const std::string firstFile = image.GetTemporaryFilePath();
    ASSERT_TRUE(image.Rotate(90)) << image.GetErrorText();
    EXPECT_EQ(image.GetSize(), (TTileSize{700, 1000}));
    // The initial size keeps the size at creation, while GetSize follows the rotation.
    EXPECT_EQ(image.GetInitialSize(), (TTileSize{1000, 700}));
    EXPECT_FALSE(std::filesystem::exists(firstFile));
    // Clockwise: the top-left pixel goes to the top-right corner.
    EXPECT_EQ(image.GetPixelRGB(699, 0), tiledtest::Pattern32(0, 0));
    // A clockwise turn sends (x, y) to (height - 1 - y, x), here (17, 5) to (694, 17).
    EXPECT_EQ(image.GetPixelRGB(699 - 5, 17), tiledtest::Pattern32(17, 5));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(image.Rotate(90)) << image.GetErrorText();
    EXPECT_EQ(Rows(ReadAll(image)), original);
    ASSERT_TRUE(image.Rotate(180));
    EXPECT_EQ(image.GetPixelRGB(999, 699), tiledtest::Pattern32(0, 0));
    ASSERT_TRUE(image.Rotate(-90));
    EXPECT_EQ(image.GetSize(), (TTileSize{700, 1000}));
    // An angle that is no quarter turn fails and leaves the size alone. The message is compared by
    // its beginning, as a file name follows.
    EXPECT_FALSE(image.Rotate(45));
    EXPECT_EQ(image.GetErrorText().rfind("Could not rotate and copy to \"", 0), 0u);
    EXPECT_EQ(image.GetSize(), (TTileSize{700, 1000}));
}

TEST_F(TransformTest, FlippingTwiceGivesBackTheOriginal)
{
    // 1100 x 530 leaves a last tile column of 76 pixels and a last row of 18, so a flip moves
    // pixels between tiles of unequal size instead of swapping whole tiles.
    Make(1100, 530, 8);
    const std::vector<uint8_t> original = Rows(ReadAll(image));
    for (bool horizontal : {true, false}) {
        ASSERT_TRUE(image.Flip(horizontal)) << image.GetErrorText();
        // Pixel (3, 9) lands at (1096, 9) when flipped horizontally and at (3, 520) when flipped
        // vertically.
        EXPECT_EQ(horizontal ? image.GetPixel8(1099 - 3, 9) : image.GetPixel8(3, 529 - 9),
                  tiledtest::Pattern8(3, 9));
        ASSERT_TRUE(image.Flip(horizontal));
        EXPECT_EQ(Rows(ReadAll(image)), original);
    }
    EXPECT_EQ(image.GetColourCount(), 256);
}

TEST_F(TransformTest, ConversionsAndResize)
{
    Make(600, 520, 32);
    EXPECT_FALSE(image.ConvertTo32Bit());
    EXPECT_EQ(image.GetErrorText(), "Image is not 8-bit");
    ASSERT_TRUE(image.ConvertTo8Bit()) << image.GetErrorText();
    EXPECT_EQ(image.GetBitsPerPixel(), 8);
    // 599 + 519 is 1118, whose low byte is 94.
    EXPECT_EQ(image.GetPixel8(599, 519), (599 + 519) & 0xFF); // the red byte
    EXPECT_FALSE(image.ConvertTo8Bit());
    EXPECT_EQ(image.GetErrorText(), "Image is not 32-bit");
    uint8_t entry[4];
    // The converted image gets a grey table in which an entry equals its index, so converting back
    // yields greys.
    ASSERT_TRUE(image.GetPaletteEntry(77, entry));
    EXPECT_EQ(entry[0], 77);
    ASSERT_TRUE(image.ConvertTo32Bit());
    // The red byte at (3, 4) was 7; it became index 7 and comes back as 7 in all three colours.
    EXPECT_EQ(image.GetPixelRGB(3, 4), 0xFF070707u);

    // The sizes are limits, not the result: 600 x 520 meets the width 300 first, so both sides are
    // halved.
    ASSERT_TRUE(image.Resize(300, 0 + 1000));
    EXPECT_EQ(image.GetSize(), (TTileSize{300, 260}));
    // Zero sets no limit, so the size stays.
    ASSERT_TRUE(image.Resize(0, 0));
    EXPECT_EQ(image.GetSize(), (TTileSize{300, 260}));
}

// A 3 x 3 sharpening kernel with the border pixels repeated, on blue, green and red.
class SharpenFilter : public ITiledImageFilter {
public:
    // Each result depends on one neighbour in every direction. A tile filtered without the edge
    // pixels of its neighbours would differ from numpy along the seams.
    int GetKernelSize() const override { return 3; }
    void ApplyInPlace(plat::Dib& dib, plat::IProgressNotification*) override
    {
        static const int k[3][3] = {{0, -1, 0}, {-1, 5, -1}, {0, -1, 0}};
        // The sums read from a copy, because pixels already overwritten in place would otherwise
        // enter the sums of the pixels after them.
        const plat::Dib source = dib;
        const int w = dib.GetWidth(), h = dib.GetHeight();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) {
                    int sum = 0;
                    for (int j = -1; j <= 1; ++j)
                        for (int i = -1; i <= 1; ++i) {
                            // Clamping repeats the border pixel: at x = 0 the left neighbour is
                            // pixel 0 itself. The numpy script gets the same by padding in edge
                            // mode.
                            const int sx = std::clamp(x + i, 0, w - 1), sy = std::clamp(y + j, 0, h - 1);
                            // The weights add up to 1, so a flat area keeps its value: 5 * 100 - 4
                            // * 100 = 100.
                            sum += k[j + 1][i + 1] * source.GetLine(sy)[4 * sx + c];
                        }
                    // Sums leave the byte range easily: 200 among neighbours of 100 gives 600 and
                    // is stored as 255, 0 among them gives -400 and is stored as 0. Alpha, the
                    // fourth byte, is not touched.
                    dib.GetLine(y)[4 * x + c] = uint8_t(std::clamp(sum, 0, 255));
                }
    }
};

// Computes the same kernel on the whole picture at once, hence without seams. The widening to
// int32 keeps the sums from wrapping in a byte before they are clipped.
const char* kNumpySharpen = R"PY(
import sys
import numpy as np
w, h = int(sys.argv[2]), int(sys.argv[3])
a = np.frombuffer(open(sys.argv[1], 'rb').read(), np.uint8).reshape(h, w, 4).astype(np.int32)
p = np.pad(a[:, :, :3], ((1, 1), (1, 1), (0, 0)), mode='edge')
out = 5 * p[1:-1, 1:-1] - p[:-2, 1:-1] - p[2:, 1:-1] - p[1:-1, :-2] - p[1:-1, 2:]
res = a.copy()
res[:, :, :3] = np.clip(out, 0, 255)
open(sys.argv[4], 'wb').write(res.astype(np.uint8).tobytes())
)PY";

// A picture with edges everywhere, so that tile seams would show; writes the
// picture and numpy's sharpened picture as rows into before and after.
void MakeEdgesAndSharpened(CTiledImage& image, const std::string& before, const std::string& after)
{
    ASSERT_TRUE(image.Create(1100, 600, 32));
    for (int i = 0; i < image.GetTileCount(); ++i) {
        CImageTile* tile = image.GetTile(i);
        const plat::DibRect r = tile->GetRect();
        // The products wrap modulo 2^32 and the low 24 bits become the colour, so neighbouring
        // pixels differ strongly: in row 0, x = 1 gives 3779B1 and x = 2 gives 6EF362 in
        // hexadecimal.
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                tile->SetPixel32(x, y, 0xFF000000u | ((x * 2654435761u + y * 40503u) & 0xFFFFFFu));
        // Written back before the next GetTile, which may reuse the same tile object.
        ASSERT_TRUE(image.WriteTile(*tile));
    }
    testutil::WriteFileBytes(before, Rows(ReadAll(image)));
    std::string out;
    ASSERT_EQ(testutil::RunPython(kNumpySharpen, {before, "1100", "600", after}, &out), 0) << out;
}

std::vector<std::string> FolderNames(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // A directory iterator gives no fixed order; sorting lets two listings be compared directly.
    std::sort(names.begin(), names.end());
    return names;
}

// The iteration opens a descriptor itself and counts it. That adds the same amount to both counts,
// so comparing them stays valid.
size_t OpenDescriptors()
{
    return size_t(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                std::filesystem::directory_iterator()));
}

TEST_F(TransformTest, FilterEqualsNumpy)
{
    REQUIRE_PYTHON_MODULES("numpy");
    const std::string before = dir + "/before.raw", after = dir + "/after.raw";
    MakeEdgesAndSharpened(image, before, after);

    SharpenFilter filter;
    ASSERT_TRUE(image.ApplyFilter(&filter)) << image.GetErrorText();
    EXPECT_EQ(Rows(ReadAll(image)), testutil::ReadFileBytes(after));
    EXPECT_FALSE(image.ApplyFilter(nullptr));
    EXPECT_EQ(image.GetErrorText(), "No filter specified");
}

// The disk full for a moment: a tile of the filtered copy cannot be written
// (here past a file size limit, which fails a write as a full disk does). The
// filter fails with its reason and leaves the image, its folder and the
// process's descriptors as they were; once there is room the filter and a
// save into the same folder succeed.
TEST_F(TransformTest, AFilterWhoseTileCannotBeWrittenFailsAndLeavesTheImageAsItWas)
{
    REQUIRE_PYTHON_MODULES("numpy");
    // The helper files go into a folder of their own, so that the listing of dir shows what the
    // image put there and nothing else.
    const std::string data = testutil::MakeTempDir("trdata");
    const std::string before = data + "/before.raw", after = data + "/after.raw", why = data + "/why";
    MakeEdgesAndSharpened(image, before, after);
    // Nothing is left in the caches for the filter to write back first.
    ASSERT_TRUE(image.SaveTo(data + "/first.tim")) << image.GetErrorText();

    // The size limit and the signal setting hold for the whole process, so they are confined to a
    // child and cannot affect other tests.
    const int code = testutil::RunInChild([&] {
        // Passes the reason to the parent through a file and gives 1 as the exit code, by which
        // the parent knows that the file was written.
        auto say = [&](const std::string& text) {
            testutil::WriteFileText(why, text);
            return 1;
        };
        const std::vector<std::string> names = FolderNames(dir);
        const size_t descriptors = OpenDescriptors();
        // By default SIGXFSZ would end the process at the first write beyond the limit. Ignored,
        // it lets the write fail with EFBIG, which the image can report.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        // Just the soft limit is lowered; the hard limit stays, so the process may raise the soft
        // one again.
        const rlim_t room = limit.rlim_cur;
        // The first 512 x 512 tile of 1 MiB fits, the second does not.
        limit.rlim_cur = 3 << 19;
        ::setrlimit(RLIMIT_FSIZE, &limit);

        // The room comes back while the third tile is filtered.
        struct MomentaryFullDisk : SharpenFilter {
            rlimit room{};
            int calls = 0;
            void ApplyInPlace(plat::Dib& dib, plat::IProgressNotification* progress) override
            {
                // From here on writes succeed again, so the failure of tile 1 must be remembered;
                // judging by the last write alone would accept a copy with a gap.
                if (++calls == 3)
                    ::setrlimit(RLIMIT_FSIZE, &room);
                SharpenFilter::ApplyInPlace(dib, progress);
            }
        } moment;
        moment.room = limit;
        moment.room.rlim_cur = room;
        if (image.ApplyFilter(&moment))
            return say("the filter succeeded with a tile unwritten");
        const std::string text = image.GetErrorText();
        // Tiles count from 0, so tile 1 is the second. The reason must still be EFBIG, although
        // other calls have run since the write failed.
        if (text.rfind("Could not write tile 1 of the copy to \"" + dir + "/TIM", 0) != 0 ||
            text.find(std::string(" - ") + std::strerror(EFBIG)) == std::string::npos)
            return say("error text: " + text);
        if (Rows(ReadAll(image)) != testutil::ReadFileBytes(before))
            return say("the image changed");
        if (FolderNames(dir) != names)
            return say("the folder holds other files");
        if (OpenDescriptors() != descriptors)
            return say(std::to_string(OpenDescriptors()) + " descriptors open, " +
                       std::to_string(descriptors) + " before");

        // Raised once more, because the filter may have stopped before its third call.
        limit.rlim_cur = room;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // A plain filter, since the one above would change the limit again.
        SharpenFilter filter;
        if (!image.ApplyFilter(&filter))
            return say("with room the filter failed: " + image.GetErrorText());
        if (Rows(ReadAll(image)) != testutil::ReadFileBytes(after))
            return say("the filtered image differs from numpy's");
        if (!image.SaveTo(dir + "/saved.tim"))
            return say("with room the save failed: " + image.GetErrorText());
        return 0;
    });
    // A code other than 0 or 1 means that the child did not get to state a reason.
    EXPECT_EQ(code, 0) << (code == 1 ? testutil::ReadFileText(why) : "the child ended abnormally");
}

// Bytes the file system of the folder still gives.
int64_t FreeBytes(const std::string& folder)
{
    struct statvfs s {};
    // Counts the blocks open to ordinary users, in units of f_frsize; -1 tells that the file
    // system could not be asked.
    return ::statvfs(folder.c_str(), &s) == 0 ? int64_t(s.f_bavail) * int64_t(s.f_frsize) : -1;
}

// Grows or shrinks the filler file until the folder's file system gives about `room` bytes.
bool LeaveRoom(const std::string& folder, const std::string& filler, int64_t room)
{
    // Opened without truncation, so a later call starts from the filler's present size and can
    // shrink it.
    const int fd = ::open(filler.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return false;
    // The filler's present size plus the free space is what can be shared out. An empty filler, 8
    // MiB free and a room of 2.5 MiB give a filler of 5.5 MiB; a negative result means that the
    // room cannot be had.
    const int64_t size = st.st_size + FreeBytes(folder) - room;
    // Growing by posix_fallocate reserves real blocks, whereas extending by ftruncate could leave
    // a sparse file that takes up no room. It returns 0 on success and an error number otherwise.
    const bool ok = size >= 0 && (size >= st.st_size ? ::posix_fallocate(fd, 0, off_t(size)) == 0
                                                     : ::ftruncate(fd, off_t(size)) == 0);
    ::close(fd);
    return ok;
}

// A filter that fails on a nearly full disk leaves nothing behind for the next save: once the
// disk has room for the saved file, the save into that folder succeeds and takes no more room
// than the file. (A disk of the test's own, filled by a file of the test's.)
TEST_F(TransformTest, ASaveAfterAFailedFilterWritesNothingTheFilterLeftBehind)
{
    Make(1100, 600, 32);
    const std::string source = dir + "/source.itd", why = dir + "/why";
    ASSERT_TRUE(image.SaveTo(source)) << image.GetErrorText();
    // An edit made before the filter, held in the image's cache, is kept too.
    std::vector<uint8_t> pixels = Rows(ReadAll(image));
    // Row 7, column 5 at 4 bytes per pixel is byte 30820. The bytes 56 34 12 FF are 0xFF123456 in
    // the order B, G, R, A, the value set on the loaded image below.
    const size_t edited = (size_t(7) * 1100 + 5) * 4;
    std::copy_n("\x56\x34\x12\xFF", 4, pixels.begin() + long(edited));
    const std::string disk = testutil::MakeTempDir("trdisk");
    const int code = testutil::RunOnFullDisk(disk, 8 << 20, [&] {
        auto say = [&](const std::string& text) {
            testutil::WriteFileText(why, text);
            return 1;
        };
        CTiledImage loaded{disk};
        if (!loaded.LoadFromFile(source))
            return say("the load failed: " + loaded.GetErrorText());
        loaded.SetPixelRGB(5, 7, 0xFF123456u);
        // 5 << 19 bytes are 2.5 MiB: two tiles of 1 MiB fit, and the half MiB left is too little
        // for a third.
        const std::string filler = disk + "/filler";
        // Room for the edited 1 MiB tile, which the filter writes back first, and the first tile
        // of the filtered copy, not for the second.
        if (!LeaveRoom(disk, filler, 5 << 19))
            return say("the disk could not be filled");
        SharpenFilter filter;
        if (loaded.ApplyFilter(&filter))
            return say("the filter succeeded on a full disk");
        const std::string text = loaded.GetErrorText();
        if (text.rfind("Could not write tile 1 of the copy to \"" + disk + "/TIM", 0) != 0 ||
            text.find(std::strerror(ENOSPC)) == std::string::npos)
            return say("error text: " + text);

        // Room for the saved file and half a tile more.
        const int64_t fileBytes = int64_t(std::filesystem::file_size(loaded.GetTemporaryFilePath()));
        if (!LeaveRoom(disk, filler, fileBytes + (1 << 19)))
            return say("room could not be made");
        // Measured after the filler was resized and right before the save, so that the difference
        // is the save's own use.
        const int64_t room = FreeBytes(disk);
        const std::string saved = disk + "/saved.itd";
        if (!loaded.SaveTo(saved))
            return say("with room for the file the save failed: " + loaded.GetErrorText());
        struct stat st {};
        ::stat(saved.c_str(), &st);
        // st_blocks counts units of 512 bytes whatever the block size of the file system.
        // Allocated room is thus compared with allocated room, not with the length of the file.
        const int64_t taken = room - FreeBytes(disk), fileRoom = int64_t(st.st_blocks) * 512;
        if (taken > fileRoom)
            return say("the save took " + std::to_string(taken) + " bytes for a file of " +
                       std::to_string(fileRoom));
        if (Rows(ReadAll(loaded)) != pixels)
            return say("the image changed");
        // The checking image works in dir, as its temporary copy might not fit on the small disk
        // beside the saved file.
        CTiledImage check{dir};
        if (!check.LoadFromFile(saved) || Rows(ReadAll(check)) != pixels)
            return say("the saved file holds other pixels");
        return 0;
    });
    // A code of its own separates a machine that cannot mount the disk from a real failure.
    REQUIRE_RIGHT(code != testutil::kNoFullDisk,
                  "no small file system can be mounted here (it needs the right to mount)");
    EXPECT_EQ(code, 0) << (code == 1 ? testutil::ReadFileText(why) : "the child ended abnormally");
}

// The grey value at (x, y) is (40 * y + x) % 256, so (5, 2) holds 85, and the colour file has red
// 85, green 170 and blue 42 there. The cut file is the first half of the colour file.
const char* kTiffWriter = R"PY(
import sys
import numpy as np
from PIL import Image
d = sys.argv[1]
g = (np.arange(40 * 30, dtype=np.uint32).reshape(30, 40) % 256).astype(np.uint8)
p = Image.fromarray(g, 'P')
p.putpalette([v for i in range(256) for v in (i, 255 - i, (i * 3) % 256)])
p.save(d + '/pal.tif')
rgb = np.stack([g, 255 - g, g // 2], -1)
Image.fromarray(rgb, 'RGB').save(d + '/rgb.tif')
Image.fromarray((g.astype(np.uint16) * 200), 'I;16').save(d + '/sixteen.tif')
data = open(d + '/rgb.tif', 'rb').read()
open(d + '/cut.tif', 'wb').write(data[:len(data) // 2])
)PY";

TEST_F(TransformTest, LoadTiff)
{
    REQUIRE_PYTHON_MODULES("numpy", "PIL");
    std::string out;
    ASSERT_EQ(testutil::RunPython(kTiffWriter, {dir}, &out), 0) << out;

    ASSERT_TRUE(image.LoadTIFF(dir + "/rgb.tif", false, true, false, false)) << image.GetErrorText();
    EXPECT_EQ(image.GetSize(), (TTileSize{40, 30}));
    // With these flags red is inverted, 255 - 85 = 170, while green 170 and blue 42 arrive as
    // written.
    EXPECT_EQ(image.GetPixelRGB(5, 2),
              0xFF000000u | (uint32_t(255 - 85) << 16) | (uint32_t(255 - 85) << 8) | 42u);

    ASSERT_TRUE(image.LoadTIFF(dir + "/pal.tif", true)) << image.GetErrorText();
    ASSERT_EQ(image.GetBitsPerPixel(), 8);
    // Inverted values with a reversed table show the same colours.
    const uint8_t v = image.GetPixel8(5, 2);
    EXPECT_EQ(v, 255 - 85);
    uint8_t entry[4];
    ASSERT_TRUE(image.GetPaletteEntry(v, entry));
    // Entry 170 of the reversed table is the original entry 85, with red 85 and green 170.
    EXPECT_EQ(entry[2], 85);
    EXPECT_EQ(entry[1], 255 - 85);

    struct Case {
        const char* file;
        const char* error;
    };
    for (const Case& c :
         {Case{"sixteen.tif", "TIFF bits per sample is not 8"}, Case{"cut.tif", "TIFF file is incomplete"}}) {
        EXPECT_FALSE(image.LoadTIFF(dir + "/" + c.file)) << c.file;
        EXPECT_EQ(image.GetErrorText(), c.error);
        // A failed load leaves no file behind, even though an image was loaded before.
        EXPECT_FALSE(image.HasFile());
    }
    // Pillow writes contiguous files only; a planar one is made with libtiff.
    TIFF* tif = TIFFOpen((dir + "/planar.tif").c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 8);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 4);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    // Separate planes store each colour by itself, so the loop below writes the four rows once per
    // sample, 8 bytes at a time.
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    uint8_t line[8] = {};
    for (uint16_t sample = 0; sample < 3; ++sample)
        for (uint32_t y = 0; y < 4; ++y)
            TIFFWriteScanline(tif, line, y, sample);
    // Closing writes the directory and the remaining data; the file is complete only after this.
    TIFFClose(tif);
    EXPECT_FALSE(image.LoadTIFF(dir + "/planar.tif"));
    EXPECT_EQ(image.GetErrorText(), "TIFF planar configuration is not contiguous");
    EXPECT_FALSE(image.LoadTIFF(dir + "/missing.tif"));
    EXPECT_EQ(image.GetErrorText(), "Could not open TIFF file for reading - No such file or directory");
}

// A deflated single strip of a few hundred bytes claiming 20000 x 20000
// pixels is refused before any tile is made for it.
TEST_F(TransformTest, LoadTiffRefusesSizesTheFileCannotHold)
{
    const std::string path = dir + "/claim.tif";
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 8);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 4);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    // With 20000 rows per strip the file still has a single strip once its length is changed to
    // 20000, so the strip count stays consistent with the claim.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 20000);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    uint8_t line[8] = {};
    for (uint32_t y = 0; y < 4; ++y)
        TIFFWriteScanline(tif, line, y, 0);
    TIFFClose(tif);
    ASSERT_TRUE(image.LoadTIFF(path)) << image.GetErrorText(); // as written: 8 x 4
    EXPECT_EQ(image.GetSize(), (TTileSize{8, 4}));
    std::vector<uint8_t> bytes = testutil::ReadFileBytes(path);
    // Bytes 4 to 7 of a TIFF hold the offset of its directory, read here lowest byte first. The
    // directory begins with a two-byte count of entries.
    const uint32_t ifd = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | uint32_t(bytes[7]) << 24;
    const unsigned count = bytes[ifd] | bytes[ifd + 1] << 8;
    for (unsigned i = 0; i < count; ++i) {
        // Entries are 12 bytes long and follow the count; the tag is at 0, the type at 2 and the
        // value at 8.
        const size_t e = ifd + 2 + 12 * i;
        const unsigned tag = bytes[e] | bytes[e + 1] << 8, type = bytes[e + 2] | bytes[e + 3] << 8;
        // Tags 256 and 257 are the width and the length. Type 3 holds its value in two bytes,
        // otherwise four are written: 20000 is 0x4E20, stored as 20 4E.
        if (tag == 256 || tag == 257)
            for (int k = 0; k < (type == 3 ? 2 : 4); ++k)
                bytes[e + 8 + size_t(k)] = uint8_t(20000 >> (8 * k));
    }
    // Fewer than 1000 bytes now claim 400 million pixels.
    ASSERT_LT(bytes.size(), 1000u);
    testutil::WriteFileBytes(path, bytes);
    EXPECT_FALSE(image.LoadTIFF(path));
    EXPECT_EQ(image.GetErrorText().rfind("TIFF image of 20000 x 20000 pixels cannot be held by a file of", 0),
              0u)
        << image.GetErrorText();
    EXPECT_FALSE(image.HasFile());
}

} // namespace
