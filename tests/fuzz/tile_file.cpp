// Tile files: the header, the tile index and the tiles it places, read through
// a file on disk as the program opens them, each tile drawn into the image
// and some of its pixels read alone; the file is opened for writing first.
#include "FuzzUtil.h"
#include "documents/ImageTile.h"
#include "documents/TileFile.h"
#include "platform/base/Dib.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzz::WriteInput(data, size, "image.tim");
    // Opened for writing, the same bytes are read as the same claims. An empty
    // input is skipped there: opened for writing it would become a new file.
    if (size > 0) {
        CTileFile writable;
        if (writable.Open(path, true))
            writable.Close(false);
    }
    CTileFile file;
    if (!file.Open(path, false))
        return 0;
    const TTileSize imageSize = file.GetSize();
    plat::Dib image;
    if (imageSize.cx > 0 && imageSize.cy > 0 && int64_t(imageSize.cx) * imageSize.cy <= 1 << 16)
        image.Create(imageSize.cx, imageSize.cy, 32);
    TScratchTiles slots{};
    const int count = std::min(file.GetTileCount(), 64);
    for (int index = 0; index < count; ++index) {
        const plat::DibRect rect = file.GetTileRect(index);
        // Single pixels, read from the file without their tile: its corners and middle.
        uint8_t pixel[4];
        const int bytes = file.GetBitsPerPixel() / 8;
        for (const plat::DibPoint p :
             {plat::DibPoint{rect.left, rect.top}, plat::DibPoint{rect.right - 1, rect.bottom - 1},
              plat::DibPoint{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2}})
            file.ReadPixel(index, p.x, p.y, pixel, bytes);
        CImageTile* tile = file.GetScratchTile(index, slots, file.GetBitsPerPixel(), file.GetColourTable(), 0);
        if (!tile)
            continue;
        tile->SetIndex(-1);
        if (file.ReadTile(index, *tile) && image.IsValid())
            tile->DrawTo(rect, image, rect);
        tile->SetIndex(-1);
    }
    DeleteScratchTiles(slots);
    file.Close(false);
    return 0;
}
