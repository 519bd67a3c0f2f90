// Metafiles: enhanced metafiles played onto a raster canvas, unscaled and
// fitted to a target, and old Windows metafiles converted first; the first
// input byte chooses the kind.
#include "platform/base/EmfPlayer.h"
#include "platform/gui/RasterCanvas.h"

#include <QGuiApplication>
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    std::vector<uint8_t> bits(data + 1, data + size);
    std::unique_ptr<plat::EnhMetafile> metafile =
        (data[0] & 1) ? plat::EnhMetafile::FromWindowsMetafile(bits) : plat::EnhMetafile::FromMemory(bits);
    if (!metafile)
        return 0;
    plat::RasterCanvas canvas(48, 32);
    metafile->Play(canvas);
    const plat::DrawRect target{2, 3, 40, 30};
    plat::RasterCanvas fitted(48, 32);
    metafile->Play(fitted, &target);
    return 0;
}
