// Decoders refuse pictures above the size limits from the header alone, before
// allocating anything for them.
#include "platform/base/Picture.h"

#include "common/TestUtil.h"

#include <gtest/gtest.h>
#include <zlib.h>

using namespace plat;
using picture_detail::DecodeLimits;

namespace {

// Sets the decoding limits for one block. The limits are shared by all decoding in the program, so
// the destructor puts the old ones back even when a failed ASSERT leaves the test early.
struct LimitsScope {
    // Member initialisers run before the constructor body, so this still reads the old limits.
    DecodeLimits saved = picture_detail::GetDecodeLimits();
    explicit LimitsScope(const DecodeLimits& limits) { picture_detail::SetDecodeLimits(limits); }
    ~LimitsScope() { picture_detail::SetDecodeLimits(saved); }
};

// Writes the low n bytes of v, highest first: 60000 is 0xEA60, so n = 4 gives 00 00 EA 60 and n =
// 2 gives EA 60. The vector must already reach to at + n.
void PutBE(std::vector<uint8_t>& b, size_t at, uint32_t v, int n)
{
    for (int i = 0; i < n; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * (n - 1 - i)));
}

// The factors keep a 13 x 7 picture within a byte per channel: at most 12 * 20 = 240 and 6 * 30 =
// 180.
Dib Sample(int w, int h)
{
    Dib d(w, h, 32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            d.SetPixelColor(x, y, RGB(x * 20, y * 30, 90));
    return d;
}

// A small valid file of the format whose header then claims width x height.
std::vector<uint8_t> Claiming(PictureFormat format, uint32_t width, uint32_t height)
{
    std::vector<uint8_t> b;
    switch (format) {
    case PictureFormat::png: {
        b = PictureEncoder::EncodeMemory(Sample(13, 7), format);
        PutBE(b, 16, width, 4);
        PutBE(b, 20, height, 4);
        // The checksum covers the 4 bytes of the chunk type and the 13 of the header data, from 12
        // up to 29. It has to be renewed after both sizes are written, or a reader could refuse
        // the file as damaged and not for its size.
        PutBE(b, 29, uint32_t(crc32(0, b.data() + 12, 17)), 4);
        break;
    }
    case PictureFormat::jpeg: {
        b = PictureEncoder::EncodeMemory(Sample(13, 7), format);
        // Looks for the first baseline (C0) or progressive (C2) frame header. Height comes before
        // width there, two bytes each, and the last byte written is i + 8, which the loop
        // condition keeps inside the file.
        for (size_t i = 2; i + 9 < b.size(); ++i)
            if (b[i] == 0xFF && (b[i + 1] == 0xC0 || b[i + 1] == 0xC2)) {
                PutBE(b, i + 5, height, 2);
                PutBE(b, i + 7, width, 2);
                break;
            }
        break;
    }
    case PictureFormat::gif:
        // Logical screen and first image of width x height, two colours, an image of one code.
        b = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255,
             ',', 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 0x4C, 0x01, 0, ';'};
        // The screen size is at 6 and the image size at 24, both low byte first in 16 bits. Both
        // are changed so that they agree.
        for (size_t at : {size_t(6), size_t(24)}) {
            b[at] = uint8_t(width), b[at + 1] = uint8_t(width >> 8);
            b[at + 2] = uint8_t(height), b[at + 3] = uint8_t(height >> 8);
        }
        break;
    case PictureFormat::tiff: {
        b = PictureEncoder::EncodeMemory(Sample(13, 7), format);
        // The header holds the offset of the directory, low byte first. The directory is a 16-bit
        // count followed by entries of 12 bytes.
        const uint32_t ifd = b[4] | b[5] << 8 | b[6] << 16 | uint32_t(b[7]) << 24;
        const unsigned count = b[ifd] | b[ifd + 1] << 8;
        for (unsigned i = 0; i < count; ++i) {
            const size_t e = ifd + 2 + 12 * i;
            const unsigned tag = b[e] | b[e + 1] << 8, type = b[e + 2] | b[e + 3] << 8;
            // Tags 256 and 257 are the width and the height; the other entries stay as encoded.
            if (tag != 256 && tag != 257)
                continue;
            const uint32_t v = tag == 256 ? width : height;
            // Type 3 is a 16-bit value and fills only the first two bytes of the value field,
            // which starts 8 bytes into the entry.
            for (int k = 0; k < (type == 3 ? 2 : 4); ++k)
                b[e + 8 + size_t(k)] = uint8_t(v >> (8 * k));
        }
        break;
    }
    default: {
        b = PictureEncoder::EncodeMemory(Sample(13, 7), format);
        for (int k = 0; k < 4; ++k) {
            b[18 + size_t(k)] = uint8_t(width >> (8 * k));
            b[22 + size_t(k)] = uint8_t(height >> (8 * k));
        }
    }
    }
    return b;
}

// Gives either the decoded size or the reason for refusal as text, so one string comparison covers
// both outcomes. Exceptions of other types pass through and fail the test.
std::string DecodeError(const std::vector<uint8_t>& bytes)
{
    try {
        Dib d = PictureDecoder::DecodeMemory(bytes.data(), bytes.size());
        return "decoded " + std::to_string(d.GetWidth()) + " x " + std::to_string(d.GetHeight());
    } catch (const PictureException& e) {
        return e.what();
    }
}

} // namespace

TEST(PictureLimits, TinyFilesClaimingHugePicturesAreRefusedWithTheReason)
{
    // Each claim is above the default limit of 2^27 pixels; none may reach an allocation.
    const struct {
        // The claims of 1000000 x 200 and 20000 x 10000 are 200 million pixels, not far above the
        // limit. 60000 x 60000 is 3.6 billion, more than a signed 32-bit product can hold.
        PictureFormat format;
        uint32_t width, height;
    } cases[] = {{PictureFormat::png, 60000, 60000},  {PictureFormat::png, 1000000, 200},
                 {PictureFormat::jpeg, 65000, 65000}, {PictureFormat::gif, 65535, 65535},
                 {PictureFormat::gif, 20000, 10000},  {PictureFormat::tiff, 65535, 65535}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.format)) + " " + std::to_string(c.width) + " x " +
                     std::to_string(c.height));
        const std::vector<uint8_t> bytes = Claiming(c.format, c.width, c.height);
        EXPECT_LT(bytes.size(), 1000u);
        // rfind with position 0 can match only at the start, so this asks whether the message
        // begins with the text, and the rest of it is left open.
        EXPECT_EQ(DecodeError(bytes).rfind("Picture too large: " + std::to_string(c.width) + " x " +
                                               std::to_string(c.height) + " pixels (the limit is 134217728 pixels",
                                           0),
                  0u)
            << DecodeError(bytes);
    }
}

TEST(PictureLimits, EveryDecoderStopsExactlyAtTheLimit)
{
    // 13 x 7 pictures of our encoders (91 pixels) and a 7 x 5 GIF (35 pixels)
    // decode at a limit of their pixel count and are refused one pixel below.
    struct File {
        // The sizes are 64 bits wide, as is their product, which becomes the pixel limit below.
        std::vector<uint8_t> bytes;
        uint64_t width, height;
    };
    std::vector<File> files;
    for (PictureFormat format : {PictureFormat::bmp, PictureFormat::png, PictureFormat::jpeg, PictureFormat::tiff})
        files.push_back({PictureEncoder::EncodeMemory(Sample(13, 7), format), 13, 7});
    files.push_back({testutil::ReadFileBytes(testutil::SourceDir() + "/tests/fuzz/seeds/picture/plain.gif"), 7, 5});
    for (const File& f : files) {
        SCOPED_TRACE(int(DetectPictureFormat(f.bytes.data(), f.bytes.size())));
        const std::string size = std::to_string(f.width) + " x " + std::to_string(f.height);
        {
            // The first number limits pixels, the second bytes. A megabyte is ample for these
            // pictures, so here the pixel count alone decides: 13 * 7 = 91 is still accepted at a
            // limit of 91.
            LimitsScope limits({f.width * f.height, 1 << 20});
            EXPECT_EQ(DecodeError(f.bytes), "decoded " + size);
        }
        {
            // One pixel less, 90 for the 13 x 7 pictures, must be refused.
            LimitsScope limits({f.width * f.height - 1, 1 << 20});
            EXPECT_EQ(DecodeError(f.bytes).rfind("Picture too large: " + size + " pixels", 0), 0u)
                << DecodeError(f.bytes);
        }
        {
            // The byte limit alone: 30 bytes hold neither picture.
            LimitsScope limits({1000, 30});
            // The limit of 1000 pixels is out of reach for 91, whereas even the 35 pixels of the
            // GIF pass 30 bytes at one byte each.
            EXPECT_EQ(DecodeError(f.bytes).rfind("Picture too large", 0), 0u) << DecodeError(f.bytes);
        }
    }
}

TEST(PictureLimits, EverySampleOfAPixelCountsInTheLimit)
{
    // 659 bytes: a 2000 x 2000 deflated TIFF of 258 samples per pixel in one
    // strip, which the reader would decode whole (1 GB) before converting.
    const std::vector<uint8_t> bytes =
        testutil::ReadFileBytes(testutil::SourceDir() + "/tests/fuzz/seeds/picture/samples258.tif");
    ASSERT_LT(bytes.size(), 1000u);
    // 2000 x 2000 is only 4 million pixels, far below the default of 134217728. The refusal
    // therefore has to come from counting samples: 4 million times 258 is 1032 million.
    EXPECT_EQ(DecodeError(bytes).rfind("Picture too large: 2000 x 2000 pixels", 0), 0u) << DecodeError(bytes);
}
