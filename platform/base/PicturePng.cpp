// PNG through libpng. libpng reports errors by longjmp, so the functions that
// call it hold no objects with destructors; the C++ side allocates before and
// cleans up after.
#include "platform/base/Picture.h"
#include "platform/base/PictureIo.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <png.h>
#include <vector>
#include <zlib.h>

namespace plat::picture_detail {

namespace {

struct PngIo {
    PictureSource* source = nullptr;
    PictureSink* sink = nullptr;
    char error[256] = "";
};

void PngError(png_structp png, png_const_charp message)
{
    auto* io = static_cast<PngIo*>(png_get_error_ptr(png));
    std::snprintf(io->error, sizeof io->error, "%s", message ? message : "PNG error");
    png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

void PngRead(png_structp png, png_bytep out, size_t count)
{
    auto* io = static_cast<PngIo*>(png_get_io_ptr(png));
    if (io->source->Read(out, count) != count) {
        const std::string error = io->source->Error();
        png_error(png, error.empty() ? "Truncated PNG file" : error.c_str());
    }
}

// The sink throws, which must not cross libpng's frames: the failure goes
// back through libpng's own error path.
void PngWrite(png_structp png, png_bytep data, size_t count)
{
    auto* io = static_cast<PngIo*>(png_get_io_ptr(png));
    bool failed = false;
    try {
        io->sink->Write(data, count);
    } catch (const PictureException& e) {
        std::snprintf(io->error, sizeof io->error, "%s", e.what());
        failed = true;
    }
    if (failed)
        png_longjmp(png, 1);
}

void PngFlush(png_structp) {}

// What the decoded rows become.
enum OutKind { outBits1, outIndex8, outGrey8, outBGRA };

struct PngHeader {
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colourType = 0;
    OutKind kind = outBGRA;
    png_colorp palette = nullptr;
    int paletteCount = 0;
    bool interlaced = false;
};

bool ReadPngHeader(png_structp png, png_infop info, PngIo* io, PngHeader* h)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_read_fn(png, io, &PngRead);
    png_set_user_limits(png, 1000000, 1000000);
    png_read_info(png, info);
    int interlace, compression, filter;
    png_get_IHDR(png, info, &h->width, &h->height, &h->bitDepth, &h->colourType, &interlace, &compression,
                 &filter);
    if (h->bitDepth == 16)
        png_set_strip_16(png);
    switch (h->colourType) {
    case PNG_COLOR_TYPE_PALETTE:
        h->kind = h->bitDepth == 1 ? outBits1 : outIndex8;
        if (h->bitDepth < 8 && h->bitDepth > 1)
            png_set_packing(png);
        if (!png_get_PLTE(png, info, &h->palette, &h->paletteCount))
            png_error(png, "PNG palette missing");
        break;
    case PNG_COLOR_TYPE_GRAY:
        h->kind = h->bitDepth == 1 ? outBits1 : outGrey8;
        if (h->bitDepth > 1 && h->bitDepth < 8)
            png_set_expand_gray_1_2_4_to_8(png);
        break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        png_set_gray_to_rgb(png);
        png_set_bgr(png);
        break;
    case PNG_COLOR_TYPE_RGB:
        png_set_bgr(png);
        if (png_get_valid(png, info, PNG_INFO_tRNS))
            png_set_tRNS_to_alpha(png);
        else
            png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
        break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        png_set_bgr(png);
        break;
    default:
        png_error(png, "Unsupported PNG colour type");
    }
    h->interlaced = interlace != PNG_INTERLACE_NONE;
    if (h->interlaced)
        png_set_interlace_handling(png);
    png_read_update_info(png, info);
    return true;
}

bool ReadPngRows(png_structp png, png_bytepp rows)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_image(png, rows);
    return true;
}

bool ReadPngChunk(png_structp png, png_bytepp rows, png_uint_32 count)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_rows(png, rows, nullptr, count);
    return true;
}

bool ReadPngEnd(png_structp png, png_infop info)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_end(png, info);
    return true;
}

struct PngWriteJob {
    const Dib* picture;
    png_colorp palette;
    int paletteCount;
    int level;
    int dpi;
    bool keepAlpha;
};

bool WritePng(png_structp png, png_infop info, PngIo* io, const PngWriteJob* job)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_write_fn(png, io, &PngWrite, &PngFlush);
    png_set_compression_level(png, job->level);
    const Dib& p = *job->picture;
    int bpp = p.GetBitsPerPixel();
    int colourType = bpp <= 8 ? PNG_COLOR_TYPE_PALETTE
                              : (bpp == 32 && job->keepAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB);
    png_set_IHDR(png, info, png_uint_32(p.GetWidth()), png_uint_32(p.GetHeight()), bpp == 1 ? 1 : 8,
                 colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (bpp <= 8)
        png_set_PLTE(png, info, job->palette, job->paletteCount);
    png_uint_32 ppm = png_uint_32(std::lround(job->dpi / 0.0254));
    png_set_pHYs(png, info, ppm, ppm, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    if (bpp >= 24)
        png_set_bgr(png);
    if (bpp == 32 && !job->keepAlpha)
        png_set_filler(png, 0, PNG_FILLER_AFTER);
    return true;
}

bool WritePngChunk(png_structp png, png_bytepp rows, png_uint_32 count)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_write_rows(png, rows, count);
    return true;
}

bool WritePngEnd(png_structp png, png_infop info)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_write_end(png, info);
    return true;
}

} // namespace

Dib DecodePng(PictureSource& source, IProgressNotification* progress)
{
    PngIo io;
    io.source = &source;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &io, &PngError, &PngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    struct Guard {
        png_structp* png;
        png_infop* info;
        ~Guard() { png_destroy_read_struct(png, info, nullptr); }
    } guard{&png, &info};
    if (!info)
        throw PictureException(PictureException::noMemory, "Out of memory decoding PNG");
    PngHeader h;
    if (!ReadPngHeader(png, info, &io, &h))
        throw PictureException(PictureException::badFormat, io.error);
    Report(progress, 0.05);
    const int bitsPerPixel = h.kind == outBits1 ? 1 : (h.kind == outBGRA ? 32 : 8);
    CheckDecodeSize(h.width, h.height, bitsPerPixel, uint64_t(h.height) * sizeof(png_bytep));
    Dib dib(int(h.width), int(h.height), bitsPerPixel);
    if (h.kind == outIndex8 || (h.kind == outBits1 && h.palette)) {
        auto& pal = dib.GetPalette();
        std::fill(pal.begin(), pal.end(), PaletteEntry{0, 0, 0, 255});
        for (int i = 0; i < h.paletteCount && i < int(pal.size()); ++i)
            pal[size_t(i)] = {h.palette[i].blue, h.palette[i].green, h.palette[i].red, 255};
    }
    std::vector<png_bytep> rows(h.height);
    for (png_uint_32 y = 0; y < h.height; ++y)
        rows[y] = dib.GetLine(int(y));
    // Rows come in chunks so that long decodes report progress and can stop;
    // interlaced images need all passes at once.
    if (h.interlaced) {
        if (!ReadPngRows(png, rows.data()))
            throw PictureException(PictureException::badFormat, io.error);
    } else {
        const png_uint_32 chunk = 64;
        for (png_uint_32 y = 0; y < h.height; y += chunk) {
            png_uint_32 n = std::min(chunk, h.height - y);
            if (!ReadPngChunk(png, rows.data() + y, n))
                throw PictureException(PictureException::badFormat, io.error);
            Report(progress, 0.05 + 0.95 * double(y + n) / h.height);
        }
    }
    if (!ReadPngEnd(png, info))
        throw PictureException(PictureException::badFormat, io.error);
    if (h.kind == outIndex8)
        for (png_uint_32 y = 0; y < h.height; ++y)
            for (png_uint_32 x = 0; x < h.width; ++x)
                if (rows[y][x] >= h.paletteCount)
                    rows[y][x] = 0;
    return dib;
}

void EncodePng(const Dib& picture, PictureSink& sink, const PictureEncodeOptions& options,
               IProgressNotification* progress)
{
    PngIo io;
    io.sink = &sink;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &io, &PngError, &PngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    struct Guard {
        png_structp* png;
        png_infop* info;
        ~Guard() { png_destroy_write_struct(png, info); }
    } guard{&png, &info};
    if (!info)
        throw PictureException(PictureException::noMemory, "Out of memory encoding PNG");
    std::vector<png_color> palette;
    for (const PaletteEntry& e : picture.GetPalette())
        palette.push_back({e.red, e.green, e.blue});
    std::vector<png_bytep> rows(static_cast<size_t>(picture.GetHeight()));
    for (int y = 0; y < picture.GetHeight(); ++y)
        rows[size_t(y)] = const_cast<png_bytep>(picture.GetLine(y));
    PngWriteJob job{&picture,
                    palette.data(),
                    int(palette.size()),
                    std::clamp(options.pngCompressionLevel, 0, 9),
                    options.dotsPerInch,
                    options.keepAlpha};
    Report(progress, 0.0);
    if (!WritePng(png, info, &io, &job))
        throw PictureException(PictureException::writeFailed, io.error);
    const png_uint_32 height = png_uint_32(picture.GetHeight()), chunk = 64;
    for (png_uint_32 y = 0; y < height; y += chunk) {
        png_uint_32 n = std::min(chunk, height - y);
        if (!WritePngChunk(png, rows.data() + y, n))
            throw PictureException(PictureException::writeFailed, io.error);
        Report(progress, double(y + n) / height);
    }
    if (!WritePngEnd(png, info))
        throw PictureException(PictureException::writeFailed, io.error);
}

} // namespace plat::picture_detail
