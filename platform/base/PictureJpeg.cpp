// JPEG through libjpeg-turbo. Its errors arrive by longjmp, so the functions
// that call it hold no objects with destructors.
#include "platform/base/Picture.h"
#include "platform/base/PictureIo.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <jerror.h>
#include <jpeglib.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace plat::picture_detail {

namespace {

// mgr must stay the first member: libjpeg keeps only a pointer to it, and JpegErrorExit casts that
// back to JpegError. jump is valid only while the function that called setjmp is still running, so
// each wrapper below sets it anew before calling libjpeg.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char text[JMSG_LENGTH_MAX];
};

void JpegErrorExit(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->text);
    std::longjmp(err->jump, 1);
}

// A file that ends early decodes as grey in libjpeg; here it is an error.
void JpegEmitMessage(j_common_ptr cinfo, int level)
{
    // Negative levels are warnings. Other warnings and trace messages are dropped, so they do not
    // stop the decoding.
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF)
        JpegErrorExit(cinfo);
}

void JpegOutputMessage(j_common_ptr) {}

void InitError(JpegError* err)
{
    // The defaults come first, as they would overwrite the handlers set below. An empty text means
    // no message yet; the row loops then use a general one.
    jpeg_std_error(&err->mgr);
    err->mgr.error_exit = &JpegErrorExit;
    err->mgr.emit_message = &JpegEmitMessage;
    err->mgr.output_message = &JpegOutputMessage;
    err->text[0] = 0;
}

constexpr size_t kJpegBufferSize = 65536;

// Input from a source that is not in memory, a buffer at a time.
struct JpegSource {
    jpeg_source_mgr mgr;
    PictureSource* source;
    JOCTET buffer[kJpegBufferSize];
};

void JpegInitSource(j_decompress_ptr) {}

boolean JpegFillInput(j_decompress_ptr cinfo)
{
    auto* src = reinterpret_cast<JpegSource*>(cinfo->src);
    size_t n = src->source->Read(src->buffer, sizeof src->buffer);
    if (n == 0) {
        // The end came early: an end marker keeps libjpeg going, and the
        // warning it gives becomes the failure (see JpegEmitMessage).
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->buffer[0] = 0xFF;
        src->buffer[1] = JPEG_EOI;
        n = 2;
    }
    src->mgr.next_input_byte = src->buffer;
    src->mgr.bytes_in_buffer = n;
    return TRUE;
}

void JpegSkipInput(j_decompress_ptr cinfo, long count)
{
    auto* src = reinterpret_cast<JpegSource*>(cinfo->src);
    if (count <= 0)
        return;
    if (size_t(count) <= src->mgr.bytes_in_buffer) {
        src->mgr.next_input_byte += count;
        src->mgr.bytes_in_buffer -= size_t(count);
        return;
    }
    // The source already stands behind the buffered bytes, so only the rest is added: skipping
    // 100000 with 65000 buffered moves it by 35000. The emptied buffer makes libjpeg call
    // JpegFillInput next.
    const uint64_t skip = uint64_t(count) - src->mgr.bytes_in_buffer;
    src->source->Seek(src->source->Tell() + skip);
    src->mgr.bytes_in_buffer = 0;
    src->mgr.next_input_byte = src->buffer;
}

void JpegTermSource(j_decompress_ptr) {}

void UseSource(jpeg_decompress_struct* cinfo, JpegSource* src, PictureSource* source)
{
    // Must follow jpeg_create_decompress, which clears the struct including cinfo->src. Content in
    // memory is read from its start whatever the source's position, and src stays unused.
    if (const uint8_t* data = source->Data()) {
        jpeg_mem_src(cinfo, data, (unsigned long)source->Size());
        return;
    }
    src->source = source;
    src->mgr.init_source = &JpegInitSource;
    src->mgr.fill_input_buffer = &JpegFillInput;
    src->mgr.skip_input_data = &JpegSkipInput;
    src->mgr.resync_to_restart = &jpeg_resync_to_restart;
    src->mgr.term_source = &JpegTermSource;
    src->mgr.next_input_byte = src->buffer;
    src->mgr.bytes_in_buffer = 0;
    cinfo->src = &src->mgr;
}

// Output to a sink, a buffer at a time. The sink throws, which must not cross
// libjpeg's frames: the failure goes back through libjpeg's error path.
struct JpegDestination {
    jpeg_destination_mgr mgr;
    PictureSink* sink;
    std::string error;
    JOCTET buffer[kJpegBufferSize];
};

void JpegInitDestination(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<JpegDestination*>(cinfo->dest);
    dest->mgr.next_output_byte = dest->buffer;
    dest->mgr.free_in_buffer = sizeof dest->buffer;
}

// Turns the sink's exception into a return value, so that ERREXIT jumps only after the catch block
// has ended, and keeps the message for EncodeJpeg.
bool Deliver(JpegDestination* dest, size_t count)
{
    try {
        dest->sink->Write(dest->buffer, count);
        return true;
    } catch (const PictureException& e) {
        dest->error = e.what();
        return false;
    }
}

boolean JpegEmptyOutput(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<JpegDestination*>(cinfo->dest);
    // libjpeg calls this with the buffer full and may leave free_in_buffer out of date, so the
    // whole buffer goes out.
    if (!Deliver(dest, sizeof dest->buffer))
        ERREXIT(cinfo, JERR_FILE_WRITE);
    dest->mgr.next_output_byte = dest->buffer;
    dest->mgr.free_in_buffer = sizeof dest->buffer;
    return TRUE;
}

void JpegTermDestination(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<JpegDestination*>(cinfo->dest);
    // Only the filled part is left to write: with 60000 bytes free, 5536 of the 65536.
    if (!Deliver(dest, sizeof dest->buffer - dest->mgr.free_in_buffer))
        ERREXIT(cinfo, JERR_FILE_WRITE);
}

bool ReadHeader(jpeg_decompress_struct* cinfo, JpegError* err, JpegSource* src, PictureSource* source,
                bool* multipleScans)
{
    if (setjmp(err->jump))
        return false;
    jpeg_create_decompress(cinfo);
    UseSource(cinfo, src, source);
    jpeg_read_header(cinfo, TRUE);
    *multipleScans = jpeg_has_multiple_scans(cinfo);
    return true;
}

bool StartDecompress(jpeg_decompress_struct* cinfo, JpegError* err)
{
    if (setjmp(err->jump))
        return false;
    // libjpeg turns YCCK into CMYK but neither into RGB, so DecodeJpeg does that last step itself.
    // The other choices match the rows of an 8-bit or 32-bit Dib, which libjpeg can then fill
    // directly, setting the alpha byte to 255.
    switch (cinfo->jpeg_color_space) {
    case JCS_GRAYSCALE:
        cinfo->out_color_space = JCS_GRAYSCALE;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        cinfo->out_color_space = JCS_CMYK;
        break;
    default:
        cinfo->out_color_space = JCS_EXT_BGRA;
        break;
    }
    jpeg_start_decompress(cinfo);
    return true;
}

bool ReadLines(jpeg_decompress_struct* cinfo, JpegError* err, JSAMPROW* rows, int count)
{
    if (setjmp(err->jump))
        return false;
    int done = 0;
    // libjpeg may give fewer rows than asked for, so the rest is asked for again. done is not read
    // after a longjmp, which could leave its value indeterminate.
    while (done < count) {
        JDIMENSION n = jpeg_read_scanlines(cinfo, rows + done, JDIMENSION(count - done));
        if (n == 0)
            return false;
        done += int(n);
    }
    return true;
}

bool FinishDecompress(jpeg_decompress_struct* cinfo, JpegError* err)
{
    if (setjmp(err->jump))
        return false;
    jpeg_finish_decompress(cinfo);
    return true;
}

struct JpegWriteJob {
    int width, height, components;
    J_COLOR_SPACE space;
    int quality;
    bool optimise;
    int dpi;
    JSAMPROW* rows;
    JpegDestination* dest;
};

bool Compress(jpeg_compress_struct* cinfo, JpegError* err, JpegWriteJob* job)
{
    if (setjmp(err->jump))
        return false;
    // The order matters: creating clears the struct, so dest is set after it; jpeg_set_defaults
    // picks the file's colour space from in_color_space and resets quality, coding and density, so
    // those are set after that.
    jpeg_create_compress(cinfo);
    job->dest->mgr.init_destination = &JpegInitDestination;
    job->dest->mgr.empty_output_buffer = &JpegEmptyOutput;
    job->dest->mgr.term_destination = &JpegTermDestination;
    cinfo->dest = &job->dest->mgr;
    cinfo->image_width = JDIMENSION(job->width);
    cinfo->image_height = JDIMENSION(job->height);
    cinfo->input_components = job->components;
    cinfo->in_color_space = job->space;
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, job->quality, TRUE);
    cinfo->optimize_coding = job->optimise ? TRUE : FALSE;
    cinfo->write_JFIF_header = TRUE;
    cinfo->density_unit = 1;
    cinfo->X_density = UINT16(job->dpi);
    cinfo->Y_density = UINT16(job->dpi);
    jpeg_start_compress(cinfo, TRUE);
    return true;
}

bool WriteLines(jpeg_compress_struct* cinfo, JpegError* err, JSAMPROW* rows, int count)
{
    if (setjmp(err->jump))
        return false;
    // The destination either takes its bytes or jumps and never asks libjpeg to wait, so the full
    // count is consumed and the return value needs no check.
    jpeg_write_scanlines(cinfo, rows, JDIMENSION(count));
    return true;
}

bool FinishCompress(jpeg_compress_struct* cinfo, JpegError* err)
{
    if (setjmp(err->jump))
        return false;
    // With optimised coding most of the output is written only here, so a sink's failure may show
    // this late. This also calls JpegTermDestination.
    jpeg_finish_compress(cinfo);
    return true;
}

bool SkipLines(jpeg_decompress_struct* cinfo, JpegError* err, JDIMENSION count)
{
    if (setjmp(err->jump))
        return false;
    return jpeg_skip_scanlines(cinfo, count) == count;
}

// A decoder's state, its error handling set up; destroyed with it.
struct Decompressor {
    // On the heap because of its 64 KiB buffer; it must live as long as cinfo, which may point
    // into it.
    std::unique_ptr<JpegSource> src = std::make_unique<JpegSource>();
    jpeg_decompress_struct cinfo;
    JpegError err;

    Decompressor()
    {
        // jpeg_destroy_decompress runs even when creation failed early; the zeros then tell it
        // that there is nothing to free.
        std::memset(&cinfo, 0, sizeof cinfo);
        InitError(&err);
        cinfo.err = &err.mgr;
    }
    ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;
};

// One decoder of its own reading rows [first, last) of a single-scan picture
// into the shared result: the rows before are skipped, which costs their
// entropy decoding but none of the rest of the work.
bool DecodeRows(PictureSource& source, Dib& dib, int first, int last, const std::atomic<bool>& stop,
                std::string* error)
{
    Decompressor d;
    auto& cinfo = d.cinfo;
    auto& err = d.err;
    bool multipleScans = false;
    bool ok = ReadHeader(&cinfo, &err, d.src.get(), &source, &multipleScans);
    if (ok) {
        cinfo.mem->max_memory_to_use = long(std::min<uint64_t>(GetDecodeLimits().maxBytes, LONG_MAX));
        ok = StartDecompress(&cinfo, &err) && SkipLines(&cinfo, &err, JDIMENSION(first));
    }
    const int chunk = 16;
    JSAMPROW rows[chunk];
    // The bands of the threads do not overlap, so rows are written without a lock. A raised stop
    // ends the loop with ok still true: the failure is reported by the thread that met it.
    for (int y = first; ok && y < last && !stop; y += chunk) {
        const int n = std::min(chunk, last - y);
        for (int i = 0; i < n; ++i)
            rows[i] = dib.GetLine(y + i);
        ok = ReadLines(&cinfo, &err, rows, n);
    }
    if (!ok)
        *error = err.text[0] ? err.text : "Damaged JPEG file";
    // Rows after this band may be unread, and jpeg_finish_decompress would treat that as an error;
    // aborting does not.
    jpeg_abort_decompress(&cinfo);
    return ok;
}

} // namespace

Dib DecodeJpeg(PictureSource& source, IProgressNotification* progress)
{
    Decompressor d;
    auto& cinfo = d.cinfo;
    auto& err = d.err;
    bool multipleScans = false;
    if (!ReadHeader(&cinfo, &err, d.src.get(), &source, &multipleScans))
        throw PictureException(PictureException::badFormat, err.text);
    // A file of several scans keeps every coefficient of the image, two bytes a
    // sample, until its last scan.
    const uint64_t paddedWidth = (uint64_t(cinfo.image_width) + 15) / 16 * 16;
    const uint64_t paddedHeight = (uint64_t(cinfo.image_height) + 15) / 16 * 16;
    // A 1000 x 750 picture of three components counts as 1008 x 752, times 3, times 2: 4548096
    // bytes.
    const uint64_t coefficientBytes =
        multipleScans ? paddedWidth * paddedHeight * uint64_t(std::max(cinfo.num_components, 0)) * 2 : 0;
    // Comes before StartDecompress, where libjpeg allocates its working memory. The depths are
    // those of the Dib made below.
    CheckDecodeSize(cinfo.image_width, cinfo.image_height, cinfo.jpeg_color_space == JCS_GRAYSCALE ? 8 : 32,
                    coefficientBytes);
    // Backstop for what the estimate above misses: libjpeg fails instead of allocating more.
    cinfo.mem->max_memory_to_use = long(std::min<uint64_t>(GetDecodeLimits().maxBytes, LONG_MAX));
    if (!StartDecompress(&cinfo, &err))
        throw PictureException(PictureException::badFormat, err.text);
    int width = int(cinfo.output_width), height = int(cinfo.output_height);
    bool grey = cinfo.out_color_space == JCS_GRAYSCALE;
    bool cmyk = cinfo.out_color_space == JCS_CMYK;
    Dib dib(width, height, grey ? 8 : 32);
    // Declared after dib and so destroyed before it: its thread has ended before the bits are
    // freed, also when an exception leaves the function.
    PagePopulator populate(dib);
    // A large single-scan picture is shared among threads by bands of whole
    // rows of coding blocks; each helper has a decoder of its own, and this
    // one decodes the first band.
    // Every helper also entropy-decodes the rows it skips, so few helpers:
    // more would mostly repeat that work.
    const unsigned threads = std::min(4u, CodingThreads(uint64_t(width) * uint64_t(height)));
    const int block = std::max(1, cinfo.max_v_samp_factor * DCTSIZE);
    int end = height;
    std::vector<std::thread> helpers;
    std::atomic<bool> stop{false};
    std::mutex errorMutex;
    std::string helperError;
    auto joinHelpers = [&] {
        for (std::thread& t : helpers)
            t.join();
        helpers.clear();
    };
    // With several scans the whole file is needed before a row is final, and CMYK rows go through
    // the one scratch buffer below, so neither kind is shared out.
    if (!multipleScans && !cmyk && threads > 1 && height >= int(threads) * block * 4) {
        std::vector<int> starts;
        // Cuts fall on whole block rows: 3000 rows, four threads and blocks of 16 give 0, 736,
        // 1488, 2240 and 3000.
        for (unsigned k = 0; k < threads; ++k)
            starts.push_back(int(uint64_t(height) * k / threads) / block * block);
        starts.push_back(height);
        end = starts[1];
        // first and last are captured by value, as starts is gone when this block ends while the
        // helpers may still run.
        for (unsigned k = 1; k < threads; ++k)
            helpers.emplace_back([&, first = starts[k], last = starts[k + 1]] {
                std::string error;
                // Runs while the main decoder reads from source, so Clone may use only what Read
                // leaves alone; for a FileSource these are the descriptor and the size.
                std::unique_ptr<PictureSource> own = source.Clone();
                if (!DecodeRows(*own, dib, first, last, stop, &error)) {
                    std::lock_guard<std::mutex> lock(errorMutex);
                    if (helperError.empty())
                        helperError = error;
                    stop = true;
                }
            });
    }
    std::vector<uint8_t> cmykRows;
    if (cmyk)
        cmykRows.resize(size_t(width) * 4 * 16);
    const int chunk = 16;
    JSAMPROW rows[chunk];
    try {
        for (int y = 0; y < end; y += chunk) {
            int n = std::min(chunk, end - y);
            for (int i = 0; i < n; ++i)
                rows[i] = cmyk ? cmykRows.data() + size_t(i) * width * 4 : dib.GetLine(y + i);
            // When a helper has failed, the message thrown here is replaced by the helper's in the
            // catch block.
            if (stop || !ReadLines(&cinfo, &err, rows, n))
                throw PictureException(PictureException::badFormat,
                                       err.text[0] ? err.text : "Damaged JPEG file");
            if (cmyk) {
                // Adobe writes CMYK inverted, which is what nearly every CMYK JPEG is.
                bool inverted = cinfo.saw_Adobe_marker;
                for (int i = 0; i < n; ++i) {
                    uint8_t* dst = dib.GetLine(y + i);
                    const uint8_t* src = rows[i];
                    for (int x = 0; x < width; ++x) {
                        int c = src[4 * x], m = src[4 * x + 1], ye = src[4 * x + 2], k = src[4 * x + 3];
                        if (!inverted)
                            c = 255 - c, m = 255 - m, ye = 255 - ye, k = 255 - k;
                        // Here 255 means no ink, so red is cyan times black: 200 and 128 give
                        // 25600 / 255 = 100. Values stored the other way round, 55 and 127, have
                        // become the same 200 and 128 above.
                        dst[4 * x + 0] = uint8_t(ye * k / 255);
                        dst[4 * x + 1] = uint8_t(m * k / 255);
                        dst[4 * x + 2] = uint8_t(c * k / 255);
                        dst[4 * x + 3] = 255;
                    }
                }
            }
            Report(progress, double(y + n) / double(end));
        }
    } catch (...) {
        // The helpers use this function's locals, so they must be joined before an exception
        // leaves it; a std::thread still joinable when destroyed would also end the program.
        stop = true;
        joinHelpers();
        if (!helperError.empty())
            throw PictureException(PictureException::badFormat, helperError);
        throw;
    }
    joinHelpers();
    // A helper may still fail after this thread has read its last row.
    if (!helperError.empty())
        throw PictureException(PictureException::badFormat, helperError);
    // libjpeg accepts finishing only once it has given every row, so with helpers it is left out.
    // The result is ignored, since all rows are in the picture by then.
    if (end == height)
        FinishDecompress(&cinfo, &err);
    return dib;
}

void EncodeJpeg(const Dib& picture, PictureSink& sink, const PictureEncodeOptions& options,
                IProgressNotification* progress)
{
    auto dest = std::make_unique<JpegDestination>();
    dest->sink = &sink;
    int width = picture.GetWidth(), height = picture.GetHeight();
    bool grey = IsGreyPicture(picture);
    // Pictures other than grey and 32-bit ones are expanded to BGRX first.
    Dib expanded;
    // rows will point into the picture behind src, so expanded must stay alive until the last
    // WriteLines.
    const Dib* src = &picture;
    if (!grey && picture.GetBitsPerPixel() != 32) {
        expanded = picture.ConvertedTo(32);
        src = &expanded;
    }
    std::vector<JSAMPROW> rows(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
        rows[size_t(y)] = const_cast<JSAMPROW>(src->GetLine(y));
    JpegWriteJob job{width,
                     height,
                     grey ? 1 : 4,
                     grey ? JCS_GRAYSCALE : JCS_EXT_BGRX,
                     std::clamp(options.jpegQuality, 1, 100),
                     options.jpegOptimizeHuffman,
                     options.dotsPerInch,
                     rows.data(),
                     dest.get()};
    jpeg_compress_struct cinfo;
    std::memset(&cinfo, 0, sizeof cinfo);
    JpegError err;
    InitError(&err);
    cinfo.err = &err.mgr;
    // Declared after err and dest, so cinfo is destroyed while what it points to still exists,
    // whether the function returns or throws.
    struct Guard {
        jpeg_compress_struct* c;
        ~Guard() { jpeg_destroy_compress(c); }
    } guard{&cinfo};
    // The sink's own message says more than libjpeg's, which knows only that a write failed.
    auto failure = [&] {
        return PictureException(PictureException::writeFailed, dest->error.empty() ? err.text : dest->error);
    };
    Report(progress, 0.0);
    if (!Compress(&cinfo, &err, &job))
        throw failure();
    const int chunk = 64;
    for (int y = 0; y < height; y += chunk) {
        int n = std::min(chunk, height - y);
        if (!WriteLines(&cinfo, &err, rows.data() + y, n))
            throw failure();
        Report(progress, double(y + n) / height);
    }
    // Sends the rest of the buffer to the sink. Putting a FileSink's file in place stays with the
    // caller.
    if (!FinishCompress(&cinfo, &err))
        throw failure();
}

} // namespace plat::picture_detail
