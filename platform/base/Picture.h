#pragma once
// Picture files: decoders for BMP, PNG, JPEG, GIF and TIFF (from a file or from
// memory) and encoders for BMP, PNG, JPEG and TIFF. Failures throw
// PictureException with a text the callers show or keep; damaged files never
// crash the decoders.
#include "platform/base/Dib.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

class IProgressNotification;

enum class PictureFormat { unknown, bmp, png, jpeg, gif, tiff };

// The format the leading bytes announce.
PictureFormat DetectPictureFormat(const uint8_t* data, size_t size);

// Decoded depth: palette pictures and grey pictures of up to 8 bits become
// 8-bit pictures (grey ones with the grey palette), two-level pictures 1-bit
// pictures, everything else 32-bit blue, green, red, alpha. A forced depth of
// 8 or 32 converts the result.
class PictureDecoder {
public:
    static Dib DecodeFile(const std::string& path, IProgressNotification* progress = nullptr,
                          int forcedBitsPerPixel = 0);
    static Dib DecodeMemory(const uint8_t* data, size_t size, IProgressNotification* progress = nullptr,
                            int forcedBitsPerPixel = 0);
};

struct PictureEncodeOptions {
    int pngCompressionLevel = 3;
    int jpegQuality = 75;
    bool jpegOptimizeHuffman = true;
    int dotsPerInch = 72;
    // 32-bit pictures keep their fourth byte as alpha in PNG and TIFF; otherwise
    // it is the reserved byte and is not written.
    bool keepAlpha = false;
};

class PictureEncoder {
public:
    static void EncodeFile(const Dib& picture, PictureFormat format, const std::string& path,
                           const PictureEncodeOptions& options = {},
                           IProgressNotification* progress = nullptr);
    static std::vector<uint8_t> EncodeMemory(const Dib& picture, PictureFormat format,
                                             const PictureEncodeOptions& options = {},
                                             IProgressNotification* progress = nullptr);
};

// Per-format entry points behind the two classes above. PNG, JPEG and TIFF
// stream from a source and to a sink (PictureIo.h).
namespace picture_detail {
class PictureSource;
class PictureSink;
Dib DecodeBmp(const uint8_t* data, size_t size, IProgressNotification* progress);
Dib DecodePng(PictureSource& source, IProgressNotification* progress);
Dib DecodeJpeg(PictureSource& source, IProgressNotification* progress);
Dib DecodeGif(const uint8_t* data, size_t size, IProgressNotification* progress);
Dib DecodeTiff(PictureSource& source, IProgressNotification* progress);
std::vector<uint8_t> EncodeBmp(const Dib& picture, const PictureEncodeOptions& options,
                               IProgressNotification* progress);
void EncodePng(const Dib& picture, PictureSink& sink, const PictureEncodeOptions& options,
               IProgressNotification* progress);
void EncodeJpeg(const Dib& picture, PictureSink& sink, const PictureEncodeOptions& options,
                IProgressNotification* progress);
void EncodeTiff(const Dib& picture, PictureSink& sink, const PictureEncodeOptions& options,
                IProgressNotification* progress);
// An 8-bit picture whose colour table is the identity grey ramp, stored as plain grey samples.
bool IsGreyPicture(const Dib& picture);
// Reports progress and throws the "cancelled" failure when the receiver asks for it.
void Report(IProgressNotification* progress, double fraction);

// A header may claim any size, whatever the bytes behind it: the decoders
// refuse a picture above these limits before allocating anything for it.
struct DecodeLimits {
    uint64_t maxPixels = uint64_t(1) << 27;  // 134 megapixels
    uint64_t maxBytes = uint64_t(512) << 20; // the result and the decoder's own buffers
};
DecodeLimits GetDecodeLimits();
// Tests and fuzzing lower the limits; the program keeps the defaults.
void SetDecodeLimits(const DecodeLimits& limits);
// Throws PictureException ("Picture too large...") when a width x height picture
// of the given depth, plus workBytes of decoder buffers, exceeds the limits.
void CheckDecodeSize(uint64_t width, uint64_t height, int bitsPerPixel, uint64_t workBytes = 0);
} // namespace picture_detail

} // namespace plat
