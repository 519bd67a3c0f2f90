// Frame data files (".afd"): opened for reading and for writing, the blocks of the frames
// checked and walked, every frame read (and each one read shown by its area average at a size
// the input picks), one removed with undo, one appended, one kept without its pixels, the index
// compared and a copy saved.
#include "FuzzUtil.h"
#include "documents/AnimationFrameFile.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (bool writable : {false, true}) {
        const std::string path = fuzz::WriteInput(data, size, "frames.afd");
        CAnimationFrameFile file;
        if (!file.Open(path, writable))
            continue;
        CAnimationFrame frame;
        if (file.GetFrameCount() > 0 && frame.CreateFromFormat(file.GetFormat(), 0)) {
            for (int i = 0; i < file.GetFrameCount() && i < 64; ++i) {
                file.MayHoldFrame(i);
                file.Decodes(i);
                file.LiesInAHole(i);
                if (file.ReadFrame(i, frame) && size > 0) {
                    const int shrink = 1 + data[0] % 16;
                    frame.MakeDisplayCopy(std::max(1, frame.GetWidth() / shrink),
                                          std::max(1, frame.GetHeight() * 3 / shrink));
                }
            }
            file.FindFrameNearTime(100000, 0);
            if (writable) {
                file.RemoveFrame(0, true);
                file.Undo();
                file.AddFrame(frame, 3, 0, true);
                CAnimationData record;
                if (file.GetFrameRecord(0, record))
                    file.WriteUnreadableFrame(record, 1);
                file.StoresPixels(1);
                file.HasIdenticalIndex(file);
                file.SaveCopyAs(fuzz::ScratchFolder() + "/copy.afd", true, 4);
            }
        }
        file.Close(writable);
    }
    return 0;
}
