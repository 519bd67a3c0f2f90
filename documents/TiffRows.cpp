/*
 * Tests whether a TIFF file reaches its last row, by reading that row when the data is
 * uncompressed and by comparing the last strip's place with the file's length otherwise.
 */
#include "documents/TiffRows.h"

#include <sys/stat.h>
#include <tiffio.h>
#include <vector>

bool HasLastTIFFRow(tiff* tif, uint32_t height, std::string* error)
{
    auto fail = [error](const char* text) {
        if (error)
            *error = text;
        return false;
    };
    if (!tif || height == 0)
        return fail("TIFF file is incomplete");
    if (TIFFIsTiled(tif))
        return fail("TIFF file is tiled, which is not supported");
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (compression == COMPRESSION_NONE) {
        const tmsize_t size = TIFFScanlineSize(tif);
        // No picture this program takes has rows of a quarter gigabyte.
        if (size <= 0 || size > (tmsize_t(1) << 28))
            return fail("TIFF file is incomplete");
        std::vector<uint8_t> line(static_cast<size_t>(size));
        if (TIFFReadScanline(tif, line.data(), height - 1, 0) < 0)
            return fail("TIFF file is incomplete");
        return true;
    }
    // The strip holding the last row; a number beyond the strip count means the directory lists
    // fewer strips than the height needs.
    const uint32_t strip = TIFFComputeStrip(tif, height - 1, 0);
    if (strip >= TIFFNumberOfStrips(tif))
        return fail("TIFF file is incomplete");
    int err = 0;
    const uint64_t offset = TIFFGetStrileOffsetWithErr(tif, strip, &err);
    const uint64_t bytes = err ? 0 : TIFFGetStrileByteCountWithErr(tif, strip, &err);
    struct stat st {};
    // The offset is tested first, so that the subtraction cannot wrap round; comparing offset +
    // bytes instead could overflow.
    if (err || bytes == 0 || ::fstat(TIFFFileno(tif), &st) != 0 || offset > uint64_t(st.st_size) ||
        bytes > uint64_t(st.st_size) - offset)
        return fail("TIFF file is incomplete");
    return true;
}
