// GIF through giflib: the first image of the file, placed on the logical
// screen filled with the background colour.
#include "platform/base/Picture.h"

#include <algorithm>
#include <cstring>
#include <gif_lib.h>

namespace plat::picture_detail {

namespace {

struct GifSource {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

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

Dib DecodeGif(const uint8_t* data, size_t size, IProgressNotification* progress)
{
    GifSource src{data, size, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&src, &GifRead, &error);
    if (!gif)
        throw PictureException(PictureException::badFormat, GifText(error));
    struct Guard {
        GifFileType* gif;
        ~Guard()
        {
            int e = 0;
            DGifCloseFile(gif, &e);
        }
    } guard{gif};
    // A file cut short may still hold a complete first image; only a missing or
    // damaged first image is a failure.
    if (DGifSlurp(gif) != GIF_OK && gif->ImageCount < 1)
        throw PictureException(PictureException::badFormat, GifText(gif->Error));
    if (gif->ImageCount < 1 || !gif->SavedImages[0].RasterBits)
        throw PictureException(PictureException::badFormat, "GIF file holds no image");
    Report(progress, 0.5);
    const SavedImage& image = gif->SavedImages[0];
    const GifImageDesc& desc = image.ImageDesc;
    int width = std::max(gif->SWidth, desc.Left + desc.Width);
    int height = std::max(gif->SHeight, desc.Top + desc.Height);
    if (width <= 0 || height <= 0 || desc.Width <= 0 || desc.Height <= 0)
        throw PictureException(PictureException::badFormat, "Invalid GIF size");
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!map)
        throw PictureException(PictureException::badFormat, "GIF file has no colour table");
    Dib dib(width, height, 8);
    auto& pal = dib.GetPalette();
    std::fill(pal.begin(), pal.end(), PaletteEntry{0, 0, 0, 255});
    int count = std::min(map->ColorCount, 256);
    for (int i = 0; i < count; ++i)
        pal[size_t(i)] = {map->Colors[i].Blue, map->Colors[i].Green, map->Colors[i].Red, 255};
    int background = gif->SBackGroundColor < count ? gif->SBackGroundColor : 0;
    for (int y = 0; y < height; ++y)
        std::memset(dib.GetLine(y), background, size_t(width));
    for (int y = 0; y < desc.Height; ++y) {
        const GifByteType* row = image.RasterBits + size_t(y) * size_t(desc.Width);
        uint8_t* line = dib.GetLine(desc.Top + y) + desc.Left;
        for (int x = 0; x < desc.Width; ++x)
            line[x] = row[x] < count ? row[x] : 0;
    }
    return dib;
}

} // namespace plat::picture_detail
