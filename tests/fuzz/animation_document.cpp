// Animation documents (".qam") opened as the program opens them, then the
// frame data file they name read as the view reads it. The input is a 2-byte
// little-endian length, that many bytes of ".qam", and the ".afd" bytes after.
#include "FuzzUtil.h"
#include "documents/AnimationFrameFile.h"
#include "platform/gui/Dialog.h"
#include "views/AnimDoc.h"

#include <QApplication>
#include <cstddef>
#include <cstdint>
#include <filesystem>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    plat::SetMessageBoxHook([](const std::string&, const std::string&, unsigned) { return plat::IDOK; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t qamSize = std::min<size_t>(size - 2, size_t(data[0] | (data[1] << 8)));
    const std::string folder = fuzz::ScratchFolder() + "/animation";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    fuzz::WriteBytes(folder + "/a.qam", data + 2, qamSize);
    fuzz::WriteBytes(folder + "/a.afd", data + 2 + qamSize, size - 2 - qamSize);
    CAnimDoc doc;
    if (!doc.OnOpenDocument(folder + "/a.qam"))
        return 0;
    CAnimationFrameFile file;
    if (file.Open(doc.GetFrameFilePath(), false)) {
        CAnimationFrame frame;
        if (file.GetFrameCount() > 0 && frame.CreateFromFormat(file.GetFormat(), 0))
            for (int i = 0; i < file.GetFrameCount() && i < 64; ++i)
                file.ReadFrame(i, frame);
    }
    return 0;
}
