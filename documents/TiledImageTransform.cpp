// The whole-image operations of CTiledImage: each writes a complete new
// temporary tile file and swaps it in, so the image is either wholly
// transformed or unchanged.
#include "core/ErrorText.h"
#include "documents/ImageTile.h"
#include "documents/TiledImage.h"
#include "documents/TiffRows.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "platform/base/PictureProgress.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>
#include <utility>

namespace {

// Used by LoadTIFF as the most image bytes that one byte of file may stand for.
constexpr uint64_t kLargestCompressionRatio = 4096;

// A null progress is allowed in every operation here, so the test is made once in this helper.
void Report(plat::IProgressNotification* progress, double fraction)
{
    if (progress)
        progress->OnProgress(fraction);
}

// An empty reason gives an empty suffix, so a message never ends in a dangling dash.
std::string SystemErrorSuffix(const std::string& reason)
{
    return reason.empty() ? std::string() : " - " + reason;
}

// A nonzero result tells libtiff that the message is dealt with, so its global handlers do not
// print it as well. LoadTIFF words its own errors instead.
int QuietTiffHandler(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

} // namespace

// Takes over the finished file at newPath in place of the current one. The caller must have closed
// that file and written back the caches, because the old file and every cached tile are dropped
// here. If the old file cannot be closed, the new one is removed and the old path stays in use.
bool CTiledImage::SwapIn(const std::string& newPath, bool takeSize)
{
    if (!m_file.Close(false)) {
        std::remove(newPath.c_str());
        SetError("Could not close temporary file");
        return false;
    }
    // DeleteTemporaryFile takes no path, so it has to run before m_tempPath changes to the new
    // file. The cached tiles hold pixels of the old file and would be served as the new image if
    // they stayed.
    DeleteTemporaryFile();
    DiscardAllCaches();
    m_tempPath = newPath;
    m_walkPosition = -1;
    if (!m_file.Open(m_tempPath, true)) {
        SetError(plat::Format("Could not open temporary file \"%s\"", m_tempPath.c_str()));
        DeleteTemporaryFile();
        return false;
    }
    // The depth is read back every time because the conversions change it while passing takeSize
    // as false. The size is read back only for operations that can alter it.
    m_bitsPerPixel = m_file.GetBitsPerPixel();
    if (takeSize) {
        m_width = m_file.GetSize().cx;
        m_height = m_file.GetSize().cy;
    }
    return true;
}

// Runs the steps shared by the operations that CTileFile carries out itself: write back, choose a
// path, run the operation, swap in. The operation must write a complete file at the path it is
// given. failureFormat needs exactly one %s, which receives that path. When the operation fails,
// the partial file is removed and m_file goes on as before.
template <typename Operation>
bool CTiledImage::Transform(const char* failureFormat, Operation operation, bool takeSize)
{
    if (!m_file.IsOpen()) {
        SetError("Temporary file is not open");
        return false;
    }
    // Changes still held in a cache belong to the image being transformed.
    if (!WriteBackAllCaches()) {
        SetError(kUnwrittenChanges);
        return false;
    }
    std::string newPath;
    if (!NewTemporaryPath(newPath))
        return false;
    if (!operation(newPath)) {
        std::remove(newPath.c_str());
        SetError(plat::FormatRuntime(failureFormat, newPath.c_str()));
        return false;
    }
    return SwapIn(newPath, takeSize);
}

// Only the depth changes, and SwapIn reads that back by itself, so takeSize is false.
bool CTiledImage::ConvertTo32Bit(plat::IProgressNotification* progress)
{
    m_error.clear();
    if (m_bitsPerPixel != 8) {
        SetError("Image is not 8-bit");
        return false;
    }
    return Transform(
        "Could not convert to 32-bit and copy to \"%s\"",
        [&](const std::string& path) { return m_file.ConvertTo32Bit(path, progress); }, false);
}

bool CTiledImage::ConvertTo8Bit(plat::IProgressNotification* progress)
{
    m_error.clear();
    if (m_bitsPerPixel != 32) {
        SetError("Image is not 32-bit");
        return false;
    }
    return Transform(
        "Could not convert to 8-bit and copy to \"%s\"",
        [&](const std::string& path) { return m_file.ConvertTo8Bit(path, progress); }, false);
}

// Mirroring keeps width and height whichever way it goes, so the size is not read again.
bool CTiledImage::Flip(bool horizontal, plat::IProgressNotification* progress)
{
    m_error.clear();
    return Transform(
        "Could not flip and copy to \"%s\"",
        [&](const std::string& path) { return m_file.Flip(path, horizontal, progress); }, false);
}

// The resulting size is settled inside the file's own Resize, so it is read from the new file and
// not taken from the arguments.
bool CTiledImage::Resize(int maxWidth, int maxHeight, plat::IProgressNotification* progress)
{
    m_error.clear();
    return Transform(
        "Could not resize and copy to \"%s\"",
        [&](const std::string& path) { return m_file.Resize(path, maxWidth, maxHeight, progress); }, true);
}

// A quarter turn exchanges the sides, 800 x 600 becoming 600 x 800, so the size must come from the
// new file.
bool CTiledImage::Rotate(int degrees, plat::IProgressNotification* progress)
{
    m_error.clear();
    return Transform(
        "Could not rotate and copy to \"%s\"",
        [&](const std::string& path) { return m_file.Rotate(path, degrees, progress); }, true);
}

// Builds the copy here tile by tile instead of going through Transform. For each tile an enlarged
// extract of the image is drawn into a buffer, filtered in place, and its middle part written to
// the copy. Extracts come from the unfiltered image and never from the copy, so the order of the
// tiles does not affect the result.
bool CTiledImage::ApplyFilter(ITiledImageFilter* filter, plat::IProgressNotification* progress)
{
    m_error.clear();
    if (!filter) {
        SetError("No filter specified");
        return false;
    }
    if (!m_file.IsOpen()) {
        SetError("Temporary file is not open");
        return false;
    }
    if (!WriteBackAllCaches()) {
        SetError(kUnwrittenChanges);
        return false;
    }
    std::string newPath;
    if (!NewTemporaryPath(newPath))
        return false;
    CTileFile copy;
    // The copy is closed before it is removed, so no descriptor keeps its
    // space taken on a full disk.
    auto fail = [&](const std::string& text) {
        SetError(text);
        copy.Close(false);
        std::remove(newPath.c_str());
        return false;
    };
    // These scratch tiles belong to this function and are released by DeleteScratchTiles after the
    // loop.
    TScratchTiles slots{};
    std::map<std::pair<int, int>, plat::Dib> buffers;
    bool ok = true;
    int appended = 0;
    {
        if (!copy.Open(newPath, true))
            return fail("Could not open copy");
        if (!copy.ClearTiles())
            return fail("Could not delete all tiles in copy");
        if (!copy.SetLayout(m_width, m_height, m_bitsPerPixel, CTileFile::kDefaultTileSize,
                            CTileFile::kDefaultTileSize))
            return fail("Could not set copy characteristics");
        std::vector<plat::PaletteEntry> palette;
        if (m_file.GetColourCount() > 0) {
            const std::vector<plat::COLORREF>* table = m_file.GetColourTable();
            if (!table)
                return fail("Could not get original palette");
            if (!copy.SetColourTable(*table))
                return fail("Could not set copy's palette");
            // The buffers take their palette as entries with blue first, so the colour table is
            // converted once here and reused for each new buffer.
            for (plat::COLORREF c : *table)
                palette.push_back({uint8_t(plat::GetBValue(c)), uint8_t(plat::GetGValue(c)),
                                   uint8_t(plat::GetRValue(c)), 255});
        }
        // Half the kernel size, rounded up. A kernel of 3 gives a margin of 2 and one of 5 gives
        // 3, one pixel more than an odd kernel reaches from its centre.
        const int margin = (filter->GetKernelSize() + 1) / 2;
        const int count = copy.GetTileCount();
        // Inside the loop an error is noted here and the loop left with break. Returning at once
        // would skip the flush of the cache and the release of the scratch tiles below.
        std::string failure;
        for (int i = 0; i < count; ++i) {
            CImageTile* tile = copy.GetScratchTile(i, slots, m_bitsPerPixel, copy.GetColourTable(), 0);
            if (!tile) {
                failure = "Could not get next copy tile";
                break;
            }
            tile->SetIndex(i);
            tile->SetRect(copy.GetTileRect(i));
            const plat::DibRect t = tile->GetRect();
            // Each tile sees its neighbours' pixels so that no seams show; at the
            // image border the filter sees only the image.
            const plat::DibRect e{t.left > 0 ? std::max(0, t.left - margin) : 0,
                                  t.top > 0 ? std::max(0, t.top - margin) : 0,
                                  t.right < m_width ? std::min(m_width, t.right + margin) : m_width,
                                  t.bottom < m_height ? std::min(m_height, t.bottom + margin) : m_height};
            // One buffer is kept for each extract size and reused, since tiles inside the image
            // share a size and only those near the border differ. With a margin of 2, a tile 256
            // wide needs 260 columns inside the image but 258 at the left border. A size met for
            // the first time yields an invalid bitmap, which is created next.
            plat::Dib& buffer = buffers[{e.Width(), e.Height()}];
            if (!buffer.IsValid()) {
                try {
                    buffer.Create(e.Width(), e.Height(), m_bitsPerPixel);
                    // The assignment replaces the whole palette, so it is made only when both have
                    // the same number of entries.
                    if (!palette.empty() && buffer.GetPaletteSize() == int(palette.size()))
                        buffer.GetPalette() = palette;
                } catch (const std::exception&) {
                    failure = "Could not create buffer bitmap";
                    break;
                }
            }
            // The scope is ended before the result is looked at, so that begin and end stay paired
            // when drawing fails.
            BeginCacheScope(&m_defaultCache);
            const bool copied = DrawToBitmap(e, buffer, {0, 0, e.Width(), e.Height()});
            EndCacheScope(false, true, &m_defaultCache);
            if (!copied) {
                failure = "Could not copy extract to buffer";
                break;
            }
            try {
                // Maps the filter's own progress onto this tile's share of the whole: with 10
                // tiles, tile 3 covers 0.3 to 0.4. Without a caller's progress the filter gets
                // null.
                plat::PartProgress part(progress, double(i) / count, 1.0 / count);
                filter->ApplyInPlace(buffer, progress ? &part : nullptr);
            } catch (const std::exception&) {
                failure = "Could not apply filter to buffer";
                break;
            }
            // The buffer's first pixel is image pixel e.left, e.top, hence the negative offsets.
            // For a tile starting at column 256 with a margin of 2, e.left is 254, so the tile's
            // first column comes from buffer column 2.
            if (!tile->CopyFromPicture(buffer, 1.0, -e.left, -e.top))
                tile->Fill(0);
            // A tile left out would read back black in the result: the
            // filter fails rather than answer a damaged image as success.
            errno = 0;
            // WriteTile answers the index it wrote, and anything but i means that the tile is not
            // in its place.
            if (copy.WriteTile(*tile, false) != i) {
                failure = plat::Format("Could not write tile %d of the copy to \"%s\"", i, newPath.c_str()) +
                          SystemErrorSuffix(GetLastErrorText());
                break;
            }
            ++appended;
            Report(progress, double(i + 1) / count);
        }
        // An image without tiles counts as a failure, so an empty copy never replaces it.
        if (failure.empty() && appended == 0)
            failure = "No tiles were appended to copy";
        FlushTileCache(false, true, &m_defaultCache);
        // The filter only read the image: a failed one must leave no tile
        // for the next save to write (on a nearly full disk it would fail).
        ReleaseSavedTiles(&m_defaultCache);
        DeleteScratchTiles(slots);
        buffers.clear();
        // A failed filter's copy is thrown away: its index is not written.
        if (!copy.Close(failure.empty()) && failure.empty())
            failure = "Could not write copy index";
        if (!failure.empty())
            return fail(failure);
    }
    // The copy has been closed with its index written, as it must be before m_file opens the same
    // path. It was laid out with the current size, so takeSize is false.
    ok = SwapIn(newPath, false);
    if (ok)
        Report(progress, 1.0);
    return ok;
}

// Reads 8-bit TIFF rows into a newly created image: one sample per pixel gives 8 bits per pixel,
// three give 32. The previous image is cleared first, so it is gone even when the load fails. The
// invert flag acts only on one-sample images, the three colour flags only on RGB ones.
bool CTiledImage::LoadTIFF(const std::string& path, bool invert, bool invertRed, bool invertGreen,
                           bool invertBlue, plat::IProgressNotification* progress)
{
    Clear();
    m_error.clear();
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, &QuietTiffHandler, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, &QuietTiffHandler, nullptr);
    // Cleared so that an error left by some earlier call is not reported as the reason here.
    errno = 0;
    // Only a regular file is handed to libtiff: a FIFO or a device would hold the load for ever.
    std::string notRegular;
    const int fd = plat::OpenRegularFile(path, &notRegular);
    TIFF* tif = fd >= 0 ? TIFFFdOpenExt(fd, path.c_str(), "r", options) : nullptr;
    // Saved at once, because closing the descriptor or freeing the options may change errno.
    const int openError = errno;
    // On success the TIFF handle owns the descriptor and TIFFClose closes it. When the open fails
    // it still belongs to this function.
    if (!tif && fd >= 0)
        ::close(fd);
    TIFFOpenOptionsFree(options);
    if (!tif) {
        const std::string reason = fd < 0 ? notRegular : ::GetErrorText(openError);
        SetError("Could not open TIFF file for reading" + (reason.empty() ? std::string() : " - " + reason));
        return false;
    }
    // Closes the TIFF on each of the many returns below.
    struct Closer {
        TIFF* tif;
        ~Closer() { TIFFClose(tif); }
    } closer{tif};

    uint32_t width = 0, height = 0;
    uint16_t bitsPerSample = 1, samples = 1, planar = PLANARCONFIG_CONTIG;
    // Create takes int sizes, so anything above the largest int is refused before the casts.
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) || width == 0 || width > 0x7FFFFFFF) {
        SetError("TIFF image width is invalid");
        return false;
    }
    if (!TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) || height == 0 || height > 0x7FFFFFFF) {
        SetError("TIFF image height is invalid");
        return false;
    }
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bitsPerSample);
    if (bitsPerSample != 8) {
        SetError("TIFF bits per sample is not 8");
        return false;
    }
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    if (samples != 1 && samples != 3) {
        SetError("TIFF samples per pixel is not 1 or 3");
        return false;
    }
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    if (planar != PLANARCONFIG_CONTIG) {
        SetError("TIFF planar configuration is not contiguous");
        return false;
    }
    // A compressed strip may claim any number of rows: the image is made
    // only when the file could hold it at a ratio no lossless TIFF codec
    // exceeds (deflate 1032:1, LZW about 1400:1), so a few hundred bytes
    // never become gigabytes of tiles.
    struct stat st {};
    const uint64_t fileBytes = ::stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
    // Both sides are below 2^31 and samples is at most 3, so the product stays below 3 * 2^62 and
    // fits in 64 bits.
    const uint64_t imageBytes = uint64_t(width) * height * samples;
    // The extra 1 MiB lets small images pass whatever their ratio. A file of 1000 bytes may
    // declare up to 1000 * 4096 + 1048576 = 5144576 bytes of pixels. If stat fails, the file
    // counts as 0 bytes and only the 1 MiB remains.
    if (imageBytes > fileBytes * kLargestCompressionRatio + (uint64_t(1) << 20)) {
        SetError(plat::Format("TIFF image of %u x %u pixels cannot be held by a file of %llu bytes", width,
                              height, (unsigned long long)fileBytes));
        return false;
    }
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    // The three tables belong to libtiff and are valid only while the TIFF is open, so their
    // colours are copied into entries below.
    const bool hasMap = samples == 1 && TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue);

    const tmsize_t lineSize = TIFFScanlineSize(tif);
    std::vector<uint8_t> line;
    try {
        // Sized for the larger of what libtiff writes for a row and what the copying loop reads
        // from it, so neither runs past the end.
        line.resize(size_t(std::max<tmsize_t>(lineSize, tmsize_t(width) * samples)));
    } catch (const std::exception&) {
        SetError("Could not allocate TIFF scanline buffer");
        return false;
    }
    std::string incomplete;
    if (!HasLastTIFFRow(tif, height, &incomplete)) {
        SetError(incomplete);
        return false;
    }
    const int bpp = samples == 1 ? 8 : 32;
    std::vector<uint8_t> entries;
    if (hasMap) {
        entries.resize(256 * 4);
        for (int i = 0; i < 256; ++i) {
            // Inverting an image with a colour map reverses the pixel values and the map together,
            // so the colours shown stay the same. Pixel value 10 is stored as 245, and entry 245
            // takes the colour of map entry 10. The 16-bit map values keep their high byte, 65535
            // becoming 255.
            const int from = invert ? 255 - i : i;
            entries[size_t(4 * i)] = uint8_t(blue[from] >> 8);
            entries[size_t(4 * i + 1)] = uint8_t(green[from] >> 8);
            entries[size_t(4 * i + 2)] = uint8_t(red[from] >> 8);
            entries[size_t(4 * i + 3)] = 255;
        }
    }
    if (!Create(int(width), int(height), bpp, entries.empty() ? nullptr : entries.data(), 256, 0, nullptr))
        return false;

    bool ok = true;
    for (uint32_t y = 0; y < height && ok; ++y) {
        if (TIFFReadScanline(tif, line.data(), y, 0) < 0) {
            SetError("TIFF file is incomplete");
            ok = false;
            break;
        }
        BeginCacheScope(&m_defaultCache);
        // Each pass copies the part of the row that lies in one tile and moves x on by that tile's
        // width. x therefore always stands at a tile's left edge, which is why writing starts at
        // row[0]. With tiles 256 wide it goes 0, 256, 512.
        for (int x = 0; x < int(width);) {
            CImageTile* tile = GetTile(GetTileIndexAt(x, int(y)), true, &m_defaultCache);
            if (!tile) {
                SetError("Could not get next tile");
                ok = false;
                break;
            }
            plat::Dib* bitmap = tile->GetBitmap();
            if (!bitmap) {
                SetError("Could not get tile bitmap");
                ok = false;
                break;
            }
            const plat::DibRect r = tile->GetRect();
            uint8_t* row = bitmap->GetLine(int(y) - r.top);
            const uint8_t* in = line.data() + size_t(x) * samples;
            const int count = r.Width();
            if (bpp == 8) {
                for (int i = 0; i < count; ++i)
                    row[i] = invert ? uint8_t(255 - in[i]) : in[i];
            } else {
                for (int i = 0; i < count; ++i) {
                    // TIFF stores red, green, blue and the tile wants blue first. A pixel 10, 20,
                    // 30 becomes 30, 20, 10, 255, and with invertRed its third byte is 245.
                    const uint8_t* p = in + 3 * i;
                    row[4 * i] = invertBlue ? uint8_t(255 - p[2]) : p[2];
                    row[4 * i + 1] = invertGreen ? uint8_t(255 - p[1]) : p[1];
                    row[4 * i + 2] = invertRed ? uint8_t(255 - p[0]) : p[0];
                    row[4 * i + 3] = 255;
                }
            }
            x += count;
        }
        // Reached after a failed tile too, since the inner loop is left by break, so the scope is
        // always ended.
        EndCacheScope(true, true, &m_defaultCache);
        Report(progress, double(y) / height);
        // Cancelling makes the load fail without setting an error text here.
        if (progress && progress->IsCancelled())
            ok = false;
    }
    FlushTileCache(ok, false, &m_defaultCache);
    if (!ok) {
        // Kept in a local so that the reason outlasts whatever Clear does to m_error.
        const std::string error = m_error;
        Clear();
        m_error = error;
        return false;
    }
    Report(progress, 1.0);
    return true;
}
