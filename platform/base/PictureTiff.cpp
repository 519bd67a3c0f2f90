// TIFF through libtiff, read from and written to memory.
#include "platform/base/Picture.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <tiffio.h>

namespace plat::picture_detail {

namespace {

struct TiffMemory {
    const uint8_t* data = nullptr;
    size_t size = 0;
    std::vector<uint8_t>* out = nullptr;
    uint64_t pos = 0;
    std::string error;
};

tmsize_t TiffRead(thandle_t h, void* buffer, tmsize_t count)
{
    auto* m = static_cast<TiffMemory*>(h);
    const uint8_t* data = m->out ? m->out->data() : m->data;
    size_t size = m->out ? m->out->size() : m->size;
    if (count < 0 || m->pos >= size)
        return 0;
    size_t n = std::min(size_t(count), size_t(size - m->pos));
    std::memcpy(buffer, data + m->pos, n);
    m->pos += n;
    return tmsize_t(n);
}

tmsize_t TiffWrite(thandle_t h, void* buffer, tmsize_t count)
{
    auto* m = static_cast<TiffMemory*>(h);
    if (!m->out || count < 0)
        return -1;
    if (m->pos + uint64_t(count) > m->out->size())
        m->out->resize(size_t(m->pos + uint64_t(count)));
    std::memcpy(m->out->data() + m->pos, buffer, size_t(count));
    m->pos += uint64_t(count);
    return count;
}

toff_t TiffSeek(thandle_t h, toff_t offset, int whence)
{
    auto* m = static_cast<TiffMemory*>(h);
    uint64_t size = m->out ? m->out->size() : m->size;
    uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : size;
    m->pos = base + offset;
    return m->pos;
}

int TiffClose(thandle_t)
{
    return 0;
}

toff_t TiffSize(thandle_t h)
{
    auto* m = static_cast<TiffMemory*>(h);
    return m->out ? m->out->size() : m->size;
}

int TiffMap(thandle_t, void**, toff_t*)
{
    return 0;
}
void TiffUnmap(thandle_t, void*, toff_t) {}

int TiffErrorHandler(TIFF*, void* user, const char* module, const char* fmt, va_list ap)
{
    auto* m = static_cast<TiffMemory*>(user);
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

TIFF* Open(TiffMemory& m, const char* mode)
{
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, &TiffErrorHandler, &m);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, &TiffWarningHandler, &m);
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, tmsize_t(1) << 31);
    TIFF* tif = TIFFClientOpenExt("memory", mode, &m, &TiffRead, &TiffWrite, &TiffSeek, &TiffClose, &TiffSize,
                                  &TiffMap, &TiffUnmap, opts);
    TIFFOpenOptionsFree(opts);
    return tif;
}

struct TiffGuard {
    TIFF* tif;
    ~TiffGuard()
    {
        if (tif)
            TIFFClose(tif);
    }
};

[[noreturn]] void Fail(const TiffMemory& m, const char* fallback)
{
    throw PictureException(PictureException::badFormat, m.error.empty() ? fallback : m.error);
}

} // namespace

Dib DecodeTiff(const uint8_t* data, size_t size, IProgressNotification* progress)
{
    TiffMemory m;
    m.data = data;
    m.size = size;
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
    bool scanlines = !TIFFIsTiled(tif) && spp == 1 && (bps == 1 || bps == 8) &&
                     (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE ||
                      (photometric == PHOTOMETRIC_PALETTE && bps == 8));
    if (scanlines) {
        CheckDecodeSize(width, height, bps == 1 ? 1 : 8, uint64_t(std::max<tmsize_t>(TIFFScanlineSize(tif), 0)));
        Dib dib(int(width), int(height), bps == 1 ? 1 : 8);
        auto& pal = dib.GetPalette();
        if (photometric == PHOTOMETRIC_PALETTE) {
            uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
            if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b))
                Fail(m, "TIFF palette missing");
            // Some writers store 8-bit values in the 16-bit colour map.
            bool eightBit = true;
            for (int i = 0; i < 256; ++i)
                if (r[i] > 255 || g[i] > 255 || b[i] > 255)
                    eightBit = false;
            int shift = eightBit ? 0 : 8;
            for (int i = 0; i < 256; ++i)
                pal[size_t(i)] = {uint8_t(b[i] >> shift), uint8_t(g[i] >> shift), uint8_t(r[i] >> shift),
                                  255};
        } else if (photometric == PHOTOMETRIC_MINISWHITE) {
            std::reverse(pal.begin(), pal.end());
        }
        tmsize_t lineSize = TIFFScanlineSize(tif);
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
    char message[1024] = "";
    if (!TIFFRGBAImageOK(tif, message))
        throw PictureException(PictureException::badFormat, std::string("TIFF: ") + message);
    uint32_t stripRows = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &stripRows);
    // The whole image and one strip as 32-bit samples besides the result.
    CheckDecodeSize(width, height, 32, uint64_t(width) * 4 * (uint64_t(height) + std::min(stripRows, height)));
    Dib dib(int(width), int(height), 32);
    std::vector<uint32_t> raster;
    try {
        raster.resize(size_t(width) * height);
    } catch (const std::bad_alloc&) {
        throw PictureException(PictureException::noMemory, "Out of memory decoding TIFF");
    }
    Report(progress, 0.1);
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    if (!TIFFIsTiled(tif) && orientation == ORIENTATION_TOPLEFT && rowsPerStrip > 0 &&
        rowsPerStrip <= height) {
        // Strip by strip, so that long decodes report progress and can stop. Each
        // strip comes with its last row first.
        std::vector<uint32_t> strip(size_t(width) * rowsPerStrip);
        for (uint32_t row = 0; row < height; row += rowsPerStrip) {
            uint32_t n = std::min(rowsPerStrip, height - row);
            if (!TIFFReadRGBAStrip(tif, row, strip.data()))
                Fail(m, "Damaged TIFF file");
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

std::vector<uint8_t> EncodeTiff(const Dib& picture, const PictureEncodeOptions& options,
                                IProgressNotification* progress)
{
    std::vector<uint8_t> out;
    TiffMemory m;
    m.out = &out;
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
        bool whiteFirst = pal.size() == 2 &&
                          pal[0].red + pal[0].green + pal[0].blue > pal[1].red + pal[1].green + pal[1].blue;
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, whiteFirst ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
    } else if (bpp == 8 && grey) {
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    } else if (bpp == 8) {
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
        for (const PaletteEntry& e : pal) {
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
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    std::vector<uint8_t> line(size_t(width) * 4 + 4);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* src = picture.GetLine(int(y));
        if (bpp <= 8) {
            std::memcpy(line.data(), src, size_t(bpp == 1 ? (width + 7) / 8 : width));
        } else {
            int bytes = bpp / 8;
            for (uint32_t x = 0; x < width; ++x) {
                const uint8_t* p = src + size_t(x) * size_t(bytes);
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
    if (!TIFFWriteDirectory(tif))
        throw PictureException(PictureException::writeFailed,
                               m.error.empty() ? "TIFF: write failed" : m.error);
    TIFFClose(tif);
    guard.tif = nullptr;
    return out;
}

} // namespace plat::picture_detail
