// QuickTime movies imported as animation frames, into a compressed and a raw frame file.
#include "FuzzUtil.h"
#include "documents/AnimationFrameFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string movie = fuzz::WriteInput(data, size, "movie.mov");
    CAnimationFrameFile file;
    file.ImportQuickTimeMovie(movie, fuzz::ScratchFolder() + "/movie.afd", fuzz::ScratchFolder() + "/raw.afd",
                              true, 16);
    file.Close(false);
    return 0;
}
