// Overlay text files imported as overlays, and the overlay written from them
// exported back as text.
#include "FuzzUtil.h"
#include "overlaytool/import/OverlayImport.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzz::WriteInput(data, size, "input.txt");
    const std::string overlay = fuzz::ScratchFolder() + "/output.qlo";
    if (ImportTextOverlayFile(path, overlay).ok)
        ExportOverlayTextFile(overlay, fuzz::ScratchFolder() + "/output.txt");
    return 0;
}
