// TIFF through libtiff, read from and written to memory or files.
#include "platform/base/Picture.h"
#include "platform/base/PictureIo.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tiffio.h>
#include <utility>
#include <vector>

namespace plat::picture_detail {

namespace {

// Decodes TIFF data from a PictureSource into a Dib and writes a Dib as LZW TIFF into a
// PictureSink. libtiff reaches either one through the callbacks here and a TiffIo, which also
// keeps the first error text, so a handle needs a TiffIo that outlives it. DecodeTiff picks one of
// three routes by the tags: plain scanlines, DecodeRgbStrips, or libtiff's RGBA reader. EncodeTiff
// sets the tags first, then writes through EncodeScanlines or, for colour pictures worth several
// threads, EncodeColourStrips. StripWork deals strips out to the threads in both directions.
struct TiffIo {
    PictureSource* source = nullptr;
    PictureSink* sink = nullptr;
    std::string error;
};

tmsize_t TiffRead(thandle_t h, void* buffer, tmsize_t count)
{
    auto* m = static_cast<TiffIo*>(h);
    if (count < 0)
        return 0;
    // A handle open for writing can be read too, since libtiff may fetch back what it has written;
    // the sink then takes precedence over the source.
    return tmsize_t(m->sink ? m->sink->Read(buffer, size_t(count)) : m->source->Read(buffer, size_t(count)));
}

// The sink throws, which must not cross libtiff's frames: a failed write is
// answered as libtiff expects and the reason kept.
tmsize_t TiffWrite(thandle_t h, void* buffer, tmsize_t count)
{
    auto* m = static_cast<TiffIo*>(h);
    if (!m->sink || count < 0)
        return -1;
    try {
        m->sink->Write(buffer, size_t(count));
    } catch (const PictureException& e) {
        if (m->error.empty())
            m->error = e.what();
        return -1;
    }
    return count;
}

toff_t TiffSeek(thandle_t h, toff_t offset, int whence)
{
    auto* m = static_cast<TiffIo*>(h);
    const uint64_t size = m->sink ? m->sink->Size() : m->source->Size();
    const uint64_t pos = m->sink ? m->sink->Tell() : m->source->Tell();
    const uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? pos : size;
    // offset is unsigned, so a backward seek relies on wrap-around: with size 100, SEEK_END and
    // -4, passed as 2^64 - 4, end at 96.
    const uint64_t target = base + offset;
    if (m->sink)
        m->sink->Seek(target);
    else
        m->source->Seek(target);
    return target;
}

// Leaves the source or sink to its owner; closing a handle does not end it.
int TiffClose(thandle_t)
{
    return 0;
}

toff_t TiffSize(thandle_t h)
{
    auto* m = static_cast<TiffIo*>(h);
    return m->sink ? m->sink->Size() : m->source->Size();
}

// 0 tells libtiff that there is no mapping, which makes it use TiffRead instead.
int TiffMap(thandle_t, void**, toff_t*)
{
    return 0;
}
void TiffUnmap(thandle_t, void*, toff_t) {}

// Returning 1 marks the message as dealt with, so libtiff does not pass it on to its process-wide
// handlers. The first message stays, and text beyond 511 characters is cut.
int TiffErrorHandler(TIFF*, void* user, const char* module, const char* fmt, va_list ap)
{
    auto* m = static_cast<TiffIo*>(user);
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    if (m->error.empty())
        m->error = std::string("TIFF: ") + (module ? std::string(module) + ": " : "") + text;
    return 1;
}

int TiffWarningHandler(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

// Handlers are set per handle, not globally, so threads with a handle each collect their errors
// apart. The handle keeps pointing at m; the result is null on failure.
TIFF* Open(TiffIo& m, const char* mode)
{
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, &TiffErrorHandler, &m);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, &TiffWarningHandler, &m);
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, tmsize_t(1) << 31);
    TIFF* tif = TIFFClientOpenExt("picture", mode, &m, &TiffRead, &TiffWrite, &TiffSeek, &TiffClose,
                                  &TiffSize, &TiffMap, &TiffUnmap, opts);
    TIFFOpenOptionsFree(opts);
    return tif;
}

// Whoever closes the handle earlier has to set tif to null, or it is closed twice.
struct TiffGuard {
    TIFF* tif;
    ~TiffGuard()
    {
        if (tif)
            TIFFClose(tif);
    }
};

[[noreturn]] void Fail(const TiffIo& m, const char* fallback)
{
    throw PictureException(PictureException::badFormat, m.error.empty() ? fallback : m.error);
}

// Strips are coded independently of each other, so a large picture shares
// them among several threads, each with a TIFF handle of its own. The
// calling thread works too and alone reports progress; a failure or a
// cancel stops every thread before the call returns.
class StripWork {
public:
    // threads counts the calling thread as well, so 1 means no helper at all.
    StripWork(uint32_t strips, unsigned threads) : m_strips(strips), m_threads(threads) {}
    ~StripWork() { Join(); }

    // Runs work(handle, first, last, &error) over batches of strips: the
    // calling thread with its handle, the helpers each with one from open
    // (null: the helper fails with open's error).
    template <class Handle, class Open, class Work>
    void Run(Handle& callerHandle, Open open, Work work, IProgressNotification* progress)
    {
        // Each helper gets copies of open and work; what they capture by reference is shared by
        // the threads and must stay alive until Join.
        for (unsigned i = 1; i < m_threads; ++i)
            m_workers.emplace_back([this, open, work]() mutable {
                std::string error;
                std::unique_ptr<Handle> handle = open(&error);
                if (!handle) {
                    SetError(error);
                    return;
                }
                Loop(*handle, work, nullptr);
            });
        try {
            Loop(callerHandle, work, progress);
        } catch (...) {
            // The helpers use objects of the caller's frame, so they have to end before the
            // exception unwinds it. They notice m_stop after their current batch.
            m_stop = true;
            Join();
            throw;
        }
        Join();
    }
    void SetError(const std::string& error)
    {
        // The first error wins. An empty one gets a text, because callers take a non-empty Error()
        // as the sign of failure.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_error.empty())
            m_error = error.empty() ? "Damaged TIFF file" : error;
        m_stop = true;
    }
    // Read without the lock, so to be called only after Run has joined the helpers.
    const std::string& Error() const { return m_error; }

private:
    static constexpr uint32_t kBatch = 16;

    template <class Handle, class Work> void Loop(Handle& handle, Work& work, IProgressNotification* progress)
    {
        while (!m_stop) {
            // 40 strips go out as 0 to 15, 16 to 31 and 32 to 39, each batch to one thread.
            const uint32_t first = m_next.fetch_add(kBatch);
            if (first >= m_strips)
                return;
            const uint32_t last = std::min(first + kBatch, m_strips);
            std::string error;
            if (!work(handle, first, last, &error)) {
                SetError(error);
                return;
            }
            // fetch_add returns the old value, hence the second addition. The count includes the
            // helpers' strips, and the caller's last report may stay below 1 if a helper is still
            // at work.
            const uint32_t done = m_done.fetch_add(last - first) + (last - first);
            if (progress)
                Report(progress, double(done) / m_strips);
        }
    }
    void Join()
    {
        for (std::thread& t : m_workers)
            if (t.joinable())
                t.join();
        // Lets the destructor call Join again after Run did, with nothing left to join.
        m_workers.clear();
    }

    uint32_t m_strips;
    unsigned m_threads;
    std::atomic<uint32_t> m_next{0}, m_done{0};
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::string m_error;
    std::vector<std::thread> m_workers;
};

// A TIFF handle with the reader or writer it codes through.
struct TiffHandle {
    // Members outlive the destructor's body, so source, sink and io are still there when libtiff
    // lets go of them.
    std::unique_ptr<PictureSource> source;
    std::vector<uint8_t> bytes;
    std::unique_ptr<MemorySink> sink;
    TiffIo io;
    TIFF* tif = nullptr;
    ~TiffHandle()
    {
        if (tif)
            TIFFCleanup(tif);
    }
};

// Plain red, green, blue strips, the commonest colour TIFF: each strip is
// decoded once and its rows go straight into the picture, with the values
// the general RGBA reader gives them (opaque alpha).
Dib DecodeRgbStrips(TIFF* tif, const TiffIo& m, uint32_t width, uint32_t height,
                    IProgressNotification* progress)
{
    uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    // The tag's default is the largest 32-bit value, meaning a single strip; that and 0 both come
    // down to the height.
    rowsPerStrip = rowsPerStrip == 0 ? height : std::min(rowsPerStrip, height);
    // Rounds up without a sum that could overflow: 1000 rows in strips of 64 make 999 / 64 + 1 =
    // 16.
    const uint32_t strips = (height - 1) / rowsPerStrip + 1;
    if (TIFFNumberOfStrips(tif) < strips)
        Fail(m, "Damaged TIFF file");
    const uint64_t rowBytes = uint64_t(width) * 3;
    const unsigned threads = CodingThreads(uint64_t(width) * height);
    // Each thread holds one decoded strip besides the picture.
    CheckDecodeSize(width, height, 32, rowBytes * rowsPerStrip * threads);
    Dib dib(int(width), int(height), 32);
    PagePopulator populate(dib);
    // Shared by the threads without a lock, since each strip covers lines of its own; the strip
    // buffer is passed in because there is one per thread.
    auto decode = [&](TIFF* t, uint32_t first, uint32_t last, std::vector<uint8_t>& strip) {
        strip.resize(size_t(rowBytes * rowsPerStrip));
        for (uint32_t s = first; s < last; ++s) {
            const uint32_t row = s * rowsPerStrip, n = std::min(rowsPerStrip, height - row);
            const tmsize_t want = tmsize_t(rowBytes * n);
            // A short strip counts as damage. It may come without a message from libtiff, for
            // which SetError has a text.
            if (TIFFReadEncodedStrip(t, s, strip.data(), want) != want)
                return false;
            for (uint32_t r = 0; r < n; ++r) {
                const uint8_t* src = strip.data() + size_t(rowBytes * r);
                uint8_t* dst = dib.GetLine(int(row + r));
                for (uint32_t x = 0; x < width; ++x, src += 3, dst += 4) {
                    dst[0] = src[2];
                    dst[1] = src[1];
                    dst[2] = src[0];
                    dst[3] = 255;
                }
            }
        }
        return true;
    };
    // own stays empty for the calling thread, whose tif is borrowed from DecodeTiff and closed
    // there; a helper's tif is the one in own.
    struct Handle {
        TiffHandle own;
        TIFF* tif = nullptr;
        const TiffIo* io = nullptr;
        std::vector<uint8_t> strip;
    };
    Handle caller;
    caller.tif = tif;
    caller.io = &m;
    StripWork work(strips, threads);
    work.Run(
        caller,
        [&m](std::string* error) {
            auto h = std::make_unique<Handle>();
            // Helpers read through a clone, as seeks and reads on one shared source would upset
            // each other's position.
            h->own.source = m.source->Clone();
            h->own.io.source = h->own.source.get();
            h->own.tif = Open(h->own.io, "rm");
            h->tif = h->own.tif;
            h->io = &h->own.io;
            if (!h->tif) {
                *error = h->own.io.error;
                h.reset();
            }
            return h;
        },
        [&decode](Handle& h, uint32_t first, uint32_t last, std::string* error) {
            if (decode(h.tif, first, last, h.strip))
                return true;
            *error = h.io->error;
            return false;
        },
        progress);
    // Run returns normally after a failed strip and leaves the report to this check; the partly
    // filled dib is then dropped.
    if (!work.Error().empty())
        throw PictureException(PictureException::badFormat, work.Error());
    return dib;
}

} // namespace

// Tags are read and sizes checked before memory for the pixels is allocated, as a header may claim
// anything.
Dib DecodeTiff(PictureSource& source, IProgressNotification* progress)
{
    TiffIo m;
    m.source = &source;
    TiffGuard guard{Open(m, "rm")};
    TIFF* tif = guard.tif;
    if (!tif)
        Fail(m, "Damaged TIFF file");
    uint32_t width = 0, height = 0;
    uint16_t spp = 1, bps = 1, photometric = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height))
        Fail(m, "TIFF file without image size");
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
        photometric = PHOTOMETRIC_MINISBLACK;
    if (width == 0 || height == 0 || width > 1000000 || height > 1000000)
        Fail(m, "Invalid TIFF image size");
    // One sample of 1 or 8 bits keeps its depth in the Dib. Other single-sample files, such as
    // 4-bit grey or a 1-bit palette, go on to the RGBA reader.
    bool scanlines = !TIFFIsTiled(tif) && spp == 1 && (bps == 1 || bps == 8) &&
                     (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE ||
                      (photometric == PHOTOMETRIC_PALETTE && bps == 8));
    if (scanlines) {
        CheckDecodeSize(width, height, bps == 1 ? 1 : 8,
                        uint64_t(std::max<tmsize_t>(TIFFScanlineSize(tif), 0)));
        Dib dib(int(width), int(height), bps == 1 ? 1 : 8);
        auto& pal = dib.GetPalette();
        if (photometric == PHOTOMETRIC_PALETTE) {
            uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
            if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b))
                Fail(m, "TIFF palette missing");
            // Some writers store 8-bit values in the 16-bit colour map.
            bool eightBit = true;
            // The 256 entries decide together: one value above 255 marks the map as 16-bit. 65535
            // then becomes 255, while in an 8-bit map 200 stays 200.
            for (int i = 0; i < 256; ++i)
                if (r[i] > 255 || g[i] > 255 || b[i] > 255)
                    eightBit = false;
            int shift = eightBit ? 0 : 8;
            for (int i = 0; i < 256; ++i)
                pal[size_t(i)] = {uint8_t(b[i] >> shift), uint8_t(g[i] >> shift), uint8_t(r[i] >> shift),
                                  255};
        } else if (photometric == PHOTOMETRIC_MINISWHITE) {
            // The pixels are stored unchanged; turning the palette round makes 0 show as what was
            // the last entry.
            std::reverse(pal.begin(), pal.end());
        }
        tmsize_t lineSize = TIFFScanlineSize(tif);
        // A Dib line and a TIFF scanline may differ in length, so the buffer fits the longer one
        // and the copy below takes the shorter.
        std::vector<uint8_t> line(size_t(std::max<tmsize_t>(lineSize, dib.GetBytesPerLine())));
        for (uint32_t y = 0; y < height; ++y) {
            if (TIFFReadScanline(tif, line.data(), y, 0) < 0)
                Fail(m, "Damaged TIFF file");
            std::memcpy(dib.GetLine(int(y)), line.data(),
                        size_t(std::min<tmsize_t>(lineSize, dib.GetBytesPerLine())));
            if ((y & 63) == 63)
                Report(progress, double(y) / height);
        }
        return dib;
    }
    uint16_t compression = COMPRESSION_NONE, sampleFormat = SAMPLEFORMAT_UINT,
             orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    const bool losslessCodec = compression == COMPRESSION_NONE || compression == COMPRESSION_LZW ||
                               compression == COMPRESSION_ADOBE_DEFLATE ||
                               compression == COMPRESSION_DEFLATE || compression == COMPRESSION_PACKBITS;
    // DecodeRgbStrips maps strip rows to lines one to one and converts no colours, so other
    // orientations, sample formats and codecs such as JPEG stay with the RGBA reader.
    if (!TIFFIsTiled(tif) && spp == 3 && bps == 8 && photometric == PHOTOMETRIC_RGB &&
        planar == PLANARCONFIG_CONTIG && sampleFormat == SAMPLEFORMAT_UINT &&
        orientation == ORIENTATION_TOPLEFT && losslessCodec)
        return DecodeRgbStrips(tif, m, width, height, progress);
    char message[1024] = "";
    if (!TIFFRGBAImageOK(tif, message))
        throw PictureException(PictureException::badFormat, std::string("TIFF: ") + message);
    uint32_t stripRows = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &stripRows);
    // The whole image and one strip as 32-bit samples besides the result, and
    // the decoded strip or tile the reader holds: that one counts every
    // sample of a pixel, and a header may claim hundreds of them.
    const uint64_t codedBlock = uint64_t(
        std::max<int64_t>(int64_t(TIFFIsTiled(tif) ? TIFFTileSize64(tif) : TIFFStripSize64(tif)), 0));
    if (codedBlock == 0)
        Fail(m, "Damaged TIFF file");
    // Capping codedBlock at 2^62 keeps the sum inside 64 bits: with the size limits above, the
    // other term is at most 4 * 10^6 * 2 * 10^6 = 8 * 10^12.
    CheckDecodeSize(width, height, 32,
                    uint64_t(width) * 4 * (uint64_t(height) + std::min(stripRows, height)) +
                        std::min<uint64_t>(codedBlock, uint64_t(1) << 62));
    Dib dib(int(width), int(height), 32);
    std::vector<uint32_t> raster;
    try {
        raster.resize(size_t(width) * height);
    } catch (const std::bad_alloc&) {
        throw PictureException(PictureException::noMemory, "Out of memory decoding TIFF");
    }
    Report(progress, 0.1);
    uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    // Tiled files, other orientations and files whose strip is taller than the image are read in
    // one call instead, with no progress in between.
    if (!TIFFIsTiled(tif) && orientation == ORIENTATION_TOPLEFT && rowsPerStrip > 0 &&
        rowsPerStrip <= height) {
        // Strip by strip, so that long decodes report progress and can stop. Each
        // strip comes with its last row first.
        std::vector<uint32_t> strip(size_t(width) * rowsPerStrip);
        for (uint32_t row = 0; row < height; row += rowsPerStrip) {
            uint32_t n = std::min(rowsPerStrip, height - row);
            if (!TIFFReadRGBAStrip(tif, row, strip.data()))
                Fail(m, "Damaged TIFF file");
            // With a last strip of n = 3 rows, its first picture row comes from row 2 of the
            // buffer.
            for (uint32_t r = 0; r < n; ++r)
                std::memcpy(raster.data() + size_t(row + r) * width, strip.data() + size_t(n - 1 - r) * width,
                            size_t(width) * 4);
            Report(progress, 0.1 + 0.8 * double(row + n) / height);
        }
    } else if (!TIFFReadRGBAImageOriented(tif, width, height, raster.data(), ORIENTATION_TOPLEFT, 0)) {
        Fail(m, "Damaged TIFF file");
    }
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* dst = dib.GetLine(int(y));
        const uint32_t* src = raster.data() + size_t(y) * width;
        for (uint32_t x = 0; x < width; ++x) {
            dst[4 * x + 0] = uint8_t(TIFFGetB(src[x]));
            dst[4 * x + 1] = uint8_t(TIFFGetG(src[x]));
            dst[4 * x + 2] = uint8_t(TIFFGetR(src[x]));
            dst[4 * x + 3] = uint8_t(TIFFGetA(src[x]));
        }
    }
    return dib;
}

namespace {

// Has libtiff compress row by row on this thread; LZW needs the rows in rising order.
void EncodeScanlines(TIFF* tif, const TiffIo& m, const Dib& picture, uint16_t spp, bool alpha,
                     IProgressNotification* progress)
{
    const int bpp = picture.GetBitsPerPixel();
    const uint32_t width = uint32_t(picture.GetWidth()), height = uint32_t(picture.GetHeight());
    std::vector<uint8_t> line(size_t(width) * 4 + 4);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* src = picture.GetLine(int(y));
        if (bpp <= 8) {
            // 10 one-bit pixels take (10 + 7) / 8 = 2 bytes; padding at the end of a Dib line is
            // left out.
            std::memcpy(line.data(), src, size_t(bpp == 1 ? (width + 7) / 8 : width));
        } else {
            int bytes = bpp / 8;
            for (uint32_t x = 0; x < width; ++x) {
                const uint8_t* p = src + size_t(x) * size_t(bytes);
                // Source and target step differently: a 32-bit picture without alpha reads 4 bytes
                // a pixel and writes 3.
                uint8_t* d = line.data() + size_t(x) * spp;
                d[0] = p[2];
                d[1] = p[1];
                d[2] = p[0];
                if (alpha)
                    d[3] = p[3];
            }
        }
        if (TIFFWriteScanline(tif, line.data(), y, 0) < 0)
            throw PictureException(PictureException::writeFailed,
                                   m.error.empty() ? "TIFF: write failed" : m.error);
        if ((y & 63) == 63)
            Report(progress, double(y) / height);
    }
}

// Strips of a large colour picture are compressed on several threads, each
// into a small TIFF of its own, and their bytes go into the file in order:
// the file is the one a single thread writes, byte for byte. Strips are
// taken a round at a time, so memory holds one round, not the whole file.
void EncodeColourStrips(TIFF* tif, const TiffIo& m, const Dib& picture, uint32_t rowsPerStrip, bool alpha,
                        unsigned threads, IProgressNotification* progress)
{
    const uint32_t width = uint32_t(picture.GetWidth()), height = uint32_t(picture.GetHeight());
    rowsPerStrip = rowsPerStrip == 0 ? height : std::min(rowsPerStrip, height);
    const uint32_t strips = (height - 1) / rowsPerStrip + 1;
    const uint16_t spp = alpha ? 4 : 3;
    const size_t rowBytes = size_t(width) * spp;
    // At least 64 strips a thread, or more while a round's raw rows stay within 8 MiB. 4 threads
    // and strips of 6000 bytes give the larger of 256 and 8388608 / 6001 = 1397.
    const uint32_t round =
        std::max<uint32_t>(threads * 64, (uint32_t(8) << 20) / uint32_t(rowBytes * rowsPerStrip + 1));
    std::vector<std::vector<uint8_t>> compressed;
    struct Handle {
        std::vector<uint8_t> rows;
    };
    for (uint32_t base = 0; base < strips; base += round) {
        const uint32_t count = std::min(round, strips - base);
        compressed.assign(count, {});
        // first and last count from the round's start, base. Threads share compressed without a
        // lock, as each strip fills just its own element.
        auto encode = [&](Handle& h, uint32_t first, uint32_t last, std::string* error) {
            // A TIFF of just these strips, with the tags that decide their bytes.
            const uint32_t row0 = (base + first) * rowsPerStrip;
            // 2000 rows in strips of 64 make 32 strips. With base 0, the batch 16 to 32 starts at
            // row0 = 1024 and has min(2048, 2000) - 1024 = 976 rows, 16 of them in its last strip.
            const uint32_t rows = std::min((base + last) * rowsPerStrip, height) - row0;
            std::vector<uint8_t> bytes;
            MemorySink sink(bytes);
            TiffIo io;
            io.sink = &sink;
            // Declared after bytes, sink and io, so on an early return it closes the handle while
            // they still exist.
            TiffGuard scratch{Open(io, "w")};
            if (!scratch.tif) {
                *error = io.error;
                return false;
            }
            TIFF* t = scratch.tif;
            TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
            TIFFSetField(t, TIFFTAG_IMAGELENGTH, rows);
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
            TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
            TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
            if (alpha) {
                uint16_t extra = EXTRASAMPLE_UNASSALPHA;
                TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
            }
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
            h.rows.resize(rowBytes * rowsPerStrip);
            for (uint32_t j = 0; j < last - first; ++j) {
                const uint32_t row = row0 + j * rowsPerStrip, n = std::min(rowsPerStrip, height - row);
                for (uint32_t r = 0; r < n; ++r)
                    PackRgbRow(picture, int(row + r), alpha, h.rows.data() + rowBytes * r);
                if (TIFFWriteEncodedStrip(t, j, h.rows.data(), tmsize_t(rowBytes * n)) < 0) {
                    *error = io.error;
                    return false;
                }
                // libtiff has already sent the strip to the sink, so its compressed form can be
                // found in bytes by offset and size.
                const uint64_t at = TIFFGetStrileOffset(t, j), size = TIFFGetStrileByteCount(t, j);
                if (at > bytes.size() || size > bytes.size() - at) {
                    *error = "TIFF: write failed";
                    return false;
                }
                compressed[first + j].assign(bytes.begin() + ptrdiff_t(at),
                                             bytes.begin() + ptrdiff_t(at + size));
            }
            // The strips have been copied by now, so whatever this still writes to bytes goes
            // unused; the null keeps scratch from closing t again.
            TIFFCleanup(t);
            scratch.tif = nullptr;
            return true;
        };
        Handle caller;
        StripWork work(count, threads);
        // No progress is passed on here: it is reported once a round further down, so a cancel
        // takes effect between rounds.
        work.Run(
            caller, [](std::string*) { return std::make_unique<Handle>(); }, encode, nullptr);
        if (!work.Error().empty())
            throw PictureException(PictureException::writeFailed, work.Error());
        for (uint32_t i = 0; i < count; ++i) {
            const tmsize_t size = tmsize_t(compressed[i].size());
            // The bytes are already compressed, so they bypass the codec; base + i turns the
            // round's index into the file's strip number.
            if (TIFFWriteRawStrip(tif, base + i, compressed[i].data(), size) != size)
                throw PictureException(PictureException::writeFailed,
                                       m.error.empty() ? "TIFF: write failed" : m.error);
        }
        Report(progress, double(base + count) / strips);
    }
}

} // namespace

// The tags that shape the image data have to be set before the first row or strip is written, as
// libtiff lays out and codes the data by them.
void EncodeTiff(const Dib& picture, PictureSink& sink, const PictureEncodeOptions& options,
                IProgressNotification* progress)
{
    TiffIo m;
    m.sink = &sink;
    TiffGuard guard{Open(m, "w")};
    TIFF* tif = guard.tif;
    if (!tif)
        throw PictureException(PictureException::writeFailed,
                               m.error.empty() ? "TIFF: cannot write" : m.error);
    int bpp = picture.GetBitsPerPixel();
    uint32_t width = uint32_t(picture.GetWidth()), height = uint32_t(picture.GetHeight());
    const auto& pal = picture.GetPalette();
    const bool grey = IsGreyPicture(picture);
    bool alpha = bpp == 32 && options.keepAlpha;
    uint16_t spp = bpp <= 8 ? 1 : (alpha ? 4 : 3);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(bpp == 1 ? 1 : 8));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, float(options.dotsPerInch));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, float(options.dotsPerInch));
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    std::vector<uint16_t> r, g, b;
    if (bpp == 1) {
        // Only which entry is lighter gets stored, not the colours: white then black has sums 765
        // and 0, so the bits are written unchanged as min-is-white.
        bool whiteFirst = pal.size() == 2 &&
                          pal[0].red + pal[0].green + pal[0].blue > pal[1].red + pal[1].green + pal[1].blue;
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, whiteFirst ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
    } else if (bpp == 8 && grey) {
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    } else if (bpp == 8) {
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
        for (const PaletteEntry& e : pal) {
            // 257 spreads 0 to 255 over 0 to 65535: 128 becomes 32896, which the shift by 8 in
            // DecodeTiff turns back into 128.
            r.push_back(uint16_t(e.red * 257));
            g.push_back(uint16_t(e.green * 257));
            b.push_back(uint16_t(e.blue * 257));
        }
        TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    } else {
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        if (alpha) {
            uint16_t extra = EXTRASAMPLE_UNASSALPHA;
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
        }
    }
    // Comes after width, depth and samples per pixel, from which libtiff works out the strip size.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    const unsigned threads = CodingThreads(uint64_t(width) * height);
    if (bpp >= 24 && threads > 1) {
        uint32_t rowsPerStrip = 0;
        TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        EncodeColourStrips(tif, m, picture, rowsPerStrip, alpha, threads, progress);
    } else {
        EncodeScanlines(tif, m, picture, spp, alpha, progress);
    }
    if (!TIFFWriteDirectory(tif))
        throw PictureException(PictureException::writeFailed,
                               m.error.empty() ? "TIFF: write failed" : m.error);
    // Cleared first, so that the guard does not close the handle a second time, even if the check
    // below throws.
    guard.tif = nullptr;
    // Closing writes what libtiff still holds; a failure there is a failed save.
    TIFFClose(tif);
    // TIFFClose returns nothing, so a late failure shows only in the text the callbacks keep.
    if (!m.error.empty())
        throw PictureException(PictureException::writeFailed, m.error);
}

} // namespace plat::picture_detail
