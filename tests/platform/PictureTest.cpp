/*
 * Checks the picture encoder and decoder by round trips through memory and files, and against two
 * outside references: Pillow run as a Python script, and libpng's own row writer. Helper functions
 * fill pictures from coordinate formulas, so a shifted, swapped or lost pixel shows as a colour
 * difference, which is then measured per channel or compared as text or raw bytes. Further tests
 * feed in shortened and scribbled data, cancel work through a progress object, and limit memory so
 * that threads cannot start. Tests that use files make their own temporary folder, and within one
 * test later steps may depend on files that earlier steps left there.
 */
#include "platform/base/Picture.h"

#include "common/LimitedRoom.h"
#include "common/TestUtil.h"
#include "platform/base/PictureProgress.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <png.h>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <functional>
#include <pthread.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace plat;

namespace {

// A picture with varied colours: each pixel differs from its neighbours.
Dib Sample(int bpp, int w = 13, int h = 7)
{
    Dib d(w, h, bpp);
    // Red equals the index, so no two of the 256 entries are equal and a reordered palette cannot
    // pass as the original.
    if (bpp == 8)
        for (int i = 0; i < 256; ++i)
            d.SetPaletteEntry(i, RGB(i, 255 - i, (i * 7) & 0xFF));
    if (bpp == 1) {
        // Black and white are the only colours the pixel loop hands to SetPixelColor at this
        // depth, so each has an exact palette match.
        d.SetPaletteEntry(0, RGB(0, 0, 0));
        d.SetPaletteEntry(1, RGB(255, 255, 255));
    }
    // At the default 13 x 7 the largest red is 12 * 19 = 228 and the largest green is 6 * 36 =
    // 216, so both fit in a byte without wrapping; blue is masked because its product can grow
    // further.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The index wraps at 256: at x = 12, y = 6 the sum 228 + 222 = 450 is stored as 194.
            // Neighbours differ by 19 across and 37 down.
            if (bpp == 8)
                d.SetPixel8(x, y, uint8_t(x * 19 + y * 37));
            else if (bpp == 1)
                d.SetPixelColor(x, y, (x + y) % 3 ? RGB(255, 255, 255) : 0);
            else
                d.SetPixelColor(x, y, RGB(x * 19, y * 36, (x * y * 5) & 0xFF));
        }
    return d;
}

// A smooth picture that JPEG keeps closely.
Dib Smooth(int w = 32, int h = 24)
{
    // At 32 x 24 red reaches 31 * 6 = 186 and green 23 * 8 = 184 while blue stays at 128. There
    // are no sharp edges and no clipped channels, which is what lets the JPEG tests use small
    // tolerances.
    Dib d(w, h, 32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            d.SetPixelColor(x, y, RGB(x * 6, y * 8, 128));
    return d;
}

// Gives the largest difference found in a single channel of a single pixel, not a sum: (10, 20,
// 30) against (12, 15, 30) gives 5. Zero therefore means that the compared colours are identical;
// depth and palette are not looked at.
int MaxDifference(const Dib& a, const Dib& b)
{
    // EXPECT records a wrong size but carries on, so the loops below run only over the area both
    // pictures have.
    EXPECT_EQ(a.GetWidth(), b.GetWidth());
    EXPECT_EQ(a.GetHeight(), b.GetHeight());
    int worst = 0;
    for (int y = 0; y < std::min(a.GetHeight(), b.GetHeight()); ++y)
        for (int x = 0; x < std::min(a.GetWidth(), b.GetWidth()); ++x) {
            COLORREF p = a.GetPixelColor(x, y), q = b.GetPixelColor(x, y);
            worst = std::max({worst, std::abs(GetRValue(p) - GetRValue(q)),
                              std::abs(GetGValue(p) - GetGValue(q)), std::abs(GetBValue(p) - GetBValue(q))});
        }
    return worst;
}

// The picture's colours as "r,g,b" words in row order, as the Python side prints them.
std::string ColourText(const Dib& d)
{
    std::ostringstream s;
    for (int y = 0; y < d.GetHeight(); ++y)
        for (int x = 0; x < d.GetWidth(); ++x) {
            COLORREF c = d.GetPixelColor(x, y);
            // A space follows each pixel, the last one too. Text from Python has to end in the
            // same way before the strings can be compared whole.
            s << GetRValue(c) << ',' << GetGValue(c) << ',' << GetBValue(c) << ' ';
        }
    return s.str();
}

// Prints two lines: width, height and both resolutions, then the pixels. A file without a
// resolution prints 0 0. Rounding is needed because PNG and BMP store dots per metre: 72 dots per
// inch become 2835 per metre, which reads back as about 72.009.
const char* kPillowColours = R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
im.seek(0)
dpi = im.info.get('dpi', (0, 0))
im = im.convert('RGB')
print(im.size[0], im.size[1], round(float(dpi[0])), round(float(dpi[1])))
print(' '.join('%d,%d,%d' % p for p in im.getdata()) + ' ')
)";

// Pairs a format with the file extension used for it; the extension also labels the case when a
// check fails.
struct Codec {
    PictureFormat format;
    const char* ext;
};
// Formats that must give back exactly the pixels they were given. JPEG is tested apart, with a
// tolerance, because it is lossy.
const Codec kLossless[] = {
    {PictureFormat::bmp, "bmp"}, {PictureFormat::png, "png"}, {PictureFormat::tiff, "tif"}};

} // namespace

// Runs the detector on bare signatures, including both TIFF byte orders. Text without a signature
// and input of length zero must both answer unknown.
TEST(Picture, DetectsFormats)
{
    // The length stands beside the bytes because some signatures contain zero bytes, where
    // counting up to a terminator would stop early: "MM\0*" has 4 bytes but would count as 2.
    struct {
        const char* bytes;
        size_t n;
        PictureFormat f;
    } cases[] = {{"BM\0\0", 4, PictureFormat::bmp},
                 {"\x89PNG\r\n\x1a\n", 8, PictureFormat::png},
                 {"\xFF\xD8\xFF\xE0", 4, PictureFormat::jpeg},
                 {"GIF89a", 6, PictureFormat::gif},
                 {"II*\0", 4, PictureFormat::tiff},
                 {"MM\0*", 4, PictureFormat::tiff},
                 {"hello", 5, PictureFormat::unknown},
                 {"", 0, PictureFormat::unknown}};
    for (auto& c : cases)
        EXPECT_EQ(DetectPictureFormat(reinterpret_cast<const uint8_t*>(c.bytes), c.n), c.f) << c.bytes;
}

// Encodes and decodes in memory, at each depth, and requires equal colours and the expected depth.
TEST(Picture, LosslessRoundTripsKeepPixelsAndDepth)
{
    for (const Codec& codec : kLossless)
        for (int bpp : {1, 8, 24, 32}) {
            SCOPED_TRACE(std::string(codec.ext) + " " + std::to_string(bpp));
            Dib original = Sample(bpp);
            std::vector<uint8_t> bytes = PictureEncoder::EncodeMemory(original, codec.format);
            Dib back = PictureDecoder::DecodeMemory(bytes.data(), bytes.size());
            // Depths 1 and 8 come back as they were, while both 24 and 32 come back as 32.
            EXPECT_EQ(back.GetBitsPerPixel(), bpp == 8 || bpp == 1 ? bpp : 32);
            EXPECT_EQ(MaxDifference(original, back), 0);
            if (bpp == 8) {
                // The sample has 13 * 7 = 91 pixels and so uses at most 91 of the 256 entries.
                // Equal pixels alone would not show that an unused entry was lost.
                EXPECT_EQ(back.GetPalette(), original.GetPalette());
            }
        }
}

// Covers a colour picture with and without optimised Huffman tables, then a grey one. The tables
// change only how the coefficients are packed, so both settings have to meet the same tolerance.
TEST(Picture, JpegRoundTripWithinTolerance)
{
    for (bool optimise : {true, false}) {
        PictureEncodeOptions o;
        o.jpegQuality = 90;
        o.jpegOptimizeHuffman = optimise;
        Dib original = Smooth();
        auto bytes = PictureEncoder::EncodeMemory(original, PictureFormat::jpeg, o);
        Dib back = PictureDecoder::DecodeMemory(bytes.data(), bytes.size());
        EXPECT_EQ(back.GetBitsPerPixel(), 32);
        EXPECT_LE(MaxDifference(original, back), 8);
        // JFIF density 72 x 72 dots per inch.
        ASSERT_GT(bytes.size(), 20u);
        // Offsets in a JFIF file: start marker at 0, APP0 marker at 2, its length at 4, "JFIF"
        // with its zero at 6, version at 11, unit at 13, then the two densities, high byte first.
        // Unit 1 means dots per inch, and 72 is stored as 0, 72. The size check above keeps these
        // reads inside the vector.
        EXPECT_EQ(bytes[13], 1);
        EXPECT_EQ(bytes[14] << 8 | bytes[15], 72);
        EXPECT_EQ(bytes[16] << 8 | bytes[17], 72);
    }
    // A grey picture stays grey.
    Dib grey(16, 8, 8);
    // Values run up to 15 * 10 + 7 = 157, so the index does not wrap. No palette entry is set
    // here, so the picture relies on the palette a new 8-bit Dib starts with.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            grey.SetPixel8(x, y, uint8_t(x * 10 + y));
    auto bytes = PictureEncoder::EncodeMemory(grey, PictureFormat::jpeg);
    Dib back = PictureDecoder::DecodeMemory(bytes.data(), bytes.size());
    EXPECT_EQ(back.GetBitsPerPixel(), 8);
    EXPECT_LE(MaxDifference(grey, back), 6);
}

// Writes each picture to a file, lets Pillow read it, and compares size, resolution and pixels
// with the original, so an error that the encoder and decoder share cannot cancel itself out.
TEST(Picture, FilesAreReadByPillowWithSamePixels)
{
    REQUIRE_PYTHON_MODULES("PIL");
    std::string dir = testutil::MakeTempDir("pic");
    // The tolerance also picks the picture and the kind of comparison: 0 takes the varied sample
    // and demands equal text, anything else takes the smooth picture and compares channel by
    // channel.
    struct Case {
        PictureFormat format;
        const char* ext;
        int bpp;
        int tolerance;
    } cases[] = {{PictureFormat::bmp, "bmp", 8, 0},  {PictureFormat::bmp, "bmp", 32, 0},
                 {PictureFormat::bmp, "bmp", 1, 0},  {PictureFormat::png, "png", 8, 0},
                 {PictureFormat::png, "png", 32, 0}, {PictureFormat::png, "png", 1, 0},
                 {PictureFormat::tiff, "tif", 8, 0}, {PictureFormat::tiff, "tif", 32, 0},
                 {PictureFormat::tiff, "tif", 1, 0}, {PictureFormat::jpeg, "jpg", 32, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ext) + " " + std::to_string(c.bpp));
        Dib original = c.tolerance ? Smooth() : Sample(c.bpp);
        // Depth and extension both go into the name, as in "p8.bmp", so the ten cases do not
        // overwrite one another.
        std::string path = dir + "/p" + std::to_string(c.bpp) + "." + c.ext;
        PictureEncodeOptions options;
        options.jpegQuality = 90;
        PictureEncoder::EncodeFile(original, c.format, path, options);
        std::string out;
        // A failing script ends the test here with its output shown; otherwise the parsing below
        // would work on text that is not there.
        ASSERT_EQ(testutil::RunPython(kPillowColours, {path}, &out), 0) << out;
        std::istringstream in(out);
        int w = 0, h = 0;
        int dpiX = 0, dpiY = 0;
        in >> w >> h >> dpiX >> dpiY;
        EXPECT_EQ(w, original.GetWidth());
        EXPECT_EQ(h, original.GetHeight());
        // The resolution the encoders write: 72 dots per inch.
        EXPECT_EQ(dpiX, 72);
        EXPECT_EQ(dpiY, 72);
        std::string rest;
        // The number reads above stop before the end of the first line. The first getline takes
        // what is left of that line, the second takes the line of pixels; with only one call, rest
        // would be empty.
        std::getline(in, rest);
        std::getline(in, rest);
        if (c.tolerance == 0) {
            EXPECT_EQ(rest, ColourText(original));
        } else {
            // Compare value by value.
            std::istringstream a(rest);
            int worst = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    int r, g, b;
                    // Reading a char swallows the comma between two numbers. The spaces between
                    // pixels need no handling because formatted reads skip them.
                    char comma;
                    a >> r >> comma >> g >> comma >> b;
                    COLORREF p = original.GetPixelColor(x, y);
                    worst = std::max({worst, std::abs(r - GetRValue(p)), std::abs(g - GetGValue(p)),
                                      std::abs(b - GetBValue(p))});
                }
            EXPECT_LE(worst, c.tolerance);
        }
    }
}

// Works in the other direction from the test above: Pillow writes the files and prints the colours
// it reads back from them, and the decoder has to arrive at the same colours.
TEST(Picture, DecodesPillowFiles)
{
    REQUIRE_PYTHON_MODULES("PIL");
    std::string dir = testutil::MakeTempDir("pil");
    // Each output line holds a file name, a space and that file's pixels. The files vary in colour
    // mode, in compression (the LZW TIFF) and in row order (the interlaced GIF). The JPEG colours
    // are printed after reloading, so they already contain the compression loss.
    const char* script = R"(
import sys
from PIL import Image
d = sys.argv[1]
rgb = Image.new('RGB', (11, 6))
rgb.putdata([((x * 23) % 256, (y * 41) % 256, (x * y * 3) % 256) for y in range(6) for x in range(11)])
rgb.save(d + '/rgb.png')
rgb.save(d + '/rgb.bmp')
rgb.save(d + '/rgb.tif')
rgb.save(d + '/rgb.tif.lzw.tif', compression='tiff_lzw')
rgba = rgb.convert('RGBA'); rgba.save(d + '/rgba.png')
rgb.convert('L').save(d + '/grey.png')
rgb.convert('L').save(d + '/grey.tif')
rgb.convert('1').save(d + '/bits.png')
rgb.convert('P', palette=Image.ADAPTIVE, colors=50).save(d + '/pal.png')
rgb.convert('P', palette=Image.ADAPTIVE, colors=50).save(d + '/pal.gif', interlace=True)
rgb.convert('P', palette=Image.ADAPTIVE, colors=16).save(d + '/pal4.bmp')
big = Image.new('RGB', (40, 30)); big.putdata([(x * 6, y * 8, 100) for y in range(30) for x in range(40)])
big.save(d + '/smooth.jpg', quality=95)
big.convert('L').save(d + '/grey.jpg', quality=95)
for n in ['rgb.png', 'rgb.bmp', 'rgb.tif', 'rgb.tif.lzw.tif', 'rgba.png', 'grey.png', 'grey.tif', 'bits.png', 'pal.png', 'pal.gif', 'pal4.bmp', 'smooth.jpg', 'grey.jpg']:
    im = Image.open(d + '/' + n).convert('RGB')
    print(n, ' '.join('%d,%d,%d' % p for p in im.getdata()))
)";
    std::string out;
    ASSERT_EQ(testutil::RunPython(script, {dir}, &out), 0) << out;
    std::istringstream lines(out);
    std::string line;
    int files = 0;
    while (std::getline(lines, line)) {
        // The name ends at the first space, so names in the script must not contain one.
        auto space = line.find(' ');
        std::string name = line.substr(0, space);
        SCOPED_TRACE(name);
        Dib d = PictureDecoder::DecodeFile(dir + "/" + name);
        // The script joins pixels with spaces but adds none at the end, while ColourText does, so
        // one is appended here.
        std::string expected = line.substr(space + 1) + " ";
        if (name.find(".jpg") == std::string::npos) {
            EXPECT_EQ(ColourText(d), expected);
        } else {
            std::istringstream a(expected);
            int worst = 0;
            for (int y = 0; y < d.GetHeight(); ++y)
                for (int x = 0; x < d.GetWidth(); ++x) {
                    int r, g, b;
                    char comma;
                    a >> r >> comma >> g >> comma >> b;
                    COLORREF p = d.GetPixelColor(x, y);
                    worst = std::max({worst, std::abs(r - GetRValue(p)), std::abs(g - GetGValue(p)),
                                      std::abs(b - GetBValue(p))});
                }
            // Both sides decode the same JPEG file, so only differences between decoders count
            // here, not compression loss. That is why 2 is enough where a full round trip is
            // allowed 8.
            EXPECT_LE(worst, 2);
        }
        // Pillow's files cut short: an error (GIF may keep what its first image had), never a crash.
        std::vector<uint8_t> whole = testutil::ReadFileBytes(dir + "/" + name);
        // The cuts fall right after a GIF signature's worth of bytes, in the middle of the file,
        // and 3 bytes before its end, where little more than the closing bytes are missing.
        for (size_t cut : {size_t(6), whole.size() / 2, whole.size() - 3}) {
            try {
                PictureDecoder::DecodeMemory(whole.data(), cut);
                // Reached only when the decoder returned a picture for the shortened data; that is
                // accepted for the GIF file alone.
                EXPECT_NE(name.find(".gif"), std::string::npos) << "cut at " << cut;
            } catch (const PictureException&) {
            }
        }
        // Palette files must keep their depth instead of being widened to 32 bits, which the
        // colour comparison above would not notice.
        if (name == "pal.gif" || name == "pal.png") {
            EXPECT_EQ(d.GetBitsPerPixel(), 8);
        }
        if (name == "bits.png") {
            EXPECT_EQ(d.GetBitsPerPixel(), 1);
        }
        ++files;
    }
    // Matches the 13 names in the script's last loop. Without it a script that printed nothing
    // would let the test pass. Adding a file there means changing this number.
    EXPECT_EQ(files, 13);
}

// Starts from valid files of four formats and damages them in two ways, then tries a bare
// signature and paths that cannot be opened. Failures must arrive as PictureException, as another
// exception type would end the test.
TEST(Picture, DamagedFilesGiveErrors)
{
    std::vector<std::pair<PictureFormat, std::vector<uint8_t>>> files;
    for (const Codec& c : kLossless)
        files.emplace_back(c.format, PictureEncoder::EncodeMemory(Sample(32, 40, 30), c.format));
    files.emplace_back(PictureFormat::jpeg, PictureEncoder::EncodeMemory(Smooth(), PictureFormat::jpeg));
    for (auto& [format, bytes] : files) {
        SCOPED_TRACE(int(format));
        // Cut short: always an error.
        for (size_t cut : {size_t(10), bytes.size() / 3, bytes.size() / 2, bytes.size() - 20}) {
            // The shortened bytes get a vector of their own, so a read past the cut leaves the
            // allocation instead of landing in the rest of the valid file.
            std::vector<uint8_t> part(bytes.begin(), bytes.begin() + long(cut));
            EXPECT_THROW(PictureDecoder::DecodeMemory(part.data(), part.size()), PictureException) << cut;
        }
        // Scribbled over: an error or some picture, never a crash.
        std::srand(7);
        // The seed is set again for each format, so a failing round can be repeated with the same
        // random numbers.
        for (int round = 0; round < 40; ++round) {
            std::vector<uint8_t> bad = bytes;
            // Offsets start at 4: a file of 100 bytes is changed somewhere in 4 to 99. Keeping the
            // first four bytes preserves the start of each signature, so damage can get past
            // detection into the decoders. Two of the eight writes may hit the same byte.
            for (int k = 0; k < 8; ++k)
                bad[4 + size_t(std::rand()) % (bad.size() - 4)] = uint8_t(std::rand());
            try {
                PictureDecoder::DecodeMemory(bad.data(), bad.size());
            } catch (const PictureException& e) {
                EXPECT_FALSE(std::string(e.what()).empty());
            }
        }
    }
    // The six signature bytes are enough for the detector to answer gif, so the error has to come
    // from decoding: only two of the seven bytes of the screen descriptor follow.
    const uint8_t junk[] = {'G', 'I', 'F', '8', '9', 'a', 1, 0};
    EXPECT_THROW(PictureDecoder::DecodeMemory(junk, sizeof junk), PictureException);
    EXPECT_THROW(PictureDecoder::DecodeFile("/nonexistent/x.png"), PictureException);
    EXPECT_THROW(PictureEncoder::EncodeFile(Sample(8), PictureFormat::png, "/nonexistent/x.png"),
                 PictureException);
}

// 32-bit bitmaps with colour masks wider than 24 bits: each channel is scaled
// to 8 bits without wrapping. Red 27 bits, green 3 and blue 2; the expected
// bytes are round(value / largest * 255).
TEST(Picture, WideBmpColourMasksScaleWithoutWrapping)
{
    // The third pixel works out as follows: red is 0x2000000 of 0x7FFFFFF, or 63.75, giving 64;
    // green is 4 of 7, or 145.7, giving 146; blue is 2 of 3, giving 170. For the second pixel,
    // 2^26 * 255 is about 17 thousand million, which would wrap in 32 bits.
    const uint32_t pixels[] = {0xFFFFFFFFu, 0x80000000u, 0x40000000u | 0x10u | 0x2u};
    const uint8_t expected[][3] = {{255, 255, 255}, {128, 0, 0}, {64, 146, 170}};
    std::vector<uint8_t> bmp;
    // Appends values with the low byte first, as BMP stores them; le32 is two le16 calls, low half
    // first. The order of the calls below is therefore the order of the fields in the file.
    auto le16 = [&](uint32_t v) { bmp.insert(bmp.end(), {uint8_t(v), uint8_t(v >> 8)}); };
    auto le32 = [&](uint32_t v) { le16(v & 0xFFFF), le16(v >> 16); };
    // File header, info header and three masks: 14 + 40 + 12 = 66, where the pixels begin. Three
    // pixels of 4 bytes make the whole file 78 bytes.
    const uint32_t offBits = 14 + 40 + 12;
    bmp = {'B', 'M'};
    le32(offBits + 4 * 3), le32(0), le32(offBits);
    // Info header: its own size 40, 3 x 1 pixels, one plane, 32 bits, compression 3 for bit
    // fields, 12 bytes of pixels, 2835 dots per metre both ways and no palette counts. The masks
    // follow for red, green and blue.
    le32(40), le32(3), le32(1), le16(1), le16(32), le32(3), le32(4 * 3), le32(2835), le32(2835), le32(0), le32(0);
    le32(0xFFFFFFE0u), le32(0x1Cu), le32(0x3u);
    for (uint32_t p : pixels)
        le32(p);
    const Dib dib = PictureDecoder::DecodeMemory(bmp.data(), bmp.size());
    ASSERT_EQ(dib.GetWidth(), 3);
    for (int x = 0; x < 3; ++x) {
        SCOPED_TRACE(x);
        // The value holds red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7; the casts
        // drop everything above the wanted byte.
        const uint32_t bgra = dib.GetPixel32(x, 0);
        EXPECT_EQ(uint8_t(bgra >> 16), expected[x][0]);
        EXPECT_EQ(uint8_t(bgra >> 8), expected[x][1]);
        EXPECT_EQ(uint8_t(bgra), expected[x][2]);
    }
}

TEST(Picture, ProgressReportsAndCancels)
{
    // Checks on each call that progress does not go backwards. Because last survives a run that
    // ended at 1.0, it must be set back to -1 before the next run, or the first report would fail.
    struct Recorder : IProgressNotification {
        double last = -1;
        int calls = 0;
        bool cancel = false;
        void OnProgress(double f) override
        {
            EXPECT_GE(f, last);
            last = f;
            ++calls;
        }
        bool IsCancelled() override { return cancel; }
    } rec;
    Dib big = Sample(32, 300, 300);
    for (PictureFormat format : {PictureFormat::tiff, PictureFormat::png, PictureFormat::jpeg}) {
        SCOPED_TRACE(int(format));
        rec = Recorder{};
        auto bytes = PictureEncoder::EncodeMemory(big, format, {}, &rec);
        // More than two calls show that reports also come during the work, not just at its start
        // and end.
        EXPECT_GT(rec.calls, 2);
        rec.last = -1;
        rec.calls = 0;
        PictureDecoder::DecodeMemory(bytes.data(), bytes.size(), &rec);
        EXPECT_GT(rec.calls, 2);
        EXPECT_DOUBLE_EQ(rec.last, 1.0);
        // Cancellation is requested before the work begins, so the first time the decoder asks, it
        // must give up and report the code cancelled.
        rec.cancel = true;
        rec.last = -1;
        try {
            PictureDecoder::DecodeMemory(bytes.data(), bytes.size(), &rec);
            // FAIL leaves the test function at once, so the encoder check below runs only after a
            // decode that really was cancelled.
            FAIL() << "not cancelled";
        } catch (const PictureException& e) {
            EXPECT_EQ(e.code(), PictureException::cancelled);
        }
        rec.last = -1;
        EXPECT_THROW(PictureEncoder::EncodeMemory(big, format, {}, &rec), PictureException);
    }
}

namespace {

// Red, green, blue bytes of a 32-bit picture, top row first, as Pillow gives them.
std::vector<uint8_t> RgbOf(const Dib& d)
{
    // Gives three bytes per pixel and leaves alpha out, so pictures compared through it need only
    // match in colour. Differing sizes mostly show as vectors of differing length: 1100 x 1000
    // pixels give 3,300,000 bytes.
    std::vector<uint8_t> out;
    for (int y = 0; y < d.GetHeight(); ++y)
        for (int x = 0; x < d.GetWidth(); ++x) {
            const COLORREF c = d.GetPixelColor(x, y);
            out.insert(out.end(), {uint8_t(GetRValue(c)), uint8_t(GetGValue(c)), uint8_t(GetBValue(c))});
        }
    return out;
}

} // namespace

// Pictures of a megapixel and more are coded on several threads and stream
// through their files; what they write is read the same by Pillow, and a
// save that fails or is cancelled leaves the previous file as it was.
TEST(Picture, LargePicturesCodedOnThreadsThroughFiles)
{
    const std::string dir = testutil::MakeTempDir("large");
    Dib big(1100, 1000, 32);
    for (int y = 0; y < big.GetHeight(); ++y)
        for (int x = 0; x < big.GetWidth(); ++x)
            big.SetPixelColor(x, y, RGB((x * 7 + y) & 0xFF, (y * 3) & 0xFF, ((x ^ y) * 5) & 0xFF));
    // Asks for cancellation once the last reported fraction has reached cancelAt. The default of 2
    // lies beyond the end value 1.0, so such a recorder only listens and can serve several runs in
    // a row.
    struct Recorder : IProgressNotification {
        double cancelAt = 2;
        double last = 0;
        void OnProgress(double f) override { last = f; }
        bool IsCancelled() override { return last >= cancelAt; }
    };
    const Codec codecs[] = {
        {PictureFormat::png, "png"}, {PictureFormat::tiff, "tif"}, {PictureFormat::jpeg, "jpg"}};
    for (const Codec& c : codecs) {
        SCOPED_TRACE(c.ext);
        const std::string path = dir + "/big." + c.ext;
        // Puts something at the path beforehand, so the save has to replace an existing file and
        // not merely create one.
        testutil::WriteFileBytes(path, {'o', 'l', 'd'});
        Recorder progress;
        PictureEncoder::EncodeFile(big, c.format, path, {}, &progress);
        EXPECT_DOUBLE_EQ(progress.last, 1.0);
        const Dib back = PictureDecoder::DecodeFile(path, &progress);
        // The same pixels as from memory, and for lossless formats the picture itself.
        const auto bytes = PictureEncoder::EncodeMemory(big, c.format);
        EXPECT_EQ(RgbOf(back), RgbOf(PictureDecoder::DecodeMemory(bytes.data(), bytes.size())));
        if (c.format != PictureFormat::jpeg) {
            EXPECT_EQ(RgbOf(back), RgbOf(big));
        }
        // Cut short, the file gives an error.
        const auto whole = testutil::ReadFileBytes(path);
        const std::string cut = dir + "/cut." + c.ext;
        testutil::WriteFileBytes(cut,
                                 std::vector<uint8_t>(whole.begin(), whole.begin() + long(whole.size() / 2)));
        EXPECT_THROW(PictureDecoder::DecodeFile(cut), PictureException);
        // The folder check below allows only names that begin with "big.", so the cut copy has to
        // be gone before it runs.
        std::remove(cut.c_str());

        // Cancelled half way, a save keeps the previous file and leaves nothing else.
        Recorder cancel;
        // The cancelled save uses a picture of another size and content, so had any of it reached
        // the path, the comparison with whole would differ.
        cancel.cancelAt = 0.5;
        try {
            PictureEncoder::EncodeFile(Sample(32, 1200, 1100), c.format, path, {}, &cancel);
            ADD_FAILURE() << "not cancelled";
        } catch (const PictureException& e) {
            EXPECT_EQ(e.code(), PictureException::cancelled);
        }
        EXPECT_EQ(testutil::ReadFileBytes(path), whole);
        // A search backwards from position 0 can match only at the start of the name. Files saved
        // for the earlier formats start with "big." as well and are accepted.
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            EXPECT_EQ(entry.path().filename().string().rfind("big.", 0), 0u) << entry.path();
        // And a cancelled decode stops too.
        Recorder stop;
        stop.cancelAt = 0.3;
        EXPECT_THROW(PictureDecoder::DecodeFile(path, &stop), PictureException);
    }

    // Pillow reads each file with the same pixels (for JPEG through the same library, so the
    // shared-out decode must match its single one exactly).
    REQUIRE_PYTHON_MODULES("PIL");
    // Uses the files left by the first loop, which must have survived the cancelled saves. The raw
    // colours go through a side file, since 3.3 million bytes would be unwieldy as printed text.
    for (const Codec& c : codecs) {
        SCOPED_TRACE(c.ext);
        const std::string path = dir + "/big." + c.ext;
        std::string out;
        ASSERT_EQ(testutil::RunPython("import sys\nfrom PIL import Image\n"
                                      "open(sys.argv[2], 'wb').write(Image.open(sys.argv[1])"
                                      ".convert('RGB').tobytes())\n",
                                      {path, path + ".rgb"}, &out),
                  0)
            << out;
        Recorder progress;
        EXPECT_EQ(testutil::ReadFileBytes(path + ".rgb"), RgbOf(PictureDecoder::DecodeFile(path, &progress)));
        std::remove((path + ".rgb").c_str());
    }
}

namespace {

// What libpng writes of a colour picture through its own row interface, with
// the encoder's settings: the bytes a PNG of ours has always had.
std::vector<uint8_t> LibpngBytes(const Dib& picture, int level, bool alpha, int dpi)
{
    // Returns an empty vector when libpng reports an error, so callers check for that before
    // comparing. The level, alpha and resolution must be those given to the encoder, as each of
    // them changes the bytes.
    struct Out {
        std::vector<uint8_t> bytes;
    } out;
    // Without handlers of our own, libpng reports an error by jumping back to the setjmp below,
    // which then returns non-zero and runs the clean-up.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    // libpng takes a plain function pointer, so the lambda cannot capture anything; it finds the
    // output through the pointer registered with it.
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, size_t n) {
            auto* o = static_cast<Out*>(png_get_io_ptr(p));
            o->bytes.insert(o->bytes.end(), data, data + n);
        },
        nullptr);
    png_set_compression_level(png, level);
    const int bpp = picture.GetBitsPerPixel();
    png_set_IHDR(png, info, png_uint_32(picture.GetWidth()), png_uint_32(picture.GetHeight()), 8,
                 alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // PNG stores whole dots per metre: 150 / 0.0254 = 5905.5 becomes 5906, and 72 becomes 2835.
    // Rounding differently would change the bytes of the chunk.
    const auto ppm = png_uint_32(std::lround(dpi / 0.0254));
    png_set_pHYs(png, info, ppm, ppm, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    // The row transformations are set once the header is written. Rows hold blue first while PNG
    // wants red first; for 32-bit rows written without alpha, the filler setting makes libpng drop
    // each fourth byte.
    png_set_bgr(png);
    if (bpp == 32 && !alpha)
        png_set_filler(png, 0, PNG_FILLER_AFTER);
    for (int y = 0; y < picture.GetHeight(); ++y)
        png_write_row(png, picture.GetLine(y));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out.bytes;
}

} // namespace

// Large colour pictures are filtered on several threads and deflated apart
// from libpng, yet every byte is the one libpng itself writes: rows of noise,
// gradients, flat runs and stripes make every filter win somewhere.
TEST(Picture, LargePngBytesAreLibpngsOwn)
{
    if (std::thread::hardware_concurrency() < 2)
        GTEST_SKIP() << "one processor: large pictures are encoded without threads here";
    const int width = 1100, height = 1000; // a last band shorter than the others
    uint32_t seed = 7;
    // A fixed seed gives the same noise on every run. The top 8 of 32 bits are used, giving 0 to
    // 255, because the low bits of such a generator repeat after short periods.
    auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return int(seed >> 24);
    };
    for (int bpp : {24, 32}) {
        Dib picture(width, height, bpp);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // Tiles of 211 x 37 pixels take turns among five kinds of content: x = 500, y =
                // 100 gives (2 + 2) % 5 = 4, the gradient with a little noise of 0 to 7 added.
                const int kind = (y / 37 + x / 211) % 5;
                const int v = kind == 0   ? noise()
                              : kind == 1 ? (x + 2 * y) & 0xFF
                              : kind == 2 ? 200
                              : kind == 3 ? ((x / 3) % 2) * 255
                                          : (x * y / 97 + noise() / 32) & 0xFF;
                picture.SetPixelColor(x, y, RGB(v, (v * 3 + y) & 0xFF, (255 - v + x) & 0xFF));
            }
        // SetPixelColor is given no alpha, so it is written straight into the fourth byte of each
        // pixel. The runs without alpha must then leave these varying bytes out of the file.
        if (bpp == 32)
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    picture.GetLine(y)[4 * x + 3] = uint8_t(x ^ y);
        for (bool alpha : {false, true}) {
            if (alpha && bpp == 24)
                continue;
            for (int level : {1, 6}) {
                SCOPED_TRACE(testing::Message() << bpp << " bits, alpha " << alpha << ", level " << level);
                PictureEncodeOptions options;
                options.pngCompressionLevel = level;
                options.keepAlpha = alpha;
                // Differs from the 72 that the encoders write by default, so the comparison also
                // covers the option reaching the file.
                options.dotsPerInch = 150;
                const auto ours = PictureEncoder::EncodeMemory(picture, PictureFormat::png, options);
                const auto reference = LibpngBytes(picture, level, alpha, 150);
                ASSERT_FALSE(reference.empty());
                EXPECT_EQ(ours.size(), reference.size());
                // Comparing inside EXPECT_TRUE keeps a failure from printing the contents of two
                // large vectors; the size check above gives the useful hint.
                EXPECT_TRUE(ours == reference);
            }
        }
    }
}

using testutil::RunWithRoom;

// Threads that cannot start (some or all of them) leave the coders working on
// this thread alone: same bytes, same picture, nothing thrown or aborted.
TEST(Picture, LargePngWithoutThreads)
{
#ifdef ZELK_TEST_SANITIZED
    GTEST_SKIP() << "sanitizers reserve more address space than a limit allows";
#else
    if (std::thread::hardware_concurrency() < 2)
        GTEST_SKIP() << "one processor: large pictures are coded without threads here";
    pthread_attr_t attr;
    size_t stack = 0;
    // If the default attributes cannot be read, stack stays 0 and the check below skips the test.
    if (pthread_getattr_default_np(&attr) == 0) {
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
    }
    if (stack < (size_t(4) << 20))
        GTEST_SKIP() << "thread stacks too small to tell apart from the coders' own memory";
    // Compressible, so that the output stays well inside the room allowed.
    const int width = 1100, height = 1000;
    Dib picture(width, height, 32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.SetPixelColor(x, y, RGB(x & 0xFF, y & 0xFF, (x / 64 + y / 64) & 0xFF));
    PictureEncodeOptions options;
    options.pngCompressionLevel = 6;
    const auto reference = LibpngBytes(picture, 6, false, options.dotsPerInch);
    ASSERT_FALSE(reference.empty());
    // With 8 MiB stacks this is 4 MiB: room for the coder's buffers but too little for a thread.
    const size_t margin = stack / 2; // the coders' buffers, but never a whole stack
    // Room for none, one or two threads. With 8 MiB stacks, two means 4 MiB + 2 * (8 MiB + 64 KiB)
    // = 21,102,592 bytes. The lambda turns the byte comparison into 0 for equal, 1 for different.
    for (int stacks : {0, 1, 2}) {
        SCOPED_TRACE(testing::Message() << stacks << " thread stacks of room");
        const int result = RunWithRoom(margin + size_t(stacks) * (stack + 65536), [&] {
            return PictureEncoder::EncodeMemory(picture, PictureFormat::png, options) == reference ? 0 : 1;
        });
        EXPECT_EQ(result, 0);
    }
    // Decoding a picture this large maps its pages ahead on a thread.
    const size_t bits = size_t(width) * height * 4;
    // The decoded pixels take 1100 * 1000 * 4 = 4,400,000 bytes; what is left beyond them is again
    // half a stack, so the helper thread cannot start and decoding must manage without it.
    const int result = RunWithRoom(bits + margin, [&] {
        const Dib back = PictureDecoder::DecodeMemory(reference.data(), reference.size());
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (back.GetPixelColor(x, y) != picture.GetPixelColor(x, y))
                    return 1;
        return 0;
    });
    EXPECT_EQ(result, 0);

    // A long, low picture: the band buffers are as low as the picture is.
    Dib wide(100000, 11, 32);
    // 100000 x 11 is again 1.1 million pixels, but a row takes 400,000 bytes. Buffers sized for
    // 100 rows would need 40,000,000 bytes each, more than the 32 MiB allowed below on top of four
    // stacks.
    for (int y = 0; y < wide.GetHeight(); ++y)
        for (int x = 0; x < wide.GetWidth(); ++x)
            wide.SetPixelColor(x, y, RGB((x / 256) & 0xFF, y * 20, 90));
    const auto wideReference = LibpngBytes(wide, 6, false, options.dotsPerInch);
    ASSERT_FALSE(wideReference.empty());
    EXPECT_EQ(RunWithRoom(4 * (stack + 65536) + (size_t(32) << 20),
                          [&] {
                              return PictureEncoder::EncodeMemory(wide, PictureFormat::png, options) == wideReference
                                         ? 0
                                         : 1;
                          }),
              0);
#endif
}
