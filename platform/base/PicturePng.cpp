// PNG through libpng. libpng reports errors by longjmp, so the functions that
// call it hold no objects with destructors; the C++ side allocates before and
// cleans up after.
#include "platform/base/Picture.h"
#include "platform/base/PictureIo.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <png.h>
#include <thread>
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

// Large colour pictures are compressed on several threads, pigz-fashion: each
// band of rows is filtered and deflated on its own, ending on a byte boundary
// (a sync flush) so that the bands join into one deflate stream, and the
// checksum of the whole is combined from the bands'. The file holds the same
// chunks and, decoded, the same pixels as the one libpng writes; only the
// compressed bytes differ.
namespace {

constexpr uint32_t kBandRows = 128;
constexpr size_t kChunkSize = 8192; // the IDAT size libpng writes

void PutU32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

void WriteChunk(PictureSink& sink, const char* type, const uint8_t* data, size_t size)
{
    uint8_t head[8];
    PutU32(head, uint32_t(size));
    std::memcpy(head + 4, type, 4);
    uLong crc = crc32(0, head + 4, 4);
    if (size > 0)
        crc = crc32(crc, data, uInt(size));
    uint8_t tail[4];
    PutU32(tail, uint32_t(crc));
    sink.Write(head, 8);
    if (size > 0)
        sink.Write(data, size);
    sink.Write(tail, 4);
}

// The usual choice of filter: the one whose bytes, read as signed values,
// sum to the least; the first of equals in filter order.
void FilterRow(const uint8_t* row, const uint8_t* prior, size_t n, size_t bpp, uint8_t* out,
               std::vector<uint8_t>& scratch)
{
    scratch.resize(5 * n);
    uint8_t* f[5] = {scratch.data(), scratch.data() + n, scratch.data() + 2 * n, scratch.data() + 3 * n,
                     scratch.data() + 4 * n};
    for (size_t i = 0; i < n; ++i) {
        const int a = i >= bpp ? row[i - bpp] : 0, b = prior[i], c = i >= bpp ? prior[i - bpp] : 0;
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        const int paeth = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
        f[0][i] = row[i];
        f[1][i] = uint8_t(row[i] - a);
        f[2][i] = uint8_t(row[i] - b);
        f[3][i] = uint8_t(row[i] - ((a + b) >> 1));
        f[4][i] = uint8_t(row[i] - paeth);
    }
    int best = 0;
    uint64_t bestSum = UINT64_MAX;
    for (int k = 0; k < 5; ++k) {
        uint64_t sum = 0;
        for (size_t i = 0; i < n; ++i)
            sum += f[k][i] < 128 ? f[k][i] : 256 - f[k][i];
        if (sum < bestSum) {
            bestSum = sum;
            best = k;
        }
    }
    out[0] = uint8_t(best);
    std::memcpy(out + 1, f[best], n);
}

struct Band {
    std::vector<uint8_t> data;
    uLong adler = 1;
    uint64_t length = 0;
    bool ready = false;
    bool failed = false;
};

bool DeflateBand(const Dib& picture, bool alpha, int level, uint32_t first, uint32_t last, bool final,
                 Band& band)
{
    const size_t spp = alpha ? 4 : 3, n = size_t(picture.GetWidth()) * spp;
    std::vector<uint8_t> prior(n, 0), row(n), filtered(n + 1), scratch;
    if (first > 0)
        PackRgbRow(picture, int(first - 1), alpha, prior.data());
    z_stream z{};
    // The parameters libpng uses for filtered rows.
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_FILTERED) != Z_OK)
        return false;
    band.data.resize(deflateBound(&z, uLong((n + 1) * (last - first))) + 64);
    z.next_out = band.data.data();
    z.avail_out = uInt(band.data.size());
    bool ok = true;
    for (uint32_t y = first; y < last && ok; ++y) {
        PackRgbRow(picture, int(y), alpha, row.data());
        FilterRow(row.data(), prior.data(), n, spp, filtered.data(), scratch);
        band.adler = adler32(band.adler, filtered.data(), uInt(n + 1));
        band.length += n + 1;
        z.next_in = filtered.data();
        z.avail_in = uInt(n + 1);
        const int flush = y + 1 < last ? Z_NO_FLUSH : (final ? Z_FINISH : Z_SYNC_FLUSH);
        const int rc = deflate(&z, flush);
        ok = z.avail_in == 0 && (rc == Z_OK || rc == Z_STREAM_END || rc == Z_BUF_ERROR) &&
             (flush != Z_FINISH || rc == Z_STREAM_END);
        prior.swap(row);
    }
    band.data.resize(band.data.size() - z.avail_out);
    deflateEnd(&z);
    return ok;
}

void EncodePngBands(const Dib& picture, PictureSink& sink, const PictureEncodeOptions& options,
                    unsigned threads, IProgressNotification* progress)
{
    const bool alpha = picture.GetBitsPerPixel() == 32 && options.keepAlpha;
    const int level = std::clamp(options.pngCompressionLevel, 0, 9);
    const uint32_t width = uint32_t(picture.GetWidth()), height = uint32_t(picture.GetHeight());
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    sink.Write(kSignature, 8);
    uint8_t ihdr[13];
    PutU32(ihdr, width);
    PutU32(ihdr + 4, height);
    ihdr[8] = 8;
    ihdr[9] = alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    ihdr[10] = ihdr[11] = ihdr[12] = 0;
    WriteChunk(sink, "IHDR", ihdr, sizeof ihdr);
    uint8_t phys[9];
    const uint32_t ppm = uint32_t(std::lround(options.dotsPerInch / 0.0254));
    PutU32(phys, ppm);
    PutU32(phys + 4, ppm);
    phys[8] = PNG_RESOLUTION_METER;
    WriteChunk(sink, "pHYs", phys, sizeof phys);

    const uint32_t bands = (height - 1) / kBandRows + 1;
    std::vector<Band> done(bands);
    std::mutex mutex;
    std::condition_variable changed;
    uint32_t next = 0, written = 0;
    bool stop = false;
    // Helpers stay at most a few bands ahead of the writer, so memory holds
    // a few bands, not the whole file.
    const uint32_t ahead = 2 * threads;
    auto work = [&] {
        for (;;) {
            uint32_t b;
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return stop || next >= bands || next < written + ahead; });
                if (stop || next >= bands)
                    return;
                b = next++;
            }
            Band band;
            const uint32_t first = b * kBandRows, last = std::min(height, first + kBandRows);
            band.failed = !DeflateBand(picture, alpha, level, first, last, b + 1 == bands, band);
            band.ready = true;
            std::lock_guard<std::mutex> lock(mutex);
            done[b] = std::move(band);
            changed.notify_all();
        }
    };
    std::vector<std::thread> helpers;
    auto finish = [&] {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        changed.notify_all();
        for (std::thread& t : helpers)
            t.join();
        helpers.clear();
    };
    for (unsigned i = 0; i < threads; ++i)
        helpers.emplace_back(work);
    try {
        // The zlib stream: its header as zlib writes it for the level, the
        // bands, and the checksum of all rows.
        const unsigned flevel = level < 2 ? 0 : (level < 6 ? 1 : (level == 6 ? 2 : 3));
        unsigned header = (0x78u << 8) | (flevel << 6);
        header += 31 - header % 31;
        std::vector<uint8_t> pending = {uint8_t(header >> 8), uint8_t(header)};
        uLong adler = 1;
        for (uint32_t b = 0; b < bands; ++b) {
            Band band;
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return done[b].ready; });
                band = std::move(done[b]);
                done[b] = Band();
                written = b + 1;
            }
            changed.notify_all();
            if (band.failed)
                throw PictureException(PictureException::writeFailed, "PNG: compression failed");
            adler = adler32_combine(adler, band.adler, z_off_t(band.length));
            pending.insert(pending.end(), band.data.begin(), band.data.end());
            if (b + 1 == bands) {
                uint8_t tail[4];
                PutU32(tail, uint32_t(adler));
                pending.insert(pending.end(), tail, tail + 4);
            }
            size_t at = 0;
            for (; pending.size() - at >= kChunkSize || (b + 1 == bands && at < pending.size());
                 at += std::min(kChunkSize, pending.size() - at))
                WriteChunk(sink, "IDAT", pending.data() + at, std::min(kChunkSize, pending.size() - at));
            pending.erase(pending.begin(), pending.begin() + ptrdiff_t(at));
            Report(progress, double(b + 1) / bands);
        }
        WriteChunk(sink, "IEND", nullptr, 0);
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

} // namespace

void EncodePng(const Dib& picture, PictureSink& sink, const PictureEncodeOptions& options,
               IProgressNotification* progress)
{
    const unsigned threads = CodingThreads(uint64_t(picture.GetWidth()) * uint64_t(picture.GetHeight()));
    if (picture.GetBitsPerPixel() >= 24 && threads > 1)
        return EncodePngBands(picture, sink, options, threads, progress);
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
