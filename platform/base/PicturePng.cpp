// PNG through libpng. libpng reports errors by longjmp, so the functions that
// call it hold no objects with destructors; the C++ side allocates before and
// cleans up after.
#include "platform/base/Picture.h"
#include "platform/base/PictureIo.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <png.h>
#include <system_error>
#include <thread>
#include <vector>
#include <zlib.h>

namespace plat::picture_detail {

namespace {

// Decodes PNG data from a PictureSource into a Dib and encodes a Dib into a PictureSink. Both
// directions go through small wrappers that arm setjmp, call libpng and return false after a jump;
// DecodePng or EncodePng then throws with the text kept in the PngIo shared with the callbacks.
// Decoding runs header, rows, end, in that order. Encoding has libpng write the header, then
// either hands it the rows or lets FilteredBands workers filter bands that WriteColourImageData
// deflates in sequence on the calling thread. Guards in the two entry functions free the libpng
// structs.
struct PngIo {
    PictureSource* source = nullptr;
    PictureSink* sink = nullptr;
    char error[256] = "";
};

// libpng requires that an error handler does not return, so this keeps the text in the PngIo
// registered at creation and jumps to the setjmp armed last. Text longer than 255 characters is
// cut.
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
        // The text is copied here, as e is gone once the handler ends; the jump waits until after
        // the catch block has been left.
        std::snprintf(io->error, sizeof io->error, "%s", e.what());
        failed = true;
    }
    if (failed)
        png_longjmp(png, 1);
}

void PngFlush(png_structp) {}

// What the decoded rows become.
enum OutKind { outBits1, outIndex8, outGrey8, outBGRA };

// Filled in the caller's frame, so the values outlive a jump. palette points into libpng's info
// struct and lasts no longer than that; it stays null unless the image is indexed.
struct PngHeader {
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colourType = 0;
    OutKind kind = outBGRA;
    png_colorp palette = nullptr;
    int paletteCount = 0;
    bool interlaced = false;
};

// Reads up to the first IDAT and sets up transforms so that rows arrive in the Dib's own layout.
// Each wrapper arms its own setjmp, since a jump may only land in a function that is still
// running.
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
        // One-bit rows stay packed as in a 1-bit Dib; indexes of 2 or 4 bits are spread to a byte
        // each with their value unchanged.
        h->kind = h->bitDepth == 1 ? outBits1 : outIndex8;
        if (h->bitDepth < 8 && h->bitDepth > 1)
            png_set_packing(png);
        if (!png_get_PLTE(png, info, &h->palette, &h->paletteCount))
            png_error(png, "PNG palette missing");
        break;
    case PNG_COLOR_TYPE_GRAY:
        h->kind = h->bitDepth == 1 ? outBits1 : outGrey8;
        // Unlike packing, this scales as well: a 2-bit grey 2 becomes 170, so that 0 to 3 cover 0
        // to 255.
        if (h->bitDepth > 1 && h->bitDepth < 8)
            png_set_expand_gray_1_2_4_to_8(png);
        break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        png_set_gray_to_rgb(png);
        png_set_bgr(png);
        break;
    case PNG_COLOR_TYPE_RGB:
        png_set_bgr(png);
        // Either way a fourth byte results, as a 32-bit Dib needs: alpha 0 for the colour named by
        // tRNS and 255 for the others, or else a constant 255.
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
    // Has to follow the transforms above: it fixes the row layout in which the later reads fill
    // the Dib's lines.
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

// Plain pointers and numbers, so a jump out of WritePng skips no destructor. Picture and palette
// are borrowed and have to stay alive during that call.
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
    // pHYs counts pixels per metre: 300 dots per inch give 300 / 0.0254 = 11811.02, stored as
    // 11811.
    png_uint_32 ppm = png_uint_32(std::lround(job->dpi / 0.0254));
    png_set_pHYs(png, info, ppm, ppm, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    if (bpp >= 24)
        png_set_bgr(png);
    // On writing, the filler call drops the fourth byte of each pixel, which matches the RGB type
    // declared in IHDR.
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

// Large colour pictures: the rows are filtered on several threads, choosing
// each row's filter by libpng's own rule, while this thread deflates them with
// libpng's settings into IDAT chunks of libpng's size, so that the file holds
// exactly the bytes libpng alone would write.
namespace {

constexpr size_t kIdatBytes = 8192; // libpng's compression buffer: one IDAT each time it fills
// Rows per band, the unit a worker takes: 100 rows make 4 bands, the last with 4 rows.
constexpr int kBandRows = 32;

// libpng's measure of a filtered byte: its distance from zero, taken as signed.
inline unsigned Cost(unsigned v)
{
    // 3 costs 3, 255 (that is -1) costs 1, and 128 is the dearest at 128.
    return v < 128 ? v : 256 - v;
}

// Filters one packed row (prev: the packed row above, zeros for the first)
// into out[0] (filter type) and out[1..n], trying none, sub, up, average and
// Paeth in that order and keeping the first of the lowest cost.
void FilterRow(const uint8_t* row, const uint8_t* prev, size_t n, size_t bpp, uint8_t* out, uint8_t* trial)
{
    // Type none is the baseline. Its bytes are the row itself, so they are copied at the end, if
    // nothing beats them.
    size_t best = 0;
    for (size_t i = 0; i < n; ++i)
        best += Cost(row[i]);
    int chosen = 0;
    auto consider = [&](int type, auto&& value) {
        size_t sum = 0;
        for (size_t i = 0; i < n; ++i) {
            const uint8_t v = value(i);
            trial[i] = v;
            sum += Cost(v);
        }
        // Strictly less, so a tie keeps the earlier type. For a first row 10 20 30 12 21 30 with
        // bpp 3, none costs 123, sub 63, up 123, average 93 and Paeth 63: sub stays, and out
        // becomes 1 10 20 30 2 1 0.
        if (sum < best) {
            best = sum;
            chosen = type;
            std::memcpy(out + 1, trial, n);
        }
    };
    // The cast wraps modulo 256, which a reader undoes by adding modulo 256: 5 after 10 is stored
    // as 251. The first bpp bytes have no left neighbour, which counts as 0.
    consider(1, [&](size_t i) { return uint8_t(i < bpp ? row[i] : row[i] - row[i - bpp]); });
    consider(2, [&](size_t i) { return uint8_t(row[i] - prev[i]); });
    consider(3, [&](size_t i) {
        return uint8_t(i < bpp ? row[i] - prev[i] / 2 : row[i] - (prev[i] + row[i - bpp]) / 2);
    });
    consider(4, [&](size_t i) {
        if (i < bpp)
            return uint8_t(row[i] - prev[i]);
        const int a = row[i - bpp], b = prev[i], c = prev[i - bpp];
        // Distances of the estimate a + b - c from a, b and c. With a = 10, b = 20, c = 10 they
        // are 10, 0 and 10, so b is the predictor; ties go to a, then b.
        const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        const int p = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
        return uint8_t(row[i] - p);
    });
    out[0] = uint8_t(chosen);
    if (chosen == 0)
        std::memcpy(out + 1, row, n);
}

void WriteBigEndian32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Lays out length, type, data and CRC. The length counts the data alone, while the CRC covers type
// and data.
void WriteChunk(PictureSink& sink, const char* type, const uint8_t* data, size_t size)
{
    uint8_t head[8];
    WriteBigEndian32(head, uint32_t(size));
    std::memcpy(head + 4, type, 4);
    uLong crc = crc32(0, head + 4, 4);
    // crc32 answers a null buffer with its starting value, which would throw away the CRC of the
    // type for the empty IEND.
    if (size > 0)
        crc = crc32(crc, data, uInt(size));
    uint8_t tail[4];
    WriteBigEndian32(tail, uint32_t(crc));
    sink.Write(head, 8);
    if (size > 0)
        sink.Write(data, size);
    sink.Write(tail, 4);
}

// Bands of filtered rows made by workers and taken in order by the deflating
// thread; a band's buffer is used again once that thread is done with it.
class FilteredBands {
public:
    // Needs at least one row and one worker, or there would be no slot to index. Two slots a
    // worker let filtering run ahead of deflating: 4 workers get 8, yet 100 rows need just 4 for
    // their 4 bands.
    FilteredBands(const Dib& picture, bool alpha, unsigned workers)
        : m_picture(picture), m_alpha(alpha), m_channels(alpha ? 4 : 3),
          m_rowBytes(size_t(picture.GetWidth()) * m_channels),
          m_bands((picture.GetHeight() + kBandRows - 1) / kBandRows),
          m_slots(std::min(size_t(2) * workers, size_t(m_bands)))
    {
        // A short picture needs no more than its own rows in each buffer.
        const size_t slotRows = size_t(std::min(kBandRows, picture.GetHeight()));
        for (auto& slot : m_slots) {
            slot.bytes.resize(slotRows * (m_rowBytes + 1));
            slot.band = int(&slot - m_slots.data());
        }
        m_workers.reserve(workers);
        try {
            for (unsigned i = 0; i < workers; ++i)
                m_workers.emplace_back([this] { Work(); });
        } catch (...) {
            // Joinable threads must not outlive a constructor that fails.
            Stop();
            throw;
        }
    }
    ~FilteredBands() { Stop(); }
    int Bands() const { return m_bands; }
    // The filtered rows of a band (bands are taken in order), and their size.
    const uint8_t* Take(int band, size_t* size)
    {
        Slot& slot = m_slots[size_t(band) % m_slots.size()];
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return slot.ready; });
        *size = size_t(RowsOf(band)) * (m_rowBytes + 1);
        // The bytes are read after the lock is gone: no worker writes to this slot until Release
        // names its next band.
        return slot.bytes.data();
    }
    void Release(int band)
    {
        Slot& slot = m_slots[size_t(band) % m_slots.size()];
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            slot.ready = false;
            // Passes the buffer to the band one full turn later: with 8 slots, band 3 makes way
            // for 11. Numbers past the last band are claimed by no worker.
            slot.band = band + int(m_slots.size());
        }
        m_changed.notify_all();
    }

private:
    // A worker fills the slot for band and sets ready; the deflating thread takes it, and Release
    // clears ready and moves band on. Once workers run, band and ready change under m_mutex, while
    // bytes belongs to the side whose turn it is.
    struct Slot {
        std::vector<uint8_t> bytes;
        int band = 0; // the band this buffer is for next
        bool ready = false;
    };
    int RowsOf(int band) const { return std::min(kBandRows, m_picture.GetHeight() - band * kBandRows); }
    void Stop()
    {
        {
            // Set under the mutex, or a worker between testing m_stop and going to sleep would
            // miss the wake-up and join would hang.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        for (auto& w : m_workers)
            w.join();
    }
    void Work()
    {
        std::vector<uint8_t> above(m_rowBytes), row(m_rowBytes), trial(m_rowBytes);
        for (;;) {
            // Bands are claimed in rising order, so the band the deflating thread needs next is
            // never stuck behind a later one, and the wait below ends as slots are released or
            // Stop is called.
            const int band = m_next.fetch_add(1);
            if (band >= m_bands)
                return;
            Slot& slot = m_slots[size_t(band) % m_slots.size()];
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [&] { return m_stop || slot.band == band; });
                if (m_stop)
                    return;
            }
            const int y0 = band * kBandRows;
            // Filters refer to the unfiltered row above, so a band can start without the one
            // before it: that band's last row is packed again from the picture. Nothing lies above
            // the first row, which counts as zeros.
            if (y0 == 0)
                std::fill(above.begin(), above.end(), uint8_t(0));
            else
                PackRgbRow(m_picture, y0 - 1, m_alpha, above.data());
            uint8_t* out = slot.bytes.data();
            for (int r = 0; r < RowsOf(band); ++r, out += m_rowBytes + 1) {
                PackRgbRow(m_picture, y0 + r, m_alpha, row.data());
                FilterRow(row.data(), above.data(), m_rowBytes, m_channels, out, trial.data());
                std::swap(row, above);
            }
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                slot.ready = true;
            }
            m_changed.notify_all();
        }
    }

    const Dib& m_picture;
    const bool m_alpha;
    const size_t m_channels, m_rowBytes;
    const int m_bands;
    std::vector<Slot> m_slots;
    std::vector<std::thread> m_workers;
    std::atomic<int> m_next{0};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stop = false;
};

// The IDAT chunks and IEND of a colour picture, after libpng wrote the header.
void WriteColourImageData(FilteredBands& bands, int level, PictureSink& sink, IProgressNotification* progress)
{
    z_stream z{};
    // libpng's settings for filtered image data.
    if (deflateInit2(&z, level, Z_DEFLATED, 15, 8, Z_FILTERED) != Z_OK)
        throw PictureException(PictureException::noMemory, "Out of memory encoding PNG");
    struct End {
        z_stream* z;
        ~End() { deflateEnd(z); }
    } end{&z};
    std::vector<uint8_t> chunk(kIdatBytes);
    z.next_out = chunk.data();
    z.avail_out = uInt(chunk.size());
    // Feeds one piece of input and returns when it is all consumed, or with Z_FINISH when the
    // stream has ended. Output gathers in chunk across calls, so IDAT borders do not follow the
    // bands.
    auto deflateSome = [&](const uint8_t* data, size_t size, int flush) {
        z.next_in = const_cast<Bytef*>(data);
        z.avail_in = uInt(size);
        for (;;) {
            const int result = deflate(&z, flush);
            // Z_BUF_ERROR just says that a call could do nothing, as when the one before consumed
            // the last input while filling the buffer exactly.
            if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
                throw PictureException(PictureException::writeFailed, "PNG: compression failed");
            // A full buffer may leave output pending inside zlib, so the loop goes round again
            // even if the input is used up.
            if (z.avail_out == 0) {
                WriteChunk(sink, "IDAT", chunk.data(), chunk.size());
                z.next_out = chunk.data();
                z.avail_out = uInt(chunk.size());
                continue;
            }
            if (flush == Z_FINISH ? result == Z_STREAM_END : z.avail_in == 0)
                return;
        }
    };
    for (int band = 0; band < bands.Bands(); ++band) {
        size_t size = 0;
        const uint8_t* rows = bands.Take(band, &size);
        deflateSome(rows, size, Z_NO_FLUSH);
        bands.Release(band);
        Report(progress, double(band + 1) / bands.Bands());
    }
    deflateSome(nullptr, 0, Z_FINISH);
    // Nothing remains if the stream ended right at a chunk's border; then no empty IDAT is
    // written.
    const size_t rest = chunk.size() - z.avail_out;
    if (rest > 0)
        WriteChunk(sink, "IDAT", chunk.data(), rest);
    WriteChunk(sink, "IEND", nullptr, 0);
}

} // namespace

Dib DecodePng(PictureSource& source, IProgressNotification* progress)
{
    PngIo io;
    io.source = &source;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &io, &PngError, &PngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Holds the addresses, as the destroy call takes pointers to the pointers; it accepts null
    // ones, so png is freed even if creating info failed.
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
    // A 1-bit grey image has no palette from the file, and the Dib's own is left as constructed.
    if (h.kind == outIndex8 || (h.kind == outBits1 && h.palette)) {
        auto& pal = dib.GetPalette();
        std::fill(pal.begin(), pal.end(), PaletteEntry{0, 0, 0, 255});
        for (int i = 0; i < h.paletteCount && i < int(pal.size()); ++i)
            pal[size_t(i)] = {h.palette[i].blue, h.palette[i].green, h.palette[i].red, 255};
    }
    PagePopulator populate(dib);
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
    // An index past the file's palette, such as 20 with 16 entries, is replaced by 0. This has to
    // wait for the last interlace pass, which still fills in pixels.
    if (h.kind == outIndex8)
        for (png_uint_32 y = 0; y < h.height; ++y)
            for (png_uint_32 x = 0; x < h.width; ++x)
                if (rows[y][x] >= h.paletteCount)
                    rows[y][x] = 0;
    return dib;
}

// The sink receives bytes as they are produced, so a failure can leave part of a file in it.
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
    PngWriteJob job{&picture,
                    palette.data(),
                    int(palette.size()),
                    std::clamp(options.pngCompressionLevel, 0, 9),
                    options.dotsPerInch,
                    options.keepAlpha};
    Report(progress, 0.0);
    if (!WritePng(png, info, &io, &job))
        throw PictureException(PictureException::writeFailed, io.error);
    const int bpp = picture.GetBitsPerPixel();
    const unsigned threads = CodingThreads(uint64_t(picture.GetWidth()) * uint64_t(picture.GetHeight()));
    // A row or column alone narrows libpng's choice of filters; such pictures
    // and small ones go through libpng's own rows.
    if (bpp >= 24 && threads > 1 && picture.GetWidth() > 1 && picture.GetHeight() > 1) {
        // Optional, so that a constructor that throws leaves it empty and the code goes on below;
        // nothing but the header has been written by then.
        std::optional<FilteredBands> bands;
        try {
            bands.emplace(picture, bpp == 32 && options.keepAlpha, std::min(4u, threads - 1));
        } catch (const std::system_error&) {
            // No threads to be had: libpng's own rows below make the same file.
        }
        if (bands) {
            WriteColourImageData(*bands, job.level, sink, progress);
            // WriteColourImageData has already written IEND; libpng saw no rows, and its
            // png_write_end would report missing IDATs.
            return;
        }
    }
    std::vector<png_bytep> rows(static_cast<size_t>(picture.GetHeight()));
    // libpng's signature lacks const, but it copies each row before transforming it, so the
    // picture stays unchanged.
    for (int y = 0; y < picture.GetHeight(); ++y)
        rows[size_t(y)] = const_cast<png_bytep>(picture.GetLine(y));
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
