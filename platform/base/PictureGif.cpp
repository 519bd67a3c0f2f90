// GIF through giflib: the first image of the file, placed on the logical
// screen filled with the background colour.
#include "platform/base/Picture.h"

#include <algorithm>
#include <cstring>
#include <gif_lib.h>
#include <vector>

namespace plat::picture_detail {

namespace {

// Read position in the caller's bytes, which it does not own; giflib hands it back through
// UserData. pos never passes size, so the subtraction in GifRead cannot wrap.
struct GifSource {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

// At the end of the data it returns fewer bytes than asked, which giflib reports as a read error.
int GifRead(GifFileType* gif, GifByteType* out, int count)
{
    auto* src = static_cast<GifSource*>(gif->UserData);
    size_t n = std::min(size_t(std::max(count, 0)), src->size - src->pos);
    std::memcpy(out, src->data + src->pos, n);
    src->pos += n;
    return int(n);
}

std::string GifText(int code)
{
    const char* text = GifErrorString(code);
    return text ? std::string("GIF: ") + text : "Damaged GIF file";
}

} // namespace

// Skips records up to the first image, checks its size, reads its colour indexes into raster and
// then copies them over the background.
Dib DecodeGif(const uint8_t* data, size_t size, IProgressNotification* progress)
{
    GifSource src{data, size, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&src, &GifRead, &error);
    if (!gif)
        throw PictureException(PictureException::badFormat, GifText(error));
    // Closes the decoder on every way out, including the throws below and a cancel from Report.
    struct Guard {
        GifFileType* gif;
        ~Guard()
        {
            int e = 0;
            DGifCloseFile(gif, &e);
        }
    } guard{gif};
    // Only the first image is read, and only once its size passed the limits:
    // reading the whole file first would allocate whatever every frame claims.
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    while (type != IMAGE_DESC_RECORD_TYPE) {
        if (DGifGetRecordType(gif, &type) == GIF_ERROR)
            throw PictureException(PictureException::badFormat, GifText(gif->Error));
        if (type == TERMINATE_RECORD_TYPE)
            throw PictureException(PictureException::badFormat, "GIF file holds no image");
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR)
                throw PictureException(PictureException::badFormat, GifText(gif->Error));
            // An extension is a chain of blocks; it must be read to its null end before the next
            // record type can be fetched.
            while (block)
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR)
                    throw PictureException(PictureException::badFormat, GifText(gif->Error));
        }
    }
    if (DGifGetImageDesc(gif) == GIF_ERROR)
        throw PictureException(PictureException::badFormat, GifText(gif->Error));
    const GifImageDesc& desc = gif->Image;
    if (gif->SWidth < 0 || gif->SHeight < 0 || desc.Left < 0 || desc.Top < 0 || desc.Width <= 0 ||
        desc.Height <= 0)
        throw PictureException(PictureException::badFormat, "Invalid GIF size");
    // An image that sticks out of the logical screen enlarges the result: screen width 100, Left
    // 90 and Width 20 give 110. The later writes at Top and Left therefore stay inside the Dib.
    const int64_t fullWidth = std::max<int64_t>(gif->SWidth, int64_t(desc.Left) + desc.Width);
    const int64_t fullHeight = std::max<int64_t>(gif->SHeight, int64_t(desc.Top) + desc.Height);
    // The last argument counts raster, one byte per image pixel, before it is allocated.
    CheckDecodeSize(uint64_t(fullWidth), uint64_t(fullHeight), 8, uint64_t(desc.Width) * uint64_t(desc.Height));
    const int width = int(fullWidth), height = int(fullHeight);
    std::vector<GifByteType> raster(size_t(desc.Width) * size_t(desc.Height));
    auto readRow = [&](int y) {
        if (DGifGetLine(gif, raster.data() + size_t(y) * size_t(desc.Width), desc.Width) == GIF_ERROR)
            throw PictureException(PictureException::badFormat, GifText(gif->Error));
    };
    if (desc.Interlace) {
        // Interlaced rows arrive in four passes: with 10 rows the order is 0, 8, 4, 2, 6, 1, 3, 5,
        // 7, 9. readRow puts each at its final place.
        const int offsets[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int y = offsets[pass]; y < desc.Height; y += steps[pass])
                readRow(y);
    } else {
        for (int y = 0; y < desc.Height; ++y)
            readRow(y);
    }
    Report(progress, 0.5);
    // The image's own table takes precedence over the one for the whole file.
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!map)
        throw PictureException(PictureException::badFormat, "GIF file has no colour table");
    Dib dib(width, height, 8);
    auto& pal = dib.GetPalette();
    std::fill(pal.begin(), pal.end(), PaletteEntry{0, 0, 0, 255});
    int count = std::min(map->ColorCount, 256);
    for (int i = 0; i < count; ++i)
        pal[size_t(i)] = {map->Colors[i].Blue, map->Colors[i].Green, map->Colors[i].Red, 255};
    // Indexes past the end of the table, here and in the pixel loop below, fall back to entry 0.
    int background = gif->SBackGroundColor < count ? gif->SBackGroundColor : 0;
    for (int y = 0; y < height; ++y)
        std::memset(dib.GetLine(y), background, size_t(width));
    for (int y = 0; y < desc.Height; ++y) {
        const GifByteType* row = raster.data() + size_t(y) * size_t(desc.Width);
        uint8_t* line = dib.GetLine(desc.Top + y) + desc.Left;
        for (int x = 0; x < desc.Width; ++x)
            line[x] = row[x] < count ? row[x] : 0;
    }
    return dib;
}

} // namespace plat::picture_detail
