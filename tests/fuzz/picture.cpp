// Picture decoders (BMP, PNG, JPEG, GIF, TIFF) on memory: the leading bytes
// choose the decoder, as for files the user opens.
#include "platform/base/Picture.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Small limits keep each run fast; the checks are the same at any limit.
    plat::picture_detail::SetDecodeLimits({uint64_t(1) << 22, uint64_t(64) << 20});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        plat::Dib dib = plat::PictureDecoder::DecodeMemory(data, size);
        if (dib.IsValid())
            (void)dib.ConvertedTo(32);
    } catch (const plat::PictureException&) {
    }
    return 0;
}
