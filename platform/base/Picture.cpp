/*
 * Recognises a picture by its first bytes and passes it to the decoder of its format, or passes a
 * picture to the encoder of a chosen format. The public memory and file methods only wrap their
 * data in a source or sink; Decode and Encode do the common work. Failures and cancelling leave as
 * PictureException, so a picture is returned only when whole. The size limits are shared by the
 * whole process.
 */
#include "platform/base/Picture.h"

#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "platform/base/PictureIo.h"
#include "platform/base/PictureProgress.h"

#include <atomic>
#include <cstring>

namespace plat {

namespace picture_detail {

namespace {
// Each limit can be read and set from any thread without a lock, but the two are not changed as
// one pair.
std::atomic<uint64_t> g_maxPixels{DecodeLimits{}.maxPixels};
std::atomic<uint64_t> g_maxBytes{DecodeLimits{}.maxBytes};
} // namespace

DecodeLimits GetDecodeLimits()
{
    return {g_maxPixels.load(), g_maxBytes.load()};
}

void SetDecodeLimits(const DecodeLimits& limits)
{
    g_maxPixels = limits.maxPixels;
    g_maxBytes = limits.maxBytes;
}

// Throws when the picture, together with the decoder's own working memory, would pass the limits.
// With a limit of 100 MB and workBytes of 30 MB, the pixels may take 70 MB.
void CheckDecodeSize(uint64_t width, uint64_t height, int bitsPerPixel, uint64_t workBytes)
{
    const DecodeLimits limits = GetDecodeLimits();
    // Each factor is below 2^32 after the first tests, so no product overflows.
    bool tooLarge = width > 0xFFFFFFFFu || height > 0xFFFFFFFFu || workBytes > limits.maxBytes;
    if (!tooLarge) {
        const uint64_t pixels = width * height;
        const uint64_t bytes = Dib::StrideFor(int64_t(width), bitsPerPixel) * height;
        // The subtraction cannot wrap below zero: workBytes above maxBytes was already caught by
        // the first test.
        tooLarge = pixels > limits.maxPixels || bytes > limits.maxBytes - workBytes;
    }
    // The byte limit is shown in whole MB, rounded down: 1572864 bytes read as 1 MB.
    if (tooLarge)
        throw PictureException(
            PictureException::noMemory,
            Format("Picture too large: %llu x %llu pixels (the limit is %llu pixels and %llu MB)",
                   (unsigned long long)width, (unsigned long long)height,
                   (unsigned long long)limits.maxPixels, (unsigned long long)(limits.maxBytes >> 20)));
}

// True when each palette entry i is the grey level i, so that a pixel's value is its brightness. A
// reversed palette, with 255 at entry 0, is grey to the eye but fails; an empty palette passes.
bool IsGreyPicture(const Dib& picture)
{
    if (picture.GetBitsPerPixel() != 8)
        return false;
    const auto& pal = picture.GetPalette();
    for (size_t i = 0; i < pal.size(); ++i)
        if (pal[i].red != i || pal[i].green != i || pal[i].blue != i)
            return false;
    return true;
}

// Cancelling works by exception: it unwinds from wherever the work stands, so callers must hold
// their resources in objects that clean up. Without a progress object nothing can be cancelled
// here.
void Report(IProgressNotification* progress, double fraction)
{
    if (!progress)
        return;
    progress->OnProgress(fraction);
    if (progress->IsCancelled())
        throw PictureException(PictureException::cancelled, "Operation cancelled");
}

} // namespace picture_detail

PictureFormat DetectPictureFormat(const uint8_t* data, size_t size)
{
    // The size is tested before the bytes are compared, so short or empty data matches nothing and
    // is not read past its end.
    auto starts = [&](const char* magic, size_t n) { return size >= n && std::memcmp(data, magic, n) == 0; };
    if (starts("BM", 2))
        return PictureFormat::bmp;
    if (starts("\x89PNG\r\n\x1a\n", 8))
        return PictureFormat::png;
    if (starts("\xFF\xD8\xFF", 3))
        return PictureFormat::jpeg;
    if (starts("GIF87a", 6) || starts("GIF89a", 6))
        return PictureFormat::gif;
    // The lengths are given by hand because the signatures contain zero bytes. II and MM are the
    // two byte orders; "*" (42) marks classic TIFF and "+" (43) BigTIFF.
    if (starts("II*\0", 4) || starts("MM\0*", 4) || starts("II+\0", 4) || starts("MM\0+", 4))
        return PictureFormat::tiff;
    return PictureFormat::unknown;
}

namespace {

// head holds the first bytes of the same source and serves only to choose the format; the source
// itself must stand at its start. A forced depth other than 8 or 32 is ignored.
Dib Decode(picture_detail::PictureSource& source, const uint8_t* head, size_t headSize,
           IProgressNotification* progress, int forcedBitsPerPixel)
{
    using namespace picture_detail;
    Dib result;
    switch (DetectPictureFormat(head, headSize)) {
    case PictureFormat::png:
        result = DecodePng(source, progress);
        break;
    case PictureFormat::jpeg:
        result = DecodeJpeg(source, progress);
        break;
    case PictureFormat::tiff:
        result = DecodeTiff(source, progress);
        break;
    case PictureFormat::bmp:
    case PictureFormat::gif: {
        // Small formats of old: decoded from memory.
        std::vector<uint8_t> bytes;
        const uint8_t* data = source.Data();
        if (!data) {
            // Checked before the buffer is made, so a huge file is refused without allocating for
            // it.
            if (source.Size() > GetDecodeLimits().maxBytes)
                throw PictureException(PictureException::noMemory, "Picture file too large");
            bytes.resize(size_t(source.Size()));
            if (source.Read(bytes.data(), bytes.size()) != bytes.size())
                throw PictureException(PictureException::fileNotFound,
                                       "Could not read the picture file: " + source.Error());
            data = bytes.data();
        }
        const size_t size = size_t(source.Size());
        // Both formats share this case, so the signature is looked at again to choose between
        // them.
        result = DetectPictureFormat(head, headSize) == PictureFormat::bmp ? DecodeBmp(data, size, progress)
                                                                           : DecodeGif(data, size, progress);
        break;
    }
    default:
        throw PictureException(PictureException::unknownFormat, "Unknown file type");
    }
    // A 24-bit result with 8 forced is converted; one that already has the wanted depth is left as
    // it is.
    if ((forcedBitsPerPixel == 8 || forcedBitsPerPixel == 32) &&
        result.GetBitsPerPixel() != forcedBitsPerPixel)
        result = result.ConvertedTo(forcedBitsPerPixel);
    // This last report can still throw: a cancel seen now discards the finished picture.
    picture_detail::Report(progress, 1.0);
    return result;
}

void Encode(const Dib& picture, PictureFormat format, picture_detail::PictureSink& sink,
            const PictureEncodeOptions& options, IProgressNotification* progress)
{
    using namespace picture_detail;
    if (!picture.IsValid())
        throw PictureException(PictureException::generic, "No picture to encode");
    switch (format) {
    case PictureFormat::bmp: {
        // BMP is built whole in memory and written in one go, while the other encoders get the
        // sink itself.
        const std::vector<uint8_t> bytes = EncodeBmp(picture, options, progress);
        sink.Write(bytes.data(), bytes.size());
        return;
    }
    case PictureFormat::png:
        return EncodePng(picture, sink, options, progress);
    case PictureFormat::jpeg:
        return EncodeJpeg(picture, sink, options, progress);
    case PictureFormat::tiff:
        return EncodeTiff(picture, sink, options, progress);
    // GIF ends here too: it can be read but not written.
    default:
        throw PictureException(PictureException::unknownFormat, "Unsupported file type for writing");
    }
}

} // namespace

Dib PictureDecoder::DecodeMemory(const uint8_t* data, size_t size, IProgressNotification* progress,
                                 int forcedBitsPerPixel)
{
    picture_detail::MemorySource source(data, size);
    return Decode(source, data, size, progress, forcedBitsPerPixel);
}

Dib PictureDecoder::DecodeFile(const std::string& path, IProgressNotification* progress,
                               int forcedBitsPerPixel)
{
    picture_detail::FileSource source(path);
    // Eight bytes are enough for the longest signature, that of PNG. A shorter file gives a
    // smaller headSize.
    uint8_t head[8] = {};
    const size_t headSize = source.Read(head, sizeof head);
    // Back to the start, as the decoders need the signature bytes too.
    source.Seek(0);
    return Decode(source, head, headSize, progress, forcedBitsPerPixel);
}

std::vector<uint8_t> PictureEncoder::EncodeMemory(const Dib& picture, PictureFormat format,
                                                  const PictureEncodeOptions& options,
                                                  IProgressNotification* progress)
{
    std::vector<uint8_t> out;
    picture_detail::MemorySink sink(out);
    Encode(picture, format, sink, options, progress);
    return out;
}

void PictureEncoder::EncodeFile(const Dib& picture, PictureFormat format, const std::string& path,
                                const PictureEncodeOptions& options, IProgressNotification* progress)
{
    // Tested before the sink exists, although Encode tests it again, so that an invalid picture
    // touches no file.
    if (!picture.IsValid())
        throw PictureException(PictureException::generic, "No picture to encode");
    // The picture goes into a new file that replaces the old one only when
    // complete: a failed or cancelled save leaves the previous picture.
    picture_detail::FileSink sink(path);
    Encode(picture, format, sink, options, progress);
    // Reached only when Encode did not throw.
    sink.Commit();
}

} // namespace plat
